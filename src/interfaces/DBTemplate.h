// Hour templates of the music database: an ordered list of template items,
// each saying where one entry of a generated hour comes from and how it is
// timed.  Stored as the template XML in the database.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/Lists.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Strings.h"
#include "interfaces/Types.h"

namespace tessaron {

class IDBTemplateItem : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2B5A493D-54D3-4D13-A8DB-E6734665DC85}");
  virtual bool GetFixed() = 0;
  virtual void SetFixed(bool iValue) = 0;
  virtual bool GetOptional() = 0;
  virtual void SetOptional(bool iValue) = 0;
  virtual TTiming GetTiming() = 0;
  virtual void SetTiming(TTiming iValue) = 0;
  // The offset of the fixed start from the start of the hour, as a time of day.
  virtual TDateTime GetFixTime() = 0;
  virtual void SetFixTime(TDateTime iValue) = 0;
  virtual int32_t GetFixTimeFrame() = 0;
  virtual void SetFixTimeFrame(int32_t iValue) = 0;
  // Item IDs of the opener and closer jingles; 0 or less: none.
  virtual int32_t GetOpener() = 0;
  virtual void SetOpener(int32_t iValue) = 0;
  virtual int32_t GetCloser() = 0;
  virtual void SetCloser(int32_t iValue) = 0;
  virtual bool GetOpenerCloserContainer() = 0;
  virtual void SetOpenerCloserContainer(bool iValue) = 0;
};

// A random item from a folder (class ID "Random").
class IRandomDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{187C21EF-0364-4DBC-BED7-12AB6F52940E}");
  virtual std::string GetFolder() = 0;
  virtual void SetFolder(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
  // A live view of the attribute filters (name=filter text).
  virtual TRef<IStrings> GetAttributes() = 0;
};

// One fixed database item (class ID "Specific").
class ISpecificDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{687210A9-C4EF-4289-AD4C-C34ACF9124A2}");
  virtual std::string GetItem() = 0;
  virtual void SetItem(const std::string& iValue) = 0;
};

class ISubPlaylistDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{489FD56C-491B-4296-A73B-8A143D9A8814}");
  virtual int32_t GetSubPlaylist() = 0;
  virtual void SetSubPlaylist(int32_t iValue) = 0;
};

class INextFromSubPlaylistDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A3348881-A712-4AD2-954A-1673CD6D6125}");
};

class IAllFromSubPlaylistDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{D7344281-EBA5-4A4D-B2B9-5CFB1DE05BAA}");
};

class ISubPlaylistContainerDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{440AEC9E-D5F3-4A12-BD83-ECE89318A497}");
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
};

// A region container whose region r is filled from the sub-playlist mapped
// to r (class ID "RegionContainer"; the regions module registers it).
class IRegionContainerDBTemplateItem : public virtual IDBTemplateItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A53CD70A-5381-45AB-96FF-F9BEA074E328}");
  // Regions 1 to 255; region 0 raises ERangeError.
  virtual int32_t GetSubPlaylist(uint8_t iRegion) = 0;
  virtual void SetSubPlaylist(uint8_t iRegion, int32_t iValue) = 0;
  virtual std::string GetTitle() = 0;
  virtual void SetTitle(const std::string& iValue) = 0;
  virtual std::string GetArtist() = 0;
  virtual void SetArtist(const std::string& iValue) = 0;
  virtual TPlaylistItemType GetItemType() = 0;
  virtual void SetItemType(TPlaylistItemType iValue) = 0;
  virtual TAutoFillMethod GetAutoFillMethod() = 0;
  virtual void SetAutoFillMethod(TAutoFillMethod iValue) = 0;
};

class IDBTemplate : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B97B4DA1-FC7E-4408-B02E-88FACDBC4B23}");
  virtual std::string GetID() = 0;
  virtual void SetID(const std::string& iValue) = 0;
  virtual std::string GetName() = 0;
  virtual void SetName(const std::string& iValue) = 0;
  virtual std::string GetDescription() = 0;
  virtual void SetDescription(const std::string& iValue) = 0;
  virtual TRef<IDBTemplateItem> GetItem(int32_t iIndex) = 0;
};

}  // namespace tessaron
