// A streaming sample-rate converter for the device paths (output devices
// whose rate differs from a channel's, recordings at a rate the input does
// not offer).  Cubic (Catmull-Rom) interpolation: cheap, no allocation after
// construction, good enough for monitoring and broadcast-level material
// without a long filter's latency.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tessaron::alib::detail {

class TResampler {
 public:
  // iInRate frames in become iOutRate frames out; iMaxOut is the most output
  // frames one Produce call asks for.
  TResampler(uint32_t iInRate, uint32_t iOutRate, uint32_t iChans, int iMaxOut)
      : fChans(iChans),
        fStep(double(iInRate) / double(iOutRate)),
        fCapacity(int(std::ceil(double(iMaxOut) * fStep)) + 8),
        fBuffer(new float[size_t(fCapacity) * iChans]) {
    Reset();
  }

  uint32_t Chans() const noexcept { return fChans; }
  double Step() const noexcept { return fStep; }
  bool Passthrough() const noexcept { return fStep == 1.0; }

  // Starts over: history of silence.
  void Reset() noexcept {
    std::memset(fBuffer.get(), 0, size_t(fCapacity) * fChans * sizeof(float));
    fCount = 1;  // one frame of silence as the history before the first
    fPos = 1.0;
  }

  // Input frames that the next Produce(iFrames) will ask for (at most).
  int InputNeeded(int iFrames) const noexcept {
    const int need = int(std::floor(fPos + double(iFrames - 1) * fStep)) + 3;
    return std::max(0, need - fCount);
  }
  // Where the input frames go, and how far (in output frames) the frame at
  // the start of that region lies ahead of the next output frame.
  float* InputRegion() noexcept { return fBuffer.get() + size_t(fCount) * fChans; }
  double InputLead() const noexcept { return (double(fCount) - fPos) / fStep; }
  void CommitInput(int iFrames) noexcept { fCount += iFrames; }

  // Output frames the input committed so far is enough for.
  int OutputAvailable() const noexcept {
    // Output k needs input up to floor(fPos + k * fStep) + 2 < fCount.
    const double room = (double(fCount - 2) - fPos) / fStep;
    return room <= 0 ? 0 : int(std::ceil(room));
  }

  // Produces iFrames output frames from the input committed before (at least
  // InputNeeded(iFrames) frames of it).
  void Produce(float* oOut, int iFrames) noexcept {
    const uint32_t c = fChans;
    const float* b = fBuffer.get();
    for (int k = 0; k < iFrames; ++k) {
      const int i = int(fPos);
      const float t = float(fPos - double(i));
      const float* p0 = b + size_t(i - 1) * c;
      const float* p1 = p0 + c;
      const float* p2 = p1 + c;
      const float* p3 = p2 + c;
      for (uint32_t ch = 0; ch < c; ++ch) {
        const float a0 = p1[ch];
        const float a1 = 0.5f * (p2[ch] - p0[ch]);
        const float a2 = p0[ch] - 2.5f * p1[ch] + 2.0f * p2[ch] - 0.5f * p3[ch];
        const float a3 = 0.5f * (p3[ch] - p0[ch]) + 1.5f * (p1[ch] - p2[ch]);
        oOut[size_t(k) * c + ch] = ((a3 * t + a2) * t + a1) * t + a0;
      }
      fPos += fStep;
    }
    // Keep the frame before the next output position as history.
    const int drop = std::max(0, std::min(int(fPos) - 1, fCount));
    if (drop > 0) {
      std::memmove(fBuffer.get(), fBuffer.get() + size_t(drop) * c, size_t(fCount - drop) * c * sizeof(float));
      fCount -= drop;
      fPos -= drop;
    }
  }

 private:
  const uint32_t fChans;
  const double fStep;
  const int fCapacity;
  std::unique_ptr<float[]> fBuffer;
  int fCount = 0;
  double fPos = 0;
};

}  // namespace tessaron::alib::detail
