// The hour-template playlist generator on the 100,000-item library of the
// database benchmarks, run as a station runs it: the generate-playlists
// action on a configured connection to the SQLite file, one generator for the whole run, every hour saved.
// - BM_GenerateDay: 24 hours of a 15-item template (a hard-timed jingle,
//   twelve picks from four folders of 25,000 items, one with an attribute
//   filter, one optional pick), Overwrite on; the time of the whole run.
// - BM_GenerateWeekMemory: a week (168 hours) twice; the counter
//   "rss_growth_kb" is the resident size after the second week less that
//   after the first, which stays near 0 when a run keeps nothing.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "DatabaseBenchLibrary.h"
#include "app/DatabaseList.h"
#include "db/DBGeneratePlaylistsAction.h"
#include "db/DBTemplate.h"
#include "db/LocalDatabaseFile.h"
#include "framework/VirtualClock.h"

namespace tessaron {
namespace {

using namespace dbbench;

class TGeneratorBenchInstance : public test::TTestInstance {
 public:
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  TRef<IDatabaseList> fDatabases;
};

// Folders, the template and its assignment to every hour of the week, made
// once per library.
struct TGeneratorFixture {
  std::string fTemplateID;
  bool fReady = false;
};

TGeneratorFixture& PrepareGenerator(TBenchLibrary& ioLibrary) {
  static std::map<TBenchLibrary*, TGeneratorFixture> fixtures;
  TGeneratorFixture& fixture = fixtures[&ioLibrary];
  if (fixture.fReady) return fixture;
  const int size = LibrarySize();
  std::vector<std::string> folders;
  for (int f = 0; f < 4; ++f) {
    TRef<IPersistentStorage> folder =
        Send(ioLibrary, "POST", "/folders/",
             PersistentStorageFromJSON("{\"Name\":\"Generator " + std::to_string(f) + "\"}"));
    const std::string id = folder->AsObject()->FindString("_id", "");
    std::string array;
    for (int i = f; i < size; i += 4) array += (array.empty() ? "\"" : ",\"") + ioLibrary.fIDs[size_t(i)] + "\"";
    Send(ioLibrary, "POST", "/folders/" + id + "/items/", PersistentStorageFromJSON("[" + array + "]"));
    folders.push_back(id);
  }
  TRef<IInstanceData> inst = DatabaseBenchInstance();
  TRef<TDBTemplate> hour = CreateObject<TDBTemplate>(inst);
  hour->SetName("Bench hour");
  const auto add = [&](const TRef<TBaseDBTemplateItem>& iItem) {
    hour->Add(TRef<IInterface>(static_cast<IDBTemplateItem*>(iItem.get())));
  };
  TRef<TSpecificDBTemplateItem> jingle = CreateObject<TSpecificDBTemplateItem>(inst);
  jingle->SetItem(ioLibrary.fIDs[0]);
  jingle->SetTiming(timHard);
  add(TRef<TBaseDBTemplateItem>(jingle.get()));
  for (int i = 0; i < 13; ++i) {
    TRef<TRandomDBTemplateItem> pick = CreateObject<TRandomDBTemplateItem>(inst);
    pick->SetFolder(folders[size_t(i % 4)]);
    pick->SetFixed(i % 3 == 0);
    if (i == 12) pick->GetAttributes()->Add("Genre=Rock");
    add(TRef<TBaseDBTemplateItem>(pick.get()));
  }
  TRef<TRandomDBTemplateItem> optional = CreateObject<TRandomDBTemplateItem>(inst);
  optional->SetFolder(folders[1]);
  optional->SetFixed(false);
  optional->SetOptional(true);
  add(TRef<TBaseDBTemplateItem>(optional.get()));
  Send(ioLibrary, "POST", "/hourtemplates/", hour->Save(0));
  // The newest template is this one (its own document carries no ID).
  TRef<IPersistentArray> list = Send(ioLibrary, "GET", "/hourtemplates/")->AsArray();
  int64_t newest = 0;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    newest = std::max<int64_t>(newest, std::stoll(list->GetItem(i)->AsObject()->FindString("_id", "0")));
  fixture.fTemplateID = std::to_string(newest);
  std::string plan;
  for (int day = 1; day <= 7; ++day)
    for (int h = 0; h < 24; ++h)
      plan += std::string(plan.empty() ? "" : ",") + "{\"Day\":" + std::to_string(day) +
              ",\"Hour\":" + std::to_string(h) + ",\"Template\":\"" + fixture.fTemplateID + "\"}";
  Send(ioLibrary, "PUT", "/hourtemplateassignments/0", PersistentStorageFromJSON("[" + plan + "]"));
  fixture.fReady = true;
  return fixture;
}

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs iHours hours of the action from Monday 3 June 2030, 00:00, per
// iteration; iBody gets the action to run.
template <class F>
void RunGenerator(benchmark::State& state, F&& iBody) {
  std::string error;
  TBenchLibrary* library = Library(int(state.range(0)), error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  PrepareGenerator(*library);
  TVirtualClockScope clock(1000000, EncodeDateTime(2030, 6, 2, 23, 30, 0, 0));
  TRef<TGeneratorBenchInstance> instance(new TGeneratorBenchInstance());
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
  if (db->GetState() != dsConnected) {
    state.SkipWithError(("not connected: " + db->GetErrorMessage()).c_str());
    return;
  }
  TRef<TDBGeneratePlaylistsAction> action = CreateObject<TDBGeneratePlaylistsAction>(inst);
  action->SetDatabaseID(db->GetUniqueID());
  action->SetOverwrite(true);
  try {
    iBody(action);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  db->SetActive(false);
  instance->fDatabases = nullptr;
  state.SetLabel(KindName(int(state.range(0))));
  state.counters["items"] = LibrarySize();
}

void BM_GenerateDay(benchmark::State& state) {
  RunGenerator(state, [&](const TRef<TDBGeneratePlaylistsAction>& iAction) {
    iAction->SetHours(24);
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      iAction->Execute(-1, 0);
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["hours"] = 24;
    state.counters["entries_per_hour"] = 15;
  });
}
BENCHMARK(BM_GenerateDay)->Arg(kBenchSQLite)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_GenerateWeekMemory(benchmark::State& state) {
  RunGenerator(state, [&](const TRef<TDBGeneratePlaylistsAction>& iAction) {
    iAction->SetHours(168);
    long growth = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      iAction->Execute(-1, 0);
      const long first = ResidentKilobytes();
      iAction->Execute(-1, 0);
      growth = ResidentKilobytes() - first;
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 2);
    }
    state.counters["rss_growth_kb"] = double(growth);
    state.counters["hours"] = 168;
  });
}
BENCHMARK(BM_GenerateWeekMemory)->Arg(kBenchSQLite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tessaron
