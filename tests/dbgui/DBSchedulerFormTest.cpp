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
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>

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
  // The window once its assignments came.
  std::unique_ptr<TDBSchedulerForm> Open(int iSubPlaylist = 0) {
    auto form = std::make_unique<TDBSchedulerForm>(nullptr, iSubPlaylist, fDB, Inst());
    form->show();
    EXPECT_TRUE(ProcessEventsUntil([&] { return !form->Loading(); }));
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
  ASSERT_TRUE(WaitForHour(*window));
  window->FillGenerateMenu();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !window->GenerateMenuLoading(); }));
  QAction* scheduler = window->mnuGenerate->actions().front();
  EXPECT_EQ(scheduler->text(), "Mini Scheduler");
  ASSERT_TRUE(scheduler->isEnabled());
  bool ran = false;
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TDBSchedulerForm*>(iModal);
    if (!form) return;
    ran = true;
    ProcessEventsUntil([&] { return !form->Loading(); });
    Hours(*form, {9});
    QTest::mouseClick(form->btnGo, Qt::LeftButton);
    ProcessEventsUntil([&] { return !form->IsRunning(); }, 60000);
    QTest::mouseClick(form->btnClose, Qt::LeftButton);
  });
  scheduler->trigger();
  EXPECT_TRUE(ran);
  // The window reads the hour again after the run.
  ASSERT_TRUE(WaitForHour(*window));
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 3);
}

// One hour generated in the database window from a template the library
// cannot fill says how short it stays; a filled hour says nothing.
TEST_P(DBSchedulerFormTest, AnHourGeneratedInTheDatabaseWindowThatStaysShortIsReported) {
  const std::string lone = AddFolder("Lone", {AddSong("Lone Artist", "Only Song", 145)});
  const std::string single = AddTemplate("Single", lone, 1);
  struct TCase {
    std::string Template;
    int Target;
    std::vector<std::string> Messages;
    int Entries;
  };
  const std::vector<TCase> cases = {
      {"Single", 3600, {"The hour of template \"Single\" lasts 2:25, 57:35 short of its target of 1:00:00"}, 1},
      {"Morning Drive", 540, {}, 3},
  };
  for (const TCase& c : cases) {
    SubPlaylists({{"Master", c.Target}});
    auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
    window->show();
    ASSERT_TRUE(window->LoadSlot(true, Monday(9)));
    ASSERT_TRUE(WaitForHour(*window));
    window->FillGenerateMenu();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !window->GenerateMenuLoading(); }));
    QAction* entry = nullptr;
    for (QAction* action : window->mnuGenerate->actions())
      if (action->text() == QString::fromStdString(c.Template)) entry = action;
    ASSERT_TRUE(entry) << c.Template;
    TMessageAnswers answers;
    entry->trigger();
    ASSERT_TRUE(WaitForGenerated(*window));
    EXPECT_EQ(answers.fMessages, c.Messages) << c.Template;
    EXPECT_EQ(window->PlaylistOf(0)->GetCount(), c.Entries) << c.Template;
  }
}

// The library held by another program while a run goes: the generator
// waits on a thread of its own, the window keeps going (its timer fires,
// "Cancel" is taken) and shows no hour yet; freed, the hour at hand is
// saved and the run stops after it.
TEST_P(DBSchedulerFormTest, AHeldLibraryKeepsTheWindowGoingAndCancelStopsAfterTheHourAtHand) {
  if (GetParam() != TDBKind::SQLite) GTEST_SKIP() << "the file lock is SQLite's";
  Assign(0, {{1, 6, fMorning}, {1, 7, fMorning}});
  auto form = Open();
  Hours(*form, {6, 7});
  TRef<ISQLConnection> other = fDatabase->NewConnection();
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(5);
  const auto before = std::chrono::steady_clock::now();
  QTest::mouseClick(form->btnGo, Qt::LeftButton);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->LogLines().empty(); }));
  ASSERT_TRUE(ProcessEventsUntil([&] { return ticks >= 10; }, 5000));
  EXPECT_TRUE(form->IsRunning());
  EXPECT_EQ(form->LogLines().size(), 1u);
  QTest::mouseClick(form->btnGo, Qt::LeftButton);
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->IsRunning(); }, 60000));
  EXPECT_EQ(HourCount(Monday(6)), 3);
  EXPECT_EQ(HourCount(Monday(7)), 0);
  const std::vector<std::string> log = form->LogLines();
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[1], "Canceled.");
}

// The window goes while an hour is on its thread (the program ends): the
// hour finishes there and hands nothing to the window that went.
TEST_P(DBSchedulerFormTest, AWindowThatGoesDuringAnHourLeavesItToItsThread) {
  if (GetParam() != TDBKind::SQLite) GTEST_SKIP() << "the file lock is SQLite's";
  Assign(0, {{1, 6, fMorning}});
  auto form = Open();
  Hours(*form, {6});
  TRef<ISQLConnection> other = fDatabase->NewConnection();
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  QTest::mouseClick(form->btnGo, Qt::LeftButton);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->LogLines().empty(); }));
  const auto before = std::chrono::steady_clock::now();
  form.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  EXPECT_TRUE(ProcessEventsUntil([&] { return HourCount(Monday(6)) == 3; }, 30000));
}

// The library held while the window opens: it is there at once and keeps
// going, "Go!" waits for the assignments; freed, they come and a run goes.
// A window closed while they hang waits for nothing.
TEST_P(DBSchedulerFormTest, TheWindowOpensAtOnceAndGoWaitsForTheAssignments) {
  if (GetParam() != TDBKind::SQLite) GTEST_SKIP() << "the file lock is SQLite's";
  Assign(0, {{1, 6, fMorning}});
  TRef<ISQLConnection> other = fDatabase->NewConnection();
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  const auto before = std::chrono::steady_clock::now();
  auto form = std::make_unique<TDBSchedulerForm>(nullptr, 0, fDB, Inst());
  form->show();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_TRUE(form->Loading());
  EXPECT_FALSE(form->btnGo->isEnabled());
  EXPECT_EQ(form->LogLines(), std::vector<std::string>{"Loading assignments..."});
  form->Go();
  EXPECT_FALSE(form->IsRunning());
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !form->Loading(); }, 30000));
  EXPECT_TRUE(form->Loaded());
  EXPECT_TRUE(form->btnGo->isEnabled());
  EXPECT_EQ(form->TemplateCount(), 1);
  EXPECT_TRUE(form->LogLines().empty());
  Hours(*form, {6});
  RunToEnd(*form);
  EXPECT_EQ(HourCount(Monday(6)), 3);

  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  auto again = std::make_unique<TDBSchedulerForm>(nullptr, 0, fDB, Inst());
  again->show();
  ProcessEvents();
  ASSERT_TRUE(again->Loading());
  const auto closing = std::chrono::steady_clock::now();
  again.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ProcessEventsUntil([] { return false; }, 300);
}

// An hour generated in the database window while the library is held: the
// window keeps going under the progress window, whose Cancel leaves the
// hour as it was (also once the generator is done); freed, a new run fills
// the hour.  A window closed while an hour is generated waits for nothing.
TEST_P(DBSchedulerFormTest, AnHourGeneratedInTheDatabaseWindowRunsOnAThreadAndCancelKeepsTheHour) {
  if (GetParam() != TDBKind::SQLite) GTEST_SKIP() << "the file lock is SQLite's";
  auto window = std::make_unique<TDBMainForm>(Inst(), fDB, true);
  window->show();
  ASSERT_TRUE(window->LoadSlot(true, Monday(9)));
  ASSERT_TRUE(WaitForHour(*window));
  TRef<ISQLConnection> other = fDatabase->NewConnection();
  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  const auto before = std::chrono::steady_clock::now();
  // The menu's templates wait for the library too.
  window->FillGenerateMenu();
  ASSERT_TRUE(window->GenerateMenuLoading());
  EXPECT_EQ(window->mnuGenerate->actions().back()->text(), "Loading...");
  window->GenerateFromTemplate(fMorning);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  ASSERT_TRUE(window->Generating());
  QWidget* progress = window->GenerateProgressWindow();
  ASSERT_TRUE(progress);
  EXPECT_TRUE(progress->isVisible());
  EXPECT_FALSE(window->acSave->isEnabled());
  ASSERT_TRUE(EventLoopKeepsTurning());
  EXPECT_TRUE(window->Generating());
  auto* cancel = progress->findChild<QPushButton*>();
  ASSERT_TRUE(cancel);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(window->Generating());
  EXPECT_EQ(window->GenerateProgressWindow(), nullptr);
  EXPECT_TRUE(window->acSave->isEnabled());
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  // The generator's thread ends on its own; its hour is not taken.
  ProcessEventsUntil([] { return false; }, 1000);
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !window->GenerateMenuLoading(); }));
  EXPECT_EQ(window->mnuGenerate->actions().back()->text(), "Morning Drive");
  {
    TMessageAnswers answers;
    window->GenerateFromTemplate(fMorning);
    ASSERT_TRUE(WaitForGenerated(*window));
    EXPECT_TRUE(answers.fMessages.empty()) << ::testing::PrintToString(answers.fMessages);
  }
  EXPECT_EQ(window->PlaylistOf(0)->GetCount(), 3);
  EXPECT_TRUE(window->IsPlaylistModified());
  // Nothing was saved: the hour is the window's until it saves it.
  EXPECT_EQ(HourCount(Monday(9)), 0);

  other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  {
    TMessageAnswers answers({1});
    window->GenerateFromTemplate(fMorning);
  }
  ASSERT_TRUE(window->Generating());
  const auto closing = std::chrono::steady_clock::now();
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
  other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
  ProcessEventsUntil([] { return false; }, 300);
}

TESSARON_DB_TEST_SUITE(DBSchedulerFormTest);

}  // namespace
}  // namespace tessaron::test
