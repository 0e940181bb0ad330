// Processing speed of tempo streams in multiples of real time: 10 s of
// stereo 44.1 kHz float data from a push stream (no decoding cost) through a
// tempo stream, pulled in device-sized blocks (10 ms) and in large offline
// blocks, with tempo only and with tempo and pitch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audiolib/AudioLib.h"

namespace tessaron {
namespace {

constexpr uint32_t kTempoRate = 44100;
constexpr uint32_t kTempoSeconds = 10;

const std::vector<float>& Material() {
  static const std::vector<float> data = [] {
    std::vector<float> d(size_t(kTempoRate) * kTempoSeconds * 2);
    for (size_t f = 0; f < d.size() / 2; ++f) {
      const double t = double(f) / kTempoRate;
      d[2 * f] = float(0.4 * std::sin(2 * M_PI * (220 + 40 * t) * t));
      d[2 * f + 1] = float(0.3 * std::sin(2 * M_PI * 330 * t + 0.5));
    }
    return d;
  }();
  return data;
}

void EnsureLibrary() {
  static const bool ready = [] {
    alib::Init(0, kTempoRate, 0);
    return true;
  }();
  (void)ready;
}

// Args: tempo percent, pitch semitones, frames per pull.
void BM_TempoStream(benchmark::State& state) {
  EnsureLibrary();
  const std::vector<float>& material = Material();
  const auto tempo = float(state.range(0));
  const auto pitch = float(state.range(1));
  const auto block = uint32_t(state.range(2));
  std::vector<float> out(size_t(block) * 2);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    alib::Handle source =
        alib::StreamCreate(kTempoRate, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, alib::StreamProcPush(), nullptr);
    alib::StreamPutData(source, material.data(), uint32_t(material.size() * 4) | alib::STREAMPROC_END);
    alib::Handle stream = alib::TempoCreate(source, alib::STREAM_DECODE | alib::FX_FREESOURCE);
    alib::ChannelSetAttribute(stream, alib::ATTRIB_TEMPO, tempo);
    alib::ChannelSetAttribute(stream, alib::ATTRIB_TEMPO_PITCH, pitch);
    state.ResumeTiming();
    uint64_t bytes = 0;
    for (uint32_t got; (got = alib::ChannelGetData(stream, out.data(), block * 8)) != alib::NO_DATA;) bytes += got;
    state.PauseTiming();
    const double expected = double(material.size() * 4) / (1.0 + tempo / 100.0);
    if (std::fabs(double(bytes) - expected) > expected * 0.01) state.SkipWithError("wrong output length");
    alib::StreamFree(stream);
    state.ResumeTiming();
    seconds += kTempoSeconds;  // of the item, whatever the tempo
  }
  // Seconds of the item processed per second: multiples of real time.
  state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TempoStream)
    ->ArgNames({"tempo", "pitch", "block"})
    ->Args({10, 0, 441})
    ->Args({10, 0, 16384})
    ->Args({10, 2, 441})
    ->Args({-20, 3, 16384})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
