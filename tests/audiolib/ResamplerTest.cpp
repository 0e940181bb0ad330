// The device paths' rate converter: lengths, pitch, and the same output
// whatever the block sizes it is driven with.
#include <gtest/gtest.h>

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

}  // namespace

TEST(Resampler, KeepsPitchAndIsSmoothBetweenRates) {
  struct TCase {
    uint32_t In, Out;
  } cases[] = {{44100, 48000}, {48000, 44100}, {22050, 48000}, {96000, 48000}, {48000, 48000}};
  for (const TCase& c : cases) {
    const std::vector<float> out = Convert(c.In, c.Out, 2, 256, int(c.Out));
    int crossings = 0;
    float maxStep = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      if (out[i - 1] < 0 && out[i] >= 0) ++crossings;
      maxStep = std::max(maxStep, std::fabs(out[i] - out[i - 1]));
    }
    // One second of a 1 kHz tone is 1000 periods at any output rate.
    EXPECT_NEAR(crossings, 1000, 2) << c.In << " -> " << c.Out;
    // No jumps: a sine of amplitude 0.5 moves at most 2*pi*1000*0.5/rate per frame.
    EXPECT_LT(maxStep, 1.2f * float(2 * M_PI * 1000 * 0.5 / c.Out)) << c.In << " -> " << c.Out;
  }
}

TEST(Resampler, BlockSizeDoesNotChangeTheOutput) {
  const std::vector<float> whole = Convert(44100, 48000, 2, 1024, 9000);
  for (int block : {1, 7, 256, 1000}) {
    const std::vector<float> pieces = Convert(44100, 48000, 2, block, 9000);
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_NEAR(pieces[i], whole[i], 1e-5f) << "block " << block << " at " << i;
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
  EXPECT_LE(resampler.OutputAvailable(), 1);
  // Whatever is available can be produced, and it is the input's value.
  const int more = resampler.OutputAvailable();
  resampler.Produce(out.data(), more);
  for (int i = 0; i < more; ++i) EXPECT_NEAR(out[size_t(i)], 0.25f, 1e-6f);
}
