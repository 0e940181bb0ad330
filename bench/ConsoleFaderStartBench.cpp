// A fader opened on a router starts its player: a SAS router on loopback TCP
// (played by the benchmark) reports fader 3 open and closed; the SAS remote
// reads the frame on its receive thread, acknowledges it and hands the start
// or stop to the bound deck, whose command handler notes the arrival.
// Latency from the router's write to the deck's command: median, 99th
// percentile and maximum (the goal is under 10 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/AppServices.h"
#include "app/TessaronInstance.h"
#include "model/Factory.h"
#include "model/PlaybackControlTestSupport.h"
#include "playout/OrdinaryPlayerControl.h"
#include "remotes/FakeTcpDevice.h"
#include "remotes/SASModule.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

int64_t FaderNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One playlist of one deck whose commands the benchmark times.
class TBenchDeckList : public test::TFakePlaybackControl {
 public:
  using TFakePlaybackControl::TFakePlaybackControl;
  int32_t GetPlayerCount() override { return 1; }
  TRef<IPlayerControl> GetPlayer(int32_t) override { return TRef<IPlayerControl>(fDeck.get()); }
  TOwned<TOrdinaryPlayerControl> fDeck;
};

class TBenchDeckEngine : public test::TEngineStub {
 public:
  int32_t GetPlaybackControlCount() override { return 1; }
  int32_t GetPlayerCount(int32_t) override { return 1; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t) override { return TRef<IPlaybackControl>(fList.get()); }
  TRef<TBenchDeckList> fList;
};

void BM_FaderStartToPlayer(benchmark::State& state) {
  test::TTempDir root;
  test::TFakeTcpDevice router;
  std::filesystem::create_directories(root.Path() / "config");
  std::ofstream(root.Path() / "config" / "remote.ini")
      << "[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" << router.Port() << "\r\nPlayer_0_0_SourceName=CD1\r\n";
  TInstanceServiceCreators creators;
  AddModelServiceCreators(creators);
  AddAppServiceCreators(creators);
  creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
    iInstance->AddModule(TRef<IModule>(CreateObject<TSASModule>(iInstance)));
  };
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.Path().string(), "", creators);
  TRef<IInstanceData> data(instance.get());
  // The engine is there before the remotes are loaded: they size their player tables by it.
  TRef<TBenchDeckEngine> engine = MakeRef<TBenchDeckEngine>();
  engine->fList = CreateObject<TBenchDeckList>(data);
  engine->fList->fDeck = CreateOwnedObject<TOrdinaryPlayerControl>(data, 0, 0, engine->fList->GetLock());
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<int64_t> latencies;
  std::atomic<int64_t> sentAt{0};
  int delivered = 0;
  engine->fList->fDeck->SetOnPlayerCommand([&](IPlayerControl*, TPlayerCommand) {
    const int64_t now = FaderNowNs();
    std::lock_guard g(lock);
    latencies.push_back(now - sentAt.load());
    ++delivered;
    arrived.notify_all();
  });
  instance->GetClients()->Add(TRef<IInterface>(static_cast<IEngine*>(engine.get())));
  instance->Initialize();
  TRef<IRemoteController> remotes = instance->GetRemoteController();
  remotes->SetActive(true);
  if (!router.Accept()) {
    state.SkipWithError("the remote did not connect");
    return;
  }
  router.Write(SASFrame(SAS_SOURCE_SELECTED, std::string("CD1     \x03", 9)));
  router.Read(1 + 5 + 5);
  std::thread drain;
  std::atomic<bool> stop{false};
  // The remote's acknowledgements are read away meanwhile.
  drain = std::thread([&] {
    while (!stop) router.Read(64, 1);
  });
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      std::unique_lock g(lock);
      const int before = delivered;
      sentAt = FaderNowNs();
      g.unlock();
      router.Write(SASFrame(SAS_FADERSTATUS, std::string(1, '\x03') + char(i % 2 == 0 ? 2 : 1)));
      g.lock();
      arrived.wait_for(g, std::chrono::seconds(5), [&] { return delivered > before; });
    }
  }
  stop = true;
  drain.join();
  std::vector<int64_t> sorted;
  {
    std::lock_guard g(lock);
    sorted = latencies;
  }
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty()) {
    state.counters["latency_median_us"] = double(sorted[sorted.size() / 2]) / 1000.0;
    state.counters["latency_p99_us"] = double(sorted[sorted.size() * 99 / 100]) / 1000.0;
    state.counters["latency_max_us"] = double(sorted.back()) / 1000.0;
  }
  remotes->SetActive(false);
  instance->GetClients()->Remove(TRef<IInterface>(static_cast<IEngine*>(engine.get())));
  instance->Finalize();
}
BENCHMARK(BM_FaderStartToPlayer)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
