// The benchmark program's end: steps a benchmark's world registers run after
// the last benchmark, in the reverse order of registration, while the
// program's static objects (Qt's among them) are still whole.
#pragma once

#include <functional>

namespace tessaron::bench {

void AtBenchmarksEnd(std::function<void()> iStep);

}  // namespace tessaron::bench
