#include "playout/FileJobWorker.h"

#include <sys/stat.h>

#include "framework/SimpleThread.h"
#include "interfaces/Clock.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

TFileJobWorker::TFileJobWorker(std::string iName) : fName(std::move(iName)) {}

TFileJobWorker::~TFileJobWorker() { Stop(); }

void TFileJobWorker::Post(TJob iJob) {
  {
    std::lock_guard g(fState->Lock);
    if (fState->Stopped) return;
    fState->Jobs.push_back(std::move(iJob));
    if (!fThread.joinable()) {
      // The thread shares the state, never the worker: it may outlive it.
      fThread = std::thread([state = fState, name = fName] { Serve(state, name); });
    }
  }
  NotifyAllWaiters(fState->Wake);
}

size_t TFileJobWorker::Pending() const {
  std::lock_guard g(fState->Lock);
  return fState->Jobs.size() + (fState->Running ? 1 : 0);
}

void TFileJobWorker::Stop() {
  bool running = false;
  std::deque<TJob> dropped;
  {
    std::lock_guard g(fState->Lock);
    fState->Stopped = true;
    dropped.swap(fState->Jobs);
    running = fState->Running;
  }
  NotifyAllWaiters(fState->Wake);
  dropped.clear();
  if (!fThread.joinable()) return;
  // An idle thread sees the stop at once; one inside a job may be blocked
  // in a read that never returns, and the program must still end.
  if (running)
    fThread.detach();
  else
    fThread.join();
}

void TFileJobWorker::Serve(const std::shared_ptr<TState>& iState, const std::string& iName) {
  SetCurrentThreadName(iName);
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(iState->Lock);
      iState->Running = false;
      // On the program's clock, so that a virtual one knows the thread idle.
      Clock().WaitUntil(lock, iState->Wake, DeadlineAfter(INFINITE),
                        [&] { return iState->Stopped || !iState->Jobs.empty(); });
      if (iState->Stopped) return;
      job = std::move(iState->Jobs.front());
      iState->Jobs.pop_front();
      iState->Running = true;
    }
    try {
      job();
    } catch (...) {
      // A job tells its own failures; nothing escapes the thread.
    }
    // Its captures go here, before the next job and outside the lock.
    job = nullptr;
  }
}

void CheckReadableFile(const std::string& iFilename) {
  struct stat info {};
  if (::stat(iFilename.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return;
  throw EMessage(FormatMessageText(Translate("%s is not a regular file"), {iFilename}));
}

}  // namespace tessaron
