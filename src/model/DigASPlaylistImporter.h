// Show files of the DigAS system (".xml"): document element "SHOW", one
// "ITEM" element per entry with "AUDIO/FILENAME", "TITLE", "AUTHOR" and
// "FLAGS/STARTTYPE" ("0": the entry is linked to the next).  An entry
// without audio becomes an empty container keeping its title and author.
#pragma once

#include <string>

#include "interfaces/Factory.h"
#include "interfaces/XML.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TDigASPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDigASPlaylistImporter, .ID = "DigASImport", .Description = "DigAS Importer");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TDigASPlaylistImporter)

  // The reference database and the progress indicator are not used.
  // EMessage "Not a valid DigAS Show file. Invalid start tag "%s"" for
  // another document element; XML errors pass to the caller.
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// The playlist of a show document.
TRef<IPlaylist> ImportDigASShow(const TRef<IInstanceData>& iInstance, const TRef<ISXMLDocument>& iDocument);

// Registers the importer under IPlaylistImporter with priority 0.
void RegisterDigASPlaylistImporter(const TRef<IFactory>& iFactory);

}  // namespace tessaron
