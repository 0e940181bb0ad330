// The database window offscreen against a real library file of a few
// thousand items: the library page with its browser and item list (read
// page by page, sorted by the database), the search that types ahead
// through the list's worker, the keyboard, deleting, the item windows, the
// settings read back at the next start, the login of the run mode on a new
// root folder, and what happens with a database that is locked or too new.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QTableWidget>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QWindow>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "app/DatabaseList.h"
#include "app/StandardAttributes.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBSchema.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "db/exchange/CSVLibrary.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ProgressDialog.h"
#include "dbgui/DBActionConfigForms.h"
#include "dbgui/DBBatchPlaylistForms.h"
#include "dbgui/DBBrowserTree.h"
#include "dbgui/DBGUITestSupport.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBLogin.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBMassEditForm.h"
#include "editors/EditAttributes.h"
#include "editors/EditPlaylistItem.h"
#include "editors/ItemPages.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/RequestCancel.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "gui/GUIConfigTestSupport.h"
#include "gui/TerminationRequests.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// The GUI test instance with a root folder and the studio's standard
// attributes.
class TDBWindowTestInstance : public TGUIConfigTestInstance {
 public:
  std::string GetRootFolder() override { return Folder().string() + "/"; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return fAttributes; }
  TRef<IStandardAttributeList> fAttributes;
};

constexpr const char* kArtists[] = {
    "Aurora Lane",     "The Midnight Owls", "Carla Benedetti", "Northern Static", "Jonas Ekdahl",
    "Velvet Harbour",  "Mira & The Tides",  "Old Town Brass",  "Sienna Park",     "Kofi Mensah Trio",
    "Glass Avenue",    "Rosa Delgado",      "The Lanterns",    "Paper Kites Club", "Henrik Vale",
    "Amber Road",      "Lumen",             "DJ Corvid",       "Nadia Rahal",     "Static Bloom"};
constexpr const char* kWords[] = {"Summer", "Morning", "River", "Golden", "Echo",  "Highway", "Paper",
                                  "Light",  "Harbour", "Stone", "Fever",  "Night", "Silver",  "Dance"};
constexpr const char* kGenres[] = {"Pop", "Rock", "Jazz", "Electronic", "Folk"};

// The library file whose search for "stall" runs a statement of minutes on
// the connection, in the request's place, as a search of a huge library
// would.  It notes the paging of every search asked (on the workers'
// threads).
class TStallingDBConnectionLite : public TDBConnectionLite {
 public:
  using TDBConnectionLite::TDBConnectionLite;
  // A search's term, and its "limit", "count" and "allids" as asked.
  struct TSearchAsked {
    std::string Term, Limit, Count, AllIDs;
    bool operator==(const TSearchAsked&) const = default;
  };
  std::vector<TSearchAsked> SearchesAsked() {
    std::lock_guard guard(fAskedLock);
    return fAsked;
  }
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters) override {
    if (iParameters && iURL == "/search") {
      std::lock_guard guard(fAskedLock);
      fAsked.push_back({iParameters->GetValue("term"), iParameters->GetValue("limit"), iParameters->GetValue("count"),
                        iParameters->GetValue("allids")});
    }
    if (!iParameters || iParameters->GetValue("term") != "stall")
      return TDBConnectionLite::ProcessRequest(iMethod, iURL, iUploadDocument, iParameters);
    TOperationScope operation(*this);
    ++fStalled;
    try {
      Supports<ISQLDBBackend>(GetBackend())
          ->GetConnection()
          ->PrepareStatement("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
                             "SELECT COUNT(*) FROM c")
          ->ExecuteQueryPrepared();
    } catch (const ERequestCanceled&) {
      ++fStopped;
      throw;
    }
    return TDBConnectionLite::ProcessRequest(iMethod, iURL, iUploadDocument, iParameters);
  }
  std::atomic<int> fStalled{0}, fStopped{0};

 private:
  std::mutex fAskedLock;
  std::vector<TSearchAsked> fAsked;
};

class DBMainFormTest : public ::testing::Test {
 protected:
  static constexpr int kItems = 3000;
  static constexpr int kRockItems = 1200;

  // The library every test starts from. Filling it through the connection's
  // requests (3,000 items) took most of each test's time: the first test of
  // the program fills it and keeps a copy of its file, the others start from
  // that copy, with the local storage moved to their own root folder.
  struct TFilledLibrary {
    TTempDir folder;
    std::string file, id, rock, classics, pop;
  };
  static std::unique_ptr<TFilledLibrary>& Filled() {
    static std::unique_ptr<TFilledLibrary> filled;
    return filled;
  }
  static void TearDownTestSuite() { Filled().reset(); }

  void SetUp() override {
    fInstance = TRef<TDBWindowTestInstance>(new TDBWindowTestInstance());
    fInstance->Start();
    RegisterItemPages(Inst()->GetFactory());
    fInstance->fAttributes = Attributes();
    fFile = fInstance->GetRootFolder() + "Library.qxdb";
    const TFilledLibrary* filled = Filled().get();
    if (filled) std::filesystem::copy_file(filled->file, fFile);
    const std::string id =
        filled ? filled->id
               : CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(fFile, "OFF"), TSQLDialect::SQLite);
    fDB = CreateObject<TStallingDBConnectionLite>(Inst());
    fDB->SetFilename(fFile);
    fDB->SetDatabaseID(id);
    fDB->SetSynchronousMode("OFF");
    fDB->SetEnabled(true);
    TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(Inst());
    databases->Add(TRef<IInterface>(static_cast<IDatabase*>(fDB.get())));
    fInstance->fDatabases = TRef<IDatabaseList>(databases.get());
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
    const std::string local = "{\"Name\":\"Local\",\"DefaultLocation\":\"" + fInstance->GetRootFolder() + "\"}";
    if (filled) {
      Send("PUT", "/storages/2", local);
    } else {
      Send("POST", "/storages/", R"({"Name":"Music","DefaultLocation":"/srv/music/"})");
      Send("POST", "/storages/", local);
    }
    // The connection reads the storages' places when it connects.
    fDB->SetActive(false);
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
    if (filled) {
      fRock = filled->rock;
      fClassics = filled->classics;
      fPop = filled->pop;
      OpenSearchIndex();
      return;
    }
    fRock = Folder("Rock", "root");
    fClassics = Folder("Classics", fRock);
    fPop = Folder("Pop", "root");
    Folder("Jingles", "root");
    FillLibrary();
    fDB->SetActive(false);
    auto made = std::make_unique<TFilledLibrary>();
    made->file = made->folder / "Library.qxdb";
    std::filesystem::copy_file(fFile, made->file);
    made->id = id;
    made->rock = fRock;
    made->classics = fClassics;
    made->pop = fPop;
    Filled() = std::move(made);
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
    OpenSearchIndex();
  }
  // A connection that has filled the library has its search index open: a
  // search of the copy, not noted among the searches asked, opens it on the
  // connection the test starts with.
  void OpenSearchIndex() {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->SetValue("term", "Summer");
    fDB->TDBConnectionLite::ProcessRequest("GET", "/search", nullptr, parameters);
  }
  void TearDown() override {
    fWindow.reset();
    fInstance->fDatabases = nullptr;
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<IDBConnection> DB() { return TRef<IDBConnection>(fDB); }
  TRef<IPersistentStorage> Send(const std::string& iMethod, const std::string& iURL, const std::string& iJSON = {},
                                const std::vector<std::pair<std::string, std::string>>& iParameters = {}) {
    TRef<IStrings> parameters(new TStringsAdapter());
    for (const auto& [name, value] : iParameters) parameters->SetValue(name, value);
    return fDB->ProcessRequest(iMethod, iURL, iJSON.empty() ? nullptr : PersistentStorageFromJSON(iJSON), parameters);
  }
  std::string Folder(const std::string& iName, const std::string& iParent) {
    return Send("POST", "/folders/", "{\"Name\":\"" + iName + "\",\"Parent\":\"" + iParent + "\"}")
        ->AsObject()
        ->FindString("_id", "");
  }
  TRef<IStandardAttributeList> Attributes() {
    TRef<TStandardAttributeList> list = CreateObject<TStandardAttributeList>(Inst());
    for (const auto& [name, kind] : std::vector<std::pair<std::string, TAttributeKind>>{
             {"Genre", akDropDown}, {"Year", akSingleLine}, {"Added", akDate}}) {
      TRef<TStandardAttribute> attribute = CreateObject<TStandardAttribute>(Inst());
      attribute->SetName(name);
      attribute->SetKind(kind);
      list->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get())));
    }
    return TRef<IStandardAttributeList>(list.get());
  }
  static std::string Title(int i) {
    return std::string(kWords[i % 14]) + " " + kWords[(i / 14) % 14] + (i % 7 == 0 ? " (Radio Edit)" : "");
  }
  // The library: songs of twenty artists with genre, year and the day they
  // were added, a few jingles and coloured items; the first 1200 in "Rock".
  void FillLibrary() {
    std::string rock = "[";
    for (int i = 0; i < kItems; ++i) {
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
      item->SetArtist(kArtists[i % 20]);
      item->SetTitle(Title(i));
      item->SetDuration(150 + (i * 37) % 200);
      item->SetItemType(i % 50 == 0 ? pitJingle : pitMusic);
      if (i % 11 == 0) {
        item->SetColor(0x40C0FF);
        item->SetColored(true);
      }
      item->GetAttributes()->SetValue("Genre", kGenres[i % 5]);
      item->GetAttributes()->SetValue("Year", std::to_string(1975 + i % 48));
      item->GetAttributes()->SetValue("Added", "202" + std::to_string(3 + i % 3) + "-0" + std::to_string(1 + i % 9) +
                                                   "-1" + std::to_string(i % 10));
      item->AsFile()->SetFilename("storage:///1/" + std::string(kArtists[i % 20]) + "/" + std::to_string(i) + ".mp3");
      const std::string id = Send("POST", "/items/", item->Save(0)->AsJSon(false, true))->AsString()->GetValue();
      if (i < kRockItems) rock += (i ? ",\"" : "\"") + id + "\"";
    }
    Send("POST", "/folders/" + fRock + "/items/", rock + "]");
  }

  TDBMainForm* Open() {
    fWindow = std::make_unique<TDBMainForm>(Inst(), DB(), false);
    fWindow->show();
    // The smallest screen the window is made for.
    fWindow->showNormal();
    fWindow->setGeometry(0, 0, 1366, 768);
    fWindow->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(fWindow.get()));
    EXPECT_TRUE(WaitForHour(*fWindow));
    ProcessEvents();
    return fWindow.get();
  }
  // Focuses a branch node by the captions on its way from the database;
  // with iWait the item list it shows has come.
  // Selects the list's rows (after clearing the selection when asked).
  static void SelectRows(TDBItemTreeView* iList, std::initializer_list<int> iRows, bool iClear = false) {
    for (int row : iRows) {
      iList->selectionModel()->select(iList->Model().index(row, 0), (iClear ? QItemSelectionModel::ClearAndSelect
                                                                            : QItemSelectionModel::Select) |
                                                                         QItemSelectionModel::Rows);
      iClear = false;
    }
  }
  QTreeWidgetItem* Focus(std::initializer_list<std::string> iPath, bool iWait = true) {
    TDBBrowserTreeView* browser = fWindow->Browser();
    QTreeWidgetItem* node = browser->DatabaseRoot();
    for (const std::string& caption : iPath) {
      browser->Expand(node);
      node = TDBBrowserTreeView::ChildByCaption(node, caption);
      if (!node) return nullptr;
    }
    const QRect rect = browser->visualItemRect(node);
    browser->scrollToItem(node);
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->visualItemRect(node).center());
    (void)rect;
    ProcessEvents();
    if (iWait && !ProcessEventsUntil([&] { return !fWindow->ItemList()->Loading(); })) return nullptr;
    return node;
  }
  int CountOf(const std::string& iURL, const std::vector<std::pair<std::string, std::string>>& iParameters) {
    auto parameters = iParameters;
    parameters.emplace_back("limit", "1");
    return int(Send("GET", iURL, {}, parameters)->AsObject()->FindNumber("Count", -1));
  }
  QString Cell(int iRow, int iColumn) {
    TDBItemListModel& model = fWindow->ItemList()->Model();
    return model.data(model.index(iRow, iColumn), Qt::DisplayRole).toString();
  }

  TRef<TDBWindowTestInstance> fInstance;
  TRef<TStallingDBConnectionLite> fDB;
  std::string fFile, fRock, fClassics, fPop;
  std::unique_ptr<TDBMainForm> fWindow;
};

// Generate Playlists runs the action on a worker behind a modal progress
// window: each hour and the count of what was saved are listed there and
// stay after the run; no error box follows a run without warnings.
TEST_F(DBMainFormTest, GeneratingPlaylistsShowsTheRunAndEndsWithItsCount) {
  TRef<IFactory> factory = Inst()->GetFactory();
  factory->RegisterClass(IAction::IID, ClassOf<TDBGeneratePlaylistsAction>().CreateAdapter(), 0);
  RegisterDBLiteConfigForms(factory);
  RegisterDBTemplateClasses(factory);
  TRef<TDBTemplate> hour = CreateObject<TDBTemplate>(Inst());
  hour->SetName("Rock hour");
  // Quarter-hour playlists: three songs, then optional ones until the
  // quarter is full; twenty artists keep a few songs an hour apart.
  Send("PUT", "/subplaylists/", R"([{"Name":"Master","TargetDuration":900}])");
  for (int i = 0; i < 30; ++i) {
    TRef<TRandomDBTemplateItem> song = CreateObject<TRandomDBTemplateItem>(Inst());
    song->SetFolder(fRock);
    song->SetOptional(i >= 3);
    hour->Add(TRef<IInterface>(static_cast<IRandomDBTemplateItem*>(song.get())));
  }
  Send("POST", "/hourtemplates/", hour->Save(0)->AsJSon(false, false));
  const std::string templateID = Send("GET", "/hourtemplates/")->AsArray()->GetItem(0)->AsObject()->FindString("_id", "");
  std::string plan;
  for (int day = 1; day <= 7; ++day)
    for (int h = 0; h < 24; ++h)
      plan += std::string(plan.empty() ? "" : ",") + "{\"Day\":" + std::to_string(day) + ",\"Hour\":" +
              std::to_string(h) + ",\"Template\":\"" + templateID + "\"}";
  Send("PUT", "/hourtemplateassignments/0", "[" + plan + "]");

  TDBMainForm* form = Open();
  std::vector<std::string> boxes;
  std::string run;
  bool blocked = false;
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* settings = dynamic_cast<TDBGeneratePlaylistsActionConfigForm*>(iModal)) {
      settings->udHours->setValue(3);
      QTest::mouseClick(settings->btnOk, Qt::LeftButton);
    } else if (auto* progress = dynamic_cast<TProgressForm*>(iModal)) {
      // The window that started the run takes no input meanwhile.
      blocked = QApplication::activeModalWidget() == progress;
      ProcessEventsUntil([&] { return progress->memMessages->toPlainText().contains("playlists saved"); }, 150000);
      run = progress->memMessages->toPlainText().toStdString();
      progress->close();
    } else {
      boxes.push_back(MessageOf(iModal));
      iModal->close();
    }
  });
  const TDateTime thisHour = TruncToHour(Inst()->FakeNow());
  form->acGenerate->trigger();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !run.empty(); }, 180000));
  EXPECT_TRUE(blocked);
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_NE(run.find("Generating playlist for"), std::string::npos) << run;
  EXPECT_NE(run.find(": 3 playlists saved, 0 warnings"), std::string::npos) << run;
  // Each hour holds its songs, a quarter of an hour of them.
  for (int h = 1; h <= 3; ++h) {
    TRef<IPlaylist> saved = fDB->GetPlaylistEx(thisHour + h / 24.0, fDB->GetStation(), 0);
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->GetCount(), 3);
    double duration = 0;
    for (int32_t i = 0; i < saved->GetCount(); ++i) duration += saved->GetItem(i)->GetEffectivePlaybackDuration();
    EXPECT_GE(duration, 900);
  }
}

TEST_F(DBMainFormTest, TheLibraryPageShowsAFolderOfARealisticLibrary) {
  TDBMainForm* form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "PELLADO DB - " + fDB->GetCaption());
  // One station: nothing to choose.
  EXPECT_FALSE(form->mnuStation->menuAction()->isVisible());
  EXPECT_EQ(form->pcMain->currentWidget(), form->tsLibrary);
  TDBBrowserTreeView* browser = form->Browser();
  QTreeWidgetItem* database = browser->DatabaseRoot();
  ASSERT_EQ(database->childCount(), 5);
  EXPECT_EQ(database->child(0)->text(0), "Folders");
  EXPECT_EQ(database->child(4)->text(0), "Storages");
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  TDBItemTreeView* list = form->ItemList();
  EXPECT_EQ(list->Model().rowCount(), kRockItems);
  // One page of the folder is read, not the folder.
  EXPECT_EQ(list->Model().PagesKept(), 1u);
  EXPECT_EQ(form->StatusText(), "1200 items");
  EXPECT_EQ(browser->FocusedFolder(), fRock);
  // Title order (the database's), full file names, attribute columns.
  EXPECT_LE(Cell(0, TDBItemListModel::colTitle).toLower(), Cell(1, TDBItemListModel::colTitle).toLower());
  EXPECT_TRUE(Cell(0, TDBItemListModel::colFilename).startsWith("/srv/music/"));
  EXPECT_EQ(Cell(0, TDBItemListModel::colType), "Music");
  EXPECT_FALSE(Cell(0, list->FirstAttributeColumn()).isEmpty());
  // Every column's heading and the short cells fit their columns.
  QHeaderView* header = list->header();
  const QFontMetrics metrics(list->font());
  for (int c = 0; c < list->Model().columnCount(); ++c) {
    const QString caption = list->Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    EXPECT_LE(metrics.horizontalAdvance(caption) + 12, header->sectionSize(c)) << caption.toStdString();
  }
  for (int c : {int(TDBItemListModel::colID), int(TDBItemListModel::colType), int(TDBItemListModel::colDuration),
                list->FirstAttributeColumn(), list->FirstAttributeColumn() + 1, list->FirstAttributeColumn() + 2})
    for (int row = 0; row < 20; ++row)
      EXPECT_LE(metrics.horizontalAdvance(Cell(row, c)) + 6, header->sectionSize(c)) << Cell(row, c).toStdString();
  SelectRows(list, {2, 3});
  ProcessEvents();
  EXPECT_EQ(form->StatusText().rfind("1200 items, 2 items selected, 00:0", 0), 0u) << form->StatusText();
  KeepReferenceImage(form->grab().toImage(), "DBMainForm-Library");
  list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
  ProcessEvents();
  KeepReferenceImage(form->grab().toImage(), "DBMainForm-LibraryAttributes");
}

TEST_F(DBMainFormTest, TheBrowserShowsEveryBranchAndDrivesTheItemList) {
  TDBMainForm* form = Open();
  TDBItemTreeView* list = form->ItemList();
  ASSERT_TRUE(Focus({"Folders", "Rock", "Classics"}));
  EXPECT_EQ(list->Model().rowCount(), 0);
  ASSERT_TRUE(Focus({"Folders", "Unsorted"}));
  EXPECT_EQ(list->Model().rowCount(), kItems - kRockItems);
  ASSERT_TRUE(Focus({"Artists", "Lumen"}));
  EXPECT_EQ(list->Model().rowCount(), kItems / 20);
  ASSERT_TRUE(Focus({"Types", "Jingle"}));
  EXPECT_EQ(list->Model().rowCount(), kItems / 50);
  ASSERT_TRUE(Focus({"Storages", "Music"}));
  EXPECT_EQ(list->Model().rowCount(), kItems);
  ASSERT_TRUE(Focus({"Attributes", "Genre", "Jazz"}));
  EXPECT_EQ(list->Model().rowCount(), kItems / 5);
  // Dates grouped by year, month and day; the later years first.
  QTreeWidgetItem* added = Focus({"Attributes", "Added"});
  ASSERT_TRUE(added);
  form->Browser()->Expand(added);
  ASSERT_EQ(added->childCount(), 3);
  EXPECT_EQ(added->child(0)->text(0), "2025");
  EXPECT_EQ(added->child(2)->text(0), "2023");
  ASSERT_TRUE(Focus({"Attributes", "Added", "2024", "2024-02", "2024-02-14"}));
  EXPECT_EQ(list->Model().rowCount(), CountOf("/items/", {{"attribute", "Added"}, {"value", "2024-02-14"}}));
  EXPECT_GT(list->Model().rowCount(), 0);
  ASSERT_TRUE(Focus({"Attributes", "Added", "2024"}));
  EXPECT_EQ(list->Model().rowCount(), kItems / 3);
  // A folder made by another studio shows after collapsing and expanding.
  // The branch is read on a thread of its own: "Loading..." at once, the
  // folders when the database answered.
  Folder("Made Elsewhere", "root");
  QTreeWidgetItem* folders = Focus({"Folders"});
  form->Browser()->collapseItem(folders);
  form->Browser()->expandItem(folders);
  ASSERT_EQ(folders->childCount(), 1);
  EXPECT_EQ(folders->child(0)->text(0), "Loading...");
  EXPECT_TRUE(form->Browser()->IsLoading());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Browser()->IsLoading(); }));
  EXPECT_TRUE(TDBBrowserTreeView::ChildByCaption(folders, "Made Elsewhere"));
  EXPECT_FALSE(TDBBrowserTreeView::ChildByCaption(folders, "Loading..."));
  // A new folder under the focused one, renamed in place.
  ASSERT_TRUE(Focus({"Folders", "Pop"}));
  RunGUICommand([&] { form->NewFolder(); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Browser()->FolderRequestPending() && !form->Browser()->IsLoading(); }));
  QTreeWidgetItem* created = form->Browser()->currentItem();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->text(0), "New Folder");
  created->setText(0, "Ballads");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Browser()->FolderRequestPending(); }));
  TRef<IPersistentArray> popChildren = Send("GET", "/folders/", {}, {{"parent", fPop}})->AsArray();
  ASSERT_EQ(popChildren->GetCount(), 1);
  EXPECT_EQ(popChildren->GetItem(0)->AsObject()->FindString("Name", ""), "Ballads");
  // A folder cannot go into its own subfolder.
  QTreeWidgetItem* rock = Focus({"Folders", "Rock"});
  QTreeWidgetItem* classics = Focus({"Folders", "Rock", "Classics"});
  EXPECT_FALSE(form->Browser()->MoveFolder(rock, classics));
  EXPECT_TRUE(form->Browser()->MoveFolder(classics, Focus({"Folders"})));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Browser()->FolderRequestPending(); }));
  EXPECT_EQ(Send("GET", "/folders/", {}, {{"parent", "root"}})->AsArray()->GetCount(), 5);
}

TEST_F(DBMainFormTest, ScrollingAndSortingReadOnlyThePagesShown) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Storages", "Music"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  ASSERT_EQ(model.rowCount(), kItems);
  const int read = model.PagesRead();
  list->setFocus();
  list->setCurrentIndex(model.index(0, 0));
  QTest::keyClick(list, Qt::Key_End);
  ProcessEvents();
  EXPECT_EQ(list->currentIndex().row(), kItems - 1);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.PagesPending(); }));
  EXPECT_NE(Cell(kItems - 1, TDBItemListModel::colTitle), "Loading...");
  EXPECT_FALSE(Cell(kItems - 1, TDBItemListModel::colTitle).isEmpty());
  // The last page and perhaps the one before it, never the whole list.
  EXPECT_GE(model.PagesRead() - read, 1);
  EXPECT_LE(model.PagesRead() - read, 3);
  EXPECT_LE(model.PagesKept(), 4u);
  // Sorting asks the database: IDs as numbers, then reversed.
  QHeaderView* header = list->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(TDBItemListModel::colID) + 10, header->height() / 2));
  // The list in its new order comes through the worker.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
  EXPECT_EQ(model.SortColumn(), TDBItemListModel::colID);
  EXPECT_EQ(Cell(0, TDBItemListModel::colID), "1");
  EXPECT_EQ(Cell(9, TDBItemListModel::colID), "10");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(TDBItemListModel::colID) + 10, header->height() / 2));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
  EXPECT_EQ(model.SortOrder(), Qt::DescendingOrder);
  EXPECT_EQ(Cell(0, TDBItemListModel::colID), QString::number(kItems));
  EXPECT_LE(model.PagesKept(), 2u);
}

// A first letter typed matches most of the library: the first page of its
// rows is asked for alone (a page's worth, nothing counted) and shows
// before the rest of the list, which is then added below it.  The rows are
// those of the whole search in its order, for a common term and for a
// rare one (the letters of no title or artist, in attribute values).
TEST_F(DBMainFormTest, TheFirstPageOfALargeSearchShowsBeforeTheRestOfTheList) {
  TDBMainForm* form = Open();
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  const std::string fields = TEnumSet<TDatabaseSearchFields>::ToString(form->SearchFields());
  using TAsked = TStallingDBConnectionLite::TSearchAsked;
  const std::string page = std::to_string(TDBItemListModel::PageSize);
  // Three items of a genre whose letters nothing else holds.
  for (const char* title : {"Zulu", "Alpha", "Mango"}) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "Silence");
    item->SetTitle(title);
    item->SetDuration(100);
    item->GetAttributes()->SetValue("Genre", "Ska");
    Send("POST", "/items/", item->Save(0)->AsJSon(false, true));
  }
  const struct {
    const char* fTerm;
    bool fCommon;
  } cases[] = {{"a", true}, {"sK", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fTerm);
    // The whole search's IDs in the list's order.
    const TRef<IPersistentObject> whole =
        Send("GET", "/search", {},
             {{"term", c.fTerm}, {"fields", fields}, {"limit", "0"}, {"allids", "1"}, {"sort", "Title"}})
            ->AsObject();
    const std::string ids = whole->FindString("IDs", "");
    std::vector<std::string> expected;
    for (size_t at = 0; at < ids.size();) {
      const size_t end = std::min(ids.find(',', at), ids.size());
      expected.push_back(ids.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(c.fCommon, int(expected.size()) > TDBItemListModel::PageSize) << expected.size();
    ASSERT_FALSE(expected.empty());
    const auto rows = [&] {
      std::vector<std::string> shown;
      for (int row = 0; row < model.rowCount(); ++row) shown.push_back(model.GetDatabaseID(row));
      return shown;
    };
    std::vector<std::vector<std::string>> shown;
    const std::function<void()> previous = list->OnContentChange;
    list->OnContentChange = [&] {
      shown.push_back(rows());
      if (previous) previous();
    };
    const size_t asked = fDB->SearchesAsked().size();
    form->edSearch->clear();
    form->edSearch->setFocus();
    QTest::keyClicks(form->edSearch, c.fTerm);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending() && model.Query().URL == "/search"; }));
    list->OnContentChange = previous;
    std::vector<TAsked> searches = fDB->SearchesAsked();
    searches.erase(searches.begin(), searches.begin() + std::ptrdiff_t(asked));
    // The last key's requests: its first page alone, then (for a list
    // longer than a page) the whole list with its count.
    std::erase_if(searches, [&](const TAsked& iAsked) { return iAsked.Term != c.fTerm; });
    std::vector<TAsked> expectedSearches{{c.fTerm, page, "0", "0"}};
    if (c.fCommon) expectedSearches.push_back({c.fTerm, page, "", "1"});
    EXPECT_EQ(searches, expectedSearches);
    const std::vector<std::string> firstPage(
        expected.begin(), expected.begin() + std::min<std::ptrdiff_t>(TDBItemListModel::PageSize, expected.size()));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), firstPage);
    EXPECT_EQ(shown.back(), expected);
    EXPECT_EQ(shown.size(), c.fCommon ? 2u : 1u);
    EXPECT_EQ(model.rowCount(), CountOf("/search", {{"term", c.fTerm}, {"fields", fields}}));
    if (!c.fCommon) {
      EXPECT_EQ(model.rowCount(), 3);
      EXPECT_EQ(Cell(0, TDBItemListModel::colTitle), "Alpha");
      EXPECT_EQ(Cell(2, TDBItemListModel::colTitle), "Zulu");
    }
  }
}

TEST_F(DBMainFormTest, TheSearchTypesAheadAndTheNewestSearchWins) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  form->ItemList()->setFocus();
  int fired = 0;
  QObject::connect(form->acFind, &QAction::triggered, [&] { ++fired; });
  QTest::keyClick(form->ItemList(), Qt::Key_F, Qt::ControlModifier);
  ProcessEvents();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(form->focusWidget(), form->edSearch);
  QTest::keyClicks(form->edSearch, "harb");
  TDBItemListModel& model = form->ItemList()->Model();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending(); }));
  const std::string fields = TEnumSet<TDatabaseSearchFields>::ToString(form->SearchFields());
  EXPECT_EQ(model.Query().URL, "/search");
  EXPECT_EQ(model.rowCount(), CountOf("/search", {{"term", "harb"}, {"fields", fields}}));
  EXPECT_GT(model.rowCount(), 0);
  // The search replaced the folder: the browser shows nothing focused.
  EXPECT_EQ(form->Browser()->FocusedNodeType(), 0);
  EXPECT_FALSE(form->Browser()->currentItem());
  // Searches given faster than answered: only the last one's rows show.
  for (const char* term : {"a", "Au", "Aurora", "Lumen"}) form->Search(term);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending(); }));
  EXPECT_EQ(model.rowCount(), kItems / 20);
  EXPECT_EQ(Cell(0, TDBItemListModel::colArtist), "Lumen");
  // The fields searched: only titles now, and so after the next start.
  form->SetSearchFields(TDatabaseSearchFields{dbsfTitle});
  form->Search("Lumen");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending(); }));
  EXPECT_EQ(model.rowCount(), 0);
  fWindow.reset();
  EXPECT_EQ(Open()->SearchFields(), TDatabaseSearchFields{dbsfTitle});
}

TEST_F(DBMainFormTest, TheKeyboardOpensDeletesAndFindsAndDBEditRaisesTheItemWindow) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Artists", "Lumen"}));
  TDBItemTreeView* list = form->ItemList();
  list->setFocus();
  list->setCurrentIndex(list->Model().index(0, 0));
  const std::string id = list->Model().GetDatabaseID(0);
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->ItemReadPending(); }));
  ProcessEvents();
  ASSERT_EQ(form->ItemWindows().size(), 1u);
  TEditPlaylistItemForm* window = form->ItemWindows().front();
  EXPECT_EQ(window->GetItem()->GetDatabaseID(), id);
  KeepReferenceImage(window->grab().toImage(), "DBMainForm-ItemWindow");
  // The command for the same item brings the same window back.
  fInstance->fRemotes->ExecuteCommand("DB EDIT " + id);
  ProcessEvents();
  form->ExecuteCommand("DB EDIT " + id);
  EXPECT_EQ(form->ItemWindows().size(), 1u);
  form->ExecuteCommand("DB EDIT " + id + " 2");
  EXPECT_EQ(form->ItemWindows().size(), 1u);
  // Escape closes the item window.
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ItemWindows().empty(); }));
  // The command opens a window from anywhere.
  const std::string other = list->Model().GetDatabaseID(5);
  fInstance->fRemotes->ExecuteCommand("DB EDIT " + other);
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ItemWindows().size() == 1; }));
  EXPECT_EQ(form->ItemWindows().front()->GetItem()->GetDatabaseID(), other);
  form->ItemWindows().front()->close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ItemWindows().empty(); }));

  // Del in a folder: removed from the folder only.
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  list->setFocus();
  list->setCurrentIndex(list->Model().index(0, 0));
  const std::string removed = list->Model().GetDatabaseID(0);
  {
    TMessageAnswers answers({1});
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form->DeletePending(); }));
    ProcessEvents();
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0],
              "Do you want to delete the selected items from the database or remove them from this folder only?");
  }
  EXPECT_EQ(list->Model().rowCount(), kRockItems - 1);
  EXPECT_EQ(CountOf("/items/", {{"folder", fRock}}), kRockItems - 1);
  EXPECT_EQ(fDB->CreatePlaylistItem(removed)->GetDatabaseID(), removed);
}

// The view's drag begins from outside (a mouse move with the button down).
struct TItemListDragAccess : TDBItemTreeView {
  using TDBItemTreeView::startDrag;
};
void StartItemListDrag(TDBItemTreeView* iList) { (iList->*(&TItemListDragAccess::startDrag))(Qt::CopyAction); }

// Dragged items are read from the library first; the drag carries them
// while it runs, when the button is still down once they came.
TEST_F(DBMainFormTest, DraggedItemsTravelAsItemsOfTheLibrary) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Artists", "Lumen"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  SelectRows(list, {0, 3});
  // No drag, nothing to take.
  EXPECT_FALSE(list->HasDragData(IPlaylist::IID));
  std::vector<std::string> dragged;
  QStringList formats;
  const auto previous = model.OnMimeData;
  model.OnMimeData = [&](const QModelIndexList& iIndexes) {
    if (list->HasDragData(IPlaylist::IID)) {
      TRef<IPlaylist> items = Supports<IPlaylist>(list->GetDragData(IPlaylist::IID));
      for (int32_t i = 0; items && i < items->GetCount(); ++i) {
        TRef<IPlaylistItem> item = Supports<IPlaylistItem>(items->GetListItem(i));
        EXPECT_EQ(item->GetDatabase(), fDB->GetUniqueID());
        dragged.push_back(item->GetDatabaseID());
      }
      EXPECT_THROW(list->GetDragData(IActionList::IID), Exception);
    }
    QMimeData* data = previous(iIndexes);
    formats = data->formats();
    return data;
  };
  // The button was let go before the items came: no drag.
  StartItemListDrag(list);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->SelectionPending(); }));
  ProcessEvents();
  EXPECT_TRUE(dragged.empty());
  // The button held down: the drag carries both items.
  QWindow* window = form->windowHandle();
  const QPoint press = list->viewport()->mapTo(form, list->visualRect(model.index(0, 0)).center());
  QTest::mousePress(window, Qt::LeftButton, {}, press);
  ASSERT_TRUE(QGuiApplication::mouseButtons() & Qt::LeftButton);
  ASSERT_EQ(list->SelectedRows(), (std::vector<int>{0, 3}));
  StartItemListDrag(list);
  EXPECT_TRUE(list->SelectionPending());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->SelectionPending(); }));
  ProcessEvents();
  QTest::mouseRelease(window, Qt::LeftButton, {}, press);
  EXPECT_EQ(dragged, (std::vector<std::string>{model.GetDatabaseID(0), model.GetDatabaseID(3)}));
  // The playlist format every playlist view takes.
  EXPECT_FALSE(formats.filter("Tessaron Playlist").isEmpty()) << formats.join(",").toStdString();
  EXPECT_FALSE(list->HasDragData(IPlaylist::IID));
  // The file held: the button let go before the items came ends the wait,
  // and no drag follows.
  dragged.clear();
  TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fFile, "");
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  QTest::mousePress(window, Qt::LeftButton, {}, press);
  StartItemListDrag(list);
  EXPECT_TRUE(list->SelectionPending());
  QTest::mouseRelease(window, Qt::LeftButton, {}, press);
  EXPECT_FALSE(list->SelectionPending());
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(dragged.empty());
  model.OnMimeData = previous;
}

TEST_F(DBMainFormTest, DeletingAsksForEveryFileAndNoToAllKeepsTheRest) {
  // Four items of files that exist.
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(fInstance->GetRootFolder() + "delete-me-" + std::to_string(i) + ".mp3");
    std::ofstream(files.back()) << "x";
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist("Zz Deletable");
    item->SetTitle("Take " + std::to_string(i));
    item->AsFile()->SetFilename("storage:///2/delete-me-" + std::to_string(i) + ".mp3");
    Send("POST", "/items/", item->Save(0)->AsJSon(false, true));
  }
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Artists", "Zz Deletable"}));
  TDBItemTreeView* list = form->ItemList();
  ASSERT_EQ(list->Model().rowCount(), 4);
  list->setFocus();
  list->selectAll();
  {
    // Yes (delete from the database), then: Yes, No, No to All.
    TMessageAnswers answers({0, 0, 2, 3});
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form->DeletePending(); }));
    ProcessEvents();
    ASSERT_EQ(answers.fMessages.size(), 4u);
    EXPECT_EQ(answers.fMessages[0], "Delete selected items from database? This cannot be undone.");
    EXPECT_EQ(answers.fMessages[1].rfind("Delete file \"", 0), 0u);
  }
  EXPECT_EQ(list->Model().rowCount(), 0);
  EXPECT_EQ(CountOf("/items/", {{"artist", "Zz Deletable"}}), 0);
  int left = 0;
  for (const std::string& file : files) left += std::filesystem::exists(file) ? 1 : 0;
  EXPECT_EQ(left, 3);
}

TEST_F(DBMainFormTest, TheSelectionGoesOutAndComesInThroughTheRegisteredFormats) {
  TDBMainForm* form = Open();
  // No formats registered: the menu says so.
  {
    TMessageAnswers answers;
    RunGUICommand([&] { form->ExportLibrary(0); });
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "There aren't any database export filters available.");
  }
  RegisterCSVLibraryStorages(Inst()->GetFactory());
  ASSERT_TRUE(Focus({"Artists", "Lumen"}));
  TDBItemTreeView* list = form->ItemList();
  SelectRows(list, {0, 1});
  const std::string file = fInstance->GetRootFolder() + "selection.csv";
  std::vector<TFileDialogRequest> asked;
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked.push_back(iRequest);
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {file};
    answer.FilterIndex = 1;
    return answer;
  });
  RunGUICommand([&] { form->ExportLibrary(2); });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Title, "Export Selection");
  EXPECT_TRUE(asked[0].Save);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(Cell(0, TDBItemListModel::colTitle).toStdString()), std::string::npos) << text;
  EXPECT_NE(text.find(Cell(1, TDBItemListModel::colTitle).toStdString()), std::string::npos) << text;
  EXPECT_EQ(fInstance->GetConfig()->ReadInteger("preferences", "ExportDatabase", "FilterIndex", 0), 1);
  SetFileDialogRunner(nullptr);
}

TEST_F(DBMainFormTest, TheRunModeMakesALibraryInANewRootFolderAndLogsIn) {
  // The fixture's file is the library of another root: a new instance
  // without databases gets its own.
  TRef<TDBWindowTestInstance> fresh(new TDBWindowTestInstance());
  fresh->Start();
  TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(TRef<IInstanceData>(fresh.get()));
  fresh->fDatabases = TRef<IDatabaseList>(databases.get());
  TRef<IDatabase> made = EnsureLocalDatabase(TRef<IInstanceData>(fresh.get()));
  ASSERT_TRUE(made);
  EXPECT_TRUE(std::filesystem::exists(fresh->GetRootFolder() + "Library.qxdb"));
  EXPECT_FALSE(EnsureLocalDatabase(TRef<IInstanceData>(fresh.get())));
  // The configuration names it, for the next start.
  TRef<IConfigValuesList> stored = fresh->GetConfig()->ReadMultiSectionValues("database", "Database");
  ASSERT_EQ(stored->GetCount(), 1);
  TRef<IDBConnection> connection;
  ASSERT_TRUE(LoginToDatabase(TRef<IInstanceData>(fresh.get()), dboManagementLogin, connection));
  EXPECT_EQ(connection->GetState(), dsConnected);
  {
    TDBMainForm window(TRef<IInstanceData>(fresh.get()), connection, false);
    window.show();
    ProcessEvents();
    EXPECT_EQ(window.ItemList()->Model().rowCount(), 0);
  }
  connection->SetActive(false);
  fresh->fDatabases = nullptr;
}

TEST_F(DBMainFormTest, ANewerOrMissingDatabaseIsRefusedWithAClearMessage) {
  fDB->SetActive(false);
  // A file of a later schema.
  {
    TRef<ISQLConnection> c = TDBConnectionLite::CreateConnection(fFile, "");
    c->PrepareStatement("UPDATE config SET value='99' WHERE name='schemaversion'")->ExecuteUpdatePrepared();
  }
  TRef<IDBConnection> connection;
  {
    TMessageAnswers answers;
    EXPECT_FALSE(LoginToDatabase(Inst(), dboManagementLogin, connection));
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0].rfind("Connection to database failed: ", 0), 0u) << answers.fMessages[0];
  }
  // No connection at all.
  fInstance->fDatabases = TRef<IDatabaseList>(CreateObject<TDatabaseList>(Inst()).get());
  TMessageAnswers answers;
  EXPECT_FALSE(LoginToDatabase(Inst(), dboManagementLogin, connection));
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_EQ(answers.fMessages[0], "No database connections found.");
}

TEST_F(DBMainFormTest, ALockedDatabaseGivesAMessageAndTheWindowGoesOn) {
  // A connection of its own, whose first search is the one that meets the
  // lock: its first statement on the search index fails on the file, not
  // on a table it has read before.
  fDB->SetActive(false);
  fDB->SetActiveSync();
  ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  // Another program holds the file: the search waits on the worker while
  // the window goes on, then says why it failed.
  TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fFile, "");
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  TMessageAnswers answers;
  form->Search("Summer");
  TDBItemListModel& model = form->ItemList()->Model();
  int ticks = 0;
  ASSERT_TRUE(ProcessEventsUntil([&] {
    ++ticks;
    return !model.Pending() && !answers.fMessages.empty();
  }, 30000));
  EXPECT_GT(ticks, 1);
  EXPECT_NE(answers.fMessages.front().find("locked"), std::string::npos) << answers.fMessages.front();
  // The folder is still shown; once the file is free the search works.
  EXPECT_EQ(model.rowCount(), kRockItems);
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  form->Search("Summer");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending(); }));
  EXPECT_EQ(model.Query().URL, "/search");
  EXPECT_GT(model.rowCount(), 0);
}

// The library file held by another program while the user works: a click
// The next key typed stops the search before it, which still holds the
// library: the new rows come at once, and the stopped search tells nobody.
TEST_F(DBMainFormTest, AStaleSearchStopsForTheNextOneSilently) {
  TDBMainForm* form = Open();
  TDBItemListModel& model = form->ItemList()->Model();
  TMessageAnswers answers;
  form->Search("stall");
  ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->fStalled > 0; }));
  form->Search("Lumen");
  // Far less than the stalled statement would take.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending(); }, 15000));
  EXPECT_EQ(fDB->fStopped, 1);
  EXPECT_EQ(model.rowCount(), kItems / 20);
  EXPECT_EQ(Cell(0, TDBItemListModel::colArtist), "Lumen");
  ProcessEvents();
  EXPECT_TRUE(answers.fMessages.empty()) << answers.fMessages.front();
  // The connection goes on: no reconnect, the next search answers.
  EXPECT_EQ(fDB->GetState(), dsConnected);
  form->Search("harb");
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.Pending(); }));
  EXPECT_GT(model.rowCount(), 0);
}

// The library file held by another program while the user works: a click
// on a folder, a new order, "Properties" and "Listen" each wait on a thread
// of their own while the window goes on (its timer keeps firing), and each
// answer arrives once the file is free.  A second
// "Properties" while the first waits opens only the newest item.
TEST_F(DBMainFormTest, AHeldLibraryFileNeverHoldsTheWindowAndEachAnswerFollows) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Folders", "Rock", "Classics"}));
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  const std::string first = model.GetDatabaseID(0), second = model.GetDatabaseID(1);
  ASSERT_FALSE(first.empty());

  TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fFile, "");
  const auto hold = [&] { other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared(); };
  const auto release = [&] { other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared(); };
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  const auto windowGoesOn = [&](const char* iWhat) {
    const int before = ticks;
    EXPECT_TRUE(ProcessEventsUntil([&] { return ticks >= before + 5; }, 5000)) << iWhat;
  };

  // A folder clicked: the list waits, the window does not.
  hold();
  ASSERT_TRUE(Focus({"Folders", "Rock", "Classics"}, false));
  EXPECT_TRUE(list->Loading());
  windowGoesOn("folder");
  EXPECT_EQ(model.rowCount(), kRockItems);
  release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
  EXPECT_EQ(model.Query().Parameters, (std::vector<std::pair<std::string, std::string>>{{"folder", fClassics}}));
  ASSERT_TRUE(Focus({"Folders", "Rock"}));

  // A new order: the database sorts while the window goes on.
  hold();
  list->header()->setSortIndicator(TDBItemListModel::colID, Qt::DescendingOrder);
  EXPECT_TRUE(list->Loading());
  windowGoesOn("sort");
  release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));
  EXPECT_GT(std::stoll(model.GetDatabaseID(0)), std::stoll(model.GetDatabaseID(1)));
  list->header()->setSortIndicator(TDBItemListModel::colID, Qt::AscendingOrder);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->Loading(); }));

  // Properties twice while the file is held: one window, the newest item's.
  hold();
  form->EditItemByID(first);
  form->EditItemByID(second);
  EXPECT_TRUE(form->ItemReadPending());
  EXPECT_EQ(list->viewport()->cursor().shape(), Qt::BusyCursor);
  windowGoesOn("properties");
  EXPECT_TRUE(form->ItemWindows().empty());
  release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->ItemReadPending(); }));
  ProcessEvents();
  ASSERT_EQ(form->ItemWindows().size(), 1u);
  EXPECT_EQ(form->ItemWindows().front()->GetItem()->GetDatabaseID(), second);
  EXPECT_NE(list->viewport()->cursor().shape(), Qt::BusyCursor);
  for (TEditPlaylistItemForm* window : std::vector<TEditPlaylistItemForm*>(form->ItemWindows())) window->close();
  ProcessEvents();

  // Listen: the item comes to the pre-listen player when the file is free.
  list->selectionModel()->setCurrentIndex(model.index(0, 0),
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  TMessageAnswers answers;
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->acListen->isEnabled(); }));
  hold();
  form->acListen->trigger();
  EXPECT_TRUE(form->ItemReadPending());
  windowGoesOn("listen");
  EXPECT_FALSE(form->PFLSourceControl());
  release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->ItemReadPending(); }));
  ProcessEvents();
  // The item went to the player (which may refuse a file of the made-up
  // library, but never for want of the item).
  for (const std::string& message : answers.fMessages)
    EXPECT_EQ(message.find("Error loading item"), std::string::npos) << message;
  EXPECT_TRUE(form->PFLSourceControl() || !answers.fMessages.empty());
  form->StopPFL();
}

// An item that cannot be read becomes a message; the window closed while
// an item is still held back goes at once, and the late answer touches
// nothing of it.
TEST_F(DBMainFormTest, AnItemThatCannotBeReadIsToldAndAClosedWindowWaitsForNone) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  {
    TMessageAnswers answers;
    form->EditItemByID("999999999");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !answers.fMessages.empty(); }));
    EXPECT_EQ(answers.fMessages.front().rfind("Error loading item: ", 0), 0u) << answers.fMessages.front();
    EXPECT_TRUE(form->ItemWindows().empty());
  }
  TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fFile, "");
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  form->EditItemByID(form->ItemList()->Model().GetDatabaseID(0));
  form->ItemList()->Reload();
  ASSERT_TRUE(form->ItemReadPending());
  ASSERT_TRUE(form->ItemList()->Loading());
  const auto before = std::chrono::steady_clock::now();
  fWindow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ProcessEventsUntil([] { return false; }, 300);
}

// Another program holding the library file, and a timer of the window's
// thread that shows the window goes on meanwhile.
class TLibraryFileHold {
 public:
  explicit TLibraryFileHold(const std::string& iFile) : fOther(TDBConnectionLite::CreateConnection(iFile, "")) {
    QObject::connect(&fTimer, &QTimer::timeout, [this] { ++fTicks; });
    fTimer.start(5);
  }
  ~TLibraryFileHold() { Release(); }
  void Hold() {
    if (!fHeld) fOther->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
    fHeld = true;
  }
  void Release() {
    if (fHeld) fOther->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
    fHeld = false;
  }
  bool WindowGoesOn() {
    const int before = fTicks;
    return ProcessEventsUntil([&] { return fTicks >= before + 5; }, 5000);
  }

 private:
  TRef<ISQLConnection> fOther;
  QTimer fTimer;
  int fTicks = 0;
  bool fHeld = false;
};

// Lets the held file go once a request has waited for it while the window
// went on: for the commands that keep their caller until the request
// ended (the loop of their progress window runs this timer meanwhile).
// iCheck looks at the window while the request waits.
class TReleaseWhileWaiting {
 public:
  TReleaseWhileWaiting(TLibraryFileHold& iFile, std::function<bool()> iWaiting, std::function<void()> iCheck = {})
      : fFile(iFile), fWaiting(std::move(iWaiting)), fCheck(std::move(iCheck)) {
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      if (Released || !fWaiting()) return;
      // The window's timers fire while the request waits.
      if (++fTicks < 10) return;
      if (fCheck) fCheck();
      Released = true;
      fFile.Release();
    });
    fTimer.start(5);
  }
  bool Released = false;

 private:
  TLibraryFileHold& fFile;
  std::function<bool()> fWaiting;
  std::function<void()> fCheck;
  QTimer fTimer;
  int fTicks = 0;
};

template <class T>
bool IsModalOf() {
  return dynamic_cast<T*>(QApplication::activeModalWidget()) != nullptr;
}

// Scrolled to the end of a large list while the file is held: the rows
// there show their IDs and "Loading..." at once, scrolling goes on, and
// the rows fill in when the file is free.
TEST_F(DBMainFormTest, ALaterPageOfAHeldLibraryShowsAsLoadingAndFillsInWhenTheFileIsFree) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Storages", "Music"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  ASSERT_EQ(model.rowCount(), kItems);
  const int last = kItems - 1;
  TLibraryFileHold file(fFile);
  file.Hold();
  list->setFocus();
  list->setCurrentIndex(model.index(0, 0));
  QTest::keyClick(list, Qt::Key_End);
  ProcessEvents();
  EXPECT_EQ(list->currentIndex().row(), last);
  EXPECT_TRUE(model.PagesPending());
  EXPECT_EQ(Cell(last, TDBItemListModel::colTitle), "Loading...");
  EXPECT_EQ(Cell(last, TDBItemListModel::colID).toStdString(), model.GetDatabaseID(last));
  EXPECT_TRUE(file.WindowGoesOn());
  // Back to the top and down again: the rows read are there at once.
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_EQ(list->currentIndex().row(), 0);
  EXPECT_NE(Cell(0, TDBItemListModel::colTitle), "Loading...");
  QTest::keyClick(list, Qt::Key_End);
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_EQ(Cell(last, TDBItemListModel::colTitle), "Loading...");
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !model.PagesPending(); }));
  ProcessEvents();
  EXPECT_EQ(Cell(last, TDBItemListModel::colTitle).toStdString(),
            fDB->CreatePlaylistItem(model.GetDatabaseID(last))->GetTitle());
  EXPECT_LE(model.PagesKept(), 4u);
}

// Copy while the file is held: the window goes on, the items reach the
// clipboard when it is free; a copy still waiting when the selection
// changes is dropped.
TEST_F(DBMainFormTest, CopiedItemsOfAHeldLibraryReachTheClipboardWhenTheFileIsFree) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Artists", "Lumen"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  SelectRows(list, {0, 3});
  const std::string first = fDB->CreatePlaylistItem(model.GetDatabaseID(0))->GetTitle();
  const std::string fourth = fDB->CreatePlaylistItem(model.GetDatabaseID(3))->GetTitle();
  QApplication::clipboard()->clear();
  TLibraryFileHold file(fFile);
  file.Hold();
  list->CopyAction()->trigger();
  EXPECT_TRUE(list->SelectionPending());
  EXPECT_EQ(list->viewport()->cursor().shape(), Qt::BusyCursor);
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->SelectionPending(); }));
  ProcessEvents();
  const std::string copied = QApplication::clipboard()->text().toStdString();
  EXPECT_NE(copied.find(first), std::string::npos) << copied;
  EXPECT_NE(copied.find(fourth), std::string::npos) << copied;
  EXPECT_NE(list->viewport()->cursor().shape(), Qt::BusyCursor);

  QApplication::clipboard()->clear();
  file.Hold();
  list->CopyAction()->trigger();
  EXPECT_TRUE(list->SelectionPending());
  list->selectionModel()->select(model.index(5, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_FALSE(list->SelectionPending());
  file.Release();
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
}

// Deleting while the file is held: the question is asked at once, the
// deletion waits on a thread of its own while the window goes on, and the
// rows go when the database deleted; a deletion that fails is told.
TEST_F(DBMainFormTest, DeletingFromAHeldLibraryWaitsOnAThreadAndAFailureIsTold) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  list->selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const std::string removed = model.GetDatabaseID(0);
  TLibraryFileHold file(fFile);
  {
    TMessageAnswers answers({1});
    file.Hold();
    form->DeleteItems();
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_TRUE(form->DeletePending());
    EXPECT_TRUE(file.WindowGoesOn());
    EXPECT_EQ(model.rowCount(), kRockItems);
    // Del again meanwhile deletes nothing twice.
    form->DeleteItems();
    EXPECT_EQ(answers.fMessages.size(), 1u);
    file.Release();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !form->DeletePending(); }));
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(model.rowCount(), kRockItems - 1);
  EXPECT_EQ(model.RowOfID(removed), -1);
  EXPECT_EQ(CountOf("/items/", {{"folder", fRock}}), kRockItems - 1);

  // The database refuses: the user is told, the rows stay.
  TMessageAnswers answers({0});
  ASSERT_TRUE(Focus({"Storages", "Music"}));
  list->selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const int rows = model.rowCount();
  fDB->SetActive(false);
  form->DeleteItems();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->DeletePending() && answers.fMessages.size() >= 2; }));
  EXPECT_EQ(answers.fMessages[0], "Delete selected items from database? This cannot be undone.");
  EXPECT_EQ(answers.fMessages[1].rfind("Error deleting items: ", 0), 0u) << answers.fMessages[1];
  EXPECT_EQ(model.rowCount(), rows);
}

// New Folder, a new name and Delete Folder while the file is held: the
// window goes on, the tree follows when the database answered.
TEST_F(DBMainFormTest, FoldersOfAHeldLibraryAreMadeAndDeletedWhenTheFileIsFree) {
  TDBMainForm* form = Open();
  TDBBrowserTreeView* browser = form->Browser();
  QTreeWidgetItem* pop = Focus({"Folders", "Pop"});
  ASSERT_TRUE(pop);
  TLibraryFileHold file(fFile);
  file.Hold();
  RunGUICommand([&] { form->NewFolder(); });
  EXPECT_TRUE(browser->FolderRequestPending());
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_EQ(browser->currentItem(), pop);
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->FolderRequestPending() && !browser->IsLoading(); }));
  QTreeWidgetItem* created = browser->currentItem();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->parent(), pop);
  EXPECT_EQ(created->text(0), "New Folder");
  const std::string id = TDBBrowserTreeView::Data(created).ID;
  TRef<IPersistentArray> children = Send("GET", "/folders/", {}, {{"parent", fPop}})->AsArray();
  ASSERT_EQ(children->GetCount(), 1);
  EXPECT_EQ(children->GetItem(0)->AsObject()->FindString("_id", ""), id);
  // The name stays as it is.
  if (QWidget* editor = QApplication::focusWidget(); editor && editor != browser) QTest::keyClick(editor, Qt::Key_Escape);
  ProcessEvents();
  // Renamed while held: the new name shows at once and is stored later.
  file.Hold();
  created->setText(0, "Ballads");
  EXPECT_TRUE(browser->FolderRequestPending());
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_EQ(created->text(0), "Ballads");
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->FolderRequestPending(); }));
  EXPECT_EQ(Send("GET", "/folders/", {}, {{"parent", fPop}})->AsArray()->GetItem(0)->AsObject()->FindString("Name", ""),
            "Ballads");

  file.Hold();
  browser->DeleteFolder();
  EXPECT_TRUE(browser->FolderRequestPending());
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_TRUE(TDBBrowserTreeView::ChildByCaption(pop, "Ballads"));
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->FolderRequestPending(); }));
  EXPECT_FALSE(TDBBrowserTreeView::ChildByCaption(pop, "Ballads"));
  EXPECT_EQ(browser->currentItem(), pop);
  // The focus and the item list moved on with it.
  EXPECT_EQ(browser->FocusedFolder(), fPop);
  EXPECT_EQ(form->ItemList()->Model().Query().Parameters,
            (std::vector<std::pair<std::string, std::string>>{{"folder", fPop}}));
  EXPECT_EQ(Send("GET", "/folders/", {}, {{"parent", fPop}})->AsArray()->GetCount(), 0);
}

// An item window's OK while the file is held: the item is saved on a
// worker behind a progress window while the window goes on, the item
// window takes no second OK meanwhile and closes once the database stored
// the item; its row follows.  A save that fails keeps the window open
// with the edits, and OK saves them later.
TEST_F(DBMainFormTest, AnItemWindowSavesToAHeldLibraryAndCloseFollowsTheSave) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Folders", "Rock"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  const std::string id = model.GetDatabaseID(3);
  TMessageAnswers answers;
  const auto openWindow = [&]() -> TEditPlaylistItemForm* {
    form->EditItemByID(id);
    if (!ProcessEventsUntil([&] { return form->ItemWindows().size() == 1; })) return nullptr;
    return form->ItemWindows().front();
  };
  const auto setTitle = [](TEditPlaylistItemForm* iWindow, const std::string& iTitle) {
    auto* title = iWindow->findChild<QLineEdit*>("edTitle");
    if (title) title->setText(QStr(iTitle));
    return title;
  };
  TEditPlaylistItemForm* window = openWindow();
  ASSERT_TRUE(window);
  ASSERT_TRUE(setTitle(window, "Saved While Held"));
  TLibraryFileHold file(fFile);
  file.Hold();
  bool waited = false;
  TReleaseWhileWaiting release(file, [&] { return form->ItemSavePending(); }, [&] {
    waited = true;
    EXPECT_EQ(form->ItemWindows().size(), 1u);
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(IsModalOf<TProgressForm>())
        << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->metaObject()->className() : "none");
  });
  window->OKButton()->click();
  EXPECT_TRUE(release.Released);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(form->ItemSavePending());
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ItemWindows().empty() && !list->UpdatePending(); }));
  EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetTitle(), "Saved While Held");
  ASSERT_GE(model.RowOfID(id), 0);
  EXPECT_EQ(Cell(model.RowOfID(id), TDBItemListModel::colTitle), "Saved While Held");
  for (const std::string& message : answers.fMessages) EXPECT_EQ(message.find("Error"), std::string::npos) << message;

  // The row of an edited item waits for the held file too.
  TRef<IPlaylistItem> item = fDB->CreatePlaylistItem(id);
  item->SetTitle("Changed Elsewhere");
  fDB->SavePlaylistItem(item);
  file.Hold();
  list->UpdateItem(item);
  EXPECT_TRUE(list->UpdatePending());
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_EQ(Cell(model.RowOfID(id), TDBItemListModel::colTitle), "Saved While Held");
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !list->UpdatePending(); }));
  EXPECT_EQ(Cell(model.RowOfID(id), TDBItemListModel::colTitle), "Changed Elsewhere");

  // The database refuses: the window stays with the edits, and saves them
  // once it can.
  window = openWindow();
  ASSERT_TRUE(window);
  setTitle(window, "Kept After A Failure");
  fDB->SetActive(false);
  answers.fMessages.clear();
  window->OKButton()->click();
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_EQ(answers.fMessages[0].rfind("Error saving item: ", 0), 0u) << answers.fMessages[0];
  ProcessEvents();
  ASSERT_EQ(form->ItemWindows().size(), 1u);
  EXPECT_TRUE(window->isEnabled());
  EXPECT_EQ(window->findChild<QLineEdit*>("edTitle")->text(), "Kept After A Failure");
  fDB->SetActiveSync();
  window->OKButton()->click();
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->ItemWindows().empty() && !list->UpdatePending(); }));
  EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetTitle(), "Kept After A Failure");
  EXPECT_EQ(Cell(model.RowOfID(id), TDBItemListModel::colTitle), "Kept After A Failure");
}

// A folder moved, items dropped on a folder and a folder's properties while
// the file is held: each waits on a thread of its own while the window
// goes on and takes no second one meanwhile; the tree, the item list and
// the dialog follow when the database answered.
TEST_F(DBMainFormTest, FoldersMovedItemsDroppedAndFolderPropertiesWaitForAHeldLibrary) {
  TDBMainForm* form = Open();
  TDBBrowserTreeView* browser = form->Browser();
  QTreeWidgetItem* classics = Focus({"Folders", "Rock", "Classics"});
  QTreeWidgetItem* pop = Focus({"Folders", "Pop"});
  QTreeWidgetItem* rock = Focus({"Folders", "Rock"});
  ASSERT_TRUE(classics && pop && rock);
  TLibraryFileHold file(fFile);

  // Classics to the top.
  file.Hold();
  EXPECT_TRUE(browser->MoveFolder(classics, browser->FolderRoot()));
  EXPECT_TRUE(browser->FolderRequestPending());
  EXPECT_FALSE(browser->MoveFolder(classics, pop)) << "moved again while the first move waits";
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_EQ(classics->parent(), rock);
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->FolderRequestPending(); }));
  classics = TDBBrowserTreeView::ChildByCaption(browser->FolderRoot(), "Classics");
  ASSERT_TRUE(classics);
  EXPECT_FALSE(TDBBrowserTreeView::ChildByCaption(rock, "Classics"));
  EXPECT_EQ(TDBBrowserTreeView::Data(classics).ID, fClassics);
  // Rock, Pop, Jingles and now Classics.
  EXPECT_EQ(Send("GET", "/folders/", {}, {{"parent", "root"}})->AsArray()->GetCount(), 4);

  // Two songs of Rock dropped on Pop: they leave the list when moved.
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  ASSERT_EQ(model.rowCount(), kRockItems);
  const std::string first = model.GetDatabaseID(0), second = model.GetDatabaseID(1);
  SelectRows(list, {0, 1}, true);
  ASSERT_TRUE(browser->AcceptsItems(pop));
  file.Hold();
  browser->DropItems(pop, false);
  EXPECT_TRUE(browser->ItemDropPending());
  EXPECT_FALSE(browser->AcceptsItems(pop)) << "a second drop is taken while the first waits";
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_EQ(model.rowCount(), kRockItems);
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->ItemDropPending(); }));
  EXPECT_EQ(model.rowCount(), kRockItems - 2);
  EXPECT_EQ(model.RowOfID(first), -1);
  EXPECT_EQ(model.RowOfID(second), -1);
  EXPECT_EQ(CountOf("/items/", {{"folder", fPop}}), 2);
  EXPECT_EQ(CountOf("/items/", {{"folder", fRock}}), kRockItems - 2);

  // Pop's properties: read, then stored, while the window goes on.
  ASSERT_TRUE(Focus({"Folders", "Pop"}));
  file.Hold();
  browser->FolderProperties();
  EXPECT_TRUE(browser->FolderConfigPending());
  EXPECT_FALSE(browser->FolderPropertiesAction()->isEnabled());
  EXPECT_TRUE(file.WindowGoesOn());
  EXPECT_FALSE(browser->FolderConfigForm());
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return browser->FolderConfigForm() != nullptr; }));
  TDBFolderConfigForm* dialog = browser->FolderConfigForm();
  EXPECT_TRUE(browser->FolderPropertiesAction()->isEnabled());
  dialog->edOpener->setText("1234");
  file.Hold();
  dialog->accept();
  EXPECT_TRUE(dialog->Saving());
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible()) << "closed while its values were being saved";
  EXPECT_FALSE(dialog->edOpener->isEnabled());
  EXPECT_TRUE(file.WindowGoesOn());
  file.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->FolderConfigForm(); }));
  EXPECT_EQ(Send("GET", "/folders/" + fPop + "/config/")->AsObject()->FindString("Opener", ""), "1234");

  // The database refuses the new values: told, and the dialog keeps them.
  // The window greys its library controls while the database is away; the
  // dialog and its message stay answerable.
  browser->FolderProperties();
  ASSERT_TRUE(ProcessEventsUntil([&] { return browser->FolderConfigForm() != nullptr; }));
  dialog = browser->FolderConfigForm();
  EXPECT_EQ(dialog->edOpener->text(), "1234");
  dialog->edCloser->setText("5678");
  TMessageAnswers answers;
  fDB->SetActive(false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->isEnabled(); }));
  EXPECT_TRUE(dialog->isEnabled());
  dialog->accept();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !answers.fMessages.empty(); }));
  EXPECT_EQ(answers.fMessages[0].rfind("Error saving folder properties: ", 0), 0u) << answers.fMessages[0];
  ProcessEvents();
  ASSERT_TRUE(browser->FolderConfigForm());
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->Saving());
  EXPECT_EQ(dialog->edCloser->text(), "5678");
  fDB->SetActiveSync();
  dialog->accept();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !browser->FolderConfigForm(); }));
  EXPECT_EQ(Send("GET", "/folders/" + fPop + "/config/")->AsObject()->FindString("Closer", ""), "5678");
}

// Mass Edit on a held library: the selected items are read on a worker
// behind a progress window while the window goes on and Mass Edit is not
// started again; the dialog opens with them once the file is free, and
// its changes are saved.
TEST_F(DBMainFormTest, MassEditReadsTheSelectionOfAHeldLibraryOnAWorker) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Artists", "Lumen"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  std::vector<std::string> ids;
  for (int row : {0, 2, 4}) {
    list->selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ids.push_back(model.GetDatabaseID(row));
  }
  int edited = 0;
  std::vector<std::string> messages;
  TModalDriver driver([&](QWidget* iModal) {
    if (auto* dialog = dynamic_cast<TMassEditItemForm*>(iModal)) {
      edited = dialog->Playlist() ? dialog->Playlist()->GetCount() : -1;
      dialog->edArtist->setText("Lumen & Friends");
      dialog->ApplyArtist();
      dialog->accept();
      return;
    }
    if (dynamic_cast<TProgressForm*>(iModal)) return;
    messages.push_back(MessageOf(iModal));
    iModal->close();
  });
  TLibraryFileHold file(fFile);
  file.Hold();
  TReleaseWhileWaiting release(file, [&] { return form->MassEditing() && IsModalOf<TProgressForm>(); }, [&] {
    EXPECT_EQ(edited, 0) << "the dialog opened before the items came";
    EXPECT_FALSE(form->acMassEdit->isEnabled());
  });
  form->MassEditSelection();
  EXPECT_TRUE(release.Released);
  EXPECT_FALSE(form->MassEditing());
  EXPECT_TRUE(form->acMassEdit->isEnabled());
  EXPECT_EQ(edited, 3);
  EXPECT_TRUE(messages.empty()) << messages.front();
  for (const std::string& id : ids) EXPECT_EQ(fDB->CreatePlaylistItem(id)->GetArtist(), "Lumen & Friends");
}

// The window closed while a page, a copy, a deletion and a new folder all
// wait for the held file: it goes at once, and the answers that come later
// touch nothing of it.
TEST_F(DBMainFormTest, ClosingTheWindowWithLibraryRequestsWaitingNeitherWaitsNorCrashes) {
  TDBMainForm* form = Open();
  ASSERT_TRUE(Focus({"Storages", "Music"}));
  TDBItemTreeView* list = form->ItemList();
  TDBItemListModel& model = list->Model();
  list->selectionModel()->select(model.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  TLibraryFileHold file(fFile);
  TMessageAnswers answers({0});
  file.Hold();
  model.data(model.index(kItems - 1, 0), Qt::DisplayRole);
  list->CopyAction()->trigger();
  form->DeleteItems();
  form->Browser()->NewFolder();
  ASSERT_TRUE(model.PagesPending());
  ASSERT_TRUE(list->SelectionPending());
  ASSERT_TRUE(form->DeletePending());
  ASSERT_TRUE(form->Browser()->FolderRequestPending());
  const auto before = std::chrono::steady_clock::now();
  fWindow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  file.Release();
  ProcessEventsUntil([] { return false; }, 500);
  EXPECT_EQ(answers.fMessages.size(), 1u);
}


// A window mode's end after a termination request: the application's loop
// ends, which clears Qt's request to leave every loop (later loops run).
void ClearTerminationRequest() {
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QCoreApplication::exec();
}

// SIGTERM while the work of a progress window waits for the held file: the
// call returns at once, leaving the work behind, with no dialog after it
// and nothing of the window changed; the window closes without waiting;
// the work ends by itself once the file is free and lets the connection go.
TEST_F(DBMainFormTest, AProgressWorkOnAHeldLibraryKeepsNeitherTheProgramsEndNorTheWindowWaiting) {
  const TDateTime slot = 46000 + 8.0 / 24;
  const auto hour = [&](const std::vector<std::string>& iIDs) {
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(Inst());
    for (const std::string& id : iIDs) playlist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id)));
    return TRef<IPlaylist>(playlist.get());
  };
  TEditPlaylistItemForm* itemWindow = nullptr;
  std::unique_ptr<TDBBatchPlaylistImportForm> batch;
  bool saved = true;
  struct TCase {
    std::string Name;
    std::function<void(TDBMainForm&)> Prepare, Run, Check;
  };
  const std::vector<TCase> cases = {
      {"an item window's save",
       [&](TDBMainForm& iForm) {
         ASSERT_TRUE(Focus({"Folders", "Rock"}));
         iForm.EditItemByID(iForm.ItemList()->Model().GetDatabaseID(3));
         ASSERT_TRUE(ProcessEventsUntil([&] { return iForm.ItemWindows().size() == 1; }));
         itemWindow = iForm.ItemWindows().front();
         itemWindow->findChild<QLineEdit*>("edTitle")->setText("Left Behind");
       },
       [&](TDBMainForm&) { itemWindow->OKButton()->click(); },
       [&](TDBMainForm& iForm) { EXPECT_FALSE(iForm.ItemSavePending()); }},
      {"Mass Edit reading the selection",
       [&](TDBMainForm& iForm) {
         ASSERT_TRUE(Focus({"Artists", "Lumen"}));
         iForm.ItemList()->selectAll();
       },
       [&](TDBMainForm& iForm) { iForm.MassEditSelection(); },
       [&](TDBMainForm& iForm) {
         EXPECT_FALSE(iForm.MassEditing());
         for (QWidget* window : QApplication::topLevelWidgets())
           EXPECT_EQ(dynamic_cast<TMassEditItemForm*>(window), nullptr);
       }},
      {"the playlist page's save",
       [&](TDBMainForm& iForm) {
         ASSERT_TRUE(Focus({"Folders", "Rock"}));
         const TDBItemListModel& model = iForm.ItemList()->Model();
         fDB->SavePlaylist(slot, 0, hour({model.GetDatabaseID(0)}));
         ASSERT_TRUE(iForm.LoadSlot(true, slot));
         ASSERT_TRUE(WaitForHour(iForm));
         iForm.PlaylistOf(0)->Add(TRef<IInterface>(fDB->CreatePlaylistItem(model.GetDatabaseID(1))));
       },
       [&](TDBMainForm& iForm) { saved = iForm.SavePlaylists(); },
       [&](TDBMainForm& iForm) {
         EXPECT_FALSE(saved);
         EXPECT_TRUE(iForm.IsPlaylistModified());
       }},
      {"Playlist Import saving its hours",
       [&](TDBMainForm&) {
         ASSERT_TRUE(Focus({"Folders", "Rock"}));
         const TDBItemListModel& model = fWindow->ItemList()->Model();
         batch = std::make_unique<TDBBatchPlaylistImportForm>(
             nullptr, 0, slot,
             std::vector<TRef<IPlaylist>>{hour({model.GetDatabaseID(0), model.GetDatabaseID(1), model.GetDatabaseID(2)})},
             DB(), Inst());
         batch->show();
         batch->pcMain->setCurrentIndex(1);
         QTest::mouseClick(batch->btnOutputGenerate, Qt::LeftButton);
         ASSERT_FALSE(batch->Output().empty());
       },
       [&](TDBMainForm&) { batch->Save(); },
       [&](TDBMainForm&) { EXPECT_NE(batch->result(), QDialog::Accepted); }},
  };
  // The connection's references (its count after one more was taken).
  const auto references = [&] {
    const int32_t count = fDB->_AddRef() - 1;
    fDB->_Release();
    return count;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // What holds the connection besides the window and the work.
    const int32_t alone = references();
    TDBMainForm* form = Open();
    c.Prepare(*form);
    if (HasFatalFailure()) return;
    TLibraryFileHold file(fFile);
    file.Hold();
    std::optional<TTerminationRequests> termination;
    termination.emplace();
    // The signal once the progress window showed for a few ticks: its work
    // waits for the file by then.
    bool raised = false;
    int ticks = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (raised) return;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* progress = dynamic_cast<TProgressForm*>(window); progress && progress->isVisible() && ++ticks >= 10) {
          raised = true;
          std::raise(SIGTERM);
          return;
        }
    });
    poll.start(5);
    const auto before = std::chrono::steady_clock::now();
    c.Run(*form);
    const auto took = std::chrono::steady_clock::now() - before;
    poll.stop();
    EXPECT_TRUE(raised);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(TerminationRequested());
    c.Check(*form);
    const auto closing = std::chrono::steady_clock::now();
    batch.reset();
    fWindow.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
    termination.reset();
    ClearTerminationRequest();
    file.Release();
    EXPECT_TRUE(ProcessEventsUntil([&] { return references() == alone; }, 60000)) << references() << " / " << alone;
  }
}
}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

class DBPlaylistPageTest : public DBMainFormTest {
 protected:
  TRef<IPlaylistItem> Song(int i) { return fDB->CreatePlaylistItem(std::to_string(i + 1)); }
  TDateTime Day() const { return EncodeDateTime(2026, 12, 14, 0, 0, 0, 0); }
};

TEST_F(DBPlaylistPageTest, OneSubPlaylistHasNoTabsAndNextPastElevenIsMidnight) {
  TDBMainForm* form = Open();
  EXPECT_EQ(form->SubPlaylistCount(), 1);
  EXPECT_TRUE(form->tcSubPlaylists->isHidden());
  ASSERT_TRUE(form->LoadSlot(true, Day() + 22.0 / 24));
  ASSERT_TRUE(WaitForHour(*form));
  form->NextSlot();
  form->NextSlot();
  EXPECT_EQ(form->PlaylistSlot(), Day() + 1);
  EXPECT_EQ(form->dtSlotDate->date(), QDate(2026, 12, 15));
  EXPECT_EQ(form->cbSlotHour->currentIndex(), 0);
  form->PreviousSlot();
  EXPECT_EQ(form->cbSlotHour->currentIndex(), 23);
  // Two sub-playlists: a tab each.
  fWindow.reset();
  Send("PUT", "/subplaylists/",
       R"([{"Name":"Master Playlist","TargetDuration":3600},{"Name":"News","TargetDuration":300}])");
  form = Open();
  ASSERT_EQ(form->SubPlaylistCount(), 2);
  EXPECT_FALSE(form->tcSubPlaylists->isHidden());
  EXPECT_EQ(form->tcSubPlaylists->tabText(1), "News");
}

// Edit Attributes shows one row of buttons; a name holding "=" (which
// would come back cut at it) is refused with a message and the dialog stays
// with what was typed.
TEST_F(DBPlaylistPageTest, EditAttributesHasOneButtonRowAndRefusesEqualsInNames) {
  TDBMainForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsPlaylist);
  ASSERT_TRUE(form->LoadSlot(true, Day() + 9.0 / 24));
  ASSERT_TRUE(WaitForHour(*form));
  int okButtons = -1;
  std::vector<std::string> messages;
  bool stayed = false;
  TModalDriver driver([&](QWidget* iModal) {
    if (dynamic_cast<TMessageForm*>(iModal)) {
      messages.push_back(MessageOf(iModal));
      PressMessageButton(iModal, 0);
      return;
    }
    okButtons = 0;
    for (QPushButton* button : iModal->findChildren<QPushButton*>())
      if (button->isVisible() && button->text().remove('&') == "OK") ++okButtons;
    auto* editor = iModal->findChild<TEditAttributesForm*>();
    ASSERT_TRUE(editor);
    QTableWidget* grid = editor->OtherAttributes();
    grid->insertRow(0);
    grid->setItem(0, 0, new QTableWidgetItem("a=b"));
    grid->setItem(0, 1, new QTableWidgetItem("c"));
    auto* box = iModal->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(box);
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    stayed = iModal->isVisible() && grid->rowCount() == 1;
    grid->item(0, 0)->setText("ab");
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
  });
  form->acEditAttributes->trigger();
  EXPECT_EQ(okButtons, 1);
  EXPECT_TRUE(stayed);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\"a=b\""), std::string::npos) << messages[0];
  EXPECT_NE(form->lbAttributes->text().toStdString().find("ab"), std::string::npos)
      << form->lbAttributes->text().toStdString();
}

TEST_F(DBPlaylistPageTest, AModifiedHourAsksBeforeItGoesAndCancelKeepsEverything) {
  TDBMainForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsPlaylist);
  ASSERT_TRUE(form->LoadSlot(true, Day() + 9.0 / 24));
  ASSERT_TRUE(WaitForHour(*form));
  TRef<TDatabasePlaylist> hour = form->PlaylistOf(0);
  for (int i = 0; i < 5; ++i) hour->Add(TRef<IInterface>(Song(i)));
  ProcessEvents();
  EXPECT_EQ(form->StatusText().rfind("5 items, total ", 0), 0u) << form->StatusText();
  KeepReferenceImage(form->grab().toImage(), "DBMainForm-Playlist");
  {
    TMessageAnswers answers({2});
    form->NextSlot();
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "Playlist has been modified. Save it?");
  }
  EXPECT_EQ(form->PlaylistSlot(), Day() + 9.0 / 24);
  EXPECT_EQ(hour->GetCount(), 5);
  // Generating asks too.
  {
    TMessageAnswers answers({2});
    form->GenerateFromTemplate("1");
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(hour->GetCount(), 5);
  // Yes saves, and the hour reads back with its entries.
  {
    TMessageAnswers answers({0});
    form->NextSlot();
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(form->PlaylistSlot(), Day() + 10.0 / 24);
  EXPECT_EQ(fDB->GetPlaylistEx(Day() + 9.0 / 24, fDB->GetStation(), 0)->GetCount(), 5);
  {
    TMessageAnswers answers;
    form->PreviousSlot();
    EXPECT_TRUE(answers.fMessages.empty());
  }
  ASSERT_TRUE(WaitForHour(*form));
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 5);
  // An edit undone still counts as a change once it was seen.
  TRef<IInterface> last = form->PlaylistOf(0)->GetListItem(4);
  form->PlaylistOf(0)->Delete(4);
  EXPECT_TRUE(form->IsPlaylistModified());
  form->PlaylistOf(0)->Add(last);
  EXPECT_TRUE(form->IsPlaylistModified());
  // No: the changes go, the next hour loads.
  {
    TMessageAnswers answers({1});
    form->NextSlot();
  }
  EXPECT_EQ(form->PlaylistSlot(), Day() + 10.0 / 24);
}

TEST_F(DBPlaylistPageTest, AnImportedPlaylistFileFillsTheShownHourAfterAskingToSave) {
  RegisterQXPPlaylistStorages(Inst()->GetFactory());
  TDBMainForm* form = Open();
  ASSERT_TRUE(form->LoadSlot(true, Day() + 14.0 / 24));
  ASSERT_TRUE(WaitForHour(*form));
  // A playlist file of three library songs.
  TRef<IPlaylist> file = CreateTemporaryPlaylist(Inst());
  for (int i = 0; i < 3; ++i) file->Add(TRef<IInterface>(Song(i)));
  const std::string path = fInstance->GetRootFolder() + "import.qxp";
  Supports<IPersistentList>(file)->SaveToFile(path);
  form->PlaylistOf(0)->Add(TRef<IInterface>(Song(9)));
  SetFileDialogRunner([&](const TFileDialogRequest&) {
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {path};
    return answer;
  });
  {
    // Cancel: nothing happens.
    TMessageAnswers answers({2});
    form->ImportSinglePlaylist();
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 1);
  {
    TMessageAnswers answers({1});
    form->ImportSinglePlaylist();
  }
  SetFileDialogRunner(nullptr);
  ASSERT_EQ(form->PlaylistOf(0)->GetCount(), 3);
  EXPECT_EQ(Supports<IPlaylistItem>(form->PlaylistOf(0)->GetListItem(2))->GetDatabaseID(), "3");
  EXPECT_TRUE(form->IsPlaylistModified());
}

TEST_F(DBPlaylistPageTest, AStationChangeOnAModifiedHourAsksFirst) {
  Send("POST", "/stations/", R"({"Name":"Second Station"})");
  fDB->SetActive(false);
  fDB->SetActiveSync();
  TDBMainForm* form = Open();
  ASSERT_TRUE(form->mnuStation->menuAction()->isVisible());
  ASSERT_EQ(form->mnuStation->actions().size(), 2);
  const std::string station = fDB->GetStation();
  form->PlaylistOf(0)->Add(TRef<IInterface>(Song(0)));
  {
    TMessageAnswers answers({2});
    form->mnuStation->actions()[1]->trigger();
    ProcessEvents();
    EXPECT_EQ(answers.fMessages.size(), 1u);
  }
  EXPECT_EQ(fDB->GetStation(), station);
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 1);
  {
    TMessageAnswers answers({1});
    form->mnuStation->actions()[1]->trigger();
    ProcessEvents();
  }
  EXPECT_NE(fDB->GetStation(), station);
  EXPECT_NE(form->windowTitle().toStdString().find("Second Station"), std::string::npos);
  ASSERT_TRUE(WaitForHour(*form));
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 0);
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

class DBPlaylistPageWaitTest : public DBMainFormTest {
 protected:
  TDateTime Day() const { return EncodeDateTime(2026, 12, 14, 0, 0, 0, 0); }
  // An hour of iCount library songs, saved.
  void SaveHour(TDateTime iSlot, int iCount) {
    TRef<IPlaylist> hour = CreateTemporaryPlaylist(Inst());
    for (int i = 0; i < iCount; ++i) hour->Add(TRef<IInterface>(fDB->CreatePlaylistItem(std::to_string(i + 1))));
    fDB->SavePlaylist(iSlot, 0, hour);
  }
  TRef<ISQLConnection> Hold() {
    TRef<ISQLConnection> other = TDBConnectionLite::CreateConnection(fFile, "");
    other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
    return other;
  }
  static void Release(const TRef<ISQLConnection>& iOther) { iOther->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared(); }
};

// The library held by another program while Next is pressed twice: the
// window keeps going (its timer fires), the page says it loads and takes
// no change meanwhile; freed, the second hour asked for is shown, not the
// first.
TEST_F(DBPlaylistPageWaitTest, AHeldLibraryKeepsThePageGoingAndTheNewestHourWins) {
  SaveHour(Day() + 10.0 / 24, 2);
  SaveHour(Day() + 11.0 / 24, 4);
  TDBMainForm* form = Open();
  form->pcMain->setCurrentWidget(form->tsPlaylist);
  ASSERT_TRUE(form->LoadSlot(true, Day() + 9.0 / 24));
  ASSERT_TRUE(WaitForHour(*form));
  EXPECT_TRUE(form->PlaylistView()->isEnabled());
  TRef<ISQLConnection> other = Hold();
  const auto before = std::chrono::steady_clock::now();
  form->acNext->trigger();
  form->acNext->trigger();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_TRUE(form->SlotLoading());
  EXPECT_EQ(form->PlaylistSlot(), Day() + 11.0 / 24);
  EXPECT_EQ(form->cbSlotHour->currentIndex(), 11);
  EXPECT_EQ(form->lbAttributes->text(), "Loading playlists...");
  EXPECT_FALSE(form->PlaylistView()->isEnabled());
  EXPECT_EQ(form->PlaylistView()->viewport()->cursor().shape(), Qt::BusyCursor);
  for (QAction* action : {form->acSave, form->acClear, form->acImportPlaylist, form->acEditAttributes})
    EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
  EXPECT_FALSE(form->btnGenerate->isEnabled());
  EXPECT_TRUE(form->acNext->isEnabled());
  EXPECT_FALSE(form->IsPlaylistModified());
  EXPECT_FALSE(form->SavePlaylists());
  Release(other);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->SlotLoading(); }, 30000));
  ProcessEventsUntil([] { return false; }, 300);
  EXPECT_TRUE(form->SlotLoaded());
  EXPECT_EQ(form->PlaylistSlot(), Day() + 11.0 / 24);
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 4);
  EXPECT_TRUE(form->PlaylistView()->isEnabled());
  EXPECT_NE(form->PlaylistView()->viewport()->cursor().shape(), Qt::BusyCursor);
  EXPECT_NE(form->lbAttributes->text(), "Loading playlists...");
  form->UpdateActions();
  EXPECT_TRUE(form->acSave->isEnabled());
  EXPECT_FALSE(form->IsPlaylistModified());
}

// A window opened on a held library is there at once and loads its first
// hour and sub-playlists when freed; one closed while its hour hangs waits
// for nothing.
TEST_F(DBPlaylistPageWaitTest, TheWindowOpensOnAHeldLibraryAndClosesWhileItsHourHangs) {
  Send("PUT", "/subplaylists/",
       R"([{"Name":"Master Playlist","TargetDuration":3600},{"Name":"News","TargetDuration":300}])");
  TRef<ISQLConnection> other = Hold();
  const auto before = std::chrono::steady_clock::now();
  fWindow = std::make_unique<TDBMainForm>(Inst(), DB(), false);
  fWindow->show();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  ProcessEventsUntil([] { return false; }, 200);
  EXPECT_TRUE(fWindow->SlotLoading());
  EXPECT_EQ(fWindow->SubPlaylistCount(), 1);
  Release(other);
  ASSERT_TRUE(WaitForHour(*fWindow));
  EXPECT_TRUE(fWindow->SlotLoaded());
  EXPECT_EQ(fWindow->SubPlaylistCount(), 2);
  EXPECT_EQ(fWindow->tcSubPlaylists->tabText(1), "News");

  other = Hold();
  fWindow->NextSlot();
  ASSERT_TRUE(fWindow->SlotLoading());
  const auto closing = std::chrono::steady_clock::now();
  fWindow.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
  Release(other);
  ProcessEventsUntil([] { return false; }, 300);
}

// An hour the database cannot give is named on the page, shows nothing of
// the hour before and can be neither changed nor saved; the next hour read
// is shown as usual.
TEST_F(DBPlaylistPageWaitTest, AnHourThatCannotBeReadIsNamedAndCannotBeSaved) {
  SaveHour(Day() + 9.0 / 24, 3);
  TDBMainForm* form = Open();
  ASSERT_TRUE(form->LoadSlot(true, Day() + 9.0 / 24));
  ASSERT_TRUE(WaitForHour(*form));
  ASSERT_EQ(form->PlaylistOf(0)->GetCount(), 3);
  fDB->SetActive(false);
  form->NextSlot();
  ASSERT_TRUE(WaitForHour(*form));
  EXPECT_FALSE(form->SlotLoaded());
  EXPECT_EQ(form->lbAttributes->text().toStdString().rfind("Error loading playlist: ", 0), 0u)
      << form->lbAttributes->text().toStdString();
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 0);
  EXPECT_FALSE(form->PlaylistView()->isEnabled());
  EXPECT_FALSE(form->IsPlaylistModified());
  EXPECT_FALSE(form->SavePlaylists());
  fDB->SetActiveSync();
  form->PreviousSlot();
  ASSERT_TRUE(WaitForHour(*form));
  EXPECT_TRUE(form->SlotLoaded());
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 3);
}

// Save while the library is held: the playlists are checked and written on
// a worker behind a progress window while the window goes on, and the page
// takes no change of hour nor a second save meanwhile.  A save that fails
// says so and keeps the hour as edited, to be saved again.
TEST_F(DBPlaylistPageWaitTest, SavingToAHeldLibraryKeepsTheWindowGoingAndAFailureKeepsTheEdits) {
  const TDateTime slot = Day() + 9.0 / 24;
  SaveHour(slot, 2);
  TDBMainForm* form = Open();
  ASSERT_TRUE(form->LoadSlot(true, slot));
  ASSERT_TRUE(WaitForHour(*form));
  const auto stored = [&] { return fDB->GetPlaylistEx(slot, fDB->GetStation(), 0)->GetCount(); };
  form->PlaylistOf(0)->Add(TRef<IInterface>(fDB->CreatePlaylistItem("3")));
  ASSERT_TRUE(form->IsPlaylistModified());
  TLibraryFileHold file(fFile);
  file.Hold();
  bool waited = false;
  TReleaseWhileWaiting release(file, [&] { return form->PlaylistSaving(); }, [&] {
    waited = true;
    EXPECT_TRUE(IsModalOf<TProgressForm>());
    for (QAction* action : {form->acSave, form->acNext, form->acPrevious, form->acClear})
      EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(form->SavePlaylists()) << "saved a second time meanwhile";
  });
  EXPECT_TRUE(form->SavePlaylists());
  EXPECT_TRUE(release.Released);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(form->PlaylistSaving());
  EXPECT_EQ(stored(), 3);
  EXPECT_FALSE(form->IsPlaylistModified());
  EXPECT_TRUE(form->acSave->isEnabled());

  form->PlaylistOf(0)->Add(TRef<IInterface>(fDB->CreatePlaylistItem("4")));
  fDB->SetActive(false);
  std::string error;
  try {
    form->SavePlaylists();
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error.rfind("Error saving playlist: ", 0), 0u) << error;
  EXPECT_TRUE(form->IsPlaylistModified());
  EXPECT_EQ(form->PlaylistOf(0)->GetCount(), 4);
  fDB->SetActiveSync();
  EXPECT_TRUE(form->SavePlaylists());
  EXPECT_EQ(stored(), 4);
  EXPECT_FALSE(form->IsPlaylistModified());
}

}  // namespace
}  // namespace tessaron::test
