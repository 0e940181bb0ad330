/*
 * Typed access to document fields and the text forms documents use for dates and IDs. The field
 * readers accept a null object and give the same default as for a missing field, so callers can
 * pass an absent upload document straight in.
 */
#include "db/DBDocuments.h"

#include <cmath>
#include <limits>

#include "framework/TimeHelpers.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

std::string DocString(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  return iObject ? iObject->FindString(iName, std::string()) : std::string();
}

double DocNumber(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  return iObject ? iObject->FindNumber(iName, 0) : 0;
}

int32_t DocInteger(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  const double value = std::nearbyint(DocNumber(iObject, iName));
  // The test is negated so that NaN, which fails both comparisons, is refused as well; the cast
  // below would be undefined for it.
  if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
    throw ERangeError("Range check error");
  return static_cast<int32_t>(value);
}

TDateTime DocDateTime(const TRef<IPersistentObject>& iObject, const std::string& iName) {
  return DocParseDateTime(DocString(iObject, iName));
}

std::string DocFormatDateTime(TDateTime iValue) { return FormatISODateTime(true, iValue); }

TDateTime DocParseDateTime(const std::string& iText) { return ParseISODateTime(iText, 0); }

std::string DocID(int64_t iID) { return std::to_string(iID); }

int32_t DocStrToInt(const std::string& iText) {
  size_t i = 0;
  while (i < iText.size() && iText[i] == ' ') ++i;
  bool negative = false;
  if (i < iText.size() && (iText[i] == '+' || iText[i] == '-')) negative = iText[i++] == '-';
  const size_t digits = i;
  int64_t value = 0;
  for (; i < iText.size() && iText[i] >= '0' && iText[i] <= '9'; ++i) {
    value = value * 10 + (iText[i] - '0');
    // Stops before a long digit run can overflow 64 bits. The limit is 2147483648, one above the
    // maximum, so that "-2147483648" still parses. After the break i stands on a digit, so the
    // end-of-text check below refuses the text.
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) break;
  }
  if (negative) value = -value;
  if (i == digits || i != iText.size() || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    throw EConvertError("'" + iText + "' is not a valid integer value");
  return static_cast<int32_t>(value);
}

}  // namespace tessaron
