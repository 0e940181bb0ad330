// The database tree on a real library (a SQLite file and a database on the
// loopback PostgreSQL server): folders and items level by level as the user
// expands them, connecting and disconnecting from the menu, databases that
// come and go while the tree is open, and what a selection hands over.
#include <QAction>
#include <QHeaderView>
#include <QStyle>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QtTest/QTest>

#include "DatabaseBrowserTestSupport.h"
#include "browsers/DatabaseTreeView.h"
#include "gui/GUIHelpers.h"
#include "db/ServerConnection.h"
#include "interfaces/Logger.h"
#include "editors/TextPlaylistTreeView.h"
#include "model/Playlist.h"
#include "interfaces/Playlist.h"

namespace tessaron::test {
namespace {

class DatabaseTreeViewTest : public DatabaseBrowserFixture {
 protected:
  void CloseWindows() override { fView.reset(); }

  TDatabaseTreeView& View() {
    if (!fView) {
      fView = std::make_unique<TDatabaseTreeView>(nullptr, Inst());
      fView->resize(400, 500);
      fView->show();
      ProcessEvents();
    }
    return *fView;
  }
  // The captions of a node's children ("" : the root level).
  std::vector<std::string> Children(const QModelIndex& iParent) {
    std::vector<std::string> result;
    QAbstractItemModel* model = View().model();
    for (int row = 0; row < model->rowCount(iParent); ++row)
      result.push_back(model->index(row, 0, iParent).data().toString().toStdString());
    return result;
  }
  QModelIndex Child(const QModelIndex& iParent, const std::string& iCaption) {
    QAbstractItemModel* model = View().model();
    for (int row = 0; row < model->rowCount(iParent); ++row)
      if (model->index(row, 0, iParent).data().toString().toStdString() == iCaption)
        return model->index(row, 0, iParent);
    ADD_FAILURE() << "no node " << iCaption;
    return {};
  }
  // Expands a node the way the user does: focus it, press the right arrow.
  void ExpandByKey(const QModelIndex& iIndex) {
    View().setCurrentIndex(iIndex);
    QTest::keyClick(View().viewport(), Qt::Key_Right);
    WaitLoaded();
  }
  // The database fills an expanded node on a thread of its own.
  void WaitLoaded() {
    ASSERT_TRUE(ProcessEventsUntil([&] { return !View().IsLoading(); }));
    ProcessEvents();
  }
  std::vector<std::string> Titles(const TRef<IPlaylist>& iPlaylist) {
    std::vector<std::string> titles;
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) titles.push_back(iPlaylist->GetItem(i)->GetTitle());
    return titles;
  }
  using Lines = std::vector<std::string>;

  std::unique_ptr<TDatabaseTreeView> fView;
};

TEST_P(DatabaseTreeViewTest, FoldersAndItemsAppearLevelByLevelAndExpandingAgainNeverDuplicates) {
  Connect(fDB);
  const std::string a = Folder("A", ""), b = Folder("B", a);
  Song("Band", "In A", a, 45);
  Song("Band", "Also In A", a, 3723);
  Song("Band", "In B", b);
  Song("Solo", "Loose", "");

  ASSERT_EQ(Children({}), Lines{"Music Library"});
  const QModelIndex root = View().model()->index(0, 0);
  EXPECT_EQ(View().ImageIndexOf(root), diDatabase);
  EXPECT_TRUE(View().model()->hasChildren(root));
  ExpandByKey(root);
  EXPECT_EQ(Children(root), (Lines{"Folders", "Artists", "Types", "Attributes"}));
  ExpandByKey(Child(root, "Folders"));
  EXPECT_EQ(Children(Child(root, "Folders")), (Lines{"A", "Unsorted"}));
  const QModelIndex folderA = Child(Child(root, "Folders"), "A");
  ExpandByKey(folderA);
  EXPECT_EQ(Children(folderA), (Lines{"B", "Band - Also In A", "Band - In A"}));
  // Durations in the second column: 45 s and 1 h 2 min 3 s.
  const QModelIndex song = Child(folderA, "Band - In A");
  EXPECT_EQ(song.siblingAtColumn(1).data().toString().toStdString(), "0:45");
  EXPECT_EQ(Child(folderA, "Band - Also In A").siblingAtColumn(1).data().toString().toStdString(), "1:02:03");
  EXPECT_EQ(View().ImageIndexOf(song), diItem);
  EXPECT_EQ(View().ImageIndexOf(folderA), diFolder);
  EXPECT_EQ(View().ImageIndexOf(Child(root, "Artists")), diArtists);

  // Expanding a loaded level again, collapsing and expanding, and the
  // refresh of the focused level all read it anew: nothing twice.
  View().expand(folderA);
  WaitLoaded();
  EXPECT_EQ(Children(folderA).size(), 3u);
  QTest::keyClick(View().viewport(), Qt::Key_Left);
  QTest::keyClick(View().viewport(), Qt::Key_Right);
  WaitLoaded();
  EXPECT_EQ(Children(folderA).size(), 3u);
  View().setCurrentIndex(Child(folderA, "Band - In A"));
  View().ReloadFocusedLevel();
  WaitLoaded();
  EXPECT_EQ(Children(folderA), (Lines{"B", "Band - Also In A", "Band - In A"}));
  EXPECT_EQ(View().currentIndex().data().toString().toStdString(), "Band - In A");
  // A root node focused: nothing happens.
  View().setCurrentIndex(root);
  View().ReloadFocusedLevel();
  EXPECT_EQ(Children(root).size(), 4u);

  View().clearSelection();
  // A folder selected hands over its loaded items in tree order, nothing of
  // the collapsed sub-folder; a song selected with its folder comes once.
  View().selectionModel()->select(Child(folderA, "Band - In A"),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  View().selectionModel()->select(folderA, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The items come from the database on a thread of their own.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View().IsFetchingSelection(); }));
  TRef<IPlaylist> selection = View().GetSelection();
  EXPECT_EQ(Titles(selection), (Lines{"Also In A", "In A"}));
  EXPECT_EQ(selection->GetItem(0)->GetDatabase(), fDB->GetUniqueID());
  // Clones: each call a new playlist with new items.
  EXPECT_NE(View().GetSelection()->GetItem(0).get(), selection->GetItem(0).get());
  EXPECT_TRUE(View().HasDragData(IPlaylist::IID));
  EXPECT_FALSE(View().HasDragData(IBaseList::IID));
  EXPECT_THROW(View().GetDragData(IBaseList::IID), Exception);
  EXPECT_TRUE(View().CanDragFrom(folderA));
  EXPECT_FALSE(View().CanDragFrom(Child(root, "Folders")));
  // Dropped on a playlist view, the selection goes in as items.
  TRef<IPlaylist> target = CreatePlaylist(Inst());
  TTextPlaylistTreeView playlistView(nullptr, "", Inst());
  playlistView.SetList(TRef<IBaseList>(target.get()));
  std::unique_ptr<QMimeData> data(new QMimeData());
  ASSERT_TRUE(playlistView.CanDrop(data.get(), &View(), -1));
  ASSERT_TRUE(playlistView.Drop(data.get(), &View(), -1, TDropMode::Below, {}));
  EXPECT_EQ(Titles(target), (Lines{"Also In A", "In A"}));
  KeepReferenceImage(View().grab().toImage(), std::string("database_tree_") + BrowserDBKindName({GetParam(), 0}));

  // Copy puts the selection on the clipboard as a playlist.
  View().UpdatePopupMenu();
  ASSERT_TRUE(View().CopyAction()->isEnabled());
  QApplication::clipboard()->clear();
  View().CopyAction()->trigger();
  ASSERT_TRUE(ProcessEventsUntil([] { return QApplication::clipboard()->mimeData()->hasFormat("Tessaron Playlist"); }));
  EXPECT_NE(QApplication::clipboard()->mimeData()->text().toStdString().find("Also In A"), std::string::npos);
}

// The "Duration" header is not cut: the column is as wide as its caption
// with the header's margins, and as a duration of hours.
TEST_P(DatabaseTreeViewTest, TheDurationColumnHoldsItsCaption) {
  TDatabaseTreeView& view = View();
  QHeaderView* header = view.header();
  const QString caption = view.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString();
  EXPECT_EQ(StdStr(caption), "Duration");
  const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  EXPECT_GE(header->sectionSize(1), header->fontMetrics().horizontalAdvance(caption) + 2 * margin);
  EXPECT_GE(header->sectionSize(1), view.fontMetrics().horizontalAdvance("00:00:00") + 12);
}

TEST_P(DatabaseTreeViewTest, TheMenuConnectsAndDisconnectsADatabase) {
  ASSERT_EQ(Children({}), Lines{"Music Library"});
  const QModelIndex root = View().model()->index(0, 0);
  View().setCurrentIndex(root);
  EXPECT_EQ(View().ImageIndexOf(root), diDisabled);
  EXPECT_FALSE(View().model()->hasChildren(root));
  View().UpdatePopupMenu();
  EXPECT_TRUE(View().ConnectAction()->isVisible());
  EXPECT_FALSE(View().DisconnectAction()->isVisible());
  EXPECT_FALSE(View().CopyAction()->isEnabled());

  View().ConnectAction()->trigger();
  // The node follows the state when the database's message arrives.
  ASSERT_TRUE(ProcessEventsUntil([&] { return View().model()->hasChildren(View().model()->index(0, 0)); }));
  EXPECT_EQ(View().ImageIndexOf(View().model()->index(0, 0)), diDatabase);
  EXPECT_EQ(fDB->GetState(), dsConnected);
  EXPECT_TRUE(View().model()->hasChildren(View().model()->index(0, 0)));
  View().UpdatePopupMenu();
  EXPECT_FALSE(View().ConnectAction()->isVisible());
  EXPECT_TRUE(View().DisconnectAction()->isVisible());
  ExpandByKey(View().model()->index(0, 0));
  EXPECT_EQ(Children(View().model()->index(0, 0)).size(), 4u);

  // Disconnecting takes the loaded levels away.
  View().setCurrentIndex(View().model()->index(0, 0));
  View().DisconnectAction()->trigger();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View().model()->hasChildren(View().model()->index(0, 0)); }));
  EXPECT_EQ(View().ImageIndexOf(View().model()->index(0, 0)), diDisabled);
  EXPECT_EQ(View().model()->rowCount(View().model()->index(0, 0)), 0);
  EXPECT_FALSE(View().model()->hasChildren(View().model()->index(0, 0)));
  View().UpdatePopupMenu();
  EXPECT_TRUE(View().ConnectAction()->isVisible());
}

TEST_P(DatabaseTreeViewTest, DatabasesAddedOrEnabledWhileTheTreeIsOpenAppearAndFollowTheirState) {
  ASSERT_EQ(Children({}), Lines{"Music Library"});
  // A disabled database has no visible node; enabling it shows it.
  fDB->SetEnabled(false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return View().isRowHidden(0, {}); }));
  fDB->SetEnabled(true);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View().isRowHidden(0, {}); }));

  // A second database configured now gets its node, and its node follows
  // its connection like the first one's.
  TRef<IDBConnection> second = AddDatabase("Second Studio");
  ASSERT_TRUE(ProcessEventsUntil([&] { return Children({}) == Lines{"Music Library", "Second Studio"}; }));
  const QModelIndex node = View().RootNodeOf(TRef<IDatabase>(second.get()));
  ASSERT_TRUE(node.isValid());
  EXPECT_EQ(View().ImageIndexOf(node), diDisabled);
  Connect(second);
  ASSERT_TRUE(
      ProcessEventsUntil([&] { return View().model()->hasChildren(View().RootNodeOf(TRef<IDatabase>(second.get()))); }));
  ExpandByKey(View().RootNodeOf(TRef<IDatabase>(second.get())));
  EXPECT_EQ(Children(View().RootNodeOf(TRef<IDatabase>(second.get()))).size(), 4u);

  // A database taken out of the list loses its node; the others keep theirs.
  second->SetActive(false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return second->GetState() == dsDisconnected; }));
  fDatabases->Remove(TRef<IInterface>(static_cast<IDatabase*>(second.get())));
  ASSERT_TRUE(ProcessEventsUntil([&] { return Children({}) == Lines{"Music Library"}; }));
}

// A database server that stops answering while the user expands a folder:
// the level shows "Loading...", the window goes on (a timer of the window
// keeps firing), the request's time-out ends in the system log and the
// window lives on; with the server back the same level comes.
TEST_P(DatabaseTreeViewTest, AHungServerNeverHoldsTheWindowWhileALevelLoads) {
  if (GetParam() != TBrowserDBKind::PostgreSQL) GTEST_SKIP() << "a server that hangs is a server's case";
  auto* server = dynamic_cast<TDBConnectionProPG*>(fDB.get());
  ASSERT_NE(server, nullptr);
  server->SetRequestTimeout(3);
  Connect(fDB);
  Folder("A", "");
  const QModelIndex root = View().model()->index(0, 0);
  ExpandByKey(root);
  ASSERT_EQ(Children(root), (Lines{"Folders", "Artists", "Types", "Attributes"}));

  TPostgresTestServer::Get()->Freeze();
  struct TResume {
    ~TResume() { TPostgresTestServer::Get()->Resume(); }
  } resume;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  View().setCurrentIndex(Child(root, "Folders"));
  QTest::keyClick(View().viewport(), Qt::Key_Right);
  // Back at once, the level loading behind its line.
  ASSERT_TRUE(View().IsLoading());
  EXPECT_EQ(Children(Child(root, "Folders")), Lines{"Loading..."});
  EXPECT_EQ(View().ImageIndexOf(View().model()->index(0, 0, Child(root, "Folders"))), diConnecting);
  // The timer keeps firing while the request waits for the server.
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 20 || !View().IsLoading(); }, 60000));
  EXPECT_TRUE(View().IsLoading()) << "the level came although the server hangs";
  EXPECT_GE(ticks, 20);
  // The request gives up: its error is in the system log, the window goes on.
  ASSERT_TRUE(ProcessEventsUntil([&] { return !View().IsLoading(); }, 60000));
  const TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
  EXPECT_TRUE(ProcessEventsUntil([&] {
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      // The request's time-out, or the lost connection that the connect
      // thread saw first on a slow machine.
      if (entries->GetItem(i)->GetMessage().rfind("Error reading Music Library: ", 0) == 0) return true;
    return false;
  }));
  const int before = ticks;
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks > before; }));

  // The server back, the level comes.
  TPostgresTestServer::Get()->Resume();
  ASSERT_TRUE(ProcessEventsUntil([&] { return fDB->GetState() == dsConnected; }, 60000));
  ASSERT_TRUE(ProcessEventsUntil([&] { return View().model()->hasChildren(View().model()->index(0, 0)); }, 60000));
  ExpandByKey(View().model()->index(0, 0));
  const QModelIndex folders = Child(View().model()->index(0, 0), "Folders");
  ExpandByKey(folders);
  EXPECT_EQ(Children(folders), (Lines{"A", "Unsorted"}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DatabaseTreeViewTest,
                         ::testing::Values(TBrowserDBKind::SQLite, TBrowserDBKind::PostgreSQL), BrowserDBKindName);

}  // namespace
}  // namespace tessaron::test
