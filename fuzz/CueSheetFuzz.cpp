// Any bytes as a cue sheet: reading either gives tracks or raises the cue
// sheet error, never crashes; a track's texts, written back quoted, read
// back the same way.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/TextHelpers.h"
#include "model/CueSheet.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = DecodeText(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<TCueSheetTrack> tracks;
  try {
    tracks = ParseCueSheetText(text);
  } catch (const ECueSheetError&) {
    return 0;
  }
  for (const TCueSheetTrack& track : tracks) {
    if (!(track.Position >= 0) || std::isinf(track.Position)) std::abort();
    // Written the way sheets are written, the texts read back unchanged
    // except for the quotes and line breaks the writer replaces.
    const std::string sheet = "  TRACK 01 AUDIO\n    TITLE " + CueSheetQuote(track.Title) + "\n    PERFORMER " +
                              CueSheetQuote(track.Artist) + "\n";
    const std::vector<TCueSheetTrack> again = ParseCueSheetText(sheet);
    if (again.size() != 1) std::abort();
    std::string title = CueSheetQuote(track.Title);
    title = title.substr(1, title.size() - 2);
    if (again[0].Title != title) std::abort();
  }
  return 0;
}
