/*
 * Builds the audio sources for network streams, either limited to a set time or open-ended. Both
 * kinds first take a snapshot of their settings under the read lock, then let the device build the
 * network source from that snapshot with the lock released. The timed kind wraps this source in a
 * slave source, found through the instance's factory, which ends it after the duration.
 */
#include "model/StreamPlaylistItem.h"

#include "app/Placeholders.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/FileTypeHandler.h"

namespace tessaron {

namespace {

struct TStreamSettings {
  std::string URL;
  int32_t Timeout = 0;
  TTimeValue Duration = 0;
};

// Reads the settings under the item's read lock and expands the URL there.
template <class Item>
TStreamSettings ReadStreamSettings(Item& iItem, const std::string& iURL, const int32_t& iTimeout,
                                   const TPlaylistItemOptions& iOptions, const TTimeValue& iDuration,
                                   const TRef<IInstanceData>& iInstance) {
  TStreamSettings settings;
  {
    TReadScope read(iItem);
    // The parameters are references to the item's own fields, so the values are read here, inside
    // the scope. Passed by value, they would be copied before the lock was taken.
    settings.URL = iURL;
    settings.Timeout = iTimeout;
    settings.Duration = iDuration;
    // Expansion writes only to the snapshot; the stored URL keeps its placeholders and is expanded
    // anew for each source. Without an instance the time passed is 0.
    if (iOptions.Contains(pioExpandVariables))
      settings.URL = ExpandPlaceholders(iURL, iInstance, TRef<IPlaylistItem>(&iItem), "",
                                        iInstance ? iInstance->FakeNow() : 0, 0);
  }
  return settings;
}

// Returns the caller's own reference, so the check can stand inside the call chain without copying
// it.
const TRef<IPlaybackDevice>& BuilderOf(const TRef<IPlaybackDevice>& iDevice) {
  if (!iDevice) throw Exception("No playback device to play the item");
  return iDevice;
}

}  // namespace

TRef<IAudioSource> CreateSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TAudioSourceArray& iSlaves,
                                          TTimeValue iDuration, const TRef<IPlaylistItem>& iItem) {
  TRef<IFactory> factory = ServiceOf<IFactory>(iInstance);
  // The first registered class that supports the interface is used, so registration order decides
  // between several. A missing factory and a factory without such a class end in the same
  // exception.
  if (factory)
    for (const TRef<IFactoryClass>& c : factory->GetClasses(ISlaveAudioSourceClass::IID))
      if (TRef<ISlaveAudioSourceClass> slaveClass = Supports<ISlaveAudioSourceClass>(c))
        return slaveClass->CreateSlaveSource(iInstance, iSlaves, iDuration, iItem);
  throw Exception("No audio source class to play a source for a set time");
}

TRef<IAudioSource> CreateSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IAudioSource>& iSlave,
                                          TTimeValue iDuration, const TRef<IPlaylistItem>& iItem) {
  return CreateSlaveAudioSource(iInstance, TAudioSourceArray{iSlave}, iDuration, iItem);
}

TStreamPlaylistItem::TStreamPlaylistItem(const TRef<IInstanceData>& iInstance) : TCueablePlaylistItem(iInstance) {
  fTitle = Translate("Stream");
  fItemType = pitStream;
}

TRef<IAudioSource> TStreamPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                     const TRef<IPlaybackDeviceList>& iRegionDevices) {
  const TStreamSettings settings = ReadStreamSettings(*this, fURL, fTimeout, fOptions, fDuration, fInstance);
  TRef<IPlaylistItem> self(this);
  // The third argument is fixed at 0 for both kinds of stream; the item's time-out goes in the
  // fourth.
  TRef<IAudioSource> source = BuilderOf(iDevice)->BuildNetworkStreamSource(self, settings.URL, 0, settings.Timeout);
  return CreateSlaveAudioSource(fInstance, source, settings.Duration, self);
}

void TStreamPlaylistItem::DoConsistencyCheck(TRef<IStrings>& ioList) {
  TCueablePlaylistItem::DoConsistencyCheck(ioList);
  if (fURL.empty()) ioList->Add(Translate("URL must not be empty."));
  if (!(fDuration > 0)) ioList->Add(Translate("Duration should be greater than 0 seconds."));
}

TInfiniteStreamPlaylistItem::TInfiniteStreamPlaylistItem(const TRef<IInstanceData>& iInstance)
    : TPlayablePlaylistItem(iInstance) {
  fTitle = Translate("Stream (infinite)");
  fItemType = pitStream;
}

TRef<IAudioSource> TInfiniteStreamPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                             const TRef<IPlaybackDeviceList>& iRegionDevices) {
  const TStreamSettings settings = ReadStreamSettings(*this, fURL, fTimeout, fOptions, fDuration, fInstance);
  // The snapshot's duration is left unused here, which is why the consistency check below asks
  // only for a URL.
  return BuilderOf(iDevice)->BuildNetworkStreamSource(TRef<IPlaylistItem>(this), settings.URL, 0, settings.Timeout);
}

void TInfiniteStreamPlaylistItem::DoConsistencyCheck(TRef<IStrings>& ioList) {
  TPlayablePlaylistItem::DoConsistencyCheck(ioList);
  if (fURL.empty()) ioList->Add(Translate("URL must not be empty."));
}

}  // namespace tessaron
