// Streams whose data comes from the caller: a procedure stream (the stream
// procedure is called on the consumer's thread for each block, and must
// not block) and a dummy stream (no data of its own; ChannelGetData runs its
// DSPs and effects over the caller's data).
#pragma once

#include <memory>

#include "audiolib/Channel.h"

namespace tessaron::alib::detail {

class TProcChannel : public TChannel {
 public:
  TProcChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iBytesPerSample, TStreamProc iProc,
               void* iUser);

 protected:
  int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept override;

 private:
  static constexpr int kScratchFrames = 4096;
  TStreamProc fProc;
  void* fUser;
  bool fEndSeen = false;  // consumer side
  std::unique_ptr<uint8_t[]> fScratch;
};

class TDummyChannel : public TChannel {
 public:
  TDummyChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iBytesPerSample)
      : TChannel(iRate, iChans, iFlags, CTYPE_STREAM_DUMMY, iBytesPerSample) {}

 protected:
  int RenderSource(float*, int, bool) noexcept override { return 0; }
  bool IsDummy() const override { return true; }
};

}  // namespace tessaron::alib::detail
