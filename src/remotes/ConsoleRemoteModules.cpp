/*
 * Builds the settings dialogs of three console remotes and registers the remotes, their dialogs
 * and a script plugin with the factory. A dialog reaches its remote by asking fObject for the
 * matching interface. DoLoad copies the commands into grid cells and DoSave copies them back
 * through the same row and column mapping, so the two must change together. Grid rows and command
 * columns count from 0, while channels, signals, ports and pins count from 1. The grids must exist
 * before a load: two dialogs make them in FormCreate, the D.MAX dialog on its first DoLoad.
 */
#include "remotes/ConsoleRemoteModules.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/SerialPorts.h"
#include "remotes/RemoteScriptSupport.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

using scriptengine::HostCall;
using scriptengine::Value;

// ---- D.MAX ----------------------------------------------------------------------------

namespace {
// The order is fixed by the index k * 2 + s used in DoLoad and DoSave: keys in the order of
// TDMAXKey, On before Off, and the level page last at index 6.
constexpr const char* DMAXPages[7] = {"Fader On", "Fader Off", "PFL On", "PFL Off", "Next On", "Next Off", "Volume"};

}  // namespace

void TDMAXRemoteConfigForm::DoLoad() {
  // A null first grid marks the first load. Later loads skip this block, or the tabs would be
  // added again.
  if (!fGrids[0]) {
    // The pages join the port page before the first load.
    setWindowTitle("D.MAX Interface Configuration");
    for (size_t i = 0; i < fGrids.size(); ++i) {
      auto* page = new QWidget(pcPages);
      pcPages->addTab(page, DMAXPages[i]);
      auto* layout = new QVBoxLayout(page);
      fGrids[i] = new TCommandGrid(page, fInstance, {"Channel", "Command"}, 1);
      // Row 0 is channel 1. The label takes the one leading text column, so the command column is
      // addressed as column 0.
      for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch) fGrids[i]->AddRow({std::to_string(ch)}, {});
      layout->addWidget(fGrids[i]);
    }
    resize(480, 520);
  }
  TBaseComPortRemoteConfigForm::DoLoad();
  TRef<IDMAXRemote> remote = Supports<IDMAXRemote>(fObject);
  if (!remote) return;
  for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch) {
    // k is the TDMAXKey and s the state, with 0 for On. PFL Off is k = 1 and s = 1, which gives
    // page 1 * 2 + 1 = 3.
    for (int k = 0; k < 3; ++k)
      for (int s = 0; s < 2; ++s)
        fGrids[size_t(k * 2 + s)]->SetCommand(ch - 1, 0, remote->GetCommand(TDMAXKey(k), uint8_t(ch), s == 0));
    fGrids[6]->SetCommand(ch - 1, 0, remote->GetVolumeCommand(uint8_t(ch)));
  }
}

// Without a D.MAX interface on the object just the inherited port settings are saved. Otherwise
// the commands are stored first and the base class saves after them.
void TDMAXRemoteConfigForm::DoSave() {
  TRef<IDMAXRemote> remote = Supports<IDMAXRemote>(fObject);
  if (remote) {
    // Editing ends on each page before any cell is read, so that text still being typed is part of
    // what is saved.
    for (TCommandGrid* grid : fGrids) grid->EndEdit();
    for (int ch = DMAX_INPUT_MIN; ch <= DMAX_INPUT_MAX; ++ch) {
      // The same page mapping as in DoLoad. Unchanged cells cost nothing, because the remote's
      // setter returns early when the text is equal.
      for (int k = 0; k < 3; ++k)
        for (int s = 0; s < 2; ++s)
          remote->SetCommand(TDMAXKey(k), uint8_t(ch), s == 0, fGrids[size_t(k * 2 + s)]->Command(ch - 1, 0));
      remote->SetVolumeCommand(uint8_t(ch), fGrids[6]->Command(ch - 1, 0));
    }
  }
  TBaseComPortRemoteConfigForm::DoSave();
}

void TDMAXScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"DMAXTypes", "DMAXInterfaces"}) iScript->AddPSPlugin(RemoteUnitBinding(unit));
}

void TDMAXScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  // The lambda captures its own reference to the instance instead of this, so the script function
  // does not depend on the plugin object staying alive. Argument 0 is the script's iIndex.
  iScript->AddFunction("function DMAXRemote(iIndex: integer): IDMAXRemote;", [instance](HostCall& c) {
    c.Result = bindings::WrapInterface(LocatedRemote<IDMAXRemote>(instance, c.Int(0)));
  });
}

std::string TDMAXModule::GetDescription() { return Translate("Barth D.MAX Protocol"); }

void TDMAXModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory nothing is registered, and the module stays loaded without offering its
  // remote.
  if (!factory) return;
  RegisterInterfaceGUID<IDMAXRemote>();
  factory->RegisterClass(IRemote::IID, ClassOf<TDMAXRemote>().CreateAdapter(), 0);
  RegisterFormClass<TDMAXRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TDMAXScriptPlugin>().CreateAdapter(), 0);
}

// ---- Quenta ---------------------------------------------------------------------------

void TQuentaRemoteConfigForm::FormCreate() {
  // The widgets are built before the base class's FormCreate runs at the end. Each gets a Qt
  // parent, which deletes it, so the pointers kept in the fields are never deleted here.
  setWindowTitle("Vantor Quenta Configuration");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  auto* communication = new QWidget(pcPages);
  pcPages->addTab(communication, "Communication");
  auto* commLayout = new QVBoxLayout(communication);
  auto* group = new QGroupBox("Serial Port Setup", communication);
  auto* form = new QFormLayout(group);
  cbPort = new QComboBox(group);
  form->addRow("COM Port:", cbPort);
  commLayout->addWidget(group);
  commLayout->addStretch(1);
  // The list stays empty when the instance, its port manager or the port list is missing. DoLoad
  // and DoSave both cope with an empty list.
  if (TRef<ISerialPortManager> ports = fInstance ? fInstance->GetSerialPortManager() : TRef<ISerialPortManager>())
    if (TRef<IStrings> list = ports->GetPortList())
      for (int32_t i = 0; i < list->GetCount(); ++i) cbPort->addItem(QStr(list->GetItem(i)));
  auto* channels = new QWidget(pcPages);
  pcPages->addTab(channels, "Channels");
  auto* channelsLayout = new QVBoxLayout(channels);
  // One leading text column, so the command columns are 0 for On and 1 for Off. The on-air grid
  // below is laid out the same way.
  vstChannelCommands = new TCommandGrid(channels, fInstance, {"Ch #", "On", "Off"}, 1);
  for (int ch = 1; ch <= 16; ++ch) vstChannelCommands->AddRow({std::to_string(ch)}, {});
  channelsLayout->addWidget(vstChannelCommands);
  auto* onAir = new QWidget(pcPages);
  pcPages->addTab(onAir, "On Air");
  auto* onAirLayout = new QVBoxLayout(onAir);
  vstOnAirCommands = new TCommandGrid(onAir, fInstance, {"Signal", "On", "Off"}, 1);
  for (int s = 1; s <= 2; ++s) vstOnAirCommands->AddRow({"ON AIR " + std::to_string(s)}, {});
  onAirLayout->addWidget(vstOnAirCommands);
  resize(480, 480);
  TBaseConfigForm::FormCreate();
}

void TQuentaRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IQuentaRemote> remote = Supports<IQuentaRemote>(fObject);
  if (!remote) return;
  // MatchFixedString compares the whole text without regard to case, so "com3" finds "COM3". If
  // the port is not listed the first entry is shown, and with an empty list the index is -1.
  const int index = cbPort->findText(QStr(remote->GetPort()), Qt::MatchFixedString);
  cbPort->setCurrentIndex(index >= 0 ? index : (cbPort->count() > 0 ? 0 : -1));
  for (int ch = 1; ch <= 16; ++ch) {
    vstChannelCommands->SetCommand(ch - 1, 0, remote->GetChannelCommand(ch, true));
    vstChannelCommands->SetCommand(ch - 1, 1, remote->GetChannelCommand(ch, false));
  }
  for (int s = 1; s <= 2; ++s) {
    vstOnAirCommands->SetCommand(s - 1, 0, remote->GetOnAirCommand(s, true));
    vstOnAirCommands->SetCommand(s - 1, 1, remote->GetOnAirCommand(s, false));
  }
}

void TQuentaRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IQuentaRemote> remote = Supports<IQuentaRemote>(fObject);
  if (!remote) return;
  // Both grids finish editing before their cells are read below.
  vstChannelCommands->EndEdit();
  vstOnAirCommands->EndEdit();
  // With nothing selected the remote keeps the port it has, instead of getting an empty name.
  if (cbPort->currentIndex() >= 0) remote->SetPort(StdStr(cbPort->currentText()));
  for (int ch = 1; ch <= 16; ++ch) {
    remote->SetChannelCommand(ch, true, vstChannelCommands->Command(ch - 1, 0));
    remote->SetChannelCommand(ch, false, vstChannelCommands->Command(ch - 1, 1));
  }
  for (int s = 1; s <= 2; ++s) {
    remote->SetOnAirCommand(s, true, vstOnAirCommands->Command(s - 1, 0));
    remote->SetOnAirCommand(s, false, vstOnAirCommands->Command(s - 1, 1));
  }
}

void TQuentaModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  RegisterInterfaceGUID<IQuentaRemote>();
  factory->RegisterClass(IRemote::IID, ClassOf<TQuentaRemote>().CreateAdapter(), 0);
  RegisterFormClass<TQuentaRemoteConfigForm>(factory, IConfigFormAdapter::IID);
}

// ---- Axia ------------------------------------------------------------------------------

void TTCPAxiaRemoteConfigForm::FormCreate() {
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  auto* events = new QWidget(pcPages);
  pcPages->addTab(events, "GPO Events");
  auto* eventsLayout = new QVBoxLayout(events);
  tvEvents = new TCommandGrid(events, fInstance, {"#", "Pin", "High", "Low"}, 2);
  // Five rows per port, 24 * 5 = 120 in all. Row 7 is port 7 / 5 + 1 = 2 and pin 7 % 5 + 1 = 3,
  // "PREV".
  for (int row = 0; row < 120; ++row) tvEvents->AddRow({std::to_string(row / 5 + 1), GetAxiaPinName(row % 5 + 1)}, {});
  eventsLayout->addWidget(tvEvents);
  auto* settings = new QWidget(pcPages);
  pcPages->addTab(settings, "Settings");
  auto* settingsLayout = new QVBoxLayout(settings);
  auto* group = new QGroupBox("TCP/IP Parameters", settings);
  auto* form = new QFormLayout(group);
  edHost = new QLineEdit(group);
  edPort = new QLineEdit(group);
  form->addRow("Host name or IP:", edHost);
  form->addRow("Port:", edPort);
  settingsLayout->addWidget(group);
  settingsLayout->addStretch(1);
  resize(520, 520);
  TBaseConfigForm::FormCreate();
}

void TTCPAxiaRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<ITCPAxiaRemote> remote = Supports<ITCPAxiaRemote>(fObject);
  if (!remote) return;
  // The title comes from the remote's class description, so it follows that text without a second
  // copy here.
  setWindowTitle(QStr(ClassOf<TTCPAxiaRemote>().GetClassDescription()));
  // One copy of the whole table serves all rows, so they show a single consistent state.
  const TAxiaEvents events = remote->GetEvents();
  for (int row = 0; row < 120; ++row) {
    // Columns and table run in opposite order: column 0 is High, stored at index 1, and column 1
    // is Low, stored at index 0. DoSave has to mirror this.
    tvEvents->SetCommand(row, 0, events[size_t(row / 5)][size_t(row % 5)][1]);
    tvEvents->SetCommand(row, 1, events[size_t(row / 5)][size_t(row % 5)][0]);
  }
  edHost->setText(QStr(remote->GetHost()));
  edPort->setText(QString::number(remote->GetPort()));
}

void TTCPAxiaRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<ITCPAxiaRemote> remote = Supports<ITCPAxiaRemote>(fObject);
  if (!remote) return;
  tvEvents->EndEdit();
  // The table is filled completely from the grid and handed over in one call, so the remote never
  // holds a mix of old and new rows.
  TAxiaEvents events;
  for (int row = 0; row < 120; ++row) {
    events[size_t(row / 5)][size_t(row % 5)][1] = tvEvents->Command(row, 0);
    events[size_t(row / 5)][size_t(row % 5)][0] = tvEvents->Command(row, 1);
  }
  // Set even when nothing changed: an active remote starts again with them.
  remote->SetEvents(events);
  remote->SetHost(StdStr(edHost->text()));
  bool ok = false;
  const int port = edPort->text().trimmed().toInt(&ok);
  // Text that is not a number, or a number outside 0 to 65535 such as 70000, keeps the current
  // port. The remote's SetPort would throw a range error for the latter.
  remote->SetPort(ok && port >= 0 && port <= 65535 ? port : remote->GetPort());
}

std::string TAxiaModule::GetDescription() { return Translate("Axia LiveWire remote control"); }

void TAxiaModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  RegisterInterfaceGUID<ITCPAxiaRemote>();
  factory->RegisterClass(IRemote::IID, ClassOf<TTCPAxiaRemote>().CreateAdapter(), 0);
  RegisterFormClass<TTCPAxiaRemoteConfigForm>(factory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
