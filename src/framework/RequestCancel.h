// Stopping a request that nobody waits for any more: a search overtaken by
// the next key typed, say, while its query still runs in the store.
//
// The thread that carries out a request holds a TRequestCancelScope with
// the request's TRequestCancel.  Code deep inside that waits on a store (an
// SQL statement, an answer of the network database server) holds a
// TRequestInterruptHook for as long as it waits, naming how that wait is
// stopped from another thread (sqlite3_interrupt, waking a PostgreSQL
// statement's wait to send the server a cancel request, waking a network
// transfer to give it up).  Cancel, called on any
// thread, marks the request cancelled and stops the wait under way, if
// any; every hook made later raises ERequestCanceled at once, so the
// request ends at its next wait.  The code that waited turns the failure
// of a stopped wait into ERequestCanceled (Canceled() tells it).
//
// An interrupt never outlives its hook: the hook's end waits until an
// interrupt under way has returned (they are short), so an interrupt never
// reaches the next request on the same store.  The interrupt runs on the
// thread that calls Cancel, without the token's lock; the program's
// interrupts never block, so any thread may cancel.
//
// A thread without a scope (every request but those a caller may give up)
// makes hooks that do nothing.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "interfaces/Exceptions.h"

namespace tessaron {

// A request stopped because its caller no longer waits for its answer; no
// failure of the store, nothing to tell the user.
TESSARON_DECLARE_EXCEPTION(ERequestCanceled, Exception);

class TRequestCancel {
 public:
  // Marks the request cancelled and stops the wait under way.  Returns
  // when the interrupt has returned; further calls do nothing.
  void Cancel();
  bool Canceled() const;
  // Whether the request waits on its store now (a hook is registered).
  bool Waiting() const;

 private:
  friend class TRequestInterruptHook;
  mutable std::mutex fLock;
  std::condition_variable fInterruptDone;
  bool fCanceled = false;
  bool fInterrupting = false;
  // The interrupt of the hook registered now (none outside a wait).
  std::function<void()> fInterrupt;
};

// Makes iCancel the current thread's request for the scope (the one before
// comes back at its end).
class TRequestCancelScope {
 public:
  explicit TRequestCancelScope(std::shared_ptr<TRequestCancel> iCancel);
  ~TRequestCancelScope();
  TRequestCancelScope(const TRequestCancelScope&) = delete;
  TRequestCancelScope& operator=(const TRequestCancelScope&) = delete;

 private:
  std::shared_ptr<TRequestCancel> fPrevious;
};

// The current thread's request (nil outside a scope).
std::shared_ptr<TRequestCancel> CurrentRequestCancel();

// One wait of the current request that iInterrupt stops.  Raises
// ERequestCanceled when the request is cancelled already.  Inside another
// hook of the same request it does nothing (the outer wait's interrupt
// stops the inner one too).
class TRequestInterruptHook {
 public:
  explicit TRequestInterruptHook(std::function<void()> iInterrupt);
  ~TRequestInterruptHook();
  TRequestInterruptHook(const TRequestInterruptHook&) = delete;
  TRequestInterruptHook& operator=(const TRequestInterruptHook&) = delete;

  // Whether the request was cancelled (a failed wait was stopped then).
  bool Canceled() const;
  // Raises ERequestCanceled.
  [[noreturn]] static void Raise();

 private:
  std::shared_ptr<TRequestCancel> fCancel;
  bool fRegistered = false;
};

}  // namespace tessaron
