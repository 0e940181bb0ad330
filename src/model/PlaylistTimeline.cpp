#include "model/PlaylistTimeline.h"

#include <algorithm>
#include <cmath>

#include "framework/TimeHelpers.h"

namespace tessaron {

namespace {

double Frac(double x) { return x - std::trunc(x); }
TDateTime Days(TTimeValue iSeconds) { return iSeconds / SecsPerDay; }
TTimeValue Seconds(TDateTime iDays) { return iDays * SecsPerDay; }

// The running state of one pass.
struct TPass {
  const TTimelineInput& Input;
  TTimeline& Out;
  TDateTime T = 0;        // where the next entry begins
  bool Absolute = false;  // T is on the clock (not relative to the playlist start)
  bool Known = true;      // no entry of unknown length stands unresolved
  bool UsedNow = false;   // a fixed block was placed from the time now
  size_t FirstChanged = 0;  // the first entry whose result this pass wrote

  // The fixed block of the hard or soft entry i: the entry, and the
  // backtimed entries directly above it, end exactly at the fixed time.
  void FixedBlock(size_t i);
};

void TPass::FixedBlock(size_t i) {
  const std::vector<TTimelineEntry>& in = Input.Entries;
  std::vector<TTimelineEntryResult>& out = Out.Entries;
  const TTimelineEntry& entry = in[i];
  if (!Absolute) UsedNow = true;
  const TDateTime reference = Absolute ? T : Input.Now + T;
  const TDateTime fixTime = Frac(entry.FixTime);
  TDateTime fix =
      entry.HourlyFixTime ? NearestTimeOfHour(fixTime, reference) : NearestTimeOfDay(fixTime, reference);
  // The anchor point, not the start, hits the fixed time.  Playback starts
  // at the cue-in, so the anchor is heard (anchor - cue-in) after the start;
  // an anchor at or before the cue-in counts as none.
  if (entry.Cueable) {
    const TTimeValue cueIn = std::max(0.0, entry.CueIn);
    if (entry.Anchor > cueIn) fix -= Days(entry.Anchor - cueIn);
  }
  const bool hard = entry.Timing == timHard;
  const TBacktimingOptions& options = Input.Options;
  const bool wait = (hard && options.Contains(btoWaitHard)) || (!hard && options.Contains(btoWaitSoft));
  TDateTime E = fix;
  size_t first = i;
  bool chain = true;
  for (ptrdiff_t j = ptrdiff_t(i) - 1;; --j) {
    if (j < 0) {
      if (Absolute) out[first].Underrun = std::max(0.0, Seconds(E - Out.BacktimingBaseTime));
      break;
    }
    const TTimelineEntry& above = in[size_t(j)];
    TTimelineEntryResult& mj = out[size_t(j)];
    FirstChanged = std::min(FirstChanged, size_t(j));
    if (above.State == pisHistory) continue;
    if (!mj.StatusFlags.Contains(pisfRealtime)) break;
    if (chain && !above.Active && above.Timing == timBackTimed && above.Cueable) {
      E -= Days(above.EffectivePlaybackDuration);
      first = size_t(j);
      continue;
    }
    chain = false;
    const TDateTime startJ = mj.Calculated;
    if (!above.Active && (startJ == -1 || startJ > E)) {
      // It no longer fits before the block.
      mj.StatusFlags += pisfOverflow;
      mj.StatusFlags -= pisfFixedStart;
      mj.Underrun = 0;
      continue;
    }
    if (!above.Cueable) {
      out[first].Underrun = 0;
      break;
    }
    const TDateTime endJ = startJ + Days(above.EffectivePlaybackDuration);
    if (Absolute && endJ < E) {
      // A gap before the block: waited for, or the block moves up.
      out[first].Underrun = Seconds(E - endJ);
      if (!wait) E = endJ;
    } else if (!hard) {
      // A soft time slips, at most by its frame.
      const int32_t frame = entry.FixTimeFrame;
      E = (frame == 0 || !Absolute) ? endJ : std::min(E + Days(frame), endJ);
    }
    // A hard time stays: the entry above is cut.
    break;
  }
  for (size_t k = first; k <= i; ++k) {
    TTimelineEntryResult& mk = out[k];
    mk.Calculated = E;
    E += Days(in[k].EffectivePlaybackDuration);
    if (k == first) {
      mk.StatusFlags += pisfFixedStart;
      mk.StatusFlags -= pisfOverflow;
      if (wait)
        mk.StatusFlags += pisfFixedStartWait;
      else
        mk.StatusFlags -= pisfFixedStartWait;
    } else {
      mk.StatusFlags += pisfFixedStartWait;
    }
  }
  T = out[i].Calculated + Days(entry.EffectivePlaybackDuration);
  Absolute = true;
}

}  // namespace

TDateTime NearestTimeOfDay(TDateTime iTime, TDateTime iReference) {
  TDateTime candidate = std::trunc(iReference) + iTime;
  const double ahead = Frac(1 + iTime - Frac(iReference));
  if (ahead > 0.5) {
    if (candidate > iReference) candidate -= 1;
  } else if (candidate < iReference) {
    candidate += 1;
  }
  return candidate;
}

TDateTime NearestTimeOfHour(TDateTime iTime, TDateTime iReference) {
  const double time = Frac(iTime * 24);  // in hours, within the hour
  const double reference = Frac(iReference * 24);
  TDateTime candidate = (std::trunc(iReference * 24) + time) / 24;
  const double ahead = Frac(1 + time - reference);  // in hours
  if (ahead > 0.5) {
    if (candidate > iReference) candidate -= 1.0 / 24;
  } else if (candidate < iReference) {
    candidate += 1.0 / 24;
  }
  return candidate;
}

namespace {

// The pass over the entries from iFrom on; the entries before iFrom hold the
// results of an earlier pass and ioTimeline.Pass where it stopped.
void RunTimeline(const TTimelineInput& iInput, size_t iFrom, TTimeline& ioTimeline, size_t& oFirstChanged) {
  const std::vector<TTimelineEntry>& in = iInput.Entries;
  const size_t count = in.size();
  TTimeline& out = ioTimeline;
  const int32_t previousFixedIndex = iFrom > 0 ? out.FixedTimeIndex : -1;
  out.Entries.resize(count);

  TPass pass{iInput, out};
  TTimelinePassState& state = out.Pass;
  if (iFrom == 0) {
    out.Duration = out.EffectiveDuration = out.ActiveDuration = 0;
    out.RemainingCount = 0;
    state = TTimelinePassState{};
    if (iInput.BaseTime > 0) {
      out.BacktimingBaseTime = NearestTimeOfDay(Frac(iInput.BaseTime), iInput.Now);
      state.T = out.BacktimingBaseTime;
      state.Absolute = true;
    } else {
      out.BacktimingBaseTime = 0;
    }
  } else {
    // The entry that was last is no longer: its playable length counts.
    state.DurationBeforeLast += in[iFrom - 1].EffectivePlaybackDuration;
  }
  pass.T = state.T;
  pass.Absolute = state.Absolute;
  pass.Known = state.Known;
  pass.UsedNow = state.UsedNow;
  pass.FirstChanged = iFrom;
  TTimeValue offset = state.Offset;
  bool haveBreak = state.HaveBreak;
  TDateTime lastBreak = state.LastBreak;
  TTimeValue durationBeforeLast = state.DurationBeforeLast;
  out.FixedTime = -1;
  out.FixedTimeIndex = -1;

  for (size_t i = iFrom; i < count; ++i) {
    const TTimelineEntry& entry = in[i];
    TTimelineEntryResult& m = out.Entries[i];
    const TTimeValue epd = entry.EffectivePlaybackDuration;
    const bool last = i + 1 == count;

    out.EffectiveDuration += epd;
    if (last)
      out.Duration = durationBeforeLast + entry.HearableDuration;
    else
      durationBeforeLast += epd;
    if (entry.State == pisNormal || entry.State == pisPlaying) {
      ++out.RemainingCount;
      out.ActiveDuration += epd;
    }
    m.Offset = offset;
    offset += epd;

    m.Underrun = 0;
    m.Remaining = entry.Duration;
    m.StatusFlags = entry.StatusFlags - TPlaylistItemStatusFlags{pisfFixedStart, pisfFixedStartWait, pisfOverflow};
    m.Calculated = -1;

    m.SinceLastBreak = haveBreak ? pass.T - lastBreak : -1;
    if (entry.IsBreak) {
      haveBreak = true;
      lastBreak = pass.T;
    }

    pass.Known = pass.Known || entry.Timing == timHard || entry.Timing == timSoft || (entry.Active && entry.Cueable);

    switch (entry.State) {
      case pisPlaying: {
        m.Calculated = entry.Started;
        const TTimeValue end = entry.EffectivePlaybackEnd;
        pass.T = entry.Started + Days(end - entry.StartPosition);
        pass.Absolute = true;
        if (iInput.Options.Contains(btoLiveRemaining)) m.Remaining = end - entry.StartPosition;
        // Entries above the one on air that were never played were skipped.
        for (size_t j = 0; j < i; ++j) {
          if (in[j].State != pisNormal) continue;
          out.Entries[j].StatusFlags += pisfOverflow;
          out.Entries[j].Underrun = 0;
          pass.FirstChanged = std::min(pass.FirstChanged, j);
        }
        break;
      }
      case pisHistory:
        m.Calculated = entry.Started;
        break;
      case pisNormal:
        if (!pass.Known) break;
        switch (entry.Timing) {
          case timNormal:
          case timBackTimed:
            m.Calculated = pass.T;
            pass.T += Days(epd);
            break;
          case timExcluded:
            break;
          case timHard:
          case timSoft:
            pass.FixedBlock(i);
            break;
        }
        break;
    }

    if (pass.Absolute)
      m.StatusFlags += pisfRealtime;
    else
      m.StatusFlags -= pisfRealtime;
    // An entry whose length cannot be told (a stream) leaves every later
    // time unknown until a fixed entry or one on air anchors the timeline.
    if (entry.Playable && !entry.Cueable && entry.State != pisHistory) pass.Known = false;
  }

  // The next fixed time: the entries before the first one this pass wrote
  // are as they were, and none of them was flagged when the earlier first
  // flagged entry lies after them.
  size_t searchFrom = 0;
  if (iFrom > 0) {
    if (previousFixedIndex >= 0 && size_t(previousFixedIndex) < pass.FirstChanged)
      searchFrom = size_t(previousFixedIndex);
    else
      searchFrom = pass.FirstChanged;
  }
  for (size_t i = searchFrom; i < count; ++i)
    if (out.Entries[i].StatusFlags.Contains(pisfFixedStart)) {
      out.FixedTime = out.Entries[i].Calculated;
      out.FixedTimeIndex = int32_t(i);
      break;
    }

  if (pass.Known) {
    out.EndTime = pass.T;
    out.RemainingDuration = Seconds(out.EndTime - (pass.Absolute ? iInput.Now : out.BacktimingBaseTime));
  } else {
    out.EndTime = -1;
    out.RemainingDuration = -1;
  }

  state.T = pass.T;
  state.Absolute = pass.Absolute;
  state.Known = pass.Known;
  state.UsedNow = pass.UsedNow;
  state.Offset = offset;
  state.HaveBreak = haveBreak;
  state.LastBreak = lastBreak;
  state.DurationBeforeLast = durationBeforeLast;
  oFirstChanged = pass.FirstChanged;
}

}  // namespace

void CalculateTimeline(const TTimelineInput& iInput, TTimeline& oTimeline) {
  size_t firstChanged = 0;
  RunTimeline(iInput, 0, oTimeline, firstChanged);
}

bool CanExtendTimeline(const TTimelineInput& iPrevious, const TTimeline& iTimeline, const TTimelineInput& iInput) {
  if (iTimeline.Pass.UsedNow || iTimeline.Entries.size() != iPrevious.Entries.size()) return false;
  if (iInput.BaseTime != iPrevious.BaseTime || !(iInput.Options == iPrevious.Options)) return false;
  // The base time is placed on the day nearest to now, which a later pass
  // may place on another day.
  if (iInput.BaseTime > 0 && NearestTimeOfDay(Frac(iInput.BaseTime), iInput.Now) != iTimeline.BacktimingBaseTime)
    return false;
  return true;
}

void ExtendTimeline(const TTimelineInput& iInput, size_t iFrom, TTimeline& ioTimeline, size_t& oFirstChanged) {
  // Nothing appended, or fewer entries than before: a pass over all.
  if (iFrom >= iInput.Entries.size() || iFrom > ioTimeline.Entries.size()) iFrom = 0;
  RunTimeline(iInput, iFrom, ioTimeline, oFirstChanged);
}

}  // namespace tessaron
