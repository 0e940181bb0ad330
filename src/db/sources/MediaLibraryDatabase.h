// A media player's library file ("iTunes Music Library.xml", an XML
// property list) as a read-only item source ("iTunes"): its local tracks by
// artist, album, genre and playlist; items made from the files the tracks
// point to; playlists named after a pattern of date and hour serve as hour
// playlists.
//
// File names keep "/" between folders: "file://localhost/home/a.mp3" is
// "/home/a.mp3", a drive-letter location "file://localhost/D:/Music/x.mp3"
// is "D:/Music/x.mp3" and a share "file://localhost//server/s/a.mp3" is
// "//server/s/a.mp3"; the path substitution (compared without case, "\" and
// "/" alike) maps a library written on another computer to this one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/Database.h"

namespace tessaron {

class IiTunesDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C52A30B4-7311-4F32-BC30-6B2CE07B2A77}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual std::string GetSubstPathFrom() = 0;
  virtual void SetSubstPathFrom(const std::string& iValue) = 0;
  virtual std::string GetSubstPathTo() = 0;
  virtual void SetSubstPathTo(const std::string& iValue) = 0;
  virtual std::string GetPlaylistPattern() = 0;
  virtual void SetPlaylistPattern(const std::string& iValue) = 0;
};

// Node types of the library's tree.
enum TMediaLibraryNode : uint8_t {
  mlnPlaylists = 2,
  mlnPlaylist = 3,
  mlnArtists = 129,
  mlnArtist = 130,
  mlnAlbums = 131,
  mlnAlbum = 132,
  mlnSongs = 133,
  mlnArtistAll = 134,
  mlnArtistAlbum = 135,
  mlnGenres = 136,
  mlnGenre = 137,
  mlnGenreAll = 138,
  mlnGenreArtist = 139,
  mlnGenreArtistAlbum = 140,
  mlnGenreArtistAll = 141,
  mlnGenreAllAll = 142,
  mlnGenreAllAlbum = 143,
};

// "%" and two hexadecimal digits a byte, "+" a blank, read as UTF-8.
std::string DecodeLibraryLocation(const std::string& iLocation);
// The file name of a decoded "file://localhost/" location; empty for others.
std::string LibraryLocationToFilename(const std::string& iDecoded);

class TiTunesDatabase : public TBaseDatabase, public virtual IiTunesDatabase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TiTunesDatabase, .ID = "iTunes", .Description = "iTunes");
  explicit TiTunesDatabase(const TRef<IInstanceData>& iInstance);

  std::string GetFilename() override;
  void SetFilename(const std::string& iValue) override;
  std::string GetSubstPathFrom() override;
  void SetSubstPathFrom(const std::string& iValue) override;
  std::string GetSubstPathTo() override;
  void SetSubstPathTo(const std::string& iValue) override;
  std::string GetPlaylistPattern() override;
  void SetPlaylistPattern(const std::string& iValue) override;
  std::string GetUniqueID() override;

  struct TTrack {
    int32_t TrackID = 0;
    std::string Name, Artist, Album;
    int32_t DiscNumber = 0, TrackNumber = 0;
    int64_t TotalTime = 0;
    std::string Filename, Genre;
  };
  struct TPlaylist {
    int32_t PlaylistID = 0;
    std::string Name;
    std::vector<int32_t> Tracks;
  };

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;
  TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  TRef<IPlaylist> DoGetPlaylistByID(const std::string& iID) override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

 private:
  std::string fFilename;
  std::string fSubstPathFrom;
  std::string fSubstPathTo;
  std::string fPlaylistPattern;
  std::map<int32_t, TTrack> fTrackList;
  std::map<int32_t, TPlaylist> fPlaylists;
  // Playlist IDs in the order of the file.
  std::vector<int32_t> fPlaylistOrder;
};

}  // namespace tessaron
