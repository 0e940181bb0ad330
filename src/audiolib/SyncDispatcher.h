// The library's sync thread: fires the syncs that are not mixtime once the
// data they belong to is heard (the device's played position has passed
// them), or at once for channels that no device plays.  Processing threads
// post events without blocking; sync procedures therefore never run on a
// device's processing thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "audiolib/AudioLib.h"
#include "audiolib/LockFree.h"

namespace tessaron::alib::detail {

struct TSyncEvent {
  enum TKind : uint32_t { kSync = 0, kAutoFree = 1 };
  Handle Channel = 0;
  Handle Sync = 0;
  uint32_t Data = 0;
  TKind Kind = kSync;
  int32_t Device = -1;       // -1: fire at once
  uint64_t OutputFrame = 0;  // the device frame at which the event is heard
};

class TSyncDispatcher {
 public:
  TSyncDispatcher();
  ~TSyncDispatcher();

  // Any thread; never blocks.  iWake also wakes the sync thread at once
  // (not from a device's real-time callback: it signals a condition).
  void Post(const TSyncEvent& iEvent, bool iWake) noexcept;
  // Wakes the sync thread (after a device's played position moved).
  void Wake();
  void Start();
  void Stop();
  // Events lost because the queue was full.
  uint64_t Dropped() const { return fDropped.load(); }

 private:
  void Execute();
 public:
  // API side: waits while the sync thread runs a procedure of iChannel
  // (at once on the sync thread itself).
  void WaitNotFiring(Handle iChannel) const noexcept;

 private:
  std::atomic<Handle> fFiring{0};
  static inline thread_local bool tOnSyncThread = false;
  void FireDue();

  TMpmcQueue<TSyncEvent> fQueue{16384};
  std::vector<TSyncEvent> fPending;  // sync thread only
  uint32_t fRounds = 0;              // sync thread only
  std::mutex fLock;
  std::condition_variable fCondition;
  bool fWoken = false;
  bool fQuit = false;
  bool fRunning = false;
  std::thread fThread;
  std::atomic<uint64_t> fDropped{0};
};

}  // namespace tessaron::alib::detail
