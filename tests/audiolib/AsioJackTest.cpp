// The multichannel interface layer on a private JACK server with eight ports
// each way: channel groups of two play tones from their procedures, our
// output ports are connected to our input ports, and the input groups'
// procedures capture the tones again.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioLibASIO.h"
#include "audiolib/JackTestServer.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// Reads one little-endian sample as a float in -1..1. Integers are divided by the power of two of
// their format, so the most negative value becomes exactly -1 and 16384 in 16 bits becomes 0.5.
// The bytes are copied with memcpy because a sample inside an interleaved buffer need not be
// aligned for its type.
float ReadSample(const uint8_t* iData, uint32_t iFormat) {
  switch (iFormat) {
    case alib::ASIO_FORMAT_16BIT: {
      int16_t v;
      std::memcpy(&v, iData, 2);
      return float(v) / 32768.0f;
    }
    case alib::ASIO_FORMAT_24BIT: {
      // The three bytes fill the top of a 32-bit word, and the shift back by 8 copies the sign
      // down. Bytes 00 00 C0 become 0xC0000000, then -4194304, which reads as -0.5.
      const int32_t v = int32_t(uint32_t(iData[0]) << 8 | uint32_t(iData[1]) << 16 | uint32_t(iData[2]) << 24) >> 8;
      return float(v) / 8388608.0f;
    }
    case alib::ASIO_FORMAT_32BIT: {
      int32_t v;
      std::memcpy(&v, iData, 4);
      return float(double(v) / 2147483648.0);
    }
    default: {
      float v;
      std::memcpy(&v, iData, 4);
      return v;
    }
  }
}

// The counterpart of ReadSample. It scales by the largest positive integer, so 1.0 still fits, but
// nothing is clamped: iValue has to lie in -1..1. In 16 bits 0.5 gives 16383.5, which rounds to
// the even 16384 and reads back as 0.5.
void WriteSample(uint8_t* oData, uint32_t iFormat, float iValue) {
  switch (iFormat) {
    case alib::ASIO_FORMAT_16BIT: {
      const int16_t v = int16_t(std::lrint(iValue * 32767.0f));
      std::memcpy(oData, &v, 2);
      break;
    }
    case alib::ASIO_FORMAT_24BIT: {
      const int32_t v = int32_t(std::lrint(iValue * 8388607.0f));
      oData[0] = uint8_t(v), oData[1] = uint8_t(v >> 8), oData[2] = uint8_t(v >> 16);
      break;
    }
    case alib::ASIO_FORMAT_32BIT: {
      // The product is taken in double because a float cannot hold 2147483647. It would round up
      // to 2147483648, and a sample of 1.0 would then overflow int32_t.
      const int32_t v = int32_t(std::llrint(double(iValue) * 2147483647.0));
      std::memcpy(oData, &v, 4);
      break;
    }
    default: std::memcpy(oData, &iValue, 4); break;
  }
}

// Size of one sample of one channel. Formats other than 16 and 24 bit count as 4 bytes, in step
// with the default branches of ReadSample and WriteSample.
uint32_t Bytes(uint32_t iFormat) {
  return iFormat == alib::ASIO_FORMAT_16BIT ? 2 : iFormat == alib::ASIO_FORMAT_24BIT ? 3 : 4;
}

// A tone at half scale on both channels of a group.
struct TTone {
  // The test fills these three by position from a braced list, so their order has to stay as it
  // is.
  double Frequency;
  uint32_t Rate;
  uint32_t Format;
  // Carried over from call to call, so the sine goes on at the next buffer where the last one
  // ended. Restarting at 0 would put a jump at each buffer border and spoil the count of zero
  // crossings.
  uint64_t Frame = 0;
  std::atomic<uint32_t> Calls{0};
  static uint32_t Proc(bool, uint32_t, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TTone*>(iUser);
    const uint32_t frameBytes = 2 * Bytes(self->Format);
    auto* out = static_cast<uint8_t*>(iBuffer);
    // iLength is in bytes. A rest too short for a frame is left out, and the result reports only
    // what was written: 1024 bytes at 6 bytes a frame (24 bit) give 170 frames and 1020 bytes.
    const uint32_t frames = iLength / frameBytes;
    for (uint32_t f = 0; f < frames; ++f, ++self->Frame) {
      const float v = 0.5f * float(std::sin(2 * M_PI * self->Frequency * double(self->Frame) / self->Rate));
      WriteSample(out + f * frameBytes, self->Format, v);
      WriteSample(out + f * frameBytes + Bytes(self->Format), self->Format, v);
    }
    self->Calls.fetch_add(1);
    return frames * frameBytes;
  }
};

// What an input group delivered, both channels.
struct TGroupCapture {
  explicit TGroupCapture(uint32_t iFormat) : Format(iFormat) {}
  uint32_t Format;
  // Guards Left and Right, which the procedure extends while the test waits in Await. Both grow
  // under one hold of the lock, so a waiter sees them equally long.
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<float> Left, Right;
  std::atomic<uint32_t> Calls{0};
  static uint32_t Proc(bool iInput, uint32_t, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TGroupCapture*>(iUser);
    const uint32_t bytes = Bytes(self->Format);
    const auto* in = static_cast<const uint8_t*>(iBuffer);
    std::lock_guard g(self->Lock);
    // The bound keeps an incomplete frame at the end of the buffer from being read.
    for (uint32_t i = 0; i + 2 * bytes <= iLength; i += 2 * bytes) {
      self->Left.push_back(ReadSample(in + i, self->Format));
      self->Right.push_back(ReadSample(in + i + bytes, self->Format));
    }
    // A call that is not for input adds 1000, so a single one lifts the count over the limit the
    // test checks afterwards. Ordinary input calls have to stay below 1000 until then.
    self->Calls.fetch_add(iInput ? 1 : 1000);
    self->Changed.notify_all();
    return iLength;
  }
  // iFrames frames of a channel from 2400 frames after the first signal on.
  bool Await(size_t iFrames, std::vector<float>& oLeft, std::vector<float>& oRight) {
    std::unique_lock lock(Lock);
    // The condition is evaluated with the lock held and searches from the start each time, so it
    // needs no state between wakeups. The output vectors are written only when it succeeds; after
    // 20 seconds without enough frames the result is false.
    return Changed.wait_for(lock, std::chrono::seconds(20), [&] {
      size_t first = 0;
      while (first < Left.size() && std::fabs(Left[first]) < 0.1f) ++first;
      // The left channel alone sets the start for both. With the first loud sample at 300 and 9600
      // frames asked for, 12300 samples must have arrived. While there is only silence, first
      // equals the size and the wait goes on.
      const size_t from = first + 2400;
      if (Left.size() < from + iFrames) return false;
      oLeft.assign(Left.begin() + long(from), Left.begin() + long(from + iFrames));
      oRight.assign(Right.begin() + long(from), Right.begin() + long(from + iFrames));
      return true;
    });
  }
};

// Counts the upward zero crossings, one per cycle, and divides by the duration. 9600 samples at
// 48000 Hz last 0.2 s, so a 1000 Hz tone crosses about 200 times and one crossing more or less
// shifts the result by 5 Hz. iSamples must not be empty.
double Frequency(const std::vector<float>& iSamples, uint32_t iRate) {
  int crossings = 0;
  for (size_t i = 1; i < iSamples.size(); ++i)
    if (iSamples[i - 1] < 0 && iSamples[i] >= 0) ++crossings;
  return double(crossings) * double(iRate) / double(iSamples.size());
}

float Peak(const std::vector<float>& iSamples) {
  float peak = 0;
  for (float v : iSamples) peak = std::max(peak, std::fabs(v));
  return peak;
}

// One server serves the whole suite, since it is started in SetUpTestSuite and shared through the
// static pointers. Each test has to give the device back, because the next one begins by looking
// for or initialising it.
class AsioJack : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves gServer null. SetUp makes the same check and skips the test before it would use the
    // pointer.
    if (!HaveProgram("jackd")) return;
    gServer = new TJackServer(8);
    // Directs JACK clients of this process to the private server, so this has to be in place
    // before the library looks for one. The second variable keeps the client library from starting
    // a server by itself.
    gEnvServer = new TEnvScope("JACK_DEFAULT_SERVER", gServer->Name());
    gEnvNoStart = new TEnvScope("JACK_NO_START_SERVER", "1");
  }
  static void TearDownTestSuite() {
    // The variables go back first, so the device query below no longer gets pointed at the private
    // server. Without jackd the pointers are null and the deletes do nothing.
    delete gEnvNoStart;
    delete gEnvServer;
    // The device list lets go of the server's devices while it still runs.
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(0, &info);
    delete gServer;
    gServer = nullptr;
    gEnvServer = gEnvNoStart = nullptr;
  }
  void SetUp() override {
    if (!HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    ASSERT_TRUE(gServer->WaitReady()) << "the JACK server did not start:\n" << gServer->Log();
  }
  void TearDown() override {
    // Runs also after a failed assertion ended the test early, so that a device left initialised
    // does not disturb the next test.
    if (alib::ASIOSetDevice(0)) alib::ASIOFree();
  }
  static inline TJackServer* gServer = nullptr;
  static inline TEnvScope* gEnvServer = nullptr;
  static inline TEnvScope* gEnvNoStart = nullptr;
};

// Walks through the life of a device in order: query, init, set up groups, start, stop, free. The
// steps build on each other; the second ASIOInit, for example, is refused because the first one
// still holds the device.
TEST_F(AsioJack, EightPortDriverPlaysGroupsOfTwoThatComeBack) {
  alib::TASIODeviceInfo device;
  ASSERT_TRUE(alib::ASIOGetDeviceInfo(0, &device)) << alib::ASIOErrorGetCode();
  EXPECT_EQ(device.Name, "JACK server " + gServer->Name());
  EXPECT_EQ(device.Driver, "jack:" + gServer->Name());
  EXPECT_FALSE(alib::ASIOGetDeviceInfo(1, &device));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_DEVICE);

  ASSERT_TRUE(alib::ASIOInit(0, alib::ASIO_THREAD)) << alib::ASIOErrorGetCode();
  EXPECT_FALSE(alib::ASIOInit(0, 0));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_ALREADY);
  EXPECT_EQ(alib::ASIOGetDevice(), 0u);
  alib::TASIOInfo info;
  ASSERT_TRUE(alib::ASIOGetInfo(&info));
  EXPECT_EQ(info.Outputs, 8u);
  EXPECT_EQ(info.Inputs, 8u);
  EXPECT_EQ(info.BufPref, 256u);
  EXPECT_EQ(info.Rate, 48000u);
  EXPECT_EQ(info.InitFlags, alib::ASIO_THREAD);
  EXPECT_GE(info.Version, 0x01000000u);  // JACK 1.x
  EXPECT_DOUBLE_EQ(alib::ASIOGetRate(), 48000.0);
  alib::TASIOChannelInfo channel;
  // Channels count from 0 while the port names count from 1, so input 7 is capture_8 and index 8
  // is the first one out of range.
  ASSERT_TRUE(alib::ASIOChannelGetInfo(false, 0, &channel));
  EXPECT_EQ(channel.Name, "system:playback_1");
  ASSERT_TRUE(alib::ASIOChannelGetInfo(true, 7, &channel));
  EXPECT_EQ(channel.Name, "system:capture_8");
  EXPECT_FALSE(alib::ASIOChannelGetInfo(false, 8, &channel));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_ILLPARAM);
  EXPECT_FALSE(alib::ASIOControlPanel());
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_NOTAVAIL);

  // Four output groups of two, each a tone of its own, in every format and
  // at the driver's rate or another; four input groups take them back.
  struct TGroupCase {
    // First channel of the group; its partner is Master + 1, so the four cases cover all eight
    // ports.
    uint32_t Master;
    double Frequency;
    uint32_t OutFormat, OutRate, InFormat, InRate;
  } cases[] = {
      {0, 1000, alib::ASIO_FORMAT_FLOAT, 44100, alib::ASIO_FORMAT_FLOAT, 48000},
      {2, 1500, alib::ASIO_FORMAT_16BIT, 48000, alib::ASIO_FORMAT_16BIT, 44100},
      {4, 500, alib::ASIO_FORMAT_24BIT, 48000, alib::ASIO_FORMAT_32BIT, 48000},
      {6, 2000, alib::ASIO_FORMAT_32BIT, 96000, alib::ASIO_FORMAT_FLOAT, 48000},
  };
  // Held by pointer because the library keeps the address as user data for the procedures. It has
  // to stay the same while the vector grows.
  std::vector<std::unique_ptr<TTone>> tones;
  std::vector<std::unique_ptr<TGroupCapture>> captures;
  for (const TGroupCase& c : cases) {
    tones.push_back(std::unique_ptr<TTone>(new TTone{c.Frequency, c.OutRate, c.OutFormat}));
    captures.push_back(std::make_unique<TGroupCapture>(c.InFormat));
    ASSERT_TRUE(alib::ASIOChannelEnable(false, c.Master, &TTone::Proc, tones.back().get()));
    ASSERT_TRUE(alib::ASIOChannelJoin(false, c.Master + 1, int(c.Master)));
    ASSERT_TRUE(alib::ASIOChannelSetFormat(false, c.Master, c.OutFormat));
    ASSERT_TRUE(alib::ASIOChannelSetRate(false, c.Master, c.OutRate));
    ASSERT_TRUE(alib::ASIOChannelReset(false, int(c.Master), alib::ASIO_RESET_PAUSE));
    ASSERT_TRUE(alib::ASIOChannelEnable(true, c.Master, &TGroupCapture::Proc, captures.back().get()));
    ASSERT_TRUE(alib::ASIOChannelJoin(true, c.Master + 1, int(c.Master)));
    ASSERT_TRUE(alib::ASIOChannelSetFormat(true, c.Master, c.InFormat));
    ASSERT_TRUE(alib::ASIOChannelSetRate(true, c.Master, c.InRate));
  }
  // Channel 5 was only joined to 4 and never given a format itself, yet it reports the group and
  // format of its master.
  ASSERT_TRUE(alib::ASIOChannelGetInfo(false, 5, &channel));
  EXPECT_EQ(channel.Group, 4u);
  EXPECT_EQ(channel.Format, alib::ASIO_FORMAT_24BIT);
  // A channel cannot join itself; unknown formats are refused.
  EXPECT_FALSE(alib::ASIOChannelJoin(false, 3, 3));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_ILLPARAM);
  EXPECT_FALSE(alib::ASIOChannelSetFormat(false, 0, 99));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_FORMAT);

  ASSERT_TRUE(ConnectJackLoopback("Tessaron ASIO.*"));
  ASSERT_TRUE(alib::ASIOStart(0, 0)) << alib::ASIOErrorGetCode();
  EXPECT_TRUE(alib::ASIOIsStarted());
  // All groups run at once, so the tones, at least 500 Hz apart, show when two groups were mixed
  // up. A wrong rate shows too: 1000 Hz made for 44100 but played at 48000 would come back as
  // about 1088 Hz, well outside the 20 Hz allowed.
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::vector<float> left, right;
    ASSERT_TRUE(captures[k]->Await(9600, left, right)) << "no tone came back on group " << cases[k].Master;
    SCOPED_TRACE("group " + std::to_string(cases[k].Master));
    EXPECT_NEAR(Peak(left), 0.5f, 0.03f);
    EXPECT_NEAR(Peak(right), 0.5f, 0.03f);
    EXPECT_NEAR(Frequency(left, cases[k].InRate), cases[k].Frequency, 20.0);
    EXPECT_NEAR(Frequency(right, cases[k].InRate), cases[k].Frequency, 20.0);
    // The procedures are called for input only on input groups.
    EXPECT_LT(captures[k]->Calls.load(), 1000u);
  }

  // Stopped: no procedure is called after ASIOStop returned.
  ASSERT_TRUE(alib::ASIOStop());
  EXPECT_FALSE(alib::ASIOIsStarted());
  // Tones first, then captures; the index i below walks through the counts in the same order.
  std::vector<uint32_t> calls;
  for (auto& tone : tones) calls.push_back(tone->Calls.load());
  for (auto& capture : captures) calls.push_back(capture->Calls.load());
  ClockSleep(100);  // some periods of the server
  size_t i = 0;
  for (auto& tone : tones) EXPECT_EQ(tone->Calls.load(), calls[i++]);
  for (auto& capture : captures) EXPECT_EQ(capture->Calls.load(), calls[i++]);
  EXPECT_FALSE(alib::ASIOStop());
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_START);

  ASSERT_TRUE(alib::ASIOFree());
  EXPECT_FALSE(alib::ASIOFree());
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_INIT);
}

TEST_F(AsioJack, WithoutServerThereIsNoDriver) {
  // The suite's own server is still running and only the name hides it. The process id makes it
  // unlikely that a server of this name exists.
  TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
  alib::TASIODeviceInfo device;
  EXPECT_FALSE(alib::ASIOGetDeviceInfo(0, &device));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_DEVICE);
  EXPECT_FALSE(alib::ASIOInit(0, 0));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_DEVICE);
  // With no device initialised, starting reports the missing init and not the missing device.
  EXPECT_FALSE(alib::ASIOStart(0, 0));
  EXPECT_EQ(alib::ASIOErrorGetCode(), alib::ERROR_INIT);
}

}  // namespace
