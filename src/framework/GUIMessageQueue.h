// A message queue served in the GUI thread.
//
// The queue keeps its messages and asks the GUI executor to run a wake-up in
// the GUI thread, once per message received while the queue is short; a
// long backlog (thousands of entries reported at once) is delivered by the
// wake-ups already on their way, not by one event each.  The GUI layer installs an
// executor that queues a call into its event loop; headless programs and
// tests use TGUIMessageLoop, a loop the thread that owns it pumps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "framework/MessageQueue.h"

namespace tessaron {

// Runs iCall later in the GUI thread; must not block.
using TGUIExecutor = std::function<void(std::function<void()> iCall)>;
// Installs the executor of the GUI layer (nullptr: none); returns the previous one.
TGUIExecutor SetGUIExecutor(TGUIExecutor iExecutor);
// Runs iCall later in the GUI thread through the installed executor: the one
// way any code posts into the GUI thread.  False (iCall dropped) when no
// executor is installed.
bool PostToGUIThread(std::function<void()> iCall);

class TGUIMessageQueue final : public TMessageQueue {
 public:
  TGUIMessageQueue(const TRef<IInstanceData>& iInstance, std::string iOwnerClassName);
  // Drops the waiting messages, then deletes the handle.  From another thread
  // it waits for a handler running in the GUI thread.
  ~TGUIMessageQueue() override;

  // Delivers what is waiting (in the GUI thread): for a polling timer, and for
  // wake-ups that went missing (no executor was installed yet).
  void DeliverPending();

 private:
  class TGUICore;
};

// A GUI-thread loop for programs without a GUI and for tests: while it exists
// it is the GUI executor, and the thread that pumps it is the GUI thread.
class TGUIMessageLoop {
 public:
  TGUIMessageLoop();
  ~TGUIMessageLoop();
  TGUIMessageLoop(const TGUIMessageLoop&) = delete;
  TGUIMessageLoop& operator=(const TGUIMessageLoop&) = delete;

  void Post(std::function<void()> iCall);
  // Runs the calls waiting now and those they queue; returns how many ran.
  // An error raised by a call reaches the caller; the other calls stay queued.
  int ProcessMessages();
  // Waits on the program's clock up to iTimeoutMs for a call, then runs the
  // waiting ones.  Returns how many ran.
  int WaitAndProcess(uint32_t iTimeoutMs);
  int32_t Pending();

 private:
  // Shared with the installed executor, which may still be called by a
  // poster after the loop went.
  struct TState {
    std::mutex Lock;
    std::condition_variable Posted;
    std::deque<std::function<void()>> Calls;
  };
  std::shared_ptr<TState> fState;
  TGUIExecutor fPrevious;
};

}  // namespace tessaron
