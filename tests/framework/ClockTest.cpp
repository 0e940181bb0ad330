#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
