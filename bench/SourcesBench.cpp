// Sources on the program's devices: the processor time that playing 8
// sources on the no-audio device costs (per hour of playing, and as a share
// of one core), and the time from a source's Start to its first frame in
// the mix.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchWav.h"
#include "app/DatabaseList.h"
#include "audio/BassMixSource.h"
#include "devices/NoAudioDevice.h"
#include "framework/MessageDispatcher.h"
#include "model/SilencePlaylistItem.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

constexpr uint32_t kSourceRate = 44100;

class TBenchManager : public TInterfacedObject, public virtual IBassManager {
 public:
  TBassOptions GetOptions() override { return {}; }
  void AcquireRecordDevice(int32_t) override {}
  void ReleaseRecordDevice(int32_t) override {}
  TRef<IBassMixPlaybackDevice> GetNoPlaybackDevice() override { return {}; }
};

// The tests' small instance with a library manager among its clients.
TRef<test::TTestInstance> NewBenchInstance() {
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  TRef<TClientList> clients(new TClientList());
  clients->AddStrong(TRef<IInterface>(new TBenchManager()));
  instance->SetClients(TRef<IClientList>(clients.get()));
  return instance;
}

std::string BenchFile(int iIndex, double iSeconds, bool iConstant) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("tessaron-sources-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  const std::string path =
      (dir / ((iConstant ? "c" : "s") + std::to_string(iIndex) + "_" + std::to_string(int(iSeconds)) + ".wav")).string();
  if (std::filesystem::exists(path)) return path;
  const uint32_t frames = uint32_t(iSeconds * kSourceRate);
  std::vector<int16_t> data(size_t(frames) * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    const double v = iConstant ? 0.5 : 0.3 * std::sin(2 * M_PI * (200.0 + 50 * iIndex) * f / kSourceRate);
    data[2 * f] = data[2 * f + 1] = int16_t(std::lrint(v * 32767));
  }
  bench::WriteStereoWav16(path, kSourceRate, data);
  return path;
}

// The process's threads by name (digits dropped, so that the readers of
// all sources count as one): processor seconds and voluntary sleeps.
struct TThreadUse {
  double Cpu = 0;
  double Sleeps = 0;
};
std::map<std::string, TThreadUse> ThreadUse() {
  std::map<std::string, TThreadUse> result;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream commFile(task.path() / "comm");
    std::string comm, name;
    std::getline(commFile, comm);
    for (char c : comm)
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ') name += c;
    // Nanoseconds on the processor (the scheduler's own count).
    std::ifstream schedstat(task.path() / "schedstat");
    double runNs = 0;
    schedstat >> runNs;
    std::ifstream status(task.path() / "status");
    double sleeps = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) sleeps = std::stod(line.substr(24));
    TThreadUse& use = result[name];
    use.Cpu += runNs / 1e9;
    use.Sleeps += sleeps;
  }
  return result;
}

double ProcessCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

TRef<IPlaylistItem> NewItem(const TRef<IInstanceData>& iInstance) {
  return TRef<IPlaylistItem>(CreateObject<TSilencePlaylistItem>(iInstance).get());
}

// 8 file sources playing on the no-audio device for 5 s of real time; the
// process's processor time over that span, scaled to an hour of playing.
void BM_NoAudioEightSourcesCpu(benchmark::State& state) {
  alib::Init(0, kSourceRate, 0);
  TRef<test::TTestInstance> instance = NewBenchInstance();
  TRef<IInstanceData> inst(instance.get());
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    TRef<TBassNoPlaybackDevice> device = CreateObject<TBassNoPlaybackDevice>(inst);
    std::vector<TRef<IAudioSource>> sources;
    for (int i = 0; i < 8; ++i) sources.push_back(device->BuildFileSource(NewItem(inst), BenchFile(i, 30, false)));
    for (auto& s : sources) s->Start();
    const double cpu0 = ProcessCPUSeconds();
    const auto threads0 = ThreadUse();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    cpu += ProcessCPUSeconds() - cpu0;
    const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    wall += span;
    // Where the time goes and how often each kind of thread wakes.
    for (const auto& [name, use] : ThreadUse()) {
      auto before = threads0.find(name);
      const TThreadUse base = before == threads0.end() ? TThreadUse{} : before->second;
      const double wakes = (use.Sleeps - base.Sleeps) / span;
      if (wakes < 0.5 && use.Cpu - base.Cpu < 0.0005) continue;
      state.counters["wakes_per_s_" + name] = wakes;
      state.counters["cpu_ms_per_s_" + name] = (use.Cpu - base.Cpu) * 1000.0 / span;
    }
    for (auto& s : sources) s->Stop();
    sources.clear();
    device = nullptr;
  }
  state.counters["cpu_s_per_hour"] = cpu / wall * 3600.0;
  state.counters["core_percent"] = cpu / wall * 100.0;
  instance = nullptr;
  alib::Free();
}
BENCHMARK(BM_NoAudioEightSourcesCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// From Start to the first frame of the source in a decoding mixer pulled
// right after it: the time of Start and of the first block that carries
// the source, and the frames of silence before it.
void BM_StartToFirstFrameInTheMix(benchmark::State& state) {
  alib::Init(0, kSourceRate, 0);
  TRef<test::TTestInstance> instance = NewBenchInstance();
  TRef<IInstanceData> inst(instance.get());
  const alib::Handle mixerChannel =
      alib::MixerStreamCreate(kSourceRate, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP);
  TRef<IBassMixer> mixer(new TBaseBassMixer(inst, mixerChannel));
  TRef<IAudioSource> source = TRef<IAudioSource>(TBassMixCueableSource::CreateFromURL(
      inst, NewItem(inst), BenchFile(0, 5, true), mixer, 0, alib::SAMPLE_FLOAT));
  std::vector<float> block(441 * 2);
  double silentFrames = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    source->Start();
    uint64_t silent = 0;
    for (int pulls = 0; pulls < 1000; ++pulls) {
      alib::ChannelGetData(mixerChannel, block.data(), uint32_t(block.size() * 4));
      size_t i = 0;
      while (i < 441 && block[2 * i] == 0.0f) ++i;
      silent += i;
      if (i < 441) break;
    }
    state.PauseTiming();
    silentFrames += double(silent);
    ++runs;
    source->Stop();
    state.ResumeTiming();
  }
  state.counters["silent_frames_before_first"] = runs ? silentFrames / double(runs) : 0;
  source = nullptr;
  mixer = nullptr;
  alib::StreamFree(mixerChannel);
  instance = nullptr;
  alib::Free();
}
BENCHMARK(BM_StartToFirstFrameInTheMix)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
