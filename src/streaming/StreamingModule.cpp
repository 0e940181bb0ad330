/*
 * Fills the class factory with the encoder's actions, connection kinds and plugins, then creates
 * the encoder and publishes it as a playback device. Initialize works in a fixed order: classes,
 * device nodes, the encoder, then the device list with the region devices; Finalize takes this
 * apart from the list inwards. Registrations queued through AddRegistration run inside Initialize,
 * so they must be queued before it. FindStreamingEncoder is the way in from outside: the actions
 * here go through it on each run and keep no encoder pointer of their own.
 */
#include "streaming/StreamingModule.h"

#include <mutex>

#include "app/CommandList.h"
#include "framework/Translation.h"
#include "interfaces/Actions.h"
#include "interfaces/Configuration.h"
#include "interfaces/Factory.h"
#include "interfaces/REST.h"
#include "interfaces/Scripting.h"
#include "streaming/EncoderConnection.h"
#include "streaming/EncoderREST.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingScriptPlugin.h"

namespace tessaron {

namespace {

std::mutex gRegistrationLock;
// A function-local static, so the vector is built on first use and AddRegistration also works when
// called during the construction of other static objects. The caller holds gRegistrationLock while
// it touches the result.
std::vector<std::function<void(const TRef<IFactory>&)>>& Registrations() {
  static std::vector<std::function<void(const TRef<IFactory>&)>> registrations;
  return registrations;
}

}  // namespace

void TBassStreamingModule::AddRegistration(std::function<void(const TRef<IFactory>&)> iRegister) {
  std::lock_guard lock(gRegistrationLock);
  Registrations().push_back(std::move(iRegister));
}

std::string TBassStreamingModule::GetDescription() { return Translate("Encoder"); }

// The encoder's commands are appended after those of the base module, in the order Commands()
// gives them.
TRef<IStrings> TBassStreamingModule::GetCommandList() {
  TRef<IStrings> list = TBaseModule::GetCommandList();
  for (const std::string& command : TBassStreamingEncoder::Commands()) list->Add(command);
  return list;
}

void TBassStreamingModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory the classes stay unregistered, but the device nodes and the encoder are
  // still made.
  if (factory) {
    auto add = [&](const TGUID& iGUID, const TInstanceObjectClass& iClass) {
      factory->RegisterClass(iGUID, iClass.CreateAdapter(), 0);
    };
    for (const TInstanceObjectClass* c :
         {&ClassOf<TEncoderConnectAction>(), &ClassOf<TEncoderDisconnectAction>(),
          &ClassOf<TEncoderMicInputEnableAction>(), &ClassOf<TEncoderMicInputDisableAction>(),
          &ClassOf<TEncoderLineInputEnableAction>(), &ClassOf<TEncoderLineInputDisableAction>(),
          &ClassOf<TEncoderLocalOutputEnableAction>(), &ClassOf<TEncoderLocalOutputDisableAction>()})
      add(IAction::IID, *c);
    for (const TInstanceObjectClass* c :
         {&ClassOf<TShoutcastEncoderConnection>(), &ClassOf<TIcecastEncoderConnection>(),
          &ClassOf<TInternalServerEncoderConnection>(), &ClassOf<TAircheckEncoderConnection>(),
          &ClassOf<TLocalAudioEncoderConnection>()})
      add(IEncoderConnection::IID, *c);
    add(IScriptPlugin::IID, ClassOf<TBassStreamingScriptPlugin>());
    add(IRESTPlugin::IID, ClassOf<TEncoderRESTPlugin>());
    std::vector<std::function<void(const TRef<IFactory>&)>> more;
    {
      // The list is copied under the lock and run after it is released, because a callback that
      // called AddRegistration under the lock would block on the same non-recursive mutex. One
      // added during the loop is missing from this copy.
      std::lock_guard lock(gRegistrationLock);
      more = Registrations();
    }
    for (const auto& r : more) r(factory);
  }
  if (TRef<IAudioDeviceConfig> devices = fInstance ? fInstance->GetDeviceConfig() : TRef<IAudioDeviceConfig>()) {
    const std::string encoder = Translate("Encoder");
    devices->AddNode(adtPlayback, "Encoder", "NOAUDIO", encoder + "\\" + Translate("Playback device"),
                     IBassMixPlaybackDevice::IID, false);
    devices->AddNode(adtRecording, "Encoder_Mic", "NOAUDIO", encoder + "\\" + Translate("Mic input"),
                     IBassRecordDevice::IID, false);
    devices->AddNode(adtRecording, "Encoder_Line", "NOAUDIO", encoder + "\\" + Translate("Line input"),
                     IBassRecordDevice::IID, false);
  }
  fEncoder = CreateObject<TBassStreamingEncoder>(fInstance);
  TRef<IPlaybackDeviceList> list = fInstance ? fInstance->GetPlaybackDevices() : TRef<IPlaybackDeviceList>();
  // Without an instance or its device list the encoder still exists and GetEncoder returns it; it
  // is just not published.
  if (!list) return;
  // The casts name one path to IAudioDevice. Finalize repeats the same path, so Remove gets the
  // same pointer that was added here.
  list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(static_cast<IBassStreamingEncoder*>(fEncoder.get()))));
  TRef<IStrings> regions = fInstance->GetRegions();
  // Starts at 1, as region 0 has no device of its own here. With three regions this adds
  // "Encoder_Region1" and "Encoder_Region2"; with one it adds none. A region without a name in the
  // list is shown by its number.
  for (int32_t r = 1; r < fEncoder->GetRegionCount(); ++r) {
    const std::string name = regions && r < regions->GetCount() ? regions->GetItem(r) : std::to_string(r);
    TRef<TBassStreamingMixDevice> device = CreateObject<TBassStreamingMixDevice>(
        fInstance, "Encoder_Region" + std::to_string(r), Translate("Encoder") + " - " + name,
        fEncoder->PlayerMixer(), r);
    fRegionDevices.push_back(TRef<IAudioDevice>(static_cast<IAudioDevice*>(device.get())));
    list->Add(fRegionDevices.back());
  }
  // Sources that skip the player chain (a processed feed of their own).
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (config && config->ReadOnOff("encoder", "Options", "NoDSPDevice", false)) {
    TRef<TBassStreamingMixDevice> device =
        CreateObject<TBassStreamingMixDevice>(fInstance, "Encoder_NoDSP", Translate("Encoder") + " (DSP bypass)",
                                              fEncoder->GetPlayerNoDSPMixer(), 0);
    fRegionDevices.push_back(TRef<IAudioDevice>(static_cast<IAudioDevice*>(device.get())));
    list->Add(fRegionDevices.back());
  }
}

// The devices leave the list before the encoder stops, so nobody can pick them from it while the
// mixers are being freed. Shutdown frees the mixers the region devices refer to, hence it follows
// the clearing of fRegionDevices.
void TBassStreamingModule::Finalize() {
  if (fEncoder) {
    if (TRef<IPlaybackDeviceList> list = fInstance ? fInstance->GetPlaybackDevices() : TRef<IPlaybackDeviceList>()) {
      list->Remove(TRef<IInterface>(static_cast<IAudioDevice*>(static_cast<IBassStreamingEncoder*>(fEncoder.get()))));
      for (const auto& device : fRegionDevices) list->Remove(TRef<IInterface>(device.get()));
    }
    fRegionDevices.clear();
    fEncoder->Disconnect();
    fEncoder->Shutdown();
    fEncoder = nullptr;
  }
  TBaseModule::Finalize();
}

// Null before Initialize and after Finalize.
TRef<IBassStreamingEncoder> TBassStreamingModule::GetEncoder() {
  return TRef<IBassStreamingEncoder>(fEncoder.get());
}

// Raises when no module in the list offers IBassStreamingModule. A module that is there but holds
// no encoder gives a null result instead.
TRef<IBassStreamingEncoder> FindStreamingEncoder(const TRef<IInstanceData>& iInstance) {
  TRef<IModuleList> modules = iInstance ? iInstance->GetModules() : TRef<IModuleList>();
  for (int32_t i = 0; modules && i < modules->GetCount(); ++i)
    if (TRef<IBassStreamingModule> module = Supports<IBassStreamingModule>(modules->GetItem(i)))
      return module->GetEncoder();
  throw EMessage(Translate("BassStreaming module not found."));
}

// The playlist and time offset have no meaning for the encoder and are dropped. Without the module
// the exception leaves through here, and Run is not reached.
void TBaseEncoderAction::DoExecute(int32_t, int32_t) { Run(FindStreamingEncoder(fInstance)); }

// Connects asynchronously, unlike the tool window's button, which passes false.
void TEncoderConnectAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) { iEncoder->Connect(true); }
void TEncoderDisconnectAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) { iEncoder->Disconnect(); }
void TEncoderMicInputEnableAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) {
  iEncoder->SetMicInputEnabled(true);
}
void TEncoderMicInputDisableAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) {
  iEncoder->SetMicInputEnabled(false);
}
void TEncoderLineInputEnableAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) {
  iEncoder->SetLineInputEnabled(true);
}
void TEncoderLineInputDisableAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) {
  iEncoder->SetLineInputEnabled(false);
}
void TEncoderLocalOutputEnableAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) {
  iEncoder->SetLocalOutputEnabled(true);
}
void TEncoderLocalOutputDisableAction::Run(const TRef<IBassStreamingEncoder>& iEncoder) {
  iEncoder->SetLocalOutputEnabled(false);
}

}  // namespace tessaron
