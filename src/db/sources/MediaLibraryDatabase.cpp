/*
 * Loads an XML property list of tracks and playlists into memory and serves tree nodes, searches,
 * items and playlists from there. DoConnect parses the file into fTrackList, fPlaylists and
 * fPlaylistOrder, which belong together and are replaced or cleared together; the other Do methods
 * read them and never go back to the file. Items and tree leaves are addressed by the track ID as
 * decimal text, and DoCreatePlaylistItem turns such an ID into an item, also for searches and
 * playlists. Folder nodes carry the values that led to them as a CSV line in Data, which
 * DoFillDatabaseTree splits again to filter the tracks one level deeper.
 */
#include "db/sources/MediaLibraryDatabase.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/Placeholders.h"
#include "db/exchange/CSVText.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Playlist.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Returns -1 for a character that is no hexadecimal digit, so that DecodeLibraryLocation can tell
// a real escape from a plain "%".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value element after the <key> of iName in a <dict>; empty when none.
pugi::xml_node DictValue(const pugi::xml_node& iDict, const char* iName) {
  // Keys and values are siblings in a property list, so the node after the key is its value. This
  // works because pugixml's default options, used by DoConnect, drop comments and text of blanks
  // only; with those kept, the next sibling could be a line break. The first key of that name
  // wins.
  for (pugi::xml_node key = iDict.child("key"); key; key = key.next_sibling("key"))
    if (std::string(key.child_value()) == iName) return key.next_sibling();
  return {};
}

// A missing key and an empty value both give "", so callers cannot tell them apart.
std::string DictString(const pugi::xml_node& iDict, const char* iName) {
  pugi::xml_node value = DictValue(iDict, iName);
  return value ? value.child_value() : "";
}

// A missing key or text that is no number gives 0, which the callers take as a normal value: a
// track without a number has TrackNumber 0. A fraction is cut off.
int64_t DictInteger(const pugi::xml_node& iDict, const char* iName) {
  pugi::xml_node value = DictValue(iDict, iName);
  if (!value) return 0;
  return int64_t(std::strtod(value.child_value(), nullptr));
}

// Exchanges characters one for one, so the length stays the same; DoCreatePlaylistItem relies on
// this when it cuts the original name at the length of the converted prefix.
std::string SlashPath(std::string iPath) {
  std::replace(iPath.begin(), iPath.end(), '\\', '/');
  return iPath;
}

bool LessNoCase(const std::string& a, const std::string& b) { return CompareText(a, b) < 0; }

}  // namespace

// Collects raw bytes first and looks at the encoding only at the end, since one character may be
// spread over several escapes: "%C3%A9" gives the bytes 195 (12 * 16 + 3) and 169, together one
// UTF-8 letter. Bytes that are not valid UTF-8 go through DecodeText instead.
std::string DecodeLibraryLocation(const std::string& iLocation) {
  std::string bytes;
  for (size_t i = 0; i < iLocation.size(); ++i) {
    const char c = iLocation[i];
    // Both digits must exist: in "%41" i + 2 is 2 and the size 3, which passes, while "%4" fails.
    // A "%" without two hexadecimal digits is kept as it stands.
    if (c == '%' && i + 2 < iLocation.size() + 0 && HexValue(iLocation[i + 1]) >= 0 && HexValue(iLocation[i + 2]) >= 0) {
      bytes += char(HexValue(iLocation[i + 1]) * 16 + HexValue(iLocation[i + 2]));
      // The loop's own ++i steps over the "%", this over the two digits.
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return IsValidUtf8(bytes) ? bytes : DecodeText(bytes);
}

// The result is empty unless the location starts with exactly this prefix, compared with case;
// DoConnect leaves such tracks out, for example radio streams with an "http" address.
std::string LibraryLocationToFilename(const std::string& iDecoded) {
  static const std::string prefix = "file://localhost/";
  if (iDecoded.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string rest = iDecoded.substr(prefix.size());
  // "D:/..." stays a drive path; "/server/..." a share; anything else a path from the root.
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) return rest;
  // The prefix has swallowed the slash that begins the path, so it is put back: "home/a.mp3"
  // becomes "/home/a.mp3", and "/server/s/a.mp3" gets its second slash.
  return "/" + rest;
}

// Presets the pattern and, if a library file exists at the usual place, its name. A non-empty
// XDG_MUSIC_DIR goes before the Music folder in HOME; with neither set, fFilename stays empty.
// LoadFromConfigValues keeps these presets where the configuration has no value.
TiTunesDatabase::TiTunesDatabase(const TRef<IInstanceData>& iInstance) : TBaseDatabase(iInstance) {
  fPlaylistPattern = "Vantor PELLADO-%Y-%M-%D-%h";
  const char* home = std::getenv("HOME");
  const char* music = std::getenv("XDG_MUSIC_DIR");
  const std::string folder = music && *music ? music : home ? std::string(home) + "/Music" : std::string();
  if (!folder.empty()) {
    const std::string file = folder + "/iTunes/iTunes Music Library.xml";
    std::error_code error;
    // The overload with an error code does not throw for a folder that cannot be read, so the
    // constructor goes on without a preset.
    if (std::filesystem::exists(file, error)) fFilename = file;
  }
}

std::string TiTunesDatabase::GetFilename() { return LockedRead(*this, [&] { return fFilename; }); }
// The assignment itself loads nothing; DoConnect reads the name when it parses the file.
// GetUniqueID changes with it.
void TiTunesDatabase::SetFilename(const std::string& iValue) {
  TUpdateScope update(*this);
  fFilename = iValue;
}
std::string TiTunesDatabase::GetSubstPathFrom() { return LockedRead(*this, [&] { return fSubstPathFrom; }); }
// The substitution is applied when an item is made, while fTrackList keeps the paths as the
// library has them. New values therefore count from the next item on, without parsing the file
// again.
void TiTunesDatabase::SetSubstPathFrom(const std::string& iValue) {
  TUpdateScope update(*this);
  fSubstPathFrom = iValue;
}
std::string TiTunesDatabase::GetSubstPathTo() { return LockedRead(*this, [&] { return fSubstPathTo; }); }
void TiTunesDatabase::SetSubstPathTo(const std::string& iValue) {
  TUpdateScope update(*this);
  fSubstPathTo = iValue;
}
std::string TiTunesDatabase::GetPlaylistPattern() { return LockedRead(*this, [&] { return fPlaylistPattern; }); }
void TiTunesDatabase::SetPlaylistPattern(const std::string& iValue) {
  TUpdateScope update(*this);
  fPlaylistPattern = iValue;
}
// Contains the file name, so two sources with different libraries differ. DoCreatePlaylistItem
// writes this text into its items, and those made before a change of the file name keep the old
// one.
std::string TiTunesDatabase::GetUniqueID() { return "iTunes:" + GetFilename(); }

// Builds everything in local containers and moves them into the members at the end, so a file that
// cannot be read or has the wrong structure throws before the source's lists are touched.
void TiTunesDatabase::DoConnect() {
  const std::string filename = GetFilename();
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_file(filename.c_str());
  if (!parsed) throw EMessage(FormatMessageText(Translate("Cannot read %s: %s"), {filename, parsed.description()}));
  pugi::xml_node root = document.document_element();
  if (std::string(root.name()) != "plist") throw EMessage(Translate("Not a property list file"));
  // Finds the first element below the root, passing over nodes of other kinds.
  pugi::xml_node top = root.first_child();
  while (top && top.type() != pugi::node_element) top = top.next_sibling();
  if (!top) throw EMessage(Translate("Property list is empty"));
  pugi::xml_node tracks = DictValue(top, "Tracks");
  pugi::xml_node playlists = DictValue(top, "Playlists");
  if (!tracks || std::string(tracks.name()) != "dict")
    throw EMessage(Translate("The library has no \"Tracks\" dictionary"));
  if (!playlists || std::string(playlists.name()) != "array")
    throw EMessage(Translate("The library has no \"Playlists\" array"));
  std::map<int32_t, TTrack> trackList;
  // The key's own text is not used; the track is stored under the "Track ID" inside its
  // dictionary. A key without a dictionary after it is skipped, also at the end of the list, where
  // the missing sibling has an empty name.
  for (pugi::xml_node key = tracks.child("key"); key; key = key.next_sibling("key")) {
    pugi::xml_node dict = key.next_sibling();
    if (std::string(dict.name()) != "dict") continue;
    const std::string file = LibraryLocationToFilename(DecodeLibraryLocation(DictString(dict, "Location")));
    // Tracks without a local file never enter the list, and so vanish from the tree, searches and
    // playlists alike.
    if (file.empty()) continue;
    TTrack track;
    track.TrackID = int32_t(DictInteger(dict, "Track ID"));
    track.Name = DictString(dict, "Name");
    track.Artist = DictString(dict, "Artist");
    track.Album = DictString(dict, "Album");
    track.DiscNumber = int32_t(DictInteger(dict, "Disc Number"));
    track.TrackNumber = int32_t(DictInteger(dict, "Track Number"));
    track.TotalTime = DictInteger(dict, "Total Time");
    track.Genre = DictString(dict, "Genre");
    track.Filename = file;
    // emplace does not overwrite, so the first track of an ID stays and later ones are only
    // logged.
    if (!trackList.emplace(track.TrackID, track).second)
      Log(lcWarning, FormatMessageText("iTunes: duplicate track ID: %s", {std::to_string(track.TrackID)}));
  }
  std::map<int32_t, TPlaylist> playlistMap;
  std::vector<int32_t> order;
  for (pugi::xml_node dict = playlists.child("dict"); dict; dict = dict.next_sibling("dict")) {
    TPlaylist playlist;
    playlist.PlaylistID = int32_t(DictInteger(dict, "Playlist ID"));
    playlist.Name = DictString(dict, "Name");
    pugi::xml_node items = DictValue(dict, "Playlist Items");
    if (items && std::string(items.name()) == "array")
      for (pugi::xml_node entry = items.child("dict"); entry; entry = entry.next_sibling("dict")) {
        const int32_t id = int32_t(DictInteger(entry, "Track ID"));
        // Keeps only IDs that are in trackList. DoFillDatabaseTree depends on it, as its
        // fTrackList[id] would otherwise insert an empty track. A track listed twice in a playlist
        // stays there twice.
        if (trackList.count(id)) playlist.Tracks.push_back(id);
      }
    // An ID goes into order only when its playlist was stored, so each entry of fPlaylistOrder has
    // exactly one playlist in the map, and fPlaylists[id] finds it without inserting.
    if (playlistMap.emplace(playlist.PlaylistID, playlist).second) {
      order.push_back(playlist.PlaylistID);
    } else {
      Log(lcWarning, FormatMessageText("iTunes: duplicate playlist ID: %s", {std::to_string(playlist.PlaylistID)}));
    }
  }
  TUpdateScope update(*this);
  fTrackList = std::move(trackList);
  fPlaylists = std::move(playlistMap);
  fPlaylistOrder = std::move(order);
}

void TiTunesDatabase::DoDisconnect() {
  fTrackList.clear();
  fPlaylists.clear();
  fPlaylistOrder.clear();
}

// Makes a new item from the track's file, then puts the library's title, artist and duration over
// what the import found. An unknown ID and a file that yields no item both throw EInvalidItem.
TRef<IPlaylistItem> TiTunesDatabase::DoCreatePlaylistItem(const std::string& iID) {
  const int32_t id = StrToIntOrDefault(iID, -1);
  auto it = fTrackList.find(id);
  // Comparing the text as well admits only the plain spelling of a number: "007" is read as 7, but
  // "7" differs from it, so it is refused. Text that is no number becomes -1 and fails here even
  // if a track had that ID.
  if (it == fTrackList.end() || std::to_string(id) != Trim(iID))
    throw EInvalidItem(FormatMessageText(Translate("Invalid id: %s"), {iID}));
  const TTrack& track = it->second;
  std::string file = track.Filename;
  const std::string from = SlashPath(fSubstPathFrom);
  // Example: from "D:\Music" and to "/mnt/music" turn "D:/Music/a/x.mp3" into
  // "/mnt/music/a/x.mp3". The rest of the name is appended unchanged, so both settings must end
  // alike, with or without a slash. An empty "from" switches the substitution off.
  if (!from.empty() && file.size() >= from.size() && SameText(SlashPath(file.substr(0, from.size())), from))
    file = SlashPath(fSubstPathTo) + file.substr(from.size());
  TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(
      fInstance, file, TFileImportTasks{fitTags, fitNativeTags, fitDuration, fitAutoCue, fitDatabaseLookup});
  if (!item) throw EInvalidItem(FormatMessageText(Translate("Invalid id: %s"), {iID}));
  TUpdateScope update(*item);
  item->SetTitle(track.Name);
  item->SetArtist(track.Artist);
  // The library counts milliseconds, the item seconds: 215500 becomes 215.5.
  item->SetDuration(double(track.TotalTime) / 1000.0);
  item->SetDatabase(GetUniqueID());
  item->SetDatabaseID(std::to_string(id));
  return item;
}

// Looks in title and artist whatever fields are asked for, as that parameter is unused. An empty
// term matches each track; results come in the order of the track IDs. The search is complete
// before the handler is returned.
TRef<IDatabaseSearchHandler> TiTunesDatabase::DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields,
                                                            const TRef<IPlaylist>& iResultPlaylist) {
  const std::string term = FoldCase(iSearchString);
  for (const auto& [id, track] : fTrackList)
    if (term.empty() || FoldCase(track.Name).find(term) != std::string::npos ||
        FoldCase(track.Artist).find(term) != std::string::npos)
      if (iResultPlaylist) iResultPlaylist->Add(DoCreatePlaylistItem(std::to_string(id)));
  return TRef<IDatabaseSearchHandler>(CreateObject<TSyncDatabaseSearchHandler>(fInstance).get());
}

// Adds the children of one node. The node type chooses the branch, and Data holds the values
// chosen so far, outermost first: an album below a genre and an artist carries genre, artist and
// album, so its branch expects three values. The lambdas do the common work: add makes one node,
// folders one node per distinct value, leaves one node per track.
void TiTunesDatabase::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                         const TDatabaseNodeData& iParentData) {
  const auto add = [&](uint8_t iType, const std::string& iCaption, const std::string& iData, bool iFolder,
                       double iDuration = 0) {
    TDatabaseNodeData node;
    node.Database = TRef<IDatabase>(this);
    node.NodeType = iType;
    node.Caption = iCaption;
    node.Data = iData;
    node.ExpectChildren = iFolder;
    node.Duration = iDuration;
    iTree->AddNode(iParent, node);
  };
  const std::vector<std::string> data = iParentData.Data.empty() ? std::vector<std::string>{}
                                                                 : SplitCSVLine(iParentData.Data);
  // Checked before data is indexed, so a node with too few or too many values gets no children
  // instead of a read past the end.
  const auto want = [&](size_t iCount) { return data.size() == iCount; };
  // Distinct non-empty values of the tracks that pass, sorted without case.
  const auto folders = [&](uint8_t iType, auto iValue, auto iPass, const std::vector<std::string>& iPrefix) {
    std::vector<std::string> values;
    std::set<std::string> seen;
    for (const auto& [id, track] : fTrackList) {
      if (!iPass(track)) continue;
      const std::string value = iValue(track);
      if (!value.empty() && seen.insert(FoldCase(value)).second) values.push_back(value);
    }
    std::stable_sort(values.begin(), values.end(), LessNoCase);
    for (const std::string& value : values) {
      // The child's Data is the parent's values plus its own; going through CSV keeps a comma
      // inside a name from looking like a separator.
      std::vector<std::string> nodeData = iPrefix;
      nodeData.push_back(value);
      add(iType, value, JoinCSVLine(nodeData), true);
    }
  };
  // With iByNumber the tracks are sorted by disc, track number and name, and captions get the
  // number, as in "3 - Title"; a track number of 0 is not shown. Otherwise the name alone decides.
  // The sort is stable, so equal tracks stay in the order of their IDs.
  const auto leaves = [&](auto iPass, bool iByNumber) {
    std::vector<const TTrack*> tracks;
    for (const auto& [id, track] : fTrackList)
      if (iPass(track)) tracks.push_back(&track);
    if (iByNumber)
      std::stable_sort(tracks.begin(), tracks.end(), [](const TTrack* a, const TTrack* b) {
        if (a->DiscNumber != b->DiscNumber) return a->DiscNumber < b->DiscNumber;
        if (a->TrackNumber != b->TrackNumber) return a->TrackNumber < b->TrackNumber;
        return a->Name < b->Name;
      });
    else
      std::stable_sort(tracks.begin(), tracks.end(), [](const TTrack* a, const TTrack* b) { return a->Name < b->Name; });
    for (const TTrack* t : tracks) {
      const std::string caption =
          iByNumber && t->TrackNumber > 0 ? std::to_string(t->TrackNumber) + " - " + t->Name : t->Name;
      // Data is the track ID in the spelling DoCreatePlaylistItem accepts.
      add(1, caption, std::to_string(t->TrackID), false, double(t->TotalTime) / 1000.0);
    }
  };
  const auto all = [](const TTrack&) { return true; };
  const auto artistOf = [](const TTrack& t) { return t.Artist; };
  const auto albumOf = [](const TTrack& t) { return t.Album; };
  const auto genreOf = [](const TTrack& t) { return t.Genre; };
  switch (iParentData.NodeType) {
    case 0:
      add(mlnPlaylists, Translate("Playlists"), "", true);
      add(mlnArtists, Translate("Artists"), "", true);
      add(mlnAlbums, Translate("Albums"), "", true);
      add(mlnSongs, Translate("Songs"), "", true);
      add(mlnGenres, Translate("Genres"), "", true);
      break;
    case mlnPlaylists:
      for (int32_t id : fPlaylistOrder) add(mlnPlaylist, fPlaylists[id].Name, std::to_string(id), true);
      break;
    case mlnPlaylist: {
      // Data is the bare playlist ID here, read directly and not through the split values.
      auto it = fPlaylists.find(StrToIntOrDefault(iParentData.Data, -1));
      if (it == fPlaylists.end()) break;
      for (int32_t id : it->second.Tracks) {
        const TTrack& t = fTrackList[id];
        add(1, t.Artist + " - " + t.Name, std::to_string(id), false, double(t.TotalTime) / 1000.0);
      }
      break;
    }
    case mlnArtists:
      // Also the "All" folder under "Genres".
      add(mlnSongs, Translate("All"), "", true);
      folders(mlnArtist, artistOf, all, {});
      break;
    case mlnArtist:
      if (!want(1)) break;
      add(mlnArtistAll, Translate("All"), JoinCSVLine({data[0]}), true);
      folders(mlnArtistAlbum, albumOf, [&](const TTrack& t) { return t.Artist == data[0]; }, {data[0]});
      break;
    case mlnAlbums:
      add(mlnSongs, Translate("All"), "", true);
      folders(mlnAlbum, albumOf, all, {});
      break;
    case mlnGenres:
      add(mlnArtists, Translate("All"), "", true);
      folders(mlnGenre, genreOf, all, {});
      break;
    case mlnGenre:
      if (!want(1)) break;
      add(mlnGenreAll, Translate("All"), JoinCSVLine({data[0]}), true);
      folders(mlnGenreArtist, artistOf, [&](const TTrack& t) { return t.Genre == data[0]; }, {data[0]});
      break;
    // "All" below a genre skips the artist level: it lists the genre's albums, with one more "All"
    // for its songs.
    case mlnGenreAll:
      if (!want(1)) break;
      add(mlnGenreAllAll, Translate("All"), JoinCSVLine({data[0]}), true);
      folders(mlnGenreAllAlbum, albumOf, [&](const TTrack& t) { return t.Genre == data[0]; }, {data[0]});
      break;
    case mlnGenreArtist:
      if (!want(2)) break;
      add(mlnGenreArtistAll, Translate("All"), JoinCSVLine({data[0], data[1]}), true);
      folders(mlnGenreArtistAlbum, albumOf,
              [&](const TTrack& t) { return t.Genre == data[0] && t.Artist == data[1]; }, {data[0], data[1]});
      break;
    case mlnSongs:
      leaves(all, false);
      break;
    case mlnArtistAll:
      if (want(1)) leaves([&](const TTrack& t) { return t.Artist == data[0]; }, false);
      break;
    case mlnGenreAllAll:
      if (want(1)) leaves([&](const TTrack& t) { return t.Genre == data[0]; }, false);
      break;
    case mlnAlbum:
      if (want(1)) leaves([&](const TTrack& t) { return t.Album == data[0]; }, true);
      break;
    case mlnArtistAlbum:
      if (want(2)) leaves([&](const TTrack& t) { return t.Artist == data[0] && t.Album == data[1]; }, true);
      break;
    case mlnGenreArtistAlbum:
      if (want(3))
        leaves([&](const TTrack& t) { return t.Genre == data[0] && t.Artist == data[1] && t.Album == data[2]; },
               true);
      break;
    case mlnGenreArtistAll:
      if (want(2)) leaves([&](const TTrack& t) { return t.Genre == data[0] && t.Artist == data[1]; }, true);
      break;
    case mlnGenreAllAlbum:
      if (want(2)) leaves([&](const TTrack& t) { return t.Genre == data[0] && t.Album == data[1]; }, true);
      break;
    default:
      break;
  }
}

// Builds a new playlist on each call, in the library's order. The ID must be in its plain
// spelling, as for items. An exception for one track leaves the method, so no partial playlist is
// returned.
TRef<IPlaylist> TiTunesDatabase::DoGetPlaylistByID(const std::string& iID) {
  auto it = fPlaylists.find(StrToIntOrDefault(iID, -1));
  if (it == fPlaylists.end() || std::to_string(it->first) != Trim(iID))
    throw EMessage(FormatMessageText(Translate("Invalid playlist id: %s"), {iID}));
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  for (int32_t id : it->second.Tracks) playlist->Add(DoCreatePlaylistItem(std::to_string(id)));
  return playlist;
}

// Expands the pattern for the time of iSlot and takes the first playlist, in file order, with
// exactly that name. With none there, the result is an empty playlist and not an error.
TRef<IPlaylist> TiTunesDatabase::DoGetPlaylist(TDateTime iSlot, int32_t) {
  const std::string name = ExpandPlaceholders(fPlaylistPattern, fInstance, nullptr, "", iSlot, 0);
  for (int32_t id : fPlaylistOrder)
    if (fPlaylists[id].Name == name) return DoGetPlaylistByID(std::to_string(id));
  return CreatePlaylist(fInstance);
}

TRef<IConfigValues> TiTunesDatabase::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseDatabase::SaveToConfigValues();
  values->WriteString("MusicLibrary", fFilename);
  values->WriteString("SubstPathFrom", fSubstPathFrom);
  values->WriteString("SubstPathTo", fSubstPathTo);
  values->WriteString("PlaylistPattern", fPlaylistPattern);
  return values;
}

// The file name and the pattern fall back to their present values, which keeps the constructor's
// presets; the substitution paths fall back to empty, which switches it off.
void TiTunesDatabase::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseDatabase::LoadFromConfigValues(iValues);
  fFilename = iValues->ReadString("MusicLibrary", fFilename);
  fSubstPathFrom = iValues->ReadString("SubstPathFrom", "");
  fSubstPathTo = iValues->ReadString("SubstPathTo", "");
  fPlaylistPattern = iValues->ReadString("PlaylistPattern", fPlaylistPattern);
}

}  // namespace tessaron
