// The message system: messages posted from 4 threads to 16 default queues
// and delivered by the dispatch thread (messages per second, and the time
// from post to delivery under that load and with one message in flight per
// poster), and the update cycle of an observable object with 0, 1 and 10
// observers.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/BaseMessage.h"
#include "framework/MessageDispatcher.h"
#include "framework/MessageQueue.h"
#include "framework/UpdateObject.h"
#include "interfaces/InstanceData.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

// CPU time of thread iTid of this process (Linux's clock ID of a thread's
// scheduler CPU clock).
int64_t ThreadCpuNs(pid_t iTid) {
  const clockid_t clock = clockid_t((~unsigned(iTid) << 3) | 6);
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int kPosters = 4;
constexpr int kQueues = 16;

// Sixteen default queues whose handlers count deliveries and note each
// message's time from post to delivery (the post time travels as data 0).
class TQueues {
 public:
  explicit TQueues(const TRef<IInstanceData>& iInstance) {
    fLatencies.reserve(4000000);
    for (int i = 0; i < kQueues; ++i) {
      auto queue = std::make_unique<TDefaultMessageQueue>(iInstance, "TBench");
      queue->SetOnMessage([this](const TRef<IBaseMessage>& m) {
        // Only the dispatch thread runs these handlers.
        fLatencies.push_back(NowNs() - m->GetData(0).AsInt64());
        fBySender[size_t(m->GetSender()) % kPosters].fetch_add(1, std::memory_order_release);
        if (fDelivered.fetch_add(1, std::memory_order_release) + 1 >= fTarget.load(std::memory_order_acquire)) {
          std::lock_guard g(fLock);
          fDone.notify_all();
        }
      });
      fQueues.push_back(std::move(queue));
    }
  }
  TMessageHandle Handle(int i) const { return fQueues[size_t(i % kQueues)]->GetHandle(); }
  void Expect(int64_t iTotal) { fTarget.store(iTotal, std::memory_order_release); }
  void WaitDelivered(int64_t iTotal) {
    std::unique_lock g(fLock);
    fDone.wait(g, [&] { return fDelivered.load(std::memory_order_acquire) >= iTotal; });
  }
  int64_t DeliveredFrom(int iPoster) const { return fBySender[size_t(iPoster)].load(std::memory_order_acquire); }
  // Median and 99th percentile in microseconds; clears the samples.  Call
  // only when every expected message was delivered.
  std::pair<double, double> TakeLatencies() {
    std::vector<int64_t> samples(fLatencies);
    fLatencies.clear();
    if (samples.empty()) return {0, 0};
    auto at = [&](double q) {
      auto nth = samples.begin() + ptrdiff_t(q * double(samples.size() - 1));
      std::nth_element(samples.begin(), nth, samples.end());
      return double(*nth) / 1000.0;
    };
    double median = at(0.5);
    double p99 = at(0.99);
    return {median, p99};
  }

 private:
  std::vector<std::unique_ptr<TDefaultMessageQueue>> fQueues;
  std::vector<int64_t> fLatencies;
  std::atomic<int64_t> fDelivered{0};
  std::atomic<int64_t> fBySender[kPosters] = {};
  std::atomic<int64_t> fTarget{INT64_MAX};
  std::mutex fLock;
  std::condition_variable fDone;
};

// 4 threads post as fast as they can; the time runs until the last message
// is delivered.
void BM_DispatcherThroughput(benchmark::State& state) {
  const int64_t perPoster = state.range(0);
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  TRef<IMessageDispatcher> dispatcher = instance->GetMessageDispatcher();
  TQueues queues(instance);
  auto round = [&](int64_t iTotal) {
    queues.Expect(iTotal);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int64_t i = 0; i < perPoster; ++i)
          dispatcher->PostMessage(queues.Handle(int(i) + p), NewMessage(p, "BENCH", {NowNs()}));
      });
    }
    for (auto& t : posters) t.join();
    queues.WaitDelivered(iTotal);
  };
  // One round first, so the heap has grown to the backlog's size.
  int64_t total = perPoster * kPosters;
  round(total);
  queues.TakeLatencies();
  const pid_t dispatchThread = instance->Dispatcher().GetDispatchThreadID();
  const int64_t cpuBefore = ThreadCpuNs(dispatchThread);
  const int64_t warmUp = total;
  for (auto _ : state) {
    total += perPoster * kPosters;
    round(total);
  }
  total -= warmUp;
  // The dispatch thread's CPU time per message: what bounds the rate on an
  // idle machine.
  state.counters["dispatch_cpu_ns/msg"] = double(ThreadCpuNs(dispatchThread) - cpuBefore) / double(total);
  auto [median, p99] = queues.TakeLatencies();
  state.SetItemsProcessed(total);
  state.counters["messages/s"] = benchmark::Counter(double(total), benchmark::Counter::kIsRate);
  state.counters["latency_median_us"] = median;
  state.counters["latency_p99_us"] = p99;
}
BENCHMARK(BM_DispatcherThroughput)->Arg(50000)->UseRealTime()->Unit(benchmark::kMillisecond);

// 4 threads each keep one message in flight: post, wait for its delivery,
// post the next.  The time from post to delivery is the path's latency.
void BM_DispatcherLatency(benchmark::State& state) {
  constexpr int64_t kPerPoster = 2000;
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  TRef<IMessageDispatcher> dispatcher = instance->GetMessageDispatcher();
  TQueues queues(instance);
  int64_t total = 0;
  for (auto _ : state) {
    total += kPerPoster * kPosters;
    queues.Expect(total);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        const int64_t base = queues.DeliveredFrom(p);
        for (int64_t i = 0; i < kPerPoster; ++i) {
          dispatcher->PostMessage(queues.Handle(int(i) * kPosters + p), NewMessage(p, "BENCH", {NowNs()}));
          while (queues.DeliveredFrom(p) < base + i + 1) std::this_thread::yield();
        }
      });
    }
    for (auto& t : posters) t.join();
    queues.WaitDelivered(total);
  }
  auto [median, p99] = queues.TakeLatencies();
  state.SetItemsProcessed(total);
  state.counters["latency_median_us"] = median;
  state.counters["latency_p99_us"] = p99;
}
BENCHMARK(BM_DispatcherLatency)->UseRealTime()->Unit(benchmark::kMillisecond);

class TBenchObject : public TUpdateObject {
 public:
  using TUpdateObject::TUpdateObject;
  void Change() {
    BeginUpdate();
    fChanged |= 1;
    EndUpdate();
  }
};

// One outermost update that changed something: one change message to every
// observer (default queues) and the catch-all queues.
void BM_UpdateCycle(benchmark::State& state) {
  const int observers = int(state.range(0));
  TRef<test::TTestInstance> instance = test::NewTestInstance();
  std::atomic<int64_t> delivered{0};
  std::vector<std::unique_ptr<TDefaultMessageQueue>> queues;
  TRef<TBenchObject> object = CreateObject<TBenchObject>(instance);
  for (int i = 0; i < observers; ++i) {
    queues.push_back(std::make_unique<TDefaultMessageQueue>(instance, "TBench"));
    queues.back()->SetOnMessage([&](const TRef<IBaseMessage>&) { delivered.fetch_add(1, std::memory_order_relaxed); });
    object->AddObserver(queues.back()->GetHandle());
  }
  int64_t updates = 0;
  for (auto _ : state) {
    object->Change();
    ++updates;
  }
  state.SetItemsProcessed(updates);
  // Let the dispatch thread catch up before the queues go.
  while (delivered.load() < updates * observers) std::this_thread::yield();
}
BENCHMARK(BM_UpdateCycle)->Arg(0)->Arg(1)->Arg(10);

}  // namespace
}  // namespace tessaron
