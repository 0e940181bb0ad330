// Streams fed by the caller: push, procedure and dummy streams.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioEffect.h"
#include "audiolib/AudioLib.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Tests channels whose samples come from the calling program, checking exact values, byte counts
// and error codes. The channels are opened for decoding, so data moves when a test calls
// ChannelGetData: a push stream hands out what StreamPutData queued, a procedure stream asks
// TRamp::Proc for more, and a dummy stream runs its DSP or effect chain over the buffer passed in.
// TGainEffect is built by a factory registered under a type number and gets its gain through
// FXSetParameters. gtest builds a new fixture for each test, so fLibrary spans exactly one test.
class Streams : public testing::Test {
 protected:
  TAudioLibScope fLibrary;
};

TEST_F(Streams, PushStreamQueuesAndDeliversInOrder) {
  alib::Handle h = alib::StreamCreate(48000, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(alib::StreamPutData(h, nullptr, 0), 0u);
  std::vector<float> a(1000), b(600);
  for (size_t i = 0; i < a.size(); ++i) a[i] = float(i) / 2000.0f;
  for (size_t i = 0; i < b.size(); ++i) b[i] = -float(i) / 2000.0f;
  EXPECT_EQ(alib::StreamPutData(h, a.data(), 4000), 4000u);
  // The result is the total now queued, not the bytes added: 4000 + 2400 = 6400. A null pointer
  // with length 0 therefore reads the level without changing it.
  EXPECT_EQ(alib::StreamPutData(h, b.data(), 2400), 6400u);
  EXPECT_EQ(alib::StreamPutData(h, nullptr, 0), 6400u);
  EXPECT_EQ(alib::ChannelGetData(h, nullptr, alib::DATA_AVAILABLE), 6400u);
  // A read across both blocks.
  std::vector<float> out(1200);
  // 4800 bytes are 1200 floats: all 1000 of a, then the first 200 of b. The other 400 floats of b
  // stay queued, which is the 1600 checked below.
  ASSERT_EQ(alib::ChannelGetData(h, out.data(), 4800), 4800u);
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(out[i], a[i]);
  for (size_t i = 0; i < 200; ++i) EXPECT_EQ(out[1000 + i], b[i]);
  EXPECT_EQ(alib::StreamPutData(h, nullptr, 0), 1600u);
  // What is there, and no more; nothing is not the end.
  ASSERT_EQ(alib::ChannelGetData(h, out.data(), 4800), 1600u);
  ASSERT_EQ(alib::ChannelGetData(h, out.data(), 4800), 0u);
  // Without the end flag an empty queue is a pause: the stream reports stalled, and the next push
  // brings it back to life.
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STALLED);
  // The end flag: the data before it is read, then the stream ends.
  EXPECT_EQ(alib::StreamPutData(h, a.data(), 800 | alib::STREAMPROC_END), 800u);
  ASSERT_EQ(alib::ChannelGetData(h, out.data(), 4800), 800u);
  // The end shows up one read late: the call that drains the last 800 bytes still succeeds, and
  // the next one gives NO_DATA. From then on a push is refused with the same error.
  EXPECT_EQ(alib::ChannelGetData(h, out.data(), 4800), alib::NO_DATA);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ENDED);
  EXPECT_EQ(alib::StreamPutData(h, a.data(), 8), alib::NO_DATA);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ENDED);
  alib::StreamFree(h);
}

TEST_F(Streams, SixteenBitPushStream) {
  alib::Handle h = alib::StreamCreate(44100, 1, alib::STREAM_DECODE, alib::StreamProcPush(), nullptr);
  ASSERT_NE(h, 0u);
  alib::TChannelInfo info;
  alib::ChannelGetInfo(h, &info);
  EXPECT_FALSE(info.Flags & alib::SAMPLE_FLOAT);
  const int16_t in[4] = {0, 16384, -16384, 32767};
  alib::StreamPutData(h, in, sizeof in);
  // One second of 16-bit mono is 44100 frames of 2 bytes, so 88200 bytes.
  EXPECT_DOUBLE_EQ(alib::ChannelBytes2Seconds(h, 88200), 1.0);
  int16_t out[4];
  ASSERT_EQ(alib::ChannelGetData(h, out, 4), 4u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 16384);
  float f[2];
  // With DATA_FLOAT the length counts bytes delivered, not bytes queued: 8 bytes are two floats,
  // made from the 4 bytes left by the read above. -16384 / 32768 is exactly -0.5, while 32767 /
  // 32768 falls just short of 1, hence the tolerance.
  ASSERT_EQ(alib::ChannelGetData(h, f, 8 | alib::DATA_FLOAT), 8u);
  EXPECT_FLOAT_EQ(f[0], -0.5f);
  EXPECT_NEAR(f[1], 1.0f, 1e-4);
  alib::StreamFree(h);
}

// Each sample's value is its own index, so a lost, repeated or swapped sample shows at once.
// EndAfter is the total count, and Next must not pass it because their difference is unsigned.
struct TRamp {
  uint32_t Next = 0;
  uint32_t EndAfter = 0;
  static uint32_t Proc(alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TRamp*>(iUser);
    auto* out = static_cast<float*>(iBuffer);
    uint32_t n = iLength / 4;
    uint32_t left = self->EndAfter - self->Next;
    // Equality counts as the end too, so the call that uses up the last sample also carries the
    // flag. With 1000 left and room for 1024, it writes 1000 and returns 4000 bytes with
    // STREAMPROC_END set in the same word.
    if (n >= left) {
      for (uint32_t i = 0; i < left; ++i) out[i] = float(self->Next++);
      return left * 4 | alib::STREAMPROC_END;
    }
    for (uint32_t i = 0; i < n; ++i) out[i] = float(self->Next++);
    return n * 4;
  }
};

TEST_F(Streams, ProcedureStreamCallsForDataUntilItsEnd) {
  TRamp ramp;
  ramp.EndAfter = 10000;
  alib::Handle h = alib::StreamCreate(44100, 1, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &TRamp::Proc, &ramp);
  ASSERT_NE(h, 0u);
  std::vector<float> all = DecodeAll(h);
  ASSERT_EQ(all.size(), 10000u);
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], float(i));
  EXPECT_EQ(alib::ChannelGetPosition(h, alib::POS_BYTE), 40000u);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  // Such a stream has no length and cannot seek.
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), alib::NO_POSITION);
  EXPECT_FALSE(alib::ChannelSetPosition(h, 0, alib::POS_BYTE));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
  alib::StreamFree(h);
}

TEST_F(Streams, DummyStreamRunsItsChainOverTheCallersData) {
  alib::Handle h = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcDummy(), nullptr);
  ASSERT_NE(h, 0u);
  alib::TChannelInfo info;
  alib::ChannelGetInfo(h, &info);
  EXPECT_EQ(info.CType, alib::CTYPE_STREAM_DUMMY);
  // Captures nothing, so it converts to the plain function pointer a DSP needs. The length is in
  // bytes, hence the division by 4.
  auto invert = [](alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void*) {
    auto* s = static_cast<float*>(iBuffer);
    for (uint32_t i = 0; i < iLength / 4; ++i) s[i] = -s[i];
  };
  alib::ChannelSetDSP(h, invert, nullptr, 0);
  float data[4] = {0.25f, -0.5f, 0.75f, 1.0f};
  // The buffer is input and output at once: the chain reads the caller's samples from it and
  // leaves the result in place.
  ASSERT_EQ(alib::ChannelGetData(h, data, sizeof data), sizeof data);
  EXPECT_EQ(data[0], -0.25f);
  EXPECT_EQ(data[3], -1.0f);
  alib::StreamFree(h);
}

TEST_F(Streams, BadStreamParameters) {
  EXPECT_EQ(alib::StreamCreate(0, 2, alib::STREAM_DECODE, alib::StreamProcPush(), nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FREQ);
  EXPECT_EQ(alib::StreamCreate(44100, 0, alib::STREAM_DECODE, alib::StreamProcPush(), nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FORMAT);
  alib::Handle file = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  EXPECT_EQ(alib::StreamPutData(file, "abcd", 4), alib::NO_DATA);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
  EXPECT_EQ(alib::StreamCreateFileUser(2, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
  // No effect was registered under this number, so no handle is given.
  EXPECT_EQ(alib::ChannelSetFX(file, 0x7F0000FF, 0), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
}

// An effect type registered by a test: multiplies by its parameter.
class TGainEffect : public alib::IAudioEffect {
 public:
  explicit TGainEffect(uint32_t iChans) : fChans(iChans) {}
  void ProcessBlock(float* ioSamples, int iFrames, const alib::TEffectBlock&) override {
    // Picks up the gain before the loop, so one value holds for the whole block. The samples are
    // interleaved, which is why the loop runs over frames times channels.
    fMailbox.Fetch(fGain);
    for (int i = 0; i < iFrames * int(fChans); ++i) ioSamples[i] *= fGain;
  }
  bool SetParameters(const void* iParams) override {
    float g = *static_cast<const float*>(iParams);
    // Refused before the store, so the last accepted gain stays in force.
    if (g < 0) return false;
    fMailbox.Store(g);
    return true;
  }
  // Reads the mailbox rather than fGain, so a new gain can be read back before any block has been
  // processed.
  bool GetParameters(void* oParams) const override {
    *static_cast<float*>(oParams) = fMailbox.Latest();
    return true;
  }

 private:
  uint32_t fChans;
  float fGain = 1.0f;
  alib::TParameterMailbox<float> fMailbox{1.0f};
};

TEST_F(Streams, RegisteredEffectTypeOnAChannel) {
  const uint32_t type = 0x7F000001;
  alib::RegisterEffectType(type, [](uint32_t, uint32_t iChans) { return std::make_unique<TGainEffect>(iChans); });
  alib::Handle h = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcDummy(), nullptr);
  alib::Handle fx = alib::ChannelSetFX(h, type, 0);
  ASSERT_NE(fx, 0u);
  float gain = 0.5f;
  ASSERT_TRUE(alib::FXSetParameters(fx, &gain));
  gain = -1;
  EXPECT_FALSE(alib::FXSetParameters(fx, &gain));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLPARAM);
  float read = 0;
  ASSERT_TRUE(alib::FXGetParameters(fx, &read));
  // Still 0.5: the rejected -1 left no trace.
  EXPECT_EQ(read, 0.5f);
  float data[2] = {1.0f, -0.5f};
  alib::ChannelGetData(h, data, sizeof data);
  EXPECT_EQ(data[0], 0.5f);
  EXPECT_EQ(data[1], -0.25f);
  ASSERT_TRUE(alib::ChannelRemoveFX(h, fx));
  EXPECT_FALSE(alib::FXSetParameters(fx, &read));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  alib::RegisterEffectType(type, nullptr);
}

}  // namespace
