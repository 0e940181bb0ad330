// What only the PostgreSQL driver does, against the test server.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "framework/SQLConnection.h"
#include "support/SQLTestServer.h"

namespace tessaron {
namespace {

using test::TPostgresTestServer;

// Each test gets its own fixture object, with a new connection and an empty pg_only table, so rows
// and broken connections do not carry over to the next test. The server itself is shared.
class SQLPostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TPostgresTestServer* server = TPostgresTestServer::Get();
    // Skipping in SetUp also keeps the test body from running, so no test meets the unset
    // fConnection.
    if (!server) GTEST_SKIP() << "PostgreSQL is not available: " << TPostgresTestServer::SkipReason();
    // Must come before Definition(), which builds its text from fPort.
    fPort = std::to_string(server->Port());
    fConnection = CreateSQLConnection(Definition());
    // The table may remain from an earlier test on the same server, so it is dropped first.
    Exec("DROP TABLE IF EXISTS pg_only; CREATE TABLE pg_only (id INTEGER PRIMARY KEY, name TEXT)");
  }

  std::string Definition(const std::string& iDatabase = "postgres") const {
    return "DriverID=PG;Server=\"127.0.0.1\";Port=" + fPort + ";Database=\"" + iDatabase +
           "\";User_name=\"postgres\";Password=\"\"";
  }
  void Exec(const std::string& iSQL) { fConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }
  // Returns column 1 of the first row; columns count from 1. An empty result is recorded as a
  // failure but does not stop the test.
  int64_t Scalar(const std::string& iSQL) {
    auto r = fConnection->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    EXPECT_TRUE(r->First());
    return r->GetInt(1);
  }

  std::string fPort;
  TRef<ISQLConnection> fConnection;
};

TEST_F(SQLPostgresTest, CommitOfAFailedTransactionIsNoSuccess) {
  fConnection->BeginTransaction();
  Exec("INSERT INTO pg_only VALUES (1, 'a')");
  // The duplicate key puts the whole transaction into the failed state, so the first row is lost
  // as well and the count below is 0.
  EXPECT_THROW(Exec("INSERT INTO pg_only VALUES (1, 'again')"), ESQLError);
  // The server ends such a transaction with a rollback and no error.
  try {
    fConnection->CommitTransaction();
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("rolled back")) << e.what();
  }
  // The transaction is already over here, yet a caller that rolls back after a failed commit must
  // not get a second error.
  EXPECT_NO_THROW(fConnection->RollbackTransaction());
  EXPECT_EQ(0, Scalar("SELECT COUNT(*) FROM pg_only"));
  // The connection must be usable for a new transaction afterwards.
  fConnection->BeginTransaction();
  fConnection->CommitTransaction();
}

TEST_F(SQLPostgresTest, ParameterTypesMayChangeBetweenExecutions) {
  // In ":w::integer" the first colon starts a parameter and the double colon is a cast.
  auto s = fConnection->PrepareStatement("SELECT CAST(:v AS TEXT), :w::integer + 1");
  // Set only once: w keeps its value while v changes, so column 2 is 1 + 1 = 2 in every execution.
  s->SetIntByName("w", 1);
  struct TCase {
    TVariant fValue;
    const char* fText;
  };
  for (const TCase& c : {TCase{TVariant(int64_t(5)), "5"}, TCase{TVariant("text"), "text"},
                         TCase{TVariant(0.5), "0.5"}, TCase{TVariant(true), "true"},
                         TCase{TVariant(int64_t(1) << 40), "1099511627776"}}) {
    SCOPED_TRACE(c.fText);
    s->SetValueByName("v", c.fValue);
    auto r = s->ExecuteQueryPrepared();
    ASSERT_TRUE(r->First());
    EXPECT_EQ(c.fText, r->GetString(1));
    EXPECT_EQ(2, r->GetInt(2));
  }
  // A null given with a type must also work after values of other types.
  s->SetNullByName("v", ftDate);
  auto r = s->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_TRUE(r->IsNull(1));
}

TEST_F(SQLPostgresTest, ServerTypesComeBackTyped) {
  auto r = fConnection
               ->PrepareStatement(
                   "SELECT true, 1.5::numeric, '\\x00ff'::bytea, NULL::int, 'infinity'::timestamp, "
                   "'2024-05-06 07:08:09.5+00'::timestamptz, 123456789012::bigint, 'NaN'::float8")
               ->ExecuteQueryPrepared();
  ASSERT_TRUE(r->First());
  EXPECT_EQ(TVariant(true), r->GetValue(1));
  EXPECT_DOUBLE_EQ(1.5, r->GetFloat(2));
  // The length is given because the first byte is zero and would end a plain C string.
  EXPECT_EQ(std::string("\x00\xff", 2), r->GetBinaryStream(3));
  EXPECT_TRUE(r->IsNull(4));
  // No date-time can hold infinity, so its text must still be readable.
  EXPECT_EQ("infinity", r->GetString(5));
  // Only the kind is checked, as the clock time of a timestamptz depends on the time zone of the
  // session.
  EXPECT_EQ(vkDate, r->GetValue(6).Kind());
  EXPECT_EQ(123456789012, r->GetInt(7));
  EXPECT_TRUE(std::isnan(r->GetFloat(8)));
}

TEST_F(SQLPostgresTest, ScriptWithoutParametersRunsEveryStatement) {
  Exec("INSERT INTO pg_only VALUES (1, 'a'); INSERT INTO pg_only VALUES (2, 'b'); UPDATE pg_only SET name = 'c'");
  // A count of 2 needs both inserts to have run, and the update after them.
  EXPECT_EQ(2, Scalar("SELECT COUNT(*) FROM pg_only WHERE name = 'c'"));
}

TEST_F(SQLPostgresTest, ReleasedStatementsLeaveNoPreparedStatementBehind) {
  for (int i = 0; i < 30; ++i) {
    // The number makes each text different, so the 30 statements cannot share one prepared
    // statement. Each is released at the end of its pass.
    auto s = fConnection->PrepareStatement("SELECT :n + " + std::to_string(i));
    s->SetIntByName("n", i);
    s->ExecuteQueryPrepared();
  }
  // The view lists only the statements of its own session, so the count must go through
  // fConnection. At most two may remain.
  EXPECT_GE(2, Scalar("SELECT COUNT(*) FROM pg_prepared_statements"));
}

TEST_F(SQLPostgresTest, RefusedConnectionsRaiseTheServerText) {
  try {
    CreateSQLConnection(Definition("no_such_database"));
    FAIL() << "no exception";
  } catch (const ESQLError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("no_such_database")) << e.what();
  }
  // A port where nothing listens.
  EXPECT_THROW(CreateSQLConnection("DriverID=PG;Server=127.0.0.1;Port=1;Database=x;User_Name=x;LoginTimeout=5"),
               ESQLError);
}

TEST_F(SQLPostgresTest, PingNoticesALostConnection) {
  EXPECT_TRUE(fConnection->PingServer());
  // Read while the connection still lives, since the second connection needs the process number to
  // end it.
  const int64_t pid = Scalar("SELECT pg_backend_pid()");
  auto other = CreateSQLConnection(Definition());
  // With the timeout of 10000 ms the call waits for the process to end, so the ping below does not
  // race with it.
  auto kill = other->PrepareStatement("SELECT pg_terminate_backend(:pid, 10000)");
  kill->SetIntByName("pid", pid);
  kill->ExecuteQueryPrepared();
  // The ping reports the loss as false instead of raising. The query after it must raise, so the
  // connection is not silently reopened.
  EXPECT_FALSE(fConnection->PingServer());
  EXPECT_THROW(Scalar("SELECT 1"), ESQLError);
  EXPECT_TRUE(other->PingServer());
}

}  // namespace
}  // namespace tessaron
