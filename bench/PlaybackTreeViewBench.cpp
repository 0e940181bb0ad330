// The playlist grid over a playback control of 10,000 entries on the
// no-audio device and the virtual clock: the grid's first fill (made, laid
// out and painted), one 50 ms pass while the first entry plays (the GUI
// thread's CPU time, repainting what the pass invalidated), and how long
// that pass holds the control's lock; a drop of 1,000 files from the file
// manager (the longest time the GUI thread's events waited meanwhile).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <memory>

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
    const std::string file = (fDir.Path() / "level.wav").string();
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
  using test::PlaybackFixture::Inst;
  using test::PlaybackFixture::Settle;
  using test::PlaybackFixture::Timed;
  using test::PlaybackFixture::Control;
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

void BM_GridUpdatePassWhilePlaying(benchmark::State& ioState) {
  bench::BenchApplication();
  TGridWorld world(int(ioState.range(0)));
  TPlaybackTreeView grid(nullptr, world.ControlRef(), world.Inst());
  grid.resize(900, 700);
  grid.show();
  bench::RunGUIThread();
  world.Play();
  bench::RunGUIThread();
  if (!world.Control().GetAutomationPlaying()) {
    ioState.SkipWithError("automation does not play");
    return;
  }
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
