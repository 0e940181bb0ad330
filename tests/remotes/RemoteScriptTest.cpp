// The remotes' script functions, run by scripts against fake devices.
#include <gtest/gtest.h>

#include <mutex>

#include "remotes/CoreRemoteModule.h"
#include "remotes/DeviceRemoteForms.h"
#include "remotes/MixerActions.h"
#include "remotes/RemoteScriptPlugins.h"
#include "remotes/RemoteTestSupport.h"
#include "scripting/TessaronScript.h"
#include "support/ScriptRun.h"

namespace tessaron::test {
namespace {

// Runs short scripts against a started instance and checks both the text they produce and the
// calls that reach two fakes, one for MIDI and one for mixers. The fixture installs the fakes,
// writes a configuration of four remotes and starts the modules; Run then executes a script there
// and returns what it logged together with its result or error. The fakes record calls in public
// members, which last for a whole test, so a later script adds to or overwrites what an earlier
// one left. The last test bypasses Run and hands messages straight to a notification plug-in.
class TScriptMidi : public IMidiSystem {
 public:
  struct TOutput : IMidiOutput {
    explicit TOutput(TScriptMidi& iOwner) : Owner(iOwner) {}
    void SendShort(uint32_t iMessage) override { Owner.Sent.push_back(iMessage); }
    void SendSysEx(const std::string& iBytes) override { Owner.SysEx.push_back(iBytes); }
    TScriptMidi& Owner;
  };
  std::vector<std::string> InputDevices() override { return {}; }
  std::vector<std::string> OutputDevices() override { return {"Synth", "Lights"}; }
  std::unique_ptr<IMidiInput> OpenInput(int32_t, TMessageHandler, TStateHandler) override { return nullptr; }
  std::unique_ptr<IMidiOutput> OpenOutput(int32_t iDevice, int32_t& oError) override {
    // Devices 0 and 1 are the two that OutputDevices lists. A higher number yields no output and
    // error 2, which is how MidiOutOpen(7) comes to report "Error 2".
    if (iDevice > 1) {
      oError = 2;
      return nullptr;
    }
    oError = 0;
    // The output writes into this object through a reference, so what was sent can still be
    // checked after the script has closed the device.
    return std::make_unique<TOutput>(*this);
  }
  std::vector<uint32_t> Sent;
  std::vector<std::string> SysEx;
};

class TScriptMixers : public IMixerSystem {
 public:
  int32_t MixerCount() override { return 2; }
  std::string ProductName(int32_t iMixer) override { return iMixer == 0 ? "Studio Card" : ""; }
  std::vector<TMixerDestination> Destinations(int32_t iMixer) override {
    // Mixer 0 has two destinations, the first with one source and the second with none; mixer 1
    // has no destinations, which gives the count of 0 expected below.
    return iMixer == 0 ? std::vector<TMixerDestination>{{"Playback", {"PCM"}}, {"Capture", {}}} : std::vector<TMixerDestination>{};
  }
  bool SetMute(int32_t, int32_t iDestination, int32_t iSource, bool iMute) override {
    // Mute(0, -1) leaves "0/-1". Unmuting empties the text whichever line it names, and IsMuted
    // looks just at whether the text is empty.
    Muted = iMute ? std::to_string(iDestination) + "/" + std::to_string(iSource) : "";
    return true;
  }
  bool IsMuted(int32_t, int32_t, int32_t) override { return !Muted.empty(); }
  bool GetVolume(int32_t, int32_t, int32_t, int32_t& oLeft, int32_t& oRight) override {
    oLeft = 1000;
    oRight = 2000;
    return true;
  }
  bool SetVolume(int32_t, int32_t iDestination, int32_t iSource, int32_t iLeft, int32_t iRight) override {
    Volume = std::to_string(iDestination) + "/" + std::to_string(iSource) + " " + std::to_string(iLeft) + " " +
             std::to_string(iRight);
    return true;
  }
  std::string Muted;
  std::string Volume;
};

class RemoteScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes go in before the instance starts and come out after it has stopped, so the modules
    // work with them from start to end.
    SetMidiSystem(&fMidi);
    SetMixerSystem(&fMixers);
    // Two WMClient remotes stand at positions 0 and 2 with a serial one between them, so a lookup
    // by overall position would give a different answer from a lookup by kind. This must be
    // written before Start, which loads the remotes.
    fRemotes.WriteConfig("remote", "[Remote0]\r\nType=WMClient\r\nWindowName=First\r\n[Remote1]\r\nType=Serial\r\n"
                                   "Port=COM9\r\n[Remote2]\r\nType=WMClient\r\nWindowName=Second\r\n"
                                   "[Remote3]\r\nType=K8055\r\nDeviceAddress=1\r\nPort1on=GO\r\n");
    // The IOWarrior module is loaded although no such remote is configured: its script function
    // then exists and has to report the missing remote.
    fRemotes.Start({ModuleOf<TCoreRemoteModule>(), ModuleOf<TWindowsMidiModule>(), ModuleOf<TWMClientModule>(),
                    ModuleOf<TVellemanModule>(), ModuleOf<TWindowsMixerModule>(), ModuleOf<TIOWarriorModule>()});
  }
  void TearDown() override {
    fRemotes.Stop();
    SetMidiSystem(nullptr);
    SetMixerSystem(nullptr);
  }
  // The script's output, or its error.
  std::string Run(const std::string& iText) {
    TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
    // Writeln writes lines of the system log.
    const size_t before = fRemotes.Log().size();
    // Log lines written during this call are picked out by the log size taken before it. They come
    // first in the result, followed by the text RunScriptText returned.
    std::string out = RunScriptText(*script, iText);
    const std::vector<std::string> log = fRemotes.Log();
    std::string lines;
    for (size_t i = before; i < log.size(); ++i) lines += log[i] + "\n";
    return lines + out;
  }
  // The fakes are declared before fRemotes and are therefore destroyed after it.
  TScriptMidi fMidi;
  TScriptMixers fMixers;
  TRemoteInstance fRemotes;
};

TEST_F(RemoteScriptTest, MidiOutputGoesToOpenDevicesOnly) {
  EXPECT_EQ(Run("begin MidiOutOpen(0); MidiOut(0, $90, $3C, $7F); MidiOutSysEx(0, #$F0#$01#$F7); "
                "Writeln(midiOutGetNumDevs); MidiOutClose(0); end."),
            "2\n");
  // Status, first and second data byte are packed from the lowest byte upwards: $90, $3C, $7F
  // become 0x7F3C90.
  EXPECT_EQ(fMidi.Sent, (std::vector<uint32_t>{0x7F3C90u}));
  EXPECT_EQ(fMidi.SysEx, (std::vector<std::string>{std::string("\xF0\x01\xF7", 3)}));
  // Device 1 exists in the fake but was never opened, so the message is refused.
  EXPECT_NE(Run("begin MidiOut(1, $90, 1, 2); end.").find("MIDI device 1 is not open"), std::string::npos);
  EXPECT_NE(Run("begin MidiOutOpen(0); MidiOutClose(0); MidiOutClose(0); end.").find("MIDI device 0 is not open"),
            std::string::npos);
  EXPECT_NE(Run("begin MidiOutOpen(7); end.").find("MidiOutOpen (device 7): Error 2"), std::string::npos);
  Run("begin MidiOutListDevices; end.");
  EXPECT_EQ(fRemotes.CountLogged("Device 1: Lights"), 1u);
}

TEST_F(RemoteScriptTest, RemotesAreFoundByTheirNumberAmongTheirKind) {
  // Number 1 among the WMClient remotes is Remote2 of the configuration, whose window is "Second".
  EXPECT_EQ(Run("begin Writeln(WMClientRemote(1).GetWindowName); end."), "Second\n");
  // With two WMClient remotes the valid numbers are 0 and 1. Number 0 below is found, and fails
  // for another reason: its interface is not enabled.
  EXPECT_NE(Run("begin SetWMClientOutput(2, 0, 0); end.").find("No such remote (2)."), std::string::npos);
  EXPECT_NE(Run("begin SetWMClientOutput(0, 0, 0); end.").find("WMClient interface not enabled."), std::string::npos);
  // GetCommand(1, True) answers the Port1on entry.
  EXPECT_EQ(Run("begin Writeln(K8055Remote(0).GetCommand(1, True)); Writeln(K8055Remote(0).GetDeviceAddress); end."),
            "GO\n1\n");
  EXPECT_NE(Run("begin K8055Remote(1); end.").find("Unable to locate remote: No such item"), std::string::npos);
  EXPECT_NE(Run("begin IOWarriorRemote(0); end.").find("No such remote (0)."), std::string::npos);
}

TEST_F(RemoteScriptTest, MixersAnswerForTheirLinesAndNothingForMissingOnes) {
  EXPECT_EQ(Run("var l, r: integer; begin Writeln(MixerCount); Writeln(Mixer(0).GetProductName); "
                "Writeln(Mixer(0).GetDestinationCount); Mixer(0).Mute(0, -1); Writeln(Mixer(0).IsMuted(0, -1)); "
                "Mixer(0).GetVolume(0, 0, l, r); Writeln(l, ' ', r); Writeln(Mixer(1).GetDestinationCount); end."),
            "2\nStudio Card\n2\nTrue\n1000 2000\n0\n");
  // The source -1 has to arrive at the mixer system unchanged.
  EXPECT_EQ(fMixers.Muted, "0/-1");
  // Each operation in its slot: the last two of the seven as well.
  EXPECT_EQ(Run("var m: IMixer; begin m := Mixer(0); m.SetVolume(1, 0, 300, 400); m.Unmute(0, -1); end."), "");
  EXPECT_EQ(fMixers.Volume, "1/0 300 400");
  // The first script left "0/-1" here, so an empty text proves that Unmute reached the fake.
  EXPECT_EQ(fMixers.Muted, "");
}

}  // namespace
}  // namespace tessaron::test

#include "framework/BaseMessage.h"

namespace tessaron::test {
namespace {

TEST_F(RemoteScriptTest, ANotificationScriptHearsMidiMessagesThroughItsProcedures) {
  TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
  script->SetText("procedure OnMidiMessage(Device, Status, Data1, Data2: integer); begin Writeln('msg ', Device, ' ', "
                  "Status, ' ', Data1, ' ', Data2); end; "
                  "procedure OnMidiSysex(Device: integer; Data: string); begin Writeln('sysex ', Length(Data)); end; "
                  "begin end.");
  script->Compile();
  TRef<TMidiNotificationScriptPlugin> plugin = CreateObject<TMidiNotificationScriptPlugin>(fRemotes.Data());
  // The plug-in is given the script after Compile, and the messages come after that;
  // ProcessMessage is called directly, so no MIDI device is involved.
  plugin->AfterCompile(TRef<IScript>(script.get()));
  plugin->ProcessMessage(NewMessage(0, "MIDI_MESSAGE", {TVariant(1), TVariant(0x90), TVariant(60), TVariant(127)}));
  plugin->ProcessMessage(NewMessage(0, "MIDI_SYSEX", {TVariant(1), TVariant(std::string("\xF0\x01\xF7", 3))}));
  // Status 0x90 is written in decimal, 144. CountLogged compares whole lines, so the text must
  // match exactly.
  EXPECT_EQ(fRemotes.CountLogged("msg 1 144 60 127"), 1u);
  EXPECT_EQ(fRemotes.CountLogged("sysex 3"), 1u);
  // A script without the procedures ignores the messages.
  TRef<TTessaronScript> plain = TTessaronScript::New(fRemotes.Data());
  plain->SetText("begin end.");
  plain->Compile();
  TRef<TMidiNotificationScriptPlugin> quiet = CreateObject<TMidiNotificationScriptPlugin>(fRemotes.Data());
  quiet->AfterCompile(TRef<IScript>(plain.get()));
  quiet->ProcessMessage(NewMessage(0, "MIDI_MESSAGE", {TVariant(1), TVariant(0x90), TVariant(60), TVariant(127)}));
  // The count stays at 1: the same message given to the script without procedures added no second
  // line.
  EXPECT_EQ(fRemotes.CountLogged("msg 1 144 60 127"), 1u);
  script->Close();
  plain->Close();
}

}  // namespace
}  // namespace tessaron::test
