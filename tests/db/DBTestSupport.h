// A fresh music database at schema version 20 for each test, as a real
// SQLite file or on the loopback PostgreSQL test server, and a back end on
// it.  Suites that run the same cases on both derive from TDBTest and are
// instantiated with TESSARON_DB_TEST_SUITE.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/SQLDBBackend.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/SQL.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

enum class TDBKind { SQLite, PostgreSQL };

// How a suite's requests reach the database: the SQL back end itself, or
// the network client through a database server on the loopback address.
enum class TDBAccess { Direct, Network };

// A suite's parameter; it reads as its database kind.
struct TDBTestParam {
  TDBKind Kind = TDBKind::SQLite;
  TDBAccess Access = TDBAccess::Direct;
  TDBTestParam(TDBKind iKind, TDBAccess iAccess = TDBAccess::Direct) : Kind(iKind), Access(iAccess) {}
  operator TDBKind() const { return Kind; }
};

// One database of its own: a file in a temporary folder, or a database of
// its own on the test server (dropped at the end).
class TTestDatabase {
 public:
  // Nullptr when the kind is not available here (oSkipReason says why).
  // With iCreateSchema false the database is empty.
  static std::unique_ptr<TTestDatabase> Create(TDBKind iKind, std::string& oSkipReason, bool iCreateSchema = true);
  ~TTestDatabase();

  TDBKind Kind() const { return fKind; }
  TSQLDialect Dialect() const { return fKind == TDBKind::SQLite ? TSQLDialect::SQLite : TSQLDialect::PostgreSQL; }
  // The connection definition (another connection to the same database).
  const std::string& Definition() const { return fDefinition; }
  // The test's connection.
  const TRef<ISQLConnection>& Connection() const { return fConnection; }
  // A new connection to the same database.
  TRef<ISQLConnection> NewConnection() const;
  void Exec(const std::string& iSQL) const;
  // The first column of the first row as text ("" when no row).
  std::string Scalar(const std::string& iSQL) const;

 private:
  TTestDatabase() = default;
  TDBKind fKind = TDBKind::SQLite;
  std::string fDefinition;
  std::string fAdminDefinition;
  std::string fDatabaseName;
  std::unique_ptr<TTempDir> fDir;
  TRef<ISQLConnection> fConnection;
};

// Name of a kind for test names: "SQLite", "PostgreSQL", and with
// "OverNetwork" after it for the network client.
// Suites whose parameter is the kind alone are named the same way.
struct TDBKindNamer {
  std::string operator()(const ::testing::TestParamInfo<TDBTestParam>& iInfo) const;
  std::string operator()(const ::testing::TestParamInfo<TDBKind>& iInfo) const;
};
inline constexpr TDBKindNamer DBKindName{};

class TDBNetworkAccess;

class TDBTest : public ::testing::TestWithParam<TDBTestParam> {
 public:
  TDBTest();
  ~TDBTest() override;

 protected:
  void SetUp() override;
  void TearDown() override;

  // The back end on the test's database (made on first use).
  TSQLDBBackend& Backend();
  // One request; upload document as JSON text ("" for none), parameters as
  // name=value lines.
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const std::string& iUploadJSON = {},
                                   const std::vector<std::string>& iParameters = {},
                                   TDBUserLevel iLevel = ulAdmin, const std::string& iStation = "1");
  // The same, answering the result as JSON text without white space.
  std::string RequestJSON(const std::string& iMethod, const std::string& iURL, const std::string& iUploadJSON = {},
                          const std::vector<std::string>& iParameters = {}, TDBUserLevel iLevel = ulAdmin,
                          const std::string& iStation = "1");

  // Whether requests go through the network client.
  bool OverNetwork() const { return GetParam().Access == TDBAccess::Network; }
  // The server's text inside a network client's "HTTP %d: %s - <text> -
  // <route>" message; other messages unchanged.
  static std::string ServerMessage(const std::string& iMessage);

  TRef<TTestInstance> fInstance;
  std::unique_ptr<TTestDatabase> fDatabase;
  TRef<TSQLDBBackend> fBackend;
  // The database server and clients of the network runs (made at the first
  // request, on the instance the suite has set up by then).
  std::unique_ptr<TDBNetworkAccess> fNetwork;
};

}  // namespace tessaron::test

// Runs a TDBTest suite on a SQLite file and on PostgreSQL.
#define TESSARON_DB_TEST_SUITE(Suite)                                                                         \
  INSTANTIATE_TEST_SUITE_P(Databases, Suite,                                                                  \
                           ::testing::Values(::tessaron::test::TDBTestParam(::tessaron::test::TDBKind::SQLite), \
                                             ::tessaron::test::TDBTestParam(::tessaron::test::TDBKind::PostgreSQL)), \
                           ::tessaron::test::DBKindName)

// The same, and a second time with every request sent through the network
// client to a database server on the loopback address.
#define TESSARON_DB_NETWORK_TEST_SUITE(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                                \
      Databases, Suite,                                                                                    \
      ::testing::Values(                                                                                   \
          ::tessaron::test::TDBTestParam(::tessaron::test::TDBKind::SQLite),                              \
          ::tessaron::test::TDBTestParam(::tessaron::test::TDBKind::PostgreSQL),                          \
          ::tessaron::test::TDBTestParam(::tessaron::test::TDBKind::SQLite,                               \
                                         ::tessaron::test::TDBAccess::Network),                           \
          ::tessaron::test::TDBTestParam(::tessaron::test::TDBKind::PostgreSQL,                           \
                                         ::tessaron::test::TDBAccess::Network)),                          \
      ::tessaron::test::DBKindName)
