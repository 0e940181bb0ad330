// Connection definitions, statement texts and date-time texts beneath the
// SQL wrapper, on arbitrary input: only their documented errors, and what
// they produce reads back the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/sql/SQLDriver.h"
#include "framework/sql/SQLiteText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  using namespace tessaron::sql;
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    TSQLConnectionDefinition d = TSQLConnectionDefinition::Parse(text);
    // Written back with every value quoted, it parses to the same pairs.
    std::string again;
    for (const auto& item : d.Items()) {
      std::string value;
      for (char c : item.second) value += c == '"' ? std::string("\"\"") : std::string(1, c);
      again += item.first + "=\"" + value + "\";";
    }
    TSQLConnectionDefinition e = TSQLConnectionDefinition::Parse(again);
    if (e.Items().size() != d.Items().size()) std::abort();
    for (const auto& item : d.Items())
      if (e.Get(item.first) != item.second) std::abort();
  } catch (const ESQLError&) {
  }

  for (const char* dialect : {"SQLite", "PG", "MSSQL"})
    for (TParamMarkerStyle style :
         {TParamMarkerStyle::kNumberedQuestion, TParamMarkerStyle::kDollar, TParamMarkerStyle::kQuestion}) {
      try {
        TSQLText t = PreprocessSQL(text, dialect, style);
        for (int index : t.fOccurrences)
          if (index < 0 || size_t(index) >= t.fParamNames.size()) std::abort();
        if (t.fOccurrences.size() < t.fParamNames.size()) std::abort();
      } catch (const ESQLError&) {
      }
    }

  TDateTime value = 0;
  if (ParseSQLDateTime(text, value)) {
    if (!std::isfinite(value)) std::abort();
    TDateTime back = 0;
    if (!ParseSQLDateTime(FormatSQLDateTime(value), back) || std::fabs(back - value) > 1e-6) std::abort();
  }

  // Every text matches itself as a pattern and inside "%...%" (its own
  // wildcards match themselves too), ASCII or not, valid UTF-8 or not.
  if (!LikeMatches(text, text) || !LikeMatches("%" + text + "%", text)) std::abort();
  const size_t half = size / 2;
  (void)LikeMatches(text.substr(0, half), text.substr(half));
  (void)LikeMatches("%" + text.substr(0, half) + "%", text.substr(half), U'\\');
  return 0;
}
