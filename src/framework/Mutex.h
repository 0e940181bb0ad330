// The exclusive lock of an object: a re-entrant monitor.  Reading and writing
// exclude each other; the holder may take it again any number of times.
#pragma once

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
    fMonitor.lock();
  }
  void Leave() {
    fMonitor.unlock();
    LockOrderRelease(this);
  }

 private:
  std::recursive_mutex fMonitor;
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
