#include "framework/SimpleThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "framework/UpdateScope.h"

namespace tessaron {

namespace {

// A plain buffer, not a string: a thread-local with a destructor is
// registered on the heap at its first use, and a thread still ending when
// the program exits leaves that registration behind.
constexpr size_t kThreadNameBytes = 128;
thread_local char tThreadName[kThreadNameBytes];

constexpr size_t kOSNameBytes = 15;

// Cut at a character boundary.
std::string CutName(const std::string& iName) {
  if (iName.size() <= kOSNameBytes) return iName;
  size_t n = kOSNameBytes;
  while (n > 0 && (static_cast<unsigned char>(iName[n]) & 0xC0) == 0x80) --n;
  return iName.substr(0, n);
}

// Each thread's place relative to the process's priority (nice steps); the
// idle priority is a scheduling class of its own.
constexpr int kNiceOffset[] = {0, 10, 5, 0, -5, -10, -15};

TThreadPriority Clamped(TThreadPriority iPriority) {
  return iPriority < tpIdle ? tpIdle : iPriority > tpTimeCritical ? tpTimeCritical : iPriority;
}

// The nice value the process priority stands for, and every thread that has
// a priority of its own, so that a new process priority moves each thread
// with it.
struct TPriorityRegistry {
  std::mutex Lock;
  bool BaseKnown = false;
  int BaseNice = 0;
  std::map<pid_t, int> Offsets;

  int Base() {
    if (!BaseKnown) {
      errno = 0;
      int nice = getpriority(PRIO_PROCESS, id_t(::getpid()));
      BaseNice = errno == 0 ? nice : 0;
      BaseKnown = true;
    }
    return BaseNice;
  }
};

TPriorityRegistry& Registry() {
  static TPriorityRegistry* registry = new TPriorityRegistry();  // used by threads until the process ends
  return *registry;
}

int NiceFor(int iBase, int iOffset) { return std::clamp(iBase + iOffset, -20, 19); }

// Takes the calling thread out of the registry when it ends.
struct TThreadPriorityEntry {
  pid_t ThreadID = 0;
  ~TThreadPriorityEntry() {
    if (ThreadID == 0) return;
    std::lock_guard g(Registry().Lock);
    Registry().Offsets.erase(ThreadID);
  }
};
thread_local TThreadPriorityEntry tPriorityEntry;

void SetThreadNice(pid_t iThreadID, TThreadPriority iPriority) {
  const int offset = kNiceOffset[Clamped(iPriority)];
  std::lock_guard g(Registry().Lock);
  Registry().Offsets[iThreadID] = offset;
  setpriority(PRIO_PROCESS, id_t(iThreadID), NiceFor(Registry().Base(), offset));
}

}  // namespace

std::string OSThreadName(const std::string& iName) {
  if (iName.size() <= kOSNameBytes) return iName;
  // "MessageThread TPlaylistItem" shows as "MT PlaylistItem": the words
  // before the last by their capitals, the last (the owner) as far as it
  // goes, without the class's "T" when that is needed.
  size_t last = iName.rfind(' ');
  if (last == std::string::npos || last == 0) return CutName(iName);
  std::string prefix;
  size_t pos = 0;
  while (pos < last) {
    size_t end = iName.find(' ', pos);
    if (end == std::string::npos || end > last) end = last;
    std::string capitals;
    for (size_t i = pos; i < end; ++i)
      if (iName[i] >= 'A' && iName[i] <= 'Z') capitals += iName[i];
    if (capitals.empty() && end > pos) capitals = iName.substr(pos, 1);
    prefix += capitals;
    pos = end + 1;
  }
  std::string owner = iName.substr(last + 1);
  if (prefix.size() + 1 + owner.size() > kOSNameBytes && owner.size() > 1 && owner[0] == 'T' && owner[1] >= 'A' &&
      owner[1] <= 'Z')
    owner.erase(0, 1);
  return CutName(prefix + " " + owner);
}

pid_t CurrentThreadID() { return pid_t(::syscall(SYS_gettid)); }

void SetCurrentThreadName(const std::string& iName) {
  const size_t n = std::min(iName.size(), kThreadNameBytes - 1);
  std::memcpy(tThreadName, iName.data(), n);
  tThreadName[n] = 0;
  if (!iName.empty()) pthread_setname_np(pthread_self(), OSThreadName(iName).c_str());
}

std::string CurrentThreadName() { return tThreadName; }

void SetCurrentThreadPriority(TThreadPriority iPriority) {
  // Raising a priority needs rights the program may not have: then the
  // thread keeps what it has.
  const TThreadPriority p = Clamped(iPriority);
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
  tPriorityEntry.ThreadID = CurrentThreadID();
  SetThreadNice(tPriorityEntry.ThreadID, p);
}

bool ApplyProcessNice(int iNice) {
  std::lock_guard g(Registry().Lock);
  TPriorityRegistry& registry = Registry();
  registry.BaseNice = iNice;
  registry.BaseKnown = true;
  bool ok = true;
  bool any = false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = pid_t(std::atoi(entry.path().filename().c_str()));
    if (tid <= 0) continue;
    any = true;
    auto it = registry.Offsets.find(tid);
    // A thread that ended since the folder was read is no failure.
    if (setpriority(PRIO_PROCESS, id_t(tid), NiceFor(iNice, it == registry.Offsets.end() ? 0 : it->second)) != 0 &&
        errno != ESRCH)
      ok = false;
  }
  if (!any) ok = setpriority(PRIO_PROCESS, 0, iNice) == 0;
  return ok;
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

void TSimpleThread::Start() { Launch(false); }

void TSimpleThread::StartCounted() { Launch(true); }

void TSimpleThread::Launch(bool iCounted) {
  if (fThread.joinable()) return;
  const uint64_t token = iCounted ? Clock().ThreadStarting() : 0;
  TUndoOnError arrived([token] { ThreadArrived(token); });
  fThread = std::thread([control = fControl, id = fThreadID, proc = fProc, name = fName, priority = fPriority, token] {
    ThreadArrived(token);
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
  if (pid_t tid = GetThreadID(); tid != 0) SetThreadNice(tid, iPriority);
}

bool TSimpleThread::IsCurrentThread() const noexcept {
  return fThread.joinable() && fThread.get_id() == std::this_thread::get_id();
}

}  // namespace tessaron
