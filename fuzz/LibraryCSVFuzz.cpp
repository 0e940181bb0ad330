// Any bytes as the comma-separated text of the library exchange: reading
// either gives records or raises ECSVSyntax, never crashes; records written
// by the writer read back to the same values; the blank-separated reader of
// the scheduler formats takes any line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/exchange/CSVText.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (char separator : {',', '\t', '|'}) {
    SplitBlankSeparated(text, separator);
    std::vector<TCSVRecord> records;
    try {
      records = ReadCSVRecords(text, separator);
    } catch (const ECSVSyntax&) {
      continue;
    }
    for (const TCSVRecord& record : records) {
      if (record.fValues.empty()) continue;
      const std::string line = JoinCSVLine(record.fValues, separator);
      // Blanks around unquoted values are not kept; the writer quotes them.
      std::vector<std::string> again = SplitCSVLine(line, separator);
      if (again != record.fValues) {
        std::fprintf(stderr, "written: %s\n", line.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
