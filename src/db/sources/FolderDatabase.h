// Item sources over a list of items held in memory: TPlaylistDatabase
// browses, searches and hands out copies of its entries; TOnTheFlyDatabase
// ("OnTheFly") fills them from the audio files of a folder tree, scanned
// when it connects, and can keep the scan in "OnTheFlyCache.qxp" inside the
// folder.
//
// An entry's ID is its file's path below the folder ("a/z.mp3"), so an item
// keeps its ID when other files come or go; entries that are no files are
// named by their position.
#pragma once

#include <string>

#include "db/Database.h"
#include "interfaces/Playlist.h"

namespace tessaron {

class IOnTheFlyDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C02E8D34-4046-4B02-8DAD-7EF3C8DAFF5B}");
  virtual std::string GetDirectory() = 0;
  virtual void SetDirectory(const std::string& iValue) = 0;
  virtual bool GetCached() = 0;
  virtual void SetCached(bool iValue) = 0;
  virtual bool GetAutoRescan() = 0;
  virtual void SetAutoRescan(bool iValue) = 0;
};

// Tree node types of the list sources.
constexpr uint8_t ntListRoot = 0;
constexpr uint8_t ntListItem = 1;
constexpr uint8_t ntListArtists = 129;
constexpr uint8_t ntListAllFiles = 130;
constexpr uint8_t ntListArtist = 131;

class TPlaylistDatabase : public TBaseDatabase {
 public:
  explicit TPlaylistDatabase(const TRef<IInstanceData>& iInstance);

 protected:
  void DoDisconnect() override;
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;

  // The ID of entry iIndex (its position in the base), and back (-1: none).
  virtual std::string EntryID(int32_t iIndex);
  int32_t IndexOfID(const std::string& iID);
  // A copy of entry iIndex as an item of this source.
  TRef<IPlaylistItem> EntryCopy(int32_t iIndex);

  TRef<IPlaylist> fPlaylist;
};

class TOnTheFlyDatabase : public TPlaylistDatabase, public virtual IOnTheFlyDatabase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOnTheFlyDatabase, .ID = "OnTheFly", .Description = "On The Fly");
  using TPlaylistDatabase::TPlaylistDatabase;

  std::string GetDirectory() override;
  void SetDirectory(const std::string& iValue) override;
  bool GetCached() override;
  void SetCached(bool iValue) override;
  bool GetAutoRescan() override;
  void SetAutoRescan(bool iValue) override;

  std::string GetUniqueID() override;
  TDatabaseCapabilities GetCapabilities() override;
  // Scans the folder again: files of the supported kinds, in name order
  // without case, subfolders where their names come; new files are added,
  // entries whose files are gone are removed, the others stay as they are.
  void Rescan();
  // The cache file in the folder.
  std::string CacheFilename();

 protected:
  void DoConnect() override;
  std::string DoGetCaption() override;
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  std::string EntryID(int32_t iIndex) override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

 private:
  // Rescan's work on a list that is not the source's yet.
  void ScanInto(const TRef<IPlaylist>& ioPlaylist, const std::string& iDirectory);
  void WriteCache(const TRef<IPlaylist>& iPlaylist, const std::string& iDirectory);

  std::string fDirectory;
  bool fCached = true;
  bool fAutoRescan = true;
};

}  // namespace tessaron
