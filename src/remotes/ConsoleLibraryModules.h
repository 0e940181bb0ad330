// The dialogs, script functions and modules of the Lorvane and Corvela
// consoles.  The two dialogs are one design: players on USB channels, the
// cartwall with its LED colours per player state, switch commands, and the
// console's own settings ("Advanced").
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "gui/ConfigForms.h"
#include "remotes/CommandGrid.h"
#include "remotes/ConsoleLibraryRemotes.h"
#include "scripting/ScriptingModule.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabBar;
class QTabWidget;
class QTableWidget;

namespace tessaron {

// Abstract: a console's dialog supplies the caption, colour names, switch keys, switch title and
// its own "Advanced" page through the pure methods, while the common pages are declared once here.
// The widget pointers start as null, so they must be set before code goes through them.
class TBaseConsoleLibraryRemoteConfigForm : public TBaseConfigForm {
 public:
  using TBaseConfigForm::TBaseConfigForm;

  QTabWidget* pcPages = nullptr;
  QTabBar* tcPlaylist = nullptr;
  QTabBar* tcPlayer = nullptr;
  QWidget* pnlPlayer = nullptr;
  QComboBox* cbUSBChannel = nullptr;
  QListWidget* clbOptions = nullptr;
  QCheckBox* cbCartwallEnabled = nullptr;
  // Four buttons, as many as the cartwall layouts that ButtonToCart and CartToButton tell apart in
  // the remotes.
  std::array<QRadioButton*, 4> rbButtons{};
  QTableWidget* tvLEDs = nullptr;
  TCommandGrid* tvSwitches = nullptr;
  QWidget* tsAdvanced = nullptr;

  void PlaylistChanged();
  void PlayerChanged();

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
  // This and the pure methods below cannot be called from this class's constructor, because the
  // derived dialog does not exist yet at that point.
  virtual const char* Caption() const = 0;
  virtual std::vector<std::string> ColorCaptions() const = 0;
  virtual std::vector<std::string> SwitchKeys() const = 0;
  virtual const char* SwitchTitle() const = 0;
  virtual void BuildAdvanced() = 0;
  void ShowLEDRow(int iRow);

 private:
  // Outer index playlist, inner index player, like fPlayerConfig in the remote. These are values
  // of the dialog's own, so a change in them alone leaves the remote's configuration as it is.
  std::vector<std::vector<TConsolePlayerConfig>> fPlayers;
  // Sixteen entries, matching the state numbers 0 to 15 that the remote goes through when it saves
  // and loads its LED settings.
  std::array<TConsoleLEDConfig, 16> fLEDs{};
  std::vector<TPlayerState> fRowStates;
  bool fShowing = false;
};

class TLorvaneRemoteConfigForm : public TBaseConsoleLibraryRemoteConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLorvaneRemoteConfigForm, .ID = "TLorvaneRemoteConfigForm",
                            .Description = "Vantor Lorvane Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TLorvaneRemoteConfigForm, TBaseConfigForm, ILorvaneRemote)
  using TBaseConsoleLibraryRemoteConfigForm::TBaseConsoleLibraryRemoteConfigForm;
  // The remote passes the read mode and the logging switch to the library in OpenDevice, not in
  // the setters.
  QComboBox* cbReadMode = nullptr;
  QLineEdit* edTimeout = nullptr;
  QCheckBox* cbEnableLogging = nullptr;
  QLineEdit* edLibrary = nullptr;

 protected:
  // Replaces the shared DoLoad, so the common pages are filled only if this override calls the
  // base version. The same holds for DoSave.
  void DoLoad() override;
  void DoSave() override;
  const char* Caption() const override { return "Vantor Lorvane Configuration"; }
  // Same names and order as LEDColorKeys in the remotes, where Yellow is number 3.
  std::vector<std::string> ColorCaptions() const override { return {"off", "Red", "Green", "Yellow"}; }
  std::vector<std::string> SwitchKeys() const override;
  const char* SwitchTitle() const override { return "SW #"; }
  void BuildAdvanced() override;
};

class TCorvelaRemoteConfigForm : public TBaseConsoleLibraryRemoteConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCorvelaRemoteConfigForm, .ID = "TCorvelaRemoteConfigForm",
                            .Description = "Vantor Corvela Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TCorvelaRemoteConfigForm, TBaseConfigForm, ICorvelaRemote)
  using TBaseConsoleLibraryRemoteConfigForm::TBaseConsoleLibraryRemoteConfigForm;
  // OpenDevice in the remote accepts ports from 0 to 65535 and throws a range error for others.
  QLineEdit* edSendPort = nullptr;
  QLineEdit* edReceivePort = nullptr;
  QLineEdit* edLibrary = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  const char* Caption() const override { return "Vantor Corvela Configuration"; }
  // The first three names of LEDColorKeys, so the numbers 0 to 2 mean the same in both places.
  std::vector<std::string> ColorCaptions() const override { return {"off", "Red", "Green"}; }
  // The remote names its switches 1 to 16 Button1A to Button8A, then Button1B to Button8B.
  std::vector<std::string> SwitchKeys() const override;
  const char* SwitchTitle() const override { return "Switch"; }
  void BuildAdvanced() override;
};

// Finalize is empty, so whatever OnCreate or OnCompile sets up is not undone there.
class TLorvaneScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

class TCorvelaScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>& iScript) override;
  void OnCompile(const TRef<IScript>& iScript) override;
  void Finalize() override {}
};

class TLorvaneModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override { return "Vantor Lorvane"; }
  void Initialize() override;
};

class TCorvelaModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override { return "Vantor Corvela"; }
  void Initialize() override;
};

}  // namespace tessaron
