/*
 * Places uploaded files in a storage folder and deletes local files. An upload's relative path
 * comes from DBStorageUploadPath; CopyFileIntoDBStorage has ResolveDBStoragePath check it against
 * the storage's root before it touches the disk. The functions share no state and report failure
 * by exceptions.
 */
#include "db/Storages.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "framework/FileHelpers.h"
#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

bool IsLocalPath(const std::string& iName) { return GetURLKind(iName) == ukLocalFile; }

}  // namespace

// Only the last part of the source name is used: "Music" and "/tmp/a.mp3" give "Music/a.mp3". The
// result is still relative and unchecked.
std::string DBStorageUploadPath(const std::string& iExpandedImportFolder, const std::string& iSourceFilename) {
  const std::string name = ExtractFileName(iSourceFilename);
  return iExpandedImportFolder.empty() ? name : IncludeTrailingPathDelimiter(iExpandedImportFolder) + name;
}

std::string ResolveDBStoragePath(const std::string& iLocation, const std::string& iRelativePath) {
  namespace fs = std::filesystem;
  const auto refuse = [&] {
    return Exception(FormatMessageText(Translate("Invalid path %s in storage %s"), {iRelativePath, iLocation}));
  };
  // An absolute path would replace the root when joined to it, and a zero byte would cut the name
  // short in the system calls.
  if (iRelativePath.empty() || iRelativePath.front() == '/' || iRelativePath.find('\0') != std::string::npos)
    throw refuse();
  std::error_code error;
  const fs::path root = fs::weakly_canonical(fs::path(iLocation), error);
  if (error || root.empty()) throw refuse();
  const fs::path target = fs::weakly_canonical(root / fs::path(iRelativePath), error);
  if (error) throw refuse();
  // Inside the root: the root's parts, then at least one more.
  auto r = root.begin(), t = target.begin();
  // Compares whole path parts, not text, so "/data/music2" doesn't pass as inside "/data/music".
  for (; r != root.end(); ++r, ++t) {
    if (r->empty() && std::next(r) == root.end()) break;  // the trailing "" of "dir/"
    if (t == target.end() || *r != *t) throw refuse();
  }
  // Nothing left after the root's parts means the path names the root itself, as "." does.
  if (t == target.end() || target == root) throw refuse();
  return target.string();
}

std::string CopyFileIntoDBStorage(const std::string& iSource, const std::string& iStorage,
                                  const std::string& iLocation, const std::string& iRelativePath) {
  if (!IsLocalPath(iLocation) || iLocation.empty())
    throw Exception(FormatMessageText(Translate("Invalid location for storage %s: %s"), {iStorage, iLocation}));
  const std::string target = ResolveDBStoragePath(iLocation, iRelativePath);
  std::error_code error;
  // symlink_status looks at a link itself, so a link pointing nowhere also counts as an existing
  // file.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
    throw Exception(FormatMessageText(Translate("Cannot copy to %s: file exists."), {target}));
  // Opened before any folder is made, so an unreadable source leaves no new folders behind.
  const int source = ::open(iSource.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) throw EInOutError("Cannot open file \"" + iSource + "\": " + std::strerror(errno));
  // Closes the source on every way out, including the exceptions below.
  struct TCloseSource {
    int fHandle;
    ~TCloseSource() { ::close(fHandle); }
  } closeSource{source};
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (error) throw EInOutError("Cannot create folder for \"" + target + "\": " + error.message());
  // The look above answers early; only taking the name decides, as another
  // upload may have made the same file while this one copied.
  const bool created =
      WriteNewFileSafely(target, [&](TSafeFileSink& oSink) { CopyOpenFileTo(source, iSource, oSink); });
  if (!created) throw Exception(FormatMessageText(Translate("Cannot copy to %s: file exists."), {target}));
  return target;
}

void DeleteLocalDBFile(const std::string& iFilename) {
  if (!IsLocalPath(iFilename))
    throw Exception(FormatMessageText(Translate("The file %s cannot be deleted because it is not a local file."),
                                      {iFilename}));
  std::error_code error;
  const std::string full = std::filesystem::absolute(std::filesystem::path(iFilename), error).string();
  // unlink removes a symbolic link itself and leaves the file it points to.
  if (::unlink(full.c_str()) != 0)
    throw Exception(FormatMessageText(Translate("Error deleting %s: %s"), {full, std::strerror(errno)}));
}

}  // namespace tessaron
