// File and folder helpers on std::filesystem and POSIX.  Folder results end
// with "/" where noted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// Copies iSource to iTarget; without iOverwrite an existing target is an
// error.  Failure raises EInOutError with the system's message.
void CopyFileOrRaise(const std::string& iSource, const std::string& iTarget, bool iOverwrite);

// True for a path on a network file system (NFS, SMB/CIFS, AFS, Ceph, 9P and
// the like) and for "//server/..." and "\\server\..." forms.
bool IsNetworkPath(const std::string& iPath);

// The system's temporary folder, with trailing "/".
std::string GetTempDirectory();

// Folder of the program file, with trailing "/".
std::string GetApplicationDirectory();

// The folder with a "/" at its end (also when it is empty).
std::string IncludeTrailingPathDelimiter(std::string iFolder);

// The extension of a file name without its "." ("" when it has none; a "."
// in a folder name is no extension).
std::string ExtractFileExtension(std::string_view iFilename);

// The whole content of a file; EInOutError with the system's message when it
// cannot be read (also for a folder).
std::string ReadFileOrRaise(const std::string& iFilename);

// The file name without its folder (after the last "/" or "\\").
std::string ExtractFileName(std::string_view iPath);

// The file name without folder and without its extension (from the last "." on).
std::string ExtractFileNameWithoutExt(std::string_view iPath);

// The target of a symbolic link (absolute); the given path when it is no
// link or cannot be resolved.
std::string ResolveShortcut(const std::string& iPath);

// When iPath begins with iOldFolder (a trailing "/" added to both folders),
// iNewFolder followed by the rest; otherwise iPath unchanged.
std::string RebasePath(const std::string& iOldFolder, const std::string& iNewFolder, const std::string& iPath);

// Full names of the files (not folders; hidden files included) in the folder
// of iPathWithPattern whose names match its file-name part ("*" and "?",
// letters without regard to case, "*.*" all files); with iRecursive the
// sub-folders too, breadth first.  Unreadable folders are skipped.
std::vector<std::string> ListFiles(const std::string& iPathWithPattern, bool iRecursive);

// Where a file location points.
enum TURLKind : int {
  ukLocalFile = 0,       // a path
  ukRemoteFile = 1,      // "http:", "https:", "ftp:"
  ukDatabaseServer = 2,  // "dbserver:"
  ukMemory = 3,          // "ram:"
  ukEmpty = 4,           // empty text
};
TURLKind GetURLKind(std::string_view iLocation);

// How large a text file that is read whole for its lines may be.  The
// readers keep several copies of the text while they split it, so these
// bounds keep a file that was never meant as such text from taking the
// machine's memory.
struct TTextFileLimits {
  uint64_t MaxFileBytes = uint64_t(128) << 20;
  uint64_t MaxLineBytes = uint64_t(1) << 20;
};

// The bytes of a text file that is read line by line.  A file above the
// limit is refused before it is read (EInOutError naming the file and its
// size), and so is a line above the limit (naming the file, the line and its
// length, counted without keeping the line).  Line ends are CR, LF or both.
std::string ReadBoundedTextFile(const std::string& iFilename, const TTextFileLimits& iLimits = {});

}  // namespace tessaron
