// Mixers: sums, delays and lengths, matrices, envelopes, rate conversion,
// source syncs and heard positions; the no-audio pull on virtual and real
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/NoAudioPull.h"
#include "interfaces/Clock.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

constexpr double kPi = std::numbers::pi;

float Sine(uint64_t iFrame, double iFreq, uint32_t iRate, float iAmp) {
  return iAmp * float(std::sin(2.0 * kPi * iFreq * double(iFrame) / double(iRate)));
}

// A float WAV file made once per name.
std::string MakeWav(const std::string& iName, uint32_t iRate, uint32_t iChans, uint64_t iFrames,
                    const std::function<float(uint64_t, uint32_t)>& iGenerator) {
  const std::string path = FixturePath(iName);
  WriteWav(path, iRate, iChans, iFrames, iGenerator, 32);
  return path;
}

alib::Handle OpenMixerDecoding(const std::string& iPath) {
  alib::Handle h = alib::StreamCreateFile(false, iPath.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
  EXPECT_NE(h, 0u) << alib::ErrorGetCode();
  return h;
}

// Pulls iFrames frames (whole blocks of kPullBlock) of a stereo float
// mixer onto ioOut.
constexpr uint32_t kPullBlock = 256;
void PullBlocks(alib::Handle iMixer, std::vector<float>& ioOut, size_t iFrames) {
  std::vector<float> block(kPullBlock * 2);
  for (size_t done = 0; done < iFrames; done += kPullBlock) {
    ASSERT_EQ(alib::ChannelGetData(iMixer, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
    ioOut.insert(ioOut.end(), block.begin(), block.end());
  }
}

struct TSyncLog {
  std::mutex Lock;
  std::condition_variable Fired;
  std::vector<std::pair<int, uint64_t>> Events;  // (tag, source position in frames)

  struct TTag {
    TSyncLog* Log;
    int Tag;
  };
  static void Proc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
    auto* tag = static_cast<TTag*>(iUser);
    const uint64_t position = alib::ChannelGetPosition(iChannel, alib::POS_BYTE);
    std::lock_guard g(tag->Log->Lock);
    tag->Log->Events.emplace_back(tag->Tag, position == alib::NO_POSITION ? position : position / 8);
    tag->Log->Fired.notify_all();
  }
  ~TSyncLog() { std::lock_guard g(Lock); }
  std::vector<std::pair<int, uint64_t>> Snapshot() {
    std::lock_guard g(Lock);
    return Events;
  }
  bool WaitCount(size_t iCount) {
    std::unique_lock lock(Lock);
    return Fired.wait_for(lock, std::chrono::seconds(10), [&] { return Events.size() >= iCount; });
  }
};

class Mixer : public testing::Test {
 protected:
  // A decoding float mixer, pulled to its end (MIXER_END).
  alib::Handle NewMixer(uint32_t iRate = 44100, uint32_t iChans = 2, uint32_t iFlags = alib::MIXER_END) {
    alib::Handle m = alib::MixerStreamCreate(iRate, iChans, alib::SAMPLE_FLOAT | alib::STREAM_DECODE | iFlags);
    EXPECT_NE(m, 0u) << alib::ErrorGetCode();
    return m;
  }
  TAudioLibScope fLibrary;
};

TEST_F(Mixer, TwoSinesWithOffsetsAddUp) {
  const uint64_t lengthA = 30000, lengthB = 20000, offsetB = 17000;
  auto a = [](uint64_t f, uint32_t c) { return Sine(f, 440.0, 44100, c == 0 ? 0.3f : 0.2f); };
  auto b = [](uint64_t f, uint32_t c) { return Sine(f, 1234.5, 44100, c == 0 ? 0.25f : 0.4f); };
  alib::Handle sa = OpenMixerDecoding(MakeWav("mix_a.wav", 44100, 2, lengthA, a));
  alib::Handle sb = OpenMixerDecoding(MakeWav("mix_b.wav", 44100, 2, lengthB, b));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, sa, 0));
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, sb, 0, offsetB * 8, 0));
  EXPECT_EQ(alib::MixerChannelGetMixer(sb), m);
  alib::TChannelInfo info;
  ASSERT_TRUE(alib::ChannelGetInfo(m, &info));
  EXPECT_EQ(info.CType, alib::CTYPE_STREAM_MIXER);
  EXPECT_EQ(info.Freq, 44100u);
  EXPECT_EQ(info.Chans, 2u);
  EXPECT_TRUE(info.Flags & alib::SAMPLE_FLOAT);

  std::vector<float> all = DecodeAll(m);
  ASSERT_EQ(all.size(), (offsetB + lengthB) * 2);  // ends with its last source
  double worst = 0;
  for (uint64_t f = 0; f < offsetB + lengthB; ++f)
    for (uint32_t c = 0; c < 2; ++c) {
      float expected = (f < lengthA ? a(f, c) : 0.0f) + (f >= offsetB ? b(f - offsetB, c) : 0.0f);
      worst = std::max(worst, double(std::fabs(all[f * 2 + c] - expected)));
    }
  EXPECT_LT(worst, 1e-6);
  alib::StreamFree(m);
  alib::StreamFree(sa);
  alib::StreamFree(sb);
}

TEST_F(Mixer, DelayedSourceStartsAtItsFrameAndEndsAfterItsLength) {
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_dc.wav", 44100, 2, 100000, [](uint64_t, uint32_t) { return 0.5f; }));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, s, 0, 12345 * 8, 5000 * 8));
  std::vector<float> all = DecodeAll(m);
  ASSERT_EQ(all.size(), size_t(12345 + 5000) * 2);
  EXPECT_EQ(all[12344 * 2], 0.0f);
  EXPECT_EQ(all[12345 * 2], 0.5f);
  EXPECT_EQ(all[12345 * 2 + 1], 0.5f);
  EXPECT_EQ(all[(12345 + 4999) * 2], 0.5f);
  // The source has been taken up to where its length ended.
  EXPECT_EQ(alib::MixerChannelGetPosition(s, alib::POS_BYTE), 5000u * 8);
  alib::StreamFree(m);
  alib::StreamFree(s);
}

// The first frame (from iFrom) whose left sample differs from iLevel by
// more than a rounding (all.size() / 2 when none).
uint64_t FirstFrameNotAt(const std::vector<float>& iAll, uint64_t iFrom, float iLevel) {
  for (uint64_t f = iFrom; f < iAll.size() / 2; ++f)
    if (std::fabs(iAll[f * 2] - iLevel) > 1e-6f) return f;
  return iAll.size() / 2;
}

TEST_F(Mixer, ASourcePlacedAtAMixerPositionBeginsThereWheneverItWasAdded) {
  // A plays from 0; B is placed at A's frame 20000 after 3000 frames were
  // mixed, C at B's frame 5000 before anything of B was mixed, D at a
  // position already mixed (at once).
  auto level = [](float v) { return [v](uint64_t, uint32_t) { return v; }; };
  alib::Handle a = OpenMixerDecoding(MakeWav("place_a.wav", 44100, 2, 30000, level(0.125f)));
  alib::Handle b = OpenMixerDecoding(MakeWav("place_b.wav", 44100, 2, 30000, level(0.25f)));
  alib::Handle c = OpenMixerDecoding(MakeWav("place_c.wav", 44100, 2, 30000, level(0.5f)));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
  EXPECT_EQ(alib::MixerChannelGetMixPosition(a, 100 * 8), alib::NO_POSITION);  // nothing mixed yet
  std::vector<float> head(3000 * 2);
  ASSERT_EQ(alib::ChannelGetData(m, head.data(), uint32_t(head.size() * 4)), head.size() * 4);
  EXPECT_EQ(alib::MixerStreamGetMixPosition(m), 3000u * 8);
  const uint64_t atB = alib::MixerChannelGetMixPosition(a, 20000 * 8);
  EXPECT_EQ(atB, 20000u * 8);
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, b, alib::MIXER_CHAN_ATPOS, atB, 0));
  EXPECT_EQ(alib::MixerChannelGetStart(b), atB);
  EXPECT_EQ(alib::MixerChannelGetStart(a), alib::NO_POSITION);
  const uint64_t atC = alib::MixerChannelGetMixPosition(b, 5000 * 8);
  EXPECT_EQ(atC, 25000u * 8);
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, c, alib::MIXER_CHAN_ATPOS, atC, 0));
  std::vector<float> rest = DecodeAll(m);
  std::vector<float> all = head;
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(FirstFrameNotAt(all, 0, 0.125f), 20000u);
  EXPECT_EQ(FirstFrameNotAt(all, 20000, 0.375f), 25000u);
  EXPECT_EQ(FirstFrameNotAt(all, 25000, 0.875f), 30000u);  // A ends
  alib::StreamFree(m);
  for (alib::Handle h : {a, b, c}) alib::StreamFree(h);

  // Placed where the mix has already been: it begins with the next block.
  alib::Handle d = OpenMixerDecoding(MakeWav("place_d.wav", 44100, 2, 1000, level(0.25f)));
  alib::Handle m2 = NewMixer(44100, 2, alib::MIXER_NONSTOP);
  std::vector<float> block(512 * 2);
  ASSERT_EQ(alib::ChannelGetData(m2, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m2, d, alib::MIXER_CHAN_ATPOS, 100 * 8, 0));
  ASSERT_EQ(alib::ChannelGetData(m2, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
  EXPECT_EQ(block[0], 0.25f);
  alib::StreamFree(m2);
  alib::StreamFree(d);
}

// A placed source is withdrawn only while no frame of it is mixed: then it
// never sounds; once its frame is mixed the withdrawal fails and it plays
// on.  With a thread pulling the mixer while another withdraws, whichever
// comes first wins and the other sees it, never both.
TEST_F(Mixer, AWithdrawnPlacementNeverSoundsAndABegunOneIsNotWithdrawn) {
  auto level = [](float v) { return [v](uint64_t, uint32_t) { return v; }; };
  const std::string aFile = MakeWav("withdraw_a.wav", 44100, 2, 44100, level(0.125f));
  const std::string bFile = MakeWav("withdraw_b.wav", 44100, 2, 44100, level(0.25f));
  constexpr uint32_t kBlock = kPullBlock;
  auto pull = PullBlocks;
  struct TRound {
    bool Threaded;
    size_t PulledBefore;  // frames pulled before the withdrawal (not threaded)
  };
  for (int round = 0; round < 102; ++round) {
    const TRound r{round >= 2, round == 0 ? 1024u : 4096u};
    SCOPED_TRACE("round " + std::to_string(round));
    alib::Handle m = NewMixer(44100, 2, alib::MIXER_NONSTOP);
    alib::Handle a = OpenMixerDecoding(aFile);
    alib::Handle b = OpenMixerDecoding(bFile);
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
    constexpr uint64_t kAt = 3000;
    ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, b, alib::MIXER_CHAN_ATPOS, kAt * 8, 0));
    std::vector<float> out;
    bool withdrawn = false;
    if (!r.Threaded) {
      pull(m, out, r.PulledBefore);
      withdrawn = alib::MixerChannelWithdraw(b);
      if (!withdrawn) {
        EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
      }
      EXPECT_EQ(withdrawn, r.PulledBefore < kAt);
    } else {
      // The withdrawal comes at some moment while blocks around B's frame
      // are being mixed.
      std::atomic<bool> near{false}, go{false};
      std::thread puller([&] {
        pull(m, out, kAt - kAt % kBlock);  // up to the block with B's frame
        near = true;
        while (!go) std::this_thread::yield();
        pull(m, out, 8192);
      });
      while (!near) std::this_thread::yield();
      go = true;
      std::atomic<int> spin{0};
      while (spin.fetch_add(1, std::memory_order_relaxed) < round % 20 * 500) {
      }
      withdrawn = alib::MixerChannelWithdraw(b);
      puller.join();
    }
    pull(m, out, 1024);
    // A alone up to B's frame; from there A alone (withdrawn) or A and B.
    const float after = withdrawn ? 0.125f : 0.375f;
    EXPECT_EQ(FirstFrameNotAt(out, 0, 0.125f), withdrawn ? out.size() / 2 : kAt);
    if (!withdrawn) {
      EXPECT_EQ(FirstFrameNotAt(out, kAt, after), out.size() / 2);
    }
    alib::StreamFree(m);
    for (alib::Handle h : {a, b}) alib::StreamFree(h);
  }
}

// A placement that must begin exactly on its frame: one whose frame the mix
// has passed is refused and removed; one made while a thread pulls the mix
// across the frame either begins exactly there or is refused and never
// sounds.  And one placed instead of a rival on the same frame: exactly one
// of the two sounds from there, whoever wins the race between the mix and
// the caller that takes the rival back.
TEST_F(Mixer, AnExactPlacementBeginsOnItsFrameOrNeverAndOnlyOneOfTwoRivalsSounds) {
  auto level = [](float v) { return [v](uint64_t, uint32_t) { return v; }; };
  const std::string aFile = MakeWav("exact_a.wav", 44100, 2, 44100, level(0.125f));
  const std::string bFile = MakeWav("exact_b.wav", 44100, 2, 44100, level(0.25f));
  const std::string cFile = MakeWav("exact_c.wav", 44100, 2, 44100, level(0.5f));
  constexpr uint32_t kBlock = kPullBlock;
  constexpr uint64_t kAt = 3000;
  auto pull = PullBlocks;
  // Placed paused at kAt (exactly), with a rival, let go and confirmed.
  auto place = [](alib::Handle iMixer, alib::Handle iChannel, alib::Handle iRival) {
    const uint32_t flags = alib::MIXER_CHAN_ATPOS | alib::MIXER_CHAN_EXACT | alib::MIXER_CHAN_PAUSE;
    EXPECT_TRUE(alib::MixerStreamAddChannelEx(iMixer, iChannel, flags, kAt * 8, 0));
    if (iRival) {
      EXPECT_TRUE(alib::MixerChannelSetRival(iChannel, iRival));
    }
    alib::MixerChannelFlags(iChannel, 0, alib::MIXER_CHAN_PAUSE);
    return alib::MixerChannelConfirmPlacement(iChannel);
  };
  // Pulls up to the block that holds kAt on a thread of its own, then on a
  // varying while after iCall has begun; then 1,024 frames more.
  auto race = [&](alib::Handle iMixer, std::vector<float>& ioOut, int iRound, const std::function<void()>& iCall) {
    std::atomic<bool> near{false}, go{false};
    std::thread puller([&] {
      pull(iMixer, ioOut, kAt - kAt % kBlock);
      near = true;
      while (!go) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(iRound % 15 * 40));
      pull(iMixer, ioOut, 4096);
    });
    while (!near) std::this_thread::yield();
    go = true;
    iCall();
    puller.join();
    pull(iMixer, ioOut, 1024);
  };

  {
    // Passed already.
    alib::Handle m = NewMixer(44100, 2, alib::MIXER_NONSTOP);
    alib::Handle a = OpenMixerDecoding(aFile);
    alib::Handle b = OpenMixerDecoding(bFile);
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
    std::vector<float> out;
    pull(m, out, kAt + kBlock);
    EXPECT_FALSE(place(m, b, 0));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_POSITION);
    EXPECT_EQ(alib::MixerChannelGetMixer(b), 0u);
    pull(m, out, 1024);
    EXPECT_EQ(FirstFrameNotAt(out, 0, 0.125f), out.size() / 2);
    alib::StreamFree(m);
    for (alib::Handle h : {a, b}) alib::StreamFree(h);
  }
  {
    // C placed instead of B; the mix comes to their frame before B is taken
    // back: B, which it meets first, sounds, and C never does.
    alib::Handle m = NewMixer(44100, 2, alib::MIXER_NONSTOP);
    alib::Handle a = OpenMixerDecoding(aFile);
    alib::Handle b = OpenMixerDecoding(bFile);
    alib::Handle c = OpenMixerDecoding(cFile);
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
    ASSERT_TRUE(place(m, b, 0));
    ASSERT_TRUE(place(m, c, b));
    std::vector<float> out;
    pull(m, out, kAt + 2048);
    EXPECT_FALSE(alib::MixerChannelWithdraw(b));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ALREADY);
    EXPECT_FALSE(alib::MixerChannelWithdraw(c));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
    EXPECT_EQ(FirstFrameNotAt(out, 0, 0.125f), kAt);
    EXPECT_EQ(FirstFrameNotAt(out, kAt, 0.375f), out.size() / 2);
    alib::StreamFree(m);
    for (alib::Handle h : {a, b, c}) alib::StreamFree(h);
  }
  {
    // C placed instead of B and then taken back itself before their frame:
    // B keeps its start.
    alib::Handle m = NewMixer(44100, 2, alib::MIXER_NONSTOP);
    alib::Handle a = OpenMixerDecoding(aFile);
    alib::Handle b = OpenMixerDecoding(bFile);
    alib::Handle c = OpenMixerDecoding(cFile);
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
    ASSERT_TRUE(place(m, b, 0));
    ASSERT_TRUE(place(m, c, b));
    ASSERT_TRUE(alib::MixerChannelWithdraw(c));
    std::vector<float> out;
    pull(m, out, kAt + 2048);
    EXPECT_EQ(FirstFrameNotAt(out, 0, 0.125f), kAt);
    EXPECT_EQ(FirstFrameNotAt(out, kAt, 0.375f), out.size() / 2);
    alib::StreamFree(m);
    for (alib::Handle h : {a, b, c}) alib::StreamFree(h);
  }
  int confirmed = 0, refused = 0, rivalWon = 0, placedWon = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    alib::Handle m = NewMixer(44100, 2, alib::MIXER_NONSTOP);
    alib::Handle a = OpenMixerDecoding(aFile);
    alib::Handle b = OpenMixerDecoding(bFile);
    alib::Handle c = OpenMixerDecoding(cFile);
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
    std::vector<float> out;
    if (round % 2 == 0) {
      // B placed exactly as the mix crosses its frame.
      bool placed = false;
      race(m, out, round / 2, [&] { placed = place(m, b, 0); });
      (placed ? confirmed : refused)++;
      EXPECT_EQ(FirstFrameNotAt(out, 0, 0.125f), placed ? kAt : out.size() / 2);
      if (placed) {
        EXPECT_EQ(FirstFrameNotAt(out, kAt, 0.375f), out.size() / 2);
      }
    } else {
      // B placed first; C placed instead of it, then B taken back, as the
      // mix crosses their frame.  C placed too late for it leaves B alone.
      ASSERT_TRUE(place(m, b, 0));
      bool cPlaced = false, bWithdrawn = false;
      race(m, out, round / 2, [&] {
        cPlaced = place(m, c, b);
        if (cPlaced) bWithdrawn = alib::MixerChannelWithdraw(b) || alib::ErrorGetCode() != alib::ERROR_ALREADY;
      });
      const bool cSounds = cPlaced && bWithdrawn;
      (cSounds ? placedWon : rivalWon)++;
      EXPECT_EQ(FirstFrameNotAt(out, 0, 0.125f), kAt);
      EXPECT_EQ(FirstFrameNotAt(out, kAt, cSounds ? 0.625f : 0.375f), out.size() / 2);
    }
    alib::StreamFree(m);
    for (alib::Handle h : {a, b, c}) alib::StreamFree(h);
  }
  // Both outcomes of each race occur (not asserted: a scheduler may favour one).
  std::printf("exact placements: %d begun on their frame, %d refused; rivals: %d placed won, %d rival won\n",
              confirmed, refused, placedWon, rivalWon);
}

// A cut made of two calls: B placed at the mixer frame where A reaches
// position P, then A's fade placed on P.  Whatever the blocks the mixer is
// pulled in, and when a block is pulled between the two calls, B's first
// frame is the frame where A's fade (100 ms, 4,410 frames, linear) begins.
// A fade placed on a position the mixer has decided already is refused,
// and nothing of it happens.
struct TCutCase {
  int Block;         // frames per pull
  int Margin;        // frames after the first undecided position of A
  bool PullBetween;  // a block is pulled between the placement and the fade
  bool Refused;      // the fade's position is decided by then
};

class MixerCut : public Mixer, public testing::WithParamInterface<TCutCase> {};

TEST_P(MixerCut, ThePlacedStartBeginsWhereThePlacedFadeBegins) {
  const TCutCase& c = GetParam();
  auto level = [](float v) { return [v](uint64_t, uint32_t) { return v; }; };
  alib::Handle a = OpenMixerDecoding(MakeWav("cut_a.wav", 44100, 2, 40000, level(0.25f)));
  alib::Handle b = OpenMixerDecoding(MakeWav("cut_b.wav", 44100, 2, 20000, level(0.5f)));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
  std::vector<float> all;
  std::vector<float> block(size_t(c.Block) * 2);
  auto pull = [&] {
    const uint32_t got = alib::ChannelGetData(m, block.data(), uint32_t(block.size() * 4));
    if (got == alib::NO_DATA) return false;
    all.insert(all.end(), block.begin(), block.begin() + got / 4);
    return true;
  };
  while (all.size() / 2 < 7000) ASSERT_TRUE(pull());
  const uint64_t decided = alib::ChannelGetPosition(a, alib::POS_BYTE | alib::POS_DECODE);
  ASSERT_NE(decided, alib::NO_POSITION);
  EXPECT_GE(decided / 8, all.size() / 2);
  const uint64_t position = decided + uint64_t(c.Margin) * 8;
  const uint64_t at = alib::MixerChannelGetMixPosition(a, position);
  ASSERT_EQ(at, position);  // one rate, no delay: A's positions are the mixer's frames
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, b, alib::MIXER_CHAN_ATPOS, at, 0));
  if (c.PullBetween) { ASSERT_TRUE(pull()); }
  const bool placed = alib::ChannelSlideAttributeAt(a, alib::ATTRIB_VOL, 0.0f, 100, position);
  EXPECT_EQ(placed, !c.Refused);
  if (!placed) { EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_POSITION); }
  EXPECT_EQ(alib::ChannelIsSliding(a, alib::ATTRIB_VOL), placed);
  while (pull()) {
  }
  const uint64_t cut = at / 8;
  ASSERT_GT(all.size() / 2, cut + 4410);
  EXPECT_EQ(FirstFrameNotAt(all, 0, 0.25f), cut);
  EXPECT_FLOAT_EQ(all[cut * 2], 0.75f);
  if (placed) {
    EXPECT_NEAR(all[(cut + 2205) * 2], 0.5f + 0.125f, 1e-4f);
    EXPECT_NEAR(all[(cut + 4410) * 2], 0.5f, 1e-4f);
  } else {
    EXPECT_FLOAT_EQ(all[(cut + 4410) * 2], 0.75f);
  }
  alib::StreamFree(m);
  for (alib::Handle h : {a, b}) alib::StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(Blocks, MixerCut,
                         testing::Values(TCutCase{1024, 0, false, false}, TCutCase{256, 0, false, false},
                                         TCutCase{100, 37, false, false}, TCutCase{1, 0, false, false},
                                         TCutCase{4096, 5000, false, false}, TCutCase{1024, 1024, true, false},
                                         TCutCase{256, 300, true, false}, TCutCase{100, 250, true, false},
                                         TCutCase{1024, 0, true, true}, TCutCase{256, 100, true, true}));

// A cut decided as one: B placed held on the frame where A reaches position
// P (9,000: one rate, A from the mix's first frame), A's fade (100 ms,
// 4,410 frames, linear) armed on P on B's condition, then B let go.  The mix
// is pulled across that frame at one moment of the three steps, with B
// ahead of A in the mixer's list or behind it, in small or large blocks.
// Either B's first frame is the frame where A's fade begins, or neither
// happens and A plays on at its level: a block that crosses the frame
// before B is let go withdraws B and voids the fade, whichever of the two
// the mix renders first.
enum class TPullAt { Never, BeforeArm, BeforeRelease, AfterRelease };

struct THeldCutCase {
  TPullAt Pull;     // when the mix crosses the cut's frame
  bool StartFirst;  // B comes before A in the mixer's list
  int Block;        // frames per pull up to the cut
};

class MixerHeldCut : public Mixer, public testing::WithParamInterface<THeldCutCase> {};

constexpr uint64_t kHeldCutAt = 9000;
constexpr uint32_t kHeldFlags = alib::MIXER_CHAN_ATPOS | alib::MIXER_CHAN_EXACT | alib::MIXER_CHAN_HELD;

// The mix of a cut at kHeldCutAt, pulled to 20,000 frames: B (0.5) with
// A's fade from that frame on A (0.25), or A alone.
void ExpectCutOrNeither(const std::vector<float>& iAll, bool iCut) {
  ASSERT_GE(iAll.size() / 2, 20000u);
  if (iCut) {
    EXPECT_EQ(FirstFrameNotAt(iAll, 0, 0.25f), kHeldCutAt);
    EXPECT_FLOAT_EQ(iAll[kHeldCutAt * 2], 0.75f);
    EXPECT_NEAR(iAll[(kHeldCutAt + 2205) * 2], 0.5f + 0.125f, 1e-4f);
    EXPECT_NEAR(iAll[(kHeldCutAt + 4410) * 2], 0.5f, 1e-4f);
  } else {
    EXPECT_EQ(FirstFrameNotAt(iAll, 0, 0.25f), iAll.size() / 2);
  }
}

TEST_P(MixerHeldCut, TheStartAndTheFadeBeginOnOneFrameOrNeither) {
  const THeldCutCase& c = GetParam();
  auto level = [](float v) { return [v](uint64_t, uint32_t) { return v; }; };
  alib::Handle a = OpenMixerDecoding(MakeWav("held_a.wav", 44100, 2, 40000, level(0.25f)));
  alib::Handle b = OpenMixerDecoding(MakeWav("held_b.wav", 44100, 2, 20000, level(0.5f)));
  alib::Handle m = NewMixer();
  std::vector<float> all;
  auto pull = [&](size_t iFrames) {
    std::vector<float> block(iFrames * 2);
    ASSERT_EQ(alib::ChannelGetData(m, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
    all.insert(all.end(), block.begin(), block.end());
  };
  auto placeB = [&] {
    return alib::MixerStreamAddChannelEx(m, b, kHeldFlags, kHeldCutAt * 8, 0) && alib::MixerChannelConfirmPlacement(b);
  };
  if (c.StartFirst) { ASSERT_TRUE(placeB()); }
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
  while (all.size() / 2 + size_t(c.Block) < kHeldCutAt - 1500) pull(size_t(c.Block));
  if (!c.StartFirst) { ASSERT_TRUE(placeB()); }
  const uint64_t position = kHeldCutAt * 8;
  ASSERT_EQ(alib::MixerChannelGetMixPosition(a, position), position);
  auto cross = [&] { pull(kHeldCutAt + 1024 - all.size() / 2); };

  if (c.Pull == TPullAt::BeforeArm) cross();
  const bool armed = alib::MixerChannelSlideAttributeAt(a, alib::ATTRIB_VOL, 0.0f, 100, position, b);
  EXPECT_EQ(armed, c.Pull != TPullAt::BeforeArm);
  if (!armed) {
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_POSITION);
  }
  if (c.Pull == TPullAt::BeforeRelease) cross();
  const bool cut = c.Pull == TPullAt::Never || c.Pull == TPullAt::AfterRelease;
  if (armed) {
    const bool released = alib::MixerChannelRelease(b);
    EXPECT_EQ(released, cut);
    if (!released) {
      EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_POSITION);
      EXPECT_EQ(alib::MixerChannelGetMixer(b), 0u);  // removed
    }
  } else {
    // The fade refused, B is taken out as its caller does: the mix that met
    // it held has withdrawn it.
    EXPECT_FALSE(alib::MixerChannelWithdraw(b));
    EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
    alib::MixerChannelRemove(b);
  }
  EXPECT_EQ(alib::ChannelIsSliding(a, alib::ATTRIB_VOL), cut);
  if (c.Pull == TPullAt::AfterRelease) cross();
  while (all.size() / 2 < 20000) pull(size_t(c.Block));
  ExpectCutOrNeither(all, cut);
  alib::StreamFree(m);
  for (alib::Handle h : {a, b}) alib::StreamFree(h);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, MixerHeldCut,
    testing::Values(THeldCutCase{TPullAt::Never, false, 256}, THeldCutCase{TPullAt::Never, true, 1024},
                    THeldCutCase{TPullAt::BeforeArm, false, 256}, THeldCutCase{TPullAt::BeforeArm, true, 256},
                    THeldCutCase{TPullAt::BeforeRelease, false, 256}, THeldCutCase{TPullAt::BeforeRelease, true, 256},
                    THeldCutCase{TPullAt::BeforeRelease, false, 1024}, THeldCutCase{TPullAt::BeforeRelease, true, 1024},
                    THeldCutCase{TPullAt::AfterRelease, false, 256}, THeldCutCase{TPullAt::AfterRelease, true, 256},
                    THeldCutCase{TPullAt::AfterRelease, false, 1024}, THeldCutCase{TPullAt::AfterRelease, true, 1024}));

// The same cut made a varying while after another thread begins to pull
// the mix across its frame: whichever way they meet, the start
// and the fade come on one frame, or neither comes and A plays on.
TEST_F(Mixer, AHeldCutRacingTheMixIsBothOrNeither) {
  auto level = [](float v) { return [v](uint64_t, uint32_t) { return v; }; };
  const std::string aFile = MakeWav("held_race_a.wav", 44100, 2, 40000, level(0.25f));
  const std::string bFile = MakeWav("held_race_b.wav", 44100, 2, 20000, level(0.5f));
  int cuts = 0, neither = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    alib::Handle a = OpenMixerDecoding(aFile);
    alib::Handle b = OpenMixerDecoding(bFile);
    alib::Handle m = NewMixer();
    if (round % 2 == 1) {
      ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, b, kHeldFlags, kHeldCutAt * 8, 0));
    }
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
    std::vector<float> all;
    PullBlocks(m, all, kHeldCutAt - kHeldCutAt % kPullBlock - kPullBlock);
    if (round % 2 == 0) {
      ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, b, kHeldFlags, kHeldCutAt * 8, 0));
    }
    ASSERT_TRUE(alib::MixerChannelConfirmPlacement(b));
    std::atomic<bool> go{false};
    std::thread puller([&] {
      while (!go) std::this_thread::yield();
      PullBlocks(m, all, 2048);
    });
    go = true;
    const auto wait = std::chrono::steady_clock::now() + std::chrono::microseconds(round / 2 % 10 * 4);
    while (std::chrono::steady_clock::now() < wait) std::this_thread::yield();
    bool cut = false;
    if (alib::MixerChannelSlideAttributeAt(a, alib::ATTRIB_VOL, 0.0f, 100, kHeldCutAt * 8, b)) {
      cut = alib::MixerChannelRelease(b);
    } else if (!alib::MixerChannelWithdraw(b)) {
      alib::MixerChannelRemove(b);  // the fade refused: B taken out, held or withdrawn
    }
    puller.join();
    PullBlocks(m, all, 20000 - all.size() / 2);
    (cut ? cuts : neither)++;
    ExpectCutOrNeither(all, cut);
    alib::StreamFree(m);
    for (alib::Handle h : {a, b}) alib::StreamFree(h);
  }
  // Both outcomes occur as a rule (not asserted: a scheduler may favour one).
  std::printf("held cuts racing the mix: %d made, %d neither\n", cuts, neither);
}

// A source takes what was changed for it at the start of the mixer's block
// only, as the mixer takes its list: B's sync at frame 2,048 (inside the
// block of 4,096 the mixer renders in chunks of 1,024) silences A, and A is
// silent from the next block on, not from the next chunk.
void SilenceOther(alib::Handle, alib::Handle, uint32_t, void* iUser) {
  alib::ChannelSetAttribute(*static_cast<alib::Handle*>(iUser), alib::ATTRIB_VOL, 0.0f);
}

TEST_F(Mixer, ASourceTakesChangesAtTheStartOfTheMixersBlock) {
  alib::Handle a = OpenMixerDecoding(MakeWav("block_a.wav", 44100, 2, 20000, [](uint64_t, uint32_t) { return 0.5f; }));
  alib::Handle b = OpenMixerDecoding(MakeWav("block_b.wav", 44100, 2, 20000, [](uint64_t, uint32_t) { return 0.0f; }));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, 0));
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, b, 0));
  ASSERT_NE(alib::MixerChannelSetSync(b, alib::SYNC_POS | alib::SYNC_MIXTIME, 2048 * 8, SilenceOther, &a), 0u);
  std::vector<float> block(4096 * 2);
  ASSERT_EQ(alib::ChannelGetData(m, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
  EXPECT_EQ(block[3072 * 2], 0.5f);
  EXPECT_EQ(block[4095 * 2], 0.5f);
  ASSERT_EQ(alib::ChannelGetData(m, block.data(), uint32_t(block.size() * 4)), block.size() * 4);
  EXPECT_EQ(block[0], 0.0f);
  alib::StreamFree(m);
  for (alib::Handle h : {a, b}) alib::StreamFree(h);
}

TEST_F(Mixer, TheMixPositionOfAConvertedSourceFollowsTheRatesRatio) {
  alib::Handle a = OpenMixerDecoding(MakeWav("place_48.wav", 48000, 2, 96000, [](uint64_t, uint32_t) { return 0.1f; }));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, a, 0, 1000 * 8, 0));
  std::vector<float> head(8192 * 2);
  ASSERT_EQ(alib::ChannelGetData(m, head.data(), uint32_t(head.size() * 4)), head.size() * 4);
  // Frame 48000 of the source (1 s in) is mixed 1 s after its start.
  const uint64_t at = alib::MixerChannelGetMixPosition(a, 48000 * 8);
  ASSERT_NE(at, alib::NO_POSITION);
  EXPECT_NEAR(double(at / 8), 1000.0 + 44100.0, 2.0);
  alib::StreamFree(m);
  alib::StreamFree(a);
}

TEST_F(Mixer, MatrixRoutesAMonoSourceToTheRightOnly) {
  auto tone = [](uint64_t f, uint32_t) { return Sine(f, 300.0, 44100, 0.5f); };
  const std::string path = MakeWav("mix_mono.wav", 44100, 1, 10000, tone);
  struct TCase {
    bool Matrix;
    float Left, Right;
  };
  for (const TCase& c : {TCase{true, 0.0f, 1.0f}, TCase{false, 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.Matrix ? "matrix" : "default mapping");
    alib::Handle s = OpenMixerDecoding(path);
    alib::Handle m = NewMixer();
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, s, c.Matrix ? alib::MIXER_CHAN_MATRIX : 0));
    if (c.Matrix) {
      const float matrix[2] = {0.0f, 1.0f};  // out 0 <- nothing, out 1 <- the mono channel
      ASSERT_TRUE(alib::MixerChannelSetMatrix(s, matrix));
    }
    float readBack[2] = {-1, -1};
    ASSERT_TRUE(alib::MixerChannelGetMatrix(s, readBack));
    EXPECT_EQ(readBack[0], c.Left);
    EXPECT_EQ(readBack[1], c.Right);
    std::vector<float> all = DecodeAll(m);
    ASSERT_EQ(all.size(), 20000u);
    double left = 0, right = 0, error = 0;
    for (uint64_t f = 0; f < 10000; ++f) {
      left = std::max(left, double(std::fabs(all[f * 2])));
      right = std::max(right, double(std::fabs(all[f * 2 + 1])));
      error = std::max(error, double(std::fabs(all[f * 2 + 1] - tone(f, 0))));
    }
    EXPECT_NEAR(left, c.Left * 0.5, 1e-3);
    EXPECT_NEAR(right, 0.5, 1e-3);
    EXPECT_LT(error, 1e-6);
    alib::StreamFree(m);
    alib::StreamFree(s);
  }
}

TEST_F(Mixer, SpeakerPairsOfASixChannelMixer) {
  const std::string mono = MakeWav("mix_mono6.wav", 44100, 1, 4000, [](uint64_t, uint32_t) { return 0.5f; });
  const std::string stereo =
      MakeWav("mix_stereo6.wav", 44100, 2, 4000, [](uint64_t, uint32_t c) { return c == 0 ? 0.25f : -0.25f; });
  alib::Handle m = NewMixer(44100, 6);
  alib::Handle a = OpenMixerDecoding(mono);
  alib::Handle b = OpenMixerDecoding(stereo);
  // The mono source on pair 1 (outputs 2 and 3) through a matrix; the
  // stereo one on the default mapping (outputs 0 and 1).
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, a, alib::MIXER_CHAN_MATRIX));
  std::vector<float> matrix(6, 0.0f);
  matrix[2] = matrix[3] = 1.0f;
  ASSERT_TRUE(alib::MixerChannelSetMatrix(a, matrix.data()));
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, b, 0));
  std::vector<float> all = DecodeAll(m);
  ASSERT_EQ(all.size(), 4000u * 6);
  for (size_t f : {size_t(0), size_t(1234), size_t(3999)}) {
    const std::vector<float> frame(all.begin() + long(f * 6), all.begin() + long(f * 6 + 6));
    EXPECT_EQ(frame, (std::vector<float>{0.25f, -0.25f, 0.5f, 0.5f, 0.0f, 0.0f})) << "frame " << f;
  }
  alib::StreamFree(m);
  alib::StreamFree(a);
  alib::StreamFree(b);
}

TEST_F(Mixer, EnvelopeRampsLinearlyInMixedTime) {
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_one.wav", 44100, 2, 8000, [](uint64_t, uint32_t) { return 1.0f; }));
  alib::Handle m = NewMixer();
  // Delayed by 1000 frames: the envelope's time runs only while the source plays.
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, s, 0, 1000 * 8, 0));
  const alib::TMixerNode nodes[] = {{0, 0.0f}, {2000 * 8, 1.0f}, {4000 * 8, 0.5f}};
  ASSERT_TRUE(alib::MixerChannelSetEnvelope(s, alib::MIXER_ENV_VOL, nodes, 3));
  std::vector<float> all = DecodeAll(m);
  ASSERT_EQ(all.size(), 9000u * 2);
  struct TPoint {
    uint64_t Frame;  // mixer frame
    float Gain;
  };
  for (const TPoint& p : {TPoint{999, 0.0f}, TPoint{1000, 0.0f}, TPoint{2000, 0.5f}, TPoint{3000, 1.0f},
                          TPoint{4000, 0.75f}, TPoint{5000, 0.5f}, TPoint{8999, 0.5f}}) {
    EXPECT_NEAR(all[p.Frame * 2], p.Gain, 1e-4) << "frame " << p.Frame;
    EXPECT_NEAR(all[p.Frame * 2 + 1], p.Gain, 1e-4) << "frame " << p.Frame;
  }
  alib::StreamFree(m);
  alib::StreamFree(s);
}

TEST_F(Mixer, EnvelopePositionSetStartsTheRampThere) {
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_one.wav", 44100, 2, 8000, [](uint64_t, uint32_t) { return 1.0f; }));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, s, 0));
  const alib::TMixerNode nodes[] = {{0, 0.0f}, {4000 * 8, 1.0f}};
  ASSERT_TRUE(alib::MixerChannelSetEnvelope(s, alib::MIXER_ENV_VOL, nodes, 2));
  ASSERT_TRUE(alib::MixerChannelSetEnvelopePos(s, alib::MIXER_ENV_VOL, 2000 * 8));
  float value = -1;
  EXPECT_EQ(alib::MixerChannelGetEnvelopePos(s, alib::MIXER_ENV_VOL, &value), 2000u * 8);
  EXPECT_NEAR(value, 0.5f, 1e-6);
  std::vector<float> all = DecodeAll(m);
  ASSERT_GE(all.size(), 8000u * 2);
  EXPECT_NEAR(all[0], 0.5f, 1e-4);
  EXPECT_NEAR(all[1000 * 2], 0.75f, 1e-4);
  EXPECT_NEAR(all[3000 * 2], 1.0f, 1e-4);
  alib::StreamFree(m);
  alib::StreamFree(s);
}

// Counts the crossings from negative to non-negative of one channel.
double Frequency(const std::vector<float>& iFrames, uint32_t iChans, uint32_t iRate, size_t iFrom, size_t iTo,
                 uint32_t iChannel = 0) {
  size_t first = 0, last = 0, crossings = 0;
  for (size_t f = iFrom + 1; f < iTo; ++f)
    if (iFrames[(f - 1) * iChans + iChannel] < 0 && iFrames[f * iChans + iChannel] >= 0) {
      if (crossings == 0) first = f;
      last = f;
      ++crossings;
    }
  if (crossings < 2) return 0;
  return double(crossings - 1) * double(iRate) / double(last - first);
}

TEST_F(Mixer, A48kHzSourceInA44kHzMixerKeepsItsLengthAndPitch) {
  auto tone = [](uint64_t f, uint32_t) { return Sine(f, 1000.0, 48000, 0.5f); };
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_48k.wav", 48000, 2, 96000, tone));  // 2 s
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, s, 0));
  std::vector<float> all = DecodeAll(m);
  const double frames = double(all.size() / 2);
  EXPECT_NEAR(frames, 88200.0, 100.0);  // 2 s at 44.1 kHz, give or take the converter's filter
  EXPECT_NEAR(Frequency(all, 2, 44100, 1000, 87000), 1000.0, 0.5);
  // Full amplitude in the middle: nothing lost in the conversion.
  float peak = 0;
  for (size_t f = 40000; f < 45000; ++f) peak = std::max(peak, std::fabs(all[f * 2]));
  EXPECT_NEAR(peak, 0.5f, 0.01f);
  alib::StreamFree(m);
  alib::StreamFree(s);
}

TEST_F(Mixer, SourceSyncsFireInTheSourcesOwnTime) {
  alib::Handle s = OpenMixerDecoding(Fixture("wav"));  // 220500 frames
  alib::Handle r = OpenMixerDecoding(MakeWav("mix_48k_sync.wav", 48000, 2, 48000,
                                        [](uint64_t f, uint32_t) { return Sine(f, 500.0, 48000, 0.3f); }));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, s, 0, 5000 * 8, 0));
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, r, 0));
  TSyncLog log;
  TSyncLog::TTag mixtime{&log, 1}, heard{&log, 2}, converted{&log, 3}, end{&log, 4};
  ASSERT_NE(alib::MixerChannelSetSync(s, alib::SYNC_POS | alib::SYNC_MIXTIME, 10000 * 8, TSyncLog::Proc, &mixtime),
            0u);
  ASSERT_NE(alib::MixerChannelSetSync(s, alib::SYNC_POS, 20000 * 8, TSyncLog::Proc, &heard), 0u);
  ASSERT_NE(alib::MixerChannelSetSync(r, alib::SYNC_POS | alib::SYNC_MIXTIME, 24000 * 8, TSyncLog::Proc, &converted),
            0u);
  ASSERT_NE(alib::MixerChannelSetSync(s, alib::SYNC_END, 0, TSyncLog::Proc, &end), 0u);
  std::vector<float> all = DecodeAll(m);
  EXPECT_EQ(all.size(), size_t(5000 + 220500) * 2);
  ASSERT_TRUE(log.WaitCount(4));
  auto events = log.Snapshot();
  ASSERT_EQ(events.size(), 4u);
  // Mixtime syncs fire at their exact source frame, before its data.
  std::vector<std::pair<int, uint64_t>> mixtimes;
  for (auto& e : events)
    if (e.first == 1 || e.first == 3) mixtimes.push_back(e);
  ASSERT_EQ(mixtimes.size(), 2u);
  EXPECT_EQ(mixtimes[0], std::make_pair(1, uint64_t(10000)));  // 0.34 s into the mix
  EXPECT_EQ(mixtimes[1], std::make_pair(3, uint64_t(24000)));  // 0.5 s of the 48 kHz source
  // The others in the order they are heard.
  std::vector<int> order;
  for (auto& e : events)
    if (e.first == 2 || e.first == 4) order.push_back(e.first);
  EXPECT_EQ(order, (std::vector<int>{2, 4}));
  alib::StreamFree(m);
  alib::StreamFree(s);
  alib::StreamFree(r);
}

TEST_F(Mixer, PausedRemovedAndFreedSources) {
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_dc2.wav", 44100, 2, 20000, [](uint64_t, uint32_t) { return 0.25f; }));
  alib::Handle m = NewMixer(44100, 2, 0);
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, s, alib::MIXER_CHAN_PAUSE));
  std::vector<float> block(1000 * 2, -1.0f);
  // Only a paused source: the mixer has nothing to give.
  EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8000), 0u);
  EXPECT_EQ(alib::MixerChannelFlags(s, 0, alib::MIXER_CHAN_PAUSE) & alib::MIXER_CHAN_PAUSE, 0u);
  EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8000), 8000u);
  EXPECT_EQ(block[0], 0.25f);
  EXPECT_EQ(alib::MixerChannelGetPosition(s, alib::POS_BYTE), 1000u * 8);
  // A channel is in one mixer only; a playing stream cannot be a source.
  alib::Handle other = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannel(other, s, 0));
  EXPECT_EQ(alib::MixerChannelGetMixer(s), other);
  EXPECT_FALSE(alib::MixerStreamAddChannel(other, other, 0));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLPARAM);
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, other, 0));
  EXPECT_FALSE(alib::MixerStreamAddChannel(other, m, 0));  // no mixer inside itself
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLPARAM);
  alib::Handle playing = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, 0);
  EXPECT_FALSE(alib::MixerStreamAddChannel(m, playing, 0));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_DECODE);
  // Freeing a source takes it out; freeing a mixer releases its sources.
  ASSERT_TRUE(alib::StreamFree(s));
  EXPECT_EQ(alib::MixerChannelGetMixer(s), 0u);
  EXPECT_EQ(alib::MixerChannelGetMixer(other), m);
  ASSERT_TRUE(alib::StreamFree(m));
  EXPECT_EQ(alib::MixerChannelGetMixer(other), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  EXPECT_FALSE(alib::MixerChannelRemove(other));
  alib::StreamFree(other);
  alib::StreamFree(playing);
}

TEST_F(Mixer, NonStopMixerGivesSilenceAndStoppedSourcesAreSilent) {
  alib::Handle m = NewMixer(44100, 2, alib::MIXER_NONSTOP);
  std::vector<float> block(1000 * 2, -1.0f);
  EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8000), 8000u);
  EXPECT_EQ(block[0], 0.0f);
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_dc3.wav", 44100, 2, 20000, [](uint64_t, uint32_t) { return 0.5f; }));
  ASSERT_TRUE(alib::MixerStreamAddChannel(m, s, 0));
  EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8000), 8000u);
  EXPECT_EQ(block[10], 0.5f);
  ASSERT_TRUE(alib::ChannelStop(s));
  EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8000), 8000u);
  EXPECT_EQ(block[10], 0.0f);
  // A new position plays it again from there.
  ASSERT_TRUE(alib::MixerChannelSetPosition(s, 500 * 8, alib::POS_BYTE));
  EXPECT_EQ(alib::MixerChannelGetPosition(s, alib::POS_BYTE), 500u * 8);
  EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8000), 8000u);
  EXPECT_EQ(block[10], 0.5f);
  EXPECT_EQ(alib::MixerChannelGetPosition(s, alib::POS_BYTE), 1500u * 8);
  alib::StreamFree(m);
  alib::StreamFree(s);
}

TEST_F(Mixer, NestedMixersAndAutomaticFreeing) {
  auto tone = [](uint64_t f, uint32_t) { return Sine(f, 600.0, 48000, 0.4f); };
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_nested.wav", 48000, 1, 48000, tone));  // 1 s mono
  // A 48 kHz mixer inside a 44.1 kHz one, the inner one placed on the right.
  alib::Handle inner = NewMixer(48000, 2);
  alib::Handle outer = NewMixer(44100, 2);
  ASSERT_TRUE(alib::MixerStreamAddChannel(inner, s, alib::MIXER_CHAN_AUTOFREE));
  ASSERT_TRUE(alib::MixerStreamAddChannel(outer, inner, alib::MIXER_CHAN_MATRIX));
  const float rightOnly[4] = {0, 0, 0.5f, 0.5f};
  ASSERT_TRUE(alib::MixerChannelSetMatrix(inner, rightOnly));
  std::vector<float> all = DecodeAll(outer);
  EXPECT_NEAR(double(all.size() / 2), 44100.0, 100.0);
  float left = 0, right = 0;
  for (size_t f = 0; f < all.size() / 2; ++f) {
    left = std::max(left, std::fabs(all[f * 2]));
    right = std::max(right, std::fabs(all[f * 2 + 1]));
  }
  EXPECT_EQ(left, 0.0f);
  EXPECT_NEAR(right, 0.4f, 0.01f);  // both inner channels at half gain
  EXPECT_NEAR(Frequency(all, 2, 44100, 500, 43000, 1), 600.0, 0.5);
  // The source that ended in its mixer is freed (by the library's sync thread).
  for (int i = 0; i < 500 && alib::ChannelGetLength(s, alib::POS_BYTE) != alib::NO_POSITION; ++i)
    ClockSleep(10);
  EXPECT_EQ(alib::ChannelGetLength(s, alib::POS_BYTE), alib::NO_POSITION);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_HANDLE);
  alib::StreamFree(outer);
  alib::StreamFree(inner);
}

TEST(MixerLibrary, FreeingTheDeviceFreesMixersWithTheirSources) {
  for (int round = 0; round < 2; ++round) {
    TAudioLibScope library;
    alib::Handle m = alib::MixerStreamCreate(44100, 2, alib::SAMPLE_FLOAT | alib::STREAM_DECODE);
    alib::Handle s = OpenMixerDecoding(Fixture("wav"));
    ASSERT_TRUE(alib::MixerStreamAddChannel(m, s, 0));
    std::vector<float> block(2048);
    EXPECT_EQ(alib::ChannelGetData(m, block.data(), 8192), 8192u);
    // Left to the library's Free, which frees the mixer with its source.
  }
}

// A mixtime sync that moves its own source, as a cue loop does.
void LoopBack(alib::Handle, alib::Handle iChannel, uint32_t, void*) {
  alib::MixerChannelSetPosition(iChannel, 1000 * 8, alib::POS_BYTE);
}

TEST_F(Mixer, AMixtimeSyncLoopsItsSourceAtTheExactFrame) {
  auto ramp = [](uint64_t f, uint32_t) { return float(f) / 8192.0f; };
  alib::Handle s = OpenMixerDecoding(MakeWav("mix_ramp.wav", 44100, 2, 8000, ramp));
  alib::Handle m = NewMixer();
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, s, 0, 0, 5000 * 8));
  ASSERT_NE(alib::MixerChannelSetSync(s, alib::SYNC_POS | alib::SYNC_MIXTIME, 2000 * 8, LoopBack, nullptr), 0u);
  std::vector<float> all = DecodeAll(m);
  ASSERT_EQ(all.size(), 5000u * 2);
  // 0..1999, then 1000..1999 again and again.
  for (uint64_t f : {uint64_t(0), uint64_t(1999), uint64_t(2000), uint64_t(2999), uint64_t(3000), uint64_t(4999)}) {
    const uint64_t expected = f < 2000 ? f : 1000 + (f - 2000) % 1000;
    EXPECT_EQ(all[f * 2], ramp(expected, 0)) << "frame " << f;
  }
  alib::StreamFree(m);
  alib::StreamFree(s);
}

// A mixer played on the no-sound device, on virtual time: the heard
// position of a source follows the device.
TEST(MixerPlayback, HeardPositionAndLevelsFollowTheDevice) {
  TVirtualClockScope clock;
  TAudioLibScope library;
  alib::Handle s = OpenMixerDecoding(Fixture("wav"));
  alib::Handle m = alib::MixerStreamCreate(44100, 2, alib::SAMPLE_FLOAT);
  ASSERT_NE(m, 0u);
  ASSERT_TRUE(alib::MixerStreamAddChannelEx(m, s, alib::MIXER_CHAN_BUFFER, 4410 * 8, 0));  // 100 ms later
  ASSERT_TRUE(alib::ChannelPlay(m, false));
  clock->Advance(600);
  const uint64_t heard = alib::MixerChannelGetPosition(s, alib::POS_BYTE) / 8;
  const uint64_t period = uint64_t(alib::GetConfig(alib::CONFIG_UPDATEPERIOD)) * 44100 / 1000;
  EXPECT_NEAR(double(heard), 22050.0, double(period + 1));
  // The source's own position runs ahead of what is heard only by what the
  // mixer took and has not been heard.
  EXPECT_GE(alib::ChannelGetPosition(s, alib::POS_BYTE) / 8, heard);
  const uint32_t level = alib::MixerChannelGetLevel(s);
  ASSERT_NE(level, alib::NO_DATA);
  EXPECT_GT(level & 0xFFFF, 1000u);
  alib::StreamFree(m);
  alib::StreamFree(s);
}

// ---------------------------------------------------------------------------
// The no-audio pull

struct TTapped {
  std::mutex Lock;
  std::vector<float> Data;
  void Append(const float* iFrames, uint32_t iCount) {
    std::lock_guard g(Lock);
    Data.insert(Data.end(), iFrames, iFrames + size_t(iCount) * 2);
  }
  size_t Frames() {
    std::lock_guard g(Lock);
    return Data.size() / 2;
  }
};

TEST(NoAudioPull, TenVirtualSecondsGiveTenSecondsOfAudioAndEverySyncInOrder) {
  TVirtualClockScope clock;
  TAudioLibScope library;
  TTapped tapped;
  TSyncLog log;
  std::vector<TSyncLog::TTag> tags;
  tags.reserve(8);
  const auto realStart = std::chrono::steady_clock::now();
  {
    alib::TNoAudioPull pull(500, 100, [&](const float* f, uint32_t n) { tapped.Append(f, n); });
    ASSERT_NE(pull.Mixer(), 0u);
    alib::Handle a = OpenMixerDecoding(Fixture("wav"));  // 5 s
    alib::Handle b = OpenMixerDecoding(MakeWav("pull_48k.wav", 48000, 2, 96000,
                                          [](uint64_t f, uint32_t) { return Sine(f, 700.0, 48000, 0.2f); }));
    for (int second = 1; second <= 4; ++second) {
      tags.push_back({&log, second});
      ASSERT_NE(alib::MixerChannelSetSync(a, alib::SYNC_POS, uint64_t(second) * 44100 * 8, TSyncLog::Proc,
                                          &tags.back()),
                0u);
    }
    tags.push_back({&log, 5});
    ASSERT_NE(alib::MixerChannelSetSync(a, alib::SYNC_END, 0, TSyncLog::Proc, &tags.back()), 0u);
    tags.push_back({&log, 6});
    ASSERT_NE(alib::MixerChannelSetSync(b, alib::SYNC_END, 0, TSyncLog::Proc, &tags.back()), 0u);
    ASSERT_TRUE(alib::MixerStreamAddChannel(pull.Mixer(), a, 0));
    ASSERT_TRUE(alib::MixerStreamAddChannelEx(pull.Mixer(), b, 0, 6 * 44100 * 8, 0));  // at 6 s
    clock->Advance(10000);
    EXPECT_EQ(pull.PulledFrames(), 441000u);
    ASSERT_TRUE(log.WaitCount(6));
    auto events = log.Snapshot();
    std::vector<int> order;
    for (auto& e : events) order.push_back(e.first);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // Never ahead of the clock.
    clock->Advance(50);
    EXPECT_EQ(pull.PulledFrames(), 441000u);
    clock->Advance(50);
    EXPECT_EQ(pull.PulledFrames(), 445410u);
    alib::StreamFree(a);
    alib::StreamFree(b);
  }
  const double realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  std::printf("10 s of virtual time pulled in %.3f s\n", realSeconds);
  EXPECT_LT(realSeconds, 5.0);  // loose: well under a second on an idle machine
  ASSERT_EQ(tapped.Frames(), 445410u);
  // The tap saw the mix: the chirp in the first 5 s, silence from 5 s to 6 s,
  // the tone after it.
  auto peak = [&](size_t from, size_t to) {
    float p = 0;
    for (size_t f = from; f < to; ++f) p = std::max(p, std::fabs(tapped.Data[f * 2]));
    return p;
  };
  EXPECT_GT(peak(44100, 88200), 0.1f);
  EXPECT_EQ(peak(5 * 44100 + 100, 6 * 44100), 0.0f);
  EXPECT_NEAR(peak(6 * 44100 + 1000, 7 * 44100), 0.2f, 0.01f);
}

// An endless silent stream in a mixer: something plays there.
uint32_t PullSilenceProc(alib::Handle, void* oBuffer, uint32_t iLength, void*) {
  std::memset(oBuffer, 0, iLength);
  return iLength;
}

alib::Handle AddPlayingSilence(alib::Handle iMixer) {
  const alib::Handle stream =
      alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, PullSilenceProc, nullptr);
  EXPECT_NE(stream, 0u);
  EXPECT_TRUE(alib::MixerStreamAddChannel(iMixer, stream, 0));
  return stream;
}

TEST(NoAudioPull, ABufferNoLargerThanTheIntervalStillKeepsUp) {
  TVirtualClockScope clock;
  TAudioLibScope library;
  // 50 ms per 100 ms pass would fall behind for good; the facility takes
  // two intervals per pass at the most instead.
  alib::TNoAudioPull pull(50, 100);
  AddPlayingSilence(pull.Mixer());
  clock->Advance(3000);
  EXPECT_EQ(pull.PulledFrames(), 3u * 44100);
}

TEST(NoAudioPull, FollowsTheRealClockWithinAnUpdatePeriod) {
  TAudioLibScope library;
  const uint32_t interval = 20;
  alib::TNoAudioPull pull(100, interval);
  ASSERT_NE(pull.Mixer(), 0u);
  AddPlayingSilence(pull.Mixer());
  int behind = 0;
  for (int i = 0; i < 15; ++i) {
    ClockSleep(20);
    // Read the clock around the position: the position lies between.
    const uint64_t before = GetTickCount64();
    const uint64_t pulled = pull.PulledFrames();
    const uint64_t after = GetTickCount64();
    EXPECT_LE(pulled, (after - pull.StartTick()) * 44100 / 1000) << "ahead of the clock";
    const uint64_t due = (before - pull.StartTick()) * 44100 / 1000;
    // One period plus generous scheduling slack on a loaded machine.
    if (pulled + (interval + 100) * 441 / 10 < due) ++behind;
  }
  EXPECT_LE(behind, 1);
}

// What a mix with nothing playing in it costs: no passes at all.  A source
// added after the idle stretch starts at once, and the stretch is left out
// of the mix's time instead of being caught up.
TEST(NoAudioPull, AnIdleMixIsNotPulledAndResumesWithoutCatchingUp) {
  TVirtualClockScope clock;
  TAudioLibScope library;
  alib::TNoAudioPull pull(500, 100);
  clock->Advance(1000);
  const uint64_t idle = pull.PulledFrames();
  EXPECT_LE(idle, 4410u);  // at most the first pass
  clock->Advance(10050);
  EXPECT_EQ(pull.PulledFrames(), idle);
  // 11.05 s after the start: the mix goes on from now, its first block at
  // the next pass of the grid, 50 ms later.
  const alib::Handle stream = AddPlayingSilence(pull.Mixer());
  clock->WaitIdle();
  EXPECT_EQ(pull.PulledFrames(), idle);
  clock->Advance(50);
  EXPECT_EQ(pull.PulledFrames(), idle + 50 * 44100 / 1000);
  clock->Advance(900);
  EXPECT_EQ(pull.PulledFrames(), idle + 950 * 44100 / 1000);
  // The mix's time follows the clock from where it stopped.
  EXPECT_EQ(pull.PulledFrames(), (GetTickCount64() - pull.StartTick()) * 44100 / 1000);
  // Removed again: the mix stops after its next pass.
  ASSERT_TRUE(alib::MixerChannelRemove(stream));
  clock->Advance(200);
  const uint64_t stopped = pull.PulledFrames();
  clock->Advance(5000);
  EXPECT_EQ(pull.PulledFrames(), stopped);
  alib::StreamFree(stream);
}

// What keeps a mix running: a source anywhere below it (in a mixer that is
// a source of it), or a consumer that holds a mixer below it.
TEST(NoAudioPull, APlayingSourceInANestedMixerOrAHoldKeepsTheMixRunning) {
  TVirtualClockScope clock;
  TAudioLibScope library;
  alib::TNoAudioPull pull(500, 100);
  const alib::Handle inner = alib::MixerStreamCreate(44100, 2, alib::SAMPLE_FLOAT | alib::STREAM_DECODE | alib::MIXER_NONSTOP);
  ASSERT_TRUE(alib::MixerStreamAddChannel(pull.Mixer(), inner, 0));
  clock->Advance(1000);
  const uint64_t idle = pull.PulledFrames();
  clock->Advance(2000);
  EXPECT_EQ(pull.PulledFrames(), idle) << "an empty mixer in the mix plays nothing";

  ASSERT_TRUE(alib::MixerStreamHold(inner, true));
  clock->Advance(2000);
  const uint64_t held = pull.PulledFrames();
  EXPECT_GE(held, idle + 2 * 44100 - 4410);
  ASSERT_TRUE(alib::MixerStreamHold(inner, false));
  clock->Advance(200);
  const uint64_t released = pull.PulledFrames();
  clock->Advance(2000);
  EXPECT_EQ(pull.PulledFrames(), released);

  const alib::Handle stream = AddPlayingSilence(inner);
  clock->Advance(2000);
  EXPECT_GE(pull.PulledFrames(), released + 2 * 44100);
  alib::StreamFree(stream);
  alib::StreamFree(inner);
}

}  // namespace
