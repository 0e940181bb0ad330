// The SQL wrapper: connections with one transaction each, prepared statements
// with typed parameters by position or by name, and fully fetched,
// forward-only result sets.  Parameters and columns count from 1.
//
// The database client libraries stay behind these interfaces; callers create
// connections with CreateSQLConnection (framework/SQLConnection.h).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Exceptions.h"
#include "interfaces/Interface.h"
#include "interfaces/Types.h"
#include "interfaces/Variant.h"

namespace tessaron {

// Errors reported by a database (connecting, preparing, executing, converting
// a value); the text is the database's own.
TESSARON_DECLARE_EXCEPTION(ESQLError, Exception);

enum TSQLIsolationLevel {
  ilUnspecified,
  ilDirtyRead,
  ilReadCommitted,
  ilRepeatableRead,
  ilSnapshot,
  ilSerializable,
};

// The declared type of a parameter (chiefly of a NULL parameter, where the
// value cannot tell) or of a result column.
enum TFieldType {
  ftUnknown,
  ftString,
  ftInteger,
  ftLargeint,
  ftBoolean,
  ftFloat,
  ftDate,
  ftTime,
  ftDateTime,
  ftBlob,
  ftMemo,
  ftWideString,
  ftWideMemo,
};

class ISQLResultSet : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CF438CF0-BFB3-4FA6-8C05-9E34E2C360B0}");
  // Moves to the first row; false when the result has none.
  virtual bool First() = 0;
  // Moves one row on (from before the first row: to the first); false when
  // there is no such row.
  virtual bool Next() = 0;
  virtual bool IsNull(int iColumn) = 0;
  // The value as stored: NULL stays null, date-times are date variants,
  // binary data is a string of its bytes.
  virtual TVariant GetValue(int iColumn) = 0;
  // Text of the value; empty for NULL.
  virtual std::string GetString(int iColumn) = 0;
  virtual std::string GetMemo(int iColumn) = 0;
  // Numbers; 0 for NULL.  Date and time values come as days.
  virtual int64_t GetInt(int iColumn) = 0;
  virtual double GetFloat(int iColumn) = 0;
  virtual TDateTime GetDate(int iColumn) = 0;
  virtual TDateTime GetTime(int iColumn) = 0;
  virtual TDateTime GetTimestamp(int iColumn) = 0;
  // Raw bytes of the value; empty for NULL.
  virtual std::string GetBinaryStream(int iColumn) = 0;
};

class ISQLPreparedStatement : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C330261E-116B-491D-860D-D2C1659BA101}");
  virtual void SetValue(int iIndex, const TVariant& iValue) = 0;
  virtual void SetInt(int iIndex, int64_t iValue) = 0;
  virtual void SetString(int iIndex, const std::string& iValue) = 0;
  virtual void SetMemo(int iIndex, const std::string& iValue) = 0;
  virtual void SetDate(int iIndex, TDateTime iValue) = 0;
  virtual void SetTime(int iIndex, TDateTime iValue) = 0;
  virtual void SetTimestamp(int iIndex, TDateTime iValue) = 0;
  virtual void SetFloat(int iIndex, double iValue) = 0;
  virtual void SetBinaryStream(int iIndex, const std::string& iValue) = 0;
  virtual void SetValueByName(const std::string& iName, const TVariant& iValue) = 0;
  virtual void SetIntByName(const std::string& iName, int64_t iValue) = 0;
  virtual void SetStringByName(const std::string& iName, const std::string& iValue) = 0;
  virtual void SetMemoByName(const std::string& iName, const std::string& iValue) = 0;
  virtual void SetDateByName(const std::string& iName, TDateTime iValue) = 0;
  virtual void SetTimeByName(const std::string& iName, TDateTime iValue) = 0;
  virtual void SetTimestampByName(const std::string& iName, TDateTime iValue) = 0;
  virtual void SetFloatByName(const std::string& iName, double iValue) = 0;
  virtual void SetBinaryStreamByName(const std::string& iName, const std::string& iValue) = 0;
  virtual void SetNull(int iIndex, TFieldType iFieldType) = 0;
  virtual void SetNullByName(const std::string& iName, TFieldType iFieldType) = 0;
  virtual void SetParamSize(int iIndex, int iSize) = 0;
  virtual void SetParamSizeByName(const std::string& iName, int iSize) = 0;
  // Runs the statement and returns all rows of its result.
  virtual TRef<ISQLResultSet> ExecuteQueryPrepared() = 0;
  // Runs the statement and returns the number of rows it affected.
  virtual int64_t ExecuteUpdatePrepared() = 0;
};

class ISQLConnection : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B787F7BD-1F74-4FA8-AC99-99CBBF984579}");
  // Parameters are written ":name" (one parameter however often the name
  // occurs) or "?" (one parameter each).  Nothing reaches the server yet.
  virtual TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL) = 0;
  virtual bool PingServer() = 0;
  // Takes effect for transactions begun later.
  virtual void SetIsolationLevel(TSQLIsolationLevel iLevel) = 0;
  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
};

}  // namespace tessaron
