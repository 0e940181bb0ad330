// The file manager: hands out the data of a file name or URL.  A local file
// is read in place, copied into memory (up to the memory limit) or copied
// to a temporary file in the background (network files, or all files); an
// HTTP or HTTPS URL is downloaded in the background while its first bytes
// are already readable; an FTP URL is fetched completely into a temporary
// file; "dbserver:" URLs are resolved by the network database clients.
//
// Two requests for the same name while the first result is still held
// share one data object: a process-wide table maps each name (exact text)
// to the wrapper (TFileManagerFileData) around its data.  The table's lock
// is never held during file or network I/O: a request waits only for an
// earlier request of the same name that is still being opened: for a local
// file at most the file time-out (GuardedFileTimeout), for a remote name
// (HTTP, HTTPS, FTP) as long as that request's transfer progresses, until
// it sent nothing for the transfer's own bound (see TTransferProgress).  A
// cancel of the waiting thread's file calls (TGuardedCancel) ends the wait
// at once.  When the open waited for fails, the request opens the name
// itself, unless the open failed for want of an answer (ETransferTimeout
// from a server, EFOpenTimeout from a share that hangs): then the request
// fails at once with the same error, rather than wait as long again for the
// same server or share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/UpdateObject.h"
#include "interfaces/AudioSource.h"
#include "interfaces/FileData.h"
#include "interfaces/InstanceServices.h"

namespace tessaron {

struct TInstanceServiceCreators;
class TTransferProgress;

class TFileManager : public TUpdateObject, public virtual IFileManager, public virtual ISilenceDataProvider {
 public:
  // Reads "Enabled", the option keys and "MemoryFileLimit" of category
  // "Tessaron", section "FileManagement".
  explicit TFileManager(const TRef<IInstanceData>& iInstance);

  bool GetEnabled() override;
  void SetEnabled(bool iValue) override;
  TFileManagementOptions GetOptions() override;
  void SetOptions(TFileManagementOptions iValue) override;
  int32_t GetMemoryFileLimit() override;
  void SetMemoryFileLimit(int32_t iValue) override;
  // Errors: the local file's open error; EFOpenError "Cannot open file
  // "%s". another open of the same name did not end within %d ms" when the
  // wait for another thread's open of a local file timed out, "Cannot open
  // file "%s". another download of the same name received nothing for %d
  // ms" when the transfer of another thread's open of a remote name stalled
  // meanwhile, or "... the read was cancelled" when the calling thread's
  // file calls were cancelled meanwhile; ETransferTimeout, the error of
  // another thread's open of the same remote name this request waited for,
  // when the server did not answer that open in time, and EFOpenTimeout
  // likewise for a local file whose file system did not answer (also this
  // request's own open's error then); EMessage "Invalid protocol: %s", "FTP
  // error: ...", "HTTP %d: %s", "Cannot resolve URL: %s", "Cannot access RAM
  // data from here.", "No filename given", and the download's errors (see
  // TCachedHTTPFileData).
  TRef<IFileData> CreateStreamDataForFile(const std::string& iFilename) override;

  // ISilenceDataProvider: silence of that many seconds as a WAV file.
  TRef<IFileData> CreateSilenceData(TTimeValue iDuration) override;

 private:
  // iProgress: the transfer's progress for a remote name.
  TRef<IFileData> CreateData(const std::string& iFilename, TFileManagementOptions iOptions, int32_t iMemoryLimit,
                             const std::shared_ptr<TTransferProgress>& iProgress);
  TRef<IFileData> CreateRemoteData(const std::string& iURL, const std::shared_ptr<TTransferProgress>& iProgress);
  TRef<IFileData> ResolveDatabaseURL(const std::string& iURL);

  bool fEnabled = true;
  TFileManagementOptions fOptions{fmoCacheNetworkFiles};
  int32_t fMemoryFileLimit = 0;
};

// The shared face of one name's data: enters itself into the sharing table
// when made and leaves it when it goes; every operation goes to the child.
class TFileManagerFileData : public TInterfacedObject, public virtual IFileData {
 public:
  TFileManagerFileData(const std::string& iURL, const TRef<IFileData>& iChildFileData);
  ~TFileManagerFileData() override;

  int64_t GetSize() override { return fChildFileData->GetSize(); }
  int64_t GetDownloadPosition() override { return fChildFileData->GetDownloadPosition(); }
  void WaitForPosition(int64_t iPosition) override { fChildFileData->WaitForPosition(iPosition); }
  bool WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) override {
    return fChildFileData->WaitForPositionTimeout(iPosition, iTimeoutMs);
  }
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override {
    return fChildFileData->Read(iOffset, iBuffer, iCount);
  }

  const std::string& GetURL() const noexcept { return fURL; }
  const TRef<IFileData>& GetChildFileData() const noexcept { return fChildFileData; }

 private:
  const std::string fURL;
  const TRef<IFileData> fChildFileData;
};

// The number of names in the sharing table.
int32_t SharedFileDataCount();

// The bytes the transfer of a pending open of iName received so far (0 for
// a local file), -1 when no open of iName is pending.
int64_t PendingOpenBytes(const std::string& iName);

// Sets the instance's creator of the file manager (a TFileManager).
void AddFileManagerServiceCreator(TInstanceServiceCreators& ioCreators);

}  // namespace tessaron
