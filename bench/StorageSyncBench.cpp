// Storage synchronisation of a storage of 10,000 short WAV files in 100
// folders, half of them already items of a SQLite library file, with 500
// items whose files are gone:
// - BM_StorageSync10000: from showing the synchronisation window until its
//   scan is complete ("scan_s") and all 5,000 new files are imported as
//   items with their tags and durations ("import_s"), the window's progress
//   bar running throughout; the time is the whole synchronisation.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchGUI.h"
#include "BenchWav.h"
#include "app/DatabaseList.h"
#include "app/IniFileConfiguration.h"
#include "audio/FileTypeHandlers.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "dbgui/DBSyncForm.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "model/Factory.h"
#include "model/FilePlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

constexpr int kFiles = 10000;
constexpr int kFolders = 100;
constexpr int kMissing = 500;

class TSyncBenchInstance : public test::TTestInstance {
 public:
  TSyncBenchInstance() : fConfig(new TIniFileConfiguration(fFolder.Path().string())) {}
  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  TRef<IStrings> GetSupportedFileExtensions() override {
    TRef<IStrings> result(new TStringsAdapter());
    for (const char* extension : {".flac", ".mp3", ".wav"}) result->Add(extension);
    return result;
  }
  test::TTempDir fFolder;
  TRef<IConfiguration> fConfig;
  TRef<IDatabaseList> fDatabases;
};

double Since(std::chrono::steady_clock::time_point iStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - iStart).count();
}

std::string FileName(int i) { return "Folder " + std::to_string(i % kFolders) + "/Song " + std::to_string(i) + ".wav"; }

void BM_StorageSync10000(benchmark::State& state) {
  try {
    bench::BenchApplication();
    TRef<TSyncBenchInstance> instance(new TSyncBenchInstance());
    TRef<IInstanceData> inst(instance.get());
    TRef<IFactory> factory(MakeRef<TFactory>(instance.get()).get());
    instance->SetFactory(factory);
    RegisterItemModelClasses(factory);
    RegisterBassFileTypeHandler(factory);
    InstallFileItemCreator(factory);
    test::TTempDir dir;
    const std::filesystem::path storage = dir.Path() / "storage";
    // 0.1 s of a quiet tone each: the files are read for their durations.
    std::vector<int16_t> samples(800 * 2);
    for (size_t s = 0; s < samples.size(); ++s) samples[s] = int16_t((s % 40) * 100);
    for (int i = 0; i < kFiles; ++i) {
      std::filesystem::create_directories(storage / ("Folder " + std::to_string(i % kFolders)));
      bench::WriteStereoWav16((storage / FileName(i)).string(), 8000, samples);
    }
    for (auto _ : state) {
      state.PauseTiming();
      const std::string file = (dir.Path() / ("library" + std::to_string(state.iterations()) + ".qxdb")).string();
      const std::string id = CreateDatabaseSchema(*TDBConnectionLite::CreateConnection(file, "OFF"), TSQLDialect::SQLite);
      TRef<TDBConnectionLite> db = CreateObject<TDBConnectionLite>(inst);
      db->SetFilename(file);
      db->SetDatabaseID(id);
      db->SetSynchronousMode("OFF");
      TRef<TDatabaseList> databases = CreateObject<TDatabaseList>(inst);
      databases->Add(TRef<IInterface>(static_cast<IDatabase*>(db.get())));
      instance->fDatabases = TRef<IDatabaseList>(databases.get());
      db->SetActiveSync();
      TRef<IPersistentObject> doc = PersistentStorageFromJSON("{}")->AsObject();
      doc->SetString("Name", "Archive");
      doc->SetString("DefaultLocation", storage.string() + "/");
      const std::string storageID =
          db->ProcessRequest("POST", "/storages/", TRef<IPersistentStorage>(doc.get()), nullptr)->AsObject()->FindString(
              "_id", "");
      db->SetActive(false);
      db->SetActiveSync();
      // Every even file is an item already; some items' files are gone.
      for (int i = 0; i < kFiles + kMissing * 2; i += 2) {
        TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(inst, "File");
        item->SetTitle("Song " + std::to_string(i));
        item->SetDuration(0.1);
        item->AsFile()->SetFilename((storage / FileName(i)).string());
        db->SavePlaylistItemEx(item, {soAddItem}, "");
      }
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      auto* form = new TDBSyncForm(nullptr, storageID, Supports<ILocalDBConnection>(TRef<IDBConnection>(db)), inst);
      form->cbNoAutoCue->setChecked(true);
      form->show();
      int progressShown = 0;
      while (form->Busy()) {
        // The window's event loop: it sleeps until its timer is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bench::RunGUIThread();
        progressShown += form->pbProgress->isVisible() ? 1 : 0;
      }
      const double scan = Since(start);
      const size_t found = form->NewFiles().size(), missing = form->MissingFiles().size();
      form->ImportSelected();
      while (form->Busy()) {
        // The window's event loop: it sleeps until its timer is due.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bench::RunGUIThread();
        progressShown += form->pbProgress->isVisible() ? 1 : 0;
      }
      state.SetIterationTime(Since(start));
      state.counters["scan_s"] = scan;
      state.counters["import_s"] = Since(start) - scan;
      state.counters["new_files"] = double(found);
      state.counters["missing"] = double(missing);
      state.counters["left_after_import"] = double(form->NewFiles().size());
      state.counters["progress_updates"] = progressShown;
      if (found != size_t(kFiles / 2) || missing != size_t(kMissing))
        state.SkipWithError("the scan found other counts than the storage holds");
      delete form;
      db->SetActive(false);
      instance->fDatabases = nullptr;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_StorageSync10000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tessaron
