// The configuration dialogs of database server connections, offscreen with
// real clicks: which dialog fits which connection, the pages, the setup
// login kept per database ID, and the setup tools on the loopback
// PostgreSQL server (tables, roles, rights, the database ID on saving).
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCheckBox>
#include <QListWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <deque>
#include <memory>

#include "db/DBModules.h"
#include "db/DBSchema.h"
#include "db/DBTestSupport.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBProConfigForm.h"
#include "framework/sql/SQLDriver.h"
#include "dbgui/DBGUITestSupport.h"
#include "gui/GUIConfigTestSupport.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {
namespace {

// Drives the server connection dialogs with simulated clicks and keystrokes, then checks the
// result in the widgets, in the connection object and in the configuration or database behind
// them. The base fixture holds one instance, one connection and one open form; the server fixture
// adds a PostgreSQL database and types its address into a form. A test opens a form, brings the
// page it needs to the front, sets up the message answers and only then clicks. Saving is checked
// by reading the connection and preferences after OK, often by opening a second form on the same
// connection.
class DBProConfigFormTest : public ::testing::Test {
 protected:
  void SetUp() override { fInstance = NewGUIConfigTestInstance(); }
  void TearDown() override {
    // The form goes first because it was built on the connection and the instance. The connection
    // is null when a test never made one, and also after a skip in SetUp, since googletest still
    // runs TearDown then.
    fForm.reset();
    if (fConnection) fConnection->SetActive(false);
    fConnection = nullptr;
    fInstance = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }

  // The PostgreSQL dialog on a new connection, shown.
  TDBProConfigForm* Open() {
    // Each call replaces the connection with a blank one, so a test that opens several dialogs in
    // a row carries nothing over from what an earlier one saved.
    fConnection = CreateObject<TDBConnectionProPG>(Inst());
    return OpenOn(TRef<IInterface>(static_cast<IDBConnectionPro*>(fConnection.get())));
  }
  // Form picks the dialog class, PostgreSQL by default. The returned pointer is borrowed from
  // fForm: the next OpenOn or TearDown deletes the dialog, so a pointer kept from an earlier call
  // must not be used afterwards.
  template <class Form = TDBProPGConfigForm>
  TDBProConfigForm* OpenOn(const TRef<IInterface>& iObject) {
    // The argument is evaluated before reset deletes anything, so the new dialog is built while
    // the previous one still exists.
    fForm.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<Form>(), nullptr, nullptr, iObject, Inst()));
    fForm->show();
    ProcessEvents();
    return dynamic_cast<TDBProConfigForm*>(fForm.get());
  }
  static void Click(QAbstractButton* iButton) { QTest::mouseClick(iButton, Qt::LeftButton); }
  // A check box takes clicks on its box and caption only.
  static void Click(QCheckBox* iBox) {
    // Without a position QTest clicks the centre of the widget, which can lie right of the caption
    // when the layout stretches the box. Six pixels in at half height lands on the box itself.
    QTest::mouseClick(iBox, Qt::LeftButton, {}, QPoint(6, iBox->height() / 2));
  }
  // Replaces the text instead of adding to it. The new text arrives as key events, so the edit
  // must be enabled: a disabled one ignores them.
  static void Type(QLineEdit* iEdit, const std::string& iText) {
    iEdit->clear();
    QTest::keyClicks(iEdit, QString::fromStdString(iText));
  }
  std::string Preference(const std::string& iKey) {
    return fInstance->GetConfig()->ReadString("preferences", "DBSetup ABC", iKey, "<none>");
  }

  TRef<TGUIConfigTestInstance> fInstance;
  // The system log's error lines.
  std::string LoggedErrors() {
    std::string result;
    TRef<ILogEntryList> entries = fInstance->fLogger->GetEntries();
    // Only entries of the error category are taken, in log order with one newline each, so tests
    // can search the joined text for a tool's prefix without knowing how many entries there are.
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcError) result += entries->GetItem(i)->GetMessage() + "\n";
    return result;
  }
  // Set by Open() or by the test itself. The dialog edits this object, so what OK saved is read
  // back from here.
  TRef<TDBConnectionProPG> fConnection;
  std::unique_ptr<TBaseConfigForm> fForm;
};

TEST_F(DBProConfigFormTest, EachServerKindGetsItsOwnDialogWithThePagesInOrder) {
  // The FindConfigFormAdapter calls below get nothing but the instance, so the dialogs must be in
  // its factory first. The score helper needs no registration, as it makes the adapter straight
  // from the form class.
  RegisterDBProConfigForms(fInstance->GetFactory());
  TRef<IInterface> pg(static_cast<IDBConnection*>(CreateObject<TDBConnectionProPG>(Inst()).get()));
  TRef<IInterface> mssql(static_cast<IDBConnection*>(CreateObject<TDBConnectionProMSSQL>(Inst()).get()));
  TRef<IInterface> file(static_cast<IDBConnection*>(CreateObject<TDBConnectionLite>(Inst()).get()));
  const auto score = [](const TInstanceFormClass& iForm, const TRef<IInterface>& iObject) {
    return Supports<IConfigFormAdapter>(iForm.CreateAdapter())->SupportsObject(iObject);
  };
  // The scores rank the dialogs: 3 for the connection's own server kind, 2 for another server
  // connection, 0 for no fit. A PostgreSQL connection scores 3 against 2, so the finder below
  // returns the PostgreSQL dialog although the other one would accept it too.
  EXPECT_EQ(score(FormClassOf<TDBProPGConfigForm>(), pg), 3);
  EXPECT_EQ(score(FormClassOf<TDBProMSSQLConfigForm>(), pg), 2);
  EXPECT_EQ(score(FormClassOf<TDBProMSSQLConfigForm>(), mssql), 3);
  EXPECT_EQ(TDBProConfigForm::ServerSupportsObjectOf<TDBProConfigForm>(mssql), 2);
  EXPECT_EQ(FindConfigFormAdapter(Inst(), pg)->GetClassID(), "DBProPGConfigForm");
  EXPECT_EQ(FindConfigFormAdapter(Inst(), mssql)->GetClassID(), "DBProMSSQLConfigForm");
  // A local file is an own database, but no server: no server dialog fits.
  EXPECT_EQ(score(FormClassOf<TDBProPGConfigForm>(), file), 0);
  EXPECT_EQ(score(FormClassOf<TDBProMSSQLConfigForm>(), file), 0);
  EXPECT_FALSE(FindConfigFormAdapter(Inst(), file));

  TDBProConfigForm* form = Open();
  std::vector<std::string> pages;
  // Hidden tabs still count in the tab widget, so they are filtered out here and only the pages a
  // user sees are compared.
  for (int i = 0; i < form->pcMain->count(); ++i)
    if (form->pcMain->isTabVisible(i)) pages.push_back(form->pcMain->tabText(i).toStdString());
  EXPECT_EQ(pages, (std::vector<std::string>{"Connection", "Setup", "Upgrade", "Security", "Settings",
                                             "Storage Redirection", "Advanced"}));
  EXPECT_EQ(form->windowTitle().toStdString(), "PELLADO DB (networked, PostgreSQL backend) Configuration");
  EXPECT_EQ(form->gbServerParameters->title(), "Server Parameters");
  EXPECT_TRUE(form->cbSetupLoginIsDefaultLogin->isChecked());
  EXPECT_EQ(form->edSetupPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form->btnSetup->text(), "Perform Initial Setup");
  EXPECT_EQ(form->btnCreateRoles->text(), "Create/Upgrade Security Roles");
  EXPECT_EQ(form->btnRolePermissions->text(), "Set/Update Role Permissions");
  // The schema version the program requires. It is the same 20 that the initial setup writes to
  // the config table, so a change of schema version touches the upgrade tests as well.
  EXPECT_EQ(form->lblUpgradeRequired->text(), "20");
  // The server connection keeps its login and its playlist cache.
  EXPECT_FALSE(form->gbDefaultLogin->isHidden());
  // isHidden reports only a widget that was hidden itself. isVisible would also be false for a
  // group on a tab that is not in front.
  EXPECT_FALSE(form->gbPlaylistCache->isHidden());
  for (QWidget* page : {form->tsConnection, form->tsSetup, form->tsSecurity}) {
    form->pcMain->setCurrentWidget(page);
    ProcessEvents();
    KeepReferenceImage(form->grab().toImage(),
                       "DBProPGConfigForm_" + form->pcMain->tabText(form->pcMain->indexOf(page)).toStdString());
  }

  // This deletes the PostgreSQL dialog, so the variable form dangles from here on.
  TDBProConfigForm* server = OpenOn<TDBProMSSQLConfigForm>(mssql);
  EXPECT_EQ(server->gbDefaultLogin->title(), "Default Login (leave empty to use Windows authentication)");
}

TEST_F(DBProConfigFormTest, TheSetupLoginIsKeptPerDatabaseIDBesideTheConnection) {
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The section name is "DBSetup " plus the database ID. The values have to be stored before the
  // dialog opens, and the connection has to carry the ID "ABC" for the dialog to find them.
  config->WriteOnOff("preferences", "DBSetup ABC", "UseDefaultLogin", false);
  config->WriteString("preferences", "DBSetup ABC", "SetupUser", "admin");
  config->WritePassword("preferences", "DBSetup ABC", "SetupPassword", "s3cret;");
  fConnection = CreateObject<TDBConnectionProPG>(Inst());
  fConnection->SetDatabaseID("ABC");
  fConnection->SetHost("db.example:5433");
  fConnection->SetDatabase("radio");
  TDBProConfigForm* form = OpenOn(TRef<IInterface>(static_cast<IDBConnection*>(fConnection.get())));
  EXPECT_EQ(form->edHostname->text(), "db.example:5433");
  EXPECT_EQ(form->edDatabase->text(), "radio");
  EXPECT_FALSE(form->cbSetupLoginIsDefaultLogin->isChecked());
  EXPECT_EQ(form->edSetupUser->text(), "admin");
  EXPECT_EQ(form->edSetupPassword->text(), "s3cret;");
  // No setting was written for this box: a stored password is enough to tick it. At the end of the
  // test the stored password is empty and the box opens clear.
  EXPECT_TRUE(form->cbSaveSetupPassword->isChecked());
  EXPECT_TRUE(form->edSetupUser->isEnabled());

  // Ticked: the setup login is the default one, the fields rest.
  form->pcMain->setCurrentWidget(form->tsSetup);
  Click(form->cbSetupLoginIsDefaultLogin);
  EXPECT_FALSE(form->edSetupUser->isEnabled());
  EXPECT_FALSE(form->edSetupPassword->isEnabled());
  EXPECT_FALSE(form->cbSaveSetupPassword->isEnabled());
  form->pcMain->setCurrentWidget(form->tsConnection);
  Type(form->edHostname, "other.example");
  Click(form->btnOk);
  EXPECT_EQ(form->GetModalResult(), mrOk);
  EXPECT_EQ(fConnection->GetHost(), "other.example");
  EXPECT_EQ(config->ReadOnOff("preferences", "DBSetup ABC", "UseDefaultLogin", false), true);
  EXPECT_EQ(Preference("SetupUser"), "");
  EXPECT_EQ(Preference("SetupPassword"), "");

  // A login of its own, the password not kept.
  form = OpenOn(TRef<IInterface>(static_cast<IDBConnection*>(fConnection.get())));
  form->pcMain->setCurrentWidget(form->tsSetup);
  Click(form->cbSetupLoginIsDefaultLogin);
  Type(form->edSetupUser, "setup");
  // The save box is clear because the OK before emptied the stored password. So "pw" is not
  // written, while the user name beside it is.
  Type(form->edSetupPassword, "pw");
  Click(form->btnOk);
  EXPECT_EQ(Preference("UseDefaultLogin"), "off");
  EXPECT_EQ(Preference("SetupUser"), "setup");
  EXPECT_EQ(Preference("SetupPassword"), "");
  form = OpenOn(TRef<IInterface>(static_cast<IDBConnection*>(fConnection.get())));
  EXPECT_EQ(form->edSetupUser->text(), "setup");
  EXPECT_FALSE(form->cbSaveSetupPassword->isChecked());
}

// On the loopback server: an empty database the dialog sets up.
class DBProConfigFormServerTest : public DBProConfigFormTest {
 protected:
  void SetUp() override {
    DBProConfigFormTest::SetUp();
    std::string reason;
    // With false the database comes without tables. Tests that need them call CreateDatabaseSchema
    // themselves, the others let the dialog make them or check what happens while they are
    // missing.
    fDatabase = TTestDatabase::Create(TDBKind::PostgreSQL, reason, false);
    // The skip leaves SetUp at once and the test body does not run, so no test has to check
    // fDatabase for null.
    if (!fDatabase) GTEST_SKIP() << reason;
    fName = sql::TSQLConnectionDefinition::Parse(fDatabase->Definition()).Get("Database");
    fHost = "127.0.0.1:" + std::to_string(TPostgresTestServer::Get()->Port());
  }
  // The dialog with the server typed in, a default login that may not set
  // anything up, and the server's superuser as the setup login.
  TDBProConfigForm* OpenTyped(const std::string& iDefaultUser = "nobody_here") {
    TDBProConfigForm* form = Open();
    Type(form->edHostname, fHost);
    Type(form->edDatabase, fName);
    Type(form->edUser, iDefaultUser);
    form->pcMain->setCurrentWidget(form->tsSetup);
    // A new connection opens with this box ticked, so the click unticks it and enables the setup
    // fields. Before that the user name typed next would be ignored.
    Click(form->cbSetupLoginIsDefaultLogin);
    Type(form->edSetupUser, "postgres");
    return form;
  }

  // Destroyed with the fixture, after TearDown has closed the form and the connection that use
  // this database.
  std::unique_ptr<TTestDatabase> fDatabase;
  std::string fName, fHost;
};

TEST_F(DBProConfigFormServerTest, ANewDatabaseGetsItsTablesRolesAndRightsThroughTheSetupLogin) {
  TDBProConfigForm* form = OpenTyped();
  TMessageAnswers answers;
  // The default login is a user the server does not know, so a success here and in the steps below
  // shows that the tools take the setup login.
  Click(form->btnTestSetupLogin);
  Click(form->btnSetup);
  const std::string id = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(form->edDatabaseID->text().toStdString(), id);
  EXPECT_EQ(fDatabase->Scalar("SELECT value FROM config WHERE name='schemaversion'"), "20");

  form->pcMain->setCurrentWidget(form->tsSecurity);
  Click(form->btnCreateRoles);
  // The roles belong to the server: the second run finds every one.
  Click(form->btnCreateRoles);
  // Comes after setup and role creation because granting a right needs both the table and the role
  // to exist.
  Click(form->btnRolePermissions);
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  Click(form->btnUpgradeCheck);
  // One message per click, in click order: test, setup, roles twice, permissions, upgrade check.
  // The first roles message, index 2, is left unchecked: PostgreSQL roles are server-wide, so that
  // run may create them or find them from an earlier test.
  ASSERT_EQ(answers.fMessages.size(), 6u) << ::testing::PrintToString(answers.fMessages);
  EXPECT_EQ(answers.fMessages[0], "Setup login OK.");
  EXPECT_EQ(answers.fMessages[1], "Setup completed successfully.");
  EXPECT_EQ(answers.fMessages[3],
            "tessaron_readonly: already exists\ntessaron_studio: already exists\ntessaron_dj: already exists\n"
            "tessaron_foldermanager: already exists\ntessaron_manager: already exists\n"
            "tessaron_admin: already exists");
  EXPECT_EQ(answers.fMessages[4], "Role permissions set successfully.");
  EXPECT_EQ(answers.fMessages[5], "Your database schema is up to date.");
  EXPECT_EQ(form->lblUpgradeCurrent->text(), "20");
  EXPECT_FALSE(form->btnUpgradeUpgrade->isEnabled());
  // Samples a single right to show that the permissions reached the server. The CASE returns plain
  // text, so the comparison does not depend on how a boolean is rendered.
  EXPECT_EQ(fDatabase->Scalar("SELECT CASE WHEN has_table_privilege('tessaron_dj', 'playlistlog', 'INSERT') "
                              "THEN 'yes' ELSE 'no' END"),
            "yes");
}

TEST_F(DBProConfigFormServerTest, ASetupLoginTheServerRefusesIsNamedAndTheServersWordsAreLogged) {
  TDBProConfigForm* form = OpenTyped();
  Type(form->edSetupUser, "nobody_here");
  TMessageAnswers answers;
  Click(form->btnTestSetupLogin);
  Click(form->btnSetup);
  ASSERT_EQ(answers.fMessages.size(), 2u);
  for (const std::string& message : answers.fMessages)
    EXPECT_EQ(message, "The database server refused the login \"nobody_here\". Check the user name and the password.\n"
                       "The system log holds the database's own message.");
  // The box shows the same words for both tools. Only the log tells them apart, by the prefix of
  // the tool, and it also holds the server's own text.
  const std::string log = LoggedErrors();
  EXPECT_NE(log.find("Test login: "), std::string::npos) << log;
  EXPECT_NE(log.find("Perform Initial Setup: "), std::string::npos) << log;
  EXPECT_NE(log.find("nobody_here"), std::string::npos) << log;
  EXPECT_TRUE(form->edDatabaseID->text().isEmpty());
  // Ticked, the setup tools use the login of the "Connection" page.
  form->pcMain->setCurrentWidget(form->tsConnection);
  Type(form->edUser, "postgres");
  form->pcMain->setCurrentWidget(form->tsSetup);
  // The setup field still holds the refused name, so an OK now can only come from the login just
  // typed on the "Connection" page.
  Click(form->cbSetupLoginIsDefaultLogin);
  Click(form->btnTestSetupLogin);
  ASSERT_EQ(answers.fMessages.size(), 3u);
  EXPECT_EQ(answers.fMessages[2], "Setup login OK.");
}

// A login that works on a database nobody set up: the box says what is
// missing and what to do, the server's own words go to the system log.
TEST_F(DBProConfigFormServerTest, ATestLoginOnADatabaseNotSetUpSaysWhatToDo) {
  TDBProConfigForm* form = OpenTyped("postgres");
  form->pcMain->setCurrentWidget(form->tsConnection);
  TMessageAnswers answers;
  Click(form->btnTestLogin);
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_EQ(answers.fMessages[0],
            "The database has not been set up: its tables are missing. Set it up first (\"Perform Initial Setup\"), "
            "then try again.\nThe system log holds the database's own message.");
  const std::string log = LoggedErrors();
  EXPECT_NE(log.find("Test login: "), std::string::npos) << log;
  EXPECT_NE(log.find("does not exist"), std::string::npos) << log;
}

TEST_F(DBProConfigFormServerTest, SavingWithoutADatabaseIDAsksOnceMoreAndFetchesItWithTheSetupLogin) {
  // The tables are made behind the dialog's back, so the database has an ID that the dialog does
  // not know yet.
  CreateDatabaseSchema(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  const std::string id = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
  // Cancel at the first question: nothing is saved, the dialog stays.
  {
    TDBProConfigForm* form = OpenTyped();
    // Answers are button positions, used up in the order of the questions: 0 is Yes, 1 is No, 2 is
    // Cancel.
    TMessageAnswers answers({2});
    Click(form->btnOk);
    EXPECT_EQ(answers.fMessages,
              (std::vector<std::string>{"Database ID has not yet been retrieved. Do you want to retrieve it now?"}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(fConnection->GetHost(), "");
  }
  // "No" to the default login's question, "Yes" to the setup login's.
  {
    TDBProConfigForm* form = OpenTyped();
    // The third message only confirms the retrieval and needs no entry of its own in the list.
    TMessageAnswers answers({1, 0});
    Click(form->btnOk);
    EXPECT_EQ(answers.fMessages,
              (std::vector<std::string>{"Database ID has not yet been retrieved. Do you want to retrieve it now?",
                                        "Database ID has not yet been retrieved. Do you want to retrieve it now?",
                                        "Database ID retrieved successfully."}));
    EXPECT_EQ(form->GetModalResult(), mrOk);
    EXPECT_EQ(fConnection->GetDatabaseID(), id);
    EXPECT_EQ(fConnection->GetHost(), fHost);
    // The section carries the ID that was just fetched, so the retrieval has to finish before the
    // setup login is stored.
    EXPECT_EQ(fInstance->GetConfig()->ReadString("preferences", "DBSetup " + id, "SetupUser", ""), "postgres");
  }
  // "Yes" to the first: the default login fetches it, nobody asks again.
  {
    TDBProConfigForm* form = OpenTyped("postgres");
    // The default login also lists the storages to redirect.
    fDatabase->Exec("INSERT INTO storages (name, defaultlocation) VALUES ('Music', '/srv/music')");
    form->pcMain->setCurrentWidget(form->tsStorageRedirection);
    Click(form->btnStorageRetrieve);
    ASSERT_EQ(form->vstStorages->topLevelItemCount(), 1);
    EXPECT_EQ(form->vstStorages->topLevelItem(0)->text(0), "Music");
    // One answer is enough: with the default login the ID is taken without the confirming message
    // that the setup login's path shows.
    TMessageAnswers answers({0});
    Click(form->btnOk);
    EXPECT_EQ(answers.fMessages,
              (std::vector<std::string>{"Database ID has not yet been retrieved. Do you want to retrieve it now?"}));
    EXPECT_EQ(form->GetModalResult(), mrOk);
    EXPECT_EQ(fConnection->GetDatabaseID(), id);
  }
}

TEST_F(DBProConfigFormServerTest, AnOlderSchemaIsOfferedTheUpgradeAndAFailedStepKeepsTheDatabase) {
  CreateDatabaseSchema(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  // The current layout under an older number: the step's script cannot run.
  fDatabase->Exec("UPDATE config SET value='19' WHERE name='schemaversion'");
  TDBProConfigForm* form = OpenTyped();
  form->pcMain->setCurrentWidget(form->tsUpgrade);
  TMessageAnswers answers;
  Click(form->btnUpgradeCheck);
  EXPECT_EQ(form->lblUpgradeCurrent->text(), "19");
  // Stops the test here if the button is off, since a click on a disabled button does nothing and
  // the message count below would mislead.
  ASSERT_TRUE(form->btnUpgradeUpgrade->isEnabled());
  Click(form->btnUpgradeUpgrade);
  ASSERT_EQ(answers.fMessages.size(), 2u);
  EXPECT_EQ(answers.fMessages[0], "Your database schema needs to be upgraded.");
  // rfind with position 0 tests for a prefix. What follows it is the server's error text, which is
  // not compared.
  EXPECT_EQ(answers.fMessages[1].rfind("Upgrading the database to schema version 20 failed: ", 0), 0u)
      << answers.fMessages[1];
  // The version stays at 19, so a failed step does not mark the database as upgraded. The button
  // is off again after the attempt.
  EXPECT_EQ(fDatabase->Scalar("SELECT value FROM config WHERE name='schemaversion'"), "19");
  EXPECT_FALSE(form->btnUpgradeUpgrade->isEnabled());
}

TEST_F(DBProConfigFormServerTest, TheStationIsChosenFromTheDatabaseWhichGetsOneWhenItHasNone) {
  CreateDatabaseSchema(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  fDatabase->Exec("INSERT INTO stations (name) VALUES ('Second')");
  TDBProConfigForm* form = OpenTyped("postgres");
  form->pcMain->setCurrentWidget(form->tsSettings);
  std::vector<std::string> offered;
  TMessageAnswers answers({0}, [&](QWidget* iModal) {
    auto* select = dynamic_cast<TSelectSingleItemForm*>(iModal);
    if (!select) return;
    // The handler runs for both selections in this test, so the entries of the first are dropped.
    offered.clear();
    for (int i = 0; i < select->lbItems->count(); ++i) offered.push_back(select->lbItems->item(i)->text().toStdString());
    offered.push_back(select->windowTitle().toStdString());
    // Recorded before the clicks below move the selection. "7" matches no station, which gives
    // index 0; the double click then takes "2=Second" and the field receives "2".
    offered.push_back(std::to_string(select->GetItemIndex()));
    // The last entry, by a double click.
    QListWidgetItem* last = select->lbItems->item(select->lbItems->count() - 1);
    const QPoint at = select->lbItems->visualItemRect(last).center();
    QTest::mouseClick(select->lbItems->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(select->lbItems->viewport(), Qt::LeftButton, {}, at);
  });
  Type(form->edStation, "7");
  Click(form->btnSelectStation);
  // The typed station is not there: the first is selected.
  EXPECT_EQ(offered, (std::vector<std::string>{"1=Default", "2=Second", "Select Station", "0"}));
  EXPECT_EQ(form->edStation->text(), "2");
  EXPECT_TRUE(answers.fMessages.empty());

  // Without stations the dialog offers to make one.
  fDatabase->Exec("DELETE FROM stations");
  Click(form->btnSelectStation);
  EXPECT_EQ(answers.fMessages,
            (std::vector<std::string>{"There are currently no stations defined. Do you want to create one?"}));
  // One station, the window title and the index make three entries. The new station's ID is not
  // known in advance, so it is cut from the entry before the equals sign: "3=Default" would have
  // to put "3" into the field.
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].substr(offered[0].find('=')), "=Default");
  EXPECT_EQ(form->edStation->text().toStdString(), offered[0].substr(0, offered[0].find('=')));
}

TEST_F(DBProConfigFormServerTest, AStorageIsRedirectedToALocalFolderAndBackByDoubleClicks) {
  CreateDatabaseSchema(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  fDatabase->Exec("INSERT INTO storages (name, description, defaultlocation) VALUES ('Music', 'Main', '/srv/music')");
  TDBProConfigForm* form = OpenTyped("postgres");
  // With an ID in place OK does not ask to retrieve one, which would add a question this test does
  // not answer.
  form->edDatabaseID->setText("ABC");
  form->pcMain->setCurrentWidget(form->tsStorageRedirection);
  std::string redirect = "/mirror/music";
  std::vector<std::string> shown;
  TMessageAnswers answers({}, [&](QWidget* iModal) {
    auto* edit = dynamic_cast<TDBDBStorageOverrideEditForm*>(iModal);
    if (!edit) return;
    // Read before the override is set, so shown holds what the edit window opened with. The
    // handler captures redirect by reference, so changing that string later changes what the next
    // double click enters.
    shown = {edit->edName->text().toStdString(), edit->edDescription->text().toStdString(),
             edit->edDefaultLocation->text().toStdString(), edit->edOverrideLocation->text().toStdString()};
    edit->edOverrideLocation->setText(QString::fromStdString(redirect));
    QTest::mouseClick(edit->btnOk, Qt::LeftButton);
  });
  // Captures the variable form by reference, so after the dialog is reopened the same helper works
  // on the new one. The clicks go to the viewport because visualItemRect gives viewport
  // coordinates.
  const auto doubleClickRow = [&] {
    const QPoint at = form->vstStorages->visualItemRect(form->vstStorages->topLevelItem(0)).center();
    QTest::mouseClick(form->vstStorages->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(form->vstStorages->viewport(), Qt::LeftButton, {}, at);
  };
  Click(form->btnStorageRetrieve);
  ASSERT_EQ(form->vstStorages->topLevelItemCount(), 1);
  doubleClickRow();
  EXPECT_EQ(shown, (std::vector<std::string>{"Music", "Main", "/srv/music", ""}));
  EXPECT_EQ(form->vstStorages->topLevelItem(0)->text(1), "/mirror/music");
  Click(form->btnOk);
  // A redirection is saved as one line of storage ID, equals sign and folder, ended by CR LF. The
  // ID "1" is also what the reopened dialog shows in place of a name.
  EXPECT_EQ(fConnection->GetOverrideLocations()->GetText(), "1=/mirror/music\r\n");

  // Without the storage names the redirections themselves are the rows;
  // an empty folder ends the redirection.
  form = OpenOn(TRef<IInterface>(static_cast<IDBConnection*>(fConnection.get())));
  form->pcMain->setCurrentWidget(form->tsStorageRedirection);
  ASSERT_EQ(form->vstStorages->topLevelItemCount(), 1);
  EXPECT_EQ(form->vstStorages->topLevelItem(0)->text(0), "1");
  redirect = "";
  doubleClickRow();
  EXPECT_EQ(shown, (std::vector<std::string>{"", "", "", "/mirror/music"}));
  // The row goes as soon as the empty folder is accepted, while the connection's own list is
  // checked after OK.
  EXPECT_EQ(form->vstStorages->topLevelItemCount(), 0);
  Click(form->btnOk);
  EXPECT_EQ(fConnection->GetOverrideLocations()->GetCount(), 0);
}

TEST_F(DBProConfigFormServerTest, TheNetworkModuleRegistersTheDialogsOnceInstalled) {
  // Hands the registration to the network module, whose Initialize then puts the dialogs into this
  // instance's factory. Without it they would be missing from the list below.
  InstallDBProConfigForms();
  TRef<IModule> module(CreateObject<TDBProModule>(Inst()));
  module->Initialize();
  // The registration is static and would outlive this test, so it is cleared once Initialize has
  // used it. The dialogs already registered stay in the factory.
  TDBProModule::SetFormRegistration({});
  std::vector<std::string> forms;
  for (auto& c : fInstance->GetFactory()->GetClasses(IConfigFormAdapter::IID)) forms.push_back(c->GetClassID());
  EXPECT_EQ(forms, (std::vector<std::string>{"DBProPGConfigForm", "DBProMSSQLConfigForm",
                                             "SubPlaylistDBTemplateItemConfigForm",
                                             "SubPlaylistContainerDBTemplateItemConfigForm"}));
  module->Finalize();
}

}  // namespace
}  // namespace tessaron::test
