// The program's start as a user meets it: `tessaron --version` started as a
// process (spawned, waited for), beside `ffmpeg -version`, which loads the
// same FFmpeg libraries.  Nearly all of either run is the dynamic loader's:
// mapping the shared libraries and resolving their symbols before main.
// Each iteration is one run's wall time; "least_ms" is the least of them
// (the figure a busy machine disturbs least) and "least_cpu_ms" the least
// CPU time (user and system) the child spent.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tessaron {
namespace {

struct TProgramRun {
  bool Ok = false;
  double Wall = 0;  // seconds from the spawn to the child's end
  double CPU = 0;   // the child's user and system time
};

// Runs iArgs[0] (searched in PATH) with its output to /dev/null.
TProgramRun RunProgram(const std::vector<std::string>& iArgs) {
  std::vector<char*> argv;
  for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  TProgramRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child) return run;
  run.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.CPU = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void RunStarts(benchmark::State& state, const std::vector<std::string>& iArgs) {
  double least = 1e9, leastCPU = 1e9;
  for (auto _ : state) {
    const TProgramRun run = RunProgram(iArgs);
    if (!run.Ok) {
      state.SkipWithError((iArgs[0] + " did not run").c_str());
      return;
    }
    state.SetIterationTime(run.Wall);
    least = std::min(least, run.Wall);
    leastCPU = std::min(leastCPU, run.CPU);
  }
  state.counters["least_ms"] = least * 1e3;
  state.counters["least_cpu_ms"] = leastCPU * 1e3;
}

void BM_ProgramVersion(benchmark::State& state) { RunStarts(state, {TESSARON_PROGRAM, "--version"}); }
BENCHMARK(BM_ProgramVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The peer: FFmpeg's own program, from PATH.
void BM_FFmpegVersion(benchmark::State& state) { RunStarts(state, {"ffmpeg", "-version"}); }
BENCHMARK(BM_FFmpegVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
}  // namespace tessaron
