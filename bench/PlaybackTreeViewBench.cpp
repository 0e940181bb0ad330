// The playlist grid over a playback control of 10,000 entries on the
// no-audio device and the virtual clock: the grid's first fill (made, laid
// out and painted), one 50 ms pass while the first entry plays (the GUI
// thread's CPU time, repainting what the pass invalidated), and how long
// that pass holds the control's lock; a drop of 1,000 files from the file
// manager (the longest time the GUI thread's events waited meanwhile); the
// GUI thread's CPU time for one changed entry (a title, a duration that moves
// every later time, an entry added) and for one hand-over in automation.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFont>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "framework/UpdateScope.h"
#include "BenchGUI.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron {
namespace {

// The playout tests' world, driven by hand: a playback control with
// iCount entries of one short file.
class TGridWorld : public test::PlaybackFixture {
 public:
  explicit TGridWorld(int iCount) {
    SetUp();
    file = (fDir.Path() / "level.wav").string();
    test::WriteFloatWav(file, 44100, 2, 44100 * 5, [](uint64_t, uint32_t) { return 0.1f; });
    Timed([&] {
      TUpdateScope update(Control());
      for (int i = 0; i < iCount; ++i) {
        TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
        item->SetFilename(file);
        item->SetTitle("Item " + std::to_string(i));
        item->SetArtist("Artist " + std::to_string(i % 97));
        item->SetDuration(5);
        Control().Add(TRef<IInterface>(item.get()));
      }
    });
    Settle();
  }
  ~TGridWorld() override { TearDown(); }
  void TestBody() override {}
  void Play() {
    InUpdate([&] {
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
    Run(300, 50);
    Settle();
  }
  TRef<IPlaybackControl> ControlRef() { return TRef<IPlaybackControl>(&Control()); }
  std::string Folder() { return fDir.Path().string(); }
  std::string file;
  using test::PlaybackFixture::Inst;
  using test::PlaybackFixture::Settle;
  using test::PlaybackFixture::Timed;
  using test::PlaybackFixture::Control;
  using test::PlaybackFixture::Run;
};

void BM_GridFirstFill(benchmark::State& ioState) {
  bench::BenchApplication();
  TGridWorld world(int(ioState.range(0)));
  for (auto _ : ioState) {
    auto grid = std::make_unique<TPlaybackTreeView>(nullptr, world.ControlRef(), world.Inst());
    grid->resize(900, 700);
    grid->show();
    bench::RunGUIThread();
    benchmark::DoNotOptimize(grid->Model().NodeCount());
    ioState.PauseTiming();
    grid.reset();
    bench::RunGUIThread();
    ioState.ResumeTiming();
  }
}
BENCHMARK(BM_GridFirstFill)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The grid shown, automation started; false (the benchmark skipped) when
// automation does not play.
bool ShowAndPlay(TGridWorld& ioWorld, TPlaybackTreeView& ioGrid, benchmark::State& ioState) {
  ioGrid.resize(900, 700);
  ioGrid.show();
  bench::RunGUIThread();
  ioWorld.Play();
  bench::RunGUIThread();
  if (ioWorld.Control().GetAutomationPlaying()) return true;
  ioState.SkipWithError("automation does not play");
  return false;
}

void BM_GridUpdatePassWhilePlaying(benchmark::State& ioState) {
  bench::BenchApplication();
  TGridWorld world(int(ioState.range(0)));
  TPlaybackTreeView grid(nullptr, world.ControlRef(), world.Inst());
  if (!ShowAndPlay(world, grid, ioState)) return;
  double cpu = 0, locked = 0, lockedMax = 0;
  int64_t passes = 0;
  for (auto _ : ioState) {
    const double start = bench::ThreadCPUSeconds();
    grid.UpdatePass();
    // The invalidated cells painted.
    bench::RunGUIThread();
    cpu += bench::ThreadCPUSeconds() - start;
    locked += grid.GetLastPassLockSeconds();
    lockedMax = std::max(lockedMax, grid.GetLastPassLockSeconds());
    ++passes;
  }
  ioState.counters["gui_cpu_ms_per_pass"] = cpu * 1000 / double(passes);
  ioState.counters["lock_ms_per_pass"] = locked * 1000 / double(passes);
  ioState.counters["lock_ms_max"] = lockedMax * 1000;
}
BENCHMARK(BM_GridUpdatePassWhilePlaying)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The GUI thread's CPU time of one step of the engine's side: first the
// messages (and the work they queue), then the painting that follows.
struct TGUICost {
  double Messages = 0, Painting = 0;
  void Add(const TGUICost& iOther) {
    Messages += iOther.Messages;
    Painting += iOther.Painting;
  }
};
// The hand-overs' GUI time: messages and painting per hand-over, and the
// spread of their whole time (the median, the slowest tenth's lowest and
// the slowest one).
void ReportHandOvers(benchmark::State& ioState, const TGUICost& iCost, int64_t iHandOvers,
                     std::vector<double> iTotals) {
  if (iHandOvers <= 0 || iTotals.empty()) return;
  ioState.counters["gui_cpu_ms_per_handover"] = iCost.Messages * 1000 / double(iHandOvers);
  ioState.counters["paint_cpu_ms_per_handover"] = iCost.Painting * 1000 / double(iHandOvers);
  std::sort(iTotals.begin(), iTotals.end());
  auto at = [&](double iShare) { return iTotals[size_t(iShare * double(iTotals.size() - 1))] * 1000; };
  ioState.counters["total_ms_p50"] = at(0.5);
  ioState.counters["total_ms_p90"] = at(0.9);
  ioState.counters["total_ms_max"] = iTotals.back() * 1000;
}

// 10,000 entries, the history kept or full; HO_IT hand-overs (20 unless set).
void HandOverArgs(benchmark::internal::Benchmark* ioBenchmark) {
  ioBenchmark->ArgsProduct({{10000}, {0, 1}})
      ->ArgNames({"entries", "history_full"})
      ->Unit(benchmark::kMillisecond)
      ->Iterations(getenv("HO_IT") ? atoi(getenv("HO_IT")) : 20);
}

TGUICost GUIThreadCost() {
  TGUICost result;
  double start = bench::ThreadCPUSeconds();
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  result.Messages = bench::ThreadCPUSeconds() - start;
  start = bench::ThreadCPUSeconds();
  bench::RunGUIThread();
  result.Painting = bench::ThreadCPUSeconds() - start;
  return result;
}

// One change made by the engine's side (the grid shown at the top of the list).
template <class F>
TGUICost GUIThreadCPUOf(TGridWorld& ioWorld, F&& iChange) {
  ioWorld.Timed([&] {
    TUpdateScope update(ioWorld.Control());
    iChange();
  });
  ioWorld.Settle();
  return GUIThreadCost();
}

// iKind 0: a title far down the list; 1: a duration (every later start time
// moves); 2: an entry added in the middle and taken away again; 3: an entry
// moved a few places up and back again.
void BM_GridOneChange(benchmark::State& ioState) {
  bench::BenchApplication();
  const int count = int(ioState.range(0));
  const int kind = int(ioState.range(1));
  TGridWorld world(count);
  TPlaybackTreeView grid(nullptr, world.ControlRef(), world.Inst());
  grid.resize(900, 700);
  grid.show();
  bench::RunGUIThread();
  TGUICost cpu;
  int64_t changes = 0;
  int step = 0;
  for (auto _ : ioState) {
    ++step;
    const int32_t index = count / 2 + (step * 37) % (count / 2);
    TRef<IPlaylistItem> item;
    {
      TReadScope<IBaseList> read(world.Control());
      item = world.Control().GetItem(index);
    }
    if (kind == 0) {
      cpu.Add(GUIThreadCPUOf(world, [&] { item->SetTitle("Changed " + std::to_string(step)); }));
    } else if (kind == 1) {
      cpu.Add(GUIThreadCPUOf(world, [&] { item->SetDuration(step % 2 ? 4.5 : 5); }));
    } else if (kind == 3) {
      cpu.Add(GUIThreadCPUOf(world, [&] { world.Control().Move(index, index - 5); }));
      cpu.Add(GUIThreadCPUOf(world, [&] { world.Control().Move(index - 5, index); }));
      ++changes;
    } else {
      TRef<TFilePlaylistItem> added = CreateObject<TFilePlaylistItem>(world.Inst());
      added->SetFilename(world.file);
      added->SetTitle("Added");
      added->SetDuration(5);
      cpu.Add(GUIThreadCPUOf(world, [&] { world.Control().Insert(index, TRef<IInterface>(added.get())); }));
      cpu.Add(GUIThreadCPUOf(world, [&] { world.Control().Delete(index); }));
      ++changes;
    }
    ++changes;
  }
  ioState.counters["gui_cpu_ms_per_change"] = cpu.Messages * 1000 / double(changes);
  ioState.counters["paint_cpu_ms_per_change"] = cpu.Painting * 1000 / double(changes);
}
BENCHMARK(BM_GridOneChange)
    ->ArgsProduct({{10000}, {0, 1, 2, 3}})
    ->ArgNames({"entries", "kind"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Automation plays 5 s entries: the GUI thread's CPU time to follow one
// hand-over (an entry goes to the history, the next one starts).  With
// iKept 1 the history is full, as it is for a station on air all day: each
// hand-over takes the oldest played entry out of the list as well.
void BM_GridHandOver(benchmark::State& ioState) {
  bench::BenchApplication();
  TGridWorld world(int(ioState.range(0)));
  const bool historyFull = ioState.range(1) == 1;
  if (historyFull) world.Control().SetMaxHistoryCount(3);
  TPlaybackTreeView grid(nullptr, world.ControlRef(), world.Inst());
  if (!ShowAndPlay(world, grid, ioState)) return;
  for (int i = 0; historyFull && i < 5; ++i) {
    world.Run(5000, 50);
    world.Settle();
    bench::RunGUIThread();
  }
  TGUICost cpu;
  int64_t handOvers = 0;
  std::vector<double> totals;
  for (auto _ : ioState) {
    world.Run(5000, 50);
    world.Settle();
    const TGUICost cost = GUIThreadCost();
    cpu.Add(cost);
    totals.push_back(cost.Messages + cost.Painting);
    ++handOvers;
  }
  ReportHandOvers(ioState, cpu, handOvers, std::move(totals));
}
BENCHMARK(BM_GridHandOver)->Apply(HandOverArgs);

// The same hand-over as a station's shown window meets it: between two
// hand-overs the grid's timer makes its pass every 50 ms and the rows it
// changed are painted (the playing row's bar and countdown, the clock), as
// on air, instead of the GUI thread resting while 5 s of the engine's work
// run at once.  Measured: the GUI thread's turn that follows the hand-over
// (its messages, then the painting); beside it, an ordinary pass's turn.
void BM_GridHandOverOnAir(benchmark::State& ioState) {
  bench::BenchApplication();
  TGridWorld world(int(ioState.range(0)));
  const bool historyFull = ioState.range(1) == 1;
  if (historyFull) world.Control().SetMaxHistoryCount(3);
  TPlaybackTreeView grid(nullptr, world.ControlRef(), world.Inst());
  if (!ShowAndPlay(world, grid, ioState)) return;
  auto nextItem = [&] {
    TReadScope<IBaseList> read(world.Control());
    const int32_t index = world.Control().GetNextIndex();
    return index >= 0 && index < world.Control().GetCount() ? world.Control().GetItem(index).get() : nullptr;
  };
  // 50 ms of the engine, then the GUI thread's turn; true when it was a
  // hand-over's (the entry to come changed).
  TGUICost handOver, ticks;
  int64_t tickCount = 0;
  std::vector<double> totals;
  auto step = [&](bool iMeasured) {
    const IPlaylistItem* before = nextItem();
    world.Run(50, 50);
    world.Settle();
    const bool handedOver = nextItem() != before;
    if (!handedOver) grid.UpdatePass();
    const TGUICost cost = GUIThreadCost();
    if (iMeasured && handedOver) {
      handOver.Add(cost);
      totals.push_back(cost.Messages + cost.Painting);
    }
    if (iMeasured && !handedOver) {
      ticks.Add(cost);
      ++tickCount;
    }
    return handedOver;
  };
  for (int i = 0; i < (historyFull ? 6 : 1); ++i)
    for (int k = 0; k < 200 && !step(false); ++k) {
    }
  int64_t handOvers = 0;
  for (auto _ : ioState) {
    int k = 0;
    while (k < 200 && !step(true)) ++k;
    if (k == 200) {
      ioState.SkipWithError("no hand-over in 10 s");
      return;
    }
    ++handOvers;
  }
  ReportHandOvers(ioState, handOver, handOvers, std::move(totals));
  ioState.counters["turn_cpu_ms_per_pass"] =
      (ticks.Messages + ticks.Painting) * 1000 / double(std::max<int64_t>(1, tickCount));
}
BENCHMARK(BM_GridHandOverOnAir)->Apply(HandOverArgs);

void BM_GridDropOfManyFiles(benchmark::State& ioState) {
  bench::BenchApplication();
  TGridWorld world(0);
  TPlaybackTreeView grid(nullptr, world.ControlRef(), world.Inst());
  grid.resize(900, 700);
  grid.show();
  bench::RunGUIThread();
  const std::string seed = world.Folder() + "/seed.wav";
  test::WriteFloatWav(seed, 44100, 2, 44100 * 2, [](uint64_t, uint32_t) { return 0.1f; });
  QMimeData data;
  QList<QUrl> urls;
  for (int64_t i = 0; i < ioState.range(0); ++i) {
    const std::string name = world.Folder() + "/drop " + std::to_string(i) + ".wav";
    std::filesystem::copy_file(seed, name, std::filesystem::copy_options::overwrite_existing);
    urls << QUrl::fromLocalFile(QString::fromStdString(name));
  }
  data.setUrls(urls);
  double longest = 0;
  for (auto _ : ioState) {
    // A 1 ms timer in the GUI thread: the gaps between its ticks are how
    // long the window did not answer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, double(now - last));
      last = now;
    });
    ticker.start(1);
    grid.Drop(&data, nullptr, -1, TDropMode::Above, Qt::NoModifier);
    ticker.stop();
    longest = std::max(longest, double(clock.elapsed() - last));
    ioState.PauseTiming();
    world.Settle();
    bench::RunGUIThread();
    world.Timed([&] {
      TUpdateScope update(world.Control());
      while (world.Control().GetCount() > 0) world.Control().Delete(world.Control().GetCount() - 1);
    });
    world.Settle();
    bench::RunGUIThread();
    ioState.ResumeTiming();
  }
  ioState.counters["longest_gui_wait_ms"] = longest;
}
BENCHMARK(BM_GridDropOfManyFiles)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessaron
