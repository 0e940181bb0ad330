// M3U playlists from any bytes: every line either makes its item or an error
// item, nothing escapes but the program's errors, and what was read exports
// to a text that reads again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/MessageDispatcher.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/CorePlaylistStorages.h"
#include "model/Factory.h"
#include "model/M3UPlaylistStorage.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"

namespace tessaron {
namespace {

TRef<IInstanceData> Instance() {
  return fuzz::FuzzModelInstance([](const TRef<IFactory>& iFactory) {
    RegisterQXPPlaylistStorages(iFactory);
    RegisterCorePlaylistStorages(iFactory);
  });
}

// Relative names point into a folder that does not exist.
const char* const kFolder = "/nonexistent-m3u-fuzz-folder";

}  // namespace
}  // namespace tessaron

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string exported;
  try {
    TRef<IPlaylist> playlist = CreatePlaylist(Instance());
    LoadFromM3UData(Instance(), playlist, SplitM3UText(bytes), kFolder, nullptr);
    for (const std::string& line : SaveAsM3UData(playlist)) exported += line + "\r\n";
  } catch (const Exception&) {
    return 0;
  }
  // What the program wrote, it reads.
  try {
    TRef<IPlaylist> again = CreatePlaylist(Instance());
    LoadFromM3UData(Instance(), again, SplitM3UText(exported), kFolder, nullptr);
    SaveAsM3UData(again);
  } catch (const Exception&) {
    std::abort();
  }
  return 0;
}
