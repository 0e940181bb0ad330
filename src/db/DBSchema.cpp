#include "db/DBSchema.h"

#include <cstdio>
#include <mutex>
#include <random>

#include "db/DBTypes.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"

namespace tessaron {

// Generated from the files in sql/ (CMake).
void RegisterDBSchemaScriptTexts();

void RegisterDBSchemaResources() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterDBSchemaScriptTexts(); });
}

std::string ReadDBSchemaScript(const std::string& iName) {
  RegisterDBSchemaResources();
  return ReadResourceText(iName, "SQL");
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsWithWord(const std::string& iText, const char* iWord) {
  const size_t n = std::char_traits<char>::length(iWord);
  if (iText.size() < n || !SameText(iText.substr(0, n), iWord)) return false;
  return iText.size() == n || !(std::isalnum(static_cast<unsigned char>(iText[n])) || iText[n] == '_');
}

bool HoldsCreateTrigger(const std::string& iText) {
  const std::string upper = UpperCase(iText);
  const size_t at = upper.find("CREATE TRIGGER");
  return at != std::string::npos;
}

}  // namespace

std::vector<std::string> SplitSQLScript(const std::string& iScript) {
  std::string text;
  text.reserve(iScript.size());
  for (char c : iScript) {
    if (c == '\r') continue;
    text += c == '\n' ? ' ' : c;
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t semicolon = text.find(';', start);
    if (semicolon == std::string::npos) semicolon = text.size();
    size_t b = start, e = semicolon;
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    pieces.push_back(text.substr(b, e - b));
    start = semicolon + 1;
  }
  std::vector<std::string> statements;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string statement = pieces[i];
    if (HoldsCreateTrigger(statement)) {
      // The body's statements up to the piece that begins with END.
      while (i + 1 < pieces.size()) {
        const std::string& next = pieces[++i];
        statement += "; " + next;
        if (StartsWithWord(next, "END")) break;
      }
    }
    if (!statement.empty()) statements.push_back(statement);
  }
  return statements;
}

void RunSQLScript(ISQLConnection& iConnection, const std::string& iScript, bool iIgnoreErrors) {
  for (const std::string& statement : SplitSQLScript(iScript)) {
    if (!iIgnoreErrors) {
      iConnection.PrepareStatement(statement)->ExecuteUpdatePrepared();
      continue;
    }
    try {
      iConnection.PrepareStatement(statement)->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
      // The index script runs again over existing indices; what exists stays.
    }
  }
}

std::string DBSchemaDialectName(TSQLDialect iDialect) {
  switch (iDialect) {
    case TSQLDialect::SQLite: return "LITE";
    case TSQLDialect::PostgreSQL: return "PRO_PG";
    case TSQLDialect::MSSQL: return "PRO_MSSQL";
  }
  return "LITE";
}

std::string NewDatabaseID() {
  std::random_device device;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(device()));
    id += part;
  }
  return id;
}

namespace {

void InsertConfigValue(ISQLConnection& iConnection, const std::string& iName, const std::string& iValue) {
  TRef<ISQLPreparedStatement> statement =
      iConnection.PrepareStatement("INSERT INTO config (name, value) VALUES (:name, :value)");
  statement->SetStringByName("name", iName);
  statement->SetStringByName("value", iValue);
  statement->ExecuteUpdatePrepared();
}

}  // namespace

std::string CreateDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect) {
  const std::string script = ReadDBSchemaScript("SQL_SCHEMA_" + DBSchemaDialectName(iDialect));
  // The tables all or none: a half-made database would pass for an empty one.
  iConnection.BeginTransaction();
  {
    TUndoOnError rollback([&iConnection] { iConnection.RollbackTransaction(); });
    RunSQLScript(iConnection, script, false);
    iConnection.CommitTransaction();
  }
  CreateDatabaseIndices(iConnection);
  const std::string id = NewDatabaseID();
  InsertConfigValue(iConnection, "dbid", id);
  InsertConfigValue(iConnection, "schemaversion", std::to_string(DBSchemaVersion));
  return id;
}

void CreateDatabaseIndices(ISQLConnection& iConnection) {
  RunSQLScript(iConnection, ReadDBSchemaScript("SQL_INDICES"), true);
}

void GrantDatabasePermissions(ISQLConnection& iConnection, TSQLDialect iDialect) {
  if (iDialect == TSQLDialect::SQLite) return;
  TRef<IStrings> lines(new TStringsAdapter());
  lines->SetText(ReadDBSchemaScript(iDialect == TSQLDialect::PostgreSQL ? "DB_PERMISSIONS_PG" : "DB_PERMISSIONS_MSSQL"));
  for (int level = ulReadOnly; level <= ulAdmin; ++level) {
    const std::string role = DBUserLevelRoleName(TDBUserLevel(level));
    if (iDialect == TSQLDialect::PostgreSQL) {
      // Role names are ours, never values of a request.
      TRef<ISQLPreparedStatement> exists = iConnection.PrepareStatement("SELECT 1 FROM pg_roles WHERE rolname=:name");
      exists->SetStringByName("name", role);
      if (!exists->ExecuteQueryPrepared()->Next())
        iConnection.PrepareStatement("CREATE ROLE " + role)->ExecuteUpdatePrepared();
    }
    for (const char* kind : {"_ALL", "_SELECT"}) {
      const std::string names = lines->GetValue(role + kind);
      size_t start = 0;
      while (start < names.size()) {
        size_t blank = names.find(' ', start);
        if (blank == std::string::npos) blank = names.size();
        const std::string name = names.substr(start, blank - start);
        if (!name.empty())
          iConnection
              .PrepareStatement(std::string(kind[1] == 'A' ? "GRANT ALL ON " : "GRANT SELECT ON ") + name + " TO " + role)
              ->ExecuteUpdatePrepared();
        start = blank + 1;
      }
    }
  }
}

}  // namespace tessaron
