#include "audiolib/SyncDispatcher.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

#include "audiolib/AudioEffect.h"
#include "audiolib/Channel.h"
#include "audiolib/Device.h"
#include "audiolib/Library.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

namespace {

// The kernel's wait on a 32-bit word: sleeps while *iWord equals iSeen
// (checked atomically with going to sleep, so a change is never missed).
void FutexWait(std::atomic<uint32_t>& iWord, uint32_t iSeen) noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&iWord), FUTEX_WAIT_PRIVATE, iSeen, nullptr, nullptr, 0);
}
// Wakes a sleeper of iWord; a system call that never blocks.
void FutexWake(std::atomic<uint32_t>& iWord) noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&iWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

TSyncDispatcher::TSyncDispatcher() { fPending.reserve(256); }

TSyncDispatcher::~TSyncDispatcher() { Stop(); }

void TSyncDispatcher::Post(const TSyncEvent& iEvent, bool iMayLock) noexcept {
  if (!fQueue.Push(iEvent)) {
    fDropped.fetch_add(1);
    return;
  }
  Signal(iMayLock);
}

void TSyncDispatcher::Wake(bool iMayLock) noexcept {
  // Pairs with the sync thread's store of fKept before it looks at the
  // devices' positions once more: either it sees the new position or this
  // sees its kept events.  Events posted since its last round (by real-time
  // processing, which could not tell a virtual clock) count too.
  if (fKept.load(std::memory_order_seq_cst) == 0 &&
      fSignal.load(std::memory_order_seq_cst) == fSeen.load(std::memory_order_seq_cst))
    return;
  Signal(iMayLock);
}

void TSyncDispatcher::DeviceGone() noexcept { Signal(true); }

void TSyncDispatcher::Signal(bool iMayLock) noexcept {
  fSignal.fetch_add(1, std::memory_order_seq_cst);
  if (fSleeping.load(std::memory_order_seq_cst)) FutexWake(fSignal);
  if (iMayLock && Clock().IsVirtual()) {
    // A virtual clock must count the sync thread as busy until it has fired
    // what was posted, or time moves on before the sync is handled.
    {
      std::lock_guard g(fLock);
    }
    NotifyAllWaiters(fCondition);
  }
}

void TSyncDispatcher::WaitForSignal(uint32_t iSeen) {
  const TClockUse clock = Clock();
  if (clock.IsVirtual()) {
    // Waiting through a virtual clock lets it know when this thread is idle.
    std::unique_lock lock(fLock);
    clock.WaitUntil(lock, fCondition, INFINITE_TICK, [&] {
      return fQuit.load(std::memory_order_seq_cst) || fSignal.load(std::memory_order_seq_cst) != iSeen;
    });
    return;
  }
  fSleeping.store(true, std::memory_order_seq_cst);
  while (!fQuit.load(std::memory_order_seq_cst) && fSignal.load(std::memory_order_seq_cst) == iSeen)
    FutexWait(fSignal, iSeen);
  fSleeping.store(false, std::memory_order_seq_cst);
}

void TSyncDispatcher::Start() {
  std::unique_lock g(fThreadLock);
  if (fRunning) return;
  fQuit.store(false);
  fStarted = false;
  try {
    fThread = std::thread([this] { Execute(); });
  } catch (...) {
    return;  // without the thread, syncs that are not mixtime do not fire
  }
  fRunning = true;
  // The thread waits through the clock before the caller goes on (a test's
  // clock may move at once and must know the thread); a real-time wait,
  // bounded, for the thread's start only.
  fStartedChanged.wait_for(g, std::chrono::seconds(5), [this] { return fStarted; });
}

void TSyncDispatcher::Stop() {
  std::thread thread;
  {
    std::lock_guard g(fThreadLock);
    if (!fRunning) return;
    fQuit.store(true, std::memory_order_seq_cst);
    fRunning = false;
    thread = std::move(fThread);
  }
  Signal(true);
  if (thread.joinable() && thread.get_id() == std::this_thread::get_id()) {
    // Freed from one of its own sync procedures: the thread ends by itself
    // once the procedure returns.
    thread.detach();
    return;
  }
  if (thread.joinable()) thread.join();
  // Events of freed devices are dropped with them.
  TSyncEvent e;
  while (fQueue.Pop(e)) {
  }
  fPending.clear();
  fKept.store(0);
}

void TSyncDispatcher::Execute() {
  pthread_setname_np(pthread_self(), "AudioSyncs");
  tOnSyncThread = true;
  {
    // A wait that ends at once makes the thread one of the clock's.
    std::unique_lock lock(fLock);
    Clock().WaitUntil(lock, fCondition, GetTickCount64(), [] { return false; });
  }
  {
    std::lock_guard g(fThreadLock);
    fStarted = true;
  }
  fStartedChanged.notify_all();
  for (;;) {
    // Read before the round: a signal given while it runs ends the next
    // sleep at once.
    const uint32_t seen = fSignal.load(std::memory_order_seq_cst);
    fSeen.store(seen, std::memory_order_seq_cst);
    if (fQuit.load(std::memory_order_seq_cst)) return;
    FireDue();
    if (KeptDue()) continue;
    WaitForSignal(seen);
  }
}

void TSyncDispatcher::WaitNotFiring(Handle iChannel) const noexcept {
  if (tOnSyncThread) return;
  while (fFiring.load(std::memory_order_seq_cst) == iChannel) std::this_thread::yield();
}

bool TSyncDispatcher::KeptDue() const {
  if (fPending.empty()) return false;
  TLibrary& library = TLibrary::Get();
  for (const TSyncEvent& ev : fPending) {
    std::shared_ptr<TDevice> device = library.FindDevice(ev.Device);
    if (!device || ev.OutputFrame <= device->PlayedFrame()) return true;
  }
  return false;
}

void TSyncDispatcher::FireDue() {
  TLibrary& library = TLibrary::Get();
  // Housekeeping: freed channels that only a device's old playing list held.
  if (fRounds.fetch_add(1, std::memory_order_relaxed) % 16 == 15)
    for (const std::shared_ptr<TDevice>& d : library.Devices()) d->Collect();
  TSyncEvent e;
  while (fQueue.Pop(e)) fPending.push_back(e);
  if (fPending.empty()) {
    fKept.store(0, std::memory_order_seq_cst);
    return;
  }
  // The played position of each device once per round.
  std::vector<std::pair<int, uint64_t>> played;
  auto playedOf = [&](int iDevice) -> uint64_t {
    for (auto& [device, frame] : played)
      if (device == iDevice) return frame;
    std::shared_ptr<TDevice> device = library.FindDevice(iDevice);
    uint64_t frame = device ? device->PlayedFrame() : UINT64_MAX;  // a freed device: fire now
    played.emplace_back(iDevice, frame);
    return frame;
  };
  size_t kept = 0;
  for (size_t i = 0; i < fPending.size(); ++i) {
    const TSyncEvent ev = fPending[i];
    std::shared_ptr<TChannel> channel = library.Channels.Find(ev.Channel);
    // Rendered for a placement that was stopped before it began: never heard.
    if (channel && ev.Epoch != TSyncEvent::kAnyEpoch && ev.Epoch != channel->PlacementEpoch()) continue;
    if (ev.Device >= 0 && ev.OutputFrame > playedOf(ev.Device)) {
      fPending[kept++] = ev;
      continue;
    }
    if (!channel) continue;
    if (ev.Kind == TSyncEvent::kAutoFree) {
      StreamFree(ev.Channel);
      continue;
    }
    if (ev.Kind == TSyncEvent::kEffectNotice) {
      if (std::shared_ptr<IAudioEffect> effect = channel->FindEffect(ev.Sync)) {
        try {
          effect->Notice(ev.Data);
        } catch (...) {
          // A host's failure must not end the sync thread.
        }
      }
      continue;
    }
    // Marked before the sync is looked up: StreamFree marks the syncs
    // removed and then waits while this names the channel.
    fFiring.store(ev.Channel, std::memory_order_seq_cst);
    std::shared_ptr<TSyncEntry> sync = channel->FindSync(ev.Sync);
    if (!sync || !sync->Proc) {
      fFiring.store(0, std::memory_order_seq_cst);
      continue;
    }
    try {
      sync->Proc(ev.Sync, ev.Channel, ev.Data, sync->User);
    } catch (...) {
      // A sync procedure's failure must not end the sync thread.
    }
    fFiring.store(0, std::memory_order_seq_cst);
    if (sync->OneTime) channel->RemoveSync(ev.Sync);
  }
  fPending.resize(kept);
  fKept.store(kept, std::memory_order_seq_cst);
}

}  // namespace tessaron::alib::detail
