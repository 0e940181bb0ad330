// The built-in effect types, each against a direct computation of what it
// should do, fed in blocks of odd sizes so that block borders show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioEffect.h"
#include "audiolib/AudioLib.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

class Effects : public testing::Test {
 protected:
  TAudioLibScope fLibrary;

  // A dummy stream: its chain runs over the data handed to ChannelGetData.
  alib::Handle Dummy(uint32_t iRate, uint32_t iChans) {
    alib::Handle h =
        alib::StreamCreate(iRate, iChans, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcDummy(), nullptr);
    EXPECT_NE(h, 0u);
    return h;
  }
  // Runs ioData (interleaved, iChans channels) through the chain in blocks of iBlock frames.
  static void Run(alib::Handle iHandle, std::vector<float>& ioData, uint32_t iChans, size_t iBlock) {
    const size_t frames = ioData.size() / iChans;
    for (size_t f = 0; f < frames; f += iBlock) {
      const size_t n = std::min(iBlock, frames - f);
      ASSERT_EQ(alib::ChannelGetData(iHandle, ioData.data() + f * iChans, uint32_t(n * iChans * 4)),
                uint32_t(n * iChans * 4));
    }
  }
};

TEST_F(Effects, EveryTypeInstallsAndAnUnknownOneIsRefused) {
  alib::Handle h = Dummy(44100, 2);
  for (uint32_t type : {alib::FX_BFX_VOLUME, alib::FX_BFX_MIX, alib::FX_BFX_DAMP, alib::FX_BFX_ECHO3,
                        alib::FX_BFX_COMPRESSOR, alib::FX_BFX_COMPRESSOR2, alib::FX_BFX_VOLUME_ENV}) {
    EXPECT_TRUE(alib::IsEffectTypeRegistered(type)) << type;
    alib::Handle fx = alib::ChannelSetFX(h, type, 0);
    EXPECT_NE(fx, 0u) << type;
    // Installed at its defaults, each leaves a quiet signal as it is (the
    // damp's default gain is 1 and the signal stays below its quiet level).
    std::vector<float> data(200, 0.01f), expected = data;
    Run(h, data, 2, 64);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_FLOAT_EQ(data[i], expected[i]) << type;
    EXPECT_TRUE(alib::ChannelRemoveFX(h, fx));
  }
  EXPECT_EQ(alib::ChannelSetFX(h, 0x10099, 0), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLTYPE);
  EXPECT_EQ(alib::BfxChan(1), alib::BFX_CHAN1);
  EXPECT_EQ(alib::BfxChan(3), 4);
}

TEST_F(Effects, VolumeScalesTheSelectedChannelsAndRampsAChange) {
  const uint32_t rate = 44100;
  alib::Handle h = Dummy(rate, 2);
  alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_VOLUME, 0);
  alib::TBFXVolume p{alib::BFX_CHANALL, 0.5f};
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  alib::TBFXVolume read{};
  ASSERT_TRUE(alib::FXGetParameters(fx, &read));
  EXPECT_EQ(read.lChannel, alib::BFX_CHANALL);
  EXPECT_EQ(read.fVolume, 0.5f);
  p.fVolume = std::nanf("");
  EXPECT_FALSE(alib::FXSetParameters(fx, &p));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_ILLPARAM);

  // The first value applies from the first frame, on every channel.
  std::vector<float> data(2 * 1000, 0.8f);
  Run(h, data, 2, 77);
  for (float v : data) ASSERT_FLOAT_EQ(v, 0.4f);

  // A change ramps linearly over 5 ms (220 frames), and only on channel 2.
  p = {alib::BFX_CHAN2, 0.25f};
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  data.assign(2 * 1000, 1.0f);
  Run(h, data, 2, 101);
  const int ramp = int(rate / 200);
  for (int f = 0; f < 1000; ++f) {
    const double g = f < ramp ? 0.5 + (0.25 - 0.5) * double(f + 1) / ramp : 0.25;
    ASSERT_EQ(data[size_t(f) * 2], 1.0f) << f;  // channel 1 is not selected now
    ASSERT_NEAR(data[size_t(f) * 2 + 1], g, 1e-6) << f;
  }
}

TEST_F(Effects, VolumeEnvelopeFollowsThePositionToTheFrame) {
  const uint32_t rate = 8000;
  // A file of constant 1.0: what comes out is the envelope itself.
  const std::string path = FixturePath("effects-ones.wav");
  WriteWav(path, rate, 2, 4 * rate, [](uint64_t, uint32_t) { return 1.0f; }, 32);
  alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(h, 0u);
  alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_VOLUME_ENV, 0);
  ASSERT_NE(fx, 0u);
  // Given out of order: the envelope sorts its nodes.
  alib::TBFXEnvNode nodes[] = {{2.0, 0.5f}, {0.0, 0.0f}, {1.0, 1.0f}};
  alib::TBFXVolumeEnv p{alib::BFX_CHANALL, 3, nodes, true};
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  auto expected = [](double t) { return t <= 1.0 ? t : t <= 2.0 ? 1.0 - 0.5 * (t - 1.0) : 0.5; };

  std::vector<float> out(2 * 3 * rate);
  for (size_t f = 0; f < out.size() / 2;) {
    const size_t n = std::min<size_t>(333, out.size() / 2 - f);
    ASSERT_EQ(alib::ChannelGetData(h, out.data() + 2 * f, uint32_t(n * 8)), uint32_t(n * 8));
    f += n;
  }
  for (size_t f = 0; f < out.size() / 2; ++f) {
    ASSERT_NEAR(out[2 * f], expected(double(f) / rate), 1e-6) << f;
    ASSERT_NEAR(out[2 * f + 1], expected(double(f) / rate), 1e-6) << f;
  }

  // After a seek the envelope is where the position is.
  ASSERT_TRUE(alib::ChannelSetPosition(h, alib::ChannelSeconds2Bytes(h, 0.5), alib::POS_BYTE));
  float frame[2];
  ASSERT_EQ(alib::ChannelGetData(h, frame, 8), 8u);
  EXPECT_NEAR(frame[0], 0.5, 1e-6);

  // Not following: its own time starts when it is set.
  p.bFollow = false;
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  ASSERT_EQ(alib::ChannelGetData(h, frame, 8), 8u);
  EXPECT_NEAR(frame[0], 0.0, 1e-6);
  ASSERT_EQ(alib::ChannelGetData(h, frame, 8), 8u);
  EXPECT_NEAR(frame[0], 1.0 / rate, 1e-6);

  alib::TBFXEnvNode back[2] = {};
  alib::TBFXVolumeEnv read{0, 2, back, true};
  ASSERT_TRUE(alib::FXGetParameters(fx, &read));
  EXPECT_EQ(read.lNodeCount, 3);
  EXPECT_FALSE(read.bFollow);
  EXPECT_EQ(back[0].pos, 0.0);
  EXPECT_EQ(back[1].val, 1.0f);

  alib::TBFXVolumeEnv bad{alib::BFX_CHANALL, 2, nullptr, true};
  EXPECT_FALSE(alib::FXSetParameters(fx, &bad));
  // No nodes: no envelope.
  alib::TBFXVolumeEnv none{alib::BFX_CHANALL, 0, nullptr, true};
  ASSERT_TRUE(alib::FXSetParameters(fx, &none));
  ASSERT_EQ(alib::ChannelGetData(h, frame, 8), 8u);
  EXPECT_EQ(frame[0], 1.0f);
}

TEST_F(Effects, EchoDelaysExactlyToTheFrame) {
  const uint32_t rate = 8000;
  alib::Handle h = Dummy(rate, 2);
  alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_ECHO3, 0);
  // 0.10004 s is 800.32 frames: the delay is 800.
  alib::TBFXEcho3 p{0.5f, 0.75f, 0.10004f, alib::BFX_CHAN1};
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  std::vector<float> in(2 * 3000, 0.0f);
  in[0] = 1.0f;
  in[2 * 5] = -1.0f;
  in[2 * 2500] = 0.5f;
  in[1] = 0.25f;  // channel 2 is not selected
  std::vector<float> out = in;
  Run(h, out, 2, 333);
  for (size_t f = 0; f < 3000; ++f) {
    const float delayed = f >= 800 ? in[2 * (f - 800)] : 0.0f;
    ASSERT_FLOAT_EQ(out[2 * f], 0.5f * in[2 * f] + 0.75f * delayed) << f;
    ASSERT_EQ(out[2 * f + 1], in[2 * f + 1]) << f;
  }
  alib::TBFXEcho3 read{};
  ASSERT_TRUE(alib::FXGetParameters(fx, &read));
  EXPECT_EQ(read.fDelay, 0.10004f);
  EXPECT_EQ(read.lChannel, alib::BFX_CHAN1);
  p.fDelay = 61;
  EXPECT_FALSE(alib::FXSetParameters(fx, &p));
  p.fDelay = -1;
  EXPECT_FALSE(alib::FXSetParameters(fx, &p));
}

TEST_F(Effects, CompressorsFollowAStepWithTheirAttack) {
  const uint32_t rate = 44100;
  // 0.1 for 1000 frames, then 1.0.
  std::vector<float> step(2 * 6000);
  for (size_t f = 0; f < 6000; ++f) step[2 * f] = step[2 * f + 1] = f < 1000 ? 0.1f : 1.0f;
  auto envelopeAt = [&](double attackMs, double releaseMs) {
    std::vector<double> env(6000);
    const double a = std::exp(-1000.0 / (attackMs * rate)), r = std::exp(-1000.0 / (releaseMs * rate));
    double e = 0;
    for (size_t f = 0; f < 6000; ++f) {
      const double x = step[2 * f];
      e = x + (e - x) * (x > e ? a : r);
      env[f] = e;
    }
    return env;
  };

  {
    alib::Handle h = Dummy(rate, 2);
    alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_COMPRESSOR, 0);
    alib::TBFXCompressor p{0.5f, 10.0f, 50.0f, alib::BFX_CHANALL};
    ASSERT_TRUE(alib::FXSetParameters(fx, &p));
    std::vector<float> out = step;
    Run(h, out, 2, 250);
    const std::vector<double> env = envelopeAt(10, 50);
    for (size_t f = 0; f < 6000; ++f) {
      const double g = env[f] > 0.5 ? 0.5 / env[f] : 1.0;
      ASSERT_NEAR(out[2 * f], step[2 * f] * g, 1e-6) << f;
    }
    // After several attack times the level sits at the threshold.
    EXPECT_NEAR(out[2 * 5999], 0.5, 1e-3);
  }
  {
    alib::Handle h = Dummy(rate, 2);
    alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_COMPRESSOR2, 0);
    alib::TBFXCompressor2 p{6.0f, -12.0f, 4.0f, 5.0f, 100.0f, alib::BFX_CHANALL};
    ASSERT_TRUE(alib::FXSetParameters(fx, &p));
    std::vector<float> out = step;
    Run(h, out, 2, 173);
    const std::vector<double> env = envelopeAt(5, 100);
    const double threshold = std::pow(10.0, -12.0 / 20), makeUp = std::pow(10.0, 6.0 / 20);
    for (size_t f = 0; f < 6000; ++f) {
      double gainDb = 6.0;
      if (env[f] > threshold) gainDb -= (20 * std::log10(env[f]) + 12.0) * (1.0 - 1.0 / 4.0);
      ASSERT_NEAR(out[2 * f], step[2 * f] * std::pow(10.0, gainDb / 20), 1e-5) << f;
    }
    // 12 dB over the threshold at ratio 4 come out 3 dB over it, plus the gain.
    EXPECT_NEAR(20 * std::log10(out[2 * 5999]), -12.0 + 3.0 + 6.0, 0.05);
    (void)makeUp;
    p.fRatio = 0.5f;
    EXPECT_FALSE(alib::FXSetParameters(fx, &p));
  }
}

TEST_F(Effects, DampRaisesAQuietSignalTowardTheTargetAndCatchesAPeakAtOnce) {
  const uint32_t rate = 44100;
  alib::Handle h = Dummy(rate, 1);
  alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_DAMP, 0);
  alib::TBFXDamp p{0.5f, 0.01f, 0.1f, 1.0f, 0.01f, alib::BFX_CHANALL};
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  // A steady level of 0.1: the gain moves a tenth of the way to 5 every 10 ms.
  std::vector<float> out(4410, 0.1f);
  Run(h, out, 1, 111);
  const double k = 1.0 - std::pow(0.9, 1.0 / 441.0);
  for (size_t f = 0; f < out.size(); ++f)
    ASSERT_NEAR(out[f], 0.1 * (5.0 - 4.0 * std::pow(1.0 - k, double(f + 1))), 1e-5) << f;
  // A peak above the target is brought down to it in its own frame, and the
  // gain does not rise again for the delay (441 frames).
  std::vector<float> peak(1000, 0.1f);
  peak[0] = 1.0f;
  Run(h, peak, 1, 97);
  EXPECT_NEAR(peak[0], 0.5, 1e-6);
  for (size_t f = 1; f <= 441; ++f) ASSERT_NEAR(peak[f], 0.05, 1e-6) << f;
  EXPECT_GT(peak[999], 0.05f);
  // Below the quiet level the gain stays.
  alib::Handle other = Dummy(rate, 1);
  alib::Handle otherFx = alib::ChannelSetFX(other, alib::FX_BFX_DAMP, 0);
  ASSERT_TRUE(alib::FXSetParameters(otherFx, &p));
  std::vector<float> quiet(500, 0.001f);
  Run(other, quiet, 1, 123);
  for (float v : quiet) ASSERT_EQ(v, 0.001f);
  p.fRate = 2;
  EXPECT_FALSE(alib::FXSetParameters(fx, &p));
}

TEST_F(Effects, MixBuildsEachOutputFromItsSourceChannels) {
  alib::Handle h = Dummy(44100, 4);
  alib::Handle fx = alib::ChannelSetFX(h, alib::FX_BFX_MIX, 0);
  int32_t matrix[4] = {alib::BFX_CHAN2, alib::BFX_CHAN1, alib::BFX_CHAN1 | alib::BFX_CHAN2 | alib::BFX_CHAN4,
                       alib::BFX_CHANNONE};
  alib::TBFXMix p{matrix};
  ASSERT_TRUE(alib::FXSetParameters(fx, &p));
  matrix[0] = alib::BFX_CHANALL;  // copied when set: a later change of the array does not count
  std::vector<float> data;
  for (int f = 0; f < 300; ++f)
    for (float base : {1.0f, 10.0f, 100.0f, 1000.0f}) data.push_back(base * float(f + 1));
  const std::vector<float> in = data;
  Run(h, data, 4, 71);
  for (size_t f = 0; f < 300; ++f) {
    const float* s = &in[4 * f];
    ASSERT_EQ(data[4 * f], s[1]);
    ASSERT_EQ(data[4 * f + 1], s[0]);
    ASSERT_EQ(data[4 * f + 2], s[0] + s[1] + s[3]);
    ASSERT_EQ(data[4 * f + 3], 0.0f);
  }
  int32_t back[4] = {};
  alib::TBFXMix read{back};
  ASSERT_TRUE(alib::FXGetParameters(fx, &read));
  EXPECT_EQ(back[0], alib::BFX_CHAN2);
  EXPECT_EQ(back[3], alib::BFX_CHANNONE);
  alib::TBFXMix none{};
  EXPECT_FALSE(alib::FXSetParameters(fx, &none));
}

}  // namespace
