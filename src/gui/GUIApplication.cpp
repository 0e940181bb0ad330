#include "gui/GUIApplication.h"

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "framework/Translation.h"
#include "gui/ButtonPictures.h"
#include "gui/GUIExecutor.h"
#include "gui/TerminationRequests.h"

namespace tessaron {

namespace {

bool IsSet(const char* iValue) { return iValue && *iValue; }

}  // namespace

std::string MissingDisplayMessage(const char* iPlatform, const char* iDisplay, const char* iWaylandDisplay) {
  const std::string platform = IsSet(iPlatform) ? iPlatform : "";
  bool missing = false;
  if (platform.empty())
    missing = !IsSet(iDisplay) && !IsSet(iWaylandDisplay);
  else if (platform.rfind("xcb", 0) == 0)
    missing = !IsSet(iDisplay);
  else if (platform.rfind("wayland", 0) == 0)
    missing = !IsSet(iWaylandDisplay);
  if (!missing) return {};
  return Translate(
      "No display: neither DISPLAY nor WAYLAND_DISPLAY is set. Start the program in a graphical session, or set "
      "QT_QPA_PLATFORM=offscreen to run it without a screen.");
}

void RunGUIMode(const std::string& iTitle, const std::function<void()>& iBody) {
  std::unique_ptr<QApplication> made;
  if (!QCoreApplication::instance()) {
    const std::string missing =
        MissingDisplayMessage(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!missing.empty()) throw std::runtime_error(missing);
    static int argc = 1;
    static char name[] = "tessaron";
    static char* argv[] = {name, nullptr};
    made = std::make_unique<QApplication>(argc, argv);
  }
  // A host that runs the mode (a test program) keeps the executor it had.
  InstallButtonPictures();
  struct TRestore {
    bool Installed = InstallGUIExecutor();
    QString Title = QApplication::applicationDisplayName();
    ~TRestore() {
      QApplication::setApplicationDisplayName(Title);
      if (Installed) UninstallGUIExecutor();
    }
  } restore;
  if (!iTitle.empty()) QApplication::setApplicationDisplayName(QString::fromStdString(iTitle));
  // SIGTERM and SIGINT close the mode's windows, whatever is open.
  TTerminationRequests termination;
  iBody();
}

}  // namespace tessaron
