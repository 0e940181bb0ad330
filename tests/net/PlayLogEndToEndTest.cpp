// A play on a deck reaches the configured log interfaces: the modules the
// program loads register the file and SQL logs, the logging configuration
// creates them, the start of the playout switches them on, and the deck's
// start and stop become a line of the log file and rows of an SQLite table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/SQLConnection.h"
#include "interfaces/SQL.h"
#include "app/BaseModule.h"
#include "model/Factory.h"
#include "net/HTTPTestSupport.h"
#include "net/LogTestSupport.h"
#include "db/DBModules.h"
#include "net/NetModules.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {
namespace {

class PlayLogEndToEndTest : public PlayoutFixture {
 protected:
  void SetUp() override {
    fDatabaseURL = "DriverID=SQLite;Database=" + (fLogDir.Path() / "plays.db").string();
    CreateSQLConnection(fDatabaseURL)
        ->PrepareStatement("CREATE TABLE plays (event TEXT, title TEXT, artist TEXT, seconds TEXT, uid TEXT)")
        ->ExecuteUpdatePrepared();
    fixture.WriteConfig("logging",
                        "[LogInterface0]\nType=File\nFilename=" + (fLogDir.Path() / "plays-%Y%M%D.log").string() +
                            "\nStartFormat=%h:%m:%s%t%a%t%b\nStopFormat=%b stopped after %e s\n"
                            "[LogInterface1]\nType=Database\nURL=" + fDatabaseURL +
                            "\nStartStatement=INSERT INTO plays VALUES ('start', %b, %a, %e, %g)"
                            "\nStopStatement=INSERT INTO plays VALUES ('stop', %b, %a, %e, %g)\n"
                            "[LogInterface2]\nType=HTTPGET\nBaseURL=" + fWeb.URL("/played") +
                            "\nParam0=title\nValue0=%a - %b\n");
    PlayoutFixture::SetUp();
    // As at the program's start: modules, then the configured lists.
    fInstance->Initialize();
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      return TRef<IFactory>(new TFactory(iInstance.get()));
    };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(new TModuleList()); };
    InstallNetRegistrations();
    ioCreators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TCoreLoggingModule>(iInstance)));
      iInstance->AddModule(TRef<IModule>(CreateObject<TSQLDatabasesModule>(iInstance)));
      iInstance->AddModule(TRef<IModule>(CreateObject<THTTPModule>(iInstance)));
    };
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    TRef<ISQLResultSet> result =
        CreateSQLConnection(fDatabaseURL)->PrepareStatement("SELECT * FROM plays")->ExecuteQueryPrepared();
    while (result->Next())
      rows.push_back(result->GetString(1) + "|" + result->GetString(2) + "|" + result->GetString(3) + "|" +
                     result->GetString(4) + "|" + result->GetString(5));
    return rows;
  }

  TFakeWebServer fWeb;
  TTempDir fLogDir;
  std::string fDatabaseURL;
};

TEST_F(PlayLogEndToEndTest, ADeckPlayBecomesALogLineDatabaseRowsAndAWebCall) {
  TRef<ILogInterfaceList> interfaces = fInstance->GetLogger()->GetLogInterfaces();
  ASSERT_EQ(interfaces->GetCount(), 3);
  EXPECT_EQ(interfaces->GetItem(0)->GetCaption(), "Log file (" + (fLogDir.Path() / "plays-%Y%M%D.log").string() + ")");
  EXPECT_EQ(interfaces->GetItem(1)->GetCaption(), "SQL Database");
  // Not before the playout has started.
  EXPECT_FALSE(interfaces->GetItem(0)->GetActive());
  fInstance->Startup();
  // The station is on air (plays off air are not logged by default).
  fInstance->SetOnAir(true);
  ASSERT_TRUE(WaitUntil([&] { return interfaces->GetItem(0)->GetActive() && interfaces->GetItem(1)->GetActive(); }));

  TOrdinaryPlayerControl& deck = Deck();
  // A deck of a playlist logs what it plays on air.
  deck.SetOptions(deck.GetOptions() + poLogging);
  TRef<IPlaylistItem> song = Item("Song", 2.0);
  song->SetArtist("A &B");
  song->SetItemType(pitMusic);
  Timed([&] { deck.DoOpen(song, false, {}); });
  ASSERT_EQ(deck.GetState(), psLoaded);
  fInstance->GetRemoteController()->ExecuteCommand("PLAYER 1-1 START");
  Settle();
  Advance(2600);
  EXPECT_EQ(deck.GetState(), psEOF);

  const std::string file = (fLogDir.Path() / "plays-20260105.log").string();
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(ReadFileBytes(file)).size() == 2; })) << ReadFileBytes(file);
  const std::vector<std::string> lines = SplitLines(ReadFileBytes(file));
  EXPECT_EQ(lines[0].substr(8), "\tA &B\tSong");
  EXPECT_EQ(lines[1].substr(0, 19), "Song stopped after ");
  ASSERT_TRUE(WaitUntil([&] { return Rows().size() == 2; }));
  const std::vector<std::string> rows = Rows();
  EXPECT_EQ(rows[0].substr(0, 18), "start|Song|A &B|0|");
  EXPECT_EQ(rows[1].substr(0, 15), "stop|Song|A &B|");
  // Both rows carry the same playback ID.
  EXPECT_EQ(rows[0].substr(rows[0].rfind('|')), rows[1].substr(rows[1].rfind('|')));
  EXPECT_GT(rows[0].size(), 20u);
  ASSERT_TRUE(fWeb.WaitForCount(1));
  EXPECT_EQ(fWeb.Requests()[0].Path, "/played");
  EXPECT_EQ(fWeb.Requests()[0].Query, "title=A%20%26B%20-%20Song");
}

}  // namespace
}  // namespace tessaron::test
