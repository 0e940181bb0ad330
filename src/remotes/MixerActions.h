// Mixer actions: mute and unmute one line of a sound card's mixer (the ALSA
// mixer).  A mixer is a card (0 = the first), its destinations are
// "Playback" (0) and "Capture" (1), a destination's sources are the card's
// controls of that direction, and source -1 is the destination line itself
// (the card's master control of that direction).  Lines that do not exist
// make the call do nothing, without an error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "configutility/ActionSettingsForms.h"
#include "interfaces/Mixer.h"
#include "model/BaseAction.h"
#include "scripting/ScriptingModule.h"

class QComboBox;

namespace tessaron {

struct TMixerDestination {
  std::string Name;
  std::vector<std::string> Sources;
};

class IMixerSystem {
 public:
  virtual ~IMixerSystem() = default;
  virtual int32_t MixerCount() = 0;
  virtual std::string ProductName(int32_t iMixer) = 0;
  virtual std::vector<TMixerDestination> Destinations(int32_t iMixer) = 0;
  // False (and nothing changed) for a line without that control.
  virtual bool SetMute(int32_t iMixer, int32_t iDestination, int32_t iSource, bool iMute) = 0;
  virtual bool IsMuted(int32_t iMixer, int32_t iDestination, int32_t iSource) = 0;
  // Volumes from 0 to 65535.
  virtual bool GetVolume(int32_t iMixer, int32_t iDestination, int32_t iSource, int32_t& oLeft, int32_t& oRight) = 0;
  virtual bool SetVolume(int32_t iMixer, int32_t iDestination, int32_t iSource, int32_t iLeft, int32_t iRight) = 0;
};

IMixerSystem& MixerSystem();
void SetMixerSystem(IMixerSystem* iSystem);

// The IMixer of mixer (card) iMixer, over the mixer system of the moment.
class TMixerControl : public TInterfacedObject, public virtual IMixer {
 public:
  explicit TMixerControl(int32_t iMixer) : fMixer(iMixer) {}
  std::string GetProductName() override;
  int32_t GetDestinationCount() override;
  void Mute(int32_t iDestination, int32_t iConnection) override;
  void Unmute(int32_t iDestination, int32_t iConnection) override;
  bool IsMuted(int32_t iDestination, int32_t iConnection) override;
  void GetVolume(int32_t iDestination, int32_t iConnection, int32_t& oLeft, int32_t& oRight) override;
  void SetVolume(int32_t iDestination, int32_t iConnection, int32_t iLeft, int32_t iRight) override;

 private:
  const int32_t fMixer;
};

class IBaseMixerAction : public virtual IAction {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{50DF0512-AB41-44BC-8D9B-75CE11BE9523}");
  virtual int32_t GetDevice() = 0;
  virtual void SetDevice(int32_t iValue) = 0;
  virtual int32_t GetDestination() = 0;
  virtual void SetDestination(int32_t iValue) = 0;
  virtual int32_t GetSource() = 0;
  virtual void SetSource(int32_t iValue) = 0;
};

class TBaseMixerAction : public TBaseAction, public virtual IBaseMixerAction {
  TESSARON_PERSISTENT_FIELDS(TBaseMixerAction, TBaseAction,
                             PersistentField(&TBaseMixerAction::fDevice, PersistentIntegerAttribute("Device", 0)),
                             PersistentField(&TBaseMixerAction::fDestination, PersistentIntegerAttribute("Destination", 0)),
                             PersistentField(&TBaseMixerAction::fSource, PersistentIntegerAttribute("Source", 0)));

 public:
  using TBaseAction::TBaseAction;
  int32_t GetDevice() override { return GetLocked(fDevice); }
  void SetDevice(int32_t iValue) override { WriteLocked(fDevice, iValue); }
  int32_t GetDestination() override { return GetLocked(fDestination); }
  void SetDestination(int32_t iValue) override { WriteLocked(fDestination, iValue); }
  int32_t GetSource() override { return GetLocked(fSource); }
  void SetSource(int32_t iValue) override { WriteLocked(fSource, iValue); }

 protected:
  void SetMute(bool iMute);

  int32_t fDevice = 0;
  int32_t fDestination = 0;
  int32_t fSource = 0;
};

class TMuteMixerAction : public TBaseMixerAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMuteMixerAction, .ID = "MuteMixer", .Description = "Mute mixer channel", .Category = "Mixer");
  using TBaseMixerAction::TBaseMixerAction;

 protected:
  void DoExecute(int32_t, int32_t) override { SetMute(true); }
};

class TUnmuteMixerAction : public TBaseMixerAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TUnmuteMixerAction, .ID = "UnmuteMixer", .Description = "Unmute mixer channel",
                            .Category = "Mixer");
  using TBaseMixerAction::TBaseMixerAction;

 protected:
  void DoExecute(int32_t, int32_t) override { SetMute(false); }
};

// The tab "Mixer" with "Device:", "Destination:" and "Source:" ("(All
// channels)" first, stored as source -1).
class TMixerActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMixerActionConfigForm, .ID = "TMixerActionConfigForm", .Description = "Mixer action");
  TESSARON_CONFIG_FORM_SUPPORTS(TMixerActionConfigForm, TBaseActionConfigForm, IBaseMixerAction)
  TMixerActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  void DeviceChanged();
  void DestinationChanged();

  QComboBox* cbDevice = nullptr;
  QComboBox* cbDestination = nullptr;
  QComboBox* cbSource = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  std::vector<TMixerDestination> fDestinations;
};

// The ALSA mixer.
std::unique_ptr<IMixerSystem> CreateAlsaMixerSystem();

class TWindowsMixerModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // "ALSA Mixer Interface".
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
