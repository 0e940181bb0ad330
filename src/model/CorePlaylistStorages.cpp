/*
 * Gives the factory one adapter for each importer and exporter class, filed under the interface ID
 * that callers look the class up by. An importer registered under the exporter ID would be found
 * by the wrong callers. With a null factory nothing is registered.
 */
#include "model/CorePlaylistStorages.h"

#include "interfaces/Playlist.h"
#include "model/CustomTextPlaylistExporter.h"
#include "model/HTMLPlaylistExporter.h"
#include "model/M3UPlaylistStorage.h"
#include "model/QXDPlaylistImporter.h"

namespace tessaron {

void RegisterCorePlaylistStorages(const TRef<IFactory>& iFactory) {
  if (!iFactory) return;
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TQXDPlaylistImporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistImporter::IID, ClassOf<TM3UPlaylistImporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistExporter::IID, ClassOf<TM3UPlaylistExporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistExporter::IID, ClassOf<THTMLPlaylistExporter>().CreateAdapter(), 0);
  iFactory->RegisterClass(IPlaylistExporter::IID, ClassOf<TCustomTextPlaylistExporter>().CreateAdapter(), 0);
}

}  // namespace tessaron
