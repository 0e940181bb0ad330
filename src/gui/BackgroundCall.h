// Work of a window that may take long or hang (a request to a database
// server): run on a thread of its own, its result handed to the window in
// the GUI thread.  The GUI thread never waits for it, not even when the
// window goes: the thread holds only what the work captured (counted
// references, never the window) and ends when the work ends, at the latest
// at the deadline of the request it waits for.
//
// Call in the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "framework/Translation.h"

namespace tessaron {

// Starts iBody on a new thread named iThreadName (false when no thread could
// be made).
bool StartDetachedThread(const std::string& iThreadName, std::function<void()> iBody);

// Waits up to iTimeoutMs for every thread of StartDetachedThread to end
// (their work and what it captured gone); false when some still run.  The
// program asks at its end: such a thread must not run on while the
// process's static objects are destroyed.  Any thread.
bool WaitForDetachedThreads(int iTimeoutMs);

// Runs iWork on a thread of its own; iDone gets its result, or the text of
// the error it raised (then a default-made T), in the GUI thread, unless
// iReceiver went first.  Without a thread iDone gets the error at once.
template <class T>
void RunInBackground(QObject* iReceiver, const std::string& iThreadName, std::function<T()> iWork,
                     std::function<void(T iResult, const std::string& iError)> iDone);

// The newest of a window's requests of one kind: only its answer is taken,
// an older one that arrives later is dropped.
class TLatestRequest {
 public:
  // A new request; the ticket its answer brings back.
  uint64_t Start() noexcept { return fPending = ++fLast; }
  // Whether the answer of iTicket is the one waited for; it then waits no more.
  bool Take(uint64_t iTicket) noexcept {
    if (iTicket == 0 || iTicket != fPending) return false;
    fPending = 0;
    return true;
  }
  // No answer is wanted any more.
  void Drop() noexcept { fPending = 0; }
  bool Pending() const noexcept { return fPending != 0; }

 private:
  uint64_t fLast = 0;
  uint64_t fPending = 0;
};

// ---------------------------------------------------------------------------

bool PostToReceiver(const QPointer<QObject>& iReceiver, std::function<void()> iCall);

template <class T>
void RunInBackground(QObject* iReceiver, const std::string& iThreadName, std::function<T()> iWork,
                     std::function<void(T iResult, const std::string& iError)> iDone) {
  QPointer<QObject> receiver(iReceiver);
  auto done = std::make_shared<std::function<void(T, const std::string&)>>(std::move(iDone));
  const bool started = StartDetachedThread(iThreadName, [receiver, work = std::move(iWork), done] {
    auto result = std::make_shared<T>();
    auto error = std::make_shared<std::string>();
    try {
      *result = work();
    } catch (const std::exception& e) {
      *error = e.what();
      if (error->empty()) *error = Translate("Unknown error");
    } catch (...) {
      *error = Translate("Unknown error");
    }
    PostToReceiver(receiver, [done, result, error] { (*done)(std::move(*result), *error); });
  });
  if (!started) (*done)(T(), Translate("No thread could be started for the request."));
}

}  // namespace tessaron
