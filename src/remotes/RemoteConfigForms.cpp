#include "remotes/RemoteConfigForms.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "framework/BaseList.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "interfaces/InstanceData.h"
#include "interfaces/SerialPorts.h"

namespace tessaron {

// ---- serial port -------------------------------------------------------------

void TBaseComPortRemoteConfigForm::FormCreate() {
  setWindowTitle("Serial Port Configuration");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  tsSetup = new QWidget(pcPages);
  pcPages->addTab(tsSetup, "Serial Port Setup");
  auto* page = new QVBoxLayout(tsSetup);
  auto* settings = new QGroupBox("Settings", tsSetup);
  auto* form = new QFormLayout(settings);
  cbPort = new QComboBox(settings);
  cbPort->setObjectName("cbPort");
  form->addRow("COM Port:", cbPort);
  page->addWidget(settings);
  page->addStretch(1);
  resize(360, 200);
  // The ports are listed before the object is loaded into the controls.
  if (TRef<ISerialPortManager> ports = fInstance ? fInstance->GetSerialPortManager() : TRef<ISerialPortManager>())
    if (TRef<IStrings> list = ports->GetPortList())
      for (int32_t i = 0; i < list->GetCount(); ++i) cbPort->addItem(QStr(list->GetItem(i)));
  TBaseConfigForm::FormCreate();
}

void TBaseComPortRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IBaseComPortRemote> remote = Supports<IBaseComPortRemote>(fObject);
  if (!remote) return;
  const int index = cbPort->findText(QStr(remote->GetPort()), Qt::MatchFixedString);
  cbPort->setCurrentIndex(index >= 0 ? index : (cbPort->count() > 0 ? 0 : -1));
}

void TBaseComPortRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IBaseComPortRemote> remote = Supports<IBaseComPortRemote>(fObject);
  if (remote && cbPort->currentIndex() >= 0) remote->SetPort(StdStr(cbPort->currentText()));
}

// ---- remote actions ----------------------------------------------------------

void TBaseRemoteActionConfigForm::FormCreate() {
  gbRemote = new QGroupBox("Remote", tsOptions);
  auto* layout = new QVBoxLayout(gbRemote);
  cbRemote = new QComboBox(gbRemote);
  cbRemote->setObjectName("cbRemote");
  layout->addWidget(cbRemote);
  if (auto* page = dynamic_cast<QVBoxLayout*>(tsOptions->layout())) page->insertWidget(0, gbRemote);
  fRemotes.clear();
  if (TRef<IRemoteController> remotes = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>()) {
    // The list is read as one: entries cannot move while it is walked.
    TReadScope<IRemoteController> read(remotes.get());
    for (int32_t i = 0; i < remotes->GetCount(); ++i) {
      TRef<IRemote> remote = remotes->GetItem(i);
      if (remote && SupportsGUID(remote.get(), fRemoteGUID)) fRemotes.push_back(remote);
    }
  }
  for (size_t i = 0; i < fRemotes.size(); ++i)
    cbRemote->addItem(QStr(FormatMessageText(Translate("Remote %d"), {std::to_string(i + 1)})));
  if (fRemotes.empty()) cbRemote->addItem(QStr(Translate("Default remote")));
  TBaseActionConfigForm::FormCreate();
}

void TBaseRemoteActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IRemoteAction> action = Supports<IRemoteAction>(fObject);
  if (!action) return;
  cbRemote->setCurrentIndex(std::clamp(action->GetRemoteID(), 0, std::max(cbRemote->count() - 1, 0)));
}

void TBaseRemoteActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IRemoteAction> action = Supports<IRemoteAction>(fObject))
    action->SetRemoteID(std::max(cbRemote->currentIndex(), 0));
}

}  // namespace tessaron
