/*
 * Turns a live-feed item into a playable audio source and registers both item classes with the
 * factory. Each BuildSource holds its item's read scope while BuildLiveFeedSource resolves the
 * stored record device ID and asks the playback device for the source. The finite item then wraps
 * that source with its duration, while the infinite item returns it as it is.
 */
#include "model/LiveFeedPlaylistItem.h"

#include <functional>

#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "model/StreamPlaylistItem.h"

namespace tessaron {

namespace {

// The scope outlives the callback, so the fields the callback reads belong to one state of the
// item. An exception from iBuild also releases the scope.
template <class Item>
TRef<IAudioSource> BuildLocked(Item& iItem, const std::function<TRef<IAudioSource>()>& iBuild) {
  TReadScope read(iItem);
  return iBuild();
}

}  // namespace

// Checks run in order: empty ID, unknown ID, missing playback device. The first failure decides
// the message, and each one throws rather than returning null.
TRef<IAudioSource> BuildLiveFeedSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                       const TRef<IPlaybackDevice>& iDevice, const std::string& iRecordDevice,
                                       TTimeValue iDelay) {
  if (iRecordDevice.empty()) throw Exception(Translate("Record device is not set."));
  TRef<IRecordDeviceList> devices = ServiceOf<IRecordDeviceList>(iInstance);
  // Without a device list the index is -1, the same as for an unknown ID, so devices is non-null
  // once the check below has passed.
  const int32_t index = devices ? devices->IndexOfID(iRecordDevice) : -1;
  if (index < 0) {
    throw Exception(FormatMessageText(Translate("Invalid record device: %s"), {iRecordDevice}));
  }
  if (!iDevice) throw Exception("No playback device to play the item");
  return iDevice->BuildRecordDeviceSource(iItem, devices->GetItem(index), iDelay);
}

TRef<IAudioSource> TFiniteLiveFeedPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                             const TRef<IPlaybackDeviceList>& iRegionDevices) {
  return BuildLocked(*this, [&] {
    TRef<IPlaylistItem> self(this);
    TRef<IAudioSource> source = BuildLiveFeedSource(fInstance, self, iDevice, fRecordDevice, fDelay);
    return CreateSlaveAudioSource(fInstance, source, fDuration, self);
  });
}

void TFiniteLiveFeedPlaylistItem::DoConsistencyCheck(TRef<IStrings>& ioList) {
  TCueablePlaylistItem::DoConsistencyCheck(ioList);
  // The negated test reports a NaN duration as well as zero and negative ones; fDuration <= 0
  // would miss NaN.
  if (!(fDuration > 0)) ioList->Add(Translate("Duration should be greater than 0 seconds."));
}

TRef<IAudioSource> TInfiniteLiveFeedPlaylistItem::BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                                               const TRef<IPlaybackDeviceList>& iRegionDevices) {
  return BuildLocked(*this, [&] {
    return BuildLiveFeedSource(fInstance, TRef<IPlaylistItem>(this), iDevice, fRecordDevice, fDelay);
  });
}

void RegisterLiveFeedClasses(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  const TInstanceObjectClass& finite = ClassOf<TFiniteLiveFeedPlaylistItem>();
  const TInstanceObjectClass& infinite = ClassOf<TInfiniteLiveFeedPlaylistItem>();
  iFactory->RegisterClass(IPlaylistItem::IID, finite.CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistItem::IID, infinite.CreateAdapter(), 0);
  iFactory->RegisterClass(IAddablePlaylistItem::IID, finite.CreateAdapter(), 0);
  iFactory->RegisterClass(IAddablePlaylistItem::IID, infinite.CreateAdapter(), 0);
  iFactory->RegisterClass(IDBAddablePlaylistItem::IID, infinite.CreateAdapter(), 0);
}

std::string TLiveFeedModule::GetDescription() { return Translate("Live feed relaying"); }

void TLiveFeedModule::Initialize() {
  TBaseModule::Initialize();
  // If no factory is available, the call returns without registering anything.
  RegisterLiveFeedClasses(Service<IFactory>());
}

}  // namespace tessaron
