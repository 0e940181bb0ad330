/*
 * Serves a playlist as a database, and builds on that a database whose entries come from scanning
 * a folder tree. The base class answers lookups, searches, saves and tree requests from fPlaylist,
 * handing out clones that carry an ID made by the virtual EntryID. The folder variant fills
 * fPlaylist in DoConnect, from a scan, a cache file in the folder or both, and makes its IDs from
 * file paths. Disconnecting empties the list, so IDs resolve again only after it has been
 * refilled.
 */
#include "db/sources/FolderDatabase.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "db/AudioContent.h"
#include "framework/FastCast.h"
#include "framework/FileHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/InstanceData.h"
#include "model/Playlist.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron {

namespace fs = std::filesystem;

// ---- TPlaylistDatabase ----

TPlaylistDatabase::TPlaylistDatabase(const TRef<IInstanceData>& iInstance)
    : TBaseDatabase(iInstance), fPlaylist(CreateTemporaryPlaylist(iInstance)) {}

void TPlaylistDatabase::DoDisconnect() { fPlaylist->Clear(); }

// The position serves as ID here, so it holds only as long as no entry before it is added or
// removed.
std::string TPlaylistDatabase::EntryID(int32_t iIndex) { return std::to_string(iIndex); }

// Compares against the IDs as EntryID makes them now, so an override of EntryID changes lookup and
// save together. The first match wins; -1 when none fits.
int32_t TPlaylistDatabase::IndexOfID(const std::string& iID) {
  for (int32_t i = 0, n = fPlaylist->GetCount(); i < n; ++i)
    if (EntryID(i) == iID) return i;
  return -1;
}

// Callers get a clone, so their changes reach the list only through DoSavePlaylistItem, which
// finds the entry again by the ID set here.
TRef<IPlaylistItem> TPlaylistDatabase::EntryCopy(int32_t iIndex) {
  TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(fPlaylist->GetItem(iIndex)->Clone());
  copy->SetDatabase(GetUniqueID());
  copy->SetDatabaseID(EntryID(iIndex));
  return copy;
}

TRef<IPlaylistItem> TPlaylistDatabase::DoCreatePlaylistItem(const std::string& iID) {
  const int32_t index = IndexOfID(iID);
  if (index < 0) throw EInvalidItem(FormatMessageText(Translate("Invalid id: %s"), {iID}));
  return EntryCopy(index);
}

// Looks through title, artist and attribute values without regard to case, whatever search fields
// are asked for. An empty search text matches all entries.
TRef<IDatabaseSearchHandler> TPlaylistDatabase::DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields,
                                                              const TRef<IPlaylist>& iResultPlaylist) {
  const std::string term = FoldCase(iSearchString);
  const auto contains = [&](const std::string& iText) { return FoldCase(iText).find(term) != std::string::npos; };
  for (int32_t i = 0, n = fPlaylist->GetCount(); i < n; ++i) {
    TRef<IPlaylistItem> entry = fPlaylist->GetItem(i);
    bool hit = term.empty() || contains(entry->GetTitle()) || contains(entry->GetArtist());
    // Attributes are fetched only when title and artist miss, and the loop stops at the first
    // value that matches.
    if (!hit)
      if (TRef<IStrings> attributes = entry->GetAttributes())
        for (int32_t a = 0; a < attributes->GetCount() && !hit; ++a) hit = contains(attributes->GetValueFromIndex(a));
    if (hit && iResultPlaylist) iResultPlaylist->Add(EntryCopy(i));
  }
  // The hits were added above, before this handler is created; nothing of the search is left to
  // run after the return.
  return TRef<IDatabaseSearchHandler>(CreateObject<TSyncDatabaseSearchHandler>(fInstance).get());
}

void TPlaylistDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  const int32_t index = IndexOfID(iItem->GetDatabaseID());
  if (index < 0) throw EInvalidItem(FormatMessageText(Translate("Invalid id: %s"), {iItem->GetDatabaseID()}));
  fPlaylist->GetItem(index)->Assign(TRef<ISerializable>(iItem));
}

// Adds one level per call, chosen by the parent's type: the root gets two folders, "Artists" a
// folder per artist, "All Files" and a single artist their entries. Other node types get nothing.
void TPlaylistDatabase::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                           const TDatabaseNodeData& iParentData) {
  const auto folder = [&](uint8_t iType, const std::string& iCaption) {
    TDatabaseNodeData node;
    node.Database = TRef<IDatabase>(this);
    node.NodeType = iType;
    node.Caption = iCaption;
    node.ExpectChildren = true;
    iTree->AddNode(iParent, node);
  };
  // Leaves sorted by caption without case; equal captions once.
  const auto leaves = [&](std::vector<std::pair<std::string, int32_t>> iEntries) {
    // The sort is stable, so of equal captions the entry that comes first in the playlist is the
    // one kept: with "Intro" at 3 and 7, entry 3 is shown.
    std::stable_sort(iEntries.begin(), iEntries.end(),
                     [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
    std::set<std::string> seen;
    for (const auto& [caption, index] : iEntries) {
      if (!seen.insert(FoldCase(caption)).second) continue;
      TDatabaseNodeData node;
      node.Database = TRef<IDatabase>(this);
      node.NodeType = ntListItem;
      node.Caption = caption;
      node.Duration = fPlaylist->GetItem(index)->GetDuration();
      // The same ID that DoCreatePlaylistItem accepts, so a leaf can be turned into an item.
      node.Data = EntryID(index);
      iTree->AddNode(iParent, node);
    }
  };
  const std::string noArtist = Translate("(no artist)");
  switch (iParentData.NodeType) {
    case ntListRoot:
      folder(ntListArtists, Translate("Artists"));
      folder(ntListAllFiles, Translate("All Files"));
      break;
    case ntListArtists: {
      std::vector<std::string> artists;
      std::set<std::string> seen;
      bool anonymous = false;
      for (int32_t i = 0, n = fPlaylist->GetCount(); i < n; ++i) {
        const std::string artist = fPlaylist->GetItem(i)->GetArtist();
        if (artist.empty()) anonymous = true;
        else if (seen.insert(FoldCase(artist)).second) artists.push_back(artist);
      }
      if (anonymous) artists.push_back(noArtist);
      std::stable_sort(artists.begin(), artists.end(),
                       [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
      for (const std::string& artist : artists) folder(ntListArtist, artist);
      break;
    }
    case ntListAllFiles: {
      std::vector<std::pair<std::string, int32_t>> entries;
      for (int32_t i = 0, n = fPlaylist->GetCount(); i < n; ++i) {
        TRef<IPlaylistItem> entry = fPlaylist->GetItem(i);
        entries.emplace_back(GetArtistTitle(entry->GetArtist(), entry->GetTitle()), i);
      }
      leaves(std::move(entries));
      break;
    }
    case ntListArtist: {
      std::vector<std::pair<std::string, int32_t>> entries;
      // The folder of entries without artist is known by its caption alone, so both levels must
      // use the same translated text.
      const bool anonymous = iParentData.Caption == noArtist;
      for (int32_t i = 0, n = fPlaylist->GetCount(); i < n; ++i) {
        TRef<IPlaylistItem> entry = fPlaylist->GetItem(i);
        const std::string artist = entry->GetArtist();
        // Case has to be ignored here as it was when the artist folders were merged, or entries
        // with another spelling would appear under no artist.
        if (anonymous ? artist.empty() : SameText(artist, iParentData.Caption))
          entries.emplace_back(entry->GetTitle(), i);
      }
      leaves(std::move(entries));
      break;
    }
    default:
      break;
  }
}

// ---- TOnTheFlyDatabase ----

std::string TOnTheFlyDatabase::GetDirectory() { return LockedRead(*this, [&] { return fDirectory; }); }
void TOnTheFlyDatabase::SetDirectory(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fDirectory != iValue) fDirectory = iValue;
}
bool TOnTheFlyDatabase::GetCached() { return LockedRead(*this, [&] { return fCached; }); }
void TOnTheFlyDatabase::SetCached(bool iValue) {
  TUpdateScope update(*this);
  fCached = iValue;
}
bool TOnTheFlyDatabase::GetAutoRescan() { return LockedRead(*this, [&] { return fAutoRescan; }); }
void TOnTheFlyDatabase::SetAutoRescan(bool iValue) {
  TUpdateScope update(*this);
  fAutoRescan = iValue;
}

// Contains the directory, so items handed out before a change of directory carry a different
// database ID from those handed out after it.
std::string TOnTheFlyDatabase::GetUniqueID() { return "OnTheFly: " + GetDirectory(); }
TDatabaseCapabilities TOnTheFlyDatabase::GetCapabilities() {
  // Updating is offered only with the cache, since a change is written nowhere else and
  // disconnecting clears the list.
  return GetCached() ? TDatabaseCapabilities{dcUpdateItem} : TDatabaseCapabilities{};
}
std::string TOnTheFlyDatabase::DoGetCaption() { return GetDirectory() + " " + Translate("(on the fly)"); }
std::string TOnTheFlyDatabase::CacheFilename() { return (fs::path(GetDirectory()) / "OnTheFlyCache.qxp").string(); }

// Uses the path below the directory, which stays the same when a rescan shifts positions. With
// /music as directory, /music/pop/a.mp3 becomes "pop/a.mp3".
std::string TOnTheFlyDatabase::EntryID(int32_t iIndex) {
  TRef<IFilePlaylistItem> file = fPlaylist->GetItem(iIndex)->AsFile();
  if (!file) return TPlaylistDatabase::EntryID(iIndex);
  std::error_code error;
  const fs::path relative = fs::path(file->GetFilename()).lexically_relative(fDirectory);
  // A file outside the directory, where the relative path starts with "..", or one with no
  // relative path at all keeps its full name as ID. The comparison is on the text of the paths;
  // links are not resolved.
  if (relative.empty() || *relative.begin() == "..") return file->GetFilename();
  return relative.generic_string();
}

// Brings ioPlaylist in line with the folder tree: entries whose file is found stay untouched, new
// files are added at the end, and file entries not found again are removed. On an empty list this
// is a plain full scan.
void TOnTheFlyDatabase::ScanInto(const TRef<IPlaylist>& ioPlaylist, const std::string& iDirectory) {
  std::set<std::string> extensions;
  // Compared below with path::extension(), which includes the dot, so the supported extensions
  // must be listed as ".mp3", not "mp3".
  if (TRef<IStrings> supported = fInstance ? fInstance->GetSupportedFileExtensions() : nullptr)
    for (int32_t i = 0; i < supported->GetCount(); ++i) extensions.insert(FoldCase(supported->GetItem(i)));
  // Remembered entries by file name; struck off when found again.
  std::map<std::string, bool> known;
  // Names are matched exactly as text, so an entry is recognised only when its path is spelled as
  // the scan spells it, including iDirectory.
  for (int32_t i = 0, n = ioPlaylist->GetCount(); i < n; ++i)
    if (TRef<IFilePlaylistItem> file = ioPlaylist->GetItem(i)->AsFile()) known[file->GetFilename()] = false;
  // Folders already scanned, by device and inode of what they lead to: a
  // link back up the tree (a/loop -> ..) or two links to one folder are
  // scanned once.
  std::set<std::pair<dev_t, ino_t>> visited;
  // A std::function because the lambda calls itself for subfolders.
  std::function<void(const fs::path&)> scan = [&](const fs::path& iFolder) {
    struct stat info {};
    if (::stat(iFolder.c_str(), &info) != 0 || !visited.emplace(info.st_dev, info.st_ino).second) return;
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be read contributes what was listed
    // up to then.
    for (fs::directory_iterator it(iFolder, error), end; !error && it != end; it.increment(error))
      entries.push_back(*it);
    // Directory order is unspecified; sorting adds new files in a repeatable order.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return CompareText(a.path().filename().string(), b.path().filename().string()) < 0;
    });
    for (const fs::directory_entry& entry : entries) {
      std::error_code kind;
      // Follows links, so a linked folder is scanned too; the visited set is what ends a cycle.
      if (entry.is_directory(kind)) {
        scan(entry.path());
        continue;
      }
      const std::string name = entry.path().string();
      // The cache lies in the scanned folder and would become an entry itself if .qxp were a
      // supported extension.
      if (entry.path().filename() == "OnTheFlyCache.qxp") continue;
      // Comes before the mark below, so a remembered file whose extension is no longer supported
      // is removed as well.
      if (!extensions.count(FoldCase(entry.path().extension().string()))) continue;
      auto seen = known.find(name);
      if (seen != known.end()) {
        seen->second = true;
        continue;
      }
      Log(lcStatus, FormatMessageText(Translate("Adding to database: %s"), {entry.path().filename().string()}));
      try {
        RequireAudioContent(name);
        if (TRef<IPlaylistItem> item = CreatePlaylistItemFromFile(fInstance, name, AllFileImportTasks))
          ioPlaylist->Add(item);
      } catch (const std::exception& e) {
        // A file that makes no item is left out, said in the log; the scan
        // goes on.
        Log(lcWarning, e.what());
      }
    }
  };
  scan(fs::path(iDirectory));
  // Runs backwards so that a deletion does not shift the positions still to be visited. Files
  // added in this scan are not in known and therefore stay, as do entries that are no files.
  for (int32_t i = ioPlaylist->GetCount() - 1; i >= 0; --i)
    if (TRef<IFilePlaylistItem> file = ioPlaylist->GetItem(i)->AsFile()) {
      auto it = known.find(file->GetFilename());
      if (it != known.end() && !it->second) ioPlaylist->Delete(i);
    }
}

// Works on the live list inside the update scope for the whole scan, unlike DoConnect, which fills
// a separate list.
void TOnTheFlyDatabase::Rescan() {
  TUpdateScope update(*this);
  ScanInto(fPlaylist, fDirectory);
}

// Takes list and directory as arguments because DoConnect writes the cache before its new list
// becomes fPlaylist.
void TOnTheFlyDatabase::WriteCache(const TRef<IPlaylist>& iPlaylist, const std::string& iDirectory) {
  CreateObject<TQXPPlaylistExporter>(fInstance)->SavePlaylist(
      iPlaylist, (fs::path(iDirectory) / "OnTheFlyCache.qxp").string(), nullptr);
}

void TOnTheFlyDatabase::DoConnect() {
  std::string directory;
  bool cached = false, autoRescan = false;
  {
    // The settings are copied in a short scope of their own, so the scan does not run inside it
    // and uses one consistent set of values.
    TUpdateScope update(*this);
    fPlaylist->Clear();
    directory = fDirectory;
    cached = fCached;
    autoRescan = fAutoRescan;
  }
  if (directory.empty()) throw EMessage(Translate("Directory not set."));
  // The scan runs on a list of its own: callers are refused while connecting.
  TRef<IPlaylist> entries = CreateTemporaryPlaylist(fInstance);
  const std::string cache = (fs::path(directory) / "OnTheFlyCache.qxp").string();
  // Without the cache, each connect scans everything and writes nothing. With it, an existing file
  // is loaded and compared with the folder only if autoRescan is set; otherwise files added since
  // stay out. Without an existing file a full scan creates it.
  if (!cached) {
    ScanInto(entries, directory);
  } else {
    if (fs::exists(cache)) {
      entries->LoadFromFile(cache);
      if (autoRescan) ScanInto(entries, directory);
    } else {
      ScanInto(entries, directory);
    }
    WriteCache(entries, directory);
  }
  // The finished list is put in place in one step. If loading, scanning or writing throws, this is
  // not reached and fPlaylist remains the list cleared above.
  TUpdateScope update(*this);
  fPlaylist = entries;
}

void TOnTheFlyDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  // Throws for an unknown ID, in which case the cache file is left as it was.
  TPlaylistDatabase::DoSavePlaylistItem(iItem);
  if (fCached) WriteCache(fPlaylist, fDirectory);
}

TRef<IConfigValues> TOnTheFlyDatabase::SaveToConfigValues() {
  TRef<IConfigValues> values = TPlaylistDatabase::SaveToConfigValues();
  values->WriteString("Directory", fDirectory);
  values->WriteOnOff("Cached", fCached);
  values->WriteOnOff("AutoRescan", fAutoRescan);
  return values;
}

void TOnTheFlyDatabase::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TPlaylistDatabase::LoadFromConfigValues(iValues);
  // The keys must match those in SaveToConfigValues. Missing values turn cache and rescan on and
  // leave the directory empty, which DoConnect refuses.
  fDirectory = iValues->ReadString("Directory", "");
  fCached = iValues->ReadOnOff("Cached", true);
  fAutoRescan = iValues->ReadOnOff("AutoRescan", true);
}

}  // namespace tessaron
