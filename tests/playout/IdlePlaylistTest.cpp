// A playlist with nothing timed costs no thread wake-ups: its update thread
// waits for what changes the picture (a pass, a clock correction) instead
// of looking ten times a second.  Measured on the virtual clock by the
// thread's context switches, which every wake-up adds to.
#include <gtest/gtest.h>

#include "framework/SimpleThread.h"
#include "playout/PlaybackTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

using IdlePlaylistTest = PlaybackFixture;

TEST_F(IdlePlaylistTest, TheUpdateThreadOfAPlaylistWithNothingTimedSleeps) {
  Add(LevelItem("Waiting", 5, 0.1f));
  Advance(500);
  const int64_t before = ThreadContextSwitches(OSThreadName("TPlaybackControl UpdateThread 0"));
  ASSERT_GE(before, 0);
  Advance(10000);
  const int64_t woken = ThreadContextSwitches(OSThreadName("TPlaybackControl UpdateThread 0")) - before;
  // Ten looks a second made a hundred wake-ups; the long wait's bound
  // makes two, each a few switches on the virtual clock.
  EXPECT_LE(woken, 50);
}

TEST_F(IdlePlaylistTest, AClockCorrectionWakesTheUpdateThreadAtOnce) {
  Add(LevelItem("Waiting", 5, 0.1f));
  Advance(500);
  const int32_t state = Control().GetUpdateState();
  // The clock stands still: only the correction's news can start the pass.
  Inst()->SetTimeCorrection(1.0 / 24);
  Settle();
  EXPECT_NE(Control().GetUpdateState(), state);
  Inst()->SetTimeCorrection(0);
}

}  // namespace
}  // namespace tessaron::test
