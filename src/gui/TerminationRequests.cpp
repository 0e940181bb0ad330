#include "gui/TerminationRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron {

namespace {

// Made once, never closed: the handler may run at any time.  The GUI
// thread reads the first pair, the watch thread the second.
int gGUIPipe[2] = {-1, -1};
int gWatchPipe[2] = {-1, -1};
std::once_flag gMade;
std::atomic<bool> gRequested{false};

std::mutex gLastResortLock;
bool gArmed = false;
std::function<void()> gLastResort;

void TerminationSignalHandler(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(gGUIPipe[1], &byte, 1);
  written = ::write(gWatchPipe[1], &byte, 1);
}

bool MakePipe(int (&oPipe)[2]) {
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, oPipe) == 0;
}

void Drain(int iFD) {
  char buffer[16];
  while (::read(iFD, buffer, sizeof buffer) > 0) {
  }
}

// Sleeps until the deadline, or a request in the meantime.
void WaitForDeadline(std::chrono::steady_clock::time_point iDeadline) {
  pollfd request{gWatchPipe[0], POLLIN, 0};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(iDeadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    Drain(gWatchPipe[0]);
    request.revents = 0;
    ::poll(&request, 1, int(left));
  }
}

// Waits for a request, then for the deadline; an armed process still
// running then saves what it can and ends.
void Watch() {
  for (;;) {
    pollfd request{gWatchPipe[0], POLLIN, 0};
    if (::poll(&request, 1, -1) <= 0 || !(request.revents & POLLIN)) continue;
    WaitForDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminationDeadlineMs));
    std::function<void()> lastResort;
    {
      std::lock_guard guard(gLastResortLock);
      if (!gArmed) continue;
      lastResort = gLastResort;
    }
    std::fprintf(stderr, "The program did not end within %u ms of the request to end: it ends now.\n",
                 unsigned(TerminationDeadlineMs));
    if (lastResort) {
      // A moment for it: what holds the program may hold this too.
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> finished = done->get_future();
      std::thread([lastResort, done] {
        try {
          lastResort();
        } catch (...) {
        }
        done->set_value();
      }).detach();
      finished.wait_for(std::chrono::milliseconds(400));
    }
    std::fflush(stderr);
    ::_exit(1);
  }
}

}  // namespace

struct TTerminationRequests::TState {
  std::function<void()> Close;
  // Receives this object's queued calls; they go with it.
  QObject Context;
  std::unique_ptr<QSocketNotifier> Notifier;
  struct sigaction OldTerm {};
  struct sigaction OldInt {};
  bool Installed = false;
};

namespace {

// The requests objects alive, innermost last (GUI thread).
std::vector<TTerminationRequests*> gStack;

}  // namespace

TTerminationRequests::TTerminationRequests(std::function<void()> iClose) : fState(new TState) {
  fState->Close = std::move(iClose);
  std::call_once(gMade, [] {
    if (!MakePipe(gGUIPipe) || !MakePipe(gWatchPipe)) return;
    std::thread(Watch).detach();
  });
  if (gGUIPipe[0] < 0 || gWatchPipe[0] < 0) return;
  if (gStack.empty()) {
    fState->Notifier = std::make_unique<QSocketNotifier>(gGUIPipe[0], QSocketNotifier::Read);
    QObject::connect(fState->Notifier.get(), &QSocketNotifier::activated, [] {
      Drain(gGUIPipe[0]);
      if (!gStack.empty()) gStack.back()->Terminate();
    });
  }
  gStack.push_back(this);
  struct sigaction action {};
  action.sa_handler = &TerminationSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &fState->OldTerm);
  ::sigaction(SIGINT, &action, &fState->OldInt);
  fState->Installed = true;
  // A request taken before this object existed found none of its windows:
  // they close once the loop that shows them runs.
  if (gRequested) QMetaObject::invokeMethod(&fState->Context, [this] { CloseForRequest(); }, Qt::QueuedConnection);
}

TTerminationRequests::~TTerminationRequests() {
  if (fState->Installed) {
    ::sigaction(SIGTERM, &fState->OldTerm, nullptr);
    ::sigaction(SIGINT, &fState->OldInt, nullptr);
    std::erase(gStack, this);
    if (gStack.empty()) gRequested = false;
  }
  delete fState;
}

void TTerminationRequests::Terminate() {
  if (gRequested.exchange(true)) return;
  CloseForRequest();
}

void TTerminationRequests::CloseForRequest() {
  // Out of every loop first, the modal ones of open dialogs too: a question
  // that closing a window asks returns at once, as does every loop begun
  // later.
  QCoreApplication::exit(0);
  try {
    if (fState->Close)
      fState->Close();
    else
      QApplication::closeAllWindows();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

bool TerminationRequested() { return gRequested; }

void ArmTerminationDeadline(std::function<void()> iLastResort) {
  std::lock_guard guard(gLastResortLock);
  gArmed = true;
  gLastResort = std::move(iLastResort);
}

void DisarmTerminationDeadline() {
  std::function<void()> gone;
  std::lock_guard guard(gLastResortLock);
  gArmed = false;
  gone.swap(gLastResort);
}

}  // namespace tessaron
