// The self-contained playlist export (".qxpe"): the playlist's own XML form
// (as ".qxp") written into a folder together with copies of its local audio
// files, so that folder can be carried to another machine.
//
// Export: every entry (containers and regions included) loses its database
// binding; each local file is copied into the export file's folder (files
// already there stay) and the entry keeps only the bare file name.  Two
// different files with one bare name both travel: the later one gets a
// numbered name ("name (2).ext").  The exported playlist is a copy; the
// given one is not changed.
//
// Import: the file names of local file items are taken relative to the
// ".qxpe" file's folder, from the last component of the stored name only, so
// a stored name can never point outside that folder.
#pragma once

#include <string>

#include "interfaces/Factory.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TQXPEPlaylistExporter : public TBasePlaylistExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQXPEPlaylistExporter, .ID = "QXPEExport", .Description = "QXPE Export");
  using TBasePlaylistExporter::TBasePlaylistExporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TQXPEPlaylistExporter)

  // A failed copy asks the progress indicator: skip leaves the file out,
  // retry copies again, abort raises EAbort "Process aborted." and writes no
  // playlist file.
  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

class TQXPEPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQXPEPlaylistImporter, .ID = "QPXEImport", .Description = "QXPE Import");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TQXPEPlaylistImporter)

  // The reference database and the progress indicator are not used.
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// The last component of a stored file name ("/" and "\" both delimit); empty
// for "." and "..".
std::string QXPEStoredFileName(const std::string& iStoredName);

// Registers the exporter under IPlaylistExporter, then the importer under
// IPlaylistImporter, each with priority 0.
void RegisterQXPEPlaylistStorages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
