/*
 * Pulls each block of a stream from a user's callback, splits the result into a byte count and an
 * end bit, and remembers the end so that the callback is not called again after it.
 */
#include "audiolib/ProcChannel.h"

#include <algorithm>

#include "audiolib/RealTimeChecks.h"

namespace tessaron::alib::detail {

TProcChannel::TProcChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iBytesPerSample,
                           TStreamProc iProc, void* iUser)
    : TChannel(iRate, iChans, iFlags, CTYPE_STREAM, iBytesPerSample), fProc(iProc), fUser(iUser) {
  fScratch.reset(new uint8_t[size_t(kScratchFrames) * BytesPerFrame()]);
}

int TProcChannel::RenderSource(float* oBuffer, int iFrames, bool) noexcept {
  if (fEndSeen) return -1;
  const uint32_t frameBytes = BytesPerFrame();
  const int frames = std::min(iFrames, kScratchFrames);
  // Four-byte samples need no conversion, so the procedure then writes straight into oBuffer.
  uint8_t* dest = BytesPerSample() == 4 ? reinterpret_cast<uint8_t*>(oBuffer) : fScratch.get();
  uint32_t result = 0;
  try {
    {
      TUserProcScope user;
      result = fProc(GetHandle(), dest, uint32_t(frames) * frameBytes, fUser);
    }
  } catch (...) {
    result = STREAMPROC_END;
  }
  if (result == NO_DATA) result = STREAMPROC_END;
  const bool end = (result & STREAMPROC_END) != 0;
  uint32_t bytes = std::min<uint32_t>(result & ~STREAMPROC_END, uint32_t(frames) * frameBytes);
  int got = int(bytes / frameBytes);
  if (end) fEndSeen = true;
  if (got > 0 && BytesPerSample() != 4) FormatToFloat(fScratch.get(), oBuffer, size_t(got) * Chans(), BytesPerSample());
  // Data returned together with the end bit is still delivered; the -1 then comes from the next
  // call.
  if (got == 0 && end) return -1;
  return got;
}

}  // namespace tessaron::alib::detail
