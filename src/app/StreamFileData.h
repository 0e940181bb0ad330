// File data over a plain stream (a file, memory or a temporary file) that
// may grow at its end while it is read: a download or copy thread appends,
// readers on other threads read at any offset.  Every operation runs under
// the object's own lock, since reads, seeks and appends move the one stream
// position.
#pragma once

#include <memory>

#include "app/Stream.h"
#include "framework/Mutex.h"
#include "interfaces/FileData.h"

namespace tessaron {

class TStreamFileData : public TInterfacedObject, public virtual IWritableFileData {
 public:
  // With iOwned the stream is freed with the object; otherwise it must
  // outlive it.
  TStreamFileData(TStream* iStream, bool iOwned);
  explicit TStreamFileData(std::unique_ptr<TStream> iStream) : TStreamFileData(iStream.release(), true) {}
  ~TStreamFileData() override;

  // IFileData: all of the data is there; the size is the stream's.
  int64_t GetSize() override;
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t iPosition) override {}
  bool WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) override { return true; }
  // A negative offset or count raises ERangeError; at or past the end: 0.
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;

  // IWritableFileData
  int32_t Append(const void* iBuffer, int32_t iCount) override;
  // Reads iSource in blocks of 32768 bytes until it gives nothing more.
  void AppendFrom(const TRef<IStream>& iSource) override;

 private:
  TStream* fStream;
  bool fOwned;
  TMutex fMutex;
};

}  // namespace tessaron
