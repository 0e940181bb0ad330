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

namespace tessaron::alib {

class IAudioEffect {
 public:
  virtual ~IAudioEffect() = default;
  // iSamples: iFrames interleaved float frames of the channel, changed in place.
  virtual void Process(float* iSamples, int iFrames) = 0;
  // iParams points to the type's parameter structure.  False: refused.
  virtual bool SetParameters(const void* iParams) = 0;
  virtual bool GetParameters(void* oParams) const = 0;
  // The channel's position jumped: forget the signal history.
  virtual void Reset() {}
};

// Creates an effect for a channel of iRate Hz and iChannels channels;
// nullptr refuses the channel (ERROR_FORMAT).
using TEffectFactory = std::function<std::unique_ptr<IAudioEffect>(uint32_t iRate, uint32_t iChannels)>;

// Registers (or replaces) the factory of an effect type.
void RegisterEffectType(uint32_t iType, TEffectFactory iFactory);
bool IsEffectTypeRegistered(uint32_t iType);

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
  // Copies a newer value into ioCurrent; true when it did.
  bool Fetch(T& ioCurrent) {
    if (!fLock.try_lock()) return false;
    bool changed = fDirty;
    if (changed) {
      ioCurrent = fPending;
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
