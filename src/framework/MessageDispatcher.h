// The message dispatcher: queues by handle, the "DispatchThread" that serves
// every default queue, and the "DelayThread" that releases delayed messages.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/SemiInterfacedObject.h"
#include "framework/SimpleThread.h"
#include "interfaces/Messages.h"

namespace tessaron {

class IInstanceData;

// A well-spread pseudo-random value from 0 to 2147483646, from the one
// generator of the program (seeded from the clock at start): queue handles
// and object IDs are drawn from it.
uint32_t DrawRandom31();

// Where the text of an EMessage raised by a message handler goes: the system
// log installs itself here (category error).  Until then the text goes to
// stderr.  iInstance is the instance of the queue (may be nil).
using TMessageErrorLog = std::function<void(IInstanceData* iInstance, const std::string& iText)>;
void SetMessageErrorLog(TMessageErrorLog iLog);
void LogMessageError(IInstanceData* iInstance, const std::string& iText);

// The debug trace of the message system (other errors in handlers, waits for
// running handlers).  Dropped unless a trace is installed or the environment
// variable TESSARON_DEBUG_TRACE is set (then stderr).
using TDebugTrace = std::function<void(const std::string& iText)>;
void SetMessageDebugTrace(TDebugTrace iTrace);
void MessageDebugTrace(const std::string& iText);

// The text of the error being handled (inside a catch block).
std::string CurrentExceptionText();

class TMessageDispatcher : public TSemiInterfacedObject, public virtual IMessageDispatcher {
 public:
  // iPriority: priority of the dispatch thread; the delay thread runs at normal priority.
  explicit TMessageDispatcher(TThreadPriority iPriority = tpNormal);
  // Stops the delay thread, then the dispatch thread (each finishes the
  // message it is handling); waiting messages are dropped.  Freed by a
  // handler on the dispatch thread (the last reference to the application
  // went there), the threads end after that handler.
  ~TMessageDispatcher() override;

  TMessageHandle CreateQueue(TMessageProc iProc, bool iDirect) override;
  void DeleteQueue(TMessageHandle iHandle) override;
  void PostMessage(TMessageHandle iHandle, const TRef<IBaseMessage>& iMessage) override;
  void PostMessageDelayed(TMessageHandle iHandle, int32_t iDelay, const TRef<IBaseMessage>& iMessage) override;
  void BroadcastMessage(const TRef<IBaseMessage>& iMessage) override;
  void SetCatchAll(TMessageHandle iHandle, bool iValue) override;
  // Whether any queue is catch-all (a broadcast reaches nobody otherwise).
  bool HasCatchAll() const noexcept;
  // The same for any dispatcher: true unless it is one of these (or its
  // lasting reference) and no queue is catch-all.
  static bool MayHaveCatchAll(IMessageDispatcher* iDispatcher) noexcept;

  // True on a dispatch thread while it runs a queue's receive method.
  static bool InDispatchCallback() noexcept;
  // The operating system's ID of the dispatch thread (0 until it runs).
  pid_t GetDispatchThreadID() const noexcept;
  // The same queue table, in a reference that outlives this dispatcher: a
  // queue whose owner is released last on its own thread may unregister after
  // the instance, and with it this dispatcher, is gone.  Messages posted
  // through it after that are dropped with the table.
  TRef<IMessageDispatcher> Lasting();

 private:
  // The tables and the loops, shared with the two threads.
  class TCore;
  std::shared_ptr<TCore> fCore;
  std::unique_ptr<TSimpleThread> fDispatchThread;
  std::unique_ptr<TSimpleThread> fDelayThread;
};

}  // namespace tessaron
