/*
 * Builds the byte frames sent to SAS, DHD and D.MAX consoles, and decodes DHD serial bodies and
 * Axia GPO lines. The DHD serial and TCP frames start from the same packet bytes and differ in how
 * these are wrapped. Decode gets a body that TDHDSerialReader has already cut out and unescaped.
 */
#include "remotes/ConsoleFrames.h"

#include <string>

#include "framework/TextFormat.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

uint8_t SASChecksum(uint8_t iCommand, const std::string& iPayload) {
  uint8_t sum = iCommand;
  for (char c : iPayload) sum = uint8_t(sum + uint8_t(c));
  // The negated sum brings the total to 0 mod 256: command $10 and payload $05 add up to $15, so
  // the checksum is $EB.
  return uint8_t(-sum);
}

std::string SASFrame(uint8_t iCommand, const std::string& iPayload) {
  if (iPayload.size() > 254) throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iPayload.size())}));
  std::string frame;
  frame.reserve(iPayload.size() + 4);
  frame.push_back(SAS_STX);
  // The length counts the command byte as well, so 254 payload bytes give 255, the most one byte
  // holds.
  frame.push_back(char(uint8_t(iPayload.size() + 1)));
  frame.push_back(char(iCommand));
  frame.append(iPayload);
  frame.push_back(char(SASChecksum(iCommand, iPayload)));
  return frame;
}

uint8_t DHDChecksum(const std::string& iPacket) {
  uint8_t c = 0;
  // Doubling at each step makes the order of the bytes count. A single byte $01 gives $01 xor $AA
  // = $AB, doubled $156, cut to $56.
  for (char b : iPacket) c = uint8_t(2 * uint8_t(c + (uint8_t(b) ^ 0xAA)));
  return c;
}

namespace {
std::string DHDPacketBytes(uint32_t iID, const std::string& iData) {
  std::string p;
  p.push_back(char(iData.size()));
  p.push_back(char((iID >> 24) & 0x1F));
  p.push_back(char((iID >> 16) & 0xFF));
  p.push_back(char((iID >> 8) & 0xFF));
  p.push_back(char(iID & 0xFF));
  p += iData;
  return p;
}
}  // namespace

std::string DHDSerialFrame(uint32_t iID, const std::string& iData) {
  const std::string p = DHDPacketBytes(iID, iData);
  std::string frame(1, '\x02');
  for (char b : p) {
    // The escape keeps the start and end bytes out of the packet: $08 goes out as $0A $28.
    if (uint8_t(b) < 0x20) {
      frame.push_back('\x0A');
      frame.push_back(char(uint8_t(b) + 0x20));
    } else {
      frame.push_back(b);
    }
  }
  // The checksum is taken over the packet before escaping, as Decode checks it after unescaping.
  frame.push_back(char(DHDChecksum(p)));
  frame.push_back('\x08');
  return frame;
}

std::string DHDTcpFrame(uint32_t iID, const std::string& iData) {
  std::string frame = DHDPacketBytes(iID, iData.substr(0, 8));
  // The zero after the count moves the id to offset 2 and the data to offset 6, where
  // TDHDTcpReader reads them.
  frame.insert(1, 1, '\0');
  frame.resize(16, '\0');
  return frame;
}

bool TDHDSerialReader::Decode(std::string& ioBody, TDHDPacket& oPacket) const {
  if (ioBody.size() < 4) return false;
  auto b = [&](size_t i) { return uint32_t(uint8_t(ioBody[i])); };  // from 0
  if (!fRM3200D) {
    const size_t n = b(0);
    // A body holds the count, four id bytes, n data bytes and the checksum; surplus bytes are cut
    // off.
    if (ioBody.size() < n + 6) return false;
    ioBody.resize(n + 6);
    const std::string packet = ioBody.substr(0, n + 5);
    if (DHDChecksum(packet) != uint8_t(ioBody[n + 5])) return false;
    oPacket.ID = ((b(1) & 0x1F) << 24) | (b(2) << 16) | (b(3) << 8) | b(4);
    oPacket.Data = ioBody.substr(5, n);
    return true;
  }
  // Here one byte carries both the count and the top id bits: $21 means two data bytes and 1 as
  // the id's highest part.
  const size_t n = b(0) >> 4;
  if (ioBody.size() < n + 5) return false;
  ioBody.resize(n + 5);
  oPacket.ID = ((b(0) & 0x0F) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  oPacket.Data = ioBody.substr(4, n);
  return true;
}

std::string DMAXGoFrame(uint16_t iMask) {
  std::string frame = "\x02K\x01";
  // The mask goes out twice, high byte first: $0801 becomes $08 $01 $08 $01.
  for (int i = 0; i < 2; ++i) {
    frame.push_back(char(iMask >> 8));
    frame.push_back(char(iMask & 0xFF));
  }
  frame.push_back('\x03');
  return frame;
}

bool ParseAxiaGPO(const std::string& iLine, int32_t& oPort, std::string& oPins) {
  // "GPO", blanks, a number, blanks, five of h, H, l, L.
  size_t i = 0;
  if (iLine.compare(0, 3, "GPO") != 0) return false;
  i = 3;
  auto blank = [&](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  if (i >= iLine.size() || !blank(iLine[i])) return false;
  while (i < iLine.size() && blank(iLine[i])) ++i;
  const size_t digits = i;
  int64_t port = 0;
  while (i < iLine.size() && iLine[i] >= '0' && iLine[i] <= '9') {
    // The value stops growing once it reaches a million, so it stays below ten million and fits
    // int32_t, while the remaining digits are still consumed.
    if (port < 1000000) port = port * 10 + (iLine[i] - '0');
    ++i;
  }
  if (i == digits) return false;
  if (i >= iLine.size() || !blank(iLine[i])) return false;
  while (i < iLine.size() && blank(iLine[i])) ++i;
  // Text after the fifth letter is ignored, such as the CR that TAxiaLineReader leaves in the
  // line.
  if (iLine.size() - i < 5) return false;
  for (size_t k = 0; k < 5; ++k)
    if (std::string("hHlL").find(iLine[i + k]) == std::string::npos) return false;
  oPort = int32_t(port);
  oPins = iLine.substr(i, 5);
  return true;
}

}  // namespace tessaron
