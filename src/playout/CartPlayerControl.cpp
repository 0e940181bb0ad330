/*
 * Runs one cart of the cartwall from its stack, a playlist that shares the cart's lock and keeps
 * the cart's update open while its own is open. Edits of the stack call back into the cart:
 * deleting the loaded entry closes it or is refused, and a change marks the cart as changed. An
 * empty cart loads the first entry in IncUpdateState, so several methods only edit the stack and
 * leave the loading to that step. Commands and slot loading run inside an update of the cart. The
 * stack must be detached before the cart goes, since it can outlive it.
 */
#include "playout/CartPlayerControl.h"

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "model/Playlist.h"

namespace tessaron {

// ---- the stack ----

// A cart's stack: a playlist on the cart's lock whose updates nest in the
// cart's updates and whose insertions and deletions the cart may refuse.
// fOwner is a plain back-reference, read and cleared under the shared lock.
class TCartPlayerControlPlaylist : public TPlaylist, public virtual ICartPlayerControlPlaylist {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartPlayerControlPlaylist, .ID = "CartPlayerControlPlaylist",
                            .Description = "Cart stack");
  TCartPlayerControlPlaylist(const TRef<IInstanceData>& iInstance, TCartPlayerControl* iOwner)
      : TPlaylist(iInstance), fOwner(iOwner) {}

  // Once this returns, the callbacks stop. A stack update still open at that moment ends without
  // touching the cart, because EndUpdate compares its recorded owner with fOwner.
  void DetachOwner() override {
    TWriteScope write(*Lock());
    fOwner = nullptr;
  }

  // The cart's update opens before the playlist's and closes after it, so callbacks made while the
  // playlist's update ends still find the cart inside an update. The scope holds the lock across
  // both steps, so the owner cannot be detached between them.
  void BeginUpdate() override {
    TWriteScope write(*Lock());
    TCartPlayerControl* owner = fOwner;
    if (owner) owner->BeginStackUpdate();
    TUndoOnError undoStack([owner] {
      if (owner) owner->EndStackUpdate();
    });
    TPlaylist::BeginUpdate();
    // Declared after undoStack and therefore run before it: if push_back throws, the playlist's
    // update is undone first and the cart's second.
    TUndoOnError undoUpdate([this] { TPlaylist::EndUpdate(); });
    // A null owner is pushed as well, so nested updates stay paired and each EndUpdate pops the
    // entry of its own begin.
    fOwners.push_back(owner);
  }

  void EndUpdate() override {
    // The lock is held by this update: the owner read at its begin is alive.
    TCartPlayerControl* owner = fOwners.empty() ? nullptr : fOwners.back();
    if (!fOwners.empty()) fOwners.pop_back();
    if (owner != fOwner) owner = nullptr;  // detached meanwhile
    std::exception_ptr error;
    // The cart's update must end even when the playlist's end throws, or it would stay open. Both
    // errors are caught, and the first one is rethrown after both ends have run.
    try {
      TPlaylist::EndUpdate();
    } catch (...) {
      error = std::current_exception();
    }
    if (owner) {
      try {
        owner->EndStackUpdate();
      } catch (...) {
        if (!error) error = std::current_exception();
      }
    }
    if (error) std::rethrow_exception(error);
  }

  // Copies of a stack are plain playlists.
  TRef<IBaseList> CreateEmpty() override { return TRef<IBaseList>(CreateTemporaryPlaylist(fInstance)); }

 protected:
  void BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) override {
    // A null item, or an object that is no playlist item, is refused like an unplayable one. The
    // check precedes the base call, so a refused insertion does nothing there.
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItem);
    if (!item || !item->IsPlayable()) throw EMessage(Translate("Item is not playable."));
    TPlaylist::BeforeInsert(iItem, iMetadata, iIndex);
  }

  void BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow,
                    bool iClearing, int32_t iIndex) override {
    TPlaylist::BeforeDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
    // The cart is asked only when the base class still allows the deletion, and it can turn a yes
    // into a no but not the reverse. A detached stack has no such guard.
    if (ioAllow && fOwner) fOwner->StackBeforeDelete(Supports<IPlaylistItem>(iItem), ioAllow, iClearing);
  }

  void PostChangeMessage() override {
    // Taken before the base call, so the decision does not depend on what that call leaves in
    // fChanged.
    const bool changed = fChanged != 0;
    TPlaylist::PostChangeMessage();
    if (changed && fOwner) fOwner->StackChanged();
  }

 private:
  TCartPlayerControl* fOwner;
  // The owner of each open update (guarded by the lock).
  std::vector<TCartPlayerControl*> fOwners;
};

// ---- construction ----

TCartPlayerControl::TCartPlayerControl(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iMutex,
                                       int32_t iIndex, int32_t iCartCount)
    : TPlayerControl(iInstance, ptCartPlayer, -1, iIndex) {
  // Must precede the creation of the stack, which takes whatever GetLock() returns. Without a
  // mutex the cart keeps the lock it already has.
  if (iMutex) SetSharedLock(iMutex);
  fCommandID = "CARTWALL " + std::to_string(iIndex + 1);
  TRef<TCartPlayerControlPlaylist> stack = CreateObjectWithSharedLock<TCartPlayerControlPlaylist>(GetLock(), fInstance, this);
  fStack = TRef<IPlaylist>(stack.get());
  fStackControl = TRef<ICartPlayerControlPlaylist>(stack.get());
  fRuntimeOptions = TPlayerControlOptions{poLoopAudio, poHookMode, poResetLoop, poResetHook};
  // Each kind of trigger gets one flag per cart. A negative count becomes 0, which leaves the
  // arrays empty and makes each trigger index out of range.
  const size_t count = size_t(std::max(iCartCount, 0));
  fStartTrigger.assign(count, false);
  fStopTrigger.assign(count, false);
  fFadeTrigger.assign(count, false);
  fCaption = std::to_string(iIndex + 1);
  fEOFWarning = 0;
  fFadeDuration = 0;
  if (TRef<IConfiguration> config = Service<IConfiguration>()) {
    fEOFWarning = config->ReadInteger(MainConfigCategory, "Cartwall", "EOFWarning", 0);
    // The stored value is in thousandths: 1500 becomes 1.5.
    fFadeDuration = config->ReadInteger(MainConfigCategory, "Cartwall", "FadeDuration", 0) / 1000.0;
  }
  // The wall sets the player options; until then a cart has none.
  fOptions = TPlayerControlOptions();
}

TCartPlayerControl::~TCartPlayerControl() = default;

void TCartPlayerControl::BeforeDestruction() {
  // The stack may outlive the cart (a view may hold it): it no longer calls back.
  if (fStackControl) fStackControl->DetachOwner();
  TPlayerControl::BeforeDestruction();
}

std::string TCartPlayerControl::GetDeviceConfigID() { return "Cartwall" + std::to_string(GetIndex()); }

void TCartPlayerControl::RegisterDeviceConfigNodes() {
  TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>();
  if (!config) return;
  // The ID counts from 0 while the displayed path counts from 1: the cart with index 0 registers
  // "Cartwall0" and "Cartwall0_PFL" under "Player 1".
  const std::string id = GetDeviceConfigID();
  const std::string path = Translate("Cartwall") + "\\" +
                           FormatMessageText(Translate("Player %d"), {std::to_string(GetIndex() + 1)});
  config->AddNode(adtPlayback, id, "Cartwall", path + "\\" + Translate("Playback"), IPlaybackDevice::IID, true);
  config->AddNode(adtPlayback, id + "_PFL", "Cartwall_PFL", path + "\\" + Translate("PFL"), IPlaybackDevice::IID,
                  true);
}

// ---- the stack's guards ----

void TCartPlayerControl::StackBeforeDelete(const TRef<IPlaylistItem>& iItem, bool& ioAllow, bool iClearing) {
  // Only the loaded item needs guarding; other entries can be deleted while the cart plays.
  if (!iItem || GetItem().get() != iItem.get()) return;
  // In these states the item is closed and its deletion goes ahead. In others, such as psPlaying,
  // psEOF or psFading, the deletion is refused. Triggers are dropped only when the whole stack is
  // cleared, not when a single entry is removed.
  if (IsOneOf(fState, {psEmpty, psLoaded, psError, psPaused, psStopped})) {
    if (iClearing) ResetTriggers();
    DoClose();
  } else {
    ioAllow = false;
  }
}

// Sets every change bit, because the stack's changes are not broken down into the cart's own bits.
void TCartPlayerControl::StackChanged() { fChanged = 0xFFFFFFFFu; }

// Code that closes an item to open another entry must do both before this runs, otherwise entry 0
// is loaded instead.
void TCartPlayerControl::IncUpdateState() {
  TPlayerControl::IncUpdateState();
  // The auto-load: an empty cart with a stack loads its first entry.
  if (fState != psEmpty || IsDeleting() || !fStack) return;
  TRef<IPlaylistItem> first;
  if (fStack->GetCount() > 0) first = fStack->GetItem(0);
  if (first) DoOpen(first, true, {});
}

// The arrays are filled, not emptied, so valid indexes stay valid. The change is marked even if no
// flag was set.
void TCartPlayerControl::ResetTriggers() {
  std::fill(fStartTrigger.begin(), fStartTrigger.end(), false);
  std::fill(fStopTrigger.begin(), fStopTrigger.end(), false);
  std::fill(fFadeTrigger.begin(), fFadeTrigger.end(), false);
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

// ---- IPlayerControl as a cart does it ----

void TCartPlayerControl::Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>&) {
  TUpdateScope update(*this);
  if (!iItem || iItem.get() == GetItem().get()) return;
  // An item from outside replaces the whole stack. It is not opened here: as entry 0 it is loaded
  // by IncUpdateState once the cart is empty. The inner update makes Clear and Add one change of
  // the stack.
  if (fStack->IndexOf(TRef<IInterface>(iItem)) < 0) {
    TUpdateScope stackUpdate(*fStack);
    fStack->Clear();
    fStack->Add(TRef<IInterface>(iItem));
    return;
  }
  DoClose();
  DoOpen(iItem, true, {});
}

void TCartPlayerControl::Close() {
  TUpdateScope update(*this);
  // The loaded item is closed through StackBeforeDelete, so an item that is playing is not closed
  // by this.
  fStack->Clear();
}

bool TCartPlayerControl::FadesOnStop() { return GetItem() && GetItem()->GetOptions().Contains(pioFadeOnStop); }

// Ends playback without moving the stack on; that is left to Stop. PFL mode comes first and leaves
// playback alone, then the item's own fade option, then a plain stop.
void TCartPlayerControl::StopCommand() {
  if (fPFLMode) {
    DoSetPFL(false);
  } else if (FadesOnStop()) {
    DoFadeOut();
  } else {
    DoStop();
    DoReset();
  }
}

void TCartPlayerControl::Stop() {
  TUpdateScope update(*this);
  if (!GetItem()) return;
  StopCommand();
  // A fade runs to its end, which comes back here as the end of the item.
  if (fState == psFading) return;
  const int32_t count = fStack->GetCount();
  if (count < 2) {
    // StopCommand has reset the item only in its plain stop branch, so the other branches get
    // their reset here.
    DoReset();
    return;
  }
  OpenStackEntry(fStack->IndexOf(TRef<IInterface>(GetItem())), 1, true);
}

// A fading item advances the stack later, when its end is reported, while Stop advances it at
// once. ExecutePlayerCommand calls this only outside PFL mode.
void TCartPlayerControl::StopOrFade() {
  if (FadesOnStop())
    DoFadeOut();
  else
    Stop();
}

// Wraps at both ends. With 3 entries, 2 plus 1 gives 3 and becomes 0, and 0 minus 1 gives -1 and
// becomes 2. From -1 (nothing loaded) a forward step gives 0 and a backward step gives 2.
void TCartPlayerControl::OpenStackEntry(int32_t iFrom, int32_t iStep, bool iAsync) {
  const int32_t count = fStack->GetCount();
  if (count == 0) return;
  int32_t next = iFrom + iStep;
  if (iFrom < 0 && iStep < 0) next = count - 1;
  if (next >= count) next = 0;
  if (next < 0) next = count - 1;
  // Fetched before DoClose, so the reference keeps the item alive while the old one is closed.
  TRef<IPlaylistItem> item = fStack->GetItem(next);
  DoClose();
  DoOpen(item, iAsync, {});
}

void TCartPlayerControl::CanOpen(const TRef<IPlaylistItem>& iItem, bool& oAccept) {
  bool accept = true;
  // The base class answers into a local, so oAccept is written once, with the combined result.
  TPlayerControl::CanOpen(iItem, accept);
  TReadScope read(*this);
  oAccept = accept && iItem && IsOneOf(fState, {psEmpty, psLoaded, psError, psPaused, psStopped}) &&
            iItem->IsPlayable();
}

void TCartPlayerControl::ExecutePlayerCommand(TPlayerCommand iCommand) {
  TUpdateScope update(*this);
  // In PFL mode the start, stop and combined commands act on the PFL instead of playback. pcPause,
  // pcFadeOut, pcReset and pcClose are not redirected.
  const bool pflMode = fPFLMode;
  auto start = [&] {
    if (pflMode) {
      DoSetPFL(true);
      return;
    }
    // The cart is its own owner: "Auto PFL OFF on START" is done here.
    if (fPFL && fOptions.Contains(poAutoPFLOff)) DoSetPFL(false);
    DoStart();
  };
  auto togglePFL = [&] { DoSetPFL(!fPFL); };
  switch (iCommand) {
    case pcStart:
      start();
      break;
    case pcPause:
      DoPause();
      break;
    case pcStop:
      // Stays on the current entry, unlike the combined stop commands, which go through StopOrFade
      // and can move the stack on.
      StopCommand();
      break;
    case pcFadeOut:
      DoFadeOut();
      break;
    case pcStartPause:
      if (pflMode) togglePFL();
      else if (IsOneOf(fState, {psPlaying, psEOF})) DoPause();
      else start();
      break;
    // Only psPlaying pauses here. An item in psEOF is stopped or faded, whereas pcStartPause would
    // pause it.
    case pcPauseStop:
      if (pflMode) DoSetPFL(false);
      else if (fState == psPlaying) DoPause();
      else StopOrFade();
      break;
    // A paused cart starts again, so StopOrFade is reached only from other states, such as psEOF
    // or psError.
    case pcStartPauseStop:
      if (pflMode) togglePFL();
      else if (IsOneOf(fState, {psLoaded, psPaused})) start();
      else if (fState == psPlaying) DoPause();
      else StopOrFade();
      break;
    // psPaused counts as running, so a paused cart is stopped rather than resumed. psFading is not
    // listed and leads to a start.
    case pcStartStop:
      if (pflMode) togglePFL();
      else if (IsOneOf(fState, {psPlaying, psEOF, psError, psPaused})) StopOrFade();
      else start();
      break;
    // Fades whether or not the item has pioFadeOnStop.
    case pcStartFadeOut:
      if (pflMode) togglePFL();
      else if (IsOneOf(fState, {psPlaying, psEOF, psError, psPaused})) DoFadeOut();
      else start();
      break;
    case pcPFLOn:
      DoSetPFL(true);
      break;
    case pcPFLOff:
      DoSetPFL(false);
      break;
    case pcPFLOnOff:
      togglePFL();
      break;
    case pcReset:
      DoReset();
      break;
    case pcClose:
      fStack->Clear();
      break;
    case pcNext:
    case pcPrevious:
      // With no item loaded, -1 is passed, so pcNext opens the first entry and pcPrevious the
      // last.
      if (fStack->GetCount() >= 2)
        OpenStackEntry(GetItem() ? fStack->IndexOf(TRef<IInterface>(GetItem())) : -1, iCommand == pcNext ? 1 : -1, false);
      break;
    default:
      break;
  }
}

void TCartPlayerControl::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  // Taken before the base handler runs, since handling the message may change which control is on
  // air.
  TRef<ISourceControl> onAir = GetOnAirSourceControl();
  const bool endOfOnAir = iMessage->GetMessageType() == SOURCECONTROL_EOF && onAir &&
                          iMessage->GetSender() == onAir->GetObjectID();
  TPlayerControl::HandleMessage(iMessage);
  // The end of the item: a single item is ready again, a stack moves on.  A
  // late report of a control that was stopped meanwhile moves nothing.
  if (endOfOnAir && GetState() == psEOF) Stop();
}

// ---- ICartPlayerControl ----

bool TCartPlayerControl::GetPFLMode() {
  TReadScope read(*this);
  return fPFLMode;
}

void TCartPlayerControl::SetPFLMode(bool iValue) {
  TUpdateScope update(*this);
  if (iValue == fPFLMode) return;
  fPFLMode = iValue;
  // Leaving the mode also ends a running PFL; entering it leaves the PFL as it is.
  if (!iValue) DoSetPFL(false);
  fChanged |= PLAYER_CHANGE_STATE;
}

void TCartPlayerControl::CheckTriggerIndex(const std::vector<bool>& iArray, int32_t iIndex) {
  // An array of 8 accepts 0 to 7. Callers check inside their lock scope, before any flag is read
  // or written.
  if (iIndex < 0 || size_t(iIndex) >= iArray.size())
    throw ERangeError("Range check error: trigger index " + std::to_string(iIndex));
}

// Returns a reference into the cart, to be used only while its lock is held. Kinds other than Stop
// and Fade give the start flags.
std::vector<bool>& TCartPlayerControl::TriggerArray(TCartTriggerKind iKind) {
  switch (iKind) {
    case TCartTriggerKind::Stop: return fStopTrigger;
    case TCartTriggerKind::Fade: return fFadeTrigger;
    default: return fStartTrigger;
  }
}

bool TCartPlayerControl::GetStartTrigger(int32_t iIndex) {
  TReadScope read(*this);
  CheckTriggerIndex(fStartTrigger, iIndex);
  return fStartTrigger[size_t(iIndex)];
}

bool TCartPlayerControl::GetStopTrigger(int32_t iIndex) {
  TReadScope read(*this);
  CheckTriggerIndex(fStopTrigger, iIndex);
  return fStopTrigger[size_t(iIndex)];
}

bool TCartPlayerControl::GetFadeTrigger(int32_t iIndex) {
  TReadScope read(*this);
  CheckTriggerIndex(fFadeTrigger, iIndex);
  return fFadeTrigger[size_t(iIndex)];
}

void TCartPlayerControl::SetStartTrigger(int32_t iIndex, bool iValue) {
  TUpdateScope update(*this);
  CheckTriggerIndex(fStartTrigger, iIndex);
  // Setting the value a flag already has marks no change; the stop and fade setters do the same.
  if (fStartTrigger[size_t(iIndex)] == iValue) return;
  fStartTrigger[size_t(iIndex)] = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

void TCartPlayerControl::SetStopTrigger(int32_t iIndex, bool iValue) {
  TUpdateScope update(*this);
  CheckTriggerIndex(fStopTrigger, iIndex);
  if (fStopTrigger[size_t(iIndex)] == iValue) return;
  fStopTrigger[size_t(iIndex)] = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

void TCartPlayerControl::SetFadeTrigger(int32_t iIndex, bool iValue) {
  TUpdateScope update(*this);
  CheckTriggerIndex(fFadeTrigger, iIndex);
  if (fFadeTrigger[size_t(iIndex)] == iValue) return;
  fFadeTrigger[size_t(iIndex)] = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

TRef<IPlaylist> TCartPlayerControl::GetStack() { return fStack; }

int32_t TCartPlayerControl::GetStackIndex() {
  TReadScope read(*this);
  return GetItem() ? fStack->IndexOf(TRef<IInterface>(GetItem())) : -1;
}

// Goes through Open, so choosing the entry that is already loaded does nothing.
void TCartPlayerControl::SetStackIndex(int32_t iValue) { Open(fStack->GetItem(iValue), {}); }

// ---- XML ----

TRef<ISXMLNode> TCartPlayerControl::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TReadScope read(*this);
  TRef<ISXMLNode> slot = iDocument->CreateElement("CartSlot");
  slot->AppendChild(fStack->SaveAsXMLRenamed(iDocument, "Stack", 0));
  TRef<ISXMLNode> triggers = iDocument->CreateElement("Triggers");
  for (size_t i = 0; i < fStartTrigger.size(); ++i)
    for (TCartTriggerKind kind : {TCartTriggerKind::Start, TCartTriggerKind::Stop, TCartTriggerKind::Fade}) {
      // Only set flags are written, with the index counted from 0. A lone fade flag for index 2
      // gives one Trigger element whose player is "2".
      if (!TriggerArray(kind)[i]) continue;
      TRef<ISXMLNode> trigger = iDocument->CreateElement("Trigger");
      trigger->SetAttribute("type", CartTriggerKindText(kind));
      trigger->SetAttribute("player", std::to_string(i));
      triggers->AppendChild(trigger);
    }
  slot->AppendChild(triggers);
  return slot;
}

void TCartPlayerControl::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  // Read first: a slot that does not read changes nothing.
  ApplySlot(ReadCartSlot(fInstance, iXML, GetCartCount()));
}

void TCartPlayerControl::ApplySlot(const TCartSlotContent& iSlot) {
  TUpdateScope update(*this);
  // A cart that is playing or fading ignores the slot completely, its triggers included.
  if (IsOneOf(fState, {psPlaying, psFading})) return;
  // Ends before the cart's update, so the stack's callbacks still fall inside that one.
  TUpdateScope stackUpdate(*fStack);
  // Emptying the stack closes a loaded item and drops the old triggers, so this must come before
  // the new flags are set. A slot without a stack leaves the cart's stack empty.
  fStack->Clear();
  if (iSlot.Stack) {
    fStack->SetTitle(iSlot.Stack->GetTitle());
    fStack->SetBaseTime(iSlot.Stack->GetBaseTime());
    fStack->SetTag(iSlot.Stack->GetTag());
    fStack->Append(TRef<IBaseList>(iSlot.Stack), true);
  }
  for (const auto& [kind, index] : iSlot.Triggers) {
    std::vector<bool>& flags = TriggerArray(kind);
    // Triggers for carts this wall does not have are skipped: with 8 flags, index 9 is ignored and
    // the rest still load. Flags are only switched on here.
    if (index < 0 || size_t(index) >= flags.size()) continue;
    if (!flags[size_t(index)]) {
      flags[size_t(index)] = true;
      fChanged |= PLAYER_CHANGE_SETTINGS;
    }
  }
}

}  // namespace tessaron
