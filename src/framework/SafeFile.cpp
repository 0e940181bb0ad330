#include "framework/SafeFile.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// A temporary file whose writer is gone (crash, power loss) is removed by the
// next save; one older than this is taken as left over even when its process
// number is in use again.
constexpr time_t kStaleTempSeconds = 60;
constexpr int kMaxLinkHops = 40;

[[noreturn]] void Fail(const std::string& iFilename, const std::string& iWhat, int iError) {
  std::string text = "Cannot write file \"" + iFilename + "\": " + iWhat;
  if (iError) text += std::string(": ") + std::strerror(iError);
  throw EInOutError(text);
}

std::string FolderOf(const std::string& iPath) {
  size_t slash = iPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return iPath.substr(0, slash);
}

std::string NameOf(const std::string& iPath) {
  size_t slash = iPath.rfind('/');
  return slash == std::string::npos ? iPath : iPath.substr(slash + 1);
}

// The file a save really replaces: symbolic links followed (relative targets
// from the link's folder), so the link itself stays.  A dangling link names
// the file to create.
std::string ResolveTarget(const std::string& iFilename) {
  std::string path = iFilename;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) Fail(iFilename, "cannot read the symbolic link", errno);
    target.resize(size_t(n));
    if (target.empty()) Fail(iFilename, "empty symbolic link", 0);
    path = target.front() == '/' ? target : FolderOf(path) + "/" + target;
  }
  Fail(iFilename, "too many levels of symbolic links", ELOOP);
}

// The file name cut at a UTF-8 character boundary so that the temporary
// name stays within the system's 255-byte limit.
std::string ShortName(const std::string& iName) {
  constexpr size_t kMax = 200;
  if (iName.size() <= kMax) return iName;
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(iName[cut]) & 0xC0) == 0x80) --cut;
  return iName.substr(0, cut);
}

std::string TempPrefixOf(const std::string& iResolved) { return "." + ShortName(NameOf(iResolved)) + ".~"; }

bool ProcessGone(pid_t iPid) { return iPid > 0 && ::kill(iPid, 0) != 0 && errno == ESRCH; }

// Removes temporary files of this target whose writer is gone: nobody holds
// their lock (a writer locks its file for as long as it works on it), and
// their process has ended or they are old.  A file of a writer of this
// process that has not taken its lock yet is never touched.
void RemoveLeftovers(const std::string& iFolder, const std::string& iPrefix) {
  DIR* dir = ::opendir(iFolder.c_str());
  if (!dir) return;
  const pid_t self = ::getpid();
  const time_t now = ::time(nullptr);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, iPrefix.size(), iPrefix) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + iPrefix.size(), &end, 10);
    if (end == name.c_str() + iPrefix.size() || *end != '.') continue;
    std::string path = iFolder + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    // Its number may run again (after a restart, even as this process):
    // an old file that nobody locks is a leftover whatever its number.
    bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 (now - st.st_mtime > kStaleTempSeconds || (pid != self && ProcessGone(pid_t(pid))));
    if (stale && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

std::string RandomSuffix() {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint64_t value = random() ^ counter.fetch_add(1, std::memory_order_relaxed);
  std::string out;
  for (int i = 0; i < 8; ++i, value /= 36) out += kDigits[value % 36];
  return out;
}

// Closes the descriptor and removes the temporary file unless Release was
// called (after the rename).
class TTempFile {
 public:
  TTempFile(int iFd, std::string iPath) : fFd(iFd), fPath(std::move(iPath)) {}
  ~TTempFile() {
    if (fFd >= 0) ::close(fFd);
    if (!fPath.empty()) ::unlink(fPath.c_str());
  }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  int Fd() const { return fFd; }
  const std::string& Path() const { return fPath; }
  int Close() {
    int rc = ::close(fFd);
    fFd = -1;
    return rc;
  }
  void Release() { fPath.clear(); }

 private:
  int fFd;
  std::string fPath;
};

void WriteAll(const std::string& iFilename, int iFd, std::string_view iBytes) {
  size_t done = 0;
  while (done < iBytes.size()) {
    ssize_t n = ::write(iFd, iBytes.data() + done, iBytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(iFilename, "write failed", errno);
    }
    done += size_t(n);
  }
}

// The files that hold secrets, by their absolute names.
std::mutex gSecretLock;
std::set<std::string> gSecretFiles;

std::string AbsoluteName(const std::string& iFilename) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(iFilename, error);
  return error ? iFilename : path.lexically_normal().string();
}

// The target's mode and owner go to the new file (a secret's mode is only
// its owner's); a file system without modes (FAT and the like) gives both
// files the same one anyway.
void KeepModeAndOwner(const std::string& iFilename, int iFd, const struct stat& iTarget, bool iSecret) {
  if (iTarget.st_uid != ::geteuid() || iTarget.st_gid != ::getegid())
    (void)::fchown(iFd, iTarget.st_uid, iTarget.st_gid);  // allowed only to some; the mode matters more
  mode_t wanted = iSecret ? SecretFileMode : iTarget.st_mode & 07777;
  if (::fchmod(iFd, wanted) == 0) return;
  int error = errno;
  struct stat now;
  if (::fstat(iFd, &now) != 0 || (now.st_mode & 07777) != wanted) Fail(iFilename, "cannot keep the file's mode", error);
}

void SyncFolder(const std::string& iFilename, const std::string& iFolder) {
  int fd = ::open(iFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Some file systems cannot sync a folder (EINVAL); only a real I/O error
  // means the rename may not last.
  int rc = ::fsync(fd);
  int error = errno;
  ::close(fd);
  if (rc != 0 && error == EIO) Fail(iFilename, "folder sync failed", error);
}

}  // namespace

TJournalRead ReadJournalLines(const std::string& iFilename, const std::function<bool(const std::string&)>& iTake) {
  TJournalRead result;
  std::ifstream in(iFilename, std::ios::binary);
  if (!in) return result;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && !iTake(line)) ++result.Unreadable;
  }
  result.NeedsRewrite = result.Unreadable > 0 || (!text.empty() && text.back() != '\n');
  return result;
}

void RewriteJournalFile(const std::string& iFilename, std::string_view iLines) {
  if (!iLines.empty()) {
    WriteFileSafely(iFilename, iLines);
    return;
  }
  std::error_code error;
  std::filesystem::remove(iFilename, error);
  if (error) throw EInOutError(error.message());
}

std::vector<std::string> RecoverInterruptedFiles(const std::string& iFolder,
                                                 const std::function<void(const std::string& iPath)>& iRepair) {
  std::vector<std::string> recovered;
  DIR* dir = ::opendir(iFolder.c_str());
  if (!dir) return recovered;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  ::closedir(dir);
  const pid_t self = ::getpid();
  const time_t now = ::time(nullptr);
  for (const std::string& name : names) {
    // ".<name>.~<pid>.<suffix>"
    if (name.size() < 5 || name[0] != '.') continue;
    const size_t mark = name.rfind(".~");
    if (mark == std::string::npos || mark < 2) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + mark + 2, &end, 10);
    if (end == name.c_str() + mark + 2 || *end != '.') continue;
    const std::string original = name.substr(1, mark - 1);
    const std::string path = iFolder + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // A writer locks its file from its first byte to its last, so a file
    // nobody locks was left by a writer that is gone.  Its number alone does
    // not tell: after a restart of the computer another process, or this
    // one, may have it.  So an unlocked file of a process that still runs is
    // taken once it has not been written for a while (a writer of that
    // process that has not locked its new file yet is not).
    struct stat st;
    const bool gone = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
                      (now - st.st_mtime > kStaleTempSeconds || (pid != self && ProcessGone(pid_t(pid)))) &&
                      ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (gone) {
      if (iRepair) {
        try {
          iRepair(path);
        } catch (...) {
          // What was written is kept even when its header cannot be mended.
        }
      }
      const size_t dot = original.rfind('.');
      const std::string stem = dot == std::string::npos || dot == 0 ? original : original.substr(0, dot);
      const std::string extension = stem.size() == original.size() ? std::string() : original.substr(stem.size());
      std::string target = iFolder + "/" + original;
      for (int n = 1; ::access(target.c_str(), F_OK) == 0; ++n)
        target = iFolder + "/" + stem + (n == 1 ? " (recovered)" : " (recovered " + std::to_string(n) + ")") + extension;
      // link() + unlink() rather than rename(): a name taken between the
      // check and the move is never replaced.
      if (::link(path.c_str(), target.c_str()) == 0) {
        ::unlink(path.c_str());
        try {
          SyncFolder(target, iFolder);
        } catch (const std::exception&) {
          // The file is in place; only its lasting through a power loss is in doubt.
        }
        recovered.push_back(target);
      }
    }
    ::close(fd);
  }
  return recovered;
}

std::string SafeFileTempPrefix(const std::string& iFilename) {
  std::string resolved = ResolveTarget(iFilename);
  return FolderOf(resolved) + "/" + TempPrefixOf(resolved);
}

void WriteFileSafely(const std::string& iFilename, std::string_view iBytes) {
  WriteFileSafely(iFilename, [&](TSafeFileSink& ioSink) { ioSink.Write(iBytes); });
}

void DeclareSecretFile(const std::string& iFilename) {
  const std::string name = AbsoluteName(iFilename);
  std::lock_guard guard(gSecretLock);
  gSecretFiles.insert(name);
}

bool IsSecretFile(const std::string& iFilename) {
  if (iFilename.empty()) return false;
  const std::string name = AbsoluteName(iFilename);
  std::lock_guard guard(gSecretLock);
  return gSecretFiles.count(name) > 0;
}

namespace {

// The steps every safe write shares: the target resolved, left-overs of
// crashed writers removed, a temporary file reserved and locked; then the
// producer, and the rename.
class TSafeWrite {
 public:
  explicit TSafeWrite(const std::string& iFilename) : fFilename(iFilename) {
    if (iFilename.empty()) Fail(iFilename, "no file name", 0);
    fTarget = ResolveTarget(iFilename);
    fFolder = FolderOf(fTarget);
    const std::string prefix = TempPrefixOf(fTarget);
    fExists = ::stat(fTarget.c_str(), &fTargetStat) == 0;
    if (fExists && S_ISDIR(fTargetStat.st_mode)) Fail(iFilename, "a folder of that name exists", EISDIR);
    fSecret = IsSecretFile(iFilename) || IsSecretFile(fTarget);
    RemoveLeftovers(fFolder, prefix);
    int fd = -1;
    std::string tempPath;
    for (int attempt = 0; fd < 0; ++attempt) {
      tempPath = fFolder + "/" + prefix + std::to_string(::getpid()) + "." + RandomSuffix();
      // 0666 so that the umask gives a new file the usual mode; a secret is
      // its owner's alone from the first byte.
      fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  fSecret ? SecretFileMode : 0666);
      if (fd < 0 && (errno != EEXIST || attempt > 100)) Fail(iFilename, "cannot create a temporary file", errno);
    }
    fTemp = std::make_unique<TTempFile>(fd, tempPath);
    // Marks the file as being written, so that no other save takes it for
    // a crash's leftover.  Let go before the rename: the file then becomes
    // the target, which readers may lock themselves.
    ::flock(fd, LOCK_EX);
  }
  int Fd() const { return fTemp->Fd(); }
  const std::string& Path() const { return fTemp->Path(); }

  // iSyncFd: a descriptor of the finished file to sync (the reserved one,
  // or one opened anew when another writer wrote it by name).
  void Commit(int iSyncFd) {
    Prepare(iSyncFd);
    Rename();
  }
  // The two halves of Commit, for a group of files renamed only when all
  // are prepared.
  void Prepare(int iSyncFd) {
    if (fExists) {
      KeepModeAndOwner(fFilename, iSyncFd, fTargetStat, fSecret);
    } else if (fSecret && ::fchmod(iSyncFd, SecretFileMode) != 0) {
      Fail(fFilename, "cannot make the file private", errno);
    }
    if (::fsync(iSyncFd) != 0) Fail(fFilename, "sync failed", errno);
  }

  // A group's file takes its name (Swap) while what it replaces is kept
  // aside, until the whole group is in place (Keep) or this one gives the
  // name back to what it replaced (Undo).  The name is never missing: an
  // existing file is exchanged with the new one in one step, and only file
  // systems without that step replace it by renaming, the replaced file
  // then being held open to be written back.
  void Swap() {
    ::flock(fTemp->Fd(), LOCK_UN);
    const char* temp = fTemp->Path().c_str();
    const char* target = fTarget.c_str();
    if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
      fSwap = TSwap::Created;
      return;
    }
    if (errno != EEXIST) {
      if (errno != EINVAL && errno != ENOSYS) Fail(fFilename, "cannot replace the file", errno);
      if (::access(target, F_OK) != 0) {
        if (::rename(temp, target) != 0) Fail(fFilename, "cannot replace the file", errno);
        fSwap = TSwap::Created;
        return;
      }
    }
    // A shared lock keeps the replaced file from being taken for a crashed
    // writer's leftover while it waits under the temporary name.
    fReplaced = ::open(target, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fReplaced >= 0) ::flock(fReplaced, LOCK_SH | LOCK_NB);
    if (::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
      fSwap = TSwap::Exchanged;
      return;
    }
    const int error = errno;
    if ((error != EINVAL && error != ENOSYS) || fReplaced < 0) Fail(fFilename, "cannot replace the file", error);
    if (::rename(temp, target) != 0) Fail(fFilename, "cannot replace the file", errno);
    fSwap = TSwap::Replaced;
  }
  void Undo() {
    switch (std::exchange(fSwap, TSwap::None)) {
      case TSwap::None: return;
      case TSwap::Created:
        if (::unlink(fTarget.c_str()) != 0 && errno != ENOENT) Fail(fFilename, "cannot remove the new file", errno);
        fTemp->Release();
        return;
      case TSwap::Exchanged:
        if (::rename(fTemp->Path().c_str(), fTarget.c_str()) == 0) {
          fTemp->Release();
          return;
        }
        [[fallthrough]];
      case TSwap::Replaced:
        fTemp->Release();
        if (::lseek(fReplaced, 0, SEEK_SET) != 0) Fail(fFilename, "cannot put the old file back", errno);
        WriteFileSafely(fFilename, [&](TSafeFileSink& oSink) { CopyOpenFileTo(fReplaced, fFilename, oSink); });
        return;
    }
  }
  // The whole group is in place: what this file replaced goes.
  void Keep() {
    if (fSwap == TSwap::Exchanged) ::unlink(fTemp->Path().c_str());
    fSwap = TSwap::None;
    Finish();
  }
  ~TSafeWrite() {
    if (fReplaced >= 0) ::close(fReplaced);
  }
  void Rename() {
    ::flock(fTemp->Fd(), LOCK_UN);
    if (::rename(fTemp->Path().c_str(), fTarget.c_str()) != 0) Fail(fFilename, "cannot replace the file", errno);
    Finish();
  }

  // Commit for a file that must be new: the name is taken in one step that
  // fails when it exists, so a file another writer made after any earlier
  // look is never replaced.  False (and nothing written) when it exists.
  bool CommitNew() {
    if (::fsync(fTemp->Fd()) != 0) Fail(fFilename, "sync failed", errno);
    ::flock(fTemp->Fd(), LOCK_UN);
    if (::renameat2(AT_FDCWD, fTemp->Path().c_str(), AT_FDCWD, fTarget.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      if (error == EEXIST) return false;
      // File systems without the flag: a hard link fails the same way on an
      // existing name; the temporary name goes after.
      if (error != EINVAL && error != ENOSYS) Fail(fFilename, "cannot create the file", error);
      if (::link(fTemp->Path().c_str(), fTarget.c_str()) != 0) {
        if (errno == EEXIST) return false;
        Fail(fFilename, "cannot create the file", errno);
      }
      ::unlink(fTemp->Path().c_str());
    }
    Finish();
    return true;
  }

 private:
  enum class TSwap { None, Created, Exchanged, Replaced };

  std::string fFilename, fTarget, fFolder;
  struct stat fTargetStat {};
  bool fExists = false;
  bool fSecret = false;
  std::unique_ptr<TTempFile> fTemp;
  TSwap fSwap = TSwap::None;
  int fReplaced = -1;  // the file a Swap replaced, open

  void Finish() {
    fTemp->Release();
    if (fTemp->Close() != 0) Fail(fFilename, "close failed", errno);
    SyncFolder(fFilename, fFolder);
  }
};

}  // namespace

void WriteFileSafely(const std::string& iFilename, const std::function<void(TSafeFileSink&)>& iProduce) {
  TSafeWrite write(iFilename);
  struct TFdSink final : TSafeFileSink {
    const std::string& Filename;
    int Fd;
    TFdSink(const std::string& iName, int iFd) : Filename(iName), Fd(iFd) {}
    void Write(std::string_view iBytes) override { WriteAll(Filename, Fd, iBytes); }
  } sink(iFilename, write.Fd());
  iProduce(sink);
  write.Commit(write.Fd());
}

void CopyFileSafely(const std::string& iSource, const std::string& iTarget) {
  const int source = ::open(iSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) throw EInOutError("Cannot open file \"" + iSource + "\": " + std::strerror(errno));
  struct TCloseSource {
    int Fd;
    ~TCloseSource() { ::close(Fd); }
  } closeSource{source};
  WriteFileSafely(iTarget, [&](TSafeFileSink& oSink) { CopyOpenFileTo(source, iSource, oSink); });
}

void CopyOpenFileTo(int iSource, const std::string& iName, TSafeFileSink& oSink) {
  std::vector<char> buffer(size_t(1) << 16);
  for (;;) {
    const ssize_t n = ::read(iSource, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("Cannot read file \"" + iName + "\": " + std::strerror(errno));
    }
    oSink.Write(std::string_view(buffer.data(), size_t(n)));
  }
}

void WriteFilesSafely(const std::vector<std::pair<std::string, std::string>>& iFiles) {
  std::vector<std::unique_ptr<TSafeWrite>> writes;
  writes.reserve(iFiles.size());
  for (const auto& [name, bytes] : iFiles) {
    auto write = std::make_unique<TSafeWrite>(name);
    WriteAll(name, write->Fd(), bytes);
    write->Prepare(write->Fd());
    writes.push_back(std::move(write));
  }
  // Every file is on disk beside its target: they take their names one by
  // one, and when one cannot, those before it give theirs back.
  size_t swapped = 0;
  try {
    for (; swapped < writes.size(); ++swapped) writes[swapped]->Swap();
  } catch (const std::exception& e) {
    std::string failures = e.what();
    while (swapped > 0) {
      try {
        writes[--swapped]->Undo();
      } catch (const std::exception& undo) {
        failures += std::string("; ") + undo.what();
      }
    }
    throw EInOutError(failures);
  }
  std::string failures;
  for (const auto& write : writes) {
    try {
      write->Keep();
    } catch (const std::exception& e) {
      failures += failures.empty() ? "" : "; ";
      failures += e.what();
    }
  }
  if (!failures.empty()) throw EInOutError(failures);
}

bool WriteNewFileSafely(const std::string& iFilename, const std::function<void(TSafeFileSink&)>& iProduce) {
  TSafeWrite write(iFilename);
  struct TFdSink final : TSafeFileSink {
    const std::string& Filename;
    int Fd;
    TFdSink(const std::string& iName, int iFd) : Filename(iName), Fd(iFd) {}
    void Write(std::string_view iBytes) override { WriteAll(Filename, Fd, iBytes); }
  } sink(iFilename, write.Fd());
  iProduce(sink);
  return write.CommitNew();
}

void AppendFileSynced(const std::string& iFilename, std::string_view iBytes) {
  if (iFilename.empty()) Fail(iFilename, "no file name", 0);
  const std::string target = ResolveTarget(iFilename);
  struct stat before;
  const bool isNew = ::stat(target.c_str(), &before) != 0;
  const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) Fail(iFilename, "cannot open the file", errno);
  struct TCloser {
    int Fd;
    ~TCloser() {
      if (Fd >= 0) ::close(Fd);
    }
  } closer{fd};
  // The record goes in whole or not at all: appenders of one file take turns
  // (an exclusive lock on it), and a write cut short (a full disk) is taken
  // back to where the record began, so the next record never continues a
  // torn one.
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) Fail(iFilename, "cannot lock the file", errno);
  struct stat start;
  if (::fstat(fd, &start) != 0) Fail(iFilename, "cannot read the file's size", errno);
  try {
    WriteAll(iFilename, fd, iBytes);
    if (::fsync(fd) != 0) Fail(iFilename, "sync failed", errno);
  } catch (...) {
    if (::ftruncate(fd, start.st_size) == 0) (void)::fsync(fd);
    throw;
  }
  closer.Fd = -1;
  if (::close(fd) != 0) Fail(iFilename, "close failed", errno);
  if (isNew) SyncFolder(iFilename, FolderOf(target));
}

void WriteFileByName(const std::string& iFilename, const std::function<void(const std::string& iPath)>& iProduce) {
  TSafeWrite write(iFilename);
  iProduce(write.Path());
  // The producer may have written through a file of its own at that name:
  // what is synced and renamed is what the name holds now.
  const int fd = ::open(write.Path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) Fail(iFilename, "the written file is gone", errno);
  struct TCloser {
    int Fd;
    ~TCloser() { ::close(Fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(iFilename, "the written file is not a file", errno);
  write.Commit(fd);
}

}  // namespace tessaron
