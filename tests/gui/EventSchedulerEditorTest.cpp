// The event scheduler window and the event editor: an event made in the
// editor runs its action at its time on a real playback control and the
// virtual clock; edits and deletions reach the event list file; the editor
// shows range texts in operator terms and writes them back.
#include "toolwindows/EventSchedulerEditor.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QtTest/QTest>
#include <mutex>

#include "ActionEditorTestSupport.h"
#include "app/BaseModule.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "editors/EditActionList.h"
#include "gui/GUIHelpers.h"
#include "model/ActionList.h"
#include "model/BaseAction.h"
#include "model/EventList.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron {
namespace {

using test::FindAddEntry;
using test::NewAction;
using test::ReadWholeFile;

// Notes the program's time at every run (any thread).
struct TRunLog {
  // Held for every access to Runs, since a playback control may run the action on a thread other
  // than the test's.
  std::mutex Lock;
  std::vector<TDateTime> Runs;
};
TRunLog gRunLog;

// Tests reach this action by both names: NewAction takes the ID "NoteTime", while the add menu and
// the window's action column show "Note the time".
class TNoteTimeAction : public TBaseAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNoteTimeAction, .ID = "NoteTime", .Description = "Note the time");
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t, int32_t) override {
    // The time is taken before the lock, so waiting for another thread cannot delay the value
    // noted.
    const TDateTime now = fInstance->FakeNow();
    std::lock_guard g(gRunLog.Lock);
    gRunLog.Runs.push_back(now);
  }
};

// Returns a copy made under the lock, so callers can look through it while further runs are being
// added.
std::vector<TDateTime> RunsNoted() {
  std::lock_guard g(gRunLog.Lock);
  return gRunLog.Runs;
}

// Reads the view's own model, so the texts come in the order shown, which sorting can make differ
// from the order of the event list. The tests use column 0 for the next run, 1 for the last run, 2
// for the description and 3 for the actions.
QStringList RowTexts(TEventListView& iView, int iColumn) {
  QStringList texts;
  for (int row = 0; row < iView.model()->rowCount(); ++row)
    texts << iView.model()->index(row, iColumn).data().toString();
  return texts;
}

// Clicks the description column because column 0 holds the box that enables the event. visualRect
// is in viewport coordinates, so the click has to go to the viewport and not to the view.
void ClickRow(TEventListView& iView, int iRow, Qt::KeyboardModifiers iModifiers = {}) {
  const QModelIndex index = iView.model()->index(iRow, 2);
  QTest::mouseClick(iView.viewport(), Qt::LeftButton, iModifiers, iView.visualRect(index).center());
  test::ProcessEvents();
}

// ---- On a playback control ------------------------------------------------------------

// Gives every playback control of the instance an event list.
class TSchedulerEventsModule : public TBaseModule, public virtual IEventsModule {
 public:
  using TBaseModule::TBaseModule;
};

class EventSchedulerRunTest : public test::PlaybackFixture {
 protected:
  // The base class must set up first, because the module is created on the instance and added to
  // it.
  void SetUp() override {
    PlaybackFixture::SetUp();
    fInstance->AddModule(TRef<IModule>(CreateObject<TSchedulerEventsModule>(Inst())));
  }
  // The base creators are filled in first, so the two assignments below replace whatever was set
  // for the factory and the module list.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      TRef<IFactory> f(factory.get());
      RegisterItemModelClasses(f);
      RegisterCoreActionClasses(f);
      // Registered beside the core actions so that the editor's add menu offers it. The
      // configuration forms are needed too, because adding an action opens its settings form.
      f->RegisterClass(IAction::IID, ClassOf<TNoteTimeAction>().CreateAdapter(), 0);
      RegisterActionConfigForms(f);
      return f;
    };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }
};

TEST_F(EventSchedulerRunTest, AnEventAddedForTenOClockDailyRunsItsActionAtTenOfVirtualTime) {
  {
    // The log is global and outlives each test, so runs noted by an earlier test are dropped
    // first.
    std::lock_guard g(gRunLog.Lock);
    gRunLog.Runs.clear();
  }
  // The clock stands one minute before the event's time when the event is made, so its first run
  // falls on the same day and not on the next.
  fClock->SetNow(EncodeDateTime(2026, 1, 5, 9, 59, 0, 0));
  TRef<IEventList> events = Control().GetEventList();
  ASSERT_TRUE(events);
  std::unique_ptr<TEditEventListForm> window(TEditEventListForm::Create(nullptr, 0, events, Inst()));
  window->show();
  test::ProcessEvents();
  EXPECT_EQ(window->windowTitle(), "Event Scheduler");
  EXPECT_FALSE(window->acEdit->isEnabled());

  // Add: every day, once at 10:00:00, in assist mode, noting the time.
  int editors = 0;
  {
    // The driver has to exist before the action is triggered, because trigger() does not return
    // until the modal editor has closed.
    test::TModalDriver driver([&](QWidget* iModal) {
      auto* editor = dynamic_cast<TEditEventForm*>(iModal);
      // A failed ASSERT here leaves just the lambda, not the test. The editors count, checked
      // after the dialog closes, makes sure that this part was reached.
      ASSERT_NE(editor, nullptr);
      ++editors;
      // A radio button reacts to clicks on its indicator and label, not on its whole width. Four
      // pixels from the left edge hits the indicator even when the widget is stretched and its
      // centre is blank.
      QTest::mouseClick(editor->rbEachDay, Qt::LeftButton, {}, QPoint(4, editor->rbEachDay->height() / 2));
      QTest::mouseClick(editor->rbOnceAtTime, Qt::LeftButton, {}, QPoint(4, editor->rbOnceAtTime->height() / 2));
      editor->dtpTime->setTime(QTime(10, 0, 0));
      editor->edDescription->setText("Top of the hour");
      editor->cbAutomation->setChecked(false);
      editor->cbAssist->setChecked(true);
      {
        // The new action's settings form opens inside this act: a driver of its own.
        test::TModalDriver settings([](QWidget* iInner) {
          if (auto* form = dynamic_cast<TBaseConfigForm*>(iInner)) QTest::mouseClick(form->btnOk, Qt::LeftButton);
        });
        FindAddEntry(editor->fActionListForm->mnuAdd, "Note the time")->trigger();
      }
      EXPECT_EQ(editor->fActionListForm->GetActionList()->GetCount(), 1);
      // The choices made with the radio buttons also fill the range fields: once at 10:00:00 gives
      // hour 10, and every day gives weekdays 1-7.
      EXPECT_EQ(editor->edHours->text(), "10");
      EXPECT_EQ(editor->edWeekdays->text(), "1-7");
      test::ProcessEvents();
      test::KeepReferenceImage(editor->grab().toImage(), "EventEditor");
      QTest::mouseClick(editor->btnOk, Qt::LeftButton);
    });
    window->acAdd->trigger();
  }
  ASSERT_EQ(editors, 1);
  ASSERT_EQ(events->GetCount(), 1);
  TRef<IEventListItem> event = events->GetItem(0);
  // The event stores range texts, not the choice made: every day becomes the full ranges of days,
  // months and weekdays, and the time becomes three single numbers.
  EXPECT_EQ(std::vector<std::string>({event->GetDay(), event->GetMonth(), event->GetWeekday(), event->GetHour(),
                                      event->GetMinute(), event->GetSecond()}),
            std::vector<std::string>({"1-31", "1-12", "1-7", "10", "0", "0"}));
  EXPECT_DOUBLE_EQ(event->GetNextExecution(), EncodeDateTime(2026, 1, 5, 10, 0, 0, 0));
  test::ProcessEvents();
  EXPECT_EQ(RowTexts(*window->lvEvents, 2), QStringList({"Top of the hour"}));
  EXPECT_EQ(RowTexts(*window->lvEvents, 3), QStringList({"Note the time"}));
  // The expected text is built with the same format codes, so the check does not depend on the
  // date and time style in use.
  EXPECT_EQ(RowTexts(*window->lvEvents, 0),
            QStringList({QStr(FormatDateTimeEx("ddddd, tt", EncodeDateTime(2026, 1, 5, 10, 0, 0, 0)))}));
  test::KeepReferenceImage(window->grab().toImage(), "EventScheduler");

  // Nothing before ten; at ten the control runs the action.
  Run(59 * 1000, 100);
  // 59 seconds bring the clock from 9:59:00 to 9:59:59, one second short. The 1.5 seconds that
  // follow carry it to 10:00:00.5, past the start time once.
  EXPECT_TRUE(RunsNoted().empty());
  Run(1500, 100);
  // Polled because the action may be noted from another thread after Run has returned.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !RunsNoted().empty(); }, 20000));
  const TDateTimeParts ran = DecodeDateTime(RunsNoted().front());
  EXPECT_EQ(std::vector<int>({ran.Hour, ran.Minute, ran.Second}), std::vector<int>({10, 0, 0}));
  // The steps after ten o'clock must not start the event again. Its next run has moved on by one
  // day, to 10:00:00 on 6 January.
  EXPECT_EQ(RunsNoted().size(), 1u);
  EXPECT_DOUBLE_EQ(event->GetNextExecution(), EncodeDateTime(2026, 1, 6, 10, 0, 0, 0));
  // The last run appears in the view when the list's change has been processed, so the text is
  // waited for before its width is measured.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return !RowTexts(*window->lvEvents, 1).front().isEmpty(); }));
  // The next and the last run show whole at the window's own size.
  EXPECT_EQ(test::CutOffTexts(window->lvEvents, {0, 1}), std::vector<std::string>{});
  // The window works on the control's event list, so it goes before the fixture takes the control
  // down.
  window.reset();
}

// ---- The window over a plain event list --------------------------------------------------

class EventSchedulerEditorTest : public ::testing::Test {
 protected:
  // Runs after the members below are initialised, so the instance and its factory are already
  // there.
  void SetUp() override { instance->GetFactory()->RegisterClass(IAction::IID, ClassOf<TNoteTimeAction>().CreateAdapter(), 0); }
  TRef<test::TActionEditorTestInstance> instance = test::NewActionEditorTestInstance();
  // Initialised from instance, so it must stay declared after it.
  TRef<IInstanceData> inst{instance.get()};

  // Sets just the hour, so minute and second keep their initial 0: hour "6" is saved as 6:0, and
  // hour "7" opens in the editor as 7:00:00. The event is not in any list until the caller adds
  // it.
  TRef<IEventListItem> NewEvent(const std::string& iDescription, const std::string& iHour) {
    TRef<IEventListItem> event = CreateEventListItem(inst);
    TUpdateScope<IEventListItem> update(event.get());
    event->SetDescription(iDescription);
    event->SetHour(iHour);
    event->GetActions()->Add(NewAction(inst, "AutomationOn"));
    return event;
  }
  std::unique_ptr<TEditEventListForm> Window(const TRef<IEventList>& iList) {
    std::unique_ptr<TEditEventListForm> window(TEditEventListForm::Create(nullptr, 0, iList, inst));
    window->show();
    test::ProcessEvents();
    return window;
  }
  // The answer scope supplies the file name in place of a real file dialog and records what was
  // asked. ASSERT_EQ needs a void function and ends just this helper, so the calling test goes on
  // after a failure here.
  void SaveTo(TEditEventListForm& iWindow, const std::filesystem::path& iFile) {
    test::TFileDialogAnswerScope answer(iFile.string());
    iWindow.acSave->trigger();
    ASSERT_EQ(answer.Requests.size(), 1u);
    EXPECT_EQ(answer.Requests[0].Title, "Save Event List");
    EXPECT_EQ(answer.Requests[0].Filter, "Event List (*.qxe)|*.qxe|All files|*.*");
  }
  // The descriptions and hours of the events the file holds.
  std::vector<std::string> FileEvents(const std::filesystem::path& iFile) {
    // Reads into a fresh list, so the result shows what was written and not what the live list
    // holds. A disabled event at six gives "News@6:0 off", an enabled one "News@6:0".
    TRef<IEventList> read = CreateEventList(inst);
    read->LoadFromFile(iFile.string());
    std::vector<std::string> result;
    for (int32_t i = 0; i < read->GetCount(); ++i)
      result.push_back(read->GetItem(i)->GetDescription() + "@" + read->GetItem(i)->GetHour() + ":" +
                       read->GetItem(i)->GetMinute() + (read->GetItem(i)->GetEnabled() ? "" : " off"));
    return result;
  }
};

// The widest dates and times (two-digit days and months, afternoon hours)
// show whole in the Next and Last Execution columns at their own widths.
TEST_F(EventSchedulerEditorTest, TheNextAndLastRunsShowWholeAtTheColumnsOwnWidths) {
  TRef<IEventList> events = CreateEventList(inst);
  for (const TDateTime last : {EncodeDateTime(2026, 12, 28, 22, 58, 58, 0), EncodeDateTime(2026, 11, 30, 10, 8, 8, 0)}) {
    TRef<IEventListItem> event = NewEvent("News", "22");
    {
      // The inner block closes the update before the event is added to the list.
      TUpdateScope<IEventListItem> update(event.get());
      event->SetLastExecution(last);
    }
    events->Add(event);
  }
  auto window = Window(events);
  // Empty cells could not be cut off, so both columns must hold text for the width check to mean
  // anything.
  ASSERT_FALSE(RowTexts(*window->lvEvents, 0).front().isEmpty());
  ASSERT_FALSE(RowTexts(*window->lvEvents, 1).front().isEmpty());
  EXPECT_EQ(test::CutOffTexts(window->lvEvents, {0, 1}), std::vector<std::string>{});
  test::KeepReferenceImage(window->grab().toImage(), "EventSchedulerTimes");
}

// One window and one live list pass through all the steps, so each step depends on the state the
// last one left. The file is saved and read back after the changes to compare it with what is
// shown.
TEST_F(EventSchedulerEditorTest, EditingDisablingAndDeletingEventsChangeTheEventListFileAsShown) {
  TRef<IEventList> events = CreateEventList(inst);
  events->Add(NewEvent("News", "6"));
  events->Add(NewEvent("Weather", "7"));
  auto window = Window(events);
  const std::filesystem::path file = instance->Folder() / "events.qxe";
  SaveTo(*window, file);
  EXPECT_EQ(FileEvents(file), std::vector<std::string>({"News@6:0", "Weather@7:0"}));

  // Edit (a double click): the editor shows the event; OK writes it.
  const int weatherRow = RowTexts(*window->lvEvents, 2).indexOf("Weather");
  // indexOf gives -1 for a text that is not found, and a click on that row would hit nothing.
  ASSERT_GE(weatherRow, 0);
  ClickRow(*window->lvEvents, weatherRow);
  // Edit is available once a row is selected.
  EXPECT_TRUE(window->acEdit->isEnabled());
  {
    test::TModalDriver driver([](QWidget* iModal) {
      auto* editor = dynamic_cast<TEditEventForm*>(iModal);
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(editor->edDescription->text(), "Weather");
      EXPECT_TRUE(editor->rbOnceAtTime->isChecked());
      EXPECT_EQ(editor->dtpTime->time(), QTime(7, 0, 0));
      editor->edDescription->setText("Weather and traffic");
      editor->dtpTime->setTime(QTime(7, 30, 0));
      // Return in the text field stands in for a click on OK. The new description found in the
      // list afterwards shows that the editor accepted it.
      QTest::keyClick(editor->edDescription, Qt::Key_Return);
    });
    const QModelIndex index = window->lvEvents->model()->index(weatherRow, 2);
    QTest::mouseDClick(window->lvEvents->viewport(), Qt::LeftButton, {},
                       window->lvEvents->visualRect(index).center());
    EXPECT_EQ(driver.Count(), 1);
  }
  test::ProcessEvents();
  // Looked up by text and not by row, since the changed time can move the event to another place.
  EXPECT_TRUE(RowTexts(*window->lvEvents, 2).contains("Weather and traffic"));

  // The row's box disables the event at once.
  const int newsRow = RowTexts(*window->lvEvents, 2).indexOf("News");
  ASSERT_GE(newsRow, 0);
  const QModelIndex box = window->lvEvents->model()->index(newsRow, 0);
  // Sets the check state through the model, the same role a click on the row's box would set,
  // without having to find the box on screen.
  ASSERT_TRUE(window->lvEvents->model()->setData(box, Qt::Unchecked, Qt::CheckStateRole));
  // The list keeps the order of adding whatever the view sorts by, so item 0 is still News.
  EXPECT_FALSE(events->GetItem(0)->GetEnabled());
  // Events that will not run again sort first. The view sorts again when the
  // list's change message reaches it from the list's thread, which on a busy
  // machine can come after the first round of events.
  EXPECT_TRUE(test::ProcessEventsUntil(
      [&] { return RowTexts(*window->lvEvents, 2) == QStringList({"News", "Weather and traffic"}); }));
  EXPECT_EQ(RowTexts(*window->lvEvents, 2), QStringList({"News", "Weather and traffic"}));
  // A disabled event has no next run, so its cell in column 0 is blank.
  EXPECT_TRUE(RowTexts(*window->lvEvents, 0)[RowTexts(*window->lvEvents, 2).indexOf("News")].isEmpty());
  SaveTo(*window, file);
  EXPECT_EQ(FileEvents(file), std::vector<std::string>({"News@6:0 off", "Weather and traffic@7:30"}));

  // Delete, after the question ("No" first: nothing goes).
  ClickRow(*window->lvEvents, 0);
  {
    // Button 0 of these questions is "Yes" and button 1 is "No".
    test::TModalDriver no([](QWidget* iModal) {
      EXPECT_EQ(test::MessageOf(iModal), "Delete selected events?");
      test::PressMessageButton(iModal, 1);
    });
    window->acDelete->trigger();
  }
  EXPECT_EQ(events->GetCount(), 2);
  // Del in the list asks the same question.
  {
    test::TModalDriver no([](QWidget* iModal) {
      EXPECT_EQ(test::MessageOf(iModal), "Delete selected events?");
      test::PressMessageButton(iModal, 1);
    });
    // Key presses reach the list's Del handling reliably when the window is active and the list
    // has the focus, and the dialog just closed may have taken both.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->lvEvents->setFocus();
    QTest::keyClick(window->lvEvents, Qt::Key_Delete);
    EXPECT_EQ(no.Count(), 1);
  }
  EXPECT_EQ(events->GetCount(), 2);
  {
    test::TModalDriver yes([](QWidget* iModal) { test::PressMessageButton(iModal, 0); });
    // Row 0, which is News, is still selected after both refusals, so it is the event deleted
    // here.
    window->acDelete->trigger();
  }
  ASSERT_EQ(events->GetCount(), 1);
  test::ProcessEvents();
  // The selection went with the deleted row, so there is nothing left to edit.
  EXPECT_FALSE(window->acEdit->isEnabled());
  SaveTo(*window, file);
  EXPECT_EQ(FileEvents(file), std::vector<std::string>({"Weather and traffic@7:30"}));

  // Open reads the earlier file back into the live list.
  TRef<IEventList> other = CreateEventList(inst);
  other->Add(NewEvent("Morning", "5"));
  other->Add(NewEvent("Evening", "18"));
  const std::filesystem::path two = instance->Folder() / "two.qxe";
  other->SaveToFile(two.string());
  {
    test::TFileDialogAnswerScope answer(two.string());
    // Loading replaces the content of the list the window already holds: events goes from one
    // entry to the two in the file, not to three.
    window->acOpen->trigger();
    EXPECT_EQ(answer.Requests.at(0).Title, "Load Event List");
  }
  test::ProcessEvents();
  EXPECT_EQ(events->GetCount(), 2);
  QStringList opened = RowTexts(*window->lvEvents, 2);
  // Sorted here so that the check does not depend on which event the view puts first by its next
  // run.
  opened.sort();
  EXPECT_EQ(opened, QStringList({"Evening", "Morning"}));
}

TEST_F(EventSchedulerEditorTest, NewAddCancelRunAndAFailedLoadBehaveAsTheOperatorIsTold) {
  TRef<IEventList> events = CreateEventList(inst);
  auto window = Window(events);
  // "New" on an empty list asks nothing.
  {
    // Fails as soon as any modal window appears.
    test::TModalDriver none([](QWidget* iModal) { ADD_FAILURE() << "asked"; });
    window->acNew->trigger();
    EXPECT_EQ(none.Count(), 0);
  }
  // "Add" and then "Cancel" leaves the list as it was.
  {
    test::TModalDriver cancel([](QWidget* iModal) { QTest::keyClick(iModal, Qt::Key_Escape); });
    window->acAdd->trigger();
    EXPECT_EQ(cancel.Count(), 1);
  }
  EXPECT_EQ(events->GetCount(), 0);

  // "Run" asks, then runs the actions at once with the window's playlist.
  {
    std::lock_guard g(gRunLog.Lock);
    gRunLog.Runs.clear();
  }
  TRef<IEventListItem> event = NewEvent("Jingle", "12");
  // NewEvent put an AutomationOn action in. It is replaced so that running the event leaves
  // exactly one entry in the log.
  event->GetActions()->Clear();
  event->GetActions()->Add(NewAction(inst, "NoteTime"));
  events->Add(event);
  test::ProcessEvents();
  // Run acts on the selected event, so the row is clicked first.
  ClickRow(*window->lvEvents, 0);
  {
    test::TModalDriver yes([](QWidget* iModal) {
      EXPECT_EQ(test::MessageOf(iModal), "Run event 'Jingle'?");
      test::PressMessageButton(iModal, 0);
    });
    window->acRun->trigger();
  }
  // Checked without waiting, so the actions must have finished by the time trigger() returns,
  // unlike on the playback control above.
  EXPECT_EQ(RunsNoted().size(), 1u);

  // A file that is no event list: the error, and the list stays.
  const std::filesystem::path broken = instance->Folder() / "broken.qxe";
  // The temporary stream is destroyed at the end of this statement, which closes the file and
  // writes out its content before the window opens it.
  std::ofstream(broken) << "<<<";
  std::string shown;
  {
    test::TFileDialogAnswerScope answer(broken.string());
    test::TModalDriver error([&](QWidget* iModal) {
      shown = test::MessageOf(iModal);
      test::PressMessageButton(iModal, 0);
    });
    window->acOpen->trigger();
  }
  // rfind with position 0 matches at the start alone, so this tests the prefix and leaves the
  // detail of the error free.
  EXPECT_EQ(shown.rfind("Error loading event list: ", 0), 0u) << shown;
  // The Jingle event is still there: a failed load must not clear the list first.
  EXPECT_EQ(events->GetCount(), 1);
  EXPECT_EQ(window->windowTitle(), "Event Scheduler");

  // A file that cannot be written: its error.
  shown.clear();
  {
    // The folder "missing" is not created, so the file in it cannot be opened for writing.
    test::TFileDialogAnswerScope answer((instance->Folder() / "missing" / "events.qxe").string());
    test::TModalDriver error([&](QWidget* iModal) {
      shown = test::MessageOf(iModal);
      test::PressMessageButton(iModal, 0);
    });
    window->acSave->trigger();
  }
  EXPECT_EQ(shown.rfind("Error writing event list: ", 0), 0u) << shown;

  // "New" on a full list asks, with "No" as the default answer.
  {
    test::TModalDriver yes([](QWidget* iModal) {
      EXPECT_EQ(test::MessageOf(iModal), "Clear event list?");
      test::PressMessageButton(iModal, 0);
    });
    window->acNew->trigger();
  }
  EXPECT_EQ(events->GetCount(), 0);
}

// ---- The editor's reading and writing of range texts ---------------------------------------

struct TRangeCase {
  const char* Name;
  // 0 stands for any year. With the same day and month, 2024 opens as a single date while 0 opens
  // as user-defined ranges.
  int32_t Year;
  // Day comes before month here, whereas ParseEventSchedule takes the month first.
  const char *Day, *Month, *Weekday, *Hour, *Minute, *Second;
  // Called after the form has loaded the event and before OK, so it sees the editor's first state.
  std::function<void(TEditEventForm&)> Check;
};

// Each case goes from event to editor and back: the ranges are loaded, the controls are checked,
// and OK without a change must leave the same schedule. The editor picks a preset when the ranges
// fit one and falls back to the user-defined fields otherwise.
TEST_F(EventSchedulerEditorTest, TheEditorShowsRangeTextsInOperatorTerms) {
  const std::vector<TRangeCase> cases = {
      {"EachDayEachHour", 0, "1-31", "1-12", "1-7", "0-23", "0", "0",
       [](TEditEventForm& f) {
         EXPECT_TRUE(f.rbEachDay->isChecked());
         EXPECT_TRUE(f.rbEachHour->isChecked());
         EXPECT_EQ(f.edEachHourMinutes->text(), "0");
         EXPECT_EQ(f.edEachHourSeconds->text(), "0");
         // The range fields and the time box are disabled while a preset that does not use them is
         // chosen.
         EXPECT_FALSE(f.edDays->isEnabled());
         EXPECT_FALSE(f.dtpTime->isEnabled());
       }},
      {"SomeWeekdays", 0, "1-31", "1-12", "1,3,5", "8", "15", "30",
       [](TEditEventForm& f) {
         EXPECT_TRUE(f.rbEachWeekday->isChecked());
         std::vector<bool> ticked;
         for (QCheckBox* box : f.cbWeekday) ticked.push_back(box->isChecked());
         // cbWeekday counts from 0 and the event's weekdays from 1, so "1,3,5" ticks the boxes at
         // 0, 2 and 4.
         EXPECT_EQ(ticked, std::vector<bool>({true, false, true, false, true, false, false}));
         EXPECT_TRUE(f.rbOnceAtTime->isChecked());
         EXPECT_EQ(f.dtpTime->time(), QTime(8, 15, 30));
         // The minutes field of the "each hour" choice is filled as well, although another choice
         // is active.
         EXPECT_EQ(f.edEachHourMinutes->text(), "15");
       }},
      {"OnceOnADate", 2024, "24", "12", "1-7", "0-6,20-23", "0", "0",
       [](TEditEventForm& f) {
         EXPECT_TRUE(f.rbOnceOnDate->isChecked());
         EXPECT_EQ(f.dtpDate->date(), QDate(2024, 12, 24));
         EXPECT_TRUE(f.rbUserTime->isChecked());
         // The editor writes lists in its own form, with a space after the comma, so the text can
         // differ from the event's "0-6,20-23" while the meaning is the same.
         EXPECT_EQ(f.edHours->text(), "0-6, 20-23");
       }},
      {"TheSameDateInAnyYear", 0, "24", "12", "1-7", "0", "0", "0",
       [](TEditEventForm& f) {
         EXPECT_TRUE(f.rbUserDate->isChecked());
         EXPECT_EQ(f.edDays->text(), "24");
         EXPECT_EQ(f.edMonths->text(), "12");
         EXPECT_TRUE(f.edDays->isEnabled());
       }},
      {"TextTheEventCannotRead", 0, "1-31", "1-12", "1-7", "300", "0", "0",
       [](TEditEventForm& f) {
         // 300 is no hour, so no preset fits. The text is shown as it stands instead of being
         // dropped, and OK must write it back unchanged.
         EXPECT_TRUE(f.rbUserTime->isChecked());
         EXPECT_EQ(f.edHours->text(), "300");
       }},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<IEventListItem> event = CreateEventListItem(inst);
    {
      // The scope closes before SetItem, so the editor reads the event after the whole group of
      // changes is complete.
      TUpdateScope<IEventListItem> update(event.get());
      event->SetYear(c.Year);
      event->SetDay(c.Day);
      event->SetMonth(c.Month);
      event->SetWeekday(c.Weekday);
      event->SetHour(c.Hour);
      event->SetMinute(c.Minute);
      event->SetSecond(c.Second);
    }
    std::unique_ptr<TEditEventForm> form(
        static_cast<TEditEventForm*>(FormClassOf<TEditEventForm>().Create(nullptr, inst)));
    form->SetItem(event);
    c.Check(*form);
    // OK without a change keeps what the event reads.
    const TByteSet hours = ParseEventSchedule(c.Year, c.Month, c.Day, c.Weekday, "0", "0", "0").Hours;
    // Calls the handler directly, as this form is not shown and there is no need for a click.
    form->OkClicked();
    EXPECT_EQ(event->GetYear(), c.Year);
    if (std::string(c.Name) != "TextTheEventCannotRead") {
      // Compares the parsed sets and not the texts, because OK may write a range in another
      // spelling. The unreadable case has no sets to compare, so its text is checked instead.
      const TEventSchedule before = ParseEventSchedule(c.Year, c.Month, c.Day, c.Weekday, c.Hour, c.Minute, c.Second);
      const TEventSchedule after = ParseEventSchedule(event->GetYear(), event->GetMonth(), event->GetDay(),
                                                      event->GetWeekday(), event->GetHour(), event->GetMinute(),
                                                      event->GetSecond());
      EXPECT_EQ(after.Days, before.Days);
      EXPECT_EQ(after.Months, before.Months);
      EXPECT_EQ(after.Weekdays, before.Weekdays);
      EXPECT_EQ(after.Hours, before.Hours);
      EXPECT_EQ(after.Minutes, before.Minutes);
      EXPECT_EQ(after.Seconds, before.Seconds);
    } else {
      EXPECT_EQ(event->GetHour(), "300");
    }
    (void)hours;
  }
}

TEST_F(EventSchedulerEditorTest, TheEditorWritesWeekdaysExpiryScopeAndACopyOfTheActions) {
  TRef<IEventListItem> event = CreateEventListItem(inst);
  event->GetActions()->Add(NewAction(inst, "AutomationOn"));
  std::unique_ptr<TEditEventForm> form(
      static_cast<TEditEventForm*>(FormClassOf<TEditEventForm>().Create(nullptr, inst)));
  form->SetItem(event);
  EXPECT_FALSE(form->cbExpires->isChecked());
  EXPECT_FALSE(form->dtpExpiryDate->isEnabled());
  // The editor works on a copy of the actions.
  ASSERT_EQ(form->GetEditedActions()->GetCount(), 1);
  // Different objects at the same position prove a deep copy. Copying just the list would let
  // changes to an action reach the event even after Cancel.
  EXPECT_NE(form->GetEditedActions()->GetItem(0).get(), event->GetActions()->GetItem(0).get());
  form->GetEditedActions()->Add(NewAction(inst, "AutomationOff"));
  // The action added in the editor stays out of the event until OK.
  EXPECT_EQ(event->GetActions()->GetCount(), 1);

  // "each" with Monday to Friday, then with no day at all.
  form->show();
  QTest::mouseClick(form->rbEachWeekday, Qt::LeftButton, {}, QPoint(4, form->rbEachWeekday->height() / 2));
  // The first five boxes are Monday to Friday, days 1 to 5, and the text joins neighbouring days
  // into the range "1-5".
  for (int i = 0; i < 5; ++i) form->cbWeekday[i]->setChecked(true);
  EXPECT_EQ(form->edWeekdays->text(), "1-5");
  for (QCheckBox* box : form->cbWeekday) box->setChecked(false);
  // Clearing every box gives an empty text, not the full range, and OK stores it as empty.
  EXPECT_EQ(form->edWeekdays->text(), "");
  // Ticking the box enables the expiry fields, so it comes before their values are set.
  form->cbExpires->setChecked(true);
  EXPECT_TRUE(form->dtpExpiryDate->isEnabled());
  form->dtpExpiryDate->setDate(QDate(2027, 3, 1));
  form->dtpExpiryTime->setTime(QTime(18, 0, 0));
  form->cbAutomation->setChecked(false);
  form->cbAssist->setChecked(true);
  QTest::mouseClick(form->btnOk, Qt::LeftButton);
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(event->GetWeekday(), "");
  EXPECT_DOUBLE_EQ(event->GetExpiration(), EncodeDateTime(2027, 3, 1, 18, 0, 0, 0));
  EXPECT_FALSE(event->GetRunInAutomation());
  EXPECT_TRUE(event->GetRunInAssist());
  ASSERT_EQ(event->GetActions()->GetCount(), 2);
  // OK copies the actions once more: the event gets its own AutomationOff object, so the form and
  // the event share none after it closes.
  EXPECT_NE(event->GetActions()->GetItem(1).get(), form->GetEditedActions()->GetItem(1).get());
}

}  // namespace
}  // namespace tessaron
