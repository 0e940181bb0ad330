// The library as a CSV file: one header line of column names, then one
// record per item.  The columns are "ID" (8 digits with leading zeros, or
// empty without IDs), "ExternalID", "Filename", "Title", "Artist",
// "Comment", "EndType", "Duration" and the 13 cue positions ("CueIn" ...
// "Anchor", seconds with three decimals, empty when not set), then one
// column per attribute name in order of first appearance.
//
// The import finds each row's item by "ID", else by "Filename", else by
// "ExternalID", and never creates items; a row that finds none is left out.
// A value of exactly "-" leaves that field as it is; an empty value empties
// it.  The import is all or nothing (DBImportFrame.h).
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "db/exchange/DBImportFrame.h"
#include "interfaces/Factory.h"
#include "model/LineBasedDBStorage.h"

namespace tessaron {

// The column keys of the cue positions, in the order of TCuePositionType.
const std::vector<std::string>& CSVCuePositionKeys();

class TBaseCSVDBExporter : public TLineBasedDBExporter {
 public:
  using TLineBasedDBExporter::TLineBasedDBExporter;

 protected:
  std::string FormatLine(const TRef<IDBConnection>& iDatabase, const TRef<IPlaylistItem>& iItem) override;
  // Pads every line to the final columns and puts the header first.
  void EndExport(std::vector<std::string>& ioLines) override;
  virtual bool WithIDs() = 0;

  // The column names in order of first appearance.
  std::vector<std::string> fFields;
  // Column of each name, by its case-folded form.
  std::unordered_map<std::string, size_t> fFieldIndex;
};

class TCSVDBExporter : public TBaseCSVDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCSVDBExporter, .ID = "CSV", .Description = "CSV file");
  using TBaseCSVDBExporter::TBaseCSVDBExporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCSVDBExporter)

 protected:
  bool WithIDs() override { return true; }
};

class TCSVNoIDsDBExporter : public TBaseCSVDBExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCSVNoIDsDBExporter, .ID = "CSVNoIDs", .Description = "CSV file (without IDs)");
  using TBaseCSVDBExporter::TBaseCSVDBExporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCSVNoIDsDBExporter)

 protected:
  bool WithIDs() override { return false; }
};

class TCSVDBImporter : public TBaseDBImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCSVDBImporter, .ID = "CSV", .Description = "CSV file");
  using TBaseDBImporter::TBaseDBImporter;
  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCSVDBImporter)

  // Reads and checks every row first; then stores the changed items.
  // EInvalidLine naming the file and line: a record that cannot be read, a
  // row whose number of values differs from the header's, a header without
  // any of "ID", "Filename" and "ExternalID", a number that cannot be read,
  // a database error; EAbort when cancelled.  The library is unchanged
  // after any of them.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;

  // Rows whose items are looked up together, and items stored together,
  // where the database takes many at once.
  size_t fBatchRows = DBImportLookupRows;

  // After an import: rows that changed an item, rows that found none.
  int32_t fUpdatedRows = 0;
  int32_t fUnmatchedRows = 0;
};

// Registers the importer under IDBImporter, then the two exporters under
// IDBExporter, with priority 0.
void RegisterCSVLibraryStorages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
