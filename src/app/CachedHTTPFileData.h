// An HTTP or HTTPS download that is readable while it arrives.  The
// download thread ("DownloadThread <URL>") appends what comes to memory
// (announced sizes up to the memory limit) or to a temporary file (larger
// or unknown sizes), and readers wait for the bytes they need on the
// program's clock.  The constructor returns once the reply's header is
// there: a reply without a length is taken as data that grows until the
// transfer ends.  No lock that other file opens need is held meanwhile.
//
// The constructor's wait has a bound of its own besides curl's time-outs:
// it fails when the server sent nothing for the transfer's bound (the
// connect and stall bounds from the start, the stall bound from the last
// byte; see TTransferProgress).  A cancel of the constructing thread's file
// calls (TGuardedCancel) ends it at once.  Either way the download thread
// stops before the constructor raises.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "app/CurlSupport.h"
#include "app/HTTPReplyHeader.h"
#include "framework/MutexInstanceObject.h"
#include "framework/SimpleThread.h"
#include "interfaces/FileData.h"

namespace tessaron {

enum TCacheState : int32_t {
  csInitializing = 0,
  csDownloading = 1,
  csReady = 2,
  csError = 3,
};

class TCachedHTTPFileData : public TMutexInstanceObject, public virtual IFileData {
 public:
  // Starts the download and waits for the reply's header.  A failure before
  // then ("HTTP 404: Not Found", a refused connection, "Error downloading
  // <URL>: the server sent nothing for <n> ms", "Download of <URL> was
  // cancelled") is raised as EMessage; one for want of an answer (the wait's
  // bound, libcurl's connect or stall bound) as ETransferTimeout.  The
  // transfer tells iProgress (its own when not given) of every byte it
  // receives.
  TCachedHTTPFileData(const TRef<IInstanceData>& iInstance, const std::string& iURL, int64_t iMemoryLimit,
                      std::shared_ptr<TTransferProgress> iProgress = nullptr);
  // Aborts a running transfer, waits for the thread and deletes a
  // temporary file.
  ~TCachedHTTPFileData() override;

  // The size announced by the server (-1 while unknown); all of it once the
  // download is complete.  A failed download raises its error.
  int64_t GetSize() override;
  // The bytes received so far.
  int64_t GetDownloadPosition() override;
  // Waits until iPosition bytes are there, the download is complete or it
  // failed (raised).  A stalled server fails the download after a minute.
  void WaitForPosition(int64_t iPosition) override;
  bool WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) override;
  // Waits for iOffset + iCount bytes up to the read time-out, then reads
  // what is there; nothing at iOffset by then raises EReadTimeout.
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;

  TCacheState GetState();
  const std::string& GetURL() const noexcept { return fURL; }
  uint32_t GetReadTimeout();
  void SetReadTimeout(uint32_t iTimeoutMs);

 private:
  void Download(TThreadControl& iControl);
  void StopDownload();
  // On the download thread: the data store for a reply of iSize bytes (-1: unknown).
  void BeginData(int64_t iSize);
  void Finish(int iResult, const std::string& iErrorText);
  size_t HeaderReceived(const char* iData, size_t iSize);
  size_t DataReceived(const char* iData, size_t iSize);
  static size_t HeaderCallback(char* iData, size_t iSize, size_t iCount, void* iUser);
  static size_t WriteCallback(char* iData, size_t iSize, size_t iCount, void* iUser);
  // With fStateLock held: waits until iPosition bytes are there or the
  // download ended; false on time-out.
  bool WaitLocked(std::unique_lock<std::mutex>& iLock, int64_t iPosition, uint32_t iTimeoutMs);
  // With fStateLock held: raises the download's error in csError.
  void RaiseIfFailed();
  void Changed();

  const std::string fURL;
  const int64_t fMemoryLimit;
  const std::shared_ptr<TTransferProgress> fProgress;

  // Shared, so that a cancel that wakes the constructor's wait as it ends
  // holds them even if the constructor raised meanwhile.
  struct TSync {
    std::mutex Lock;
    std::condition_variable Changed;
  };
  const std::shared_ptr<TSync> fSync = std::make_shared<TSync>();
  std::mutex& fStateLock = fSync->Lock;
  std::condition_variable& fStateChanged = fSync->Changed;
  TCacheState fState = csInitializing;
  int64_t fSize = -1;
  int64_t fDownloadedSize = 0;
  std::string fErrorMessage;
  bool fTimedOut = false;  // the error is libcurl's connect or stall bound
  TRef<IWritableFileData> fData;
  uint32_t fReadTimeout = DEFAULT_FILEDATA_READ_TIMEOUT;

  std::atomic<bool> fDestroying{false};
  std::mutex fMultiLock;
  void* fMulti = nullptr;  // the running transfer's multi handle, for wake-ups

  // Used by the download thread only.
  void* fCurl = nullptr;
  THTTPReplyHeader fReplyHeader;
  std::string fHTTPError;

  std::unique_ptr<TSimpleThread> fDownloadThread;
};

}  // namespace tessaron
