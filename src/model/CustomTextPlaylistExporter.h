// The custom text export: one line per entry, made from the line template
// of the configuration ("Tessaron", section "CustomTextExport", key
// "Format") by the placeholder expansion for the entry's item, at the
// entry's calculated start time and with the item's duration.  Written as
// UTF-8 with CR LF line ends.
#pragma once

#include <string>
#include <vector>

#include "model/BaseFileStorage.h"

namespace tessaron {

class TCustomTextPlaylistExporter : public TBasePlaylistExporter {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCustomTextPlaylistExporter, .ID = "CustomTextExport",
                            .Description = "Custom Text File Export");
  using TBasePlaylistExporter::TBasePlaylistExporter;

  static bool SupportsExtension(const std::string& iExtension);
  static TRef<IStrings> GetFileFilter();
  TESSARON_FILE_STORAGE_ADAPTER(TCustomTextPlaylistExporter)

  void SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                    const TRef<IProgressIndicator>& iProgressIndicator) override;
};

// The lines of iPlaylist for the line template iFormat.
std::vector<std::string> PlaylistToCustomText(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                                              const std::string& iFormat);

}  // namespace tessaron
