#include "interfaces/Clock.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "framework/VirtualClock.h"

namespace tessaron {

namespace {

constexpr double UnixEpochAsDateTime = 25569.0;  // 1970-01-01 in days since 1899-12-30

class TRealClock : public IClock {
 public:
  uint64_t GetTickCount64() const override {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  }
  TDateTime Now() const override {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    tm local{};
    localtime_r(&secs, &local);
    double localSecs = double(secs) + double(local.tm_gmtoff) + double(ts.tv_nsec) / 1e9;
    // Whole milliseconds, as the rest of the program formats them.
    localSecs = double(int64_t(localSecs * 1000.0)) / 1000.0;
    return UnixEpochAsDateTime + localSecs / SecsPerDay;
  }
  bool WaitUntil(std::unique_lock<std::mutex>& iLock, std::condition_variable& iCondition,
                 uint64_t iDeadlineTick, const std::function<bool()>& iReady) override {
    if (iDeadlineTick == INFINITE_TICK) {
      iCondition.wait(iLock, iReady);
      return true;
    }
    for (;;) {
      if (iReady()) return true;
      uint64_t now = GetTickCount64();
      if (now >= iDeadlineTick) return iReady();
      iCondition.wait_for(iLock, std::chrono::milliseconds(iDeadlineTick - now));
    }
  }
};

// The real clock is never destroyed: threads of objects that outlive static
// destruction (a leaked instance's dispatcher, a detached worker) may still ask
// it for the time while the program exits.
union TRealClockHolder {
  TRealClock fClock;
  constexpr TRealClockHolder() : fClock() {}
  ~TRealClockHolder() {}
};
constinit TRealClockHolder gRealClockHolder;

// The program's clock is reached through a slot: the real clock's, whose uses
// are not counted (it never goes), or one of two slots for installed clocks,
// which count the uses taken of them.  A thread counts itself in the slot it
// found and then checks that the slot is still the installed one, else it
// leaves the slot and looks again; SetClock, having put another slot in
// place, waits until the old slot's count falls to 0.  A thread still
// counted then has seen the old slot installed before the switch, so SetClock
// sees it counted and waits for it; one that counts itself later sees that the
// slot changed and never reaches the old clock.  Two slots suffice: SetClock
// empties the slot it leaves before it returns.
struct TClockSlot {
  std::atomic<IClock*> Clock{nullptr};
  std::atomic<uint32_t> Uses{0};
};
constinit TClockSlot gRealSlot{&gRealClockHolder.fClock};
constinit TClockSlot gInstalledSlots[2];
constinit std::atomic<TClockSlot*> gSlot{&gRealSlot};
// Held by SetClock from the switch until the old slot is empty.
constinit std::mutex gInstallLock;

// How long (real time) a replaced clock's users get to leave it: they were
// woken, and only have to run.  One still inside then is stuck (a lock its
// wait needs is never given back): the clock cannot safely be freed, so the
// program stops with a message rather than go on with a clock its owner may
// free under that thread.
constexpr auto ReplacedClockUsesLimit = std::chrono::seconds(30);

// With gInstallLock held: installs iClock (nullptr: the real clock), tells
// the clock replaced and waits until no thread uses it any more.
void InstallLocked(IClock* iClock) {
  TClockSlot* old = gSlot.load(std::memory_order_relaxed);
  if (iClock == old->Clock.load(std::memory_order_relaxed)) return;
  TClockSlot* next = &gRealSlot;
  if (iClock) {
    next = old == &gInstalledSlots[0] ? &gInstalledSlots[1] : &gInstalledSlots[0];
    next->Clock.store(iClock, std::memory_order_relaxed);
  }
  gSlot.store(next, std::memory_order_seq_cst);
  if (old == &gRealSlot) return;
  old->Clock.load(std::memory_order_relaxed)->Replaced();
  const auto limit = std::chrono::steady_clock::now() + ReplacedClockUsesLimit;
  while (old->Uses.load(std::memory_order_seq_cst) != 0) {
    if (std::chrono::steady_clock::now() > limit) {
      std::fprintf(stderr, "A thread still uses a replaced clock %lld s after it was woken\n",
                   static_cast<long long>(ReplacedClockUsesLimit.count()));
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

// iClock stops being the program's clock if it still is.
void StepDown(IClock* iClock) {
  std::lock_guard g(gInstallLock);
  if (gSlot.load(std::memory_order_relaxed)->Clock.load(std::memory_order_relaxed) == iClock) InstallLocked(nullptr);
}

}  // namespace

TClockUse Clock() {
  for (;;) {
    TClockSlot* slot = gSlot.load(std::memory_order_acquire);
    if (slot == &gRealSlot) return TClockUse(&gRealClockHolder.fClock, nullptr);
    slot->Uses.fetch_add(1, std::memory_order_seq_cst);
    if (gSlot.load(std::memory_order_seq_cst) == slot)
      return TClockUse(slot->Clock.load(std::memory_order_relaxed), &slot->Uses);
    // Replaced meanwhile: its clock may be gone already.
    slot->Uses.fetch_sub(1, std::memory_order_release);
  }
}

void SetClock(IClock* iClock) {
  std::lock_guard g(gInstallLock);
  InstallLocked(iClock);
}

void ClockSleep(uint32_t iMilliseconds) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  Clock().WaitUntil(lock, cv, DeadlineAfter(iMilliseconds), [] { return false; });
}

// ---------------------------------------------------------------------------
// Virtual clock

struct TVirtualClock::Waiter {
  std::condition_variable* Condition;
  uint64_t Deadline;
  bool Woken = false;  // notified, and not yet back in its wait
};

struct TVirtualClock::ThreadState {
  int Waiting = 0;  // nesting of WaitUntil calls in progress on this thread
};

namespace {
// The tracked state of the current thread, per clock.  A thread's entry is
// dropped from the clock when the thread ends.  Clocks are known by a serial
// number, not by address: a later clock may live where an earlier one was,
// and a long-lived thread must not find the earlier clock's (freed) state.
struct ThreadRegistry {
  std::map<uint64_t, void*> States;
  std::function<void(uint64_t, void*)> Drop;
  ~ThreadRegistry() {
    for (auto& [serial, state] : States)
      if (Drop) Drop(serial, state);
  }
};
thread_local ThreadRegistry tRegistry;
std::mutex gLiveClocksLock;
std::map<uint64_t, TVirtualClock*> gLiveClocks;
std::atomic<uint64_t> gNextClockSerial{1};
}  // namespace

TVirtualClock::TVirtualClock(uint64_t iStartTick, TDateTime iStartTime)
    : fTick(iStartTick), fWallOffsetMs(0), fStartTime(iStartTime), fStartTick(iStartTick),
      fSerial(gNextClockSerial.fetch_add(1)) {
  std::lock_guard g(gLiveClocksLock);
  gLiveClocks[fSerial] = this;
}

TVirtualClock::~TVirtualClock() {
  // Still the program's clock (its owner did not install another): the real
  // clock takes its place, once the threads inside it have left.
  StepDown(this);
  {
    // A thread that was handed the clock itself, not through Clock(), may
    // still wait on it: wake it and let it leave before the clock goes.
    std::unique_lock g(fLock);
    fReplaced = true;
    for (auto& [deadline, waiter] : fWaiters) waiter->Condition->notify_all();
    fIdle.wait_for(g, std::chrono::seconds(10), [&] { return fWaiters.empty(); });
  }
  std::lock_guard g(gLiveClocksLock);
  gLiveClocks.erase(fSerial);
  for (ThreadState* s : fThreads) delete s;
}

TVirtualClock::ThreadState& TVirtualClock::Track() {
  // Called with fLock held.
  auto it = tRegistry.States.find(fSerial);
  if (it != tRegistry.States.end()) return *static_cast<ThreadState*>(it->second);
  auto* state = new ThreadState;
  fThreads.insert(state);
  tRegistry.States[fSerial] = state;
  tRegistry.Drop = [](uint64_t serial, void* s) {
    std::lock_guard g(gLiveClocksLock);
    auto live = gLiveClocks.find(serial);
    if (live == gLiveClocks.end()) return;  // the clock freed the state with itself
    TVirtualClock* clock = live->second;
    std::lock_guard g2(clock->fLock);
    clock->fThreads.erase(static_cast<ThreadState*>(s));
    delete static_cast<ThreadState*>(s);
    clock->fIdle.notify_all();
  };
  return *state;
}

uint64_t TVirtualClock::GetTickCount64() const { return fTick.load(std::memory_order_acquire); }

TDateTime TVirtualClock::Now() const {
  int64_t ms = int64_t(fTick.load(std::memory_order_acquire) - fStartTick) + fWallOffsetMs.load();
  return fStartTime + double(ms) / MSecsPerDay;
}

void TVirtualClock::SetNow(TDateTime iNow) {
  int64_t sinceStart = int64_t(fTick.load() - fStartTick);
  fWallOffsetMs.store(int64_t((iNow - fStartTime) * MSecsPerDay + 0.5) - sinceStart);
}

bool TVirtualClock::WaitUntil(std::unique_lock<std::mutex>& iLock, std::condition_variable& iCondition,
                              uint64_t iDeadlineTick, const std::function<bool()>& iReady) {
  if (iReady()) return true;
  // No longer the program's clock: time stands still here for good.
  if (fReplaced.load()) return false;
  Waiter w{&iCondition, iDeadlineTick};
  std::multimap<uint64_t, Waiter*>::iterator entry;
  {
    std::lock_guard g(fLock);
    ++Track().Waiting;
    entry = fWaiters.emplace(iDeadlineTick, &w);
    fIdle.notify_all();
  }
  // Wake-ups for time are sent without the caller's lock, so one can slip
  // between the check and the wait: the short real-time poll catches it.
  while (!iReady() && GetTickCount64() < iDeadlineTick && !fReplaced.load()) {
    {
      // Still waiting (a wake-up for a state someone else took, or none):
      // idle again.
      std::lock_guard g(fLock);
      if (w.Woken) {
        w.Woken = false;
        fIdle.notify_all();
      }
    }
    iCondition.wait_for(iLock, std::chrono::milliseconds(2));
  }
  {
    std::lock_guard g(fLock);
    fWaiters.erase(entry);
    --Track().Waiting;
    fIdle.notify_all();
  }
  return iReady();
}

void TVirtualClock::Notified(std::condition_variable* iCondition) {
  std::lock_guard g(fLock);
  for (auto& [deadline, waiter] : fWaiters)
    if (waiter->Condition == iCondition) waiter->Woken = true;
}

void TVirtualClock::Replaced() {
  // The waiters go on with the clock installed now; SetClock waits for them
  // to leave.
  std::lock_guard g(fLock);
  fReplaced = true;
  for (auto& [deadline, waiter] : fWaiters) waiter->Condition->notify_all();
}

uint64_t TVirtualClock::ThreadStarting() {
  std::lock_guard g(fLock);
  ++fStartingThreads;
  return fSerial;
}

void TVirtualClock::Arrived() {
  std::lock_guard g(fLock);
  // Tracked from now on and not waiting: busy until its first wait or its end.
  Track();
  if (fStartingThreads > 0) --fStartingThreads;
  fIdle.notify_all();
}

void ThreadArrived(uint64_t iToken) {
  if (iToken == 0) return;
  std::lock_guard g(gLiveClocksLock);
  auto live = gLiveClocks.find(iToken);
  if (live != gLiveClocks.end()) live->second->Arrived();
}

int TVirtualClock::WaitingThreads() const {
  std::lock_guard g(fLock);
  int n = 0;
  for (ThreadState* s : fThreads)
    if (s->Waiting > 0) ++n;
  return n;
}

bool TVirtualClock::WaitIdle(uint32_t iRealTimeoutMs) {
  std::unique_lock g(fLock);
  ThreadState* self = nullptr;
  if (auto it = tRegistry.States.find(fSerial); it != tRegistry.States.end())
    self = static_cast<ThreadState*>(it->second);
  const uint64_t now = fTick.load();
  auto idle = [&] {
    // A waiter whose deadline has passed is about to run: not idle yet.
    if (!fWaiters.empty() && fWaiters.begin()->first <= now) return false;
    // A thread that was started has not run yet.
    if (fStartingThreads > 0) return false;
    // A notified waiter is about to run.
    for (auto& [deadline, waiter] : fWaiters)
      if (waiter->Woken) return false;
    for (ThreadState* s : fThreads)
      if (s != self && s->Waiting == 0) return false;
    return true;
  };
  return fIdle.wait_for(g, std::chrono::milliseconds(iRealTimeoutMs), idle);
}

void TVirtualClock::Settle() {
  // A thread woken by another one (a posted message) still counts as waiting
  // until it runs: look twice, a moment apart, before calling the system idle.
  int quiet = 0;
  for (int i = 0; i < 50 && quiet < 2; ++i) {
    if (!WaitIdle(fSettleTimeoutMs.load(std::memory_order_relaxed))) return;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    quiet = WaitIdle(0) ? quiet + 1 : 0;
  }
}

void TVirtualClock::Advance(uint64_t iMilliseconds) {
  const uint64_t target = fTick.load() + iMilliseconds;
  Settle();
  for (;;) {
    uint64_t next = target;
    {
      std::lock_guard g(fLock);
      auto it = fWaiters.upper_bound(fTick.load());
      if (it != fWaiters.end() && it->first < next) next = it->first;
      fTick.store(next, std::memory_order_release);
      // Wake every waiter whose deadline has come.
      for (auto w = fWaiters.begin(); w != fWaiters.end() && w->first <= next; ++w)
        w->second->Condition->notify_all();
    }
    // Let the woken threads leave their waits, do their work and wait again.
    Settle();
    if (next >= target) break;
  }
}

}  // namespace tessaron
