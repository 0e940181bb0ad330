// The playlist of a desktop file (".qxd") or desktop template (".qxt"): the
// playlist of the desktop's first playback control, at the path
// "/Tessaron/PlaybackControl/Playlist", in the playlist's XML form.
#pragma once

#include <string>

#include "model/BaseFileStorage.h"

namespace tessaron {

class TQXDPlaylistImporter : public TBasePlaylistImporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQXDPlaylistImporter, .ID = "QXDImport", .Description = "QXD Import");
  using TBasePlaylistImporter::TBasePlaylistImporter;

  // QXD and QXT.
  static bool SupportsExtension(const std::string& iExtension);
  // One line for desktops, one for desktop templates.
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TQXDPlaylistImporter)

  // EMessage "Cannot find playlist in desktop file." when the desktop holds
  // no playback control with a playlist; XML errors pass to the caller.
  TRef<IPlaylist> LoadPlaylist(const std::string& iFilename, const TRef<IDatabase>& iReferenceDatabase,
                               const TRef<IProgressIndicator>& iProgressIndicator) override;
};

}  // namespace tessaron
