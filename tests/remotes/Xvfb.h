// An Xvfb server for the X11 tests, on a display number it picks itself;
// without Xvfb on the machine Display() is empty.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

// After every Qt header of the including file.
#include <X11/Xlib.h>

namespace tessaron::test {

// An Xvfb server of the test's own, on a display number it picks itself.
class TXvfb {
 public:
  TXvfb() {
    // A server that does not take connections soon is replaced by another.
    for (int attempt = 0; attempt < 4 && fDisplay.empty(); ++attempt) Start();
  }
  ~TXvfb() { Stop(); }
  const std::string& Display() const { return fDisplay; }

 private:
  void Start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fPid = fork();
    if (fPid == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // -noreset: the probe below is the first client; without it the server
      // would start over when the probe leaves and refuse the next one meanwhile.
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
      if (::Display* probe = XOpenDisplay(display.c_str())) {
        XCloseDisplay(probe);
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
