#include "audio/EffectParams.h"

namespace tessaron {

// The effect types come with the audio library's effects; until a type is
// registered its ChannelSetFX fails and these are never reached.
bool SetVolumeEffect(alib::Handle, float) { return false; }
bool SetVolumeEnvelopeEffect(alib::Handle, const std::vector<TEnvelopeNode>&) { return false; }
bool SetDelayEffect(alib::Handle, double) { return false; }

}  // namespace tessaron
