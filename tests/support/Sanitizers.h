// Whether the test is built with AddressSanitizer or ThreadSanitizer, and
// measures of the allocator that mean the same in both kinds of build.
//
// gcc says so by __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; clang (before 17)
// only through __has_feature.  A sanitizer brings its own allocator, whose
// quarantine keeps freed blocks resident on purpose: resident memory says
// nothing there, so it is asked for the bytes of its live blocks instead; and
// it replaces operator new, so allocations are counted through its hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARON_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARON_TEST_SANITIZED 1
#endif
#endif
#ifndef TESSARON_TEST_SANITIZED
#define TESSARON_TEST_SANITIZED 0
#endif

#if TESSARON_TEST_SANITIZED
// The common interface of the sanitizer runtimes (ASan and TSan, gcc's and
// clang's alike); declared here because gcc does not ship its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*iMalloc)(const volatile void*, size_t),
                                                         void (*iFree)(const volatile void*));
#endif

namespace tessaron::test {

// What the process holds of memory for what it still uses, in kB: its
// resident memory, or under a sanitizer the bytes of its live blocks.
inline int64_t MemoryInUseKilobytes() {
#if TESSARON_TEST_SANITIZED
  return int64_t(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stoll(line.substr(6));
  return 0;
#endif
}

// The number of threads of the process.
inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 8, "Threads:") == 0) return std::stoi(line.substr(8));
  return 0;
}

}  // namespace tessaron::test
