// The mix editor's multi-item waveform editor over three four-minute MP3
// files with the peak analyzer and the peak cache: dragging the second item
// sideways (the transition gesture), the time of one mouse move with its
// repaint, the peaks read meanwhile and whether any lane had to wait for
// its analyzer (no decoding happens while painting from the cache).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchGUI.h"
#include "app/BaseModule.h"
#include "audio/PeakAnalyzer.h"
#include "audio/PeakDataCache.h"
#include "editors/MultiItemEditor.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

constexpr double kMixItemSeconds = 240.0;
constexpr int kMixScreenWidth = 1200;
constexpr int kMixScreenHeight = 420;

class TMixBenchInstance : public test::TTestInstance {
 public:
  TRef<IModuleList> GetModules() override { return TRef<IModuleList>(fModules.get()); }
  TRef<TModuleList> fModules{new TModuleList()};
};

std::filesystem::path MixBenchFolder() {
  return std::filesystem::temp_directory_path() / ("tessaron-mix-bench-" + std::to_string(::getpid()));
}

struct TMixWorld {
  TRef<TMixBenchInstance> Instance;
  TRef<TGraphicalCueingModule> Cache;
  TRef<IPlaylist> Playlist;
  bool Ready = false;
};

TMixWorld& MixWorld() {
  static TMixWorld world = [] {
    TMixWorld w;
    std::filesystem::create_directories(MixBenchFolder());
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(MixBenchFolder(), e);
    });
    w.Instance = TRef<TMixBenchInstance>(new TMixBenchInstance());
    TRef<TFactory> factory = MakeRef<TFactory>(w.Instance.get());
    RegisterItemModelClasses(TRef<IFactory>(factory.get()));
    RegisterPeakAnalyzer(TRef<IFactory>(factory.get()));
    w.Instance->SetFactory(TRef<IFactory>(factory.get()));
    w.Cache = CreateObject<TGraphicalCueingModule>(TRef<IInstanceData>(w.Instance.get()));
    w.Cache->SetDatabaseFile((MixBenchFolder() / "peakdata.db").string());
    w.Instance->fModules->Add(TRef<IModule>(w.Cache.get()));
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(TRef<IInstanceData>(w.Instance.get()));
    for (int i = 0; i < 3; ++i) {
      const std::string file = (MixBenchFolder() / ("song" + std::to_string(i) + ".mp3")).string();
      const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=" +
                                  std::to_string(220 + 110 * i) + ":duration=240' -f lavfi -i "
                                  "'anoisesrc=duration=240:amplitude=0.1' -filter_complex amix=inputs=2 -ac 2 -ar "
                                  "44100 -c:a libmp3lame -b:a 192k '" + file + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return w;
      TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(w.Instance.get()), "File");
      Supports<IFilePlaylistItem>(item)->SetFilename(file);
      item->SetTitle("Song " + std::to_string(i + 1));
      item->SetDuration(kMixItemSeconds);
      item->SetCuePosition(ptStartNext, 230);
      playlist->Add(TRef<IInterface>(item.get()));
    }
    w.Playlist = TRef<IPlaylist>(playlist.get());
    w.Ready = true;
    return w;
  }();
  return world;
}

// Runs the GUI thread until every lane shows complete peaks.
void RunMixEditorUntilComplete(TMultiWaveformEditor& iEditor) {
  for (int i = 0; i < 20000; ++i) {
    bench::RunGUIThread();
    iEditor.repaint();
    if (!iEditor.IncompleteData()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One move of the transition drag with its repaint, the whole twelve
// minutes on the screen: every move shifts the second and third lanes.
void BM_MixEditorTransitionDrag(benchmark::State& iState) {
  bench::BenchApplication();
  TMixWorld& world = MixWorld();
  if (!world.Ready) {
    iState.SkipWithError("ffmpeg could not make the files");
    return;
  }
  TMultiWaveformEditor editor(nullptr, TRef<IInstanceData>(world.Instance.get()));
  editor.resize(kMixScreenWidth, kMixScreenHeight);
  editor.show();
  editor.SetPlaylist(world.Playlist);
  // The first fill decodes on the analyzers' threads and writes the cache.
  RunMixEditorUntilComplete(editor);
  const int y = editor.LaneRect(1).center().y();
  const int x0 = editor.ColumnOf(editor.PlaybackOffset(1) + 60);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(x0, y), QPointF(x0, y), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(&editor, &press);
  const int64_t loads = editor.PeakLoadCount();
  const int64_t images = editor.ImageDrawCount();
  int64_t waits = 0;
  int step = 0;
  double longest = 0;
  for (auto _ : iState) {
    QElapsedTimer timer;
    timer.start();
    // Back and forth over 30 seconds of the time line.
    const int x = x0 - 40 + (step++ % 80);
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&editor, &move);
    editor.repaint();
    if (editor.IncompleteData()) ++waits;
    longest = std::max(longest, timer.nsecsElapsed() / 1e6);
  }
  const double frames = double(iState.iterations());
  iState.counters["peak_reads_per_repaint"] = double(editor.PeakLoadCount() - loads) / frames;
  iState.counters["lane_images_per_repaint"] = double(editor.ImageDrawCount() - images) / frames;
  iState.counters["repaints_waiting_for_peaks"] = double(waits);
  iState.counters["longest_repaint_ms"] = longest;
  iState.counters["repaints_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x0, y), QPointF(x0, y), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&editor, &release);
  world.Playlist->GetItem(0)->SetCuePosition(ptStartNext, 230);
}
BENCHMARK(BM_MixEditorTransitionDrag)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
