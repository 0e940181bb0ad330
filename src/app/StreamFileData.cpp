#include "app/StreamFileData.h"

#include <vector>

namespace tessaron {

TStreamFileData::TStreamFileData(TStream* iStream, bool iOwned) : fStream(iStream), fOwned(iOwned) {
  if (!fStream) throw EInvalidPointer("File data needs a stream");
}

TStreamFileData::~TStreamFileData() {
  if (fOwned) delete fStream;
}

int64_t TStreamFileData::GetSize() {
  TMutexLock lock(fMutex);
  return fStream->GetSize();
}

int32_t TStreamFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount < 0) throw ERangeError("Range check error");
  if (iCount == 0) return 0;
  TMutexLock lock(fMutex);
  if (iOffset >= fStream->GetSize()) return 0;
  fStream->Seek(iOffset, soFromBeginning);
  int32_t total = 0;
  // A file may hand out fewer bytes than asked before its end.
  while (total < iCount) {
    int32_t n = fStream->Read(static_cast<uint8_t*>(iBuffer) + total, iCount - total);
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int32_t TStreamFileData::Append(const void* iBuffer, int32_t iCount) {
  if (iCount < 0) throw ERangeError("Range check error");
  TMutexLock lock(fMutex);
  fStream->Seek(0, soFromEnd);
  return fStream->Write(iBuffer, iCount);
}

void TStreamFileData::AppendFrom(const TRef<IStream>& iSource) {
  if (!iSource) return;
  constexpr int32_t BlockSize = 32768;
  std::vector<uint8_t> block(BlockSize);
  TMutexLock lock(fMutex);
  fStream->Seek(0, soFromEnd);
  // Until the source gives nothing: a short block is not taken for its end,
  // since a source still arriving may deliver less than asked.
  for (;;) {
    int32_t n = iSource->Read(block.data(), BlockSize);
    if (n <= 0) break;
    fStream->WriteBuffer(block.data(), n);
  }
}

}  // namespace tessaron
