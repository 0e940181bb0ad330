// PostgreSQL driver on libpq.  Statements with parameters become server-side
// prepared statements; values travel as text (binary data as bytea in binary
// form) and results come back as text and are converted by column type.
#include <libpq-fe.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/sql/SQLDriver.h"

namespace tessaron::sql {

namespace {

// Type OIDs of the built-in types we bind and read.
enum : Oid {
  kUnknownOid = 0,
  kBoolOid = 16,
  kByteaOid = 17,
  kInt8Oid = 20,
  kInt2Oid = 21,
  kInt4Oid = 23,
  kOidOid = 26,
  kFloat4Oid = 700,
  kFloat8Oid = 701,
  kBpcharOid = 1042,
  kVarcharOid = 1043,
  kDateOid = 1082,
  kTimeOid = 1083,
  kTimestampOid = 1114,
  kTimestampTzOid = 1184,
  kTimeTzOid = 1266,
  kNumericOid = 1700,
  kTextOid = 25,
};

struct TResultGuard {
  PGresult* fResult;
  explicit TResultGuard(PGresult* iResult) : fResult(iResult) {}
  ~TResultGuard() { PQclear(fResult); }
  TResultGuard(const TResultGuard&) = delete;
  TResultGuard& operator=(const TResultGuard&) = delete;
};

std::string TrimMessage(const char* iText) {
  std::string s = iText ? iText : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

void IgnoreNotice(void*, const char*) {}

class TPostgresConnection;

class TPostgresCommand : public TSQLDriverCommand {
 public:
  TPostgresCommand(TPostgresConnection& iConnection, const TSQLText& iText);
  ~TPostgresCommand() override;

  void Prepare(const std::vector<TSQLParam>& iParams) override;
  int64_t Execute(const std::vector<TSQLParam>& iParams) override;
  void Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) override;

 private:
  struct TBoundParams {
    std::vector<Oid> fTypes;
    std::vector<std::string> fTexts;
    std::vector<const char*> fValues;
    std::vector<int> fLengths;
    std::vector<int> fFormats;
  };
  TBoundParams Bind(const std::vector<TSQLParam>& iParams);
  void PrepareTypes(const std::vector<Oid>& iTypes);
  PGresult* Run(const std::vector<TSQLParam>& iParams);

  TPostgresConnection& fConnection;
  TSQLText fText;
  std::string fName;
  bool fServerPrepared = false;
  std::vector<Oid> fPreparedTypes;
};

class TPostgresConnection : public TSQLDriverConnection {
 public:
  explicit TPostgresConnection(const TSQLConnectionDefinition& iDefinition) {
    std::vector<std::pair<const char*, std::string>> settings;
    auto take = [&](const char* iKeyword, const char* iName) {
      if (iDefinition.Has(iName)) settings.emplace_back(iKeyword, iDefinition.Get(iName));
    };
    take("host", "Server");
    take("port", "Port");
    take("dbname", "Database");
    take("user", "User_Name");
    take("password", "Password");
    settings.emplace_back("connect_timeout", iDefinition.Get("LoginTimeout", "15"));
    settings.emplace_back("application_name", iDefinition.Get("ApplicationName", "Tessaron"));
    settings.emplace_back("client_encoding", "UTF8");
    std::vector<const char*> keywords, values;
    for (const auto& s : settings) {
      keywords.push_back(s.first);
      values.push_back(s.second.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    fConn = PQconnectdbParams(keywords.data(), values.data(), 0);
    if (!fConn) throw ESQLError("Out of memory connecting to PostgreSQL");
    if (PQstatus(fConn) != CONNECTION_OK) {
      std::string message = TrimMessage(PQerrorMessage(fConn));
      PQfinish(fConn);
      fConn = nullptr;
      throw ESQLError(message);
    }
    PQsetNoticeProcessor(fConn, IgnoreNotice, nullptr);
    try {
      // Date and time values are read in ISO form whatever the server's default.
      Exec("SET DateStyle TO ISO, YMD");
    } catch (...) {
      PQfinish(fConn);
      fConn = nullptr;
      throw;
    }
  }

  ~TPostgresConnection() override {
    // Closing the session rolls back an open transaction and drops its
    // prepared statements.
    PQfinish(fConn);
  }

  std::string Dialect() const override { return "PG"; }
  TParamMarkerStyle MarkerStyle() const override { return TParamMarkerStyle::kDollar; }
  std::unique_ptr<TSQLDriverCommand> CreateCommand(const TSQLText& iText) override {
    return std::make_unique<TPostgresCommand>(*this, iText);
  }

  bool Ping() override {
    if (PQstatus(fConn) != CONNECTION_OK) return false;
    // An empty query is answered even inside a failed transaction.
    TResultGuard r(PQexec(fConn, ""));
    return PQstatus(fConn) == CONNECTION_OK && r.fResult != nullptr &&
           PQresultStatus(r.fResult) == PGRES_EMPTY_QUERY;
  }

  bool InTransaction() override {
    PGTransactionStatusType s = PQtransactionStatus(fConn);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
  }

  void StartTransaction(TSQLIsolationLevel iLevel) override {
    switch (iLevel) {
      case ilUnspecified: Exec("BEGIN"); break;
      case ilDirtyRead: Exec("BEGIN ISOLATION LEVEL READ UNCOMMITTED"); break;
      case ilReadCommitted: Exec("BEGIN ISOLATION LEVEL READ COMMITTED"); break;
      // PostgreSQL's repeatable read is snapshot isolation.
      case ilRepeatableRead:
      case ilSnapshot: Exec("BEGIN ISOLATION LEVEL REPEATABLE READ"); break;
      case ilSerializable: Exec("BEGIN ISOLATION LEVEL SERIALIZABLE"); break;
    }
  }

  void Commit() override {
    // The server answers COMMIT of a failed transaction with ROLLBACK and no
    // error; that must not look like success.
    std::string tag = Exec("COMMIT");
    if (tag == "ROLLBACK")
      throw ESQLError("The transaction was rolled back because a statement in it failed");
  }

  void Rollback() override {
    if (PQtransactionStatus(fConn) != PQTRANS_IDLE) Exec("ROLLBACK");
  }

  PGconn* Conn() const { return fConn; }
  std::string NewStatementName() { return "tessaron_" + std::to_string(++fStatementCounter); }

  // Prepared statements of released commands are dropped as soon as the
  // session can run commands again (not inside a failed transaction).
  void DropLater(const std::string& iName) { fToDeallocate.push_back(iName); }
  void DropPending() {
    if (fToDeallocate.empty() || PQtransactionStatus(fConn) == PQTRANS_INERROR) return;
    std::string sql;
    for (const std::string& name : fToDeallocate) sql += "DEALLOCATE " + name + ";";
    fToDeallocate.clear();
    TResultGuard r(PQexec(fConn, sql.c_str()));
  }

  // Runs a statement without parameters; the command tag.
  std::string Exec(const std::string& iSQL) {
    TResultGuard r(PQexec(fConn, iSQL.c_str()));
    Check(r.fResult);
    return PQcmdStatus(r.fResult);
  }

  void Check(PGresult* iResult) {
    ExecStatusType status = iResult ? PQresultStatus(iResult) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return;
    std::string message = iResult ? TrimMessage(PQresultErrorMessage(iResult)) : "";
    if (message.empty()) message = TrimMessage(PQerrorMessage(fConn));
    if (message.empty()) message = "PostgreSQL reported an error";
    throw ESQLError(message);
  }

 private:
  PGconn* fConn = nullptr;
  int fStatementCounter = 0;
  std::vector<std::string> fToDeallocate;
};

TPostgresCommand::TPostgresCommand(TPostgresConnection& iConnection, const TSQLText& iText)
    : fConnection(iConnection), fText(iText) {}

TPostgresCommand::~TPostgresCommand() {
  if (fServerPrepared) fConnection.DropLater(fName);
}

TPostgresCommand::TBoundParams TPostgresCommand::Bind(const std::vector<TSQLParam>& iParams) {
  TBoundParams b;
  const size_t n = iParams.size();
  b.fTypes.resize(n);
  b.fTexts.resize(n);
  b.fValues.resize(n);
  b.fLengths.resize(n);
  b.fFormats.resize(n);
  for (size_t i = 0; i < n; ++i) {
    TBindValue v = ToBindValue(iParams[i], i);
    Oid type = kUnknownOid;
    bool isNull = false;
    switch (v.fKind) {
      case TBindValue::bkNull:
        isNull = true;
        switch (v.fType) {
          case ftInteger: type = kInt4Oid; break;
          case ftLargeint: type = kInt8Oid; break;
          case ftBoolean: type = kBoolOid; break;
          case ftFloat: type = kFloat8Oid; break;
          case ftDate: type = kDateOid; break;
          case ftTime: type = kTimeOid; break;
          case ftDateTime: type = kTimestampOid; break;
          case ftBlob: type = kByteaOid; break;
          default: type = kUnknownOid; break;  // text of any kind: the server decides
        }
        break;
      case TBindValue::bkBoolean:
        type = kBoolOid;
        b.fTexts[i] = v.fInteger ? "t" : "f";
        break;
      case TBindValue::bkInteger:
        // int4 widens to every other number type where int8 would not narrow.
        type = v.fInteger >= std::numeric_limits<int32_t>::min() && v.fInteger <= std::numeric_limits<int32_t>::max()
                   ? kInt4Oid
                   : kInt8Oid;
        b.fTexts[i] = std::to_string(v.fInteger);
        break;
      case TBindValue::bkFloat:
        type = kFloat8Oid;
        b.fTexts[i] = FormatSQLFloat(v.fFloat);
        break;
      case TBindValue::bkText:
        type = kUnknownOid;
        b.fTexts[i] = std::move(v.fText);
        break;
      case TBindValue::bkDate:
        type = kDateOid;
        b.fTexts[i] = FormatSQLDate(v.fFloat);
        break;
      case TBindValue::bkTime:
        type = kTimeOid;
        b.fTexts[i] = FormatSQLTime(v.fFloat);
        break;
      case TBindValue::bkDateTime:
        type = kTimestampOid;
        b.fTexts[i] = FormatSQLDateTime(v.fFloat);
        break;
      case TBindValue::bkBytes:
        type = kByteaOid;
        b.fTexts[i] = std::move(v.fText);
        b.fFormats[i] = 1;
        break;
    }
    b.fTypes[i] = type;
    if (!isNull) {
      b.fValues[i] = b.fTexts[i].c_str();
      b.fLengths[i] = int(b.fTexts[i].size());
    }
  }
  return b;
}

void TPostgresCommand::PrepareTypes(const std::vector<Oid>& iTypes) {
  fConnection.DropPending();
  if (fServerPrepared) {
    // The parameter types changed since the statement was prepared.
    fConnection.Exec("DEALLOCATE " + fName);
    fServerPrepared = false;
  }
  std::string name = fConnection.NewStatementName();
  TResultGuard r(PQprepare(fConnection.Conn(), name.c_str(), fText.fSQL.c_str(), int(iTypes.size()),
                           iTypes.empty() ? nullptr : iTypes.data()));
  fConnection.Check(r.fResult);
  fName = name;
  fServerPrepared = true;
  fPreparedTypes = iTypes;
}

void TPostgresCommand::Prepare(const std::vector<TSQLParam>& iParams) {
  // A text without parameters runs through the simple protocol, which also
  // takes several statements separated by ";" (schema scripts).
  if (iParams.empty()) return;
  PrepareTypes(Bind(iParams).fTypes);
}

PGresult* TPostgresCommand::Run(const std::vector<TSQLParam>& iParams) {
  fConnection.DropPending();
  if (iParams.empty()) return PQexec(fConnection.Conn(), fText.fSQL.c_str());
  TBoundParams b = Bind(iParams);
  if (!fServerPrepared || b.fTypes != fPreparedTypes) PrepareTypes(b.fTypes);
  return PQexecPrepared(fConnection.Conn(), fName.c_str(), int(b.fValues.size()), b.fValues.data(),
                        b.fLengths.data(), b.fFormats.data(), 0);
}

int64_t TPostgresCommand::Execute(const std::vector<TSQLParam>& iParams) {
  TResultGuard r(Run(iParams));
  fConnection.Check(r.fResult);
  const char* tuples = PQcmdTuples(r.fResult);
  int64_t count = 0;
  if (tuples && *tuples) std::from_chars(tuples, tuples + std::strlen(tuples), count);
  return count;
}

namespace {

TFieldType FieldTypeOfOid(Oid iType) {
  switch (iType) {
    case kBoolOid: return ftBoolean;
    case kInt2Oid:
    case kInt4Oid: return ftInteger;
    case kInt8Oid:
    case kOidOid: return ftLargeint;
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid: return ftFloat;
    case kDateOid: return ftDate;
    case kTimeOid:
    case kTimeTzOid: return ftTime;
    case kTimestampOid:
    case kTimestampTzOid: return ftDateTime;
    case kByteaOid: return ftBlob;
    case kTextOid: return ftWideMemo;
    case kBpcharOid:
    case kVarcharOid: return ftWideString;
    default: return ftWideString;
  }
}

TVariant ReadCell(PGresult* iResult, int iRow, int iColumn, TFieldType iType) {
  if (PQgetisnull(iResult, iRow, iColumn)) return VariantNull;
  const char* text = PQgetvalue(iResult, iRow, iColumn);
  const size_t length = size_t(PQgetlength(iResult, iRow, iColumn));
  switch (iType) {
    case ftBoolean: return TVariant(text[0] == 't');
    case ftInteger:
    case ftLargeint: {
      int64_t v = 0;
      auto r = std::from_chars(text, text + length, v);
      if (r.ec == std::errc() && r.ptr == text + length) return TVariant(v);
      break;
    }
    case ftFloat: {
      std::string_view s(text, length);
      if (s == "NaN") return TVariant(std::numeric_limits<double>::quiet_NaN());
      if (s == "Infinity") return TVariant(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return TVariant(-std::numeric_limits<double>::infinity());
      double v = 0;
      auto r = std::from_chars(text, text + length, v);
      if (r.ec == std::errc() && r.ptr == text + length) return TVariant(v);
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
      TDateTime t;
      if (ParseSQLDateTime(std::string_view(text, length), t)) return TVariant::FromDateTime(t);
      break;  // "infinity" and the like stay text
    }
    case ftBlob: {
      size_t size = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
      if (!bytes) throw ESQLError("Out of memory reading binary data");
      std::string value(reinterpret_cast<const char*>(bytes), size);
      PQfreemem(bytes);
      return TVariant(std::move(value));
    }
    default: break;
  }
  return TVariant(std::string(text, length));
}

}  // namespace

void TPostgresCommand::Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) {
  TResultGuard r(Run(iParams));
  fConnection.Check(r.fResult);
  const int columns = PQnfields(r.fResult);
  const int rows = PQntuples(r.fResult);
  oTable.fColumns.resize(size_t(columns));
  for (int c = 0; c < columns; ++c) {
    oTable.fColumns[size_t(c)].fName = PQfname(r.fResult, c);
    oTable.fColumns[size_t(c)].fType = FieldTypeOfOid(PQftype(r.fResult, c));
  }
  oTable.fRows.reserve(size_t(rows));
  for (int row = 0; row < rows; ++row) {
    std::vector<TVariant>& cells = oTable.fRows.emplace_back();
    cells.reserve(size_t(columns));
    for (int c = 0; c < columns; ++c) cells.push_back(ReadCell(r.fResult, row, c, oTable.fColumns[size_t(c)].fType));
  }
}

}  // namespace

std::unique_ptr<TSQLDriverConnection> OpenPostgresConnection(const TSQLConnectionDefinition& iDefinition) {
  return std::make_unique<TPostgresConnection>(iDefinition);
}

}  // namespace tessaron::sql
