// The MIDI remote: patterns and their inserted values, the announcements of
// every message, the stored table, a device that goes away and comes back,
// and the ALSA sequencer itself where the machine has one.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <mutex>

#include "remotes/CoreRemoteModule.h"
#include "remotes/MidiRemote.h"
#include "remotes/RemoteTestSupport.h"

namespace tessaron::test {
namespace {

// Checks MIDI handling from the packed pattern up to the executed command. The pattern and parser
// tests call their functions directly. The remote tests put TFakeMidiSystem in place of the
// machine's MIDI system, load a remote from a written configuration, activate it so that it opens
// an input, and then play messages into the handler it left there. Commands and announcements are
// gathered by logs that have to exist before the first message is played. The last test takes the
// same path through a real ALSA sequencer port.
TEST(MidiPatternTest, TheSecondDataByteFollowsTheRuleOfItsFlags) {
  struct TCase {
    uint32_t Event;
    uint8_t Status, Data1, Data2;
    bool Matches;
  } cases[] = {
      {PackMidiEvent(0x90, 0x3C, '=', 0x40), 0x90, 0x3C, 0x40, true},
      {PackMidiEvent(0x90, 0x3C, '=', 0x40), 0x90, 0x3C, 0x41, false},
      {PackMidiEvent(0x90, 0x3C, '>', 0x10), 0x90, 0x3C, 0x11, true},
      {PackMidiEvent(0x90, 0x3C, '>', 0x10), 0x90, 0x3C, 0x10, false},
      {PackMidiEvent(0x90, 0x3C, '<', 0x10), 0x90, 0x3C, 0x0F, true},
      {PackMidiEvent(0x90, 0x3C, '<', 0x10), 0x90, 0x3C, 0x10, false},
      {PackMidiEvent(0x90, 0x3C, '*', 0x55), 0x90, 0x3C, 0x00, true},
      {PackMidiEvent(0x90, 0x3C, '*', 0x55), 0x90, 0x3C, 0x7F, true},
      // Note-on on channel 2 is not note-on on channel 1.
      {PackMidiEvent(0x90, 0x3C, '*', 0), 0x91, 0x3C, 0x40, false},
      {PackMidiEvent(0x90, 0x3C, '*', 0), 0x90, 0x3D, 0x40, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MidiEventMatches(c.Event, c.Status, c.Data1, c.Data2), c.Matches) << std::hex << c.Event;
  // The status sits in bits 16 to 23, and the top bits of the two data bytes, free because MIDI
  // data ends at 7F, hold the rule: neither set is '=', the second alone '>', the first alone '<',
  // both '*'. So 3C becomes BC and the unused 55 is dropped, leaving 80.
  EXPECT_EQ(PackMidiEvent(0x90, 0x3C, '*', 0x55), 0x0090BC80u);
  EXPECT_EQ(PackMidiEvent(0xB0, 0x07, '>', 0x10), 0x00B00790u);
  // Inserted values are decimal, so status B0 reads 176, and a placeholder may occur more than
  // once. Names are case-sensitive, as the next check shows.
  EXPECT_EQ(ExpandMidiCommand("FADER $DATA1 $DATA2 $DATA2 ($STATUS)", 0xB0, 7, 100), "FADER 7 100 100 (176)");
  EXPECT_EQ(ExpandMidiCommand("$data2", 0xB0, 7, 100), "$data2");
  EXPECT_EQ(MidiEventRowText(PackMidiEvent(0x90, 0x3C, '*', 0), "GO"), "90, 3C, *=GO");
  EXPECT_EQ(MidiEventRowText(PackMidiEvent(0x90, 0x05, '>', 0x0A), "GO"), "90,  5, > A=GO");
}

TEST(MidiParserTest, BytesBecomeMessagesAndASysExThatNeverEndsIsCut) {
  TMidiParser parser;
  std::vector<TMidiMessage> got;
  auto add = [&](std::initializer_list<uint8_t> iBytes) {
    for (uint8_t b : iBytes) parser.Add(b, [&](const TMidiMessage& m) { got.push_back(m); });
  };
  // The status 90 stays in force for 3E 41, so five bytes give two messages.
  add({0x90, 0x3C, 0x40, 0x3E, 0x41});  // running status
  add({0xC1, 0x05, 0xF8});              // program change, clock
  add({0xF0, 0x7E, 0x01, 0xF7});
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[1].Data1, 0x3E);
  EXPECT_EQ(got[1].Status, 0x90);
  EXPECT_EQ(got[2].Status, 0xC1);
  EXPECT_EQ(got[3].Status, 0xF8);
  EXPECT_EQ(got[4].SysEx, std::string("\xF0\x7E\x01\xF7", 4));
  got.clear();
  parser.Add(0xF0, [&](const TMidiMessage& m) { got.push_back(m); });
  // Three times the limit arrives before the end byte. Exactly one message of MaxSysEx bytes may
  // result, and the surplus bytes must not turn into messages of their own.
  for (size_t i = 0; i < 3 * TMidiParser::MaxSysEx; ++i) parser.Add(0x11, [&](const TMidiMessage& m) { got.push_back(m); });
  parser.Add(0xF7, [&](const TMidiMessage& m) { got.push_back(m); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].SysEx.size(), TMidiParser::MaxSysEx);
}

// A MIDI system whose one input device the test plays.
class TFakeMidiSystem : public IMidiSystem {
 public:
  struct TInput : IMidiInput {
    TInput(TFakeMidiSystem& iOwner, TMessageHandler iMessage, TStateHandler iState)
        : Owner(iOwner), Message(std::move(iMessage)), State(std::move(iState)) {}
    // The remote owns the input while fOpen is a bare pointer to it, so it is cleared under the
    // lock before the object is gone.
    ~TInput() override {
      std::lock_guard lock(Owner.fLock);
      Owner.fOpen = nullptr;
    }
    TFakeMidiSystem& Owner;
    TMessageHandler Message;
    TStateHandler State;
  };
  std::vector<std::string> InputDevices() override { return {"Desk", "Pads"}; }
  std::vector<std::string> OutputDevices() override { return {"Synth"}; }
  std::unique_ptr<IMidiInput> OpenInput(int32_t iDevice, TMessageHandler iOnMessage, TStateHandler iOnState) override {
    // Devices 0 and 1 exist. The throw comes before fOpen and fOpenedDevice are touched, so a
    // failed open leaves both as they were.
    if (iDevice > 1) throw EMessage("MIDI input device " + std::to_string(iDevice) + " does not exist");
    auto input = std::make_unique<TInput>(*this, std::move(iOnMessage), std::move(iOnState));
    std::lock_guard lock(fLock);
    fOpen = input.get();
    fOpenedDevice = iDevice;
    return input;
  }
  std::unique_ptr<IMidiOutput> OpenOutput(int32_t, int32_t& oError) override {
    oError = 2;
    return nullptr;
  }
  // Calls the handler on the test's thread with fLock held, which keeps the input alive during the
  // call. A handler must therefore not close the input itself, since the mutex is not recursive.
  // Without an open input the message is dropped.
  void Play(uint8_t iStatus, uint8_t iData1, uint8_t iData2, std::string iSysEx = {}) {
    std::lock_guard lock(fLock);
    if (fOpen) fOpen->Message(TMidiMessage{iStatus, iData1, iData2, std::move(iSysEx)});
  }
  void Unplug(bool iPresent) {
    std::lock_guard lock(fLock);
    if (fOpen) fOpen->State(iPresent, iPresent ? "MIDI input Desk is back" : "MIDI input Desk went away");
  }
  bool IsOpen() {
    std::lock_guard lock(fLock);
    return fOpen != nullptr;
  }
  int32_t fOpenedDevice = -1;

 private:
  std::mutex fLock;
  TInput* fOpen = nullptr;
};

class MidiRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMidiSystem(&fMidi); }
  void TearDown() override {
    // Stopping comes first: a remote that still holds an input closes it here, and the input's
    // destructor locks fMidi's mutex.
    fRemotes.Stop();
    SetMidiSystem(nullptr);
  }
  void Start(const std::string& iSection) {
    fRemotes.WriteConfig("remote", "[Remote0]\r\nType=MIDI\r\n" + iSection);
    fRemotes.Start({ModuleOf<TWindowsMidiModule>()});
  }
  TRef<TMidiRemote> Remote() { return TRef<TMidiRemote>(dynamic_cast<TMidiRemote*>(fRemotes.Remotes()->GetItem(0).get())); }
  TFakeMidiSystem fMidi;
  TRemoteInstance fRemotes;
};

TEST_F(MidiRemoteTest, MatchingEntriesRunInTableOrderWithTheReceivedValuesInserted) {
  // The first message matches entries 0 and 1 and runs both, in that order. 41 matches entry 1
  // alone. Entry 2 is controller 7 above 10 hexadecimal, so 10 fails and 64 gives FADER 100.
  Start("Device=1\r\nMessage0=00903C40\r\nAction0=EXACT\r\n"
        "Message1=0090BC80\r\nAction1=ANY $STATUS-$DATA1-$DATA2\r\n"
        "Message2=00B00790\r\nAction2=FADER $DATA2\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(Remote()->GetActive());
  EXPECT_EQ(fMidi.fOpenedDevice, 1);
  TExecuteLog executed(fRemotes.Data());
  TCollector announced(fRemotes.Data(), TRef<IObservable>(static_cast<IRemote*>(Remote().get())));
  fMidi.Play(0x90, 0x3C, 0x40);
  fMidi.Play(0x90, 0x3C, 0x41);
  fMidi.Play(0xB0, 0x07, 0x10);  // not above $10
  fMidi.Play(0xB0, 0x07, 0x64);
  fMidi.Play(0xF0, 0, 0, std::string("\xF0\x01\xF7", 3));
  fMidi.Play(0x91, 0x3C, 0x40);  // channel 2: nothing
  const std::vector<std::string> expected = {"EXACT", "ANY 144-60-64", "ANY 144-60-65", "FADER 100"};
  EXPECT_EQ(executed.Wait(4), expected);
  ASSERT_TRUE(announced.WaitForType("MIDI_SYSEX"));
  size_t messages = 0;
  for (const auto& m : announced.Log().Messages()) {
    if (m->GetMessageType() == "MIDI_MESSAGE") {
      ++messages;
      EXPECT_EQ(m->GetData(0).AsInteger(), 1);
    } else if (m->GetMessageType() == "MIDI_SYSEX") {
      EXPECT_EQ(m->GetData(1).AsString(), std::string("\xF0\x01\xF7", 3));
    }
  }
  // The SysEx was played before the last short message, so having seen it does not prove that the
  // fifth announcement is in. The whole log is counted afresh for up to two seconds. Five are due
  // because messages that match no entry are announced too.
  for (int i = 0; i < 400 && messages < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    messages = 0;
    for (const auto& m : announced.Log().Messages()) messages += m->GetMessageType() == "MIDI_MESSAGE";
  }
  EXPECT_EQ(messages, 5u);
  // Looked at again after the last announcement, to catch a command that came late from a message
  // without a match.
  EXPECT_EQ(executed.Commands(), expected);
}

TEST_F(MidiRemoteTest, TheTableIsStoredInHexadecimalAndLoadingStopsAtTheFirstGap) {
  // Message2 is missing, so Message3 is not loaded. Message1 has no action and still counts, with
  // an empty command.
  Start("Message0=00903C40\r\nAction0=ONE\r\nMessage1=00B00790\r\nMessage3=00903C41\r\nAction3=FOUR\r\n");
  TRef<IStrings> events = Remote()->GetEvents();
  ASSERT_EQ(events->GetCount(), 2);
  EXPECT_EQ(events->GetItem(1), "");
  EXPECT_EQ(events->GetData(1), 0x00B00790u);
  TRef<IConfigValues> values = Remote()->GetConfig();
  EXPECT_EQ(values->ReadString("Message0", ""), "00903C40");
  EXPECT_EQ(values->ReadString("Message1", ""), "00B00790");
  EXPECT_EQ(values->ReadInteger("Device", -1), 0);
  // The first is no hexadecimal number. The second is one, but lies just past the largest signed
  // 32-bit value.
  for (const char* bad : {"XYZ", "80000000"}) {
    TRef<IConfigValues> broken = Remote()->GetConfig();
    broken->WriteString("Message0", bad);
    EXPECT_THROW(Remote()->SetConfig(broken), Exception) << bad;
  }
}

TEST_F(MidiRemoteTest, ADeviceThatGoesAwayIsReportedOnceAndWorksWhenItIsBack) {
  // 3C80 means "above 0" for the second data byte, so the values 1 and 2 played below both match
  // while 0 would not.
  Start("Message0=00903C80\r\nAction0=GO\r\n");
  fRemotes.Remotes()->SetActive(true);
  TExecuteLog executed(fRemotes.Data());
  fMidi.Unplug(false);
  fMidi.Play(0x90, 0x3C, 1);  // a lost device delivers nothing; a stray one is still matched
  fMidi.Unplug(true);
  fMidi.Play(0x90, 0x3C, 2);
  EXPECT_EQ(executed.Wait(2).size(), 2u);
  EXPECT_EQ(fRemotes.CountLogged("MIDI: MIDI input Desk went away"), 1u);
  EXPECT_EQ(fRemotes.CountLogged("MIDI: MIDI input Desk is back"), 1u);
  // A device that does not exist fails the activation, which a later one tries again.
  Remote()->SetActive(false);
  Remote()->SetDevice(7);
  Remote()->SetActive(true);
  EXPECT_FALSE(Remote()->GetActive());
  EXPECT_EQ(fRemotes.CountLogged("Error (de-)activating object \"MIDI\": MIDI input device 7 does not exist"), 1u);
  Remote()->SetActive(false);
  EXPECT_FALSE(fMidi.IsOpen());
}

// The real sequencer: a port of the test's own plays a note into the remote.
TEST(AlsaMidiTest, ANoteFromASequencerPortBecomesACommand) {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) GTEST_SKIP() << "no ALSA sequencer on this machine (snd-seq)";
  snd_seq_t* seq = nullptr;
  ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
  snd_seq_set_client_name(seq, "Remote test keyboard");
  const int port = snd_seq_create_simple_port(seq, "Keys", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  ASSERT_GE(port, 0);
  // No fake is set here, so this is the machine's own list. The port shows up as an input because
  // it can be read and subscribed to, and its place in the list becomes the Device number.
  const std::vector<std::string> devices = MidiSystem().InputDevices();
  const auto it = std::find(devices.begin(), devices.end(), "Remote test keyboard: Keys");
  ASSERT_NE(it, devices.end());
  TRemoteInstance remotes;
  remotes.WriteConfig("remote", "[Remote0]\r\nType=MIDI\r\nDevice=" + std::to_string(it - devices.begin()) +
                                    "\r\nMessage0=00903C80\r\nAction0=NOTE $DATA2\r\n");
  remotes.Start({ModuleOf<TWindowsMidiModule>()});
  remotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remotes.Remotes()->GetItem(0)->GetActive());
  TExecuteLog executed(remotes.Data());
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  snd_seq_ev_set_source(&ev, port);
  // Addressed to the port's subscribers, so the remote has to be active, and thereby connected,
  // before the note is sent. Direct delivery bypasses the sequencer's queues.
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  snd_seq_ev_set_noteon(&ev, 0, 0x3C, 99);
  snd_seq_event_output_direct(seq, &ev);
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"NOTE 99"}));
  remotes.Stop();
  snd_seq_close(seq);
}

}  // namespace
}  // namespace tessaron::test
