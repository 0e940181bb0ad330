// Sound-card devices on a private JACK server (dummy driver, 48 kHz,
// 256-frame periods): the time from a stream's start to its first sample
// coming back through JACK, with the library's buffered and direct device
// modes; and the render cost of one JACK period of a device mixer with 8
// playing file sources, as the driver's callback pays it.
//
// The latency benchmark needs jackd (package jackd2); without it the case
// reports an error and the others run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchWav.h"
#include "audiolib/AudioLib.h"
#include "audiolib/Channel.h"

using namespace tessaron;

namespace {

namespace fs = std::filesystem;

void Silent(const char*) {}

// A private jackd for the benchmark's process; stopped at exit.
class TBenchJack {
 public:
  TBenchJack() {
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    fName = "tessaron-bench-" + std::to_string(getpid());
    fDir = fs::temp_directory_path() / fName;
    fs::create_directories(fDir / "run");
    fs::permissions(fDir / "run", fs::perms::owner_all);
    const std::string runtime = (fDir / "run").string();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", fName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("jackd", "jackd", "--no-realtime", "-t", "10000", "-n", fName.c_str(), "-d", "dummy", "-r", "48000", "-p",
             "256", "-P", "2", "-C", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && !fReady; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      jack_status_t status;
      if (jack_client_t* c = jack_client_open("probe", JackOptions(JackNoStartServer | JackServerName), &status,
                                              fName.c_str())) {
        jack_client_close(c);
        fReady = true;
      }
    }
  }
  ~TBenchJack() {
    if (fPid > 0) {
      kill(fPid, SIGTERM);
      waitpid(fPid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  bool Ready() const { return fReady; }

 private:
  std::string fName;
  fs::path fDir;
  pid_t fPid = -1;
  bool fReady = false;
};

TBenchJack& Jack() {
  static TBenchJack jack;
  return jack;
}

// The library's JACK output and input device numbers (0 / -1: none).
void FindJackDevices(uint32_t& oOutput, int& oInput) {
  oOutput = 0;
  oInput = -1;
  for (int attempt = 0; attempt < 40 && (oOutput == 0 || oInput < 0); ++attempt) {
    alib::TDeviceInfo info;
    for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
      if (info.Driver == "JACK Audio Connection Kit") oOutput = i;
    for (uint32_t i = 0; alib::RecordGetDeviceInfo(i, &info); ++i)
      if (info.Driver == "JACK Audio Connection Kit") oInput = int(i);
    if (oOutput == 0 || oInput < 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bool ConnectLoopback() {
  jack_status_t status;
  jack_client_t* client = jack_client_open("tessaron-patch", JackNoStartServer, &status);
  if (!client) return false;
  const char** outs = jack_get_ports(client, "^Tessaron.*:out_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  const char** ins = jack_get_ports(client, "^Tessaron.*:in_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  bool ok = outs && ins;
  for (int i = 0; ok && outs[i] && ins[i]; ++i) {
    const int r = jack_connect(client, outs[i], ins[i]);
    ok = r == 0 || r == EEXIST;
  }
  if (outs) jack_free(outs);
  if (ins) jack_free(ins);
  jack_client_close(client);
  return ok;
}

// A stream of constant 0.5 (after its start every sample is heard).
uint32_t ConstantProc(alib::Handle, void* iBuffer, uint32_t iLength, void*) {
  auto* out = static_cast<float*>(iBuffer);
  for (uint32_t i = 0; i < iLength / 4; ++i) out[i] = 0.5f;
  return iLength;
}

struct TArrival {
  std::atomic<int64_t> HeardAt{0};  // steady-clock nanoseconds of the first loud sample
  static bool Proc(alib::Handle, const void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TArrival*>(iUser);
    const auto* in = static_cast<const float*>(iBuffer);
    if (self->HeardAt.load() == 0)
      for (uint32_t i = 0; i < iLength / 4; ++i)
        if (std::fabs(in[i]) > 0.25f) {
          self->HeardAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
          break;
        }
    return true;
  }
};

// Start to first sample heard, through JACK and back (the recording
// delivers every 5 ms, so up to 5 ms of that is the measurement's own).
// Argument: 0 buffered mode, 1 direct mode.
void BM_JackStartToFirstSampleHeard(benchmark::State& ioState) {
  if (!Jack().Ready()) {
    ioState.SkipWithError("jackd did not start (package jackd2)");
    return;
  }
  uint32_t output = 0;
  int input = -1;
  FindJackDevices(output, input);
  if (output == 0 || input < 0) {
    ioState.SkipWithError("no JACK devices");
    return;
  }
  const uint32_t flags = ioState.range(0) ? alib::DEVICE_DIRECT : 0;
  alib::Init(int(output), 48000, flags);
  alib::SetDevice(output);
  alib::RecordInit(input);
  alib::RecordSetDevice(uint32_t(input));
  TArrival arrival;
  const alib::Handle recording =
      alib::RecordStart(48000, 2, alib::SAMPLE_FLOAT | alib::RecordPeriod(5), &TArrival::Proc, &arrival);
  ConnectLoopback();
  double total = 0;
  for (auto _ : ioState) {
    arrival.HeardAt.store(0);
    alib::SetDevice(output);
    const alib::Handle stream = alib::StreamCreate(48000, 2, alib::SAMPLE_FLOAT, &ConstantProc, nullptr);
    ConnectLoopback();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    arrival.HeardAt.store(0);
    const auto start = std::chrono::steady_clock::now();
    alib::ChannelPlay(stream, false);
    while (arrival.HeardAt.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds =
        double(arrival.HeardAt.load() - start.time_since_epoch().count()) / 1e9;
    ioState.SetIterationTime(seconds > 0 ? seconds : 5.0);
    total += seconds;
    alib::StreamFree(stream);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ioState.counters["ms"] = benchmark::Counter(1000.0 * total / double(ioState.iterations()));
  alib::ChannelStop(recording);
  alib::RecordSetDevice(uint32_t(input));
  alib::RecordFree();
  alib::SetDevice(output);
  alib::Free();
}
BENCHMARK(BM_JackStartToFirstSampleHeard)->ArgName("direct")->Arg(0)->Arg(1)->UseManualTime()->Iterations(10);

// One 256-frame period of a 48 kHz stereo device mixer with 8 playing file
// sources (44.1 kHz, so each is converted), pulled as the driver's callback
// pulls it.
void BM_DeviceMixerPeriodWith8Sources(benchmark::State& ioState) {
  alib::Init(0, 44100, 0);
  const fs::path dir = fs::temp_directory_path() / ("tessaron-bench-mix-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<int16_t> data(size_t(44100) * 30 * 2);
  for (size_t f = 0; f < data.size() / 2; ++f)
    data[2 * f] = data[2 * f + 1] = int16_t(8000 * std::sin(2 * M_PI * 440.0 * double(f) / 44100.0));
  const alib::Handle mixer =
      alib::MixerStreamCreate(48000, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP);
  std::vector<alib::Handle> sources;
  for (int i = 0; i < 8; ++i) {
    const std::string path = (dir / ("s" + std::to_string(i) + ".wav")).string();
    bench::WriteStereoWav16(path, 44100, data);
    const alib::Handle s = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE | alib::SAMPLE_FLOAT);
    alib::MixerStreamAddChannel(mixer, s, alib::MIXER_CHAN_BUFFER);
    sources.push_back(s);
  }
  std::vector<float> period(256 * 2);
  // The decoders fill their buffers before the clock starts.
  alib::ChannelGetData(mixer, period.data(), uint32_t(period.size() * 4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uint64_t periods = 0;
  for (auto _ : ioState) {
    {
      alib::detail::TDriverCallbackScope driver;
      alib::ChannelGetData(mixer, period.data(), uint32_t(period.size() * 4));
    }
    benchmark::DoNotOptimize(period[0]);
    // Real time between periods, so the decoders keep ahead as they would.
    if (++periods % 64 == 0) {
      ioState.PauseTiming();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ioState.ResumeTiming();
    }
  }
  ioState.counters["period_share_%"] = benchmark::Counter(
      double(ioState.iterations()) * (256.0 / 48000.0) / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (alib::Handle s : sources) alib::StreamFree(s);
  alib::StreamFree(mixer);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_DeviceMixerPeriodWith8Sources)->Iterations(20000);

}  // namespace
