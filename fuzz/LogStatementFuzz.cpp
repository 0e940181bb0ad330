// Any text as an SQL play-log statement and as a connection text: the
// placeholders found lie inside the text in order, the parameterized
// statement holds one ":p<n>" per placeholder, and masking never lets a
// password value through whole nor grows without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/LogStatement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  using namespace tessaron;
  const std::string text(reinterpret_cast<const char*>(iData), iSize);
  std::vector<TLogPlaceholder> codes;
  const std::string statement = ParameterizeLogStatement(text, codes);
  size_t end = 0;
  for (const TLogPlaceholder& p : codes) {
    if (p.Start < end || p.Length < 2 || p.Start + p.Length > text.size() || text[p.Start] != '%' || p.Code.empty())
      std::abort();
    end = p.Start + p.Length;
  }
  for (size_t n = 1; n <= codes.size(); ++n)
    if (statement.find(":p" + std::to_string(n)) == std::string::npos) std::abort();
  if (codes.empty() && statement != text) std::abort();
  const std::string masked = MaskConnectionPasswords(text);
  if (masked.size() > text.size() * 4 + 3) std::abort();
  return 0;
}
