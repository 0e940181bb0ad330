// The progress indicator that long operations use when no one watches: it
// shows nothing, answers "skip" and remembers only a cancel.
#pragma once

#include <atomic>

#include "interfaces/Lists.h"

namespace tessaron {

class TDummyProgressIndicator : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  void StartProgress() override {}
  void StopProgress() override {}
  void SetMax(int32_t) override {}
  void SetPosition(int32_t) override {}
  void StepIt() override {}
  void SetTitle(const std::string&) override {}
  void SetCurrentItem(const std::string&) override {}
  void AddMessage(const std::string&) override {}
  TSkipRetryAbort SkipRetryAbort(const std::string&) override { return srtSkip; }
  void Cancel() override { fWasCanceled.store(true, std::memory_order_release); }
  bool WasCanceled() override { return fWasCanceled.load(std::memory_order_acquire); }
  // A new indicator that was not canceled.
  TRef<IProgressIndicator> CreateSubIndicator() override {
    return TRef<IProgressIndicator>(new TDummyProgressIndicator());
  }

 private:
  std::atomic<bool> fWasCanceled{false};
};

}  // namespace tessaron
