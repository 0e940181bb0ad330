// The program's servers on the loopback address under hostile and heavy
// clients, each run once for a fixed time; the figures are counters.
// - BM_DBServerSlowClients / BM_RESTSlowClients / BM_StreamServerSlowClients:
//   500 slow clients (ten from each of fifty addresses, a header line every
//   second, reconnecting when closed) held against the server while a real
//   client asks every 20 ms (a listener of the built-in stream server: until
//   the head of its stream's reply came): its p50/p99 in ms, the requests
//   not answered as they should be ("failed"), the slow connections open on
//   average, and the process's resident memory idle and while they are held
//   (MB).
// - BM_DBServerReadOnlyClients: 50 read-only network clients searching and
//   reading items of the 100,000-item library for 60 s (TESSARON_BENCH_SECONDS
//   shortens it): failed requests ("database is locked" among them), the
//   search's p50/p99 in ms and the process's resident memory at the start
//   and at its largest (MB; server and clients share the process); the
//   argument is the server's number of workers (0: its default).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseBenchLibrary.h"
#include "db/DBClient.h"
#include "db/DBServer.h"
#include "db/LocalDatabaseFile.h"
#include "framework/Base64.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "net/RESTRemote.h"
#include "support/HostileClients.h"
#ifdef TESSARON_BENCH_STREAMING
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"
#endif

namespace tessaron {
namespace {

using namespace dbbench;

double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return double(std::stoll(line.substr(6))) / 1024.0;
  return 0;
}

double ServedProcessCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> iValues, double iShare) {
  if (iValues.empty()) return 0;
  std::sort(iValues.begin(), iValues.end());
  return iValues[std::min(iValues.size() - 1, size_t(iShare * double(iValues.size())))];
}

int BenchSeconds(int iDefault) {
  const char* text = std::getenv("TESSARON_BENCH_SECONDS");
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : iDefault;
}

// The benchmark's library file opened as the program opens a library file
// (its settings, its cache), a back end on a new connection each time.
class TServedLibraryFile : public TBenchDBConnection {
 public:
  TServedLibraryFile(const TRef<IInstanceData>& iInstance, const TBenchLibrary& iLibrary)
      : TBenchDBConnection(iInstance, iLibrary.fDefinition), fInstanceData(iInstance), fFilename(iLibrary.fFilename) {}
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(
        CreateSQLDBBackend(fInstanceData, TDBConnectionLite::CreateConnection(fFilename, "Normal"), {}).get());
  }

 private:
  TRef<IInstanceData> fInstanceData;
  std::string fFilename;
};

// A database server on the SQLite library with a read-only and an admin
// account.
struct TServedLibrary {
  TRef<TBenchDBConnection> fConnection;
  TRef<TDBServerSlot> fSlot;
  uint16_t fPort = 0;
  ~TServedLibrary() {
    if (fSlot) fSlot->SetActive(false);
  }
};

std::unique_ptr<TServedLibrary> ServeLibrary(std::string& oError, unsigned iMaxWorkers = 0) {
  TBenchLibrary* library = Library(kBenchSQLite, oError);
  if (!library) return nullptr;
  auto served = std::make_unique<TServedLibrary>();
  const TRef<IInstanceData> instance = DatabaseBenchInstance();
  served->fConnection = CreateObject<TServedLibraryFile>(instance, *library);
  served->fSlot = CreateObject<TDBServerSlot>(instance, TRef<IDBConnection>(served->fConnection));
  for (const auto& [login, level] : {std::pair{"studio", ulAdmin}, std::pair{"reader", ulReadOnly}}) {
    TRef<TDBServerUser> user = CreateObject<TDBServerUser>(instance);
    user->SetLogin(login);
    user->SetPassword("secret");
    user->SetUserLevel(level);
    served->fSlot->GetUsers()->Add(TRef<IInterface>(user));
  }
  TDBServerSlotOptions options;
  options.BindAddress = "127.0.0.1";
  if (iMaxWorkers) options.MaxWorkers = iMaxWorkers;
  served->fSlot->SetServerOptions(options);
  served->fSlot->SetPort(0);
  served->fSlot->SetEnabled(true);
  served->fSlot->SetActive(true);
  served->fPort = served->fSlot->GetListeningPort();
  if (served->fPort == 0) {
    oError = "the server did not start";
    return nullptr;
  }
  return served;
}

// 500 slow clients, each sending iSlowHead a line a second, against the
// port while a real client asks (iAsk) every 20 ms.
void SlowClientsAgainst(benchmark::State& state, uint16_t iPort, const std::string& iSlowHead,
                        const std::function<test::TTimedReply()>& iAsk, int iStatus) {
  const double idle = ResidentMB();
  const int seconds = BenchSeconds(20);
  std::vector<double> times;
  int failed = 0;
  double open = 0, held = 0;
  int samples = 0;
  for (auto _ : state) {
    test::TSlowClients slow(iPort, 500, 50, iSlowHead, 1000, (seconds + 30) * 1000);
    // Let them all come before the real client is timed.
    for (int i = 0; i < 200 && slow.Open() < 450; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      const test::TTimedReply reply = iAsk();
      times.push_back(reply.Milliseconds);
      if (reply.Status != iStatus) ++failed;
      open += slow.Open();
      held = std::max(held, ResidentMB());
      ++samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  state.counters["p50_ms"] = Percentile(times, 0.50);
  state.counters["p99_ms"] = Percentile(times, 0.99);
  state.counters["requests"] = double(times.size());
  state.counters["failed"] = failed;
  state.counters["slow_open"] = samples ? open / samples : 0;
  state.counters["rss_idle_MB"] = idle;
  state.counters["rss_held_MB"] = held;
}

// The same with a plain request whose whole reply is awaited.
void SlowClientsAgainst(benchmark::State& state, uint16_t iPort, const std::string& iRequest, int iStatus = 200) {
  SlowClientsAgainst(
      state, iPort, "GET /status HTTP/1.1\r\nHost: x\r\n", [&] { return test::TimedRequest(iPort, iRequest, 10000); },
      iStatus);
}

void BM_DBServerSlowClients(benchmark::State& state) {
  std::string error;
  std::unique_ptr<TServedLibrary> served = ServeLibrary(error);
  if (!served) {
    state.SkipWithError(error.c_str());
    return;
  }
  SlowClientsAgainst(state, served->fPort,
                     "GET /db/permissions/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
                         EncodeBase64("studio:secret") + "\r\n\r\n");
}
BENCHMARK(BM_DBServerSlowClients)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RESTSlowClients(benchmark::State& state) {
  TRef<TRESTRemote> remote = CreateObject<TRESTRemote>(DatabaseBenchInstance());
  remote->SetPort(0);
  remote->SetUserAccounts({{"studio", HashRESTPassword("studio", "pw")}});
  remote->SetActive(true);
  if (remote->GetListeningPort() == 0) {
    state.SkipWithError("the REST remote did not start");
    return;
  }
  // Without plug-ins every logged-in request is answered "404 - not found":
  // the whole road through the server, handler and all.
  const std::string request = "GET /status/onair HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Basic " +
                              EncodeBase64("studio:pw") + "\r\n\r\n";
  SlowClientsAgainst(state, remote->GetListeningPort(), request, 404);
  remote->SetActive(false);
}
BENCHMARK(BM_RESTSlowClients)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef TESSARON_BENCH_STREAMING
// A listener of a stream: connects, asks for the stream and waits until the
// head of the reply is here (the stream itself never ends); the status is
// that of the head, 0 when none came within iTimeoutMs.
test::TTimedReply TimedListen(uint16_t iPort, int iTimeoutMs) {
  test::TTimedReply result;
  const auto start = std::chrono::steady_clock::now();
  const int s = test::ConnectFrom(sockaddr_in{}, iPort, iTimeoutMs);
  if (s >= 0) {
    if (test::SendAllWithin(s, "GET / HTTP/1.0\r\nUser-Agent: bench\r\n\r\n", iTimeoutMs)) {
      const auto end = start + std::chrono::milliseconds(iTimeoutMs);
      char buffer[4096];
      while (result.Reply.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        result.Reply.append(buffer, size_t(n));
      }
      if (result.Reply.find("\r\n\r\n") != std::string::npos && result.Reply.compare(0, 5, "HTTP/") == 0)
        result.Status = std::atoi(result.Reply.c_str() + 9);
    }
    ::close(s);
  }
  result.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// The built-in stream server of the encoder, sending a tone in MP3.
void BM_StreamServerSlowClients(benchmark::State& state) {
  test::TStreamingInstance streaming;
  streaming.Start();
  TRef<TInternalServerEncoderConnection> connection = CreateObject<TInternalServerEncoderConnection>(streaming.Inst());
  connection->SetPort(0);
  connection->SetHostname("127.0.0.1");
  streaming.Encoder()->GetConnections()->Add(TRef<IInterface>(connection.get()));
  const TRef<IAudioSource> source =
      streaming.Play(streaming.Tone("tone.wav", BenchSeconds(20) + 60, 440), BenchSeconds(20) + 60);
  streaming.Encoder()->Connect(false);
  const uint16_t port = uint16_t(connection->GetListeningPort());
  if (connection->GetState() != ecsConnected || port == 0) {
    state.SkipWithError("the built-in server did not start");
    return;
  }
  SlowClientsAgainst(state, port, "GET /stream HTTP/1.0\r\nUser-Agent: slow\r\n",
                     [port] { return TimedListen(port, 10000); }, 200);
  state.counters["listeners_after"] = connection->GetListeners();
  streaming.Encoder()->Disconnect();
}
BENCHMARK(BM_StreamServerSlowClients)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// Argument: the server's workers (0: its default).
void BM_DBServerReadOnlyClients(benchmark::State& state) {
  std::string error;
  std::unique_ptr<TServedLibrary> served = ServeLibrary(error, unsigned(state.range(0)));
  if (!served) {
    state.SkipWithError(error.c_str());
    return;
  }
  // What the making of the library freed goes back to the system first:
  // the figure is the server's and its clients'.
  ::malloc_trim(0);
  const double start = ResidentMB();
  const double cpuStart = ServedProcessCPUSeconds();
  const std::string url = "http://127.0.0.1:" + std::to_string(served->fPort) + "/db";
  const int seconds = BenchSeconds(60);
  std::mutex lock;
  std::vector<double> searches;
  std::atomic<int> failed{0}, locked{0}, requests{0};
  std::string firstFailure;
  std::atomic<bool> running{true};
  double peak = 0;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int c = 0; c < 50; ++c)
      clients.emplace_back([&, c] {
        TRef<TDBClientBackend> client =
            CreateObject<TDBClientBackend>(DatabaseBenchInstance(), TDBBackendOptions{}, url, "reader", "secret");
        std::vector<double> mine;
        for (int i = 0; running.load(); ++i) {
          try {
            TRef<IStrings> parameters(new TStringsAdapter());
            parameters->Add("term=" + LowerCase(SyllableWord(1000 + (c * 131 + i * 17) % 4000)));
            parameters->Add("fields=Artist,Title");
            const auto start = std::chrono::steady_clock::now();
            TRef<IPersistentStorage> found =
                client->ProcessRequest("GET", "/search", "1", ulReadOnly, nullptr, nullptr, parameters);
            mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            client->ProcessRequest("GET", "/items/" + std::to_string(1 + (c * 977 + i * 31) % 100000), "1",
                                   ulReadOnly, nullptr, nullptr, nullptr);
            requests += 2;
          } catch (const std::exception& e) {
            const std::string text = e.what();
            if (text.find("locked") != std::string::npos) ++locked;
            std::lock_guard guard(lock);
            if (failed++ == 0) firstFailure = text;
          }
        }
        std::lock_guard guard(lock);
        searches.insert(searches.end(), mine.begin(), mine.end());
      });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      peak = std::max(peak, ResidentMB());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    running = false;
    for (std::thread& t : clients) t.join();
  }
  state.counters["requests"] = requests.load();
  state.counters["failed"] = failed.load();
  state.counters["locked"] = locked.load();
  state.counters["search_p50_ms"] = Percentile(searches, 0.50);
  state.counters["search_p99_ms"] = Percentile(searches, 0.99);
  // The processor time of the process (server and clients) per request:
  // what a request costs whatever else the machine does.
  state.counters["cpu_ms_per_request"] = (ServedProcessCPUSeconds() - cpuStart) * 1000 / std::max(1, requests.load());
  state.counters["rss_start_MB"] = start;
  state.counters["rss_peak_MB"] = peak;
  if (!firstFailure.empty()) state.SetLabel(firstFailure.substr(0, 120));
}
BENCHMARK(BM_DBServerReadOnlyClients)->Arg(0)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaron
