// The database window's new items and the item list's file operations
// offscreen, against a library file and the loopback PostgreSQL server with
// a storage in a temporary folder: items made by hand land in the focused
// folder, a dummy gets an audio file, a file item becomes a dummy (its file
// copied first when asked, deleted only once the dummy is stored) and gets
// another file, whose old one is put back when the exchange does not finish.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>

#include "browsers/DBTextPlaylistTreeView.h"
#include "dbgui/DBBrowserTree.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBImportFilesForm.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBToolsTestSupport.h"
#include "editors/EditPlaylistItem.h"
#include "editors/ItemPages.h"
#include "framework/InstanceObject.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/ItemKinds.h"
#include "model/BreakPlaylistItem.h"

namespace tessaron::test {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DBItemFileOperationsTest : public DBToolsFixture {
 protected:
  void SetUp() override {
    DBToolsFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RegisterItemPages(Inst()->GetFactory());
    // The classes the library may take, as the program's modules give them.
    for (const TInstanceObjectClass* c : {&ClassOf<TDummyPlaylistItem>(), &ClassOf<TBreakPlaylistItem>()})
      Inst()->GetFactory()->RegisterClass(IDBAddablePlaylistItem::IID, c->CreateAdapter(), 0);
    fWindow = std::make_unique<TDBMainForm>(Inst(), fDB, false);
    fWindow->show();
    ASSERT_TRUE(WaitForHour(*fWindow));
    ProcessEvents();
  }
  void CloseWindows() override {
    SetFileDialogRunner(nullptr);
    fWindow.reset();
  }
  void FocusFolder(const std::string& iCaption) {
    TDBBrowserTreeView* browser = fWindow->Browser();
    QTreeWidgetItem* node = TDBBrowserTreeView::ChildByCaption(browser->Expand(browser->FolderRoot()), iCaption);
    ASSERT_NE(node, nullptr);
    browser->FocusNode(node);
  }
  void SelectItem(const std::string& iID) {
    FocusFolder("New Arrivals");
    TDBItemTreeView* list = fWindow->ItemList();
    // Items stored since the folder was shown.
    list->Reload();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
    const int row = list->Model().RowOfID(iID);
    ASSERT_GE(row, 0);
    list->selectionModel()->setCurrentIndex(list->Model().index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  std::string Source(const std::string& iName, double iSeconds = 3) {
    const fs::path path = fSources.Path() / iName;
    EXPECT_TRUE(WriteSong(path, iSeconds));
    return path.string();
  }
  // A file item of the storage whose file exists.
  std::string StoredSong(const std::string& iName, const std::string& iTitle) {
    EXPECT_TRUE(WriteSong(Storage() / iName));
    return StoredItem(iName, iTitle);
  }
  TRef<IPlaylistItem> Item(const std::string& iID) { return fDB->CreatePlaylistItem(iID); }
  // The dialogs other than messages: the properties dialog (titled and
  // accepted, or cancelled), the address box, the import window (run and
  // closed).
  std::function<void(QWidget*)> OtherDialogs(const std::string& iTitle = "", const std::string& iURL = "") {
    return [this, iTitle, iURL](QWidget* iModal) {
      if (auto* form = dynamic_cast<TEditPlaylistItemForm*>(iModal)) {
        if (iTitle.empty()) {
          form->CancelButton()->click();
          return;
        }
        if (auto* title = form->findChild<QLineEdit*>("edTitle")) title->setText(QStr(iTitle));
        form->OKButton()->click();
      } else if (auto* input = dynamic_cast<QInputDialog*>(iModal)) {
        fInputTitle = StdStr(input->windowTitle());
        input->setTextValue(QStr(iURL));
        input->accept();
      } else if (auto* import = dynamic_cast<TDBImportFilesForm*>(iModal)) {
        if (import->Running()) return;
        if (import->EntryState(0) == isNew) {
          import->cbStorage->setCurrentIndex(import->cbStorage->findData(QStr(fStorageID)));
          RunGUICommand([&] { import->StartStop(); });
          ProcessEventsUntil([&] { return !import->Running(); }, 60000);
        }
        import->close();
      }
    };
  }
  void ChooseFile(const std::string& iFile) {
    SetFileDialogRunner([iFile](const TFileDialogRequest&) {
      return iFile.empty() ? TFileDialogAnswer{} : TFileDialogAnswer{true, {iFile}, 1};
    });
  }
  static std::vector<std::string> EntryTexts(QMenu* iMenu) {
    std::vector<std::string> result;
    for (QAction* action : iMenu->actions())
      if (!action->isSeparator()) result.push_back(StdStr(action->text()));
    return result;
  }

  std::unique_ptr<TDBMainForm> fWindow;
  TTempDir fSources;
  std::string fInputTitle;
};

TEST_P(DBItemFileOperationsTest, NewItemOffersRemoteFilesAndTheLibrarysClassesAndStoresInTheFocusedFolder) {
  // The fixed entries, then every class registered for the library.
  EXPECT_EQ(EntryTexts(fWindow->mnuNewItem),
            (std::vector<std::string>{"Import Files...", "File on HTTP/FTP server...", "Region Container", "Dummy",
                                      "Automation Break Point"}));
  QAction* newDummy = fWindow->NewItemClassActions()[1];
  FocusFolder("New Arrivals");
  ProcessEvents();
  fWindow->UpdateActions();
  EXPECT_TRUE(fWindow->btnNewItem->isEnabled());
  fWindow->mnuNewItem->popup(fWindow->btnNewItem->mapToGlobal(QPoint(0, fWindow->btnNewItem->height())));
  ProcessEvents();
  KeepReferenceImage(fWindow->mnuNewItem->grab().toImage(), "db-new-item-menu");
  fWindow->mnuNewItem->hide();
  {
    // Cancelled in its properties dialog: nothing is stored.
    TMessageAnswers answers({}, OtherDialogs());
    newDummy->trigger();
  }
  EXPECT_EQ(ItemCount(), 0);
  {
    TMessageAnswers answers({}, OtherDialogs("Top of the Hour Sweeper"));
    newDummy->trigger();
    EXPECT_TRUE(answers.fMessages.empty());
  }
  TRef<IPlaylist> folder = fDB->GetFolderContent(fFolder);
  ASSERT_EQ(folder->GetCount(), 1);
  TRef<IPlaylistItem> dummy = folder->GetItem(0);
  EXPECT_TRUE(Supports<IDummyPlaylistItem>(dummy));
  EXPECT_EQ(dummy->GetTitle(), "Top of the Hour Sweeper");
  // The new item is the list's selected row.
  const std::vector<int> rows = fWindow->ItemList()->SelectedRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(fWindow->ItemList()->Model().GetDatabaseID(rows.front()), dummy->GetDatabaseID());
  // Its row offers the upload of a file at once.
  fWindow->ItemList()->UpdatePopupMenu();
  EXPECT_TRUE(fWindow->ItemList()->ReplaceDummyByFileAction()->isVisible());
  // A file on a server, named by its address (nothing listens there: the
  // item is made without reading it).
  const std::string url = "http://127.0.0.1:9/promos/Light.mp3";
  {
    TMessageAnswers answers({}, OtherDialogs("Light", url));
    fWindow->acNewRemoteFile->trigger();
    EXPECT_TRUE(answers.fMessages.empty()) << answers.fMessages.front();
  }
  EXPECT_EQ(fInputTitle, "Insert remote file");
  folder = fDB->GetFolderContent(fFolder);
  ASSERT_EQ(folder->GetCount(), 2);
  TRef<IPlaylistItem> remote = folder->GetItem(0)->GetTitle() == "Light" ? folder->GetItem(0) : folder->GetItem(1);
  ASSERT_TRUE(remote->AsFile());
  EXPECT_EQ(remote->AsFile()->GetFilename(), url);
}

TEST_P(DBItemFileOperationsTest, TheReplaceEntriesFollowTheSelectedItemsClass) {
  const std::string file = StoredSong("Song.wav", "Golden Echo");
  TRef<IPlaylistItem> dummy = CreatePlaylistItemByClassID(Inst(), "Dummy");
  dummy->SetTitle("Missing Promo");
  const std::string dummyID = fDB->SavePlaylistItemEx(dummy, {soAddItem}, fFolder)->GetDatabaseID();
  struct TCase {
    std::string ID;
    bool Upload, Exchange, Convert;
  };
  TDBItemTreeView* list = fWindow->ItemList();
  for (const TCase& c : {TCase{file, false, true, true}, TCase{dummyID, true, false, false}}) {
    SelectItem(c.ID);
    list->UpdatePopupMenu();
    EXPECT_EQ(list->ReplaceDummyByFileAction()->isVisible(), c.Upload) << c.ID;
    EXPECT_EQ(list->ReplaceFileByFileAction()->isVisible(), c.Exchange) << c.ID;
    EXPECT_EQ(list->ReplaceFileByDummyAction()->isVisible(), c.Convert) << c.ID;
  }
  SelectItem(file);
  list->UpdatePopupMenu();
  list->PopupMenu()->popup(list->mapToGlobal(QPoint(40, 40)));
  ProcessEvents();
  KeepReferenceImage(list->PopupMenu()->grab().toImage(), "db-item-list-file-menu");
  list->PopupMenu()->hide();
}

TEST_P(DBItemFileOperationsTest, ConvertIntoDummyCopiesWhenAskedAndDeletesTheFileOnlyOnceTheDummyIsStored) {
  const std::string id = StoredSong("Fever.wav", "Fever");
  const fs::path file = Storage() / "Fever.wav";
  const std::string bytes = Bytes(file);
  fDB->SetConfigValue("ArchivedFilenamesAttribute", "Archive");
  TRef<IPlaylistItem> before = Item(id);
  before->GetAttributes()->SetValue("Archive", "/old/copy.wav");
  fDB->SavePlaylistItemEx(before, {}, "");
  TTempDir archive;
  const fs::path copy = archive.Path() / "Fever (archived).wav";

  // "No", then "No" to deleting without a copy: nothing happens.
  SelectItem(id);
  {
    TMessageAnswers answers({1, 1});
    EXPECT_FALSE(fWindow->ReplaceFileByDummy());
    EXPECT_EQ(answers.fMessages.size(), 2u);
  }
  EXPECT_TRUE(Item(id)->AsFile());
  // A copy that cannot be written stops it all.
  ChooseFile((archive.Path() / "no such folder" / "x.wav").string());
  {
    TMessageAnswers answers({0, 0});
    EXPECT_FALSE(fWindow->ReplaceFileByDummy());
    ASSERT_EQ(answers.fMessages.size(), 2u);
    EXPECT_NE(answers.fMessages[1].find("Error copying file: "), std::string::npos) << answers.fMessages[1];
  }
  EXPECT_TRUE(Item(id)->AsFile());
  EXPECT_EQ(Bytes(file), bytes);
  // Database gone while the user answers: the item stays a file item and
  // its file stays, as the dummy could not be stored.
  TRef<IPlaylistItem> item = Item(id);
  fDB->SetActive(false);
  ProcessEventsUntil([&] { return fDB->GetState() == dsDisconnected; });
  {
    TMessageAnswers answers({1, 0});
    EXPECT_ANY_THROW(fWindow->ConvertFileIntoDummy(item));
  }
  EXPECT_EQ(Bytes(file), bytes);
  Connect();
  EXPECT_TRUE(Item(id)->AsFile());
  // Copied first, then converted.
  ChooseFile(copy.string());
  SelectItem(id);
  {
    TMessageAnswers answers({0});
    EXPECT_TRUE(fWindow->ReplaceFileByDummy());
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(Bytes(copy), bytes);
  EXPECT_FALSE(fs::exists(file));
  TRef<IPlaylistItem> after = Item(id);
  EXPECT_TRUE(Supports<IDummyPlaylistItem>(after));
  EXPECT_EQ(after->GetTitle(), "Fever");
  EXPECT_EQ(after->GetAttributes()->GetValue("Archive"), "/old/copy.wav\r" + copy.string());
}

TEST_P(DBItemFileOperationsTest, ADummyGetsAFileOfAStorageOrAnUploadedOneAndKeepsItsID) {
  TRef<IPlaylistItem> dummy = CreatePlaylistItemByClassID(Inst(), "Dummy");
  dummy->SetTitle("Morning Show Intro");
  dummy->SetArtist("Studio B");
  const std::string id = fDB->SavePlaylistItemEx(dummy, {soAddItem}, fFolder)->GetDatabaseID();
  // A file of the library itself cannot be used.
  const std::string taken = StoredSong("Taken.wav", "Taken");
  ChooseFile((Storage() / "Taken.wav").string());
  SelectItem(id);
  {
    TMessageAnswers answers;
    EXPECT_FALSE(fWindow->ReplaceDummyByFile());
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "This file cannot be used because it is already contained in the datababase (ID: " +
                                        taken + ").");
  }
  // A file already in a storage is taken as it is.
  ASSERT_TRUE(WriteSong(Storage() / "Intro.wav", 4));
  ChooseFile((Storage() / "Intro.wav").string());
  SelectItem(id);
  EXPECT_TRUE(fWindow->ReplaceDummyByFile());
  TRef<IPlaylistItem> item = Item(id);
  ASSERT_TRUE(item->AsFile());
  EXPECT_EQ(fs::path(item->AsFile()->GetFilename()).filename(), "Intro.wav");
  EXPECT_EQ(item->GetTitle(), "Morning Show Intro");
  EXPECT_EQ(item->GetArtist(), "Studio B");
  EXPECT_NEAR(item->GetDuration(), 4.0, 0.05);
  // Another dummy, a file from outside: uploaded, and its original deleted
  // when the user says so.
  dummy = CreatePlaylistItemByClassID(Inst(), "Dummy");
  dummy->SetTitle("Evening Promo");
  const std::string other = fDB->SavePlaylistItemEx(dummy, {soAddItem}, fFolder)->GetDatabaseID();
  const std::string outside = Source("Evening Promo.wav");
  ChooseFile(outside);
  SelectItem(other);
  {
    TMessageAnswers answers({0}, OtherDialogs());
    EXPECT_TRUE(fWindow->ReplaceDummyByFile());
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_NE(answers.fMessages[0].find("File was uploaded sucessfully."), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(Storage() / "Evening Promo.wav"));
  item = Item(other);
  ASSERT_TRUE(item->AsFile());
  EXPECT_EQ(item->GetTitle(), "Evening Promo");
  EXPECT_EQ(ItemCount(), 3);
}

TEST_P(DBItemFileOperationsTest, AnExchangedFileIsDeletedOnlyWhenTheNewOneIsInPlaceAndPutBackOtherwise) {
  const std::string id = StoredSong("Song.wav", "Golden Echo");
  const fs::path old = Storage() / "Song.wav";
  const std::string oldBytes = Bytes(old);
  auto leftovers = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(Storage()))
      if (entry.path().filename().string().find(".replaced") != std::string::npos) ++count;
    return count;
  };
  // The choice of the new file cancelled: the old file is where it was.
  ChooseFile("");
  SelectItem(id);
  {
    TMessageAnswers answers({1, 0});
    EXPECT_FALSE(fWindow->ReplaceFileByFile());
    ASSERT_EQ(answers.fMessages.size(), 3u);
    EXPECT_EQ(answers.fMessages[2], "Operation was canceled. The original file is unchanged.");
  }
  EXPECT_EQ(Bytes(old), oldBytes);
  EXPECT_EQ(leftovers(), 0);
  EXPECT_EQ(Item(id)->AsFile()->GetFilename(), old.string());
  // The upload window closed without importing: the same.
  const std::string remaster = Source("Song.wav", 5);
  ChooseFile(remaster);
  {
    TMessageAnswers answers({1, 0}, [](QWidget* iModal) {
      if (auto* import = dynamic_cast<TDBImportFilesForm*>(iModal)) import->close();
    });
    EXPECT_FALSE(fWindow->ReplaceFileByFile());
  }
  EXPECT_EQ(Bytes(old), oldBytes);
  EXPECT_EQ(leftovers(), 0);
  // The new take of the same name replaces it: the item keeps its ID and
  // title, the old file goes, the chosen original stays (the user said No).
  SelectItem(id);
  {
    TMessageAnswers answers({1, 0, 1}, OtherDialogs());
    EXPECT_TRUE(fWindow->ReplaceFileByFile());
  }
  TRef<IPlaylistItem> item = Item(id);
  ASSERT_TRUE(item->AsFile());
  EXPECT_EQ(item->GetTitle(), "Golden Echo");
  EXPECT_NEAR(item->GetDuration(), 5.0, 0.05);
  EXPECT_EQ(Bytes(item->AsFile()->GetFilename()), Bytes(remaster));
  EXPECT_EQ(leftovers(), 0);
  EXPECT_TRUE(fs::exists(remaster));
  EXPECT_EQ(ItemCount(), 1);
}

TEST_P(DBItemFileOperationsTest, ThePlaylistPageInsertsItemsMadeByHandAndItsMenusReachColumnsAndAbout) {
  fWindow->pcMain->setCurrentWidget(fWindow->tsPlaylist);
  fWindow->UpdateActions();
  EXPECT_TRUE(fWindow->btnInsert->isEnabled());
  const size_t classes = Inst()->GetFactory()->GetClasses(IAddablePlaylistItem::IID).size();
  ASSERT_EQ(fWindow->InsertClassActions().size(), classes);
  QAction* dummy = nullptr;
  for (QAction* entry : fWindow->InsertClassActions())
    if (entry->text() == "Dummy") dummy = entry;
  ASSERT_NE(dummy, nullptr);
  const TRef<TDatabasePlaylist>& playlist = fWindow->PlaylistOf(fWindow->SubPlaylist());
  ASSERT_EQ(playlist->GetCount(), 0);
  {
    TMessageAnswers answers({}, OtherDialogs());
    dummy->trigger();
  }
  EXPECT_EQ(playlist->GetCount(), 0);
  for (const char* title : {"Station ID", "Traffic Bed"}) {
    TMessageAnswers answers({}, OtherDialogs(title));
    dummy->trigger();
  }
  ASSERT_EQ(playlist->GetCount(), 2);
  std::vector<std::string> titles{playlist->GetItem(0)->GetTitle(), playlist->GetItem(1)->GetTitle()};
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"Station ID", "Traffic Bed"}));
  EXPECT_TRUE(fWindow->IsPlaylistModified());
  ProcessEventsUntil([&] { return fWindow->PlaylistView()->model()->rowCount() == 2; });
  fWindow->UpdateActions();
  EXPECT_TRUE(fWindow->acClear->isEnabled());
  KeepReferenceImage(fWindow->grab().toImage(), "db-playlist-page-inserted");
  // The playlist view's columns can be hidden from the menu.
  ASSERT_GT(fWindow->mnuPlaylistColumns->actions().size(), 3);
  QAction* column = fWindow->mnuPlaylistColumns->actions()[2];
  emit fWindow->mnuPlaylistColumns->aboutToShow();
  ASSERT_TRUE(column->isChecked());
  column->trigger();
  EXPECT_TRUE(fWindow->PlaylistView()->header()->isSectionHidden(2));
  column->trigger();
  EXPECT_FALSE(fWindow->PlaylistView()->header()->isSectionHidden(2));
  // Help, About...: the About box opens and closes.
  bool shown = false;
  {
    TMessageAnswers answers({}, [&](QWidget* iModal) {
      shown = shown || iModal->objectName() == "AboutForm";
      iModal->close();
    });
    fWindow->acAbout->trigger();
  }
  EXPECT_TRUE(shown);
  fWindow->PlaylistOf(fWindow->SubPlaylist())->Clear();
}

INSTANTIATE_TEST_SUITE_P(Databases, DBItemFileOperationsTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
