// Plain byte streams beneath the file data: a file on disk, a block of
// memory, and a temporary file that deletes itself.  They are owned objects
// without a lock of their own; the file data classes guard them.  Positions
// and sizes are 64-bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/Exceptions.h"
#include "interfaces/FileData.h"

namespace tessaron {

// A file could not be opened or created.
TESSARON_DECLARE_EXCEPTION(EFOpenError, EInOutError);

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Up to iCount bytes from the position; 0 at the end.
  virtual int32_t Read(void* iBuffer, int32_t iCount) = 0;
  // At the position; the number written (a failure raises EInOutError).
  virtual int32_t Write(const void* iBuffer, int32_t iCount) = 0;
  // The new position; a position before 0 raises EInOutError.
  virtual int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) = 0;
  virtual int64_t GetSize() = 0;

  int64_t GetPosition() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t iValue) { Seek(iValue, soFromBeginning); }
  // Reads exactly iCount bytes or raises EInOutError.
  void ReadBuffer(void* iBuffer, int32_t iCount);
  // Writes exactly iCount bytes or raises EInOutError.
  void WriteBuffer(const void* iBuffer, int32_t iCount);
};

// How a file is opened.
enum TFileOpenMode : int32_t {
  fomOpenRead = 0,       // existing file, read only
  fomOpenReadWrite = 1,  // existing file, read and write
  fomCreate = 2,         // created or emptied, read and write
};

// What others may do with the file while it is open.  The locks are
// advisory (flock): they hold against every program that asks for a lock
// (such as this one when it writes tags), not against one that writes
// without asking.
enum TFileShareMode : int32_t {
  fsmDenyNone = 0,   // no lock
  fsmDenyWrite = 1,  // a shared lock, held while open: no exclusive lock can be had
  fsmExclusive = 2,  // an exclusive lock, held while open
};

class TFileStream : public TStream {
 public:
  // Raises EFOpenError ("Cannot open file "%s". <reason>" or "Cannot create
  // file ...") when the file cannot be opened, or cannot get its lock
  // ("... The file is in use by another process.").
  TFileStream(const std::string& iFilename, TFileOpenMode iMode, TFileShareMode iShare = fsmDenyNone);
  ~TFileStream() override;

  int32_t Read(void* iBuffer, int32_t iCount) override;
  int32_t Write(const void* iBuffer, int32_t iCount) override;
  int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) override;
  int64_t GetSize() override;

  const std::string& GetFileName() const noexcept { return fFilename; }
  int GetHandle() const noexcept { return fHandle; }

 private:
  std::string fFilename;
  int fHandle = -1;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  int32_t Read(void* iBuffer, int32_t iCount) override;
  int32_t Write(const void* iBuffer, int32_t iCount) override;
  int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) override;
  int64_t GetSize() override { return int64_t(fData.size()); }

  const std::vector<uint8_t>& Data() const noexcept { return fData; }

 private:
  std::vector<uint8_t> fData;
  int64_t fPosition = 0;
};

// A file stream that deletes its file when it is destroyed.
class TTempFileStream : public TFileStream {
 public:
  TTempFileStream(const std::string& iFilename, TFileOpenMode iMode, TFileShareMode iShare = fsmDenyNone)
      : TFileStream(iFilename, iMode, iShare) {}
  ~TTempFileStream() override;
};

// A new name in the system's temporary folder: "Tessaron-", a new GUID in
// braces, then iExtension (".tmp" for example).
std::string CreateTempFileName(const std::string& iExtension);

}  // namespace tessaron
