// A one-shot signal between a test and another thread: the thread waits at
// the gate until the test opens it.  Waits are bounded (real time), so a
// failing test never hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessaron::test {

class TGate {
 public:
  void Open() {
    std::lock_guard g(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  // False when the gate stayed shut for iSeconds.
  bool Wait(int iSeconds = 30) {
    std::unique_lock g(fLock);
    return fChanged.wait_for(g, std::chrono::seconds(iSeconds), [this] { return fOpen; });
  }
  bool IsOpen() {
    std::lock_guard g(fLock);
    return fOpen;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

}  // namespace tessaron::test
