// The database modules in a started program: the network mode's module
// puts the server kinds ahead of the local file, brings the sub-playlist
// template items, and a server connection configured in the "database"
// category is made and connects at start.
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "db/DBModules.h"
#include "interfaces/Actions.h"
#include "db/DBSchema.h"
#include "db/DBTestSupport.h"
#include "db/ServerConnection.h"
#include "framework/sql/SQLDriver.h"
#include "interfaces/DBStorage.h"
#include "interfaces/DBTemplate.h"
#include "model/Factory.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {
namespace {

// Each test builds its own instance through Start, and a test may call Start again to compare
// module sets. The assertions then read the new instance, because fInstance is replaced each time.
// Most checks go through ClassIDs, which makes registration order part of what is tested.
class DBModulesTest : public ::testing::Test {
 protected:
  // The body's own reference goes first, so the fixture isn't releasing an instance that fInstance
  // still holds.
  void TearDown() override {
    fInstance = nullptr;
    fFixture.Release();
  }
  // A started instance whose modules are the database modules named.
  void Start(const std::vector<std::string>& iModules) {
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    // The list is captured by value, so the creator holds its own copy and doesn't depend on the
    // caller's vector. Modules are added in list order, which the order test relies on.
    creators.CreateModules = [iModules](const TRef<IInstanceData>& iInstance) {
      // Only "Lite" is compared: any other name, a misspelt one included, yields the network
      // module.
      for (const std::string& name : iModules)
        iInstance->AddModule(name == "Lite" ? TRef<IModule>(CreateObject<TDBLiteModule>(iInstance))
                                            : TRef<IModule>(CreateObject<TDBProModule>(iInstance)));
    };
    fFixture.New(creators)->Initialize();
    fInstance = TRef<IInstanceData>(fFixture.Instance());
  }
  // Keeps the factory's order and any duplicates, so comparing the result with a vector checks
  // order and completeness together.
  std::vector<std::string> ClassIDs(const TGUID& iGUID) {
    std::vector<std::string> result;
    for (auto& c : fInstance->GetFactory()->GetClasses(iGUID)) result.push_back(c->GetClassID());
    return result;
  }

  // Declared before fInstance and so destroyed after it, the same order TearDown follows.
  TInstanceFixture fFixture;
  TRef<IInstanceData> fInstance;
};

TEST_F(DBModulesTest, TheServerKindsComeFirstWhicheverModuleStartsFirst) {
  for (const auto& order : {std::vector<std::string>{"Lite", "Pro"}, std::vector<std::string>{"Pro", "Lite"}}) {
    Start(order);
    EXPECT_EQ(ClassIDs(IDatabase::IID),
              (std::vector<std::string>{"TessaronDBPro", "TessaronDBProMSSQL", "TessaronDBLite"}));
    // The module list keeps start order while the database classes do not: with {"Lite", "Pro"}
    // the network module is at index 1, with {"Pro", "Lite"} at index 0.
    EXPECT_EQ(fInstance->GetModules()->GetItem(order[0] == "Pro" ? 0 : 1)->GetDescription(),
              "PELLADO DB (network mode)");
    EXPECT_EQ(fInstance->GetModules()->GetItem(order[0] == "Pro" ? 0 : 1)->GetID(), "DBPro");
  }
}

TEST_F(DBModulesTest, TheModulesBringTheLibraryExchangeFormatsInTheirOrder) {
  Start({"Lite", "Pro"});
  EXPECT_EQ(ClassIDs(IDBImporter::IID),
            (std::vector<std::string>{"CSV", "SAM4", "SAM4New", "CarmenDigital", "CarmenJingles"}));
  EXPECT_EQ(ClassIDs(IDBExporter::IID),
            (std::vector<std::string>{"CSV", "CSVNoIDs", "MusicMaster", "RadugaAlbum", "ShuffledRadugaAlbum",
                                      "RadugaRotation", "ShuffledRadugaRotation", "MusicGen"}));
  EXPECT_EQ(ClassIDs(IDBPlaylistImporter::IID),
            (std::vector<std::string>{"CSV", "Ukimedia", "MusicMaster", "MusicGen"}));
  // Searched for one entry rather than compared whole, so other playout importers may be
  // registered beside it.
  const std::vector<std::string> playout = ClassIDs(IPlaylistImporter::IID);
  EXPECT_NE(std::find(playout.begin(), playout.end(), "MusicGen"), playout.end());
}

TEST_F(DBModulesTest, OnlyTheNetworkModeBringsTheSubPlaylistTemplateItems) {
  Start({"Lite"});
  EXPECT_EQ(ClassIDs(IDBTemplateItem::IID), (std::vector<std::string>{"Random", "Specific"}));
  EXPECT_EQ(ClassIDs(IDatabase::IID), (std::vector<std::string>{"TessaronDBLite"}));
  Start({"Lite", "Pro"});
  EXPECT_EQ(ClassIDs(IDBTemplateItem::IID),
            (std::vector<std::string>{"Random", "Specific", "SubPlaylistContainer", "NextFromSubPlaylist",
                                      "AllFromSubPlaylist"}));
}

TEST_F(DBModulesTest, TheLocalModuleBringsTheGeneratePlaylistsAction) {
  Start({"Lite"});
  const std::vector<std::string> actions = ClassIDs(IAction::IID);
  ASSERT_NE(std::find(actions.begin(), actions.end(), "DatabaseGeneratePlaylists"), actions.end());
  // A configured action is made by the factory from its class ID.
  for (auto& c : fInstance->GetFactory()->GetClasses(IAction::IID)) {
    if (c->GetClassID() == "DatabaseGeneratePlaylists") {
      EXPECT_TRUE(Supports<IDBGeneratePlaylistsAction>(c->CreateInstance(fInstance)));
    }
  }
}

TEST_F(DBModulesTest, TheModuleRunsTheInstalledFormRegistrationInItsPlace) {
  std::vector<std::string> seen;
  // Removed however the test ends: it notes into this test's list.
  struct TRemove {
    // The registration is static and outlives the test, while its lambda refers to the local list.
    // This object is declared after that list, so it is destroyed first, even when an assertion
    // returns early.
    ~TRemove() { TDBProModule::SetFormRegistration({}); }
  } remove;
  TDBProModule::SetFormRegistration([&](const TRef<IFactory>& iFactory) {
    // Records how many template item classes exist at the moment of the call: Random and Specific
    // plus the three sub-playlist ones make 5. A call made before those were registered would note
    // a smaller number.
    seen.push_back(std::to_string(iFactory->GetClasses(IDBTemplateItem::IID).size()));
  });
  Start({"Lite", "Pro"});
  // After the template items.
  EXPECT_EQ(seen, (std::vector<std::string>{"5"}));
  TDBProModule::SetFormRegistration({});
  Start({"Lite", "Pro"});
  // Still the single entry of the first start: the cleared registration added nothing on the
  // second.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(DBModulesTest, AServerConnectionOfTheConfigurationConnectsAtStart) {
  std::string reason;
  std::unique_ptr<TTestDatabase> database = TTestDatabase::Create(TDBKind::PostgreSQL, reason);
  // Without a usable PostgreSQL server the test is skipped with the reason, not failed.
  if (!database) GTEST_SKIP() << reason;
  GrantDatabasePermissions(*database->Connection(), TSQLDialect::PostgreSQL);
  // PostgreSQL roles belong to the whole server, not to one database, so the process ID keeps
  // concurrent runs apart. The DROP below clears a role left by an earlier process with the same
  // ID.
  const std::string login = "studio_start_" + std::to_string(getpid());
  database->Exec("DROP ROLE IF EXISTS " + login);
  database->Exec("CREATE ROLE " + login + " LOGIN");
  // In two level roles: the higher one counts.
  database->Exec("GRANT tessaron_dj TO " + login);
  database->Exec("GRANT tessaron_manager TO " + login);
  // The ID is used twice: as DatabaseID in the configuration and, after the "TessaronDB:" prefix,
  // as the key that finds the connection in the list.
  const std::string id = database->Scalar("SELECT value FROM config WHERE name='dbid'");
  const std::string name = sql::TSQLConnectionDefinition::Parse(database->Definition()).Get("Database");
  const std::string host = "127.0.0.1:" + std::to_string(TPostgresTestServer::Get()->Port());
  // Written before Start, since the connection has to come from the configuration the instance
  // starts with. Type is the class ID the network module registers.
  fFixture.WriteConfig("database", "[Database0]\nType=TessaronDBPro\nHost=" + host + "\nDatabase=" + name +
                                       "\nUser=" + login + "\nDatabaseID=" + id + "\n");
  Start({"Lite", "Pro"});
  TRef<IDatabaseList> databases = fInstance->GetDatabases();
  ASSERT_EQ(databases->GetCount(), 1);
  databases->ConnectAllSync();
  TRef<IDBConnectionProPG> db = Supports<IDBConnectionProPG>(databases->FindByUniqueID("TessaronDB:" + id));
  ASSERT_TRUE(db);
  ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
  EXPECT_EQ(db->GetHost(), host);
  EXPECT_EQ(db->GetUserLevel(), ulManager);
  // Tied to the current schema: a new schema version has to change this number too.
  EXPECT_EQ(db->GetConfigValue("schemaversion", ""), "20");
  // The instance lives on until TearDown, but the test database is a local that goes when this
  // body ends, so the connection is closed here first.
  db->SetActive(false);
}

}  // namespace
}  // namespace tessaron::test
