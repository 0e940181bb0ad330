// Every kind of item plays on every kind of output, in an instance with the
// modules the program itself creates at start: a sound card (a private JACK
// server seen through the sound-card layer) in direct and in mixing mode,
// the same server as a professional interface, an ALSA PCM of the test's own
// .asoundrc (a "file" PCM on ALSA's "null" device: this machine has no
// sound card), and the output without audio.  Internet streams come from a
// radio server on 127.0.0.1; live feeds take the input without audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/AudioDeviceList.h"
#include "audio/SourceTestSupport.h"
#include "devices/AudioModuleSupport.h"
#include "interfaces/LevelInfo.h"
#include "main/Startup.h"
#include "model/ContainerPlaylistItem.h"
#include "model/FilePlaylistItem.h"
#include "model/LiveFeedPlaylistItem.h"
#include "model/RegionContainerPlaylistItem.h"
#include "model/SilencePlaylistItem.h"
#include "model/StreamPlaylistItem.h"
#include "support/RadioServer.h"

namespace tessaron::test {
namespace {

constexpr const char* kCardDriver = "JACK Audio Connection Kit";


// How an output is configured and which of its devices the items play on.
struct TOutputCase {
  const char* Name;
  // The case's name in the test's name (letters only).
  const char* Id;
  // The "bass" configuration; %CARD% is the sound card's number.
  std::string Config;
  // The device's ID; %CARD% as above.
  std::string DeviceID;
};

// A failure names the output, not the case's bytes.
void PrintTo(const TOutputCase& iCase, std::ostream* oStream) { *oStream << iCase.Name; }

// An item kind: how it is made, and whether what it plays can be heard.
struct TItemCase {
  const char* Name;
  bool Audible;
  std::function<TRef<IPlaylistItem>(const TRef<IInstanceData>&)> Make;
};

std::string WithCard(std::string iText, uint32_t iCard) {
  for (size_t at = iText.find("%CARD%"); at != std::string::npos; at = iText.find("%CARD%"))
    iText.replace(at, 6, std::to_string(iCard));
  return iText;
}

class EveryItemPlaysTest : public ::testing::TestWithParam<TOutputCase> {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("jackd") || !HaveProgram("ffmpeg")) return;
    gServer = new TJackServer(2);
    gReady = gServer->WaitReady();
  }
  static void TearDownTestSuite() {
    {
      TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
      alib::TDeviceInfo info;
      alib::GetDeviceInfo(0, &info);
    }
    delete gServer;
    gServer = nullptr;
  }
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(gReady) << "the JACK server did not start:\n" << gServer->Log();
    fEnvironment = std::make_unique<TAudioModuleEnvironment>(gServer->Name(), kTestCardAsoundrc);
    for (int attempt = 0; attempt < 40 && fCard == 0; ++attempt) {
      alib::TDeviceInfo info;
      for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
        if (info.Driver == kCardDriver) fCard = i;
      if (fCard == 0) ClockSleep(250);
    }
    ASSERT_NE(fCard, 0u) << "the JACK server is not listed as a sound card";
    fSine = WriteFloatWav(fFiles.Path() / "sine.wav", 48000, 2, 48000 * 20,
                          [](uint64_t f, uint32_t) { return Sine(f, 1000, 0.5, 48000); });
    const std::string mp3 = (fFiles.Path() / "radio.mp3").string();
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=1000:duration=10 -ac 2 -ar 44100 "
                                "-b:a 128k '" + mp3 + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fRadio = std::make_unique<TRadioServer>(ReadFileBytes(mp3), "audio/mpeg", 10.0);
    ASSERT_TRUE(fRadio->Bound());
  }
  void TearDown() override {
    fProgram.Release();
    fRadio.reset();
    fEnvironment.reset();
  }

  // Starts an instance with the program's modules on the configuration;
  // the sound-card layer may miss a JACK server that answers slowly on a
  // loaded machine, so a start without the wanted device is made again.
  TRef<IPlaybackDevice> StartProgram(const std::string& iConfig, const std::string& iDeviceID) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      fProgram.WriteConfig("bass", iConfig);
      fProgram.New(ProgramServiceCreators())->Initialize();
      TRef<IPlaybackDeviceList> list = fProgram.Instance()->GetPlaybackDevices();
      const int32_t index = list->IndexOfID(iDeviceID);
      if (index >= 0) return list->GetItem(index);
      fProgram.Release();
      ClockSleep(250);
    }
    return {};
  }

  // Plays the item on iDevice (its regions on iDevice too) and waits until
  // it is heard (its level) and its position, where it has one, has moved
  // on; for an item that plays silence, the position (or that it still
  // plays).
  ::testing::AssertionResult Plays(const TItemCase& iKind, const TRef<IPlaybackDevice>& iDevice) {
    TRef<IInstanceData> instance(fProgram.Instance().get());
    TRef<TPlaybackDeviceList> regions = CreateObject<TPlaybackDeviceList>(instance);
    for (int r = 0; r < 2; ++r) regions->Add(TRef<IInterface>(static_cast<IAudioDevice*>(iDevice.get())));
    TRef<IPlaylistItem> item = iKind.Make(instance);
    TRef<IAudioSource> source;
    try {
      source = item->BuildSource(iDevice, TRef<IPlaybackDeviceList>(regions.get()));
      source->Start();
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << "no source: " << e.what();
    }
    TRef<ILevelInfo> levels = Supports<ILevelInfo>(source);
    const bool cueable = source->IsCueable();
    float peak = 0;
    double position = 0;
    bool done = false;
    for (int i = 0; i < 750 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      TLevelArray values;
      if (levels && levels->GetLevels(values))
        for (float v : values) peak = std::max(peak, v);
      if (cueable) position = source->GetPosition();
      // A source without positions that plays silence: still playing after
      // half a second.
      if (iKind.Audible)
        done = peak > 0.05f && (!cueable || position >= 0.5);
      else
        done = cueable ? position >= 0.5 : (i >= 25 && source->GetIsPlaying());
    }
    const bool playing = source->GetIsPlaying();
    source->Stop();
    source = nullptr;
    if (!done)
      return ::testing::AssertionFailure() << "not heard: peak " << peak << ", position " << position
                                           << (playing ? ", playing" : ", not playing");
    return ::testing::AssertionSuccess();
  }

  TRef<IPlaylistItem> File(const TRef<IInstanceData>& iInstance, const std::string& iTitle) {
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(iInstance);
    item->SetFilename(fSine);
    item->SetTitle(iTitle);
    item->SetDuration(20);
    return TRef<IPlaylistItem>(item.get());
  }

  std::vector<TItemCase> ItemKinds() {
    const std::string url = fRadio->Url("/radio.mp3");
    return {
        {"file", true, [this](const TRef<IInstanceData>& i) { return File(i, "file"); }},
        {"endless stream", true,
         [url](const TRef<IInstanceData>& i) {
           TRef<TInfiniteStreamPlaylistItem> item = CreateObject<TInfiniteStreamPlaylistItem>(i);
           item->SetURL(url);
           return TRef<IPlaylistItem>(item.get());
         }},
        {"timed stream", true,
         [url](const TRef<IInstanceData>& i) {
           TRef<TStreamPlaylistItem> item = CreateObject<TStreamPlaylistItem>(i);
           item->SetURL(url);
           item->SetDuration(20);
           return TRef<IPlaylistItem>(item.get());
         }},
        {"container", true,
         [this](const TRef<IInstanceData>& i) {
           TRef<TContainerPlaylistItem> item = CreateObject<TContainerPlaylistItem>(i);
           item->GetPlaylist()->Add(TRef<IInterface>(File(i, "first").get()));
           item->GetPlaylist()->Add(TRef<IInterface>(File(i, "second").get()));
           return TRef<IPlaylistItem>(item.get());
         }},
        {"region container over two regions", true,
         [this](const TRef<IInstanceData>& i) {
           TRef<TRegionContainerPlaylistItem> item = CreateObject<TRegionContainerPlaylistItem>(i);
           for (uint8_t region : {1, 2}) item->GetContent(region)->Add(TRef<IInterface>(File(i, "region").get()));
           return TRef<IPlaylistItem>(item.get());
         }},
        {"silence", false,
         [](const TRef<IInstanceData>& i) {
           TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(i);
           item->SetDuration(20);
           return TRef<IPlaylistItem>(item.get());
         }},
        {"endless live feed", false,
         [](const TRef<IInstanceData>& i) {
           TRef<TInfiniteLiveFeedPlaylistItem> item = CreateObject<TInfiniteLiveFeedPlaylistItem>(i);
           item->SetRecordDevice("NOAUDIO");
           return TRef<IPlaylistItem>(item.get());
         }},
        {"finite live feed", false,
         [](const TRef<IInstanceData>& i) {
           TRef<TFiniteLiveFeedPlaylistItem> item = CreateObject<TFiniteLiveFeedPlaylistItem>(i);
           item->SetRecordDevice("NOAUDIO");
           item->SetDuration(20);
           return TRef<IPlaylistItem>(item.get());
         }},
    };
  }

  static inline TJackServer* gServer = nullptr;
  static inline bool gReady = false;
  TLibraryOptionsScope fOptions;
  std::unique_ptr<TAudioModuleEnvironment> fEnvironment;
  TTempDir fFiles;
  uint32_t fCard = 0;
  std::string fSine;
  std::unique_ptr<TRadioServer> fRadio;
  TInstanceFixture fProgram;
};

// One case per output, so that each is a test of its own: the sanitizer
// passes can leave out those that need a real-time JACK server, and the
// suite's shards share the outputs out.
const std::string kCardConfig = "[Device %CARD%]\nSamplerate=48000\n";
const TOutputCase kOutputs[] = {
    {"sound card, direct mode", "SoundCardDirect", kCardConfig + "Mode=HardwareMixing\n", "BASS:%CARD%:1"},
    {"sound card, mixing mode", "SoundCardMixing", kCardConfig + "Mode=SoftwareMixing\n", "BASS:%CARD%:1"},
    {"JACK", "Jack", "[ASIO Device 0]\nSamplerate=48000\n", "BASSASIO:0:0"},
    {"ALSA", "Alsa", "", "WASAPI:tessaron_card"},
    {"no audio", "NoAudio", "", "NOAUDIO"},
};

TEST_P(EveryItemPlaysTest, EveryKindOfItemPlays) {
  const TOutputCase& output = GetParam();
  TRef<IPlaybackDevice> device = StartProgram(WithCard(output.Config, fCard), WithCard(output.DeviceID, fCard));
  ASSERT_TRUE(device) << WithCard(output.DeviceID, fCard) << " is not there";
  for (const TItemCase& kind : ItemKinds()) EXPECT_TRUE(Plays(kind, device)) << kind.Name << " on " << output.Name;
  device = nullptr;
  fProgram.Release();
}

INSTANTIATE_TEST_SUITE_P(Outputs, EveryItemPlaysTest, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<TOutputCase>& iInfo) { return std::string(iInfo.param.Id); });

}  // namespace
}  // namespace tessaron::test
