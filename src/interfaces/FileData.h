// Random-access file data and the program's own stream interface.
//
// Audio sources read every file through IFileData: a size, a count of bytes
// already there, a wait for more and a read at an offset.  The data may be
// a local file, a copy in memory or in a temporary file, a download that is
// still arriving, or bytes made up on the fly (virtual WAV files, silence).
// IStream is a stream view with its own position over such data; it is
// what the audio library's file procedures (length, read, seek) call.
//
// Offsets and sizes are 64-bit everywhere, so files over 2 GB work.
#pragma once

#include <cstdint>

#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Interface.h"

namespace tessaron {

// Where a seek counts from.
enum TSeekOrigin : int32_t {
  soFromBeginning = 0,
  soFromCurrent = 1,
  soFromEnd = 2,
};

// Sample formats of raw sample data.
enum TSampleFormat : int32_t {
  sfFloat = 0,  // 32-bit IEEE float samples
  sf16bit = 1,  // 16-bit signed integer samples
};

// A read waited for data that did not arrive in time.
TESSARON_DECLARE_EXCEPTION(EReadTimeout, EInOutError);

// How long a read waits for data still arriving unless told otherwise.
constexpr uint32_t DEFAULT_FILEDATA_READ_TIMEOUT = 30000;

class IStream;

// Random-access bytes of a file that may still be arriving.
class IFileData : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A37A6D96-AB33-4A42-8DE8-212C6DED6FFC}");
  // The total size; -1 while a download has not announced it.
  virtual int64_t GetSize() = 0;
  // The number of bytes already available from the start (readable without waiting).
  virtual int64_t GetDownloadPosition() = 0;
  // Waits until the bytes up to iPosition are available, or no more will
  // come (the data is complete).  A failed download raises its error.
  virtual void WaitForPosition(int64_t iPosition) = 0;
  // Up to iCount bytes at iOffset into iBuffer; the number read (fewer at
  // the end of the data).  Data still arriving is waited for; a download
  // that delivered nothing at iOffset within its read time-out raises
  // EReadTimeout.
  virtual int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) = 0;
  // As WaitForPosition, but gives up after iTimeoutMs (on the program's
  // clock; INFINITE waits as long as it takes).  True when the bytes are
  // there or the data is complete, false on time-out.  Data that never
  // waits answers true at once.
  virtual bool WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) {
    WaitForPosition(iPosition);
    return true;
  }
};

// File data that grows at its end (a download or copy in progress).
class IWritableFileData : public virtual IFileData {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{72BFC274-76A6-4EF0-AA18-E40D08876870}");
  // Adds iCount bytes at the end; the number written.
  virtual int32_t Append(const void* iBuffer, int32_t iCount) = 0;
  // Adds everything iSource delivers from its position to its end.
  virtual void AppendFrom(const TRef<IStream>& iSource) = 0;
};

// The program's stream interface (not the operating system's): a position
// over bytes, with a lock that a caller may hold across several calls.
class IStream : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{01B2CFDE-9214-4753-A178-FA565DF7C92E}");
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // The new position (64-bit); views of file data clamp it to 0 .. size.
  virtual int64_t Seek(int64_t iOffset, TSeekOrigin iOrigin) = 0;
  // Up to iCount bytes from the position, which advances by the number
  // read; 0 at the end.  A view of data still arriving waits for it up to
  // the read time-out; when nothing came by then it raises EReadTimeout.
  virtual int32_t Read(void* iBuffer, int32_t iCount) = 0;
  // The size; -1 while a download has not announced it.
  virtual int64_t GetSize() = 0;
  // How long a read waits for data still arriving (milliseconds on the
  // program's clock; INFINITE: no limit).  Streams over data that is all
  // there never wait.
  virtual uint32_t GetReadTimeout() { return INFINITE; }
  virtual void SetReadTimeout(uint32_t iTimeoutMs) {}
};

class IWritableStream : public virtual IStream {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A085299F-E45A-498C-9551-173BF81A8571}");
  // At the position, which advances; the number written.
  virtual int32_t Write(const void* iBuffer, int32_t iCount) = 0;
  // At the end; the number written.
  virtual int32_t Append(const void* iBuffer, int32_t iCount) = 0;
  // Writes everything iSource delivers from its position on, at the position.
  virtual void CopyFrom(const TRef<IStream>& iSource) = 0;
};

}  // namespace tessaron
