// The built-in effect types: processor time per second of stereo audio at
// 44.1 kHz, processed in blocks of 441 frames (10 ms, a device's update
// period).  The label gives it as a share of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "audiolib/AudioEffect.h"
#include "audiolib/AudioLib.h"

namespace tessaron {
namespace {

constexpr uint32_t kEffectsRate = 44100;
// Divides the rate exactly: 44100 / 441 = 100 blocks, so the loop below covers the whole second
// with no frames left over.
constexpr int kBlock = 441;

// Creates a stereo effect and sets its parameters by type; a type without a case comes back with
// none set here.
std::unique_ptr<alib::IAudioEffect> MakeEffect(uint32_t iType) {
  auto effect = alib::detail::CreateBuiltInEffect(iType, kEffectsRate, 2);
  // Static because the parameter structures only point to these arrays, which must outlive this
  // call if an effect keeps the pointer.
  static alib::TBFXEnvNode nodes[] = {{0.0, 0.0f}, {0.3, 1.0f}, {0.7, 0.5f}, {1.0, 1.0f}};
  static int32_t matrix[2] = {alib::BFX_CHAN2, alib::BFX_CHAN1};
  switch (iType) {
    case alib::FX_BFX_VOLUME: {
      alib::TBFXVolume p{alib::BFX_CHANALL, 0.7f};
      effect->SetParameters(&p);
      break;
    }
    case alib::FX_BFX_VOLUME_ENV: {
      // The 4 must match the number of entries in nodes.
      alib::TBFXVolumeEnv p{alib::BFX_CHANALL, 4, nodes, true};
      effect->SetParameters(&p);
      break;
    }
    case alib::FX_BFX_ECHO3: {
      alib::TBFXEcho3 p{0.5f, 0.5f, 0.25f, alib::BFX_CHANALL};
      effect->SetParameters(&p);
      break;
    }
    case alib::FX_BFX_DAMP: {
      alib::TBFXDamp p;
      effect->SetParameters(&p);
      break;
    }
    case alib::FX_BFX_COMPRESSOR: {
      alib::TBFXCompressor p;
      effect->SetParameters(&p);
      break;
    }
    case alib::FX_BFX_COMPRESSOR2: {
      alib::TBFXCompressor2 p;
      effect->SetParameters(&p);
      break;
    }
    case alib::FX_BFX_MIX: {
      alib::TBFXMix p{matrix};
      effect->SetParameters(&p);
      break;
    }
  }
  return effect;
}

// One iteration: one second of audio.
void BM_EffectPerSecondOfStereo(benchmark::State& state) {
  const auto type = uint32_t(state.range(0));
  auto effect = MakeEffect(type);
  std::vector<float> second(size_t(kEffectsRate) * 2);
  // Both channels get the same sine; 440 whole cycles fit the second, so repeating it makes no
  // jump.
  for (size_t f = 0; f < kEffectsRate; ++f)
    second[2 * f] = second[2 * f + 1] = float(0.6 * std::sin(2 * M_PI * 440.0 * double(f) / kEffectsRate));
  std::vector<float> work(second.size());
  uint64_t position = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Blocks are processed in place, so without a fresh copy the volume effect's 0.7 would become
    // 0.49 on the second pass. The copy is not timed.
    work = second;
    state.ResumeTiming();
    for (int f = 0; f + kBlock <= int(kEffectsRate); f += kBlock) {
      alib::TEffectBlock block{position, 1.0, kEffectsRate, 2};
      // Interleaved stereo: frame f starts at sample 2 * f, while position counts frames.
      effect->ProcessBlock(work.data() + size_t(f) * 2, kBlock, block);
      position += kBlock;
    }
    // 44100 wraps to 0, so each iteration starts at position 0, though the effect object stays the
    // same.
    position %= kEffectsRate;
    benchmark::DoNotOptimize(work.data());
  }
  // Inverted rate: processor seconds per iteration, thus per second of audio. 1000 iterations in 2
  // s give 0.002, or 0.2% of a core.
  state.counters["core_share"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// A type added here needs its case in MakeEffect to run with chosen parameters.
BENCHMARK(BM_EffectPerSecondOfStereo)
    ->ArgName("type")
    ->Arg(alib::FX_BFX_VOLUME)
    ->Arg(alib::FX_BFX_VOLUME_ENV)
    ->Arg(alib::FX_BFX_ECHO3)
    ->Arg(alib::FX_BFX_DAMP)
    ->Arg(alib::FX_BFX_COMPRESSOR)
    ->Arg(alib::FX_BFX_COMPRESSOR2)
    ->Arg(alib::FX_BFX_MIX)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
