/*
 * Registers script functions at compile time, each bound to a lambda that reads its arguments by
 * position from the host call. The MIDI output functions share one process-wide table of devices
 * under a lock, and a device has to be opened before it can send or be closed. MIDI input runs the
 * other way: after compiling, the script's handlers are looked up, and incoming messages are then
 * passed to them. The functions for remotes look the remote up by number on every call, so they
 * hold no remote between calls.
 */
#include "remotes/RemoteScriptPlugins.h"

#include <map>
#include <mutex>

#include "framework/BaseList.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "remotes/IOWarriorRemote.h"
#include "remotes/K8055Remote.h"
#include "remotes/MidiDevices.h"
#include "remotes/MixerActions.h"
#include "remotes/RemoteAction.h"
#include "remotes/RemoteScriptSupport.h"
#include "remotes/WMClientRemote.h"
#include "scriptengine/ScriptEngine.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

using scriptengine::HostCall;
using scriptengine::Value;
using scriptengine::VK;

namespace {

// ---- MIDI output -------------------------------------------------------------

// Shared by every script: a device opened by one script is used and closed
// by another.  Calls hold the lock for their whole run.
std::mutex gMidiOutLock;
// Created on first use. The map owns the outputs, so erasing or replacing an entry destroys that
// output. Callers must hold gMidiOutLock, since the map has no protection of its own.
std::map<int32_t, std::unique_ptr<IMidiOutput>>& MidiOutputs() {
  static std::map<int32_t, std::unique_ptr<IMidiOutput>> outputs;
  return outputs;
}

// A script text as bytes, one byte per character (characters above 255 as "?").
std::string TextToBytes(const std::string& iText) {
  std::string bytes;
  for (size_t i = 0; i < iText.size();) {
    const uint8_t c = uint8_t(iText[i]);
    uint32_t cp = c;
    size_t n = 1;
    // Scripts pass text as UTF-8, so a byte from 0x80 up arrives as two: C3 B0 gives 3 << 6 | 0x30
    // = 0xF0, the byte that starts a SysEx message.
    if (c >= 0xC0 && c < 0xE0 && i + 1 < iText.size()) cp = (c & 0x1Fu) << 6 | (uint8_t(iText[i + 1]) & 0x3Fu), n = 2;
    else if (c >= 0xE0 && c < 0xF0) cp = 0x100, n = 3;
    else if (c >= 0xF0) cp = 0x100, n = 4;
    // Longer sequences carry the marker 0x100 and so end up here as one "?", while n skips all
    // their bytes. A two-byte character above 255 takes the same way: C4 80 is 256 and becomes
    // "?".
    bytes.push_back(cp < 256 ? char(cp) : '?');
    i += n;
  }
  return bytes;
}

// Opens nothing: it finds an output that MidiOutOpen has stored, and throws for a negative number
// or a device that is not open. The reference lasts only as long as the map entry, so the caller
// keeps the lock while using it.
IMidiOutput& OpenMidiOutput(int32_t iDevice) {
  if (iDevice < 0) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iDevice)}));
  auto it = MidiOutputs().find(iDevice);
  if (it == MidiOutputs().end() || !it->second)
    throw EMessage(FormatMessageText("MIDI device %d is not open", {std::to_string(iDevice)}));
  return *it->second;
}

}  // namespace

// ---- MIDI ----------------------------------------------------------------------

void TMidiScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The lambda captures this copy instead of the plug-in, so the registered function does not
  // depend on the plug-in object.
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("procedure MidiOutOpen(iDevice: integer);", [](HostCall& c) {
    std::lock_guard lock(gMidiOutLock);
    const int32_t device = int32_t(c.Int(0));
    if (device < 0) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(device)}));
    int32_t error = 0;
    // The new output is opened before the map is touched. If that fails, the exception leaves an
    // output already stored under this number in place; on success the new one replaces it.
    std::unique_ptr<IMidiOutput> output = MidiSystem().OpenOutput(device, error);
    if (!output)
      throw EMessage(FormatMessageText("MidiOutOpen (device %d): Error %d", {std::to_string(device), std::to_string(error)}));
    MidiOutputs()[device] = std::move(output);
  });
  iScript->AddFunction("procedure MidiOutClose(iDevice: integer);", [](HostCall& c) {
    std::lock_guard lock(gMidiOutLock);
    // Called only for its checks: closing a device that is not open throws instead of passing
    // silently, as erase alone would.
    OpenMidiOutput(int32_t(c.Int(0)));
    MidiOutputs().erase(int32_t(c.Int(0)));
  });
  iScript->AddFunction("procedure MidiOut(iDevice: integer; iStatus, iData1, iData2: byte);", [](HostCall& c) {
    std::lock_guard lock(gMidiOutLock);
    // Packs the message with the status in the lowest byte; the masks keep each value within its
    // own byte. Status 0x90 with data 60 and 100 gives 0x643C90.
    OpenMidiOutput(int32_t(c.Int(0)))
        .SendShort(uint32_t(c.Int(1) & 0xFF) + uint32_t(c.Int(2) & 0xFF) * 256u + uint32_t(c.Int(3) & 0xFF) * 65536u);
  });
  iScript->AddFunction("procedure MidiOutSysEx(iDevice: integer; iData: string);", [](HostCall& c) {
    std::lock_guard lock(gMidiOutLock);
    IMidiOutput& output = OpenMidiOutput(int32_t(c.Int(0)));
    const std::string data = TextToBytes(c.Str(1));
    // Tested after the device lookup, so a closed device is reported before empty data.
    if (data.empty()) throw ERangeError("Range check error");
    output.SendSysEx(data);
  });
  iScript->AddFunction("procedure MidiOutListDevices;", [instance](HostCall&) {
    // Needs no lock, because it asks the MIDI system and leaves the table of open outputs alone.
    const std::vector<std::string> devices = MidiSystem().OutputDevices();
    if (devices.empty()) LogTo(instance, lcInfo, "No MIDI output devices found.");
    for (size_t i = 0; i < devices.size(); ++i)
      LogTo(instance, lcInfo, FormatMessageText("Device %d: %s", {std::to_string(i), devices[i]}));
  });
  iScript->AddFunction("function midiOutGetNumDevs: cardinal;",
                       [](HostCall& c) { c.Result = Value::Int(int64_t(MidiSystem().OutputDevices().size())); });
}

void TMidiNotificationScriptPlugin::AfterCompile(const TRef<IScript>& iScript) {
  // Runs after each compile and replaces both handlers. A null script empties them, which makes
  // ProcessMessage pass over MIDI messages.
  fOnMidiMessage = iScript ? iScript->GetProcMethodWithParameters("ONMIDIMESSAGE") : nullptr;
  fOnMidiSysex = iScript ? iScript->GetProcMethodWithParameters("ONMIDISYSEX") : nullptr;
}

void TMidiNotificationScriptPlugin::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TInstanceObject::ProcessMessage(iMessage);
  if (!iMessage) return;
  const std::string& type = iMessage->GetMessageType();
  // The count is tested before the items are read, so a message with fewer than four is ignored;
  // further items are not passed on.
  if (fOnMidiMessage && type == "MIDI_MESSAGE" && iMessage->GetDataCount() >= 4) {
    fOnMidiMessage({TVariant(iMessage->GetData(0).AsInteger()), TVariant(iMessage->GetData(1).AsInteger()),
                    TVariant(iMessage->GetData(2).AsInteger()), TVariant(iMessage->GetData(3).AsInteger())});
  } else if (fOnMidiSysex && type == "MIDI_SYSEX" && iMessage->GetDataCount() >= 2) {
    fOnMidiSysex({TVariant(iMessage->GetData(0).AsInteger()), TVariant(iMessage->GetData(1).AsString())});
  }
}

// ---- window messages, IO-Warrior, K8055 ---------------------------------------------

void TWMClientScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  iScript->AddPSPlugin(RemoteUnitBinding("WMClientInterface"));
}

void TWMClientScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function WMClientRemote(iIndex: integer): IWMClientRemote;", [instance](HostCall& c) {
    // An index without a remote reaches the script as the EMessage "No such remote (n).".
    c.Result = bindings::WrapInterface(NumberedRemote<IWMClientRemote>(instance, c.Int(0)));
  });
  iScript->AddFunction("procedure SetWMClientOutput(iIndex, iNumber, iValue: integer);", [instance](HostCall& c) {
    NumberedRemote<IWMClientRemote>(instance, c.Int(0))->SetOutput(int32_t(c.Int(1)), int32_t(c.Int(2)));
  });
}

void TIOWarriorScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  iScript->AddPSPlugin(RemoteUnitBinding("IOWarriorInterface"));
}

void TIOWarriorScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function IOWarriorRemote(iIndex: integer): IIOWarriorRemote;", [instance](HostCall& c) {
    c.Result = bindings::WrapInterface(NumberedRemote<IIOWarriorRemote>(instance, c.Int(0)));
  });
}

void TVellemanScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  iScript->AddPSPlugin(RemoteUnitBinding("VellemanInterfaces"));
}

void TVellemanScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function K8055Remote(iIndex: integer): IK8055Remote;", [instance](HostCall& c) {
    // Unlike NumberedRemote, which rewords only EListError, LocatedRemote turns every standard
    // exception of the lookup into its own message, with the original text appended.
    c.Result = bindings::WrapInterface(LocatedRemote<IK8055Remote>(instance, c.Int(0)));
  });
}

// ---- mixers ----------------------------------------------------------------------

void TMixerScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  iScript->AddFunction("function MixerCount: integer;", [](HostCall& c) { c.Result = Value::Int(MixerSystem().MixerCount()); });
  iScript->AddFunction("function Mixer(iIndex: integer): IMixer;", [](HostCall& c) {
    // Each call makes a new control, so two calls with the same index give separate objects. The
    // TRef holds it while it is wrapped for the script.
    c.Result = bindings::WrapInterface(TRef<IMixer>(new TMixerControl(int32_t(c.Int(0)))));
  });
}

}  // namespace tessaron
