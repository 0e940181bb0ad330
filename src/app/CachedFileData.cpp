#include "app/CachedFileData.h"

#include <filesystem>
#include <vector>

#include "app/StreamFileData.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

// The file's extension with its ".", or ".tmp" when it has none.
std::string CacheExtension(const std::string& iFilename) {
  std::string ext = std::filesystem::path(iFilename).extension().string();
  return ext.empty() || ext == "." ? std::string(".tmp") : ext;
}

}  // namespace

TCachedFileData::TCachedFileData(const TRef<IInstanceData>& iInstance, const std::string& iFilename, bool iCache,
                                 bool iMemory, bool iLockStream)
    : TMutexInstanceObject(iInstance), fFilename(iFilename), fLockStream(iLockStream) {
  fOrigStream = std::make_unique<TFileStream>(iFilename, fomOpenRead, iLockStream ? fsmDenyWrite : fsmDenyNone);
  fCurrentStream = TRef<IFileData>(new TStreamFileData(fOrigStream.get(), false));
  if (!iCache) {
    fCopyDone.SetEvent();
    return;
  }
  try {
    fCopyStream = std::make_unique<TFileStream>(iFilename, fomOpenRead, fsmDenyNone);
    if (iMemory) {
      fCacheStream = std::make_unique<TMemoryStream>();
    } else {
      std::string tempName = CreateTempFileName(CacheExtension(iFilename));
      fCacheStream = std::make_unique<TTempFileStream>(tempName, fomCreate, fsmDenyNone);
      fTempFilename = tempName;
    }
  } catch (const std::exception& e) {
    // No copy can be made (a full or missing temporary folder): the file is
    // read in place, as after a failed copy.
    fCopyStream.reset();
    LogCacheError(e.what());
    fCopyDone.SetEvent();
    return;
  }
  fCacheThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { CopyFile(iControl); }, "CacheThread " + iFilename);
  fCacheThread->Start();
}

void TCachedFileData::LogCacheError(const std::string& iMessage) {
  if (!fInstance) return;
  Log(lcWarning, FormatMessageText(Translate("Error caching %s: %s"), {fFilename, iMessage}));
}

TCachedFileData::~TCachedFileData() {
  // The copy thread is stopped and gone before any stream closes.
  fCacheThread.reset();
  fCurrentStream = nullptr;
  fCopyStream.reset();
  fOrigStream.reset();
  fCacheStream.reset();  // a temporary file is deleted with its stream
}

void TCachedFileData::CopyFile(TThreadControl& iControl) {
  try {
    constexpr int32_t BlockSize = 16384;
    std::vector<uint8_t> block(BlockSize);
    while (!iControl.Terminated()) {
      int32_t n = fCopyStream->Read(block.data(), BlockSize);
      if (n <= 0) break;
      fCacheStream->WriteBuffer(block.data(), n);
    }
    if (!iControl.Terminated()) {
      TWriteScope write(Lock());
      fCurrentStream = TRef<IFileData>(new TStreamFileData(fCacheStream.get(), false));
      fCached = true;
      fCopyStream.reset();
      if (!fLockStream) fOrigStream.reset();
    }
  } catch (const std::exception& e) {
    // Reads stay on the file itself.
    LogCacheError(e.what());
  }
  fCopyDone.SetEvent();
}

int64_t TCachedFileData::GetSize() {
  TReadScope read(*this);
  return fCurrentStream->GetSize();
}

int32_t TCachedFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  TWriteScope write(Lock());
  return fCurrentStream->Read(iOffset, iBuffer, iCount);
}

bool TCachedFileData::IsCached() {
  TWriteScope write(Lock());
  return fCached;
}

bool TCachedFileData::WaitForCopy(uint32_t iTimeoutMs) { return fCopyDone.WaitFor(iTimeoutMs); }

}  // namespace tessaron
