/*
 * Gives each test a database of its own, a SQLite file in a temporary folder or a new database on
 * the PostgreSQL test server, and carries the test's requests to it. SetUp creates the database
 * and skips the test when its kind is not available. Request then goes either straight to the SQL
 * back end or through a network client, each made on first use. TearDown lets go of the network
 * side and the back end before the database they work on.
 */
#include "db/DBTestSupport.h"

#include <unistd.h>

#include <atomic>

#include "db/DBNetworkTestSupport.h"
#include "db/DBSchema.h"
#include "framework/PersistentStorage.h"
#include "framework/SQLConnection.h"
#include "framework/StringsAdapter.h"
#include "support/SQLTestServer.h"

namespace tessaron::test {

namespace {

std::atomic<int> gDatabaseCounter{0};

}  // namespace

std::unique_ptr<TTestDatabase> TTestDatabase::Create(TDBKind iKind, std::string& oSkipReason, bool iCreateSchema) {
  std::unique_ptr<TTestDatabase> db(new TTestDatabase());
  db->fKind = iKind;
  if (iKind == TDBKind::SQLite) {
    db->fDir = std::make_unique<TTempDir>();
    db->fDefinition = "DriverID=SQLite;Database=\"" + (*db->fDir / "library.qxdb") + "\"";
  } else {
    TPostgresTestServer* server = TPostgresTestServer::Get();
    if (!server) {
      oSkipReason = "PostgreSQL is not available: " + TPostgresTestServer::SkipReason();
      return nullptr;
    }
    // The process number keeps parallel test runs apart on a shared server, and the counter keeps
    // the databases of one run apart.
    db->fDatabaseName = "tessaron_db_" + std::to_string(getpid()) + "_" + std::to_string(++gDatabaseCounter);
    db->fAdminDefinition = server->Definition();
    CreateSQLConnection(db->fAdminDefinition)
        ->PrepareStatement("CREATE DATABASE " + db->fDatabaseName)
        ->ExecuteUpdatePrepared();
    db->fDefinition = server->Definition(db->fDatabaseName);
  }
  db->fConnection = CreateSQLConnection(db->fDefinition);
  if (iCreateSchema) CreateDatabaseSchema(*db->fConnection, db->Dialect());
  return db;
}

TTestDatabase::~TTestDatabase() {
  // The test's own connection goes first so that it does not stand in the way of the drop; FORCE
  // ends sessions that others still hold. An empty name means SQLite, where there is nothing to
  // drop, and a failure must not leave a destructor.
  fConnection = nullptr;
  if (!fDatabaseName.empty()) {
    try {
      CreateSQLConnection(fAdminDefinition)
          ->PrepareStatement("DROP DATABASE IF EXISTS " + fDatabaseName + " WITH (FORCE)")
          ->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
      // The server goes with its temporary folder when the tests end.
    }
  }
}

TRef<ISQLConnection> TTestDatabase::NewConnection() const { return CreateSQLConnection(fDefinition); }

void TTestDatabase::Exec(const std::string& iSQL) const {
  fConnection->PrepareStatement(iSQL)->ExecuteUpdatePrepared();
}

std::string TTestDatabase::Scalar(const std::string& iSQL) const {
  TRef<ISQLResultSet> rows = fConnection->PrepareStatement(iSQL)->ExecuteQueryPrepared();
  return rows->Next() ? rows->GetString(1) : std::string();
}

std::string TDBKindNamer::operator()(const ::testing::TestParamInfo<TDBTestParam>& iInfo) const {
  return std::string(iInfo.param.Kind == TDBKind::SQLite ? "SQLite" : "PostgreSQL") +
         (iInfo.param.Access == TDBAccess::Network ? "OverNetwork" : "");
}

std::string TDBKindNamer::operator()(const ::testing::TestParamInfo<TDBKind>& iInfo) const {
  return iInfo.param == TDBKind::SQLite ? "SQLite" : "PostgreSQL";
}

// Keeps what lies between the first and the last separator, so the text itself may hold one: "HTTP
// 404: Not Found - no row - gone - /x" gives "no row - gone". With fewer than two separators, or
// no HTTP prefix, the message comes back as it is.
std::string TDBTest::ServerMessage(const std::string& iMessage) {
  if (iMessage.compare(0, 5, "HTTP ") != 0) return iMessage;
  const size_t start = iMessage.find(" - ");
  const size_t end = iMessage.rfind(" - ");
  if (start == std::string::npos || end == start) return iMessage;
  return iMessage.substr(start + 3, end - start - 3);
}

// Defined here, where TDBNetworkAccess is a complete type; the header only declares it, and
// destroying its unique_ptr needs the full definition.
TDBTest::TDBTest() = default;
TDBTest::~TDBTest() = default;

void TDBTest::SetUp() {
  fInstance = NewTestInstance();
  std::string reason;
  fDatabase = TTestDatabase::Create(GetParam(), reason);
  // Skipping here keeps the test body from running; TearDown still runs, and copes with members
  // that were never set.
  if (!fDatabase) GTEST_SKIP() << reason;
}

void TDBTest::TearDown() {
  fNetwork.reset();
  fBackend = nullptr;
  fDatabase.reset();
}

TSQLDBBackend& TDBTest::Backend() {
  if (!fBackend) fBackend = CreateSQLDBBackend(TRef<IInstanceData>(fInstance), fDatabase->Connection(), {});
  return *fBackend;
}

TRef<IPersistentStorage> TDBTest::Request(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iUploadJSON, const std::vector<std::string>& iParameters,
                                          TDBUserLevel iLevel, const std::string& iStation) {
  TRef<IPersistentStorage> upload = iUploadJSON.empty() ? nullptr : PersistentStorageFromJSON(iUploadJSON);
  TRef<IStrings> parameters;
  if (!iParameters.empty()) {
    parameters = TRef<IStrings>(new TStringsAdapter());
    for (const std::string& line : iParameters) parameters->Add(line);
  }
  if (OverNetwork()) {
    if (!fNetwork) fNetwork = std::make_unique<TDBNetworkAccess>(TRef<IInstanceData>(fInstance), *fDatabase);
    return fNetwork->Client(iLevel)->ProcessRequest(iMethod, iURL, iStation, iLevel, nullptr, upload, parameters);
  }
  return Backend().ProcessRequest(iMethod, iURL, iStation, iLevel, nullptr, upload, parameters);
}

std::string TDBTest::RequestJSON(const std::string& iMethod, const std::string& iURL, const std::string& iUploadJSON,
                                 const std::vector<std::string>& iParameters, TDBUserLevel iLevel,
                                 const std::string& iStation) {
  return Request(iMethod, iURL, iUploadJSON, iParameters, iLevel, iStation)->AsJSon(false, false);
}

}  // namespace tessaron::test
