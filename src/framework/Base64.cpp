/*
 * Turns bytes into Base64 text and back, six bits per character. The reverse table is built by the
 * compiler from the same alphabet string, so both directions share one definition.
 */
#include "framework/Base64.h"

#include <array>
#include <cstdint>

namespace tessaron {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  // -1 marks a byte outside the alphabet; 0 could not, being the value of 'A'.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeBase64(std::string_view iBytes) {
  std::string out;
  // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((iBytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= iBytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(iBytes[i])) << 16 | uint32_t(uint8_t(iBytes[i + 1])) << 8 | uint8_t(iBytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = iBytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(iBytes[i])) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(uint8_t(iBytes[i])) << 16 | uint32_t(uint8_t(iBytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view iText) {
  std::string out;
  out.reserve(iText.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : iText) {
    if (c == '=') break;
    int8_t d = kDecode[uint8_t(c)];
    if (d < 0) continue;
    // Bits already written stay above the pending ones and shift off the top; the mask below drops
    // them. Fewer than 8 bits left at the end are discarded.
    acc = (acc << 6) | uint32_t(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace tessaron
