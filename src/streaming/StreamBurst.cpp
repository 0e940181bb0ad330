#include "streaming/StreamBurst.h"

#include <algorithm>

namespace tessaron {

namespace {

constexpr size_t kPageHeader = 27;  // up to the segment count

}  // namespace

void TStreamBurst::Append(const char* iData, size_t iLength) {
  if (iLength == 0) return;
  fRecent.append(iData, iLength);
  if (fKind == skUnknown) {
    // The kind shows in the stream's first four bytes; until then nothing
    // was read.
    if (fRecent.size() < 4) return;
    fKind = fRecent.compare(0, 4, "OggS") == 0 ? skOgg : skPlain;
    if (fKind == skOgg) {
      const std::string all = fRecent;
      ReadOgg(all.data(), all.size());
    } else {
      fOffset = fRecent.size();
    }
  } else if (fKind == skOgg) {
    ReadOgg(iData, iLength);
  } else {
    fOffset += iLength;
  }
  Trim();
}

void TStreamBurst::ReadOgg(const char* iData, size_t iLength) {
  size_t at = 0;
  while (at < iLength && fKind == skOgg) {
    if (fBodyLeft > 0) {
      const size_t take = size_t(std::min<uint64_t>(fBodyLeft, iLength - at));
      fBodyLeft -= take;
      at += take;
      fOffset += take;
      continue;
    }
    // A page header, perhaps split across pieces.
    if (fPageHead.empty()) fPageStart = fOffset;
    size_t need = kPageHeader;
    if (fPageHead.size() >= kPageHeader) need += uint8_t(fPageHead[26]);
    const size_t take = std::min(need - fPageHead.size(), iLength - at);
    fPageHead.append(iData + at, take);
    at += take;
    fOffset += take;
    if (fPageHead.size() >= 4 && fPageHead.compare(0, 4, "OggS") != 0) {
      // Not Ogg after all: plain bytes from here on.
      fOffset += iLength - at;
      fKind = skPlain;
      fPageStarts.clear();
      return;
    }
    if (fPageHead.size() < kPageHeader) continue;
    const size_t segments = uint8_t(fPageHead[26]);
    if (fPageHead.size() < kPageHeader + segments) continue;
    uint64_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += uint8_t(fPageHead[kPageHeader + i]);
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | uint8_t(fPageHead[6 + size_t(i)]);
    fPageHead.clear();
    fBodyLeft = body;
    PageBegins(fPageStart, int64_t(granule));
  }
}

void TStreamBurst::PageBegins(uint64_t iOffset, int64_t iGranule) {
  // The header pages end where the first page of sound begins (the header
  // pages carry granule position 0, or -1 where no packet ends in them).
  if (!fHeadersDone && iGranule != 0 && iGranule != -1) {
    fHeadersDone = true;
    fHeaders = fRecent.substr(0, size_t(iOffset - fRecentStart));
    fRecent.erase(0, size_t(iOffset - fRecentStart));
    fRecentStart = iOffset;
    fPageStarts.clear();
  }
  fPageStarts.push_back(iOffset);
}

void TStreamBurst::Trim() {
  auto dropTo = [this](uint64_t iOffset) {
    if (iOffset <= fRecentStart) return;
    fRecent.erase(0, size_t(iOffset - fRecentStart));
    fRecentStart = iOffset;
  };
  const uint64_t end = fRecentStart + fRecent.size();
  if (fKind == skPlain) {
    if (fRecent.size() > fLimit) dropTo(end - fLimit);
    return;
  }
  if (fKind != skOgg) return;
  if (!fHeadersDone) {
    // Everything so far is header: kept whole for the listeners to come,
    // unless it is beyond any Ogg stream's headers.
    if (fRecent.size() > kHeaderLimit) {
      fKind = skPlain;
      fPageStarts.clear();
      dropTo(end - fLimit);
    }
    return;
  }
  // From the earliest page start that keeps within the limit; when even
  // the latest page is longer, from that page's start.
  while (!fPageStarts.empty() && fPageStarts.front() < fRecentStart) fPageStarts.pop_front();
  if (fRecent.size() <= fLimit || fPageStarts.empty()) return;
  while (fPageStarts.size() > 1 && end - fPageStarts.front() > fLimit) fPageStarts.pop_front();
  dropTo(fPageStarts.front());
}

std::string TStreamBurst::ForNewListener() const {
  if (fKind == skOgg && fHeadersDone) return fHeaders + fRecent;
  return fRecent;
}

}  // namespace tessaron
