// Fixed start times in automation on the no-audio device and the virtual
// clock: a hard time cuts what plays, a soft one waits for its end; the wait
// options hold an early fixed item until its time (a silence fills a long
// gap, a short one is a timed wake of the update thread, never a sleep in
// the pass); an item of unknown length (no end to wait for) is cut by
// either kind.
#include <gtest/gtest.h>

#include <cmath>

#include "model/InfiniteSilencePlaylistItem.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kRate = 44100;
constexpr int64_t kPass = kRate / 10;
constexpr double kMsPerDay = 86400000.0;

enum class TFirst { File, Endless };
enum class TExpect { AtFixedTime, AtFirstEnd };

struct TFixedCase {
  const char* Name;
  TFirst First;
  double FirstSeconds;  // the first item's length (files)
  TTiming Timing;
  double FixedIn;  // seconds from the start of automation to the fixed time
  bool WaitHard;
  bool WaitSoft;
  TExpect Expect;
};

std::ostream& operator<<(std::ostream& o, const TFixedCase& c) { return o << c.Name; }

class FixedTimeTest : public PlaybackFixture, public ::testing::WithParamInterface<TFixedCase> {
 protected:
  // The mixer frame that sounds at wall time iTime (the frames a pass takes
  // are those of the interval before it).
  int64_t FrameAt(TDateTime iTime) {
    const double ms = double(fClock->GetTickCount64() - fDevice->Mixer()->GetMixerStartTime()) +
                      (iTime - fInstance->FakeNow()) * kMsPerDay;
    return int64_t(std::llround(ms * double(kRate) / 1000.0));
  }
};

TEST_P(FixedTimeTest, TheFixedItemStartsWhenItsTimingSays) {
  const TFixedCase& c = GetParam();
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  if (c.First == TFirst::File)
    Add(LevelItem("First", c.FirstSeconds, 0.1f));
  else
    Add(TRef<IPlaylistItem>(CreateObject<TInfiniteSilencePlaylistItem>(Inst()).get()));
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 2.0, 0.4f);
  Add(fixed);
  const TDateTime due = fInstance->FakeNow() + c.FixedIn / 86400.0;
  TPlaybackControlOptions options = DefaultPlaybackControlOptions;
  c.WaitHard ? options.Include(plcoFixedTimeWaitHard) : options.Exclude(plcoFixedTimeWaitHard);
  c.WaitSoft ? options.Include(plcoFixedTimeWaitSoft) : options.Exclude(plcoFixedTimeWaitSoft);
  InUpdate([&] {
    fixed->SetTiming(c.Timing);
    fixed->SetFixTime(due - std::floor(due));
    Control().SetOptions(options);
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  const int64_t dueFrame = FrameAt(due);
  Run(uint64_t(std::max(c.FixedIn, c.FirstSeconds) * 1000) + 1500, 50);

  const auto found = onsets.Onsets();
  const TOnsetListener::TOnset* fixedOnset = nullptr;
  // The fixed item's level is 0.4; it rises by 0.3 when it follows the
  // first item's 0.1 seamlessly.
  for (const auto& o : found)
    if (std::fabs(o.Rise - 0.4f) < 0.05f || std::fabs(o.Rise - 0.3f) < 0.05f) fixedOnset = &o;
  ASSERT_NE(fixedOnset, nullptr);
  int64_t expected = dueFrame;
  if (c.Expect == TExpect::AtFirstEnd) {
    ASSERT_FALSE(found.empty());
    expected = int64_t(found[0].Frame) + int64_t(c.FirstSeconds * kRate);
  }
  // Started by the pass that follows the moment: its audio is the next pass's.
  const int64_t error = int64_t(fixedOnset->Frame) - expected;
  EXPECT_GE(error, -kPass) << c;
  EXPECT_LE(error, kPass) << c;

  // A wait of more than half a second is filled with a silence; a shorter
  // one arms a timed wake; no wait leaves the list as it was.
  bool silence = false;
  for (const std::string& line : LogLines(log))
    if (line.rfind("Infinite wait:", 0) == 0) silence = true;
  const bool longWait = c.Expect == TExpect::AtFixedTime && c.First == TFirst::File && c.FixedIn - c.FirstSeconds > 0.5;
  EXPECT_EQ(silence, longWait) << c;
  const auto titles = Titles();
  EXPECT_EQ(titles.back(), "Fixed") << c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedTimeTest,
    ::testing::Values(
        // A hard time cuts the item on air.
        TFixedCase{"HardCuts", TFirst::File, 10.0, timHard, 3.0, true, false, TExpect::AtFixedTime},
        TFixedCase{"HardCutsWithoutWait", TFirst::File, 10.0, timHard, 3.0, false, false, TExpect::AtFixedTime},
        // A soft time lets it end.
        TFixedCase{"SoftWaitsForTheEnd", TFirst::File, 4.0, timSoft, 2.0, false, false, TExpect::AtFirstEnd},
        TFixedCase{"SoftWaitsForTheEndWithWait", TFirst::File, 4.0, timSoft, 2.0, false, true, TExpect::AtFirstEnd},
        // Early: the wait options hold the fixed item until its time.
        TFixedCase{"HardWaits", TFirst::File, 1.0, timHard, 3.0, true, false, TExpect::AtFixedTime},
        TFixedCase{"HardWithoutWaitFollowsAtOnce", TFirst::File, 1.0, timHard, 3.0, false, false,
                   TExpect::AtFirstEnd},
        TFixedCase{"SoftWaits", TFirst::File, 1.0, timSoft, 3.0, false, true, TExpect::AtFixedTime},
        TFixedCase{"SoftWithoutWaitFollowsAtOnce", TFirst::File, 1.0, timSoft, 3.0, true, false,
                   TExpect::AtFirstEnd},
        // Less than half a second early: a timed wake, no silence.
        TFixedCase{"HardWaitsAShortGap", TFirst::File, 2.7, timHard, 3.0, true, false, TExpect::AtFixedTime},
        // An item of unknown length gives no end to wait for.
        TFixedCase{"HardDuringAnEndlessItem", TFirst::Endless, 0, timHard, 3.0, true, false, TExpect::AtFixedTime},
        TFixedCase{"SoftDuringAnEndlessItem", TFirst::Endless, 0, timSoft, 3.0, true, false, TExpect::AtFixedTime}),
    [](const ::testing::TestParamInfo<TFixedCase>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace tessaron::test
