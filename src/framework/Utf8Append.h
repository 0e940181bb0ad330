// Writing one Unicode code point as UTF-8, shared by the text helpers and the
// readers that repair text they are given.
#pragma once

#include <cstdint>
#include <string>

namespace tessaron {

// Appends code point iCode as UTF-8 (one to four bytes).
void AppendUtf8(std::string& ioText, uint32_t iCode);

}  // namespace tessaron
