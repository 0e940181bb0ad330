// A command from a remote control on its way to the engine: a MIDI message
// (played by the benchmark on a device thread of its own) matched by the
// MIDI remote, issued as "REMOTE_COMMAND", split by the remote controller
// and delivered as "EXECUTE" to a queue with a thread of its own, as the
// engine's playlists have.  Latency from the device event to the delivery:
// median, 99th percentile and maximum, with the GUI thread idle and with it
// busy (nothing on the way runs in the GUI thread; the goal is under 10 ms).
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

#include "BenchGUI.h"
#include "app/AppServices.h"
#include "app/TessaronInstance.h"
#include "framework/ThreadMessageQueue.h"
#include "model/Factory.h"
#include "remotes/CoreRemoteModule.h"
#include "remotes/MidiRemote.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One input device the benchmark plays.
class TBenchMidi : public IMidiSystem {
 public:
  struct TInput : IMidiInput {
    explicit TInput(TMessageHandler iMessage) : Message(std::move(iMessage)) {}
    TMessageHandler Message;
  };
  std::vector<std::string> InputDevices() override { return {"Desk"}; }
  std::vector<std::string> OutputDevices() override { return {}; }
  std::unique_ptr<IMidiInput> OpenInput(int32_t, TMessageHandler iOnMessage, TStateHandler) override {
    auto input = std::make_unique<TInput>(std::move(iOnMessage));
    fInput = input.get();
    return input;
  }
  std::unique_ptr<IMidiOutput> OpenOutput(int32_t, int32_t& oError) override {
    oError = 2;
    return nullptr;
  }
  TInput* fInput = nullptr;
};

void BM_RemoteCommandToEngine(benchmark::State& state) {
  const bool guiBusy = state.range(0) != 0;
  bench::BenchApplication();
  TBenchMidi midi;
  SetMidiSystem(&midi);
  test::TTempDir root;
  std::filesystem::create_directories(root.Path() / "config");
  std::ofstream(root.Path() / "config" / "remote.ini")
      << "[Remote0]\r\nType=MIDI\r\nMessage0=0090BC80\r\nAction0=PLAYER 0-$DATA2 START\r\n";
  TInstanceServiceCreators creators;
  AddModelServiceCreators(creators);
  AddAppServiceCreators(creators);
  creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
    iInstance->AddModule(TRef<IModule>(CreateObject<TWindowsMidiModule>(iInstance)));
  };
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.Path().string(), "", creators);
  instance->Initialize();
  TRef<IRemoteController> remotes = instance->GetRemoteController();
  remotes->SetActive(true);

  // The engine's side: a queue with a thread of its own notes each arrival.
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<int64_t> latencies;
  std::atomic<int64_t> sentAt{0};
  int delivered = 0;
  TThreadMessageQueue engine(TRef<IInstanceData>(instance.get()), "TBenchEngine");
  engine.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    if (m->GetMessageType() != "EXECUTE") return;
    const int64_t now = NowNs();
    std::lock_guard g(lock);
    latencies.push_back(now - sentAt.load());
    ++delivered;
    arrived.notify_all();
  });
  remotes->AddObserver(engine.GetHandle());

  std::atomic<bool> stop{false};
  for (auto _ : state) {
    std::thread device([&] {
      for (int i = 0; i < 200; ++i) {
        {
          std::unique_lock g(lock);
          const int before = delivered;
          sentAt = NowNs();
          g.unlock();
          midi.fInput->Message(TMidiMessage{0x90, 0x3C, uint8_t(i & 0x7F), {}});
          g.lock();
          arrived.wait_for(g, std::chrono::seconds(5), [&] { return delivered > before; });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      stop = true;
    });
    // The GUI thread meanwhile: idle in its event loop, or busy computing.
    while (!stop) {
      if (guiBusy) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        volatile uint64_t x = 0;
        while (std::chrono::steady_clock::now() < until) x = x + 1;
      } else {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    device.join();
    stop = false;
  }
  remotes->RemoveObserver(engine.GetHandle());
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
  instance->Finalize();
  SetMidiSystem(nullptr);
}
BENCHMARK(BM_RemoteCommandToEngine)->ArgName("gui_busy")->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
