/*
 * Exercises a tree view that mirrors a playlist: binding, following changes, selection, focus,
 * sorting, deletion, header painting and accessibility. A small view subclass turns entries into
 * titles and counts item changes, and the fixture binds it to a fresh playlist. Most tests change
 * the playlist, from a worker thread or directly, then run the event loop until the view's rows
 * match the list, and compare rows, selection and focus as strings. The longest one plays a table
 * of list changes twice, with the view learning the changes from the list and with it comparing
 * entries, and requires identical model signals and results.
 */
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
  // The three names tell the base view which of the playlist's messages to react to. They have to
  // match what the playlist sends, or the rows would stay as they were at binding.
  TTitleListView(QWidget* iOwner, const TRef<IInstanceData>& iInstance) : TObservableListTreeView(iOwner, iInstance) {
    SetColumns({"Title"});
    SetListMessages("PLAYLIST_CHANGE", "PLAYLIST_ITEMCHANGE", "PLAYLIST_METADATACHANGE");
  }
  // The title is read from the item at the time of the call, not from a copy kept here. An entry
  // that is not a playlist item gives an empty text.
  QString GetNodeText(const TListNode& iNode, int iColumn) override {
    auto item = Supports<IPlaylistItem>(iNode.Item);
    return item ? QString::fromStdString(item->GetTitle()) : QString();
  }
  // Counts the item changes that reached the view. It is never reset, so a test compares it with a
  // value taken beforehand.
  int fChanged = 0;

 protected:
  // Counts first, then hands on to the base class, so that the view's own handling of the change
  // still takes place.
  void ListItemChanged(const TRef<IInterface>& iItem, int iRow) override {
    ++fChanged;
    TObservableListTreeView::ListItemChanged(iItem, iRow);
  }
};

// A playlist that takes another's entries over, as a loader's does.
class TTakingPlaylist : public TPlaylist {
 public:
  using TPlaylist::TPlaylist;
  using TPlaylist::TakeOver;
};

// The members are built in the order they are declared and destroyed in reverse: the view goes
// before the playlist, and both before the instance they were created with. Keep that order when
// adding members.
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
  // Brackets the additions in one update. The tests call it before SetList, so these entries are
  // there at binding and not followed as changes.
  void Fill(const std::vector<std::string>& iTitles) {
    playlist->BeginUpdate();
    for (auto& t : iTitles) playlist->Add(TRef<IInterface>(NewItem(t).get()));
    playlist->EndUpdate();
  }
  // Reads the rows through the model's display role, as a painted view would, and joins them with
  // spaces: three rows give "a b c", and no rows give an empty string.
  std::string Rows() {
    std::string text;
    for (int r = 0; r < view.Model().rowCount(); ++r) {
      if (r) text += ' ';
      text += view.Model().data(view.Model().index(r, 0), Qt::DisplayRole).toString().toStdString();
    }
    return text;
  }
  // The list's side of the comparison, in the same format as Rows(), so that the two strings are
  // equal exactly when the view has caught up.
  std::string Titles() {
    std::string text;
    for (int32_t i = 0; i < playlist->GetCount(); ++i) {
      if (i) text += ' ';
      text += playlist->GetItem(i)->GetTitle();
    }
    return text;
  }
  // Lists the selected rows from top to bottom, not in the order they were selected. A moved entry
  // therefore changes its place in this string.
  std::string Selected() {
    std::string text;
    for (int r = 0; r < view.Model().rowCount(); ++r)
      if (view.selectionModel()->isRowSelected(r, {})) text += (text.empty() ? "" : " ") + view.Model().data(view.Model().index(r, 0), Qt::DisplayRole).toString().toStdString();
    return text;
  }
  // Focus here means the selection model's current index; without a current row the result is
  // empty.
  std::string Focused() {
    const QModelIndex i = view.currentIndex();
    return i.isValid() ? view.Model().data(i, Qt::DisplayRole).toString().toStdString() : "";
  }
  // Adds the row to the selection without clearing the others, and leaves the current index alone.
  void Select(int iRow) { view.selectionModel()->select(view.Model().index(iRow, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); }
  // Makes the row current and also adds it to the selection, so a focused row counts as selected
  // in the expected strings.
  void Focus(int iRow) { view.selectionModel()->setCurrentIndex(view.Model().index(iRow, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); }
  // Runs iChange on another thread and waits until the rows show the list.
  void FromOtherThread(const std::function<void()>& iChange) {
    // The thread is joined before any waiting, so the change is complete and the list can be read
    // here without a race. What remains is for this thread's event loop to bring the view up to
    // date. A failed ASSERT leaves only this helper; the calling test goes on.
    std::thread worker(iChange);
    worker.join();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return Rows() == Titles(); })) << Rows() << " / " << Titles();
  }
};

// No events are processed between SetList and the checks: binding and unbinding must have filled
// or emptied the model by the time the call returns.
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
  // The selection is still d and b; d comes first only because it now sits in row 0.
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
  // The title is read live from the item, so the rows can match the list before the change message
  // has been handled. The counter is therefore waited for separately.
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
  // The row that takes the focus over is selected too: b was selected and focused, and c now has
  // both, beside the untouched a.
  EXPECT_EQ(Selected(), "a c");
  // Drops a and c from the selection but keeps the current index. Otherwise a would still show up
  // in the last check, which expects c alone.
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
  // Connected after binding, so the filling of the view is not counted.
  auto c1 = QObject::connect(&view.Model(), &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
  auto c2 = QObject::connect(&view.Model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  // Two changes, synchronised by the first message; the second finds the state seen.
  auto c = NewItem("c"), d = NewItem("d");
  playlist->Add(TRef<IInterface>(c.get()));
  playlist->Add(TRef<IInterface>(d.get()));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Rows() == "a b c d"; }));
  // The wait above ends as soon as the rows are right. This further pass lets a message still
  // queued be handled before the signals are counted.
  test::ProcessEvents();
  EXPECT_EQ(inserts, 2);
  EXPECT_EQ(resets, 0);
  // The lambdas write to local counters, while the view belongs to the fixture and outlives this
  // function. Left connected, a signal during teardown would write to dead variables.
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
  // Rows 250 and 300 lie below the places where the cases insert and delete in the middle, so
  // selection and focus have to shift with their entries: e250 is in row 251 after the insertion
  // at 200 and back in row 250 after the deletion at 100.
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
    // The row ranges, first and last, that dataChanged has to report for this change, in order. A
    // deletion expects none.
    std::vector<std::pair<int, int>> Changed;
  };
  auto x = NewItem("x"), y = NewItem("y");
  // The cases build on each other in one list. 400 entries become 401 by the insertion, so the
  // appended entry lands in row 401; the two deletions then bring the count back to 400.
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

// Every kind of change of a list leaves a view with the same rows whether
// the view learns from the list where the entries changed or compares every
// entry: the same rows made, removed and repainted, each row with its
// entry's metadata, the same selection and focus; and so does a second
// change after it.
TEST_F(ListTreeViewTest, EveryKindOfListChangeGivesTheSameRowsLearntOrCompared) {
  struct TCase {
    const char* Name;
    std::function<void(TTakingPlaylist&)> Change;
    // Whether the view learns where the entries changed (-1: either).
    int Learnt = 1;
  };
  auto item = [&](const std::string& iTitle) { return TRef<IInterface>(NewItem(iTitle).get()); };
  // Holds one update scope over everything iBody does, so that several edits make up one change of
  // the list.
  auto updating = [](TTakingPlaylist& l, const std::function<void()>& iBody) {
    TUpdateScope<TTakingPlaylist> update(&l);
    iBody();
  };
  // Builds a separate playlist from the entries of l at the given indexes, in the order given; {2,
  // 8} yields the third and the ninth entry.
  auto copyOf = [&](TTakingPlaylist& l, std::vector<int> iFrom) {
    TRef<TPlaylist> result = CreateObject<TPlaylist>(inst);
    for (int i : iFrom) result->Add(l.GetListItem(i));
    return result;
  };
  // The indexes refer to the list that follow() builds: twelve entries, e0 to e11, with row 3
  // selected and row 8 selected and focused. Hence 8 is "the focused one", 3 "a selected one" and
  // 11 the last. A case without a third value expects the view to learn the change.
  const std::vector<TCase> cases = {
      {"an insertion at the top", [&](TTakingPlaylist& l) { l.Insert(0, item("x")); }},
      {"an insertion in the middle", [&](TTakingPlaylist& l) { l.Insert(6, item("x")); }},
      {"an entry added", [&](TTakingPlaylist& l) { l.Add(item("x")); }},
      {"the first deleted", [](TTakingPlaylist& l) { l.Delete(0); }},
      {"the focused one deleted", [](TTakingPlaylist& l) { l.Delete(8); }},
      {"a selected one deleted", [](TTakingPlaylist& l) { l.Delete(3); }},
      {"the last deleted", [](TTakingPlaylist& l) { l.Delete(11); }},
      {"the focused one moved up", [](TTakingPlaylist& l) { l.Move(8, 2); }},
      {"a move down", [](TTakingPlaylist& l) { l.Move(1, 10); }},
      {"a move to the end", [](TTakingPlaylist& l) { l.Move(0, 100); }},
      {"the first and the last swapped",
       [&](TTakingPlaylist& l) {
         updating(l, [&] {
           // The first move pushes e0 down to row 1, which is why the second one takes its entry
           // from there and not from row 0.
           l.Move(11, 0);
           l.Move(1, 11);
         });
       }},
      {"an entry deleted and its item inserted in its place",
       [&](TTakingPlaylist& l) {
         updating(l, [&] {
           // The reference is taken before the deletion: it keeps the item alive, and afterwards
           // index 5 would mean the next entry.
           TRef<IInterface> it = l.GetListItem(5);
           l.Delete(5);
           l.Insert(5, it);
         });
       }},
      {"a selected entry deleted and its item inserted elsewhere",
       [&](TTakingPlaylist& l) {
         updating(l, [&] {
           TRef<IInterface> it = l.GetListItem(3);
           l.Delete(3);
           // The index counts the list without e3: row 9 is then e10, so e3 lands between e9 and
           // e10.
           l.Insert(9, it);
         });
       }},
      {"changes at both ends",
       [&](TTakingPlaylist& l) {
         updating(l, [&] {
           l.Delete(10);
           l.Insert(1, item("x"));
           l.Move(2, 4);
           l.Add(item("y"));
         });
       }},
      {"the order reversed",
       [&](TTakingPlaylist& l) {
         updating(l, [&] {
           // Pass i lifts the last entry to row i: e11 to row 0, then e10, last by now, to row 1,
           // and so on. Eleven passes do for twelve entries, since e0 is left at the end.
           for (int i = 0; i < 11; ++i) l.Move(11, i);
         });
       }},
      {"a clear", [](TTakingPlaylist& l) { l.Clear(); }},
      {"a sync with another order",
       [&](TTakingPlaylist& l) { l.Sync(TRef<IBaseList>(copyOf(l, {0, 8, 1, 2, 4, 3, 11, 10}).get()), true); }},
      {"an append of another list", [&](TTakingPlaylist& l) { l.Append(TRef<IBaseList>(copyOf(l, {2, 8}).get()), true); }},
      {"more changes than the list keeps",
       [&](TTakingPlaylist& l) {
         updating(l, [&] {
           // The count has to exceed what the list remembers of its changes, so that the view must
           // fall back to comparing; the case's 0 depends on it. If the list is made to keep more,
           // raise this number.
           for (int i = 0; i < 70; ++i) l.Insert(4, item("z" + std::to_string(i)));
         });
       },
       0},
      {"another playlist's entries appended to it",
       [&](TTakingPlaylist& l) {
         TRef<TPlaylist> source = CreateObject<TPlaylist>(inst);
         for (const char* t : {"p", "q"}) source->Add(item(t));
         l.AppendTakenEntries(*source);
       }},
      {"another playlist taken over",
       [&](TTakingPlaylist& l) {
         TRef<TPlaylist> source = CreateObject<TPlaylist>(inst);
         for (const char* t : {"p", "q", "r"}) source->Add(item(t));
         l.TakeOver(*source);
       },
       -1},
      {"its entries taken over by another playlist, and one added",
       [&](TTakingPlaylist& l) {
         // The playlist taking over is held only by this expression, so its reference is given up
         // before n is added. The view still shows the rows of the former entries at that point.
         CreateObject<TTakingPlaylist>(inst)->TakeOver(l);
         l.Add(item("n"));
       },
       0},
  };
  // The rows, selection and focus, and the model's reports on the way.
  auto follow = [&](const TCase& iCase, TLearntChanges iMode, uint64_t& oLearnt) {
    // The mode is set before the view exists, so it holds for the whole run. It outlasts this
    // lambda, so it is put back to Use at the end for the tests that follow.
    SetLearntChanges(iMode);
    TRef<TTakingPlaylist> list = CreateObject<TTakingPlaylist>(inst);
    for (int i = 0; i < 12; ++i) list->Add(item("e" + std::to_string(i)));
    // Every run gets its own list and view, so that both modes start from the same rows, selection
    // and focus.
    TTitleListView tree(nullptr, inst);
    tree.SetList(TRef<IBaseList>(list.get()));
    TListTreeModel& model = tree.Model();
    tree.selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    tree.selectionModel()->setCurrentIndex(model.index(8, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    std::string log;
    auto range = [&](const char* iWhat, int iFirst, int iLast) {
      log += std::string(iWhat) + " " + std::to_string(iFirst) + "-" + std::to_string(iLast) + "; ";
    };
    // Connected after binding and selecting, so the log holds only what the changes cause. Signals
    // are logged in the order they arrive, which makes that order part of the comparison.
    std::vector<QMetaObject::Connection> connections = {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [&](const QModelIndex&, int a, int b) { range("inserted", a, b); }),
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int a, int b) { range("removed", a, b); }),
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [&](const QModelIndex& a, const QModelIndex& b) { range("changed", a.row(), b.row()); }),
        QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { log += "reset; "; }),
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { log += "layout; "; }),
    };
    // Each row shows the entry of its place, with the entry's metadata.
    auto rowsShowTheList = [&] {
      // Holds the list for reading over the whole comparison. The counts are compared first, so
      // the loop asks for no row that one side lacks.
      TReadScope<IBaseList> lock(list.get());
      if (model.NodeCount() != list->GetCount()) return false;
      for (int r = 0; r < model.NodeCount(); ++r)
        if (model.Node(r)->Item != list->GetListItem(r) || model.Node(r)->Metadata != list->GetListItemMetadata(r))
          return false;
      return true;
    };
    // Marks a selected row with "*" and the focused one with "@"; before a change the text would
    // contain "e3*" and "e8*@".
    auto state = [&] {
      std::string text = "rows";
      for (int r = 0; r < model.rowCount(); ++r) {
        text += " " + model.data(model.index(r, 0), Qt::DisplayRole).toString().toStdString();
        if (tree.selectionModel()->isRowSelected(r, {})) text += "*";
        if (tree.currentIndex().isValid() && tree.currentIndex().row() == r) text += "@";
      }
      return text + "; ";
    };
    // The counter is a running total over all views, so the run's share is the difference.
    const uint64_t before = LearntChangesCounts().Learnt;
    iCase.Change(*list);
    EXPECT_TRUE(test::ProcessEventsUntil(rowsShowTheList)) << iCase.Name;
    // The rows may be right while messages are still waiting; handling those now puts their
    // signals in the log before the state is written.
    test::ProcessEvents();
    // Read before the second change, so oLearnt speaks only for the case's own change.
    oLearnt = LearntChangesCounts().Learnt - before;
    log += state();
    // A second change follows the first.
    updating(*list, [&] {
      // Some cases leave few entries or none. After a clear nothing is deleted and the index is
      // max(0, -1) = 0; with twelve entries, the deletion leaves eleven and w goes to index 10,
      // before the last one.
      if (list->GetCount() > 2) list->Delete(2);
      list->Insert(std::max(0, list->GetCount() - 1), item("w"));
    });
    EXPECT_TRUE(test::ProcessEventsUntil(rowsShowTheList)) << iCase.Name;
    test::ProcessEvents();
    log += state();
    // The log is declared after the tree and so destroyed before it. Without disconnecting, a
    // signal from the dying tree could write to a string that is gone.
    for (auto& c : connections) QObject::disconnect(c);
    SetLearntChanges(TLearntChanges::Use);
    return log;
  };
  const uint64_t wrong = LearntChangesCounts().Wrong;
  for (const TCase& test : cases) {
    uint64_t learnt = 0, compared = 0;
    // Check mode also counts learnt changes that turn out wrong; that total is compared after the
    // loop and must not have risen.
    const std::string withLearning = follow(test, TLearntChanges::Check, learnt);
    const std::string withComparing = follow(test, TLearntChanges::Ignore, compared);
    EXPECT_EQ(withLearning, withComparing) << test.Name;
    // Only whether anything was learnt matters, not how often; -1 leaves it open. The run in
    // Ignore mode must learn nothing in any case, or the two runs would not be independent.
    if (test.Learnt >= 0) { EXPECT_EQ(learnt > 0, test.Learnt == 1) << test.Name; }
    EXPECT_EQ(compared, 0u) << test.Name;
  }
  EXPECT_EQ(LearntChangesCounts().Wrong, wrong);
}

TEST_F(ListTreeViewTest, SortedViewPlacesNewItemsBySortOrderAndHeaderClicksToggle) {
  Fill({"item10", "item9", "b"});
  view.SetSorting(true);
  // Set before binding, so the entries are already placed in sort order when the list is bound.
  view.sortByColumn(0, Qt::AscendingOrder);
  view.SetList(TRef<IBaseList>(playlist.get()));
  EXPECT_EQ(Rows(), "b item9 item10");  // natural order: 9 before 10
  auto a = NewItem("a");
  // FromOtherThread cannot be used here: it waits until the rows equal the list's own order, which
  // is "item10 item9 b a", while the sorted rows read "a b item9 item10".
  std::thread worker([&] { playlist->Add(TRef<IInterface>(a.get())); });
  worker.join();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return Rows() == "a b item9 item10"; })) << Rows();
  // Moves the sort indicator as a click on the header would. The rows are checked without
  // processing events, so the sorting has to follow at once.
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
  // Brings the delete action up to date with the current selection and read-only state; the test
  // calls it again after SetReadOnly before looking at the action.
  view.UpdatePopupMenu();
  EXPECT_TRUE(view.DeleteAction()->isVisible());
  EXPECT_TRUE(view.DeleteAction()->isEnabled());
  auto removed = view.DeleteSelected();
  EXPECT_EQ(removed->GetCount(), 2);
  // Checked on the playlist, not on the rows: deleting the selection changes the bound list
  // itself.
  EXPECT_EQ(Titles(), "b");
  view.SetReadOnly(true);
  view.UpdatePopupMenu();
  EXPECT_FALSE(view.DeleteAction()->isVisible());
  // With no list bound there is nothing to build a selection from, and the view reports that by
  // throwing instead of returning an empty list.
  TTitleListView unbound(nullptr, inst);
  EXPECT_THROW(unbound.GetSelection(), Exception);
}

// Notes whether a widget painted.
class TPaintSeen final : public QObject {
 public:
  // Returning false lets the event go on to the widget, so watching does not suppress the
  // painting.
  bool eventFilter(QObject*, QEvent* iEvent) override {
    if (iEvent->type() == QEvent::Paint) Seen = true;
    return false;
  }
  bool Seen = false;
};

TEST_F(ListTreeViewTest, TheHeaderIsPaintedForASelectionOnlyWhereItsSectionsCanShowIt) {
  // Without highlighted sections, a header shows only which columns are
  // selected whole: a row more or less changes nothing until every row is
  // selected, or no longer is.
  Fill({"a", "b", "c"});
  view.SetList(TRef<IBaseList>(playlist.get()));
  view.resize(300, 200);
  view.show();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view.Model().NodeCount() == 3; }));
  // Lets the painting caused by showing the window finish before the filter is installed.
  test::ProcessEvents();
  TPaintSeen header;
  view.header()->viewport()->installEventFilter(&header);
  struct TStep {
    const char* Name;
    bool Highlight;
    std::function<void()> Change;
    bool Painted;
  };
  auto deselect = [&](int iRow) {
    view.selectionModel()->select(view.Model().index(iRow, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  };
  // The steps build on each other. The selected rows are 1, then 0 and 1, then all three, then 1
  // and 2, then 2. The last step goes from one partial selection to another, so its painting comes
  // from the highlighting alone.
  const std::vector<TStep> steps = {
      {"a row selected", false, [&] { Select(1); }, false},
      {"another row selected", false, [&] { Select(0); }, false},
      {"the last row selected: every row is", false, [&] { Select(2); }, true},
      {"a row let go of: not every row is", false, [&] { deselect(0); }, true},
      {"a row let go of, highlighting", true, [&] { deselect(1); }, true},
  };
  for (const TStep& step : steps) {
    view.header()->setHighlightSections(step.Highlight);
    // Switching the highlighting may itself cause a repaint. It is handled here, before the flag
    // is cleared, so that only the step's change can set it again.
    test::ProcessEvents();
    header.Seen = false;
    step.Change();
    test::ProcessEvents();
    EXPECT_EQ(header.Seen, step.Painted) << step.Name;
  }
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
  // A fatal check, because the code below asks for children by index up to 4.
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
  // One past the last row gives null, not an invalid row object.
  EXPECT_EQ(tree->child(5), nullptr);
  // Row 1 was both selected and made current above, so it has to report both states, while row 0
  // reports no selection.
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
  // Removes "Morning news", so the names move up by one: child 0 is now "Jingle" and child 2
  // "Song".
  FromOtherThread([&] { playlist->Delete(0); });
  EXPECT_EQ(tree->childCount(), 4);
  EXPECT_EQ(tree->child(0)->text(QAccessible::Name).toStdString(), "Jingle");
  // A hit test on a row gives that row.
  const QRect rowRect = tree->child(2)->rect();
  // Both rect() and childAt() work in screen coordinates, so the centre of the row can be passed
  // on unconverted. The view has to be shown for this to find a row.
  QAccessibleInterface* hit = tree->childAt(rowRect.center().x(), rowRect.center().y());
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->text(QAccessible::Name).toStdString(), "Song");
}

}  // namespace
}  // namespace tessaron
