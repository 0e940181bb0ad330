// The SQL play log: placeholders become bound parameters (a table of
// statements), rows reach a real SQLite file and a PostgreSQL server on
// loopback, a server that goes away keeps the statements waiting in order
// until it is back, a statement the database refuses is dropped with its
// error, and passwords of the connection text never reach the system log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/SQLConnection.h"
#include "interfaces/SQL.h"
#include "net/DatabaseLogInterface.h"
#include "net/LogTestSupport.h"
#include "support/SQLTestServer.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

// Each placeholder turns into :p1, :p2 and so on, and its code is listed in the same order for
// binding. A "%" before a space or at the end stays as text, while "%+ x" counts as a placeholder
// with an empty code. An unclosed brace is not a parameter and remains in the statement. "é" takes
// two bytes in UTF-8 but is one code.
TEST(LogStatementTest, PlaceholdersBecomeNumberedParameters) {
  struct Case {
    std::string statement, expected;
    std::vector<std::string> codes;  // "+" signs, code, "{parameter}" when one
  };
  const std::vector<Case> cases = {
      {"INSERT INTO t VALUES (%Y, %h)", "INSERT INTO t VALUES (:p1, :p2)", {"Y", "h"}},
      {"SELECT 100 % 7, %b", "SELECT 100 % 7, :p1", {"b"}},
      {"%+a and %++b", ":p1 and :p2", {"+a", "++b"}},
      {"%u{Genre} %T{yyyy}", ":p1 :p2", {"u{Genre}", "T{yyyy}"}},
      {"%u{unclosed", ":p1{unclosed", {"u"}},
      {"%+ x", ":p1 x", {"+"}},
      {"trailing %", "trailing %", {}},
      {"%é!", ":p1!", {"é"}},
      {"%%", ":p1", {"%"}},
  };
  for (const Case& c : cases) {
    std::vector<TLogPlaceholder> codes;
    EXPECT_EQ(ParameterizeLogStatement(c.statement, codes), c.expected) << c.statement;
    std::vector<std::string> found;
    // Writes a parsed placeholder back in its short form, so the table can hold plain strings: two
    // plus signs and the code "b" become "++b".
    for (auto& p : codes)
      found.push_back(std::string(size_t(p.Plus), '+') + p.Code + (p.Parameter.empty() ? "" : "{" + p.Parameter + "}"));
    EXPECT_EQ(found, c.codes) << c.statement;
  }
}

// The key is matched in any case and keeps its spelling. A quoted value is masked as a whole,
// including a semicolon and doubled quotes inside it. A PWD nested in the quoted ODBCAdvanced is
// masked up to the closing quote, which stays. "MyPassword" is a different key and is left alone.
TEST(LogStatementTest, PasswordsOfConnectionTextsAreMasked) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"DriverID=PG;Server=h;Password=secret;User_Name=u", "DriverID=PG;Server=h;Password=***;User_Name=u"},
      {"DriverID=PG;password=\"se;c\"\"ret\";Port=1", "DriverID=PG;password=***;Port=1"},
      {"DriverID=ODBC;ODBCAdvanced=\"PWD=x\";PWD=y", "DriverID=ODBC;ODBCAdvanced=\"PWD=***\";PWD=***"},
      {"connect failed: Password=abc", "connect failed: Password=***"},
      {"DriverID=SQLite;Database=/tmp/a.db", "DriverID=SQLite;Database=/tmp/a.db"},
      {"MyPassword=kept", "MyPassword=kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskConnectionPasswords(c.text), c.expected) << c.text;
}

class DatabaseLogTest : public LogFixture {
 protected:
  // The target and both statements are set before the log is made active, so it does not start
  // with half of its settings.
  TRef<TDatabaseLogInterface> SQLLog(const std::string& iURL, const std::string& iStart, const std::string& iStop) {
    TRef<TDatabaseLogInterface> log = Make<TDatabaseLogInterface>();
    log->SetURL(iURL);
    log->SetStartStatement(iStart);
    log->SetStopStatement(iStop);
    log->SetActive(true);
    return log;
  }
  // Reads through a connection of its own, so it sees what was really stored and not the state of
  // the log's connection. The columns of a row are joined with "|".
  static std::vector<std::string> Rows(const std::string& iURL, const std::string& iQuery) {
    std::vector<std::string> rows;
    TRef<ISQLResultSet> result = CreateSQLConnection(iURL)->PrepareStatement(iQuery)->ExecuteQueryPrepared();
    while (result->Next()) {
      std::string row;
      // Columns count from 1. The number of columns is not asked for: the first GetString that
      // throws ends the row, so a column that cannot be read shortens the row and fails the
      // comparison.
      for (int column = 1;; ++column) {
        try {
          const std::string value = result->GetString(column);
          row += (column > 1 ? "|" : "") + value;
        } catch (const std::exception&) {
          break;
        }
      }
      rows.push_back(row);
    }
    return rows;
  }
};

// The title holds quotes, a "%b" and SQL text. It must come back letter for letter, which shows
// that a bound value is neither searched for placeholders again nor run as part of the statement.
// "%e" is 0 for a start and 61.5 for the stop.
TEST_F(DatabaseLogTest, ItemTextsReachAnSQLiteFileAsBoundValues) {
  const std::string url = "DriverID=SQLite;Database=" + Temp("plays.db");
  CreateSQLConnection(url)
      ->PrepareStatement("CREATE TABLE plays (kind TEXT, title TEXT, artist TEXT, year TEXT, hour TEXT, seconds TEXT)")
      ->ExecuteUpdatePrepared();
  TRef<TDatabaseLogInterface> log =
      SQLLog(url, "INSERT INTO plays VALUES ('start', %b, %a, %Y, %h, %e)",
             "INSERT INTO plays VALUES ('stop', %b, %a, %Y, %h, %e)");
  TRef<IPlaylistItem> song = Song("It's \"A\" %b; DROP TABLE plays", "O'Brien");
  log->StartLog(song, 0, "id");
  log->StopLog(song, 0, 61.5, "id");
  // Logging hands the statements to a delivery that works on its own, so the rows can be read once
  // it has finished.
  ASSERT_TRUE(WaitDelivered(*log));
  // The year 2026 and the hour 12 are fixed in the expectation, so the test depends on the fixture
  // holding the time still.
  EXPECT_EQ(Rows(url, "SELECT * FROM plays"),
            (std::vector<std::string>{"start|It's \"A\" %b; DROP TABLE plays|O'Brien|2026|12|0",
                                      "stop|It's \"A\" %b; DROP TABLE plays|O'Brien|2026|12|61.5"}));
  EXPECT_EQ(log->GetCaption(), "SQL Database");
}

// Both statements are empty, so neither call may cause a connection attempt; an attempt would mark
// the target as down and write an error.
TEST_F(DatabaseLogTest, AnEmptyStatementTouchesNoDatabase) {
  // A connection text that cannot open: any access would be reported.
  TRef<TDatabaseLogInterface> log = SQLLog("DriverID=Nothing", "", "");
  log->StartLog(Song("A", "B"), 0, "id");
  log->StopLog(Song("A", "B"), 0, 1, "id");
  ASSERT_TRUE(WaitDelivered(*log));
  ASSERT_NE(log->Delivery(), nullptr);
  EXPECT_FALSE(log->Delivery()->TargetDown());
  EXPECT_EQ(SystemLogCount("Logging error"), 0);
}

// The stop statement names a table that does not exist and lies between two valid starts. "Two"
// arriving after it shows that a refused statement does not block the queue, unlike a server that
// cannot be reached.
TEST_F(DatabaseLogTest, AStatementTheDatabaseRefusesIsReportedAndTheNextOnesGoOn) {
  const std::string url = "DriverID=SQLite;Database=" + Temp("refuse.db");
  CreateSQLConnection(url)->PrepareStatement("CREATE TABLE plays (title TEXT NOT NULL)")->ExecuteUpdatePrepared();
  TRef<TDatabaseLogInterface> log = SQLLog(url, "INSERT INTO plays VALUES (%b)", "INSERT INTO missing VALUES (%b)");
  log->StartLog(Song("One", "A"), 0, "1");
  log->StopLog(Song("One", "A"), 0, 1, "1");
  log->StartLog(Song("Two", "A"), 0, "2");
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(Rows(url, "SELECT title FROM plays"), (std::vector<std::string>{"One", "Two"}));
  ASSERT_TRUE(WaitForSystemLog("Logging error (SQL Database)"));
  // A single mention means that the refused statement was dropped and not tried again.
  EXPECT_EQ(SystemLogCount("missing"), 1);
}

// Runs against a real PostgreSQL server, or skips when there is none. The server outlives the
// single test, so SetUp rebuilds the table each time.
class PostgresLogTest : public DatabaseLogTest {
 protected:
  // Started on the real clock, before a test installs its virtual one.
  static void SetUpTestSuite() { TPostgresTestServer::Get(); }
  void SetUp() override {
    fServer = TPostgresTestServer::Get();
    if (!fServer) GTEST_SKIP() << TPostgresTestServer::SkipReason();
    DatabaseLogTest::SetUp();
    fURL = "DriverID=PG;Server=127.0.0.1;Port=" + std::to_string(fServer->Port()) +
           ";Database=postgres;User_Name=postgres;Password=hunter2";
    // A table left by an earlier test would make CREATE TABLE fail and add foreign rows to the
    // results.
    CreateSQLConnection(fURL)->PrepareStatement("DROP TABLE IF EXISTS net_plays")->ExecuteUpdatePrepared();
    // The serial column n numbers the rows as they are inserted; ORDER BY n in the tests therefore
    // shows the order of delivery.
    CreateSQLConnection(fURL)
        ->PrepareStatement("CREATE TABLE net_plays (n SERIAL PRIMARY KEY, title TEXT, uid TEXT, seconds REAL)")
        ->ExecuteUpdatePrepared();
  }
  TPostgresTestServer* fServer = nullptr;
  std::string fURL;
};

TEST_F(PostgresLogTest, AServerThatGoesAwayGetsEveryPlayInOrderWhenItIsBack) {
  // The lines that name the connection, counted at the end, belong to the debug mode.
  fInstance->SetOptions(fInstance->GetOptions() + goDebugMode);
  TRef<TDatabaseLogInterface> log = SQLLog(fURL, "INSERT INTO net_plays (title, uid, seconds) VALUES (%b, %g, %e)",
                                           "INSERT INTO net_plays (title, uid, seconds) VALUES (%b, %g, %e)");
  log->StartLog(Song("Before", "A"), 0, "p0");
  // Makes sure that the first play is stored before the server stops, so that exactly the later
  // ones have to wait.
  ASSERT_TRUE(WaitDelivered(*log));

  fServer->StopKeepingData();
  // Three plays with a start and a stop each make the 6 pending statements. The stops have 30, 60
  // and 90 seconds, which makes every row distinct.
  for (int i = 1; i <= 3; ++i) {
    log->StartLog(Song("While away " + std::to_string(i), "A"), 0, "p" + std::to_string(i));
    log->StopLog(Song("While away " + std::to_string(i), "A"), 0, 30 * i, "p" + std::to_string(i));
  }
  ASSERT_TRUE(WaitForSystemLog("Logging error (SQL Database)"));
  EXPECT_EQ(log->GetPendingCount(), 6u);
  // The waiting statements are kept beside the configuration.
  ASSERT_NE(log->Delivery(), nullptr);
  // The journal is written apart from the calls above, so its count is waited for before the file
  // is read.
  EXPECT_TRUE(WaitUntil([&] { return log->Delivery()->Journaled() == 6; }));
  // Without the connection's password.
  const std::string journal = test::ReadFileBytes(log->Delivery()->JournalFile());
  EXPECT_NE(journal.find("While away 3"), std::string::npos);
  EXPECT_NE(journal.find("Password=***"), std::string::npos);
  EXPECT_EQ(journal.find("hunter2"), std::string::npos);

  std::string error;
  ASSERT_TRUE(fServer->StartAgain(error)) << error;
  // The next attempt is due after the first retry wait. Time has to move on by that much, or the
  // delivery would go on waiting although the server is back.
  Later(LogDeliveryFirstRetryWait);
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(Rows(fURL, "SELECT title, uid, seconds FROM net_plays ORDER BY n"),
            (std::vector<std::string>{"Before|p0|0", "While away 1|p1|0", "While away 1|p1|30", "While away 2|p2|0",
                                      "While away 2|p2|60", "While away 3|p3|0", "While away 3|p3|90"}));
  // One error stands for the whole outage, not one for each of the six statements.
  EXPECT_EQ(SystemLogCount("Logging error (SQL Database)"), 1);
  EXPECT_TRUE(WaitUntil([&] { return log->Delivery()->Journaled() == 0; }));
  // An empty journal is removed, so that a next run finds nothing to send.
  EXPECT_FALSE(std::filesystem::exists(log->Delivery()->JournalFile()));
  // The debug line names the connection; no line shows the password.
  EXPECT_GE(SystemLogCount("Database log: url=DriverID=PG;"), 7);
  // Seven statements were sent, one before and six after the outage, and each is expected to name
  // its connection with the password masked.
  EXPECT_GE(SystemLogCount("Password=***"), 7);
  EXPECT_EQ(SystemLogCount("hunter2"), 0);
}

// The journal carries a play from one log object to the next. The first log ends while the server
// is away; the second has the same target and statements, picks up what was left and sends it
// before its own play.
TEST_F(PostgresLogTest, PlaysWaitingAtTheEndOfTheProgramAreDeliveredByTheNextRun) {
  fServer->StopKeepingData();
  {
    TRef<TDatabaseLogInterface> log = SQLLog(fURL, "INSERT INTO net_plays (title, uid) VALUES (%b, %g)", "");
    log->StartLog(Song("Last of the run", "A"), 0, "r1");
    ASSERT_TRUE(WaitForSystemLog("Logging error (SQL Database)"));
    // The fixture's reference has to go as well, or the log would live on past the end of this
    // block and the run would not be over.
    fKeep.clear();
  }
  std::string error;
  ASSERT_TRUE(fServer->StartAgain(error)) << error;
  // The next run: the same target in the configuration.
  TRef<TDatabaseLogInterface> log = SQLLog(fURL, "INSERT INTO net_plays (title, uid) VALUES (%b, %g)", "");
  log->StartLog(Song("First of the next", "A"), 0, "r2");
  ASSERT_TRUE(WaitDelivered(*log));
  // The older play has the lower n: what was left over goes ahead of anything new.
  EXPECT_EQ(Rows(fURL, "SELECT title, uid FROM net_plays ORDER BY n"),
            (std::vector<std::string>{"Last of the run|r1", "First of the next|r2"}));
}

}  // namespace
}  // namespace tessaron::test
