// Playlists of 10,000 entries with a hard fixed time every 20 entries: one
// full time calculation (nothing moved, and every entry moved), and saving
// and loading the ".qxp" file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "framework/MessageDispatcher.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "model/SilencePlaylistItem.h"

namespace tessaron {
namespace {

constexpr int kEntries = 10000;
constexpr int kFixedEvery = 20;

class TPlaylistBenchInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  // After construction: the registration hands out references to the instance.
  void Setup() {
    fFactory = MakeRef<TFactory>(this);
    RegisterItemModelClasses(TRef<IFactory>(fFactory.get()));
    RegisterQXPPlaylistStorages(TRef<IFactory>(fFactory.get()));
  }
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.get()); }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }

 private:
  std::unique_ptr<TMessageDispatcher> fDispatcher = std::make_unique<TMessageDispatcher>();
  TRef<TFactory> fFactory;
};

TRef<IInstanceData> BenchInstance() {
  static TRef<IInstanceData> instance = [] {
    TRef<TPlaylistBenchInstance> created(new TPlaylistBenchInstance());
    created->Setup();
    return TRef<IInstanceData>(created.get());
  }();
  return instance;
}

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

TRef<TPlaylist> MakePlaylist() {
  TRef<TPlaylist> playlist = CreateObject<TPlaylist>(BenchInstance());
  playlist->BeginUpdate();
  playlist->SetBaseTime(6.0 / 24);
  for (int i = 0; i < kEntries; ++i) playlist->Add(TRef<IInterface>(MakeItem(i).get()));
  playlist->EndUpdate();
  return playlist;
}

// One pass in which no value moves (what the engine's 100 ms updates mostly see).
void BM_PlaylistCalculateTimes(benchmark::State& state) {
  TRef<TPlaylist> playlist = MakePlaylist();
  for (auto _ : state) playlist->Invalidate();
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_PlaylistCalculateTimes)->Unit(benchmark::kMillisecond);

// An entry inserted at the top and deleted again: two passes in which every
// entry's offset moves, so every entry reports its change.
void BM_PlaylistCalculateTimesAllMoved(benchmark::State& state) {
  TRef<TPlaylist> playlist = MakePlaylist();
  TRef<IInterface> extra(MakeItem(kEntries).get());
  for (auto _ : state) {
    playlist->Insert(0, extra);
    playlist->Delete(0);
  }
  state.SetItemsProcessed(state.iterations() * 2 * kEntries);
}
BENCHMARK(BM_PlaylistCalculateTimesAllMoved)->Unit(benchmark::kMillisecond);

std::string BenchFile() {
  return (std::filesystem::temp_directory_path() / ("tessaron-playlist-bench-" + std::to_string(getpid()) + ".qxp"))
      .string();
}

void BM_PlaylistQXPSave(benchmark::State& state) {
  TRef<TPlaylist> playlist = MakePlaylist();
  const std::string file = BenchFile();
  for (auto _ : state) playlist->SaveToFile(file);
  state.SetItemsProcessed(state.iterations() * kEntries);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPSave)->Unit(benchmark::kMillisecond);

void BM_PlaylistQXPLoad(benchmark::State& state) {
  const std::string file = BenchFile();
  MakePlaylist()->SaveToFile(file);
  for (auto _ : state) {
    TRef<TPlaylist> playlist = CreateObject<TPlaylist>(BenchInstance());
    playlist->LoadFromFile(file);
    benchmark::DoNotOptimize(playlist->GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PlaylistQXPLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
