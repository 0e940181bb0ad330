// The dialogs of the remote controls and of the remote actions.
#pragma once

#include <string>
#include <vector>

#include "configutility/ActionSettingsForms.h"
#include "gui/ConfigForms.h"
#include "remotes/RemoteInterfaces.h"

class QComboBox;
class QGroupBox;
class QTabWidget;

namespace tessaron {

// "Serial Port Configuration": the port of any serial-port remote, chosen
// from the serial port manager's list (a port not in the list shows the
// first one, which saving then stores).
class TBaseComPortRemoteConfigForm : public TBaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseComPortRemoteConfigForm, .ID = "TBaseComPortRemoteConfigForm",
                            .Description = "Serial Port Configuration");
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseComPortRemoteConfigForm, TBaseConfigForm, IBaseComPortRemote)
  using TBaseConfigForm::TBaseConfigForm;

  QTabWidget* pcPages = nullptr;
  QWidget* tsSetup = nullptr;
  QComboBox* cbPort = nullptr;

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;
};

// The base of the dialogs of remote actions: the action dialog with the
// group "Remote" at the top of its options page, offering "Remote 1",
// "Remote 2", ... for the remotes of the kind fRemoteGUID (set by the
// family's dialog before FormCreate), or "Default remote" when there is
// none.  Never registered itself.
class TBaseRemoteActionConfigForm : public TBaseActionConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseRemoteActionConfigForm, TBaseActionConfigForm, IRemoteAction)
  using TBaseActionConfigForm::TBaseActionConfigForm;

  QGroupBox* gbRemote = nullptr;
  QComboBox* cbRemote = nullptr;
  // The remotes offered, parallel to cbRemote's entries.
  const std::vector<TRef<IRemote>>& Remotes() const noexcept { return fRemotes; }

 protected:
  void FormCreate() override;
  void DoLoad() override;
  void DoSave() override;

  TGUID fRemoteGUID{};
  std::vector<TRef<IRemote>> fRemotes;
};

}  // namespace tessaron
