// Effect types for ChannelSetFX.  An effect type registers a factory; each
// ChannelSetFX creates one instance for the channel's format.
//
// Process runs in the channel's processing thread under the real-time rules
// (no locks that others hold long, no allocation, no I/O, no waiting); the
// parameter calls come from any other thread, so an effect hands new
// parameters to Process without blocking it (TParameterMailbox).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaron::alib {

// Where a block of the channel's data is: effects that follow the channel's
// position (a volume envelope) read it here.
struct TEffectBlock {
  // The channel's position (frames of its own time) at the block's first frame.
  uint64_t Position = 0;
  // Channel frames per frame of the block: 1, except for a channel that plays
  // its source at another tempo (its positions are the source's).
  double Speed = 1.0;
  uint32_t Rate = 0;
  uint32_t Chans = 0;
};

class IAudioEffect {
 public:
  virtual ~IAudioEffect() = default;
  // Processing side.  ioSamples: iFrames interleaved float frames of the
  // channel, changed in place.
  virtual void ProcessBlock(float* ioSamples, int iFrames, const TEffectBlock& iBlock) = 0;
  // iParams points to the type's parameter structure.  False: refused.
  virtual bool SetParameters(const void* iParams) = 0;
  virtual bool GetParameters(void* oParams) const = 0;
  // The channel's position jumped: forget the signal history.
  virtual void Reset() {}
  // The library's sync thread passes on what the effect's processing
  // posted about itself (TSyncEvent::kEffectNotice).
  virtual void Notice(uint32_t iAction) {}
};

// Creates an effect for a channel of iRate Hz and iChannels channels;
// nullptr refuses the channel (ERROR_FORMAT).
using TEffectFactory = std::function<std::unique_ptr<IAudioEffect>(uint32_t iRate, uint32_t iChannels)>;

// Registers (or replaces) the factory of an effect type.
void RegisterEffectType(uint32_t iType, TEffectFactory iFactory);
bool IsEffectTypeRegistered(uint32_t iType);

namespace detail {
// The effect types the library brings (Effects.h).
bool IsBuiltInEffect(uint32_t iType);
std::unique_ptr<IAudioEffect> CreateBuiltInEffect(uint32_t iType, uint32_t iRate, uint32_t iChans);
}  // namespace detail

// Hands a parameter set from the caller's thread to the processing thread:
// Store takes a short lock; Fetch, in Process, only tries it and keeps the
// current parameters when it is busy, so the processing thread never waits.
template <class T>
class TParameterMailbox {
 public:
  explicit TParameterMailbox(const T& iInitial = T{}) : fPending(iInitial), fLatest(iInitial) {}
  void Store(const T& iValue) {
    std::lock_guard g(fLock);
    fPending = iValue;
    fLatest = iValue;
    fDirty = true;
  }
  // The value last stored (for GetParameters).
  T Latest() const {
    std::lock_guard g(fLock);
    return fLatest;
  }
  // Processing side: takes a newer value into ioCurrent; true when it did.
  // The values are swapped, not copied, so a value that owns memory (an
  // envelope's nodes) is neither allocated nor freed here: the old one
  // waits in the mailbox until the next Store replaces it.
  bool Fetch(T& ioCurrent) {
    if (!fLock.try_lock()) return false;
    bool changed = fDirty;
    if (changed) {
      using std::swap;
      swap(ioCurrent, fPending);
      fDirty = false;
    }
    fLock.unlock();
    return changed;
  }

 private:
  mutable std::mutex fLock;
  T fPending;
  T fLatest;
  bool fDirty = true;
};

}  // namespace tessaron::alib
