// Four playlist windows (grid, control bar, footer) on four playback
// controls, each playing its items in automation on the no-audio device
// and the virtual clock: the GUI thread's CPU time for one second of the
// station's time, that is twenty 50 ms passes of every grid, two 500 ms
// ticks of every window, the messages the playing causes and the painting
// they all invalidate.  The counter is the share of one core.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <memory>
#include <vector>

#include "BenchGUI.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "playoutwindow/PlaylistWindow.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron {
namespace {

constexpr int PlaylistWindowCount = 4;

// The playout tests' world with four playback controls of 50 items each.
class TPlaylistWindowWorld : public test::PlaybackFixture {
 public:
  TPlaylistWindowWorld() {
    SetUp();
    const std::string file = (fDir.Path() / "level.wav").string();
    test::WriteFloatWav(file, 44100, 2, 44100 * 5, [](uint64_t, uint32_t) { return 0.1f; });
    fControls.push_back(TRef<TPlaybackControl>(&Control()));
    for (int i = 1; i < PlaylistWindowCount; ++i)
      Timed([&] { fControls.push_back(CreateObject<TPlaybackControl>(Inst(), i)); });
    for (auto& control : fControls)
      Timed([&] {
        TUpdateScope update(*control);
        for (int i = 0; i < 50; ++i) {
          TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
          item->SetFilename(file);
          item->SetTitle("Item " + std::to_string(i));
          item->SetArtist("Artist " + std::to_string(i % 7));
          item->SetDuration(5);
          item->SetCuePosition(ptStartNext, 4.5);
          control->Add(TRef<IInterface>(item.get()));
        }
      });
    Settle();
  }
  ~TPlaylistWindowWorld() override {
    for (size_t i = 1; i < fControls.size(); ++i) Timed([&] { fControls[i] = nullptr; });
    fControls.clear();
    TearDown();
  }
  void TestBody() override {}
  std::string ConfigText() override {
    std::string text;
    for (int i = 0; i < PlaylistWindowCount; ++i)
      text += "[Player" + std::to_string(i) + "_0]\nAutoLoad=off\n[Player" + std::to_string(i) +
              "_1]\nAutoLoad=off\n[Playlist" + std::to_string(i) + "]\nMaxHistoryCount=100\n";
    return text;
  }
  void Play() {
    for (auto& control : fControls)
      Timed([&] {
        TUpdateScope update(*control);
        control->SetAutomation(true);
        control->AutomationPlay();
      });
    Run(300, 50);
    Settle();
  }
  bool AllPlaying() {
    for (auto& control : fControls)
      if (!control->GetAutomationPlaying()) return false;
    return true;
  }
  TRef<IPlaybackControl> ControlRef(int i) { return TRef<IPlaybackControl>(fControls[size_t(i)].get()); }
  using test::PlaybackFixture::Advance;
  using test::PlaybackFixture::Inst;

  std::vector<TRef<TPlaybackControl>> fControls;
};

void BM_PlaylistWindowsTickingWhilePlaying(benchmark::State& ioState) {
  bench::BenchApplication();
  TPlaylistWindowWorld world;
  std::vector<std::unique_ptr<TPlaybackForm>> windows;
  for (int i = 0; i < PlaylistWindowCount; ++i) {
    windows.push_back(std::make_unique<TPlaybackForm>(nullptr, world.ControlRef(i), world.Inst()));
    windows.back()->resize(829, 374);
    windows.back()->show();
  }
  bench::RunGUIThread();
  world.Play();
  bench::RunGUIThread();
  if (!world.AllPlaying()) {
    ioState.SkipWithError("automation does not play");
    return;
  }
  double cpu = 0;
  int64_t seconds = 0;
  for (auto _ : ioState) {
    // One second of station time in 50 ms steps; only the GUI thread's
    // work is timed, not the moving of the virtual clock.
    for (int step = 0; step < 20; ++step) {
      world.Advance(50);
      const double start = bench::ThreadCPUSeconds();
      for (auto& window : windows) {
        window->TreeView()->UpdatePass();
        if (step % 10 == 9) window->TimerTick();
      }
      bench::RunGUIThread();
      cpu += bench::ThreadCPUSeconds() - start;
    }
    ++seconds;
  }
  ioState.counters["gui_cpu_percent_of_core"] = cpu * 100 / double(seconds);
  windows.clear();
  bench::RunGUIThread();
}
BENCHMARK(BM_PlaylistWindowsTickingWhilePlaying)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tessaron
