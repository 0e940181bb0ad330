// The standard routines scripts expect, declared with the same declaration
// texts a host uses.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include "scriptengine/Internal.h"

namespace tessaron::scriptengine {

// Returns false when the text is no number; StrToFloat turns that into an EConvertError and
// StrToFloatDef into its default.
bool TryStrToFloat(const std::string& s, double& out);

namespace {

// Being noreturn, it can stand in a condition without a return after it: the code that follows may
// rely on the check having passed.
[[noreturn]] void ConvertError(const std::string& text) { throw ScriptException("EConvertError", text); }

// Works byte by byte and so keeps the length, which StringReplace relies on. The cast to unsigned
// char is needed because toupper is undefined for negative values other than EOF.
std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}
std::string LowerS(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
// The letters of every script, by the Unicode tables (root locale).
std::string AnsiCase(const std::string& s, bool iUpper) {
  // Case mapping is done on UTF-16 and converted back, and the byte length may change: the dotless
  // i takes two bytes in UTF-8, its capital "I" one.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  if (iUpper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string r;
  u.toUTF8String(r);
  return r;
}

// StrToInt's reading: blanks before the number, none after it; decimal
// digits within the range, or hexadecimal ("$1F", "0x1F") of at most the
// width's bits, which wrap to its sign as a typecast does.
bool ParseStrictInt(const std::string& s, int iBits, int64_t& out) {
  // On false, out is left unset, so callers must test the result first. A text that is empty,
  // blank, or just a sign or hexadecimal prefix fails.
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  if (i >= s.size()) return false;
  const uint64_t maxHex = iBits == 32 ? 0xFFFFFFFFull : UINT64_MAX;
  // The negative limit is one larger, so that "-2147483648" passes at 32 bits while "2147483648"
  // does not.
  const uint64_t maxDec = iBits == 32 ? (neg ? 0x80000000ull : 0x7FFFFFFFull) : (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
  uint64_t v = 0;
  bool hex = false;
  if (s[i] == '$' || s[i] == 'x' || s[i] == 'X' || (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X'))) {
    hex = true;
    i += s[i] == '0' ? 2 : 1;
    if (i >= s.size()) return false;
  }
  for (; i < s.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    // A letter counts as a digit only after a hexadecimal prefix; 'F' gives 5 + 10 = 15. Anything
    // else, a trailing blank included, gives -1 and ends the reading.
    int d = std::isdigit(ch) ? ch - '0' : hex && std::isxdigit(ch) ? std::tolower(ch) - 'a' + 10 : -1;
    if (d < 0) return false;
    const uint64_t base = hex ? 16 : 10, limit = hex ? maxHex : maxDec;
    // Tests v * base + d <= limit without computing it, as the product could overflow. For
    // "2147483648" at 32 bits, v is 214748364 and (2147483647 - 8) / 10 is 214748363, so it is
    // refused.
    if (v > (limit - static_cast<uint64_t>(d)) / base) return false;
    v = v * base + static_cast<uint64_t>(d);
  }
  // Reinterprets the low 32 bits as signed and widens them again: "$FFFFFFFF" becomes -1,
  // "$7FFFFFFF" stays 2147483647.
  if (hex && iBits == 32) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
  // Negating in unsigned arithmetic avoids signed overflow for the smallest Int64, whose magnitude
  // has no positive counterpart.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

std::string TrimL(const std::string& s) {
  // Control characters such as tab and line feed count as blanks too, being not above ' '. The
  // unsigned comparison keeps bytes of UTF-8 letters, which would be negative as signed char, from
  // being cut.
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}
std::string TrimR(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return s.substr(0, n);
}

// ---- Dates: days since 1899-12-30 with the time as the fraction ----

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is taken to begin in March, so January and February belong to the one before and the
  // leap day falls at the year's end.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Subtracting 399 first makes the division round down for
  // negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year. (153 * n + 2) / 5 gives the days before month n: 0 for March, 31
  // for April, 61 for May, and 306 for January (n = 10).
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last constant shifts day 0 from 0000-03-01 to 1970-01-01. For that date the era is 4 and
  // doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of DaysFromCivil, going through the same March-based eras; the results come back
  // in the three reference parameters.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. With doe = 135080 this is (135080 - 92 + 3 -
  // 0) / 365 = 369, which in era 4 is the March-based year 1969.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months 0 to 9 are March to December, 10 and 11 are January and February. The latter two belong
  // to the next calendar year, hence the correction of y below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}
const int64_t kEpochOffset = 25569;  // 1970-01-01 as a day number

double EncodeDate(int64_t y, int64_t m, int64_t d) {
  // A day up to 31 is let through for any month here; the check by conversion below finds those
  // the month does not have.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) ConvertError("Invalid argument to date encode");
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  int64_t y2;
  unsigned m2, d2;
  CivilFromDays(days, y2, m2, d2);
  // A day too many spills into the next month: 2023-02-29 converts back as 2023-03-01, and 3
  // differs from 2. Comparing the month suffices, as at most three days can spill over.
  if (static_cast<int64_t>(m2) != m) ConvertError("Invalid argument to date encode");
  return static_cast<double>(days + kEpochOffset);
}
double EncodeTime(int64_t h, int64_t n, int64_t s, int64_t ms) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) ConvertError("Invalid argument to time encode");
  // The milliseconds since midnight as a part of the day: 06:00 is 21600000 / 86400000 = 0.25.
  return static_cast<double>(((h * 60 + n) * 60 + s) * 1000 + ms) / 86400000.0;
}
// Date arithmetic of the date unit: whole days and times of day kept apart,
// as a TDateTime before 1899-12-30 counts its time forwards.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int64_t DaysIn(int64_t y, int64_t m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The 0 for a month outside 1..12 makes each day fail TryEncodeDate's test d <= DaysIn, and
  // keeps the index inside the table.
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}
double DateTimeToMs(double dt) {
  // The day's sign applies to the whole part alone. For -1.25 this gives -86400000 + 21600000 =
  // -64800000, six o'clock on the day before day 0.
  const double day = std::trunc(dt);
  return day * 86400000.0 + std::fabs(dt - day) * 86400000.0;
}
double MsToDateTime(double ms) {
  // Rounding down makes the time of day non-negative: -64800000 lies in day -1 with 21600000 ms
  // left, a fraction of 0.25.
  const double day = std::floor(ms / 86400000.0);
  const double time = (ms - day * 86400000.0) / 86400000.0;
  // Before day 0 the fraction is subtracted, giving -1.25 for the example above, the form
  // DateTimeToMs reads back.
  return day >= 0 ? day + time : day - time;
}
// The span between two moments, in units of iUnitMs, its fraction dropped
// (half a millisecond of rounding forgiven, as the date unit does).
int64_t Between(double a, double b, double iUnitMs) {
  // The order of the two moments does not matter. A span of 59999.6 ms still counts as one minute,
  // since 60000.1 / 60000 truncates to 1.
  return static_cast<int64_t>(std::trunc((std::fabs(DateTimeToMs(a) - DateTimeToMs(b)) + 0.5) / iUnitMs));
}
double IncBy(double dt, double count, double iUnitMs) {
  // The start is rounded to whole milliseconds before adding, so small errors of the fraction do
  // not build up over repeated increments.
  return MsToDateTime(std::round(DateTimeToMs(dt)) + count * iUnitMs);
}

// A moment taken apart by Decode; M and D start at 1 and match calendar numbers, so tables of
// names are indexed with one less.
struct DateParts {
  int64_t Y = 0;
  unsigned M = 1, D = 1;
  int64_t H = 0, N = 0, S = 0, MS = 0;
  int DOW = 1;  // 1 = Sunday
};
// The range test below is written as a negation so that NaN, for which both comparisons are false,
// raises the error as well.
DateParts Decode(double dt) {
  // Years 1..9999, as dates can be encoded.
  if (!(dt > -693594.0 && dt < 2958466.0)) ConvertError("Invalid date");
  DateParts p;
  double dayPart = std::floor(dt);
  // Rounds to the nearest millisecond, as a time like 0.1 second has no exact binary fraction and
  // truncating could show one millisecond less.
  int64_t ms = static_cast<int64_t>(std::llround((dt - dayPart) * 86400000.0));
  int64_t day = static_cast<int64_t>(dayPart);
  // Rounding can reach a full day: a fraction of 0.9999999999 gives 86400000 ms. It is carried
  // into the next day, or the hour would be 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  CivilFromDays(day - kEpochOffset, p.Y, p.M, p.D);
  p.H = ms / 3600000;
  p.N = ms / 60000 % 60;
  p.S = ms / 1000 % 60;
  p.MS = ms % 1000;
  // Day 0 was a Saturday: (0 - 1) % 7 is -1, plus 7 is 6, plus 1 is 7. The added 7 keeps the
  // remainder non-negative for earlier days.
  p.DOW = static_cast<int>(((day - 1) % 7 + 7) % 7) + 1;
  return p;
}
double NowValue() {
  // Date, time and milliseconds all derive from this one reading, so midnight cannot fall between
  // them. The result is local time.
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) + EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
}

std::string Pad(int64_t v, int width) {
  // A number already longer than the width is kept whole: Pad(7, 2) is "07", Pad(123, 2) is "123".
  std::string s = std::to_string(v);
  while (static_cast<int>(s.size()) < width) s = "0" + s;
  return s;
}

std::string FormatDateTime(const std::string& f, double dt) {
  static const char* months[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"};
  static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  DateParts p = Decode(dt);
  std::string out;
  size_t i = 0;
  // Length of the run of one letter from i on, in either case; the length picks the form, such as
  // "d", "dd", "ddd" or "dddd".
  auto run = [&](char ch) {
    size_t n = 0;
    while (i + n < f.size() && std::tolower(static_cast<unsigned char>(f[i + n])) == ch) ++n;
    return n;
  };
  // Tells whether an "m" means minutes or the month. In "yyyy-mm-dd hh:mm" the first "mm" is the
  // month, and the second, after the hour, gives the minutes.
  bool lastWasHour = false;
  while (i < f.size()) {
    char ch = f[i];
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ch == '"' || ch == '\'') {
      size_t j = f.find(ch, i + 1);
      // Quoted text is copied unread, so letters in it are no codes. Without a closing quote it
      // runs to the end of the format.
      if (j == std::string::npos) j = f.size();
      out += f.substr(i + 1, j - i - 1);
      i = j + 1;
      continue;
    }
    size_t n;
    switch (lc) {
      case 'y':
        n = run('y');
        // One or two letters give the year in two digits, three or more in four: 2024 is "24" or
        // "2024".
        out += n <= 2 ? Pad(p.Y % 100, 2) : Pad(p.Y, 4);
        i += n;
        lastWasHour = false;
        continue;
      case 'm':
        n = run('m');
        // Three or more letters are a month name even after an hour. Once used, the flag is
        // cleared, so in "hh:mm dd/mm" the last "mm" is the month.
        if (lastWasHour && n <= 2) {
          out += n == 2 ? Pad(p.N, 2) : std::to_string(p.N);
        } else if (n >= 4) {
          out += months[p.M - 1];
        } else if (n == 3) {
          out += std::string(months[p.M - 1]).substr(0, 3);
        } else {
          out += n == 2 ? Pad(p.M, 2) : std::to_string(p.M);
        }
        i += n;
        lastWasHour = false;
        continue;
      case 'd':
        n = run('d');
        if (n >= 4) out += days[p.DOW - 1];
        else if (n == 3) out += std::string(days[p.DOW - 1]).substr(0, 3);
        else out += n == 2 ? Pad(p.D, 2) : std::to_string(p.D);
        i += n;
        lastWasHour = false;
        continue;
      case 'h':
        n = run('h');
        out += n >= 2 ? Pad(p.H, 2) : std::to_string(p.H);
        i += n;
        lastWasHour = true;
        continue;
      case 'n':
        n = run('n');
        out += n >= 2 ? Pad(p.N, 2) : std::to_string(p.N);
        i += n;
        continue;
      case 's':
        n = run('s');
        out += n >= 2 ? Pad(p.S, 2) : std::to_string(p.S);
        i += n;
        continue;
      case 'z':
        n = run('z');
        out += n >= 3 ? Pad(p.MS, 3) : std::to_string(p.MS);
        i += n;
        continue;
      default:
        out += ch;
        ++i;
        // A colon or blank keeps the link between hour and minutes, as in "hh:mm" or "hh mm". Any
        // other literal breaks it: in "hh-mm" the "mm" is the month.
        if (ch != ':' && ch != ' ') lastWasHour = false;
    }
  }
  return out;
}

// printf's text of one value, however long it is (a script may ask for up to
// 10,000 digits).
template <class T>
std::string PrintfText(const char* iFormat, int iPrecision, T iValue) {
  // The first pass writes nothing and just measures; the second fills a buffer of that size. A
  // negative length, printf's sign of an error, gives an empty text.
  const int length = std::snprintf(nullptr, 0, iFormat, iPrecision, iValue);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length), '\0');
  // The extra byte is for the terminating null, which std::string keeps room for behind its
  // characters.
  std::snprintf(text.data(), text.size() + 1, iFormat, iPrecision, iValue);
  return text;
}

// A number with a fixed count of decimals, its halves rounded away from
// zero on the 15 significant digits a Double holds ("%.0f" of 2.5 is "3",
// "%.1f" of 0.25 is "0.3"), as Object Pascal formats numbers.
std::string FixedHalfAway(double d, int decimals) {
  // Infinities, NaN and very large values go to printf, as the digit work below needs a finite
  // number and has 15 digits to offer.
  if (!std::isfinite(d) || std::fabs(d) >= 1e18) return PrintfText("%.*f", decimals, d);
  char buf[64];
  // One digit, the point and 14 more make 15 significant digits. 1.005 reads
  // "1.00500000000000e+00" here, so its half is seen although the binary value lies slightly below
  // it.
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(d));
  std::string digits(1, buf[0]);
  digits.append(buf + 2, 14);
  // The exponent plus one is the number of digits before the point: 2 for "1.2e+01".
  int intDigits = std::atoi(std::strchr(buf, 'e') + 1) + 1;
  if (intDigits <= 0) {
    // Values below 1 get leading zeros so that one digit stands before the point: 0.25 has
    // exponent -1, and "25..." becomes "025...".
    digits.insert(0, static_cast<size_t>(1 - intDigits), '0');
    intDigits = 1;
  }
  const size_t keep = static_cast<size_t>(intDigits + decimals);
  // Zeros are added so that digits[keep], the first digit to be dropped, exists even when more
  // decimals are asked for than there are digits.
  if (digits.size() <= keep) digits.append(keep + 1 - digits.size(), '0');
  const bool up = digits[keep] >= '5';
  digits.resize(keep);
  if (up) {
    // Carries through trailing nines. For 9.96 with one decimal "99" becomes "00"; the carry then
    // leaves the front, "100" gets a second integer digit, and the result is "10.0".
    size_t i = keep;
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(0, 1, '1');
      ++intDigits;
    } else {
      ++digits[i - 1];
    }
  }
  std::string intPart = digits.substr(0, static_cast<size_t>(intDigits));
  // Leading zeros of the integer part go, but one stays when there is nothing else, as in "0.3".
  const size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  std::string r = intPart;
  if (decimals > 0) r += "." + digits.substr(static_cast<size_t>(intDigits));
  // The minus sign needs a digit other than zero in the rounded result: -0.001 with two decimals
  // is "0.00", not "-0.00".
  if (d < 0 && digits.find_first_not_of('0') != std::string::npos) r.insert(0, 1, '-');
  return r;
}

// "0.00", "#,##0.0", "0": digits after the point and thousands separators.
std::string FormatFloatPattern(const std::string& fmt, double v) {
  size_t dot = fmt.find('.');
  int decimals = 0;
  if (dot != std::string::npos)
    for (size_t i = dot + 1; i < fmt.size() && (fmt[i] == '0' || fmt[i] == '#'); ++i) ++decimals;
  // A comma asks for separators only when it stands before the point, or when there is no point.
  bool thousands = fmt.find(',') != std::string::npos && (dot == std::string::npos || fmt.find(',') < dot);
  std::string s = FixedHalfAway(v, decimals);
  if (thousands) {
    // The sign is kept out of the grouping, so "-123" does not become "-,123".
    size_t start = s[0] == '-' ? 1 : 0;
    size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    // Goes from right to left, so an insertion does not move the places still to come:
    // "1234567.89" becomes "1234,567.89", then "1,234,567.89".
    for (int64_t pos = static_cast<int64_t>(end) - 3; pos > static_cast<int64_t>(start); pos -= 3) s.insert(static_cast<size_t>(pos), ",");
  }
  return s;
}

std::mt19937_64& Rng() {
  // Each thread has its own generator, which needs no lock. It starts from a fixed seed, so a
  // thread that never calls Randomize repeats the same sequence; Randomize reseeds the calling
  // thread's generator alone.
  thread_local std::mt19937_64 rng{0x5eed};
  return rng;
}

// Paths are separated by "/" (and "\\" of paths written on Windows); a colon
// is part of a file name.
std::string ExtractPath(const std::string& f) {
  // The last separator stays with the path: "/a/b.txt" splits into "/a/" here and "b.txt" in
  // ExtractName. Without a separator the path is empty.
  size_t p = f.find_last_of("/\\");
  return p == std::string::npos ? std::string() : f.substr(0, p + 1);
}
std::string ExtractName(const std::string& f) {
  size_t p = f.find_last_of("/\\");
  return p == std::string::npos ? f : f.substr(p + 1);
}
std::string ExtractExt(const std::string& f) {
  // Searching for separators together with the dot keeps a dot in a folder's name from counting:
  // in "/a.b/c" the last hit is '/', so there is no extension.
  size_t p = f.find_last_of("./\\");
  return p == std::string::npos || f[p] != '.' ? std::string() : f.substr(p);
}

}  // namespace

// The bits hexadecimal digits show: a negative number of Integer's range
// is an Integer (8 digits, "FFFFFFFF" for -1) unless more digits are asked.
static unsigned long long HexBits(int64_t v, int64_t iDigits) {
  if (v < 0 && v >= INT32_MIN && iDigits <= 8) return static_cast<uint32_t>(v);
  // Values below Integer's range keep all 64 bits whatever the digits asked: -2147483649 shows as
  // "FFFFFFFF7FFFFFFF".
  return static_cast<unsigned long long>(v);
}

// The result is at least 0 and below 1, drawn from the calling thread's generator.
double RandomFloat() { return std::uniform_real_distribution<double>(0.0, 1.0)(Rng()); }

std::string FormatText(const std::string& fmt, const Value& args) {
  // Null when the value holds no array. Text without specifiers still works then, while a
  // specifier that needs an argument fails. The index next moves through the array as values,
  // widths and precisions are taken.
  auto* a = dynamic_cast<AggObj*>(args.o.get());
  size_t next = 0;
  std::string out;
  // Does not return, since ConvertError throws. The code after each call depends on this, as it
  // uses the argument without testing it again.
  auto fail = [&](const std::string& spec) -> void { ConvertError("Format '" + spec + "' invalid or incompatible with argument"); };
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      out += '%';
      continue;
    }
    // %[index:][-][width][.prec]type
    size_t j = i;
    int64_t num = -1;
    // Reads a number at j, or takes it from the next argument for '*'. -1 means that none was
    // given, -2 that '*' found no argument left.
    auto readNum = [&]() {
      int64_t v = -1;
      if (j < fmt.size() && fmt[j] == '*') {
        ++j;
        if (!a || next >= a->v.size()) return int64_t{-2};
        // The argument is used up here, so in "%*.*f" the order is width, precision, value: 8, 2
        // and 3.14159 give "3.14" with four blanks before it.
        return std::clamp<int64_t>(ToInt(a->v[next++]), -1, 10000);
      }
      while (j < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[j]))) {
        v = (v < 0 ? 0 : v) * 10 + (fmt[j] - '0');
        // The cap limits how much text one specifier can ask for and also keeps a long row of
        // digits from overflowing v.
        if (v > 10000) v = 10000;
        ++j;
      }
      return v;
    };
    num = readNum();
    if (j < fmt.size() && fmt[j] == ':') {
      // An index moves next for good, and later specifiers go on from there: after "%1:s" a plain
      // "%s" takes argument 2.
      if (num >= 0) next = static_cast<size_t>(num);
      ++j;
      num = -1;
    }
    bool left = false;
    if (j < fmt.size() && fmt[j] == '-') {
      left = true;
      ++j;
    }
    // A number without a colon after it was already the width. If none was read, the width may
    // still follow the '-', as in "%-10s".
    int64_t width = num >= 0 ? num : readNum();
    int64_t prec = -1;
    if (j < fmt.size() && fmt[j] == '.') {
      ++j;
      prec = readNum();
      // A point without digits means precision 0, which differs from no point at all, where prec
      // stays -1 and the type's default applies.
      if (prec < 0) prec = 0;
    }
    if (j >= fmt.size()) {
      fail(fmt.substr(start));
      break;
    }
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[j])));
    std::string spec = fmt.substr(start, j - start + 1);
    // The loop's own increment then steps past the type letter.
    i = j;
    if (!a || next >= a->v.size()) fail(spec);
    const Value& v = a->v[next++];
    std::string s;
    switch (type) {
      case 'd':
      case 'u': {
        if (v.k != VK::Int && v.k != VK::Bool) fail(spec);
        // For 'u' the low 32 bits are shown unsigned, so -1 becomes "4294967295"; 'd' shows the
        // full signed value.
        s = std::to_string(type == 'u' ? static_cast<int64_t>(static_cast<uint32_t>(v.i)) : v.i);
        // Precision is the least number of digits, and the zeros go behind the sign: "%.5d" of -42
        // is "-00042".
        if (prec > 0) {
          bool neg = !s.empty() && s[0] == '-';
          std::string digits = neg ? s.substr(1) : s;
          while (static_cast<int64_t>(digits.size()) < prec) digits = "0" + digits;
          s = (neg ? "-" : "") + digits;
        }
        break;
      }
      case 'x':
        if (v.k != VK::Int) fail(spec);
        s = PrintfText("%.*llX", static_cast<int>(prec < 0 ? 0 : prec), HexBits(v.i, 8));
        break;
      case 'f':
      case 'n':
      case 'e':
      case 'g':
      case 'm': {
        if (v.k != VK::Float && v.k != VK::Int) fail(spec);
        double d = v.k == VK::Float ? v.d : static_cast<double>(v.i);
        if (type == 'g') {
          // Without a precision FormatFloat writes the number, as for FloatToStr; with one,
          // printf's G form counts significant digits.
          s = prec < 0 ? FormatFloat(d) : PrintfText("%.*G", static_cast<int>(prec), d);
        } else if (type == 'e') {
          s = PrintfText("%.*E", static_cast<int>(prec < 0 ? 15 : prec), d);
        } else {
          // Two decimals unless told otherwise. 'n' and 'm' go through a pattern with p zeros,
          // which FormatFloatPattern counts back into p decimals: 1234.5 gives "1,234.50".
          int p = static_cast<int>(prec < 0 ? 2 : prec);
          s = type == 'f' ? FixedHalfAway(d, p)
                          : FormatFloatPattern(p > 0 ? "#,##0." + std::string(static_cast<size_t>(p), '0') : "#,##0", d);
        }
        break;
      }
      case 's':
        if (v.k != VK::Str && v.k != VK::Empty) fail(spec);
        s = v.s;
        // Here precision is the greatest length, counted in bytes: "%.3s" of "abcdef" is "abc".
        if (prec >= 0 && static_cast<int64_t>(s.size()) > prec) s.resize(static_cast<size_t>(prec));
        break;
      default:
        fail(spec);
    }
    // Width is a minimum; a longer text is never cut. Blanks go in front unless '-' was given.
    if (width > 0 && static_cast<int64_t>(s.size()) < width) {
      std::string padding(static_cast<size_t>(width) - s.size(), ' ');
      s = left ? s + padding : padding + s;
    }
    out += s;
  }
  return out;
}

// Pairs a script declaration with the function that carries it out. The numbers passed to c.Int,
// c.Str and the like are the places of the parameters in the declaration text, from 0, so both
// must change together. Parameters declared var are written through c.Arg.
const std::vector<BuiltinDecl>& StandardFunctions() {
  // Never destroyed: a script thread may still compile while the program's
  // static objects go at its end.
  static const std::vector<BuiltinDecl>& list = *new const std::vector<BuiltinDecl>{
      {"function IntToStr(Value: Int64): string", [](HostCall& c) { c.Result = Value::Str(std::to_string(c.Int(0))); }},
      {"function IntToHex(Value: Int64; Digits: Integer): string",
       [](HostCall& c) {
         char buf[40];
         // The cap of 32 digits keeps the text and its terminating null inside buf; a negative
         // count means 0.
         int digits = static_cast<int>(std::clamp<int64_t>(c.Int(1), 0, 32));
         std::snprintf(buf, sizeof buf, "%0*llX", digits, HexBits(c.Int(0), digits));
         c.Result = Value::Str(buf);
       }},
      {"function StrToInt(S: string): Integer",
       [](HostCall& c) {
         int64_t v;
         if (!ParseStrictInt(c.Str(0), 32, v)) ConvertError("'" + c.Str(0) + "' is not a valid integer value");
         c.Result = Value::Int(v);
       }},
      {"function StrToIntDef(S: string; Default: Integer): Integer",
       [](HostCall& c) {
         int64_t v;
         // The default also stands in for numbers outside the 32-bit range, such as "3000000000".
         c.Result = Value::Int(ParseStrictInt(c.Str(0), 32, v) ? v : c.Int(1));
       }},
      {"function StrToInt64(S: string): Int64",
       [](HostCall& c) {
         int64_t v;
         if (!ParseStrictInt(c.Str(0), 64, v)) ConvertError("'" + c.Str(0) + "' is not a valid integer value");
         c.Result = Value::Int(v);
       }},
      {"function StrToInt64Def(S: string; Default: Int64): Int64",
       [](HostCall& c) {
         int64_t v;
         c.Result = Value::Int(ParseStrictInt(c.Str(0), 64, v) ? v : c.Int(1));
       }},
      {"function StrToFloat(S: string): Double",
       [](HostCall& c) {
         double v;
         if (!TryStrToFloat(c.Str(0), v)) ConvertError("'" + c.Str(0) + "' is not a valid floating point value");
         c.Result = Value::Float(v);
       }},
      {"function StrToFloatDef(S: string; Default: Double): Double",
       [](HostCall& c) {
         double v;
         c.Result = Value::Float(TryStrToFloat(c.Str(0), v) ? v : c.Float(1));
       }},
      {"function FloatToStr(Value: Double): string", [](HostCall& c) { c.Result = Value::Str(FormatFloat(c.Float(0))); }},
      {"function FormatFloat(Format: string; Value: Double): string",
       [](HostCall& c) { c.Result = Value::Str(FormatFloatPattern(c.Str(0), c.Float(1))); }},
      {"function Format(Fmt: string; Args: array of const): string",
       [](HostCall& c) { c.Result = Value::Str(FormatText(c.Str(0), c.Arg(1))); }},
      {"function UpperCase(S: string): string", [](HostCall& c) { c.Result = Value::Str(Upper(c.Str(0))); }},
      {"function LowerCase(S: string): string", [](HostCall& c) { c.Result = Value::Str(LowerS(c.Str(0))); }},
      {"function AnsiUpperCase(S: string): string", [](HostCall& c) { c.Result = Value::Str(AnsiCase(c.Str(0), true)); }},
      {"function AnsiLowerCase(S: string): string", [](HostCall& c) { c.Result = Value::Str(AnsiCase(c.Str(0), false)); }},
      {"function AnsiCompareText(S1, S2: string): Integer",
       [](HostCall& c) {
         icu::UnicodeString a = icu::UnicodeString::fromUTF8(c.Str(0)), b = icu::UnicodeString::fromUTF8(c.Str(1));
         // Compares with Unicode case folding, so it does not depend on a language, and letters
         // may fold to several: the German sharp s equals "ss".
         const int8_t r = a.caseCompare(b, U_FOLD_CASE_DEFAULT);
         c.Result = Value::Int(r < 0 ? -1 : r > 0 ? 1 : 0);
       }},
      {"function AnsiSameText(S1, S2: string): Boolean",
       [](HostCall& c) {
         icu::UnicodeString a = icu::UnicodeString::fromUTF8(c.Str(0)), b = icu::UnicodeString::fromUTF8(c.Str(1));
         c.Result = Value::Bool(a.caseCompare(b, U_FOLD_CASE_DEFAULT) == 0);
       }},
      {"function Trim(S: string): string", [](HostCall& c) { c.Result = Value::Str(TrimL(TrimR(c.Str(0)))); }},
      {"function TrimLeft(S: string): string", [](HostCall& c) { c.Result = Value::Str(TrimL(c.Str(0))); }},
      {"function TrimRight(S: string): string", [](HostCall& c) { c.Result = Value::Str(TrimR(c.Str(0))); }},
      {"function StringOfChar(Ch: Char; Count: Integer): string",
       [](HostCall& c) {
         // A negative count gives an empty text, and the upper bound of 67108864 characters limits
         // the memory one call can take.
         int64_t n = std::clamp<int64_t>(c.Int(1), 0, int64_t{1} << 26);
         std::string one = CharToString(c.Int(0));
         std::string r;
         // One character may take several bytes, hence the product.
         r.reserve(static_cast<size_t>(n) * one.size());
         for (int64_t i = 0; i < n; ++i) r += one;
         c.Result = Value::Str(r);
       }},
      {"function StringReplace(S, OldPattern, NewPattern: string; Flags: TReplaceFlags): string",
       [](HostCall& c) {
         std::string s = c.Str(0), from = c.Str(1), to = c.Str(2);
         // Element 0 of the flag set asks for all occurrences, element 1 for ignoring case.
         bool all = SetHas(c.Arg(3).s, 0), ignoreCase = SetHas(c.Arg(3).s, 1);
         // An empty pattern matches at each position without moving pos on, so the loop below
         // would never end.
         if (from.empty()) {
           c.Result = Value::Str(s);
           return;
         }
         // The search runs on upper-cased copies while the output is cut from s. This works
         // because Upper keeps each byte's position; AnsiCase could shift them.
         std::string hay = ignoreCase ? Upper(s) : s, needle = ignoreCase ? Upper(from) : from;
         std::string out;
         size_t pos = 0;
         for (;;) {
           size_t p = hay.find(needle, pos);
           if (p == std::string::npos) break;
           out += s.substr(pos, p - pos) + to;
           // Searching goes on behind the match in the source text, so the inserted text is not
           // searched again: replacing "a" by "aa" comes to an end.
           pos = p + from.size();
           if (!all) break;
         }
         out += s.substr(pos);
         c.Result = Value::Str(out);
       }},
      {"function CompareText(S1, S2: string): Integer",
       [](HostCall& c) {
         // Just the sign of the comparison is passed on, as the size of compare's result has no
         // fixed meaning.
         int r = Upper(c.Str(0)).compare(Upper(c.Str(1)));
         c.Result = Value::Int(r < 0 ? -1 : r > 0 ? 1 : 0);
       }},
      {"function CompareStr(S1, S2: string): Integer",
       [](HostCall& c) {
         // Compares byte values, so capitals sort before small letters: "B" comes before "a".
         int r = c.Str(0).compare(c.Str(1));
         c.Result = Value::Int(r < 0 ? -1 : r > 0 ? 1 : 0);
       }},
      {"function SameText(S1, S2: string): Boolean", [](HostCall& c) { c.Result = Value::Bool(Upper(c.Str(0)) == Upper(c.Str(1))); }},
      {"function QuotedStr(S: string): string",
       [](HostCall& c) {
         std::string r = "'";
         for (char ch : c.Str(0)) {
           r += ch;
           // A quote inside is doubled, as in a script literal: it's becomes 'it''s'.
           if (ch == '\'') r += '\'';
         }
         c.Result = Value::Str(r + "'");
       }},
      {"function BoolToStr(B: Boolean; UseBoolStrs: Boolean = False): string",
       [](HostCall& c) { c.Result = Value::Str(c.Bool(1) ? (c.Bool(0) ? "True" : "False") : (c.Bool(0) ? "-1" : "0")); }},
      {"function StrToBool(S: string): Boolean", [](HostCall& c) { c.Result = Value::Bool(ToBool(Value::Str(c.Str(0)))); }},
      {"function Now: TDateTime", [](HostCall& c) { c.Result = Value::Float(NowValue()); }},
      {"function Date: TDateTime", [](HostCall& c) { c.Result = Value::Float(std::floor(NowValue())); }},
      {"function Time: TDateTime",
       [](HostCall& c) {
         // The clock is read once; two readings around midnight could give a fraction of the wrong
         // day.
         double n = NowValue();
         c.Result = Value::Float(n - std::floor(n));
       }},
      {"function EncodeDate(Year, Month, Day: Word): TDateTime", [](HostCall& c) { c.Result = Value::Float(EncodeDate(c.Int(0), c.Int(1), c.Int(2))); }},
      {"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(EncodeTime(c.Int(0), c.Int(1), c.Int(2), c.Int(3))); }},
      {"procedure DecodeDate(DateTime: TDateTime; var Year, Month, Day: Word)",
       [](HostCall& c) {
         DateParts p = Decode(c.Float(0));
         // The results go back through the var parameters; argument 0 is left as it is.
         c.Arg(1) = Value::Int(p.Y);
         c.Arg(2) = Value::Int(p.M);
         c.Arg(3) = Value::Int(p.D);
       }},
      {"procedure DecodeTime(DateTime: TDateTime; var Hour, Min, Sec, MSec: Word)",
       [](HostCall& c) {
         DateParts p = Decode(c.Float(0));
         c.Arg(1) = Value::Int(p.H);
         c.Arg(2) = Value::Int(p.N);
         c.Arg(3) = Value::Int(p.S);
         c.Arg(4) = Value::Int(p.MS);
       }},
      {"function DayOfWeek(DateTime: TDateTime): Integer", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).DOW); }},
      {"function EncodeDateTime(AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word): TDateTime",
       [](HostCall& c) {
         c.Result = Value::Float(EncodeDate(c.Int(0), c.Int(1), c.Int(2)) + EncodeTime(c.Int(3), c.Int(4), c.Int(5), c.Int(6)));
       }},
      {"procedure DecodeDateTime(AValue: TDateTime; var AYear, AMonth, ADay, AHour, AMinute, ASecond, AMilliSecond: Word)",
       [](HostCall& c) {
         DateParts p = Decode(c.Float(0));
         // The order must match the var parameters of the declaration, which start at argument 1.
         const int64_t parts[] = {p.Y, p.M, p.D, p.H, p.N, p.S, p.MS};
         for (int i = 0; i < 7; ++i) c.Arg(i + 1) = Value::Int(parts[i]);
       }},
      {"function TryEncodeDate(Year, Month, Day: Word; var Date: TDateTime): Boolean",
       [](HostCall& c) {
         const int64_t y = c.Int(0), m = c.Int(1), d = c.Int(2);
         // Everything EncodeDate could object to is tested here first, so it does not throw.
         // DaysIn covers the month as well, as it gives 0 for a wrong one.
         const bool ok = y >= 1 && y <= 9999 && d >= 1 && d <= DaysIn(y, m);
         // On failure the var parameter keeps its value, and False is the only sign.
         if (ok) c.Arg(3) = Value::Float(EncodeDate(y, m, d));
         c.Result = Value::Bool(ok);
       }},
      {"function TryEncodeTime(Hour, Min, Sec, MSec: Word; var Time: TDateTime): Boolean",
       [](HostCall& c) {
         const int64_t h = c.Int(0), n = c.Int(1), sec = c.Int(2), ms = c.Int(3);
         // The same ranges as in EncodeTime, so that call cannot throw.
         const bool ok = h >= 0 && h <= 23 && n >= 0 && n <= 59 && sec >= 0 && sec <= 59 && ms >= 0 && ms <= 999;
         if (ok) c.Arg(4) = Value::Float(EncodeTime(h, n, sec, ms));
         c.Result = Value::Bool(ok);
       }},
      {"function IsLeapYear(Year: Word): Boolean", [](HostCall& c) { c.Result = Value::Bool(IsLeap(c.Int(0))); }},
      {"function DaysInAMonth(AYear, AMonth: Word): Word", [](HostCall& c) { c.Result = Value::Int(DaysIn(c.Int(0), c.Int(1))); }},
      {"function DaysInMonth(AValue: TDateTime): Word",
       [](HostCall& c) {
         DateParts p = Decode(c.Float(0));
         c.Result = Value::Int(DaysIn(p.Y, p.M));
       }},
      {"function YearOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).Y); }},
      {"function MonthOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).M); }},
      {"function DayOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).D); }},
      {"function HourOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).H); }},
      {"function MinuteOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).N); }},
      {"function SecondOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).S); }},
      {"function MilliSecondOf(AValue: TDateTime): Word", [](HostCall& c) { c.Result = Value::Int(Decode(c.Float(0)).MS); }},
      {"function DayOfTheWeek(AValue: TDateTime): Word",
       [](HostCall& c) { c.Result = Value::Int((Decode(c.Float(0)).DOW + 5) % 7 + 1); }},  // Monday is 1
      {"function DayOfTheYear(AValue: TDateTime): Word",
       [](HostCall& c) {
         DateParts p = Decode(c.Float(0));
         // The distance to 1 January plus one, so that day itself is 1: for 2 February it is 32 +
         // 1 = 33.
         c.Result = Value::Int(static_cast<int64_t>(std::floor(c.Float(0))) -
                               static_cast<int64_t>(EncodeDate(p.Y, 1, 1)) + 1);
       }},
      {"function DateOf(AValue: TDateTime): TDateTime", [](HostCall& c) { c.Result = Value::Float(std::trunc(c.Float(0))); }},
      {"function TimeOf(AValue: TDateTime): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(std::fabs(c.Float(0) - std::trunc(c.Float(0)))); }},
      {"function StartOfTheDay(AValue: TDateTime): TDateTime", [](HostCall& c) { c.Result = Value::Float(std::trunc(c.Float(0))); }},
      {"function EndOfTheDay(AValue: TDateTime): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(std::trunc(c.Float(0)) + EncodeTime(23, 59, 59, 999)); }},
      {"function IsSameDay(AValue, ABasis: TDateTime): Boolean",
       [](HostCall& c) { c.Result = Value::Bool(std::trunc(c.Float(0)) == std::trunc(c.Float(1))); }},
      {"function CompareDateTime(A, B: TDateTime): Integer",
       [](HostCall& c) {
         // Compares on the millisecond line, as raw values before day 0 would order the times of a
         // day backwards: -1.25 is 06:00 and -1.75 is 18:00 of the same day.
         const double a = DateTimeToMs(c.Float(0)), b = DateTimeToMs(c.Float(1));
         // Moments less than a millisecond apart count as equal, which absorbs the rounding of
         // fractions.
         c.Result = Value::Int(std::fabs(a - b) < 1 ? 0 : a < b ? -1 : 1);
       }},
      {"function CompareDate(A, B: TDateTime): Integer",
       [](HostCall& c) {
         // Truncating drops the time on either side of day 0, so two times of one day compare
         // equal.
         const double a = std::trunc(c.Float(0)), b = std::trunc(c.Float(1));
         c.Result = Value::Int(a == b ? 0 : a < b ? -1 : 1);
       }},
      {"function IncMilliSecond(AValue: TDateTime; ANumberOfMilliSeconds: Int64 = 1): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(IncBy(c.Float(0), static_cast<double>(c.Int(1)), 1)); }},
      {"function IncSecond(AValue: TDateTime; ANumberOfSeconds: Int64 = 1): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(IncBy(c.Float(0), static_cast<double>(c.Int(1)), 1000)); }},
      {"function IncMinute(AValue: TDateTime; ANumberOfMinutes: Int64 = 1): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(IncBy(c.Float(0), static_cast<double>(c.Int(1)), 60000)); }},
      {"function IncHour(AValue: TDateTime; ANumberOfHours: Int64 = 1): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(IncBy(c.Float(0), static_cast<double>(c.Int(1)), 3600000)); }},
      {"function IncDay(AValue: TDateTime; ANumberOfDays: Integer = 1): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(c.Float(0) + static_cast<double>(c.Int(1))); }},
      {"function IncWeek(AValue: TDateTime; ANumberOfWeeks: Integer = 1): TDateTime",
       [](HostCall& c) { c.Result = Value::Float(c.Float(0) + 7.0 * static_cast<double>(c.Int(1))); }},
      {"function IncMonth(DateTime: TDateTime; NumberOfMonths: Integer = 1): TDateTime",
       [](HostCall& c) {
         // The day stays, or becomes the last of a shorter month; the time stays.
         const double dt = c.Float(0);
         DateParts p = Decode(dt);
         // Counts months from year 0 with January as 0, so that adding can cross any number of
         // years: January 2024 plus 1 is 24289.
         int64_t months = p.Y * 12 + (p.M - 1) + c.Int(1);
         // The second branch rounds down for negative counts, which keeps m within 1..12. 24289
         // gives year 2024 and month 24289 - 24288 + 1 = 2. A year outside 1..9999 is then refused
         // by EncodeDate.
         const int64_t y = months >= 0 ? months / 12 : -((-months + 11) / 12), m = months - y * 12 + 1;
         // 31 January 2024 plus one month becomes 29 February, the smaller of 31 and 29.
         const int64_t d = std::min<int64_t>(p.D, DaysIn(y, m));
         c.Result = Value::Float(EncodeDate(y, m, d) + (dt >= 0 ? 1 : -1) * (dt - std::trunc(dt)));
       }},
      {"function IncYear(AValue: TDateTime; ANumberOfYears: Integer = 1): TDateTime",
       [](HostCall& c) {
         const double dt = c.Float(0);
         DateParts p = Decode(dt);
         const int64_t y = p.Y + c.Int(1);
         // Matters for 29 February: one year after 2024-02-29 is 2025-02-28.
         const int64_t d = std::min<int64_t>(p.D, DaysIn(y, p.M));
         c.Result = Value::Float(EncodeDate(y, p.M, d) + (dt >= 0 ? 1 : -1) * (dt - std::trunc(dt)));
       }},
      {"function MilliSecondsBetween(ANow, AThen: TDateTime): Int64",
       [](HostCall& c) { c.Result = Value::Int(Between(c.Float(0), c.Float(1), 1)); }},
      {"function SecondsBetween(ANow, AThen: TDateTime): Int64",
       [](HostCall& c) { c.Result = Value::Int(Between(c.Float(0), c.Float(1), 1000)); }},
      {"function MinutesBetween(ANow, AThen: TDateTime): Int64",
       [](HostCall& c) { c.Result = Value::Int(Between(c.Float(0), c.Float(1), 60000)); }},
      {"function HoursBetween(ANow, AThen: TDateTime): Int64",
       [](HostCall& c) { c.Result = Value::Int(Between(c.Float(0), c.Float(1), 3600000)); }},
      {"function DaysBetween(ANow, AThen: TDateTime): Integer",
       [](HostCall& c) { c.Result = Value::Int(Between(c.Float(0), c.Float(1), 86400000)); }},
      {"function WeeksBetween(ANow, AThen: TDateTime): Integer",
       [](HostCall& c) { c.Result = Value::Int(Between(c.Float(0), c.Float(1), 7 * 86400000.0)); }},
      {"function DaySpan(ANow, AThen: TDateTime): Double",
       [](HostCall& c) { c.Result = Value::Float(std::fabs(DateTimeToMs(c.Float(0)) - DateTimeToMs(c.Float(1))) / 86400000.0); }},
      {"function FormatDateTime(Format: string; DateTime: TDateTime): string",
       [](HostCall& c) { c.Result = Value::Str(FormatDateTime(c.Str(0), c.Float(1))); }},
      {"function DateToStr(DateTime: TDateTime): string", [](HostCall& c) { c.Result = Value::Str(FormatDateTime("yyyy-mm-dd", c.Float(0))); }},
      {"function TimeToStr(DateTime: TDateTime): string", [](HostCall& c) { c.Result = Value::Str(FormatDateTime("hh:nn:ss", c.Float(0))); }},
      {"function DateTimeToStr(DateTime: TDateTime): string",
       [](HostCall& c) { c.Result = Value::Str(FormatDateTime("yyyy-mm-dd hh:nn:ss", c.Float(0))); }},
      {"procedure Sleep(Milliseconds: Cardinal)",
       [](HostCall& c) {
         // In short steps, so that an abort request ends the wait.
         auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(c.Int(0), 0, int64_t{1} << 40));
         // The abort is asked before each step, so a request ends the wait after about 20 ms at
         // the latest. The steady clock keeps changes of the system time from stretching or
         // shortening it.
         while (!c.Aborted()) {
           auto now = std::chrono::steady_clock::now();
           if (now >= end) break;
           // The last step is cut to the time left, so the steps do not add up to more than was
           // asked.
           std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
         }
       }},
      {"function GetTickCount: Cardinal",
       [](HostCall& c) {
         auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
         // Keeps the low 32 bits, so the count starts again from 0 after 4294967296 ms, about 49.7
         // days; scripts that take differences must allow for that.
         c.Result = Value::Int(static_cast<int64_t>(static_cast<uint32_t>(ms)));
       }},
      {"procedure Randomize", [](HostCall&) { Rng().seed(std::random_device{}()); }},
      {"function Sqrt(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::sqrt(c.Float(0))); }},
      {"function Sin(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::sin(c.Float(0))); }},
      {"function Cos(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::cos(c.Float(0))); }},
      {"function ArcTan(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::atan(c.Float(0))); }},
      {"function Exp(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::exp(c.Float(0))); }},
      {"function Ln(X: Double): Double",
       [](HostCall& c) {
         // std::log would quietly give minus infinity or NaN here; the exception makes the script
         // see the failure.
         if (c.Float(0) <= 0) throw std::runtime_error("Invalid floating point operation");
         c.Result = Value::Float(std::log(c.Float(0)));
       }},
      {"function Power(Base, Exponent: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::pow(c.Float(0), c.Float(1))); }},
      {"function Int(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(std::trunc(c.Float(0))); }},
      {"function Frac(X: Double): Double", [](HostCall& c) { c.Result = Value::Float(c.Float(0) - std::trunc(c.Float(0))); }},
      {"function Odd(X: Int64): Boolean", [](HostCall& c) { c.Result = Value::Bool((c.Int(0) & 1) != 0); }},
      {"function VarIsNull(V: Variant): Boolean", [](HostCall& c) { c.Result = Value::Bool(c.Arg(0).k == VK::Null); }},
      {"function VarIsEmpty(V: Variant): Boolean", [](HostCall& c) { c.Result = Value::Bool(c.Arg(0).k == VK::Empty); }},
      {"function VarToStr(V: Variant): string", [](HostCall& c) { c.Result = Value::Str(ToStr(c.Arg(0))); }},
      {"function ExtractFileName(FileName: string): string", [](HostCall& c) { c.Result = Value::Str(ExtractName(c.Str(0))); }},
      {"function ExtractFilePath(FileName: string): string", [](HostCall& c) { c.Result = Value::Str(ExtractPath(c.Str(0))); }},
      {"function ExtractFileDir(FileName: string): string",
       [](HostCall& c) {
         std::string p = ExtractPath(c.Str(0));
         // The separator goes unless it is the whole path: "/a/b" gives "/a", but "/b" gives "/".
         if (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
         c.Result = Value::Str(p);
       }},
      {"function ExtractFileExt(FileName: string): string", [](HostCall& c) { c.Result = Value::Str(ExtractExt(c.Str(0))); }},
      {"function ChangeFileExt(FileName, Extension: string): string",
       [](HostCall& c) {
         std::string f = c.Str(0);
         std::string ext = ExtractExt(f);
         // The new extension must bring its own dot. A name without an extension gets it appended,
         // as ext is empty then.
         c.Result = Value::Str(f.substr(0, f.size() - ext.size()) + c.Str(1));
       }},
      {"function IncludeTrailingPathDelimiter(S: string): string",
       [](HostCall& c) {
         std::string s = c.Str(0);
         // The test for empty comes first, as back() may not be called on an empty text; such a
         // text becomes "/". An existing backslash counts as a delimiter too.
         if (s.empty() || (s.back() != '/' && s.back() != '\\')) s += '/';
         c.Result = Value::Str(s);
       }},
      {"function ExcludeTrailingPathDelimiter(S: string): string",
       [](HostCall& c) {
         std::string s = c.Str(0);
         // Removes one delimiter at most, and leaves a lone "/" in place, since the root would
         // otherwise become an empty path.
         if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
         c.Result = Value::Str(s);
       }},
      {"function FileExists(FileName: string): Boolean",
       [](HostCall& c) {
         std::error_code ec;
         // The overload with an error code answers False for a missing file or an unreadable path
         // instead of throwing. Symbolic links are followed, and a directory gives False.
         c.Result = Value::Bool(std::filesystem::is_regular_file(c.Str(0), ec));
       }},
      {"function DirectoryExists(Directory: string): Boolean",
       [](HostCall& c) {
         std::error_code ec;
         // Errors mean False here too, so a script cannot tell a missing directory from one it may
         // not look at.
         c.Result = Value::Bool(std::filesystem::is_directory(c.Str(0), ec));
       }},
  };
  return list;
}

}  // namespace tessaron::scriptengine
