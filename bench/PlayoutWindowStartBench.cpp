// The playout window of a station with four playlists of four players each
// and a desktop of 1,000 entries: the time from the start of the program's
// instance (its modules, configuration and devices) to the window's first
// show with the desktop loaded, and the time it takes to close (shutdown
// list, positions, windows, engine, instance).  Wall time, since the engine's
// threads take part.
// A day of 10,000 entries in one playlist named on the command line: the time
// to the window's first painting, to the day in its grid, and the longest
// time the GUI thread did not answer meanwhile; beside it a plain Qt window
// with the same rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <memory>

#include "BenchGUI.h"
#include "app/TessaronInstance.h"
#include "framework/StringsAdapter.h"
#include "playoutwindow/AutoMainForm.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "playoutwindow/PlaylistWindow.h"
#include "interfaces/Engine.h"
#include "interfaces/PlaylistItem.h"
#include "main/Startup.h"
#include "model/Playlist.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;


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

// The moments of one start of the window, in seconds from the instance's start.
struct TWindowStart {
  double Painted = 0;   // the window's first painting
  double Loaded = 0;    // the desktop's entries in the grids, the GUI thread idle
  double Closed = 0;    // the time closing took
  double LongestStall = 0;  // the longest the GUI thread did not answer, up to Loaded
  // The most CPU time the GUI thread spent between two answers: the stall
  // without the time a busy machine kept the thread waiting.
  double LongestStallCPU = 0;
};

// Notes the end of a widget's first painting.
class TFirstPaint : public QObject {
 public:
  explicit TFirstPaint(QElapsedTimer& iTimer) : fTimer(iTimer) {}
  double At = 0;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override {
    const bool result = QObject::eventFilter(iObject, iEvent);
    if (iEvent->type() == QEvent::Paint && At == 0) At = double(fTimer.nsecsElapsed()) * 1e-9;
    return result;
  }

 private:
  QElapsedTimer& fTimer;
};

// The root folder of a station with iPlaylists playlists of iPlayers decks
// and its desktop of iEntries entries (spread over the playlists), made once.
class TStationWorld {
 public:
  TStationWorld(int iPlaylists, int iPlayers, int iEntries) : fEntries(iEntries) {
    fRoot = fDir.Path() / "root";
    fs::create_directories(fRoot / "config");
    std::string ini = "[General]\nPlaylistCount=" + std::to_string(iPlaylists) + "\n";
    for (int i = 0; i < iPlaylists; ++i)
      ini += "[Playlist" + std::to_string(i) + "]\nPlayerCount=" + std::to_string(iPlayers) + "\n";
    test::WriteFileBytes(fRoot / "config/Tessaron.ini", ini);
    test::WriteFileBytes(fRoot / "config/position.ini",
                         "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
    // No questions at closing.
    test::WriteFileBytes(fRoot / "config/gui.ini", "[MainWindow]\nSaveConfirmation=off\nCloseConfirmation=off\n");
    const std::string wav = (fDir.Path() / "item.wav").string();
    WriteQuietWav(wav);
    fDesktop = (fDir.Path() / "station.qxd").string();
    // The desktop is made by the window itself.
    Run([&](TAutoMainForm& iForm) {
      for (int i = 0; i < iPlaylists; ++i) {
        TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(i);
        TRef<IStrings> files(new TStringsAdapter());
        for (int k = 0; k < iEntries / iPlaylists; ++k) files->Add(wav);
        control->InsertFiles(0, files, TFileImportTasks());
      }
      iForm.GetEngine()->SaveDesktopAs(fDesktop);
    }, false);
  }

  // Starts the instance and the window; iWork sees it with its desktop
  // loaded; then it closes.
  TWindowStart Run(const std::function<void(TAutoMainForm&)>& iWork, bool iWithDesktop = true) {
    TWindowStart result;
    QElapsedTimer timer;
    timer.start();
    // A 1 ms timer in the GUI thread: the gaps between its ticks are how
    // long the window did not answer.
    qint64 last = 0;
    double lastCPU = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = timer.elapsed();
      result.LongestStall = std::max(result.LongestStall, double(now - last) * 1e-3);
      last = now;
      const double cpu = bench::ThreadCPUSeconds();
      result.LongestStallCPU = std::max(result.LongestStallCPU, cpu - lastCPU);
      lastCPU = cpu;
    });
    TRef<TTessaronInstance> instance = TTessaronInstance::New(fRoot.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    auto form = std::make_unique<TAutoMainForm>(TRef<IInstanceData>(instance));
    if (iWithDesktop) form->SetParameters({"-o", fDesktop});
    TFirstPaint paint(timer);
    form->installEventFilter(&paint);
    form->Create();
    form->show();
    last = timer.elapsed();
    lastCPU = bench::ThreadCPUSeconds();
    ticker.start(1);
    auto loaded = [&] {
      if (!iWithDesktop) return true;
      int entries = 0;
      for (int i = 0; i < form->PlaylistWindowCount(); ++i)
        if (TPlaybackTreeView* grid = form->PlaylistWindow(i)->TreeView()) entries += grid->Model().NodeCount();
      return entries >= fEntries;
    };
    QElapsedTimer waited;
    waited.start();
    while ((paint.At == 0 || !loaded()) && waited.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bench::RunGUIThread();
    ticker.stop();
    result.LongestStall = std::max(result.LongestStall, double(timer.elapsed() - last) * 1e-3);
    result.Painted = paint.At;
    result.Loaded = double(timer.nsecsElapsed()) * 1e-9;
    form->removeEventFilter(&paint);
    if (iWork) iWork(*form);
    timer.restart();
    form->close();
    form.reset();
    instance->Finalize();
    instance = nullptr;
    bench::RunGUIThread();
    result.Closed = double(timer.nsecsElapsed()) * 1e-9;
    return result;
  }

  int Entries() const { return fEntries; }

 private:
  test::TTempDir fDir;
  fs::path fRoot;
  std::string fDesktop;
  int fEntries = 0;
};

TStationWorld& StationWorld() {
  bench::BenchApplication();
  static TStationWorld world(4, 4, 1000);
  return world;
}

TStationWorld& DayWorld() {
  bench::BenchApplication();
  static TStationWorld world(1, 4, 10000);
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
    const TWindowStart start = world.Run([&](TAutoMainForm& iForm) {
      entries = 0;
      for (int i = 0; i < iForm.GetEngine()->GetPlaybackControlCount(); ++i)
        entries += iForm.GetEngine()->GetPlaybackControl(i)->GetCount();
    });
    state.SetIterationTime(start.Loaded);
    closing = std::max(closing, start.Closed);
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
    state.SetIterationTime(world.Run({}).Closed);
  }
}
BENCHMARK(BM_PlayoutWindowClose)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The iteration's time is the time to the day in the grid.
void BM_DayOfTenThousandEntries(benchmark::State& state) {
  TStationWorld& world = DayWorld();
  CloseModalWindows();
  double painted = 0, stall = 0, stallCPU = 0;
  int entries = 0;
  for (auto _ : state) {
    const TWindowStart start = world.Run([&](TAutoMainForm& iForm) {
      entries = iForm.GetEngine()->GetPlaybackControl(0)->GetCount();
    });
    state.SetIterationTime(start.Loaded);
    painted = std::max(painted, start.Painted);
    stall = std::max(stall, start.LongestStall);
    stallCPU = std::max(stallCPU, start.LongestStallCPU);
  }
  state.counters["slowest_paint_s"] = painted;
  state.counters["longest_gui_stall_s"] = stall;
  state.counters["longest_gui_stall_cpu_s"] = stallCPU;
  state.counters["entries"] = entries;
}
BENCHMARK(BM_DayOfTenThousandEntries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A plain Qt window with the day's rows: the time to its first painting.
void BM_PlainQtWindowOfTenThousandRows(benchmark::State& state) {
  bench::BenchApplication();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    QTreeView view;
    QStandardItemModel model(0, 7);
    for (int i = 0; i < 10000; ++i) {
      QList<QStandardItem*> row;
      row << new QStandardItem(QString::number(i + 1)) << new QStandardItem("12:00:00")
          << new QStandardItem("Artist " + QString::number(i % 97)) << new QStandardItem("Item " + QString::number(i))
          << new QStandardItem("0:03") << new QStandardItem("0:00") << new QStandardItem("item.wav");
      model.appendRow(row);
    }
    view.setModel(&model);
    view.resize(1280, 800);
    TFirstPaint paint(timer);
    view.viewport()->installEventFilter(&paint);
    view.show();
    while (paint.At == 0 && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.SetIterationTime(paint.At);
    view.viewport()->removeEventFilter(&paint);
  }
}
BENCHMARK(BM_PlainQtWindowOfTenThousandRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tessaron
