#include "framework/SimpleThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron {

namespace {

thread_local std::string tThreadName;

// The operating system keeps 15 bytes; cut at a character boundary.
std::string OSThreadName(const std::string& iName) {
  if (iName.size() <= 15) return iName;
  size_t n = 15;
  while (n > 0 && (static_cast<unsigned char>(iName[n]) & 0xC0) == 0x80) --n;
  return iName.substr(0, n);
}

}  // namespace

pid_t CurrentThreadID() { return pid_t(::syscall(SYS_gettid)); }

void SetCurrentThreadName(const std::string& iName) {
  tThreadName = iName;
  if (!iName.empty()) pthread_setname_np(pthread_self(), OSThreadName(iName).c_str());
}

const std::string& CurrentThreadName() { return tThreadName; }

void SetCurrentThreadPriority(TThreadPriority iPriority) {
  // Ordinary threads differ by their nice value; the idle priority has a
  // scheduling class of its own.  Raising a priority needs rights the program
  // may not have: then the thread keeps the normal one.
  static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
  const int p = iPriority < tpIdle ? tpIdle : iPriority > tpTimeCritical ? tpTimeCritical : iPriority;
  sched_param param{};
  if (p == tpIdle) {
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
  } else {
    int policy = 0;
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_IDLE) {
      param.sched_priority = 0;
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
  }
  setpriority(PRIO_PROCESS, id_t(CurrentThreadID()), kNice[p]);
}

TSimpleThread::TSimpleThread(bool iCreateSuspended, TThreadProc iProc, std::string iName,
                             TThreadPriority iPriority)
    : fControl(std::make_shared<TThreadControl>()),
      fThreadID(std::make_shared<std::atomic<pid_t>>(0)),
      fProc(std::move(iProc)),
      fName(std::move(iName)),
      fPriority(iPriority) {
  if (!iCreateSuspended) Start();
}

TSimpleThread::TSimpleThread(bool iCreateSuspended, std::function<void()> iProc, std::string iName,
                             TThreadPriority iPriority)
    : TSimpleThread(
          iCreateSuspended, [proc = std::move(iProc)](TThreadControl&) { proc(); }, std::move(iName), iPriority) {}

TSimpleThread::~TSimpleThread() {
  fControl->Terminate();
  if (!fThread.joinable()) return;
  if (fThread.get_id() == std::this_thread::get_id())
    fThread.detach();  // the body returns by itself once it sees it is terminated
  else
    fThread.join();
}

void TSimpleThread::Start() {
  if (fThread.joinable()) return;
  fThread = std::thread([control = fControl, id = fThreadID, proc = fProc, name = fName, priority = fPriority] {
    id->store(CurrentThreadID(), std::memory_order_release);
    SetCurrentThreadName(name);
    if (priority != tpNormal) SetCurrentThreadPriority(priority);
    if (proc) proc(*control);
  });
}

void TSimpleThread::WaitFor() {
  if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id()) fThread.join();
}

void TSimpleThread::SetName(const std::string& iName) {
  fName = iName;
  if (fThread.joinable() && GetThreadID() != 0) pthread_setname_np(fThread.native_handle(), OSThreadName(iName).c_str());
}

void TSimpleThread::SetPriority(TThreadPriority iPriority) {
  fPriority = iPriority;
  if (pid_t tid = GetThreadID(); tid != 0) {
    static const int kNice[] = {19, 10, 5, 0, -5, -10, -15};
    const int p = iPriority < tpIdle ? tpIdle : iPriority > tpTimeCritical ? tpTimeCritical : iPriority;
    setpriority(PRIO_PROCESS, id_t(tid), kNice[p]);
  }
}

bool TSimpleThread::IsCurrentThread() const noexcept {
  return fThread.joinable() && fThread.get_id() == std::this_thread::get_id();
}

}  // namespace tessaron
