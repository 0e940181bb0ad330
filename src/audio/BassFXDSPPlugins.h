// The built-in effects that are one effect type of the audio library's
// effects each: amplification, dynamic amplification (automatic gain
// control), compressor, advanced compressor, echo/delay, and normalize.
//
// A member declares its effect type, its parameter table and where the
// channel selection word sits in the type's parameter record; the base
// installs the type on the attached channel and hands it the values as that
// record: one 32-bit word per parameter in table order (a single-precision
// float; dB values of ptDBAsLinear parameters as factors) and the word -1
// (every channel) at the channel position.  A record the library refuses is
// written to the system log with the values; processing goes on.
#pragma once

#include <cstdint>
#include <string>

#include "audio/DSPPlugin.h"

namespace tessaron {

class TBaseBassFXDSPPlugin : public TBaseParameterizedDSPPlugin, public virtual IBassFXDSPPlugin {
 public:
  using TBaseParameterizedDSPPlugin::TBaseParameterizedDSPPlugin;

  // The library's handle of the installed effect (0: none), for tests.
  uint32_t GetFX() const noexcept { return fFX; }

 protected:
  void DoAttach() override;
  void DoDetach() override;
  void ParametersChanged() override;
  // Changes the value of parameter iIndex that reaches the library, not the
  // stored one.
  virtual void AdjustParameterValue(int32_t iIndex, TVariant& ioValue) {}

  uint32_t fFXType = 0;
  int32_t fChannelParamPos = 0;
  uint32_t fFX = 0;
};

// A member offered for stream and for file chains.
template <class TBase>
class TStreamAndFileDSPPlugin : public TBase,
                                public virtual IBassStreamDSPPlugin,
                                public virtual IBassFileDSPPlugin {
 public:
  using TBase::TBase;
  void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) override {
    this->DoPreprocess(iChannel, iProgressIndicator);
  }
};

class TAmplificationDSPPlugin : public TStreamAndFileDSPPlugin<TBaseBassFXDSPPlugin> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAmplificationDSPPlugin, .ID = "Amplification", .Description = "Amplification");
  using TStreamAndFileDSPPlugin::TStreamAndFileDSPPlugin;

 protected:
  void InitParameters() override;
};

class TDynamicAmplificationDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassStreamDSPPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDynamicAmplificationDSPPlugin, .ID = "DynamicAmplification",
                            .Description = "Dynamic amplification (AGC)");
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

 protected:
  void InitParameters() override;
  // Only on live streams.
  TBassDSPPluginCapabilities DoGetCapabilities() override { return TBassDSPPluginCapabilities{pcHandleStream}; }
};

class TCompressorDSPPlugin : public TStreamAndFileDSPPlugin<TBaseBassFXDSPPlugin> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCompressorDSPPlugin, .ID = "Compressor", .Description = "Compressor");
  using TStreamAndFileDSPPlugin::TStreamAndFileDSPPlugin;

 protected:
  void InitParameters() override;
};

class TAdvancedCompressorDSPPlugin : public TStreamAndFileDSPPlugin<TBaseBassFXDSPPlugin> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAdvancedCompressorDSPPlugin, .ID = "AdvancedCompressor",
                            .Description = "Advanced Compressor");
  using TStreamAndFileDSPPlugin::TStreamAndFileDSPPlugin;

 protected:
  void InitParameters() override;
};

// Its labels stay in English whatever the interface language.
class TEchoDelayDSPPlugin : public TStreamAndFileDSPPlugin<TBaseBassFXDSPPlugin> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEchoDelayDSPPlugin, .ID = "EchoDelay", .Description = "Echo/Delay");
  using TStreamAndFileDSPPlugin::TStreamAndFileDSPPlugin;

 protected:
  void InitParameters() override;
};

// Brings the loudest sample of a file to the target level: file chains only.
// Preprocess reads the whole decoding channel once for its peak (every
// channel, float samples, so peaks above full scale count), then the effect
// runs as a volume effect with the factor target / peak.  Without a
// preprocessing pass the peak is taken as 1.5; a silent file (peak 0) is
// left unchanged.  The peak belongs to one run (file chains process copies)
// and is not saved.
class TNormalizeDSPPlugin : public TBaseBassFXDSPPlugin, public virtual IBassFileDSPPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TNormalizeDSPPlugin, .ID = "Normalize", .Description = "Normalize");
  using TBaseBassFXDSPPlugin::TBaseBassFXDSPPlugin;

  // IBassFileDSPPlugin: a cancel on the indicator ends the pass with EAbort.
  void Preprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) override;

  float GetPeakLevel();

 protected:
  TBassDSPPluginCapabilities DoGetCapabilities() override {
    return TBassDSPPluginCapabilities{pcHandleFile, pcNeedsPreprocessing};
  }
  void InitParameters() override;
  void AdjustParameterValue(int32_t iIndex, TVariant& ioValue) override;

  float fPeakLevel = 1.5f;
};

// "Processing..." on the indicator, then 0..1000 with the percentage as the
// current item; the helpers of every pass over a decoding channel.
void StartProcessingProgress(const TRef<IProgressIndicator>& iIndicator);
void ShowProcessingProgress(const TRef<IProgressIndicator>& iIndicator, uint64_t iPosition, uint64_t iLength);

}  // namespace tessaron
