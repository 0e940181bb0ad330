// The comma-separated text of the library and schedule exchange formats.
//
// Reading follows RFC 4180: a record ends at a line break outside double
// quotes, a quoted value keeps its separators, quotes ("" for one) and line
// breaks, and an unquoted value runs to the next separator, blanks included
// (also those before and after it).  Blanks around a quoted value are not
// part of it.  Files that earlier versions
// wrote read the same: they quoted every value with a blank, a separator, a
// quote or a control character.
//
// Writing quotes a value that holds the separator, a double quote or any
// character with a code from 1 to 32, so readers of both kinds see the same
// values; a record of one empty value is written as "".
//
// Some formats of other systems separate values at blanks as well (their
// programs write blanks between columns); SplitBlankSeparated reads those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/Exceptions.h"

namespace tessaron {

// A record that cannot be read; the line (from 1) where it begins travels
// with it.
class ECSVSyntax : public Exception {
 public:
  ECSVSyntax(std::string iMessage, int32_t iLine) : Exception(std::move(iMessage)), fLine(iLine) {}
  int32_t GetLine() const noexcept { return fLine; }

 private:
  int32_t fLine;
};

// The longest record the reader takes, in bytes: a longer one is refused
// rather than read into memory without end.
constexpr size_t CSVMaxRecordLength = 256 * 1024;

struct TCSVRecord {
  // The physical line (from 1) the record begins on.
  int32_t fLine = 0;
  // No values for an empty line.
  std::vector<std::string> fValues;
};

// Reads the records of a text one after the other.
class TCSVReader {
 public:
  explicit TCSVReader(std::string_view iText, char iSeparator = ',') : fText(iText), fSeparator(iSeparator) {}
  // The next record; false at the end of the text.  ECSVSyntax for a quoted
  // value that never ends, text after a closing quote, or a record longer
  // than CSVMaxRecordLength.
  bool Next(TCSVRecord& oRecord);
  // The share of the text read so far, 0 to 1.
  double Position() const { return fText.empty() ? 1.0 : double(fPos) / double(fText.size()); }

 private:
  std::string_view fText;
  char fSeparator;
  size_t fPos = 0;
  int32_t fLine = 1;
};

// All records of a text.
std::vector<TCSVRecord> ReadCSVRecords(std::string_view iText, char iSeparator = ',');
// The values of one record given as text (line breaks outside quotes end it).
std::vector<std::string> SplitCSVLine(std::string_view iLine, char iSeparator = ',');

// One record as text, without a line break at its end.
std::string JoinCSVLine(const std::vector<std::string>& iValues, char iSeparator = ',');
// One value as it is written.
std::string QuoteCSVValue(std::string_view iValue, char iSeparator = ',');

// The values of a line of the formats whose programs separate columns by
// the separator or by blanks: characters with codes 1 to 32 before and
// after a value are skipped, an unquoted value ends at the separator or at
// any such character, a quoted value ends at its closing quote ("" inside
// for one quote) and text right after it is a further value; a separator
// followed by blanks counts once, two separators in a row give an empty
// value, a separator at the end an empty last value.  When the separator is
// itself such a character (a tab), runs of separators and blanks count as
// one.  An empty line gives no values.
std::vector<std::string> SplitBlankSeparated(std::string_view iLine, char iSeparator);

}  // namespace tessaron
