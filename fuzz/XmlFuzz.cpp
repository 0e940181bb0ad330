// XML documents: any bytes either load or raise the wrapper's error; what
// loads is written (flat and indented), and both texts load back to the same
// flat text.  The root is also read as a property list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "interfaces/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  TRef<ISXMLDocument> doc = CreateXMLDoc();
  try {
    doc->SetXMLUTF8(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EXMLDocError&) {
    return 0;
  }
  std::string flat = doc->GetXMLUTF8(false);
  for (bool indent : {false, true}) {
    TRef<ISXMLDocument> again = CreateXMLDoc();
    again->SetXMLUTF8(doc->GetXMLUTF8(indent));  // must not fail
    if (again->GetXMLUTF8(false) != flat) std::abort();
  }
  try {
    PersistentStorageFromPropertyList(doc->GetDocumentElement())->AsJSon(true, true);
  } catch (const Exception&) {
  }
  return 0;
}
