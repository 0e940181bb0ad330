// The streaming module: registers the encoder's connection kinds and
// actions, declares the device nodes "Encoder", "Encoder_Mic" and
// "Encoder_Line", creates the one encoder and publishes it (and its region
// devices) in the playback device list.
#pragma once

#include <functional>

#include "app/BaseModule.h"
#include "model/BaseAction.h"
#include "streaming/StreamingEncoder.h"

namespace tessaron {

class TBassStreamingModule : public TBaseModule, public virtual IBassStreamingModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  TRef<IStrings> GetCommandList() override;
  void Initialize() override;
  void Finalize() override;
  TRef<IBassStreamingEncoder> GetEncoder() override;

  // Windows of a higher room join the module's registrations (called once
  // before the modules initialise).
  static void AddRegistration(std::function<void(const TRef<IFactory>&)> iRegister);

 private:
  TRef<TBassStreamingEncoder> fEncoder;
  std::vector<TRef<IAudioDevice>> fRegionDevices;
};

// The first loaded module that is the streaming module's encoder; raises
// "BassStreaming module not found." without one.
TRef<IBassStreamingEncoder> FindStreamingEncoder(const TRef<IInstanceData>& iInstance);

class TBaseEncoderAction : public TBaseAction {
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
  virtual void Run(const TRef<IBassStreamingEncoder>& iEncoder) = 0;
};

#define TESSARON_ENCODER_ACTION(Name, IDText, DescriptionText)                                                     \
  class Name : public TBaseEncoderAction {                                                                         \
   public:                                                                                                         \
    TESSARON_CLASS_ATTRIBUTES(Name, .ID = IDText, .Description = DescriptionText, .Category = "Encoder");          \
    using TBaseEncoderAction::TBaseEncoderAction;                                                                  \
                                                                                                                   \
   protected:                                                                                                      \
    void Run(const TRef<IBassStreamingEncoder>& iEncoder) override;                                                \
  }

TESSARON_ENCODER_ACTION(TEncoderConnectAction, "EncoderConnect", "Connect encoder");
TESSARON_ENCODER_ACTION(TEncoderDisconnectAction, "EncoderDisconnect", "Disconnect encoder");
TESSARON_ENCODER_ACTION(TEncoderMicInputEnableAction, "EncoderMicInputEnable", "Enable mic input");
TESSARON_ENCODER_ACTION(TEncoderMicInputDisableAction, "EncoderMicInputDisable", "Disable mic input");
TESSARON_ENCODER_ACTION(TEncoderLineInputEnableAction, "EncoderLineInputEnable", "Enable line input");
TESSARON_ENCODER_ACTION(TEncoderLineInputDisableAction, "EncoderLineInputDisable", "Disable line input");
// Stored action lists name it without the "r".
TESSARON_ENCODER_ACTION(TEncoderLocalOutputEnableAction, "EncodeLocalOutputEnable", "Enable local output");
TESSARON_ENCODER_ACTION(TEncoderLocalOutputDisableAction, "EncoderLocalOutputDisable", "Disable local output");

#undef TESSARON_ENCODER_ACTION

}  // namespace tessaron
