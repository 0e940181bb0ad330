// Hardware I/O ports for scripts: "function IOPort(iPort: word): IIOPort;"
// gives a port object per address. On Linux the ports are reached through
// the port device ("/dev/port", which needs the raw I/O capability); where
// the process may not open it, creating a port object fails with a clear
// error and the script's other functions keep working.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Scripting.h"
#include "scripting/ScriptingModule.h"

namespace tessaron {

// The device the ports are read and written through ("scripting",
// "IOPort", "Device"; default "/dev/port"): byte n of it is port n.
std::string IOPortDevice(const TRef<IInstanceData>& iInstance);

// A new port object for the address; raises when the port device cannot
// be opened (a later call tries again).
TRef<IIOPort> CreateIOPort(const std::string& iDevice, uint16_t iPort);

class TInpOut32ScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInpOut32ScriptPlugin, .ID = "InpOut32ScriptPlugin");
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

}  // namespace tessaron
