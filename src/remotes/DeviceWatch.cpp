/*
 * Blocks a thread in poll on an inotify descriptor, a pipe and, if given, a caller's descriptor.
 * The pipe is tested first, so a wake-up wins over device news.
 */
#include "remotes/DeviceWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron {

TDeviceWatch::TDeviceWatch(const std::string& iFolder) {
  fNotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fNotify >= 0) inotify_add_watch(fNotify, iFolder.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO);
  if (pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) fWake[0] = fWake[1] = -1;
}

TDeviceWatch::~TDeviceWatch() {
  for (int fd : {fNotify, fWake[0], fWake[1]})
    if (fd >= 0) ::close(fd);
}

bool TDeviceWatch::Wait() { return WaitReadable(-1); }

bool TDeviceWatch::WaitReadable(int iFD) {
  for (;;) {
    pollfd fds[3] = {{fWake[0], POLLIN, 0}, {fNotify, POLLIN, 0}, {iFD, POLLIN, 0}};
    if (::poll(fds, iFD >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The byte in the pipe is not read back, so after one Wake later waits also return false at
    // once.
    if (fds[0].revents) return false;
    if (fds[1].revents) {
      char buffer[4096];
      // Empties the event queue; anything left would make the next poll return immediately.
      while (::read(fNotify, buffer, sizeof buffer) > 0) {
      }
      return true;
    }
    if (iFD >= 0 && fds[2].revents) return true;
  }
}

void TDeviceWatch::Wake() {
  if (fWake[1] >= 0) [[maybe_unused]] ssize_t w = ::write(fWake[1], "x", 1);
}

}  // namespace tessaron
