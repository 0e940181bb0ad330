#include "audiolib/Device.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "audiolib/Channel.h"
#include "audiolib/Library.h"
#include "audiolib/SyncDispatcher.h"
#include "interfaces/Clock.h"

namespace tessaron::alib::detail {

TDevice::TDevice(int iIndex, uint32_t iFreq, uint32_t iFlags) : fIndex(iIndex), fFreq(iFreq), fFlags(iFlags) {}

TDevice::~TDevice() = default;

void TDevice::AddChannel(const std::shared_ptr<TChannel>& iChannel) {
  {
    std::lock_guard g(fLock);
    auto list = std::make_unique<TPlayingList>();
    for (const TPlaying& p : fPlaying.Current())
      if (p.Channel.get() != iChannel.get()) list->push_back(p);
    list->push_back({iChannel, iChannel->PlayGeneration(), GetTickCount64()});
    fPlaying.Publish(std::move(list));
  }
  PlayingChanged();
}

void TDevice::RemoveChannel(const TChannel* iChannel) {
  {
    std::lock_guard g(fLock);
    const TPlayingList& current = fPlaying.Current();
    if (std::none_of(current.begin(), current.end(), [&](const TPlaying& p) { return p.Channel.get() == iChannel; })) {
      fPlaying.Collect();
      return;
    }
    auto list = std::make_unique<TPlayingList>();
    for (const TPlaying& p : current)
      if (p.Channel.get() != iChannel) list->push_back(p);
    fPlaying.Publish(std::move(list));
  }
  PlayingChanged();
  // No procedure of the channel runs for this device after it returns.
  WaitForProcessing();
  // The old list, and the channel if only it held it, can go now.
  Collect();
}

std::vector<std::shared_ptr<TChannel>> TDevice::Channels() const {
  std::lock_guard g(fLock);
  std::vector<std::shared_ptr<TChannel>> result;
  for (const TPlaying& p : fPlaying.Current()) result.push_back(p.Channel);
  return result;
}

void TDevice::Collect() {
  std::lock_guard g(fLock);
  fPlaying.Collect();
}

void TDevice::NotifyPlayed(uint64_t iFrame, bool iMayLock) noexcept {
  // Sequentially consistent: the sync thread stores that events wait and
  // then reads this; this stores and then Wake reads whether events wait.
  fPlayed.store(iFrame, std::memory_order_seq_cst);
  TLibrary::Get().Syncs().Wake(iMayLock);
}

// ---------------------------------------------------------------------------

TNoSoundDevice::TNoSoundDevice(uint32_t iFreq, uint32_t iFlags) : TDevice(0, iFreq, iFlags) {}

TNoSoundDevice::~TNoSoundDevice() { Stop(); }

bool TNoSoundDevice::Start(int& oError) {
  std::unique_lock lock(fThreadLock);
  if (fThread.joinable()) return true;
  fQuit = false;
  fStarted = false;
  fStartTick = GetTickCount64();
  // Enough for one round of the longest update period at high rates; longer
  // catch-ups are rendered in several pieces.
  try {
    fScratch.assign(size_t(8192) * 32, 0.0f);
    fThread = std::thread([this] { Execute(); });
  } catch (...) {
    oError = ERROR_MEM;
    return false;
  }
  // The thread waits through the clock before the caller goes on (a test's
  // clock may move at once and must know the thread); a real-time wait,
  // bounded, for the thread's start only.
  fStartedChanged.wait_for(lock, std::chrono::seconds(5), [this] { return fStarted; });
  oError = ERROR_OK;
  return true;
}

void TNoSoundDevice::Stop() {
  {
    std::lock_guard g(fThreadLock);
    if (!fThread.joinable()) return;
    fQuit = true;
  }
  fCondition.notify_one();
  fThread.join();
}

void TNoSoundDevice::PlayingChanged() {
  {
    std::lock_guard g(fThreadLock);
    fChanged = true;
  }
  // Through the clock: a virtual one must not move time on before the
  // thread has taken the new channel up.
  NotifyAllWaiters(fCondition);
}

void TNoSoundDevice::Execute() {
  pthread_setname_np(pthread_self(), "AudioNoSound");
  {
    // A wait that ends at once makes the thread one of the clock's.
    std::unique_lock lock(fThreadLock);
    Clock().WaitUntil(lock, fCondition, GetTickCount64(), [] { return false; });
    fStarted = true;
  }
  fStartedChanged.notify_all();
  const uint32_t maxChans = 32;
  const int scratchFrames = int(fScratch.size() / maxChans);
  for (;;) {
    bool any;
    {
      TReadSection section(fReaders);
      any = !fPlaying.Read()->empty();
    }
    {
      std::unique_lock lock(fThreadLock);
      uint32_t period = TLibrary::Get().Config(CONFIG_UPDATEPERIOD);
      if (period == 0) period = 10;
      // Idle until a channel plays; then one round per update period.
      uint64_t deadline = any ? DeadlineAfter(period) : INFINITE_TICK;
      Clock().WaitUntil(lock, fCondition, deadline, [this] { return fQuit || fChanged; });
      if (fQuit) return;
      fChanged = false;
    }
    const uint64_t now = GetTickCount64();
    const uint64_t deviceFrameNow = (now - fStartTick) * Freq() / 1000;
    {
      TReadSection section(fReaders);
      for (const TPlaying& playing : *fPlaying.Read()) {
        TChannel& channel = *playing.Channel;
        if (channel.PlayState() != TChannel::kPlaying || channel.Ended()) continue;
        if (channel.Chans() > maxChans) continue;
        TChannel::TDevicePace& pace = channel.DevicePace;
        const double perFrame = double(Freq()) / double(channel.Rate());
        if (pace.PlayGen != playing.PlayGen) {
          pace.PlayGen = playing.PlayGen;
          pace.StartTick = std::min(playing.StartTick, now);
          pace.Rendered = 0;
          pace.StartFrame = TChannel::kNoStart;
          pace.Placed = channel.StartFrame() != TChannel::kNoStart;
        }
        if (pace.Placed && pace.StartFrame == TChannel::kNoStart) {
          // Placed: it begins on its frame, which this device renders
          // exactly even when the round that meets it comes later.
          const uint64_t at = channel.StartFrame();
          if (at == TChannel::kNoStart) {
            // Taken back into a plain start: from now.
            pace.Placed = false;
            pace.StartTick = now;
          } else if (at >= deviceFrameNow || !channel.BeginPlacement(at)) {
            continue;
          } else {
            pace.StartFrame = at;
          }
        }
        const bool placed = pace.StartFrame != TChannel::kNoStart;
        const uint64_t due = placed ? uint64_t(double(deviceFrameNow - pace.StartFrame) / perFrame)
                                    : (now - pace.StartTick) * channel.Rate() / 1000;
        const uint64_t startDeviceFrame = placed ? pace.StartFrame : (pace.StartTick - fStartTick) * Freq() / 1000;
        while (pace.Rendered < due) {
          int n = int(std::min<uint64_t>(due - pace.Rendered, uint64_t(scratchFrames)));
          TRenderContext context;
          context.RealTime = true;
          context.ApplyVolume = true;
          context.Device = Index();
          context.OutputFrame = startDeviceFrame + uint64_t(double(pace.Rendered) * perFrame);
          context.OutputPerFrame = perFrame;
          int r = channel.Render(fScratch.data(), n, context);
          pace.Rendered += uint64_t(n);
          if (r < 0) break;
        }
      }
    }
    NotifyPlayed(deviceFrameNow, true);
  }
}

}  // namespace tessaron::alib::detail
