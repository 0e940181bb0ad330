// The encoder device itself: its devices and regions, commands, ducking,
// the on-air links and the local output, on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <tuple>

#include "interfaces/Actions.h"
#include "interfaces/Factory.h"
#include "streaming/OutputConnections.h"
#include "audio/BassFXDSPPlugins.h"
#include "framework/Enum.h"
#include "devices/PulledDevice.h"
#include "devices/RecordDevice.h"
#include "streaming/StreamingTestSupport.h"

namespace tessaron::test {
namespace {

// A microphone whose capture takes its time to stop, as one whose capture
// thread is joined: the stop waits until the test lets it go.
class TSlowStopRecordDevice : public TBaseBassRecordDevice {
 public:
  // Stereo float, which fits the buffer of two values that StartCapture passes on.
  explicit TSlowStopRecordDevice(const TRef<IInstanceData>& iInstance) : TBaseBassRecordDevice(iInstance) {
    fChannels = 2;
    fSampleFormat = sfFloat;
    CreateLevelChannel();
  }
  std::string GetID() override { return "SLOWMIC"; }
  std::string GetDisplayName() override { return "Slow microphone"; }
  // Takes the lock because the flag is set on the thread that starts or stops the capture and read
  // on the test's own.
  bool Capturing() {
    std::lock_guard guard(fLatchLock);
    return fCapturing;
  }
  // Until the capture is stopping (false after iTimeoutMs of real time).
  bool WaitUntilStopping(int iTimeoutMs) {
    std::unique_lock guard(fLatchLock);
    // The condition is tested before waiting, so a stop that has already begun is not missed;
    // after a timeout the result is the state of the flag.
    return fLatch.wait_for(guard, std::chrono::milliseconds(iTimeoutMs), [&] { return fStopping; });
  }
  // The flag stays set, so a later StopCapture returns at once. The last part of the slow
  // microphone's test needs this when the program ends.
  void LetStopsGo() {
    std::lock_guard guard(fLatchLock);
    fLetGo = true;
    fLatch.notify_all();
  }

 protected:
  // The input runs at once: one empty buffer says so.
  void StartCapture() override {
    {
      // The lock is held only for the flag and released before HandleInput, so the base class does
      // not run its own code under it.
      std::lock_guard guard(fLatchLock);
      fCapturing = true;
    }
    float silence[2] = {0, 0};
    TBaseRecordDevice::HandleInput(silence, 0);
  }
  void StopCapture() override {
    // The stop is announced before the wait begins. wait_for gives the lock back while it waits,
    // so Capturing and LetStopsGo can be called meanwhile, and Capturing stays true until the stop
    // is let go or its bound runs out.
    std::unique_lock guard(fLatchLock);
    fStopping = true;
    fLatch.notify_all();
    // The test's bound: a test that never lets go still ends.
    fLatch.wait_for(guard, std::chrono::seconds(30), [&] { return fLetGo; });
    fCapturing = false;
  }

 private:
  // Guards the three flags below; fLatch is notified whenever fStopping or fLetGo becomes true.
  std::mutex fLatchLock;
  std::condition_variable fLatch;
  bool fCapturing = false;
  // Like fLetGo it is not reset, so WaitUntilStopping tells about the first stop only.
  bool fStopping = false;
  bool fLetGo = false;
};

class EncoderTest : public ::testing::Test {
 protected:
  TStreamingInstance fStreaming{true};
  // The regions must be in the configuration before the instance starts, since the mixer and the
  // region devices are built from them then. This is why the tests call Start themselves and not a
  // common SetUp.
  void Start(const std::string& iRegions = "") {
    if (!iRegions.empty()) fStreaming.Audio().WriteConfig("Tessaron", "[Regions]\n" + iRegions);
    fStreaming.Start();
  }
  // A command is handled on the clock's threads, so the state is read only after these are idle
  // and a few more virtual milliseconds have let follow-up work run.
  void Execute(const std::string& iCommand) {
    fStreaming.Inst()->GetRemoteController()->ExecuteCommand(iCommand);
    fStreaming.Clock()->WaitIdle();
    fStreaming.Clock()->Advance(10);
  }
  // The highest master level over a second of mix.
  float MasterPeak() {
    TRef<ILevelInfo> levels(static_cast<ILevelInfo*>(fStreaming.EncoderObject().get()));
    std::vector<float> values;
    // The values of this first read are dropped; the second read, after a second of mix, is the
    // one that counts. Call it only once a change of gain is complete, because the peak would
    // include the louder part.
    levels->GetLevels(values);
    fStreaming.Clock()->Advance(1000);
    levels->GetLevels(values);
    float peak = 0;
    for (float v : values) peak = std::max(peak, v);
    return peak;
  }
};

// Each region, the main programme included, takes one stereo pair of the mixer: none configured
// gives 2 channels, two give 3 * 2 = 6. The level channels must match the mixer's.
TEST_F(EncoderTest, RegionsGiveMixerPairsAndRegionDevices) {
  struct TCase {
    std::string Config;
    std::vector<std::string> Devices;
    int32_t Channels;
  } cases[] = {
      {"", {"Encoder"}, 2},
      {"Item1=North\nItem2=South\n", {"Encoder", "Encoder_Region1", "Encoder_Region2"}, 6},
  };
  for (const TCase& c : cases) {
    // A new instance for each row, because the regions are taken from the configuration at the
    // start.
    TStreamingInstance streaming(false);
    if (!c.Config.empty()) streaming.Audio().WriteConfig("Tessaron", "[Regions]\n" + c.Config);
    streaming.Start();
    std::vector<std::string> encoderDevices;
    for (const std::string& id : streaming.Audio().PlaybackIDs())
      if (id.rfind("Encoder", 0) == 0) encoderDevices.push_back(id);
    EXPECT_EQ(encoderDevices, c.Devices);
    EXPECT_EQ(streaming.Encoder()->GetMixer()->GetChannelCount(), c.Channels);
    EXPECT_EQ(streaming.EncoderObject()->GetLevelChannelCount(), c.Channels);
    if (c.Devices.size() > 1) {
      TRef<IPlaybackDevice> region = streaming.Audio().Playback("Encoder_Region2");
      // Region devices are numbered from one like the configuration items, so Encoder_Region2
      // carries the name of Item2.
      EXPECT_EQ(region->GetDisplayName(), "Encoder - South");
      EXPECT_EQ(Supports<IBassMixPlaybackDevice>(TRef<IInterface>(region.get()))->GetMixerSpeakers(), 2);
    }
  }
}

TEST_F(EncoderTest, OnAComputerWithoutSoundCardPreListenNeverReachesTheEncoder) {
  // The real module: the no-audio device and the encoder are the only
  // playback devices.
  Start("Item1=North\n");
  TRef<IAudioDeviceConfig> config = fStreaming.Inst()->GetDeviceConfig();
  config->AddNode(adtPlayback, "Player0_0", "Default", "Player", IPlaybackDevice::IID, true);
  // The PFL node is tied to Player0_0, the same node that is sent to the encoder below. If it
  // simply followed it, pre-listening would go on air.
  config->AddNode(adtPlayback, "Player0_0_PFL", "Player0_0", "PFL", IPlaybackDevice::IID, true);
  config->UpdateDevices();
  // Both the encoder and the no-audio device are at hand here, and the default must be the one
  // that cannot be heard on air.
  TRef<IAudioDevice> fallback = config->GetDefaultDevice(adtPlayback);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(Supports<INoAudioDevice>(fallback)) << fallback->GetID();
  // The players sent to air: their PFL stays on the no-audio device.
  config->SetSingleAssignment(adtPlayback, "Player0_0", "Encoder");
  EXPECT_EQ(config->GetPlaybackDevice("Player0_0")->GetID(), "Encoder");
  EXPECT_TRUE(Supports<INoAudioDevice>(config->GetPlaybackDevice("Player0_0_PFL")));
  // The test adds no node of this name; with a region configured, the pre-listen device of that
  // region has to resolve to no audio as well.
  EXPECT_TRUE(Supports<INoAudioDevice>(config->GetPlaybackDevice("Player0_0_PFL_Region1")));
}

// The rows build on each other: each states what holds after its command and all the earlier ones.
// A command that does not match must leave everything as it was, so the microphone is still on
// after the two misspelt ones.
TEST_F(EncoderTest, CommandsMustMatchExactly) {
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  struct TCase {
    std::string Command;
    bool Mic, Line;
    TEncoderState State;
  } steps[] = {
      {"ENCODER MIC ON", true, false, esDisconnected},
      {"encoder mic off", true, false, esDisconnected},  // other case: no command of ours
      {"ENCODER  MIC OFF", true, false, esDisconnected},  // an extra blank
      {"ENCODER MIC ON/OFF", false, false, esDisconnected},
      {"ENCODER LINE ON", false, true, esDisconnected},
      {"ENCODER LINE ON/OFF", false, false, esDisconnected},
      {"ENCODER CONNECT", false, false, esConnected},
      {"ENCODER CONNECT", false, false, esConnected},  // again: nothing changes
      {"ENCODER CONNECT/DISCONNECT", false, false, esDisconnected},
      {"ENCODER DISCONNECT", false, false, esDisconnected},
      {"ENCODER CONNECT/DISCONNECT", false, false, esConnected},
      {"ENCODER DISCONNECT", false, false, esDisconnected},
  };
  for (const TCase& s : steps) {
    Execute(s.Command);
    EXPECT_EQ(encoder->GetMicInputEnabled(), s.Mic) << s.Command;
    EXPECT_EQ(encoder->GetLineInputEnabled(), s.Line) << s.Command;
    EXPECT_EQ(encoder->GetState(), s.State) << s.Command;
  }
  // Every command is offered to users (the module's list keeps their order).
  TRef<IStrings> commands = fStreaming.Inst()->GetCommandList();
  // Only the commands with the encoder's prefix are gathered, since the list of the instance holds
  // those of other modules too.
  std::vector<std::string> offered;
  for (int32_t i = 0; i < commands->GetCount(); ++i)
    if (commands->GetItem(i).rfind("ENCODER ", 0) == 0) offered.push_back(commands->GetItem(i));
  std::vector<std::string> ours = TBassStreamingEncoder::Commands();
  // Both lists are sorted, so the comparison is about which commands there are, duplicates
  // included, and not about their order.
  std::sort(offered.begin(), offered.end());
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(offered, ours);
}

// Players are ducked only while the option is set and the microphone is open, whichever comes
// first. The gain is 10^(dB/20): -6 dB gives 0.5012 and -20 dB gives 0.1. The 0.2512 before any
// SetDuckLevel is the default level of -12 dB. From -999 dB down the gain is exactly zero.
TEST_F(EncoderTest, TheMicrophoneDucksThePlayersToTheDuckLevel) {
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  struct TStep {
    std::function<void()> Change;
    float Gain;
    const char* What;
  } steps[] = {
      {[&] { encoder->SetMicInputEnabled(true); }, 1.0f, "mic without the option"},
      {[&] { encoder->SetOptions(TEncoderOptions{eoDuckPlayerVolumeMic}); }, 0.2512f, "option on with the mic open"},
      {[&] { encoder->SetDuckLevel(-6); }, 0.5012f, "new level while ducked"},
      {[&] { encoder->SetDuckLevel(-999); }, 0.0f, "-999 dB silences"},
      {[&] { encoder->SetDuckLevel(-1200); }, 0.0f, "below -999 dB too"},
      {[&] { encoder->SetMicInputEnabled(false); }, 1.0f, "mic closed"},
      {[&] { encoder->SetDuckLevel(-20); }, 1.0f, "level alone does nothing"},
      {[&] { encoder->SetMicInputEnabled(true); }, 0.1f, "mic open again"},
      {[&] { encoder->SetOptions(TEncoderOptions{}); }, 1.0f, "option off restores"},
  };
  // The steps run in order on one encoder: the level of -20 dB set with the microphone closed
  // changes nothing at first and takes effect when it opens again.
  for (const TStep& s : steps) {
    s.Change();
    EXPECT_NEAR(encoder->GetPlayerGain(), s.Gain, 0.001) << s.What;
  }
}

// GetPlayerGain tells only the target; here the mix itself is measured. The tone peaks at 0.5, and
// -20 dB is a factor of 0.1, so 0.05 must remain while the microphone is open.
TEST_F(EncoderTest, DuckingSlidesThePlayersDownInTheMix) {
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  encoder->SetOptions(TEncoderOptions{eoDuckPlayerVolumeMic});
  encoder->SetDuckLevel(-20);
  const std::string tone = fStreaming.Tone("tone.wav", 20, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 20);
  const float before = MasterPeak();
  EXPECT_NEAR(before, 0.5f, 0.05f);
  encoder->SetMicInputEnabled(true);
  // The gain moves gradually. MasterPeak returns the highest level, so measuring during the slide
  // would still catch the loud start.
  fStreaming.Clock()->Advance(1000);  // past the slide
  EXPECT_NEAR(MasterPeak(), 0.05f, 0.01f);
  encoder->SetMicInputEnabled(false);
  fStreaming.Clock()->Advance(1000);
  EXPECT_NEAR(MasterPeak(), 0.5f, 0.05f);
}

TEST_F(EncoderTest, SwitchingTheLocalOutputOffMutesOnlyTheMonitor) {
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  TRef<TLocalAudioEncoderConnection> stream = CreateObject<TLocalAudioEncoderConnection>(fStreaming.Inst());
  // The connection plays to the no-audio device, so it takes its data from the mix without a sound
  // card.
  stream->SetPlaybackDevice("NOAUDIO");
  encoder->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(stream.get())));
  const std::string tone = fStreaming.Tone("tone.wav", 20, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 20);
  encoder->Connect(false);
  encoder->SetLocalOutputEnabled(false);
  EXPECT_EQ(fStreaming.EncoderObject()->GetMonitorGain(), 0.0f);
  // The master, and what the connections carry, keep their level.
  EXPECT_NEAR(MasterPeak(), 0.5f, 0.05f);
  const uint64_t carried = stream->DeliveredBytes();
  fStreaming.Clock()->Advance(2000);
  // 44100 * 4 bytes are one second of 16-bit stereo. Two virtual seconds have passed, so asking
  // for more than one leaves room for what is still buffered.
  EXPECT_GT(stream->DeliveredBytes(), carried + 44100 * 4);
  encoder->SetLocalOutputEnabled(true);
  EXPECT_EQ(fStreaming.EncoderObject()->GetMonitorGain(), 1.0f);
  encoder->Disconnect();
}

// The two options link the same two switches in opposite directions. Each is tested alone, as
// SetOptions replaces the whole set.
TEST_F(EncoderTest, TheOnAirLinksConnectAndSwitchOnAir) {
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  TRef<IInstanceData> instance = fStreaming.Inst();
  // Off air first, so that switching on below is a real change for the encoder to follow.
  instance->SetOnAir(false);
  fStreaming.Clock()->WaitIdle();
  // The instance's on-air switch drives the encoder.
  encoder->SetOptions(TEncoderOptions{eoLinkOnAir});
  instance->SetOnAir(true);
  fStreaming.Clock()->Advance(10);
  // The encoder follows the switch through messages and not within SetOnAir, so the state is
  // waited for.
  EXPECT_TRUE(WaitFor([&] { return encoder->GetState() == esConnected; }));
  instance->SetOnAir(false);
  fStreaming.Clock()->Advance(10);
  EXPECT_TRUE(WaitFor([&] { return encoder->GetState() == esDisconnected; }));
  // The encoder drives the instance's on-air switch.
  encoder->SetOptions(TEncoderOptions{eoLinkOnAirReverse});
  encoder->Connect(true);
  // In this direction the switch is set within Connect and Disconnect, so it is checked at once.
  EXPECT_TRUE(instance->GetOnAir());
  encoder->Disconnect();
  EXPECT_FALSE(instance->GetOnAir());
}

// The region set is a bit mask: bit 0 is the main programme, bit 1 the first region. With the tone
// on that region only, 1 records silence while 2 and 3 record the tone. 1 << 5 names a region that
// does not exist and must still give a file, only a silent one.
TEST_F(EncoderTest, AConnectionCarriesOnlyTheRegionsItChose) {
  Start("Item1=North\n");
  const std::string tone = fStreaming.Tone("tone.wav", 20, 440);
  // The tone plays on the second region only.
  TRef<IPlaybackDevice> north = fStreaming.Audio().Playback("Encoder_Region1");
  ASSERT_TRUE(north);
  // The source is built directly on the region's device, so nothing of the tone enters the main
  // pair.
  TRef<IAudioSource> source = north->BuildFileSource(NewCueableItem(fStreaming.Inst(), 20), tone);
  source->Start();
  struct TCase {
    TByteSet Regions;
    bool Hears;
  } cases[] = {{TByteSet{1}, false}, {TByteSet{2}, true}, {TByteSet{3}, true}, {TByteSet{1 << 5}, false}};
  std::vector<TRef<TAircheckEncoderConnection>> recordings;
  for (size_t i = 0; i < std::size(cases); ++i) {
    TRef<TAircheckEncoderConnection> c = CreateObject<TAircheckEncoderConnection>(fStreaming.Inst());
    // A directory for each recording keeps the files of the connections apart.
    c->SetDirectory((fStreaming.Dir() / ("r" + std::to_string(i))).string());
    c->GetEncoderSettings()->SetAudioFormat(effWAV16);
    c->SetRegions(cases[i].Regions);
    fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    recordings.push_back(c);
  }
  fStreaming.Encoder()->Connect(false);
  for (int i = 0; i < 3; ++i) fStreaming.Clock()->Advance(1000);
  fStreaming.Encoder()->Disconnect();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Read after Disconnect, which closes the running recording; three seconds must end up in a
    // single file.
    const std::vector<std::string> files = recordings[i]->FinishedFiles();
    ASSERT_EQ(files.size(), 1u) << i;
    std::ifstream in(files[0], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = 0;
    // The samples start after the 44 bytes of a plain WAV header. The bound keeps the copy of two
    // bytes inside the data even if their number is odd.
    for (size_t at = 44; at + 2 <= data.size(); at += 2) {
      int16_t v;
      std::memcpy(&v, data.data() + at, 2);
      // Widened to int first, because the absolute value of -32768 does not fit into 16 bits.
      peak = std::max(peak, std::abs(int(v)));
    }
    // The tone peaks near 16384, half of full scale, so 8000 lies well between it and silence.
    EXPECT_EQ(peak > 8000, cases[i].Hears) << i << " peak " << peak;
  }
}

// The IDs are compared as they are spelt, "EncodeLocalOutputEnable" included, and in the order in
// which the factory lists them.
TEST_F(EncoderTest, TheActionsReachTheEncoder) {
  Start();
  TRef<IFactory> factory = fStreaming.Inst()->GetFactory();
  std::vector<std::string> ids;
  for (auto& c : factory->GetClasses(IAction::IID))
    if (c->GetClassCategory() == "Encoder") ids.push_back(c->GetClassID());
  EXPECT_EQ(ids, (std::vector<std::string>{"EncoderConnect", "EncoderDisconnect", "EncoderMicInputEnable",
                                           "EncoderMicInputDisable", "EncoderLineInputEnable",
                                           "EncoderLineInputDisable", "EncodeLocalOutputEnable",
                                           "EncoderLocalOutputDisable"}));
  // The factory creates by position, so the ID is looked up in the class list to get its index. An
  // unknown ID runs nothing, and the check after the call then fails.
  auto run = [&](const std::string& iID) {
    auto classes = factory->GetClasses(IAction::IID);
    for (size_t i = 0; i < classes.size(); ++i)
      if (classes[i]->GetClassID() == iID)
        Supports<IAction>(factory->CreateObject(IAction::IID, int32_t(i)))->Execute(-1, 0);
  };
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  // Switched off first, so that the enabling action has something to change.
  encoder->SetLocalOutputEnabled(false);
  run("EncodeLocalOutputEnable");
  EXPECT_TRUE(encoder->GetLocalOutputEnabled());
  run("EncoderMicInputEnable");
  EXPECT_TRUE(encoder->GetMicInputEnabled());
  run("EncoderConnect");
  EXPECT_EQ(encoder->GetState(), esConnected);
  run("EncoderDisconnect");
  EXPECT_EQ(encoder->GetState(), esDisconnected);
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

// An amplifier of iDecibel as a chain's member.
TRef<IInterface> Amplifier(const TRef<IInstanceData>& iInstance, int32_t iDecibel) {
  // Parameter 0 takes the gain in decibels. -12 dB is a factor of about 0.251, which turns the
  // tone's peak of 0.5 into the 0.125 expected in the tests below.
  TRef<TAmplificationDSPPlugin> amplifier = CreateObject<TAmplificationDSPPlugin>(iInstance);
  amplifier->SetParameter(0, TVariant(iDecibel));
  return TRef<IInterface>(static_cast<IBassStreamDSPPlugin*>(amplifier.get()));
}

// A source on "Encoder" passes the player chain and then the master chain; one on "Encoder_NoDSP"
// skips the player chain but not the master's. The microphone and line chains leave the players
// alone, so their rows stay at 0.5.
TEST_F(EncoderTest, EachChainProcessesItsPointOfTheMix) {
  // Written before Start, because the second device exists only if this option is on when the
  // encoder is set up.
  fStreaming.Audio().WriteConfig("encoder", "[Options]\nNoDSPDevice=on\n");
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  const std::string tone = fStreaming.Tone("tone.wav", 30, 440);
  struct TCase {
    TEncoderDSPHook Hook;
    const char* Device;
    float Peak;
  } cases[] = {
      {dspMaster, "Encoder", 0.125f},       {dspMaster, "Encoder_NoDSP", 0.125f},
      {dspPlayer, "Encoder", 0.125f},       {dspPlayer, "Encoder_NoDSP", 0.5f},
      {dspMic, "Encoder", 0.5f},            {dspLine, "Encoder_NoDSP", 0.5f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(TEnum<TEncoderDSPHook>::ToKey(c.Hook)) + " " + c.Device);
    TRef<IPlaybackDevice> device = fStreaming.Audio().Playback(c.Device);
    ASSERT_TRUE(device);
    TRef<IAudioSource> source = device->BuildFileSource(NewCueableItem(fStreaming.Inst(), 30), tone);
    source->Start();
    TRef<IBassDSPPluginList> chain = encoder->GetDSPPlugins(c.Hook);
    chain->Add(Amplifier(fStreaming.Inst(), -12));
    // The result is dropped: this second lets what was mixed before the chain changed run out.
    MasterPeak();
    EXPECT_NEAR(MasterPeak(), c.Peak, 0.02f);
    // The chain and the source are taken away and the mix runs on a little, so the next row begins
    // without this one's sound or effect.
    chain->Clear();
    source->Stop();
    source = nullptr;
    fStreaming.Clock()->Advance(200);
  }
}

// Each chain is read from sections numbered from 0 under its own prefix; a chain without sections
// stays empty. The level at the end shows that the settings are applied too: Volume=-12 brings the
// tone from 0.5 to 0.125, and the line chain does not touch it.
TEST_F(EncoderTest, TheChainsComeFromTheConfigurationAtStart) {
  fStreaming.Audio().WriteConfig("encoder", "[MasterDSPPlugin0]\nType=Amplification\nVolume=-12\n"
                                            "[LineDSPPlugin0]\nType=Amplification\n[LineDSPPlugin1]\nType=Compressor\n");
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  const std::pair<TEncoderDSPHook, int32_t> counts[] = {{dspMaster, 1}, {dspPlayer, 0}, {dspMic, 0}, {dspLine, 2}};
  for (const auto& [hook, count] : counts) EXPECT_EQ(encoder->GetDSPPlugins(hook)->GetCount(), count) << int(hook);
  const std::string tone = fStreaming.Tone("tone.wav", 20, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 20);
  MasterPeak();
  EXPECT_NEAR(MasterPeak(), 0.125f, 0.02f);
}

// Two connections record the same mix, one with an empty chain and one with -12 dB. In 16-bit
// samples the tone peaks at 0.5 * 32768 = 16384, and with -12 dB at about 4100, within the allowed
// tenth of 4096.
TEST_F(EncoderTest, AConnectionsChainProcessesOnlyWhatItCarries) {
  Start();
  const std::string tone = fStreaming.Tone("tone.wav", 20, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 20);
  std::vector<TRef<TAircheckEncoderConnection>> recordings;
  for (int32_t decibel : {0, -12}) {
    TRef<TAircheckEncoderConnection> c = CreateObject<TAircheckEncoderConnection>(fStreaming.Inst());
    c->SetDirectory((fStreaming.Dir() / ("r" + std::to_string(-decibel))).string());
    c->GetEncoderSettings()->SetAudioFormat(effWAV16);
    if (decibel) c->GetDSPPlugins()->Add(Amplifier(fStreaming.Inst(), decibel));
    fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    recordings.push_back(c);
  }
  // The chain travels with the connection's settings.
  TRef<TAircheckEncoderConnection> copy = CreateObject<TAircheckEncoderConnection>(fStreaming.Inst());
  // The chain is part of what GetConfig returns, so a connection set up from it must have the
  // plugin as well.
  copy->SetConfig(recordings[1]->GetConfig());
  EXPECT_EQ(copy->GetDSPPlugins()->GetCount(), 1);
  fStreaming.Encoder()->Connect(false);
  for (int i = 0; i < 3; ++i) fStreaming.Clock()->Advance(1000);
  fStreaming.Encoder()->Disconnect();
  const int expected[] = {16384, 4096};
  for (size_t i = 0; i < recordings.size(); ++i) {
    const std::vector<std::string> files = recordings[i]->FinishedFiles();
    ASSERT_EQ(files.size(), 1u) << i;
    std::ifstream in(files[0], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int peak = 0;
    // Skips the header and the first second, 44100 frames of 4 bytes, so that the start of the
    // recording does not decide the peak.
    for (size_t at = 44 + 44100 * 4; at + 2 <= data.size(); at += 2) {
      int16_t v;
      std::memcpy(&v, data.data() + at, 2);
      peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_NEAR(peak, expected[i], expected[i] / 10) << i;
  }
  // The master itself is untouched by a connection's chain.
  EXPECT_NEAR(MasterPeak(), 0.5f, 0.05f);
}

// The expected peak tells where the monitor taps: 0.125 is after the master chain, 0.5 before it.
// Without the microphone the tap is the mix of players and line, which lies before that chain, so
// adding eoPreDSPPlayback makes no difference. The last row returns to the first choice to show
// that the tap moves back.
TEST_F(EncoderTest, TheMonitorTapsTheMixItsOptionsChoose) {
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  TRef<TBassStreamingEncoder> object = fStreaming.EncoderObject();
  // This device takes sound only when the test calls Pull, so the test decides which part of the
  // monitor signal it looks at.
  TRef<TPulledDevice> monitor = CreateObject<TPulledDevice>(fStreaming.Inst(), "Monitor");
  fStreaming.Inst()->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(monitor.get())));
  fStreaming.Inst()->GetDeviceConfig()->SetSingleAssignment(adtPlayback, "Encoder", "Monitor");
  fStreaming.Clock()->WaitIdle();
  fStreaming.Clock()->Advance(10);
  // The assignment reaches the encoder by a message, so the new monitor is waited for before its
  // tap is checked.
  ASSERT_TRUE(WaitFor([&] { return object->GetMonitorDeviceID() == "Monitor"; }));
  encoder->GetDSPPlugins(dspMaster)->Add(Amplifier(fStreaming.Inst(), -12));
  const std::string tone = fStreaming.Tone("tone.wav", 30, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 30);
  struct TCase {
    TEncoderOptions Options;
    uint32_t Tap;
    float Peak;  // the master chain takes 12 dB
  } cases[] = {
      {TEncoderOptions{}, object->MasterChannel(), 0.125f},
      {TEncoderOptions{eoPreDSPPlayback}, object->MasterPreDSPChannel(), 0.5f},
      {TEncoderOptions{eoNoMicPlayback}, object->PlayerLineChannel(), 0.5f},
      {TEncoderOptions{eoNoMicPlayback, eoPreDSPPlayback}, object->PlayerLineChannel(), 0.5f},
      {TEncoderOptions{}, object->MasterChannel(), 0.125f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options.Bits());
    encoder->SetOptions(c.Options);
    EXPECT_EQ(object->GetMonitorTap(), c.Tap);
    fStreaming.Clock()->Advance(500);
    // Asks for more than the half second just mixed, to empty the device. The 0.4 seconds pulled
    // below then come from the 500 ms mixed after the change and fit into them.
    monitor->Pull(2.0);  // what came before the change
    fStreaming.Clock()->Advance(500);
    const std::vector<float> heard = monitor->Pull(0.4);
    ASSERT_FALSE(heard.empty());
    float peak = 0;
    for (float v : heard) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, c.Peak, 0.03f);
  }
  // The master the connections carry keeps its chain whatever is monitored.
  EXPECT_NEAR(MasterPeak(), 0.125f, 0.02f);
  fStreaming.Inst()->GetDeviceConfig()->SetSingleAssignment(adtPlayback, "Encoder", "NOAUDIO");
  fStreaming.Clock()->WaitIdle();
  fStreaming.Clock()->Advance(10);
  // Without a monitor device there is nothing to feed, and the tap goes back to 0.
  EXPECT_TRUE(WaitFor([&] { return object->GetMonitorTap() == 0; }));
}

// An input taken off the encoder stops on the thread of the device change,
// after the encoder's lock: while its capture takes its time to stop, the
// encoder's settings are read and changed (a switch of the microphone
// too), and the switch applies once the stop is done.
TEST_F(EncoderTest, AnInputSlowToStopHoldsUpNeitherReadersNorUpdates) {
  fStreaming.Audio().Mode = "playout";
  Start();
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  TRef<TBassStreamingEncoder> object = fStreaming.EncoderObject();
  TRef<TSlowStopRecordDevice> mic = CreateObject<TSlowStopRecordDevice>(fStreaming.Inst());
  fStreaming.Inst()->GetRecordDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(mic.get())));
  TRef<IAudioDeviceConfig> config = fStreaming.Inst()->GetDeviceConfig();
  config->SetSingleAssignment(adtRecording, "Encoder_Mic", "SLOWMIC");
  fStreaming.Clock()->WaitIdle();
  fStreaming.Clock()->Advance(10);
  // The capture has to run before it is taken off; otherwise there would be no stop to wait in.
  ASSERT_TRUE(WaitFor([&] { return mic->Capturing(); }));

  // Taken off: the message's thread stops the input and waits in its stop.
  config->SetSingleAssignment(adtRecording, "Encoder_Mic", "NOAUDIO");
  ASSERT_TRUE(mic->WaitUntilStopping(15000));
  // The calls run on a thread of their own, so an encoder that blocks them shows up as a missed
  // deadline and does not hang the test.
  auto meanwhile = std::async(std::launch::async, [&] {
    encoder->SetDuckLevel(-6);
    encoder->SetMicInputEnabled(true);
    return std::make_tuple(encoder->GetDuckLevel(), encoder->GetMicInputEnabled(), encoder->GetState(),
                           object->GetMonitorTap());
  });
  // These 15 seconds of real time are shorter than the 30 after which StopCapture gives up, so an
  // answer in time was given while the stop was still waiting.
  const bool answered = meanwhile.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  // Let go before the assertion: a future from std::async waits for its task when it is destroyed,
  // so a failing test would otherwise sit there until the stop's own bound.
  mic->LetStopsGo();
  ASSERT_TRUE(answered) << "the encoder waited for the input's stop";
  const auto [level, micOn, state, tap] = meanwhile.get();
  EXPECT_EQ(level, -6);
  EXPECT_TRUE(micOn);
  EXPECT_EQ(state, esDisconnected);
  EXPECT_EQ(tap, 0u);
  // The device change ends only with the stop, so an idle clock means that the capture is really
  // off.
  fStreaming.Clock()->WaitIdle();
  EXPECT_FALSE(mic->Capturing());

  // Back on the slow microphone, the input is built again and runs (the
  // switch made meanwhile holds); the end of the program stops it.
  config->SetSingleAssignment(adtRecording, "Encoder_Mic", "SLOWMIC");
  fStreaming.Clock()->WaitIdle();
  fStreaming.Clock()->Advance(10);
  EXPECT_TRUE(WaitFor([&] { return mic->Capturing(); }));
}

}  // namespace
}  // namespace tessaron::test
