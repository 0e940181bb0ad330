// Base64 (RFC 4648 alphabet, "=" padding) of byte strings.
#pragma once

#include <string>
#include <string_view>

namespace tessaron {

// One line, no line breaks.
std::string EncodeBase64(std::string_view iBytes);
// Characters outside the alphabet (line breaks, blanks) are skipped; decoding
// stops at the first "=".  Never fails.
std::string DecodeBase64(std::string_view iText);

}  // namespace tessaron
