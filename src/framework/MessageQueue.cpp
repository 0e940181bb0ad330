/*
 * Ties a message handler to a handle at the dispatcher. The constructor takes the dispatcher from
 * the instance, and Register gives it a callback that owns the shared core. A message then runs
 * from that callback through the core's ReceiveMessage to the handler. Unregister cuts this path
 * again, from the subclass destructor first and once more from the base.
 */
#include "framework/MessageQueue.h"

#include <mutex>

#include "framework/MessageDispatcher.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

// ---------------------------------------------------------------------------
// TMessageQueue

void TMessageQueue::TCore::SetOnMessage(TMessageEvent iHandler) {
  // An empty handler is stored as a null pointer, which HasOnMessage and ReceiveMessage test for.
  auto handler = iHandler ? std::make_shared<const TMessageEvent>(std::move(iHandler)) : nullptr;
  std::lock_guard g(fHandlerLock);
  // The swap leaves the old handler in the local, which is destroyed after the guard, so its
  // captures are released outside the lock.
  fOnMessage.swap(handler);
}

// The caller shares ownership, so a handler replaced while it runs stays alive until its call
// returns.
std::shared_ptr<const TMessageEvent> TMessageQueue::TCore::OnMessage() const {
  std::lock_guard g(fHandlerLock);
  return fOnMessage;
}

void TMessageQueue::TCore::CallHandler(const TMessageEvent& iHandler, const TRef<IBaseMessage>& iMessage) {
  try {
    iHandler(iMessage);
  } catch (const EMessage& e) {
    // A text meant for the user ends in the system log.
    LogMessageError(fInstance, e.Message());
  }
}

TMessageQueue::TMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName)
    : fOwnerClassName(std::move(iOwnerClassName)) {
  if (iInstance) fDispatcher = iInstance->GetMessageDispatcher();
  // A queue may outlive its instance (its owner released last on the
  // queue's own thread): it keeps the dispatcher's tables, not the dispatcher.
  if (auto* own = dynamic_cast<TMessageDispatcher*>(fDispatcher.get())) fDispatcher = own->Lasting();
  // Reached with a nil instance as well as with one that has no dispatcher.
  if (!fDispatcher) throw EInvalidPointer("A message queue needs the message dispatcher of an instance");
}

TMessageQueue::~TMessageQueue() { Unregister(); }

void TMessageQueue::Register(std::shared_ptr<TCore> iCore, bool iDirect) {
  fCore = std::move(iCore);
  // The callback captures the core, not this queue, so a running delivery doesn't depend on the
  // queue object.
  fHandle = fDispatcher->CreateQueue([core = fCore](const TRef<IBaseMessage>& m) { core->ReceiveMessage(m); },
                                     iDirect);
  // Set only once CreateQueue has returned: if it throws, no handle is deleted.
  fRegistered = true;
}

void TMessageQueue::Unregister() {
  // Shutdown comes first, so a message arriving before the handle is gone is dropped. A second
  // call finds fRegistered false and deletes nothing.
  if (fCore) fCore->Shutdown();
  if (fRegistered) {
    fRegistered = false;
    fDispatcher->DeleteQueue(fHandle);
  }
}

void TMessageQueue::SetCatchAll(bool iValue) { fDispatcher->SetCatchAll(fHandle, iValue); }

void TMessageQueue::BeginObserve(const TRef<IObservable>& iObject) {
  if (iObject) iObject->AddObserver(fHandle);
}

void TMessageQueue::EndObserve(const TRef<IObservable>& iObject) {
  if (iObject) iObject->RemoveObserver(fHandle);
}

void TMessageQueue::SetOnMessage(TMessageEvent iHandler) { fCore->SetOnMessage(std::move(iHandler)); }

bool TMessageQueue::HasOnMessage() const { return fCore && fCore->OnMessage() != nullptr; }

// ---------------------------------------------------------------------------
// TDefaultMessageQueue

class TDefaultMessageQueue::TDefaultCore final : public TCore {
 public:
  using TCore::TCore;
  void ReceiveMessage(const TRef<IBaseMessage>& iMessage) override {
    if (Deleting()) return;
    auto handler = OnMessage();
    if (!handler) return;
    // Only the dispatch thread delivers to default queues.
    if (!TMessageDispatcher::InDispatchCallback())
      throw Exception("Assertion failed: default message queue called outside the dispatch thread");
    CallHandler(*handler, iMessage);
  }
};

TDefaultMessageQueue::TDefaultMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName)
    : TMessageQueue(iInstance, std::move(iOwnerClassName)) {
  // Last step, because messages may arrive as soon as the handle exists.
  Register(std::make_shared<TDefaultCore>(iInstance.get()), false);
}

TDefaultMessageQueue::~TDefaultMessageQueue() { Unregister(); }

}  // namespace tessaron
