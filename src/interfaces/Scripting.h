// What the windows and modules use of the scripting module: a compiled
// script's procedures and the plug-ins that notification scripts carry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/Interface.h"
#include "interfaces/Variant.h"

namespace tessaron {

namespace scriptengine {
class Script;
class HostCall;
struct Obj;
}  // namespace scriptengine

class IBaseMessage;
class IScript;

// A binding of host declarations (types, constants, interfaces, exception
// classes) that a script plug-in adds to each new script; the script applies
// it to its engine before the plug-ins declare their functions.
class IScriptBinding : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5C0E7B3A-2F64-4D19-9E8B-7A1D3C5F9B20}");
  virtual void CompileImport(scriptengine::Script& ioEngine) = 0;
};

// A value handed to a script procedure (GetProcMethodWithParameters) that
// the script sees as a host object: a remote passed to a notification
// procedure, for instance.
class IScriptObjectSource : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0F3B7A52-9C1D-4E6A-8B20-5D4C3E2F1A97}");
  virtual std::shared_ptr<scriptengine::Obj> GetScriptObject() = 0;
};

// A script as plug-ins and its owner see it.
class IScript : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{62E14A86-ACFD-47B6-A4A7-203C2867E603}");
  // A host routine with its declaration ("procedure SystemLog(iMessage:
  // string);"); a declaration the compiler rejects leaves the routine out of
  // the script's reach. Called from a plug-in's OnCompile.
  virtual void AddFunction(const std::string& iDeclaration, std::function<void(scriptengine::HostCall&)> iFunction) {}
  // A binding, applied at every compilation before the plug-ins' functions.
  virtual void AddPSPlugin(const TRef<IScriptBinding>& iBinding) {}
  // Compiles the script text; raises with every compiler message.
  virtual void Compile() {}
  // Runs the main block; raises "Runtime error: (%d,%d) %s".
  virtual void Execute() {}
  // The script's procedure without parameters of that upper-case name, or an
  // empty function when the script has none.
  virtual std::function<void()> GetProcMethod(const std::string& iName) = 0;
  // The script's procedure of that upper-case name called with values (the
  // engine converts them to the procedure's parameter types), or an empty
  // function when the script has none.
  virtual std::function<void(const TVariantArray& iParameters)> GetProcMethodWithParameters(const std::string& iName) {
    return {};
  }
};

// Adds functions and bindings of a module to every script: the script makes
// one plug-in of every class registered under this key (highest priority
// first), calls OnCreate at once, OnCompile before each compilation and
// Finalize when the script goes.
class IScriptPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3E7D1010-5A3B-420D-87B4-AE41B911ECCF}");
  virtual void OnCreate(const TRef<IScript>& iScript) = 0;
  virtual void OnCompile(const TRef<IScript>& iScript) = 0;
  virtual void Finalize() = 0;
};

// Adds events of a module to notification scripts: the script host makes one
// plug-in per script from every class registered under this key.
class INotificationScriptPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{ACB9E607-206A-4DF7-8D22-FD8E625A7FE0}");
  // Before the script is compiled.
  virtual void OnCompile(const TRef<IScript>& iScript) = 0;
  // After compiling: the plug-in looks up the procedures it calls.
  virtual void AfterCompile(const TRef<IScript>& iScript) = 0;
  // Every message the script host receives.
  virtual void ProcessMessage(const TRef<IBaseMessage>& iMessage) = 0;
};

// A script file that stays loaded while the playout runs; the system calls
// its procedures when things happen.
class INotificationScript : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{BFF608B9-7FA0-480B-8150-6EE274851F6D}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
};

// A hardware I/O port, by its address, as scripts reach it (IOPort).
class IIOPort : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{428CE516-C168-4C44-A468-D482D12355CC}");
  virtual uint8_t Read() = 0;
  virtual void Write(uint8_t iValue) = 0;
  // Read, combine with iValue, write back.
  virtual void WriteAND(uint8_t iValue) = 0;
  virtual void WriteOR(uint8_t iValue) = 0;
  virtual void WriteXOR(uint8_t iValue) = 0;
};

// The configured notification scripts ("scripting", "NotificationScript<n>").
class INotificationScriptList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{948606A0-8914-4F00-B932-5DD93EDD8B80}");
};

}  // namespace tessaron
