// The worker thread of the system: runs one method of its owner, which loops
// until the thread is terminated and waits between passes in WaitForEvent
// until another thread calls SignalEvent or the time-out passes (on the
// program's clock).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/Event.h"

namespace tessaron {

// Thread priorities of the program.
enum TThreadPriority : int32_t {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6,
};

// The state a running thread shares with its TSimpleThread object.  It lives
// as long as either of them, so a thread body may go on checking it after its
// owner (and the thread object) went away on the thread itself.
class TThreadControl {
 public:
  bool Terminated() const noexcept { return fTerminated.load(std::memory_order_acquire); }
  void Terminate() {
    fTerminated.store(true, std::memory_order_release);
    fEvent.SetEvent();
  }
  // Returns at once when terminated; otherwise waits up to iTimeoutMs for a
  // signal.  A signal given any time after the previous wait ended makes the
  // next wait return at once; several signals before one wait count as one.
  // True when signalled or terminated, false on time-out.
  bool WaitForEvent(uint32_t iTimeoutMs) {
    if (Terminated()) return true;
    return fEvent.WaitFor(iTimeoutMs) || Terminated();
  }
  void SignalEvent() { fEvent.SetEvent(); }

 private:
  std::atomic<bool> fTerminated{false};
  TEvent fEvent{false, false};  // auto-reset: the waiter that sees the signal consumes it
};

class TSimpleThread {
 public:
  using TThreadProc = std::function<void(TThreadControl& iControl)>;

  // iName names the thread for debuggers and crash reports.
  TSimpleThread(bool iCreateSuspended, TThreadProc iProc, std::string iName = std::string(),
                TThreadPriority iPriority = tpNormal);
  TSimpleThread(bool iCreateSuspended, std::function<void()> iProc, std::string iName = std::string(),
                TThreadPriority iPriority = tpNormal);
  // Terminates, signals and waits until the body has returned.  Called on the
  // thread itself, it does not wait: the body finds itself terminated.
  ~TSimpleThread();
  TSimpleThread(const TSimpleThread&) = delete;
  TSimpleThread& operator=(const TSimpleThread&) = delete;

  // Starts a suspended thread; nothing when it runs already.
  void Start();
  // Starts it as a worker whose work is due at the instant it was started (a
  // deck's file open): a virtual clock counts it as busy from now until it
  // waits on the clock or ends.  Not for a thread that blocks elsewhere.
  void StartCounted();
  bool Terminated() const noexcept { return fControl->Terminated(); }
  void Terminate() { fControl->Terminate(); }
  bool WaitForEvent(uint32_t iTimeoutMs) { return fControl->WaitForEvent(iTimeoutMs); }
  void SignalEvent() { fControl->SignalEvent(); }
  // Waits until the body has returned.
  void WaitFor();

  void SetName(const std::string& iName);
  const std::string& GetName() const noexcept { return fName; }
  void SetPriority(TThreadPriority iPriority);
  TThreadPriority GetPriority() const noexcept { return fPriority; }
  bool IsCurrentThread() const noexcept;
  // The operating system's ID of the thread (0 until it runs).
  pid_t GetThreadID() const noexcept { return fThreadID->load(std::memory_order_acquire); }
  const std::shared_ptr<TThreadControl>& Control() const noexcept { return fControl; }

 private:
  std::shared_ptr<TThreadControl> fControl;
  std::shared_ptr<std::atomic<pid_t>> fThreadID;
  TThreadProc fProc;
  std::string fName;
  TThreadPriority fPriority;
  std::thread fThread;

  void Launch(bool iCounted);
};

// Names the calling thread (the operating system keeps 15 bytes of it; the
// whole name, up to 127 bytes, stays readable through CurrentThreadName).
void SetCurrentThreadName(const std::string& iName);
std::string CurrentThreadName();
// Applies a program priority to the calling thread, as far as the system allows.
void SetCurrentThreadPriority(TThreadPriority iPriority);

// The name the system shows for a thread (15 bytes): short names as they
// are; longer ones keep their last word, the owner ("MessageThread
// TPlaylistItem" shows as "MT PlaylistItem").
std::string OSThreadName(const std::string& iName);

// Makes iNice the process's priority: every thread gets it moved by its own
// priority (a thread at tpLower five steps below it), threads without one
// get it as it is.  False when the system refused a value.
bool ApplyProcessNice(int iNice);
// The operating system's ID of the calling thread.
pid_t CurrentThreadID();

}  // namespace tessaron
