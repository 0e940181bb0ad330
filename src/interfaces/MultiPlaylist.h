// Multi-playlists (items on one time axis, for rendering several at once)
// and region containers (one content playlist per output region).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Lists.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Strings.h"
#include "interfaces/Types.h"

namespace tessaron {

// The most regions a region container holds (regions 1 to 255; 0 is the common output).
constexpr int32_t MAX_REGIONS = 255;

// How a region container fills regions shorter than its longest one.
TESSARON_ENUM(TAutoFillMethod, "afm", afmNone, afmSilence, afmFillerFadeOut, afmFillerFadeIn);
TESSARON_ENUM_CAPTIONS(TAutoFillMethod, "None", "Silence", "Use filler (fade out at end)",
                       "Use filler (fade in and play until end)");

// Where an entry of a multi-playlist sits: its nesting level, its region and
// the time-axis position of the item's file position 0.
class IMultiPlaylistItemMetadata : public virtual IPersistentListItemMetadata {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{18882988-23EC-4D69-8B56-1D5B4BC484EF}");
  virtual int32_t GetLevel() = 0;
  virtual void SetLevel(int32_t iValue) = 0;
  virtual int32_t GetRegion() = 0;
  virtual void SetRegion(int32_t iValue) = 0;
  virtual bool GetExpanded() = 0;
  virtual void SetExpanded(bool iValue) = 0;
  virtual TTimeValue GetOffset() = 0;
  virtual void SetOffset(TTimeValue iValue) = 0;
};

class IMultiPlaylist : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9549AE1E-DEE2-4AB8-AAED-73025EE462D6}");
  virtual TRef<IPlaylistItem> GetItem(int32_t iIndex) = 0;
  virtual TRef<IMultiPlaylistItemMetadata> GetMetadata(int32_t iIndex) = 0;
  // The end of the latest entry (offset + effective playback duration).
  virtual TTimeValue GetDuration() = 0;
  // The regions of all entries; a region outside 0..255 raises a range error.
  virtual TByteSet GetRegions() = 0;
  // Containers (and region containers) are replaced by their content when
  // iExpand is set.
  virtual void AddItem(const TRef<IPlaylistItem>& iItem, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                       int32_t iLevel) = 0;
  // The items one after another; every item's audio starts at the effective
  // playback end of the one before plus iExtraOffset.  A non-cueable item
  // raises "Item '%s' is not cueable." (those added before it stay).
  virtual void AddPlaylist(const TRef<IPlaylist>& iList, TTimeValue iOffset, bool iExpand, uint8_t iRegion,
                           int32_t iLevel, TTimeValue iExtraOffset) = 0;
  // The lines of a cue sheet for the audio file iFilename: one track per
  // entry whose type is in iItemTypes and whose region is in iRegions,
  // positions counted from iMinCueIn.
  virtual TRef<IStrings> CreateCueSheet(const std::string& iFilename, TTimeValue iMinCueIn, const TByteSet& iRegions,
                                        TPlaylistItemTypes iItemTypes) = 0;
};

// A region container item (class ID "RegionContainer").
class IRegionContainerPlaylistItem : public virtual IPlaylistItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C1FB0CE2-DC04-4010-B633-123FBC30CAFB}");
  // Region 0 raises a range error.
  virtual bool HasContent(uint8_t iRegion) = 0;
  // Created on first use; region 0 raises a range error.
  virtual TRef<IPlaylist> GetContent(uint8_t iRegion) = 0;
  virtual TAutoFillMethod GetAutoFillMethod() = 0;
  virtual void SetAutoFillMethod(TAutoFillMethod iValue) = 0;
  // The object itself, not a copy.
  virtual TRef<IPlaylistItem> GetFiller() = 0;
  virtual void SetFiller(const TRef<IPlaylistItem>& iValue) = 0;
};

}  // namespace tessaron
