// JSON reading and writing of the key/value tree: any input either parses or
// raises the reader's error; what parses is written back (escaped and plain,
// flat and indented), and the escaped text reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/PersistentStorage.h"
#include "interfaces/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  std::string text(reinterpret_cast<const char*>(data), size);
  TRef<IPersistentStorage> node;
  try {
    node = PersistentStorageFromJSON(text);
  } catch (const EJSONError&) {
    return 0;
  }
  for (bool indent : {false, true}) {
    std::string escaped = node->AsJSon(indent, true);
    node->AsJSon(indent, false);
    TRef<IPersistentStorage> again = PersistentStorageFromJSON(escaped);  // must not fail
    if (again->AsJSon(indent, true) != escaped) std::abort();
  }
  return 0;
}
