// Metadata sidecars (".qmd") from any bytes: loading one into a file item
// either succeeds or raises the program's error, keeps the item's own file
// name, and what it loaded saves and loads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzInputFile.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/FilePlaylistItem.h"
#include "model/PlaylistItem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TRef<IInstanceData> instance = fuzz::FuzzModelInstance(nullptr);
  const std::string sidecar = fuzz::WriteFuzzInput("song.mp3.qmd", bytes);
  const std::string audio = sidecar.substr(0, sidecar.size() - 4);
  TRef<TFilePlaylistItem> item = CreateObject<TFilePlaylistItem>(instance);
  item->SetFilename(audio);
  try {
    if (!LoadItemQMD(TRef<IPlaylistItem>(item.get()), instance, audio)) std::abort();
  } catch (const Exception&) {
    return 0;
  }
  if (item->GetFilename() != audio) std::abort();
  // What was loaded, saved, loads to the same item.
  SaveItemQMD(TRef<IPlaylistItem>(item.get()), instance, audio);
  const std::string saved = item->GetXML(false);
  TRef<TFilePlaylistItem> again = CreateObject<TFilePlaylistItem>(instance);
  again->SetFilename(audio);
  if (!LoadItemQMD(TRef<IPlaylistItem>(again.get()), instance, audio)) std::abort();
  if (again->GetXML(false) != saved) std::abort();
  return 0;
}
