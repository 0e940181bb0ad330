// The cost of one JACK period of the multichannel interface layer: eight
// output and eight input ports in groups of two, each group's procedure
// filling or taking one period (the JACK callback itself adds only the
// port buffer lookups).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audiolib/AsioJack.h"

using namespace tessaron::alib;
using namespace tessaron::alib::detail;

namespace {

uint32_t FillProc(bool, uint32_t, void* iBuffer, uint32_t iLength, void*) {
  auto* out = static_cast<float*>(iBuffer);
  for (uint32_t i = 0; i < iLength / 4; ++i) out[i] = 0.25f;
  return iLength;
}

uint32_t TakeProc(bool, uint32_t, void* iBuffer, uint32_t iLength, void* iUser) {
  benchmark::DoNotOptimize(static_cast<const float*>(iBuffer)[0]);
  return iLength;
}

// Arguments: the period in frames, and the groups' rate (48000: the
// driver's own, 44100: converted).
void BM_AsioChannelGroupPeriod(benchmark::State& state) {
  const uint32_t period = uint32_t(state.range(0));
  const uint32_t rate = uint32_t(state.range(1));
  const uint32_t format = uint32_t(state.range(2));
  TAsioEngine engine(8, 8, 48000);
  for (uint32_t c = 0; c < 8; c += 2)
    for (bool input : {false, true}) {
      engine.Enable(input, c, input ? &TakeProc : &FillProc, nullptr);
      engine.Join(input, c + 1, int(c));
      engine.SetFormat(input, c, format);
      engine.SetRate(input, c, rate);
    }
  engine.Start();
  std::vector<std::vector<float>> outs(8, std::vector<float>(period)), ins(8, std::vector<float>(period, 0.1f));
  std::vector<float*> outPtrs;
  std::vector<const float*> inPtrs;
  for (auto& o : outs) outPtrs.push_back(o.data());
  for (auto& i : ins) inPtrs.push_back(i.data());
  for (auto _ : state) {
    engine.RunPeriod(outPtrs.data(), inPtrs.data(), period);
    benchmark::DoNotOptimize(outs[7][period - 1]);
  }
  engine.Stop();
  state.SetItemsProcessed(int64_t(state.iterations()) * period);
  state.counters["periods/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AsioChannelGroupPeriod)
    ->ArgNames({"period", "rate", "format"})
    ->Args({256, 48000, ASIO_FORMAT_FLOAT})
    ->Args({256, 48000, ASIO_FORMAT_16BIT})
    ->Args({256, 44100, ASIO_FORMAT_FLOAT})
    ->Args({64, 48000, ASIO_FORMAT_FLOAT})
    ->Args({1024, 44100, ASIO_FORMAT_16BIT});

}  // namespace
