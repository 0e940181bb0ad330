// What goes with the DHD console remote: four actions (PFL, all PFL off,
// fader on/off, logic output), the script functions RM4200DRemote and
// DHDRemote, the dialogs and the module that registers them.
#pragma once

#include <QPlainTextEdit>
#include <string>

#include "app/BaseModule.h"
#include "framework/GUIMessageQueue.h"
#include "remotes/CommandGrid.h"
#include "remotes/DHDRemote.h"
#include "remotes/RemoteAction.h"
#include "remotes/RemoteConfigForms.h"
#include "scripting/ScriptingModule.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace tessaron {

class TGUIMessageQueue;

// Adds no methods. It marks an action as belonging to this console, which lets the general action
// dialog declare support for the whole family.
class IRM4200DAction : public virtual IRemoteAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A1D2C3B4-0001-4E5F-8A9B-0C1D2E3F4A51}");
};
// What the PFL and fader actions have in common, so one dialog can edit both without knowing their
// classes. The inheritance is virtual because an action reaches IRM4200DAction twice, through its
// base class and through its interface, and must contain it only once.
class IRM4200DChannelValueAction : public virtual IRM4200DAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A1D2C3B4-0002-4E5F-8A9B-0C1D2E3F4A52}");
  // The channel is a full 32-bit integer here. Setting it checks nothing; a value that does not
  // fit 16 bits raises its error only when the action is executed.
  virtual int32_t GetChannel() = 0;
  virtual void SetChannel(int32_t iValue) = 0;
  virtual bool GetValue() = 0;
  virtual void SetValue(bool iValue) = 0;
};
class IRM4200DSetPFLAction : public virtual IRM4200DChannelValueAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A1D2C3B4-0003-4E5F-8A9B-0C1D2E3F4A53}");
  // Passed on to SetPFL together with the channel: when set, PFL is to be switched off for the
  // other channels.
  virtual bool GetAutoMute() = 0;
  virtual void SetAutoMute(bool iValue) = 0;
};
// Derived from the general action interface and not from the channel and value one, so the dialog
// with the channel field does not match this action. The address has a range of its own.
class IRM4200DSetLogicAction : public virtual IRM4200DAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A1D2C3B4-0004-4E5F-8A9B-0C1D2E3F4A54}");
  virtual int32_t GetAddress() = 0;
  virtual void SetAddress(int32_t iValue) = 0;
  virtual bool GetValue() = 0;
  virtual void SetValue(bool iValue) = 0;
};

// Common base of the four actions. It holds no settings, only the two helpers that a DoExecute
// needs: one to find the remote and one to check a number.
class TBaseRM4200DAction : public TBaseRemoteAction, public virtual IRM4200DAction {
 public:
  using TBaseRemoteAction::TBaseRemoteAction;

 protected:
  // The remote is looked up anew on every call and not kept, so each execution works with the
  // target that is set at that moment.
  TRef<IRM4200DRemote> Remote() { return TargetRemote<IRM4200DRemote>(); }
  // A stored channel or address as the console's 16-bit value (else a range error).
  static uint16_t Word(int32_t iValue);
};

// Holds the stored channel and value for the PFL and fader actions, which add only their DoExecute
// and, for PFL, one more option.
class TBaseRM4200DChannelValueAction : public TBaseRM4200DAction, public virtual IRM4200DChannelValueAction {
  // The macro names the class and its base and then lists only the fields added here. The defaults
  // given with the names match the member initialisers below; keep the two in step, or a new
  // object and a loaded one could differ.
  TESSARON_PERSISTENT_FIELDS(TBaseRM4200DChannelValueAction, TBaseRM4200DAction,
                             PersistentField(&TBaseRM4200DChannelValueAction::fChannel, PersistentIntegerAttribute("Channel", 0)),
                             PersistentField(&TBaseRM4200DChannelValueAction::fValue, PersistentOnOffAttribute("Value", false)));

 public:
  using TBaseRM4200DAction::TBaseRM4200DAction;
  // Access from outside goes through the locked helpers, and the DoExecute methods use these
  // getters too instead of touching the fields. Each call locks for itself, so channel and value
  // are read in two separate steps.
  int32_t GetChannel() override { return GetLocked(fChannel); }
  void SetChannel(int32_t iValue) override { WriteLocked(fChannel, iValue); }
  bool GetValue() override { return GetLocked(fValue); }
  void SetValue(bool iValue) override { WriteLocked(fValue, iValue); }

 protected:
  int32_t fChannel = 0;
  bool fValue = false;
};

class TRM4200DSetPFLAction : public TBaseRM4200DChannelValueAction, public virtual IRM4200DSetPFLAction {
  // Lists AutoMute alone; channel and value belong to the list of the base class named here.
  TESSARON_PERSISTENT_FIELDS(TRM4200DSetPFLAction, TBaseRM4200DChannelValueAction,
                             PersistentField(&TRM4200DSetPFLAction::fAutoMute, PersistentBooleanAttribute("AutoMute", false)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DSetPFLAction, .ID = "RM4200DSetPFL", .Description = "Set PFL",
                            .Category = "DHD RM4200D/Series 52");
  using TBaseRM4200DChannelValueAction::TBaseRM4200DChannelValueAction;
  bool GetAutoMute() override { return GetLocked(fAutoMute); }
  void SetAutoMute(bool iValue) override { WriteLocked(fAutoMute, iValue); }

 protected:
  void DoExecute(int32_t, int32_t) override;
  bool fAutoMute = false;
};

// Has no fields and so needs neither a list of persistent fields nor a settings interface of its
// own.
class TRM4200DSetAllPFLOffAction : public TBaseRM4200DAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DSetAllPFLOffAction, .ID = "RM4200DSetAllPFLOff", .Description = "Set all PFL off",
                            .Category = "DHD RM4200D/Series 52");
  using TBaseRM4200DAction::TBaseRM4200DAction;

 protected:
  // Nothing is converted or checked here, because the command applies to the whole console and
  // carries no number.
  void DoExecute(int32_t, int32_t) override { Remote()->SetAllPFLOff(); }
};

// Shares channel, value, their storage and the dialog with its base; only the call made on the
// remote is its own.
class TRM4200DSetFaderOnAction : public TBaseRM4200DChannelValueAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DSetFaderOnAction, .ID = "RM4200DSetFaderOn", .Description = "Set Fader On/Off",
                            .Category = "DHD RM4200D/Series 52");
  using TBaseRM4200DChannelValueAction::TBaseRM4200DChannelValueAction;

 protected:
  void DoExecute(int32_t, int32_t) override;
};

// Repeats the value field instead of inheriting it, because the base class that has one also
// brings a channel, which a logic output does not use.
class TRM4200DSetLogicAction : public TBaseRM4200DAction, public virtual IRM4200DSetLogicAction {
  TESSARON_PERSISTENT_FIELDS(TRM4200DSetLogicAction, TBaseRM4200DAction,
                             PersistentField(&TRM4200DSetLogicAction::fAddress, PersistentIntegerAttribute("Address", 0)),
                             PersistentField(&TRM4200DSetLogicAction::fValue, PersistentOnOffAttribute("Value", false)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DSetLogicAction, .ID = "RM4200DSetLogic", .Description = "Set Logic",
                            .Category = "DHD RM4200D/Series 52");
  using TBaseRM4200DAction::TBaseRM4200DAction;
  int32_t GetAddress() override { return GetLocked(fAddress); }
  void SetAddress(int32_t iValue) override { WriteLocked(fAddress, iValue); }
  bool GetValue() override { return GetLocked(fValue); }
  void SetValue(bool iValue) override { WriteLocked(fValue, iValue); }

 protected:
  void DoExecute(int32_t, int32_t) override;
  // Stored unchecked like a channel; Word tests it on execution and the dialog clamps it for
  // display.
  int32_t fAddress = 0;
  bool fValue = false;
};

// "RM4200DRemote(iIndex)" and "DHDRemote(iIndex)".
class TDHDScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  // Adds the two binding units to the script, separately from the functions, which OnCompile
  // declares with IRM4200DRemote as their result type.
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  // Empty because the plugin keeps nothing per script that would have to be released.
  void Finalize() override {}
};

// "Configure DHD Remote Control": communication, the 4096 logic addresses,
// the voice-tracking channels and a monitor of the packets received.
class TBaseRM4200DRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseRM4200DRemoteConfigForm, .ID = "TBaseRM4200DRemoteConfigForm",
                            .Description = "Configure DHD Remote Control");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseRM4200DRemoteConfigForm, TBaseConfigForm, IRM4200DRemote)
  using TBaseConfigForm::TBaseConfigForm;
  ~TBaseRM4200DRemoteConfigForm() override;

  // The widgets are null until FormCreate has run, so UpdateEnabling, DoLoad and DoSave must not
  // be called before it. Their Qt parents own them, which is why the destructor does not delete
  // them.
  QRadioButton* rbSerial = nullptr;
  QRadioButton* rbTCP = nullptr;
  QComboBox* cbSerialPort = nullptr;
  QLineEdit* edHostname = nullptr;
  QLineEdit* edTCPPort = nullptr;
  TCommandGrid* tvLogic = nullptr;
  // The three channel fields are plain text and not spin boxes, so that an empty field can stand
  // for channel 0.
  QLineEdit* edPlayerA = nullptr;
  QLineEdit* edPlayerB = nullptr;
  QLineEdit* edMicrophone = nullptr;
  QPlainTextEdit* memMonitor = nullptr;
  QTabWidget* pcPages = nullptr;
  void UpdateEnabling();
  // One received packet on the monitor page (GUI thread).
  void ShowReceived(uint32_t iID, const std::string& iData);

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  // Made by the first DoLoad and not by the constructor. Its handler captures this dialog, so the
  // queue must not outlive it; sole ownership here ensures that.
  std::unique_ptr<TGUIMessageQueue> fMonitorQueue;
  // The running remote, not the copy being edited. The reference is kept so that the destructor
  // ends the observation on the very object on which it was begun.
  TRef<IObservable> fObserved;
};

// The line of the monitor page for a received packet.
std::string RM4200DMonitorLine(uint32_t iID, const std::string& iData);

// Serves as the base of the other action dialogs and also, unchanged, as the dialog of an action
// without settings. In that case the page "General" is never made.
class TBaseRM4200DActionConfigForm : public TBaseRemoteActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseRM4200DActionConfigForm, .ID = "TBaseRM4200DActionConfigForm",
                            .Description = "DHD action");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseRM4200DActionConfigForm, TBaseRemoteActionConfigForm, IRM4200DAction)
  using TBaseRemoteActionConfigForm::TBaseRemoteActionConfigForm;

 protected:
  void FormCreate() override;
  // The page "General" with the group "Settings" (made on first use).
  QFormLayout* Settings();
  // Null until Settings is first called, which sets both pointers together; code that uses
  // fGeneral as a parent must therefore call Settings first.
  QWidget* fGeneral = nullptr;
  QFormLayout* fSettings = nullptr;
};

// Works only through the channel and value interface, never through a concrete action class. If
// the object does not offer that interface, loading and saving stop after the base class's part.
class TBaseRM4200DChannelValueActionConfigForm : public TBaseRM4200DActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseRM4200DChannelValueActionConfigForm, .ID = "TBaseRM4200DChannelValueActionConfigForm",
                            .Description = "DHD action");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseRM4200DChannelValueActionConfigForm, TBaseRM4200DActionConfigForm,
                                IRM4200DChannelValueAction)
  TBaseRM4200DChannelValueActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // Made in the constructor, so derived constructors can already rely on these widgets and on the
  // order of the rows.
  QSpinBox* udChannel = nullptr;
  QRadioButton* rbOn = nullptr;
  QRadioButton* rbOff = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Extends the channel and value dialog by one check box; its load and save run the inherited part
// first and then handle this option.
class TRM4200DSetPFLActionConfigForm : public TBaseRM4200DChannelValueActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DSetPFLActionConfigForm, .ID = "TRM4200DSetPFLActionConfigForm",
                            .Description = "DHD action");
  TESSARON_CONFIG_FORM_SUPPORTS(TRM4200DSetPFLActionConfigForm, TBaseRM4200DChannelValueActionConfigForm,
                                IRM4200DSetPFLAction)
  TRM4200DSetPFLActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QCheckBox* cbAutoMute = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Builds its own "On" and "Off" pair, since it derives from the general dialog and not from the
// one with the channel.
class TRM4200DSetLogicActionConfigForm : public TBaseRM4200DActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TRM4200DSetLogicActionConfigForm, .ID = "TRM4200DSetLogicActionConfigForm",
                            .Description = "DHD action");
  TESSARON_CONFIG_FORM_SUPPORTS(TRM4200DSetLogicActionConfigForm, TBaseRM4200DActionConfigForm, IRM4200DSetLogicAction)
  TRM4200DSetLogicActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // Limited to 0 up to MAX_RM4200D_ADDRESS, so what DoSave takes from it always passes the 16-bit
  // check on execution.
  QSpinBox* udAddress = nullptr;
  QRadioButton* rbOn = nullptr;
  QRadioButton* rbOff = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Keeps no state; all its work is the registration in Initialize. A new action or dialog must be
// added there, or the factory will not know it.
class TDHDModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
