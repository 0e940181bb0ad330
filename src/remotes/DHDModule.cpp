/*
 * Ties a DHD console remote to actions, scripts and dialogs. An action finds its target remote
 * when it runs, narrows its stored number to 16 bits and calls the remote; a script gets the
 * remote by index and calls it directly. The dialogs build their widgets first, fill them from
 * fObject in DoLoad and write them back in DoSave, with the base class going first in both. The
 * remote's dialog also observes the running remote and shows its packets as text. The module's
 * Initialize registers all these classes with the factory.
 */
#include "remotes/DHDModule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Messages.h"
#include "interfaces/SerialPorts.h"
#include "remotes/RemoteScriptSupport.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

using scriptengine::HostCall;
using scriptengine::Value;

uint16_t TBaseRM4200DAction::Word(int32_t iValue) {
  // The check has to come before the cast, because the cast alone would wrap: 65536 would turn
  // into 0 and the command would go to another channel.
  if (iValue < 0 || iValue > 65535)
    throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
  return uint16_t(iValue);
}

void TRM4200DSetPFLAction::DoExecute(int32_t, int32_t) {
  TRef<IRM4200DRemote> remote = Remote();
  // Word runs while the arguments are evaluated, so a channel out of range throws before SetPFL is
  // entered and nothing is switched.
  remote->SetPFL(Word(GetChannel()), GetValue(), GetAutoMute());
}

void TRM4200DSetFaderOnAction::DoExecute(int32_t, int32_t) {
  TRef<IRM4200DRemote> remote = Remote();
  remote->SetFaderOn(Word(GetChannel()), GetValue());
}

void TRM4200DSetLogicAction::DoExecute(int32_t, int32_t) {
  TRef<IRM4200DRemote> remote = Remote();
  // Only the 16-bit limit is checked here. The tighter limit MAX_RM4200D_ADDRESS is applied by the
  // spin box of the action's dialog.
  remote->SetLogic(Word(GetAddress()), GetValue());
}

// ---- scripts ---------------------------------------------------------------------

namespace bindings {
// SendPacket for scripts: the data as the console's 8-bit text.
void RM4200DSendPacket(IInterface* iObject, HostCall& ioCall) {
  // The identifier is a signed integer in the script and is reinterpreted as unsigned, so -1
  // becomes 0xFFFFFFFF. The text goes through code page 1252 because the packet consists of bytes,
  // not of Unicode characters.
  Self<IRM4200DRemote>(iObject)->SendPacket(static_cast<uint32_t>(ioCall.Int(0)), UnicodeToCodePage(ioCall.Str(1), 1252));
}
}  // namespace bindings

void TDHDScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"DHDTypes", "DHDInterfaces"}) iScript->AddPSPlugin(RemoteUnitBinding(unit));
}

void TDHDScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The lambda captures its own copy of the instance reference instead of the plugin, so the
  // functions it is registered for do not depend on the plugin object still being there.
  TRef<IInstanceData> instance = fInstance;
  auto find = [instance](HostCall& c) {
    c.Result = bindings::WrapInterface(LocatedRemote<IRM4200DRemote>(instance, c.Int(0)));
  };
  // Both names get the same lambda and therefore behave alike; a change to the lookup affects
  // both.
  iScript->AddFunction("function RM4200DRemote(iIndex: integer): IRM4200DRemote;", find);
  iScript->AddFunction("function DHDRemote(iIndex: integer): IRM4200DRemote;", find);
}

// ---- the remote's dialog -----------------------------------------------------------

std::string RM4200DMonitorLine(uint32_t iID, const std::string& iData) {
  char id[16];
  // The identifier is padded with blanks to eight places, which keeps the data bytes of successive
  // lines aligned. A 32-bit value never needs more than eight hex digits, so the buffer is large
  // enough.
  std::snprintf(id, sizeof id, "%8X", iID);
  std::string hex;
  for (char c : iData) {
    char pair[4];
    // The step through uint8_t matters where char is signed: the byte 80 hex would otherwise be
    // widened to FFFFFF80 and be cut to "FFF" by the four-byte buffer.
    std::snprintf(pair, sizeof pair, "%02X", unsigned(uint8_t(c)));
    if (!hex.empty()) hex += ' ';
    hex += pair;
  }
  std::string line = std::string("receive: ") + id + " " + hex;
  // Packets with these three identifiers get a decoded form added in brackets; others show only
  // the hex bytes. The first two bytes are the address, high byte first, and the third is the
  // value: 01 02 01 gives 1 * 256 + 2 = 258 and so "SETLOGIC 258 1". With fewer than three bytes
  // the brackets hold a question mark, as the indexes would run past the data. Bytes after the
  // third are left out of the decoded part.
  if (iID == RM4200D_LOGIC || iID == 0x10Eu || iID == 0x50Eu) {
    const std::string decoded =
        iData.size() < 3 ? "?"
                         : FormatMessageText("SETLOGIC %d %d", {std::to_string(uint8_t(iData[0]) * 256 + uint8_t(iData[1])),
                                                                std::to_string(uint8_t(iData[2]))});
    line += " (" + decoded + ")";
  }
  return line;
}

TBaseRM4200DRemoteConfigForm::~TBaseRM4200DRemoteConfigForm() {
  // Both members are unset if DoLoad never reached the monitor part, and fObserved alone is null
  // if there was no observable remote. The observation is ended here, while the queue still
  // exists, since its handler uses this dialog.
  if (fMonitorQueue && fObserved) fMonitorQueue->EndObserve(fObserved);
}

void TBaseRM4200DRemoteConfigForm::FormCreate() {
  setWindowTitle("Configure DHD Remote Control");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);

  auto* general = new QWidget(pcPages);
  pcPages->addTab(general, "General");
  auto* generalLayout = new QVBoxLayout(general);
  auto* communication = new QGroupBox("Communication", general);
  auto* form = new QFormLayout(communication);
  rbSerial = new QRadioButton("Serial Port:", communication);
  // Checked before the signals are connected further down. UpdateEnabling uses the combo box and
  // the edits, which do not exist yet at this point.
  rbSerial->setChecked(true);
  cbSerialPort = new QComboBox(communication);
  cbSerialPort->setObjectName("cbSerialPort");
  form->addRow(rbSerial, cbSerialPort);
  rbTCP = new QRadioButton("TCP/IP", communication);
  form->addRow(rbTCP);
  edHostname = new QLineEdit(communication);
  edHostname->setObjectName("edHostname");
  edTCPPort = new QLineEdit(communication);
  edTCPPort->setObjectName("edTCPPort");
  form->addRow("Hostname or IP:", edHostname);
  form->addRow("Port:", edTCPPort);
  generalLayout->addWidget(communication);
  generalLayout->addStretch(1);
  // Without an instance, a port manager or a list, the combo box simply stays empty; DoLoad allows
  // for that when it selects an entry.
  if (TRef<ISerialPortManager> ports = fInstance ? fInstance->GetSerialPortManager() : TRef<ISerialPortManager>())
    if (TRef<IStrings> list = ports->GetPortList())
      for (int32_t i = 0; i < list->GetCount(); ++i) cbSerialPort->addItem(QStr(list->GetItem(i)));
  // The two buttons share a parent and exclude each other, so one click toggles both and
  // UpdateEnabling runs twice. That does no harm, because it only derives its result from the
  // current state.
  QObject::connect(rbSerial, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });
  QObject::connect(rbTCP, &QRadioButton::toggled, this, [this] { UpdateEnabling(); });

  auto* logic = new QWidget(pcPages);
  pcPages->addTab(logic, "Logic");
  auto* logicLayout = new QVBoxLayout(logic);
  tvLogic = new TCommandGrid(logic, fInstance, {"Address", "On", "Off"}, 1);
  tvLogic->setObjectName("tvLogic");
  // Rows are added in address order from 0 up to and including the maximum, so the row index is
  // the logic address. DoLoad and DoSave rely on this when they access the grid by address.
  for (int i = 0; i <= MAX_RM4200D_ADDRESS; ++i) tvLogic->AddRow({std::to_string(i)}, {});
  logicLayout->addWidget(tvLogic);

  auto* vt = new QWidget(pcPages);
  pcPages->addTab(vt, "Voice Tracking");
  auto* vtLayout = new QVBoxLayout(vt);
  auto* channels = new QGroupBox("Input Channel Numbers for Fader Movements", vt);
  auto* channelForm = new QFormLayout(channels);
  edPlayerA = new QLineEdit(channels);
  edPlayerB = new QLineEdit(channels);
  edMicrophone = new QLineEdit(channels);
  channelForm->addRow("Player A:", edPlayerA);
  channelForm->addRow("Player B:", edPlayerB);
  channelForm->addRow("Microphone:", edMicrophone);
  vtLayout->addWidget(channels);
  vtLayout->addStretch(1);

  auto* monitor = new QWidget(pcPages);
  pcPages->addTab(monitor, "Monitor");
  auto* monitorLayout = new QVBoxLayout(monitor);
  memMonitor = new QPlainTextEdit(monitor);
  memMonitor->setReadOnly(true);
  // From the fifty-first line on, each new line pushes out the oldest, so the text cannot grow
  // without limit while the dialog stays open.
  memMonitor->setMaximumBlockCount(50);
  monitorLayout->addWidget(memMonitor);
  resize(560, 520);
  // The base version runs last here, once the pages exist, whereas DoLoad and DoSave call theirs
  // first.
  TBaseConfigForm::FormCreate();
}

void TBaseRM4200DRemoteConfigForm::UpdateEnabling() {
  // Disabling only blocks input. DoSave still reads the greyed-out fields, so the settings of the
  // mode not in use are kept.
  cbSerialPort->setEnabled(rbSerial->isChecked());
  edHostname->setEnabled(rbTCP->isChecked());
  edTCPPort->setEnabled(rbTCP->isChecked());
}

void TBaseRM4200DRemoteConfigForm::ShowReceived(uint32_t iID, const std::string& iData) {
  const QString stamp = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
  memMonitor->appendPlainText(stamp + ": " + QStr(RM4200DMonitorLine(iID, iData)));
  // Scrolls to the end after each packet, so the newest line is in view even if the user had
  // scrolled up.
  memMonitor->verticalScrollBar()->setValue(memMonitor->verticalScrollBar()->maximum());
}

void TBaseRM4200DRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IRM4200DRemote> remote = Supports<IRM4200DRemote>(fObject);
  if (!remote) return;
  (remote->GetCommunicationMode() == cmTCP ? rbTCP : rbSerial)->setChecked(true);
  // MatchFixedString compares without regard to case, so a stored "com1" finds the entry "COM1".
  // If the port is not in the list the first entry is selected, or none (-1) if the list is empty.
  const int index = cbSerialPort->findText(QStr(remote->GetSerialPort()), Qt::MatchFixedString);
  cbSerialPort->setCurrentIndex(index >= 0 ? index : (cbSerialPort->count() > 0 ? 0 : -1));
  edHostname->setText(QStr(remote->GetHostname()));
  edTCPPort->setText(QString::number(remote->GetTCPPort()));
  // Channel 0 stands for "not set" and is shown as an empty field. The lambda in DoSave is the
  // counterpart and turns an empty field back into 0.
  auto channel = [](int32_t iValue) { return iValue == 0 ? QString() : QString::number(iValue); };
  edPlayerA->setText(channel(remote->GetVTPlayerAChannel()));
  edPlayerB->setText(channel(remote->GetVTPlayerBChannel()));
  edMicrophone->setText(channel(remote->GetVTMicChannel()));
  for (int i = 0; i <= MAX_RM4200D_ADDRESS; ++i) {
    // Grid column 0 holds the command for on and column 1 the one for off; DoSave uses the same
    // numbering.
    tvLogic->SetCommand(i, 0, remote->GetLogicOnCommand(i));
    tvLogic->SetCommand(i, 1, remote->GetLogicOffCommand(i));
  }
  UpdateEnabling();
  // The queue is made once, at the first load, so loading again neither adds a second observer nor
  // repeats the lines. The handler is set before the observation begins, so that no packet arrives
  // without one.
  if (!fMonitorQueue) {
    fMonitorQueue = std::make_unique<TGUIMessageQueue>(fInstance, "TBaseRM4200DRemoteConfigForm");
    fMonitorQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) {
      // The message carries the identifier first and the bytes second; with fewer values it is
      // ignored, as is a message of another type. The identifier is read as 64 bits because an
      // unsigned 32-bit number may not fit a signed one.
      if (m->GetMessageType() == "RM4200D_RECEIVE" && m->GetDataCount() >= 2)
        ShowReceived(uint32_t(m->GetData(0).AsInt64()), m->GetData(1).AsString());
    });
    // The page edits a passive copy: the packets arrive at the running remote.
    fObserved = Supports<IObservable>(TConfigObjectFormData::LiveObjectOf(*this));
    // If no running object is found, or it cannot be observed, the monitor page just stays empty
    // and the rest of the dialog works as usual.
    if (fObserved) fMonitorQueue->BeginObserve(fObserved);
  }
}

void TBaseRM4200DRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IRM4200DRemote> remote = Supports<IRM4200DRemote>(fObject);
  if (!remote) return;
  // Editing in the grid is ended before its commands are read in the loop at the end.
  tvLogic->EndEdit();
  remote->SetCommunicationMode(rbTCP->isChecked() ? cmTCP : cmSerial);
  remote->SetSerialPort(StdStr(cbSerialPort->currentText()));
  remote->SetHostname(StdStr(edHostname->text()));
  bool ok = false;
  const int port = edTCPPort->text().trimmed().toInt(&ok);
  // Text that is not a number, including an empty field, leaves ok false and keeps the port
  // already stored. A number outside 0 to 65535 is reported instead, since the cast below would
  // wrap it: 70000 would become 4464.
  if (ok && (port < 0 || port > 65535))
    throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(port)}));
  remote->SetTCPPort(ok ? uint16_t(port) : remote->GetTCPPort());
  // Unlike the port, a channel that cannot be read as a number is not kept but set to 0, so
  // clearing the field removes the channel.
  auto channel = [](QLineEdit* iEdit) {
    bool valid = false;
    const int v = iEdit->text().trimmed().toInt(&valid);
    return valid ? v : 0;
  };
  remote->SetVTPlayerAChannel(channel(edPlayerA));
  remote->SetVTPlayerBChannel(channel(edPlayerB));
  remote->SetVTMicChannel(channel(edMicrophone));
  for (int i = 0; i <= MAX_RM4200D_ADDRESS; ++i) {
    remote->SetLogicOnCommand(i, tvLogic->Command(i, 0));
    remote->SetLogicOffCommand(i, tvLogic->Command(i, 1));
  }
}

// ---- action dialogs ------------------------------------------------------------------

void TBaseRM4200DActionConfigForm::FormCreate() {
  RegisterInterfaceGUID<IRM4200DRemote>();
  // The identifier of the wanted remote type is set before the base class builds its part of the
  // dialog.
  fRemoteGUID = IRM4200DRemote::IID;
  TBaseRemoteActionConfigForm::FormCreate();
  // fGeneral is null for an action without settings of its own, because then nobody has called
  // Settings and there is no such page to bring to the front.
  if (fGeneral) pcPages->setCurrentWidget(fGeneral);
}

QFormLayout* TBaseRM4200DActionConfigForm::Settings() {
  // The constructors of the derived dialogs call this, hence before FormCreate. Later calls return
  // the same layout, so a further derived class appends its rows below those of its base.
  if (!fSettings) {
    fGeneral = AddPage("General");
    auto* layout = new QVBoxLayout(fGeneral);
    auto* group = new QGroupBox("Settings", fGeneral);
    fSettings = new QFormLayout(group);
    layout->addWidget(group);
    layout->addStretch(1);
  }
  return fSettings;
}

namespace {
// "On" and "Off" radio buttons in one row.
QWidget* OnOffRow(QWidget* iParent, QRadioButton*& oOn, QRadioButton*& oOff) {
  // The buttons get a row widget of their own as parent, and Qt makes radio buttons exclusive per
  // parent. Placed directly on the page, they would form one group with any other radio buttons
  // there.
  auto* row = new QWidget(iParent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  oOn = new QRadioButton("On", row);
  oOff = new QRadioButton("Off", row);
  // One of the two is checked from the start, so reading only the "On" button is enough to know
  // the value.
  oOff->setChecked(true);
  h->addWidget(oOn);
  h->addWidget(oOff);
  h->addStretch(1);
  return row;
}
}  // namespace

TBaseRM4200DChannelValueActionConfigForm::TBaseRM4200DChannelValueActionConfigForm(QWidget* iOwner,
                                                                                   const TRef<IInstanceData>& iInstance)
    : TBaseRM4200DActionConfigForm(iOwner, iInstance) {
  QFormLayout* settings = Settings();
  udChannel = new QSpinBox(fGeneral);
  udChannel->setObjectName("udChannel");
  // Narrower than the 0 to 65535 that the action accepts when it runs.
  udChannel->setRange(0, 32767);
  settings->addRow("Channel:", udChannel);
  settings->addRow("Value:", OnOffRow(fGeneral, rbOn, rbOff));
}

void TBaseRM4200DChannelValueActionConfigForm::DoLoad() {
  TBaseRM4200DActionConfigForm::DoLoad();
  TRef<IRM4200DChannelValueAction> action = Supports<IRM4200DChannelValueAction>(fObject);
  if (!action) return;
  // Brings a stored number into the range of the spin box: -1 is shown as 0.
  udChannel->setValue(std::clamp(action->GetChannel(), 0, 32767));
  (action->GetValue() ? rbOn : rbOff)->setChecked(true);
}

void TBaseRM4200DChannelValueActionConfigForm::DoSave() {
  TBaseRM4200DActionConfigForm::DoSave();
  TRef<IRM4200DChannelValueAction> action = Supports<IRM4200DChannelValueAction>(fObject);
  if (!action) return;
  action->SetChannel(udChannel->value());
  action->SetValue(rbOn->isChecked());
}

TRM4200DSetPFLActionConfigForm::TRM4200DSetPFLActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseRM4200DChannelValueActionConfigForm(iOwner, iInstance) {
  cbAutoMute = new QCheckBox("Auto Mute (switch off PFL for all other channels)", fGeneral);
  // Settings returns the group that the base constructor has already made, so this row follows
  // "Channel" and "Value".
  Settings()->addRow(cbAutoMute);
}

void TRM4200DSetPFLActionConfigForm::DoLoad() {
  TBaseRM4200DChannelValueActionConfigForm::DoLoad();
  // Channel and value were loaded by the base class through its own interface; only the additional
  // option is fetched here.
  if (TRef<IRM4200DSetPFLAction> action = Supports<IRM4200DSetPFLAction>(fObject))
    cbAutoMute->setChecked(action->GetAutoMute());
}

void TRM4200DSetPFLActionConfigForm::DoSave() {
  TBaseRM4200DChannelValueActionConfigForm::DoSave();
  if (TRef<IRM4200DSetPFLAction> action = Supports<IRM4200DSetPFLAction>(fObject))
    action->SetAutoMute(cbAutoMute->isChecked());
}

TRM4200DSetLogicActionConfigForm::TRM4200DSetLogicActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseRM4200DActionConfigForm(iOwner, iInstance) {
  QFormLayout* settings = Settings();
  udAddress = new QSpinBox(fGeneral);
  udAddress->setObjectName("udAddress");
  // The upper limit is the same constant that sets the number of rows in the remote's logic grid,
  // so each address offered here has a row there.
  udAddress->setRange(0, MAX_RM4200D_ADDRESS);
  settings->addRow("Address:", udAddress);
  settings->addRow("Value:", OnOffRow(fGeneral, rbOn, rbOff));
}

void TRM4200DSetLogicActionConfigForm::DoLoad() {
  TBaseRM4200DActionConfigForm::DoLoad();
  TRef<IRM4200DSetLogicAction> action = Supports<IRM4200DSetLogicAction>(fObject);
  if (!action) return;
  udAddress->setValue(std::clamp(action->GetAddress(), 0, MAX_RM4200D_ADDRESS));
  (action->GetValue() ? rbOn : rbOff)->setChecked(true);
}

void TRM4200DSetLogicActionConfigForm::DoSave() {
  TBaseRM4200DActionConfigForm::DoSave();
  TRef<IRM4200DSetLogicAction> action = Supports<IRM4200DSetLogicAction>(fObject);
  if (!action) return;
  action->SetAddress(udAddress->value());
  action->SetValue(rbOn->isChecked());
}

// ---- module ------------------------------------------------------------------------------

std::string TDHDModule::GetDescription() { return Translate("Remote interface for DHD mixing consoles"); }

void TDHDModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  RegisterInterfaceGUID<IRM4200DRemote>();
  factory->RegisterClass(IRemote::IID, ClassOf<TRM4200DRemote>().CreateAdapter(), 0);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TDHDScriptPlugin>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TRM4200DSetPFLAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TRM4200DSetAllPFLOffAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TRM4200DSetFaderOnAction>().CreateAdapter(), 0);
  factory->RegisterClass(IAction::IID, ClassOf<TRM4200DSetLogicAction>().CreateAdapter(), 0);
  // There are fewer action dialogs than actions. "Set all PFL off" has nothing to set beyond its
  // target and only matches the general action dialog, while the fader action implements the
  // channel and value interface and is covered by that dialog.
  RegisterFormClass<TBaseRM4200DRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseRM4200DActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TBaseRM4200DChannelValueActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TRM4200DSetPFLActionConfigForm>(factory, IConfigFormAdapter::IID);
  RegisterFormClass<TRM4200DSetLogicActionConfigForm>(factory, IConfigFormAdapter::IID);
}

}  // namespace tessaron
