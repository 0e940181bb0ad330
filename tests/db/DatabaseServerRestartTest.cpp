// A database server that goes away and comes back while the playout logs:
// requests fail at once with "Not connected.", the connection reports the
// loss and the return, and every play is written once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "db/OwnDatabaseTestSupport.h"
#include "db/PlayLog.h"
#include "framework/VirtualClock.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {
namespace {

TEST(DatabaseServerRestartTest, PlaysLoggedWhileTheServerRestartsAreAllWrittenOnce) {
  TPostgresTestServer* server = TPostgresTestServer::Get();
  if (!server) GTEST_SKIP() << TPostgresTestServer::SkipReason();
  std::string reason;
  std::unique_ptr<TTestDatabase> database = TTestDatabase::Create(TDBKind::PostgreSQL, reason);
  ASSERT_TRUE(database) << reason;
  const std::string id = database->Scalar("SELECT value FROM config WHERE name='dbid'");
  // The playout's login: a studio's role (the level the play log needs and
  // the item the test adds), not the server's superuser, which holds none.
  GrantDatabasePermissions(*database->Connection(), TSQLDialect::PostgreSQL);
  const std::string login = "playout_" + std::to_string(getpid());
  database->Exec("DROP ROLE IF EXISTS " + login);
  database->Exec("CREATE ROLE " + login + " LOGIN");
  database->Exec("GRANT tessaron_admin TO " + login);
  std::string definition = database->Definition();
  definition.replace(definition.find("User_Name=postgres"), std::string("User_Name=postgres").size(),
                     "User_Name=" + login);

  TVirtualClockScope clock;
  TRef<TOwnDBTestInstance> instance(new TOwnDBTestInstance());
  instance->Setup();
  {
    auto db = CreateObject<TTestServerConnection>(TRef<IInstanceData>(instance));
    db->fDefinition = definition;
    db->SetDatabaseID(id);
    db->SetActiveSync();
    TDBMessageCollector messages{TRef<IInstanceData>(instance), TRef<IObservable>(db)};
    TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
    song->SetTitle("Song");
    song->AsFile()->SetFilename("http://radio.example/song.mp3");
    song = db->SavePlaylistItemEx(song, {soAddItem}, "");
    TRef<ILogger> logger = instance->GetLogger();
    // The one dispatch thread hands the logger's messages to the connection
    // before this later observer.
    TDBMessageCollector heard{TRef<IInstanceData>(instance), TRef<IObservable>(logger)};

    for (int i = 0; i < 100; ++i) {
      if (i == 30) {
        server->StopKeepingData();
        // The next pass of the connect thread notices (sooner when a play
        // log write fails first).
        clock->Advance(DBConnectInterval);
        ASSERT_TRUE(messages.WaitFor("DATABASE_DISCONNECTED"));
        EXPECT_NE(db->GetState(), dsConnected);
        try {
          db->GetConfigValue("dbid", "");
          ADD_FAILURE() << "answered without a server";
        } catch (const EMessage& e) {
          EXPECT_STREQ(e.what(), "Not connected.");
        }
      }
      if (i == 70) {
        std::string error;
        ASSERT_TRUE(server->StartAgain(error)) << error;
        // Retries with back-off: within a few minutes of the server's return.
        for (int step = 0; step < 24 && db->GetState() != dsConnected; ++step) clock->Advance(DBConnectInterval);
        ASSERT_TRUE(messages.WaitFor("DATABASE_CONNECTED", 1));
      }
      const std::string playback = "play-" + std::to_string(i);
      logger->StartLog(song, 0, playback);
      logger->StopLog(song, 0, 60 + i, playback);
    }
    ASSERT_TRUE(heard.WaitFor("ITEM_STOP", 100));
    ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return db->PlayLog().Pending() == 0; }, 60))
        << db->PlayLog().Pending() << " not written";
    EXPECT_EQ(db->GetState(), dsConnected);
    EXPECT_EQ(messages.CountOf("DATABASE_DISCONNECTED"), 1u);
    db->SetActive(false);
  }
  instance->TearDown();

  TRef<ISQLConnection> check = database->NewConnection();
  auto scalar = [&](const std::string& iSQL) {
    TRef<ISQLResultSet> rows = check->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    return rows->Next() ? rows->GetString(1) : std::string();
  };
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM playlistlog"), "100");
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT uniqueid) FROM playlistlog"), "100");
  // Every stop found its start.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM playlistlog WHERE duration = 60 + CAST(SUBSTRING(uniqueid FROM 6) AS INT)"),
            "100");
  for (const std::string& statement : {"DROP OWNED BY " + login, "DROP ROLE IF EXISTS " + login})
    check->PrepareStatement(statement)->ExecuteUpdatePrepared();
  check = nullptr;
}

}  // namespace
}  // namespace tessaron::test
