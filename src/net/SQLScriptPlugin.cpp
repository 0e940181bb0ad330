/*
 * Gives scripts SQL access by wrapping the SQL layer's connections, prepared statements and result
 * sets in script objects. A script calls CreateSQLConnection, gets a statement from the connection
 * and a result set from the statement; each method call arrives in Invoke as a slot number that
 * selects the matching SQL-layer call. The slot is the position of the signature in the lists of
 * TSQLImport, so those lists and the switches must change together. Column values and parameters
 * of variant type cross over through FromVariant and ToVariant.
 */
#include "net/SQLScriptPlugin.h"

#include <memory>

#include "framework/SQLConnection.h"
#include "interfaces/SQL.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {

namespace {

using scriptengine::HostCall;
using scriptengine::ScriptObject;
using scriptengine::Value;
using scriptengine::VK;

// Turns a column value into a script value, testing from the special to the general. SQL null and
// an empty variant stay distinct, and whatever is neither boolean nor a number becomes text.
Value FromVariant(const TVariant& iValue) {
  if (iValue.IsNull()) return Value::Null();
  if (iValue.IsEmpty()) return Value();
  if (iValue.Kind() == vkBoolean) return Value::Bool(iValue.AsBoolean());
  // Tested before the general numeric case so that large integers keep their digits:
  // 9007199254740993 passed through a double would come out as 9007199254740992.
  if (iValue.IsInteger()) return Value::Int(iValue.AsInt64());
  if (iValue.IsNumeric()) return Value::Float(iValue.AsDouble());
  return Value::Str(iValue.AsString());
}

// The way back, for the parameters of SetValue and SetValueByName. A script null becomes an SQL
// null, whereas nil, objects and other kinds without a case become an empty variant.
TVariant ToVariant(const Value& iValue) {
  switch (iValue.k) {
    case VK::Null: return TVariant(TVariantNull{});
    case VK::Int: return TVariant(int64_t(iValue.i));
    case VK::Float: return TVariant(iValue.d);
    // The script engine keeps a boolean in the integer member, so it is turned into a real bool
    // here; passed as it is, it would become an integer variant.
    case VK::Bool: return TVariant(iValue.i != 0);
    case VK::Str: return TVariant(iValue.s);
    default: return TVariant();
  }
}

// The script's value of a result set or statement (nil for none).
Value ObjectValue(const TRef<ISQLResultSet>& iObject);
// Both overloads are declared ahead because the wrapper classes call them in Invoke, while their
// definitions need those classes complete.
Value ObjectValue(const TRef<ISQLPreparedStatement>& iObject);

// A result set as the script's ISQLResultSet.
class TScriptResultSet : public ScriptObject {
 public:
  explicit TScriptResultSet(TRef<ISQLResultSet> iRows) : fRows(std::move(iRows)) {}
  void Invoke(const std::string&, int iSlot, HostCall& c) override {
    // Evaluated only in the cases that use it, since First and Next have no argument to read.
    const auto column = [&] { return int(c.Int(0)); };
    // The cases follow the ISQLResultSet list in CompileImport, counted from 0: GetValue is the
    // fourth signature and so slot 3. A signature inserted in the middle there shifts every later
    // case here.
    switch (iSlot) {
      case 0: c.Result = Value::Bool(fRows->First()); break;
      case 1: c.Result = Value::Bool(fRows->Next()); break;
      case 2: c.Result = Value::Bool(fRows->IsNull(column())); break;
      case 3: c.Result = FromVariant(fRows->GetValue(column())); break;
      case 4: c.Result = Value::Str(fRows->GetString(column())); break;
      case 5: c.Result = Value::Str(fRows->GetMemo(column())); break;
      case 6: c.Result = Value::Int(fRows->GetInt(column())); break;
      case 7: c.Result = Value::Float(fRows->GetFloat(column())); break;
      // Dates and times travel as floating-point numbers, matching the TDateTime results that the
      // script sees declared.
      case 8: c.Result = Value::Float(fRows->GetDate(column())); break;
      case 9: c.Result = Value::Float(fRows->GetTime(column())); break;
      case 10: c.Result = Value::Float(fRows->GetTimestamp(column())); break;
      case 11: c.Result = Value::Str(fRows->GetBinaryStream(column())); break;
      default: break;
    }
  }
  // The name must match exactly, including case; the second argument plays no part.
  bool Supports(const std::string& iInterface, const std::string&) override { return iInterface == "ISQLResultSet"; }

 private:
  TRef<ISQLResultSet> fRows;
};

// A prepared statement as the script's ISQLPreparedStatement.
class TScriptStatement : public ScriptObject {
 public:
  explicit TScriptStatement(TRef<ISQLPreparedStatement> iStatement) : fStatement(std::move(iStatement)) {}
  void Invoke(const std::string&, int iSlot, HostCall& c) override {
    // The reference is valid for the whole call because fStatement holds the object, and Wrap does
    // not create a wrapper around an empty reference.
    ISQLPreparedStatement& s = *fStatement;
    const auto index = [&] { return int(c.Int(0)); };
    const auto name = [&] { return c.Str(0); };
    // Slots 0 to 8 set a value by index and slots 9 to 17 set the same nine kinds by name, so a
    // named setter lies nine above its indexed twin: SetDate is 4 and SetDateByName is 13. A new
    // kind of value needs both cases and both signatures.
    switch (iSlot) {
      case 0: s.SetValue(index(), ToVariant(c.Arg(1))); break;
      case 1: s.SetInt(index(), c.Int(1)); break;
      case 2: s.SetString(index(), c.Str(1)); break;
      case 3: s.SetMemo(index(), c.Str(1)); break;
      case 4: s.SetDate(index(), c.Float(1)); break;
      case 5: s.SetTime(index(), c.Float(1)); break;
      case 6: s.SetTimestamp(index(), c.Float(1)); break;
      case 7: s.SetFloat(index(), c.Float(1)); break;
      case 8: s.SetBinaryStream(index(), c.Str(1)); break;
      case 9: s.SetValueByName(name(), ToVariant(c.Arg(1))); break;
      case 10: s.SetIntByName(name(), c.Int(1)); break;
      case 11: s.SetStringByName(name(), c.Str(1)); break;
      case 12: s.SetMemoByName(name(), c.Str(1)); break;
      case 13: s.SetDateByName(name(), c.Float(1)); break;
      case 14: s.SetTimeByName(name(), c.Float(1)); break;
      case 15: s.SetTimestampByName(name(), c.Float(1)); break;
      case 16: s.SetFloatByName(name(), c.Float(1)); break;
      case 17: s.SetBinaryStreamByName(name(), c.Str(1)); break;
      // The script passes the ordinal of its own TFieldType, which is cast without a lookup. The
      // names declared in CompileImport must therefore stay in the SQL layer's order; ftInteger,
      // for example, arrives as 2.
      case 18: s.SetNull(index(), TFieldType(c.Int(1))); break;
      case 19: s.SetNullByName(name(), TFieldType(c.Int(1))); break;
      case 20: s.SetParamSize(index(), int(c.Int(1))); break;
      case 21: s.SetParamSizeByName(name(), int(c.Int(1))); break;
      // The result set comes back in a wrapper of its own, or as nil when the SQL layer returns
      // none.
      case 22: c.Result = ObjectValue(s.ExecuteQueryPrepared()); break;
      case 23: c.Result = Value::Int(s.ExecuteUpdatePrepared()); break;
      default: break;
    }
  }
  bool Supports(const std::string& iInterface, const std::string&) override {
    return iInterface == "ISQLPreparedStatement";
  }

 private:
  TRef<ISQLPreparedStatement> fStatement;
};

// A connection as the script's ISQLConnection.
class TScriptConnection : public ScriptObject {
 public:
  explicit TScriptConnection(TRef<ISQLConnection> iConnection) : fConnection(std::move(iConnection)) {}
  void Invoke(const std::string&, int iSlot, HostCall& c) override {
    // Slots in the order of the ISQLConnection list. Only PrepareStatement and PingServer have a
    // result; the transaction calls leave c.Result as it was.
    switch (iSlot) {
      case 0: c.Result = ObjectValue(fConnection->PrepareStatement(c.Str(0))); break;
      case 1: c.Result = Value::Bool(fConnection->PingServer()); break;
      // Cast from the script's ordinal like the field types, so ilReadCommitted arrives as 2 and
      // the declared order matters.
      case 2: fConnection->SetIsolationLevel(TSQLIsolationLevel(c.Int(0))); break;
      case 3: fConnection->BeginTransaction(); break;
      case 4: fConnection->CommitTransaction(); break;
      case 5: fConnection->RollbackTransaction(); break;
      default: break;
    }
  }
  bool Supports(const std::string& iInterface, const std::string&) override { return iInterface == "ISQLConnection"; }

 private:
  TRef<ISQLConnection> fConnection;
};

// Puts an SQL object into a script value. The value shares ownership of the wrapper and the
// wrapper holds the SQL object, so the object remains available while a script variable refers to
// it.
template <class Wrapper, class I>
Value Wrap(const TRef<I>& iObject) {
  Value value;
  // Returning nil here lets a script test for a missing object, and it spares the wrappers a null
  // check in each case of Invoke.
  if (!iObject) return value;  // nil
  value.k = VK::Obj;
  value.o = std::make_shared<Wrapper>(iObject);
  return value;
}

Value ObjectValue(const TRef<ISQLResultSet>& iObject) { return Wrap<TScriptResultSet>(iObject); }
Value ObjectValue(const TRef<ISQLPreparedStatement>& iObject) {
  return Wrap<TScriptStatement>(iObject);
}

class TSQLImport : public TInterfacedObject, public virtual IScriptBinding {
 public:
  // Declares each type before the first signature that names it: the two enumerations, then result
  // set, statement and connection, and last the function that returns a connection. Keep that
  // order when adding to it.
  void CompileImport(scriptengine::Script& ioEngine) override {
    ioEngine.AddType("TSQLIsolationLevel",
                     "( ilUnspecified, ilDirtyRead, ilReadCommitted, ilRepeatableRead, ilSnapshot, ilSerializable )");
    // The SQL layer's field types, in its order.
    ioEngine.AddType("TFieldType",
                     "( ftUnknown, ftString, ftInteger, ftLargeint, ftBoolean, ftFloat, ftDate, ftTime, ftDateTime, "
                     "ftBlob, ftMemo, ftWideString, ftWideMemo )");
    ioEngine.AddInterface(
        "ISQLResultSet", "IUNKNOWN", "{D2F0F3A4-5B8E-4C1A-9E37-0C6B2D8A41F1}",
        {"Function First : boolean", "Function Next : boolean", "Function IsNull( const iColumn : integer) : boolean",
         "Function GetValue( const iColumn : integer) : Variant",
         "Function GetString( const iColumn : integer) : string",
         "Function GetMemo( const iColumn : integer) : string", "Function GetInt( const iColumn : integer) : integer",
         "Function GetFloat( const iColumn : integer) : double",
         "Function GetDate( const iColumn : integer) : TDateTime",
         "Function GetTime( const iColumn : integer) : TDateTime",
         "Function GetTimestamp( const iColumn : integer) : TDateTime",
         "Function GetBinaryStream( const iColumn : integer) : RawByteString"});
    // These 24 signatures are slots 0 to 23 of TScriptStatement::Invoke, ending with the two
    // Execute functions at 22 and 23.
    ioEngine.AddInterface(
        "ISQLPreparedStatement", "IUNKNOWN", "{6A41C9E2-0D7B-4F35-8B1E-93C5A7D2E604}",
        {"Procedure SetValue( iIndex : integer; iValue : Variant)",
         "Procedure SetInt( iIndex : integer; iValue : integer)",
         "Procedure SetString( iIndex : integer; iValue : string)",
         "Procedure SetMemo( iIndex : integer; iValue : string)",
         "Procedure SetDate( iIndex : integer; iValue : TDateTime)",
         "Procedure SetTime( iIndex : integer; iValue : TDateTime)",
         "Procedure SetTimestamp( iIndex : integer; iValue : TDateTime)",
         "Procedure SetFloat( iIndex : integer; iValue : double)",
         "Procedure SetBinaryStream( iIndex : integer; iValue : RawByteString)",
         "Procedure SetValueByName( iName : string; iValue : Variant)",
         "Procedure SetIntByName( iName : string; iValue : integer)",
         "Procedure SetStringByName( iName : string; iValue : string)",
         "Procedure SetMemoByName( iName : string; iValue : string)",
         "Procedure SetDateByName( iName : string; iValue : TDateTime)",
         "Procedure SetTimeByName( iName : string; iValue : TDateTime)",
         "Procedure SetTimestampByName( iName : string; iValue : TDateTime)",
         "Procedure SetFloatByName( iName : string; iValue : double)",
         "Procedure SetBinaryStreamByName( iName : string; iValue : RawByteString)",
         "Procedure SetNull( iIndex : integer; iFieldType : TFieldType)",
         "Procedure SetNullByName( iName : string; iFieldType : TFieldType)",
         "Procedure SetParamSize( iIndex : integer; iSize : integer)",
         "Procedure SetParamSizeByName( iName : string; iSize : integer)",
         "Function ExecuteQueryPrepared : ISQLResultSet", "Function ExecuteUpdatePrepared : integer"});
    // Six signatures for slots 0 to 5 of TScriptConnection::Invoke.
    ioEngine.AddInterface("ISQLConnection", "IUNKNOWN", "{B787F7BD-1F74-4FA8-AC99-99CBBF984579}",
                          {"Function PrepareStatement( iSQL : string) : ISQLPreparedStatement",
                           "Function PingServer : boolean", "Procedure SetIsolationLevel( iLevel : TSQLIsolationLevel)",
                           "Procedure BeginTransaction", "Procedure CommitTransaction",
                           "Procedure RollbackTransaction"});
    // The script's entry point to everything above. The callback captures nothing, so it does not
    // depend on the lifetime of this binding, and an exception from opening the connection passes
    // through to the engine.
    ioEngine.AddFunction("Function CreateSQLConnection( iConnectionString : string) : ISQLConnection",
                         [](HostCall& c) { c.Result = Wrap<TScriptConnection>(CreateSQLConnection(c.Str(0))); });
  }
};

}  // namespace

// Each script gets a binding of its own, handed over in a reference at once so that no bare
// pointer is left to delete.
void TSQLDatabasesScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  iScript->AddPSPlugin(TRef<IScriptBinding>(new TSQLImport()));
}

}  // namespace tessaron
