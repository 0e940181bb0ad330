// The benchmark program's entry: Google Benchmark's own steps, then the end
// steps of the benchmarks' worlds. An application object left to the static
// destructors would be taken apart after Qt's own static objects it uses.
#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

namespace tessaron::bench {
namespace {

std::vector<std::function<void()>>& EndSteps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}

}  // namespace

void AtBenchmarksEnd(std::function<void()> iStep) { EndSteps().push_back(std::move(iStep)); }

}  // namespace tessaron::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& steps = tessaron::bench::EndSteps();
  while (!steps.empty()) {
    std::function<void()> step = std::move(steps.back());
    steps.pop_back();
    step();
  }
  return 0;
}
