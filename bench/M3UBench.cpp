// M3U files of 1,000, 10,000 and 100,000 lines: reading them into a
// playlist (file names, half of them relative, and directives), and writing
// the playlist again.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchFreshLoad.h"
#include "framework/MessageDispatcher.h"
#include "model/CorePlaylistStorages.h"
#include "model/Factory.h"
#include "model/M3UPlaylistStorage.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

TRef<IInstanceData> M3UBenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<test::TTestInstance> created = test::NewTestInstance();
    // After construction: the registration hands out references to the instance.
    TRef<IFactory> factory(MakeRef<TFactory>(created.get()).get());
    created->SetFactory(factory);
    RegisterItemModelClasses(factory);
    RegisterQXPPlaylistStorages(factory);
    RegisterCorePlaylistStorages(factory);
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

// The first import of a fresh process, read from its file.
void BM_M3UImportFresh(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tessaron-m3u-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "list.m3u").string();
  {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : BenchLines(n)) out << line << "\r\n";
  }
  TRef<IPlaylist> expected = CreatePlaylist(M3UBenchInstance());
  expected->LoadFromFile(file);
  bench::MeasureFreshLoads(state, file, expected->GetCount());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_M3UImportFresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The same in the program's own instance: the files are looked for (none of
// them is there), each costing a look-up and its warning, told in the log as
// one line for the list.
void BM_M3UImportFreshProgram(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tessaron-m3u-bench-program-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "root" / "config");
  const std::string file = (folder / "list.m3u").string();
  {
    std::ofstream out(file, std::ios::binary);
    for (const std::string& line : BenchLines(n)) out << line << "\r\n";
  }
  TRef<IPlaylist> expected = CreatePlaylist(M3UBenchInstance());
  expected->LoadFromFile(file);
  bench::MeasureFreshLoads(state, file, expected->GetCount(), (folder / "root").string());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_M3UImportFreshProgram)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
