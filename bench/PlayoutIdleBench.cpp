// The playout window of a fresh root folder (no configuration, an empty
// desktop, the no-audio device) left alone: the CPU the whole process takes
// over a fixed stretch of running its event loop, as a share of one core,
// and how often the GUI thread wakes for timers and paints.  A station's
// computer runs this window all day; idle, it should cost next to nothing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <time.h>

#include <filesystem>
#include <memory>

#include "BenchGUI.h"
#include "app/TessaronInstance.h"
#include "main/Startup.h"
#include "playoutwindow/AutoMainForm.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

constexpr int IdleSeconds = 10;

double ProcessCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Counts the GUI thread's timer and paint events.
class TIdleEventCounter : public QObject {
 public:
  int64_t Timers = 0;
  int64_t Paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* iEvent) override {
    if (iEvent->type() == QEvent::Timer) ++Timers;
    if (iEvent->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

void BM_PlayoutWindowIdle(benchmark::State& state) {
  bench::BenchApplication();
  test::TTempDir dir;
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root / "config");
  // No questions at closing.
  test::WriteFileBytes(root / "config/gui.ini", "[MainWindow]\nSaveConfirmation=off\nCloseConfirmation=off\n");
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
  instance->Initialize();
  auto form = std::make_unique<TAutoMainForm>(TRef<IInstanceData>(instance));
  form->Create();
  form->show();
  // The start's own work (first paints, the engine's first passes) is over
  // before the measurement.
  {
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();
  }
  TIdleEventCounter counter;
  qApp->installEventFilter(&counter);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double from = ProcessCPUSeconds();
    QElapsedTimer timer;
    timer.start();
    QEventLoop idle;
    QTimer::singleShot(IdleSeconds * 1000, Qt::PreciseTimer, &idle, &QEventLoop::quit);
    idle.exec();
    wall += double(timer.nsecsElapsed()) * 1e-9;
    cpu += ProcessCPUSeconds() - from;
    state.SetIterationTime(double(timer.nsecsElapsed()) * 1e-9);
  }
  qApp->removeEventFilter(&counter);
  state.counters["cpu_percent"] = 100 * cpu / wall;
  state.counters["timers_per_s"] = double(counter.Timers) / wall;
  state.counters["paints_per_s"] = double(counter.Paints) / wall;
  form->close();
  form.reset();
  instance->Finalize();
  instance = nullptr;
  bench::RunGUIThread();
}
BENCHMARK(BM_PlayoutWindowIdle)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tessaron
