#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/Event.h"
#include "framework/VirtualClock.h"

using namespace tessaron;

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
  ASSERT_TRUE(clock->WaitIdle());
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
  ASSERT_TRUE(clock->WaitIdle());
  ev.SetEvent();
  t.join();
  EXPECT_EQ(result, 1);

  std::thread t2([&] { result = ev.WaitFor(1000) ? 1 : 0; });
  ASSERT_TRUE(clock->WaitIdle());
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
