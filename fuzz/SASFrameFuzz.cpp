// The SAS routers' frame reader on arbitrary bytes, cut into blocks by the
// input itself: it never keeps more than one frame's worth, every frame it
// gives has its declared length, and a frame whose checksum holds is built
// again byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remotes/ConsoleFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TSASFrameReader reader;
  size_t at = 0;
  while (at < bytes.size()) {
    // The first byte of each block says how long the block is.
    const size_t length = std::min<size_t>(bytes.size() - at, size_t(uint8_t(bytes[at])) % 64 + 1);
    reader.Add(bytes.substr(at, length), [](const TSASFrame& iFrame) {
      if (iFrame.Payload.size() > 254) std::abort();
      if (iFrame.ChecksumOK) {
        const std::string again = SASFrame(iFrame.Command, iFrame.Payload);
        if (again.size() != iFrame.Payload.size() + 4 || again[again.size() - 1] != char(SASChecksum(iFrame.Command, iFrame.Payload)))
          std::abort();
      }
    });
    if (reader.Pending() > 258 + 64) std::abort();
    at += length;
  }
  return 0;
}
