// Own databases on a database server (PostgreSQL or Microsoft SQL Server),
// reached by each studio with its own login: the SQL connection and back end
// of each server kind, and the setup actions that make the level roles and
// grant them their tables.
//
// Host, database and login reach the SQL driver as settings of their own
// (BuildSQLConnectionDefinition), never pasted into a definition text, so a
// value holding ";" or a quote cannot change another setting.
#pragma once

#include <string>

#include "db/SQLDBBackend.h"
#include "interfaces/InstanceData.h"
#include "interfaces/SQL.h"

namespace tessaron {

enum class TDBServerKind { PostgreSQL, MSSQL };

// The class IDs and descriptions of the two connection kinds.
const char* DBServerConnectionClassID(TDBServerKind iKind);
const char* DBServerConnectionDescription(TDBServerKind iKind);

// The connection definition of a server kind:
// - PostgreSQL: server, database, user and password, user and password sent
//   even when empty; a host of the form "name:port" names the port apart;
// - SQL Server: server, database, user and password; with an empty user the
//   server authenticates the account the program runs under and the
//   password is not sent.
std::string DBServerConnectionDefinition(TDBServerKind iKind, const std::string& iHost, const std::string& iDatabase,
                                         const std::string& iUser, const std::string& iPassword);

// Opens the server connection; the driver's error (ESQLError) when it cannot.
TRef<ISQLConnection> CreateDBServerConnection(TDBServerKind iKind, const std::string& iHost,
                                              const std::string& iDatabase, const std::string& iUser,
                                              const std::string& iPassword);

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

}  // namespace tessaron
