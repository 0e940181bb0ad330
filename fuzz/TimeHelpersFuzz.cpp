// Duration and date readers and the date-time pattern language on arbitrary
// text: readers give a value, a default or their documented errors; any text
// is a pattern that formats without failing; stored durations read back.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/TimeHelpers.h"
#include "interfaces/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    ParseDuration(text);
  } catch (const EConvertError&) {
  } catch (const EIntOverflow&) {
  }
  for (bool compat : {false, true}) {
    double seconds = 0;
    try {
      seconds = ParseSerializedDuration(compat, text, 0);
    } catch (const EConvertError&) {
    } catch (const EIntOverflow&) {
    }
    if (std::isfinite(seconds) && std::fabs(seconds) < 1e9) {
      const double again = ParseSerializedDuration(false, FormatSerializedDuration(false, seconds), -1);
      if (std::fabs(again - seconds) > 0.0006) std::abort();
      // The 3.x form keeps whole 100-nanosecond units, negative ones too.
      const double compatAgain = ParseSerializedDuration(true, FormatSerializedDuration(true, seconds), -1);
      if (std::fabs(compatAgain - seconds) > 2e-7) std::abort();
    }
  }
  ParseISODateTime(text, 0);
  ParseISODate(text, 0);
  ParseISOTime(text, 0);
  TDateTime date;
  TryStrToDate(text, date, TFormatSettings::Invariant());

  double value = 0;
  if (size >= sizeof value) std::memcpy(&value, data, sizeof value);
  const TFormatSettings settings = TFormatSettings::Invariant();
  FormatDateTimeEx(text, value, settings);
  FormatDuration(text, true, value * 86400, settings);
  FormatDuration(text, false, value, settings);
  return 0;
}
