#include "audiolib/SyncDispatcher.h"

#include <pthread.h>

#include "audiolib/Channel.h"
#include "audiolib/Device.h"
#include "audiolib/Library.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

TSyncDispatcher::TSyncDispatcher() { fPending.reserve(256); }

TSyncDispatcher::~TSyncDispatcher() { Stop(); }

void TSyncDispatcher::Post(const TSyncEvent& iEvent, bool iWake) noexcept {
  if (!fQueue.Push(iEvent)) {
    fDropped.fetch_add(1);
    return;
  }
  if (iWake) Wake();
}

void TSyncDispatcher::Wake() {
  {
    std::lock_guard g(fLock);
    fWoken = true;
  }
  fCondition.notify_one();
}

void TSyncDispatcher::Start() {
  std::lock_guard g(fLock);
  if (fRunning) return;
  fQuit = false;
  try {
    fThread = std::thread([this] { Execute(); });
  } catch (...) {
    return;  // without the thread, syncs that are not mixtime do not fire
  }
  fRunning = true;
}

void TSyncDispatcher::Stop() {
  std::thread thread;
  {
    std::lock_guard g(fLock);
    if (!fRunning) return;
    fQuit = true;
    fRunning = false;
    thread = std::move(fThread);
  }
  fCondition.notify_one();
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
}

void TSyncDispatcher::Execute() {
  pthread_setname_np(pthread_self(), "AudioSyncs");
  tOnSyncThread = true;
  for (;;) {
    {
      std::unique_lock lock(fLock);
      // Processing threads post without waking: look again every update period.
      uint32_t period = TLibrary::Get().Config(CONFIG_UPDATEPERIOD);
      Clock().WaitUntil(lock, fCondition, DeadlineAfter(period ? period : 10), [this] { return fWoken || fQuit; });
      if (fQuit) return;
      fWoken = false;
    }
    FireDue();
  }
}

void TSyncDispatcher::WaitNotFiring(Handle iChannel) const noexcept {
  if (tOnSyncThread) return;
  while (fFiring.load(std::memory_order_seq_cst) == iChannel) std::this_thread::yield();
}

void TSyncDispatcher::FireDue() {
  TLibrary& library = TLibrary::Get();
  // Housekeeping: freed channels that only a device's old playing list held.
  if (++fRounds % 16 == 0)
    for (const std::shared_ptr<TDevice>& d : library.Devices()) d->Collect();
  TSyncEvent e;
  while (fQueue.Pop(e)) fPending.push_back(e);
  if (fPending.empty()) return;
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
    if (ev.Device >= 0 && ev.OutputFrame > playedOf(ev.Device)) {
      fPending[kept++] = ev;
      continue;
    }
    std::shared_ptr<TChannel> channel = library.Channels.Find(ev.Channel);
    if (!channel) continue;
    if (ev.Kind == TSyncEvent::kAutoFree) {
      StreamFree(ev.Channel);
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
}

}  // namespace tessaron::alib::detail
