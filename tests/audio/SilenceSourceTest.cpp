// The bookkeeping of every source (playing state, logging, pending
// messages) and the two sources without audio: the silence source and the
// slave source, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/CueMarkers.h"
#include "audio/SilenceAudioSource.h"
#include "audio/SourceTestSupport.h"
#include "support/FakeAudio.h"

namespace tessaron::test {
namespace {

// Fixture for sources driven by a virtual clock. Time moves only through fClock->Advance, given in
// milliseconds, while positions and durations of sources are in seconds. Messages reach fWatcher
// through a queue and logger calls are recorded by fInstance, so the tests wait for these records
// before they count them.
class SilenceSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance->Init();
    fClock->WaitIdle();
  }
  void TearDown() override { fInstance->Done(); }

  // The item and the source get the same duration. The source is already observed when it is
  // returned, so fWatcher collects the messages of all sources a test makes here, not of one
  // alone.
  TRef<TSilenceAudioSource> NewSilence(TTimeValue iDuration) {
    TRef<TSilenceAudioSource> source =
        CreateObject<TSilenceAudioSource>(Inst(), NewCueableItem(Inst(), iDuration), iDuration);
    fWatcher.Watch(TRef<IObservable>(static_cast<IAudioSource*>(source.get())));
    return source;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // Gives the source a new cue list holding just this marker, so a second call sets another list
  // rather than extending the first.
  void AddMarker(const TRef<IAudioSource>& iSource, TCuePositionType iType, TTimeValue iPosition) {
    TRef<ICueData> cues = CreateObject<TCueData>(Inst());
    cues->Add(TRef<IInterface>(static_cast<ICueDataItem*>(CreateObject<TMarkerCueDataItem>(Inst(), iType, iPosition).get())));
    iSource->SetCueData(cues);
  }

  // The order of these members matters: the clock is installed before the instance and the watcher
  // exist, and is removed after both are destroyed. The watcher is built from the instance and so
  // must come after it.
  TTestClock fClock;
  TRef<TAudioTestInstance> fInstance{new TAudioTestInstance()};
  TSourceWatcher fWatcher{TRef<IInstanceData>(fInstance.get())};
};

TEST_F(SilenceSourceTest, AStartOnAPlayingSourceAndAStopOnAStoppedOneDoNothing) {
  TRef<TSilenceAudioSource> source = NewSilence(10);
  source->SetOptions({asoLogging});
  // Nothing has been started yet, so this stop must leave no log entry; otherwise entries[0] would
  // not be a "start".
  source->Stop();
  source->Start();
  source->Start();
  fClock->Advance(1000);
  source->Pause();
  source->Pause();
  source->Start();
  fClock->Advance(500);
  source->Stop();
  fClock->WaitIdle();
  // Seven calls leave four entries: start, stop after 1000 ms, start, stop after 500 ms. The first
  // Stop, the second Start and the second Pause add none.
  auto entries = fInstance->fLogger->Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Kind, "start");
  EXPECT_EQ(entries[1].Kind, "stop");
  EXPECT_EQ(entries[1].ID, entries[0].ID);
  EXPECT_DOUBLE_EQ(entries[1].Duration, 1.0);
  // A pause ends the logged playback; the next start is a new one.
  EXPECT_EQ(entries[2].Kind, "start");
  EXPECT_NE(entries[2].ID, entries[0].ID);
  EXPECT_EQ(entries[3].ID, entries[2].ID);
  EXPECT_DOUBLE_EQ(entries[3].Duration, 0.5);
  // The position runs on across the pause (1.0 s + 0.5 s), although the log counts each playback
  // from zero.
  EXPECT_NEAR(source->GetPosition(), 1.5, 0.006);
}

TEST_F(SilenceSourceTest, ATrackMarkerIsLoggedAsAPlaybackOfItsOwnInsideTheItems) {
  TRef<TSilenceAudioSource> source = NewSilence(10);
  source->SetOptions({asoLogging});
  TRef<TTrackCueDataItem> track = CreateObject<TTrackCueDataItem>(Inst());
  // With the track at 0.5 s and a stop at 1.5 s, the track is logged with 1.0 s and the item with
  // the full 1.5 s.
  track->SetPosition(0.5);
  track->SetTitle("Inner song");
  track->SetFilename("/music/inner.wav");
  TRef<ICueData> cues = CreateObject<TCueData>(Inst());
  cues->Add(TRef<IInterface>(static_cast<ICueDataItem*>(track.get())));
  source->SetCueData(cues);
  source->SetPosition(0);
  source->Start();
  fClock->Advance(1500);
  source->Stop();
  // Waits in real time for both stops, so the entries copied next are complete.
  ASSERT_EQ(fInstance->fLogger->WaitCount("stop", 2), 2u);
  auto entries = fInstance->fLogger->Entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].Kind, "start");
  EXPECT_EQ(entries[1].Kind, "start");
  EXPECT_NE(entries[1].ID, entries[0].ID);
  // The track closes first, after the 1 s it played, then the item.
  EXPECT_EQ(entries[2].Kind, "stop");
  EXPECT_EQ(entries[2].ID, entries[1].ID);
  EXPECT_NEAR(entries[2].Duration, 1.0, 0.006);
  EXPECT_EQ(entries[3].ID, entries[0].ID);
  EXPECT_DOUBLE_EQ(entries[3].Duration, 1.5);
}

class TCountingSource : public TSilenceAudioSource {
 public:
  using TSilenceAudioSource::TSilenceAudioSource;
  int fApplied = 0;

 protected:
  // Replaces the base implementation and counts how often SetVolume gets as far as applying a
  // value.
  void ApplyVolume(float) override { ++fApplied; }
};

TEST_F(SilenceSourceTest, AnUnchangedVolumeAppliesNothing) {
  TRef<TCountingSource> source = CreateObject<TCountingSource>(Inst(), NewCueableItem(Inst(), 1), 1.0);
  source->SetVolume(-6);
  source->SetVolume(-6);
  source->SetVolume(0);
  // The first -6 and the 0 are applied; the repeated -6 is not.
  EXPECT_EQ(source->fApplied, 2);
}

TEST_F(SilenceSourceTest, ASourceOfNoLengthEndsAtOnceWithOneEnd) {
  TRef<TSilenceAudioSource> source = NewSilence(0);
  source->Start();
  fClock->Advance(4 * TSilenceAudioSource::kClockInterval);
  EXPECT_FALSE(source->GetIsPlaying());
  // Time goes on after the end so that a repeated end message would have the chance to show up in
  // the count.
  fClock->Advance(100);
  EXPECT_EQ(fWatcher.WaitFor("AUDIOSOURCE_EOF", 1).size(), 1u);
}

TEST_F(SilenceSourceTest, CuePointsAreReportedOnceWhenPassedAfterTheFirstRound) {
  struct TCase {
    const char* Name;
    double SetPosition;  // < 0: none
    double Marker;
    bool Reported;
  };
  const TCase cases[] = {
      {"passed while playing", 0.0, 0.5, true},
      {"exactly at the position set", 0.5, 0.5, false},
      // At the start itself: whether the clock's first round comes at the
      // start or a tick later, it never counts the start as passed.
      {"in the first round without a position", -1, 0.0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case has its own watcher, so markers reported in an earlier case don't count in this
    // one.
    TSourceWatcher watcher{Inst()};
    TRef<TSilenceAudioSource> source =
        CreateObject<TSilenceAudioSource>(Inst(), NewCueableItem(Inst(), 5), 5.0);
    watcher.Watch(TRef<IObservable>(static_cast<IAudioSource*>(source.get())));
    AddMarker(TRef<IAudioSource>(source.get()), ptStartNext, c.Marker);
    if (c.SetPosition >= 0) source->SetPosition(c.SetPosition);
    const uint64_t start = GetTickCount64();
    source->Start();
    // Time stops just after the point until the report has come: the
    // report's tick is read where it is received, and on a loaded machine
    // the message may take a while to get there.
    const uint64_t justAfter = uint64_t(std::lround((c.Marker - std::max(0.0, c.SetPosition)) * 1000)) + 5;
    // For the first case this is 500 + 5 = 505 ms, for the other two 5 ms. A new case must keep it
    // at 1000 or less, since the unsigned subtraction below would wrap around.
    fClock->Advance(justAfter);
    // Waits only where a report is due; in the other cases the wait would run to its full time
    // limit.
    if (c.Reported) watcher.WaitFor("AUDIOSOURCE_CUEDATA_MARKER", 1);
    fClock->Advance(1000 - justAfter);
    auto markers = watcher.Events("AUDIOSOURCE_CUEDATA_MARKER");
    ASSERT_EQ(markers.size(), c.Reported ? 1u : 0u);
    if (c.Reported) {
      EXPECT_EQ(markers[0].Data, int64_t(ptStartNext));
      // Turns the report's tick back into a position in the source. This needs a real SetPosition:
      // the -1 that stands for none would shift the result by a second.
      const double at = double(markers[0].Tick - start) / 1000.0 + c.SetPosition;
      EXPECT_GE(at, c.Marker);
      EXPECT_LE(at, c.Marker + 0.006);
    }
    source->Stop();
  }
}

TEST_F(SilenceSourceTest, AFadeEndsTheSourceOnceAndNoEndFollows) {
  TRef<TSilenceAudioSource> source = NewSilence(2);
  const uint64_t start = GetTickCount64();
  source->Start();
  fClock->Advance(500);
  source->FadeOut(0.5);
  // Runs to 3500 ms, well past the source's 2 s, so an end of file wrongly following the fade at
  // 1000 ms would have been seen.
  fClock->Advance(3000);
  auto fades = fWatcher.WaitFor("AUDIOSOURCE_ENDOFFADE", 1);
  ASSERT_EQ(fades.size(), 1u);
  EXPECT_NEAR(double(fades[0].Tick - start), 1000.0, 6.0);
  EXPECT_TRUE(fWatcher.Events("AUDIOSOURCE_EOF").empty());
  // A fade of a stopped source does nothing.
  source->FadeOut(0.1);
  fClock->Advance(500);
  EXPECT_EQ(fWatcher.WaitFor("AUDIOSOURCE_ENDOFFADE", 1).size(), 1u);
}

class TLevelSource : public TUpdateObject, public TFakeSourceOps, public virtual ILevelInfo {
 public:
  TLevelSource(const TRef<IInstanceData>& iInstance, int iChannels) : TUpdateObject(iInstance), fChannels(iChannels) {}
  int32_t GetLevelChannelCount() override { return fChannels; }
  bool GetLevels(TLevelArray& oLevels) override {
    // The level depends on the channel count, 0.5 for two channels and 0.25 for one, so the joined
    // array shows which slave each value came from.
    oLevels.assign(size_t(fChannels), 0.25f * float(fChannels));
    return true;
  }
  void Start() override { ++fStarts; }
  void Stop() override { ++fStops; }
  int fChannels;
  int fStarts = 0;
  int fStops = 0;
};

TEST_F(SilenceSourceTest, ASlaveSourceJoinsTheLevelsOfItsSlaves) {
  TRef<TLevelSource> a = CreateObject<TLevelSource>(Inst(), 2);
  TRef<TLevelSource> b = CreateObject<TLevelSource>(Inst(), 1);
  TRef<TSlaveAudioSource> slave = CreateObject<TSlaveAudioSource>(
      Inst(), NewCueableItem(Inst(), 1), 1.0, TAudioSourceArray{TRef<IAudioSource>(a.get()), TRef<IAudioSource>(b.get())});
  EXPECT_EQ(slave->GetLevelChannelCount(), 3);
  TLevelArray levels;
  ASSERT_TRUE(slave->GetLevels(levels));
  // Levels follow the order of the slaves in the array: two channels of a, then one of b.
  EXPECT_EQ(levels, (TLevelArray{0.5f, 0.5f, 0.25f}));
}

TEST_F(SilenceSourceTest, TwoSlavesStartTogetherAndEndWithTheirMaster) {
  TRef<TSilenceAudioSource> one = NewSilence(10);
  TRef<TSilenceAudioSource> two = NewSilence(10);
  TRef<TSlaveAudioSource> master = CreateObject<TSlaveAudioSource>(
      Inst(), NewCueableItem(Inst(), 1.25), 1.25,
      TAudioSourceArray{TRef<IAudioSource>(one.get()), TRef<IAudioSource>(two.get())});
  fWatcher.Watch(TRef<IObservable>(static_cast<IAudioSource*>(master.get())));
  // Leaves 1.25 - 0.25 = 1.0 s to play. The slaves take over the position too: after 500 ms they
  // stand at 0.75 s.
  master->SetPosition(0.25);
  const uint64_t start = GetTickCount64();
  master->Start();
  fClock->Advance(500);
  EXPECT_TRUE(one->GetIsPlaying());
  EXPECT_TRUE(two->GetIsPlaying());
  // Each keeps time on its own clock.
  EXPECT_NEAR(one->GetPosition(), two->GetPosition(), 0.006);
  EXPECT_NEAR(one->GetPosition(), 0.75, 0.006);
  fClock->Advance(1000);
  auto ends = fWatcher.WaitFor("AUDIOSOURCE_EOF", 1);
  // fWatcher observes both slaves as well as the master, so a single end proves that neither slave
  // sent its own.
  ASSERT_EQ(ends.size(), 1u);  // the slaves are stopped, not ended
  EXPECT_GE(ends[0].Tick - start, 1000u);
  // The clock wakes for the end: the first tick past it.
  EXPECT_LE(ends[0].Tick - start, 1002u);
  EXPECT_FALSE(one->GetIsPlaying());
  EXPECT_FALSE(two->GetIsPlaying());
  EXPECT_NEAR(one->GetPosition(), two->GetPosition(), 0.006);
}

}  // namespace
}  // namespace tessaron::test
