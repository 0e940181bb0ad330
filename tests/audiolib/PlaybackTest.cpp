// Playback on the no-sound device, paced by the virtual clock: heard syncs,
// play, pause and stop, levels, automatic freeing, and a stream whose data
// arrives slowly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "framework/VirtualClock.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

struct TCounter {
  std::mutex Lock;
  std::condition_variable Fired;
  std::vector<uint64_t> Positions;
  static void Proc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
    auto* self = static_cast<TCounter*>(iUser);
    uint64_t position = alib::ChannelGetPosition(iChannel, alib::POS_BYTE);
    {
      std::lock_guard g(self->Lock);
      self->Positions.push_back(position);
      // Under the lock: the destructor takes it, so it waits for this call.
      self->Fired.notify_all();
    }
  }
  ~TCounter() { std::lock_guard g(Lock); }
  size_t Count() {
    std::lock_guard g(Lock);
    return Positions.size();
  }
  bool WaitCount(size_t iCount) {
    std::unique_lock lock(Lock);
    return Fired.wait_for(lock, std::chrono::seconds(5), [&] { return Positions.size() >= iCount; });
  }
};

class Playback : public testing::Test {
 protected:
  alib::Handle OpenWav(uint32_t iFlags = 0) {
    alib::Handle h = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, iFlags);
    EXPECT_NE(h, 0u) << alib::ErrorGetCode();
    return h;
  }
  uint64_t Frames(alib::Handle iHandle) { return alib::ChannelGetPosition(iHandle, alib::POS_BYTE) / 8; }
  TVirtualClockScope fClock;
  TAudioLibScope fLibrary;
};

// The speaker bits are one field: a mask that touches it replaces it all.
TEST_F(Playback, SpeakerAssignmentIsOneField) {
  alib::Handle h = OpenWav();
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  struct TCase {
    uint32_t Flags, Mask, Speakers;
  } cases[] = {
      {alib::SPEAKER_FRONT, alib::SPEAKER_MASK, alib::SPEAKER_FRONT},
      {alib::SPEAKER_REAR, alib::SPEAKER_REAR, alib::SPEAKER_REAR},  // pair 1 to pair 2
      {alib::SpeakerN(1) | 0x20000000u, alib::SpeakerN(1) | 0x20000000u, alib::SpeakerN(1) | 0x20000000u},
      {alib::SPEAKER_CENLFE, alib::SPEAKER_CENLFE, alib::SPEAKER_CENLFE},
      {alib::STREAM_AUTOFREE, alib::STREAM_AUTOFREE, alib::SPEAKER_CENLFE},  // the speakers stay
      {0, alib::SPEAKER_MASK, 0},
  };
  for (const TCase& c : cases) {
    const uint32_t flags = alib::ChannelFlags(h, c.Flags, c.Mask);
    ASSERT_NE(flags, alib::NO_DATA);
    EXPECT_EQ(flags & alib::SPEAKER_MASK, c.Speakers) << std::hex << c.Flags << " " << c.Mask;
  }
  EXPECT_TRUE(alib::ChannelFlags(h, 0, 0) & alib::STREAM_AUTOFREE);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_PLAYING);
  EXPECT_TRUE(alib::StreamFree(h));
}

TEST_F(Playback, PositionAdvancesInRealTime) {
  alib::Handle h = OpenWav();
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_PLAYING);
  fClock->Advance(500);
  EXPECT_EQ(Frames(h), 22050u);
  fClock->Advance(250);
  EXPECT_EQ(Frames(h), 33075u);
}

TEST_F(Playback, HeardPositionSyncFiresWhenPlayed) {
  alib::Handle h = OpenWav();
  TCounter sync;
  ASSERT_NE(alib::ChannelSetSync(h, alib::SYNC_POS, alib::ChannelSeconds2Bytes(h, 0.5), &TCounter::Proc, &sync), 0u);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(490);
  EXPECT_EQ(sync.Count(), 0u);
  fClock->Advance(20);
  ASSERT_TRUE(sync.WaitCount(1));
  EXPECT_GE(sync.Positions[0], 22050u * 8);
  EXPECT_LE(sync.Positions[0], 22050u * 8 + 441 * 8 * 2);
  fClock->Advance(500);
  EXPECT_EQ(sync.Count(), 1u);
}

TEST_F(Playback, PauseKeepsThePositionStopAndRestart) {
  alib::Handle h = OpenWav();
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(300);
  ASSERT_TRUE(alib::ChannelPause(h));
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_PAUSED);
  EXPECT_FALSE(alib::ChannelPause(h));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
  const uint64_t paused = Frames(h);
  EXPECT_EQ(paused, 13230u);
  fClock->Advance(300);
  EXPECT_EQ(Frames(h), paused);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(100);
  EXPECT_EQ(Frames(h), paused + 4410);
  ASSERT_TRUE(alib::ChannelStop(h));
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  ASSERT_TRUE(alib::ChannelPlay(h, true));
  fClock->Advance(100);
  EXPECT_EQ(Frames(h), 4410u);
}

TEST_F(Playback, LevelOfAPlayingChannel) {
  alib::Handle h = OpenWav();
  EXPECT_EQ(alib::ChannelGetLevel(h), 0u);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(100);
  uint32_t level = alib::ChannelGetLevel(h);
  EXPECT_NEAR(double(level & 0xFFFF), 16384, 400);
  EXPECT_NEAR(double(level >> 16), 0.17 * 32768, 400);
  // Reading the level of a playing channel takes no data from it.
  EXPECT_EQ(Frames(h), 4410u);
}

TEST_F(Playback, HeardSlideSyncAndEndWithAutomaticFree) {
  const std::string path = FixturePath("short.wav");
  WriteWav(path, 44100, 2, 13230, [](uint64_t f, uint32_t c) { return Chirp(f, c, 44100); });
  alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_AUTOFREE);
  ASSERT_NE(h, 0u);
  TCounter slide, end;
  alib::ChannelSetSync(h, alib::SYNC_SLIDE, 0, &TCounter::Proc, &slide);
  alib::ChannelSetSync(h, alib::SYNC_END, 0, &TCounter::Proc, &end);
  ASSERT_TRUE(alib::ChannelSlideAttribute(h, alib::ATTRIB_VOL, 0.0f, 200));
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(150);
  EXPECT_EQ(slide.Count(), 0u);
  fClock->Advance(60);
  ASSERT_TRUE(slide.WaitCount(1));
  fClock->Advance(100);
  ASSERT_TRUE(end.WaitCount(1));
  EXPECT_EQ(end.Positions[0], 13230u * 8);
  // Freed once it ended.
  for (int i = 0; i < 100 && alib::ChannelGetLength(h, alib::POS_BYTE) != alib::NO_POSITION; ++i) fClock->Advance(10);
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), alib::NO_POSITION);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
}

TEST_F(Playback, AChannelPlayedToItsEndIsStopped) {
  const std::string path = FixturePath("short2.wav");
  WriteWav(path, 44100, 2, 4410, [](uint64_t f, uint32_t c) { return Chirp(f, c, 44100); });
  alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, 0);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(200);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  EXPECT_EQ(Frames(h), 4410u);
  // A new position does not start it.
  ASSERT_TRUE(alib::ChannelSetPosition(h, 0, alib::POS_BYTE));
  fClock->Advance(50);
  EXPECT_EQ(Frames(h), 0u);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  // Playing it again starts from the beginning.
  ASSERT_TRUE(alib::ChannelSetPosition(h, 2205 * 8, alib::POS_BYTE));
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(20);
  EXPECT_EQ(Frames(h), 2205u + 882);
  fClock->Advance(100);
  EXPECT_EQ(alib::ChannelIsActive(h), alib::ACTIVE_STOPPED);
  ASSERT_TRUE(alib::ChannelPlay(h, false));
  fClock->Advance(20);
  EXPECT_EQ(Frames(h), 882u);
}

TEST_F(Playback, DecodingChannelsDoNotPlay) {
  alib::Handle h = OpenWav(alib::STREAM_DECODE);
  EXPECT_FALSE(alib::ChannelPlay(h, false));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DECODE);
}

// A stream object whose bytes arrive when the test releases them; a read
// waits (on the program's clock) until some are there.
class TSlowStream {
 public:
  explicit TSlowStream(std::string iData) : fData(std::move(iData)) {}
  void Release(size_t iBytes) {
    {
      std::lock_guard g(fLock);
      fAvailable = std::min(fData.size(), iBytes);
    }
    NotifyAllWaiters(fCondition);
  }
  bool Blocked() {
    std::lock_guard g(fLock);
    return fWaiting;
  }
  static uint64_t Length(void* iUser) { return static_cast<TSlowStream*>(iUser)->fData.size(); }
  static bool Seek(uint64_t iOffset, void* iUser) {
    auto* self = static_cast<TSlowStream*>(iUser);
    if (iOffset > self->fData.size()) return false;
    self->fPos = iOffset;
    return true;
  }
  static uint32_t Read(void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TSlowStream*>(iUser);
    std::unique_lock lock(self->fLock);
    if (self->fPos >= self->fData.size()) return 0;
    self->fWaiting = true;
    Clock().WaitUntil(lock, self->fCondition, INFINITE_TICK, [&] { return self->fAvailable > self->fPos; });
    self->fWaiting = false;
    size_t n = std::min<size_t>(iLength, self->fAvailable - self->fPos);
    std::memcpy(iBuffer, self->fData.data() + self->fPos, n);
    self->fPos += n;
    return uint32_t(n);
  }
  static void Close(void*) {}

 private:
  std::string fData;
  std::mutex fLock;
  std::condition_variable fCondition;
  size_t fAvailable = 0;
  size_t fPos = 0;
  bool fWaiting = false;
};

// Keeps every sample the channel's chain sees, in order (preallocated: it
// runs on the processing thread).
struct TCapture {
  std::vector<float> Samples = std::vector<float>(2 * 44100 * 6);
  std::atomic<size_t> Count{0};
  static void Proc(alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TCapture*>(iUser);
    size_t n = iLength / 4;
    size_t at = self->Count.load();
    n = std::min(n, self->Samples.size() - at);
    std::memcpy(self->Samples.data() + at, iBuffer, n * 4);
    self->Count.store(at + n);
  }
};

TEST_F(Playback, SlowStreamPlaysSilenceThenTheRealData) {
  const std::string bytes = ReadFileBytes(Fixture("wav"));
  TSlowStream stream(bytes);
  const size_t header = 44;
  // Opening takes the header and the start of the data (FFmpeg reads about
  // 160 KB of a WAV file to recognise it): one second.
  stream.Release(header + 44100 * 4);
  alib::TFileProcs procs{&TSlowStream::Close, &TSlowStream::Length, &TSlowStream::Read, &TSlowStream::Seek};
  alib::Handle slow = alib::StreamCreateFileUser(alib::STREAMFILE_BUFFER, alib::SAMPLE_FLOAT, &procs, &stream);
  ASSERT_NE(slow, 0u) << alib::ErrorGetCode();
  TCapture capture;
  alib::ChannelSetDSP(slow, &TCapture::Proc, &capture, 0);
  alib::Handle steady = OpenWav();
  ASSERT_TRUE(alib::ChannelPlay(slow, false));
  ASSERT_TRUE(alib::ChannelPlay(steady, false));
  fClock->Advance(1500);
  // The slow stream ran dry within its second (the demuxer reads in blocks)
  // and says so, and stays where it is; the other stream and the device go on.
  const uint64_t stalled = Frames(slow);
  EXPECT_LE(stalled, 44100u);
  EXPECT_GE(stalled, 30000u);
  EXPECT_EQ(alib::ChannelIsActive(slow), alib::ACTIVE_STALLED);
  EXPECT_TRUE(stream.Blocked());
  fClock->Advance(500);
  EXPECT_EQ(Frames(slow), stalled);
  EXPECT_EQ(alib::ChannelIsActive(slow), alib::ACTIVE_STALLED);
  EXPECT_EQ(Frames(steady), 88200u);
  EXPECT_EQ(alib::ChannelIsActive(steady), alib::ACTIVE_PLAYING);
  // The data arrives: playback goes on where it stopped.
  stream.Release(bytes.size());
  for (int i = 0; i < 50 && Frames(slow) < stalled + 20000; ++i) fClock->Advance(20);
  EXPECT_GE(Frames(slow), stalled + 20000);
  EXPECT_NE(alib::ChannelIsActive(slow), alib::ACTIVE_STALLED);
  // Nothing lost, nothing repeated: what the chain saw is the file's data.
  alib::Handle reference = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0,
                                                  alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  std::vector<float> expected = DecodeAll(reference);
  const size_t seen = capture.Count.load();
  ASSERT_GE(seen, (stalled + 20000) * 2);
  for (size_t i = 0; i < seen; ++i) ASSERT_EQ(capture.Samples[i], expected[i]) << i;
  alib::StreamFree(slow);
}

// A channel played at a frame of the device's output begins on it,
// whatever round of the device (every 10 ms) meets it: B is placed where A
// reaches its frame 20,000 and C (22.05 kHz) where A reaches 30,000, so at
// every moment B is 20,000 frames behind A and C half of 30,000 behind.
TEST_F(Playback, APlacedChannelBeginsOnItsOutputFrame) {
  auto open = [](const std::string& iName, uint32_t iRate) {
    const std::string path = FixturePath(iName);
    WriteWav(path, iRate, 2, 2 * iRate, [](uint64_t, uint32_t) { return 0.25f; }, 32);
    const alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::SAMPLE_FLOAT);
    EXPECT_NE(h, 0u) << alib::ErrorGetCode();
    return h;
  };
  const alib::Handle a = open("placed_a.wav", 44100), b = open("placed_b.wav", 44100),
                     c = open("placed_c.wav", 22050), late = open("placed_late.wav", 44100);
  TRealTimeChecksOn checks;
  // Nothing is known of a channel that does not play.
  EXPECT_EQ(alib::ChannelGetOutputFrame(a, 0), alib::NO_POSITION);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
  ASSERT_TRUE(alib::ChannelPlay(a, false));
  fClock->Advance(100);
  const uint64_t zero = alib::ChannelGetOutputFrame(a, 0);
  const uint64_t atB = alib::ChannelGetOutputFrame(a, 20000 * 8);
  ASSERT_NE(zero, alib::NO_POSITION);
  EXPECT_EQ(atB - zero, 20000u);
  // B is first placed a frame too late, then moved while not begun.
  ASSERT_TRUE(alib::ChannelPlayAt(b, atB + 1));
  ASSERT_TRUE(alib::ChannelPlayAt(b, atB)) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelPlayAt(c, alib::ChannelGetOutputFrame(a, 30000 * 8)));
  EXPECT_EQ(alib::ChannelGetPlacedFrame(b), atB);
  EXPECT_EQ(alib::ChannelGetOutputFrame(b, 0), atB);  // from its placement
  EXPECT_EQ(alib::ChannelIsActive(b), alib::ACTIVE_PLAYING);

  fClock->Advance(350);  // A at 450 ms: 19,845 frames
  EXPECT_EQ(Frames(a), 19845u);
  EXPECT_EQ(Frames(b), 0u);
  EXPECT_EQ(Frames(c), 0u);
  fClock->Advance(550);  // 1 s
  EXPECT_EQ(Frames(a), 44100u);
  EXPECT_EQ(Frames(b), 44100u - 20000u);
  EXPECT_EQ(Frames(c), (44100u - 30000u) / 2);
  EXPECT_EQ(alib::ChannelGetPlacedFrame(b), alib::NO_POSITION);
  EXPECT_EQ(alib::ChannelGetOutputFrame(b, 0), atB);  // now from what was rendered
  EXPECT_EQ(alib::ChannelGetOutputFrame(c, 1000 * 8), zero + 30000u + 2000u);
  // Begun: no longer moved.  A frame the device has passed: refused.
  EXPECT_FALSE(alib::ChannelPlayAt(b, atB + 100000));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
  EXPECT_FALSE(alib::ChannelPlayAt(late, atB));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_POSITION);
  EXPECT_EQ(alib::ChannelIsActive(late), alib::ACTIVE_STOPPED);
  // Stopped, nothing is known of where it goes out.
  ASSERT_TRUE(alib::ChannelStop(b));
  EXPECT_EQ(alib::ChannelGetOutputFrame(b, 0), alib::NO_POSITION);
  for (alib::Handle h : {a, b, c, late}) alib::StreamFree(h);
}

}  // namespace
