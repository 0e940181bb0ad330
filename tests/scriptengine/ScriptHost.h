// A small host for the engine's tests: output collected, a few host
// functions, an interface with a parent and an exception class.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "scriptengine/ScriptEngine.h"

namespace tessaron::scriptengine::testing {

// A list of strings reached through IStringItems (parent IItemCount).
class TestList : public ScriptObject {
 public:
  // Public so that host code holding the object can reach the strings directly. Scripts get at
  // them through the slots below.
  std::vector<std::string> Items;
  // Slots count on through the parent: IItemCount's one method takes slot 0, so the methods of
  // IStringItems start at 1, in the order in which AddTestBindings lists them. Changing that list
  // without the cases here would run the wrong method. An unknown slot leaves the call untouched.
  void Invoke(const std::string& iInterface, int iSlot, HostCall& ioCall) override {
    switch (iSlot) {
      case 0:  // IItemCount.GetCount
        ioCall.Result = Value::Int(static_cast<int64_t>(Items.size()));
        break;
      case 1:  // IStringItems.GetItem
        // A negative index turns into a huge size_t in the cast, so at() throws std::out_of_range
        // for it just as for one past the end.
        ioCall.Result = Value::Str(Items.at(static_cast<size_t>(ioCall.Int(0))));
        break;
      case 2:  // IStringItems.Add
        Items.push_back(ioCall.Str(0));
        break;
      case 3:  // IStringItems.Clear
        Items.clear();
        break;
      case 4:  // IStringItems.Find(const iText : string; out oIndex : integer) : boolean
        // The first match wins when a text is in the list twice, and the comparison is exact, case
        // included.
        for (size_t i = 0; i < Items.size(); ++i)
          if (Items[i] == ioCall.Str(0)) {
            ioCall.Arg(1) = Value::Int(static_cast<int64_t>(i));
            ioCall.Result = Value::Bool(true);
            return;
          }
        // The out argument is written on a miss too, so the script's variable does not keep an
        // older index.
        ioCall.Arg(1) = Value::Int(-1);
        ioCall.Result = Value::Bool(false);
        break;
    }
  }
  // Decides by name alone and ignores the second argument. IMarker has the same parent but is not
  // named here, so a TestList denies supporting it.
  bool Supports(const std::string& iInterface, const std::string&) override {
    return iInterface == "IItemCount" || iInterface == "IStringItems";
  }
};

struct ScriptRun {
  bool Compiled = false;
  std::string Output;
  std::string Messages;  // compile messages, or the run-time error
};

// Call it before Compile, since the programs use these names. The output callback and SystemLog
// both keep a reference to ioOutput, so the string must outlive the script; sharing it keeps
// written text and log lines in the order they happened.
inline void AddTestBindings(Script& ioScript, std::string& ioOutput) {
  ioScript.SetOutput([&ioOutput](const std::string& s) { ioOutput += s; });
  ioScript.AddConstant("MAX_REGION", "LongInt", Value::Int(255));
  ioScript.AddConstant("ccGUI", "String", Value::Str("gui"));
  ioScript.AddConstant("cdForceUpdate", "LongWord", Value::Int(0x08000000));
  ioScript.AddClass("EMessage", "Exception");
  ioScript.AddType("TPlayerState", "( psEmpty, psLoading, psLoaded, psPlaying, psPaused, psStopped )");
  ioScript.AddType("TPlayerStates", "set of TPlayerState");
  ioScript.AddType("TTimeValue", "double");
  ioScript.AddType("TObjectID", "int64");
  ioScript.AddType("TIntegerArray", "array of integer");
  ioScript.AddType("TNodeData", "record Caption : string; Duration : TTimeValue; SubType : integer; end");
  // Names the interface without methods; the later call with the same GUID brings the parent
  // IItemCount and the method list.
  ioScript.AddInterface("IStringItems", "IUnknown", "{B0A1C2D3-0000-4000-8000-000000000002}");  // forward
  ioScript.AddInterface("IItemCount", "IUnknown", "{B0A1C2D3-0000-4000-8000-000000000001}",
                        {"Function GetCount : integer"});
  ioScript.AddInterface("IStringItems", "IItemCount", "{B0A1C2D3-0000-4000-8000-000000000002}",
                        {"Function GetItem( iIndex : integer) : string", "Procedure Add( iText : string)",
                         "Procedure Clear", "Function Find( const iText : string; out oIndex : integer) : boolean"});
  ioScript.AddInterface("IMarker", "IItemCount", "{B0A1C2D3-0000-4000-8000-000000000003}");
  ioScript.AddType("TItemsProc", "Procedure ( iItems : IStringItems)");
  // Each call makes a new, empty list. The value needs both its kind and its object set, and the
  // shared pointer keeps the list alive after the lambda returns.
  ioScript.AddFunction("Function CreateList : IStringItems", [](HostCall& c) {
    Value v;
    v.k = VK::Obj;
    v.o = std::make_shared<TestList>();
    c.Result = v;
  });
  // Has the same name as the method of IItemCount; the fixed 42 lets a test tell which of the two
  // a script reached.
  ioScript.AddFunction("Function GetCount : integer", [](HostCall& c) { c.Result = Value::Int(42); });
  ioScript.AddFunction("Procedure SystemLog( iMessage : string)",
                       [&ioOutput](HostCall& c) { ioOutput += "LOG: " + c.Str(0) + "\n"; });
  ioScript.AddFunction("Function AddInts( a, b : integer) : integer",
                       [](HostCall& c) { c.Result = Value::Int(c.Int(0) + c.Int(1)); });
  // Arguments 0 to 3 get 5, 4, 3 and 2. Argument 4 is a var parameter, read before it is written:
  // "x" comes back as "xbeta", which shows that the value travels both ways.
  ioScript.AddFunction("Procedure GetProductVersion( out oMajor, oMinor, oRelease, oBuild : integer; var oBetaname : string)",
                       [](HostCall& c) {
                         for (int i = 0; i < 4; ++i) c.Arg(i) = Value::Int(5 - i);
                         c.Arg(4) = Value::Str(c.Str(4) + "beta");
                       });
  // Throws under the class name EMessage, registered above as a child of Exception, so that a
  // script can meet a host's exception by its class.
  ioScript.AddFunction("Procedure HostRaise( iText : string)",
                       [](HostCall& c) { throw ScriptException("EMessage", c.Str(0)); });
  // An enumeration value crosses as its ordinal: counted from psEmpty as 0, 3 is psPlaying.
  ioScript.AddFunction("Function GetPlayerState : TPlayerState", [](HostCall& c) { c.Result = Value::Int(3); });
  // A record arrives as an AggObj with its fields in declared order, so v[0] is Caption. Moving
  // the fields of TNodeData means changing this index. An argument that is no AggObj gives an
  // empty string.
  ioScript.AddFunction("Function NodeCaption( iNode : TNodeData) : string", [](HostCall& c) {
    auto* a = dynamic_cast<AggObj*>(c.Arg(0).o.get());
    c.Result = Value::Str(a ? ValueToString(a->v[0]) : std::string());
  });
}

}  // namespace tessaron::scriptengine::testing
