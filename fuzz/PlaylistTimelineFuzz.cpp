// The playlist's timeline rule from any bytes: every entry gets a result,
// flags the rule does not own pass through, the fixed time belongs to an
// entry that starts a fixed block, and the same input gives the same output.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/PlaylistTimeline.h"

namespace {

// Reads the bytes in order; past the end every value is 0.
class TReader {
 public:
  TReader(const uint8_t* iData, size_t iSize) : fData(iData), fSize(iSize) {}
  uint8_t Byte() { return fPos < fSize ? fData[fPos++] : 0; }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  bool AtEnd() const { return fPos >= fSize; }

 private:
  const uint8_t* fData;
  size_t fSize;
  size_t fPos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  TReader in(data, size);
  TTimelineInput input;
  input.Now = 46027 + in.Word() / 65536.0;
  input.BaseTime = (in.Byte() & 1) ? in.Word() / 65536.0 : 0;
  input.Options = TBacktimingOptions::FromBits(in.Byte() & 7u);
  while (!in.AtEnd() && input.Entries.size() < 512) {
    TTimelineEntry e;
    const uint8_t kind = in.Byte();
    e.Playable = kind & 1;
    e.Cueable = kind & 2;
    e.IsBreak = kind & 4;
    e.Active = kind & 8;
    e.HourlyFixTime = kind & 16;
    e.Timing = TTiming(in.Byte() % 5);
    e.State = TPlaylistItemState(in.Byte() % 3);
    e.EffectivePlaybackDuration = in.Word() / 8.0;
    e.Duration = in.Word() / 8.0;
    e.HearableDuration = in.Word() / 8.0;
    e.EffectivePlaybackEnd = in.Word() / 8.0;
    e.FixTime = in.Word() / 65536.0;
    e.FixTimeFrame = in.Byte();
    e.CueIn = in.Word() / 64.0 - 10;
    e.Anchor = in.Word() / 64.0 - 10;
    e.Started = input.Now - in.Word() / 65536.0;
    e.StartPosition = in.Word() / 64.0;
    e.StatusFlags = TPlaylistItemStatusFlags::FromBits(in.Word() & 0x1FFu);
    input.Entries.push_back(e);
  }
  TTimeline first, second;
  CalculateTimeline(input, first);
  CalculateTimeline(input, second);
  if (first.Entries.size() != input.Entries.size()) std::abort();
  for (size_t i = 0; i < first.Entries.size(); ++i) {
    const TTimelineEntryResult& r = first.Entries[i];
    if (!std::isfinite(r.Calculated) || !std::isfinite(r.Offset) || !std::isfinite(r.Underrun)) std::abort();
    if (r.Underrun < 0) std::abort();
    if ((r.StatusFlags - kTimelineStatusFlags) != (input.Entries[i].StatusFlags - kTimelineStatusFlags)) std::abort();
    if (!(r == second.Entries[i])) std::abort();
  }
  if (first.FixedTimeIndex >= 0 &&
      !first.Entries[size_t(first.FixedTimeIndex)].StatusFlags.Contains(pisfFixedStart))
    std::abort();
  // The first half calculated, the rest appended: continuing the pass gives
  // the pass over all, exactly.
  const size_t cut = input.Entries.size() / 2;
  if (cut > 0 && cut < input.Entries.size()) {
    TTimelineInput head = input;
    head.Entries.resize(cut);
    TTimeline extended;
    CalculateTimeline(head, extended);
    if (CanExtendTimeline(head, extended, input)) {
      size_t firstChanged = 0;
      ExtendTimeline(input, cut, extended, firstChanged);
      if (firstChanged > cut || extended.Entries.size() != first.Entries.size()) std::abort();
      for (size_t i = 0; i < first.Entries.size(); ++i)
        if (!(extended.Entries[i] == first.Entries[i])) std::abort();
      if (extended.EndTime != first.EndTime || extended.FixedTimeIndex != first.FixedTimeIndex ||
          extended.RemainingCount != first.RemainingCount)
        std::abort();
      // NaN-safe: both sums are made of the same additions in the same order.
      if (std::memcmp(&extended.Duration, &first.Duration, sizeof(first.Duration)) != 0) std::abort();
    }
  }
  return 0;
}
