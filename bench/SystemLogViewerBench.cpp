// The system log window holding a full log (10,000 entries, some of them
// hidden by the filter), or a long one not full yet, while new lines arrive:
// the GUI-thread time a new line costs, from its change message to the view
// laid out and painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <thread>
#include <ctime>
#include <QFont>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/Logger.h"
#include "app/TessaronInstance.h"
#include "BenchGUI.h"
#include "toolwindows/SystemLogViewer.h"
#include "interfaces/Logger.h"

namespace tessaron {
namespace {

// A log of iEntries lines (one in five a debug line, hidden by default;
// full at the default limit) shown in the window; iPeriod apart, iLines new
// lines arrive from a worker thread.  The
// time reported is the GUI thread's CPU time per line, from the lines'
// change messages to the view laid out and painted with the last of them.
void RunLineStream(benchmark::State& iState, int iLines, std::chrono::microseconds iPeriod,
                   int iEntries = DefaultLogEntryLimit) {
  bench::BenchApplication();
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tessaron-bench-logviewer";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "config");
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string(), "");
  TRef<IInstanceData> inst(instance.get());
  TRef<ILogger> logger = instance->GetLogger();
  for (int i = 0; i < iEntries; ++i)
    logger->SystemLog(i % 5 == 4 ? lcDebug : lcInfo, "Loaded item " + std::to_string(i) + " of the schedule");
  std::unique_ptr<TSystemLogViewerForm> viewer(
      static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(nullptr, inst)));
  viewer->resize(800, 500);
  viewer->show();
  TSystemLogTreeView* view = viewer->GetTreeView();
  TRef<ILogEntryList> entries = logger->GetEntries();
  // The view has taken in the newest line (a hidden one has no row).
  auto newestShown = [&] { return view->NewestEntry() == entries->GetListItem(entries->GetCount() - 1); };
  while (!newestShown()) bench::RunGUIThread();
  bench::RunGUIThread();

  const int Lines = iLines;
  int line = 0;
  double behind = 0;
  for (auto _ : iState) {
    std::atomic<bool> done{false};
    const double cpu = bench::ThreadCPUSeconds();
    std::thread worker([&] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < Lines; ++i, ++line) {
        logger->SystemLog(line % 5 == 4 ? lcDebug : lcStatus, "Player " + std::to_string(line % 8 + 1) + " started");
        next += iPeriod;
        std::this_thread::sleep_until(next);
      }
      done = true;
      QMetaObject::invokeMethod(qApp, [] {}, Qt::QueuedConnection);  // wakes the loop below
    });
    // The GUI thread sleeps while nothing is to be done, as in the program.
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    const auto last = std::chrono::steady_clock::now();
    while (!newestShown()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bench::RunGUIThread();
    behind = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - last).count();
    iState.SetIterationTime((bench::ThreadCPUSeconds() - cpu) / Lines);
  }
  iState.counters["rows"] = double(view->Model().rowCount());
  // How long after the last line the view showed it.
  iState.counters["last_line_ms"] = behind;
  viewer.reset();
  instance->Finalize();
  instance = nullptr;
  std::filesystem::remove_all(root);
}

// 1,000 lines a second.
void BM_SystemLogViewerThousandLinesASecond(benchmark::State& iState) {
  RunLineStream(iState, 1000, std::chrono::microseconds(1000));
}
BENCHMARK(BM_SystemLogViewerThousandLinesASecond)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Lines far apart (one every 50 ms): each is synchronised, laid out and
// painted on its own, the cost of a single line.
void BM_SystemLogViewerSingleLines(benchmark::State& iState) {
  RunLineStream(iState, 100, std::chrono::microseconds(50000));
}
BENCHMARK(BM_SystemLogViewerSingleLines)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The same in a long log that is not full yet: each new line adds a row
// (none is trimmed), so the view lays out every row again.
void BM_SystemLogViewerSingleLinesGrowingLog(benchmark::State& iState) {
  RunLineStream(iState, 100, std::chrono::microseconds(50000), DefaultLogEntryLimit - 1000);
}
BENCHMARK(BM_SystemLogViewerSingleLinesGrowingLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
