// Own databases on a database server (PostgreSQL or Microsoft SQL Server),
// reached by each studio with its own login: the SQL connection and back end
// of each server kind, and the setup actions that make the level roles and
// grant them their tables.
//
// Host, database and login reach the SQL driver as settings of their own
// (BuildSQLConnectionDefinition), never pasted into a definition text, so a
// value holding ";" or a quote cannot change another setting.
#pragma once

#include <atomic>
#include <string>

#include "db/LocalDBConnection.h"
#include "db/SQLDBBackend.h"
#include "interfaces/InstanceData.h"
#include "interfaces/SQL.h"

namespace tessaron {

enum class TDBServerKind { PostgreSQL, MSSQL };

// The class IDs and descriptions of the two connection kinds.
const char* DBServerConnectionClassID(TDBServerKind iKind);
const char* DBServerConnectionDescription(TDBServerKind iKind);

// How long a request to a server may take by default, in seconds, before
// the connection counts as lost (connections' "RequestTimeout").
constexpr int32_t DBServerRequestTimeout = 30;

// The connection definition of a server kind:
// - PostgreSQL: server, database, user and password, user and password sent
//   even when empty; a host of the form "name:port" names the port apart;
//   with iRequestTimeout (seconds, above 0) a request not answered in that
//   time fails and gives the session up, and connecting takes no longer
//   either (at least 2 s);
// - SQL Server: server, database, user and password; with an empty user the
//   server authenticates the account the program runs under and the
//   password is not sent.
std::string DBServerConnectionDefinition(TDBServerKind iKind, const std::string& iHost, const std::string& iDatabase,
                                         const std::string& iUser, const std::string& iPassword,
                                         int32_t iRequestTimeout = 0);

// Opens the server connection; the driver's error (ESQLError) when it cannot.
TRef<ISQLConnection> CreateDBServerConnection(TDBServerKind iKind, const std::string& iHost,
                                              const std::string& iDatabase, const std::string& iUser,
                                              const std::string& iPassword, int32_t iRequestTimeout = 0);

// The kind's back end on a new connection with the empty option set; its
// creation checks the schema version.
TRef<TSQLDBBackend> CreateDBServerBackend(const TRef<IInstanceData>& iInstance, TDBServerKind iKind,
                                          const std::string& iHost, const std::string& iDatabase,
                                          const std::string& iUser, const std::string& iPassword);

// The statement listing the server's roles and the one creating a role
// ("%s" for its name).
const char* DBServerListRolesSQL(TDBServerKind iKind);
const char* DBServerCreateRoleSQL(TDBServerKind iKind);

// Creates the six level roles that are missing, from "tessaron_readonly" to
// "tessaron_admin", and answers one line per role, "<role>: already exists"
// or "<role>: created", each ending with a carriage return.  The first
// failure raises with the driver's message; roles made before it stay.
std::string CreateDBServerRoles(ISQLConnection& iConnection, TDBServerKind iKind);

// Grants each level role its tables from the kind's role script, in the
// order of its lists; only grants, revokes nothing, opens no transaction.
void SetDBServerRolePermissions(ISQLConnection& iConnection, TDBServerKind iKind);

// The own database on a server: its host and database name.
class IDBConnectionPro : public virtual ILocalDBConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6E2B9C41-7A53-4F0D-9B8E-2C4D71A5E3F6}");
  virtual std::string GetHost() = 0;
  virtual void SetHost(const std::string& iValue) = 0;
  virtual std::string GetDatabase() = 0;
  virtual void SetDatabase(const std::string& iValue) = 0;
};

class IDBConnectionProPG : public virtual IDBConnectionPro {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0D8F3A62-B1C7-4E95-A2D4-93E6F5B70C18}");
};

class IDBConnectionProMSSQL : public virtual IDBConnectionPro {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B4719E2D-5C08-4A3F-8D61-E7A2C9F04B35}");
};

// A server connection: the login of the connection ("User", "Password"),
// the playlist cache and storage redirections (all three capabilities), and
// "Host" and "Database" in its configuration.  A changed host or database
// reconnects an active connection.  Connecting opens the server's SQL
// connection and the kind's back end, whose creation checks the schema
// version: a wrong version is refused for good, a server that cannot be
// reached is retried.  Its messages (the plays it logs) are served by a
// thread of its own below normal priority, "MessageThread <class>", so a
// slow server never holds up the dispatch thread.
class TDBConnectionPro : public TBaseLocalDBConnection, public virtual IDBConnectionPro {
 public:
  using TBaseLocalDBConnection::TBaseLocalDBConnection;

  std::string GetHost() override;
  void SetHost(const std::string& iValue) override;
  std::string GetDatabase() override;
  void SetDatabase(const std::string& iValue) override;
  // Seconds a request may wait for the server ("RequestTimeout", default
  // DBServerRequestTimeout; written only when it differs); a request not
  // answered in that time fails, and the connect thread reports the
  // connection lost.  Takes effect at the next connect.
  int32_t GetRequestTimeout();
  void SetRequestTimeout(int32_t iSeconds);

  TDBCapabilities GetDBCapabilities() override {
    return {dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection};
  }
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;

 protected:
  virtual TDBServerKind ServerKind() const = 0;
  void CreateMessageQueue() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

 private:
  // Makes what is missing of the search indices (PostgreSQL).
  void MakeSearchIndices(ISQLConnection& iConnection);

  std::string fHost;
  std::string fDatabase;
  int32_t fRequestTimeout = DBServerRequestTimeout;
  // The indices that could not be made were reported.
  std::atomic<bool> fSearchIndicesReported{false};
};

class TDBConnectionProPG : public TDBConnectionPro, public virtual IDBConnectionProPG {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBConnectionProPG, .ID = "TessaronDBPro",
                            .Description = "PELLADO DB (networked, PostgreSQL backend)");
  using TDBConnectionPro::TDBConnectionPro;

 protected:
  TDBServerKind ServerKind() const override { return TDBServerKind::PostgreSQL; }
};

class TDBConnectionProMSSQL : public TDBConnectionPro, public virtual IDBConnectionProMSSQL {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBConnectionProMSSQL, .ID = "TessaronDBProMSSQL",
                            .Description = "PELLADO DB (networked, Microsoft SQL Server backend)");
  using TDBConnectionPro::TDBConnectionPro;

 protected:
  TDBServerKind ServerKind() const override { return TDBServerKind::MSSQL; }
};

}  // namespace tessaron
