// The event list: the scheduler of a playback control.
//
// TEventListItem (element "Event", no "Class") keeps its next execution,
// recomputed at the end of every update that changed it, from its range
// texts at the instance's corrected time: always after that time, so an
// event missed while the program did not run is not fired late.
//
// TEventList keeps the earliest event overall and the earliest for assist
// and for automation, recomputed at the end of every update that changed
// the list.  Its "EventList ExecuteThread" checks every 100 ms (on the
// program's clock) inside an update of the list whether the earliest event
// is due; then it sends "EVENTLIST_EVENT" [event ID, false] to the
// observers and the catch-all queues and stamps the event's last
// execution, which moves its next execution on.  The owner runs the
// actions; nothing runs on the execute thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "framework/SimpleThread.h"
#include "framework/UpdateScope.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Events.h"

namespace tessaron {

// The parsed pattern of an event.
struct TEventSchedule {
  // 0 or less: every year.
  int32_t Year = 0;
  TByteSet Months, Days, Weekdays, Hours, Minutes, Seconds;
};

// Parses the range texts (months cut to 1..12, days 1..31, weekdays 1..12 of
// which 8..12 never match, hours 0..23, minutes and seconds 0..59); a number
// above 255 raises ERangeError.
TEventSchedule ParseEventSchedule(int32_t iYear, const std::string& iMonth, const std::string& iDay,
                                  const std::string& iWeekday, const std::string& iHour, const std::string& iMinute,
                                  const std::string& iSecond);
// The first moment after iNow (whole seconds; milliseconds of iNow ignored)
// that the schedule matches, searching at most 36525 days ahead; -1 when
// there is none or a set is empty.
TDateTime NextEventExecution(const TEventSchedule& iSchedule, TDateTime iNow);

class TEventListItem : public TPersistentListItem, public virtual IEventListItem {
  TESSARON_PERSISTENT_FIELDS(
      TEventListItem, TPersistentListItem,
      PersistentField(&TEventListItem::fYear, PersistentIntegerAttribute("Year", 0)),
      PersistentField(&TEventListItem::fMonth, PersistentStringAttribute("Month", "1-12")),
      PersistentField(&TEventListItem::fDay, PersistentStringAttribute("Day", "1-31")),
      PersistentField(&TEventListItem::fWeekDay, PersistentStringAttribute("Weekday", "1-7")),
      PersistentField(&TEventListItem::fHour, PersistentStringAttribute("Hour", "0")),
      PersistentField(&TEventListItem::fMinute, PersistentStringAttribute("Minute", "0")),
      PersistentField(&TEventListItem::fSecond, PersistentStringAttribute("Second", "0")),
      PersistentField(&TEventListItem::fDescription, PersistentStringAttribute("Description", "")),
      PersistentField(&TEventListItem::fLastExecution, PersistentDateTimeAttribute("LastExecution", 0)),
      PersistentField(&TEventListItem::fExpiration, PersistentDateTimeAttribute("Expiration", 0)),
      PersistentField(&TEventListItem::fRunInAutomation, PersistentBooleanAttribute("RunInAutomation", false)),
      PersistentField(&TEventListItem::fRunInAssist, PersistentBooleanAttribute("RunInAssist", false)),
      PersistentField(&TEventListItem::fActions,
                      PersistentSerializableAttribute("ActionList", 0, PERSISTENT_CHANGE_ALL, true)),
      PersistentField(&TEventListItem::fEnabled, PersistentOnOffAttribute("Enabled", true),
                      PersistentXMLAttributeAttribute));
  TESSARON_XML_NODE_NAME("Event");

 public:
  TESSARON_CLASS_ATTRIBUTES(TEventListItem, .ID = "Event", .Description = "Event");
  // Every day at 00:00:00, in automation, with an empty action list; no next
  // execution until the event is changed or loaded.
  explicit TEventListItem(const TRef<IInstanceData>& iInstance);

  bool PersistencyUseClassName() const override { return false; }

  // IEventListItem
  int32_t GetYear() override { return GetLocked(fYear); }
  void SetYear(int32_t iValue) override { Write(fYear, iValue); }
  std::string GetMonth() override { return GetLocked(fMonth); }
  void SetMonth(const std::string& iValue) override { Write(fMonth, iValue); }
  std::string GetDay() override { return GetLocked(fDay); }
  void SetDay(const std::string& iValue) override { Write(fDay, iValue); }
  std::string GetWeekday() override { return GetLocked(fWeekDay); }
  void SetWeekday(const std::string& iValue) override { Write(fWeekDay, iValue); }
  std::string GetHour() override { return GetLocked(fHour); }
  void SetHour(const std::string& iValue) override { Write(fHour, iValue); }
  std::string GetMinute() override { return GetLocked(fMinute); }
  void SetMinute(const std::string& iValue) override { Write(fMinute, iValue); }
  std::string GetSecond() override { return GetLocked(fSecond); }
  void SetSecond(const std::string& iValue) override { Write(fSecond, iValue); }
  TDateTime GetExpiration() override { return GetLocked(fExpiration); }
  void SetExpiration(TDateTime iValue) override { Write(fExpiration, iValue); }
  TDateTime GetLastExecution() override { return GetLocked(fLastExecution); }
  void SetLastExecution(TDateTime iValue) override { Write(fLastExecution, iValue); }
  TRef<IActionList> GetActions() override { return fActions; }
  std::string GetDescription() override { return GetLocked(fDescription); }
  void SetDescription(const std::string& iValue) override { Write(fDescription, iValue); }
  TDateTime GetNextExecution() override { return GetLocked(fNextExecution); }
  bool GetRunInAutomation() override { return GetLocked(fRunInAutomation); }
  void SetRunInAutomation(bool iValue) override { Write(fRunInAutomation, iValue); }
  bool GetRunInAssist() override { return GetLocked(fRunInAssist); }
  void SetRunInAssist(bool iValue) override { Write(fRunInAssist, iValue); }
  bool GetEnabled() override { return GetLocked(fEnabled); }
  void SetEnabled(bool iValue) override { Write(fEnabled, iValue); }

 protected:
  // Recomputes the next execution after every change.
  void IncUpdateState() override;

 private:
  template <class V>
  void Write(V& ioField, const V& iValue) {
    TUpdateScope update(*this);
    if (!(ioField == iValue)) {
      ioField = iValue;
      MarkAllChanged();
    }
  }
  void UpdateNextExecution();

  int32_t fYear = 0;
  std::string fMonth = "1-12";
  std::string fDay = "1-31";
  std::string fWeekDay = "1-7";
  std::string fHour = "0";
  std::string fMinute = "0";
  std::string fSecond = "0";
  std::string fDescription;
  double fLastExecution = 0;
  double fExpiration = 0;
  bool fRunInAutomation = true;
  bool fRunInAssist = false;
  TRef<IActionList> fActions;
  bool fEnabled = true;
  double fNextExecution = -1;
};

class TEventList : public TPersistentList, public virtual IEventList {
  TESSARON_PERSISTENT_LIST_GUIDS(IEventList, IEventListItem)
  TESSARON_XML_NODE_NAME("EventList");

 public:
  TESSARON_CLASS_ATTRIBUTES(TEventList, .ID = "EventList", .Description = "Event list");
  explicit TEventList(const TRef<IInstanceData>& iInstance);
  ~TEventList() override;

  // IEventList
  TRef<IEventListItem> GetItem(int32_t iIndex) override;
  TDateTime GetNextExecution() override;
  TRef<IEventListItem> GetNextItem() override;
  TRef<IEventListItem> GetNextItemAssist() override;
  TRef<IEventListItem> GetNextItemAutomation() override;
  bool GetEnabled() override;
  void SetEnabled(bool iValue) override;

  // A document whose root is "EventList" is the list; otherwise every child
  // "EventList" of the root is loaded in turn (the last one wins).  A
  // document with neither leaves the list as it is.
  void LoadFromFile(const std::string& iFilename) override;

 protected:
  // Starts the execute thread.
  void AfterConstruction() override;
  // Ends the execute thread before the list is taken apart.
  void BeforeDestruction() override;
  // Recomputes the next events after every change.
  void IncUpdateState() override;
  // Every entry element is an event.
  std::string DoGetClassNameFromXML(const TRef<ISXMLNode>& iNode) override { return "Event"; }
  TRef<IPersistentListItem> CreateItem(const TFactoryClassList& iClasses, const std::string& iClassName) override;

 private:
  void ExecuteThread(TThreadControl& iControl);
  void UpdateNextItems();
  void StopExecuteThread();

  bool fEnabled = true;
  double fNextExecution = -1;
  TRef<IEventListItem> fNextItem;
  TRef<IEventListItem> fNextItemAssist;
  TRef<IEventListItem> fNextItemAutomation;
  std::unique_ptr<TSimpleThread> fExecuteThread;
};

// A new, empty event list (its execute thread runs at once).
TRef<IEventList> CreateEventList(const TRef<IInstanceData>& iInstance);
// A new event.
TRef<IEventListItem> CreateEventListItem(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
