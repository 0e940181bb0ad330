/*
 * Turns Ultravox messages into bytes and back, and prepares the payloads that need more than plain
 * text: enciphered login fields and title XML. Encoding is one stateless call, while
 * TUltravoxReader gathers received bytes in fBuffer and Next takes frames off its front until it
 * reports urNeedMore. UltravoxEncipher and UltravoxDecipher share the key and word helpers, so a
 * change of byte order there affects both directions. An oversized payload raises an exception;
 * bad input to the reader or to UltravoxDecipher is reported by the return value.
 */
#include "streaming/UltravoxFrames.h"

#include <array>
#include <stdexcept>

namespace tessaron {

std::string EncodeUltravoxFrame(uint16_t iType, std::string_view iPayload) {
  // Must come before the length is split into two bytes, which would silently drop higher bits.
  // The largest length, 16377, is 0x3FF9 and goes out as 0x3F 0xF9.
  if (iPayload.size() > uvox::kMaxPayload) throw std::length_error("Ultravox payload too long");
  std::string frame;
  // Seven extra bytes: six of header and the closing zero, so the largest frame is 16384 bytes.
  frame.reserve(iPayload.size() + 7);
  frame.push_back(char(0x5A));
  frame.push_back(char(0x00));
  frame.push_back(char(iType >> 8));
  frame.push_back(char(iType & 0xFF));
  frame.push_back(char(iPayload.size() >> 8));
  frame.push_back(char(iPayload.size() & 0xFF));
  frame.append(iPayload);
  frame.push_back(char(0x00));
  return frame;
}

// Consumes nothing and leaves oFrame alone when it returns urNeedMore, so the caller can add bytes
// and ask again. One Add may bring several frames, so call it repeatedly.
TUltravoxReader::TResult TUltravoxReader::Next(TUltravoxFrame& oFrame) {
  if (fBad) return urBad;
  if (fBuffer.empty()) return urNeedMore;
  if (uint8_t(fBuffer[0]) != 0x5A) {
    fBad = true;
    fBuffer.clear();
    return urBad;
  }
  if (fBuffer.size() < 6) return urNeedMore;
  // The uint8_t casts stop a signed char from being sign-extended. The bytes 0x01 0x2C give 300.
  const size_t length = (size_t(uint8_t(fBuffer[4])) << 8) | uint8_t(fBuffer[5]);
  if (length > uvox::kMaxPayload) {
    fBad = true;
    fBuffer.clear();
    return urBad;
  }
  // A three-byte payload needs 6 + 3 + 1 = 10 bytes before it can be read.
  if (fBuffer.size() < 6 + length + 1) return urNeedMore;
  if (fBuffer[6 + length] != 0) {
    fBad = true;
    fBuffer.clear();
    return urBad;
  }
  oFrame.Type = uint16_t((uint16_t(uint8_t(fBuffer[2])) << 8) | uint8_t(fBuffer[3]));
  oFrame.Payload.assign(fBuffer, 6, length);
  fBuffer.erase(0, 6 + length + 1);
  return urFrame;
}

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr int kCycles = 32;

std::array<uint32_t, 4> KeyWords(std::string_view iKey) {
  std::array<uint32_t, 4> key{};
  for (size_t i = 0; i < 16; ++i) {
    const uint8_t b = i < iKey.size() ? uint8_t(iKey[i]) : 0;
    // Byte 0 lands in the top of word 0 (shift 24), and byte 5 in word 1 with shift 16.
    key[i / 4] |= uint32_t(b) << (8 * (3 - i % 4));
  }
  return key;
}

uint32_t Word(const uint8_t* iBytes) {
  return (uint32_t(iBytes[0]) << 24) | (uint32_t(iBytes[1]) << 16) | (uint32_t(iBytes[2]) << 8) | iBytes[3];
}

void PutWord(uint32_t iValue, uint8_t* oBytes) {
  for (int i = 0; i < 4; ++i) oBytes[i] = uint8_t(iValue >> (8 * (3 - i)));
}

}  // namespace

std::string UltravoxEncipher(std::string_view iText, std::string_view iKey) {
  const std::array<uint32_t, 4> key = KeyWords(iKey);
  std::string padded(iText);
  // Rounds up to whole blocks: 5 bytes become 8, 8 stay 8, 13 become 16, and empty text stays
  // empty and yields empty hexadecimal.
  padded.resize((padded.size() + 7) / 8 * 8, '\0');
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t at = 0; at < padded.size(); at += 8) {
    const auto* block = reinterpret_cast<const uint8_t*>(padded.data() + at);
    uint32_t v0 = Word(block), v1 = Word(block + 4), sum = 0;
    for (int i = 0; i < kCycles; ++i) {
      // v0 uses the sum before the increment and v1 the sum after it. The unsigned arithmetic
      // wraps modulo 2^32, which the cipher relies on.
      v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
      sum += kDelta;
      v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    uint8_t out[8];
    PutWord(v0, out);
    PutWord(v1, out + 4);
    for (uint8_t b : out) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
  }
  return hex;
}

std::string UltravoxDecipher(std::string_view iHex, std::string_view iKey) {
  if (iHex.size() % 16 != 0) return {};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < iHex.size(); i += 2) {
    const int hi = nibble(iHex[i]), lo = nibble(iHex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    bytes.push_back(char(hi * 16 + lo));
  }
  const std::array<uint32_t, 4> key = KeyWords(iKey);
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 8) {
    const auto* block = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    // Starts from the sum that enciphering ends with, 32 times kDelta modulo 2^32 (0xC6EF3720),
    // and undoes the steps in reverse order.
    uint32_t v0 = Word(block), v1 = Word(block + 4), sum = kDelta * uint32_t(kCycles);
    for (int i = 0; i < kCycles; ++i) {
      v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
      sum -= kDelta;
      v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    uint8_t out[8];
    PutWord(v0, out);
    PutWord(v1, out + 4);
    text.append(reinterpret_cast<const char*>(out), 8);
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string UltravoxTitlePayload(std::string_view iTitle) {
  // A very long title is cut at a character's start, so that even escaped
  // (at most six bytes for one) it fits one frame.
  constexpr size_t kMaxTitle = 2700;
  // The worst case is 2700 * 6 = 16200 bytes plus 79 of header and XML, which stays below 16377.
  if (iTitle.size() > kMaxTitle) {
    size_t cut = kMaxTitle;
    while (cut > 0 && (uint8_t(iTitle[cut]) & 0xC0) == 0x80) --cut;
    iTitle = iTitle.substr(0, cut);
  }
  std::string escaped;
  for (char c : iTitle) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&apos;"; break;
      default:
        // Control characters have no place in XML 1.0.
        if (uint8_t(c) >= 0x20 || c == '\t') escaped.push_back(c);
    }
  }
  // Built from a list because a string literal would end at its first zero byte.
  std::string payload = {0, 1, 0, 1, 0, 1};
  payload += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>" + escaped + "</TIT2></metadata>";
  return payload;
}

}  // namespace tessaron
