// Playlists of 1,000, 10,000 and 100,000 entries with a hard fixed time
// every 20 entries: one time calculation (nothing moved, and every entry
// moved), saving and loading the ".qxp" file, a load until the dispatch
// thread is idle again, the memory an entry takes, and entries added one at
// a time.  Every figure should grow linearly with the number of entries.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "BenchFreshLoad.h"
#include "framework/BaseMessage.h"
#include "framework/MessageDispatcher.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "model/SilencePlaylistItem.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

constexpr int kFixedEvery = 20;

TRef<IInstanceData> BenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<test::TTestInstance> created = test::NewTestInstance();
    // After construction: the registration hands out references to the instance.
    TRef<IFactory> factory(MakeRef<TFactory>(created.get()).get());
    created->SetFactory(factory);
    RegisterItemModelClasses(factory);
    RegisterQXPPlaylistStorages(factory);
    return TRef<IInstanceData>(created.get());
  }();
  return instance;
}

// Waits until the dispatch thread has delivered everything posted before:
// a marker posted to a default queue of our own comes after it.
class TSettle {
 public:
  TSettle() {
    fHandle = BenchInstance()->GetMessageDispatcher()->CreateQueue(
        [this](const TRef<IBaseMessage>&) {
          std::lock_guard g(fLock);
          ++fArrived;
          fChanged.notify_all();
        },
        false);
  }
  ~TSettle() { BenchInstance()->GetMessageDispatcher()->DeleteQueue(fHandle); }
  void Wait() {
    int target;
    {
      std::lock_guard g(fLock);
      target = ++fPosted;
    }
    BenchInstance()->GetMessageDispatcher()->PostMessage(fHandle, NewMessage(0, "SETTLE"));
    std::unique_lock g(fLock);
    fChanged.wait(g, [&] { return fArrived >= target; });
  }

 private:
  TMessageHandle fHandle = 0;
  std::mutex fLock;
  std::condition_variable fChanged;
  int fPosted = 0;
  int fArrived = 0;
};

TRef<IPlaylistItem> MakeItem(int i) {
  TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(BenchInstance());
  item->BeginUpdate();
  item->SetTitle("Title " + std::to_string(i));
  item->SetArtist("Artist " + std::to_string(i % 97));
  item->SetDuration(170 + i % 21);
  item->SetCuePosition(ptCueIn, 0.5);
  item->SetCuePosition(ptStartNext, 165 + i % 5);
  if (i % kFixedEvery == kFixedEvery - 1) {
    // About an hour per block: a fixed time at every full hour from 07:00.
    item->SetTiming(timHard);
    item->SetFixTime((7 + i / kFixedEvery) % 24 / 24.0);
  }
  item->EndUpdate();
  return TRef<IPlaylistItem>(item.get());
}

TRef<TPlaylist> MakePlaylist(int iEntries) {
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(BenchInstance());
  playlist->BeginUpdate();
  playlist->SetBaseTime(6.0 / 24);
  for (int i = 0; i < iEntries; ++i) playlist->Add(TRef<IInterface>(MakeItem(i).get()));
  playlist->EndUpdate();
  return playlist;
}

void EntrySizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Arg(100000); }

// One pass in which no value moves (what the engine's 100 ms updates mostly see).
void BM_PlaylistCalculateTimes(benchmark::State& state) {
  const int n = int(state.range(0));
  TRef<TPlaylist> playlist = MakePlaylist(n);
  for (auto _ : state) playlist->Invalidate();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlaylistCalculateTimes)->Apply(EntrySizes)->Unit(benchmark::kMillisecond);

// An entry inserted at the top and deleted again: two passes in which every
// entry's offset moves, so every entry reports its change.
void BM_PlaylistCalculateTimesAllMoved(benchmark::State& state) {
  const int n = int(state.range(0));
  TRef<TPlaylist> playlist = MakePlaylist(n);
  TRef<IInterface> extra(MakeItem(n).get());
  for (auto _ : state) {
    playlist->Insert(0, extra);
    playlist->Delete(0);
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_PlaylistCalculateTimesAllMoved)->Apply(EntrySizes)->Unit(benchmark::kMillisecond);

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / ("tessaron-playlist-bench-" + std::to_string(getpid()) + ".qxp"))
      .string();
}

void BM_PlaylistQXPSave(benchmark::State& state) {
  const int n = int(state.range(0));
  TRef<TPlaylist> playlist = MakePlaylist(n);
  const std::string file = BenchFile();
  for (auto _ : state) playlist->SaveToFile(file);
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPSave)->Apply(EntrySizes)->Unit(benchmark::kMillisecond);

// The load alone: the playlist is made before and freed after the timing.
void BM_PlaylistQXPLoad(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string file = BenchFile();
  MakePlaylist(n)->SaveToFile(file);
  TSettle settle;
  for (auto _ : state) {
    state.PauseTiming();
    settle.Wait();
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(BenchInstance());
    state.ResumeTiming();
    playlist->LoadFromFile(file);
    benchmark::DoNotOptimize(playlist->GetCount());
    state.PauseTiming();
    playlist = nullptr;
    settle.Wait();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPLoad)->Apply(EntrySizes)->Unit(benchmark::kMillisecond);

// The first load of a fresh process (the program's start, a script run in a
// process of its own): nothing is warm yet.
void BM_PlaylistQXPLoadFresh(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string file = BenchFile();
  MakePlaylist(n)->SaveToFile(file);
  bench::MeasureFreshLoads(state, file, n);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPLoadFresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The same in the program's own instance, every module loaded.
void BM_PlaylistQXPLoadFreshProgram(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string file = BenchFile();
  MakePlaylist(n)->SaveToFile(file);
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("tessaron-playlist-bench-root-" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "config");
  bench::MeasureFreshLoads(state, file, n, root.string());
  std::filesystem::remove_all(root);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPLoadFreshProgram)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Wall time from the start of a load until the dispatch thread has handled
// every message the load caused: the stall the other queues see.
void BM_PlaylistQXPLoadAndSettle(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string file = BenchFile();
  MakePlaylist(n)->SaveToFile(file);
  TSettle settle;
  for (auto _ : state) {
    state.PauseTiming();
    settle.Wait();
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(BenchInstance());
    state.ResumeTiming();
    playlist->LoadFromFile(file);
    settle.Wait();
    state.PauseTiming();
    playlist = nullptr;
    settle.Wait();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPLoadAndSettle)->Apply(EntrySizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Heap bytes per entry of a playlist of silence items (items, metadata and
// the playlist's own tables).
void BM_PlaylistMemoryPerEntry(benchmark::State& state) {
  const int n = int(state.range(0));
  double perEntry = 0;
  TSettle settle;
  for (auto _ : state) {
    settle.Wait();
    const size_t before = mallinfo2().uordblks;
    TRef<TPlaylist> playlist = MakePlaylist(n);
    settle.Wait();
    const size_t after = mallinfo2().uordblks;
    perEntry = double(after - before) / n;
    state.PauseTiming();
    playlist = nullptr;
    settle.Wait();
    state.ResumeTiming();
  }
  state.counters["bytes_per_entry"] = perEntry;
}
BENCHMARK(BM_PlaylistMemoryPerEntry)->Apply(EntrySizes)->Unit(benchmark::kMillisecond)->Iterations(1);

// Entries added one at a time, each Add its own update (as a scheduler or a
// remote adding to a running list does).
void BM_PlaylistAddEach(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<TRef<IInterface>> items;
  for (int i = 0; i < n; ++i) items.emplace_back(MakeItem(i).get());
  TSettle settle;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(BenchInstance());
    playlist->SetBaseTime(6.0 / 24);
    state.ResumeTiming();
    for (const TRef<IInterface>& item : items) playlist->Add(item);
    state.PauseTiming();
    playlist = nullptr;
    settle.Wait();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlaylistAddEach)->Apply(EntrySizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
