// Syncs and attribute slides on decoding channels pulled with ChannelGetData.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Records the firings of a sync: the channel's position and the thread.
struct TSyncRecorder {
  std::mutex Lock;
  std::condition_variable Fired;
  std::vector<uint64_t> Positions;
  std::vector<uint32_t> Data;
  std::vector<std::thread::id> Threads;

  static void Proc(alib::Handle, alib::Handle iChannel, uint32_t iData, void* iUser) {
    auto* self = static_cast<TSyncRecorder*>(iUser);
    uint64_t position = alib::ChannelGetPosition(iChannel, alib::POS_BYTE);
    {
      std::lock_guard g(self->Lock);
      self->Positions.push_back(position);
      self->Data.push_back(iData);
      self->Threads.push_back(std::this_thread::get_id());
      // Under the lock: the destructor takes it, so it waits for this call.
      self->Fired.notify_all();
    }
  }
  ~TSyncRecorder() { std::lock_guard g(Lock); }
  size_t Count() {
    std::lock_guard g(Lock);
    return Positions.size();
  }
  // Waits (real time, bounded) for asynchronous firings.
  bool WaitCount(size_t iCount) {
    std::unique_lock lock(Lock);
    return Fired.wait_for(lock, std::chrono::seconds(5), [&] { return Positions.size() >= iCount; });
  }
};

class Syncs : public testing::Test {
 protected:
  void SetUp() override {
    fHandle = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    ASSERT_NE(fHandle, 0u);
  }
  void TearDown() override { alib::StreamFree(fHandle); }
  // Pulls iFrames frames in blocks of iBlock frames.
  void Pull(uint64_t iFrames, uint32_t iBlock = 4096) {
    std::vector<float> buffer(size_t(iBlock) * 2);
    while (iFrames > 0) {
      uint32_t n = uint32_t(std::min<uint64_t>(iFrames, iBlock));
      uint32_t got = alib::ChannelGetData(fHandle, buffer.data(), n * 8);
      if (got == alib::NO_DATA) return;
      iFrames -= got / 8;
    }
  }
  TAudioLibScope fLibrary;
  alib::Handle fHandle = 0;
};

TEST_F(Syncs, MixtimePositionSyncFiresOnceAtItsFrame) {
  TSyncRecorder recorder;
  const uint64_t at = alib::ChannelSeconds2Bytes(fHandle, 0.5);
  ASSERT_EQ(at, 22050u * 8);
  ASSERT_NE(alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME, at, &TSyncRecorder::Proc, &recorder), 0u);
  Pull(44100, 30000);  // the sync lies inside a block: the block is split there
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Positions[0], at);
  EXPECT_EQ(recorder.Threads[0], std::this_thread::get_id());
  Pull(44100);
  EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(Syncs, PositionSyncFiresOnTheSyncThreadOnce) {
  TSyncRecorder recorder;
  ASSERT_NE(alib::ChannelSetSync(fHandle, alib::SYNC_POS, alib::ChannelSeconds2Bytes(fHandle, 0.5),
                                 &TSyncRecorder::Proc, &recorder),
            0u);
  Pull(22049);
  EXPECT_EQ(recorder.Count(), 0u);
  Pull(10);
  ASSERT_TRUE(recorder.WaitCount(1));
  EXPECT_NE(recorder.Threads[0], std::this_thread::get_id());
  Pull(100000);
  EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(Syncs, PositionSyncFiresAgainAfterSeekingBackUnlessOneTime) {
  TSyncRecorder always, once;
  const uint64_t at = alib::ChannelSeconds2Bytes(fHandle, 0.25);
  alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME, at, &TSyncRecorder::Proc, &always);
  alib::Handle oneTime = alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME | alib::SYNC_ONETIME, at,
                                              &TSyncRecorder::Proc, &once);
  Pull(20000);
  ASSERT_TRUE(alib::ChannelSetPosition(fHandle, 0, alib::POS_BYTE));
  Pull(20000);
  EXPECT_EQ(always.Count(), 2u);
  EXPECT_EQ(once.Count(), 1u);
  // A one-time sync that fired is gone.
  EXPECT_FALSE(alib::ChannelRemoveSync(fHandle, oneTime));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
}

TEST_F(Syncs, SyncAtTheSeekTargetFires) {
  TSyncRecorder recorder;
  const uint64_t at = alib::ChannelSeconds2Bytes(fHandle, 2.0);
  alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME, at, &TSyncRecorder::Proc, &recorder);
  ASSERT_TRUE(alib::ChannelSetPosition(fHandle, at, alib::POS_BYTE));
  Pull(100);
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Positions[0], at);
}

TEST_F(Syncs, EndSyncFiresOnce) {
  TSyncRecorder mixtime, heard;
  alib::ChannelSetSync(fHandle, alib::SYNC_END | alib::SYNC_MIXTIME, 0, &TSyncRecorder::Proc, &mixtime);
  alib::ChannelSetSync(fHandle, alib::SYNC_END, 0, &TSyncRecorder::Proc, &heard);
  Pull(220500);
  Pull(10000);
  Pull(10000);
  ASSERT_EQ(mixtime.Count(), 1u);
  EXPECT_EQ(mixtime.Positions[0], 220500u * 8);
  ASSERT_TRUE(heard.WaitCount(1));
  EXPECT_EQ(heard.Count(), 1u);
}

TEST_F(Syncs, RemovedSyncDoesNotFire) {
  TSyncRecorder recorder;
  alib::Handle sync = alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME, 1000 * 8,
                                           &TSyncRecorder::Proc, &recorder);
  ASSERT_TRUE(alib::ChannelRemoveSync(fHandle, sync));
  EXPECT_FALSE(alib::ChannelRemoveSync(fHandle, sync));
  Pull(5000);
  EXPECT_EQ(recorder.Count(), 0u);
  EXPECT_EQ(alib::ChannelSetSync(fHandle, 99, 0, &TSyncRecorder::Proc, &recorder), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
}

TEST_F(Syncs, VolumeSlideRampsLinearlyAndEndsWithOneSlideSync) {
  TSyncRecorder recorder;
  alib::ChannelSetSync(fHandle, alib::SYNC_SLIDE | alib::SYNC_MIXTIME, 0, &TSyncRecorder::Proc, &recorder);
  ASSERT_TRUE(alib::ChannelSlideAttribute(fHandle, alib::ATTRIB_VOL, 0.0f, 200));
  EXPECT_TRUE(alib::ChannelIsSliding(fHandle, alib::ATTRIB_VOL));
  EXPECT_TRUE(alib::ChannelIsSliding(fHandle, 0));
  float value = -1;
  ASSERT_TRUE(alib::ChannelGetAttribute(fHandle, alib::ATTRIB_VOL, &value));
  EXPECT_FLOAT_EQ(value, 1.0f);
  // 200 ms at 44.1 kHz: 8820 frames, in steps of 10 ms.
  for (int step = 1; step <= 20; ++step) {
    Pull(441, 441);
    ASSERT_TRUE(alib::ChannelGetAttribute(fHandle, alib::ATTRIB_VOL, &value));
    EXPECT_NEAR(value, 1.0f - step / 20.0f, 1e-6) << step;
    EXPECT_EQ(recorder.Count(), step == 20 ? 1u : 0u) << step;
  }
  EXPECT_FALSE(alib::ChannelIsSliding(fHandle, alib::ATTRIB_VOL));
  ASSERT_EQ(recorder.Count(), 1u);
  EXPECT_EQ(recorder.Positions[0], 8820u * 8);
  EXPECT_EQ(recorder.Data[0], alib::ATTRIB_VOL);
  Pull(10000);
  EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(Syncs, SlideStoppedEarlyFiresNoSync) {
  TSyncRecorder recorder;
  alib::ChannelSetSync(fHandle, alib::SYNC_SLIDE, 0, &TSyncRecorder::Proc, &recorder);
  alib::ChannelSetSync(fHandle, alib::SYNC_SLIDE | alib::SYNC_MIXTIME, 0, &TSyncRecorder::Proc, &recorder);
  ASSERT_TRUE(alib::ChannelSlideAttribute(fHandle, alib::ATTRIB_VOL, 0.0f, 200));
  Pull(4410, 441);
  ASSERT_TRUE(alib::ChannelSetAttribute(fHandle, alib::ATTRIB_VOL, 0.8f));
  Pull(20000);
  EXPECT_FALSE(alib::ChannelIsSliding(fHandle, 0));
  float value = 0;
  alib::ChannelGetAttribute(fHandle, alib::ATTRIB_VOL, &value);
  EXPECT_FLOAT_EQ(value, 0.8f);
  // A slide replaced by another ends only once.
  ASSERT_TRUE(alib::ChannelSlideAttribute(fHandle, alib::ATTRIB_VOL, 0.0f, 100));
  Pull(441, 441);
  ASSERT_TRUE(alib::ChannelSlideAttribute(fHandle, alib::ATTRIB_VOL, 1.0f, 100));
  Pull(20000);
  ASSERT_TRUE(recorder.WaitCount(2));
  EXPECT_EQ(recorder.Count(), 2u);  // the mixtime and the other sync of the second slide
}

TEST_F(Syncs, TempoNeedsATempoStream) {
  EXPECT_FALSE(alib::ChannelSetAttribute(fHandle, alib::ATTRIB_TEMPO, 10));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
  EXPECT_FALSE(alib::ChannelSetAttribute(fHandle, 12345, 1));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
}

TEST_F(Syncs, DspChainRunsInPriorityOrderOnFloatData) {
  struct TCall {
    std::vector<int>* Order;
    int Id;
  };
  std::vector<int> order;
  TCall low{&order, 1}, high{&order, 2}, equal{&order, 3};
  auto proc = [](alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* call = static_cast<TCall*>(iUser);
    call->Order->push_back(call->Id);
    // The chain works in place: halve the data.
    auto* samples = static_cast<float*>(iBuffer);
    for (uint32_t i = 0; i < iLength / 4; ++i) samples[i] *= 0.5f;
  };
  alib::ChannelSetDSP(fHandle, proc, &low, 1);
  alib::ChannelSetDSP(fHandle, proc, &high, 5);
  alib::Handle third = alib::ChannelSetDSP(fHandle, proc, &equal, 1);
  std::vector<float> reference(200);
  {
    alib::Handle plain = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
    alib::ChannelGetData(plain, reference.data(), 800);
    alib::StreamFree(plain);
  }
  std::vector<float> data(200);
  ASSERT_EQ(alib::ChannelGetData(fHandle, data.data(), 800), 800u);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
  for (size_t i = 0; i < data.size(); ++i) EXPECT_FLOAT_EQ(data[i], reference[i] * 0.125f);
  ASSERT_TRUE(alib::ChannelRemoveDSP(fHandle, third));
  EXPECT_FALSE(alib::ChannelRemoveDSP(fHandle, third));
  order.clear();
  alib::ChannelGetData(fHandle, data.data(), 800);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// The owner of a DSP frees its data once the removal returns: a pass that is
// inside the procedure then must have left it.  The procedure holds the pass
// until released and notes whether the removal had already returned.
TEST_F(Syncs, RemovingADspWaitsForThePassInsideIt) {
  struct TGate {
    std::atomic<bool> Entered{false}, Release{false}, Removed{false}, RemovedWhileInside{false};
  } gate;
  auto proc = [](alib::Handle, alib::Handle, void*, uint32_t, void* iUser) {
    auto* g = static_cast<TGate*>(iUser);
    if (g->Entered.exchange(true)) return;
    while (!g->Release.load()) std::this_thread::yield();
    g->RemovedWhileInside.store(g->Removed.load());
  };
  alib::Handle dsp = alib::ChannelSetDSP(fHandle, proc, &gate, 0);
  ASSERT_NE(dsp, 0u);
  std::thread puller([&] {
    std::vector<float> data(200);
    alib::ChannelGetData(fHandle, data.data(), 800);
  });
  while (!gate.Entered.load()) std::this_thread::yield();
  std::thread remover([&] {
    EXPECT_TRUE(alib::ChannelRemoveDSP(fHandle, dsp));
    gate.Removed.store(true);
  });
  // Time for a removal that does not wait to return; one that waits passes
  // whatever the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate.Release.store(true);
  puller.join();
  remover.join();
  EXPECT_FALSE(gate.RemovedWhileInside.load());
}

TEST_F(Syncs, LevelOfADecodingChannelDecodesTwentyMilliseconds) {
  uint32_t level = alib::ChannelGetLevel(fHandle);
  ASSERT_NE(level, alib::NO_DATA);
  EXPECT_EQ(alib::ChannelGetPosition(fHandle, alib::POS_BYTE), 882u * 8);
  // The chirp: left at half scale, right lower.
  EXPECT_NEAR(double(level & 0xFFFF), 16384, 400);
  EXPECT_LT(level >> 16, level & 0xFFFF);
  ASSERT_TRUE(alib::ChannelSetPosition(fHandle, alib::ChannelGetLength(fHandle, alib::POS_BYTE) - 8, alib::POS_BYTE));
  EXPECT_NE(alib::ChannelGetLevel(fHandle), alib::NO_DATA);
  EXPECT_EQ(alib::ChannelGetLevel(fHandle), alib::NO_DATA);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ENDED);
}

}  // namespace

namespace {

// A mixtime sync that moves its own channel back, as a cue-point loop does.
TEST_F(Syncs, MixtimeSyncLoopsTheChannelBack) {
  std::vector<float> reference = DecodeAll(fHandle);
  ASSERT_TRUE(alib::ChannelSetPosition(fHandle, 0, alib::POS_BYTE));
  auto loop = [](alib::Handle, alib::Handle iChannel, uint32_t, void*) {
    alib::ChannelSetPosition(iChannel, 0, alib::POS_BYTE);
  };
  ASSERT_NE(alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME, 4410 * 8, loop, nullptr), 0u);
  std::vector<float> data(4410 * 2 * 3 + 200);
  ASSERT_EQ(alib::ChannelGetData(fHandle, data.data(), uint32_t(data.size() * 4)), data.size() * 4);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(data[i], reference[i % (4410 * 2)]) << i;
}

// The same loop in a real-time pull, as a device renders a cue-mode loop:
// the procedure's seek is a request the reader serves, taken by the Render
// that fired it; the pull never waits, the channel stays inside the loop
// and its data keeps coming (the data after a jump back is the loop's start).
TEST_F(Syncs, MixtimeSyncLoopsTheChannelBackInARealTimePull) {
  std::vector<float> reference = DecodeAll(fHandle);
  ASSERT_TRUE(alib::ChannelSetPosition(fHandle, 0, alib::POS_BYTE));
  constexpr uint64_t kLoop = 4410;
  auto loop = [](alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
    static_cast<std::atomic<int>*>(iUser)->fetch_add(1);
    alib::ChannelSetPosition(iChannel, 0, alib::POS_BYTE);
  };
  std::atomic<int> loops{0};
  ASSERT_NE(alib::ChannelSetSync(fHandle, alib::SYNC_POS | alib::SYNC_MIXTIME, kLoop * 8, loop, &loops), 0u);
  auto pulled = std::async(std::launch::async, [&] {
    alib::detail::TDriverCallbackScope driver;
    std::vector<float> block(441 * 2);
    uint64_t data = 0, outside = 0, wrong = 0;
    uint64_t position = 0;
    // Periods until five loops, however long a loaded machine keeps the
    // reader that serves the seeks from its core (the pull itself never
    // waits for it: a period without data is a period of silence).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (loops.load() < 5 && std::chrono::steady_clock::now() < deadline) {
      const uint32_t n = alib::ChannelGetData(fHandle, block.data(), uint32_t(block.size() * 4));
      if (n == alib::NO_DATA) return std::array<uint64_t, 3>{UINT64_MAX, 0, 0};
      const uint64_t now = alib::ChannelGetPosition(fHandle, alib::POS_BYTE) / 8;
      if (now > kLoop) ++outside;
      // A block that moved on without a jump holds the reference's frames.
      if (now > position && now - position == 441)
        for (size_t i = 0; i < block.size(); ++i)
          if (block[i] != reference[size_t(position) * 2 + i]) ++wrong;
      if (now > position) data += now - position;
      position = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::array<uint64_t, 3>{data, outside, wrong};
  });
  ASSERT_EQ(pulled.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the pull waited";
  const auto [data, outside, wrong] = pulled.get();
  EXPECT_GE(loops.load(), 5);
  EXPECT_GE(data, 4 * kLoop);
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(wrong, 0u);
}

// Seeks from one thread while another pulls: no hang, and every call gives
// data or the end (the puller is faster and often reaches the end between
// two seeks).
TEST_F(Syncs, SeeksWhileAnotherThreadPulls) {
  std::atomic<bool> stop{false};
  std::thread seeker([&] {
    uint32_t n = 0;
    while (!stop) {
      alib::ChannelSetPosition(fHandle, uint64_t((n++ * 7919) % 200000) * 8, alib::POS_BYTE);
      std::this_thread::yield();
    }
  });
  std::vector<float> buffer(2048);
  int calls = 0, empty = 0, data = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    uint32_t got = alib::ChannelGetData(fHandle, buffer.data(), uint32_t(buffer.size() * 4));
    ++calls;
    if (got == 0 || (got == alib::NO_DATA && alib::ErrorGetCode() != alib::ERROR_ENDED)) ++empty;
    if (got != 0 && got != alib::NO_DATA) ++data;
  }
  stop = true;
  seeker.join();
  EXPECT_GT(data, 50);
  EXPECT_EQ(empty, 0);
}

}  // namespace
