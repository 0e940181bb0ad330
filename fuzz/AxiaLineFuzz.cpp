// The Axia GPIO lines on arbitrary text: the line reader keeps at most its
// bound, and a line it reads either is no GPO report or names a port and
// exactly five pin letters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remotes/ConsoleFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TAxiaLineReader reader;
  for (size_t at = 0; at < bytes.size(); at += 7) {
    reader.Add(bytes.substr(at, 7), [](const std::string& iLine) {
      int32_t port = 0;
      std::string pins;
      if (ParseAxiaGPO(iLine, port, pins) && (pins.size() != 5 || port < 0)) std::abort();
    });
    if (reader.Pending() > TAxiaLineReader::MaxAxiaLine + 7) std::abort();
  }
  return 0;
}
