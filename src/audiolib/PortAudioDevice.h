// Sound-card output on PortAudio (ALSA, JACK and the other host APIs it was
// built with).  Library device n (n >= 1) is PortAudio output device n-1 in
// enumeration order.
//
// Two modes:
// - Buffered (the default): a render thread ("AudioRender <n>") renders
//   every playing channel, one update period at a time, into a ring of its
//   own that it keeps filled up to the buffer length (CONFIG_BUFFER in force
//   when the channel starts playing); the PortAudio callback only sums the
//   rings onto the speakers.  A channel's rendered data is thus its own: a
//   channel starts at once, and a stop, a pause or a seek drops what was
//   rendered ahead for it.
// - Direct (Init flag DEVICE_DIRECT, meant for JACK): the callback renders
//   and mixes the playing channels itself, block by block, so what is
//   rendered is heard one driver period later.
//
// Channels whose rate differs from the device's are converted by a cubic
// resampler.  The heard position (rendered minus buffered, minus the
// driver's output latency) is what the syncs that are not mixtime wait for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/Device.h"
#include "audiolib/LockFree.h"
#include "audiolib/PortAudioSystem.h"
#include "audiolib/Resampler.h"

namespace tessaron::alib::detail {

class TPortAudioDevice : public TDevice {
 public:
  // iFreq is the rate asked for; the device runs at it when the driver
  // offers it, else at the driver's own rate (JACK runs at the server's).
  TPortAudioDevice(int iIndex, const TPaDevice& iPaDevice, uint32_t iFreq, uint32_t iFlags);
  ~TPortAudioDevice() override;

  std::string Name() const override { return fPaDevice.Name; }
  uint32_t OutputChannels() const override { return fOutChans; }
  uint32_t LatencyMs() const override { return fLatencyMs; }
  // The end of the block the callback renders or sums now (or did last).
  uint64_t DecidedFrame() const noexcept override { return fDecidedFrame.load(std::memory_order_acquire); }
  // Buffered: a channel placed now is heard from the ring the render thread
  // fills, so the frame lies a render lead past the decided one (a quarter
  // of the buffer, at least two update periods and a block): time for the
  // thread, woken by the placement, to render the first blocks even when a
  // busy machine makes it late.  Direct: the callback renders it in the
  // block that holds the frame.
  uint64_t PlaceableFrame() const noexcept override;
  // Buffered: the callback fades the voice's ring out as it hands it on,
  // from the frame on, so that what was rendered ahead past it is never
  // heard.  Direct: false (a slide is heard one period after it is taken).
  bool CutAt(const TChannel& iChannel, uint64_t iFrame, uint64_t iFadeFrames, uint32_t iVolumeChanges) override;
  bool Start(int& oError) override;
  void Stop() override;
  void Collect() override;

  // The owner's reference, kept for good when a stream must be left running.
  void SetSelf(const std::shared_ptr<TPortAudioDevice>& iSelf) { fSelf = iSelf; }
  bool IsDirect() const noexcept { return fDirect; }
  // Callbacks served so far (for diagnostics and tests).
  uint64_t CallbackCount() const noexcept { return fCallbacks.load(std::memory_order_relaxed); }
  // Device frames handed to the driver so far.
  uint64_t OutputFrames() const noexcept { return fDeviceFrame.load(std::memory_order_acquire); }
  // PortAudio's text of the last failed start.
  std::string LastErrorText() const;

  // The rate the device runs at for a request of iFreq on iPaDevice.
  static uint32_t ChooseRate(const TPaDevice& iPaDevice, uint32_t iFreq, uint32_t iChans);
  static uint32_t ChooseChannels(const TPaDevice& iPaDevice, uint32_t iFlags);

 protected:
  void PlayingChanged() override;

 private:
  // What the device keeps for one playing channel.
  struct TVoice {
    TVoice(std::shared_ptr<TChannel> iChannel, uint32_t iPlayGen, uint32_t iDeviceRate, int iBlock,
           size_t iRingFrames);
    std::shared_ptr<TChannel> Channel;
    uint32_t PlayGen;                   // API side
    uint16_t Tag;                       // this voice's mark in the channel's lead word
    TResampler Resampler;
    std::unique_ptr<float[]> Scratch;   // one block of the channel's frames at the device rate
    std::unique_ptr<TSampleRing> Ring;  // buffered mode: frames rendered ahead
    std::atomic<uint64_t> FlushTo{0};   // ring frames before this are stale (after a seek)
    std::atomic<uint32_t> SeekCount{0};  // the channel's API seeks seen by the render side
    std::atomic<bool> Ended{false};      // set by the rendering side
    // Buffered mode: the device frame minus the ring frame at which the
    // callback hands the ring on (set by the callback as it reads; moves
    // only when the ring ran dry), so that the render thread knows where
    // what it renders goes out.  kNoOffset before the first read.
    static constexpr int64_t kNoOffset = INT64_MIN;
    std::atomic<int64_t> Offset{kNoOffset};
    // Levels as rendered, by the ring frame where their block ends: the
    // callback hands on the one of what it has just played.
    static constexpr size_t kLevels = 512;  // more blocks than the longest buffer holds
    struct TLevelMark {
      std::atomic<uint64_t> End{0};
      std::atomic<uint32_t> Level{0};
    };
    std::unique_ptr<TLevelMark[]> Levels{new TLevelMark[kLevels]};
    std::atomic<uint64_t> LevelCount{0};  // marks written (render side)
    uint64_t LevelSeen = 0;               // callback: the marks looked at
    // A cut (CutAt): armed by the API side (fields first, then the state,
    // a sequence number above its kind so that a cut armed again is never
    // taken with the fields of the one before), taken by the callback in
    // the first block it looks at the voice, which from then on fades what
    // it hands on from CutFrom over CutLength frames and silences the rest.
    // It belongs to the position the channel had when it was armed
    // (CutSeeks) and to the volume of the fade that armed it (CutVolume): a
    // new position, or a set of the volume, is heard again.
    enum : uint64_t { kCutNone = 0, kCutArmed = 1, kCutTaken = 2, kCutKindMask = 3 };
    std::atomic<uint64_t> CutState{kCutNone};
    std::atomic<uint64_t> CutFrame{0};
    std::atomic<uint64_t> CutFade{0};
    std::atomic<uint32_t> CutSeeks{0};
    std::atomic<uint32_t> CutVolume{0};
    // The cut taken (callback only).
    uint64_t CutFrom = 0;
    uint64_t CutLength = 0;
    uint32_t CutTakenSeeks = 0;
    uint32_t CutTakenVolume = 0;
  };
  using TVoiceList = std::vector<std::shared_ptr<TVoice>>;

  // Callback: the first one of a stream on a driver that does not schedule
  // its callback thread itself (ALSA, OSS; JACK does) asks for real-time
  // scheduling for it, above the render thread.
  void RaiseCallbackPriority() noexcept;
  // API side or render thread: tells the program's log, once, that the
  // callback thread could not get real-time scheduling.
  void ReportCallbackPriority();
  static int PaCallback(const void* iInput, void* oOutput, unsigned long iFrames, const void* iTimeInfo,
                        unsigned long iStatus, void* iUser);
  void Process(float* oOutput, unsigned long iFrames) noexcept;
  void ProcessBuffered(float* oOutput, int iFrames, uint64_t iDeviceFrame) noexcept;
  void ProcessDirect(float* oOutput, int iFrames, uint64_t iDeviceFrame) noexcept;
  // Callback: where in the block of iFrames frames from iDeviceFrame the
  // voice's channel sounds from (0: all of it); -1 when not in this block
  // (placed later, or iReady false for a placement due now, which then
  // begins with the first block that has its data).
  static int PlacedOffset(TVoice& ioVoice, int iFrames, uint64_t iDeviceFrame, bool iReady) noexcept;
  // Callback: takes an armed cut of the voice (beginning no earlier than
  // iDeviceFrame, the block's first frame); whether a cut is in force.
  static bool TakeCut(TVoice& ioVoice, uint64_t iDeviceFrame) noexcept;
  // Callback: applies the voice's cut to iFrames frames of iChans channels
  // that go out from device frame iFirst; false when all of them are
  // silent.
  static bool ApplyCut(TVoice& ioVoice, float* ioFrames, int iFrames, uint32_t iChans, uint64_t iFirst) noexcept;
  // Renders up to iFrames frames of the voice's channel at the device rate
  // into oBuffer.  Without iOnlyReal all iFrames are written (silence where
  // the channel has nothing now) and the result is iFrames; with it only
  // the frames of real data are written and counted, so a channel whose
  // data is late is not buffered as silence.  -1 when the channel has ended.
  int RenderVoice(TVoice& ioVoice, float* oBuffer, int iFrames, uint64_t iOutputFrame, bool iOnlyReal,
                  uint32_t iEpoch) noexcept;
  // The voice's channel was played to its end (which stops it) and the
  // converter still has its last frames to give.
  static bool Draining(TVoice& ioVoice) noexcept;
  // Adds iFrames frames of iChans channels onto the device's channels, on
  // the speakers that iFlags assign.
  void MixOnto(float* ioOut, const float* iIn, uint32_t iChans, int iFrames, uint32_t iFlags) const noexcept;
  void RenderThread();
  void FillRings() noexcept;
  // Tells the channel how many of its frames the voice holds unheard.
  static void PublishLead(TVoice& ioVoice, uint64_t iRingFrames) noexcept;
  // The voice lets go of the channel's lead and level words (API side).
  static void Detach(TVoice& ioVoice) noexcept;
  // Callback: hands the channel the level of the block heard up to iHeardTo.
  static void PublishHeardLevel(TVoice& ioVoice, uint64_t iHeardTo) noexcept;
  // Callback: the voice is heard as silence now (it was cut).
  static void PublishSilence(TVoice& ioVoice) noexcept;

  const TPaDevice fPaDevice;
  const uint32_t fOutChans;
  const bool fDirect;
  const bool fNoSpeaker;
  static constexpr int kBlock = 1024;  // frames rendered per step

  // Voice lists: the callback and the render thread read their own
  // snapshot (each a single reader), both published under fVoicesLock.
  std::mutex fVoicesLock;
  void WaitForProcessing() override {
    TDevice::WaitForProcessing();
    fCallbackReaders.WaitForReader();
    fRenderReaders.WaitForReader();
  }
  TReadSide fCallbackReaders;
  TSnapshot<TVoiceList> fCallbackVoices{fCallbackReaders};
  TReadSide fRenderReaders;
  TSnapshot<TVoiceList> fRenderVoices{fRenderReaders};
  // Voices of paused or stopped channels, with what they rendered ahead:
  // a channel that plays on without a new position takes its voice back,
  // so a pause loses nothing.  API side, under fVoicesLock.
  TVoiceList fParked;

  std::weak_ptr<TPortAudioDevice> fSelf;
  // Stream.
  mutable std::mutex fStreamLock;
  void* fStream = nullptr;  // PaStream
  std::string fLastError;
  uint32_t fLatencyMs = 0;
  uint64_t fLatencyFrames = 0;
  std::unique_ptr<float[]> fMixScratch;  // callback: one block of one voice
  std::atomic<uint64_t> fDeviceFrame{0};
  std::atomic<uint64_t> fDecidedFrame{0};
  std::atomic<uint64_t> fCallbacks{0};
  // The callback thread's scheduling: 0 not asked for (yet), 1 real-time,
  // 2 refused by the system.
  std::atomic<bool> fRaiseCallback{false};
  std::atomic<int> fCallbackPriority{0};
  std::atomic<bool> fPriorityReported{false};

  // Render thread (buffered mode).
  std::mutex fThreadLock;
  std::condition_variable fCondition;
  bool fQuit = false;
  bool fChanged = false;
  std::thread fThread;
};

}  // namespace tessaron::alib::detail
