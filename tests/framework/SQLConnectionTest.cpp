// The same cases against every database the wrapper reaches: SQLite in
// memory, a PostgreSQL server started for the tests, and that server again
// through ODBC.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/SQLConnection.h"
#include "framework/SQLPreparedStatement.h"
#include "framework/SQLResultSet.h"
#include "support/SQLTestServer.h"
#include "framework/sql/SQLDriver.h"

namespace tessaron {
namespace {

using test::TPostgresTestServer;

// Probes a driver by opening an in-memory database through it and judging the error text. Only an
// ESQLError containing "Can't open lib" or "not found" counts as a missing driver. Any other
// ESQLError means the driver was loaded and then refused this connection string, as a server
// driver may when no server is named, so the answer is still true.
bool HaveODBCDriver(const std::string& iName) {
  try {
    CreateSQLConnection("DriverID=ODBC;ODBCDriver=" + iName + ";Database=:memory:");
  } catch (const ESQLError& e) {
    return std::string(e.what()).find("Can't open lib") == std::string::npos &&
           std::string(e.what()).find("not found") == std::string::npos;
  }
  return true;
}

// The definition for a back end, or empty with oSkip set when it is missing here.
std::string DefinitionFor(const std::string& iBackend, std::string& oSkip) {
  if (iBackend == "SQLite") return "DriverID=SQLite;Database=:memory:";
  if (iBackend == "ODBC_SQLite") {
    // ODBC without a server: the SQLite ODBC driver.
    if (!HaveODBCDriver("SQLite3")) {
      oSkip = "the SQLite ODBC driver (libsqliteodbc) is not installed";
      return {};
    }
    return "DriverID=ODBC;ODBCDriver=SQLite3;Database=:memory:";
  }
  // Every back end name other than the two SQLite ones reaches this point, since both remaining
  // cases need the test server.
  TPostgresTestServer* server = TPostgresTestServer::Get();
  if (!server) {
    oSkip = "PostgreSQL is not available: " + TPostgresTestServer::SkipReason();
    return {};
  }
  std::string port = std::to_string(server->Port());
  // PG returns before the driver probe below, so a missing PostgreSQL ODBC driver skips ODBC_PG
  // alone.
  if (iBackend == "PG") return server->Definition();
  if (!HaveODBCDriver("PostgreSQL Unicode")) {
    oSkip = "the PostgreSQL ODBC driver (odbc-postgresql) is not installed";
    return {};
  }
  return "DriverID=ODBC;ODBCDriver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + port +
         ";Database=postgres;User_Name=postgres";
}

// Builds the date-time values the tests write and compare. A date alone is given as midnight of
// its day, and a time of day is given on 1899-12-30, the day on which GetTime is expected to
// return it.
TDateTime Stamp(int y, int mo, int d, int h, int mi, int s, int ms) {
  return sql::EncodeSQLDateTime(sql::TDateTimeParts{y, mo, d, h, mi, s, ms});
}

// Runs each test once per back end name, with a connection of its own and an empty tracks table.
// The name from GetParam() picks the definition and also decides which cases are skipped for a
// back end.
class SQLConnectionTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string skip;
    fDefinition = DefinitionFor(GetParam(), skip);
    // An empty definition is the sign of a missing back end. Skipping here also keeps the test
    // body from running, which matters because fConnection is still unset.
    if (fDefinition.empty()) GTEST_SKIP() << skip;
    fConnection = CreateSQLConnection(fDefinition);
    // A table on the server outlives the connection that made it, so the one left by an earlier
    // test has to go before CREATE TABLE can succeed.
    Exec("DROP TABLE IF EXISTS tracks");
    // The {IF ...}{FI} markers leave one column type per database: PostgreSQL has no BLOB type and
    // takes BYTEA instead. Only id carries a constraint, so tests may leave out any other column
    // and find it NULL.
    Exec(
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY, title VARCHAR(200), artist VARCHAR(200), plays INTEGER, "
        "rating FLOAT, added TIMESTAMP, day DATE, at TIME, notes TEXT, "
        "cover {IF SQLite}BLOB{FI}{IF PG}BYTEA{FI})");
    // The collation stays in the server's database, hence IF NOT EXISTS. Strength level 2 ignores
    // case but keeps accents apart, and deterministic = false is what lets "=" treat strings of
    // different bytes as equal.
    if (GetParam() == "PG" || GetParam() == "ODBC_PG")
      // PostgreSQL gets its case-insensitive collation from ICU under the
      // name SQLite connections register.
      Exec(
          "CREATE COLLATION IF NOT EXISTS \"W32CompareNoCase\" "
          "(provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
  }

  void Exec(const std::string& iSQL) { fConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }

  // Leaves plays, rating and the remaining columns NULL, which the NULL comparison test relies on.
  // An artist not given is stored as an empty string, not as NULL.
  void AddTrack(int iID, const std::string& iTitle, const std::string& iArtist = "") {
    auto s = fConnection->PrepareStatement("INSERT INTO tracks (id, title, artist) VALUES (:id, :title, :artist)");
    s->SetIntByName("id", iID);
    s->SetStringByName("title", iTitle);
    s->SetStringByName("artist", iArtist);
    EXPECT_EQ(1, s->ExecuteUpdatePrepared());
  }

  int64_t Count() {
    auto r = fConnection->PrepareStatement("SELECT COUNT(*) FROM tracks")->ExecuteQueryPrepared();
    EXPECT_TRUE(r->First());
    return r->GetInt(1);
  }

  // Collects the first column as text from the row after the current one to the end. A fresh
  // result yields all its rows, and afterwards there is no current row until First() is called.
  std::vector<std::string> Column1(const TRef<ISQLResultSet>& iResult) {
    std::vector<std::string> values;
    while (iResult->Next()) values.push_back(iResult->GetString(1));
    return values;
  }

  std::string fDefinition;
  TRef<ISQLConnection> fConnection;
};

TEST_P(SQLConnectionTest, TypedParametersByIndexComeBackTyped) {
  // The length is passed explicitly because the data begins with a zero byte, at which a plain C
  // string would already end.
  const std::string bytes("\x00\x01\xFFpeak\x7F\x80", 8);
  const TDateTime added = Stamp(2024, 2, 29, 23, 59, 58, 250);
  auto insert = fConnection->PrepareStatement(
      "INSERT INTO tracks (id, title, plays, rating, added, day, at, notes, cover) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert->SetInt(1, 7);
  insert->SetString(2, "Grüße aus Köln");
  // The largest signed 32-bit value.
  insert->SetInt(3, 2147483647);
  insert->SetFloat(4, 4.25);
  insert->SetTimestamp(5, added);
  insert->SetDate(6, Stamp(1999, 12, 31, 0, 0, 0, 0));
  insert->SetTime(7, Stamp(1899, 12, 30, 6, 30, 15, 0));
  // Long text ending in a non-ASCII character, so a cut at the end or a wrong encoding would show
  // in the comparison below.
  insert->SetMemo(8, std::string(10000, 'x') + "ß");
  insert->SetBinaryStream(9, bytes);
  EXPECT_EQ(1, insert->ExecuteUpdatePrepared());

  auto r = fConnection->PrepareStatement("SELECT id, title, plays, rating, added, day, at, notes, cover FROM tracks")
               ->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_EQ(7, r->GetInt(1));
  EXPECT_EQ("Grüße aus Köln", r->GetString(2));
  EXPECT_EQ(2147483647, r->GetInt(3));
  EXPECT_DOUBLE_EQ(4.25, r->GetFloat(4));
  // Date-times count in days and a day has 86400000 ms, so the tolerance is half a millisecond:
  // the 250 ms must survive, while rounding in the last digits may differ.
  EXPECT_NEAR(added, r->GetTimestamp(5), 0.5 / 86400000.0);
  EXPECT_DOUBLE_EQ(Stamp(1999, 12, 31, 0, 0, 0, 0), r->GetDate(6));
  EXPECT_NEAR(Stamp(1899, 12, 30, 6, 30, 15, 0), r->GetTime(7), 0.5 / 86400000.0);
  EXPECT_EQ(std::string(10000, 'x') + "ß", r->GetMemo(8));
  EXPECT_EQ(bytes, r->GetBinaryStream(9));
  EXPECT_FALSE(r->Next());
}

TEST_P(SQLConnectionTest, ValuesKeepTheirKind) {
  auto insert = fConnection->PrepareStatement("INSERT INTO tracks (id, title, rating, added) VALUES (?, ?, ?, ?)");
  insert->SetValue(1, TVariant(int32_t(3)));
  insert->SetValue(2, TVariant("three"));
  insert->SetValue(3, TVariant(0.5));
  insert->SetValue(4, TVariant::FromDateTime(Stamp(2020, 1, 2, 3, 4, 5, 0)));
  insert->ExecuteUpdatePrepared();
  auto r = fConnection->PrepareStatement("SELECT id, title, rating, added, plays FROM tracks")->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_TRUE(r->GetValue(1).IsInteger());
  EXPECT_EQ(3, r->GetValue(1).AsInt64());
  EXPECT_EQ(TVariant("three"), r->GetValue(2));
  EXPECT_EQ(TVariant(0.5), r->GetValue(3));
  EXPECT_EQ(vkDate, r->GetValue(4).Kind());
  EXPECT_DOUBLE_EQ(Stamp(2020, 1, 2, 3, 4, 5, 0), r->GetValue(4).AsDateTime());
  // The INSERT did not name plays, so the column holds NULL.
  EXPECT_TRUE(r->GetValue(5).IsNull());
}

TEST_P(SQLConnectionTest, NamedParameterUsedTwiceIsBoundOnce) {
  AddTrack(1, "Intro", "Band");
  AddTrack(2, "Band", "Someone");
  AddTrack(3, "Outro", "Other");
  auto s = fConnection->PrepareStatement("SELECT id FROM tracks WHERE artist = :who OR title = :WHO ORDER BY id");
  // :who and :WHO differ only in case and share one parameter, so a single value fills both
  // places.
  EXPECT_EQ(1u, dynamic_cast<TSQLPreparedStatement*>(s.get())->Params().size());
  // The name is accepted with its leading colon as well as without it. "Band" then matches row 1
  // by artist and row 2 by title.
  s->SetStringByName(":who", "Band");
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), Column1(s->ExecuteQueryPrepared()));
}

TEST_P(SQLConnectionTest, UnknownParameterNameRaises) {
  auto s = fConnection->PrepareStatement("SELECT id FROM tracks WHERE id = :id");
  try {
    s->SetIntByName("idx", 1);
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    EXPECT_STREQ("Invalid param: idx", e.what());
  }
  EXPECT_THROW(s->SetParamSizeByName("idx", 10), ESQLError);
  // With one parameter the only valid index is 1, so 0 and 2 both raise. A bad index gives
  // EListError, whereas an unknown name gives ESQLError.
  EXPECT_THROW(s->SetInt(0, 1), EListError);
  EXPECT_THROW(s->SetInt(2, 1), EListError);
  // A reserved size larger than the value is harmless.
  s->SetParamSize(1, 64);
  // The refused calls above leave the statement usable. It runs with id 1 and finds nothing,
  // because the table is empty.
  s->SetInt(1, 1);
  EXPECT_FALSE(s->ExecuteQueryPrepared()->First());
}

TEST_P(SQLConnectionTest, NullsOfEveryTypeReadAsNullZeroAndEmpty) {
  auto insert = fConnection->PrepareStatement(
      "INSERT INTO tracks (id, title, plays, rating, added, notes, cover) "
      "VALUES (:id, :title, :plays, :rating, :added, :notes, :cover)");
  insert->SetIntByName("id", 1);
  insert->SetNullByName("title", ftString);
  insert->SetNullByName("plays", ftInteger);
  insert->SetNullByName("rating", ftFloat);
  insert->SetNullByName("added", ftDateTime);
  insert->SetNullByName("notes", ftMemo);
  insert->SetNullByName("cover", ftBlob);
  // Params() counts from 0, so entry 5 is :notes, the sixth parameter. A NULL declared as ftMemo
  // is kept as ftWideMemo.
  EXPECT_EQ(ftWideMemo, dynamic_cast<TSQLPreparedStatement*>(insert.get())->Params()[5].fDataType);
  insert->ExecuteUpdatePrepared();

  auto r = fConnection->PrepareStatement("SELECT title, plays, rating, added, notes, cover FROM tracks")
               ->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  // Each getter is tried on each column, whatever its type: a NULL reads as zero or empty instead
  // of raising a conversion error. Only IsNull and GetValue tell it from a real 0 or "".
  for (int c = 1; c <= 6; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(r->IsNull(c));
    EXPECT_TRUE(r->GetValue(c).IsNull());
    EXPECT_EQ("", r->GetString(c));
    EXPECT_EQ(0, r->GetInt(c));
    EXPECT_EQ(0.0, r->GetFloat(c));
    EXPECT_EQ(0.0, r->GetTimestamp(c));
    EXPECT_EQ("", r->GetBinaryStream(c));
  }
}

TEST_P(SQLConnectionTest, NullParameterInComparisonMatchesNothing) {
  AddTrack(1, "A");
  auto s = fConnection->PrepareStatement("SELECT id FROM tracks WHERE plays = :p");
  s->SetNullByName("p", ftInteger);
  EXPECT_TRUE(Column1(s->ExecuteQueryPrepared()).empty());
  // The row's plays is NULL, and neither "= NULL" nor "= 0" is true for it. This second run also
  // shows that the NULL was not stored as 0.
  s->SetIntByName("p", 0);
  EXPECT_TRUE(Column1(s->ExecuteQueryPrepared()).empty());
  auto null = fConnection->PrepareStatement("SELECT id FROM tracks WHERE plays IS NULL");
  EXPECT_EQ((std::vector<std::string>{"1"}), Column1(null->ExecuteQueryPrepared()));
}

TEST_P(SQLConnectionTest, QueryWithoutRowsHasNoFirst) {
  auto r = fConnection->PrepareStatement("SELECT id FROM tracks")->ExecuteQueryPrepared();
  EXPECT_FALSE(r->First());
  EXPECT_FALSE(r->Next());
  // A First() that finds no row leaves no current row, so reading a column raises.
  EXPECT_THROW(r->GetInt(1), ESQLError);
}

TEST_P(SQLConnectionTest, RowsAreVisitedFromBeforeTheFirst) {
  for (int i = 1; i <= 3; ++i) AddTrack(i, "T" + std::to_string(i));
  auto r = fConnection->PrepareStatement("SELECT title FROM tracks ORDER BY id")->ExecuteQueryPrepared();
  EXPECT_THROW(r->GetString(1), ESQLError);  // no current row yet
  EXPECT_EQ((std::vector<std::string>{"T1", "T2", "T3"}), Column1(r));
  EXPECT_THROW(r->GetString(1), ESQLError);  // past the last row
  // First() goes back to the start even after the rows have been read to their end.
  ASSERT_TRUE(r->First());
  EXPECT_EQ("T1", r->GetString(1));
  ASSERT_TRUE(r->Next());
  EXPECT_EQ("T2", r->GetString(1));
  // There is a current row here, so the error concerns the column: the result has one column, and
  // 0 and 2 lie outside it. A missing row raises ESQLError instead.
  EXPECT_THROW(r->GetString(0), EListError);
  EXPECT_THROW(r->GetString(2), EListError);
}

TEST_P(SQLConnectionTest, StatementRunTwiceIsPreparedOnceWithChangedValues) {
  auto insert = fConnection->PrepareStatement("INSERT INTO tracks (id, title, plays) VALUES (:id, :title, :plays)");
  auto* statement = dynamic_cast<TSQLPreparedStatement*>(insert.get());
  // PrepareStatement does not prepare yet; the first execution does. Parameter values then stay
  // bound from one run to the next until they are set again.
  EXPECT_FALSE(statement->IsPrepared());
  insert->SetIntByName("id", 1);
  insert->SetStringByName("title", "same");
  insert->SetIntByName("plays", 5);
  insert->ExecuteUpdatePrepared();
  EXPECT_TRUE(statement->IsPrepared());
  insert->SetIntByName("id", 2);  // title and plays stay as they were
  insert->ExecuteUpdatePrepared();
  insert->SetIntByName("id", 3);
  insert->SetNullByName("plays", ftInteger);  // a NULL of another declared type
  insert->ExecuteUpdatePrepared();
  auto r = fConnection->PrepareStatement("SELECT id, title, plays FROM tracks ORDER BY id")->ExecuteQueryPrepared();
  std::vector<std::string> rows;
  while (r->Next()) rows.push_back(r->GetString(1) + "/" + r->GetString(2) + "/" + r->GetString(3));
  // Row 2 kept title and plays from the first run. The NULL plays of row 3 reads as empty text,
  // hence the trailing slash.
  EXPECT_EQ((std::vector<std::string>{"1/same/5", "2/same/5", "3/same/"}), rows);
}

TEST_P(SQLConnectionTest, UpdateReportsRowsAffected) {
  // Ids 1 and 3 become "odd", 2 and 4 "even", so the update touches 2 rows.
  for (int i = 1; i <= 4; ++i) AddTrack(i, "T", i % 2 ? "odd" : "even");
  auto update = fConnection->PrepareStatement("UPDATE tracks SET plays = 1 WHERE artist = ?");
  update->SetString(1, "odd");
  EXPECT_EQ(2, update->ExecuteUpdatePrepared());
  update->SetString(1, "none");
  EXPECT_EQ(0, update->ExecuteUpdatePrepared());
  // A statement that changes no rows, such as CREATE TABLE, reports 0.
  EXPECT_EQ(0, fConnection->PrepareStatement("CREATE TABLE other (x INTEGER)")->ExecuteUpdatePrepared());
  EXPECT_EQ(4, fConnection->PrepareStatement("DELETE FROM tracks")->ExecuteUpdatePrepared());
  // On the server this table would outlive the test and make the next CREATE TABLE other fail.
  Exec("DROP TABLE other");
}

TEST_P(SQLConnectionTest, TransactionCommitsAndRollsBack) {
  fConnection->BeginTransaction();
  AddTrack(1, "kept");
  fConnection->CommitTransaction();
  fConnection->BeginTransaction();
  AddTrack(2, "dropped");
  fConnection->RollbackTransaction();
  auto r = fConnection->PrepareStatement("SELECT title FROM tracks")->ExecuteQueryPrepared();
  EXPECT_EQ((std::vector<std::string>{"kept"}), Column1(r));
}

TEST_P(SQLConnectionTest, FailedStatementInTransactionIsRolledBackWithTheRest) {
  fConnection->BeginTransaction();
  AddTrack(1, "first");
  // Id 1 is already taken within this transaction, so the primary key refuses the row.
  auto duplicate = fConnection->PrepareStatement("INSERT INTO tracks (id, title) VALUES (1, 'again')");
  try {
    duplicate->ExecuteUpdatePrepared();
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    // The database's own text.
    std::string message = e.what();
    // The wording depends on the database: SQLite speaks of a UNIQUE constraint, PostgreSQL of a
    // duplicate key and a unique constraint.
    EXPECT_TRUE(message.find("UNIQUE") != std::string::npos || message.find("unique") != std::string::npos ||
                message.find("duplicate") != std::string::npos)
        << message;
    // PostgreSQL refuses every further statement in a failed transaction until it is rolled back,
    // so this has to come before Count(). The valid first row goes with it, hence 0.
    fConnection->RollbackTransaction();
  }
  EXPECT_EQ(0, Count());
  // The connection goes on normally.
  fConnection->BeginTransaction();
  AddTrack(1, "first");
  fConnection->CommitTransaction();
  EXPECT_EQ(1, Count());
}

TEST_P(SQLConnectionTest, TransactionMisuseRaises) {
  EXPECT_THROW(fConnection->CommitTransaction(), ESQLError);
  // Rolling back with no transaction open does nothing, so clean-up code may call it without
  // checking. Committing without one, or beginning a second inside the first, raises.
  EXPECT_NO_THROW(fConnection->RollbackTransaction());
  fConnection->BeginTransaction();
  EXPECT_THROW(fConnection->BeginTransaction(), ESQLError);
  fConnection->RollbackTransaction();
}

TEST_P(SQLConnectionTest, EveryIsolationLevelStartsATransaction) {
  for (TSQLIsolationLevel level : {ilUnspecified, ilDirtyRead, ilReadCommitted, ilRepeatableRead, ilSnapshot,
                                   ilSerializable}) {
    SCOPED_TRACE(int(level));
    // The level is set while no transaction is open and applies to the one begun next.
    fConnection->SetIsolationLevel(level);
    fConnection->BeginTransaction();
    // The level's number gives each pass an id of its own, as all six rows stay in the table and
    // id is the primary key.
    AddTrack(int(level) + 1, "t");
    fConnection->CommitTransaction();
  }
  EXPECT_EQ(6, Count());
}

TEST_P(SQLConnectionTest, ConnectionDroppedInTransactionRollsBack) {
  // The test needs two connections that see the same table, which in-memory SQLite does not offer
  // here.
  if (GetParam() == "SQLite" || GetParam() == "ODBC_SQLite")
    GTEST_SKIP() << "each in-memory SQLite connection has a database of its own";
  {
    // The block ends with the transaction neither committed nor rolled back, so dropping the
    // connection must discard the row. Count() then looks through the fixture's own connection.
    auto second = CreateSQLConnection(fDefinition);
    second->BeginTransaction();
    auto s = second->PrepareStatement("INSERT INTO tracks (id, title) VALUES (1, 'lost')");
    s->ExecuteUpdatePrepared();
  }
  EXPECT_EQ(0, Count());
}

TEST_P(SQLConnectionTest, CaseInsensitiveCollation) {
  if (GetParam() == "ODBC_SQLite") GTEST_SKIP() << "the collation is ours, not the SQLite ODBC driver's";
  AddTrack(1, "Banana");
  AddTrack(2, "apple");
  AddTrack(3, "Ärger");
  AddTrack(4, "cherry");
  auto equal = fConnection->PrepareStatement("SELECT id FROM tracks WHERE title = :t COLLATE \"W32CompareNoCase\"");
  equal->SetStringByName("t", "äRGER");
  // Case is ignored beyond ASCII too: "äRGER" finds "Ärger".
  EXPECT_EQ((std::vector<std::string>{"3"}), Column1(equal->ExecuteQueryPrepared()));
  equal->SetStringByName("t", "Arger");  // accents still count
  EXPECT_TRUE(Column1(equal->ExecuteQueryPrepared()).empty());
  auto ordered =
      fConnection->PrepareStatement("SELECT title FROM tracks ORDER BY title COLLATE \"W32CompareNoCase\"");
  // A comparison by bytes would put "Banana" first and "Ärger" last. The collation sorts Ä with A,
  // so "Ärger" follows "apple" and precedes "Banana".
  EXPECT_EQ((std::vector<std::string>{"apple", "Ärger", "Banana", "cherry"}),
            Column1(ordered->ExecuteQueryPrepared()));
}

TEST_P(SQLConnectionTest, CaseInsensitiveSearchMarker) {
  AddTrack(1, "Banana");
  AddTrack(2, "bandana");
  AddTrack(3, "Cherry");
  // LIKE heeds case in PostgreSQL but not, for ASCII letters, in SQLite. The marker picks ILIKE
  // for PostgreSQL, so "BAN%" finds both spellings everywhere.
  auto s = fConnection->PrepareStatement(
      "SELECT title FROM tracks WHERE title {IIF (PG, ILIKE, LIKE)} :pattern ORDER BY id");
  s->SetStringByName("pattern", "BAN%");
  EXPECT_EQ((std::vector<std::string>{"Banana", "bandana"}), Column1(s->ExecuteQueryPrepared()));
}

TEST_P(SQLConnectionTest, ErrorsCarryTheDatabaseText) {
  // Naming a missing table raises nothing here, because the database sees the statement only when
  // it is executed.
  auto s = fConnection->PrepareStatement("SELECT title FROM no_such_table");
  try {
    s->ExecuteQueryPrepared();
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("no_such_table")) << e.what();
  }
  // A failed statement outside a transaction leaves the connection usable.
  EXPECT_TRUE(fConnection->PingServer());
}

// These strings are the keys that DefinitionFor, SetUp and the skips compare against, so a new
// back end needs a branch there; an unknown name would be treated as ODBC_PG. They also become
// part of the test names, where GoogleTest allows only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Databases, SQLConnectionTest, ::testing::Values("SQLite", "PG", "ODBC_PG", "ODBC_SQLite"),
                         [](const ::testing::TestParamInfo<std::string>& iInfo) { return iInfo.param; });

}  // namespace
}  // namespace tessaron
