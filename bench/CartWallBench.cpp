// The cartwall window on the no-audio device: a 6 x 8 wall with every cart
// playing, the GUI thread's share of a core while its 48 buttons tick for a
// second of real time with the clock moving along; and how long after a
// click on a cart its audio begins in the mixer's output, in frames of the
// no-audio device's clock, against the device's mixer period.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <thread>

#include "BenchGUI.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/CartWallForm.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "playout/CartWallControl.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron {
namespace {

constexpr int WallBenchColumns = 6;
constexpr int WallBenchRows = 8;
// The no-audio device pulls its mixer every 10 ms.
constexpr uint32_t WallBenchPeriodMs = 10;

class TWallWorld : public test::PlaybackFixture {
 public:
  // iMeters: the carts' level meters shown (as by default).
  explicit TWallWorld(bool iMeters = true) {
    fixture.WriteConfig("bass", "[NoAudio]\nUpdateInterval=" + std::to_string(WallBenchPeriodMs) + "\n");
    fixture.WriteConfig("gui", std::string("[Cartwall]\nClickCommand=Start\n") +
                                   (iMeters ? "" : "PeakmeterVisible=off\n"));
    SetUp();
    fWall = CreateObject<TCartWallControl>(Inst());
  }
  ~TWallWorld() override {
    Timed([&] { fWall = nullptr; });
    TearDown();
  }
  void TestBody() override {}
  std::string ConfigText() override {
    return "[Cartwall]\nPlayerCountX=" + std::to_string(WallBenchColumns) +
           "\nPlayerCountY=" + std::to_string(WallBenchRows) + "\n";
  }
  // Fills cart iCart with an item and waits until it is loaded: a constant
  // level (iMoving false), or one that swells and falls twice a second as
  // programme does, so that the level meters move.
  void Fill(int iCart, double iSeconds, float iLevel, bool iMoving = false) {
    TRef<ICartPlayerControl> cart = fWall->GetPlayer(iCart);
    TRef<IPlaylistItem> item = LevelItem("cart" + std::to_string(iCart), iSeconds, iLevel);
    if (iMoving) {
      const std::string path = (fDir.Path() / ("moving" + std::to_string(iCart) + ".wav")).string();
      test::WriteFloatWav(path, 44100, 2, uint64_t(iSeconds * 44100), [iLevel](uint64_t f, uint32_t) {
        return float(iLevel * std::fabs(std::sin(double(f) * 3.14159265 / 22050.0)) *
                     std::sin(double(f) * 2 * 3.14159265 * 440 / 44100));
      });
      Supports<IFilePlaylistItem>(item)->SetFilename(path);
    }
    cart->GetStack()->Add(TRef<IInterface>(item));
    for (int i = 0; i < 500 && cart->GetState() != psLoaded; ++i) Advance(10);
  }
  int PlayingCount() {
    int count = 0;
    for (int i = 0; i < fWall->GetPlayerCount(); ++i) count += fWall->GetPlayer(i)->GetState() == psPlaying;
    return count;
  }
  void AdvanceOnly(uint64_t iMilliseconds) { fClock->Advance(iMilliseconds); }
  uint64_t Tick() { return fClock->GetTickCount64(); }
  using test::PlaybackFixture::Advance;
  using test::PlaybackFixture::fDevice;
  using test::PlaybackFixture::Inst;
  using test::PlaybackFixture::Mixer;
  using test::PlaybackFixture::Settle;
  using test::PlaybackFixture::Timed;

  TRef<TCartWallControl> fWall;
};

void BM_CartWall6x8AllTicking(benchmark::State& ioState) {
  bench::BenchApplication();
  TWallWorld world(ioState.range(0) != 0);
  const int carts = WallBenchColumns * WallBenchRows;
  for (int i = 0; i < carts; ++i) world.Fill(i, 120, 0.5f, true);
  std::unique_ptr<TCartWallForm> form(
      TCartWallForm::Create(nullptr, true, TRef<ICartWallControl>(world.fWall.get()), world.Inst()));
  form->ResizeHorizontally();
  form->ResizeVertically();
  form->show();
  bench::RunGUIThread();
  for (int i = 0; i < carts; ++i) {
    TRef<ICartPlayerControl> cart = world.fWall->GetPlayer(i);
    world.Timed([&] {
      TUpdateScope update(*cart);
      cart->ExecutePlayerCommand(pcStart);
    });
  }
  world.Advance(200);
  bench::RunGUIThread();
  if (world.PlayingCount() != carts) {
    ioState.SkipWithError("the carts do not play");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : ioState) {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        world.AdvanceOnly(10);
      }
    });
    QElapsedTimer timer;
    timer.start();
    const double start = bench::ThreadCPUSeconds();
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    cpu += bench::ThreadCPUSeconds() - start;
    wall += double(timer.elapsed()) / 1000;
    done = true;
    clock.join();
  }
  ioState.counters["gui_cpu_percent"] = 100 * cpu / wall;
  ioState.counters["playing"] = world.PlayingCount();
  form.reset();
  bench::RunGUIThread();
}
// Argument: with (1) or without (0) the level meters.
BENCHMARK(BM_CartWall6x8AllTicking)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CartClickToAudio(benchmark::State& ioState) {
  bench::BenchApplication();
  TWallWorld world;
  std::unique_ptr<TCartWallForm> form(
      TCartWallForm::Create(nullptr, true, TRef<ICartWallControl>(world.fWall.get()), world.Inst()));
  form->show();
  bench::RunGUIThread();
  // The mixer stands still between the clock's steps: the frames it has
  // given so far are the listener's frame 0.
  const uint64_t baseFrames = world.fDevice->Mixer()->PulledFrames();
  const uint64_t startTick = world.fDevice->Mixer()->GetMixerStartTime();
  test::TOnsetListener listener(world.Mixer());
  const double periodFrames = 44100.0 * WallBenchPeriodMs / 1000.0;
  double worst = 0, total = 0;
  // Clock milliseconds from the click until the mixer's pass that took the audio.
  int worstPull = 0;
  int64_t clicks = 0;
  for (auto _ : ioState) {
    ioState.PauseTiming();
    world.Fill(0, 1, 0.5f);
    world.Advance(50);
    const size_t before = listener.Onsets().size();
    ioState.ResumeTiming();
    // The click as the operator makes it: the button's surface handles it.
    TCartPlayerForm& deck = *form->Player(0);
    const uint64_t clickTick = world.Tick();
    world.Timed([&] { deck.SurfaceMouseDown(QPoint(10, 10), true, {}, false); });
    ioState.PauseTiming();
    int waited = 0;
    for (; waited < 100 && listener.Onsets().size() == before; ++waited) world.Advance(1);
    const auto onsets = listener.Onsets();
    if (onsets.size() == before) {
      ioState.SkipWithError("the cart's audio did not begin");
      return;
    }
    // From the click to the first frame of the cart's audio, on the clock.
    const double clickFrame = double(clickTick - startTick) * 44100.0 / 1000.0;
    const double latency = double(baseFrames + onsets[before].Frame) - clickFrame;
    worst = std::max(worst, latency);
    worstPull = std::max(worstPull, waited);
    total += latency;
    ++clicks;
    // Back to the start for the next click.
    world.Timed([&] {
      TRef<ICartPlayerControl> cart = world.fWall->GetPlayer(0);
      TUpdateScope update(*cart);
      cart->Close();
    });
    world.Advance(50);
    ioState.ResumeTiming();
  }
  ioState.counters["click_to_audio_frames_worst"] = worst;
  ioState.counters["click_to_audio_frames_mean"] = clicks > 0 ? total / double(clicks) : 0;
  ioState.counters["mixer_period_frames"] = periodFrames;
  ioState.counters["click_to_mixer_pass_ms_worst"] = worstPull;
  ioState.counters["mixer_period_ms"] = WallBenchPeriodMs;
  form.reset();
  bench::RunGUIThread();
}
BENCHMARK(BM_CartClickToAudio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace tessaron
