// Items that hold playlists instead of one piece of audio and play their
// content as one item:
//
// - TContainerPlaylistItem (class ID "Container"): one inner playlist whose
//   entries follow one another as one long item.  Its duration is the inner
//   playlist's duration; its start-next point is the inner playlist's
//   effective duration when that differs.
// - The region container (RegionContainerPlaylistItem.h): one content
//   playlist per region.
//
// Content playlists share their item's lock and are observed by the item's
// queue: a content change marks the item with ITEM_CHANGE_CONTENT inside
// the item's update, so the item recalculates and reports its own change.
// A content playlist knows its item and refuses any item that holds it, so
// a container never contains itself, directly or deeper.
#pragma once

#include "interfaces/MultiPlaylist.h"
#include "model/CueablePlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

// Change bit of a container item: its content changed.
constexpr uint32_t ITEM_CHANGE_CONTENT = 0x00002000u;

// Content playlists: cueable items only, times counted from 0.
class TContainerPlaylist : public TOnlyCueablePlaylist {
 public:
  TESSARON_CLASS_ATTRIBUTES(TContainerPlaylist, .ID = "ContainerPlaylist", .Description = "Playlist");
  using TOnlyCueablePlaylist::TOnlyCueablePlaylist;

 protected:
  TDateTime GetCalculationBaseTime() override { return 0; }
};

class TRegionContentPlaylist : public TOnlyCueablePlaylist {
  TESSARON_XML_NODE_NAME("RegionContent");

 public:
  TESSARON_CLASS_ATTRIBUTES(TRegionContentPlaylist, .ID = "RegionContentPlaylist", .Description = "Playlist");
  using TOnlyCueablePlaylist::TOnlyCueablePlaylist;

 protected:
  TDateTime GetCalculationBaseTime() override { return 0; }
};

// The content turned into one audio source through a multi-playlist.
class TAggregatedPlaylistItem : public TCueablePlaylistItem {
 public:
  using TCueablePlaylistItem::TCueablePlaylistItem;

  // The content's items laid out on one time axis.
  virtual TRef<IMultiPlaylist> BuildMultiPlaylist() = 0;

  // Builds every entry's source (so that their durations are exact);
  // "Container is empty." without entries.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  // Starts observing a content playlist of this item and makes it refuse
  // items that hold this item.
  void AttachContent(const TRef<TPlaylist>& iContent);
  void DetachContent(const TRef<TPlaylist>& iContent);
  // "summary: error" of every entry of iList that reports an error.
  static void CollectErrors(const TRef<IPlaylist>& iList, std::string& ioText);
};

class TContainerPlaylistItem : public TAggregatedPlaylistItem, public virtual IContainerPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(
      TContainerPlaylistItem, TAggregatedPlaylistItem,
      PersistentField(&TContainerPlaylistItem::fPlaylist,
                      PersistentSerializableAttribute("Playlist", ITEM_FILTER_CONTAINER_PLAYLIST)),
      PersistentField(&TContainerPlaylistItem::fInnerFadeDuration,
                      NonNegativeAttribute(PersistentTimeValueAttribute("InnerFadeDuration", 2.0))));

 public:
  TESSARON_CLASS_ATTRIBUTES(TContainerPlaylistItem, .ID = "Container", .Description = "Container");
  explicit TContainerPlaylistItem(const TRef<IInstanceData>& iInstance);

  // IContainerPlaylistItem
  TRef<IPlaylist> GetPlaylist() override;
  TTimeValue GetInnerFadeDuration() override;
  void SetInnerFadeDuration(TTimeValue iValue) override;

  TRef<IMultiPlaylist> BuildMultiPlaylist() override;
  TByteSet GetRegions(uint8_t iDefault) override;
  // The content, which the item keeps from its construction on.
  void ContentLists(std::vector<TRef<IInterface>>& ioLists) override;

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void IncUpdateState() override;
  void DoErrorCheck(std::string& ioText) override;

 private:
  TRef<IPlaylist> fPlaylist;
  TRef<TContainerPlaylist> fContent;
  TTimeValue fInnerFadeDuration = 2.0;
};

}  // namespace tessaron
