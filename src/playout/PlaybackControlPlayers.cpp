// The playback control's side of its decks: creating and binding them, the
// decks' requests (may it open, open, a command), loading, swapping,
// detached play, and the list hooks that unload decks whose item would no
// longer be the right one.
#include <algorithm>

#include "framework/FastCast.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "playout/PlaybackControl.h"
#include "playout/SourceControl.h"

namespace tessaron {

namespace {

// Neither playing nor fading, and not pre-listening.
bool IsIdle(TPlayerControl& iPlayer) {
  // A deck that is empty, loading, loaded, paused or in error counts as idle too, so the list
  // hooks may close it; one whose pre-listen is on is left alone whatever its state.
  return !IsOneOf(iPlayer.GetState(), {psPlaying, psFading}) && !iPlayer.GetPFL();
}

}  // namespace

// ---- the decks ----

int32_t TPlaybackControl::GetPlayerCount() {
  TReadScope read(*this);
  return int32_t(fPlayer.size());
}

// Decks are added and removed at the back, so those that stay keep their index. Going from 4 decks
// to 2 takes off deck 3, then deck 2; a negative count is taken as 0, and an unchanged count
// raises no change.
void TPlaybackControl::SetPlayerCount(int32_t iValue) {
  iValue = std::max(0, iValue);
  std::vector<TOwned<TOrdinaryPlayerControl>> removed;
  {
    TUpdateScope update(*this);
    if (size_t(iValue) == fPlayer.size()) return;
    while (fPlayer.size() > size_t(iValue)) {
      // Undoes the AddObserver made when the deck was created, while the deck is still in the
      // list.
      fPlayer.back()->RemoveObserver(fHandle);
      removed.push_back(std::move(fPlayer.back()));
      fPlayer.pop_back();
    }
    // The index would point past the end of the shortened list. With 2 decks left, an automation
    // deck of 2 or 3 becomes -1, which stands for none.
    if (fAutomationPlayer >= iValue) fAutomationPlayer = -1;
    for (int32_t i = int32_t(fPlayer.size()); i < iValue; ++i) {
      // The deck is handed this control's lock, and its three callbacks are set before it joins
      // fPlayer, so a deck found in the list can already put its requests to the control.
      TOwned<TOrdinaryPlayerControl> player = CreateOwnedObject<TOrdinaryPlayerControl>(fInstance, fIndex, i, GetLock());
      player->SetOnPlayerCommand(
          [this](IPlayerControl* iSender, TPlayerCommand iCommand) { PlayerPlayerCommand(iSender, iCommand); });
      player->SetOnCanOpen([this](IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem, bool& oAccept) {
        PlayerCanOpen(iSender, iItem, oAccept);
      });
      player->SetOnOpen([this](IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem,
                               const TRef<ISourceControl>& iSourceControl) {
        PlayerOpen(iSender, iItem, iSourceControl);
      });
      // A deck added while automation runs must fade at the Fade Out marker like the others;
      // PlannedChainedStart counts on that for an item no deck holds yet.
      player->SetAutoFadeOut(fAutomation);
      player->AddObserver(fHandle);
      fPlayer.push_back(std::move(player));
    }
    fChanged |= PLAYBACKCONTROL_CHANGE_PLAYERS;
  }
  // Freed after the update: a deck waits for its build threads.
  removed.clear();
}

// An index out of range is an error here, while PlayerAt answers the same index with null.
TRef<IPlayerControl> TPlaybackControl::GetPlayer(int32_t iIndex) {
  TReadScope read(*this);
  if (iIndex < 0 || size_t(iIndex) >= fPlayer.size()) throw ERangeError("Range check error");
  return TRef<IPlayerControl>(static_cast<IPlayerControl*>(fPlayer[size_t(iIndex)].get()));
}

TOrdinaryPlayerControl* TPlaybackControl::PlayerAt(int32_t iIndex) {
  TReadScope read(*this);
  if (iIndex < 0 || size_t(iIndex) >= fPlayer.size()) return nullptr;
  return fPlayer[size_t(iIndex)].get();
}

// Takes no lock of its own: its callers hold a read or update scope, and the index is good only as
// long as that scope lasts.
int32_t TPlaybackControl::PlayerIndexOf(IPlayerControl* iPlayer) const {
  for (size_t i = 0; i < fPlayer.size(); ++i)
    if (static_cast<IPlayerControl*>(fPlayer[i].get()) == iPlayer) return int32_t(i);
  return -1;
}

// Compares object identity, so a clone of an entry is not found. The null test comes first because
// a deck without an item would otherwise match a null item.
int32_t TPlaybackControl::GetPlayerOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return -1;
  TReadScope read(*this);
  for (size_t i = 0; i < fPlayer.size(); ++i)
    if (fPlayer[i]->GetItem().get() == iItem.get()) return int32_t(i);
  return -1;
}

int32_t TPlaybackControl::ItemIndexOfPlayer(int32_t iPlayer) {
  if (iPlayer < 0 || size_t(iPlayer) >= fPlayer.size()) return -1;
  return IndexOfItem(fPlayer[size_t(iPlayer)]->GetItem());
}

// A position of -1 means that there is none to show: no deck holds the entry, or its source cannot
// be cued. The deck index is set even where the state stays pbsNone, as for a deck still loading.
void TPlaybackControl::GetItemPlaybackState(int32_t iIndex, TPlaybackState& oState, TTimeValue& oPosition,
                                            int32_t& oPlayerIndex) {
  TReadScope read(*this);
  oState = pbsNone;
  oPosition = -1;
  oPlayerIndex = GetPlayerOfItem(DoGetPlaylistItem(iIndex));
  if (oPlayerIndex < 0) return;
  TOrdinaryPlayerControl& player = *fPlayer[size_t(oPlayerIndex)];
  switch (player.GetState()) {
    case psLoaded:
    case psStopped: oState = pbsBuffered; break;
    case psPlaying: oState = pbsPlaying; break;
    case psPaused: oState = pbsPaused; break;
    case psFading: oState = pbsFading; break;
    case psEOF: oState = pbsEOF; break;
    case psError: oState = pbsError; break;
    default: oState = pbsNone; break;
  }
  if (TRef<ISourceControl> control = player.GetOnAirSourceControl(); control && control->IsCueable())
    oPosition = control->GetPosition();
}

// Unlike GetItemPlaybackState, this reports a deck only while it plays or fades, and gives 0
// rather than -1 for a missing position. The outputs are set first, so each early return leaves a
// complete inactive answer.
void TPlaybackControl::GetItemPlaybackInfo(int32_t iIndex, bool& oActive, TTimeValue& oPosition,
                                           TTimeValue& oStartPosition, TDateTime& oStartTime) {
  oActive = false;
  oPosition = 0;
  oStartPosition = 0;
  oStartTime = 0;
  const int32_t player = GetPlayerOfItem(DoGetPlaylistItem(iIndex));
  if (player < 0) return;
  TOrdinaryPlayerControl& deck = *fPlayer[size_t(player)];
  if (!IsOneOf(deck.GetState(), {psPlaying, psFading})) return;
  TRef<ISourceControl> control = deck.GetOnAirSourceControl();
  if (!control) return;
  oActive = true;
  oPosition = control->IsCueable() ? control->GetPosition() : 0;
  oStartPosition = control->GetStartPosition();
  oStartTime = control->GetStartTime();
}

bool TPlaybackControl::IsAnyPlayerActive() {
  TReadScope read(*this);
  for (auto& player : fPlayer)
    if (player->IsActive()) return true;
  return false;
}

// Can return -1, when the deck marked as next holds an item that is not in the list; callers that
// insert at the result raise it to 0 first.
int32_t TPlaybackControl::GetNextIndex() {
  TReadScope read(*this);
  int32_t largest = -1;
  for (auto& player : fPlayer) {
    const int32_t index = IndexOfItem(player->GetItem());
    if (player->GetIsNext()) return index;
    largest = std::max(largest, index);
  }
  // Without a deck marked as next, the place is right behind the last entry held by a deck, but
  // not inside the history. Decks on entries 3 and 5 with 2 history entries give 6; no entry in a
  // deck and 4 history entries give 4.
  return std::max(largest + 1, GetHistoryCount());
}

// ---- loading ----

void TPlaybackControl::OpenInPlayer(int32_t iPlayer, int32_t iIndex, bool iAsync) {
  OpenInPlayer(iPlayer, iIndex, iAsync, PrebufferedOf(iIndex));
}

// iReady may be null. The entry's reference is dropped only if the deck now holds that very
// control; if it did not take it, the entry keeps its prebuffered source.
void TPlaybackControl::OpenInPlayer(int32_t iPlayer, int32_t iIndex, bool iAsync, const TRef<ISourceControl>& iReady) {
  TOrdinaryPlayerControl& player = *fPlayer[size_t(iPlayer)];
  player.DoOpen(DoGetPlaylistItem(iIndex), iAsync, iReady);
  // The deck owns a control it took over: the entry lets it go, so that it
  // (a stream's connection with it) ends with the deck's use of it.
  if (iReady && player.GetOnAirSourceControl().get() == iReady.get())
    if (TRef<IActivePlaylistItemMetadata> metadata = FastSupports<IActivePlaylistItemMetadata>(MetadataAt(iIndex)))
      metadata->SetSourceControl(nullptr);
}

// Fills an empty deck with the next suitable entry and tries further entries until one opens or
// none is left. Returns false if the deck was not empty or nothing could be opened.
bool TPlaybackControl::PlayerAutoLoad(int32_t iPlayer, bool iAsync) {
  TUpdateScope update(*this);
  if (iPlayer < 0 || size_t(iPlayer) >= fPlayer.size()) return false;
  TOrdinaryPlayerControl& player = *fPlayer[size_t(iPlayer)];
  if (player.GetState() != psEmpty) return false;
  TNextItemFilter filter;
  filter.NotAfterLink = true;
  filter.Capabilities = {picPlayable};
  filter.RestrictItemTypes = true;
  filter.ItemTypes = player.GetAutoLoadItemTypes();
  for (;;) {
    const int32_t index = FindNextItem(filter);
    if (index < 0) return false;
    std::string error = "Unknown error";
    try {
      OpenInPlayer(iPlayer, index, iAsync);
      // With iAsync a load that has merely begun counts as success, so an error it meets later is
      // not dealt with in this loop. A synchronous load is judged by the state the deck is in now.
      if (iAsync || player.GetState() != psError) return true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The next search passes over the entry that failed.
    MarkEntryInError(index, player.GetState() == psError ? player.GetErrorMessage() : error);
    // Leaves the deck empty for the next try, and also when the search then finds nothing more.
    if (player.GetState() == psError) player.DoClose();
  }
}

// True means that a load is under way and iThen waits in fLoadsOnDemand for FinishLoadsOnDemand.
// False means that the caller carries on with the command itself: either nothing was found, or the
// deck took over a prebuffered source at once and is ready now.
bool TPlaybackControl::LoadOnDemand(int32_t iPlayer, TPlayerCommand iThen) {
  TOrdinaryPlayerControl& player = *fPlayer[size_t(iPlayer)];
  TNextItemFilter filter;
  filter.NotAfterLink = true;
  filter.Capabilities = {picPlayable};
  filter.RestrictItemTypes = true;
  filter.ItemTypes = player.GetAutoLoadItemTypes();
  for (;;) {
    const int32_t index = FindNextItem(filter);
    if (index < 0) return false;
    // A prebuffered control is taken over at once; without one the deck
    // opens the file on its build thread.
    OpenInPlayer(iPlayer, index, true);
    if (player.GetState() == psLoading) {
      // Keeps one waiting command for each deck. A record left from an earlier load of this deck
      // gives way, so that its command cannot run on the new item.
      std::erase_if(fLoadsOnDemand, [&](const TLoadOnDemand& l) { return l.Player == iPlayer; });
      fLoadsOnDemand.push_back({iPlayer, DoGetPlaylistItem(index), iThen});
      return true;
    }
    // Neither loading nor in error: the item is already in the deck, and the caller gives the
    // command without a wait.
    if (player.GetState() != psError) return false;
    // The next search passes over the entry that failed.
    MarkEntryInError(index, player.GetErrorMessage());
    player.DoClose();
  }
}

void TPlaybackControl::FinishLoadsOnDemand() {
  if (fLoadsOnDemand.empty()) return;
  std::vector<TLoadOnDemand> loads;
  // The list is emptied before the loop because the loop adds to it: a load still running is put
  // back, and a failed one may queue the next entry through LoadOnDemand.
  loads.swap(fLoadsOnDemand);
  for (const TLoadOnDemand& load : loads) {
    // The number of decks may have shrunk since the command was queued.
    if (load.Player < 0 || size_t(load.Player) >= fPlayer.size()) continue;
    TOrdinaryPlayerControl& player = *fPlayer[size_t(load.Player)];
    // The operator's command holds only for the item loaded for it, in assist mode.
    if (fAutomation || player.GetItem().get() != load.Item.get()) continue;
    const int32_t index = IndexOfItem(load.Item);
    // A deck in a state not named here, such as one already playing, lets the waiting command
    // lapse.
    switch (player.GetState()) {
      case psLoading: fLoadsOnDemand.push_back(load); break;
      case psLoaded:
        if (load.Then == pcPFLOn) {
          player.DoSetPFL(true);
        } else if (player.DoStart() && index >= 0) {
          // Marked only once DoStart has succeeded, so an item that did not start stays unplayed.
          MarkItemPlaying(index);
        }
        break;
      case psError:
        // As a load under the command would: the entry is marked, the next one tried.
        if (index >= 0) MarkEntryInError(index, player.GetErrorMessage());
        player.DoClose();
        // False with a loaded deck means that the next entry came from its prebuffered source. No
        // later pass would carry out the command for it, so it is done here.
        if (!LoadOnDemand(load.Player, load.Then) && player.GetState() == psLoaded) {
          if (load.Then == pcPFLOn)
            player.DoSetPFL(true);
          else if (player.DoStart())
            if (const int32_t entry = IndexOfItem(player.GetItem()); entry >= 0) MarkItemPlaying(entry);
        }
        break;
      default: break;
    }
  }
}

// Empties the idle decks whose entry stands at iIndex or behind it, so that they can be loaded
// again in the new order. For iIndex 4 a deck with entry 6 is closed and one with entry 3 stays.
// In assist mode a deck without poAutoLoad keeps what the operator put there.
void TPlaybackControl::CloseLoadedPlayersFrom(int32_t iIndex) {
  for (auto& player : fPlayer) {
    if (!IsIdle(*player) || !(fAutomation || player->GetOptions().Contains(poAutoLoad))) continue;
    const int32_t index = IndexOfItem(player->GetItem());
    if (index >= 0 && index >= iIndex) player->DoClose();
  }
}

// ---- the decks' requests ----

void TPlaybackControl::PlayerCanOpen(IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem, bool& oAccept) {
  // Refusal is the default, and each early return below relies on it.
  oAccept = false;
  TReadScope read(*this);
  const int32_t asking = PlayerIndexOf(iSender);
  if (asking < 0 || !iItem) return;
  const TPlayerState state = fPlayer[size_t(asking)]->GetState();
  if (IsOneOf(state, {psPlaying, psFading}) || fAutomation || !iItem->IsPlayable()) return;
  const int32_t index = IndexOfItem(iItem);
  if (index < 0) {
    // An item from outside the list is held by no other entry's deck, so only the asking deck's
    // state counts; PlayerOpen puts a copy of it into the list.
    oAccept = IsOneOf(state, {psEmpty, psLoaded, psError, psPaused});
    return;
  }
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
  // An entry inside a link chain follows the one before it and is not opened by itself.
  if (metadata && metadata->GetStatusFlags().Contains(pisfInLinkChain)) return;
  // An entry no deck holds may be opened. One held by another deck may move if that deck is
  // loaded, paused or in error; one the asking deck holds already is refused.
  const int32_t holder = GetPlayerOfItem(iItem);
  if (holder < 0) {
    oAccept = true;
  } else if (holder != asking && IsOneOf(fPlayer[size_t(holder)]->GetState(), {psLoaded, psError, psPaused})) {
    oAccept = true;
  }
}

void TPlaybackControl::PlayerOpen(IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem,
                                  const TRef<ISourceControl>& iSourceControl) {
  TUpdateScope update(*this);
  bool accept = false;
  // The question is put again under the update, where the answer cannot go stale before the deck
  // is opened.
  PlayerCanOpen(iSender, iItem, accept);
  if (!accept) throw EMessage(Translate("Cannot open item."));
  const int32_t asking = PlayerIndexOf(iSender);
  TRef<IPlaylistItem> item = iItem;
  int32_t index = IndexOfItem(item);
  if (index < 0) {
    // The list gets its own copy, so the item dropped on the deck stays with whoever handed it
    // over.
    item = Supports<IPlaylistItem>(item->Clone());
    index = std::max(GetNextIndex(), 0);
    Insert(index, TRef<IInterface>(item.get()));
    // Looked up again rather than assumed, because the list decides where the entry ends up.
    index = IndexOfItem(item);
  } else if (const int32_t holder = GetPlayerOfItem(item); holder >= 0) {
    // The entry moves from one deck to the other. If two decks held it, GetPlayerOfItem would find
    // only the first.
    fPlayer[size_t(holder)]->DoClose();
  }
  // Opening an entry by hand makes it unplayed again, even if it was in the history.
  SetItemState(index, pisNormal);
  TOrdinaryPlayerControl& player = *fPlayer[size_t(asking)];
  // The state is read afresh: the insertion above may already have closed this deck through
  // BeforeInsert.
  if (player.GetState() != psEmpty) player.DoClose();
  OpenInPlayer(asking, index, true);
}

// Pre-listen commands come first because they can be allowed while automation runs; the other
// commands are dropped then. Start, stop and the like change the deck first and the entry's state
// after it.
void TPlaybackControl::PlayerPlayerCommand(IPlayerControl* iSender, TPlayerCommand iCommand) {
  TUpdateScope update(*this);
  const int32_t index = PlayerIndexOf(iSender);
  if (index < 0) return;
  TOrdinaryPlayerControl& player = *fPlayer[size_t(index)];
  const TPlayerControlOptions options = player.GetOptions();
  switch (iCommand) {
    case pcPFLOn:
      if (options.Contains(poIndependentPFL) || !fAutomation) {
        // If a load begins, FinishLoadsOnDemand switches the pre-listen on once the item is in the
        // deck. Otherwise the command goes on to the deck as it stands.
        if (!fAutomation && player.GetState() == psEmpty && options.Contains(poAutoLoadOnDemand) &&
            LoadOnDemand(index, pcPFLOn))
          return;
        player.DoSetPFL(true);
      }
      return;
    case pcPFLOff: player.DoSetPFL(false); return;
    default: break;
  }
  // Automation drives the decks itself.
  if (fAutomation) return;
  switch (iCommand) {
    case pcStart: {
      if (options.Contains(poAutoPFLOff)) player.DoSetPFL(false);
      // Leaves only if a load is under way. A deck filled at once from a prebuffered source goes
      // on to the start below.
      if (player.GetState() == psEmpty && options.Contains(poAutoLoadOnDemand) && LoadOnDemand(index, pcStart))
        break;
      if (player.DoStart())
        if (const int32_t entry = IndexOfItem(player.GetItem()); entry >= 0) MarkItemPlaying(entry);
      break;
    }
    case pcPause:
      // A paused entry counts as unplayed again, unless the deck refused the pause.
      if (player.DoPause())
        if (const int32_t entry = IndexOfItem(player.GetItem()); entry >= 0) SetItemState(entry, pisNormal);
      break;
    case pcStop: {
      TRef<IPlaylistItem> item = player.GetItem();
      TRef<ISourceControl> control = player.GetOnAirSourceControl();
      // With a grace period of 3, a stop after 2 pauses and resets the deck, while a stop at
      // exactly 3 is an ordinary one. A period of 0 turns this off, and an item that cannot be
      // cued is stopped the ordinary way.
      if (fGracePeriod > 0 && item && control && item->IsCueable() &&
          control->GetPlaybackDuration() < fGracePeriod) {
        // Stopped right after its start: the item stays ready and unplayed.
        if (player.DoPause())
          if (const int32_t entry = IndexOfItem(item); entry >= 0) SetItemState(entry, pisNormal);
        // Comes after the pause, so the deck no longer plays when it goes back to the start.
        player.DoReset();
        break;
      }
      if (item && item->GetOptions().Contains(pioFadeOnStop))
        player.DoFadeOut();
      else
        player.DoStop();
      break;
    }
    case pcFadeOut: player.DoFadeOut(); break;
    case pcReset: player.DoReset(); break;
    case pcClose: {
      const TPlayerState state = player.GetState();
      // A deck that plays, fades or is still loading ignores the command.
      if (!IsOneOf(state, {psLoaded, psEOF, psError, psPaused, psStopped})) break;
      // Fetched before the close, since the deck no longer tells its item afterwards and the entry
      // may yet have to go to the history.
      TRef<IPlaylistItem> item = player.GetItem();
      player.DoClose();
      // A deck closed while loaded has its own option, so an item that was not played can stay in
      // the list while played ones go to the history.
      const bool history = state == psLoaded ? options.Contains(poHistoryOnCloseLoaded)
                                             : options.Contains(poHistoryOnClose);
      if (history)
        if (const int32_t entry = IndexOfItem(item); entry >= 0) SetItemState(entry, pisHistory);
      break;
    }
    default: break;
  }
}

// ---- operator verbs ----

void TPlaybackControl::AssistNext() {
  TUpdateScope update(*this);
  if (fAutomation) return;
  int32_t best = -1, bestIndex = -1;
  for (size_t i = 0; i < fPlayer.size(); ++i) {
    if (fPlayer[i]->GetState() != psLoaded) continue;
    const int32_t index = IndexOfItem(fPlayer[i]->GetItem());
    // The loaded deck with the earliest entry wins, whatever the order of the decks: with deck 0
    // on entry 7 and deck 1 on entry 5, deck 1 starts. Items that are not in the list are passed
    // over.
    if (index >= 0 && (bestIndex < 0 || index < bestIndex)) {
      best = int32_t(i);
      bestIndex = index;
    }
  }
  if (best < 0) return;
  // The new item starts before the others fade, so the two overlap. If no deck is loaded, the
  // return above keeps what plays from being faded out into silence.
  fPlayer[size_t(best)]->Start();
  for (size_t i = 0; i < fPlayer.size(); ++i)
    if (int32_t(i) != best && fPlayer[i]->GetState() == psPlaying) fPlayer[i]->DoFadeOut();
}

void TPlaybackControl::SwapPlayers(int32_t iPlayer1, int32_t iPlayer2) {
  TUpdateScope update(*this);
  const int32_t count = int32_t(fPlayer.size());
  if (iPlayer1 < 0 || iPlayer2 < 0 || iPlayer1 >= count || iPlayer2 >= count || iPlayer1 == iPlayer2) return;
  TOrdinaryPlayerControl& a = *fPlayer[size_t(iPlayer1)];
  TOrdinaryPlayerControl& b = *fPlayer[size_t(iPlayer2)];
  if (a.GetState() == psPlaying || b.GetState() == psPlaying) return;
  // Items and controls are collected before either deck is closed, because closing makes a deck
  // let go of both.
  TRef<IPlaylistItem> itemA = a.GetItem();
  TRef<IPlaylistItem> itemB = b.GetItem();
  // No file is opened under the lock: a deck's control that stands at its
  // start moves over to the other deck, else the entry's prebuffered one;
  // without either the deck opens the item on its build thread.
  auto ready = [&](TOrdinaryPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem) {
    TRef<ISourceControl> control = iPlayer.GetOnAirSourceControl();
    // A control that has moved on from its start, such as a paused one, is not handed over: the
    // other deck would take up the item in the middle.
    if (control && control->GetState() == scsStopped) return control;
    const int32_t index = IndexOfItem(iItem);
    return index >= 0 ? PrebufferedOf(index) : TRef<ISourceControl>();
  };
  TRef<ISourceControl> controlA = itemA ? ready(a, itemA) : TRef<ISourceControl>();
  TRef<ISourceControl> controlB = itemB ? ready(b, itemB) : TRef<ISourceControl>();
  // Both decks are closed before either opens, so that neither item is in two decks at once.
  a.DoClose();
  b.DoClose();
  auto open = [&](TOrdinaryPlayerControl& iPlayer, const TRef<IPlaylistItem>& iItem,
                  const TRef<ISourceControl>& iControl) {
    if (!iItem) return;
    // An item outside the list has no entry whose prebuffered source would have to be released, so
    // it goes straight to the deck.
    const int32_t index = IndexOfItem(iItem);
    if (index >= 0)
      OpenInPlayer(PlayerIndexOf(&iPlayer), index, true, iControl);
    else
      iPlayer.DoOpen(iItem, true, iControl);
  };
  open(a, itemB, controlB);
  open(b, itemA, controlA);
  // A control neither deck took goes once the lock is let go.
  CallAfterUpdate([keep = std::vector<TRef<ISourceControl>>{controlA, controlB}] {});
}

// Plays an item without a deck and without touching the list. If building or starting it throws,
// nothing has been added yet.
void TPlaybackControl::PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) {
  if (!iItem || !iItem->IsPlayable()) throw Exception(Translate("Item is not playable."));
  // Built and started outside the lock: opening reads the file.
  TRef<ISourceControl> control(CreateObject<TOnAirSourceControl>(fInstance, iItem, iDevice, TRef<IPlaybackDeviceList>()));
  control->Play();
  TUpdateScope update(*this);
  // The liquidator gets the control because no deck holds it and the local reference ends here;
  // ReleaseBackgroundSources has the liquidator let go of what it was given.
  fLiquidator->AddSourceControl(control);
}

void TPlaybackControl::ReleaseBackgroundSources() {
  TUpdateScope update(*this);
  fLiquidator->ReleaseAll();
}

void TPlaybackControl::MarkItemPlayed(const TRef<IPlaylistItem>& iItem) {
  TUpdateScope update(*this);
  const int32_t index = IndexOfItem(iItem);
  if (index < 0) return;
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
  // An entry already in the history is left alone, so that marking it twice has no further effect.
  if (!metadata || metadata->GetState() == pisHistory) return;
  MarkPlayedIfAllowed(index, metadata);
}

void TPlaybackControl::MarkItemUnplayed(const TRef<IPlaylistItem>& iItem) {
  TUpdateScope update(*this);
  const int32_t index = IndexOfItem(iItem);
  if (index < 0) return;
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
  if (!metadata || metadata->GetState() != pisHistory) return;
  metadata->SetState(pisNormal);
  // The entry is due again ahead of what the decks hold. With entry 2 made unplayed, an
  // automatically loaded deck on entry 5 is closed, so that entry 2 can come first.
  CloseLoadedPlayersFrom(index);
}

void TPlaybackControl::CreatePrebufferSourceControl(const TRef<IPlaylistItem>& iItem,
                                                    const TRef<IActivePlaylistItemMetadata>&,
                                                    TRef<ISourceControl>& oSourceControl) {
  std::string node;
  {
    TReadScope read(*this);
    // The source is built for the deck likely to play it: automation's current deck if there is
    // one, else deck 0. If that deck does not exist, a name is made up from the indexes, so
    // control 1 without decks gives Player1_0.
    int32_t player = fAutomation && fAutomationPlayer >= 0 ? fAutomationPlayer : 0;
    if (size_t(player) < fPlayer.size())
      node = fPlayer[size_t(player)]->GetDeviceConfigID();
    else
      node = "Player" + std::to_string(fIndex) + "_" + std::to_string(player);
  }
  // When it began tells automation whether a stream's connection was begun
  // ahead of its start; that it runs tells the pass to wait for it rather
  // than build the same source again.  It is forgotten only when its result
  // has reached the entry (PrebufferBuildEnded), so that no pass falls in
  // between.
  {
    std::lock_guard g(fOpenersLock);
    fPrebufferStarts.emplace_back(iItem.get(), GetTickCount64());
  }
  // Built with neither scope above still held, so a slow file or stream does not block the decks
  // through them.
  oSourceControl = BuildSourceControl(iItem, node);
}

void TPlaybackControl::PrebufferBuildEnded(const TRef<IPlaylistItem>& iItem) {
  {
    // Entries are keyed by the item's address alone, and every note for this item goes, however
    // many builds were noted.
    std::lock_guard g(fOpenersLock);
    std::erase_if(fPrebufferStarts, [&](const auto& e) { return e.first == iItem.get(); });
  }
  // The pass that follows this update takes up the source or the error: a
  // deck may be waiting for it.
  fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
}

// ---- list hooks ----

void TPlaybackControl::BeforeInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  // Runs while the old numbering still holds: the entry now at iIndex is the first that will stand
  // behind the new one.
  CloseLoadedPlayersFrom(iIndex);
  TBasePlaybackControl::BeforeInsert(iItem, iMetadata, iIndex);
}

void TPlaybackControl::BeforeMove(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t oldIndex,
                                  int32_t newIndex) {
  // Only entries between the two places change their order. Moving entry 2 to 5 closes idle
  // automatic decks on entries 2 to 5, while decks on 1 and 6 keep theirs.
  const int32_t low = std::min(oldIndex, newIndex), high = std::max(oldIndex, newIndex);
  for (auto& player : fPlayer) {
    if (!IsIdle(*player) || !(fAutomation || player->GetOptions().Contains(poAutoLoad))) continue;
    const int32_t index = IndexOfItem(player->GetItem());
    if (index >= low && index <= high) player->DoClose();
  }
  TBasePlaybackControl::BeforeMove(iItem, iMetadata, oldIndex, newIndex);
}

void TPlaybackControl::BeforeDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool& ioAllow,
                                    bool iClearing, int32_t iIndex) {
  if (IsDeleting()) return;
  // Compared as the plain interface pointer, the form in which the list hands its entries over.
  IInterface* entry = iItem.get();
  for (auto& player : fPlayer) {
    TRef<IPlaylistItem> held = player->GetItem();
    if (!held || static_cast<IInterface*>(held.get()) != entry) continue;
    // A deck still loading the entry is not busy with it: auto-load must not
    // keep an entry that a new playlist or a jump replaces.
    if (IsOneOf(player->GetState(), {psEmpty, psLoading, psLoaded, psError, psPaused})) {
      player->DoClose();
    } else {
      // The deck is still using the entry, for example playing or fading it, so the deletion is
      // refused.
      ioAllow = false;
      return;
    }
  }
  if (fAutomation) return;
  // Assist mode: a linked entry above makes the entry below its successor.
  const int32_t count = EntryCount();
  // Entries that take no part in links are skipped on both sides, so the neighbours found are
  // those that a link would join after the deletion.
  int32_t above = iIndex - 1;
  while (above >= 0 && !TakesPartInLinks(above)) --above;
  int32_t below = iIndex + 1;
  while (below < count && !TakesPartInLinks(below)) ++below;
  // With a linked entry A, then X, then B, deleting X makes B the follower of A. A deck that has B
  // loaded by itself is closed, since automatic loading does not pick an entry behind a link.
  if (above >= 0 && below < count && DoGetPlaylistItem(above)->GetOptions().Contains(pioLinked)) {
    const int32_t holder = GetPlayerOfItem(DoGetPlaylistItem(below));
    if (holder >= 0 && fPlayer[size_t(holder)]->GetState() == psLoaded) fPlayer[size_t(holder)]->DoClose();
  }
  TBasePlaybackControl::BeforeDelete(iItem, iMetadata, ioAllow, iClearing, iIndex);
}

void TPlaybackControl::AfterDelete(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, bool iClearing,
                                   int32_t iIndex) {
  // Automation's own wait filler is nothing the operator could want back.
  const bool ownWait = fFixedTimeWait && iItem.get() == static_cast<IInterface*>(fFixedTimeWait.get());
  // Clearing the list or taking down the control does not fill the bin; only entries deleted
  // singly go there, together with their metadata.
  if (!IsDeleting() && !iClearing && !ownWait && fOptions.Contains(plcoUseRecycleBin) && fToRecycleBin)
    fToRecycleBin->AddWithMetadata(iItem, iMetadata);
  TBasePlaybackControl::AfterDelete(iItem, iMetadata, iClearing, iIndex);
}

void TPlaybackControl::LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) {
  // Tells AfterInsert that the entries now arriving bring their own state. It is reset on failure
  // as well, or later insertions would keep an old played state.
  fLoadingXML = true;
  try {
    TBasePlaybackControl::LoadFieldsFromXML(iNode);
  } catch (...) {
    fLoadingXML = false;
    throw;
  }
  fLoadingXML = false;
}

void TPlaybackControl::AfterInsert(const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata, int32_t iIndex) {
  TBasePlaybackControl::AfterInsert(iItem, iMetadata, iIndex);
  if (fToRecycleBin) {
    // An entry brought back from the bin is taken out of it, so that it does not stand in both
    // lists.
    const int32_t recycled = fToRecycleBin->IndexOf(iItem);
    if (recycled >= 0) fToRecycleBin->Delete(recycled);
  }
  // An entry read from a desktop keeps its history; every other comes in unplayed.
  if (TRef<IPlaylistItemMetadata> metadata = FastSupports<IPlaylistItemMetadata>(iMetadata); metadata && !fLoadingXML) {
    // Start time and state are reset together, so that an entry moved in from elsewhere does not
    // look played or still show when it last ran.
    metadata->SetStartTime(sttStarted, -1);
    metadata->SetState(pisNormal);
  }
  fPlaylistEmptySent = false;
}

}  // namespace tessaron
