// Automation of a playback control on the no-audio device and the virtual
// clock (the playout tests' world): how far from the playing item's Start
// Next frame the next item's first frame lands in the mix over many
// transitions (median and worst, in frames), the processor time the
// automation costs per hour of it, and the time of one update pass over a
// playing list of 1,000 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "playout/PlaybackTestSupport.h"

using namespace tessaron;

namespace {

constexpr uint64_t kRate = 44100;

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The tests' fixture, driven by hand.
class TPlayoutWorld : public test::PlaybackFixture {
 public:
  TPlayoutWorld() { SetUp(); }
  ~TPlayoutWorld() override { TearDown(); }
  void TestBody() override {}

  // Two constant-level files of iSeconds each, used by every item in turn.
  void MakeFiles(double iSeconds) {
    for (int i = 0; i < 2; ++i) {
      fFiles[i] = (fDir.Path() / ("level" + std::to_string(i) + ".wav")).string();
      const float level = i == 0 ? 0.1f : 0.3f;
      test::WriteFloatWav(fFiles[i], 44100, 2, uint64_t(iSeconds * 44100), [level](uint64_t, uint32_t) { return level; });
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
  std::string fFiles[2];
  double fSeconds = 1;
};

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
  std::sort(errors.begin(), errors.end());
  ioState.counters["transitions"] = double(errors.size());
  ioState.counters["median_frames"] = double(errors[errors.size() / 2]);
  ioState.counters["worst_frames"] = double(std::max(std::abs(errors.front()), std::abs(errors.back())));
  ioState.counters["cpu_s_per_hour"] = cpu / played * 3600.0;
}
BENCHMARK(BM_StartNextErrorNoAudio)
    ->Args({1000, 250})
    ->Args({1000, 200})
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
