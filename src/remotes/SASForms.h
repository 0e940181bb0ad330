// The dialogs of the SAS remotes and of the SAS actions.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "gui/ConfigForms.h"
#include "remotes/CommandGrid.h"
#include "remotes/RemoteConfigForms.h"
#include "remotes/SASModule.h"
#include "remotes/SASRemote.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSpinBox;
class QTabBar;
class QTabWidget;

namespace tessaron {

// "SAS Configuration": communication (the derived dialog's), players,
// GPI commands, voice-track sources and other sources, edited on copies.
class TBaseSASRemoteConfigForm : public TBaseConfigForm {
 public:
  // Only the two transport dialogs below are registered by TSASModule; this base names ISASRemote
  // and holds the pages that both of them share.
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseSASRemoteConfigForm, TBaseConfigForm, ISASRemote)
  using TBaseConfigForm::TBaseConfigForm;

  QTabWidget* pcPages = nullptr;
  QWidget* tsCommunication = nullptr;
  QTabBar* tcPlaylist = nullptr;
  QTabBar* tcPlayer = nullptr;
  QWidget* pnlPlayer = nullptr;
  QLineEdit* edSourceName = nullptr;
  QListWidget* clbOptions = nullptr;
  TCommandGrid* tvGPI = nullptr;
  QLineEdit* edVTPlayerA = nullptr;
  QLineEdit* edVTPlayerB = nullptr;
  QLineEdit* edVTMic = nullptr;
  QPlainTextEdit* memOtherSources = nullptr;

  void PlaylistChanged();
  void PlayerChanged();

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
  // The transport's controls on tsCommunication, before the first load.
  virtual void BuildCommunicationPage() {}

 private:
  // Working copies of the player settings, nested two deep like the pair of tab bars tcPlaylist
  // and tcPlayer.
  std::vector<std::vector<TSASPlayerConfig>> fPlayers;
  bool fShowing = false;
};

class TSerialSASRemoteConfigForm : public TBaseSASRemoteConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSerialSASRemoteConfigForm, .ID = "TSerialSASRemoteConfigForm",
                            .Description = "SAS Configuration");
  // Supporting ISerialSASRemote rather than ISASRemote ties this dialog to serial remotes, so that
  // an IP remote gets the other one although both use the same base.
  TESSARON_CONFIG_FORM_SUPPORTS(TSerialSASRemoteConfigForm, TBaseSASRemoteConfigForm, ISerialSASRemote)
  using TBaseSASRemoteConfigForm::TBaseSASRemoteConfigForm;
  QComboBox* cbPort = nullptr;

 protected:
  // Runs before the first load, because DoLoad and DoSave work with cbPort, which is null until
  // the page has been built.
  void BuildCommunicationPage() override;
  void DoLoad() override;
  void DoSave() override;
};

class TIPSASRemoteConfigForm : public TBaseSASRemoteConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TIPSASRemoteConfigForm, .ID = "TIPSASRemoteConfigForm", .Description = "SAS Configuration");
  // Counterpart of the serial dialog for IIPSASRemote; the host and port fields take the place of
  // the port list, and the other pages come from the base.
  TESSARON_CONFIG_FORM_SUPPORTS(TIPSASRemoteConfigForm, TBaseSASRemoteConfigForm, IIPSASRemote)
  using TBaseSASRemoteConfigForm::TBaseSASRemoteConfigForm;
  QLineEdit* edHost = nullptr;
  QLineEdit* edPort = nullptr;

 protected:
  void BuildCommunicationPage() override;
  void DoLoad() override;
  void DoSave() override;
};

// The SAS actions' dialogs: the page "Parameters" first, the remote choice
// among the SAS remotes on the options page.
class TBaseSASActionConfigForm : public TBaseRemoteActionConfigForm {
 public:
  // The constructor is declared here instead of inherited as in the remote dialogs, so each
  // derived action dialog declares its own and passes owner and instance up the chain.
  TBaseSASActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QWidget* tsParameters = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  // Holds a reference, so the remote stays alive for as long as it is kept here, even if it is
  // taken out of the list meanwhile.
  TRef<ISASRemote> fCurrentRemote;
};

// Serves the PFL and fader-start actions, which have a source name and no other setting of their
// own. Level actions also implement ISASSourceAction, so they match this dialog too; the more
// derived dialogs below are the ones meant for them.
class TBaseSASSourceActionConfigForm : public TBaseSASActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseSASSourceActionConfigForm, .ID = "TBaseSASSourceActionConfigForm",
                            .Description = "SAS action");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseSASSourceActionConfigForm, TBaseSASActionConfigForm, ISASSourceAction)
  TBaseSASSourceActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QComboBox* cbSourceName = nullptr;
  void UpdateOK();

 protected:
  void DoLoad() override;
  void DoSave() override;
  bool fSourcesFilled = false;
};

// Adds the level to the source name. The input gain action uses this dialog directly, since its
// class adds no setting beyond ISASSourceLevelAction.
class TBaseSASSourceLevelActionConfigForm : public TBaseSASSourceActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseSASSourceLevelActionConfigForm, .ID = "TBaseSASSourceLevelActionConfigForm",
                            .Description = "SAS action");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseSASSourceLevelActionConfigForm, TBaseSASSourceActionConfigForm,
                                ISASSourceLevelAction)
  TBaseSASSourceLevelActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // Levels run from -128 to 127 when the action executes, while a new QSpinBox covers 0 to 99. The
  // range must therefore be set before the value, or a stored -10 would show as 0 and be saved as
  // 0.
  QSpinBox* udLevel = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

class TSASSetFaderLevelActionConfigForm : public TBaseSASSourceLevelActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSASSetFaderLevelActionConfigForm, .ID = "TSASSetFaderLevelActionConfigForm",
                            .Description = "SAS action");
  TESSARON_CONFIG_FORM_SUPPORTS(TSASSetFaderLevelActionConfigForm, TBaseSASSourceLevelActionConfigForm,
                                ISASSetFaderLevelAction)
  TSASSetFaderLevelActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The action divides this value by 40 and drops the remainder, so 1000 and 1030 both give 25. As
  // with the level, the default maximum of 99 would cut a stored 2000 down to 99.
  QSpinBox* udFadeTime = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// One dialog for both GPI actions: on and off differ in the value they send, not in their
// settings.
class TBaseSASSetGPIActionConfigForm : public TBaseSASActionConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseSASSetGPIActionConfigForm, .ID = "TBaseSASSetGPIActionConfigForm",
                            .Description = "SAS action");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseSASSetGPIActionConfigForm, TBaseSASActionConfigForm, ISASSetGPIAction)
  TBaseSASSetGPIActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The action accepts numbers from 0 to 255 and starts with 1.
  QSpinBox* udGPI = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

}  // namespace tessaron
