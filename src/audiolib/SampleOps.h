// Operations on blocks of interleaved float samples, shared by channels,
// mixers, devices, recordings and effects.  All run on the processing side:
// no allocation, no locks.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tessaron::alib::detail {

// The peaks of the first two channels of iFrames frames (a mono block's
// only channel counts for both), raised into ioLeft and ioRight.
inline void PeakLeftRight(const float* iBlock, int iFrames, uint32_t iChans, float& ioLeft,
                          float& ioRight) noexcept {
  const uint32_t right = iChans > 1 ? 1 : 0;
  float l = ioLeft, r = ioRight;
  const float* frame = iBlock;
  for (int i = 0; i < iFrames; ++i, frame += iChans) {
    l = std::max(l, std::fabs(frame[0]));
    r = std::max(r, std::fabs(frame[right]));
  }
  ioLeft = l;
  ioRight = r;
}

// The largest absolute sample of iCount samples (a NaN never wins),
// compared in eight lanes that the compiler turns into vector instructions.
inline float Peak(const float* iSamples, size_t iCount) noexcept {
  float lanes[8] = {};
  size_t i = 0;
  for (; i + 8 <= iCount; i += 8)
    for (size_t k = 0; k < 8; ++k) {
      const float x = std::fabs(iSamples[i + k]);
      lanes[k] = lanes[k] < x ? x : lanes[k];
    }
  float p = 0;
  for (const float lane : lanes) p = p < lane ? lane : p;
  for (; i < iCount; ++i) {
    const float x = std::fabs(iSamples[i]);
    p = p < x ? x : p;
  }
  return p;
}

// Multiplies iCount samples by iGain.
inline void ApplyGain(float* ioSamples, size_t iCount, float iGain) noexcept {
  if (iGain == 1.0f) return;
  for (size_t i = 0; i < iCount; ++i) ioSamples[i] *= iGain;
}

// Frame i of iFrames gets the gain iStart + i * iStep (computed in double,
// so a long ramp ends where it should).
inline void ApplyGainRamp(float* ioFrames, int iFrames, uint32_t iChans, double iStart, double iStep) noexcept {
  float* frame = ioFrames;
  for (int i = 0; i < iFrames; ++i, frame += iChans) {
    const float g = float(iStart + iStep * double(i));
    for (uint32_t c = 0; c < iChans; ++c) frame[c] *= g;
  }
}

// Whether channel iChannel (0-based) is in a channel selection (-1: all).
inline bool ChannelSelected(int32_t iSelection, uint32_t iChannel) noexcept {
  return iSelection == -1 || (iChannel < 32 && (uint32_t(iSelection) >> iChannel) & 1u);
}

// Adds a block of iChans channels onto a block of iOuts output channels, the
// way a stream is placed on a device's speakers: iPair 0 is the whole
// device (channels in order, a mono block on the first two outputs, every
// channel folded into a mono output), else the speaker pair iPair (1-based)
// gets the block folded to two channels; iSide 1 or 2 puts the block folded
// to one signal on the pair's left or right speaker only.  A pair the
// device lacks counts as the whole device.
inline void MappedAdd(float* ioOut, uint32_t iOuts, const float* iIn, uint32_t iChans, int iFrames, uint32_t iPair,
                      uint32_t iSide) noexcept {
  if (iPair > 0 && 2 * (iPair - 1) >= iOuts) iPair = 0;
  if (iPair == 0 && iSide == 0) {
    if (iChans == 1) {
      for (int f = 0; f < iFrames; ++f) {
        ioOut[size_t(f) * iOuts] += iIn[f];
        if (iOuts > 1) ioOut[size_t(f) * iOuts + 1] += iIn[f];
      }
    } else if (iOuts == 1) {
      const float scale = 1.0f / float(iChans);
      for (int f = 0; f < iFrames; ++f) {
        float sum = 0;
        for (uint32_t c = 0; c < iChans; ++c) sum += iIn[size_t(f) * iChans + c];
        ioOut[size_t(f)] += sum * scale;
      }
    } else {
      const uint32_t n = std::min(iChans, iOuts);
      for (int f = 0; f < iFrames; ++f)
        for (uint32_t c = 0; c < n; ++c) ioOut[size_t(f) * iOuts + c] += iIn[size_t(f) * iChans + c];
    }
    return;
  }
  const uint32_t left = iPair == 0 ? 0 : 2 * (iPair - 1);
  const uint32_t right = left + 1 < iOuts ? left + 1 : left;
  if (iSide != 0 || iChans == 1) {
    // One signal: a mono stream, or a stream folded down onto one speaker.
    const float scale = 1.0f / float(iChans);
    for (int f = 0; f < iFrames; ++f) {
      float sum = 0;
      for (uint32_t c = 0; c < iChans; ++c) sum += iIn[size_t(f) * iChans + c];
      sum *= scale;
      if (iSide != 2) ioOut[size_t(f) * iOuts + left] += sum;
      if (iSide != 1 && (iSide == 2 || right != left)) ioOut[size_t(f) * iOuts + right] += sum;
    }
    return;
  }
  // Two or more channels on one pair: the first two.
  for (int f = 0; f < iFrames; ++f) {
    ioOut[size_t(f) * iOuts + left] += iIn[size_t(f) * iChans];
    ioOut[size_t(f) * iOuts + right] += iIn[size_t(f) * iChans + 1];
  }
}

}  // namespace tessaron::alib::detail
