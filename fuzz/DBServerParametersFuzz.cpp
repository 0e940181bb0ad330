// The database server's reading of request parameters from any bytes (the
// query and a form body): never a crash, every text read is valid UTF-8,
// and a text sent by the client's encoding reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/DBServerProtocol.h"
#include "framework/HTTPServer.h"

namespace {

bool ValidUTF8(std::string_view iText) {
  for (size_t i = 0; i < iText.size();) {
    const auto b = uint8_t(iText[i]);
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > iText.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(iText[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\n');
  const std::string_view query = bytes.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
  for (const auto& [name, value] : DecodeDBParameters(query, body)) {
    (void)name;
    (void)value;
  }
  const std::string text = DBTextFromWire(bytes);
  if (!ValidUTF8(text)) std::abort();
  // The client's encoding of a text reads back as that text.
  const std::string encoded = DBEncodeParameter(text);
  if (DBTextFromWire(PercentDecode(encoded, true)) != text) std::abort();
  return 0;
}
