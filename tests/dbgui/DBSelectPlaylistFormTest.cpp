// The week grid offscreen on a SQLite file and on the loopback PostgreSQL
// server: durations against the sub-playlist's target, the week caption
// across a year's end, picking an hour, the error check, deleting and who
// may, the views and the view kept, and "Go To..." of the database window.
#include <gtest/gtest.h>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QtTest/QTest>

#include "dbgui/DBMainForm.h"
#include "dbgui/DBPlaylistToolsTestSupport.h"
#include "dbgui/DBSelectPlaylistForm.h"

namespace tessaron::test {
namespace {

// Drives the week dialog through a parameterised suite, so each test body runs on whichever
// databases the suite is instantiated with. The set-up creates two sub-playlists and a stock of
// songs with known lengths. The tests save hours first, open the form afterwards, act on it by
// clicks or direct calls, and then compare cell text and icons or count what is left in the
// database. Grid positions follow one rule throughout: the row is the hour, column 0 holds the
// hour labels and columns 1 to 7 are Monday to Sunday, so the slot of a cell is Monday((column -
// 1) * 24 + row).
class DBSelectPlaylistFormTest : public DBPlaylistToolsTest {
 protected:
  void SetUp() override {
    DBPlaylistToolsTest::SetUp();
    // Returning early from the base set-up does not end this one, so a missing database has to be
    // caught here before the lines below write to it.
    if (!fDB) return;
    // The numbers are target durations in seconds. The position in this list is the index used
    // later: 0 for the master playlist, 1 for the news.
    SubPlaylists({{"Master Playlist", 3600}, {"News", 300}});
    // Twenty-minute songs, a two-minute jingle and a five-minute news.
    for (int i = 0; i < 6; ++i) fSongs.push_back(AddSong("Artist " + std::to_string(i), "Song " + std::to_string(i), 1200));
    fJingle = AddSong("Station", "Jingle", 120);
    fNews = AddSong("Newsroom", "News", 300);
  }
  // The slot decides both the week shown and the focused cell. Events are processed before
  // returning so that the grid is laid out when a test asks for cell rectangles. The caller owns
  // the form.
  std::unique_ptr<TDBSelectPlaylistForm> Open(TDateTime iSlot, int iSubPlaylist = 0) {
    auto form = std::make_unique<TDBSelectPlaylistForm>(nullptr, iSlot, iSubPlaylist, fDB, Inst());
    form->show();
    ProcessEvents();
    return form;
  }
  // Row and column of a slot of the Monday-14 week.
  static QPoint Cell(TDBSelectPlaylistForm& iForm, int iRow, int iColumn) {
    // The rectangle is in viewport coordinates, which is why clicks at this point go to the
    // viewport and not to the grid itself.
    return iForm.vstGrid->visualItemRect(iForm.vstGrid->item(iRow, iColumn)).center();
  }
  // A double click follows the click of its first press.
  static void DoubleClick(TDBSelectPlaylistForm& iForm, int iRow, int iColumn) {
    QTest::mouseClick(iForm.vstGrid->viewport(), Qt::LeftButton, {}, Cell(iForm, iRow, iColumn));
    QTest::mouseDClick(iForm.vstGrid->viewport(), Qt::LeftButton, {}, Cell(iForm, iRow, iColumn));
  }
  std::vector<std::string> fSongs;
  std::string fJingle, fNews;
};

TEST_P(DBSelectPlaylistFormTest, TheWeekShowsEachHoursDurationAgainstTheTarget) {
  // Monday 06:00 one full hour, Monday 07:00 58 minutes, Wednesday 12:00 a
  // news of its own sub-playlist.
  SaveHour(Monday(6), {fSongs[0], fSongs[1], fSongs[2]});
  // 1200 + 1200 + 300 + 300 + 4 * 120 = 3480 seconds, which is 58 minutes and so 120 seconds under
  // the target of 3600.
  SaveHour(Monday(7), {fSongs[3], fSongs[4], fNews, fNews, fJingle, fJingle, fJingle, fJingle});
  SaveHour(Monday(7 + 24), {fSongs[5]});
  // 48 hours after Monday is Wednesday, so this lands in row 12, column 3, but only in
  // sub-playlist 1. The first grid must still call that cell empty.
  SaveHour(Monday(12 + 48), {fNews}, 1);
  auto form = Open(Monday(7));
  EXPECT_EQ(form->windowTitle(), "Select Playlist");
  EXPECT_EQ(form->lblWeek->text(), "Week 51/2026");
  // The week is named by its Monday at midnight, whatever hour the form was opened on.
  EXPECT_EQ(form->Week(), Monday(0));
  EXPECT_EQ(form->tcSubPlaylist->count(), 2);
  EXPECT_EQ(form->tsViewMode->count(), 2);
  // The focused cell is the slot's.
  EXPECT_EQ(form->vstGrid->currentRow(), 7);
  // Monday is column 1, because column 0 is taken by the hour labels.
  EXPECT_EQ(form->vstGrid->currentColumn(), 1);
  EXPECT_EQ(form->vstGrid->horizontalHeaderItem(1)->text().toStdString(), FormatDateTimeEx("ddd ddddd", Monday(0)));
  struct TCase {
    int Row, Column;
    std::string Text;
    int Icon;
  };
  // Icon 0 stands for an hour that reaches its target, 1 for a short one, 2 for an empty one, and
  // -1 is returned for the hour column, which has no icon.
  for (const TCase& c : std::vector<TCase>{{6, 1, "01:00:00", 0},
                                           {7, 1, "00:58:00 (short)", 1},
                                           {7, 2, "00:20:00 (short)", 1},
                                           {8, 1, "empty", 2},
                                           {12, 3, "empty", 2},
                                           {5, 0, "5:00", -1}}) {
    EXPECT_EQ(form->CellText(c.Row, c.Column), c.Text) << c.Row << "/" << c.Column;
    EXPECT_EQ(form->CellIcon(c.Row, c.Column), c.Icon) << c.Row << "/" << c.Column;
  }
  // The background repeats what the icon says: green for the full hour, red for the empty one.
  EXPECT_EQ(form->vstGrid->item(6, 1)->background().color(), QColor(208, 245, 169));
  EXPECT_EQ(form->vstGrid->item(8, 1)->background().color(), QColor(245, 169, 169));
  EXPECT_EQ(form->vstGrid->columnWidth(0), 50);
  KeepReferenceImage(form->grab().toImage(), "DBSelectPlaylistForm");
  // The news sub-playlist's own week: 300 seconds reach its target.
  form->tcSubPlaylist->setCurrentIndex(1);
  // Changing the tab reloads the grid for the other sub-playlist. The hour at 06:00 belongs to the
  // master playlist and therefore reads as empty here.
  EXPECT_EQ(form->SubPlaylist(), 1);
  EXPECT_EQ(form->CellText(12, 3), "00:05:00");
  EXPECT_EQ(form->CellIcon(12, 3), 0);
  EXPECT_EQ(form->CellText(6, 1), "empty");
}

// The ink of a grid cell: the pixels of its picture or text, whatever the
// cell's background colour, as a mask of the cell's size.
std::vector<bool> WeekGridCellInk(TDBSelectPlaylistForm& iForm, int iRow, int iColumn, bool iPictureOnly) {
  QTableWidget* grid = iForm.vstGrid;
  QRect rect = grid->visualItemRect(grid->item(iRow, iColumn));
  // Only the left 24 pixels are kept, where the picture is drawn, so that differing cell texts
  // cannot make two pictures look different.
  if (iPictureOnly) rect.setWidth(std::min(rect.width(), 24));
  const QImage image = grid->viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
  const QColor background = grid->item(iRow, iColumn)->background().color();
  std::vector<bool> ink;
  // The outermost pixel on each side is left out, so lines along the cell's edge do not count as
  // ink. The mask is filled row by row.
  for (int y = 1; y < image.height() - 1; ++y)
    for (int x = 1; x < image.width() - 1; ++x) {
      const QColor c = image.pixelColor(x, y);
      // The three channel differences are added up. On the green (208, 245, 169) a black pixel
      // gives 622 and is ink, while (200, 240, 160) gives 8 + 5 + 9 = 22 and is not.
      ink.push_back(std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                        std::abs(c.blue() - background.blue()) > 90);
    }
  return ink;
}

// Counts positions where the masks disagree, up to the end of the shorter one. An index means the
// same pixel in both only if the cells have the same width.
size_t WeekGridInkDifference(const std::vector<bool>& iA, const std::vector<bool>& iB) {
  size_t differ = 0;
  for (size_t i = 0; i < std::min(iA.size(), iB.size()); ++i) differ += iA[i] != iB[i];
  return differ;
}

TEST_P(DBSelectPlaylistFormTest, TheDurationViewTellsFullShortAndEmptyHoursApartWithoutColour) {
  SaveHour(Monday(6), {fSongs[0], fSongs[1], fSongs[2]});
  SaveHour(Monday(7), {fSongs[3], fSongs[4]});
  // Opening on 10:00 puts the focused cell in row 10, away from rows 6 to 8, whose pixels are
  // compared.
  auto form = Open(Monday(10));
  ProcessEvents();
  // The pictures alone differ in shape, not only in colour: the masks of
  // where they draw differ, each from each.
  const std::vector<bool> full = WeekGridCellInk(*form, 6, 1, true);
  const std::vector<bool> shortHour = WeekGridCellInk(*form, 7, 1, true);
  const std::vector<bool> empty = WeekGridCellInk(*form, 8, 1, true);
  // A dozen differing pixels are tolerated, so a few stray ones do not pass for a different shape.
  EXPECT_GT(WeekGridInkDifference(full, shortHour), 12u);
  EXPECT_GT(WeekGridInkDifference(full, empty), 12u);
  EXPECT_GT(WeekGridInkDifference(shortHour, empty), 12u);
  // And the cell says it in words.
  EXPECT_EQ(form->vstGrid->item(7, 1)->text().toStdString(), "00:40:00 (short)");
  EXPECT_EQ(form->vstGrid->item(8, 1)->text().toStdString(), "empty");
  KeepReferenceImage(form->vstGrid->grab(QRect(0, 0, 400, 260)).toImage(), "DBSelectPlaylistForm_DurationMarks");
}

TEST_P(DBSelectPlaylistFormTest, AWeekAcrossTheYearsEndShowsTheNumberAndYearOfItsStart) {
  auto form = Open(Monday(0) + 16);  // Wednesday, 30 December 2026
  // Adding to a slot counts in days, unlike the argument of Monday(), which counts hours. 14
  // December plus 16 days is the 30th, and its week starts on the 28th, 14 days after the first
  // Monday.
  EXPECT_EQ(form->Week(), Monday(0) + 14);
  EXPECT_EQ(form->lblWeek->text(), "Week 53/2026");
  QTest::mouseClick(form->btnNext, Qt::LeftButton);
  EXPECT_EQ(form->lblWeek->text(), "Week 1/2027");
  QTest::mouseClick(form->btnPrevious, Qt::LeftButton);
  // The second step back leads from week 53 to week 52, so the caption is checked on both sides of
  // the long year's last week.
  QTest::mouseClick(form->btnPrevious, Qt::LeftButton);
  EXPECT_EQ(form->lblWeek->text(), "Week 52/2026");
}

TEST_P(DBSelectPlaylistFormTest, ADoubleClickOnADayPicksThatHourButOnTheHourColumnNothing) {
  auto form = Open(Monday(7));
  DoubleClick(*form, 10, 0);
  EXPECT_TRUE(form->isVisible());
  // The hour column does not take the focus either.
  EXPECT_NE(form->vstGrid->currentColumn(), 0);
  // Column 4 is Thursday, so the picked slot is 3 * 24 + 15 hours after Monday's midnight.
  DoubleClick(*form, 15, 4);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(form->SelectedSlot(), Monday(15 + 72));
}

TEST_P(DBSelectPlaylistFormTest, TheErrorCheckMarksTheHoursItChecked) {
  SaveHour(Monday(6), {fSongs[0], fSongs[1]});
  SaveHour(Monday(9), {fSongs[2]});
  auto form = Open(Monday(6));
  form->tsViewMode->setCurrentIndex(TDBSelectPlaylistForm::vmErrorCheck);
  // In this view an hour with items that has not been checked yet has icon 3, while an empty hour
  // keeps icon 2.
  EXPECT_EQ(form->CellIcon(6, 1), 3);
  EXPECT_EQ(form->CellIcon(7, 1), 2);
  {
    // The message texts are collected while this object lives. The inner block ends it before the
    // next collector is made.
    TMessageAnswers answers;
    DoubleClick(*form, 7, 1);
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "The selected playlist is empty.");
  }
  form->vstGrid->setCurrentCell(6, 1);
  // With the cell on Monday, the argument 1 covers the whole day: both 06:00 and 09:00 get an
  // error list, although only row 6 is focused.
  form->CheckForErrors(1);
  for (int row : {6, 9}) {
    // Cell() takes the column first and the row second, the reverse of CellText() and CellIcon().
    ASSERT_TRUE(form->Cell(1, row).Errors) << row;
    const int errors = form->Cell(1, row).Errors->GetCount();
    // The expected text is built from the list itself, so the test does not depend on how many
    // errors the check finds: none gives "OK", two would give "2 errors".
    EXPECT_EQ(form->CellText(row, 1), errors > 0 ? std::to_string(errors) + " errors" : "OK");
    EXPECT_EQ(form->CellIcon(row, 1), errors > 0 ? 1 : 0);
  }
  EXPECT_FALSE(form->Cell(1, 7).Errors);
  KeepReferenceImage(form->grab().toImage(), "DBSelectPlaylistForm-ErrorCheck");
  // A checked hour shows its list on a double click.
  TMessageAnswers answers;
  DoubleClick(*form, 9, 1);
  ASSERT_EQ(answers.fMessages.size(), 1u);
  if (form->Cell(1, 9).Errors->GetCount() == 0) {
    EXPECT_EQ(answers.fMessages[0], "There are no errors in this playlist.");
  }
  EXPECT_TRUE(form->isVisible());
}

TEST_P(DBSelectPlaylistFormTest, DeletingAsksWithNoAsDefaultAndTakesTheHourDayOrWeek) {
  for (int day = 0; day < 7; ++day) {
    SaveHour(Monday(24 * day + 6), {fSongs[0]});
    SaveHour(Monday(24 * day + 7), {fSongs[1]});
  }
  // 168 hours are seven days, so this is 06:00 on the following Monday, just outside the week
  // deleted below.
  SaveHour(Monday(6 + 168), {fSongs[2]});
  auto form = Open(Monday(6));
  EXPECT_TRUE(form->acDelete[0]->isVisible());
  {
    // Answer 1 declines and answer 0 confirms, as the hour counts after each of the two calls
    // show.
    TMessageAnswers answers({1});
    form->DeletePlaylists(0);
    ASSERT_EQ(answers.fMessages.size(), 1u);
    EXPECT_EQ(answers.fMessages[0], "Delete playlist for " + FormatDateTimeEx("dddd ddddd hh:00", Monday(6)) + "?");
  }
  EXPECT_EQ(HourCount(Monday(6)), 1);
  {
    TMessageAnswers answers({0});
    form->DeletePlaylists(0);
  }
  EXPECT_EQ(HourCount(Monday(6)), 0);
  EXPECT_EQ(HourCount(Monday(7)), 1);
  // The grid shows the deleted hour as empty without being opened again.
  EXPECT_EQ(form->CellIcon(6, 1), 2);
  // The scope is taken from the current cell: column 2 is Tuesday, so argument 1 removes the hours
  // from Monday(24) on and leaves Wednesday's alone.
  form->vstGrid->setCurrentCell(7, 2);
  {
    TMessageAnswers answers({0});
    form->DeletePlaylists(1);
    EXPECT_EQ(answers.fMessages[0], "Delete all playlists for " + FormatDateTimeEx("dddd ddddd", Monday(24)) + "?");
  }
  EXPECT_EQ(HourCount(Monday(24 + 6)), 0);
  EXPECT_EQ(HourCount(Monday(24 + 7)), 0);
  EXPECT_EQ(HourCount(Monday(48 + 6)), 1);
  {
    TMessageAnswers answers({0});
    form->DeletePlaylists(2);
    EXPECT_EQ(answers.fMessages[0], "Delete all playlists for the current week?");
  }
  // Monday's 07:00 hour outlived the first deletion, so this loop also proves that the week scope
  // reaches back before the current cell.
  for (int day = 0; day < 7; ++day) EXPECT_EQ(HourCount(Monday(24 * day + 7)), 0) << day;
  // The next week keeps its hour.
  EXPECT_EQ(HourCount(Monday(6 + 168)), 1);
}

TEST_P(DBSelectPlaylistFormTest, UsersBelowTheDJLevelSeeNoDeleteEntries) {
  fConnection->fLevel = ulStudio;
  auto form = Open(Monday(6));
  // Only the delete entries depend on the level here; the error check stays available.
  for (QAction* action : form->acDelete) EXPECT_FALSE(action->isVisible());
  for (QAction* action : form->acCheck) EXPECT_TRUE(action->isVisible());
}

TEST_P(DBSelectPlaylistFormTest, TheStoredViewIsLimitedToTheTabsAndKept) {
  const std::string section = "DBSelectPlaylist " + fDB->GetUniqueID();
  // The section carries the database's unique ID, so the view is stored per database. 7 lies
  // beyond the two tabs and must end up as the last one, index 1.
  Config()->WriteInteger("preferences", section, "ViewMode", 7);
  {
    auto form = Open(Monday(6));
    ASSERT_EQ(form->tsViewMode->count(), 2);
    EXPECT_EQ(form->tsViewMode->currentIndex(), 1);
    form->tsViewMode->setCurrentIndex(0);
  }
  // The block above has destroyed the form by now. The default of -1 tells a missing entry apart
  // from a stored 0.
  EXPECT_EQ(Config()->ReadInteger("preferences", section, "ViewMode", -1), 0);
}

TEST_P(DBSelectPlaylistFormTest, GoToInTheDatabaseWindowLoadsThePickedHourAndSubPlaylist) {
  SaveHour(Monday(15 + 24), {fSongs[0], fSongs[1]});
  SaveHour(Monday(15 + 24), {fNews}, 1);
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  ASSERT_TRUE(window->LoadSlot(true, Monday(6)));
  ASSERT_TRUE(WaitForHour(*window));
  ASSERT_TRUE(window->acGoTo->isEnabled());
  // The driver has to exist before the action is triggered, because the modal dialog holds up
  // trigger() until something closes it.
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TDBSelectPlaylistForm*>(iModal);
    if (!form) return;
    form->tcSubPlaylist->setCurrentIndex(1);
    // Row 15 in column 2 is Tuesday 15:00, the slot 15 + 24 expected below.
    form->vstGrid->setCurrentCell(15, 2);
    QTest::mouseClick(form->btnOk, Qt::LeftButton);
  });
  window->acGoTo->trigger();
  EXPECT_EQ(driver.Count(), 1);
  EXPECT_EQ(window->PlaylistSlot(), Monday(15 + 24));
  EXPECT_EQ(window->SubPlaylist(), 1);
  ASSERT_TRUE(WaitForHour(*window));
  // The same slot was saved in both sub-playlists. Index 0 still holds the master playlist's two
  // songs, even though sub-playlist 1 is the selected one.
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 2);
}

// TEST_P bodies run only for the parameters their suite is instantiated with, so the suite needs
// this line.
TESSARON_DB_TEST_SUITE(DBSelectPlaylistFormTest);

}  // namespace
}  // namespace tessaron::test
