#include "framework/GuardedFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaron {

struct TGuardedFile::TState {
  std::mutex Lock;
  std::condition_variable Wake;  // the thread waits for a call
  std::condition_variable Done;  // the caller waits for its result
  // The call asked for: an open of Path, or a read of Size bytes at Offset
  // into Buffer (the thread's alone while Busy, the caller's after).
  bool Requested = false;
  bool Busy = false;
  bool Quit = false;
  bool Hung = false;
  bool Aborted = false;
  bool IsOpen = false;
  std::string Path;
  uint64_t Offset = 0;
  size_t Size = 0;
  std::vector<uint8_t> Buffer;
  uint64_t Serial = 0;
  uint64_t DoneSerial = 0;
  int64_t Result = 0;
  int Errno = 0;
  int Fd = -1;
  uint64_t FileSize = 0;
};

namespace {

std::atomic<bool> gOpensWaitForWriters{false};
std::atomic<uint32_t> gGuardedFileTimeout{15000};

void CloseGuarded(TGuardedFile::TState& ioState) {
  if (ioState.Fd >= 0) ::close(ioState.Fd);
  ioState.Fd = -1;
}

void ServeGuarded(const std::shared_ptr<TGuardedFile::TState>& iState) {
  pthread_setname_np(pthread_self(), "FileRead");
  TGuardedFile::TState& s = *iState;
  std::unique_lock lock(s.Lock);
  for (;;) {
    s.Wake.wait(lock, [&] { return s.Quit || s.Requested; });
    if (!s.Requested) {
      CloseGuarded(s);
      return;
    }
    s.Requested = false;
    s.Busy = true;
    const uint64_t serial = s.Serial;
    const bool open = !s.IsOpen;
    const std::string path = open ? s.Path : std::string();
    const int fd = s.Fd;
    const uint64_t offset = s.Offset;
    const size_t size = s.Size;
    if (s.Buffer.size() < size) s.Buffer.resize(size);
    uint8_t* buffer = s.Buffer.data();
    lock.unlock();

    int64_t result = 0;
    int error = 0;
    int openedFd = -1;
    uint64_t fileSize = 0;
    if (open) {
      // Without O_NONBLOCK, opening a FIFO would wait for a writer.
      const int nonBlocking = gOpensWaitForWriters.load(std::memory_order_relaxed) ? 0 : O_NONBLOCK;
      openedFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | nonBlocking);
      struct stat st {};
      if (openedFd < 0) {
        error = errno;
      } else if (::fstat(openedFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : ENXIO;
        ::close(openedFd);
        openedFd = -1;
      } else {
        fileSize = uint64_t(st.st_size);
      }
      result = openedFd >= 0 ? 0 : -1;
    } else {
      for (;;) {
        const ssize_t r = ::pread(fd, buffer, size, off_t(offset));
        if (r < 0 && errno == EINTR) continue;
        result = r;
        if (r < 0) error = errno;
        break;
      }
    }

    lock.lock();
    s.Busy = false;
    if (open && openedFd >= 0) {
      s.Fd = openedFd;
      s.FileSize = fileSize;
      s.IsOpen = true;
    }
    s.Result = result;
    s.Errno = error;
    s.DoneSerial = serial;
    s.Done.notify_all();
    // The owner is gone (or gave up on this call and then went).
    if (s.Quit) {
      CloseGuarded(s);
      return;
    }
  }
}

// Asks the thread for a read of iSize bytes at iOffset (an open when the
// file is not open yet) and waits for it, after another caller's call.
int64_t CallGuarded(TGuardedFile::TState& s, std::unique_lock<std::mutex>& ioLock, uint64_t iOffset, size_t iSize,
                    uint32_t iTimeoutMs, int& oErrno) {
  const auto free = [&] { return s.Hung || s.Aborted || (!s.Busy && !s.Requested); };
  if (!s.Done.wait_for(ioLock, std::chrono::milliseconds(iTimeoutMs), free)) s.Hung = true;
  if (s.Hung || s.Aborted) {
    oErrno = s.Aborted ? ECANCELED : ETIMEDOUT;
    return -1;
  }
  s.Offset = iOffset;
  s.Size = iSize;
  const uint64_t serial = ++s.Serial;
  s.Requested = true;
  s.Wake.notify_one();
  const bool done = s.Done.wait_for(ioLock, std::chrono::milliseconds(iTimeoutMs),
                                    [&] { return s.DoneSerial == serial || s.Aborted; });
  if (s.DoneSerial == serial) {
    oErrno = s.Errno;
    return s.Result;
  }
  if (!done) s.Hung = true;
  // A call the thread has not taken yet is not taken any more.
  s.Requested = false;
  s.Done.notify_all();
  oErrno = s.Aborted ? ECANCELED : ETIMEDOUT;
  return -1;
}

}  // namespace

void SetGuardedOpensWaitForWriters(bool iValue) { gOpensWaitForWriters.store(iValue); }

uint32_t GuardedFileTimeout() { return gGuardedFileTimeout.load(std::memory_order_relaxed); }

void SetGuardedFileTimeout(uint32_t iMilliseconds) { gGuardedFileTimeout.store(std::max<uint32_t>(1, iMilliseconds)); }

std::unique_ptr<TGuardedFile> TGuardedFile::Open(const std::string& iPath, uint32_t iTimeoutMs, int& oErrno) {
  auto state = std::make_shared<TState>();
  state->Path = iPath;
  try {
    std::thread([state] { ServeGuarded(state); }).detach();
  } catch (const std::system_error&) {
    oErrno = EAGAIN;
    return nullptr;
  }
  std::unique_lock lock(state->Lock);
  const int64_t r = CallGuarded(*state, lock, 0, 0, iTimeoutMs, oErrno);
  if (r < 0) {
    // The thread ends (closing what it may still open) once it is free.
    state->Quit = true;
    state->Wake.notify_one();
    return nullptr;
  }
  oErrno = 0;
  const uint64_t size = state->FileSize;
  return std::unique_ptr<TGuardedFile>(new TGuardedFile(std::move(state), size, iTimeoutMs));
}

TGuardedFile::TGuardedFile(std::shared_ptr<TState> iState, uint64_t iSize, uint32_t iTimeoutMs)
    : f(std::move(iState)), fSize(iSize), fTimeoutMs(iTimeoutMs) {}

TGuardedFile::~TGuardedFile() {
  std::lock_guard g(f->Lock);
  f->Quit = true;
  f->Requested = false;
  // An idle thread's descriptor goes now, so that the file is closed when
  // its owner is; a busy one closes it when its call returns.
  if (!f->Busy) CloseGuarded(*f);
  f->Wake.notify_one();
}

int64_t TGuardedFile::ReadAt(uint64_t iOffset, void* oBuffer, size_t iSize, int& oErrno) {
  if (iSize == 0) return 0;
  std::unique_lock lock(f->Lock);
  const int64_t r = CallGuarded(*f, lock, iOffset, iSize, fTimeoutMs, oErrno);
  if (r > 0) std::memcpy(oBuffer, f->Buffer.data(), size_t(r));
  return r;
}

void TGuardedFile::Abort() {
  std::lock_guard g(f->Lock);
  f->Aborted = true;
  f->Done.notify_all();
}

bool TGuardedFile::Hung() const {
  std::lock_guard g(f->Lock);
  return f->Hung;
}

std::string TGuardedFile::ErrorText(int iErrno, uint32_t iTimeoutMs) {
  switch (iErrno) {
    case ETIMEDOUT: return "the file system did not answer within " + std::to_string(iTimeoutMs) + " ms";
    case ENXIO: return "not a regular file";
    case ECANCELED: return "the read was cancelled";
    default: return std::strerror(iErrno);
  }
}

}  // namespace tessaron
