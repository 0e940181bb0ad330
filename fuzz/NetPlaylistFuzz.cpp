// The body of a network playlist address (".pls", ".m3u") from any bytes:
// the address taken from it is empty or one network address on one line,
// without surrounding blanks.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audiolib/StreamText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron::alib::detail;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string entry = FirstPlaylistEntry(bytes);
  if (entry.empty()) return 0;
  if (entry.find_first_of("\r\n") != std::string::npos) std::abort();
  if (std::isspace(static_cast<unsigned char>(entry.front())) || std::isspace(static_cast<unsigned char>(entry.back())))
    std::abort();
  std::string scheme = entry.substr(0, entry.find("://"));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "ftp") std::abort();
  // Read again, the address is itself.
  if (FirstPlaylistEntry(entry) != entry) std::abort();
  return 0;
}
