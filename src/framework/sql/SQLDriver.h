// The database access layer beneath the SQL wrapper: one driver per kind of
// database (SQLite, PostgreSQL, ODBC for Microsoft SQL Server, MySQL and any
// other ODBC source).  Internal to the framework; callers see only the
// interfaces of interfaces/SQL.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interfaces/SQL.h"

namespace tessaron::sql {

// A connection definition: name=value pairs separated by ";", the first
// naming the driver ("DriverID=SQLite").  A value in double quotes may hold
// ";" and "=" ("" inside stands for one quote).  Names compare without case.
class TSQLConnectionDefinition {
 public:
  // Raises ESQLError for a malformed definition.
  static TSQLConnectionDefinition Parse(const std::string& iText);

  bool Has(const std::string& iName) const;
  std::string Get(const std::string& iName, const std::string& iDefault = "") const;
  // "True", "Yes", "On" and "1" are true, "False", "No", "Off" and "0" false;
  // anything else raises ESQLError.
  bool GetBool(const std::string& iName, bool iDefault) const;
  const std::vector<std::pair<std::string, std::string>>& Items() const { return fItems; }

 private:
  std::vector<std::pair<std::string, std::string>> fItems;
};

// How the driver writes parameter markers in the text it sends.
enum class TParamMarkerStyle {
  kNumberedQuestion,  // ?1, ?2 ... (SQLite)
  kDollar,            // $1, $2 ... (PostgreSQL)
  kQuestion,          // ? per occurrence (ODBC)
};

// SQL text ready for a driver: dialect markers resolved, parameter markers
// rewritten.  fParamNames lists the parameters in order of first appearance
// ("" for a "?" parameter); fOccurrences gives, for each marker in the text,
// the 0-based index of its parameter.
struct TSQLText {
  std::string fSQL;
  std::vector<std::string> fParamNames;
  std::vector<int> fOccurrences;
};

// Resolves "{IF dialect}...{FI}" and "{IIF (dialect, then, else)}" for
// iDialect (names compare without case; "PostgreSQL" is "PG") and turns ":name"
// and "?" markers outside literals, quoted names and comments into the
// driver's style.  "::" (a cast) is no marker.  Raises ESQLError for an
// unbalanced "{IF".
TSQLText PreprocessSQL(const std::string& iSQL, const std::string& iDialect, TParamMarkerStyle iStyle);

// One parameter of a command.
struct TSQLParam {
  std::string fName;
  TFieldType fDataType = ftUnknown;
  TVariant fValue;
  int fSize = 0;
};

// What a driver binds for a parameter: its declared type decides for NULLs,
// binary data and date/time values, else the kind of its value.
struct TBindValue {
  enum TKind { bkNull, bkBoolean, bkInteger, bkFloat, bkText, bkDate, bkTime, bkDateTime, bkBytes };
  TKind fKind = bkNull;
  int64_t fInteger = 0;
  double fFloat = 0;  // also date and time values (days)
  std::string fText;  // text or bytes
  TFieldType fType = ftUnknown;  // the declared type (the type of a NULL)
};
// Raises ESQLError for a value no database holds (an interface).
TBindValue ToBindValue(const TSQLParam& iParam, size_t iIndex);

struct TSQLColumn {
  std::string fName;
  TFieldType fType = ftUnknown;
};

// A fully fetched result.
struct TSQLTable {
  std::vector<TSQLColumn> fColumns;
  std::vector<std::vector<TVariant>> fRows;
};

// A statement of one driver connection; used by one thread at a time.
class TSQLDriverCommand {
 public:
  virtual ~TSQLDriverCommand() = default;
  // Compiles the statement (once, before the first execution).
  virtual void Prepare(const std::vector<TSQLParam>& iParams) = 0;
  // Runs it once; the number of rows affected.
  virtual int64_t Execute(const std::vector<TSQLParam>& iParams) = 0;
  // Runs it and fetches all rows into oTable; the cursor is closed also when
  // fetching fails.
  virtual void Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) = 0;
};

class TSQLDriverConnection {
 public:
  virtual ~TSQLDriverConnection() = default;
  // The name the dialect markers test ("SQLite", "PG", "MSSQL", "MySQL", "ODBC").
  virtual std::string Dialect() const = 0;
  virtual TParamMarkerStyle MarkerStyle() const = 0;
  virtual std::unique_ptr<TSQLDriverCommand> CreateCommand(const TSQLText& iText) = 0;
  virtual bool Ping() = 0;
  // Whether the database has a transaction open on this connection.
  virtual bool InTransaction() = 0;
  virtual void StartTransaction(TSQLIsolationLevel iLevel) = 0;
  virtual void Commit() = 0;
  // Does nothing when no transaction is open.
  virtual void Rollback() = 0;
  // Stopping commands from another thread (framework/RequestCancel.h):
  // between BeginInterruptible and EndInterruptible (on the thread that runs
  // the commands), Interrupt (on any other thread, and only in between)
  // makes the command running, or one started after it, fail soon, leaving
  // the connection usable.  Interrupt never blocks.  Nothing where the
  // driver cannot stop a command.
  virtual void BeginInterruptible() {}
  virtual void EndInterruptible() {}
  virtual void Interrupt() {}
};

// Opens a connection for a definition; raises ESQLError when the driver is
// unknown or the database refuses.
std::unique_ptr<TSQLDriverConnection> OpenDriverConnection(const std::string& iDefinition);
// The driver IDs a definition may name.
std::vector<std::string> DriverIDs();

// The driver back ends.
std::unique_ptr<TSQLDriverConnection> OpenSQLiteConnection(const TSQLConnectionDefinition& iDefinition);
// How often, in the whole process, SQLite had to compile a statement again
// before it ran (a changed schema or setting had made it stale): kept
// statements are kept to be compiled once.
int64_t SQLiteRecompiledStatements();
std::unique_ptr<TSQLDriverConnection> OpenPostgresConnection(const TSQLConnectionDefinition& iDefinition);
std::unique_ptr<TSQLDriverConnection> OpenODBCConnection(const TSQLConnectionDefinition& iDefinition);
// The ODBC connection string for a definition of driver MSSQL, MySQL or ODBC.
std::string BuildODBCConnectionString(const TSQLConnectionDefinition& iDefinition);

// Date and time values as text: "YYYY-MM-DD", "HH:MM:SS" and
// "YYYY-MM-DD HH:MM:SS", with ".zzz" when the milliseconds are not 0.
std::string FormatSQLDate(TDateTime iValue);
std::string FormatSQLTime(TDateTime iValue);
std::string FormatSQLDateTime(TDateTime iValue);
// Reads a date, a time or both ("T" or " " between them; seconds and their
// fraction optional; a trailing zone "Z", "+hh", "+hh:mm" is ignored).
bool ParseSQLDateTime(std::string_view iText, TDateTime& oValue);

struct TDateTimeParts {
  int fYear = 1899, fMonth = 12, fDay = 30;
  int fHour = 0, fMinute = 0, fSecond = 0, fMilliSecond = 0;
};
TDateTimeParts DecodeSQLDateTime(TDateTime iValue);
TDateTime EncodeSQLDateTime(const TDateTimeParts& iParts);

// Shortest text that reads back as the same double, with ".".
std::string FormatSQLFloat(double iValue);

}  // namespace tessaron::sql
