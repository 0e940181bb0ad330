// Reads of a file that may sit on a network share.  open(), fstat() and
// read() on a share that hangs block in the kernel, where neither a signal
// nor a time-out reaches them.  So they run on a thread of the file's own,
// and the caller waits for each at most a time-out (and not at all once
// the file is aborted): a call that does not come back in time fails with
// ETIMEDOUT, the file counts as hung (every later call fails at once), and
// its thread is left to end by itself, closing the descriptor, whenever the
// kernel lets it go.  Nobody ever waits for that thread.
//
// Reads take no position and may come from any thread: one runs at a time,
// the others wait for it (bounded by the time-out too), and the next one
// starts only once its caller took the result of the last.  Abort from any
// thread.
//
// An owner whose end joins a thread that opens or reads files (a playlist's
// prebuffer thread, a deck's build) runs that thread in a TGuardedCancelScope
// and cancels before it joins: the open or read the thread waits for fails
// at once with ECANCELED, as every later one there does, and the call itself
// is left to its own thread like one that timed out.
//
// A file that is not there on a file system of this machine is told at once,
// without a thread (LookUpLocally): a list of many missing files would
// otherwise start a thread for each.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tessaron {

// What a look-up of iPath that cannot wait finds.  Only an absolute path
// whose every step stays on one local file system (a disk or memory of this
// machine, not a network share, FUSE or an automounted folder) is looked up:
// "." and ".." steps, a step onto another mount (also through a symbolic
// link) and a relative path give Unknown.  Missing sets oErrno (ENOENT,
// ENOTDIR) when given.  Any thread; the mounts are watched for changes.
enum class TLocalLookup { Missing, Present, Unknown };
TLocalLookup LookUpLocally(const std::string& iPath, int* oErrno = nullptr);

// While one is open on a thread, LookUpLocally there asks once per folder
// what a list of files needs: each mount's root folder is opened once, and
// a folder that is not there answers for every file below it without a
// look-up of each.  The answers show the folders as they were when first
// asked during the scope (a change of the mounts starts afresh); the scope
// is as long as one import.  An inner scope on the thread shares the
// outermost one's answers.
class TLocalLookupScope {
 public:
  TLocalLookupScope();
  ~TLocalLookupScope();
  TLocalLookupScope(const TLocalLookupScope&) = delete;
  TLocalLookupScope& operator=(const TLocalLookupScope&) = delete;

  struct TState;

 private:
  std::unique_ptr<TState> fState;
  TState* fOuter;
};

// A cancellation of the guarded calls made by the threads that run in its
// scopes.  Copies share it.  Cancel from any thread; it cannot be undone.
class TGuardedCancel {
 public:
  TGuardedCancel();
  // The call a thread in a scope waits for now, and each later one there,
  // fails at once with ECANCELED.  Never waits for a file.
  void Cancel();
  bool Cancelled() const;

  struct TState;

 private:
  friend class TGuardedCancelScope;
  std::shared_ptr<TState> f;
};

// While one lives on a thread, that thread's TGuardedFile::Open and ReadAt
// observe iCancel (an inner scope replaces an outer one until it ends).
class TGuardedCancelScope {
 public:
  explicit TGuardedCancelScope(const TGuardedCancel& iCancel);
  ~TGuardedCancelScope();
  TGuardedCancelScope(const TGuardedCancelScope&) = delete;
  TGuardedCancelScope& operator=(const TGuardedCancelScope&) = delete;

 private:
  std::shared_ptr<TGuardedCancel::TState> fState;
  TGuardedCancel::TState* fOuter;
};

// A wait of the thread's own that a cancel of its guarded calls ends too: a
// wait for another thread's open of the same file, say.  Made on the waiting
// thread before it takes iLock, ended after it let iLock go; while it lives,
// a cancel of the thread's TGuardedCancel notifies iCondition (with iLock
// taken first, so that the wait cannot miss it), and the wait's condition
// asks Cancelled().  iOwner keeps iLock and iCondition alive for a cancel
// that reaches them as the wait ends.  On a thread without a scope it does
// nothing and is never cancelled.
class TGuardedCancelWait {
 public:
  TGuardedCancelWait(std::shared_ptr<const void> iOwner, std::mutex& iLock, std::condition_variable& iCondition);
  ~TGuardedCancelWait();
  TGuardedCancelWait(const TGuardedCancelWait&) = delete;
  TGuardedCancelWait& operator=(const TGuardedCancelWait&) = delete;
  // Whether the thread's guarded calls are cancelled.  Reads a flag only:
  // fit for a wait's condition, under any lock.
  bool Cancelled() const;

 private:
  TGuardedCancel::TState* fCancel;
  const std::condition_variable* fCondition;
};

// What an open takes besides the file.  Shared: a shared advisory lock
// (flock) on the file's own descriptor, held until the file is closed;
// anyone's exclusive lock is refused meanwhile.  It is asked for by the
// file's thread within the open's call, so a share that stops answering at
// the lock fails the open after the time-out like one that hangs at the open.
enum class TGuardedLock { None, Shared };

class TGuardedFile {
 public:
  // Opens iPath for reading, a regular file only: a FIFO, a device or a
  // socket is refused at once with ENXIO (its read would wait for a
  // writer).  Null with oErrno set on failure; ETIMEDOUT when the file
  // system did not answer within iTimeoutMs; ECANCELED when the thread's
  // TGuardedCancel was cancelled (before or during the wait); EBUSY when
  // iLock is asked for and another holds an exclusive lock.  A local file
  // that is not there fails at once (ENOENT, ENOTDIR) without a thread.
  static std::unique_ptr<TGuardedFile> Open(const std::string& iPath, uint32_t iTimeoutMs, int& oErrno,
                                            TGuardedLock iLock = TGuardedLock::None);
  // Never waits: a thread stuck in a call closes the file when it returns.
  ~TGuardedFile();
  TGuardedFile(const TGuardedFile&) = delete;
  TGuardedFile& operator=(const TGuardedFile&) = delete;

  uint64_t Size() const { return fSize; }
  // Up to iSize bytes at iOffset: how many (0 at the end), or -1 with
  // oErrno (ETIMEDOUT: the file system stopped answering; ECANCELED:
  // aborted, or the calling thread's TGuardedCancel was cancelled).  A read
  // given up by a cancelled caller goes on on the file's thread; the next
  // caller waits for it as for another caller's read.
  int64_t ReadAt(uint64_t iOffset, void* oBuffer, size_t iSize, int& oErrno);
  // The read in progress and every later one fail at once.
  void Abort();
  // Whether a call timed out.
  bool Hung() const;

  // "The file system did not answer within %d ms" and the like.
  static std::string ErrorText(int iErrno, uint32_t iTimeoutMs);

  struct TState;

 private:
  TGuardedFile(std::shared_ptr<TState> iState, uint64_t iSize, uint32_t iTimeoutMs);

  std::shared_ptr<TState> f;
  uint64_t fSize;
  uint32_t fTimeoutMs;
};

// The time-out of the program's reads of item files (15 s unless set; the
// audio library's CONFIG_FILE_TIMEOUT sets it).
uint32_t GuardedFileTimeout();
void SetGuardedFileTimeout(uint32_t iMilliseconds);

// For tests, which have no share that hangs: opens wait as a hung share's
// do, for a FIFO without a writer (the FIFO is still refused once open).
void SetGuardedOpensWaitForWriters(bool iValue);

}  // namespace tessaron
