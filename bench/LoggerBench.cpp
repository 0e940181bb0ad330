// The system log with a full in-memory list: one entry in, the oldest out.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/TessaronInstance.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Logger.h"

namespace tessaron {
namespace {

// Times two operations of a complete program instance: a system log call and a device lookup by
// ID. Each benchmark sets up an instance on a temporary root with a config folder, fills it before
// the timed loop and takes it down in a fixed order: Finalize, drop the reference, then delete the
// folder.
void BM_SystemLogAtTheLimit(benchmark::State& iState) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tessaron-bench-logger";
  std::filesystem::create_directories(root / "config");
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string(), "");
  TRef<ILogger> logger = instance->GetLogger();
  for (int i = 0; i < 10000; ++i) logger->SystemLog(lcInfo, "warm-up");
  for (auto _ : iState) logger->SystemLog(lcStatus, "Player 1 started");
  instance->Finalize();
  instance = nullptr;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SystemLogAtTheLimit);

void BM_DeviceLookup(benchmark::State& iState) {
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tessaron-bench-devices";
  std::filesystem::create_directories(root / "config");
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string(), "");
  TRef<IAudioDeviceConfig> config = instance->GetDeviceConfig();
  for (int p = 0; p < 10; ++p)
    for (int i = 0; i < 4; ++i) {
      std::string id = "Player" + std::to_string(p) + "_" + std::to_string(i);
      config->AddNode(adtPlayback, id, "Default", id, IPlaybackDevice::IID, true);
      config->AddNode(adtPlayback, id + "_PFL", id, id, IPlaybackDevice::IID, true);
    }
  // The ID looked up belongs to the last of the 10 x 4 x 2 = 80 nodes added, so a search from the
  // front would pass all the others first.
  for (auto _ : iState) benchmark::DoNotOptimize(config->GetAudioDevice(adtPlayback, "Player9_3_PFL"));
  instance->Finalize();
  instance = nullptr;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_DeviceLookup);

}  // namespace
}  // namespace tessaron
