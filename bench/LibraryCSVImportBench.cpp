// Importing a CSV file of 100,000 rows into a library of 100,000 items on a
// SQLite file and on the loopback PostgreSQL server (fewer with
// TESSARON_DB_BENCH_ITEMS): every row finds its item by ID and changes its
// title, artist, comment, duration, two cue positions and an attribute.
// - BM_LibraryCSVImportCancelled (SQLite): the import cancelled when nine
//   tenths of the items are stored, until every stored item has its former
//   values back; counter "unchanged" is 1 when the first item is as it was.
// - BM_LibraryCSVImport, BM_LibraryCSVImportPostgreSQL: the whole import
//   (reading, checking, storing); counters: rows, progress steps seen, the
//   largest progress maximum, the seconds of the last phase (storing the
//   changed items).
// - BM_LibraryCSVImportByFilename, BM_LibraryCSVImportByFilenamePostgreSQL:
//   the same, each row finding its item by its file name (in other letter
//   case than stored).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "DatabaseBenchLibrary.h"
#include "db/LocalDatabaseFile.h"
#include "db/OwnDatabase.h"
#include "db/exchange/CSVLibrary.h"
#include "db/exchange/CSVText.h"
#include "framework/DummyProgressIndicator.h"
#include "framework/PersistentStorage.h"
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
  TRef<IDBConnection> fConnection;
  std::string fCSV;
  // The same changes, each row finding its item by file name.
  std::string fCSVByName;
  std::string fError;
};

// The library of a kind with its CSV file, made once (a database of its
// own: the import changes every item).
TImportWorld& CSVImportWorld(int iKind) {
  static std::map<int, TImportWorld> worlds;
  auto found = worlds.find(iKind);
  if (found != worlds.end()) return found->second;
  TImportWorld& w = worlds[iKind];
  {
    try {
      w.fLibrary = OpenDatabase(iKind, w.fError, "tessaron_bench_csv");
      if (!w.fLibrary) return w;
      // The items' files are in storage 1, at "/srv/bench/".
      Send(*w.fLibrary, "POST", "/storages/",
           PersistentStorageFromJSON(R"({"Name":"Music","DefaultLocation":"/srv/bench/"})"));
      std::string text = "ID,Title,Artist,Comment,Duration,CueIn,FadeOut,Genre\r\n";
      std::string byName = "Filename,Title,Artist,Comment,Duration,CueIn,FadeOut,Genre\r\n";
      for (int i = 0; i < LibrarySize(); ++i) {
        const std::string id = Send(*w.fLibrary, "POST", "/items/", LibraryItemDocument(i))->AsString()->GetValue();
        const std::vector<std::string> values{"Imported " + TitleText(i), ArtistName((i + 7) % kArtistCount),
                                              i % 10 ? "" : "a comment, with a comma",
                                              std::to_string(200 + i % 100) + ".250", "0.750", "168.500",
                                              i % 2 ? "Jazz" : "Soul"};
        std::vector<std::string> row{id};
        row.insert(row.end(), values.begin(), values.end());
        text += JoinCSVLine(row) + "\r\n";
        // Names in other letter case than stored: found without regard to it.
        row[0] = "/srv/bench/MUSIC/" + std::to_string(i % 100) + "/" + std::to_string(i) + ".MP3";
        byName += JoinCSVLine(row) + "\r\n";
      }
      if (!w.fLibrary->fDir) w.fLibrary->fDir = std::make_unique<test::TTempDir>();
      w.fCSV = *w.fLibrary->fDir / "library.csv";
      WriteFileSafely(w.fCSV, text);
      w.fCSVByName = *w.fLibrary->fDir / "library-by-name.csv";
      WriteFileSafely(w.fCSVByName, byName);
      if (iKind == kBenchSQLite) {
        auto lite = CreateObject<TDBConnectionLite>(DatabaseBenchInstance());
        lite->SetFilename(w.fLibrary->fFilename);
        lite->SetSynchronousMode("NORMAL");
        w.fConnection = TRef<IDBConnection>(lite.get());
      } else {
        // The server's own clean-up after the new rows (autovacuum) would
        // otherwise run during the import.
        w.fLibrary->fConnection->PrepareStatement("VACUUM ANALYZE")->ExecuteUpdatePrepared();
        w.fConnection = TRef<IDBConnection>(
            CreateObject<TBenchDBConnection>(DatabaseBenchInstance(), w.fLibrary->fDefinition).get());
      }
      w.fConnection->SetDatabaseID(w.fLibrary->fDatabaseID);
      w.fConnection->SetActiveSync();
      if (w.fConnection->GetState() != dsConnected) w.fError = w.fConnection->GetErrorMessage();
    } catch (const std::exception& e) {
      w.fError = e.what();
    }
  }
  return w;
}

// Cancelled first, while the file's values differ from the library's.
void BM_LibraryCSVImportCancelled(benchmark::State& state) {
  TImportWorld& world = CSVImportWorld(kBenchSQLite);
  if (!world.fError.empty()) {
    state.SkipWithError(world.fError.c_str());
    return;
  }
  const TRef<IDBConnection> db = world.fConnection;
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

void LibraryCSVImport(benchmark::State& state, int iKind, bool iByName = false) {
  TImportWorld& world = CSVImportWorld(iKind);
  if (!world.fError.empty()) {
    state.SkipWithError(world.fError.c_str());
    return;
  }
  TRef<TCSVImportProgress> progress(new TCSVImportProgress());
  for (auto _ : state) {
    progress = TRef<TCSVImportProgress>(new TCSVImportProgress());
    auto importer = CreateObject<TCSVDBImporter>(DatabaseBenchInstance());
    importer->ImportFile(world.fConnection, iByName ? world.fCSVByName : world.fCSV,
                         TRef<IProgressIndicator>(progress.get()));
    state.counters["rows"] = importer->fUpdatedRows;
    state.counters["storing_s"] = progress->StoringSeconds();
  }
  state.counters["steps"] = double(progress->fSteps);
  state.counters["max"] = progress->fMax;
}

void BM_LibraryCSVImport(benchmark::State& state) { LibraryCSVImport(state, kBenchSQLite); }
BENCHMARK(BM_LibraryCSVImport)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LibraryCSVImportPostgreSQL(benchmark::State& state) { LibraryCSVImport(state, kBenchPostgreSQL); }
BENCHMARK(BM_LibraryCSVImportPostgreSQL)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LibraryCSVImportByFilename(benchmark::State& state) { LibraryCSVImport(state, kBenchSQLite, true); }
BENCHMARK(BM_LibraryCSVImportByFilename)->Iterations(1)->Unit(benchmark::kSecond);

void BM_LibraryCSVImportByFilenamePostgreSQL(benchmark::State& state) {
  LibraryCSVImport(state, kBenchPostgreSQL, true);
}
BENCHMARK(BM_LibraryCSVImportByFilenamePostgreSQL)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tessaron
