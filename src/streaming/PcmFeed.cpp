#include "streaming/PcmFeed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "framework/SimpleThread.h"
#include "interfaces/Clock.h"

namespace tessaron {

namespace {

// The worker's round: small enough for a short delay to the servers, large
// enough to cost next to nothing.
constexpr uint32_t kRoundMs = 20;

}  // namespace

TPcmFeed::TPcmFeed(uint32_t iChannels, uint32_t iRate, uint32_t iRingMs)
    : fChannels(std::max<uint32_t>(1, iChannels)),
      fRate(iRate),
      fRing(size_t(uint64_t(iRate) * iRingMs / 1000), std::max<uint32_t>(1, iChannels)),
      fPeaks(new std::atomic<uint32_t>[std::max<uint32_t>(1, iChannels)]) {
  for (uint32_t c = 0; c < fChannels; ++c) fPeaks[c].store(0, std::memory_order_relaxed);
  const uint64_t token = Clock().ThreadStarting();
  fThread = std::thread([this, token] {
    ThreadArrived(token);
    SetCurrentThreadName("EncoderFeed");
    Run();
  });
}

TPcmFeed::~TPcmFeed() {
  Attach(0);
  {
    std::lock_guard lock(fLock);
    fStop = true;
  }
  NotifyAllWaiters(fWake);
  if (fThread.joinable()) fThread.join();
}

void TPcmFeed::Attach(alib::Handle iChannel) {
  std::lock_guard lock(fAttachLock);
  if (fChannel == iChannel) return;
  // Removing the DSP waits until a processing that could still call it has
  // left, so the ring has one producer at a time.
  if (fChannel && fDSP) alib::ChannelRemoveDSP(fChannel, fDSP);
  fChannel = iChannel;
  fDSP = iChannel ? alib::ChannelSetDSP(iChannel, &TPcmFeed::RenderDSP, this, -2000) : 0;
  UpdateHold();
}

void TPcmFeed::UpdateHold() {
  const alib::Handle wanted = fHolders > 0 ? fChannel : 0;
  if (wanted == fHeld) return;
  if (fHeld) alib::MixerStreamHold(fHeld, false);
  fHeld = wanted;
  if (fHeld) alib::MixerStreamHold(fHeld, true);
}

void TPcmFeed::ChangeHolders(int iDelta) {
  std::lock_guard lock(fAttachLock);
  fHolders += iDelta;
  UpdateHold();
}

int TPcmFeed::AddSink(TSink iSink, bool iHold) {
  int id;
  {
    std::lock_guard lock(fSinkLock);
    id = fNextID++;
    fSinks.emplace(id, std::make_shared<TSink>(std::move(iSink)));
    fSinkHolds.emplace(id, iHold);
    fHasSinks.store(true, std::memory_order_release);
  }
  if (iHold) ChangeHolders(1);
  // The worker sleeps while nobody takes the feed.
  {
    std::lock_guard lock(fLock);
  }
  NotifyAllWaiters(fWake);
  return id;
}

void TPcmFeed::RemoveSink(int iID) {
  // The worker calls its copy of the sinks without the lock; a removal
  // waits for the round that may still call the sink (unless the sink
  // removes itself from the worker).
  bool held = false;
  {
    std::unique_lock lock(fSinkLock);
    if (fSinks.erase(iID) == 0) return;
    if (auto it = fSinkHolds.find(iID); it != fSinkHolds.end()) {
      held = it->second;
      fSinkHolds.erase(it);
    }
    if (fSinks.empty()) fHasSinks.store(false, std::memory_order_release);
    if (std::this_thread::get_id() != fThread.get_id()) {
      const uint64_t round = fRound;
      fRoundDone.wait(lock, [&] { return !fCalling || fRound != round; });
    }
  }
  if (held) ChangeHolders(-1);
}

std::vector<float> TPcmFeed::TakePeaks() {
  std::vector<float> result(fChannels);
  for (uint32_t c = 0; c < fChannels; ++c)
    result[c] = std::bit_cast<float>(fPeaks[c].exchange(0, std::memory_order_acq_rel));
  return result;
}

void TPcmFeed::RenderDSP(alib::Handle, alib::Handle, void* iBuffer, uint32_t iLength, void* iUser) {
  auto* self = static_cast<TPcmFeed*>(iUser);
  const size_t frames = iLength / (sizeof(float) * self->fChannels);
  self->RenderTake(static_cast<const float*>(iBuffer), frames);
}

void TPcmFeed::RenderTake(const float* iSamples, size_t iFrames) noexcept {
  // Peaks: the highest magnitude per channel, kept until a reader takes it.
  for (uint32_t c = 0; c < fChannels; ++c) {
    float peak = 0;
    for (size_t f = 0; f < iFrames; ++f) peak = std::max(peak, std::fabs(iSamples[f * fChannels + c]));
    uint32_t old = fPeaks[c].load(std::memory_order_relaxed);
    while (std::bit_cast<float>(old) < peak &&
           !fPeaks[c].compare_exchange_weak(old, std::bit_cast<uint32_t>(peak), std::memory_order_relaxed)) {
    }
  }
  // Nobody takes the frames: they are not kept.
  if (!fHasSinks.load(std::memory_order_acquire)) return;
  size_t left = iFrames;
  const float* from = iSamples;
  while (left > 0) {
    size_t room = 0;
    float* to = fRing.WriteRegion(room);
    if (room == 0) break;
    const size_t n = std::min(room, left);
    std::memcpy(to, from, n * fChannels * sizeof(float));
    fRing.Commit(n);
    from += n * fChannels;
    left -= n;
  }
  if (left > 0) fDropped.fetch_add(left, std::memory_order_relaxed);
}

void TPcmFeed::Run() {
  std::vector<float> block(size_t(fRate / 10 + 1) * fChannels);
  const size_t blockFrames = block.size() / fChannels;
  for (;;) {
    {
      std::unique_lock lock(fLock);
      // Without consumers only a new one (or the end) wakes the worker.
      const bool sinks = fHasSinks.load(std::memory_order_acquire);
      const uint64_t deadline = sinks ? DeadlineAfter(kRoundMs) : INFINITE_TICK;
      if (Clock().WaitUntil(lock, fWake, deadline, [this, sinks] {
            return fStop || (!sinks && fHasSinks.load(std::memory_order_acquire));
          }))
        if (fStop) return;
    }
    // What is left in the ring when the last consumer has gone is let go:
    // the next one gets what is mixed once it is there.
    if (!fHasSinks.load(std::memory_order_acquire)) {
      fRing.SetReadIndex(fRing.PublishedWriteIndex());
      continue;
    }
    for (;;) {
      const uint64_t read = fRing.ReadIndex();
      const uint64_t written = fRing.PublishedWriteIndex();
      if (written == read) break;
      const size_t n = size_t(std::min<uint64_t>(written - read, blockFrames));
      fRing.CopyOut(read, block.data(), n);
      fRing.SetReadIndex(read + n);
      std::vector<std::shared_ptr<TSink>> sinks;
      {
        std::lock_guard lock(fSinkLock);
        sinks.reserve(fSinks.size());
        for (auto& [id, sink] : fSinks) sinks.push_back(sink);
        fCalling = true;
      }
      for (const auto& sink : sinks) (*sink)(block.data(), n);
      {
        std::lock_guard lock(fSinkLock);
        fCalling = false;
        ++fRound;
      }
      fRoundDone.notify_all();
      fDelivered.fetch_add(n, std::memory_order_release);
    }
  }
}

}  // namespace tessaron
