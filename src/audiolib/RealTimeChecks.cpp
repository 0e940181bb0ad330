/*
 * Keeps per-thread marks of whether library processing or a user's procedure is running, and
 * aborts when a checked action happens during the former. The scope classes set and restore the
 * marks, OnProcessingSide combines them, and the Check functions test the result together with a
 * process-wide switch. With TESSARON_RT_CHECKS defined, the global operator new goes through the
 * same test.
 */
#include "audiolib/RealTimeChecks.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace tessaron::alib::detail {

namespace {

#ifdef TESSARON_RT_CHECKS
constexpr bool kChecksByDefault = true;
#else
constexpr bool kChecksByDefault = false;
#endif

std::atomic<bool> gChecks{kChecksByDefault};
thread_local bool tProcessing = false;
// A depth instead of a flag, so that leaving a nested procedure scope does not end the outer one's
// exemption.
thread_local int tUserDepth = 0;

}  // namespace

// Counted by the replaced operator new (below).
thread_local unsigned long long tAllocations = 0;

namespace {

[[noreturn]] void Violation(const char* iKind, const char* iWhat) noexcept {
  std::fprintf(stderr, "Real-time rule broken on the processing side: %s (%s)\n", iKind, iWhat);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void SetRealTimeChecks(bool iOn) noexcept { gChecks.store(iOn, std::memory_order_relaxed); }
bool RealTimeChecksOn() noexcept { return gChecks.load(std::memory_order_relaxed); }

bool OnProcessingSide() noexcept { return tProcessing && tUserDepth == 0; }

unsigned long long ThreadAllocations() noexcept { return tAllocations; }

void CheckApiSide(const char* iWhat) noexcept {
  if (OnProcessingSide() && RealTimeChecksOn()) Violation("an API-side function was called", iWhat);
}

void CheckMayWait(const char* iWhat) noexcept {
  if (OnProcessingSide() && RealTimeChecksOn()) Violation("a blocking wait", iWhat);
}

TUserProcScope::TUserProcScope() noexcept { ++tUserDepth; }
TUserProcScope::~TUserProcScope() { --tUserDepth; }

// Saves both marks so that scopes can nest. Example: inside a user's procedure they are true and
// 1; a nested real-time render sets true and 0, so the checks apply again, and the destructor
// brings back true and 1.
TProcessingSideScope::TProcessingSideScope(bool iRealTime) noexcept
    : fOuter(tProcessing), fOuterUserDepth(tUserDepth) {
  tProcessing = iRealTime;
  // A channel rendered for a mixer inside a user's procedure is the
  // library's own processing again.
  tUserDepth = 0;
}
TProcessingSideScope::~TProcessingSideScope() {
  tProcessing = fOuter;
  tUserDepth = fOuterUserDepth;
}

}  // namespace tessaron::alib::detail

#ifdef TESSARON_RT_CHECKS
// Debug builds: an allocation by the library's own real-time processing is
// a violation.  (Replaces the program's global allocation functions.)
namespace {
// Counts before testing, so ThreadAllocations also covers allocations made where they are allowed.
void CheckAllocation() noexcept {
  ++tessaron::alib::detail::tAllocations;
  if (tessaron::alib::detail::OnProcessingSide() && tessaron::alib::detail::RealTimeChecksOn()) {
    std::fputs("Real-time rule broken on the processing side: an allocation\n", stderr);
    std::abort();
  }
}
void* Allocate(std::size_t iSize) {
  CheckAllocation();
  // malloc(0) may return null, which would look like a failed allocation, so an empty request
  // takes one byte.
  if (void* p = std::malloc(iSize ? iSize : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t iSize) { return Allocate(iSize); }
void* operator new[](std::size_t iSize) { return Allocate(iSize); }
void* operator new(std::size_t iSize, const std::nothrow_t&) noexcept {
  CheckAllocation();
  return std::malloc(iSize ? iSize : 1);
}
void* operator new[](std::size_t iSize, const std::nothrow_t&) noexcept {
  CheckAllocation();
  return std::malloc(iSize ? iSize : 1);
}
void operator delete(void* iPtr) noexcept { std::free(iPtr); }
void operator delete[](void* iPtr) noexcept { std::free(iPtr); }
void operator delete(void* iPtr, std::size_t) noexcept { std::free(iPtr); }
void operator delete[](void* iPtr, std::size_t) noexcept { std::free(iPtr); }
#endif
