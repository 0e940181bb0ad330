// The script functions of the remote modules: MIDI output and MIDI events
// for notification scripts, the window-message, IO-Warrior and K8055 remotes
// of the remote list, and the sound cards' mixers.
#pragma once

#include <functional>
#include <string>

#include "framework/InstanceObject.h"
#include "scripting/ScriptingModule.h"

namespace tessaron {

// MidiOutOpen, MidiOutClose, MidiOut, MidiOutSysEx, MidiOutListDevices and
// midiOutGetNumDevs over one process-wide table of open outputs.
class TMidiScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override {}
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

// Calls a notification script's OnMidiMessage(Device, Status, Data1, Data2)
// for "MIDI_MESSAGE" and OnMidiSysex(Device, Data) for "MIDI_SYSEX".
class TMidiNotificationScriptPlugin : public TInstanceObject, public virtual INotificationScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMidiNotificationScriptPlugin, .ID = "MidiNotificationScriptPlugin");
  using TInstanceObject::TInstanceObject;
  void OnCompile(const TRef<IScript>& iScript) override {}
  void AfterCompile(const TRef<IScript>& iScript) override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  std::function<void(const TVariantArray&)> fOnMidiMessage;
  std::function<void(const TVariantArray&)> fOnMidiSysex;
};

// "WMClientRemote(iIndex)" and "SetWMClientOutput(iIndex, iNumber, iValue)".
class TWMClientScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

// "IOWarriorRemote(iIndex)".
class TIOWarriorScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

// "K8055Remote(iIndex)".
class TVellemanScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

// "MixerCount" and "Mixer(iIndex)" (an IMixer of that card; the interface
// is one of the program-wide names every script has).
class TMixerScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override {}
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

}  // namespace tessaron
