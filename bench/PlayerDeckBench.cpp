// Ten player decks of one playlist (as many as a playlist has) on one
// screen, four of them playing, on the no-audio device: the GUI thread's
// share of a core while the decks (their 100 ms ticks, their level meters,
// the players' messages, the painting) run for a second of real time with
// the clock moving along, and the cost of one tick of a playing deck with
// the painting it causes.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGridLayout>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BenchGUI.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "playoutwindow/OrdinaryPlayerDeck.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron {
namespace {

constexpr int DeckBenchDecks = MaxConfiguredPlayers;
constexpr int DeckBenchPlaying = 4;

// The playout tests' world with one playlist of ten decks, four of
// them playing long items.
class TDeckWorld : public test::PlaybackFixture {
 public:
  TDeckWorld() {
    SetUp();
    const std::string file = (fDir.Path() / "long.wav").string();
    test::WriteFloatWav(file, 44100, 2, 44100 * 120, [](uint64_t f, uint32_t) { return test::Sine(f, 440, 0.3); });
    for (int i = 0; i < DeckBenchPlaying; ++i) {
      TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(Inst());
      item->SetFilename(file);
      item->SetTitle("Long item " + std::to_string(i + 1));
      item->SetArtist("Artist");
      item->SetDuration(120);
      fItems.push_back(TRef<IPlaylistItem>(item.get()));
    }
    Control();
    Settle();
  }
  ~TDeckWorld() override { TearDown(); }
  void TestBody() override {}
  std::string ConfigText() override {
    std::string text;
    for (int i = 0; i < DeckBenchDecks; ++i) text += "[Player0_" + std::to_string(i) + "]\nAutoLoad=off\n";
    return text + "[Playlist0]\nPlayerCount=" + std::to_string(DeckBenchDecks) + "\nMaxHistoryCount=100\n";
  }
  // Loads and starts the items in the first decks.
  void Play() {
    for (int i = 0; i < DeckBenchPlaying; ++i) {
      TRef<IPlayerControl> player = Control().GetPlayer(i);
      Timed([&] { player->Open(fItems[size_t(i)], {}); });
      for (int step = 0; step < 300 && player->GetState() != psLoaded; ++step) Advance(10);
      Timed([&] { player->ExecutePlayerCommand(pcStart); });
    }
    Run(200, 50);
    Settle();
  }
  int PlayingCount() {
    int count = 0;
    for (int i = 0; i < DeckBenchDecks; ++i) count += Control().GetPlayer(i)->GetState() == psPlaying;
    return count;
  }
  void AdvanceOnly(uint64_t iMilliseconds) { fClock->Advance(iMilliseconds); }
  using test::PlaybackFixture::Advance;
  using test::PlaybackFixture::Control;
  using test::PlaybackFixture::Inst;
  using test::PlaybackFixture::Settle;

  std::vector<TRef<IPlaylistItem>> fItems;
};

// Ten decks in a 5 x 2 window.
struct TDeckScreen {
  explicit TDeckScreen(TDeckWorld& iWorld) {
    auto* layout = new QGridLayout(&Window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int i = 0; i < DeckBenchDecks; ++i) {
      TOrdinaryPlayerForm* deck = TOrdinaryPlayerForm::Create(&Window, TRef<IPlaybackControl>(&iWorld.Control()),
                                                              iWorld.Control().GetPlayer(i), iWorld.Inst());
      deck->setWindowFlags(Qt::Widget);
      deck->setFixedSize(400, deck->OptimalHeight());
      layout->addWidget(deck, i / 5, i % 5);
      Decks.push_back(deck);
    }
    Window.show();
    bench::RunGUIThread();
  }
  QWidget Window;
  std::vector<TOrdinaryPlayerForm*> Decks;
};

void BM_TenDecksWhileFourPlay(benchmark::State& ioState) {
  bench::BenchApplication();
  TDeckWorld world;
  TDeckScreen screen(world);
  world.Play();
  bench::RunGUIThread();
  if (world.PlayingCount() != DeckBenchPlaying) {
    ioState.SkipWithError("the items do not play");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : ioState) {
    // The clock moves with real time on its own thread, as on air.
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
    // The event loop sleeps between events, as the program's does.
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
}
BENCHMARK(BM_TenDecksWhileFourPlay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_PlayingDeckTick(benchmark::State& ioState) {
  bench::BenchApplication();
  TDeckWorld world;
  TDeckScreen screen(world);
  world.Play();
  bench::RunGUIThread();
  TOrdinaryPlayerForm& deck = *screen.Decks[0];
  if (deck.GetPlayerControl()->GetState() != psPlaying) {
    ioState.SkipWithError("the deck does not play");
    return;
  }
  // Only the measured ticks run: the decks' and meters' own timers stop.
  for (QTimer* timer : screen.Window.findChildren<QTimer*>()) timer->stop();
  bench::RunGUIThread();
  double cpu = 0, idle = 0, tickOnly = 0;
  int64_t ticks = 0;
  const int64_t paints = deck.StatusBox()->PaintCount() + deck.ProgressBar()->PaintCount();
  for (auto _ : ioState) {
    ioState.PauseTiming();
    world.Advance(100);
    ioState.ResumeTiming();
    const double start = bench::ThreadCPUSeconds();
    deck.TimerTick();
    tickOnly += bench::ThreadCPUSeconds() - start;
    // What the tick invalidated, painted now.
    bench::RunGUIThread();
    cpu += bench::ThreadCPUSeconds() - start;
    const double idleStart = bench::ThreadCPUSeconds();
    screen.Decks.back()->TimerTick();
    idle += bench::ThreadCPUSeconds() - idleStart;
    ++ticks;
  }
  ioState.counters["playing_tick_ms"] = cpu * 1000 / double(ticks);
  ioState.counters["idle_tick_ms"] = idle * 1000 / double(ticks);
  ioState.counters["playing_tick_without_paint_ms"] = tickOnly * 1000 / double(ticks);
  // The status box and the progress bar are painted once per tick each.
  ioState.counters["paints_per_tick"] =
      double(deck.StatusBox()->PaintCount() + deck.ProgressBar()->PaintCount() - paints) / double(ticks);
}
BENCHMARK(BM_PlayingDeckTick)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace tessaron
