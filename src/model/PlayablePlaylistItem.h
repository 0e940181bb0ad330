// TPlayablePlaylistItem: an item a player can play (abstract; no class ID):
// a fade duration and an amplification, and the audio source it builds.
#pragma once

#include "model/PlaylistItem.h"

namespace tessaron {

class TPlayablePlaylistItem : public TPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(
      TPlayablePlaylistItem, TPlaylistItem,
      PersistentField(&TPlayablePlaylistItem::fFadeDuration,
                      NonNegativeAttribute(PersistentTimeValueAttribute("FadeDuration", 0, ITEM_FILTER_FADEDURATION))),
      PersistentProperty<TPlayablePlaylistItem>(
          [](const TPlayablePlaylistItem& o) { return double(o.fAmplification); },
          [](TPlayablePlaylistItem& o, double v) { o.fAmplification = float(v); },
          PersistentFloatAttribute("Amplification", 0, ITEM_FILTER_AMPLIFICATION)));

 public:
  explicit TPlayablePlaylistItem(const TRef<IInstanceData>& iInstance) : TPlaylistItem(iInstance) {}

  // 0 or below: the instance's default fade duration applies.
  TTimeValue GetFadeDuration() override { return GetLocked(fFadeDuration); }
  void SetFadeDuration(TTimeValue iValue) override { SetLocked(fFadeDuration, iValue, ITEM_CHANGE_PROPERTIES); }
  // Gain in dB applied by the audio source.
  float GetAmplification() override { return GetLocked(fAmplification); }
  void SetAmplification(float iValue) override { SetLocked(fAmplification, iValue, ITEM_CHANGE_PROPERTIES); }
  // The region of the item's player alone.
  TByteSet GetRegions(uint8_t iDefault) override {
    TByteSet regions;
    regions.set(iDefault);
    return regions;
  }
  TPlaylistItemCapabilities GetCapabilities() override {
    return TPlaylistItem::GetCapabilities() + picPlayable;
  }

 protected:
  TTimeValue fFadeDuration = 0;
  float fAmplification = 0;
};

}  // namespace tessaron
