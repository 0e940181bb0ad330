// The playout window of a station with four playlists of four players each
// and a desktop of 1,000 entries: the time from the start of the program's
// instance (its modules, configuration and devices) to the window's first
// show with the desktop loaded, and the time it takes to close (shutdown
// list, positions, windows, engine, instance).  Wall time, since the engine's
// threads take part.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "BenchGUI.h"
#include "app/TessaronInstance.h"
#include "framework/StringsAdapter.h"
#include "playoutwindow/AutoMainForm.h"
#include "interfaces/Engine.h"
#include "interfaces/PlaylistItem.h"
#include "main/Startup.h"
#include "model/Playlist.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

constexpr int StartPlaylists = 4;
constexpr int StartPlayers = 4;
constexpr int StartDesktopEntries = 1000;

// Three seconds of a quiet 16-bit mono WAV at 8 kHz.
void WriteQuietWav(const std::string& iFile) {
  const uint32_t samples = 8000 * 3;
  std::string data;
  for (uint32_t i = 0; i < samples; ++i) data += i % 2 ? std::string{char(0x40), char(0)} : std::string{char(0xC0), char(0xFF)};
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  test::WriteFileBytes(iFile, "RIFF" + u32(36 + uint32_t(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                                  u32(8000) + u32(16000) + u16(2) + u16(16) + "data" + u32(uint32_t(data.size())) +
                                  data);
}

// The root folder and its desktop, made once.
class TStationWorld {
 public:
  TStationWorld() {
    fRoot = fDir.Path() / "root";
    fs::create_directories(fRoot / "config");
    std::string ini = "[General]\nPlaylistCount=" + std::to_string(StartPlaylists) + "\n";
    for (int i = 0; i < StartPlaylists; ++i)
      ini += "[Playlist" + std::to_string(i) + "]\nPlayerCount=" + std::to_string(StartPlayers) + "\n";
    test::WriteFileBytes(fRoot / "config/Tessaron.ini", ini);
    test::WriteFileBytes(fRoot / "config/position.ini",
                         "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
    // No questions at closing.
    test::WriteFileBytes(fRoot / "config/gui.ini", "[MainWindow]\nSaveConfirmation=off\nCloseConfirmation=off\n");
    const std::string wav = (fDir.Path() / "item.wav").string();
    WriteQuietWav(wav);
    fDesktop = (fDir.Path() / "station.qxd").string();
    // The desktop is made by the window itself: 250 file entries a playlist.
    Run([&](TAutoMainForm& iForm) {
      for (int i = 0; i < StartPlaylists; ++i) {
        TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(i);
        TRef<IStrings> files(new TStringsAdapter());
        for (int k = 0; k < StartDesktopEntries / StartPlaylists; ++k) files->Add(wav);
        control->InsertFiles(0, files, TFileImportTasks());
      }
      iForm.GetEngine()->SaveDesktopAs(fDesktop);
    }, false);
  }

  // Starts the instance and the window; iWork sees it shown; then it closes.
  // Returns the seconds to the first show and to the end of closing.
  std::pair<double, double> Run(const std::function<void(TAutoMainForm&)>& iWork, bool iWithDesktop = true) {
    QElapsedTimer timer;
    timer.start();
    TRef<TTessaronInstance> instance = TTessaronInstance::New(fRoot.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    auto form = std::make_unique<TAutoMainForm>(TRef<IInstanceData>(instance));
    if (iWithDesktop) form->SetParameters({"-o", fDesktop});
    form->Create();
    form->show();
    bench::RunGUIThread();
    const double shown = double(timer.nsecsElapsed()) * 1e-9;
    if (iWork) iWork(*form);
    timer.restart();
    form->close();
    form.reset();
    instance->Finalize();
    instance = nullptr;
    bench::RunGUIThread();
    return {shown, double(timer.nsecsElapsed()) * 1e-9};
  }

 private:
  test::TTempDir fDir;
  fs::path fRoot;
  std::string fDesktop;
};

TStationWorld& StationWorld() {
  bench::BenchApplication();
  static TStationWorld world;
  return world;
}

// Any window that asks something (none is expected) is closed, so that a
// run never waits for a user.
void CloseModalWindows() {
  static QTimer* timer = [] {
    auto* t = new QTimer();
    t->setInterval(50);
    QObject::connect(t, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    t->start();
    return t;
  }();
  (void)timer;
}

void BM_PlayoutWindowStartToFirstShow(benchmark::State& state) {
  TStationWorld& world = StationWorld();
  CloseModalWindows();
  double closing = 0;
  int entries = 0;
  for (auto _ : state) {
    const auto [shown, closed] = world.Run([&](TAutoMainForm& iForm) {
      entries = 0;
      for (int i = 0; i < iForm.GetEngine()->GetPlaybackControlCount(); ++i)
        entries += iForm.GetEngine()->GetPlaybackControl(i)->GetCount();
    });
    state.SetIterationTime(shown);
    closing = std::max(closing, closed);
  }
  state.counters["slowest_close_s"] = closing;
  // The desktop's entries the window showed.
  state.counters["entries"] = entries;
}
BENCHMARK(BM_PlayoutWindowStartToFirstShow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PlayoutWindowClose(benchmark::State& state) {
  TStationWorld& world = StationWorld();
  CloseModalWindows();
  for (auto _ : state) {
    const auto [shown, closed] = world.Run({});
    (void)shown;
    state.SetIterationTime(closed);
  }
}
BENCHMARK(BM_PlayoutWindowClose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tessaron
