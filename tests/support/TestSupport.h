// Helpers shared by the test executables.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "interfaces/Strings.h"

namespace tessaron::test {

// Sets an environment variable for a scope and restores it.
class TEnvScope {
 public:
  TEnvScope(const char* iName, const std::string& iValue) : fName(iName) {
    if (const char* old = std::getenv(iName)) fOld = old, fHad = true;
    setenv(iName, iValue.c_str(), 1);
  }
  ~TEnvScope() {
    if (fHad)
      setenv(fName.c_str(), fOld.c_str(), 1);
    else
      unsetenv(fName.c_str());
  }

 private:
  std::string fName;
  std::string fOld;
  bool fHad = false;
};

// Removes iPath (a file or a folder with everything in it) when the test
// program ends, unless it is gone by then.  Only the process that asked
// removes it: a forked child that ends with exit() leaves it alone.
void RemoveAtExit(const std::filesystem::path& iPath);

// A temporary folder removed with everything in it when the object goes, or
// when the test program ends if the object is never destroyed (a test's
// instance kept alive by a cycle of references holds its folder).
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

// An MP3 encoder ("lame") first on the PATH for the object's life that
// copies what it is given into its output 16 KiB every 20 ms: an encoding
// that takes its time, for tests that cancel it.
class TSlowEncoderOnPath {
 public:
  TSlowEncoderOnPath();

 private:
  TTempDir fBin;
  std::optional<TEnvScope> fPath;
};

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::filesystem::path& iPath);
void WriteFileBytes(const std::filesystem::path& iPath, const std::string& iBytes);
// True when a program of that name is on the PATH.
bool HaveProgram(const std::string& iName);
// The context switches so far of this process's threads whose name (as
// the system shows it) is iName, summed; -1 when there is none.  Each
// wake-up of a thread adds at least one.
int64_t ThreadContextSwitches(const std::string& iName);

// The lines of a string list, for comparing it with an expected list.
inline std::vector<std::string> Lines(const TRef<IStrings>& iStrings) {
  std::vector<std::string> result;
  for (int32_t i = 0; i < iStrings->GetCount(); ++i) result.push_back(iStrings->GetItem(i));
  return result;
}

// Waits, in real time, until iDone() holds: for what another thread does
// after the test has seen its last sign (a reply sent before the action it
// answers). True when it held within iLimit.
template <class TDone>
bool WaitUntil(TDone&& iDone, std::chrono::milliseconds iLimit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + iLimit;
  while (!iDone()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tessaron::test
