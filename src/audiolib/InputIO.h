// The bytes a stream decodes: a file (or part of one), memory, or the
// caller's file procedures.  One position, used by one thread at a time: the
// creating thread while the stream opens (probing, tags), then its reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audiolib/AudioLib.h"

namespace tessaron::alib::detail {

class TInputIO {
 public:
  virtual ~TInputIO() = default;
  // oError: ERROR_FILEOPEN when the file cannot be opened, ERROR_FILETIMEOUT
  // when its file system did not answer in time.
  static std::unique_ptr<TInputIO> OpenFile(const std::string& iPath, uint64_t iOffset, uint64_t iLength,
                                            int& oError);
  static std::unique_ptr<TInputIO> OpenMemory(const void* iData, uint64_t iOffset, uint64_t iLength);
  // The procedures' Close is called when the object goes.
  static std::unique_ptr<TInputIO> OpenUser(const TFileProcs& iProcs, void* iUser);

  // Reads from the current position: the bytes read, 0 at the end, -1 on error.
  virtual int Read(void* oBuffer, int iSize) = 0;
  virtual bool Seek(uint64_t iPosition) = 0;
  // -1 when unknown.
  virtual int64_t Size() = 0;
  uint64_t Tell() const { return fPosition; }
  // Whether a read of the caller's procedure is in progress (it may block
  // while the data is still arriving).
  bool InUserRead() const { return fInUserRead.load(std::memory_order_acquire); }
  virtual bool IsUser() const { return false; }
  // The data may still be arriving (the caller's procedures buffer a
  // download): opening reads nothing beyond the start of the audio, so that
  // it does not wait for the rest.
  bool IsProgressive() const { return fProgressive; }
  void SetProgressive(bool iValue) { fProgressive = iValue; }
  // The file's name, when it has one.
  const std::string& Name() const { return fName; }

  // Reads iSize bytes at iPosition (fewer at the end); moves the position.
  int ReadAt(uint64_t iPosition, void* oBuffer, int iSize);
  // From any thread: a file's read in progress and every later one fail at
  // once (the stream is being freed and its reader must not wait).
  virtual void Abort() {}

 protected:
  uint64_t fPosition = 0;
  bool fProgressive = false;
  std::string fName;
  std::atomic<bool> fInUserRead{false};
};

}  // namespace tessaron::alib::detail
