#include "framework/sql/SQLiteText.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace tessaron::sql {

namespace {

// Appends the character at iText[ioAt] lowered and moves past it.
void AppendLowered(std::string_view iText, size_t& ioAt, std::string& ioOut) {
  const unsigned char c = static_cast<unsigned char>(iText[ioAt]);
  if (c < 0x80) {
    ioOut += char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    ++ioAt;
    return;
  }
  int32_t at = int32_t(ioAt);
  UChar32 code;
  U8_NEXT(reinterpret_cast<const uint8_t*>(iText.data()), at, int32_t(iText.size()), code);
  if (code < 0) {
    // Not UTF-8: the bytes stand for themselves.
    ioOut.append(iText.substr(ioAt, size_t(at) - ioAt));
  } else {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, u_tolower(code), error);
    // A lower case that cannot be written keeps the character as it was.
    if (error)
      ioOut.append(iText.substr(ioAt, size_t(at) - ioAt));
    else
      ioOut.append(reinterpret_cast<const char*>(buffer), size_t(length));
  }
  ioAt = size_t(at);
}

// The length in bytes of the character at iAt (1 for a stray byte).
size_t CharLength(std::string_view iText, size_t iAt) {
  int32_t at = int32_t(iAt);
  UChar32 code;
  U8_NEXT(reinterpret_cast<const uint8_t*>(iText.data()), at, int32_t(iText.size()), code);
  (void)code;
  return std::max<size_t>(1, size_t(at) - iAt);
}

// A pattern lowered once per statement: the general form, and the plain
// substring when the pattern is "%" text "%" without other wildcards.
struct TLikePattern {
  std::string fLowered;
  std::string fEscape;  // the lowered escape character ("" for none)
  bool fSubstring = false;
  std::string fLiteral;
  bool fLiteralASCII = true;
};

// Whether a text is plain ASCII, eight bytes at a time.
bool IsASCII(std::string_view iText) {
  size_t at = 0;
  for (; at + 8 <= iText.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, iText.data() + at, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; at < iText.size(); ++at)
    if (static_cast<unsigned char>(iText[at]) & 0x80) return false;
  return true;
}

// Matching of lowered texts: "%" any run, "_" one character, the escape
// character makes the next one plain.  The last "%" is the only point to
// go back to, which suffices for these two wildcards.
bool MatchLowered(std::string_view p, std::string_view t, std::string_view iEscape) {
  size_t pi = 0, ti = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      bool plain = false;
      size_t at = pi;
      if (!iEscape.empty() && p.compare(at, iEscape.size(), iEscape) == 0) {
        at += iEscape.size();
        plain = true;
        if (at >= p.size()) return false;  // a lone escape at the end matches nothing
      }
      if (!plain && p[at] == '%') {
        while (at < p.size() && p[at] == '%') ++at;
        starP = at;
        starT = ti;
        pi = at;
        continue;
      }
      const size_t length = CharLength(p, at);
      if (!plain && p[at] == '_') {
        pi = at + 1;
        ti += CharLength(t, ti);
        continue;
      }
      if (t.compare(ti, length, p.substr(at, length)) == 0) {
        pi = at + length;
        ti += length;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    starT += CharLength(t, starT);
    ti = starT;
    pi = starP;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  return pi == p.size();
}

TLikePattern CompilePattern(std::string_view iPattern, std::string_view iEscape) {
  TLikePattern compiled;
  compiled.fLowered = LowerForLike(iPattern);
  compiled.fEscape = LowerForLike(iEscape);
  const std::string& l = compiled.fLowered;
  if (compiled.fEscape.empty() && l.size() >= 2 && l.front() == '%' && l.back() == '%') {
    const std::string_view inner = std::string_view(l).substr(1, l.size() - 2);
    if (inner.find_first_of("%_") == std::string_view::npos) {
      compiled.fSubstring = true;
      compiled.fLiteral = std::string(inner);
      compiled.fLiteralASCII = IsASCII(inner);
    }
  }
  return compiled;
}

// Whether the lowered ASCII literal iLiteral is in the ASCII text iText,
// letters of either case alike.
bool ContainsFoldedASCII(std::string_view iText, std::string_view iLiteral) {
  if (iLiteral.empty()) return true;
  if (iLiteral.size() > iText.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
  const char first = iLiteral[0];
  for (size_t at = 0; at + iLiteral.size() <= iText.size(); ++at) {
    if (lower(iText[at]) != first) continue;
    size_t k = 1;
    while (k < iLiteral.size() && lower(iText[at + k]) == iLiteral[k]) ++k;
    if (k == iLiteral.size()) return true;
  }
  return false;
}

bool MatchCompiled(const TLikePattern& iPattern, std::string_view iText) {
  thread_local std::string lowered;
  lowered.clear();
  if (IsASCII(iText)) {
    // Most of a library's texts: lowered they hold only ASCII, so a literal
    // with any other character is not in them, and no character needs ICU.
    if (iPattern.fSubstring) return iPattern.fLiteralASCII && ContainsFoldedASCII(iText, iPattern.fLiteral);
    lowered.resize(iText.size());
    for (size_t at = 0; at < iText.size(); ++at) {
      const char c = iText[at];
      lowered[at] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
    }
  } else {
    for (size_t at = 0; at < iText.size();) AppendLowered(iText, at, lowered);
  }
  if (iPattern.fSubstring) return lowered.find(iPattern.fLiteral) != std::string::npos;
  return MatchLowered(iPattern.fLowered, lowered, iPattern.fEscape);
}

void DeletePattern(void* iPattern) { delete static_cast<TLikePattern*>(iPattern); }

std::string_view ValueText(sqlite3_value* iValue) {
  const unsigned char* text = sqlite3_value_text(iValue);
  return text ? std::string_view(reinterpret_cast<const char*>(text), size_t(sqlite3_value_bytes(iValue)))
              : std::string_view();
}

// like(pattern, text [, escape]) as SQLite calls it for "text LIKE pattern".
void LikeFunction(sqlite3_context* iContext, int iArgc, sqlite3_value** iArgv) {
  for (int i = 0; i < iArgc; ++i)
    if (sqlite3_value_type(iArgv[i]) == SQLITE_NULL) return sqlite3_result_null(iContext);
  std::string_view escape;
  if (iArgc == 3) {
    escape = ValueText(iArgv[2]);
    if (escape.empty() || CharLength(escape, 0) != escape.size())
      return sqlite3_result_error(iContext, "ESCAPE expression must be a single character", -1);
  }
  const std::string_view pattern = ValueText(iArgv[0]);
  // The pattern is lowered once for the whole statement when it is a
  // constant or a bound value (SQLite keeps it with the argument).
  auto* compiled = static_cast<TLikePattern*>(sqlite3_get_auxdata(iContext, 0));
  if (!compiled || (iArgc == 3 && compiled->fEscape != LowerForLike(escape))) {
    if (int(pattern.size()) > sqlite3_limit(sqlite3_context_db_handle(iContext), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1))
      return sqlite3_result_error(iContext, "LIKE or GLOB pattern too complex", -1);
    compiled = new TLikePattern(CompilePattern(pattern, escape));
    sqlite3_set_auxdata(iContext, 0, compiled, DeletePattern);
    // SQLite may have freed it at once (a pattern that changes per row).
    compiled = static_cast<TLikePattern*>(sqlite3_get_auxdata(iContext, 0));
    if (!compiled) {
      const TLikePattern once = CompilePattern(pattern, escape);
      return sqlite3_result_int(iContext, MatchCompiled(once, ValueText(iArgv[1])) ? 1 : 0);
    }
  }
  sqlite3_result_int(iContext, MatchCompiled(*compiled, ValueText(iArgv[1])) ? 1 : 0);
}

int CompareNatural(void* iCollator, int iLength1, const void* iText1, int iLength2, const void* iText2) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(static_cast<UCollator*>(iCollator), static_cast<const char*>(iText1),
                                              iLength1, static_cast<const char*>(iText2), iLength2, &status);
  if (U_FAILURE(status)) {
    const int c = std::memcmp(iText1, iText2, size_t(std::min(iLength1, iLength2)));
    return c != 0 ? c : iLength1 - iLength2;
  }
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void DestroyNaturalCollator(void* iCollator) { ucol_close(static_cast<UCollator*>(iCollator)); }

// The root-locale collator of the natural order: secondary strength (case
// does not count, accents do), digits by value.
UCollator* OpenNaturalCollator() {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("", &status);
  if (U_FAILURE(status)) return nullptr;
  ucol_setStrength(collator, UCOL_SECONDARY);
  ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  if (U_FAILURE(status)) {
    ucol_close(collator);
    return nullptr;
  }
  return collator;
}

// The collator's sort key of a UTF-8 text (bytes that are no UTF-8 count as
// U+FFFD, as the collation takes them), without its closing zero.
std::string SortKeyOf(const UCollator* iCollator, std::string_view iText) {
  thread_local std::u16string wide;
  wide.resize(iText.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &length, iText.data(), int32_t(iText.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return std::string(iText);
  std::string key(std::max<size_t>(16, iText.size() * 2 + 8), '\0');
  for (;;) {
    const int32_t needed = ucol_getSortKey(iCollator, wide.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                                           int32_t(key.size()));
    if (needed <= 0) return std::string(iText);
    if (size_t(needed) <= key.size()) {
      key.resize(size_t(needed) - 1);
      return key;
    }
    key.assign(size_t(needed), '\0');
  }
}

// tessaron_natural_key(text) as SQLite calls it: NULL and numbers as they
// are (they sort before all texts under the collation too), any other value
// its sort key as a BLOB.
void NaturalKeyFunction(sqlite3_context* iContext, int, sqlite3_value** iArgv) {
  switch (sqlite3_value_type(iArgv[0])) {
    case SQLITE_NULL:
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return sqlite3_result_value(iContext, iArgv[0]);
    default: break;
  }
  const std::string key = SortKeyOf(static_cast<const UCollator*>(sqlite3_user_data(iContext)), ValueText(iArgv[0]));
  sqlite3_result_blob(iContext, key.data(), int(key.size()), SQLITE_TRANSIENT);
}

}  // namespace

std::string LowerForLike(std::string_view iText) {
  std::string lowered;
  lowered.reserve(iText.size());
  for (size_t at = 0; at < iText.size();) AppendLowered(iText, at, lowered);
  return lowered;
}

bool LikeMatches(std::string_view iPattern, std::string_view iText, char32_t iEscape) {
  std::string escape;
  if (iEscape != 0) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, UChar32(iEscape), error);
    // An escape that is no character escapes nothing.
    if (!error) escape.assign(reinterpret_cast<const char*>(buffer), size_t(length));
  }
  return MatchCompiled(CompilePattern(iPattern, escape), iText);
}

bool RegisterSQLiteTextRules(sqlite3* iDB) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (int arguments : {2, 3})
    if (sqlite3_create_function_v2(iDB, "like", arguments, kFlags, nullptr, LikeFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
      return false;
  UCollator* collator = OpenNaturalCollator();
  if (!collator) return false;
  // On failure SQLite calls DestroyNaturalCollator itself.
  if (sqlite3_create_collation_v2(iDB, kNaturalCollation, SQLITE_UTF8, collator, CompareNatural,
                                  DestroyNaturalCollator) != SQLITE_OK)
    return false;
  // The key function has a collator of its own: ICU's are not shared
  // between calls that may overlap.
  UCollator* keys = OpenNaturalCollator();
  if (!keys) return false;
  return sqlite3_create_function_v2(iDB, kNaturalKeyFunction, 1, kFlags, keys, NaturalKeyFunction, nullptr, nullptr,
                                    DestroyNaturalCollator) == SQLITE_OK;
}

std::string NaturalSortKey(std::string_view iText) {
  static const std::unique_ptr<UCollator, void (*)(UCollator*)> collator(OpenNaturalCollator(), ucol_close);
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  return collator ? SortKeyOf(collator.get(), iText) : std::string(iText);
}

}  // namespace tessaron::sql
