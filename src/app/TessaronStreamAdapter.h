// The program's stream interface over a plain stream, with a lock a caller
// may hold across several calls (Lock/Unlock); each operation takes it too.
#pragma once

#include <memory>

#include "app/Stream.h"
#include "framework/Mutex.h"
#include "interfaces/FileData.h"

namespace tessaron {

class TTessaronStreamAdapter : public TInterfacedObject, public virtual IWritableStream {
 public:
  // With iOwned the stream is freed with the adapter.
  TTessaronStreamAdapter(TStream* iStream, bool iOwned);
  explicit TTessaronStreamAdapter(std::unique_ptr<TStream> iStream)
      : TTessaronStreamAdapter(iStream.release(), true) {}
  ~TTessaronStreamAdapter() override;

  void Lock() override { fMutex.Enter(); }
  void Unlock() override { fMutex.Leave(); }
  int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) override;
  int32_t Read(void* iBuffer, int32_t iCount) override;
  int64_t GetSize() override;
  int32_t Write(const void* iBuffer, int32_t iCount) override;
  int32_t Append(const void* iBuffer, int32_t iCount) override;
  // In blocks of 32768 bytes until the source gives nothing more.
  void CopyFrom(const TRef<IStream>& iSource) override;

 private:
  TStream* fStream;
  bool fOwned;
  TMutex fMutex;
};

}  // namespace tessaron
