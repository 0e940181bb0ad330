#include "app/FileManager.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/CachedFileData.h"
#include "app/CachedHTTPFileData.h"
#include "app/CurlSupport.h"
#include "app/InstanceData.h"
#include "app/Logger.h"
#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "framework/TextFormat.h"
#include "app/VirtualWAVFile.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/GuardedFile.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"

namespace tessaron {

namespace {

constexpr const char* FileManagementSection = "FileManagement";

// An open of a name going on now, as those waiting for it see it.
struct TPendingOpen {
  // The progress of its transfer for a remote name (null for a local file).
  std::shared_ptr<TTransferProgress> Progress;
  // Set, under the table's lock, as the open leaves the table when it failed
  // for want of an answer (ETransferTimeout from a server, EFOpenTimeout from
  // a file system): its message.  Only the requests that waited for this
  // open see it.
  std::string TimeOut;
};

// The sharing table of the process: name to the wrapper that currently
// shares its data, and the names whose data is being opened right now.
struct TSharingTable {
  std::mutex Lock;
  std::condition_variable Changed;
  std::unordered_map<std::string, TFileManagerFileData*> Entries;
  std::unordered_map<std::string, std::shared_ptr<TPendingOpen>> Pending;
};

// Shared, so that a cancel that wakes a wait on the table holds it (it is
// never freed all the same: wrappers may still go away while the program ends).
const std::shared_ptr<TSharingTable>& SharedSharingTable() {
  static auto* table = new std::shared_ptr<TSharingTable>(std::make_shared<TSharingTable>());
  return *table;
}

TSharingTable& SharingTable() { return *SharedSharingTable(); }

// The protocol of a URL in lower case ("http" of "HTTP://host/x").
std::string ProtocolOf(const std::string& iURL) {
  size_t colon = iURL.find(':');
  return LowerCase(colon == std::string::npos ? iURL : iURL.substr(0, colon));
}

// Marks a name as being opened (iOpen, entered in the table already) for
// the scope.
class TPendingName {
 public:
  TPendingName(TSharingTable& iTable, std::string iName, std::shared_ptr<TPendingOpen> iOpen)
      : fTable(iTable), fName(std::move(iName)), fOpen(std::move(iOpen)) {}
  ~TPendingName() {
    {
      std::lock_guard g(fTable.Lock);
      fOpen->TimeOut = std::move(fTimeOut);
      fTable.Pending.erase(fName);
    }
    NotifyAllWaiters(fTable.Changed);
  }
  // iOpen's result; when it fails for want of an answer, those waiting for
  // this open fail with its error too.
  template <class F>
  TRef<IFileData> Open(F iOpen) {
    try {
      return iOpen();
    } catch (const ETransferTimeout& e) {
      fTimeOut = e.Message();
      throw;
    } catch (const EFOpenTimeout& e) {
      fTimeOut = e.Message();
      throw;
    }
  }

 private:
  TSharingTable& fTable;
  std::string fName;
  std::shared_ptr<TPendingOpen> fOpen;
  std::string fTimeOut;
};

}  // namespace

// ---- TFileManagerFileData --------------------------------------------------

TFileManagerFileData::TFileManagerFileData(const std::string& iURL, const TRef<IFileData>& iChildFileData)
    : fURL(iURL), fChildFileData(iChildFileData) {
  if (!fChildFileData) throw EInvalidPointer("Shared file data needs data");
  TSharingTable& table = SharingTable();
  std::lock_guard g(table.Lock);
  table.Entries[fURL] = this;
}

TFileManagerFileData::~TFileManagerFileData() {
  TSharingTable& table = SharingTable();
  std::lock_guard g(table.Lock);
  auto it = table.Entries.find(fURL);
  if (it != table.Entries.end() && it->second == this) table.Entries.erase(it);
}

int32_t SharedFileDataCount() {
  TSharingTable& table = SharingTable();
  std::lock_guard g(table.Lock);
  return int32_t(table.Entries.size());
}

// ---- TFileManager ----------------------------------------------------------

TFileManager::TFileManager(const TRef<IInstanceData>& iInstance) : TUpdateObject(iInstance) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  if (!config) return;
  fEnabled = config->ReadOnOff(MainConfigCategory, FileManagementSection, "Enabled", true);
  fOptions = TEnumSet<TFileManagementOptions>::FromConfig(config, MainConfigCategory, FileManagementSection,
                                                         TFileManagementOptions{fmoCacheNetworkFiles});
  fMemoryFileLimit = config->ReadInteger(MainConfigCategory, FileManagementSection, "MemoryFileLimit", 0);
}

bool TFileManager::GetEnabled() {
  TReadScope read(*this);
  bool result = fEnabled;
  read.End();
  return result;
}

void TFileManager::SetEnabled(bool iValue) {
  TUpdateScope update(*this);
  if (fEnabled != iValue) {
    fEnabled = iValue;
    fChanged = 0xFFFFFFFFu;
  }
}

TFileManagementOptions TFileManager::GetOptions() {
  TReadScope read(*this);
  TFileManagementOptions result = fOptions;
  read.End();
  return result;
}

void TFileManager::SetOptions(TFileManagementOptions iValue) {
  TUpdateScope update(*this);
  if (fOptions != iValue) {
    fOptions = iValue;
    fChanged = 0xFFFFFFFFu;
  }
}

int32_t TFileManager::GetMemoryFileLimit() { return GetLocked(fMemoryFileLimit); }

void TFileManager::SetMemoryFileLimit(int32_t iValue) {
  TUpdateScope update(*this);
  if (fMemoryFileLimit != iValue) {
    fMemoryFileLimit = iValue;
    fChanged = 0xFFFFFFFFu;
  }
}

TRef<IFileData> TFileManager::CreateSilenceData(TTimeValue iDuration) {
  return TRef<IFileData>(CreateObject<TSilenceFileData>(fInstance, iDuration));
}

TRef<IFileData> TFileManager::CreateStreamDataForFile(const std::string& iFilename) {
  TReadScope read(*this);
  const TFileManagementOptions options = fOptions;
  const int32_t memoryLimit = fMemoryFileLimit;
  read.End();

  // Names that never enter the sharing table.
  switch (GetURLKind(iFilename)) {
    case ukDatabaseServer:
      return ResolveDatabaseURL(iFilename);
    case ukMemory:
      throw EMessage("Cannot access RAM data from here.");
    case ukEmpty:
      throw EMessage(Translate("No filename given"));
    default:
      break;
  }

  const std::shared_ptr<TSharingTable>& shared = SharedSharingTable();
  TSharingTable& table = *shared;
  // Another thread may be opening the same name: its result is shared.  The
  // wait for it stands in for this thread's own open and is bounded like
  // one.  A local file's open is bounded by the file time-out, and so is the
  // wait.  A remote name's is bounded by its transfer, which may take long
  // (an FTP file is fetched whole) while it progresses: the wait lasts as
  // long as the other open's transfer would, ending when it sent nothing for
  // its bound (TTransferProgress, fed by the transfer's callbacks without
  // the table's lock), also when that open failed at that very moment.  A
  // cancel of the thread's file calls ends either wait at once.
  //
  // When the open waited for fails, the request opens the name itself (the
  // answer may be another now: a file put there since, a server busy no
  // more), unless that open failed for want of an answer: a server that
  // stalled, or a share that hung, for the one would do so as long for the
  // other, so the request fails at once with that open's error.  Only the
  // requests that waited during the failure share it; a later one asks
  // again (a share or a server may be back by then).
  const uint32_t timeout = GuardedFileTimeout();
  const bool remote = GetURLKind(iFilename) == ukRemoteFile;
  enum { wOpen, wTimedOut, wStalled, wCancelled, wFailedMeanwhile } outcome = wOpen;
  std::shared_ptr<TPendingOpen> other;  // the open waited for
  uint32_t stalledFor = 0;
  std::string failure;
  auto own = std::make_shared<TPendingOpen>();
  if (remote) own->Progress = std::make_shared<TTransferProgress>();
  {
    const TGuardedCancelWait cancel(shared, table.Lock, table.Changed);
    const uint64_t fileDeadline = GetTickCount64() + timeout;
    std::unique_lock lock(table.Lock);
    for (;;) {
      auto it = table.Entries.find(iFilename);
      if (it != table.Entries.end()) return it->second->GetChildFileData();
      auto pending = table.Pending.find(iFilename);
      // The bound first: a wait that reached it ends alike, whether the
      // open's own failure at that moment came before or not.
      if (other && other->Progress && GetTickCount64() >= other->Progress->Deadline()) {
        stalledFor = other->Progress->Bound();
        outcome = wStalled;
        break;
      }
      if (other && !other->TimeOut.empty()) {
        failure = other->TimeOut;
        outcome = wFailedMeanwhile;
        break;
      }
      if (pending == table.Pending.end()) break;
      if (cancel.Cancelled()) {
        outcome = wCancelled;
        break;
      }
      other = pending->second;
      if (!other->Progress && GetTickCount64() >= fileDeadline) {
        outcome = wTimedOut;
        break;
      }
      // Woken also when the name is another open's by now: this one's
      // failure is this request's to see.
      Clock().WaitUntil(lock, table.Changed, other->Progress ? other->Progress->Deadline() : fileDeadline, [&] {
        auto now = table.Pending.find(iFilename);
        return now == table.Pending.end() || now->second != other || cancel.Cancelled();
      });
    }
    if (outcome == wOpen) {
      if (own->Progress) own->Progress->Restart();  // this thread's transfer starts now
      table.Pending.emplace(iFilename, own);
    }
  }
  if (outcome == wCancelled)
    throw EFOpenError("Cannot open file \"" + iFilename + "\". " + TGuardedFile::ErrorText(ECANCELED, timeout));
  if (outcome == wTimedOut)
    throw EFOpenError("Cannot open file \"" + iFilename + "\". another open of the same name did not end within " +
                      std::to_string(timeout) + " ms");
  if (outcome == wStalled)
    throw EFOpenError("Cannot open file \"" + iFilename +
                      "\". another download of the same name received nothing for " + std::to_string(stalledFor) +
                      " ms");
  if (outcome == wFailedMeanwhile) {
    if (remote) throw ETransferTimeout(failure);
    throw EFOpenTimeout(failure);
  }
  TPendingName pending(table, iFilename, own);
  // Opened, copied or downloaded without the table's lock.
  TRef<IFileData> data = pending.Open([&] { return CreateData(iFilename, options, memoryLimit, own->Progress); });
  return TRef<IFileData>(new TFileManagerFileData(iFilename, data));
}

int64_t PendingOpenBytes(const std::string& iName) {
  TSharingTable& table = SharingTable();
  std::shared_ptr<TTransferProgress> progress;
  {
    std::lock_guard g(table.Lock);
    auto it = table.Pending.find(iName);
    if (it == table.Pending.end()) return -1;
    progress = it->second->Progress;
  }
  return progress ? progress->Bytes() : 0;
}

TRef<IFileData> TFileManager::CreateData(const std::string& iFilename, TFileManagementOptions iOptions,
                                         int32_t iMemoryLimit, const std::shared_ptr<TTransferProgress>& iProgress) {
  if (GetURLKind(iFilename) == ukRemoteFile) return CreateRemoteData(iFilename, iProgress);

  // Through the file guard: a share that stopped answering fails the open
  // after the time-out (and a pipe at once) instead of holding the caller.
  // The file is opened once, with the lock of write protection, and the
  // data reads through that open: a slow share is asked once, and one that
  // hangs costs one time-out.
  std::shared_ptr<TGuardedFile> file = OpenGuardedForData(iFilename, iOptions.Contains(fmoLockFiles));
  const int64_t size = int64_t(file->Size());
  bool cache = false;
  bool memory = false;
  if (iMemoryLimit >= 1 && size <= int64_t(iMemoryLimit) * 1024) {
    cache = memory = true;
  } else if (iOptions.Contains(fmoCacheAllFiles) ||
             (iOptions.Contains(fmoCacheNetworkFiles) && IsNetworkPath(iFilename))) {
    cache = true;
  }
  return TRef<IFileData>(CreateObject<TCachedFileData>(fInstance, std::move(file), iFilename, cache, memory));
}

TRef<IFileData> TFileManager::CreateRemoteData(const std::string& iURL,
                                               const std::shared_ptr<TTransferProgress>& iProgress) {
  const std::string protocol = ProtocolOf(iURL);
  if (protocol == "http" || protocol == "https")
    return TRef<IFileData>(CreateObject<TCachedHTTPFileData>(fInstance, iURL, 0, iProgress));
  if (protocol == "ftp") {
    const std::string tempName = CreateTempFileName(".tmp");
    try {
      DownloadFTPFile(iURL, tempName, iProgress.get());
      return TRef<IFileData>(new TStreamFileData(std::make_unique<TTempFileStream>(tempName, fomOpenRead)));
    } catch (...) {
      ::unlink(tempName.c_str());
      throw;
    }
  }
  throw EMessage(FormatMessageText(Translate("Invalid protocol: %s"), {protocol}));
}

TRef<IFileData> TFileManager::ResolveDatabaseURL(const std::string& iURL) {
  // The clients are collected under the list's lock and asked without it,
  // since resolving may take a network round trip.
  std::vector<TRef<IDBClientDatabase>> clients;
  if (TRef<IDatabaseList> databases = Service<IDatabaseList>()) {
    TReadScope read(*databases);
    for (int32_t i = 0; i < databases->GetCount(); ++i)
      if (TRef<IDBClientDatabase> client = Supports<IDBClientDatabase>(databases->GetListItem(i)))
        clients.push_back(client);
  }
  for (const TRef<IDBClientDatabase>& client : clients) {
    std::string resolved;
    // A URL that resolves to another "dbserver:" URL would go round for ever.
    if (client->ResolveDBUrl(iURL, resolved) && GetURLKind(resolved) != ukDatabaseServer)
      return CreateStreamDataForFile(resolved);
  }
  throw EMessage(FormatMessageText(Translate("Cannot resolve URL: %s"), {iURL}));
}

void AddFileManagerServiceCreator(TInstanceServiceCreators& ioCreators) {
  ioCreators.FileManager = [](const TRef<IInstanceData>& iInstance) {
    return TRef<IFileManager>(CreateObject<TFileManager>(iInstance));
  };
}

}  // namespace tessaron
