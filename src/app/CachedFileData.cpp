#include "app/CachedFileData.h"

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/StreamFileData.h"
#include "framework/GuardedFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

// The file's extension with its ".", or ".tmp" when it has none.
std::string CacheExtension(const std::string& iFilename) {
  std::string ext = std::filesystem::path(iFilename).extension().string();
  return ext.empty() || ext == "." ? std::string(".tmp") : ext;
}

// The file read in place through the guard: a share that stopped answering
// fails the read after the time-out instead of holding the reader for ever.
class TGuardedFileData : public TInterfacedObject, public virtual IFileData {
 public:
  TGuardedFileData(std::shared_ptr<TGuardedFile> iFile, std::string iFilename)
      : fFile(std::move(iFile)), fFilename(std::move(iFilename)) {}
  int64_t GetSize() override { return int64_t(fFile->Size()); }
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t) override {}
  bool WaitForPositionTimeout(int64_t, uint32_t) override { return true; }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    if (iOffset < 0 || iCount < 0) throw ERangeError("Range check error");
    int32_t total = 0;
    while (total < iCount) {
      int error = 0;
      const int64_t n = fFile->ReadAt(uint64_t(iOffset + total), static_cast<uint8_t*>(iBuffer) + total,
                                      size_t(iCount - total), error);
      if (n < 0)
        throw EInOutError("Error reading \"" + fFilename + "\": " + TGuardedFile::ErrorText(error, GuardedFileTimeout()));
      if (n == 0) break;
      total += int32_t(n);
    }
    return total;
  }

 private:
  std::shared_ptr<TGuardedFile> fFile;
  std::string fFilename;
};

}  // namespace

std::shared_ptr<TGuardedFile> OpenGuardedForData(const std::string& iFilename, bool iLock) {
  int error = 0;
  const uint32_t timeout = GuardedFileTimeout();
  std::unique_ptr<TGuardedFile> file =
      TGuardedFile::Open(iFilename, timeout, error, iLock ? TGuardedLock::Shared : TGuardedLock::None);
  if (!file) {
    std::string message = "Cannot open file \"" + iFilename + "\". " + TGuardedFile::ErrorText(error, timeout);
    if (error == ETIMEDOUT) throw EFOpenTimeout(std::move(message));
    throw EFOpenError(std::move(message));
  }
  return std::shared_ptr<TGuardedFile>(std::move(file));
}

// Reads go through the guard, and so does the lock: it is taken on the
// guarded descriptor within the open's call and goes when that closes.
TCachedFileData::TCachedFileData(const TRef<IInstanceData>& iInstance, const std::string& iFilename, bool iCache,
                                 bool iMemory, bool iLockStream)
    : TCachedFileData(iInstance, OpenGuardedForData(iFilename, iLockStream), iFilename, iCache, iMemory) {}

TCachedFileData::TCachedFileData(const TRef<IInstanceData>& iInstance, std::shared_ptr<TGuardedFile> iFile,
                                 const std::string& iFilename, bool iCache, bool iMemory)
    : TMutexInstanceObject(iInstance), fFilename(iFilename), fFile(std::move(iFile)) {
  fCurrentStream = TRef<IFileData>(new TGuardedFileData(fFile, iFilename));
  if (!iCache) {
    fCopyDone.SetEvent();
    return;
  }
  try {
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
  // The copy thread is stopped and gone before any stream closes; a read of
  // it that waits on the file ends at once.
  if (fCacheThread) {
    fCacheThread->Terminate();
    fFile->Abort();
  }
  fCacheThread.reset();
  fCurrentStream = nullptr;
  fCacheStream.reset();  // a temporary file is deleted with its stream (a copy not completed)
}

void TCachedFileData::CopyFile(TThreadControl& iControl) {
  try {
    constexpr int32_t BlockSize = 16384;
    std::vector<uint8_t> block(BlockSize);
    uint64_t offset = 0;
    while (!iControl.Terminated()) {
      int error = 0;
      const int64_t n = fFile->ReadAt(offset, block.data(), BlockSize, error);
      if (n < 0 && !iControl.Terminated())
        throw EInOutError("Error reading \"" + fFilename + "\": " + TGuardedFile::ErrorText(error, GuardedFileTimeout()));
      if (n <= 0) break;
      fCacheStream->WriteBuffer(block.data(), int32_t(n));
      offset += uint64_t(n);
    }
    if (!iControl.Terminated()) {
      // The copy goes with its reader: a read that took it just before the
      // object's end finishes on it (a temporary file goes with the last).
      TRef<IFileData> copy(new TStreamFileData(std::move(fCacheStream)));
      TWriteScope write(Lock());
      fCurrentStream = std::move(copy);
      fCached = true;
    }
  } catch (const std::exception& e) {
    // Reads stay on the file itself.
    LogCacheError(e.what());
  }
  fCopyDone.SetEvent();
}

TRef<IFileData> TCachedFileData::CurrentStream() {
  TReadScope read(*this);
  return fCurrentStream;
}

// Both streams serve reads from any thread on their own (the file through
// its guard, the copy under the lock of its stream), so the read runs
// outside this object's lock: a file that takes its time holds up neither
// the status queries nor the switch to the copy.  A read that began on the
// file ends there; the data are the same.
int64_t TCachedFileData::GetSize() { return CurrentStream()->GetSize(); }

int32_t TCachedFileData::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  TRef<IFileData> stream = CurrentStream();
  // Readers take turns: the file's guard counts a caller's wait for the
  // others' reads against its time-out, and many callers at once could
  // keep one waiting that long on a file that answers.  Each turn is
  // bounded by that time-out.
  std::lock_guard turn(fReadTurn);
  return stream->Read(iOffset, iBuffer, iCount);
}

bool TCachedFileData::IsCached() {
  TReadScope read(*this);
  return fCached;
}

bool TCachedFileData::WaitForCopy(uint32_t iTimeoutMs) { return fCopyDone.WaitFor(iTimeoutMs); }

}  // namespace tessaron
