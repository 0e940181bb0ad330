// Freeing a channel, or taking it out of a mixer, while another thread
// processes it: when the call returns, no procedure of the channel is
// running, and none is called again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// A procedure that stays a while each time, so that the test's call meets
// it running.
struct TSlowProcedure {
  std::atomic<int> Calls{0};
  std::atomic<bool> Inside{false};
  int StayMs = 30;
  void Stay() {
    Inside = true;
    ++Calls;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(StayMs);
    while (std::chrono::steady_clock::now() < until) {
    }
    Inside = false;
  }
  // True once a call is running.
  bool AwaitInside() {
    for (int i = 0; i < 5000000 && !Inside; ++i) std::this_thread::yield();
    return Inside;
  }
  static uint32_t Stream(alib::Handle, void* oBuffer, uint32_t iLength, void* iUser) {
    static_cast<TSlowProcedure*>(iUser)->Stay();
    std::memset(oBuffer, 0, iLength);
    return iLength;
  }
  static void Sync(alib::Handle, alib::Handle, uint32_t, void* iUser) { static_cast<TSlowProcedure*>(iUser)->Stay(); }
};

// Pulls a decoding mixer on a thread of its own until stopped.
class TPuller {
 public:
  explicit TPuller(alib::Handle iMixer)
      : fThread([this, iMixer] {
          std::vector<float> block(2 * 256);
          while (!fStop) {
            alib::ChannelGetData(iMixer, block.data(), uint32_t(block.size() * 4));
            ++Passes;
          }
        }) {}
  ~TPuller() {
    fStop = true;
    fThread.join();
  }
  // Waits until the mixer has been pulled iCount more times.
  void AwaitPasses(int iCount) {
    const int from = Passes;
    while (Passes < from + iCount) std::this_thread::yield();
  }
  std::atomic<int> Passes{0};

 private:
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

class Freeing : public testing::Test {
 protected:
  TAudioLibScope fLibrary;
  alib::Handle fMixer = alib::MixerStreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP);
};

TEST_F(Freeing, StreamFreeWaitsForTheRunningProcedure) {
  TSlowProcedure procedure;
  const alib::Handle source =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &TSlowProcedure::Stream, &procedure);
  ASSERT_TRUE(alib::MixerStreamAddChannel(fMixer, source, 0));
  TPuller puller(fMixer);
  ASSERT_TRUE(procedure.AwaitInside());
  ASSERT_TRUE(alib::StreamFree(source));
  EXPECT_FALSE(procedure.Inside) << "the stream procedure still runs after StreamFree returned";
  const int calls = procedure.Calls;
  puller.AwaitPasses(20);
  EXPECT_EQ(procedure.Calls, calls);
}

// The device's free takes the stream out of the table and closes it; a
// StreamFree of the stream meanwhile finds no handle, but returns only when
// that close is done (its caller then lets go of what the procedure reads).
TEST_F(Freeing, StreamFreeDuringTheFreeOfItsDeviceWaitsForTheRunningProcedure) {
  TSlowProcedure procedure;
  procedure.StayMs = 300;
  const alib::Handle source =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &TSlowProcedure::Stream, &procedure);
  TPuller puller(source);
  ASSERT_TRUE(procedure.AwaitInside());
  std::thread deviceFree([] {
    alib::SetDevice(0);
    alib::Free();
  });
  // The device's free is inside the stream's close by now (the procedure
  // stays far longer); when it is not, StreamFree frees the stream itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  alib::StreamFree(source);
  EXPECT_FALSE(procedure.Inside) << "the stream procedure still runs after StreamFree returned";
  deviceFree.join();
  alib::Init(0, 44100, 0);
}

TEST_F(Freeing, RemovalFromAMixerWaitsForTheRunningMix) {
  TSlowProcedure procedure;
  const alib::Handle source =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &TSlowProcedure::Stream, &procedure);
  ASSERT_TRUE(alib::MixerStreamAddChannel(fMixer, source, 0));
  {
    TPuller puller(fMixer);
    ASSERT_TRUE(procedure.AwaitInside());
    ASSERT_TRUE(alib::MixerChannelRemove(source));
    EXPECT_FALSE(procedure.Inside) << "the mixer still renders the source after its removal returned";
    const int calls = procedure.Calls;
    puller.AwaitPasses(20);
    EXPECT_EQ(procedure.Calls, calls);
  }
  EXPECT_TRUE(alib::StreamFree(source));
}

TEST_F(Freeing, StreamFreeWaitsForASyncProcedureOfTheChannel) {
  TSlowProcedure procedure;
  const alib::Handle stream =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(alib::ChannelSetSync(stream, alib::SYNC_END, 0, &TSlowProcedure::Sync, &procedure), 0u);
  float data[2 * 64] = {};
  alib::StreamPutData(stream, data, sizeof data | alib::STREAMPROC_END);
  std::vector<float> out(2 * 128);
  alib::ChannelGetData(stream, out.data(), uint32_t(out.size() * 4));
  alib::ChannelGetData(stream, out.data(), uint32_t(out.size() * 4));
  ASSERT_TRUE(procedure.AwaitInside());
  ASSERT_TRUE(alib::StreamFree(stream));
  EXPECT_FALSE(procedure.Inside) << "the sync procedure still runs after StreamFree returned";
}

}  // namespace
