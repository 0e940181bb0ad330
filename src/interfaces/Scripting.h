// What the windows and modules use of the scripting module: a compiled
// script's procedures and the plug-ins that notification scripts carry.
#pragma once

#include <functional>
#include <string>

#include "interfaces/Interface.h"
#include "interfaces/Variant.h"

namespace tessaron {

class IBaseMessage;

// A compiled script.
class IScript : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3F0B7C52-6A41-4E7B-9D1A-8C2E5B7F4A90}");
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

}  // namespace tessaron
