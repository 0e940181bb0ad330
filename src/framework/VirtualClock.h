// A clock whose time moves only when a test advances it.
//
// Threads that wait through the clock are tracked: Advance steps from deadline
// to deadline, wakes the waiters that are due and then waits (in real time,
// bounded) until every tracked thread but the caller is waiting again, so that
// the work triggered at each instant is done before time moves on.
//
// Its end is safe whatever still runs: once another clock is installed in its
// place, or it is destroyed while installed (it then puts the real clock
// back), every wait in it ends at once with what its condition says, later
// waits on it return at once the same way, and the switch returns only when
// no thread is inside the clock any more.  A thread that still runs goes on
// with the clock installed then.  A test may therefore end its clock (scope)
// while the threads of objects that outlive it (an instance kept by a
// delayed message) still wait.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "interfaces/Clock.h"

namespace tessaron {

class TVirtualClock : public IClock {
 public:
  // Starts at tick iStartTick and wall time iStartTime (default 2026-01-05 12:00:00).
  explicit TVirtualClock(uint64_t iStartTick = 1000000, TDateTime iStartTime = 46027.5);
  ~TVirtualClock() override;

  uint64_t GetTickCount64() const override;
  TDateTime Now() const override;
  bool WaitUntil(std::unique_lock<std::mutex>& iLock, std::condition_variable& iCondition,
                 uint64_t iDeadlineTick, const std::function<bool()>& iReady) override;
  bool IsVirtual() const override { return true; }
  void Notified(std::condition_variable* iCondition) override;
  uint64_t ThreadStarting() override;
  void Replaced() override;

  // Moves time forward by iMilliseconds, stopping at every due deadline.
  void Advance(uint64_t iMilliseconds);
  // Waits (real time, at most iRealTimeoutMs) until every tracked thread but
  // the caller waits on the clock.  Returns false on time-out.
  bool WaitIdle(uint32_t iRealTimeoutMs = 10000);
  // Sets the wall time without moving the tick count (a clock correction).
  void SetNow(TDateTime iNow);
  // Number of threads currently waiting on this clock.
  int WaitingThreads() const;

  // How long Advance waits for the woken threads to settle at each step.
  // Any thread may set it while another advances time.
  void SetSettleTimeout(uint32_t iRealMs) { fSettleTimeoutMs.store(iRealMs, std::memory_order_relaxed); }

 private:
  struct Waiter;
  struct ThreadState;
  ThreadState& Track();
  void Settle();
  void Arrived();
  friend void ThreadArrived(uint64_t iToken);

  mutable std::mutex fLock;
  std::condition_variable fIdle;
  std::atomic<uint64_t> fTick;
  std::atomic<int64_t> fWallOffsetMs;  // wall time = start wall + offset + (tick - start tick)
  TDateTime fStartTime;
  uint64_t fStartTick;
  std::multimap<uint64_t, Waiter*> fWaiters;  // by deadline
  std::set<ThreadState*> fThreads;
  int fStartingThreads = 0;  // announced, not yet running
  // Generous: a loaded CI machine may take long to schedule a woken thread.
  std::atomic<uint32_t> fSettleTimeoutMs{10000};
  const uint64_t fSerial;  // identifies the clock to the threads it tracks
  std::atomic<bool> fReplaced{false};  // no longer the program's clock: waits end at once
};

// Installs a virtual clock for the lifetime of the guard; at its end the
// real clock is back (the clock steps down as it goes).
class TVirtualClockScope {
 public:
  explicit TVirtualClockScope(uint64_t iStartTick = 1000000, TDateTime iStartTime = 46027.5)
      : fClock(iStartTick, iStartTime) {
    SetClock(&fClock);
  }
  TVirtualClockScope(const TVirtualClockScope&) = delete;
  TVirtualClockScope& operator=(const TVirtualClockScope&) = delete;
  TVirtualClock& operator*() { return fClock; }
  TVirtualClock* operator->() { return &fClock; }

 private:
  TVirtualClock fClock;
};

}  // namespace tessaron
