#include "audiolib/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audiolib/FFmpegLibrary.h"

namespace tessaron::alib::detail {

TResampler::TResampler(uint32_t iInRate, uint32_t iOutRate, uint32_t iChans, int iMaxOut)
    : fChans(iChans), fOutRate(iOutRate), fStep(double(iInRate) / double(iOutRate)) {
  iMaxOut = std::max(iMaxOut, 1);
  if (!Passthrough()) {
    // The default filter is 32 taps of the lower rate: it holds back about
    // half of them, scaled when it converts down.
    fSlack = int(std::ceil(16.0 * std::max(1.0, fStep))) + 8;
  }
  fInCapacity = int(std::ceil(double(iMaxOut) * fStep)) + fSlack + 8;
  fOutCapacity = iMaxOut + 2 * int(std::ceil(double(fSlack) / fStep)) + 64;
  fIn.reset(new float[size_t(fInCapacity) * fChans]());
  fOut.reset(new float[size_t(fOutCapacity) * fChans]());
  if (Passthrough()) return;
  AVChannelLayout layout;
  ff::av_channel_layout_default(&layout, int(fChans));
  const int made = ff::swr_alloc_set_opts2(&fSwr, &layout, AV_SAMPLE_FMT_FLT, int(iOutRate), &layout, AV_SAMPLE_FMT_FLT,
                                       int(iInRate), 0, nullptr);
  ff::av_channel_layout_uninit(&layout);
  if (made < 0 || !fSwr || ff::swr_init(fSwr) < 0) {
    ff::swr_free(&fSwr);
    throw std::bad_alloc();
  }
  // Converting silence of the largest input block grows the converter's own
  // buffers now, not on the processing side; the silence is the filter's
  // history.  A whole number of the rates' common periods of it, so that the
  // output grid starts in the same phase whatever the block size.
  const uint32_t period = iInRate / std::gcd(iInRate, iOutRate);
  int warm = fInCapacity;
  if (period <= 65536) warm = int((uint32_t(fInCapacity) + period - 1) / period * period);
  const auto* in = reinterpret_cast<const uint8_t*>(fIn.get());
  auto* out = reinterpret_cast<uint8_t*>(fOut.get());
  for (int done = 0; done < warm;) {
    const int n = std::min(fInCapacity, warm - done);
    ff::swr_convert(fSwr, &out, fOutCapacity, &in, n);
    done += n;
  }
  std::memset(fOut.get(), 0, size_t(fOutCapacity) * fChans * sizeof(float));
  Reset();
}

void TResampler::Reset() noexcept {
  fOutCount = 0;
  fFlushed = false;
  fDiscard = fSwr ? int(std::lround(double(ff::swr_get_delay(fSwr, fOutRate)))) : 0;
}

TResampler::~TResampler() { ff::swr_free(&fSwr); }

int TResampler::InputNeeded(int iFrames) const noexcept {
  if (iFrames <= fOutCount) return 0;
  const int need = int(std::ceil(double(iFrames - fOutCount + fDiscard) * fStep)) + fSlack;
  return std::min(need, fInCapacity);
}

double TResampler::InputLead() const noexcept {
  // What the converter holds, in output frames, less what of it is still to
  // be dropped (its history, not input).
  const double held = fSwr ? double(ff::swr_get_delay(fSwr, fOutRate)) : 0.0;
  return double(fOutCount) + held - double(fDiscard);
}

void TResampler::CommitInput(int iFrames) noexcept {
  iFrames = std::clamp(iFrames, 0, fInCapacity);
  if (iFrames == 0) return;
  fFlushed = false;
  const int room = fOutCapacity - fOutCount;
  float* dest = fOut.get() + size_t(fOutCount) * fChans;
  if (!fSwr) {
    const int n = std::min(iFrames, room);
    std::memcpy(dest, fIn.get(), size_t(n) * fChans * sizeof(float));
    fOutCount += n;
    return;
  }
  const auto* in = reinterpret_cast<const uint8_t*>(fIn.get());
  auto* out = reinterpret_cast<uint8_t*>(dest);
  Take(ff::swr_convert(fSwr, &out, room, &in, iFrames));
}

void TResampler::Flush() noexcept {
  if (!fSwr || fFlushed) return;
  // The real frames the filter holds: its delay, less what is still to be
  // dropped of its history.  Silence pushes them out and leaves the filter
  // as it was made (silence as its history), with no allocation.
  const int tail = int(std::lround(double(ff::swr_get_delay(fSwr, fOutRate)))) - fDiscard;
  if (tail > 0) {
    const int zeros = std::min(fInCapacity, fSlack);
    std::memset(fIn.get(), 0, size_t(zeros) * fChans * sizeof(float));
    const int before = fOutCount;
    CommitInput(zeros);
    fOutCount = std::min(fOutCount, before + tail);
  }
  fFlushed = true;
}

void TResampler::Take(int iMade) noexcept {
  if (iMade <= 0) return;
  float* made = fOut.get() + size_t(fOutCount) * fChans;
  const int drop = std::min(fDiscard, iMade);
  if (drop > 0) {
    std::memmove(made, made + size_t(drop) * fChans, size_t(iMade - drop) * fChans * sizeof(float));
    fDiscard -= drop;
  }
  fOutCount += iMade - drop;
}

void TResampler::Produce(float* oOut, int iFrames) noexcept {
  const int n = std::min(iFrames, fOutCount);
  std::memcpy(oOut, fOut.get(), size_t(n) * fChans * sizeof(float));
  if (n < iFrames) {
    std::memset(oOut + size_t(n) * fChans, 0, size_t(iFrames - n) * fChans * sizeof(float));
    fShortfall += uint64_t(iFrames - n);
  }
  fOutCount -= n;
  if (fOutCount > 0) std::memmove(fOut.get(), fOut.get() + size_t(n) * fChans, size_t(fOutCount) * fChans * sizeof(float));
}

}  // namespace tessaron::alib::detail
