/*
 * Supplies the default answers of the playlist storages; the descriptions are translated at each
 * call.
 */
#include "model/BaseFileStorage.h"

#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "interfaces/Product.h"

namespace tessaron {

// Makes a new, empty list per call, so callers share none.
TRef<IStrings> TBaseFileStorage::GetFileFilter() { return TRef<IStrings>(new TStringsAdapter()); }

std::string TBasePlaylistImporter::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Playlist import filter");
}

std::string TBasePlaylistExporter::GetClassTypeDescription(const TInstanceObjectClass&) {
  return Translate("Playlist export filter");
}

// The trailing blank lets a label be appended directly.
std::string EditionFilterPrefix() { return std::string(ProductName) + " "; }

}  // namespace tessaron
