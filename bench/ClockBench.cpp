// Reading the program's clock (GetTickCount64), on the real clock and on a
// test's virtual clock, from 1 and from 4 threads at once: the cost every
// timer, thread pass and time calculation pays per reading.
#include <benchmark/benchmark.h>

#include <memory>

#include "framework/VirtualClock.h"
#include "interfaces/Clock.h"

namespace tessaron {
namespace {

std::unique_ptr<TVirtualClockScope> gBenchClock;

void InstallVirtualClock(const benchmark::State&) { gBenchClock = std::make_unique<TVirtualClockScope>(); }
void RemoveVirtualClock(const benchmark::State&) { gBenchClock.reset(); }

void BM_ClockReading(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetTickCount64());
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ClockReading)->Name("ClockReading/real")->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ClockReading)
    ->Name("ClockReading/virtual")
    ->Setup(InstallVirtualClock)
    ->Teardown(RemoveVirtualClock)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

}  // namespace
}  // namespace tessaron
