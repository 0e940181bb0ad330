// The database server's reading of a batch read's "ids" list from any
// bytes: never a crash; a list it takes holds 1 to DBBatchReadMaxItems plain
// decimal IDs within 32 bits that join back into the text read, and one it
// refuses says why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/DBServerProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::vector<std::string> ids = ParseDBItemIDList(text, error);
  if (ids.empty()) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!error.empty() || ids.size() > DBBatchReadMaxItems) std::abort();
  std::string joined;
  for (const std::string& id : ids) {
    if (id.empty()) std::abort();
    uint64_t value = 0;
    for (char c : id) {
      if (c < '0' || c > '9') std::abort();
      value = value * 10 + uint64_t(c - '0');
      if (value > uint64_t(INT32_MAX)) std::abort();
    }
    joined += (joined.empty() ? "" : ",") + id;
  }
  if (joined != text) std::abort();
  return 0;
}
