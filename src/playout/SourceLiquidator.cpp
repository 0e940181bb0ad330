/*
 * Holds a reference to each playing source control it is handed and drops it when that control's
 * SOURCECONTROL_EOF message comes through the queue. A control joins the list before the queue
 * starts observing it, and leaves the list before the queue stops. Bulk operations work on a copy
 * of the list or on one swapped out under fLock, so the lock is free while they go through the
 * controls.
 */
#include "playout/SourceLiquidator.h"

#include "framework/UpdateScope.h"

namespace tessaron {

TSourceLiquidator::TSourceLiquidator(const TRef<IInstanceData>& iInstance)
    : fInstance(iInstance), fMessageQueue(std::make_unique<TDefaultMessageQueue>(iInstance, "TSourceLiquidator")) {
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { HandleMessage(iMessage); });
}

TSourceLiquidator::~TSourceLiquidator() {
  std::vector<TRef<ISourceControl>> kept;
  {
    std::lock_guard g(fLock);
    // Emptying the member first means a handler still running finds no entry and returns without
    // touching a control.
    kept.swap(fSourceControls);
  }
  for (auto& control : kept) control->RemoveObserver(fMessageQueue->GetHandle());
  // Waits for a running handler.
  fMessageQueue.reset();
  kept.clear();
}

void TSourceLiquidator::AddSourceControl(const TRef<ISourceControl>& iControl) {
  if (!iControl) return;
  // Inside the control's update its end cannot be handled before it is observed.
  TUpdateScope update(*iControl);
  if (!iControl->IsPlaying()) return;
  {
    std::lock_guard g(fLock);
    // A control handed over twice returns here before AddObserver, so one RemoveObserver is enough
    // for each entry.
    for (auto& kept : fSourceControls)
      if (kept.get() == iControl.get()) return;
    fSourceControls.push_back(iControl);
  }
  iControl->AddObserver(fMessageQueue->GetHandle());
}

void TSourceLiquidator::SucceedPlayerControl(const TRef<IPlayerControl>& iPlayer) {
  if (iPlayer) AddSourceControl(iPlayer->GetOnAirSourceControl());
}

std::vector<TRef<ISourceControl>> TSourceLiquidator::Snapshot() {
  std::lock_guard g(fLock);
  return fSourceControls;
}

void TSourceLiquidator::FadeOutAll(bool iForce) {
  // The copy holds its own references, so a control whose end is handled during the loop stays
  // valid until the loop is done.
  for (auto& control : Snapshot()) {
    if (!iForce) {
      TRef<IPlaylistItem> item = control->GetItem();
      // Without an item the options are empty, and the control is faded.
      const TPlaylistItemOptions options = item ? item->GetOptions() : TPlaylistItemOptions();
      if (options.Contains(pioNoFadeOut)) continue;
      if (control->IsAfterStartNext() && options.Contains(pioNoFadeOutAfterStartNext)) continue;
    }
    control->FadeOut();
  }
}

void TSourceLiquidator::ReleaseAll() {
  std::vector<TRef<ISourceControl>> kept;
  {
    std::lock_guard g(fLock);
    kept.swap(fSourceControls);
  }
  for (auto& control : kept) control->RemoveObserver(fMessageQueue->GetHandle());
}

size_t TSourceLiquidator::GetCount() {
  std::lock_guard g(fLock);
  return fSourceControls.size();
}

void TSourceLiquidator::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != SOURCECONTROL_EOF) return;
  TRef<ISourceControl> ended;
  {
    std::lock_guard g(fLock);
    for (auto it = fSourceControls.begin(); it != fSourceControls.end(); ++it)
      if ((*it)->GetObjectID() == iMessage->GetSender()) {
        // Moving the reference out before the erase keeps the control from being released under
        // fLock.
        ended = std::move(*it);
        fSourceControls.erase(it);
        break;
      }
  }
  // An end message that was still queued when ReleaseAll emptied the list stops here.
  if (!ended) return;
  ended->RemoveObserver(fMessageQueue->GetHandle());
  // Released here, outside the list's lock: its audio stops with it.
  ended = nullptr;
}

}  // namespace tessaron
