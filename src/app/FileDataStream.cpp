/*
 * Presents file data that may still be downloading as a seekable stream. Read waits until the
 * wanted range has arrived, and fMutex guards position and time-out.
 */
#include "app/FileDataStream.h"

#include <algorithm>
#include <limits>

namespace tessaron {

TFileDataStream::TFileDataStream(const TRef<IFileData>& iStreamData) : fStreamData(iStreamData) {
  if (!fStreamData) throw EInvalidPointer("Stream needs file data");
}

// A negative size means not known yet; the downloaded part then counts as the size.
int64_t TFileDataStream::KnownSize() {
  int64_t size = fStreamData->GetSize();
  return size >= 0 ? size : fStreamData->GetDownloadPosition();
}

int64_t TFileDataStream::Seek(int64_t iOffset, TSeekOrigin iOrigin) {
  TMutexLock lock(fMutex);
  int64_t target;
  switch (iOrigin) {
    case soFromCurrent:
      target = fPosition + iOffset;
      break;
    case soFromEnd:
      target = KnownSize() + iOffset;
      break;
    default:
      target = iOffset;
      break;
  }
  // Seeking stops at the known end: offset 200 from position 900 in 1000 bytes gives 1000.
  fPosition = std::clamp<int64_t>(target, 0, std::max<int64_t>(0, KnownSize()));
  return fPosition;
}

int32_t TFileDataStream::Read(void* iBuffer, int32_t iCount) {
  if (iCount <= 0) return 0;
  TMutexLock lock(fMutex);
  // Near the largest int64 the sum would overflow, so the end stays at the position.
  const int64_t end = fPosition > std::numeric_limits<int64_t>::max() - iCount ? fPosition : fPosition + iCount;
  int32_t count = iCount;
  if (!fStreamData->WaitForPositionTimeout(end, fReadTimeout)) {
    // Timed out: whatever arrived meanwhile is handed out; nothing at all is an error.
    const int64_t available = fStreamData->GetDownloadPosition() - fPosition;
    if (available <= 0) throw EReadTimeout("Timed out waiting for data");
    // Reading 500 bytes at 1000 with 1200 downloaded at the time-out returns up to 200.
    count = int32_t(std::min<int64_t>(available, iCount));
  }
  int32_t n = fStreamData->Read(fPosition, iBuffer, count);
  if (n > 0) fPosition += n;
  return n;
}

uint32_t TFileDataStream::GetReadTimeout() {
  TMutexLock lock(fMutex);
  return fReadTimeout;
}

void TFileDataStream::SetReadTimeout(uint32_t iTimeoutMs) {
  // Read holds the mutex while waiting, so a new time-out applies from the next read.
  TMutexLock lock(fMutex);
  fReadTimeout = iTimeoutMs;
}

int64_t TFileDataStream::GetPosition() {
  TMutexLock lock(fMutex);
  return fPosition;
}

}  // namespace tessaron
