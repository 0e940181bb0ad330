// The event list on virtual time: next executions, the next events of the
// list, firing at the due tick, and the ".qxe" file forms.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/MessageQueue.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/ActionList.h"
#include "model/ActionListAction.h"
#include "model/ActionTestSupport.h"
#include "model/EventList.h"

namespace tessaron::test {
namespace {

TDateTime At(int y, int m, int d, int h, int n, int s, int ms = 0) { return EncodeDateTime(y, m, d, h, n, s, ms); }

// A negative time means that no execution is due. Comparing texts instead of numbers makes a
// failure readable and ignores differences below a millisecond.
std::string Show(TDateTime iValue) {
  return iValue < 0 ? std::string("none") : FormatDateTimeEx("yyyy-mm-dd hh:nn:ss.zzz", iValue);
}

// The virtual clock comes first: every thread of the instance waits on it.
class EventListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded machines: time moves on only once the woken threads did their work.
    fClock->SetSettleTimeout(20000);
    // The recorder is reached through a static Get and outlives a single test, so records of an
    // earlier test have to go first.
    TActionRecorder::Get().Clear();
    fInstance = TRef<TActionTestInstance>(new TActionTestInstance());
    fInstance->Setup();
  }
  void TearDown() override {
    fInstance->TearDown();
    fInstance = nullptr;
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }

  // Members are destroyed in reverse order, so the clock also outlives whatever is still held in
  // the instance pointer.
  TVirtualClockScope fClock{1000000, At(2026, 1, 5, 12, 0, 0)};
  TRef<TActionTestInstance> fInstance;
};

// A year of 0 stands for any year. An expected time of -1 says that the pattern never comes due.
struct TScheduleCase {
  const char* Name;
  TDateTime Now;
  int32_t Year;
  const char *Month, *Day, *Weekday, *Hour, *Minute, *Second;
  TDateTime Expected;
};

TEST_F(EventListTest, NextExecutionFollowsThePattern) {
  // The result is strictly later than now: at 08:30:00 the pattern "8,12" with "0,30" gives 12:00
  // and not 08:30 again. Weekdays count from Monday as 1, so "6-7" on Friday the 9th leads to
  // Saturday the 10th. A range needs a higher end than start, so "5-5" is an empty set while "5"
  // is one hour. Impossible dates and numbers that no date or time can reach give -1 and not an
  // error.
  const std::vector<TScheduleCase> cases = {
      {"defaults", At(2026, 1, 5, 10, 15, 0), 0, "1-12", "1-31", "1-7", "0", "0", "0", At(2026, 1, 6, 0, 0, 0)},
      {"next hour of the set", At(2026, 1, 5, 8, 30, 0), 0, "1-12", "1-31", "1-7", "8,12", "0,30", "0",
       At(2026, 1, 5, 12, 0, 0)},
      {"next minute of the set", At(2026, 1, 5, 8, 29, 59), 0, "1-12", "1-31", "1-7", "8,12", "0,30", "0",
       At(2026, 1, 5, 8, 30, 0)},
      {"next second of the set", At(2026, 1, 5, 12, 0, 10), 0, "1-12", "1-31", "1-7", "12", "0", "10,20",
       At(2026, 1, 5, 12, 0, 20)},
      {"milliseconds ignored", At(2026, 1, 5, 12, 0, 10, 900), 0, "1-12", "1-31", "1-7", "12", "0", "10,20",
       At(2026, 1, 5, 12, 0, 20)},
      {"weekend from a Friday evening", At(2026, 1, 9, 20, 0, 0), 0, "1-12", "1-31", "6-7", "6,18", "15", "5",
       At(2026, 1, 10, 6, 15, 5)},
      {"days and months", At(2026, 1, 5, 12, 0, 0), 0, "3,5", "10-12", "1-7", "9", "0", "0",
       At(2026, 3, 10, 9, 0, 0)},
      {"February 31st never comes", At(2026, 1, 5, 12, 0, 0), 0, "2", "31", "1-7", "0", "0", "0", -1},
      {"a range that does not ascend", At(2026, 1, 5, 4, 0, 0), 0, "1-12", "1-31", "1-7", "5-5", "0", "0", -1},
      {"a single hour", At(2026, 1, 5, 4, 0, 0), 0, "1-12", "1-31", "1-7", "5", "0", "0", At(2026, 1, 5, 5, 0, 0)},
      {"a year passed", At(2026, 1, 5, 12, 0, 0), 2020, "1-12", "1-31", "1-7", "0", "0", "0", -1},
      {"a year ahead", At(2026, 1, 5, 12, 0, 0), 2027, "1-12", "1-31", "1-7", "0", "0", "0", At(2027, 1, 1, 0, 0, 0)},
      {"weekdays 8 to 12 never match", At(2026, 1, 5, 12, 0, 0), 0, "1-12", "1-31", "8-12", "0", "0", "0", -1},
      {"a number beyond any range", At(2026, 1, 5, 12, 0, 0), 0, "1-12", "1-31", "1-7", "300", "0", "0", -1},
      {"blanks and lists", At(2026, 1, 5, 12, 0, 0), 0, "1-12", " 1 - 31 ", "1-7", " 13 , 14", "5", "0",
       At(2026, 1, 5, 13, 5, 0)},
  };
  for (const TScheduleCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The time must be set before the event is changed, because the next execution is computed
    // from the clock at that moment.
    fClock->SetNow(c.Now);
    TRef<IEventListItem> event = CreateEventListItem(Instance());
    EXPECT_EQ(event->GetNextExecution(), -1);  // nothing computed before a change
    // The setters are held together, so the result is taken once the whole pattern is in place.
    event->BeginUpdate();
    event->SetYear(c.Year);
    event->SetMonth(c.Month);
    event->SetDay(c.Day);
    event->SetWeekday(c.Weekday);
    event->SetHour(c.Hour);
    event->SetMinute(c.Minute);
    event->SetSecond(c.Second);
    // The first case may set nothing but what a new event already holds. The description makes
    // sure that there is a change, without which nothing would be computed.
    event->SetDescription("changed");
    event->EndUpdate();
    EXPECT_EQ(Show(event->GetNextExecution()), Show(c.Expected));
  }
}

TEST_F(EventListTest, ExpiredAndDisabledEventsNeverFire) {
  fClock->SetNow(At(2026, 1, 5, 12, 0, 0));
  TRef<IEventListItem> event = CreateEventListItem(Instance());
  // Minute and second are left at 0, so this means 13:00:00.
  event->SetHour("13");
  EXPECT_EQ(Show(event->GetNextExecution()), Show(At(2026, 1, 5, 13, 0, 0)));
  // The expiration lies an hour before the current time, so no later execution is possible. Moving
  // it past 13:00 brings the same execution back without touching the pattern.
  event->SetExpiration(At(2026, 1, 5, 11, 0, 0));
  EXPECT_EQ(event->GetNextExecution(), -1);
  event->SetExpiration(At(2026, 1, 6, 0, 0, 0));
  EXPECT_EQ(Show(event->GetNextExecution()), Show(At(2026, 1, 5, 13, 0, 0)));
  event->SetEnabled(false);
  EXPECT_EQ(event->GetNextExecution(), -1);
}

TEST_F(EventListTest, TheListKeepsTheEarliestEventsPerMode) {
  fClock->SetNow(At(2026, 1, 5, 12, 0, 0));
  TRef<IEventList> list = CreateEventList(Instance());
  // Returns the event itself, so that the checks below can compare identity and tell apart two
  // events due at the same time.
  auto event = [&](const char* iHour, bool iAutomation, bool iAssist) {
    TRef<IEventListItem> e = CreateEventListItem(Instance());
    e->SetHour(iHour);
    e->SetRunInAutomation(iAutomation);
    e->SetRunInAssist(iAssist);
    list->Add(TRef<IInterface>(e));
    return e;
  };
  TRef<IEventListItem> assist15 = event("15", false, true);
  TRef<IEventListItem> automation14 = event("14", true, false);
  TRef<IEventListItem> both14 = event("14", true, true);
  // This event has no execution, and its -1 is lower than any real time. It must not be taken for
  // the earliest.
  TRef<IEventListItem> never = event("5-5", true, true);
  EXPECT_EQ(Show(list->GetNextExecution()), Show(At(2026, 1, 5, 14, 0, 0)));
  // Ties keep the earlier event in the list.
  EXPECT_EQ(list->GetNextItem().get(), automation14.get());
  EXPECT_EQ(list->GetNextItemAutomation().get(), automation14.get());
  // The automation event is due at the same time and stands earlier in the list, but it does not
  // run in assist mode.
  EXPECT_EQ(list->GetNextItemAssist().get(), both14.get());
  // Indexes move up after a delete, so the two calls remove both events at 14:00 and leave the one
  // at 15:00 and the one that never comes.
  list->Delete(1);
  list->Delete(1);
  EXPECT_EQ(list->GetNextItem().get(), assist15.get());
  // The remaining event that runs in automation never comes due, so that mode has no next item.
  EXPECT_FALSE(list->GetNextItemAutomation());
  EXPECT_EQ(list->GetNextItemAssist().get(), assist15.get());
  list->Clear();
  EXPECT_EQ(list->GetNextExecution(), -1);
  EXPECT_FALSE(list->GetNextItem());
  // The flag is the owner's.
  EXPECT_TRUE(list->GetEnabled());
  list->SetEnabled(false);
  EXPECT_FALSE(list->GetEnabled());
}

TEST_F(EventListTest, AnEventFiresItsActionsAtTheDueTick) {
  // A thread counts for the virtual clock once it waits on it: time moves
  // only after the execute thread made its first pass.
  ASSERT_TRUE(fClock->WaitIdle());
  // Taken before the list exists, so that a higher count later shows that the list's own thread
  // has started to wait.
  const int waiting = fClock->WaitingThreads();
  TRef<IEventList> list = CreateEventList(Instance());
  // Other threads may step out of their waits for a moment: the count and
  // the settling are checked together.
  bool settled = false;
  for (int i = 0; i < 20000 && !settled; ++i) {
    settled = fClock->WaitingThreads() > waiting && fClock->WaitIdle(100) && fClock->WaitingThreads() > waiting;
    if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Advancing earlier could move the time on before the execute thread looks at it.
  ASSERT_TRUE(settled);
  // The clock stands at 12:00:00, so hour 12 and second 30 make the event due in 30 seconds.
  TRef<IEventListItem> event = CreateEventListItem(Instance());
  event->SetHour("12");
  event->SetSecond("30");
  event->SetDescription("Half past");
  TRef<IAction> action = Supports<IAction>(ClassOf<TRecordingAction>().CreateInstance(Instance()));
  // The name can be set on the concrete class, not through the action interface held here.
  dynamic_cast<TRecordingAction*>(action.get())->SetName("fired");
  event->GetActions()->Add(TRef<IInterface>(action));
  list->Add(TRef<IInterface>(event));
  EXPECT_EQ(Show(list->GetNextExecution()), Show(At(2026, 1, 5, 12, 0, 30)));

  // The owner's part: find the event and hand its actions to the worker.
  std::vector<TRef<IBaseMessage>> messages;
  TDefaultMessageQueue owner(Instance(), "TOwner");
  owner.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    // The list sends its observers other messages as well, for instance about changes; those must
    // not be counted or run anything.
    if (m->GetMessageType() != "EVENTLIST_EVENT") return;
    // Stored before the actions are started. Once the recorder has seen the action, the message is
    // therefore known to be in the vector, and the test can read it.
    messages.push_back(m);
    // The message carries the object ID of the event and not the event itself, so the owner looks
    // it up in the list. It may be gone by then, hence the check that follows.
    TRef<IEventListItem> fired = Supports<IEventListItem>(list->FindByID(m->GetData(0).AsInt64()));
    if (fired) fired->GetActions()->ExecuteAsync(0, 0);
  });
  list->AddObserver(owner.GetHandle());

  // 29.9 seconds bring the clock to 12:00:29.900, where nothing may have run. The next 200
  // milliseconds pass the due time and end at 12:00:30.100, the upper limit checked for the
  // recorded time.
  fClock->Advance(29900);
  EXPECT_TRUE(TActionRecorder::Get().Records().empty());
  fClock->Advance(200);
  ASSERT_TRUE(TActionRecorder::Get().WaitFor(1));
  auto records = TActionRecorder::Get().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Name, "fired");
  // The small margins absorb rounding in the floating-point times.
  EXPECT_GE(records[0].Time, At(2026, 1, 5, 12, 0, 30) - 1e-9);
  EXPECT_LT(records[0].Time, At(2026, 1, 5, 12, 0, 30, 100) + 1e-9);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]->GetData(0).AsInt64(), event->GetObjectID());
  EXPECT_FALSE(messages[0]->GetData(1).AsBoolean());
  // Stamped, and due again the next day.
  EXPECT_EQ(Show(event->GetLastExecution()), Show(At(2026, 1, 5, 12, 0, 30)));
  EXPECT_EQ(Show(list->GetNextExecution()), Show(At(2026, 1, 6, 12, 0, 30)));
  // The queue is declared after the list and so destroyed before it. Without this call the list
  // would still hold the handle of a queue that is gone.
  list->RemoveObserver(owner.GetHandle());
}

TEST_F(EventListTest, SavedToAFileAndLoadedBack) {
  fClock->SetNow(At(2026, 1, 5, 12, 0, 0));
  TRef<IEventList> list = CreateEventList(Instance());
  TRef<IEventListItem> first = CreateEventListItem(Instance());
  first->SetHour("8,12");
  first->SetMinute("0,30");
  first->SetDescription("News");
  first->SetRunInAssist(true);
  first->SetExpiration(At(2027, 6, 1, 0, 0, 0));
  first->GetActions()->Add(TRef<IInterface>(Supports<IAction>(ClassOf<TDummyAction>().CreateInstance(Instance()))));
  TRef<IEventListItem> second = CreateEventListItem(Instance());
  // Both flags are turned away from what a new event starts with, to show that a false value
  // survives saving.
  second->SetEnabled(false);
  second->SetRunInAutomation(false);
  list->Add(TRef<IInterface>(first));
  list->Add(TRef<IInterface>(second));

  std::string file = fInstance->fRoot / "Events.qxe";
  list->SaveToFile(file);
  TRef<IEventList> loaded = CreateEventList(Instance());
  loaded->LoadFromFile(file);
  // Comparing the complete XML also covers the fields that are not checked one by one.
  EXPECT_EQ(loaded->GetXML(true), list->GetXML(true));
  ASSERT_EQ(loaded->GetCount(), 2);
  EXPECT_EQ(loaded->GetItem(0)->GetActions()->GetCount(), 1);
  // It is exactly 12:00:00, which no longer counts as ahead, so the next match of "8,12" and
  // "0,30" is 12:30.
  EXPECT_EQ(Show(loaded->GetItem(0)->GetNextExecution()), Show(At(2026, 1, 5, 12, 30, 0)));
  EXPECT_FALSE(loaded->GetItem(1)->GetEnabled());
  EXPECT_EQ(loaded->GetItem(1)->GetNextExecution(), -1);

  std::string text = ReadFileBytes(file);
  EXPECT_NE(text.find("<EventList>"), std::string::npos);
  EXPECT_NE(text.find("<Event Enabled=\"off\""), std::string::npos);
  EXPECT_NE(text.find("<Hour>8,12</Hour>"), std::string::npos);
  EXPECT_NE(text.find("<ActionList>"), std::string::npos);
  // Events carry no "Class"; their actions do.
  EXPECT_EQ(text.find("Class="), text.find("<Action Class=\"DummyAction\"") + 8);
  // The month was never set, and fields at their default are not written.
  EXPECT_EQ(text.find("<Month>"), std::string::npos);
}

TEST_F(EventListTest, LoadsTheFormsOfOlderFilesAndDesktops) {
  fClock->SetNow(At(2026, 1, 5, 12, 0, 0));
  // Any element name is an event; a missing "RunInAutomation" reads false
  // although a new event starts with it true.
  std::string plain = fInstance->fRoot / "Plain.qxe";
  WriteFileBytes(plain, "<EventList><Item><Hour>13</Hour></Item><Event><RunInAssist>true</RunInAssist></Event></EventList>");
  TRef<IEventList> list = CreateEventList(Instance());
  list->LoadFromFile(plain);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_FALSE(list->GetItem(0)->GetRunInAutomation());
  EXPECT_TRUE(CreateEventListItem(Instance())->GetRunInAutomation());
  EXPECT_EQ(Show(list->GetItem(0)->GetNextExecution()), Show(At(2026, 1, 5, 13, 0, 0)));
  // The first event is due earlier, at 13:00, but has no "RunInAssist" and is passed over. The
  // second has no hour and comes due at midnight.
  EXPECT_EQ(list->GetNextItemAssist().get(), list->GetItem(1).get());

  // A desktop: the last "EventList" child of the root wins.
  std::string desktop = fInstance->fRoot / "Desktop.qxd";
  WriteFileBytes(desktop,
                 "<Tessaron><EventList><Event/></EventList><Other/>"
                 "<EventList><Event><Hour>14</Hour></Event><Event/><Event/></EventList></Tessaron>");
  list->LoadFromFile(desktop);
  // The list held two events before. Three, and not five, show that loading replaces the content,
  // and that the single event of the first "EventList" was not taken.
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetItem(0)->GetHour(), "14");

  // Neither form: nothing changes.
  std::string other = fInstance->fRoot / "Other.xml";
  WriteFileBytes(other, "<Tessaron><Playlist/></Tessaron>");
  // A file without an event list raises no error, so the caller can tell only from the unchanged
  // list that nothing was read.
  list->LoadFromFile(other);
  EXPECT_EQ(list->GetCount(), 3);
}

TEST_F(EventListTest, MissedEventsAreNotFiredLate) {
  fClock->SetNow(At(2026, 1, 5, 12, 0, 0));
  std::string file = fInstance->fRoot / "Missed.qxe";
  // The last run was yesterday at 11:00 and today's was missed, as it is already 12:00. The next
  // execution is counted from the clock and not from the stored last run, which gives 11:00
  // tomorrow.
  WriteFileBytes(file,
                 "<EventList><Event><Hour>11</Hour><RunInAutomation>true</RunInAutomation>"
                 "<LastExecution>2026-01-04T11:00:00</LastExecution></Event></EventList>");
  TRef<IEventList> list = CreateEventList(Instance());
  list->LoadFromFile(file);
  EXPECT_EQ(Show(list->GetNextExecution()), Show(At(2026, 1, 6, 11, 0, 0)));
}

}  // namespace
}  // namespace tessaron::test
