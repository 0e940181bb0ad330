// Automation of a playback control (the playout tests' world): how far from
// the playing item's Start Next frame the next item's first frame lands in
// the output over many transitions, the processor time the automation costs
// per hour of it, and the time of one update pass over a playing list of
// 1,000 entries.
//
// How the Start Next error is measured: the items are files of a constant
// level, alternately 0.1 and 0.3, each 0.1 s longer than its Start Next
// point, so the next item always starts while the current one still plays
// and the output level steps up by the new item's level at the frame where
// the new item's first frame lands.  Those rising steps are noted with their
// frame in the output's own count; the error of transition i is
// onset(i) - onset(i-1) - the Start Next point in frames: how much later
// (or earlier) than the playing item's Start Next frame the next item was
// heard.  A constant latency of the output cancels out.
//
// - On the no-audio device (virtual time, the no-audio pull passes of
//   100 ms), the steps are read by a DSP on the device's mixer.
// - On a sound card (real time), the test JACK server (dummy driver,
//   48 kHz, 256-frame periods) has our output ports connected to our input
//   ports, and the steps are read from a recording of the input: each JACK
//   cycle hands the recording what the output played, frame for frame, so
//   frames of the recording count frames of the output.  The device runs in
//   each of its modes (every source a stream of the device, or one mixer
//   stream) with the mixing in the render thread or in JACK's callback
//   (direct rendering).  1,000 transitions of 0.2 s take 200 s per case;
//   TESSARON_BENCH_TRANSITIONS=<n> runs n instead.  These cases need jackd
//   (package jackd2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "BenchJack.h"
#include "devices/NativeDevices.h"
#include "playout/PlaybackTestSupport.h"

using namespace tessaron;

namespace {

constexpr uint64_t kRate = 44100;

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A sound-card device of the library for the decks: its number, its mode
// ("HardwareMixing", "SoftwareMixing") and whether JACK's callback mixes.
struct TCardSetup {
  uint32_t Output = 0;
  std::string Mode = "HardwareMixing";
  bool Direct = false;
};

// The tests' fixture, driven by hand: on the virtual clock with the no-audio
// device, or on the real clock with a sound card as the decks' device.
class TPlayoutWorld : public test::PlaybackFixture {
 public:
  explicit TPlayoutWorld(const TCardSetup* iCard = nullptr)
      : PlaybackFixture(iCard != nullptr), fCard(iCard ? *iCard : TCardSetup{}) {
    if (iCard)
      fixture.WriteConfig("bass", "[Device " + std::to_string(fCard.Output) + "]\nSamplerate=48000\nMode=" +
                                      fCard.Mode + "\nDirectRendering=" + (fCard.Direct ? "on" : "off") + "\n");
    SetUp();
  }
  ~TPlayoutWorld() override { TearDown(); }
  void TestBody() override {}

  // Whether the sound card opened (its output ports exist from now on).
  bool CardOpen() const { return fCardLock != nullptr; }

  // Two constant-level files of iSeconds each, used by every item in turn.
  void MakeFiles(double iSeconds, uint32_t iRate = 44100) {
    for (int i = 0; i < 2; ++i) {
      fFiles[i] = (fDir.Path() / ("level" + std::to_string(i) + ".wav")).string();
      const float level = i == 0 ? 0.1f : 0.3f;
      test::WriteFloatWav(fFiles[i], iRate, 2, uint64_t(iSeconds * iRate), [level](uint64_t, uint32_t) { return level; });
    }
    fSeconds = iSeconds;
  }
  // iCount items alternating between the two files, Start Next at iStartNext.
  void AddItems(int iCount, double iStartNext) {
    Timed([&] {
      TUpdateScope update(Control());
      for (int i = 0; i < iCount; ++i) {
        TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
        item->SetFilename(fFiles[i % 2]);
        item->SetTitle("Item" + std::to_string(i));
        item->SetDuration(fSeconds);
        if (iStartNext > 0) item->SetCuePosition(ptStartNext, iStartNext);
        Control().Add(TRef<IInterface>(item.get()));
      }
    });
  }
  void StartAutomation() {
    InUpdate([&] {
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
  }
  using test::PlaybackFixture::Control;
  using test::PlaybackFixture::Mixer;
  using test::PlaybackFixture::Run;

 private:
  std::string PlaylistConfig() override { return "MaxHistoryCount=0\n"; }
  // The card's logical devices join the instance's list (the first one,
  // all its channels, is every deck's default); a lock object keeps the
  // library device open for the whole run.
  void AddDevices() override {
    if (fCard.Output == 0) return PlaybackFixture::AddDevices();
    try {
      fCardDevice = TBassNativePhysicalPlaybackDevice::Create(Inst(), int32_t(fCard.Output));
      fCardLock = fCardDevice->CreateLocker(0);
    } catch (const std::exception&) {
      fCardLock = nullptr;
    }
  }
  void ReleaseDevices() override {
    fCardLock = nullptr;
    fCardDevice = nullptr;
    PlaybackFixture::ReleaseDevices();
  }

  TCardSetup fCard;
  TRef<TBassNativePhysicalPlaybackDevice> fCardDevice;
  TRef<IInterface> fCardLock;
  std::string fFiles[2];
  double fSeconds = 1;
};

// The sorted errors as counters: median, 90th percentile and worst (by
// magnitude), in frames and in milliseconds at iRate.
void ReportErrors(benchmark::State& ioState, std::vector<int64_t> iErrors, double iRate) {
  std::sort(iErrors.begin(), iErrors.end());
  const double median = double(iErrors[iErrors.size() / 2]);
  const double p90 = double(iErrors[iErrors.size() * 9 / 10]);
  const double worst = double(std::max(std::abs(iErrors.front()), std::abs(iErrors.back())));
  ioState.counters["transitions"] = double(iErrors.size());
  ioState.counters["median_frames"] = median;
  ioState.counters["p90_frames"] = p90;
  ioState.counters["worst_frames"] = worst;
  ioState.counters["median_ms"] = median * 1000.0 / iRate;
  ioState.counters["p90_ms"] = p90 * 1000.0 / iRate;
  ioState.counters["worst_ms"] = worst * 1000.0 / iRate;
}

// Transitions at a Start Next point that lies between two passes of the
// pull (0.25 s) and on a pass (0.2 s).  Counters: median and worst error
// in frames, and processor seconds per hour of automation (virtual time,
// the harness's settling included, so an upper bound).
void BM_StartNextErrorNoAudio(benchmark::State& ioState) {
  const int transitions = int(ioState.range(0));
  const double startNext = double(ioState.range(1)) / 1000.0;
  std::vector<int64_t> errors;
  double cpu = 0, played = 0;
  for (auto _ : ioState) {
    TPlayoutWorld world;
    world.MakeFiles(startNext + 0.1);
    world.AddItems(transitions + 1, startNext);
    test::TOnsetListener onsets(world.Mixer());
    const double cpuBefore = ProcessSeconds();
    world.StartAutomation();
    // A transition between passes comes up to a pass late: time for that.
    const uint64_t ms = uint64_t((double(transitions) * (startNext + 0.1) + 1.0) * 1000.0);
    world.Run(ms, 50);
    cpu += ProcessSeconds() - cpuBefore;
    played += double(ms) / 1000.0;
    const auto found = onsets.Onsets();
    for (size_t i = 1; i < found.size(); ++i)
      errors.push_back(int64_t(found[i].Frame) - int64_t(found[i - 1].Frame) - int64_t(startNext * double(kRate)));
  }
  if (errors.empty()) {
    ioState.SkipWithError("no transitions heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), double(kRate));
  ioState.counters["cpu_s_per_hour"] = cpu / played * 3600.0;
}
BENCHMARK(BM_StartNextErrorNoAudio)
    ->Args({1000, 250})
    ->Args({1000, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Level steps in a recording of the JACK input, channel 1: the recording's
// frame at which the level rose (at least a tenth of a second after the
// step before, so that nothing within one transition counts twice), and how
// often the level fell to silence (once at the end; more is dead air).
struct TCaptureOnsets {
  static constexpr uint64_t kMinGap = 4800;
  std::mutex Lock;
  std::vector<uint64_t> Onsets;
  uint64_t Frames = 0;
  uint64_t Silences = 0;
  float Last = 0;

  static bool Proc(alib::Handle, const void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TCaptureOnsets*>(iUser);
    const auto* samples = static_cast<const float*>(iBuffer);
    const uint32_t frames = iLength / (2 * sizeof(float));
    std::lock_guard g(self->Lock);
    for (uint32_t i = 0; i < frames; ++i, ++self->Frames) {
      const float level = samples[2 * i];
      if (level - self->Last > 0.02f && (self->Onsets.empty() || self->Frames - self->Onsets.back() >= kMinGap))
        self->Onsets.push_back(self->Frames);
      if (self->Last > 0.01f && std::fabs(level) < 0.005f) ++self->Silences;
      self->Last = level;
    }
    return true;
  }
  size_t Count() {
    std::lock_guard g(Lock);
    return Onsets.size();
  }
};

int TransitionsToRun() {
  const char* text = std::getenv("TESSARON_BENCH_TRANSITIONS");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 1000;
}

// Automation through the JACK device in real time, items of 0.3 s with
// Start Next at 0.2 s.  Arguments: software mixing (one mixer stream) or
// not, direct rendering (mixing in JACK's callback) or not.
void BM_StartNextErrorJack(benchmark::State& ioState) {
  if (!bench::Jack().Ready()) {
    ioState.SkipWithError("jackd did not start (package jackd2)");
    return;
  }
  constexpr double kItem = 0.3, kStartNext = 0.2, kRate = 48000;
  const int transitions = TransitionsToRun();
  TCardSetup card;
  card.Mode = ioState.range(0) ? "SoftwareMixing" : "HardwareMixing";
  card.Direct = ioState.range(1) != 0;
  uint32_t periodFrames = 0, serverRate = 0;
  bench::JackPeriod(periodFrames, serverRate);
  std::vector<int64_t> errors;
  uint64_t silences = 0;
  for (auto _ : ioState) {
    int input = -1;
    bench::FindJackDevices(card.Output, input);
    if (card.Output == 0 || input < 0) {
      ioState.SkipWithError("no JACK devices");
      return;
    }
    TPlayoutWorld world(&card);
    if (!world.CardOpen()) {
      ioState.SkipWithError("the JACK device did not open");
      return;
    }
    world.MakeFiles(kItem, uint32_t(kRate));
    world.AddItems(transitions + 1, kStartNext);
    TCaptureOnsets capture;
    alib::RecordInit(input);
    alib::RecordSetDevice(uint32_t(input));
    const alib::Handle recording =
        alib::RecordStart(uint32_t(kRate), 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(5), &TCaptureOnsets::Proc, &capture);
    test::ConnectJackLoopback();
    ClockSleep(200);
    world.StartAutomation();
    // Until every item was heard, or well past the time they take.
    const uint64_t limit = GetTickCount64() + uint64_t((double(transitions) * kStartNext + kItem) * 1000.0) + 10000;
    while (capture.Count() < size_t(transitions) + 1 && GetTickCount64() < limit) ClockSleep(50);
    ClockSleep(uint32_t(kItem * 1000) + 100);
    alib::ChannelStop(recording);
    alib::RecordSetDevice(uint32_t(input));
    alib::RecordFree();
    std::lock_guard g(capture.Lock);
    for (size_t i = 1; i < capture.Onsets.size(); ++i)
      errors.push_back(int64_t(capture.Onsets[i]) - int64_t(capture.Onsets[i - 1]) - int64_t(kStartNext * kRate));
    silences += capture.Silences > 0 ? capture.Silences - 1 : 0;
  }
  if (errors.empty()) {
    ioState.SkipWithError("no transitions heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), kRate);
  ioState.counters["dead_air"] = double(silences);
  ioState.counters["jack_period_frames"] = double(periodFrames);
  ioState.counters["jack_rate"] = double(serverRate);
}
BENCHMARK(BM_StartNextErrorJack)
    ->ArgNames({"mixer", "direct"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One update pass (the time calculation, every automation step, the next
// deck) of a list of 1,000 entries whose first one plays.
void BM_UpdatePassOfAPlayingList(benchmark::State& ioState) {
  TPlayoutWorld world;
  world.MakeFiles(5.0);
  world.AddItems(int(ioState.range(0)), 0);
  world.StartAutomation();
  world.Run(200, 50);
  if (!world.Control().GetAutomationPlaying()) {
    ioState.SkipWithError("automation does not play");
    return;
  }
  int32_t limit = 1000;
  for (auto _ : ioState) {
    // A setting that changes: the end of the update runs one pass.
    TUpdateScope update(world.Control());
    world.Control().SetMaxHistoryCount(limit ^= 1);
  }
}
BENCHMARK(BM_UpdatePassOfAPlayingList)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
