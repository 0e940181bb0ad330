/*
 * Writes a playlist as text, one line per item, by expanding a format string from the
 * configuration. SavePlaylist reads the format, PlaylistToCustomText expands it for each item, and
 * the joined lines go to the file in one write.
 */
#include "model/CustomTextPlaylistExporter.h"

#include "app/Placeholders.h"
#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

std::vector<std::string> PlaylistToCustomText(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iPlaylist,
                                              const std::string& iFormat) {
  if (!iPlaylist) throw EInvalidPointer("Invalid pointer operation: no playlist to save");
  std::vector<std::string> lines;
  {
    // Held over the whole loop so that the count, the items and their metadata stay in step.
    TReadScope read(*iPlaylist);
    const int32_t count = iPlaylist->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlaylistItem> item = iPlaylist->GetItem(i);
      // The start time comes from the item's place in this playlist, so it is read from the
      // metadata at the same index and handed to the expansion.
      const TDateTime start = iPlaylist->GetMetadata(i)->GetStartTime(sttCalculated);
      lines.push_back(ExpandPlaceholders(iFormat, iInstance, item, std::string(), start, item->GetDuration()));
    }
  }
  return lines;
}

bool TCustomTextPlaylistExporter::SupportsExtension(const std::string& iExtension) {
  // The extension is compared without its dot and in any letter case.
  return UpperCase(iExtension) == "TXT";
}

TRef<IStrings> TCustomTextPlaylistExporter::GetFileFilter() {
  TRef<IStrings> filter(new TStringsAdapter());
  filter->Add(Translate("Custom Text File") + " (*.txt)=*.txt");
  return filter;
}

void TCustomTextPlaylistExporter::SavePlaylist(const TRef<IPlaylist>& iPlaylist, const std::string& iFilename,
                                               const TRef<IProgressIndicator>&) {
  TRef<IConfiguration> config = Service<IConfiguration>();
  const std::string format = config ? config->ReadString("Tessaron", "CustomTextExport", "Format", "") : "";
  std::string text;
  // Each line ends in CR LF, the last one included.
  for (const std::string& line : PlaylistToCustomText(fInstance, iPlaylist, format)) text += line + "\r\n";
  // The text is complete before the file is touched, so a failed expansion leaves an existing file
  // alone.
  WriteFileSafely(iFilename, text);
}

}  // namespace tessaron
