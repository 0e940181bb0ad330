// The application object of the tests that show the program's windows in
// this process.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSize>
#include <memory>

#include "gui/GUIApplicationObject.h"
#include "support/TestFonts.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// Selects the offscreen platform and makes the application object, unless
// one exists already (then nil).
inline std::unique_ptr<QApplication> MakeOffscreenApplication() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (QCoreApplication::instance()) return nullptr;
  UseTestFonts();
  static int argc = 1;
  static char name[] = "main_tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<TGUIApplication>(argc, argv);
}

// The same on one screen of iScreen pixels (the platform's own screen is
// 800 x 600): a station's laptop of 1366 x 768, or a tall desktop screen.
inline std::unique_ptr<QApplication> MakeOffscreenApplication(QSize iScreen) {
  if (QCoreApplication::instance()) return nullptr;
  const QString file = QDir::tempPath() + QString("/tessaron-offscreen-%1x%2-%3.json")
                                              .arg(iScreen.width())
                                              .arg(iScreen.height())
                                              .arg(QCoreApplication::applicationPid());
  QFile json(file);
  if (!json.open(QIODevice::WriteOnly | QIODevice::Truncate)) return nullptr;
  json.write(QString("{\"windowFrameMargins\": false, \"screens\": [{\"name\": \"Screen\", \"x\": 0, \"y\": 0, "
                     "\"width\": %1, \"height\": %2, \"logicalDpi\": 96}]}")
                 .arg(iScreen.width())
                 .arg(iScreen.height())
                 .toUtf8());
  json.close();
  RemoveAtExit(file.toStdString());
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + file).toLocal8Bit().constData(), 1);
  UseTestFonts();
  static int argc = 1;
  static char name[] = "main_tests";
  static char* argv[] = {name, nullptr};
  return std::make_unique<TGUIApplication>(argc, argv);
}

}  // namespace tessaron::test
