/*
 * Checks the date, time and duration helpers by comparing formatted text and parsed numbers with
 * fixed expectations. The larger groups are parameterized: a table of cases feeds one test body,
 * which passes the pattern or text to the helper and compares the result. Formatting mostly runs
 * with one constant set of settings so that the machine's locale does not matter, and tests of
 * "now" install a virtual clock for their scope. Parsers that take a default receive one that
 * differs from the right answers, so a rejected text can be told from a parsed one.
 */
#include "framework/TimeHelpers.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/VirtualClock.h"
#include "interfaces/Exceptions.h"

using namespace tessaron;

namespace {

// Shared by the tests and const. A test that needs other separators or names changes its own copy,
// so the order in which tests run has no influence.
const TFormatSettings kInvariant = TFormatSettings::Invariant();

// Seconds may be negative or longer than a day. Strip is handed on as the flag that removes
// leading zeros.
struct DurationCase {
  const char* Pattern;
  bool Strip;
  double Seconds;
  const char* Expected;
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, Formats) {
  const DurationCase& c = GetParam();
  EXPECT_EQ(FormatDuration(c.Pattern, c.Strip, c.Seconds, kInvariant), c.Expected)
      << c.Pattern << " " << c.Seconds;
}

// With Strip, the "!" marks how far leading parts may go. For "hh:n!n:ss", 205 s is 3 min 25 s and
// loses the empty hours and one minute zero, giving "3:25", while 5.25 s with ".zzz" still keeps a
// minute digit, "0:05.250". Without the mark only one zero goes. Hours are added to a minute
// pattern when needed: 3 * 3600 - 13 = 10787 s gives "2:59:47". A pattern of seconds alone drops
// the larger units, so 3700 s gives 3700 - 61 * 60 = 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDurationTest,
    ::testing::Values(DurationCase{"nn:ss.u", false, 59.9, "00:59.9"},
                      DurationCase{"nn:ss.zzz", false, 59.9996, "01:00.000"},  // rounded to the millisecond
                      DurationCase{"hh:nn:ss", false, -205, "00:03:25"},       // no sign
                      DurationCase{"hh:n!n:ss", true, 205, "3:25"},
                      DurationCase{"hh:n!n:ss", true, 3805, "1:03:25"},
                      DurationCase{"hh:nn:ss", true, 205, "0:03:25"},  // only a zero before a digit goes
                      DurationCase{"hh:n!n:ss.zzz", true, 5.25, "0:05.250"},
                      DurationCase{"hh:n!nn:ss", true, 205, "03:25"},
                      DurationCase{"hh:n!n:ss.u", true, 59.9, "0:59.9"},
                      DurationCase{"hh:nn:ss.zzz", false, 3723.5, "01:02:03.500"},
                      DurationCase{"nn:ss", false, 0, "00:00"},
                      // Hours do not wrap at a day.
                      DurationCase{"hh:nn:ss", false, 25 * 3600, "25:00:00"},
                      DurationCase{"hh:n!n:ss", true, 90065, "25:01:05"},
                      DurationCase{"hh:nn:ss", false, -90000, "25:00:00"},
                      DurationCase{"h:nn", false, 100 * 3600 + 60, "100:01"},
                      // A pattern of minutes keeps the hours of an hour or more.
                      DurationCase{"nn:ss", false, 3 * 3600 - 13, "2:59:47"},
                      DurationCase{"nn:ss", false, 3 * 3600, "3:00:00"},
                      DurationCase{"nn:ss", false, 3599, "59:59"},
                      DurationCase{"nn:ss", true, 3600, "1:00:00"},
                      DurationCase{"n!n:ss", true, 5400, "1:30:00"},
                      DurationCase{"'n' nn:ss", false, 3600, "n 1:00:00"},
                      DurationCase{"ss", false, 3700, "40"}));

struct PatternCase {
  const char* Pattern;
  const char* Expected;
};

class FormatDateTimeExTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(FormatDateTimeExTest, Formats) {
  // Tuesday, 5 March 2024, 14:07:09.045
  const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  EXPECT_EQ(FormatDateTimeEx(GetParam().Pattern, value, kInvariant), GetParam().Expected) << GetParam().Pattern;
}

// The ISO codes follow from the date: 5 March 2024 is day 31 + 29 + 5 = 65 of the year, a Tuesday
// (2) in week 10. Fractions are cut, not rounded: of 45 ms, "u" shows 0 tenths and "v" shows 04
// hundredths. Letters that are no code, such as x, g and q, pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDateTimeExTest,
    ::testing::Values(PatternCase{"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
                      PatternCase{"YYYY-MM-DD HH:NN:SS", "2024-03-05 14:07:09"},  // codes in either case
                      PatternCase{"d/m/yy", "5/3/24"}, PatternCase{"y", "24"},
                      PatternCase{"dddd, mmmm d", "Tuesday, March 5"}, PatternCase{"ddd mmm", "Tue Mar"},
                      PatternCase{"hh:mm", "14:07"},      // m after an hour code is the minute
                      PatternCase{"hh dd mm", "14 05 03"},  // ... but not after another code
                      PatternCase{"h:mm am/pm", "2:07 pm"}, PatternCase{"hh:nn AM/PM", "02:07 PM"},
                      PatternCase{"h a/p", "2 p"}, PatternCase{"h:nn ampm", "2:07 PM"},
                      PatternCase{"ddddd", "03/05/2024"}, PatternCase{"dddddd", "Tuesday, March 05, 2024"},
                      PatternCase{"t", "14:07"}, PatternCase{"tt", "14:07:09"}, PatternCase{"c", "03/05/2024 14:07:09"},
                      PatternCase{"s.z", "9.45"}, PatternCase{"ss.u", "09.0"}, PatternCase{"ss.v", "09.04"},
                      PatternCase{"\"u\" 'hh' \"T\"", "0 hh T"},  // u is replaced inside quotes too
                      PatternCase{"w ww e", "10 10 2"}, PatternCase{"f ff fff", "65 65 065"},
                      PatternCase{"i ii iii iiii", "2024 24 2024 2024"}, PatternCase{"ee", "22"},
                      PatternCase{"hh w mm", "14 10 07"},  // ISO codes do not break the minute rule
                      PatternCase{"W-E F", "10-2 65"}, PatternCase{"x g q", "x g q"}));

// A year below 1000 shows whether the width is kept: 987 becomes "0987" with four letters, and
// both "yy" and "y" reduce it to 87. Single-letter codes add no zero.
TEST(FormatDateTimeEx, NumbersArePaddedToTheirWidthWithZeros) {
  const TDateTime early = EncodeDateTime(987, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(FormatDateTimeEx("yyyy-mm-dd hh:nn:ss.zzz", early, kInvariant), "0987-01-02 03:04:05.006");
  EXPECT_EQ(FormatDateTimeEx("yy y d/m h:n:s", early, kInvariant), "87 87 2/1 3:4:5");
  EXPECT_EQ(FormatDateTimeEx("yyyy", EncodeDateTime(12, 6, 1, 0, 0, 0, 0), kInvariant), "0012");
}

// The week and its year have to be taken together. For this date "iiii" gives 2020, where the
// calendar year would be 2021 and would name a week almost a year later.
TEST(FormatDateTimeEx, IsoWeekAtYearBoundary) {
  // 1 January 2021 is a Friday in week 53 of 2020.
  EXPECT_EQ(FormatDateTimeEx("iiii-\"W\"ww-e", EncodeDateTime(2021, 1, 1, 0, 0, 0, 0), kInvariant), "2020-W53-5");
  EXPECT_EQ(FormatDateTimeEx("ww f", EncodeDateTime(2024, 1, 2, 0, 0, 0, 0), kInvariant), "01 2");
}

// In a pattern "/" and ":" are placeholders for the separators of the settings, while other
// characters such as the dot in "d. mmmm" are copied. Month names are indexed from zero, so index
// 2 is March.
TEST(FormatDateTimeEx, UsesSeparatorsAndNamesOfTheSettings) {
  TFormatSettings s = kInvariant;
  s.DateSeparator = ".";
  s.TimeSeparator = "-";
  s.LongMonthNames[2] = "März";
  const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  EXPECT_EQ(FormatDateTimeEx("dd/mm/yyyy hh:nn", value, s), "05.03.2024 14-07");
  EXPECT_EQ(FormatDateTimeEx("d. mmmm", value, s), "5. März");
}

// The whole part counts days from 1899-12-30 and the fraction is a time of day that runs forward
// even below zero. So -1.25 is the day before at 0.25 * 24 = 6 hours, and -0.25 shows the same
// moment as 0.25. Plain floor arithmetic would give 18:00 here.
TEST(FormatDateTimeEx, NegativeValuesTakeTheTimeOfTheMagnitude) {
  EXPECT_EQ(FormatDateTimeEx("yyyy-mm-dd hh:nn", -1.25, kInvariant), "1899-12-29 06:00");
  EXPECT_EQ(FormatDateTimeEx("yyyy-mm-dd hh:nn", -0.25, kInvariant), "1899-12-30 06:00");
}

// The text depends on the locale of the machine, so the test can demand no more than that
// something comes out.
TEST(FormatDateTimeEx, LocaleSettingsFormatSomething) {
  EXPECT_FALSE(FormatDateTimeEx("c", EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)).empty());
  EXPECT_FALSE(LocaleFormatSettings().ShortDateFormat.empty());
}

struct ParseDurationCase {
  const char* Text;
  double Expected;
};

class ParseDurationTest : public ::testing::TestWithParam<ParseDurationCase> {};

TEST_P(ParseDurationTest, Parses) { EXPECT_DOUBLE_EQ(ParseDuration(GetParam().Text), GetParam().Expected); }

// Fields are weighted by 60 from the right: "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5. Seconds
// above 59 are accepted, so "1:90" is 60 + 90 = 150. Digits beyond the millisecond are dropped.
// Blanks, signs, a fourth field or an unfinished fraction make the whole text invalid, and the
// result is then 0, which a caller cannot tell from a real zero.
INSTANTIATE_TEST_SUITE_P(Cases, ParseDurationTest,
                         ::testing::Values(ParseDurationCase{"1:30", 90}, ParseDurationCase{"1:02:03.5", 3723.5},
                                           ParseDurationCase{"90", 90}, ParseDurationCase{"1:30 ", 0},
                                           ParseDurationCase{"-5", 0}, ParseDurationCase{"5.5", 5.5},
                                           ParseDurationCase{"0.12345", 0.123}, ParseDurationCase{"1:90", 150},
                                           ParseDurationCase{"", 0}, ParseDurationCase{"1:2:3:4", 0},
                                           ParseDurationCase{"1.5:30", 0}, ParseDurationCase{"5.", 0},
                                           ParseDurationCase{" 5", 0}));

// Two limits are checked. The first number does not fit 32 bits by itself. In the second the field
// fits but the total does not: 596524 * 3600 = 2147486400 is above 2147483647, while 596523 * 3600
// = 2147482800 is just below it.
TEST(ParseDuration, OversizedNumbersRaise) {
  EXPECT_THROW(ParseDuration("99999999999"), EConvertError);
  EXPECT_THROW(ParseDuration("596524:00:00"), EIntOverflow);
  EXPECT_DOUBLE_EQ(ParseDuration("596523:00:00"), 596523.0 * 3600);
}

struct SerializedCase {
  bool Compat3x;
  const char* Text;
  double Expected;
};

class ParseSerializedDurationTest : public ::testing::TestWithParam<SerializedCase> {};

TEST_P(ParseSerializedDurationTest, Parses) {
  const SerializedCase& c = GetParam();
  EXPECT_DOUBLE_EQ(ParseSerializedDuration(c.Compat3x, c.Text, -1), c.Expected) << c.Text;
}

// A number without a decimal mark has two possible units. Up to 10000 it means seconds, above that
// units of 100 ns: "10001" is 10001 / 10000000 = 0.0010001 s. With Compat3x it is read in units
// whatever its size, so "5000" is 0.0005 s. A decimal mark, point or comma, means seconds in
// either mode. The expected -1 is the default passed by the test and stands for rejected text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSerializedDurationTest,
    ::testing::Values(SerializedCase{false, "600000000", 60}, SerializedCase{false, "5000", 5000},
                      SerializedCase{true, "5000", 0.0005}, SerializedCase{false, "10000", 10000},
                      SerializedCase{false, "10001", 0.0010001}, SerializedCase{false, "0:01:30.250", 90.25},
                      SerializedCase{false, "1:30", 90}, SerializedCase{false, "2,5", 2.5},
                      SerializedCase{false, "90.500", 90.5}, SerializedCase{true, "90.500", 90.5},
                      SerializedCase{false, "1:5", -1},  // seconds need two digits
                      SerializedCase{false, "1:30.25", -1}, SerializedCase{false, "garbage", -1},
                      SerializedCase{false, "", -1}, SerializedCase{false, "99999999999:00:00", 0}));

// Negative values (a multi-playlist entry may start before the list's zero)
// come back as they were written, in both stored forms.
TEST(SerializedDuration, NegativeValuesRoundTripInBothForms) {
  // The default of 1 is positive, so a rejected text could not pass for one of these negative
  // values.
  for (const bool compat : {false, true})
    for (const double seconds : {-2.0, -0.5, -90.25, -0.001, -3723.125, -86400.75, -20000.0}) {
      // The three decimals matter for -20000: written as a bare "-20000" it would be read back as
      // 100 ns units, that is -0.002 s. In the other form -86400.75 becomes -864007500000, which
      // needs more than 32 bits.
      const std::string text = FormatSerializedDuration(compat, seconds);
      EXPECT_NEAR(ParseSerializedDuration(compat, text, 1), seconds, 1e-7) << text << (compat ? " (3.x)" : "");
    }
  // The sign keeps the unit rule of the number's size.
  EXPECT_DOUBLE_EQ(ParseSerializedDuration(false, "-20000000", 1), -2);
  // The limit of 10000 is compared with the magnitude, so -5000 stays in seconds while -20000000
  // above is -20000000 / 10000000 = -2.
  EXPECT_DOUBLE_EQ(ParseSerializedDuration(false, "-5000", 1), -5000);
  EXPECT_DOUBLE_EQ(ParseSerializedDuration(true, "-5000", 1), -0.0005);
  // A sign without digits, or a second sign, is no number and gives the default.
  EXPECT_DOUBLE_EQ(ParseSerializedDuration(false, "-", 1), 1);
  EXPECT_DOUBLE_EQ(ParseSerializedDuration(false, "--5", 1), 1);
}

// These raise and do not fall back to the default. The minutes of the first text exceed 32 bits;
// in the second the total does, 600000 * 3600 = 2160000000.
TEST(ParseSerializedDuration, OversizedMinutesAndTotalsRaise) {
  EXPECT_THROW(ParseSerializedDuration(false, "99999999999:00", 0), EConvertError);
  EXPECT_THROW(ParseSerializedDuration(false, "600000:00:00", 0), EIntOverflow);
}

TEST(FormatSerializedDuration, ThreeDecimalsOrHundredNanosecondUnits) {
  EXPECT_EQ(FormatSerializedDuration(false, 2.5), "2.500");
  EXPECT_EQ(FormatSerializedDuration(true, 2.5), "25000000");
  EXPECT_EQ(FormatSerializedDuration(false, 90.5), "90.500");
  EXPECT_EQ(FormatSerializedDuration(false, 0), "0.000");
  EXPECT_EQ(FormatFloatInvariant(1.5), "1.500");
  // The values have at most three decimals, so the text loses nothing and they must come back as
  // they were.
  for (double v : {0.0, 1.25, 90.5, 3723.125, 86400.75})
    EXPECT_DOUBLE_EQ(ParseSerializedDuration(false, FormatSerializedDuration(false, v), -1), v);
}

// The flag decides how a value of 0 is written: as an empty text when true, as the date 1899-12-30
// when false. A parsed time carries no date, so it equals that time on 1899-12-30, a plain
// fraction of a day.
TEST(IsoForms, FormatAndParse) {
  const TDateTime value = EncodeDateTime(2023, 2, 28, 13, 5, 9, 0);
  EXPECT_EQ(FormatISODateTime(false, value), "2023-02-28T13:05:09");
  EXPECT_EQ(FormatISODate(false, value), "2023-02-28");
  EXPECT_EQ(FormatISOTime(false, value), "13:05:09");
  EXPECT_EQ(FormatISODateTime(true, 0), "");
  EXPECT_EQ(FormatISODate(true, 0), "");
  EXPECT_EQ(FormatISOTime(true, 0), "");
  EXPECT_EQ(FormatISODateTime(false, 0), "1899-12-30T00:00:00");
  EXPECT_DOUBLE_EQ(ParseISODateTime("2023-02-28T13:05:09", -1), value);
  EXPECT_DOUBLE_EQ(ParseISODate("2023-02-28", -1), EncodeDateTime(2023, 2, 28, 0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(ParseISOTime("13:05:09", -1), EncodeDateTime(1899, 12, 30, 13, 5, 9, 0));
}

// The ISO parsers want the exact shape: two-digit fields, the "T" between date and time, seconds
// present, no trailing blank. The day must also exist in the calendar, which rules out 30 February
// and 29 February 2023.
TEST(IsoForms, InvalidTextGivesTheDefault) {
  for (const char* text : {"2023-02-30", "2023-13-01", "2023-2-28", "2023-02-28 ", "x", ""})
    EXPECT_EQ(ParseISODate(text, -1), -1) << text;
  for (const char* text : {"24:00:00", "12:60:00", "12:00:60", "1:00:00", "12:00"})
    EXPECT_EQ(ParseISOTime(text, -1), -1) << text;
  for (const char* text : {"2023-02-28 13:05:09", "2023-02-29T13:05:09", "2023-02-28T13:05"})
    EXPECT_EQ(ParseISODateTime(text, -1), -1) << text;
  EXPECT_NE(ParseISODate("2024-02-29", -1), -1);  // leap day
}

TEST(DateParts, IsoWeekTruncToHourAndConversions) {
  // The dates lie around the turn of the year, where the week can belong to the neighbouring one:
  // 3 January 2021 is a Sunday and still in week 53, the Monday after it starts week 1, and 30
  // December 2024 is already in week 1 of 2025.
  struct {
    int Y, M, D, Week;
  } weeks[] = {{2021, 1, 3, 53}, {2021, 1, 4, 1}, {2020, 12, 31, 53}, {2024, 12, 30, 1}, {2026, 6, 15, 25}};
  for (auto& w : weeks) EXPECT_EQ(ISOWeek(EncodeDateTime(w.Y, w.M, w.D, 12, 0, 0, 0)), w.Week) << w.Y << w.M << w.D;
  EXPECT_DOUBLE_EQ(TruncToHour(EncodeDateTime(2024, 3, 5, 14, 7, 9, 45)), EncodeDateTime(2024, 3, 5, 14, 0, 0, 0));
  EXPECT_DOUBLE_EQ(SecondsToDateTime(86400), 1.0);
  EXPECT_DOUBLE_EQ(DateTimeToSeconds(0.5), 43200.0);
  EXPECT_EQ(ISODayOfWeek(EncodeDateTime(2024, 3, 10, 0, 0, 0, 0)), 7);  // a Sunday
  EXPECT_EQ(DayOfTheYear(EncodeDateTime(2024, 12, 31, 0, 0, 0, 0)), 366);
  // A date before 1899-12-30 is a negative number. Encoding and decoding must both treat the time
  // as a magnitude, or 23:59:58.999 would not come back.
  const TDateTimeParts p = DecodeDateTime(EncodeDateTime(1850, 7, 14, 23, 59, 58, 999));
  EXPECT_EQ(p.Year, 1850);
  EXPECT_EQ(p.Month, 7);
  EXPECT_EQ(p.Day, 14);
  EXPECT_EQ(p.Hour, 23);
  EXPECT_EQ(p.MilliSecond, 999);
  EXPECT_THROW(EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), EConvertError);
}

// Type 5 is read in the order of the settings' short date, type 7 in ISO form, and both are
// written back in the settings' form. Text that cannot be read, and text of type 1, is returned as
// it came.
TEST(FormatDateByType, DateKindsAreShownInTheLocaleForm) {
  EXPECT_EQ(FormatDateByType(5, "3/5/2024", kInvariant), "03/05/2024");
  EXPECT_EQ(FormatDateByType(7, "2024-03-05T14:07:09", kInvariant), "03/05/2024 14:07:09");
  EXPECT_EQ(FormatDateByType(7, "bad", kInvariant), "bad");
  EXPECT_EQ(FormatDateByType(5, "31/12/2024", kInvariant), "31/12/2024");  // no month 31
  EXPECT_EQ(FormatDateByType(1, "3/5/2024", kInvariant), "3/5/2024");
  TFormatSettings german = kInvariant;
  german.DateSeparator = ".";
  // The short date format also rules the reading. Taken month first, "5.3.2024" would come out as
  // "03.05.2024".
  german.ShortDateFormat = "dd/mm/yyyy";
  EXPECT_EQ(FormatDateByType(5, "5.3.2024", german), "05.03.2024");
}

TEST(TryStrToDate, TwoDigitYearsFallWithinFiftyYearsOfToday) {
  // Fixes today in 2026, since the century depends on it: 30 is 4 years ahead and becomes 2030,
  // while 2080 would be 54 years ahead, so 80 becomes 1980. With the real clock the expectations
  // would go stale.
  TVirtualClockScope clock(1000, EncodeDateTime(2026, 1, 5, 12, 0, 0, 0));
  TDateTime value;
  ASSERT_TRUE(TryStrToDate("1/2/30", value, kInvariant));
  EXPECT_EQ(DecodeDateTime(value).Year, 2030);
  ASSERT_TRUE(TryStrToDate("1/2/80", value, kInvariant));
  EXPECT_EQ(DecodeDateTime(value).Year, 1980);
  ASSERT_TRUE(TryStrToDate("12/24", value, kInvariant));  // without a year: this year
  EXPECT_EQ(DecodeDateTime(value).Year, 2026);
  EXPECT_FALSE(TryStrToDate("1/2/3/4", value, kInvariant));
  EXPECT_FALSE(TryStrToDate("a/b/c", value, kInvariant));
}

// The text holds one character per cell, 7 rows of 24, so cell [2][13] is found at 2 * 24 + 13 =
// 61 and the last one at 6 * 24 + 23 = 167.
TEST(HourGrid, RoundTripAndDefaults) {
  THourGrid grid{};
  grid[0][0] = true;
  grid[2][13] = true;
  grid[6][23] = true;
  const std::string text = HourGridToString(grid);
  ASSERT_EQ(text.size(), 168u);
  EXPECT_EQ(text[0], '1');
  EXPECT_EQ(text[2 * 24 + 13], '1');
  EXPECT_EQ(text[167], '1');
  EXPECT_EQ(StringToHourGrid(text, false), grid);

  const THourGrid shortText = StringToHourGrid("01", true);
  EXPECT_FALSE(shortText[0][0]);
  EXPECT_TRUE(shortText[0][1]);
  EXPECT_TRUE(shortText[3][5]);  // beyond the text: the default
  EXPECT_FALSE(StringToHourGrid("x", true)[0][0]);  // anything but "1" clears
}

// A clock of whole seconds is due again at the turn of the second the
// formatting rounds to.
TEST(ClockSeconds, TheNextTurnOfTheSecond) {
  // The time is rounded to a whole millisecond before the wait is worked out: 999.6 ms counts as
  // 1000, the new second already shows, and a full 1000 ms remain. 61500.2 counts as 61500,
  // leaving 62000 - 61500 = 500. On an exact turn the wait is 1000, not 0, so a timer set from it
  // does not fire again at once.
  const TDateTime noon = EncodeDateTime(2024, 3, 5, 12, 0, 0, 0);
  const struct {
    double Ms;
    int Due;
  } cases[] = {{0, 1000}, {1, 999}, {250, 750}, {999, 1}, {999.6, 1000}, {1000, 1000}, {59999, 1}, {61500.2, 500}};
  for (const auto& c : cases)
    EXPECT_EQ(MillisecondsToNextSecond(noon + c.Ms / MSecsPerDay), c.Due) << c.Ms;
  // At the moment due the text shows the next second.
  for (double ms : {0.0, 137.0, 999.0}) {
    const TDateTime now = noon + ms / MSecsPerDay;
    const TDateTime due = now + MillisecondsToNextSecond(now) / MSecsPerDay;
    EXPECT_EQ(FormatDateTimeEx("hh:nn:ss", due), "12:00:01") << ms;
  }
}

// Only a live millisecond code counts. Quoted "zzz" is plain text, and "tt" ends at the seconds.
TEST(ClockSeconds, PatternsThatShowLessThanASecond) {
  const struct {
    const char* Pattern;
    bool Fractions;
  } cases[] = {{"tt", false}, {"hh:nn:ss", false}, {"hh:nn", false}, {"hh:nn:ss.zzz", true},
               {"hh:nn:ss.z", true},  {"'zzz' hh:nn", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(PatternShowsFractions(c.Pattern), c.Fractions) << c.Pattern;
}

// The tick count starts at the value given to the scope and the test advances it itself, so exact
// numbers can be compared without waiting.
TEST(TickCount64, FollowsTheProgramClock) {
  TVirtualClockScope clock(5000);
  EXPECT_EQ(TickCount64(), 5000u);
  clock->Advance(10);
  EXPECT_EQ(TickCount64(), 5010u);
}

}  // namespace
