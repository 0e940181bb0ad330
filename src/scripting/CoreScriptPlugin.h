// The script plug-in every script gets first: the program-wide bindings
// (types, interfaces, the interface list, XML) and the core functions that
// reach the engine, the databases, the configuration and the system log.
#pragma once

#include <string>

#include "interfaces/Engine.h"
#include "scripting/ScriptingModule.h"

namespace tessaron {

class TCoreScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCoreScriptPlugin, .ID = "CoreScriptPlugin");
  using TBaseScriptPlugin::TBaseScriptPlugin;

  // Adds the bindings: the interface list, XML, the program's types, then
  // its interfaces.
  void OnCreate(const TRef<IScript>& iScript) override;
  // Declares the core functions.
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}

 private:
  // The selections of SelectPlaylist and SelectDatabase, this script's own.
  TRef<IPlaybackControl> fSelectedPlaybackControl;
  int32_t fSelectedDatabase = 0;
};

// The music database's types, constants, exceptions and interfaces.
class TDBLiteScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBLiteScriptPlugin, .ID = "DBLiteScriptPlugin");
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>&) override {}
  void Finalize() override {}
};

// The audio library's interfaces, types and constants (the devices, the
// record devices, the effect plug-ins, the file encoder).
class TBassAudioScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBassAudioScriptPlugin, .ID = "BassAudioScriptPlugin");
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>&) override {}
  void Finalize() override {}
};

// A binding of one generated unit ("TessaronInterfaces"); raises when no
// unit has that name.
TRef<IScriptBinding> CreateUnitBinding(const std::string& iUnitName);

}  // namespace tessaron
