// Desktop files (".qxd", ".qxt") opened as playlists from any bytes: the
// first playback control's playlist loads or the program's error is raised,
// and what loads saves and loads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInputFile.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/CorePlaylistStorages.h"
#include "model/Playlist.h"
#include "model/QXDPlaylistImporter.h"
#include "model/QXPPlaylistStorage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TRef<IInstanceData> instance = fuzz::FuzzModelInstance([](const TRef<IFactory>& iFactory) {
    RegisterQXPPlaylistStorages(iFactory);
    RegisterCorePlaylistStorages(iFactory);
  });
  const std::string file = fuzz::WriteFuzzInput("desktop.qxd", bytes);
  TRef<IPlaylistImporter> importer =
      Supports<IPlaylistImporter>(ClassOf<TQXDPlaylistImporter>().CreateInstance(instance));
  if (!importer) std::abort();
  std::string saved;
  try {
    TRef<IPlaylist> playlist = importer->LoadPlaylist(file, nullptr, nullptr);
    if (!playlist) std::abort();
    saved = playlist->GetXML(false);
  } catch (const Exception&) {
    return 0;
  }
  TRef<IPlaylist> again = LoadQXPPlaylistFromXML(instance, saved);
  if (again->GetXML(false) != saved) std::abort();
  return 0;
}
