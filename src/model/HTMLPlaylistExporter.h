// The printable HTML export of a playlist: a page titled with the playlist's
// title holding one table row per entry (position, title and artist,
// duration, ramp times, end type).  Written as UTF-8 with CR LF line ends.
#pragma once

#include <string>

#include "model/BaseFileStorage.h"

namespace tessaron {

class THTMLPlaylistExporter : public TBasePlaylistExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(THTMLPlaylistExporter, .ID = "HTMLExport", .Description = "HTML Export");
  using TBasePlaylistExporter::TBasePlaylistExporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(THTMLPlaylistExporter)

  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// Text for HTML: letters, digits and "_" below U+20AC stay; a blank after a
// blank becomes "&nbsp;"; characters with a named HTML 4 entity (and "'")
// become it; the rest stays.  iText is UTF-8.
std::string HTMLEscape(const std::string& iText);

// The page of a playlist, as the exporter writes it (lines joined by CR LF).
std::string PlaylistToHTML(const TRef<IPlaylist>& iPlaylist);

// The head of the page and its end; "%PLAYLISTTITLE%" stands for the title.
extern const char* const kPlaylistExportHeader;
extern const char* const kPlaylistExportFooter;

}  // namespace tessaron
