/*
 * Turns separated text into records and values, and values back into text. TCSVReader::Next is the
 * parser for quoted CSV: ReadCSVRecords calls it until the text ends, SplitCSVLine calls it once,
 * and JoinCSVLine with QuoteCSVValue writes the form it reads. The reader's position and line
 * number move on from call to call, so an error can name its line. SplitBlankSeparated is a
 * scanner of its own for looser formats and shares just the test for blanks.
 */
#include "db/exchange/CSVText.h"

#include "framework/TextFormat.h"
#include "framework/Translation.h"

namespace tessaron {

namespace {

bool IsBlank(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // Tabs and line breaks count as blanks, which is why Next also tests for the separator and for
  // line breaks when it skips blanks.
  return u >= 1 && u <= 32;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

bool TCSVReader::Next(TCSVRecord& oRecord) {
  oRecord.fValues.clear();
  if (fPos >= fText.size()) return false;
  oRecord.fLine = fLine;
  const size_t start = fPos;
  const size_t n = fText.size();
  auto checkLength = [&] {
    // Measures raw bytes from the start of the record, quotes and separators included.
    if (fPos - start > CSVMaxRecordLength)
      throw ECSVSyntax(FormatMessageText(Translate("the record is longer than %s bytes"),
                                         {std::to_string(CSVMaxRecordLength)}),
                       oRecord.fLine);
  };
  // Ends the record at a line break (CR LF, CR or LF) or the end of the text.
  auto endOfRecord = [&]() -> bool {
    if (fPos >= n) return true;
    if (fText[fPos] == '\r') {
      ++fPos;
      if (fPos < n && fText[fPos] == '\n') ++fPos;
      ++fLine;
      return true;
    }
    if (fText[fPos] == '\n') {
      ++fPos;
      ++fLine;
      return true;
    }
    return false;
  };
  if (endOfRecord()) return true;  // an empty line: no values
  for (;;) {
    // Blanks before a quote are left out; an unquoted value keeps them.
    const size_t valueStart = fPos;
    while (fPos < n && fText[fPos] != fSeparator && IsBlank(fText[fPos]) && !IsLineBreak(fText[fPos])) ++fPos;
    std::string value;
    if (fPos < n && fText[fPos] == '"') {
      // Kept apart because fLine moves on inside the value, and the error is to name the line of
      // the opening quote.
      const int32_t quoteLine = fLine;
      ++fPos;
      for (;;) {
        if (fPos >= n)
          throw ECSVSyntax(Translate("a quoted value is not closed before the end of the file"), quoteLine);
        const char c = fText[fPos];
        if (c == '"') {
          if (fPos + 1 < n && fText[fPos + 1] == '"') {
            value += '"';
            fPos += 2;
            continue;
          }
          ++fPos;
          break;
        }
        // CR LF counts as one line: its CR is passed over and its LF counted. Both characters
        // still go into the value.
        if (c == '\n' || (c == '\r' && !(fPos + 1 < n && fText[fPos + 1] == '\n'))) ++fLine;
        value += c;
        ++fPos;
        checkLength();
      }
      while (fPos < n && fText[fPos] != fSeparator && IsBlank(fText[fPos]) && !IsLineBreak(fText[fPos])) ++fPos;
      if (fPos < n && fText[fPos] != fSeparator && !IsLineBreak(fText[fPos]))
        throw ECSVSyntax(Translate("text follows the closing quote of a value"), fLine);
    } else {
      // No quote followed, so the blanks skipped above belong to the value and reading starts
      // again before them.
      fPos = valueStart;
      while (fPos < n && fText[fPos] != fSeparator && !IsLineBreak(fText[fPos])) ++fPos;
      value.assign(fText.substr(valueStart, fPos - valueStart));
      checkLength();
    }
    oRecord.fValues.push_back(std::move(value));
    checkLength();
    if (fPos < n && fText[fPos] == fSeparator) {
      ++fPos;
      continue;  // a separator before a line break adds an empty last value
    }
    // Called for its effect: the position is at a line break or the end of the text, and a break
    // must be stepped over before the next record.
    endOfRecord();
    return true;
  }
}

std::vector<TCSVRecord> ReadCSVRecords(std::string_view iText, char iSeparator) {
  std::vector<TCSVRecord> records;
  TCSVReader reader(iText, iSeparator);
  TCSVRecord record;
  while (reader.Next(record)) records.push_back(record);
  return records;
}

std::vector<std::string> SplitCSVLine(std::string_view iLine, char iSeparator) {
  TCSVReader reader(iLine, iSeparator);
  TCSVRecord record;
  // Just the first record is used; text after it is ignored.
  if (!reader.Next(record)) return {};
  return record.fValues;
}

std::string QuoteCSVValue(std::string_view iValue, char iSeparator) {
  bool quote = false;
  for (char c : iValue)
    if (c == iSeparator || c == '"' || IsBlank(c)) {
      quote = true;
      break;
    }
  if (!quote) return std::string(iValue);
  std::string text = "\"";
  for (char c : iValue) {
    if (c == '"') text += '"';
    text += c;
  }
  text += '"';
  return text;
}

std::string JoinCSVLine(const std::vector<std::string>& iValues, char iSeparator) {
  // Otherwise the text would be empty, and Next reads an empty line as a record without values.
  if (iValues.size() == 1 && iValues[0].empty()) return "\"\"";
  std::string text;
  for (size_t i = 0; i < iValues.size(); ++i) {
    if (i > 0) text += iSeparator;
    text += QuoteCSVValue(iValues[i], iSeparator);
  }
  return text;
}

std::vector<std::string> SplitBlankSeparated(std::string_view iLine, char iSeparator) {
  std::vector<std::string> values;
  const size_t n = iLine.size();
  const bool blankSeparator = IsBlank(iSeparator);
  size_t i = 0;
  while (i < n && IsBlank(iLine[i])) ++i;
  if (i >= n) return values;
  for (;;) {
    std::string value;
    // With ";" as separator, the line a b;;"c"d; gives a, b, an empty value, c, d and an empty
    // last value. A pass that reads no character stands at a separator, which is stepped over
    // below, so the loop moves on. A quote left open runs to the end of the line without an error.
    if (iLine[i] == '"') {
      ++i;
      while (i < n) {
        if (iLine[i] == '"') {
          if (i + 1 < n && iLine[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value += iLine[i++];
      }
    } else {
      while (i < n && iLine[i] != iSeparator && !IsBlank(iLine[i])) value += iLine[i++];
    }
    values.push_back(std::move(value));
    if (blankSeparator) {
      while (i < n && IsBlank(iLine[i])) ++i;
      if (i >= n) break;
      continue;
    }
    while (i < n && IsBlank(iLine[i])) ++i;
    if (i >= n) break;
    if (iLine[i] == iSeparator) {
      ++i;
      while (i < n && IsBlank(iLine[i])) ++i;
      if (i >= n) {
        values.emplace_back();
        break;
      }
    }
    // Else a further value begins: after blanks, or right after a closing quote.
  }
  return values;
}

}  // namespace tessaron
