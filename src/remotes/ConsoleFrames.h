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
// (no command byte) is noise too.  A frame is at most 258 bytes, so what
// waits is bounded by that.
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
      if (fBuffer.size() - start < 2) break;
      const size_t len = uint8_t(fBuffer[start + 1]);
      if (len == 0) {
        ++start;
        continue;
      }
      if (fBuffer.size() - start < len + 3) break;
      TSASFrame frame;
      frame.Command = uint8_t(fBuffer[start + 2]);
      frame.Payload = fBuffer.substr(start + 3, len - 1);
      frame.ChecksumOK = uint8_t(fBuffer[start + len + 2]) == SASChecksum(frame.Command, frame.Payload);
      start += len + 3;
      iFrame(frame);
    }
    fBuffer.erase(0, start);
  }
  size_t Pending() const noexcept { return fBuffer.size(); }
  void Clear() { fBuffer.clear(); }

 private:
  std::string fBuffer;
};


}  // namespace tessaron
