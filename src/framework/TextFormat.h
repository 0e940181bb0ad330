// Filling "%s" and "%d" of a (translated) message text in order, the way the
// program's log and error texts are written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaron {

// Each "%s" or "%d" takes the next argument; "%%" gives "%".  Codes without
// an argument left stay as they are.
inline std::string FormatMessageText(std::string_view iFormat, std::initializer_list<std::string> iArgs) {
  std::string result;
  auto arg = iArgs.begin();
  for (size_t i = 0; i < iFormat.size(); ++i) {
    char c = iFormat[i];
    if (c == '%' && i + 1 < iFormat.size()) {
      char code = iFormat[i + 1];
      if (code == '%') {
        result += '%';
        ++i;
        continue;
      }
      if ((code == 's' || code == 'd') && arg != iArgs.end()) {
        result += *arg++;
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

}  // namespace tessaron
