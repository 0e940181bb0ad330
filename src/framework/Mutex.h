// The exclusive lock of an object: a re-entrant monitor.  Reading and writing
// exclude each other; the holder may take it again any number of times.
//
// Taking it again is most of its use (an object's getters take it inside its
// own scopes, a list's inside its update): the holder finds itself as the
// owner and counts, without a call into the thread library.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "framework/LockOrder.h"
#include "interfaces/Objects.h"

namespace tessaron {

class TMutex : public TInterfacedObject, public virtual IMutex {
 public:
  explicit TMutex(TLockLevel iLevel = TLockLevel::Object) : fLevel(iLevel) {}

  void BeginRead() final { Enter(); }
  void EndRead() final { Leave(); }
  bool BeginWrite() final {
    Enter();
    return true;
  }
  void EndWrite() final { Leave(); }

  void Enter() {
    LockOrderAcquire(this, fLevel);
    const void* const self = ThreadMark();
    // Only this thread ever stores itself here: what it reads is its own
    // last store or another thread's, never itself by chance.
    if (fOwner.load(std::memory_order_relaxed) == self) {
      ++fDepth;
      return;
    }
    fMonitor.lock();
    fOwner.store(self, std::memory_order_relaxed);
    fDepth = 1;
  }
  // Whether the calling thread holds the lock (for reading or writing, at
  // any depth): an object that must call out only once its lock is free
  // asks after its End.
  bool HeldByThisThread() const noexcept { return fOwner.load(std::memory_order_relaxed) == ThreadMark(); }
  void Leave() {
    if (--fDepth == 0) {
      fOwner.store(nullptr, std::memory_order_relaxed);
      fMonitor.unlock();
    }
    LockOrderRelease(this);
  }

 private:
  // A value that is this thread's own while it runs, the same in every
  // module of the process: the thread's own block.
  static const void* ThreadMark() noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_thread_pointer();
#else
    static thread_local const char tMark = 0;
    return &tMark;
#endif
  }

  std::mutex fMonitor;
  // The holder and how often it took the lock (fDepth: the holder's alone).
  std::atomic<const void*> fOwner{nullptr};
  uint32_t fDepth = 0;
  const TLockLevel fLevel;
};

// Holds a TMutex for the scope.
class TMutexLock {
 public:
  explicit TMutexLock(TMutex& iMutex) : fMutex(iMutex) { fMutex.Enter(); }
  ~TMutexLock() { fMutex.Leave(); }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

 private:
  TMutex& fMutex;
};

}  // namespace tessaron
