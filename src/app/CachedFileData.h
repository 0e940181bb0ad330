// The data of a local file.  Reads are served from the file in place from
// the first moment; with caching, a copy thread ("CacheThread <file>")
// copies the file into memory or into a temporary file and reads switch to
// the copy once it is complete, so a file on a network share keeps playing
// when the share goes away.  With write protection the file keeps a shared
// advisory lock while the object lives.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/Stream.h"
#include "framework/MutexInstanceObject.h"
#include "framework/SimpleThread.h"
#include "interfaces/FileData.h"

namespace tessaron {

class TGuardedFile;

// An open that failed because the file system did not answer within the
// file time-out (a share that hangs).  Unlike a definite answer (not there,
// no permission), asking again only costs as long again.
TESSARON_DECLARE_EXCEPTION(EFOpenTimeout, EFOpenError);

// Opens iFilename for reading through the file guard; raises EFOpenError
// (with the cause: not a regular file, ...), EFOpenTimeout when the file
// system did not answer within the time-out.
// iLock takes a shared advisory lock on the file, held while the file is
// open ("... The file is in use by another process." when another holds an
// exclusive one).
std::shared_ptr<TGuardedFile> OpenGuardedForData(const std::string& iFilename, bool iLock = false);

class TCachedFileData : public TMutexInstanceObject, public virtual IFileData {
 public:
  // Opens iFilename for reading (its errors are raised here).  iCache
  // starts the copy; iMemory copies into memory, otherwise into a new
  // temporary file with the file's extension (".tmp" without one).  A copy
  // that cannot be made or fails is logged, and the file is read in place.
  // iLockStream holds a shared advisory lock on the file until the end (on
  // the guarded descriptor: a share that hangs at the lock fails the open
  // after the time-out, as one that hangs at the open does).
  TCachedFileData(const TRef<IInstanceData>& iInstance, const std::string& iFilename, bool iCache, bool iMemory,
                  bool iLockStream);
  // The same with iFile, opened already (OpenGuardedForData): the data
  // reads through it and keeps the lock it holds.
  TCachedFileData(const TRef<IInstanceData>& iInstance, std::shared_ptr<TGuardedFile> iFile,
                  const std::string& iFilename, bool iCache, bool iMemory);
  ~TCachedFileData() override;

  int64_t GetSize() override;
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t iPosition) override {}
  bool WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) override { return true; }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;

  const std::string& GetFilename() const noexcept { return fFilename; }
  // The temporary file's name; empty when there is none.
  const std::string& GetTempFilename() const noexcept { return fTempFilename; }
  // True once reads are served from the completed copy.
  bool IsCached();
  // Waits (on the program's clock) until the copy thread has finished,
  // successfully or not; true when it did within iTimeoutMs.
  bool WaitForCopy(uint32_t iTimeoutMs);

 private:
  // The stream reads are served from now (taken under the lock, used after it).
  TRef<IFileData> CurrentStream();
  void CopyFile(TThreadControl& iControl);
  // "Error caching %s: %s" in the system log, as a warning.
  void LogCacheError(const std::string& iMessage);

  const std::string fFilename;
  // The file, read through the guard (in place and by the copy thread); it
  // holds the shared lock of write protection.
  std::shared_ptr<TGuardedFile> fFile;
  // The copy while the copy thread writes it; once complete it belongs to
  // the stream that serves the reads.
  std::unique_ptr<TStream> fCacheStream;
  std::string fTempFilename;
  // Guarded by the object's lock; reads take it and read after the lock.
  TRef<IFileData> fCurrentStream;
  bool fCached = false;
  // Serialises the reads (taken by Read alone, never with the object's lock).
  std::mutex fReadTurn;
  TEvent fCopyDone{true, false};
  std::unique_ptr<TSimpleThread> fCacheThread;
};

}  // namespace tessaron
