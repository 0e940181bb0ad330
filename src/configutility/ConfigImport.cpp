#include "configutility/ConfigImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/MemIniFile.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

namespace fs = std::filesystem;

std::string LowerAscii(std::string iText) {
  std::transform(iText.begin(), iText.end(), iText.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return iText;
}

[[noreturn]] void RefuseImportPath(const std::string& iPath, const std::string& iSource) {
  throw Exception(FormatMessageText(Translate("The path %s lies outside the source folder %s; nothing was imported."),
                                    {iPath, iSource}));
}

// True when iPath (resolved, symbolic links followed) lies inside iRoot (resolved).
bool LiesInside(const fs::path& iPath, const fs::path& iRoot) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(iPath, ec);
  if (ec) return false;
  auto r = iRoot.begin();
  auto p = resolved.begin();
  for (; r != iRoot.end(); ++r, ++p)
    if (p == resolved.end() || *p != *r) return false;
  return true;
}

// A database file name relative to the data folder, "/"-separated; empty
// unless it names a file of the data folder.
std::string DataFolderRelative(std::string iFileName) {
  std::replace(iFileName.begin(), iFileName.end(), '\\', '/');
  const std::string prefix = "$DATAFOLDER/";
  if (iFileName.size() <= prefix.size() || LowerAscii(iFileName.substr(0, prefix.size())) != LowerAscii(prefix))
    return {};
  return iFileName.substr(prefix.size());
}

std::string ReadWholeFile(const fs::path& iPath) {
  std::ifstream in(iPath, std::ios::binary);
  if (!in) throw EInOutError(std::string(std::strerror(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw EInOutError(std::string(std::strerror(errno)));
  return bytes.str();
}

// Prepares iPath as a file only its owner may read before the safe writer
// fills it (it keeps an existing target's mode).  Used on new files only.
void MakePrivateFile(const fs::path& iPath) {
  int fd = ::open(iPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw EInOutError(std::string(std::strerror(errno)));
  ::fchmod(fd, 0600);
  ::close(fd);
}

// Writes a file of the staging folder (a new file there).
void StageImportedFile(const fs::path& iTarget, const std::string& iRelative, std::string_view iBytes) {
  fs::create_directories(iTarget.parent_path());
  if (IsPasswordFile(iRelative)) MakePrivateFile(iTarget);
  WriteFileSafely(iTarget.string(), iBytes);
}

[[noreturn]] void FailInstall(const fs::path& iTarget, int iError) {
  throw EInOutError(FormatMessageText(Translate("Cannot write file \"%s\": %s"),
                                      {iTarget.string(), std::string(std::strerror(iError))}));
}

void SyncFolderOf(const fs::path& iFile) {
  int fd = ::open(iFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Puts the staged files in place of the current ones, all or none.  Each
// staged file was written and synced by the safe writer; it takes the mode
// and owner of the file it replaces (a password file stays 0600) and is
// renamed over it, so every file is at any moment either old or new.  The
// file replaced stays reachable as a hard link beside it until all are in
// place: a failure at any file puts every replaced file back by renaming
// its link over it, removes the files that were new and the folders made
// for them, and raises.
class TImportCommit {
 public:
  TImportCommit(const fs::path& iStaging, const fs::path& iRoot) : fStaging(iStaging), fRoot(iRoot) {}
  ~TImportCommit() { RollBack(); }

  void Install(const std::string& iRelative) {
    const fs::path staged = fStaging / iRelative;
    std::error_code ec;
    // A link in the configuration stays a link: its target is replaced.
    const fs::path target = fs::weakly_canonical(fRoot / iRelative, ec);
    if (ec) FailInstall(fRoot / iRelative, ec.value());
    MakeFolders(target.parent_path());
    TInstalled entry{target, {}, false};
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
      entry.Backup = target.parent_path() / ("." + target.filename().string() + ".import-old-" + std::to_string(::getpid()));
      KeepOld(target, entry.Backup, old);
      entry.HadOld = true;
      // The safe writer's rule: the new content keeps the file's mode and owner.
      ::chmod(staged.c_str(), IsPasswordFile(iRelative) ? 0600 : (old.st_mode & 07777));
      if (::chown(staged.c_str(), old.st_uid, old.st_gid) != 0) {
        // Not allowed: the file stays ours.
      }
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
      const int error = errno;
      if (error != EXDEV) {
        if (entry.HadOld) ::unlink(entry.Backup.c_str());
        FailInstall(target, error);
      }
      // The target lies on another file system: the safe writer copies.
      try {
        WriteFileSafely(target.string(), ReadWholeFile(staged));
      } catch (...) {
        if (entry.HadOld) ::unlink(entry.Backup.c_str());
        throw;
      }
      if (IsPasswordFile(iRelative)) ::chmod(target.c_str(), 0600);
    }
    SyncFolderOf(target);
    fInstalled.push_back(entry);
  }

  // Every file is in place: the replaced files go.
  void Finish() {
    fDone = true;
    for (const TInstalled& entry : fInstalled)
      if (entry.HadOld) ::unlink(entry.Backup.c_str());
  }

  bool RestoreFailed() const noexcept { return fRestoreFailed; }
  // Undoes what was installed (once; nothing after Finish).
  void RollBack() noexcept {
    if (fDone) return;
    fDone = true;
    for (auto it = fInstalled.rbegin(); it != fInstalled.rend(); ++it) {
      if (it->HadOld) {
        if (::rename(it->Backup.c_str(), it->Target.c_str()) != 0) fRestoreFailed = true;
      } else {
        ::unlink(it->Target.c_str());
      }
      SyncFolderOf(it->Target);
    }
    std::error_code ec;
    for (auto it = fCreatedFolders.rbegin(); it != fCreatedFolders.rend(); ++it) fs::remove(*it, ec);
  }

 private:
  struct TInstalled {
    fs::path Target;
    fs::path Backup;
    bool HadOld;
  };

  void MakeFolders(const fs::path& iFolder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path f = iFolder; !f.empty() && !fs::exists(f, ec); f = f.parent_path()) {
      missing.push_back(f);
      if (f == f.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (!fs::create_directory(*it, ec) && ec) FailInstall(*it, ec.value());
      fCreatedFolders.push_back(*it);
    }
  }

  // The replaced file stays reachable under iBackup: a hard link, or where
  // the file system has none, a copy with the same mode.
  static void KeepOld(const fs::path& iTarget, const fs::path& iBackup, const struct stat& iOld) {
    ::unlink(iBackup.c_str());
    if (::link(iTarget.c_str(), iBackup.c_str()) == 0) return;
    WriteFileSafely(iBackup.string(), ReadWholeFile(iTarget));
    ::chmod(iBackup.c_str(), iOld.st_mode & 07777);
  }

 private:
  fs::path fStaging, fRoot;
  std::vector<TInstalled> fInstalled;
  std::vector<fs::path> fCreatedFolders;
  bool fDone = false;
  bool fRestoreFailed = false;
};

}  // namespace

bool IsPasswordFile(const std::string& iRelativePath) { return LowerAscii(iRelativePath) == "config/passwords.ini"; }

std::vector<std::string> CollectImportFiles(const std::string& iSource) {
  std::error_code ec;
  const fs::path source = fs::weakly_canonical(fs::path(iSource), ec);
  if (ec || !fs::is_directory(source, ec)) throw Exception(FormatMessageText(Translate("Folder %s does not exist."), {iSource}));
  std::vector<std::string> result;
  static const std::regex numbered("^standard\\d+.qx[pe]", std::regex::icase);
  for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory()) continue;
    // Lexically: a link keeps the name it has in the source.
    const std::string relative = it->path().lexically_relative(source).generic_string();
    const bool taken = LowerAscii(relative).rfind("config/", 0) == 0 || LowerAscii(relative) == "standard.qxt" ||
                       std::regex_search(relative, numbered);
    if (!taken) continue;
    // A link may lead out of the source: what it names must lie inside.
    if (!LiesInside(it->path(), source)) RefuseImportPath(relative, iSource);
    if (!fs::is_regular_file(it->path(), ec)) continue;
    result.push_back(relative);
  }
  // The local databases named relative to the data folder.
  TMemIniFile databases((source / "config" / "database.ini").string());
  databases.LoadFromFile();
  for (int i = 0;; ++i) {
    const std::string section = "Database" + std::to_string(i);
    std::string type, fileName;
    if (!databases.FindValue(section, "Type", type) || type.empty()) break;
    if (type != "TessaronDBLite" || !databases.FindValue(section, "Filename", fileName)) continue;
    const std::string relative = DataFolderRelative(fileName);
    if (relative.empty()) continue;
    const fs::path named(relative);
    bool escapes = named.is_absolute();
    for (const fs::path& part : named) escapes = escapes || part == "..";
    if (escapes || !LiesInside(source / named, source)) RefuseImportPath(fileName, iSource);
    if (fs::is_regular_file(source / named, ec) &&
        std::find(result.begin(), result.end(), named.lexically_normal().generic_string()) == result.end())
      result.push_back(named.lexically_normal().generic_string());
  }
  std::sort(result.begin(), result.end());
  return result;
}

TImportOutcome ImportConfigFiles(const std::string& iSource, const std::string& iRoot,
                                 const std::vector<std::string>& iFiles, const TRef<IProgressIndicator>& iProgress) {
  const fs::path source(iSource), root(iRoot);
  // The staging folder lies beside the configuration, so a failed import
  // leaves nothing but this folder, which is removed in every case.
  fs::path staging = root / (".import-" + std::to_string(::getpid()));
  struct TStagingRemoval {
    fs::path Folder;
    ~TStagingRemoval() {
      std::error_code ec;
      fs::remove_all(Folder, ec);
    }
  } removal{staging};
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);

  std::vector<std::string> staged;
  for (const std::string& relative : iFiles) {
    if (iProgress) {
      if (iProgress->WasCanceled()) return TImportOutcome::Cancelled;
      iProgress->SetCurrentItem(relative);
    }
    for (;;) {
      try {
        // Checked again: the source may have changed since it was listed.
        if (!LiesInside(source / relative, fs::weakly_canonical(source))) RefuseImportPath(relative, iSource);
        StageImportedFile(staging / relative, relative, ReadWholeFile(source / relative));
        staged.push_back(relative);
        break;
      } catch (const std::exception& e) {
        const std::string text = FormatMessageText(Translate("Error copying %s to %s: %s"),
                                                   {(source / relative).string(), (root / relative).string(), e.what()});
        TSkipRetryAbort answer = iProgress ? iProgress->SkipRetryAbort(text) : srtAbort;
        if (answer == srtSkip) break;
        if (answer == srtAbort) return TImportOutcome::Aborted;
      }
    }
    if (iProgress) iProgress->StepIt();
  }
  if (iProgress && iProgress->WasCanceled()) return TImportOutcome::Cancelled;
  // Every file is staged: now they replace the current ones, all or none.
  std::string failure;
  bool restoreFailed = false;
  {
    TImportCommit commit(staging, root);
    try {
      for (const std::string& relative : staged) commit.Install(relative);
      commit.Finish();
    } catch (const std::exception& e) {
      failure = e.what();
      commit.RollBack();
      restoreFailed = commit.RestoreFailed();
    }
  }
  if (restoreFailed)
    throw Exception(FormatMessageText(
        Translate("The imported files could not take the place of the current configuration (%s), and not every "
                  "current file could be put back: the files named \".<name>.import-old-%s\" beside them are the "
                  "previous ones."),
        {failure, std::to_string(::getpid())}));
  if (!failure.empty())
    throw Exception(FormatMessageText(
        Translate("The imported files could not take the place of the current configuration (%s); the current "
                  "configuration was left as it was."),
        {failure}));
  return TImportOutcome::Imported;
}

}  // namespace tessaron
