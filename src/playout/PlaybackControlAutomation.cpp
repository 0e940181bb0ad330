// Automation: the steps of the update pass in automation mode, the
// automation verbs, jumps and skipping.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/InstanceHelpers.h"
#include "framework/FastCast.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Actions.h"
#include "interfaces/Clock.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/Logger.h"
#include "interfaces/Runnable.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "playout/PlaybackControl.h"

namespace tessaron {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;
// A cut that waits for the placed item on air to be started by its deck:
// how often it looks again, and for how long at most (the report of the
// hand-over comes as the point is heard, an output latency later).
constexpr uint64_t kPlacedCutRetryMs = 10;
constexpr uint64_t kPlacedCutWaitMs = 1000;

// Runs the empty-playlist action list on the instance's worker: loading it
// reads a file, which never happens under the playback control's lock.
class TEmptyPlaylistActions : public TInterfacedObject, public virtual IRunnable {
 public:
  TEmptyPlaylistActions(const TRef<IInstanceData>& iInstance, int32_t iIndex) : fInstance(iInstance), fIndex(iIndex) {}
  void Run() override {
    try {
      if (TRef<IActionList> actions = LoadDefaultActionList(fInstance, salPlaylistEmpty)) actions->Execute(fIndex, 0);
    } catch (const std::exception& e) {
      LogTo(fInstance, lcError, e.what());
    }
  }

 private:
  TRef<IInstanceData> fInstance;
  int32_t fIndex;
};

}  // namespace

// ---- automation steps ----

bool TPlaybackControl::FinishEndedPlayers() {
  bool handled = false;
  for (auto& player : fPlayer) {
    if (!IsOneOf(player->GetState(), {psEOF, psError, psStopped})) continue;
    const int32_t index = IndexOfItem(player->GetItem());
    if (index >= 0) SetItemState(index, pisHistory);
    // Nothing of it sounds any more: closed without a stop, whose rewind
    // would seek the file under the lock only to let it go.
    player->DoClose();
    handled = true;
  }
  return handled;
}

void TPlaybackControl::MarkItemPlaying(int32_t iIndex) {
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex);
  if (!metadata) return;
  TUpdateScope update(*metadata);
  metadata->SetState(pisPlaying);
  metadata->SetStartTime(sttStarted, fInstance ? fInstance->FakeNow() : Now());
  TPlaylistItemStatusFlags flags = metadata->GetStatusFlags();
  flags.Include(pisfWasStarted);
  metadata->SetStatusFlags(flags);
}

void TPlaybackControl::FadeOutOthersFor(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || !iItem->GetOptions().Contains(pioFadeOutAll)) return;
  for (auto& player : fPlayer)
    if (player->GetState() == psPlaying && player->GetItem().get() != iItem.get()) player->DoFadeOut();
  fLiquidator->FadeOutAll(true);
}

bool TPlaybackControl::StartNextStep() {
  const TAutomationDecks decks = LookAtAutomationDecks();
  bool processed = false;
  while (decks.Any && fAutomationPlaying.load(std::memory_order_acquire) && !decks.Active && EntryCount() > 0) {
    for (auto& player : fPlayer)
      if (player->GetState() == psLoading) return false;
    const int32_t index = NextUnplayedEntry();
    if (index < 0) {
      ReportPlaylistEmpty();
      return false;
    }
    TRef<IPlaylistItem> item = DoGetPlaylistItem(index);
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
    if (PassOverEntry(item, metadata)) {
      processed = true;
      continue;
    }
    if (item->GetOptions().Contains(pioNoOverlap) && decks.Overlap) return false;
    if (!item->IsPlayable()) {
      processed = true;
      if (RunNonPlayableEntry(item, metadata)) return true;
      continue;
    }
    if (!fForceNext && WaitForFixedTime(index, item, metadata)) return processed;
    switch (StartEntry(index, item, metadata)) {
      case TEntryStart::Waiting: return processed;
      case TEntryStart::Started: return true;
      case TEntryStart::Skipped: processed = true; break;
    }
  }
  return processed;
}

TPlaybackControl::TAutomationDecks TPlaybackControl::LookAtAutomationDecks() {
  TAutomationDecks decks;
  for (auto& player : fPlayer) {
    if (player->GetOptions().Contains(poUseInAutomation)) decks.Any = true;
    const TPlayerState state = player->GetState();
    if (state == psPlaying) {
      (player->IsAfterStartNext() ? decks.Overlap : decks.Active) = true;
    } else if (state == psFading) {
      decks.Overlap = true;
      if (player->IsActive()) decks.Active = true;
    }
  }
  return decks;
}

int32_t TPlaybackControl::NextUnplayedEntry() {
  const int32_t count = EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    if (!metadata || metadata->GetState() != pisNormal) continue;
    const int32_t holder = GetPlayerOfItem(DoGetPlaylistItem(i));
    if (holder < 0 || IsOneOf(fPlayer[size_t(holder)]->GetState(), {psLoaded, psPaused})) return i;
  }
  return -1;
}

void TPlaybackControl::ReportPlaylistEmpty() {
  if (fPlaylistEmptySent) return;
  fPlaylistEmptySent = true;
  // The index the message carries, so that log readers match the two; the
  // window may number its playlists from 1.
  LogAfterUpdate(lcWarning, FormatMessageText("Playlist %d ran empty.", {std::to_string(fIndex)}));
  NotifyObserversWithData("PLAYBACKCONTROL_PLAYLISTEMPTY", {TVariant(fIndex)});
  if (fInstance) fInstance->ExecuteAsync(TRef<IRunnable>(new TEmptyPlaylistActions(fInstance, fIndex)));
}

bool TPlaybackControl::PassOverEntry(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata) {
  const bool skipped = iItem->GetOptions().Contains(pioSkipInAutomation);
  // The wait filler is flagged as not fitting before its fixed time until
  // its source is open and it plays: it is not passed over for that.
  const bool overflow = iMetadata->GetStatusFlags().Contains(pisfOverflow) && iItem.get() != fFixedTimeWait.get();
  if (!overflow && !skipped) return false;
  // Passed over without a sound: the operator is told what was skipped.
  if (!skipped) WarnPassedOver(iItem);
  if (const int32_t holder = GetPlayerOfItem(iItem); holder >= 0) fPlayer[size_t(holder)]->DoClose();
  iMetadata->SetState(pisHistory);
  return true;
}

bool TPlaybackControl::RunNonPlayableEntry(const TRef<IPlaylistItem>& iItem,
                                           const TRef<IPlaylistItemMetadata>& iMetadata) {
  if (TRef<IActionList> actions = iItem->GetStartActions()) actions->ExecuteAsync(fIndex, 0);
  if (TRef<IActionList> actions = iItem->GetStopActions()) actions->ExecuteAsync(fIndex, 0);
  if (Supports<IBreakPlaylistItem>(iItem)) {
    fAutomationPlaying.store(false, std::memory_order_release);
    FadeOutOthersFor(iItem);
    iMetadata->SetState(pisHistory);
    return true;
  }
  if (TRef<ICommandPlaylistItem> command = Supports<ICommandPlaylistItem>(iItem)) {
    // The remote controller posts the parts to its observers: nothing of it
    // runs here, under the lock.
    if (TRef<IRemoteController> remote = Service<IRemoteController>()) remote->ExecuteCommand(command->GetCommand());
    FadeOutOthersFor(iItem);
  }
  iMetadata->SetState(pisHistory);
  return false;
}

bool TPlaybackControl::WaitForFixedTime(int32_t iIndex, TRef<IPlaylistItem>& ioItem,
                                        TRef<IPlaylistItemMetadata>& ioMetadata) {
  const TPlaylistItemStatusFlags status = ioMetadata->GetStatusFlags();
  if (!status.Contains(pisfFixedStart) || !status.Contains(pisfFixedStartWait)) return false;
  // Never a sleep under the lock.  Up to half a second ahead, the update
  // thread is woken on the program's clock at the due moment and the pass
  // looks again then; further ahead, an infinite silence fills the gap until
  // the fixed-time jump.
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  const TDateTime due = ioMetadata->GetStartTime(sttCalculated);
  const double waitMs = (due - now) * kMillisecondsPerDay;
  if (waitMs > 0 && waitMs < 500.0) {
    const uint64_t wake = GetTickCount64() + uint64_t(std::llround(waitMs));
    const uint64_t armed = fFixedTimeWakeTick.load(std::memory_order_acquire);
    if (armed == 0 || wake < armed) fFixedTimeWakeTick.store(wake, std::memory_order_release);
    if (fUpdateThread) fUpdateThread->SignalEvent();
    return true;
  }
  // One wait per fixed time: when the one put in for this entry is gone
  // already (skipped by the operator), the fixed entry plays now.
  const bool waited = fFixedTimeWaitFor.get() == ioItem.get() && IndexOfItem(fFixedTimeWait) >= 0;
  if (waitMs < 500.0 || waited) return false;
  LogAfterUpdate(lcDebug, FormatMessageText("Infinite wait: %s vs. %s", {FormatDateTimeEx("hh:nn:ss.zzz", due),
                                                                       FormatDateTimeEx("hh:nn:ss.zzz", now)}));
  TRef<IPlaylistItem> silence(CreateObject<TInfiniteSilencePlaylistItem>(fInstance));
  Insert(iIndex, TRef<IInterface>(silence.get()));
  fFixedTimeWait = silence;
  fFixedTimeWaitFor = ioItem;
  ioItem = silence;
  ioMetadata = DoGetPlaylistItemMetadata(iIndex);
  return false;
}

int32_t TPlaybackControl::ChooseAutomationDeck(const TRef<IPlaylistItem>& iItem) {
  // The deck that holds the item, the single automation deck, an empty
  // automation deck, a deck that holds a later entry and is idle, in turn.
  if (const int32_t holder = GetPlayerOfItem(iItem); holder >= 0) return holder;
  if (fAutomationPlayer >= 0 && size_t(fAutomationPlayer) < fPlayer.size()) return fAutomationPlayer;
  for (size_t p = 0; p < fPlayer.size(); ++p)
    if (fPlayer[p]->GetOptions().Contains(poUseInAutomation) && fPlayer[p]->GetState() == psEmpty) return int32_t(p);
  for (int32_t i = 0; i < EntryCount(); ++i) {
    const int32_t holder = GetPlayerOfItem(DoGetPlaylistItem(i));
    if (holder >= 0 && !fPlayer[size_t(holder)]->IsActive()) return holder;
  }
  int32_t chosen = -1;
  for (int32_t i = 0; i < EntryCount(); ++i) {
    const int32_t holder = GetPlayerOfItem(DoGetPlaylistItem(i));
    if (holder >= 0 && IsOneOf(fPlayer[size_t(holder)]->GetState(), {psLoaded, psPaused})) chosen = holder;
  }
  if (chosen < 0) throw Exception("Fatal error: Did not find a player!");
  return chosen;
}

TPlaybackControl::TEntryStart TPlaybackControl::StartEntry(int32_t iIndex, const TRef<IPlaylistItem>& iItem,
                                                           const TRef<IPlaylistItemMetadata>& iMetadata) {
  const int32_t chosen = ChooseAutomationDeck(iItem);
  TOrdinaryPlayerControl& player = *fPlayer[size_t(chosen)];
  if (player.GetItem().get() != iItem.get()) {
    // Nothing changes until the item's source is at hand: the deck plays on
    // while its file is opened without the lock.
    TRef<ISourceControl> ready;
    std::string error;
    const TSourceReadiness readiness = SourceFor(iIndex, chosen, ready, error);
    if (readiness == TSourceReadiness::Waiting) {
      // A stream whose connection was begun well before its start and is
      // not up yet would hold the air for the rest of its connection
      // time-out: the next item plays instead.
      if (!StreamNotConnectedAtStart(iIndex)) return TEntryStart::Waiting;
      LogSkippedItem(iItem, Translate("The stream was not connected at its start."));
      iMetadata->SetState(pisHistory);
      return TEntryStart::Skipped;
    }
    if (readiness == TSourceReadiness::Failed) {
      LogSkippedItem(iItem, error);
      iMetadata->SetState(pisHistory);
      return TEntryStart::Skipped;
    }
    if (TRef<IPlaylistItem> old = player.GetItem())
      if (const int32_t oldIndex = IndexOfItem(old); oldIndex >= 0) SetItemState(oldIndex, pisHistory);
    if (IsOneOf(player.GetState(), {psPlaying, psFading}))
      fLiquidator->SucceedPlayerControl(TRef<IPlayerControl>(static_cast<IPlayerControl*>(&player)));
    player.DoClose();
    OpenInPlayer(chosen, iIndex, false, ready);
  }
  if (IsOneOf(player.GetState(), {psLoaded, psPaused})) {
    if (player.DoStart()) {
      MarkItemPlaying(iIndex);
      fAutomationFollowing = true;
    }
    FadeOutOthersFor(iItem);
    return TEntryStart::Started;
  }
  if (player.GetState() == psError) {
    LogSkippedItem(iItem, player.GetErrorMessage());
    iMetadata->SetState(pisHistory);
    player.DoClose();
  }
  return TEntryStart::Skipped;
}

void TPlaybackControl::LoadAutomationPlayers() {
  TNextItemFilter filter;
  filter.StatusExcluded = {pisfOverflow};
  filter.OptionsExcluded = {pioSkipInAutomation};
  filter.Capabilities = {picPlayable};
  for (size_t p = 0; p < fPlayer.size(); ++p) {
    TOrdinaryPlayerControl& player = *fPlayer[p];
    if (!player.GetOptions().Contains(poUseInAutomation)) continue;
    if (fAutomationPlayer != -1 && int32_t(p) != fAutomationPlayer) continue;
    while (player.GetState() == psEmpty) {
      const int32_t index = FindNextItem(filter);
      if (index < 0) break;
      TRef<IPlaylistItem> item = DoGetPlaylistItem(index);
      TRef<ISourceControl> ready;
      std::string error;
      // The deck stays empty while the item's file is opened without the
      // lock; the pass that follows the open loads it.
      const TSourceReadiness readiness = SourceFor(index, int32_t(p), ready, error, /*iAhead=*/true);
      if (readiness == TSourceReadiness::Waiting) break;
      if (readiness == TSourceReadiness::Ready) {
        OpenInPlayer(int32_t(p), index, false, ready);
        if (player.GetState() != psError) break;
        error = player.GetErrorMessage();
        player.DoClose();
      }
      LogSkippedItem(item, error);
      SetItemState(index, pisHistory);
    }
  }
}

void TPlaybackControl::RefillAutomationPlayers() {
  do {
    LoadAutomationPlayers();
  } while (FinishEndedPlayers());
}

bool TPlaybackControl::CleanUpHistory() {
  bool changed = false;
  int32_t i = 0;
  while (i < EntryCount()) {
    if (fMaxHistoryCount != 0 && GetTotalHistoryCount() <= fMaxHistoryCount) break;
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    if (metadata && metadata->GetState() == pisHistory) {
      if (Delete(i)) {
        changed = true;
        continue;
      }
    } else if (fOptions.Contains(plcoCleanUpHistoryTop)) {
      break;
    }
    ++i;
  }
  return changed;
}

void TPlaybackControl::UpdateLinkChainFlags() {
  // Plain pointers, as the pass holds the list's lock and the list the
  // references: no reference counting per entry of a long list.
  std::vector<IInterface*> items, metadata;
  EntryPointers(items, metadata);
  bool previousLinked = false;
  for (size_t i = 0; i < items.size(); ++i) {
    IPlaylistItemMetadata* md = FastCast<IPlaylistItemMetadata>(metadata[i]);
    IPlaylistItem* item = FastCast<IPlaylistItem>(items[i]);
    if (!md || !item) continue;
    TPlaylistItemStatusFlags flags = md->GetStatusFlags();
    const TPlaylistItemStatusFlags before = flags;
    // Played entries and entries that fail to open are no link of a chain.
    if (md->GetState() == pisHistory || flags.Contains(pisfError)) {
      flags.Exclude(pisfInLinkChain);
    } else {
      previousLinked ? flags.Include(pisfInLinkChain) : flags.Exclude(pisfInLinkChain);
      previousLinked = item->GetOptions().Contains(pioLinked);
    }
    if (!(flags == before)) md->SetStatusFlags(flags);
  }
}

void TPlaybackControl::MarkNextPlayer() {
  int32_t best = -1, bestIndex = -1;
  for (size_t p = 0; p < fPlayer.size(); ++p) {
    if (fPlayer[p]->GetState() != psLoaded) continue;
    const int32_t index = IndexOfItem(fPlayer[p]->GetItem());
    if (index >= 0 && (bestIndex < 0 || index < bestIndex)) {
      best = int32_t(p);
      bestIndex = index;
    }
  }
  for (size_t p = 0; p < fPlayer.size(); ++p) fPlayer[p]->SetIsNext(int32_t(p) == best);
}

int32_t TPlaybackControl::FindNextItem(const TNextItemFilter& iFilter) {
  TReadScope read(*this);
  const int32_t count = EntryCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    if (!item || !metadata) continue;
    if (GetPlayerOfItem(item) >= 0) continue;
    if (!iFilter.IncludeHistory && metadata->GetState() == pisHistory) continue;
    const TPlaylistItemStatusFlags status = metadata->GetStatusFlags();
    if (status.Contains(pisfError)) continue;
    if (!iFilter.Capabilities.IsEmpty() && (item->GetCapabilities() * iFilter.Capabilities).IsEmpty()) continue;
    if (iFilter.RestrictItemTypes && !iFilter.ItemTypes.Contains(item->GetItemType())) continue;
    const TPlaylistItemOptions options = item->GetOptions();
    if (!(options * iFilter.OptionsExcluded).IsEmpty()) continue;
    if (!((options * iFilter.OptionsRequired) == iFilter.OptionsRequired)) continue;
    const TPlaylistItemFlags flags = metadata->GetFlags();
    if (!(flags * iFilter.FlagsExcluded).IsEmpty()) continue;
    if (!((flags * iFilter.FlagsRequired) == iFilter.FlagsRequired)) continue;
    if (!(status * iFilter.StatusExcluded).IsEmpty()) continue;
    if (!((status * iFilter.StatusRequired) == iFilter.StatusRequired)) continue;
    bool interfaces = true;
    for (auto check : iFilter.Interfaces)
      if (!check(item.get())) interfaces = false;
    if (!interfaces) continue;
    if (iFilter.NotAfterLink) {
      int32_t above = i - 1;
      while (above >= 0 && !TakesPartInLinks(above)) --above;
      if (above >= 0 && DoGetPlaylistItem(above)->GetOptions().Contains(pioLinked)) continue;
    }
    return i;
  }
  return -1;
}

TTimeValue TPlaybackControl::GetPlayerRemaining(int32_t iPlayer) {
  TOrdinaryPlayerControl& player = *fPlayer[size_t(iPlayer)];
  TRef<IPlaylistItem> item = player.GetItem();
  if (!item || !item->IsCueable()) return 0;
  TRef<ISourceControl> control = player.GetOnAirSourceControl();
  return item->GetEffectivePlaybackEnd() - (control ? control->GetPosition() : 0);
}

// ---- automation verbs ----

bool TPlaybackControl::GetAutomation() {
  TReadScope read(*this);
  return fAutomation;
}

bool TPlaybackControl::GetAutomationPlaying() {
  TReadScope read(*this);
  return fAutomation && fAutomationPlaying.load(std::memory_order_acquire);
}

void TPlaybackControl::SetAutomation(bool iValue) {
  TUpdateScope update(*this);
  if (!fOptions.Contains(plcoAllowAutomation) || iValue == fAutomation) return;
  fAutomation = iValue;
  fAutomationPlaying.store(false, std::memory_order_release);
  fAutomationPlayer = -1;
  TTimeValue bestRemaining = -1;
  for (size_t p = 0; p < fPlayer.size(); ++p) {
    TOrdinaryPlayerControl& player = *fPlayer[p];
    if (!player.GetOptions().Contains(poIndependentPFL)) player.DoSetPFL(false);
    player.SetAutoFadeOut(iValue);
    TRef<IPlaylistItem> item = player.GetItem();
    const TPlayerState state = player.GetState();
    if (item && IsOneOf(state, {psEOF, psError})) {
      if (state == psError)
        LogSkippedItem(item, player.GetErrorMessage());
      if (const int32_t index = IndexOfItem(item); index >= 0) SetItemState(index, pisHistory);
      player.DoClose();
    }
    if (player.GetState() == psLoaded) player.DoClose();
    if (iValue && player.GetState() == psPlaying) {
      fAutomationPlaying.store(true, std::memory_order_release);
      if (fOptions.Contains(plcoAutomationSinglePlayer)) {
        const TTimeValue remaining = GetPlayerRemaining(int32_t(p));
        if (remaining > bestRemaining) {
          bestRemaining = remaining;
          fAutomationPlayer = int32_t(p);
        }
      }
    }
  }
  if (fOptions.Contains(plcoAutomationSinglePlayer) && fAutomationPlayer < 0)
    for (size_t p = 0; p < fPlayer.size(); ++p)
      if (fPlayer[p]->GetOptions().Contains(poUseInAutomation)) {
        fAutomationPlayer = int32_t(p);
        break;
      }
  fChanged |= PLAYBACKCONTROL_CHANGE_AUTOMATION;
  NotifyObserversWithData(iValue ? "PLAYBACKCONTROL_AUTOMATIONON" : "PLAYBACKCONTROL_AUTOMATIONOFF",
                          {TVariant(fIndex)});
}

void TPlaybackControl::AutomationPlay() {
  TUpdateScope update(*this);
  if (!fAutomation) return;
  if (!fAutomationPlaying.load(std::memory_order_acquire)) fAutomationFollowing = false;
  fAutomationPlaying.store(true, std::memory_order_release);
  fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
}

void TPlaybackControl::AutomationStop() {
  TUpdateScope update(*this);
  if (!fAutomation) return;
  fAutomationPlaying.store(false, std::memory_order_release);
  for (auto& player : fPlayer)
    if (player->GetState() == psPlaying) player->DoFadeOut();
  fLiquidator->FadeOutAll(true);
  fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
}

void TPlaybackControl::AutomationNext() {
  TUpdateScope update(*this);
  if (!fAutomation) return;
  fAutomationPlaying.store(true, std::memory_order_release);
  for (auto& player : fPlayer) {
    if (player->GetState() != psPlaying) continue;
    TRef<IPlaylistItem> item = player->GetItem();
    const TPlaylistItemOptions options = item ? item->GetOptions() : TPlaylistItemOptions();
    if (options.Contains(pioNoFadeOut)) continue;
    if (options.Contains(pioNoFadeOutAfterStartNext) && player->IsAfterStartNext()) continue;
    player->DoFadeOut();
  }
  fLiquidator->FadeOutAll(false);
  fChanged |= PLAYBACKCONTROL_CHANGE_PLAYING;
}

void TPlaybackControl::AutomationForceNext() {
  TUpdateScope update(*this);
  fForceNext = true;
  AutomationNext();
}

void TPlaybackControl::AutomationBreak() {
  // No lock: the item on air plays on, the next pass sees the flag.
  fAutomationPlaying.store(false, std::memory_order_release);
}

// ---- jumps ----

void TPlaybackControl::DoAutomationJump(const TRef<IPlaylistItem>& iItem, bool iSoft, bool iByTheClock) {
  TUpdateScope update(*this);
  if (!fAutomation) return;
  const int32_t target = IndexOfItem(iItem);
  if (target < 0) throw Exception("AutomationJump: Invalid item");
  // A cut by the clock fades what plays in the update that starts the fixed
  // item, so that both come in one mixed block: while the fixed item's
  // source is still being opened, what plays plays on (the update thread
  // comes back every cycle while the time is due), for a bounded while.
  const bool cut = !iSoft && iByTheClock;
  if (cut && FixedEntryStillOpening(target, iItem)) {
    if (fFixedCutHeld.get() != iItem.get()) {
      fFixedCutHeld = iItem;
      LogAfterUpdate(lcWarning,
                     FormatMessageText(Translate("\"%s\" is not ready at its fixed time: what plays goes on until "
                                                 "it can start."),
                                       {iItem->GetTitle()}));
    }
    return;
  }
  if (cut) {
    // The item placed to follow the one on air sounds, or is about to: the
    // cut lands on it once its deck plays it, a moment later.
    const uint64_t tick = GetTickCount64();
    if (fFixedCutWaits.get() != iItem.get()) {
      fFixedCutWaits = iItem;
      fFixedCutWaitSince = tick;
    }
    if (PlaceFixedCut(iItem, tick - fFixedCutWaitSince < kPlacedCutWaitMs) == TFixedCut::Wait) {
      const uint64_t wake = tick + kPlacedCutRetryMs;
      const uint64_t armed = fFixedTimeWakeTick.load(std::memory_order_acquire);
      if (armed == 0 || wake < armed) fFixedTimeWakeTick.store(wake, std::memory_order_release);
      return;
    }
    fFixedCutWaits = nullptr;
    if (fFixedCutHeld.get() == iItem.get()) {
      const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
      char late[32];
      std::snprintf(late, sizeof late, "%.1f", (now - fFixedTime) * 86400.0);
      LogAfterUpdate(lcWarning, FormatMessageText(Translate("\"%s\" starts %s s after its fixed time."),
                                                  {iItem->GetTitle(), std::string(late)}));
    }
    fFixedCutHeld = nullptr;
  }
  MarkPlayedAbove(target, false, iByTheClock);
  if (iSoft) return;
  AutomationNext();
}

bool TPlaybackControl::FixedEntryStillOpening(int32_t iIndex, const TRef<IPlaylistItem>& iItem) {
  // No start is made while a deck loads (one taking up the fixed entry
  // ahead, say).
  for (auto& player : fPlayer)
    if (player->GetState() == psLoading) return true;
  // An entry that needs no source, or one held in a deck, starts at once.
  if (!iItem->IsPlayable() || GetPlayerOfItem(iItem) >= 0 || PrebufferedOf(iIndex)) return false;
  auto request = std::find_if(fSourceRequests.begin(), fSourceRequests.end(),
                              [&](const TSourceRequest& r) { return r.Item.get() == iItem.get(); });
  // A failed open is the start's to report.
  if (request != fSourceRequests.end()) return request->Running;
  // The deck the start will choose (none found: the start reports that).
  int32_t deck = -1;
  try {
    deck = ChooseAutomationDeck(iItem);
  } catch (const std::exception&) {
    return false;
  }
  TRef<ISourceControl> ready;
  std::string error;
  return SourceFor(iIndex, deck, ready, error) == TSourceReadiness::Waiting;
}

void TPlaybackControl::AutomationJump(const TRef<IPlaylistItem>& iItem) { DoAutomationJump(iItem, false); }
void TPlaybackControl::AutomationJumpSoft(const TRef<IPlaylistItem>& iItem) { DoAutomationJump(iItem, true); }

void TPlaybackControl::SkipTo(const TRef<IPlaylistItem>& iItem) {
  TUpdateScope update(*this);
  const int32_t target = IndexOfItem(iItem);
  if (target < 0) return;
  MarkPlayedAbove(target, true);
}

void TPlaybackControl::MarkPlayedIfAllowed(int32_t iIndex, const TRef<IPlaylistItemMetadata>& iMetadata) {
  bool allow = true;
  BeforeDelete(ItemAt(iIndex), TRef<IInterface>(iMetadata.get()), allow, false, iIndex);
  if (allow) iMetadata->SetState(pisHistory);
}

void TPlaybackControl::MarkPlayedAbove(int32_t iTarget, bool iIncludeHistory, bool iWarn) {
  for (int32_t i = 0; i < iTarget && i < EntryCount(); ++i) {
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    if (!metadata || (!iIncludeHistory && metadata->GetState() == pisHistory)) continue;
    const bool unplayed = metadata->GetState() == pisNormal;
    MarkPlayedIfAllowed(i, metadata);
    if (iWarn && unplayed && metadata->GetState() == pisHistory) WarnPassedOver(DoGetPlaylistItem(i));
  }
}

void TPlaybackControl::WarnPassedOver(const TRef<IPlaylistItem>& iItem) {
  // The wait automation put in for a fixed time is its own; nobody misses it.
  if (!iItem || iItem.get() == fFixedTimeWait.get()) return;
  LogAfterUpdate(lcWarning, FormatMessageText(Translate("Passing over \"%s\": it can no longer play in its place."),
                                              {iItem->GetTitle()}));
}

}  // namespace tessaron
