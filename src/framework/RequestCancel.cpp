#include "framework/RequestCancel.h"

#include <chrono>
#include <utility>

#include "framework/Translation.h"

namespace tessaron {

namespace {

thread_local std::shared_ptr<TRequestCancel> tCurrentRequestCancel;

// The longest a hook's end waits for an interrupt under way (they return at
// once; a bound all the same).
constexpr auto kInterruptWaitLimit = std::chrono::seconds(20);

}  // namespace

void TRequestCancel::Cancel() {
  std::function<void()> interrupt;
  {
    std::lock_guard guard(fLock);
    if (fCanceled) return;
    fCanceled = true;
    if (!fInterrupt) return;
    interrupt = fInterrupt;
    fInterrupting = true;
  }
  try {
    interrupt();
  } catch (...) {
    // A wait that cannot be stopped ends by itself; the request still ends
    // at its next wait.
  }
  {
    std::lock_guard guard(fLock);
    fInterrupting = false;
  }
  fInterruptDone.notify_all();
}

bool TRequestCancel::Canceled() const {
  std::lock_guard guard(fLock);
  return fCanceled;
}

bool TRequestCancel::Waiting() const {
  std::lock_guard guard(fLock);
  return bool(fInterrupt);
}

TRequestCancelScope::TRequestCancelScope(std::shared_ptr<TRequestCancel> iCancel)
    : fPrevious(std::exchange(tCurrentRequestCancel, std::move(iCancel))) {}

TRequestCancelScope::~TRequestCancelScope() { tCurrentRequestCancel = std::move(fPrevious); }

std::shared_ptr<TRequestCancel> CurrentRequestCancel() { return tCurrentRequestCancel; }

TRequestInterruptHook::TRequestInterruptHook(std::function<void()> iInterrupt) : fCancel(tCurrentRequestCancel) {
  if (!fCancel) return;
  std::lock_guard guard(fCancel->fLock);
  if (fCancel->fCanceled) Raise();
  if (fCancel->fInterrupt) return;
  fCancel->fInterrupt = std::move(iInterrupt);
  fRegistered = true;
}

TRequestInterruptHook::~TRequestInterruptHook() {
  if (!fRegistered) return;
  std::unique_lock guard(fCancel->fLock);
  fCancel->fInterrupt = nullptr;
  fCancel->fInterruptDone.wait_for(guard, kInterruptWaitLimit, [this] { return !fCancel->fInterrupting; });
}

bool TRequestInterruptHook::Canceled() const { return fCancel && fCancel->Canceled(); }

void TRequestInterruptHook::Raise() { throw ERequestCanceled(Translate("The request was canceled.")); }

}  // namespace tessaron
