#include "gui/GUIExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <mutex>

#include "framework/GUIMessageQueue.h"

namespace tessaron {

namespace {

// The receiver lives in the GUI thread; posters on any thread only queue an
// event for it.  Guarded, so that a poster never reaches a receiver that
// is being taken down.
std::mutex gReceiverLock;
QObject* gReceiver = nullptr;
TGUIExecutor gPreviousExecutor;
bool gInstalled = false;

void PostToGUI(std::function<void()> iCall) {
  std::lock_guard g(gReceiverLock);
  if (!gReceiver) return;
  QMetaObject::invokeMethod(gReceiver, std::move(iCall), Qt::QueuedConnection);
}

}  // namespace

bool InstallGUIExecutor() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  {
    std::lock_guard g(gReceiverLock);
    if (gInstalled) return false;
    gReceiver = new QObject();
    gReceiver->moveToThread(app->thread());
    // The receiver goes with the application: later posts are dropped.
    QObject::connect(app, &QObject::destroyed, [] {
      std::lock_guard g(gReceiverLock);
      delete gReceiver;
      gReceiver = nullptr;
    });
    gInstalled = true;
  }
  gPreviousExecutor = SetGUIExecutor(&PostToGUI);
  return true;
}

void UninstallGUIExecutor() {
  {
    std::lock_guard g(gReceiverLock);
    if (!gInstalled) return;
    gInstalled = false;
  }
  SetGUIExecutor(std::move(gPreviousExecutor));
  std::lock_guard g(gReceiverLock);
  delete gReceiver;
  gReceiver = nullptr;
}

}  // namespace tessaron
