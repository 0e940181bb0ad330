// The audio module on a private JACK server (4 ports each way, 48 kHz, our
// outputs connected back to our inputs) and on an ALSA configuration of the
// test's own: sound-card devices in every mode play a sine that comes back
// on the expected pair, a source moves between pairs, lock objects keep a
// device open, and a sine recorded from an input reaches a client stream.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio/SourceTestSupport.h"
#include "devices/AudioModuleSupport.h"
#include "audiolib/PortAudioSystem.h"
#include "devices/WasapiDevices.h"

namespace tessaron::test {
namespace {

constexpr int kPorts = 4;


// What a recording of the JACK input delivered, all four channels.
using TCapture = TJackCapture<kPorts>;

class SoundCardDevicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("jackd")) return;
    gServer = new TJackServer(kPorts);
    gReady = gServer->WaitReady();
  }
  static void TearDownTestSuite() { StopJackServer(gServer); }
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    ASSERT_TRUE(gReady) << "the JACK server did not start:\n" << gServer->Log();
    // As the configuration utility lists them: every card, JACK's too
    // (in playout only those a configuration names).
    fAudio.Mode = "config";
    fEnvironment = std::make_unique<TAudioModuleEnvironment>(gServer->Name(), kTestCardAsoundrc);
    FindJackDevices(fOutput, fInput);
    ASSERT_NE(fOutput, 0u) << "no JACK output device";
    ASSERT_GE(fInput, 0) << "no JACK input device";
  }
  void TearDown() override {
    StopCapture();
    fAudio.Stop();
    fEnvironment.reset();
  }

  // Starts the module; PortAudio may miss a JACK server that answers slowly
  // on a loaded machine when the module reads the device list, so a start
  // without the JACK device is made again.
  void StartWithJack() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      fAudio.Start();
      if (fAudio.Module()->GetPlaybackDevice(int32_t(fOutput)) && fAudio.Record("BASS:" + std::to_string(fInput)) &&
          fAudio.ASIOModule()->GetDeviceCount() > 0)
        return;
      fAudio.Stop();
      ClockSleep(250);
    }
    FAIL() << "the JACK device did not come";
  }

  std::string Out(int iPair) { return "BASS:" + std::to_string(fOutput) + ":" + std::to_string(iPair); }
  std::string DeviceSection() { return "[Device " + std::to_string(fOutput) + "]\nSamplerate=48000\n"; }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fAudio.Instance().get()); }

  // A stereo 1 kHz sine at half scale, 48 kHz.
  std::string SineFile(double iSeconds) {
    return WriteFloatWav(fFiles / "sine.wav", 48000, 2, uint64_t(iSeconds * 48000),
                         [](uint64_t f, uint32_t) { return Sine(f, 1000, 0.5, 48000); });
  }

  // Records the JACK input (4 channels) with the library directly.
  void StartCapture() {
    ASSERT_TRUE(alib::RecordInit(fInput) || alib::ErrorGetCode() == alib::ERROR_ALREADY);
    fRecordInit = true;
    alib::RecordSetDevice(uint32_t(fInput));
    fRecording = alib::RecordStart(48000, kPorts, alib::SAMPLE_FLOAT | alib::RecordPeriod(20), &TCapture::Proc, &fCapture);
    ASSERT_NE(fRecording, 0u) << alib::ErrorGetCode();
  }
  void StopCapture() {
    if (fRecording) alib::ChannelStop(fRecording);
    fRecording = 0;
    if (fRecordInit && alib::RecordSetDevice(uint32_t(fInput))) alib::RecordFree();
    fRecordInit = false;
  }

  // Plays a sine on pair iPair (1 or 2) of the JACK device and checks it
  // comes back on that pair only.
  void PlayOnPairAndHear(int iPair) {
    TRef<IPlaybackDevice> device = fAudio.Playback(Out(iPair));
    ASSERT_TRUE(device) << Out(iPair);
    TRef<IAudioSource> source = device->BuildFileSource(NewCueableItem(Inst(), 20), SineFile(20));
    ASSERT_TRUE(source);
    StartCapture();
    source->Start();
    ASSERT_TRUE(ConnectJackLoopback());
    fCapture.PeaksOfNext(4800);  // the connection settles
    const std::array<float, kPorts> peaks = fCapture.PeaksOfNext(9600);
    for (int c = 0; c < kPorts; ++c) {
      SCOPED_TRACE("channel " + std::to_string(c + 1));
      if (c / 2 + 1 == iPair)
        EXPECT_NEAR(peaks[size_t(c)], 0.5f, 0.05f);
      else
        EXPECT_LT(peaks[size_t(c)], 0.001f);
    }
    source->Stop();
  }

  static inline TJackServer* gServer = nullptr;
  static inline bool gReady = false;
  TLibraryOptionsScope fOptions;
  std::unique_ptr<TAudioModuleEnvironment> fEnvironment;
  TAudioModuleInstance fAudio;
  TTempDir fFiles;
  uint32_t fOutput = 0;
  int fInput = -1;
  TCapture fCapture;
  alib::Handle fRecording = 0;
  bool fRecordInit = false;
};

TEST_F(SoundCardDevicesTest, TwoStartsGiveTheSameDevicesAndIDs) {
  StartWithJack();
  const std::vector<std::string> playback = fAudio.PlaybackIDs();
  const std::vector<std::string> record = fAudio.RecordIDs();
  // A four-channel device: the whole device and pairs 1/2 and 3/4.
  for (int pair = 0; pair <= 2; ++pair) EXPECT_GE(fAudio.Instance()->GetPlaybackDevices()->IndexOfID(Out(pair)), 0);
  EXPECT_LT(fAudio.Instance()->GetPlaybackDevices()->IndexOfID(Out(3)), 0);
  // Then the no-audio device, the JACK server's ASIO groups and the ALSA
  // configuration's endpoints.
  const auto at = [&](const std::string& iID) {
    return std::find(playback.begin(), playback.end(), iID) - playback.begin();
  };
  ASSERT_LT(size_t(at("NOAUDIO")), playback.size());
  EXPECT_GT(at("NOAUDIO"), at(Out(2)));
  EXPECT_GT(at("BASSASIO:0:0"), at("NOAUDIO"));
  EXPECT_LT(size_t(at("BASSASIO:0:2")), playback.size());
  EXPECT_GT(at("WASAPI:tessaron_card"), at("BASSASIO:0:2"));
  EXPECT_LT(size_t(at("WASAPI:tessaron_card")), playback.size());
  EXPECT_GE(fAudio.Instance()->GetRecordDevices()->IndexOfID("BASS:" + std::to_string(fInput)), 0);
  EXPECT_GE(fAudio.Instance()->GetRecordDevices()->IndexOfID("BASSASIO:0:0"), 0);
  EXPECT_EQ(fAudio.Playback(Out(1))->GetDisplayName().rfind("Sound card: ", 0), 0u);
  EXPECT_NE(fAudio.Playback(Out(1))->GetDisplayName().find(" - front (1/2)"), std::string::npos);
  EXPECT_TRUE(fAudio.Log(lcError).empty()) << fAudio.Log(lcError).front();
  fAudio.Stop();

  StartWithJack();
  EXPECT_EQ(fAudio.PlaybackIDs(), playback);
  EXPECT_EQ(fAudio.RecordIDs(), record);
}

// In playout the program is a client of the JACK server only when the
// device assignment names a JACK device: a station that plays through ALSA
// and runs JACK for other programs finds no client of ours in its graph.
// The configuration utility lists JACK's devices to choose from.
TEST_F(SoundCardDevicesTest, PlayoutJoinsTheJackServerOnlyForAConfiguredJackDevice) {
  auto ourClient = [] {
    jack_status_t status;
    jack_client_t* probe =
        jack_client_open(("tessaron-test-probe-" + std::to_string(getpid())).c_str(), JackNoStartServer, &status);
    if (!probe) return false;
    char* uuid = jack_get_uuid_for_client_name(probe, alib::detail::JackClientName("Tessaron").c_str());
    const bool found = uuid != nullptr;
    if (uuid) jack_free(uuid);
    jack_client_close(probe);
    return found;
  };
  struct TCase {
    const char* Mode;
    const char* Name;
    std::string Category;  // where the JACK device is named ("" nowhere)
    std::string Text;
    bool Jack;
  };
  const TCase cases[] = {
      {"playout", "ALSA only", "devices", "[Playback]\nDefault=BASS:1:0\n", false},
      {"playout", "a player on JACK", "devices", "[Playback]\nDefault=" + Out(1) + "\n", true},
      {"playout", "the microphone on JACK", "devices", "[Recording]\nVT_Mic=BASS:" + std::to_string(fInput) + "\n", true},
      {"playout", "the encoder's local output on JACK", "encoder",
       "[Connection0]\nType=LocalAudio\nPlaybackDevice=" + Out(2) + "\n", true},
      {"playout", "settings of the JACK card", "bass", "[Device " + std::to_string(fOutput) + "]\nSamplerate=48000\n", true},
      {"config", "nothing", "", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + ", " + c.Name);
    fAudio.Mode = c.Mode;
    for (const char* category : {"devices", "encoder", "bass"}) fAudio.WriteConfig(category, category == c.Category ? c.Text : "");
    fAudio.Start();
    const std::vector<std::string> ids = fAudio.PlaybackIDs();
    std::string all;
    for (const std::string& id : ids) all += id + " ";
    EXPECT_EQ(std::find(ids.begin(), ids.end(), Out(1)) != ids.end(), c.Jack) << all;
    EXPECT_EQ(ourClient(), c.Jack);
    // ALSA's cards keep their numbers either way.
    EXPECT_NE(std::find(ids.begin(), ids.end(), "BASS:1:0"), ids.end());
    fAudio.Stop();
  }
}

// Every client that joins the test's JACK server, as the server announces
// them to a client of the test's own.
class TJackClientWatch {
 public:
  TJackClientWatch() {
    jack_status_t status;
    // JACK names a client's notification socket after the client alone: a
    // name of this process's own is not taken over by a concurrent test's.
    fClient = jack_client_open(("tessaron-test-watch-" + std::to_string(getpid())).c_str(), JackNoStartServer, &status);
    if (!fClient) return;
    jack_set_client_registration_callback(fClient, &TJackClientWatch::Registration, this);
    if (jack_activate(fClient) != 0) {
      jack_client_close(fClient);
      fClient = nullptr;
    }
  }
  ~TJackClientWatch() {
    if (!fClient) return;
    jack_deactivate(fClient);
    jack_client_close(fClient);
  }
  bool Works() const { return fClient != nullptr; }
  // The clients that joined since the last call, once the server has told
  // of everything before it: a marker client joins last and is waited for.
  std::vector<std::string> Joined() {
    const std::string marker = fMarkerPrefix + std::to_string(++fMarkers);
    jack_status_t status;
    if (jack_client_t* client = jack_client_open(marker.c_str(), JackNoStartServer, &status))
      jack_client_close(client);
    std::unique_lock lock(fLock);
    fChanged.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::find(fJoined.begin(), fJoined.end(), marker) != fJoined.end();
    });
    std::vector<std::string> joined;
    for (const std::string& name : fJoined)
      if (name.rfind(fMarkerPrefix, 0) != 0) joined.push_back(name);
    fJoined.clear();
    return joined;
  }

 private:
  static void Registration(const char* iName, int iRegistered, void* iWatch) {
    auto& watch = *static_cast<TJackClientWatch*>(iWatch);
    if (!iRegistered || !iName) return;
    {
      std::lock_guard g(watch.fLock);
      watch.fJoined.push_back(iName);
    }
    watch.fChanged.notify_all();
  }

  const std::string fMarkerPrefix = "tessaron-test-marker-" + std::to_string(getpid()) + "-";
  jack_client_t* fClient = nullptr;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fJoined;
  int fMarkers = 0;
};

// Not even for a look: with no JACK device configured, starting the playout
// opens no client of the JACK server at all, not through PortAudio's JACK
// host API, ALSA's JACK plug-in PCMs or the JACK groups.  The device list of
// the configuration and a configured JACK device do.
TEST_F(SoundCardDevicesTest, PlayoutWithoutAJackDeviceOpensNoClientOfTheServer) {
  // An ALSA PCM of the JACK plug-in, as the system's configuration names one.
  fEnvironment.reset();
  fEnvironment = std::make_unique<TAudioModuleEnvironment>(
      gServer->Name(), std::string(kTestCardAsoundrc) +
                           "pcm.tessaron_jack {\n  type jack\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                           "  capture_ports { 0 system:capture_1 1 system:capture_2 }\n"
                           "  hint { show on description \"Tessaron JACK PCM\" }\n}\n");
  TJackClientWatch watch;
  ASSERT_TRUE(watch.Works());
  // The suite's set-up listed JACK's devices: PortAudio still has its
  // client, which the next listing looks at once (a probe) and lets go.
  fAudio.Mode = "playout";
  fAudio.Start();
  fAudio.Stop();
  watch.Joined();
  struct TCase {
    const char* Mode;
    const char* Name;
    std::string Category;
    std::string Text;
    bool Joins;
  };
  const TCase cases[] = {
      {"playout", "ALSA only", "devices", "[Playback]\nDefault=BASS:1:0\n", false},
      {"playout", "nothing", "", "", false},
      {"playout", "a JACK group", "bass", "[ASIO Device 0]\nBufferSize=256\n", true},
      {"config", "the device list", "", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + ", " + c.Name);
    fAudio.Mode = c.Mode;
    for (const char* category : {"devices", "encoder", "bass"})
      fAudio.WriteConfig(category, category == c.Category ? c.Text : "");
    fAudio.Start();
    fAudio.Stop();
    const std::vector<std::string> joined = watch.Joined();
    std::string names;
    for (const std::string& name : joined) names += name + " ";
    EXPECT_EQ(!joined.empty(), c.Joins) << names;
  }
}

TEST_F(SoundCardDevicesTest, WithoutTheirModulesTheProfessionalInterfacesOfferNoDevices) {
  StartWithJack();
  ASSERT_GE(fAudio.Instance()->GetPlaybackDevices()->IndexOfID("BASSASIO:0:0"), 0);
  ASSERT_GE(fAudio.Instance()->GetPlaybackDevices()->IndexOfID("WASAPI:tessaron_card"), 0);
  TRef<IModuleList> modules = fAudio.Instance()->GetModules();
  std::vector<std::string> descriptions;
  for (int32_t i = 0; i < modules->GetCount(); ++i) descriptions.push_back(modules->GetItem(i)->GetDescription());
  EXPECT_EQ(descriptions, (std::vector<std::string>{"Sound Card Audio", "JACK Audio", "ALSA Audio Output"}));
  fAudio.Stop();

  fAudio.Start(false);
  EXPECT_EQ(fAudio.Instance()->GetModules()->GetCount(), 1);
  for (const std::string& id : fAudio.PlaybackIDs()) {
    EXPECT_NE(id.rfind("BASSASIO:", 0), 0u) << id;
    EXPECT_NE(id.rfind("WASAPI:", 0), 0u) << id;
  }
  for (const std::string& id : fAudio.RecordIDs()) EXPECT_NE(id.rfind("BASSASIO:", 0), 0u) << id;
  EXPECT_GE(fAudio.Instance()->GetPlaybackDevices()->IndexOfID("NOAUDIO"), 0);
  EXPECT_TRUE(fAudio.Log(lcError).empty()) << fAudio.Log(lcError).front();
}

TEST_F(SoundCardDevicesTest, AnIgnoredCardGetsNoDevicesButKeepsItsNumber) {
  fAudio.WriteConfig("devices", "[IgnoreDevice]\nBASS:" + std::to_string(fOutput) + "=on\n");
  fAudio.Start();
  for (int pair = 0; pair <= 2; ++pair) EXPECT_LT(fAudio.Instance()->GetPlaybackDevices()->IndexOfID(Out(pair)), 0);
  EXPECT_GE(fAudio.Module()->GetPlaybackDeviceCount(), int32_t(fOutput));
  EXPECT_FALSE(fAudio.Module()->GetPlaybackDevice(int32_t(fOutput)));
  EXPECT_TRUE(fAudio.Log(lcError).empty()) << fAudio.Log(lcError).front();
}

TEST_F(SoundCardDevicesTest, EveryModePlaysOnItsPair) {
  struct TCase {
    const char* Mode;
    bool Direct;
    const char* Class;
  };
  const TCase cases[] = {
      {"HardwareMixing", false, "TBassNativeDirectPlaybackDevice"},
      {"SoftwareMixing", false, "TBassNativeSeparateMixPlaybackDevice"},
      {"MultichannelSoftwareMixing", false, "TBassNativeSharedMixPlaybackDevice"},
      {"HardwareMixing", true, "TBassNativeDirectPlaybackDevice"},
      {"MultichannelSoftwareMixing", true, "TBassNativeSharedMixPlaybackDevice"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + (c.Direct ? ", rendered in the driver's callback" : ""));
    fAudio.WriteConfig("bass", DeviceSection() + "Mode=" + c.Mode + "\nDirectRendering=" + (c.Direct ? "on" : "off") + "\n");
    StartWithJack();
    TRef<IPlaybackDevice> device = fAudio.Playback(Out(2));
    ASSERT_TRUE(device);
    const IPlaybackDevice& played = *device;
    EXPECT_NE(std::string(typeid(played).name()).find(c.Class), std::string::npos);
    PlayOnPairAndHear(2);
    StopCapture();
    fAudio.Stop();
  }
}

// A file played directly on the card is placed on the card's output frames
// at a point of another one (its frame 9,600, 0.2 s), with the mixing in the
// render thread and in JACK's callback: in what comes back, the second one's
// step (0.1 to 0.4) lies exactly 9,600 frames after the first one's.  It
// counts as not playing until its start confirms the placement.
//
// When the render thread falls behind on a loaded machine, the first one's
// data runs dry and everything after goes out later than its point said:
// such a run shows as a moved point and is measured again.
TEST_F(SoundCardDevicesTest, ADirectSourcePlacedAtThePointOfAnotherBeginsOnItsFrame) {
  auto level = [&](const char* iName, float iLevel) {
    return WriteFloatWav(fFiles / iName, 48000, 2, 48000, [iLevel](uint64_t, uint32_t) { return iLevel; });
  };
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "rendered in the driver's callback" : "rendered ahead");
    fAudio.WriteConfig("bass", DeviceSection() + "Mode=HardwareMixing\nDirectRendering=" + (direct ? "on" : "off") + "\n");
    StartWithJack();
    StartCapture();
    bool measured = false;
    for (int attempt = 0; attempt < 4 && !measured; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      TRef<IAudioSource> first = fAudio.Playback(Out(1))->BuildFileSource(NewCueableItem(Inst(), 1), level("a.wav", 0.1f));
      TRef<IAudioSource> second =
          fAudio.Playback(Out(1))->BuildFileSource(NewCueableItem(Inst(), 1), level("b.wav", 0.3f));
      TRef<IPlacedStartSource> from = Supports<IPlacedStartSource>(first);
      TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(second);
      ASSERT_TRUE(from && placed);
      EXPECT_NE(from->GetTimeLine(), 0u);
      EXPECT_EQ(from->GetTimeLine(), placed->GetTimeLine());
      ASSERT_TRUE(ConnectJackLoopback());  // the card's ports come with its first source
      // Silence before the first one (the last attempt's tail has gone).
      for (int i = 0; i < 20 && fCapture.PeaksOfNext(2400)[0] > 0.001f; ++i) {
      }
      const size_t before = fCapture.Frames();
      first->Start();
      uint64_t at = 0;
      for (int i = 0; i < 50 && !from->GetFrameAt(0.2, at); ++i) ClockSleep(5);
      ASSERT_TRUE(from->GetFrameAt(0.2, at));
      ASSERT_TRUE(placed->PlaceStart(at));
      uint64_t frame = 0;
      bool begun = true;
      ASSERT_TRUE(placed->GetPlacedStart(frame, begun));
      EXPECT_EQ(frame, at);
      EXPECT_FALSE(begun);
      EXPECT_FALSE(second->GetIsPlaying());
      fCapture.PeaksOfNext(24000);
      ASSERT_TRUE(placed->GetPlacedStart(frame, begun));
      EXPECT_TRUE(begun);
      second->Start();
      EXPECT_TRUE(second->GetIsPlaying());
      EXPECT_FALSE(placed->GetPlacedStart(frame, begun));
      uint64_t atAfter = 0;
      const bool slipped = !from->GetFrameAt(0.2, atAfter) || atAfter != at;
      size_t distance = 0;
      {
        std::lock_guard g(fCapture.Lock);
        const std::vector<float>& all = fCapture.Samples;
        size_t one = before;
        while (one * kPorts < all.size() && all[one * kPorts] < 0.05f) ++one;
        size_t two = one;
        while (two * kPorts < all.size() && all[two * kPorts] < 0.25f) ++two;
        ASSERT_LT(two * kPorts, all.size());
        distance = two - one;
      }
      first->Stop();
      second->Stop();
      if (slipped) continue;
      EXPECT_EQ(distance, 9600u);
      measured = true;
    }
    EXPECT_TRUE(measured) << "the render thread fell behind in every attempt";
    StopCapture();
    fAudio.Stop();
  }
}

// The first frame from iFrom on whose left sample reaches iLevel.
size_t FirstAtOrAbove(const std::vector<float>& iAll, size_t iFrom, float iLevel) {
  size_t f = iFrom;
  while ((f + 1) * kPorts <= iAll.size() && iAll[f * kPorts] < iLevel) ++f;
  return f;
}

// A hard cut of a direct source on a sound card, in either mode.  The cut
// lies on the first frame the output can still prepare the fixed item for,
// not past all the card has rendered ahead of the item on air (up to a
// buffer); the fixed item begins on it, the item on air fades from it and
// nothing of it is heard after the fade.  A fade out made at once (the
// cut that cannot be placed) is heard from what goes out next, not from
// where the rendering is.
TEST_F(SoundCardDevicesTest, AHardCutOfADirectSourceLandsOnTheFirstFrameTheOutputCanPrepare) {
  auto level = [&](const char* iName, float iLevel, double iSeconds) {
    return WriteFloatWav(fFiles / iName, 48000, 2, uint64_t(iSeconds * 48000),
                         [iLevel](uint64_t, uint32_t) { return iLevel; });
  };
  const std::string onAir = level("on_air.wav", 0.1f, 10), fixed = level("fixed.wav", 0.3f, 1);
  constexpr uint64_t kFade = 2400;  // 50 ms
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "rendered in the driver's callback" : "rendered ahead");
    fAudio.WriteConfig("bass", DeviceSection() + "Mode=HardwareMixing\nDirectRendering=" + (direct ? "on" : "off") + "\n");
    StartWithJack();
    StartCapture();
    bool measured = false;
    TJackDisturbances disturbances;
    ASSERT_TRUE(disturbances.Watching());
    for (int attempt = 0; attempt < 6 && !measured; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      const uint64_t disturbed = disturbances.Count();
      TRef<IAudioSource> first = fAudio.Playback(Out(1))->BuildFileSource(NewCueableItem(Inst(), 10), onAir);
      TRef<IAudioSource> second = fAudio.Playback(Out(1))->BuildFileSource(NewCueableItem(Inst(), 1), fixed);
      TRef<IPlacedStartSource> from = Supports<IPlacedStartSource>(first);
      TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(second);
      TRef<IBassAudioSource> bass = Supports<IBassAudioSource>(first);
      ASSERT_TRUE(from && placed && bass);
      const alib::Handle channel = bass->GetChannel();
      alib::TChannelInfo info;
      ASSERT_TRUE(alib::ChannelGetInfo(channel, &info));
      const uint64_t frameBytes = uint64_t(info.Chans) * ((info.Flags & alib::SAMPLE_FLOAT) ? 4 : 2);
      ASSERT_TRUE(ConnectJackLoopback());
      for (int i = 0; i < 20 && fCapture.PeaksOfNext(2400)[0] > 0.001f; ++i) {
      }
      const size_t before = fCapture.Frames();
      first->Start();
      // The render thread renders well ahead meanwhile.
      ClockSleep(150);
      TCutPoint point;
      bool cut = false;
      uint32_t margin = 0;
      for (const uint32_t marginMs : {0u, 5u, 20u, 60u}) {
        margin = marginMs;
        if (!from->GetCutPoint(marginMs, point) || !placed->PlaceCut(point.Frame)) continue;
        if ((cut = from->FadeOutAt(point, 0.05, placed))) break;
        placed->CancelStart();
      }
      ASSERT_TRUE(cut);
      // (A point taken while the output moved on is tried a margin later.)
      const uint64_t placeable = alib::ChannelGetPlaceableFrame(channel);
      EXPECT_LE(point.Frame, placeable + uint64_t(margin) * 48 + 2)
          << "the cut waited for what the card had rendered ahead";
      fCapture.PeaksOfNext(48000);
      second->Start();
      bool slipped = false;
      {
        std::lock_guard g(fCapture.Lock);
        const std::vector<float>& all = fCapture.Samples;
        const size_t one = FirstAtOrAbove(all, before, 0.05f), two = FirstAtOrAbove(all, one, 0.25f);
        ASSERT_LT((two + kFade + 24000) * kPorts, all.size());
        // A late render thread (the ring ran dry) shifts what follows.
        for (size_t f = one; f < two; ++f) slipped |= all[f * kPorts] < 0.05f;
        if (!slipped) {
          size_t wrong = 0;
          for (uint64_t k = 0; k < kFade; ++k)
            wrong += std::fabs(all[(two + k) * kPorts] - (0.3f + 0.1f * float(1.0 - double(k) / double(kFade)))) > 1e-3f;
          for (uint64_t k = kFade; k < kFade + 24000; ++k) wrong += std::fabs(all[(two + k) * kPorts] - 0.3f) > 1e-4f;
          // Across a cycle the server did not run as it should no
          // frame-exact cut can be promised: a cut that missed then is
          // measured again.
          slipped = (two - one != point.Position / frameBytes || wrong != 0) && disturbances.Count() != disturbed;
          if (!slipped) {
            EXPECT_EQ(two - one, point.Position / frameBytes);
            EXPECT_EQ(wrong, 0u) << "frames of the cut that are not the fade and the fixed item";
          }
        }
      }
      first->Stop();
      second->Stop();
      if (slipped) continue;

      // A fade out at once.
      for (int i = 0; i < 20 && fCapture.PeaksOfNext(2400)[0] > 0.001f; ++i) {
      }
      const size_t again = fCapture.Frames();
      first->Start();
      ClockSleep(150);
      const uint64_t heardBefore = alib::ChannelGetPosition(channel, alib::POS_BYTE) / frameBytes;
      first->FadeOut(0.05);
      const uint64_t heardAfter = alib::ChannelGetPosition(channel, alib::POS_BYTE) / frameBytes;
      // Long enough to see a fade begun as late as a whole buffer, and a
      // good while after it.
      fCapture.PeaksOfNext(72000);
      {
        std::lock_guard g(fCapture.Lock);
        const std::vector<float>& all = fCapture.Samples;
        const size_t one = FirstAtOrAbove(all, again, 0.05f);
        size_t fall = one;
        while ((fall + 1) * kPorts <= all.size() && all[fall * kPorts] > 0.1f - 1e-4f) ++fall;
        ASSERT_LT((fall + kFade + 24000) * kPorts, all.size());
        // The first frame below the level is the fade's second; a drop to
        // silence there is a ring that ran dry.
        const uint64_t from = fall - one - 1;
        slipped = all[fall * kPorts] < 0.09f;
        if (!slipped) {
          size_t after = 0;
          for (uint64_t k = kFade; k < kFade + 24000; ++k) after += std::fabs(all[(fall + k) * kPorts]) > 1e-4f;
          const bool inTime = from >= heardBefore && from <= heardAfter + 2048;
          slipped = (!inTime || after != 0) && disturbances.Count() != disturbed;
          if (!slipped) {
            EXPECT_GE(from, heardBefore);
            // From what goes out next: the block the callback takes it in.
            EXPECT_LE(from, heardAfter + 2048) << "heard from " << heardBefore;
            EXPECT_EQ(after, 0u) << "frames of the faded source after its fade";
          }
        }
      }
      first->Stop();
      if (slipped) continue;
      measured = true;
    }
    EXPECT_TRUE(measured) << "the render thread fell behind or the server missed a cycle in every attempt";
    StopCapture();
    fAudio.Stop();
  }
}

TEST_F(SoundCardDevicesTest, ASourceMovedToAnotherPairIsHeardThereOnly) {
  fAudio.WriteConfig("bass", DeviceSection() + "Mode=HardwareMixing\n");
  StartWithJack();
  TRef<IAudioSource> source = fAudio.Playback(Out(1))->BuildFileSource(NewCueableItem(Inst(), 20), SineFile(20));
  ASSERT_TRUE(source->CanChangeDevice(fAudio.Playback(Out(2)), {}));
  EXPECT_FALSE(source->CanChangeDevice(fAudio.Playback("NOAUDIO"), {}));
  StartCapture();
  source->Start();
  ASSERT_TRUE(ConnectJackLoopback());
  fCapture.PeaksOfNext(4800);
  std::array<float, kPorts> peaks = fCapture.PeaksOfNext(4800);
  EXPECT_NEAR(peaks[0], 0.5f, 0.05f);
  EXPECT_LT(peaks[2], 0.001f);

  source->ChangeDevice(fAudio.Playback(Out(2)), {});
  fCapture.PeaksOfNext(9600);  // what was already on its way
  peaks = fCapture.PeaksOfNext(9600);
  EXPECT_LT(peaks[0], 0.001f);
  EXPECT_LT(peaks[1], 0.001f);
  EXPECT_NEAR(peaks[2], 0.5f, 0.05f);
  EXPECT_NEAR(peaks[3], 0.5f, 0.05f);
}

TEST_F(SoundCardDevicesTest, LockObjectsKeepTheDeviceOpenUntilTheLastGoes) {
  for (const char* mode : {"HardwareMixing", "SoftwareMixing", "MultichannelSoftwareMixing"}) {
    SCOPED_TRACE(mode);
    fAudio.WriteConfig("bass", DeviceSection() + "Mode=" + mode + "\n");
    StartWithJack();
    TRef<TBassNativePhysicalPlaybackDevice> physical = fAudio.Module()->GetPlaybackDevice(int32_t(fOutput));
    ASSERT_TRUE(physical);
    auto isOpen = [&] {
      alib::TDeviceInfo info;
      return alib::GetDeviceInfo(fOutput, &info) && (info.Flags & alib::DEVICE_INIT) != 0;
    };
    EXPECT_FALSE(isOpen());
    TRef<IInterface> first = fAudio.Playback(Out(1))->GetLocker();
    TRef<IInterface> second = fAudio.Playback(Out(2))->GetLocker();
    EXPECT_TRUE(isOpen());
    EXPECT_GE(physical->GetUseCount(), 1);
    first = nullptr;
    EXPECT_TRUE(isOpen());
    second = nullptr;
    EXPECT_EQ(physical->GetUseCount(), 0);
    EXPECT_FALSE(isOpen());
    fAudio.Stop();
  }
}

TEST_F(SoundCardDevicesTest, ASineRecordedFromAnInputReachesAClientStreamAndItsLevels) {
  fAudio.WriteConfig("bass", DeviceSection() + "[Record Device " + std::to_string(fInput) +
                                 "]\nSamplerate=48000\nChannels=4\n");
  StartWithJack();
  TRef<IBassRecordDevice> record = Supports<IBassRecordDevice>(fAudio.Record("BASS:" + std::to_string(fInput)));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->GetChannelCount(), 4);
  EXPECT_EQ(record->GetSampleFormat(), sfFloat);
  TRef<IAudioSource> source = fAudio.Playback(Out(1))->BuildFileSource(NewCueableItem(Inst(), 20), SineFile(20));
  source->Start();
  record->Acquire();
  const uint32_t stream = record->CreateClientStream();
  ASSERT_TRUE(ConnectJackLoopback());
  // Read what the client stream gets, until half a second of sine came.
  std::vector<float> block(4800 * 4);
  float peak = 0;
  for (int i = 0; i < 200 && peak < 0.45f; ++i) {
    ClockSleep(20);
    const uint32_t n = alib::ChannelGetData(stream, block.data(), uint32_t(block.size() * 4));
    if (n == alib::NO_DATA) continue;
    for (uint32_t k = 0; k < n / 4; k += kPorts) peak = std::max(peak, std::fabs(block[k]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.05f);
  TRef<ILevelInfo> levels = Supports<ILevelInfo>(record);
  ASSERT_TRUE(levels);
  TLevelArray values;
  ASSERT_TRUE(levels->GetLevels(values));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_NEAR(values[0], 0.5f, 0.05f);
  EXPECT_LT(values[2], 0.01f);
  record->FreeClientStream(stream);
  record->Release();
  source->Stop();
}

TEST_F(SoundCardDevicesTest, TheManagerInitialisesAnInputForItsFirstUserAndFreesItAfterTheLast) {
  StartWithJack();
  TRef<TBassAudioModule> module = fAudio.Module();
  auto isOpen = [&] {
    alib::TDeviceInfo info;
    return alib::RecordGetDeviceInfo(uint32_t(fInput), &info) && (info.Flags & alib::DEVICE_INIT) != 0;
  };
  EXPECT_FALSE(isOpen());
  module->AcquireRecordDevice(fInput);
  EXPECT_TRUE(isOpen());
  module->AcquireRecordDevice(fInput);
  EXPECT_EQ(module->GetRecordDeviceUseCount(fInput), 2);
  module->ReleaseRecordDevice(fInput);
  EXPECT_TRUE(isOpen());
  module->ReleaseRecordDevice(fInput);
  EXPECT_EQ(module->GetRecordDeviceUseCount(fInput), 0);
  EXPECT_FALSE(isOpen());
}

TEST_F(SoundCardDevicesTest, LiveInputPlaysThroughARecordSource) {
  fAudio.WriteConfig("bass", DeviceSection() + "Mode=SoftwareMixing\n[Record Device " + std::to_string(fInput) +
                                 "]\nSamplerate=48000\nChannels=2\n");
  StartWithJack();
  TRef<IRecordDevice> record = fAudio.Record("BASS:" + std::to_string(fInput));
  ASSERT_TRUE(record);
  TRef<IAudioSource> live = fAudio.Playback(Out(2))->BuildRecordDeviceSource(NewCueableItem(Inst(), 20), record, 0);
  ASSERT_TRUE(live);
  EXPECT_EQ(dynamic_cast<TBaseRecordDevice*>(record.get())->GetAcquireCount(), 1);
  live = nullptr;
  EXPECT_EQ(dynamic_cast<TBaseRecordDevice*>(record.get())->GetAcquireCount(), 0);
}

TEST_F(SoundCardDevicesTest, ASIOGroupsPlayAndRecordThroughJack) {
  fAudio.WriteConfig("bass", "[ASIO Device 0]\nSamplerate=48000\n");
  StartWithJack();
  for (const char* id : {"BASSASIO:0:0", "BASSASIO:0:2"}) {
    ASSERT_TRUE(fAudio.Playback(id)) << id;
    ASSERT_TRUE(fAudio.Record(id)) << id;
  }
  EXPECT_FALSE(fAudio.Playback("BASSASIO:0:1"));
  TRef<TBassASIOPhysicalDevice> driver = fAudio.ASIOModule()->GetDevice(0);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->GetUseCount(), 0);
  EXPECT_EQ(fAudio.Playback("BASSASIO:0:2")->GetDisplayName().rfind("JACK: ", 0), 0u);

  TRef<IAudioSource> source =
      fAudio.Playback("BASSASIO:0:2")->BuildFileSource(NewCueableItem(Inst(), 20), SineFile(20));
  EXPECT_EQ(driver->GetUseCount(), 1);
  TRef<IBassRecordDevice> record = Supports<IBassRecordDevice>(fAudio.Record("BASSASIO:0:2"));
  ASSERT_TRUE(record);
  record->Acquire();
  EXPECT_EQ(driver->GetUseCount(), 2);
  const uint32_t stream = record->CreateClientStream();
  source->Start();
  ASSERT_TRUE(ConnectJackLoopback("Tessaron ASIO.*"));
  // The peak of what comes after the block in which the sine arrived.
  std::vector<float> block(4800 * 2);
  float peak = 0;
  bool arrived = false;
  for (int i = 0; i < 200 && peak < 0.45f; ++i) {
    ClockSleep(20);
    const uint32_t n = alib::ChannelGetData(stream, block.data(), uint32_t(block.size() * 4));
    if (n == alib::NO_DATA) continue;
    float blockPeak = 0;
    for (uint32_t k = 0; k < n / 4; ++k) blockPeak = std::max(blockPeak, std::fabs(block[k]));
    if (arrived) peak = std::max(peak, blockPeak);
    arrived = arrived || blockPeak > 0.1f;
  }
  EXPECT_NEAR(peak, 0.5f, 0.05f);
  TLevelArray levels;
  ASSERT_TRUE(Supports<ILevelInfo>(record)->GetLevels(levels));
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_NEAR(levels[0], 0.5f, 0.05f);
  record->FreeClientStream(stream);
  record->Release();
  source = nullptr;
  // The last user closes the driver.
  EXPECT_EQ(driver->GetUseCount(), 0);
}

TEST_F(SoundCardDevicesTest, WASAPIEndpointsOpenForTheirFirstUserAndCloseAfterTheLast) {
  fAudio.WriteConfig("bass", "[WASAPI Playback Device tessaron_card]\nBufferSize=0\nUpdatePeriod=-3\n");
  StartWithJack();
  TRef<IPlaybackDevice> endpoint = fAudio.Playback("WASAPI:tessaron_card");
  ASSERT_TRUE(endpoint) << "the .asoundrc's PCM is not listed";
  EXPECT_EQ(endpoint->GetDisplayName(), "ALSA: Tessaron test card");
  const auto& physical = fAudio.WASAPIModule()->GetDevices().Playback;
  auto it = std::find_if(physical.begin(), physical.end(), [](const auto& d) { return d->GetDeviceID() == "tessaron_card"; });
  ASSERT_NE(it, physical.end());
  // A stored 0 is the default buffer, not a buffer that stops the output.
  EXPECT_EQ((*it)->GetBufferSize(), 50);
  EXPECT_EQ((*it)->GetUpdatePeriod(), 0);
  TRef<IInterface> first = endpoint->GetLocker();
  TRef<IInterface> second = endpoint->GetLocker();
  EXPECT_EQ((*it)->GetMixerUseCount(), 2);
  TRef<IAudioSource> source = endpoint->BuildFileSource(NewCueableItem(Inst(), 1), SineFile(1));
  source->Start();
  EXPECT_EQ((*it)->GetMixerUseCount(), 3);
  source = nullptr;
  first = nullptr;
  EXPECT_EQ((*it)->GetMixerUseCount(), 1);
  second = nullptr;
  EXPECT_EQ((*it)->GetMixerUseCount(), 0);
  EXPECT_TRUE(fAudio.Log(lcError).empty()) << fAudio.Log(lcError).front();
}

}  // namespace
}  // namespace tessaron::test
