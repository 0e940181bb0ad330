// A waitable event on the program's clock (auto-reset or manual-reset).
#pragma once

#include <condition_variable>
#include <mutex>

#include "interfaces/Clock.h"

namespace tessaron {

class TEvent {
 public:
  explicit TEvent(bool iManualReset = false, bool iInitialState = false)
      : fManualReset(iManualReset), fSignaled(iInitialState) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent() {
    {
      std::lock_guard g(fLock);
      fSignaled = true;
    }
    NotifyAllWaiters(fCondition);
  }
  void ResetEvent() {
    std::lock_guard g(fLock);
    fSignaled = false;
  }
  // True when the event was signalled within iTimeoutMs (INFINITE: no limit).
  bool WaitFor(uint32_t iTimeoutMs) {
    std::unique_lock lock(fLock);
    bool got = Clock().WaitUntil(lock, fCondition, DeadlineAfter(iTimeoutMs), [this] { return fSignaled; });
    if (got && !fManualReset) fSignaled = false;
    return got;
  }

 private:
  std::mutex fLock;
  std::condition_variable fCondition;
  const bool fManualReset;
  bool fSignaled;
};

}  // namespace tessaron
