#include "gui/ListTreeView.h"

#include <QAccessible>
#include <QHeaderView>
#include <QMenu>
#include <functional>
#include <thread>

#include "GUITestSupport.h"
#include "model/Playlist.h"
#include "model/SilencePlaylistItem.h"

namespace tessaron {
namespace {

// Rows show the items' titles.
class TTitleListView : public TObservableListTreeView {
 public:
  TTitleListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TObservableListTreeView(iOwner, iInstance) {
    SetColumns({"Title"});
    SetListMessages("PLAYLIST_CHANGE", "PLAYLIST_ITEMCHANGE", "PLAYLIST_METADATACHANGE");
  }
  QString GetNodeText(const TListNode& iNode, int iColumn) override {
    auto item = Supports<IPlaylistItem>(iNode.Item);
    return item ? QString::fromStdString(item->GetTitle()) : QString();
  }
  int fChanged = 0;

 protected:
  void ListItemChanged(const TRef<IInterface>& iItem, int iRow) override {
    ++fChanged;
    TObservableListTreeView::ListItemChanged(iItem, iRow);
  }
};

class ListTreeViewTest : public ::testing::Test {
 protected:
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(inst);
  TTitleListView view{nullptr, inst};

  TRef<IPlaylistItem> NewItem(const std::string& iTitle) {
    auto item = CreateObject<TSilencePlaylistItem>(inst);
    item->SetTitle(iTitle);
    item->SetDuration(10);
    return TRef<IPlaylistItem>(item.get());
  }
  void Fill(const std::vector<std::string>& iTitles) {
    playlist->BeginUpdate();
    for (auto& t : iTitles) playlist->Add(TRef<IInterface>(NewItem(t).get()));
    playlist->EndUpdate();
  }
  std::string Rows() {
    std::string text;
    for (int r = 0; r < view.Model().rowCount(); ++r) {
      if (r) text += ' ';
      text += view.Model().data(view.Model().index(r, 0), Qt::DisplayRole).toString().toStdString();
    }
    return text;
  }
  std::string Titles() {
    std::string text;
    for (int32_t i = 0; i < playlist->GetCount(); ++i) {
      if (i) text += ' ';
      text += playlist->GetItem(i)->GetTitle();
    }
    return text;
  }
  std::string Selected() {
    std::string text;
    for (int r = 0; r < view.Model().rowCount(); ++r)
      if (view.selectionModel()->isRowSelected(r, {})) text += (text.empty() ? "" : " ") + view.Model().data(view.Model().index(r, 0), Qt::DisplayRole).toString().toStdString();
    return text;
  }
  std::string Focused() {
    const QModelIndex i = view.currentIndex();
    return i.isValid() ? view.Model().data(i, Qt::DisplayRole).toString().toStdString() : "";
  }
  void Select(int iRow) { view.selectionModel()->select(view.Model().index(iRow, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); }
  void Focus(int iRow) { view.selectionModel()->setCurrentIndex(view.Model().index(iRow, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); }
  // Runs iChange on another thread and waits until the rows show the list.
  void FromOtherThread(const std::function<void()>& iChange) {
    std::thread worker(iChange);
    worker.join();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Rows() == Titles(); })) << Rows() << " / " << Titles();
  }
};

TEST_F(ListTreeViewTest, BindingShowsTheEntriesInListOrderAndNoListEmptiesTheView) {
  Fill({"a", "b", "c"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  EXPECT_EQ(Rows(), "a b c");
  view.SetList({});
  EXPECT_EQ(view.Model().rowCount(), 0);
}

TEST_F(ListTreeViewTest, FollowsChangesFromAnotherThreadWithSelectionAndFocusKept) {
  Fill({"a", "b", "c", "d", "e"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  Select(1);
  Focus(3);  // b and d selected, d focused
  ASSERT_EQ(Selected(), "b d");

  // Insert in the middle: one new row, the others untouched.
  auto x = NewItem("x");
  FromOtherThread([&] { playlist->Insert(2, TRef<IInterface>(x.get())); });
  EXPECT_EQ(Rows(), "a b x c d e");
  EXPECT_EQ(Selected(), "b d");
  EXPECT_EQ(Focused(), "d");

  // Move the focused entry: it stays focused and selected.
  FromOtherThread([&] { playlist->Move(4, 0); });
  EXPECT_EQ(Rows(), "d a b x c e");
  EXPECT_EQ(Selected(), "d b");
  EXPECT_EQ(Focused(), "d");

  // Delete a selected entry that is not focused.
  FromOtherThread([&] { playlist->Delete(2); });
  EXPECT_EQ(Rows(), "d a x c e");
  EXPECT_EQ(Selected(), "d");
  EXPECT_EQ(Focused(), "d");

  // An item's change repaints its row only (through the list's item change).
  const int before = view.fChanged;
  FromOtherThread([&] { x->SetTitle("y"); });
  EXPECT_EQ(Rows(), "d a y c e");
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return view.fChanged > before; }));
  EXPECT_EQ(Selected(), "d");
  EXPECT_EQ(Focused(), "d");
}

TEST_F(ListTreeViewTest, DeletingTheFocusedRowMovesTheFocusToTheNextRowOrTheNewLast) {
  Fill({"a", "b", "c", "d"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  Select(0);
  Focus(1);
  FromOtherThread([&] { playlist->Delete(1); });
  EXPECT_EQ(Focused(), "c");
  EXPECT_EQ(Selected(), "a c");
  view.selectionModel()->clearSelection();
  Focus(2);  // d, the last row
  FromOtherThread([&] { playlist->Delete(2); });
  EXPECT_EQ(Rows(), "a c");
  EXPECT_EQ(Focused(), "c");
  EXPECT_EQ(Selected(), "c");
}

TEST_F(ListTreeViewTest, AMessageForAnUnchangedStateCausesNoSynchronisation) {
  Fill({"a", "b"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  int resets = 0, inserts = 0;
  auto c1 = QObject::connect(&view.Model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  auto c2 = QObject::connect(&view.Model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  // Two changes, synchronised by the first message; the second finds the state seen.
  auto c = NewItem("c"), d = NewItem("d");
  playlist->Add(TRef<IInterface>(c.get()));
  playlist->Add(TRef<IInterface>(d.get()));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Rows() == "a b c d"; }));
  test::ProcessEvents();
  EXPECT_EQ(inserts, 2);
  EXPECT_EQ(resets, 0);
  QObject::disconnect(c1);
  QObject::disconnect(c2);
}

// An entry added to or deleted from a long list reports only its own row
// changed: a view whose rows differ in height would otherwise measure and
// lay out every row again at each insert.
TEST_F(ListTreeViewTest, AnEntryAddedOrDeletedInALongListReportsNoOtherRowChanged) {
  std::vector<std::string> titles;
  for (int i = 0; i < 400; ++i) titles.push_back("e" + std::to_string(i));
  Fill(titles);
  view.SetList(TRef<IBaseList>(playlist.get()));
  Select(250);
  Focus(300);
  std::vector<std::pair<int, int>> changed;
  auto c = QObject::connect(&view.Model(), &QAbstractItemModel::dataChanged,
                            [&](const QModelIndex& iFirst, const QModelIndex& iLast) {
                              changed.emplace_back(iFirst.row(), iLast.row());
                            });
  struct TCase {
    const char* What;
    std::function<void()> Change;
    std::vector<std::pair<int, int>> Changed;
  };
  auto x = NewItem("x"), y = NewItem("y");
  const std::vector<TCase> cases = {
      {"insert", [&] { playlist->Insert(200, TRef<IInterface>(x.get())); }, {{200, 200}}},
      {"append", [&] { playlist->Add(TRef<IInterface>(y.get())); }, {{401, 401}}},
      {"delete", [&] { playlist->Delete(100); }, {}},
      {"delete the last", [&] { playlist->Delete(playlist->GetCount() - 1); }, {}},
  };
  for (const TCase& test : cases) {
    changed.clear();
    FromOtherThread(test.Change);
    EXPECT_EQ(changed, test.Changed) << test.What;
    EXPECT_EQ(Selected(), "e250 e300") << test.What;
    EXPECT_EQ(Focused(), "e300") << test.What;
  }
  QObject::disconnect(c);
}

TEST_F(ListTreeViewTest, SortedViewPlacesNewItemsBySortOrderAndHeaderClicksToggle) {
  Fill({"item10", "item9", "b"});
  view.SetSorting(true);
  view.sortByColumn(0, Qt::AscendingOrder);
  view.SetList(TRef<IBaseList>(playlist.get()));
  EXPECT_EQ(Rows(), "b item9 item10");  // natural order: 9 before 10
  auto a = NewItem("a");
  std::thread worker([&] { playlist->Add(TRef<IInterface>(a.get())); });
  worker.join();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return Rows() == "a b item9 item10"; })) << Rows();
  view.header()->setSortIndicator(0, Qt::DescendingOrder);
  EXPECT_EQ(Rows(), "item10 item9 b a");
}

TEST_F(ListTreeViewTest, SelectionDeletionAndTheContextMenu) {
  Fill({"a", "b", "c"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  Select(0);
  Select(2);
  auto selection = view.GetSelection();
  ASSERT_EQ(selection->GetCount(), 2);
  EXPECT_EQ(Supports<IPlaylistItem>(selection->GetListItem(1))->GetTitle(), "c");
  view.UpdatePopupMenu();
  EXPECT_TRUE(view.DeleteAction()->isVisible());
  EXPECT_TRUE(view.DeleteAction()->isEnabled());
  auto removed = view.DeleteSelected();
  EXPECT_EQ(removed->GetCount(), 2);
  EXPECT_EQ(Titles(), "b");
  view.SetReadOnly(true);
  view.UpdatePopupMenu();
  EXPECT_FALSE(view.DeleteAction()->isVisible());
  TTitleListView unbound(nullptr, inst);
  EXPECT_THROW(unbound.GetSelection(), Exception);
}

TEST_F(ListTreeViewTest, AccessibilityTreeReportsRowCountAndRowNames) {
  Fill({"Morning news", "Jingle", "Weather", "Song", "Traffic"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  view.resize(300, 200);
  view.show();
  Select(1);
  Focus(1);
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->role(), QAccessible::List);
  ASSERT_EQ(tree->childCount(), 5);
  std::vector<std::string> names;
  for (int i = 0; i < tree->childCount(); ++i) {
    QAccessibleInterface* row = tree->child(i);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->parent(), tree);
    EXPECT_EQ(tree->indexOfChild(row), i);
    names.push_back(row->text(QAccessible::Name).toStdString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Morning news", "Jingle", "Weather", "Song", "Traffic"}));
  EXPECT_EQ(tree->child(5), nullptr);
  const QAccessible::State state = tree->child(1)->state();
  EXPECT_TRUE(state.selectable);
  EXPECT_TRUE(state.focusable);
  EXPECT_TRUE(state.multiSelectable);
  EXPECT_TRUE(state.focused);
  EXPECT_TRUE(state.selected);
  EXPECT_FALSE(tree->child(0)->state().selected);
  // The same row object while the row lives; the count follows the list.
  QAccessibleInterface* last = tree->child(4);
  EXPECT_EQ(tree->child(4), last);
  FromOtherThread([&] { playlist->Delete(0); });
  EXPECT_EQ(tree->childCount(), 4);
  EXPECT_EQ(tree->child(0)->text(QAccessible::Name).toStdString(), "Jingle");
  // A hit test on a row gives that row.
  const QRect rowRect = tree->child(2)->rect();
  QAccessibleInterface* hit = tree->childAt(rowRect.center().x(), rowRect.center().y());
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->text(QAccessible::Name).toStdString(), "Song");
}

}  // namespace
}  // namespace tessaron
