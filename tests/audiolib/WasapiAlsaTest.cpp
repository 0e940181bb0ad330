// The endpoint layer on ALSA, on a machine without a sound card: an
// .asoundrc in a temporary HOME defines "file" PCMs (on the "null" PCM) that
// write what is played to a file and read what is recorded from one.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioLibWASAPI.h"
#include "audiolib/JackTestServer.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

float SineAt(uint64_t iFrame, uint32_t iChannel, uint32_t iRate) {
  return (iChannel == 0 ? 0.5f : 0.25f) * float(std::sin(2 * M_PI * 1000.0 * double(iFrame) / iRate));
}

// Plays a sine and counts what it gave.
struct TPlayer {
  uint32_t Rate = 48000;
  uint32_t Chans = 2;
  std::mutex Lock;
  std::condition_variable Changed;
  // The next frame to generate. Lock guards it and Lengths, because Proc and the test may run on
  // different threads.
  uint64_t Frame = 0;
  std::vector<uint32_t> Lengths;
  static uint32_t Proc(void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TPlayer*>(iUser);
    auto* out = static_cast<float*>(iBuffer);
    std::lock_guard g(self->Lock);
    // iLength is in bytes and a sample takes 4: 3840 bytes of stereo are 480 frames. A trailing
    // part of a frame is neither filled nor counted in the return value.
    const uint32_t frames = iLength / (4 * self->Chans);
    for (uint32_t f = 0; f < frames; ++f, ++self->Frame)
      for (uint32_t c = 0; c < self->Chans; ++c) out[f * self->Chans + c] = SineAt(self->Frame, c, self->Rate);
    // The cap bounds the memory of a long run; the frame count goes on regardless.
    if (self->Lengths.size() < 1000) self->Lengths.push_back(iLength);
    self->Changed.notify_all();
    return frames * 4 * self->Chans;
  }
  // Counts frames generated, not frames heard. The predicate is checked under the lock before the
  // first wait, so progress made earlier is not missed; after 20 seconds without enough frames the
  // result is false.
  bool AwaitFrames(uint64_t iFrames) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Frame >= iFrames; });
  }
};

// Gathers all input as interleaved samples, with Lock guarding Samples between the procedure and
// the test.
struct TRecorder {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<float> Samples;
  static uint32_t Proc(void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TRecorder*>(iUser);
    const auto* in = static_cast<const float*>(iBuffer);
    std::lock_guard g(self->Lock);
    // The samples are copied out during the call, so the buffer is not needed after it returns.
    // The length is in bytes, hence the division by 4.
    self->Samples.insert(self->Samples.end(), in, in + iLength / 4);
    self->Changed.notify_all();
    return iLength;
  }
  // The count is of samples, not frames: half a second of 48 kHz stereo is 48000.
  bool AwaitSamples(size_t iCount) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Samples.size() >= iCount; });
  }
};

// Takes the bytes as floats in the machine's own byte order. An incomplete last sample is dropped:
// 10 bytes give 2 floats.
std::vector<float> ReadFloats(const std::string& iPath) {
  const std::string bytes = ReadFileBytes(iPath);
  std::vector<float> result(bytes.size() / 4);
  std::memcpy(result.data(), bytes.data(), result.size() * 4);
  return result;
}

class WasapiAlsa : public testing::Test {
 protected:
  void SetUp() override {
    // Two seconds of the sine, stereo float at 48 kHz, for the input.
    std::vector<float> in(96000 * 2);
    for (uint64_t f = 0; f < 96000; ++f)
      for (uint32_t c = 0; c < 2; ++c) in[f * 2 + c] = SineAt(f, c, 48000);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // PCM opens it.
    std::ofstream(fDir / "in.raw", std::ios::binary).write(reinterpret_cast<const char*>(in.data()), long(in.size() * 4));
    // The hint blocks put the PCMs into ALSA's device listing, and their descriptions are the
    // endpoint names expected below. The input PCM reads its samples from infile and sends its own
    // copy to /dev/null.
    std::ofstream(fDir / ".asoundrc") << "pcm.tessaron_out {\n  type file\n  slave.pcm \"null\"\n  file \""
                                      << (fDir / "out.raw")
                                      << "\"\n  format \"raw\"\n  hint { show on description \"Tessaron test output\" }\n}\n"
                                      << "pcm.tessaron_in {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n"
                                      << "  infile \"" << (fDir / "in.raw")
                                      << "\"\n  format \"raw\"\n  hint { show on description \"Tessaron test input\" }\n}\n";
    fHome = std::make_unique<TEnvScope>("HOME", fDir.Path().string());
    // ALSA caches its parsed configuration for the whole process. Dropping the cache after HOME
    // has changed makes the next use read the new .asoundrc.
    snd_config_update_free_global();
  }
  void TearDown() override {
    // Closes whatever device the test left open; the input test relies on this, as it stops its
    // device but does not free it. This comes before the configuration is dropped.
    if (alib::WASAPISetDevice(fDevice)) alib::WASAPIFree();
    fHome.reset();
    snd_config_update_free_global();
  }
  // The device number of an endpoint.
  int Find(const std::string& iID, bool iInput) {
    // Walks the device numbers until the query fails. Both ID and direction must match; -1 means
    // no such endpoint, so callers check the result before converting it to unsigned.
    alib::TWASAPIDeviceInfo info;
    for (uint32_t i = 0; alib::WASAPIGetDeviceInfo(i, &info); ++i)
      if (info.ID == iID && bool(info.Flags & alib::DEVICE_INPUT) == iInput) return int(i);
    return -1;
  }
  TTempDir fDir;
  std::unique_ptr<TEnvScope> fHome;
  // Each test that opens a device stores its number here beforehand, so that TearDown can select
  // it.
  uint32_t fDevice = 0;
};

TEST_F(WasapiAlsa, EndpointsAreTheConfiguredPCMs) {
  const int out = Find("tessaron_out", false);
  ASSERT_GE(out, 0) << "the .asoundrc's PCM is not listed";
  alib::TWASAPIDeviceInfo info;
  ASSERT_TRUE(alib::WASAPIGetDeviceInfo(uint32_t(out), &info));
  EXPECT_EQ(info.Name, "Tessaron test output");
  EXPECT_TRUE(info.Flags & alib::DEVICE_ENABLED);
  EXPECT_FALSE(info.Flags & alib::DEVICE_INIT);
  EXPECT_EQ(info.MixFreq, 48000u);
  EXPECT_EQ(info.MixChans, 2u);
  EXPECT_GE(Find("tessaron_in", true), 0);
  EXPECT_GE(Find("null", false), 0);
  // Past the last endpoint.
  uint32_t count = 0;
  while (alib::WASAPIGetDeviceInfo(count, &info)) ++count;
  // The failed query that ended the loop set this code. count is now the first number without an
  // endpoint, which the next call tries to open.
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
  EXPECT_FALSE(alib::WASAPIInit(int(count), 0, 0, 0, 0, 0, &TPlayer::Proc, nullptr));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DEVICE);
  // Nothing open.
  EXPECT_FALSE(alib::WASAPIStart());
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_INIT);
  // Exclusive mode needs a format.
  EXPECT_FALSE(alib::WASAPIInit(out, 0, 0, alib::WASAPI_EXCLUSIVE, 0, 0, &TPlayer::Proc, nullptr));
  // Zero for rate and channels is accepted in shared mode, where the mix format fills in, as the
  // first two cases of the next test show.
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FORMAT);
}

TEST_F(WasapiAlsa, SharedAndExclusiveOutputPlayTheSine) {
  // Freq and Chans are what is asked for, with 0 leaving the choice to the library; the Expected
  // fields are what the endpoint must report and the player must generate.
  struct TCase {
    const char* What;
    uint32_t Freq, Chans, Flags, ExpectedFreq, ExpectedChans;
  } cases[] = {
      {"shared, mix format, timer driven", 0, 0, 0, 48000, 2},
      {"shared, event driven", 0, 0, alib::WASAPI_EVENT, 48000, 2},
      {"exclusive, 44.1 kHz mono, event driven", 44100, 1, alib::WASAPI_EXCLUSIVE | alib::WASAPI_EVENT, 44100, 1},
      {"exclusive, the nearest format, timer driven", 32000, 2, alib::WASAPI_EXCLUSIVE | alib::WASAPI_AUTOFORMAT,
       32000, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const int device = Find("tessaron_out", false);
    ASSERT_GE(device, 0);
    fDevice = uint32_t(device);
    // A new player for each case starts again at frame 0, which the comparison with the file
    // depends on.
    TPlayer player;
    player.Rate = c.ExpectedFreq;
    player.Chans = c.ExpectedChans;
    ASSERT_TRUE(alib::WASAPIInit(device, c.Freq, c.Chans, c.Flags, 0.05f, 0.01f, &TPlayer::Proc, &player))
        << alib::ErrorGetCode();
    // Opening the same device twice is refused, and the checks that follow show the first opening
    // still in force.
    EXPECT_FALSE(alib::WASAPIInit(device, c.Freq, c.Chans, c.Flags, 0.05f, 0.01f, &TPlayer::Proc, &player));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
    alib::TWASAPIInfo info;
    ASSERT_TRUE(alib::WASAPIGetInfo(&info));
    EXPECT_EQ(info.Freq, c.ExpectedFreq);
    EXPECT_EQ(info.Chans, c.ExpectedChans);
    EXPECT_EQ(info.Format, alib::WASAPI_FORMAT_FLOAT);
    EXPECT_EQ(info.InitFlags, c.Flags);
    alib::TWASAPIDeviceInfo deviceInfo;
    ASSERT_TRUE(alib::WASAPIGetDeviceInfo(fDevice, &deviceInfo));
    EXPECT_TRUE(deviceInfo.Flags & alib::DEVICE_INIT);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(alib::WASAPIStart());
    EXPECT_TRUE(alib::WASAPIIsStarted());
    // Half a second in the case's own rate: 24000 frames at 48 kHz, 22050 at 44.1 kHz, 16000 at 32
    // kHz.
    const uint64_t frames = c.ExpectedFreq / 2;
    ASSERT_TRUE(player.AwaitFrames(frames));
    // The null PCM takes data at once; the endpoint still plays in real
    // time: the procedure is ahead by no more than the buffer and one step
    // (at most a buffer).
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Half a second less two 0.05 s buffers and 0.01 s of tolerance: at least 0.39 s must have
    // passed. Without real-time pacing the null PCM would let the wait end almost at once.
    EXPECT_GE(elapsed, 0.5 - 2 * 0.05 - 0.01);
    ASSERT_TRUE(alib::WASAPIStop(true));
    // A second stop finds nothing running and reports failure.
    EXPECT_FALSE(alib::WASAPIStop(true));
    {
      std::lock_guard g(player.Lock);
      if (c.Flags & alib::WASAPI_EVENT) {
        // Event-driven calls each ask for exactly one period. Period is in frames, so a period of
        // 480 frames in stereo means 3840 bytes.
        for (uint32_t length : player.Lengths) ASSERT_EQ(length, info.Period * info.Chans * 4);
      }
    }
    // Freed before out.raw is read, so that the PCM is no longer writing to it.
    ASSERT_TRUE(alib::WASAPIFree());

    // What the PCM got is the sine from its first frame (the last buffer
    // may still have been in ALSA's hands at the stop).
    const std::vector<float> written = ReadFloats(fDir / "out.raw");
    // BufLen is in bytes. If the buffer is exactly 0.05 s at 48 kHz, it holds 2400 frames, and at
    // least 21600 of the 24000 must be in the file.
    const uint64_t bufferFrames = info.BufLen / (4 * info.Chans);
    ASSERT_GE(written.size(), (frames - bufferFrames) * c.ExpectedChans);
    // Bounded both ways: the file may lack the last buffer, or hold more than was waited for,
    // since the player runs on until the stop.
    for (uint64_t f = 0; f < written.size() / c.ExpectedChans && f < frames; ++f)
      for (uint32_t ch = 0; ch < c.ExpectedChans; ++ch)
        ASSERT_EQ(written[f * c.ExpectedChans + ch], SineAt(f, ch, c.ExpectedFreq)) << "frame " << f;
  }
}

TEST_F(WasapiAlsa, InputEndpointDeliversWhatThePCMRecords) {
  const int device = Find("tessaron_in", true);
  ASSERT_GE(device, 0);
  fDevice = uint32_t(device);
  TRecorder recorder;
  // Rate and channels are those of in.raw, so the samples can be compared without conversion.
  ASSERT_TRUE(alib::WASAPIInit(device, 48000, 2, alib::WASAPI_EVENT, 0.1f, 0.01f, &TRecorder::Proc, &recorder))
      << alib::ErrorGetCode();
  ASSERT_TRUE(alib::WASAPIStart());
  ASSERT_TRUE(recorder.AwaitSamples(24000 * 2));
  ASSERT_TRUE(alib::WASAPIStop(true));
  size_t count;
  {
    std::lock_guard g(recorder.Lock);
    count = recorder.Samples.size();
    // Interleaved stereo: the index halved is the frame and its remainder the channel, so sample
    // 25 is frame 12 of channel 1. The half second checked lies well within the two seconds of
    // in.raw.
    for (size_t i = 0; i < 24000 * 2; ++i) ASSERT_EQ(recorder.Samples[i], SineAt(i / 2, uint32_t(i % 2), 48000)) << i;
  }
  // Stopped: the procedure is not called again.
  ClockSleep(50);
  std::lock_guard g(recorder.Lock);
  EXPECT_EQ(recorder.Samples.size(), count);
}

}  // namespace
