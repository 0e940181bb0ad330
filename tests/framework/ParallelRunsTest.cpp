// Runs split across threads: each run once, the caller's run on the caller's
// thread, and a run that raises reported as not done.
#include "framework/ParallelRuns.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace tessaron {
namespace {

TEST(ParallelRunsTest, EveryRunOnceAndFailuresReported) {
  std::vector<std::atomic<int>> count(6);
  std::thread::id callerRunThread;
  const std::vector<char> done = RunInParallel(6, 2, [&](unsigned iRun) {
    ++count[iRun];
    if (iRun == 2) callerRunThread = std::this_thread::get_id();
    if (iRun == 4) throw std::runtime_error("run 4 fails");
  });
  for (size_t run = 0; run < count.size(); ++run) EXPECT_EQ(count[run].load(), 1) << run;
  EXPECT_EQ(callerRunThread, std::this_thread::get_id());
  EXPECT_EQ(done, (std::vector<char>{1, 1, 1, 1, 0, 1}));
  // One run alone stays on the caller's thread.
  std::thread::id alone;
  EXPECT_EQ(RunInParallel(1, 0, [&](unsigned) { alone = std::this_thread::get_id(); }), std::vector<char>{1});
  EXPECT_EQ(alone, std::this_thread::get_id());
}

}  // namespace
}  // namespace tessaron
