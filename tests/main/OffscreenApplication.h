// The application object of the tests that show the program's windows in
// this process.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <memory>

namespace tessaron::test {

// Selects the offscreen platform and makes the application object, unless
// one exists already (then nil).
inline std::unique_ptr<QApplication> MakeOffscreenApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (QCoreApplication::instance()) return nullptr;
  static int argc = 1;
  static char name[] = "main_tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace tessaron::test
