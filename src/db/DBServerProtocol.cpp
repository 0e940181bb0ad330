/*
 * Converts text and parameters between the program and the requests of the database protocol. One
 * side joins station, values and document JSON into a percent-encoded string; the other turns
 * query and form body back into name and value pairs. The item ID parser then checks one such
 * value on its own. Nothing here keeps state between calls.
 */
#include "db/DBServerProtocol.h"

#include <cstdint>
#include <cstring>

#include "framework/HTTPServer.h"
#include "framework/Utf8Append.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace {

// The length of the well-formed UTF-8 sequence at iText[i] (0: none), and
// its code point.
size_t UTF8Sequence(std::string_view iText, size_t i, uint32_t& oCode) {
  const auto byte = [&](size_t k) { return uint8_t(iText[k]); };
  const uint8_t b0 = byte(i);
  size_t length;
  uint32_t code, minimum;
  if (b0 < 0x80) {
    oCode = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    length = 2, code = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, code = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, code = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // The first byte sets the length, so a sequence cut off by the end of the text counts as
  // malformed and the loop below stays within the text.
  if (i + length > iText.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and ends as 0x03 * 64 + 0x29 =
    // 0xE9.
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Refuses overlong forms (C0 AF would give 0x2F, below the minimum 0x80), values past the
  // Unicode range and surrogates.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  oCode = code;
  return length;
}

}  // namespace

std::string DBTextFromWire(std::string_view iBytes) {
  std::string out;
  out.reserve(iBytes.size());
  for (size_t i = 0; i < iBytes.size();) {
    uint32_t code = 0;
    const size_t length = UTF8Sequence(iBytes, i, code);
    if (length == 0) {
      // A lone E9 becomes the two bytes C3 A9. Only one byte is consumed, so a valid sequence
      // right after a stray byte is still recognised.
      AppendUtf8(out, uint8_t(iBytes[i]));
      ++i;
    } else {
      out.append(iBytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string DBEncodeParameter(std::string_view iText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(iText.size() * 3);
  for (char ch : iText) {
    const auto c = uint8_t(ch);
    // The range test must come first: strchr would find a zero byte at the terminator of its
    // string.
    if (c >= 0x21 && c <= 0x7E && !std::strchr("#%&*+/<>[]", ch)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BuildDBParameterString(const std::string& iStation, const TRef<IStrings>& iParameters,
                                   const TRef<IPersistentStorage>& iUploadDocument) {
  std::string text = "station=" + DBEncodeParameter(iStation);
  if (iParameters) {
    const int32_t count = iParameters->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      const std::string line = iParameters->GetItem(i);
      const size_t equals = line.find('=');
      // Splits at the first "=": "a=b=c" has the value "b=c", and a line "flag" is sent as
      // "&flag=".
      const std::string name = equals == std::string::npos ? line : line.substr(0, equals);
      const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
      text += "&" + name + "=" + DBEncodeParameter(value);
    }
  }
  if (iUploadDocument) text += "&doc=" + DBEncodeParameter(iUploadDocument->AsJSon(false, true));
  return text;
}

std::vector<std::pair<std::string, std::string>> DecodeDBParameters(std::string_view iQuery,
                                                                    std::string_view iFormBody) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (auto& [name, value] : DecodeFormURLEncoded(iQuery))
    entries.emplace_back(DBTextFromWire(name), DBTextFromWire(value));
  for (auto& [name, value] : DecodeFormURLEncoded(iFormBody))
    entries.emplace_back(DBTextFromWire(name), DBTextFromWire(value));
  // Reached only when neither query nor body gave an entry. The pieces stay raw bytes, without
  // percent decoding or DBTextFromWire.
  if (entries.empty() && !iFormBody.empty()) {
    size_t start = 0;
    // start may equal the size; that piece is empty and skipped, and end + 1 then ends the loop.
    while (start <= iFormBody.size()) {
      size_t end = iFormBody.find('&', start);
      if (end == std::string_view::npos) end = iFormBody.size();
      const std::string_view entry = iFormBody.substr(start, end - start);
      const size_t equals = entry.find('=');
      if (!entry.empty())
        entries.emplace_back(std::string(entry.substr(0, equals)),
                             equals == std::string_view::npos ? std::string() : std::string(entry.substr(equals + 1)));
      start = end + 1;
    }
  }
  return entries;
}

std::vector<std::string> ParseDBItemIDList(std::string_view iText, std::string& oError) {
  oError.clear();
  if (iText.empty()) {
    oError = "Missing item IDs";
    return {};
  }
  // Counted before anything is read, so a long list costs no more than a glance.
  size_t count = 1;
  for (char c : iText) count += c == ',';
  if (count > DBBatchReadMaxItems) {
    oError = "Too many item IDs: " + std::to_string(count) + " (at most " + std::to_string(DBBatchReadMaxItems) + ")";
    return {};
  }
  std::vector<std::string> ids;
  ids.reserve(count);
  size_t start = 0;
  for (;;) {
    size_t end = iText.find(',', start);
    if (end == std::string_view::npos) end = iText.size();
    const std::string_view entry = iText.substr(start, end - start);
    bool valid = !entry.empty();
    uint64_t value = 0;
    for (size_t k = 0; valid && k < entry.size(); ++k) {
      valid = entry[k] >= '0' && entry[k] <= '9';
      value = value * 10 + uint64_t(entry[k] - '0');
      // Testing after every digit keeps value at or below 2147483647 * 10 + 9 for digits, far
      // inside 64 bits, however long the entry is.
      if (value > uint64_t(INT32_MAX)) valid = false;
    }
    if (!valid) {
      // The entry as the message may show it: short and readable whatever it holds.
      oError = "Invalid item ID list: \"" + DBTextFromWire(entry.substr(0, 32)) + (entry.size() > 32 ? "...\"" : "\"");
      return {};
    }
    ids.emplace_back(entry);
    // Testing end rather than start gives a trailing comma one more, empty entry, so "1," is
    // refused.
    if (end == iText.size()) break;
    start = end + 1;
  }
  return ids;
}

}  // namespace tessaron
