/*
 * Passes messages to registered queues with the help of two threads. A post to a direct queue runs
 * its receive method at once on the posting thread under fMutex; other posts go to fDispatchQueue,
 * which the dispatch thread empties in order without that lock. Delayed messages wait in
 * fDelayQueue until the delay thread passes them on in the same two ways. The tables live in a
 * TCore shared by the dispatcher, its threads and the lasting forwarders. Random handles and the
 * error and trace hooks are kept here too.
 */
#include "framework/MessageDispatcher.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "framework/LockOrder.h"
#include "framework/Mutex.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// Random handles and IDs

namespace {

std::mutex gRandomLock;

// Call with gRandomLock held: the generator's state changes with every draw and has no lock of its
// own.
std::mt19937& Generator() {
  static std::mt19937 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), uint32_t(GetTickCount64()), uint32_t(GetTickCount64() >> 32)};
    return std::mt19937(seed);
  }();
  return generator;
}

}  // namespace

uint32_t DrawRandom31() {
  std::lock_guard g(gRandomLock);
  // Both bounds are inclusive, so 0 can be drawn and 0x7FFFFFFF cannot; the top bit is always
  // clear.
  std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFEu);
  return dist(Generator());
}

// ---------------------------------------------------------------------------
// Error log and debug trace

namespace {

std::mutex gHookLock;
TMessageErrorLog gErrorLog;
TDebugTrace gDebugTrace;
// Read once at startup; the variable's presence counts, not its value.
const bool gTraceToStderr = std::getenv("TESSARON_DEBUG_TRACE") != nullptr;

// Holds the TCore whose dispatch loop runs on this thread, so the threads of two dispatchers are
// told apart.
thread_local const void* tDispatcherOfThread = nullptr;
thread_local bool tInDispatchCallback = false;

}  // namespace

void SetMessageErrorLog(TMessageErrorLog iLog) {
  std::lock_guard g(gHookLock);
  gErrorLog = std::move(iLog);
}

void LogMessageError(IInstanceData* iInstance, const std::string& iText) {
  // Copied under the lock and called outside it, so a hook may log or set hooks itself without
  // blocking on gHookLock.
  TMessageErrorLog log;
  {
    std::lock_guard g(gHookLock);
    log = gErrorLog;
  }
  if (log)
    log(iInstance, iText);
  else
    std::fprintf(stderr, "Error: %s\n", iText.c_str());
}

void SetMessageDebugTrace(TDebugTrace iTrace) {
  std::lock_guard g(gHookLock);
  gDebugTrace = std::move(iTrace);
}

void MessageDebugTrace(const std::string& iText) {
  TDebugTrace trace;
  {
    std::lock_guard g(gHookLock);
    trace = gDebugTrace;
  }
  if (trace)
    trace(iText);
  else if (gTraceToStderr)
    std::fprintf(stderr, "%s\n", iText.c_str());
}

// Rethrows the exception being handled to learn its type, so it must be called inside a catch
// block; elsewhere the bare throw ends the program.
std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// ---------------------------------------------------------------------------
// Dispatcher

class TMessageDispatcher::TCore {
 public:
  TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect);
  void DeleteQueue(TMessageHandle iHandle);
  void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage);
  void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage);
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage);
  void SetCatchAll(TMessageHandle iHandle, bool iValue);
  // Reads without fMutex, so the answer may be out of date by the time the caller uses it.
  bool HasCatchAll() const noexcept { return fCatchAllCount.load(std::memory_order_acquire) > 0; }
  void DispatchLoop(TThreadControl& iControl);
  void DelayLoop(TThreadControl& iControl);

  std::weak_ptr<TThreadControl> fDispatchControl;
  std::weak_ptr<TThreadControl> fDelayControl;
  std::atomic<pid_t> fDispatchThreadID{0};

 private:
  struct TMessageQueueInfo {
    TMessageQueueInfo(bool iDirect, TMessageProc iProc) : Direct(iDirect), MessageProc(std::move(iProc)) {}
    const bool Direct;
    const TMessageProc MessageProc;
    // Set (under fMutex) when the queue is deleted: what still waits for it
    // is dropped, also when a new queue later draws the same handle.
    std::atomic<bool> Deleted{false};
  };
  using TQueueInfoRef = std::shared_ptr<TMessageQueueInfo>;
  // Keeping Info here lets the dispatch thread see the Deleted mark after the table entry is gone.
  struct TDispatchQueueEntry {
    TMessageHandle Handle;
    TQueueInfoRef Info;  // looked up when posted
    TRef<IBaseMessage> TheMessage;
  };
  // Has no Info: the handle is looked up when the message falls due.
  struct TDelayQueueEntry {
    TMessageHandle Handle;
    TRef<IBaseMessage> TheMessage;
  };

  // With fMutex held.
  void DeliverOrEnqueue(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage);
  void Enqueue(TMessageHandle iHandle, TQueueInfoRef iInfo, const TRef<IBaseMessage>& iMessage);
  void DeliverMessage(const TDispatchQueueEntry& iEntry);
  bool IsDispatchThread() const noexcept { return tDispatcherOfThread == this; }

  TRef<TMutex> fMutex{new TMutex(TLockLevel::Dispatcher)};  // the queue table and the catch-all list
  std::unordered_map<TMessageHandle, TQueueInfoRef> fMessageQueues;
  std::vector<TMessageHandle> fCatchAllQueues;
  // Its size, read without the lock (set under it).
  std::atomic<size_t> fCatchAllCount{0};

  TCheckedMutex fDispatchQueueLock{TLockLevel::Queue};
  std::deque<TDispatchQueueEntry> fDispatchQueue;

  TCheckedMutex fDelayQueueLock{TLockLevel::DelayList};
  std::multimap<uint64_t, TDelayQueueEntry> fDelayQueue;  // by due tick; equal ticks keep posting order

  // The marker of a running receive method: guarded by fCallbackLock, set
  // while fMutex is held, so DeleteQueue sees either the marker or no delivery.
  std::mutex fCallbackLock;
  std::condition_variable fCallbackDone;
  bool fCallbackActive = false;
  // Has a meaning only while fCallbackActive is set, since 0 can be a real handle.
  TMessageHandle fCallbackHandle = 0;
  int32_t fCallbackWaiters = 0;
};

TMessageDispatcher::TMessageDispatcher(TThreadPriority iPriority) : fCore(std::make_shared<TCore>()) {
  fDispatchThread = std::make_unique<TSimpleThread>(
      true, [core = fCore](TThreadControl& c) { core->DispatchLoop(c); }, "DispatchThread", iPriority);
  fDelayThread = std::make_unique<TSimpleThread>(
      true, [core = fCore](TThreadControl& c) { core->DelayLoop(c); }, "DelayThread", tpNormal);
  // Set before Start, because a running delay thread reads fDispatchControl when it enqueues, and
  // a weak_ptr must not be assigned while another thread reads it.
  fCore->fDispatchControl = fDispatchThread->Control();
  fCore->fDelayControl = fDelayThread->Control();
  fDispatchThread->Start();
  fDelayThread->Start();
}

TMessageDispatcher::~TMessageDispatcher() {
  fDelayThread.reset();
  fDispatchThread.reset();
}

bool TMessageDispatcher::InDispatchCallback() noexcept { return tInDispatchCallback; }

pid_t TMessageDispatcher::GetDispatchThreadID() const noexcept {
  return fCore->fDispatchThreadID.load(std::memory_order_acquire);
}

TMessageHandle TMessageDispatcher::CreateQueue(TMessageProc iProc, bool iDirect) {
  return fCore->CreateQueue(std::move(iProc), iDirect);
}
void TMessageDispatcher::DeleteQueue(TMessageHandle iHandle) { fCore->DeleteQueue(iHandle); }
void TMessageDispatcher::PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
  fCore->PostMessage(iHandle, iMessage);
}
void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay,
                                            const TRef<IBaseMessage>& iMessage) {
  fCore->PostMessageDelayed(iHandle, iDelay, iMessage);
}
void TMessageDispatcher::BroadcastMessage(const TRef<IBaseMessage>& iMessage) { fCore->BroadcastMessage(iMessage); }
void TMessageDispatcher::SetCatchAll(TMessageHandle iHandle, bool iValue) { fCore->SetCatchAll(iHandle, iValue); }
bool TMessageDispatcher::HasCatchAll() const noexcept { return fCore->HasCatchAll(); }

namespace {

// Forwards to the tables it keeps alive; see TMessageDispatcher::Lasting.
template <class TTables>
class TLastingDispatcher final : public TInterfacedObject, public virtual IMessageDispatcher {
 public:
  explicit TLastingDispatcher(std::shared_ptr<TTables> iTables) : fTables(std::move(iTables)) {}
  TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect) override {
    return fTables->CreateQueue(std::move(iProc), iDirect);
  }
  void DeleteQueue(TMessageHandle iHandle) override { fTables->DeleteQueue(iHandle); }
  void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) override {
    fTables->PostMessage(iHandle, iMessage);
  }
  void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage) override {
    fTables->PostMessageDelayed(iHandle, iDelay, iMessage);
  }
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage) override { fTables->BroadcastMessage(iMessage); }
  void SetCatchAll(TMessageHandle iHandle, bool iValue) override { fTables->SetCatchAll(iHandle, iValue); }
  bool HasCatchAll() const noexcept { return fTables->HasCatchAll(); }

 private:
  std::shared_ptr<TTables> fTables;
};

}  // namespace

// Null or an implementation of another class gives true: its catch-all queues cannot be counted
// here, so they are not ruled out.
bool TMessageDispatcher::MayHaveCatchAll(IMessageDispatcher* iDispatcher) noexcept {
  if (auto* dispatcher = dynamic_cast<TMessageDispatcher*>(iDispatcher)) return dispatcher->HasCatchAll();
  if (auto* lasting = dynamic_cast<TLastingDispatcher<TMessageDispatcher::TCore>*>(iDispatcher))
    return lasting->HasCatchAll();
  return true;
}

TRef<IMessageDispatcher> TMessageDispatcher::Lasting() { return TRef<IMessageDispatcher>(new TLastingDispatcher<TCore>(fCore)); }

TMessageHandle TMessageDispatcher::TCore::CreateQueue(TMessageProc iProc, bool iDirect) {
  auto info = std::make_shared<TMessageQueueInfo>(iDirect, std::move(iProc));
  TMutexLock g(*fMutex);
  TMessageHandle handle;
  // Drawn again while the handle belongs to a live queue; the handle of a deleted queue may come
  // back.
  do {
    handle = DrawRandom31();
  } while (fMessageQueues.count(handle));
  fMessageQueues.emplace(handle, std::move(info));
  return handle;
}

// Takes the queue out of both tables under fMutex, then, unless called on the dispatch thread,
// returns only when its receive method is no longer running there. Entries already in the dispatch
// list stay and are dropped by DeliverMessage when it sees the mark.
void TMessageDispatcher::TCore::DeleteQueue(TMessageHandle iHandle) {
  TQueueInfoRef removed;  // freed after the locks are given back
  TMutexLock g(*fMutex);
  std::erase(fCatchAllQueues, iHandle);
  fCatchAllCount.store(fCatchAllQueues.size(), std::memory_order_release);
  if (auto it = fMessageQueues.find(iHandle); it != fMessageQueues.end()) {
    removed = std::move(it->second);
    removed->Deleted.store(true, std::memory_order_seq_cst);
    fMessageQueues.erase(it);
  }
  // The method running on this thread may be the queue's own, which could not return while this
  // waited for it.
  if (IsDispatchThread()) return;  // a handler deleting a queue (also its own) does not wait

  std::unique_lock cb(fCallbackLock);
  auto running = [&] { return fCallbackActive && fCallbackHandle == iHandle; };
  if (!running()) return;
  // The dispatch thread runs this queue's handler: wait until it returns.  The
  // queue is no longer known, so nothing new starts for it meanwhile.
  fMutex->Leave();
  // fMutex was given up because the running method may need it, to post for instance, before it
  // can return. Counting under fCallbackLock keeps DeliverMessage from missing this waiter.
  fCallbackWaiters++;
  for (int round = 0; running(); ++round) {
    if (round % 100 == 0) {
      char text[120];
      std::snprintf(text, sizeof text, "Callback active: this thread %u, other thread %u, wait %d",
                    unsigned(CurrentThreadID()), unsigned(fDispatchThreadID.load()), round);
      // Unlocked for the trace, because the dispatch thread needs fCallbackLock to clear the
      // marker. The wait below tests the marker again in case it was cleared meanwhile.
      cb.unlock();
      MessageDebugTrace(text);
      cb.lock();
    }
    Clock().WaitUntil(cb, fCallbackDone, DeadlineAfter(10), [&] { return !running(); });
  }
  fCallbackWaiters--;
  // Released before fMutex is taken again, to keep the order used above: fMutex first, then
  // fCallbackLock.
  cb.unlock();
  MessageDebugTrace("Callback active resolved");
  fMutex->Enter();  // TMutexLock gives it back
}

void TMessageDispatcher::TCore::Enqueue(TMessageHandle iHandle, TQueueInfoRef iInfo,
                                        const TRef<IBaseMessage>& iMessage) {
  bool wasEmpty;
  {
    std::lock_guard q(fDispatchQueueLock);
    wasEmpty = fDispatchQueue.empty();
    fDispatchQueue.push_back({iHandle, std::move(iInfo), iMessage});
  }
  // The signal that made the list non-empty stays set until the dispatch
  // thread takes the list, so it covers every message added meanwhile.
  if (wasEmpty)
    if (auto control = fDispatchControl.lock()) control->SignalEvent();
}

// A direct queue runs on the calling thread, so an exception from it reaches the caller;
// BroadcastMessage lets it pass and DelayLoop catches it.
void TMessageDispatcher::TCore::DeliverOrEnqueue(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
  auto it = fMessageQueues.find(iHandle);
  if (it == fMessageQueues.end()) return;  // unknown or deleted: dropped
  if (it->second->Direct) {
    TQueueInfoRef info = it->second;  // a receive method that deletes its queue keeps running safely
    info->MessageProc(iMessage);
    return;
  }
  Enqueue(iHandle, it->second, iMessage);
}

void TMessageDispatcher::TCore::PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
  TQueueInfoRef info;
  {
    TMutexLock g(*fMutex);
    auto it = fMessageQueues.find(iHandle);
    if (it == fMessageQueues.end()) return;
    info = it->second;
    if (info->Direct) {
      // Direct receive methods run on this thread with the dispatcher's lock held.
      info->MessageProc(iMessage);
      return;
    }
  }
  // Runs without fMutex, so the queue may be deleted just before; the entry then carries a marked
  // Info and is dropped at delivery.
  Enqueue(iHandle, std::move(info), iMessage);
}

void TMessageDispatcher::TCore::PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay,
                                                   const TRef<IBaseMessage>& iMessage) {
  if (iDelay < 0) throw EIntOverflow("Integer overflow");
  {
    std::lock_guard d(fDelayQueueLock);
    // At tick 5000 a delay of 250 gives 5250. A delay of 0 is due at once but still goes through
    // the delay thread.
    const uint64_t due = GetTickCount64() + uint64_t(iDelay);
    fDelayQueue.emplace(due, TDelayQueueEntry{iHandle, iMessage});  // after the entries due at the same tick
  }
  // Signalled for each entry, as the new one may fall due before the one the thread is sleeping
  // for.
  if (auto control = fDelayControl.lock()) control->SignalEvent();
}

void TMessageDispatcher::TCore::BroadcastMessage(const TRef<IBaseMessage>& iMessage) {
  TMutexLock g(*fMutex);
  if (fCatchAllQueues.empty()) return;
  // A receive method may change the catch-all list: go through a copy.
  const std::vector<TMessageHandle> handles = fCatchAllQueues;
  // A queue deleted by an earlier receive method is no longer in the table, so DeliverOrEnqueue
  // passes over it.
  for (TMessageHandle h : handles) DeliverOrEnqueue(h, iMessage);
}

void TMessageDispatcher::TCore::SetCatchAll(TMessageHandle iHandle, bool iValue) {
  TMutexLock g(*fMutex);
  if (!iValue) {
    std::erase(fCatchAllQueues, iHandle);
    fCatchAllCount.store(fCatchAllQueues.size(), std::memory_order_release);
    return;
  }
  // An unknown handle is ignored, and a listed one is not added twice, so one broadcast reaches a
  // queue once.
  if (!fMessageQueues.count(iHandle)) return;
  for (TMessageHandle h : fCatchAllQueues)
    if (h == iHandle) return;
  fCatchAllQueues.push_back(iHandle);
  fCatchAllCount.store(fCatchAllQueues.size(), std::memory_order_release);
}

void TMessageDispatcher::TCore::DispatchLoop(TThreadControl& iControl) {
  tDispatcherOfThread = this;
  fDispatchThreadID.store(CurrentThreadID(), std::memory_order_release);
  MessageDebugTrace("Dispatch thread id: " + std::to_string(CurrentThreadID()));
  std::deque<TDispatchQueueEntry> batch;
  while (!iControl.Terminated()) {
    {
      std::lock_guard q(fDispatchQueueLock);
      // The batch is empty here, so the swap takes the whole list and leaves an empty one; posters
      // are not held up while messages are handled.
      batch.swap(fDispatchQueue);
    }
    if (batch.empty()) {
      iControl.WaitForEvent(10000);
      continue;
    }
    // In posting order, one at a time; a stop request ends the pass after the
    // message being handled.
    while (!batch.empty() && !iControl.Terminated()) {
      DeliverMessage(batch.front());
      batch.pop_front();
    }
  }
  // Messages still in the batch at a stop are dropped undelivered.
  batch.clear();
  tDispatcherOfThread = nullptr;
}

// Sets the marker, checks the Deleted mark, runs the receive method, then clears the marker and
// wakes waiters. Every way out must clear the marker, or a DeleteQueue for this handle could keep
// waiting.
void TMessageDispatcher::TCore::DeliverMessage(const TDispatchQueueEntry& iEntry) {
  const TMessageQueueInfo& info = *iEntry.Info;
  {
    std::lock_guard cb(fCallbackLock);
    fCallbackActive = true;
    fCallbackHandle = iEntry.Handle;
  }
  // DeleteQueue marks the queue deleted before it looks at the marker, so
  // either it sees the marker and waits, or this sees the mark and drops.
  if (info.Deleted.load(std::memory_order_seq_cst)) {
    std::lock_guard cb(fCallbackLock);
    fCallbackActive = false;
    if (fCallbackWaiters > 0) NotifyAllWaiters(fCallbackDone);
    return;
  }
  LockOrderExpectNone("running a message handler");
  // Set around queued receive methods; a direct one run by a post does not set it.
  tInDispatchCallback = true;
  try {
    info.MessageProc(iEntry.TheMessage);
  } catch (...) {
    // GetInfo or building the text may throw as well; an exception leaving this function would
    // skip clearing the marker and break out of the dispatch loop.
    try {
      char handle[16];
      std::snprintf(handle, sizeof handle, "%.8x", unsigned(iEntry.Handle));
      MessageDebugTrace("Exception in passing " + iEntry.TheMessage->GetInfo() + " to " + handle + ": " +
                        CurrentExceptionText());
    } catch (...) {
    }
  }
  tInDispatchCallback = false;
  std::lock_guard cb(fCallbackLock);
  fCallbackActive = false;
  if (fCallbackWaiters > 0) NotifyAllWaiters(fCallbackDone);
}

// Hands over what is due, then sleeps until the next entry's time, a signal or the 1000 limit,
// whichever comes first. fMutex is taken inside fDelayQueueLock, which fits the lock order.
void TMessageDispatcher::TCore::DelayLoop(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    uint32_t wait = 1000;
    {
      std::lock_guard d(fDelayQueueLock);
      for (;;) {
        // Read again for each entry, so time spent in direct receive methods counts.
        const uint64_t now = GetTickCount64();
        if (fDelayQueue.empty()) break;
        auto first = fDelayQueue.begin();
        if (first->first > now) {
          const uint64_t left = first->first - now;
          // Due at 5250 with now at 5000 gives a wait of 250; due at 9000 gives 1000, after which
          // the loop looks again.
          wait = left < 1000 ? uint32_t(left) : 1000;
          break;
        }
        // Every entry that is due leaves, in its order, before the thread sleeps.
        TDelayQueueEntry entry = std::move(first->second);
        // Removed before delivery, so a receive method that throws cannot make the entry come up
        // again.
        fDelayQueue.erase(first);
        TMutexLock g(*fMutex);
        try {
          DeliverOrEnqueue(entry.Handle, entry.TheMessage);
        } catch (...) {
          // A direct receive method that fails loses its message, not the thread.
          try {
            MessageDebugTrace("Exception in passing " + entry.TheMessage->GetInfo() + ": " + CurrentExceptionText());
          } catch (...) {
          }
        }
      }
    }
    iControl.WaitForEvent(wait);
  }
}

}  // namespace tessaron
