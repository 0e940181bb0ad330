// The Quenta consoles' message reader on arbitrary bytes: every message has
// one of the four types, and what waits is less than one message.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remotes/ConsoleFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TQuentaReader reader;
  for (size_t at = 0; at < bytes.size(); at += 5) {
    reader.Add(bytes.substr(at, 5), [](uint8_t iType, uint8_t, uint8_t) {
      if (iType < 0x82 || iType > 0x85) std::abort();
    });
    if (reader.Pending() > 2) std::abort();
  }
  return 0;
}
