/*
 * Builds the configuration dialogs for serial port, hotkey and MIDI remotes, and the remote
 * selector of the remote actions. FormCreate makes the controls and then calls the base class,
 * DoLoad copies the object's settings into the controls and DoSave writes them back; an object
 * without the expected interface is neither read nor written. The hotkey and MIDI dialogs share
 * TCommandTableView, where a row pairs a command with a packed number. MIDI capture opens an input
 * of its own, whose messages cross to the window's thread before they touch a control.
 */
#include "remotes/RemoteConfigForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "framework/BaseList.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/InstanceData.h"
#include "interfaces/SerialPorts.h"
#include "remotes/HotkeyRemote.h"
#include "remotes/KeyCodes.h"
#include "remotes/MidiRemote.h"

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
  // MatchFixedString ignores case. A port that is not listed selects the first one, and an empty
  // list leaves nothing selected.
  const int index = cbPort->findText(QStr(remote->GetPort()), Qt::MatchFixedString);
  cbPort->setCurrentIndex(index >= 0 ? index : (cbPort->count() > 0 ? 0 : -1));
}

void TBaseComPortRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IBaseComPortRemote> remote = Supports<IBaseComPortRemote>(fObject);
  // With no port selected, the stored one is kept.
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
      // Only remotes of the wanted kind are counted, in list order, the way FindRemoteOfKind
      // counts them for RemoteID. With a MIDI remote, a router and a second router in the list,
      // the second router has ID 1 and shows as "Remote 2". fRemoteGUID must be set by then.
      if (remote && SupportsGUID(remote.get(), fRemoteGUID)) fRemotes.push_back(remote);
    }
  }
  for (size_t i = 0; i < fRemotes.size(); ++i)
    cbRemote->addItem(QStr(FormatMessageText(Translate("Remote %d"), {std::to_string(i + 1)})));
  // The placeholder takes row 0, so saving without any matching remote stores ID 0.
  if (fRemotes.empty()) cbRemote->addItem(QStr(Translate("Default remote")));
  TBaseActionConfigForm::FormCreate();
}

void TBaseRemoteActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IRemoteAction> action = Supports<IRemoteAction>(fObject);
  if (!action) return;
  // An ID past the end shows the last remote: 5 with two remotes selects row 1. The inner max
  // keeps the upper bound from falling below 0, which std::clamp does not allow.
  cbRemote->setCurrentIndex(std::clamp(action->GetRemoteID(), 0, std::max(cbRemote->count() - 1, 0)));
}

void TBaseRemoteActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IRemoteAction> action = Supports<IRemoteAction>(fObject))
    action->SetRemoteID(std::max(cbRemote->currentIndex(), 0));
}

}  // namespace tessaron

namespace tessaron {

// ---- command tables ------------------------------------------------------------

TCommandTableView::TCommandTableView(QWidget* iParent, const TRef<IInstanceData>& iInstance, const char* iKeyTitle)
    : QTableWidget(0, 2, iParent) {
  setHorizontalHeaderLabels({QString(iKeyTitle), QStringLiteral("Command")});
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setVisible(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  if (TRef<IStrings> commands = iInstance ? iInstance->GetCommandList() : TRef<IStrings>())
    for (int32_t i = 0; i < commands->GetCount(); ++i) fCommands << QStr(commands->GetItem(i));
}

// Appends a row and returns its index. iData is the row's identity: it is kept under Qt::UserRole
// in the key cell, and FindData and Table read it from there, not from the shown text. Duplicates
// are not rejected here, so the AddClicked methods look with FindData first.
int TCommandTableView::AddRow(const std::string& iKey, const std::string& iCommand, uint32_t iData) {
  const int row = rowCount();
  insertRow(row);
  auto* key = new QTableWidgetItem(QStr(iKey));
  // Leaves out ItemIsEditable, so the shown key cannot drift from its data.
  key->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  key->setData(Qt::UserRole, QVariant::fromValue(uint(iData)));
  setItem(row, 0, key);
  auto* command = new QComboBox(this);
  command->setEditable(true);
  // The user may type a command that is not listed, and Enter does not add it to the list.
  command->setInsertPolicy(QComboBox::NoInsert);
  command->addItems(fCommands);
  // Comes after addItems, which selects the first entry of a so far empty box and would leave that
  // text in the edit field.
  command->setEditText(QStr(iCommand));
  setCellWidget(row, 1, command);
  return row;
}

int TCommandTableView::FindData(uint32_t iData) const {
  for (int row = 0; row < rowCount(); ++row)
    if (Data(row) == iData) return row;
  return -1;
}

// Drops the rows but keeps the column headers, which QTableWidget::clear would remove too.
void TCommandTableView::Clear() { setRowCount(0); }

std::string TCommandTableView::Command(int iRow) const {
  auto* combo = qobject_cast<QComboBox*>(cellWidget(iRow, 1));
  return combo ? StdStr(combo->currentText()) : std::string();
}

uint32_t TCommandTableView::Data(int iRow) const {
  QTableWidgetItem* key = item(iRow, 0);
  return key ? key->data(Qt::UserRole).toUInt() : 0;
}

void TCommandTableView::SelectRow(int iRow) {
  selectRow(iRow);
  // DeleteSelectedRow works on the current row, so the current cell has to follow the selection.
  setCurrentCell(iRow, 0);
  setFocus();
}

void TCommandTableView::DeleteSelectedRow() {
  const int row = currentRow();
  if (row >= 0 && row < rowCount()) removeRow(row);
}

// Keeps the row order, which for MIDI is the order in which matching entries run. Rows whose
// command is still empty are included.
TCommandTable TCommandTableView::Table() const {
  TCommandTable table;
  for (int row = 0; row < rowCount(); ++row) table.emplace_back(Command(row), Data(row));
  return table;
}

QPushButton* NewPictureButton(const char* iCaption, const char* iPicture, QWidget* iParent) {
  auto* button = new QPushButton(iCaption, iParent);
  button->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG(iPicture))));
  return button;
}

// ---- hotkeys ---------------------------------------------------------------------

void TBaseHotkeyRemoteConfigForm::FormCreate() {
  setWindowTitle("Hotkey Configuration");
  auto* layout = new QVBoxLayout(pnlMain);
  auto* hotkeys = new QGroupBox("Hotkeys", pnlMain);
  auto* hotkeysLayout = new QVBoxLayout(hotkeys);
  lvHotkeys = new TCommandTableView(hotkeys, fInstance, "Shortcut");
  hotkeysLayout->addWidget(lvHotkeys);
  btnDelete = NewPictureButton("Delete", "nuvola__16x16__actions__editdelete", hotkeys);
  hotkeysLayout->addWidget(btnDelete, 0, Qt::AlignRight);
  layout->addWidget(hotkeys, 1);
  auto* add = new QGroupBox("Add Hotkey", pnlMain);
  auto* addLayout = new QHBoxLayout(add);
  addLayout->addWidget(new QLabel("Shortcut:", add));
  hkHotkey = new THotkeyEdit(add);
  addLayout->addWidget(hkHotkey, 1);
  btnAdd = NewPictureButton("Add", "nuvola__16x16__actions__edit_add", add);
  addLayout->addWidget(btnAdd);
  layout->addWidget(add);
  resize(520, 420);
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this] { RunGUICommand([this] { AddClicked(); }); });
  QObject::connect(btnDelete, &QPushButton::clicked, this, [this] { lvHotkeys->DeleteSelectedRow(); });
  TBaseConfigForm::FormCreate();
}

// Prefers the code taken from the real key event as long as the shown sequence still starts with
// that key; otherwise Qt's combination is converted. Only the first combination counts, and 0
// means no key.
uint16_t THotkeyEdit::Shortcut() const {
  const QKeySequence sequence = keySequence();
  if (sequence.isEmpty()) return 0;
  if (fTypedShortcut != 0 && sequence[0] == fTyped[0]) return fTypedShortcut;
  return ShortcutOfQtCombination(sequence[0].toCombined());
}

// Only the first key of a sequence is remembered: with a second key count() is 2, and the stored
// pair stays as it is.
void THotkeyEdit::keyPressEvent(QKeyEvent* iEvent) {
  const uint16_t shortcut = ShortcutOfKeyEvent(*iEvent);
  QKeySequenceEdit::keyPressEvent(iEvent);
  // A key that began a sequence, as the editor shows it.
  if (keySequence().count() == 1) {
    fTyped = keySequence();
    fTypedShortcut = shortcut;
  }
}

uint16_t TBaseHotkeyRemoteConfigForm::EnteredShortcut() const { return hkHotkey->Shortcut(); }

void TBaseHotkeyRemoteConfigForm::AddClicked() {
  const uint16_t shortcut = EnteredShortcut();
  if (shortcut == 0) {
    MessageDlgEx(Translate("Select a key first."), mtInformation, "", {Translate("OK")}, 0, 0);
    return;
  }
  // A shortcut that is already in the table is selected instead of being added again; a new row
  // starts with an empty command for the user to fill in.
  int row = lvHotkeys->FindData(shortcut);
  if (row < 0) row = lvHotkeys->AddRow(ShortcutToText(shortcut), "", shortcut);
  lvHotkeys->SelectRow(row);
}

void TBaseHotkeyRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  lvHotkeys->Clear();
  if (TRef<IBaseHotkeyRemote> remote = Supports<IBaseHotkeyRemote>(fObject))
    for (const auto& [command, shortcut] : CommandTableOf(remote->GetShortcuts()))
      lvHotkeys->AddRow(ShortcutToText(uint16_t(shortcut)), command, shortcut);
}

void TBaseHotkeyRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (TRef<IBaseHotkeyRemote> remote = Supports<IBaseHotkeyRemote>(fObject))
    remote->SetShortcuts(StringsOfCommandTable(lvHotkeys->Table()));
}

// ---- MIDI ------------------------------------------------------------------------

namespace {

// Two hexadecimal digits at most.
QLineEdit* NewHexEdit(QWidget* iParent) {
  auto* edit = new QLineEdit(iParent);
  edit->setMaxLength(2);
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,2}"), edit));
  edit->setMaximumWidth(48);
  return edit;
}

}  // namespace

TMidiRemoteConfigForm::~TMidiRemoteConfigForm() { StopCapture(); }

void TMidiRemoteConfigForm::FormCreate() {
  setWindowTitle("MIDI Configuration");
  auto* layout = new QVBoxLayout(pnlMain);
  auto* device = new QGroupBox("Device", pnlMain);
  auto* deviceLayout = new QVBoxLayout(device);
  cbDevice = new QComboBox(device);
  deviceLayout->addWidget(cbDevice);
  layout->addWidget(device);
  auto* messages = new QGroupBox("MIDI Messages", pnlMain);
  auto* messagesLayout = new QVBoxLayout(messages);
  lvMessages = new TCommandTableView(messages, fInstance, "Message");
  messagesLayout->addWidget(lvMessages);
  btnDelete = NewPictureButton("Delete", "nuvola__16x16__actions__editdelete", messages);
  messagesLayout->addWidget(btnDelete, 0, Qt::AlignRight);
  layout->addWidget(messages, 1);
  auto* add = new QGroupBox("Add MIDI Message (enter values in hexadecimal)", pnlMain);
  auto* addLayout = new QHBoxLayout(add);
  addLayout->addWidget(new QLabel("Status:", add));
  addLayout->addWidget(edStatus = NewHexEdit(add));
  addLayout->addWidget(new QLabel("Data 1:", add));
  addLayout->addWidget(edData1 = NewHexEdit(add));
  addLayout->addWidget(new QLabel("Data 2:", add));
  cbModifier = new QComboBox(add);
  cbModifier->addItems({"=", ">", "<", "*"});
  addLayout->addWidget(cbModifier);
  addLayout->addWidget(edData2 = NewHexEdit(add));
  btnAdd = NewPictureButton("Add", "nuvola__16x16__actions__edit_add", add);
  addLayout->addWidget(btnAdd);
  cbCapture = new QCheckBox("Capture", add);
  addLayout->addWidget(cbCapture);
  addLayout->addStretch(1);
  layout->addWidget(add);
  resize(600, 460);
  for (QLineEdit* edit : {edStatus, edData1, edData2})
    QObject::connect(edit, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
  QObject::connect(cbModifier, &QComboBox::currentIndexChanged, this, [this] { UpdateControls(); });
  QObject::connect(btnAdd, &QPushButton::clicked, this, [this] { RunGUICommand([this] { AddClicked(); }); });
  QObject::connect(btnDelete, &QPushButton::clicked, this, [this] { lvMessages->DeleteSelectedRow(); });
  QObject::connect(cbCapture, &QCheckBox::toggled, this, [this] { RunGUICommand([this] { CaptureChanged(); }); });
  QObject::connect(cbDevice, &QComboBox::currentIndexChanged, this, [this] {
    // A running capture moves to the newly chosen device; otherwise nothing is opened.
    if (cbCapture->isChecked()) RunGUICommand([this] { CaptureChanged(); });
  });
  TBaseConfigForm::FormCreate();
}

void TMidiRemoteConfigForm::UpdateControls() {
  // With "*" the second data byte is not compared, so its field is disabled and may be empty;
  // otherwise all three fields must be filled before Add is enabled.
  const bool any = cbModifier->currentText() == "*";
  edData2->setEnabled(!any);
  btnAdd->setEnabled(!edStatus->text().isEmpty() && !edData1->text().isEmpty() && (any || !edData2->text().isEmpty()));
}

void TMidiRemoteConfigForm::AddClicked() {
  const char modifier = cbModifier->currentText().toStdString()[0];
  // The value fits a byte, as the field takes at most two digits. Data 2 can be empty with "*" and
  // then counts as 0.
  const auto hex = [](QLineEdit* iEdit) { return uint8_t(iEdit->text().isEmpty() ? 0 : iEdit->text().toUInt(nullptr, 16)); };
  // For example 90, 3C, ">" and 10 pack to 0x903C90: status and first data byte on top, then the
  // ">" flag 0x80 with the value 0x10.
  const uint32_t word = PackMidiEvent(hex(edStatus), hex(edData1), modifier, hex(edData2));
  int row = lvMessages->FindData(word);
  // With an empty command the row text ends in "=", and cutting one character leaves the key: "90,
  // 3C, >10=" becomes "90, 3C, >10".
  if (row < 0) row = lvMessages->AddRow(MidiEventRowText(word, "").substr(0, MidiEventRowText(word, "").size() - 1), "", word);
  lvMessages->SelectRow(row);
}

void TMidiRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  cbDevice->clear();
  // Rows follow the order of InputDevices, and the row index is the device number that is stored
  // and opened.
  for (const std::string& name : MidiSystem().InputDevices()) cbDevice->addItem(QStr(name));
  cbCapture->setEnabled(cbDevice->count() > 0);
  lvMessages->Clear();
  TRef<IMidiRemote> remote = Supports<IMidiRemote>(fObject);
  if (remote) {
    // A stored number past the end picks the last device; with no devices the result is -1, no
    // selection.
    cbDevice->setCurrentIndex(std::min(remote->GetDevice(), cbDevice->count() - 1));
    for (const auto& [command, word] : CommandTableOf(remote->GetEvents())) {
      const std::string text = MidiEventRowText(word, command);
      // Cuts the command and the "=" before it: of the 28 characters in "90, 3C, >10=PLAYER 1-1
      // START", 16 and 1 go and the 11 of "90, 3C, >10" remain.
      lvMessages->AddRow(text.substr(0, text.size() - command.size() - 1), command, word);
    }
  }
  UpdateControls();
}

void TMidiRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IMidiRemote> remote = Supports<IMidiRemote>(fObject);
  if (!remote) return;
  // Without any MIDI port nothing is chosen: the stored port stays.
  if (cbDevice->currentIndex() >= 0) remote->SetDevice(cbDevice->currentIndex());
  remote->SetEvents(StringsOfCommandTable(lvMessages->Table()));
}

// Closing the input waits for its thread, so the message handler must not wait for the window's
// thread in turn. Does nothing when no capture is open.
void TMidiRemoteConfigForm::StopCapture() { fCapture.reset(); }

void TMidiRemoteConfigForm::CaptureChanged() {
  // Comes first so that the old device is released before another is opened, and so that clearing
  // the box ends the capture.
  StopCapture();
  if (!cbCapture->isChecked() || cbDevice->currentIndex() < 0) return;
  // Becomes null when the form is destroyed, so a message still queued by then is dropped. The
  // check is made on the window's thread, where the form is also destroyed.
  QPointer<TMidiRemoteConfigForm> self(this);
  try {
    fCapture = MidiSystem().OpenInput(
        cbDevice->currentIndex(),
        [self](const TMidiMessage& iMessage) {
          // 0xF0 starts a system exclusive message, whose bytes do not fit the three fields.
          if (iMessage.Status == 0xF0) return;
          // The input's thread hands the message to the window's thread.
          QMetaObject::invokeMethod(
              qApp,
              [self, iMessage] {
                if (self) self->Captured(iMessage.Status, iMessage.Data1, iMessage.Data2);
              },
              Qt::QueuedConnection);
        },
        [](bool, const std::string&) {});
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error opening MIDI device: %s"), {e.what()}));
  }
}

// Runs on the window's thread. It only fills the fields, with two uppercase digits each (9 becomes
// "09"), and leaves the modifier and the table alone; a changed text triggers UpdateControls
// through textChanged.
void TMidiRemoteConfigForm::Captured(uint8_t iStatus, uint8_t iData1, uint8_t iData2) {
  const auto hex = [](uint8_t v) { return QString("%1").arg(v, 2, 16, QChar('0')).toUpper(); };
  edStatus->setText(hex(iStatus));
  edData1->setText(hex(iData1));
  edData2->setText(hex(iData2));
}

}  // namespace tessaron
