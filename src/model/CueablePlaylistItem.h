// TCueablePlaylistItem: a playable item positioned by cue points (abstract;
// no class ID): the thirteen cue positions, tempo, pitch and cue data, and
// the effective ends derived from the cue positions.
//
// Cue positions are stored in the "Markers" form (and read from the older
// forms: "Marker" entries inside "CueData", one element per position).
#pragma once

#include "model/CueData.h"
#include "model/PlayablePlaylistItem.h"

namespace tessaron {

class TCueablePlaylistItem : public TPlayablePlaylistItem, public ICueDataOwner {
  TESSARON_PERSISTENT_FIELDS(
      TCueablePlaylistItem, TPlayablePlaylistItem,
      PersistentProperty<TCueablePlaylistItem>([](const TCueablePlaylistItem& o) { return double(o.fTempo); },
                                               [](TCueablePlaylistItem& o, double v) { o.fTempo = float(v); },
                                               PersistentFloatAttribute("Tempo", 0)),
      PersistentProperty<TCueablePlaylistItem>([](const TCueablePlaylistItem& o) { return double(o.fPitch); },
                                               [](TCueablePlaylistItem& o, double v) { o.fPitch = float(v); },
                                               PersistentFloatAttribute("Pitch", 0)),
      PersistentField(&TCueablePlaylistItem::fCueData,
                      PersistentSerializableAttribute("CueData", ITEM_FILTER_CUEDATA, PERSISTENT_CHANGE_ALL, true)));

 public:
  explicit TCueablePlaylistItem(const TRef<IInstanceData>& iInstance);
  ~TCueablePlaylistItem() override;

  TTimeValue GetCuePosition(TCuePositionType iType) override;
  void SetCuePosition(TCuePositionType iType, TTimeValue iValue) override;
  TRef<ICueData> GetCueData() override;
  float GetTempo() override { return GetLocked(fTempo); }
  void SetTempo(float iValue) override { SetLocked(fTempo, iValue, ITEM_CHANGE_TEMPO); }
  float GetPitch() override { return GetLocked(fPitch); }
  void SetPitch(float iValue) override { SetLocked(fPitch, iValue, ITEM_CHANGE_PITCH); }
  TTimeValue GetEffectivePlaybackEnd() override;
  TTimeValue GetEffectivePlaybackDuration() override;
  TTimeValue GetEffectiveDisplayEnd() override;
  TTimeValue GetEffectiveDisplayDuration() override;
  TTimeValue GetFadeEnd() override;
  TTimeValue GetHearableDuration() override;
  TPlaylistItemCapabilities GetCapabilities() override {
    return TPlayablePlaylistItem::GetCapabilities() + picCueable;
  }

  // All thirteen positions as one snapshot.
  TCuePositions GetCuePositions();

 protected:
  // ICueDataOwner: the cue data changed.
  void CueDataChange() override;

  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;
  TRef<ISerializable> CreateNestedObject(const TFieldInfo& iField) override;
  // The cue data, made when first used (nil in fCueData until then).
  TRef<ICueData> CueData();

  TTimeValue Position(TCuePositionType iType) const { return fCuePosition[size_t(iType)]; }

  float fTempo = 0;
  float fPitch = 0;
  TRef<ICueData> fCueData;
  TCuePositions fCuePosition{};

 private:
  TRef<TEmbeddedCueData> fEmbeddedCueData;
};

}  // namespace tessaron
