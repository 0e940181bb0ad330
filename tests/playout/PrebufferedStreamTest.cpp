// An internet stream that automation wants while the prebuffer thread is
// still connecting to it: the pass waits for that build instead of making
// one of its own that one of the two would throw away (the connection
// itself is shared by the address, so the station sees one listener
// either way).  The radio holds its answer
// until the test lets it go, so the prebuffer build is caught half done
// whatever the machine's load; the program's clock stands still meanwhile
// (the build's end alone must bring the pass that starts the stream).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audio/SilenceAudioSource.h"
#include "model/Factory.h"
#include "model/StreamPlaylistItem.h"
#include "playout/LevelRadio.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

// The no-audio device, counting the internet stream sources built on it.
class TStreamCountingDevice : public TBassNoPlaybackDevice {
 public:
  using TBassNoPlaybackDevice::TBassNoPlaybackDevice;
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                              TTimeValue iDelay, int32_t iTimeout) override {
    ++fBuilt;
    return TBassNoPlaybackDevice::BuildNetworkStreamSource(iItem, iURL, iDelay, iTimeout);
  }
  int Built() const { return fBuilt.load(); }

 private:
  std::atomic<int> fBuilt{0};
};

constexpr uint64_t kHeldStreamRate = 44100;
constexpr float kHeldStreamLevel = 0.1f;
constexpr float kAfterStreamLevel = 0.4f;

struct THeldBuildCase {
  const char* Name;
  // The station refuses the held connection (503) instead of playing.
  bool Refused;
  // What becomes of the stream and of the file after it.
  TPlaylistItemState Stream;
  TPlaylistItemState After;
  // Sources of the stream built, and connections the station saw, in all:
  // the prebuffer thread's, and after a refusal the pass's own try of the
  // entry, as for any entry whose prebuffering failed.
  int Builds;
};

std::ostream& operator<<(std::ostream& o, const THeldBuildCase& c) { return o << c.Name; }

class HeldStreamBuildTest : public PlaybackFixture, public ::testing::WithParamInterface<THeldBuildCase> {
 protected:
  // Stream items play for a set time through the slave source class.
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    UseSlaveSourceFactory(ioCreators);
  }
  std::string PlaylistConfig() override { return "PrebufferCount=5\nMaxHistoryCount=100\n"; }
  void AddDevices() override {
    fCounting = CreateObject<TStreamCountingDevice>(Inst());
    fDevice = TRef<TBassNoPlaybackDevice>(fCounting.get());
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fDevice.get())));
  }
  void ReleaseDevices() override {
    fCounting = nullptr;
    PlaybackFixture::ReleaseDevices();
  }

  bool Prebuffering(int32_t iIndex) {
    TReadScope read(Control());
    const auto metadata = Control().GetMetadata(iIndex);
    return metadata && metadata->GetStatusFlags().Contains(pisfPrebuffering);
  }
  // Polls in real time (the clock standing still) until iDone holds; false
  // after 30 s.
  template <class F>
  bool WaitFor(F&& iDone) {
    for (int i = 0; i < 30000; ++i) {
      if (iDone()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  TRef<TStreamCountingDevice> fCounting;
};

TEST_P(HeldStreamBuildTest, AutomationWaitsForTheStreamThePrebufferThreadIsConnecting) {
  const THeldBuildCase& c = GetParam();
  TLevelRadio radio(kHeldStreamLevel, kHeldStreamRate);
  radio.HoldAnswers();
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TRef<TStreamPlaylistItem> stream = CreateObject<TStreamPlaylistItem>(Inst());
  stream->SetURL(radio.Url());
  stream->SetTitle("Held");
  stream->SetDuration(30.0);
  Add(TRef<IPlaylistItem>(stream.get()));
  Add(LevelItem("After", 2.0, kAfterStreamLevel));
  // The prebuffer thread has connected and waits for the station's answer.
  ASSERT_TRUE(WaitFor([&] { return radio.Connections() == 1 && Prebuffering(0); }));

  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  // The pass found the stream still connecting: nothing started.
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisNormal, pisNormal})) << c;

  if (c.Refused) radio.Cut();
  radio.ReleaseAnswers();
  const std::vector<TPlaylistItemState> expected{c.Stream, c.After};
  auto skipped = [&] {
    for (const std::string& line : LogLines(log))
      if (line.find("Skipping erroneous item \"Held\"") != std::string::npos) return true;
    return false;
  };
  // The warning is written once the pass that skipped the stream has let
  // the lock go.
  EXPECT_TRUE(WaitFor([&] { return States() == expected && skipped() == c.Refused; }))
      << c << ": " << ::testing::PrintToString(States());

  // Gone, the control has ended every build it began.
  Timed([&] { fControl = nullptr; });
  EXPECT_EQ(fCounting->Built(), c.Builds) << c;
  EXPECT_EQ(radio.Connections(), c.Builds) << c;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldStreamBuildTest,
                         ::testing::Values(THeldBuildCase{"Answered", false, pisPlaying, pisNormal, 1},
                                           THeldBuildCase{"Refused", true, pisHistory, pisPlaying, 2}),
                         [](const auto& iInfo) { return std::string(iInfo.param.Name); });

}  // namespace
}  // namespace tessaron::test
