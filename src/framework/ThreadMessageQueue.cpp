#include "framework/ThreadMessageQueue.h"

#include <deque>
#include <mutex>

#include "framework/MessageDispatcher.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

class TThreadMessageQueue::TThreadCore final : public TCore {
 public:
  using TCore::TCore;

  // On the posting thread, with the dispatcher's lock held: append and wake.
  void ReceiveMessage(const TRef<IBaseMessage>& iMessage) override {
    if (Deleting()) return;
    {
      std::lock_guard g(fLock);
      fQueue.push_back(iMessage);
    }
    if (auto control = fControl.lock()) control->SignalEvent();
  }

  void Shutdown() override {
    TCore::Shutdown();
    // The waiting messages may hold the last references to objects whose
    // destruction takes their own locks: they are let go after the queue's.
    std::deque<TRef<IBaseMessage>> dropped;
    {
      std::lock_guard g(fLock);
      dropped.swap(fQueue);
    }
  }

  void Loop(TThreadControl& iControl) {
    while (!iControl.Terminated()) {
      TRef<IBaseMessage> message;
      {
        std::lock_guard g(fLock);
        if (!fQueue.empty()) {
          message = std::move(fQueue.front());
          fQueue.pop_front();
        }
      }
      if (!message) {
        iControl.WaitForEvent(10000);
        continue;
      }
      if (Deleting()) continue;
      auto handler = OnMessage();
      if (!handler) continue;
      LockOrderExpectNone("running a message handler");
      try {
        CallHandler(*handler, message);
      } catch (...) {
        try {
          MessageDebugTrace("ThreadMessageQueue: Exception in " + message->GetInfo() + ": " + CurrentExceptionText());
        } catch (...) {
        }
      }
    }
  }

  std::weak_ptr<TThreadControl> fControl;

 private:
  TCheckedMutex fLock{TLockLevel::Queue};
  std::deque<TRef<IBaseMessage>> fQueue;
};

TThreadMessageQueue::TThreadMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName,
                                         TThreadPriority iPriority)
    : TMessageQueue(iInstance, std::move(iOwnerClassName)) {
  auto core = std::make_shared<TThreadCore>(iInstance.get());
  fThread = std::make_unique<TSimpleThread>(
      true, [core](TThreadControl& c) { core->Loop(c); }, "MessageThread " + GetOwnerClassName(), iPriority);
  core->fControl = fThread->Control();
  Register(core, true);
  fThread->Start();
}

TThreadMessageQueue::~TThreadMessageQueue() {
  if (fCore) fCore->Shutdown();
  fThread.reset();  // waits for a running handler, unless this is the queue's own thread
  Unregister();
}

}  // namespace tessaron
