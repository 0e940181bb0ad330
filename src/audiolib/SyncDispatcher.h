// The library's sync thread: fires the syncs that are not mixtime once the
// data they belong to is heard (the device's played position has passed
// them), or at once for channels that no device plays.  Processing threads
// post events without blocking; sync procedures therefore never run on a
// device's processing thread.
//
// The thread sleeps until it has something to do: an event is posted, or a
// device whose position an event waits for has moved.  Posting never
// blocks, locks or allocates (a real-time thread only bumps a counter and,
// when the thread sleeps, wakes it through the kernel).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/LockFree.h"

namespace tessaron::alib::detail {

struct TSyncEvent {
  // kEffectNotice: Sync names an effect of Channel, whose Notice(Data)
  // runs on the sync thread.
  enum TKind : uint32_t { kSync = 0, kAutoFree = 1, kEffectNotice = 2 };
  Handle Channel = 0;
  Handle Sync = 0;
  uint32_t Data = 0;
  TKind Kind = kSync;
  int32_t Device = -1;       // -1: fire at once
  uint64_t OutputFrame = 0;  // the device frame at which the event is heard
  // A channel's report: its placement count when it was rendered (see
  // TChannel::PlacementEpoch); kAnyEpoch: not tied to one.
  static constexpr uint32_t kAnyEpoch = UINT32_MAX;
  uint32_t Epoch = kAnyEpoch;
};

class TSyncDispatcher {
 public:
  TSyncDispatcher();
  ~TSyncDispatcher();

  // Any thread, a device's real-time processing included; never blocks.
  // iMayLock: the caller is not real-time processing, so that a test's
  // virtual clock may be told at once that the sync thread has work.
  void Post(const TSyncEvent& iEvent, bool iMayLock) noexcept;
  // A device's played position moved (after NotifyPlayed): wakes the sync
  // thread only when an event waits for a device.  Never blocks; from a
  // device's real-time callback with iMayLock false.
  void Wake(bool iMayLock = true) noexcept;
  // A device was freed: the events that waited for it fire now.
  void DeviceGone() noexcept;
  void Start();
  void Stop();
  // Events lost because the queue was full.
  uint64_t Dropped() const { return fDropped.load(); }
  // Rounds the sync thread has made (how often it woke).
  uint64_t Rounds() const { return fRounds.load(std::memory_order_relaxed); }

  // API side: waits while the sync thread runs a procedure of iChannel
  // (at once on the sync thread itself).
  void WaitNotFiring(Handle iChannel) const noexcept;

 private:
  void Execute();
  void FireDue();
  // Sync thread: whether a kept event's device has reached it meanwhile.
  bool KeptDue() const;
  // Wakes the sleeping sync thread.
  void Signal(bool iMayLock) noexcept;
  // Sync thread: sleeps until the signal count differs from iSeen.
  void WaitForSignal(uint32_t iSeen);

  std::atomic<Handle> fFiring{0};
  static inline thread_local bool tOnSyncThread = false;

  TMpmcQueue<TSyncEvent> fQueue{16384};
  std::vector<TSyncEvent> fPending;  // sync thread only
  std::atomic<uint64_t> fRounds{0};
  // Signals given; the sync thread sleeps while it is unchanged.
  std::atomic<uint32_t> fSignal{0};
  std::atomic<uint32_t> fSeen{0};  // the signal count at the start of the last round
  std::atomic<bool> fSleeping{false};  // the sync thread sleeps in the kernel
  std::atomic<size_t> fKept{0};        // events waiting for a device's position
  std::atomic<bool> fQuit{false};
  // Only for waits on a virtual clock, which cannot see a kernel sleep.
  std::mutex fLock;
  std::condition_variable fCondition;
  std::mutex fThreadLock;  // Start and Stop
  std::condition_variable fStartedChanged;
  bool fRunning = false;
  bool fStarted = false;
  std::thread fThread;
  std::atomic<uint64_t> fDropped{0};
};

}  // namespace tessaron::alib::detail
