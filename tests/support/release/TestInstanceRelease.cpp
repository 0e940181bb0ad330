// Linked into every test program (cmake/Tessaron.cmake): after each test, the
// test instances it made that are still alive are let go of what holds them
// back (see detail::TestInstanceRegistry in support/TestInstance.h).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/TestInstance.h"

namespace tessaron::test {

namespace {

// Instances made outside a test (a test suite's or the program's shared
// set-up) are left to their makers.
class TInstanceRelease : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    detail::TTestInstanceRegistry& r = detail::TestInstanceRegistry();
    std::lock_guard g(r.Lock);
    r.TestRunning = true;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    detail::TTestInstanceRegistry& r = detail::TestInstanceRegistry();
    std::vector<TRef<TTestInstance>> alive;
    {
      std::lock_guard g(r.Lock);
      r.TestRunning = false;
      for (TTestInstance* instance : r.MadeDuringTest)
        // One whose count has fallen to 0 is being destroyed: it waits for
        // this lock to leave the list, and needs nothing from here.
        if (instance->TryAddRef()) {
          alive.emplace_back(instance);
          instance->_Release();
        }
      r.MadeDuringTest.clear();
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

}  // namespace tessaron::test
