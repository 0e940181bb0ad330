/*
 * Works on paths partly as plain text (splitting, rebasing, classifying) and partly by asking the
 * system (copying, listing, reading, finding special folders). The functions share no state, and
 * the text ones do not touch the disk. Reading and copying raise EInOutError on failure, while the
 * path queries and the listing fall back to a default, the input or a shorter result.
 * IncludeTrailingPathDelimiter gives folders the common form that the folder getters and
 * RebasePath build on.
 */
#include "framework/FileHelpers.h"

#include <fstream>

#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"

namespace fs = std::filesystem;

namespace tessaron {

namespace {

// Only ASCII letters are folded, so the result does not depend on the locale. An empty prefix
// matches any text.
bool StartsWithNoCase(std::string_view iText, std::string_view iPrefix) {
  if (iText.size() < iPrefix.size()) return false;
  for (size_t i = 0; i < iPrefix.size(); ++i) {
    char a = iText[i], b = iPrefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a + 32);
    if (b >= 'A' && b <= 'Z') b = char(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The cast to unsigned lets constants with the top bit set, such as 0xFF534D42, match where f_type
// is a signed 32-bit word.
bool IsNetworkFileSystem(const struct statfs& s) {
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x564C:      // NCP
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string IncludeTrailingPathDelimiter(std::string iFolder) {
  if (iFolder.empty() || iFolder.back() != '/') iFolder += '/';
  return iFolder;
}

std::string ExtractFileExtension(std::string_view iFilename) {
  const size_t slash = iFilename.find_last_of("/\\");
  const size_t dot = iFilename.find_last_of('.');
  // A dot before the last separator belongs to a folder: in "a.b/c" the dot is at 1 and the slash
  // at 3, so the result is empty. A leading dot counts, so ".profile" gives "profile".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(iFilename.substr(dot + 1));
}

std::string ReadFileOrRaise(const std::string& iFilename) {
  std::error_code error;
  // Checked first because opening a folder for reading can succeed on POSIX and fail only at the
  // read. The error code overload lets a missing file pass on to the open below, which reports it.
  if (std::filesystem::is_directory(iFilename, error)) throw EInOutError(iFilename + " is a folder");
  std::ifstream stream(iFilename, std::ios::binary);
  if (!stream) throw EInOutError(std::strerror(errno));
  std::ostringstream bytes;
  // For an empty file this insertion sets failbit on bytes, not badbit on stream, so the function
  // returns an empty string instead of raising.
  bytes << stream.rdbuf();
  if (stream.bad()) throw EInOutError(std::strerror(errno));
  return bytes.str();
}

void CopyFileOrRaise(const std::string& iSource, const std::string& iTarget, bool iOverwrite) {
  std::error_code ec;
  const fs::copy_options options = iOverwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
  if (!fs::is_regular_file(iSource, ec)) {
    // An error from the status call takes precedence. Without one, a source that exists but is no
    // regular file is reported as EISDIR.
    const int error = ec ? ec.value() : (fs::exists(iSource) ? EISDIR : ENOENT);
    throw EInOutError(std::strerror(error));
  }
  if (!fs::copy_file(iSource, iTarget, options, ec) || ec) throw EInOutError(ec ? ec.message() : "File exists");
}

bool IsNetworkPath(const std::string& iPath) {
  if (iPath.size() >= 2 && ((iPath[0] == '/' && iPath[1] == '/') || (iPath[0] == '\\' && iPath[1] == '\\')))
    return true;
  // The nearest existing folder decides.
  fs::path p = iPath.empty() ? fs::path(".") : fs::path(iPath);
  // Climbs one parent per failed statfs, so a file still to be created is judged by its folder:
  // "/mnt/a/new.txt" falls back to "/mnt/a". The parent of "/" is "/" itself, hence the equality
  // test that ends the climb.
  for (int depth = 0; depth < 256; ++depth) {
    struct statfs s;
    if (statfs(p.c_str(), &s) == 0) return IsNetworkFileSystem(s);
    if (!p.has_parent_path() || p.parent_path() == p) break;
    p = p.parent_path();
  }
  return false;
}

std::string GetTempDirectory() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (ec) p = "/tmp";
  return IncludeTrailingPathDelimiter(p.string());
}

std::string GetApplicationDirectory() {
  std::error_code ec;
  // On Linux this link names the running program's file, whatever the working directory is. The
  // current folder is used only when the link cannot be read.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return IncludeTrailingPathDelimiter(fs::current_path(ec).string());
  return IncludeTrailingPathDelimiter(exe.parent_path().string());
}

std::string ExtractFileName(std::string_view iPath) {
  const size_t slash = iPath.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? iPath : iPath.substr(slash + 1));
}

std::string ExtractFileNameWithoutExt(std::string_view iPath) {
  // Only "/" separates folders here, whereas ExtractFileName also accepts a backslash. The folder
  // is cut off before the dot is sought, so dots in folder names do not matter: "/x.y/a.tar.gz"
  // gives "a.tar".
  const size_t slash = iPath.rfind('/');
  std::string_view name = slash == std::string_view::npos ? iPath : iPath.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

std::string ResolveShortcut(const std::string& iPath) {
  std::error_code ec;
  if (!fs::is_symlink(iPath, ec)) return iPath;
  fs::path target = fs::read_symlink(iPath, ec);
  if (ec) return iPath;
  // A relative link target counts from the link's own folder: "/a/b/link" pointing to "../c"
  // becomes "/a/b/../c", then "/a/c". Only one link is followed, so the result may be a link
  // again.
  if (target.is_relative()) target = fs::path(iPath).parent_path() / target;
  return target.lexically_normal().string();
}

std::string RebasePath(const std::string& iOldFolder, const std::string& iNewFolder, const std::string& iPath) {
  const std::string oldFolder = IncludeTrailingPathDelimiter(iOldFolder);
  // The added "/" makes the match end at a folder boundary: "/old" matches "/old/a.txt" but not
  // "/older/a.txt". The folder itself written without its "/" does not match and comes back
  // unchanged.
  if (iPath.compare(0, oldFolder.size(), oldFolder) != 0) return iPath;
  return IncludeTrailingPathDelimiter(iNewFolder) + iPath.substr(oldFolder.size());
}

std::vector<std::string> ListFiles(const std::string& iPathWithPattern, bool iRecursive) {
  std::vector<std::string> result;
  const size_t slash = iPathWithPattern.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : iPathWithPattern.substr(0, slash + 1);
  std::string pattern = slash == std::string::npos ? iPathWithPattern : iPathWithPattern.substr(slash + 1);
  // A path ending in "/" has no file-name part and lists nothing.
  if (pattern.empty()) return result;
  if (pattern == "*.*") pattern = "*";  // every file, with or without an extension
  if (folder.empty()) folder = "./";

  std::deque<std::string> queue{folder};
  // Folders already read, by device and inode. The folder tests follow symbolic links, so without
  // this set a link back to a parent would be walked again and again.
  std::set<std::pair<dev_t, ino_t>> visited;
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    struct stat st;
    if (stat(current.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
    std::error_code ec;
    fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    // Names found directly in the current folder are returned without "./": "*.txt" gives "a.txt",
    // and a recursive search gives "sub/a.txt".
    const std::string prefix = folder == "./" && current == "./" ? std::string() : current;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      // Kept apart from ec, so that an entry whose type cannot be read does not end the listing.
      // It counts as no folder, and a dangling link can thus still match as a file.
      std::error_code typeError;
      const bool isFolder = it->is_directory(typeError);
      if (isFolder) {
        if (iRecursive) queue.push_back(prefix.empty() ? name + "/" : prefix + name + "/");
        continue;
      }
      // FNM_PERIOD is not set, so "*" also matches names with a leading dot. Square brackets and
      // the backslash keep their fnmatch meaning in the pattern too.
      if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) result.push_back(prefix + name);
    }
  }
  return result;
}

// Only the prefix is examined. "https:" needs its own test because its fifth character differs
// from that of "http:", and an unlisted scheme counts as a local path.
TURLKind GetURLKind(std::string_view iLocation) {
  if (iLocation.empty()) return ukEmpty;
  if (StartsWithNoCase(iLocation, "http:") || StartsWithNoCase(iLocation, "https:") ||
      StartsWithNoCase(iLocation, "ftp:"))
    return ukRemoteFile;
  if (StartsWithNoCase(iLocation, "ram:")) return ukMemory;
  if (StartsWithNoCase(iLocation, "dbserver:")) return ukDatabaseServer;
  return ukLocalFile;
}

std::string ReadBoundedTextFile(const std::string& iFilename, const TTextFileLimits& iLimits) {
  const std::string quoted = "\"" + iFilename + "\"";
  std::error_code error;
  if (std::filesystem::is_directory(iFilename, error)) throw EInOutError("Cannot read " + quoted + ": it is a folder");
  std::ifstream in(iFilename, std::ios::binary);
  if (!in) throw EInOutError("Cannot open file " + quoted + ". " + std::strerror(errno));
  auto tooLarge = [&](uint64_t iSize, bool iAtLeast) {
    return EInOutError("The file " + quoted + " is too large to read as text (" + (iAtLeast ? "more than " : "") +
                       std::to_string(iSize) + " bytes; at most " + std::to_string(iLimits.MaxFileBytes) + ")");
  };
  // A regular file says its size before anything is read.
  const uintmax_t size = std::filesystem::file_size(iFilename, error);
  if (!error && size > iLimits.MaxFileBytes) throw tooLarge(size, false);
  std::string bytes;
  // Reserving happens only after the size check, so an oversized file cannot cause a huge
  // allocation here.
  if (!error) bytes.reserve(size_t(size));
  uint64_t line = 1;
  uint64_t lineLength = 0;
  // Lives outside the read loop because a CR can be the last byte of one block and its LF the
  // first of the next. "a\r\nb" raises line once, at the CR; "a\n\rb" raises it twice.
  bool afterCR = false;
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    const size_t count = size_t(in.gcount());
    if (count == 0) break;
    // Checked again per block, since the size may be unknown, as for a pipe, or the file may grow
    // while being read. The message then says "more than", as the full size is not known.
    if (bytes.size() + count > iLimits.MaxFileBytes) throw tooLarge(iLimits.MaxFileBytes, true);
    for (size_t i = 0; i < count;) {
      const char c = buffer[i];
      if (c == '\n' || c == '\r') {
        // CR LF ends one line.
        if (!(c == '\n' && afterCR)) ++line;
        afterCR = c == '\r';
        lineLength = 0;
        ++i;
        continue;
      }
      afterCR = false;
      // The bytes up to the next line break are the line's: counted at once.
      const size_t stop = FindLineBreak(std::string_view(buffer, count), i);
      // Adds to what earlier blocks held of the same line, so the limit also applies to lines that
      // span blocks. A line of exactly MaxLineBytes passes.
      lineLength += stop - i;
      i = stop;
      if (lineLength <= iLimits.MaxLineBytes) continue;
      // Counted to its end without keeping it, to say how long it is.
      uint64_t total = lineLength;
      // When stop equals count, no line break was found in this block, and the line may go on. The
      // loop below may overwrite buffer because the function throws afterwards anyway.
      bool ended = stop != count;
      while (!ended && in) {
        in.read(buffer, sizeof buffer);
        const size_t more = size_t(in.gcount());
        if (more == 0) break;
        const size_t end = FindLineBreak(std::string_view(buffer, more));
        total += uint64_t(end);
        ended = end != more;
      }
      throw EInOutError("Line " + std::to_string(line) + " of " + quoted + " is too long (" + std::to_string(total) +
                        " bytes; at most " + std::to_string(iLimits.MaxLineBytes) + ")");
    }
    // The block is kept with its line ends unchanged, and only once every line part in it has
    // passed the limit.
    bytes.append(buffer, count);
  }
  // A short last read sets eofbit and failbit at the normal end of a file, so only badbit is
  // treated as an error.
  if (in.bad()) throw EInOutError("Cannot read file " + quoted + ".");
  return bytes;
}

}  // namespace tessaron
