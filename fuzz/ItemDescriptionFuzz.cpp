// Item description files (".txt") from any bytes: each makes a dummy item
// or raises the program's error.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInputFile.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/PlaylistItemFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TRef<IInstanceData> instance = fuzz::FuzzModelInstance(nullptr);
  const std::string file = fuzz::WriteFuzzInput("News at noon.txt", bytes);
  try {
    TRef<IPlaylistItem> item = CreateItemFromDescriptionFile(instance, file);
    if (!item) std::abort();
    if (item->GetDuration() < 0) std::abort();
    item->GetXML(false);
  } catch (const Exception&) {
  }
  return 0;
}
