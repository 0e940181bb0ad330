// The library in the import formats of music schedulers: MusicMaster (tab
// separated), MusicGen (fixed width) and the album and rotation files of
// Raduga (file names).  The item ID they carry is the external ID when the
// connection uses external IDs (dboUseExternalIDs), else the database ID.
#pragma once

#include <string>
#include <vector>

#include "interfaces/Factory.h"
#include "model/LineBasedDBStorage.h"

namespace tessaron {

// The ID a scheduler knows the item by.
std::string SchedulerItemID(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem);
// Seconds as a clock text of the pattern ("nn:ss", "hh:nn:ss"); whole
// seconds, the hours beyond a day (or beyond the hour for "nn:ss") dropped.
std::string SchedulerTimeText(double iSeconds, bool iWithHours);

// ID, artist, title, duration, playback duration, ramps 1 to 3 ("nn:ss",
// empty when not set) and file name, separated by tabs.
class TMusicMasterDBExporter : public TLineBasedDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMusicMasterDBExporter, .ID = "MusicMaster", .Description = "MusicMaster Export");
  using TLineBasedDBExporter::TLineBasedDBExporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TMusicMasterDBExporter)

 protected:
  std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

// A header line of underscored column titles, then lines of 15 columns of
// fixed width, each followed by a blank (449 characters).
class TMusicGenDBExporter : public TLineBasedDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMusicGenDBExporter, .ID = "MusicGen", .Description = "MusicGen Exporter");
  using TLineBasedDBExporter::TLineBasedDBExporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TMusicGenDBExporter)
  static std::string HeaderLine();

 protected:
  void BeginExport(int32_t iCount, std::vector<std::string>& ioLines) override;
  std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

// Raduga exports take file items only: any other item ends the export with
// "Error: Cannot export the item "<title>" - only files are supported."
class TBaseRadugaAlbumDBExporter : public TLineBasedDBExporter {
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  static bool SupportsExtension(const std::string& iExtension);

 protected:
  std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
};

class TRadugaAlbumDBExporter : public TBaseRadugaAlbumDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRadugaAlbumDBExporter, .ID = "RadugaAlbum", .Description = "Raduga Album Exporter");
  using TBaseRadugaAlbumDBExporter::TBaseRadugaAlbumDBExporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TRadugaAlbumDBExporter)
};

class TShuffledRadugaAlbumDBExporter : public TBaseRadugaAlbumDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TShuffledRadugaAlbumDBExporter, .ID = "ShuffledRadugaAlbum",
                            .Description = "Raduga Album Exporter (shuffled)");
  using TBaseRadugaAlbumDBExporter::TBaseRadugaAlbumDBExporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TShuffledRadugaAlbumDBExporter)

 protected:
  bool IsShuffled() override { return true; }
};

// "[playlist]", "NumberOfEntries=<n>", "NextIndex=1", then "File<i>=<name>"
// numbered from 1 in the order written.
class TBaseRadugaRotationDBExporter : public TLineBasedDBExporter {
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;
  static bool SupportsExtension(const std::string& iExtension);

 protected:
  void BeginExport(int32_t iCount, std::vector<std::string>& ioLines) override;
  std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
  int32_t fIndex = 0;
};

class TRadugaRotationDBExporter : public TBaseRadugaRotationDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRadugaRotationDBExporter, .ID = "RadugaRotation",
                            .Description = "Raduga Rotation Exporter");
  using TBaseRadugaRotationDBExporter::TBaseRadugaRotationDBExporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TRadugaRotationDBExporter)
};

class TShuffledRadugaRotationDBExporter : public TBaseRadugaRotationDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TShuffledRadugaRotationDBExporter, .ID = "ShuffledRadugaRotation",
                            .Description = "Raduga Rotation Exporter (shuffled)");
  using TBaseRadugaRotationDBExporter::TBaseRadugaRotationDBExporter;
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TShuffledRadugaRotationDBExporter)

 protected:
  bool IsShuffled() override { return true; }
};

// Registers the six exporters under IDBExporter with priority 0.
void RegisterSchedulerExporters(const TRef<IFactory>& iFactory);

}  // namespace tessaron
