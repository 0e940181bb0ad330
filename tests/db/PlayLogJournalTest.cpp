// The play log when the database keeps refusing to store (a read-only file,
// a full disk): the entries wait in the journal beside the configuration,
// the error is reported once, and the journal is delivered in order when the
// database works again, also by the next run of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "db/DBTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "db/PlayLog.h"
#include "db/ServerConnection.h"
#include "framework/VirtualClock.h"
#include "framework/sql/SQLDriver.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {
namespace {

class PlayLogJournalTest : public ::testing::TestWithParam<TDBKind> {
 protected:
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    fInstance->fRootFolder = fDir.Path().string() + "/";
    std::string reason;
    if (GetParam() == TDBKind::SQLite) {
      fLibrary = (fDir.Path() / "library.qxdb").string();
      fID = CreateLibraryFile(fLibrary);
    } else {
      fDatabase = TTestDatabase::Create(TDBKind::PostgreSQL, reason);
      if (!fDatabase) GTEST_SKIP() << reason;
      fID = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
    }
    fClockScope = std::make_unique<TVirtualClockScope>();
  }
  void TearDown() override {
    fDB = nullptr;
    fInstance->TearDown();
    fClockScope.reset();
  }

  // A connection as the program makes it from its configuration.
  TRef<TBaseDBConnection> Connect() {
    if (GetParam() == TDBKind::SQLite) {
      auto db = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(fInstance));
      db->SetFilename(fLibrary);
      fDB = TRef<TBaseDBConnection>(db.get());
    } else {
      auto db = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(fInstance));
      const sql::TSQLConnectionDefinition definition = sql::TSQLConnectionDefinition::Parse(fDatabase->Definition());
      db->SetHost("127.0.0.1:" + definition.Get("Port"));
      db->SetDatabase(definition.Get("Database"));
      db->SetUser(definition.Get("User_Name"));
      fDB = TRef<TBaseDBConnection>(db.get());
    }
    fDB->SetDatabaseID(fID);
    fDB->SetActiveSync();
    return fDB;
  }
  // SQL on the database beside the connection under test.
  void Exec(const std::string& iSQL) {
    if (fDatabase) return fDatabase->Exec(iSQL);
    TDBConnectionLite::CreateConnection(fLibrary, "")->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
  }
  // The first column of every row, separated by ",".
  std::string Scalar(const std::string& iSQL) {
    TRef<ISQLConnection> connection =
        fDatabase ? fDatabase->NewConnection() : TDBConnectionLite::CreateConnection(fLibrary, "");
    TRef<ISQLResultSet> rows = connection->PrepareStatement(iSQL)->ExecuteQueryPrepared();
    std::string text;
    while (rows->Next()) text += (text.empty() ? "" : ",") + rows->GetString(1);
    return text;
  }
  std::string Journal() const { return fDir.Path().string() + "/config/playlog-" + fID + ".journal"; }
  size_t LogLinesStartingWith(const std::string& iText) {
    const std::vector<std::string> lines = fInstance->SystemLog();
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(iText, 0) == 0; }));
  }

  // Made after the test server has started (which waits in real time).
  std::unique_ptr<TVirtualClockScope> fClockScope;
  TVirtualClock& Clock() { return **fClockScope; }
  TTempDir fDir;
  TRef<TOwnDBTestInstance> fInstance;
  std::unique_ptr<TTestDatabase> fDatabase;
  std::string fLibrary, fID;
  TRef<TBaseDBConnection> fDB;
};

TEST_P(PlayLogJournalTest, PlaysTheStoreRefusesWaitInTheJournalAndArriveInOrderAfterARestart) {
  TRef<TBaseDBConnection> db = Connect();
  ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
  TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance), "File");
  song->SetTitle("Song");
  song->AsFile()->SetFilename("http://radio.example/song.mp3");
  song = db->SavePlaylistItemEx(song, {soAddItem}, "");
  // A lasting failure of every write of the play log; the rest of the
  // database answers as before.
  Exec("ALTER TABLE playlistlog RENAME TO playlistlog_away");
  TRef<ILogger> logger = fInstance->GetLogger();
  for (int i = 1; i <= 3; ++i) {
    logger->StartLog(song, 0, "play-" + std::to_string(i));
    logger->StopLog(song, 0, 60 + i, "play-" + std::to_string(i));
    Clock().Advance(60000);
  }
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return db->PlayLog().Journaled() == 6; }))
      << db->PlayLog().Journaled() << " journaled; " << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_EQ(LogLinesStartingWith("Error writing log entry into database Database: "), 1u)
      << ::testing::PrintToString(fInstance->SystemLog());
  const std::string journal = ReadFileBytes(Journal());
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 6) << journal;
  EXPECT_EQ(journal.find("{\"Route\":\"start\",\"Item\":\"" + song->GetDatabaseID() + "\""), 0u) << journal;

  // The program ends with the database still refusing, and starts again
  // once it works.
  db->SetActive(false);
  db = nullptr;
  fDB = nullptr;
  EXPECT_EQ(ReadFileBytes(Journal()), journal);
  Exec("ALTER TABLE playlistlog_away RENAME TO playlistlog");
  db = Connect();
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !std::filesystem::exists(Journal()); }))
      << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_EQ(db->PlayLog().Pending(), 0u);
  EXPECT_EQ(Scalar("SELECT uniqueid FROM playlistlog ORDER BY starttime"), "play-1,play-2,play-3")
      << journal << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM playlistlog WHERE duration = 60 + CAST(SUBSTR(uniqueid, 6) AS INT)"), "3");
  db->SetActive(false);
}

// A journal a crash left behind: a torn last line and a line that is no
// entry are skipped with a warning, the rest is delivered.
TEST_P(PlayLogJournalTest, UnreadableJournalLinesAreSkipped) {
  Exec("INSERT INTO items (title, artist) VALUES ('Song', 'Band')");
  std::filesystem::create_directories(fDir.Path() / "config");
  WriteFileBytes(Journal(),
                 "{\"Route\":\"start\",\"Item\":\"1\",\"Time\":\"2026-01-05T11:00:00\",\"Studio\":\"Studio A\","
                 "\"Station\":\"1\",\"PlaybackID\":\"early\"}\n"
                 "not an entry\n"
                 "{\"Route\":\"stop\",\"Item\":\"1\",\"PlaybackID\":\"early\",\"Duration\":42}\n"
                 "{\"Route\":\"start\",\"Item\":\"1\",\"Ti");
  TRef<TBaseDBConnection> db = Connect();
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !std::filesystem::exists(Journal()); }))
      << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_EQ(Scalar("SELECT uniqueid FROM playlistlog"), "early");
  EXPECT_EQ(Scalar("SELECT duration FROM playlistlog"), "42");
  EXPECT_TRUE(fInstance->Logged("Skipped 2 unreadable lines of the play log journal " + Journal()));
  db->SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Databases, PlayLogJournalTest, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         DBKindName);

}  // namespace
}  // namespace tessaron::test
