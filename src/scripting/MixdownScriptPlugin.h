// Scripts and mixdown: where the program has its mixdown module, every
// script gets the procedures "MixdownPlaylist" and "MixdownPlaylistEx",
// which render a playlist into one audio file on the script's own thread and
// return when the file is complete (a failure raises in the script).
#pragma once

#include "scripting/ScriptingModule.h"

namespace tessaron {

class TMixdownScriptPlugin : public TBaseScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMixdownScriptPlugin, .ID = "MixdownScriptPlugin");
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>&) override {}
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

}  // namespace tessaron
