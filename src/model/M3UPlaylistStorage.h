// M3U playlists with the program's "#Tessaron" directives.
//
// Import: every line that does not begin with "#" names a file (relative
// names are taken below the playlist's own folder; locations with a scheme
// stay as they are); "#Tessaron" lines make the items that are no files
// (dummy, silence, break, command, stream, database items), open and close
// containers and region containers, include other playlist files and set
// colour, type, fixed time and "#EXTINF:SPL:" details for the next item; a
// plain "#EXTINF:" line's length and text stand for a file that cannot be
// read at the import (its own length and tags hold otherwise).  A
// line that cannot be handled becomes a dummy item titled
// "M3U IMPORT ERROR: " and the line, and the import goes on.
//
// A playlist that includes itself, directly or through other files, gets an
// error item at the include line instead of reading on without end; includes
// and containers are limited in depth.  The process's current folder is
// never changed.
//
// Export: file names as stored, one per line, and the directives for the
// other kinds; UTF-8 with CR LF line ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/Factory.h"
#include "model/BaseFileStorage.h"

namespace tessaron {

class TM3UPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TM3UPlaylistImporter, .ID = "M3UImport", .Description = "M3U Import");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TM3UPlaylistImporter)

  // Any failure to read the file raises "Error loading " and the file name
  // with the reason.  The progress indicator shows each file read, and its
  // Cancel ends the reading (a long list, a program asked to end).
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

class TM3UPlaylistExporter : public TBasePlaylistExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TM3UPlaylistExporter, .ID = "M3UExport", .Description = "M3U Export");
  using TBasePlaylistExporter::TBasePlaylistExporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TM3UPlaylistExporter)

  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Fills iPlaylist (inside one update) from the lines of an M3U text.
// Relative file names are taken below iFolder; iSourceFile (may be empty) is
// the file the text came from, which its includes must not load again.
// iProgress (may be nil) is told each file as it is read; once it was
// cancelled the reading stops and iPlaylist keeps what was read so far.
void LoadFromM3UData(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                     const std::vector<std::string>& iLines, const std::string& iFolder,
                     const TRef<IDatabase>& iReferenceDatabase, const std::string& iSourceFile = std::string(),
                     const TRef<IProgressIndicator>& iProgress = {});
// The lines of a text: CR LF, LF and CR all end a line; a byte-order mark
// (UTF-8, UTF-16) decides the encoding, else UTF-8, else Windows-1252.
std::vector<std::string> SplitM3UText(const std::string& iBytes);
// Whether reading a list's first files took long enough that reading the
// files after them ahead on workers pays: by the middle one of their times
// (200 µs or more), so that one read slowed by what a fresh program sets up
// once does not decide it.
bool M3UFirstReadsAreSlow(std::vector<std::chrono::steady_clock::duration> iTimes);
// The lines the exporter writes for iPlaylist.
std::vector<std::string> SaveAsM3UData(const TRef<IPlaylist>& iPlaylist);

}  // namespace tessaron
