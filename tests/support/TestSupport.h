// Helpers shared by the test executables.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace tessaron::test {

// A temporary folder removed with everything in it when the object goes.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return fPath; }
  std::string operator/(const std::string& iName) const { return (fPath / iName).string(); }

 private:
  std::filesystem::path fPath;
};

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::filesystem::path& iPath);
void WriteFileBytes(const std::filesystem::path& iPath, const std::string& iBytes);
// A gate a thread waits at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard g(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  void Wait() {
    std::unique_lock g(fLock);
    fChanged.wait(g, [&] { return fOpen; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

// True when a program of that name is on the PATH.
bool HaveProgram(const std::string& iName);

}  // namespace tessaron::test
