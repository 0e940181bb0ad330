// The library data of the Norvik playout system ("HRDat.txt"): one
// comma-separated line of 15 fields per title, matched to the item of the
// music database by its file below the database's first storage.  Which
// fields are taken is configured (main category, section "NorvikImport",
// nine on/off keys, all on by default).
#pragma once

#include <string>

#include "interfaces/Factory.h"
#include "model/LineBasedDBStorage.h"

namespace tessaron {

class TNorvikv3DBImporter : public TLineBasedDBImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNorvikv3DBImporter, .ID = "Norvikv3", .Description = "Norvik v3 (HRDat.txt)");
  using TLineBasedDBImporter::TLineBasedDBImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TNorvikv3DBImporter)

  // Reads the flags, then imports line by line.
  void ImportFile(const TRef<IDBConnection>& iDatabase, const std::string& iFilename,
                  const TRef<IProgressIndicator>& iProgressIndicator) override;

  // The fields of one line, counted from 1: artist 1, title 2, category 4,
  // file 5, album 6, year 7, end type 9, ramp 10, fade-out 13, comment 15.
  // "?" for a line without exactly 15 fields, empty when the database knows
  // no item of the file, else the title (field 2) after saving the item.
  // EMessage "Cannot determine storage." when the first storage has no folder.
  std::string ImportLine(const TRef<IDBConnection>& iDatabase, const std::string& iLine) override;

  bool fImportArtist = true;
  bool fImportTitle = true;
  bool fImportAlbum = true;
  bool fImportYear = true;
  bool fImportComment = true;
  bool fImportEndType = true;
  bool fImportRamp = true;
  bool fImportFadeOut = true;
  bool fImportCategory = true;
};

// The seconds of a time text ("h:n", "h:n:s", ...); 0 for text that is no time.
double NorvikTimeToSeconds(const std::string& iText);

// Registers the importer under IDBImporter with priority 0.
void RegisterNorvikv3DBImporter(const TRef<IFactory>& iFactory);

}  // namespace tessaron
