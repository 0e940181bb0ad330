// The modules of the remote controls.
//
// TCoreRemoteModule ("Core Remote Mechanisms"): the local and system-wide
// hotkey remotes and the serial-line remote, with their dialogs.
// TWindowsMidiModule ("ALSA MIDI Interface"): the MIDI remote and its
// dialog (the MIDI input and output of the system: the ALSA sequencer).
#pragma once

#include <string>

#include "app/BaseModule.h"

namespace tessaron {

class TCoreRemoteModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TWindowsMidiModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
