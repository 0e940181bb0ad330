// A private JACK server for the sound-card tests: the dummy driver, its own
// server name, HOME and runtime folder.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioLib.h"
#include "interfaces/Clock.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// Sample iFrame of a JACK port's buffer that another client of this process
// wrote.  The server runs its clients' process callbacks one after the other
// and orders them by futexes in its shared memory, which ThreadSanitizer
// does not see: it would take a client's read of the buffer its upstream
// client has just filled for a race.  So this read is left out of its checks.
__attribute__((no_sanitize("thread"), noinline)) inline float JackSample(const float* iBuffer, size_t iFrame) {
  return iBuffer[iFrame];
}

// A JACK server of our own: dummy driver, 48 kHz, 256-frame periods, four
// ports each way unless asked for more, a server name of a small pool, HOME and runtime folder in a
// temporary folder.  JACK keeps every server name in a registry of eight
// entries per user that outlives a killed server; an entry is reclaimed only
// by a new server of the same name, so names come from a pool of eight and
// the runs of one machine never fill it.  A test process claims a name with
// a lock file it holds while its server runs (the system lets go of it when
// the process ends, however it ends): two processes that looked for a free
// name at once would otherwise start servers of one name, and the one that
// lost would go on talking to the other's server until that went away.
class TJackServer {
 public:
  static constexpr int kPoolSize = 8;
  // iPorts playback and iPorts capture ports.
  explicit TJackServer(int iPorts = 4) : fPorts(iPorts) {
    const std::string home = fDir / "home";
    const std::string runtime = fDir / "run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // With more test processes than names running at once, one waits until
    // another's server has gone.
    for (int round = 0; round < 600 && !TryPool(home, runtime); ++round) ClockSleep(200);
  }
  ~TJackServer() {
    Stop();
    Release();
  }
  const std::string& Name() const { return fName; }
  // Whether the server runs and answers a client.
  bool WaitReady() const { return fReady; }
  std::string Log() const {
    return std::filesystem::exists(fDir / "jackd.log") ? ReadFileBytes(fDir / "jackd.log")
                                                       : "every name of the test servers' pool stayed taken";
  }

 private:
  // Whether a name was free (and the server started on it, or failed).
  bool TryPool(const std::string& home, const std::string& runtime) {
    bool claimed = false;
    for (int k = 0; k < kPoolSize && !fReady; ++k) {
      const int slot = (getpid() + k) % kPoolSize;
      if (!Claim(slot)) continue;  // another test process's server
      claimed = true;
      const std::string name = "tessaron-test-" + std::to_string(slot);
      if (Answers(name)) {  // a server that is not a test's
        Release();
        continue;
      }
      fName = name;
      Start(home, runtime);
      fReady = AwaitStart();
      if (!fReady) {
        Stop();
        Release();
      }
    }
    return claimed;
  }
  bool Claim(int iSlot) {
    const std::string path = "/tmp/tessaron-jack-" + std::to_string(getuid()) + "-" + std::to_string(iSlot) + ".lock";
    fClaim = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fClaim < 0) return false;
    if (flock(fClaim, LOCK_EX | LOCK_NB) == 0) return true;
    Release();
    return false;
  }
  void Release() {
    if (fClaim >= 0) close(fClaim);
    fClaim = -1;
  }
  static bool Answers(const std::string& iName) {
    jack_set_error_function([](const char*) {});
    jack_status_t status;
    // JACK names a client's socket after the client alone: a name of this
    // process's own does not meet a concurrent test process's probe.
    const std::string probeName = "tessaron-probe-" + std::to_string(getpid());
    jack_client_t* client = jack_client_open(probeName.c_str(), JackOptions(JackNoStartServer | JackServerName),
                                             &status, iName.c_str());
    if (!client) return false;
    jack_client_close(client);
    return true;
  }
  bool Exited() {
    int status;
    if (fPid > 0 && waitpid(fPid, &status, WNOHANG) == fPid) fPid = -1;
    return fPid <= 0;
  }
  // Until our server answers; false when it ended (the name was taken
  // meanwhile, or it failed) or never answered.
  bool AwaitStart() {
    for (int i = 0; i < 200; ++i) {
      if (Exited()) return false;
      if (Answers(fName)) {
        // A server that lost its name to another process ends at once;
        // what answered then was the other one.
        ClockSleep(300);
        return !Exited();
      }
      ClockSleep(50);
    }
    return false;
  }
  void Start(const std::string& iHome, const std::string& iRuntime) {
    // Everything the child needs is made here: between fork and exec it
    // only makes system calls (the library's threads may hold locks).
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
          entry.rfind("JACK_DEFAULT_SERVER=", 0) != 0)
        env.push_back(entry);
    }
    env.push_back("HOME=" + iHome);
    env.push_back("XDG_RUNTIME_DIR=" + iRuntime);
    env.push_back("JACK_DEFAULT_SERVER=" + fName);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A long client time-out: on a loaded machine a late client is not
    // thrown out.
    const std::string ports = std::to_string(fPorts);
    std::vector<std::string> args = {"jackd", "--no-realtime", "-t", "10000", "-n", fName, "-d", "dummy",
                                     "-r",    "48000",         "-p", "256",   "-P", ports, "-C", ports};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string program;
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
      if (access((std::string(dir) + "jackd").c_str(), X_OK) == 0) {
        program = std::string(dir) + "jackd";
        break;
      }
    const std::string log = fDir / "jackd.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t parent = getpid();
    if (program.empty() || logFd < 0) return;
    fPid = fork();
    if (fPid == 0) {
      // The server goes with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      dup2(logFd, 1);
      dup2(logFd, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(logFd);
  }
  // SIGTERM lets the server leave the registry.
  void Stop() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && waitpid(fPid, &status, WNOHANG) == 0; ++i) ClockSleep(50);
    if (waitpid(fPid, &status, WNOHANG) == 0) {
      kill(fPid, SIGKILL);
      waitpid(fPid, &status, 0);
    }
    fPid = -1;
  }

  int fPorts;
  TTempDir fDir;
  std::string fName;
  pid_t fPid = -1;
  int fClaim = -1;  // the lock file that holds the server's name for us
  bool fReady = false;
};

// What a recording of the JACK input delivered (interleaved float samples
// of kPorts channels, from the audio library's record callback).
template <int kPorts>
struct TJackCapture {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<float> Samples;
  static bool Proc(uint32_t, const void* iBuffer, uint32_t iLength, void* iUser) {
    auto* self = static_cast<TJackCapture*>(iUser);
    const auto* in = static_cast<const float*>(iBuffer);
    std::lock_guard g(self->Lock);
    self->Samples.insert(self->Samples.end(), in, in + iLength / 4);
    self->Changed.notify_all();
    return true;
  }
  size_t Frames() {
    std::lock_guard g(Lock);
    return Samples.size() / kPorts;
  }
  // Waits for iFrames more frames; then the peak of each channel over them.
  std::array<float, kPorts> PeaksOfNext(size_t iFrames) {
    std::unique_lock lock(Lock);
    const size_t from = Samples.size() / kPorts;
    Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Samples.size() / kPorts >= from + iFrames; });
    std::array<float, kPorts> peaks{};
    for (size_t f = from; f < Samples.size() / kPorts; ++f)
      for (int c = 0; c < kPorts; ++c) peaks[size_t(c)] = std::max(peaks[size_t(c)], std::fabs(Samples[f * kPorts + c]));
    return peaks;
  }
};

// Connects the n-th output port of the JACK clients whose names match
// iClients (a regular expression; our devices' clients unless told; a
// client's name carries the test server's name after it) to
// their n-th input port, so that what is played comes back in a recording.
// A connection made before counts.  False without a server or ports.
inline bool ConnectJackLoopback(const std::string& iClients = "Tessaron.*") {
  jack_set_error_function([](const char*) {});
  jack_status_t status;
  const std::string name = "tessaron-patch-" + std::to_string(getpid());
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client) return false;
  const std::string outPattern = "^" + iClients + ":out_", inPattern = "^" + iClients + ":in_";
  const char** outs = jack_get_ports(client, outPattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  const char** ins = jack_get_ports(client, inPattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  bool ok = outs && ins;
  for (int i = 0; ok && outs[i] && ins[i]; ++i) {
    const int result = jack_connect(client, outs[i], ins[i]);
    ok = result == 0 || result == EEXIST;
  }
  if (outs) jack_free(outs);
  if (ins) jack_free(ins);
  jack_client_close(client);
  return ok;
}

// Counts the cycles of the server (the one of JACK_DEFAULT_SERVER) that
// did not run as they should: xruns (some client missed its cycle) and jumps
// of the frame time (frames no client ran for).  Across such a cycle no
// promise of frame-exact timing holds; a test that checks one compares
// Count() before and after and measures again when it moved.
class TJackDisturbances {
 public:
  TJackDisturbances() {
    jack_set_error_function([](const char*) {});
    jack_status_t status;
    const std::string name = "tessaron-watch-" + std::to_string(getpid());
    fClient = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!fClient) return;
    jack_set_process_callback(fClient, &TJackDisturbances::Process, this);
    jack_set_xrun_callback(
        fClient,
        [](void* iSelf) {
          static_cast<TJackDisturbances*>(iSelf)->fCount.fetch_add(1, std::memory_order_relaxed);
          return 0;
        },
        this);
    if (jack_activate(fClient) != 0) {
      jack_client_close(fClient);
      fClient = nullptr;
    }
  }
  ~TJackDisturbances() {
    if (fClient) jack_client_close(fClient);
  }
  TJackDisturbances(const TJackDisturbances&) = delete;
  TJackDisturbances& operator=(const TJackDisturbances&) = delete;

  bool Watching() const { return fClient != nullptr; }
  uint64_t Count() const { return fCount.load(std::memory_order_relaxed); }

 private:
  static int Process(jack_nframes_t iFrames, void* iSelf) {
    auto* self = static_cast<TJackDisturbances*>(iSelf);
    const uint64_t start = jack_last_frame_time(self->fClient);
    if (self->fNext != 0 && start != self->fNext) self->fCount.fetch_add(1, std::memory_order_relaxed);
    self->fNext = start + iFrames;
    return 0;
  }

  jack_client_t* fClient = nullptr;
  uint64_t fNext = 0;  // the process thread's alone
  std::atomic<uint64_t> fCount{0};
};

// A test suite's own server that the audio library finds through the
// environment while this lives; at its end the library lets go of the
// server's devices while the server still runs (libjack must not see its
// server go under a client).
class TJackServerScope {
 public:
  explicit TJackServerScope(int iPorts = 4) : fServer(iPorts) {
    if (!fServer.WaitReady()) return;
    fName = std::make_unique<TEnvScope>("JACK_DEFAULT_SERVER", fServer.Name());
    fNoStart = std::make_unique<TEnvScope>("JACK_NO_START_SERVER", "1");
  }
  ~TJackServerScope() {
    fNoStart.reset();
    fName.reset();
    TEnvScope nobody("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(0, &info);
  }
  TJackServerScope(const TJackServerScope&) = delete;
  TJackServerScope& operator=(const TJackServerScope&) = delete;
  bool Ready() const { return fServer.WaitReady(); }
  std::string Log() const { return fServer.Log(); }

 private:
  TJackServer fServer;
  std::unique_ptr<TEnvScope> fName, fNoStart;
};

}  // namespace tessaron::test
