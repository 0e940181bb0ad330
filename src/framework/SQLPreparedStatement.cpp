/*
 * Keeps one SQL text with its typed parameters and runs it through a driver command. The
 * constructor rewrites the text for the connection's dialect and makes the parameters; the setters
 * store a type and a value in them. The first execution creates and prepares the driver command,
 * and later ones reuse it with the values set by then. Both execute methods run inside
 * Interruptible, so a cancel from another thread can stop them.
 */
#include "framework/SQLPreparedStatement.h"

#include "framework/RequestCancel.h"
#include "framework/SQLResultSet.h"

namespace tessaron {

namespace {

// Folds only A to Z, independent of the locale: "ID" matches "id", while letters outside ASCII
// must agree byte for byte.
bool SameNameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The declared type a value gives its parameter.
TFieldType TypeOfValue(const TVariant& iValue, TFieldType iCurrent) {
  switch (iValue.Kind()) {
    case vkEmpty:
    // A value without a type of its own leaves the declared type as an earlier setter made it.
    case vkNull: return iCurrent;
    case vkBoolean: return ftBoolean;
    case vkInt8:
    case vkUInt8:
    case vkInt16:
    case vkUInt16:
    case vkInt32: return ftInteger;
    // An unsigned 32-bit value can exceed 2147483647, the largest signed one, so it goes with the
    // 64-bit kinds.
    case vkUInt32:
    case vkInt64:
    case vkUInt64: return ftLargeint;
    case vkSingle:
    case vkDouble:
    case vkCurrency: return ftFloat;
    // The variant does not tell a date from a time, so a parameter already declared as one of them
    // stays so; otherwise it becomes a full timestamp.
    case vkDate: return iCurrent == ftDate || iCurrent == ftTime ? iCurrent : ftDateTime;
    case vkString:
      // Text for a memo or blob parameter keeps that type: after SetMemo, a SetValue with a string
      // still binds as wide memo.
      return iCurrent == ftMemo || iCurrent == ftWideMemo || iCurrent == ftBlob ? iCurrent : ftWideString;
    default: return iCurrent;
  }
}

}  // namespace

TSQLPreparedStatement::TSQLPreparedStatement(TRef<TSQLConnection> iConnection, const std::string& iSQL)
    : fConnection(std::move(iConnection)) {
  sql::TSQLDriverConnection& connection = fConnection->InternalConnection();
  fCommand.fText = sql::PreprocessSQL(iSQL, connection.Dialect(), connection.MarkerStyle());
  // One parameter for each entry, in the order of the text; the index setters rely on this order.
  for (const std::string& name : fCommand.fText.fParamNames) {
    sql::TSQLParam param;
    param.fName = name;
    fCommand.fParams.push_back(std::move(param));
  }
}

// The driver command goes before the connection it belongs to.
TSQLPreparedStatement::~TSQLPreparedStatement() { fCommand.fDriverCommand.reset(); }

sql::TSQLParam& TSQLPreparedStatement::ParamByIndex(int iIndex) {
  // Indexes count from 1, but the message names the position from 0: index 3 with two parameters
  // reports (2). The test for less than 1 comes first, since a negative index cast to size_t would
  // become huge.
  if (iIndex < 1 || size_t(iIndex) > fCommand.fParams.size())
    throw EListError("List index out of bounds (" + std::to_string(iIndex - 1) + ")");
  return fCommand.fParams[size_t(iIndex - 1)];
}

sql::TSQLParam& TSQLPreparedStatement::ParamByName(const std::string& iName) {
  // A leading ":" as written in the text is allowed.
  std::string name = !iName.empty() && iName[0] == ':' ? iName.substr(1) : iName;
  // Parameters of "?" markers have empty names, so an empty name, or a lone ":", must not reach
  // the search: it would match the first of them. Where names repeat, the first match is taken.
  if (!name.empty())
    for (sql::TSQLParam& param : fCommand.fParams)
      if (SameNameNoCase(param.fName, name)) return param;
  throw ESQLError("Invalid param: " + iName);
}

// Replaces type and value together and leaves the name and the size alone, so a size set earlier
// outlives new values.
void TSQLPreparedStatement::Assign(sql::TSQLParam& oParam, TFieldType iType, TVariant iValue) {
  oParam.fDataType = iType;
  oParam.fValue = std::move(iValue);
}

void TSQLPreparedStatement::SetValue(int iIndex, const TVariant& iValue) {
  sql::TSQLParam& param = ParamByIndex(iIndex);
  Assign(param, TypeOfValue(iValue, param.fDataType), iValue);
}
// Declares 64 bits whatever the value, unlike SetValue, which declares ftInteger for the smaller
// integer kinds.
void TSQLPreparedStatement::SetInt(int iIndex, int64_t iValue) {
  Assign(ParamByIndex(iIndex), ftLargeint, iValue);
}
void TSQLPreparedStatement::SetString(int iIndex, const std::string& iValue) {
  Assign(ParamByIndex(iIndex), ftWideString, iValue);
}
void TSQLPreparedStatement::SetMemo(int iIndex, const std::string& iValue) {
  Assign(ParamByIndex(iIndex), ftWideMemo, iValue);
}
// The value is stored whole; only the declared type sets SetDate, SetTime and SetTimestamp apart.
void TSQLPreparedStatement::SetDate(int iIndex, TDateTime iValue) {
  Assign(ParamByIndex(iIndex), ftDate, TVariant::FromDateTime(iValue));
}
void TSQLPreparedStatement::SetTime(int iIndex, TDateTime iValue) {
  Assign(ParamByIndex(iIndex), ftTime, TVariant::FromDateTime(iValue));
}
void TSQLPreparedStatement::SetTimestamp(int iIndex, TDateTime iValue) {
  Assign(ParamByIndex(iIndex), ftDateTime, TVariant::FromDateTime(iValue));
}
void TSQLPreparedStatement::SetFloat(int iIndex, double iValue) { Assign(ParamByIndex(iIndex), ftFloat, iValue); }
void TSQLPreparedStatement::SetBinaryStream(int iIndex, const std::string& iValue) {
  Assign(ParamByIndex(iIndex), ftBlob, iValue);
}

void TSQLPreparedStatement::SetValueByName(const std::string& iName, const TVariant& iValue) {
  sql::TSQLParam& param = ParamByName(iName);
  Assign(param, TypeOfValue(iValue, param.fDataType), iValue);
}
void TSQLPreparedStatement::SetIntByName(const std::string& iName, int64_t iValue) {
  Assign(ParamByName(iName), ftLargeint, iValue);
}
void TSQLPreparedStatement::SetStringByName(const std::string& iName, const std::string& iValue) {
  Assign(ParamByName(iName), ftWideString, iValue);
}
void TSQLPreparedStatement::SetMemoByName(const std::string& iName, const std::string& iValue) {
  Assign(ParamByName(iName), ftWideMemo, iValue);
}
void TSQLPreparedStatement::SetDateByName(const std::string& iName, TDateTime iValue) {
  Assign(ParamByName(iName), ftDate, TVariant::FromDateTime(iValue));
}
void TSQLPreparedStatement::SetTimeByName(const std::string& iName, TDateTime iValue) {
  Assign(ParamByName(iName), ftTime, TVariant::FromDateTime(iValue));
}
void TSQLPreparedStatement::SetTimestampByName(const std::string& iName, TDateTime iValue) {
  Assign(ParamByName(iName), ftDateTime, TVariant::FromDateTime(iValue));
}
void TSQLPreparedStatement::SetFloatByName(const std::string& iName, double iValue) {
  Assign(ParamByName(iName), ftFloat, iValue);
}
void TSQLPreparedStatement::SetBinaryStreamByName(const std::string& iName, const std::string& iValue) {
  Assign(ParamByName(iName), ftBlob, iValue);
}

void TSQLPreparedStatement::SetNull(int iIndex, TFieldType iFieldType) {
  // Memo NULLs are bound as wide memo, like memo values.
  Assign(ParamByIndex(iIndex), iFieldType == ftMemo ? ftWideMemo : iFieldType, TVariant(VariantNull));
}
void TSQLPreparedStatement::SetNullByName(const std::string& iName, TFieldType iFieldType) {
  Assign(ParamByName(iName), iFieldType == ftMemo ? ftWideMemo : iFieldType, TVariant(VariantNull));
}
void TSQLPreparedStatement::SetParamSize(int iIndex, int iSize) { ParamByIndex(iIndex).fSize = iSize; }
void TSQLPreparedStatement::SetParamSizeByName(const std::string& iName, int iSize) {
  ParamByName(iName).fSize = iSize;
}

// Compiles on the first execution rather than in the constructor, because Prepare is given the
// parameters with the types set by then.
void TSQLPreparedStatement::PrepareOnce() {
  if (fIsPrepared) return;
  auto command = fConnection->InternalConnection().CreateCommand(fCommand.fText);
  command->Prepare(fCommand.fParams);
  // The command is kept only after Prepare has succeeded. If Prepare throws, the local command is
  // freed, fIsPrepared stays false and the next execution tries again.
  fCommand.fDriverCommand = std::move(command);
  fIsPrepared = true;
}

namespace {

// The commands of a connection that Interrupt may stop.
class TInterruptibleSpan {
 public:
  // Pairs the begin and end calls by scope, so the span is closed also when the statement throws.
  explicit TInterruptibleSpan(sql::TSQLDriverConnection& iConnection) : fConnection(iConnection) {
    fConnection.BeginInterruptible();
  }
  ~TInterruptibleSpan() { fConnection.EndInterruptible(); }
  TInterruptibleSpan(const TInterruptibleSpan&) = delete;
  TInterruptibleSpan& operator=(const TInterruptibleSpan&) = delete;

 private:
  sql::TSQLDriverConnection& fConnection;
};

}  // namespace

// Runs iRun directly when the thread has no current request. Its return type is deduced from the
// body, so this definition must stand above the two execute methods that use it.
template <class F>
auto TSQLPreparedStatement::Interruptible(F&& iRun) {
  // A request given up by its caller stops its statement; the failure that
  // brings is the cancellation, not an error of the store.
  if (!CurrentRequestCancel()) return iRun();
  sql::TSQLDriverConnection& connection = fConnection->InternalConnection();
  // Ends after the hook, which waits for an interrupt under way.
  TInterruptibleSpan span(connection);
  // Throws here, before anything is compiled or run, if the request is already cancelled. The
  // callback runs on the cancelling thread and holds the connection by reference; that is sound
  // because the hook's destructor unregisters it while the statement still keeps the connection
  // alive.
  TRequestInterruptHook hook([&connection] { connection.Interrupt(); });
  try {
    return iRun();
  } catch (const ESQLError&) {
    // Asked only after a failure: a statement that finishes despite a cancel still returns its
    // result, and an error without a cancel passes on unchanged.
    if (hook.Canceled()) TRequestInterruptHook::Raise();
    throw;
  }
}

int64_t TSQLPreparedStatement::ExecuteUpdatePrepared() {
  // Compiling is inside the interruptible part too, so a cancel can also reach a first execution
  // that is still preparing.
  return Interruptible([this] {
    PrepareOnce();
    return fCommand.fDriverCommand->Execute(fCommand.fParams);
  });
}

TRef<ISQLResultSet> TSQLPreparedStatement::ExecuteQueryPrepared() {
  return Interruptible([this] {
    PrepareOnce();
    // Until the result set takes it, the table is freed here whatever happens.
    auto table = std::make_unique<sql::TSQLTable>();
    // The table is filled before the result set is made, since that takes its row count once, at
    // construction.
    fCommand.fDriverCommand->Open(fCommand.fParams, *table);
    return TRef<ISQLResultSet>(MakeRef<TSQLResultSet>(std::move(table)));
  });
}

}  // namespace tessaron
