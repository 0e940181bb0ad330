// The event list: the scheduler of a playback control.  Each event has a
// cron-like pattern (years, months, days, weekdays, hours, minutes,
// seconds), an expiry, the modes it applies in and an action list; the list
// fires the earliest due event by sending "EVENTLIST_EVENT" [event object ID
// (64-bit signed), false] to its observers, whose owner runs the actions.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Actions.h"
#include "interfaces/Lists.h"
#include "interfaces/Types.h"

namespace tessaron {

// The change bit a list sends when it stamped a fired event.
constexpr uint32_t EVENTLIST_CHANGE_EXECUTED = 0x00000002u;

// One scheduled event (element "Event").  Range texts are comma-separated
// numbers and ascending ranges ("1-5, 7"); setters that change a value
// recompute the next execution at the end of their update.
class IEventListItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5402B57F-BB8C-403E-8B7D-454C854A0E88}");
  // 0 or less: every year.
  virtual int32_t GetYear() = 0;
  virtual void SetYear(int32_t iValue) = 0;
  virtual std::string GetMonth() = 0;
  virtual void SetMonth(const std::string& iValue) = 0;
  virtual std::string GetDay() = 0;
  virtual void SetDay(const std::string& iValue) = 0;
  // 1 Monday ... 7 Sunday.
  virtual std::string GetWeekday() = 0;
  virtual void SetWeekday(const std::string& iValue) = 0;
  virtual std::string GetHour() = 0;
  virtual void SetHour(const std::string& iValue) = 0;
  virtual std::string GetMinute() = 0;
  virtual void SetMinute(const std::string& iValue) = 0;
  virtual std::string GetSecond() = 0;
  virtual void SetSecond(const std::string& iValue) = 0;
  // From this moment on the event no longer fires; 0: never expires.
  virtual TDateTime GetExpiration() = 0;
  virtual void SetExpiration(TDateTime iValue) = 0;
  // 0: never fired.
  virtual TDateTime GetLastExecution() = 0;
  virtual void SetLastExecution(TDateTime iValue) = 0;
  // The event's own list (not a copy).
  virtual TRef<IActionList> GetActions() = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  // -1: the event will not fire.
  virtual TDateTime GetNextExecution() = 0;
  virtual bool GetRunInAutomation() = 0;
  virtual void SetRunInAutomation(bool iValue) = 0;
  virtual bool GetRunInAssist() = 0;
  virtual void SetRunInAssist(bool iValue) = 0;
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
};

// The events of a playback control (element "EventList", files ".qxe").
class IEventList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B34BB4C4-FDEB-4EEA-9AFD-ABEE4CEA6FE0}");
  virtual TRef<IEventListItem> GetItem(int32_t iIndex) = 0;
  // The earliest next execution of all events (-1: none), and the events
  // due first overall, among those for assist mode and among those for
  // automation (ties: the earlier in the list); nil when none.
  virtual TDateTime GetNextExecution() = 0;
  virtual TRef<IEventListItem> GetNextItem() = 0;
  virtual TRef<IEventListItem> GetNextItemAssist() = 0;
  virtual TRef<IEventListItem> GetNextItemAutomation() = 0;
  // A flag for the owner; the list itself does not consult it.
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
};

}  // namespace tessaron
