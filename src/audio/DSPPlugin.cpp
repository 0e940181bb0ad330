/*
 * Tracks two independent conditions, a channel being assigned and the effect being switched on,
 * and calls the virtual DoAttach and DoDetach hooks as the pair starts or stops holding. On top of
 * that, a table-driven layer keeps one current value per parameter row, matched by index. Its
 * setters only store values and mark a change bit inside a TUpdateScope; IncUpdateState then
 * passes the values on through ParametersChanged. Public getters read under the object's lock.
 */
#include "audio/DSPPlugin.h"

#include "audio/BassHelpers.h"
#include "framework/ConfigStringList.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// ---- TBaseBassDSPPlugin ------------------------------------------------------

TBaseBassDSPPlugin::TBaseBassDSPPlugin(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {}

TBassDSPPluginCapabilities TBaseBassDSPPlugin::GetCapabilities() {
  return LockedRead(*this, [&] { return DoGetCapabilities(); });
}

TBassDSPPluginCapabilities TBaseBassDSPPlugin::DoGetCapabilities() {
  return TBassDSPPluginCapabilities{pcHandleFile, pcHandleStream};
}

void TBaseBassDSPPlugin::DoActivate() {
  TConfigObject::DoActivate();
  // Set even when no channel is assigned yet, so that a later Attach finds it and installs the
  // processing then.
  fIsTurnedOn = true;
  if (fAttachedChannel == 0) return;
  try {
    DoAttach();
  } catch (...) {
    // The configured-object base rolls the switch back and logs the error:
    // the effect is then not switched on, and a later Attach must not
    // install it.
    fIsTurnedOn = false;
    throw;
  }
}

void TBaseBassDSPPlugin::DoDeactivate() {
  TConfigObject::DoDeactivate();
  fIsTurnedOn = false;
  // The channel and priority are kept, so switching on again installs at the same place.
  if (fAttachedChannel != 0) DoDetach();
}

void TBaseBassDSPPlugin::Attach(uint32_t iChannel, int32_t iPriority) {
  TUpdateScope update(*this);
  // Must come before the new assignment, because DoDetach works on the fields: moving from channel
  // 5 to 9, it still sees 5, and DoAttach then sees 9. Channel 0 ends with nothing installed.
  if (fAttachedChannel != 0 && fIsTurnedOn) DoDetach();
  fAttachedChannel = iChannel;
  fAttachedPriority = iPriority;
  if (iChannel != 0 && fIsTurnedOn) DoAttach();
}

void TBaseBassDSPPlugin::Detach() {
  TUpdateScope update(*this);
  if (fAttachedChannel == 0) return;
  if (fIsTurnedOn) DoDetach();
  fAttachedChannel = 0;
}

void TBaseBassDSPPlugin::Reattach() {
  TUpdateScope update(*this);
  if (fAttachedChannel == 0 || !fIsTurnedOn) return;
  DoDetach();
  DoAttach();
}

TRef<ILevelInfo> TBaseBassDSPPlugin::GetLevelBefore() {
  uint32_t channel = 0;
  int32_t priority = 0;
  // Channel and priority are copied under one lock so that they belong together; the level object
  // is created after the lock is released.
  LockedRead(*this, [&] {
    channel = fAttachedChannel;
    priority = fAttachedPriority;
  });
  if (channel == 0) return {};
  // Higher priorities run first in the audio library, so an effect at priority 10 is measured at
  // 11 here and at 9 in GetLevelAfter.
  return TRef<ILevelInfo>(CreateObject<TBassLevelInfo>(fInstance, channel, priority + 1).get());
}

TRef<ILevelInfo> TBaseBassDSPPlugin::GetLevelAfter() {
  uint32_t channel = 0;
  int32_t priority = 0;
  LockedRead(*this, [&] {
    channel = fAttachedChannel;
    priority = fAttachedPriority;
  });
  if (channel == 0) return {};
  return TRef<ILevelInfo>(CreateObject<TBassLevelInfo>(fInstance, channel, priority - 1).get());
}

// ---- TBaseParameterizedDSPPlugin ---------------------------------------------

TDSPParameter DSPParameter(const std::string& iName, const std::string& iLabel, TDSPParameterType iType,
                           const TVariant& iMin, const TVariant& iMax, const TVariant& iDefault, bool iTranslate) {
  TDSPParameter p;
  p.Name = iName;
  // Only the label is translated; the name is also the configuration key and must not vary with
  // the language.
  p.Description = iTranslate ? Translate(iLabel) : iLabel;
  p.ParamType = iType;
  p.MinValue = iMin;
  p.MaxValue = iMax;
  p.DefaultValue = iDefault;
  return p;
}

TBaseParameterizedDSPPlugin::TBaseParameterizedDSPPlugin(const TRef<IInstanceData>& iInstance)
    : TBaseBassDSPPlugin(iInstance) {}

void TBaseParameterizedDSPPlugin::AfterConstruction() {
  TBaseBassDSPPlugin::AfterConstruction();
  // Called here because a constructor of this class could not reach the derived override. The
  // values are then filled in table order, which keeps both lists equally long.
  InitParameters();
  fParameters.clear();
  fParameters.reserve(fParameterList.size());
  for (const TDSPParameter& p : fParameterList) fParameters.push_back(p.DefaultValue);
}

void TBaseParameterizedDSPPlugin::CheckParameterIndex(int32_t iIndex) const {
  // With three parameters, 0 to 2 pass, while -1 and 3 throw.
  if (iIndex < 0 || size_t(iIndex) >= fParameters.size())
    throw ERangeError("Parameter index out of range (" + std::to_string(iIndex) + ")");
}

TDSPParameterList TBaseParameterizedDSPPlugin::GetParameterList() {
  return LockedRead(*this, [&] { return fParameterList; });
}

TVariant TBaseParameterizedDSPPlugin::GetParameter(int32_t iIndex) {
  return LockedRead(*this, [&] {
    CheckParameterIndex(iIndex);
    return fParameters[size_t(iIndex)];
  });
}

void TBaseParameterizedDSPPlugin::SetParameter(int32_t iIndex, const TVariant& iValue) {
  TUpdateScope update(*this);
  CheckParameterIndex(iIndex);
  TVariant& current = fParameters[size_t(iIndex)];
  // An unchanged value sets no change bit, so it causes no ParametersChanged call.
  if (current == iValue) return;
  current = iValue;
  fChanged |= DSP_CHANGE_PARAMETERS;
}

TDSPParameterValues TBaseParameterizedDSPPlugin::GetAllParameters() {
  return LockedRead(*this, [&] { return fParameters; });
}

void TBaseParameterizedDSPPlugin::SetAllParameters(const TDSPParameterValues& iValues) {
  TUpdateScope update(*this);
  // Checked before anything is written, so a short list changes nothing. Surplus values are
  // ignored.
  if (iValues.size() < fParameters.size())
    throw ERangeError("Too few parameter values (" + std::to_string(iValues.size()) + " for " +
                      std::to_string(fParameters.size()) + ")");
  for (size_t i = 0; i < fParameters.size(); ++i) {
    if (fParameters[i] == iValues[i]) continue;
    fParameters[i] = iValues[i];
    fChanged |= DSP_CHANGE_PARAMETERS;
  }
}

void TBaseParameterizedDSPPlugin::IncUpdateState() {
  // Read before the base call, so the decision does not depend on what the base does with
  // fChanged.
  const bool parametersChanged = (fChanged & DSP_CHANGE_PARAMETERS) != 0;
  TBaseBassDSPPlugin::IncUpdateState();
  if (parametersChanged) ParametersChanged();
}

TRef<IConfigValues> TBaseParameterizedDSPPlugin::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseBassDSPPlugin::SaveToConfigValues();
  for (size_t i = 0; i < fParameterList.size(); ++i)
    values->WriteFloat(fParameterList[i].Name, float(fParameters[i].AsDouble()));
  return values;
}

void TBaseParameterizedDSPPlugin::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseBassDSPPlugin::LoadFromConfigValues(iValues);
  for (size_t i = 0; i < fParameterList.size(); ++i) {
    // Compared as floats because that is how values are saved: a double 0.1 comes back as the
    // nearest float, compares equal and keeps its full precision.
    const float current = float(fParameters[i].AsDouble());
    const float value = iValues->ReadFloat(fParameterList[i].Name, current);
    // A stored value equal to the current one keeps its kind (an integer
    // default stays an integer).
    if (value != current) fParameters[i] = TVariant(double(value));
  }
}

}  // namespace tessaron
