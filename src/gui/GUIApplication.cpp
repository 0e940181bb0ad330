#include "gui/GUIApplication.h"

#include <dlfcn.h>
#include <pthread.h>

#include <QApplication>
#include <QDBusConnection>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/ButtonPictures.h"
#include "gui/GUIApplicationObject.h"
#include "gui/GUIExecutor.h"
#include "gui/TerminationRequests.h"

namespace tessaron {

namespace {

bool IsSet(const char* iValue) { return iValue && *iValue; }

// Connects to the display server and lets it go again, through the library
// Qt's platform plug-in uses (loaded now: a machine without it has no such
// plug-in either, and then Qt is left to say so).
bool ProbeDisplay(bool iWayland, const std::string& iName) {
  void* library = ::dlopen(iWayland ? "libwayland-client.so.0" : "libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return true;
  bool answers = true;
  if (iWayland) {
    using TConnect = void* (*)(const char*);
    using TDisconnect = void (*)(void*);
    auto connect = reinterpret_cast<TConnect>(::dlsym(library, "wl_display_connect"));
    auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(library, "wl_display_disconnect"));
    if (connect && disconnect) {
      void* display = connect(iName.c_str());
      answers = display != nullptr;
      if (display) disconnect(display);
    }
  } else {
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    auto connect = reinterpret_cast<TConnect>(::dlsym(library, "xcb_connect"));
    auto hasError = reinterpret_cast<THasError>(::dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<TDisconnect>(::dlsym(library, "xcb_disconnect"));
    if (connect && hasError && disconnect) {
      void* connection = connect(iName.c_str(), nullptr);
      answers = connection && hasError(connection) == 0;
      if (connection) disconnect(connection);
    }
  }
  // The library stays loaded: Qt loads it again anyway.
  return answers;
}

// ProbeDisplay with a deadline: a server that does not answer within it
// (a host that swallows the connection) does not answer.
bool DisplayAnswers(bool iWayland, const std::string& iName) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  std::thread([iWayland, iName, answer] { answer->set_value(ProbeDisplay(iWayland, iName)); }).detach();
  if (answered.wait_for(std::chrono::seconds(DisplayProbeSeconds)) != std::future_status::ready) return false;
  return answered.get();
}

}  // namespace

std::string UnreachableDisplayMessage(const char* iPlatform, const char* iDisplay, const char* iWaylandDisplay,
                                      std::string& oPlatform) {
  oPlatform.clear();
  const std::string platform = IsSet(iPlatform) ? iPlatform : "";
  const std::string display = IsSet(iDisplay) ? iDisplay : "";
  const std::string wayland = IsSet(iWaylandDisplay) ? iWaylandDisplay : "";
  bool missing = false;
  if (platform.empty()) {
    const bool x = !display.empty() && DisplayAnswers(false, display);
    const bool w = !wayland.empty() && DisplayAnswers(true, wayland);
    missing = !x && !w;
    // The one that answers, so that Qt does not choose the other.
    if (x != w) oPlatform = x ? "xcb" : "wayland";
  } else if (platform.rfind("xcb", 0) == 0) {
    missing = !DisplayAnswers(false, display);
  } else if (platform.rfind("wayland", 0) == 0) {
    missing = !DisplayAnswers(true, wayland);
  }
  if (!missing) return {};
  return FormatMessageText(
      Translate("No display: no display server answers at DISPLAY (%s) or WAYLAND_DISPLAY (%s). Start the program "
                "in a graphical session, or set QT_QPA_PLATFORM=offscreen to run it without a screen."),
      {display, wayland});
}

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

namespace {

// The application object of a window mode.  On a display server's platform
// Qt's accessibility bridge asks the session bus for the accessibility bus
// when the first widget changes, and waits for that connection; without a
// session bus the connection is an attempt to start one, tens of
// milliseconds.  A worker makes the connection (Qt keeps it, connected or
// not) from the application's start on, so the bridge finds it made; the
// worker is waited for before the application goes.
struct TApplication {
  std::unique_ptr<QApplication> Object;
  std::thread SessionBus;
  ~TApplication() {
    if (SessionBus.joinable()) SessionBus.join();
  }
};

// Made when the display answers; oError says why not otherwise.
std::unique_ptr<TApplication> MakeApplication(std::string& oError) {
  oError = MissingDisplayMessage(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  if (!oError.empty()) return nullptr;
  // Qt ends the process when the display it chooses does not answer.
  std::string platform;
  oError = UnreachableDisplayMessage(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                                     std::getenv("WAYLAND_DISPLAY"), platform);
  if (!oError.empty()) return nullptr;
  static int argc = 1;
  static char name[] = "tessaron";
  static char platformSwitch[] = "-platform";
  static char platformName[16] = {};
  static char* argv[] = {name, nullptr, nullptr, nullptr};
  if (!platform.empty()) {
    platform.copy(platformName, sizeof platformName - 1);
    argv[1] = platformSwitch;
    argv[2] = platformName;
    argc = 3;
  }
  auto made = std::make_unique<TApplication>();
  made->Object = std::make_unique<TGUIApplication>(argc, argv);
  const QString used = QGuiApplication::platformName();
  if (used == "xcb" || used.startsWith("wayland")) {
    try {
      made->SessionBus = std::thread([] {
        pthread_setname_np(pthread_self(), "SessionBus");
        QDBusConnection::sessionBus();
      });
    } catch (const std::system_error&) {
      // The bridge connects when it needs the bus, as without the worker.
    }
  }
  return made;
}

// What PrepareGUIMode made, or why it made nothing (GUI thread only).
struct TPreparedGUI {
  std::unique_ptr<TApplication> Application;
  std::string Error;
};

TPreparedGUI& Prepared() {
  static TPreparedGUI prepared;
  return prepared;
}

}  // namespace

void PrepareGUIMode() {
  TPreparedGUI& prepared = Prepared();
  if (QCoreApplication::instance() || !prepared.Error.empty()) return;
  prepared.Application = MakeApplication(prepared.Error);
}

void DropPreparedGUI() {
  TPreparedGUI& prepared = Prepared();
  prepared.Application.reset();
  prepared.Error.clear();
}

void RunGUIMode(const std::string& iTitle, const std::function<void()>& iBody) {
  std::unique_ptr<TApplication> made;
  TPreparedGUI& prepared = Prepared();
  if (prepared.Application && QCoreApplication::instance() == prepared.Application->Object.get()) {
    made = std::move(prepared.Application);
  } else if (!QCoreApplication::instance()) {
    // The display did not answer when the mode was prepared: it is not
    // asked a second time.
    std::string error = std::move(prepared.Error);
    prepared.Error.clear();
    if (error.empty()) made = MakeApplication(error);
    if (!made) throw std::runtime_error(error);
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
