// The waveform display of a one-hour MP3 file: the first screen from the
// peak cache, the cold fill while the analyzer works on its own thread (the
// longest the GUI thread is held by one step), and a marker drag (time per
// repaint; peaks read during the drag).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QMouseEvent>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/BaseModule.h"
#include "audio/PeakAnalyzer.h"
#include "audio/PeakDataCache.h"
#include "BenchGUI.h"
#include "editors/WaveformDisplay.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

constexpr double kWaveformSeconds = 3600.0;
constexpr int kScreenWidth = 1200;

class TWaveformBenchInstance : public test::TTestInstance {
 public:
  TRef<IModuleList> GetModules() override { return TRef<IModuleList>(fModules.get()); }
  TRef<TModuleList> fModules{new TModuleList()};
};

const std::filesystem::path& WaveformBenchFolder() {
  static std::filesystem::path dir = [] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tessaron-waveform-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                      ("tessaron-waveform-bench-" + std::to_string(::getpid())),
                                  e);
    });
    return d;
  }();
  return dir;
}

struct TWaveformWorld {
  TRef<TWaveformBenchInstance> Instance;
  TRef<TGraphicalCueingModule> Cache;
  TRef<IPlaylistItem> Item;
  bool Ready = false;
};

// One hour of stereo music-like material, 192 kbit/s, and an instance with
// the peak analyzer and the peak cache.
TWaveformWorld& WaveformWorld() {
  static TWaveformWorld world = [] {
    TWaveformWorld w;
    const std::string file = (WaveformBenchFolder() / "hour.mp3").string();
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=220:duration=3600' -f lavfi -i "
        "'anoisesrc=duration=3600:amplitude=0.1' -filter_complex amix=inputs=2 -ac 2 -ar 44100 -c:a libmp3lame "
        "-b:a 192k '" + file + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return w;
    w.Instance = TRef<TWaveformBenchInstance>(new TWaveformBenchInstance());
    TRef<TFactory> factory = MakeRef<TFactory>(w.Instance.get());
    RegisterItemModelClasses(TRef<IFactory>(factory.get()));
    RegisterPeakAnalyzer(TRef<IFactory>(factory.get()));
    w.Instance->SetFactory(TRef<IFactory>(factory.get()));
    w.Cache = CreateObject<TGraphicalCueingModule>(TRef<IInstanceData>(w.Instance.get()));
    w.Cache->SetDatabaseFile((WaveformBenchFolder() / "peakdata.db").string());
    w.Instance->fModules->Add(TRef<IModule>(w.Cache.get()));
    w.Item = CreatePlaylistItemByClassID(TRef<IInstanceData>(w.Instance.get()), "File");
    Supports<IFilePlaylistItem>(w.Item)->SetFilename(file);
    w.Item->SetDuration(kWaveformSeconds);
    w.Item->SetCuePosition(ptStartNext, 1800);
    w.Ready = true;
    return w;
  }();
  return world;
}

// Runs the GUI thread until the display shows complete data; the longest
// single step (event delivery, peak lookup, drawing) goes to oLongestStep.
void RunUntilComplete(TWaveformDisplay& iDisplay, double& oLongestStep, int& oSteps) {
  oLongestStep = 0;
  oSteps = 0;
  QElapsedTimer step;
  for (;;) {
    step.start();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    iDisplay.repaint();
    oLongestStep = std::max(oLongestStep, step.nsecsElapsed() / 1e6);
    ++oSteps;
    if (!iDisplay.IncompleteData()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A new display on the cached file: from SetItem to the first screen drawn
// with complete peaks.
void BM_WaveformFirstScreenFromCache(benchmark::State& iState) {
  bench::BenchApplication();
  TWaveformWorld& world = WaveformWorld();
  if (!world.Ready) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  {
    // Fill the cache once.
    TWaveformDisplay warm(nullptr, TRef<IInstanceData>(world.Instance.get()));
    warm.resize(kScreenWidth, 200);
    warm.show();
    warm.SetItem(world.Item);
    double longest;
    int steps;
    RunUntilComplete(warm, longest, steps);
  }
  for (auto _ : iState) {
    TWaveformDisplay display(nullptr, TRef<IInstanceData>(world.Instance.get()));
    display.resize(kScreenWidth, 200);
    display.show();
    QElapsedTimer timer;
    timer.start();
    display.SetItem(world.Item);
    double longest;
    int steps;
    RunUntilComplete(display, longest, steps);
    iState.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_WaveformFirstScreenFromCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The cache emptied: the analyzer decodes on its worker while the display
// fills; the GUI thread is never held longer than the longest step.
void BM_WaveformColdFill(benchmark::State& iState) {
  bench::BenchApplication();
  TWaveformWorld& world = WaveformWorld();
  if (!world.Ready) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  double longest = 0;
  int steps = 0;
  for (auto _ : iState) {
    world.Cache->DeletePeakData("file://" + Supports<IFilePlaylistItem>(world.Item)->GetFilename());
    TWaveformDisplay display(nullptr, TRef<IInstanceData>(world.Instance.get()));
    display.resize(kScreenWidth, 200);
    display.show();
    QElapsedTimer timer;
    timer.start();
    display.SetItem(world.Item);
    RunUntilComplete(display, longest, steps);
    iState.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
  iState.counters["longest_gui_step_ms"] = longest;
  iState.counters["gui_steps"] = steps;
}
BENCHMARK(BM_WaveformColdFill)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Dragging the start-next marker across the screen: the time of one move
// with its repaint, and the peaks read meanwhile (none).
void BM_WaveformMarkerDrag(benchmark::State& iState) {
  bench::BenchApplication();
  TWaveformWorld& world = WaveformWorld();
  if (!world.Ready) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  TWaveformDisplay display(nullptr, TRef<IInstanceData>(world.Instance.get()));
  display.resize(kScreenWidth, 200);
  display.show();
  display.SetItem(world.Item);
  double longest;
  int steps;
  RunUntilComplete(display, longest, steps);
  const int markerX = display.PositionToColumn(world.Item->GetCuePosition(ptStartNext));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(markerX, 50), QPointF(markerX, 50), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&display, &press);
  const int64_t loads = display.PeakLoadCount();
  int x = markerX;
  for (auto _ : iState) {
    x = x >= kScreenWidth - 10 ? 10 : x + 3;
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 50), QPointF(x, 50), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&display, &move);
    display.repaint();
  }
  iState.counters["peak_reads_during_drag"] = double(display.PeakLoadCount() - loads);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x, 50), QPointF(x, 50), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&display, &release);
  world.Item->SetCuePosition(ptStartNext, 1800);
}
BENCHMARK(BM_WaveformMarkerDrag)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
