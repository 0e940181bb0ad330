// A pseudo-terminal pair for serial line tests: the program opens the
// terminal side by its path (as it would a serial device); the test talks
// through the far (controller) side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace tessaron::test {

class TPseudoTerminal {
 public:
  TPseudoTerminal() {
    fFar = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fFar < 0 || grantpt(fFar) != 0 || unlockpt(fFar) != 0) throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (ptsname_r(fFar, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    fPath = name;
    // Held open so that the line does not hang up between the program's opens.
    fKeep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~TPseudoTerminal() {
    if (fKeep >= 0) close(fKeep);
    if (fFar >= 0) close(fFar);
  }
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  // Closes the far side: the program's side of the line hangs up, as when
  // an adapter is pulled out.
  void HangUp() {
    if (fFar >= 0) close(fFar);
    fFar = -1;
  }
  // The path the program opens.
  const std::string& Path() const { return fPath; }
  void Write(const std::string& iBytes) {
    if (::write(fFar, iBytes.data(), iBytes.size()) != ssize_t(iBytes.size())) throw std::runtime_error("write");
  }
  // Reads until iCount bytes came (real time, generously bounded).
  std::string Read(size_t iCount, int iSeconds = 20) {
    std::string result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (result.size() < iCount && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{fFar, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t got = ::read(fFar, buffer, sizeof buffer);
      if (got > 0) result.append(buffer, size_t(got));
    }
    return result;
  }

 private:
  int fFar = -1;
  int fKeep = -1;
  std::string fPath;
};

}  // namespace tessaron::test
