/*
 * Builds the settings windows of four kinds of remote and registers the remotes, their windows and
 * three script plugins with the factory. Each form follows one cycle: FormCreate builds the
 * controls, DoLoad fills them from the remote's interface and DoSave writes them back; both return
 * early when the object lacks that interface. The joystick and IO-Warrior forms share a layout in
 * which the chosen device decides how many command rows there are. Except in the message form, a
 * row's position stands for its button, pin or input, so loading and saving must keep the same
 * order.
 */
#include "remotes/DeviceRemoteForms.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/Factory.h"
#include "remotes/RemoteScriptPlugins.h"

namespace tessaron {

namespace {

// Rows "n=command" for n from iFirst, iCount of them.
void FillRows(TCommandTableView* iView, int32_t iCount, int32_t iFirst, const std::vector<std::string>& iCommands) {
  // The label counts from iFirst but the row's tag from 0: with iFirst 1, iCount 4 and three
  // commands, rows 1 to 4 are tagged 0 to 3 and the last is empty. Commands beyond iCount get no
  // row.
  iView->Clear();
  for (int32_t i = 0; i < iCount; ++i)
    iView->AddRow(std::to_string(i + iFirst), size_t(i) < iCommands.size() ? iCommands[size_t(i)] : "", uint32_t(i));
}

std::vector<std::string> Commands(const TCommandTableView* iView) {
  // Empty commands are kept: dropping one would move the ones after it to another button or pin.
  std::vector<std::string> result;
  for (int row = 0; row < iView->rowCount(); ++row) result.push_back(iView->Command(row));
  return result;
}

QTabWidget* TwoTables(QWidget* iParent, const TRef<IInstanceData>& iInstance, const char* iFirst, const char* iSecond,
                      const char* iKeyTitle, TCommandTableView*& oFirst, TCommandTableView*& oSecond) {
  auto* tabs = new QTabWidget(iParent);
  // The pairs hold the addresses of the caller's pointers, so one loop can build both pages and
  // still assign oFirst and oSecond.
  for (auto [caption, view] : {std::pair<const char*, TCommandTableView**>{iFirst, &oFirst}, {iSecond, &oSecond}}) {
    auto* page = new QWidget(tabs);
    auto* layout = new QVBoxLayout(page);
    *view = new TCommandTableView(page, iInstance, iKeyTitle);
    layout->addWidget(*view);
    tabs->addTab(page, caption);
  }
  return tabs;
}

// The form of a remote on a chosen device: the device chooser above two tabs of commands.
QComboBox* DeviceAndTwoTables(QWidget* iPanel, const TRef<IInstanceData>& iInstance, const char* iFirst,
                              const char* iSecond, const char* iKeyTitle, TCommandTableView*& oFirst,
                              TCommandTableView*& oSecond) {
  auto* layout = new QVBoxLayout(iPanel);
  auto* device = new QGroupBox("Device", iPanel);
  auto* deviceLayout = new QVBoxLayout(device);
  auto* chooser = new QComboBox(device);
  deviceLayout->addWidget(chooser);
  layout->addWidget(device);
  layout->addWidget(TwoTables(iPanel, iInstance, iFirst, iSecond, iKeyTitle, oFirst, oSecond), 1);
  return chooser;
}

// The chooser's row when it names one of iCount devices, else -1.
int ChosenDevice(const QComboBox* iChooser, size_t iCount) {
  // Qt gives -1 when nothing is chosen. The test against iCount keeps the result usable as an
  // index into the form's device list, which has one entry per chooser row.
  const int index = iChooser->currentIndex();
  return index >= 0 && size_t(index) < iCount ? index : -1;
}

}  // namespace

// ---- game controllers ----------------------------------------------------------

void TJoystickRemoteConfigForm::FormCreate() {
  setWindowTitle("Joystick/Gamepad Configuration");
  cbDevice = DeviceAndTwoTables(pnlMain, fInstance, "Button Pressed", "Button Released", "Button", lvDown, lvUp);
  resize(520, 480);
  // The activated signal fires on a choice by the user and not on setCurrentIndex, which is why
  // DoLoad calls DeviceChanged itself.
  QObject::connect(cbDevice, &QComboBox::activated, this, [this] { DeviceChanged(); });
  TBaseConfigForm::FormCreate();
}

// Rebuilds both tables from the commands DoLoad stored, cut or padded to the button count: two
// stored commands on a pad with 10 buttons give 10 rows, eight of them empty. With no device
// chosen both tables are empty.
void TJoystickRemoteConfigForm::DeviceChanged() {
  const int index = ChosenDevice(cbDevice, fControllers.size());
  const int32_t buttons = index >= 0 ? fControllers[size_t(index)].Buttons : 0;
  FillRows(lvDown, buttons, 1, fDown);
  FillRows(lvUp, buttons, 1, fUp);
}

void TJoystickRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  // The list is kept in the form, so a chooser row stays a valid index into it while the window is
  // open, even if controllers come and go.
  fControllers = GameControllerSystem().Controllers();
  cbDevice->clear();
  for (const TGameControllerInfo& c : fControllers) cbDevice->addItem(QStr(c.Name));
  TRef<IJoystickRemote> remote = Supports<IJoystickRemote>(fObject);
  if (!remote) return;
  fDown = remote->GetButtonDown();
  fUp = remote->GetButtonUp();
  // Stays -1 when the stored controller is not in the list. Qt selects the first entry when items
  // are added to an empty chooser; without setting -1, DoSave would take that one for the user's
  // choice.
  int selected = -1;
  for (size_t i = 0; i < fControllers.size(); ++i)
    if (fControllers[i].ID == remote->GetGUID()) selected = int(i);
  cbDevice->setCurrentIndex(selected);
  DeviceChanged();
}

void TJoystickRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IJoystickRemote> remote = Supports<IJoystickRemote>(fObject);
  if (!remote) return;
  // No controller chosen (the stored one is unplugged): the stored one and its commands stay.
  const int index = ChosenDevice(cbDevice, fControllers.size());
  if (index < 0) return;
  remote->SetGUID(fControllers[size_t(index)].ID);
  remote->SetProductName(fControllers[size_t(index)].Name);
  remote->SetButtons(Commands(lvDown), Commands(lvUp));
}

// ---- IO-Warrior ----------------------------------------------------------------

void TIOWarriorRemoteConfigForm::FormCreate() {
  setWindowTitle("IOWarrior Configuration");
  cbDevice = DeviceAndTwoTables(pnlMain, fInstance, "Port On", "Port Off", "Port", lvOn, lvOff);
  resize(520, 480);
  QObject::connect(cbDevice, &QComboBox::activated, this, [this] { DeviceChanged(); });
  TBaseConfigForm::FormCreate();
}

// A board has eight pins per report byte, counted from 0: a report length of 4 gives 32 rows,
// labelled 0 to 31. No board chosen gives no rows. The commands come from fOn and fOff as DoLoad
// left them.
void TIOWarriorRemoteConfigForm::DeviceChanged() {
  const int index = ChosenDevice(cbDevice, fBoards.size());
  const int32_t pins = index >= 0 ? 8 * IOWarriorReportLength(fBoards[size_t(index)]) : 0;
  FillRows(lvOn, pins, 0, fOn);
  FillRows(lvOff, pins, 0, fOff);
}

void TIOWarriorRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  fBoards.clear();
  cbDevice->clear();
  // A device without a positive report length is not offered. Skipping it for both fBoards and the
  // chooser keeps the two aligned row by row.
  for (const THidDeviceInfo& d : HidSystem().Devices())
    if (IOWarriorReportLength(d) > 0) {
      fBoards.push_back(d);
      // The number in the name is the pin count: length 5 and serial A1 show as IO-Warrior40 (A1).
      cbDevice->addItem(QStr(FormatMessageText("IO-Warrior%d (%s)", {std::to_string(8 * IOWarriorReportLength(d)), d.Serial})));
    }
  TRef<IIOWarriorRemote> remote = Supports<IIOWarriorRemote>(fObject);
  if (!remote) return;
  fOn = remote->GetPortOn();
  fOff = remote->GetPortOff();
  // Boards are matched by serial. As in the joystick form, -1 must reach the chooser to undo Qt's
  // automatic choice of the first entry.
  int selected = -1;
  for (size_t i = 0; i < fBoards.size(); ++i)
    if (fBoards[i].Serial == remote->GetSerial()) selected = int(i);
  cbDevice->setCurrentIndex(selected);
  DeviceChanged();
}

void TIOWarriorRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IIOWarriorRemote> remote = Supports<IIOWarriorRemote>(fObject);
  if (!remote) return;
  // No board chosen (the stored one is unplugged): the stored serial and its commands stay.
  const int index = ChosenDevice(cbDevice, fBoards.size());
  if (index < 0) return;
  remote->SetSerial(fBoards[size_t(index)].Serial);
  remote->SetPortCommands(Commands(lvOn), Commands(lvOff));
}

// ---- K8055 -----------------------------------------------------------------------

void TK8055RemoteConfigForm::FormCreate() {
  setWindowTitle("Configure K8055 Remote");
  auto* layout = new QVBoxLayout(pnlMain);
  auto* general = new QGroupBox("General", pnlMain);
  auto* form = new QFormLayout(general);
  udAddress = new QSpinBox(general);
  udAddress->setRange(0, 3);
  udInterval = new QSpinBox(general);
  // A spin box forces setValue into its range, so a stored interval of 2000 ms would show as 1000
  // and be saved as 1000.
  udInterval->setRange(0, 1000);
  udInterval->setSingleStep(10);
  udInterval->setSuffix(" ms");
  form->addRow("Device address:", udAddress);
  form->addRow("Update interval:", udInterval);
  layout->addWidget(general);
  for (auto [caption, view] : {std::pair<const char*, TCommandTableView**>{"Command when Digital Input Goes ON", &lvOn},
                               {"Command when Digital Input Goes OFF", &lvOff}}) {
    auto* group = new QGroupBox(caption, pnlMain);
    auto* groupLayout = new QVBoxLayout(group);
    *view = new TCommandTableView(group, fInstance, "Port");
    groupLayout->addWidget(*view);
    layout->addWidget(group, 1);
  }
  resize(520, 660);
  TBaseConfigForm::FormCreate();
}

void TK8055RemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IK8055Remote> remote = Supports<IK8055Remote>(fObject);
  if (!remote) return;
  udAddress->setValue(remote->GetDeviceAddress());
  udInterval->setValue(remote->GetUpdateInterval());
  // Inputs are numbered from 1, as in the calls to GetCommand, so input 1 lands in row 0. DoSave
  // relies on exactly these five rows in this order.
  for (bool state : {true, false}) {
    TCommandTableView* view = state ? lvOn : lvOff;
    view->Clear();
    for (int32_t input = 1; input <= 5; ++input)
      view->AddRow(FormatMessageText(Translate("Input %d"), {std::to_string(input)}), remote->GetCommand(input, state),
                   uint32_t(input));
  }
}

void TK8055RemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IK8055Remote> remote = Supports<IK8055Remote>(fObject);
  if (!remote) return;
  remote->SetDeviceAddress(udAddress->value());
  remote->SetUpdateInterval(udInterval->value());
  // Row 0 is input 1, the reverse of the shift in DoLoad. Both commands of an input are written,
  // an empty one too, so a cleared cell reaches the remote.
  for (int32_t row = 0; row < 5; ++row) {
    remote->SetCommand(row + 1, true, lvOn->Command(row));
    remote->SetCommand(row + 1, false, lvOff->Command(row));
  }
}

// ---- window messages ---------------------------------------------------------------

void TWMClientRemoteConfigForm::FormCreate() {
  setWindowTitle("WMClient Configuration");
  auto* layout = new QVBoxLayout(pnlMain);
  auto* tabs = new QTabWidget(pnlMain);
  layout->addWidget(tabs);
  auto* messagesPage = new QWidget(tabs);
  auto* messagesLayout = new QVBoxLayout(messagesPage);
  auto* messages = new QGroupBox("Messages", messagesPage);
  auto* listLayout = new QVBoxLayout(messages);
  lvMessages = new TCommandTableView(messages, fInstance, "Message");
  listLayout->addWidget(lvMessages);
  QPushButton* btnDelete = NewPictureButton("Delete", "nuvola__16x16__actions__editdelete", messages);
  listLayout->addWidget(btnDelete, 0, Qt::AlignRight);
  messagesLayout->addWidget(messages, 1);
  auto* add = new QGroupBox("Add Message", messagesPage);
  auto* addLayout = new QHBoxLayout(add);
  addLayout->addWidget(new QLabel("Input:", add));
  addLayout->addWidget(edInput = new QLineEdit(add));
  addLayout->addWidget(new QLabel("Value:", add));
  addLayout->addWidget(edValue = new QLineEdit(add));
  btnAdd = NewPictureButton("Add", "nuvola__16x16__actions__edit_add", add);
  addLayout->addWidget(btnAdd);
  messagesLayout->addWidget(add);
  tabs->addTab(messagesPage, "Messages");
  auto* settingsPage = new QWidget(tabs);
  auto* settingsLayout = new QVBoxLayout(settingsPage);
  auto* window = new QGroupBox("Server Window Name", settingsPage);
  auto* windowForm = new QFormLayout(window);
  windowForm->addRow("Window name:", edWindowName = new QLineEdit(window));
  settingsLayout->addWidget(window);
  auto* names = new QGroupBox("Window Message Names", settingsPage);
  auto* namesForm = new QFormLayout(names);
  namesForm->addRow("Register:", edRegister = new QLineEdit(names));
  namesForm->addRow("Unregister:", edUnregister = new QLineEdit(names));
  namesForm->addRow("Set output:", edSetOutput = new QLineEdit(names));
  settingsLayout->addWidget(names);
  settingsLayout->addStretch(1);
  tabs->addTab(settingsPage, "Settings");
  resize(520, 460);
  // Add is enabled only when both boxes have text, so AddClicked gets no half-empty name. The
  // lambda serves both edit boxes and is called once below to set the button's first state.
  auto update = [this] { btnAdd->setEnabled(!edInput->text().isEmpty() && !edValue->text().isEmpty()); };
  QObject::connect(edInput, &QLineEdit::textChanged, this, update);
  QObject::connect(edValue, &QLineEdit::textChanged, this, update);
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this] { RunGUICommand([this] { AddClicked(); }); });
  QObject::connect(btnDelete, &QPushButton::clicked, this, [this] {
    // The same entry must go from fNames and the table, as the two match row by row, so the row is
    // read before the table changes. Without a current row it is -1 and fNames stays whole.
    const int row = lvMessages->currentRow();
    if (row >= 0 && size_t(row) < fNames.size()) fNames.erase(fNames.begin() + row);
    lvMessages->DeleteSelectedRow();
  });
  update();
  TBaseConfigForm::FormCreate();
}

// Joins the two boxes with an underscore: 12 and 3 give 12_3. A name already listed is not added
// again; its row is selected instead, which works because a position in fNames is also the row
// number.
void TWMClientRemoteConfigForm::AddClicked() {
  const std::string name = StdStr(edInput->text()) + "_" + StdStr(edValue->text());
  for (size_t i = 0; i < fNames.size(); ++i)
    if (fNames[i] == name) return lvMessages->SelectRow(int(i));
  fNames.push_back(name);
  lvMessages->SelectRow(lvMessages->AddRow(name, "", uint32_t(fNames.size() - 1)));
}

void TWMClientRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IWMClientRemote> remote = Supports<IWMClientRemote>(fObject);
  if (!remote) return;
  lvMessages->Clear();
  // Cleared with the table and refilled in the same loop, so both have the same order after a
  // reload too.
  fNames.clear();
  TRef<IStrings> messages = remote->GetMessages();
  for (int32_t i = 0; i < messages->GetCount(); ++i) {
    fNames.push_back(messages->GetName(i));
    lvMessages->AddRow(messages->GetName(i), messages->GetValueFromIndex(i), uint32_t(i));
  }
  edWindowName->setText(QStr(remote->GetWindowName()));
  edRegister->setText(QStr(remote->GetRegisterMessage()));
  edUnregister->setText(QStr(remote->GetUnregisterMessage()));
  edSetOutput->setText(QStr(remote->GetSetOutputMessage()));
}

void TWMClientRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IWMClientRemote> remote = Supports<IWMClientRemote>(fObject);
  if (!remote) return;
  // A new list is built from the table and handed over whole, so deleted rows are simply not in
  // it. Each entry is name=command, with the name read from the table's first column.
  TRef<IStrings> messages(new TStringsAdapter());
  for (int row = 0; row < lvMessages->rowCount(); ++row)
    messages->Add(StdStr(lvMessages->item(row, 0)->text()) + "=" + lvMessages->Command(row));
  remote->SetMessages(messages);
  remote->SetWindowName(StdStr(edWindowName->text()));
  remote->SetRegisterMessage(StdStr(edRegister->text()));
  remote->SetUnregisterMessage(StdStr(edUnregister->text()));
  remote->SetSetOutputMessage(StdStr(edSetOutput->text()));
}

// ---- modules -----------------------------------------------------------------------

std::string TWindowsJoystickModule::GetDescription() { return Translate("Game Controller Interface"); }

// Registers only if a factory service exists; without one it ends after the base step. The remote
// is filed under IRemote, its window under IConfigFormAdapter.
void TWindowsJoystickModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(IRemote::IID, ClassOf<TJoystickRemote>().CreateAdapter(), 0);
    RegisterFormClass<TJoystickRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  }
}

std::string TIOWarriorModule::GetDescription() { return Translate("IOWarrior Interface"); }

// Follows the joystick module, with a script plugin added under a third interface.
void TIOWarriorModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(IRemote::IID, ClassOf<TIOWarriorRemote>().CreateAdapter(), 0);
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TIOWarriorScriptPlugin>().CreateAdapter(), 0);
    RegisterFormClass<TIOWarriorRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  }
}

std::string TVellemanModule::GetDescription() { return Translate("Velleman USB Interface"); }

void TVellemanModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(IRemote::IID, ClassOf<TK8055Remote>().CreateAdapter(), 0);
    RegisterFormClass<TK8055RemoteConfigForm>(factory, IConfigFormAdapter::IID);
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TVellemanScriptPlugin>().CreateAdapter(), 0);
  }
}

std::string TWMClientModule::GetDescription() { return Translate("X11 Message Client Remote"); }

// Like the two modules above it registers three classes, and none of them without a factory.
void TWMClientModule::Initialize() {
  TBaseModule::Initialize();
  if (TRef<IFactory> factory = Service<IFactory>()) {
    factory->RegisterClass(IRemote::IID, ClassOf<TWMClientRemote>().CreateAdapter(), 0);
    RegisterFormClass<TWMClientRemoteConfigForm>(factory, IConfigFormAdapter::IID);
    factory->RegisterClass(IScriptPlugin::IID, ClassOf<TWMClientScriptPlugin>().CreateAdapter(), 0);
  }
}

}  // namespace tessaron
