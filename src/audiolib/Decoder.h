// Decoding on FFmpeg (libavformat, libavcodec, libswresample), exact to the
// sample: encoder delay and padding are removed, positions count decoded
// frames from the first real one, and a seek lands on the exact frame (the
// demuxer seeks to a point before it, then decoding discards up to it).
// Output is interleaved 32-bit float at the stream's first rate and channel
// count.  Used by one thread at a time; FFmpeg stays behind this header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audiolib/InputIO.h"

namespace tessaron::alib::detail {

// What the pre-scan of an input found: its exact length and the demuxer's
// complete seek index (defined with the decoder; FFmpeg's types stay there).
struct TScanResult;

class TDecoder {
 public:
  // Opens a local input (iInput) or a network address (iURL, http, https or
  // ftp).  On failure returns nullptr with the library error in oError.
  // iScan, a pre-scan of the same input by another decoder, stands in for a
  // scan of this one: the length and seek index are taken over, so a seek
  // anywhere goes straight to its point.  It is ignored when the input's
  // size is not the one scanned.
  static std::unique_ptr<TDecoder> Open(std::unique_ptr<TInputIO> iInput, const std::string& iURL,
                                        uint32_t iURLOffset, uint32_t iFlags, int& oError,
                                        std::shared_ptr<const TScanResult> iScan = nullptr);
  ~TDecoder();

  // What a local file holds, told by the demuxer from its start: an audio
  // stream with a rate and channels, none (the bytes are no audio format the
  // library reads, or a container without audio), or nothing readable (the
  // file cannot be opened).  The length need not be known.
  enum class TContent { Audio, NoAudio, Unreadable };
  static TContent ProbeFile(const std::string& iPath);

  uint32_t Rate() const;
  uint32_t Chans() const;
  uint32_t CType() const;
  uint32_t OrigRes() const;
  // Length in frames (-1 unknown) and whether it is exact.
  int64_t Length() const;
  bool LengthExact() const;
  bool Seekable() const;
  bool IsNetwork() const;
  std::string FormatName() const;
  // The pre-scan of the input (made or taken over at the opening), or null.
  std::shared_ptr<const TScanResult> ScanResult() const;

  // Decodes up to iFrames frames; returns the frames written, fewer only at
  // the end of the stream (or after an unrecoverable error).
  int Read(float* oBuffer, int iFrames);
  bool AtEnd() const;
  // Seeks to the exact frame; false when the input cannot seek there.
  bool Seek(uint64_t iFrame);
  // The frame that Read delivers next.
  uint64_t Position() const;

  // Network streams: a new ICY meta data block since the last call.
  bool TakeMeta(std::string& oMeta);
  // The ICY headers as "name:value" lines.
  std::string IcyHeaders() const;
  // Local inputs (for reading tags before decoding starts).
  TInputIO* Input() const;
  // From another thread: makes waiting network operations give up.
  void Abort();
  // Network streams: the count of bytes the connection has delivered, kept
  // up to date while the decoder reads (readable from any thread).
  std::shared_ptr<std::atomic<uint64_t>> NetworkBytes() const;

 private:
  TDecoder();
  struct TImpl;
  std::unique_ptr<TImpl> f;
};

}  // namespace tessaron::alib::detail
