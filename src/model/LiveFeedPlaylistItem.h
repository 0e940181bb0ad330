// The live-feed items: the input of a record device (a live line), played
// for the item's duration (class ID "LiveFeed") or until it is stopped
// ("InfiniteLiveFeed"), and the registration of the live-feed module.
#pragma once

#include <string>

#include "app/BaseModule.h"
#include "interfaces/Factory.h"
#include "interfaces/ItemKinds.h"
#include "model/CueablePlaylistItem.h"

namespace tessaron {

// Builds the record device's source under the item's read lock.
// "Record device is not set." / "Invalid record device: %s" when it cannot.
TRef<IAudioSource> BuildLiveFeedSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                       const TRef<IPlaybackDevice>& iDevice, const std::string& iRecordDevice,
                                       TTimeValue iDelay);

class TFiniteLiveFeedPlaylistItem : public TCueablePlaylistItem, public virtual IFiniteLiveFeedPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TFiniteLiveFeedPlaylistItem, TCueablePlaylistItem,
                             PersistentField(&TFiniteLiveFeedPlaylistItem::fRecordDevice,
                                             PersistentStringAttribute("RecordDevice", "")),
                             PersistentField(&TFiniteLiveFeedPlaylistItem::fDelay,
                                             PersistentTimeValueAttribute("RecordDelay", 0)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TFiniteLiveFeedPlaylistItem, .ID = "LiveFeed", .Description = "Live Feed");
  using TCueablePlaylistItem::TCueablePlaylistItem;

  std::string GetRecordDevice() override { return GetLocked(fRecordDevice); }
  void SetRecordDevice(const std::string& iValue) override { SetLocked(fRecordDevice, iValue, ITEM_CHANGE_ALL); }
  TTimeValue GetDelay() override { return GetLocked(fDelay); }
  void SetDelay(TTimeValue iValue) override { SetLocked(fDelay, iValue, ITEM_CHANGE_ALL); }

  TPlaylistItemCapabilities GetCapabilities() override {
    return TCueablePlaylistItem::GetCapabilities() + picEditDuration;
  }
  // The live input for exactly the item's duration.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  void DoConsistencyCheck(TRef<IStrings>& ioList) override;

  std::string fRecordDevice;
  TTimeValue fDelay = 0;
};

class TInfiniteLiveFeedPlaylistItem : public TPlayablePlaylistItem, public virtual IInfiniteLiveFeedPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TInfiniteLiveFeedPlaylistItem, TPlayablePlaylistItem,
                             PersistentField(&TInfiniteLiveFeedPlaylistItem::fRecordDevice,
                                             PersistentStringAttribute("RecordDevice", "")),
                             PersistentField(&TInfiniteLiveFeedPlaylistItem::fDelay,
                                             PersistentTimeValueAttribute("RecordDelay", 0)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TInfiniteLiveFeedPlaylistItem, .ID = "InfiniteLiveFeed",
                            .Description = "Live Feed (infinite)");
  using TPlayablePlaylistItem::TPlayablePlaylistItem;

  std::string GetRecordDevice() override { return GetLocked(fRecordDevice); }
  void SetRecordDevice(const std::string& iValue) override { SetLocked(fRecordDevice, iValue, ITEM_CHANGE_ALL); }
  TTimeValue GetDelay() override { return GetLocked(fDelay); }
  void SetDelay(TTimeValue iValue) override { SetLocked(fDelay, iValue, ITEM_CHANGE_ALL); }

  // The live input until it is stopped.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  std::string fRecordDevice;
  TTimeValue fDelay = 0;
};

// What the live-feed module registers: both items under IPlaylistItem and
// IAddablePlaylistItem, the infinite one under IDBAddablePlaylistItem.
void RegisterLiveFeedClasses(const TRef<IFactory>& iFactory);

// The module that relays live feeds (its item properties page comes with the
// GUI).
class TLiveFeedModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // "Live feed relaying" (translated).
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
