// The timeline rule on its own: tables of entries in, start times, flags,
// underruns and totals out, without playlists, items or locks.
#include "model/PlaylistTimeline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/TimeHelpers.h"

namespace tessaron {
namespace {

// Checks the calculation that turns a list of entries, a base time and the time now into start
// times, flags, underruns and totals. Small builders make the entries, and text helpers turn day
// fractions and flag sets into short strings that are easy to compare. A table fixes the placing
// rules with worked times; the later tests cover totals, flags carried in by the entries, and
// continuing a finished pass with appended entries. A continued pass has to equal a full one
// exactly, and CanExtendTimeline is asked first whether continuing is allowed.
constexpr TDateTime kDay = 46027;  // 2026-01-05
TDateTime At(int iHour, int iMinute, int iSecond) {
  return kDay + (iHour * 3600 + iMinute * 60 + iSecond) / SecsPerDay;
}
TDateTime TimeOfDay(int iHour, int iMinute, int iSecond) { return (iHour * 3600 + iMinute * 60 + iSecond) / SecsPerDay; }

// A cueable entry of iSeconds.
TTimelineEntry Song(TTimeValue iSeconds) {
  TTimelineEntry e;
  // All four lengths start out equal, so a test that needs them to differ changes just the one it
  // is about.
  e.EffectivePlaybackDuration = e.Duration = e.HearableDuration = e.EffectivePlaybackEnd = iSeconds;
  return e;
}
TTimelineEntry Fixed(TTimeValue iSeconds, TTiming iTiming, TDateTime iFixTime) {
  TTimelineEntry e = Song(iSeconds);
  e.Timing = iTiming;
  // A time of day without a date, unlike Started in Playing, which carries the day as well.
  e.FixTime = iFixTime;
  return e;
}
TTimelineEntry Timed(TTimeValue iSeconds, TTiming iTiming) {
  TTimelineEntry e = Song(iSeconds);
  e.Timing = iTiming;
  return e;
}
TTimelineEntry Stream(TTimeValue iSeconds) {
  TTimelineEntry e = Song(iSeconds);
  // The length stays set, yet a non-cueable entry makes the times after it unknown: in the table,
  // Stream(600) at 11:01:00 is followed by "-" and not by 11:11:00.
  e.Cueable = false;
  return e;
}
TTimelineEntry Playing(TTimeValue iSeconds, TDateTime iStarted) {
  TTimelineEntry e = Song(iSeconds);
  e.State = pisPlaying;
  e.Started = iStarted;
  return e;
}
// Both offsets are in seconds. The fixed time is hit iAnchor - iCueIn after the start: cue-in 2
// and anchor 10 at 12:00:00 give a start of 11:59:52. An anchor at or before the cue-in shifts
// nothing.
TTimelineEntry WithAnchor(TTimelineEntry e, TTimeValue iCueIn, TTimeValue iAnchor) {
  e.CueIn = iCueIn;
  e.Anchor = iAnchor;
  return e;
}

// A start time as "hh:nn:ss" for absolute times, "+s" for relative ones, "-" for none.
std::string Text(TDateTime iValue) {
  // Has to come before the test for relative times, since -1 is also below 1.
  if (iValue == -1) return "-";
  // Rounded, because a day fraction times SecsPerDay can land just below the whole second and
  // would lose one by truncation. A relative time of a full day or more would be read as absolute.
  if (iValue < 1) return "+" + std::to_string(int(std::lround(iValue * SecsPerDay)));
  return FormatDateTimeEx("hh:nn:ss", iValue);
}

// F fixed start, W fixed start wait, O overflow, R realtime.
std::string FlagText(TPlaylistItemStatusFlags iFlags) {
  std::string text;
  if (iFlags.Contains(pisfFixedStart)) text += 'F';
  if (iFlags.Contains(pisfFixedStartWait)) text += 'W';
  if (iFlags.Contains(pisfOverflow)) text += 'O';
  if (iFlags.Contains(pisfRealtime)) text += 'R';
  return text;
}

// One row of the table, filled by position. Starts, Flags and Underruns need one element per
// entry, because they are compared as whole vectors. BaseTime is a time of day, with 0 for none;
// underruns are whole seconds.
struct TCase {
  const char* Name;
  TDateTime BaseTime;
  TBacktimingOptions Options;
  std::vector<TTimelineEntry> Entries;
  std::vector<std::string> Starts;
  std::vector<std::string> Flags;
  std::vector<int> Underruns;
  std::string EndTime;
  // Index of the entry that opens the first fixed block, -1 for none. With backtimed entries this
  // is the first of them, not the entry with the hard time.
  int FixedTimeIndex;
};

TEST(PlaylistTimelineTest, Table) {
  const TDateTime now = At(11, 58, 0);
  // Worked example: 210 s from 11:55:00 end at 11:58:30, and 60 s more at 11:59:30. News fixed at
  // 12:00:00 then has an underrun of 30 s; with btoWaitHard it starts at 12:00:00, without it at
  // 11:59:30, and the underrun is reported in both cases. Backtimed 90 s and 30 s before 12:00:00
  // start at 11:58:00 and 11:59:30, and the underrun of 420 s since 11:51:00 belongs to the first
  // of them.
  const TCase cases[] = {
      {"the news after a song waits for its hard time", 0, {btoWaitHard},
       {Playing(210, At(11, 55, 0)), Song(60), Fixed(120, timHard, TimeOfDay(12, 0, 0))},
       {"11:55:00", "11:58:30", "12:00:00"}, {"R", "R", "FWR"}, {0, 0, 30}, "12:02:00", 2},
      {"without waiting the news is pulled forward", 0, {},
       {Playing(210, At(11, 55, 0)), Song(60), Fixed(120, timHard, TimeOfDay(12, 0, 0))},
       {"11:55:00", "11:58:30", "11:59:30"}, {"R", "R", "FR"}, {0, 0, 30}, "12:01:30", 2},
      {"a hard time cuts the long entry above", 0, {btoWaitHard},
       {Playing(210, At(11, 55, 0)), Song(150), Fixed(120, timHard, TimeOfDay(12, 0, 0))},
       {"11:55:00", "11:58:30", "12:00:00"}, {"R", "R", "FWR"}, {0, 0, 0}, "12:02:00", 2},
      {"a soft time slips by its frame at most", 0, {btoWaitHard},
       {Playing(210, At(11, 55, 0)), Song(150),
        [] {
          TTimelineEntry e = Fixed(120, timSoft, TimeOfDay(12, 0, 0));
          // The entries above end at 12:01:00, 60 s late. The frame permits only 20 s of that,
          // hence the start at 12:00:20.
          e.FixTimeFrame = 20;
          return e;
        }()},
       {"11:55:00", "11:58:30", "12:00:20"}, {"R", "R", "FR"}, {0, 0, 0}, "12:02:20", 2},
      {"an entry that no longer fits before the block overflows", TimeOfDay(11, 58, 30), {btoWaitHard},
       {Song(150), Song(60), Fixed(120, timHard, TimeOfDay(12, 0, 0)), Song(60)},
       {"11:58:30", "12:01:00", "12:00:00", "12:02:00"}, {"R", "OR", "FWR", "R"}, {0, 0, 0, 0}, "12:03:00", 2},
      {"without a base time the times are relative until a fixed entry", 0, {btoWaitHard},
       {Song(60), Song(30), Fixed(120, timHard, TimeOfDay(12, 5, 0)), Song(10)},
       {"+0", "+60", "12:05:00", "12:07:00"}, {"", "", "FWR", "R"}, {0, 0, 0, 0}, "12:07:10", 2},
      {"a stream leaves later times unknown until a fixed entry", TimeOfDay(11, 0, 0), {btoWaitHard},
       {Song(60), Stream(600), Song(60), Fixed(60, timHard, TimeOfDay(12, 0, 0)), Song(60)},
       {"11:00:00", "11:01:00", "-", "12:00:00", "12:01:00"}, {"R", "R", "OR", "FWR", "R"}, {0, 0, 0, 0, 0},
       "12:02:00", 3},
      {"a stream at the end leaves the end unknown", TimeOfDay(11, 0, 0), {btoWaitHard},
       {Song(60), Stream(600), Song(60)}, {"11:00:00", "11:01:00", "-"}, {"R", "R", "R"}, {0, 0, 0}, "-", -1},
      {"an excluded entry takes no time", 0, {btoWaitHard},
       {Song(60), Timed(60, timExcluded), Song(60)}, {"+0", "-", "+60"}, {"", "", ""}, {0, 0, 0}, "+120", -1},
      {"backtimed entries end exactly at the fixed time", TimeOfDay(11, 50, 0), {btoWaitHard},
       {Song(60), Timed(90, timBackTimed), Timed(30, timBackTimed), Fixed(60, timHard, TimeOfDay(12, 0, 0))},
       {"11:50:00", "11:58:00", "11:59:30", "12:00:00"}, {"R", "FWR", "WR", "WR"}, {0, 420, 0, 0}, "12:01:00", 1},
      {"the underrun from the base time", TimeOfDay(11, 50, 0), {btoWaitHard},
       {Fixed(60, timHard, TimeOfDay(12, 0, 0))}, {"12:00:00"}, {"FWR"}, {600}, "12:01:00", 0},
      {"the underrun from a later base time is never negative", TimeOfDay(12, 10, 0), {btoWaitHard},
       {Fixed(60, timHard, TimeOfDay(12, 0, 0))}, {"12:00:00"}, {"FWR"}, {0}, "12:01:00", 0},
      {"the anchor hits the fixed time", TimeOfDay(11, 0, 0), {btoWaitHard},
       {WithAnchor(Fixed(60, timHard, TimeOfDay(12, 0, 0)), 0, 15)}, {"11:59:45"}, {"FWR"}, {3585}, "12:00:45", 0},
      {"the anchor counts from the cue-in, where playback starts", TimeOfDay(11, 0, 0), {btoWaitHard},
       {WithAnchor(Fixed(60, timHard, TimeOfDay(12, 0, 0)), 2, 10)}, {"11:59:52"}, {"FWR"}, {3592}, "12:00:52", 0},
      {"an anchor at the cue-in counts as none", TimeOfDay(11, 0, 0), {btoWaitHard},
       {WithAnchor(Fixed(60, timHard, TimeOfDay(12, 0, 0)), 10, 10)}, {"12:00:00"}, {"FWR"}, {3600}, "12:01:00", 0},
      {"an anchor before the cue-in counts as none", TimeOfDay(11, 0, 0), {btoWaitHard},
       {WithAnchor(Fixed(60, timHard, TimeOfDay(12, 0, 0)), 10, 4)}, {"12:00:00"}, {"FWR"}, {3600}, "12:01:00", 0},
      {"an entry on air skips the unplayed entries above", 0, {btoWaitHard},
       {Song(60), Playing(180, At(11, 57, 0)), Song(60)}, {"+0", "11:57:00", "12:00:00"}, {"O", "R", "R"},
       {0, 0, 0}, "12:01:00", -1},
      {"an empty playlist ends at the base time", TimeOfDay(11, 0, 0), {btoWaitHard}, {}, {}, {}, {}, "11:00:00",
       -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTimelineInput input{c.BaseTime, now, c.Options, c.Entries};
    TTimeline timeline;
    CalculateTimeline(input, timeline);
    // Ends the whole test on a mismatch, which also keeps the index used for FixedTime below
    // within range.
    ASSERT_EQ(timeline.Entries.size(), c.Entries.size());
    std::vector<std::string> starts, flags;
    std::vector<int> underruns;
    for (const TTimelineEntryResult& r : timeline.Entries) {
      starts.push_back(Text(r.Calculated));
      flags.push_back(FlagText(r.StatusFlags));
      underruns.push_back(int(std::lround(r.Underrun)));
    }
    EXPECT_EQ(starts, c.Starts);
    EXPECT_EQ(flags, c.Flags);
    EXPECT_EQ(underruns, c.Underruns);
    EXPECT_EQ(Text(timeline.EndTime), c.EndTime);
    EXPECT_EQ(timeline.FixedTimeIndex, c.FixedTimeIndex);
    // FixedTime is the calculated start of that entry, not its FixTime: with an anchor of 15 s it
    // is 11:59:45 for a hard time of 12:00:00.
    if (c.FixedTimeIndex >= 0)
      EXPECT_EQ(timeline.FixedTime, timeline.Entries[size_t(c.FixedTimeIndex)].Calculated);
    else
      EXPECT_EQ(timeline.FixedTime, -1);
  }
}

TEST(PlaylistTimelineTest, TotalsOffsetsAndTimeSinceTheLastBreak) {
  TTimelineEntry a = Song(100), brk = Song(0), b = Song(30), c = Song(40);
  a.EffectivePlaybackDuration = 90;  // the next starts at 90 s
  brk.IsBreak = true;
  // A played entry still counts in the durations and offsets, but not in ActiveDuration or
  // RemainingCount.
  b.State = pisHistory;
  b.Started = -1;
  c.HearableDuration = 45;  // the last entry counts with its hearable length
  TTimelineInput input{0, At(11, 58, 0), {btoWaitHard}, {a, brk, b, c}};
  TTimeline t;
  CalculateTimeline(input, t);
  EXPECT_DOUBLE_EQ(t.EffectiveDuration, 90 + 0 + 30 + 40);
  // Entries before the last count up to where the next one starts (90 for the first, not 100);
  // only the last counts with its hearable 45.
  EXPECT_DOUBLE_EQ(t.Duration, 90 + 0 + 30 + 45);
  EXPECT_DOUBLE_EQ(t.ActiveDuration, 90 + 0 + 40);
  EXPECT_EQ(t.RemainingCount, 3);
  // 90 + 0 + 30: the history entry is part of the offset, although it takes no time on the clock.
  EXPECT_DOUBLE_EQ(t.Entries[3].Offset, 120);
  EXPECT_DOUBLE_EQ(t.Entries[0].Remaining, 100);
  EXPECT_EQ(t.Entries[0].SinceLastBreak, -1);
  EXPECT_EQ(t.Entries[1].SinceLastBreak, -1);  // a break counts from the break before it
  // SinceLastBreak is in days, so it is scaled to seconds and compared with a tolerance.
  EXPECT_NEAR(t.Entries[2].SinceLastBreak * SecsPerDay, 0, 1e-6);
  // The history entry takes no time on the clock.
  EXPECT_NEAR(t.Entries[3].SinceLastBreak * SecsPerDay, 0, 1e-6);
}

TEST(PlaylistTimelineTest, FlagsOfOthersPassThrough) {
  TTimelineEntry e = Song(60);
  // The last two flags belong to the calculation: nothing here overflows or is fixed, so stale
  // ones must be cleared while the first two are kept.
  e.StatusFlags = {pisfError, pisfWasStarted, pisfOverflow, pisfFixedStart};
  TTimelineInput input{0, At(11, 58, 0), {btoWaitHard}, {e}};
  TTimeline t;
  CalculateTimeline(input, t);
  EXPECT_EQ(t.Entries[0].StatusFlags, (TPlaylistItemStatusFlags{pisfError, pisfWasStarted}));
}


// Entries appended after a pass continue it: the result is the pass over
// all entries, exactly, wherever the list was cut (fixed blocks reaching up
// into the earlier entries, entries on air, streams, breaks, history).
TEST(PlaylistTimelineTest, AppendedEntriesContinueThePassExactly) {
  // The fixed seed repeats the same random sequence in each run, so a failing round and cut can be
  // reproduced.
  std::mt19937 random(17);
  auto pick = [&](int n) { return int(random() % uint32_t(n)); };
  auto randomEntry = [&](int i) {
    TTimelineEntry e = Song(30 + pick(300));
    // Makes the hearable length up to 4 s shorter. An entry that was last before the cut then has
    // to change from its hearable to its effective length in Duration once others follow.
    e.HearableDuration = e.EffectivePlaybackDuration - pick(5);
    switch (pick(12)) {
      case 0: e = Fixed(60 + pick(200), timHard, TimeOfDay(12 + pick(3), pick(60), 0)); break;
      case 1: e = Fixed(60, timSoft, TimeOfDay(12 + pick(3), pick(60), 0)); e.FixTimeFrame = pick(30); break;
      case 2: e.Timing = timBackTimed; break;
      case 3: e.Timing = timExcluded; break;
      case 4: e = Stream(600); break;
      case 5: e.IsBreak = true; break;
      case 6: e.State = pisHistory; e.Started = At(11, 30, i % 60); break;
      case 7: e = WithAnchor(Fixed(120, timHard, TimeOfDay(13, 0, 0)), 2, 10 + pick(20)); break;
      // Only a quarter of these picks, one entry in 48 on average, is on air.
      case 8: if (pick(4) == 0) e = Playing(200, At(11, 57, 0)); break;
      default: break;
    }
    return e;
  };
  for (int round = 0; round < 60; ++round) {
    // Base time and waiting change with periods 3 and 2, so six rounds in a row cover each
    // combination.
    const TDateTime base = round % 3 == 0 ? 0 : TimeOfDay(11, pick(60), 0);
    TTimelineInput all{base, At(11, 58, 0), round % 2 ? TBacktimingOptions{btoWaitHard} : TBacktimingOptions{}, {}};
    const int n = 1 + pick(40);
    for (int i = 0; i < n; ++i) all.Entries.push_back(randomEntry(i));
    TTimeline whole;
    CalculateTimeline(all, whole);
    for (int cut = 1; cut < n; ++cut) {
      SCOPED_TRACE("round " + std::to_string(round) + ", cut at " + std::to_string(cut));
      TTimelineInput first = all;
      first.Entries.resize(size_t(cut));
      TTimeline extended;
      CalculateTimeline(first, extended);
      if (!CanExtendTimeline(first, extended, all)) {
        // Only a pass that placed a fixed block from the time now refuses.
        EXPECT_TRUE(extended.Pass.UsedNow);
        continue;
      }
      size_t firstChanged = 0;
      // Updates the earlier result in place; the cut is the index of the first appended entry.
      // firstChanged may come out lower, as an appended fixed entry can move backtimed entries
      // above it.
      ExtendTimeline(all, size_t(cut), extended, firstChanged);
      EXPECT_LE(firstChanged, size_t(cut));
      ASSERT_EQ(extended.Entries.size(), whole.Entries.size());
      // Compared without tolerance, so continuing has to reach the very same floating point values
      // as the full pass.
      for (size_t i = 0; i < whole.Entries.size(); ++i) EXPECT_EQ(extended.Entries[i], whole.Entries[i]) << i;
      // What the earlier pass stored before the first changed entry stands.
      TTimeline prefix;
      // Calculated anew, because extended no longer holds the earlier result. A firstChanged that
      // is too high would show up here.
      CalculateTimeline(first, prefix);
      for (size_t i = 0; i < firstChanged; ++i) EXPECT_EQ(prefix.Entries[i], whole.Entries[i]) << i;
      EXPECT_EQ(extended.Duration, whole.Duration);
      EXPECT_EQ(extended.EffectiveDuration, whole.EffectiveDuration);
      EXPECT_EQ(extended.ActiveDuration, whole.ActiveDuration);
      EXPECT_EQ(extended.RemainingCount, whole.RemainingCount);
      EXPECT_EQ(extended.EndTime, whole.EndTime);
      EXPECT_EQ(extended.RemainingDuration, whole.RemainingDuration);
      EXPECT_EQ(extended.FixedTime, whole.FixedTime);
      EXPECT_EQ(extended.FixedTimeIndex, whole.FixedTimeIndex);
    }
  }
}

// A pass that placed a fixed block from the time now, or a base time that
// now falls on another day, is not continued.
TEST(PlaylistTimelineTest, APassThatDependsOnTheTimeNowIsNotContinued) {
  TTimelineInput relative{0, At(11, 58, 0), {btoWaitHard}, {Song(60), Fixed(60, timHard, TimeOfDay(12, 0, 0))}};
  TTimeline t;
  CalculateTimeline(relative, t);
  EXPECT_TRUE(t.Pass.UsedNow);
  TTimelineInput appended = relative;
  appended.Entries.push_back(Song(10));
  // Refused even though the time now is unchanged and an entry was merely added.
  EXPECT_FALSE(CanExtendTimeline(relative, t, appended));

  TTimelineInput based{TimeOfDay(6, 0, 0), At(11, 58, 0), {btoWaitHard}, {Song(60)}};
  CalculateTimeline(based, t);
  TTimelineInput later = based;
  later.Entries.push_back(Song(10));
  EXPECT_TRUE(CanExtendTimeline(based, t, later));
  // At 18:30 today's 06:00 is 12.5 hours back and tomorrow's 11.5 hours ahead; at 11:58 today's
  // was the nearer one.
  later.Now = At(18, 30, 0);  // 06:00 is now nearer tomorrow
  EXPECT_FALSE(CanExtendTimeline(based, t, later));
  // Put back so that the base time is the only difference left to cause the refusal.
  later.Now = based.Now;
  later.BaseTime = TimeOfDay(7, 0, 0);
  EXPECT_FALSE(CanExtendTimeline(based, t, later));
}

}  // namespace
}  // namespace tessaron
