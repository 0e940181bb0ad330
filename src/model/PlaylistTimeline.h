// The playlist's timeline as a pure rule: what every entry's item, metadata
// and owner say goes in, the start times, flags and totals come out.  No
// locks, no objects: TPlaylist gathers the inputs under its locks, runs the
// rule and stores what moved; tests and the fuzzer drive the rule directly.
#pragma once

#include <cstdint>
#include <vector>

#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

// What the timeline needs of one entry (the doubles first: one is kept for
// every entry of a playlist).
struct TTimelineEntry {
  // Of the item.
  TTimeValue EffectivePlaybackDuration = 0;
  TTimeValue Duration = 0;
  TTimeValue HearableDuration = 0;
  TTimeValue EffectivePlaybackEnd = 0;
  TDateTime FixTime = 0;  // time of day
  TTimeValue CueIn = 0;   // 0 or below: not set
  TTimeValue Anchor = 0;  // 0 or below: not set
  // Of the entry's metadata.
  TDateTime Started = -1;
  // Of the owner: where playback of the entry on air started.
  TTimeValue StartPosition = 0;
  int32_t FixTimeFrame = 0;  // seconds
  TPlaylistItemStatusFlags StatusFlags;
  TTiming Timing = timNormal;
  TPlaylistItemState State = pisNormal;
  bool Playable = true;
  bool Cueable = true;
  bool IsBreak = false;
  bool HourlyFixTime = false;
  // Of the owner: the entry is loaded in a player that plays it.
  bool Active = false;

  bool operator==(const TTimelineEntry&) const = default;
};

struct TTimelineInput {
  TDateTime BaseTime = 0;  // > 0: times count from its time of day on the nearest day
  TDateTime Now = 0;
  TBacktimingOptions Options{btoWaitHard};
  std::vector<TTimelineEntry> Entries;
};

// What the timeline gives one entry.
struct TTimelineEntryResult {
  TTimeValue Offset = 0;
  TPlaylistItemStatusFlags StatusFlags;
  TDateTime Calculated = -1;
  TDateTime SinceLastBreak = -1;
  TTimeValue Remaining = 0;
  TTimeValue Underrun = 0;

  bool operator==(const TTimelineEntryResult&) const = default;
};

// Where a pass stands after its last entry: kept with the timeline, so that
// entries appended later continue the pass (ExtendTimeline) instead of a
// new pass over the whole list.
struct TTimelinePassState {
  TDateTime T = 0;        // where the next entry begins
  bool Absolute = false;  // T is on the clock (not relative to the playlist start)
  bool Known = true;      // no entry of unknown length stands unresolved
  TTimeValue Offset = 0;
  bool HaveBreak = false;
  TDateTime LastBreak = -1;
  // The playable lengths of every entry but the last, added in entry order.
  TTimeValue DurationBeforeLast = 0;
  // A fixed block was placed from the time now (no time on the clock yet):
  // a pass at another moment may place it elsewhere.
  bool UsedNow = false;
};

struct TTimeline {
  std::vector<TTimelineEntryResult> Entries;
  TTimeValue Duration = 0;
  TTimeValue EffectiveDuration = 0;
  TTimeValue ActiveDuration = 0;
  TDateTime BacktimingBaseTime = 0;
  TDateTime EndTime = -1;
  int32_t RemainingCount = 0;
  TTimeValue RemainingDuration = 0;
  TDateTime FixedTime = -1;
  int32_t FixedTimeIndex = -1;  // the entry that starts at FixedTime
  TTimelinePassState Pass;
};

// The status flags the timeline sets and clears; the others pass through.
inline const TPlaylistItemStatusFlags kTimelineStatusFlags{pisfFixedStart, pisfFixedStartWait, pisfOverflow,
                                                          pisfRealtime};

// One pass over the entries.  Linear, except for the upward scans of fixed
// blocks, which stop at the first entry that fits before the block.
void CalculateTimeline(const TTimelineInput& iInput, TTimeline& oTimeline);

// Whether ioTimeline, calculated from the first entries of iInput, can be
// continued over entries appended since: the base time and options are the
// same as then (iPrevious) and nothing of the earlier pass depended on the
// time now.  The first entries themselves must be as they were.
bool CanExtendTimeline(const TTimelineInput& iPrevious, const TTimeline& iTimeline, const TTimelineInput& iInput);
// Continues ioTimeline (a pass over the first iFrom entries of iInput) over
// the entries from iFrom on; the result is the one CalculateTimeline gives
// for all of them.  oFirstChanged: the first entry whose result may have
// changed (iFrom, or lower when a fixed block or an entry on air reached up).
void ExtendTimeline(const TTimelineInput& iInput, size_t iFrom, TTimeline& ioTimeline, size_t& oFirstChanged);

// The occurrence of the time of day iTime (in [0, 1)) nearest to iReference
// (within 12 hours; exactly 12 hours ahead counts as ahead).
TDateTime NearestTimeOfDay(TDateTime iTime, TDateTime iReference);
// The occurrence of iTime's minute and second nearest to iReference (within
// 30 minutes; exactly 30 minutes ahead counts as ahead).
TDateTime NearestTimeOfHour(TDateTime iTime, TDateTime iReference);

}  // namespace tessaron
