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
#include "remotes/SASForms.h"

namespace tessaron {

using scriptengine::HostCall;
using scriptengine::Value;

namespace {

[[noreturn]] void SASModuleRangeError(int64_t iValue) {
  throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
}

std::string JoinLines(const TRef<IStrings>& iList) {
  std::string text;
  for (int32_t i = 0; i < iList->GetCount(); ++i) text += iList->GetItem(i) + "\r\n";
  return text;
}

TRef<IStrings> SplitLines(const std::string& iText) {
  TRef<IStrings> list(new TStringsAdapter());
  size_t start = 0;
  while (start < iText.size()) {
    size_t end = iText.find_first_of("\r\n", start);
    if (end == std::string::npos) end = iText.size();
    if (end > start) list->Add(iText.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

int8_t SignedByte(int64_t iValue) {
  if (iValue < -128 || iValue > 127) SASModuleRangeError(iValue);
  return int8_t(iValue);
}

uint8_t UnsignedByte(int64_t iValue) {
  if (iValue < 0 || iValue > 255) SASModuleRangeError(iValue);
  return uint8_t(iValue);
}

class TSASObject : public TRemoteScriptObject<ISASRemote> {
 public:
  explicit TSASObject(TRef<ISASRemote> iRemote) : TRemoteScriptObject(std::move(iRemote)) { fName = "ISASRemote"; }
  void Invoke(const std::string&, int iSlot, HostCall& c) override {
    ISASRemote& r = *fRemote;
    auto i = [&](int n) { return int32_t(c.Int(n)); };
    switch (iSlot) {
      case 0: c.Result = Value::Str(r.GetPlayerSourceName(i(0), i(1))); break;
      case 1: r.SetPlayerSourceName(i(0), i(1), c.Str(2)); break;
      case 2: c.Result = Value::Int(r.GetPlayerOptions(i(0), i(1)).Bits()); break;
      case 3: r.SetPlayerOptions(i(0), i(1), TSASPlayerOptions::FromBits(uint32_t(c.Int(2)) & 3u)); break;
      case 4: c.Result = Value::Str(r.GetGPIOnCommand(i(0))); break;
      case 5: r.SetGPIOnCommand(i(0), c.Str(1)); break;
      case 6: c.Result = Value::Str(r.GetGPIOffCommand(i(0))); break;
      case 7: r.SetGPIOffCommand(i(0), c.Str(1)); break;
      case 8: c.Result = Value::Str(JoinLines(r.GetOtherSources())); break;
      case 9: r.SetOtherSources(SplitLines(c.Str(0))); break;
      case 10: c.Result = Value::Str(r.GetVTPlayerASource()); break;
      case 11: r.SetVTPlayerASource(c.Str(0)); break;
      case 12: c.Result = Value::Str(r.GetVTPlayerBSource()); break;
      case 13: r.SetVTPlayerBSource(c.Str(0)); break;
      case 14: c.Result = Value::Str(r.GetVTMicSource()); break;
      case 15: r.SetVTMicSource(c.Str(0)); break;
      case 16: r.SendCommand(UnsignedByte(c.Int(0)), UnicodeToCodePage(c.Str(1), 1252)); break;
      case 17: c.Result = Value::Int(r.GetFader(c.Str(0))); break;
      case 18: c.Result = Value::Str(JoinLines(r.GetAllSources())); break;
      case 19: r.SetFaderInputGain(c.Str(0), SignedByte(c.Int(1))); break;
      case 20: {
        const int64_t fade = c.Int(2);
        if (fade < 0 || fade > 65535) SASModuleRangeError(fade);
        r.SetFaderLevel(c.Str(0), SignedByte(c.Int(1)), uint16_t(fade));
        break;
      }
      case 21: r.SetPrelisten1On(c.Str(0)); break;
      case 22: r.SetPrelisten1Off(c.Str(0)); break;
      case 23: r.SetGPI(i(0), UnsignedByte(c.Int(1))); break;
      case 24: r.SetFaderStart(c.Str(0), UnsignedByte(c.Int(1))); break;
      case 25: r.FetchFaderStatus(c.Str(0)); break;
      case 26: c.Result = Value::Int(r.GetFaderStatus(c.Str(0))); break;
      case 27: r.FetchFaderLevel(c.Str(0)); break;
      case 28: c.Result = Value::Int(r.GetFaderLevel(c.Str(0))); break;
      default: break;
    }
  }
};

// A remote (or none) as the first argument of a notification procedure.
class TSASRemoteArgument : public TInterfacedObject, public virtual IScriptObjectSource {
 public:
  explicit TSASRemoteArgument(TRef<ISASRemote> iRemote) : fRemote(std::move(iRemote)) {}
  std::shared_ptr<scriptengine::Obj> GetScriptObject() override { return fRemote ? SASScriptObject(fRemote) : nullptr; }

 private:
  TRef<ISASRemote> fRemote;
};

}  // namespace

std::shared_ptr<scriptengine::Obj> SASScriptObject(const TRef<ISASRemote>& iRemote) {
  return std::make_shared<TSASObject>(iRemote);
}

// ---- actions ------------------------------------------------------------------------

int8_t TBaseSASSourceLevelAction::CheckedLevel() { return SignedByte(GetLevel()); }

void TSASSetFaderLevelAction::DoExecute(int32_t, int32_t) {
  const int32_t fade = GetFadeTime() / 40;
  if (fade < 0 || fade > 65535) SASModuleRangeError(fade);
  TRef<ISASRemote> remote = GetSASRemote();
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
  const int32_t number = GetNumber();
  if (number < 0 || number > 255) SASModuleRangeError(number);
  remote->SetGPI(number, iValue);
}

// ---- scripts ---------------------------------------------------------------------------

void TSASScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  iScript->AddPSPlugin(TRef<IScriptBinding>(new TInterfaceBinding(
      "ISASRemote", "{7E0B6F0C-34A1-4C55-9B2E-5D1B3F0A9C11}",
      {"function GetPlayerSourceName(iPlaylist, iPlayer: integer): string",
       "procedure SetPlayerSourceName(iPlaylist, iPlayer: integer; iValue: string)",
       "function GetPlayerOptions(iPlaylist, iPlayer: integer): integer",
       "procedure SetPlayerOptions(iPlaylist, iPlayer: integer; iValue: integer)",
       "function GetGPIOnCommand(iIndex: integer): string", "procedure SetGPIOnCommand(iIndex: integer; iValue: string)",
       "function GetGPIOffCommand(iIndex: integer): string",
       "procedure SetGPIOffCommand(iIndex: integer; iValue: string)", "function GetOtherSources: string",
       "procedure SetOtherSources(iValue: string)", "function GetVTPlayerASource: string",
       "procedure SetVTPlayerASource(iValue: string)", "function GetVTPlayerBSource: string",
       "procedure SetVTPlayerBSource(iValue: string)", "function GetVTMicSource: string",
       "procedure SetVTMicSource(iValue: string)", "procedure SendCommand(iCommand: integer; iData: string)",
       "function GetFader(iSourceName: string): integer", "function GetAllSources: string",
       "procedure SetFaderInputGain(iSourceName: string; iLevel: integer)",
       "procedure SetFaderLevel(iSourceName: string; iLevel: integer; iFadeTime: integer)",
       "procedure SetPrelisten1On(iSourceName: string)", "procedure SetPrelisten1Off(iSourceName: string)",
       "procedure SetGPI(iNumber: integer; iValue: integer)",
       "procedure SetFaderStart(iSourceName: string; iStatus: integer)",
       "procedure FetchFaderStatus(iSourceName: string)", "function GetFaderStatus(iSourceName: string): integer",
       "procedure FetchFaderLevel(iSourceName: string)", "function GetFaderLevel(iSourceName: string): integer"})));
  iScript->AddPSPlugin(TRef<IScriptBinding>(new TConstantsBinding({
      {"SAS_GET_DEVSTATUS", 1}, {"SAS_DEVSTATUS", 2}, {"SAS_GET_FADERSTATUS", 3}, {"SAS_FADERSTATUS", 4},
      {"SAS_GET_SAS_INPUTROUTING", 5}, {"SAS_INPUTROUTING", 6}, {"SAS_SELECT_SOURCE", 7},
      {"SAS_SOURCE_SELECTED", 8}, {"SAS_DESELECT_SOURCE", 9}, {"SAS_SOURCE_DESELECTED", 10},
      {"SAS_SET_FADER_INPUT_GAIN", 11}, {"SAS_BUTTON_PUSHED", 12}, {"SAS_BUTTON_RELEASED", 13},
      {"SAS_SET_FADER_LEVEL", 14}, {"SAS_SET_SAS_INPUTROUTING", 15}, {"SAS_SET_DISPLAY", 16},
      {"SAS_SET_FADER_DISPLAY_1", 17}, {"SAS_SET_FADER_DISPLAY_2", 18}, {"SAS_SET_BUTTONTEXT", 19},
      {"SAS_SET_BUTTONLIGHT", 20}, {"SAS_SET_FADER_READY", 21}, {"SAS_SET_PRELISTEN1_ON", 22},
      {"SAS_SET_PRELISTEN1_OFF", 23}, {"SAS_CHANNEL_BUTTON_PUSHED", 25}, {"SAS_SET_CHANNEL_BUTTONLIGHT", 26},
      {"SAS_SET_CHANNEL_BUTTONTEXT", 27}, {"SAS_STOP_PLAYTIME", 28}, {"SAS_START_PLAYTIME", 29},
      {"SAS_GET_FADER_LEVEL", 30}, {"SAS_FADER_LEVEL", 31}, {"SAS_RESET_FADER_READY", 32}, {"SAS_SET_GPI", 33},
      {"SAS_GPI_EVENT", 34}, {"SAS_SET_PROTOCOL", 35}, {"SAS_SOURCE_STATUS", 36}, {"SAS_NEXT_SOURCE", 37},
      {"SAS_SET_NEXT_BUTTONLIGHT", 38}, {"SAS_ACCESS_FADER", 39}, {"SAS_SET_FADER_AUX_MODE", 40},
      {"SAS_DESKSTATUS", 41}, {"SAS_SET_ZI", 42}, {"SAS_GET_FADER_INPUT_GAIN", 43}, {"SAS_FADER_INPUT_GAIN", 44},
      {"SAS_SET_FADER_START", 45}, {"SAS_SET_NEXT_TEXT", 46}, {"SAS_SET_PRELISTEN2_ON", 47},
      {"SAS_SET_PRELISTEN2_OFF", 48}, {"SAS_GET_FADER_LEVEL_MANUAL", 49}, {"SAS_FADER_LEVEL_MANUAL", 50},
      {"SAS_INIT_DOWNLOAD", 96}, {"SAS_NEED_DOWNLOAD", 97}, {"SAS_START_DOWNLOAD", 98}, {"SAS_ERROR_DOWNLOAD", 99},
      {"SAS_PROGRAM_STARTED", 100}, {"SAS_SEND_SES_STATUS", 112}, {"SAS_REQUEST_SES_STATUS", 113},
      {"SAS_RESET", 114}, {"SAS_SET_OUTPUT_KS", 128}, {"SAS_OUTPUT_KS", 129}, {"SAS_MAX_GPI", SAS_MAX_GPI},
      // The player options as bits of GetPlayerOptions/SetPlayerOptions.
      {"spoPFL", 1}, {"spoUsePause", 2}, {"DefaultSASPlayerOptions", 3}})));
}

void TSASScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function SASRemote(iIndex: integer): ISASRemote;", [instance](HostCall& c) {
    c.Result = ObjectValue(SASScriptObject(NumberedRemote<ISASRemote>(instance, c.Int(0))));
  });
}

void TSASNotificationScriptPlugin::AfterCompile(const TRef<IScript>& iScript) {
  auto proc = [&](const char* iName) {
    return iScript ? iScript->GetProcMethodWithParameters(iName) : std::function<void(const TVariantArray&)>();
  };
  fOnCommand = proc("ONSASCOMMAND");
  fOnPFLOn = proc("ONSASPFLON");
  fOnPFLOff = proc("ONSASPFLOFF");
  fOnGPIOn = proc("ONSASGPION");
  fOnGPIOff = proc("ONSASGPIOFF");
}

void TSASNotificationScriptPlugin::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TInstanceObject::ProcessMessage(iMessage);
  if (!iMessage) return;
  const std::string& type = iMessage->GetMessageType();
  std::function<void(const TVariantArray&)>* proc = nullptr;
  if (type == "SAS_COMMAND") proc = &fOnCommand;
  else if (type == "SAS_PRELISTEN1_ON") proc = &fOnPFLOn;
  else if (type == "SAS_PRELISTEN1_OFF") proc = &fOnPFLOff;
  else if (type == "SAS_GPI_ON") proc = &fOnGPIOn;
  else if (type == "SAS_GPI_OFF") proc = &fOnGPIOff;
  if (!proc || !*proc) return;
  // The sender among the SAS remotes of the list; none when it went away.
  TRef<ISASRemote> sender;
  if (TRef<IRemoteController> remotes = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>()) {
    TReadScope<IRemoteController> read(remotes.get());
    for (int32_t i = 0; i < remotes->GetCount() && !sender; ++i) {
      TRef<IRemote> remote = remotes->GetItem(i);
      TRef<ISASRemote> sas = Supports<ISASRemote>(remote);
      if (sas && remote->GetObjectID() == iMessage->GetSender()) sender = sas;
    }
  }
  TVariantArray args{TVariant(TRef<IInterface>(new TSASRemoteArgument(sender)))};
  if (type == "SAS_COMMAND") {
    if (iMessage->GetDataCount() < 2) return;
    args.push_back(TVariant(iMessage->GetData(0).AsInteger()));
    args.push_back(TVariant(CodePageToUnicode(iMessage->GetData(1).AsString(), 1252)));
  } else {
    if (iMessage->GetDataCount() < 1) return;
    args.push_back(iMessage->GetData(0));
  }
  (*proc)(args);
}

// ---- module -------------------------------------------------------------------------------

void TSASModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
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
  RegisterFormClass<TBaseSASSourceActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseSASSourceLevelActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TSASSetFaderLevelActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseSASSetGPIActionConfigForm>(factory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
