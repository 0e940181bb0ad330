// The frames of the routers and consoles, apart from their remotes: what
// the remotes send, built byte for byte, and the readers that cut what they
// receive into frames.  No reader keeps more than a bounded number of bytes,
// whatever it is given; each has a fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaron {

// ---- SAS routers ------------------------------------------------------------------

constexpr char SAS_STX = 0x02;
constexpr char SAS_ACK = 0x06;
constexpr char SAS_NAK = 0x15;

// The checksum byte of a frame: CMD + payload + CHK = 0 mod 256.
uint8_t SASChecksum(uint8_t iCommand, const std::string& iPayload);
// One frame; a payload beyond 254 bytes (LEN would not fit) is a range error.
std::string SASFrame(uint8_t iCommand, const std::string& iPayload);

struct TSASFrame {
  uint8_t Command = 0;
  std::string Payload;
  bool ChecksumOK = false;
};

// Cuts received bytes into frames.  Bytes before an STX (ACK, NAK, noise)
// are skipped, a frame split over blocks waits for its end, and a LEN of 0
// (no command byte) is noise too.  An STX that is noise (its frame does not
// check out, or would still need bytes) gives way to a later STX inside its
// claimed length whose frame checks out, so a stray byte costs no frame; a
// frame that does not check out, with no such frame inside it, is handed on
// as it is (to be refused).  A frame is at most 258 bytes, so what waits is
// bounded by that.
class TSASFrameReader {
 public:
  template <class F>
  void Add(const std::string& iBytes, F&& iFrame) {
    fBuffer.append(iBytes);
    size_t start = 0;
    for (;;) {
      const size_t stx = fBuffer.find(SAS_STX, start);
      if (stx == std::string::npos) {
        start = fBuffer.size();
        break;
      }
      start = stx;
      const TState state = StateAt(start);
      if (state == sNoise) {
        ++start;
        continue;
      }
      if (state == sGood) {
        start = Emit(start, true, iFrame);
        continue;
      }
      // Bad or not yet complete: the first later frame inside its span that
      // checks out wins; one inside that still needs bytes may yet do so
      // while nothing has come after the span.
      const size_t span = state == sBad ? start + FrameLength(start) : fBuffer.size();
      bool undecided = state == sShort;
      size_t good = std::string::npos;
      for (size_t at = fBuffer.find(SAS_STX, start + 1); at < span; at = fBuffer.find(SAS_STX, at + 1)) {
        const TState inner = StateAt(at);
        if (inner == sGood) {
          good = at;
          break;
        }
        if (inner == sShort) undecided = true;
      }
      if (good != std::string::npos) {
        start = good;
        continue;
      }
      // A bad frame with bytes after it is decided: it is handed on as it is.
      if (undecided && (state == sShort || span == fBuffer.size())) break;
      start = Emit(start, false, iFrame);
    }
    fBuffer.erase(0, start);
  }
  size_t Pending() const noexcept { return fBuffer.size(); }
  void Clear() { fBuffer.clear(); }

 private:
  enum TState { sNoise, sShort, sBad, sGood };
  // STX, LEN, CMD, LEN-1 payload bytes and the checksum.
  size_t FrameLength(size_t iAt) const { return size_t(uint8_t(fBuffer[iAt + 1])) + 3; }
  TState StateAt(size_t iAt) const {
    if (fBuffer.size() - iAt < 2) return sShort;
    if (fBuffer[iAt + 1] == 0) return sNoise;
    const size_t length = FrameLength(iAt);
    if (fBuffer.size() - iAt < length) return sShort;
    const uint8_t command = uint8_t(fBuffer[iAt + 2]);
    uint8_t sum = command;
    for (size_t i = iAt + 3; i < iAt + length; ++i) sum = uint8_t(sum + uint8_t(fBuffer[i]));
    return sum == 0 ? sGood : sBad;
  }
  template <class F>
  size_t Emit(size_t iAt, bool iChecksumOK, F& iFrame) {
    const size_t length = FrameLength(iAt);
    TSASFrame frame;
    frame.Command = uint8_t(fBuffer[iAt + 2]);
    frame.Payload = fBuffer.substr(iAt + 3, length - 4);
    frame.ChecksumOK = iChecksumOK;
    iFrame(frame);
    return iAt + length;
  }
  std::string fBuffer;
};


// ---- DHD consoles ------------------------------------------------------------------

// A packet: a command id (its low 29 bits travel) and 0 to 8 data bytes.
struct TDHDPacket {
  uint32_t ID = 0;
  std::string Data;
};

constexpr char DHD_ACK = 0x06;
constexpr char DHD_NAK = 0x05;
// The checksum over the packet bytes (count, id, data).
uint8_t DHDChecksum(const std::string& iPacket);
// The serial frame: STX, the packet with bytes below $20 escaped as LF and
// the byte plus $20, the checksum, $08.
std::string DHDSerialFrame(uint32_t iID, const std::string& iData);
// The 16-byte TCP frame.
std::string DHDTcpFrame(uint32_t iID, const std::string& iData);

// Cuts the console's serial bytes into packets (RM4200D frames ended by $08,
// or RM3200D frames ended by ETX).  Every frame is answered: iAnswer gets
// ACK or NAK.  Bytes before an STX are skipped; a frame that has not ended
// within MaxDHDSerialFrame bytes is dropped (and answered with NAK), so a
// line that never sends the end byte cannot grow the buffer.  A frame's
// escaped bytes hold no STX (only its last byte, the checksum or the RM3200D
// trailing byte, is sent as it is), so an STX among them begins the frame
// again: what came before it is noise, neither acknowledged nor refused, and
// a stray start byte costs no frame.
class TDHDSerialReader {
 public:
  static constexpr size_t MaxDHDSerialFrame = 64;
  explicit TDHDSerialReader(bool iRM3200D = false) : fRM3200D(iRM3200D) {}
  void SetRM3200D(bool iValue) { fRM3200D = iValue; }
  // iPacket(const TDHDPacket&), iAnswer(char); iPacket may raise: the frame
  // has been answered and removed already.
  template <class P, class A>
  void Add(const std::string& iBytes, P&& iPacket, A&& iAnswer) {
    fBuffer.append(iBytes);
    for (;;) {
      const size_t stx = fBuffer.find('\x02');
      if (stx == std::string::npos) {
        fBuffer.clear();
        return;
      }
      fBuffer.erase(0, stx);
      const char endByte = fRM3200D ? '\x03' : '\x08';
      size_t end = fBuffer.find(endByte, 1);
      // More than the bound from the start without the end byte: refused,
      // whether the end byte is still to come or came in the same block
      // (a line's cut into blocks changes nothing).
      if (end == std::string::npos ? fBuffer.size() > MaxDHDSerialFrame : end > MaxDHDSerialFrame) {
        fBuffer.erase(0, 1);
        iAnswer(DHD_NAK);
        continue;
      }
      if (end == std::string::npos) return;
      // The frame begins at the last STX before its last byte.
      if (end >= 2) {
        const size_t start = fBuffer.rfind('\x02', end - 2);
        fBuffer.erase(0, start);
        end -= start;
      }
      const size_t e = end + 1;  // position counted from 1
      if (e < (fRM3200D ? 7u : 8u) || fBuffer[e - 2] == '\x0A') {
        fBuffer.erase(0, e);
        continue;
      }
      std::string body;
      for (size_t i = 1; i + 1 < e; ++i) {
        if (fBuffer[i] == '\x0A' && i + 2 < e) {
          body.push_back(char(uint8_t(fBuffer[i + 1]) - 0x20));
          ++i;
        } else {
          body.push_back(fBuffer[i]);
        }
      }
      fBuffer.erase(0, e);
      TDHDPacket packet;
      if (!Decode(body, packet)) {
        iAnswer(DHD_NAK);
        continue;
      }
      iAnswer(DHD_ACK);
      iPacket(packet);
    }
  }
  size_t Pending() const noexcept { return fBuffer.size(); }
  void Clear() { fBuffer.clear(); }

 private:
  bool Decode(std::string& ioBody, TDHDPacket& oPacket) const;
  bool fRM3200D;
  std::string fBuffer;
};

// Cuts the TCP stream into 16-byte frames.  A frame whose count is above 8
// is no packet and is skipped; the stream goes on with the next frame.
class TDHDTcpReader {
 public:
  template <class P>
  void Add(const std::string& iBytes, P&& iPacket) {
    fBuffer.append(iBytes);
    size_t at = 0;
    for (; fBuffer.size() - at >= 16; at += 16) {
      const uint8_t n = uint8_t(fBuffer[at]);
      if (n > 8) continue;
      TDHDPacket packet;
      packet.ID = (uint32_t(uint8_t(fBuffer[at + 2]) & 0x1F) << 24) | (uint32_t(uint8_t(fBuffer[at + 3])) << 16) |
                  (uint32_t(uint8_t(fBuffer[at + 4])) << 8) | uint32_t(uint8_t(fBuffer[at + 5]));
      packet.Data = fBuffer.substr(at + 6, n);
      iPacket(packet);
    }
    fBuffer.erase(0, at);
  }
  size_t Pending() const noexcept { return fBuffer.size(); }
  void Clear() { fBuffer.clear(); }

 private:
  std::string fBuffer;
};

// ---- D.MAX consoles -----------------------------------------------------------------

// Cuts the console's bytes into frame bodies (type byte and data, without
// STX and ETX).  Bytes without an ETX wait, at most MaxDMAXPending of them:
// beyond that the waiting bytes are dropped.
class TDMAXFrameReader {
 public:
  static constexpr size_t MaxDMAXPending = 1024;
  template <class B>
  void Add(const std::string& iBytes, B&& iBody) {
    fBuffer.append(iBytes);
    while (!fBuffer.empty() && fBuffer.find('\x03') != std::string::npos) {
      const size_t stx = fBuffer.find('\x02');
      if (stx == std::string::npos) {
        fBuffer.clear();
        return;
      }
      fBuffer.erase(0, stx);
      if (fBuffer.size() < 2) break;
      int n = -1;
      switch (uint8_t(fBuffer[1])) {
        case 0x01: n = 6; break;
        case '3': n = 5; break;
        case 'I': n = 5; break;
        case 'K': n = 5; break;
        case '?': n = 1; break;
        case 'M': n = 2; break;
        case '!':
          if (fBuffer.size() < 3) return;
          n = __builtin_popcount(uint8_t(fBuffer[2]));
          break;
        default: break;
      }
      size_t last;  // the frame's ETX
      if (n >= 0) {
        if (fBuffer.size() < size_t(n) + 3) break;
        last = size_t(n) + 2 < fBuffer.size() && fBuffer[size_t(n) + 2] == '\x03' ? size_t(n) + 2 : fBuffer.find('\x03');
        if (last == std::string::npos) break;
      } else {
        // The ETX seen before may have gone with the bytes before the STX.
        last = fBuffer.find('\x03');
        if (last == std::string::npos) break;
      }
      const std::string body = fBuffer.substr(1, last - 1);
      fBuffer.erase(0, last + 1);
      iBody(body);
    }
    if (fBuffer.size() > MaxDMAXPending) fBuffer.clear();
  }
  size_t Pending() const noexcept { return fBuffer.size(); }
  void Clear() { fBuffer.clear(); }

 private:
  std::string fBuffer;
};

// The frame that sends the GO states of the 12 faders (bit k: fader k + 1).
std::string DMAXGoFrame(uint16_t iMask);

// ---- Quenta consoles ------------------------------------------------------------------

// Three-byte messages of type $82 (channel on), $83 (off), $84 and $85 (on-air
// signals 1 and 2); other bytes are skipped one by one.
class TQuentaReader {
 public:
  template <class M>
  void Add(const std::string& iBytes, M&& iMessage) {
    fBuffer.append(iBytes);
    size_t at = 0;
    while (at < fBuffer.size()) {
      const uint8_t type = uint8_t(fBuffer[at]);
      if (type < 0x82 || type > 0x85) {
        ++at;
        continue;
      }
      if (fBuffer.size() - at < 3) break;
      iMessage(type, uint8_t(fBuffer[at + 1]), uint8_t(fBuffer[at + 2]));
      at += 3;
    }
    fBuffer.erase(0, at);
  }
  size_t Pending() const noexcept { return fBuffer.size(); }
  void Clear() { fBuffer.clear(); }

 private:
  std::string fBuffer;
};

// ---- Axia GPIO -------------------------------------------------------------------------

// Lines ended by LF (a CR before it stays in the line); an unfinished line
// waits, at most MaxAxiaLine bytes of it: a longer one is dropped up to its end.
class TAxiaLineReader {
 public:
  static constexpr size_t MaxAxiaLine = 1024;
  template <class L>
  void Add(const std::string& iText, L&& iLine) {
    size_t start = 0;
    while (start < iText.size()) {
      const size_t lf = iText.find('\n', start);
      const size_t end = lf == std::string::npos ? iText.size() : lf;
      if (!fDiscarding) {
        fLine.append(iText, start, end - start);
        if (fLine.size() > MaxAxiaLine) {
          fLine.clear();
          fDiscarding = true;
        }
      }
      if (lf == std::string::npos) break;
      if (!fDiscarding && !fLine.empty()) iLine(fLine);
      fLine.clear();
      fDiscarding = false;
      start = lf + 1;
    }
  }
  size_t Pending() const noexcept { return fLine.size(); }

 private:
  std::string fLine;
  bool fDiscarding = false;
};

// "GPO <port> <five pin letters>" at the start of a line: the port and the
// letters; false for any other line.
bool ParseAxiaGPO(const std::string& iLine, int32_t& oPort, std::string& oPins);

}  // namespace tessaron
