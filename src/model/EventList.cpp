/*
 * Works out when calendar patterns next match and signals the due events from a polling thread. An
 * item that changes parses its range texts into sets and searches them for the first match after
 * the current time. A list that changes scans its items for the earliest of these moments and
 * caches the result. The thread compares that cache with the clock, notifies the observers and
 * stamps the item, and the stamp sets off both calculations again. The thread works on the list's
 * own members, so it must be stopped before they are taken apart.
 */
#include "model/EventList.h"

#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/SXMLDocument.h"
#include "framework/TimeHelpers.h"
#include "interfaces/Exceptions.h"
#include "model/ActionList.h"

namespace tessaron {

namespace {

// Both ends are included; an iLast below iFirst gives an empty set.
TByteSet Range(int iFirst, int iLast) {
  TByteSet set;
  for (int i = iFirst; i <= iLast; ++i) set.set(size_t(i));
  return set;
}

// About 86 microseconds, in days.
constexpr double DueTolerance = 1e-9;

// Days searched ahead before an event is taken to never match (about a century).
constexpr int MaxSearchDays = 36525;

}  // namespace

TEventSchedule ParseEventSchedule(int32_t iYear, const std::string& iMonth, const std::string& iDay,
                                  const std::string& iWeekday, const std::string& iHour, const std::string& iMinute,
                                  const std::string& iSecond) {
  // The sets are built once, at the first call, and serve as the allowed values of each text. A
  // weekday text "8-9" yields a set that is not empty, yet ISO weekdays end at 7, so no date ever
  // matches it.
  static const TByteSet months = Range(1, 12), days = Range(1, 31), weekdays = Range(1, 12), hours = Range(0, 23),
                        sixty = Range(0, 59);
  TEventSchedule schedule;
  schedule.Year = iYear;
  schedule.Months = ByteSetFromString(iMonth, months);
  schedule.Days = ByteSetFromString(iDay, days);
  schedule.Weekdays = ByteSetFromString(iWeekday, weekdays);
  schedule.Hours = ByteSetFromString(iHour, hours);
  schedule.Minutes = ByteSetFromString(iMinute, sixty);
  schedule.Seconds = ByteSetFromString(iSecond, sixty);
  return schedule;
}

TDateTime NextEventExecution(const TEventSchedule& s, TDateTime iNow) {
  // This test has to come first: the first and last members taken below exist only in sets that
  // are not empty.
  if (s.Months.none() || s.Days.none() || s.Weekdays.none() || s.Hours.none() || s.Minutes.none() ||
      s.Seconds.none())
    return -1;
  // Day and weekday must both fit: day "13" with weekday "5" means Friday the 13th, not each 13th
  // and each Friday.
  auto matches = [&](const TDateTimeParts& d, TDateTime iDate) {
    return s.Days.test(size_t(d.Day)) && s.Months.test(size_t(d.Month)) &&
           s.Weekdays.test(size_t(ISODayOfWeek(iDate))) && (s.Year <= 0 || d.Year == s.Year);
  };
  const TDateTimeParts now = DecodeDateTime(iNow);
  const TDateTime today = EncodeDateTime(now.Year, now.Month, now.Day, 0, 0, 0, 0);
  const int h = now.Hour, n = now.Minute, sec = now.Second;
  // The last members tell whether a later moment remains today; the first members fill the finer
  // units once a coarser one has moved on.
  const uint8_t lastHour = ByteSetLast(s.Hours), lastMinute = ByteSetLast(s.Minutes),
                lastSecond = ByteSetLast(s.Seconds);
  const uint8_t firstHour = ByteSetFirst(s.Hours), firstMinute = ByteSetFirst(s.Minutes),
                firstSecond = ByteSetFirst(s.Seconds);

  // Tries the finest unit first. With hours {8, 20}, minutes {0, 30} and second {0}, 08:10:05
  // gives 08:30:00 by the minute branch, 08:30:00 gives 20:00:00 by the hour branch, and 20:30:00
  // falls through to the coming days.
  if (matches(now, today)) {
    // The strict comparison and the search from sec + 1 keep the result after iNow, so an event
    // that has just run does not find the same second again.
    if (s.Hours.test(size_t(h)) && s.Minutes.test(size_t(n)) && sec < lastSecond)
      return EncodeDateTime(now.Year, now.Month, now.Day, h, n, ByteSetNext(s.Seconds, uint8_t(sec + 1)), 0);
    if (s.Hours.test(size_t(h)) && n < lastMinute)
      return EncodeDateTime(now.Year, now.Month, now.Day, h, ByteSetNext(s.Minutes, uint8_t(n + 1)), firstSecond, 0);
    if (h < lastHour)
      return EncodeDateTime(now.Year, now.Month, now.Day, ByteSetNext(s.Hours, uint8_t(h + 1)), firstMinute,
                            firstSecond, 0);
  }
  // On a later date the whole day is still ahead, so the first hour, minute and second apply. Day
  // 31 in month 2 fits no date and uses up the whole search.
  for (int day = 1; day <= MaxSearchDays; ++day) {
    const TDateTime date = today + day;
    const TDateTimeParts d = DecodeDateTime(date);
    if (matches(d, date)) return EncodeDateTime(d.Year, d.Month, d.Day, firstHour, firstMinute, firstSecond, 0);
  }
  return -1;
}

// ---- TEventListItem ----------------------------------------------------------------

TEventListItem::TEventListItem(const TRef<IInstanceData>& iInstance)
    : TPersistentListItem(iInstance), fActions(CreateActionList(iInstance)) {}

void TEventListItem::IncUpdateState() {
  TPersistentListItem::IncUpdateState();
  UpdateNextExecution();
}

void TEventListItem::UpdateNextExecution() {
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  // An expiration of 0 or less means the event does not expire.
  const bool active = fEnabled && !(fExpiration > 0 && now >= fExpiration);
  if (!active) {
    fNextExecution = -1;
    return;
  }
  // The setters store their texts unchecked, so a number out of range first shows here, where
  // ERangeError must not break off the update that is ending.
  try {
    fNextExecution = NextEventExecution(
        ParseEventSchedule(fYear, fMonth, fDay, fWeekDay, fHour, fMinute, fSecond), now);
  } catch (const ERangeError&) {
    // A number beyond any range (above 255) matches nothing, like any other
    // range that leaves a set empty; the texts stay as written.
    fNextExecution = -1;
  }
}

// ---- TEventList ------------------------------------------------------------------------

TEventList::TEventList(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {}

// Does nothing when BeforeDestruction has already stopped the thread.
TEventList::~TEventList() { StopExecuteThread(); }

// The thread is started here and not in the constructor because it uses the list through this,
// which must be fully built by then.
void TEventList::AfterConstruction() {
  TPersistentList::AfterConstruction();
  fExecuteThread = std::make_unique<TSimpleThread>(
      false, [this](TThreadControl& iControl) { ExecuteThread(iControl); }, "EventList ExecuteThread");
}

void TEventList::BeforeDestruction() {
  StopExecuteThread();
  TPersistentList::BeforeDestruction();
}

// Resetting the pointer makes a second call return at once, so both teardown paths may come
// through here.
void TEventList::StopExecuteThread() {
  if (!fExecuteThread) return;
  fExecuteThread->Terminate();
  fExecuteThread.reset();
}

void TEventList::ExecuteThread(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    try {
      // The scope closes with the try block, before the wait below, so the list is not held in an
      // update during the pause.
      TUpdateScope update(*this);
      const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
      // The tolerance (below a millisecond) absorbs the rounding of date-time
      // values, which would otherwise hold a due event for another pass.
      if (fNextItem && fNextExecution >= 0 && now >= fNextExecution - DueTolerance) {
        // A reference of its own, since a rescan during these calls may replace fNextItem.
        TRef<IEventListItem> item = fNextItem;
        NotifyObserversWithData("EVENTLIST_EVENT", {TVariant(int64_t(item->GetObjectID())), TVariant(false)});
        // The stamp marks the item changed, which moves its next execution past now; without it
        // the event would be due again at the next pass. If the notification throws, the stamp is
        // skipped and the event stays due.
        item->SetLastExecution(now);
        fChanged |= EVENTLIST_CHANGE_EXECUTED;
      }
    } catch (...) {
      // A failed check (or change message) is tried again at the next pass.
    }
    iControl.WaitForEvent(100);
  }
}

void TEventList::IncUpdateState() {
  TPersistentList::IncUpdateState();
  UpdateNextItems();
}

// Starts from nothing so that a removed or disabled item does not linger as the next one. One item
// may fill all three places.
void TEventList::UpdateNextItems() {
  fNextItem = nullptr;
  fNextItemAssist = nullptr;
  fNextItemAutomation = nullptr;
  fNextExecution = -1;
  double nextAssist = -1, nextAutomation = -1;
  const int32_t count = EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IEventListItem> item = Supports<IEventListItem>(ItemAt(i));
    if (!item) continue;
    const TDateTime next = item->GetNextExecution();
    if (next <= -1) continue;
    // The strict comparison lets the earlier list entry win a tie. Of two events at 08:00:00 the
    // first fires, its stamp moves it on, and the second follows at a later pass.
    if (fNextExecution == -1 || next < fNextExecution) {
      fNextItem = item;
      fNextExecution = next;
    }
    if (item->GetRunInAssist() && (nextAssist == -1 || next < nextAssist)) {
      fNextItemAssist = item;
      nextAssist = next;
    }
    if (item->GetRunInAutomation() && (nextAutomation == -1 || next < nextAutomation)) {
      fNextItemAutomation = item;
      nextAutomation = next;
    }
  }
}

TRef<IEventListItem> TEventList::GetItem(int32_t iIndex) {
  return Reading([&] { return Supports<IEventListItem>(GetListItem(iIndex)); });
}

TDateTime TEventList::GetNextExecution() {
  return Reading([&] { return fNextExecution; });
}
TRef<IEventListItem> TEventList::GetNextItem() {
  return Reading([&] { return fNextItem; });
}
TRef<IEventListItem> TEventList::GetNextItemAssist() {
  return Reading([&] { return fNextItemAssist; });
}
TRef<IEventListItem> TEventList::GetNextItemAutomation() {
  return Reading([&] { return fNextItemAutomation; });
}
bool TEventList::GetEnabled() {
  return Reading([&] { return fEnabled; });
}
void TEventList::SetEnabled(bool iValue) {
  Updating([&] { fEnabled = iValue; });
}

TRef<IPersistentListItem> TEventList::CreateItem(const TFactoryClassList&, const std::string&) {
  return TRef<IPersistentListItem>(CreateObject<TEventListItem>(fInstance));
}

void TEventList::LoadFromFile(const std::string& iFilename) {
  TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
  TRef<ISXMLNode> root = document->GetDocumentElement();
  if (!root) return;
  if (root->GetNodeName() == "EventList") {
    LoadFromXML(root);
    return;
  }
  // Looks at direct children of the root only; a list nested deeper is not found.
  TRef<ISXMLNodeList> children = root->GetChildNodes();
  for (int32_t i = 0; i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    if (child->GetNodeName() == "EventList") LoadFromXML(child);
  }
}

TRef<IEventList> CreateEventList(const TRef<IInstanceData>& iInstance) {
  return TRef<IEventList>(CreateObject<TEventList>(iInstance));
}

TRef<IEventListItem> CreateEventListItem(const TRef<IInstanceData>& iInstance) {
  return TRef<IEventListItem>(CreateObject<TEventListItem>(iInstance));
}

}  // namespace tessaron
