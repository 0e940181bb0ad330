// Desktop files (".qxd", ".qxt") from any bytes: reading a desktop either
// succeeds or raises the program's error, and what it reads stays within
// the engine it is read for.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/SXMLDocument.h"
#include "FuzzModelInstance.h"
#include "interfaces/Exceptions.h"
#include "playout/DesktopFile.h"

// Parses the input as XML, reads it as a desktop for one fixed engine shape, and checks the
// returned content against that same shape. An Exception from any step ends the run normally,
// while a broken bound aborts the process, which libFuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  TDesktopShape shape;
  shape.PlaybackControlCount = 2;
  // One entry per playback control: index 0 may carry an event list and index 1 may not, so the
  // EventList check below can only fail for the second control.
  shape.EventLists = {true, false};
  shape.CartCount = 6;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    TRef<IInstanceData> instance = fuzz::FuzzModelInstance(nullptr);
    TRef<ISXMLDocument> document = CreateXMLDoc();
    document->SetXMLUTF8(text);
    const TDesktopContent content = ReadDesktop(instance, document->GetDocumentElement(), shape);
    // Comes before the loop because i also indexes shape.EventLists, which has two entries.
    if (content.PlaybackControls.size() > size_t(shape.PlaybackControlCount)) std::abort();
    for (size_t i = 0; i < content.PlaybackControls.size(); ++i) {
      const TDesktopPlaybackControlPart& part = content.PlaybackControls[i];
      if (!part.Element || part.Element->GetNodeName() != "PlaybackControl") std::abort();
      if (part.EventList && !shape.EventLists[i]) std::abort();
    }
    if (content.CartSlots.size() > size_t(shape.CartCount)) std::abort();
    if (!content.CartSlots.empty() && !content.CartWall) std::abort();
    // Trigger indexes count from zero: with six carts, 5 passes and 6 aborts.
    for (const TCartSlotContent& slot : content.CartSlots)
      for (const auto& [kind, index] : slot.Triggers)
        if (index < 0 || index >= shape.CartCount) std::abort();
  } catch (const Exception&) {
  }
  return 0;
}
