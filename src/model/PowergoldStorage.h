// Exchange with the Powergold music scheduler: its automation files (".ptm")
// become playlists of database items, and the music library is exported as
// one comma-separated line per item for its import.
//
// A ".ptm" line holding "hh:nn:ss" followed by blanks and an item ID gives
// the database's item of that ID; the first item of each hour gets a hard
// fixed time at the full hour.  The export line is ID (external ID when the
// database addresses items by them, else the database ID with at least 8
// digits), title, artist, file name of a file item, and the duration in whole
// milliseconds (empty when 0).
#pragma once

#include <string>

#include "interfaces/Factory.h"
#include "model/BaseFileStorage.h"
#include "model/LineBasedDBStorage.h"

namespace tessaron {

class TPowergoldPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPowergoldPlaylistImporter, .ID = "Powergold", .Description = "Powergold Import");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TPowergoldPlaylistImporter)

  // Items come from the reference database, else from the first of the
  // instance's databases; EMessage "Database not available." without one.
  // An ID the database refuses becomes a dummy titled with its message
  // (artist "Error"); a cancel ends the import with what was read so far; a
  // line with an hour beyond 23 ends it with EInvalidLine.
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

class TPowergoldDBExporter : public TLineBasedDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TPowergoldDBExporter, .ID = "Powergold", .Description = "Powergold");
  using TLineBasedDBExporter::TLineBasedDBExporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TPowergoldDBExporter)

  std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

// The time's hour and the item ID of a ".ptm" line; false when it holds none.
bool ParsePowergoldLine(const std::string& iLine, int32_t& oHour, std::string& oID);

// The import of the lines of a ".ptm" file from iDatabase (not nil).
TRef<IPlaylist> ImportPowergoldPlaylist(const TRef<IInstanceData>& iInstance, const TRef<IDatabase>& iDatabase,
                                        const std::vector<std::string>& iLines, const std::string& iSource,
                                        const TRef<IProgressIndicator>& iProgressIndicator);

// Registers the ".ptm" importer under IPlaylistImporter, then the library
// exporter under IDBExporter, each with priority 0.
void RegisterPowergoldStorages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
