// Sources on the no-audio device: cue points at their frames, fades, ends,
// the playback generations, the cue-mode loop, levels, device changes.
#include <gtest/gtest.h>

#include "audio/BassMixSource.h"
#include "audio/SilenceAudioSource.h"
#include "devices/DeviceTestSupport.h"

namespace tessaron::test {
namespace {

// At 44100 frames a second this is 0.1 s. The frame checks below allow it as slack, since what
// happens within a pass can only be placed to about one pass.
constexpr uint64_t kPass = 4410;  // frames of one pass of the pull thread at the defaults

using MixSourceTest = NoAudioFixture;

TEST_F(MixSourceTest, StartNextAndFadeOutArriveAtTheirFramesInTheMixersTime) {
  TRef<IAudioSource> source = Build(SineFile("three.wav", 3.0), 3.0);
  // Two of these four points are to be reported, the start-next at 1.0 s and the fade-out at 2.0
  // s. The second start-next, at 0, must not add a third report.
  source->SetCueData(Markers({{ptStartNext, 1.0}, {ptFadeOut, 2.0}, {ptRamp1, 0.5}, {ptStartNext, 0}}));
  TSourceWatcher watcher(Inst(), FrameReader());
  watcher.Watch(Observable(source));
  fClock->Advance(30);  // off the grid of passes
  const uint64_t startFrame = Frames();
  source->Start();
  // 3.5 s covers the whole file of 3 s, so both markers and the end fall within this one advance.
  fClock->Advance(3500);
  auto markers = watcher.WaitFor("AUDIOSOURCE_CUEDATA_MARKER", 2);
  ASSERT_EQ(markers.size(), 2u);  // a ramp and a marker at 0 are never reported
  EXPECT_EQ(markers[0].Data, int64_t(ptStartNext));
  EXPECT_EQ(markers[1].Data, int64_t(ptFadeOut));
  // Reported from the pass that mixed up to the marker's frame (a marker
  // at the very end of a pass may be reported before the pass is counted).
  EXPECT_GE(markers[0].Frame + kPass, startFrame + 44100);
  // With a start at frame 0, for example, the marker at 1.0 s may carry a frame from 39690 to
  // 48510.
  EXPECT_LE(markers[0].Frame, startFrame + 44100 + kPass);
  EXPECT_GE(markers[1].Frame + kPass, startFrame + 88200);
  EXPECT_LE(markers[1].Frame, startFrame + 88200 + kPass);
  auto ends = watcher.WaitFor("AUDIOSOURCE_EOF", 1);
  ASSERT_EQ(ends.size(), 1u);
  // The end has a lower bound only: it must not come before all 132300 frames of the file have
  // been mixed.
  EXPECT_GE(ends[0].Frame, startFrame + 3 * 44100);
  EXPECT_FALSE(source->GetIsPlaying());
  EXPECT_DOUBLE_EQ(source->GetPosition(), 0.0);  // a library source ends at its start
}

TEST_F(MixSourceTest, AFadeOutEndsOnceAndNoEndFollows) {
  TRef<IAudioSource> source = Build(SineFile("fade.wav", 3.0), 3.0);
  TSourceWatcher watcher(Inst(), FrameReader());
  watcher.Watch(Observable(source));
  const uint64_t startFrame = Frames();
  source->Start();
  fClock->Advance(500);
  source->FadeOut(0.5);
  // The playback would by now be 4 s old, past the file's 3 s, so an end wrongly reported after
  // the fade would show up below.
  fClock->Advance(3500);
  auto fades = watcher.WaitFor("AUDIOSOURCE_ENDOFFADE", 1);
  ASSERT_EQ(fades.size(), 1u);
  // The fade starts 0.5 s into the playback and lasts 0.5 s, so it is due 44100 frames after the
  // start. From a start at frame 0 the range is 39690 to 52920.
  EXPECT_GE(fades[0].Frame, startFrame + 44100 - kPass);
  EXPECT_LE(fades[0].Frame, startFrame + 44100 + 2 * kPass);
  EXPECT_TRUE(watcher.Events("AUDIOSOURCE_EOF").empty());
  EXPECT_FALSE(source->GetIsPlaying());
  float volume = 0;
  ASSERT_TRUE(alib::ChannelGetAttribute(Supports<IBassAudioSource>(source)->GetChannel(), alib::ATTRIB_VOL, &volume));
  EXPECT_FLOAT_EQ(volume, 1.0f);  // back for the next start
}

TEST_F(MixSourceTest, AStopCancelsTheFadeItInterrupts) {
  TRef<IAudioSource> source = Build(SineFile("cancel.wav", 3.0), 3.0);
  TSourceWatcher watcher(Inst(), FrameReader());
  watcher.Watch(Observable(source));
  source->Start();
  fClock->Advance(300);
  source->FadeOut(1.0);
  fClock->Advance(300);
  source->Stop();
  source->Start();
  // The stopped fade had 0.7 s left to run, so these 2 s would bring its end if it were still
  // alive. They also stay short of the restarted file's 3 s, so the source must still be playing.
  fClock->Advance(2000);
  EXPECT_TRUE(watcher.Events("AUDIOSOURCE_ENDOFFADE").empty());
  EXPECT_TRUE(source->GetIsPlaying());
  float volume = 0;
  ASSERT_TRUE(alib::ChannelGetAttribute(Supports<IBassAudioSource>(source)->GetChannel(), alib::ATTRIB_VOL, &volume));
  // The restart plays at full volume, although the fade was cut off partway down.
  EXPECT_FLOAT_EQ(volume, 1.0f);
}

TEST_F(MixSourceTest, StopAndPlayAtOnceIsNeverEndedByTheFirstPlaybacksEnd) {
  TRef<IAudioSource> source = Build(SineFile("short.wav", 1.0), 1.0);
  source->SetCueData(Markers({{ptStartNext, 0.9}}));
  TSourceWatcher watcher(Inst(), FrameReader());
  watcher.Watch(Observable(source));
  source->Start();
  {
    // The end (and the start-next) of the first playback are posted while
    // the dispatch thread is busy, and handled only after the restart.
    TDispatchBlocker blocker(Inst());
    blocker.Block();
    // 1.3 s passes both the marker at 0.9 s and the end at 1.0 s of the first playback.
    fClock->Advance(1300);
    // If the dispatch thread had got free already, the messages could have been handled before the
    // restart and the test would prove nothing.
    ASSERT_TRUE(blocker.Blocking());
    // Both calls stay inside the blocker's scope, so that the restart precedes the handling of the
    // old messages.
    source->Stop();
    source->Start();
  }
  // Half a second into the second playback neither its marker nor its end is due, so an event seen
  // here could only stem from the first.
  fClock->Advance(500);
  EXPECT_TRUE(watcher.Events("AUDIOSOURCE_EOF").empty());
  EXPECT_TRUE(watcher.Events("AUDIOSOURCE_CUEDATA_MARKER").empty());
  EXPECT_TRUE(source->GetIsPlaying());
  // The second playback reports its own points and end.
  fClock->Advance(1000);
  // The second playback is now 1.5 s old. Exactly one marker and one end also means that none came
  // late from the first.
  EXPECT_EQ(watcher.WaitFor("AUDIOSOURCE_CUEDATA_MARKER", 1).size(), 1u);
  EXPECT_EQ(watcher.WaitFor("AUDIOSOURCE_EOF", 1).size(), 1u);
  EXPECT_FALSE(source->GetIsPlaying());
}

TEST_F(MixSourceTest, PauseKeepsThePositionAndStopReturnsToTheStart) {
  TRef<IAudioSource> source = Build(SineFile("pause.wav", 3.0), 3.0);
  source->Start();
  fClock->Advance(1000);
  source->Pause();
  const double paused = source->GetPosition();
  // The tolerance is one pass of 0.1 s and a little more.
  EXPECT_NEAR(paused, 1.0, 0.11);
  fClock->Advance(1000);
  EXPECT_DOUBLE_EQ(source->GetPosition(), paused);
  source->Start();
  fClock->Advance(500);
  // Playing on from the pause gives about 1.5 s here; a start from the beginning would give 0.5 s.
  EXPECT_NEAR(source->GetPosition(), paused + 0.5, 0.11);
  source->Stop();
  EXPECT_DOUBLE_EQ(source->GetPosition(), 0.0);
}

TEST_F(MixSourceTest, TheCueModeLoopPlaysWithoutCountingAsAPlayback) {
  TRef<IAudioSource> source = Build(SineFile("cue.wav", 3.0), 3.0);
  source->SetOptions({asoLogging});
  source->CueModeOn(1.0);
  EXPECT_TRUE(source->GetIsPlaying());  // plugged into the mixer
  fClock->Advance(1000);
  // In cue mode the source keeps reporting the cue point, while the channel's own position, read
  // next, moves through the loop.
  EXPECT_DOUBLE_EQ(source->GetPosition(), 1.0);
  const alib::Handle channel = Supports<IBassAudioSource>(source)->GetChannel();
  const double heard = alib::ChannelBytes2Seconds(channel, alib::ChannelGetPosition(channel, alib::POS_BYTE));
  EXPECT_GE(heard, 1.0);
  // The channel may be anywhere in the snippet after the cue point, with one pass of 0.1 s on top.
  EXPECT_LE(heard, 1.0 + GetCueModeSnippetLength() + 0.1);
  // Stopping the loop logs no stop (there was no start).
  source->Stop();
  source->CueModeOff();
  EXPECT_EQ(fInstance->fLogger->Count("stop"), 0u);
  source->Start();
  fClock->Advance(200);
  source->Stop();
  // One start and one stop for a real playback show that this source does log, which gives the
  // zero count above its meaning.
  EXPECT_EQ(fInstance->fLogger->WaitCount("start", 1), 1u);
  EXPECT_EQ(fInstance->fLogger->WaitCount("stop", 1), 1u);
}

TEST_F(MixSourceTest, AMinusSixDecibelSineReadsAboutHalfOnTheLevelMeter) {
  // An amplitude of 0.5012 is -6 dB: 10 to the power of -6/20.
  TRef<IAudioSource> source = Build(SineFile("minus6.wav", 3.0, 0.5012, 1000), 3.0);
  TRef<ILevelInfo> levels = Supports<ILevelInfo>(source);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->GetLevelChannelCount(), 2);
  source->Start();
  fClock->Advance(1000);
  TLevelArray read;
  ASSERT_TRUE(levels->GetLevels(read));
  ASSERT_EQ(read.size(), 2u);
  EXPECT_NEAR(read[0], 0.5, 0.02);
  EXPECT_NEAR(read[1], 0.5, 0.02);
  // The volume applies to the reading.
  source->SetVolume(-999);
  // The clock has not moved since the first reading, so the drop to zero comes from the volume
  // alone.
  ASSERT_TRUE(levels->GetLevels(read));
  EXPECT_EQ(read, (TLevelArray{0.0f, 0.0f}));
}

TEST_F(MixSourceTest, AChangedDeviceKeepsThePlaybackGoingFromItsPosition) {
  TRef<TBassNoPlaybackDevice> other = CreateObject<TBassNoPlaybackDevice>(Inst());
  TRef<IAudioSource> source = Build(SineFile("move.wav", 3.0), 3.0);
  const alib::Handle channel = Supports<IBassAudioSource>(source)->GetChannel();
  source->Start();
  fClock->Advance(1000);
  ASSERT_TRUE(source->CanChangeDevice(TRef<IPlaybackDevice>(other.get()), {}));
  const uint64_t before = alib::ChannelGetPosition(channel, alib::POS_BYTE);
  source->ChangeDevice(TRef<IPlaybackDevice>(other.get()), {});
  EXPECT_EQ(alib::MixerChannelGetMixer(channel), other->Mixer()->GetChannel());
  // The clock stands still during the change, so the position must match to the byte.
  EXPECT_EQ(alib::ChannelGetPosition(channel, alib::POS_BYTE), before);
  EXPECT_TRUE(source->GetIsPlaying());
  fClock->Advance(500);
  // Progress after the change shows that the new device's mixer really pulls the channel.
  EXPECT_GT(alib::ChannelGetPosition(channel, alib::POS_BYTE), before);
  // The source goes first, as it is still plugged into the mixer of the other device.
  source = nullptr;
  other = nullptr;
}

TEST_F(MixSourceTest, TheSlavesOfATimedSourcePlayInStepAndEndTogether) {
  const std::string file = SineFile("slave.wav", 3.0);
  TRef<IAudioSource> a = Build(file, 3.0);
  TRef<IAudioSource> b = Build(file, 3.0);
  // The master lasts 1.5 s and its slaves' files 3 s, so the end seen after 1.7 s in all comes
  // from the master's length, not from a file running out.
  TRef<TSlaveAudioSource> master = CreateObject<TSlaveAudioSource>(Inst(), NewCueableItem(Inst(), 1.5), 1.5,
                                                                   TAudioSourceArray{a, b});
  TSourceWatcher watcher(Inst(), FrameReader());
  watcher.Watch(TRef<IObservable>(static_cast<IAudioSource*>(master.get())));
  master->Start();
  fClock->Advance(700);
  const alib::Handle ca = Supports<IBassAudioSource>(a)->GetChannel();
  const alib::Handle cb = Supports<IBassAudioSource>(b)->GetChannel();
  EXPECT_EQ(alib::ChannelGetPosition(ca, alib::POS_BYTE), alib::ChannelGetPosition(cb, alib::POS_BYTE));
  fClock->Advance(1000);
  ASSERT_EQ(watcher.WaitFor("AUDIOSOURCE_EOF", 1).size(), 1u);
  EXPECT_FALSE(a->GetIsPlaying());
  EXPECT_FALSE(b->GetIsPlaying());
  // A mixer handle of 0 means that the channel is plugged into no mixer: the slaves are taken out,
  // not merely silent.
  EXPECT_EQ(alib::MixerChannelGetMixer(ca), 0u);
  EXPECT_EQ(alib::MixerChannelGetMixer(cb), 0u);
}

}  // namespace
}  // namespace tessaron::test
