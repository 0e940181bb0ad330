/*
 * Holds the values of one playlist entry; setters write inside an update. A saved value marks its
 * change bit in the setter, as soon as it differs. The calculated values mark none there:
 * UpdateStarted copies them and UpdateEnding compares the result with that copy. Setters grouped
 * in one outer update are therefore judged by their net effect, and an offset that moves and
 * returns reports nothing.
 */
#include "model/PlaylistItemMetadata.h"

#include <algorithm>
#include <cmath>

#include "framework/UpdateScope.h"

namespace tessaron {

// ---- TPersistentPlaylistItemMetadata ----

std::string TPersistentPlaylistItemMetadata::GetUniqueID() {
  TReadScope scope(*this);
  return fUniqueID.Text();
}

void TPersistentPlaylistItemMetadata::SetUniqueID(const std::string& iValue) {
  // The text is packed before the update opens, so packed values are compared, not spellings.
  SetLockedValue(fUniqueID, TUniqueID(iValue), METADATA_CHANGE_UNIQUEID);
}

TPlaylistItemState TPersistentPlaylistItemMetadata::GetState() { return GetLocked(fState); }

void TPersistentPlaylistItemMetadata::SetState(TPlaylistItemState iValue) {
  SetLockedValue(fState, iValue, METADATA_CHANGE_STATE);
}

TPlaylistItemFlags TPersistentPlaylistItemMetadata::GetFlags() { return GetLocked(fFlags); }

void TPersistentPlaylistItemMetadata::SetFlags(TPlaylistItemFlags iValue) {
  SetLockedValue(fFlags, iValue, METADATA_CHANGE_FLAGS);
}

// ---- TPlaylistItemMetadata ----

TPlaylistItemMetadata::TPlaylistItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner)
    : TPersistentPlaylistItemMetadata(iInstance, iOwner) {
  // 0 is a real start time, that of the first entry of a playlist without a base time, so -1 marks
  // one not set.
  fStartTimes.fill(-1);
}

TTimeValue TPlaylistItemMetadata::GetOffset() { return GetLocked(fOffset); }

void TPlaylistItemMetadata::SetOffset(TTimeValue iValue) { SetLockedValue(fOffset, iValue, 0); }

TPlaylistItemStatusFlags TPlaylistItemMetadata::GetStatusFlags() { return GetLocked(fStatusFlags); }

void TPlaylistItemMetadata::SetStatusFlags(TPlaylistItemStatusFlags iValue) {
  TUpdateScope update(*this);
  fStatusFlags = iValue;
}

TDateTime TPlaylistItemMetadata::GetStartTime(TStartTimeType iType) {
  return GetLocked(fStartTimes.at(size_t(iType)));
}

void TPlaylistItemMetadata::SetStartTime(TStartTimeType iType, TDateTime iValue) {
  // The index is checked before the update opens: a type outside the array raises with nothing
  // changed.
  SetLockedValue(fStartTimes.at(size_t(iType)), iValue, 0);
}

TTimeValue TPlaylistItemMetadata::GetCalculatedDuration(TCalculatedDurationType iType) {
  return GetLocked(fCalculatedDurations.at(size_t(iType)));
}

void TPlaylistItemMetadata::SetCalculatedDuration(TCalculatedDurationType iType, TTimeValue iValue) {
  SetLockedValue(fCalculatedDurations.at(size_t(iType)), iValue, 0);
}

void TPlaylistItemMetadata::UpdateStarted() {
  TPersistentPlaylistItemMetadata::UpdateStarted();
  fLastOffset = fOffset;
  fLastStatusFlags = fStatusFlags;
  fLastCalculatedDurations = fCalculatedDurations;
}

void TPlaylistItemMetadata::UpdateEnding() {
  TPersistentPlaylistItemMetadata::UpdateEnding();
  // pisfRealtime only says how the start time reads (a clock time or one
  // relative to the playlist's start): a part of the times, which flips for
  // every entry when nothing plays for a moment.
  const TPlaylistItemStatusFlags realtime{pisfRealtime};
  // An underrun going from 0 to 0.5 exceeds the tolerance of 1e-12 and counts as a status change;
  // a flip of pisfRealtime alone does not.
  const bool status = !(fStatusFlags - realtime == fLastStatusFlags - realtime) ||
                      !SameTimeValue(fCalculatedDurations[cdtUnderrun], fLastCalculatedDurations[cdtUnderrun]);
  // Status implies moved, so METADATA_CHANGE_STATUS is not added here without
  // METADATA_CHANGE_TIMES. The full flags are compared too, so a flip of pisfRealtime still marks
  // the times.
  bool moved = status || !(fStatusFlags == fLastStatusFlags) || !SameTimeValue(fOffset, fLastOffset);
  for (size_t i = 0; !moved && i < fCalculatedDurations.size(); ++i)
    moved = !SameTimeValue(fCalculatedDurations[i], fLastCalculatedDurations[i]);
  if (moved) fChanged |= METADATA_CHANGE_TIMES;
  if (status) fChanged |= METADATA_CHANGE_STATUS;
}

void TPlaylistItemMetadata::AssignData(const TRef<ISerializable>& iSource, bool iCopy) {
  TPersistentPlaylistItemMetadata::AssignData(iSource, iCopy);
  // Without a source, or with one of another class, the start time stays as it was.
  if (!iSource) return;
  // Read without the source's lock, as the persistent fields were.
  if (auto* source = dynamic_cast<TPlaylistItemMetadata*>(iSource->GetImplementor()))
    fStartTimes[sttStarted] = source->fStartTimes[sttStarted];
}

}  // namespace tessaron
