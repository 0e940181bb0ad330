#include "audiolib/NoAudioPull.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "audiolib/Library.h"
#include "audiolib/Mixer.h"
#include "framework/SimpleThread.h"
#include "interfaces/Clock.h"

namespace tessaron::alib {

struct TNoAudioPull::TImpl {
  Handle Mixer = 0;
  std::shared_ptr<detail::TChannel> MixerChannel;
  uint64_t Start = 0;
  uint32_t BufferFrames = 0;
  uint32_t Interval = 0;
  std::vector<float> Buffer;
  TTap Tap;
  std::atomic<uint64_t> Pulled{0};
  // Milliseconds of idle stretches left out of the mix's time.
  std::atomic<uint64_t> Skipped{0};

  std::mutex Lock;
  std::condition_variable Wake;
  bool Quit = false;
  bool Running = false;
  std::condition_variable RunningChanged;
  std::unique_ptr<TSimpleThread> Thread;

  void Execute() {
    {
      std::lock_guard g(Lock);
      Running = true;
    }
    RunningChanged.notify_all();
    uint64_t pass = 0;
    for (;;) {
      {
        std::lock_guard g(Lock);
        if (Quit) return;
      }
      const uint64_t activity = detail::MixActivity();
      // Whether anything plays is known from a block mixed after the
      // activity count was read.
      if (Pull() && !Tap && MixIdle()) {
        // Nothing plays: no passes until something is added to a mix.
        {
          std::unique_lock lock(Lock);
          Clock().WaitUntil(lock, Wake, INFINITE_TICK,
                            [this, activity] { return Quit || detail::MixActivity() != activity; });
          if (Quit) return;
        }
        Resume();
      }
      // The next pass on the grid of intervals from the start.
      const uint64_t now = GetTickCount64();
      const uint64_t since = now - Start;
      pass = std::max(pass + 1, since / Interval + 1);
      const uint64_t deadline = Start + pass * Interval;
      std::unique_lock lock(Lock);
      Clock().WaitUntil(lock, Wake, deadline, [this] { return Quit; });
    }
  }

  bool MixIdle() const { return MixerChannel && MixerChannel->Idle(); }

  // After an idle stretch the mix's time goes on where it stopped: the
  // stretch is left out, not caught up.  The frames pulled so far (rounded
  // down to whole milliseconds, never ahead) are where the clock was when
  // the activity came (a source added: it starts then, however late this
  // thread got to it on a busy machine), and the passes go on on their grid.
  void Resume() {
    const uint64_t now = GetTickCount64();
    const uint64_t since = std::min(now, std::max(detail::MixActivityTick(), Start)) - Start;
    const uint64_t pulledMs = Pulled.load(std::memory_order_acquire) * 1000 / kRate;
    const uint64_t skipped = since - std::min(pulledMs, since);
    // Never back before the rest began.
    if (skipped > Skipped.load(std::memory_order_relaxed)) Skipped.store(skipped, std::memory_order_release);
  }

  // Whether a block was mixed.
  bool Pull() {
    if (!Mixer) return false;
    const uint64_t elapsed = GetTickCount64() - Start - Skipped.load(std::memory_order_acquire);
    const uint64_t target = elapsed * kRate / 1000;
    const uint64_t bytes = ChannelGetPosition(Mixer, POS_BYTE);
    if (bytes == NO_POSITION) return false;
    const uint64_t position = bytes / (kChans * sizeof(float));
    if (target <= position) return false;
    const uint32_t frames = uint32_t(std::min<uint64_t>(target - position, BufferFrames));
    const uint32_t got = ChannelGetData(Mixer, Buffer.data(), frames * kChans * uint32_t(sizeof(float)));
    if (got == NO_DATA) return false;
    const uint32_t count = got / (kChans * uint32_t(sizeof(float)));
    Pulled.fetch_add(count, std::memory_order_release);
    if (Tap && count > 0) {
      try {
        Tap(Buffer.data(), count);
      } catch (...) {
        // A tap's failure must not end the thread.
      }
    }
    return count > 0;
  }
};

TNoAudioPull::TNoAudioPull(uint32_t iBufferSizeMs, uint32_t iUpdateIntervalMs, TTap iTap)
    : fImpl(std::make_unique<TImpl>()) {
  TImpl& d = *fImpl;
  d.Mixer = MixerStreamCreate(kRate, kChans, SAMPLE_FLOAT | MIXER_NONSTOP | STREAM_DECODE);
  if (d.Mixer) d.MixerChannel = detail::TLibrary::Get().Channels.Find(d.Mixer);
  d.Interval = std::max<uint32_t>(1, iUpdateIntervalMs);
  // A pass must be able to take more than an interval's worth, or the mixer
  // falls behind the clock for good: at least two intervals.
  const uint64_t bufferMs = std::max<uint64_t>(iBufferSizeMs, uint64_t(d.Interval) * 2);
  d.BufferFrames = uint32_t(std::min<uint64_t>(bufferMs * kRate / 1000, 60 * kRate));
  d.Buffer.assign(size_t(d.BufferFrames) * kChans, 0.0f);
  d.Tap = std::move(iTap);
  d.Start = GetTickCount64();
  detail::AddMixActivityWaiter(d.Lock, d.Wake);
  d.Thread = std::make_unique<TSimpleThread>(true, [&d] { d.Execute(); }, "NoAudioPullThread", tpTimeCritical);
  // Counted: a test's clock that moves at once waits for the first pass
  // instead of stepping past a thread that has not reached its first wait.
  d.Thread->StartCounted();
  // A real-time wait, bounded, for the thread's start only.
  std::unique_lock lock(d.Lock);
  d.RunningChanged.wait_for(lock, std::chrono::seconds(5), [&d] { return d.Running; });
}

TNoAudioPull::~TNoAudioPull() {
  {
    std::lock_guard g(fImpl->Lock);
    fImpl->Quit = true;
  }
  NotifyAllWaiters(fImpl->Wake);
  fImpl->Thread.reset();  // waits for the thread
  detail::RemoveMixActivityWaiter(fImpl->Wake);
  if (fImpl->Mixer) StreamFree(fImpl->Mixer);
}

Handle TNoAudioPull::Mixer() const noexcept { return fImpl->Mixer; }

uint64_t TNoAudioPull::PulledFrames() const noexcept { return fImpl->Pulled.load(std::memory_order_acquire); }

uint64_t TNoAudioPull::StartTick() const noexcept {
  return fImpl->Start + fImpl->Skipped.load(std::memory_order_acquire);
}

}  // namespace tessaron::alib
