#include "framework/GuardedFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "interfaces/Clock.h"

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
  TGuardedLock LockMode = TGuardedLock::None;
  uint64_t Offset = 0;
  size_t Size = 0;
  std::vector<uint8_t> Buffer;
  uint64_t Serial = 0;
  uint64_t DoneSerial = 0;
  // A finished call whose caller has not taken its result (Result, Errno,
  // Buffer) yet: the next call waits for that, or it would overwrite them.
  // A call its caller gave up (GaveUp) is left unclaimed.
  uint64_t Unclaimed = 0;
  uint64_t GaveUp = 0;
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
    const TGuardedLock lockMode = s.LockMode;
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
      if (openedFd >= 0 && lockMode == TGuardedLock::Shared) {
        int rc;
        do {
          rc = ::flock(openedFd, LOCK_SH | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
          // EWOULDBLOCK is EAGAIN, which also tells that no thread could be made.
          error = errno == EWOULDBLOCK ? EBUSY : errno;
          ::close(openedFd);
          openedFd = -1;
        }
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
    if (s.GaveUp != serial) s.Unclaimed = serial;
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
// iWait: the calling thread's wait, known to its cancellation.
int64_t CallGuarded(TGuardedFile::TState& s, std::unique_lock<std::mutex>& ioLock, uint64_t iOffset, size_t iSize,
                    uint32_t iTimeoutMs, const TGuardedCancelWait& iWait, int& oErrno) {
  const auto cancelled = [&] { return s.Aborted || iWait.Cancelled(); };
  const auto free = [&] { return s.Hung || cancelled() || (!s.Busy && !s.Requested && s.Unclaimed == 0); };
  if (!s.Done.wait_for(ioLock, std::chrono::milliseconds(iTimeoutMs), free)) s.Hung = true;
  if (s.Hung || cancelled()) {
    oErrno = cancelled() ? ECANCELED : ETIMEDOUT;
    return -1;
  }
  s.Offset = iOffset;
  s.Size = iSize;
  const uint64_t serial = ++s.Serial;
  s.Requested = true;
  s.Wake.notify_one();
  const bool done = s.Done.wait_for(ioLock, std::chrono::milliseconds(iTimeoutMs),
                                    [&] { return s.DoneSerial == serial || cancelled(); });
  if (s.DoneSerial == serial) {
    // Taken by the caller before it lets the lock go (the buffer too).
    s.Unclaimed = 0;
    s.Done.notify_all();
    oErrno = s.Errno;
    return s.Result;
  }
  if (!done) s.Hung = true;
  // A call the thread has not taken yet is not taken any more; one it is
  // at leaves nothing to claim.
  s.Requested = false;
  s.GaveUp = serial;
  s.Done.notify_all();
  oErrno = cancelled() ? ECANCELED : ETIMEDOUT;
  return -1;
}

}  // namespace

// ---- cancellation ----

struct TGuardedCancel::TState {
  std::atomic<bool> Cancelled{false};
  std::mutex Lock;
  // The waits of the scopes' threads going on now (a call of a file, or a
  // wait of the thread's own), so that Cancel can wake them.
  struct TWait {
    std::shared_ptr<const void> Owner;  // keeps Lock and Condition
    std::mutex* Lock;
    std::condition_variable* Condition;
  };
  std::vector<TWait> Waiting;
};

namespace {

thread_local TGuardedCancel::TState* tCancel = nullptr;

// ---- look-ups that cannot wait ----
//
// A look-up on a network share that stopped answering hangs in the kernel,
// as the open does.  One that starts at the root folder of a local mount and
// is refused any step onto another mount (RESOLVE_NO_XDEV) only ever reads
// that file system.  Two ways would still leave it: ".." steps and symbolic
// links may reach a mount point the path does not name, and stepping onto an
// automounted folder mounts it (waiting for its server) before the step is
// refused.  So paths with "." or ".." steps are not looked up, and symbolic
// links are refused too while an automounter has mounts.  The path's own
// mount is the one with the longest mount point it begins with; when that is
// not a local file system, the path is not looked up either.

// File systems on a disk or in memory of this machine.  Network file
// systems, FUSE (its server is a process that may hang), overlays (their
// layers may lie anywhere) and the kernel's own trees are not.
bool IsLocalFileSystem(std::string_view iType) {
  static constexpr std::string_view kLocal[] = {
      "ext2", "ext3",  "ext4",  "xfs",   "btrfs", "f2fs",  "jfs",     "reiserfs", "nilfs2",  "bcachefs", "zfs",  "tmpfs",
      "ramfs", "vfat", "msdos", "exfat", "ntfs",  "ntfs3", "hfs",     "hfsplus",  "udf",     "iso9660",  "squashfs", "erofs"};
  for (std::string_view local : kLocal)
    if (iType == local) return true;
  return false;
}

// The mounts as the last read of /proc/self/mountinfo gave them.
struct TMountTable {
  struct TMount {
    std::string Point;
    // The kernel's ID of the mount; 0 when it is not local.  No descriptor
    // of its root is kept: it would keep a USB stick or a disc from being
    // unmounted.
    uint64_t Id = 0;
  };
  // Longest mount point first.
  std::vector<TMount> Mounts;
  // An automounter has mounts: symbolic links are not followed.
  bool Automounts = false;

};

// "\040" and the other octal escapes of a mountinfo field.
std::string UnescapeMountField(std::string_view iField) {
  std::string result;
  for (size_t i = 0; i < iField.size(); ++i) {
    if (iField[i] == '\\' && i + 3 < iField.size() && iField[i + 1] >= '0' && iField[i + 1] <= '3' &&
        iField[i + 2] >= '0' && iField[i + 2] <= '7' && iField[i + 3] >= '0' && iField[i + 3] <= '7') {
      result += char((iField[i + 1] - '0') * 64 + (iField[i + 2] - '0') * 8 + (iField[i + 3] - '0'));
      i += 3;
    } else {
      result += iField[i];
    }
  }
  return result;
}

// The mount ID of the mount a descriptor lies on (0: not known).  Asks
// nothing of the file system (the ID is the kernel's own).
uint64_t MountIdOf(int iFd) {
  struct statx status {};
  if (::statx(iFd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &status) != 0) return 0;
  return (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
}

std::shared_ptr<const TMountTable> ReadMountTable(int iFd) {
  std::string text;
  if (::lseek(iFd, 0, SEEK_SET) != 0) return nullptr;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(iFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  struct TEntry {
    uint64_t Id = 0;
    uint64_t Parent = 0;
    std::string Point;
    std::string Type;
  };
  std::vector<TEntry> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // "id parent major:minor root point options [optional fields] - type source super-options"
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size();) {
      const size_t blank = std::min(line.find(' ', i), line.size());
      if (blank > i) fields.push_back(line.substr(i, blank - i));
      i = blank + 1;
    }
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (fields.size() < 5 || separator + 1 >= fields.size()) continue;
    TEntry entry;
    entry.Id = std::strtoull(std::string(fields[0]).c_str(), nullptr, 10);
    entry.Parent = std::strtoull(std::string(fields[1]).c_str(), nullptr, 10);
    entry.Point = UnescapeMountField(fields[4]);
    entry.Type = std::string(fields[separator + 1]);
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return nullptr;
  std::unordered_map<uint64_t, const TEntry*> byId;
  for (const TEntry& entry : entries) byId[entry.Id] = &entry;
  // A mount is used when it and every mount it lies on are local: opening
  // its root folder steps through those.
  const auto usable = [&](const TEntry& iEntry) {
    const TEntry* entry = &iEntry;
    for (size_t depth = 0; entry && depth < entries.size(); ++depth) {
      if (!IsLocalFileSystem(entry->Type)) return false;
      auto parent = byId.find(entry->Parent);
      entry = parent == byId.end() || parent->second == entry ? nullptr : parent->second;
    }
    return true;
  };
  // The mount seen at each mount point: the one no other mount there lies on.
  std::unordered_map<std::string, const TEntry*> top;
  for (const TEntry& entry : entries) {
    auto [it, added] = top.emplace(entry.Point, &entry);
    if (!added && entry.Parent == it->second->Id) it->second = &entry;
  }
  auto table = std::make_shared<TMountTable>();
  for (const TEntry& entry : entries) {
    if (entry.Type == "autofs") table->Automounts = true;
    if (top[entry.Point] != &entry) continue;
    TMountTable::TMount mount;
    mount.Point = entry.Point;
    if (usable(entry)) mount.Id = entry.Id;
    table->Mounts.push_back(std::move(mount));
  }
  std::sort(table->Mounts.begin(), table->Mounts.end(),
            [](const TMountTable::TMount& a, const TMountTable::TMount& b) { return a.Point.size() > b.Point.size(); });
  return table;
}

// The table, read again when the mounts changed (the kernel tells a poll of
// the mountinfo file so, once per change).
class TMountWatch {
 public:
  std::shared_ptr<const TMountTable> Current() {
    std::lock_guard g(fLock);
    if (fOff) return nullptr;
    if (fFd < 0) {
      fFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
      if (fFd < 0) {
        fOff = true;
        return nullptr;
      }
    } else if (const auto now = std::chrono::steady_clock::now(); now >= fNextCheck) {
      // Asked at most every few milliseconds: a list of thousands of files
      // asks once for many.  A table a little behind stays safe: a step onto
      // a mount it does not know yet is refused all the same.
      fNextCheck = now + kCheckInterval;
      pollfd watch{fFd, POLLPRI, 0};
      if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)) != 0) fTable = nullptr;
    }
    if (!fTable) {
      fTable = ReadMountTable(fFd);
      // Unreadable: paths are not looked up (rather than read it each time).
      if (!fTable) fOff = true;
    }
    return fTable;
  }
  // The kernel has no openat2: nothing is looked up any more.
  void TurnOff() {
    std::lock_guard g(fLock);
    fOff = true;
    fTable = nullptr;
  }

 private:
  static constexpr auto kCheckInterval = std::chrono::milliseconds(5);
  std::mutex fLock;
  int fFd = -1;
  std::chrono::steady_clock::time_point fNextCheck;
  bool fOff = false;
  std::shared_ptr<const TMountTable> fTable;
};

// Never destroyed: look-ups may still come while the process ends.
TMountWatch& MountWatch() {
  static TMountWatch* watch = new TMountWatch();
  return *watch;
}

}  // namespace

namespace {

// Folders are asked by the part of a path before its last "/", without a copy.
struct TFolderHash {
  using is_transparent = void;
  size_t operator()(std::string_view iText) const noexcept { return std::hash<std::string_view>()(iText); }
};

}  // namespace

// What a TLocalLookupScope keeps: the roots opened and the folders asked,
// for one table of the mounts.
struct TLocalLookupScope::TState {
  // The table the answers hold for (kept, so that its address names it).
  std::shared_ptr<const void> Table;
  // Mount ID -> a descriptor of its root folder (-1: not usable).
  std::unordered_map<uint64_t, int> Roots;
  // Folder (no trailing slash) -> 0 when it is there or cannot be told,
  // else the error of its look-up (ENOENT, ENOTDIR).
  std::unordered_map<std::string, int, TFolderHash, std::equal_to<>> Folders;

  ~TState() { Forget(); }
  void Forget() {
    for (const auto& [id, fd] : Roots)
      if (fd >= 0) ::close(fd);
    Roots.clear();
    Folders.clear();
  }
  // Starts afresh when the mounts changed.
  void Use(const std::shared_ptr<const void>& iTable) {
    if (Table == iTable) return;
    Forget();
    Table = iTable;
  }
};

namespace {

thread_local TLocalLookupScope::TState* tLookupState = nullptr;

// The mount's root folder, reached through local mounts only; another mount
// than the table says (covered, moved meanwhile) is not used (-1).
int OpenMountRoot(const TMountTable::TMount& iMount) {
  const int root = ::open(iMount.Point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return -1;
  if (MountIdOf(root) != iMount.Id) {
    ::close(root);
    return -1;
  }
  return root;
}

// openat2 below the root that stays on its file system: the descriptor, or
// -1 with oError.
int OpenBelowRoot(int iRoot, const char* iRelative, uint64_t iFlags, bool iNoSymlinks, int& oError) {
  open_how how{};
  how.flags = iFlags | O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS | (iNoSymlinks ? RESOLVE_NO_SYMLINKS : 0);
  const int fd = int(::syscall(SYS_openat2, iRoot, iRelative, &how, sizeof how));
  oError = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace

TLocalLookupScope::TLocalLookupScope() : fOuter(tLookupState) {
  if (!fOuter) {
    fState = std::make_unique<TState>();
    tLookupState = fState.get();
  }
}

TLocalLookupScope::~TLocalLookupScope() {
  if (!fOuter) tLookupState = nullptr;
}

TLocalLookup LookUpLocally(const std::string& iPath, int* oErrno) {
  if (iPath.empty() || iPath[0] != '/') return TLocalLookup::Unknown;
  for (size_t i = 0; i < iPath.size();) {
    const size_t slash = std::min(iPath.find('/', i), iPath.size());
    const std::string_view step(iPath.data() + i, slash - i);
    if (step == "." || step == "..") return TLocalLookup::Unknown;
    i = slash + 1;
  }
  const std::shared_ptr<const TMountTable> table = MountWatch().Current();
  if (!table) return TLocalLookup::Unknown;
  const TMountTable::TMount* mount = nullptr;
  for (const TMountTable::TMount& candidate : table->Mounts) {
    const std::string& point = candidate.Point;
    if (iPath.compare(0, point.size(), point) != 0) continue;
    if (point == "/" || iPath.size() == point.size() || iPath[point.size()] == '/') {
      mount = &candidate;
      break;
    }
  }
  if (!mount || mount->Id == 0) return TLocalLookup::Unknown;
  TLocalLookupScope::TState* state = tLookupState;
  if (state) state->Use(table);
  int root = -1;
  if (state) {
    auto [it, added] = state->Roots.try_emplace(mount->Id, -1);
    if (added) it->second = OpenMountRoot(*mount);
    root = it->second;
  } else {
    root = OpenMountRoot(*mount);
  }
  if (root < 0) return TLocalLookup::Unknown;
  size_t rest = mount->Point == "/" ? 0 : mount->Point.size();
  while (rest < iPath.size() && iPath[rest] == '/') ++rest;
  const char* relative = rest < iPath.size() ? iPath.c_str() + rest : ".";
  const bool noSymlinks = table->Automounts;
  int error = 0;
  // In a scope, the file's folder is asked first, once: a folder that is
  // not there has none of the files below it, and the file's own look-up
  // would fail with the same error.
  const size_t lastSlash = iPath.find_last_of('/');
  if (state && lastSlash != std::string::npos && lastSlash > rest) {
    const std::string_view folder(iPath.data(), lastSlash);
    auto it = state->Folders.find(folder);
    if (it == state->Folders.end()) {
      it = state->Folders.emplace(std::string(folder), 0).first;
      const std::string& name = it->first;
      int folderError = 0;
      const int fd = OpenBelowRoot(root, name.c_str() + rest, O_DIRECTORY, noSymlinks, folderError);
      if (fd >= 0) ::close(fd);
      if (folderError == ENOENT || folderError == ENOTDIR) it->second = folderError;
    }
    error = it->second;
  }
  int fd = -1;
  if (error == 0) {
    fd = OpenBelowRoot(root, relative, 0, noSymlinks, error);
    if (!state) ::close(root);
  }
  if (fd >= 0) {
    ::close(fd);
    return TLocalLookup::Present;
  }
  if (error == ENOSYS) MountWatch().TurnOff();
  if (error != ENOENT && error != ENOTDIR) return TLocalLookup::Unknown;
  if (oErrno) *oErrno = error;
  return TLocalLookup::Missing;
}

void SetGuardedOpensWaitForWriters(bool iValue) { gOpensWaitForWriters.store(iValue); }

uint32_t GuardedFileTimeout() { return gGuardedFileTimeout.load(std::memory_order_relaxed); }

void SetGuardedFileTimeout(uint32_t iMilliseconds) { gGuardedFileTimeout.store(std::max<uint32_t>(1, iMilliseconds)); }

TGuardedCancel::TGuardedCancel() : f(std::make_shared<TState>()) {}

void TGuardedCancel::Cancel() {
  std::vector<TState::TWait> waiting;
  {
    std::lock_guard g(f->Lock);
    f->Cancelled.store(true, std::memory_order_release);
    waiting = f->Waiting;
  }
  // A wait that began after the copy sees the flag before it waits; one in
  // the copy checks it again under its own lock, which this takes.
  for (const TState::TWait& wait : waiting) {
    Clock().Notified(wait.Condition);
    std::lock_guard g(*wait.Lock);
    wait.Condition->notify_all();
  }
}

bool TGuardedCancel::Cancelled() const { return f->Cancelled.load(std::memory_order_acquire); }

TGuardedCancelScope::TGuardedCancelScope(const TGuardedCancel& iCancel) : fState(iCancel.f), fOuter(tCancel) {
  tCancel = fState.get();
}

TGuardedCancelScope::~TGuardedCancelScope() { tCancel = fOuter; }

TGuardedCancelWait::TGuardedCancelWait(std::shared_ptr<const void> iOwner, std::mutex& iLock,
                                       std::condition_variable& iCondition)
    : fCancel(tCancel), fCondition(&iCondition) {
  if (!fCancel) return;
  std::lock_guard g(fCancel->Lock);
  fCancel->Waiting.push_back({std::move(iOwner), &iLock, &iCondition});
}

TGuardedCancelWait::~TGuardedCancelWait() {
  if (!fCancel) return;
  std::shared_ptr<const void> owner;  // released after the lock
  std::lock_guard g(fCancel->Lock);
  auto& waiting = fCancel->Waiting;
  for (auto it = waiting.end(); it != waiting.begin();) {
    --it;
    if (it->Condition == fCondition) {
      owner = std::move(it->Owner);
      waiting.erase(it);
      break;
    }
  }
}

bool TGuardedCancelWait::Cancelled() const {
  return fCancel && fCancel->Cancelled.load(std::memory_order_acquire);
}

std::unique_ptr<TGuardedFile> TGuardedFile::Open(const std::string& iPath, uint32_t iTimeoutMs, int& oErrno,
                                                  TGuardedLock iLock) {
  if (tCancel && tCancel->Cancelled.load(std::memory_order_acquire)) {
    oErrno = ECANCELED;
    return nullptr;
  }
  if (LookUpLocally(iPath, &oErrno) == TLocalLookup::Missing) return nullptr;
  auto state = std::make_shared<TState>();
  state->Path = iPath;
  state->LockMode = iLock;
  try {
    std::thread thread([state] { ServeGuarded(state); });
    // Named before the open waits on it: a thread the scheduler has not run
    // yet already shows as a guard's (it waits for a request before it can end).
    pthread_setname_np(thread.native_handle(), "FileRead");
    thread.detach();
  } catch (const std::system_error&) {
    oErrno = EAGAIN;
    return nullptr;
  }
  TGuardedCancelWait wait(state, state->Lock, state->Done);
  std::unique_lock lock(state->Lock);
  const int64_t r = CallGuarded(*state, lock, 0, 0, iTimeoutMs, wait, oErrno);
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
  TGuardedCancelWait wait(f, f->Lock, f->Done);
  std::unique_lock lock(f->Lock);
  const int64_t r = CallGuarded(*f, lock, iOffset, iSize, fTimeoutMs, wait, oErrno);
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
    case EBUSY: return "The file is in use by another process.";
    default: return std::strerror(iErrno);
  }
}

}  // namespace tessaron
