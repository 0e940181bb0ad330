// Decks of one playback control on two devices: an entry prebuffered on the
// first deck's device whose source cannot move is opened anew for the second
// deck off the lock the control shares with its decks, and the new source
// takes the old one's place.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "audio/SilenceAudioSource.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

// A no-audio device of another name, for a deck of its own.
class TSecondNoAudioDevice : public TBassNoPlaybackDevice {
 public:
  using TBassNoPlaybackDevice::TBassNoPlaybackDevice;
  std::string GetID() override { return "NOAUDIO2"; }
};

// Silence that stays on the device it was built for.
class TPinnedSilence : public TSilenceAudioSource {
 public:
  using TSilenceAudioSource::TSilenceAudioSource;
  bool CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override { return false; }
};

// An item whose sources cannot move; a build for iHeldOn waits until the
// test lets it go.
class TPinnedItem : public TFilePlaylistItem {
 public:
  using TFilePlaylistItem::TFilePlaylistItem;
  void HoldOn(IPlaybackDevice* iDevice) {
    std::lock_guard g(fLock);
    fHeldOn = iDevice;
  }
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) override {
    bool held;
    {
      std::lock_guard g(fLock);
      held = iDevice.get() == fHeldOn;
    }
    if (held) fGate.Pass();
    TRef<IAudioSource> source(
        CreateObject<TPinnedSilence>(GetInstance(), TRef<IPlaylistItem>(this), GetDuration()).get());
    std::lock_guard g(fLock);
    fBuilds.push_back({iDevice.get(), TWeakRef<IAudioSource>(source)});
    return source;
  }
  void WaitEntered() { fGate.WaitEntered(); }
  void Go() { fGate.Go(); }
  struct TBuilt {
    IPlaybackDevice* Device;
    TWeakRef<IAudioSource> Source;
  };
  std::vector<TBuilt> Builds() {
    std::lock_guard g(fLock);
    return fBuilds;
  }

 private:
  TBuildGate fGate;
  std::mutex fLock;
  IPlaybackDevice* fHeldOn = nullptr;
  std::vector<TBuilt> fBuilds;
};

class DeckDeviceTest : public PlaybackFixture {
 protected:
  std::string PlaylistConfig() override { return "PrebufferCount=2\nMaxHistoryCount=100\n"; }
  void AddDevices() override {
    PlaybackFixture::AddDevices();
    fSecond = CreateObject<TSecondNoAudioDevice>(Inst());
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fSecond.get())));
  }
  void ReleaseDevices() override {
    fSecond = nullptr;
    PlaybackFixture::ReleaseDevices();
  }
  TOrdinaryPlayerControl& Deck(int32_t iIndex) { return *Control().PlayerAt(iIndex); }
  // Whether another thread gets the control's lock within a few seconds;
  // when it does not, iRelease lets the held build go first.
  template <class F>
  bool LockIsFree(F&& iRelease) {
    auto read = std::async(std::launch::async, [&] {
      TReadScope scope(Control());
      return Control().GetCount();
    });
    const bool free = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!free) iRelease();
    return free;
  }
  TRef<ISourceControl> Prebuffered(int32_t iIndex) {
    TReadScope read(Control());
    TRef<IActivePlaylistItemMetadata> metadata = Supports<IActivePlaylistItemMetadata>(Control().GetMetadata(iIndex));
    return metadata ? metadata->GetSourceControl() : TRef<ISourceControl>();
  }

  TRef<TSecondNoAudioDevice> fSecond;
};

TEST_F(DeckDeviceTest, APrebufferedSourceThatCannotMoveIsOpenedAnewForTheOtherDeckOffTheLock) {
  // The decks (and their device nodes) first, then each deck on its device.
  Control();
  Timed([&] {
    TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
    config->SetSingleAssignment(adtPlayback, "Player0_0", "NOAUDIO");
    config->SetSingleAssignment(adtPlayback, "Player0_1", "NOAUDIO2");
    config->UpdateDevices();
  });
  Settle();
  Add(LevelItem("First", 3.0, 0.1));
  TRef<TPinnedItem> pinned = CreateObject<TPinnedItem>(Inst());
  pinned->SetFilename(LevelItem("pinned", 2.0, 0.2)->AsFile()->GetFilename());
  pinned->SetTitle("Pinned");
  pinned->SetDuration(2.0);
  pinned->HoldOn(fSecond.get());
  Add(TRef<IPlaylistItem>(pinned.get()));
  // Both entries are prebuffered on the first deck's device before
  // automation chooses a deck for them.
  for (int i = 0; i < 300 && !(Prebuffered(0) && Prebuffered(1)); ++i) Run(10);
  ASSERT_TRUE(Prebuffered(1));
  ASSERT_EQ(pinned->Builds().size(), 1u);
  EXPECT_EQ(pinned->Builds()[0].Device, static_cast<IPlaybackDevice*>(fDevice.get()));

  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  // The second deck loads the pinned entry ahead: its build for the second
  // device waits (time stands meanwhile: the clock would wait for the
  // build), and the control and its first deck go on.
  pinned->WaitEntered();
  EXPECT_TRUE(LockIsFree([&] { pinned->Go(); }));
  EXPECT_EQ(Deck(0).GetState(), psPlaying);
  EXPECT_EQ(Deck(0).GetItem()->GetTitle(), "First");
  EXPECT_NE(Deck(1).GetState(), psLoaded);

  pinned->Go();
  Run(3300, 50);
  const auto builds = pinned->Builds();
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds[1].Device, static_cast<IPlaybackDevice*>(fSecond.get()));
  // The new source plays on the second deck; the one that could not move
  // went without playing.
  EXPECT_EQ(Deck(1).GetState(), psPlaying);
  TRef<ISourceControl> playing = Deck(1).GetOnAirSourceControl();
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->GetSource().get(), builds[1].Source.Lock().get());
  EXPECT_TRUE(builds[0].Source.Expired());
  Run(2500, 50);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory}));
}

}  // namespace
}  // namespace tessaron::test
