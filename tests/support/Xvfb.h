// An Xvfb server for the tests that need an X display, on a display number
// it picks itself (two test processes never meet on one); without Xvfb on
// the machine Display() is empty.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace tessaron::test {

class TXvfb {
 public:
  // iAnswers: whether the server takes a connection at the display given
  // (the test's own client library); a server that does not take one soon
  // is replaced by another.
  explicit TXvfb(std::function<bool(const std::string&)> iAnswers) {
    for (int attempt = 0; attempt < 4 && fDisplay.empty(); ++attempt) Start(iAnswers);
  }
  ~TXvfb() { Stop(); }
  const std::string& Display() const { return fDisplay; }

 private:
  void Start(const std::function<bool(const std::string&)>& iAnswers) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // -noreset: without it the server starts over each time its last
      // client leaves, and refuses the next one meanwhile.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24",
             nullptr);
      _exit(127);
    }
    close(fds[1]);
    // The server writes the number and its line end with two writes, and
    // gives up (a fatal error) when the second finds the pipe closed: read
    // up to the line end before closing.
    char buffer[32] = {};
    size_t got = 0;
    while (got < sizeof buffer - 1 && !memchr(buffer, '\n', got)) {
      const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    close(fds[0]);
    if (!memchr(buffer, '\n', got)) {
      Stop();
      return;
    }
    const std::string display = ":" + std::string(buffer, strcspn(buffer, "\n"));
    for (int i = 0; i < 40; ++i) {
      if (iAnswers(display)) {
        fDisplay = display;
        return;
      }
      usleep(50000);
    }
    Stop();
  }
  void Stop() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
    }
    fPid = -1;
  }
  pid_t fPid = -1;
  std::string fDisplay;
};

}  // namespace tessaron::test
