// ProcessFile of a file chain: one hour of 16-bit stereo at 44.1 kHz (a WAV
// file on disk) through [Amplification, Compressor, Echo/Delay], one pass,
// the result streamed in blocks into a 32-bit float temporary file.  Beside
// it, its peer: sox taking the same hour through gain, compand and echo into
// a 32-bit float file.  "xRealTime" says how many times faster than real
// time the hour went through, "PeakMB" the largest resident memory while it
// did (the benchmark process's, reset before the run; sox's own).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <vector>

#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/BassFXDSPPlugins.h"
#include "audiolib/AudioLib.h"
#include "devices/DSPPluginList.h"
#include "framework/MessageDispatcher.h"
#include "interfaces/InstanceData.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

constexpr uint32_t kChainRate = 44100;
constexpr uint64_t kChainSeconds = 3600;

// A sine sweep with some level changes, written a second at a time.
std::string WriteHour() {
  const std::string path = (std::filesystem::temp_directory_path() / "tessaron-dspchain-bench.wav").string();
  std::ofstream out(path, std::ios::binary);
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = uint32_t(kChainSeconds * kChainRate * 4);
  out.write("RIFF", 4);
  put32(36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(16);
  put16(1);
  put16(2);
  put32(kChainRate);
  put32(kChainRate * 4);
  put16(4);
  put16(16);
  out.write("data", 4);
  put32(bytes);
  std::vector<int16_t> second(kChainRate * 2);
  for (uint64_t s = 0; s < kChainSeconds; ++s) {
    const double level = 0.2 + 0.7 * double(s % 10) / 10.0;
    for (uint32_t f = 0; f < kChainRate; ++f) {
      const double t = double(s * kChainRate + f) / kChainRate;
      second[2 * f] = int16_t(32767 * level * std::sin(2 * M_PI * (220 + 30 * std::sin(t / 7)) * t));
      second[2 * f + 1] = int16_t(32767 * level * std::sin(2 * M_PI * 330 * t));
    }
    out.write(reinterpret_cast<const char*>(second.data()), std::streamsize(second.size() * 2));
  }
  return path;
}

// The process's resident high-water mark starts again from what it holds now.
void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The process's resident high-water mark, in MB.
double PeakMemoryMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      double kb = 0;
      fields >> kb;
      return kb / 1024.0;
    }
  return 0;
}

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

void BM_ProcessFileOneHourThreeEffects(benchmark::State& iState) {
  alib::Init(0, kChainRate, 0);
  const std::string path = WriteHour();
  TRef<IInstanceData> instance(test::NewTestInstance().get());
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(instance);
  TRef<TAmplificationDSPPlugin> amp = CreateObject<TAmplificationDSPPlugin>(instance);
  amp->SetParameter(0, TVariant(3));
  TRef<TEchoDelayDSPPlugin> echo = CreateObject<TEchoDelayDSPPlugin>(instance);
  echo->SetAllParameters({TVariant(1.0), TVariant(0.3), TVariant(0.25)});
  TRef<TCompressorDSPPlugin> compressor = CreateObject<TCompressorDSPPlugin>(instance);
  for (IBassDSPPlugin* e : {static_cast<IBassDSPPlugin*>(amp.get()), static_cast<IBassDSPPlugin*>(compressor.get()),
                            static_cast<IBassDSPPlugin*>(echo.get())})
    chain->Add(TRef<IInterface>(e));
  int64_t bytes = 0;
  ResetPeakMemory();
  const double before = PeakMemoryMB();
  for (auto _ : iState) {
    TRef<IFileData> input(new TStreamFileData(std::make_unique<TFileStream>(path, fomOpenRead)));
    TRef<IFileData> result = chain->ProcessFile(input, nullptr);
    bytes = result->GetSize();
    benchmark::DoNotOptimize(bytes);
  }
  iState.counters["xRealTime"] =
      benchmark::Counter(double(kChainSeconds) * double(iState.iterations()), benchmark::Counter::kIsRate);
  iState.counters["ResultMB"] = double(bytes) / 1e6;
  iState.counters["PeakMB"] = PeakMemoryMB();
  iState.counters["PeakGrowthMB"] = PeakMemoryMB() - before;
  chain = nullptr;
  std::filesystem::remove(path);
  alib::Free();
}
BENCHMARK(BM_ProcessFileOneHourThreeEffects)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_SoxOneHourThreeEffects(benchmark::State& iState) {
  if (!HaveSox()) {
    iState.SkipWithError("sox is not installed");
    for (auto _ : iState) {
    }
    return;
  }
  const std::string path = WriteHour();
  const std::string out = (std::filesystem::temp_directory_path() / "tessaron-dspchain-bench-sox.wav").string();
  double peak = 0;
  for (auto _ : iState) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execlp("sox", "sox", "-q", "-V1", path.c_str(), "-b", "32", "-e", "floating-point", out.c_str(), "gain", "3",
               "compand", "0.01,0.1", "-60,-60,-20,-15,0,-10", "echo", "1", "0.7", "1000", "0.25",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) iState.SkipWithError("sox failed");
    peak = std::max(peak, double(usage.ru_maxrss) / 1024.0);
  }
  iState.counters["xRealTime"] =
      benchmark::Counter(double(kChainSeconds) * double(iState.iterations()), benchmark::Counter::kIsRate);
  iState.counters["PeakMB"] = peak;
  std::filesystem::remove(out);
  std::filesystem::remove(path);
}
BENCHMARK(BM_SoxOneHourThreeEffects)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace tessaron
