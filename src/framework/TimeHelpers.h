// Time and date helpers: seconds and date-time values, the date-time pattern
// language, durations, the stored form of time values and the ISO forms.
//
// A date-time value (TDateTime) counts days since 30 December 1899 with the
// time of day as fraction; for a value below zero the time of day is taken
// from the magnitude (-1.25 is 29 December 1899, 06:00).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "interfaces/Types.h"

namespace tessaron {

// Locale parts of the date-time pattern language.  The format texts are
// written in the pattern language itself ("/" and ":" stand for the
// separators).  Day names are indexed from Sunday (0) to Saturday (6).
struct TFormatSettings {
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string ShortDateFormat = "mm/dd/yyyy";
  std::string LongDateFormat = "dddd, mmmm dd, yyyy";
  std::string ShortTimeFormat = "hh:nn";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

  // English names, "/" and ":", month/day/year: the same on every machine.
  static TFormatSettings Invariant() { return TFormatSettings(); }
};

// The settings of the user's locale (ICU's default locale), read once.
const TFormatSettings& LocaleFormatSettings();

// The parts of a date-time value, after rounding to whole milliseconds.
struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};

TDateTimeParts DecodeDateTime(TDateTime iValue);
// False (and oValue untouched) for an impossible date or time.
bool TryEncodeDate(int iYear, int iMonth, int iDay, TDateTime& oValue);
bool TryEncodeTime(int iHour, int iMinute, int iSecond, int iMilliSecond, TDateTime& oValue);
// Date plus time of day, with the sign convention above.  Invalid parts raise EConvertError.
TDateTime EncodeDateTime(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond, int iMilliSecond);
// ISO 8601 day of the week: 1 Monday ... 7 Sunday.
int ISODayOfWeek(TDateTime iValue);
// Day of the year, 1-366.
int DayOfTheYear(TDateTime iValue);
// The ISO 8601 week-numbering year.
int ISOWeekYear(TDateTime iValue);

TDateTime SecondsToDateTime(double iSeconds);
double DateTimeToSeconds(TDateTime iValue);

// Formats iValue with the date-time pattern language (d, m, y, h, n, s, z, u,
// v, t, c, am/pm, w, e, i, f, quoted text; see TimeHelpers.cpp).
std::string FormatDateTimeEx(std::string_view iPattern, TDateTime iValue);
std::string FormatDateTimeEx(std::string_view iPattern, TDateTime iValue, const TFormatSettings& iSettings);

// A clock that shows whole seconds changes at these moments: the
// milliseconds from iNow (rounded as the formatting rounds it) to the next
// one, 1 to 1000.
int MillisecondsToNextSecond(TDateTime iNow);
// Whether a date-time pattern shows less than a second (its text changes
// within one); false for a pattern that cannot be formatted.
bool PatternShowsFractions(std::string_view iPattern);

// A duration with the pattern language; the hour codes show the whole hours
// (25 hours show as 25).  A "!" in the pattern sets the minimum length that
// iStrip keeps: the number of pattern characters after the first "!".
std::string FormatDuration(std::string_view iPattern, bool iStrip, double iSeconds);
std::string FormatDuration(std::string_view iPattern, bool iStrip, double iSeconds, const TFormatSettings& iSettings);

// "s[.f]", "m:s[.f]" or "h:m:s[.f]" to seconds; 0 for any other text.  A
// number beyond 32 bits raises EConvertError, a total beyond the 32-bit range
// EIntOverflow.
double ParseDuration(std::string_view iText);

// Three decimals and "." whatever the locale: 1.5 gives "1.500".
std::string FormatFloatInvariant(double iValue);

// The stored form of a time value: seconds with three decimals ("90.500"), or
// with iCompat3x (the instance's version 3.x compatibility option) whole
// 100-nanosecond units.
std::string FormatSerializedDuration(bool iCompat3x, TTimeValue iSeconds);
// Reads "[h:]m:ss[.zzz]", whole numbers (above 10000, or always with
// iCompat3x, as 100-nanosecond units) and floats with either separator;
// iDefault for other text.
TTimeValue ParseSerializedDuration(bool iCompat3x, std::string_view iText, TTimeValue iDefault);

// The largest time value in seconds that a stored file may hold, either way:
// the range of the duration texts (32 bits of seconds).  Values within it
// add up to finite sums however many entries a list has.
constexpr double MaxStoredSeconds = 2147483647.0;
// A time value read from a file: EConvertError 'Invalid time value in
// "<iElement>": <iText>' when it is not finite, lies beyond MaxStoredSeconds
// or, with iNonNegative (a length), is below 0.
void CheckStoredTimeValue(std::string_view iElement, double iValue, std::string_view iText, bool iNonNegative = false);

// The same day and hour, the rest 0.
TDateTime TruncToHour(TDateTime iValue);
// ISO 8601 week number, 1-53.
int ISOWeek(TDateTime iValue);

// "yyyy-mm-ddThh:nn:ss", "yyyy-mm-dd", "hh:nn:ss"; empty when iEmptyForZero
// is set and the value is 0.
std::string FormatISODateTime(bool iEmptyForZero, TDateTime iValue);
std::string FormatISODate(bool iEmptyForZero, TDateTime iValue);
std::string FormatISOTime(bool iEmptyForZero, TDateTime iValue);
// The exact ISO forms above with a valid date or time, else iDefault.
TDateTime ParseISODateTime(std::string_view iText, TDateTime iDefault);
TDateTime ParseISODate(std::string_view iText, TDateTime iDefault);
TDateTime ParseISOTime(std::string_view iText, TDateTime iDefault);

// A date in the short date format of the settings (day, month and year in
// the format's order; a two-digit year taken within 50 years of today).
bool TryStrToDate(std::string_view iText, TDateTime& oValue, const TFormatSettings& iSettings);

// Display text of a stored attribute value: a date kind in the short date
// format, a date-time kind as short date and long time; other text unchanged.
// iKind is a TAttributeKind (akDate 5, akDateTime 7).
std::string FormatDateByType(int iKind, const std::string& iText);
std::string FormatDateByType(int iKind, const std::string& iText, const TFormatSettings& iSettings);

// 7 days (in the caller's order) of 24 hours.
using THourGrid = std::array<std::array<bool, 24>, 7>;
// 168 characters "1"/"0", day by day, hour 0 first.
std::string HourGridToString(const THourGrid& iGrid);
THourGrid StringToHourGrid(std::string_view iText, bool iDefault);

// Milliseconds of the program's clock (see interfaces/Clock.h).
uint64_t TickCount64();

}  // namespace tessaron
