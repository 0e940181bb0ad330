// The database server and the network client over the loopback address, on
// the library of the database benchmarks (100,000 items): the same requests
// as BM_DBSearchSubstring and BM_DBReadItem, sent through the client to a
// server that answers each with a back end of its own, as every studio's
// request is answered.  The difference to those benchmarks is what the
// protocol adds.
// - BM_DBNetworkSearchSubstring: "GET /search" by a substring (about 100 hits);
// - BM_DBNetworkSearchGap: the same searches alternately on the library
//   itself and through the client, so the difference is measured in the
//   same moments (a database's own speed drifts over a run);
// - BM_DBNetworkSearchReadGap: the same, with the found items read as a
//   search reads them: one "GET /items/<id>" per item (argument 2 = 0, as
//   clients did before batch reads) or "GET /batch/items/" for the first ten
//   and then a hundred at a time (= 1, as the connections read now);
// - BM_DBNetworkReadItem: "GET /items/<id>".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseBenchLibrary.h"
#include "db/DBClient.h"
#include "db/DBServer.h"
#include "db/OwnDatabase.h"
#include "db/SQLDBBackend.h"
#include "framework/SQLConnection.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"

namespace tessaron {
namespace {

using namespace dbbench;

struct TBenchServer {
  TRef<TBenchDBConnection> fConnection;
  TRef<TDBServerSlot> fSlot;
  TRef<TDBClientBackend> fClient;
  ~TBenchServer() {
    if (fSlot) fSlot->SetActive(false);
  }
};

// The server of a library kind, made once.
TBenchServer* Server(int iKind, std::string& oError) {
  static std::map<int, std::unique_ptr<TBenchServer>> servers;
  auto it = servers.find(iKind);
  if (it != servers.end()) return it->second.get();
  TBenchLibrary* library = Library(iKind, oError);
  if (!library) return nullptr;
  auto server = std::make_unique<TBenchServer>();
  const TRef<IInstanceData> instance = DatabaseBenchInstance();
  server->fConnection = CreateObject<TBenchDBConnection>(instance, library->fDefinition);
  server->fSlot = CreateObject<TDBServerSlot>(instance, TRef<IDBConnection>(server->fConnection));
  TRef<TDBServerUser> user = CreateObject<TDBServerUser>(instance);
  user->SetLogin("studio");
  user->SetPassword("secret");
  server->fSlot->GetUsers()->Add(TRef<IInterface>(user));
  TDBServerSlotOptions options;
  options.BindAddress = "127.0.0.1";
  server->fSlot->SetServerOptions(options);
  server->fSlot->SetPort(0);
  server->fSlot->SetEnabled(true);
  server->fSlot->SetActive(true);
  const uint16_t port = server->fSlot->GetListeningPort();
  if (port == 0) {
    oError = "the server did not start";
    return nullptr;
  }
  server->fClient = CreateObject<TDBClientBackend>(instance, TDBBackendOptions{},
                                                   "http://127.0.0.1:" + std::to_string(port) + "/db", "studio",
                                                   "secret");
  return (servers[iKind] = std::move(server)).get();
}

TRef<IPersistentStorage> SendOverNetwork(TBenchServer& iServer, const std::string& iURL,
                                         const std::vector<std::string>& iParameters = {}) {
  TRef<IStrings> parameters;
  if (!iParameters.empty()) {
    parameters = TRef<IStrings>(new TStringsAdapter());
    for (const std::string& p : iParameters) parameters->Add(p);
  }
  return iServer.fClient->ProcessRequest("GET", iURL, "1", ulAdmin, nullptr, nullptr, parameters);
}

void BM_DBNetworkSearchSubstring(benchmark::State& state) {
  try {
    std::string error;
    TBenchServer* server = Server(int(state.range(0)), error);
    if (!server) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::vector<std::string> terms;
    for (int i = 0; i < 8; ++i) terms.push_back(" " + LowerCase(SyllableWord(5000 + 100 + i * 37)) + " ");
    for (int i = 0; i < 8; ++i) terms.push_back(UpperCase(SyllableWord(1000 + 100 + i * 111)) + " ");
    size_t next = 0, hits = 0;
    for (auto _ : state) {
      TRef<IPersistentStorage> list =
          SendOverNetwork(*server, "/search", {"term=" + terms[next++ % terms.size()], "fields=Artist,Title"});
      hits += size_t(list->AsArray()->GetCount());
    }
    state.SetLabel(KindName(int(state.range(0))));
    state.counters["hits"] = double(hits) / double(state.iterations());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBNetworkSearchSubstring)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->Unit(benchmark::kMillisecond);

double ProcessCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The same searches alternately on the served library itself and through
// the client: the database's own time drifts (a server vacuuming after the
// import, a loaded machine), so the protocol's share is what the two differ
// by in the same moments.  The iteration time is the network search's.
void BM_DBNetworkSearchGap(benchmark::State& state) {
  try {
    std::string error;
    TBenchServer* server = Server(int(state.range(0)), error);
    TBenchLibrary* library = server ? Library(int(state.range(0)), error) : nullptr;
    if (!library) {
      state.SkipWithError(error.c_str());
      return;
    }
    std::vector<std::string> terms;
    for (int i = 0; i < 8; ++i) terms.push_back(" " + LowerCase(SyllableWord(5000 + 100 + i * 37)) + " ");
    for (int i = 0; i < 8; ++i) terms.push_back(UpperCase(SyllableWord(1000 + 100 + i * 111)) + " ");
    size_t next = 0;
    double local = 0, network = 0, localCPU = 0, networkCPU = 0;
    for (auto _ : state) {
      // Each term twice, once with the local search first and once with
      // it second: the second search of a term finds the pages warm.
      const bool localFirst = next % 2 == 0;
      const std::vector<std::string> parameters = {"term=" + terms[next++ / 2 % terms.size()], "fields=Artist,Title"};
      TRef<IPersistentStorage> here, there;
      double localSeconds = 0, networkSeconds = 0;
      const auto timed = [](const std::function<void()>& iSearch, double& oSeconds, double& ioCPU) {
        const double c0 = ProcessCPUSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        iSearch();
        oSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ioCPU += ProcessCPUSeconds() - c0;
      };
      const auto searchHere = [&] { here = Send(*library, "GET", "/search", nullptr, parameters); };
      const auto searchThere = [&] { there = SendOverNetwork(*server, "/search", parameters); };
      if (localFirst) {
        timed(searchHere, localSeconds, localCPU);
        timed(searchThere, networkSeconds, networkCPU);
      } else {
        timed(searchThere, networkSeconds, networkCPU);
        timed(searchHere, localSeconds, localCPU);
      }
      if (here->AsArray()->GetCount() != there->AsArray()->GetCount()) {
        state.SkipWithError("the search through the client found other items than the local one");
        return;
      }
      local += localSeconds;
      network += networkSeconds;
      state.SetIterationTime(networkSeconds);
    }
    const double n = double(state.iterations());
    state.SetLabel(KindName(int(state.range(0))));
    state.counters["local_ms"] = local / n * 1000;
    state.counters["network_ms"] = network / n * 1000;
    state.counters["gap_ms"] = (network - local) / n * 1000;
    // The processor time of this process (client and server threads) each
    // search took: what the protocol costs whatever the machine's load.
    state.counters["cpu_gap_ms"] = (networkCPU - localCPU) / n * 1000;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBNetworkSearchGap)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reads the items of a search's result through iSend (method "GET", route,
// parameters): one request per item, or batch reads in the stretches the
// search handler asks for (10, then up to 100).  Answers how many came.
size_t ReadFoundItems(const TRef<IPersistentStorage>& iHits, bool iBatch,
                      const std::function<TRef<IPersistentStorage>(const std::string&,
                                                                   const std::vector<std::string>&)>& iSend) {
  TRef<IPersistentArray> hits = iHits->AsArray();
  std::vector<std::string> ids;
  for (int32_t i = 0; i < hits->GetCount(); ++i) ids.push_back(hits->GetItem(i)->AsObject()->FindString("_id", ""));
  size_t read = 0;
  if (!iBatch) {
    for (const std::string& id : ids) read += iSend("/items/" + id, {})->AsObject() ? 1 : 0;
    return read;
  }
  for (size_t first = 0; first < ids.size();) {
    const size_t length = std::min(ids.size() - first, first == 0 ? size_t(10) : size_t(100));
    std::string list;
    for (size_t i = first; i < first + length; ++i) list += (i > first ? "," : "") + ids[i];
    read += size_t(iSend("/batch/items/", {"ids=" + list})->AsArray()->GetCount());
    first += length;
  }
  return read;
}

// The searches of BM_DBNetworkSearchGap with their items read afterwards,
// alternately on the library itself and through the client.
void BM_DBNetworkSearchReadGap(benchmark::State& state) {
  try {
    std::string error;
    TBenchServer* server = Server(int(state.range(0)), error);
    TBenchLibrary* library = server ? Library(int(state.range(0)), error) : nullptr;
    if (!library) {
      state.SkipWithError(error.c_str());
      return;
    }
    const bool batch = state.range(1) != 0;
    std::vector<std::string> terms;
    for (int i = 0; i < 8; ++i) terms.push_back(" " + LowerCase(SyllableWord(5000 + 100 + i * 37)) + " ");
    for (int i = 0; i < 8; ++i) terms.push_back(UpperCase(SyllableWord(1000 + 100 + i * 111)) + " ");
    size_t next = 0, items = 0;
    double local = 0, network = 0, localCPU = 0, networkCPU = 0;
    for (auto _ : state) {
      const bool localFirst = next % 2 == 0;
      const std::vector<std::string> parameters = {"term=" + terms[next++ / 2 % terms.size()], "fields=Artist,Title"};
      size_t here = 0, there = 0;
      double localSeconds = 0, networkSeconds = 0;
      const auto timed = [](const std::function<void()>& iSearch, double& oSeconds, double& ioCPU) {
        const double c0 = ProcessCPUSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        iSearch();
        oSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ioCPU += ProcessCPUSeconds() - c0;
      };
      const auto searchHere = [&] {
        here = ReadFoundItems(Send(*library, "GET", "/search", nullptr, parameters), batch,
                              [&](const std::string& iURL, const std::vector<std::string>& iParameters) {
                                return Send(*library, "GET", iURL, nullptr, iParameters);
                              });
      };
      const auto searchThere = [&] {
        there = ReadFoundItems(SendOverNetwork(*server, "/search", parameters), batch,
                               [&](const std::string& iURL, const std::vector<std::string>& iParameters) {
                                 return SendOverNetwork(*server, iURL, iParameters);
                               });
      };
      if (localFirst) {
        timed(searchHere, localSeconds, localCPU);
        timed(searchThere, networkSeconds, networkCPU);
      } else {
        timed(searchThere, networkSeconds, networkCPU);
        timed(searchHere, localSeconds, localCPU);
      }
      if (here != there) {
        state.SkipWithError("the client read other items than the library itself");
        return;
      }
      items += there;
      local += localSeconds;
      network += networkSeconds;
      state.SetIterationTime(networkSeconds);
    }
    const double n = double(state.iterations());
    state.SetLabel(std::string(KindName(int(state.range(0)))) + (batch ? " batch reads" : " one read per item"));
    state.counters["items"] = double(items) / n;
    state.counters["local_ms"] = local / n * 1000;
    state.counters["network_ms"] = network / n * 1000;
    state.counters["gap_ms"] = (network - local) / n * 1000;
    state.counters["cpu_gap_ms"] = (networkCPU - localCPU) / n * 1000;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBNetworkSearchReadGap)
    ->Args({kBenchSQLite, 0})
    ->Args({kBenchSQLite, 1})
    ->Args({kBenchPostgreSQL, 0})
    ->Args({kBenchPostgreSQL, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DBNetworkReadItem(benchmark::State& state) {
  try {
    std::string error;
    TBenchServer* server = Server(int(state.range(0)), error);
    if (!server) {
      state.SkipWithError(error.c_str());
      return;
    }
    TBenchLibrary* library = Library(int(state.range(0)), error);
    const std::string id = library->fIDs[size_t(LibrarySize()) / 2];
    size_t members = 0;
    for (auto _ : state) members = size_t(SendOverNetwork(*server, "/items/" + id)->AsObject()->GetCount());
    state.SetLabel(KindName(int(state.range(0))));
    state.counters["members"] = double(members);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_DBNetworkReadItem)->Arg(kBenchSQLite)->Arg(kBenchPostgreSQL)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaron
