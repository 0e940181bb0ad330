/*
 * Builds WAV headers as byte strings and writes sample files whose size is known only at the end.
 * Open puts down a header for zero bytes, Write appends samples and counts them in fDataBytes, and
 * Finish pads the data, overwrites the header in place and closes the file. The overwrite works
 * because WavHeader gives one length per format, whatever the data size.
 */
#include "audiolib/WavWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessaron::alib::detail {

namespace {
void Put16(std::string& s, uint16_t v) {
  s.push_back(char(v & 0xFF));
  s.push_back(char(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, uint32_t(v & 0xFFFFFFFFu));
  Put32(s, uint32_t(v >> 32));
}
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
}  // namespace

std::string WavHeader(const TWavFormat& iFormat, uint64_t iDataBytes, bool iStreaming, bool iForceRF64) {
  const uint32_t align = iFormat.BlockAlign();
  const uint64_t frames = align ? iDataBytes / align : 0;
  const uint64_t pad = iDataBytes & 1;
  // Chunks after "WAVE": JUNK/ds64 (8 + 28), fmt (8 + 16, or 8 + 18 for
  // float), fact for float (8 + 4), the data chunk's head (8).
  const uint32_t fmtSize = iFormat.Float ? 18 : 16;
  // This makes 80 bytes for integer samples and 94 for float.
  const uint64_t headerSize = 12 + 36 + 8 + fmtSize + (iFormat.Float ? 12 : 0) + 8;
  // Leaves out the first 8 bytes of the file and counts the pad byte: 5 bytes of integer data give
  // 72 + 5 + 1 = 78, while the data chunk's own size stays 5.
  const uint64_t riffSize = headerSize - 8 + iDataBytes + pad;
  const bool rf64 = !iStreaming && (iForceRF64 || riffSize > 0xFFFFFFFFu);

  std::string h;
  h.reserve(size_t(headerSize));
  h += rf64 ? "RF64" : "RIFF";
  Put32(h, rf64 || iStreaming ? kUnknown : uint32_t(riffSize));
  h += "WAVE";
  if (rf64) {
    h += "ds64";
    // Three 64-bit sizes and one 32-bit count, the same length as the JUNK body.
    Put32(h, 28);
    Put64(h, riffSize);
    Put64(h, iDataBytes);
    Put64(h, frames);
    Put32(h, 0);  // no table of other chunk sizes
  } else {
    h += "JUNK";
    Put32(h, 28);
    h.append(28, '\0');
  }
  h += "fmt ";
  Put32(h, fmtSize);
  Put16(h, iFormat.Float ? 3 : 1);
  Put16(h, uint16_t(iFormat.Chans));
  Put32(h, iFormat.Rate);
  Put32(h, iFormat.Rate * align);
  Put16(h, uint16_t(align));
  Put16(h, uint16_t(iFormat.Bits));
  if (iFormat.Float) {
    Put16(h, 0);  // no extension
    h += "fact";
    Put32(h, 4);
    Put32(h, rf64 || iStreaming || frames > 0xFFFFFFFFu ? kUnknown : uint32_t(frames));
  }
  h += "data";
  Put32(h, rf64 || iStreaming ? kUnknown : uint32_t(iDataBytes));
  return h;
}

TWavWriter::~TWavWriter() {
  // The result is lost here; a caller that must know of a write error calls Finish itself.
  if (fFile >= 0) Finish();
}

bool TWavWriter::WriteAll(const void* iData, size_t iLength) {
  const auto* p = static_cast<const uint8_t*>(iData);
  while (iLength > 0) {
    // The system may take only part of the data, so the loop goes on from there.
    ssize_t n = ::write(fFile, p, iLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    iLength -= size_t(n);
  }
  return true;
}

bool TWavWriter::Open(const std::string& iPath, const TWavFormat& iFormat) {
  if (fFile >= 0) {
    errno = EBUSY;
    return false;
  }
  // Checked before the file is opened, so a bad format never truncates an existing file.
  if (iFormat.Chans == 0 || iFormat.Chans > 0xFFFF || iFormat.Rate == 0 ||
      (iFormat.Float ? iFormat.Bits != 32 : (iFormat.Bits % 8 != 0 || iFormat.Bits == 0 || iFormat.Bits > 32))) {
    errno = EINVAL;
    return false;
  }
  fFile = ::open(iPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fFile < 0) return false;
  fFormat = iFormat;
  fDataBytes = 0;
  const std::string header = WavHeader(fFormat, 0);
  if (!WriteAll(header.data(), header.size())) {
    // Closing may change errno, so the write's error is kept and put back.
    const int error = errno;
    ::close(fFile);
    fFile = -1;
    errno = error;
    return false;
  }
  return true;
}

bool TWavWriter::Write(const void* iData, size_t iLength) {
  if (fFile < 0) {
    errno = EBADF;
    return false;
  }
  if (!WriteAll(iData, iLength)) return false;
  fDataBytes += iLength;
  return true;
}

bool TWavWriter::Finish() {
  if (fFile < 0) {
    errno = EBADF;
    return false;
  }
  bool ok = true;
  int error = 0;
  // The pad byte is not added to fDataBytes, so the header still states the odd size.
  if (fDataBytes & 1) {
    const char zero = 0;
    if (!WriteAll(&zero, 1)) {
      ok = false;
      error = errno;
    }
  }
  const std::string header = WavHeader(fFormat, fDataBytes);
  if (ok) {
    size_t done = 0;
    while (done < header.size()) {
      ssize_t n = ::pwrite(fFile, header.data() + done, header.size() - done, off_t(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        error = errno;
        break;
      }
      done += size_t(n);
    }
  }
  if (::close(fFile) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // Cleared even when closing failed, so that the descriptor is not closed twice.
  fFile = -1;
  if (!ok) errno = error;
  return ok;
}

}  // namespace tessaron::alib::detail
