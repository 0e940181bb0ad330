// The frame of the SQL back end: dispatch by method and path, the level and
// upload document checks, transactions, temporary ID tables, insert keys and
// the user level of a server login.  Routes here are the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/DBSchema.h"
#include "db/DBTestSupport.h"
#include "db/DBTypes.h"
#include "framework/PersistentStorage.h"
#include "framework/SQLConnection.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "support/SQLTestServer.h"

namespace tessaron {
namespace {

using test::TDBKind;
using test::TDBTest;

// What the test routes saw: "<pattern>|<station>|<group 1>|<group 2>".
std::vector<std::string> gRouteCalls;

// Notes the call in gRouteCalls and answers with the route's own name, so a dispatch case can
// check which handler ran and what it was given. A group that took no part in the match reads as
// empty: "/searchable" is noted as "search|1||".
TRef<IPersistentStorage> RecordRoute(TDBRequest& ioRequest, const char* iName) {
  gRouteCalls.push_back(std::string(iName) + "|" + std::to_string(ioRequest.Station()) + "|" + ioRequest.Group(1) +
                        "|" + ioRequest.Group(2));
  return TRef<IPersistentStorage>(new TPersistentString(iName));
}

TRef<IPersistentStorage> PingRoute(TDBRequest& r) { return RecordRoute(r, "ping"); }
TRef<IPersistentStorage> SearchRoute(TDBRequest& r) { return RecordRoute(r, "search"); }
TRef<IPersistentStorage> StationRoute(TDBRequest& r) { return RecordRoute(r, "station"); }
TRef<IPersistentStorage> ItemRoute(TDBRequest& r) { return RecordRoute(r, "item"); }
TRef<IPersistentStorage> SubPlaylistsRoute(TDBRequest& r) { return RecordRoute(r, "subplaylists"); }
TRef<IPersistentStorage> LogStartRoute(TDBRequest& r) { return RecordRoute(r, "start"); }
TRef<IPersistentStorage> LogStopRoute(TDBRequest& r) { return RecordRoute(r, "stop"); }
// Returns a null reference after noting the call. Send calls AsJSon on whatever ProcessRequest
// returns, so the back end has to turn this into a null document; the "/config/" case expects the
// text "null".
TRef<IPersistentStorage> NothingRoute(TDBRequest& r) {
  RecordRoute(r, "nothing");
  return {};
}
// Writes a station, then fails: the transaction must leave nothing behind.
TRef<IPersistentStorage> FailingWriteRoute(TDBRequest& r) {
  // The throw has to leave the lambda, because the exception passing through RunInTransaction is
  // what undoes the insert made just before it.
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> insert = r.Prepare("INSERT INTO stations (name) VALUES (:name)");
    insert->SetStringByName("name", "Half");
    insert->ExecuteUpdatePrepared();
    throw EMessage("Route failed");
  });
  return {};
}
// A temporary table that the route fills and then fails.
std::string gTempTableName;
TRef<IPersistentStorage> TempTableRoute(TDBRequest& r) {
  // The table lives as long as this object, so the throw below drops it through the destructor.
  // The name is copied to a global because the object is gone by the time the test looks for the
  // table.
  TDBTempIDTable table(r);
  gTempTableName = table.Name();
  r.Prepare("INSERT INTO " + table.Name() + " SELECT idx FROM stations")->ExecuteUpdatePrepared();
  TRef<ISQLResultSet> rows =
      r.Prepare("SELECT COUNT(*) FROM stations WHERE idx IN (SELECT idx FROM " + table.Name() + ")")
          ->ExecuteQueryPrepared();
  // A new database holds one station, so a count of 1 proves that the table was filled and could
  // be read. With another count the route would answer null, and the test would miss its "After
  // the table" error.
  if (rows->Next() && rows->GetInt(1) == 1) throw EMessage("After the table");
  return {};
}
// PrepareInsert and ExecuteInsert belong together: the second returns the key of the row that the
// first one's statement wrote. The key goes out as a string, so the test receives it in JSON
// quotes and has to strip them.
TRef<IPersistentStorage> InsertRoute(TDBRequest& r) {
  TRef<ISQLPreparedStatement> insert = r.PrepareInsert("INSERT INTO stations (name) VALUES (:name)");
  insert->SetStringByName("name", r.Param("name"));
  return TRef<IPersistentStorage>(new TPersistentString(std::to_string(r.ExecuteInsert(insert))));
}
// GroupSlot(1) reads four groups from group 1 on as year, month, day and hour and makes one date
// value of them. Impossible dates have to fail there, since the pattern lets through any digits.
TRef<IPersistentStorage> SlotRoute(TDBRequest& r) {
  return TRef<IPersistentStorage>(new TPersistentNumber(r.GroupSlot(1)));
}

// Built once on the first call and then shared by the back ends of both databases, which is why
// GetRouteTable can hand out a reference. Some patterns lack an anchor on purpose, so the cases
// can show that a match need not cover the whole path.
const TDBRouteTable& TestRouteTable() {
  static const TDBRouteTable table = [] {
    TDBRouteTable t;
    t.Add("GET", "^/ping$", ulReadOnly, TDBUpload::None, &PingRoute);
    // Group 1 includes the slash and group 2 is the bare number: "/search/12" gives "/12" and
    // "12". Without a closing "$" the path "/searchable" matches too, with both groups empty.
    t.Add("GET", "^/search(/(\\d+))?", ulReadOnly, TDBUpload::None, &SearchRoute);
    t.Add("GET", "^/config/$", ulReadOnly, TDBUpload::None, &NothingRoute);
    t.Add("GET", "^/stations/$", ulReadOnly, TDBUpload::None, &InsertRoute);
    t.Add("GET", "^/artists/$", ulReadOnly, TDBUpload::None, &TempTableRoute);
    // Groups 1 to 4 are the hour slot. The optional tail "/4" fills groups 5 and 6, which
    // SlotRoute does not read, so both forms of the path give the same slot.
    t.Add("GET", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)(/(\\d+))?$", ulReadOnly, TDBUpload::None, &SlotRoute);
    t.Add("PUT", "^/stations/(\\d+)", ulManager, TDBUpload::None, &StationRoute);
    t.Add("PUT", "^/items/(\\d+)$", ulManager, TDBUpload::Object, &ItemRoute);
    t.Add("PUT", "^/subplaylists/$", ulAdmin, TDBUpload::Array, &SubPlaylistsRoute);
    // Shares its path with the GET route above; the method alone decides between InsertRoute and
    // this one.
    t.Add("POST", "^/stations/$", ulManager, TDBUpload::None, &FailingWriteRoute);
    // No "^" here, so "/x/playlistlog/start" reaches the route as well.
    t.Add("POST", "/playlistlog/start", ulStudio, TDBUpload::Object, &LogStartRoute);
    t.Add("POST", "/playlistlog/stop", ulReadOnly, TDBUpload::Object, &LogStopRoute);
    return t;
  }();
  return table;
}

// Replaces nothing but the route table, so the checks, transactions and statements under test are
// those of the real back end given as Base.
template <class Base>
class TTestTableBackend : public Base {
 public:
  TTestTableBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection)
      : Base(iInstance, iConnection, {}) {}

 protected:
  const TDBRouteTable& GetRouteTable() const override { return TestRouteTable(); }
};

class SQLDBBackendTest : public TDBTest {
 protected:
  // A skip in the base SetUp returns from that function alone, so it must be asked for here before
  // fDatabase is used.
  void SetUp() override {
    TDBTest::SetUp();
    if (IsSkipped()) return;
    // The list is global and would otherwise still hold the calls of the test that ran before.
    gRouteCalls.clear();
    if (fDatabase->Kind() == TDBKind::SQLite)
      fTestBackend = CreateObject<TTestTableBackend<TSQLiteDBBackend>>(TRef<IInstanceData>(fInstance),
                                                                      fDatabase->Connection());
    else
      fTestBackend = CreateObject<TTestTableBackend<TPostgreSQLDBBackend>>(TRef<IInstanceData>(fInstance),
                                                                          fDatabase->Connection());
  }

  // The result as JSON, or "error: " and the message.
  std::string Send(const std::string& iMethod, const std::string& iURL, const std::string& iUploadJSON = {},
                   TDBUserLevel iLevel = ulAdmin, const std::string& iStation = "1",
                   const std::vector<std::string>& iParameters = {}) {
    // An empty text means no upload at all, which is not the same as "{}": a PUT to "/items/5"
    // without one fails with "Missing upload document", while "{}" reaches the route.
    TRef<IPersistentStorage> upload = iUploadJSON.empty() ? nullptr : PersistentStorageFromJSON(iUploadJSON);
    TRef<IStrings> parameters(new TStringsAdapter());
    for (const std::string& p : iParameters) parameters->Add(p);
    // Handlers are tried from top to bottom, so the two specific types must stand before
    // std::exception. The prefix they add lets a case tell a refused level and an invalid request
    // from any other failure.
    try {
      return fTestBackend->ProcessRequest(iMethod, iURL, iStation, iLevel, nullptr, upload, parameters)
          ->AsJSon(false, false);
    } catch (const E403& e) {
      return std::string("403: ") + e.what();
    } catch (const EInvalidRequest& e) {
      return std::string("invalid: ") + e.what();
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  }

  TRef<TSQLDBBackend> fTestBackend;
};

// One request and what must come of it. An empty fUpload sends no document, and fExpected is the
// text Send returns, including its "403: ", "invalid: " or "error: " prefix.
struct TDispatchCase {
  const char* fMethod;
  const char* fURL;
  const char* fUpload;
  TDBUserLevel fLevel;
  const char* fExpected;
  const char* fCall;  // what the route saw; "" when no route ran
};

// The cases also fix the order of the checks: method, path, level, then upload. A PUT to
// "/items/5" as ulStudio without a document answers 403 and not "Missing upload document", so the
// level is checked before the upload is looked at.
TEST_P(SQLDBBackendTest, DispatchChecksAndAnswers) {
  const TDispatchCase cases[] = {
      {"GET", "/ping", "", ulReadOnly, "\"ping\"", "ping|1||"},
      {"get", "/ping", "", ulAdmin, "invalid: Invalid method: get", ""},
      {"PATCH", "/ping", "", ulAdmin, "invalid: Invalid method: PATCH", ""},
      {"GET", "/nosuch", "", ulAdmin, "invalid: Invalid document: /nosuch", ""},
      {"GET", "/ping/", "", ulAdmin, "invalid: Invalid document: /ping/", ""},
      // A pattern of the table that no route file serves answers like an unknown path.
      {"DELETE", "/items/", "[]", ulAdmin, "invalid: Invalid document: /items/", ""},
      {"GET", "/search/12", "", ulReadOnly, "\"search\"", "search|1|/12|12"},
      {"GET", "/searchable", "", ulReadOnly, "\"search\"", "search|1||"},
      {"GET", "/config/", "", ulReadOnly, "null", "nothing|1||"},
      {"PUT", "/stations/3/anything", "", ulManager, "\"station\"", "station|1|3|"},
      {"PUT", "/stations/3", "", ulDJ, "403: You must be Manager to perform this operation", ""},
      {"PUT", "/items/5", "", ulStudio, "403: You must be Manager to perform this operation", ""},
      {"PUT", "/items/5", "", ulManager, "error: Missing upload document", ""},
      {"PUT", "/items/5", "[]", ulManager, "error: Invalid upload document type", ""},
      {"PUT", "/items/5", "{}", ulManager, "\"item\"", "item|1|5|"},
      {"PUT", "/subplaylists/", "[]", ulManager, "403: You must be Administrator to perform this operation", ""},
      {"PUT", "/subplaylists/", "{}", ulAdmin, "error: Invalid upload document type", ""},
      {"POST", "/x/playlistlog/start", "{}", ulStudio, "\"start\"", "start|1||"},
      {"POST", "/playlistlog/start", "{}", ulReadOnly, "403: You must be Studio to perform this operation", ""},
      {"POST", "/playlistlog/stop", "{}", ulReadOnly, "\"stop\"", "stop|1||"},
  };
  for (const TDispatchCase& c : cases) {
    // Cleared for every case, so that a refused request can be shown to have run no route at all.
    gRouteCalls.clear();
    EXPECT_EQ(Send(c.fMethod, c.fURL, c.fUpload, c.fLevel), c.fExpected) << c.fMethod << " " << c.fURL;
    // An empty fCall stands for an empty list, not for a list holding one empty text.
    const std::vector<std::string> expectedCalls =
        *c.fCall ? std::vector<std::string>{c.fCall} : std::vector<std::string>{};
    EXPECT_EQ(gRouteCalls, expectedCalls) << c.fMethod << " " << c.fURL;
  }
}

// The station is read before the method is checked: "get" with station "x" fails with "error: "
// and not with "invalid: Invalid method: get". The text "1.5" shows that a number with something
// left over is refused as well.
TEST_P(SQLDBBackendTest, StationMustBeANumberBeforeAnyRouteRuns) {
  EXPECT_EQ(Send("GET", "/ping", "", ulAdmin, "7"), "\"ping\"");
  EXPECT_EQ(gRouteCalls, std::vector<std::string>{"ping|7||"});
  gRouteCalls.clear();
  for (const char* station : {"", "x", "1.5"}) {
    EXPECT_EQ(Send("GET", "/ping", "", ulAdmin, station).rfind("error: ", 0), 0u) << station;
    EXPECT_EQ(Send("get", "/ping", "", ulAdmin, station).rfind("error: ", 0), 0u) << station;
  }
  EXPECT_TRUE(gRouteCalls.empty());
}

// 2024 is a leap year, so 29 February exists there and not in 2023. The values are in days, which
// makes the tolerance of 1e-9 less than a tenth of a millisecond. An error text instead of a
// number makes std::stod throw, which fails the test too.
TEST_P(SQLDBBackendTest, HourSlotOfThePathIsCheckedAsADate) {
  EXPECT_NEAR(std::stod(Send("GET", "/playlists/2024/2/29/23")), EncodeDateTime(2024, 2, 29, 23, 0, 0, 0), 1e-9);
  EXPECT_NEAR(std::stod(Send("GET", "/playlists/2024/2/29/23/4")), EncodeDateTime(2024, 2, 29, 23, 0, 0, 0), 1e-9);
  // These paths consist of digits and match the pattern, so the refusal comes from the values: a
  // day that does not exist, month 13, hour 24, a year too large for 16 bits and one too large for
  // 32 bits.
  for (const char* path : {"/playlists/2023/2/29/10", "/playlists/2024/13/1/10", "/playlists/2024/1/1/24",
                           "/playlists/70000/1/1/1", "/playlists/99999999999/1/1/1"})
    EXPECT_EQ(Send("GET", path).rfind("error: ", 0), 0u) << path;
}

TEST_P(SQLDBBackendTest, FailedRouteLeavesNoHalfWrite) {
  EXPECT_EQ(Send("POST", "/stations/"), "error: Route failed");
  // The one row is the station a new database starts with. A count of 2 would mean that "Half" had
  // been kept.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM stations"), "1");
  // The connection goes on working; new keys are those of the new rows.
  for (const char* name : {"Second", "Third"}) {
    // The answer is the key in quotes, for example "2" with three characters, hence the minimum
    // size and the substr that takes off the first and last character.
    const std::string key = Send("GET", "/stations/", "", ulAdmin, "1", {std::string("name=") + name});
    ASSERT_GE(key.size(), 3u) << key;
    EXPECT_EQ(fDatabase->Scalar("SELECT name FROM stations WHERE idx=" + key.substr(1, key.size() - 2)), name);
  }
  // The first station plus "Second" and "Third"; the failed insert still does not show up after
  // later writes on the same connection.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM stations"), "3");
}

TEST_P(SQLDBBackendTest, TemporaryIDTableGoesAlsoAfterAFailure) {
  EXPECT_EQ(Send("GET", "/artists/"), "error: After the table");
  // The name is "temp" and 16 upper-case hexadecimal digits. The digit check starts at position 4,
  // because the letters of "temp" would not pass it.
  ASSERT_EQ(gTempTableName.size(), 4u + 16u);
  EXPECT_EQ(gTempTableName.rfind("temp", 0), 0u);
  EXPECT_EQ(gTempTableName.find_first_not_of("0123456789ABCDEF", 4), std::string::npos) << gTempTableName;
  EXPECT_THROW(fDatabase->Exec("SELECT * FROM " + gTempTableName), std::exception);
}

// The rows go in against the order of their names, so "b/two.mp3" has ID 1 and "a/one.mp3" ID 2.
// The ID list "2, 1" therefore proves that the IDs are sorted along with the names, and storage 3
// must not appear in either list.
TEST_P(SQLDBBackendTest, FilenamesOfAStorageComeSortedWithTheirItems) {
  fDatabase->Exec("INSERT INTO items (title, storage, filename) VALUES ('b', 2, 'b/two.mp3')");
  fDatabase->Exec("INSERT INTO items (title, storage, filename) VALUES ('a', 2, 'a/one.mp3')");
  fDatabase->Exec("INSERT INTO items (title, storage, filename) VALUES ('c', 3, 'c.mp3')");
  TRef<IStrings> names, ids;
  fTestBackend->GetFilenamesForStorage("2", names, ids);
  EXPECT_EQ(names->GetText(), "a/one.mp3\r\nb/two.mp3\r\n");
  EXPECT_EQ(ids->GetText(), "2\r\n1\r\n");
  EXPECT_TRUE(fTestBackend->IsConnectionAlive());
}

// The back end keeps statements by their text and hands one out again once nobody holds it. The
// inner block matters: it releases the statement and its rows before the text is asked for a
// second time.
TEST_P(SQLDBBackendTest, KeptStatementsComeBackEmptyAndNeverTwice) {
  const std::string sql = "SELECT COUNT(*) FROM stations WHERE name=:name OR idx=:idx";
  ISQLPreparedStatement* first = nullptr;
  {
    TRef<ISQLPreparedStatement> s = fTestBackend->PrepareStatement(sql);
    // A plain pointer for comparing addresses. A second TRef would hold the statement and keep it
    // from being handed out again.
    first = s.get();
    s->SetStringByName("name", "Default");
    s->SetIntByName("idx", 1);
    TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->GetInt(1), 1);
    // Held here: whoever asks meanwhile gets a statement of its own.
    EXPECT_NE(fTestBackend->PrepareStatement(sql).get(), first);
  }
  TRef<ISQLPreparedStatement> again = fTestBackend->PrepareStatement(sql);
  EXPECT_EQ(again.get(), first);
  // The values of its last use are gone: NULL matches nothing.
  TRef<ISQLResultSet> rows = again->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->Next());
  // With name and idx both NULL neither comparison is true, so the count is 0. Had "Default" or 1
  // survived from the first use, it would be 1.
  EXPECT_EQ(rows->GetInt(1), 0);
  const std::string temp = "SELECT COUNT(*) FROM temp0123456789ABCDEF";
  EXPECT_NE(fTestBackend->PrepareStatement(temp).get(), fTestBackend->PrepareStatement(temp).get());
}

TESSARON_DB_NETWORK_TEST_SUITE(SQLDBBackendTest);

// ---- user levels of a server login --------------------------------------------

class DBServerLevelTest : public ::testing::Test {
 protected:
  // Needs a server, since a SQLite file has no logins or roles. The permissions are granted before
  // any call of LoginWith, because the tests rely on what the roles handed out there may do.
  void SetUp() override {
    std::string reason;
    fDatabase = test::TTestDatabase::Create(TDBKind::PostgreSQL, reason);
    if (!fDatabase) GTEST_SKIP() << reason;
    fInstance = test::NewTestInstance();
    GrantDatabasePermissions(*fDatabase->Connection(), TSQLDialect::PostgreSQL);
  }

  // A login of its own holding iRoles; its back end.
  TRef<TSQLDBBackend> LoginWith(const std::string& iLogin, const std::vector<std::string>& iRoles) {
    // Roles belong to the server and not to one database, so a login left by an interrupted run
    // would still be there and make CREATE ROLE fail.
    fDatabase->Exec("DROP ROLE IF EXISTS " + iLogin);
    fDatabase->Exec("CREATE ROLE " + iLogin + " LOGIN");
    for (const std::string& role : iRoles) fDatabase->Exec("GRANT " + role + " TO " + iLogin);
    // A back end is only made once the schema version could be read.
    fDatabase->Exec("GRANT SELECT ON config TO " + iLogin);
    std::string definition = fDatabase->Definition();
    // Swaps the administrator for the new login in the connection definition. The text
    // "User_Name=postgres" has to occur in it, otherwise find gives npos and replace throws.
    definition.replace(definition.find("User_Name=postgres"), std::string("User_Name=postgres").size(),
                       "User_Name=" + iLogin);
    return CreateSQLDBBackend(TRef<IInstanceData>(fInstance), CreateSQLConnection(definition), {});
  }

  // Runs after a skipped SetUp too, when there is no database to clean up.
  void TearDown() override {
    if (!fDatabase) return;
    // Every login name a test uses must stand in this list. The try block is inside the loop, so a
    // login that this test did not create fails by itself and the others are still removed.
    for (const char* login : {"level_both", "level_none", "level_dj"}) {
      try {
        // The rights of a login have to go first, since PostgreSQL refuses to drop a role that
        // still holds any in the database.
        fDatabase->Exec(std::string("DROP OWNED BY ") + login);
        fDatabase->Exec(std::string("DROP ROLE IF EXISTS ") + login);
      } catch (const std::exception&) {
      }
    }
  }

  std::unique_ptr<test::TTestDatabase> fDatabase;
  TRef<test::TTestInstance> fInstance;
};

// The first login holds two roles and gets the higher level. The second may read the config table
// and nothing more, yet a back end is made for it and reports ulReadOnly.
TEST_F(DBServerLevelTest, HighestRoleWinsAndALoginWithoutRoleMayOnlyRead) {
  EXPECT_EQ(LoginWith("level_both", {"tessaron_dj", "tessaron_manager"})->GetUserLevel(), ulManager);
  EXPECT_EQ(LoginWith("level_none", {})->GetUserLevel(), ulReadOnly);
}

TEST_F(DBServerLevelTest, DJRoleWritesPlaylistsButNotItems) {
  TRef<TSQLDBBackend> backend = LoginWith("level_dj", {"tessaron_dj"});
  EXPECT_EQ(backend->GetUserLevel(), ulDJ);
  // The statements below go straight to this connection and pass no route, so it is the rights on
  // the server that allow or refuse them, not the level check of the dispatch.
  TRef<ISQLConnection> connection = backend->GetConnection();
  EXPECT_NO_THROW(connection
                      ->PrepareStatement("INSERT INTO playlist (station, subplaylist, slot, pos) "
                                         "VALUES (1, 0, '2024-01-01 10:00:00', 0)")
                      ->ExecuteUpdatePrepared());
  EXPECT_NO_THROW(connection
                      ->PrepareStatement("INSERT INTO playlistlog (starttime, station, item) "
                                         "VALUES ('2024-01-01 10:00:00', 1, 1)")
                      ->ExecuteUpdatePrepared());
  // Refused by the server as an SQL error. The SELECT after it shows that the connection still
  // works and that a DJ may read the items it cannot write.
  EXPECT_THROW(connection->PrepareStatement("INSERT INTO items (title) VALUES ('x')")->ExecuteUpdatePrepared(),
               ESQLError);
  EXPECT_NO_THROW(connection->PrepareStatement("SELECT COUNT(*) FROM items")->ExecuteQueryPrepared());
}

// The lowered copies of the item texts that count a common search term:
// a manager's item changes keep them, through triggers that write them as
// their owner, and a DJ login may read them.
TEST_F(DBServerLevelTest, TheSearchCopiesAreKeptByEveryWriterAndReadByEveryLevel) {
  TRef<TSQLDBBackend> manager = LoginWith("level_both", {"tessaron_manager"});
  // The capital umlaut shows that lowering covers more than ASCII letters. The copy is read
  // through fDatabase, so this check does not depend on the manager being allowed to read it.
  manager->GetConnection()->PrepareStatement("INSERT INTO items (title) VALUES ('ÄRGER')")->ExecuteUpdatePrepared();
  EXPECT_EQ(fDatabase->Scalar("SELECT title FROM item_search_texts"), "ärger");
  TRef<TSQLDBBackend> dj = LoginWith("level_dj", {"tessaron_dj"});
  EXPECT_TRUE(DetectDBSearchSupport(*dj->GetConnection(), TSQLDialect::PostgreSQL).fSearchTexts);
  TRef<TSQLDBBackend> none = LoginWith("level_none", {});
  // The answer depends on the login and not just on the table being there: without a role the
  // copies cannot be read, so the support must be reported as missing.
  EXPECT_FALSE(DetectDBSearchSupport(*none->GetConnection(), TSQLDialect::PostgreSQL).fSearchTexts);
}

}  // namespace
}  // namespace tessaron
