// A stream server's ICY header block and meta data from any bytes: the
// header lines are whole, non-empty and without line breaks, and a title is
// the text between its own "StreamTitle='" and the next "';".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiolib/StreamText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron::alib::detail;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const std::string& line : SplitIcyHeaders(bytes)) {
    if (line.empty() || line.find_first_of("\r\n") != std::string::npos) std::abort();
    if (bytes.find(line) == std::string::npos) std::abort();
    total += line.size();
  }
  if (total > bytes.size()) std::abort();
  std::string title;
  if (ParseStreamTitle(bytes, title)) {
    if (title.find("';") != std::string::npos) std::abort();
    if (bytes.find("StreamTitle='" + title + "';") == std::string::npos) std::abort();
  }
  return 0;
}
