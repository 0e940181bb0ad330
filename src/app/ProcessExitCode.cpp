/*
 * Keeps one exit code for the whole process in an atomic, so threads can share it without a lock.
 */
#include "app/ProcessExitCode.h"

#include <atomic>

namespace tessaron {

namespace {
std::atomic<int> gProcessExitCode{0};
}  // namespace

void SetProcessExitCode(int iValue) { gProcessExitCode.store(iValue, std::memory_order_relaxed); }

int GetProcessExitCode() { return gProcessExitCode.load(std::memory_order_relaxed); }

}  // namespace tessaron
