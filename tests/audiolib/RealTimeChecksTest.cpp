// The checks of the real-time rules: the processing side aborts on an API
// call or a blocking API-side lock; users' procedures, the API side and
// offline renders are free; and the library's own real-time rendering (the
// no-sound device playing a file and a mixer, and a cut placed in that
// mixer) keeps the rules.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/RealTimeChecks.h"

namespace tessaron::test {
namespace {

using alib::detail::RealTimeChecksOn;
using alib::detail::SetRealTimeChecks;
using alib::detail::TApiLock;
using alib::detail::TProcessingSideScope;
using alib::detail::TUserProcScope;

// Switches the checks on for one test and back to the build's default.
class TChecksOn {
 public:
  TChecksOn() : fBefore(RealTimeChecksOn()) { SetRealTimeChecks(true); }
  ~TChecksOn() { SetRealTimeChecks(fBefore); }

 private:
  bool fBefore;
};

TEST(RealTimeChecksDeathTest, AnApiCallOnTheProcessingSideAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SetRealTimeChecks(true);
        TProcessingSideScope side(true);
        alib::ChannelGetLength(12345, 0);
      },
      "an API-side function was called");
}

TEST(RealTimeChecksDeathTest, WaitingForAnApiSideLockOnTheProcessingSideAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SetRealTimeChecks(true);
        std::mutex lock;
        TProcessingSideScope side(true);
        TApiLock guard(lock);
      },
      "a blocking wait");
}

TEST(RealTimeChecks, UserProceduresTheApiSideAndOfflineRendersAreFree) {
  TChecksOn checks;
  alib::ChannelGetLength(12345, 0);  // the API side
  {
    TProcessingSideScope offline(false);  // a ChannelGetData caller may wait
    alib::ChannelGetLength(12345, 0);
  }
  {
    TProcessingSideScope side(true);
    TUserProcScope user;  // a mixtime sync or DSP procedure
    alib::ChannelGetLength(12345, 0);
    std::mutex lock;
    TApiLock guard(lock);
  }
  SUCCEED();
}

TEST(RealTimeChecks, PlayingOnTheNoSoundDeviceKeepsTheRules) {
  TChecksOn checks;
  TAudioLibScope library;
  const alib::Handle file = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, 0);
  ASSERT_NE(file, 0u);
  const alib::Handle mixer = alib::MixerStreamCreate(44100, 2, alib::MIXER_NONSTOP);
  ASSERT_NE(mixer, 0u);
  const alib::Handle source =
      alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  ASSERT_NE(source, 0u);
  ASSERT_TRUE(alib::MixerStreamAddChannel(mixer, source, 0));
  ASSERT_TRUE(alib::ChannelPlay(file, false));
  ASSERT_TRUE(alib::ChannelPlay(mixer, false));
  // The API side goes on meanwhile: attribute slides and a seek reach the
  // processing side through the mailbox.
  alib::ChannelSlideAttribute(file, alib::ATTRIB_VOL, 0.5f, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  alib::ChannelSetPosition(file, alib::ChannelSeconds2Bytes(file, 1.0), alib::POS_BYTE);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_GT(alib::ChannelGetPosition(file, alib::POS_BYTE), 0u);
  // A cut in the mixer: a source placed held 100 ms on, the mixed source's
  // fade armed on its condition, the source let go.  The mix decides the
  // two by the rules as it meets them (whether it met them before the
  // release or not).
  const alib::Handle cut =
      alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  ASSERT_NE(cut, 0u);
  const uint64_t position = alib::ChannelGetPosition(source, alib::POS_BYTE | alib::POS_DECODE) +
                            alib::ChannelSeconds2Bytes(source, 0.1);
  const uint64_t frame = alib::MixerChannelGetMixPosition(source, position);
  ASSERT_NE(frame, alib::NO_POSITION);
  const uint32_t held = alib::MIXER_CHAN_ATPOS | alib::MIXER_CHAN_EXACT | alib::MIXER_CHAN_HELD;
  if (alib::MixerStreamAddChannelEx(mixer, cut, held, frame, 0) && alib::MixerChannelConfirmPlacement(cut)) {
    if (alib::MixerChannelSlideAttributeAt(source, alib::ATTRIB_VOL, 0.0f, 50, position, cut))
      alib::MixerChannelRelease(cut);
    else
      alib::MixerChannelWithdraw(cut);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  alib::StreamFree(mixer);
  alib::StreamFree(file);
  alib::StreamFree(cut);
}

}  // namespace
}  // namespace tessaron::test
