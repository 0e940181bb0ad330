// The action dialogs offscreen with real clicks: the options every action
// has (playlist, time adjustment), the choice of a database and its
// sub-playlist, the generate-playlists action's "General" page, and what OK
// and Cancel leave in the action.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest/QTest>
#include <memory>

#include <QLabel>
#include <QRadioButton>
#include <QTimeEdit>

#include "configutility/ActionSettingsForms.h"
#include "app/DatabaseList.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/sources/FolderDatabase.h"
#include "framework/PersistentStorage.h"
#include "gui/GUIConfigTestSupport.h"
#include "model/AutomationActions.h"
#include "support/EngineStub.h"
#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBModules.h"
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBGUITestSupport.h"
#include "model/DatabaseActions.h"

namespace tessaron::test {
namespace {

// An engine of two playlists.
class TTwoPlaylistEngine : public TEngineStub {
 public:
  // With two playlists the playlist box starts with "Default playlist", "Playlist 1" and "Playlist
  // 2", the three entries the options test compares.
  int32_t GetPlaybackControlCount() override { return 2; }
};

// Gives the dialogs an engine with a known number of playlists and keeps the library file inside
// the test instance's own folder.
class TActionTestInstance : public TGUIConfigTestInstance {
 public:
  // The closing slash matters: SetUp appends the bare file name "Library.qxdb" to this text.
  std::string GetRootFolder() override { return Folder().string() + "/"; }
  TRef<IEngine> GetEngine() override { return TRef<IEngine>(fEngine.get()); }
  TRef<TTwoPlaylistEngine> fEngine = MakeRef<TTwoPlaylistEngine>();
};

// Each test starts with a running instance, the registered dialogs and two connected databases in
// a fixed order. One dialog is held at a time, in fForm.
class DBActionConfigFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TActionTestInstance>(new TActionTestInstance());
    fInstance->Start();
    RegisterActionConfigForms(fInstance->GetFactory());
    // After these two calls the generate action already has its dialog, which is why the module
    // test at the end looks for one registration more and not for a total.
    RegisterDBLiteConfigForms(fInstance->GetFactory());
    // A folder scanned on the fly first, then the studio's library.
    fFolder = CreateObject<TOnTheFlyDatabase>(Inst());
    fFolder->SetCustomCaption("Jingle folder");
    const std::string file = fInstance->GetRootFolder() + "Library.qxdb";
    // The schema is written through a separate connection before fLibrary opens the same file. The
    // ID it returns is the one fLibrary is given below.
    const std::string id = CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, "OFF"), TSQLDialect::SQLite);
    fLibrary = CreateObject<TDBConnectionLite>(Inst());
    fLibrary->SetFilename(file);
    fLibrary->SetDatabaseID(id);
    fLibrary->SetSynchronousMode("OFF");
    fLibrary->SetCustomCaption("Studio library");
    TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(Inst());
    // The order counts. The folder is the instance's first database, so an action that names none
    // shows it, and where both are offered the library is entry 1 of the box.
    databases->Add(TRef<IInterface>(static_cast<IDatabase*>(fFolder.get())));
    databases->Add(TRef<IInterface>(static_cast<IDatabase*>(fLibrary.get())));
    fInstance->fDatabases = TRef<IDatabaseList>(databases.get());
    // The library must be connected before the request below can store anything in it. If the
    // assertion fails, gtest skips the test's body but still runs TearDown.
    fLibrary->SetActiveSync();
    ASSERT_EQ(fLibrary->GetState(), dsConnected) << fLibrary->GetErrorMessage();
    // The position in this list is the number an action stores: 0 is "Master Playlist", 1 is
    // "News" and 2 is "Weather".
    fLibrary->ProcessRequest("PUT", "/subplaylists/",
                             PersistentStorageFromJSON(R"([{"Name":"Master Playlist","TargetDuration":3600},)"
                                                       R"({"Name":"News","TargetDuration":300},)"
                                                       R"({"Name":"Weather","TargetDuration":90}])"),
                             nullptr);
  }
  // The dialog goes first, while the databases it works on still exist. Then the instance drops
  // its list, and the library is closed before its last reference here is given up.
  void TearDown() override {
    fForm.reset();
    fInstance->fDatabases = nullptr;
    if (fLibrary) fLibrary->SetActive(false);
    fLibrary = nullptr;
    fFolder = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // Creates the dialog from its form class and shows it. The result is null when the created form
  // is not a TForm, so callers assert it. fForm owns the dialog, so the pointer is good only until
  // the next Open or TearDown.
  template <class TForm>
  TForm* Open(const TRef<IInterface>& iObject) {
    fForm.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TForm>(), nullptr, nullptr, iObject, Inst()));
    fForm->show();
    ProcessEvents();
    return dynamic_cast<TForm*>(fForm.get());
  }
  static void Click(QAbstractButton* iBox) {
    // A check box or radio button reacts only on its mark and label, not across the whole width of
    // the widget. The click therefore lands 6 pixels from the left edge, at half the height.
    QTest::mouseClick(iBox, Qt::LeftButton, {}, QPoint(6, iBox->height() / 2));
  }
  static void Type(QSpinBox* iBox, const std::string& iText) {
    // The selection makes the typed text replace the old one. Without it the digits would be added
    // to what the box shows, such as the 6 hours or the words that stand for no seed.
    iBox->selectAll();
    QTest::keyClicks(iBox, QString::fromStdString(iText));
  }
  static std::vector<std::string> Entries(QComboBox* iBox) {
    std::vector<std::string> entries;
    for (int i = 0; i < iBox->count(); ++i) entries.push_back(iBox->itemText(i).toStdString());
    return entries;
  }

  TRef<TActionTestInstance> fInstance;
  TRef<TOnTheFlyDatabase> fFolder;
  TRef<TDBConnectionLite> fLibrary;
  std::unique_ptr<TBaseConfigForm> fForm;
};

TEST_F(DBActionConfigFormsTest, EveryActionsOptionsShowAndSaveThePlaylistAndTheTimeAdjustment) {
  struct TCase {
    // Playlist -1 is the default one, so the entry shown is the playlist plus one: -1 gives entry
    // 0 and 1 gives entry 2. The sign of the offset is the direction, and the picker shows its
    // size: -90 is "00:01:30" backward.
    int32_t fPlaylist, fOffset;
    int fShownPlaylist;
    const char* fShownTime;
    bool fBackward;
    // Pressed before OK: a direction, or nothing.
    int fPress;  // 0 none, 1 forward, 2 backward
    int32_t fSavedOffset;
  };
  // The picker ends at 23:59:59, which is 23 * 3600 + 59 * 60 + 59 = 86399 seconds. An offset of
  // -200000 is therefore cut to that size with its sign kept, and OK stores -86399 although
  // nothing was edited. Playlist 5 lies beyond the engine's two, yet it is shown as entry 6 and
  // saved unchanged.
  const TCase cases[] = {
      {-1, -90, 0, "00:01:30", true, 0, -90},
      {1, 3600, 2, "01:00:00", false, 0, 3600},
      {0, 0, 1, "00:00:00", false, 2, 0},          // no time: no direction
      {-1, 45, 0, "00:00:45", false, 2, -45},       // turned backward
      {5, -200000, 6, "23:59:59", true, 0, -86399}  // beyond what the picker holds
  };
  for (const TCase& c : cases) {
    TRef<TAutomationOnAction> action = CreateObject<TAutomationOnAction>(Inst());
    action->SetPlaylist(c.fPlaylist);
    action->SetTimeOffset(c.fOffset);
    TRef<IInterface> object(static_cast<IAction*>(action.get()));
    // Open creates the form class it is told to, so it would not notice a wrong choice of dialog.
    // This line checks that the lookup for the action itself ends at the general form.
    EXPECT_EQ(FindConfigFormAdapter(Inst(), object)->GetClassID(), "TBaseActionConfigForm");
    auto* form = Open<TBaseActionConfigForm>(object);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle().toStdString(), "Configure Action - " + action->GetCaption());
    const std::vector<std::string> offered = Entries(form->cbPlaylist);
    // Must stop the test when it fails, because the next comparison reads three entries from the
    // start. The box may hold more: the case with playlist 5 needs an entry 6.
    ASSERT_GE(offered.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(offered.begin(), offered.begin() + 3),
              (std::vector<std::string>{"Default playlist", "Playlist 1", "Playlist 2"}));
    EXPECT_EQ(form->cbPlaylist->currentIndex(), c.fShownPlaylist) << c.fPlaylist;
    EXPECT_EQ(form->dtkTimeOffset->time().toString("HH:mm:ss").toStdString(), c.fShownTime) << c.fOffset;
    EXPECT_EQ(form->rbTimeOffsetBackward->isChecked(), c.fBackward) << c.fOffset;
    if (c.fPress == 2) Click(form->rbTimeOffsetBackward);
    if (c.fPlaylist == -1 && c.fOffset == -90) KeepReferenceImage(form->grab().toImage(), "ActionConfigForm_Options");
    form->OkClicked();
    EXPECT_EQ(action->GetPlaylist(), c.fPlaylist);
    EXPECT_EQ(action->GetTimeOffset(), c.fSavedOffset) << c.fOffset;
  }
}

TEST_F(DBActionConfigFormsTest, TheDatabaseAndItsSubPlaylistAreChosenFromThoseOffered) {
  const std::string library = fLibrary->GetUniqueID();
  struct TCase {
    bool fOwnDatabaseOnly;  // the generate action's dialog, else a playlist action's
    std::string fDatabaseID;
    int32_t fSubPlaylist;
    std::vector<std::string> fOffered;
    std::string fShown;  // "" for none
    bool fSubPlaylistsShown;
    std::string fShownSubPlaylist;
    std::string fSavedID;
    // The number after OK, which can differ from the action's when the database shown has no such
    // sub-playlist.
    int32_t fSavedSubPlaylist;
  };
  // The library has sub-playlists 0 to 2, so an action's 7 ends at the last one: "Weather" is
  // shown and 2 is saved. The folder has just one, so a 2 becomes 0 and the group is hidden. Where
  // no database is shown, OK saves an empty ID and -1.
  const TCase cases[] = {
      // The action's database wins over the instance's first.
      {false, library, 1, {"Jingle folder", "Studio library"}, "Studio library", true, "News", library, 1},
      // None named: the instance's first, whose one sub-playlist needs no choice.
      {false, "", 2, {"Jingle folder", "Studio library"}, "Jingle folder", false, "Master Playlist",
       fFolder->GetUniqueID(), 0},
      // The own database only: the folder is not offered, so nothing is shown.
      {true, "", 1, {"Studio library"}, "", false, "", "", -1},
      {true, library, 7, {"Studio library"}, "Studio library", true, "Weather", library, 2},
      // A database not configured here is kept, with the usual sub-playlists.
      {true, "TessaronDB:0123456789ABCDEF0123456789ABCDEF", 3,
       {"Studio library", "TessaronDB:0123456789ABCDEF0123456789ABCDEF (not configured)"},
       "TessaronDB:0123456789ABCDEF0123456789ABCDEF (not configured)", true, "Category 3",
       "TessaronDB:0123456789ABCDEF0123456789ABCDEF", 3},
  };
  for (const TCase& c : cases) {
    // The new object is wrapped again as its base class. The reference that CreateObject returned
    // lives to the end of the statement, so the action is not released in between.
    TRef<TBaseDatabaseAction> action =
        c.fOwnDatabaseOnly ? TRef<TBaseDatabaseAction>(CreateObject<TDBGeneratePlaylistsAction>(Inst()).get())
                           : TRef<TBaseDatabaseAction>(CreateObject<TDatabaseLoadPlaylistAction>(Inst()).get());
    action->SetDatabaseID(c.fDatabaseID);
    action->SetSubPlaylist(c.fSubPlaylist);
    TRef<IInterface> object(static_cast<IAction*>(action.get()));
    // A failed Open gives null, and the cast keeps it null, so the assertion below still catches
    // it.
    TDatabaseActionConfigForm* form =
        c.fOwnDatabaseOnly
            ? static_cast<TDatabaseActionConfigForm*>(Open<TDBGeneratePlaylistsActionConfigForm>(object))
            : static_cast<TDatabaseActionConfigForm*>(Open<TDatabasePlaylistActionConfigForm>(object));
    ASSERT_TRUE(form);
    const std::string label = c.fDatabaseID + (c.fOwnDatabaseOnly ? " own" : " any");
    EXPECT_EQ(form->pcPages->indexOf(form->tsDatabase), 0) << label;
    std::vector<std::string> offered = Entries(form->cbDatabase);
    EXPECT_EQ(offered, c.fOffered) << label;
    EXPECT_EQ(form->cbDatabase->currentText().toStdString(), c.fShown) << label;
    // isVisibleTo leaves the dialog's own visibility out of the question, but a hidden tab page
    // between the group and the dialog would still give false. The database page is the first tab.
    EXPECT_EQ(form->gbSubPlaylist->isVisibleTo(form), c.fSubPlaylistsShown) << label;
    EXPECT_EQ(form->cbSubPlaylist->currentText().toStdString(), c.fShownSubPlaylist) << label;
    if (c.fOwnDatabaseOnly && c.fDatabaseID == library) {
      form->pcPages->setCurrentWidget(form->tsDatabase);
      ProcessEvents();
      KeepReferenceImage(form->grab().toImage(), "DBActionConfigForm_Database");
    }
    form->OkClicked();
    EXPECT_EQ(action->GetDatabaseID(), c.fSavedID) << label;
    EXPECT_EQ(action->GetSubPlaylist(), c.fSavedSubPlaylist) << label;
  }

  // Choosing another database offers its sub-playlists; Cancel keeps the
  // action as it was.
  TRef<TDatabaseLoadPlaylistAction> action = CreateObject<TDatabaseLoadPlaylistAction>(Inst());
  action->SetSubPlaylist(0);
  auto* form = Open<TDatabasePlaylistActionConfigForm>(TRef<IInterface>(static_cast<IAction*>(action.get())));
  form->cbDatabase->setCurrentIndex(1);
  // Qt sends activated for a user's pick but not for setCurrentIndex, so the test sends it as a
  // pick of entry 1 would.
  emit form->cbDatabase->activated(1);
  EXPECT_EQ(Entries(form->cbSubPlaylist), (std::vector<std::string>{"Master Playlist", "News", "Weather"}));
  EXPECT_TRUE(form->gbSubPlaylist->isVisibleTo(form));
  form->cbSubPlaylist->setCurrentIndex(2);
  form->CancelClicked();
  // The dialog stood on the library and "Weather" when it was cancelled. An empty ID and 0 show
  // that neither choice reached the action.
  EXPECT_EQ(action->GetDatabaseID(), "");
  EXPECT_EQ(action->GetSubPlaylist(), 0);
}

TEST_F(DBActionConfigFormsTest, TheGenerateActionGetsItsDialogWhichWritesItsSettingsOnOK) {
  TRef<TDBGeneratePlaylistsAction> action = CreateObject<TDBGeneratePlaylistsAction>(Inst());
  // The starting values differ from those entered later, so each comparison after OK proves that
  // the dialog wrote the value.
  action->SetHours(6);
  action->SetOverwrite(true);
  action->SetDatabaseID(fLibrary->GetUniqueID());
  TRef<IInterface> object(static_cast<IAction*>(action.get()));
  TRef<IInterface> load(static_cast<IAction*>(CreateObject<TDatabaseLoadPlaylistAction>(Inst()).get()));
  EXPECT_EQ(FindConfigFormAdapter(Inst(), object)->GetClassID(), "DBGeneratePlaylistsActionConfigForm");
  // A playlist action is a database action too, but it must not be given the generate action's
  // dialog.
  EXPECT_NE(FindConfigFormAdapter(Inst(), load)->GetClassID(), "DBGeneratePlaylistsActionConfigForm");

  fForm.reset(TBaseConfigForm::CreateConfigForm(FormClassOf<TDBGeneratePlaylistsActionConfigForm>(), nullptr,
                                                nullptr, object, Inst()));
  auto* form = dynamic_cast<TDBGeneratePlaylistsActionConfigForm*>(fForm.get());
  ASSERT_TRUE(form);
  form->show();
  form->pcPages->setCurrentWidget(form->tsDatabase);
  ProcessEvents();
  EXPECT_EQ(form->pcPages->tabText(form->pcPages->indexOf(form->tsDatabase)).toStdString(), "General");
  EXPECT_EQ(form->gbSchedulingOptions->title().toStdString(), "Options");
  EXPECT_EQ(form->udHours->value(), 6);
  EXPECT_EQ(form->udHours->maximum(), 3600);
  EXPECT_FALSE(form->cbIncludeCurrent->isChecked());
  EXPECT_TRUE(form->cbOverwrite->isChecked());
  // No seed was set on the action, and the box shows words in place of a number for that.
  EXPECT_EQ(form->udSeed->text().toStdString(), "New for every hour");
  KeepReferenceImage(form->grab().toImage(), "DBGeneratePlaylistsActionConfigForm_General");

  Type(form->udHours, "24");
  // Each click turns a box over: the current hour goes from off to on, overwriting from on to off.
  Click(form->cbIncludeCurrent);
  Click(form->cbOverwrite);
  Type(form->udSeed, "4711");
  form->cbSubPlaylist->setCurrentIndex(2);
  form->OkClicked();
  EXPECT_EQ(action->GetHours(), 24);
  EXPECT_TRUE(action->GetIncludeCurrent());
  EXPECT_FALSE(action->GetOverwrite());
  EXPECT_EQ(action->GetSeed(), 4711);
  EXPECT_EQ(action->GetSubPlaylist(), 2);
}

TEST_F(DBActionConfigFormsTest, TheLocalModuleRegistersTheDialogOnceInstalled) {
  // The registration is static and would outlast this test. The destructor clears it on every way
  // out, a thrown exception included.
  struct TRemove {
    ~TRemove() { TDBLiteModule::SetFormRegistration({}); }
  } remove;
  // Installing alone leaves the factory as it is. The count is taken after this call, so the one
  // dialog more must come from the module's Initialize.
  InstallDBLiteConfigForms();
  TRef<IFactory> factory = fInstance->GetFactory();
  const auto count = [&] {
    int n = 0;
    // The comparison counts as 1 or 0, so n is the number of adapters with this class ID.
    for (auto& c : factory->GetClasses(IConfigFormAdapter::IID))
      n += c->GetClassID() == "DBGeneratePlaylistsActionConfigForm";
    return n;
  };
  const int before = count();
  TRef<TDBLiteModule> module = CreateObject<TDBLiteModule>(Inst());
  module->Initialize();
  EXPECT_EQ(count(), before + 1);
}

}  // namespace
}  // namespace tessaron::test
