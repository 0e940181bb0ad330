// The header lines of the file cache's HTTP replies from any bytes: every
// line is taken, only an empty line ends a header, and the reason phrase
// never carries the line break.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/HTTPReplyHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  THTTPReplyHeader header;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    end = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::string_view line = bytes.substr(start, end - start);
    start = end;
    const bool ended = header.TakeLine(line);
    if (ended != (line == "\r\n" || line == "\n")) std::abort();
    const std::string& text = header.StatusText;
    if (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) std::abort();
    if (text.size() > line.size() && line.substr(0, 5) == "HTTP/") std::abort();
  }
  return 0;
}
