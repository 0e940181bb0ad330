#include "gui/BackgroundCall.h"

#include <system_error>
#include <thread>

#include "framework/GUIMessageQueue.h"
#include "framework/SimpleThread.h"

namespace tessaron {

bool StartDetachedThread(const std::string& iThreadName, std::function<void()> iBody) {
  try {
    std::thread([name = iThreadName, body = std::move(iBody)] {
      SetCurrentThreadName(name);
      body();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool PostToReceiver(const QPointer<QObject>& iReceiver, std::function<void()> iCall) {
  // The pointer is read in the GUI thread only, where the receiver is deleted.
  return PostToGUIThread([iReceiver, call = std::move(iCall)] {
    if (iReceiver) call();
  });
}

}  // namespace tessaron
