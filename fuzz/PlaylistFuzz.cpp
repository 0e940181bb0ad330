// ".qxp" playlist files from any bytes: a load either succeeds or raises the
// program's error, and what loads saves and loads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/MessageDispatcher.h"
#include "framework/SXMLDocument.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron {
namespace {

TRef<IInstanceData> Instance() {
  return fuzz::FuzzModelInstance([](const TRef<IFactory>& iFactory) { RegisterQXPPlaylistStorages(iFactory); });
}

}  // namespace
}  // namespace tessaron

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string saved;
  try {
    TRef<IPlaylist> playlist = LoadQXPPlaylistFromXML(Instance(), text);
    saved = playlist->GetXML(false);
  } catch (const Exception&) {
    return 0;
  }
  TRef<IPlaylist> again = LoadQXPPlaylistFromXML(Instance(), saved);
  if (again->GetXML(false) != saved) std::abort();
  return 0;
}
