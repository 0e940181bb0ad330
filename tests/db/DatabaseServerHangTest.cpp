// A database server that hangs (stopped with SIGSTOP: connections stay open,
// nothing answers): a request gives up after the connection's time-out, the
// connection is reported lost, readers of its state never wait for the
// request, and the playout gets its hours from the playlist cache and keeps
// its plays in the journal until the server is back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <tuple>

#include "db/DBTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "db/PlayLog.h"
#include "db/ServerConnection.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "framework/sql/SQLDriver.h"
#include "model/Playlist.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {
namespace {

class DatabaseServerHangTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fServer = TPostgresTestServer::Get();
    if (!fServer) GTEST_SKIP() << TPostgresTestServer::SkipReason();
    std::string reason;
    fDatabase = TTestDatabase::Create(TDBKind::PostgreSQL, reason);
    ASSERT_TRUE(fDatabase) << reason;
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    fInstance->fRootFolder = fDir.Path().string() + "/";
    fClockScope = std::make_unique<TVirtualClockScope>();
  }
  void TearDown() override {
    if (fServer) fServer->Resume();
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    if (fInstance) fInstance->TearDown();
    fClockScope.reset();
  }

  TRef<TDBConnectionProPG> Connect(int32_t iRequestTimeout) {
    fDB = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(fInstance));
    fDB->SetHost("127.0.0.1:" + std::to_string(fServer->Port()));
    fDB->SetDatabase(sql::TSQLConnectionDefinition::Parse(fDatabase->Definition()).Get("Database"));
    fDB->SetUser("postgres");
    fDB->SetDatabaseID(fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'"));
    fDB->SetRequestTimeout(iRequestTimeout);
    fDB->SetActiveSync();
    return fDB;
  }
  // What a request raised ("" when it answered), waiting for it at most a
  // minute: a request that hangs for good fails the test instead of
  // hanging it.
  template <class F>
  std::string Outcome(F&& iRequest) {
    auto outcome = std::async(std::launch::async, [&]() -> std::string {
      try {
        iRequest();
      } catch (const std::exception& e) {
        return e.what();
      }
      return {};
    });
    if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the request still waits";
      fServer->Resume();
    }
    return outcome.get();
  }
  static TDateTime Slot(int iHour) { return EncodeDateTime(2026, 1, 5, iHour, 0, 0, 0); }

  // Made after the test server has started (which waits in real time).
  std::unique_ptr<TVirtualClockScope> fClockScope;
  TVirtualClock& Clock() { return **fClockScope; }
  TTempDir fDir;
  TPostgresTestServer* fServer = nullptr;
  std::unique_ptr<TTestDatabase> fDatabase;
  TRef<TOwnDBTestInstance> fInstance;
  TRef<TDBConnectionProPG> fDB;
};

TEST_F(DatabaseServerHangTest, ReadersOfTheStateDoNotWaitForAHungRequest) {
  auto db = Connect(DBServerRequestTimeout);
  fServer->Freeze();
  std::string error = "not answered";
  std::thread request([&] {
    try {
      db->GetConfigValue("dbid", "");
      error.clear();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // The request is on its way: its bytes wait unread in the server's socket.
  const bool sent = TDBMessageCollector::WaitUntil([&] { return fServer->HasUnreadRequest(); }, 30);
  // Read off the test's thread, so that a reader that waits fails the test
  // (it would wait as long as the request).
  auto reads = std::async(std::launch::async, [&] {
    return std::make_tuple(db->GetState(), db->GetCaption(), db->GetStation(), db->GetUserLevel());
  });
  const bool answered = reads.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  fServer->Resume();
  request.join();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(answered) << "a reader of the state waited for the request";
  const auto [state, caption, station, level] = reads.get();
  EXPECT_EQ(state, dsConnected);
  EXPECT_EQ(caption, "Database");
  EXPECT_EQ(station, "1");
  EXPECT_EQ(level, ulAdmin);
  // Back within the time-out: the request got its answer.
  EXPECT_EQ(error, "");
}

TEST_F(DatabaseServerHangTest, AHungServerIsReportedLostAfterTheTimeOutAndTheCacheAnswers) {
  auto db = Connect(1);
  TDBMessageCollector messages{TRef<IInstanceData>(fInstance), TRef<IObservable>(db)};
  TRef<IPlaylist> hour = CreatePlaylist(TRef<IInstanceData>(fInstance));
  TRef<IPlaylistItem> dummy = CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance), "Dummy");
  dummy->SetTitle("Hour 12");
  hour->Add(TRef<IInterface>(dummy));
  db->SavePlaylist(Slot(12), 0, hour);
  TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance), "File");
  song->SetTitle("Song");
  song->AsFile()->SetFilename("http://radio.example/song.mp3");
  song = db->SavePlaylistItemEx(song, {soAddItem}, "");
  // The playout caches the coming hours.
  ASSERT_TRUE(Clock().WaitIdle());
  fInstance->fRunMode = rmPlayout;
  Clock().Advance(10000);
  ASSERT_TRUE(std::filesystem::exists(db->GetPlaylistCacheFilename(Slot(12))))
      << ::testing::PrintToString(fInstance->SystemLog());

  fServer->Freeze();
  // The time-out (1 s) and the grace for the server's own answer (1 s).
  EXPECT_EQ(Outcome([&] { db->GetConfigValue("dbid", ""); }), "No answer from the database server within 2 s");
  ASSERT_TRUE(messages.WaitFor("DATABASE_DISCONNECTED"));
  EXPECT_TRUE(fInstance->WaitLogged("Lost connection to Database: connection lost"))
      << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_NE(db->GetState(), dsConnected);
  // From now on nothing waits for the server.
  EXPECT_EQ(Outcome([&] { db->GetConfigValue("dbid", ""); }), "Not connected.");
  TRef<IPlaylist> cached;
  EXPECT_EQ(Outcome([&] { cached = db->GetPlaylist(Slot(12), 0); }), "");
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->GetCount(), 1);
  EXPECT_EQ(cached->GetItem(0)->GetTitle(), "Hour 12");
  EXPECT_TRUE(fInstance->Logged("Using playlist cache file " + db->GetPlaylistCacheFilename(Slot(12))));
  // A play in the outage waits in the journal.
  fInstance->GetLogger()->StartLog(song, 0, "play-1");
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return db->PlayLog().Journaled() == 1; }));

  fServer->Resume();
  // The connect thread retries with back-off on the virtual clock.
  ASSERT_TRUE(TDBMessageCollector::WaitUntil(
      [&] {
        if (db->GetState() == dsConnected) return true;
        Clock().Advance(DBConnectInterval);
        return false;
      },
      60))
      << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_TRUE(messages.WaitFor("DATABASE_CONNECTED"));
  EXPECT_TRUE(TDBMessageCollector::WaitUntil(
      [&] { return db->PlayLog().Pending() == 0 && fDatabase->Scalar("SELECT COUNT(*) FROM playlistlog") == "1"; }));
  EXPECT_EQ(db->GetConfigValue("schemaversion", ""), "20");
}

}  // namespace
}  // namespace tessaron::test
