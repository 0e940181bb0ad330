/*
 * Converts date-time values (days since 1899-12-30, with the time of day as the fraction) and
 * durations in seconds to text and back. Output rounds a value to whole milliseconds, cuts it into
 * day and time, derives the calendar fields and lets a small pattern language write them; the ISO
 * writers print the same fields directly. Date readers check shape and digits first and finish in
 * the range-checked encoders, while duration readers sum up seconds. Locale names and patterns
 * come from ICU, are translated once into the same pattern language and then shared read-only by
 * the overloads that take no settings.
 */
#include "framework/TimeHelpers.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "framework/TextHelpers.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// Integer form of the day length, so that days and time of day can be separated by exact integer
// division.
constexpr int64_t MSecsPerDayInt = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t DateTimeToUnixDays = 25569;
// 0001-01-01 and the day after 9999-12-31, in date-time days.
constexpr double MinDateTime = -693593.0;
constexpr double MaxDateTime = 2958466.0;

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day at the end of the year and lets one formula give the month starts. 1970-01-01 becomes
// year 1969, era 4, year of era 369, day of year 306, day of era 135080; 4 * 146097 + 135080 -
// 719468 = 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  // C++ division rounds toward zero; shifting negative years by 399 makes it round down, so yoe
  // stays within 0 .. 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int& oYear, int& oMonth, int& oDay) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days gathered so far before dividing by 365; without the corrections the
  // last days of a leap cycle would fall into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March: 0 is March, 10 January and 11 February. The last two belong to
  // the next calendar year, hence the added 1 in oYear.
  const int64_t mp = (5 * doy + 2) / 153;
  oDay = int(doy - (153 * mp + 2) / 5 + 1);
  oMonth = int(mp < 10 ? mp + 3 : mp - 9);
  oYear = int(yoe + era * 400 + (oMonth <= 2));
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 .. 12, as it indexes the table unchecked; TryEncodeDate tests the month before it
// calls this.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// A date-time value cut into whole days (toward zero) and the time of day of
// its magnitude, after rounding to whole milliseconds (ties to even).
struct TSplitValue {
  int64_t Days = 0;       // days since 1899-12-30
  int64_t TimeMs = 0;     // 0 .. MSecsPerDay-1
  int64_t AbsTotalMs = 0; // magnitude of the whole value in milliseconds
};

// The days keep the sign, but the time of day runs forward from midnight also before 1899-12-30:
// -1.25 gives 108000000 ms in magnitude, so Days is -1 and TimeMs 21600000, which is 06:00 on
// 1899-12-29. ComposeDateTime puts the two together again.
TSplitValue SplitValue(TDateTime iValue) {
  // Has to come before the clamp: a NaN would pass through it, and converting a NaN to an integer
  // is undefined.
  if (!std::isfinite(iValue)) iValue = 0;
  // Keeps the year within 1 .. 9999; the upper end is one millisecond before midnight of
  // 10000-01-01.
  iValue = std::clamp(iValue, MinDateTime, MaxDateTime - 1.0 / MSecsPerDay);
  // Rounding the whole value before it is split lets a carry run through all fields: 23:59:59.9996
  // becomes midnight of the next day, not a second with 1000 milliseconds.
  const int64_t total = int64_t(std::nearbyint(iValue * MSecsPerDay));
  TSplitValue r;
  r.AbsTotalMs = total < 0 ? -total : total;
  r.Days = total < 0 ? -(r.AbsTotalMs / MSecsPerDayInt) : r.AbsTotalMs / MSecsPerDayInt;
  r.TimeMs = r.AbsTotalMs % MSecsPerDayInt;
  return r;
}

// TimeMs is below one day, so the hour left after the divisions is at most 23.
TDateTimeParts PartsOf(const TSplitValue& iSplit) {
  TDateTimeParts p;
  CivilFromDays(iSplit.Days - DateTimeToUnixDays, p.Year, p.Month, p.Day);
  int64_t t = iSplit.TimeMs;
  p.MilliSecond = int(t % 1000);
  t /= 1000;
  p.Second = int(t % 60);
  t /= 60;
  p.Minute = int(t % 60);
  p.Hour = int(t / 60);
  return p;
}

// The same count moved to the date-time origin: 1970-01-01 gives 25569.
int64_t DateDays(int y, int m, int d) { return DaysFromCivil(y, m, d) + DateTimeToUnixDays; }

// 1 is Monday, 7 Sunday. The remainder is taken twice because % keeps the sign: day -1 becomes 6,
// then (6 + 3) % 7 + 1 = 3, a Wednesday.
int IsoDayOfWeekOfDays(int64_t iDays) {
  const int64_t unixDays = iDays - DateTimeToUnixDays;
  return int(((unixDays % 7 + 7) % 7 + 3) % 7 + 1);  // 1970-01-01 was a Thursday
}

int DayOfYearOf(int y, int m, int d) { return int(DaysFromCivil(y, m, d) - DaysFromCivil(y, 1, 1) + 1); }

// ISO 8601 week and week-numbering year of a day.
void IsoWeekOf(int64_t iDays, int& oWeek, int& oYear) {
  // An ISO week belongs to the year that holds its Thursday, so that day alone decides both
  // results. Friday 2021-01-01 leads to Thursday 2020-12-31, day 366: (366 - 1) / 7 + 1 = week 53
  // of 2020.
  const int64_t thursday = iDays - IsoDayOfWeekOfDays(iDays) + 4;
  int y, m, d;
  CivilFromDays(thursday - DateTimeToUnixDays, y, m, d);
  oYear = y;
  oWeek = (DayOfYearOf(y, m, d) - 1) / 7 + 1;
}

// Below zero the time is subtracted, matching SplitValue: date -1 and time 0.25 give -1.25, still
// 06:00 on that day. Plain addition would give -0.75, another day and hour.
TDateTime ComposeDateTime(double iDate, double iTime) { return iDate >= 0 ? iDate + iTime : iDate - iTime; }

void AppendNumber(std::string& out, int64_t iValue, int iDigits) {
  // At least iDigits characters with the sign, zeros after the sign.
  char buf[24];
  // Negating as unsigned also works for the smallest int64_t, whose magnitude has no signed
  // counterpart.
  const uint64_t magnitude = iValue < 0 ? 0 - uint64_t(iValue) : uint64_t(iValue);
  const char* end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
  const size_t digits = size_t(end - buf);
  const size_t sign = iValue < 0 ? 1 : 0;
  if (sign) out += '-';
  // The sign counts towards the width: -5 with three digits gives "-05". Longer numbers are not
  // cut.
  if (iDigits > 0 && size_t(iDigits) > digits + sign) out.append(size_t(iDigits) - digits - sign, '0');
  out.append(buf, digits);
}

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, must match exactly.
bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// iPos must not lie beyond the end of iText, or the unsigned subtraction wraps around.
bool StartsWithNoCase(std::string_view iText, size_t iPos, std::string_view iWhat) {
  return iText.size() - iPos >= iWhat.size() && EqualsNoCaseAscii(iText.substr(iPos, iWhat.size()), iWhat);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// The pattern language.  Codes are case-insensitive; "m" directly after an
// hour code (letters in between count, other characters do not) is the
// minute.  The ISO codes w, e, i and f do not count as "letters in between".
class TDateTimeFormatter {
 public:
  // fParts is computed from fSplit, which works because members are initialised in the order of
  // their declaration; keep fSplit declared before fParts.
  TDateTimeFormatter(const TFormatSettings& iSettings, TDateTime iValue, bool iTotalHours)
      : fSettings(iSettings), fSplit(SplitValue(iValue)), fParts(PartsOf(fSplit)), fTotalHours(iTotalHours) {
    IsoWeekOf(fSplit.Days, fIsoWeek, fIsoYear);
  }

  const TDateTimeParts& Parts() const { return fParts; }

  // Appends the value written by fmt. The codes for whole dates and times call this again with a
  // pattern from the settings, one level deeper and with a fresh minute rule.
  void Append(std::string& out, std::string_view fmt, int iDepth) const {
    // Settings patterns may themselves contain such codes. The limit stops a pattern that refers
    // to itself, for example a short date format containing "ddddd", from recursing without end.
    if (iDepth > 2) return;
    // The marker usually stands behind the hour, so the whole pattern is searched beforehand. A
    // nested pattern decides for itself, and total hours are not folded to twelve.
    const bool twelveHour = !fTotalHours && HasAmPm(fmt);
    char last = 0;
    size_t i = 0;
    const size_t n = fmt.size();
    while (i < n) {
      const char c = fmt[i];
      if (c == '"' || c == '\'') {
        // Quoted text is copied without its quotes; when the closing quote is missing, it runs to
        // the end of the pattern.
        size_t j = fmt.find(c, i + 1);
        if (j == std::string_view::npos) j = n;
        out.append(fmt.substr(i + 1, j - i - 1));
        i = j < n ? j + 1 : n;
        continue;
      }
      if (c == '/') {
        out += fSettings.DateSeparator;
        ++i;
        continue;
      }
      if (c == ':') {
        out += fSettings.TimeSeparator;
        ++i;
        continue;
      }
      if (!IsAsciiLetter(c)) {
        out += c;
        ++i;
        continue;
      }
      char token = UpperAscii(c);
      // Counts only characters of the same case as the first, so "Dd" is two one-letter codes and
      // not one of two letters.
      size_t count = 1;
      while (i + count < n && fmt[i + count] == c) ++count;

      // ISO codes: literal digits, no effect on the minute rule.
      if (token == 'W') {
        // A long run is served in pairs, each pair giving two digits and a single letter the plain
        // number: "www" in week 5 gives "05" and "5".
        for (size_t k = count; k > 0;) {
          const size_t take = std::min<size_t>(k, 2);
          AppendNumber(out, fIsoWeek, take == 2 ? 2 : 0);
          k -= take;
        }
        i += count;
        continue;
      }
      if (token == 'E') {
        for (size_t k = 0; k < count; ++k) AppendNumber(out, IsoDayOfWeekOfDays(fSplit.Days), 0);
        i += count;
        continue;
      }
      if (token == 'I') {
        // Groups of up to four letters: a group of two gives the last two digits, the other sizes
        // the full year, so "iiiiii" for 2021 gives "202121".
        for (size_t k = count; k > 0;) {
          const size_t take = std::min<size_t>(k, 4);
          if (take == 2)
            AppendNumber(out, fIsoYear % 100, 2);
          else
            AppendNumber(out, fIsoYear, 0);
          k -= take;
        }
        i += count;
        continue;
      }
      if (token == 'F') {
        const int doy = DayOfYearOf(fParts.Year, fParts.Month, fParts.Day);
        // Groups of up to three letters set the padding: day 7 is "7" for "f", "07" for "ff" and
        // "007" for "fff".
        for (size_t k = count; k > 0;) {
          const size_t take = std::min<size_t>(k, 3);
          AppendNumber(out, doy, take == 1 ? 0 : int(take));
          k -= take;
        }
        i += count;
        continue;
      }

      if (token == 'A') {
        if (StartsWithNoCase(fmt, i, "am/pm")) {
          // The half that applies is copied from the pattern itself and so keeps its case: "AM/PM"
          // gives "PM" from 12:00 on, "am/pm" gives "pm". Only "ampm" takes the strings of the
          // settings.
          out.append(fmt.substr(fParts.Hour >= 12 ? i + 3 : i, 2));
          i += 5;
        } else if (StartsWithNoCase(fmt, i, "a/p")) {
          out += fmt[fParts.Hour >= 12 ? i + 2 : i];
          i += 3;
        } else if (StartsWithNoCase(fmt, i, "ampm")) {
          out += fParts.Hour >= 12 ? fSettings.TimePMString : fSettings.TimeAMString;
          i += 4;
        } else {
          out += c;
          ++i;
        }
        // The marker counts as a code too, so an "m" that follows it is a month again.
        last = 'A';
        continue;
      }

      // In "h:mm dd.mm" the first "mm" follows H and is the minute; by the second, last is D and
      // it stays the month.
      if (token == 'M' && last == 'H') token = 'N';
      last = token;
      switch (token) {
        case 'Y':
          // One or two letters give the year within the century, three or more the full year with
          // at least four digits.
          if (count <= 2)
            AppendNumber(out, fParts.Year % 100, 2);
          else
            AppendNumber(out, fParts.Year, 4);
          break;
        case 'M':
          if (count <= 2)
            AppendNumber(out, fParts.Month, int(count == 2 ? 2 : 0));
          else if (count == 3)
            out += fSettings.ShortMonthNames[fParts.Month - 1];
          else
            out += fSettings.LongMonthNames[fParts.Month - 1];
          break;
        case 'D': {
          // The remainder turns ISO Sunday, 7, into 0, because the day-name arrays start with
          // Sunday.
          const int dow = IsoDayOfWeekOfDays(fSplit.Days) % 7;  // 0 Sunday
          if (count <= 2)
            AppendNumber(out, fParts.Day, int(count == 2 ? 2 : 0));
          else if (count == 3)
            out += fSettings.ShortDayNames[dow];
          else if (count == 4)
            out += fSettings.LongDayNames[dow];
          else if (count == 5)
            Append(out, fSettings.ShortDateFormat, iDepth + 1);
          else
            Append(out, fSettings.LongDateFormat, iDepth + 1);
          break;
        }
        // As total hours, the magnitude of the whole value counts, days included: 1.5 gives 36,
        // and a negative duration is written without a sign. On the twelve-hour clock 0 becomes 12
        // and 13 becomes 1.
        case 'H': {
          int64_t hour = fParts.Hour;
          if (fTotalHours)
            hour = fSplit.AbsTotalMs / 3600000;
          else if (twelveHour)
            hour = hour % 12 == 0 ? 12 : hour % 12;
          AppendNumber(out, hour, count >= 2 ? 2 : 0);
          break;
        }
        case 'N':
          AppendNumber(out, fParts.Minute, count >= 2 ? 2 : 0);
          break;
        case 'S':
          AppendNumber(out, fParts.Second, count >= 2 ? 2 : 0);
          break;
        // Fewer than three letters give the number without padding: 7 ms is "7" for "z" but "007"
        // for "zzz".
        case 'Z':
          AppendNumber(out, fParts.MilliSecond, count >= 3 ? 3 : 0);
          break;
        case 'T':
          Append(out, count == 1 ? fSettings.ShortTimeFormat : fSettings.LongTimeFormat, iDepth + 1);
          break;
        case 'C':
          Append(out, fSettings.ShortDateFormat, iDepth + 1);
          out += ' ';
          Append(out, fSettings.LongTimeFormat, iDepth + 1);
          break;
        default:
          // Letters without a meaning stand for themselves.
          out.append(count, c);
          break;
      }
      i += count;
    }
  }

 private:
  // Whether fmt has an am/pm marker outside quoted text. After an unclosed quote everything is
  // literal, so the search ends there.
  static bool HasAmPm(std::string_view fmt) {
    for (size_t i = 0; i < fmt.size(); ++i) {
      const char c = fmt[i];
      if (c == '"' || c == '\'') {
        size_t j = fmt.find(c, i + 1);
        if (j == std::string_view::npos) return false;
        i = j;
        continue;
      }
      if ((c == 'a' || c == 'A') &&
          (StartsWithNoCase(fmt, i, "am/pm") || StartsWithNoCase(fmt, i, "a/p") || StartsWithNoCase(fmt, i, "ampm")))
        return true;
    }
    return false;
  }

  // Held by reference: the settings must outlive the formatter.
  const TFormatSettings& fSettings;
  TSplitValue fSplit;
  TDateTimeParts fParts;
  bool fTotalHours;
  int fIsoWeek = 1;
  int fIsoYear = 1900;
};

std::string FormatWithLanguage(std::string_view iPattern, TDateTime iValue, const TFormatSettings& iSettings,
                               bool iTotalHours) {
  // The fraction digits are taken from the formatter's rounded value, so that they belong to the
  // same second as the rest of the text.
  TDateTimeFormatter formatter(iSettings, iValue, iTotalHours);
  // "u" and "v" become the tenths and hundredths of the second, everywhere.
  const int ms = formatter.Parts().MilliSecond;
  // Replacing the letters in the pattern beforehand works in quoted text as well, and the
  // formatter copies digits unchanged. With 470 ms "u" becomes "4" and "v" becomes "47".
  std::string pattern;
  pattern.reserve(iPattern.size() + 4);
  for (char c : iPattern) {
    if (c == 'u')
      pattern += char('0' + ms / 100);
    else if (c == 'v')
      AppendNumber(pattern, ms / 10, 2);
    else
      pattern += c;
  }
  std::string out;
  formatter.Append(out, pattern, 0);
  return out;
}

// --- locale settings from ICU --------------------------------------------

std::string UnicodeToUtf8(const icu::UnicodeString& s) {
  std::string r;
  s.toUTF8String(r);
  return r;
}

// Takes ownership of iFormat. A null pointer or a format that is not pattern-based gives nullopt,
// and the caller then keeps its present setting.
std::optional<std::string> IcuPattern(icu::DateFormat* iFormat) {
  std::unique_ptr<icu::DateFormat> f(iFormat);
  auto* simple = dynamic_cast<icu::SimpleDateFormat*>(f.get());
  if (!simple) return std::nullopt;
  icu::UnicodeString p;
  simple->toPattern(p);
  return UnicodeToUtf8(p);
}

// The first separator character between two fields of an ICU pattern.
std::string SeparatorOf(const std::string& iPattern, const std::string& iDefault) {
  // Text in quotes, blanks and non-ASCII bytes are passed over; the result is a single byte and
  // could not hold a longer UTF-8 character. "M/d/yy" gives "/", and a pattern without a match
  // gives iDefault.
  bool seenField = false;
  for (size_t i = 0; i < iPattern.size(); ++i) {
    const char c = iPattern[i];
    if (c == '\'') {
      const size_t j = iPattern.find('\'', i + 1);
      if (j == std::string::npos) break;
      i = j;
      continue;
    }
    if (IsAsciiLetter(c)) {
      seenField = true;
    } else if (seenField && c != ' ' && (unsigned char)c < 0x80) {
      return std::string(1, c);
    }
  }
  return iDefault;
}

// An ICU pattern in our pattern language.  Literals equal to the separator
// become "/" or ":" so that they follow the separator setting.
std::string FromIcuPattern(const std::string& p, bool iDate, const std::string& iSeparator, bool iFourDigitYear) {
  // With the separator "." and four-digit years, "dd.MM.yy" becomes "dd/mm/yyyy": the formatter
  // later puts the separator setting back in place of each "/".
  std::string out;
  // Our language has no escape inside quotes, so text containing a double quote is wrapped in
  // single quotes instead.
  auto literal = [&](const std::string& text) {
    if (text.empty()) return;
    if (text.find('"') == std::string::npos)
      out += '"' + text + '"';
    else
      out += '\'' + text + '\'';
  };
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\'') {
      // In ICU patterns two apostrophes in a row stand for one, outside quoted text as here and
      // also inside it, as in the loop below.
      if (i + 1 < p.size() && p[i + 1] == '\'') {
        literal("'");
        i += 2;
        continue;
      }
      std::string text;
      size_t j = i + 1;
      for (; j < p.size(); ++j) {
        if (p[j] == '\'') {
          if (j + 1 < p.size() && p[j + 1] == '\'') {
            text += '\'';
            ++j;
            continue;
          }
          break;
        }
        text += p[j];
      }
      literal(text);
      i = j + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      // Other slashes, colons and quotes have a meaning in our language and must be quoted to
      // appear as they are.
      const std::string one(1, c);
      if (one == iSeparator)
        out += iDate ? '/' : ':';
      else if (c == '/' || c == ':' || c == '"' || c == '\'')
        literal(one);
      else
        out += c;
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < p.size() && p[i + count] == c) ++count;
    switch (c) {
      case 'y':
      case 'Y':
      case 'u':
      case 'U':
      case 'r':
        // Only a run of exactly two means a short year in ICU; a single "y" is the full year.
        out += count == 2 && !iFourDigitYear ? "yy" : "yyyy";
        break;
      case 'M':
      case 'L':
        out += count == 1 ? "m" : count == 2 ? "mm" : count == 3 ? "mmm" : "mmmm";
        break;
      case 'd':
        out += count == 1 ? "d" : "dd";
        break;
      case 'E':
      case 'e':
      case 'c':
        out += count >= 4 ? "dddd" : "ddd";
        break;
      case 'H':
      // The four ICU hour letters share one code here. The "ampm" written for the day-period
      // letters is what makes the formatter use the twelve-hour clock.
      case 'k':
      case 'h':
      case 'K':
        out += count == 1 ? "h" : "hh";
        break;
      case 'm':
        // Written as "n", which is the minute wherever it stands; "m" would depend on an hour code
        // before it.
        out += count == 1 ? "n" : "nn";
        break;
      case 's':
        out += count == 1 ? "s" : "ss";
        break;
      case 'S':
        out += "zzz";
        break;
      case 'a':
      case 'b':
      case 'B':
        out += "ampm";
        break;
      default:
        break;  // era, time zone and the like are left out
    }
    i += count;
  }
  // Drop blanks left by fields that were left out.
  while (!out.empty() && out.back() == ' ') out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

// Starts from the defaults of TFormatSettings and replaces only what ICU supplies, so a failed
// lookup leaves a usable value in place.
TFormatSettings LoadLocaleSettings() {
  TFormatSettings s;
  icu::Locale locale = icu::Locale::getDefault();
  // Without a locale set (C, POSIX) ICU has no names: take US English.
  if (std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getUS();
  // ICU calls return at once when the status they are handed already holds an error, so it has to
  // start as success.
  UErrorCode status = U_ZERO_ERROR;
  icu::DateFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    int32_t n = 0;
    const icu::UnicodeString* names =
        symbols.getMonths(n, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    if (names && n >= 12)
      for (int i = 0; i < 12; ++i) s.LongMonthNames[i] = UnicodeToUtf8(names[i]);
    names = symbols.getMonths(n, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
    if (names && n >= 12)
      for (int i = 0; i < 12; ++i) s.ShortMonthNames[i] = UnicodeToUtf8(names[i]);
    // ICU numbers weekdays from 1 for Sunday and leaves entry 0 unused; therefore eight entries
    // are needed and the index is shifted by one.
    names = symbols.getWeekdays(n, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    if (names && n >= 8)
      for (int i = 0; i < 7; ++i) s.LongDayNames[i] = UnicodeToUtf8(names[i + 1]);
    names = symbols.getWeekdays(n, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
    if (names && n >= 8)
      for (int i = 0; i < 7; ++i) s.ShortDayNames[i] = UnicodeToUtf8(names[i + 1]);
    names = symbols.getAmPmStrings(n);
    if (names && n >= 2) {
      s.TimeAMString = UnicodeToUtf8(names[0]);
      s.TimePMString = UnicodeToUtf8(names[1]);
    }
  }
  const auto shortDate = IcuPattern(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  const auto longDate = IcuPattern(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  const auto shortTime = IcuPattern(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  const auto longTime = IcuPattern(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  // The separators must be known before the patterns are converted, since FromIcuPattern compares
  // each character with them. The short time uses the separator found in the long one.
  if (shortDate) s.DateSeparator = SeparatorOf(*shortDate, s.DateSeparator);
  if (longTime) s.TimeSeparator = SeparatorOf(*longTime, s.TimeSeparator);
  // Short dates keep four-digit years: two digits lose the century.
  if (shortDate) s.ShortDateFormat = FromIcuPattern(*shortDate, true, s.DateSeparator, true);
  if (longDate) s.LongDateFormat = FromIcuPattern(*longDate, true, s.DateSeparator, false);
  if (shortTime) s.ShortTimeFormat = FromIcuPattern(*shortTime, false, s.TimeSeparator, false);
  if (longTime) s.LongTimeFormat = FromIcuPattern(*longTime, false, s.TimeSeparator, false);
  return s;
}

// --- numbers of the duration readers ----------------------------------------

bool AllDigits(std::string_view s) {
  // Empty text is not a number, so the readers below reject empty parts such as the middle one of
  // "1::2".
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of digits as a 32-bit number; nullopt when it does not fit.
std::optional<int32_t> DigitsToInt32(std::string_view s) {
  // The text must already be known to hold digits only. Testing after each digit keeps v small
  // enough that the next multiplication cannot overflow, however long the text is.
  int64_t v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  }
  return int32_t(v);
}

// For parts that have passed AllDigits, so being too large is the one reason left to raise.
int32_t DigitsToInt32OrRaise(std::string_view s) {
  auto v = DigitsToInt32(s);
  if (!v) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return *v;
}

// The 64-bit parameters keep the products exact for any 32-bit input. The largest total that
// passes is 596523:14:07; minutes and seconds above 59 are simply added up.
int32_t CheckedTotalSeconds(int64_t iHours, int64_t iMinutes, int64_t iSeconds) {
  const int64_t total = iHours * 3600 + iMinutes * 60 + iSeconds;
  if (total > std::numeric_limits<int32_t>::max()) throw EIntOverflow("Integer overflow");
  return int32_t(total);
}

// Fraction digits cut or padded to three and read as milliseconds.
double FractionOf(std::string_view iDigits) {
  // Missing digits count as 0 and surplus ones are cut, not rounded: "5" gives 0.5 and "1239"
  // gives 0.123.
  int ms = 0;
  for (size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < iDigits.size() ? iDigits[i] - '0' : 0);
  return ms / 1000.0;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads exactly iCount digits, with no sign or blanks. oValue is written only on success.
bool ParseFixedDigits(std::string_view s, size_t iPos, size_t iCount, int& oValue) {
  if (iPos + iCount > s.size()) return false;
  int v = 0;
  for (size_t i = iPos; i < iPos + iCount; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  oValue = v;
  return true;
}

bool TryIsoDate(std::string_view s, size_t iPos, TDateTime& oValue) {
  int y, m, d;
  // The separators are read at fixed places, so the caller must have made sure that ten characters
  // follow from iPos.
  if (!ParseFixedDigits(s, iPos, 4, y) || s[iPos + 4] != '-' || !ParseFixedDigits(s, iPos + 5, 2, m) ||
      s[iPos + 7] != '-' || !ParseFixedDigits(s, iPos + 8, 2, d))
    return false;
  return TryEncodeDate(y, m, d, oValue);
}

// Needs eight characters from iPos, as the callers check by length. The encoder then refuses hours
// above 23 and minutes or seconds above 59.
bool TryIsoTime(std::string_view s, size_t iPos, TDateTime& oValue) {
  int h, n, sec;
  if (!ParseFixedDigits(s, iPos, 2, h) || s[iPos + 2] != ':' || !ParseFixedDigits(s, iPos + 3, 2, n) ||
      s[iPos + 5] != ':' || !ParseFixedDigits(s, iPos + 6, 2, sec))
    return false;
  return TryEncodeTime(h, n, sec, 0, oValue);
}

std::string IsoDatePart(const TDateTimeParts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

// Milliseconds are left out, not rounded up: 12:00:00.900 gives "12:00:00".
std::string IsoTimePart(const TDateTimeParts& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  return buf;
}

// Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx).
size_t Utf8Length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// --- public routines ----------------------------------------------------------

const TFormatSettings& LocaleFormatSettings() {
  // Loaded on the first call, which C++ makes safe between threads; a later change of the ICU
  // default locale has no effect.
  static const TFormatSettings settings = LoadLocaleSettings();
  return settings;
}

TDateTimeParts DecodeDateTime(TDateTime iValue) { return PartsOf(SplitValue(iValue)); }

// The month is tested before DaysInMonth uses it as an index. oValue stays untouched on failure,
// as in TryEncodeTime.
bool TryEncodeDate(int iYear, int iMonth, int iDay, TDateTime& oValue) {
  if (iYear < 1 || iYear > 9999 || iMonth < 1 || iMonth > 12 || iDay < 1 || iDay > DaysInMonth(iYear, iMonth))
    return false;
  oValue = double(DateDays(iYear, iMonth, iDay));
  return true;
}

bool TryEncodeTime(int iHour, int iMinute, int iSecond, int iMilliSecond, TDateTime& oValue) {
  if (iHour < 0 || iHour > 23 || iMinute < 0 || iMinute > 59 || iSecond < 0 || iSecond > 59 || iMilliSecond < 0 ||
      iMilliSecond > 999)
    return false;
  // The largest sum, 86399999, fits an int, so only the final division is done in floating point.
  oValue = double(((iHour * 60 + iMinute) * 60 + iSecond) * 1000 + iMilliSecond) / MSecsPerDay;
  return true;
}

// Raises EConvertError when a field is out of range, where the Try functions return false.
TDateTime EncodeDateTime(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond, int iMilliSecond) {
  TDateTime date, time;
  if (!TryEncodeDate(iYear, iMonth, iDay, date) || !TryEncodeTime(iHour, iMinute, iSecond, iMilliSecond, time))
    throw EConvertError("Invalid argument to date encode");
  return ComposeDateTime(date, time);
}

int ISODayOfWeek(TDateTime iValue) { return IsoDayOfWeekOfDays(SplitValue(iValue).Days); }

int DayOfTheYear(TDateTime iValue) {
  const TDateTimeParts p = DecodeDateTime(iValue);
  return DayOfYearOf(p.Year, p.Month, p.Day);
}

// Can differ from the calendar year around New Year: 2021-01-01 gives 2020.
int ISOWeekYear(TDateTime iValue) {
  int week, year;
  IsoWeekOf(SplitValue(iValue).Days, week, year);
  return year;
}

int ISOWeek(TDateTime iValue) {
  int week, year;
  IsoWeekOf(SplitValue(iValue).Days, week, year);
  return week;
}

TDateTime SecondsToDateTime(double iSeconds) { return iSeconds / SecsPerDay; }

double DateTimeToSeconds(TDateTime iValue) { return iValue * SecsPerDay; }

int MillisecondsToNextSecond(TDateTime iNow) {
  // The result is 1 .. 1000: a value exactly on a second gives 1000, never 0.
  return int(1000 - SplitValue(iNow).TimeMs % 1000);
}

bool PatternShowsFractions(std::string_view iPattern) {
  // Noon of a plain day, early and late in the same second.
  const TDateTime second = 36892.5;
  try {
    // Both moments share every field down to the second, so only fraction codes can make the texts
    // differ: "u", for example, gives 2 and 7.
    return FormatDateTimeEx(iPattern, second + 0.2 / SecsPerDay) != FormatDateTimeEx(iPattern, second + 0.7 / SecsPerDay);
  } catch (const std::exception&) {
    return false;
  }
}

std::string FormatDateTimeEx(std::string_view iPattern, TDateTime iValue) {
  return FormatWithLanguage(iPattern, iValue, LocaleFormatSettings(), false);
}

std::string FormatDateTimeEx(std::string_view iPattern, TDateTime iValue, const TFormatSettings& iSettings) {
  return FormatWithLanguage(iPattern, iValue, iSettings, false);
}

std::string FormatDuration(std::string_view iPattern, bool iStrip, double iSeconds) {
  return FormatDuration(iPattern, iStrip, iSeconds, LocaleFormatSettings());
}

namespace {

// Where the pattern's first minute code stands, when it shows minutes but no
// hours (codes outside quoted text); npos otherwise.
size_t MinutesWithoutHours(std::string_view iPattern) {
  // Only "n" counts, because "m" without an hour code before it is the month. An hour code
  // anywhere outside quotes ends the search with npos, even behind the minutes.
  size_t minutes = std::string_view::npos;
  char quote = 0;
  for (size_t i = 0; i < iPattern.size(); ++i) {
    const char c = iPattern[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == 'h' || c == 'H') {
      return std::string_view::npos;
    } else if ((c == 'n' || c == 'N') && minutes == std::string_view::npos) {
      minutes = i;
    }
  }
  return minutes;
}

}  // namespace

std::string FormatDuration(std::string_view iPattern, bool iStrip, double iSeconds,
                           const TFormatSettings& iSettings) {
  // With "nn:ss", 10800 seconds turn the pattern into "h:nn:ss" and give "3:00:00".
  std::string pattern(iPattern);
  // A duration of an hour or more keeps its hours also where the pattern has
  // only minutes ("nn:ss", the usual default): a 3-hour item would otherwise
  // show "0:00" and read as ending.
  if (std::abs(iSeconds) >= 3600)
    if (const size_t minutes = MinutesWithoutHours(pattern); minutes != std::string::npos) pattern.insert(minutes, "h:");
  // The number of characters behind the first "!" is the length below which stripping must not go;
  // the mark itself is removed before formatting.
  std::optional<size_t> minLength;
  if (const size_t bang = pattern.find('!'); bang != std::string::npos) {
    minLength = pattern.size() - bang - 1;
    pattern.erase(std::remove(pattern.begin(), pattern.end(), '!'), pattern.end());
  }
  std::string text = FormatWithLanguage(pattern, SecondsToDateTime(iSeconds), iSettings, true);
  if (iStrip) {
    // With "hh:n!n:ss" the minimum is 4, so 65 seconds shrink from "00:01:05" to "1:05". Without a
    // mark only zeros directly before another digit go: "00:05" becomes "0:05".
    for (;;) {
      if (minLength) {
        if (Utf8Length(text) > *minLength && !text.empty() && (text[0] == '0' || text[0] == ':' || text[0] == '.'))
          text.erase(0, 1);
        else
          break;
      } else {
        if (text.size() >= 2 && text[0] == '0' && text[1] >= '0' && text[1] <= '9')
          text.erase(0, 1);
        else
          break;
      }
    }
  }
  return text;
}

// Reads seconds, m:s or h:m:s with an optional fraction after ".". Malformed text gives 0, whereas
// well-formed numbers that are too large raise EConvertError or EIntOverflow.
double ParseDuration(std::string_view iText) {
  std::string_view rest = iText;
  std::string_view fraction;
  bool hasFraction = false;
  if (const size_t dot = rest.find('.'); dot != std::string_view::npos) {
    fraction = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
    hasFraction = true;
    if (!AllDigits(fraction)) return 0;
  }
  std::string_view parts[3];
  size_t count = 0;
  for (;;) {
    const size_t colon = rest.find(':');
    // Reached with three parts already stored, so there is a fourth; the test also protects the
    // array.
    if (count == 3) return 0;
    parts[count++] = rest.substr(0, colon);
    if (colon == std::string_view::npos) break;
    rest = rest.substr(colon + 1);
  }
  for (size_t i = 0; i < count; ++i)
    if (!AllDigits(parts[i])) return 0;
  int32_t values[3] = {0, 0, 0};
  // Aligned to the right so that the last part is always the seconds: "5:30" fills minutes and
  // seconds and gives 330.
  for (size_t i = 0; i < count; ++i) values[3 - count + i] = DigitsToInt32OrRaise(parts[i]);
  const int32_t total = CheckedTotalSeconds(values[0], values[1], values[2]);
  return total + (hasFraction ? FractionOf(fraction) : 0.0);
}

std::string FormatFloatInvariant(double iValue) {
  // The largest double has 309 digits before the point, so sign, point and three decimals still
  // fit.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, iValue, std::chars_format::fixed, 3);
  if (r.ec != std::errc()) return "0.000";
  return std::string(buf, r.ptr);
}

std::string FormatSerializedDuration(bool iCompat3x, TTimeValue iSeconds) {
  if (!iCompat3x) return FormatFloatInvariant(iSeconds);
  // The compatible form counts units of 100 ns, cut toward zero: 1.5 seconds give "15000000".
  double units = std::trunc(iSeconds * 10000000.0);
  if (!std::isfinite(units)) units = 0;
  // Just inside the int64_t range; converting a larger double would be undefined.
  units = std::clamp(units, -9.2e18, 9.2e18);
  return std::to_string(int64_t(units));
}

TTimeValue ParseSerializedDuration(bool iCompat3x, std::string_view iText, TTimeValue iDefault) {
  // [h:]m:ss[.zzz]
  {
    // The clock form is tried first, and text of another shape falls through to the plain numbers
    // below. "1:02:03.500" gives 3723 + 0.5 seconds.
    std::string_view main = iText;
    std::string_view ms;
    bool hasMs = false;
    if (const size_t dot = main.find('.'); dot != std::string_view::npos) {
      ms = main.substr(dot + 1);
      main = main.substr(0, dot);
      hasMs = true;
    }
    std::string_view parts[3];
    size_t count = 0;
    bool shaped = true;
    for (;;) {
      const size_t colon = main.find(':');
      if (count == 3) {
        shaped = false;
        break;
      }
      parts[count++] = main.substr(0, colon);
      if (colon == std::string_view::npos) break;
      main = main.substr(colon + 1);
    }
    // Stricter than ParseDuration: at least one colon, exactly two digits of seconds and, after a
    // dot, exactly three of milliseconds.
    shaped = shaped && count >= 2 && parts[count - 1].size() == 2 && (!hasMs || (ms.size() == 3 && AllDigits(ms)));
    for (size_t i = 0; shaped && i < count; ++i) shaped = AllDigits(parts[i]);
    if (shaped) {
      int64_t hours = 0;
      if (count == 3) hours = DigitsToInt32(parts[0]).value_or(0);
      const int32_t minutes = DigitsToInt32OrRaise(parts[count - 2]);
      const int32_t seconds = (parts[count - 1][0] - '0') * 10 + (parts[count - 1][1] - '0');
      const int32_t total = CheckedTotalSeconds(hours, minutes, seconds);
      return total + (hasMs ? FractionOf(ms) : 0.0);
    }
  }
  // A whole number, with a minus sign when the value is negative (an offset
  // before the start of a multi-playlist); the sign leaves the unit rule as
  // it is for the number's size.
  const bool negative = iText.size() > 1 && iText[0] == '-';
  if (const std::string_view digits = negative ? iText.substr(1) : iText; AllDigits(digits)) {
    double value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Without the compatible form the size decides the unit: "180" is 180 seconds, while
    // "15000000" is above 10000 and means 1.5 seconds in units of 100 ns. The sign is put back
    // afterwards, so "-20000000" gives -2.
    if (value > 10000 || iCompat3x) value /= 10000000.0;
    return negative ? -value : value;
  }
  return StrToFloatAnySepDef(iText, iDefault);
}

// Returns silently for an acceptable value; NaN, infinities, magnitudes above MaxStoredSeconds
// and, if iNonNegative is set, negative values raise an error naming the element and its text.
void CheckStoredTimeValue(std::string_view iElement, double iValue, std::string_view iText, bool iNonNegative) {
  if (std::isfinite(iValue) && std::fabs(iValue) <= MaxStoredSeconds && !(iNonNegative && iValue < 0)) return;
  throw EConvertError("Invalid time value in \"" + std::string(iElement) + "\": " + std::string(iText));
}

TDateTime TruncToHour(TDateTime iValue) {
  const TSplitValue split = SplitValue(iValue);
  // Integer division drops minutes and below: 10:45 is 38700000 ms, which gives 10 and then
  // 36000000.
  const int64_t hourMs = split.TimeMs / 3600000 * 3600000;
  return ComposeDateTime(double(split.Days), double(hourMs) / MSecsPerDay);
}

std::string FormatISODateTime(bool iEmptyForZero, TDateTime iValue) {
  // Exactly 0 stands for "no value" here, although it is also midnight of 1899-12-30; without the
  // flag that date is written.
  if (iEmptyForZero && iValue == 0) return {};
  const TDateTimeParts p = DecodeDateTime(iValue);
  return IsoDatePart(p) + "T" + IsoTimePart(p);
}

std::string FormatISODate(bool iEmptyForZero, TDateTime iValue) {
  if (iEmptyForZero && iValue == 0) return {};
  return IsoDatePart(DecodeDateTime(iValue));
}

std::string FormatISOTime(bool iEmptyForZero, TDateTime iValue) {
  if (iEmptyForZero && iValue == 0) return {};
  return IsoTimePart(DecodeDateTime(iValue));
}

TDateTime ParseISODateTime(std::string_view iText, TDateTime iDefault) {
  TDateTime date, time;
  // The fixed length comes first because the readers index without checking it. It also rules out
  // fractions of a second and time zones, which give iDefault.
  if (iText.size() != 19 || iText[10] != 'T' || !TryIsoDate(iText, 0, date) || !TryIsoTime(iText, 11, time))
    return iDefault;
  return ComposeDateTime(date, time);
}

TDateTime ParseISODate(std::string_view iText, TDateTime iDefault) {
  TDateTime date;
  if (iText.size() != 10 || !TryIsoDate(iText, 0, date)) return iDefault;
  return date;
}

TDateTime ParseISOTime(std::string_view iText, TDateTime iDefault) {
  TDateTime time;
  if (iText.size() != 8 || !TryIsoTime(iText, 0, time)) return iDefault;
  return time;
}

bool TryStrToDate(std::string_view iText, TDateTime& oValue, const TFormatSettings& iSettings) {
  // The order of day, month and year in the short date format.
  std::string order;
  // Only the first appearance of each letter counts, and quoted text is skipped: "dd/mm/yyyy"
  // gives the order DMY.
  const std::string& fmt = iSettings.ShortDateFormat;
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c == '"' || c == '\'') {
      const size_t j = fmt.find(c, i + 1);
      if (j == std::string::npos) break;
      i = j;
      continue;
    }
    const char u = UpperAscii(c);
    if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
  }
  // A format lacking one of the three fields gives no usable order, so month, day, year is
  // assumed.
  if (order.size() != 3) order = "MDY";

  std::string_view text = Trimmed(iText);
  std::vector<std::string_view> parts;
  // An empty separator would be found at position 0 again and again, and the loop below would
  // never end.
  const std::string& sep = iSettings.DateSeparator.empty() ? std::string("/") : iSettings.DateSeparator;
  for (;;) {
    const size_t pos = text.find(sep);
    parts.push_back(Trimmed(text.substr(0, pos)));
    if (pos == std::string_view::npos) break;
    text = text.substr(pos + sep.size());
  }
  if (parts.size() < 2 || parts.size() > 3) return false;
  for (auto p : parts)
    if (!AllDigits(p) || p.size() > 4) return false;

  // The current date supplies the year when the text has none, and the century of a two-digit
  // year.
  const TDateTimeParts today = DecodeDateTime(Now());
  int day = 0, month = 0, year = today.Year;
  bool twoDigitYear = false;
  std::string used = order;
  // With two parts the year drops out and the others keep their order: DMY becomes DM.
  if (parts.size() == 2) used.erase(used.find('Y'), 1);
  for (size_t i = 0; i < parts.size(); ++i) {
    // Cannot be empty: the parts were limited to four digits above.
    const int v = *DigitsToInt32(parts[i]);
    switch (used[i]) {
      case 'D': day = v; break;
      case 'M': month = v; break;
      default:
        year = v;
        twoDigitYear = parts[i].size() <= 2;
        break;
    }
  }
  if (twoDigitYear) {
    // Two-digit years fall into the hundred years starting 50 years ago. In 2024 the pivot is
    // 1974: "74" gives 1974, while "73" gives 1973, lies below the pivot and becomes 2073.
    const int pivot = today.Year - 50;
    year += pivot / 100 * 100;
    if (year < pivot) year += 100;
  }
  return TryEncodeDate(year, month, day, oValue);
}

std::string FormatDateByType(int iKind, const std::string& iText) {
  return FormatDateByType(iKind, iText, LocaleFormatSettings());
}

// A date is read in the order of the settings' short date format, a date-time in ISO form. Text of
// another kind, or text that cannot be read, comes back unchanged.
std::string FormatDateByType(int iKind, const std::string& iText, const TFormatSettings& iSettings) {
  constexpr int akDate = 5, akDateTime = 7;
  if (iKind == akDate) {
    TDateTime value;
    if (TryStrToDate(iText, value, iSettings)) return FormatDateTimeEx("ddddd", value, iSettings);
  } else if (iKind == akDateTime) {
    // 0 serves as the mark for unreadable text, so the moment with that value is also returned as
    // it was written.
    const TDateTime value = ParseISODateTime(iText, 0);
    if (value != 0) return FormatDateTimeEx("ddddd tt", value, iSettings);
  }
  return iText;
}

// Writes 168 characters, 24 hours for each of 7 days, one day after the other; StringToHourGrid
// reads the same order.
std::string HourGridToString(const THourGrid& iGrid) {
  std::string s;
  s.reserve(168);
  for (const auto& day : iGrid)
    for (bool hour : day) s += hour ? '1' : '0';
  return s;
}

THourGrid StringToHourGrid(std::string_view iText, bool iDefault) {
  THourGrid grid;
  for (auto& day : grid) day.fill(iDefault);
  // Position 25 is day 1, hour 1. Characters other than "1" clear the hour, hours beyond a short
  // text keep iDefault, and surplus characters are ignored.
  for (size_t i = 0; i < 168 && i < iText.size(); ++i) grid[i / 24][i % 24] = iText[i] == '1';
  return grid;
}

uint64_t TickCount64() { return GetTickCount64(); }

}  // namespace tessaron
