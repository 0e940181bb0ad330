// The downmix effects: left channel only, right channel only, stereo to
// mono, and a freely configured channel matrix, all on the channel mixing
// effect type of the audio library.
//
// The matrix is one channel set per output channel: bit n-1 of word k means
// source channel n is mixed (summed) into output channel k.  30 outputs are
// configured; a channel with 31 or 32 channels keeps its last two as they
// are.  The three fixed members fill every pair of outputs alike; the custom
// member starts with every output on its own source (no change of the
// sound) and saves its words under "Channel1" to "Channel30".
#pragma once

#include <array>
#include <cstdint>

#include "audio/BassFXDSPPlugins.h"

namespace tessaron {

class TBaseDownmixDSPPlugin : public TStreamAndFileDSPPlugin<TBaseBassDSPPlugin> {
 public:
  explicit TBaseDownmixDSPPlugin(const TRef<IInstanceData>& iInstance);

  uint32_t GetFX() const noexcept { return fFX; }

 protected:
  void IncUpdateState() override;
  void DoAttach() override;
  void DoDetach() override;
  // Hands the matrix to the installed effect; a refusal is logged.
  void ApplyMatrix();

  // Words 0..29 are the configured outputs 1..30; 30 and 31 keep channels
  // 31 and 32 of the widest streams on their own sources.
  std::array<int32_t, 32> fMatrix{};
  // Each output's sum is scaled by this: the fold of a pair to mono takes
  // each side at half gain, so correlated stereo keeps its level.
  float fGain = 1.0f;
  uint32_t fFX = 0;
};

class TLeftChannelOnlyDSPPlugin : public TBaseDownmixDSPPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLeftChannelOnlyDSPPlugin, .ID = "LeftChannelOnly",
                            .Description = "Stereo to mono (left channel only)", .Category = "Downmix");
  explicit TLeftChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance);
};

class TRightChannelOnlyDSPPlugin : public TBaseDownmixDSPPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRightChannelOnlyDSPPlugin, .ID = "RightChannelOnly",
                            .Description = "Stereo to mono (right channel only)", .Category = "Downmix");
  explicit TRightChannelOnlyDSPPlugin(const TRef<IInstanceData>& iInstance);
};

class TStereoToMonoDSPPlugin : public TBaseDownmixDSPPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TStereoToMonoDSPPlugin, .ID = "StereoToMono",
                            .Description = "Stereo to mono (left + right)", .Category = "Downmix");
  explicit TStereoToMonoDSPPlugin(const TRef<IInstanceData>& iInstance);
};

class TCustomDownmixDSPPlugin : public TBaseDownmixDSPPlugin, public virtual ICustomDownmixDSPPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCustomDownmixDSPPlugin, .ID = "CustomDownmix", .Description = "Custom downmix/remap",
                            .Category = "Downmix");
  using TBaseDownmixDSPPlugin::TBaseDownmixDSPPlugin;

  // ICustomDownmixDSPPlugin
  TDownmixMatrix GetMatrix() override;
  void SetMatrix(const TDownmixMatrix& iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  // A negative word is refused with ERangeError; loaded words take effect at
  // the next installation or matrix change.
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
};

}  // namespace tessaron
