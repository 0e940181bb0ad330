// Checks of the real-time rules on the processing side.
//
// The processing side is a real-time Render (a device's processing thread,
// a mixer it pulls, a no-audio pull): see Channel.h.  There the library
// itself must not wait for a lock, allocate or call its own API side.  The
// procedures of the library's users (mixtime syncs, DSP procedures, stream
// procedures) are their own responsibility and run outside the checks.
//
// The checks are on by default in Debug builds (TESSARON_RT_CHECKS) and can
// be switched on in any build with SetRealTimeChecks (tests do), except the
// allocation check, which replaces the global operator new and exists only
// in builds with TESSARON_RT_CHECKS.  A violation writes what was done to
// stderr and aborts, so that it shows at once under the tests.
#pragma once

namespace tessaron::alib::detail {

// Switches the lock and API checks on or off for the process.
void SetRealTimeChecks(bool iOn) noexcept;
bool RealTimeChecksOn() noexcept;

// Whether the calling thread runs the library's own real-time processing
// now (a real-time Render, not inside a user's procedure).
bool OnProcessingSide() noexcept;

// Builds with TESSARON_RT_CHECKS: the allocations the calling thread has
// made through the replaced operator new (tests count with it; 0 otherwise).
unsigned long long ThreadAllocations() noexcept;

// An API-side function was entered (iWhat names it): a violation on the
// processing side.
void CheckApiSide(const char* iWhat) noexcept;
// A blocking wait for a lock or a condition (iWhat names it): a violation on
// the processing side.
void CheckMayWait(const char* iWhat) noexcept;

// Marks a user's procedure called from the processing side: the checks hold
// back until it returns.
class TUserProcScope {
 public:
  TUserProcScope() noexcept;
  ~TUserProcScope();
  TUserProcScope(const TUserProcScope&) = delete;
  TUserProcScope& operator=(const TUserProcScope&) = delete;
};

// The processing side itself (Render and what it calls) marks where it runs;
// Channel.cpp's rendering scope does this.
class TProcessingSideScope {
 public:
  explicit TProcessingSideScope(bool iRealTime) noexcept;
  ~TProcessingSideScope();
  TProcessingSideScope(const TProcessingSideScope&) = delete;
  TProcessingSideScope& operator=(const TProcessingSideScope&) = delete;

 private:
  bool fOuter;
  int fOuterUserDepth;
};

// A lock taken on the API side: checks that the processing side does not
// wait for it (a real-time Render only try-locks).
template <class TMutex>
class TApiLock {
 public:
  explicit TApiLock(TMutex& iMutex) : fMutex(iMutex) {
    CheckMayWait("wait for an API-side lock");
    fMutex.lock();
  }
  ~TApiLock() { fMutex.unlock(); }
  TApiLock(const TApiLock&) = delete;
  TApiLock& operator=(const TApiLock&) = delete;

 private:
  TMutex& fMutex;
};

}  // namespace tessaron::alib::detail
