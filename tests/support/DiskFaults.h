// Disks that fail the way a station's disks fail: a small file system that
// fills up, and files that may not be replaced (chattr +i).  Both need root
// (CI runs as root); tests skip without it.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace tessaron::test {

// A folder whose disk can be filled up: a 1 MB tmpfs of the test's own when
// the test may mount one (CI runs as root), else a file-size limit, which
// cuts writes the same way.  Fill leaves iRoom bytes for iFile to grow;
// Free gives the room back.  Without a file, Fill leaves no room at all.
class TSmallDisk {
 public:
  explicit TSmallDisk(const std::filesystem::path& iDir) : fDir(iDir) {
    std::filesystem::create_directories(fDir);
    fMounted = ::mount("tessaron-test", fDir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~TSmallDisk() {
    Free();
    if (fMounted) ::umount2(fDir.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return fMounted; }
  void Fill(const std::filesystem::path& iFile, size_t iRoom) {
    const size_t size = iFile.empty() ? 0 : std::filesystem::file_size(iFile);
    if (!fMounted) {
      fOldHandler = std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &fOldLimit);
      rlimit limit = fOldLimit;
      limit.rlim_cur = size + iRoom;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      fLimited = true;
      return;
    }
    // The file's last page keeps iRoom bytes free: one padding line (other
    // programs may write to the log as well), then filler until the disk is full.
    const size_t page = 4096;
    if (!iFile.empty()) {
      size_t pad = (2 * page - size % page - iRoom) % page;
      if (pad < 3) pad += page;
      std::ofstream(iFile, std::ios::binary | std::ios::app) << std::string(pad - 2, '#') << "\r\n";
    }
    std::ofstream filler(fDir / "filler", std::ios::binary);
    const std::string block(page, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  void Free() {
    if (fLimited) {
      ::setrlimit(RLIMIT_FSIZE, &fOldLimit);
      std::signal(SIGXFSZ, fOldHandler);
      fLimited = false;
    }
    std::error_code ignored;
    std::filesystem::remove(fDir / "filler", ignored);
  }

 private:
  std::filesystem::path fDir;
  bool fMounted = false;
  bool fLimited = false;
  rlimit fOldLimit{};
  void (*fOldHandler)(int) = SIG_DFL;
};

// Makes a file immutable for its lifetime (no rename over it, no link to it,
// no change): Set answers false when the file system or the rights do not
// allow it.
class TImmutableFile {
 public:
  explicit TImmutableFile(const std::filesystem::path& iPath) : fPath(iPath) {}
  ~TImmutableFile() { Change(false); }
  TImmutableFile(const TImmutableFile&) = delete;
  TImmutableFile& operator=(const TImmutableFile&) = delete;
  bool Set() { return fSet = Change(true); }

 private:
  std::filesystem::path fPath;
  bool fSet = false;

  bool Change(bool iOn) {
    if (!iOn && !fSet) return true;
    const int fd = ::open(fPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = iOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
};

}  // namespace tessaron::test
