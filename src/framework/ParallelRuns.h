// Work split into runs that may go on in parallel: run iCallerRun on the
// calling thread, every other run on a short-lived thread of its own, and
// back when all have ended.  A run whose thread could not be made, or that
// raised, is reported as not done, so that the caller can do it otherwise
// (on its own thread, on its own stream).
#pragma once

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace tessaron {

// The processors this process may run on (its affinity, as taskset or a
// container limit it), at least 1: more runs than that only wait for each
// other.
inline unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

template <class F>
std::vector<char> RunInParallel(unsigned iCount, unsigned iCallerRun, F&& iRun) {
  std::vector<char> done(iCount, 0);
  std::vector<std::thread> threads;
  threads.reserve(iCount);
  for (unsigned run = 0; run < iCount; ++run) {
    if (run == iCallerRun) continue;
    try {
      threads.emplace_back([&done, &iRun, run] {
        try {
          iRun(run);
          done[run] = 1;
        } catch (...) {
        }
      });
    } catch (const std::exception&) {
      // No thread: the run stays not done.
    }
  }
  if (iCallerRun < iCount) {
    try {
      iRun(iCallerRun);
      done[iCallerRun] = 1;
    } catch (...) {
    }
  }
  for (std::thread& thread : threads) thread.join();
  return done;
}

}  // namespace tessaron
