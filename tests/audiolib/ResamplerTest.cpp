// The device paths' rate converter: lengths, pitch, the same output
// whatever the block sizes it is driven with, and no images or aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audiolib/Resampler.h"

using tessaron::alib::detail::TResampler;

namespace {

// Drives the converter pull-wise in blocks of iBlock output frames over a
// 1 kHz sine of iInRate; returns iOutFrames frames of channel 0.
std::vector<float> Convert(uint32_t iInRate, uint32_t iOutRate, uint32_t iChans, int iBlock, int iOutFrames) {
  TResampler resampler(iInRate, iOutRate, iChans, iBlock);
  std::vector<float> result;
  std::vector<float> out(size_t(iBlock) * iChans);
  uint64_t frame = 0;
  while (int(result.size()) < iOutFrames) {
    const int need = resampler.InputNeeded(iBlock);
    float* in = resampler.InputRegion();
    for (int f = 0; f < need; ++f, ++frame)
      for (uint32_t c = 0; c < iChans; ++c)
        in[size_t(f) * iChans + c] = float(std::sin(2 * M_PI * 1000.0 * double(frame) / iInRate)) * (c + 1) / iChans;
    resampler.CommitInput(need);
    resampler.Produce(out.data(), iBlock);
    for (int f = 0; f < iBlock; ++f) result.push_back(out[size_t(f) * iChans]);
  }
  result.resize(size_t(iOutFrames));
  return result;
}

// What is left after taking out the best-fitting sine of the tone's
// frequency, relative to that sine, in dB: images, aliases and noise.
double UnwantedDb(const std::vector<float>& iOut, double iFrequency, uint32_t iRate) {
  // Least squares over a*sin + b*cos + c, on a part well past the start.
  const size_t from = iOut.size() / 4, to = iOut.size();
  const double w = 2 * M_PI * iFrequency / iRate;
  double ss = 0, sc = 0, cc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s = std::sin(w * double(i)), c = std::cos(w * double(i)), y = iOut[i];
    ss += s * s, sc += s * c, cc += c * c, s1 += s, c1 += c, n += 1, ys += y * s, yc += y * c, y1 += y;
  }
  // Solve the 3x3 normal equations (Cramer).
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double v[3] = {ys, yc, y1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double x[3];
  for (int k = 0; k < 3; ++k) {
    double mk[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) mk[r][c] = c == k ? v[r] : m[r][c];
    x[k] = det(mk) / d;
  }
  double signal = 0, residual = 0;
  for (size_t i = from; i < to; ++i) {
    const double fit = x[0] * std::sin(w * double(i)) + x[1] * std::cos(w * double(i)) + x[2];
    signal += fit * fit;
    residual += (iOut[i] - fit) * (iOut[i] - fit);
  }
  return 10 * std::log10(residual / signal);
}

}  // namespace

// A tone near the top of the band converts without images or aliases: the
// rate converter filters, it does not only interpolate.
TEST(Resampler, LeavesNoAudibleImagesOrAliases) {
  struct TCase {
    uint32_t In, Out;
    double Frequency;
  } cases[] = {{44100, 48000, 15000}, {48000, 44100, 10000}, {44100, 48000, 1000}, {48000, 44100, 19000}};
  for (const TCase& c : cases) {
    TResampler resampler(c.In, c.Out, 2, 512);
    std::vector<float> result, out(2 * 512);
    uint64_t frame = 0;
    while (result.size() < 2 * size_t(c.Out)) {
      const int need = resampler.InputNeeded(512);
      float* in = resampler.InputRegion();
      for (int f = 0; f < need; ++f, ++frame)
        in[2 * f] = in[2 * f + 1] = float(0.5 * std::sin(2 * M_PI * c.Frequency * double(frame) / c.In));
      resampler.CommitInput(need);
      resampler.Produce(out.data(), 512);
      for (int f = 0; f < 512; ++f) result.push_back(out[2 * size_t(f) + 1]);
    }
    EXPECT_EQ(resampler.Shortfall(), 0u);
    EXPECT_LT(UnwantedDb(result, c.Frequency, c.Out), -80.0) << c.Frequency << " Hz " << c.In << " -> " << c.Out;
  }
}

TEST(Resampler, KeepsPitchAndIsSmoothBetweenRates) {
  struct TCase {
    uint32_t In, Out;
  } cases[] = {{44100, 48000}, {48000, 44100}, {22050, 48000}, {96000, 48000}, {48000, 48000}};
  for (const TCase& c : cases) {
    const std::vector<float> out = Convert(c.In, c.Out, 2, 256, int(c.Out));
    int crossings = 0;
    float maxStep = 0;
    // From past the filter's onset (its ringing before the tone starts).
    for (size_t i = 64; i < out.size(); ++i) {
      if (out[i - 1] < 0 && out[i] >= 0) ++crossings;
      maxStep = std::max(maxStep, std::fabs(out[i] - out[i - 1]));
    }
    // One second of a 1 kHz tone is 1000 periods at any output rate.
    EXPECT_NEAR(crossings, 1000, 3) << c.In << " -> " << c.Out;
    // No jumps: a sine of amplitude 0.5 moves at most 2*pi*1000*0.5/rate per frame.
    EXPECT_LT(maxStep, 1.2f * float(2 * M_PI * 1000 * 0.5 / c.Out)) << c.In << " -> " << c.Out;
  }
}

TEST(Resampler, BlockSizeDoesNotChangeTheOutput) {
  const std::vector<float> whole = Convert(44100, 48000, 2, 1024, 9000);
  for (int block : {1, 7, 256, 1000}) {
    const std::vector<float> pieces = Convert(44100, 48000, 2, block, 9000);
    // The same to the converter's rounding (its vector code takes blocks of
    // other sizes), from past the onset of the tone.
    for (size_t i = 64; i < whole.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-5f) << "block " << block << " at " << i;
  }
}

TEST(Resampler, OutputAvailableFollowsTheInputGiven) {
  TResampler resampler(44100, 48000, 1, 256);
  EXPECT_EQ(resampler.OutputAvailable(), 0);
  const int need = resampler.InputNeeded(256);
  float* in = resampler.InputRegion();
  for (int f = 0; f < need; ++f) in[f] = 0.25f;
  resampler.CommitInput(need);
  EXPECT_GE(resampler.OutputAvailable(), 256);
  std::vector<float> out(256);
  resampler.Produce(out.data(), 256);
  // What the filter let through beyond the block waits for the next one.
  EXPECT_LE(resampler.OutputAvailable(), 64);
  // Whatever is available can be produced, and it is the input's value.
  const int more = resampler.OutputAvailable();
  resampler.Produce(out.data(), more);
  for (int i = 0; i < more; ++i) EXPECT_NEAR(out[size_t(i)], 0.25f, 1e-3f);
  EXPECT_EQ(resampler.Shortfall(), 0u);
}

// A channel converted to the device's rate keeps its place and its length:
// its first frame comes out first (the filter's delay is not heard as
// silence before it) and its last frames come out at its end (Flush), so
// an item that follows on the frame where the converted one ends meets it
// without a gap.  A block of constant level: where it rises through half
// its level and where it falls through it again, against the frames its
// length is at the output's rate.  And the lead it reports for the input
// it takes next is where that input comes out (the device's anchors that
// place the next item stand on it).
TEST(Resampler, AChannelKeepsItsFirstFrameAndItsLength) {
  struct TCase {
    uint32_t In, Out;
    int Frames;  // input frames of level 0.5
  };
  for (const TCase c : {TCase{44100, 48000, 8820}, TCase{48000, 44100, 9600}, TCase{22050, 48000, 4410},
                        TCase{32000, 44100, 6400}}) {
    for (int block : {256, 1024}) {
      TResampler resampler(c.In, c.Out, 2, block);
      std::vector<float> result, out(size_t(block) * 2);
      int given = 0;
      bool ended = false;
      for (int round = 0; round < 1000 && !(ended && resampler.OutputAvailable() == 0); ++round) {
        const int need = resampler.InputNeeded(block);
        const int n = std::min(need, c.Frames - given);
        float* in = resampler.InputRegion();
        for (int f = 0; f < 2 * n; ++f) in[f] = 0.5f;
        const double lands = double(result.size()) + resampler.InputLead();
        if (n > 0) {
          EXPECT_NEAR(lands, double(given) * c.Out / c.In, 1.5) << c.In << " -> " << c.Out << " block " << block;
        }
        if (n > 0) resampler.CommitInput(n);
        given += n;
        if (given == c.Frames && n < need) {
          resampler.Flush();
          ended = true;
        }
        const int frames = std::min(block, resampler.OutputAvailable());
        resampler.Produce(out.data(), frames);
        for (int f = 0; f < frames; ++f) result.push_back(out[size_t(f) * 2]);
      }
      int rise = -1, fall = -1;
      for (size_t i = 0; i < result.size(); ++i) {
        if (rise < 0 && result[i] >= 0.25f) rise = int(i);
        if (rise >= 0 && result[i] >= 0.25f) fall = int(i) + 1;
      }
      const int expected = int(std::lround(double(c.Frames) * c.Out / c.In));
      EXPECT_LE(std::abs(rise), 1) << c.In << " -> " << c.Out << " block " << block;
      EXPECT_LE(std::abs(fall - expected), 1) << c.In << " -> " << c.Out << " block " << block;
      EXPECT_LE(std::abs(int(result.size()) - expected), 2) << c.In << " -> " << c.Out << " block " << block;
      EXPECT_EQ(resampler.Shortfall(), 0u);
    }
  }
}
