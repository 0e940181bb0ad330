// Shoutcast v2's frame reader on arbitrary bytes, cut into blocks by the
// input itself: the frames read (re-encoded) and what the reader keeps are
// exactly what it was given, and a bad frame ends it for good.  The cipher
// reads arbitrary text back as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "streaming/UltravoxFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TUltravoxReader reader;
  std::string given;
  std::string read;
  bool bad = false;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = std::min<size_t>(bytes.size() - at, size_t(uint8_t(bytes[at])) % 64 + 1);
    reader.Add(std::string_view(bytes).substr(at, length));
    given += bytes.substr(at, length);
    at += length;
    TUltravoxFrame frame;
    for (TUltravoxReader::TResult r; (r = reader.Next(frame)) != TUltravoxReader::urNeedMore;) {
      if (r == TUltravoxReader::urBad) {
        bad = true;
        break;
      }
      if (bad || frame.Payload.size() > uvox::kMaxPayload) std::abort();
      read += EncodeUltravoxFrame(frame.Type, frame.Payload);
    }
    if (bad && reader.Next(frame) != TUltravoxReader::urBad) std::abort();
    if (!bad && read.size() + reader.Pending() != given.size()) std::abort();
  }
  const std::string key = bytes.substr(0, std::min<size_t>(bytes.size(), 16));
  std::string text = bytes.substr(key.size());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (UltravoxDecipher(UltravoxEncipher(text, key), key) != text) std::abort();
  (void)UltravoxDecipher(bytes, key);
  (void)UltravoxTitlePayload(bytes);
  return 0;
}
