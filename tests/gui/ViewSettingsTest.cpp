/*
 * Checks that column layouts, window bounds and tree colours pass through an IConfiguration and
 * come back as expected, and that a monitor setting picks the right screen. A test stores values,
 * through the save functions or by writing keys directly, then loads them into a header, window or
 * colour set and compares the result. The configuration links the two halves, so category, section
 * and key prefix must agree on both sides. Header tests start from the fixture's three-column
 * view, and what they expect of untouched columns rests on its 100 pixel widths.
 */
#include "gui/ViewSettings.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWidget>

#include "GUITestSupport.h"

namespace tessaron {
namespace {

class ViewSettingsTest : public ::testing::Test {
 protected:
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  // Must stay declared after instance: members are initialised in declaration order, and this
  // initialiser reads instance.
  TRef<IConfiguration> config = instance->GetConfig();

  // A view of three columns, 100 pixels each.
  std::unique_ptr<QTreeView> NewView(bool iSortGlyphs) {
    auto view = std::make_unique<QTreeView>();
    // The view is the model's parent, so the model is deleted together with the view that the
    // caller owns.
    auto* model = new QStandardItemModel(0, 3, view.get());
    model->setHorizontalHeaderLabels({"A", "B", "C"});
    view->setModel(model);
    // A stretched last section would take up the spare width of the view, and the exact widths
    // expected for column 2 would not hold.
    view->header()->setStretchLastSection(false);
    for (int i = 0; i < 3; ++i) view->header()->resizeSection(i, 100);
    view->header()->setSortIndicatorShown(iSortGlyphs);
    return view;
  }
};

TEST_F(ViewSettingsTest, ColumnLayoutSurvivesSaveAndRestore) {
  auto view = NewView(true);
  QHeaderView* header = view->header();
  header->resizeSection(0, 120);
  header->hideSection(1);
  header->resizeSection(2, 80);
  // moveSection takes visual positions; nothing has moved yet, so position 2 is still column C.
  header->moveSection(2, 0);  // order: C, A, B
  header->setSortIndicator(2, Qt::DescendingOrder);
  SaveColumnSettings(config, "preferences", "SystemLog", "Log", header);
  // Widths are listed by logical column, whatever the display order: A is 120, the hidden B is
  // written as 0, C is 80.
  EXPECT_EQ(config->ReadString("preferences", "SystemLog", "LogColumnWidths", ""), "120,0,80");
  // The order lists logical indexes from left to right: C is 2, A is 0, B is 1.
  EXPECT_EQ(config->ReadString("preferences", "SystemLog", "LogColumnOrder", ""), "2,0,1");
  EXPECT_EQ(config->ReadInteger("preferences", "SystemLog", "LogSortColumn", -5), 2);
  EXPECT_EQ(config->ReadString("preferences", "SystemLog", "LogSortDirection", ""), "Descending");

  auto restored = NewView(true);
  // Starts with another sort column and direction, so the sort checks below can pass only if
  // loading changed both.
  restored->header()->setSortIndicator(0, Qt::AscendingOrder);
  LoadColumnSettings(config, "preferences", "SystemLog", "Log", restored->header());
  QHeaderView* h = restored->header();
  EXPECT_EQ(h->sectionSize(0), 120);
  EXPECT_TRUE(h->isSectionHidden(1));
  EXPECT_EQ(h->sectionSize(2), 80);
  EXPECT_EQ(h->logicalIndex(0), 2);
  EXPECT_EQ(h->logicalIndex(1), 0);
  EXPECT_EQ(h->logicalIndex(2), 1);
  EXPECT_EQ(h->sortIndicatorSection(), 2);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ViewSettingsTest, StoredValuesThatDoNotFitChangeNothing) {
  // Two entries for three columns: 100 resizes column 0, 0 hides column 1, and column 2 has no
  // entry and keeps its 70.
  config->WriteString("preferences", "V", "ColumnWidths", "100,0");
  config->WriteString("preferences", "V", "ColumnOrder", "x,7,0");
  config->WriteString("preferences", "V", "SortColumn", "1");
  config->WriteString("preferences", "V", "SortDirection", "ascending");
  auto view = NewView(true);
  QHeaderView* h = view->header();
  h->resizeSection(0, 50);
  h->resizeSection(2, 70);
  // Descending is set beforehand so that the unrecognised direction word shows up as no change,
  // while the stored sort column 1 is still taken.
  h->setSortIndicator(0, Qt::DescendingOrder);
  LoadColumnSettings(config, "preferences", "V", "", h);
  EXPECT_EQ(h->sectionSize(0), 100);
  EXPECT_TRUE(h->isSectionHidden(1));
  EXPECT_EQ(h->sectionSize(2), 70);
  // "x" and 7 are skipped; 0 goes to position 2.
  EXPECT_EQ(h->logicalIndex(2), 0);
  EXPECT_EQ(h->sortIndicatorSection(), 1);
  EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);  // "ascending" is not "Ascending"
  // A width never shows a hidden column again.
  config->WriteString("preferences", "V", "ColumnWidths", "100,90,70");
  // Second load into the same header, where column 1 is hidden since the first load; its stored 90
  // must not bring it back.
  LoadColumnSettings(config, "preferences", "V", "", h);
  EXPECT_TRUE(h->isSectionHidden(1));
}

// A column fitted to the texts it shows keeps that as its least width: a
// kept width below it is not restored, one at or above it is.
TEST_F(ViewSettingsTest, AKeptWidthBelowTheWidthFittedToTheTextsIsNotRestored) {
  struct TCase {
    int Kept;  // relative to the fitted width
    bool Restored;
  };
  for (const TCase& c : {TCase{-30, false}, TCase{-1, false}, TCase{0, true}, TCase{40, true}}) {
    // A new view for each case, because the fitted least width and the restored size would
    // otherwise carry over to the next one.
    auto view = NewView(false);
    QHeaderView* h = view->header();
    const int fitted = FitColumnToTexts(h, 1, {"Wednesday 12/28/2026, 10:58:58 PM"}, view->font());
    // Strictly greater: the fitted width includes room beyond the bare text.
    EXPECT_GT(fitted, view->fontMetrics().horizontalAdvance("Wednesday 12/28/2026, 10:58:58 PM"));
    EXPECT_EQ(h->sectionSize(1), fitted);
    EXPECT_EQ(RestorableColumnWidth(h, 1), fitted);
    // Only the middle entry varies. An offset of -1 is one pixel short and leaves the fitted
    // width; 0 is the smallest width that is accepted.
    config->WriteString("preferences", "F", "ColumnWidths", "100," + std::to_string(fitted + c.Kept) + ",100");
    LoadColumnSettings(config, "preferences", "F", "", h);
    EXPECT_EQ(h->sectionSize(1), c.Restored ? fitted + c.Kept : fitted) << c.Kept;
  }
}

// A column once squeezed below its title and saved that way comes back at
// its own width; a kept width that shows the title is restored.
TEST_F(ViewSettingsTest, AKeptWidthBelowTheColumnsTitleIsNotRestored) {
  auto view = NewView(true);
  static_cast<QStandardItemModel*>(view->model())->setHorizontalHeaderLabels({"Title", "Artist", "C"});
  QHeaderView* h = view->header();
  // Read after the labels are replaced, since the least width of a column that was not fitted
  // follows from its title.
  const int title = RestorableColumnWidth(h, 0);
  EXPECT_GT(title, h->fontMetrics().horizontalAdvance("Title"));
  // 26 is too narrow for "Title", so column 0 stays at 100. Column 1 gets exactly its least width,
  // which is accepted, and 90 is enough for "C".
  config->WriteString("preferences", "W", "ColumnWidths", "26," + std::to_string(RestorableColumnWidth(h, 1)) + ",90");
  LoadColumnSettings(config, "preferences", "W", "", h);
  EXPECT_EQ(h->sectionSize(0), 100);
  EXPECT_EQ(h->sectionSize(1), RestorableColumnWidth(h, 1));
  EXPECT_EQ(h->sectionSize(2), 90);
}

TEST_F(ViewSettingsTest, HeaderWithoutSortGlyphsNeitherWritesNorReadsTheSortKeys) {
  auto view = NewView(false);
  SaveColumnSettings(config, "preferences", "NoSort", "", view->header());
  // The default "missing" tells a key that was never written from one stored with an empty value.
  EXPECT_EQ(config->ReadString("preferences", "NoSort", "SortColumn", "missing"), "missing");
  EXPECT_EQ(config->ReadString("preferences", "NoSort", "SortDirection", "missing"), "missing");
  EXPECT_EQ(config->ReadString("preferences", "NoSort", "ColumnWidths", ""), "100,100,100");
}

TEST_F(ViewSettingsTest, WindowBoundsSurviveSaveAndRestore) {
  QWidget form;
  form.setGeometry(40, 50, 300, 200);
  SaveFormPosition(instance, "TestWindow", &form);
  EXPECT_EQ(config->ReadInteger("position", "TestWindow", "Left", -1), 40);
  EXPECT_EQ(config->ReadInteger("position", "TestWindow", "Top", -1), 50);
  EXPECT_EQ(config->ReadInteger("position", "TestWindow", "Width", -1), 300);
  EXPECT_EQ(config->ReadInteger("position", "TestWindow", "Height", -1), 200);
  EXPECT_EQ(config->ReadString("position", "TestWindow", "Maximized", ""), "off");
  QWidget restored;
  // Bounds unlike the saved ones, so the comparison below cannot pass without a restore.
  restored.setGeometry(0, 0, 10, 10);
  LoadFormPosition(instance, "TestWindow", &restored, false);
  EXPECT_EQ(restored.geometry(), QRect(40, 50, 300, 200));
  EXPECT_FALSE(restored.windowState() & Qt::WindowMaximized);
}

// A window whose place is kept has it saved once it stands still after a
// move, without waiting for a clean exit; nothing while it moves on.
TEST_F(ViewSettingsTest, AKeptWindowSavesItsPlaceOnceItStandsStill) {
  QWidget form;
  form.setGeometry(40, 50, 300, 200);
  form.show();
  KeepFormPositionSaved(instance, "Kept", &form);
  form.setGeometry(60, 70, 320, 220);
  // Read right after the move with no event processing in between, so the default -1 shows that
  // nothing is stored yet.
  EXPECT_EQ(config->ReadInteger("position", "Kept", "Left", -1), -1);
  // Runs the event loop while polling, for at most 10 seconds, until the new left edge is stored.
  QTRY_COMPARE_WITH_TIMEOUT(config->ReadInteger("position", "Kept", "Left", -1), 60, 10000);
  EXPECT_EQ(config->ReadInteger("position", "Kept", "Width", -1), 320);
}

TEST_F(ViewSettingsTest, WindowBoundsAreRestoredInsideTheVisibleScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct TCase {
    int Left, Top, Width, Height;
  };
  const TCase cases[] = {
      {area.right() + 2000, 40, 300, 200},           // a screen that is gone
      {-5000, -5000, 300, 200},                      // far above and left
      {10, 10, area.width() * 3, area.height() * 2},  // larger than the screen
  };
  for (const auto& c : cases) {
    config->WriteInteger("position", "Far", "Left", c.Left);
    config->WriteInteger("position", "Far", "Top", c.Top);
    config->WriteInteger("position", "Far", "Width", c.Width);
    config->WriteInteger("position", "Far", "Height", c.Height);
    QWidget form;
    LoadFormPosition(instance, "Far", &form, false);
    // The whole rectangle must lie in the work area; overlapping it is not enough.
    EXPECT_TRUE(area.contains(form.geometry())) << c.Left << "," << c.Top;
    // A width that fits is kept, such as 300 on a wider screen; three times the area's width is
    // cut down to the area's width.
    EXPECT_EQ(form.width(), std::min(c.Width, area.width()));
  }
}

TEST_F(ViewSettingsTest, NeverSavedWindowKeepsItsBoundsAndTakesTheMaximizedDefault) {
  QWidget form;
  form.setGeometry(30, 30, 200, 100);
  LoadFormPosition(instance, "Never", &form, true);
  // The window is not shown, so being marked maximised leaves its geometry as it was.
  EXPECT_EQ(form.geometry(), QRect(30, 30, 200, 100));
  EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
}

TEST_F(ViewSettingsTest, AMonitorSettingCountsFromOneAndOneBeyondTheScreensTakesTheLast) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  // front() and back() below need a non-empty list, so the test stops here without a screen.
  ASSERT_FALSE(screens.isEmpty());
  const struct {
    int Setting;
    // Null stands for no chosen screen, expected for 0 and below. With a single screen, settings 1
    // and 6 both give that screen.
    QScreen* Screen;
  } cases[] = {{-1, nullptr}, {0, nullptr}, {1, screens.front()}, {int(screens.size()), screens.back()},
               {int(screens.size()) + 5, screens.back()}};
  for (const auto& c : cases) EXPECT_EQ(ScreenOfMonitorSetting(c.Setting), c.Screen) << c.Setting;
}

// Without a window system that maximises, the window keeps the work area.
TEST_F(ViewSettingsTest, AWindowMaximisedOnAScreenTakesItsWorkArea) {
  QScreen* screen = QGuiApplication::primaryScreen();
  QWidget form;
  form.setGeometry(30, 30, 200, 100);
  MaximizeOnScreen(&form, screen);
  EXPECT_TRUE(form.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(form.geometry(), screen->availableGeometry());
}

TEST_F(ViewSettingsTest, TreeColoursFromTheLastSectionHoldingTheKey) {
  config->WriteString("skin", "A", "HotColor", "#102030");
  config->WriteString("skin", "B", "HotColor", "#405060");
  config->WriteString("skin", "A", "GridLineColor", "#00FF00");
  TTreeColors colors;
  // Neither section stores this colour, so the default is noted before loading to show that it is
  // left alone.
  const TColor tree = colors.TreeLineColor;
  ReadVTColors(config, "skin", {"A", "B"}, colors);
  // B is listed last and wins. TColor holds blue in the high byte, so #405060 becomes 0x605040.
  EXPECT_EQ(colors.HotColor, 0x605040);
  // Only A has this key; B lacking it does not reset the value. Green reads the same in either
  // byte order.
  EXPECT_EQ(colors.GridLineColor, 0x00FF00);
  EXPECT_EQ(colors.TreeLineColor, tree);
}

}  // namespace
}  // namespace tessaron
