// The database-independent parts beneath the SQL wrapper: connection
// definitions, statement text, date and time text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/SQLConnection.h"
#include "framework/StringsAdapter.h"
#include "framework/sql/SQLDriver.h"

namespace tessaron::sql {
namespace {

TEST(SQLConnectionDefinitionTest, QuotedValuesKeepSeparators) {
  // Inside the quotes ";" and "=" are plain text and a doubled quote stands for one, so the
  // Database value runs on past "a;b=c" to the quote after ".db". The blanks around the Database
  // part and the empty part in ";;" must not raise or end up in a value.
  auto d = TSQLConnectionDefinition::Parse(
      "DriverID=SQLite; Database=\"/tmp/a;b=c \"\"x\"\".db\" ;Synchronous=off;;SharedCache=False;");
  // Names are found whatever their case: "driverid" finds DriverID and "DATABASE" finds Database.
  EXPECT_EQ("SQLite", d.Get("driverid"));
  EXPECT_EQ("/tmp/a;b=c \"x\".db", d.Get("DATABASE"));
  EXPECT_EQ("off", d.Get("Synchronous"));
  // The default is the opposite of the stored False, so a lookup that missed the key would show
  // here.
  EXPECT_FALSE(d.GetBool("SharedCache", true));
  EXPECT_TRUE(d.GetBool("Missing", true));
  EXPECT_EQ("fallback", d.Get("Missing", "fallback"));
}

TEST(SQLConnectionDefinitionTest, LaterValueWins) {
  // "Server" and "server" are one key. The second value replaces the first instead of adding an
  // item, which leaves two: DriverID and Server.
  auto d = TSQLConnectionDefinition::Parse("DriverID=PG;Server=a;server=b");
  EXPECT_EQ("b", d.Get("Server"));
  EXPECT_EQ(2u, d.Items().size());
}

TEST(SQLConnectionDefinitionTest, MalformedDefinitionsRaise) {
  // In order: a part without "=", an empty name, a quote that is never closed, and text after the
  // closing quote.
  for (const char* text : {"DriverID=SQLite;Database", "DriverID=SQLite;=x", "Database=\"open", "Database=\"a\" b"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TSQLConnectionDefinition::Parse(text), ESQLError);
  }
  // Parsing keeps values as plain text, so "maybe" passes here. It raises only when it is read as
  // a boolean, and the default does not hide the bad value.
  auto d = TSQLConnectionDefinition::Parse("SharedCache=maybe");
  EXPECT_THROW(d.GetBool("SharedCache", false), ESQLError);
}

struct TPreprocessCase {
  const char* fSQL;
  const char* fDialect;
  TParamMarkerStyle fStyle;
  const char* fExpected;
  // One entry for each parameter, in the order of their numbers; a "?" has the empty name.
  std::vector<std::string> fNames;
};

class SQLPreprocessTest : public ::testing::TestWithParam<TPreprocessCase> {};

TEST_P(SQLPreprocessTest, ResolvesMarkersAndParameters) {
  const TPreprocessCase& c = GetParam();
  TSQLText text = PreprocessSQL(c.fSQL, c.fDialect, c.fStyle);
  EXPECT_EQ(c.fExpected, text.fSQL);
  EXPECT_EQ(c.fNames, text.fParamNames);
}

// kQ writes "?1" and kD writes "$1", so a repeated name can reuse its number. kP writes a bare
// "?", which carries no number.
const auto kQ = TParamMarkerStyle::kNumberedQuestion;
const auto kD = TParamMarkerStyle::kDollar;
const auto kP = TParamMarkerStyle::kQuestion;

// In {IIF ...} the arguments are pairs of dialect and text, and a single last one is the fallback:
// (PG, ILIKE, LIKE) gives ILIKE for PG and LIKE for MSSQL. "PostgreSQL" also selects the dialect
// "PG". Removing a marker leaves the blanks on both sides, hence the double blank in "MAX(slot)
// FROM".
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLPreprocessTest,
    ::testing::Values(
        // A name used twice is one parameter.
        TPreprocessCase{"SELECT * FROM t WHERE a=:a AND b<:b OR c=:A", "SQLite", kQ,
                        "SELECT * FROM t WHERE a=?1 AND b<?2 OR c=?1", {"a", "b"}},
        TPreprocessCase{"SELECT * FROM t WHERE a=:a AND b<:b OR c=:A", "PG", kD,
                        "SELECT * FROM t WHERE a=$1 AND b<$2 OR c=$1", {"a", "b"}},
        TPreprocessCase{"SELECT * FROM t WHERE a=:a AND b<:b OR c=:A", "ODBC", kP,
                        "SELECT * FROM t WHERE a=? AND b<? OR c=?", {"a", "b"}},
        // "?" is a parameter of its own each time.
        TPreprocessCase{"INSERT INTO t VALUES (?, ?, :n)", "SQLite", kQ, "INSERT INTO t VALUES (?1, ?2, ?3)",
                        {"", "", "n"}},
        // Literals, quoted names, comments and casts hold no parameters.
        TPreprocessCase{"SELECT ':x', \"a:b\", [c:d], x::int -- :y ?\n/* :z */ FROM t", "SQLite", kQ,
                        "SELECT ':x', \"a:b\", [c:d], x::int -- :y ?\n/* :z */ FROM t", {}},
        TPreprocessCase{"SELECT 'it''s :x' || :y", "PG", kD, "SELECT 'it''s :x' || $1", {"y"}},
        // Dialect markers.
        TPreprocessCase{"SELECT MAX(slot) {IF SQLite}AS \"slot::DATETIME\"{FI} FROM p", "SQLite", kQ,
                        "SELECT MAX(slot) AS \"slot::DATETIME\" FROM p", {}},
        TPreprocessCase{"SELECT MAX(slot) {IF SQLITE}AS \"slot::DATETIME\"{FI} FROM p", "PG", kD,
                        "SELECT MAX(slot)  FROM p", {}},
        TPreprocessCase{"WHERE a {IIF (PG, ILIKE, LIKE)} :p", "PG", kD, "WHERE a ILIKE $1", {"p"}},
        TPreprocessCase{"WHERE a {IIF (PG, ILIKE, LIKE)} :p", "MSSQL", kP, "WHERE a LIKE ?", {"p"}},
        TPreprocessCase{"WHERE a {iif(MSSQL, x, PostgreSQL, y)}", "PG", kD, "WHERE a y", {}},
        // Parameters in text left out do not count.
        TPreprocessCase{"SELECT {IF PG}:a,{FI} :b", "SQLite", kQ, "SELECT  ?1", {"b"}},
        TPreprocessCase{"{IF PG}{IF SQLite}x{FI}y{FI}z", "PG", kD, "yz", {}},
        // Other braces (ODBC escapes) pass unchanged.
        TPreprocessCase{"SELECT {fn UCASE(:a)}", "ODBC", kP, "SELECT {fn UCASE(?)}", {"a"}}));

TEST(SQLPreprocessTest, UnbalancedMarkersRaise) {
  // PG is the active dialect, so the text would be kept; the missing {FI} must raise all the same.
  EXPECT_THROW(PreprocessSQL("SELECT {IF PG}1", "PG", kD), ESQLError);
  EXPECT_THROW(PreprocessSQL("SELECT 1{FI}", "PG", kD), ESQLError);
}

TEST(SQLPreprocessTest, OccurrencesPointAtTheirParameter) {
  TSQLText t = PreprocessSQL("a=:x OR b=:y OR c=:x OR d=?", "ODBC", kP);
  // One zero-based parameter index for each marker in the text: x is 0, y is 1, x again 0, and "?"
  // is 2. With bare "?" markers this list tells which value belongs at each place, so x goes to
  // the first and third.
  EXPECT_EQ((std::vector<int>{0, 1, 0, 2}), t.fOccurrences);
}

TEST(SQLDateTimeTest, TextRoundTrips) {
  const TDateTime t = EncodeSQLDateTime(TDateTimeParts{2024, 2, 29, 13, 5, 9, 7});
  // Milliseconds are written with three digits, 7 as ".007", and left out when they are zero, as
  // in the texts for 0 and -1.25 below.
  EXPECT_EQ("2024-02-29 13:05:09.007", FormatSQLDateTime(t));
  EXPECT_EQ("2024-02-29", FormatSQLDate(t));
  EXPECT_EQ("13:05:09.007", FormatSQLTime(t));
  EXPECT_EQ("1899-12-30 00:00:00", FormatSQLDateTime(0));
  // The whole part, -1, gives 29 December, and the fraction counts by its size: 0.25 of a day is
  // 06:00. Rounding down to -2 plus 0.75 would wrongly give 28 December, 18:00.
  EXPECT_EQ("1899-12-29 06:00:00", FormatSQLDateTime(-1.25));  // negative days: the time counts forward
  TDateTime back = 0;
  ASSERT_TRUE(ParseSQLDateTime("2024-02-29 13:05:09.007", back));
  // The tolerance of 1e-9 days is about 0.09 ms, so an error of one millisecond still fails.
  EXPECT_NEAR(t, back, 1e-9);
  // Days are counted from 1899-12-30, so a date without a time is a whole number.
  EXPECT_DOUBLE_EQ(45351.0, EncodeSQLDateTime(TDateTimeParts{2024, 2, 29, 0, 0, 0, 0}));
}

TEST(SQLDateTimeTest, ReadsTheFormsDatabasesWrite) {
  struct TCase {
    const char* fText;
    TDateTimeParts fParts;
  };
  // A fraction is read by place value: ".5" is 500 ms and ".123456" is 123. The offset "+02" is
  // accepted but does not shift the clock time. A time alone falls on day zero, 1899-12-30.
  for (const TCase& c : {TCase{"2024-01-02", {2024, 1, 2, 0, 0, 0, 0}},
                         TCase{"2024-01-02T03:04:05", {2024, 1, 2, 3, 4, 5, 0}},
                         TCase{"2024-01-02 03:04:05.123456", {2024, 1, 2, 3, 4, 5, 123}},
                         TCase{"2024-01-02 03:04:05.5+02", {2024, 1, 2, 3, 4, 5, 500}},
                         TCase{"2024-01-02 03:04", {2024, 1, 2, 3, 4, 0, 0}},
                         TCase{"23:59:59.999", {1899, 12, 30, 23, 59, 59, 999}}}) {
    SCOPED_TRACE(c.fText);
    TDateTime t = 0;
    ASSERT_TRUE(ParseSQLDateTime(c.fText, t));
    EXPECT_NEAR(EncodeSQLDateTime(c.fParts), t, 1e-9);
  }
  TDateTime t = 0;
  // Dates must exist in the calendar, text left over after a valid date is refused, and so is a
  // lone number such as "12".
  for (const char* bad : {"", "infinity", "2024-02-30", "2024-13-01", "25:00", "2024-01-02 x", "12"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSQLDateTime(bad, t));
  }
}

TEST(SQLDriverTest, UnknownDriverRaisesAndDriverNamesAreListed) {
  try {
    CreateSQLConnection("DriverID=Oracle;Database=x");
    // FAIL() records the failure and returns from the test, so the handler below does not catch
    // it.
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    EXPECT_STREQ("Unknown database driver \"Oracle\"", e.what());
  }
  EXPECT_THROW(CreateSQLConnection("Database=x"), ESQLError);
  // The old entry shows that the list is replaced, not appended to; the IStrings overload below is
  // held to the same rule.
  std::vector<std::string> names{"stale"};
  GetSQLDriverNames(names);
  EXPECT_EQ((std::vector<std::string>{"SQLite", "PG", "MSSQL", "MySQL", "ODBC"}), names);
  TRef<IStrings> list = MakeRef<TStringsAdapter>();
  list->Add("stale");
  GetSQLDriverNames(list);
  EXPECT_EQ("SQLite\r\nPG\r\nMSSQL\r\nMySQL\r\nODBC\r\n", list->GetText());
}

}  // namespace
}  // namespace tessaron::sql
