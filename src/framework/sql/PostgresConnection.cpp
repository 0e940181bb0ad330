// PostgreSQL driver on libpq.  Statements with parameters become server-side
// prepared statements; values travel as text (binary data as bytea in binary
// form) and results come back as text and are converted by column type.
//
// A server that hangs (stopped, overloaded, a machine that no longer
// answers) must not hold its caller for ever.  With "RequestTimeout" (whole
// seconds, 0 or missing: none) every exchange is sent and awaited without
// blocking, and one that is not answered in time gives up: the server is
// asked to end the statement itself after that time (statement_timeout),
// and the driver waits a few seconds more for that answer; without it the
// session counts as lost (its socket is shut, so the connection reads as
// broken and every later request fails at once) and ESQLError "No answer
// from the database server within %d s" is raised.  TCP keepalives (and
// tcp_user_timeout) find a peer that is gone when no request is running.
// "LoginTimeout" (seconds, default 15) bounds the connect.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <sys/socket.h>

#include <chrono>
#include <charconv>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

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
    fTimeoutSeconds = std::max(0, std::atoi(iDefinition.Get("RequestTimeout", "0").c_str()));
    // Keepalives: a silent peer is noticed between requests too.
    const int idle = fTimeoutSeconds > 0 ? std::min(fTimeoutSeconds, 60) : 60;
    settings.emplace_back("keepalives", "1");
    settings.emplace_back("keepalives_idle", std::to_string(idle));
    settings.emplace_back("keepalives_interval", std::to_string(std::max(1, idle / 3)));
    settings.emplace_back("keepalives_count", "3");
    if (fTimeoutSeconds > 0) settings.emplace_back("tcp_user_timeout", std::to_string(WaitLimitMs()));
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
    fCancel = std::shared_ptr<PGcancel>(PQgetCancel(fConn), [](PGcancel* iCancel) {
      if (iCancel) PQfreeCancel(iCancel);
    });
    fWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    try {
      // Sends never block: a server that stops reading cannot hold a send.
      if (PQsetnonblocking(fConn, 1) != 0) throw ESQLError(TrimMessage(PQerrorMessage(fConn)));
      // Date and time values are read in ISO form whatever the server's default.
      Exec("SET DateStyle TO ISO, YMD");
      if (fTimeoutSeconds > 0) Exec("SET statement_timeout TO " + std::to_string(fTimeoutSeconds * 1000));
    } catch (...) {
      PQfinish(fConn);
      fConn = nullptr;
      if (fWake >= 0) ::close(fWake);
      throw;
    }
  }

  ~TPostgresConnection() override {
    // Closing the session rolls back an open transaction and drops its
    // prepared statements.
    PQfinish(fConn);
    if (fWake >= 0) ::close(fWake);
  }

  std::string Dialect() const override { return "PG"; }
  TParamMarkerStyle MarkerStyle() const override { return TParamMarkerStyle::kDollar; }
  std::unique_ptr<TSQLDriverCommand> CreateCommand(const TSQLText& iText) override {
    return std::make_unique<TPostgresCommand>(*this, iText);
  }

  bool Ping() override {
    if (PQstatus(fConn) != CONNECTION_OK) return false;
    // An empty query is answered even inside a failed transaction.
    try {
      TResultGuard r(Exchange([this] { return PQsendQuery(fConn, ""); }));
      return PQstatus(fConn) == CONNECTION_OK && r.fResult != nullptr &&
             PQresultStatus(r.fResult) == PGRES_EMPTY_QUERY;
    } catch (const ESQLError&) {
      return false;
    }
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

  // Interrupt marks the statement stopped and wakes its wait, and the
  // waiting thread sends the server a cancel request (on a connection of
  // its own): the server stops the statement with an error ("canceling
  // statement due to user request"; the transaction, if any, failed and to
  // be rolled back), and the session goes on.  A cancel request that comes
  // before the server has the whole statement is ignored by it, so the
  // wait sends it again until the answer comes.  A statement not sent yet
  // fails at once.
  void BeginInterruptible() override {
    fInterrupted.store(false);
    DrainWake();
  }
  // No stop comes after this (the hook's end waited for one under way), so
  // one that came too late, after its statement had ended, is taken here:
  // left behind, its wake would make the connection's next waits spin.
  void EndInterruptible() override {
    fInterrupted.store(false);
    DrainWake();
  }
  void Interrupt() override {
    fInterrupted.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fWake, &one, sizeof one);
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
    TResultGuard r(Exchange([&] { return PQsendQuery(fConn, sql.c_str()); }));
  }

  // Runs a statement without parameters; the command tag.
  std::string Exec(const std::string& iSQL) {
    TResultGuard r(Exchange([&] { return PQsendQuery(fConn, iSQL.c_str()); }));
    Check(r.fResult);
    return PQcmdStatus(r.fResult);
  }

  // One exchange with the server: iSend queues the request (a PQsend...
  // call, 1 when queued), which is then sent and its results awaited within
  // the time limit.  The result as PQexec gives it: the first error, else
  // the last result; nullptr when the session failed (PQerrorMessage says
  // why).  Raises ESQLError when the server does not answer in time.
  template <class F>
  PGresult* Exchange(F&& iSend) {
    if (fInterrupted.load()) throw ESQLError("The statement was stopped before it was sent");
    if (!iSend()) return nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimitMs());
    for (;;) {
      const int flushed = PQflush(fConn);
      if (flushed < 0) return CollectResults();
      if (flushed == 0) break;
      // Reading while the send waits lets a server that answers early
      // (with an error) make room.
      if (WaitSocket(POLLOUT | POLLIN, deadline) & POLLIN)
        if (!PQconsumeInput(fConn)) return CollectResults();
    }
    while (PQisBusy(fConn)) {
      WaitSocket(POLLIN, deadline);
      if (!PQconsumeInput(fConn)) break;
    }
    return CollectResults();
  }

  PGresult* CollectResults() {
    PGresult* result = nullptr;
    while (PGresult* next = PQgetResult(fConn)) {
      if (result && PQresultStatus(result) == PGRES_FATAL_ERROR) {
        PQclear(next);
        continue;
      }
      PQclear(result);
      result = next;
      if (PQstatus(fConn) == CONNECTION_BAD) break;
    }
    return result;
  }

  // Waits until the socket is ready for iEvents; past the deadline the
  // session is given up (see the top of this file).
  short WaitSocket(short iEvents, std::chrono::steady_clock::time_point iDeadline) {
    const int socket = PQsocket(fConn);
    if (socket < 0) return iEvents;  // libpq reports the broken session itself
    for (;;) {
      int wait = -1;
      if (fTimeoutSeconds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(iDeadline -
                                                                              std::chrono::steady_clock::now());
        if (left.count() <= 0) GiveUp();
        wait = int(std::min<int64_t>(left.count(), 1 << 30));
      }
      const bool interrupted = fInterrupted.load();
      if (interrupted) {
        // Until the answer comes (see Interrupt).
        SendCancel();
        wait = wait < 0 ? kCancelRepeatMs : std::min(wait, kCancelRepeatMs);
      }
      pollfd descriptors[2] = {{socket, iEvents, 0}, {fWake, POLLIN, 0}};
      const int ready = ::poll(descriptors, interrupted ? 1 : 2, wait);
      if (ready > 0 && descriptors[0].revents) return descriptors[0].revents;
      if (ready < 0 && errno != EINTR) return iEvents;
      // A wake the statement no longer needs is taken, or every poll would
      // return at once and the wait would spin (taking the processor from
      // the server it waits for).  A stop that came meanwhile is seen by
      // the next round: Interrupt sets the mark before it wakes.
      if (ready > 0 && (descriptors[1].revents & POLLIN)) DrainWake();
    }
  }

  void DrainWake() {
    uint64_t count;
    while (::read(fWake, &count, sizeof count) > 0) {
    }
  }

  void SendCancel() {
    char error[256];
    if (fCancel) PQcancel(fCancel.get(), error, int(sizeof error));
  }

  [[noreturn]] void GiveUp() {
    // The session cannot be used again: what the server would still answer
    // belongs to a request nobody waits for.  Shutting the socket makes libpq
    // see the session as broken, so everything later fails at once.
    ::shutdown(PQsocket(fConn), SHUT_RDWR);
    PQconsumeInput(fConn);
    while (PGresult* rest = PQgetResult(fConn)) {
      PQclear(rest);
      if (PQstatus(fConn) == CONNECTION_BAD) break;
    }
    throw ESQLError("No answer from the database server within " + std::to_string(WaitLimitMs() / 1000) + " s");
  }

  // The server's own time-out and a grace for its answer to arrive.
  int WaitLimitMs() const { return fTimeoutSeconds * 1000 + std::min(fTimeoutSeconds, 5) * 1000; }

  void Check(PGresult* iResult) {
    ExecStatusType status = iResult ? PQresultStatus(iResult) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) return;
    std::string message = iResult ? TrimMessage(PQresultErrorMessage(iResult)) : "";
    if (message.empty()) message = TrimMessage(PQerrorMessage(fConn));
    if (message.empty()) message = "PostgreSQL reported an error";
    throw ESQLError(message);
  }

 private:
  // How often a statement stopped is cancelled again while its answer is
  // awaited.
  static constexpr int kCancelRepeatMs = 200;
  PGconn* fConn = nullptr;
  std::shared_ptr<PGcancel> fCancel;
  std::atomic<bool> fInterrupted{false};
  // Wakes the wait of a statement stopped (an eventfd).
  int fWake = -1;
  int fTimeoutSeconds = 0;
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
  TResultGuard r(fConnection.Exchange([&] {
    return PQsendPrepare(fConnection.Conn(), name.c_str(), fText.fSQL.c_str(), int(iTypes.size()),
                         iTypes.empty() ? nullptr : iTypes.data());
  }));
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
  if (iParams.empty())
    return fConnection.Exchange([&] { return PQsendQuery(fConnection.Conn(), fText.fSQL.c_str()); });
  TBoundParams b = Bind(iParams);
  if (!fServerPrepared || b.fTypes != fPreparedTypes) PrepareTypes(b.fTypes);
  return fConnection.Exchange([&] {
    return PQsendQueryPrepared(fConnection.Conn(), fName.c_str(), int(b.fValues.size()), b.fValues.data(),
                               b.fLengths.data(), b.fFormats.data(), 0);
  });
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
