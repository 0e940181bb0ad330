// Automation: the next item's start placed ahead on the output's time line.
//
// The next item is loaded (prebuffered) long before the playing one reaches
// its Start Next point, and that point is known: the next item's source is
// handed to its output with the frame at which it must begin, so that it
// sounds there whether the report of the point reaches the pass at once or
// a buffer later.  The start the pass makes on that report then only
// confirms the placement; a start for any other reason (the operator, a
// jump) takes it back and starts at once.
#include <algorithm>

#include "framework/FastCast.h"
#include "interfaces/AudioSource.h"
#include "interfaces/Clock.h"
#include "playout/PlaybackControl.h"

namespace tessaron {

namespace {

// A re-try of a point not known yet (its item's first block is not mixed).
constexpr uint64_t kPlacementRetryMs = 20;
// A placed item this short or shorter (from its start to where it hands
// over) has the entry behind it placed too: it may end before the pass that
// sees it on air, an output latency after its start, could place that one.
constexpr TTimeValue kChainSeconds = 2.0;

// Where the item on air hands over: its Start Next point, else, when its
// deck fades it out at its Fade Out marker, that marker (a deck that fades
// by itself is no longer the one automation waits for), else its end (its
// Cue Out, else the end of its file).  A deck in hook mode fades at other
// points: it hands over at its end.  oAtEnd: the item ends at the point.
bool HandOverPoint(const TRef<IPlaylistItem>& iItem, const TRef<IAudioSource>& iSource, bool iFadesAtFadeOut,
                   TTimeValue& oPoint, bool& oAtEnd) {
  oAtEnd = false;
  if (!iItem->IsCueable()) return false;
  const TTimeValue cueIn = iItem->GetCuePosition(ptCueIn);
  const TTimeValue cueOut = iItem->GetCuePosition(ptCueOut);
  const TTimeValue startNext = iItem->GetCuePosition(ptStartNext);
  const TTimeValue fadeOut = iItem->GetCuePosition(ptFadeOut);
  TTimeValue end = iSource->GetDuration();
  if (cueOut > 0 && cueOut >= cueIn && cueOut < end) end = cueOut;
  if (startNext > 0 && startNext >= cueIn && startNext <= end) {
    oPoint = startNext;
    return true;
  }
  if (iFadesAtFadeOut && fadeOut > 0 && fadeOut >= cueIn && fadeOut < end) {
    oPoint = fadeOut;
    return true;
  }
  oPoint = end;
  oAtEnd = true;
  return end > 0;
}

// Whether a deck fades its item out when it reaches its Fade Out marker.
bool FadesAtFadeOut(TOrdinaryPlayerControl& iDeck) {
  return (iDeck.GetAutoFadeOut() || iDeck.GetOptions().Contains(poAutoFadeOut)) && !iDeck.GetHookMode();
}

}  // namespace

TPlaybackControl::TPlacedStart TPlaybackControl::PlannedStart(bool& oRetry) {
  oRetry = false;
  if (!fAutomation || !fAutomationPlaying.load(std::memory_order_acquire) || fForceNext) return {};
  // Exactly one deck plays before its point; none opens or fades as the
  // one that must end first.
  TOrdinaryPlayerControl* onAir = nullptr;
  for (auto& player : fPlayer) {
    const TPlayerState state = player->GetState();
    if (state == psLoading) return {};
    if (state == psFading && player->IsActive()) return {};
    if (state != psPlaying || player->IsAfterStartNext()) continue;
    if (onAir) return {};
    onAir = player.get();
  }
  // A deck that loops its item never hands over.
  if (!onAir || onAir->GetOptions().Contains(poLoopAudio)) return {};
  const int32_t index = NextUnplayedEntry();
  if (index < 0) return {};
  TRef<IPlaylistItem> item = DoGetPlaylistItem(index);
  TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(index);
  if (!MayPlaceEntry(item, metadata)) return {};
  // Loaded in a deck, or still only prebuffered: a deck may be free for it
  // only once the item before the playing one has been heard to its end,
  // which on a mixer with a long buffer comes after the point is mixed.
  TRef<IAudioSource> next = NextSourceOf(item);
  if (!next) return {};
  TRef<IAudioSource> playing = onAir->GetSource();
  TRef<IPlacedStartSource> from = Supports<IPlacedStartSource>(playing);
  TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(next);
  TRef<IPlaylistItem> playingItem = onAir->GetItem();
  if (!from || !placed || !playingItem) return {};
  const uint64_t line = from->GetTimeLine();
  if (line == 0 || placed->GetTimeLine() != line) return {};
  TTimeValue point = 0;
  TPlacedStart plan;
  if (!HandOverPoint(playingItem, playing, FadesAtFadeOut(*onAir), point, plan.AtEnd)) return {};
  if (!from->GetFrameAt(point, plan.Frame)) {
    oRetry = true;
    return {};
  }
  plan.Item = item;
  return plan;
}

bool TPlaybackControl::MayPlaceEntry(const TRef<IPlaylistItem>& iItem,
                                     const TRef<IPlaylistItemMetadata>& iMetadata) {
  if (!iItem || !iMetadata || !iItem->IsPlayable()) return false;
  const TPlaylistItemStatusFlags status = iMetadata->GetStatusFlags();
  if (status.Contains(pisfOverflow) || (status.Contains(pisfFixedStart) && status.Contains(pisfFixedStartWait)))
    return false;
  const TPlaylistItemOptions options = iItem->GetOptions();
  return !options.Contains(pioSkipInAutomation) && !options.Contains(pioNoOverlap);
}

TPlaybackControl::TPlacedStart TPlaybackControl::PlannedChainedStart() {
  if (!fPlacedStart.Item) return {};
  // The placed item, not begun yet, and where it hands over.
  TRef<IAudioSource> source = NextSourceOf(fPlacedStart.Item);
  TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(source);
  if (!placed || fPlacedStart.Item->GetOptions().Contains(pioNoOverlap)) return {};
  // Its deck, once it plays it: the one that holds it, else one of the
  // automation's, which all fade at the Fade Out marker.
  const int32_t deck = GetPlayerOfItem(fPlacedStart.Item);
  const bool fades = deck >= 0 ? FadesAtFadeOut(*fPlayer[size_t(deck)]) : fAutomation;
  TTimeValue point = 0;
  TPlacedStart plan;
  if (!HandOverPoint(fPlacedStart.Item, source, fades, point, plan.AtEnd)) return {};
  const TTimeValue cueIn = std::max<TTimeValue>(fPlacedStart.Item->GetCuePosition(ptCueIn), 0);
  if (point - cueIn > kChainSeconds || !placed->GetPlacedFrameAt(point, plan.Frame)) return {};
  // The entry automation starts after it.
  const int32_t count = EntryCount();
  int32_t index = -1;
  for (int32_t i = IndexOfItem(fPlacedStart.Item) + 1; i > 0 && i < count && index < 0; ++i) {
    TRef<IPlaylistItemMetadata> metadata = DoGetPlaylistItemMetadata(i);
    if (!metadata || metadata->GetState() != pisNormal) continue;
    const int32_t holder = GetPlayerOfItem(DoGetPlaylistItem(i));
    if (holder < 0 || IsOneOf(fPlayer[size_t(holder)]->GetState(), {psLoaded, psPaused})) index = i;
  }
  if (index < 0) return {};
  TRef<IPlaylistItem> item = DoGetPlaylistItem(index);
  if (!MayPlaceEntry(item, DoGetPlaylistItemMetadata(index))) return {};
  TRef<IPlacedStartSource> next = PlacedSourceOf(item);
  if (!next || next->GetTimeLine() == 0 || next->GetTimeLine() != placed->GetTimeLine()) return {};
  plan.Item = item;
  return plan;
}

void TPlaybackControl::TakeBackChainedStart() {
  if (!fChainedStart.Item) return;
  uint64_t frame = 0;
  bool begun = false;
  // One its output has begun sounds on: its deck takes it as it takes the
  // placed one.
  if (TRef<IPlacedStartSource> placed = PlacedSourceOf(fChainedStart.Item);
      placed && placed->GetPlacedStart(frame, begun) && !begun)
    placed->TakeBackStart();
  fChainedStart = {};
}

void TPlaybackControl::PlaceChainedStart() {
  const TPlacedStart plan = PlannedChainedStart();
  if (fChainedStart.Item) {
    TRef<IPlacedStartSource> placed = PlacedSourceOf(fChainedStart.Item);
    uint64_t frame = 0;
    bool begun = false;
    if (!placed || !placed->GetPlacedStart(frame, begun)) {
      fChainedStart = {};
    } else if (begun) {
      return;  // it sounds
    } else if (plan.Item.get() == fChainedStart.Item.get() && plan.Frame == frame) {
      return;  // as planned
    } else if (!placed->TakeBackStart()) {
      return;  // begun meanwhile
    } else {
      fChainedStart = {};
    }
  }
  if (plan.Item)
    if (TRef<IPlacedStartSource> placed = PlacedSourceOf(plan.Item); placed && placed->PlaceStart(plan.Frame))
      fChainedStart = plan;
}

TRef<IAudioSource> TPlaybackControl::NextSourceOf(const TRef<IPlaylistItem>& iItem) {
  const int32_t holder = iItem ? GetPlayerOfItem(iItem) : -1;
  if (holder >= 0) {
    TOrdinaryPlayerControl& deck = *fPlayer[size_t(holder)];
    return deck.GetState() == psLoaded ? deck.GetSource() : TRef<IAudioSource>();
  }
  const int32_t index = IndexOfItem(iItem);
  TRef<ISourceControl> prebuffered = index >= 0 ? PrebufferedOf(index) : TRef<ISourceControl>();
  if (!prebuffered || prebuffered->GetState() != scsStopped) return {};
  return prebuffered->GetSource();
}

TRef<IPlacedStartSource> TPlaybackControl::PlacedSourceOf(const TRef<IPlaylistItem>& iItem) {
  return Supports<IPlacedStartSource>(NextSourceOf(iItem));
}

TPlaybackControl::TFixedCut TPlaybackControl::PlaceFixedCut(const TRef<IPlaylistItem>& iItem, bool iMayWait) {
  // What was placed behind the next item goes: the cut replaces the plan.
  if (fChainedStart.Item.get() != iItem.get()) TakeBackChainedStart();
  // The next item's start placed at the hand-over of the item on air.
  TRef<IPlacedStartSource> handedTo;
  uint64_t handOver = 0;
  bool begun = false;
  if (fPlacedStart.Item && fPlacedStart.Item.get() != iItem.get()) {
    handedTo = PlacedSourceOf(fPlacedStart.Item);
    if (!handedTo || !handedTo->GetPlacedStart(handOver, begun)) {
      handedTo = nullptr;
      fPlacedStart = {};
    }
  }
  // It sounds already: it is on air wherever the cut can land, and it can
  // be cut once its deck plays it (the report of the hand-over comes as the
  // point is heard).  Taking it back now would cut it off without a fade.
  if (handedTo && begun) {
    if (iMayWait) return TFixedCut::Wait;
    fPlacedStart = {};
    handedTo = nullptr;
  }
  // An item that must not overlap starts once what plays has faded.
  TRef<IPlacedStartSource> fixed =
      iItem->GetOptions().Contains(pioNoOverlap) ? TRef<IPlacedStartSource>() : PlacedSourceOf(iItem);
  // The deck the cut fades: one that plays before its Start Next point,
  // else any that AutomationNext fades.  Others fade at once with it.
  TOrdinaryPlayerControl* onAir = nullptr;
  for (auto& player : fPlayer) {
    if (player->GetState() != psPlaying) continue;
    TRef<IPlaylistItem> item = player->GetItem();
    const TPlaylistItemOptions options = item ? item->GetOptions() : TPlaylistItemOptions();
    if (options.Contains(pioNoFadeOut)) continue;
    if (player->IsAfterStartNext()) {
      if (options.Contains(pioNoFadeOutAfterStartNext)) continue;
      if (!onAir) onAir = player.get();
    } else if (!onAir || onAir->IsAfterStartNext()) {
      onAir = player.get();
    }
  }
  TRef<IPlacedStartSource> from = onAir ? Supports<IPlacedStartSource>(onAir->GetSource()) : nullptr;
  // The item on air ends on the frame the placed item was to begin at.
  const bool handOverAtEnd = handedTo && fPlacedStart.AtEnd;
  const bool oneLine = fixed && from && from->GetTimeLine() != 0 && from->GetTimeLine() == fixed->GetTimeLine();
  if (handedTo) {
    // The item on air hands over before the first point where it can be
    // cut (what it has left is rendered, or the output needs its lead to
    // prepare the fixed item): the placed item would be on air at the cut.
    TCutPoint first;
    if (oneLine && from->GetCutPoint(0, first) && first.Frame >= handOver) {
      // The fixed item takes its frame instead, where the item on air ends
      // by itself; its fade, armed past its end, only keeps the pass's fade
      // off its last blocks.  Placed held, it begins only as the fade lets
      // it go; until the placed item is taken back, the output begins
      // exactly one of the two.  The deck fades only once it is known to
      // be the fixed item.
      bool faded = false;
      if (fPlacedStart.AtEnd && fixed->PlaceCutInsteadOf(handOver, handedTo)) {
        try {
          faded = onAir->DoPlaceFadeOutAt(first, fixed);
        } catch (const std::exception&) {
          // As when the output took the point.
        }
        // The output took the point (or the frame) first: the fixed item
        // never sounds from there, and goes back; the placed item keeps its
        // start.
        if (!faded) fixed->TakeBackStart();
      }
      if (faded) {
        if (!handedTo->TakeBackStart()) {
          // The output has begun the placed item since it was looked at:
          // it is on air, and the cut takes it once its deck plays it.  The
          // fixed item, placed on the same frame, never begins there, nor
          // does the fade that went with it (the item on air ends there by
          // itself): the fixed item goes back, and the deck on air is not
          // fading but plays on to its end, where the placed item's deck
          // takes over as planned.  An output that begins each source on
          // its own may have begun the fixed item as well: it stops and
          // starts again with the cut.
          if (!fixed->TakeBackStart()) fixed->CancelStart();
          onAir->DoSettleFadeOutAt(false);
          if (iMayWait) return TFixedCut::Wait;
          fPlacedStart = {};
          return TFixedCut::NotPlaced;
        }
        onAir->DoSettleFadeOutAt(true);
        fPlacedStart = {};
        fPlacedCut = iItem;
        return TFixedCut::Placed;
      }
      // Too close for the fixed item, the output took the point first, or
      // the item on air sounds on past the frame: the placed item begins,
      // and the cut takes it once it plays.
      if (iMayWait) return TFixedCut::Wait;
    }
    // A placement of another item not sounding yet goes: the cut replaces
    // it.  One the output has begun since it was looked at is on air.
    if (!handedTo->TakeBackStart()) {
      if (iMayWait) return TFixedCut::Wait;
      handedTo->CancelStart();
    }
    fPlacedStart = {};
  }
  if (!oneLine) return TFixedCut::NotPlaced;
  // The point lies just past what the output has taken of the item on air;
  // a block taken while the cut is placed moves it a little later (an
  // output that catches up after a stall takes many at once).  The fixed
  // item is placed held and the fade lets it go: the output begins the
  // fixed item on its frame if and only if the fade begins on the point,
  // so whatever it takes meanwhile holds both or neither.
  for (const uint32_t marginMs : {0u, 5u, 20u, 60u, 150u, 400u}) {
    TCutPoint point;
    if (!from->GetCutPoint(marginMs, point)) return TFixedCut::NotPlaced;
    // The output has taken the item on air to its end since it was looked
    // at: nothing of it is left to fade, and the fixed item begins where it
    // ends, on the frame of the item taken back, not a margin later.
    const bool atItsEnd = handOverAtEnd && point.Frame >= handOver && fixed->PlaceCut(handOver);
    if (!atItsEnd && !fixed->PlaceCut(point.Frame)) continue;
    bool faded = false;
    try {
      faded = onAir->DoFadeOutAt(point, fixed);
    } catch (const std::exception&) {
      // The fade that follows at once reports its own failure.
    }
    // At its end the fixed item needs no fade: it is let go by itself.
    if (faded || (atItsEnd && fixed->ReleaseCut())) {
      fPlacedCut = iItem;
      return TFixedCut::Placed;
    }
    // The output took the point (or the fixed item's frame) while the cut
    // was placed: neither the fixed item nor the fade sounds, nothing has
    // changed on air, and the fixed item goes back to be placed a margin
    // later.  An output that begins each source on its own may have begun
    // it already: then it is on air (taken back, it would break off and
    // begin again a moment later), and the pass fades what it cut at once.
    if (!fixed->TakeBackStart()) {
      fPlacedCut = iItem;
      return TFixedCut::Placed;
    }
  }
  return TFixedCut::NotPlaced;
}

void TPlaybackControl::SettlePlacedCut() {
  // The pass that follows the cut starts the fixed item and so confirms its
  // placement; one it did not start is taken back before it sounds without
  // a deck.
  if (!fPlacedCut) return;
  uint64_t frame = 0;
  bool begun = false;
  if (TRef<IPlacedStartSource> placed = PlacedSourceOf(fPlacedCut);
      placed && placed->GetPlacedStart(frame, begun) && !begun)
    placed->TakeBackStart();  // begun meanwhile: it plays on, and its deck takes it
  fPlacedCut = nullptr;
}

void TPlaybackControl::PlaceNextStart() {
  // While a deck loads (the one the item before the playing one left, taking
  // up a later entry), nothing can be planned: a placement stays as it is
  // until the pass that follows the load.
  for (auto& player : fPlayer)
    if (player->GetState() == psLoading) return;
  // The placed item's deck has started it: the one placed behind it is the
  // next one now.  A placement taken back otherwise takes that one along.
  if (fPlacedStart.Item && fChainedStart.Item) {
    uint64_t frame = 0;
    bool begun = false;
    TRef<IPlacedStartSource> placed = PlacedSourceOf(fPlacedStart.Item);
    if (!placed || !placed->GetPlacedStart(frame, begun)) {
      const int32_t holder = GetPlayerOfItem(fPlacedStart.Item);
      if (holder >= 0 && fPlayer[size_t(holder)]->GetState() != psLoaded) {
        fPlacedStart = fChainedStart;
        fChainedStart = {};
      } else {
        TakeBackChainedStart();
      }
    }
  }
  PlacePlannedStart();
  if (fPlacedStart.Item)
    PlaceChainedStart();
  else
    TakeBackChainedStart();
}

void TPlaybackControl::PlacePlannedStart() {
  bool retry = false;
  const TPlacedStart plan = PlannedStart(retry);
  if (fPlacedStart.Item) {
    // A deck that let its item go freed its source, and the placement with it.
    TRef<IPlacedStartSource> placed = PlacedSourceOf(fPlacedStart.Item);
    uint64_t frame = 0;
    bool begun = false;
    if (!placed || !placed->GetPlacedStart(frame, begun)) {
      // Started, or taken back by an operation on its deck.
      fPlacedStart = {};
    } else if (begun) {
      // It sounds: it is on air whatever the plan says now (the deck that
      // confirms it may be free only once the item before the playing one
      // has been heard to its end); taking it back would cut it.
      return;
    } else if (plan.Item.get() == fPlacedStart.Item.get() && plan.Frame == frame) {
      return;  // as planned
    } else if (!placed->TakeBackStart()) {
      return;  // begun meanwhile: it sounds, as above
    } else {
      fPlacedStart = {};
      TakeBackChainedStart();
    }
  }
  if (plan.Item) {
    if (TRef<IPlacedStartSource> placed = PlacedSourceOf(plan.Item); placed && placed->PlaceStart(plan.Frame))
      fPlacedStart = plan;
  } else if (retry) {
    const uint64_t wake = GetTickCount64() + kPlacementRetryMs;
    const uint64_t armed = fFixedTimeWakeTick.load(std::memory_order_acquire);
    if (armed == 0 || wake < armed) fFixedTimeWakeTick.store(wake, std::memory_order_release);
    if (fUpdateThread) fUpdateThread->SignalEvent();
  }
}

}  // namespace tessaron
