/*
 * Steps through a table of rows already in memory and converts cells when asked. The cursor starts
 * before the first row, so First or Next must succeed before a getter is called. Each getter
 * fetches its value through Cell, which checks row and column, and the typed ones pass it to a
 * shared conversion. NULL reads as empty text or zero there, so only IsNull or GetValue tells it
 * from a real one.
 */
#include "framework/SQLResultSet.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tessaron {

namespace {

std::string_view TrimText(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be a number in range: " +42 " gives 42, while "42a" and blank text
// fail. The plus sign is removed because from_chars does not accept one.
bool ParseInteger(std::string_view iText, int64_t& oValue) {
  std::string_view s = TrimText(iText);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), oValue);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads "." or "," as the decimal separator.
bool ParseFloat(std::string_view iText, double& oValue) {
  std::string s(TrimText(iText));
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  // "1,5" reads as 1.5. Grouped digits are not understood: "1,234.5" turns into "1.234.5" and is
  // refused.
  for (char& c : s)
    if (c == ',') c = '.';
  auto r = std::from_chars(s.data(), s.data() + s.size(), oValue);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

int64_t RoundToInt(double iValue, const std::string& iText) {
  // The limit lies just below 2^63, about 9.22e18, so llround cannot overflow; infinities and NaN
  // are refused as well.
  if (!std::isfinite(iValue) || std::fabs(iValue) >= 9.2e18)
    throw EConvertError("'" + iText + "' is not a valid integer value");
  return std::llround(iValue);
}

}  // namespace

TSQLResultSet::TSQLResultSet(std::unique_ptr<sql::TSQLTable> iTable)
    : fTable(std::move(iTable)), fCount(int(fTable->fRows.size())) {}

bool TSQLResultSet::First() {
  fCurrentRow = 0;
  return fCurrentRow < fCount;
}

bool TSQLResultSet::Next() {
  // Stops one past the last row, so further calls keep returning false; First can still go back to
  // the start.
  if (fCurrentRow < fCount) ++fCurrentRow;
  return fCurrentRow < fCount;
}

const sql::TSQLColumn& TSQLResultSet::GetColumn(int iColumn) const {
  if (iColumn < 1 || size_t(iColumn) > fTable->fColumns.size())
    throw EListError("List index out of bounds (" + std::to_string(iColumn - 1) + ")");
  return fTable->fColumns[size_t(iColumn - 1)];
}

const TVariant& TSQLResultSet::Cell(int iColumn) const {
  if (fCurrentRow < 0 || fCurrentRow >= fCount) throw ESQLError("The result set has no current row");
  // Called only for its range check, which must come before the row is indexed.
  GetColumn(iColumn);
  return fTable->fRows[size_t(fCurrentRow)][size_t(iColumn - 1)];
}

bool TSQLResultSet::IsNull(int iColumn) { return Cell(iColumn).IsNull(); }
TVariant TSQLResultSet::GetValue(int iColumn) { return Cell(iColumn); }
std::string TSQLResultSet::GetString(int iColumn) { return ValueToString(Cell(iColumn)); }
std::string TSQLResultSet::GetMemo(int iColumn) { return ValueToString(Cell(iColumn)); }
int64_t TSQLResultSet::GetInt(int iColumn) { return ValueToInt(Cell(iColumn)); }
double TSQLResultSet::GetFloat(int iColumn) { return ValueToFloat(Cell(iColumn)); }
TDateTime TSQLResultSet::GetDate(int iColumn) { return ValueToDateTime(Cell(iColumn)); }
TDateTime TSQLResultSet::GetTime(int iColumn) { return ValueToDateTime(Cell(iColumn)); }
TDateTime TSQLResultSet::GetTimestamp(int iColumn) { return ValueToDateTime(Cell(iColumn)); }

std::string TSQLResultSet::GetBinaryStream(int iColumn) { return ValueToString(Cell(iColumn)); }

std::string TSQLResultSet::ValueToString(const TVariant& iValue) {
  if (iValue.IsNull() || iValue.IsEmpty()) return {};
  return iValue.AsString();
}

int64_t TSQLResultSet::ValueToInt(const TVariant& iValue) {
  if (iValue.IsNull() || iValue.IsEmpty()) return 0;
  // A date value is cut to its whole days, whereas numeric text is rounded: 45000.75 gives 45000
  // as a date but 45001 as text.
  if (iValue.Kind() == vkDate) return int64_t(std::trunc(iValue.AsDouble()));
  if (iValue.IsString()) {
    int64_t i;
    // Tried before the floating-point reading because a double cannot hold every 64-bit integer:
    // 9007199254740993 would lose its last digit.
    if (ParseInteger(iValue.AsString(), i)) return i;
    double d;
    if (ParseFloat(iValue.AsString(), d)) return RoundToInt(d, iValue.AsString());
    throw EConvertError("'" + iValue.AsString() + "' is not a valid integer value");
  }
  return iValue.AsInt64();
}

double TSQLResultSet::ValueToFloat(const TVariant& iValue) {
  if (iValue.IsNull() || iValue.IsEmpty()) return 0;
  if (iValue.IsString()) {
    double d;
    if (ParseFloat(iValue.AsString(), d)) return d;
    TDateTime t;
    if (sql::ParseSQLDateTime(iValue.AsString(), t)) return t;
    throw EConvertError("'" + iValue.AsString() + "' is not a valid floating point value");
  }
  return iValue.AsDouble();
}

TDateTime TSQLResultSet::ValueToDateTime(const TVariant& iValue) {
  // Text is tried as a date first and as a plain day number second, the reverse of ValueToFloat.
  if (iValue.IsString()) {
    TDateTime t;
    if (sql::ParseSQLDateTime(iValue.AsString(), t)) return t;
    double d;
    if (ParseFloat(iValue.AsString(), d)) return d;
    throw EConvertError("'" + iValue.AsString() + "' is not a valid date and time");
  }
  return ValueToFloat(iValue);
}

}  // namespace tessaron
