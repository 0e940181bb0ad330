// Scripts and the streaming encoder: every script sees the encoder's types
// and interfaces (the binding units "BassStreamingTypes" and
// "BassStreamingInterfaces") and the function "Encoder", which returns the
// encoder (IBassStreamingEncoder).
#pragma once

#include "scripting/ScriptingModule.h"

namespace tessaron {

class TBassStreamingScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassStreamingScriptPlugin, .ID = "BassStreamingScriptPlugin");
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

}  // namespace tessaron
