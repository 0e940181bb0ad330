// TRegionContainerPlaylistItem (class ID "RegionContainer"): one content
// playlist per region (regions 1 to 255; region 0, the common output, has
// none).  Played, each region's content goes to that region's device, all
// starting together; shorter regions can be filled up to the length of the
// longest one (silence spread between entries, or a filler item).
//
// Persistence: XML "RegionContent" elements with the attribute "Region",
// and a "Filler" playlist holding the filler; key/value members "Content"
// (one member per region, "1" to "255") and "Filler".
#pragma once

#include <array>
#include <mutex>
#include <vector>

#include "model/ContainerPlaylistItem.h"

namespace tessaron {

class TRegionContainerPlaylistItem : public TAggregatedPlaylistItem, public virtual IRegionContainerPlaylistItem {
  TESSARON_PERSISTENT_FIELDS(TRegionContainerPlaylistItem, TAggregatedPlaylistItem,
                             PersistentField(&TRegionContainerPlaylistItem::fAutoFillMethod,
                                             PersistentEnumAttribute("AutoFill", "Silence")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRegionContainerPlaylistItem, .ID = "RegionContainer", .Description = "Region Container");
  explicit TRegionContainerPlaylistItem(const TRef<IInstanceData>& iInstance);

  // IRegionContainerPlaylistItem
  bool HasContent(uint8_t iRegion) override;
  TRef<IPlaylist> GetContent(uint8_t iRegion) override;
  TAutoFillMethod GetAutoFillMethod() override;
  void SetAutoFillMethod(TAutoFillMethod iValue) override;
  TRef<IPlaylistItem> GetFiller() override;
  void SetFiller(const TRef<IPlaylistItem>& iValue) override;

  TRef<IMultiPlaylist> BuildMultiPlaylist() override;
  TByteSet GetRegions(uint8_t iDefault) override;
  // The regions' contents, read under fContentSlotsLock.
  void ContentLists(std::vector<TRef<IInterface>>& ioLists) override;

 protected:
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void IncUpdateState() override;
  void DoErrorCheck(std::string& ioText) override;
  void LoadFieldsFromXML(const TRef<ISXMLNode>& iNode) override;
  void SaveFieldsToXML(const TRef<ISXMLNode>& iNode, uint32_t iFilter) override;
  void LoadFieldsFromStorage(const TRef<IPersistentObject>& iNode) override;
  TRef<IPersistentObject> SaveFieldsToStorage(uint32_t iFilter) override;
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

 private:
  // Without the lock; nil when the region has no content playlist yet.
  TRef<TRegionContentPlaylist> ContentAt(int32_t iRegion) const { return fContent[size_t(iRegion)]; }
  // Inside the update: the region's content, created and observed when missing.
  TRef<TRegionContentPlaylist> EnsureContent(int32_t iRegion);
  // Inside the update: stops observing the region's content and drops it.
  void DropContent(int32_t iRegion);
  void DropAllContent();
  bool DoHasContent(int32_t iRegion) const;

  // Sets a region's content slot (nil: none); the content it held is
  // returned to be released after the slots' lock.
  TRef<TRegionContentPlaylist> ExchangeContent(int32_t iRegion, TRef<TRegionContentPlaylist> iContent);

  // Index 0 unused.  Changed inside the item's update and under
  // fContentSlotsLock, so that either lock reads them; the slots' lock is
  // held for nothing but copying slots.
  std::array<TRef<TRegionContentPlaylist>, MAX_REGIONS + 1> fContent;
  mutable std::mutex fContentSlotsLock;
  TAutoFillMethod fAutoFillMethod = afmNone;
  TRef<IPlaylistItem> fFiller;
};

}  // namespace tessaron
