// Assist mode: the steps of the update pass while the operator starts the
// decks (housekeeping of ended decks, links between items, auto-load,
// leading entries that cannot play).
//
// A linked item (pioLinked) chains into the next playable entry below it:
// when it passes its Start Next point or ends, that entry starts in the same
// deck and the old item sounds on in the liquidator.  An entry reached
// through a link is never loaded into a deck of its own.
#include <unordered_set>
#include <vector>

#include "framework/FastCast.h"
#include "framework/UpdateScope.h"
#include "playout/PlaybackControl.h"

namespace tessaron {

void TPlaybackControl::UnloadPlayer(int32_t iPlayer) {
  if (iPlayer < 0 || size_t(iPlayer) >= fPlayer.size()) return;
  TOrdinaryPlayerControl& player = *fPlayer[size_t(iPlayer)];
  const int32_t index = IndexOfItem(player.GetItem());
  player.DoClose();
  if (index >= 0) SetItemState(index, pisHistory);
}

bool TPlaybackControl::TakesPartInLinks(int32_t iIndex) {
  TRef<IPlaylistItem> item = DoGetPlaylistItem(iIndex);
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex);
  return item && metadata && metadata->GetState() != pisHistory && item->IsPlayable() &&
         !metadata->GetStatusFlags().Contains(pisfError);
}

int32_t TPlaybackControl::NextLinkMemberBelow(int32_t iIndex) {
  for (int32_t i = iIndex + 1, count = EntryCount(); i < count; ++i)
    if (TakesPartInLinks(i)) return i;
  return -1;
}

void TPlaybackControl::MarkEntryInError(int32_t iIndex, const std::string& iError) {
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(iIndex);
  if (!metadata || metadata->GetStatusFlags().Contains(pisfError)) return;
  SetItemStatusFlag(iIndex, pisfError, true);
  LogSkippedItem(DoGetPlaylistItem(iIndex), iError);
}

void TPlaybackControl::PlayerHousekeeping() {
  // A reset deck holds its item ready at its start again: the entry is
  // unplayed, not left marked as playing.
  auto reset = [this](TOrdinaryPlayerControl& iPlayer) {
    iPlayer.DoReset();
    if (iPlayer.GetState() != psLoaded) return;
    if (const int32_t entry = IndexOfItem(iPlayer.GetItem()); entry >= 0) SetItemState(entry, pisNormal);
  };
  for (size_t p = 0; p < fPlayer.size(); ++p) {
    const int32_t index = int32_t(p);
    TOrdinaryPlayerControl& player = *fPlayer[p];
    const TPlayerControlOptions options = player.GetOptions();
    switch (player.GetState()) {
      case psPlaying:
      case psFading:
        if (!player.IsActive()) FollowLink(index);
        break;
      case psEOF:
        // While the successor's source is opened, the deck keeps its item.
        if (FollowLink(index) != TLinkResult::None) break;
        if (options.Contains(poAutoUnloadEOF))
          UnloadPlayer(index);
        else if (options.Contains(poAutoStopOnEOF))
          reset(player);
        break;
      case psPaused: {
        if (!options.Contains(poAutoReleasePause)) break;
        bool othersActive = false;
        for (auto& other : fPlayer)
          if (other->IsActive()) othersActive = true;
        if (!othersActive) break;
        if (options.Contains(poAutoUnloadSTOP))
          UnloadPlayer(index);
        else
          reset(player);
        break;
      }
      case psStopped:
        if (options.Contains(poAutoUnloadSTOP))
          UnloadPlayer(index);
        else
          reset(player);
        break;
      case psError: {
        // An entry that failed to load is marked and passed over: a deck
        // that loads by itself skips it (with the warning) and takes the
        // next one; a deck the operator loaded shows the error until it is
        // closed, and automation warns when it skips the entry.
        const int32_t entry = IndexOfItem(player.GetItem());
        if (entry < 0) break;
        if (options.Contains(poAutoLoad)) {
          MarkEntryInError(entry, player.GetErrorMessage());
          player.DoClose();
        } else {
          SetItemStatusFlag(entry, pisfError, true);
        }
        break;
      }
      case psLoaded:
        // A load that worked proves the entry sound again.
        if (const int32_t entry = IndexOfItem(player.GetItem()); entry >= 0)
          SetItemStatusFlag(entry, pisfError, false);
        break;
      default: break;
    }
  }
}

TPlaybackControl::TLinkResult TPlaybackControl::FollowLink(int32_t iPlayer) {
  if (iPlayer < 0 || size_t(iPlayer) >= fPlayer.size()) return TLinkResult::None;
  TOrdinaryPlayerControl& player = *fPlayer[size_t(iPlayer)];
  TRef<IPlaylistItem> item = player.GetItem();
  if (!item || !item->GetOptions().Contains(pioLinked)) return TLinkResult::None;
  const int32_t index = IndexOfItem(item);
  if (index < 0) return TLinkResult::None;
  // A successor that cannot be opened is marked and passed over; the link
  // goes on to the next entry, so the rest of the group plays.
  int32_t from = index;
  for (;;) {
    const int32_t next = NextLinkMemberBelow(from);
    if (next < 0) return TLinkResult::None;
    TRef<IPlaylistItem> successor = DoGetPlaylistItem(next);
    const int32_t holder = GetPlayerOfItem(successor);
    // A deck the operator works with keeps its item; the link waits.
    if (holder >= 0 && holder != iPlayer && !IsOneOf(fPlayer[size_t(holder)]->GetState(), {psLoaded, psEOF, psError}))
      return TLinkResult::None;
    // Nothing changes until the successor's source is at hand: the linked
    // item plays on (or holds its end) while the file is opened without the
    // lock.
    TRef<ISourceControl> ready;
    std::string error;
    const TSourceReadiness readiness = SourceFor(next, iPlayer, ready, error);
    if (readiness == TSourceReadiness::Waiting) return TLinkResult::Waiting;
    if (readiness == TSourceReadiness::Failed) {
      MarkEntryInError(next, error);
      from = next;
      continue;
    }
    if (holder >= 0 && holder != iPlayer) fPlayer[size_t(holder)]->DoClose();
    SetItemState(index, pisHistory);
    if (IsOneOf(player.GetState(), {psPlaying, psFading}))
      fLiquidator->SucceedPlayerControl(TRef<IPlayerControl>(static_cast<IPlayerControl*>(&player)));
    player.DoClose();
    OpenInPlayer(iPlayer, next, false, ready);
    if (player.DoStart()) {
      if (const int32_t started = IndexOfItem(successor); started >= 0) MarkItemPlaying(started);
    } else if (player.GetState() == psError) {
      // The ready source could not be taken over: the deck lets the entry
      // go, and the pass goes on with the decks as they are.
      if (const int32_t failed = IndexOfItem(successor); failed >= 0)
        MarkEntryInError(failed, player.GetErrorMessage());
      player.DoClose();
    }
    return TLinkResult::Followed;
  }
}

bool TPlaybackControl::UpdateLinkedItems() {
  bool changed = false;
  // One walk over plain pointers (the pass holds the list's lock, the list
  // the references): which entries are linked now, and which of them were
  // when the step last ran (the list of those holds them, so an address is
  // never one of a freed item).  A long list without links costs one look
  // at each entry's options.
  std::vector<IInterface*> items, metadata;
  EntryPointers(items, metadata);
  std::unordered_set<IInterface*> before;
  for (int32_t i = 0, n = fLinkedItems->GetCount(); i < n; ++i) before.insert(fLinkedItems->GetListItem(i).get());
  std::vector<int32_t> linkedNow, newlyLinked, noLongerLinked;
  for (size_t i = 0; i < items.size(); ++i) {
    IPlaylistItem* item = FastCast<IPlaylistItem>(items[i]);
    if (!item) continue;
    const bool linked = item->GetOptions().Contains(pioLinked);
    if (linked) linkedNow.push_back(int32_t(i));
    const bool was = !before.empty() && before.count(items[i]) > 0;
    if (linked == was) continue;
    // Played entries take no part.
    IPlaylistItemMetadata* md = FastCast<IPlaylistItemMetadata>(metadata[i]);
    if (!md || md->GetState() == pisHistory) continue;
    (linked ? newlyLinked : noLongerLinked).push_back(int32_t(i));
  }
  // Newly linked: a successor loaded in a deck of its own goes out, it is
  // played through the link.
  for (const int32_t i : newlyLinked) {
    changed = true;
    const int32_t next = NextLinkMemberBelow(i);
    if (next < 0) continue;
    const int32_t holder = GetPlayerOfItem(DoGetPlaylistItem(next));
    if (holder >= 0 && fPlayer[size_t(holder)]->GetState() == psLoaded) fPlayer[size_t(holder)]->DoClose();
  }
  // No longer linked: the auto-loading decks loaded below go out, so that
  // auto-load fills them again in order.
  for (const int32_t i : noLongerLinked) {
    for (auto& player : fPlayer) {
      if (player->GetState() != psLoaded || !player->GetOptions().Contains(poAutoLoad)) continue;
      if (IndexOfItem(player->GetItem()) > i) player->DoClose();
    }
  }
  // The list of the linked entries is refilled only when they differ, which
  // spares it the churn of every pass.
  bool same = int32_t(linkedNow.size()) == fLinkedItems->GetCount();
  for (size_t k = 0; same && k < linkedNow.size(); ++k)
    same = fLinkedItems->GetListItem(int32_t(k)).get() == items[size_t(linkedNow[k])];
  if (!same) {
    TUpdateScope update(*fLinkedItems);
    fLinkedItems->Clear();
    for (const int32_t i : linkedNow) fLinkedItems->Add(TRef<IInterface>(items[size_t(i)]));
  }
  UpdateLinkChainFlags();
  for (auto& player : fPlayer) {
    TRef<IPlaylistItem> item = player->GetItem();
    if (item && IndexOfItem(item) >= 0) player->SetAutoFadeOut(item->GetOptions().Contains(pioLinked));
  }
  return changed;
}

bool TPlaybackControl::AutoLoadPlayers() {
  for (size_t p = 0; p < fPlayer.size(); ++p) {
    TOrdinaryPlayerControl& player = *fPlayer[p];
    const TPlayerControlOptions options = player.GetOptions();
    if (player.GetState() != psEmpty || !options.Contains(poAutoLoad)) continue;
    if (options.Contains(poAutoLoadSingle)) {
      // A single-load deck waits until no auto-loading deck holds a next item.
      bool busy = false;
      for (auto& other : fPlayer)
        if (other->GetOptions().Contains(poAutoLoad) && IsOneOf(other->GetState(), {psLoading, psLoaded}))
          busy = true;
      if (busy) continue;
    }
    if (PlayerAutoLoad(int32_t(p), true)) return true;
  }
  return false;
}

bool TPlaybackControl::CleanUpNonPlayables() {
  bool changed = false;
  const int32_t count = EntryCount();
  for (int32_t i = GetHistoryCount(); i < count; ++i) {
    TRef<IPlaylistItem> item = DoGetPlaylistItem(i);
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    if (!item || !metadata) continue;
    if (item->IsPlayable()) break;
    if (item->GetOptions().Contains(pioDontMoveToHistory)) continue;
    // Only a real move counts: an entry that already is history would
    // otherwise repeat the pass forever.
    if (metadata->GetState() == pisHistory) continue;
    metadata->SetState(pisHistory);
    changed = true;
  }
  return changed;
}

}  // namespace tessaron
