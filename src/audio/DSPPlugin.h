// The base of every effect (sound-processing plug-in), and of the effects
// described by a table of numeric parameters.
//
// An effect is attached by its chain to a channel at a priority; it installs
// its processing there (DoAttach) exactly while it is attached and switched
// on (active and enabled), and removes it (DoDetach) on every step out of
// that.  Attach, Detach and Reattach run inside one update of the effect,
// whose lock its chain shares, so DoAttach/DoDetach always run with that
// write lock held, on the thread that changes the effect or its chain.  The
// audio library applies the installed processing on its own threads; what it
// is handed it copies.
//
// Saved as the element "DSPPlugin" with "Class" = class ID and one child
// per configuration value ("Enabled" first); in configuration sections as
// "Type" = class ID and the same keys.
#pragma once

#include <cstdint>
#include <string>

#include "app/ConfigObject.h"
#include "interfaces/DSPPlugins.h"

namespace tessaron {

// Change bit of an effect whose parameter values changed.
constexpr uint32_t DSP_CHANGE_PARAMETERS = 0x00001000u;

class TBaseBassDSPPlugin : public TConfigObject, public virtual IBassDSPPlugin {
  TESSARON_XML_NODE_NAME("DSPPlugin")

 public:
  explicit TBaseBassDSPPlugin(const TRef<IInstanceData>& iInstance);

  // IBassDSPPlugin
  TBassDSPPluginCapabilities GetCapabilities() override;
  void Attach(uint32_t iChannel, int32_t iPriority) override;
  void Detach() override;
  TRef<ILevelInfo> GetLevelBefore() override;
  TRef<ILevelInfo> GetLevelAfter() override;

  // Removes and installs the processing again (when attached and switched on).
  void Reattach();

  // Read without the lock, for tests and the chain's own pass.
  uint32_t GetAttachedChannel() const noexcept { return fAttachedChannel; }
  int32_t GetAttachedPriority() const noexcept { return fAttachedPriority; }
  bool IsTurnedOn() const noexcept { return fIsTurnedOn; }

 protected:
  void DoActivate() override;
  void DoDeactivate() override;
  // Installs / removes the processing on fAttachedChannel at fAttachedPriority.
  virtual void DoAttach() {}
  virtual void DoDetach() {}
  virtual TBassDSPPluginCapabilities DoGetCapabilities();
  // The analysis pass of file effects that need one.
  virtual void DoPreprocess(uint32_t iChannel, const TRef<IProgressIndicator>& iProgressIndicator) {}

  uint32_t fAttachedChannel = 0;
  int32_t fAttachedPriority = 0;
  bool fIsTurnedOn = false;
};

// An effect whose parameters are a fixed table (built once, by InitParameters
// right after construction) with one current value each.  Values changed in
// an update reach the running processing once, at its end (ParametersChanged).
class TBaseParameterizedDSPPlugin : public TBaseBassDSPPlugin, public virtual IParameterizedDSPPlugin {
 public:
  explicit TBaseParameterizedDSPPlugin(const TRef<IInstanceData>& iInstance);

  // IParameterizedDSPPlugin
  TDSPParameterList GetParameterList() override;
  TVariant GetParameter(int32_t iIndex) override;
  void SetParameter(int32_t iIndex, const TVariant& iValue) override;
  TDSPParameterValues GetAllParameters() override;
  void SetAllParameters(const TDSPParameterValues& iValues) override;

 protected:
  void AfterConstruction() override;
  void IncUpdateState() override;
  // "Enabled", then one float per parameter under its name, in table order.
  TRef<IConfigValues> SaveToConfigValues() override;
  // Missing keys keep the current value; loading marks no change, so an
  // installed effect keeps its values until it is installed again or a value
  // is set.
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

  // Fills fParameterList (and what the member's base class needs).
  virtual void InitParameters() = 0;
  // Hands the current values to the running processing.
  virtual void ParametersChanged() {}

  void CheckParameterIndex(int32_t iIndex) const;

  TDSPParameterList fParameterList;
  TDSPParameterValues fParameters;
};

// A table row; the label passes through the translation of the interface
// when iTranslate is set.
TDSPParameter DSPParameter(const std::string& iName, const std::string& iLabel, TDSPParameterType iType,
                           const TVariant& iMin, const TVariant& iMax, const TVariant& iDefault,
                           bool iTranslate = true);

}  // namespace tessaron
