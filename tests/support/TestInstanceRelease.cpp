#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/TestInstance.h"

namespace tessaron::test {

namespace {

std::mutex gLock;
bool gTestRunning = false;
std::vector<TRef<TTestInstance>> gMadeDuringTest;

// Lets go of the instances the test made once the test (its fixture
// included) has ended.  Instances made outside a test (a benchmark, a test
// suite's or the program's shared set-up) are left to their makers.
class TInstanceRelease : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard g(gLock);
    gTestRunning = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::vector<TRef<TTestInstance>> made;
    {
      std::lock_guard g(gLock);
      gTestRunning = false;
      made.swap(gMadeDuringTest);
    }
    for (const TRef<TTestInstance>& instance : made) instance->EndOfTest();
    // The last references of instances nothing else holds go here.
  }
};

[[maybe_unused]] const bool gInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TInstanceRelease);
  return true;
}();

}  // namespace

namespace detail {

void KeepUntilTestEnd(TTestInstance* iInstance) {
  std::lock_guard g(gLock);
  if (gTestRunning) gMadeDuringTest.emplace_back(iInstance);
}

}  // namespace detail

}  // namespace tessaron::test
