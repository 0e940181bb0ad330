/*
 * Fills the parameter block of a library effect, passes it on and hands back the library's
 * verdict; the handle must belong to an installed effect of the matching type.
 */
#include "audio/EffectParams.h"

namespace tessaron {

bool SetVolumeEffect(alib::Handle iFX, float iGain) {
  alib::TBFXVolume params;
  // Zero addresses the effect's global volume rather than a set of channels.
  params.lChannel = 0;
  params.fVolume = iGain;
  return alib::FXSetParameters(iFX, &params);
}

bool SetVolumeEnvelopeEffect(alib::Handle iFX, const std::vector<TEnvelopeNode>& iNodes) {
  std::vector<alib::TBFXEnvNode> nodes;
  nodes.reserve(iNodes.size());
  for (const TEnvelopeNode& node : iNodes) nodes.push_back({node.Position, node.Value});
  alib::TBFXVolumeEnv params;
  params.lChannel = alib::BFX_CHANALL;
  params.lNodeCount = int32_t(nodes.size());
  // Points into the local vector, which lives until the call returns.
  params.pNodes = nodes.data();
  params.bFollow = true;
  return alib::FXSetParameters(iFX, &params);
}

bool SetDelayEffect(alib::Handle iFX, double iDelay) {
  alib::TBFXEcho3 params;
  params.fDryMix = 0.0f;
  params.fWetMix = 1.0f;
  params.fDelay = float(iDelay);
  params.lChannel = alib::BFX_CHANALL;
  return alib::FXSetParameters(iFX, &params);
}

}  // namespace tessaron
