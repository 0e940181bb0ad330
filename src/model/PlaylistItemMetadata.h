// The metadata of one playlist entry: what belongs to the entry, not to the
// item (one item may stand in several playlists).
//
// TPersistentPlaylistItemMetadata: the saved values, written into the
// entry's item element: the attributes "ID" and "State" ("Normal",
// "Playing", "History") and the element "Flags" with one "Flag" per member.
//
// TPlaylistItemMetadata: adds the values the time calculation and the
// playout engine keep (offset, status flags, four start times, three
// calculated durations).  Their setters add no change bit of their own: the
// outermost update takes a snapshot when it begins and reports
// METADATA_CHANGE_TIMES at its end when the offset, the status flags or a
// calculated duration differ from it (and METADATA_CHANGE_STATUS when the
// status flags but pisfRealtime, or the underrun, do).  Start times alone report nothing:
// views learn of every recalculation from the playlist's own message, and a
// live playlist moves every start time at every pass.
//
// Made by the playlist for its entry with the playlist as owner: it has no
// lock of its own but the playlist's.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/PersistentListItem.h"
#include "framework/UpdateScope.h"
#include "interfaces/Playlist.h"
#include "model/UniqueID.h"

namespace tessaron {

class TPlaylist;

class TPersistentPlaylistItemMetadata : public TPersistentListItemMetadata,
                                        public virtual IPersistentPlaylistItemMetadata {
  TESSARON_PERSISTENT_FIELDS(
      TPersistentPlaylistItemMetadata, TPersistentListItemMetadata,
      PersistentProperty<TPersistentPlaylistItemMetadata>(
          [](const TPersistentPlaylistItemMetadata& o) { return o.fUniqueID.Text(); },
          [](TPersistentPlaylistItemMetadata& o, std::string iValue) { o.fUniqueID = TUniqueID(iValue); },
          PersistentStringAttribute("ID", "", 0, METADATA_CHANGE_UNIQUEID), true),
      PersistentField(&TPersistentPlaylistItemMetadata::fState,
                      PersistentEnumAttribute("State", "Normal", 0, METADATA_CHANGE_STATE),
                      PersistentXMLAttributeAttribute),
      PersistentField(&TPersistentPlaylistItemMetadata::fFlags,
                      PersistentEnumSetAttribute("Flags", "Flag", "", 0, METADATA_CHANGE_FLAGS)));

 public:
  explicit TPersistentPlaylistItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr)
      : TPersistentListItemMetadata(iInstance, iOwner) {}

  // IPersistentPlaylistItemMetadata
  std::string GetUniqueID() override;
  void SetUniqueID(const std::string& iValue) override;
  TPlaylistItemState GetState() override;
  void SetState(TPlaylistItemState iValue) override;
  TPlaylistItemFlags GetFlags() override;
  void SetFlags(TPlaylistItemFlags iValue) override;

 protected:
  // Inside one update: stores iValue and marks iBits when it differs (the
  // update also ends when the assignment raises).
  template <class T>
  void SetLockedValue(T& ioField, const T& iValue, uint32_t iBits) {
    TUpdateScope update(*this);
    if (!(ioField == iValue)) {
      ioField = iValue;
      fChanged |= iBits;
    }
  }

  // Packed: an entry of a long playlist keeps no text of it.
  TUniqueID fUniqueID;
  TPlaylistItemState fState = pisNormal;
  TPlaylistItemFlags fFlags;

  friend class TPlaylist;
};

class TPlaylistItemMetadata : public TPersistentPlaylistItemMetadata, public virtual IPlaylistItemMetadata {
 public:
  explicit TPlaylistItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr);

  // IPlaylistItemMetadata
  TTimeValue GetOffset() override;
  void SetOffset(TTimeValue iValue) override;
  TPlaylistItemStatusFlags GetStatusFlags() override;
  void SetStatusFlags(TPlaylistItemStatusFlags iValue) override;
  TDateTime GetStartTime(TStartTimeType iType) override;
  void SetStartTime(TStartTimeType iType, TDateTime iValue) override;
  TTimeValue GetCalculatedDuration(TCalculatedDurationType iType) override;
  void SetCalculatedDuration(TCalculatedDurationType iType, TTimeValue iValue) override;

 protected:
  // The snapshot of the values the end of the update compares with.
  void UpdateStarted() override;
  // Marks METADATA_CHANGE_TIMES when the offset, the status flags or a
  // calculated duration moved since the snapshot.
  void UpdateEnding() override;
  // The persistent fields, then the source's sttStarted; the other values
  // come from the next time calculation.
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

  TTimeValue fOffset = 0;
  TPlaylistItemStatusFlags fStatusFlags;
  TStartTimeArray fStartTimes;
  TCalculatedDurationsArray fCalculatedDurations{};
  TTimeValue fLastOffset = 0;
  TPlaylistItemStatusFlags fLastStatusFlags;
  TCalculatedDurationsArray fLastCalculatedDurations{};
  // Whether a time calculation of its playlist has filled the values.
  bool fCalculated = false;

  friend class TPlaylist;
};

// Whether two floats are equal within the tolerance of the metadata's
// change rule: a difference of at most 1e-12 times the smaller magnitude,
// and at least 1e-12.
inline bool SameTimeValue(double a, double b) {
  const double epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  return std::fabs(a - b) <= epsilon;
}

}  // namespace tessaron
