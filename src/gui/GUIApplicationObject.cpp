#include "gui/GUIApplicationObject.h"

#include <QWidget>
#include <clocale>
#include <cstdio>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

TRef<ILogger> LoggerOf(const TBaseInstanceForm* iForm) {
  const TRef<IInstanceData>& instance = iForm ? iForm->GetInstance() : TRef<IInstanceData>();
  return instance ? instance->GetLogger() : TRef<ILogger>();
}

// The system log of the window that holds iReceiver, else of any window of
// the program.
TRef<ILogger> WindowLogger(QObject* iReceiver) {
  for (QObject* o = iReceiver; o; o = o->parent())
    if (TRef<ILogger> logger = LoggerOf(dynamic_cast<TBaseInstanceForm*>(o))) return logger;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (TRef<ILogger> logger = LoggerOf(dynamic_cast<TBaseInstanceForm*>(window))) return logger;
  return {};
}

}  // namespace

void ReportEventHandlerError(QObject* iReceiver, const std::string& iText) {
  const std::string line = FormatMessageText(Translate("Error in the window: %s"), {iText});
  std::fprintf(stderr, "%s\n", line.c_str());
  try {
    if (TRef<ILogger> logger = WindowLogger(iReceiver)) logger->SystemLog(lcError, line);
  } catch (...) {
    // The log itself failed: standard error has the line.
  }
}

TGUIApplication::TGUIApplication(int& iArgc, char** iArgv) : QApplication(iArgc, iArgv) {
  // Qt's application object sets every category of the C library's locale
  // to the user's. Under a locale with a decimal comma, strtod would then
  // read "1.5" as 1 and printf write "1,5": scripts, cue sheets, encoder
  // options and the files the program writes read and write numbers with a
  // point, whatever the desktop's language. Qt's own number formatting
  // (QLocale) does not depend on this.
  std::setlocale(LC_NUMERIC, "C");
}

bool TGUIApplication::notify(QObject* iReceiver, QEvent* iEvent) {
  try {
    return QApplication::notify(iReceiver, iEvent);
  } catch (const std::exception& e) {
    ReportEventHandlerError(iReceiver, e.what());
  } catch (...) {
    ReportEventHandlerError(iReceiver, Translate("Unknown error"));
  }
  return false;
}

}  // namespace tessaron
