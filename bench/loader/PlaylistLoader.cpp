// A small program that loads one playlist file and says how long that took:
// the benchmarks start it anew for each figure, so the load is the first of
// its process (nothing warmed by a load before it: the allocator's pages,
// the classes' first lookups, the expressions compiled once).
//
//   tessaron_playlist_loader [-program <root folder>] <file> [loads]
//
// Without -program the instance knows the model's classes only (as the
// model's benchmarks); with it, it is the program's own, with every module
// (file type handlers, databases, scripting), started in the root folder.
//
// With TESSARON_PERF_CONTROL=<control fifo>,<ack fifo> in the environment it
// switches a "perf record -D -1 --control fifo:<control>,<ack>" on for the
// first load alone and off after it, so that a profile holds the fresh load
// and not the process's start.
//
// Prints one line per load, "load_ms=<milliseconds> cpu_ms=<milliseconds>
// entries=<count>" (the wall time, and the CPU time of the whole process
// meanwhile, which a machine busy with other work changes less), the first
// the fresh one; exits 0 when every load succeeded, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#ifdef TESSARON_LOADER_PROGRAM
#include <QApplication>

#include "app/TessaronInstance.h"
#include "main/Startup.h"
#endif
#include "framework/MessageDispatcher.h"
#include "model/CorePlaylistStorages.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

TRef<IInstanceData> LoaderInstance() {
  TRef<test::TTestInstance> created = test::NewTestInstance();
  // After construction: the registration hands out references to the instance.
  TRef<IFactory> factory(MakeRef<TFactory>(created.get()).get());
  created->SetFactory(factory);
  RegisterItemModelClasses(factory);
  RegisterQXPPlaylistStorages(factory);
  RegisterCorePlaylistStorages(factory);
  return TRef<IInstanceData>(created.get());
}

double ProcessCPUMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// Tells a waiting "perf record" to enable or disable its counters and waits
// for its answer (nothing without TESSARON_PERF_CONTROL).
void PerfControl(const char* iCommand) {
  const char* setting = std::getenv("TESSARON_PERF_CONTROL");
  if (!setting) return;
  const std::string fifos(setting);
  const size_t comma = fifos.find(',');
  if (comma == std::string::npos) return;
  const int control = ::open(fifos.substr(0, comma).c_str(), O_WRONLY);
  const int ack = ::open(fifos.substr(comma + 1).c_str(), O_RDONLY);
  if (control >= 0 && ack >= 0) {
    const std::string line = std::string(iCommand) + "\n";
    if (::write(control, line.data(), line.size()) == ssize_t(line.size())) {
      char answer[8];
      (void)::read(ack, answer, sizeof answer);
    }
  }
  if (control >= 0) ::close(control);
  if (ack >= 0) ::close(ack);
}

int Run(const std::string& iFile, int iLoads, const std::string& iProgramRoot) {
  TRef<IInstanceData> instance;
  if (iProgramRoot.empty()) {
    instance = LoaderInstance();
  } else {
#ifdef TESSARON_LOADER_PROGRAM
    TRef<TTessaronInstance> program = TTessaronInstance::New(iProgramRoot, "playout", ProgramServiceCreators());
    program->Initialize();
    instance = TRef<IInstanceData>(program.get());
#else
    std::fprintf(stderr, "this loader was built without the program's modules\n");
    return 2;
#endif
  }
  for (int i = 0; i < iLoads; ++i) {
    TRef<IPlaylist> playlist = CreatePlaylist(instance);
    if (i == 0) PerfControl("enable");
    const double cpuStart = ProcessCPUMs();
    const auto start = std::chrono::steady_clock::now();
    playlist->LoadFromFile(iFile);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpuMs = ProcessCPUMs() - cpuStart;
    if (i == 0) PerfControl("disable");
    std::printf("load_ms=%.3f cpu_ms=%.3f entries=%d\n", ms, cpuMs, int(playlist->GetCount()));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace tessaron

int main(int argc, char** argv) {
  std::string programRoot;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "-program") {
    programRoot = argv[2];
    if (!programRoot.empty() && programRoot.back() != '/') programRoot += '/';
    first = 3;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [-program <root folder>] <playlist file> [loads]\n", argv[0]);
    return 2;
  }
  const int loads = argc > first + 1 ? std::max(1, std::atoi(argv[first + 1])) : 1;
#ifdef TESSARON_LOADER_PROGRAM
  // The program's modules expect their application object (no window is shown).
  std::unique_ptr<QApplication> application;
  if (!programRoot.empty()) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    application = std::make_unique<QApplication>(argc, argv);
  }
#endif
  try {
    const int status = tessaron::Run(argv[first], loads, programRoot);
    // The instance's threads and objects are not taken apart: the process ends.
    std::fflush(stdout);
    std::_Exit(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::_Exit(1);
  }
}
