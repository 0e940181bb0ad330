#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Event.h"
#include "framework/SimpleThread.h"
#include "framework/VirtualClock.h"

using namespace tessaron;

namespace {
// Threads count for the clock only once they wait on it: wait (in real time,
// bounded) until n of them do.
bool WaitForWaiters(TVirtualClock& iClock, int iCount) {
  for (int i = 0; i < 5000; ++i) {
    if (iClock.WaitingThreads() >= iCount) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
}  // namespace

TEST(VirtualClock, TimedWaitsEndInDeadlineOrder) {
  TVirtualClockScope clock;
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int delay : {300, 100, 200}) {
    threads.emplace_back([&, delay] {
      ClockSleep(uint32_t(delay));
      std::lock_guard g(m);
      order.push_back(delay);
    });
  }
  ASSERT_TRUE(WaitForWaiters(*clock, 3));
  clock->Advance(250);
  {
    std::lock_guard g(m);
    EXPECT_EQ(order, (std::vector<int>{100, 200}));
  }
  clock->Advance(100);
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{100, 200, 300}));
}

TEST(VirtualClock, EventSignalBeatsTimeout) {
  TVirtualClockScope clock;
  TEvent ev;
  std::atomic<int> result{-1};
  std::thread t([&] { result = ev.WaitFor(1000) ? 1 : 0; });
  ASSERT_TRUE(WaitForWaiters(*clock, 1));
  ev.SetEvent();
  t.join();
  EXPECT_EQ(result, 1);

  std::thread t2([&] { result = ev.WaitFor(1000) ? 1 : 0; });
  ASSERT_TRUE(WaitForWaiters(*clock, 1));
  clock->Advance(999);
  EXPECT_EQ(result, 1);  // unchanged: not yet timed out
  clock->Advance(1);
  t2.join();
  EXPECT_EQ(result, 0);
}

TEST(VirtualClock, WallTimeFollowsTicksAndCorrections) {
  TVirtualClock clock(0, 46027.5);
  EXPECT_DOUBLE_EQ(clock.Now(), 46027.5);
  clock.Advance(86400000 / 2);
  EXPECT_DOUBLE_EQ(clock.Now(), 46028.0);
  clock.SetNow(46030.25);
  EXPECT_DOUBLE_EQ(clock.Now(), 46030.25);
  EXPECT_EQ(clock.GetTickCount64(), 86400000u / 2);
}

// A worker started just before time moves (a deck opening its file) does its
// first work at the instant it was started, however late the system lets it
// run: the clock counts it from its start on, not from its first wait.
TEST(VirtualClock, AStartedThreadWorksBeforeTimeMovesOn) {
  TVirtualClockScope clock;
  const uint64_t start = clock->GetTickCount64();
  std::atomic<uint64_t> seen{0};
  TSimpleThread worker(true, [&] {
    // A slow start, as on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = GetTickCount64();
  });
  worker.StartCounted();
  clock->Advance(100);
  EXPECT_EQ(seen.load(), start);
  EXPECT_EQ(clock->GetTickCount64(), start + 100);
  worker.WaitFor();
}

// A thread that has taken the program's clock (as every wait and every
// reading of the time does) but not yet called into it when the test's clock
// scope ends: the scope's end waits for it, and its wait on the clock that is
// no longer the program's returns at once with what its condition says.
TEST(VirtualClock, AScopeEndsAfterAThreadEnteringItsClock) {
  auto scope = std::make_unique<TVirtualClockScope>();
  std::atomic<bool> taken{false};
  std::atomic<int> result{-1};
  std::thread entering([&] {
    auto&& clock = Clock();
    taken = true;
    // Until the scope's end has begun: the program's clock is the real one again.
    for (int i = 0; i < 10000 && Clock().IsVirtual(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::mutex m;
    std::condition_variable changed;
    std::unique_lock lock(m);
    result = clock.WaitUntil(lock, changed, INFINITE_TICK, [] { return false; }) ? 1 : 0;
  });
  for (int i = 0; i < 10000 && !taken; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(taken);
  scope.reset();
  entering.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(Clock().IsVirtual());
}

// However a clock ends (its scope's end, its destruction while still
// installed, another clock put in its place), the waits in progress on it end
// with what their conditions say, and the threads go on with the clock
// installed then.
TEST(VirtualClock, TheWaitsOnAClockEndWithIt) {
  struct TEnding {
    std::string Name;
    bool OwnClock;  // the clock ended is the test's own (installed), not the scope's
    std::function<void(std::unique_ptr<TVirtualClockScope>&, std::unique_ptr<TVirtualClock>&)> End;
    bool VirtualAfter;  // the program's clock is a virtual one afterwards
  };
  const std::vector<TEnding> endings = {
      {"the scope ends", false, [](auto& scope, auto&) { scope.reset(); }, false},
      {"the installed clock is destroyed", true, [](auto&, auto& own) { own.reset(); }, false},
      {"the real clock is installed", false, [](auto&, auto&) { SetClock(nullptr); }, false},
      {"another clock is installed", false, [](auto&, auto& own) { SetClock(own.get()); }, true},
  };
  for (const TEnding& ending : endings) {
    SCOPED_TRACE(ending.Name);
    auto scope = std::make_unique<TVirtualClockScope>();
    auto own = std::make_unique<TVirtualClock>();
    if (ending.OwnClock) SetClock(own.get());
    TVirtualClock& ended = ending.OwnClock ? *own : **scope;
    TEvent event;
    std::mutex m;
    std::condition_variable changed;
    const std::vector<std::function<bool()>> waits = {
        [] {
          ClockSleep(1000);
          return false;
        },
        [&] { return event.WaitFor(INFINITE); },
        [&] {
          std::unique_lock lock(m);
          return Clock().WaitUntil(lock, changed, DeadlineAfter(60000), [] { return false; });
        },
    };
    std::atomic<int> ends{0};
    std::atomic<int> readies{0};
    std::atomic<int> onVirtualAfter{0};
    std::vector<std::thread> threads;
    for (const auto& wait : waits)
      threads.emplace_back([&] {
        if (wait()) ++readies;
        if (Clock().IsVirtual()) ++onVirtualAfter;
        ++ends;
      });
    ASSERT_TRUE(WaitForWaiters(ended, 3));
    const uint64_t tick = ended.GetTickCount64();
    ending.End(scope, own);
    for (auto& t : threads) t.join();
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(readies, 0);
    EXPECT_EQ(onVirtualAfter, ending.VirtualAfter ? 3 : 0);
    EXPECT_EQ(Clock().IsVirtual(), ending.VirtualAfter);
    // Time did not move to end them.
    if (ending.OwnClock ? own != nullptr : scope != nullptr) { EXPECT_EQ(ended.GetTickCount64(), tick); }
    scope.reset();
    own.reset();
    EXPECT_FALSE(Clock().IsVirtual());
  }
}
