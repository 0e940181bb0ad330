#include "framework/GUIMessageQueue.h"

#include <thread>

#include "framework/MessageDispatcher.h"
#include "interfaces/Clock.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

namespace {

std::mutex gExecutorLock;
TGUIExecutor gExecutor;

TGUIExecutor CurrentExecutor() {
  std::lock_guard g(gExecutorLock);
  return gExecutor;
}

}  // namespace

TGUIExecutor SetGUIExecutor(TGUIExecutor iExecutor) {
  std::lock_guard g(gExecutorLock);
  std::swap(gExecutor, iExecutor);
  return iExecutor;
}

bool PostToGUIThread(std::function<void()> iCall) {
  TGUIExecutor executor = CurrentExecutor();
  if (!executor) return false;
  executor(std::move(iCall));
  return true;
}

// ---------------------------------------------------------------------------
// TGUIMessageQueue

class TGUIMessageQueue::TGUICore final : public TCore, public std::enable_shared_from_this<TGUICore> {
 public:
  using TCore::TCore;

  // A queue this long already has wake-ups on their way: more messages
  // join the backlog that the last of them delivers, instead of an event of
  // the GUI thread each (a playlist's recalculation reports thousands of
  // entries at once).  Shorter queues keep one wake-up per message, so that
  // messages of different queues are handled in the order they came.
  static constexpr size_t OrderedBacklog = 64;

  // On the posting thread, with the dispatcher's lock held: append and, for
  // a short queue or none on its way, ask the GUI thread for a wake-up.
  void ReceiveMessage(const TRef<IBaseMessage>& iMessage) override {
    if (Deleting()) return;
    {
      std::lock_guard g(fLock);
      fQueue.push_back(iMessage);
      if (fPendingWakeUps > 0 && fQueue.size() > OrderedBacklog) return;
      fPendingWakeUps++;
    }
    PostWakeUp();
  }

  void Shutdown() override {
    TCore::Shutdown();
    std::unique_lock g(fLock);
    fQueue.clear();
    // A handler running in the GUI thread finishes before the queue goes,
    // unless the GUI thread itself frees the queue (from its handler).
    fIdle.wait(g, [&] { return !fRunning || fRunner == std::this_thread::get_id(); });
  }

  // In the GUI thread: one message, then more while no further wake-up waits.
  void WakeUp() {
    {
      std::lock_guard g(fLock);
      if (fPendingWakeUps > 0) fPendingWakeUps--;
    }
    DeliverWhileNoWakeUp();
  }

  void DeliverWhileNoWakeUp() {
    try {
      for (;;) {
        size_t remaining = 0;
        if (!HandleOne(remaining)) return;
        std::lock_guard g(fLock);
        if (remaining == 0 || fPendingWakeUps > 0) return;
      }
    } catch (...) {
      // The error leaves to the GUI thread's handling; the messages behind
      // it still get their wake-up.
      bool post = false;
      {
        std::lock_guard g(fLock);
        if (!fQueue.empty() && fPendingWakeUps == 0) {
          fPendingWakeUps++;
          post = true;
        }
      }
      if (post) PostWakeUp();
      throw;
    }
  }

 private:
  // fPendingWakeUps was counted up for this wake-up.
  void PostWakeUp() {
    TGUIExecutor executor = CurrentExecutor();
    if (!executor) {
      std::lock_guard g(fLock);
      fPendingWakeUps--;
      return;
    }
    executor([core = shared_from_this()] { core->WakeUp(); });
  }

  // False when there was nothing to handle.
  bool HandleOne(size_t& oRemaining) {
    if (Deleting()) return false;
    TRef<IBaseMessage> message;
    {
      std::lock_guard g(fLock);
      if (fQueue.empty()) return false;
      message = std::move(fQueue.front());
      fQueue.pop_front();
      oRemaining = fQueue.size();
      fRunning = true;
      fRunner = std::this_thread::get_id();
    }
    struct TDone {
      TGUICore* Core;
      ~TDone() {
        std::lock_guard g(Core->fLock);
        Core->fRunning = false;
        Core->fIdle.notify_all();
      }
    } done{this};
    if (auto handler = OnMessage()) {
      LockOrderExpectNone("running a message handler");
      // An EMessage goes to the system log; any other error leaves to the GUI
      // thread's own error handling.
      CallHandler(*handler, message);
    }
    return true;
  }

  std::mutex fLock;
  std::condition_variable fIdle;
  std::deque<TRef<IBaseMessage>> fQueue;
  int32_t fPendingWakeUps = 0;
  bool fRunning = false;
  std::thread::id fRunner;
};

TGUIMessageQueue::TGUIMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName)
    : TMessageQueue(iInstance, std::move(iOwnerClassName)) {
  Register(std::make_shared<TGUICore>(iInstance.get()), true);
}

TGUIMessageQueue::~TGUIMessageQueue() { Unregister(); }

void TGUIMessageQueue::DeliverPending() { static_cast<TGUICore&>(*fCore).DeliverWhileNoWakeUp(); }

// ---------------------------------------------------------------------------
// TGUIMessageLoop

TGUIMessageLoop::TGUIMessageLoop() : fState(std::make_shared<TState>()) {
  fPrevious = SetGUIExecutor([weak = std::weak_ptr<TState>(fState)](std::function<void()> iCall) {
    if (auto state = weak.lock()) {
      {
        std::lock_guard g(state->Lock);
        state->Calls.push_back(std::move(iCall));
      }
      NotifyAllWaiters(state->Posted);
    }
  });
}

TGUIMessageLoop::~TGUIMessageLoop() { SetGUIExecutor(std::move(fPrevious)); }

void TGUIMessageLoop::Post(std::function<void()> iCall) {
  {
    std::lock_guard g(fState->Lock);
    fState->Calls.push_back(std::move(iCall));
  }
  NotifyAllWaiters(fState->Posted);
}

int TGUIMessageLoop::ProcessMessages() {
  int ran = 0;
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard g(fState->Lock);
      if (fState->Calls.empty()) return ran;
      call = std::move(fState->Calls.front());
      fState->Calls.pop_front();
    }
    ++ran;
    call();
  }
}

int TGUIMessageLoop::WaitAndProcess(uint32_t iTimeoutMs) {
  {
    std::unique_lock g(fState->Lock);
    Clock().WaitUntil(g, fState->Posted, DeadlineAfter(iTimeoutMs), [&] { return !fState->Calls.empty(); });
  }
  return ProcessMessages();
}

int32_t TGUIMessageLoop::Pending() {
  std::lock_guard g(fState->Lock);
  return int32_t(fState->Calls.size());
}

}  // namespace tessaron
