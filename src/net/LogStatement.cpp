/*
 * Works on plain bytes for two jobs that share no state. For a statement, FindLogPlaceholder is
 * called again and again from the end of the last find, and each find becomes a numbered parameter
 * while its code goes into a list in the same order. For a connection text, PasswordValues gives
 * the byte ranges of the password values, and both masking and restoring copy the text around
 * those ranges. Since both use the same scan, the n-th masked value can be matched with the n-th
 * original one.
 */
#include "net/LogStatement.h"

#include <algorithm>
#include <cctype>

namespace tessaron {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Bytes of the UTF-8 character that begins with c (1 for a stray byte).
size_t CharLength(unsigned char c) {
  // The next test relies on this one: a byte from 0xF8 up falls through to it and counts as 1,
  // while 0xE2 gives 3.
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
  if (c >= 0xC0) return 2;
  return 1;
}

std::string Lower(std::string_view iText) {
  std::string result(iText);
  // Changes byte for byte, so an offset in the result is the same offset in iText; PasswordValues
  // relies on that. The cast is needed because tolower is undefined for negative values.
  for (char& c : result) c = char(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

}  // namespace

bool FindLogPlaceholder(std::string_view iText, size_t iFrom, TLogPlaceholder& oPlaceholder) {
  for (size_t at = iText.find('%', iFrom); at != std::string_view::npos; at = iText.find('%', at + 1)) {
    size_t p = at + 1;
    int plus = 0;
    while (p < iText.size() && iText[p] == '+') {
      ++p;
      ++plus;
    }
    std::string code;
    if (p < iText.size() && !IsBlank(iText[p])) {
      // Clamped so that a character cut off at the end of the text cannot push p, and with it
      // Length, past the end.
      const size_t length = std::min(CharLength(static_cast<unsigned char>(iText[p])), iText.size() - p);
      code.assign(iText.substr(p, length));
      p += length;
    } else if (plus > 0) {
      // The last "+" is the code itself.
      code = "+";
      // "%++" before a blank gives Code "+" with Plus 1.
      --plus;
    } else {
      // A "%" before a blank or at the end is plain text, as in "100 % sure"; the search goes on
      // behind it.
      continue;
    }
    // Filled afresh and handed over only on success, so a caller that reuses its placeholder keeps
    // no Parameter from an earlier find.
    TLogPlaceholder found;
    found.Start = at;
    found.Plus = plus;
    found.Code = std::move(code);
    if (p < iText.size() && iText[p] == '{') {
      const size_t close = iText.find('}', p + 1);
      // Without a "}" on the same line the brace stays ordinary text and the placeholder ends
      // before it. "%d{hh:nn}" gives Parameter "hh:nn" and Length 9.
      if (close != std::string_view::npos && iText.substr(p + 1, close - p - 1).find('\n') == std::string_view::npos) {
        found.Parameter.assign(iText.substr(p + 1, close - p - 1));
        p = close + 1;
      }
    }
    found.Length = p - at;
    oPlaceholder = std::move(found);
    return true;
  }
  return false;
}

std::string ParameterizeLogStatement(const std::string& iStatement, std::vector<TLogPlaceholder>& oCodes) {
  oCodes.clear();
  std::string result;
  size_t from = 0;
  TLogPlaceholder placeholder;
  while (FindLogPlaceholder(iStatement, from, placeholder)) {
    result.append(iStatement, from, placeholder.Start - from);
    oCodes.push_back(placeholder);
    // Numbered after the push, so the first is ":p1". A code used twice gets two numbers: "%a, %a"
    // becomes ":p1, :p2" with two entries in oCodes.
    result += ":p" + std::to_string(oCodes.size());
    from = placeholder.Start + placeholder.Length;
  }
  result.append(iStatement, from, std::string::npos);
  return result;
}

namespace {

// The value of every password setting of a connection text, as [start, end)
// of its bytes (quotes included), in order.
std::vector<std::pair<size_t, size_t>> PasswordValues(const std::string& iText) {
  std::vector<std::pair<size_t, size_t>> values;
  const std::string lower = Lower(iText);
  size_t i = 0;
  while (i < iText.size()) {
    size_t keyLength = 0;
    // A key counts only where a setting can begin, so "MyPassword=" is passed over.
    const bool boundary = i == 0 || iText[i - 1] == ';' || iText[i - 1] == '"' || IsBlank(iText[i - 1]);
    if (boundary) {
      for (const char* key : {"password=", "pwd="})
        if (lower.compare(i, std::char_traits<char>::length(key), key) == 0) keyLength = std::char_traits<char>::length(key);
    }
    if (keyLength == 0) {
      ++i;
      continue;
    }
    i += keyLength;
    const size_t start = i;
    if (i < iText.size() && iText[i] == '"') {
      // Quoted: up to the closing quote (a doubled quote stays inside).
      for (++i; i < iText.size(); ++i) {
        if (iText[i] != '"') continue;
        if (i + 1 < iText.size() && iText[i + 1] == '"') {
          ++i;
          continue;
        }
        ++i;
        break;
      }
    } else {
      while (i < iText.size() && iText[i] != ';' && iText[i] != '"') ++i;
    }
    // An empty value is listed too (start equals end), which keeps the count of settings in step.
    // A quoted value without its closing quote runs to the end of the text.
    values.emplace_back(start, i);
  }
  return values;
}

// RestoreConnectionPasswords recognises untouched values by this same text.
constexpr const char* kMaskedPassword = "***";

}  // namespace

std::string MaskConnectionPasswords(const std::string& iText) {
  std::string result;
  size_t from = 0;
  for (const auto& [start, end] : PasswordValues(iText)) {
    result.append(iText, from, start - from);
    result += kMaskedPassword;
    from = end;
  }
  result.append(iText, from, std::string::npos);
  return result;
}

std::string RestoreConnectionPasswords(const std::string& iEdited, const std::string& iOriginal) {
  const std::vector<std::pair<size_t, size_t>> original = PasswordValues(iOriginal);
  std::string result;
  size_t from = 0, index = 0;
  for (const auto& [start, end] : PasswordValues(iEdited)) {
    // The whole value must match, so "***" typed inside quotes counts as a new password.
    const bool masked = iEdited.compare(start, end - start, kMaskedPassword) == 0;
    result.append(iEdited, from, start - from);
    if (masked && index < original.size())
      result.append(iOriginal, original[index].first, original[index].second - original[index].first);
    else
      result.append(iEdited, start, end - start);
    // Counts retyped passwords as well: with originals a and b, an edit to "new" and "***" gives
    // "new" and b.
    ++index;
    from = end;
  }
  result.append(iEdited, from, std::string::npos);
  return result;
}

}  // namespace tessaron
