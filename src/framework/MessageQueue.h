// Message queues: an observer's mailbox at the dispatcher, identified by its
// handle.  TDefaultMessageQueue is served by the dispatcher's "DispatchThread";
// TThreadMessageQueue and TGUIMessageQueue (own headers) by a thread of their
// own and by the GUI thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "framework/LockOrder.h"
#include "framework/SemiInterfacedObject.h"
#include "interfaces/Messages.h"
#include "interfaces/Objects.h"

namespace tessaron {

class IInstanceData;

class TMessageQueue : public TSemiInterfacedObject {
 public:
  // Deletes the handle at the dispatcher (which may wait for a running handler).
  ~TMessageQueue() override;

  TMessageHandle GetHandle() const noexcept { return fHandle; }
  // Makes the queue receive (or stop receiving) every broadcast message.
  void SetCatchAll(bool iValue);
  // Registers the queue as an observer of iObject (nothing when nil).
  void BeginObserve(const TRef<IObservable>& iObject);
  void EndObserve(const TRef<IObservable>& iObject);
  // The handler; a queue without one drops what it receives.
  void SetOnMessage(TMessageEvent iHandler);
  bool HasOnMessage() const;
  const std::string& GetOwnerClassName() const noexcept { return fOwnerClassName; }

 protected:
  // What a delivery needs, shared with the dispatcher's registration (and a
  // queue thread), so a handler that frees its own queue returns safely.
  class TCore {
   public:
    explicit TCore(IInstanceData* iInstance) : fInstance(iInstance) {}
    virtual ~TCore() = default;
    virtual void ReceiveMessage(const TRef<IBaseMessage>& iMessage) = 0;
    // Stops delivery; called first when the queue goes.
    virtual void Shutdown() { fDeleting.store(true, std::memory_order_release); }
    bool Deleting() const noexcept { return fDeleting.load(std::memory_order_acquire); }
    void SetOnMessage(TMessageEvent iHandler);
    std::shared_ptr<const TMessageEvent> OnMessage() const;
    IInstanceData* Instance() const noexcept { return fInstance; }

   protected:
    // Calls the handler; an EMessage goes to the system log, other errors on.
    void CallHandler(const TMessageEvent& iHandler, const TRef<IBaseMessage>& iMessage);

   private:
    IInstanceData* const fInstance;
    mutable TCheckedMutex fHandlerLock{TLockLevel::Queue};
    std::shared_ptr<const TMessageEvent> fOnMessage;
    std::atomic<bool> fDeleting{false};
  };

  // iInstance gives the dispatcher; the owner's class name is for diagnostics
  // and thread names.
  TMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName);
  // Registers iCore's receive method; subclasses call it last in their constructor.
  void Register(std::shared_ptr<TCore> iCore, bool iDirect);
  // Stops delivery and deletes the handle; subclass destructors call it first.
  void Unregister();

  std::shared_ptr<TCore> fCore;
  TRef<IMessageDispatcher> fDispatcher;

 private:
  std::string fOwnerClassName;
  TMessageHandle fHandle = 0;
  bool fRegistered = false;
};

// Served by the dispatcher's "DispatchThread", one message at a time in
// posting order.
class TDefaultMessageQueue final : public TMessageQueue {
 public:
  TDefaultMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName);
  ~TDefaultMessageQueue() override;

 private:
  class TDefaultCore;
};

}  // namespace tessaron
