// What a new listener of the built-in server gets before the live stream:
// the latest bytes of the encoder's output.  An Ogg stream (Vorbis, Opus)
// cannot be decoded from any byte: there the listener gets the stream's
// header pages first and then the latest pages, each from its first byte,
// up to the live edge.  Memory is bounded: the burst's limit plus at most
// one page, and the header pages (at most kHeaderLimit; a stream whose
// headers run longer is served as plain bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tessaron {

class TStreamBurst {
 public:
  static constexpr size_t kHeaderLimit = 256 * 1024;

  explicit TStreamBurst(size_t iLimit) : fLimit(iLimit) {}

  // The encoder's next output.
  void Append(const char* iData, size_t iLength);
  // What a new listener gets before the bytes appended after this call.
  std::string ForNewListener() const;

 private:
  enum TKind { skUnknown, skPlain, skOgg };
  void ReadOgg(const char* iData, size_t iLength);
  // A page begins at stream offset iOffset with its header (granule) known.
  void PageBegins(uint64_t iOffset, int64_t iGranule);
  void Trim();

  const size_t fLimit;
  TKind fKind = skUnknown;
  std::string fRecent;        // the latest bytes (Ogg: from the start of a page)
  uint64_t fRecentStart = 0;  // stream offset of fRecent's first byte
  uint64_t fOffset = 0;       // stream offset after the last byte appended
  // Ogg only: the header of the page being read while it is incomplete,
  // the bytes of its body still to come, the stream offsets of the pages
  // that begin within fRecent, and the header pages once they are whole.
  std::string fPageHead;
  uint64_t fPageStart = 0;
  uint64_t fBodyLeft = 0;
  std::deque<uint64_t> fPageStarts;
  std::string fHeaders;
  bool fHeadersDone = false;
};

}  // namespace tessaron
