/*
 * Runs a serial line with one reader thread that alternates between reading and waiting for a lost
 * device to return. Open publishes the line and wake-up descriptors and starts the reader; Close
 * signals the wake-up, waits for the reader and only then closes both. fLock guards the fields and
 * is released before handlers run, while fWriteLock is held for a whole write. Code that needs
 * both locks takes fWriteLock first. A descriptor that writers can see is closed only under both
 * locks, so its number cannot be reused by the system in the middle of a write.
 */
#include "app/SerialDevice.h"

#include <asm/termbits.h>  // struct termios2, BOTHER: any baud rate
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <vector>

#include "framework/SimpleThread.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// Uses the returned pointer, not the buffer: the GNU strerror_r may return a fixed text and leave
// the buffer untouched.
std::string SystemError(int iError) {
  char buffer[256];
  return strerror_r(iError, buffer, sizeof buffer);
}

// Blocks until iFD is ready for iEvents or the wake-up descriptor is
// signalled; false when woken (or on an error of poll).
bool WaitReady(int iFD, short iEvents, int iWakeFD) {
  for (;;) {
    pollfd fds[2] = {{iFD, iEvents, 0}, {iWakeFD, POLLIN, 0}};
    int result = poll(fds, 2, -1);
    if (result < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake-up is checked first, so closing wins even when the line is ready as well.
    if (fds[1].revents != 0) return false;
    // An error or hang-up on the line also counts as ready; the caller's next write then gets the
    // actual error code.
    if (fds[0].revents != 0) return true;
  }
}

// Resetting to -1 makes a second call do nothing, and for fFD it is also the mark that the line is
// away or closed.
void CloseFD(int& ioFD) {
  if (ioFD >= 0) ::close(ioFD);
  ioFD = -1;
}

}  // namespace

TSerialDevice::~TSerialDevice() {
  try {
    Close();
  } catch (...) {
  }
}

void TSerialDevice::SetOnDataAvailable(TDataHandler iHandler, const std::string& iName) {
  std::lock_guard g(fLock);
  fOnDataAvailable = std::move(iHandler);
  fReaderName = iName;
}

void TSerialDevice::SetOnStateChange(TStateHandler iHandler) {
  std::lock_guard g(fLock);
  fOnStateChange = std::move(iHandler);
}

void TSerialDevice::SetSettings(const TSerialSettings& iSettings) {
  std::lock_guard g(fLock);
  // The new settings are stored only after the open line has accepted them; if applying throws,
  // fSettings keeps the old values. With the line away or closed they are just stored and first
  // checked at the next opening.
  if (fFD >= 0) {
    ApplySettings(fFD, iSettings);
    if (iSettings.DTR != fSettings.DTR) ApplyDTR(fFD, iSettings.DTR);
  }
  fSettings = iSettings;
}

TSerialSettings TSerialDevice::GetSettings() const {
  std::lock_guard g(fLock);
  return fSettings;
}

void TSerialDevice::SetDTR(bool iValue) {
  std::lock_guard g(fLock);
  if (fFD >= 0) ApplyDTR(fFD, iValue);
  fSettings.DTR = iValue;
}

// Reads the line's current state, changes it in memory and writes it back in one call, so an
// exception before TCSETS2 leaves the line as it was. Runs with fLock held when called from Open
// or SetSettings, so it must not take that lock.
void TSerialDevice::ApplySettings(int iFD, const TSerialSettings& iSettings) {
  termios2 tio{};
  if (ioctl(iFD, TCGETS2, &tio) != 0)
    throw EInOutError("Cannot set up serial port " + fPath + ": " + SystemError(errno));
  // Raw mode: no echo, no line editing, no translation of bytes, no signals.
  tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  tio.c_oflag &= ~tcflag_t(OPOST);
  tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  // CLOCAL ignores the modem's carrier signal, and CREAD turns the receiver on. Data bits outside
  // 7 and 8 are not rejected: 5 gives CS7 and 9 gives CS8.
  tio.c_cflag |= CREAD | CLOCAL | (iSettings.DataBits <= 7 ? CS7 : CS8);
  switch (iSettings.Parity) {
    case TSerialParity::None:
      break;
    case TSerialParity::Odd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case TSerialParity::Even:
      tio.c_cflag |= PARENB;
      break;
    case TSerialParity::Mark:
      // With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), and without PARODD it is
      // 0 (space).
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case TSerialParity::Space:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (iSettings.StopBits >= 2) tio.c_cflag |= CSTOPB;
  if (iSettings.BaudRate <= 0) throw EMessage("Invalid baud rate " + std::to_string(iSettings.BaudRate));
  // BOTHER makes the driver take the rate as a plain number from c_ispeed and c_ospeed, so rates
  // without a B constant work too. The shifted copy does the same for the input side; the old rate
  // bits were cleared above.
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = tio.c_ospeed = speed_t(iSettings.BaudRate);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (ioctl(iFD, TCSETS2, &tio) != 0)
    throw EInOutError("Cannot set up serial port " + fPath + ": " + SystemError(errno));
}

void TSerialDevice::ApplyDTR(int iFD, bool iValue) {
  int bits = TIOCM_DTR;
  // Lines without modem control (pseudo-terminals, some adapters) have no DTR.
  if (ioctl(iFD, iValue ? TIOCMBIS : TIOCMBIC, &bits) != 0 && errno != ENOTTY && errno != EINVAL)
    throw EInOutError("Cannot set DTR of serial port " + fPath + ": " + SystemError(errno));
}

// Reports failure through oError instead of throwing, because WaitForReturn tries repeatedly and
// expects failures. Every failure after the open closes the descriptor again, so the caller owns
// one only when the result is 0 or more.
int TSerialDevice::OpenLine(const std::string& iPath, const TSerialSettings& iSettings, std::string& oError) {
  // Non-blocking: opening does not wait for carrier, and writes wait in
  // poll() where Close can wake them.
  int fd = ::open(iPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    oError = "Cannot open serial port " + iPath + ": " + SystemError(errno);
    return -1;
  }
  // Rejects ordinary files and other devices before any terminal setting is tried on them.
  if (!isatty(fd)) {
    ::close(fd);
    oError = "Cannot open serial port " + iPath + ": not a serial device";
    return -1;
  }
  try {
    ApplySettings(fd, iSettings);
    ApplyDTR(fd, iSettings.DTR);
  } catch (const std::exception& e) {
    ::close(fd);
    oError = e.what();
    return -1;
  }
  // Drops bytes that were queued before the settings took effect, since they may have been
  // received at the wrong rate or format.
  ioctl(fd, TCFLSH, TCIOFLUSH);
  return fd;
}

void TSerialDevice::Open(const std::string& iPath) {
  std::lock_guard g(fLock);
  if (fActive) return;
  if (iPath.empty()) throw EInOutError("No device is configured for the serial port");
  // Set before OpenLine because the set-up errors build their text from fPath.
  fPath = iPath;
  std::string error;
  int fd = OpenLine(iPath, fSettings, error);
  if (fd < 0) throw EInOutError(error);
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // Saved first, since close may overwrite errno.
    int code = errno;
    ::close(fd);
    throw EInOutError("Cannot open serial port " + iPath + ": " + SystemError(code));
  }
  fFD = fd;
  fWakeFD = wake;
  fActive = true;
  // The reader gets copies of both descriptors and its name. It may start while Open still holds
  // fLock and then simply waits at its first use of that lock.
  fReader = std::thread([this, fd, wake, name = fReaderName] {
    if (!name.empty()) SetCurrentThreadName(name);
    ReaderThread(fd, wake);
  });
}

bool TSerialDevice::IsOpen() const {
  std::lock_guard g(fLock);
  return fFD >= 0;
}

void TSerialDevice::Close() {
  std::thread reader;
  {
    std::lock_guard g(fLock);
    if (!fActive) return;
    fActive = false;
    // The wake-up stays signalled: the reader and every waiting writer see it.
    uint64_t one = 1;
    if (::write(fWakeFD, &one, sizeof one) < 0) {
      // An eventfd write fails only on overflow, which cannot happen here.
    }
    // Moved out so that the join happens without fLock. The reader takes fLock to fetch handlers
    // and to publish a reopened line, so joining under the lock would deadlock.
    reader = std::move(fReader);
  }
  if (reader.joinable()) {
    if (reader.get_id() == std::this_thread::get_id())
      reader.detach();
    else
      reader.join();
  }
  // Writers have left once they hold the write lock.
  std::lock_guard w(fWriteLock);
  std::lock_guard g(fLock);
  CloseFD(fFD);
  CloseFD(fWakeFD);
}

void TSerialDevice::ReportState(bool iOpen, const std::string& iReason) {
  TStateHandler handler;
  {
    std::lock_guard g(fLock);
    // The handler is copied and called without the lock, so it can call IsOpen or SetSettings,
    // which take fLock themselves.
    handler = fOnStateChange;
  }
  if (!handler) return;
  try {
    handler(iOpen, iReason);
  } catch (...) {
    // A failing receiver must not stop the line.
  }
}

// One round covers one connection: read until hang-up, close, report, wait, report again. Either
// wait ends the thread when it is woken by Close. The state reports come after fFD has changed, so
// IsOpen already matches them.
void TSerialDevice::ReaderThread(int iFD, int iWakeFD) {
  int fd = iFD;
  for (;;) {
    std::string reason;
    if (!ReadUntilHangUp(fd, iWakeFD, reason)) return;
    // Closed at once: an adapter that is plugged in again gets its old
    // device name only when nobody holds the old one open.
    {
      // A writer blocked on the dead line is released by the poll error and leaves Write, which
      // frees this lock.
      std::lock_guard w(fWriteLock);
      std::lock_guard g(fLock);
      if (fFD == fd) CloseFD(fFD);
    }
    ReportState(false, reason);
    fd = WaitForReturn(iWakeFD);
    if (fd < 0) return;
    ReportState(true, {});
  }
}

bool TSerialDevice::ReadUntilHangUp(int iFD, int iWakeFD, std::string& oReason) {
  std::vector<char> buffer;
  for (;;) {
    pollfd fds[2] = {{iFD, POLLIN, 0}, {iWakeFD, POLLIN, 0}};
    int result = poll(fds, 2, -1);
    if (result < 0) {
      if (errno == EINTR) continue;
      oReason = SystemError(errno);
      return true;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents == 0) continue;
    int waiting = 0;
    // Asks how much is waiting so that one read fetches it all: 12 waiting bytes give a 12-byte
    // buffer and one handler call.
    if (ioctl(iFD, FIONREAD, &waiting) != 0) {
      oReason = SystemError(errno);
      return true;
    }
    if (waiting <= 0) {
      // Readable without data: the line hung up.
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        oReason = "the line hung up";
        return true;
      }
      // Ready, but with no count and no error flag: a one-byte read decides. It returns a byte,
      // EAGAIN (poll again) or 0 (hang-up).
      waiting = 1;
    }
    buffer.resize(size_t(waiting));
    ssize_t got = ::read(iFD, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      oReason = SystemError(errno);
      return true;
    }
    if (got == 0) {
      oReason = "the line hung up";
      return true;
    }
    TDataHandler handler;
    {
      std::lock_guard g(fLock);
      // Fetched anew for each block, so a replaced handler takes effect with the next data.
      handler = fOnDataAvailable;
    }
    if (!handler) continue;
    try {
      handler(std::string(buffer.data(), size_t(got)));
    } catch (...) {
      // A failing receiver must not stop the line.
    }
  }
}

int TSerialDevice::WaitForReturn(int iWakeFD) {
  std::string path;
  TSerialSettings settings;
  {
    std::lock_guard g(fLock);
    path = fPath;
  }
  // The device (or the link naming it) comes back in its folder: every
  // creation, rename or permission change there is a reason to try.  Without
  // a watch (no inotify, or the folder itself went away) the reader tries
  // once a second.
  const size_t slash = path.rfind('/');
  // For example "/dev/ttyUSB0" gives "/dev", "/ttyX" gives "/" and a bare "ttyX" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // The watch is set before the first attempt. A device that appears between a failed attempt and
  // the poll leaves an event queued, so it is not missed.
  int notify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  bool watching = notify >= 0 &&
                  inotify_add_watch(notify, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) >= 0;
  int result = -1;
  for (;;) {
    {
      std::lock_guard g(fLock);
      // Read again for every attempt, so settings changed while the line is away apply when it
      // returns.
      settings = fSettings;
    }
    std::string error;
    int fd = OpenLine(path, settings, error);
    if (fd >= 0) {
      std::lock_guard g(fLock);
      // Close may have run while the line was being opened. The check and the publishing share one
      // lock, so a line is never published after Close has cleared fActive.
      if (!fActive) {
        ::close(fd);
        break;
      }
      fFD = fd;
      result = fd;
      break;
    }
    // poll ignores a descriptor of -1, so without a watch only the wake-up and the one-second
    // time-out remain.
    pollfd fds[2] = {{iWakeFD, POLLIN, 0}, {watching ? notify : -1, POLLIN, 0}};
    int ready = poll(fds, 2, watching ? -1 : 1000);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (watching && fds[1].revents != 0) {
      alignas(inotify_event) char events[4096];
      ssize_t got;
      // Empties the queue, so a burst of events leads to one new attempt instead of one for each
      // event.
      while ((got = ::read(notify, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < got;) {
          auto* event = reinterpret_cast<inotify_event*>(events + at);
          // The system has removed the watch, for instance because the folder was deleted; from
          // here on the loop uses the time-out.
          if (event->mask & IN_IGNORED) watching = false;
          at += ssize_t(sizeof(inotify_event) + event->len);
        }
      }
    }
  }
  if (notify >= 0) ::close(notify);
  return result;
}

void TSerialDevice::Write(const std::string& iBytes) {
  std::lock_guard w(fWriteLock);
  int fd, wake;
  std::string path;
  {
    std::lock_guard g(fLock);
    fd = fFD;
    wake = fWakeFD;
    path = fPath;
  }
  if (fd < 0) throw EInOutError("The serial port is not open");
  size_t done = 0;
  while (done < iBytes.size()) {
    // The line may take only part of the data: if 6 of 10 bytes go out, the next round sends the
    // remaining 4. When an exception ends the loop, the caller does not learn how many bytes were
    // sent.
    ssize_t written = ::write(fd, iBytes.data() + done, iBytes.size() - done);
    if (written > 0) {
      done += size_t(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) throw EInOutError("Cannot write to serial port " + path + ": " + SystemError(errno));
    if (!WaitReady(fd, POLLOUT, wake)) throw EInOutError("The serial port " + path + " was closed while writing");
  }
}

}  // namespace tessaron
