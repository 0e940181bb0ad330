/*
 * Reports lock acquisitions that go against the order of the levels. Each thread keeps its own
 * list of held locks, which acquiring extends, releasing shortens and the expect-none check reads.
 * A violation goes to the installed handler, or to stderr followed by an abort.
 */
#include "framework/LockOrder.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tessaron {

const char* LockLevelName(TLockLevel iLevel) {
  switch (iLevel) {
    case TLockLevel::Unchecked: return "unchecked lock";
    case TLockLevel::Object: return "object lock";
    case TLockLevel::ObserverList: return "observer list";
    case TLockLevel::DelayList: return "delay list";
    case TLockLevel::Dispatcher: return "dispatcher lock";
    case TLockLevel::Queue: return "queue lock";
  }
  return "lock";
}

namespace {

std::mutex gHandlerLock;
TLockOrderViolationHandler gHandler;

// Only the checks report (the handler can be set in any build).
[[maybe_unused]] void Report(const std::string& iText) {
  // Copied so that it runs without gHandlerLock and may itself install another handler.
  TLockOrderViolationHandler handler;
  {
    std::lock_guard g(gHandlerLock);
    handler = gHandler;
  }
  if (handler) {
    handler(iText);
    return;
  }
  std::fprintf(stderr, "Lock order violation: %s\n", iText.c_str());
  std::abort();
}

#if defined(TESSARON_LOCK_ORDER_CHECKS)
struct THeld {
  const void* Lock;
  TLockLevel Level;
};
thread_local std::vector<THeld> tHeld;
#endif

}  // namespace

// The swap leaves the former handler in the parameter; an empty handler brings back the abort.
TLockOrderViolationHandler SetLockOrderViolationHandler(TLockOrderViolationHandler iHandler) {
  std::lock_guard g(gHandlerLock);
  std::swap(gHandler, iHandler);
  return iHandler;
}

#if defined(TESSARON_LOCK_ORDER_CHECKS)

void LockOrderAcquire(const void* iLock, TLockLevel iLevel) {
  if (iLevel == TLockLevel::Unchecked) return;
  bool reentry = false;
  const THeld* higher = nullptr;
  for (const THeld& h : tHeld) {
    if (h.Lock == iLock) reentry = true;
    // Equal levels pass, so object locks can nest; holding Dispatcher (4) while taking DelayList
    // (3) is reported.
    if (h.Level > iLevel && !higher) higher = &h;
  }
  if (!reentry && higher) {
    std::string text = std::string("taking ") + LockLevelName(iLevel) + " while holding " +
                       LockLevelName(higher->Level);
    Report(text);
  }
  // A repeated take is recorded too, so the lock counts as held until its last release.
  tHeld.push_back({iLock, iLevel});
}

void LockOrderRelease(const void* iLock) {
  // Searched from the newest entry, so locks may be released in any order; an unchecked lock was
  // not recorded and finds nothing.
  for (size_t i = tHeld.size(); i-- > 0;) {
    if (tHeld[i].Lock == iLock) {
      tHeld.erase(tHeld.begin() + ptrdiff_t(i));
      return;
    }
  }
}

void LockOrderExpectNone(const char* iWhere) {
  if (!tHeld.empty())
    Report(std::string(iWhere) + " while holding " + LockLevelName(tHeld.back().Level));
}

#endif

}  // namespace tessaron
