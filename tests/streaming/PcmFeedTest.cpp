// The master mix's feed to the encoder connections: without a consumer it
// keeps nothing and its worker stays asleep (an idle program with no
// encoder configured does no work for it); a consumer added later gets
// what is mixed from then on, not what was mixed before it came.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "devices/DeviceTestSupport.h"
#include "interfaces/Clock.h"
#include "streaming/PcmFeed.h"

namespace tessaron::test {
namespace {

// A decoding stream of a constant level, which the test pulls itself.
uint32_t LevelProc(alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
  const float level = *static_cast<const float*>(iUser);
  auto* samples = static_cast<float*>(iBuffer);
  for (uint32_t i = 0; i < iLength / sizeof(float); ++i) samples[i] = level;
  return iLength;
}

TEST(PcmFeedTest, WithoutAConsumerItKeepsNothingAndALaterOneGetsOnlyWhatFollows) {
  TAudioLibInit library;
  float level = 0.25f;
  const alib::Handle stream = alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, &LevelProc, &level);
  ASSERT_NE(stream, 0u);
  TPcmFeed feed(2, 44100, 200);
  feed.Attach(stream);
  std::vector<float> buffer(4410 * 2);
  auto pull = [&](int iBlocks) {
    for (int i = 0; i < iBlocks; ++i)
      ASSERT_NE(alib::ChannelGetData(stream, buffer.data(), uint32_t(buffer.size() * sizeof(float))), alib::NO_DATA);
  };
  // A second of mix, five times what the ring holds: nothing kept, nothing
  // dropped, nothing handed on; the peaks are still measured.
  pull(10);
  ClockSleep(100);
  EXPECT_EQ(feed.DeliveredFrames(), 0u);
  EXPECT_EQ(feed.DroppedFrames(), 0u);
  EXPECT_NEAR(feed.TakePeaks()[0], 0.25f, 1e-6f);
  std::atomic<uint64_t> got{0};
  std::atomic<bool> other{false};
  const int sink = feed.AddSink([&](const float* iFrames, size_t iCount) {
    for (size_t i = 0; i < iCount * 2; ++i) other = other || iFrames[i] != 0.5f;
    got += iCount;
  });
  // Only what is mixed once the consumer is there reaches it.
  level = 0.5f;
  pull(2);
  for (int i = 0; i < 500 && got.load() < 8820; ++i) ClockSleep(10);
  EXPECT_EQ(got.load(), 8820u);
  EXPECT_FALSE(other.load()) << "frames mixed before the consumer came reached it";
  feed.RemoveSink(sink);
  feed.Attach(0);
  alib::StreamFree(stream);
}

}  // namespace
}  // namespace tessaron::test
