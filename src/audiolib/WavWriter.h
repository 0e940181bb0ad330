// Writes PCM WAV files: 8-, 16-, 24- or 32-bit integer or 32-bit float
// samples.  The header has the same length in every form, so the sizes are
// filled in place when the file is finished; a file whose data passes 4 GB
// becomes RF64: the reserved "JUNK" chunk after "WAVE" turns into the
// "ds64" chunk that holds the 64-bit sizes, and the 32-bit sizes read
// 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <string>

namespace tessaron::alib::detail {

struct TWavFormat {
  uint32_t Rate = 44100;
  uint32_t Chans = 2;
  uint32_t Bits = 16;  // 8, 16, 24 or 32
  bool Float = false;  // 32-bit IEEE float samples
  uint32_t BlockAlign() const { return Chans * (Bits / 8); }
};

// The header of a file with iDataBytes bytes of samples.  iStreaming: for
// a pipe, whose size nobody can fill in later (every size 0xFFFFFFFF).
// iForceRF64: the RF64 form whatever the size.
std::string WavHeader(const TWavFormat& iFormat, uint64_t iDataBytes, bool iStreaming = false,
                      bool iForceRF64 = false);

class TWavWriter {
 public:
  TWavWriter() = default;
  ~TWavWriter();
  TWavWriter(const TWavWriter&) = delete;
  TWavWriter& operator=(const TWavWriter&) = delete;

  // Creates (or truncates) the file and writes a provisional header; false
  // with errno set when the file cannot be made.
  bool Open(const std::string& iPath, const TWavFormat& iFormat);
  // Appends sample bytes; false with errno set on a write error.
  bool Write(const void* iData, size_t iLength);
  // Pads the data to an even length, writes the final header and closes
  // the file.  False with errno set when that fails.
  bool Finish();
  bool IsOpen() const { return fFile >= 0; }
  uint64_t DataBytes() const { return fDataBytes; }
  // Counts bytes as if written, so that tests reach the RF64 form without
  // writing 4 GB.
  void AddUnwrittenBytesForTest(uint64_t iBytes) { fDataBytes += iBytes; }

 private:
  bool WriteAll(const void* iData, size_t iLength);
  int fFile = -1;
  TWavFormat fFormat;
  uint64_t fDataBytes = 0;
};

}  // namespace tessaron::alib::detail
