// What goes with the SAS router remotes: the eight actions that set fader
// levels, input gains, prelisten, fader-start lights and GPI outputs, the
// script function SASRemote, the notification procedures OnSASCommand,
// OnSASPFLOn/Off and OnSASGPIOn/Off, and the module that registers them
// with the remotes and their dialogs.
#pragma once

#include <functional>
#include <string>

#include "app/BaseModule.h"
#include "framework/InstanceObject.h"
#include "remotes/RemoteAction.h"
#include "remotes/SASRemote.h"
#include "scripting/ScriptingModule.h"

namespace tessaron {

// Adds no methods; it marks an action as belonging to the SAS remotes. The inheritance is virtual
// throughout, so a class that reaches IRemoteAction through both its base class and its interfaces
// still has a single copy of it.
class ISASAction : public virtual IRemoteAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{91A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F1}");
};
class ISASSourceAction : public virtual ISASAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{92A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F2}");
  virtual std::string GetSourceName() = 0;
  virtual void SetSourceName(const std::string& iValue) = 0;
};
class ISASSourceLevelAction : public virtual ISASSourceAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{93A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F3}");
  // A full 32-bit value: the setter takes any level, and the limit of a signed byte is applied
  // when the action executes.
  virtual int32_t GetLevel() = 0;
  virtual void SetLevel(int32_t iValue) = 0;
};
class ISASSetFaderLevelAction : public virtual ISASSourceLevelAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{94A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F4}");
  // Kept in the unit the user enters; the division by 40 for the remote happens in
  // TSASSetFaderLevelAction::DoExecute, so a value read back is the one that was set.
  virtual int32_t GetFadeTime() = 0;
  virtual void SetFadeTime(int32_t iValue) = 0;
};
// Stands beside the source interfaces and not below them, since a GPI output is addressed by
// number and has no source name.
class ISASSetGPIAction : public virtual ISASAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{95A2B3C4-D5E6-4F70-8192-A3B4C5D6E7F5}");
  virtual int32_t GetNumber() = 0;
  virtual void SetNumber(int32_t iValue) = 0;
};

class TBaseSASAction : public TBaseRemoteAction, public virtual ISASAction {
 public:
  using TBaseRemoteAction::TBaseRemoteAction;

 protected:
  // Asks the base class on each call instead of keeping the remote in a field. The returned
  // reference holds the remote until the end of the statement, which is enough for the one-line
  // DoExecute methods below.
  TRef<ISASRemote> GetSASRemote() { return TargetRemote<ISASRemote>(); }
};

class TBaseSASSourceAction : public TBaseSASAction, public virtual ISASSourceAction {
  // Ties the member to the name "SourceName" in the stored settings. The base class is named as
  // well, so its own fields are kept along with this one; a changed name would no longer match
  // settings saved earlier.
  TESSARON_PERSISTENT_FIELDS(TBaseSASSourceAction, TBaseSASAction,
                             PersistentField(&TBaseSASSourceAction::fSourceName, PersistentStringAttribute("SourceName", "")));

 public:
  using TBaseSASAction::TBaseSASAction;
  // Returns a copy made under the lock, so the caller can go on using the text while a dialog or
  // another thread sets a new one.
  std::string GetSourceName() override { return GetLocked(fSourceName); }
  void SetSourceName(const std::string& iValue) override { WriteLocked(fSourceName, iValue); }

 protected:
  std::string fSourceName;
};

// Shared by the fader level and input gain actions, which differ in the remote method they call
// and in the fade time that only the former has.
class TBaseSASSourceLevelAction : public TBaseSASSourceAction, public virtual ISASSourceLevelAction {
  TESSARON_PERSISTENT_FIELDS(TBaseSASSourceLevelAction, TBaseSASSourceAction,
                             PersistentField(&TBaseSASSourceLevelAction::fLevel, PersistentIntegerAttribute("Level", 0)));

 public:
  using TBaseSASSourceAction::TBaseSASSourceAction;
  int32_t GetLevel() override { return GetLocked(fLevel); }
  void SetLevel(int32_t iValue) override { WriteLocked(fLevel, iValue); }

 protected:
  // The level as the router's signed byte (-128..127, else a range error).
  int8_t CheckedLevel();
  // Zero here and in the persistent attribute above; keep the two equal, so that a new action and
  // one loaded without a stored level behave alike.
  int32_t fLevel = 0;
};

class TSASSetFaderLevelAction : public TBaseSASSourceLevelAction, public virtual ISASSetFaderLevelAction {
  TESSARON_PERSISTENT_FIELDS(TSASSetFaderLevelAction, TBaseSASSourceLevelAction,
                             PersistentField(&TSASSetFaderLevelAction::fFadeTime, PersistentIntegerAttribute("FadeTime", 0)));

 public:
  // The ID is how the action class is identified, so it has to stay unique and unchanged; the
  // description and category are texts for display.
  TESSARON_CLASS_ATTRIBUTES(TSASSetFaderLevelAction, .ID = "SASSetFaderLevel", .Description = "Set fader level",
                            .Category = "SAS");
  using TBaseSASSourceLevelAction::TBaseSASSourceLevelAction;
  int32_t GetFadeTime() override { return GetLocked(fFadeTime); }
  // Stores the value unchecked. A time that is negative or too long shows up as a range error when
  // the action runs, not here.
  void SetFadeTime(int32_t iValue) override { WriteLocked(fFadeTime, iValue); }

 protected:
  void DoExecute(int32_t, int32_t) override;
  int32_t fFadeTime = 0;
};

// Has no interface of its own, since source and level are all it needs; that is why it shares the
// dialog registered for ISASSourceLevelAction.
class TSASSetFaderInputGainAction : public TBaseSASSourceLevelAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetFaderInputGainAction, .ID = "SASSetFaderInputGain",
                            .Description = "Set fader input gain", .Category = "SAS");
  using TBaseSASSourceLevelAction::TBaseSASSourceLevelAction;

 protected:
  void DoExecute(int32_t, int32_t) override;
};

class TSASSetPFLOnAction : public TBaseSASSourceAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetPFLOnAction, .ID = "SASSetPFLOn", .Description = "Turn on PFL", .Category = "SAS");
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  // The source name goes to the remote as stored, with no check here that it is known or even
  // filled in.
  void DoExecute(int32_t, int32_t) override { GetSASRemote()->SetPrelisten1On(GetSourceName()); }
};

// A class of its own rather than a setting of the action above, so that on and off can each be
// chosen by ID and description.
class TSASSetPFLOffAction : public TBaseSASSourceAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetPFLOffAction, .ID = "SASSetPFLOff", .Description = "Turn off PFL", .Category = "SAS");
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  void DoExecute(int32_t, int32_t) override { GetSASRemote()->SetPrelisten1Off(GetSourceName()); }
};

class TSASSetFaderStartOnAction : public TBaseSASSourceAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetFaderStartOnAction, .ID = "SASSetFaderStartOn",
                            .Description = "Turn on fader start button light", .Category = "SAS");
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  // On and off share one remote method and differ in the last argument, 1 or 0, whereas PFL has a
  // method for each.
  void DoExecute(int32_t, int32_t) override { GetSASRemote()->SetFaderStart(GetSourceName(), 1); }
};

class TSASSetFaderStartOffAction : public TBaseSASSourceAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetFaderStartOffAction, .ID = "SASSetFaderStartOff",
                            .Description = "Turn off fader start button light", .Category = "SAS");
  using TBaseSASSourceAction::TBaseSASSourceAction;

 protected:
  void DoExecute(int32_t, int32_t) override { GetSASRemote()->SetFaderStart(GetSourceName(), 0); }
};

class TBaseSASSetGPIAction : public TBaseSASAction, public virtual ISASSetGPIAction {
  // The default of 1 matches the initial value of fNumber, so settings without a stored number
  // load as GPI 1.
  TESSARON_PERSISTENT_FIELDS(TBaseSASSetGPIAction, TBaseSASAction,
                             PersistentField(&TBaseSASSetGPIAction::fNumber, PersistentIntegerAttribute("Number", 1)));

 public:
  using TBaseSASAction::TBaseSASAction;
  int32_t GetNumber() override { return GetLocked(fNumber); }
  void SetNumber(int32_t iValue) override { WriteLocked(fNumber, iValue); }

 protected:
  // Common part of the two actions below: checks the stored number against 0 to 255, then sends it
  // with iValue, 1 for on and 0 for off. A bad number throws before the remote is called.
  void SetGPI(uint8_t iValue);
  int32_t fNumber = 1;
};

class TSASSetGPIOnAction : public TBaseSASSetGPIAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetGPIOnAction, .ID = "SASSetGPIOn", .Description = "Turn on GPI", .Category = "SAS");
  using TBaseSASSetGPIAction::TBaseSASSetGPIAction;

 protected:
  // The fixed 1 is all that sets this class apart from the one that turns the GPI off.
  void DoExecute(int32_t, int32_t) override { SetGPI(1); }
};

class TSASSetGPIOffAction : public TBaseSASSetGPIAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetGPIOffAction, .ID = "SASSetGPIOff", .Description = "Turn off GPI", .Category = "SAS");
  using TBaseSASSetGPIAction::TBaseSASSetGPIAction;

 protected:
  void DoExecute(int32_t, int32_t) override { SetGPI(0); }
};

// "SASRemote(iIndex)" with the ISASRemote declarations, the command-number
// constants, SAS_MAX_GPI and the player options.
class TSASScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  // Adds the units with the declarations; OnCompile adds the function SASRemote, whose result type
  // ISASRemote comes from those declarations.
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  // Nothing to release: the plugin has no fields of its own, and the script function holds its own
  // reference to the instance.
  void Finalize() override {}
};

// OnSASCommand(Remote, Command, Data), OnSASPFLOn/Off(Remote, Source) and
// OnSASGPIOn/Off(Remote, Number) of notification scripts.
class TSASNotificationScriptPlugin : public TInstanceObject, public virtual INotificationScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASNotificationScriptPlugin, .ID = "SASNotificationScriptPlugin");
  using TInstanceObject::TInstanceObject;
  // Empty because the procedures can be looked up only once the script has been compiled, which is
  // the work of AfterCompile.
  void OnCompile(const TRef<IScript>& iScript) override {}
  // Must run after each compile, since the stored handlers belong to the script they were taken
  // from.
  void AfterCompile(const TRef<IScript>& iScript) override;
  // Handles the five SAS message types and ignores the rest. A message whose sender is no longer
  // in the list still reaches the script, with nil as the remote.
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  // Empty until AfterCompile has run, and afterwards for each procedure the script does not
  // define; messages for an empty handler are dropped.
  std::function<void(const TVariantArray&)> fOnCommand, fOnPFLOn, fOnPFLOff, fOnGPIOn, fOnGPIOff;
};

class TSASModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override { return "Lawo SAS Protocol"; }
  // Registers the remotes, script plugins, actions and dialogs; a new action needs a line there,
  // and a dialog too if it brings settings that the existing ones do not show.
  void Initialize() override;
};

}  // namespace tessaron
