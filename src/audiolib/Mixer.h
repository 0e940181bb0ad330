// Mixers: a channel whose source is the sum of other (decoding) channels.
//
// The processing side (the mixer's RenderSource, inside its Render) reads the
// list of sources from a snapshot, renders each source it can take without
// waiting (TryLockRender), converts its rate, applies envelope and channel
// mapping and adds it to the block.  Everything a caller changes (the list,
// matrices, envelopes, converters) is published as a snapshot on the mixer's
// read side, or as atomics; structural changes are serialised by one lock
// of the API side that the processing never takes.
//
// What the API reads back (the heard position and levels of a source) comes
// from small rings the processing writes: for the mixer, which mixer frame
// went to which device frame; for each source, which of its frames went to
// which mixer frames, with their peaks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audiolib/Channel.h"
#include "audiolib/LockFree.h"

struct SwrContext;  // libswresample, kept out of this header

namespace tessaron::alib::detail {

class TMixerChannel;

// The sample-rate converter of one source (libswresample), made and freed
// on the API side.
struct TMixConverter {
  TMixConverter() = default;
  TMixConverter(uint32_t iInRate, uint32_t iOutRate, uint32_t iChans);
  ~TMixConverter();
  TMixConverter(const TMixConverter&) = delete;
  TMixConverter& operator=(const TMixConverter&) = delete;
  bool Valid() const noexcept { return fContext != nullptr; }
  // Processing side.
  int64_t DelayIn() const noexcept;   // input frames held inside
  int64_t DelayOut() const noexcept;  // the same in output frames
  // Converts iIn input frames (none with iFlush: the rest is drained);
  // returns the output frames written (at most iMaxOut), -1 on failure.
  int Convert(float* oOut, int iMaxOut, const float* iIn, int iInFrames, bool iFlush) const noexcept;

  uint32_t InRate = 0, OutRate = 0, Chans = 0;
  // Output frames that come before the source's first frame (the filter's
  // delay): dropped, so that the source is heard exactly at its place.
  int64_t Lead = 0;

 private:
  ::SwrContext* fContext = nullptr;
};

struct TMixMatrix {
  std::vector<float> Values;  // empty: the default mapping
};

struct TMixEnvelope {
  struct TNode {
    uint64_t Frame;
    float Value;
  };
  std::vector<TNode> Nodes;  // sorted by frame; empty: none
};

// One channel in one mixer.  A placed one is also the condition of a slide
// of another source that must begin with it (MixerChannelSlideAttributeAt).
class TMixerSource : public TSlideCondition {
 public:
  TMixerSource(TMixerChannel& iMixer, std::shared_ptr<TChannel> iChannel, uint32_t iFlags, uint64_t iDelay,
               int64_t iLength, uint64_t iStartAt = kNoStart);

  TMixerChannel& Mixer;
  const std::shared_ptr<TChannel> Channel;

  // ---- Set by the API side ----
  // The mixer frame at which the source begins (kNoStart: after DelayLeft
  // from whatever frame the mix has reached when it is first seen).
  static constexpr uint64_t kNoStart = UINT64_MAX;
  const uint64_t StartAt;
  // A placed source (StartAt) is begun by the mix that first mixes a frame
  // of it (or by a slide on its condition that reaches its position first),
  // or withdrawn by the API side before that: whichever comes first
  // decides, so a withdrawn source never sounds and a begun one is never
  // withdrawn.  A held one (MIXER_CHAN_HELD) waits for the API side to let
  // it go (held -> pending); a mix that meets its frame first, or a slide
  // on its condition that meets its position, withdraws it instead.
  static constexpr int kPlacementPending = 0, kPlacementBegun = 1, kPlacementWithdrawn = 2, kPlacementHeld = 3;
  std::atomic<int> Placement{kPlacementPending};
  // Withdraws the placement unless it has begun (either side may): the
  // state it had.
  int Withdraw() noexcept;
  // MIXER_CHAN_EXACT: first met past StartAt, it is withdrawn, not begun late.
  bool Exact = false;
  // A placed source this one begins instead of (MixerChannelSetRival): set
  // while this one is paused, before a mix can begin it; kept alive here.
  std::atomic<TMixerSource*> Rival{nullptr};
  std::shared_ptr<TMixerSource> RivalKeep;
  // The slide armed on this source's condition last (under Lock()): taken
  // back when the source turns out withdrawn as it is let go.
  std::weak_ptr<TChannel> CondSlide;
  uint64_t CondSlideArm = 0;
  std::atomic<uint32_t> Flags;
  std::atomic<bool> Stopped{false};
  std::atomic<bool> Removed{false};
  // A new envelope position, and a new source position (which also plays
  // an ended source again).
  std::atomic<uint64_t> EnvPosRequest{0};
  std::atomic<uint32_t> EnvPosSeq{0};
  std::atomic<uint64_t> PosRequest{0};
  std::atomic<uint32_t> PosSeq{0};
  TSnapshot<TMixMatrix> Matrix;
  TSnapshot<TMixEnvelope> Envelope;
  TSnapshot<TMixConverter> Converter;

  // ---- Processing side ----
  // Decides the placement as the mix meets its frame, or as a slide on its
  // condition meets its position, whichever comes first: true when it
  // begins (or had begun), false when it never sounds.  Only one of it and
  // its rival begins.
  bool RenderDecide() noexcept override;
  uint64_t DelayLeft;
  bool StartPlaced = false;  // DelayLeft was counted from StartAt
  int64_t LengthLeft;  // mixer frames until the cut, -1: none
  bool Ended = false;
  bool Flushing = false;
  uint64_t EnvPos = 0;
  uint32_t EnvPosSeen = 0;
  uint32_t PosSeen = 0;
  const TMixConverter* ConverterSeen = nullptr;
  int64_t LeadLeft = 0;  // output frames of ConverterSeen still to drop

  // ---- Published by the processing side ----
  std::atomic<bool> EndedPub{false};
  std::atomic<uint32_t> PosSeqApplied{0};
  std::atomic<uint64_t> EnvPosPub{0};
  std::atomic<uint32_t> EnvPosSeqApplied{0};
  std::atomic<float> EnvValuePub{1.0f};
  // Mixed pieces: mixer frame, mixer frames, source frame, source frames,
  // level word, position generation.  Enough for several seconds of
  // device blocks, more than any output buffer holds.
  using THistory = THistoryRing<512>;
  THistory History;
  // Where the source's first frame after its start or its last new
  // position was mixed: mixer frame, source frame, position generation.
  // Later frames follow at the rates' ratio, which a source's mix position
  // is reckoned by (one piece's own bounds are only as exact as the
  // converter's delay, a few frames).
  THistoryRing<4> Anchor;
  bool Anchored = false;  // processing side: Anchor holds PosSeen's entry
};

using TMixSourceList = std::vector<std::shared_ptr<TMixerSource>>;

class TMixerChannel : public TChannel {
 public:
  TMixerChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags);
  ~TMixerChannel() override;

  // The lock of every structural change of every mixer (API side only).
  static std::mutex& Lock();

  // ---- API side, with Lock() held ----
  TReadSide& Readers() noexcept { return fMixReaders; }
  void AddSource(std::shared_ptr<TMixerSource> iSource);
  void RemoveSource(const TMixerSource* iSource);
  TMixSourceList Sources() const { return fSources.Current(); }

  // ---- API side ----
  // The mixer frame being heard now.
  uint64_t HeardFrame() const;
  // Mixer frames produced so far.
  uint64_t MixedFrames() const noexcept { return fMixedPub.load(std::memory_order_acquire); }
  // The end of the block being mixed (or of the last one mixed): every
  // frame before it is decided.
  uint64_t MixingTo() const noexcept { return fMixingTo.load(std::memory_order_acquire); }
  // Nothing that needs time plays in the mix (judged by its last block:
  // neither a source other than an idle mixer nor a hold).
  bool Idle() const noexcept override;
  // A consumer that needs the mix on time even while it is silent.
  void Hold(bool iOn) noexcept;

 protected:
  int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept override;
  int SourceCanSeek(uint64_t) const override { return ERROR_OK; }
  void SourceClose() override;

 private:
  static constexpr int kChunk = 1024;     // mixer frames per pass over the sources
  static constexpr int kInChunk = 4096;   // source frames per read of a converted source
  static constexpr uint32_t kMaxChans = 32;

  // Mixes one source into oOut (iFrames frames at mixer frame iMixFrame);
  // false when the source ended here.  oUpTo: the frames up to the end of
  // its data (or its delay) in this block.
  bool RenderMixSource(TMixerSource& iSource, float* oOut, int iFrames, uint64_t iMixFrame, uint64_t iOutputFrame,
                       const TRenderContext& iContext, int& oUpTo) noexcept;
  int RenderReadSource(TMixerSource& iSource, float* oData, int iFrames, uint64_t iOutputFrame,
                       const TRenderContext& iContext, bool& oEnded) noexcept;

  TReadSide fMixReaders;
  TSnapshot<TMixSourceList> fSources{fMixReaders};

  // Processing side.
  uint64_t fMixed = 0;
  std::vector<float> fWork;   // one source's converted data
  std::vector<float> fInput;  // one source's data before conversion
  std::atomic<uint64_t> fMixedPub{0};
  std::atomic<uint64_t> fMixingTo{0};
  std::atomic<bool> fBusy{false};  // the last block had a source that plays
  std::atomic<int> fHolds{0};
  bool fTakeChanges = true;  // processing side: the chunk that starts a block
  // Mixer frame, frames, device frame, device frames per frame (bits of a
  // double), device + 1 (0: none).
  using TOutputHistory = THistoryRing<1024>;
  TOutputHistory fOutput;
};

// Something may have begun to need time in some mixer (a source added, a
// hold taken): a count that grows with every such change, and the waiters
// it wakes.  A facility that stops advancing an idle mix waits on it.
uint64_t MixActivity() noexcept;
// The clock's tick of the latest activity (0: none yet).
uint64_t MixActivityTick() noexcept;
void AddMixActivityWaiter(std::mutex& iLock, std::condition_variable& iWake);
void RemoveMixActivityWaiter(std::condition_variable& iWake);
void SignalMixActivity();

// Hooks of the library's functions: a channel is freed or stopped.
void MixerChannelFreed(TChannel& iChannel);
void MixerChannelStopped(TChannel& iChannel);

}  // namespace tessaron::alib::detail
