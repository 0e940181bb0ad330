// Text playlists of an outside music scheduler (".pl1") with the sidecar of
// spot blocks (".sa1", same name).
//
// A ".pl1" line is a top-of-the-hour marker ("hh:nn:ssM---"), a music title
// by folder and file number ("hh:nn:ssD-M-FFFF-NN" and tab-separated
// length, ramp, cue-in and fade-out, artist and title), a title by its full
// path ("hh:nn:ssD-B"), or anything else (a "?" dummy).  The ".sa1" sidecar
// holds blocks: a header "hh:nn title  hh:nn", then one spot per line (title
// in characters 11 to 25, file name from character 37), ended by an empty
// line.  Each block becomes a container with a soft fixed time, put before
// the first entry that starts after it.
//
// Configuration (main category, section "Vellmark"): "MusicFolder" (the root
// of the numbered folders) and "TOHDuration" (seconds of the marker dummy, 210).
#pragma once

#include <string>
#include <vector>

#include "interfaces/Factory.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TVellmarkPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TVellmarkPlaylistImporter, .ID = "Vellmark", .Description = "Vellmark");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TVellmarkPlaylistImporter)

  // The reference database is not used.  A missing ".sa1" is no error; a
  // line with an impossible time ends the import with EInvalidLine (file,
  // line number from 1, reason).
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// The kind of a ".pl1" line and its groups (entry 0 the whole match).
enum class TVellmarkLineKind { Other, TopOfHour, Music, Path };
struct TVellmarkLine {
  TVellmarkLineKind Kind = TVellmarkLineKind::Other;
  std::vector<std::string> Groups;
};
TVellmarkLine ParseVellmarkLine(const std::string& iLine);

// A ".sa1" block header: its time text ("hh:nn") and title; false for other lines.
bool ParseSpotBlockHeader(const std::string& iLine, std::string& oTime, std::string& oTitle);

// The import of the lines of a ".pl1" file and, when iSpotLines is given, of
// its ".sa1" sidecar.  iSource names the files in error messages.
TRef<IPlaylist> ImportVellmarkPlaylist(const TRef<IInstanceData>& iInstance, const std::vector<std::string>& iLines,
                                       const std::vector<std::string>* iSpotLines, const std::string& iSource,
                                       const TRef<IProgressIndicator>& iProgressIndicator);

// Registers the ".pl1" importer under IPlaylistImporter with priority 0 (the
// core module does so after its other playlist storages).
void RegisterVellmarkPlaylistImporter(const TRef<IFactory>& iFactory);

}  // namespace tessaron
