// A message queue served by a thread of its own, "MessageThread %s" after the
// owner's class: messages are handled one at a time in arrival order, and a
// slow handler holds up nobody else.
#pragma once

#include "framework/MessageQueue.h"
#include "framework/SimpleThread.h"

namespace tessaron {

class TThreadMessageQueue final : public TMessageQueue {
 public:
  TThreadMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName,
                      TThreadPriority iPriority = tpNormal);
  // Finishes the message being handled, drops the waiting ones, then deletes
  // the handle.  Called from the queue's own thread (a handler freeing its
  // owner), the thread ends after the handler returns.
  ~TThreadMessageQueue() override;

  const TSimpleThread& Thread() const noexcept { return *fThread; }

 private:
  class TThreadCore;
  std::unique_ptr<TSimpleThread> fThread;
};

}  // namespace tessaron
