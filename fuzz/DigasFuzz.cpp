// Arbitrary bytes as a DigAS file: offsets and counts pointing anywhere must
// be bounded by the file's size, and only complete markers may count.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "audio/FileTypeTags.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Most inputs should pass the signatures, so the fuzzer reaches the offsets.
  std::string file(data, data + size);
  if (file.size() >= 8 && (data[0] & 1)) std::memcpy(file.data(), "MusiFile", 8);
  if (file.size() >= 36 + 32 && (data[0] & 2)) {
    const char* id = "Digas Ver  1.00";
    std::fill(file.begin() + 36, file.begin() + 68, '\0');
    for (size_t i = 0; id[i]; ++i) file[36 + 2 * i] = id[i];
  }
  const TDigasResult result = ReadDigasMarkers(
      [&](uint64_t iOffset, void* oBuffer, uint32_t iLength) -> int64_t {
        if (iOffset >= file.size()) return 0;
        const size_t n = std::min<size_t>(iLength, file.size() - iOffset);
        std::memcpy(oBuffer, file.data() + iOffset, n);
        return int64_t(n);
      },
      file.size());
  TTagImport import;
  try {
    MapDigasMarkers(result.Markers, 768, size > 1 ? data[1] : 0, {}, import);
  } catch (...) {
  }
  return 0;
}
