#include "gui/BackgroundCall.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/GUIMessageQueue.h"
#include "framework/SimpleThread.h"

namespace tessaron {

namespace {
// The threads of StartDetachedThread still running.  Never destroyed: a
// thread may end after the program's static objects went.
struct TDetachedThreads {
  std::mutex Lock;
  std::condition_variable Ended;
  int Running = 0;
};
TDetachedThreads& DetachedThreads() {
  static TDetachedThreads* threads = new TDetachedThreads();
  return *threads;
}
void DetachedThreadEnded() {
  TDetachedThreads& d = DetachedThreads();
  std::lock_guard guard(d.Lock);
  if (--d.Running == 0) d.Ended.notify_all();
}
}  // namespace

bool StartDetachedThread(const std::string& iThreadName, std::function<void()> iBody) {
  {
    TDetachedThreads& d = DetachedThreads();
    std::lock_guard guard(d.Lock);
    ++d.Running;
  }
  try {
    std::thread([name = iThreadName, body = std::move(iBody)]() mutable {
      SetCurrentThreadName(name);
      body();
      // What the work captured goes before the thread counts as ended.
      body = nullptr;
      DetachedThreadEnded();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    DetachedThreadEnded();
    return false;
  }
}

bool WaitForDetachedThreads(int iTimeoutMs) {
  TDetachedThreads& d = DetachedThreads();
  std::unique_lock guard(d.Lock);
  return d.Ended.wait_for(guard, std::chrono::milliseconds(std::max(iTimeoutMs, 0)), [&] { return d.Running == 0; });
}

bool PostToReceiver(const QPointer<QObject>& iReceiver, std::function<void()> iCall) {
  // The pointer is read in the GUI thread only, where the receiver is deleted.
  return PostToGUIThread([iReceiver, call = std::move(iCall)] {
    if (iReceiver) call();
  });
}

}  // namespace tessaron
