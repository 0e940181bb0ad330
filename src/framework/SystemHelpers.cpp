#include "framework/SystemHelpers.h"

#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "framework/SimpleThread.h"
#include "interfaces/Exceptions.h"

namespace fs = std::filesystem;

namespace tessaron {

namespace {

constexpr int kNiceOfPriority[6] = {-20, -10, -5, 0, 5, 19};

// An XDG folder variable; relative paths are invalid there and ignored.
std::string EnvOr(const char* iName, const std::string& iDefault) {
  const char* v = std::getenv(iName);
  return v && *v == '/' ? std::string(v) : iDefault;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string WithoutTrailingSlash(std::string iPath) {
  while (iPath.size() > 1 && iPath.back() == '/') iPath.pop_back();
  return iPath;
}

// A folder of user-dirs.dirs (XDG_MUSIC_DIR="$HOME/Music"), else the default.
std::string UserDir(const char* iKey, const char* iDefaultName) {
  const std::string home = HomeFolder();
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = std::string(iKey) + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return WithoutTrailingSlash(value);
  }
  return home + "/" + iDefaultName;
}

std::vector<std::string> ProcessArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string ProgramPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

std::mutex gResourceLock;
std::map<std::pair<std::string, std::string>, std::string>& Resources() {
  static std::map<std::pair<std::string, std::string>, std::string> resources;
  return resources;
}

bool IsExecutableFile(const std::string& iPath) {
  struct stat st;
  return stat(iPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(iPath.c_str(), X_OK) == 0;
}

// Starts iArgs[0] (looked up on the PATH) detached from this process: a
// child starts the program in a new session and ends at once, so nothing is
// left to reap.  Output goes nowhere.  False when the program did not start.
bool StartDetached(const std::vector<std::string>& iArgs) {
  if (iArgs.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& a : iArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(argv[0], argv.data());
    const int error = errno;
    (void)!write(report[1], &error, sizeof error);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

// A bare program name ("touch") names a program on the PATH, as a command
// line does, unless a file of that name is in the current folder.
bool IsProgramOnPath(const std::string& iName) {
  if (iName.find('/') != std::string::npos || access(iName.c_str(), F_OK) == 0) return false;
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (IsExecutableFile((dir.empty() ? std::string(".") : dir) + "/" + iName)) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

bool Open(const std::string& iFile, const std::string& iParameters) {
  if (iFile.empty()) return false;
  if (IsExecutableFile(iFile) || IsProgramOnPath(iFile)) {
    std::vector<std::string> args{iFile};
    for (std::string& p : SplitCommandLine(iParameters)) args.push_back(std::move(p));
    return StartDetached(args);
  }
  return StartDetached({"xdg-open", iFile});
}

}  // namespace

std::string GetComputerNameString() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

int64_t GetCurrentThreadIDValue() { return int64_t(gettid()); }

std::string GetSpecialFolder(int iFolderID) {
  const std::string home = HomeFolder();
  const std::string data = EnvOr("XDG_DATA_HOME", home + "/.local/share");
  switch (iFolderID) {
    case sfDesktop:
    case sfDesktopDirectory: return UserDir("XDG_DESKTOP_DIR", "Desktop");
    case sfPersonal:
    case sfCommonDocuments: return UserDir("XDG_DOCUMENTS_DIR", "Documents");
    case sfMyMusic:
    case sfCommonMusic: return UserDir("XDG_MUSIC_DIR", "Music");
    case sfMyVideo:
    case sfCommonVideo: return UserDir("XDG_VIDEOS_DIR", "Videos");
    case sfMyPictures:
    case sfCommonPictures: return UserDir("XDG_PICTURES_DIR", "Pictures");
    case sfFonts: return WithoutTrailingSlash(data) + "/fonts";
    case sfAppData: return WithoutTrailingSlash(EnvOr("XDG_CONFIG_HOME", home + "/.config"));
    case sfLocalAppData:
    case sfCommonAppData: return WithoutTrailingSlash(data);
    case sfInternetCache: return WithoutTrailingSlash(EnvOr("XDG_CACHE_HOME", home + "/.cache"));
    case sfProfile: return WithoutTrailingSlash(home);
    default: return {};
  }
}

std::string GetCommonAppDataFolder() { return GetSpecialFolder(sfCommonAppData); }

int GetProcessPriority() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return 3;
  for (int i = 0; i < 6; ++i)
    if (kNiceOfPriority[i] == nice) return i;
  return 3;
}

bool SetProcessPriority(int iIndex) {
  if (iIndex < 0 || iIndex > 5) throw ERangeError("Range check error");
  // The nice value belongs to each thread: each is moved with its own
  // priority relative to the process's.
  return ApplyProcessNice(kNiceOfPriority[iIndex]);
}

bool GetApplicationVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild) {
#if defined(TESSARON_VERSION_MAJOR) && defined(TESSARON_VERSION_MINOR)
  oMajor = TESSARON_VERSION_MAJOR;
  oMinor = TESSARON_VERSION_MINOR;
#ifdef TESSARON_VERSION_RELEASE
  oRelease = TESSARON_VERSION_RELEASE;
#else
  oRelease = 0;
#endif
#ifdef TESSARON_VERSION_BUILD
  oBuild = TESSARON_VERSION_BUILD;
#else
  oBuild = 0;
#endif
  return true;
#else
  oMajor = oMinor = oRelease = oBuild = 0;
  return false;
#endif
}

std::string GetVersionString(bool iWithBuild, bool iWithRelease) {
  int major, minor, release, build;
  if (!GetApplicationVersion(major, minor, release, build)) return "???";
  std::string s = std::to_string(major) + "." + std::to_string(minor);
  if (iWithRelease) {
    s += "." + std::to_string(release);
    if (iWithBuild) s += " Build " + std::to_string(build);
  }
  return s;
}

uint64_t GetAvailablePhysicalMemory() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 13, "MemAvailable:") == 0) {
      std::istringstream fields(line.substr(13));
      uint64_t kb = 0;
      if (fields >> kb) return kb * 1024;
    }
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

void KeepFreedHeapMemory() {
  // The C library adapts its thresholds only once the program frees its
  // first block too large for the heap (over 128 KiB). Until then, every
  // free that leaves more than 128 KiB unused at the heap's top gives it back
  // to the system, and the next allocation faults it in again page by page:
  // a script that fills and drops an 8 MB array paid that on every run.
  // These are the values the library would adapt to (its limits on 64-bit):
  // blocks of up to 32 MiB come from the heap, and up to 64 MiB free at its
  // top stay with the process, which a studio machine affords, for memory
  // the program used before and will use again.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

int32_t InterlockedIncrementRef(int32_t& ioCounter) {
  return std::atomic_ref<int32_t>(ioCounter).fetch_add(1) + 1;
}

int32_t InterlockedDecrementRef(int32_t& ioCounter) {
  return std::atomic_ref<int32_t>(ioCounter).fetch_sub(1) - 1;
}

void RegisterResource(const std::string& iName, const std::string& iType, std::string iBytes) {
  std::lock_guard g(gResourceLock);
  Resources()[{UpperAscii(iName), UpperAscii(iType)}] = std::move(iBytes);
}

bool UnregisterResource(const std::string& iName, const std::string& iType) {
  std::lock_guard g(gResourceLock);
  return Resources().erase({UpperAscii(iName), UpperAscii(iType)}) > 0;
}

std::string ReadResourceText(const std::string& iName, const std::string& iType) {
  std::lock_guard g(gResourceLock);
  const auto it = Resources().find({UpperAscii(iName), UpperAscii(iType)});
  if (it == Resources().end()) throw EInOutError("Resource " + iName + " not found");
  return it->second;
}

std::vector<std::string> SplitCommandLine(std::string_view s) {
  std::vector<std::string> params;
  size_t pos = 0;
  const size_t n = s.size();
  for (;;) {
    while (pos < n && (unsigned char)s[pos] <= 32) ++pos;
    if (pos >= n) break;
    std::string param;
    bool quoted = false;
    while (pos < n) {
      const char c = s[pos];
      if (c == '\\') {
        size_t count = 0;
        while (pos + count < n && s[pos + count] == '\\') ++count;
        if (pos + count < n && s[pos + count] == '"') {
          param.append(count / 2, '\\');
          if (count % 2) {
            param += '"';
            pos += count + 1;
          } else {
            pos += count;  // the quote toggles on the next pass
          }
        } else {
          param.append(count, '\\');
          pos += count;
        }
      } else if (c == '"') {
        quoted = !quoted;
        ++pos;
      } else if ((unsigned char)c <= 32 && !quoted) {
        break;
      } else {
        param += c;
        ++pos;
      }
    }
    params.push_back(std::move(param));
  }
  return params;
}

int GetParamCount() {
  const auto args = ProcessArguments();
  return args.empty() ? 0 : int(args.size() - 1);
}

std::string GetParamStr(int iIndex) {
  if (iIndex <= 0) return ProgramPath();
  const auto args = ProcessArguments();
  return size_t(iIndex) < args.size() ? args[size_t(iIndex)] : std::string();
}

bool ShellOpen(const std::string& iFile, const std::string& iParameters) { return Open(iFile, iParameters); }

bool ShellOpenHidden(const std::string& iFile, const std::string& iParameters) { return Open(iFile, iParameters); }

}  // namespace tessaron
