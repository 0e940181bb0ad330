// What the remote modules' script plug-ins share: a remote handed to a
// script as a host object, the declarations of its interface, constants and
// types, and the n-th remote of a kind with the two error texts scripts see.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/TextFormat.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Scripting.h"
#include "remotes/RemoteAction.h"
#include "scriptengine/ScriptEngine.h"

namespace tessaron {

inline scriptengine::Value ObjectValue(std::shared_ptr<scriptengine::Obj> iObject) {
  scriptengine::Value v;
  v.k = scriptengine::VK::Obj;
  v.o = std::move(iObject);
  return v;
}

// A remote as a script's host object: the slots of its interface's
// declarations, in their order, reach Invoke.
template <class T>
class TRemoteScriptObject : public scriptengine::ScriptObject {
 public:
  explicit TRemoteScriptObject(TRef<T> iRemote) : fRemote(std::move(iRemote)) {}
  bool Supports(const std::string& iInterface, const std::string&) override { return iInterface == fName; }
  const TRef<T>& Remote() const noexcept { return fRemote; }

 protected:
  TRef<T> fRemote;
  std::string fName;
};

// The declarations of one interface, applied to each script.
class TInterfaceBinding : public TInterfacedObject, public virtual IScriptBinding {
 public:
  TInterfaceBinding(std::string iName, std::string iGUID, std::vector<std::string> iOperations)
      : fName(std::move(iName)), fGUID(std::move(iGUID)), fOperations(std::move(iOperations)) {}
  void CompileImport(scriptengine::Script& ioEngine) override {
    ioEngine.AddInterface(fName, "IUnknown", fGUID, fOperations);
  }

 private:
  std::string fName, fGUID;
  std::vector<std::string> fOperations;
};

// Integer constants (and types) of a remote family, applied to each script.
class TConstantsBinding : public TInterfacedObject, public virtual IScriptBinding {
 public:
  TConstantsBinding(std::vector<std::pair<std::string, int64_t>> iConstants,
                    std::vector<std::pair<std::string, std::string>> iTypes = {})
      : fConstants(std::move(iConstants)), fTypes(std::move(iTypes)) {}
  void CompileImport(scriptengine::Script& ioEngine) override {
    for (const auto& [name, text] : fTypes) ioEngine.AddType(name, text);
    for (const auto& [name, value] : fConstants) ioEngine.AddConstant(name, "LongInt", scriptengine::Value::Int(value));
  }

 private:
  std::vector<std::pair<std::string, int64_t>> fConstants;
  std::vector<std::pair<std::string, std::string>> fTypes;
};

// A generated binding unit of the remote modules ("SASInterface"); the
// first call makes the remote modules' units known to the bindings.
TRef<IScriptBinding> RemoteUnitBinding(const std::string& iUnit);

// The remote number iIndex among those implementing T; "No such remote (%d)." without one.
template <class T>
TRef<T> NumberedRemote(const TRef<IInstanceData>& iInstance, int64_t iIndex) {
  try {
    return FindRemoteOfKind<T>(iInstance, int32_t(iIndex));
  } catch (const EListError&) {
    throw EMessage(FormatMessageText("No such remote (%d).", {std::to_string(iIndex)}));
  }
}

// The same with "Unable to locate remote: %s" and the lookup's message.
template <class T>
TRef<T> LocatedRemote(const TRef<IInstanceData>& iInstance, int64_t iIndex) {
  try {
    return FindRemoteOfKind<T>(iInstance, int32_t(iIndex));
  } catch (const std::exception& e) {
    throw EMessage(FormatMessageText("Unable to locate remote: %s", {e.what()}));
  }
}

}  // namespace tessaron
