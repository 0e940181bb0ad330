/*
 * Turns what a caller writes into what a database driver needs: a connection text into settings
 * and an open connection, SQL text into one dialect's text with that driver's parameter markers,
 * and variant values into typed bind values. The SQL rewrite also records the parameter order, so
 * markers and values can be matched by index. Dates travel as a count of days whose fraction is
 * the time of day; the encoder, decoder, formatters and parser all meet in one broken-down
 * structure. Malformed connection or SQL text raises ESQLError, whereas an unreadable date is
 * reported by a false result.
 */
#include "framework/sql/SQLDriver.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tessaron::sql {

namespace {

// Changes only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// UTF-8 characters pass unaltered.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only ASCII letters match without case; other bytes must be equal. This decides when connection
// names, dialect names and SQL parameter names are the same.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Returns a view into the caller's text, so the result must not outlive that text. Text that is
// all blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A parameter name must start this way, so in "12:30" the colon is followed by a digit and stays
// ordinary text.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// ---------------------------------------------------------------------------
// Connection definitions

TSQLConnectionDefinition TSQLConnectionDefinition::Parse(const std::string& iText) {
  TSQLConnectionDefinition result;
  size_t pos = 0;
  const size_t n = iText.size();
  while (pos < n) {
    // Stopping at ";" as well as "=" keeps a name without a value from swallowing the pair after
    // it.
    size_t eq = pos;
    while (eq < n && iText[eq] != '=' && iText[eq] != ';') ++eq;
    std::string_view name = Trim(std::string_view(iText).substr(pos, eq - pos));
    if (eq >= n || iText[eq] == ';') {
      // An empty piece (";;" or a trailing ";") is harmless; a name without a
      // value is not.
      if (!name.empty())
        throw ESQLError("Malformed connection definition: \"" + std::string(name) + "\" has no value");
      pos = eq + 1;
      continue;
    }
    if (name.empty()) throw ESQLError("Malformed connection definition: a value has no name");
    // Only the first "=" separates, so an unquoted "a=b=c" gives the name "a" the value "b=c".
    size_t p = eq + 1;
    while (p < n && (iText[p] == ' ' || iText[p] == '\t')) ++p;
    std::string value;
    if (p < n && iText[p] == '"') {
      ++p;
      bool closed = false;
      while (p < n) {
        if (iText[p] == '"') {
          // A doubled quote must be tested before the closing one: "x""y" between outer quotes is
          // read as x"y, and only a single quote ends the value.
          if (p + 1 < n && iText[p + 1] == '"') {
            value += '"';
            p += 2;
            continue;
          }
          ++p;
          closed = true;
          break;
        }
        value += iText[p++];
      }
      if (!closed)
        throw ESQLError("Malformed connection definition: the value of \"" + std::string(name) +
                        "\" lacks its closing quote");
      while (p < n && (iText[p] == ' ' || iText[p] == '\t')) ++p;
      if (p < n && iText[p] != ';')
        throw ESQLError("Malformed connection definition: text after the quoted value of \"" +
                        std::string(name) + "\"");
    } else {
      size_t end = p;
      while (end < n && iText[end] != ';') ++end;
      // Unquoted values lose their surrounding blanks; quoted ones keep theirs, since that branch
      // copies every character.
      value = std::string(Trim(std::string_view(iText).substr(p, end - p)));
      p = end;
    }
    // A later pair overrides an earlier one of the same name.
    bool replaced = false;
    // An overriding pair keeps the position and the spelling of the first name. As names are added
    // only when absent here, each occurs once in the list.
    for (auto& item : result.fItems)
      if (SameTextAscii(item.first, name)) {
        item.second = value;
        replaced = true;
      }
    if (!replaced) result.fItems.emplace_back(std::string(name), std::move(value));
    pos = p + 1;
  }
  return result;
}

bool TSQLConnectionDefinition::Has(const std::string& iName) const {
  for (const auto& item : fItems)
    if (SameTextAscii(item.first, iName)) return true;
  return false;
}

// A name given with an empty value counts as found, so "Name=" returns the empty text and not the
// default.
std::string TSQLConnectionDefinition::Get(const std::string& iName, const std::string& iDefault) const {
  for (const auto& item : fItems)
    if (SameTextAscii(item.first, iName)) return item.second;
  return iDefault;
}

// The default applies only when the name is absent. A name present with an empty value matches
// neither list and raises the error.
bool TSQLConnectionDefinition::GetBool(const std::string& iName, bool iDefault) const {
  if (!Has(iName)) return iDefault;
  std::string v = Get(iName);
  for (const char* t : {"true", "yes", "on", "1"})
    if (SameTextAscii(v, t)) return true;
  for (const char* f : {"false", "no", "off", "0"})
    if (SameTextAscii(v, f)) return false;
  throw ESQLError("Invalid value \"" + v + "\" for " + iName + " in the connection definition");
}

// ---------------------------------------------------------------------------
// Statement text

namespace {

// The aliases work only in dialect markers: "{IF PostgreSQL}" matches PG, but OpenDriverConnection
// compares the DriverID without them.
bool DialectMatches(std::string_view iName, const std::string& iDialect) {
  iName = Trim(iName);
  if (SameTextAscii(iName, iDialect)) return true;
  if (SameTextAscii(iDialect, "PG") && SameTextAscii(iName, "PostgreSQL")) return true;
  if (SameTextAscii(iDialect, "MSSQL") && SameTextAscii(iName, "SQLServer")) return true;
  return false;
}

// Length of the escape starting at iText[iPos] == '{' when it is one of ours
// ("{IF ...}", "{FI}", "{IIF ...}"), else 0.
size_t EscapeLength(const std::string& iText, size_t iPos) {
  size_t close = iText.find('}', iPos);
  if (close == std::string::npos) return 0;
  std::string_view body = Trim(std::string_view(iText).substr(iPos + 1, close - iPos - 1));
  auto startsWithWord = [&](std::string_view word) {
    // The word must end where the keyword does: "{IFX}" is not an escape, while "{FI}" and "{if
    // PG}" are. Braces that fail this test stay in the SQL as ordinary text.
    if (body.size() < word.size() || !SameTextAscii(body.substr(0, word.size()), word)) return false;
    return body.size() == word.size() || !IsIdentChar(body[word.size()]);
  };
  if (startsWithWord("IF") || startsWithWord("FI") || startsWithWord("IIF")) return close - iPos + 1;
  return 0;
}

}  // namespace

// Scans the text once from left to right. Each branch consumes a whole token and moves i past it,
// so markers and braces inside literals, quoted names and comments are never examined.
TSQLText PreprocessSQL(const std::string& iSQL, const std::string& iDialect, TParamMarkerStyle iStyle) {
  TSQLText result;
  std::vector<bool> conditions;  // one per open {IF}: whether its text is kept
  // Nested blocks are kept only if each enclosing condition holds, so a matching inner {IF} cannot
  // revive text within a rejected outer one.
  auto active = [&] {
    for (bool c : conditions)
      if (!c) return false;
    return true;
  };
  auto emit = [&](std::string_view s) {
    if (active()) result.fSQL.append(s);
  };
  // Repeated names share one parameter, but each "?" is a new one. For ":a ? :A" the names are "a"
  // and "", the occurrences 0, 1, 0, and the numbered style writes "?1 ?2 ?1". Markers in rejected
  // text return early and so use up no number.
  auto emitParam = [&](const std::string& iName) {
    if (!active()) return;
    int index = -1;
    if (!iName.empty())
      for (size_t i = 0; i < result.fParamNames.size(); ++i)
        if (SameTextAscii(result.fParamNames[i], iName)) {
          index = int(i);
          break;
        }
    if (index < 0) {
      index = int(result.fParamNames.size());
      result.fParamNames.push_back(iName);
    }
    result.fOccurrences.push_back(index);
    // Numbered styles let the database reuse one value for several markers. With plain "?" the
    // repetition is lost from the text, and fOccurrences is what still tells which parameter
    // belongs at each place.
    switch (iStyle) {
      case TParamMarkerStyle::kNumberedQuestion: result.fSQL += "?" + std::to_string(index + 1); break;
      case TParamMarkerStyle::kDollar: result.fSQL += "$" + std::to_string(index + 1); break;
      case TParamMarkerStyle::kQuestion: result.fSQL += "?"; break;
    }
  };
  // In PostgreSQL square brackets are array syntax, as in a[:i], so their contents must still be
  // scanned for markers.
  const bool bracketNames = !SameTextAscii(iDialect, "PG");
  const std::string& s = iSQL;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    char c = s[i];
    if (c == '\'' || c == '"' || (c == '[' && bracketNames) || (c == '`')) {
      // Literal or quoted name, copied as it is.
      char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < n) {
        if (s[j] == close) {
          // A doubled quote stays inside the literal: in 'it''s ?' the scan goes on to the last
          // quote, so the "?" is no parameter.
          if (close != ']' && j + 1 < n && s[j + 1] == close) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unclosed literal runs to the end of the text and is passed on as it is.
      size_t end = j < n ? j + 1 : n;
      emit(std::string_view(s).substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      size_t end = s.find('\n', i);
      end = end == std::string::npos ? n : end;
      emit(std::string_view(s).substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      emit(std::string_view(s).substr(i, end - i));
      i = end;
    } else if (c == '{' && EscapeLength(s, i) > 0) {
      size_t len = EscapeLength(s, i);
      std::string_view body = Trim(std::string_view(s).substr(i + 1, len - 2));
      if (SameTextAscii(body.substr(0, 3), "IIF")) {
        std::string_view args = Trim(body.substr(3));
        if (!args.empty() && args.front() == '(' && args.back() == ')')
          args = args.substr(1, args.size() - 2);
        std::vector<std::string_view> parts;
        size_t start = 0;
        // The loop runs one step past the last character so that the final part, which no comma
        // follows, is stored too. Commas split everywhere, including inside quotes.
        for (size_t k = 0; k <= args.size(); ++k)
          if (k == args.size() || args[k] == ',') {
            parts.push_back(Trim(args.substr(start, k - start)));
            start = k + 1;
          }
        // (dialect, text) pairs, then an optional text for all others.
        std::string_view chosen;
        size_t k = 0;
        for (; k + 1 < parts.size(); k += 2)
          if (DialectMatches(parts[k], iDialect)) {
            chosen = parts[k + 1];
            break;
          }
        // Reached without a match, k stands past the last full pair, and an odd count means a
        // fallback is left over. For (PG, a, MSSQL, b, c) on SQLite, k is 4 of 5 parts and "c" is
        // chosen; without "c" nothing is written.
        if (k + 1 >= parts.size() && parts.size() % 2 == 1) chosen = parts.back();
        emit(chosen);
      } else if (SameTextAscii(body.substr(0, 2), "IF")) {
        // Pushed even inside rejected text, because each {FI} pops one entry and the nesting would
        // otherwise go out of step.
        conditions.push_back(DialectMatches(body.substr(2), iDialect));
      } else {
        if (conditions.empty()) throw ESQLError("{FI} without {IF} in SQL: " + iSQL);
        conditions.pop_back();
      }
      i += len;
    } else if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      // Both colons are consumed together; otherwise the second colon of "x::int" would start a
      // parameter named "int".
      emit("::");
      i += 2;
    } else if (c == ':' && i + 1 < n && IsIdentStart(s[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsIdentChar(s[j])) ++j;
      emitParam(s.substr(i + 1, j - i - 1));
      i = j;
    } else if (c == '?') {
      emitParam("");
      ++i;
    } else {
      // Starting at i + 1 guarantees progress when a special character, such as a lone "-" or "/",
      // matched no branch above. The stop list must hold every character that can begin one of
      // those branches, or its token would be copied unseen.
      size_t j = i + 1;
      while (j < n && s[j] != '\'' && s[j] != '"' && s[j] != '[' && s[j] != '`' && s[j] != '-' &&
             s[j] != '/' && s[j] != '{' && s[j] != ':' && s[j] != '?')
        ++j;
      emit(std::string_view(s).substr(i, j - i));
      i = j;
    }
  }
  if (!conditions.empty()) throw ESQLError("{IF} without {FI} in SQL: " + iSQL);
  return result;
}

// ---------------------------------------------------------------------------
// Parameter values

TBindValue ToBindValue(const TSQLParam& iParam, size_t iIndex) {
  TBindValue b;
  b.fType = iParam.fDataType;
  const TVariant& v = iParam.fValue;
  // The declared type is already set at this point, so a driver can still bind a typed NULL.
  if (v.IsEmpty() || v.IsNull()) return b;
  // The index is 0-based, but the message counts parameters from 1.
  if (v.Kind() == vkInterface)
    throw ESQLError("Parameter " + std::to_string(iIndex + 1) + " holds an interface, which no database can store");
  switch (iParam.fDataType) {
    case ftBlob:
      b.fKind = TBindValue::bkBytes;
      b.fText = v.AsString();
      return b;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      TBindValue::TKind kind = iParam.fDataType == ftDate   ? TBindValue::bkDate
                               : iParam.fDataType == ftTime ? TBindValue::bkTime
                                                            : TBindValue::bkDateTime;
      // Text in a date parameter is parsed so that the driver receives a real date value. Text
      // that cannot be parsed leaves the switch and is bound as bkText below.
      if (v.IsString()) {
        TDateTime t;
        if (!ParseSQLDateTime(v.AsString(), t)) break;  // passed on as text
        b.fFloat = t;
      } else {
        b.fFloat = v.AsDouble();
      }
      b.fKind = kind;
      return b;
    }
    default: break;
  }
  if (v.Kind() == vkBoolean) {
    b.fKind = TBindValue::bkBoolean;
    b.fInteger = v.AsBoolean() ? 1 : 0;
  } else if (v.IsInteger()) {
    b.fKind = TBindValue::bkInteger;
    b.fInteger = v.AsInt64();
  } else if (v.IsFloat()) {
    b.fKind = TBindValue::bkFloat;
    b.fFloat = v.AsDouble();
  } else if (v.Kind() == vkDate) {
    b.fKind = TBindValue::bkDateTime;
    b.fFloat = v.AsDouble();
  } else {
    b.fKind = TBindValue::bkText;
    b.fText = v.AsString();
  }
  return b;
}

// ---------------------------------------------------------------------------
// Drivers

std::vector<std::string> DriverIDs() { return {"SQLite", "PG", "MSSQL", "MySQL", "ODBC"}; }

std::unique_ptr<TSQLDriverConnection> OpenDriverConnection(const std::string& iDefinition) {
  TSQLConnectionDefinition def = TSQLConnectionDefinition::Parse(iDefinition);
  std::string driver = def.Get("DriverID");
  if (driver.empty()) throw ESQLError("The connection definition names no driver (DriverID)");
  if (SameTextAscii(driver, "SQLite")) return OpenSQLiteConnection(def);
  if (SameTextAscii(driver, "PG")) return OpenPostgresConnection(def);
  if (SameTextAscii(driver, "MSSQL") || SameTextAscii(driver, "MySQL") || SameTextAscii(driver, "ODBC"))
    return OpenODBCConnection(def);
  throw ESQLError("Unknown database driver \"" + driver + "\"");
}

// ---------------------------------------------------------------------------
// Date and time

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so January and February belong to the year before and a leap
  // day falls at the year's end. 1970-01-01 becomes y = 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // C++ division truncates toward zero; the shift by 399 makes it round down for negative years,
  // which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same 400-year eras of 146097 days. In mp, March is 0 and
// February 11, hence the change back to calendar months and the extra year for January and
// February.
void CivilFromDays(int64_t z, int& oY, int& oM, int& oD) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  oY = int(y + (m <= 2));
  oM = int(m);
  oD = int(d);
}

const int64_t kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01
const int64_t kMSecsPerDay = 86400000;

}  // namespace

TDateTimeParts DecodeSQLDateTime(TDateTime iValue) {
  TDateTimeParts p;
  // Infinity and NaN have no calendar date; they give the default parts, 1899-12-30 at midnight.
  if (!std::isfinite(iValue)) return p;
  double datePart = std::trunc(iValue);
  int64_t days = int64_t(datePart);
  // The fraction counts as time of day whatever the sign: -1.25 is day -1, 1899-12-29, at 06:00.
  int64_t ms = std::llround(std::fabs(iValue - datePart) * double(kMSecsPerDay));
  // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which must become midnight of
  // day 2 instead of hour 24.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    days += iValue >= 0 ? 1 : -1;
  }
  CivilFromDays(days - kEpochOffset, p.fYear, p.fMonth, p.fDay);
  p.fHour = int(ms / 3600000);
  p.fMinute = int(ms / 60000 % 60);
  p.fSecond = int(ms / 1000 % 60);
  p.fMilliSecond = int(ms % 1000);
  return p;
}

TDateTime EncodeSQLDateTime(const TDateTimeParts& iParts) {
  // Month and day must be valid, as nothing is checked here; ParseSQLDateTime does so before it
  // calls.
  double days = double(DaysFromCivil(iParts.fYear, unsigned(iParts.fMonth), unsigned(iParts.fDay)) + kEpochOffset);
  double time = (((iParts.fHour * 60.0 + iParts.fMinute) * 60.0 + iParts.fSecond) * 1000.0 + iParts.fMilliSecond) /
                double(kMSecsPerDay);
  // Before day 0 the time is subtracted, matching how DecodeSQLDateTime reads the fraction:
  // 1899-12-29 06:00 is -1 - 0.25 = -1.25.
  return days >= 0 ? days + time : days - time;
}

std::string FormatSQLDate(TDateTime iValue) {
  TDateTimeParts p = DecodeSQLDateTime(iValue);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.fYear, p.fMonth, p.fDay);
  return buf;
}

std::string FormatSQLTime(TDateTime iValue) {
  TDateTimeParts p = DecodeSQLDateTime(iValue);
  char buf[32];
  if (p.fMilliSecond)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", p.fHour, p.fMinute, p.fSecond, p.fMilliSecond);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.fHour, p.fMinute, p.fSecond);
  return buf;
}

// Both halves decode the same value with the same rounding, so 1.9999999999 yields the new date
// together with 00:00:00.
std::string FormatSQLDateTime(TDateTime iValue) { return FormatSQLDate(iValue) + " " + FormatSQLTime(iValue); }

bool ParseSQLDateTime(std::string_view iText, TDateTime& oValue) {
  std::string_view s = Trim(iText);
  size_t pos = 0;
  // Reads at most iMaxDigits digits and succeeds if there were at least iMinDigits. It moves pos
  // even on failure, so callers must give up at once.
  auto number = [&](size_t iMinDigits, size_t iMaxDigits, int& oNumber) {
    size_t start = pos;
    int v = 0;
    while (pos < s.size() && pos - start < iMaxDigits && s[pos] >= '0' && s[pos] <= '9') v = v * 10 + (s[pos++] - '0');
    oNumber = v;
    return pos - start >= iMinDigits;
  };
  auto expect = [&](char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  TDateTimeParts p;
  bool haveDate = false, haveTime = false;
  // A date starts with a four-digit year and "-".
  if (s.size() >= 10 && s[4] == '-') {
    if (!number(4, 4, p.fYear) || !expect('-') || !number(1, 2, p.fMonth) || !expect('-') || !number(1, 2, p.fDay))
      return false;
    if (p.fMonth < 1 || p.fMonth > 12 || p.fDay < 1 || p.fDay > 31) return false;
    int y, m, d;
    // Converting there and back normalises an impossible day: 2023-02-30 returns as 2 March, whose
    // day differs from 30.
    CivilFromDays(DaysFromCivil(p.fYear, unsigned(p.fMonth), unsigned(p.fDay)), y, m, d);
    if (d != p.fDay) return false;  // 30 February and the like
    haveDate = true;
    if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
  }
  // The time may also stand alone, without a date before it. Hours and minutes are both required;
  // "10" by itself fails at the colon.
  if (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    if (!number(1, 2, p.fHour) || !expect(':') || !number(2, 2, p.fMinute)) return false;
    if (expect(':')) {
      if (!number(2, 2, p.fSecond)) return false;
      if (expect('.') || expect(',')) {
        size_t start = pos;
        int frac = 0;
        if (!number(1, 3, frac)) return false;
        // Scales a short fraction to milliseconds: for ".5" one digit was read, so 5 is multiplied
        // by 10 twice to give 500.
        for (size_t k = pos - start; k < 3; ++k) frac *= 10;
        p.fMilliSecond = frac;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;  // below a millisecond
      }
    }
    if (p.fHour > 23 || p.fMinute > 59 || p.fSecond > 59) return false;
    haveTime = true;
  }
  if (!haveDate && !haveTime) return false;
  // A zone suffix of a time stamp with zone.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == '+' || s[pos] == '-')) {
    ++pos;
    while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == ':')) ++pos;
  }
  // Leftover text rejects the whole input, so a string that merely begins like a date is not taken
  // for one.
  if (pos != s.size()) return false;
  // This is day 0, so a time alone becomes a pure fraction: "06:00" gives 0.25.
  if (!haveDate) {
    p.fYear = 1899;
    p.fMonth = 12;
    p.fDay = 30;
  }
  // Written only once the whole text is accepted; after a false result the caller's variable is
  // unchanged.
  oValue = EncodeSQLDateTime(p);
  return true;
}

std::string FormatSQLFloat(double iValue) {
  // These cases are spelled out because std::to_chars would write "nan" and "inf".
  if (std::isnan(iValue)) return "NaN";
  if (std::isinf(iValue)) return iValue > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  // Without a precision, std::to_chars writes the shortest form that round-trips and ignores the
  // locale. That form needs far fewer than 64 characters, so the call cannot run out of room.
  auto r = std::to_chars(buf, buf + sizeof buf, iValue);
  return std::string(buf, r.ptr);
}

}  // namespace tessaron::sql
