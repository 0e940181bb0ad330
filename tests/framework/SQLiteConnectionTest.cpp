// What only the SQLite driver does: database files, connection settings,
// date-time column aliases, several statements in one text, and the
// collation inside an index that outlives the connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "framework/SQLConnection.h"
#include "framework/sql/SQLDriver.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// The form the music database opens its file with.
std::string LocalDefinition(const std::string& iFile, const std::string& iSynchronous = "NORMAL") {
  return "DriverID=SQLite;Database=\"" + iFile + "\";Synchronous=" + iSynchronous +
         ";OpenMode=CreateUTF8;SharedCache=False;LockingMode=Normal;DateTimeFormat=String";
}

TEST(SQLiteConnectionTest, CreatesTheFileAndKeepsDataAcrossConnections) {
  test::TTempDir dir;
  const std::string file = dir / "music; library.db";  // ";" needs the quotes
  {
    auto c = CreateSQLConnection(LocalDefinition(file));
    c->PrepareStatement("CREATE TABLE t (name TEXT COLLATE W32CompareNoCase UNIQUE)")->ExecuteUpdatePrepared();
    auto insert = c->PrepareStatement("INSERT INTO t VALUES (?)");
    for (const char* name : {"Zebra", "élan", "Apple"}) {
      insert->SetString(1, name);
      insert->ExecuteUpdatePrepared();
    }
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  auto c = CreateSQLConnection(LocalDefinition(file, "OFF"));
  // The unique index compares without case, also in a new connection.
  auto duplicate = c->PrepareStatement("INSERT INTO t VALUES ('APPLE')");
  EXPECT_THROW(duplicate->ExecuteUpdatePrepared(), ESQLError);
  auto r = c->PrepareStatement("SELECT name FROM t WHERE name = 'ÉLAN'")->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_EQ("élan", r->GetString(1));
  r = c->PrepareStatement("SELECT name FROM t ORDER BY name")->ExecuteQueryPrepared();
  std::vector<std::string> names;
  while (r->Next()) names.push_back(r->GetString(1));
  EXPECT_EQ((std::vector<std::string>{"Apple", "élan", "Zebra"}), names);
}

TEST(SQLiteConnectionTest, MissingFileWithoutCreateRaisesWithItsName) {
  test::TTempDir dir;
  const std::string file = dir / "missing.db";
  try {
    CreateSQLConnection("DriverID=SQLite;Database=" + file + ";OpenMode=ReadWrite");
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("missing.db")) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SQLiteConnectionTest, ReadOnlyConnectionRefusesWrites) {
  test::TTempDir dir;
  const std::string file = dir / "ro.db";
  CreateSQLConnection(LocalDefinition(file))->PrepareStatement("CREATE TABLE t (x)")->ExecuteUpdatePrepared();
  auto c = CreateSQLConnection("DriverID=SQLite;Database=" + file + ";OpenMode=ReadOnly");
  EXPECT_THROW(c->PrepareStatement("INSERT INTO t VALUES (1)")->ExecuteUpdatePrepared(), ESQLError);
  c->BeginTransaction();  // a read transaction still works
  c->CommitTransaction();
}

TEST(SQLiteConnectionTest, InvalidSettingsRaise) {
  for (const char* definition :
       {"DriverID=SQLite", "DriverID=SQLite;Database=:memory:;OpenMode=Sometimes",
        "DriverID=SQLite;Database=:memory:;Synchronous=Maybe", "DriverID=SQLite;Database=:memory:;LockingMode=Shared",
        "DriverID=SQLite;Database=:memory:;DateTimeFormat=Binary", "DriverID=SQLite;Database=:memory:;BusyTimeout=x",
        "DriverID=SQLite;Database=:memory:;CacheSize=64MB"}) {
    SCOPED_TRACE(definition);
    EXPECT_THROW(CreateSQLConnection(definition), ESQLError);
  }
}

TEST(SQLiteConnectionTest, TheCacheSizeReachesTheConnection) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:;CacheSize=-65536");
  auto r = c->PrepareStatement("PRAGMA cache_size")->ExecuteQueryPrepared();
  ASSERT_TRUE(r->Next());
  EXPECT_EQ(r->GetInt(1), -65536);
}

int64_t CacheSizeOf(ISQLConnection& iConnection) {
  auto r = iConnection.PrepareStatement("PRAGMA cache_size")->ExecuteQueryPrepared();
  return r->Next() ? r->GetInt(1) : 0;
}

// Many connections open at once (a server's pool) share one budget of
// cache: each asks for 64 MiB, and each holds its share once the others
// are open; when they close, the one left has its own size again.
TEST(SQLiteConnectionTest, ManyConnectionsShareOneCacheBudget) {
  test::TTempDir dir;
  const std::string definition = LocalDefinition(dir / "shared.db") + ";CacheSize=-65536";
  TRef<ISQLConnection> first = CreateSQLConnection(definition);
  EXPECT_EQ(CacheSizeOf(*first), -65536);
  std::vector<TRef<ISQLConnection>> others;
  for (int i = 0; i < 31; ++i) others.push_back(CreateSQLConnection(definition));
  // 32 connections and more: none above a 32nd of 160 MiB (in KiB).
  EXPECT_GE(CacheSizeOf(*first), -(int64_t(160) << 10) / 32);
  EXPECT_GE(CacheSizeOf(*others.back()), -(int64_t(160) << 10) / 32);
  EXPECT_LT(CacheSizeOf(*first), 0);
  others.clear();
  EXPECT_EQ(CacheSizeOf(*first), -65536);
}

// SQLite counts no memory: its statistics would take one mutex of the
// process on every allocation of every connection.
TEST(SQLiteConnectionTest, SQLiteKeepsNoMemoryStatistics) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  c->PrepareStatement("CREATE TABLE t (x TEXT)")->ExecuteUpdatePrepared();
  c->PrepareStatement("INSERT INTO t VALUES (hex(randomblob(10000)))")->ExecuteUpdatePrepared();
  sqlite3_int64 used = -1, highest = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
  EXPECT_EQ(used, 0);
}

// A kept statement is compiled once, however many transactions it runs in;
// a transaction of dirty reads still gets them, and the next one not.
TEST(SQLiteConnectionTest, KeptStatementsStayCompiledAcrossTransactions) {
  test::TTempDir dir;
  TRef<ISQLConnection> c = CreateSQLConnection(LocalDefinition(dir / "kept.db"));
  c->PrepareStatement("CREATE TABLE t (x INTEGER)")->ExecuteUpdatePrepared();
  c->PrepareStatement("INSERT INTO t VALUES (1)")->ExecuteUpdatePrepared();
  TRef<ISQLPreparedStatement> kept = c->PrepareStatement("SELECT COUNT(*) FROM t");
  TRef<ISQLPreparedStatement> dirty = c->PrepareStatement("PRAGMA read_uncommitted");
  const auto readsDirty = [&] {
    TRef<ISQLResultSet> r = dirty->ExecuteQueryPrepared();
    return r->Next() && r->GetInt(1) == 1;
  };
  const int64_t before = sql::SQLiteRecompiledStatements();
  for (const TSQLIsolationLevel level : {ilReadCommitted, ilSerializable, ilReadCommitted, ilReadCommitted}) {
    c->SetIsolationLevel(level);
    c->BeginTransaction();
    TRef<ISQLResultSet> r = kept->ExecuteQueryPrepared();
    ASSERT_TRUE(r->Next());
    EXPECT_EQ(r->GetInt(1), 1);
    c->CommitTransaction();
  }
  EXPECT_EQ(sql::SQLiteRecompiledStatements() - before, 0);
  for (const bool dirtyRead : {true, true, false}) {
    SCOPED_TRACE(dirtyRead);
    c->SetIsolationLevel(dirtyRead ? ilDirtyRead : ilReadCommitted);
    c->BeginTransaction();
    EXPECT_EQ(readsDirty(), dirtyRead);
    c->CommitTransaction();
  }
}

// A file another connection holds is "database is locked", whatever the
// statement that meets it: a plain read, and the first read or write of a
// full-text table on a connection that has not opened it yet (its
// constructor reads its own tables, and SQLite itself names only the
// constructor then).  Once the file is free each statement works.
TEST(SQLiteConnectionTest, ALockedFileIsNamedWhateverStatementMeetsIt) {
  test::TTempDir dir;
  const std::string file = dir / "locked.db";
  {
    TRef<ISQLConnection> c = CreateSQLConnection(LocalDefinition(file));
    c->PrepareStatement("CREATE TABLE t (x INTEGER)")->ExecuteUpdatePrepared();
    c->PrepareStatement("CREATE VIRTUAL TABLE words USING fts5(w, tokenize='trigram')")->ExecuteUpdatePrepared();
    c->PrepareStatement("INSERT INTO words (w) VALUES ('summer')")->ExecuteUpdatePrepared();
  }
  struct TCase {
    const char* fSQL;
    bool fQuery;
  };
  for (const TCase& c : {TCase{"SELECT COUNT(*) FROM t", true},
                         TCase{"SELECT COUNT(*) FROM words WHERE words MATCH 'umm'", true},
                         TCase{"INSERT INTO words (w) VALUES ('winter')", false}}) {
    SCOPED_TRACE(c.fSQL);
    // A short wait for the lock keeps the test quick.
    TRef<ISQLConnection> connection = CreateSQLConnection(LocalDefinition(file) + ";BusyTimeout=50");
    // The connection knows the file's tables before the other one locks it.
    connection->PrepareStatement("SELECT COUNT(*) FROM sqlite_schema")->ExecuteQueryPrepared();
    TRef<ISQLConnection> other = CreateSQLConnection(LocalDefinition(file));
    other->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
    const auto run = [&] {
      TRef<ISQLPreparedStatement> statement = connection->PrepareStatement(c.fSQL);
      if (c.fQuery)
        statement->ExecuteQueryPrepared();
      else
        statement->ExecuteUpdatePrepared();
    };
    try {
      run();
      ADD_FAILURE() << "no exception";
    } catch (const ESQLError& e) {
      EXPECT_STREQ(e.what(), "database is locked");
    }
    other->PrepareStatement("ROLLBACK")->ExecuteUpdatePrepared();
    EXPECT_NO_THROW(run());
  }
}

TEST(SQLiteConnectionTest, DateTimeAliasTypesAComputedColumn) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  c->PrepareStatement("CREATE TABLE playlist (slot DATETIME, item INTEGER)")->ExecuteUpdatePrepared();
  auto insert = c->PrepareStatement("INSERT INTO playlist VALUES (:slot, :item)");
  const TDateTime slot = sql::EncodeSQLDateTime(sql::TDateTimeParts{2023, 6, 1, 14, 0, 0, 0});
  insert->SetTimestampByName("slot", slot);
  insert->SetIntByName("item", 1);
  insert->ExecuteUpdatePrepared();
  auto r = c->PrepareStatement(
                "SELECT MAX(slot) {IF SQLite}AS \"slot::DATETIME\"{FI}, MAX(slot) AS plain, slot FROM playlist")
               ->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_EQ(vkDate, r->GetValue(1).Kind());
  EXPECT_DOUBLE_EQ(slot, r->GetTimestamp(1));
  EXPECT_EQ(TVariant("2023-06-01 14:00:00"), r->GetValue(2));  // untyped: the stored text
  EXPECT_DOUBLE_EQ(slot, r->GetTimestamp(2));                     // which still reads as a date-time
  EXPECT_EQ(vkDate, r->GetValue(3).Kind());                       // declared column type
}

TEST(SQLiteConnectionTest, SeveralStatementsInOneText) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  auto script = c->PrepareStatement(
      "CREATE TABLE a (x INTEGER); CREATE TABLE b (y INTEGER);\n"
      "INSERT INTO a VALUES (:v); INSERT INTO b VALUES (:v + 10);");
  script->SetIntByName("v", 1);
  EXPECT_EQ(1, script->ExecuteUpdatePrepared());  // the count of the last statement
  auto r = c->PrepareStatement("UPDATE a SET x = x + 1; SELECT x, (SELECT y FROM b) FROM a")->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_EQ(2, r->GetInt(1));
  EXPECT_EQ(11, r->GetInt(2));
  // A blank text is no error.
  EXPECT_EQ(0, c->PrepareStatement("  -- nothing\n")->ExecuteUpdatePrepared());
}

TEST(SQLiteConnectionTest, ForeignKeysAreEnforced) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  c->PrepareStatement("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE k (p INTEGER REFERENCES p(id))")
      ->ExecuteUpdatePrepared();
  EXPECT_THROW(c->PrepareStatement("INSERT INTO k VALUES (5)")->ExecuteUpdatePrepared(), ESQLError);
}

TEST(SQLiteConnectionTest, ConversionsOfStoredText) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  auto r = c->PrepareStatement("SELECT '42', ' 2,5 ', 'abc', 7.6, x'00ff'")->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_EQ(42, r->GetInt(1));
  EXPECT_DOUBLE_EQ(2.5, r->GetFloat(2));
  EXPECT_EQ(3, r->GetInt(2));
  EXPECT_THROW(r->GetInt(3), EConvertError);
  EXPECT_THROW(r->GetFloat(3), EConvertError);
  EXPECT_THROW(r->GetTimestamp(3), EConvertError);
  EXPECT_EQ(8, r->GetInt(4));
  EXPECT_EQ("7.6", r->GetString(4));
  EXPECT_EQ(std::string("\x00\xff", 2), r->GetBinaryStream(5));
}

// LIKE ignores letter case in every script, as PostgreSQL's ILIKE does:
// "%" any run, "_" one character (of any length in bytes), ESCAPE makes
// the next character plain, bytes that are no UTF-8 stand for themselves.
TEST(SQLiteConnectionTest, LikeIgnoresCaseInEveryScript) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  struct TCase {
    const char* fText;
    const char* fPattern;
    const char* fEscape;
    int fMatches;
  };
  const TCase cases[] = {
      {"Mörder", "%MÖRDER%", nullptr, 1}, {"Mörder", "m_rder", nullptr, 1},   {"Mörder", "m_der", nullptr, 0},
      {"ΣΟΦΙΑ", "σοφ%", nullptr, 1},      {"Straße", "%STRASSE%", nullptr, 0}, {"İstanbul", "ist%", nullptr, 1},
      {"abc", "a%c", nullptr, 1},         {"abc", "a%%b%", nullptr, 1},        {"abc", "%", nullptr, 1},
      {"", "%", nullptr, 1},              {"", "_", nullptr, 0},               {"a%c", "a!%c", "!", 1},
      {"abc", "a!%c", "!", 0},            {"a_c", "%!_%", "!", 1},             {"abc", "%!_%", "!", 0},
      {"AC\\DC", "%c\\d%", nullptr, 1},   {"x\xff" "y", "X\xff" "Y", nullptr, 1}, {"aab", "%ab", nullptr, 1},
      {"abab", "%ab_b", nullptr, 1},      {"ababb", "%ab_b", nullptr, 0},      {"xxabyb", "%ab_b", nullptr, 1},
      // Plain ASCII texts, shorter and longer than a word of eight bytes,
      // against terms with and without other characters: the Kelvin sign
      // lowers to an ASCII "k".
      {"HELLO WORLD AGAIN", "%world a%", nullptr, 1}, {"Hello world", "%é%", nullptr, 0},
      {"Kelvin", "%\xE2\x84\xAA" "EL%", nullptr, 1},   {"The quick brown fox é", "%É%", nullptr, 1},
      {"abcdefghijklmnop", "%É%", nullptr, 0},      {"Ola", "%ß", nullptr, 0},
  };
  for (const TCase& t : cases) {
    auto s = c->PrepareStatement(std::string("SELECT :text LIKE :pattern") + (t.fEscape ? " ESCAPE :escape" : ""));
    s->SetStringByName("text", t.fText);
    s->SetStringByName("pattern", t.fPattern);
    if (t.fEscape) s->SetStringByName("escape", t.fEscape);
    auto r = s->ExecuteQueryPrepared();
    ASSERT_TRUE(r->Next());
    EXPECT_EQ(r->GetInt(1), t.fMatches) << t.fText << " LIKE " << t.fPattern;
  }
  EXPECT_THROW(c->PrepareStatement("SELECT 'a' LIKE 'a' ESCAPE 'ab'")->ExecuteQueryPrepared(), std::exception);
  // SQLite's own limit of a pattern's length holds for every row.
  auto s = c->PrepareStatement("SELECT COUNT(*) FROM (SELECT 'a' AS t UNION ALL SELECT 'b') WHERE t LIKE :pattern");
  s->SetStringByName("pattern", std::string(50001, '%'));
  EXPECT_THROW(s->ExecuteQueryPrepared()->Next(), std::exception);
}

// The natural collation: case-blind, numbers by value, accents count.
TEST(SQLiteConnectionTest, TheNaturalCollationOrdersNumbersByValue) {
  auto c = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  c->PrepareStatement("CREATE TABLE t (id INTEGER PRIMARY KEY, title TEXT)")->ExecuteUpdatePrepared();
  auto insert = c->PrepareStatement("INSERT INTO t (title) VALUES (?)");
  for (const char* title : {"Track 10", "track 2", "Track 1", "Ärger", "arger", "Zebra", "TRACK 2"}) {
    insert->SetString(1, title);
    insert->ExecuteUpdatePrepared();
  }
  auto r = c->PrepareStatement("SELECT title FROM t ORDER BY title COLLATE \"TessaronNatural\", id")->ExecuteQueryPrepared();
  std::string order;
  while (r->Next()) order += r->GetString(1) + ",";
  EXPECT_EQ(order, "arger,Ärger,Track 1,track 2,TRACK 2,Track 10,Zebra,");
}

}  // namespace
}  // namespace tessaron
