// Day schedules of music schedulers as hour playlists of the music
// database: MusicMaster playlist files, MusicGen/NexGen logs, a CSV
// playlist and the uki.dispo export; and MusicGen logs read straight into a
// playout playlist.
//
// A malformed line ends the load with "<file>, line <n>: Invalid input:
// <line>", the line counted from 0.  The MusicMaster, CSV and uki.dispo
// files take their day from their names ("20141231.txt" or "141231.txt").
#pragma once

#include <set>
#include <string>
#include <vector>

#include "interfaces/DBStorage.h"
#include "interfaces/Factory.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TBaseDBPlaylistImporter : public TBaseFileStorage, public virtual IDBPlaylistImporter {
 public:
  using TBaseFileStorage::TBaseFileStorage;
  // "Database playlist import filter".
  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  std::vector<TRef<IPlaylist>> LoadPlaylists(const TRef<IStrings>& iFilenames,
                                             const TRef<IDBConnection>& iReferenceDatabase,
                                             const TRef<IStrings>& oWarnings,
                                             const TRef<IProgressIndicator>& iProgressIndicator) override;

 protected:
  // What the formats share while one file loads.
  // An entry of a playlist, put in once the whole file is read: the items
  // the entries name are then found with one request per kind of key.
  struct TEntry {
    enum TKind { kItem, kError, kID, kExternalID, kFile };
    TKind fKind = kItem;
    TRef<IPlaylist> fPlaylist;
    TRef<IPlaylistItem> fItem;  // kItem
    std::string fText;          // the error's message, the reference, the file's path
  };
  struct TLoad {
    std::string fFilename;
    std::vector<std::string> fLines;
    TRef<IDBConnection> fDatabase;
    TRef<IStrings> fWarnings;
    std::vector<TRef<IPlaylist>>* fResult = nullptr;
    TRef<IPlaylist> fCurrent;
    std::vector<TEntry> fEntries;
    // The database's sub-playlists (-1 until asked), and the hours whose
    // minute groups were more than that.
    int32_t fSubPlaylistCount = -1;
    std::set<int> fOverfullHours;
  };
  virtual void LoadFile(TLoad& ioLoad) = 0;

  // The error naming line iIndex (from 0).
  static EMessage InvalidInput(const TLoad& iLoad, size_t iIndex);
  // The day of the file's name; EMessage when the name has none.
  static TDateTime DayOfFilename(const std::string& iFilename);
  // The sub-playlist of the iGroup-th minute group (from 0) of an hour: at
  // most the database's last sub-playlist, with a warning once per hour
  // (naming line iIndex) when the hour has more groups.
  int32_t MinuteGroup(TLoad& ioLoad, int32_t iGroup, int iHour, size_t iIndex);
  // Starts a playlist of the hour (base time) and sub-playlist (tag), or
  // goes on with the one the file started earlier.
  void StartPlaylist(TLoad& ioLoad, TDateTime iBaseTime, int32_t iSubPlaylist);
  // The database's item, or an error item and a warning.
  void AddReference(TLoad& ioLoad, const std::string& iReference, bool iExternal);
  // The database's item of the file, else the file as a new item, else an
  // error item and a warning.
  void AddFile(TLoad& ioLoad, const std::string& iPath);
  void AddItem(TLoad& ioLoad, const TRef<IPlaylistItem>& iItem);
  void AddErrorItem(TLoad& ioLoad, const std::string& iMessage);
  // An entry of the playlist being read, in the order of the file.
  static void PushEntry(TLoad& ioLoad, TEntry::TKind iKind, std::string iText, TRef<IPlaylistItem> iItem = {});

 private:
  // Finds the entries' items and puts every entry into its playlist, the
  // warnings in the entries' order.
  void PutEntries(TLoad& ioLoad);
};

// Values separated by tabs and blanks: the time ("hh:nn") and the item
// reference; a new playlist with each new hour.
class TMusicMasterDBPlaylistImporter : public TBaseDBPlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMusicMasterDBPlaylistImporter, .ID = "MusicMaster", .Description = "MusicMaster Import");
  using TBaseDBPlaylistImporter::TBaseDBPlaylistImporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TMusicMasterDBPlaylistImporter)

 protected:
  void LoadFile(TLoad& ioLoad) override;
};

// Fixed columns: item number, title, duration, date and hour of each line.
class TMusicGenDBPlaylistImporter : public TBaseDBPlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMusicGenDBPlaylistImporter, .ID = "MusicGen", .Description = "MusicGen/NexGen");
  using TBaseDBPlaylistImporter::TBaseDBPlaylistImporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TMusicGenDBPlaylistImporter)

 protected:
  void LoadFile(TLoad& ioLoad) override;
};

// CSV records: time, database ID, external ID, file name; a sub-playlist
// for each new minute of an hour.
class TCSVDBPlaylistImporter : public TBaseDBPlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCSVDBPlaylistImporter, .ID = "CSV", .Description = "CSV Import");
  using TBaseDBPlaylistImporter::TBaseDBPlaylistImporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCSVDBPlaylistImporter)

 protected:
  void LoadFile(TLoad& ioLoad) override;
};

// Values separated by "|" and blanks: the time, and the external ID third.
class TUkimediaDBPlaylistImporter : public TBaseDBPlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TUkimediaDBPlaylistImporter, .ID = "Ukimedia", .Description = "uki.media Import");
  using TBaseDBPlaylistImporter::TBaseDBPlaylistImporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TUkimediaDBPlaylistImporter)

 protected:
  void LoadFile(TLoad& ioLoad) override;
};

// A MusicGen log as one playout playlist: every line that begins with an
// item number and a time of day gives the item; the first item of each hour
// starts hard at the full hour.
class TMusicGenPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMusicGenPlaylistImporter, .ID = "MusicGen",
                            .Description = "MusicGen Automation File Import");
  using TBasePlaylistImporter::TBasePlaylistImporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TMusicGenPlaylistImporter)

  // iReferenceDatabase, else the first configured database ("Database not
  // available." without one); stops reading at a cancel.
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// The four database importers under IDBPlaylistImporter, then the playout
// importer under IPlaylistImporter, with priority 0.
void RegisterDayPlaylistImporters(const TRef<IFactory>& iFactory);

// The lines of a text: ends at CR LF, CR or LF; a last line without break
// counts, an empty text after the last break adds none.
std::vector<std::string> SplitTextLines(std::string_view iText);

}  // namespace tessaron
