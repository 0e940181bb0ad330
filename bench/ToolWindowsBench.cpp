// Twenty clock and countdown tool windows on screen, on the real clock, for
// a few seconds: the share of one core the GUI thread spends on them
// (timer ticks, texts, the LED clock's face, painting).  Reported as the
// counter "core_percent" (GUI thread CPU time / wall time x 100).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <vector>

#include "BenchGUI.h"
#include "app/TessaronInstance.h"
#include "toolwindows/TimeToolWindows.h"

namespace tessaron {
namespace {

template <class T>
TBaseToolWindowForm* NewToolWindow(QWidget* iDesktop, const TRef<IInstanceData>& iInstance, int iIndex) {
  auto* window = static_cast<TBaseToolWindowForm*>(FormClassOf<T>().Create(nullptr, iInstance));
  window->setParent(iDesktop);
  window->setGeometry((iIndex % 4) * 200, (iIndex / 4) * 150, 200, 150);
  window->show();
  return window;
}

void BM_TwentyClockToolWindows(benchmark::State& iState) {
  bench::BenchApplication();
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tessaron-bench-toolwindows";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "config");
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string(), "");
  TRef<IInstanceData> inst(instance.get());
  auto desktop = std::make_unique<QWidget>();
  desktop->resize(800, 750);
  std::vector<TBaseToolWindowForm*> windows;
  for (int i = 0; i < 20; ++i) {
    switch (i % 5) {
      case 0: windows.push_back(NewToolWindow<TTimeToolWindowForm>(desktop.get(), inst, i)); break;
      case 1: windows.push_back(NewToolWindow<TLEDClockToolWindowForm>(desktop.get(), inst, i)); break;
      case 2: windows.push_back(NewToolWindow<THourCountdownToolWindowForm>(desktop.get(), inst, i)); break;
      case 3: windows.push_back(NewToolWindow<TEventCountdownToolWindowForm>(desktop.get(), inst, i)); break;
      default: {
        auto* timer = static_cast<TTalkTimerToolWindowForm*>(
            NewToolWindow<TTalkTimerToolWindowForm>(desktop.get(), inst, i));
        timer->ToggleRunning();
        windows.push_back(timer);
      }
    }
  }
  desktop->show();
  bench::RunGUIThread();

  double cpuTotal = 0, wallTotal = 0;
  const uint64_t ticksBefore = TClockTickSubscription::TickCount();
  for (auto _ : iState) {
    const double cpu = bench::ThreadCPUSeconds();
    QElapsedTimer wall;
    wall.start();
    // The GUI thread runs its event loop, waiting for its timers as in the program.
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    cpuTotal += bench::ThreadCPUSeconds() - cpu;
    wallTotal += wall.elapsed() / 1000.0;
  }
  iState.counters["core_percent"] = wallTotal > 0 ? 100.0 * cpuTotal / wallTotal : 0;
  iState.counters["ticks_per_second"] =
      wallTotal > 0 ? double(TClockTickSubscription::TickCount() - ticksBefore) / wallTotal : 0;
  for (TBaseToolWindowForm* window : windows) delete window;
  desktop.reset();
  instance->Finalize();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_TwentyClockToolWindows)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessaron
