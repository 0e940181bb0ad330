// The message frames of Shoutcast v2's source protocol (Ultravox 2.1), with
// nothing of the program in them (the fuzz target compiles this alone).
//
// A frame: the sync byte 0x5A, a reserved 0x00, the message type (class in
// the high 4 bits, type in the low 12) and the payload length, both 16-bit
// big-endian, the payload (at most 16377 bytes) and a closing 0x00.
//
// The source's login, each message answered by the server with "ACK..." or
// "NAK:<reason>" in a frame of the same type: 0x1009 asks for the cipher
// key ("2.1"); 0x1001 authenticates ("2.1:<stream ID>:<user>:<password>",
// user and password XTEA-enciphered with that key, in hexadecimal); 0x1002
// sets the bit rate; 0x1004 and 0x1006 agree on the buffer and the payload
// size; 0x1100-0x1103 give the stream's name, genre, URL and whether it is
// public; 0x1040 ends the setup.  Then the encoded audio goes as data
// frames (0x7000 MP3, 0x8001 Ogg, 0x8003 AAC), titles as XML metadata
// (0x3902), and 0x1005 ends the broadcast.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaron {

namespace uvox {
constexpr uint16_t kRequestCipher = 0x1009;
constexpr uint16_t kAuthenticate = 0x1001;
constexpr uint16_t kSetupBroadcast = 0x1002;
constexpr uint16_t kNegotiateBuffer = 0x1004;
constexpr uint16_t kNegotiatePayload = 0x1006;
constexpr uint16_t kTerminate = 0x1005;
constexpr uint16_t kIcyName = 0x1100;
constexpr uint16_t kIcyGenre = 0x1101;
constexpr uint16_t kIcyURL = 0x1102;
constexpr uint16_t kIcyPublic = 0x1103;
constexpr uint16_t kStandby = 0x1040;
constexpr uint16_t kDataMP3 = 0x7000;
constexpr uint16_t kDataOgg = 0x8001;
constexpr uint16_t kDataAAC = 0x8003;
constexpr uint16_t kXMLMetadata = 0x3902;
constexpr size_t kMaxPayload = 16377;
}  // namespace uvox

struct TUltravoxFrame {
  uint16_t Type = 0;
  std::string Payload;
};

// One frame; iPayload longer than the limit raises std::length_error.
std::string EncodeUltravoxFrame(uint16_t iType, std::string_view iPayload);

// Reads frames from bytes as they arrive.  A frame that does not begin with
// the sync byte, announces more than the limit or lacks its closing 0x00
// makes the reader fail for good (the connection is not a Shoutcast v2
// server); it never holds more than one frame's bytes.
class TUltravoxReader {
 public:
  enum TResult { urNeedMore, urFrame, urBad };
  void Add(std::string_view iBytes) { fBuffer.append(iBytes); }
  // The next whole frame into oFrame.
  TResult Next(TUltravoxFrame& oFrame);
  size_t Pending() const { return fBuffer.size(); }

 private:
  std::string fBuffer;
  bool fBad = false;
};

// XTEA in ECB over 8-byte blocks (the text padded with zero bytes), the key
// the first 16 bytes of iKey (padded with zero bytes), words big-endian;
// lower-case hexadecimal.
std::string UltravoxEncipher(std::string_view iText, std::string_view iKey);
// The reverse; trailing zero bytes dropped.  Empty for text that is no
// hexadecimal of whole blocks.
std::string UltravoxDecipher(std::string_view iHex, std::string_view iKey);

// The payload of a title (XML metadata, one part): three 16-bit fields (ID,
// parts, part number, each 1) and the XML with iTitle (UTF-8) escaped.
std::string UltravoxTitlePayload(std::string_view iTitle);

}  // namespace tessaron
