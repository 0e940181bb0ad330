// A channel: the common core of every stream.
//
// Two sides meet here.  The processing side (Render) is called by whoever
// consumes the channel's data: a device's processing thread, a mixer, or a
// ChannelGetData caller.  It runs under the real-time rules: it reads the
// source, runs the DSP/effect chain, applies attributes and slides, measures
// levels and fires syncs, splitting its work at sync positions so that each
// sync fires at its exact frame; it never waits unless the caller pulls
// offline, never allocates and takes no lock that others hold long.
//
// The API side (any other thread) changes the channel through a mailbox that
// the processing side only try-locks, and through snapshots of the sync and
// DSP lists that are swapped atomically.
//
// The functions of the processing side are named Render... (Render,
// RenderSource, RenderSeekApplied, RenderAttribute, ...) and are noexcept, so
// that a reader sees the side from the name; the checks of RealTimeChecks.h
// abort when such a function waits for an API-side lock or calls an API
// function.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib/AudioEffect.h"
#include "audiolib/AudioLib.h"
#include "audiolib/LockFree.h"

namespace tessaron::alib::detail {

class TDevice;

// How one Render call is made.
struct TRenderContext {
  // Never wait for data: frames the source cannot deliver now become silence
  // (the channel's position does not move for them and it reports a stall).
  bool RealTime = false;
  // Multiply the output by the volume attribute (devices and mixers do; a
  // ChannelGetData caller gets the data without it).
  bool ApplyVolume = false;
  // The device whose played position decides when syncs that are not mixtime
  // fire; -1: they fire at once.
  int32_t Device = -1;
  // Device frame at which the block's first frame is heard, and device
  // frames per channel frame.
  uint64_t OutputFrame = 0;
  double OutputPerFrame = 1.0;
  // Take what the API side changed (attributes, a new position) before
  // rendering.  A mixer renders its sources in chunks and lets them take
  // changes at the start of its block only, as it takes its source list:
  // changes made together (a fade of one source, the add of another) reach
  // its output in one block.  A position whose data is waiting is taken
  // whenever it comes.
  bool TakeChanges = true;
  // The channel's placement epoch (TChannel::PlacementEpoch) as the device
  // read it before it decided to render the block (kAnyEpoch: read when a
  // sync is met).  A placement stopped while the block is rendered moves
  // the epoch on, so the block's reports go with the placement they belong
  // to, however long the rendering thread is held up in between.
  static constexpr uint32_t kAnyEpoch = UINT32_MAX;
  uint32_t Epoch = kAnyEpoch;
};

struct TSyncEntry {
  Handle Sync = 0;
  uint32_t Type = 0;  // SYNC_POS, SYNC_END, ...
  bool Mixtime = false;
  bool Thread = false;  // mixtime, but the procedure runs on the sync thread
  bool OneTime = false;
  uint64_t Frame = 0;  // position syncs
  TSyncProc Proc = nullptr;
  void* User = nullptr;
  std::atomic<bool> Done{false};     // a one-time sync that has been triggered
  std::atomic<bool> Removed{false};  // taken off the channel
};
using TSyncList = std::vector<std::shared_ptr<TSyncEntry>>;

struct TDspEntry {
  Handle Dsp = 0;
  int Priority = 0;
  uint64_t Order = 0;
  TDSPProc Proc = nullptr;
  void* User = nullptr;
  uint32_t FXType = 0;
  std::shared_ptr<IAudioEffect> Effect;  // an effect instead of a procedure
};
using TDspList = std::vector<TDspEntry>;

enum TAttribute : int { kAttrVolume = 0, kAttrTempo, kAttrPitch, kAttrCount };

// What a placed slide can be armed on the condition of: a start placed on a
// frame (a source a mixer is to begin there) that the slide must go with,
// both or neither.
class TSlideCondition {
 public:
  virtual ~TSlideCondition() = default;
  // Processing side, as the slide reaches its position: decides the start
  // now, unless it is decided already.  True when it begins (or has begun)
  // on its frame, false when it never will.
  virtual bool RenderDecide() noexcept = 0;
};

class TChannel : public std::enable_shared_from_this<TChannel> {
 public:
  // iBytesPerSample: 4 (float), 2 (16-bit) or 1 (8-bit) of the channel's
  // outside format; processing is always float.
  TChannel(uint32_t iRate, uint32_t iChans, uint32_t iFlags, uint32_t iCType, uint32_t iBytesPerSample);
  virtual ~TChannel();
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;

  // Identity and format.
  Handle GetHandle() const noexcept { return fHandle.load(std::memory_order_relaxed); }
  void SetHandle(Handle iHandle) noexcept { fHandle.store(iHandle); }
  uint32_t Rate() const noexcept { return fRate; }
  uint32_t Chans() const noexcept { return fChans; }
  uint32_t CType() const noexcept { return fCType; }
  uint32_t Flags() const noexcept { return fFlags.load(std::memory_order_relaxed); }
  uint32_t BytesPerSample() const noexcept { return fBytesPerSample; }
  uint32_t BytesPerFrame() const noexcept { return fBytesPerSample * fChans; }
  bool IsDecoding() const noexcept { return (Flags() & STREAM_DECODE) != 0; }
  int DeviceIndex() const noexcept { return fDevice.load(); }
  void SetDeviceIndex(int iDevice) noexcept { fDevice.store(iDevice); }
  void SetFileName(const std::string& iName) { fFileName = iName; }
  void SetOrigRes(uint32_t iBits) { fOrigRes = iBits; }
  TChannelInfo Info() const;
  virtual bool HasTempo() const { return false; }

  // ---- API side.  Each returns an error code (ERROR_OK on success). ----
  uint32_t SetFlags(uint32_t iFlags, uint32_t iMask);
  // Length in frames; -1 when unknown.
  int64_t LengthFrames() const { return SourceLength(); }
  uint64_t PositionFrames() const noexcept;
  int SetPositionFrames(uint64_t iFrame);
  int SetAttribute(uint32_t iAttrib, float iValue);
  int GetAttribute(uint32_t iAttrib, float& oValue);
  int SlideAttribute(uint32_t iAttrib, float iValue, uint32_t iTimeMs);
  // A slide that begins when the processing side reaches position iFrame,
  // whatever blocks it renders in (a fade that must begin on the frame where
  // another channel is placed to start).  ERROR_POSITION, and nothing armed,
  // when the processing side has decided that position already, unless it
  // is a fade of the volume to silence and the channel's device holds that
  // position rendered and unheard (a sound card that renders ahead): the
  // device then cuts its output back to the position's frame and fades it
  // from there over the whole fade, also what it renders later
  // (TDevice::CutAt), then silences it, and the channel's slide syncs fire
  // when the device's fade ends at the listener.  One at a time: a new one, or a set
  // or slide of the attribute, replaces one not begun; a new position of
  // the channel begins it at once.
  int SlideAttributeAt(uint32_t iAttrib, float iValue, uint32_t iTimeMs, uint64_t iFrame);
  // SlideAttributeAt on the condition of iCondition: the processing side
  // that reaches the position decides iCondition there and begins the slide
  // only if that begins; one that never begins leaves the slide void (a new
  // position of the channel decides it as well).  ERROR_POSITION, and
  // nothing armed, when the position is decided already (no device cuts
  // what it holds for it).  oArm names the arm for TakeBackPlacedSlide.
  // iCondition stays alive as long as the processing side may decide it.
  int SlideAttributeAtIf(uint32_t iAttrib, float iValue, uint32_t iTimeMs, uint64_t iFrame,
                         std::shared_ptr<TSlideCondition> iCondition, uint64_t& oArm);
  // Takes back the placed slide armed as iArm unless it has begun or was
  // replaced (a slide whose condition is known never to begin).
  void TakeBackPlacedSlide(uint64_t iArm);
  bool IsSliding(uint32_t iAttrib);
  // The first position the processing side has not decided yet (it renders
  // up to it, or a device holds it unheard): where a slide can still be
  // placed.
  uint64_t DecidedPosition() const noexcept;
  int SetSync(uint32_t iType, uint64_t iParam, TSyncProc iProc, void* iUser, Handle& oSync);
  // Both removals return when no pass can call the procedure any more (or at
  // once when called from the channel's own processing).
  int RemoveSync(Handle iSync);
  // The entry of a live sync (for the sync thread), else nullptr.
  std::shared_ptr<TSyncEntry> FindSync(Handle iSync);
  int SetDSP(TDSPProc iProc, void* iUser, int iPriority, Handle& oDsp);
  int SetFX(uint32_t iType, int iPriority, Handle& oFx);
  int RemoveDSP(Handle iDsp);  // DSPs and effects
  std::shared_ptr<IAudioEffect> FindEffect(Handle iFx);
  // Puts an effect object made by the caller into the chain (encoding taps).
  int AddEffect(std::shared_ptr<IAudioEffect> iEffect, int iPriority, Handle& oFx, uint32_t iType = 0);
  // Runs once when the channel is freed, on the freeing thread, before the
  // source closes (encoding taps finish their files there).
  void AddCloseHandler(std::function<void()> iHandler);
  // Processing side: a sync procedure of this channel, called by its own
  // Render, moves the channel (a loop).  Where the source takes such a
  // request without a lock (a decoder's reader), this asks for it without
  // the handle table, the API side's locks or a wait, and the Render that
  // called the procedure applies it; oError is the result.  False: the
  // source cannot, the caller goes the API's way.
  bool RenderRequestSeek(uint64_t iFrame, int& oError) noexcept;
  // A position set by the API that the processing side has not taken yet.
  bool SeekPending() const noexcept { return fPendingSeekFrame.load(std::memory_order_acquire) >= 0; }
  virtual uint32_t IsActive() const noexcept;
  // Whether the channel has nothing to play that needs time to pass: a
  // mixer without anything playing in it.  Every other channel plays.
  virtual bool Idle() const noexcept { return false; }
  // Playback on the channel's device (not for decoding channels); a
  // recording resumes and pauses its capture instead.
  virtual int Play(bool iRestart);
  virtual int Pause();
  int Stop();
  // Whether stopping the channel frees it (a recording).
  virtual bool StopFrees() const noexcept { return false; }
  // Data pulled offline (ChannelGetData): bytes delivered, or NO_DATA with
  // the error in oError.
  uint32_t GetData(void* oBuffer, uint32_t iLength, int& oError);
  virtual uint32_t GetLevel(int& oError);
  // Waits (bounded, on the clock) until data at the current position is
  // ready, so that a device or mixer starts without a gap.
  void WaitReady();
  // Frees the channel's resources when the stream is freed; a second call
  // (a device freed while the stream is freed) returns when the first is done.
  void Close();
  // Playback state, as the device sees it.
  enum TPlayState : int { kStopped = 0, kPlaying = 1, kPaused = 2 };
  TPlayState PlayState() const noexcept { return TPlayState(fPlayState.load()); }
  // Increased each time the channel starts playing on a device (a device
  // resets its pacing of the channel when it changes).
  uint32_t PlayGeneration() const noexcept { return fPlayGen.load(); }
  // Counts the positions set from outside the channel's own processing (not
  // by its mixtime syncs): a device that renders ahead drops what it
  // rendered for the old position when this changes.
  uint32_t ApiSeekCount() const noexcept { return fApiSeeks.load(std::memory_order_acquire); }
  // A device that renders ahead tells how many of the channel's frames it
  // holds that are not heard yet (the low 48 bits; the device's own tag in
  // the top 16, so that a device that let the channel go cannot set it
  // again): the position is reported as heard, and a channel whose end is
  // still to be heard is active.
  std::atomic<uint64_t> DeviceLead{0};
  static constexpr uint64_t kDeviceLeadMask = (uint64_t(1) << 48) - 1;
  // Likewise the level word of what is heard now (low 32 bits, the device's
  // tag in the top 16); without a tag, ChannelGetLevel measures as rendered.
  std::atomic<uint64_t> DeviceLevel{0};
  // The level word of the last 20 ms rendered (processing side or any thread).
  uint32_t RenderedLevel() const noexcept;
  // Counts the sets and slides of the volume: a device's cut of what it
  // rendered ahead (TDevice::CutAt) holds only until the next one, which
  // decides what is heard from then on.
  uint32_t VolumeChanges() const noexcept { return fVolumeChanges.load(std::memory_order_acquire); }

  // ---- Placed starts ----
  // A channel played with PlayAt begins at a frame of its device's output
  // (the count its render contexts carry, OutputFrame): the device's
  // processing begins it inside the block that holds that frame, so that it
  // starts there whatever thread asked for it and when.
  static constexpr uint64_t kNoStart = UINT64_MAX;
  static constexpr uint64_t kWithdrawn = UINT64_MAX - 1;
  // Plays the channel from its position, beginning at device frame iFrame;
  // ERROR_POSITION when the device has decided its output past that frame
  // already.  On a channel placed but not begun, moves the placement
  // (ERROR_ALREADY when it has begun meanwhile, or the channel plays).
  int PlayAt(uint64_t iFrame);

 private:
  // iReplaced: placed again from where a placement not begun was (its end
  // may have been rendered ahead for the old frame).
  int PlaceAt(uint64_t iFrame, bool iReplaced);
  // Stop and Pause: a placement not begun is withdrawn (true) until the
  // device has let the channel go, then cleared.
  bool WithdrawUntilLetGo() noexcept;
  void ClearWithdrawn() noexcept;

 public:
  // The frame of a placement not begun yet (kNoStart: none).
  uint64_t StartFrame() const noexcept { return fStartAt.load(std::memory_order_acquire); }
  // Counts placements stopped before any device began them (taken back, or
  // placed again elsewhere): what a device rendered ahead for such a
  // placement is never heard, so the reports posted for it are void.  The
  // sync thread drops an event of an older count.
  uint32_t PlacementEpoch() const noexcept { return fPlaceEpoch.load(std::memory_order_acquire); }
  // Processing side: begins the placement at iFrame; false when it was
  // moved or taken back meanwhile (the device looks again).
  bool BeginPlacement(uint64_t iFrame) noexcept {
    return fStartAt.compare_exchange_strong(iFrame, kNoStart, std::memory_order_acq_rel);
  }
  // API side: takes a placement no device has begun back, so that none
  // begins it before the caller stops the channel (a withdrawn placement
  // lies past every frame a device meets); false when a device has begun it
  // (or nothing is placed).
  bool WithdrawPlacement() noexcept {
    uint64_t at = fStartAt.load(std::memory_order_acquire);
    while (at != kNoStart && at != kWithdrawn)
      if (fStartAt.compare_exchange_weak(at, kWithdrawn, std::memory_order_acq_rel)) return true;
    return false;
  }
  // The device frame at which position iPosition (frames of the channel's
  // position count) of the playing channel is output: from the newest block
  // its device rendered, at the rates' ratio; from its placement while
  // nothing of it was rendered.  ERROR_NOTAVAIL while neither is known,
  // and while the channel waits for data, unless a device holds frames of
  // it rendered ahead and unheard (its rendering caught up with the
  // source: what it holds goes out as mapped).
  int OutputFrameAt(uint64_t iPosition, uint64_t& oFrame) const;

  // ---- Processing side ----
  // Pacing state of the device that plays the channel, owned by that
  // device's processing thread.
  struct TDevicePace {
    uint32_t PlayGen = ~0u;
    uint64_t StartTick = 0;
    uint64_t Rendered = 0;
    // A placed playback: the device frame it began at (kNoStart: paced
    // from StartTick), and whether it was placed when first seen.
    uint64_t StartFrame = UINT64_MAX;
    bool Placed = false;
  } DevicePace;
  // Produces up to iFrames frames into oBuffer (interleaved float).  Returns
  // the frames of real data produced (in real time the rest of the block is
  // silence), or -1 when the channel has ended and produced nothing.
  int Render(float* oBuffer, int iFrames, const TRenderContext& iContext) noexcept;
  // Whether a previous block ended the channel (and no new position is due).
  bool Ended() const noexcept {
    return fEndedPub.load(std::memory_order_acquire) && fPendingSeekFrame.load(std::memory_order_acquire) < 0;
  }
  // A processing thread that cannot wait (a mixer) takes the channel only
  // when no ChannelGetData caller holds it.
  std::unique_lock<std::mutex> TryLockRender() { return std::unique_lock(fRenderLock, std::try_to_lock); }

  // Tags of the channel (type TAG_...), nullptr when it has none.
  virtual const char* GetTags(uint32_t iType);

 protected:
  // ---- Source, implemented by each kind of stream ----
  // Processing side: up to iFrames frames; the count, 0 when nothing is
  // there now, -1 at the end, kSeekPending when the data of a newer seek is
  // waiting (the mailbox holds that seek).  iMayWait: the caller pulls
  // offline, so a file source waits for its decoder.
  static constexpr int kSeekPending = -2;
  virtual int RenderSource(float* oBuffer, int iFrames, bool iMayWait) noexcept = 0;
  // Processing side: the position was set (the source serves fWantGen now).
  virtual void RenderSeekApplied() noexcept {}
  // API side: whether the source can seek to iFrame (an error code), then
  // the request to seek there for seek generation iGen.
  virtual int SourceCanSeek(uint64_t iFrame) const { return ERROR_NOTAVAIL; }
  virtual void SourceSeek(uint64_t iFrame, uint32_t iGen) {}
  // Processing side: whether the source takes a seek without a lock or a
  // wait now, and that request (only after it said yes).
  virtual bool RenderSeeksWithoutLock() const noexcept { return false; }
  virtual void RenderSourceSeek(uint64_t iFrame, uint32_t iGen) noexcept {}
  virtual int64_t SourceLength() const { return -1; }
  // Frames buffered and ready now.
  virtual uint64_t SourceAvailable() const { return 0; }
  // API side: wait (bounded) for data of seek generation iGen.
  virtual void SourceWaitReady(uint32_t iGen) {}
  // Stops threads and closes inputs; no callback of the caller runs after it.
  virtual void SourceClose() {}
  // A dummy stream processes the caller's data instead of its own.
  virtual bool IsDummy() const { return false; }
  // Processing side.  A channel that plays its source at another speed
  // (tempo streams) keeps positions, lengths and sync positions in the
  // source's time: the position after iFrames output frames read at iPos,
  // and the output frames to read from iFrom until iTo is reached (at
  // least 1).  Every other channel counts output frames.
  virtual uint64_t RenderPositionAfter(uint64_t iPos, int iFrames) noexcept { return iPos + uint64_t(iFrames); }
  virtual uint64_t RenderFramesUntil(uint64_t iFrom, uint64_t iTo) noexcept { return iTo - iFrom; }
  // Processing side: about how many position frames one output frame moves.
  virtual double RenderSpeed() const noexcept { return 1.0; }
  // Processing side: the attribute's value now (kAttrTempo, ...).
  float RenderAttribute(int iIndex) const noexcept { return fAttr[size_t(iIndex)].Value; }
  // API side: the attribute is about to be set to iValue, or (iSlide) to
  // slide toward it; the processing side takes the change after this.
  virtual void AttributeChanging(int iIndex, float iValue, bool iSlide) {}

  // Posts a sync event of every sync of the type (META, DOWNLOAD) from a
  // thread other than the processing one.
  void TriggerSyncs(uint32_t iType, uint32_t iData);

  // Tag blocks, built once (under fTagsLock) and kept with the channel.
  std::mutex fTagsLock;
  std::vector<std::pair<uint32_t, std::string>> fTags;
  const char* StoreTag(uint32_t iType, std::string iBlock);
  const char* FindTag(uint32_t iType);

  // The seek generation the processing side serves (processing side only).
  uint32_t fWantGen = 0;

  // Processing side, valid inside RenderSource: the context of the Render call
  // that asks for data, and the frames of its block produced before (a mixer
  // hands both on to the channels it mixes).
  const TRenderContext* fRenderContext = nullptr;
  int fRenderOffset = 0;

 private:
  struct TAttrCommand {
    enum TKind { kNone, kSet, kSlide } Kind = kNone;
    float Value = 0;
    uint32_t TimeMs = 0;
    bool HasFrom = false;
    float From = 0;
  };
  struct TMailbox {
    bool SeekPending = false;
    uint64_t SeekFrame = 0;
    uint32_t SeekGen = 0;
    std::array<TAttrCommand, kAttrCount> Attr;
  };
  struct TAttrState {
    float Value = 1;
    bool Sliding = false;
    float From = 0, To = 0;
    int64_t Total = 0, Done = 0;
  };

  static int AttributeIndex(uint32_t iAttrib);
  // The placed slide (SlideAttributeAt).  Its state word holds a sequence
  // number above the kind, so that the processing side never begins a
  // slide whose fields were replaced after it read them.
  enum : uint64_t { kSlideEmpty = 0, kSlideArmed = 1, kSlideTaken = 2, kSlideKindMask = 3 };
  struct TPlacedSlide {
    std::atomic<uint64_t> State{kSlideEmpty};
    std::atomic<uint64_t> Frame{0};
    std::atomic<int> Attr{0};
    std::atomic<float> Value{0};
    std::atomic<uint32_t> TimeMs{0};
  };
  // The condition of the placed slide armed as Arm (the state word it was
  // armed with); a slide armed otherwise has none.
  struct TPlacedCondition {
    uint64_t Arm = 0;
    std::shared_ptr<TSlideCondition> Condition;
  };
  // API side, under fMailboxLock: takes back a placed slide not begun
  // (of attribute iAttr; -1: any).
  void DisarmPlacedSlide(int iAttr);
  // API side: arms the placed slide (on iCondition's, when there is one);
  // ERROR_OK, or ERROR_POSITION when the position is decided already (then
  // nothing is armed and the caller may cut what a device holds).
  int ArmPlacedSlide(int iAttr, float iValue, uint32_t iTimeMs, uint64_t iFrame,
                     std::shared_ptr<TSlideCondition> iCondition, uint64_t& oArm);
  // API side, no lock held: the slide of SlideAttributeAt on a position
  // rendered already, as the device's cut where it can be one.
  int CutRenderedAt(int iAttr, float iValue, uint32_t iTimeMs, uint64_t iFrame);
  // Processing side: publishes what the step about to read decides, begins
  // an armed slide at its position, or ends the step there.
  void RenderPlacedSlide(int& ioWant) noexcept;
  // Processing side: a new position begins an armed slide at once.
  void RenderBeginPlacedSlideNow() noexcept;
  // Begins the armed slide of state iState: its attribute, -1 when it was
  // replaced or taken back meanwhile.
  int RenderTakePlacedSlide(uint64_t iState) noexcept;
  // iWait: take the mailbox even when the API side holds it (offline pulls).
  // The seek a sync procedure asked for (RenderRequestSeek) is taken too,
  // after the mailbox's when it is the newer one.
  bool RenderApplyMailbox(bool iWait = false) noexcept;
  bool RenderApplyApiMailbox(bool iWait) noexcept;
  bool RenderApplyOwnSeek() noexcept;
  // A mailbox or an own seek waits.
  bool RenderSeekAsked() const noexcept {
    return fOwnSeek.Pending || fMailboxDirty.load(std::memory_order_acquire);
  }
  // Sets the processing side to a new position of seek generation iGen,
  // then tells the source and resets the effects.
  void RenderMoveTo(uint64_t iFrame, uint32_t iGen) noexcept;
  void RenderMoved() noexcept;
  void Trigger(TSyncEntry& iSync, uint32_t iData, const TRenderContext& iContext, int iOffset) noexcept;
  void RenderPosSyncs(const TSyncList& iSyncs, const TRenderContext& iContext, int iOffset) noexcept;
  void RenderTypeSyncs(const TSyncList& iSyncs, uint32_t iType, uint32_t iData, const TRenderContext& iContext,
                       int iOffset) noexcept;
  void RenderDsp(float* ioBuffer, int iFrames) noexcept;
  void RenderMeter(const float* iBuffer, int iFrames) noexcept;
  // Applies slides and the volume; returns the attributes whose slide ended.
  uint32_t RenderApplyAttributes(float* ioBuffer, int iFrames, bool iApplyVolume) noexcept;
  void PublishSyncs(std::unique_ptr<TSyncList> iList);
  void PublishDsps(std::unique_ptr<TDspList> iList);
  // Adds iEntry as a new handle of kind iKind in priority order (the newest
  // last among equals) and makes the channel its owner.
  int InsertDsp(TDspEntry iEntry, uint32_t iKind, int iPriority, Handle& oHandle);
  std::shared_ptr<TDevice> Device() const;

  const uint32_t fRate;
  const uint32_t fChans;
  const uint32_t fCType;
  const uint32_t fBytesPerSample;
  std::atomic<uint32_t> fFlags;
  std::atomic<Handle> fHandle{0};
  std::atomic<int> fDevice{0};
  std::string fFileName;
  uint32_t fOrigRes = 0;

  // API side.
  std::mutex fApiLock;
  // Held for the whole of Close: a second Close waits for the first.
  std::mutex fCloseLock;
  // Counted by the API side (under fApiLock) and by the processing side's
  // own seeks, which take no lock.
  std::atomic<uint32_t> fSeekGen{0};
  uint64_t fDspOrder = 0;
  std::atomic<int> fPlayState{kStopped};
  std::atomic<uint32_t> fPlayGen{0};
  std::atomic<uint32_t> fApiSeeks{0};
  std::atomic<uint32_t> fVolumeChanges{0};
  std::atomic<uint64_t> fStartAt{kNoStart};
  std::atomic<uint32_t> fPlaceEpoch{0};
  // The position a placement not begun yet starts from (API side, under
  // fApiLock).
  uint64_t fPlacedFrom = 0;
  bool fClosed = false;
  // Set when the channel is freed: a processing pass that starts later
  // calls none of its procedures.
  std::atomic<bool> fFreed{false};
  std::vector<std::function<void()>> fCloseHandlers;

  // Mailbox from the API side to the processing side.
  std::mutex fMailboxLock;
  TMailbox fMailbox;
  std::atomic<bool> fMailboxDirty{false};
  std::atomic<int64_t> fPendingSeekFrame{-1};
  TPlacedSlide fPlacedSlide;
  // Published by the processing side before each step reads its source.
  std::atomic<uint64_t> fDecided{0};

  // Snapshots read by the processing side.
  TReadSide fReaders;
  TSnapshot<TSyncList> fSyncs{fReaders};
  TSnapshot<TDspList> fDsps{fReaders};
  // Published under fMailboxLock, before the arm it belongs to.
  TSnapshot<TPlacedCondition> fSlideCondition{fReaders};

  // Processing side.
  // The seek a sync procedure asked for while the channel renders.
  struct TOwnSeek {
    bool Pending = false;
    uint64_t Frame = 0;
    uint32_t Gen = 0;
  } fOwnSeek;
  std::mutex fRenderLock;  // offline pulls (ChannelGetData) and try-locking mixers
  // A sync procedure of this channel, run by its Render, changed it through
  // the API (set only on the processing thread, by the procedure).
  bool fChangedBySync = false;
  uint64_t fPos = 0;
  uint64_t fCheckFrom = 0;  // position syncs fire from here on
  bool fEnded = false;
  std::array<TAttrState, kAttrCount> fAttr;
  float fPeakL = 0, fPeakR = 0;
  uint32_t fMeterCount = 0;
  uint32_t fMeterChunk;

  // Published by the processing side.
  std::atomic<uint64_t> fPosPub{0};
  std::atomic<bool> fEndedPub{false};
  std::atomic<bool> fStalled{false};
  std::array<std::atomic<float>, kAttrCount> fAttrValue;
  std::array<std::atomic<bool>, kAttrCount> fAttrSliding;
  std::array<std::atomic<uint32_t>, 4> fLevelSlots{};  // 5 ms peaks: left | right << 16
  std::atomic<uint32_t> fLevelWrite{0};
  // Where the newest piece a device rendered goes out: position, device
  // frame (bits of a double), device frames per position frame (bits of a
  // double), play generation << 32 | seek generation.
  THistoryRing<4> fOutputAnchor;
  void RenderPublishOutputAnchor(const TRenderContext& iContext, int iOffset) noexcept;
};

// The channel whose Render runs on the calling thread, if any (API calls made
// by its sync and DSP procedures do not wait).
TChannel* RenderingChannel() noexcept;
// Whether that Render is real-time (it must not wait); false offline.
bool RenderingRealTime() noexcept;

// Marks the calling thread, for a scope, as a driver's real-time callback
// (the JACK process callback of the ASIO calls, a WASAPI endpoint's
// thread): a ChannelGetData made there pulls like a device, never waiting
// for a decoder (what is not there yet is silence).
class TDriverCallbackScope {
 public:
  TDriverCallbackScope() noexcept;
  ~TDriverCallbackScope();
  TDriverCallbackScope(const TDriverCallbackScope&) = delete;
  TDriverCallbackScope& operator=(const TDriverCallbackScope&) = delete;

 private:
  bool fOuter;
};
bool InDriverCallback() noexcept;

// Converts between the float processing format and a channel's outside format.
void FloatToFormat(const float* iSrc, void* oDest, size_t iSamples, uint32_t iBytesPerSample) noexcept;
void FormatToFloat(const void* iSrc, float* oDest, size_t iSamples, uint32_t iBytesPerSample) noexcept;

}  // namespace tessaron::alib::detail
