/*
 * Gives a decoder one way to read a file range, a block of memory or the caller's procedures. Each
 * open function builds an input whose positions count from 0 at the start of its own range, so
 * offsets into the file or memory never reach the reader. Read and Seek share a single position:
 * Read advances it by what it delivered, and Seek moves it. ReadAt joins the two and works the
 * same way over every source.
 */
#include "audiolib/InputIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/GuardedFile.h"

namespace tessaron::alib::detail {

namespace {

// A file (or part of one), read through a guard: a file on a share that
// stopped answering fails its reads after the time-out instead of holding
// the reader (and whoever frees the stream) for ever.
class TFileInput : public TInputIO {
 public:
  TFileInput(std::unique_ptr<TGuardedFile> iFile, uint64_t iOffset, uint64_t iLength)
      : fFile(std::move(iFile)), fOffset(iOffset), fLength(iLength) {}
  int Read(void* oBuffer, int iSize) override {
    if (fPosition >= fLength || iSize <= 0) return 0;
    // Keeps the read inside the range, not just inside the file. With fOffset 100, fLength 50 and
    // fPosition 20, a request for 64 bytes reads 30 bytes at file offset 120.
    size_t n = size_t(std::min<uint64_t>(uint64_t(iSize), fLength - fPosition));
    int error = 0;
    const int64_t r = fFile->ReadAt(fOffset + fPosition, oBuffer, n, error);
    if (r < 0) return -1;
    fPosition += uint64_t(r);
    return int(r);
  }
  bool Seek(uint64_t iPosition) override {
    // The end itself is a valid position, where the next Read returns 0.
    if (iPosition > fLength) return false;
    fPosition = iPosition;
    return true;
  }
  int64_t Size() override { return int64_t(fLength); }
  void Abort() override { fFile->Abort(); }

 private:
  std::unique_ptr<TGuardedFile> fFile;
  uint64_t fOffset;
  uint64_t fLength;
};

// Reads straight from the caller's memory without owning or copying it, so that memory must
// outlive the input.
class TMemoryInput : public TInputIO {
 public:
  TMemoryInput(const uint8_t* iData, uint64_t iLength) : fData(iData), fLength(iLength) {}
  int Read(void* oBuffer, int iSize) override {
    if (fPosition >= fLength) return 0;
    size_t n = size_t(std::min<uint64_t>(uint64_t(iSize), fLength - fPosition));
    std::memcpy(oBuffer, fData + fPosition, n);
    fPosition += n;
    return int(n);
  }
  bool Seek(uint64_t iPosition) override {
    if (iPosition > fLength) return false;
    fPosition = iPosition;
    return true;
  }
  int64_t Size() override { return int64_t(fLength); }

 private:
  const uint8_t* fData;
  uint64_t fLength;
};

class TUserInput : public TInputIO {
 public:
  // The caller's stream may stand anywhere: the first access seeks to 0.
  TUserInput(const TFileProcs& iProcs, void* iUser) : fProcs(iProcs), fUser(iUser) { fPosition = kUnknown; }
  ~TUserInput() override {
    if (fProcs.Close) {
      // An exception that left a destructor would end the program, so whatever Close throws is
      // dropped here.
      try {
        fProcs.Close(fUser);
      } catch (...) {
      }
    }
  }
  int Read(void* oBuffer, int iSize) override {
    if (!fProcs.Read || iSize <= 0) return 0;
    // Raised only around the caller's procedure, for InUserRead on other threads. Each way out has
    // to lower it again, including the one for an exception.
    fInUserRead.store(true, std::memory_order_release);
    uint32_t r = 0;
    try {
      r = fProcs.Read(oBuffer, uint32_t(iSize), fUser);
    } catch (...) {
      fInUserRead.store(false, std::memory_order_release);
      return -1;
    }
    fInUserRead.store(false, std::memory_order_release);
    // The procedure reports failure as all bits set. This must be tested before the clamp below,
    // which would turn it into a full read.
    if (r == 0xFFFFFFFFu) return -1;
    r = std::min<uint32_t>(r, uint32_t(iSize));
    if (fPosition == kUnknown) fPosition = 0;
    fPosition += r;
    return int(r);
  }
  bool Seek(uint64_t iPosition) override {
    // A seek to the current position succeeds without asking the caller, so consecutive ReadAt
    // calls also work on a stream that cannot seek.
    if (iPosition == fPosition) return true;
    bool ok = false;
    if (fProcs.Seek) {
      try {
        ok = fProcs.Seek(iPosition, fUser);
      } catch (...) {
        ok = false;
      }
    }
    // A stream that cannot seek is read from where it stands.
    if (!ok && iPosition == 0 && fPosition == kUnknown) ok = true;
    if (ok) fPosition = iPosition;
    return ok;
  }
  // 0 means the length is not known (a download that has not announced it).
  int64_t Size() override {
    if (!fProcs.Length) return -1;
    try {
      uint64_t length = fProcs.Length(fUser);
      return length ? int64_t(length) : -1;
    } catch (...) {
      return -1;
    }
  }
  bool IsUser() const override { return true; }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  TFileProcs fProcs;
  void* fUser;
};

}  // namespace

std::unique_ptr<TInputIO> TInputIO::OpenFile(const std::string& iPath, uint64_t iOffset, uint64_t iLength,
                                              int& oError) {
  // Only regular files have the size and random access decoding relies on.
  int error = 0;
  std::unique_ptr<TGuardedFile> file = TGuardedFile::Open(iPath, GuardedFileTimeout(), error);
  if (!file) {
    oError = error == ETIMEDOUT ? ERROR_FILETIMEOUT : ERROR_FILEOPEN;
    return nullptr;
  }
  uint64_t size = file->Size();
  // An offset past the end gives an empty input, not an error.
  if (iOffset > size) iOffset = size;
  uint64_t length = size - iOffset;
  // A length of 0 means up to the end. For a file of 1000 bytes and offset 200, lengths 0 and 5000
  // both give 800, and 300 stays 300.
  if (iLength != 0 && iLength < length) length = iLength;
  oError = ERROR_OK;
  auto input = std::make_unique<TFileInput>(std::move(file), iOffset, length);
  input->fName = iPath;
  return input;
}

std::unique_ptr<TInputIO> TInputIO::OpenMemory(const void* iData, uint64_t iOffset, uint64_t iLength) {
  return std::make_unique<TMemoryInput>(static_cast<const uint8_t*>(iData) + iOffset, iLength);
}

std::unique_ptr<TInputIO> TInputIO::OpenUser(const TFileProcs& iProcs, void* iUser) {
  return std::make_unique<TUserInput>(iProcs, iUser);
}

int TInputIO::ReadAt(uint64_t iPosition, void* oBuffer, int iSize) {
  if (!Seek(iPosition)) return -1;
  int total = 0;
  auto* out = static_cast<uint8_t*>(oBuffer);
  // Read may deliver less than asked, so it is repeated until the request is filled. An error ends
  // the loop just as the end of the data does: the result is then the bytes gathered so far, and
  // -1 comes only from a failed seek.
  while (total < iSize) {
    int r = Read(out + total, iSize - total);
    if (r <= 0) break;
    total += r;
  }
  return total;
}

}  // namespace tessaron::alib::detail
