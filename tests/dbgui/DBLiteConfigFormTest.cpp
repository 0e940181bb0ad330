// The library file's dialog on real files: a new file from the schema
// scripts, the version check, the step-wise upgrade with its copy made
// first, a step whose script is missing, index statements that fail, the
// old 8-bit ".db" file converted by the sqlite3 program, and what OK and
// Cancel leave behind.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTabWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "db/DBOldSchema.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBLiteConfigForm.h"
#include "framework/FileHelpers.h"
#include "framework/SystemHelpers.h"
#include "gui/ProgressDialog.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

// Opens a connection of its own for each call, so it reads what has reached the file, not what a
// form or fixture connection still holds. Gives the first column of the first row, and an empty
// string when there is no row. The tests that check for absence therefore ask for COUNT(*), which
// yields a row even for nothing, and compare with "0".
std::string Scalar(const std::string& iFile, const std::string& iSQL) {
  TRef<ISQLResultSet> rows =
      TDBConnectionLite::CreateConnection(iFile, "")->PrepareStatement(iSQL)->ExecuteQueryPrepared();
  return rows->Next() ? rows->GetString(1) : std::string();
}

// Like Scalar, works on a connection made for this one statement, so the change is in the file
// before the next line of the test opens it again.
void Exec(const std::string& iFile, const std::string& iSQL) {
  TDBConnectionLite::CreateConnection(iFile, "")->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
}

// Takes a schema script away for the test's time.
class TScriptRemoved {
 public:
  // The script is read while it is still registered, and only then taken out. fText's initialiser
  // uses fName, because iName has been moved from by that time.
  explicit TScriptRemoved(std::string iName) : fName(std::move(iName)), fText(ReadDBSchemaScript(fName)) {
    UnregisterResource(fName, "SQL");
  }
  // Runs also when a failed ASSERT leaves the test early, so the tests that follow in this process
  // find the script again.
  ~TScriptRemoved() { RegisterResource(fName, "SQL", fText); }

 private:
  // The order matters: members are initialised as declared, and fText is read by means of fName.
  std::string fName, fText;
};

// Replaces a schema script for the test's time.
class TScriptReplaced {
 public:
  // The initialisers save the registered text before the body registers iText under the same name.
  // A caller may build iText from the current script, since arguments are evaluated before the
  // constructor starts.
  TScriptReplaced(std::string iName, std::string iText) : fName(std::move(iName)), fText(ReadDBSchemaScript(fName)) {
    RegisterResource(fName, "SQL", std::move(iText));
  }
  // Registers the saved text over the replacement, so a replacement lasts as long as the object's
  // scope.
  ~TScriptReplaced() { RegisterResource(fName, "SQL", fText); }

 private:
  // fName has to stay in front of fText, whose initialiser reads it.
  std::string fName, fText;
};

// The temporary dump files of the converter left in the temporary folder.
size_t DumpFilesLeft() {
  // The error code overload gives an empty range when the folder cannot be opened, so the count is
  // then 0. The rfind from position 0 is a prefix test: only names that begin with the text count.
  size_t n = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(GetTempDirectory(), error))
    if (entry.path().filename().string().rfind("tessarondb-dump", 0) == 0) ++n;
  return n;
}

// Gives each test its own folder, instance and unconfigured connection. A test prepares files with
// Scalar, Exec and the schema functions, sets the file on fConnection, opens the dialog with Open
// and then drives its buttons; what the dialog hands back is read from fConnection.
class DBLiteConfigFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = NewGUITestInstance();
    // Must come before Open, which looks the dialog up through this instance's factory.
    RegisterDBLiteConfigForm(fInstance->GetFactory());
    fConnection = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(fInstance));
  }
  void TearDown() override {
    // Released from the top down: the form was created on the connection and the instance, and the
    // connection on the instance.
    fForm.reset();
    fConnection = nullptr;
    fInstance = nullptr;
  }
  // Creates the dialog through the adapter lookup and the form factory rather than by its
  // constructor. The pointer returned is owned by fForm: it dies with the next Open, with
  // fForm.reset() or at TearDown, so a test that opens twice must take the new pointer. The tests
  // set fConnection's file first, as the dialog starts from the connection's settings.
  TDBLiteConfigForm* Open() {
    TRef<IInterface> object(static_cast<IDBConnection*>(fConnection.get()));
    EXPECT_EQ(FindConfigFormAdapter(TRef<IInstanceData>(fInstance), object)->GetClassID(), "DBLiteConfigForm");
    fForm.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TDBLiteConfigForm>(), nullptr, nullptr, object,
                                                  TRef<IInstanceData>(fInstance)));
    fForm->show();
    ProcessEvents();
    return dynamic_cast<TDBLiteConfigForm*>(fForm.get());
  }
  // A library file at schema version 16 with an hour template of two
  // items, the first with an item type and an attribute.
  std::string Version16File() {
    // Builds the file the way an old one came about: the version 4 schema, then the real upgrade
    // steps up to 16. The UPDATE relies on template 1 having an item at position 0 from that
    // schema; the attribute is then attached to the same template and position.
    const std::string file = fDir / "old.qxdb";
    TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(file, "");
    RunSQLScript(*connection, kSchema4, false);
    UpgradeDatabaseSchema(*connection, TSQLDialect::SQLite, 16);
    Exec(file, "UPDATE template_items SET itemtype='Music', optional=1 WHERE template=1 AND pos=0");
    Exec(file, "INSERT INTO template_item_attributes (template, pos, name, value) VALUES (1, 0, 'Tempo', 'fast')");
    return file;
  }
  // The click is handled before this returns, including any message or modal window it brings up.
  // A TMessageAnswers has to exist beforehand, and a disabled button ignores the click.
  static void Press(QPushButton* iButton) { QTest::mouseClick(iButton, Qt::LeftButton); }

  // Declared first and so destroyed last, after the members that may still use a file in the
  // folder.
  TTempDir fDir;
  TRef<TGUITestInstance> fInstance;
  TRef<TDBConnectionLite> fConnection;
  std::unique_ptr<TBaseConfigForm> fForm;
};

// Follows a new file from creation to OK: the dialog shows the ID stored in the file, and after OK
// the connection carries the same file, mode and ID.
TEST_F(DBLiteConfigFormTest, ANewFileReplacesAnOldOneAndHoldsOneIDAndVersion20) {
  const std::string file = fDir / "library.qxdb";
  { std::ofstream(file) << "not a database"; }
  TDBLiteConfigForm* form = Open();
  // No file has been set on the connection yet, so there is nothing to accept; creating the file
  // enables the button.
  EXPECT_FALSE(form->btnOk->isEnabled());
  EXPECT_EQ(form->windowTitle().toStdString(), "PELLADO DB (local mode) Configuration");
  // Collects the texts of the messages shown while it exists, so it has to be in place before
  // CreateNewFile reports.
  TMessageAnswers answers;
  form->CreateNewFile(file);
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Setup completed successfully."}));
  EXPECT_TRUE(form->btnOk->isEnabled());
  EXPECT_EQ(Scalar(file, "SELECT COUNT(*) FROM config WHERE name='dbid'"), "1");
  const std::string id = Scalar(file, "SELECT value FROM config WHERE name='dbid'");
  // regex_match has to cover the whole string: exactly 32 upper-case hexadecimal digits, nothing
  // before or after.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{32}"))) << id;
  EXPECT_EQ(Scalar(file, "SELECT value FROM config WHERE name='schemaversion'"), "20");
  EXPECT_EQ(form->edDatabaseID->text().toStdString(), id);
  EXPECT_FALSE(form->btnConvertToUnicode->isEnabled());
  form->cbSynchronousMode->setCurrentText("NORMAL");
  KeepReferenceImage(form->grab().toImage(), "DBLiteConfigForm_Connection");
  Press(form->btnOk);
  EXPECT_EQ(form->GetModalResult(), mrOk);
  EXPECT_EQ(fConnection->GetFilename(), file);
  EXPECT_EQ(fConnection->GetSynchronousMode(), "NORMAL");
  EXPECT_EQ(fConnection->GetDatabaseID(), id);
}

// The connection starts with valid settings, so both a refused file and a cancelled choice can be
// checked against something that must stay.
TEST_F(DBLiteConfigFormTest, CancelLeavesTheConnectionAndAnInvalidFileIsRefusedWithAMessage) {
  const std::string first = fDir / "first.qxdb", second = fDir / "second.qxdb", empty = fDir / "empty.qxdb";
  CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(first, ""), TSQLDialect::SQLite);
  CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(second, ""), TSQLDialect::SQLite);
  // The config table exists but has no rows, so the refusal is about the missing ID and not about
  // a missing table.
  Exec(empty, "CREATE TABLE config (name VARCHAR, value VARCHAR)");
  fConnection->SetFilename(first);
  fConnection->SetSynchronousMode("FULL");
  fConnection->SetDatabaseID(Scalar(first, "SELECT value FROM config WHERE name='dbid'"));
  TDBLiteConfigForm* form = Open();
  EXPECT_TRUE(form->btnOk->isEnabled());
  EXPECT_EQ(form->cbSynchronousMode->currentText().toStdString(), "FULL");

  struct TCase {
    std::string fFile;
    const char* fMessage;
  };
  // OpenFile reports by throwing EMessage; reaching ADD_FAILURE means the file was taken. Only a
  // part of the message is compared, as the rest may name the file.
  for (const TCase& c :
       {TCase{empty, "Database ID not found in config table."}, TCase{fDir / "missing.qxdb", "not found."}}) {
    try {
      form->OpenFile(c.fFile);
      ADD_FAILURE() << c.fFile;
    } catch (const EMessage& e) {
      EXPECT_NE(std::string(e.what()).find(c.fMessage), std::string::npos) << e.what();
    }
    // A refused file must not replace the name shown, so the dialog still stands on the first
    // file.
    EXPECT_EQ(form->edFilename->text().toStdString(), first);
  }
  // SQLite by default creates a file that it is asked to open, so a check that simply connected
  // would leave an empty one behind.
  EXPECT_FALSE(fs::exists(fDir / "missing.qxdb"));

  // This file is valid and the dialog takes it, so the checks after Cancel show that the choice
  // was held in the form and not written to the connection.
  form->OpenFile(second);
  form->cbSynchronousMode->setCurrentText("OFF");
  Press(form->btnCancel);
  EXPECT_EQ(form->GetModalResult(), mrCancel);
  EXPECT_EQ(fConnection->GetFilename(), first);
  EXPECT_EQ(fConnection->GetSynchronousMode(), "FULL");
  EXPECT_EQ(fConnection->GetDatabaseID(), Scalar(first, "SELECT value FROM config WHERE name='dbid'"));

  // Without a file the tools say what is missing.
  fConnection->SetFilename("");
  // Open destroys the previous form, so the old pointer must not be used after this line.
  form = Open();
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  TMessageAnswers answers;
  Press(form->btnUpgradeCheck);
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Please select a database file first."}));
}

// Tries the stored version at, above and below the program's own 20. Only the lower one may enable
// the Upgrade button.
TEST_F(DBLiteConfigFormTest, TheVersionCheckSaysWhatToDo) {
  struct TCase {
    const char* fVersion;
    const char* fMessage;
    bool fUpgrade;
  };
  const TCase cases[] = {
      {"20", "Your database schema is up to date.", false},
      {"21", "This software version is too old for database schema. Please upgrade the Vantor PELLADO software.",
       false},
      {"19", "Your database schema needs to be upgraded.", true},
  };
  const std::string file = fDir / "library.qxdb";
  CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, ""), TSQLDialect::SQLite);
  fConnection->SetFilename(file);
  TDBLiteConfigForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  for (const TCase& c : cases) {
    // Changes the stored number alone; the tables remain those of version 20. The check goes by
    // the number, so that is enough to bring about each case.
    Exec(file, std::string("UPDATE config SET value='") + c.fVersion + "' WHERE name='schemaversion'");
    // New for each case, so the comparison expects just that case's message.
    TMessageAnswers answers;
    Press(form->btnUpgradeCheck);
    EXPECT_EQ(answers.fMessages, (std::vector<std::string>{c.fMessage})) << c.fVersion;
    EXPECT_EQ(form->lblUpgradeCurrent->text().toStdString(), c.fVersion);
    EXPECT_EQ(form->btnUpgradeUpgrade->isEnabled(), c.fUpgrade) << c.fVersion;
  }
  // The last case is version 19, so the picture shows the page with Upgrade enabled.
  KeepReferenceImage(form->grab().toImage(), "DBLiteConfigForm_Upgrade");
}

// Runs check and upgrade through the buttons, then compares the upgraded file with the copy made
// beside it.
TEST_F(DBLiteConfigFormTest, Version16IsCopiedThenUpgradedWithItsTemplatesAsXML) {
  const std::string file = Version16File();
  fConnection->SetFilename(file);
  TDBLiteConfigForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  TMessageAnswers answers;
  Press(form->btnUpgradeCheck);
  ASSERT_TRUE(form->btnUpgradeUpgrade->isEnabled());
  Press(form->btnUpgradeUpgrade);
  // The order is part of the check: the copy is reported before the upgrade completes. The copy's
  // name is the file's with the version it had, here library version 16, so ".16" is appended.
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Your database schema needs to be upgraded.",
                                                         "Database file backup saved to \"" + file + ".16\".",
                                                         "Upgrade completed successfully."}));
  EXPECT_EQ(form->lblUpgradeCurrent->text().toStdString(), "20");
  EXPECT_EQ(Scalar(file, "SELECT value FROM config WHERE name='schemaversion'"), "20");
  // The copy is the file as it was.
  EXPECT_EQ(Scalar(file + ".16", "SELECT value FROM config WHERE name='schemaversion'"), "16");
  // The template rows became the template's XML, attributes included.
  const std::string xml = Scalar(file, "SELECT xmldata FROM templates WHERE idx=1");
  for (const char* part : {"Name=\"Morning\"", "Description=\"Drive time\"", "ItemType=\"Music\"", "Optional=\"on\"",
                           "<Name>Tempo</Name>", "<Value>fast</Value>", "Item=\"1\""})
    EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;

  // A second copy of the same version never replaces the first.
  Exec(file, "UPDATE config SET value='16' WHERE name='schemaversion'");
  // With the version set back to 16 the first choice of name is again ".16", which is taken, so
  // the copy gets ".16.1".
  EXPECT_EQ(form->BackupBeforeUpgrade(), file + ".16.1");
  // Reads the first copy once more, to see that it still holds its one template after the second
  // was made.
  EXPECT_EQ(Scalar(file + ".16", "SELECT COUNT(*) FROM templates"), "1");
}

// Upgrades 16 to 20 with the script of step 18 gone: step 17 is done and kept, the error names the
// step, the script and the copy, and a later run goes on from 17.
TEST_F(DBLiteConfigFormTest, AMissingStepScriptStopsAtThePreviousVersionAndKeepsTheCopy) {
  const std::string file = Version16File();
  fConnection->SetFilename(file);
  TDBLiteConfigForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  TMessageAnswers answers;
  {
    // The block covers both clicks; at its end the script is registered again for the second run.
    TScriptRemoved missing("DB_UPGRADE_18");
    Press(form->btnUpgradeCheck);
    Press(form->btnUpgradeUpgrade);
  }
  // Must be an ASSERT, as the next line indexes the third message: the check's, the copy's, then
  // the error.
  ASSERT_EQ(answers.fMessages.size(), 3u);
  const std::string& error = answers.fMessages[2];
  EXPECT_EQ(error.rfind("Upgrading the database to schema version 18 failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("DB_UPGRADE_18"), std::string::npos) << error;
  EXPECT_NE(error.find(file + ".16"), std::string::npos) << error;
  // Step 17 stays, step 18 never began.
  EXPECT_EQ(Scalar(file, "SELECT value FROM config WHERE name='schemaversion'"), "17");
  EXPECT_EQ(form->lblUpgradeCurrent->text().toStdString(), "17");
  EXPECT_EQ(Scalar(file + ".16", "SELECT value FROM config WHERE name='schemaversion'"), "16");
  // With the script back, the rest follows.
  answers.fMessages.clear();
  Press(form->btnUpgradeCheck);
  Press(form->btnUpgradeUpgrade);
  EXPECT_EQ(answers.fMessages.back(), "Upgrade completed successfully.");
  // The second run started from version 17 and so made its copy under that number, next to the
  // ".16" of the first.
  EXPECT_TRUE(fs::exists(file + ".17"));
  EXPECT_EQ(Scalar(file, "SELECT value FROM config WHERE name='schemaversion'"), "20");
}

// Files of older releases name the template item tables "templateitems"
// and "templateitem_attributes": upgraded through the dialog, before and
// after the step that adds the attributes' table, their templates come out
// as XML as from the files that use the scripts' names.
TEST_F(DBLiteConfigFormTest, OldTemplateTableNamesAreUpgradedLikeTheScriptsNames) {
  struct TCase {
    int32_t fVersion;
    std::vector<std::pair<const char*, const char*>> fRenames;
    const char* fExpected;
  };
  // Version 12 comes before the attributes' table, so only the items' table is renamed and the
  // item itself is looked for. Version 16 has both tables, and there the attribute's value has to
  // arrive in the XML.
  const TCase cases[] = {
      {12, {{"template_items", "templateitems"}}, "Item=\"1\""},
      {16,
       {{"template_items", "templateitems"}, {"template_item_attributes", "templateitem_attributes"}},
       "<Value>fast</Value>"},
  };
  for (const TCase& c : cases) {
    const std::string file = fDir / ("old" + std::to_string(c.fVersion) + ".qxdb");
    {
      TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(file, "");
      RunSQLScript(*connection, kSchema4, false);
      UpgradeDatabaseSchema(*connection, TSQLDialect::SQLite, c.fVersion);
    }
    // The attributes' table exists from version 13 on; on the version 12 file this INSERT would
    // fail.
    if (c.fVersion >= 13)
      Exec(file, "INSERT INTO template_item_attributes (template, pos, name, value) VALUES (1, 0, 'Tempo', 'fast')");
    // Renamed last, because the rows above are written under the scripts' names.
    for (const auto& [from, to] : c.fRenames) Exec(file, std::string("ALTER TABLE ") + from + " RENAME TO " + to);
    fConnection->SetFilename(file);
    TDBLiteConfigForm* form = Open();
    TMessageAnswers answers;
    Press(form->btnUpgradeCheck);
    Press(form->btnUpgradeUpgrade);
    EXPECT_EQ(answers.fMessages.back(), "Upgrade completed successfully.") << c.fVersion;
    EXPECT_EQ(Scalar(file, "SELECT value FROM config WHERE name='schemaversion'"), "20");
    const std::string xml = Scalar(file, "SELECT xmldata FROM templates WHERE idx=1");
    EXPECT_NE(xml.find(c.fExpected), std::string::npos) << xml;
    EXPECT_NE(xml.find("Name=\"Morning\""), std::string::npos) << xml;
    // Closes the dialog on this file before the next round points the connection at another.
    fForm.reset();
  }
}

// The upgrade runs behind a modal progress window: the dialog that started
// it takes no clicks meanwhile, and the window's Cancel stops it between
// two steps, the file whole at the version reached; Upgrade goes on later.
TEST_F(DBLiteConfigFormTest, TheUpgradeShowsItsStepsAndCancelStopsBetweenTwo) {
  const std::string file = Version16File();
  fConnection->SetFilename(file);
  TDBLiteConfigForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  // A step that takes a while.
  TScriptReplaced slow("DB_UPGRADE_18", ReadDBSchemaScript("DB_UPGRADE_18") +
                                            ";\nCREATE TABLE slow_step AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
                                            "SELECT x + 1 FROM c WHERE x < 1500000) SELECT x FROM c;\n"
                                            "DROP TABLE slow_step");
  // Stays false if no window titled "Upgrade" comes up, so the test cannot pass without the
  // callback having done its work.
  bool sawProgress = false;
  std::vector<std::string> lines;
  // The second argument is called with the modal windows that come up, while Press is still
  // waiting inside the upgrade. It is the only place from which the test can act during the run.
  TMessageAnswers answers({}, [&](QWidget* iModal) {
    // The copy made first has a window of its own.
    auto* progress = dynamic_cast<TProgressForm*>(iModal);
    if (!progress || progress->windowTitle() != "Upgrade") return;
    sawProgress = true;
    // The step is on its way: the window cancels.
    ProcessEventsUntil([&] { return progress->memMessages->toPlainText().contains("version 18"); });
    // The text is copied before the click, since the window may be gone once Press returns.
    lines.push_back(progress->memMessages->toPlainText().toStdString());
    QTest::mouseClick(progress->btnCancel, Qt::LeftButton);
  });
  Press(form->btnUpgradeCheck);
  Press(form->btnUpgradeUpgrade);
  EXPECT_TRUE(sawProgress);
  ASSERT_FALSE(lines.empty());
  // The captured text is the window's whole list, so the line of step 17, already done, is still
  // in it when step 18 is announced.
  EXPECT_NE(lines.front().find("Upgrading to schema version 17"), std::string::npos) << lines.front();
  const std::string version = Scalar(file, "SELECT value FROM config WHERE name='schemaversion'");
  // Cancel came while step 18 was announced. That step is finished and stored, and step 19 is not
  // begun, so the file stands at 18 and not at 17.
  EXPECT_EQ(version, "18");
  EXPECT_EQ(answers.fMessages.back(), "Upgrade canceled: the database is at schema version 18.");
  EXPECT_EQ(form->lblUpgradeCurrent->text().toStdString(), "18");
  EXPECT_TRUE(form->btnUpgradeUpgrade->isEnabled());
  // The replaced script creates slow_step and drops it as its last statement. With the version at
  // 18, its absence shows that the step ran to its end and was not cut off in the middle.
  EXPECT_EQ(Scalar(file, "SELECT COUNT(*) FROM sqlite_master WHERE name='slow_step'"), "0");
}

// The added statements put one that must fail in front of one that can succeed; finding the index
// after_broken shows that the run went on past the failure.
TEST_F(DBLiteConfigFormTest, IndexStatementsThatFailAreSkipped) {
  const std::string file = fDir / "library.qxdb";
  TScriptReplaced indices(
      "SQL_INDICES", ReadDBSchemaScript("SQL_INDICES") +
                         ";\nCREATE INDEX broken ON no_such_table (x);\nCREATE INDEX after_broken ON items (title)");
  TDBLiteConfigForm* form = Open();
  TMessageAnswers answers;
  form->CreateNewFile(file);
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Setup completed successfully."}));
  EXPECT_EQ(Scalar(file, "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='after_broken'"), "1");
  // Running the script again over the indices that exist fails on each and
  // still ends well.
  CreateDatabaseIndices(*TDBConnectionLite::CreateConnection(file, ""));
  EXPECT_EQ(Scalar(file, "SELECT value FROM config WHERE name='schemaversion'"), "20");
}

// An old file: a database whose texts are Windows-1252 bytes, with the old
// view that the conversion leaves out.
std::string OldFormatFile(const std::string& iFile) {
  // Writes 1201 items: one title with bytes outside ASCII, then 1200 plain ones. The connection is
  // let go on return, before a converter opens the file.
  TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(iFile, "");
  for (const char* sql : {"CREATE TABLE config (name VARCHAR, value VARCHAR)",
                          "INSERT INTO config VALUES ('dbid', '0123456789ABCDEF0123456789ABCDEF')",
                          "INSERT INTO config VALUES ('schemaversion', '15')",
                          "CREATE TABLE items (idx INTEGER PRIMARY KEY, title VARCHAR)",
                          "CREATE VIEW v_items AS SELECT idx, title FROM items"})
    connection->PrepareStatement(sql)->ExecuteUpdatePrepared();
  // One transaction around all the inserts; without it SQLite would commit each of the 1201 rows
  // on its own, which is much slower.
  connection->BeginTransaction();
  TRef<ISQLPreparedStatement> insert = connection->PrepareStatement("INSERT INTO items (title) VALUES (:title)");
  // In Windows-1252 the bytes E9, 96 and E4 are é, the en dash and ä; as they stand they are not
  // valid UTF-8. Each escape ends where it should because the next character is no hexadecimal
  // digit. Inserted first, the row gets idx 1, which the conversion test reads back.
  insert->SetStringByName("title", "Caf\xE9 del Mar \x96 Sonnenw\xE4rme");
  insert->ExecuteUpdatePrepared();
  for (int i = 0; i < 1200; ++i) {
    insert->SetStringByName("title", "Track " + std::to_string(i));
    insert->ExecuteUpdatePrepared();
  }
  connection->CommitTransaction();
  return iFile;
}

// First two conversions that fail, one before the dump and one at loading, then a successful one
// through the dialog. After each, the number of dump files must be what it was at the start.
TEST_F(DBLiteConfigFormTest, AnOldFileIsConvertedAndItsDumpsRemovedWhateverHappens) {
  // The dumps go to a temporary folder of this test's own: in the system's,
  // other test processes' dumps would be counted too.
  const fs::path temporary = fDir / "tmp";
  fs::create_directories(temporary);
  test::TEnvScope ownTemporary("TMPDIR", temporary.string());
  // Joining with an empty name adds the closing separator, which the folder's name from
  // GetTempDirectory has too; without it the two paths would compare unequal.
  ASSERT_EQ(fs::path(GetTempDirectory()), temporary / "");
  const std::string old = OldFormatFile(fDir / "library.db"), converted = fDir / "library.qxdb";
  // A program that dumps but fails to load.
  const std::string failingLoad = fDir / "failing-load";
  {
    // The block closes the stream before the script is used: its text has to be written out, and
    // Linux refuses to run a file that is still open for writing.
    std::ofstream script(failingLoad);
    // Called with -bail as first argument the script fails with code 3 and a line on the error
    // output; any other call is passed to the real sqlite3. So the dump succeeds and the load
    // fails.
    script << "#!/bin/sh\nif [ \"$1\" = \"-bail\" ]; then echo 'no space left' >&2; exit 3; fi\nexec sqlite3 \"$@\"\n";
  }
  fs::permissions(failingLoad, fs::perms::owner_all);
  const size_t dumpsBefore = DumpFilesLeft();
  struct TCase {
    std::string fProgram;
    const char* fError;
  };
  for (const TCase& c : {TCase{"no-such-sqlite-program", "Cannot run no-such-sqlite-program"},
                         TCase{failingLoad, "Exit code 3: no space left"}}) {
    // Driven directly and never shown: btnConvertClick returns whether the conversion succeeded,
    // and the log's last line holds the reason if not.
    TDBLiteUnicodeConverterForm converter(nullptr, TRef<IInstanceData>(fInstance));
    converter.fProgram = c.fProgram;
    converter.SetInputFilename(old);
    // The output name follows from the input: "library.db" gives "library.qxdb" in the same
    // folder.
    EXPECT_EQ(converter.GetOutputFilename(), converted);
    EXPECT_FALSE(converter.btnConvertClick());
    const std::vector<std::string> log = converter.LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(c.fError), std::string::npos) << log.back();
    // A failed load must not leave a half-filled library under the output name.
    EXPECT_FALSE(fs::exists(converted)) << c.fProgram;
    EXPECT_EQ(DumpFilesLeft(), dumpsBefore) << c.fProgram;
  }

  // Through the dialog: the warning on choosing the file, the converter,
  // and the new file taken.
  fConnection->SetFilename(old);
  // Has to be there before Open, which already brings up the warning about the old file. The
  // callback then presses Convert in the converter when that appears. An ASSERT in it leaves only
  // the callback, not the test.
  TMessageAnswers answers({}, [](QWidget* iModal) {
    auto* converter = dynamic_cast<TDBLiteUnicodeConverterForm*>(iModal);
    ASSERT_TRUE(converter);
    KeepReferenceImage(converter->grab().toImage(), "DBLiteUnicodeConverterForm");
    QTest::mouseClick(converter->btnConvert, Qt::LeftButton);
  });
  TDBLiteConfigForm* form = Open();
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_EQ(answers.fMessages[0].rfind("Warning: Please perform a Unicode conversion", 0), 0u);
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  ASSERT_TRUE(form->btnConvertToUnicode->isEnabled());
  Press(form->btnConvertToUnicode);
  EXPECT_EQ(answers.fMessages.back(), "Conversion completed successfully.");
  EXPECT_EQ(form->edFilename->text().toStdString(), converted);
  // The dialog has moved on to the converted file, for which there is nothing left to convert.
  EXPECT_FALSE(form->btnConvertToUnicode->isEnabled());
  EXPECT_EQ(form->edDatabaseID->text().toStdString(), "0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(Scalar(converted, "SELECT title FROM items WHERE idx=1"), "Café del Mar – Sonnenwärme");
  // The 1200 numbered tracks and the one title with special characters.
  EXPECT_EQ(Scalar(converted, "SELECT COUNT(*) FROM items"), "1201");
  EXPECT_EQ(Scalar(converted, "SELECT COUNT(*) FROM sqlite_master WHERE name='v_items'"), "0");
  EXPECT_EQ(DumpFilesLeft(), dumpsBefore);
  // The old file is untouched.
  EXPECT_EQ(Scalar(old, "SELECT COUNT(*) FROM sqlite_master WHERE name='v_items'"), "1");
}

// The conversion runs while the dialog stays live: "Convert" is disabled
// (a second click starts nothing), and Cancel stops the running program at
// once, leaving no output and no dump.
TEST_F(DBLiteConfigFormTest, ARunningConversionDisablesConvertAndCancelStopsIt) {
  const fs::path temporary = fDir / "tmp";
  fs::create_directories(temporary);
  test::TEnvScope ownTemporary("TMPDIR", temporary.string());
  const std::string old = OldFormatFile(fDir / "library.db"), converted = fDir / "library.qxdb";
  // A dump that takes a minute.
  const std::string slowDump = fDir / "slow-dump";
  {
    std::ofstream script(slowDump);
    // The script sleeps when asked for the dump, its second argument. With exec the sleep takes
    // the shell's place, so stopping the started process stops the sleep itself and leaves no
    // child behind.
    script << "#!/bin/sh\nif [ \"$2\" = \".dump\" ]; then exec sleep 60; fi\nexec sqlite3 \"$@\"\n";
  }
  fs::permissions(slowDump, fs::perms::owner_all);
  TDBLiteUnicodeConverterForm converter(nullptr, TRef<IInstanceData>(fInstance));
  converter.fProgram = slowDump;
  converter.SetInputFilename(old);
  converter.show();
  int ticks = 0;
  // Counts every 10 ms; it can only advance if events are handled while btnConvertClick is
  // running.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  // Both start as true, the values the checks below reject, so the test fails if the callback
  // never runs.
  bool secondRun = true, convertEnabled = true;
  int ticksWhileRunning = 0;
  // Fires half a second into the conversion, from the event loop inside btnConvertClick. By then
  // some 50 ticks are possible; asking for more than 5 leaves room for a slow machine.
  QTimer::singleShot(500, &converter, [&] {
    ticksWhileRunning = ticks;
    convertEnabled = converter.btnConvert->isEnabled();
    // Calls the handler directly, past the disabled button, so it has to refuse a second run by
    // itself.
    secondRun = converter.btnConvertClick();
    QTest::mouseClick(converter.btnCancel, Qt::LeftButton);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(converter.btnConvertClick());
  // The bound lies between the cancel at half a second and the 60 seconds of the sleep: waiting
  // for the program to end would miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_GT(ticksWhileRunning, 5);
  EXPECT_FALSE(convertEnabled);
  EXPECT_FALSE(secondRun);
  EXPECT_TRUE(converter.btnConvert->isEnabled());
  EXPECT_TRUE(converter.isVisible());
  const std::vector<std::string> log = converter.LogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Conversion canceled.");
  // One line only, so the refused second call did not begin a conversion of its own.
  EXPECT_EQ(std::count(log.begin(), log.end(), "Conversion process started"), 1);
  EXPECT_FALSE(fs::exists(converted));
  // Zero and not a count from before, as the temporary folder was made for this test.
  EXPECT_EQ(DumpFilesLeft(), 0u);
  // Afterwards Cancel closes the dialog.
  QTest::mouseClick(converter.btnCancel, Qt::LeftButton);
  EXPECT_FALSE(converter.isVisible());
}

// The first attempt is answered with the second button and must leave the existing file alone; the
// second attempt, on the same converter, is agreed to and replaces it.
TEST_F(DBLiteConfigFormTest, AnExistingOutputIsReplacedOnlyWhenTheUserSaysSo) {
  const std::string old = OldFormatFile(fDir / "library.db"), converted = fDir / "library.qxdb";
  { std::ofstream(converted) << "keep me"; }
  TDBLiteUnicodeConverterForm converter(nullptr, TRef<IInstanceData>(fInstance));
  converter.SetInputFilename(old);
  {
    // Answers are button positions counted from 0, so 1 declines the overwriting here.
    TMessageAnswers answers({1});
    EXPECT_FALSE(converter.btnConvertClick());
    EXPECT_EQ(answers.fMessages, (std::vector<std::string>{converted + " already exists, overwrite?"}));
  }
  EXPECT_EQ(ReadFileOrRaise(converted), "keep me");
  // Two answers: yes to overwriting, then the button of the message that follows the conversion.
  TMessageAnswers answers({0, 0});
  EXPECT_TRUE(converter.btnConvertClick());
  EXPECT_EQ(Scalar(converted, "SELECT COUNT(*) FROM items"), "1201");
  const std::vector<std::string> log = converter.LogLines();
  EXPECT_EQ(log.front(), "Conversion process started");
  EXPECT_EQ(log.back(), "Finished");
  // The dump has more than 500 lines, as 1201 items each take an INSERT, so the progress line for
  // 500 must turn up.
  EXPECT_NE(std::find(log.begin(), log.end(), "500 lines..."), log.end());
}

TEST_F(DBLiteConfigFormTest, VacuumRunsOnlyWhenConfirmed) {
  const std::string file = fDir / "library.qxdb";
  CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, ""), TSQLDialect::SQLite);
  fConnection->SetFilename(file);
  TDBLiteConfigForm* form = Open();
  // The first press is declined with 1. The second is confirmed with 0, and the last 0 closes the
  // message at the end. That makes two questions but one "VACUUM completed.", so the declined
  // press ran nothing.
  TMessageAnswers answers({1, 0, 0});
  Press(form->btnVacuum);
  Press(form->btnVacuum);
  EXPECT_EQ(answers.fMessages,
            (std::vector<std::string>{"Perform VACUUM? This can take a few minutes.",
                                      "Perform VACUUM? This can take a few minutes.", "VACUUM completed."}));
}

}  // namespace
}  // namespace tessaron::test
