// A stream view with its own position over file data that may still be
// arriving: what the audio library's file procedures (length, read, seek)
// read through.  A read waits for the bytes it asks for up to the read
// time-out, then gives what is there; when nothing at all came it raises
// EReadTimeout, so a stalled download never blocks a reader for good.
#pragma once

#include "framework/Mutex.h"
#include "interfaces/FileData.h"

namespace tessaron {

class TFileDataStream : public TInterfacedObject, public virtual IStream {
 public:
  explicit TFileDataStream(const TRef<IFileData>& iStreamData);

  void Lock() override { fMutex.Enter(); }
  void Unlock() override { fMutex.Leave(); }
  // Clamped to 0 .. the data's size (the bytes there so far while the size
  // is unknown).
  int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) override;
  int32_t Read(void* iBuffer, int32_t iCount) override;
  // The data's size; -1 while a download has not announced it.
  int64_t GetSize() override { return fStreamData->GetSize(); }
  uint32_t GetReadTimeout() override;
  void SetReadTimeout(uint32_t iTimeoutMs) override;

  int64_t GetPosition();
  const TRef<IFileData>& GetStreamData() const noexcept { return fStreamData; }

 private:
  // The size, or the bytes there so far while it is unknown.
  int64_t KnownSize();

  TMutex fMutex;
  const TRef<IFileData> fStreamData;
  int64_t fPosition = 0;
  uint32_t fReadTimeout = DEFAULT_FILEDATA_READ_TIMEOUT;
};

}  // namespace tessaron
