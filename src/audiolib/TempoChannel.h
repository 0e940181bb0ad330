// A tempo stream: a decoding channel (the source) played at another tempo
// and pitch by SoundTouch.  The stream's positions, length and syncs are in
// the source's time: each output frame advances the position by the tempo
// factor, so cue points stay where they are in the item whatever the tempo.
//
// Processing side: RenderSource pulls the source (real-time or offline, as
// its own consumer asks), feeds SoundTouch in small pieces so that its
// buffers stay near the block size, and takes the tempo and pitch from the
// channel's attributes (slides included).  At the source's end the last
// samples are pushed out with silence from a buffer made in advance and the
// output is cut to the length the tempo gives.
//
// Seeks: the API seeks the source first and holds the processing side
// until the tempo stream's own position has been taken, which empties
// SoundTouch; so no sample of the old position follows a seek.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "audiolib/Channel.h"

namespace soundtouch {
class SoundTouch;
}

namespace tessaron::alib::detail {

class TTempoChannel : public TChannel {
 public:
  TTempoChannel(std::shared_ptr<TChannel> iSource, uint32_t iFlags);
  ~TTempoChannel() override;
  bool HasTempo() const override { return true; }
  const char* GetTags(uint32_t iType) override;
  const std::shared_ptr<TChannel>& Source() const { return fSource; }

 protected:
  int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept override;
  void RenderSeekApplied() noexcept override;
  int SourceCanSeek(uint64_t iFrame) const override;
  void SourceSeek(uint64_t iFrame, uint32_t iGen) override;
  int64_t SourceLength() const override { return fSource->LengthFrames(); }
  uint64_t SourceAvailable() const override { return fAvailable.load(std::memory_order_relaxed); }
  void SourceWaitReady(uint32_t iGen) override;
  void SourceClose() override;
  uint64_t RenderPositionAfter(uint64_t iPos, int iFrames) noexcept override;
  uint64_t RenderFramesUntil(uint64_t iFrom, uint64_t iTo) noexcept override;
  double RenderSpeed() const noexcept override { return fFactor; }
  void AttributeChanging(int iIndex, float iValue, bool iSlide) override;

 private:
  void RenderApplySettings() noexcept;
  // Pushes the samples still inside SoundTouch out after the source ended.
  void RenderFlush() noexcept;
  void RenderRestart() noexcept;

  std::shared_ptr<TChannel> fSource;
  const bool fFreeSource;
  // SoundTouch is used by the processing side, which only try-locks it, and
  // by a pitch change on the API side: a new pitch makes SoundTouch design a
  // new anti-alias filter, which allocates, so that is done there.
  std::mutex fEngineLock;
  std::unique_ptr<soundtouch::SoundTouch> fTouch;
  float fTouchPitch = 0;  // the pitch SoundTouch has (under fEngineLock)
  static constexpr int kScratchFrames = 2048;
  static constexpr int kPieceFrames = 1024;
  std::unique_ptr<float[]> fScratch;               // processing side
  std::unique_ptr<float[]> fSilence;               // kSilenceFrames of zeros
  static constexpr int kSilenceFrames = 256;

  // Processing side.
  float fTempo = 0;        // percent in effect
  float fPitchSeen = 0;    // the pitch attribute when last looked at
  double fFactor = 1.0;    // source frames per output frame
  bool fSourceEnded = false;
  bool fClearPending = false;  // a new position: empty SoundTouch first
  bool fFlushed = false;
  double fExpectedOut = 0;  // output frames the input fed since the last seek gives
  uint64_t fOutput = 0;     // output frames delivered since the last seek
  uint64_t fBase = 0;       // the position of the last seek
  uint64_t fFed = 0;        // source frames fed since then
  double fFrac = 0;         // fraction of a source frame the position carries
  bool fAtEnd = false;      // everything has been delivered
  std::atomic<uint64_t> fAvailable{0};

  // Seeks (see above): the API holds the processing side while it seeks the
  // source, then names the generation whose position empties SoundTouch.
  mutable std::atomic<bool> fHold{false};
  std::atomic<uint32_t> fRequestedGen{0};
  std::atomic<uint64_t> fRequestedFrame{0};
};

}  // namespace tessaron::alib::detail
