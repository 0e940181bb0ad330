// Player deck layouts: any bytes either give a layout description or the
// wrapper's error; what reads has only elements of the two kinds, no
// negative margin, and reads again the same from the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gui/LayoutDescription.h"
#include "interfaces/Exceptions.h"

namespace {

using tessaron::TLayoutElement;

size_t CheckLayoutElements(const std::vector<TLayoutElement>& iElements) {
  size_t count = 0;
  for (const TLayoutElement& e : iElements) {
    for (const std::optional<int>& m : {e.MarginLeft, e.MarginTop, e.MarginRight, e.MarginBottom})
      if (m && *m < 0) std::abort();
    if (e.Kind == TLayoutElement::TKind::Object && !e.Children.empty()) std::abort();
    count += 1 + CheckLayoutElements(e.Children);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TDeckLayout layout;
  try {
    layout = ReadDeckLayoutXML(text);
  } catch (const Exception&) {
    return 0;
  }
  const size_t count = CheckLayoutElements(layout.Elements);
  TDeckLayout again = ReadDeckLayoutXML(text);  // must not fail
  if (CheckLayoutElements(again.Elements) != count || again.Height != layout.Height) std::abort();
  return 0;
}
