/*
 * Gathers a file's tags into typed blocks, each a key from a TAG_ constant and a string of bytes,
 * appended to the caller's list. The channel type picks the route: WAV types go through a chunk
 * walk over the raw input, the others through TagLib, which pulls its bytes from the same input by
 * way of a small stream adapter. Most formats end up as "key=value" items packed into one
 * zero-separated series, and a format without items adds no block.
 */
#include "audiolib/TagReader.h"

#include <taglib/asffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "audiolib/AudioLib.h"
#include "audiolib/TagLibReadStream.h"

namespace tessaron::alib::detail {

namespace {

// TagLib reads through our input.
class TTagLibStream : public TTagLibReadStream {
 public:
  // The size is taken once, here. Only a reference to the input is kept, so the input must outlive
  // this stream.
  explicit TTagLibStream(TInputIO& iInput) : TTagLibReadStream("", iInput.Size()), fInput(iInput) {}

 protected:
  int64_t ReadAt(uint64_t iPosition, void* oBuffer, size_t iCount) override {
    // The cast to int cannot overflow, because readBlock asks for at most 64 MiB at a time.
    return fInput.ReadAt(iPosition, oBuffer, int(iCount));
  }

 private:
  TInputIO& fInput;
};

std::string Utf8(const TagLib::String& iText) { return iText.to8Bit(true); }

void AddXiph(const TagLib::Ogg::XiphComment* iComment, TTagBlocks& oBlocks) {
  if (!iComment) return;
  std::vector<std::string> items;
  // A key with several values gives one item for each, so ARTIST with values A and B becomes
  // "ARTIST=A" and "ARTIST=B".
  for (const auto& [key, values] : iComment->fieldListMap())
    for (const auto& value : values) items.push_back(Utf8(key) + "=" + Utf8(value));
  if (!items.empty()) oBlocks.emplace_back(TAG_OGG, MakeStringSeries(items));
}

// Three property names get special replacements and the rest are only lower-cased, so "DISCNUMBER"
// becomes "disc" but "ALBUM" becomes "album".
std::string LowerKey(const std::string& iKey) {
  if (iKey == "TRACKNUMBER") return "track";
  if (iKey == "DISCNUMBER") return "disc";
  if (iKey == "COMPOSER") return "writer";
  std::string key = iKey;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return key;
}

uint32_t ReadLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// {"A=1", "B=2"} becomes A=1, zero, B=2, zero, zero: 9 bytes. An empty list would give a single
// zero, which is why the callers test for items first.
std::string MakeStringSeries(const std::vector<std::string>& iItems) {
  std::string block;
  for (const std::string& item : iItems) {
    // An embedded zero would end the item early: cut it there.
    block.append(item.c_str());
    block.push_back('\0');
  }
  block.push_back('\0');
  return block;
}

void ReadRiffBlocks(TInputIO& iInput, TTagBlocks& oBlocks) {
  uint8_t header[12];
  if (iInput.ReadAt(0, header, 12) != 12) return;
  if ((std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return;
  const int64_t size = iInput.Size();
  uint64_t pos = 12;
  std::vector<std::string> info;
  // The count bounds the walk through a damaged file, where chunks of length zero advance it by
  // only 8 bytes each.
  for (int chunks = 0; chunks < 10000; ++chunks) {
    uint8_t ch[8];
    if (iInput.ReadAt(pos, ch, 8) != 8) break;
    const uint32_t length = ReadLE32(ch + 4);
    const uint64_t body = pos + 8;
    // In RF64 this value means that the real size is stored elsewhere, so the next chunk cannot be
    // located. INFO items found so far are still delivered below.
    if (length == 0xFFFFFFFFu) break;
    const bool wanted = std::memcmp(ch, "LIST", 4) == 0 || std::memcmp(ch, "bext", 4) == 0 ||
                        std::memcmp(ch, "DISP", 4) == 0;
    // An oversized chunk, or one reaching past a known end, is stepped over without allocating for
    // it. With an unknown size (below 0) the short read that follows ends the walk instead.
    if (wanted && length <= (16u << 20) && (size < 0 || body + length <= uint64_t(size))) {
      std::string data(length, '\0');
      if (iInput.ReadAt(body, data.data(), int(length)) != int(length)) break;
      if (std::memcmp(ch, "LIST", 4) == 0 && length >= 4 && data.compare(0, 4, "INFO") == 0) {
        size_t p = 4;
        while (p + 8 <= data.size()) {
          const uint32_t itemLength = ReadLE32(reinterpret_cast<const uint8_t*>(data.data() + p + 4));
          // The loop condition guarantees p + 8 <= data.size(), so this subtraction cannot wrap.
          if (itemLength > data.size() - p - 8) break;
          std::string id = data.substr(p, 4);
          std::string value = data.substr(p + 8, itemLength);
          value = value.c_str();  // up to the first zero
          info.push_back(id + "=" + value);
          // Items are padded to even length: one of 5 bytes at p = 4 puts the next at 4 + 8 + 5 +
          // 1 = 18.
          p += 8 + itemLength + (itemLength & 1);
        }
      } else if (std::memcmp(ch, "bext", 4) == 0) {
        // The broadcast-wave structure: fixed fields (602 bytes), then the
        // coding history, which ends with a zero.
        if (data.size() < 602) data.resize(602, '\0');
        // Added to longer chunks too, so that a history filling its chunk to the last byte still
        // ends with a zero.
        data.push_back('\0');
        oBlocks.emplace_back(TAG_RIFF_BEXT, std::move(data));
      } else if (std::memcmp(ch, "DISP", 4) == 0 && length >= 4) {
        // Type 1 is text.
        if (ReadLE32(reinterpret_cast<const uint8_t*>(data.data())) == 1) {
          std::string text = data.substr(4);
          text = text.c_str();
          text.push_back('\0');
          oBlocks.emplace_back(TAG_RIFF_DISP, std::move(text));
        }
      }
    }
    // A file still arriving: nothing after the audio data is read.
    if (std::memcmp(ch, "data", 4) == 0 && iInput.IsProgressive()) break;
    // Chunks are padded to even length as well: at pos 12 with length 5 the body starts at 20 and
    // the next chunk at 26. The sum is 64-bit, so a large length cannot wrap it.
    pos = body + length + (length & 1);
    if (size >= 0 && pos >= uint64_t(size)) break;
  }
  if (!info.empty()) oBlocks.emplace_back(TAG_RIFF_INFO, MakeStringSeries(info));
}

void ReadTagBlocks(TInputIO& iInput, uint32_t iCType, TTagBlocks& oBlocks) {
  // Blocks appended before an exception stay in oBlocks.
  try {
    // A bit test, so types that carry further bits beside the WAV one take this route too.
    if ((iCType & CTYPE_STREAM_WAV) != 0 && iCType != CTYPE_STREAM_OTHER) {
      ReadRiffBlocks(iInput, oBlocks);
      return;
    }
    // Declared ahead of the TagLib file objects, which read through it and do not own it, so it
    // outlives them.
    TTagLibStream stream(iInput);
    switch (iCType) {
      case CTYPE_STREAM_VORBIS: {
        TagLib::Ogg::Vorbis::File file(&stream, false);
        if (file.isValid()) AddXiph(file.tag(), oBlocks);
        break;
      }
      case CTYPE_STREAM_OPUS: {
        TagLib::Ogg::Opus::File file(&stream, false);
        if (file.isValid()) AddXiph(file.tag(), oBlocks);
        break;
      }
      case CTYPE_STREAM_FLAC: {
        TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
        // With false, TagLib returns null instead of creating an absent comment; AddXiph accepts
        // that.
        if (file.isValid()) AddXiph(file.xiphComment(false), oBlocks);
        break;
      }
      case CTYPE_STREAM_FLAC_OGG: {
        TagLib::Ogg::FLAC::File file(&stream, false);
        if (file.isValid()) AddXiph(file.tag(), oBlocks);
        break;
      }
      case CTYPE_STREAM_MP4:
      case CTYPE_STREAM_AAC: {
        // Raw AAC has no tags of this kind; an MP4 file still arriving may
        // hold them at its end.
        if (iCType == CTYPE_STREAM_AAC || iInput.IsProgressive()) break;
        TagLib::MP4::File file(&stream, false);
        if (!file.isValid() || !file.tag()) break;
        std::vector<std::string> items;
        // TagLib's property names are upper case, hence LowerKey.
        for (const auto& [key, values] : file.tag()->properties())
          for (const auto& value : values) items.push_back(LowerKey(Utf8(key)) + "=" + Utf8(value));
        if (!items.empty()) oBlocks.emplace_back(TAG_MP4, MakeStringSeries(items));
        break;
      }
      case CTYPE_STREAM_WMA: {
        TagLib::ASF::File file(&stream, false);
        if (!file.isValid() || !file.tag()) break;
        std::vector<std::string> items;
        // ASF keeps title and author apart from the attribute list, so the loop below would not
        // deliver them.
        if (!file.tag()->title().isEmpty()) items.push_back("Title=" + Utf8(file.tag()->title()));
        if (!file.tag()->artist().isEmpty()) items.push_back("Author=" + Utf8(file.tag()->artist()));
        for (const auto& [key, attributes] : file.tag()->attributeListMap())
          for (const auto& attribute : attributes) items.push_back(Utf8(key) + "=" + Utf8(attribute.toString()));
        if (!items.empty()) oBlocks.emplace_back(TAG_WMA, MakeStringSeries(items));
        break;
      }
      default:
        break;
    }
  } catch (...) {
    // Unreadable tags leave the stream without them.
  }
}

}  // namespace tessaron::alib::detail
