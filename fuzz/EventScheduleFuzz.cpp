// Any texts as the range fields of an event and any moment: parsing either
// gives sets or raises the range error, and the next execution is none or a
// later moment that the pattern matches.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/TimeHelpers.h"
#include "interfaces/Exceptions.h"
#include "model/EventList.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  // Year and a moment between 1900 and 2100 from the first six bytes.
  const int32_t year = int32_t(data[0]) + 1950 - (data[1] & 0x80 ? 2000 : 0);
  uint32_t seconds = 0;
  std::memcpy(&seconds, data + 2, 4);
  const TDateTime now = 1.0 + double(seconds % (73000u * 86400u)) / 86400.0 + double(data[1] & 0x7F) / 86400000.0;
  std::vector<std::string> fields(6);
  size_t field = 0;
  for (size_t i = 6; i < size && field < fields.size(); ++i) {
    if (data[i] == '\n')
      ++field;
    else
      fields[field] += char(data[i]);
  }
  TEventSchedule schedule;
  try {
    schedule = ParseEventSchedule(year, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
  } catch (const ERangeError&) {
    return 0;
  }
  const TDateTime next = NextEventExecution(schedule, now);
  if (next == -1) return 0;
  if (!(next > now)) std::abort();
  const TDateTimeParts p = DecodeDateTime(next);
  if (!schedule.Months.test(size_t(p.Month)) || !schedule.Days.test(size_t(p.Day)) ||
      !schedule.Weekdays.test(size_t(ISODayOfWeek(next))) || !schedule.Hours.test(size_t(p.Hour)) ||
      !schedule.Minutes.test(size_t(p.Minute)) || !schedule.Seconds.test(size_t(p.Second)) || p.MilliSecond != 0 ||
      (year > 0 && p.Year != year))
    std::abort();
  return 0;
}
