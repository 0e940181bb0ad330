/*
 * Passes each stream operation on to one plain stream while holding fMutex. All callers share that
 * stream's position, so a Seek and the Read that belongs to it need Lock and Unlock around both;
 * the same thread then enters fMutex again inside each call.
 */
#include "app/TessaronStreamAdapter.h"

#include <vector>

namespace tessaron {

TTessaronStreamAdapter::TTessaronStreamAdapter(TStream* iStream, bool iOwned) : fStream(iStream), fOwned(iOwned) {
  if (!fStream) throw EInvalidPointer("Stream adapter needs a stream");
}

TTessaronStreamAdapter::~TTessaronStreamAdapter() {
  if (fOwned) delete fStream;
}

int64_t TTessaronStreamAdapter::Seek(int64_t iOffset, TSeekOrigin iOrigin) {
  TMutexLock lock(fMutex);
  return fStream->Seek(iOffset, iOrigin);
}

int32_t TTessaronStreamAdapter::Read(void* iBuffer, int32_t iCount) {
  TMutexLock lock(fMutex);
  return fStream->Read(iBuffer, iCount);
}

int64_t TTessaronStreamAdapter::GetSize() {
  TMutexLock lock(fMutex);
  return fStream->GetSize();
}

int32_t TTessaronStreamAdapter::Write(const void* iBuffer, int32_t iCount) {
  TMutexLock lock(fMutex);
  return fStream->Write(iBuffer, iCount);
}

int32_t TTessaronStreamAdapter::Append(const void* iBuffer, int32_t iCount) {
  TMutexLock lock(fMutex);
  fStream->Seek(0, soFromEnd);
  return fStream->Write(iBuffer, iCount);
}

// Writes from the current position on, unlike Append, which goes to the end first. The lock is
// held while the source is read, so a slow source keeps other callers waiting.
void TTessaronStreamAdapter::CopyFrom(const TRef<IStream>& iSource) {
  if (!iSource) return;
  constexpr int32_t BlockSize = 32768;
  std::vector<uint8_t> block(BlockSize);
  TMutexLock lock(fMutex);
  for (;;) {
    int32_t n = iSource->Read(block.data(), BlockSize);
    if (n <= 0) break;
    fStream->WriteBuffer(block.data(), n);
  }
}

}  // namespace tessaron
