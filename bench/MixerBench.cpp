// Mixers: the offline speed of a decoding mixer of 8 sources (multiples of
// real time), and the processor time a device's mixing of 8 MP3 sources
// costs per second of audio (rendered in update-period blocks as a device
// does, as a share of one core).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchWav.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"
#include "audiolib/Library.h"

namespace tessaron {
namespace {

constexpr uint32_t kMixerRate = 44100;
constexpr double kMixerSeconds = 20.0;
constexpr int kSources = 8;

bool HaveTool(const std::string& iName) {
  return std::system(("command -v " + iName + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteWav(const std::string& iPath, double iBaseFreq) {
  const uint32_t frames = uint32_t(kMixerSeconds * kMixerRate);
  std::vector<int16_t> data(size_t(frames) * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    const double t = double(f) / kMixerRate;
    data[2 * f] = int16_t(std::lrint(0.3 * std::sin(2 * M_PI * (iBaseFreq + 30 * t) * t) * 32767));
    data[2 * f + 1] = int16_t(std::lrint(0.3 * std::sin(2 * M_PI * iBaseFreq * 1.5 * t) * 32767));
  }
  bench::WriteStereoWav16(iPath, kMixerRate, data);
}

// Eight different files of 20 s, MP3 when lame is there (else WAV).
const std::vector<std::string>& Files(bool& oMp3) {
  static std::vector<std::string> files;
  static bool mp3 = false;
  static std::filesystem::path dir;
  if (dir.empty()) {
    dir = std::filesystem::temp_directory_path() / ("tessaron-mixer-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    mp3 = HaveTool("lame");
    for (int i = 0; i < kSources; ++i) {
      const std::string wav = (dir / ("s" + std::to_string(i) + ".wav")).string();
      WriteWav(wav, 200.0 + 50.0 * i);
      std::string path = wav;
      if (mp3) {
        path = (dir / ("s" + std::to_string(i) + ".mp3")).string();
        if (std::system(("lame --quiet -b 192 '" + wav + "' '" + path + "' >/dev/null 2>&1").c_str()) != 0) {
          mp3 = false;
          path = wav;
        }
      }
      files.push_back(path);
    }
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  oMp3 = mp3;
  return files;
}

struct TLibraryScope {
  TLibraryScope() { alib::Init(0, kMixerRate, 0); }
  ~TLibraryScope() { alib::Free(); }
};

std::vector<alib::Handle> OpenSources(alib::Handle iMixer) {
  bool mp3 = false;
  std::vector<alib::Handle> sources;
  for (const std::string& file : Files(mp3)) {
    alib::Handle h = alib::StreamCreateFile(false, file.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    if (h) {
      alib::ChannelSetAttribute(h, alib::ATTRIB_VOL, 0.5f);
      alib::MixerStreamAddChannel(iMixer, h, 0);
      sources.push_back(h);
    }
  }
  return sources;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A decoding mixer of 8 sources pulled offline to its end: decoding,
// volume, mixing; multiples of real time.
void BM_MixerOffline8Sources(benchmark::State& state) {
  TLibraryScope library;
  bool mp3 = false;
  Files(mp3);
  std::vector<float> buffer(8192 * 2);
  double audio = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    const double process0 = ProcessCpuSeconds();
    alib::Handle mixer =
        alib::MixerStreamCreate(kMixerRate, 2, alib::SAMPLE_FLOAT | alib::STREAM_DECODE | alib::MIXER_END);
    std::vector<alib::Handle> sources = OpenSources(mixer);
    const auto start = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    for (;;) {
      uint32_t got = alib::ChannelGetData(mixer, buffer.data(), uint32_t(buffer.size() * 4));
      if (got == alib::NO_DATA) break;
      bytes += got;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio += double(bytes / 8) / kMixerRate;
    alib::StreamFree(mixer);
    for (alib::Handle h : sources) alib::StreamFree(h);
    cpu += ProcessCpuSeconds() - process0;
  }
  state.counters["xRealtime"] = wall > 0 ? audio / wall : 0;
  // Every thread's processor time (decoders, mixing) per second of audio.
  state.counters["CPU%perAudioSecond"] = audio > 0 ? 100.0 * cpu / audio : 0;
  state.SetLabel(mp3 ? "8 MP3 sources" : "8 WAV sources");
}
BENCHMARK(BM_MixerOffline8Sources)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A device's mixing: 1 s of a mixer of 8 MP3 sources rendered in real-time
// blocks of one update period (10 ms), the decoders running ahead on their
// own threads (their cost is the offline benchmark's).  Reported: processor
// time of the rendering thread per second of audio, in percent of one core.
void BM_MixerDevice8Mp3(benchmark::State& state) {
  TLibraryScope library;
  bool mp3 = false;
  Files(mp3);
  const int block = int(kMixerRate / 100);
  std::vector<float> buffer(size_t(block) * 2);
  double renderCpu = 0, audio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    alib::Handle mixer = alib::MixerStreamCreate(kMixerRate, 2, alib::SAMPLE_FLOAT);
    std::vector<alib::Handle> sources = OpenSources(mixer);
    // Let the decoders fill their buffers, as they have by the time a
    // device plays.
    for (int i = 0; i < 300; ++i) {
      bool ready = true;
      for (alib::Handle h : sources)
        if (alib::ChannelGetData(h, nullptr, 0) < 8 * kMixerRate * 3 / 2) ready = false;
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::shared_ptr<alib::detail::TChannel> channel = alib::detail::TLibrary::Get().Channels.Find(mixer);
    alib::detail::TRenderContext context;
    context.RealTime = true;
    context.ApplyVolume = true;
    state.ResumeTiming();
    const double cpu0 = ThreadCpuSeconds();
    for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(channel->Render(buffer.data(), block, context));
    renderCpu += ThreadCpuSeconds() - cpu0;
    audio += 1.0;
    state.PauseTiming();
    channel.reset();
    alib::StreamFree(mixer);
    for (alib::Handle h : sources) alib::StreamFree(h);
    state.ResumeTiming();
  }
  state.counters["renderCPU%"] = 100.0 * renderCpu / audio;
  state.SetLabel(mp3 ? "8 MP3 sources" : "8 WAV sources (no lame)");
}
BENCHMARK(BM_MixerDevice8Mp3)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace tessaron
