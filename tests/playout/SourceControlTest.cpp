// Source controls on the no-audio device: cue points, EOF warning, loops,
// automatic fades, Cue Out and the start and stop lines of on-air playback.
#include <gtest/gtest.h>

#include "playout/PlayoutTestSupport.h"
#include "playout/SourceControl.h"

namespace tessaron::test {
namespace {

using SourceControlTest = PlayoutFixture;

class TControlWatch {
 public:
  TControlWatch(const TRef<IInstanceData>& iInstance, const TRef<ISourceControl>& iControl)
      : fCollector(iInstance, TRef<IObservable>(iControl.get())) {}
  std::vector<std::string> Types() { return fCollector.Types({"SOURCECONTROL_CHANGE"}); }

 private:
  TCollector fCollector;
};

TEST_F(SourceControlTest, ReportsStartNextEOFWarningAndEndInOrder) {
  TRef<ISourceControl> control;
  TRef<IPlaylistItem> item = Item("Song", 2.0, {{ptStartNext, 1.5}});
  Timed([&] { control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
  Timed([&] { control->SetEOFWarning(1.0); });
  TControlWatch watch(Inst(), control);
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  EXPECT_DOUBLE_EQ(control->GetDuration(), 2.0);
  control->Play();
  Advance(1200);
  EXPECT_EQ(watch.Types(), (std::vector<std::string>{"SOURCECONTROL_EOFWARNING"}));
  EXPECT_FALSE(control->IsAfterStartNext());
  Advance(400);
  EXPECT_TRUE(control->IsAfterStartNext());
  Advance(600);
  EXPECT_EQ(control->GetState(), scsEOF);
  EXPECT_EQ(watch.Types(),
            (std::vector<std::string>{"SOURCECONTROL_EOFWARNING", "SOURCECONTROL_STARTNEXT", "SOURCECONTROL_EOF"}));
  // An item that ends by itself has its stop line as one that was stopped.
  const std::string summary = item->GetSummary();
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{"Start: " + summary, "Stop: " + summary + " (2 seconds)"}));
  // Stopping the ended control writes no second line.
  Timed([&] { control->Stop(); });
  Timed([&] { control = nullptr; });
  Settle();
  EXPECT_EQ(LogLines(log).size(), 2u);
}

TEST_F(SourceControlTest, NoEOFWarningOfZeroSecondsAndNoMarkerAtZero) {
  TRef<ISourceControl> control;
  TRef<IPlaylistItem> item = Item("Song", 1.0, {{ptCueIn, 0}, {ptStartNext, 0}});
  Timed([&] { control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
  TControlWatch watch(Inst(), control);
  control->Play();
  Advance(1300);
  // A reader that was late for the first pass may end the item a pass later.
  for (int i = 0; i < 10 && watch.Types().empty(); ++i) Advance(100);
  EXPECT_EQ(watch.Types(), (std::vector<std::string>{"SOURCECONTROL_EOF"}));
  Timed([&] { control = nullptr; });
}

TEST_F(SourceControlTest, CueOutEndsAndALoopNeverReportsAnEnd) {
  TRef<IPlaylistItem> item = Item("Song", 3.0, {{ptCueOut, 1.0}});
  TRef<ISourceControl> control;
  Timed([&] { control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
  {
    TControlWatch watch(Inst(), control);
    control->Play();
    Advance(1300);
    EXPECT_EQ(control->GetState(), scsEOF);
    EXPECT_EQ(watch.Types(), (std::vector<std::string>{"SOURCECONTROL_EOF"}));
  }
  Timed([&] { control->Stop(); });
  control->SetOptions(control->GetOptions() + scoLoop);
  TControlWatch watch(Inst(), control);
  control->Play();
  Advance(2500);
  EXPECT_EQ(control->GetState(), scsPlaying);
  EXPECT_TRUE(watch.Types().empty());
  EXPECT_LT(control->GetPosition(), 1.0);
  Timed([&] { control = nullptr; });
}

TEST_F(SourceControlTest, AutomaticFadeAtTheFadeOutMarkerEndsWithEOF) {
  TRef<IPlaylistItem> item = Item("Song", 10.0, {{ptFadeOut, 1.0}});
  TRef<ISourceControl> control;
  Timed([&] { control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
  control->SetOptions(control->GetOptions() + scoAutoFadeOut);
  control->SetFadeDuration(0.5);
  TControlWatch watch(Inst(), control);
  control->Play();
  Advance(1200);
  EXPECT_EQ(control->GetState(), scsFading);
  control->SetVolume(-6);  // stored; the fade owns the source's volume
  EXPECT_FLOAT_EQ(control->GetVolume(), -6);
  Advance(500);
  EXPECT_EQ(control->GetState(), scsEOF);
  EXPECT_EQ(watch.Types(), (std::vector<std::string>{"SOURCECONTROL_FADE", "SOURCECONTROL_EOF"}));
  Timed([&] { control = nullptr; });
}

TEST_F(SourceControlTest, PreListenCountsItselfAndRewindsAtItsEnd) {
  TRef<IPlaylistItem> item = Item("Song", 1.0);
  TRef<ISourceControl> control;
  Timed([&] { control = TRef<ISourceControl>(CreateObject<TPFLSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
  TControlWatch watch(Inst(), control);
  control->Play();
  Settle();
  EXPECT_EQ(Inst()->IncPFLCount(), 2);
  EXPECT_EQ(Inst()->DecPFLCount(), 1);
  Advance(1300);
  EXPECT_EQ(control->GetState(), scsStopped);
  EXPECT_EQ(Inst()->IncPFLCount(), 1);
  Inst()->DecPFLCount();
  EXPECT_EQ(watch.Types(),
            (std::vector<std::string>{"PFLSOURCECONTROL_START", "SOURCECONTROL_EOF", "PFLSOURCECONTROL_STOP"}));
  Timed([&] { control = nullptr; });
}

TEST_F(SourceControlTest, PlayingControlThatGoesAwayWritesItsStopLine) {
  TRef<IPlaylistItem> item = Item("Song", 5.0);
  TRef<ISourceControl> control;
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  Timed([&] { control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
  control->Play();
  Advance(1000);
  Timed([&] { control = nullptr; });
  Settle();
  const std::string summary = item->GetSummary();
  EXPECT_EQ(LogLines(log), (std::vector<std::string>{"Start: " + summary, "Stop: " + summary + " (1 seconds)"}));
}

// A fixed-time item that sets the clock: the correction is the distance to
// the nearest occurrence of its fixed time, also across midnight.
TEST_F(SourceControlTest, AdjustTimeSetsTheCorrectionToTheNearestFixedTime) {
  struct Case {
    const char* name;
    double startsAt;  // time of day the item starts, in seconds
    double fixedAt;   // its fixed time, in seconds
    double expected;  // the correction, in seconds
  };
  const double day = 86400;
  const Case cases[] = {
      {"half a second early before midnight", day - 0.5, 0, 0.5},
      {"half a second late after midnight", 0.5, 0, -0.5},
      {"two seconds early for 00:00:01", day - 1, 1, 2},
      {"a second late for 23:59:59", 0, day - 1, -1},
      {"early in the afternoon", 12 * 3600 - 3, 12 * 3600, 3},
      {"late in the morning", 9 * 3600 + 4, 9 * 3600, -4},
  };
  TRef<IPlaylistItem> item = Item("News", 5.0);
  item->SetOptions({pioAdjustTime});
  item->SetTiming(timHard);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inst()->SetTimeCorrection(0);
    fClock->SetNow(46027 + c.startsAt / day);
    item->SetFixTime(c.fixedAt / day);
    TRef<ISourceControl> control;
    Timed([&] { control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(Inst(), item, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>())); });
    control->Play();
    Advance(200);
    // The control read the clock when its start was reported, up to a pass
    // after the start: a tenth of a second either way.
    EXPECT_NEAR(Inst()->GetTimeCorrection() * day, c.expected, 0.25);
    Timed([&] { control = nullptr; });
  }
}

}  // namespace
}  // namespace tessaron::test
