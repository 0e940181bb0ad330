// The audio library's effects as the sources use them: the volume effect
// (amplification), the volume envelope (fade-in, the item's envelope) and
// the echo used as a delay of live input.
#pragma once

#include <cstdint>
#include <vector>

#include "audiolib/AudioLib.h"

namespace tessaron {

constexpr uint32_t BASS_FX_BFX_VOLUME = alib::FX_BFX_VOLUME;
constexpr uint32_t BASS_FX_BFX_ECHO3 = alib::FX_BFX_ECHO3;
constexpr uint32_t BASS_FX_BFX_VOLUME_ENV = alib::FX_BFX_VOLUME_ENV;

// A node of a volume envelope: a position in seconds of the channel's data
// and a linear gain.
struct TEnvelopeNode {
  double Position;
  float Value;
};

// The gain of a volume effect on every channel; false when refused.
bool SetVolumeEffect(alib::Handle iFX, float iGain);
// The nodes of a volume-envelope effect on every channel, following the
// channel's position; false when refused.
bool SetVolumeEnvelopeEffect(alib::Handle iFX, const std::vector<TEnvelopeNode>& iNodes);
// An echo that only delays: dry 0, wet 1, iDelay seconds, every channel.
bool SetDelayEffect(alib::Handle iFX, double iDelay);

}  // namespace tessaron
