// Cancelling a request: the token and its hooks, and statements of the
// SQLite file and of the PostgreSQL server stopped while they run, leaving
// their connection usable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <time.h>

#include "framework/RequestCancel.h"
#include "framework/SQLConnection.h"
#include "framework/sql/SQLDriver.h"
#include "support/SQLTestServer.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

TEST(RequestCancelTest, AHookOutsideARequestNeverStops) {
  std::atomic<int> interrupts{0};
  TRequestInterruptHook hook([&] { ++interrupts; });
  EXPECT_FALSE(hook.Canceled());
  EXPECT_EQ(CurrentRequestCancel(), nullptr);
}

TEST(RequestCancelTest, CancelStopsTheWaitUnderWayOnceAndEveryLaterWaitAtOnce) {
  auto cancel = std::make_shared<TRequestCancel>();
  TRequestCancelScope scope(cancel);
  std::atomic<int> interrupts{0}, inner{0};
  {
    TRequestInterruptHook hook([&] { ++interrupts; });
    EXPECT_TRUE(cancel->Waiting());
    {
      // A wait inside the wait: the outer interrupt stops both.
      TRequestInterruptHook nested([&] { ++inner; });
      cancel->Cancel();
      cancel->Cancel();
    }
    EXPECT_TRUE(hook.Canceled());
  }
  EXPECT_EQ(interrupts, 1);
  EXPECT_EQ(inner, 0);
  EXPECT_FALSE(cancel->Waiting());
  EXPECT_THROW(TRequestInterruptHook([&] { ++interrupts; }), ERequestCanceled);
  EXPECT_EQ(interrupts, 1);
  {
    // Clean-up that must run to its end leaves the request for a while.
    TRequestCancelScope toTheEnd(nullptr);
    EXPECT_NO_THROW(TRequestInterruptHook([] {}));
  }
  EXPECT_EQ(CurrentRequestCancel(), cancel);
}

TEST(RequestCancelTest, AWaitEndedIsNeverInterruptedAndItsEndAwaitsAnInterruptUnderWay) {
  auto cancel = std::make_shared<TRequestCancel>();
  TRequestCancelScope scope(cancel);
  std::atomic<bool> interrupting{false}, release{false}, ended{false}, late{false};
  std::thread canceller, releaser;
  {
    TRequestInterruptHook hook([&] {
      interrupting = true;
      test::WaitUntil([&] { return release.load(); });
      late = ended.load();
    });
    canceller = std::thread([&] { cancel->Cancel(); });
    ASSERT_TRUE(test::WaitUntil([&] { return interrupting.load(); }));
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release = true;
    });
  }
  ended = true;
  canceller.join();
  releaser.join();
  EXPECT_FALSE(late) << "the interrupt ran on after its wait had ended";
}

// The stores whose statements are stopped: a statement that runs for
// minutes unless stopped.
struct TStopCase {
  const char* Name;
  bool PostgreSQL;
  const char* Slow;
};

const TStopCase kStopCases[] = {
    {"SQLite", false,
     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) "
     "SELECT COUNT(*) FROM c"},
    {"PostgreSQL", true, "SELECT pg_sleep(120)"},
};

class RequestCancelStoreTest : public ::testing::TestWithParam<TStopCase> {
 protected:
  void SetUp() override {
    if (GetParam().PostgreSQL) {
      test::TPostgresTestServer* server = test::TPostgresTestServer::Get();
      if (!server) GTEST_SKIP() << "PostgreSQL is not available: " << test::TPostgresTestServer::SkipReason();
      fConnection = CreateSQLConnection("DriverID=PG;Server=\"127.0.0.1\";Port=" + std::to_string(server->Port()) +
                                        ";Database=\"postgres\";User_name=\"postgres\";Password=\"\"");
    } else {
      fConnection = CreateSQLConnection("DriverID=SQLite;Database=\"" + (fDir.Path() / "cancel.db").string() + "\"");
    }
    Exec("DROP TABLE IF EXISTS cancel_rows");
    Exec("CREATE TABLE cancel_rows (id INTEGER)");
  }

  void Exec(const std::string& iSQL) { fConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared(); }
  int64_t Scalar(const std::string& iSQL) {
    TRef<ISQLResultSet> rows = fConnection->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    EXPECT_TRUE(rows->Next());
    return rows->GetInt(1);
  }

  // Runs the slow statement in a request that another thread cancels once
  // it waits; the seconds until it gave up.
  double StopSlowStatement(const std::shared_ptr<TRequestCancel>& iCancel) {
    std::thread canceller([iCancel] {
      test::WaitUntil([&] { return iCancel->Waiting(); });
      iCancel->Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(fConnection->PrepareStatement(GetParam().Slow)->ExecuteQueryPrepared(), ERequestCanceled);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    canceller.join();
    return seconds;
  }

  test::TTempDir fDir;
  TRef<ISQLConnection> fConnection;
};

TEST_P(RequestCancelStoreTest, AStoppedStatementEndsSoonAndTheConnectionAnswersTheNextOne) {
  auto cancel = std::make_shared<TRequestCancel>();
  {
    TRequestCancelScope scope(cancel);
    EXPECT_LT(StopSlowStatement(cancel), 15.0);
    // The rest of the request does not reach the store.
    EXPECT_THROW(Exec("INSERT INTO cancel_rows VALUES (1)"), ERequestCanceled);
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cancel_rows"), 0);
  EXPECT_EQ(Scalar("SELECT 41 + 1"), 42);
  // A cancel request that comes late (the statement ended) stops nothing
  // later on the connection.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cancel_rows"), 0);
}

TEST_P(RequestCancelStoreTest, AStoppedStatementInATransactionIsRolledBackWithIt) {
  auto cancel = std::make_shared<TRequestCancel>();
  fConnection->BeginTransaction();
  {
    TRequestCancelScope scope(cancel);
    Exec("INSERT INTO cancel_rows VALUES (1)");
    StopSlowStatement(cancel);
  }
  fConnection->RollbackTransaction();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM cancel_rows"), 0);
  fConnection->BeginTransaction();
  Exec("INSERT INTO cancel_rows VALUES (2)");
  fConnection->CommitTransaction();
  EXPECT_EQ(Scalar("SELECT SUM(id) FROM cancel_rows"), 2);
}

// The stop may come before the statement has begun (its request is
// cancelled while the statement is being made ready): it is stopped all
// the same, and the connection's later statements are not.
TEST_P(RequestCancelStoreTest, AStopBeforeTheStatementBeginsStopsItToo) {
  auto* wrapper = dynamic_cast<TSQLConnection*>(fConnection.get());
  ASSERT_NE(wrapper, nullptr);
  sql::TSQLDriverConnection& driver = wrapper->InternalConnection();
  driver.BeginInterruptible();
  driver.Interrupt();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(fConnection->PrepareStatement(GetParam().Slow)->ExecuteQueryPrepared(), ESQLError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  driver.EndInterruptible();
  EXPECT_EQ(Scalar("SELECT 41 + 1"), 42);
}

// The processor time the calling thread has used, in seconds.
double ThreadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A stop that comes after its statement ended (the request was given up
// just as its answer came) leaves the connection as it was: the next
// statements, of requests nobody gives up, wait for the server asleep and
// run to their end.
TEST(RequestCancelPostgreSQLTest, AStopThatCameAfterItsStatementLeavesTheNextWaitsAsleep) {
  test::TPostgresTestServer* server = test::TPostgresTestServer::Get();
  if (!server) GTEST_SKIP() << "PostgreSQL is not available: " << test::TPostgresTestServer::SkipReason();
  TRef<ISQLConnection> connection = CreateSQLConnection(
      "DriverID=PG;Server=\"127.0.0.1\";Port=" + std::to_string(server->Port()) +
      ";Database=\"postgres\";User_name=\"postgres\";Password=\"\";RequestTimeout=30");
  auto* wrapper = dynamic_cast<TSQLConnection*>(connection.get());
  ASSERT_NE(wrapper, nullptr);
  sql::TSQLDriverConnection& driver = wrapper->InternalConnection();
  driver.BeginInterruptible();
  connection->PrepareStatement("SELECT 1")->ExecuteQueryPrepared();
  driver.Interrupt();
  driver.EndInterruptible();
  for (int i = 0; i < 2; ++i) {
    const double before = ThreadCPUSeconds();
    TRef<ISQLResultSet> rows = connection->PrepareStatement("SELECT pg_sleep(0.4), 42")->ExecuteQueryPrepared();
    const double used = ThreadCPUSeconds() - before;
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(2), 42);
    // A wait that spun would have used most of the server's 0.4 s.
    EXPECT_LT(used, 0.1) << "statement " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, RequestCancelStoreTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<TStopCase>& iInfo) { return std::string(iInfo.param.Name); });

}  // namespace
}  // namespace tessaron
