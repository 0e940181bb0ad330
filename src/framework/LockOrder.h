// The program's lock order, checked at run time in debug builds.
//
// A thread takes locks in this order only: an object's own lock (several
// object locks may nest, a list's before that of a list it reads from), then
// an object's observer list, then the delay list, then the dispatcher's lock,
// then a queue's lock (or the dispatch list).  Taking a lock of a lower level
// while holding one of a higher level could deadlock against a thread that
// goes the right way, so debug builds report it at once.  Taking a lock the
// thread already holds again is always allowed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tessaron {

enum class TLockLevel : uint8_t {
  Unchecked = 0,
  Object = 1,
  ObserverList = 2,
  DelayList = 3,
  Dispatcher = 4,
  Queue = 5,
};

const char* LockLevelName(TLockLevel iLevel);

#if defined(TESSARON_LOCK_ORDER_CHECKS)
constexpr bool LockOrderChecksEnabled = true;
// Called before the thread blocks on iLock; reports a violation of the order.
void LockOrderAcquire(const void* iLock, TLockLevel iLevel);
void LockOrderRelease(const void* iLock);
// Reports when the thread holds any checked lock (iWhere names the place).
void LockOrderExpectNone(const char* iWhere);
#else
constexpr bool LockOrderChecksEnabled = false;
inline void LockOrderAcquire(const void*, TLockLevel) {}
inline void LockOrderRelease(const void*) {}
inline void LockOrderExpectNone(const char*) {}
#endif

// What happens on a violation: by default the text goes to stderr and the
// program aborts.  Tests install their own handler; returns the previous one.
using TLockOrderViolationHandler = std::function<void(const std::string& iText)>;
TLockOrderViolationHandler SetLockOrderViolationHandler(TLockOrderViolationHandler iHandler);

// A plain (not re-entrant) monitor at a level of the lock order; usable with
// std::lock_guard.
class TCheckedMutex {
 public:
  explicit TCheckedMutex(TLockLevel iLevel) : fLevel(iLevel) {}
  TCheckedMutex(const TCheckedMutex&) = delete;
  TCheckedMutex& operator=(const TCheckedMutex&) = delete;
  void lock() {
    LockOrderAcquire(this, fLevel);
    fMutex.lock();
  }
  void unlock() {
    fMutex.unlock();
    LockOrderRelease(this);
  }

 private:
  std::mutex fMutex;
  const TLockLevel fLevel;
};

}  // namespace tessaron
