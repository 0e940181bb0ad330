// The database browsers' world: a music library made through the database
// engine, as a real SQLite library file or as a database of its own on the
// loopback PostgreSQL server of the tests, reached by the program's own
// connection class of that kind and configured in the instance's database
// list; folders and songs stored through the connection.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "GUIConfigTestSupport.h"
#include "GUITestSupport.h"
#include "app/DatabaseList.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/SQLDBBackend.h"
#include "db/ServerConnection.h"
#include "framework/PersistentStorage.h"
#include "interfaces/Engine.h"
#include "framework/SQLConnection.h"
#include "model/PlaylistItemFactory.h"
#include "support/SQLTestServer.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// The value a parameterized suite runs with. It decides where the library is made, which SQL
// dialect its schema gets and which connection class later opens it.
enum class TBrowserDBKind { SQLite, PostgreSQL };

// The instance of the database browsers: an engine when a test gives one.
class TDatabaseBrowserTestInstance : public TGUIConfigTestInstance {
 public:
  // Releases the engine before the two lists. Left to themselves the members would go in reverse
  // order of declaration, with the engine last.
  ~TDatabaseBrowserTestInstance() override {
    fEngine = nullptr;
    fStandardAttributes = nullptr;
    fModules = nullptr;
  }
  TRef<IEngine> GetEngine() override { return fEngine; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return fStandardAttributes; }
  TRef<IModuleList> GetModules() override { return fModules; }
  TRef<IEngine> fEngine;
  // Nil unless a test gives them.
  TRef<IStandardAttributeList> fStandardAttributes;
  TRef<IModuleList> fModules;
};

// Turns the parameter into the test name's suffix, for which googletest accepts only letters,
// digits and underscores. The tree test also calls it directly to name its reference image, so a
// new kind needs its own name here.
inline std::string BrowserDBKindName(const ::testing::TestParamInfo<TBrowserDBKind>& iInfo) {
  return iInfo.param == TBrowserDBKind::SQLite ? "SQLite" : "PostgreSQL";
}

// One library of the kind; Connect() makes its connection object.
class TBrowserTestLibrary {
 public:
  // Nullptr when the kind is not available here (oSkipReason says why).
  static std::unique_ptr<TBrowserTestLibrary> Create(TBrowserDBKind iKind, const TRef<IInstanceData>& iInstance,
                                                     std::string& oSkipReason) {
    // The constructor is private, hence new instead of make_unique. From here on the object owns
    // what is made: if a later step throws, its destructor cleans up.
    std::unique_ptr<TBrowserTestLibrary> library(new TBrowserTestLibrary());
    library->fKind = iKind;
    library->fInstance = iInstance;
    TRef<ISQLConnection> connection;
    if (iKind == TBrowserDBKind::SQLite) {
      library->fFilename = (library->fDir.Path() / "library.qxdb").string();
      connection = TDBConnectionLite::CreateConnection(library->fFilename, "FULL");
      library->fDatabaseID = CreateDatabaseSchema(*connection, TSQLDialect::SQLite);
    } else {
      TPostgresTestServer* server = TPostgresTestServer::Get();
      if (!server) {
        oSkipReason = "PostgreSQL is not available: " + TPostgresTestServer::SkipReason();
        return nullptr;
      }
      // Process id and counter keep the names apart between test processes and between the
      // libraries of one process: the first library of process 4711 gets tessaron_browser_4711_1
      // and browser_admin_4711_1.
      static std::atomic<int> counter{0};
      const std::string suffix = std::to_string(getpid()) + "_" + std::to_string(++counter);
      // Set before the database exists, because a name that is not empty is what makes the
      // destructor drop it.
      library->fDatabaseName = "tessaron_browser_" + suffix;
      library->fHost = "127.0.0.1:" + std::to_string(server->Port());
      library->fAdminDefinition = server->AdminDefinitionPrefix();
      // A database cannot be created from within itself, so this statement runs on the server's
      // "postgres" database. The schema and the grants below then need a second connection, into
      // the new database.
      CreateSQLConnection(library->fAdminDefinition + "postgres")
          ->PrepareStatement("CREATE DATABASE " + library->fDatabaseName)
          ->ExecuteUpdatePrepared();
      connection = CreateSQLConnection(library->fAdminDefinition + library->fDatabaseName);
      library->fDatabaseID = CreateDatabaseSchema(*connection, TSQLDialect::PostgreSQL);
      GrantDatabasePermissions(*connection, TSQLDialect::PostgreSQL);
      // A login of the administrators' role: the connection stores songs.
      library->fLogin = "browser_admin_" + suffix;
      // Roles belong to the whole PostgreSQL server and outlive a database, so one left over under
      // the same name would make CREATE ROLE fail. The name is all lower case because PostgreSQL
      // folds unquoted names, and NewConnection() logs in with exactly this string.
      connection->PrepareStatement("DROP ROLE IF EXISTS " + library->fLogin)->ExecuteUpdatePrepared();
      connection->PrepareStatement("CREATE ROLE " + library->fLogin + " LOGIN")->ExecuteUpdatePrepared();
      connection->PrepareStatement("GRANT tessaron_admin TO " + library->fLogin)->ExecuteUpdatePrepared();
    }
    // The storage is posted straight through a backend, before any connection object exists. Its
    // location is the folder that Song() puts its file names under.
    TRef<TSQLDBBackend> backend = CreateSQLDBBackend(iInstance, connection, {});
    backend->ProcessRequest("POST", "/storages/", "1", ulAdmin, nullptr,
                            PersistentStorageFromJSON(R"({"Name":"Music","DefaultLocation":"/srv/music"})"), nullptr);
    return library;
  }

  ~TBrowserTestLibrary() {
    // Empty for SQLite and when no server was found: there is nothing to drop on a server then.
    if (fDatabaseName.empty()) return;
    // An exception leaving a destructor would end the whole test program.
    try {
      TRef<ISQLConnection> admin = CreateSQLConnection(fAdminDefinition + "postgres");
      // FORCE ends sessions still open on the database, which would otherwise block the drop. The
      // role goes second, since PostgreSQL refuses to drop one that still owns objects or holds
      // rights in a database.
      admin->PrepareStatement("DROP DATABASE IF EXISTS " + fDatabaseName + " WITH (FORCE)")->ExecuteUpdatePrepared();
      admin->PrepareStatement("DROP ROLE IF EXISTS " + fLogin)->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
      // The server goes with its temporary folder when the tests end.
    }
  }

  // A new connection object on the library (not connected).
  TRef<IDBConnection> NewConnection(const std::string& iCaption) {
    TRef<IDBConnection> result;
    if (fKind == TBrowserDBKind::SQLite) {
      TRef<TDBConnectionLite> db = CreateObject<TDBConnectionLite>(fInstance);
      db->SetFilename(fFilename);
      result = TRef<IDBConnection>(db.get());
    } else {
      TRef<TDBConnectionProPG> db = CreateObject<TDBConnectionProPG>(fInstance);
      db->SetHost(fHost);
      db->SetDatabase(fDatabaseName);
      db->SetUser(fLogin);
      result = TRef<IDBConnection>(db.get());
    }
    // The ID that CreateDatabaseSchema() returned. Every connection made here gets the same one,
    // as they all open the same library.
    result->SetDatabaseID(fDatabaseID);
    result->SetCustomCaption(iCaption);
    return result;
  }

 private:
  TBrowserTestLibrary() = default;

  TBrowserDBKind fKind = TBrowserDBKind::SQLite;
  TRef<IInstanceData> fInstance;
  TTempDir fDir;
  // SQLite fills only fFilename and fDatabaseID; PostgreSQL fills everything but fFilename.
  std::string fFilename, fDatabaseID, fDatabaseName, fHost, fAdminDefinition, fLogin;
};

// An instance with a database list, one library in it (connected or not).
class DatabaseBrowserFixture : public ::testing::TestWithParam<TBrowserDBKind> {
 protected:
  void SetUp() override {
    fInstance = TRef<TDatabaseBrowserTestInstance>(new TDatabaseBrowserTestInstance());
    fInstance->Start();
    std::string reason;
    fLibrary = TBrowserTestLibrary::Create(GetParam(), Inst(), reason);
    // The skip returns from SetUp() with fDatabases and fDB still nil. TearDown() runs all the
    // same, which is why it checks fDatabases.
    if (!fLibrary) GTEST_SKIP() << reason;
    fDatabases = CreateObject<TDatabaseList>(Inst());
    fInstance->fDatabases = TRef<IDatabaseList>(fDatabases.get());
    // Only configured, not connected: a test that reads or stores anything calls Connect() first.
    fDB = AddDatabase("Music Library");
  }
  void TearDown() override {
    if (fInstance) {
      CloseWindows();
      if (fDatabases)
        for (int32_t i = 0; i < fDatabases->GetCount(); ++i) fDatabases->GetItem(i)->SetActive(false);
      // Disconnecting finishes through events, so they are processed until each database reports
      // it. The result is not asserted; after a time-out the teardown simply goes on.
      ProcessEventsUntil([&] {
        for (int32_t i = 0; fDatabases && i < fDatabases->GetCount(); ++i)
          if (fDatabases->GetItem(i)->GetState() != dsDisconnected) return false;
        return true;
      });
      fInstance->fDatabases = nullptr;
    }
    fDB = nullptr;
    fDatabases = nullptr;
    // Last, after the fixture has let go of its connections, because this removes the database
    // they were using.
    fLibrary.reset();
  }
  // The windows of a test go before the databases.
  virtual void CloseWindows() {}
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // Adds one more connection to the fixture's single library. "Second Studio" in the tree test is
  // therefore the same data under another caption.
  TRef<IDBConnection> AddDatabase(const std::string& iCaption) {
    TRef<IDBConnection> db = fLibrary->NewConnection(iCaption);
    fDatabases->Add(TRef<IInterface>(static_cast<IDatabase*>(db.get())));
    return db;
  }
  void Connect(const TRef<IDBConnection>& iDB) {
    iDB->SetActive(true);
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_TRUE(ProcessEventsUntil([&] { return iDB->GetState() == dsConnected; })) << iDB->GetErrorMessage();
  }
  // Stores a folder through fDB and returns its ID, which serves as iParent for a sub-folder or as
  // iFolder for Song(). An empty iParent makes a top-level folder.
  std::string Folder(const std::string& iName, const std::string& iParent) {
    TRef<IPersistentObject> doc = PersistentStorageFromJSON("{}")->AsObject();
    doc->SetString("Name", iName);
    if (!iParent.empty()) doc->SetString("Parent", iParent);
    return fDB->ProcessRequest("POST", "/folders/", TRef<IPersistentStorage>(doc.get()), nullptr)
        ->AsObject()
        ->FindString("_id", "");
  }
  // Returns the new item's database ID. The duration is in seconds: 3723 is 3600 + 2 * 60 + 3 and
  // appears in the tree as 1:02:03. The file name comes from the title, so "In A" becomes
  // /srv/music/In A.mp3.
  std::string Song(const std::string& iArtist, const std::string& iTitle, const std::string& iFolder,
                   double iDuration = 200) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(iDuration);
    item->SetItemType(pitMusic);
    item->AsFile()->SetFilename("/srv/music/" + iTitle + ".mp3");
    return fDB->SavePlaylistItemEx(item, {soAddItem}, iFolder)->GetDatabaseID();
  }

  TRef<TDatabaseBrowserTestInstance> fInstance;
  std::unique_ptr<TBrowserTestLibrary> fLibrary;
  TRef<TDatabaseList> fDatabases;
  TRef<IDBConnection> fDB;
};

}  // namespace tessaron::test
