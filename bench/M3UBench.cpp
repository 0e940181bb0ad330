// M3U files of 1,000, 10,000 and 100,000 lines: reading them into a
// playlist (file names, half of them relative, and directives), and writing
// the playlist again.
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
std::vector<std::string> BenchLines(int iLines) {
  std::vector<std::string> lines;
  for (int i = 0; i < iLines; ++i) {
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

void LineCounts(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }

// The import alone: the playlist is made before and freed after the timing.
void BM_M3UImport(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<std::string> lines = BenchLines(n);
  for (auto _ : state) {
    state.PauseTiming();
    TRef<IPlaylist> playlist = CreatePlaylist(M3UBenchInstance());
    state.ResumeTiming();
    LoadFromM3UData(M3UBenchInstance(), playlist, lines, "/srv/lists", nullptr);
    benchmark::DoNotOptimize(playlist->GetCount());
    state.PauseTiming();
    playlist = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_M3UImport)->Apply(LineCounts)->Unit(benchmark::kMillisecond);

void BM_M3UExport(benchmark::State& state) {
  const int n = int(state.range(0));
  TRef<IPlaylist> playlist = CreatePlaylist(M3UBenchInstance());
  LoadFromM3UData(M3UBenchInstance(), playlist, BenchLines(n), "/srv/lists", nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(SaveAsM3UData(playlist).size());
  state.SetItemsProcessed(state.iterations() * playlist->GetCount());
}
BENCHMARK(BM_M3UExport)->Apply(LineCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
