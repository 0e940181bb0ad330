// Fixed start times in automation on the no-audio device and the virtual
// clock: a hard time cuts what plays, a soft one waits for its end; the wait
// options hold an early fixed item until its time (a silence fills a long
// gap, a short one is a timed wake of the update thread, never a sleep in
// the pass); an item of unknown length (no end to wait for) is cut by
// either kind.  The items before the fixed one are files, an endless
// silence, and internet streams from a radio server on 127.0.0.1: one
// played for a set time (an end a soft time waits for) and one played
// until it is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/BassMixSource.h"
#include "audio/SilenceAudioSource.h"
#include "devices/BassMixPlaybackDevice.h"
#include "model/Factory.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "model/StreamPlaylistItem.h"
#include "playout/LevelRadio.h"
#include "playout/PlaybackTestSupport.h"
#include "support/LoopbackServers.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kFixedTimeRate = 44100;
constexpr int64_t kFixedTimePass = kFixedTimeRate / 10;
constexpr double kMsPerDay = 86400000.0;
constexpr float kFirstLevel = 0.1f;
constexpr float kFixedLevel = 0.4f;

enum class TFirst { File, Endless, Stream, EndlessStream };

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

// The fixed-time world: the first item's kinds, the radio, frames of wall times.
class FixedTimeWorld : public PlaybackFixture {
 protected:
  // Stream items play for a set time through the slave source class.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    UseSlaveSourceFactory(ioCreators);
  }
  // What a hard time cuts fades out in 200 ms (not the long default), so
  // that the test sees it go.
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=200\n"; }
  TRef<IPlaylistItem> First(const TFixedCase& c) {
    switch (c.First) {
      case TFirst::File: return LevelItem("First", c.FirstSeconds, kFirstLevel);
      case TFirst::Endless: return TRef<IPlaylistItem>(CreateObject<TInfiniteSilencePlaylistItem>(Inst()).get());
      case TFirst::Stream: {
        TRef<TStreamPlaylistItem> stream = CreateObject<TStreamPlaylistItem>(Inst());
        stream->SetURL(Radio().Url());
        stream->SetDuration(c.FirstSeconds);
        return TRef<IPlaylistItem>(stream.get());
      }
      case TFirst::EndlessStream: {
        TRef<TInfiniteStreamPlaylistItem> stream = CreateObject<TInfiniteStreamPlaylistItem>(Inst());
        stream->SetURL(Radio().Url());
        return TRef<IPlaylistItem>(stream.get());
      }
    }
    return {};
  }
  TLevelRadio& Radio() {
    if (!fRadio) fRadio = std::make_unique<TLevelRadio>(kFirstLevel, kFixedTimeRate);
    return *fRadio;
  }
  std::unique_ptr<TLevelRadio> fRadio;
  // The mixer frame that sounds at wall time iTime (the frames a pass takes
  // are those of the interval before it).
  int64_t FrameAt(TDateTime iTime) {
    const double ms = double(fClock->GetTickCount64() - fDevice->Mixer()->GetMixerStartTime()) +
                      (iTime - fInstance->FakeNow()) * kMsPerDay;
    return int64_t(std::llround(ms * double(kFixedTimeRate) / 1000.0));
  }
  // The wall time at which mixer frame iFrame sounds (FrameAt backwards).
  TDateTime TimeAtFrame(uint64_t iFrame) {
    const double ms = double(iFrame) * 1000.0 / double(kFixedTimeRate) -
                      double(fClock->GetTickCount64() - fDevice->Mixer()->GetMixerStartTime());
    return fInstance->FakeNow() + ms / kMsPerDay;
  }
};

class FixedTimeTest : public FixedTimeWorld, public ::testing::WithParamInterface<TFixedCase> {};

TEST_P(FixedTimeTest, TheFixedItemStartsWhenItsTimingSays) {
  const TFixedCase& c = GetParam();
  const bool finite = c.First == TFirst::File || c.First == TFirst::Stream;
  const bool audible = c.First != TFirst::Endless;
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  // Until the fixed item has played for a second and a half.
  const uint64_t runMs = uint64_t((c.Expect == TExpect::AtFixedTime ? c.FixedIn : c.FirstSeconds) * 1000) + 1800;
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t((runMs + 5000) * kFixedTimeRate / 1000));
  Add(First(c));
  // A stream is on air when automation starts, not some time later.
  if (c.First == TFirst::Stream || c.First == TFirst::EndlessStream) {
    ASSERT_TRUE(WaitPrebuffered(0));
  }
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 2.0, kFixedLevel);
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
  Run(runMs, 50);
  // Taken after the run: a mix with nothing playing in it (an endless
  // silence) rests, and its frames follow the clock again from the start
  // that ended the rest.
  const int64_t dueFrame = FrameAt(due);

  const auto found = onsets.Onsets();
  const TOnsetListener::TOnset* fixedOnset = nullptr;
  // The fixed item's level is 0.4; it rises by 0.3 when it follows the
  // first item's 0.1 seamlessly.
  for (const auto& o : found)
    if (std::fabs(o.Rise - kFixedLevel) < 0.05f || std::fabs(o.Rise - (kFixedLevel - kFirstLevel)) < 0.05f)
      fixedOnset = &o;
  ASSERT_NE(fixedOnset, nullptr);
  int64_t expected = dueFrame;
  if (c.Expect == TExpect::AtFirstEnd) {
    ASSERT_FALSE(found.empty());
    expected = int64_t(found[0].Frame) + int64_t(c.FirstSeconds * kFixedTimeRate);
  }
  // Started by the pass that follows the moment: its audio is the next pass's.
  const int64_t error = int64_t(fixedOnset->Frame) - expected;
  EXPECT_GE(error, -kFixedTimePass) << c;
  EXPECT_LE(error, kFixedTimePass) << c;

  const size_t fixedFrame = size_t(fixedOnset->Frame);
  if (audible) {
    ASSERT_FALSE(found.empty());
    EXPECT_NEAR(found[0].Rise, kFirstLevel, 0.01f) << c;
    // Unless the fixed item waits for its time after the first one ended,
    // the first one sounds up to the fixed one: no dead air between them
    // beyond the pass that starts the fixed item.
    const bool gap = finite && c.Expect == TExpect::AtFixedTime && c.FirstSeconds < c.FixedIn;
    if (!gap) {
      EXPECT_LE(trace.LongestSilence(size_t(found[0].Frame), fixedFrame + kFixedTimeRate / 2), size_t(kFixedTimePass)) << c;
    }
  }
  // Once it is on, the fixed item sounds alone: what played before it has
  // stopped (a stream that is cut does not run on beneath it).
  EXPECT_TRUE(trace.Steady(fixedFrame + kFixedTimeRate, fixedFrame + kFixedTimeRate * 3 / 2, kFixedLevel)) << c;

  // A wait of more than half a second is filled with a silence; a shorter
  // one arms a timed wake; no wait leaves the list as it was.
  bool silence = false;
  for (const std::string& line : LogLines(log))
    if (line.rfind("Infinite wait:", 0) == 0) silence = true;
  const bool longWait = c.Expect == TExpect::AtFixedTime && finite && c.FixedIn - c.FirstSeconds > 0.5;
  EXPECT_EQ(silence, longWait) << c;
  const auto titles = Titles();
  EXPECT_EQ(titles.back(), "Fixed") << c;
  EXPECT_EQ(States().back(), pisPlaying) << c;
  if (fRadio) {
    // The stream that left the air let its connection go.
    for (int i = 0; i < 500 && fRadio->Listeners() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fRadio->Listeners(), 0) << c;
  }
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
        TFixedCase{"SoftDuringAnEndlessItem", TFirst::Endless, 0, timSoft, 3.0, true, false, TExpect::AtFixedTime},
        // Internet streams: one played for a set time has an end a soft
        // time waits for; one played until it is stopped is cut by either.
        TFixedCase{"HardCutsAStream", TFirst::Stream, 10.0, timHard, 3.0, true, false, TExpect::AtFixedTime},
        TFixedCase{"HardCutsAStreamWithoutWait", TFirst::Stream, 10.0, timHard, 3.0, false, false,
                   TExpect::AtFixedTime},
        TFixedCase{"SoftWaitsForTheEndOfAStream", TFirst::Stream, 4.0, timSoft, 2.0, false, true,
                   TExpect::AtFirstEnd},
        TFixedCase{"HardCutsAnEndlessStream", TFirst::EndlessStream, 0, timHard, 3.0, true, false,
                   TExpect::AtFixedTime},
        TFixedCase{"SoftDuringAnEndlessStream", TFirst::EndlessStream, 0, timSoft, 3.0, false, true,
                   TExpect::AtFixedTime},
        TFixedCase{"SoftDuringAnEndlessStreamWithoutWait", TFirst::EndlessStream, 0, timSoft, 3.0, false, false,
                   TExpect::AtFixedTime}),
    [](const ::testing::TestParamInfo<TFixedCase>& i) { return std::string(i.param.Name); });

// A hard fixed time cuts the item on air on one frame: the fixed item's
// first frame is the frame where the cut item's fade (200 ms, 8,820 frames,
// linear) begins, whether the time falls on a pull pass or between two, and
// whatever blocks the output is pulled in: passes of 100 ms, or of 1 ms,
// which catch up with a step of the clock in dozens of blocks while the
// update makes the cut (a block begun between the fade and the start would
// show).  So the frame before it holds the first item alone (0.1), and
// 4,410 frames into it the first item is at half its level under the fixed
// one (0.4 + 0.05); a fade begun a frame earlier or later would be off.
class HardCutTest : public FixedTimeWorld,
                    public ::testing::WithParamInterface<std::tuple<double, double, int>> {
 protected:
  std::string BassConfigText() override {
    const int interval = std::get<2>(GetParam());
    return "[NoAudio]\nUpdateInterval=" + std::to_string(interval) + "\nBufferSize=" +
           std::to_string(std::max(interval * 5, 2)) + "\n";
  }
};

TEST_P(HardCutTest, TheFixedItemBeginsWhereTheFadeBegins) {
  const auto [fixedIn, startNext, interval] = GetParam();
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t((fixedIn + 4.0) * kFixedTimeRate));
  if (startNext > 0)
    Add(LevelItem("First", 10.0, kFirstLevel, {{ptStartNext, startNext}}));
  else
    Add(LevelItem("First", 10.0, kFirstLevel));
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 2.0, kFixedLevel);
  Add(fixed);
  const TDateTime due = PlayToAHardFixedTime(*fixed, fixedIn);
  Run(uint64_t(fixedIn * 1000) + 1500, 50);
  // The first item's onset, then the fixed one's (a rise of 0.4 over the
  // first item's 0.1); a sanitizer's slowness may starve a source of the
  // 1 ms pulls for a moment, which shows as a dip and another small rise.
  const auto found = onsets.Onsets();
  std::string seen;
  for (const auto& o : found) seen += " " + std::to_string(o.Frame) + "+" + std::to_string(o.Rise);
  ASSERT_GE(found.size(), 2u) << fixedIn << " " << interval << seen;
  EXPECT_NEAR(found[0].Rise, kFirstLevel, 0.01f) << seen;
  const TOnsetListener::TOnset* cut = nullptr;
  for (const auto& o : found)
    if (std::fabs(o.Rise - kFixedLevel) < 0.01f) cut = &o;
  ASSERT_NE(cut, nullptr) << fixedIn << " " << interval << seen;
  const size_t at = size_t(cut->Frame);
  ASSERT_GT(at, size_t(found[0].Frame));
  ASSERT_LT(at + 4410, trace.Frames());
  EXPECT_NEAR(trace.At(at - 1), kFirstLevel, 1e-4f) << fixedIn << " " << interval;
  EXPECT_NEAR(trace.At(at), kFixedLevel + kFirstLevel, 1e-3f) << fixedIn << " " << interval;
  EXPECT_NEAR(trace.At(at + 4410), kFixedLevel + kFirstLevel / 2, 1e-3f) << fixedIn << " " << interval;
  // And it begins with the pass that follows its time.
  EXPECT_LE(std::llabs(int64_t(at) - FrameAt(due)), kFixedTimePass) << fixedIn << " " << interval;
}

// The times fall on a pass and between passes; the first item has no
// Start Next point, or one after the cut; the output is pulled every
// 100 ms or every millisecond.
INSTANTIATE_TEST_SUITE_P(Times, HardCutTest,
                         ::testing::Combine(::testing::Values(2.0, 2.013, 2.05, 2.077, 2.0999, 2.1001),
                                            ::testing::Values(0.0, 8.0), ::testing::Values(100, 1)));

// A hard fixed item whose file is not open at its time (its open takes 3.5 s
// of the program's clock from the start of automation, past the old
// one-second hold): what plays goes on, without a fade or a gap, and the
// log says so once; when the file is open the cut comes, on one frame as
// always, and the log says how late.
class TLateOpeningItem : public TFilePlaylistItem {
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override {
    ClockSleep(3500);
    return TFilePlaylistItem::BuildSource(iDevice, iRegionDevices);
  }
};

class FixedTimeHoldTest : public FixedTimeWorld {};

TEST_F(FixedTimeHoldTest, WhatPlaysGoesOnUntilTheFixedItemCanStart) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t(10.0 * kFixedTimeRate));
  Add(LevelItem("First", 10.0, kFirstLevel));
  TRef<TLateOpeningItem> late = CreateObject<TLateOpeningItem>(Inst());
  // Longer than the rest of the run, whichever pass starts it: it is still
  // on air at the end.
  late->SetFilename(LevelItem("Fixed", 4.0, kFixedLevel)->AsFile()->GetFilename());
  late->SetTitle("Fixed");
  late->SetDuration(4.0);
  Add(TRef<IPlaylistItem>(late.get()));
  const TDateTime due = PlayToAHardFixedTime(*late, 2.0);
  Run(3000, 50);
  // After the run, as a resting mix's frames follow the clock from its resume.
  const int64_t dueFrame = FrameAt(due);
  // A second past its time: the first item plays on at its level.
  auto count = [&](const std::string& iStart) {
    int n = 0;
    for (const std::string& line : LogLines(log)) n += line.rfind(iStart, 0) == 0;
    return n;
  };
  ASSERT_EQ(onsets.Onsets().size(), 1u);
  const size_t first = size_t(onsets.Onsets()[0].Frame);
  EXPECT_GT(int64_t(trace.Frames()), dueFrame + int64_t(kFixedTimeRate * 9 / 10));
  EXPECT_TRUE(trace.Steady(first, trace.Frames(), kFirstLevel));
  EXPECT_EQ(count("\"Fixed\" is not ready at its fixed time"), 1);
  EXPECT_EQ(count("\"Fixed\" starts "), 0);
  Run(2500, 50);
  const auto found = onsets.Onsets();
  // Once: a fixed item that broke off and began again shows a third onset.
  std::string seen;
  for (const auto& o : found) seen += " " + std::to_string(o.Frame) + "+" + std::to_string(o.Rise);
  ASSERT_EQ(found.size(), 2u) << "onsets" << seen << "; levels" << trace.Runs();
  const size_t at = size_t(found[1].Frame);
  // Not before the open is done, 1.5 s past its time (give or take the pull
  // pass the program's clock and the mixed frames are matched in).
  EXPECT_GE(int64_t(at), dueFrame + int64_t(kFixedTimeRate * 3 / 2) - kFixedTimePass);
  ASSERT_LT(at + 4410, trace.Frames());
  EXPECT_NEAR(trace.At(at - 1), kFirstLevel, 1e-4f);
  EXPECT_NEAR(trace.At(at), kFixedLevel + kFirstLevel, 1e-3f);
  // What it cuts fades from its frame (half way 4,410 frames on, within
  // 88 frames: 0.001 of the level); should the output take the cut point
  // while the pass places it (a starved machine), from the next pull pass,
  // while the fixed item plays on from its own frame.
  size_t half = at;
  while (half < trace.Frames() && trace.At(half) > kFixedLevel + kFirstLevel / 2) ++half;
  EXPECT_GE(half + 88, at + 4410) << trace.Runs();
  EXPECT_LE(half, at + 4410 + 88 + kFixedTimePass) << trace.Runs();
  ASSERT_LT(half + 4410, trace.Frames());
  EXPECT_NEAR(trace.At(half + 4410), kFixedLevel, 1e-3f) << trace.Runs();
  EXPECT_EQ(trace.LongestSilence(first, at + kFixedTimeRate), 0u);
  EXPECT_EQ(count("\"Fixed\" is not ready at its fixed time"), 1);
  EXPECT_EQ(count("\"Fixed\" starts "), 1);
  EXPECT_EQ(Titles().back(), "Fixed");
  EXPECT_EQ(States().back(), pisPlaying);
}

// A file item on a mixer device whose first placed fade finds the output
// run on past the cut point: just before the fade is placed, iOvertake
// frames are taken from the device's mixer, as a pull pass that comes
// between the pass's placement of the fixed item and its fade on a starved
// machine.
class TOvertakenSource : public TBassMixCueableSource {
 public:
  using TBassMixCueableSource::TBassMixCueableSource;
  static TRef<TOvertakenSource> Create(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                       const std::string& iPath, const TRef<IPlaybackDevice>& iDevice,
                                       uint32_t iOvertake, std::shared_ptr<std::atomic<bool>> oOvertook) {
    auto* device = dynamic_cast<TBaseBassMixPlaybackDevice*>(iDevice.get());
    if (!device) throw Exception("Not a mixer device");
    TOpen open;
    open.Location = iPath;
    TRef<TOvertakenSource> source = CreateObject<TOvertakenSource>(
        iInstance, iItem, open, device->GetMixer(), device->GetMixerSpeakers(), device->GetStreamFlags(iItem));
    source->PrepareChannel();
    source->fOvertake = iOvertake;
    source->fOvertook = std::move(oOvertook);
    return source;
  }
  bool FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration, const TRef<IPlacedStartSource>& iCutFor) override {
    if (const uint32_t frames = fOvertake.exchange(0); frames > 0) {
      std::vector<float> taken(size_t(frames) * 2);
      alib::ChannelGetData(GetTimeLine(), taken.data(), uint32_t(taken.size() * sizeof(float)));
      *fOvertook = true;
    }
    return TBassMixCueableSource::FadeOutAt(iPoint, iDuration, iCutFor);
  }

 private:
  std::atomic<uint32_t> fOvertake{0};
  std::shared_ptr<std::atomic<bool>> fOvertook;
};

class TOvertakenItem : public TFilePlaylistItem {
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) override {
    return TRef<IAudioSource>(
        TOvertakenSource::Create(fInstance, TRef<IPlaylistItem>(this), GetFilename(), iDevice, 4096, Overtook).get());
  }
  // Set once the output has been run on.
  const std::shared_ptr<std::atomic<bool>> Overtook = std::make_shared<std::atomic<bool>>(false);
};

// The output takes the cut point while the pass makes the cut (after the
// fixed item was placed, before the fade was): the output passes the fixed
// item by, held as it is, and neither it nor the fade sounds there; the
// cut lands a margin past what the output took, the fixed item's first
// frame again the frame where the fade begins, and the fixed item sounds
// once, never broken off and begun a second time.
TEST_F(FixedTimeHoldTest, ACutTheOutputOvertakesLandsLaterOnOneFrame) {
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t(6.0 * kFixedTimeRate));
  TRef<TOvertakenItem> first = CreateObject<TOvertakenItem>(Inst());
  first->SetFilename(LevelItem("First", 10.0, kFirstLevel)->AsFile()->GetFilename());
  first->SetTitle("First");
  first->SetDuration(10.0);
  Add(TRef<IPlaylistItem>(first.get()));
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 3.0, kFixedLevel);
  Add(fixed);
  const TDateTime due = PlayToAHardFixedTime(*fixed, 2.0);
  Run(3500, 50);
  ASSERT_TRUE(*first->Overtook);
  const auto found = onsets.Onsets();
  std::string seen;
  for (const auto& o : found) seen += " " + std::to_string(o.Frame) + "+" + std::to_string(o.Rise);
  ASSERT_EQ(found.size(), 2u) << "onsets" << seen << "; levels" << trace.Runs();
  const size_t at = size_t(found[1].Frame);
  // Past the 4,096 frames the output took, within the next margin (5 ms).
  EXPECT_LE(std::llabs(int64_t(at) - FrameAt(due)), kFixedTimePass + 4096 + 441);
  ASSERT_LT(at + kFixedTimeRate, trace.Frames());
  EXPECT_NEAR(trace.At(at - 1), kFirstLevel, 1e-4f) << trace.Runs();
  EXPECT_NEAR(trace.At(at), kFixedLevel + kFirstLevel, 1e-3f);
  // What it cut fades from that frame (200 ms: half way 4,410 frames on),
  // and the fixed item never leaves the mix.
  EXPECT_NEAR(trace.At(at + 4410), kFixedLevel + kFirstLevel / 2, 1e-3f) << trace.Runs();
  size_t lowest = at;
  for (size_t f = at; f < at + kFixedTimeRate; ++f)
    if (trace.At(f) < trace.At(lowest)) lowest = f;
  EXPECT_GE(trace.At(lowest), kFixedLevel - 1e-3f) << lowest << trace.Runs();
  EXPECT_NEAR(trace.At(at + 8820 + 1), kFixedLevel, 1e-3f) << trace.Runs();
  EXPECT_EQ(Titles().back(), "Fixed");
  EXPECT_EQ(States().back(), pisPlaying);
}

// NEXT shortly before a hard fixed time while the wait option is on: the
// faded item ends after the fixed time, yet one wait fills the gap, the
// fixed item starts on its second, and the recycle bin keeps only what was
// deleted.
class FixedTimeWaitTest : public PlaybackFixture {
 protected:
  std::string PlaylistConfig() override { return "MaxHistoryCount=1\n"; }
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=3000\n"; }
};

TEST_F(FixedTimeWaitTest, NextBeforeAHardFixedTimeInsertsOneWait) {
  TRef<IPlaylist> bin = Supports<IPlaylist>(fInstance->GetRecycleBin());
  ASSERT_TRUE(bin);
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  Add(LevelItem("Song", 10.0, kFirstLevel));
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 6.0, kFixedLevel);
  Add(fixed);
  const TDateTime due = PlayToAHardFixedTime(*fixed, 5.0);
  Run(3000, 50);
  const int64_t dueFrame = int64_t(std::llround((double(fClock->GetTickCount64() - fDevice->Mixer()->GetMixerStartTime()) +
                                                 (due - fInstance->FakeNow()) * kMsPerDay) *
                                                double(kFixedTimeRate) / 1000.0));
  InUpdate([&] { Control().AutomationNext(); });
  Run(4000, 50);

  int waits = 0;
  for (const std::string& line : LogLines(log)) waits += line.rfind("Infinite wait:", 0) == 0;
  EXPECT_EQ(waits, 1);
  const auto found = onsets.Onsets();
  const TOnsetListener::TOnset* fixedOnset = nullptr;
  for (const auto& o : found)
    if (o.Rise > kFixedLevel - kFirstLevel - 0.05f) fixedOnset = &o;
  ASSERT_NE(fixedOnset, nullptr);
  EXPECT_LE(std::llabs(int64_t(fixedOnset->Frame) - dueFrame), kFixedTimePass);
  EXPECT_EQ(Titles().back(), "Fixed");
  EXPECT_EQ(States().back(), pisPlaying);
  // The wait is the program's own filler, not something the operator threw away.
  for (int32_t i = 0; i < bin->GetCount(); ++i) EXPECT_EQ(bin->GetItem(i)->GetTitle(), "Song") << i;
}


// A hard fixed time that falls just as the song after the news begins: the
// song was placed to start on the frame where the news ends, and the output
// has begun it before its deck reports the hand-over.  The cut lands on the
// song then, as on any item on air: the weather's first frame is the frame
// where the song's fade (200 ms) begins, with no silence anywhere, and the
// song is neither stopped nor faded before.  Should the time fall before
// the song sounds, the weather takes its place on the frame where the news
// ends, again without a gap (or, a pass earlier, it cuts the news).
class HardCutOfAPlacedSongTest : public FixedTimeWorld, public ::testing::WithParamInterface<double> {};

TEST_P(HardCutOfAPlacedSongTest, TheSongOnAirIsCutWithoutAGap) {
  constexpr float kSongLevel = 0.2f, kNewsLevel = 0.4f, kWeatherLevel = 0.3f;
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t(6.0 * kFixedTimeRate));
  Add(LevelItem("First", 2.0, kFirstLevel));
  Add(LevelItem("News", 0.4, kNewsLevel));
  Add(LevelItem("Song", 3.0, kSongLevel));
  TRef<IPlaylistItem> weather = LevelItem("Weather", 1.0, kWeatherLevel);
  Add(weather);
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  // The weather's time counts from the first frame of the first item: a
  // loaded machine may take a while to start it, and time moves meanwhile.
  for (int i = 0; i < 100 && onsets.Onsets().empty(); ++i) Advance(10);
  ASSERT_FALSE(onsets.Onsets().empty());
  const TDateTime due = TimeAtFrame(onsets.Onsets().front().Frame) + (2.4 + GetParam()) / 86400.0;
  InUpdate([&] {
    weather->SetTiming(timHard);
    weather->SetFixTime(due - std::floor(due));
  });
  Run(4500, 50);
  const auto found = onsets.Onsets();
  std::string seen;
  for (const auto& o : found) seen += " " + std::to_string(o.Frame) + "+" + std::to_string(o.Rise);
  seen += "; levels" + trace.Runs();
  // The news from its first frame at its level to the first frame where
  // the level leaves it.
  const size_t frames = trace.Frames();
  size_t newsStart = 0;
  while (newsStart < frames && trace.At(newsStart) < kNewsLevel - 0.01f) ++newsStart;
  size_t newsEnd = newsStart;
  while (newsEnd < frames && std::fabs(trace.At(newsEnd) - kNewsLevel) < 0.02f) ++newsEnd;
  ASSERT_LT(newsEnd + kFixedTimeRate, frames) << seen;
  const TOnsetListener::TOnset* cut = nullptr;
  for (const auto& o : found)
    if (std::fabs(o.Rise - kWeatherLevel) < 0.01f && o.Frame > newsStart) cut = &o;
  const size_t at = cut ? size_t(cut->Frame) : newsEnd;
  if (cut && std::fabs(trace.At(at - 1) - kSongLevel) < 0.01f) {
    // The song sounds from the end of the news on, at its level, up to the
    // cut, and fades from the weather's first frame on.
    EXPECT_NEAR(double(newsEnd - newsStart), 0.4 * kFixedTimeRate, 1.0) << seen;
    EXPECT_TRUE(trace.Steady(newsEnd, at, kSongLevel)) << seen;
    EXPECT_NEAR(trace.At(at), kWeatherLevel + kSongLevel, 1e-3f) << seen;
    EXPECT_NEAR(trace.At(at + 4410), kWeatherLevel + kSongLevel / 2, 1e-3f) << seen;
    EXPECT_NEAR(trace.At(at + 8820), kWeatherLevel, 1e-3f) << seen;
  } else if (cut) {
    // The time came while the news still played (the program's clock and
    // the mixed frames meet within a pull pass): the news is cut.
    EXPECT_NEAR(trace.At(at - 1), kNewsLevel, 1e-3f) << seen;
    EXPECT_NEAR(trace.At(at), kNewsLevel + kWeatherLevel, 1e-3f) << seen;
  } else {
    // The song never sounds: the weather begins where the news ends.
    EXPECT_NEAR(double(newsEnd - newsStart), 0.4 * kFixedTimeRate, 1.0) << seen;
    EXPECT_TRUE(trace.Steady(newsEnd, newsEnd + size_t(0.9 * kFixedTimeRate), kWeatherLevel)) << seen;
  }
  EXPECT_EQ(trace.LongestSilence(newsStart, at + size_t(0.9 * kFixedTimeRate)), 0u) << seen;
}

// The weather's time falls at the end of the news, one and two pull passes
// after it (the song has begun, and its deck has not yet reported it or
// just has), and a pass and a half after it.
INSTANTIATE_TEST_SUITE_P(Times, HardCutOfAPlacedSongTest, ::testing::Values(0.0, 0.05, 0.09, 0.1, 0.11, 0.15));


// The first item's source on the mixer, for a cut placed instead of the
// song placed on its last frame: once the fade is placed and has let the
// fixed item go, and before the pass takes the song back, the output mixes
// on across that frame, passing this source by in that block as it does a
// source whose render is busy elsewhere.  So the output meets the song's
// frame first and begins the song, and never the fixed item there.
class TRacedSource : public TBassMixCueableSource {
 public:
  using TBassMixCueableSource::TBassMixCueableSource;
  static TRef<TRacedSource> Create(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                   const std::string& iPath, const TRef<IPlaybackDevice>& iDevice,
                                   std::shared_ptr<std::atomic<int64_t>> oRacedAt) {
    auto* device = dynamic_cast<TBaseBassMixPlaybackDevice*>(iDevice.get());
    if (!device) throw Exception("Not a mixer device");
    TOpen open;
    open.Location = iPath;
    TRef<TRacedSource> source = CreateObject<TRacedSource>(
        iInstance, iItem, open, device->GetMixer(), device->GetMixerSpeakers(), device->GetStreamFlags(iItem));
    source->PrepareChannel();
    source->fRacedAt = std::move(oRacedAt);
    return source;
  }
  bool FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration, const TRef<IPlacedStartSource>& iCutFor) override {
    const bool placed = TBassMixCueableSource::FadeOutAt(iPoint, iDuration, iCutFor);
    if (placed && iCutFor && fRacedAt->load() < 0) {
      // Stereo float: 8 bytes a frame.
      const alib::Handle mixer = alib::Handle(GetTimeLine());
      const uint64_t mixing = alib::MixerStreamGetMixPosition(mixer) / 8;
      const uint64_t frames = std::max<uint64_t>(iPoint.Frame, mixing) + 1024 - mixing;
      std::vector<float> taken(size_t(frames) * 2);
      alib::MixerChannelFlags(GetChannel(), alib::MIXER_CHAN_PAUSE, alib::MIXER_CHAN_PAUSE);
      alib::ChannelGetData(mixer, taken.data(), uint32_t(taken.size() * sizeof(float)));
      alib::MixerChannelFlags(GetChannel(), 0, alib::MIXER_CHAN_PAUSE);
      fRacedAt->store(int64_t(iPoint.Frame));
    }
    return placed;
  }

 private:
  std::shared_ptr<std::atomic<int64_t>> fRacedAt;
};

class TRacedItem : public TFilePlaylistItem {
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) override {
    return TRef<IAudioSource>(
        TRacedSource::Create(fInstance, TRef<IPlaylistItem>(this), GetFilename(), iDevice, RacedAt).get());
  }
  // The frame of the cut the output raced past (-1: none yet).
  const std::shared_ptr<std::atomic<int64_t>> RacedAt = std::make_shared<std::atomic<int64_t>>(-1);
};

// A world of its own for each attempt at the race below.
class FixedTimeRaceWorld : public FixedTimeWorld {
 public:
  using FixedTimeWorld::SetUp;
  using FixedTimeWorld::TearDown;
  void TestBody() override {}
  // Stages the race and checks what follows; oStaged false (and nothing
  // checked) when this run's timing could not stage it.
  void Attempt(bool& oStaged);
};

// A hard fixed time placed instead of the song that is to follow the first
// item on its last frame, where the output begins the song before the pass
// can take it back: the song sounds from that frame at its level, and the
// fixed item and the fade do not.  The deck on air never says it fades
// (it is not marked fading at any moment, and its control plays on), and
// the song's deck waits for the first item's end as placed.  The cut then
// lands on the song once its deck plays it, on one frame, without a gap.
//
// The race needs the pass to come after the output's block that ends on
// the first item's last frame, and before the next block.  On a loaded
// machine a run may not line up: the mix rested and took up its blocks off
// that grid, or the program's clock moved so far between the first item's
// load and its start that the song (counted from the start) would begin
// after the fixed time and is passed over as not fitting.  Such a run
// stages another situation, checked by the tests above; the race is then
// staged again in a fresh world.
TEST(FixedTimeRaceTest, ASongTheOutputBeginsFirstKeepsItsFrameAndNoDeckFades) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    bool staged = false;
    {
      FixedTimeRaceWorld world;
      world.SetUp();
      if (!::testing::Test::HasFatalFailure()) world.Attempt(staged);
      world.TearDown();
    }
    if (staged || ::testing::Test::HasFailure()) return;
  }
  FAIL() << "The race was not staged in four attempts";
}

void FixedTimeRaceWorld::Attempt(bool& oStaged) {
  constexpr float kSongLevel = 0.2f;
  TOnsetListener onsets(Mixer());
  TLevelTrace trace(Mixer(), size_t(6.0 * kFixedTimeRate));
  TRef<TRacedItem> first = CreateObject<TRacedItem>(Inst());
  first->SetFilename(LevelItem("First", 2.0, kFirstLevel)->AsFile()->GetFilename());
  first->SetTitle("First");
  first->SetDuration(2.0);
  Add(TRef<IPlaylistItem>(first.get()));
  TRef<IPlaylistItem> song = LevelItem("Song", 3.0, kSongLevel);
  Add(song);
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 2.0, kFixedLevel);
  Add(fixed);
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  for (int i = 0; i < 100 && onsets.Onsets().empty(); ++i) Advance(10);
  ASSERT_FALSE(onsets.Onsets().empty());
  const size_t start = size_t(onsets.Onsets().front().Frame);
  // The first item ends where a pull pass (100 ms) ends; the time falls
  // between that pass and the next, which would begin the song, and after
  // the song's start as the program counts it: from the first item's start
  // on its clock, which the item's first block may precede by up to a pass.
  const size_t end = start + size_t(2 * kFixedTimeRate);
  double lateMs = 0;
  {
    TReadScope read(Control());
    lateMs = (Control().GetMetadata(0)->GetStartTime(sttStarted) - TimeAtFrame(start)) * kMsPerDay;
  }
  const double dueMs = std::clamp((std::max(lateMs, 0.0) + 100.0) / 2.0, 50.0, 90.0);
  const TDateTime due = TimeAtFrame(end) + dueMs / kMsPerDay;
  TRef<IPlayerControl> onAir, next;
  {
    TReadScope read(Control());
    const int32_t deck = Control().GetPlayerOfItem(TRef<IPlaylistItem>(first.get()));
    ASSERT_GE(deck, 0);
    onAir = Control().GetPlayer(deck);
    next = Control().GetPlayer(1 - deck);
  }
  TCollector states(Inst(), TRef<IObservable>(onAir.get()));
  InUpdate([&] {
    fixed->SetTiming(timHard);
    fixed->SetFixTime(due - std::floor(due));
  });
  // Fine steps near the time: what is checked next comes before the pass
  // that follows.
  for (int i = 0; i < 60 && fInstance->FakeNow() < due - 0.1 / 86400.0; ++i) Advance(50);
  for (int i = 0; i < 100 && first->RacedAt->load() < 0; ++i) Advance(5);
  bool overflow = false;
  {
    TReadScope read(Control());
    overflow = Control().GetMetadata(1)->GetStatusFlags().Contains(pisfOverflow);
  }
  if (first->RacedAt->load() != int64_t(end) || overflow) {
    std::printf("The race was not staged (cut at %lld for the end at %zu, song %s, %.0f ms late): again\n",
                static_cast<long long>(first->RacedAt->load()), end, overflow ? "passed over" : "placed", lateMs);
    return;
  }
  oStaged = true;
  {
    // Before the first item's end is heard and reported.
    TReadScope read(Control());
    ASSERT_EQ(onAir->GetItem().get(), static_cast<IPlaylistItem*>(first.get()));
    ASSERT_NE(onAir->GetState(), psEOF);
    EXPECT_EQ(onAir->GetState(), psPlaying);
    EXPECT_EQ(onAir->GetOnAirSourceControl()->GetState(), scsPlaying);
    EXPECT_EQ(next->GetItem().get(), song.get());
    EXPECT_EQ(next->GetState(), psLoaded);
  }
  Run(1500, 50);
  const auto found = onsets.Onsets();
  std::string seen;
  for (const auto& o : found) seen += " " + std::to_string(o.Frame) + "+" + std::to_string(o.Rise);
  seen += "; levels" + trace.Runs();
  // The first item, the song, the fixed item: each once.
  ASSERT_EQ(found.size(), 3u) << seen;
  EXPECT_EQ(size_t(found[1].Frame), end) << seen;
  const size_t at = size_t(found[2].Frame);
  ASSERT_GT(at, end) << seen;
  ASSERT_LT(at + 8820 + 1, trace.Frames()) << seen;
  // The first item to its end, unfaded; the song from there, unfaded and
  // alone, up to the cut.
  EXPECT_TRUE(trace.Steady(start, end, kFirstLevel)) << seen;
  EXPECT_TRUE(trace.Steady(end, at, kSongLevel)) << seen;
  EXPECT_NEAR(trace.At(at), kFixedLevel + kSongLevel, 1e-3f) << seen;
  EXPECT_NEAR(trace.At(at + 4410), kFixedLevel + kSongLevel / 2, 1e-3f) << seen;
  EXPECT_NEAR(trace.At(at + 8820 + 1), kFixedLevel, 1e-3f) << seen;
  EXPECT_EQ(trace.LongestSilence(start, at + kFixedTimeRate), 0u) << seen;
  // The deck on air went from playing to its end, never fading.
  std::vector<std::pair<int32_t, int32_t>> changes;
  for (const TRef<IBaseMessage>& m : states.Log().Messages())
    if (m->GetMessageType() == "PLAYERCONTROL_STATECHANGE" && m->GetDataCount() >= 5)
      changes.emplace_back(m->GetData(3).AsInteger(), m->GetData(4).AsInteger());
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front(), std::make_pair(int32_t(psPlaying), int32_t(psEOF)));
  for (const auto& [from, to] : changes) EXPECT_NE(to, int32_t(psFading));
  EXPECT_EQ(Titles().back(), "Fixed");
  EXPECT_EQ(States().back(), pisPlaying);
}

}  // namespace
}  // namespace tessaron::test
