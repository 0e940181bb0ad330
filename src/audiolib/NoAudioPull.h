// Playback without a sound card: a non-stop decoding mixer (44.1 kHz,
// stereo, float) that a thread of its own, "NoAudioPullThread", pulls at the
// speed of the program's clock, so that its sources play, fade, reach their
// syncs and end as they would on a sound card, while the audio is
// discarded (or handed to a tap).
//
// Each pass takes what the clock has reached since the mixer was made (less
// the stretches in which nothing played and the thread rested until
// something was added to a mix), at most the buffer size, and then waits for
// the next update on the clock: the
// mixer is never ahead of the clock and catches up by at most one buffer
// per pass after a stall.  Passes fall on a fixed grid of update intervals
// counted from the start, so the timing does not drift with the work of a
// pass.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audiolib/AudioLib.h"

namespace tessaron::alib {

class TNoAudioPull {
 public:
  static constexpr uint32_t kRate = 44100;
  static constexpr uint32_t kChans = 2;

  // Called on the pull thread with every block taken from the mixer
  // (interleaved float frames).
  using TTap = std::function<void(const float* iFrames, uint32_t iCount)>;

  // Makes the mixer on the calling thread's device and starts the thread.
  // iBufferSizeMs: the most audio one pass takes (at least two update
  // intervals, so that the mixer always catches up with the clock);
  // iUpdateIntervalMs: the time between passes.  A mixer the library
  // refuses leaves the facility
  // without audio (Mixer() is 0); the thread runs anyway.
  explicit TNoAudioPull(uint32_t iBufferSizeMs = 500, uint32_t iUpdateIntervalMs = 100, TTap iTap = {});
  // Stops the thread (waits for its pass) and frees the mixer.
  ~TNoAudioPull();
  TNoAudioPull(const TNoAudioPull&) = delete;
  TNoAudioPull& operator=(const TNoAudioPull&) = delete;

  Handle Mixer() const noexcept;
  // Frames taken from the mixer so far.
  uint64_t PulledFrames() const noexcept;
  // The tick count at which the mixer's time started.  While nothing plays
  // in the mix (no source other than idle mixers, no hold, no tap) the
  // thread rests and the mix's time stands still; when it goes on, the
  // stretch is left out and this moves on by it.
  uint64_t StartTick() const noexcept;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace tessaron::alib
