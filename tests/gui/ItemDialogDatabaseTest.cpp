// The item dialog's export to and re-read from a real database: a local
// library file connected in the instance's database list, one item stored
// in it, edited in the dialog and written back, read back again, and sent
// from the cue editor's "Database" button.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "app/DatabaseList.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/SQLDBBackend.h"
#include "framework/PersistentStorage.h"
#include "editors/CueEditor.h"
#include "editors/EditPlaylistItem.h"
#include "editors/ItemPages.h"
#include "model/CoreActions.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// A library file with one storage, "Music" at /srv/music/; answers its
// database ID.
std::string CreateMusicLibraryFile(const std::string &iFilename,
                                   const TRef<IInstanceData> &iInstance) {
  TRef<ISQLConnection> connection =
      TDBConnectionLite::CreateConnection(iFilename, "FULL");
  const std::string id = CreateDatabaseSchema(*connection, TSQLDialect::SQLite);
  TRef<TSQLDBBackend> backend = CreateSQLDBBackend(iInstance, connection, {});
  backend->ProcessRequest(
      "POST", "/storages/", "1", ulAdmin, nullptr,
      PersistentStorageFromJSON(
          R"({"Name":"Music","DefaultLocation":"/srv/music"})"),
      nullptr);
  return id;
}

class ItemDialogDatabaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    fInstance = test::NewGUIConfigTestInstance();
    RegisterItemPages(Inst()->GetFactory());
    RegisterCoreActionClasses(Inst()->GetFactory());
    const std::string path = (fDir.Path() / "library.qxdb").string();
    const std::string id = CreateMusicLibraryFile(path, Inst());
    fDB = CreateObject<TDBConnectionLite>(Inst());
    fDB->SetFilename(path);
    fDB->SetDatabaseID(id);
    TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(Inst());
    databases->Add(TRef<IInterface>(static_cast<IDatabase *>(fDB.get())));
    fInstance->fDatabases = TRef<IDatabaseList>(databases.get());
    fDB->SetActive(true);
    test::ProcessEventsUntil([&] { return fDB->GetState() == dsConnected; });
  }
  void TearDown() override {
    fForm.reset();
    fInstance->fDatabases = nullptr;
    if (fDB)
      fDB->SetActive(false);
    test::ProcessEventsUntil(
        [&] { return !fDB || fDB->GetState() == dsDisconnected; });
    fDB = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // Stores a file item in the library and answers its ID.
  std::string AddSong(const std::string &iArtist, const std::string &iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(180);
    item->AsFile()->SetFilename("/srv/music/" + iTitle + ".mp3");
    return fDB->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID();
  }
  void Open(const TRef<IPlaylistItem> &iItem) {
    fForm.reset(TEditPlaylistItemForm::Create(nullptr, false, false, false,
                                              omFirst, {}, iItem, Inst()));
    fForm->setAttribute(Qt::WA_DeleteOnClose, false);
    fForm->show();
    test::ProcessEvents();
  }
  static void TypeInto(QLineEdit *iEdit, const std::string &iText) {
    iEdit->setFocus();
    QTest::keyClick(iEdit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(iEdit, QString::fromStdString(iText));
  }

  test::TTempDir fDir;
  TRef<test::TGUIConfigTestInstance> fInstance;
  TRef<TDBConnectionLite> fDB;
  std::unique_ptr<TEditPlaylistItemForm> fForm;
};

TEST_F(ItemDialogDatabaseTest,
       ExportWritesTheLibraryAndReReadBringsItsValuesBack) {
  ASSERT_EQ(fDB->GetState(), dsConnected);
  const std::string id = AddSong("Band", "Song");
  TRef<IPlaylistItem> item = fDB->CreatePlaylistItem(id);
  ASSERT_EQ(item->GetDatabase(), fDB->GetUniqueID());
  constexpr int exDatabase = 2, reDatabase = 5;

  Open(item);
  ASSERT_TRUE(fForm->ExportAction(exDatabase)->isEnabled());
  ASSERT_TRUE(fForm->ExportAction(reDatabase)->isEnabled());
  auto *general = dynamic_cast<TGeneralEditPlaylistItemPageForm *>(
      fForm->FindPage("General"));
  ASSERT_NE(general, nullptr);
  fForm->ActivatePage(general);
  test::ProcessEvents();

  // Export stores the page's unsaved title in the library; the item itself
  // keeps its own until the dialog is saved.
  TypeInto(general->edTitle, "Song (edit)");
  fForm->ExportAction(exDatabase)->trigger();
  EXPECT_EQ(fForm->ExportButton()->text().toStdString(), "Done");
  EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetTitle(), "Song (edit)");
  EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetArtist(), "Band");
  EXPECT_EQ(item->GetTitle(), "Song");

  // Re-read puts the library's values into the clone and the pages, over
  // an edit that was not exported.
  TypeInto(general->edTitle, "Not stored");
  fForm->ExportAction(reDatabase)->trigger();
  EXPECT_EQ(fForm->GetClonedItem()->GetTitle(), "Song (edit)");
  EXPECT_EQ(general->edTitle->text().toStdString(), "Song (edit)");
  EXPECT_EQ(fForm->GetClonedItem()->GetDatabaseID(), id);
  EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetTitle(), "Song (edit)");
  QTest::mouseClick(fForm->OKButton(), Qt::LeftButton);
  EXPECT_EQ(item->GetTitle(), "Song (edit)");

  // The cue editor's "Database" button stores the item it shows.
  item->SetTitle("Song (cued)");
  std::unique_ptr<TBaseCueEditorForm> editor(static_cast<TBaseCueEditorForm *>(
      FormClassOf<TTextCueEditorForm>().Create(nullptr, Inst())));
  editor->SetExportButtons(true);
  editor->show();
  editor->SetItem(item);
  ASSERT_TRUE(editor->ExportDatabaseButton()->isEnabled());
  QTest::mouseClick(editor->ExportDatabaseButton(), Qt::LeftButton);
  EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetTitle(), "Song (cued)");
}

} // namespace
} // namespace tessaron
