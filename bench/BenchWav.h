// The audio benchmarks' material: a 16-bit stereo PCM WAV file, and files
// that ffmpeg makes.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tessaron::bench {

// iData: interleaved left/right samples.
inline void WriteStereoWav16(const std::string& iPath, uint32_t iRate, const std::vector<int16_t>& iData) {
  auto put32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(iPath, std::ios::binary);
  const uint32_t bytes = uint32_t(iData.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + bytes);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 2);
  put32(out, iRate);
  put32(out, iRate * 4);
  put16(out, 4);
  put16(out, 16);
  out.write("data", 4);
  put32(out, bytes);
  out.write(reinterpret_cast<const char*>(iData.data()), bytes);
}

// A file that ffmpeg makes from iInput (its input and encoding arguments),
// in the process's own folder that goes when the process ends; empty when
// ffmpeg failed.
inline std::string MadeByFFmpeg(const std::string& iName, const std::string& iInput) {
  static const std::filesystem::path sDir = [] {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tessaron-bench-media-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code e;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("tessaron-bench-media-" + std::to_string(::getpid())), e);
    });
    return dir;
  }();
  const std::string file = (sDir / iName).string();
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + iInput + " '" + file + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? file : std::string();
}

// CPU seconds of the whole process so far (every thread).
inline double ProcessCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Audio seconds per CPU second since iCpuBefore (ProcessCpu), for
// iAudioSeconds decoded: comparable with ffmpeg's own, whatever the load.
inline void CountCpu(benchmark::State& iState, double iCpuBefore, double iAudioSeconds) {
  iState.counters["x_realtime_cpu"] = iAudioSeconds / std::max(1e-9, ProcessCpu() - iCpuBefore);
}

// Runs ffmpeg with iArguments on iPath at each iteration and takes ffmpeg's
// own timing ("rtime" of -benchmark) as the iteration's time (manual time);
// iSeconds of audio per iteration give the x_realtime rate, and ffmpeg's
// CPU time ("utime" and "stime") the x_realtime_cpu rate.
inline void RunTimedFFmpeg(benchmark::State& iState, const std::string& iPath, const std::string& iArguments,
                           double iSeconds) {
  if (iPath.empty()) {
    iState.SkipWithError("ffmpeg could not make the file");
    return;
  }
  const std::string command = "ffmpeg -nostdin -hide_banner -benchmark -i '" + iPath + "' " + iArguments + " 2>&1";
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
  }
  iState.counters["x_realtime"] = benchmark::Counter(iSeconds * double(iState.iterations()), benchmark::Counter::kIsRate);
  iState.counters["x_realtime_cpu"] = iSeconds * double(iState.iterations()) / std::max(1e-9, cpu);
}

}  // namespace tessaron::bench
