// Files whose open waits, standing in for a network share that stopped
// answering: named pipes nobody writes into, opened the way a hung share's
// files open (the file guard is told to wait for a writer).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/GuardedFile.h"

namespace tessaron::test {

// Lets the readers that wait on the pipe go on (they read its end at
// once): false when no reader came within 20 s.
inline bool ReleasePipe(const std::string& iPath) {
  for (int i = 0; i < 2000; ++i) {
    // Fails while nobody has the pipe open for reading.
    const int fd = ::open(iPath.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The process's descriptors open on iPath (other threads of the test
// program may open and close descriptors of their own meanwhile).
inline size_t DescriptorsOn(const std::string& iPath) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == iPath) ++count;
  }
  return count;
}

// The file guard's threads ("FileRead") inside an open in the kernel now
// (the open of a file that hangs), by thread id.
inline std::set<std::string> GuardThreadsInAnOpen() {
  std::set<std::string> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "FileRead") continue;
    std::ifstream syscall(entry.path() / "syscall");
    long number = -1;
    if ((syscall >> number) && (number == SYS_openat || number == SYS_open))
      threads.insert(entry.path().filename().string());
  }
  return threads;
}

// While it lives, the guard's opens wait for a writer and give up after
// iTimeoutMs; its end lets the readers still waiting on its pipes go.
class THungFiles {
 public:
  explicit THungFiles(uint32_t iTimeoutMs) : fTimeout(GuardedFileTimeout()) {
    SetGuardedFileTimeout(iTimeoutMs);
    SetGuardedOpensWaitForWriters(true);
  }
  ~THungFiles() {
    SetGuardedOpensWaitForWriters(false);
    SetGuardedFileTimeout(fTimeout);
    for (const std::string& pipe : fPipes) {
      // Readers still waiting go; a pipe nobody waits on any more is left.
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  THungFiles(const THungFiles&) = delete;
  THungFiles& operator=(const THungFiles&) = delete;
  // A named pipe at iPath whose open waits.
  std::string Add(const std::string& iPath) {
    ::mkfifo(iPath.c_str(), 0600);
    fPipes.push_back(iPath);
    return iPath;
  }

 private:
  uint32_t fTimeout;
  std::vector<std::string> fPipes;
};

}  // namespace tessaron::test
