// The mini scheduler offscreen on a SQLite file and on the loopback
// PostgreSQL server: the hours it generates and saves, the hours it skips,
// a run cancelled, a generator message that ends the run, the checked
// hours kept, and the window reached from the database window.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "dbgui/DBDayRange.h"
#include "dbgui/DBMainForm.h"
#include "dbgui/DBPlaylistToolsTestSupport.h"
#include "dbgui/DBSchedulerForm.h"

namespace tessaron::test {
namespace {

class DBSchedulerFormTest : public DBPlaylistToolsTest {
 protected:
  void SetUp() override {
    DBPlaylistToolsTest::SetUp();
    if (!fDB) return;
    std::vector<std::string> songs;
    for (int i = 0; i < 24; ++i) songs.push_back(AddSong("Artist " + std::to_string(i), "Song " + std::to_string(i)));
    fMusic = AddFolder("Current Hits", songs);
    fMorning = AddTemplate("Morning Drive", fMusic);
    // Its three songs of three minutes fill the hour.
    SubPlaylists({{"Master", 540}});
  }
  std::unique_ptr<TDBSchedulerForm> Open(int iSubPlaylist = 0) {
    auto form = std::make_unique<TDBSchedulerForm>(nullptr, iSubPlaylist, fDB, Inst());
    form->show();
    ProcessEvents();
    return form;
  }
  static void RunToEnd(TDBSchedulerForm& iForm) {
    QTest::mouseClick(iForm.btnGo, Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !iForm.IsRunning(); }, 120000));
  }
  void Hours(TDBSchedulerForm& iForm, std::vector<int> iHours) {
    TByteSet set;
    for (int h : iHours) set.set(size_t(h));
    iForm.gbHours->SetChecked(set);
  }
  std::string fMusic, fMorning;
};

TEST_P(DBSchedulerFormTest, TwoCheckedHoursOfOneDayAreGeneratedAndSavedAndTheOthersOnlyAdvance) {
  Assign(0, {{1, 6, fMorning}, {1, 7, fMorning}, {1, 8, fMorning}});
  auto form = Open();
  EXPECT_EQ(form->windowTitle(), "Mini Scheduler");
  EXPECT_TRUE(form->cbCategory->isHidden());
  EXPECT_EQ(form->fDays->FirstDay(), Monday(0));
  Hours(*form, {6, 7});
  RunToEnd(*form);
  EXPECT_EQ(HourCount(Monday(6)), 3);
  EXPECT_EQ(HourCount(Monday(7)), 3);
  EXPECT_EQ(HourCount(Monday(8)), 0);
  EXPECT_EQ(form->pbProgress->maximum(), 24);
  EXPECT_EQ(form->pbProgress->value(), 24);
  const std::vector<std::string> log = form->LogLines();
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "Processing " + FormatDateTimeEx("ddddd t", Monday(6)) + " with template \"Morning Drive\"");
  EXPECT_EQ(log[1], "Processing " + FormatDateTimeEx("ddddd t", Monday(7)) + " with template \"Morning Drive\"");
  EXPECT_EQ(log[2], "Finished.");
  EXPECT_TRUE(form->btnClose->isEnabled());
  EXPECT_EQ(form->btnGo->text(), "Go!");
  KeepReferenceImage(form->grab().toImage(), "DBSchedulerForm-Finished");
}

TEST_P(DBSchedulerFormTest, ThreeDaysRunInOrderFromMidnightAndHoursWithoutTemplateAreSkipped) {
  Assign(0, {{1, 0, fMorning}, {2, 12, fMorning}, {3, 23, fMorning}});
  auto form = Open();
  form->fDays->SetFirstDay(Monday(0));
  form->fDays->SetLastDay(Monday(0) + 2);
  RunToEnd(*form);
  EXPECT_EQ(form->pbProgress->value(), 72);
  const std::vector<std::string> log = form->LogLines();
  ASSERT_EQ(log.size(), 73u);
  EXPECT_EQ(log.front(), "Processing " + FormatDateTimeEx("ddddd t", Monday(0)) + " with template \"Morning Drive\"");
  EXPECT_EQ(log[1], "Skipping " + FormatDateTimeEx("ddddd t", Monday(1)) + ": no template");
  EXPECT_EQ(log[36], "Processing " + FormatDateTimeEx("ddddd t", Monday(36)) + " with template \"Morning Drive\"");
  EXPECT_EQ(log[71], "Processing " + FormatDateTimeEx("ddddd t", Monday(71)) + " with template \"Morning Drive\"");
  EXPECT_EQ(log[72], "Finished.");
  for (double hour : {0.0, 36.0, 71.0}) EXPECT_EQ(HourCount(Monday(hour)), 3) << hour;
  EXPECT_EQ(HourCount(Monday(1)), 0);
}

// A template too small for its hour leaves air: the log says how much.
TEST_P(DBSchedulerFormTest, AnHourShortOfItsTargetIsWarnedAboutInTheLog) {
  Assign(0, {{1, 6, AddTemplate("One song", fMusic, 1)}, {1, 7, fMorning}});
  auto form = Open();
  Hours(*form, {6, 7});
  RunToEnd(*form);
  EXPECT_EQ(HourCount(Monday(6)), 1);
  EXPECT_EQ(HourCount(Monday(7)), 3);
  EXPECT_EQ(form->LogLines(),
            (std::vector<std::string>{
                "Processing " + FormatDateTimeEx("ddddd t", Monday(6)) + " with template \"One song\"",
                "Warning: The hour of template \"One song\" lasts 3:00, 6:00 short of its target of 9:00",
                "Processing " + FormatDateTimeEx("ddddd t", Monday(7)) + " with template \"Morning Drive\"",
                "Finished."}));
}

TEST_P(DBSchedulerFormTest, CancelStopsAfterTheHourAtHand) {
  std::vector<TAssignment> plan;
  for (int day = 1; day <= 7; ++day)
    for (int hour = 0; hour < 24; ++hour) plan.push_back({day, hour, fMorning});
  Assign(0, plan);
  auto form = Open();
  form->fDays->SetLastDay(Monday(0) + 2);
  // "Go!" starts the run, the same button now reading "Cancel" asks it to stop.
  QTest::mouseClick(form->btnGo, Qt::LeftButton);
  EXPECT_EQ(form->btnGo->text(), "Cancel");
  EXPECT_FALSE(form->btnClose->isEnabled());
  EXPECT_FALSE(form->pnlTop->isEnabled());
  QTest::mouseClick(form->btnGo, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->IsRunning(); }, 60000));
  const std::vector<std::string> log = form->LogLines();
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_EQ(log.back(), "Canceled.");
  EXPECT_EQ(form->pbProgress->value(), 0);
  EXPECT_EQ(HourCount(Monday(0)), 3);
  EXPECT_EQ(HourCount(Monday(1)), 0);
  EXPECT_TRUE(form->btnClose->isEnabled());
}

TEST_P(DBSchedulerFormTest, AGeneratorMessageIsShownLoggedAndEndsTheRunWithoutSavingThatHour) {
  fDB->SetConfigValue("dbsoErrorWhenMissing", "on");
  const std::string empty = AddFolder("Empty", {});
  const std::string broken = AddTemplate("Broken", empty, 1);
  Assign(0, {{1, 5, fMorning}, {1, 6, broken}, {1, 7, fMorning}});
  auto form = Open();
  Hours(*form, {5, 6, 7});
  TMessageAnswers answers;
  RunToEnd(*form);
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_NE(answers.fMessages[0].find("Cannot find an item for template \"Broken\""), std::string::npos)
      << answers.fMessages[0];
  const std::vector<std::string> log = form->LogLines();
  ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[2], answers.fMessages[0]);
  EXPECT_EQ(log[3], "Canceled.");
  EXPECT_EQ(HourCount(Monday(5)), 3);
  EXPECT_EQ(HourCount(Monday(6)), 0);
  EXPECT_EQ(HourCount(Monday(7)), 0);
}

TEST_P(DBSchedulerFormTest, TheCheckedHoursAreKeptAndNoneIsRefused) {
  Config()->WriteString("preferences", "DBScheduler " + fDB->GetUniqueID(), "Hours", "0-5, 22-23");
  {
    auto form = Open();
    for (int hour = 0; hour < 24; ++hour)
      EXPECT_EQ(form->gbHours->IsChecked(hour), hour <= 5 || hour >= 22) << hour;
    // Ticking in the list: 12 too.
    QListWidgetItem* noon = form->gbHours->clbHours->item(12);
    noon->setCheckState(Qt::Checked);
    KeepReferenceImage(form->grab().toImage(), "DBSchedulerForm");
  }
  EXPECT_EQ(Config()->ReadString("preferences", "DBScheduler " + fDB->GetUniqueID(), "Hours", ""),
            "0-5, 12, 22-23");
  auto form = Open();
  QTest::mouseClick(form->gbHours->btnNone, Qt::LeftButton);
  TMessageAnswers answers;
  QTest::mouseClick(form->btnGo, Qt::LeftButton);
  ASSERT_EQ(answers.fMessages.size(), 1u);
  EXPECT_EQ(answers.fMessages[0], "Please select at least one hour.");
  EXPECT_FALSE(form->IsRunning());
}

TEST_P(DBSchedulerFormTest, TheDateButtonsKeepTheRangeTheRightWayRound) {
  auto form = Open();
  // The clock says Monday 14 December 2026.
  QTest::mouseClick(form->fDays->btnNextMonday, Qt::LeftButton);
  EXPECT_EQ(form->fDays->FirstDay(), Monday(0) + 7);
  EXPECT_EQ(form->fDays->LastDay(), Monday(0) + 7);
  QTest::mouseClick(form->fDays->btnOneWeek, Qt::LeftButton);
  EXPECT_EQ(form->fDays->LastDay(), Monday(0) + 13);
  QTest::mouseClick(form->fDays->btnTomorrow, Qt::LeftButton);
  EXPECT_EQ(form->fDays->FirstDay(), Monday(0) + 1);
  form->fDays->SetLastDay(Monday(0));
  EXPECT_EQ(form->fDays->FirstDay(), Monday(0));
  QTest::mouseClick(form->fDays->btnToday, Qt::LeftButton);
  QTest::mouseClick(form->fDays->btnOneDay, Qt::LeftButton);
  EXPECT_EQ(form->fDays->LastDay(), Monday(0));
  // From a Sunday the next Monday is the day after.
  EXPECT_EQ(NextMondayAfter(Monday(0) - 1), Monday(0));
}

TEST_P(DBSchedulerFormTest, TheDatabaseWindowOpensItFromTheGenerateMenuAndShowsTheGeneratedHour) {
  Assign(0, {{1, 9, fMorning}});
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  ASSERT_TRUE(window->LoadSlot(true, Monday(9)));
  window->FillGenerateMenu();
  QAction* scheduler = window->mnuGenerate->actions().front();
  EXPECT_EQ(scheduler->text(), "Mini Scheduler");
  ASSERT_TRUE(scheduler->isEnabled());
  bool ran = false;
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TDBSchedulerForm*>(iModal);
    if (!form) return;
    ran = true;
    Hours(*form, {9});
    QTest::mouseClick(form->btnGo, Qt::LeftButton);
    ProcessEventsUntil([&] { return !form->IsRunning(); }, 60000);
    QTest::mouseClick(form->btnClose, Qt::LeftButton);
  });
  scheduler->trigger();
  EXPECT_TRUE(ran);
  // The window reads the hour again after the run.
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 3);
}

TESSARON_DB_TEST_SUITE(DBSchedulerFormTest);

}  // namespace
}  // namespace tessaron::test
