#include "framework/MessageDispatcher.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// Random handles and IDs

namespace {

std::mutex gRandomLock;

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
  std::uniform_int_distribution<uint32_t> dist(0, 0x7FFFFFFEu);
  return dist(Generator());
}

// ---------------------------------------------------------------------------
// Error log and debug trace

namespace {

std::mutex gHookLock;
TMessageErrorLog gErrorLog;
TDebugTrace gDebugTrace;
const bool gTraceToStderr = std::getenv("TESSARON_DEBUG_TRACE") != nullptr;

thread_local const TMessageDispatcher* tDispatcherOfThread = nullptr;
thread_local bool tInDispatchCallback = false;

}  // namespace

void SetMessageErrorLog(TMessageErrorLog iLog) {
  std::lock_guard g(gHookLock);
  gErrorLog = std::move(iLog);
}

void LogMessageError(IInstanceData* iInstance, const std::string& iText) {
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

TMessageDispatcher::TMessageDispatcher(TThreadPriority iPriority)
    : fMutex(new TMutex(TLockLevel::Dispatcher)) {
  fDispatchThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& c) { DispatchLoop(c); }, "DispatchThread", iPriority);
  fDelayThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& c) { DelayLoop(c); }, "DelayThread", tpNormal);
  fDispatchThread->Start();
  fDelayThread->Start();
}

TMessageDispatcher::~TMessageDispatcher() {
  fDelayThread.reset();
  fDispatchThread.reset();
}

bool TMessageDispatcher::InDispatchCallback() noexcept { return tInDispatchCallback; }

bool TMessageDispatcher::IsDispatchThread() const noexcept { return tDispatcherOfThread == this; }

TMessageHandle TMessageDispatcher::CreateQueue(TMessageProc iProc, bool iDirect) {
  auto info = std::make_shared<const TMessageQueueInfo>(TMessageQueueInfo{iDirect, std::move(iProc)});
  TMutexLock g(*fMutex);
  TMessageHandle handle;
  do {
    handle = DrawRandom31();
  } while (fMessageQueues.count(handle));
  fMessageQueues.emplace(handle, std::move(info));
  return handle;
}

void TMessageDispatcher::DeleteQueue(TMessageHandle iHandle) {
  TQueueInfoRef removed;  // freed after the locks are given back
  TMutexLock g(*fMutex);
  std::erase(fCatchAllQueues, iHandle);
  if (auto it = fMessageQueues.find(iHandle); it != fMessageQueues.end()) {
    removed = std::move(it->second);
    fMessageQueues.erase(it);
  }
  if (IsDispatchThread()) return;  // a handler deleting a queue (also its own) does not wait

  std::unique_lock cb(fCallbackLock);
  auto running = [&] { return fCallbackActive && fCallbackHandle == iHandle; };
  if (!running()) return;
  // The dispatch thread runs this queue's handler: wait until it returns.  The
  // queue is no longer known, so nothing new starts for it meanwhile.
  fMutex->Leave();
  fCallbackWaiters++;
  for (int round = 0; running(); ++round) {
    if (round % 100 == 0) {
      char text[120];
      std::snprintf(text, sizeof text, "Callback active: this thread %u, other thread %u, wait %d",
                    unsigned(CurrentThreadID()), unsigned(GetDispatchThreadID()), round);
      cb.unlock();
      MessageDebugTrace(text);
      cb.lock();
    }
    Clock().WaitUntil(cb, fCallbackDone, DeadlineAfter(10), [&] { return !running(); });
  }
  fCallbackWaiters--;
  cb.unlock();
  MessageDebugTrace("Callback active resolved");
  fMutex->Enter();  // TMutexLock gives it back
}

void TMessageDispatcher::DeliverOrEnqueue(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
  auto it = fMessageQueues.find(iHandle);
  if (it == fMessageQueues.end()) return;  // unknown or deleted: dropped
  if (it->second->Direct) {
    TQueueInfoRef info = it->second;  // a receive method that deletes its queue keeps running safely
    info->MessageProc(iMessage);
    return;
  }
  {
    std::lock_guard q(fDispatchQueueLock);
    fDispatchQueue.push_back({iHandle, iMessage});
  }
  fDispatchThread->SignalEvent();
}

void TMessageDispatcher::PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) {
  TQueueInfoRef direct;
  {
    TMutexLock g(*fMutex);
    auto it = fMessageQueues.find(iHandle);
    if (it == fMessageQueues.end()) return;
    if (it->second->Direct) {
      // Direct receive methods run on this thread with the dispatcher's lock held.
      direct = it->second;
      direct->MessageProc(iMessage);
      return;
    }
  }
  {
    std::lock_guard q(fDispatchQueueLock);
    fDispatchQueue.push_back({iHandle, iMessage});
  }
  fDispatchThread->SignalEvent();
}

void TMessageDispatcher::PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay,
                                            const TRef<IBaseMessage>& iMessage) {
  if (iDelay < 0) throw EIntOverflow("Integer overflow");
  {
    std::lock_guard d(fDelayQueueLock);
    const uint64_t due = GetTickCount64() + uint64_t(iDelay);
    fDelayQueue.emplace(due, TDelayQueueEntry{iHandle, iMessage});  // after the entries due at the same tick
  }
  fDelayThread->SignalEvent();
}

void TMessageDispatcher::BroadcastMessage(const TRef<IBaseMessage>& iMessage) {
  TMutexLock g(*fMutex);
  if (fCatchAllQueues.empty()) return;
  // A receive method may change the catch-all list: go through a copy.
  const std::vector<TMessageHandle> handles = fCatchAllQueues;
  for (TMessageHandle h : handles) DeliverOrEnqueue(h, iMessage);
}

void TMessageDispatcher::SetCatchAll(TMessageHandle iHandle, bool iValue) {
  TMutexLock g(*fMutex);
  if (!iValue) {
    std::erase(fCatchAllQueues, iHandle);
    return;
  }
  if (!fMessageQueues.count(iHandle)) return;
  for (TMessageHandle h : fCatchAllQueues)
    if (h == iHandle) return;
  fCatchAllQueues.push_back(iHandle);
}

void TMessageDispatcher::DispatchLoop(TThreadControl& iControl) {
  tDispatcherOfThread = this;
  fDispatchThreadID.store(CurrentThreadID(), std::memory_order_release);
  MessageDebugTrace("Dispatch thread id: " + std::to_string(CurrentThreadID()));
  std::deque<TDispatchQueueEntry> batch;
  while (!iControl.Terminated()) {
    {
      std::lock_guard q(fDispatchQueueLock);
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
  batch.clear();
}

void TMessageDispatcher::DeliverMessage(const TDispatchQueueEntry& iEntry) {
  TQueueInfoRef info;
  {
    TMutexLock g(*fMutex);
    auto it = fMessageQueues.find(iEntry.Handle);
    if (it == fMessageQueues.end()) return;  // deleted meanwhile: dropped
    info = it->second;
    std::lock_guard cb(fCallbackLock);
    fCallbackActive = true;
    fCallbackHandle = iEntry.Handle;
  }
  LockOrderExpectNone("running a message handler");
  tInDispatchCallback = true;
  try {
    info->MessageProc(iEntry.TheMessage);
  } catch (...) {
    try {
      char handle[16];
      std::snprintf(handle, sizeof handle, "%.8x", unsigned(iEntry.Handle));
      MessageDebugTrace("Exception in passing " + iEntry.TheMessage->GetInfo() + " to " + handle + ": " +
                        CurrentExceptionText());
    } catch (...) {
    }
  }
  tInDispatchCallback = false;
  info.reset();
  std::lock_guard cb(fCallbackLock);
  fCallbackActive = false;
  if (fCallbackWaiters > 0) NotifyAllWaiters(fCallbackDone);
}

void TMessageDispatcher::DelayLoop(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    uint32_t wait = 1000;
    {
      std::lock_guard d(fDelayQueueLock);
      for (;;) {
        const uint64_t now = GetTickCount64();
        if (fDelayQueue.empty()) break;
        auto first = fDelayQueue.begin();
        if (first->first > now) {
          const uint64_t left = first->first - now;
          wait = left < 1000 ? uint32_t(left) : 1000;
          break;
        }
        // Every entry that is due leaves, in its order, before the thread sleeps.
        TDelayQueueEntry entry = std::move(first->second);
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
