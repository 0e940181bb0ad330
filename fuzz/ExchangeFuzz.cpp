// Any bytes as the line formats of other systems: the scheduler's ".pl1" and
// ".sa1" lines, Powergold automation lines, Norvik fields and times, and the
// stored names of self-contained exports.  Each either gives its result or
// raises the program's error for a named line; never crashes, and a stored
// name never leads out of its folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/MessageDispatcher.h"
#include "framework/StringList.h"
#include "framework/TextHelpers.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "model/ExchangeHelpers.h"
#include "model/Factory.h"
#include "model/Norvikv3DBImporter.h"
#include "model/PlaylistItemFactory.h"
#include "model/PowergoldStorage.h"
#include "model/QXPEPlaylistStorage.h"
#include "model/VellmarkPlaylistImporter.h"

namespace tessaron {
namespace {

TRef<IInstanceData> Instance() { return fuzz::FuzzModelInstance(nullptr); }

void CheckLine(const std::string& iLine) {
  const TVellmarkLine line = ParseVellmarkLine(iLine);
  if (line.Groups.empty()) std::abort();
  std::string time, title;
  if (ParseSpotBlockHeader(iLine, time, title) && time.size() != 5) std::abort();
  int32_t hour = -1;
  std::string id;
  if (ParsePowergoldLine(iLine, hour, id) && (hour < 0 || hour > 99 || id.empty())) std::abort();

  TDateTime value = -1;
  if (TryStrToTimeOfDay(iLine, value) && !(value >= 0 && value < 1)) std::abort();
  const double seconds = NorvikTimeToSeconds(iLine);
  if (!(seconds >= 0 && seconds < 86400)) std::abort();
  (void)SplitCommaFields(iLine);

  const std::string name = QXPEStoredFileName(iLine);
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..")
    std::abort();
  (void)CopyChars(iLine, 11, 15);
  (void)CopyCharsToEnd(iLine, 37);
}

}  // namespace
}  // namespace tessaron

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  // A form feed splits the ".pl1" lines from the ".sa1" lines.
  const std::string text = DecodeText(std::string_view(reinterpret_cast<const char*>(data), size));
  const size_t split = text.find('\f');
  TStringList pl1, sa1;
  pl1.SetText(text.substr(0, split));
  if (split != std::string::npos) sa1.SetText(text.substr(split + 1));
  std::vector<std::string> lines, spots;
  for (int32_t i = 0; i < pl1.Count(); ++i) lines.push_back(pl1.Get(i));
  for (int32_t i = 0; i < sa1.Count(); ++i) spots.push_back(sa1.Get(i));
  for (const std::string& line : lines) CheckLine(line);
  for (const std::string& line : spots) CheckLine(line);
  try {
    TRef<IPlaylist> playlist =
        ImportVellmarkPlaylist(Instance(), lines, split != std::string::npos ? &spots : nullptr, "fuzz.pl1", nullptr);
    // Every line is an entry; the blocks come on top.
    if (playlist->GetCount() < int32_t(lines.size())) std::abort();
  } catch (const EInvalidLine& e) {
    const int32_t limit = int32_t(std::max(lines.size(), spots.size()));
    if (e.GetLineNumber() < 1 || e.GetLineNumber() > limit) std::abort();
  }
  return 0;
}
