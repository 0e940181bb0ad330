/*
 * Moves bytes between callers and either an open file descriptor or a growing block of memory. A
 * file stream is set up wholly in its constructor, in the order open, directory check, lock,
 * emptying; later calls use that descriptor and the position the system keeps for it. The memory
 * stream keeps its own position beside its bytes. Failed reads, writes and seeks reach callers as
 * exceptions.
 */
#include "app/Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "framework/FileHelpers.h"
#include "framework/TextHelpers.h"

namespace tessaron {

namespace {

std::string ErrnoText(int iError) { return std::strerror(iError); }

}  // namespace

// Read may deliver less than asked, so the loop continues behind the bytes already there: of 10
// bytes, 6 may come first and then 4. If the data ends early, the position stays after what was
// read.
void TStream::ReadBuffer(void* iBuffer, int32_t iCount) {
  int32_t done = 0;
  while (done < iCount) {
    int32_t n = Read(static_cast<uint8_t*>(iBuffer) + done, iCount - done);
    if (n <= 0) throw EInOutError("Stream read error");
    done += n;
  }
}

void TStream::WriteBuffer(const void* iBuffer, int32_t iCount) {
  if (Write(iBuffer, iCount) != iCount) throw EInOutError("Stream write error");
}

// ---- TFileStream -----------------------------------------------------------

TFileStream::TFileStream(const std::string& iFilename, TFileOpenMode iMode, TFileShareMode iShare)
    : fFilename(iFilename) {
  // Without O_CLOEXEC a program started by exec would inherit the descriptor and keep the flock
  // alive after this stream is closed.
  int flags = O_CLOEXEC;
  switch (iMode) {
    case fomOpenRead:
      flags |= O_RDONLY;
      break;
    case fomOpenReadWrite:
      flags |= O_RDWR;
      break;
    case fomCreate:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  const char* verb = iMode == fomCreate ? "Cannot create file" : "Cannot open file";
  do {
    fHandle = ::open(iFilename.c_str(), flags, 0666);
  } while (fHandle < 0 && errno == EINTR);
  if (fHandle < 0) throw EFOpenError(std::string(verb) + " \"" + iFilename + "\". " + ErrnoText(errno));
  struct stat st;
  // A directory opens read-only without an error, so it is turned away here. The destructor does
  // not run when the constructor throws, hence each failing path closes the handle itself.
  if (::fstat(fHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fHandle);
    fHandle = -1;
    throw EFOpenError(std::string(verb) + " \"" + iFilename + "\". " + ErrnoText(EISDIR));
  }
  if (iShare != fsmDenyNone) {
    // LOCK_NB makes a taken lock fail at once with EWOULDBLOCK instead of waiting for its holder.
    int op = (iShare == fsmExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
      rc = ::flock(fHandle, op);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int error = errno;
      ::close(fHandle);
      fHandle = -1;
      throw EFOpenError(std::string(verb) + " \"" + iFilename + "\". " +
                        (error == EWOULDBLOCK ? std::string("The file is in use by another process.")
                                              : ErrnoText(error)));
    }
  }
  // Emptied only once the lock is ours, so a locked file is never cut short.
  if (iMode == fomCreate && ::ftruncate(fHandle, 0) != 0) {
    int error = errno;
    ::close(fHandle);
    fHandle = -1;
    throw EFOpenError(std::string(verb) + " \"" + iFilename + "\". " + ErrnoText(error));
  }
}

TFileStream::~TFileStream() {
  if (fHandle >= 0) ::close(fHandle);  // closing drops the lock too
}

int32_t TFileStream::Read(void* iBuffer, int32_t iCount) {
  if (iCount <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(fHandle, iBuffer, size_t(iCount));
    if (n >= 0) return int32_t(n);
    if (errno != EINTR) throw EInOutError("Error reading \"" + fFilename + "\": " + ErrnoText(errno));
  }
}

int32_t TFileStream::Write(const void* iBuffer, int32_t iCount) {
  if (iCount <= 0) return 0;
  int32_t done = 0;
  // The system may take only part of the bytes: if 4 of 10 go out, the next round sends 6 from
  // offset 4. An error midway leaves the earlier part in the file.
  while (done < iCount) {
    ssize_t n = ::write(fHandle, static_cast<const uint8_t*>(iBuffer) + done, size_t(iCount - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError("Error writing \"" + fFilename + "\": " + ErrnoText(errno));
    }
    done += int32_t(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t iOffset, TSeekOrigin iOrigin) {
  int whence = iOrigin == soFromCurrent ? SEEK_CUR : iOrigin == soFromEnd ? SEEK_END : SEEK_SET;
  off_t result = ::lseek(fHandle, off_t(iOffset), whence);
  if (result < 0) throw EInOutError("Error seeking in \"" + fFilename + "\": " + ErrnoText(errno));
  return int64_t(result);
}

int64_t TFileStream::GetSize() {
  struct stat st;
  if (::fstat(fHandle, &st) != 0) throw EInOutError("Error reading \"" + fFilename + "\": " + ErrnoText(errno));
  return int64_t(st.st_size);
}

// ---- TMemoryStream ---------------------------------------------------------

int32_t TMemoryStream::Read(void* iBuffer, int32_t iCount) {
  if (iCount <= 0 || fPosition >= int64_t(fData.size())) return 0;
  int64_t n = std::min<int64_t>(iCount, int64_t(fData.size()) - fPosition);
  std::memcpy(iBuffer, fData.data() + fPosition, size_t(n));
  fPosition += n;
  return int32_t(n);
}

int32_t TMemoryStream::Write(const void* iBuffer, int32_t iCount) {
  if (iCount <= 0) return 0;
  // With 10 bytes held and the position at 8, writing 4 gives an end of 12 and grows the data by
  // 2. If the position lies past the end, resize fills the gap with zeros.
  const int64_t end = fPosition + iCount;
  if (end > int64_t(fData.size())) {
    try {
      fData.resize(size_t(end));
    } catch (const std::bad_alloc&) {
      throw EInOutError("Out of memory");
    }
  }
  std::memcpy(fData.data() + fPosition, iBuffer, size_t(iCount));
  fPosition = end;
  return iCount;
}

int64_t TMemoryStream::Seek(int64_t iOffset, TSeekOrigin iOrigin) {
  int64_t base = iOrigin == soFromCurrent ? fPosition : iOrigin == soFromEnd ? int64_t(fData.size()) : 0;
  // A target past the end is accepted and leaves the size alone. With 10 bytes, -4 from the end
  // gives 6, while -11 raises and keeps the old position.
  int64_t target = base + iOffset;
  if (target < 0) throw EInOutError("Invalid stream position");
  fPosition = target;
  return fPosition;
}

// ---- TTempFileStream -------------------------------------------------------

TTempFileStream::~TTempFileStream() { ::unlink(GetFileName().c_str()); }

std::string CreateTempFileName(const std::string& iExtension) {
  return GetTempDirectory() + "Tessaron-" + CreateGUIDString() + iExtension;
}

}  // namespace tessaron
