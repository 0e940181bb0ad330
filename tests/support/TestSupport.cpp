/*
 * Supplies the tests with temporary folders, file access, a PATH search and a count of context
 * switches by thread name. TTempDir removes its folder in the destructor and also enters it with
 * RemoveAtExit, for objects that are never destroyed. TSlowEncoderOnPath builds on these: it
 * writes a script into such a folder and puts that folder first on the PATH.
 */
#include "support/TestSupport.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tessaron::test {

namespace {
struct TExitRemovals {
  std::mutex Lock;
  // A forked child copies this value while its own ID differs, which is how it is told apart from
  // the process that asked.
  pid_t Owner = getpid();
  std::vector<std::filesystem::path> Paths;
};
// Never freed: the removal runs after static objects may have gone.
TExitRemovals& ExitRemovals() {
  static TExitRemovals* removals = [] {
    auto* made = new TExitRemovals();
    std::atexit([] {
      TExitRemovals& r = ExitRemovals();
      std::vector<std::filesystem::path> paths;
      {
        std::lock_guard g(r.Lock);
        if (getpid() != r.Owner) return;
        paths.swap(r.Paths);
      }
      for (const std::filesystem::path& path : paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
      }
    });
    return made;
  }();
  return *removals;
}
}  // namespace

void RemoveAtExit(const std::filesystem::path& iPath) {
  TExitRemovals& r = ExitRemovals();
  std::lock_guard g(r.Lock);
  if (getpid() == r.Owner) r.Paths.push_back(iPath);
}

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaron-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  fPath = pattern;
  RemoveAtExit(fPath);
}

TTempDir::~TTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(fPath, ec);
}

std::string ReadFileBytes(const std::filesystem::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  std::ostringstream s;
  // Reads to the end rather than by file size, so it also works for /proc files, which report size
  // 0.
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::filesystem::path& iPath, const std::string& iBytes) {
  std::ofstream out(iPath, std::ios::binary | std::ios::trunc);
  out.write(iBytes.data(), std::streamsize(iBytes.size()));
}

bool HaveProgram(const std::string& iName) {
  const char* path = getenv("PATH");
  if (!path) return false;
  std::stringstream s(path);
  std::string dir;
  while (std::getline(s, dir, ':'))
    if (!dir.empty() && access((dir + "/" + iName).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace tessaron::test

namespace tessaron::test {

int64_t ThreadContextSwitches(const std::string& iName) {
  int64_t total = -1;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != iName) continue;
    // The first match lifts -1 to 0, so a thread without switches differs from no thread; 12
    // voluntary and 3 other switches then give 15.
    total = std::max<int64_t>(total, 0);
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
  }
  return total;
}

TSlowEncoderOnPath::TSlowEncoderOnPath() {
  const std::string lame = fBin / "lame";
  // The last argument is the output file. 1 MiB is 64 blocks, so copying it takes at least 1.28
  // seconds.
  WriteFileBytes(lame,
                 "#!/usr/bin/python3\nimport sys, time\nout = open(sys.argv[-1], 'wb')\n"
                 "while True:\n    block = sys.stdin.buffer.read(16384)\n    if not block:\n        break\n"
                 "    out.write(block)\n    time.sleep(0.02)\n");
  ::chmod(lame.c_str(), 0755);
  const char* path = std::getenv("PATH");
  // Set last, when the script is ready to run. fPath is declared after fBin and so destroyed
  // first: the PATH is restored before the folder goes.
  fPath.emplace("PATH", fBin.Path().string() + ":" + (path ? path : ""));
}

}  // namespace tessaron::test
