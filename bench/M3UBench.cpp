// M3U files of 10,000 lines: reading them into a playlist (file names, half
// of them relative, and directives), and writing a playlist of 10,000
// entries.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/MessageDispatcher.h"
#include "model/CorePlaylistStorages.h"
#include "model/Factory.h"
#include "model/M3UPlaylistStorage.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron {
namespace {

constexpr int kLines = 10000;

class TM3UBenchInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  // After construction: the registration hands out references to the instance.
  void Setup() {
    fFactory = MakeRef<TFactory>(this);
    RegisterItemModelClasses(TRef<IFactory>(fFactory.get()));
    RegisterQXPPlaylistStorages(TRef<IFactory>(fFactory.get()));
    RegisterCorePlaylistStorages(TRef<IFactory>(fFactory.get()));
  }
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.get()); }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }

 private:
  std::unique_ptr<TMessageDispatcher> fDispatcher = std::make_unique<TMessageDispatcher>();
  TRef<TFactory> fFactory;
};

TRef<IInstanceData> M3UBenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<TM3UBenchInstance> created(new TM3UBenchInstance());
    created->Setup();
    return TRef<IInstanceData>(created.get());
  }();
  return instance;
}

// Every tenth line a directive item, every fifth a comment; the rest files.
std::vector<std::string> BenchLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) {
    if (i % 10 == 0)
      lines.push_back("#Tessaron SILENCE " + std::to_string(i % 60) + " Pause " + std::to_string(i));
    else if (i % 5 == 0)
      lines.push_back("#EXTINF:180,Artist - Title " + std::to_string(i));
    else if (i % 2 == 0)
      lines.push_back("music/folder " + std::to_string(i % 50) + "/song " + std::to_string(i) + ".mp3");
    else
      lines.push_back("/srv/audio/song " + std::to_string(i) + ".mp3");
  }
  return lines;
}

void BM_M3UImport(benchmark::State& state) {
  const std::vector<std::string> lines = BenchLines();
  for (auto _ : state) {
    TRef<IPlaylist> playlist = CreatePlaylist(M3UBenchInstance());
    LoadFromM3UData(M3UBenchInstance(), playlist, lines, "/srv/lists", nullptr);
    benchmark::DoNotOptimize(playlist->GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_M3UImport)->Unit(benchmark::kMillisecond);

void BM_M3UExport(benchmark::State& state) {
  TRef<IPlaylist> playlist = CreatePlaylist(M3UBenchInstance());
  LoadFromM3UData(M3UBenchInstance(), playlist, BenchLines(), "/srv/lists", nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(SaveAsM3UData(playlist).size());
  state.SetItemsProcessed(state.iterations() * playlist->GetCount());
}
BENCHMARK(BM_M3UExport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
