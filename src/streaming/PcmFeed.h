// The master mix leaves the audio library's processing here.  A DSP at the
// end of the master mixer's chain copies each block into a lock-free ring
// (never waiting, locking, allocating or logging: what does not fit is
// counted as dropped) and keeps the peaks of the block in atomics; a worker
// thread ("EncoderFeed") takes the ring's frames on the program's clock and
// hands them to every consumer (the connections, the monitor) outside the
// processing.  Without consumers nothing goes into the ring and the worker
// sleeps until one comes (no wake-ups of an idle program).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/LockFree.h"

namespace tessaron {

class TPcmFeed {
 public:
  // Interleaved float frames of the feed's channel count, on the worker thread.
  using TSink = std::function<void(const float* iFrames, size_t iCount)>;

  // iChannels: the master mixer's channels (2 per region); iRingMs: what
  // the ring holds.
  TPcmFeed(uint32_t iChannels, uint32_t iRate, uint32_t iRingMs = 2000);
  ~TPcmFeed();
  TPcmFeed(const TPcmFeed&) = delete;
  TPcmFeed& operator=(const TPcmFeed&) = delete;

  // Taps iChannel (a mixer of iChannels channels); 0 detaches.
  void Attach(alib::Handle iChannel);
  uint32_t Channels() const { return fChannels; }
  uint32_t Rate() const { return fRate; }

  // Consumers; RemoveSink returns once the sink is not called any more.
  // A consumer that needs the mix on time even while nothing plays (a
  // stream or recording goes on with silence) holds the tapped mixer
  // (iHold); one that only listens (a local monitor) lets it rest.
  int AddSink(TSink iSink, bool iHold = true);
  void RemoveSink(int iID);

  // The highest peak of each channel since the last call (0..1), reset.
  std::vector<float> TakePeaks();
  // Frames handed to the consumers, and frames the ring could not take.
  uint64_t DeliveredFrames() const { return fDelivered.load(std::memory_order_acquire); }
  uint64_t DroppedFrames() const { return fDropped.load(std::memory_order_acquire); }

 private:
  static void RenderDSP(alib::Handle iDSP, alib::Handle iChannel, void* iBuffer, uint32_t iLength, void* iUser);
  void RenderTake(const float* iSamples, size_t iFrames) noexcept;
  void Run();
  // With fAttachLock held: the hold follows the holders and the channel.
  void UpdateHold();
  void ChangeHolders(int iDelta);

  const uint32_t fChannels;
  const uint32_t fRate;
  alib::detail::TSampleRing fRing;
  std::unique_ptr<std::atomic<uint32_t>[]> fPeaks;  // float bits, per channel
  std::atomic<uint64_t> fDropped{0};
  std::atomic<uint64_t> fDelivered{0};

  std::mutex fAttachLock;
  alib::Handle fChannel = 0;
  alib::Handle fDSP = 0;
  int fHolders = 0;           // under fAttachLock
  alib::Handle fHeld = 0;     // the mixer the holders hold

  std::atomic<bool> fHasSinks{false};  // read by the DSP
  std::mutex fSinkLock;  // worker and API only
  std::map<int, std::shared_ptr<TSink>> fSinks;
  std::map<int, bool> fSinkHolds;  // whether a sink holds the mixer
  int fNextID = 1;
  bool fCalling = false;
  uint64_t fRound = 0;
  std::condition_variable fRoundDone;

  std::mutex fLock;
  std::condition_variable fWake;
  bool fStop = false;
  std::thread fThread;
};

}  // namespace tessaron
