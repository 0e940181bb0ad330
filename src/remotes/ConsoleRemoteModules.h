// The dialogs, script function and modules of the D.MAX, Quenta and Axia
// remotes.
#pragma once

#include <array>
#include <string>

#include "app/BaseModule.h"
#include "gui/ConfigForms.h"
#include "remotes/CommandGrid.h"
#include "remotes/ConsoleRemotes.h"
#include "remotes/RemoteConfigForms.h"
#include "scripting/ScriptingModule.h"

class QComboBox;
class QLineEdit;
class QTabWidget;

namespace tessaron {

// "D.MAX Interface Configuration": the port and seven pages of commands per
// input channel 1 to 32 (fader, PFL and next, on and off, and the level).
class TDMAXRemoteConfigForm : public TBaseComPortRemoteConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDMAXRemoteConfigForm, .ID = "TDMAXRemoteConfigForm",
                            .Description = "D.MAX Interface Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TDMAXRemoteConfigForm, TBaseComPortRemoteConfigForm, IDMAXRemote)
  using TBaseComPortRemoteConfigForm::TBaseComPortRemoteConfigForm;
  // Fader On, Fader Off, PFL On, PFL Off, Next On, Next Off, Volume.
  std::array<TCommandGrid*, 7> fGrids{};

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TDMAXScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

class TDMAXModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// "Vantor Quenta Configuration": the port, the 16 channels and the 2 on-air signals.
class TQuentaRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TQuentaRemoteConfigForm, .ID = "TQuentaRemoteConfigForm",
                            .Description = "Vantor Quenta Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TQuentaRemoteConfigForm, TBaseConfigForm, IQuentaRemote)
  using TBaseConfigForm::TBaseConfigForm;
  QTabWidget* pcPages = nullptr;
  QComboBox* cbPort = nullptr;
  TCommandGrid* vstChannelCommands = nullptr;
  TCommandGrid* vstOnAirCommands = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

class TQuentaModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override { return "Vantor Quenta"; }
  void Initialize() override;
};

// The Axia remote's dialog: the 120 port/pin rows with their High and Low
// commands, and the node's address.
class TTCPAxiaRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTCPAxiaRemoteConfigForm, .ID = "TTCPAxiaRemoteConfigForm",
                            .Description = "Axia GPIO TCP/IP Direct Interface");
  TESSARON_CONFIG_FORM_SUPPORTS(TTCPAxiaRemoteConfigForm, TBaseConfigForm, ITCPAxiaRemote)
  using TBaseConfigForm::TBaseConfigForm;
  QTabWidget* pcPages = nullptr;
  TCommandGrid* tvEvents = nullptr;
  QLineEdit* edHost = nullptr;
  QLineEdit* edPort = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

class TAxiaModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
