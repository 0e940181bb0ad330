// Importing a CSV file of 100,000 rows into a library of 100,000 items on a
// SQLite file (fewer with TESSARON_DB_BENCH_ITEMS): every row finds its item
// by ID and changes its title, artist, comment, duration, two cue positions
// and an attribute.
// - BM_LibraryCSVImportCancelled: the import cancelled when nine tenths of
//   the items are stored, until every stored item has its former values
//   back; counter "unchanged" is 1 when the first item is as it was.
// - BM_LibraryCSVImport: the whole import (reading, checking, storing);
//   counters: rows, progress steps seen, the largest progress maximum, the
//   seconds of the last phase (storing the changed items).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "DatabaseBenchLibrary.h"
#include "db/LocalDatabaseFile.h"
#include "db/exchange/CSVLibrary.h"
#include "db/exchange/CSVText.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"

namespace tessaron {
namespace {

using namespace dbbench;

class TCSVImportProgress : public TDummyProgressIndicator {
 public:
  void StepIt() override {
    ++fSteps;
    if (fCancelAt > 0 && fSteps == fCancelAt) Cancel();
  }
  void SetMax(int32_t iValue) override {
    if (iValue > fMax) fMax = iValue;
  }
  // The importers' last phase, storing, begins with this title.
  void SetTitle(const std::string& iTitle) override {
    if (iTitle == "Saving...") fStoringFrom = std::chrono::steady_clock::now();
  }
  double StoringSeconds() const {
    if (fStoringFrom == std::chrono::steady_clock::time_point()) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStoringFrom).count();
  }
  std::chrono::steady_clock::time_point fStoringFrom;
  int64_t fSteps = 0;
  int64_t fCancelAt = 0;
  int32_t fMax = 0;
};

struct TImportWorld {
  std::unique_ptr<TBenchLibrary> fLibrary;
  TRef<TDBConnectionLite> fConnection;
  std::string fCSV;
  std::string fError;
};

TImportWorld& CSVImportWorld() {
  static TImportWorld world = [] {
    TImportWorld w;
    try {
      w.fLibrary = OpenDatabase(kBenchSQLite, w.fError);
      if (!w.fLibrary) return w;
      std::string text = "ID,Title,Artist,Comment,Duration,CueIn,FadeOut,Genre\r\n";
      for (int i = 0; i < LibrarySize(); ++i) {
        const std::string id = Send(*w.fLibrary, "POST", "/items/", LibraryItemDocument(i))->AsString()->GetValue();
        text += JoinCSVLine({id, "Imported " + TitleText(i), ArtistName((i + 7) % kArtistCount),
                             i % 10 ? "" : "a comment, with a comma", std::to_string(200 + i % 100) + ".250", "0.750",
                             "168.500", i % 2 ? "Jazz" : "Soul"}) +
                "\r\n";
      }
      w.fCSV = *w.fLibrary->fDir / "library.csv";
      WriteFileSafely(w.fCSV, text);
      w.fConnection = CreateObject<TDBConnectionLite>(DatabaseBenchInstance());
      w.fConnection->SetFilename(w.fLibrary->fFilename);
      w.fConnection->SetSynchronousMode("NORMAL");
      w.fConnection->SetDatabaseID(w.fLibrary->fDatabaseID);
      w.fConnection->SetActiveSync();
      if (w.fConnection->GetState() != dsConnected) w.fError = w.fConnection->GetErrorMessage();
    } catch (const std::exception& e) {
      w.fError = e.what();
    }
    return w;
  }();
  return world;
}

// Cancelled first, while the file's values differ from the library's.
void BM_LibraryCSVImportCancelled(benchmark::State& state) {
  TImportWorld& world = CSVImportWorld();
  if (!world.fError.empty()) {
    state.SkipWithError(world.fError.c_str());
    return;
  }
  const TRef<IDBConnection> db(world.fConnection.get());
  const std::string firstID = world.fLibrary->fDir ? Send(*world.fLibrary, "GET", "/items/")
                                                         ->AsArray()
                                                         ->GetItem(0)
                                                         ->AsObject()
                                                         ->FindString("_id", "")
                                                   : std::string();
  const std::string before = db->CreatePlaylistItem(firstID)->Save(0)->AsJSon(false, false);
  bool cancelled = false;
  for (auto _ : state) {
    TRef<TCSVImportProgress> progress(new TCSVImportProgress());
    // Reading steps once per row, storing once per item: cancel late in storing.
    progress->fCancelAt = int64_t(LibrarySize()) + int64_t(LibrarySize()) * 9 / 10;
    auto importer = CreateObject<TCSVDBImporter>(DatabaseBenchInstance());
    try {
      importer->ImportFile(db, world.fCSV, TRef<IProgressIndicator>(progress.get()));
    } catch (const EAbort&) {
      cancelled = true;
    }
  }
  const std::string after = db->CreatePlaylistItem(firstID)->Save(0)->AsJSon(false, false);
  state.counters["cancelled"] = cancelled ? 1 : 0;
  state.counters["unchanged"] = after == before ? 1 : 0;
}
BENCHMARK(BM_LibraryCSVImportCancelled)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LibraryCSVImport(benchmark::State& state) {
  TImportWorld& world = CSVImportWorld();
  if (!world.fError.empty()) {
    state.SkipWithError(world.fError.c_str());
    return;
  }
  TRef<TCSVImportProgress> progress(new TCSVImportProgress());
  for (auto _ : state) {
    progress = TRef<TCSVImportProgress>(new TCSVImportProgress());
    auto importer = CreateObject<TCSVDBImporter>(DatabaseBenchInstance());
    importer->ImportFile(TRef<IDBConnection>(world.fConnection.get()), world.fCSV,
                         TRef<IProgressIndicator>(progress.get()));
    state.counters["rows"] = importer->fUpdatedRows;
    state.counters["storing_s"] = progress->StoringSeconds();
  }
  state.counters["steps"] = double(progress->fSteps);
  state.counters["max"] = progress->fMax;
}
BENCHMARK(BM_LibraryCSVImport)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessaron
