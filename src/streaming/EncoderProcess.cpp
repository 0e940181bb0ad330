#include "streaming/EncoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "framework/SimpleThread.h"
#include "audio/BassHelpers.h"
#include "interfaces/Exceptions.h"

extern char** environ;

namespace tessaron {

namespace {

// How long a program may take to finish its output once its input ended
// (real time: it guards against a stuck process, not a schedule).
constexpr int kFinishMs = 10000;

// The environment of an encoder program: ours, with its standard output
// unbuffered.  On a pipe the C library buffers a program's output in blocks:
// the first bytes of a stream came seconds late, and a quiet Opus stream
// (a few bytes a second) wrote nothing for so long that servers dropped it.
// coreutils' stdbuf does it by preloading its library, which we do directly
// (so that a missing program is still ours to report).
std::vector<std::string> UnbufferedEnvironment() {
  std::vector<std::string> result;
  std::string preload;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0)
      preload = entry.substr(11);
    else if (entry.rfind("_STDBUF_", 0) != 0)
      result.push_back(entry);
  }
  for (const char* library : {"/usr/libexec/coreutils/libstdbuf.so", "/usr/lib/coreutils/libstdbuf.so"}) {
    if (access(library, R_OK) != 0) continue;
    preload = preload.empty() ? std::string(library) : std::string(library) + ":" + preload;
    result.push_back("_STDBUF_O=0");
    break;
  }
  if (!preload.empty()) result.push_back("LD_PRELOAD=" + preload);
  return result;
}

}  // namespace

std::string TEncoderProcess::CommandText(const std::vector<std::string>& iArgs) {
  std::string text;
  for (const std::string& a : iArgs) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

TEncoderProcess::TEncoderProcess(const std::vector<std::string>& iArgs, TOutput iOutput, TEnded iEnded,
                                 size_t iQueueLimitBytes)
    : fOutput(std::move(iOutput)), fEndedProc(std::move(iEnded)), fQueue(iQueueLimitBytes) {
  const std::string command = CommandText(iArgs);
  auto fail = [&](const std::string& iReason) {
    throw EMessage(FormatArgs("Error starting encoding process \"%s\": %s", {command, iReason}));
  };
  if (iArgs.empty() || iArgs[0].empty()) fail(FormatArgs("%s missing?", {std::string()}));
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) fail(std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    fail(std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = UnbufferedEnvironment();
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int rc = posix_spawnp(&fPid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    fPid = -1;
    if (rc == ENOENT || rc == EACCES) fail(FormatArgs("%s missing?", {iArgs[0]}));
    fail(std::strerror(rc));
  }
  fStdin = in[1];
  fStdout = out[0];
  fWriter = std::thread([this] {
    SetCurrentThreadName("EncoderInput");
    WriterRun();
  });
  fReader = std::thread([this] {
    SetCurrentThreadName("EncoderOutput");
    ReaderRun();
  });
}

TEncoderProcess::~TEncoderProcess() { Finish(); }

void TEncoderProcess::Write(const void* iData, size_t iLength) { fQueue.Push(iData, iLength); }

void TEncoderProcess::WriterRun() {
  // A program that ended makes writes to its pipe fail with EPIPE; the
  // signal they raise must not end this process.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::vector<uint8_t> piece;
  while (fQueue.Pop(piece)) {
    size_t done = 0;
    bool failed = false;
    while (done < piece.size()) {
      // MSG_NOSIGNAL does not exist for pipes: the program's end shows as EPIPE
      // because SIGPIPE is blocked for this thread.
      const ssize_t n = ::write(fStdin, piece.data() + done, piece.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
        break;
      }
      done += size_t(n);
    }
    if (failed) break;
  }
  // The signal a failed write left pending for this thread goes with it.
  timespec zero{0, 0};
  while (sigtimedwait(&pipeSignal, nullptr, &zero) > 0) {
  }
  fQueue.Abandon();
  if (fStdin >= 0) {
    close(fStdin);
    fStdin = -1;
  }
}

void TEncoderProcess::ReaderRun() {
  std::vector<uint8_t> buffer(16384);
  for (;;) {
    const ssize_t n = ::read(fStdout, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (fOutput) fOutput(buffer.data(), size_t(n));
  }
  fEnded.store(true, std::memory_order_release);
  // Let the writer go even when the program stopped reading.
  fQueue.EndInput();
  if (fEndedProc) fEndedProc();
}

void TEncoderProcess::Finish() {
  std::lock_guard finish(fFinishLock);
  if (fFinished) return;
  fFinished = true;
  fQueue.EndInput();
  // A writer stuck in a full pipe of a program that no longer reads is
  // freed by ending the program below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishMs);
  bool exited = false;
  int status = 0;
  while (fPid > 0 && std::chrono::steady_clock::now() < deadline) {
    const pid_t r = waitpid(fPid, &status, WNOHANG);
    if (r == fPid || r < 0) {
      exited = true;
      break;
    }
    if (!fEnded.load(std::memory_order_acquire) || !exited) {
      struct pollfd none{};
      poll(&none, 0, 10);
    }
  }
  if (fPid > 0 && !exited) {
    kill(fPid, SIGKILL);
    waitpid(fPid, &status, 0);
  }
  if (fWriter.joinable()) fWriter.join();
  if (fReader.joinable()) fReader.join();
  if (fStdout >= 0) close(fStdout);
  fStdout = -1;
  fPid = -1;
}

}  // namespace tessaron
