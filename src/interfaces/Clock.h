// The program's one clock.  Every timer, thread pass, delay and time
// calculation reads time and waits through it, so tests can install a
// virtual clock and run timing logic deterministically and fast.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "interfaces/Types.h"

namespace tessaron {

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since an arbitrary start, never going backwards.
  virtual uint64_t GetTickCount64() const = 0;
  // The local wall-clock time.
  virtual TDateTime Now() const = 0;
  // Waits on iCondition (with iLock held) until iReady() is true or the tick
  // count reaches iDeadlineTick (UINT64_MAX: no time-out).  Returns iReady().
  // Whoever makes iReady() true must notify iCondition.
  virtual bool WaitUntil(std::unique_lock<std::mutex>& iLock, std::condition_variable& iCondition,
                         uint64_t iDeadlineTick, const std::function<bool()>& iReady) = 0;
  virtual bool IsVirtual() const { return false; }
  // Tells the clock that iCondition is about to be notified because the
  // state a waiter waits for changed.  A virtual clock then counts that
  // waiter as busy until it has run, so it does not move time on before the
  // woken thread did its work.
  virtual void Notified(std::condition_variable* iCondition) {}
  // A thread is about to be started.  A virtual clock counts it as busy from
  // now on: first until it runs (see ThreadArrived), then until it waits on
  // the clock or ends, so time does not move on past a worker that has not
  // yet done its first work (a deck's file open, say).  Returns the token to
  // hand to ThreadArrived; 0 when the clock does not care.
  virtual uint64_t ThreadStarting() { return 0; }
  // SetClock put another clock in this one's place: every wait in it ends
  // now and every later one returns at once, each with what its condition
  // says, so that the threads go on with the clock installed now.
  virtual void Replaced() {}
};

constexpr uint64_t INFINITE_TICK = UINT64_MAX;

// One use of the program's clock: the clock installed when Clock() was
// called, kept for the threads that use it until the use ends.  Take it for
// one reading or one wait (Clock().WaitUntil(...)), never keep it: SetClock
// waits for the uses of the clock it replaces to end.
class TClockUse {
 public:
  TClockUse(const TClockUse&) = delete;
  TClockUse& operator=(const TClockUse&) = delete;
  ~TClockUse() {
    if (fUses) fUses->fetch_sub(1, std::memory_order_release);
  }
  uint64_t GetTickCount64() const { return fClock->GetTickCount64(); }
  TDateTime Now() const { return fClock->Now(); }
  bool WaitUntil(std::unique_lock<std::mutex>& iLock, std::condition_variable& iCondition, uint64_t iDeadlineTick,
                 const std::function<bool()>& iReady) const {
    return fClock->WaitUntil(iLock, iCondition, iDeadlineTick, iReady);
  }
  bool IsVirtual() const { return fClock->IsVirtual(); }
  void Notified(std::condition_variable* iCondition) const { fClock->Notified(iCondition); }
  uint64_t ThreadStarting() const { return fClock->ThreadStarting(); }

 private:
  friend TClockUse Clock();
  TClockUse(IClock* iClock, std::atomic<uint32_t>* iUses) : fClock(iClock), fUses(iUses) {}
  IClock* fClock;
  std::atomic<uint32_t>* fUses;  // counted uses of an installed clock; none for the real one
};

// The clock in use; the real one unless a test installed another.
TClockUse Clock();
// Installs iClock (not owned) as the program's clock; nullptr restores the
// real one.  The clock replaced is told so (IClock::Replaced) and SetClock
// returns once no thread uses it any more: its owner may free it then.  A
// clock is installed once.  Only a test's set-up and tear-down call it.
void SetClock(IClock* iClock);

// Shorthands.
inline uint64_t GetTickCount64() { return Clock().GetTickCount64(); }
inline TDateTime Now() { return Clock().Now(); }
// Notifies every waiter of iCondition, telling the clock first.  Whoever
// changes the state a thread waits for in WaitUntil wakes it this way.
inline void NotifyAllWaiters(std::condition_variable& iCondition) {
  Clock().Notified(&iCondition);
  iCondition.notify_all();
}
// Called first thing on a thread started after ThreadStarting (or by its
// starter when the thread could not be made), with that call's token: the
// clock that counted the thread as starting now tracks it as running.
void ThreadArrived(uint64_t iToken);
// Sleeps on the program's clock.
void ClockSleep(uint32_t iMilliseconds);

// Deadline iTimeoutMs from now, saturating; INFINITE (0xFFFFFFFF) gives INFINITE_TICK.
constexpr uint32_t INFINITE = 0xFFFFFFFFu;
inline uint64_t DeadlineAfter(uint32_t iTimeoutMs) {
  return iTimeoutMs == INFINITE ? INFINITE_TICK : GetTickCount64() + iTimeoutMs;
}

}  // namespace tessaron
