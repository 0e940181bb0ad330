// The folder browser on a folder of 10,000 audio files (and 500 files that
// are no audio): how long the list takes to show (the browser made, the
// folder read, the view laid out and painted), and then how the durations
// fill in on the browser's worker while the GUI thread keeps running.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BenchGUI.h"
#include "BenchWav.h"
#include "app/IniFileConfiguration.h"
#include "framework/StringsAdapter.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"
#include "audio/FileTypeHandlers.h"
#include "browsers/DirectoryBrowser.h"
#include "browsers/DirectoryListModel.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

constexpr int FolderFiles = 10000;

// The instance the browser needs: a configuration store, a factory with the
// general file type handler, and the program's supported extensions.
class TFolderBenchInstance : public test::TTestInstance {
 public:
  explicit TFolderBenchInstance(const fs::path& iConfigFolder)
      : fConfig(new TIniFileConfiguration(iConfigFolder.string())), fFactory(new TFactory(this)) {}
  // After construction: the registrations hold counted references to the instance.
  void Start() {
    RegisterItemModelClasses(fFactory);
    RegisterBassFileTypeHandler(fFactory);
    InstallFileItemCreator(fFactory);
  }
  ~TFolderBenchInstance() override { fFactory = nullptr; }
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IFactory> GetFactory() override { return fFactory; }
  TRef<IStrings> GetSupportedFileExtensions() override {
    TRef<IStrings> result(new TStringsAdapter());
    for (const char* extension : {".flac", ".mp3", ".wav"}) result->Add(extension);
    return result;
  }

 private:
  TRef<IConfiguration> fConfig;
  TRef<IFactory> fFactory;
};

struct TFolderBenchWorld {
  fs::path Root = fs::temp_directory_path() / "tessaron-bench-folderbrowser";
  fs::path Folder = Root / "music";
  TRef<TFolderBenchInstance> Instance;

  TFolderBenchWorld() {
    bench::BenchApplication();
    fs::remove_all(Root);
    fs::create_directories(Root / "config");
    fs::create_directories(Folder);
    // Short files of a tenth of a second each.
    const std::vector<int16_t> samples(2 * 4410, 0);
    bench::WriteStereoWav16((Folder / "template.wav").string(), 44100, samples);
    for (int i = 0; i < FolderFiles; ++i)
      fs::copy_file(Folder / "template.wav", Folder / ("Artist " + std::to_string(i % 97) + " - Title " +
                                                       std::to_string(i) + ".wav"));
    fs::remove(Folder / "template.wav");
    for (int i = 0; i < 500; ++i) std::ofstream(Folder / ("cover " + std::to_string(i) + ".jpg")) << "jpeg";
    Instance = TRef<TFolderBenchInstance>(new TFolderBenchInstance(Root / "config"));
    Instance->Start();
  }
  ~TFolderBenchWorld() {
    Instance = nullptr;
    fs::remove_all(Root);
  }
  std::unique_ptr<TDirectoryBrowserForm> NewBrowser() {
    std::unique_ptr<TDirectoryBrowserForm> form(
        static_cast<TDirectoryBrowserForm*>(TBaseDirectoryBrowserForm::CreateInstanceDirectory(
            FormClassOf<TDirectoryBrowserForm>(), TRef<IInstanceData>(Instance.get()), Folder.string())));
    form->resize(300, 600);
    form->show();
    bench::RunGUIThread();
    return form;
  }
};

TFolderBenchWorld& World() {
  static TFolderBenchWorld world;
  return world;
}

// From nothing to the list shown: the browser made, the folder read and
// filtered, the rows sorted, the view laid out and painted.  Durations are
// on (the default), so the worker starts too, but nothing waits for it.
void BM_FolderListShows10000Files(benchmark::State& iState) {
  TFolderBenchWorld& world = World();
  int rows = 0;
  for (auto _ : iState) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TDirectoryBrowserForm> form = world.NewBrowser();
    const auto shown = std::chrono::steady_clock::now();
    rows = form->GetModel()->Count();
    iState.SetIterationTime(std::chrono::duration<double>(shown - start).count());
    form.reset();
  }
  iState.counters["rows"] = rows;
}
BENCHMARK(BM_FolderListShows10000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// After the list shows: the time until every duration is in, and how much
// of that time the GUI thread was busy (it only takes the results in and
// repaints; the reads are the worker's).  "gui_late_ms" is how late a 10 ms
// timer of the GUI thread fired at worst meanwhile.
void BM_FolderDurationsFillIn(benchmark::State& iState) {
  TFolderBenchWorld& world = World();
  double busy = 0, longest = 0;
  int known = 0, unreadable = 0;
  for (auto _ : iState) {
    std::unique_ptr<TDirectoryBrowserForm> form = world.NewBrowser();
    TDirectoryListModel* model = form->GetModel();
    const auto start = std::chrono::steady_clock::now();
    const double cpu = bench::ThreadCPUSeconds();
    longest = 0;
    // The GUI thread sleeps while nothing is to be done, as in the program;
    // a timer looks at the worker's count now and then.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (model->PendingDurations() == 0) loop.quit();
    });
    check.start(100);
    // How late a 10 ms timer fires at worst: whether the GUI thread stays
    // responsive while the durations come in.
    QTimer tick;
    auto last = std::chrono::steady_clock::now();
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      const auto now = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count() - 10);
      last = now;
    });
    tick.start(10);
    loop.exec();
    bench::RunGUIThread();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    busy = 100.0 * (bench::ThreadCPUSeconds() - cpu) / wall;
    known = unreadable = 0;
    for (int row = 0; row < model->Count(); ++row) {
      known += model->DurationState(row) == TDirectoryListModel::TDurationState::Known ? 1 : 0;
      unreadable += model->DurationState(row) == TDirectoryListModel::TDurationState::Unreadable ? 1 : 0;
    }
    iState.SetIterationTime(wall);
    form.reset();
  }
  iState.counters["durations"] = known;
  iState.counters["unreadable"] = unreadable;
  iState.counters["gui_busy_percent"] = busy;
  iState.counters["gui_late_ms"] = longest;
}
BENCHMARK(BM_FolderDurationsFillIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessaron
