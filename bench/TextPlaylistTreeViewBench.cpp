// The text playlist view with its containers open, on a playlist of 1,000
// containers of 10 entries each (11,000 rows): how long binding the view
// takes (rows made, laid out and painted), and what an entry added to one
// container costs the GUI thread until its row shows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "BenchGUI.h"
#include "app/IniFileConfiguration.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/PlaylistItem.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

constexpr int TreeContainers = 1000;
constexpr int TreeEntriesEach = 10;
constexpr int TreeRows = TreeContainers * (TreeEntriesEach + 1);

class TTreeBenchInstance : public test::TTestInstance {
 public:
  explicit TTreeBenchInstance(const fs::path& iConfigFolder)
      : fConfig(new TIniFileConfiguration(iConfigFolder.string())), fFactory(new TFactory(this)) {}
  void Start() { RegisterItemModelClasses(fFactory); }
  ~TTreeBenchInstance() override { fFactory = nullptr; }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IFactory> GetFactory() override { return fFactory; }

 private:
  TRef<IConfiguration> fConfig;
  TRef<IFactory> fFactory;
};

struct TTreeBenchWorld {
  fs::path Root = fs::temp_directory_path() / "tessaron-bench-texttree";
  TRef<TTreeBenchInstance> Instance;
  TRef<IPlaylist> Playlist;

  TTreeBenchWorld() {
    bench::BenchApplication();
    fs::remove_all(Root);
    fs::create_directories(Root / "config");
    Instance = TRef<TTreeBenchInstance>(new TTreeBenchInstance(Root / "config"));
    Instance->Start();
    TRef<IInstanceData> inst(Instance.get());
    Playlist = CreatePlaylist(inst);
    for (int c = 0; c < TreeContainers; ++c) {
      TRef<IContainerPlaylistItem> container =
          Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(inst, "Container"));
      container->SetTitle("Block " + std::to_string(c));
      for (int e = 0; e < TreeEntriesEach; ++e) {
        TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "Silence");
        item->SetTitle("Song " + std::to_string(c) + "." + std::to_string(e));
        item->SetDuration(180);
        container->GetPlaylist()->Add(TRef<IInterface>(item.get()));
      }
      Playlist->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(container.get())));
    }
  }
  ~TTreeBenchWorld() {
    Playlist = nullptr;
    Instance = nullptr;
    fs::remove_all(Root);
  }
  std::unique_ptr<TTextPlaylistTreeView> NewView() {
    auto view = std::make_unique<TTextPlaylistTreeView>(nullptr, "", TRef<IInstanceData>(Instance.get()));
    view->SetPlaylistOptions({poDragSource, poDragDestination, poExpandContainers});
    view->resize(800, 600);
    view->show();
    return view;
  }
};

// Binding the view: every row made, then laid out and painted.
void BM_TextPlaylistTreeBind(benchmark::State& iState) {
  TTreeBenchWorld world;
  for (auto _ : iState) {
    std::unique_ptr<TTextPlaylistTreeView> view = world.NewView();
    bench::RunGUIThread();
    view->SetList(TRef<IBaseList>(world.Playlist.get()));
    bench::RunGUIThread();
    if (view->Model().NodeCount() != TreeRows) iState.SkipWithError("rows missing");
    iState.PauseTiming();
    view.reset();
    bench::RunGUIThread();
    iState.ResumeTiming();
  }
  iState.counters["rows"] = TreeRows;
}
BENCHMARK(BM_TextPlaylistTreeBind)->Unit(benchmark::kMillisecond)->Iterations(5);

// One entry added to a container in the middle: the GUI thread's time from
// the change message to its row shown.
void BM_TextPlaylistTreeContainerChange(benchmark::State& iState) {
  TTreeBenchWorld world;
  std::unique_ptr<TTextPlaylistTreeView> view = world.NewView();
  view->SetList(TRef<IBaseList>(world.Playlist.get()));
  bench::RunGUIThread();
  TRef<IContainerPlaylistItem> middle =
      Supports<IContainerPlaylistItem>(world.Playlist->GetItem(TreeContainers / 2));
  TRef<IInstanceData> inst(world.Instance.get());
  int added = 0;
  for (auto _ : iState) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "Silence");
    item->SetTitle("New");
    middle->GetPlaylist()->Add(TRef<IInterface>(item.get()));
    ++added;
    while (view->Model().NodeCount() != TreeRows + added) bench::RunGUIThread();
  }
}
BENCHMARK(BM_TextPlaylistTreeContainerChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
