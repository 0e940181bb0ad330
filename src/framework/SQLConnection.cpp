/*
 * Adapts a driver connection, opened from the connection string, to the SQL interface. Statements
 * made here hold a reference to the connection and run on that same driver connection, so they
 * share its one transaction. The driver is the one that knows whether a transaction is active;
 * begin and commit ask it first.
 */
#include "framework/SQLConnection.h"

#include "framework/SQLPreparedStatement.h"
#include "framework/sql/SQLDriver.h"

namespace tessaron {

TSQLConnection::TSQLConnection(const std::string& iConnectionString)
    : fInternalConnection(sql::OpenDriverConnection(iConnectionString)) {}

TSQLConnection::~TSQLConnection() {
  // An open transaction is rolled back, never committed by accident.
  try {
    if (fInternalConnection) fInternalConnection->Rollback();
  } catch (...) {
  }
}

TRef<ISQLPreparedStatement> TSQLConnection::PrepareStatement(const std::string& iSQL) {
  return MakeRef<TSQLPreparedStatement>(TRef<TSQLConnection>(this), iSQL);
}

bool TSQLConnection::PingServer() { return fInternalConnection->Ping(); }

// Only stored here: BeginTransaction hands it to the driver, so a change made during a transaction
// counts from the next one.
void TSQLConnection::SetIsolationLevel(TSQLIsolationLevel iLevel) { fTransaction.fIsolationLevel = iLevel; }

void TSQLConnection::BeginTransaction() {
  if (fInternalConnection->InTransaction()) throw ESQLError("A transaction is already active");
  fInternalConnection->StartTransaction(fTransaction.fIsolationLevel);
}

void TSQLConnection::CommitTransaction() {
  if (!fInternalConnection->InTransaction()) throw ESQLError("No transaction is active");
  fInternalConnection->Commit();
}

void TSQLConnection::RollbackTransaction() {
  // Without a transaction (for example after a commit the server refused and
  // rolled back itself) there is nothing to undo.
  fInternalConnection->Rollback();
}

TRef<ISQLConnection> CreateSQLConnection(const std::string& iConnectionString) {
  return MakeRef<TSQLConnection>(iConnectionString);
}

std::string BuildSQLConnectionDefinition(const std::vector<std::pair<std::string, std::string>>& iSettings) {
  std::string text;
  for (const auto& [name, value] : iSettings) {
    // The separator goes between settings only, and an empty list gives an empty text.
    if (!text.empty()) text += ';';
    text += name + "=\"";
    for (char c : value) {
      // Doubles a quote inside the value: the name Password with the value a"b gives
      // Password="a""b".
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  return text;
}

void GetSQLDriverNames(std::vector<std::string>& oNames) { oNames = sql::DriverIDs(); }

void GetSQLDriverNames(const TRef<IStrings>& oNames) {
  oNames->Clear();
  for (const std::string& name : sql::DriverIDs()) oNames->Add(name);
}

}  // namespace tessaron
