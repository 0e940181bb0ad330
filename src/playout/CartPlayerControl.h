// TCartPlayerControl: one cart of the cartwall, a player deck that is not
// attached to a playlist.
//
// - The cart plays from its stack (TCartPlayerControlPlaylist), a playlist
//   of its own that shares the wall's lock: whenever the cart is empty and
//   its stack is not, the end of the cart's update opens stack entry 0 (on
//   a build thread).  Stop, and the end of the item, stop the cart and load
//   the next stack entry (after the last: entry 0; a single item is made
//   ready to start again).
// - The stack refuses items that are not playable ("Item is not playable.")
//   and will not let go of the loaded item while it is loading, playing,
//   fading or at its end; its updates nest in the cart's updates, so every
//   stack change ends in a cart change and the auto-load check.
// - Triggers: three flags per cart of the wall (start, stop, fade that
//   cart when this one starts); the wall acts on them.
// - PFL mode: START and STOP pre-listen instead of going on air.
// - Text commands "CARTWALL <n> ..." (n from 1), with the verbs, VOLUME and
//   OPTION forms of the player command language; device nodes
//   "Cartwall<i>" and "Cartwall<i>_PFL" (i from 0), which fall back to the
//   wall's nodes "Cartwall" and "Cartwall_PFL".
//
// Threads: as every deck, served by the dispatch thread; owned by the wall.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/Cartwall.h"
#include "playout/CartSetFile.h"
#include "playout/PlayerControl.h"

namespace tessaron {

class TCartPlayerControlPlaylist;

class TCartPlayerControl : public TPlayerControl, public virtual ICartPlayerControl {
 public:
  // iMutex: the wall's lock; iIndex from 0; iCartCount: the wall's number of
  // carts (the length of the trigger arrays).
  TCartPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex, int32_t iIndex,
                     int32_t iCartCount);
  ~TCartPlayerControl() override;

  // IPlayerControl, as a cart does it.
  std::string GetDeviceConfigID() override;
  int32_t GetPlaybackControlIndex() override { return -1; }
  // Loads iItem: an entry of the stack is opened; another item replaces the
  // stack.  The source control argument is not used.
  void Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) override;
  // Clears the stack.
  void Close() override;
  // Stops (PFL off in PFL mode; a fade for items that fade on stop), then
  // loads the next stack entry.
  void Stop() override;
  void CanOpen(const TRef<IPlaylistItem>& iItem, bool& oAccept) override;
  void ExecutePlayerCommand(TPlayerCommand iCommand) override;

  // ICartPlayerControl
  bool GetPFLMode() override;
  void SetPFLMode(bool iValue) override;
  bool GetStartTrigger(int32_t iIndex) override;
  bool GetStopTrigger(int32_t iIndex) override;
  bool GetFadeTrigger(int32_t iIndex) override;
  void SetStartTrigger(int32_t iIndex, bool iValue) override;
  void SetStopTrigger(int32_t iIndex, bool iValue) override;
  void SetFadeTrigger(int32_t iIndex, bool iValue) override;
  TRef<IPlaylist> GetStack() override;
  int32_t GetStackIndex() override;
  void SetStackIndex(int32_t iValue) override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override;

  // Gives the cart a slot that was read already (the wall reads the whole
  // set first); a playing or fading cart keeps what it has.
  void ApplySlot(const TCartSlotContent& iSlot);
  int32_t GetCartCount() const { return int32_t(fStartTrigger.size()); }

 protected:
  void RegisterDeviceConfigNodes() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // After the deck's own handling: the auto-load.
  void IncUpdateState() override;
  void BeforeDestruction() override;

 private:
  friend class TCartPlayerControlPlaylist;

  // The stack's guards (called inside the stack's update, which holds the
  // shared lock and an update of the cart).
  void StackBeforeInsert(const TRef<IPlaylistItem>& iItem);
  void StackBeforeDelete(const TRef<IPlaylistItem>& iItem, bool& ioAllow, bool iClearing);
  void StackChanged();
  void BeginStackUpdate() { BeginUpdate(); }
  void EndStackUpdate() { EndUpdate(); }

  // The stop command of the table: PFL off, a fade, or stop and reset.
  void StopCommand();
  // Stop, or the fade of an item that fades on stop.
  void StopOrFade();
  bool FadesOnStop();
  // Closes and opens the stack entry iIndex + iStep (wrapping around).
  void OpenStackEntry(int32_t iFrom, int32_t iStep, bool iAsync);
  void ResetTriggers();
  std::vector<bool>& TriggerArray(TCartTriggerKind iKind);
  static void CheckTriggerIndex(const std::vector<bool>& iArray, int32_t iIndex);

  std::vector<bool> fStartTrigger;
  std::vector<bool> fStopTrigger;
  std::vector<bool> fFadeTrigger;
  TRef<IPlaylist> fStack;
  TRef<ICartPlayerControlPlaylist> fStackControl;
  bool fPFLMode = false;
};

}  // namespace tessaron
