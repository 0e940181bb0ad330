// Filling "%s" and "%d" of a (translated) message text in order, the way the
// program's log and error texts are written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tessaron {

// Each "%s" or "%d" takes the next of the iCount arguments at iArgs; "%%"
// gives "%".  Codes without an argument left stay as they are.
inline std::string FormatMessageText(std::string_view iFormat, const std::string* iArgs, size_t iCount) {
  std::string result;
  size_t next = 0;
  for (size_t i = 0; i < iFormat.size(); ++i) {
    char c = iFormat[i];
    if (c == '%' && i + 1 < iFormat.size()) {
      char code = iFormat[i + 1];
      if (code == '%') {
        result += '%';
        ++i;
        continue;
      }
      if ((code == 's' || code == 'd') && next < iCount) {
        result += iArgs[next++];
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

inline std::string FormatMessageText(std::string_view iFormat, std::initializer_list<std::string> iArgs) {
  return FormatMessageText(iFormat, iArgs.begin(), iArgs.size());
}

}  // namespace tessaron
