// ODBC driver on unixODBC: Microsoft SQL Server (FreeTDS), MySQL/MariaDB and
// any other ODBC source.  Texts travel as UTF-16 (SQL_C_WCHAR) so that the
// driver's own character set settings do not matter.
#include <sql.h>
#include <sqlext.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "framework/sql/SQLDriver.h"

namespace tessaron::sql {

// Opens a connection from a definition, runs parameterised statements on it and turns their
// results into variant tables. A connection owns the environment and connection handles and the
// transaction flag, and makes commands that each own one statement handle on it. A command is
// prepared once, and may then be executed or opened repeatedly: each run binds its values into
// buffers the command keeps, executes, reads what comes back and closes the cursor again. Failures
// become ESQLError carrying the driver's own diagnostics, which are read before the handle is used
// for anything else. Commands must be destroyed before their connection, because disconnecting
// drops the statements on it.
static_assert(sizeof(SQLWCHAR) == sizeof(UChar), "ODBC wide characters must be UTF-16 code units");

namespace {

constexpr SQLINTEGER kTxnSnapshot = 0x00000020L;  // SQL Server's snapshot isolation

// Malformed UTF-8 does not fail: each bad sequence becomes U+FFFD.
std::u16string ToUTF16(const std::string& iText) {
  if (iText.empty()) return {};
  // UTF-16 never needs more units than UTF-8 needs bytes (a 3-byte character takes one unit, a
  // 4-byte one takes two), so the byte count is enough room; the extra unit is for ICU's
  // terminator.
  std::u16string result(iText.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), &length, iText.data(),
                       int32_t(iText.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw ESQLError("Cannot convert text to UTF-16");
  result.resize(size_t(length));
  return result;
}

std::string ToUTF8(const char16_t* iText, size_t iLength) {
  if (iLength == 0) return {};
  // One UTF-16 unit gives at most 3 bytes, and a surrogate pair gives 4 for its two units, so
  // three times the length plus a terminator always suffices. Unpaired surrogates become U+FFFD.
  std::string result(iLength * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(result.data(), int32_t(result.size()), &length, reinterpret_cast<const UChar*>(iText),
                     int32_t(iLength), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) throw ESQLError("Cannot convert text from UTF-16");
  result.resize(size_t(length));
  return result;
}

// ODBC takes its input texts through non-const pointers. The pointer belongs to iText and is good
// only until iText changes or ends.
SQLWCHAR* Wide(std::u16string& iText) { return reinterpret_cast<SQLWCHAR*>(iText.data()); }

bool Succeeded(SQLRETURN iReturn) { return iReturn == SQL_SUCCESS || iReturn == SQL_SUCCESS_WITH_INFO; }

// The diagnostic messages of a handle, one per line.
std::string Diagnostics(SQLSMALLINT iType, SQLHANDLE iHandle) {
  std::string message;
  // Records count from 1; the loop ends at the first call that does not succeed, normally
  // SQL_NO_DATA after the last record.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR text[2048] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(iType, iHandle, record, state, &native, text,
                                  SQLSMALLINT(sizeof text / sizeof text[0]), &length);
    if (!Succeeded(rc)) break;
    if (!message.empty()) message += "\n";
    // The length reported is that of the whole message, even when it was cut to fit. A message of
    // 3000 characters reports 3000 but leaves 2047 and a terminator in the buffer, hence the
    // clamp.
    size_t chars = std::min<size_t>(size_t(std::max<SQLSMALLINT>(length, 0)), sizeof text / sizeof text[0] - 1);
    message += ToUTF8(reinterpret_cast<const char16_t*>(text), chars);
  }
  return message;
}

// Copies the diagnostics into the exception, so the caller may free the handle while the error is
// on its way. iFallback serves when the handle is null or has no message.
[[noreturn]] void Raise(SQLSMALLINT iType, SQLHANDLE iHandle, const std::string& iFallback) {
  std::string message = iHandle ? Diagnostics(iType, iHandle) : std::string();
  throw ESQLError(message.empty() ? iFallback : message);
}

// A value in an ODBC connection string; braces protect separators.
std::string ConnectionValue(const std::string& iValue) {
  // Blanks at either end count as special too, since they could be trimmed from an unbraced value.
  bool plain = iValue.find_first_of(";{}=") == std::string::npos && !iValue.empty() && iValue.front() != ' ' &&
               iValue.back() != ' ';
  if (plain) return iValue;
  std::string quoted = "{";
  for (char c : iValue) {
    quoted += c;
    // Inside braces a closing brace is written twice: a;b}c becomes {a;b}}c}.
    if (c == '}') quoted += '}';
  }
  return quoted + "}";
}

// Only ASCII letters are folded, so the answer does not depend on the locale. An empty iPart is
// found in every text.
bool ContainsNoCase(const std::string& iText, const std::string& iPart) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  };
  return lower(iText).find(lower(iPart)) != std::string::npos;
}

class TODBCConnection;

// One statement handle with its text and parameter buffers. Prepare has to come before Execute or
// Open, since these execute the handle without preparing it.
class TODBCCommand : public TSQLDriverCommand {
 public:
  TODBCCommand(TODBCConnection& iConnection, const TSQLText& iText);
  ~TODBCCommand() override {
    if (fStatement) SQLFreeHandle(SQL_HANDLE_STMT, fStatement);
  }

  void Prepare(const std::vector<TSQLParam>& iParams) override;
  int64_t Execute(const std::vector<TSQLParam>& iParams) override;
  void Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) override;

 private:
  // The buffer of one bound marker; must stay in place until execution.
  struct TBuffer {
    // The value in the form the driver reads it. A short string keeps its characters inside the
    // string object, so moving a TBuffer would move the bound address as well.
    std::string fData;
    // Byte length of fData, or SQL_NULL_DATA. Its address is bound too, and the driver reads it
    // when the statement executes.
    SQLLEN fIndicator = 0;
  };
  void Bind(const std::vector<TSQLParam>& iParams);
  void Run(const std::vector<TSQLParam>& iParams);
  // Drops the cursor and pending results and unbinds the parameters, but keeps the statement
  // prepared, so that it can run again. Calling it twice does no harm.
  void Close() {
    SQLFreeStmt(fStatement, SQL_CLOSE);
    SQLFreeStmt(fStatement, SQL_RESET_PARAMS);
  }
  [[noreturn]] void Fail(const std::string& iFallback) {
    // The diagnostics must be read before Close, because the next call on the handle discards
    // them.
    std::string message = Diagnostics(SQL_HANDLE_STMT, fStatement);
    Close();
    throw ESQLError(message.empty() ? iFallback : message);
  }
  TVariant ReadCell(SQLUSMALLINT iColumn, TFieldType iType);

  TODBCConnection& fConnection;
  TSQLText fText;
  SQLHSTMT fStatement = nullptr;
  // One buffer for each marker in the text, not for each parameter; filled anew by Bind.
  std::vector<TBuffer> fBuffers;
};

class TODBCConnection : public TSQLDriverConnection {
 public:
  explicit TODBCConnection(const TSQLConnectionDefinition& iDefinition) {
    std::string connectionString = BuildODBCConnectionString(iDefinition);
    try {
      // The order is fixed by ODBC: environment, its version, connection handle, login timeout,
      // and only then the connect.
      if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &fEnvironment)))
        throw ESQLError("Cannot create an ODBC environment");
      // The version must be declared before a connection handle can be allocated from the
      // environment.
      SQLSetEnvAttr(fEnvironment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, fEnvironment, &fConnection)))
        Raise(SQL_HANDLE_ENV, fEnvironment, "Cannot create an ODBC connection");
      int timeout = 15;
      try {
        // stoi raises standard exceptions for text that is no number or is out of range; they are
        // turned into an ESQLError that shows the setting.
        timeout = std::stoi(iDefinition.Get("LoginTimeout", "15"));
      } catch (const std::exception&) {
        throw ESQLError("Invalid LoginTimeout \"" + iDefinition.Get("LoginTimeout") + "\" in the connection definition");
      }
      SQLSetConnectAttr(fConnection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLLEN(timeout)), 0);
      std::u16string wide = ToUTF16(connectionString);
      SQLWCHAR out[1024];
      SQLSMALLINT outLength = 0;
      // With SQL_DRIVER_NOPROMPT the driver raises an error for missing details instead of opening
      // a dialog. The completed string in out is not used.
      if (!Succeeded(SQLDriverConnectW(fConnection, nullptr, Wide(wide), SQLSMALLINT(wide.size()), out,
                                       SQLSMALLINT(sizeof out / sizeof out[0]), &outLength, SQL_DRIVER_NOPROMPT)))
        Raise(SQL_HANDLE_DBC, fConnection, "Cannot connect to the ODBC data source");
      // Set only after a successful connect, so that Release disconnects only what was connected;
      // DetectDialect needs the open connection.
      fConnected = true;
      fDialect = DetectDialect(iDefinition.Get("DriverID"));
    } catch (...) {
      // A constructor that raises gets no destructor call, so the handles made so far are freed
      // here.
      Release();
      throw;
    }
  }

  ~TODBCConnection() override {
    if (fInTransaction) {
      // Rolled back first because ODBC refuses to disconnect while a transaction is open. The
      // result is ignored: a destructor has nobody to report it to.
      SQLEndTran(SQL_HANDLE_DBC, fConnection, SQL_ROLLBACK);
      fInTransaction = false;
    }
    Release();
  }

  std::string Dialect() const override { return fDialect; }
  TParamMarkerStyle MarkerStyle() const override { return TParamMarkerStyle::kQuestion; }
  std::unique_ptr<TSQLDriverCommand> CreateCommand(const TSQLText& iText) override {
    return std::make_unique<TODBCCommand>(*this, iText);
  }

  bool Ping() override {
    SQLUINTEGER dead = SQL_CD_FALSE;
    // Asks the driver for the state it knows. When the driver does not support the attribute, a
    // connection that was opened counts as alive.
    if (Succeeded(SQLGetConnectAttr(fConnection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
      return dead == SQL_CD_FALSE;
    return fConnected;
  }

  bool InTransaction() override { return fInTransaction; }

  void StartTransaction(TSQLIsolationLevel iLevel) override {
    // 0 means that the level is left alone, so with ilUnspecified the connection keeps the one it
    // has, including one set for an earlier transaction.
    SQLINTEGER isolation = 0;
    switch (iLevel) {
      case ilUnspecified: break;
      case ilDirtyRead: isolation = SQL_TXN_READ_UNCOMMITTED; break;
      case ilReadCommitted: isolation = SQL_TXN_READ_COMMITTED; break;
      case ilRepeatableRead: isolation = SQL_TXN_REPEATABLE_READ; break;
      // Only SQL Server knows snapshot isolation by that name; elsewhere
      // repeatable read is the snapshot (PostgreSQL) or the nearest level.
      case ilSnapshot: isolation = fDialect == "MSSQL" ? kTxnSnapshot : SQL_TXN_REPEATABLE_READ; break;
      case ilSerializable: isolation = SQL_TXN_SERIALIZABLE; break;
    }
    // The level is set before automatic commits go off, since it cannot be changed inside an open
    // transaction.
    if (isolation != 0 &&
        !Succeeded(SQLSetConnectAttr(fConnection, SQL_ATTR_TXN_ISOLATION,
                                     reinterpret_cast<SQLPOINTER>(SQLLEN(isolation)), 0)))
      Raise(SQL_HANDLE_DBC, fConnection, "Cannot set the transaction isolation level");
    // ODBC has no call to begin a transaction: with automatic commits off, the next statement
    // starts one. If this fails, fInTransaction stays false.
    if (!Succeeded(SQLSetConnectAttr(fConnection, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      Raise(SQL_HANDLE_DBC, fConnection, "Cannot begin a transaction");
    fInTransaction = true;
  }

  void Commit() override { End(SQL_COMMIT); }
  void Rollback() override {
    // Without a transaction a rollback does nothing, so callers may use it freely while cleaning
    // up.
    if (fInTransaction) End(SQL_ROLLBACK);
  }

  SQLHDBC Handle() const { return fConnection; }

 private:
  void End(SQLSMALLINT iCompletion) {
    // A commit the server refuses leaves the transaction open for a rollback.
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, fConnection, iCompletion)))
      Raise(SQL_HANDLE_DBC, fConnection, iCompletion == SQL_COMMIT ? "Commit failed" : "Rollback failed");
    // Cleared as soon as the server has ended the transaction, so the flag is right even if the
    // return to automatic commits below fails.
    fInTransaction = false;
    if (!Succeeded(SQLSetConnectAttr(fConnection, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
      Raise(SQL_HANDLE_DBC, fConnection, "Cannot return to automatic commits");
  }

  // Frees from the inside out: disconnect, connection handle, environment. Each step is skipped
  // for what was never made, and the handles are cleared, so it serves a half-built connection and
  // may be called again.
  void Release() {
    if (fConnection) {
      if (fConnected) SQLDisconnect(fConnection);
      SQLFreeHandle(SQL_HANDLE_DBC, fConnection);
      fConnection = nullptr;
    }
    if (fEnvironment) {
      SQLFreeHandle(SQL_HANDLE_ENV, fEnvironment);
      fEnvironment = nullptr;
    }
    fConnected = false;
  }

  // The name the server reports is tried before iDriverID within each test, and the tests go in
  // order: a server named PostgreSQL gives "PG" even if the driver ID says MySQL. Without any
  // match the dialect is "ODBC".
  std::string DetectDialect(const std::string& iDriverID) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0;
    std::string dbms;
    // This call counts in bytes, unlike the column and diagnostic calls: "PostgreSQL" reports 20,
    // which is halved to 10 characters.
    if (Succeeded(SQLGetInfoW(fConnection, SQL_DBMS_NAME, name, sizeof name, &length)))
      dbms = ToUTF8(reinterpret_cast<const char16_t*>(name),
                    std::min<size_t>(size_t(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR), 255));
    if (ContainsNoCase(dbms, "PostgreSQL")) return "PG";
    if (ContainsNoCase(dbms, "SQL Server") || ContainsNoCase(iDriverID, "MSSQL")) return "MSSQL";
    if (ContainsNoCase(dbms, "SQLite")) return "SQLite";
    if (ContainsNoCase(dbms, "MySQL") || ContainsNoCase(dbms, "MariaDB") || ContainsNoCase(iDriverID, "MySQL"))
      return "MySQL";
    return "ODBC";
  }

  SQLHENV fEnvironment = nullptr;
  SQLHDBC fConnection = nullptr;
  bool fConnected = false;
  bool fInTransaction = false;
  std::string fDialect = "ODBC";
};

TODBCCommand::TODBCCommand(TODBCConnection& iConnection, const TSQLText& iText)
    : fConnection(iConnection), fText(iText) {
  // There is no statement handle to ask when this fails, so the diagnostics come from the
  // connection.
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, fConnection.Handle(), &fStatement)))
    Raise(SQL_HANDLE_DBC, fConnection.Handle(), "Cannot create an ODBC statement");
}

// The parameters are not needed here; their values and types are bound at each run.
void TODBCCommand::Prepare(const std::vector<TSQLParam>&) {
  std::u16string wide = ToUTF16(fText.fSQL);
  if (!Succeeded(SQLPrepareW(fStatement, Wide(wide), SQLINTEGER(wide.size())))) Fail("Cannot prepare the statement");
}

void TODBCCommand::Bind(const std::vector<TSQLParam>& iParams) {
  // The old bindings go before the buffers they point into are destroyed.
  SQLFreeStmt(fStatement, SQL_RESET_PARAMS);
  fBuffers.clear();
  fBuffers.resize(fText.fOccurrences.size());  // no reallocation below: bound addresses stay valid
  for (size_t k = 0; k < fText.fOccurrences.size(); ++k) {
    // A parameter used several times is bound once per marker: occurrences 0, 1, 0 bind iParams[0]
    // to markers 1 and 3. A missing parameter makes at() raise.
    const size_t index = size_t(fText.fOccurrences[k]);
    const TSQLParam& param = iParams.at(index);
    TBindValue v = ToBindValue(param, index);
    TBuffer& b = fBuffers[k];
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR, digits = 0;
    SQLULEN size = 1;
    // Stores the text without a terminator; the indicator gives bytes, while size counts UTF-16
    // units. "abc" with fSize 50 gives 6 bytes and size 50; with fSize 0 the size is 3. The size
    // is at least 1, as a zero column size may be refused.
    auto setText = [&](const std::string& iText, SQLSMALLINT iSQLType, SQLULEN iMinSize) {
      std::u16string wide = ToUTF16(iText);
      b.fData.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t));
      b.fIndicator = SQLLEN(b.fData.size());
      cType = SQL_C_WCHAR;
      sqlType = iSQLType;
      size = std::max<SQLULEN>({SQLULEN(wide.size()), iMinSize, SQLULEN(std::max(param.fSize, 0)), 1});
    };
    switch (v.fKind) {
      case TBindValue::bkNull:
        // The indicator alone makes the value NULL. It still gets a type, because a server may
        // refuse to convert a NULL of a text type to, say, a binary column. Types not listed go as
        // wide text.
        b.fIndicator = SQL_NULL_DATA;
        switch (v.fType) {
          case ftInteger: cType = SQL_C_SLONG; sqlType = SQL_INTEGER; break;
          case ftLargeint: cType = SQL_C_SBIGINT; sqlType = SQL_BIGINT; break;
          case ftBoolean: cType = SQL_C_BIT; sqlType = SQL_BIT; break;
          case ftFloat: cType = SQL_C_DOUBLE; sqlType = SQL_DOUBLE; size = 15; break;
          case ftDate: cType = SQL_C_TYPE_DATE; sqlType = SQL_TYPE_DATE; size = 10; break;
          case ftTime: cType = SQL_C_TYPE_TIME; sqlType = SQL_TYPE_TIME; size = 8; break;
          case ftDateTime: cType = SQL_C_TYPE_TIMESTAMP; sqlType = SQL_TYPE_TIMESTAMP; size = 23; digits = 3; break;
          case ftBlob: cType = SQL_C_BINARY; sqlType = SQL_VARBINARY; break;
          case ftMemo:
          case ftWideMemo: sqlType = SQL_WLONGVARCHAR; break;
          default: break;
        }
        break;
      case TBindValue::bkBoolean:
        b.fData.assign(1, char(v.fInteger ? 1 : 0));
        b.fIndicator = 1;
        cType = SQL_C_BIT;
        sqlType = SQL_BIT;
        break;
      case TBindValue::bkInteger:
        // 2147483647 still goes as a 4-byte integer, 2147483648 as an 8-byte one. The sizes 10 and
        // 19 are the decimal digits of each type.
        if (v.fInteger >= std::numeric_limits<int32_t>::min() && v.fInteger <= std::numeric_limits<int32_t>::max()) {
          int32_t i = int32_t(v.fInteger);
          b.fData.assign(reinterpret_cast<const char*>(&i), sizeof i);
          cType = SQL_C_SLONG;
          sqlType = SQL_INTEGER;
          size = 10;
        } else {
          int64_t i = v.fInteger;
          b.fData.assign(reinterpret_cast<const char*>(&i), sizeof i);
          cType = SQL_C_SBIGINT;
          sqlType = SQL_BIGINT;
          size = 19;
        }
        b.fIndicator = SQLLEN(b.fData.size());
        break;
      case TBindValue::bkFloat:
        b.fData.assign(reinterpret_cast<const char*>(&v.fFloat), sizeof v.fFloat);
        b.fIndicator = SQLLEN(sizeof v.fFloat);
        cType = SQL_C_DOUBLE;
        sqlType = SQL_DOUBLE;
        size = 15;
        break;
      case TBindValue::bkText:
        // The limit is compared with UTF-8 bytes, not characters: 1500 characters of 3 bytes make
        // 4500 and go as long text, though they are only 1500 UTF-16 units.
        setText(v.fText,
                param.fDataType == ftMemo || param.fDataType == ftWideMemo || v.fText.size() > 4000 ? SQL_WLONGVARCHAR
                                                                                                   : SQL_WVARCHAR,
                1);
        break;
      case TBindValue::bkDate: {
        TDateTimeParts p = DecodeSQLDateTime(v.fFloat);
        SQL_DATE_STRUCT d{SQLSMALLINT(p.fYear), SQLUSMALLINT(p.fMonth), SQLUSMALLINT(p.fDay)};
        b.fData.assign(reinterpret_cast<const char*>(&d), sizeof d);
        b.fIndicator = SQLLEN(sizeof d);
        cType = SQL_C_TYPE_DATE;
        sqlType = SQL_TYPE_DATE;
        size = 10;
        break;
      }
      case TBindValue::bkTime:
        // As text, since the time structure has no milliseconds.
        setText(FormatSQLTime(v.fFloat), SQL_TYPE_TIME, 12);
        // Three fraction digits, matching the 12 characters of hh:mm:ss.fff.
        digits = 3;
        break;
      case TBindValue::bkDateTime: {
        TDateTimeParts p = DecodeSQLDateTime(v.fFloat);
        // The fraction counts nanoseconds: 250 milliseconds become 250000000. Size 23 is the
        // length of yyyy-mm-dd hh:mm:ss.fff, with 3 digits after the point.
        SQL_TIMESTAMP_STRUCT t{SQLSMALLINT(p.fYear), SQLUSMALLINT(p.fMonth), SQLUSMALLINT(p.fDay),
                               SQLUSMALLINT(p.fHour), SQLUSMALLINT(p.fMinute), SQLUSMALLINT(p.fSecond),
                               SQLUINTEGER(p.fMilliSecond) * 1000000u};
        b.fData.assign(reinterpret_cast<const char*>(&t), sizeof t);
        b.fIndicator = SQLLEN(sizeof t);
        cType = SQL_C_TYPE_TIMESTAMP;
        sqlType = SQL_TYPE_TIMESTAMP;
        size = 23;
        digits = 3;
        break;
      }
      case TBindValue::bkBytes:
        // Binary values travel in fText as raw bytes and are not converted.
        b.fData = v.fText;
        b.fIndicator = SQLLEN(b.fData.size());
        cType = SQL_C_BINARY;
        sqlType = SQL_VARBINARY;
        size = std::max<SQLULEN>({SQLULEN(b.fData.size()), SQLULEN(std::max(param.fSize, 0)), 1});
        break;
    }
    // The indicator is already set and stays as it is, so an empty text still has length 0 and a
    // NULL stays NULL.
    if (b.fData.empty()) b.fData.assign(2, '\0');  // a valid address even for empty values
    // Only addresses are handed over; the values are read at SQLExecute, which is why the buffers
    // are members. Markers count from 1, while the error below names the parameter, not the
    // marker.
    if (!Succeeded(SQLBindParameter(fStatement, SQLUSMALLINT(k + 1), SQL_PARAM_INPUT, cType, sqlType, size, digits,
                                    b.fData.data(), SQLLEN(b.fData.size()), &b.fIndicator)))
      Fail("Cannot bind parameter " + std::to_string(index + 1));
  }
}

void TODBCCommand::Run(const std::vector<TSQLParam>& iParams) {
  Bind(iParams);
  SQLRETURN rc = SQLExecute(fStatement);
  // SQL_NO_DATA is no failure here: an update or delete that touches no row may answer it.
  if (!Succeeded(rc) && rc != SQL_NO_DATA) Fail("The statement failed");
}

int64_t TODBCCommand::Execute(const std::vector<TSQLParam>& iParams) {
  Run(iParams);
  // Taken before SQLMoreResults moves on, so it is the count of the first result; counts of later
  // statements are not added. A driver that does not know the count reports -1, which becomes 0.
  SQLLEN rows = 0;
  if (!Succeeded(SQLRowCount(fStatement, &rows)) || rows < 0) rows = 0;
  // Results of further statements are read so that their errors surface.
  SQLRETURN rc;
  while ((rc = SQLMoreResults(fStatement)) != SQL_NO_DATA) {
    if (!Succeeded(rc)) Fail("The statement failed");
  }
  Close();
  return int64_t(rows);
}

// Reads one cell of the current row with SQLGetData, in the C type that suits iType. Open calls it
// from the first column to the last, the order that drivers may insist on.
TVariant TODBCCommand::ReadCell(SQLUSMALLINT iColumn, TFieldType iType) {
  auto failed = [&](SQLRETURN rc) { return !Succeeded(rc) && rc != SQL_NO_DATA; };
  SQLLEN indicator = 0;
  SQLRETURN rc;
  switch (iType) {
    case ftBoolean: {
      unsigned char bit = 0;
      rc = SQLGetData(fStatement, iColumn, SQL_C_BIT, &bit, sizeof bit, &indicator);
      if (failed(rc)) Fail("Cannot read a value");
      if (indicator == SQL_NULL_DATA) return VariantNull;
      return TVariant(bit != 0);
    }
    case ftInteger:
    case ftLargeint: {
      // Both integer types are read as 64 bits, so one path serves every width.
      int64_t value = 0;
      rc = SQLGetData(fStatement, iColumn, SQL_C_SBIGINT, &value, sizeof value, &indicator);
      if (failed(rc)) Fail("Cannot read a value");
      if (indicator == SQL_NULL_DATA) return VariantNull;
      return TVariant(value);
    }
    case ftFloat: {
      double value = 0;
      rc = SQLGetData(fStatement, iColumn, SQL_C_DOUBLE, &value, sizeof value, &indicator);
      if (failed(rc)) Fail("Cannot read a value");
      if (indicator == SQL_NULL_DATA) return VariantNull;
      return TVariant(value);
    }
    case ftDate:
    case ftDateTime: {
      // Dates are read as timestamps too; a pure date arrives with its time parts at zero.
      SQL_TIMESTAMP_STRUCT t{};
      rc = SQLGetData(fStatement, iColumn, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &indicator);
      if (failed(rc)) Fail("Cannot read a value");
      if (indicator == SQL_NULL_DATA) return VariantNull;
      // Nanoseconds are cut to milliseconds, not rounded: 123999999 gives 123.
      return TVariant::FromDateTime(EncodeSQLDateTime(TDateTimeParts{t.year, t.month, t.day, t.hour, t.minute,
                                                                     t.second, int(t.fraction / 1000000u)}));
    }
    default: break;
  }
  // Text (also times, read as text to keep their fraction) and binary data
  // come in pieces.
  const bool binary = iType == ftBlob;
  const SQLSMALLINT cType = binary ? SQL_C_BINARY : SQL_C_WCHAR;
  // The driver ends every piece of text with a terminator, which takes 2 bytes of the chunk: a
  // piece holds up to 16382 bytes of text, or 16384 of binary data.
  const size_t terminator = binary ? 0 : sizeof(SQLWCHAR);
  std::string data;
  char chunk[16384];
  bool isNull = false;
  for (;;) {
    rc = SQLGetData(fStatement, iColumn, cType, chunk, sizeof chunk, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) Fail("Cannot read a value");
    if (indicator == SQL_NULL_DATA) {
      isNull = true;
      break;
    }
    size_t got = sizeof chunk - terminator;  // a full piece, more to come
    // The indicator tells the bytes left before this call, or SQL_NO_TOTAL if unknown. A text of
    // 40000 bytes reports 40000, 23618 and 7236: two pieces of 16382, then the last 7236 with
    // SQL_SUCCESS.
    if (indicator != SQL_NO_TOTAL && size_t(indicator) <= sizeof chunk - terminator) got = size_t(indicator);
    if (!binary) got -= got % sizeof(SQLWCHAR);
    data.append(chunk, got);
    if (rc == SQL_SUCCESS) break;
  }
  if (isNull) return VariantNull;
  if (binary) return TVariant(std::move(data));
  // Converted only after all pieces are joined, since a surrogate pair may be split between two of
  // them.
  std::string text = ToUTF8(reinterpret_cast<const char16_t*>(data.data()), data.size() / sizeof(char16_t));
  if (iType == ftTime) {
    TDateTime t;
    // A time that cannot be parsed is returned as its text below.
    if (ParseSQLDateTime(text, t)) return TVariant::FromDateTime(t);
  }
  return TVariant(std::move(text));
}

// Runs the statement and reads its first result set into oTable; later ones are dropped by Close.
// Rows are added to those already there, and without a result set oTable stays as it was.
void TODBCCommand::Open(const std::vector<TSQLParam>& iParams, TSQLTable& oTable) {
  Run(iParams);
  SQLSMALLINT columns = 0;
  // Row counts of statements before the query come first on some servers.
  for (;;) {
    if (!Succeeded(SQLNumResultCols(fStatement, &columns))) Fail("Cannot read the result");
    // Zero columns mean a result without rows to fetch, such as an update's count.
    if (columns > 0) break;
    SQLRETURN rc = SQLMoreResults(fStatement);
    if (rc == SQL_NO_DATA) {
      Close();
      return;
    }
    if (!Succeeded(rc)) Fail("The statement failed");
  }
  oTable.fColumns.resize(size_t(columns));
  for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!Succeeded(SQLDescribeColW(fStatement, c, name, SQLSMALLINT(sizeof name / sizeof name[0]), &nameLength, &type,
                                   &size, &digits, &nullable)))
      Fail("Cannot read the result");
    TSQLColumn& column = oTable.fColumns[c - 1u];
    // A longer name reports its full length although the buffer was cut at 255 characters.
    column.fName = ToUTF8(reinterpret_cast<const char16_t*>(name),
                          std::min<size_t>(size_t(std::max<SQLSMALLINT>(nameLength, 0)), 255));
    // The type chosen here decides how ReadCell fetches every cell of the column. Decimals become
    // doubles, about 15 significant digits; types not listed, such as GUIDs, are read as text.
    switch (type) {
      case SQL_BIT: column.fType = ftBoolean; break;
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER: column.fType = ftInteger; break;
      case SQL_BIGINT: column.fType = ftLargeint; break;
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_DECIMAL:
      case SQL_NUMERIC: column.fType = ftFloat; break;
      case SQL_TYPE_DATE:
      case SQL_DATE: column.fType = ftDate; break;
      case SQL_TYPE_TIME:
      case SQL_TIME:
      case -154:  // SQL Server's time(n)
        column.fType = ftTime;
        break;
      case SQL_TYPE_TIMESTAMP:
      case SQL_TIMESTAMP: column.fType = ftDateTime; break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: column.fType = ftBlob; break;
      case SQL_LONGVARCHAR:
      case SQL_WLONGVARCHAR: column.fType = ftWideMemo; break;
      default: column.fType = ftWideString; break;
    }
  }
  try {
    for (;;) {
      SQLRETURN rc = SQLFetch(fStatement);
      if (rc == SQL_NO_DATA) break;
      if (!Succeeded(rc)) Fail("Cannot fetch a row");
      // The row is in the table before its cells are read, so after an error oTable keeps the
      // earlier rows and perhaps an incomplete last one.
      std::vector<TVariant>& row = oTable.fRows.emplace_back();
      row.reserve(size_t(columns));
      for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) row.push_back(ReadCell(c, oTable.fColumns[c - 1u].fType));
    }
  } catch (...) {
    // Fail has closed the statement already, but other errors, such as lack of memory, come here
    // with the cursor still open.
    Close();
    throw;
  }
  Close();
}

}  // namespace

// Builds the string key by key, leaving out empty values. For an MSSQL definition with server
// db1,1444 and database shop it starts DRIVER=FreeTDS;SERVER=db1;PORT=1444;DATABASE=shop; and goes
// on with the login and the FreeTDS settings.
std::string BuildODBCConnectionString(const TSQLConnectionDefinition& iDefinition) {
  const std::string driverID = iDefinition.Get("DriverID");
  const bool mssql = ContainsNoCase(driverID, "MSSQL");
  const bool mysql = ContainsNoCase(driverID, "MySQL");
  std::string result;
  auto add = [&](const std::string& iKey, const std::string& iValue) {
    if (!iValue.empty()) result += iKey + "=" + ConnectionValue(iValue) + ";";
  };
  std::string driver = iDefinition.Get("ODBCDriver", mssql ? "FreeTDS" : mysql ? "MariaDB Unicode" : "");
  std::string dsn = iDefinition.Get("DataSource");
  if (dsn.empty()) dsn = iDefinition.Get("DSN");
  if (driver.empty() && dsn.empty())
    throw ESQLError("The connection definition names neither an ODBC data source (DataSource) nor a driver (ODBCDriver)");
  // DSN comes before DRIVER on purpose: by the ODBC rules the first of the two counts, and MSSQL
  // and MySQL definitions get a default driver even when they name a data source.
  add("DSN", dsn);
  add("DRIVER", driver);
  std::string server = iDefinition.Get("Server");
  std::string port = iDefinition.Get("Port");
  if (mssql) {
    // "host,port" is SQL Server's way of naming a port.
    size_t comma = server.find(',');
    if (comma != std::string::npos) {
      // A port given on its own wins: db1,1444 with Port 1433 connects to 1433. The server name
      // loses its suffix either way.
      if (port.empty()) port = server.substr(comma + 1);
      server.resize(comma);
    }
  }
  add("SERVER", server);
  add("PORT", port);
  add("DATABASE", iDefinition.Get("Database"));
  // With the system's login no user name or password is put into the string. Other servers ignore
  // OSAuthent.
  if (mssql && iDefinition.GetBool("OSAuthent", false)) {
    add("Trusted_Connection", "Yes");
  } else {
    add("UID", iDefinition.Get("User_Name"));
    add("PWD", iDefinition.Get("Password"));
  }
  if (mssql) {
    add("ClientCharset", "UTF-8");
    // The default protocol version is left out when the advanced settings name one, so the key
    // does not appear twice.
    if (!ContainsNoCase(iDefinition.Get("ODBCAdvanced"), "TDS_Version")) add("TDS_Version", "7.4");
  }
  std::string advanced = iDefinition.Get("ODBCAdvanced");
  // Appended as it stands, without quoting, because it already consists of key=value pairs; only a
  // missing final separator is added.
  if (!advanced.empty()) result += advanced + (advanced.back() == ';' ? "" : ";");
  return result;
}

// The constructor connects, so the result is an open connection; a failure raises and never gives
// a null pointer.
std::unique_ptr<TSQLDriverConnection> OpenODBCConnection(const TSQLConnectionDefinition& iDefinition) {
  return std::make_unique<TODBCConnection>(iDefinition);
}

}  // namespace tessaron::sql
