// TSilencePlaylistItem: a stretch of silence of a set length (class ID
// "Silence"), played from the file manager's synthesised silence.
#pragma once

#include "model/CueablePlaylistItem.h"

namespace tessaron {

class TSilencePlaylistItem : public TCueablePlaylistItem, public virtual ISilencePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSilencePlaylistItem, .ID = "Silence", .Description = "Silence");
  explicit TSilencePlaylistItem(const TRef<IInstanceData>& iInstance) : TCueablePlaylistItem(iInstance) {
    fItemType = pitSilence;
  }

  TPlaylistItemCapabilities GetCapabilities() override {
    return TCueablePlaylistItem::GetCapabilities() + picEditDuration;
  }
  // Silence of the item's duration on iDevice; iRegionDevices is not used.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  void DoConsistencyCheck(TRef<IStrings>& ioList) override;
};

}  // namespace tessaron
