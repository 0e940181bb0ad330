/*
 * Presents a header held in memory and sample data from elsewhere as one continuous range of
 * bytes. A derived constructor first settles where its samples come from and how many there are,
 * then has the base build the header from that. Read serves the header part itself and asks the
 * derived class for the rest, with offsets counted from the first sample byte.
 */
#include "app/VirtualWAVFile.h"

#include "framework/UpdateScope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessaron {

namespace {

void Put(uint8_t* ioPlace, const char* iText) { std::memcpy(ioPlace, iText, 4); }
// Low byte first, as WAVE files need, whatever the byte order of the machine: 0x1234 is stored as
// 34 12.
void Put16(uint8_t* ioPlace, uint32_t iValue) {
  ioPlace[0] = uint8_t(iValue);
  ioPlace[1] = uint8_t(iValue >> 8);
}
void Put32(uint8_t* ioPlace, uint32_t iValue) {
  for (int i = 0; i < 4; ++i) ioPlace[i] = uint8_t(iValue >> (8 * i));
}
void Put64(uint8_t* ioPlace, uint64_t iValue) {
  for (int i = 0; i < 8; ++i) ioPlace[i] = uint8_t(iValue >> (8 * i));
}

}  // namespace

TBaseVirtualWAVFile::TBaseVirtualWAVFile(const TRef<IInstanceData>& iInstance, int32_t iSampleRate,
                                         int32_t iChannelCount, TSampleFormat iSampleFormat)
    : TUpdateObject(iInstance), fSampleRate(iSampleRate), fChannelCount(iChannelCount), fSampleFormat(iSampleFormat) {
  // Worked out in 64 bits so that the check below sees the true products. 16-bit stereo at 44100
  // Hz gives 4 bytes a frame and 176400 a second; 16384 float channels give 65536 and are refused.
  const int64_t bytesPerSample = iSampleFormat == sfFloat ? 4 : 2;
  const int64_t blockAlign = int64_t(iChannelCount) * bytesPerSample;
  const int64_t byteRate = int64_t(iSampleRate) * blockAlign;
  if (iChannelCount < 0 || iChannelCount > 0xFFFF || blockAlign > 0xFFFF || byteRate < 0 ||
      byteRate > std::numeric_limits<uint32_t>::max())
    throw ERangeError("Range check error");
  fBlockAlign = int32_t(blockAlign);
  fByteRate = byteRate;
}

// Calls the virtual GetSampleDataSize, so it cannot run in the base constructor, where the derived
// part does not exist yet.
void TBaseVirtualWAVFile::BuildHeader() {
  TUpdateScope update(*this);
  const uint64_t dataSize = uint64_t(std::max<int64_t>(0, GetSampleDataSize()));
  uint8_t* h = fHeader.data();
  Put(h + 0, "RF64");
  // In RF64 this value sends the reader to the 64-bit size in the "ds64" chunk, so the data may
  // exceed 4 GB; the "data" chunk below does the same.
  Put32(h + 4, 0xFFFFFFFFu);
  Put(h + 8, "WAVE");
  Put(h + 12, "ds64");
  Put32(h + 16, 32);
  Put64(h + 20, dataSize + 76);  // the whole size less the first 8 bytes
  Put64(h + 28, dataSize);
  Put64(h + 36, 0);  // sample count
  Put32(h + 44, 0);  // table length
  Put32(h + 48, 0);
  Put(h + 52, "fmt ");
  Put32(h + 56, 16);
  // The WAVE format tags: 3 for floating point, 1 for integer PCM.
  Put16(h + 60, fSampleFormat == sfFloat ? 3 : 1);
  Put16(h + 62, uint32_t(fChannelCount));
  Put32(h + 64, uint32_t(fSampleRate));
  Put32(h + 68, uint32_t(fByteRate));
  Put16(h + 72, uint32_t(fBlockAlign));
  Put16(h + 74, fSampleFormat == sfFloat ? 32 : 16);
  Put(h + 76, "data");
  Put32(h + 80, 0xFFFFFFFFu);
}

int64_t TBaseVirtualWAVFile::GetSize() {
  TReadScope read(*this);
  return fHeaderSize + GetSampleDataSize();
}

int32_t TBaseVirtualWAVFile::Read(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset < 0 || iCount < 0) throw ERangeError("Range check error");
  TUpdateScope update(*this);
  auto* out = static_cast<uint8_t*>(iBuffer);
  int32_t copied = 0;
  if (iOffset < fHeaderSize) {
    copied = int32_t(std::min<int64_t>(iCount, fHeaderSize - iOffset));
    std::memcpy(out, fHeader.data() + iOffset, size_t(copied));
  }
  const int32_t rest = iCount - copied;
  if (rest <= 0) return copied;
  // Reading 100 bytes at offset 80 copies 4 from the header, then asks for 96 at sample offset 80
  // + 4 - 84 = 0.
  const int64_t sampleOffset = iOffset + copied - fHeaderSize;
  int32_t n = ReadSampleData(sampleOffset, out + copied, rest);
  // A negative result from the samples must not reduce the count of header bytes already copied.
  return copied + std::max(0, n);
}

// ---- TVirtualWAVFile -------------------------------------------------------

TVirtualWAVFile::TVirtualWAVFile(const TRef<IInstanceData>& iInstance, int32_t iSampleRate, int32_t iChannelCount,
                                 TSampleFormat iSampleFormat, const TRef<IFileData>& iSampleData)
    : TBaseVirtualWAVFile(iInstance, iSampleRate, iChannelCount, iSampleFormat), fSampleData(iSampleData) {
  // Checked before BuildHeader, which asks fSampleData for its size.
  if (!fSampleData) throw EInvalidPointer("Virtual WAV file needs sample data");
  BuildHeader();
}

int64_t TVirtualWAVFile::GetSampleDataSize() { return fSampleData->GetSize(); }

int32_t TVirtualWAVFile::ReadSampleData(int64_t iOffset, void* iBuffer, int32_t iCount) {
  return fSampleData->Read(iOffset, iBuffer, iCount);
}

// ---- TSilenceFileData ------------------------------------------------------

TSilenceFileData::TSilenceFileData(const TRef<IInstanceData>& iInstance, double iDuration)
    : TBaseVirtualWAVFile(iInstance, 44100, 2, sf16bit), fDuration(iDuration) {
  // Whole frames only: a byte count that is no multiple of the frame size
  // would end the data in the middle of a sample.  The tiny allowance keeps
  // a duration such as 2.3 s (101429.99999... frames in binary) at its
  // intended frame count.
  double frames =
      std::isfinite(iDuration) && iDuration > 0 ? std::floor(iDuration * fSampleRate + 1e-6) : 0.0;
  // Keeps the conversion to int64_t and the multiplication by 4 bytes a frame within range for
  // huge durations.
  constexpr double MaxFrames = double(std::numeric_limits<int64_t>::max() / 8);
  frames = std::min(frames, MaxFrames);
  // 2.3 s gives 101430 frames and 405720 bytes; a zero, negative or non-finite duration gives
  // none, leaving just the header. Must be set before BuildHeader reads it.
  fSampleDataSize = int64_t(frames) * fBlockAlign;
  BuildHeader();
}

// Zeros are written straight into the caller's buffer, cut off at the end of the data, so a long
// silence takes no memory.
int32_t TSilenceFileData::ReadSampleData(int64_t iOffset, void* iBuffer, int32_t iCount) {
  if (iOffset >= fSampleDataSize || iCount <= 0) return 0;
  int32_t n = int32_t(std::min<int64_t>(iCount, fSampleDataSize - iOffset));
  std::memset(iBuffer, 0, size_t(n));
  return n;
}

}  // namespace tessaron
