// Whether the test is built with AddressSanitizer or ThreadSanitizer.  gcc
// says so by __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__; clang (before 17)
// only through __has_feature.  Checks that measure the allocator (resident
// memory, allocation counts) mean nothing under a sanitizer's own allocator,
// whose quarantine keeps freed blocks resident on purpose.
#pragma once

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
