// The stream items: an internet or network stream played for the item's
// duration (class ID "Stream") or until it is stopped ("InfiniteStream").
// URL and time-out are read under the item's lock also when the source is
// built, so an edit at the same time never tears them.
#pragma once

#include <string>

#include "interfaces/ItemKinds.h"
#include "model/CueablePlaylistItem.h"

namespace tessaron {

class TStreamPlaylistItem : public TCueablePlaylistItem, public virtual IStreamPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TStreamPlaylistItem, TCueablePlaylistItem,
                             PersistentField(&TStreamPlaylistItem::fTimeout, PersistentIntegerAttribute("Timeout", 0)),
                             PersistentField(&TStreamPlaylistItem::fURL, PersistentStringAttribute("URL", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TStreamPlaylistItem, .ID = "Stream", .Description = "Stream");
  explicit TStreamPlaylistItem(const TRef<IInstanceData>& iInstance);

  std::string GetURL() override { return GetLocked(fURL); }
  void SetURL(const std::string& iValue) override { SetLocked(fURL, iValue, ITEM_CHANGE_ALL); }
  int32_t GetStreamTimeout() override { return GetLocked(fTimeout); }
  void SetStreamTimeout(int32_t iValue) override { SetLocked(fTimeout, iValue, ITEM_CHANGE_ALL); }
  // The stream's own time-out when it has one, else every item's.
  int32_t GetTimeout() override {
    const int32_t own = GetLocked(fTimeout);
    return own > 0 ? own : TCueablePlaylistItem::GetTimeout();
  }

  TPlaylistItemCapabilities GetCapabilities() override {
    return TCueablePlaylistItem::GetCapabilities() + picEditDuration;
  }
  std::string GetSummary() override { return GetURL(); }
  // The stream for exactly the item's duration; iRegionDevices is not used.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  void DoConsistencyCheck(TRef<IStrings>& ioList) override;

  int32_t fTimeout = 0;
  std::string fURL;
};

class TInfiniteStreamPlaylistItem : public TPlayablePlaylistItem, public virtual IStreamPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TInfiniteStreamPlaylistItem, TPlayablePlaylistItem,
                             PersistentField(&TInfiniteStreamPlaylistItem::fURL, PersistentStringAttribute("URL", "")),
                             PersistentField(&TInfiniteStreamPlaylistItem::fTimeout,
                                             PersistentIntegerAttribute("Timeout", 0)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TInfiniteStreamPlaylistItem, .ID = "InfiniteStream", .Description = "Stream (infinite)");
  explicit TInfiniteStreamPlaylistItem(const TRef<IInstanceData>& iInstance);

  std::string GetURL() override { return GetLocked(fURL); }
  void SetURL(const std::string& iValue) override { SetLocked(fURL, iValue, ITEM_CHANGE_ALL); }
  int32_t GetStreamTimeout() override { return GetLocked(fTimeout); }
  void SetStreamTimeout(int32_t iValue) override { SetLocked(fTimeout, iValue, ITEM_CHANGE_ALL); }
  // The stream's own time-out when it has one, else every item's.
  int32_t GetTimeout() override {
    const int32_t own = GetLocked(fTimeout);
    return own > 0 ? own : TPlayablePlaylistItem::GetTimeout();
  }

  // The network stream itself, until it is stopped.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  void DoConsistencyCheck(TRef<IStrings>& ioList) override;

  std::string fURL;
  int32_t fTimeout = 0;
};

// A source that plays iSlave for exactly iDuration seconds, made by the
// slave source class the audio layer registered.
TRef<IAudioSource> CreateSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IAudioSource>& iSlave,
                                          TTimeValue iDuration, const TRef<IPlaylistItem>& iItem);
// The same for several sources driven in step (none: plain timed silence).
TRef<IAudioSource> CreateSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TAudioSourceArray& iSlaves,
                                          TTimeValue iDuration, const TRef<IPlaylistItem>& iItem);

}  // namespace tessaron
