// Containers played as one source: entries back to back on one time line,
// seeks, fades and cue-ins, logging of the inner items, and region
// containers on their regions' devices.  The devices here are mixer
// devices whose mixer the test pulls itself, so every frame is checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "app/AudioDeviceList.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/BassMultiAudio.h"
#include "audio/SilenceAudioSource.h"
#include "devices/DeviceTestSupport.h"
#include "devices/PulledDevice.h"
#include "model/ContainerPlaylistItem.h"
#include "model/Factory.h"
#include "model/FilePlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "model/RegionContainerPlaylistItem.h"

namespace tessaron::test {
namespace {

// An instance with a factory, so that a region container can join its
// regions' sources.
class TMultiTestInstance : public TAudioTestInstance {
 public:
  TRef<IFactory> GetFactory() override { return fFactory; }
  TRef<IFactory> fFactory;
};

// Polls iCheck (real time, bounded): messages come through the dispatch thread.
bool WaitUntil(const std::function<bool()>& iCheck) {
  for (int i = 0; i < 1000 && !iCheck(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return iCheck();
}

class MultiSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance->Init();
    fInstance->fFactory = TRef<IFactory>(new TFactory(fInstance.get()));
    RegisterSlaveAudioSourceClass(fInstance->fFactory);
  }
  void TearDown() override {
    fInstance->fFactory = nullptr;
    fInstance->Done();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  TRef<TPulledDevice> Device(const std::string& iID) { return CreateObject<TPulledDevice>(Inst(), iID); }

  // A file item over a WAV file of a constant value per channel (so every
  // frame tells whose it is); its duration set to the file's.
  TRef<IPlaylistItem> ConstantItem(const std::string& iName, double iSeconds, float iValue, uint32_t iChans = 2) {
    const uint64_t frames = uint64_t(std::llround(iSeconds * 44100));
    const std::string path =
        WriteFloatWav(fDir / iName, 44100, iChans, frames, [&](uint64_t, uint32_t) { return iValue; });
    return FileItem(Inst(), path, iName, double(frames) / 44100);
  }
  TRef<TContainerPlaylistItem> Container(std::initializer_list<TRef<IPlaylistItem>> iItems) {
    TRef<TContainerPlaylistItem> container = CreateObject<TContainerPlaylistItem>(Inst());
    for (const auto& item : iItems) container->GetPlaylist()->Add(TRef<IInterface>(item.get()));
    return container;
  }
  static TRef<IObservable> Observable(const TRef<IAudioSource>& iSource) {
    return TRef<IObservable>(static_cast<IObservable*>(iSource.get()));
  }
  // The left channel's value at frame iFrame.
  static float At(const std::vector<float>& iData, size_t iFrame) { return iData[iFrame * 2]; }
  // Frames [iFrom, iTo) all hold iValue on both channels.
  static ::testing::AssertionResult Holds(const std::vector<float>& iData, size_t iFrom, size_t iTo, float iValue) {
    if (iData.size() < iTo * 2) return ::testing::AssertionFailure() << "only " << iData.size() / 2 << " frames";
    for (size_t f = iFrom; f < iTo; ++f)
      for (size_t c = 0; c < 2; ++c)
        if (std::fabs(iData[f * 2 + c] - iValue) > 1e-6f)
          return ::testing::AssertionFailure() << "frame " << f << " channel " << c << " is " << iData[f * 2 + c]
                                               << ", not " << iValue;
    return ::testing::AssertionSuccess();
  }

  TAudioLibInit fLibrary;
  TTempDir fDir;
  TRef<TMultiTestInstance> fInstance{new TMultiTestInstance()};
};

TEST_F(MultiSourceTest, AContainerOfThreeItemsPlaysThemBackToBackAsOneSource) {
  TRef<TPulledDevice> device = Device("main");
  TRef<TContainerPlaylistItem> container = Container(
      {ConstantItem("a.wav", 1.0, 0.1f), ConstantItem("b.wav", 0.5, 0.2f), ConstantItem("c.wav", 0.75, 0.3f)});
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.get()), {});
  ASSERT_TRUE(Supports<IMultiAudioSource>(source));
  EXPECT_DOUBLE_EQ(source->GetDuration(), 2.25);
  TSourceWatcher watcher(Inst());
  watcher.Watch(Observable(source));
  source->Start();
  std::vector<float> data = device->Pull(1.25);
  // The title is the inner item heard last.
  EXPECT_TRUE(WaitUntil([&] { return source->GetDynamicTitle() == "b.wav"; }));
  const std::vector<float> rest = device->Pull(1.25);
  data.insert(data.end(), rest.begin(), rest.end());
  // Each entry's frames in order: no gap, no overlap.
  EXPECT_TRUE(Holds(data, 0, 44100, 0.1f));
  EXPECT_TRUE(Holds(data, 44100, 66150, 0.2f));
  EXPECT_TRUE(Holds(data, 66150, 99225, 0.3f));
  EXPECT_TRUE(Holds(data, 99225, 110250, 0.0f));
  EXPECT_EQ(watcher.WaitFor("AUDIOSOURCE_EOF", 1).size(), 1u);
  EXPECT_FALSE(source->GetIsPlaying());
}

TEST_F(MultiSourceTest, ASeekPlugsTheRunningEntryInAtTheMatchingFramesAndSkipsEndedOnes) {
  TRef<TPulledDevice> device = Device("main");
  TRef<TContainerPlaylistItem> container =
      Container({ConstantItem("a.wav", 1.0, 0.1f), ConstantItem("b.wav", 1.0, 0.2f)});
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.get()), {});
  source->SetPosition(1.25);
  EXPECT_NEAR(source->GetPosition(), 1.25, 1e-9);
  source->Start();
  const std::vector<float> data = device->Pull(1.0);
  EXPECT_TRUE(Holds(data, 0, 33075, 0.2f));
  EXPECT_TRUE(Holds(data, 33075, 44100, 0.0f));
}

TEST_F(MultiSourceTest, CueInsAndAFadeOutShapeTheEntriesOnTheTimeLine) {
  TRef<TPulledDevice> device = Device("main");
  TRef<IPlaylistItem> a = ConstantItem("a.wav", 2.0, 0.5f);
  a->SetCuePosition(ptCueIn, 0.5);
  a->SetCuePosition(ptFadeOut, 1.0);
  a->SetFadeDuration(0.5);
  TRef<IPlaylistItem> b = ConstantItem("b.wav", 1.0, 0.25f);
  b->SetCuePosition(ptCueIn, 0.25);
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(Inst());
  multi->AddItem(a, 0, false, 0, 0);
  multi->AddItem(b, 1.25, false, 0, 0);  // heard from 1.5 on the time line
  TRef<IMultiAudioSource> source = device->BuildMultiSource(a, multi, TByteSet().set(0), false);
  EXPECT_DOUBLE_EQ(source->GetMinCueIn(), 0.5);
  EXPECT_DOUBLE_EQ(source->GetDuration(), 1.75);  // 0.5 .. 2.25 on the time line
  // Mix points as source positions: b starts at 1.0.
  EXPECT_NEAR(source->FindNextOffset(0, 0.25), 0.75, 1e-9);
  source->Start();
  const std::vector<float> data = device->Pull(2.0);
  EXPECT_TRUE(Holds(data, 0, 22050, 0.5f));  // cue-in to fade-out at unity
  // A linear fall from unity at 1.0 s to silence at 1.5 s of the file.
  EXPECT_NEAR(At(data, 22050 + 11025), 0.25f, 0.002f);
  EXPECT_TRUE(Holds(data, 44100, 44100 + 33075, 0.25f));  // b from its cue-in
  EXPECT_TRUE(Holds(data, 44100 + 33075, 88200, 0.0f));
}

TEST_F(MultiSourceTest, TheCueModeRepeatsTheSnippetAfterItsPositionUntilItIsSwitchedOff) {
  TRef<TPulledDevice> device = Device("main");
  // Each frame's value tells where in the entry it comes from.
  constexpr double kFrames = 3 * 44100;
  const std::string path = WriteFloatWav(fDir / "ramp.wav", 44100, 2, uint64_t(kFrames),
                                         [](uint64_t f, uint32_t) { return float(double(f) / kFrames); });
  TRef<IPlaylistItem> ramp = FileItem(Inst(), path, "ramp.wav", 3.0);
  TRef<TContainerPlaylistItem> container = Container({ConstantItem("a.wav", 1.0, 0.0f), ramp});
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.get()), {});
  const double snippet = GetCueModeSnippetLength();
  const size_t period = size_t(std::llround(snippet * 44100));
  // 1.5 s into the container: 0.5 s into the ramp.
  source->CueModeOn(1.5);
  EXPECT_DOUBLE_EQ(source->GetPosition(), 1.5);
  EXPECT_FALSE(source->GetIsPlaying());
  const std::vector<float> data = device->Pull(4 * snippet + 0.05);
  for (size_t f : {size_t(0), period / 2, period - 1, period, period + 7, 2 * period + period / 3, 3 * period + 11}) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_NEAR(At(data, f), float((22050 + double(f % period)) / kFrames), 2e-6f);
  }
  EXPECT_DOUBLE_EQ(source->GetPosition(), 1.5);
  // Switched off and started, the time line plays on from the loop start.
  source->CueModeOff();
  source->Start();
  const std::vector<float> after = device->Pull(0.5);
  for (size_t f : {size_t(0), size_t(10000), size_t(20000)})
    EXPECT_NEAR(At(after, f), float((22050 + double(f)) / kFrames), 2e-6f) << "frame " << f;
  EXPECT_NEAR(source->GetPosition(), 2.0, 0.05);
}

TEST_F(MultiSourceTest, EveryInnerItemIsLoggedWithItsOwnPlayback) {
  TRef<TPulledDevice> device = Device("main");
  TRef<TContainerPlaylistItem> container =
      Container({ConstantItem("a.wav", 0.5, 0.1f), ConstantItem("b.wav", 0.5, 0.2f)});
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.get()), {});
  source->SetOptions({asoLogging});
  TSourceWatcher watcher(Inst());
  watcher.Watch(Observable(source));
  TRecordingLogger& logger = *fInstance->fLogger;
  source->Start();
  device->Pull(0.25);
  EXPECT_EQ(logger.WaitCount("start", 2), 2u);  // the container and a
  device->Pull(0.5);
  EXPECT_EQ(logger.WaitCount("start", 3), 3u);  // b
  EXPECT_EQ(logger.WaitCount("stop", 1), 1u);   // a
  device->Pull(0.5);
  watcher.WaitFor("AUDIOSOURCE_EOF", 1);
  // The container's own playback and both inner items.
  ASSERT_EQ(logger.WaitCount("stop", 3), 3u);
  std::vector<double> inner;
  std::string all;
  for (const auto& e : logger.Entries()) {
    all += e.Kind + " " + std::to_string(e.Duration) + "; ";
    if (e.Kind == "stop" && e.Duration > 0.45 && e.Duration < 0.55) inner.push_back(e.Duration);
  }
  EXPECT_EQ(inner.size(), 2u) << all;
}

TEST_F(MultiSourceTest, APauseStopsTheInnerPlaybacksAndResumingStartsNewOnes) {
  TRef<TPulledDevice> device = Device("main");
  TRef<TContainerPlaylistItem> container =
      Container({ConstantItem("a.wav", 1.0, 0.1f), ConstantItem("b.wav", 1.0, 0.2f)});
  TRef<IAudioSource> source = container->BuildSource(TRef<IPlaybackDevice>(device.get()), {});
  source->SetOptions({asoLogging});
  TRecordingLogger& logger = *fInstance->fLogger;
  source->Start();
  device->Pull(0.25);
  ASSERT_EQ(logger.WaitCount("start", 2), 2u);
  source->Pause();
  EXPECT_EQ(logger.WaitCount("stop", 2), 2u);  // the container and a, at once
  EXPECT_TRUE(Holds(device->Pull(0.25), 0, 11025, 0.0f));
  source->Start();
  ASSERT_EQ(logger.WaitCount("start", 4), 4u);
  std::set<std::string> ids;
  for (const auto& e : logger.Entries())
    if (e.Kind == "start") ids.insert(e.ID);
  EXPECT_EQ(ids.size(), 4u);  // every playback has its own identifier
  // Playback goes on where it paused.
  EXPECT_TRUE(Holds(device->Pull(0.25), 0, 11025, 0.1f));
  EXPECT_NEAR(source->GetPosition(), 0.5, 0.03);
  source->Stop();
}

TEST_F(MultiSourceTest, ARegionContainerPlaysEachRegionOnItsDevice) {
  TRef<TPulledDevice> main = Device("main"), one = Device("one"), two = Device("two");
  TRef<TRegionContainerPlaylistItem> container = CreateObject<TRegionContainerPlaylistItem>(Inst());
  container->GetContent(1)->Add(TRef<IInterface>(ConstantItem("r1.wav", 0.5, 0.25f).get()));
  container->GetContent(2)->Add(TRef<IInterface>(ConstantItem("r2.wav", 0.25, 0.5f, 1).get()));  // mono
  TRef<TPlaybackDeviceList> regionDevices = CreateObject<TPlaybackDeviceList>(Inst());
  regionDevices->Add(TRef<IInterface>(static_cast<IPlaybackDevice*>(one.get())));
  regionDevices->Add(TRef<IInterface>(static_cast<IPlaybackDevice*>(two.get())));
  TRef<IAudioSource> source =
      container->BuildSource(TRef<IPlaybackDevice>(main.get()), TRef<IPlaybackDeviceList>(regionDevices.get()));
  source->Start();
  const std::vector<float> first = one->Pull(0.75), second = two->Pull(0.75), common = main->Pull(0.75);
  EXPECT_TRUE(Holds(first, 0, 22050, 0.25f));
  EXPECT_TRUE(Holds(first, 22050, 33075, 0.0f));
  EXPECT_TRUE(Holds(second, 0, 11025, 0.5f));  // a mono entry on both channels of its output
  EXPECT_TRUE(Holds(second, 11025, 33075, 0.0f));
  EXPECT_TRUE(Holds(common, 0, 33075, 0.0f));
  source->Stop();
}

TEST_F(MultiSourceTest, AnEmptyListAndAnItemOfAnotherKindAreRefusedClearly) {
  TRef<TPulledDevice> device = Device("main");
  TRef<IMultiPlaylist> empty = CreateMultiPlaylist(Inst());
  try {
    device->BuildMultiSource({}, empty, TByteSet().set(0), false);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Playlist must not be empty.");
  }
  TRef<TFilePlaylistItem> missing = CreateObject<TFilePlaylistItem>(Inst());
  missing->SetFilename("ram:gone");
  missing->SetDuration(0.5);
  TRef<IMultiPlaylist> multi = CreateMultiPlaylist(Inst());
  multi->AddItem(TRef<IPlaylistItem>(missing.get()), 0, false, 0, 0);
  EXPECT_THROW(device->BuildMultiSource({}, multi, TByteSet().set(0), false), Exception);
  // With failsafe the file that does not open plays silence of its length.
  TRef<IMultiAudioSource> source = device->BuildMultiSource({}, multi, TByteSet().set(0), true);
  EXPECT_NEAR(source->GetDuration(), 0.5, 1e-4);
}

}  // namespace
}  // namespace tessaron::test
