// Virtual WAV files: an 84-byte RF64 WAVE header made in memory in front of
// raw interleaved sample data (TVirtualWAVFile) or of silence that is never
// stored (TSilenceFileData), so that the audio library plays them as files.
#pragma once

#include <array>
#include <cstdint>

#include "framework/UpdateObject.h"
#include "interfaces/FileData.h"

namespace tessaron {

class TBaseVirtualWAVFile : public TUpdateObject, public virtual IFileData {
 public:
  static constexpr int32_t HeaderSize = 84;

  // Raises ERangeError when the channel count or the block align do not
  // fit 16 bits, or the byte rate is negative or does not fit 32 bits.
  TBaseVirtualWAVFile(const TRef<IInstanceData>& iInstance, int32_t iSampleRate, int32_t iChannelCount,
                      TSampleFormat iSampleFormat);

  // The header and all of the sample data.
  int64_t GetSize() override;
  int64_t GetDownloadPosition() override { return GetSize(); }
  void WaitForPosition(int64_t iPosition) override {}
  bool WaitForPositionTimeout(int64_t iPosition, uint32_t iTimeoutMs) override { return true; }
  // Header bytes from the header, the rest from the sample data; a negative
  // offset or count raises ERangeError.
  int32_t Read(int64_t iOffset, void* iBuffer, int32_t iCount) override;

  int32_t GetSampleRate() const noexcept { return fSampleRate; }
  int32_t GetChannelCount() const noexcept { return fChannelCount; }
  TSampleFormat GetSampleFormat() const noexcept { return fSampleFormat; }
  // Bytes of one frame (one sample of every channel).
  int32_t GetBlockAlign() const noexcept { return fBlockAlign; }

 protected:
  // The size of the sample data in bytes.
  virtual int64_t GetSampleDataSize() = 0;
  // Up to iCount bytes of sample data at iOffset; the number read.
  virtual int32_t ReadSampleData(int64_t iOffset, void* iBuffer, int32_t iCount) = 0;
  // Computes the header from the format and the sample data size as it is
  // now; the derived constructors call it last.
  void BuildHeader();

  int32_t fSampleRate;
  int32_t fChannelCount;
  TSampleFormat fSampleFormat;
  int32_t fHeaderSize = HeaderSize;
  int32_t fBlockAlign = 0;
  int64_t fByteRate = 0;
  std::array<uint8_t, HeaderSize> fHeader{};
};

// Raw interleaved samples from other file data.
class TVirtualWAVFile : public TBaseVirtualWAVFile {
 public:
  TVirtualWAVFile(const TRef<IInstanceData>& iInstance, int32_t iSampleRate, int32_t iChannelCount,
                  TSampleFormat iSampleFormat, const TRef<IFileData>& iSampleData);

 protected:
  int64_t GetSampleDataSize() override;
  int32_t ReadSampleData(int64_t iOffset, void* iBuffer, int32_t iCount) override;

 private:
  TRef<IFileData> fSampleData;
};

// Silence of a given length: 16-bit stereo at 44100 Hz, all zero.  The data
// is a whole number of frames (the duration's frames, truncated), so a
// player never meets half a frame at the end.
class TSilenceFileData : public TBaseVirtualWAVFile {
 public:
  TSilenceFileData(const TRef<IInstanceData>& iInstance, double iDuration);

  double GetDuration() const noexcept { return fDuration; }

 protected:
  int64_t GetSampleDataSize() override { return fSampleDataSize; }
  int32_t ReadSampleData(int64_t iOffset, void* iBuffer, int32_t iCount) override;

 private:
  double fDuration;
  int64_t fSampleDataSize = 0;
};

}  // namespace tessaron
