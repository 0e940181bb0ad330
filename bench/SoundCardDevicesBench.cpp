// Sound-card devices on a private JACK server (dummy driver, 48 kHz,
// 256-frame periods): the time from a stream's start to its first sample
// coming back through JACK, with the library's buffered and direct device
// modes; and the render cost of one JACK period of a device mixer with 8
// playing file sources, as the driver's callback pays it.
//
// The latency benchmark needs jackd (package jackd2); without it the case
// reports an error and the others run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchJack.h"
#include "BenchWav.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"

using namespace tessaron;

namespace {

namespace fs = std::filesystem;

using bench::FindJackDevices;
using bench::Jack;

// A stream of constant 0.5 (after its start every sample is heard).
uint32_t ConstantProc(alib::Handle, void* iBuffer, uint32_t iLength, void*) {
  auto* out = static_cast<float*>(iBuffer);
  for (uint32_t i = 0; i < iLength / 4; ++i) out[i] = 0.5f;
  return iLength;
}

struct TArrival {
  std::atomic<int64_t> HeardAt{0};  // steady-clock nanoseconds of the first loud sample
  static bool Proc(alib::Handle, const void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TArrival*>(iUser);
    const auto* in = static_cast<const float*>(iBuffer);
    if (self->HeardAt.load() == 0)
      for (uint32_t i = 0; i < iLength / 4; ++i)
        if (std::fabs(in[i]) > 0.25f) {
          self->HeardAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
          break;
        }
    return true;
  }
};

// Start to first sample heard, through JACK and back (the recording
// delivers every 5 ms, so up to 5 ms of that is the measurement's own).
// Argument: 0 buffered mode, 1 direct mode.
void BM_JackStartToFirstSampleHeard(benchmark::State& ioState) {
  if (!Jack().Ready()) {
    ioState.SkipWithError("jackd did not start (package jackd2)");
    return;
  }
  uint32_t output = 0;
  int input = -1;
  FindJackDevices(output, input);
  if (output == 0 || input < 0) {
    ioState.SkipWithError("no JACK devices");
    return;
  }
  const uint32_t flags = ioState.range(0) ? alib::DEVICE_DIRECT : 0;
  alib::Init(int(output), 48000, flags);
  alib::SetDevice(output);
  alib::RecordInit(input);
  alib::RecordSetDevice(uint32_t(input));
  TArrival arrival;
  const alib::Handle recording =
      alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(5), &TArrival::Proc, &arrival);
  test::ConnectJackLoopback();
  double total = 0;
  for (auto _ : ioState) {
    arrival.HeardAt.store(0);
    alib::SetDevice(output);
    const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &ConstantProc, nullptr);
    test::ConnectJackLoopback();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    arrival.HeardAt.store(0);
    const auto start = std::chrono::steady_clock::now();
    alib::ChannelPlay(stream, false);
    while (arrival.HeardAt.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds =
        double(arrival.HeardAt.load() - start.time_since_epoch().count()) / 1e9;
    ioState.SetIterationTime(seconds > 0 ? seconds : 5.0);
    total += seconds;
    alib::StreamFree(stream);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ioState.counters["ms"] = benchmark::Counter(1000.0 * total / double(ioState.iterations()));
  alib::ChannelStop(recording);
  alib::RecordSetDevice(uint32_t(input));
  alib::RecordFree();
  alib::SetDevice(output);
  alib::Free();
}
BENCHMARK(BM_JackStartToFirstSampleHeard)->ArgName("direct")->Arg(0)->Arg(1)->UseManualTime()->Iterations(10);

// One 256-frame period of a 48 kHz stereo device mixer with 8 playing file
// sources (44.1 kHz, so each is converted), pulled as the driver's callback
// pulls it.
void BM_DeviceMixerPeriodWith8Sources(benchmark::State& ioState) {
  alib::Init(0, 44100, 0);
  const fs::path dir = fs::temp_directory_path() / ("tessaron-bench-mix-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<int16_t> data(size_t(44100) * 30 * 2);
  for (size_t f = 0; f < data.size() / 2; ++f)
    data[2 * f] = data[2 * f + 1] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(f) / 44100.0));
  const alib::Handle mixer =
      alib::MixerStreamCreate(48000, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP);
  std::vector<alib::Handle> sources;
  for (int i = 0; i < 8; ++i) {
    const std::string path = (dir / ("s" + std::to_string(i) + ".wav")).string();
    bench::WriteStereoWav16(path, 44100, data);
    const alib::Handle s = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    alib::MixerStreamAddChannel(mixer, s, alib::MIXER_CHAN_BUFFER);
    sources.push_back(s);
  }
  std::vector<float> period(256 * 2);
  // The decoders fill their buffers before the clock starts.
  alib::ChannelGetData(mixer, period.data(), uint32_t(period.size() * 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t periods = 0;
  for (auto _ : ioState) {
    {
      alib::detail::TDriverCallbackScope driver;
      alib::ChannelGetData(mixer, period.data(), uint32_t(period.size() * 4));
    }
    benchmark::DoNotOptimize(period[0]);
    // Real time between periods, so the decoders keep ahead as they would.
    if (++periods % 64 == 0) {
      ioState.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ioState.ResumeTiming();
    }
  }
  ioState.counters["period_share_%"] = benchmark::Counter(
      double(ioState.iterations()) * (256.0 / 48000.0) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (alib::Handle s : sources) alib::StreamFree(s);
  alib::StreamFree(mixer);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_DeviceMixerPeriodWith8Sources)->Iterations(20000);

}  // namespace
