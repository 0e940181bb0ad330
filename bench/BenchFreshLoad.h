// A playlist file loaded in a process of its own (bench/loader): the first
// load of a process, as the program's start or a script's own run sees it,
// not the warm one of a benchmark that loaded the same file many times.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tessaron::bench {

struct TFreshLoad {
  bool Ok = false;
  double LoadMs = 0;     // the load alone, measured in the loader
  double CPUMs = 0;      // the loader's CPU time during the load
  double ProcessMs = 0;  // from the start of the process to its end
  int Entries = 0;
};

// iProgramRoot: the loader runs the program's own instance on that root
// folder (every module); empty: the model's classes only.
inline TFreshLoad RunFreshLoad(const std::string& iFile, const std::string& iProgramRoot = {}) {
  TFreshLoad result;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  const char* loader = TESSARON_PLAYLIST_LOADER;
  std::vector<char*> argv = {const_cast<char*>(loader)};
  if (!iProgramRoot.empty()) {
    argv.push_back(const_cast<char*>("-program"));
    argv.push_back(const_cast<char*>(iProgramRoot.c_str()));
  }
  argv.push_back(const_cast<char*>(iFile.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, loader, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  ssize_t n;
  while (spawned == 0 && (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
    if (n > 0) output.append(buffer, size_t(n));
    else if (errno != EINTR) break;
  }
  ::close(pipeEnds[0]);
  if (spawned != 0) return result;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.ProcessMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  result.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
              std::sscanf(output.c_str(), "load_ms=%lf cpu_ms=%lf entries=%d", &result.LoadMs, &result.CPUMs,
                          &result.Entries) == 3;
  return result;
}

// One fresh process per iteration: the iteration's time is the load alone;
// the load's CPU time and the whole process's time are counters beside it.
inline void MeasureFreshLoads(benchmark::State& ioState, const std::string& iFile, int iEntries,
                              const std::string& iProgramRoot = {}) {
  double processMs = 0, cpuMs = 0;
  for (auto _ : ioState) {
    const TFreshLoad load = RunFreshLoad(iFile, iProgramRoot);
    if (!load.Ok || load.Entries != iEntries) {
      ioState.SkipWithError("the loader failed");
      break;
    }
    ioState.SetIterationTime(load.LoadMs / 1000.0);
    processMs += load.ProcessMs;
    cpuMs += load.CPUMs;
  }
  if (ioState.iterations() > 0) {
    ioState.counters["process_ms"] = processMs / double(ioState.iterations());
    ioState.counters["load_cpu_ms"] = cpuMs / double(ioState.iterations());
  }
  ioState.SetItemsProcessed(ioState.iterations() * iEntries);
}

}  // namespace tessaron::bench
