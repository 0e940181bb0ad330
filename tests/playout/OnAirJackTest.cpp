// Automation on a sound card in real time, recorded as it is heard: the
// program's JACK device (one stream per source, rendered ahead by the
// render thread, the program's default mode) on a private JACK server
// (dummy driver, 48 kHz, 256-frame periods), and a JACK client of the
// test's own that notes, with the server's frame time, every step of the
// level the program's output ports carry.  The items are files of a
// constant level, alternately 0.1 and 0.3, so the level tells which items
// sound.
//
// - Hand-over at Start Next (the next item begins while the one before
//   still plays its last 0.1 s) while busy threads keep every core of the
//   machine loaded: no item begins early, and the output never falls
//   silent between them.
// - Hand-over of items as auto cue marks them (a Fade Out marker on the
//   last frame): every item begins where the one before ends, without a
//   gap.
// - Next while an item plays with a fade three times as long as the
//   card's buffer: the fade is heard to its end, not cut to silence once
//   the buffer is played.
#include <jack/jack.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audiolib/JackTestServer.h"
#include "devices/NativeDevices.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint32_t kRate = 48000;
// Under a sanitizer the program runs several times slower: the hand-overs
// and the fade are played (for what the sanitizer checks), their timing is
// measured in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimed = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif
#else
constexpr bool kTimed = true;
#endif

// The level of the first output port frame by frame, kept as steps of a
// tenth (0 silence, 1, 3, 4: one item, the other, both) with the server's
// frame time, and every frame's level in a fixed store (the process
// callback never allocates) in the order received: on a loaded machine the
// dummy server's frame time jumps over cycles no client ran, which leave no
// frames here (and make a hop between two steps look longer).
class TJackLevels {
 public:
  struct TStep {
    uint64_t Frame;
    int Tenths;
  };
  explicit TJackLevels(size_t iFrames) : fLevels(iFrames, 0.0f), fSteps(iFrames / 64 + 1024) {
    jack_status_t status;
    fClient = jack_client_open("tessaron-test-levels", JackNoStartServer, &status);
    if (!fClient) return;
    fPort = jack_port_register(fClient, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(fClient, &TJackLevels::Process, this);
    if (!fPort || jack_activate(fClient) != 0) Close();
  }
  ~TJackLevels() { Close(); }
  TJackLevels(const TJackLevels&) = delete;
  TJackLevels& operator=(const TJackLevels&) = delete;

  bool Connect(const char* iPattern) {
    if (!fClient) return false;
    const char** outs = jack_get_ports(fClient, iPattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const bool ok = outs && outs[0] && jack_connect(fClient, outs[0], jack_port_name(fPort)) == 0;
    if (outs) jack_free(outs);
    return ok;
  }
  std::vector<TStep> Steps() const {
    return {fSteps.begin(), fSteps.begin() + ptrdiff_t(fStepCount.load(std::memory_order_acquire))};
  }
  size_t Frames() const { return std::min(fFrames.load(std::memory_order_acquire), fLevels.size()); }
  float At(size_t iFrame) const { return fLevels[iFrame]; }
  // The frame time of the last frame received.
  uint64_t Last() const { return fLast.load(std::memory_order_acquire); }

 private:
  static int Process(jack_nframes_t iFrames, void* iSelf) {
    auto* self = static_cast<TJackLevels*>(iSelf);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->fPort, iFrames));
    const uint64_t start = jack_last_frame_time(self->fClient);
    const size_t received = self->fFrames.load(std::memory_order_relaxed);
    size_t steps = self->fStepCount.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < iFrames; ++i) {
      const uint64_t frame = start + i;
      const float level = JackSample(in, i);
      if (received + i < self->fLevels.size()) self->fLevels[received + i] = level;
      const int tenths = int(std::lround(std::fabs(level) * 10.0f));
      if (tenths != self->fTenths && steps < self->fSteps.size()) {
        self->fSteps[steps++] = {frame, tenths};
        self->fTenths = tenths;
      }
    }
    self->fStepCount.store(steps, std::memory_order_release);
    self->fLast.store(start + iFrames - 1, std::memory_order_release);
    self->fFrames.store(received + iFrames, std::memory_order_release);
    return 0;
  }
  void Close() {
    if (fClient) jack_client_close(fClient);
    fClient = nullptr;
  }

  jack_client_t* fClient = nullptr;
  jack_port_t* fPort = nullptr;
  std::vector<float> fLevels;
  std::vector<TStep> fSteps;
  std::atomic<size_t> fStepCount{0};
  std::atomic<size_t> fFrames{0};
  std::atomic<uint64_t> fLast{0};
  int fTenths = 0;
};

// Every core busy, a little below the ordinary priority (a machine loaded
// by other programs), while it lives.
class TCpuPressure {
 public:
  TCpuPressure() {
    const unsigned count = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i)
      fThreads.emplace_back([this] {
        setpriority(PRIO_PROCESS, pid_t(gettid()), 5);
        volatile uint64_t sink = 0;
        while (!fStop.load(std::memory_order_relaxed))
          for (int k = 0; k < 100000; ++k) sink = sink + uint64_t(k);
      });
  }
  ~TCpuPressure() {
    fStop = true;
    for (std::thread& t : fThreads) t.join();
  }

 private:
  std::atomic<bool> fStop{false};
  std::vector<std::thread> fThreads;
};

class OnAirJackTest : public PlaybackFixture {
 protected:
  OnAirJackTest() : PlaybackFixture(true) {}
  static void SetUpTestSuite() {
    if (HaveProgram("jackd")) gServer = new TJackServerScope(2);
  }
  static void TearDownTestSuite() {
    delete gServer;
    gServer = nullptr;
  }
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    ASSERT_TRUE(gServer && gServer->Ready()) << (gServer ? gServer->Log() : "");
    // PortAudio may miss a server that answers slowly: the list is read
    // again at every enumeration.
    for (int attempt = 0; attempt < 40 && fOutput == 0; ++attempt) {
      alib::TDeviceInfo info;
      for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
        if (info.Driver == "JACK Audio Connection Kit") fOutput = i;
      if (fOutput == 0) ClockSleep(250);
    }
    ASSERT_NE(fOutput, 0u) << "no JACK output device";
    PlaybackFixture::SetUp();
    ASSERT_TRUE(fCardLock) << "the JACK device did not open";
  }
  void TearDown() override {
    if (fInstance) PlaybackFixture::TearDown();
  }
  // The card's buffer: 500 ms, the default.
  std::string BassConfigText() override {
    return "[Device " + std::to_string(fOutput) + "]\nSamplerate=48000\nMode=HardwareMixing\nDirectRendering=off\n";
  }
  std::string PlaylistConfig() override { return "MaxHistoryCount=0\n"; }
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=1500\n"; }
  void AddDevices() override {
    fCard = TBassNativePhysicalPlaybackDevice::Create(Inst(), int32_t(fOutput));
    fCardLock = fCard->CreateLocker(0);
  }
  void ReleaseDevices() override {
    fCardLock = nullptr;
    fCard = nullptr;
    // The decks' sources let go of the card on the control's own thread
    // after the control is gone: the card is closed before the next test,
    // whose clock is virtual, and before the suite's server quits.
    alib::TDeviceInfo info;
    for (int i = 0; i < 1000 && alib::GetDeviceInfo(fOutput, &info) && (info.Flags & alib::DEVICE_INIT); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(alib::GetDeviceInfo(fOutput, &info) && !(info.Flags & alib::DEVICE_INIT)) << "the card stayed open";
  }

  // A file of iSeconds at the constant level iLevel (48 kHz).
  std::string LevelFile(const std::string& iName, double iSeconds, float iLevel) {
    const std::string path = (fDir.Path() / (iName + ".wav")).string();
    WriteFloatWav(path, kRate, 2, uint64_t(std::llround(iSeconds * kRate)), [iLevel](uint64_t, uint32_t) { return iLevel; });
    return path;
  }
  // iCount items alternating between the two files, with Start Next at
  // iStartNext, or with the positions auto cue finds (iAutoCue).
  void AddItems(int iCount, const std::string (&iFiles)[2], double iSeconds, double iStartNext, bool iAutoCue) {
    TAutoCueResult cues[2];
    for (int i = 0; iAutoCue && i < 2; ++i) {
      cues[i] = AutoCuePositions(iFiles[i]);
      ASSERT_GT(cues[i].FadeOut, 0.0);
    }
    TUpdateScope update(Control());
    for (int i = 0; i < iCount; ++i) {
      TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
      item->SetFilename(iFiles[i % 2]);
      item->SetTitle("Item" + std::to_string(i));
      item->SetDuration(iSeconds);
      if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
      if (iAutoCue) SetAutoCuePositions(*item, cues[i % 2]);
      Control().Add(TRef<IInterface>(item.get()));
    }
  }
  void StartAutomation() {
    TUpdateScope update(Control());
    Control().SetAutomation(true);
    Control().AutomationPlay();
  }
  // Waits (real time, bounded) until at least iSteps steps of the level
  // were heard and the output has been silent for 300 ms since, or nothing
  // has moved for 5 s.
  static void WaitForTheEnd(const TJackLevels& iLevels, size_t iSteps, uint64_t iAtMostMs) {
    const uint64_t until = GetTickCount64() + iAtMostMs;
    size_t seen = 0;
    for (uint64_t last = GetTickCount64(); GetTickCount64() < until && GetTickCount64() < last + 5000;) {
      ClockSleep(50);
      const std::vector<TJackLevels::TStep> steps = iLevels.Steps();
      if (steps.size() >= iSteps && steps.back().Tenths == 0 &&
          iLevels.Last() > steps.back().Frame + kRate * 3 / 10)
        return;
      if (steps.size() != seen) seen = steps.size(), last = GetTickCount64();
    }
  }

  static inline TJackServerScope* gServer = nullptr;
  uint32_t fOutput = 0;
  TRef<TBassNativePhysicalPlaybackDevice> fCard;
  TRef<IInterface> fCardLock;
};

// The onsets of the items in the steps: item i begins at the first step
// after item i-1's beginning to its own level or to both items' (0.4).
struct TOnAir {
  std::vector<uint64_t> Onsets;
  std::vector<uint64_t> SilenceBefore;  // silent frames between item i-1's onset and item i's
};

TOnAir ReadOnsets(const std::vector<TJackLevels::TStep>& iSteps, int iItems) {
  TOnAir air;
  size_t at = 0;
  while (at < iSteps.size() && iSteps[at].Tenths == 0) ++at;
  if (at == iSteps.size()) return air;
  air.Onsets.push_back(iSteps[at].Frame);
  air.SilenceBefore.push_back(0);
  for (int i = 1; i < iItems; ++i) {
    const int level = i % 2 ? 3 : 1;
    uint64_t silent = 0;
    size_t found = at + 1;
    for (; found < iSteps.size(); ++found) {
      const uint64_t length = iSteps[found].Frame - iSteps[found - 1].Frame;
      if (iSteps[found - 1].Tenths == 0) silent += length;
      if (iSteps[found].Tenths == level || iSteps[found].Tenths == 4) break;
    }
    if (found >= iSteps.size()) break;
    air.Onsets.push_back(iSteps[found].Frame);
    air.SilenceBefore.push_back(silent);
    at = found;
  }
  return air;
}

// 0.3 s items with Start Next at 0.2 s under load: none begins early (a
// Start Next reported for an item not yet begun started the next one at
// once), and nothing falls silent between them (the end of an item
// reported before it was heard closed its deck and lost its tail).
TEST_F(OnAirJackTest, StartNextHandOversUnderLoadNeverBeginEarlyNorFallSilent) {
  constexpr int kItems = 41;
  const std::string files[2] = {LevelFile("low", 0.3, 0.1f), LevelFile("high", 0.3, 0.3f)};
  AddItems(kItems, files, 0.3, 0.2, false);
  TJackLevels levels(size_t(kRate) * 30);
  ASSERT_TRUE(levels.Connect("^Tessaron[^:]*:out_"));
  {
    TCpuPressure pressure;
    StartAutomation();
    WaitForTheEnd(levels, size_t(kItems) * 2, 40000);
  }
  if (!kTimed) return;
  const TOnAir air = ReadOnsets(levels.Steps(), kItems);
  ASSERT_EQ(air.Onsets.size(), size_t(kItems)) << "items not heard";
  for (int i = 1; i < kItems; ++i) {
    // The start of an item whose Start Next was reported before it began
    // came with the one before, some 9,000 frames early.  On an overloaded
    // machine an item whose first block was rendered late begins late, and
    // the hop to the next one, on time, is that much shorter.
    const int64_t hop = int64_t(air.Onsets[size_t(i)]) - int64_t(air.Onsets[size_t(i - 1)]);
    EXPECT_GE(hop, 9600 / 2) << "item " << i << " began early";
    // A cycle or two the program's client missed on an overloaded machine
    // is silence of a period each; a lost tail is some 4,400 frames.
    EXPECT_LE(air.SilenceBefore[size_t(i)], 1024u) << "silence before item " << i;
  }
}

// Items as auto cue marks them (1 s files of a constant level: Fade Out on
// the last frame, Cue Out at the end), handed over where automation's decks
// fade them: each begins on the last frame of the one before, without a
// gap (on its end report it came a buffer late, after silence).
TEST_F(OnAirJackTest, AutoCuedItemsFollowEachOtherWithoutAGap) {
  constexpr int kItems = 7;
  const std::string files[2] = {LevelFile("low", 1.0, 0.1f), LevelFile("high", 1.0, 0.3f)};
  AddItems(kItems, files, 1.0, 0, true);
  TJackLevels levels(size_t(kRate) * 30);
  ASSERT_TRUE(levels.Connect("^Tessaron[^:]*:out_"));
  StartAutomation();
  WaitForTheEnd(levels, size_t(kItems), 30000);
  if (!kTimed) return;
  const TOnAir air = ReadOnsets(levels.Steps(), kItems);
  ASSERT_EQ(air.Onsets.size(), size_t(kItems)) << "items not heard";
  for (int i = 1; i < kItems; ++i) {
    const int64_t hop = int64_t(air.Onsets[size_t(i)]) - int64_t(air.Onsets[size_t(i - 1)]);
    EXPECT_EQ(air.SilenceBefore[size_t(i)], 0u) << "silence before item " << i;
    // A few periods either way are the server's frame time on a loaded
    // machine (its cycles come late, or not at all); the hand-over on the
    // end report came a buffer late, after silence.
    EXPECT_GE(hop, int64_t(kRate) - 1024) << "item " << i << " began early";
  }
}

// Next while a long item plays: it fades over the deck's 1.5 s, three
// times the card's 500 ms buffer, and every frame of the fade is heard
// (above silence until its last tenth), then nothing of it.
TEST_F(OnAirJackTest, NextFadesTheItemOnAirToItsEndWhateverTheBuffer) {
  const std::string files[2] = {LevelFile("long", 20, 0.3f), LevelFile("none", 20, 0.3f)};
  {
    TUpdateScope update(Control());
    TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
    item->SetFilename(files[0]);
    item->SetTitle("Long");
    item->SetDuration(20);
    Control().Add(TRef<IInterface>(item.get()));
  }
  TJackLevels levels(size_t(kRate) * 30);
  ASSERT_TRUE(levels.Connect("^Tessaron[^:]*:out_"));
  StartAutomation();
  for (int i = 0; i < 1000 && levels.Steps().empty(); ++i) ClockSleep(10);
  ClockSleep(1000);
  const size_t before = levels.Frames();
  {
    TUpdateScope update(Control());
    Control().AutomationNext();
  }
  // The fade and a buffer more.
  for (int i = 0; i < 2000 && levels.Frames() < before + 3 * kRate; ++i) ClockSleep(10);
  ASSERT_GE(levels.Frames(), before + 3 * kRate);
  if (!kTimed) return;
  // Where the fade begins: the first frame below the item's level.
  size_t begin = before;
  while (begin < levels.Frames() && levels.At(begin) > 0.3f - 1e-4f) ++begin;
  ASSERT_LT(begin, before + kRate) << "no fade within a second of Next";
  size_t end = begin;
  while (end < levels.Frames() && levels.At(end) > 1e-4f) ++end;
  const size_t fade = end - begin;
  EXPECT_GE(fade, size_t(kRate) * 14 / 10) << "the fade was cut short";
  EXPECT_LE(fade, size_t(kRate) * 16 / 10);
  // Falling steadily: no step down to silence from a level still heard.
  EXPECT_LT(levels.At(end - 1), 0.3f * 0.02f) << "the fade dropped to silence from " << levels.At(end - 1);
}

}  // namespace
}  // namespace tessaron::test
