// The database search browser on the benchmarks' library of 100,000 items
// (DatabaseBenchLibrary.h) in a SQLite file, reached by the local library
// file connection of the instance's database list:
// - BM_DatabaseSearchFirstResults: from the start of a search (artist and
//   title ticked; substrings that hit about 100 items) until the first
//   found items are rows of the browser's view, the GUI thread's messages
//   served as the event loop does.
// - BM_DatabaseSearchManyHits: a search that hits every item (the title
//   words every item has): how long Search() keeps the GUI thread, and the
//   longest the GUI thread's events waited until 2,000 found items were
//   rows of the view; beside it, how long the search's own request takes
//   (the time it held the GUI thread while it ran there).
#include <benchmark/benchmark.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>

#include "BenchGUI.h"
#include "DatabaseBenchLibrary.h"
#include "app/DatabaseList.h"
#include "app/IniFileConfiguration.h"
#include "db/LocalDatabaseFile.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "browsers/DatabaseSearchBrowser.h"
#include "editors/TextPlaylistTreeView.h"

namespace tessaron {
namespace {

using namespace dbbench;

// An instance with a configuration store, the item classes and a database list.
class TSearchBenchInstance : public test::TTestInstance {
 public:
  TSearchBenchInstance() : fConfig(new TIniFileConfiguration(fFolder.Path().string())) {}
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  test::TTempDir fFolder;
  TRef<IConfiguration> fConfig;
  TRef<IDatabaseList> fDatabases;
};

void RunDatabaseSearchFirstResults(benchmark::State& state) {
  bench::BenchApplication();
  std::string error;
  TBenchLibrary* library = Library(kBenchSQLite, error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  TRef<TSearchBenchInstance> instance(new TSearchBenchInstance());
  TRef<IInstanceData> inst(instance.get());
  TRef<IFactory> factory(MakeRef<TFactory>(instance.get()).get());
  instance->SetFactory(factory);
  RegisterItemModelClasses(factory);
  RegisterDBTemplateClasses(factory);
  TRef<TDBConnectionLite> db = CreateObject<TDBConnectionLite>(inst);
  db->SetFilename(library->fFilename);
  db->SetDatabaseID(library->fDatabaseID);
  TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(inst);
  databases->Add(TRef<IInterface>(static_cast<IDatabase*>(db.get())));
  instance->fDatabases = TRef<IDatabaseList>(databases.get());
  db->SetActiveSync();

  std::unique_ptr<TBaseBrowserForm> form(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TDatabaseSearchBrowserForm>(), inst));
  auto* browser = static_cast<TDatabaseSearchBrowserForm*>(form.get());
  browser->resize(320, 480);
  browser->show();
  for (QAction* action : browser->mnuSearchFields->actions())
    action->setChecked(action->text() == "Artist" || action->text() == "Title");
  bench::RunGUIThread();

  std::vector<std::string> terms;
  for (int i = 0; i < 8; ++i) terms.push_back(LowerCase(SyllableWord(5000 + 100 + i * 37)));
  for (int i = 0; i < 8; ++i) terms.push_back(UpperCase(SyllableWord(1000 + 100 + i * 111)) + " ");
  size_t next = 0, rows = 0;
  for (auto _ : state) {
    browser->cbRequest->setEditText(QString::fromStdString(terms[next++ % terms.size()]));
    const auto start = std::chrono::steady_clock::now();
    browser->Search();
    const auto deadline = start + std::chrono::seconds(30);
    while (browser->GetTreeView()->Model().NodeCount() == 0 && std::chrono::steady_clock::now() < deadline)
      bench::RunGUIThread();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    rows += size_t(browser->GetTreeView()->Model().NodeCount());
    if (browser->GetTreeView()->Model().NodeCount() == 0) {
      state.SkipWithError("a search showed nothing");
      break;
    }
    browser->Stop();
  }
  state.counters["first_rows"] = double(rows) / double(std::max<int64_t>(state.iterations(), 1));
  state.counters["items"] = LibrarySize();
  form.reset();
  bench::RunGUIThread();
  db->SetActive(false);
  instance->fDatabases = nullptr;
}

void RunDatabaseSearchManyHits(benchmark::State& state) {
  bench::BenchApplication();
  std::string error;
  TBenchLibrary* library = Library(kBenchSQLite, error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  TRef<TSearchBenchInstance> instance(new TSearchBenchInstance());
  TRef<IInstanceData> inst(instance.get());
  TRef<IFactory> factory(MakeRef<TFactory>(instance.get()).get());
  instance->SetFactory(factory);
  RegisterItemModelClasses(factory);
  RegisterDBTemplateClasses(factory);
  TRef<TDBConnectionLite> db = CreateObject<TDBConnectionLite>(inst);
  db->SetFilename(library->fFilename);
  db->SetDatabaseID(library->fDatabaseID);
  TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(inst);
  databases->Add(TRef<IInterface>(static_cast<IDatabase*>(db.get())));
  instance->fDatabases = TRef<IDatabaseList>(databases.get());
  db->SetActiveSync();

  std::unique_ptr<TBaseBrowserForm> form(
      TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TDatabaseSearchBrowserForm>(), inst));
  auto* browser = static_cast<TDatabaseSearchBrowserForm*>(form.get());
  browser->resize(320, 480);
  browser->show();
  for (QAction* action : browser->mnuSearchFields->actions()) action->setChecked(action->text() == "Title");
  bench::RunGUIThread();
  const std::string term = "Song of";
  double searchCall = 0, longest = 0, request = 0;
  for (auto _ : state) {
    browser->cbRequest->setEditText(QString::fromStdString(term));
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    double iterationLongest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      iterationLongest = std::max(iterationLongest, double(now - last));
      last = now;
    });
    ticker.start(1);
    browser->Search();
    searchCall = std::max(searchCall, double(clock.nsecsElapsed()) / 1e6);
    iterationLongest = std::max(iterationLongest, double(clock.elapsed() - last));
    while (browser->GetTreeView()->Model().NodeCount() < 2000 && clock.elapsed() < 120000) bench::RunGUIThread();
    ticker.stop();
    longest = std::max(longest, iterationLongest);
    if (browser->GetTreeView()->Model().NodeCount() < 2000) {
      state.SkipWithError("the search showed too little");
      break;
    }
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    browser->Stop();
    bench::RunGUIThread();
  }
  {
    // The search's request alone, as it ran in the GUI thread before.
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->AddValue("term", term);
    parameters->AddValue("fields", DatabaseSearchFieldsToString(TDatabaseSearchFields{dbsfTitle}));
    const auto start = std::chrono::steady_clock::now();
    TRef<IPersistentStorage> hits = db->ProcessRequest("GET", "/search", nullptr, parameters);
    request = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["hits"] = hits && hits->GetType() == ptArray ? double(hits->AsArray()->GetCount()) : 0;
  }
  state.counters["search_call_ms"] = searchCall;
  state.counters["longest_gui_wait_ms"] = longest;
  state.counters["search_request_ms"] = request;
  form.reset();
  bench::RunGUIThread();
  db->SetActive(false);
  instance->fDatabases = nullptr;
}

void BM_DatabaseSearchManyHits(benchmark::State& state) {
  try {
    RunDatabaseSearchManyHits(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DatabaseSearchManyHits)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DatabaseSearchFirstResults(benchmark::State& state) {
  try {
    RunDatabaseSearchFirstResults(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DatabaseSearchFirstResults)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
