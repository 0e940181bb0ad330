// The program's start as a user meets it: `tessaron --version` started as a
// process (spawned, waited for), beside `ffmpeg -version`, which loads the
// same FFmpeg libraries.  Nearly all of either run is the dynamic loader's:
// mapping the shared libraries and resolving their symbols before main.
// Each iteration is one run's wall time; "least_ms" is the least of them
// (the figure a busy machine disturbs least) and "least_cpu_ms" the least
// CPU time (user and system) the child spent.
//
// Beside them the playout window's start in a fresh process, to its first
// painting, and a plain Qt window's in a program of its own (needs a display:
// run under xvfb-run).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"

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

#if defined(TESSARON_PLAIN_WINDOW)
// A window's start in a fresh process, as a user meets it: from the spawn to
// the moment the program says its window's first exposure is painted
// ("shown" on the descriptor TESSARON_SHOWN_FD names), then SIGTERM and the
// wait for its end.  Needs a display (run under xvfb-run); the figures are
// the least and the median of the runs, and the slowest end after SIGTERM.
struct TWindowRun {
  bool Ok = false;
  double Shown = 0;  // seconds from the spawn to "shown"
  double Ended = 0;  // seconds from SIGTERM to the end
  std::string Error;
};

double SecondsSince(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

TWindowRun RunWindowProgram(const std::vector<std::string>& iArgs) {
  TWindowRun run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    run.Error = "no pipe";
    return run;
  }
  std::vector<char*> argv;
  for (const std::string& arg : iArgs) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The display's platform, whatever a GUI benchmark of this process chose.
  std::vector<std::string> variables;
  for (char** v = environ; *v; ++v)
    if (std::strncmp(*v, "QT_QPA_PLATFORM=", 16) != 0 && std::strncmp(*v, "TESSARON_SHOWN_FD=", 18) != 0)
      variables.push_back(*v);
  variables.push_back("TESSARON_SHOWN_FD=3");
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    run.Error = iArgs[0] + " did not start";
    return run;
  }
  // "shown", or the end of the pipe (the program ended), or the deadline.
  std::string said;
  while (said.find('\n') == std::string::npos && SecondsSince(start) < 30) {
    pollfd wait{ends[0], POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t got = ::read(ends[0], buffer, sizeof(buffer));
    if (got <= 0) break;
    said.append(buffer, size_t(got));
  }
  run.Shown = SecondsSince(start);
  ::close(ends[0]);
  const auto ending = std::chrono::steady_clock::now();
  ::kill(child, SIGTERM);
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 && SecondsSince(ending) < 10) ::usleep(1000);
  run.Ended = SecondsSince(ending);
  if (waited == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    run.Error = iArgs[0] + " did not end after SIGTERM";
    return run;
  }
  if (said != "shown\n") {
    run.Error = iArgs[0] + " did not say that its window is shown";
    return run;
  }
  run.Ok = true;
  return run;
}

void RunWindowStarts(benchmark::State& state, const std::vector<std::string>& iArgs) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  std::vector<double> shown;
  double slowestEnd = 0;
  for (auto _ : state) {
    const TWindowRun run = RunWindowProgram(iArgs);
    if (!run.Ok) {
      state.SkipWithError(run.Error.c_str());
      return;
    }
    state.SetIterationTime(run.Shown);
    shown.push_back(run.Shown);
    slowestEnd = std::max(slowestEnd, run.Ended);
  }
  std::sort(shown.begin(), shown.end());
  state.counters["least_ms"] = shown.front() * 1e3;
  state.counters["median_ms"] = shown[shown.size() / 2] * 1e3;
  state.counters["slowest_end_ms"] = slowestEnd * 1e3;
}

// The playout window of a station of four playlists of four players each,
// on the no-audio device when there is no sound card.
void BM_PlayoutWindowFreshProcess(benchmark::State& state) {
  static test::TTempDir folder;
  const std::filesystem::path root = folder.Path() / "root";
  std::filesystem::create_directories(root / "config");
  std::string ini = "[General]\nPlaylistCount=4\n";
  for (int i = 0; i < 4; ++i) ini += "[Playlist" + std::to_string(i) + "]\nPlayerCount=4\n";
  test::WriteFileBytes(root / "config/Tessaron.ini", ini);
  test::WriteFileBytes(root / "config/position.ini",
                       "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
  test::WriteFileBytes(root / "config/gui.ini", "[MainWindow]\nSaveConfirmation=off\nCloseConfirmation=off\n");
  RunWindowStarts(state, {TESSARON_PROGRAM, "-rootfolder", root.string(), "-mode", "playout"});
}
BENCHMARK(BM_PlayoutWindowFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// The peer: a plain Qt window of the same size in a program of its own.
void BM_PlainQtWindowFreshProcess(benchmark::State& state) { RunWindowStarts(state, {TESSARON_PLAIN_WINDOW}); }
BENCHMARK(BM_PlainQtWindowFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
#endif

}  // namespace
}  // namespace tessaron
