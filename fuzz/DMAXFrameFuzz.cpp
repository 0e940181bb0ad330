// The D.MAX consoles' frame reader on arbitrary bytes, cut into blocks by the
// input itself: it never keeps more than its bound and every body it gives
// lies inside what it was given (STX and ETX around it).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remotes/ConsoleFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TDMAXFrameReader reader;
  size_t at = 0, given = 0, taken = 0;
  while (at < bytes.size()) {
    const size_t length = std::min<size_t>(bytes.size() - at, size_t(uint8_t(bytes[at])) % 48 + 1);
    given += length;
    reader.Add(bytes.substr(at, length), [&](const std::string& iBody) {
      taken += iBody.size() + 2;
    });
    if (reader.Pending() > TDMAXFrameReader::MaxDMAXPending + 48 || taken > given) std::abort();
    at += length;
  }
  return 0;
}
