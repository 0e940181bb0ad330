// The playlist grid against a real playback control on the no-audio device
// and the virtual clock: rows, states and columns as automation plays,
// edits from other threads, drag and drop, the clipboard, text commands,
// the skin's rules, the overlay and the accessibility tree.
#include <gtest/gtest.h>

#include "app/BaseModule.h"

#include <QDialog>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPaintEvent>
#include <QUrl>
#include <QBuffer>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>
#include <thread>

#include "GUITestSupport.h"
#include "framework/BaseMessage.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "gui/PlaylistDropTarget.h"
#include "interfaces/Events.h"
#include "model/ContainerPlaylistItem.h"
#include "model/RegionContainerPlaylistItem.h"
#include "model/SilencePlaylistItem.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

// Notes the regions a widget paints.
class TGridPaintLog final : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* iEvent) override {
    if (iEvent->type() == QEvent::Paint) Region += static_cast<QPaintEvent*>(iEvent)->region();
    return false;
  }
  QRegion Region;
};

// A loaded mix editor, as far as the grid asks for one.
class TMixEditorTestModule : public TBaseModule, public virtual IMixEditorModule {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMixEditorTestModule, .ID = "TestMixEditorModule");
  using TBaseModule::TBaseModule;
};

class PlaybackTreeViewTest : public PlaybackFixture {
 protected:
  // Items travel as XML and files become items through the factory.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      return TRef<IFactory>(factory.get());
    };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }
  // Runs iCall in the GUI thread while time moves on in another (a call
  // into the engine may wait on the program's clock).
  template <class F>
  void WithClockRunning(F&& iCall) {
    RunWithTimeMoving(*fClock, iCall);
  }
  void TearDown() override {
    fGrids.clear();
    ProcessEvents();
    PlaybackFixture::TearDown();
  }
  std::string ConfigText() override { return PlaybackFixture::ConfigText() + fExtraConfig; }

  TPlaybackTreeView& Grid(const TRef<IPlaybackControl>& iControl = {}) {
    TRef<IPlaybackControl> control = iControl ? iControl : TRef<IPlaybackControl>(&Control());
    fGrids.push_back(std::make_unique<TPlaybackTreeView>(nullptr, control, Inst()));
    TPlaybackTreeView& grid = *fGrids.back();
    grid.resize(900, 600);
    grid.show();
    ProcessEvents();
    return grid;
  }
  // Automation on, and the playlist plays.
  void StartAutomation() {
    InUpdate([&] {
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
  }
  // Settles the engine, then lets the grid take what its queue received.
  void Sync() {
    Settle();
    ProcessEvents();
  }
  // A grid over iCount entries that never play ("Song 1" ... , one file for
  // all), focused on the first row, the pointer's hover off.
  TPlaybackTreeView& GridOfSongsOfOneFile(int iCount) {
    Add(Item("Song 1", 2.0));
    for (int i = 2; i <= iCount; ++i) {
      TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
      item->SetFilename((fDir.Path() / "Song 1.wav").string());
      item->SetTitle("Song " + std::to_string(i));
      item->SetDuration(2.0);
      Add(TRef<IPlaylistItem>(item.get()));
    }
    Sync();
    TPlaybackTreeView& grid = Grid();
    grid.viewport()->setAttribute(Qt::WA_Hover, false);
    Focus(grid, 0);
    return grid;
  }
  // How many rows of entries gone from the top the grid keeps.
  static int RetiredRows(TPlaybackTreeView& iGrid) {
    int count = 0;
    for (int row = 0; row < iGrid.Model().NodeCount(); ++row) count += iGrid.IsRetiredRow(row);
    return count;
  }
  // The window's pixels as last painted (not painted again for the look).
  static QImage Shown(TPlaybackTreeView& iGrid) {
    return QGuiApplication::primaryScreen()->grabWindow(iGrid.winId()).toImage();
  }
  // iGrid, having followed the changes, shows what a grid made now shows,
  // row by row and pixel by pixel.
  void ExpectShowsAsANewGrid(TPlaybackTreeView& iGrid, const std::string& iWhat) {
    auto fresh = std::make_unique<TPlaybackTreeView>(nullptr, TRef<IPlaybackControl>(&Control()), Inst());
    // A window shown under the mouse pointer would highlight the row below it.
    fresh->viewport()->setAttribute(Qt::WA_Hover, false);
    fresh->resize(iGrid.size());
    fresh->show();
    ProcessEvents();
    // A stretched column keeps the width it last had once the columns no
    // longer fit the window: its width then follows the sizes the window
    // went through, and the new grid takes the grid's.
    if (iGrid.header()->length() > iGrid.viewport()->width()) {
      for (int column = 0; column < iGrid.header()->count(); ++column)
        fresh->header()->resizeSection(column, iGrid.header()->sectionSize(column));
      ProcessEvents();
    }
    // The rows entries gone from the top left behind, laid out above the
    // first row shown, count in the grid's scroll bar.
    const int top = iGrid.indexAt(QPoint(1, 1)).row();
    int retiredAbove = 0;
    for (int row = 0; row < top; ++row)
      if (iGrid.IsRetiredRow(row) && !iGrid.isRowHidden(row, {})) ++retiredAbove;
    fresh->verticalScrollBar()->setValue(iGrid.verticalScrollBar()->value() - retiredAbove);
    fresh->horizontalScrollBar()->setValue(iGrid.horizontalScrollBar()->value());
    // The window shown last has the focus, and a focused view marks a current row.
    if (iGrid.currentIndex().isValid())
      fresh->selectionModel()->setCurrentIndex(iGrid.currentIndex(), QItemSelectionModel::NoUpdate);
    else
      fresh->selectionModel()->clearCurrentIndex();
    ProcessEvents();
    ASSERT_EQ(GridTitles(*fresh), GridTitles(iGrid)) << iWhat;
    for (int row : RowsOf(iGrid)) {
      const int other = NewGridRow(iGrid, row);
      EXPECT_EQ(iGrid.RowOutOfView(row), fresh->RowOutOfView(other)) << iWhat << ", row " << row;
      EXPECT_EQ(iGrid.GetPlayerLabel(row), fresh->GetPlayerLabel(other)) << iWhat << ", row " << row;
      EXPECT_EQ(iGrid.GetTimeText(row), fresh->GetTimeText(other)) << iWhat << ", row " << row;
      EXPECT_EQ(iGrid.GetRowColor(row), fresh->GetRowColor(other)) << iWhat << ", row " << row;
    }
    const QImage before = Shown(iGrid), after = Shown(*fresh);
    EXPECT_EQ(before.size(), after.size()) << iWhat;
    EXPECT_TRUE(before == after) << iWhat << ": the grid shows something a new grid does not";
    if (before != after) {
      KeepReferenceImage(before, "playlist_grid_followed");
      KeepReferenceImage(after, "playlist_grid_fresh");
    }
  }
  // The rows of iGrid but those entries gone from the top left behind.
  static std::vector<int> RowsOf(TPlaybackTreeView& iGrid) {
    std::vector<int> rows;
    for (int row = 0; row < iGrid.Model().NodeCount(); ++row)
      if (!iGrid.IsRetiredRow(row)) rows.push_back(row);
    return rows;
  }
  // The row a new grid has for iGrid's row iRow.
  static int NewGridRow(TPlaybackTreeView& iGrid, int iRow) {
    int row = iRow;
    for (int r = 0; r < iRow; ++r)
      if (iGrid.IsRetiredRow(r)) --row;
    return row;
  }
  // The entries in the rows out of sight at the top.
  static int EntriesOutOfSight(TPlaybackTreeView& iGrid) {
    return NewGridRow(iGrid, iGrid.GetLeadingRowsOut());
  }
  std::vector<std::string> GridTitles(TPlaybackTreeView& iGrid) {
    std::vector<std::string> result;
    for (int row : RowsOf(iGrid)) {
      if (iGrid.GetNodeType(row) == TPlaylistNodeType::ntUnderrun) {
        result.push_back("[underrun]");
        continue;
      }
      auto item = Supports<IPlaylistItem>(iGrid.Model().Node(row)->Item);
      result.push_back(item ? item->GetTitle() : "?");
    }
    return result;
  }
  TRef<IPlaylistItem> Container(const std::string& iTitle, std::vector<TRef<IPlaylistItem>> iItems) {
    TRef<TContainerPlaylistItem> container = CreateObject<TContainerPlaylistItem>(Inst());
    container->SetTitle(iTitle);
    for (auto& item : iItems) container->GetPlaylist()->Add(TRef<IInterface>(item.get()));
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.get()));
  }
  void Focus(TPlaybackTreeView& iGrid, int iRow) {
    iGrid.selectionModel()->setCurrentIndex(iGrid.Model().index(iRow, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void SelectRows(TPlaybackTreeView& iGrid, std::initializer_list<int> iRows) {
    iGrid.selectionModel()->clearSelection();
    for (int row : iRows)
      iGrid.selectionModel()->select(iGrid.Model().index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    iGrid.selectionModel()->setCurrentIndex(iGrid.Model().index(*iRows.begin(), 0), QItemSelectionModel::NoUpdate);
  }
  void SixItems() {
    for (int i = 1; i <= 6; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}}));
    Sync();
  }
  std::string fExtraConfig;
  std::vector<std::unique_ptr<TPlaybackTreeView>> fGrids;
};

TEST_F(PlaybackTreeViewTest, RowsColumnsAndStatesFollowAutomationOnTheVirtualClock) {
  for (int i = 1; i <= 5; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}, {ptRamp1, 1.9}}));
  // A hard fixed time an hour ahead: the playlist runs dry before it.
  TRef<IPlaylistItem> fixed = Item("News", 2.0);
  fixed->SetTiming(timHard);
  const TDateTime now = Inst()->FakeNow();
  fixed->SetFixTime(now - std::floor(now) + 1.0 / 24);
  Add(fixed);
  Add(Container("Block", {Item("Inner", 1.0)}));
  TPlaybackTreeView& grid = Grid();
  Sync();
  StartAutomation();
  Run(600, 50);
  Sync();
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Song 1", "Song 2", "Song 3", "Song 4", "Song 5",
                                                        "[underrun]", "News", "Block", "Inner"}));
  EXPECT_EQ(grid.Model().columnCount(), 6);
  EXPECT_EQ(grid.Model().headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Title/Artist");
  EXPECT_EQ(grid.GetDurationText(2), "0:02");
  EXPECT_FALSE(grid.GetTimeText(2).empty());
  EXPECT_EQ(grid.GetDurationText(5), FormatDuration("nn:ss", true, Control().GetMetadata(5)->GetCalculatedDuration(cdtUnderrun)));
  // The next entry is marked; the others are in no player.
  EXPECT_EQ(grid.GetPlayerLabel(1).rfind("NEXT", 0), 0u) << grid.GetPlayerLabel(1);
  EXPECT_EQ(grid.GetPlayerLabel(2), "");

  grid.UpdatePass();
  ProcessEvents();
  grid.UpdateNodeState(0);
  EXPECT_EQ(grid.GetPlaylistNodeData(0)->State, psPlaying);
  EXPECT_EQ(grid.GetPlayerLabel(0).rfind("ON AIR", 0), 0u) << grid.GetPlayerLabel(0);
  // The playing row is taller by the progress bar.
  EXPECT_GE(grid.MeasureRow(0), grid.MeasureRow(2) + grid.GetProgressBarHeight());
  const std::string durationEarly = grid.GetDurationText(0);
  // An entry the error check found faulty.
  InUpdate([&] {
    TRef<IPlaylistItemMetadata> md = Control().GetMetadata(3);
    md->SetStatusFlags(md->GetStatusFlags() + pisfError);
  });
  Sync();
  grid.UpdateNodeState(3);
  EXPECT_EQ(grid.GetPlaylistNodeData(3)->State, psError);
  // The ramp countdown of the playing entry is the overlay.
  EXPECT_FALSE(grid.GetOverlayString().empty());
  KeepReferenceImage(grid.grab().toImage(), "playlist_grid_playing");
  Run(1000, 50);
  Sync();
  grid.UpdatePass();
  ProcessEvents();
  EXPECT_NE(grid.GetDurationText(0), durationEarly);
  // Song 2 started at the start-next point; Song 1 fades or is history.
  Run(1500, 50);
  Sync();
  ProcessEvents();
  for (int row = 0; row < 3; ++row) grid.UpdateNodeState(row);
  EXPECT_EQ(grid.GetPlaylistNodeData(0)->State, psHistory);
  const TPlaylistFontData& played = grid.SetupNodeFont(0, plfcTitle);
  EXPECT_EQ(played.Color, 0x808080);
  // Played entries at the top are hidden.
  EXPECT_TRUE(grid.RowOutOfView(0));
}

TEST_F(PlaybackTreeViewTest, EditsFromAnotherThreadKeepSelectionAndFocusAndTimesOnlyRepaintsTheTimeColumn) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  SelectRows(grid, {2, 3});
  Focus(grid, 3);
  grid.selectionModel()->select(grid.Model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  auto focusedTitle = [&] { return grid.GetFocusedItem() ? grid.GetFocusedItem()->GetTitle() : std::string(); };
  std::thread([&] { Control().Insert(0, TRef<IInterface>(Item("Inserted", 1.0).get())); }).join();
  Sync();
  EXPECT_EQ(GridTitles(grid)[0], "Inserted");
  EXPECT_EQ(focusedTitle(), "Song 4");
  std::thread([&] { Control().Delete(1); }).join();
  Sync();
  EXPECT_EQ(GridTitles(grid)[1], "Song 2");
  EXPECT_EQ(focusedTitle(), "Song 4");
  std::thread([&] { Control().Move(5, 0); }).join();
  Sync();
  EXPECT_EQ(GridTitles(grid)[0], "Song 6");
  EXPECT_EQ(focusedTitle(), "Song 4");
  EXPECT_EQ(grid.selectionModel()->selectedRows().size(), 2);
  std::thread([&] { Control().GetItem(0)->SetTitle("Renamed"); }).join();
  Sync();
  EXPECT_EQ(grid.GetAccessibleName(*grid.Model().Node(0)).toStdString(), "Renamed");

  // A times-only change rebuilds no row and paints nothing beyond the Time
  // column; here no start time reads otherwise, so nothing is painted.
  const TListNode* before = grid.Model().Node(2).get();
  ProcessEvents();
  TGridPaintLog painted;
  grid.viewport()->installEventFilter(&painted);
  TRef<IBaseMessage> times(
      new TBaseMessage(0, "PLAYLIST_CHANGE", TVariantArray{TVariant(int64_t(PLAYLIST_CHANGE_TIMES))}));
  Inst()->GetMessageDispatcher()->PostMessage(grid.GetMessageQueue()->GetHandle(), times);
  Sync();
  grid.viewport()->removeEventFilter(&painted);
  EXPECT_EQ(grid.Model().Node(2).get(), before);
  const int timeRight = grid.columnViewportPosition(0) + grid.columnWidth(0);
  EXPECT_TRUE(painted.Region.isEmpty()) << "start times painted again that read as before";
  EXPECT_LE(painted.Region.boundingRect().right(), timeRight) << "painted beyond the Time column";
}

// In a long playlist an inserted, deleted or moved entry changes no other
// row: the rows keep their layout, and the times that moved below are
// repainted with the view instead of being measured again row by row.
TEST_F(PlaybackTreeViewTest, AnEntryInsertedIntoALongPlaylistChangesNoOtherRow) {
  auto entry = [&](const std::string& iTitle) {
    TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(Inst());
    item->SetTitle(iTitle);
    item->SetDuration(10);
    return TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(item.get()));
  };
  InUpdate([&] {
    for (int i = 0; i < 300; ++i) Control().Add(TRef<IInterface>(entry("Entry " + std::to_string(i)).get()));
  });
  TPlaybackTreeView& grid = Grid();
  Sync();
  std::vector<std::pair<int, int>> changed;
  auto connection = QObject::connect(&grid.Model(), &QAbstractItemModel::dataChanged,
                                     [&](const QModelIndex& iFirst, const QModelIndex& iLast) {
                                       changed.emplace_back(iFirst.row(), iLast.row());
                                     });
  struct TCase {
    const char* What;
    std::function<void()> Change;
    std::vector<std::pair<int, int>> Changed;
    int Row;
    const char* Title;
  };
  const std::vector<TCase> cases = {
      {"insert", [&] { Control().Insert(150, TRef<IInterface>(entry("Inserted").get())); }, {{150, 150}}, 150,
       "Inserted"},
      {"delete", [&] { Control().Delete(100); }, {}, 100, "Entry 101"},
      {"a duration moves every later time", [&] { Control().GetItem(20)->SetDuration(20); }, {{20, 20}}, 21,
       "Entry 21"},
      // Only the rows between the entry's old and new places.
      {"move up", [&] { Control().Move(200, 195); }, {{195, 200}}, 195, "Entry 200"},
      {"move down", [&] { Control().Move(195, 200); }, {{195, 200}}, 200, "Entry 200"},
  };
  for (const TCase& test : cases) {
    changed.clear();
    InUpdate(test.Change);
    Sync();
    // A message the playlist's own thread sends after the change may still
    // be on its way to the grid.
    ProcessEventsUntil(
        [&] { return GridTitles(grid).at(size_t(test.Row)) == test.Title && changed == test.Changed; }, 5000);
    EXPECT_EQ(GridTitles(grid).at(size_t(test.Row)), test.Title) << test.What;
    EXPECT_EQ(changed, test.Changed) << test.What;
  }
  QObject::disconnect(connection);
}

// The underrun row above an entry that waits for its fixed time stays with
// that entry as entries come, go and move around it (the rows around each
// change are looked at, not every row): the grid shows what a new grid does.
TEST_F(PlaybackTreeViewTest, AnUnderrunRowFollowsItsEntryThroughInsertsDeletesAndMoves) {
  for (int i = 1; i <= 40; ++i) Add(Item("Song " + std::to_string(i), 2.0));
  TRef<IPlaylistItem> fixed = Item("News", 2.0);
  fixed->SetTiming(timHard);
  const TDateTime now = Inst()->FakeNow();
  fixed->SetFixTime(now - std::floor(now) + 1.0 / 24);
  InUpdate([&] { Control().Insert(20, TRef<IInterface>(fixed.get())); });
  TPlaybackTreeView& grid = Grid();
  Sync();
  // Playing: the playlist runs dry before the fixed time.
  StartAutomation();
  Run(600, 50);
  Sync();
  auto newsRow = [&] {
    const std::vector<std::string> titles = GridTitles(grid);
    return int(std::find(titles.begin(), titles.end(), "News") - titles.begin());
  };
  ASSERT_EQ(GridTitles(grid).at(size_t(newsRow() - 1)), "[underrun]");
  // Due when the news end: it waits only once the news are gone, and then
  // takes their underrun row.
  TRef<IPlaylistItem> bulletin = Item("Bulletin", 2.0);
  bulletin->SetTiming(timHard);
  bulletin->SetFixTime(fixed->GetFixTime() + 2.0 / 86400);
  const struct {
    const char* What;
    std::function<void()> Change;
  } cases[] = {
      {"an entry inserted just above", [&] { Control().Insert(20, TRef<IInterface>(Item("Added", 2.0).get())); }},
      {"the entry above deleted", [&] { Control().Delete(20); }},
      {"an entry inserted below", [&] { Control().Insert(21, TRef<IInterface>(Item("Below", 2.0).get())); }},
      {"moved up", [&] { Control().Move(20, 15); }},
      {"moved down", [&] { Control().Move(15, 30); }},
      {"an entry moved across it", [&] { Control().Move(29, 35); }},
      {"a fixed entry due when it ends inserted after it",
       [&] { Control().Insert(Control().IndexOf(TRef<IInterface>(fixed.get())) + 1, TRef<IInterface>(bulletin.get())); }},
      {"deleted, the next entry taking its row", [&] { Control().Delete(Control().IndexOf(TRef<IInterface>(fixed.get()))); }},
      {"inserted at the end", [&] { Control().Add(TRef<IInterface>(fixed.get())); }},
      {"the last one deleted", [&] { Control().Delete(Control().GetCount() - 1); }},
  };
  for (const auto& test : cases) {
    InUpdate(test.Change);
    Sync();
    TPlaybackTreeView& fresh = Grid();
    Sync();
    EXPECT_EQ(GridTitles(grid), GridTitles(fresh)) << test.What;
    // The rows read as a new grid's: what a row keeps of its entry follows
    // an underrun row handed to another entry.
    for (int row = 0; row < std::min(grid.Model().NodeCount(), fresh.Model().NodeCount()); ++row) {
      EXPECT_EQ(grid.GetTimeText(row), fresh.GetTimeText(row)) << test.What << ", row " << row;
      EXPECT_EQ(grid.GetDurationText(row), fresh.GetDurationText(row)) << test.What << ", row " << row;
      EXPECT_EQ(grid.GetPlayerLabel(row), fresh.GetPlayerLabel(row)) << test.What << ", row " << row;
    }
    fGrids.pop_back();
  }
}

// A grid follows changes by repainting only what they touched: what it
// shows then is what a grid made afresh shows (rows, states, times, pixels
// of the window as painted), and a change of one duration repaints the
// later times but no other part of the rows.
TEST_F(PlaybackTreeViewTest, ChangesRepaintOnlyWhatMovedAndShowWhatANewGridShows) {
  for (int i = 1; i <= 30; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}}));
  Sync();
  TPlaybackTreeView& grid = Grid();
  grid.viewport()->setAttribute(Qt::WA_Hover, false);
  Sync();
  auto sameAsNew = [&](const std::string& iWhat) { ExpectShowsAsANewGrid(grid, iWhat); };

  // One duration and start-next point: the later start times move, nothing
  // else of their rows.
  TGridPaintLog painted;
  grid.viewport()->installEventFilter(&painted);
  InUpdate([&] {
    Control().GetItem(2)->SetDuration(3.0);
    Control().GetItem(2)->SetCuePosition(ptStartNext, 2.5);
  });
  Sync();
  grid.viewport()->removeEventFilter(&painted);
  const QRect laterTitle = grid.visualRect(grid.Model().index(8, TPlaybackTreeView::colTitle));
  const QRect laterTime = grid.visualRect(grid.Model().index(8, TPlaybackTreeView::colTime));
  ASSERT_TRUE(laterTitle.intersects(grid.viewport()->rect()));
  EXPECT_TRUE(painted.Region.intersects(laterTime)) << "a later start time was not painted";
  EXPECT_FALSE(painted.Region.intersects(laterTitle)) << "a later row's title was painted again";
  sameAsNew("a duration");

  // Automation plays: each hand-over, and then the next.
  StartAutomation();
  Run(600, 50);
  Sync();
  sameAsNew("on air");
  // A pass while the entry plays paints its bar again, not the texts of its
  // row (its countdown reads as painted until the next second).
  {
    TRef<IPlaylistItem> onAir;
    {
      TReadScope<IBaseList> read(Control());
      for (int32_t i = 0; i < Control().GetPlayerCount() && !onAir; ++i)
        if (Control().GetPlayer(i)->GetState() == psPlaying) onAir = Control().GetPlayer(i)->GetItem();
    }
    ASSERT_TRUE(onAir);
    Run(100, 50);
    Sync();
    const int row = grid.NodeOfItem(onAir);
    const QRect title = grid.visualRect(grid.Model().index(row, TPlaybackTreeView::colTitle));
    // The entry plays on from where its bar was painted.
    Run(200, 50);
    Settle();
    TGridPaintLog passPainted;
    grid.viewport()->installEventFilter(&passPainted);
    grid.UpdatePass();
    ProcessEvents();
    grid.viewport()->removeEventFilter(&passPainted);
    EXPECT_TRUE(passPainted.Region.intersects(title)) << "the progress bar was not painted";
    EXPECT_FALSE(passPainted.Region.intersects(QRect(title.left(), title.top(), title.width(), title.height() / 3)))
        << "the title's text was painted again";
    EXPECT_FALSE(passPainted.Region.intersects(grid.visualRect(grid.Model().index(row, TPlaybackTreeView::colTime))))
        << "the start time was painted again";
    sameAsNew("a pass");
    // A pass that finds the bar where it was painted paints nothing.
    TGridPaintLog stillPainted;
    grid.viewport()->installEventFilter(&stillPainted);
    grid.UpdatePass();
    ProcessEvents();
    grid.viewport()->removeEventFilter(&stillPainted);
    EXPECT_TRUE(stillPainted.Region.isEmpty()) << "a bar that did not move was painted again";
  }
  // A hand-over hides the played row and the rows below move up: they move
  // with their pixels, and a title further down is not painted again.  The
  // third comes after the view was scrolled down past the entry on air,
  // which then scrolls back into view as it starts.
  for (int handOver = 1; handOver <= 3; ++handOver) {
    if (handOver == 3) {
      grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->value() + 2);
      Sync();
    }
    int hidden = 0;
    for (int row = 0; row < grid.Model().NodeCount(); ++row) hidden += grid.RowOutOfView(row);
    // An entry further down, and its start time as shown before.
    const TRef<IPlaylistItem> below =
        Supports<IPlaylistItem>(grid.Model().Node(grid.ShownRows().first + 6)->Item);
    const std::string belowTime = grid.GetTimeText(grid.NodeOfItem(below));
    TGridPaintLog handOverPainted;
    grid.viewport()->installEventFilter(&handOverPainted);
    Run(1500, 50);
    Sync();
    grid.viewport()->removeEventFilter(&handOverPainted);
    int hiddenNow = 0;
    for (int row = 0; row < grid.Model().NodeCount(); ++row) hiddenNow += grid.RowOutOfView(row);
    EXPECT_EQ(hiddenNow, hidden + 1) << "hand-over " << handOver << ": the played row is hidden";
    const auto [first, last] = grid.ShownRows();
    ASSERT_GT(last - first, 6);
    const QRect title = grid.visualRect(grid.Model().index(first + 4, TPlaybackTreeView::colTitle));
    if (handOver < 3) {
      EXPECT_FALSE(handOverPainted.Region.intersects(title))
          << "hand-over " << handOver << ": a moved row's title was painted again";
    }
    // Its start time moved with its row's pixels unless it reads otherwise now.
    const int belowRow = grid.NodeOfItem(below);
    if (handOver < 3 && grid.GetTimeText(belowRow) == belowTime) {
      EXPECT_FALSE(handOverPainted.Region.intersects(
          grid.visualRect(grid.Model().index(belowRow, TPlaybackTreeView::colTime))))
          << "hand-over " << handOver << ": a start time that reads as before was painted again";
    }
    sameAsNew("hand-over " + std::to_string(handOver));
    // The window as painted by following the hand-overs.
    if (handOver == 2) KeepReferenceImage(Shown(grid), "playlist_grid_after_handovers");
  }
}

// A hand-over hands the entry after the next one to a player: its row is
// painted again as far as its look changed.  In the skin's colour of the
// next entry, all of it; else the cells that show its player, not its
// title.  Either way it shows what a new grid shows.
class PlaybackTreeViewNextRowTest : public PlaybackTreeViewTest,
                                    public ::testing::WithParamInterface<std::pair<std::string, bool>> {};

TEST_P(PlaybackTreeViewNextRowTest, TheNewNextEntrysRowIsPaintedAsFarAsItsLookChanged) {
  const auto& [nextRowColor, titlePainted] = GetParam();
  const std::string what = nextRowColor.empty() ? "plain" : "next in " + nextRowColor;
  if (!nextRowColor.empty()) Inst()->GetConfig()->WriteString("skin", "Playlist", "NextRowColor", nextRowColor);
  for (int i = 1; i <= 30; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}}));
  Sync();
  TPlaybackTreeView& grid = Grid();
  grid.viewport()->setAttribute(Qt::WA_Hover, false);
  Sync();
  StartAutomation();
  Run(600, 50);
  Sync();
  TRef<IPlaylistItem> third;
  {
    TReadScope<IBaseList> read(Control());
    third = Control().GetItem(2);
  }
  ASSERT_TRUE(grid.GetPlayerLabel(grid.NodeOfItem(third)).empty());
  TGridPaintLog painted;
  grid.viewport()->installEventFilter(&painted);
  Run(1500, 50);
  Sync();
  grid.viewport()->removeEventFilter(&painted);
  const int row = grid.NodeOfItem(third);
  ASSERT_EQ(grid.GetPlayerLabel(row).rfind("NEXT", 0), 0u) << grid.GetPlayerLabel(row);
  EXPECT_TRUE(painted.Region.intersects(grid.visualRect(grid.Model().index(row, TPlaybackTreeView::colTime))))
      << what << ": its player's label was not painted";
  // The right half of the title cell: title and artist, right of the icon.
  const QRect title = grid.visualRect(grid.Model().index(row, TPlaybackTreeView::colTitle));
  EXPECT_EQ(painted.Region.intersects(title.adjusted(title.width() / 2, 0, 0, 0)), titlePainted) << what;
  ExpectShowsAsANewGrid(grid, what);
}

INSTANTIATE_TEST_SUITE_P(Skins, PlaybackTreeViewNextRowTest,
                         ::testing::Values(std::make_pair(std::string(), false),
                                           std::make_pair(std::string("#C0FFC0"), true)));

// The played rows at the top stay laid out above the scroll range: they
// take no cursor, selection or scrolling; an entry added above them, or the
// option that shows them, brings them back as a new grid shows them, in
// sight at the top when the view was at the top.
TEST_F(PlaybackTreeViewTest, PlayedRowsAtTheTopTakeNoCursorSelectionOrScrollAndComeBackAsInANewGrid) {
  for (int i = 1; i <= 30; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}}));
  Sync();
  TPlaybackTreeView& grid = Grid();
  StartAutomation();
  Run(600 + 3 * 1500, 50);
  Sync();
  const int out = grid.GetLeadingRowsOut();
  ASSERT_GE(out, 3);
  QScrollBar& bar = *grid.verticalScrollBar();
  const int column = std::max(0, grid.columnViewportPosition(TPlaybackTreeView::colTitle));
  auto topRow = [&](TPlaybackTreeView& iGrid) { return iGrid.indexAt(QPoint(column, 1)).row(); };
  for (int row = 0; row < out; ++row) EXPECT_TRUE(grid.RowOutOfView(row)) << row;
  EXPECT_FALSE(grid.RowOutOfView(out));
  EXPECT_EQ(topRow(grid), out);
  EXPECT_EQ(bar.value(), bar.minimum());
  bar.setValue(bar.minimum() - 1);
  bar.triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(topRow(grid), out) << "scrolled above the first row shown";

  // The keys stop at the first row shown; a selection of everything leaves the played rows out.
  grid.setFocus();
  Focus(grid, out + 1);
  for (Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Home}) {
    QTest::keyClick(&grid, key);
    EXPECT_EQ(grid.currentIndex().row(), out) << "key " << key;
  }
  grid.selectAll();
  EXPECT_EQ(grid.GetSelection()->GetCount(), Control().GetCount() - out);
  grid.clearSelection();

  // Shown again, and hidden again.
  auto sameAsNew = [&](const std::string& iWhat) {
    TPlaybackTreeView& fresh = Grid();
    fresh.SetOptions(grid.GetOptions());
    ProcessEvents();
    ASSERT_EQ(GridTitles(fresh), GridTitles(grid)) << iWhat;
    for (int row : RowsOf(grid))
      EXPECT_EQ(grid.RowOutOfView(row), fresh.RowOutOfView(NewGridRow(grid, row))) << iWhat << ", row " << row;
    EXPECT_EQ(NewGridRow(grid, topRow(grid)), topRow(fresh)) << iWhat;
  };
  const TPlaylistGUIOptions hiding = grid.GetOptions();
  ASSERT_TRUE(hiding.Contains(plgoHidePlayedItems));
  grid.SetOptions(hiding - plgoHidePlayedItems);
  ProcessEvents();
  EXPECT_EQ(grid.GetLeadingRowsOut(), 0);
  EXPECT_EQ(topRow(grid), 0);
  sameAsNew("played rows shown");
  // Whether the played rows below an entry added above them stay hidden
  // depends on the option: they are no longer at the top.
  for (const bool topOnly : {true, false}) {
    SCOPED_TRACE(topOnly);
    grid.SetOptions(topOnly ? hiding + plgoHidePlayedItemsTop : hiding - plgoHidePlayedItemsTop);
    ProcessEvents();
    EXPECT_EQ(EntriesOutOfSight(grid), out);
    EXPECT_EQ(NewGridRow(grid, topRow(grid)), out);
    InUpdate([&] { Control().Insert(0, TRef<IInterface>(Item("Added", 2.0).get())); });
    Sync();
    EXPECT_EQ(grid.GetLeadingRowsOut(), 0);
    EXPECT_EQ(topRow(grid), 0);
    sameAsNew(topOnly ? "an entry above, top only" : "an entry above");
    InUpdate([&] { Control().Delete(0); });
    Sync();
    EXPECT_EQ(EntriesOutOfSight(grid), out);
    EXPECT_EQ(NewGridRow(grid, topRow(grid)), out);
    sameAsNew(topOnly ? "the entry above gone, top only" : "the entry above gone");
  }
}

// A player that starts scrolls its entry's row to the middle of the view,
// to where the tree view's own centring puts it, from any place the view
// was scrolled to (a row at the top of a view that goes no higher stays).
struct CentredRowCase {
  const char* Name;
  bool HidePlayed;
  QSize Size;
  bool ScrolledDown, ScrolledRight;
};

class PlaybackTreeViewCentredRowTest : public PlaybackTreeViewTest,
                                       public ::testing::WithParamInterface<CentredRowCase> {};

TEST_P(PlaybackTreeViewCentredRowTest, AStartingEntrysRowIsCentredAsTheTreeViewCentresIt) {
  const CentredRowCase& c = GetParam();
  for (int i = 1; i <= 40; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}}));
  Sync();
  TPlaybackTreeView& grid = Grid();
  grid.SetOptions(c.HidePlayed ? grid.GetOptions() + plgoScrollIntoView + plgoHidePlayedItems
                               : grid.GetOptions() + plgoScrollIntoView - plgoHidePlayedItems);
  grid.resize(c.Size);
  StartAutomation();
  Run(600 + 3 * 1500, 50);
  Sync();
  TRef<IPlayerControl> player;
  int row = -1;
  for (int32_t i = 0; i < Control().GetPlayerCount() && row < 0; ++i) {
    player = Control().GetPlayer(i);
    TRef<IPlaylistItem> item = player ? player->GetItem() : TRef<IPlaylistItem>();
    for (int r = 0; item && r < grid.Model().NodeCount() && row < 0; ++r)
      if (Supports<IPlaylistItem>(grid.Model().Node(r)->Item).get() == item.get()) row = r;
  }
  ASSERT_GE(row, 0);
  QScrollBar& vertical = *grid.verticalScrollBar();
  QScrollBar& horizontal = *grid.horizontalScrollBar();
  auto scrollAway = [&] {
    vertical.setValue(c.ScrolledDown ? vertical.maximum() : vertical.minimum());
    horizontal.setValue(c.ScrolledRight ? horizontal.maximum() : horizontal.minimum());
    ProcessEvents();
  };
  scrollAway();
  const std::pair<int, int> before{vertical.value(), horizontal.value()};
  TRef<IBaseMessage> start(new TBaseMessage(player->GetObjectID(), "PLAYERCONTROL_START"));
  Inst()->GetMessageDispatcher()->PostMessage(grid.GetMessageQueue()->GetHandle(), start);
  Sync();
  const std::pair<int, int> followed{vertical.value(), horizontal.value()};
  scrollAway();
  ASSERT_EQ(std::make_pair(vertical.value(), horizontal.value()), before);
  grid.scrollTo(grid.Model().index(row, 0), QAbstractItemView::PositionAtCenter);
  ProcessEvents();
  EXPECT_EQ(followed, std::make_pair(vertical.value(), horizontal.value()))
      << "scrolled from " << before.first << ", " << before.second;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackTreeViewCentredRowTest,
    ::testing::Values(CentredRowCase{"AtTheTop", true, {900, 600}, false, false},
                      CentredRowCase{"ScrolledDown", true, {900, 600}, true, false},
                      CentredRowCase{"PlayedRowsShownAbove", false, {900, 200}, false, false},
                      CentredRowCase{"PlayedRowsShownAboveScrolledDown", false, {900, 200}, true, false},
                      CentredRowCase{"NarrowScrolledRight", true, {300, 400}, false, true},
                      CentredRowCase{"NarrowAtTheLeft", true, {300, 400}, false, false}),
    [](const ::testing::TestParamInfo<CentredRowCase>& iInfo) { return std::string(iInfo.param.Name); });

// A full history lets its oldest entry go at each hand-over: the rows out
// of sight at the top lose one as they gain one, and the grid shows what a
// new grid shows, its first row shown still at the top.  A focus on the
// entry that goes goes on to the first row shown and the selection with it,
// and the view scrolls up or to the left to it.
struct FullHistoryCase {
  const char* Name;
  QSize Size;
  bool ScrolledDown, ScrolledRight;
};

class PlaybackTreeViewFullHistoryTest : public PlaybackTreeViewTest,
                                        public ::testing::WithParamInterface<FullHistoryCase> {};

TEST_P(PlaybackTreeViewFullHistoryTest, AFullHistoryLetsItsOldestRowGoAndTheGridShowsWhatANewGridShows) {
  const FullHistoryCase& c = GetParam();
  for (int i = 1; i <= 30; ++i) Add(Item("Song " + std::to_string(i), 2.0, {{ptStartNext, 1.5}}));
  Control().SetMaxHistoryCount(2);
  Sync();
  TPlaybackTreeView& grid = Grid();
  // (A starting entry's row would be centred.)
  grid.SetOptions(grid.GetOptions() - plgoScrollIntoView);
  grid.resize(c.Size);
  grid.viewport()->setAttribute(Qt::WA_Hover, false);
  ProcessEvents();
  Focus(grid, 0);
  StartAutomation();
  Run(600, 50);
  Sync();
  // Scrolled below the first row shown (the rows out of sight lie above
  // the scroll range), or to the right.
  auto scrolled = [&](TPlaybackTreeView& iView) {
    const QScrollBar& vertical = *iView.verticalScrollBar();
    return std::make_pair(vertical.value() > vertical.minimum(), iView.horizontalScrollBar()->value() > 0);
  };
  auto scrollAway = [&](TPlaybackTreeView& iView) {
    if (c.ScrolledDown) iView.verticalScrollBar()->setValue(iView.verticalScrollBar()->minimum() + 3);
    if (c.ScrolledRight) iView.horizontalScrollBar()->setValue(iView.horizontalScrollBar()->maximum());
  };
  int moves = 0;
  for (int handOver = 1; handOver <= 6; ++handOver) {
    const std::string what = "hand-over " + std::to_string(handOver);
    scrollAway(grid);
    ProcessEvents();
    ASSERT_EQ(scrolled(grid), std::make_pair(c.ScrolledDown, c.ScrolledRight)) << what;
    const int focused = grid.currentIndex().row();
    Run(1500, 50);
    Sync();
    EXPECT_EQ(Control().GetCount(), 30 - std::max(0, handOver - 2)) << what;
    EXPECT_EQ(EntriesOutOfSight(grid), std::min(handOver, 2)) << what;
    const QModelIndex current = grid.currentIndex();
    ASSERT_TRUE(current.isValid()) << what;
    EXPECT_FALSE(grid.IsRetiredRow(current.row())) << what;
    const QItemSelection selection = grid.selectionModel()->selection();
    ASSERT_EQ(selection.size(), 1) << what;
    EXPECT_EQ(selection.front().top(), current.row()) << what;
    EXPECT_EQ(selection.front().bottom(), current.row()) << what;
    const bool moved = current.row() != focused;
    moves += moved;
    EXPECT_EQ(scrolled(grid), std::make_pair(c.ScrolledDown && !moved, c.ScrolledRight && !moved)) << what;
    // (Scrolled to the right, the rows measured again keep their heights.)
    ExpectShowsAsANewGrid(grid, what);
    if (!moved) continue;
    // The focus landed on the row played last, gone out of sight since.
    EXPECT_EQ(current.row(), grid.GetLeadingRowsOut() - 1) << what;
  }
  EXPECT_EQ(moves, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaybackTreeViewFullHistoryTest,
    ::testing::Values(FullHistoryCase{"AtTheTop", {900, 600}, false, false},
                      FullHistoryCase{"ScrolledDown", {900, 600}, true, false},
                      FullHistoryCase{"NarrowScrolledRight", {300, 400}, false, true}),
    [](const ::testing::TestParamInfo<FullHistoryCase>& iInfo) { return std::string(iInfo.param.Name); });

// Entries deleted at the top leave their rows laid out, out of sight, so
// the tree view lays out no row; they go with the next change that lays
// the rows out anyway (an entry added), or once many of them stand, in the
// timer's pass after the rows rested a while (not in the turn of the
// deletion, a hand-over's with a full history).  Meanwhile the grid finds,
// shows and focuses what a new grid does.
TEST_F(PlaybackTreeViewTest, RowsOfEntriesDeletedAtTheTopStayOutOfSightUntilTheRowsAreLaidOutAnyway) {
  TPlaybackTreeView& grid = GridOfSongsOfOneFile(300);
  auto retired = [&] { return RetiredRows(grid); };
  auto deleteFirst = [&](int iCount, int iAtOnce = 1) {
    for (int i = 0; i < iCount; i += iAtOnce) {
      InUpdate([&] {
        for (int k = 0; k < iAtOnce; ++k) Control().Delete(0);
      });
      Sync();
    }
  };
  deleteFirst(2);
  EXPECT_EQ(retired(), 2);
  EXPECT_EQ(grid.Model().NodeCount(), 300);
  // The focus and the selection went on to the first row shown, as the
  // cursor keys find it.
  EXPECT_EQ(grid.currentIndex().row(), 2);
  EXPECT_EQ(grid.selectionModel()->selection().size(), 1);
  EXPECT_TRUE(grid.selectionModel()->isRowSelected(2, {}));
  EXPECT_EQ(grid.NodeOfItem(Control().GetItem(0)), 2);
  grid.clearSelection();
  ExpectShowsAsANewGrid(grid, "two deleted at the top");
  InUpdate([&] { Control().Add(TRef<IInterface>(Item("Added", 2.0).get())); });
  Sync();
  EXPECT_EQ(retired(), 0) << "an entry added";
  EXPECT_EQ(grid.Model().NodeCount(), 299);
  ExpectShowsAsANewGrid(grid, "an entry added");
  deleteFirst(256, 32);
  EXPECT_EQ(retired(), 256);
  deleteFirst(1);
  EXPECT_EQ(retired(), 257) << "one more";
  EXPECT_EQ(grid.currentIndex().row(), 257);
  grid.TimerPass();
  ProcessEvents();
  EXPECT_EQ(retired(), 257) << "a pass just after the deletion";
  Run(1000);
  grid.TimerPass();
  ProcessEvents();
  EXPECT_EQ(retired(), 0) << "a pass once the rows rested";
  EXPECT_EQ(grid.Model().NodeCount(), 42);
  EXPECT_EQ(grid.NodeOfItem(Control().GetItem(0)), 0);
  EXPECT_EQ(grid.currentIndex().row(), 0);
  grid.clearSelection();
  ExpectShowsAsANewGrid(grid, "the rows rested");
}

// Rows of entries deleted at the top that find no pass to take them out
// (the rows never rest) go with the deletion once there are very many.
TEST_F(PlaybackTreeViewTest, RowsOfEntriesDeletedAtTheTopGoAtOnceWhenVeryManyStand) {
  TPlaybackTreeView& grid = GridOfSongsOfOneFile(1100);
  auto retired = [&] { return RetiredRows(grid); };
  for (int i = 0; i < 1024; i += 64) {
    InUpdate([&] {
      for (int k = 0; k < 64; ++k) Control().Delete(0);
    });
    Sync();
  }
  EXPECT_EQ(retired(), 1024);
  InUpdate([&] { Control().Delete(0); });
  Sync();
  EXPECT_EQ(retired(), 0) << "one too many";
  EXPECT_EQ(grid.Model().NodeCount(), 75);
  EXPECT_EQ(grid.NodeOfItem(Control().GetItem(0)), 0);
  EXPECT_EQ(grid.currentIndex().row(), 0);
  grid.clearSelection();
  ExpectShowsAsANewGrid(grid, "one too many");
}

TEST_F(PlaybackTreeViewTest, DraggingRowsAboveAnotherMovesThemAndDropsInsertCopies) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  SelectRows(grid, {2, 3});
  std::unique_ptr<QMimeData> data(grid.CreateDragMimeData());
  EXPECT_FALSE(grid.CanDrop(data.get(), &grid, 2));
  ASSERT_TRUE(grid.Drop(data.get(), &grid, 1, TDropMode::Above, Qt::NoModifier));
  Sync();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Song 1", "Song 3", "Song 4", "Song 2", "Song 5", "Song 6"}));

  // From another grid: copies at the drop point.
  TRef<TPlaybackControl> other = CreateObject<TPlaybackControl>(Inst(), 1);
  Timed([&] { other->Add(TRef<IInterface>(Item("Other", 1.0).get())); });
  TPlaybackTreeView& source = Grid(TRef<IPlaybackControl>(other.get()));
  Sync();
  SelectRows(source, {0});
  std::unique_ptr<QMimeData> copy(source.CreateDragMimeData());
  ASSERT_TRUE(grid.Drop(copy.get(), &source, 0, TDropMode::Below, Qt::NoModifier));
  Sync();
  EXPECT_EQ(Titles()[1], "Other");
  EXPECT_NE(Control().GetItem(1).get(), other->GetItem(0).get());

  // Three WAV files from the file manager, as a real drop event.
  QMimeData files;
  QList<QUrl> urls;
  for (const char* name : {"a", "b", "c"}) {
    Item(std::string("Dropped ") + name, 1.0);
    urls << QUrl::fromLocalFile(QString::fromStdString((fDir.Path() / (std::string("Dropped ") + name + ".wav")).string()));
  }
  files.setUrls(urls);
  const int before = Control().GetCount();
  // As the file manager's drag arrives: enter, move, drop.
  const QPoint at(10, grid.viewport()->height() - 5);
  QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &move);
  EXPECT_TRUE(move.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &drop);
  Sync();
  EXPECT_EQ(Control().GetCount(), before + 3);

  // A text file: nothing inserted, the reason in the system log.
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  const std::string text = (fDir.Path() / "notes.txt").string();
  std::ofstream(text) << "not audio\n";
  QMimeData bad;
  bad.setUrls({QUrl::fromLocalFile(QString::fromStdString(text))});
  EXPECT_FALSE(grid.Drop(&bad, nullptr, -1, TDropMode::Above, Qt::NoModifier));
  Sync();
  EXPECT_EQ(Control().GetCount(), before + 3);
  bool logged = false;
  for (const std::string& line : LogLines(log)) logged |= line.find("notes.txt") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(PlaybackTreeViewTest, CopyCutAndPasteBetweenTwoGridsAndAFailedCutKeepsTheEntries) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  TRef<TPlaybackControl> other = CreateObject<TPlaybackControl>(Inst(), 1);
  TPlaybackTreeView& target = Grid(TRef<IPlaybackControl>(other.get()));
  SelectRows(grid, {0, 1});
  grid.CopySelection();
  EXPECT_TRUE(ClipboardHasFormat("Tessaron Playlist"));
  EXPECT_NE(GetClipboardWideText(CF_UNICODETEXT).find("Song 1"), std::string::npos);
  target.PasteFromClipboard();
  Sync();
  ASSERT_EQ(other->GetCount(), 2);
  EXPECT_EQ(other->GetItem(1)->GetTitle(), "Song 2");

  SetClipboardFailure(5);
  SelectRows(grid, {2});
  TModalDriver close([](QWidget* w) { PressMessageButton(w, 0); });
  grid.CutSelection();
  SetClipboardFailure(0);
  Sync();
  EXPECT_EQ(Control().GetCount(), 6);

  SelectRows(grid, {2});
  grid.CutSelection();
  Sync();
  EXPECT_EQ(Control().GetCount(), 5);
  Focus(target, 0);
  target.PasteFromClipboard();
  Sync();
  EXPECT_EQ(other->GetItem(0)->GetTitle(), "Song 3");
}

TEST_F(PlaybackTreeViewTest, TextCommandsAsATable) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  struct TCase {
    int Focus;  // -1: none
    const char* Command;
    std::vector<std::string> Titles;
  };
  const std::vector<std::string> start{"Song 1", "Song 2", "Song 3", "Song 4", "Song 5", "Song 6"};
  const TCase cases[] = {
      {0, "PLAYLIST 1 MOVE UP", start},
      {5, "PLAYLIST 1 MOVE DOWN", start},
      {1, "PLAYLIST 1 MOVE UP", {"Song 2", "Song 1", "Song 3", "Song 4", "Song 5", "Song 6"}},
      {1, "PLAYLIST 1 MOVE DOWN", {"Song 1", "Song 3", "Song 2", "Song 4", "Song 5", "Song 6"}},
      {1, "PLAYLIST 2 MOVE DOWN", start},
      {-1, "PLAYLIST 1 MOVE DOWN", start},
      // The words are compared exactly, as every command word of the program.
      {1, "playlist 1 move down", start},
      {1, "PLAYLIST 1 Move Down", start},
      {1, "PLAYLIST 1 MOVE DOWN ", start},
  };
  for (const TCase& c : cases) {
    // Back to the starting order.
    Timed([&] {
      TUpdateScope update(Control());
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < Control().GetCount(); ++j)
          if (Control().GetItem(j)->GetTitle() == start[size_t(i)]) Control().Move(j, i);
    });
    Sync();
    if (c.Focus >= 0)
      Focus(grid, c.Focus);
    else
      grid.selectionModel()->clear();
    grid.ExecuteCommand(c.Command);
    Sync();
    EXPECT_EQ(Titles(), c.Titles) << c.Command << " focus " << c.Focus;
  }

  grid.selectionModel()->clear();
  grid.ExecuteCommand("PLAYLIST 1 CURSOR UP");
  EXPECT_EQ(grid.currentIndex().row(), 5);
  grid.ExecuteCommand("PLAYLIST 1 CURSOR DOWN");
  EXPECT_EQ(grid.currentIndex().row(), 5);
  grid.ExecuteCommand("PLAYLIST 1 CURSOR UP");
  EXPECT_EQ(grid.currentIndex().row(), 4);
  EXPECT_EQ(grid.selectionModel()->selectedRows().size(), 1);

  EXPECT_TRUE(grid.GetOptions().Contains(plgoExtended));
  grid.ExecuteCommand("PLAYLIST 1 GUIOPTION extended OFF");
  EXPECT_FALSE(grid.GetOptions().Contains(plgoExtended));
  grid.ExecuteCommand("PLAYLIST 1 GUIOPTION Extended ON/OFF");
  EXPECT_TRUE(grid.GetOptions().Contains(plgoExtended));
  grid.ExecuteCommand("PLAYLIST 1 GUIOPTION nosuchoption OFF");
  EXPECT_TRUE(grid.GetOptions().Contains(plgoExtended));
  for (const char* command : {"PLAYLIST 1 GUIOPTION Extended off", "playlist 1 guioption Extended OFF"}) {
    grid.ExecuteCommand(command);
    EXPECT_TRUE(grid.GetOptions().Contains(plgoExtended)) << command;
  }
  grid.ExecuteCommand("PLAYLIST 1 PROGRESSBAR enabled OFF");
  EXPECT_FALSE(grid.GetProgressBarOptions().Contains(pboEnabled));

  // Player words: two-digit numbers address their player; out of range does nothing.
  Focus(grid, 2);
  grid.ExecuteCommand("PLAYER 1-12 LOAD");
  Sync();
  EXPECT_EQ(Control().GetPlayer(0)->GetItem(), nullptr);
  // "02" is read as a number: a one-digit pattern would not match at all.
  WithClockRunning([&] { grid.ExecuteCommand("PLAYER 1-02 LOAD"); });
  Sync();
  ASSERT_NE(Control().GetPlayer(1)->GetItem(), nullptr);
  EXPECT_EQ(Control().GetPlayer(1)->GetItem()->GetTitle(), "Song 3");

  // RECYCLE ALL is not RECYCLE.
  Timed([&] { Control().MarkItemPlayed(Control().GetItem(0)); });
  Sync();
  SelectRows(grid, {3});
  grid.ExecuteCommand("PLAYLIST 1 RECYCLE ALL");
  Sync();
  EXPECT_EQ(States()[0], pisNormal);
}

TEST_F(PlaybackTreeViewTest, TheContextMenuForOneAndForTwoSelectedEntries) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  SelectRows(grid, {1});
  grid.UpdatePopupMenu();
  EXPECT_EQ(grid.ExtraPFLAction()->text().toStdString(), "PFL");
  EXPECT_TRUE(grid.EditAction()->isVisible());
  EXPECT_FALSE(grid.MassEditAction()->isVisible());
  EXPECT_TRUE(grid.ItemOptionsAction()->isVisible());
  EXPECT_TRUE(grid.TimingAction()->isVisible());
  EXPECT_TRUE(grid.SkipToHereAction()->isVisible());
  EXPECT_TRUE(grid.MoveToHistoryAction()->isVisible());
  EXPECT_FALSE(grid.RecycleAction()->isVisible());
  SelectRows(grid, {1, 2});
  grid.UpdatePopupMenu();
  EXPECT_EQ(grid.ExtraPFLAction()->text().toStdString(), "Selection PFL");
  EXPECT_FALSE(grid.EditAction()->isVisible());
  EXPECT_TRUE(grid.MassEditAction()->isVisible());
  EXPECT_FALSE(grid.ItemOptionsAction()->isVisible());
  EXPECT_FALSE(grid.TimingAction()->isVisible());
  EXPECT_FALSE(grid.SkipToHereAction()->isVisible());
}

// The menu's actions follow the selection that a change of the playlist
// from another thread moved, once the grid has taken the change in.
TEST_F(PlaybackTreeViewTest, TheContextMenuFollowsASelectionTheEnginesChangesMoved) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  SelectRows(grid, {1, 2});
  grid.UpdatePopupMenu();
  ASSERT_TRUE(grid.MassEditAction()->isVisible());
  std::thread([&] { Control().Delete(2); }).join();
  Sync();
  ASSERT_EQ(grid.selectionModel()->selectedRows().size(), 1);
  EXPECT_TRUE(grid.EditAction()->isVisible());
  EXPECT_FALSE(grid.MassEditAction()->isVisible());
  EXPECT_TRUE(grid.MoveToHistoryAction()->isVisible());
  EXPECT_EQ(grid.ExtraPFLAction()->text().toStdString(), "PFL");
}

// The actions that go with the focused row (and their shortcuts) follow the
// focus when it moves alone (Ctrl+arrow keys), the selection staying.
TEST_F(PlaybackTreeViewTest, TheFocusedRowsActionsFollowTheFocusAlone) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  SelectRows(grid, {1});
  auto actions = [&] {
    return std::make_tuple(grid.CopyAction()->isEnabled(), grid.DeleteAction()->isVisible(),
                           grid.ExtraPFLAction()->isVisible());
  };
  ASSERT_EQ(actions(), std::make_tuple(true, true, true));
  grid.selectionModel()->clearCurrentIndex();
  EXPECT_EQ(grid.selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(actions(), std::make_tuple(false, false, false));
  grid.selectionModel()->setCurrentIndex(grid.model()->index(3, 0), QItemSelectionModel::NoUpdate);
  EXPECT_EQ(actions(), std::make_tuple(true, true, true));
}

TEST_F(PlaybackTreeViewTest, KeysAndClicksActOnThePlaylist) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  grid.SetOptions(grid.GetOptions() + plgoEscapeAutomationStop + plgoEscapeAutomationBreak);
  StartAutomation();
  Run(300, 50);
  grid.setFocus();
  WithClockRunning([&] { QTest::keyClick(&grid, Qt::Key_Escape); });
  Sync();
  EXPECT_FALSE(Control().GetAutomationPlaying());

  // A click on the link mark toggles the entry's link.
  Focus(grid, 1);
  const QRect link = grid.visualRect(grid.Model().index(1, TPlaybackTreeView::colLink));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, link.center());
  Sync();
  EXPECT_TRUE(Control().GetItem(1)->GetOptions().Contains(pioLinked));
  int edits = 0;
  grid.OnEditItem = [&] { ++edits; };
  const QRect title = grid.visualRect(grid.Model().index(2, TPlaybackTreeView::colTitle));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, title.center());
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, title.center());
  EXPECT_EQ(edits, 1);
}

TEST_F(PlaybackTreeViewTest, InsertWithTheEntryOnAirCurrentGoesBelowItWhereItWillPlay) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  InUpdate([&] {
    Control().GetMetadata(0)->SetState(pisHistory);
    Control().GetMetadata(1)->SetState(pisPlaying);
  });
  Sync();
  struct TCase {
    int Current;  // -1: none
    int32_t Index;
  };
  for (const TCase& c : std::initializer_list<TCase>{{1, 2}, {0, 2}, {3, 3}, {-1, 6}}) {
    SCOPED_TRACE(c.Current);
    if (c.Current < 0)
      grid.setCurrentIndex(QModelIndex());
    else
      Focus(grid, c.Current);
    const TInsertionPoint point = grid.GetCurrentInsertionPoint();
    ASSERT_TRUE(point.Success);
    EXPECT_EQ(point.Index, c.Index);
  }
}

// A drop onto the upper half of the entry on air, or above it, goes where
// Insert and paste go: below the entry on air, shown with its start time
// and as the entry that comes next.
TEST_F(PlaybackTreeViewTest, ADropAboveTheEntryOnAirLandsBelowItWhereItWillPlay) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  StartAutomation();
  Run(600, 50);
  Sync();
  ASSERT_EQ(Control().GetMetadata(0)->GetState(), pisPlaying);
  // A file from the file manager, as a real drop event on the row's upper half.
  Item("Dropped", 1.0);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString((fDir.Path() / "Dropped.wav").string()))});
  const QPoint at = grid.visualRect(grid.Model().index(0, TPlaybackTreeView::colTitle)).topLeft() + QPoint(5, 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &enter);
  QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &drop);
  Sync();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Song 1", "Dropped", "Song 2", "Song 3", "Song 4", "Song 5", "Song 6"}));
  // Entries of another grid dropped above the entry on air, and a row of
  // this grid moved there.
  TRef<TPlaybackControl> other = CreateObject<TPlaybackControl>(Inst(), 1);
  Timed([&] { other->Add(TRef<IInterface>(Item("Other", 1.0).get())); });
  TPlaybackTreeView& source = Grid(TRef<IPlaybackControl>(other.get()));
  Sync();
  SelectRows(source, {0});
  std::unique_ptr<QMimeData> copy(source.CreateDragMimeData());
  ASSERT_TRUE(grid.Drop(copy.get(), &source, 0, TDropMode::Above, Qt::NoModifier));
  Sync();
  SelectRows(grid, {6});
  std::unique_ptr<QMimeData> own(grid.CreateDragMimeData());
  ASSERT_TRUE(grid.Drop(own.get(), &grid, 0, TDropMode::Above, Qt::NoModifier));
  Sync();
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Song 1", "Song 5", "Other", "Dropped", "Song 2", "Song 3", "Song 4",
                                                "Song 6"}));
  EXPECT_EQ(GridTitles(grid)[1], "Song 5");
  Run(200, 50);
  Sync();
  grid.UpdatePass();
  ProcessEvents();
  EXPECT_NE(grid.GetTimeText(1), "-");
  EXPECT_FALSE(grid.GetTimeText(1).empty());
  EXPECT_EQ(Control().GetMetadata(0)->GetState(), pisPlaying);
  EXPECT_EQ(grid.GetPlayerLabel(1).rfind("NEXT", 0), 0u) << grid.GetPlayerLabel(1);
}

// The players' frames and the grid lines are pictures the grid keeps: a
// player's colour changed after they were painted, the frame's row selected,
// the grid lines' colour changed by the skin, the grid paints what a grid
// made afresh paints.
TEST_F(PlaybackTreeViewTest, KeptPicturesFollowThePlayersColoursTheSelectionAndTheSkin) {
  SixItems();
  // The grids never take the focus (it would change the selection's colour
  // and draw the current row's frame).
  auto unfocused = [&](TPlaybackTreeView& ioGrid) -> TPlaybackTreeView& {
    ioGrid.setFocusPolicy(Qt::NoFocus);
    ioGrid.viewport()->setFocusPolicy(Qt::NoFocus);
    ioGrid.clearFocus();
    return ioGrid;
  };
  TPlaybackTreeView& grid = unfocused(Grid());
  Sync();
  StartAutomation();
  Run(600, 50);
  Sync();
  grid.UpdatePass();
  ProcessEvents();
  ASSERT_EQ(grid.GetPlayerLabel(0).rfind("ON AIR", 0), 0u) << grid.GetPlayerLabel(0);
  ASSERT_TRUE(grid.GetOptions().Contains(plgoPlayerColors));
  const QRect frame = grid.visualRect(grid.Model().index(0, TPlaybackTreeView::colTime))
                          .translated(grid.viewport()->pos());
  const QPoint inside(frame.left() + 3, frame.center().y());
  // A grid made afresh on the control, with the same rows selected.
  auto fresh = [&](const QRect& iPart) {
    TPlaybackTreeView& other = unfocused(Grid());
    Sync();
    other.UpdatePass();
    other.selectionModel()->select(grid.selectionModel()->selection(), QItemSelectionModel::ClearAndSelect);
    ProcessEvents();
    return other.grab().toImage().copy(iPart);
  };
  const QRect all = grid.rect();
  const QImage before = grid.grab().toImage();
  for (TColor color : {TColor(0x00C000), TColor(0xC000C0)}) {
    InUpdate([&] {
      for (int32_t i = 0; i < Control().GetPlayerCount(); ++i) Control().GetPlayer(i)->SetColor(color);
    });
    Sync();
    const QImage painted = grid.grab().toImage();
    EXPECT_NE(painted, before);
    EXPECT_EQ(painted.pixelColor(inside).rgb(), ToQColor(color).rgb());
    EXPECT_TRUE(painted == fresh(all)) << "player colour " << color;
  }
  // The framed row selected: the frame's corners lie on the selection.
  SelectRows(grid, {0});
  ProcessEvents();
  const QImage selected = grid.grab().toImage();
  EXPECT_TRUE(selected == fresh(all)) << "selected";
  // The grid lines, the rows and their texts in the skin's colours and
  // sizes (the rows only: the background below them follows the skin read
  // before); the fonts the rows were painted in before are not kept.
  grid.selectionModel()->clearSelection();
  Inst()->GetConfig()->WriteString("skin", "Playlist", "GridLineColor", "#FF0000");
  Inst()->GetConfig()->WriteString("skin", "Playlist", "RowColor", "#E0E0FF");
  Inst()->GetConfig()->WriteString("skin", "Playlist", "FontColor", "#008000");
  Inst()->GetConfig()->WriteString("skin", "Playlist", "PlayingFontSize", "20");
  grid.LoadSkin({"Playlist"});
  ProcessEvents();
  const QRect rows = grid.visualRect(grid.Model().index(0, 0))
                         .united(grid.visualRect(grid.Model().index(grid.Model().NodeCount() - 1, 0)))
                         .adjusted(0, 0, grid.viewport()->width(), 0)
                         .translated(grid.viewport()->pos());
  const QImage skinned = grid.grab().toImage().copy(rows);
  EXPECT_NE(skinned, selected.copy(rows));
  EXPECT_TRUE(skinned == fresh(rows)) << "skinned";
}

class PlaybackTreeViewSkinTest : public PlaybackTreeViewTest {
 protected:
  void SetUp() override {
    fixture.WriteConfig("skin", kGridSkin);
    PlaybackTreeViewTest::SetUp();
  }
  static constexpr const char* kGridSkin =
      "[Playlist]\nRowColor=#FFFFFF\nAlternateRowColor=#00FF00\nPlayingFooRowColor=#0000FF\n"
      "FileRowColor=#FFFF00\nOverlayPosition=NE\nOverlayPaddingX=10\nOverlayPaddingY=5\n"
      "OverlayBackgroundColor=#000000\nColWidths=120, 200 ,*\nHideColumns=3\n"
      "[Playlist0]\nAlternateRowColor=#FF0000\n";
};

TEST_F(PlaybackTreeViewSkinTest, SkinRulesAndTheOverlayPositionInPixels) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  // The unknown word adds no rule; FileRowColor is an item-category rule;
  // the later section's Alternate rule wins on odd entries.
  EXPECT_EQ(grid.RowColorTable().size(), 3u);
  // Manual widths: the first two set, the third takes the rest, the Ramp column hidden.
  EXPECT_TRUE(grid.GetManualColWidths());
  EXPECT_EQ(grid.columnWidth(0), 120);
  EXPECT_EQ(grid.columnWidth(1), 200);
  EXPECT_EQ(grid.header()->sectionResizeMode(2), QHeaderView::Stretch);
  EXPECT_TRUE(grid.header()->isSectionHidden(3));
  grid.selectionModel()->clear();
  grid.clearFocus();
  ProcessEvents();
  EXPECT_EQ(grid.GetRowColor(0), HTMLToColor("#FFFF00", 0));
  EXPECT_EQ(grid.GetRowColor(1), HTMLToColor("#FF0000", 0));
  const QImage image = grid.grab().toImage();
  const QRect row0 = grid.visualRect(grid.Model().index(0, TPlaybackTreeView::colEnd));
  const QRect row1 = grid.visualRect(grid.Model().index(1, TPlaybackTreeView::colEnd));
  const QPoint offset = grid.viewport()->pos();
  EXPECT_EQ(image.pixelColor(row0.center() + offset), QColor(255, 255, 0));
  EXPECT_EQ(image.pixelColor(row1.center() + offset), QColor(255, 0, 0));

  // Overlay of two playing players' ramps: top right, inset by the paddings.
  StartAutomation();
  Run(300, 50);
  grid.SetOptions(grid.GetOptions() + plgoEOFWarningOverlay);
  Run(1500, 50);
  Sync();
  grid.UpdatePass();
  ProcessEvents();
  ASSERT_FALSE(grid.GetOverlayString().empty());
  const QRect overlay = grid.OverlayRect();
  EXPECT_EQ(overlay.top(), 5);
  EXPECT_EQ(overlay.right(), grid.viewport()->width() - 10 - 1);
  const QImage withOverlay = grid.grab().toImage();
  EXPECT_EQ(withOverlay.pixelColor(overlay.topLeft() + offset + QPoint(1, 1)), QColor(0, 0, 0));
  KeepReferenceImage(withOverlay, "playlist_grid_overlay_ne");
}

// An entry added above others moves them between even and odd places: they
// take the other alternate colour.
TEST_F(PlaybackTreeViewSkinTest, EntriesBelowAnInsertedOneSwapTheirAlternateColours) {
  for (int i = 1; i <= 40; ++i) Add(Item("Song " + std::to_string(i), 2.0));
  Sync();
  TPlaybackTreeView& grid = Grid();
  grid.selectionModel()->clear();
  grid.clearFocus();
  ProcessEvents();
  const TColor even = grid.GetRowColor(0), odd = grid.GetRowColor(1);
  ASSERT_NE(even, odd);
  InUpdate([&] { Control().Insert(0, TRef<IInterface>(Item("New", 2.0).get())); });
  Sync();
  grid.grab();
  EXPECT_EQ(GridTitles(grid)[1], "Song 1");
  EXPECT_EQ(grid.GetRowColor(1), odd);
  EXPECT_EQ(grid.GetRowColor(2), even);

  // The window as painted after entries came or went above shown rows: the
  // rows that moved keep their pixels only where their colours stayed.
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"one entry inserted above", [&] { Control().Insert(1, TRef<IInterface>(Item("One", 2.0).get())); }},
      {"two entries inserted above",
       [&] {
         Control().Insert(2, TRef<IInterface>(Item("Two", 2.0).get()));
         Control().Insert(2, TRef<IInterface>(Item("Three", 2.0).get()));
       }},
      {"one entry deleted above", [&] { Control().Delete(1); }},
      {"two entries deleted above",
       [&] {
         Control().Delete(3);
         Control().Delete(1);
       }},
  };
  for (const TCase& test : cases) {
    InUpdate(test.Change);
    Sync();
    const QImage painted = QGuiApplication::primaryScreen()->grabWindow(grid.winId()).toImage();
    const QImage fresh = grid.grab().toImage();
    EXPECT_EQ(painted.size(), fresh.size()) << test.What;
    EXPECT_TRUE(painted == fresh) << test.What << ": the window shows something the grid does not paint";
    if (painted != fresh) {
      KeepReferenceImage(painted, "playlist_grid_alternate_followed");
      KeepReferenceImage(fresh, "playlist_grid_alternate_fresh");
    }
  }
}

// The grid finds an entry's row by its item and by its object ID (messages
// name entries so): after entries came and went, one at a time or many
// together, it finds the rows a grid made afresh finds, with the same
// alternate colours.
TEST_F(PlaybackTreeViewSkinTest, RowsOfEntriesAreFoundAsByAFreshGridAfterEntriesCameAndWent) {
  for (int i = 0; i < 60; ++i) Add(Item("Song " + std::to_string(i), 2.0));
  Sync();
  TPlaybackTreeView& grid = Grid();
  grid.selectionModel()->clear();
  grid.clearFocus();
  // The maps made once, so that what follows changes them.
  (void)grid.NodeOfItem(Control().GetItem(0));
  auto item = [&](const char* iTitle) { return TRef<IInterface>(Item(iTitle, 2.0).get()); };
  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  const std::vector<TCase> cases = {
      {"inserted in the middle", [&] { Control().Insert(30, item("Middle")); }},
      {"inserted first", [&] { Control().Insert(0, item("First")); }},
      {"added last", [&] { Control().Add(item("Last")); }},
      {"deleted in the middle", [&] { Control().Delete(20); }},
      {"deleted first", [&] { Control().Delete(0); }},
      {"the first two deleted",
       [&] {
         Control().Delete(0);
         Control().Delete(0);
       }},
      {"two inserted apart",
       [&] {
         Control().Insert(5, item("Five"));
         Control().Insert(40, item("Forty"));
       }},
      {"moved down",
       [&] {
         TRef<IPlaylistItem> moved = Control().GetItem(3);
         Control().Delete(3);
         Control().Insert(50, TRef<IInterface>(moved.get()));
       }},
      {"twenty inserted",
       [&] {
         for (int i = 0; i < 20; ++i) Control().Insert(10 + 2 * i, item("Many"));
       }},
      {"twenty deleted",
       [&] {
         for (int i = 0; i < 20; ++i) Control().Delete(10 + i);
       }},
  };
  for (const TCase& test : cases) {
    InUpdate(test.Change);
    Sync();
    // The first cell painted as after any change.
    grid.grab();
    TPlaybackTreeView& fresh = Grid();
    ASSERT_EQ(GridTitles(grid), GridTitles(fresh)) << test.What;
    const std::vector<int> rows = RowsOf(grid);
    for (int32_t i = 0; i < Control().GetCount(); ++i) {
      TRef<IPlaylistItem> entry = Control().GetItem(i);
      const int row = fresh.NodeOfItem(entry);
      ASSERT_GE(row, 0) << test.What;
      ASSERT_LT(size_t(row), rows.size()) << test.What;
      EXPECT_EQ(grid.NodeOfItem(entry), rows[size_t(row)]) << test.What << ", entry " << i;
      EXPECT_EQ(grid.NodeOfObjectID(Supports<IObservable>(entry)->GetObjectID()), rows[size_t(row)])
          << test.What << ", entry " << i;
      EXPECT_EQ(grid.GetRowColor(rows[size_t(row)]), fresh.GetRowColor(row)) << test.What << ", entry " << i;
    }
    fGrids.pop_back();
  }
}

class PlaybackTreeViewSkinTypoTest : public PlaybackTreeViewTest {
 protected:
  void SetUp() override {
    fixture.WriteConfig("skin", "[Playlist]\nColWidths=120, wide ,90\nFontSize=big\nPlayingFontSize=14\n");
    PlaybackTreeViewTest::SetUp();
  }
};

// A typo costs its one value: the window opens, the default stays, and the
// log names the file, the key and the value.
TEST_F(PlaybackTreeViewSkinTypoTest, ATypoInTheSkinUsesTheDefaultAndLogsFileKeyAndValue) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  SixItems();
  TPlaybackTreeView& grid = Grid();
  EXPECT_TRUE(grid.isVisible());
  EXPECT_EQ(grid.columnWidth(0), 120);
  EXPECT_EQ(grid.columnWidth(2), 90);
  Sync();
  const std::string file = Inst()->GetRootFolder() + "config/skin.ini";
  std::vector<std::string> warnings;
  for (const std::string& line : LogLines(log))
    if (line.find(file) != std::string::npos) warnings.push_back(line);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("ColWidths=wide"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("FontSize=big"), std::string::npos) << warnings[1];
}

TEST_F(PlaybackTreeViewTest, TheAccessibilityTreeNamesTheGridAndItsRowsByTitle) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  EXPECT_EQ(grid.accessibleName().toStdString(), "Playlist 1");
  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&grid);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->text(QAccessible::Name).toStdString(), "Playlist 1");
  ASSERT_EQ(tree->childCount(), 6);
  EXPECT_EQ(tree->child(2)->text(QAccessible::Name).toStdString(), "Song 3");
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

TEST_F(PlaybackTreeViewTest, ADropTargetTakesTheFirstFileOrTheFirstEntryOfAPlaylistFromAnotherProgram) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  QWidget window;
  window.resize(200, 100);
  window.show();
  TPlaylistDropTarget target(Inst(), &window);
  std::vector<std::string> dropped;
  bool allow = true;
  target.OnCanDrop = [&](TPlaylistDropTarget*, const TRef<IPlaylistItem>&, bool& ioCan) { ioCan = allow; };
  target.OnDrop = [&](TPlaylistDropTarget*, const TRef<IPlaylistItem>& iItem) { dropped.push_back(iItem->GetTitle()); };
  auto dragAndDrop = [&](QMimeData& iData) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &iData, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    const bool accepted = enter.isAccepted();
    if (accepted) {
      QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &iData, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&window, &drop);
      EXPECT_EQ(target.GetDragItem(), nullptr);
    }
    return accepted;
  };
  // Files: the first one counts.
  Item("First file", 1.0);
  Item("Second file", 1.0);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString((fDir.Path() / "First file.wav").string())),
                 QUrl::fromLocalFile(QString::fromStdString((fDir.Path() / "Second file.wav").string()))});
  EXPECT_TRUE(dragAndDrop(files));
  ASSERT_EQ(dropped.size(), 1u);
  // A playlist of another running copy: its first entry.
  SelectRows(grid, {2, 3});
  std::unique_ptr<QMimeData> entries(grid.CreateDragMimeData());
  EXPECT_TRUE(dragAndDrop(*entries));
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[1], "Song 3");
  // The owner refuses; a missing file offers nothing.
  allow = false;
  EXPECT_FALSE(dragAndDrop(*entries));
  allow = true;
  QMimeData missing;
  missing.setUrls({QUrl::fromLocalFile("/nonexistent/file.wav")});
  EXPECT_FALSE(dragAndDrop(missing));
  EXPECT_EQ(dropped.size(), 2u);
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

TEST_F(PlaybackTreeViewTest, ContainersShowTheirEntriesAsChildRowsThatFollowTheirLists) {
  Add(Item("Song 1", 1.0));
  Add(Container("Block", {Item("Inner 1", 1.0), Item("Inner 2", 1.0)}));
  Add(Item("Song 2", 1.0));
  Sync();
  TPlaybackTreeView& grid = Grid();
  Sync();
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Song 1", "Block", "Inner 1", "Inner 2", "Song 2"}));
  EXPECT_EQ(grid.GetNodeLevel(1), 0);
  EXPECT_EQ(grid.GetNodeLevel(2), 1);
  EXPECT_EQ(grid.ParentRow(3), 1);
  EXPECT_EQ(grid.ParentRow(4), -1);
  TRef<IContainerPlaylistItem> block = Supports<IContainerPlaylistItem>(Control().GetItem(1));
  ASSERT_NE(block, nullptr);
  const TRef<IPlaylist> inner = block->GetPlaylist();
  EXPECT_EQ(static_cast<IInterface*>(grid.ParentListOfRow(2).get()), static_cast<IInterface*>(inner.get()));
  // A nested entry has no index in the playback control; its siblings are its neighbours.
  Focus(grid, 2);
  EXPECT_EQ(grid.GetFocusedIndex(), -1);
  EXPECT_EQ(grid.GetFocusedItem()->GetTitle(), "Inner 1");
  EXPECT_EQ(grid.GetFocusedAndPrevious()->GetCount(), 0);
  ASSERT_EQ(grid.GetFocusedAndNext()->GetCount(), 2);
  EXPECT_EQ(grid.GetFocusedAndNext()->GetItem(1)->GetTitle(), "Inner 2");
  // Nested rows have the smaller default font.
  EXPECT_EQ(grid.SetupNodeFont(2, plfcTitle).Font.pixelSize(), 12);
  EXPECT_EQ(grid.SetupNodeFont(1, plfcTitle).Font.pixelSize(), 16);
  // Below an expanded container: its first place; above a nested entry: its place in the container.
  TInsertionPoint below = grid.GetInsertionPoint(1, TDropMode::Below);
  EXPECT_EQ(static_cast<IInterface*>(below.List.get()), static_cast<IInterface*>(inner.get()));
  EXPECT_EQ(below.Index, 0);
  TInsertionPoint above = grid.GetInsertionPoint(3, TDropMode::Above);
  EXPECT_EQ(static_cast<IInterface*>(above.List.get()), static_cast<IInterface*>(inner.get()));
  EXPECT_EQ(above.Index, 1);
  // Onto a container: at its end; a file dropped on the middle of its row goes in there.
  TInsertionPoint onto = grid.GetInsertionPoint(1, TDropMode::On);
  EXPECT_EQ(static_cast<IInterface*>(onto.List.get()), static_cast<IInterface*>(inner.get()));
  EXPECT_EQ(onto.Index, 2);
  Item("Dropped in", 1.0);
  QMimeData file;
  file.setUrls({QUrl::fromLocalFile(QString::fromStdString((fDir.Path() / "Dropped in.wav").string()))});
  const QPoint middle = grid.visualRect(grid.Model().index(1, TPlaybackTreeView::colTitle)).center();
  QDragEnterEvent enter(middle, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &enter);
  QDragMoveEvent move(middle, Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &move);
  QDropEvent drop(QPointF(middle), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(grid.viewport(), &drop);
  Sync();
  ASSERT_EQ(inner->GetCount(), 3);
  EXPECT_NE(inner->GetItem(2)->GetTitle().find("Dropped in"), std::string::npos);
  EXPECT_EQ(Control().GetCount(), 3);
  Timed([&] { inner->Delete(2); });
  Sync();
  grid.ForceUpdate();
  // A nested entry is neither moved by the commands nor linked by a click.
  Focus(grid, 2);
  grid.ExecuteCommand("PLAYLIST 1 MOVE DOWN");
  Sync();
  EXPECT_EQ(inner->GetItem(0)->GetTitle(), "Inner 1");
  const QRect link = grid.visualRect(grid.Model().index(2, TPlaybackTreeView::colLink));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, link.center());
  EXPECT_FALSE(inner->GetItem(0)->GetOptions().Contains(pioLinked));
  // The cursor moves between siblings and up to the parent.
  Focus(grid, 1);
  grid.ExecuteCommand("PLAYLIST 1 CURSOR DOWN");
  EXPECT_EQ(grid.currentIndex().row(), 4);
  Focus(grid, 3);
  grid.ExecuteCommand("PLAYLIST 1 CURSOR UP");
  EXPECT_EQ(grid.currentIndex().row(), 2);
  grid.ExecuteCommand("PLAYLIST 1 CURSOR UP");
  EXPECT_EQ(grid.currentIndex().row(), 1);
  Focus(grid, 3);
  grid.ExecuteCommand("PLAYLIST 1 CURSOR DOWN");
  EXPECT_EQ(grid.currentIndex().row(), 4);
  // The selection holds siblings of one parent only.
  SelectRows(grid, {0});
  grid.selectionModel()->select(grid.Model().index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_FALSE(grid.selectionModel()->isRowSelected(0, {}));
  EXPECT_TRUE(grid.selectionModel()->isRowSelected(2, {}));
  grid.selectionModel()->select(grid.Model().index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_TRUE(grid.selectionModel()->isRowSelected(2, {}));
  EXPECT_TRUE(grid.selectionModel()->isRowSelected(3, {}));
  // Nothing is dropped into a dragged container.
  SelectRows(grid, {1});
  std::unique_ptr<QMimeData> data(grid.CreateDragMimeData());
  EXPECT_FALSE(grid.CanDrop(data.get(), &grid, 3));
  EXPECT_TRUE(grid.CanDrop(data.get(), &grid, 4));
  EXPECT_EQ(grid.GetDragDataLevel(TRef<IBaseList>(&Control())), 0);
  SelectRows(grid, {3});
  EXPECT_EQ(grid.GetDragDataLevel(TRef<IBaseList>(inner.get())), 0);
  EXPECT_EQ(grid.GetDragDataLevel(TRef<IBaseList>(&Control())), 1);

  // The tree's button: drawn left of the container's title, a click collapses and expands.
  const QRect button = grid.TreeButtonRect(1);
  ASSERT_TRUE(button.isValid());
  const QImage image = grid.grab().toImage();
  const QPoint offset = grid.viewport()->pos();
  EXPECT_EQ(image.pixelColor(button.topLeft() + offset), QColor(0x60, 0x60, 0x60));
  KeepReferenceImage(image, "playlist_grid_container");
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, button.center());
  EXPECT_FALSE(grid.IsExpanded(1));
  EXPECT_TRUE(grid.RowOutOfView(2));
  EXPECT_TRUE(grid.RowOutOfView(3));
  // Below a collapsed container: after it.
  below = grid.GetInsertionPoint(1, TDropMode::Below);
  EXPECT_EQ(static_cast<IInterface*>(below.List.get()), static_cast<IInterface*>(&Control()));
  EXPECT_EQ(below.Index, 2);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.TreeButtonRect(1).center());
  EXPECT_FALSE(grid.RowOutOfView(2));

  // Deleting a nested entry takes it out of its container only.
  SelectRows(grid, {3});
  TRef<IPlaylist> removed = grid.DeleteSelectedItems();
  Sync();
  ASSERT_EQ(removed->GetCount(), 1);
  EXPECT_EQ(inner->GetCount(), 1);
  EXPECT_EQ(Control().GetCount(), 3);
  grid.ForceUpdate();
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Song 1", "Block", "Inner 1", "Song 2"}));
  // An entry added to the container from another thread reaches its rows.
  std::thread([&] { inner->Add(TRef<IInterface>(Item("Inner 3", 1.0).get())); }).join();
  Sync();
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Song 1", "Block", "Inner 1", "Inner 3", "Song 2"}));
  Timed([&] { inner->Delete(1); });
  Sync();
  grid.ForceUpdate();
  // Moving the container takes its child rows along.
  Timed([&] { Control().Move(1, 0); });
  Sync();
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Block", "Inner 1", "Song 1", "Song 2"}));

  // Off: every child row goes at once; on: they come back from the lists.
  grid.SetOptions(grid.GetOptions() - plgoExpandContainers);
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Block", "Song 1", "Song 2"}));
  grid.SetOptions(grid.GetOptions() + plgoExpandContainers);
  EXPECT_EQ(GridTitles(grid), (std::vector<std::string>{"Block", "Inner 1", "Song 1", "Song 2"}));
}

// In one-line rows a title longer than its share of the column ends in an
// ellipsis before the artist begins: a gap stands between the two, in both
// row styles nothing runs past the column.
TEST_F(PlaybackTreeViewTest, ALongTitleEndsInAnEllipsisBeforeTheArtist) {
  TRef<IPlaylistItem> item = Item(std::string(80, 'W'), 60.0);
  item->SetArtist(std::string(80, 'M'));
  Add(item);
  Sync();
  TPlaybackTreeView& grid = Grid();
  for (bool extended : {false, true}) {
    TPlaylistGUIOptions options = grid.GetOptions();
    if (extended)
      options.Include(plgoExtended);
    else
      options.Exclude(plgoExtended);
    grid.SetOptions(options);
    grid.selectionModel()->clear();
    Sync();
    const QImage image = grid.grab().toImage();
    const QRect row = grid.visualRect(grid.Model().index(0, TPlaybackTreeView::colTitle)).translated(grid.viewport()->pos());
    auto inked = [&](int iX) {
      for (int y = row.top() + 2; y < row.bottom() - 2; ++y)
        if (qGray(image.pixel(iX, y)) < 128) return true;
      return false;
    };
    // From the middle of the column a run of blank pixel columns (the
    // ellipsis's end and the gap before the artist) in one-line rows.
    int longestGap = 0, gap = 0;
    for (int x = row.left() + row.width() / 3; x < row.left() + row.width() * 2 / 3; ++x) {
      gap = inked(x) ? 0 : gap + 1;
      longestGap = std::max(longestGap, gap);
    }
    if (!extended) {
      EXPECT_GE(longestGap, 4);
    }
    // Nothing dark in the next column's first pixels.
    const QRect next = grid.visualRect(grid.Model().index(0, TPlaybackTreeView::colDuration)).translated(grid.viewport()->pos());
    for (int x = next.left() + 1; x < next.left() + 4; ++x) EXPECT_FALSE(inked(x)) << extended;
    KeepReferenceImage(image.copy(row.united(next)), extended ? "playlist_row_long_title_two_lines" : "playlist_row_long_title_one_line");
  }
}

TEST_F(PlaybackTreeViewTest, AnItemsOwnIconIsPaintedInItsRowEvenWhenOnlyItsDataIsLeft) {
  TRef<IPlaylistItem> item = Item("With icon", 1.0);
  QImage red(32, 32, QImage::Format_RGB32);
  red.fill(QColor(255, 0, 0));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  item->SetIconFilename((fDir.Path() / "gone" / "icon.png").string());
  item->GetIconData()->SetBase64String(bytes.toBase64().toStdString());
  Add(item);
  Add(Item("Plain", 1.0));
  Sync();
  TPlaybackTreeView& grid = Grid();
  Sync();
  const QImage& icon = grid.GetItemIcon(0);
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.height(), grid.GetPlaylistNodeData(0)->IconSize);
  EXPECT_TRUE(grid.GetItemIcon(1).isNull());
  grid.selectionModel()->clear();
  const QImage image = grid.grab().toImage();
  const QRect at = grid.GetPlaylistNodeData(0)->IconRect;
  EXPECT_EQ(image.pixelColor(at.center() + grid.viewport()->pos()), QColor(255, 0, 0));
  // The decoded icon stays when the row is made again for another change.
  const QImage before = grid.GetItemIcon(0);
  std::thread([&] { item->SetComment("A comment"); }).join();
  Sync();
  EXPECT_EQ(grid.GetItemIcon(0).cacheKey(), before.cacheKey());
}

// The comment's box answers a click where it is drawn, not in the tree's
// indent left of it; an expanded comment gets the height its wrapped lines
// take at the width they are painted in, at any width of the column.
TEST_F(PlaybackTreeViewTest, TheCommentBoxAnswersWhereItIsDrawnAndTheCommentFitsItsRow) {
  TRef<IPlaylistItem> item = Item("Commented", 2.0);
  item->SetComment("A long comment that wraps over several lines at the narrow widths of the title column, "
                   "so that its last line needs a row of its own: the end.");
  Add(item);
  Add(Item("Plain", 2.0));
  Sync();
  TPlaybackTreeView& grid = Grid();
  Sync();
  ASSERT_TRUE(grid.GetOptions().Contains(plgoExpandContainers));
  ASSERT_TRUE(grid.GetPlaylistNodeData(0)->HasCommentButton);
  auto layout = [&] { return grid.TitleCellLayout(0, grid.TitleCellRect(0)); };
  const QRect box = layout().CommentBox;
  ASSERT_FALSE(box.isEmpty());
  EXPECT_GE(box.left(), grid.TitleCellRect(0).left() + 16);  // right of the tree's indent
  // The blank left of the box does nothing.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(grid.TitleCellRect(0).left() + 3, box.center().y()));
  ProcessEvents();
  EXPECT_FALSE(grid.GetPlaylistNodeData(0)->CommentExpanded);
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, box.center());
  ProcessEvents();
  ASSERT_TRUE(grid.GetPlaylistNodeData(0)->CommentExpanded);
  const TPlaylistFontData& font = grid.SetupNodeFont(0, plfcComment);
  const QString comment = QString::fromStdString(item->GetComment());
  for (int width = 180; width <= 420; width += 24) {
    SCOPED_TRACE(width);
    grid.header()->resizeSection(TPlaybackTreeView::colTitle, width);
    ProcessEvents();
    // What the painting needs below the texts: every wrapped line.
    const QRect text = layout().Text;
    const int lines = QFontMetrics(font.Font)
                          .boundingRect(QRect(0, 0, text.width() - 3, 10000), Qt::TextWordWrap, comment)
                          .height();
    const int titles = QFontMetrics(grid.SetupNodeFont(0, plfcTitle).Font).height() +
                       QFontMetrics(grid.SetupNodeFont(0, plfcArtist).Font).height();
    EXPECT_GE(text.bottom() - (text.top() + titles), lines);
  }
  // A second click on the box closes it.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, layout().CommentBox.center());
  ProcessEvents();
  EXPECT_FALSE(grid.GetPlaylistNodeData(0)->CommentExpanded);
}

TEST_F(PlaybackTreeViewTest, MenuItemsOfOtherModulesCallWhatThoseModulesPluggedIn) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  SelectRows(grid, {1, 2});
  grid.UpdatePopupMenu();
  EXPECT_TRUE(grid.HookContainerAction()->isVisible());
  EXPECT_TRUE(grid.ContainerAction()->isVisible());
  // Without the mix editor and mixdown modules their items stay hidden.
  EXPECT_FALSE(grid.MixEditorSelectionAction()->isVisible());
  EXPECT_FALSE(grid.MixEditorThisAndNextAction()->isVisible());
  EXPECT_FALSE(grid.MixdownSelectionAction()->isVisible());
  EXPECT_FALSE(grid.PlaylistMixdownAction()->isVisible());
  int mixEditorCalls = 0;
  grid.OnMixEditor = [&](const TRef<IPlaylist>&, bool) { ++mixEditorCalls; };
  grid.ExecuteCommand("PLAYLIST 1 MIXEDITOR SELECTION");
  EXPECT_EQ(mixEditorCalls, 0);

  // With the mix editor's module loaded its items show and the command asks for it.
  {
    TRef<TMixEditorTestModule> module = CreateObject<TMixEditorTestModule>(Inst());
    fInstance->AddModule(TRef<IModule>(module.get()));
    TPlaybackTreeView& withModule = Grid();
    SelectRows(withModule, {1, 2});
    withModule.UpdatePopupMenu();
    EXPECT_TRUE(withModule.MixEditorSelectionAction()->isVisible());
    withModule.OnMixEditor = [&](const TRef<IPlaylist>&, bool) { ++mixEditorCalls; };
    withModule.ExecuteCommand("PLAYLIST 1 MIXEDITOR SELECTION");
    EXPECT_EQ(mixEditorCalls, 1);
  }

  // Mass Edit: the selection to the dialog a module plugged in.
  int edited = 0;
  PlaylistGridDialogs().MassEdit = [&](QWidget*, bool iAllowDatabase, const TRef<IPlaylist>& iItems,
                                       const TRef<IInstanceData>&) {
    EXPECT_TRUE(iAllowDatabase);
    edited = iItems->GetCount();
  };
  grid.MassEditAction()->trigger();
  EXPECT_EQ(edited, 2);
  // EVENTS: the event scheduler on this control's events, this playlist by default.
  int32_t defaultPlaylist = -1;
  IInterface* events = nullptr;
  PlaylistGridDialogs().EventList = [&](QWidget*, int32_t iDefault, const TRef<IEventList>& iEvents,
                                        const TRef<IInstanceData>&) {
    defaultPlaylist = iDefault;
    events = static_cast<IInterface*>(iEvents.get());
  };
  grid.ExecuteCommand("PLAYLIST 1 EVENTS");
  EXPECT_EQ(defaultPlaylist, 0);
  EXPECT_EQ(events, static_cast<IInterface*>(Control().GetEventList().get()));
  PlaylistGridDialogs() = {};

  // PFL of two entries: one pre-listen dialog for a container of their copies.
  const QWidgetList before = QApplication::topLevelWidgets();
  SelectRows(grid, {1, 2});
  grid.UpdatePopupMenu();
  ASSERT_TRUE(grid.ExtraPFLAction()->isVisible());
  // The dialog's pre-listen player opens its source on the program's clock
  // (this world has no file manager for it: its message is answered).
  TModalDriver answer([](QWidget* w) { PressMessageButton(w, 0); });
  WithClockRunning([&] {
    grid.ExtraPFLAction()->trigger();
    ProcessEvents();
  });
  QWidget* pfl = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (!before.contains(w) && w->isVisible()) pfl = w;
  ASSERT_NE(pfl, nullptr);
  EXPECT_NE(pfl->windowTitle().toStdString().find("Selection PFL"), std::string::npos) << pfl->windowTitle().toStdString();
  WithClockRunning([&] {
    pfl->close();
    ProcessEvents();
  });
  EXPECT_EQ(Control().GetCount(), 6);

  // A hook container: one new entry at the first selected place, the entries stay.
  SelectRows(grid, {1, 2});
  grid.HookContainerAction()->trigger();
  Sync();
  ASSERT_EQ(Control().GetCount(), 7);
  TRef<IContainerPlaylistItem> hook = Supports<IContainerPlaylistItem>(Control().GetItem(1));
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->GetArtist(), "Hook Container");
  EXPECT_EQ(Titles()[2], "Song 2");
}

TEST_F(PlaybackTreeViewTest, PasteTakesAFileListFromTheClipboard) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  std::vector<std::string> files;
  for (const char* name : {"Pasted a", "Pasted b", "Pasted c"}) {
    Item(name, 1.0);
    files.push_back((fDir.Path() / (std::string(name) + ".wav")).string());
  }
  ASSERT_TRUE(WriteAppClipboard([&] { SetClipboardFiles(files); }));
  ProcessEvents();
  grid.UpdatePopupMenu();
  EXPECT_TRUE(grid.PasteAction()->isEnabled());
  Focus(grid, 1);
  grid.PasteFromClipboard();
  Sync();
  ASSERT_EQ(Control().GetCount(), 9);
  const std::vector<std::string> titles = Titles();
  for (int i = 0; i < 3; ++i) EXPECT_NE(titles[size_t(1 + i)].find(std::string("Pasted ") + char('a' + i)), std::string::npos) << titles[size_t(1 + i)];
  EXPECT_EQ(titles[4], "Song 2");

  // A file manager's own list of copied files.
  auto* copied = new QMimeData;
  copied->setData("x-special/gnome-copied-files",
                  "copy\n" + QUrl::fromLocalFile(QString::fromStdString(files[0])).toEncoded());
  QGuiApplication::clipboard()->setMimeData(copied);
  ProcessEvents();
  grid.selectionModel()->clear();
  grid.setCurrentIndex({});
  grid.PasteFromClipboard();
  Sync();
  ASSERT_EQ(Control().GetCount(), 10);
  EXPECT_NE(Titles().back().find("Pasted a"), std::string::npos);
}

TEST_F(PlaybackTreeViewTest, ManyDroppedFilesAreReadOffTheGUIThreadBehindAProgressDialogInOrder) {
  TPlaybackTreeView& grid = Grid();
  Item("Seed", 0.2);
  const std::filesystem::path seed = fDir.Path() / "Seed.wav";
  QMimeData data;
  QList<QUrl> urls;
  const int count = 1000;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Bulk %04d.wav", i);
    std::filesystem::copy_file(seed, fDir.Path() / name);
    urls << QUrl::fromLocalFile(QString::fromStdString((fDir.Path() / name).string()));
  }
  data.setUrls(urls);

  // Cancel in the dialog: nothing goes in.
  QDialog* shown = nullptr;
  grid.OnDropProgress = [&](QDialog* iDialog) {
    shown = iDialog;
    for (QPushButton* button : iDialog->findChildren<QPushButton*>())
      if (button->text() == "Cancel") QTest::mouseClick(button, Qt::LeftButton);
  };
  EXPECT_FALSE(grid.Drop(&data, nullptr, -1, TDropMode::Above, Qt::NoModifier));
  Sync();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(Control().GetCount(), 0);

  // The GUI thread's events go on while the files are read.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(1);
  shown = nullptr;
  grid.OnDropProgress = [&](QDialog* iDialog) { shown = iDialog; };
  ASSERT_TRUE(grid.Drop(&data, nullptr, -1, TDropMode::Above, Qt::NoModifier));
  ticker.stop();
  Sync();
  EXPECT_NE(shown, nullptr);
  EXPECT_GT(ticks, 0);
  ASSERT_EQ(Control().GetCount(), count);
  for (int i = 0; i < count; i += 97) {
    char title[32];
    std::snprintf(title, sizeof title, "Bulk %04d", i);
    EXPECT_NE(Control().GetItem(i)->GetTitle().find(title), std::string::npos) << i;
  }
}

class PlaybackTreeViewLinesSkinTest : public PlaybackTreeViewTest {
 protected:
  void SetUp() override {
    fixture.WriteConfig("skin", "[Playlist]\nGridLines=off\nVertGridLines=on\nGridLineStyle=solid\n"
                                "GridLineColor=#0000FF\nHideSelection=on\nMainColumn=0\n");
    PlaybackTreeViewTest::SetUp();
  }
};

TEST_F(PlaybackTreeViewLinesSkinTest, GridLinesSelectionAndTheTreeColumnFollowTheSkin) {
  SixItems();
  TPlaybackTreeView& grid = Grid();
  EXPECT_FALSE(grid.GetGridLines());
  EXPECT_TRUE(grid.GetVertGridLines());
  EXPECT_TRUE(grid.GetSolidGridLines());
  EXPECT_TRUE(grid.GetHideSelection());
  EXPECT_EQ(grid.GetMainColumn(), 0);
  SelectRows(grid, {1});
  grid.clearFocus();
  ProcessEvents();
  const QImage image = grid.grab().toImage();
  const QPoint offset = grid.viewport()->pos();
  // A solid vertical line in the grid's line colour at the right of each cell.
  const QRect cell = grid.visualRect(grid.Model().index(2, TPlaybackTreeView::colEnd));
  EXPECT_EQ(image.pixelColor(QPoint(cell.right(), cell.center().y()) + offset), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(QPoint(cell.right(), cell.center().y() + 1) + offset), QColor(0, 0, 255));
  // No horizontal line below the row.
  EXPECT_EQ(image.pixelColor(QPoint(cell.center().x(), cell.bottom()) + offset), QColor(255, 255, 255));
  // The selected row looks like the others while the grid has no focus.
  const QRect selected = grid.visualRect(grid.Model().index(1, TPlaybackTreeView::colEnd));
  EXPECT_EQ(image.pixelColor(selected.center() + offset), QColor(255, 255, 255));
  KeepReferenceImage(image, "playlist_grid_vertical_lines");
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

class PlaybackTreeViewRegionsTest : public PlaybackTreeViewTest {
 protected:
  void SetUp() override {
    fExtraConfig = "[Regions]\nItem1=North\nItem2=South\n";
    PlaybackTreeViewTest::SetUp();
  }
};

TEST_F(PlaybackTreeViewRegionsTest, ARegionContainerShowsARowPerRegionWithTheRegionsContent) {
  TRef<TRegionContainerPlaylistItem> regional = CreateObject<TRegionContainerPlaylistItem>(Inst());
  regional->SetTitle("Regional");
  regional->GetContent(2)->Add(TRef<IInterface>(Item("South news", 1.0).get()));
  Add(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(regional.get())));
  Add(Item("After", 1.0));
  Sync();
  TPlaybackTreeView& grid = Grid();
  Sync();
  ASSERT_EQ(grid.Model().NodeCount(), 5);
  EXPECT_EQ(grid.GetNodeType(1), TPlaylistNodeType::ntRegion);
  EXPECT_EQ(grid.GetPlaylistNodeData(1)->ExtData, 1);
  EXPECT_EQ(grid.GetNodeType(2), TPlaylistNodeType::ntRegion);
  EXPECT_EQ(grid.GetPlaylistNodeData(2)->ExtData, 2);
  EXPECT_EQ(GridTitles(grid)[3], "South news");
  EXPECT_EQ(grid.GetNodeLevel(3), 2);
  EXPECT_EQ(static_cast<IInterface*>(grid.ParentListOfRow(3).get()),
            static_cast<IInterface*>(regional->GetContent(2).get()));
  // Into a region: appended; nothing goes above a region row.
  TInsertionPoint into = grid.GetInsertionPoint(1, TDropMode::Below);
  ASSERT_TRUE(into.Success);
  EXPECT_EQ(static_cast<IInterface*>(into.List.get()), static_cast<IInterface*>(regional->GetContent(1).get()));
  EXPECT_FALSE(grid.GetInsertionPoint(2, TDropMode::Above).Success);
  // Region rows are painted with the region's colours: white by default.
  EXPECT_EQ(grid.GetRowColor(1), TColor(0xFFFFFF));
  EXPECT_EQ(grid.GetAccessibleName(*grid.Model().Node(2)).toStdString(), "South");
  KeepReferenceImage(grid.grab().toImage(), "playlist_grid_regions");
}

TEST_F(PlaybackTreeViewTest, ARegionContainerWithOnlyTheMainRegionHasNoChildRows) {
  TRef<TRegionContainerPlaylistItem> regional = CreateObject<TRegionContainerPlaylistItem>(Inst());
  regional->SetTitle("Regional");
  Add(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(regional.get())));
  Sync();
  TPlaybackTreeView& grid = Grid();
  Sync();
  EXPECT_EQ(grid.Model().NodeCount(), 1);
}

}  // namespace
}  // namespace tessaron::test
