// Database server connections: the definitions each kind hands the SQL
// driver (settings of their own, whatever they hold), a back end on the
// loopback PostgreSQL server through them, and the role setup.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "db/OwnDatabaseTestSupport.h"

#include "db/DBSchema.h"
#include "db/DBTestSupport.h"
#include "db/PlayLog.h"
#include "db/ServerConnection.h"
#include "framework/SimpleThread.h"
#include "framework/sql/SQLDriver.h"
#include "support/SQLTestServer.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Takes a definition apart into its name and value pairs, in order. Tests compare what the driver
// would read back, not how the text is quoted.
Settings Parsed(const std::string& iDefinition) { return sql::TSQLConnectionDefinition::Parse(iDefinition).Items(); }

TEST(DBServerConnection, EachKindHandsItsSettingsToTheDriverUnchanged) {
  // Values that would end their setting or add another if pasted.
  const std::string database = "lib;Database=other", user = "dj \"1\"", password = "p;w=\"x\";DriverID=SQLite";
  // For PostgreSQL the text after the colon becomes a Port setting of its own. The address "::1"
  // below has colons too but stays whole and gets no port.
  EXPECT_EQ(Parsed(DBServerConnectionDefinition(TDBServerKind::PostgreSQL, "db.example:5433", database, user, password)),
            (Settings{{"DriverID", "PG"}, {"Server", "db.example"}, {"Port", "5433"}, {"Database", database},
                      {"User_Name", user}, {"Password", password}}));
  // Without a user both parts are still sent, empty.
  EXPECT_EQ(Parsed(DBServerConnectionDefinition(TDBServerKind::PostgreSQL, "::1", "lib", "", "")),
            (Settings{{"DriverID", "PG"}, {"Server", "::1"}, {"Database", "lib"}, {"User_Name", ""}, {"Password", ""}}));
  // SQL Server's host text goes through as one Server value, with the instance name after the
  // backslash and the port after the comma.
  EXPECT_EQ(Parsed(DBServerConnectionDefinition(TDBServerKind::MSSQL, "srv\\radio,1433", database, user, password)),
            (Settings{{"DriverID", "MSSQL"}, {"Server", "srv\\radio,1433"}, {"Database", database},
                      {"User_Name", user}, {"Password", password}}));
  // Without a user SQL Server takes the program's account; the password stays home.
  EXPECT_EQ(Parsed(DBServerConnectionDefinition(TDBServerKind::MSSQL, "srv", "lib", "", "secret")),
            (Settings{{"DriverID", "MSSQL"}, {"Server", "srv"}, {"Database", "lib"}, {"OSAuthent", "True"}}));
  EXPECT_STREQ(DBServerConnectionClassID(TDBServerKind::PostgreSQL), "TessaronDBPro");
  EXPECT_STREQ(DBServerConnectionClassID(TDBServerKind::MSSQL), "TessaronDBProMSSQL");
}

TEST(DBServerConnection, ASectionWithoutHostOrDatabaseKeepsWhatTheConnectionHad) {
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  auto db = CreateObject<TDBConnectionProMSSQL>(TRef<IInstanceData>(instance));
  db->SetHost("srv\\radio");
  db->SetDatabase("library");
  TRef<IConfigValues> values = db->GetConfig();
  // Removes the two keys altogether, which differs from leaving them empty: SetConfig keeps the
  // current value for a missing key, while the User key that is present takes effect.
  for (const char* key : {"Host", "Database"}) values->Delete(values->IndexOfName(key));
  values->WriteString("User", "studio");
  db->SetConfig(values);
  EXPECT_EQ(db->GetHost(), "srv\\radio");
  EXPECT_EQ(db->GetDatabase(), "library");
  EXPECT_EQ(db->GetUser(), "studio");
}

// Gives each test a PostgreSQL database of its own on the loopback server, or skips the test with
// the reason. Tests prepare roles and rows through fDatabase, then open the same database by fHost
// and fName through the code under test. Roles belong to the server and not to the database, so
// they can outlast a test, and the tests allow for roles that exist already.
class DBServerConnectionPGTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason;
    fDatabase = test::TTestDatabase::Create(test::TDBKind::PostgreSQL, reason);
    if (!fDatabase) GTEST_SKIP() << reason;
    // The name is read back through the parser, so it arrives without the quoting of the
    // definition.
    fName = sql::TSQLConnectionDefinition::Parse(fDatabase->Definition()).Get("Database");
    fHost = "127.0.0.1:" + std::to_string(test::TPostgresTestServer::Get()->Port());
  }

  std::unique_ptr<test::TTestDatabase> fDatabase;
  std::string fName, fHost;
};

TEST_F(DBServerConnectionPGTest, ALoginWithSeparatorsInItsPasswordOpensTheBackEnd) {
  // The test server trusts loopback logins: the password only has to reach
  // the driver intact, and a pasted one would not parse.
  fDatabase->Exec("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname='tessaron_odd_login') THEN "
                  "CREATE ROLE tessaron_odd_login LOGIN; END IF; END $$");
  // The login is in none of the program's roles, so it needs this grant to read the schema version
  // and whatever else the back end selects on opening.
  fDatabase->Exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO tessaron_odd_login");
  TRef<TSQLDBBackend> backend = CreateDBServerBackend(TRef<IInstanceData>(test::NewTestInstance()), TDBServerKind::PostgreSQL, fHost, fName,
                                                      "tessaron_odd_login", "a;b\"c=d");
  TRef<IPersistentStorage> version =
      backend->ProcessRequest("GET", "/config/schemaversion", "1", ulReadOnly, nullptr, nullptr, nullptr);
  // The value comes back as a JSON string, hence the quotes around the number.
  EXPECT_EQ(version->AsJSon(false, false), "\"20\"");
  // A login in none of the level roles reads only.
  EXPECT_EQ(backend->GetUserLevel(), ulReadOnly);
  // Pasted into a definition, this name would close its quotes and lead to the existing database
  // "postgres", and the connection would succeed. Kept as one value it names a database that does
  // not exist, so connecting has to fail.
  EXPECT_THROW(CreateDBServerConnection(TDBServerKind::PostgreSQL, fHost, fName + "\";Database=postgres", "postgres", ""),
               ESQLError);
}

TEST_F(DBServerConnectionPGTest, RolesAreMadeOnceAndGrantedTheirTables) {
  TRef<ISQLConnection> setup = CreateDBServerConnection(TDBServerKind::PostgreSQL, fHost, fName, "postgres", "");
  // The result of the first run is not compared, because it depends on whether an earlier test on
  // this server has made the roles already.
  CreateDBServerRoles(*setup, TDBServerKind::PostgreSQL);
  // The roles belong to the server: a second run finds every one.
  EXPECT_EQ(CreateDBServerRoles(*setup, TDBServerKind::PostgreSQL),
            "tessaron_readonly: already exists\rtessaron_studio: already exists\rtessaron_dj: already exists\r"
            "tessaron_foldermanager: already exists\rtessaron_manager: already exists\r"
            "tessaron_admin: already exists\r");
  SetDBServerRolePermissions(*setup, TDBServerKind::PostgreSQL);
  // Asks the server itself whether a role holds a right on a table. The CASE turns the answer into
  // the text true or false, so the comparison does not depend on how a driver writes a boolean.
  const auto may = [&](const char* iRole, const char* iTable, const char* iRight) {
    return fDatabase->Scalar(std::string("SELECT CASE WHEN has_table_privilege('") + iRole + "', '" + iTable + "', '" +
                             iRight + "') THEN 'true' ELSE 'false' END");
  };
  // The DJ role separates the two tables: it may add to the play log, but it may only read the
  // items.
  EXPECT_EQ(may("tessaron_dj", "playlistlog", "INSERT"), "true");
  EXPECT_EQ(may("tessaron_dj", "items", "INSERT"), "false");
  EXPECT_EQ(may("tessaron_dj", "items", "SELECT"), "true");
  EXPECT_EQ(may("tessaron_readonly", "config", "UPDATE"), "false");
  EXPECT_EQ(may("tessaron_admin", "config", "UPDATE"), "true");
}

TEST_F(DBServerConnectionPGTest, TheConnectionReachesItsDatabaseAsTheLoginsLevel) {
  // Has to come before the grant below, which needs the role tessaron_dj to exist.
  GrantDatabasePermissions(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  // Logins are shared by the whole server, so the process ID keeps test programs that run at the
  // same time from using the same name.
  const std::string login = "studio_dj_" + std::to_string(getpid());
  // Process IDs come round again, so a login of this name may be left from an earlier run.
  fDatabase->Exec("DROP ROLE IF EXISTS " + login);
  fDatabase->Exec("CREATE ROLE " + login + " LOGIN");
  fDatabase->Exec("GRANT tessaron_dj TO " + login);
  // Each connection is given the ID that the database holds in its own config table, before it is
  // activated.
  const std::string id = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");

  TRef<test::TOwnDBTestInstance> instance(new test::TOwnDBTestInstance());
  instance->Setup();
  {
    auto db = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(instance));
    EXPECT_EQ(db->GetDBCapabilities(), (TDBCapabilities{dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection}));
    db->SetHost(fHost);
    db->SetDatabase(fName);
    db->SetUser(login);
    // The server trusts loopback logins, so any password is accepted. This one holds separators
    // and quotes that must not disturb the other settings.
    db->SetPassword("pass;word=\"x\"");
    db->SetDatabaseID(id);
    db->SetActiveSync();
    EXPECT_EQ(db->GetState(), dsConnected);
    // The level follows from the membership in tessaron_dj; nothing on the client side sets it.
    EXPECT_EQ(db->GetUserLevel(), ulDJ);
    EXPECT_EQ(db->GetConfigValue("schemaversion", ""), "20");

    TRef<IConfigValues> values = db->GetConfig();
    EXPECT_EQ(values->ReadString("Host", ""), fHost);
    EXPECT_EQ(values->ReadString("Database", ""), fName);
    EXPECT_EQ(values->ReadString("User", ""), login);
    // The copy is never activated. It only shows that the settings survive the way through
    // GetConfig and SetConfig.
    auto copy = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(instance));
    copy->SetConfig(values);
    EXPECT_EQ(copy->GetHost(), fHost);
    EXPECT_EQ(copy->GetDatabase(), fName);
    // Disconnects while the instance is still set up. The block then ends the life of both
    // connection objects before the instance is torn down.
    db->SetActive(false);
  }
  instance->TearDown();
}

// Whoever may change everything on the server gets the administrator's
// level without the program's roles: the superuser and the database's
// owner.  A login in no role that owns nothing only reads.
TEST_F(DBServerConnectionPGTest, TheSuperuserAndTheOwnerAreAdministrators) {
  GrantDatabasePermissions(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  const std::string suffix = std::to_string(getpid());
  const std::string owner = "library_owner_" + suffix, plain = "library_guest_" + suffix,
                    dj = "library_dj_" + suffix;
  for (const std::string& login : {owner, plain, dj}) {
    fDatabase->Exec("DROP ROLE IF EXISTS " + login);
    fDatabase->Exec("CREATE ROLE " + login + " LOGIN");
  }
  // This login shows that a member of a program role gets that role's level, next to the owner and
  // the guest, who are in none.
  fDatabase->Exec("GRANT tessaron_dj TO " + dj);
  // A reader outside the program's roles.
  fDatabase->Exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + plain);
  // The owner set the database up: the database and its tables are its.
  fDatabase->Exec("ALTER DATABASE " + fName + " OWNER TO " + owner);
  // Owning a database does not bring ownership of the tables in it, so each table of the public
  // schema is handed over one by one. quote_ident keeps table names valid that would need quotes.
  fDatabase->Exec("DO $$ DECLARE t RECORD; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE schemaname='public' "
                  "LOOP EXECUTE 'ALTER TABLE ' || quote_ident(t.tablename) || ' OWNER TO " + owner +
                  "'; END LOOP; END $$");
  const std::string id = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
  TRef<test::TOwnDBTestInstance> instance(new test::TOwnDBTestInstance());
  instance->Setup();
  // The expected level for each login: two administrators who are in no program role, one plain
  // reader and one DJ.
  const struct {
    std::string fLogin;
    TDBUserLevel fLevel;
  } cases[] = {{"postgres", ulAdmin}, {owner, ulAdmin}, {plain, ulReadOnly}, {dj, ulDJ}};
  for (const auto& c : cases) {
    auto db = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(instance));
    db->SetHost(fHost);
    db->SetDatabase(fName);
    db->SetUser(c.fLogin);
    db->SetDatabaseID(id);
    db->SetActiveSync();
    // The login is added to the message, since all cases fail at this same line.
    EXPECT_EQ(db->GetUserLevel(), c.fLevel) << c.fLogin;
    db->SetActive(false);
  }
  // The superuser's plays are written.
  {
    auto db = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(instance));
    db->SetHost(fHost);
    db->SetDatabase(fName);
    db->SetUser("postgres");
    db->SetDatabaseID(id);
    db->SetActiveSync();
    TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
    song->SetTitle("Song");
    song->AsFile()->SetFilename("http://radio.example/song.mp3");
    // The item returned by the save replaces the local one, so the play is logged for the song as
    // the library holds it.
    song = db->SavePlaylistItemEx(song, {soAddItem}, "");
    instance->GetLogger()->StartLog(song, 0, "play-1");
    // Logging happens on another thread after StartLog returns, so the row is polled for. The
    // count runs on the test's own connection and thus sees only what has been committed.
    EXPECT_TRUE(test::TDBMessageCollector::WaitUntil(
        [&] { return fDatabase->Scalar("SELECT COUNT(*) FROM playlistlog") == "1"; }))
        << ::testing::PrintToString(instance->SystemLog());
    db->SetActive(false);
  }
  instance->TearDown();
  // PostgreSQL refuses to drop a role that still owns something, so the database goes back to
  // postgres first and the tables follow with REASSIGN OWNED.
  fDatabase->Exec("ALTER DATABASE " + fName + " OWNER TO postgres");
  fDatabase->Exec("REASSIGN OWNED BY " + owner + " TO postgres");
  for (const std::string& login : {owner, plain, dj}) {
    // Rights granted to a role also block its removal. DROP OWNED takes them away, such as the
    // guest's SELECT on the tables; the owner has nothing left to lose by then, as its tables were
    // reassigned above.
    fDatabase->Exec("DROP OWNED BY " + login);
    fDatabase->Exec("DROP ROLE IF EXISTS " + login);
  }
}

// Notes the thread that handles the plays it logs.
class TThreadNotingProPG : public TDBConnectionProPG {
 public:
  using TDBConnectionProPG::TDBConnectionProPG;
  // Guards the name and the nice value, which the message thread writes and the test thread reads.
  std::mutex fNoteLock;
  std::string fThreadName;
  int fNice = 0;
  // Atomic because the waiting test reads it without taking the lock.
  std::atomic<bool> fNoted{false};

 protected:
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override {
    // Only the first ITEM_START is noted; later ones leave the values as they are.
    if (iMessage->GetMessageType() == "ITEM_START" && !fNoted) {
      std::lock_guard guard(fNoteLock);
      fThreadName = CurrentThreadName();
      // On Linux the nice value belongs to the single thread, and getpriority accepts a thread ID
      // here, so this reads the value of the handling thread and not that of the whole process.
      fNice = getpriority(PRIO_PROCESS, id_t(CurrentThreadID()));
      // Set last, so whoever sees it true finds both notes written.
      fNoted = true;
    }
    // The message still goes to the base class; without this call the play would not reach the
    // log.
    TDBConnectionProPG::HandleMessage(iMessage);
  }
};

TEST_F(DBServerConnectionPGTest, PlaysAreLoggedFromAMessageThreadOfItsOwnBelowNormal) {
  GrantDatabasePermissions(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  const std::string login = "studio_admin_" + std::to_string(getpid());
  fDatabase->Exec("DROP ROLE IF EXISTS " + login);
  fDatabase->Exec("CREATE ROLE " + login + " LOGIN");
  fDatabase->Exec("GRANT tessaron_admin TO " + login);
  const std::string id = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
  TRef<test::TOwnDBTestInstance> instance(new test::TOwnDBTestInstance());
  instance->Setup();
  {
    auto db = CreateObject<TThreadNotingProPG>(TRef<IInstanceData>(instance));
    db->SetHost(fHost);
    db->SetDatabase(fName);
    db->SetUser(login);
    db->SetDatabaseID(id);
    db->SetActiveSync();
    ASSERT_EQ(db->GetState(), dsConnected) << db->GetErrorMessage();
    TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(TRef<IInstanceData>(instance), "File");
    song->SetTitle("Song");
    song->AsFile()->SetFilename("http://radio.example/song.mp3");
    song = db->SavePlaylistItemEx(song, {soAddItem}, "");
    instance->GetLogger()->StartLog(song, 0, "play-1");
    // Three conditions have to hold together: the thread has been noted, no play is pending any
    // more, and the row can be seen from another connection. The assertion is fatal because the
    // notes below mean nothing without them.
    ASSERT_TRUE(test::TDBMessageCollector::WaitUntil(
        [&] { return db->fNoted && db->PlayLog().Pending() == 0 && fDatabase->Scalar("SELECT COUNT(*) FROM playlistlog") == "1"; }));
    std::string name;
    int nice = 0;
    {
      // Copies the notes under the lock and releases it before the checks.
      std::lock_guard guard(db->fNoteLock);
      name = db->fThreadName;
      nice = db->fNice;
    }
    // rfind with position 0 matches only at the start, so this tests for the prefix and leaves the
    // rest of the thread name open.
    EXPECT_EQ(name.rfind("MessageThread ", 0), 0u) << name;
    // Five nice steps below the process (or as low as the system goes).
    const int process = getpriority(PRIO_PROCESS, 0);
    // Linux ends the scale at 19: a process at 0 gives 5, while one at 16 gives 19 and not 21.
    EXPECT_EQ(nice, std::min(process + 5, 19));
    db->SetActive(false);
  }
  instance->TearDown();
}

TEST_F(DBServerConnectionPGTest, AnOlderSchemaIsRefused) {
  // Only the stored number is lowered; the tables keep their current layout. The refusal therefore
  // rests on the version value and not on a missing column.
  fDatabase->Exec("UPDATE config SET value='19' WHERE name='schemaversion'");
  TRef<test::TOwnDBTestInstance> instance(new test::TOwnDBTestInstance());
  instance->Setup();
  {
    auto db = CreateObject<TDBConnectionProPG>(TRef<IInstanceData>(instance));
    db->SetHost(fHost);
    db->SetDatabase(fName);
    db->SetUser("postgres");
    db->SetDatabaseID(fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'"));
    try {
      db->SetActiveSync();
      // Reached only if the connection was accepted, which would make the test pass without an
      // error otherwise.
      ADD_FAILURE() << "connected at schema 19";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "Invalid schema version (found 19, need 20). Please upgrade your database.");
    }
    EXPECT_NE(db->GetState(), dsConnected);
    // After the refusal the object must not answer requests either, although the server was
    // reachable and the database holds a dbid.
    try {
      db->GetConfigValue("dbid", "");
      ADD_FAILURE() << "answered at schema 19";
    } catch (const EMessage& e) {
      EXPECT_STREQ(e.what(), "Not connected.");
    }
    // Deactivating is also done after a failed activation, so the object is shut down before the
    // instance is.
    db->SetActive(false);
  }
  instance->TearDown();
}

}  // namespace
}  // namespace tessaron
