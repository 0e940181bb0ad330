// The SQL wrapper's connection: opens a database from a connection
// definition and holds its one transaction.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/SQL.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace sql {
class TSQLDriverConnection;
}

class TSQLConnection : public TInterfacedObject, public ISQLConnection {
 public:
  // Opens the database at once; raises ESQLError when it cannot.
  explicit TSQLConnection(const std::string& iConnectionString);
  ~TSQLConnection() override;

  TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) override;
  bool PingServer() override;
  void SetIsolationLevel(TSQLIsolationLevel iLevel) override;
  void BeginTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;

  TSQLIsolationLevel GetIsolationLevel() const { return fTransaction.fIsolationLevel; }
  sql::TSQLDriverConnection& InternalConnection() const { return *fInternalConnection; }

 private:
  struct TTransaction {
    TSQLIsolationLevel fIsolationLevel = ilSerializable;
  };

  std::unique_ptr<sql::TSQLDriverConnection> fInternalConnection;
  TTransaction fTransaction;
};

// A new open connection.  The definition is "DriverID=" and the driver's
// settings, name=value pairs separated by ";" (values holding ";" in double
// quotes):
//   DriverID=SQLite;Database=<file or :memory:>[;OpenMode=CreateUTF8|CreateUTF16|ReadWrite|ReadOnly]
//     [;Synchronous=Off|Normal|Full][;LockingMode=Normal|Exclusive][;SharedCache=True|False]
//     [;DateTimeFormat=String][;BusyTimeout=<ms>][;ForeignKeys=True|False]
//   DriverID=PG;Server=<host>[;Port=<port>];Database=<db>;User_Name=<user>;Password=<password>
//     [;LoginTimeout=<s>][;ApplicationName=<name>]
//   DriverID=MSSQL;Server=<host[\instance][,port]>;Database=<db>;User_Name=<user>;Password=<password>
//     [;OSAuthent=True][;ODBCDriver=<name>][;ODBCAdvanced="<extra ODBC settings>"]
//   DriverID=MySQL;Server=<host>[;Port=<port>];Database=<db>;User_Name=<user>;Password=<password>
//   DriverID=ODBC;DataSource=<DSN> | ODBCDriver=<driver>[;Database=...][;User_Name=...][;Password=...]
//     [;ODBCAdvanced="<extra ODBC settings>"]
TRef<ISQLConnection> CreateSQLConnection(const std::string& iConnectionString);

// A connection definition from name/value settings in order: every value is
// quoted (a quote inside doubled), so no value, whatever it holds, can end
// its own setting or add another.  Settings that come from users (host,
// database, login) go into definitions only this way.
std::string BuildSQLConnectionDefinition(const std::vector<std::pair<std::string, std::string>>& iSettings);

// Clears the list and adds the ID of every driver a definition may name.
void GetSQLDriverNames(std::vector<std::string>& oNames);
void GetSQLDriverNames(const TRef<IStrings>& oNames);

}  // namespace tessaron
