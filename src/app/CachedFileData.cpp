#include "app/CachedFileData.h"

#include <filesystem>
#include <vector>

#include "app/StreamFileData.h"
#include "app/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

// The file's extension with its ".", or ".tmp" when it has none.
std::string CacheExtension(const std::string& iFilename) {
  std::string ext = std::filesystem::path(iFilename).extension().string();
  return ext.empty() || ext == "." ? std::string(".tmp") : ext;
}

// Holds the object's write lock for the scope.
class TWriteLock {
 public:
  explicit TWriteLock(IMutex* iMutex) : fMutex(iMutex) { fMutex->BeginWrite(); }
  ~TWriteLock() { fMutex->EndWrite(); }

 private:
  IMutex* fMutex;
};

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
  if (TRef<ILogger> logger = fInstance->GetLogger())
    logger->SystemLog(lcWarning, FormatMessageText(Translate("Error caching %s: %s"), {fFilename, iMessage}));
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
      TWriteLock lock(Lock());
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
  BeginRead();
  try {
    int64_t size = fCurrentStream->GetSize();
    EndRead();
    return size;
  } catch (...) {
    EndRead();
    throw;
  }
}

int32_t TCachedFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  TWriteLock lock(Lock());
  return fCurrentStream->Read(iOffset, iBuffer, iCount);
}

bool TCachedFileData::IsCached() {
  TWriteLock lock(Lock());
  return fCached;
}

bool TCachedFileData::WaitForCopy(uint32_t iTimeoutMs) { return fCopyDone.WaitFor(iTimeoutMs); }

}  // namespace tessaron
