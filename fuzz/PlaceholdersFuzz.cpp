// Any text through the placeholder expansion (both forms, no instance and no
// item), the splitting of text commands and the parsing of dialog filters:
// nothing may crash or hang, and the expansion of a text without "%" is the
// text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/InstanceHelpers.h"
#include "app/Placeholders.h"
#include "app/RemoteController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(iData), iSize);
  const TDateTime time = 45356.297;
  std::string single = ExpandPlaceholders(text, nullptr, nullptr, "extra", time, 3.5);
  std::string extended = ExpandPlaceholdersEx(text, nullptr, std::vector<TRef<IPlaylistItem>>{}, "", time, 0);
  if (text.find('%') == std::string::npos && (single != text || extended != text)) std::abort();
  for (const std::string& part : SplitTextCommand(text))
    if (part.empty() || part.find(';') != std::string::npos) std::abort();
  ParseFileFilter(text);
  return 0;
}
