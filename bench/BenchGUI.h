// The GUI benchmarks' world: one offscreen application for the whole
// benchmark process (Qt allows only one), its GUI-thread executor, the GUI
// thread's waiting work run by hand, and the thread's CPU time.
#pragma once

#include <QApplication>
#include <QFont>

#include <time.h>

#include <cstdlib>

#include "BenchMain.h"
#include "gui/GUIExecutor.h"
#include "support/TestFonts.h"

namespace tessaron::bench {

// Made by the first GUI benchmark; it goes at the program's end (see
// BenchMain.h), before the static objects.
inline QApplication& BenchApplication() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::UseTestFonts();
    static int argc = 1;
    static char name[] = "tessaron_bench";
    static char* argv[] = {name, nullptr};
    auto* result = new QApplication(argc, argv);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    InstallGUIExecutor();
    AtBenchmarksEnd([result] {
      UninstallGUIExecutor();
      delete result;
    });
    return result;
  }();
  return *app;
}

// The GUI thread's waiting work: message delivery, synchronisation, layout
// and painting.
inline void RunGUIThread() {
  for (int i = 0; i < 2; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

inline double ThreadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

}  // namespace tessaron::bench
