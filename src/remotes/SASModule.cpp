/*
 * Runs the SAS actions, offers the SAS remotes to scripts and passes their messages on to
 * notification scripts. An action reads its stored settings, narrows them to the byte or word the
 * remote takes and calls its target remote; a number out of range raises ERangeError instead of
 * being cut short. Messages go the other way: the notification plugin looks up the script's
 * procedures after compiling, then picks one by message type, finds the sending remote and calls
 * the procedure with it. Initialize registers the classes and their dialogs with the factory.
 */
#include "remotes/SASModule.h"

#include "framework/BaseList.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Messages.h"
#include "remotes/RemoteScriptSupport.h"
#include "scripting/BindingSupport.h"
#include "remotes/SASForms.h"

namespace tessaron {

using scriptengine::HostCall;
using scriptengine::Value;

namespace {

// Takes the wide type so that the message shows the value as it was before narrowing. It does not
// return, so code after a failed check can rely on the range.
[[noreturn]] void SASModuleRangeError(int64_t iValue) {
  throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
}

// Without the check the cast would wrap: 200 would become -56 and reach the router as a valid but
// wrong level.
int8_t SignedByte(int64_t iValue) {
  if (iValue < -128 || iValue > 127) SASModuleRangeError(iValue);
  return int8_t(iValue);
}

uint8_t UnsignedByte(int64_t iValue) {
  if (iValue < 0 || iValue > 255) SASModuleRangeError(iValue);
  return uint8_t(iValue);
}

}  // namespace

namespace bindings {
// SendCommand for scripts: the code in the router's range, the data as its
// 8-bit text.
void SASSendCommand(IInterface* iObject, HostCall& ioCall) {
  // Both conversions finish before the call, so a code such as 256 throws and nothing is sent.
  // Code page 1252 gives one byte per character, for example E9 hex for "é".
  Self<ISASRemote>(iObject)->SendCommand(UnsignedByte(ioCall.Int(0)), UnicodeToCodePage(ioCall.Str(1), 1252));
}
}  // namespace bindings

// ---- actions ------------------------------------------------------------------------

int8_t TBaseSASSourceLevelAction::CheckedLevel() { return SignedByte(GetLevel()); }

void TSASSetFaderLevelAction::DoExecute(int32_t, int32_t) {
  // Integer division truncates toward zero: 1000 gives 25, and anything from -39 to 39 gives 0.
  // The largest fade time that passes is 2621439, which gives 65535.
  const int32_t fade = GetFadeTime() / 40;
  // The error reports the quotient, not the stored time: a fade time of -80 is shown as -2.
  if (fade < 0 || fade > 65535) SASModuleRangeError(fade);
  TRef<ISASRemote> remote = GetSASRemote();
  // Checked ahead of the call, so a level out of range leaves the fader untouched.
  const int8_t level = CheckedLevel();
  remote->SetFaderLevel(GetSourceName(), level, uint16_t(fade));
}

void TSASSetFaderInputGainAction::DoExecute(int32_t, int32_t) {
  TRef<ISASRemote> remote = GetSASRemote();
  const int8_t level = CheckedLevel();
  remote->SetFaderInputGain(GetSourceName(), level);
}

void TBaseSASSetGPIAction::SetGPI(uint8_t iValue) {
  TRef<ISASRemote> remote = GetSASRemote();
  // Read once into a local, so the number that was checked is the one sent even if SetNumber runs
  // on another thread in between.
  const int32_t number = GetNumber();
  if (number < 0 || number > 255) SASModuleRangeError(number);
  remote->SetGPI(number, iValue);
}

// ---- scripts ---------------------------------------------------------------------------

void TSASScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"SASTypes", "SASInterface"}) iScript->AddPSPlugin(RemoteUnitBinding(unit));
}

void TSASScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The lambda captures this copy by value and not the plugin, so the script function keeps its
  // own reference to the instance and does not depend on the plugin's lifetime.
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function SASRemote(iIndex: integer): ISASRemote;", [instance](HostCall& c) {
    c.Result = bindings::WrapInterface(NumberedRemote<ISASRemote>(instance, c.Int(0)));
  });
}

void TSASNotificationScriptPlugin::AfterCompile(const TRef<IScript>& iScript) {
  auto proc = [&](const char* iName) {
    // Without a script all five handlers become empty, which also clears those of an earlier
    // compile; ProcessMessage then ignores the SAS messages.
    return iScript ? iScript->GetProcMethodWithParameters(iName) : std::function<void(const TVariantArray&)>();
  };
  fOnCommand = proc("ONSASCOMMAND");
  fOnPFLOn = proc("ONSASPFLON");
  fOnPFLOff = proc("ONSASPFLOFF");
  fOnGPIOn = proc("ONSASGPION");
  fOnGPIOff = proc("ONSASGPIOFF");
}

void TSASNotificationScriptPlugin::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // The base class sees every message first, including a null one and those of other types.
  TInstanceObject::ProcessMessage(iMessage);
  if (!iMessage) return;
  const std::string& type = iMessage->GetMessageType();
  // Points at the matching member instead of copying it; stays null for message types that have no
  // procedure.
  std::function<void(const TVariantArray&)>* proc = nullptr;
  if (type == "SAS_COMMAND") proc = &fOnCommand;
  else if (type == "SAS_PRELISTEN1_ON") proc = &fOnPFLOn;
  else if (type == "SAS_PRELISTEN1_OFF") proc = &fOnPFLOff;
  else if (type == "SAS_GPI_ON") proc = &fOnGPIOn;
  else if (type == "SAS_GPI_OFF") proc = &fOnGPIOff;
  // The second test covers a script that lacks the procedure, since calling an empty std::function
  // throws. Leaving here also spares the search through the remotes.
  if (!proc || !*proc) return;
  // The sender among the SAS remotes of the list; none when it went away.
  TRef<ISASRemote> sender;
  if (TRef<IRemoteController> remotes = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>()) {
    // Keeps the list from changing between GetCount and GetItem. The scope ends with this block,
    // so the script procedure is called without the list being locked, while the reference in
    // sender keeps the remote alive.
    TReadScope<IRemoteController> read(remotes.get());
    for (int32_t i = 0; i < remotes->GetCount() && !sender; ++i) {
      TRef<IRemote> remote = remotes->GetItem(i);
      TRef<ISASRemote> sas = Supports<ISASRemote>(remote);
      // Remotes of other kinds give a null sas and are skipped; the loop condition ends the search
      // at the first match.
      if (sas && remote->GetObjectID() == iMessage->GetSender()) sender = sas;
    }
  }
  // The remote as the script's ISASRemote (nil when it went away).
  TVariantArray args{TVariant(TRef<IInterface>(sender.get()))};
  if (type == "SAS_COMMAND") {
    // A command needs both its code and its data; a message with fewer items is dropped without
    // calling the script.
    if (iMessage->GetDataCount() < 2) return;
    args.push_back(TVariant(iMessage->GetData(0).AsInteger()));
    // The reverse of the conversion in SASSendCommand, so text a script receives can be sent back
    // unchanged.
    args.push_back(TVariant(CodePageToUnicode(iMessage->GetData(1).AsString(), 1252)));
  } else {
    if (iMessage->GetDataCount() < 1) return;
    // Passed on as it came: the source for the prelisten messages, the number for the GPI ones.
    args.push_back(iMessage->GetData(0));
  }
  (*proc)(args);
}

// ---- module -------------------------------------------------------------------------------

void TSASModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory there is nowhere to register, so the module stays loaded but offers no
  // classes.
  if (!factory) return;
  RegisterInterfaceGUID<ISASRemote>();
  RegisterInterfaceGUID<ISerialSASRemote>();
  RegisterInterfaceGUID<IIPSASRemote>();
  factory->RegisterClass(IRemote::IID, ClassOf<TSerialSASRemote>().CreateAdapter(), 0);
  factory->RegisterClass(IRemote::IID, ClassOf<TIPSASRemote>().CreateAdapter(), 0);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TSASScriptPlugin>().CreateAdapter(), 0);
  factory->RegisterClass(INotificationScriptPlugin::IID, ClassOf<TSASNotificationScriptPlugin>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetFaderLevelAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetFaderInputGainAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetPFLOnAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetPFLOffAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetFaderStartOnAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetFaderStartOffAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetGPIOnAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TSASSetGPIOffAction>().CreateAdapter(), 0);
  RegisterFormClass<TSerialSASRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TIPSASRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  // Four dialogs cover the eight actions, because each is registered for an interface that several
  // actions may share.
  RegisterFormClass<TBaseSASSourceActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseSASSourceLevelActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TSASSetFaderLevelActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseSASSetGPIActionConfigForm>(factory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
