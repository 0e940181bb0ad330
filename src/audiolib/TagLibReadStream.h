// A read-only TagLib stream over a positional read, so that TagLib reads a
// file's tags through the program's own inputs (the audio library's file
// input, the guarded file read of a share that may stop answering) instead
// of opening the file itself.  Writes are ignored: the stream is read-only.
//
// Threads: one reader at a time, like every TagLib stream.
#pragma once

#include <taglib/tiostream.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tessaron {

class TTagLibReadStream : public TagLib::IOStream {
 public:
  // iSize below 0: the length is not known, reads go on until one fails.
  TTagLibReadStream(std::string iName, int64_t iSize) : fName(std::move(iName)), fSize(iSize) {}

  TagLib::FileName name() const override { return fName.c_str(); }
  TagLib::ByteVector readBlock(unsigned long iLength) override {
    if (iLength == 0) return {};
    if (fSize >= 0 && fPosition >= fSize) return {};
    size_t count = iLength;
    if (fSize >= 0) count = size_t(std::min<int64_t>(int64_t(count), fSize - fPosition));
    // A broken length field must not make TagLib ask for gigabytes at once.
    count = std::min<size_t>(count, size_t(64) << 20);
    TagLib::ByteVector data(static_cast<unsigned int>(count), 0);
    const int64_t read = ReadAt(uint64_t(fPosition), data.data(), count);
    if (read <= 0) return {};
    data.resize(static_cast<unsigned int>(read));
    fPosition += read;
    return data;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  void seek(long iOffset, Position iFrom) override {
    const int64_t base = iFrom == Beginning ? 0 : iFrom == Current ? fPosition : std::max<int64_t>(fSize, 0);
    fPosition = std::max<int64_t>(0, base + iOffset);
  }
  void clear() override {}
  long tell() const override { return long(fPosition); }
  long length() override { return long(std::max<int64_t>(fSize, 0)); }
  void truncate(long) override {}

 protected:
  // Up to iCount bytes at iPosition into oBuffer; 0 or less at the end or
  // on an error.
  virtual int64_t ReadAt(uint64_t iPosition, void* oBuffer, size_t iCount) = 0;

 private:
  std::string fName;
  int64_t fSize;
  int64_t fPosition = 0;
};

}  // namespace tessaron
