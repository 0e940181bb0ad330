// SQLite driver: one database file (or ":memory:") per connection, with the
// case-insensitive collation "W32CompareNoCase" and the text rules of
// SQLiteText.h (Unicode LIKE, natural order) registered on every
// connection.  Date and time values are stored as text.
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>

#include "framework/sql/SQLDriver.h"
#include "framework/sql/SQLiteText.h"

namespace tessaron::sql {

namespace {

// The page caches of all connections of the process together, at most
// about this (KiB): each connection's cache is at most its share, this over
// the connections open, so that a server's many pooled connections do not
// each grow to the size their definition asks for.  (SQLite's own limit on
// its heap counts every allocation under one process-wide mutex, for which
// connections working in parallel then queue.)
constexpr int64_t kSQLiteCacheBudgetKiB = int64_t(160) << 10;
// SQLite's own default size of a cache (KiB).
constexpr int64_t kSQLiteDefaultCacheKiB = 2000;
std::atomic<int64_t> gOpenSQLiteConnections{0};
// The times SQLite compiled a kept statement again before running it.
std::atomic<int64_t> gRecompiledStatements{0};

std::string UpperAscii(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares texts without regard to case (accents still count) with an ICU
// collator of the root locale, so the order of an index does not depend on
// the machine's language.
int CompareNoCase(void* iCollator, int iLength1, const void* iText1, int iLength2, const void* iText2) {
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(iCollator), static_cast<const char*>(iText1),
                                        iLength1, static_cast<const char*>(iText2), iLength2, &status);
  if (U_FAILURE(status)) {
    int c = std::memcmp(iText1, iText2, size_t(std::min(iLength1, iLength2)));
    return c != 0 ? c : iLength1 - iLength2;
  }
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void DestroyCollator(void* iCollator) { ucol_close(static_cast<UCollator*>(iCollator)); }

// The text of the connection's last error.  A busy or locked file is named
// in SQLite's own words ("database is locked") whatever statement met it:
// a virtual table's constructor that meets it while reading its tables
// (the first statement of a connection on a text index) leaves only
// "vtable constructor failed: <table>", with the lock's code.  A text of
// SQLite's that names the lock already ("database table is locked: t")
// stays as it is.
std::string ErrorText(sqlite3* iDB, const char* iMessage = nullptr) {
  std::string message = iMessage ? iMessage : sqlite3_errmsg(iDB);
  const int code = sqlite3_extended_errcode(iDB) & 0xFF;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    const std::string lock = sqlite3_errstr(code);
    if (message.find("locked") == std::string::npos) message = lock;
  }
  return message;
}

class TSQLiteConnection;

class TSQLiteCommand : public TSQLDriverCommand {
 public:
  TSQLiteCommand(TSQLiteConnection& iConnection, const TSQLText& iText) : fConnection(iConnection), fText(iText) {}
  ~TSQLiteCommand() override {
    for (sqlite3_stmt* s : fStatements) sqlite3_finalize(s);
  }

  void Prepare(const std::vector<TSQLParam>& iParams) override;
  int64_t Execute(const std::vector<TSQLParam>& iParams) override;
  void Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) override;

 private:
  void Bind(sqlite3_stmt* iStatement, const std::vector<TSQLParam>& iParams);
  [[noreturn]] void Fail(sqlite3_stmt* iStatement);
  // Runs one statement to its end, dropping any rows.
  void RunToEnd(sqlite3_stmt* iStatement, const std::vector<TSQLParam>& iParams);
  void Fetch(sqlite3_stmt* iStatement, TSQLTable& oTable);
  static void CountRecompilations(sqlite3_stmt* iStatement);

  TSQLiteConnection& fConnection;
  TSQLText fText;
  // Statement iIndex of the text, compiled on first use (a statement may
  // need the tables its predecessors create); nullptr past the last.
  sqlite3_stmt* StatementAt(size_t iIndex);

  // A text may hold several statements separated by ";".
  std::vector<sqlite3_stmt*> fStatements;
  size_t fCompiledUpTo = 0;  // offset in the text of the first statement not compiled yet
};

class TSQLiteConnection : public TSQLDriverConnection {
 public:
  explicit TSQLiteConnection(const TSQLConnectionDefinition& iDefinition) {
    // Without statistics of its memory SQLite takes no process-wide mutex on
    // each allocation; it must be told before its first use in the process
    // (later it refuses, and keeps counting).
    static const bool configured = [] {
      sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
      return true;
    }();
    (void)configured;
    std::string database = iDefinition.Get("Database");
    if (database.empty()) throw ESQLError("The connection definition names no database file (Database)");
    std::string openMode = iDefinition.Get("OpenMode", "CreateUTF8");
    int flags;
    std::string mode = UpperAscii(openMode);
    if (mode == "CREATEUTF8" || mode == "CREATEUTF16")
      flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    else if (mode == "READWRITE")
      flags = SQLITE_OPEN_READWRITE;
    else if (mode == "READONLY")
      flags = SQLITE_OPEN_READONLY;
    else
      throw ESQLError("Invalid OpenMode \"" + openMode + "\" in the connection definition");
    fReadOnly = mode == "READONLY";
    flags |= iDefinition.GetBool("SharedCache", false) ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
    std::string dateTimeFormat = iDefinition.Get("DateTimeFormat", "String");
    if (UpperAscii(dateTimeFormat) != "STRING")
      throw ESQLError("Invalid DateTimeFormat \"" + dateTimeFormat + "\" in the connection definition");

    int rc = sqlite3_open_v2(database.c_str(), &fDB, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = fDB ? sqlite3_errmsg(fDB) : sqlite3_errstr(rc);
      sqlite3_close_v2(fDB);
      fDB = nullptr;
      throw ESQLError(message + ": " + database);
    }
    try {
      sqlite3_extended_result_codes(fDB, 1);
      std::string busyTimeout = iDefinition.Get("BusyTimeout", "10000");
      int timeout = 0;
      auto parsed = std::from_chars(busyTimeout.data(), busyTimeout.data() + busyTimeout.size(), timeout);
      if (parsed.ec != std::errc() || parsed.ptr != busyTimeout.data() + busyTimeout.size() || timeout < 0)
        throw ESQLError("Invalid BusyTimeout \"" + busyTimeout + "\" in the connection definition");
      sqlite3_busy_timeout(fDB, timeout);
      RegisterCollation();
      sqlite3_progress_handler(fDB, 500, &TSQLiteConnection::Progress, this);
      if (mode == "CREATEUTF16") Exec("PRAGMA encoding = 'UTF-16'");
      // Settings not given keep SQLite's own defaults.
      if (iDefinition.Has("Synchronous")) {
        std::string synchronous = UpperAscii(iDefinition.Get("Synchronous"));
        if (synchronous != "OFF" && synchronous != "NORMAL" && synchronous != "FULL" && synchronous != "EXTRA")
          throw ESQLError("Invalid Synchronous \"" + iDefinition.Get("Synchronous") +
                          "\" in the connection definition");
        Exec("PRAGMA synchronous = " + synchronous);
      }
      if (iDefinition.Has("CacheSize")) {
        // Pages, or KiB when negative (SQLite's own rule).
        const std::string text = iDefinition.Get("CacheSize");
        int64_t size = 0;
        auto parsed = std::from_chars(text.data(), text.data() + text.size(), size);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
          throw ESQLError("Invalid CacheSize \"" + text + "\" in the connection definition");
        // Pages of the file's page size, or KiB when negative.
        fAskedCacheKiB = size < 0 ? -size : size * PageSize() / 1024;
      }
      if (iDefinition.Has("LockingMode")) {
        std::string locking = UpperAscii(iDefinition.Get("LockingMode"));
        if (locking != "NORMAL" && locking != "EXCLUSIVE")
          throw ESQLError("Invalid LockingMode \"" + iDefinition.Get("LockingMode") +
                          "\" in the connection definition");
        Exec("PRAGMA locking_mode = " + locking);
      }
      Exec(std::string("PRAGMA foreign_keys = ") + (iDefinition.GetBool("ForeignKeys", true) ? "ON" : "OFF"));
      ++gOpenSQLiteConnections;
      fCounted = true;
      FitCache();
    } catch (...) {
      if (fCounted) --gOpenSQLiteConnections;
      sqlite3_close_v2(fDB);
      fDB = nullptr;
      throw;
    }
  }

  ~TSQLiteConnection() override {
    if (fCounted) --gOpenSQLiteConnections;
    // Closing rolls back an open transaction.
    sqlite3_close_v2(fDB);
  }

  std::string Dialect() const override { return "SQLite"; }
  TParamMarkerStyle MarkerStyle() const override { return TParamMarkerStyle::kNumberedQuestion; }
  std::unique_ptr<TSQLDriverCommand> CreateCommand(const TSQLText& iText) override {
    FitCache();
    return std::make_unique<TSQLiteCommand>(*this, iText);
  }
  bool Ping() override { return fDB != nullptr; }
  bool InTransaction() override { return sqlite3_get_autocommit(fDB) == 0; }

  void StartTransaction(TSQLIsolationLevel iLevel) override {
    FitCache();
    // Dirty reads exist only between connections of one shared cache.  The
    // setting is a flag pragma: setting it makes SQLite compile every kept
    // statement of the connection again, so it is set only when it changes.
    const bool dirty = iLevel == ilDirtyRead;
    if (dirty != fReadUncommitted) {
      Exec(std::string("PRAGMA read_uncommitted = ") + (dirty ? "1" : "0"));
      fReadUncommitted = dirty;
    }
    // A serializable transaction takes the write lock at once, so that two of
    // them cannot both read and then deadlock when both want to write.
    Exec(iLevel == ilSerializable && !fReadOnly ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  }
  void Commit() override { Exec("COMMIT"); }
  void Rollback() override {
    if (InTransaction()) Exec("ROLLBACK");
  }

  // The statement running fails with SQLITE_INTERRUPT (a write inside a
  // transaction takes the transaction back); the next one runs normally.
  // sqlite3_interrupt alone misses a statement that has not begun yet: the
  // progress handler, which SQLite calls every few hundred steps of every
  // statement, stops that one.
  void BeginInterruptible() override { fInterrupted.store(false, std::memory_order_relaxed); }
  void EndInterruptible() override { fInterrupted.store(false, std::memory_order_relaxed); }
  void Interrupt() override {
    fInterrupted.store(true, std::memory_order_relaxed);
    sqlite3_interrupt(fDB);
  }
  static int Progress(void* iConnection) {
    return static_cast<TSQLiteConnection*>(iConnection)->fInterrupted.load(std::memory_order_relaxed) ? 1 : 0;
  }

  sqlite3* DB() const { return fDB; }

  void Exec(const std::string& iSQL) {
    char* error = nullptr;
    if (sqlite3_exec(fDB, iSQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = ErrorText(fDB, error);
      sqlite3_free(error);
      throw ESQLError(message);
    }
  }

 private:
  void RegisterCollation() {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("", &status);
    if (U_FAILURE(status)) throw ESQLError(std::string("Cannot create the text collator: ") + u_errorName(status));
    ucol_setStrength(collator, UCOL_SECONDARY);
    // On failure SQLite calls DestroyCollator itself.
    if (sqlite3_create_collation_v2(fDB, "W32CompareNoCase", SQLITE_UTF8, collator, CompareNoCase,
                                    DestroyCollator) != SQLITE_OK)
      throw ESQLError(sqlite3_errmsg(fDB));
    if (!RegisterSQLiteTextRules(fDB)) throw ESQLError(std::string("Cannot register the text rules: ") + sqlite3_errmsg(fDB));
  }

  int64_t PageSize() {
    sqlite3_stmt* statement = nullptr;
    int64_t size = 4096;
    if (sqlite3_prepare_v2(fDB, "PRAGMA page_size", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      size = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return size;
  }

  // The cache as asked, or the connection's share of the budget when that
  // is less; set again when the number of connections has changed.
  void FitCache() {
    const int64_t open = std::max<int64_t>(1, gOpenSQLiteConnections.load(std::memory_order_relaxed));
    if (open == fFittedFor) return;
    fFittedFor = open;
    const int64_t kib = std::min(fAskedCacheKiB, kSQLiteCacheBudgetKiB / open);
    // Negative: KiB.
    Exec("PRAGMA cache_size = -" + std::to_string(std::max<int64_t>(kib, 64)));
  }

  sqlite3* fDB = nullptr;
  bool fReadOnly = false;
  std::atomic<bool> fInterrupted{false};
  bool fCounted = false;
  // What "PRAGMA read_uncommitted" was last set to (SQLite starts with off).
  bool fReadUncommitted = false;
  int64_t fAskedCacheKiB = kSQLiteDefaultCacheKiB;
  int64_t fFittedFor = 0;
};

void TSQLiteCommand::Fail(sqlite3_stmt* iStatement) {
  std::string message = ErrorText(fConnection.DB());
  if (iStatement) sqlite3_reset(iStatement);
  throw ESQLError(message);
}

sqlite3_stmt* TSQLiteCommand::StatementAt(size_t iIndex) {
  const std::string& sql = fText.fSQL;
  while (fStatements.size() <= iIndex) {
    if (fCompiledUpTo >= sql.size()) return nullptr;
    const char* text = sql.c_str() + fCompiledUpTo;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(fConnection.DB(), text, int(sql.size() - fCompiledUpTo), SQLITE_PREPARE_PERSISTENT,
                           &statement, &tail) != SQLITE_OK)
      Fail(nullptr);
    fCompiledUpTo = tail && tail > text ? size_t(tail - sql.c_str()) : sql.size();
    if (statement) fStatements.push_back(statement);  // none for blank text or a lone comment
  }
  return fStatements[iIndex];
}

void TSQLiteCommand::Prepare(const std::vector<TSQLParam>&) { StatementAt(0); }

void TSQLiteCommand::Bind(sqlite3_stmt* iStatement, const std::vector<TSQLParam>& iParams) {
  sqlite3_reset(iStatement);
  sqlite3_clear_bindings(iStatement);
  for (size_t i = 0; i < iParams.size(); ++i) {
    // Each statement of a text binds the parameters it holds.
    int index = sqlite3_bind_parameter_index(iStatement, ("?" + std::to_string(i + 1)).c_str());
    if (index <= 0) continue;
    TBindValue v = ToBindValue(iParams[i], i);
    int rc = SQLITE_OK;
    switch (v.fKind) {
      case TBindValue::bkNull: rc = sqlite3_bind_null(iStatement, index); break;
      case TBindValue::bkBoolean:
      case TBindValue::bkInteger: rc = sqlite3_bind_int64(iStatement, index, v.fInteger); break;
      case TBindValue::bkFloat: rc = sqlite3_bind_double(iStatement, index, v.fFloat); break;
      case TBindValue::bkText:
        rc = sqlite3_bind_text64(iStatement, index, v.fText.data(), v.fText.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      case TBindValue::bkDate:
      case TBindValue::bkTime:
      case TBindValue::bkDateTime: {
        std::string text = v.fKind == TBindValue::bkDate   ? FormatSQLDate(v.fFloat)
                           : v.fKind == TBindValue::bkTime ? FormatSQLTime(v.fFloat)
                                                           : FormatSQLDateTime(v.fFloat);
        rc = sqlite3_bind_text64(iStatement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case TBindValue::bkBytes:
        rc = sqlite3_bind_blob64(iStatement, index, v.fText.data(), v.fText.size(), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) Fail(iStatement);
  }
}

void TSQLiteCommand::RunToEnd(sqlite3_stmt* iStatement, const std::vector<TSQLParam>& iParams) {
  Bind(iStatement, iParams);
  int rc;
  while ((rc = sqlite3_step(iStatement)) == SQLITE_ROW) {
  }
  CountRecompilations(iStatement);
  if (rc != SQLITE_DONE) Fail(iStatement);
  sqlite3_reset(iStatement);
}

void TSQLiteCommand::CountRecompilations(sqlite3_stmt* iStatement) {
  if (const int count = sqlite3_stmt_status(iStatement, SQLITE_STMTSTATUS_REPREPARE, 1))
    gRecompiledStatements.fetch_add(count, std::memory_order_relaxed);
}

int64_t TSQLiteCommand::Execute(const std::vector<TSQLParam>& iParams) {
  int64_t changes = 0;
  for (size_t i = 0; sqlite3_stmt* statement = StatementAt(i); ++i) {
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE,
    // so it counts only when this statement changed anything.
    int64_t before = sqlite3_total_changes64(fConnection.DB());
    RunToEnd(statement, iParams);
    changes = sqlite3_total_changes64(fConnection.DB()) != before ? sqlite3_changes64(fConnection.DB()) : 0;
  }
  return changes;
}

void TSQLiteCommand::Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) {
  // The result is that of the last statement that returns rows.
  for (size_t i = 0; sqlite3_stmt* statement = StatementAt(i); ++i) {
    if (sqlite3_column_count(statement) == 0) {
      RunToEnd(statement, iParams);
      continue;
    }
    Bind(statement, iParams);
    TSQLTable table;
    try {
      Fetch(statement, table);
    } catch (...) {
      CountRecompilations(statement);
      sqlite3_reset(statement);
      throw;
    }
    CountRecompilations(statement);
    sqlite3_reset(statement);
    oTable = std::move(table);
  }
}

void TSQLiteCommand::Fetch(sqlite3_stmt* iStatement, TSQLTable& oTable) {
  const int count = sqlite3_column_count(iStatement);
  oTable.fColumns.resize(size_t(count));
  for (int c = 0; c < count; ++c) {
    TSQLColumn& column = oTable.fColumns[size_t(c)];
    const char* name = sqlite3_column_name(iStatement, c);
    column.fName = name ? name : "";
    const char* declared = sqlite3_column_decltype(iStatement, c);
    std::string type = UpperAscii(declared ? declared : "");
    // An alias "name::DATETIME" types a computed column as a date-time.
    static const std::string kSuffix = "::DATETIME";
    if (column.fName.size() > kSuffix.size() &&
        UpperAscii(column.fName.substr(column.fName.size() - kSuffix.size())) == kSuffix) {
      column.fName.resize(column.fName.size() - kSuffix.size());
      type = "DATETIME";
    }
    if (type.find("DATETIME") != std::string::npos || type.find("TIMESTAMP") != std::string::npos)
      column.fType = ftDateTime;
    else if (type == "DATE")
      column.fType = ftDate;
    else if (type == "TIME")
      column.fType = ftTime;
    else if (type.find("INT") != std::string::npos)
      column.fType = ftLargeint;
    else if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos)
      column.fType = ftWideString;
    else if (type.find("TEXT") != std::string::npos)
      column.fType = ftWideMemo;
    else if (type.find("BLOB") != std::string::npos)
      column.fType = ftBlob;
    else if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
             type.find("DOUB") != std::string::npos)
      column.fType = ftFloat;
    else if (type.find("BOOL") != std::string::npos)
      column.fType = ftBoolean;
  }
  int rc;
  while ((rc = sqlite3_step(iStatement)) == SQLITE_ROW) {
    std::vector<TVariant>& row = oTable.fRows.emplace_back();
    row.reserve(size_t(count));
    for (int c = 0; c < count; ++c) {
      const TFieldType fieldType = oTable.fColumns[size_t(c)].fType;
      switch (sqlite3_column_type(iStatement, c)) {
        case SQLITE_INTEGER:
          if (fieldType == ftBoolean)
            row.emplace_back(sqlite3_column_int64(iStatement, c) != 0);
          else
            row.emplace_back(int64_t(sqlite3_column_int64(iStatement, c)));
          break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(iStatement, c)); break;
        case SQLITE_TEXT: {
          const char* text = reinterpret_cast<const char*>(sqlite3_column_text(iStatement, c));
          std::string value(text ? text : "", size_t(sqlite3_column_bytes(iStatement, c)));
          TDateTime when;
          if ((fieldType == ftDateTime || fieldType == ftDate || fieldType == ftTime) &&
              ParseSQLDateTime(value, when))
            row.push_back(TVariant::FromDateTime(when));
          else
            row.emplace_back(std::move(value));
          break;
        }
        case SQLITE_BLOB: {
          const char* data = static_cast<const char*>(sqlite3_column_blob(iStatement, c));
          row.emplace_back(std::string(data ? data : "", size_t(sqlite3_column_bytes(iStatement, c))));
          break;
        }
        default: row.emplace_back(VariantNull); break;
      }
    }
  }
  if (rc != SQLITE_DONE) Fail(iStatement);
}

}  // namespace

int64_t SQLiteRecompiledStatements() { return gRecompiledStatements.load(std::memory_order_relaxed); }

std::unique_ptr<TSQLDriverConnection> OpenSQLiteConnection(const TSQLConnectionDefinition& iDefinition) {
  return std::make_unique<TSQLiteConnection>(iDefinition);
}

}  // namespace tessaron::sql
