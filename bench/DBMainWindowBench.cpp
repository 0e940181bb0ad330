// The database window on the benchmarks' library of 100,000 items
// (DatabaseBenchLibrary.h) in a SQLite file, reached by the local library
// file connection:
// - BM_DBWindowShown: from making the window until it is shown with its
//   library page painted.
// - BM_DBWindowOpenAllItems: a selection of all 100,000 items (the type
//   every item has) until its first rows are painted.
// - BM_DBWindowSearchKeystroke: one keystroke in the search box until its
//   results are the rows painted (the search runs on the list's worker);
//   artist and title searched (0), or every field (1).
// - BM_DBWindowSearchFirstKeys: the first two letters typed into the empty
//   search box, 150 ms apart, until the second letter's results are the
//   rows painted; "first_page_ms" from the second letter until its first
//   page is shown (the slowest iteration); "gui_max_ms" is the longest the window's thread was busy
//   at one stretch (a key, an answer taken, a paint), the time a typist
//   waits for the box to take the next key; artist and title searched (0),
//   or every field (1).
// - BM_DBWindowSearchTypeAhead: a term typed key by key (QTest) into the
//   empty search box of a window showing the whole library, a key every
//   150 ms or as soon as the key before showed its first page: for each
//   key the time until its first page is the list's rows and painted
//   ("key1_ms" ...: the slowest of the repeated runs; "cold_key1_ms" ...:
//   the first run in a new window); the term "ann" (0: every item's title
//   holds "an", none holds "ann") or "été" (1: nothing matches, no letter is
//   ASCII), every field searched (second argument 1) or artist and title (0).
// - BM_DBWindowScrollToEnd: End in the 100,000 rows until the last rows are
//   painted (their page is read then).
// Each reports the process's resident memory ("rss_mb") with the window
// and its list in it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <chrono>
#include <fstream>

#include <malloc.h>

#include "BenchGUI.h"
#include "DatabaseBenchLibrary.h"
#include "app/DatabaseList.h"
#include "app/IniFileConfiguration.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBItemList.h"
#include "dbgui/DBMainForm.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"

namespace tessaron {
namespace {

using namespace dbbench;

class TDBWindowBenchInstance : public test::TTestInstance {
 public:
  TDBWindowBenchInstance() : fConfig(new TIniFileConfiguration(fFolder.Path().string())) {}
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  test::TTempDir fFolder;
  TRef<IConfiguration> fConfig;
  TRef<IDatabaseList> fDatabases;
};

// The process's resident memory, after the allocator gave back what it
// holds free (the library's import leaves much of it).
double ResidentMegabytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The connected library and an instance that knows it.
struct TDBWindowBenchWorld {
  TRef<TDBWindowBenchInstance> Instance;
  TRef<TDBConnectionLite> DB;
  std::string Error;

  TDBWindowBenchWorld() {
    bench::BenchApplication();
    TBenchLibrary* library = Library(kBenchSQLite, Error);
    if (!library) return;
    Instance = TRef<TDBWindowBenchInstance>(new TDBWindowBenchInstance());
    TRef<IInstanceData> inst(Instance.get());
    TRef<IFactory> factory(MakeRef<TFactory>(Instance.get()).get());
    Instance->SetFactory(factory);
    RegisterItemModelClasses(factory);
    RegisterDBTemplateClasses(factory);
    DB = CreateObject<TDBConnectionLite>(inst);
    DB->SetFilename(library->fFilename);
    DB->SetDatabaseID(library->fDatabaseID);
    TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(inst);
    databases->Add(TRef<IInterface>(static_cast<IDatabase*>(DB.get())));
    Instance->fDatabases = TRef<IDatabaseList>(databases.get());
    DB->SetActiveSync();
  }
  ~TDBWindowBenchWorld() {
    bench::RunGUIThread();
    if (DB) DB->SetActive(false);
    if (Instance) Instance->fDatabases = nullptr;
  }
  std::unique_ptr<TDBMainForm> Window() {
    auto form = std::make_unique<TDBMainForm>(TRef<IInstanceData>(Instance.get()), TRef<IDBConnection>(DB), false);
    form->show();
    form->setGeometry(0, 0, 1366, 768);
    bench::RunGUIThread();
    return form;
  }
  static void ShowAllItems(TDBMainForm& iForm) {
    iForm.ItemList()->SetURLAndParameters("/items/", {{"type", "Music"}});
    iForm.ItemList()->viewport()->repaint();
  }
};

// A key pressed and released as the keyboard sends it.
void PressKey(QWidget* iWidget, Qt::Key iKey, const QString& iText = {}) {
  QKeyEvent press(QEvent::KeyPress, iKey, Qt::NoModifier, iText);
  QApplication::sendEvent(iWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, iKey, Qt::NoModifier, iText);
  QApplication::sendEvent(iWidget, &release);
}

double Since(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

template <class F>
void Guarded(benchmark::State& state, F&& iBody) {
  try {
    iBody();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

void BM_DBWindowShown(benchmark::State& state) {
  Guarded(state, [&] {
    TDBWindowBenchWorld world;
    if (!world.Error.empty()) return state.SkipWithError(world.Error.c_str());
    double rss = 0;
    const double before = ResidentMegabytes();
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      std::unique_ptr<TDBMainForm> form = world.Window();
      form->repaint();
      state.SetIterationTime(Since(start));
      rss = std::max(rss, ResidentMegabytes());
    }
    state.counters["rss_mb"] = rss;
    state.counters["window_mb"] = rss - before;
    state.counters["items"] = LibrarySize();
  });
}
BENCHMARK(BM_DBWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DBWindowOpenAllItems(benchmark::State& state) {
  Guarded(state, [&] {
    TDBWindowBenchWorld world;
    if (!world.Error.empty()) return state.SkipWithError(world.Error.c_str());
    std::unique_ptr<TDBMainForm> form = world.Window();
    for (auto _ : state) {
      form->ItemList()->SetURL("");
      const auto start = std::chrono::steady_clock::now();
      TDBWindowBenchWorld::ShowAllItems(*form);
      state.SetIterationTime(Since(start));
      if (form->ItemList()->Model().rowCount() != LibrarySize()) return state.SkipWithError("not every item listed");
    }
    state.counters["rss_mb"] = ResidentMegabytes();
  });
}
BENCHMARK(BM_DBWindowOpenAllItems)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DBWindowSearchKeystroke(benchmark::State& state) {
  Guarded(state, [&] {
    TDBWindowBenchWorld world;
    if (!world.Error.empty()) return state.SkipWithError(world.Error.c_str());
    std::unique_ptr<TDBMainForm> form = world.Window();
    TDBWindowBenchWorld::ShowAllItems(*form);
    TDBItemListModel& model = form->ItemList()->Model();
    // Argument 0: artist and title searched (the search browser's usual
    // choice); 1: every field, the window's default, whose comment, ID and
    // attribute matches read whole tables.
    if (state.range(0) == 0) form->SetSearchFields(TDatabaseSearchFields{dbsfArtist, dbsfTitle});
    // Terms of about 100 hits each; the keystroke is the term's last letter.
    std::vector<std::string> terms;
    for (int i = 0; i < 8; ++i) terms.push_back(LowerCase(SyllableWord(5000 + 100 + i * 37)));
    size_t next = 0, rows = 0;
    for (auto _ : state) {
      const std::string term = terms[next++ % terms.size()];
      form->edSearch->setText(QString::fromStdString(term.substr(0, term.size() - 1)));
      const auto start = std::chrono::steady_clock::now();
      PressKey(form->edSearch, Qt::Key(Qt::Key_A + (term.back() - 'a')), QString(QChar(term.back())));
      const auto deadline = start + std::chrono::seconds(30);
      while (model.Pending() && std::chrono::steady_clock::now() < deadline) bench::RunGUIThread();
      form->ItemList()->viewport()->repaint();
      state.SetIterationTime(Since(start));
      rows += size_t(model.rowCount());
      if (model.rowCount() == 0) return state.SkipWithError("a search found nothing");
    }
    state.counters["rows"] = double(rows) / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["rss_mb"] = ResidentMegabytes();
  });
}
BENCHMARK(BM_DBWindowSearchKeystroke)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The window's events served for iSeconds (or until iDone): the longest
// single stretch of work in its thread, in seconds.
template <class F>
double ServeWindow(double iSeconds, F&& iDone) {
  double longest = 0;
  const auto start = std::chrono::steady_clock::now();
  while (Since(start) < iSeconds && !iDone()) {
    const auto slice = std::chrono::steady_clock::now();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, Since(slice));
  }
  return longest;
}

void BM_DBWindowSearchFirstKeys(benchmark::State& state) {
  Guarded(state, [&] {
    TDBWindowBenchWorld world;
    if (!world.Error.empty()) return state.SkipWithError(world.Error.c_str());
    std::unique_ptr<TDBMainForm> form = world.Window();
    TDBWindowBenchWorld::ShowAllItems(*form);
    TDBItemListModel& model = form->ItemList()->Model();
    if (state.range(0) == 0) form->SetSearchFields(TDatabaseSearchFields{dbsfArtist, dbsfTitle});
    // Two letters that begin many artists' and titles' words.
    const std::vector<std::pair<char, char>> starts = {{'k', 'a'}, {'r', 'o'}, {'m', 'i'}, {'s', 'u'}};
    size_t next = 0;
    double longest = 0, firstPage = 0;
    for (auto _ : state) {
      const auto [first, second] = starts[next++ % starts.size()];
      form->edSearch->clear();
      bench::RunGUIThread();
      const auto start = std::chrono::steady_clock::now();
      auto slice = std::chrono::steady_clock::now();
      PressKey(form->edSearch, Qt::Key(Qt::Key_A + (first - 'a')), QString(QChar(first)));
      double gui = Since(slice);
      gui = std::max(gui, ServeWindow(0.15, [] { return false; }));
      slice = std::chrono::steady_clock::now();
      const auto secondKey = slice;
      PressKey(form->edSearch, Qt::Key(Qt::Key_A + (second - 'a')), QString(QChar(second)));
      gui = std::max(gui, Since(slice));
      gui = std::max(gui, ServeWindow(30, [&] { return !model.FirstPagePending(); }));
      firstPage = std::max(firstPage, Since(secondKey));
      gui = std::max(gui, ServeWindow(30, [&] { return !model.Pending(); }));
      slice = std::chrono::steady_clock::now();
      form->ItemList()->viewport()->repaint();
      gui = std::max(gui, Since(slice));
      state.SetIterationTime(Since(start));
      longest = std::max(longest, gui);
      if (model.rowCount() == 0) return state.SkipWithError("a search found nothing");
    }
    state.counters["gui_max_ms"] = longest * 1000;
    state.counters["first_page_ms"] = firstPage * 1000;
    state.counters["rows"] = model.rowCount();
  });
}
BENCHMARK(BM_DBWindowSearchFirstKeys)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// The window's events served as its event loop does, sleeping while none
// is waiting (the workers have the processor then), for iSeconds or until
// iDone.
template <class F>
void AwaitWindow(double iSeconds, F&& iDone) {
  QTimer tick;
  tick.start(10);
  const auto start = std::chrono::steady_clock::now();
  while (Since(start) < iSeconds && !iDone())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_DBWindowSearchTypeAhead(benchmark::State& state) {
  Guarded(state, [&] {
    TDBWindowBenchWorld world;
    if (!world.Error.empty()) return state.SkipWithError(world.Error.c_str());
    std::unique_ptr<TDBMainForm> form = world.Window();
    TDBWindowBenchWorld::ShowAllItems(*form);
    TDBItemTreeView* list = form->ItemList();
    TDBItemListModel& model = list->Model();
    AwaitWindow(30, [&] { return !model.Pending(); });
    if (state.range(1) == 0) form->SetSearchFields(TDatabaseSearchFields{dbsfArtist, dbsfTitle});
    const QString term = state.range(0) == 0 ? QString("ann") : QString::fromUtf8("\u00e9t\u00e9");
    std::vector<double> warm(size_t(term.size()), 0.0), cold;
    for (auto _ : state) {
      form->edSearch->clear();
      form->edSearch->setFocus();
      AwaitWindow(30, [&] { return !model.Pending(); });
      std::vector<double> keys;
      const auto start = std::chrono::steady_clock::now();
      for (qsizetype i = 0; i < term.size(); ++i) {
        const auto key = std::chrono::steady_clock::now();
        // The key of a Latin-1 letter is its capital's code.
        QTest::sendKeyEvent(QTest::Click, form->edSearch, Qt::Key(term.at(i).toUpper().unicode()), term.mid(i, 1),
                            Qt::NoModifier);
        const std::string typed = StdStr(term.left(i + 1));
        AwaitWindow(30, [&] {
          const auto& parameters = model.Query().Parameters;
          return !model.FirstPagePending() && !parameters.empty() && parameters.front().second == typed;
        });
        list->viewport()->repaint();
        keys.push_back(Since(key));
        // The typist's pace: the next key 150 ms after this one at the
        // earliest.
        AwaitWindow(std::max(0.0, 0.15 - Since(key)), [] { return false; });
      }
      AwaitWindow(30, [&] { return !model.Pending(); });
      state.SetIterationTime(Since(start));
      if (cold.empty())
        cold = keys;
      else
        for (size_t i = 0; i < keys.size(); ++i) warm[i] = std::max(warm[i], keys[i]);
    }
    for (size_t i = 0; i < warm.size(); ++i) {
      state.counters["cold_key" + std::to_string(i + 1) + "_ms"] = cold.size() > i ? cold[i] * 1000 : 0;
      state.counters["key" + std::to_string(i + 1) + "_ms"] = warm[i] * 1000;
    }
    state.counters["rows"] = model.rowCount();
  });
}
BENCHMARK(BM_DBWindowSearchTypeAhead)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_DBWindowScrollToEnd(benchmark::State& state) {
  Guarded(state, [&] {
    TDBWindowBenchWorld world;
    if (!world.Error.empty()) return state.SkipWithError(world.Error.c_str());
    std::unique_ptr<TDBMainForm> form = world.Window();
    TDBWindowBenchWorld::ShowAllItems(*form);
    TDBItemTreeView* list = form->ItemList();
    TDBItemListModel& model = list->Model();
    list->setFocus();
    double longest = 0;
    for (auto _ : state) {
      state.PauseTiming();
      list->Reload();
      ServeWindow(30, [&] { return !model.Pending(); });
      list->setCurrentIndex(model.index(0, 0));
      list->viewport()->repaint();
      state.ResumeTiming();
      // The window's own time (the rows show as loading), then the time
      // until the last page's rows are there.
      const auto start = std::chrono::steady_clock::now();
      PressKey(list, Qt::Key_End);
      list->viewport()->repaint();
      double gui = Since(start);
      gui = std::max(gui, ServeWindow(30, [&] { return !model.PagesPending(); }));
      list->viewport()->repaint();
      state.SetIterationTime(Since(start));
      longest = std::max(longest, gui);
      if (list->currentIndex().row() != model.rowCount() - 1) return state.SkipWithError("not at the end");
      if (model.PagesPending()) return state.SkipWithError("the last page never came");
    }
    state.counters["gui_max_ms"] = longest * 1000;
    state.counters["pages_kept"] = double(model.PagesKept());
    state.counters["rss_mb"] = ResidentMegabytes();
  });
}
BENCHMARK(BM_DBWindowScrollToEnd)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
