/*
 * Plays silence by having the file manager make data of the item's duration and the device build a
 * source from it. Both must be present before any data is made, otherwise an exception is thrown.
 */
#include "model/SilencePlaylistItem.h"

#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceServices.h"

namespace tessaron {

TRef<IAudioSource> TSilencePlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                     const TRef<IPlaybackDeviceList>& iRegionDevices) {
  const TTimeValue duration = GetDuration();
  TRef<ISilenceDataProvider> provider =
      Supports<ISilenceDataProvider>(Service<IFileManager>());
  if (!provider) throw Exception("No file manager to make silence data");
  if (!iDevice) throw Exception("No playback device to play the item");
  TRef<IFileData> data = provider->CreateSilenceData(duration);
  return iDevice->BuildFileDataSource(TRef<IPlaylistItem>(this), data);
}

void TSilencePlaylistItem::DoConsistencyCheck(TRef<IStrings>& ioList) {
  TCueablePlaylistItem::DoConsistencyCheck(ioList);
  // The negated comparison also reports a NaN duration, which a test for zero or less would miss.
  if (!(fDuration > 0)) ioList->Add(Translate("Duration should be greater than 0 seconds."));
}

}  // namespace tessaron
