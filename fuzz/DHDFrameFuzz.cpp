// The DHD consoles' serial reader (both frame kinds) and TCP reader on
// arbitrary bytes, cut into blocks by the input itself: every frame is
// answered once, no reader keeps more than its bound, no packet has more
// than 8 data bytes on TCP, and a packet sent is read back as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remotes/ConsoleFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaron;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (bool rm3200 : {false, true}) {
    TDHDSerialReader reader(rm3200);
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t length = std::min<size_t>(bytes.size() - at, size_t(uint8_t(bytes[at])) % 32 + 1);
      reader.Add(
          bytes.substr(at, length), [](const TDHDPacket& p) {
            if (p.Data.size() > TDHDSerialReader::MaxDHDSerialFrame) std::abort();
          },
          [](char a) {
            if (a != DHD_ACK && a != DHD_NAK) std::abort();
          });
      if (reader.Pending() > TDHDSerialReader::MaxDHDSerialFrame + 32) std::abort();
      at += length;
    }
  }
  TDHDTcpReader tcp;
  tcp.Add(bytes, [](const TDHDPacket& p) {
    if (p.Data.size() > 8 || p.ID > 0x1FFFFFFFu) std::abort();
  });
  if (tcp.Pending() >= 16) std::abort();
  // A packet of the input's first bytes survives the serial round trip.
  if (size >= 4) {
    const uint32_t id = (uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3]) & 0x1FFFFFFFu;
    const std::string payload = bytes.substr(4, std::min<size_t>(8, size - 4));
    const std::string frame = DHDSerialFrame(id, payload);
    // The checksum byte travels unescaped: one that is itself the end byte
    // or LF cuts the frame (the console's own rule), and it is refused.
    const char c = frame[frame.size() - 2];
    TDHDSerialReader back;
    int seen = 0;
    back.Add(frame, [&](const TDHDPacket& p) {
      if (p.ID != id || p.Data != payload) std::abort();
      ++seen;
    }, [](char) {});
    if (seen != (c == '\x08' || c == '\x0A' ? 0 : 1)) std::abort();
  }
  return 0;
}
