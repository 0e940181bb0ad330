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
//   48 kHz, 256-frame periods) takes the program's output, and a JACK client
//   of the benchmark's own, its input port connected to the program's first
//   output port, reads the steps in its process callback with the server's
//   frame time of each frame: the frames the server moved on, as they would
//   be heard.  The device runs in each of its modes (every source a stream
//   of the device, or one mixer stream) with the mixing in the render thread
//   or in JACK's callback (direct rendering).  1,000 transitions of 0.2 s
//   take 200 s per case; TESSARON_BENCH_TRANSITIONS=<n> runs n instead.
//   These cases need jackd (package jackd2).  "xruns" counts the server's
//   late cycles meanwhile: each one a client missed moves what follows by a
//   period, so on a loaded machine the tail of the distribution is the
//   machine's, not the program's.  The transitions during which the server
//   told of an xrun, or its frame time jumped, are counted apart
//   ("stalled_..."), and the "unstalled_..." figures leave them out;
//   TESSARON_BENCH_DUMP=<file> writes every transition's error.
//
// The hard fixed-time cut is measured on the same JACK server: songs of
// level 0.1 are cut by fixed items of level 0.3 (hard times 0.9 s apart,
// each at a random point of a period), the songs fading over 200 ms.  The
// listener notes the frame where the fixed item's level comes in and the
// frame where the song's fade begins (the frame before the level first
// falls); the error of a cut is the onset less the fade's first frame:
// 0 when the fixed item begins on the frame where the fade begins, above
// 0 when the fade began before it (a dip), below when after (an overlap).
//   200 cuts per case; TESSARON_BENCH_CUTS=<n> runs n instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "BenchJack.h"
#include "devices/NativeDevices.h"
#include "playout/PlaybackTestSupport.h"

using namespace tessaron;

namespace {

constexpr uint64_t kPlayoutRate = 44100;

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

  // Hard fixed items of level 0.3 and iFixedSeconds, each after a song of
  // level 0.1 that the fixed item cuts (its file a good deal longer than
  // the gap), the fixed times iSpacing apart from iFirst on the program's
  // clock, each moved by a random part of iJitter.
  void AddCuts(int iCount, double iSongSeconds, double iFixedSeconds, TDateTime iFirst, double iSpacing,
               double iJitter, uint32_t iRate) {
    const std::string song = (fDir.Path() / "song.wav").string();
    const std::string fixed = (fDir.Path() / "fixed.wav").string();
    test::WriteFloatWav(song, iRate, 2, uint64_t(iSongSeconds * iRate), [](uint64_t, uint32_t) { return 0.1f; });
    test::WriteFloatWav(fixed, iRate, 2, uint64_t(iFixedSeconds * iRate), [](uint64_t, uint32_t) { return 0.3f; });
    uint32_t seed = 12345;
    Timed([&] {
      TUpdateScope update(Control());
      for (int i = 0; i < iCount; ++i) {
        for (int kind = 0; kind < 2; ++kind) {
          TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
          item->SetFilename(kind == 0 ? song : fixed);
          item->SetTitle((kind == 0 ? "Song" : "Fixed") + std::to_string(i));
          item->SetDuration(kind == 0 ? iSongSeconds : iFixedSeconds);
          if (kind == 1) {
            seed = seed * 1664525u + 1013904223u;
            const double jitter = iJitter * double(seed >> 8) / double(1u << 24);
            const TDateTime at = iFirst + (double(i) * iSpacing + jitter) / 86400.0;
            item->SetTiming(timHard);
            item->SetFixTime(at - std::floor(at));
          }
          Control().Add(TRef<IInterface>(item.get()));
        }
      }
    });
  }
  TDateTime Now() { return fInstance->FakeNow(); }

 private:
  std::string PlaylistConfig() override { return "MaxHistoryCount=0\n"; }
  // What a hard fixed time cuts fades out in 200 ms.
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=200\n"; }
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

// The sorted errors as counters: median, 90th and 99th percentile and
// worst (by magnitude), in frames and in milliseconds at iRate.
void ReportErrors(benchmark::State& ioState, std::vector<int64_t> iErrors, double iRate) {
  std::sort(iErrors.begin(), iErrors.end());
  const double median = double(iErrors[iErrors.size() / 2]);
  const double p90 = double(iErrors[iErrors.size() * 9 / 10]);
  const double p99 = double(iErrors[iErrors.size() * 99 / 100]);
  const double worst = double(std::max(std::abs(iErrors.front()), std::abs(iErrors.back())));
  ioState.counters["transitions"] = double(iErrors.size());
  ioState.counters["median_frames"] = median;
  ioState.counters["p90_frames"] = p90;
  ioState.counters["p99_frames"] = p99;
  ioState.counters["worst_frames"] = worst;
  ioState.counters["median_ms"] = median * 1000.0 / iRate;
  ioState.counters["p90_ms"] = p90 * 1000.0 / iRate;
  ioState.counters["p99_ms"] = p99 * 1000.0 / iRate;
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
      errors.push_back(int64_t(found[i].Frame) - int64_t(found[i - 1].Frame) - int64_t(startNext * double(kPlayoutRate)));
  }
  if (errors.empty()) {
    ioState.SkipWithError("no transitions heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), double(kPlayoutRate));
  ioState.counters["cpu_s_per_hour"] = cpu / played * 3600.0;
}
BENCHMARK(BM_StartNextErrorNoAudio)
    ->Args({1000, 250})
    ->Args({1000, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Level steps of the output as the JACK server hands it on: a JACK client
// of ours whose input port is connected to the program's first output port.
// Its process callback notes each rising step with the server's frame time
// of that frame, and how often the level fell to silence (once at the end;
// more is dead air).  A step counts when it comes at least iMinGap frames
// after the one before: a source that missed a block and came back within
// one transition is no new item.  Nothing lies
// between the program's output and this count (no ring, no other thread);
// a cycle the program missed delays what follows in the output, as heard.
class TJackOnsets {
 public:
  TJackOnsets(size_t iCapacity, uint64_t iMinGap) : fMinGap(iMinGap), fOnsets(iCapacity), fFalls(iCapacity * 4) {
    jack_set_error_function([](const char*) {});
    jack_status_t status;
    fClient = jack_client_open("tessaron-onsets", JackNoStartServer, &status);
    if (!fClient) return;
    fPort = jack_port_register(fClient, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(fClient, &TJackOnsets::Process, this);
    // Cycles the server ran late (on a loaded machine): a client that
    // missed one delays what follows it in the output by a period, which
    // shows as error in the transition it falls into.
    jack_set_xrun_callback(
        fClient,
        [](void* iSelf) {
          auto* self = static_cast<TJackOnsets*>(iSelf);
          self->fXruns.fetch_add(1, std::memory_order_relaxed);
          self->NoteDisturbance(jack_frame_time(self->fClient), 0);
          return 0;
        },
        this);
    if (!fPort || jack_activate(fClient) != 0) Close();
  }
  ~TJackOnsets() { Close(); }
  TJackOnsets(const TJackOnsets&) = delete;
  TJackOnsets& operator=(const TJackOnsets&) = delete;

  // Connects the program's first output port to ours.
  bool Connect() {
    if (!fClient) return false;
    const char** outs = jack_get_ports(fClient, "^Tessaron[^:]*:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool ok = outs && outs[0];
    if (ok) {
      const int result = jack_connect(fClient, outs[0], jack_port_name(fPort));
      ok = result == 0 || result == EEXIST;
    }
    if (outs) jack_free(outs);
    return ok;
  }
  size_t Count() const { return fCount.load(std::memory_order_acquire); }
  std::vector<uint64_t> Onsets() const {
    return std::vector<uint64_t>(fOnsets.begin(), fOnsets.begin() + ptrdiff_t(Count()));
  }
  std::vector<uint64_t> Falls() const {
    return std::vector<uint64_t>(fFalls.begin(), fFalls.begin() + ptrdiff_t(fFallCount.load(std::memory_order_acquire)));
  }
  uint64_t Silences() const { return fSilences.load(); }
  uint64_t Xruns() const { return fXruns.load(); }
  // Where the server ran a cycle late (an xrun: a client, the program's
  // or ours, missed its cycle, and what follows in the output moved) or its
  // frame time jumped (frames it never ran our callback for): the frame
  // time then, and the frames skipped (0 for an xrun).
  struct TSkip {
    uint64_t Frame, Frames;
  };
  std::vector<TSkip> Disturbances() const {
    std::lock_guard g(fSkipLock);
    return fSkips;
  }

 private:
  static int Process(jack_nframes_t iFrames, void* iSelf) {
    auto* self = static_cast<TJackOnsets*>(iSelf);
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->fPort, iFrames));
    const uint64_t start = jack_last_frame_time(self->fClient);
    if (self->fNext != 0 && start != self->fNext) {
      self->fJumpFrame.store(start, std::memory_order_relaxed);
      self->fJumpFrames.store(start - self->fNext, std::memory_order_release);
    }
    self->fNext = start + iFrames;
    size_t count = self->fCount.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < iFrames; ++i) {
      const float level = in[i];
      const uint64_t frame = start + i;
      if (level - self->fLast > 0.02f && count < self->fOnsets.size() &&
          (count == 0 || frame - self->fOnsets[count - 1] >= self->fMinGap))
        self->fOnsets[count++] = frame;
      if (self->fLast > 0.01f && std::fabs(level) < 0.005f) self->fSilences.fetch_add(1);
      // The first frame of a fall (a fade falls by about 1e-5 a frame): the
      // frame before it is where the fall began.
      const bool falling = level < self->fLast - 2e-6f && self->fLast > 0.05f;
      size_t falls = self->fFallCount.load(std::memory_order_relaxed);
      if (falling && !self->fFalling && falls < self->fFalls.size()) {
        self->fFalls[falls] = frame - 1;
        self->fFallCount.store(falls + 1, std::memory_order_release);
      }
      self->fFalling = falling;
      self->fLast = level;
    }
    self->fCount.store(count, std::memory_order_release);
    return 0;
  }
  void Close() {
    if (fClient) jack_client_close(fClient);
    fClient = nullptr;
  }

  uint64_t fMinGap;
  jack_client_t* fClient = nullptr;
  jack_port_t* fPort = nullptr;
  std::vector<uint64_t> fOnsets;
  std::atomic<size_t> fCount{0};
  std::vector<uint64_t> fFalls;
  std::atomic<size_t> fFallCount{0};
  bool fFalling = false;
  std::atomic<uint64_t> fSilences{0};
  std::atomic<uint64_t> fXruns{0};
  float fLast = 0;
  uint64_t fNext = 0;  // the frame time the next cycle should start at
  // The newest jump of the frame time, for the watcher (process callback:
  // no lock there).
  std::atomic<uint64_t> fJumpFrame{0}, fJumpFrames{0};
  mutable std::mutex fSkipLock;
  std::vector<TSkip> fSkips;

 public:
  void NoteDisturbance(uint64_t iFrame, uint64_t iFrames) {
    std::lock_guard g(fSkipLock);
    fSkips.push_back({iFrame, iFrames});
  }
  // Takes up a jump of the frame time the process callback saw.
  void CollectJump() {
    const uint64_t frames = fJumpFrames.exchange(0, std::memory_order_acquire);
    if (frames) NoteDisturbance(fJumpFrame.load(std::memory_order_relaxed), frames);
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
  std::vector<int64_t> errors, clean;
  uint64_t silences = 0, xruns = 0, stalled = 0, skippedFrames = 0;
  int64_t worstStall = 0;
  // TESSARON_BENCH_DUMP=<file>: every transition's error and the frames
  // the server skipped during it, one line each.
  const char* dumpPath = std::getenv("TESSARON_BENCH_DUMP");
  FILE* dump = dumpPath ? std::fopen(dumpPath, "w") : nullptr;
  for (auto _ : ioState) {
    int input = -1;
    bench::FindJackDevices(card.Output, input);
    if (card.Output == 0) {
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
    // The next item never starts before the Start Next point; a period's
    // margin would still show one that did.
    TJackOnsets capture(size_t(transitions) + 16, uint64_t(kStartNext * kRate) - periodFrames);
    if (!capture.Connect()) {
      ioState.SkipWithError("the JACK ports could not be connected");
      return;
    }
    ClockSleep(200);
    world.StartAutomation();
    // Until every item was heard, or none came for 5 s (the server's frames
    // may run behind the wall clock on a loaded machine).
    size_t heard = 0;
    for (uint64_t last = GetTickCount64(); heard < size_t(transitions) + 1 && GetTickCount64() < last + 5000;) {
      ClockSleep(50);
      capture.CollectJump();
      if (capture.Count() != heard) heard = capture.Count(), last = GetTickCount64();
    }
    ClockSleep(uint32_t(kItem * 1000) + 100);
    const std::vector<uint64_t> onsets = capture.Onsets();
    const std::vector<TJackOnsets::TSkip> skips = capture.Disturbances();
    for (size_t i = 1; i < onsets.size(); ++i) {
      const int64_t error = int64_t(onsets[i]) - int64_t(onsets[i - 1]) - int64_t(kStartNext * kRate);
      // A transition during which a cycle ran late or the server skipped
      // frames is measured with that in it: the machine's stall, not the
      // program's error.  (An xrun is noted when the server tells of it, a
      // little after its cycle.)
      uint64_t skipped = 0;
      bool disturbed = false;
      for (const TJackOnsets::TSkip& skip : skips)
        if (skip.Frame > onsets[i - 1] && skip.Frame <= onsets[i] + periodFrames * 4) {
          skipped += skip.Frames;
          disturbed = true;
        }
      errors.push_back(error);
      if (disturbed) {
        ++stalled;
        worstStall = std::max(worstStall, std::abs(error));
      } else {
        clean.push_back(error);
      }
      if (dump) std::fprintf(dump, "%zu %lld %d %llu\n", i, (long long)error, int(disturbed), (unsigned long long)skipped);
    }
    for (const TJackOnsets::TSkip& skip : skips) skippedFrames += skip.Frames;
    silences += capture.Silences() > 0 ? capture.Silences() - 1 : 0;
    xruns += capture.Xruns();
  }
  if (dump) std::fclose(dump);
  if (errors.empty()) {
    ioState.SkipWithError("no transitions heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), kRate);
  // The same figures over the transitions the server ran through.
  if (!clean.empty()) {
    std::sort(clean.begin(), clean.end());
    ioState.counters["unstalled_p99_frames"] = double(clean[clean.size() * 99 / 100]);
    ioState.counters["unstalled_worst_frames"] = double(std::max(std::abs(clean.front()), std::abs(clean.back())));
  }
  ioState.counters["stalled_transitions"] = double(stalled);
  ioState.counters["stalled_worst_frames"] = double(worstStall);
  ioState.counters["skipped_frames"] = double(skippedFrames);
  ioState.counters["dead_air"] = double(silences);
  ioState.counters["xruns"] = double(xruns);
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

int CutsToRun() {
  const char* text = std::getenv("TESSARON_BENCH_CUTS");
  const int count = text ? std::atoi(text) : 0;
  return count > 0 ? count : 200;
}

// Hard fixed-time cuts through the JACK device in real time (see the top of
// the file).  Arguments as BM_StartNextErrorJack's.
void BM_HardCutErrorJack(benchmark::State& ioState) {
  if (!bench::Jack().Ready()) {
    ioState.SkipWithError("jackd did not start (package jackd2)");
    return;
  }
  constexpr double kRate = 48000, kSpacing = 0.9, kFixed = 0.4;
  const int cuts = CutsToRun();
  TCardSetup card;
  card.Mode = ioState.range(0) ? "SoftwareMixing" : "HardwareMixing";
  card.Direct = ioState.range(1) != 0;
  uint32_t periodFrames = 0, serverRate = 0;
  bench::JackPeriod(periodFrames, serverRate);
  std::vector<int64_t> errors, clean;
  uint64_t silences = 0, xruns = 0, stalled = 0, missing = 0;
  int64_t worstStall = 0;
  for (auto _ : ioState) {
    int input = -1;
    bench::FindJackDevices(card.Output, input);
    if (card.Output == 0) {
      ioState.SkipWithError("no JACK devices");
      return;
    }
    TPlayoutWorld world(&card);
    if (!world.CardOpen()) {
      ioState.SkipWithError("the JACK device did not open");
      return;
    }
    TJackOnsets capture(size_t(cuts) + 16, uint64_t(0.3 * kRate));
    if (!capture.Connect()) {
      ioState.SkipWithError("the JACK ports could not be connected");
      return;
    }
    const TDateTime first = world.Now() + 1.5 / 86400.0;
    world.AddCuts(cuts, 3.0, kFixed, first, kSpacing, double(periodFrames) / kRate, uint32_t(kRate));
    ClockSleep(200);
    world.StartAutomation();
    size_t heard = 0;
    for (uint64_t last = GetTickCount64(); heard < size_t(cuts) + 1 && GetTickCount64() < last + 5000;) {
      ClockSleep(50);
      capture.CollectJump();
      if (capture.Count() != heard) heard = capture.Count(), last = GetTickCount64();
    }
    ClockSleep(uint32_t(kFixed * 1000) + 300);
    const std::vector<uint64_t> onsets = capture.Onsets();
    const std::vector<uint64_t> falls = capture.Falls();
    const std::vector<TJackOnsets::TSkip> skips = capture.Disturbances();
    const uint64_t window = uint64_t(0.2 * kRate);
    // The first onset is the first song's; every later one a cut.
    for (size_t i = 1; i < onsets.size(); ++i) {
      const uint64_t onset = onsets[i];
      bool found = false;
      int64_t error = 0;
      for (uint64_t fall : falls)
        if (fall + window >= onset && fall <= onset + window &&
            (!found || std::llabs(int64_t(onset) - int64_t(fall)) < std::llabs(error))) {
          error = int64_t(onset) - int64_t(fall);
          found = true;
        }
      if (!found) {
        ++missing;
        continue;
      }
      bool disturbed = false;
      for (const TJackOnsets::TSkip& skip : skips)
        if (skip.Frame + periodFrames * 4 >= onset - std::min<uint64_t>(onset, window) &&
            skip.Frame <= onset + periodFrames * 4)
          disturbed = true;
      errors.push_back(error);
      if (disturbed) {
        ++stalled;
        worstStall = std::max(worstStall, std::abs(error));
      } else {
        clean.push_back(error);
      }
    }
    silences += capture.Silences() > 0 ? capture.Silences() - 1 : 0;
    xruns += capture.Xruns();
  }
  if (errors.empty()) {
    ioState.SkipWithError("no cuts heard");
    return;
  }
  ReportErrors(ioState, std::move(errors), kRate);
  if (!clean.empty()) {
    std::sort(clean.begin(), clean.end());
    ioState.counters["unstalled_median_frames"] = double(clean[clean.size() / 2]);
    ioState.counters["unstalled_p90_frames"] = double(clean[clean.size() * 9 / 10]);
    ioState.counters["unstalled_p99_frames"] = double(clean[clean.size() * 99 / 100]);
    ioState.counters["unstalled_worst_frames"] = double(std::max(std::abs(clean.front()), std::abs(clean.back())));
  }
  ioState.counters["stalled_transitions"] = double(stalled);
  ioState.counters["stalled_worst_frames"] = double(worstStall);
  ioState.counters["cuts_without_fade"] = double(missing);
  ioState.counters["dead_air"] = double(silences);
  ioState.counters["xruns"] = double(xruns);
  ioState.counters["jack_period_frames"] = double(periodFrames);
}
BENCHMARK(BM_HardCutErrorJack)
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
