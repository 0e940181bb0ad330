// Comparing an old playlist (left) with a new one (right): the result is a
// playlist of its own with one entry per item that stayed, was added, was
// deleted or moved, each entry carrying both sides and its status.  Items
// are "the same" when the CRC-32 (zlib) of their summaries, taken as UTF-16
// little-endian text, are equal.  The merge window shows such a result.
#pragma once

#include <cstdint>
#include <string>

#include "gui/BaseInstanceForm.h"
#include "editors/TextPlaylistTreeView.h"
#include "model/Playlist.h"
#include "model/PlaylistItemMetadata.h"

class QWidget;

namespace tessaron {

TESSARON_ENUM(TCompareStatus, "cs", csNormal, csAdded, csDeleted, csMoved);
TESSARON_ENUM(TCompareFlag, "cd", cdModified);
using TCompareFlags = TSet<TCompareFlag>;

// The comparison key of an item: the CRC-32 of its summary as UTF-16LE.
uint32_t CompareHashOf(const TRef<IPlaylistItem>& iItem);

class IPlaylistComparerItemMetadata : public virtual IPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7F6F87D2-DE1C-409B-AA06-50852433B6CA}");
  virtual TRef<IPlaylistItem> GetLeftItem() = 0;
  virtual void SetLeftItem(const TRef<IPlaylistItem>& iValue) = 0;
  virtual TRef<IPlaylistItem> GetRightItem() = 0;
  virtual void SetRightItem(const TRef<IPlaylistItem>& iValue) = 0;
  virtual TRef<IPlaylistItemMetadata> GetLeftMetadata() = 0;
  virtual void SetLeftMetadata(const TRef<IPlaylistItemMetadata>& iValue) = 0;
  virtual TRef<IPlaylistItemMetadata> GetRightMetadata() = 0;
  virtual void SetRightMetadata(const TRef<IPlaylistItemMetadata>& iValue) = 0;
  virtual TCompareStatus GetCompareStatus() = 0;
  virtual void SetCompareStatus(TCompareStatus iValue) = 0;
  virtual TCompareFlags GetCompareFlags() = 0;
  virtual void SetCompareFlags(TCompareFlags iValue) = 0;
  virtual uint32_t GetCompareHash() = 0;
  virtual void SetCompareHash(uint32_t iValue) = 0;
};

class IPlaylistComparer : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{7A4142CA-F1E9-4E19-9F8A-B1CEFA4A4A94}");
  // Replaces the contents with the comparison of iLeft (old) and iRight (new).
  virtual void Compare(const TRef<IPlaylist>& iLeft, const TRef<IPlaylist>& iRight) = 0;
};

// The metadata of one comparison entry.  The left and right fields refer to
// the items and metadata of the compared playlists themselves.
class TPlaylistComparerItemMetadata : public TPlaylistItemMetadata, public virtual IPlaylistComparerItemMetadata {
 public:
  using TPlaylistItemMetadata::TPlaylistItemMetadata;

  TRef<IPlaylistItem> GetLeftItem() override { return GetLocked(fLeftItem); }
  void SetLeftItem(const TRef<IPlaylistItem>& iValue) override { SetChangedValue(fLeftItem, iValue); }
  TRef<IPlaylistItem> GetRightItem() override { return GetLocked(fRightItem); }
  void SetRightItem(const TRef<IPlaylistItem>& iValue) override { SetChangedValue(fRightItem, iValue); }
  TRef<IPlaylistItemMetadata> GetLeftMetadata() override { return GetLocked(fLeftMetadata); }
  void SetLeftMetadata(const TRef<IPlaylistItemMetadata>& iValue) override { SetChangedValue(fLeftMetadata, iValue); }
  TRef<IPlaylistItemMetadata> GetRightMetadata() override { return GetLocked(fRightMetadata); }
  void SetRightMetadata(const TRef<IPlaylistItemMetadata>& iValue) override {
    SetChangedValue(fRightMetadata, iValue);
  }
  TCompareStatus GetCompareStatus() override { return GetLocked(fCompareStatus); }
  void SetCompareStatus(TCompareStatus iValue) override { SetChangedValue(fCompareStatus, iValue); }
  TCompareFlags GetCompareFlags() override { return GetLocked(fCompareFlags); }
  void SetCompareFlags(TCompareFlags iValue) override { SetChangedValue(fCompareFlags, iValue); }
  uint32_t GetCompareHash() override { return GetLocked(fCompareHash); }
  void SetCompareHash(uint32_t iValue) override { SetChangedValue(fCompareHash, iValue); }

 protected:
  // The base copy, then both sides, status and flags of another comparison
  // entry (not its key).
  void AssignData(const TRef<ISerializable>& iSource, bool iCopy) override;

 private:
  // Inside one update: stores a differing value and marks every change bit.
  template <class T>
  void SetChangedValue(T& ioField, const T& iValue) {
    SetLockedValue(ioField, iValue, ~0u);
  }

  TRef<IPlaylistItem> fLeftItem;
  TRef<IPlaylistItem> fRightItem;
  TRef<IPlaylistItemMetadata> fLeftMetadata;
  TRef<IPlaylistItemMetadata> fRightMetadata;
  TCompareStatus fCompareStatus = csNormal;
  TCompareFlags fCompareFlags;
  uint32_t fCompareHash = 0;
};

class TPlaylistComparer : public TPlaylist, public virtual IPlaylistComparer {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPlaylistComparer, .ID = "PlaylistComparer", .Description = "Playlist comparison");
  using TPlaylist::TPlaylist;

  void Compare(const TRef<IPlaylist>& iLeft, const TRef<IPlaylist>& iRight) override;
  // The metadata of entry iIndex as a comparison entry.
  TRef<IPlaylistComparerItemMetadata> GetCompareMetadata(int32_t iIndex);

 protected:
  void CreateMetadata(const TRef<IInterface>& iItem, TRef<IInterface>& oMetadata) override;
  // A comparison keeps the times its sides had: it calculates none.
  void CalculateTimes(TDateTime iBaseTime) override {}
};

// A comparison shown as a text playlist with a status icon in the Title
// column; the # and Time columns are hidden.
class TPlaylistComparerTreeView : public TTextPlaylistTreeView {
 public:
  TPlaylistComparerTreeView(QWidget* iOwner, const std::string& iColumnConfigSection,
                            const TRef<IInstanceData>& iInstance);
  // The status of a row (csNormal for rows of other lists).
  TCompareStatus CompareStatusOf(const TListNode& iNode);
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
};

// The modal window that compares the engine's playlist (old) with another
// (new) and shows the result.  It changes neither playlist.
class TMergePlaylistForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMergePlaylistForm, .ID = "MergePlaylist", .Description = "Merge Playlist");
  TMergePlaylistForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TMergePlaylistForm() override;
  static TMergePlaylistForm* Create(QWidget* iOwner, const TRef<IPlaylist>& iNewPlaylist,
                                    const TRef<IPlaylist>& iOldPlaylist, const TRef<IInstanceData>& iInstance);

  const TRef<IPlaylistComparer>& GetComparer() const noexcept { return fComparer; }
  TPlaylistComparerTreeView* TreeView() const noexcept { return fTreeView; }

 protected:
  void FormCreate() override;
  void FormDestroy() override;

 private:
  TRef<IPlaylist> fOldPlaylist;
  TRef<IPlaylist> fNewPlaylist;
  TRef<IPlaylistComparer> fComparer;
  TPlaylistComparerTreeView* fTreeView = nullptr;
  QWidget* pnlMain = nullptr;
  QWidget* pnlBottom = nullptr;
};

}  // namespace tessaron
