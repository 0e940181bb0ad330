#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "support/TestInstance.h"

namespace tessaron::test {

namespace {

std::mutex gLock;
bool gTestRunning = false;
// Instances made during the running test and not destroyed yet (not held:
// each leaves the list in its destructor).
std::vector<TTestInstance*> gMadeDuringTest;

// Once a test (its fixture included) has ended, the instances it made that
// are still alive are let go of what holds them back.  Instances made outside
// a test (a benchmark, a test suite's or the program's shared set-up) are
// left to their makers.
class TInstanceRelease : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard g(gLock);
    gTestRunning = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<TRef<TTestInstance>> alive;
    {
      std::lock_guard g(gLock);
      gTestRunning = false;
      for (TTestInstance* instance : gMadeDuringTest)
        // One whose count has fallen to 0 is being destroyed: it waits for
        // this lock to leave the list, and needs nothing from here.
        if (instance->TryAddRef()) {
          alive.emplace_back(instance);
          instance->_Release();
        }
      gMadeDuringTest.clear();
    }
    for (const TRef<TTestInstance>& instance : alive) instance->EndOfTest();
    // The last references of instances nothing else holds go here.
  }
};

[[maybe_unused]] const bool gInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TInstanceRelease);
  return true;
}();

}  // namespace

namespace detail {

void KnowTestInstance(TTestInstance* iInstance) {
  std::lock_guard g(gLock);
  if (gTestRunning) gMadeDuringTest.push_back(iInstance);
}

void ForgetTestInstance(TTestInstance* iInstance) {
  std::lock_guard g(gLock);
  gMadeDuringTest.erase(std::remove(gMadeDuringTest.begin(), gMadeDuringTest.end(), iInstance),
                        gMadeDuringTest.end());
}

}  // namespace detail

}  // namespace tessaron::test
