// The playlist time calculation: start times, hard and soft fixed times,
// backtiming, underrun and overflow, end time, remaining duration and the
// next fixed time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "framework/VirtualClock.h"
#include "model/PlaylistTestSupport.h"

namespace tessaron {
namespace {

using namespace test;

// A playlist whose owner chooses the backtiming options.
class TOptionsPlaylist : public TPlaylist {
 public:
  using TPlaylist::TPlaylist;
  // Starts with waiting for hard fixed times switched on. The field is public so that a test can
  // replace the set before it adds entries, as the test without waiting does with an empty set.
  TBacktimingOptions fOptions{btoWaitHard};

 protected:
  // Reads the field anew on each call, so an assignment to fOptions needs no further step to be
  // seen by the next caller.
  TBacktimingOptions GetBacktimingOptions() override { return fOptions; }
};

// A playlist whose entry iActive is playing in a player, started at a
// position into its audio (as the engine's playlist tells).
class TLivePlaylist : public TOptionsPlaylist {
 public:
  using TOptionsPlaylist::TOptionsPlaylist;
  // No entry has the index -1, so GetItemPlaybackInfo reports every entry as not playing until a
  // test sets a real index.
  int32_t fActive = -1;
  TTimeValue fStartPosition = 0;

 protected:
  // Writes oActive on each call, but oStartPosition just for the active entry. oPosition and
  // oStartTime are left as the caller passed them, so the caller's initial values stand for both.
  void GetItemPlaybackInfo(int32_t iIndex, bool& oActive, TTimeValue& oPosition, TTimeValue& oStartPosition,
                           TDateTime& oStartTime) override {
    oActive = iIndex == fActive;
    if (oActive) oStartPosition = fStartPosition;
  }
};

// A TDateTime counts in days, so a second is 1/SecsPerDay of one. The tests use this to write
// expected start times that are relative, for example 60 * kSecond for an entry that begins after
// one minute.
constexpr double kSecond = 1.0 / SecsPerDay;

class PlaylistTimesTest : public ::testing::Test {
 protected:
  // The station's clock stands at 11:58:00 unless a test moves it.
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  // The order of these members matters: C++ builds them from top to bottom and destroys them in
  // reverse. The clock scope above is in place before the instance and the playlist exist, and it
  // outlives them.
  TRef<TPlaylistTestInstance> instance = NewPlaylistTestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<TOptionsPlaylist> playlist = CreateObject<TOptionsPlaylist>(inst);

  // Goes through the playlist member, not a parameter. A test that swaps the playlist must
  // therefore assign the member, or its entries land in the old one.
  void Add(const TRef<IPlaylistItem>& iItem) { playlist->Add(TRef<IInterface>(iItem.get())); }
  // An entry on air that started at iStarted and plays iDuration seconds.
  void AddPlaying(const std::string& iTitle, TDateTime iStarted, TTimeValue iDuration) {
    // BuildNews calls this inside its own BeginUpdate, so the two brackets nest. The start time
    // and the state are set in the same bracket as the Add, which keeps the half-prepared entry
    // within one update.
    playlist->BeginUpdate();
    Add(NewItem(inst, iTitle, iDuration));
    // Add has just appended the entry, so its metadata sits at the last index, whatever the
    // playlist held before.
    TRef<IPlaylistItemMetadata> m = playlist->GetMetadata(playlist->GetCount() - 1);
    m->SetStartTime(sttStarted, iStarted);
    m->SetState(pisPlaying);
    playlist->EndUpdate();
  }
  // Returns a point on the clock, or a time relative to the playlist's start when nothing puts it
  // on the clock. The value is -1 where no start can be told, as behind a stream or for an
  // excluded entry.
  TDateTime Start(int32_t iIndex) { return playlist->GetStartTime(iIndex, sttCalculated); }
  // Gives the gap before an entry in seconds, whereas Start gives days. That is why the tests
  // compare the two with different tolerances.
  TTimeValue Underrun(int32_t iIndex) { return playlist->GetMetadata(iIndex)->GetCalculatedDuration(cdtUnderrun); }
  TRef<IPlaylist> AsPlaylist() { return TRef<IPlaylist>(playlist.get()); }
  TPlaylistItemStatusFlags FlagsOf(int32_t iIndex) { return Flags(AsPlaylist(), iIndex); }
  // The worked example: the song on air ends at 11:58:30, a normal entry of
  // iNormal seconds follows, then the news with its fixed time 12:00:00.
  void BuildNews(TTimeValue iNormal, TTiming iNewsTiming, int32_t iFrame = 0) {
    playlist->BeginUpdate();
    // 210 s from 11:55:00 gives the end at 11:58:30, half a minute after the fixture's clock, so
    // the song is still on air when the times are calculated.
    AddPlaying("Song", At(11, 55, 0), 210);
    Add(NewItem(inst, "Normal", iNormal));
    // The fixed time carries no date. The calculation has to pick the day, and the tests compare
    // with At(12, 0, 0), which is on the clock's day.
    TRef<IPlaylistItem> news = NewItem(inst, "News", 120, iNewsTiming, TimeOfDay(12, 0, 0));
    news->SetFixTimeFrame(iFrame);
    Add(news);
    playlist->EndUpdate();
  }
};

// Used as a mask: the operator * keeps the flags found in both sets. Other status flags an entry
// may carry then do not disturb the exact comparisons below.
const TPlaylistItemStatusFlags kFixedFlags{pisfFixedStart, pisfFixedStartWait, pisfOverflow, pisfRealtime};

// Normal runs from 11:58:30 to 11:59:30, so 30 s are missing up to 12:00:00. With btoWaitHard the
// news keeps its time and the gap is told as its underrun. Its 120 s then lead to the end at
// 12:02:00.
TEST_F(PlaylistTimesTest, NewsAfterASongWaitsForItsHardFixedTime) {
  BuildNews(60, timHard);
  EXPECT_EQ(Clock(Start(1)), "11:58:30");
  // The tolerance is in days: 1e-9 of a day is less than a tenth of a millisecond. It absorbs the
  // rounding of date values held as floating point numbers.
  EXPECT_NEAR(Start(2), At(12, 0, 0), 1e-9);
  EXPECT_NEAR(Underrun(2), 30, 1e-3);
  EXPECT_EQ(FlagsOf(2) * kFixedFlags, (TPlaylistItemStatusFlags{pisfFixedStart, pisfFixedStartWait, pisfRealtime}));
  EXPECT_EQ(FlagsOf(1) * kFixedFlags, TPlaylistItemStatusFlags{pisfRealtime});
  EXPECT_NEAR(playlist->GetFixedTime(), At(12, 0, 0), 1e-9);
  EXPECT_EQ(playlist->GetFixedTimeItem().get(), playlist->GetItem(2).get());
  EXPECT_NEAR(playlist->GetEndTime(), At(12, 2, 0), 1e-9);
  // From the clock's 11:58:00 to the end at 12:02:00.
  EXPECT_NEAR(playlist->GetRemainingDuration(), 240, 1e-3);
}

TEST_F(PlaylistTimesTest, WithoutWaitingTheNewsIsPulledForward) {
  // Must come before BuildNews, since the times are calculated from the options while the playlist
  // is built.
  playlist->fOptions = {};
  BuildNews(60, timHard);
  EXPECT_NEAR(Start(2), At(11, 59, 30), 1e-9);
  // The 30 s up to the fixed time are still told although the news now starts directly after
  // Normal. What goes away is pisfFixedStartWait, not the underrun or pisfFixedStart.
  EXPECT_NEAR(Underrun(2), 30, 1e-3);
  EXPECT_EQ(FlagsOf(2) * kFixedFlags, (TPlaylistItemStatusFlags{pisfFixedStart, pisfRealtime}));
}

TEST_F(PlaylistTimesTest, ALongEntryBeforeTheNews) {
  struct TCase {
    const char* Name;
    TTiming Timing;
    int32_t Frame;
    TDateTime NewsStart;
  };
  // Normal takes 150 s from 11:58:30 and so ends at 12:01:00, 60 s past the fixed time. A frame of
  // 60 s just covers this, a frame of 20 s stops the slip at 12:00:20, and a frame of 0 sets no
  // limit for a soft time.
  const TCase cases[] = {
      {"hard: the entry above is cut", timHard, 0, At(12, 0, 0)},
      {"soft with a frame of 60 s: it slips to the end of the entry", timSoft, 60, At(12, 1, 0)},
      {"soft with a frame of 20 s: it slips by the frame only", timSoft, 20, At(12, 0, 20)},
      {"soft without a frame: it follows the entry", timSoft, 0, At(12, 1, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // All rounds share the fixture's playlist, so the entries of the round before have to go
    // first. Otherwise the indices 1 and 2 would still point to the old entries.
    playlist->Clear();
    BuildNews(150, c.Timing, c.Frame);
    EXPECT_EQ(Clock(Start(1)), "11:58:30");
    EXPECT_NEAR(Start(2), c.NewsStart, 1e-9);
    EXPECT_EQ(Underrun(2), 0);
    // Normal begins before the news and merely runs into it, which is not an overflow. The flag
    // belongs to entries whose own start is already too late.
    EXPECT_FALSE(FlagsOf(1).Contains(pisfOverflow));
    EXPECT_TRUE(FlagsOf(2).Contains(pisfFixedStart));
    // The default options wait for hard times only.
    EXPECT_EQ(FlagsOf(2).Contains(pisfFixedStartWait), c.Timing == timHard);
  }
}

TEST_F(PlaylistTimesTest, AnEntryThatNoLongerFitsBeforeTheNewsOverflows) {
  BuildNews(150, timHard);
  Add(NewItem(inst, "Late", 60));
  // Add put Late at index 3, behind the news. Moving it to index 2 makes it follow Normal, whose
  // end at 12:01:00 becomes its start.
  playlist->Move(3, 2);  // Song, Normal, Late, News
  ASSERT_EQ(Titles(AsPlaylist()), "Song Normal Late News");
  EXPECT_EQ(Clock(Start(2)), "12:01:00");
  // Late would begin at 12:01:00, a minute after the news. Normal begins at 11:58:30 and is just
  // cut, so it carries no flag. The news stays at 12:00:00, which means that start times need not
  // rise from entry to entry.
  EXPECT_TRUE(FlagsOf(2).Contains(pisfOverflow));
  EXPECT_FALSE(FlagsOf(1).Contains(pisfOverflow));
  EXPECT_NEAR(Start(3), At(12, 0, 0), 1e-9);
}

TEST_F(PlaylistTimesTest, BalanceFixTimesMovesOverflowingEntriesBehindTheFixedEntry) {
  playlist->BeginUpdate();
  // The base time takes the place of an entry on air here. A runs from 11:58:30 to 12:01:00, so B,
  // which starts there, has missed the fixed time of F.
  playlist->SetBaseTime(TimeOfDay(11, 58, 30));
  Add(NewItem(inst, "A", 150));
  Add(NewItem(inst, "B", 60));
  Add(NewItem(inst, "F", 120, timHard, TimeOfDay(12, 0, 0)));
  Add(NewItem(inst, "C", 60));
  playlist->EndUpdate();
  // Asserted rather than expected: without an overflowing entry the call below would have nothing
  // to move, and the checks after it would prove nothing.
  ASSERT_TRUE(FlagsOf(1).Contains(pisfOverflow));
  playlist->BalanceFixTimes();
  EXPECT_EQ(Titles(AsPlaylist()), "A F B C");
  for (int32_t i = 0; i < playlist->GetCount(); ++i) EXPECT_FALSE(FlagsOf(i).Contains(pisfOverflow)) << i;
  EXPECT_NEAR(Start(1), At(12, 0, 0), 1e-9);
  // F takes 120 s from 12:00:00, and B follows at 12:02:00, ahead of C, which was behind F before.
  EXPECT_NEAR(Start(2), At(12, 2, 0), 1e-9);
}

TEST_F(PlaylistTimesTest, BalanceFixTimesAppendsWhatNoFixedEntryFollows) {
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(11, 58, 30));
  Add(NewItem(inst, "A", 150));
  Add(NewItem(inst, "B", 60));
  Add(NewItem(inst, "F", 120, timHard, TimeOfDay(12, 0, 0)));
  playlist->EndUpdate();
  // Read before the call, because balancing takes B from index 1 to index 2, and its old metadata
  // is not carried along.
  const std::string idOfB = playlist->GetMetadata(1)->GetUniqueID();
  playlist->BalanceFixTimes();
  EXPECT_EQ(Titles(AsPlaylist()), "A F B");
  // Appended without its metadata: a new entry.
  EXPECT_NE(playlist->GetMetadata(2)->GetUniqueID(), idOfB);
}

TEST_F(PlaylistTimesTest, EmptyPlaylist) {
  playlist->SetTitle("Empty");
  EXPECT_EQ(playlist->GetDuration(), 0);
  EXPECT_EQ(playlist->GetRemainingCount(), 0);
  // Without a base time the end is the relative time 0, and the missing fixed time reads -1. The
  // two must not be confused: 0 is a real result here, -1 means there is none.
  EXPECT_EQ(playlist->GetEndTime(), 0);
  EXPECT_EQ(playlist->GetRemainingDuration(), 0);
  EXPECT_EQ(playlist->GetFixedTime(), -1);
  playlist->SetBaseTime(TimeOfDay(11, 0, 0));
  EXPECT_NEAR(playlist->GetEndTime(), At(11, 0, 0), 1e-9);
  // From 11:00:00 to the clock's 11:58:00 are 58 minutes, or 3480 s, which is -3600 + 120 with the
  // sign turned. The remaining duration may thus be negative when the end lies behind the clock.
  EXPECT_NEAR(playlist->GetRemainingDuration(), -3600 + 120, 1e-3);
}

TEST_F(PlaylistTimesTest, WithoutBaseTimeTimesAreRelativeUntilAFixedEntry) {
  playlist->BeginUpdate();
  Add(NewItem(inst, "A", 60));
  Add(NewItem(inst, "B", 30));
  Add(NewItem(inst, "F", 120, timHard, TimeOfDay(12, 5, 0)));
  Add(NewItem(inst, "C", 10));
  playlist->EndUpdate();
  EXPECT_EQ(Start(0), 0);
  // A relative start is still a TDateTime: the 60 s of A appear as a fraction of a day, not as 60.
  EXPECT_NEAR(Start(1), 60 * kSecond, 1e-12);
  EXPECT_FALSE(FlagsOf(0).Contains(pisfRealtime));
  EXPECT_FALSE(FlagsOf(1).Contains(pisfRealtime));
  // The fixed entry is placed on the clock (reference: now + 90 s) and the
  // following entries are on the clock too.
  EXPECT_NEAR(Start(2), At(12, 5, 0), 1e-9);
  // pisfRealtime tells a reader how to take the start time. Rows 0 and 1 lack it and hold relative
  // times, while rows 2 and 3 carry it and hold points on the clock.
  EXPECT_TRUE(FlagsOf(2).Contains(pisfRealtime));
  EXPECT_NEAR(Start(3), At(12, 7, 0), 1e-9);
  EXPECT_TRUE(FlagsOf(3).Contains(pisfRealtime));
  // The entries above are not on the clock: no underrun is told.
  EXPECT_EQ(Underrun(2), 0);
  // The offset adds up the entries above, 60 + 30 + 120 = 210 s. The wait before F is not part of
  // it, so it cannot be taken from the difference of two start times.
  EXPECT_NEAR(playlist->GetMetadata(3)->GetOffset(), 210, 1e-9);
}

TEST_F(PlaylistTimesTest, NearestOccurrences) {
  struct TCase {
    const char* Name;
    bool Hourly;
    // Time is a bare time of day, while Reference and Expected are full points in time. As they
    // count in days, "- 1" and "+ 1" in the cases mean the day before and the day after.
    TDateTime Time, Reference, Expected;
  };
  // The nearer side wins, which switches at half a period. At 11:29 the next 23:30 is 12 h 1 min
  // ahead and the last one 11 h 59 min behind, so the day before is taken; two minutes later it is
  // the reverse. For hours the same holds at 30 minutes: at 10:50, 11:05 is 15 minutes away and
  // 10:05 is 45.
  const TCase cases[] = {
      {"23:30 at 00:10: the day before", false, TimeOfDay(23, 30, 0), At(0, 10, 0), At(23, 30, 0) - 1},
      {"23:30 at 11:29: 12 h 1 min ahead is nearer behind", false, TimeOfDay(23, 30, 0), At(11, 29, 0),
       At(23, 30, 0) - 1},
      {"23:30 at 11:31: the same day", false, TimeOfDay(23, 30, 0), At(11, 31, 0), At(23, 30, 0)},
      {"01:00 at 23:00: the next day", false, TimeOfDay(1, 0, 0), At(23, 0, 0), At(1, 0, 0) + 1},
      {"xx:05 at 10:50", true, TimeOfDay(0, 5, 0), At(10, 50, 0), At(11, 5, 0)},
      {"xx:05 at 10:20", true, TimeOfDay(0, 5, 0), At(10, 20, 0), At(10, 5, 0)},
      {"xx:05 at 10:10", true, TimeOfDay(0, 5, 0), At(10, 10, 0), At(10, 5, 0)},
      {"xx:05 given as 17:05 at 10:10", true, TimeOfDay(17, 5, 0), At(10, 10, 0), At(10, 5, 0)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDateTime result = c.Hourly ? NearestTimeOfHour(c.Time, c.Reference) : NearestTimeOfDay(c.Time, c.Reference);
    EXPECT_NEAR(result, c.Expected, 1e-9);
  }
}

TEST_F(PlaylistTimesTest, BaseTimeOnTheNearestDay) {
  // Just after midnight, 23:30 is 40 minutes behind but 23 h 20 min ahead, so the base time must
  // fall on the day before. The clock has to be moved before SetBaseTime, as the clock is the
  // reference for the choice.
  clock->SetNow(At(0, 10, 0));
  playlist->SetBaseTime(46000 + TimeOfDay(23, 30, 0));  // only the time of day counts
  EXPECT_NEAR(playlist->GetBacktimingBaseTime(), At(23, 30, 0) - 1, 1e-9);
}

TEST_F(PlaylistTimesTest, HourlyFixedTime) {
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(10, 50, 0));
  Add(NewItem(inst, "A", 60));
  // With pioHourlyFixTime the hour 3 has no meaning and five past is what counts. A ends at
  // 10:51:00, from where 11:05 is 14 minutes ahead and 10:05 is 46 minutes behind, hence the start
  // at 11:05:00 and an underrun of 14 minutes.
  TRef<IPlaylistItem> hourly = NewItem(inst, "Top", 30, timHard, TimeOfDay(3, 5, 0));
  hourly->SetOptions({pioHourlyFixTime});
  Add(hourly);
  playlist->EndUpdate();
  EXPECT_NEAR(Start(1), At(11, 5, 0), 1e-9);
  EXPECT_NEAR(Underrun(1), 14 * 60, 1e-3);
}

TEST_F(PlaylistTimesTest, TheAnchorHitsTheFixedTime) {
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(11, 0, 0));
  TRef<IPlaylistItem> item = NewItem(inst, "Intro", 60, timHard, TimeOfDay(12, 0, 0));
  // The anchor, not the beginning, has to meet the fixed time. With the anchor at 15 s the entry
  // starts at 12:00:00 less 15 s, which is 11:59:45.
  item->SetCuePosition(ptAnchor, 15);
  Add(item);
  playlist->EndUpdate();
  EXPECT_NEAR(Start(0), At(11, 59, 45), 1e-9);
}

TEST_F(PlaylistTimesTest, AStreamLeavesLaterTimesUnknownUntilAFixedEntry) {
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(11, 0, 0));
  Add(NewItem(inst, "A", 60));
  // The 600 s given for the stream are not used to place what follows. Its own start is known from
  // A, but its end counts as open.
  Add(NewStream(inst, "Stream", 600));
  Add(NewItem(inst, "B", 60));
  playlist->EndUpdate();
  EXPECT_NEAR(Start(1), At(11, 1, 0), 1e-9);
  // -1 marks an unknown time. The end time and the remaining duration take over the same mark, so
  // a caller must test for it before calculating with any of these values.
  EXPECT_EQ(Start(2), -1);
  EXPECT_EQ(playlist->GetEndTime(), -1);
  EXPECT_EQ(playlist->GetRemainingDuration(), -1);

  Add(NewItem(inst, "F", 60, timHard, TimeOfDay(12, 0, 0)));
  Add(NewItem(inst, "C", 60));
  // The fixed entry does not help the entries above it: B stays unknown, since nothing is reckoned
  // back from F. From F downwards the times are known again, and so is the end.
  EXPECT_EQ(Start(2), -1);
  EXPECT_NEAR(Start(3), At(12, 0, 0), 1e-9);
  EXPECT_NEAR(Start(4), At(12, 1, 0), 1e-9);
  EXPECT_NEAR(playlist->GetEndTime(), At(12, 2, 0), 1e-9);
}

TEST_F(PlaylistTimesTest, AnExcludedEntryTakesNoTime) {
  playlist->BeginUpdate();
  Add(NewItem(inst, "A", 60));
  Add(NewItem(inst, "X", 60, timExcluded));
  Add(NewItem(inst, "B", 60));
  playlist->EndUpdate();
  EXPECT_EQ(Start(1), -1);
  // B starts where A ends, as if X were not there, and the end is 120 s instead of 180 s. The -1
  // of X must not be taken for a gap in the calculation.
  EXPECT_NEAR(Start(2), 60 * kSecond, 1e-12);
  EXPECT_NEAR(playlist->GetEndTime(), 120 * kSecond, 1e-12);
}

TEST_F(PlaylistTimesTest, UnderrunFromTheBaseTimeIsNeverNegative) {
  struct TCase {
    TDateTime Base;
    TTimeValue Underrun;
  };
  // From 11:50:00 to 12:00:00 there are 600 s to fill. With the base at 12:10:00 the fixed time
  // has already passed, and the result is 0 instead of -600.
  for (const TCase& c : {TCase{TimeOfDay(11, 50, 0), 600}, TCase{TimeOfDay(12, 10, 0), 0}}) {
    playlist->Clear();
    playlist->BeginUpdate();
    playlist->SetBaseTime(c.Base);
    Add(NewItem(inst, "F", 60, timHard, TimeOfDay(12, 0, 0)));
    playlist->EndUpdate();
    EXPECT_NEAR(Underrun(0), c.Underrun, 1e-3);
  }
}

TEST_F(PlaylistTimesTest, BacktimedEntriesEndExactlyAtTheFixedTime) {
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(11, 50, 0));
  // A ends at 11:51:00. B1 and B2 together last 120 s and are reckoned back from 12:00:00, so B2
  // starts at 11:59:30 and B1 at 11:58:00. The open time falls between A and B1, not in front of
  // F.
  Add(NewItem(inst, "A", 60));
  Add(NewItem(inst, "B1", 90, timBackTimed));
  Add(NewItem(inst, "B2", 30, timBackTimed));
  Add(NewItem(inst, "F", 60, timHard, TimeOfDay(12, 0, 0)));
  playlist->EndUpdate();
  EXPECT_NEAR(Start(1), At(11, 58, 0), 1e-9);
  EXPECT_NEAR(Start(2), At(11, 59, 30), 1e-9);
  EXPECT_NEAR(Start(3), At(12, 0, 0), 1e-9);
  // The upper backtimed entry begins the block, and is the next fixed time.
  EXPECT_TRUE(FlagsOf(1).Contains(pisfFixedStart));
  EXPECT_TRUE(FlagsOf(2).Contains(pisfFixedStartWait));
  EXPECT_TRUE(FlagsOf(3).Contains(pisfFixedStartWait));
  // F still has the hard time, but pisfFixedStart has moved up to B1, which opens the block. Code
  // that looks for the next fixed start therefore finds B1 with 11:58:00, not F with 12:00:00.
  EXPECT_FALSE(FlagsOf(3).Contains(pisfFixedStart));
  EXPECT_NEAR(playlist->GetFixedTime(), At(11, 58, 0), 1e-9);
  EXPECT_EQ(playlist->GetFixedTimeItem().get(), playlist->GetItem(1).get());
  // A ends at 11:51, seven minutes before the block.
  EXPECT_NEAR(Underrun(1), 7 * 60, 1e-3);
}

TEST_F(PlaylistTimesTest, AnEntryOnAirPutsTheTimesOnTheClockAndSkipsTheEntriesAbove) {
  playlist->BeginUpdate();
  Add(NewItem(inst, "Skipped", 60));
  Add(NewItem(inst, "Done", 60));
  // An entry marked as history has been played. That is what separates it from "Skipped", which
  // also stands above the song on air but was passed over and so gets pisfOverflow.
  playlist->GetMetadata(1)->SetState(pisHistory);
  playlist->EndUpdate();
  AddPlaying("Song", At(11, 57, 0), 180);
  Add(NewItem(inst, "Next", 60));
  EXPECT_TRUE(FlagsOf(0).Contains(pisfOverflow));
  EXPECT_FALSE(FlagsOf(1).Contains(pisfOverflow));
  EXPECT_NEAR(Start(2), At(11, 57, 0), 1e-9);
  EXPECT_NEAR(Start(3), At(12, 0, 0), 1e-9);
  EXPECT_TRUE(FlagsOf(3).Contains(pisfRealtime));
  // Skipped, Song and Next are counted; the played entry is not. The active duration follows the
  // same rule with 60 + 180 + 60 = 300 s, while the effective duration includes all four entries
  // and gives 360 s.
  EXPECT_EQ(playlist->GetRemainingCount(), 3);
  EXPECT_NEAR(playlist->GetActiveDuration(), 300, 1e-9);
  EXPECT_NEAR(playlist->GetEffectiveDuration(), 360, 1e-9);
  // Next ends at 12:01:00 and the clock stands at 11:58:00, which leaves 180 s. The skipped entry
  // takes no part in this, although it is in the active duration.
  EXPECT_NEAR(playlist->GetRemainingDuration(), 180, 1e-3);
}

TEST_F(PlaylistTimesTest, AnEntryPlayingInAPlayerCountsFromWhereItStarted) {
  // A playlist of its own, as the fixture's does not report playback. The helpers Add, Start and
  // Underrun work on the fixture's member, so the calls are written out here.
  TRef<TLivePlaylist> live = CreateObject<TLivePlaylist>(inst);
  live->fOptions = {btoWaitHard, btoLiveRemaining};
  live->fActive = 0;
  // The song starts 90 s into its 300 s, so 210 s remain from 11:55:00 and Next begins at
  // 11:58:30. Counted from the top of the audio, it would begin at 12:00:00, and the 30 s of
  // underrun before the news would be gone.
  live->fStartPosition = 90;
  live->BeginUpdate();
  live->Add(TRef<IInterface>(NewItem(inst, "Song", 300).get()));
  live->GetMetadata(0)->SetStartTime(sttStarted, At(11, 55, 0));
  live->GetMetadata(0)->SetState(pisPlaying);
  live->Add(TRef<IInterface>(NewItem(inst, "Next", 60).get()));
  live->Add(TRef<IInterface>(NewItem(inst, "News", 60, timHard, TimeOfDay(12, 0, 0)).get()));
  live->EndUpdate();
  EXPECT_NEAR(live->GetStartTime(1, sttCalculated), At(11, 58, 30), 1e-9);
  EXPECT_NEAR(live->GetMetadata(0)->GetCalculatedDuration(cdtRemaining), 210, 1e-9);
  EXPECT_NEAR(live->GetStartTime(2, sttCalculated), At(12, 0, 0), 1e-9);
  EXPECT_NEAR(live->GetMetadata(2)->GetCalculatedDuration(cdtUnderrun), 30, 1e-3);
}

TEST_F(PlaylistTimesTest, TimeSinceTheLastBreak) {
  playlist->BeginUpdate();
  Add(NewItem(inst, "A", 60));
  Add(TRef<IPlaylistItem>(CreateObject<TTestBreakItem>(inst).get()));
  Add(NewItem(inst, "B", 30));
  Add(NewItem(inst, "C", 30));
  playlist->EndUpdate();
  // No break lies above A, and the break itself is not counted from its own start, so both give
  // -1. B follows the break directly and has a true 0, and C comes 30 s later.
  EXPECT_EQ(playlist->GetStartTime(0, sttSinceLastBreak), -1);
  EXPECT_EQ(playlist->GetStartTime(1, sttSinceLastBreak), -1);
  EXPECT_NEAR(playlist->GetStartTime(2, sttSinceLastBreak), 0, 1e-12);
  EXPECT_NEAR(playlist->GetStartTime(3, sttSinceLastBreak), 30 * kSecond, 1e-12);
}

TEST_F(PlaylistTimesTest, DurationsAndOffsets) {
  playlist->BeginUpdate();
  TRef<IPlaylistItem> a = NewItem(inst, "A", 100);
  a->SetCuePosition(ptStartNext, 90);  // the next starts at 90 s, A is heard to 100 s
  Add(a);
  TRef<IPlaylistItem> b = NewItem(inst, "B", 100);
  b->SetCuePosition(ptStartNext, 90);
  b->SetFadeDuration(2);
  b->SetCuePosition(ptFadeOut, 95);
  Add(b);
  playlist->EndUpdate();
  // Each entry counts up to its start-next point, so the sum is 90 + 90 = 180 s. The total
  // duration differs in the last entry alone: B fades from 95 s for 2 s, so it is heard to 97 s.
  EXPECT_NEAR(playlist->GetEffectiveDuration(), 180, 1e-9);
  // The last entry counts with its hearable length (to the end of its fade).
  EXPECT_NEAR(playlist->GetDuration(), 90 + 97, 1e-9);
  EXPECT_NEAR(playlist->GetMetadata(1)->GetOffset(), 90, 1e-9);
  EXPECT_NEAR(playlist->GetMetadata(1)->GetCalculatedDuration(cdtRemaining), 100, 1e-9);
}

// Each entry's calculated values, to tell which moved.
struct TEntryTimes {
  // The key for comparing two snapshots. An index would not do, since moving or deleting an entry
  // shifts the entries around it.
  TObjectID ID = 0;
  double Offset = 0;
  TPlaylistItemStatusFlags Flags;
  // Indexed by TCalculatedDurationType, whose values 0 to 2 Snapshot runs through. A further type
  // would need a larger array and a longer loop, both here and in MovedEntries.
  std::array<double, 3> Durations{};
};

std::vector<TEntryTimes> Snapshot(const TRef<IPlaylist>& iPlaylist) {
  std::vector<TEntryTimes> result;
  for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) {
    TRef<IPlaylistItemMetadata> m = iPlaylist->GetMetadata(i);
    TEntryTimes t;
    // The ID is that of the item, not of its metadata. The change messages name entries by this ID
    // as well, so the results can be compared directly.
    t.ID = Supports<IObservable>(iPlaylist->GetItem(i))->GetObjectID();
    t.Offset = m->GetOffset();
    t.Flags = m->GetStatusFlags();
    for (int d = 0; d < 3; ++d) t.Durations[size_t(d)] = m->GetCalculatedDuration(TCalculatedDurationType(d));
    result.push_back(t);
  }
  return result;
}

// The entries (in the playlist's order after) whose values moved by the
// metadata's change rule; iStatusOnly: only the status flags (but how the
// start time reads) and the underrun.
std::vector<TObjectID> MovedEntries(const std::vector<TEntryTimes>& iBefore, const std::vector<TEntryTimes>& iAfter,
                                    bool iStatusOnly) {
  std::vector<TObjectID> result;
  for (const TEntryTimes& a : iAfter) {
    // Looks the entry up by ID, wherever it stood before. As the outer loop runs over the later
    // snapshot, a deleted entry does not turn up, and the result comes out in the playlist's
    // present order.
    auto b = std::find_if(iBefore.begin(), iBefore.end(), [&](const TEntryTimes& t) { return t.ID == a.ID; });
    if (b == iBefore.end()) continue;  // new: its insertion is the playlist's own change
    const TPlaylistItemStatusFlags realtime{pisfRealtime};
    // pisfRealtime is taken out of both sides, because a switch between relative and clock time
    // alone is no change of status. The full comparison further down, used when iStatusOnly is
    // false, does count it.
    bool moved = !(a.Flags - realtime == b->Flags - realtime) ||
                 !SameTimeValue(a.Durations[cdtUnderrun], b->Durations[cdtUnderrun]);
    if (!iStatusOnly) {
      moved = moved || !(a.Flags == b->Flags) || !SameTimeValue(a.Offset, b->Offset);
      for (size_t d = 0; d < 3; ++d) moved = moved || !SameTimeValue(a.Durations[d], b->Durations[d]);
    }
    if (moved) result.push_back(a.ID);
  }
  return result;
}

// The entries the runs of "PLAYLIST_TIMESCHANGE" name, read through the
// playlist as it stands (each run's first and last item IDs checked).
std::vector<TObjectID> RunEntries(TChangeObserver& iObserver, const TRef<IPlaylist>& iPlaylist) {
  std::vector<TObjectID> result;
  // Looks at the playlist as it is now, so RunEntries gives correct results if the playlist has
  // not changed again since the messages were logged.
  auto idAt = [&](int32_t i) { return Supports<IObservable>(iPlaylist->GetItem(i))->GetObjectID(); };
  for (auto& m : iObserver.Log().Messages()) {
    if (m->GetMessageType() != "PLAYLIST_TIMESCHANGE") continue;
    EXPECT_EQ(m->GetDataCount() % 4, 0);
    // Each run takes four values: first index, last index, first ID, last ID. The condition r + 3
    // < count keeps the loop from reading past the end if a group is incomplete, a case the check
    // above reports.
    for (int32_t r = 0; r + 3 < m->GetDataCount(); r += 4) {
      const int32_t first = m->GetData(r).AsInteger(), last = m->GetData(r + 1).AsInteger();
      EXPECT_LE(first, last);
      EXPECT_EQ(idAt(first), TObjectID(m->GetData(r + 2).AsInt64()));
      EXPECT_EQ(idAt(last), TObjectID(m->GetData(r + 3).AsInt64()));
      // The last index belongs to the run: a run from 1 to 3 names three entries, and a single
      // entry has equal first and last indices.
      for (int32_t i = first; i <= last; ++i) result.push_back(idAt(i));
    }
  }
  return result;
}

// The entries forwarded one by one with iBit.
std::vector<TObjectID> EntriesWithBit(TChangeObserver& iObserver, uint32_t iBit) {
  std::vector<TObjectID> result;
  // Value 0 of the message is the entry's ID and value 1 the change bits. The count is tested
  // before value 1 is read, so a message without bits is passed over.
  for (auto& m : iObserver.Log().Messages())
    if (m->GetMessageType() == "PLAYLIST_METADATACHANGE" && m->GetDataCount() > 1 &&
        (m->GetData(1).AsCardinal() & iBit))
      result.push_back(TObjectID(m->GetData(0).AsInt64()));
  return result;
}

TEST_F(PlaylistTimesTest, EveryPassReportsTheTimesBitAndEachEntryAtMostOnce) {
  TChangeObserver observer(inst);
  observer.Watch(playlist.get());
  playlist->BeginUpdate();
  for (int i = 0; i < 5; ++i) Add(NewItem(inst, "E" + std::to_string(i), 60));
  playlist->EndUpdate();
  // Five entries were added in one bracket, yet one message is due. The assertion also protects
  // the access to element 0 in the next check.
  ASSERT_EQ(observer.Bits("PLAYLIST_CHANGE").size(), 1u);
  EXPECT_TRUE(observer.Bits("PLAYLIST_CHANGE")[0] & PLAYLIST_CHANGE_TIMES);
  // New entries are reported by the playlist's own message, not one by one.
  EXPECT_TRUE(EntryBits(observer, "PLAYLIST_METADATACHANGE").empty());
  EXPECT_TRUE(RunEntries(observer, AsPlaylist()).empty());

  // The first entry moved to the end: every offset moves, each entry is
  // named once, in one message after the playlist's own.
  TChangeObserver moved(inst);
  // A fresh observer begins with an empty log, so the messages from building the playlist do not
  // mix with those of the move.
  moved.Watch(playlist.get());
  // The first entry goes from offset 0 to 240 s, and the other four each come 60 s earlier. With
  // every entry affected, the runs have to cover the whole playlist.
  playlist->Move(0, 4);
  EXPECT_EQ(moved.Bits("PLAYLIST_CHANGE").size(), 1u);
  std::vector<TObjectID> all;
  for (const TEntryTimes& t : Snapshot(AsPlaylist())) all.push_back(t.ID);
  EXPECT_EQ(RunEntries(moved, AsPlaylist()), all);
  ASSERT_EQ(moved.Log().Messages().size(), 2u);
  EXPECT_EQ(moved.Log().Messages()[0]->GetMessageType(), "PLAYLIST_CHANGE");
  EXPECT_EQ(moved.Log().Messages()[1]->GetMessageType(), "PLAYLIST_TIMESCHANGE");

  // A pass that moves nothing reports no entry.
  TChangeObserver second(inst);
  second.Watch(playlist.get());
  // Starts a calculation without any change to the entries. The playlist's own message still
  // comes, which is why the log must hold exactly one.
  playlist->Invalidate();
  EXPECT_EQ(second.Bits("PLAYLIST_CHANGE").size(), 1u);
  EXPECT_TRUE(EntryBits(second, "PLAYLIST_METADATACHANGE").empty());
  EXPECT_TRUE(second.Log().Messages().size() == 1u);
}

// The runs name exactly the entries whose times moved, as one message per
// entry did; the entries whose status flags or underrun moved are also
// forwarded one by one (what views show beside the times).
TEST_F(PlaylistTimesTest, TheRunsNameExactlyTheEntriesWhoseTimesMoved) {
  const struct {
    const char* Name;
    std::function<void(TOptionsPlaylist&)> Build;
    std::function<void(TOptionsPlaylist&)> Change;
    // Counts what MovedEntries should find. Longer entry 2 of six: its own duration and the
    // offsets of 3, 4 and 5 give 4. Last entry: just itself, so 1. First one deleted: the five
    // that remain, as the deleted one is in no later snapshot.
    int Moved;   // -1: some
    int Status;  // -1: some
  } cases[] = {
      {"a duration in the middle",
       [&](TOptionsPlaylist& p) {
         for (int i = 0; i < 6; ++i) p.Add(TRef<IInterface>(NewItem(inst, "E" + std::to_string(i), 60).get()));
       },
       [](TOptionsPlaylist& p) { p.GetItem(2)->SetDuration(90); }, 4, 0},
      {"the last entry's duration",
       [&](TOptionsPlaylist& p) {
         for (int i = 0; i < 6; ++i) p.Add(TRef<IInterface>(NewItem(inst, "E" + std::to_string(i), 60).get()));
       },
       [](TOptionsPlaylist& p) { p.GetItem(5)->SetDuration(30); }, 1, 0},
      {"an entry deleted at the start",
       [&](TOptionsPlaylist& p) {
         for (int i = 0; i < 6; ++i) p.Add(TRef<IInterface>(NewItem(inst, "E" + std::to_string(i), 60).get()));
       },
       [](TOptionsPlaylist& p) { p.Delete(0); }, 5, 0},
      {"an entry grows into the news",
       [&](TOptionsPlaylist&) { BuildNews(60, timHard); },
       [](TOptionsPlaylist& p) { p.GetItem(1)->SetDuration(200); }, -1, -1},
      {"the news moves behind a fixed time",
       [&](TOptionsPlaylist& p) {
         // BuildNews and its helpers fill the fixture's member and not p. This works because the
         // loop below puts the same playlist into the member before it calls Build.
         BuildNews(60, timHard);
         for (int i = 0; i < 3; ++i) p.Add(TRef<IInterface>(NewItem(inst, "After " + std::to_string(i), 60).get()));
       },
       [](TOptionsPlaylist& p) { p.GetItem(2)->SetFixTime(TimeOfDay(12, 5, 0)); }, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new object for each case, assigned to the member so that BuildNews and AsPlaylist reach it
    // as well. Observers of earlier cases are not attached to it.
    playlist = CreateObject<TOptionsPlaylist>(inst);
    playlist->BeginUpdate();
    c.Build(*playlist);
    playlist->EndUpdate();
    // Taken after EndUpdate and before the change, so it holds settled values. Taken inside the
    // bracket, it could show the building of the playlist as movement.
    const std::vector<TEntryTimes> before = Snapshot(AsPlaylist());
    TChangeObserver observer(inst);
    observer.Watch(playlist.get());
    c.Change(*playlist);
    // An item's change reaches the playlist through its queue.
    SettleDispatcher(inst);
    const std::vector<TEntryTimes> after = Snapshot(AsPlaylist());
    const std::vector<TObjectID> moved = MovedEntries(before, after, false);
    const std::vector<TObjectID> status = MovedEntries(before, after, true);
    if (c.Moved >= 0)
      EXPECT_EQ(moved.size(), size_t(c.Moved));
    else
      EXPECT_FALSE(moved.empty());
    if (c.Status >= 0)
      EXPECT_EQ(status.size(), size_t(c.Status));
    else
      EXPECT_FALSE(status.empty());
    // Both lists are in playlist order, so this also checks the order of the runs and that no
    // entry is named twice, not just which entries are named.
    EXPECT_EQ(RunEntries(observer, AsPlaylist()), moved);
    EXPECT_EQ(EntriesWithBit(observer, METADATA_CHANGE_STATUS), status);
    // No entry is forwarded one by one for its times alone.
    EXPECT_TRUE(EntriesWithBit(observer, METADATA_CHANGE_TIMES).empty());
  }
}

}  // namespace
}  // namespace tessaron
