// TSourceLiquidator: keeps source controls that left their players sounding
// until they end.
//
// When a deck must be reused while its item still sounds (single-player
// automation, linked items, a deck chosen for the next item while its old
// item fades), its playback control hands the deck's on-air source control
// here and closes the deck.  A kept control is released when it reports
// "SOURCECONTROL_EOF" (its audio stops with it) or by ReleaseAll; automation
// fades the kept controls out together with its decks.
//
// Threads: adds and fades come from the playback control (under its lock),
// ends arrive on the dispatch thread through the liquidator's own queue; the
// list has a small lock of its own that is never held while a control is
// called or released.  Owned by its playback control.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/MessageQueue.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playout.h"

namespace tessaron {

class TSourceLiquidator {
 public:
  explicit TSourceLiquidator(const TRef<IInstanceData>& iInstance);
  // Stops listening first, then releases whatever is still kept.
  ~TSourceLiquidator();
  TSourceLiquidator(const TSourceLiquidator&) = delete;
  TSourceLiquidator& operator=(const TSourceLiquidator&) = delete;

  // Keeps iControl while it plays; one that no longer plays is not kept.
  void AddSourceControl(const TRef<ISourceControl>& iControl);
  // Keeps the deck's on-air source control.
  void SucceedPlayerControl(const TRef<IPlayerControl>& iPlayer);
  // Fades every kept control out; unless iForce, those whose item forbids a
  // fade (pioNoFadeOut, or pioNoFadeOutAfterStartNext once past Start Next)
  // play on.
  void FadeOutAll(bool iForce);
  // Releases every kept control at once.
  void ReleaseAll();
  size_t GetCount();

 private:
  void HandleMessage(const TRef<IBaseMessage>& iMessage);
  std::vector<TRef<ISourceControl>> Snapshot();

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TDefaultMessageQueue> fMessageQueue;
  std::mutex fLock;
  std::vector<TRef<ISourceControl>> fSourceControls;
};

}  // namespace tessaron
