// Decoding speed of the audio library in multiples of real time, beside the
// ffmpeg command line decoding the same files (same decoders), and the
// latency of a seek followed by the first block of data.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchWav.h"
#include "audiolib/AudioLib.h"

namespace tessaron {
namespace {

constexpr double kSeconds = 60.0;
constexpr uint32_t kRate = 44100;

bool HaveProgram(const std::string& iName) {
  return std::system(("command -v " + iName + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteWav(const std::string& iPath) {
  const uint32_t frames = uint32_t(kSeconds * kRate);
  std::vector<int16_t> data(size_t(frames) * 2);
  uint32_t noise = 12345;
  for (uint32_t f = 0; f < frames; ++f) {
    const double t = double(f) / kRate;
    noise = noise * 1664525u + 1013904223u;
    const double n = (double(noise >> 8) / double(1 << 24) - 0.5) * 0.1;
    data[2 * f] = int16_t(std::lrint((0.4 * std::sin(2 * M_PI * (220 + 40 * t) * t) + n) * 32767));
    data[2 * f + 1] = int16_t(std::lrint((0.3 * std::sin(2 * M_PI * 330 * t + 0.5) - n) * 32767));
  }
  bench::WriteStereoWav16(iPath, kRate, data);
}

// The benchmark files, made once: 60 s of stereo material at 44.1 kHz.
const std::string& File(const std::string& iKind) {
  static std::map<std::string, std::string> files;
  static std::filesystem::path dir;
  if (dir.empty()) {
    dir = std::filesystem::temp_directory_path() / ("tessaron-audio-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    WriteWav((dir / "bench.wav").string());
    files["wav"] = (dir / "bench.wav").string();
    const std::string wav = files["wav"];
    auto make = [&](const char* iKind, const char* iTool, const std::string& iName, const std::string& iCommand) {
      if (HaveProgram(iTool) && std::system((iCommand + " >/dev/null 2>&1").c_str()) == 0)
        files[iKind] = (dir / iName).string();
    };
    make("mp3", "lame", "bench.mp3", "lame --quiet -b 192 '" + wav + "' '" + (dir / "bench.mp3").string() + "'");
    make("ogg", "oggenc", "bench.ogg", "oggenc -Q -o '" + (dir / "bench.ogg").string() + "' '" + wav + "'");
    make("flac", "flac", "bench.flac", "flac -s -f -o '" + (dir / "bench.flac").string() + "' '" + wav + "'");
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  static const std::string none;
  auto it = files.find(iKind);
  return it == files.end() ? none : it->second;
}

void EnsureInit() {
  static bool done = alib::Init(0, 44100, 0);
  (void)done;
}

const char* kKinds[] = {"mp3", "ogg", "flac", "wav"};

// The whole file through the library: open, pull every frame, free.
void BM_Decode(benchmark::State& iState) {
  EnsureInit();
  const std::string& path = File(kKinds[iState.range(0)]);
  if (path.empty()) {
    iState.SkipWithError("encoder not installed");
    return;
  }
  iState.SetLabel(kKinds[iState.range(0)]);
  std::vector<float> buffer(16384);
  double audio = 0;
  const double cpu0 = bench::ProcessCpu();
  for (auto _ : iState) {
    alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    uint64_t bytes = 0;
    for (;;) {
      uint32_t got = alib::ChannelGetData(h, buffer.data(), uint32_t(buffer.size() * 4));
      if (got == alib::NO_DATA) break;
      bytes += got;
    }
    alib::StreamFree(h);
    audio += double(bytes) / (kRate * 8.0);
  }
  iState.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  // Audio seconds per CPU second of all threads: not affected by other load.
  iState.counters["x_realtime_cpu"] = audio / std::max(1e-9, bench::ProcessCpu() - cpu0);
}
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same file decoded by `ffmpeg -i FILE -f null -`.  The time is the
// one ffmpeg reports for its own work (-benchmark "rtime"), without the
// start of the process, which would dwarf it.
void BM_FFmpegCommandLine(benchmark::State& iState) {
  const std::string& path = File(kKinds[iState.range(0)]);
  if (path.empty() || !HaveProgram("ffmpeg")) {
    iState.SkipWithError("ffmpeg or encoder not installed");
    return;
  }
  iState.SetLabel(kKinds[iState.range(0)]);
  const std::string command = "ffmpeg -nostdin -hide_banner -benchmark -i '" + path + "' -f null - 2>&1";
  double audio = 0;
  double cpu = 0;
  for (auto _ : iState) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      iState.SkipWithError("ffmpeg failed");
      return;
    }
    char line[512];
    double rtime = -1;
    while (std::fgets(line, sizeof line, pipe)) {
      if (const char* at = std::strstr(line, "rtime=")) rtime = std::atof(at + 6);
      if (const char* at = std::strstr(line, "utime=")) cpu += std::atof(at + 6);
      if (const char* at = std::strstr(line, "stime=")) cpu += std::atof(at + 6);
    }
    ::pclose(pipe);
    if (rtime <= 0) {
      iState.SkipWithError("no timing from ffmpeg");
      return;
    }
    iState.SetIterationTime(rtime);
    audio += kSeconds;
  }
  iState.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  iState.counters["x_realtime_cpu"] = audio / std::max(1e-9, cpu);
}
BENCHMARK(BM_FFmpegCommandLine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// A seek to a new position followed by the first 4096 frames there.
void BM_SeekFirstBlock(benchmark::State& iState) {
  EnsureInit();
  const std::string& path = File(kKinds[iState.range(0)]);
  if (path.empty()) {
    iState.SkipWithError("encoder not installed");
    return;
  }
  iState.SetLabel(kKinds[iState.range(0)] + std::string(iState.range(1) ? " prescan" : ""));
  const uint32_t flags = alib::STREAM_DECODE | alib::SAMPLE_FLOAT | (iState.range(1) ? alib::STREAM_PRESCAN : 0);
  alib::Handle h = alib::StreamCreateFile(false, path.c_str(), 0, 0, flags);
  std::vector<float> buffer(4096 * 2);
  uint32_t step = 0;
  for (auto _ : iState) {
    // Positions spread over the file, never two near each other in a row.
    const double seconds = std::fmod(7.3 + 23.7 * step++, kSeconds - 1);
    alib::ChannelSetPosition(h, alib::ChannelSeconds2Bytes(h, seconds), alib::POS_BYTE);
    alib::ChannelGetData(h, buffer.data(), uint32_t(buffer.size() * 4));
  }
  alib::StreamFree(h);
}
BENCHMARK(BM_SeekFirstBlock)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace tessaron
