// Output devices.  A device plays the channels that are not decoding: its
// processing thread (or its driver's callback) renders each playing channel
// under the real-time rules, and it reports how far its output has been
// heard, which is when the syncs that are not mixtime fire.
//
// The set of playing channels is a snapshot swapped atomically; the device
// holds each playing channel, and a channel's last reference is never
// dropped on the processing thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiolib/LockFree.h"

namespace tessaron::alib::detail {

class TChannel;

class TDevice {
 public:
  TDevice(int iIndex, uint32_t iFreq, uint32_t iFlags);
  virtual ~TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  int Index() const noexcept { return fIndex; }
  uint32_t Freq() const noexcept { return fFreq; }
  uint32_t InitFlags() const noexcept { return fFlags; }
  virtual std::string Name() const = 0;
  virtual uint32_t OutputChannels() const { return 2; }
  virtual uint32_t LatencyMs() const { return 0; }
  // Starts the processing; false with an error code when the output fails.
  virtual bool Start(int& oError) = 0;
  // Stops the processing: no channel is rendered after it returns.
  virtual void Stop() = 0;

  // API side.
  void AddChannel(const std::shared_ptr<TChannel>& iChannel);
  void RemoveChannel(const TChannel* iChannel);
  std::vector<std::shared_ptr<TChannel>> Channels() const;
  // Frees playing lists (and the channels only they held) that the
  // processing can no longer see.  Not for the processing thread.
  virtual void Collect();

  // The device frame heard last (device frames count from Start at Freq).
  uint64_t PlayedFrame() const noexcept { return fPlayed.load(std::memory_order_seq_cst); }
  // The device frame up to which the output is decided: a channel placed
  // at a frame before it (TChannel::PlayAt) could no longer begin there.
  virtual uint64_t DecidedFrame() const noexcept { return PlayedFrame(); }
  // The first frame at which a channel placed now is sure to have its data
  // ready when the output reaches it: past the decided frame by the time
  // the device's processing needs to prepare a newly placed channel.
  virtual uint64_t PlaceableFrame() const noexcept { return DecidedFrame(); }
  // API side: what the listener hears of iChannel, playing on this device,
  // fades to silence over iFadeFrames from device frame iFrame on and stays
  // silent, whatever the device rendered of it ahead of the listener (a
  // frame decided already: from the first one that is not).  The channel
  // itself plays on.  The cut holds while the channel's count of volume
  // changes is iVolumeChanges (its count when the cut is armed) and its
  // position is the one it has now.  False where nothing is
  // rendered ahead of the listener (a slide of the channel is heard as it
  // is rendered), or when the channel has no voice here.
  virtual bool CutAt(const TChannel& iChannel, uint64_t iFrame, uint64_t iFadeFrames, uint32_t iVolumeChanges) {
    return false;
  }

 protected:
  struct TPlaying {
    std::shared_ptr<TChannel> Channel;
    uint32_t PlayGen = 0;
    uint64_t StartTick = 0;  // the clock's tick when playback started
  };
  using TPlayingList = std::vector<TPlaying>;
  // The device's processing reads the playing list inside a section of this.
  TReadSide fReaders;
  TSnapshot<TPlayingList> fPlaying{fReaders};
  // Called when the playing set changed (a device may wake its thread).
  virtual void PlayingChanged() {}
  // API side: waits until a processing pass that may still see the old
  // playing set has ended.
  virtual void WaitForProcessing() { fReaders.WaitForReader(); }
  // Processing side: the output has been heard up to iFrame.  Wakes the
  // sync thread when an event waits for the device; iMayLock false from a
  // real-time callback (nothing is locked then).
  void NotifyPlayed(uint64_t iFrame, bool iMayLock) noexcept;

 private:
  const int fIndex;
  const uint32_t fFreq;
  const uint32_t fFlags;
  mutable std::mutex fLock;  // writers of the playing list
  std::atomic<uint64_t> fPlayed{0};
};

// Device 0: no sound.  Its thread advances each playing channel in real time
// (paced by the program's clock every update period) and discards the data,
// so positions, syncs, slides and levels behave as on a sound card with no
// latency.
class TNoSoundDevice : public TDevice {
 public:
  TNoSoundDevice(uint32_t iFreq, uint32_t iFlags);
  ~TNoSoundDevice() override;
  std::string Name() const override { return "No sound"; }
  bool Start(int& oError) override;
  void Stop() override;

 protected:
  void PlayingChanged() override;

 private:
  void Execute();
  std::mutex fThreadLock;
  std::condition_variable fCondition;
  std::condition_variable fStartedChanged;
  bool fQuit = false;
  bool fChanged = false;
  bool fStarted = false;
  std::thread fThread;
  uint64_t fStartTick = 0;
  std::vector<float> fScratch;  // processing thread only
};

}  // namespace tessaron::alib::detail
