// Cart set files (".qxc") from any bytes: reading the set either succeeds or
// raises the program's error, and what it reads stays within the wall.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/SXMLDocument.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "playout/CartSetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  constexpr int32_t cartCount = 6;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    TRef<IInstanceData> instance = fuzz::FuzzModelInstance(nullptr);
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetXMLUTF8(text);
    TRef<ISXMLNode> wall = FindCartWallElement(document);
    const std::vector<TCartSlotContent> slots = ReadCartWall(instance, wall, cartCount);
    if (slots.size() > size_t(cartCount)) std::abort();
    for (const TCartSlotContent& slot : slots) {
      for (const auto& [kind, index] : slot.Triggers)
        if (index < 0 || index >= cartCount) std::abort();
      if (slot.Stack)
        for (int32_t i = 0; i < slot.Stack->GetCount(); ++i)
          if (!slot.Stack->GetItem(i)->IsPlayable()) std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
