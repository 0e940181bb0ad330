#include "toolwindows/SystemLogViewer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <thread>

#include "GUIConfigTestSupport.h"
#include "framework/TimeHelpers.h"
#include "gui/PNGStore.h"

namespace tessaron {
namespace {

class SystemLogViewerTest : public ::testing::Test {
 protected:
  TRef<test::TGUIConfigTestInstance> instance = test::NewGUIConfigTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<ILogger> logger = inst->GetLogger();

  std::unique_ptr<TSystemLogViewerForm> NewViewer() {
    return std::unique_ptr<TSystemLogViewerForm>(
        static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(nullptr, inst)));
  }
  static std::vector<std::string> VisibleMessages(TSystemLogTreeView* iView) {
    std::vector<std::string> result;
    for (int row = 0; row < iView->Model().rowCount(); ++row)
      if (!iView->isRowHidden(row, {}))
        result.push_back(iView->Model().data(iView->Model().index(row, 1), Qt::DisplayRole).toString().toStdString());
    return result;
  }
  static QAction* FilterItem(TSystemLogViewerForm& iForm, TLogCategory iCategory) {
    for (QAction* item : iForm.mnuView->actions())
      if (item->data().toInt() == int(iCategory)) return item;
    return nullptr;
  }
};

TEST_F(SystemLogViewerTest, AThousandLinesFromAWorkerThreadAppearInOrderAndFilter) {
  auto viewer = NewViewer();
  TSystemLogTreeView* view = viewer->GetTreeView();
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i)
      logger->SystemLog(i % 4 == 3 ? lcDebug : lcInfo, "line " + std::to_string(i));
  });
  worker.join();
  const TRef<ILogEntryList> entries = logger->GetEntries();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->NewestEntry() == entries->GetListItem(999); }));
  // Newest first; debug lines have no rows (the view lays out only what it shows).
  std::vector<std::string> expected;
  for (int i = 999; i >= 0; --i)
    if (i % 4 != 3) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(VisibleMessages(view), expected);
  EXPECT_EQ(view->Model().rowCount(), 750);

  // Ticking "Debug" shows them at their places.
  viewer->UpdateFilterMenu();
  QAction* debug = FilterItem(*viewer, lcDebug);
  ASSERT_NE(debug, nullptr);
  EXPECT_FALSE(debug->isChecked());
  debug->setChecked(true);
  std::vector<std::string> all;
  for (int i = 999; i >= 0; --i) all.push_back("line " + std::to_string(i));
  EXPECT_EQ(VisibleMessages(view), all);
  EXPECT_EQ(view->Model().rowCount(), 1000);
  // Oldest first when sorted ascending by time: the order of logging, also
  // within one second.
  view->header()->setSortIndicator(0, Qt::AscendingOrder);
  std::reverse(all.begin(), all.end());
  EXPECT_EQ(VisibleMessages(view), all);
  // Hiding information leaves only the debug lines.
  FilterItem(*viewer, lcInfo)->setChecked(false);
  EXPECT_EQ(VisibleMessages(view).size(), 250u);
  EXPECT_EQ(view->Model().rowCount(), 250);
  EXPECT_EQ(VisibleMessages(view).front(), "line 3");
}

// A new line moves the rows, not the header: the header is not painted
// again, and the window as painted is what the view paints afresh.
TEST_F(SystemLogViewerTest, ANewLinePaintsTheRowsButNotTheHeader) {
  for (int i = 0; i < 200; ++i) logger->SystemLog(lcInfo, "line " + std::to_string(i));
  auto viewer = NewViewer();
  viewer->resize(640, 300);
  viewer->show();
  TSystemLogTreeView* view = viewer->GetTreeView();
  const TRef<ILogEntryList> entries = logger->GetEntries();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->NewestEntry() == entries->GetListItem(199); }));
  test::ProcessEvents();
  struct TPaintLog final : QObject {
    bool eventFilter(QObject*, QEvent* iEvent) override {
      if (iEvent->type() == QEvent::Paint) Region += static_cast<QPaintEvent*>(iEvent)->region();
      return false;
    }
    QRegion Region;
  } header, rows;
  view->header()->viewport()->installEventFilter(&header);
  view->viewport()->installEventFilter(&rows);
  logger->SystemLog(lcWarning, "a new line");
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->NewestEntry() == entries->GetListItem(200); }));
  test::ProcessEvents();
  view->header()->viewport()->removeEventFilter(&header);
  view->viewport()->removeEventFilter(&rows);
  EXPECT_EQ(VisibleMessages(view).front(), "a new line");
  EXPECT_FALSE(rows.Region.isEmpty());
  // The rows shown moved down as they were: only the new line is painted.
  const int rowHeight = view->visualRect(view->Model().index(0, 0)).height();
  EXPECT_LE(rows.Region.boundingRect().height(), rowHeight) << "rows that only moved were painted again";
  EXPECT_TRUE(header.Region.isEmpty()) << "the header was painted again";
  const QImage painted = QGuiApplication::primaryScreen()->grabWindow(viewer->winId()).toImage();
  EXPECT_TRUE(painted == viewer->grab().toImage()) << "the window shows something the viewer does not paint";
  // With a row selected, scrolled down and at the end of the rows, the
  // window still shows what the viewer paints after each new line.
  view->selectionModel()->select(view->Model().index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->setCurrentIndex(view->Model().index(3, 0));
  for (int scroll : {0, 5, view->verticalScrollBar()->maximum()}) {
    view->verticalScrollBar()->setValue(scroll);
    test::ProcessEvents();
    const int newest = entries->GetCount();
    logger->SystemLog(lcInfo, "after scrolling to " + std::to_string(scroll));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->NewestEntry() == entries->GetListItem(newest); }));
    test::ProcessEvents();
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(viewer->winId()).toImage();
    EXPECT_TRUE(shown == viewer->grab().toImage()) << "scrolled to " << scroll;
  }
}

TEST_F(SystemLogViewerTest, CopyListsTheSelectedEntriesOldestFirst) {
  logger->SystemLog(lcInfo, "first");
  logger->SystemLog(lcError, "second");
  logger->SystemLog(lcWarning, "third");
  auto viewer = NewViewer();
  TSystemLogTreeView* view = viewer->GetTreeView();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().rowCount() == 3; }));
  view->UpdatePopupMenu();
  EXPECT_FALSE(view->CopyAction()->isEnabled());
  view->selectAll();
  view->UpdatePopupMenu();
  EXPECT_TRUE(view->CopyAction()->isEnabled());
  view->CopySelection();
  const std::string text = QApplication::clipboard()->text().toStdString();
  const TRef<ILogEntryList> entries = logger->GetEntries();
  auto line = [&](int i, const std::string& iCaption) {
    return FormatDateTimeEx("ddddd tt", entries->GetItem(i)->GetTime()) + " " + iCaption +
           std::string(12 - iCaption.size(), ' ') + " " + entries->GetItem(i)->GetMessage() + "\n";
  };
  EXPECT_EQ(text, line(0, "Information") + line(1, "Error") + line(2, "Warning"));
}

TEST_F(SystemLogViewerTest, ClearAsksFirstAndTheLayoutIsKept) {
  logger->SystemLog(lcInfo, "keep me");
  {
    auto viewer = NewViewer();
    viewer->show();
    EXPECT_EQ(viewer->windowTitle(), "System Log - Studio 1");
    EXPECT_TRUE(viewer->pnlModalButtons->isHidden());
    {
      test::TModalDriver driver([](QWidget* iWindow) {
        EXPECT_EQ(test::MessageOf(iWindow), "Are you sure you want to clear the system log?");
        test::PressMessageButton(iWindow, 1);  // "No"
      });
      viewer->Clear();
    }
    EXPECT_EQ(logger->GetEntries()->GetCount(), 1);
    viewer->GetTreeView()->header()->resizeSection(0, 250);
  }
  {
    auto viewer = NewViewer();
    EXPECT_EQ(viewer->GetTreeView()->header()->sectionSize(0), 250);
    {
      test::TModalDriver driver([](QWidget* iWindow) { test::PressMessageButton(iWindow, 0); });
      viewer->Clear();
    }
    EXPECT_EQ(logger->GetEntries()->GetCount(), 0);
  }
}

// The messages the view should show: the log's entries of the categories
// in the filter, in the order of the view's sort column and direction.
std::vector<std::string> ExpectedMessages(const TRef<ILogEntryList>& iEntries, TLogCategories iFilter, int iColumn,
                                          Qt::SortOrder iOrder) {
  std::vector<TRef<ILogEntry>> shown;
  for (int32_t i = 0; i < iEntries->GetCount(); ++i)
    if (iFilter.Contains(iEntries->GetItem(i)->GetCategory())) shown.push_back(iEntries->GetItem(i));
  // Messages are "<word> <number>": natural order is the word, then the number.
  auto key = [](const std::string& iMessage) {
    const size_t blank = iMessage.rfind(' ');
    return std::make_pair(iMessage.substr(0, blank), std::stoi(iMessage.substr(blank + 1)));
  };
  std::stable_sort(shown.begin(), shown.end(), [&](const TRef<ILogEntry>& a, const TRef<ILogEntry>& b) {
    if (iColumn == 1 && key(a->GetMessage()) != key(b->GetMessage()))
      return iOrder == Qt::AscendingOrder ? key(a->GetMessage()) < key(b->GetMessage())
                                          : key(a->GetMessage()) > key(b->GetMessage());
    return iOrder == Qt::AscendingOrder ? a->GetSerial() < b->GetSerial() : a->GetSerial() > b->GetSerial();
  });
  std::vector<std::string> messages;
  for (auto& entry : shown) messages.push_back(entry->GetMessage());
  return messages;
}

// Whether the view has taken in the log's newest entry.
bool HasNewest(TSystemLogTreeView* iView, const TRef<ILogEntryList>& iEntries) {
  return iEntries->GetCount() > 0 && iView->NewestEntry() == iEntries->GetListItem(iEntries->GetCount() - 1);
}

// The view's rows are exactly the shown entries, in order (no hidden rows).
std::vector<std::string> RowMessages(TSystemLogTreeView* iView) {
  std::vector<std::string> result;
  for (int row = 0; row < iView->Model().rowCount(); ++row)
    result.push_back(iView->Model().data(iView->Model().index(row, 1), Qt::DisplayRole).toString().toStdString());
  return result;
}

// A full log: each new line trims the oldest, the rows stay as many.  The
// rows shown move down as they were (only the new line is painted, the
// header not at all, unless a row shown went), the selection and the focus stay with their entries,
// and the window shows what the viewer paints, wherever it is scrolled.
TEST_F(SystemLogViewerTest, AFullLogsNewLineMovesTheRowsWithTheirSelection) {
  instance->GetConfig()->WriteInteger("Tessaron", "SystemLog", "Limit", 60);
  instance->fLogger = CreateObject<TLogger>(inst);
  logger = inst->GetLogger();
  for (int i = 0; i < 60; ++i) logger->SystemLog(i % 3 ? lcInfo : lcWarning, "line " + std::to_string(i));
  auto viewer = NewViewer();
  viewer->resize(640, 300);
  viewer->show();
  TSystemLogTreeView* view = viewer->GetTreeView();
  const TRef<ILogEntryList> entries = logger->GetEntries();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
  test::ProcessEvents();
  const int rowHeight = view->visualRect(view->Model().index(0, 0)).height();
  struct TPaintLog final : QObject {
    bool eventFilter(QObject*, QEvent* iEvent) override {
      if (iEvent->type() == QEvent::Paint) Region += static_cast<QPaintEvent*>(iEvent)->region();
      return false;
    }
    QRegion Region;
  };
  // Scrolled to the end, the oldest row shown goes: everything is painted.
  const struct {
    int Scroll, Selected;
    bool OnlyTheNewLinePainted;
  } cases[] = {{0, 3, true}, {0, 0, true}, {5, 8, true}, {-1, 20, false}};
  int n = 60;
  for (const auto& c : cases) {
    view->selectionModel()->select(view->Model().index(c.Selected, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->setCurrentIndex(view->Model().index(c.Selected, 0));
    const int scroll = c.Scroll < 0 ? view->verticalScrollBar()->maximum() : c.Scroll;
    view->verticalScrollBar()->setValue(scroll);
    const QString selected = view->Model().index(c.Selected, 1).data().toString();
    test::ProcessEvents();
    TPaintLog header, rows;
    view->header()->viewport()->installEventFilter(&header);
    view->viewport()->installEventFilter(&rows);
    logger->SystemLog(lcInfo, "line " + std::to_string(n++));
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
    test::ProcessEvents();
    view->header()->viewport()->removeEventFilter(&header);
    view->viewport()->removeEventFilter(&rows);
    EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::DescendingOrder));
    EXPECT_EQ(view->Model().rowCount(), 60);
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);
    if (c.OnlyTheNewLinePainted) {
      EXPECT_LE(rows.Region.boundingRect().height(), rowHeight)
          << "rows that only moved were painted again, scrolled to " << scroll;
    }
    EXPECT_TRUE(header.Region.isEmpty()) << "the header was painted again";
    // The selection and the focus moved down with their entry.
    const QModelIndexList chosen = view->selectionModel()->selectedRows();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen.front().row(), c.Selected + 1);
    EXPECT_EQ(view->Model().index(chosen.front().row(), 1).data().toString(), selected);
    EXPECT_EQ(view->currentIndex().row(), c.Selected + 1);
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(viewer->winId()).toImage();
    EXPECT_TRUE(shown == viewer->grab().toImage()) << "scrolled to " << scroll;
  }
}

TEST_F(SystemLogViewerTest, AFullLogFollowsEachNewAndTrimmedEntryInEverySortOrder) {
  // A log of at most 12 entries, so every new line trims the oldest.
  instance->GetConfig()->WriteInteger("Tessaron", "SystemLog", "Limit", 12);
  instance->fLogger = CreateObject<TLogger>(inst);
  logger = inst->GetLogger();
  int n = 0;
  auto log = [&] {
    // Debug lines are hidden; messages repeat so that equal ones keep their order.
    const TLogCategory category = n % 3 == 2 ? lcDebug : n % 5 == 1 ? lcError : lcInfo;
    logger->SystemLog(category, std::string(n % 2 ? "beta " : "alpha ") + std::to_string((n * 7) % 11));
    ++n;
  };
  for (int i = 0; i < 12; ++i) log();
  auto viewer = NewViewer();
  viewer->resize(700, 400);
  viewer->show();
  TSystemLogTreeView* view = viewer->GetTreeView();
  const TRef<ILogEntryList> entries = logger->GetEntries();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
  const TLogCategories filter = view->GetFilter();
  const struct {
    int Column;
    Qt::SortOrder Order;
  } orders[] = {{0, Qt::DescendingOrder}, {1, Qt::AscendingOrder}, {0, Qt::AscendingOrder}, {1, Qt::DescendingOrder}};
  for (const auto& order : orders) {
    view->header()->setSortIndicator(order.Column, order.Order);
    // The focus sits on the oldest shown row, which the next line trims.
    const std::vector<std::string> before = VisibleMessages(view);
    for (int i = 0; i < 8; ++i) {
      log();
      ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
      EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, filter, order.Column, order.Order))
          << "column " << order.Column << ", line " << i;
    }
    EXPECT_NE(VisibleMessages(view), before);
  }
  // Ticking "Debug" shows the hidden lines at their places.
  FilterItem(*viewer, lcDebug)->setChecked(true);
  EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 1, Qt::DescendingOrder));
  EXPECT_EQ(view->Model().rowCount(), 12);

  // The focused row trimmed: the focus moves on to the next row.
  view->header()->setSortIndicator(0, Qt::AscendingOrder);
  view->setCurrentIndex(view->Model().index(0, 0));
  log();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
  EXPECT_EQ(VisibleMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::AscendingOrder));
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_TRUE(view->selectionModel()->isRowSelected(0, {}));

  // Clearing and deleting also reach the view.
  view->selectionModel()->select(view->Model().index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view->DeleteAction()->trigger();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().rowCount() == 11; }));
  EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::AscendingOrder));
  log();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
  EXPECT_EQ(view->Model().rowCount(), 12);
  EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::AscendingOrder));

  // Hidden again, lines come and go without rows; shown, they are in place.
  FilterItem(*viewer, lcDebug)->setChecked(false);
  for (int i = 0; i < 6; ++i) {
    log();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
    EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::AscendingOrder)) << i;
  }
  FilterItem(*viewer, lcDebug)->setChecked(true);
  EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::AscendingOrder));
  entries->Clear();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().rowCount() == 0; }));
  log();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return HasNewest(view, entries); }));
  EXPECT_EQ(RowMessages(view), ExpectedMessages(entries, view->GetFilter(), 0, Qt::AscendingOrder));
  EXPECT_EQ(view->Model().rowCount(), 1);
}

TEST_F(SystemLogViewerTest, TheTimeColumnFitsItsTextAndTheCategoryIconsDifferInShape) {
  logger->SystemLog(lcWarning, "Player 1 started");
  logger->SystemLog(lcStatus, "Playlist loaded");
  logger->SystemLog(lcError, "Cannot open the sound card");
  logger->SystemLog(lcUnknown, "Something else");
  auto viewer = NewViewer();
  viewer->resize(640, 240);
  viewer->show();
  TSystemLogTreeView* view = viewer->GetTreeView();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return view->Model().rowCount() == 4; }));
  test::ProcessEvents();
  // The cell's text and icon fit: no "..." at its end (sized to its
  // content, the column would be no wider).
  test::KeepReferenceImage(viewer->grab().toImage(), "system_log_viewer");
  const int width = view->header()->sectionSize(0);
  view->resizeColumnToContents(0);
  EXPECT_GE(width, view->header()->sectionSize(0));
  EXPECT_LT(width, view->header()->sectionSize(0) + 40);

  // Each category's icon has a shape of its own: any two differ in many
  // pixels of their outlines, colours aside.
  const char* names[] = {"info", "error", "warning", "status", "playlist", "debug", "unknown"};
  std::vector<std::vector<int>> masks;
  QImage strip(16 * 7, 16, QImage::Format_ARGB32);
  strip.fill(Qt::white);
  for (int i = 0; i < 7; ++i) {
    const QImage icon = PNGStore().GetPNG(std::string("logicon_") + names[i]).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(icon.size(), QSize(16, 16)) << names[i];
    std::vector<int> mask;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const QColor c = icon.pixelColor(x, y);
        // Outline and glyph: opaque pixels by lightness, dark or light.
        mask.push_back(c.alpha() < 128 ? 0 : c.lightness() < 90 ? 1 : c.lightness() > 200 ? 2 : 3);
        strip.setPixelColor(16 * i + x, y, c.alpha() < 128 ? QColor(Qt::white) : c);
      }
    masks.push_back(mask);
  }
  test::KeepReferenceImage(strip, "log_category_icons");
  for (int a = 0; a < 7; ++a)
    for (int b = a + 1; b < 7; ++b) {
      int differing = 0;
      for (size_t p = 0; p < 256; ++p) differing += masks[size_t(a)][p] != masks[size_t(b)][p];
      EXPECT_GE(differing, 20) << names[a] << " and " << names[b];
    }
  // The tool bar images of the log viewer and of the list pages are there.
  for (const char* image : {"nuvola__16x16__actions__cancel", "nuvola__16x16__actions__viewmag",
                            "nuvola__16x16__actions__edit_add", "nuvola__16x16__actions__editdelete",
                            "nuvola__16x16__actions__pencil"})
    EXPECT_EQ(PNGStore().GetPNG(image, 16).size(), QSize(16, 16)) << image;
}

}  // namespace
}  // namespace tessaron
