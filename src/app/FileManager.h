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
// earlier request of the same name that is still being opened, and that at
// most the file time-out (GuardedFileTimeout); a cancel of the waiting
// thread's file calls (TGuardedCancel) ends the wait at once.
#pragma once

#include <string>

#include "framework/UpdateObject.h"
#include "interfaces/AudioSource.h"
#include "interfaces/FileData.h"
#include "interfaces/InstanceServices.h"

namespace tessaron {

struct TInstanceServiceCreators;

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
  // wait for another thread's open of the name timed out, or "... the read
  // was cancelled" when the calling thread's file calls were cancelled
  // meanwhile; EMessage "Invalid protocol: %s", "FTP error: ...", "HTTP %d:
  // %s", "Cannot resolve URL: %s", "Cannot access RAM data from here.", "No
  // filename given".
  TRef<IFileData> CreateStreamDataForFile(const std::string& iFilename) override;

  // ISilenceDataProvider: silence of that many seconds as a WAV file.
  TRef<IFileData> CreateSilenceData(TTimeValue iDuration) override;

 private:
  TRef<IFileData> CreateData(const std::string& iFilename, TFileManagementOptions iOptions, int32_t iMemoryLimit);
  TRef<IFileData> CreateRemoteData(const std::string& iURL);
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

// Sets the instance's creator of the file manager (a TFileManager).
void AddFileManagerServiceCreator(TInstanceServiceCreators& ioCreators);

}  // namespace tessaron
