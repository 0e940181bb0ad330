// The sound-card device's per-period work: rate conversion of one channel
// for one JACK period (256 frames at 48 kHz from a 44.1 kHz source), in
// multiples of real time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audiolib/Resampler.h"

namespace tessaron {
namespace {

void BM_ResampleOneJackPeriod(benchmark::State& ioState) {
  constexpr int kPeriod = 256;
  const uint32_t chans = uint32_t(ioState.range(0));
  alib::detail::TResampler resampler(44100, 48000, chans, kPeriod);
  std::vector<float> out(size_t(kPeriod) * chans);
  uint64_t frame = 0;
  for (auto _ : ioState) {
    const int need = resampler.InputNeeded(kPeriod);
    float* in = resampler.InputRegion();
    for (int f = 0; f < need; ++f, ++frame)
      for (uint32_t c = 0; c < chans; ++c) in[size_t(f) * chans + c] = float(std::sin(double(frame) * 0.0142));
    resampler.CommitInput(need);
    resampler.Produce(out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of audio converted per second of CPU time.
  ioState.counters["x_realtime"] =
      benchmark::Counter(double(ioState.iterations()) * double(kPeriod) / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleOneJackPeriod)->Arg(1)->Arg(2)->Arg(8);

}  // namespace
}  // namespace tessaron
