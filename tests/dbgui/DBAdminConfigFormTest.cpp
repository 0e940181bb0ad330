// The database's shared settings dialog offscreen against a real library
// file: what it shows of a studio's database, what OK writes and what
// Cancel leaves, the storages and stations that change at once, the
// sub-playlist rows that must be named in order, attribute lists written
// only when edited, a user below the administrator who changes nothing,
// and the database window's menu that opens it.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <memory>

#include "app/StandardAttributes.h"
#include "db/DBSchema.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBAdminConfigForm.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBMainForm.h"
#include "editors/EditAttributes.h"
#include "framework/PersistentStorage.h"
#include "gui/GUIConfigTestSupport.h"
#include "model/Factory.h"

namespace tessaron::test {
namespace {

// A library file whose user is below the administrator.
class TManagerLibrary : public TDBConnectionLite {
 public:
  using TDBConnectionLite::TDBConnectionLite;
  // Only the user level differs from the administrator's connection. File and content are the
  // same, so a disabled control in the dialog comes from this value.
  TDBUserLevel GetUserLevel() override { return ulManager; }
};

// Places the library file in the test instance's own folder. The root ends with a slash because
// SetUp appends the bare file name to it.
class TAdminTestInstance : public TGUIConfigTestInstance {
 public:
  std::string GetRootFolder() override { return Folder().string() + "/"; }
};

// Stored with its own line breaks and indentation, which a rewrite would
// not keep.
constexpr const char* kStoredAttributes =
    "<StandardAttributes>\n  <StandardAttribute Name=\"Genre\" Kind=\"DropDown\"/>\n"
    "  <StandardAttribute Name=\"Mood\"/>\n</StandardAttributes>";

// Each test gets a fresh library file with one station, two storages, three sub-playlists, two
// artist groups and three stored settings. The other settings the tests read are left unstored on
// purpose: the dialog shows its defaults for them while Config gives "", so a value that appears
// there was written by OK.
class DBAdminConfigFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TAdminTestInstance>(new TAdminTestInstance());
    fInstance->Start();
    // Registers the class behind IStandardAttribute, the kind of item that both attribute pages
    // hold.
    fInstance->GetFactory()->RegisterClass(IStandardAttribute::IID, ClassOf<TStandardAttribute>().CreateAdapter(), 0);
    fFile = fInstance->GetRootFolder() + "Library.qxdb";
    fID = CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(fFile, "OFF"), TSQLDialect::SQLite);
    // Must come before the requests below, since Send goes through fDB. The schema and its ID have
    // to exist first, because Connect opens the file under that ID.
    fDB = Connect<TDBConnectionLite>();
    // Names station 1 and adds none, so the tests start with a single station, the one that cannot
    // be removed.
    Send("PUT", "/stations/1", R"({"Name":"Radio North"})");
    // The tests find storages by row: "Music" is sent first and is row 0, "Jingles" is row 1.
    Send("POST", "/storages/", R"({"Name":"Music","Description":"Main library","DefaultLocation":"/srv/music/"})");
    Send("POST", "/storages/",
         R"({"Name":"Jingles","Description":"Station sounds","DefaultLocation":"/srv/jingles/","ImportFolder":"new"})");
    // The _id is also the row in the dialog's grid, so "News" is expected in row 1 and row 3 is
    // the first one free.
    Send("PUT", "/subplaylists/",
         R"([{"_id":0,"Name":"Master Playlist","TargetDuration":3600},)"
         R"({"_id":1,"Name":"News","Group":"Information","TargetDuration":300},)"
         R"({"_id":2,"Name":"Weather","Group":"Information","TargetDuration":90}])");
    Send("PUT", "/artistgroups/", R"([["Simon & Garfunkel","Paul Simon","Art Garfunkel"],["Wham!","George Michael"]])");
    fDB->SetConfigValue("ArtistSeparation", "4");
    fDB->SetConfigValue("StandardAttributes", kStoredAttributes);
    // Names an attribute of the list stored just above, so the box on the attributes page has an
    // entry to show.
    fDB->SetConfigValue("ArchivedFilenamesAttribute", "Mood");
  }
  // Both windows go before the connection they work on is closed.
  void TearDown() override {
    fForm.reset();
    fWindow.reset();
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
  }
  // Opens the library file as the connection class T, so that a test can look at the same data as
  // an administrator or as a user of lower level.
  template <class T>
  TRef<TDBConnectionLite> Connect() {
    TRef<TDBConnectionLite> db = TRef<TDBConnectionLite>(CreateObject<T>(Inst()).get());
    db->SetFilename(fFile);
    db->SetDatabaseID(fID);
    db->SetSynchronousMode("OFF");
    db->SetActiveSync();
    // An ASSERT cannot be used in a function that returns a value. After a failure the test is
    // marked as failed but goes on with the unconnected database.
    EXPECT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
    return db;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {}) {
    // An empty text sends no body at all, which is what the GET requests use.
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), nullptr);
  }
  // Gives the whole answer as one text, so two calls can be compared to show that nothing changed.
  std::string JSON(const std::string& iURL) { return Send("GET", iURL)->AsJSon(false, false); }
  // The empty default makes a setting that was never stored read as "".
  std::string Config(const std::string& iName) { return fDB->GetConfigValue(iName, ""); }
  // Without an argument the dialog works on fDB. The new dialog replaces the one in fForm, so a
  // pointer from an earlier call must not be used afterwards.
  TDBAdminConfigForm* Open(const TRef<TDBConnectionLite>& iDB = {}) {
    fForm = std::make_unique<TDBAdminConfigForm>(nullptr, TRef<IDBConnection>(iDB ? iDB : fDB), Inst());
    fForm->show();
    ProcessEvents();
    return fForm.get();
  }
  static void Press(QPushButton* iButton) { QTest::mouseClick(iButton, Qt::LeftButton); }
  // Types into a cell of the sub-playlist grid as a user does.
  // The editor a view has open.
  static QLineEdit* OpenEditor(QAbstractItemView* iView) {
    // An editor that was closed can stay a child of the viewport until Qt deletes it later, so
    // only a visible one counts as open.
    for (QLineEdit* editor : iView->viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible()) return editor;
    return nullptr;
  }
  // Types into a cell of the sub-playlist grid as a user does.
  static void EditCell(QTableWidget* iGrid, int iRow, int iColumn, const std::string& iText) {
    iGrid->setCurrentCell(iRow, iColumn);
    // Making the cell current may already have opened its editor, depending on the grid's edit
    // triggers. Asking for another one is only needed when none is open.
    if (!OpenEditor(iGrid)) iGrid->editItem(iGrid->item(iRow, iColumn));
    QLineEdit* editor = OpenEditor(iGrid);
    // Leaves only this helper when it fails. The calling test is marked as failed and continues.
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromStdString(iText));
    // Return commits the text to the cell. The events that follow let the editor close before the
    // next cell is edited.
    QTest::keyClick(editor, Qt::Key_Return);
    ProcessEvents();
  }
  // The modal dialogs of a storage or an artist group, filled and confirmed.
  static std::function<void(QWidget*)> FillDialogs(std::function<void(QDialog*)> iFill) {
    // The function keeps its own copy of iFill, as it is called later, once the dialog is open.
    // iFill has to close the dialog itself, because the click that opened it returns only then.
    return [iFill](QWidget* iModal) {
      auto* dialog = dynamic_cast<QDialog*>(iModal);
      ASSERT_TRUE(dialog);
      iFill(dialog);
    };
  }

  TRef<TAdminTestInstance> fInstance;
  std::string fFile, fID;
  TRef<TDBConnectionLite> fDB;
  std::unique_ptr<TDBAdminConfigForm> fForm;
  std::unique_ptr<TDBMainForm> fWindow;
};

TEST(DBAdminTargetDuration, TypedDurationsAreReadOrRefused) {
  struct TCase {
    const char* fText;
    bool fValid;
    int64_t fSeconds;
  };
  // The parts count from the right as seconds, minutes and hours: "4:30" is 4 * 60 + 30 = 270 and
  // "1:02:03" is 3600 + 120 + 3 = 3723. Spaces around the text are ignored. A fraction is allowed
  // in the seconds only and is dropped, so "2:30.7" gives 150 while "1.5:00" is refused. An empty
  // part, a fourth part or a minus sign is refused too.
  const TCase cases[] = {{"90", true, 90},          {"4:30", true, 270},     {"1:02:03", true, 3723},
                         {"2:30.7", true, 150},      {" 300 ", true, 300},    {"0", true, 0},
                         {"", false, 0},             {"abc", false, 0},       {"-5", false, 0},
                         {"1:2:3:4", false, 0},      {"1.5:00", false, 0},    {"4:", false, 0}};
  for (const TCase& c : cases) {
    // Starts at a value that no valid text gives. A parser that accepts "0" without setting the
    // result would be caught.
    int64_t seconds = -1;
    EXPECT_EQ(ParseTargetDuration(c.fText, seconds), c.fValid) << c.fText;
    if (c.fValid) { EXPECT_EQ(seconds, c.fSeconds) << c.fText; }
  }
}

TEST_F(DBAdminConfigFormTest, ShowsWhatTheDatabaseHoldsOnEveryPage) {
  TDBAdminConfigForm* form = Open();
  EXPECT_TRUE(form->Writable());
  EXPECT_EQ(form->windowTitle().toStdString(), "Database Configuration");
  ASSERT_EQ(form->fStoragesTreeView->topLevelItemCount(), 2);
  EXPECT_EQ(form->fStoragesTreeView->topLevelItem(1)->text(0).toStdString(), "Jingles");
  EXPECT_EQ(form->fStoragesTreeView->topLevelItem(1)->text(3).toStdString(), "new");
  ASSERT_EQ(form->lvStations->topLevelItemCount(), 1);
  EXPECT_EQ(form->lvStations->topLevelItem(0)->text(1).toStdString(), "Radio North");
  // The only station cannot be removed, so the button is off even for an administrator.
  EXPECT_FALSE(form->btnStationRemove->isEnabled());
  // Rows 0 to 64 are there however few sub-playlists are stored. The unused ones stay empty, so
  // row 3 shows no duration instead of "00:00:00".
  EXPECT_EQ(form->grdSubPlaylists->rowCount(), 65);
  EXPECT_EQ(form->grdSubPlaylists->item(1, 1)->text().toStdString(), "News");
  EXPECT_EQ(form->grdSubPlaylists->item(1, 2)->text().toStdString(), "Information");
  EXPECT_EQ(form->grdSubPlaylists->item(2, 3)->text().toStdString(), "00:01:30");
  EXPECT_EQ(form->grdSubPlaylists->item(3, 3)->text().toStdString(), "");
  // The 4 comes from the database. The 3 and the 2 below are the dialog's own defaults, as SetUp
  // stores neither of them, and the same holds for the two checked options.
  EXPECT_EQ(form->edArtistSeparation->value(), 4);
  EXPECT_EQ(form->edTrackSeparation->value(), 3);
  EXPECT_EQ(form->edTrackSeparationPenalty->value(), 2);
  EXPECT_EQ(form->clbSchedulerOptions->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(form->clbSchedulerOptions->item(1)->checkState(), Qt::Checked);
  ASSERT_EQ(form->lbArtistGroups->count(), 2);
  EXPECT_EQ(form->lbArtistGroups->item(0)->text().toStdString(), "Simon & Garfunkel, Paul Simon, Art Garfunkel");
  EXPECT_EQ(form->fStandardAttributesForm->GetList()->GetCount(), 2);
  EXPECT_EQ(form->cbArchivedFilenamesAttribute->currentText().toStdString(), "Mood");
  // The names follow the order of the tabs. The loop runs to the number of pages, so a page added
  // to the dialog needs a name here as well.
  const char* names[] = {"Storages", "Stations", "SubPlaylists", "MiniScheduler", "StandardAttributes",
                         "PlaylistAttributes"};
  for (int page = 0; page < form->pcMain->count(); ++page) {
    form->pcMain->setCurrentIndex(page);
    ProcessEvents();
    KeepReferenceImage(form->grab().toImage(), std::string("DBAdminConfigForm_") + names[page]);
  }
}

TEST_F(DBAdminConfigFormTest, OKWritesTheEditsAndCancelLeavesEverything) {
  const std::string subplaylists = JSON("/subplaylists/"), groups = JSON("/artistgroups/");
  // Cancel has to come first: it leaves the database as SetUp made it, so both passes start from
  // the same content. After an OK there would be three artist groups already, and the count below
  // would not fit.
  for (bool ok : {false, true}) {
    TDBAdminConfigForm* form = Open();
    // A cell's editor is found only while it is visible, so the page with the grid must be the
    // current one.
    form->pcMain->setCurrentWidget(form->tsSubPlaylists);
    EditCell(form->grdSubPlaylists, 3, 1, "Traffic");
    EditCell(form->grdSubPlaylists, 3, 3, "2:30");
    form->pcMain->setCurrentWidget(form->tsScheduler);
    form->edTitleSeparation->setValue(6);
    form->clbSchedulerOptions->item(1)->setCheckState(Qt::Unchecked);
    {
      // The inner block ends this object before the next one is made, so the messages gathered
      // further down belong to OK or Cancel alone.
      TMessageAnswers answers({}, FillDialogs([](QDialog* iDialog) {
                                auto* group = dynamic_cast<TDBAdminArtistGroupEditForm*>(iDialog);
                                ASSERT_TRUE(group);
                                // Blank lines are dropped and spaces around a name are cut, so
                                // this text gives a group of two names.
                                group->memArtists->setPlainText("Eurythmics\n\n  Annie Lennox  \n\n");
                                KeepReferenceImage(group->grab().toImage(), "DBAdminArtistGroupEditForm");
                                QTest::mouseClick(group->btnOk, Qt::LeftButton);
                              }));
      Press(form->btnArtistGroupAdd);
    }
    // The new group is in the dialog's list only. The Cancel pass shows that it reaches the
    // database no sooner than OK.
    ASSERT_EQ(form->lbArtistGroups->count(), 3);
    EXPECT_EQ(form->lbArtistGroups->item(2)->text().toStdString(), "Eurythmics, Annie Lennox");
    TMessageAnswers answers;
    Press(ok ? form->btnOk : form->btnCancel);
    if (!ok) {
      EXPECT_TRUE(answers.fMessages.empty());
      EXPECT_EQ(JSON("/subplaylists/"), subplaylists);
      EXPECT_EQ(JSON("/artistgroups/"), groups);
      EXPECT_EQ(Config("TitleSeparation"), "");
      EXPECT_EQ(Config("dbsoNoErrorsIfOptional"), "");
      continue;
    }
    EXPECT_EQ(answers.fMessages,
              (std::vector<std::string>{
                  "You must restart all running Vantor PELLADO instances for the changes to take effect."}));
    EXPECT_EQ(form->result(), QDialog::Accepted);
    // Row 3 of the grid became the fourth entry. The "2:30" typed there is stored as 2 * 60 + 30 =
    // 150 seconds.
    TRef<IPersistentObject> traffic = Send("GET", "/subplaylists/")->AsArray()->GetItem(3)->AsObject();
    EXPECT_EQ(traffic->FindString("Name", ""), "Traffic");
    EXPECT_EQ(traffic->FindInteger("TargetDuration", 0), 150);
    EXPECT_EQ(JSON("/artistgroups/"),
              R"([["Simon & Garfunkel","Paul Simon","Art Garfunkel"],["Wham!","George Michael"],)"
              R"(["Eurythmics","Annie Lennox"]])");
    EXPECT_EQ(Config("TitleSeparation"), "6");
    // Not edited, so the stored 4 is written back or left as it was. The option below was not
    // touched either, but it was never stored: OK writes its default as "on".
    EXPECT_EQ(Config("ArtistSeparation"), "4");
    EXPECT_EQ(Config("dbsoErrorWhenMissing"), "on");
    EXPECT_EQ(Config("dbsoNoErrorsIfOptional"), "off");
    // The attribute lists were not touched: their stored texts stay.
    EXPECT_EQ(Config("StandardAttributes"), kStoredAttributes);
  }
}

TEST_F(DBAdminConfigFormTest, InvalidEntriesAreRefusedWithAClearMessage) {
  TDBAdminConfigForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsSubPlaylists);
  {
    TMessageAnswers answers;
    // The text is refused as soon as the cell is left, not at OK. The cell then returns to the
    // stored 300 seconds, shown as "00:05:00".
    EditCell(form->grdSubPlaylists, 1, 3, "five minutes");
    EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"\"five minutes\" is not a valid target duration. Enter "
                                                           "seconds, m:ss or h:mm:ss."}));
    EXPECT_EQ(form->grdSubPlaylists->item(1, 3)->text().toStdString(), "00:05:00");
  }
  // Row 4 named while row 3 is not.
  EditCell(form->grdSubPlaylists, 4, 1, "Sports");
  // Leaves the page with the mistake, so that the check after OK proves the dialog went back to it
  // by itself.
  form->pcMain->setCurrentWidget(form->tsStorages);
  const std::string before = JSON("/subplaylists/");
  TMessageAnswers answers;
  Press(form->btnOk);
  // The message counts from one: the unnamed row 3 is sub-playlist 4.
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"You must specify a name for sub-playlist 4"}));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->pcMain->currentWidget(), form->tsSubPlaylists);
  EXPECT_EQ(JSON("/subplaylists/"), before);
  // OK stores nothing of any page when one entry is refused. This setting belongs to the scheduler
  // page, where nothing was wrong.
  EXPECT_EQ(Config("TrackSeparation"), "");
}

TEST_F(DBAdminConfigFormTest, AnEditedAttributeListIsWrittenAndAsksForARestart) {
  TDBAdminConfigForm* form = Open();
  TRef<TStandardAttribute> tempo = CreateObject<TStandardAttribute>(Inst());
  tempo->SetName("Tempo");
  // Adding through the form counts as an edit, so OK has to write this list. The other test, which
  // leaves the lists alone, finds the stored text unchanged.
  form->fPlaylistAttributesForm->AddItem(TRef<IInterface>(static_cast<IStandardAttribute*>(tempo.get())));
  // The archived-file-name list offers the names as edited.
  TRef<TStandardAttribute> archive = CreateObject<TStandardAttribute>(Inst());
  archive->SetName("ArchiveFile");
  form->fStandardAttributesForm->AddItem(TRef<IInterface>(static_cast<IStandardAttribute*>(archive.get())));
  form->pcMain->setCurrentWidget(form->tsStandardAttributes);
  // The popup is opened as a user would open it, before the new name is looked for. In a box that
  // is not editable, setCurrentText picks only an entry that is already there.
  form->cbArchivedFilenamesAttribute->showPopup();
  EXPECT_GE(form->cbArchivedFilenamesAttribute->findText("ArchiveFile"), 0);
  form->cbArchivedFilenamesAttribute->hidePopup();
  form->cbArchivedFilenamesAttribute->setCurrentText("ArchiveFile");
  TMessageAnswers answers;
  Press(form->btnOk);
  // One message, however many lists were edited.
  EXPECT_EQ(answers.fMessages.size(), 1u);
  EXPECT_NE(Config("PlaylistAttributes").find("Tempo"), std::string::npos);
  EXPECT_NE(Config("StandardAttributes").find("ArchiveFile"), std::string::npos);
  EXPECT_EQ(Config("ArchivedFilenamesAttribute"), "ArchiveFile");
}

TEST_F(DBAdminConfigFormTest, AUserBelowTheAdministratorChangesNothing) {
  // A second connection to the same file. Config still reads through fDB, so the checks at the end
  // see what the file holds and not what the dialog's connection believes.
  TRef<TDBConnectionLite> manager = Connect<TManagerLibrary>();
  TDBAdminConfigForm* form = Open(manager);
  EXPECT_FALSE(form->Writable());
  for (QWidget* w : std::initializer_list<QWidget*>{form->btnStorageAdd, form->btnStorageRemove, form->btnStationAdd,
                                                    form->btnStationRemove, form->btnStationRename,
                                                    form->edTrackSeparation, form->clbSchedulerOptions,
                                                    form->btnArtistGroupAdd, form->btnArtistGroupEdit,
                                                    form->btnArtistGroupDelete, form->cbArchivedFilenamesAttribute})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  // The grid is not disabled like the controls above: it starts no editing, and its cells are not
  // editable either.
  EXPECT_EQ(form->grdSubPlaylists->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(form->grdSubPlaylists->item(1, 1)->flags() & Qt::ItemIsEditable);
  // Every page opens.
  for (int page = 0; page < form->pcMain->count(); ++page) form->pcMain->setCurrentIndex(page);
  form->pcMain->setCurrentWidget(form->tsScheduler);
  ProcessEvents();
  KeepReferenceImage(form->grab().toImage(), "DBAdminConfigForm_ReadOnly");
  TMessageAnswers answers;
  // OK only closes the dialog here: it is accepted, asks for no restart and does not store the
  // defaults it shows.
  Press(form->btnOk);
  EXPECT_TRUE(answers.fMessages.empty());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(Config("TrackSeparation"), "");
  EXPECT_EQ(Config("ArchivedFilenamesAttribute"), "Mood");
  // TearDown closes fDB only, so this connection is closed by the test.
  manager->SetActive(false);
}

TEST_F(DBAdminConfigFormTest, StationsChangeAtOnceAndTheLastOneStays) {
  TDBAdminConfigForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsStations);
  // The station is stored by this click and its name by the Return key below. Neither waits for
  // OK.
  Press(form->btnStationAdd);
  ASSERT_EQ(form->lvStations->topLevelItemCount(), 2);
  QTreeWidgetItem* added = form->lvStations->topLevelItem(1);
  EXPECT_EQ(added->text(1).toStdString(), "New station");
  // The editor the button opened takes the new name.
  QLineEdit* editor = OpenEditor(form->lvStations);
  ASSERT_TRUE(editor);
  editor->selectAll();
  QTest::keyClicks(editor, "Radio South");
  QTest::keyClick(editor, Qt::Key_Return);
  ProcessEvents();
  const std::string id = added->text(0).toStdString();
  EXPECT_NE(JSON("/stations/").find("\"Radio South\""), std::string::npos) << JSON("/stations/");
  // With two stations one may go. The button is off again at the end, when a single station is
  // left.
  EXPECT_TRUE(form->btnStationRemove->isEnabled());
  {
    // "No" at the first question removes nothing.
    TMessageAnswers answers({1});
    Press(form->btnStationRemove);
    EXPECT_EQ(answers.fMessages,
              (std::vector<std::string>{
                  "Do you really want to remove the station \"Radio South\"? This cannot be undone."}));
    EXPECT_EQ(form->lvStations->topLevelItemCount(), 2);
  }
  {
    // A 0 answers each of the three boxes in turn. The last one reports the finished removal,
    // which is why the text is looked for at index 2.
    TMessageAnswers answers({0, 0, 0});
    Press(form->btnStationRemove);
    ASSERT_EQ(answers.fMessages.size(), 3u);
    EXPECT_EQ(answers.fMessages[2], "The station \"Radio South\" was removed successfully. You should restart the "
                                    "software immediately for the changes to take effect.");
  }
  EXPECT_EQ(form->lvStations->topLevelItemCount(), 1);
  EXPECT_EQ(JSON("/stations/").find("Radio South"), std::string::npos);
  EXPECT_FALSE(form->btnStationRemove->isEnabled());
  // Cancel keeps what changed at once, and says nothing.
  TMessageAnswers answers;
  // The removal is in the database already, so Cancel has nothing to take back and no restart to
  // ask for.
  Press(form->btnCancel);
  EXPECT_TRUE(answers.fMessages.empty());
}

TEST_F(DBAdminConfigFormTest, StoragesAreAddedEditedAndRemovedAtOnce) {
  TDBAdminConfigForm* form = Open();
  {
    TMessageAnswers answers({}, FillDialogs([](QDialog* iDialog) {
                              auto* storage = dynamic_cast<TAdminStoragesEditForm*>(iDialog);
                              ASSERT_TRUE(storage);
                              // An empty name keeps OK off. The click at the end of this block
                              // works only because a name was entered.
                              EXPECT_FALSE(storage->btnOk->isEnabled());
                              storage->edName->setText("Voice Tracks");
                              storage->edDefaultLocation->setText("/srv/vt/");
                              // The import folder is kept relative to the default location, so
                              // that must be set first: "/srv/vt/incoming/today" without
                              // "/srv/vt/" leaves "incoming/today".
                              storage->SetImportFolderFromChosen("/srv/vt/incoming/today");
                              EXPECT_EQ(storage->edImportFolder->text().toStdString(), "incoming/today");
                              KeepReferenceImage(storage->grab().toImage(), "DBAdminStoragesEditForm");
                              QTest::mouseClick(storage->btnOk, Qt::LeftButton);
                            }));
    Press(form->btnStorageAdd);
  }
  ASSERT_EQ(form->fStoragesTreeView->topLevelItemCount(), 3);
  // Stored as soon as the storage's own dialog was confirmed, while the settings dialog is still
  // open.
  EXPECT_NE(JSON("/storages/").find(R"("ImportFolder":"incoming/today")"), std::string::npos) << JSON("/storages/");
  // Edit works on the current row, so row 0, "Music", is chosen first.
  form->fStoragesTreeView->setCurrentItem(form->fStoragesTreeView->topLevelItem(0));
  {
    TMessageAnswers answers({}, FillDialogs([](QDialog* iDialog) {
                              auto* storage = dynamic_cast<TAdminStoragesEditForm*>(iDialog);
                              ASSERT_TRUE(storage);
                              EXPECT_EQ(storage->edName->text().toStdString(), "Music");
                              storage->edDescription->setText("All songs");
                              QTest::mouseClick(storage->btnOk, Qt::LeftButton);
                            }));
    Press(form->btnStorageEdit);
  }
  EXPECT_NE(JSON("/storages/").find(R"("Description":"All songs")"), std::string::npos);
  const int before = form->fStoragesTreeView->topLevelItemCount();
  // No answers are prepared, as the removal asks nothing. It takes the current row, still the
  // storage edited above, so its new description must be gone from the database.
  Press(form->btnStorageRemove);
  EXPECT_EQ(form->fStoragesTreeView->topLevelItemCount(), before - 1);
  EXPECT_EQ(JSON("/storages/").find("All songs"), std::string::npos);
  // A storage without a place has nowhere to put its import folder.
  TAdminStoragesEditForm empty(nullptr, DBNewObject(), TRef<IDBConnection>(fDB), Inst());
  TMessageAnswers answers;
  // The form is made for an empty record and never shown. The button must stop at the message and
  // open no folder dialog, since an import folder is relative to a location that is not there.
  Press(empty.btnSelectImportFolder);
  EXPECT_EQ(answers.fMessages, (std::vector<std::string>{"Please select a default location first."}));
}

TEST_F(DBAdminConfigFormTest, TheDatabaseWindowsMenuOpensIt) {
  fWindow = std::make_unique<TDBMainForm>(Inst(), TRef<IDBConnection>(fDB), false);
  fWindow->show();
  ProcessEvents();
  ASSERT_TRUE(fWindow->acConfiguration);
  bool opened = false;
  // The driver has to be in place before the menu action runs, because trigger returns only after
  // the modal dialog has closed.
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TDBAdminConfigForm*>(iModal);
    opened = form != nullptr;
    if (form) { EXPECT_EQ(form->lvStations->topLevelItemCount(), 1); }
    // Closes whatever dialog appears, not just the expected one. A wrong dialog then fails the
    // check of opened and does not leave the test waiting for ever.
    if (auto* dialog = dynamic_cast<QDialog*>(iModal)) dialog->reject();
  });
  fWindow->acConfiguration->trigger();
  EXPECT_TRUE(opened);
}

}  // namespace
}  // namespace tessaron::test
