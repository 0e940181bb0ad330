// TMultiPlaylist: items on one time axis, for rendering several at once (a
// container's content, a mixdown).  Each entry is an item with the position
// of its file position 0, a region and a nesting level; containers added
// with "expand" are replaced by their content, so the list holds only
// cueable leaves.  Built for one rendering and dropped; never read back.
#pragma once

#include <cstdint>
#include <string>

#include "framework/PersistentList.h"
#include "framework/PersistentListItem.h"
#include "framework/UpdateScope.h"
#include "interfaces/MultiPlaylist.h"

namespace tessaron {

class TMultiPlaylistItemMetadata : public TPersistentListItemMetadata, public virtual IMultiPlaylistItemMetadata {
  TESSARON_PERSISTENT_FIELDS(
      TMultiPlaylistItemMetadata, TPersistentListItemMetadata,
      PersistentField(&TMultiPlaylistItemMetadata::fLevel, PersistentIntegerAttribute("Level", 0)),
      PersistentField(&TMultiPlaylistItemMetadata::fRegion, PersistentIntegerAttribute("Region", 0)),
      PersistentField(&TMultiPlaylistItemMetadata::fExpanded, PersistentOnOffAttribute("Expanded", false)),
      PersistentField(&TMultiPlaylistItemMetadata::fOffset, PersistentTimeValueAttribute("Offset", 0)));

 public:
  explicit TMultiPlaylistItemMetadata(const TRef<IInstanceData>& iInstance, TPersistentList* iOwner = nullptr)
      : TPersistentListItemMetadata(iInstance, iOwner) {}

  int32_t GetLevel() override { return GetLocked(fLevel); }
  void SetLevel(int32_t iValue) override { Set(fLevel, iValue); }
  int32_t GetRegion() override { return GetLocked(fRegion); }
  void SetRegion(int32_t iValue) override { Set(fRegion, iValue); }
  bool GetExpanded() override { return GetLocked(fExpanded); }
  void SetExpanded(bool iValue) override { Set(fExpanded, iValue); }
  TTimeValue GetOffset() override { return GetLocked(fOffset); }
  void SetOffset(TTimeValue iValue) override { Set(fOffset, iValue); }

  // For the list, inside its update (the metadata shares its lock): the
  // values of a new entry, without change messages of their own.
  void Init(TTimeValue iOffset, int32_t iRegion, int32_t iLevel) {
    fOffset = iOffset;
    fRegion = iRegion;
    fLevel = iLevel;
  }
  // Without the lock, for the list that holds it.
  TTimeValue DoGetOffset() const { return fOffset; }
  int32_t DoGetRegion() const { return fRegion; }

 private:
  template <class T>
  void Set(T& ioField, const T& iValue) {
    TUpdateScope update(*this);
    if (!(ioField == iValue)) {
      ioField = iValue;
      fChanged |= PERSISTENT_CHANGE_ALL;
    }
  }

  int32_t fLevel = 0;
  int32_t fRegion = 0;
  bool fExpanded = false;
  TTimeValue fOffset = 0;
};

class TMultiPlaylist : public TPersistentList, public virtual IMultiPlaylist {
  TESSARON_XML_NODE_NAME("MultiPlaylist");
  // Its entries are items (the list is never loaded from a document).
  TESSARON_PERSISTENT_LIST_GUIDS(IMultiPlaylist, IPlaylistItem)

 public:
  TESSARON_CLASS_ATTRIBUTES(TMultiPlaylist, .ID = "MultiPlaylist", .Description = "Multi-playlist");
  explicit TMultiPlaylist(const TRef<IInstanceData>& iInstance) : TPersistentList(iInstance) {}

  TRef<IPlaylistItem> GetItem(int32_t iIndex) override;
  TRef<IMultiPlaylistItemMetadata> GetMetadata(int32_t iIndex) override;
  TTimeValue GetDuration() override;
  TByteSet GetRegions() override;
  void AddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
               int32_t iLevel) override;
  void AddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion, int32_t iLevel,
                   TTimeValue iExtraOffset) override;
  TRef<IStrings> CreateCueSheet(const std::string& iFilename, TTimeValue iMinCueIn, const TByteSet& iRegions,
                                TPlaylistItemTypes iItemTypes) override;

 protected:
  void CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) override;
  // The counter step, then the duration.
  void IncUpdateState() override;

 private:
  // Inside the update.
  void DoAddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                 int32_t iLevel);
  void DoAddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion, int32_t iLevel,
                     TTimeValue iExtraOffset);
  TMultiPlaylistItemMetadata* MetadataOf(int32_t iIndex) const;

  TTimeValue fDuration = 0;
};

TRef<IMultiPlaylist> CreateMultiPlaylist(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
