// The program's own playlist file (".qxp"): the XML form of a playlist.
//
// Document element "Playlist" with the attributes "Title", "BaseTime" and
// "Tag"; one "PlaylistItem" element per entry, in list order, with the
// item's class ID as "Class", the item's fields as children and the entry's
// metadata in it (attributes "ID" and "State", element "Flags").  Written
// indented, UTF-8, through a temporary file renamed over the target.
#pragma once

#include <string>

#include "interfaces/Factory.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TQXPPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQXPPlaylistImporter, .ID = "QPXImport", .Description = "QXP Import");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TQXPPlaylistImporter)

  // The reference database and the progress indicator are not used.
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

class TQXPPlaylistExporter : public TBasePlaylistExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQXPPlaylistExporter, .ID = "QXPExport", .Description = "QXP Export");
  using TBasePlaylistExporter::TBasePlaylistExporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TQXPPlaylistExporter)

  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// A new playlist read from the XML text of a ".qxp" file (what the importer
// does with the file's bytes).
TRef<IPlaylist> LoadQXPPlaylistFromXML(const TRef<IInstanceData>& iInstance, const std::string& iXML);

// Registers the ".qxp" importer and exporter, in this order, with priority 0.
void RegisterQXPPlaylistStorages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
