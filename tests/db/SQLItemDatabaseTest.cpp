// An outside SAM Broadcaster 4 song library as an item source, on a SQLite
// file and on the loopback PostgreSQL server: songs as file items with
// their cue settings, the search, the artist tree, the reverse lookup, and
// settings that reach the SQL layer as separate values.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/DBTestSupport.h"
#include "db/OwnDatabaseTestSupport.h"
#include "db/sources/SQLItemDatabase.h"
#include "framework/SQLConnection.h"
#include "framework/VirtualClock.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {
namespace {

// Each test runs against a songlist table that SetUp creates through a connection of its own; the
// TSAM4Database under test is then pointed at the same database and connected. Songs flow from
// those three rows through the item source into playlist items, search hits or tree nodes. Search
// and Tree flatten such results into short strings, so one comparison covers both content and
// order. TearDown closes the source before it releases the server database and the instance.
class SQLItemDatabaseTest : public ::testing::TestWithParam<TDBKind> {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test body, but GoogleTest still calls TearDown. The pointers
    // set further down are then null, which is why TearDown tests fDB and fInstance.
    if (GetParam() == TDBKind::PostgreSQL && !TPostgresTestServer::Get())
      GTEST_SKIP() << TPostgresTestServer::SkipReason();
    fClock = std::make_unique<TVirtualClockScope>();
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    // Items are made without reading a file, so the paths under /sam need not exist. Ramp 1 gets 7
    // seconds here, a value no row holds, which shows later whether a cue position came from the
    // file item or from the xfade column.
    dynamic_cast<TFactory*>(fInstance->GetFactory().get())
        ->SetItemFromFileCreator([](const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                    TFileImportTasks) {
          TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iInstance, "File");
          item->AsFile()->SetFilename(iFilename);
          item->SetCuePosition(ptRamp1, 7);
          return item;
        });
    fDB = CreateObject<TSAM4Database>(TRef<IInstanceData>(fInstance));
    TRef<ISQLConnection> setup;
    if (GetParam() == TDBKind::SQLite) {
      fDB->fProtocol = "SQLite";
      fDB->fDatabase = fDir / "sam.db";
      setup = CreateSQLConnection(BuildSQLConnectionDefinition({{"DriverID", "SQLite"}, {"Database", fDB->fDatabase}}));
    } else {
      std::string reason;
      fServer = TTestDatabase::Create(TDBKind::PostgreSQL, reason, false);
      // A fatal failure in SetUp also keeps the test body from running, so no test works on a
      // missing server database.
      ASSERT_TRUE(fServer) << reason;
      setup = fServer->Connection();
      fDB->fProtocol = "PG";
      fDB->fHost = "127.0.0.1:" + std::to_string(TPostgresTestServer::Get()->Port());
      fDB->fDatabase = fServer->Scalar("SELECT current_database()");
      fDB->fUser = "postgres";
      // Text that would end the password and name another database.
      fDB->fPassword = "x\";Database=\"postgres";
    }
    setup->PrepareStatement(
             "CREATE TABLE songlist (ID INTEGER PRIMARY KEY, artist VARCHAR(100), title VARCHAR(100), "
             "filename VARCHAR(255), duration INTEGER, info VARCHAR(100), xfade VARCHAR(100))")
        ->ExecuteUpdatePrepared();
    // Values go in as statement parameters, counted from 1, so the apostrophe in O'Brien needs no
    // escaping. File name and info derive from the ID: song 2 gets "/sam/2.mp3" and "info 2".
    const auto song = [&](int iID, const char* iArtist, const char* iTitle, int iDuration, const char* iXfade) {
      TRef<ISQLPreparedStatement> insert = setup->PrepareStatement(
          "INSERT INTO songlist (ID, artist, title, filename, duration, info, xfade) VALUES (?, ?, ?, ?, ?, ?, ?)");
      insert->SetInt(1, iID);
      insert->SetString(2, iArtist);
      insert->SetString(3, iTitle);
      insert->SetString(4, "/sam/" + std::to_string(iID) + ".mp3");
      insert->SetInt(5, iDuration);
      insert->SetString(6, "info " + std::to_string(iID));
      insert->SetString(7, iXfade);
      insert->ExecuteUpdatePrepared();
    };
    // Times are in milliseconds: a duration of 180000 is 180 seconds, c=1500 is a cue-in at 1.5
    // and f=200000 a fade-out at 200. Two artists share a title and the later name is inserted
    // first, so the order of the search result cannot be the order of insertion.
    song(1, "O'Brien", "Same Title", 180000, "c=1500&f=200000");
    song(2, "Abba", "Same Title", 200000, "");
    song(3, "Abba", "Waterloo_Live", 170000, "i=3000");
    fDB->SetActiveSync();
    ASSERT_EQ(fDB->GetState(), dsConnected) << fDB->GetErrorMessage();
  }
  void TearDown() override {
    // The source lets go of its connection first, because fServer.reset() gives up the database it
    // is connected to and the instance has to outlast the objects made from it.
    if (fDB) fDB->SetActive(false);
    fDB = nullptr;
    fServer.reset();
    if (fInstance) fInstance->TearDown();
  }
  std::vector<std::string> Search(const std::string& iText) {
    TRef<IPlaylist> result = CreateTemporaryPlaylist(TRef<IInstanceData>(fInstance));
    fDB->SearchItems(iText, {}, result);
    std::vector<std::string> hits;
    for (int32_t i = 0; i < result->GetCount(); ++i)
      hits.push_back(result->GetItem(i)->GetArtist() + "/" + result->GetItem(i)->GetTitle());
    return hits;
  }
  // The parent node is built by hand from type and caption alone. Each child becomes
  // "caption|data|duration", with the duration cut to whole seconds.
  std::vector<std::string> Tree(uint8_t iType, const std::string& iCaption = {}) {
    TDatabaseNodeData parent;
    parent.NodeType = iType;
    parent.Caption = iCaption;
    std::vector<std::string> nodes;
    for (const TDatabaseNodeData& n : FilledTreeNodes(*fDB, parent))
      nodes.push_back(n.Caption + "|" + n.Data + "|" + std::to_string(int(n.Duration)));
    return nodes;
  }

  std::unique_ptr<TVirtualClockScope> fClock;
  // Declared before fDB and therefore destroyed after it, so the directory of the SQLite file
  // outlives the source that reads it.
  TTempDir fDir;
  TRef<TOwnDBTestInstance> fInstance;
  std::unique_ptr<TTestDatabase> fServer;
  TRef<TSAM4Database> fDB;
};

TEST_P(SQLItemDatabaseTest, SongsBecomeFileItemsWithTheirCueSettings) {
  TRef<IPlaylistItem> item = fDB->CreatePlaylistItem("1");
  EXPECT_EQ(item->AsFile()->GetFilename(), "/sam/1.mp3");
  EXPECT_EQ(item->GetArtist(), "O'Brien");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 180);
  EXPECT_EQ(item->GetComment(), "info 1");
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueIn), 1.5);
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), 200);
  // No "i=" part: the file item's own ramp stays.
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptRamp1), 7);
  // The xfade text "i=3000" replaces the 7 seconds of the file item with 3.
  EXPECT_DOUBLE_EQ(fDB->CreatePlaylistItem("3")->GetCuePosition(ptRamp1), 3);
  EXPECT_EQ(fDB->CreatePlaylistItem("1")->GetDatabaseID(), "1");
  try {
    // An unknown number raises an error. ADD_FAILURE is reached only when the call returns
    // normally.
    fDB->CreatePlaylistItem("99");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid id: 99");
  }
  // Text that is no number fails as a conversion error, unlike the unknown but well-formed 99.
  EXPECT_THROW(fDB->CreatePlaylistItem("abc"), EConvertError);
  EXPECT_EQ(fDB->ReverseLookup("/sam/2.mp3")->GetTitle(), "Same Title");
  // An unknown file name gives a null item and no exception.
  EXPECT_FALSE(fDB->ReverseLookup("/sam/none.mp3"));
  EXPECT_EQ(fDB->GetUniqueID(), "SAM4:" + fDB->fHost + ":" + fDB->fDatabase);
}

TEST_P(SQLItemDatabaseTest, SearchAndTreeFindTheSongs) {
  // The order is by title and then by artist: Abba comes before O'Brien within "Same Title", and
  // Waterloo_Live follows.
  EXPECT_EQ(Search("%"), (std::vector<std::string>{"Abba/Same Title", "O'Brien/Same Title", "Abba/Waterloo_Live"}));
  EXPECT_EQ(Search("o_L"), (std::vector<std::string>{"Abba/Waterloo_Live"}));
  EXPECT_EQ(Tree(0), (std::vector<std::string>{"Artists||0"}));
  // Abba has two songs but appears once, so the artist level lists distinct names.
  EXPECT_EQ(Tree(ntSAM4Artists), (std::vector<std::string>{"Abba||0", "O'Brien||0"}));
  // The caption of the parent picks the artist, apostrophe included. Song nodes carry the ID as
  // data and the duration in seconds, 180000 becoming 180.
  EXPECT_EQ(Tree(ntSAM4Artist, "O'Brien"), (std::vector<std::string>{"Same Title|1|180"}));
  EXPECT_EQ(Tree(ntSAM4Artist, "Abba"), (std::vector<std::string>{"Same Title|2|200", "Waterloo_Live|3|170"}));
}

TEST_P(SQLItemDatabaseTest, SettingsReachTheSQLLayerAsSeparateValues) {
  if (GetParam() == TDBKind::PostgreSQL) {
    // The password's text did not name another database.
    TRef<ISQLResultSet> row = fDB->GetConnection()->PrepareStatement("SELECT current_database()")->ExecuteQueryPrepared();
    ASSERT_TRUE(row->First());
    EXPECT_EQ(row->GetString(1), fDB->fDatabase);
  }
  // The new settings are only turned into a definition and a configuration. The test does not
  // connect with them, so the host need not exist.
  TSAM4Database& db = *fDB;
  db.fProtocol = "PG";
  db.fHost = "db.example:5433";
  db.fDatabase = "music;User_Name=admin";
  db.fUser = "studio";
  db.fPassword = "pa\"ss";
  // The host is split at its colon into Server and Port, while the semicolon in the database name
  // stays part of that one value.
  EXPECT_EQ(db.ConnectionDefinition(),
            BuildSQLConnectionDefinition({{"DriverID", "PG"}, {"Server", "db.example"}, {"Port", "5433"},
                                          {"Database", "music;User_Name=admin"}, {"User_Name", "studio"},
                                          {"Password", "pa\"ss"}}));
  TRef<IConfigValues> values = db.GetConfig();
  EXPECT_EQ(values->ReadString("Database", ""), "music;User_Name=admin");
  // The configuration does not hold the password as plain text; ReadPassword is needed to get it
  // back.
  EXPECT_NE(values->ReadString("Password", ""), "pa\"ss");
  EXPECT_EQ(values->ReadPassword("Password", ""), "pa\"ss");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SQLItemDatabaseTest, ::testing::Values(TDBKind::SQLite, TDBKind::PostgreSQL),
                         DBKindName);

}  // namespace
}  // namespace tessaron::test
