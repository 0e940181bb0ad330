// The dialogs of the game-controller, IO-Warrior, K8055 and window-message
// remotes, and the modules that register those remotes.
#pragma once

#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "remotes/GameControllers.h"
#include "remotes/HidBoards.h"
#include "remotes/IOWarriorRemote.h"
#include "remotes/JoystickRemote.h"
#include "remotes/K8055Remote.h"
#include "remotes/RemoteConfigForms.h"
#include "remotes/WMClientRemote.h"

class QSpinBox;

namespace tessaron {

// "Joystick/Gamepad Configuration": the controller and a command per button
// pressed and released (as many rows as the controller has buttons).
class TJoystickRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TJoystickRemoteConfigForm, .ID = "TJoystickRemoteConfigForm",
                            .Description = "Joystick/Gamepad Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TJoystickRemoteConfigForm, TBaseConfigForm, IJoystickRemote)
  using TBaseConfigForm::TBaseConfigForm;
  void DeviceChanged();

  QComboBox* cbDevice = nullptr;
  TCommandTableView* lvDown = nullptr;
  TCommandTableView* lvUp = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  std::vector<TGameControllerInfo> fControllers;
  std::vector<std::string> fDown, fUp;
};

// "IOWarrior Configuration": the board and a command per pin going to
// ground ("Port On") and going high ("Port Off").
class TIOWarriorRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIOWarriorRemoteConfigForm, .ID = "TIOWarriorRemoteConfigForm",
                            .Description = "IOWarrior Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TIOWarriorRemoteConfigForm, TBaseConfigForm, IIOWarriorRemote)
  using TBaseConfigForm::TBaseConfigForm;
  void DeviceChanged();

  QComboBox* cbDevice = nullptr;
  TCommandTableView* lvOn = nullptr;
  TCommandTableView* lvOff = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  std::vector<THidDeviceInfo> fBoards;
  std::vector<std::string> fOn, fOff;
};

// "Configure K8055 Remote": address, update interval and the ten commands.
class TK8055RemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TK8055RemoteConfigForm, .ID = "TK8055RemoteConfigForm",
                            .Description = "Configure K8055 Remote");
  TESSARON_CONFIG_FORM_SUPPORTS(TK8055RemoteConfigForm, TBaseConfigForm, IK8055Remote)
  using TBaseConfigForm::TBaseConfigForm;

  QSpinBox* udAddress = nullptr;
  QSpinBox* udInterval = nullptr;
  TCommandTableView* lvOn = nullptr;
  TCommandTableView* lvOff = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

// "WMClient Configuration": the input table and the window and message names.
class TWMClientRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TWMClientRemoteConfigForm, .ID = "TWMClientRemoteConfigForm",
                            .Description = "WMClient Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TWMClientRemoteConfigForm, TBaseConfigForm, IWMClientRemote)
  using TBaseConfigForm::TBaseConfigForm;
  void AddClicked();

  TCommandTableView* lvMessages = nullptr;
  QLineEdit* edInput = nullptr;
  QLineEdit* edValue = nullptr;
  QPushButton* btnAdd = nullptr;
  QLineEdit* edWindowName = nullptr;
  QLineEdit* edRegister = nullptr;
  QLineEdit* edUnregister = nullptr;
  QLineEdit* edSetOutput = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

 private:
  std::vector<std::string> fNames;
};

class TWindowsJoystickModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TIOWarriorModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TVellemanModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

class TWMClientModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

}  // namespace tessaron
