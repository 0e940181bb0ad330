/*
 * Connects to a music database on a PostgreSQL or Microsoft SQL Server and prepares the server's
 * roles. Host, login and time-out become a list of driver settings, from which the SQL connection
 * and then the back end are made. TDBConnectionPro keeps these settings under its lock and goes
 * through the same steps in CreateBackend, choosing the server by ServerKind. The role functions
 * work on a connection the caller has already opened; roles have to exist before
 * SetDBServerRolePermissions can grant them anything.
 */
#include "db/ServerConnection.h"

#include <algorithm>
#include <set>

#include "db/DBSchema.h"
#include "db/DBTypes.h"
#include "framework/SQLConnection.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"

namespace tessaron {

// These strings repeat the .ID values in the class attributes of TDBConnectionProPG and
// TDBConnectionProMSSQL, so both places must change together.
const char* DBServerConnectionClassID(TDBServerKind iKind) {
  return iKind == TDBServerKind::PostgreSQL ? "TessaronDBPro" : "TessaronDBProMSSQL";
}

const char* DBServerConnectionDescription(TDBServerKind iKind) {
  return iKind == TDBServerKind::PostgreSQL ? "PELLADO DB (networked, PostgreSQL backend)"
                                            : "PELLADO DB (networked, Microsoft SQL Server backend)";
}

namespace {

// "name:port" with a port of digits only; an address with more colons
// (IPv6) is a host as it stands.
bool SplitHostPort(const std::string& iHost, std::string& oHost, std::string& oPort) {
  const size_t colon = iHost.rfind(':');
  // No colon, an empty host (":5433") or an empty port ("db1:") means there is nothing to split.
  // On false the outputs stay untouched and the caller uses the text whole.
  if (colon == std::string::npos || colon == 0 || colon + 1 == iHost.size()) return false;
  // The last colon is compared with the first. In "db1:5433" they are the same, giving "db1" and
  // "5433"; in "::1" they differ, so the address stays in one piece.
  if (iHost.find(':') != colon) return false;
  const std::string port = iHost.substr(colon + 1);
  if (port.find_first_not_of("0123456789") != std::string::npos) return false;
  oHost = iHost.substr(0, colon);
  oPort = port;
  return true;
}

}  // namespace

std::string DBServerConnectionDefinition(TDBServerKind iKind, const std::string& iHost, const std::string& iDatabase,
                                         const std::string& iUser, const std::string& iPassword,
                                         int32_t iRequestTimeout) {
  std::vector<std::pair<std::string, std::string>> settings;
  if (iKind == TDBServerKind::PostgreSQL) {
    settings.emplace_back("DriverID", "PG");
    std::string host, port;
    if (SplitHostPort(iHost, host, port)) {
      settings.emplace_back("Server", host);
      settings.emplace_back("Port", port);
    } else {
      settings.emplace_back("Server", iHost);
    }
    settings.emplace_back("Database", iDatabase);
    settings.emplace_back("User_Name", iUser);
    settings.emplace_back("Password", iPassword);
    // With 0 or less neither time-out is sent, and the driver's own defaults apply.
    if (iRequestTimeout > 0) {
      settings.emplace_back("RequestTimeout", std::to_string(iRequestTimeout));
      // libpq takes no connect time-out below 2 s.
      settings.emplace_back("LoginTimeout", std::to_string(std::clamp(iRequestTimeout, 2, 15)));
    }
  } else {
    settings.emplace_back("DriverID", "MSSQL");
    // The host goes in as written, without splitting off a port, and iRequestTimeout is not used
    // for this kind.
    settings.emplace_back("Server", iHost);
    settings.emplace_back("Database", iDatabase);
    if (iUser.empty()) {
      settings.emplace_back("OSAuthent", "True");
    } else {
      settings.emplace_back("User_Name", iUser);
      settings.emplace_back("Password", iPassword);
    }
  }
  return BuildSQLConnectionDefinition(settings);
}

TRef<ISQLConnection> CreateDBServerConnection(TDBServerKind iKind, const std::string& iHost,
                                              const std::string& iDatabase, const std::string& iUser,
                                              const std::string& iPassword, int32_t iRequestTimeout) {
  return CreateSQLConnection(DBServerConnectionDefinition(iKind, iHost, iDatabase, iUser, iPassword, iRequestTimeout));
}

// Passes no request time-out, so the default of 0 applies and a PostgreSQL definition made here
// holds neither time-out.
TRef<TSQLDBBackend> CreateDBServerBackend(const TRef<IInstanceData>& iInstance, TDBServerKind iKind,
                                          const std::string& iHost, const std::string& iDatabase,
                                          const std::string& iUser, const std::string& iPassword) {
  return CreateSQLDBBackend(iInstance, CreateDBServerConnection(iKind, iHost, iDatabase, iUser, iPassword), {});
}

// pg_group shows the PostgreSQL roles that cannot log in, which is how DBServerCreateRoleSQL makes
// them (NOLOGIN), so created roles are found on the next run.
const char* DBServerListRolesSQL(TDBServerKind iKind) {
  return iKind == TDBServerKind::PostgreSQL ? "SELECT groname FROM pg_group"
                                            : "SELECT name FROM sysusers WHERE issqlrole=1";
}

const char* DBServerCreateRoleSQL(TDBServerKind iKind) {
  return iKind == TDBServerKind::PostgreSQL ? "CREATE ROLE %s NOLOGIN" : "CREATE ROLE %s";
}

std::string CreateDBServerRoles(ISQLConnection& iConnection, TDBServerKind iKind) {
  // Names are kept in lower case and looked up in lower case, so a role that differs only in case
  // counts as existing and is not created again.
  std::set<std::string> existing;
  TRef<ISQLResultSet> rows = iConnection.PrepareStatement(DBServerListRolesSQL(iKind))->ExecuteQueryPrepared();
  while (rows->Next()) existing.insert(LowerCase(rows->GetString(1)));
  std::string report;
  // Walks the levels by number, which relies on the enumerators from ulReadOnly to ulAdmin having
  // no gaps.
  for (int level = ulReadOnly; level <= ulAdmin; ++level) {
    // Role names are ours, never a user's text.
    const std::string role = DBUserLevelRoleName(TDBUserLevel(level));
    if (existing.count(LowerCase(role))) {
      report += role + ": already exists\r";
      continue;
    }
    std::string statement = DBServerCreateRoleSQL(iKind);
    // A role name is an identifier and cannot be bound as a parameter, so it replaces the two
    // characters "%s", giving for example "CREATE ROLE tessaron_readonly NOLOGIN".
    statement.replace(statement.find("%s"), 2, role);
    iConnection.PrepareStatement(statement)->ExecuteUpdatePrepared();
    report += role + ": created\r";
  }
  return report;
}

void SetDBServerRolePermissions(ISQLConnection& iConnection, TDBServerKind iKind) {
  GrantDatabaseRoleTables(iConnection,
                          iKind == TDBServerKind::PostgreSQL ? TSQLDialect::PostgreSQL : TSQLDialect::MSSQL);
}

// ---- connections ------------------------------------------------------------------

std::string TDBConnectionPro::GetHost() { return GetLocked(fHost); }

void TDBConnectionPro::SetHost(const std::string& iValue) {
  TUpdateScope update(*this);
  // An equal value leaves before fChanged is touched, so setting the same host again does not
  // count as a change of the connection details.
  if (fHost == iValue) return;
  fHost = iValue;
  fChanged |= cdDBConnectionDetails;
}

std::string TDBConnectionPro::GetDatabase() { return GetLocked(fDatabase); }

void TDBConnectionPro::SetDatabase(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fDatabase == iValue) return;
  fDatabase = iValue;
  fChanged |= cdDBConnectionDetails;
}

int32_t TDBConnectionPro::GetRequestTimeout() { return GetLocked(fRequestTimeout); }

// Marks the same change as a new host or database. The value is kept as given; 0 or less later
// leaves the time-outs out of a PostgreSQL definition.
void TDBConnectionPro::SetRequestTimeout(int32_t iSeconds) {
  TUpdateScope update(*this);
  if (fRequestTimeout == iSeconds) return;
  fRequestTimeout = iSeconds;
  fChanged |= cdDBConnectionDetails;
}

void TDBConnectionPro::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName(), tpLower);
}

TRef<IDBBackend> TDBConnectionPro::CreateBackend(const std::string& iUser, const std::string& iPassword) {
  std::string host, database;
  int32_t timeout = 0;
  {
    // The settings are copied together under the lock, which is released before connecting. A slow
    // server then doesn't block those who read or change the settings meanwhile.
    TReadScope read(*this);
    host = fHost;
    database = fDatabase;
    timeout = fRequestTimeout;
  }
  // The driver's error (a server away, a login refused) is retried.
  TRef<ISQLConnection> connection =
      CreateDBServerConnection(ServerKind(), host, database, iUser, iPassword, timeout);
  TRef<IDBBackend> backend;
  // Only creating the back end is inside the try, so errors from opening the connection above keep
  // their own type. An EMessage from here becomes EDBConnectRefused, which tells the caller to
  // stop trying.
  try {
    backend = TRef<IDBBackend>(CreateSQLDBBackend(fInstance, connection, {}).get());
  } catch (const EMessage& e) {
    // The schema version: no retry makes the database another version.
    throw EDBConnectRefused(e.what());
  }
  // Runs only once the back end has accepted the database, so no index is made in one that was
  // refused.
  if (ServerKind() == TDBServerKind::PostgreSQL) MakeSearchIndices(*connection);
  return backend;
}

void TDBConnectionPro::MakeSearchIndices(ISQLConnection& iConnection) {
  // A database made before the search had its indices gets them now; a
  // server without pg_trgm or ICU (or a login that may not make them)
  // still searches and sorts, reading the tables: said once per start.
  std::vector<std::string> failures;
  // Any standard exception becomes one more reason in the list, because missing indices must not
  // make the connect fail.
  try {
    failures = EnsurePostgreSQLSearchIndices(iConnection);
  } catch (const std::exception& e) {
    failures.push_back(e.what());
  }
  // The flag is exchanged only when there are failures, so a connect without any doesn't use up
  // the one warning. The exchange is atomic: of two connects failing at once, one logs.
  if (failures.empty() || fSearchIndicesReported.exchange(true)) return;
  std::string reasons;
  for (const std::string& failure : failures) reasons += (reasons.empty() ? "" : "; ") + failure;
  Log(lcWarning,
      FormatMessageText(Translate("Some search indices of %s could not be made, so searches read the whole library: %s"),
                        {GetCaption(), reasons}));
}

TRef<IConfigValues> TDBConnectionPro::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseLocalDBConnection::SaveToConfigValues();
  values->WriteString("Host", fHost);
  values->WriteString("Database", fDatabase);
  // The default of 30 is left out, while 45, for example, is written.
  if (fRequestTimeout != DBServerRequestTimeout) values->WriteInteger("RequestTimeout", fRequestTimeout);
  return values;
}

// Each read falls back on the field's present value, so a missing key changes nothing; a new
// connection without "RequestTimeout" stays at 30 seconds.
void TDBConnectionPro::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseLocalDBConnection::LoadFromConfigValues(iValues);
  fHost = iValues->ReadString("Host", fHost);
  fDatabase = iValues->ReadString("Database", fDatabase);
  fRequestTimeout = iValues->ReadInteger("RequestTimeout", fRequestTimeout);
}

}  // namespace tessaron
