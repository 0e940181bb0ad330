// The splitting of encoder command lines into argument vectors on arbitrary
// bytes: it never fails, and every vector quoted back into a line splits to
// the same vector again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiolib/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessaron::alib::detail::SplitCommandLine;
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = SplitCommandLine(line);
  std::string quoted;
  for (const std::string& arg : args) {
    if (!quoted.empty()) quoted.push_back(' ');
    quoted.push_back('"');
    for (char c : arg) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  }
  if (SplitCommandLine(quoted) != args) std::abort();
  return 0;
}
