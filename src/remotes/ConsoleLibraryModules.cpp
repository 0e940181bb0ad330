/*
 * Provides the configuration dialogs, script access and module registration of two console
 * remotes. FormCreate builds the pages, DoLoad copies the remote's settings into fPlayers, fLEDs
 * and the widgets, signal handlers keep these copies current, and DoSave writes them to the
 * remote. The remote therefore keeps its settings while the user edits. fShowing is set while code
 * fills the player and LED widgets, so that their handlers do not take a displayed value for a
 * user's choice. The derived forms add the switch names and the Advanced page, and load and save
 * their own fields after the base's.
 */
#include "remotes/ConsoleLibraryModules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QApplication>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Engine.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "remotes/PlayerTabs.h"
#include "remotes/RemoteScriptSupport.h"
#include "scripting/BindingSupport.h"

namespace tessaron {

using scriptengine::HostCall;
using scriptengine::Value;

namespace {

// Any other number, 0 included, gets the palette's button colour, so the cell looks like an
// unpainted one.
QColor LEDColor(int iColor) {
  switch (iColor) {
    case 1: return QColor(255, 0, 0);
    case 2: return QColor(0, 255, 0);
    case 3: return QColor(255, 255, 0);
    default: return QApplication::palette().color(QPalette::Button);
  }
}

}  // namespace

// ---- the dialog -----------------------------------------------------------------------

void TBaseConsoleLibraryRemoteConfigForm::FormCreate() {
  setWindowTitle(Caption());
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);

  auto* players = new QWidget(pcPages);
  pcPages->addTab(players, "Players");
  auto* playersLayout = new QVBoxLayout(players);
  tcPlaylist = new QTabBar(players);
  tcPlayer = new QTabBar(players);
  playersLayout->addWidget(tcPlaylist);
  playersLayout->addWidget(tcPlayer);
  pnlPlayer = new QWidget(players);
  auto* playerLayout = new QVBoxLayout(pnlPlayer);
  auto* assignment = new QGroupBox("Assignment", pnlPlayer);
  auto* assignmentForm = new QFormLayout(assignment);
  cbUSBChannel = new QComboBox(assignment);
  // The position in this list is the stored channel number: 0 is none and 4 is USB 4. Reordering
  // the entries would change the meaning of saved settings.
  cbUSBChannel->addItems({"none", "USB 1", "USB 2", "USB 3", "USB 4"});
  assignmentForm->addRow("USB channel used by this player:", cbUSBChannel);
  playerLayout->addWidget(assignment);
  auto* options = new QGroupBox("Options", pnlPlayer);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  for (const auto& caption : TEnumCaptions<TConsolePlayerOption>::Captions) {
    auto* item = new QListWidgetItem(QStr(std::string(caption)), clbOptions);
    // The flags leave out selecting and editing, so the tick is the only thing the user can
    // change.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  optionsLayout->addWidget(clbOptions);
  playerLayout->addWidget(options);
  playersLayout->addWidget(pnlPlayer, 1);

  auto* cartwall = new QWidget(pcPages);
  pcPages->addTab(cartwall, "Cartwall");
  auto* cartLayout = new QVBoxLayout(cartwall);
  cbCartwallEnabled = new QCheckBox("Use control switches for cartwall", cartwall);
  cartLayout->addWidget(cbCartwallEnabled);
  auto* buttons = new QGroupBox("Buttons to use for Cartwall", cartwall);
  auto* buttonsLayout = new QVBoxLayout(buttons);
  // The index of a button is its TConsoleCartwallButtons value, which DoLoad and DoSave rely on.
  for (size_t i = 0; i < rbButtons.size(); ++i) {
    rbButtons[i] = new QRadioButton(QStr(std::string(TEnumCaptions<TConsoleCartwallButtons>::Captions[i])), buttons);
    buttonsLayout->addWidget(rbButtons[i]);
  }
  cartLayout->addWidget(buttons);
  auto* colors = new QGroupBox("Color Settings", cartwall);
  auto* colorsLayout = new QVBoxLayout(colors);
  tvLEDs = new QTableWidget(0, 5, colors);
  tvLEDs->setHorizontalHeaderLabels({"State", "Color", "Blink", "Blink Color", "Speed"});
  tvLEDs->verticalHeader()->setVisible(false);
  tvLEDs->horizontalHeader()->setStretchLastSection(true);
  // Only states that the remote stores get a row. fRowStates maps a row to its state, and the
  // handlers below look it up by row, so its order must not change once the rows exist.
  for (int s = 0; s < 16; ++s)
    if (TBaseConsoleLibraryRemote::StoredState(TPlayerState(s))) fRowStates.push_back(TPlayerState(s));
  const std::vector<std::string> colorCaptions = ColorCaptions();
  for (size_t row = 0; row < fRowStates.size(); ++row) {
    tvLEDs->insertRow(int(row));
    auto* state = new QTableWidgetItem(QStr(TEnum<TPlayerState>::ToCaption(fRowStates[row])));
    state->setFlags(Qt::ItemIsEnabled);
    tvLEDs->setItem(int(row), 0, state);
    // The LED colour (column 1) and the blink colour (column 3) share one handler, which tells
    // them apart by the captured column.
    for (int column : {1, 3}) {
      auto* combo = new QComboBox(tvLEDs);
      for (const std::string& c : colorCaptions) combo->addItem(QStr(c));
      tvLEDs->setCellWidget(int(row), column, combo);
      QObject::connect(combo, &QComboBox::currentIndexChanged, this, [this, row, column](int iIndex) {
        // A combo box reports -1 when nothing is chosen, which must not be cast to a colour
        // number.
        if (fShowing || iIndex < 0) return;
        TConsoleLEDConfig& c = fLEDs[fRowStates[row]];
        (column == 1 ? c.Color : c.BlinkColor) = uint8_t(iIndex);
        // The row is shown again because the cell's background has to follow the new colour.
        ShowLEDRow(int(row));
      });
    }
    auto* blink = new QCheckBox("Blink", tvLEDs);
    tvLEDs->setCellWidget(int(row), 2, blink);
    QObject::connect(blink, &QCheckBox::toggled, this, [this, row](bool iOn) {
      if (!fShowing) fLEDs[fRowStates[row]].Blink = iOn;
    });
    auto* speed = new QComboBox(tvLEDs);
    speed->addItems({"Slow", "Normal", "Fast"});
    tvLEDs->setCellWidget(int(row), 4, speed);
    QObject::connect(speed, &QComboBox::currentIndexChanged, this, [this, row](int iIndex) {
      if (!fShowing && iIndex >= 0) fLEDs[fRowStates[row]].Speed = uint8_t(iIndex);
    });
  }
  colorsLayout->addWidget(tvLEDs);
  cartLayout->addWidget(colors, 1);

  auto* switches = new QWidget(pcPages);
  pcPages->addTab(switches, "Switches");
  auto* switchesLayout = new QVBoxLayout(switches);
  // The number of rows made here decides how many switches DoLoad and DoSave go through. The
  // commands stay blank until DoLoad.
  tvSwitches = new TCommandGrid(switches, fInstance, {SwitchTitle(), "On", "Off"}, 1);
  for (const std::string& key : SwitchKeys()) tvSwitches->AddRow({key}, {});
  switchesLayout->addWidget(tvSwitches);

  tsAdvanced = new QWidget(pcPages);
  pcPages->addTab(tsAdvanced, "Advanced");
  // The derived form puts its widgets on tsAdvanced, so the page has to exist by now.
  BuildAdvanced();

  // Connected only after the widgets are filled: adding the first entry to an empty combo box
  // already changes its index and would call the handler.
  QObject::connect(tcPlaylist, &QTabBar::currentChanged, this, [this] { PlaylistChanged(); });
  QObject::connect(tcPlayer, &QTabBar::currentChanged, this, [this] { PlayerChanged(); });
  QObject::connect(cbUSBChannel, &QComboBox::currentIndexChanged, this, [this](int iIndex) {
    // There may be no chosen player, for instance when the engine reports none, and then the
    // choice is dropped.
    if (TConsolePlayerConfig* p = ChosenPlayer(fPlayers, tcPlaylist, tcPlayer); p && !fShowing) p->USBChannel = iIndex;
  });
  QObject::connect(clbOptions, &QListWidget::itemChanged, this, [this](QListWidgetItem* iItem) {
    if (TConsolePlayerConfig* p = ChosenPlayer(fPlayers, tcPlaylist, tcPlayer); p && !fShowing)
      ApplyOptionTick<TConsolePlayerOption>(p->Options, clbOptions, iItem);
  });
  resize(600, 560);
  TBaseConfigForm::FormCreate();
}

void TBaseConsoleLibraryRemoteConfigForm::ShowLEDRow(int iRow) {
  const TConsoleLEDConfig& c = fLEDs[fRowStates[size_t(iRow)]];
  // The previous value is put back at the end, so a caller that has already set fShowing is still
  // protected after this call.
  const bool showing = fShowing;
  fShowing = true;
  auto* color = static_cast<QComboBox*>(tvLEDs->cellWidget(iRow, 1));
  auto* blinkColor = static_cast<QComboBox*>(tvLEDs->cellWidget(iRow, 3));
  // A colour beyond the captions shows the last one: with two captions, colour 3 selects index 1.
  // The stored number stays as it is, because fShowing keeps the handler from writing the shown
  // index back.
  color->setCurrentIndex(std::min<int>(c.Color, color->count() - 1));
  blinkColor->setCurrentIndex(std::min<int>(c.BlinkColor, blinkColor->count() - 1));
  static_cast<QCheckBox*>(tvLEDs->cellWidget(iRow, 2))->setChecked(c.Blink);
  static_cast<QComboBox*>(tvLEDs->cellWidget(iRow, 4))->setCurrentIndex(std::min<int>(c.Speed, 2));
  // The colour cells are painted in the LED's colour.
  color->setStyleSheet(QString("background-color: %1").arg(LEDColor(c.Color).name()));
  blinkColor->setStyleSheet(QString("background-color: %1").arg(LEDColor(c.BlinkColor).name()));
  fShowing = showing;
}

void TBaseConsoleLibraryRemoteConfigForm::PlaylistChanged() {
  FillPlayerTabs(tcPlayer, fPlayers, tcPlaylist);
  tcPlayer->setVisible(tcPlayer->count() > 0);
  // Called directly, so that the panel follows the new playlist even if the index of the player
  // tab stays the same.
  PlayerChanged();
}

void TBaseConsoleLibraryRemoteConfigForm::PlayerChanged() {
  const TConsolePlayerConfig* p = ChosenPlayer(fPlayers, tcPlaylist, tcPlayer);
  // Without a chosen player the panel is hidden and its widgets keep their old contents.
  pnlPlayer->setVisible(p != nullptr);
  if (!p) return;
  // Filling the widgets fires their change signals. Without the flag, the values would be written
  // into the player while it is only half shown.
  fShowing = true;
  // Only the display is limited: a stored 7 shows as USB 4, but the copy keeps 7 and DoSave writes
  // 7 unless the user picks another entry.
  cbUSBChannel->setCurrentIndex(std::clamp(p->USBChannel, 0, 4));
  ShowOptionTicks<TConsolePlayerOption>(clbOptions, p->Options);
  fShowing = false;
}

void TBaseConsoleLibraryRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IConsoleLibraryRemote> remote = Supports<IConsoleLibraryRemote>(fObject);
  if (!remote) return;
  // Emptied first, so that loading again does not append the playlists a second time.
  fPlayers.clear();
  if (TRef<IEngineInfo> info = fInstance ? fInstance->GetEngineInfo() : TRef<IEngineInfo>())
    for (int32_t i = 0; i < info->GetPlaybackControlCount(); ++i) {
      // A negative player count is taken as zero. An empty playlist still gets its entry, so the
      // index in fPlayers remains the playback control's number.
      fPlayers.emplace_back(size_t(std::max(info->GetPlayerCount(i), 0)));
      for (size_t j = 0; j < fPlayers.back().size(); ++j) {
        try {
          fPlayers.back()[j].USBChannel = remote->GetPlayerUSBChannel(i, int32_t(j));
          fPlayers.back()[j].Options = remote->GetPlayerOptions(i, int32_t(j));
        } catch (const ERangeError&) {
          // The remote was sized to another layout; the entry starts fresh.
        }
      }
    }
  // The tabs are made from fPlayers, so this has to wait until the loop has filled it.
  FillPlaylistTabs(tcPlaylist, fPlayers);
  cbCartwallEnabled->setChecked(remote->GetCartwallEnabled());
  // A value above 3 ticks the button at index 3 instead of reaching past it.
  rbButtons[std::min<size_t>(remote->GetCartwallButtons(), 3)]->setChecked(true);
  for (TPlayerState s : fRowStates) fLEDs[s] = remote->GetCartwallLED(s);
  for (int row = 0; row < int(fRowStates.size()); ++row) ShowLEDRow(row);
  // The remote counts switches from 1 and the table counts rows from 0, so switch 1 is in row 0.
  for (int i = 1; i <= tvSwitches->rowCount(); ++i) {
    tvSwitches->SetCommand(i - 1, 0, remote->GetSwitchOnCommand(i));
    tvSwitches->SetCommand(i - 1, 1, remote->GetSwitchOffCommand(i));
  }
  // This fills the player tabs and the panel from the values just loaded, whether or not filling
  // the playlist tabs fired a change signal.
  PlaylistChanged();
}

void TBaseConsoleLibraryRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IConsoleLibraryRemote> remote = Supports<IConsoleLibraryRemote>(fObject);
  if (!remote) return;
  // A command still being typed is not in its cell yet, and Command below would return the old
  // text.
  tvSwitches->EndEdit();
  for (size_t i = 0; i < fPlayers.size(); ++i)
    for (size_t j = 0; j < fPlayers[i].size(); ++j) {
      // Caught for each player, so one that is out of range does not keep the others from being
      // saved.
      try {
        remote->SetPlayerUSBChannel(int32_t(i), int32_t(j), fPlayers[i][j].USBChannel);
        remote->SetPlayerOptions(int32_t(i), int32_t(j), fPlayers[i][j].Options);
      } catch (const ERangeError&) {
        // The engine's layout changed while the dialog was open.
      }
    }
  remote->SetCartwallEnabled(cbCartwallEnabled->isChecked());
  // If no button is checked, the remote keeps the choice it has.
  for (size_t i = 0; i < rbButtons.size(); ++i)
    if (rbButtons[i]->isChecked()) remote->SetCartwallButtons(TConsoleCartwallButtons(i));
  for (TPlayerState s : fRowStates) remote->SetCartwallLED(s, fLEDs[s]);
  for (int i = 1; i <= tvSwitches->rowCount(); ++i) {
    remote->SetSwitchOnCommand(i, tvSwitches->Command(i - 1, 0));
    remote->SetSwitchOffCommand(i, tvSwitches->Command(i - 1, 1));
  }
}

std::vector<std::string> TLorvaneRemoteConfigForm::SwitchKeys() const {
  std::vector<std::string> keys;
  // Both ends are included, so the table gets LORVANE_SW_MAX - LORVANE_SW_MIN + 1 rows.
  for (int i = LORVANE_SW_MIN; i <= LORVANE_SW_MAX; ++i) keys.push_back(std::to_string(i));
  return keys;
}

void TLorvaneRemoteConfigForm::BuildAdvanced() {
  auto* layout = new QVBoxLayout(tsAdvanced);
  auto* form = new QFormLayout();
  cbReadMode = new QComboBox(tsAdvanced);
  // Index 0 stands for a stored read mode of -1, and index 1 for a mode that carries a timeout.
  cbReadMode->addItems({"Blocking", "Non-blocking"});
  edTimeout = new QLineEdit(tsAdvanced);
  edTimeout->setObjectName("edTimeout");
  cbEnableLogging = new QCheckBox("Enable debug log file", tsAdvanced);
  edLibrary = new QLineEdit(tsAdvanced);
  form->addRow("Read mode:", cbReadMode);
  form->addRow("Read timeout (ms):", edTimeout);
  form->addRow(cbEnableLogging);
  form->addRow("Library:", edLibrary);
  layout->addLayout(form);
  layout->addStretch(1);
}

void TLorvaneRemoteConfigForm::DoLoad() {
  TBaseConsoleLibraryRemoteConfigForm::DoLoad();
  TRef<ILorvaneRemote> remote = Supports<ILorvaneRemote>(fObject);
  if (!remote) return;
  const int32_t mode = remote->GetReadMode();
  // One number holds both settings: 250 shows as non-blocking with a timeout of 250, while -1
  // shows as blocking and leaves the timeout field untouched.
  cbReadMode->setCurrentIndex(mode == -1 ? 0 : 1);
  if (mode != -1) edTimeout->setText(QString::number(mode));
  cbEnableLogging->setChecked(remote->GetEnableLogging());
  edLibrary->setText(QStr(remote->GetLibrary()));
}

void TLorvaneRemoteConfigForm::DoSave() {
  TBaseConsoleLibraryRemoteConfigForm::DoSave();
  TRef<ILorvaneRemote> remote = Supports<ILorvaneRemote>(fObject);
  if (!remote) return;
  bool ok = false;
  const int timeout = edTimeout->text().trimmed().toInt(&ok);
  // The reverse of DoLoad: blocking gives -1 whatever the timeout field says. In non-blocking mode
  // " 50 " is saved as 50, and a text that is no whole number as 0.
  remote->SetReadMode(cbReadMode->currentIndex() == 0 ? -1 : (ok ? timeout : 0));
  remote->SetEnableLogging(cbEnableLogging->isChecked());
  // A blank field leaves the remote's library unchanged, so it cannot be cleared from here.
  if (!edLibrary->text().trimmed().isEmpty()) remote->SetLibrary(StdStr(edLibrary->text().trimmed()));
}

std::vector<std::string> TCorvelaRemoteConfigForm::SwitchKeys() const {
  std::vector<std::string> keys;
  // The sixteen switches are two banks of eight: 8 becomes "Button 8A" and 9 becomes "Button 1B".
  for (int i = 1; i <= 16; ++i) keys.push_back("Button " + std::to_string((i - 1) % 8 + 1) + (i <= 8 ? "A" : "B"));
  return keys;
}

void TCorvelaRemoteConfigForm::BuildAdvanced() {
  auto* layout = new QVBoxLayout(tsAdvanced);
  auto* form = new QFormLayout();
  edSendPort = new QLineEdit(tsAdvanced);
  edReceivePort = new QLineEdit(tsAdvanced);
  // The pattern also accepts an empty field, which DoSave then treats as no change.
  const QRegularExpression digits("[0-9]*");
  edSendPort->setValidator(new QRegularExpressionValidator(digits, edSendPort));
  edReceivePort->setValidator(new QRegularExpressionValidator(digits, edReceivePort));
  edLibrary = new QLineEdit(tsAdvanced);
  form->addRow("UDP send port:", edSendPort);
  form->addRow("UDP receive port:", edReceivePort);
  form->addRow("Library:", edLibrary);
  layout->addLayout(form);
  layout->addStretch(1);
}

void TCorvelaRemoteConfigForm::DoLoad() {
  TBaseConsoleLibraryRemoteConfigForm::DoLoad();
  TRef<ICorvelaRemote> remote = Supports<ICorvelaRemote>(fObject);
  if (!remote) return;
  edSendPort->setText(QString::number(remote->GetSendPort()));
  edReceivePort->setText(QString::number(remote->GetReceivePort()));
  edLibrary->setText(QStr(remote->GetLibrary()));
}

void TCorvelaRemoteConfigForm::DoSave() {
  TBaseConsoleLibraryRemoteConfigForm::DoSave();
  TRef<ICorvelaRemote> remote = Supports<ICorvelaRemote>(fObject);
  if (!remote) return;
  bool ok = false;
  int port = edSendPort->text().toInt(&ok);
  // toInt fails on an empty field and on a number too large for an int. The remote's own port is
  // then written back, so the setting stays.
  remote->SetSendPort(ok ? port : remote->GetSendPort());
  // toInt sets ok again on each call, so a send port that failed has no effect on the receive
  // port.
  port = edReceivePort->text().toInt(&ok);
  remote->SetReceivePort(ok ? port : remote->GetReceivePort());
  if (!edLibrary->text().trimmed().isEmpty()) remote->SetLibrary(StdStr(edLibrary->text().trimmed()));
}

// ---- scripts ----------------------------------------------------------------------------

namespace bindings {

// The Corvela's switch commands for scripts: a TCorvelaSwitch (from
// alsButton1A) is the remote's switch number less one.
namespace {
int32_t CorvelaSwitchNumber(HostCall& ioCall) { return int32_t(ArgEnum<TCorvelaSwitch>(ioCall, 0)) + 1; }
}  // namespace

void CorvelaGetSwitchOnCommand(IInterface* iObject, HostCall& ioCall) {
  ioCall.Result = Value::Str(Self<ICorvelaRemote>(iObject)->GetSwitchOnCommand(CorvelaSwitchNumber(ioCall)));
}
void CorvelaSetSwitchOnCommand(IInterface* iObject, HostCall& ioCall) {
  // Argument 0 is the switch and argument 1 the command text.
  Self<ICorvelaRemote>(iObject)->SetSwitchOnCommand(CorvelaSwitchNumber(ioCall), ioCall.Str(1));
}
void CorvelaGetSwitchOffCommand(IInterface* iObject, HostCall& ioCall) {
  ioCall.Result = Value::Str(Self<ICorvelaRemote>(iObject)->GetSwitchOffCommand(CorvelaSwitchNumber(ioCall)));
}
void CorvelaSetSwitchOffCommand(IInterface* iObject, HostCall& ioCall) {
  Self<ICorvelaRemote>(iObject)->SetSwitchOffCommand(CorvelaSwitchNumber(ioCall), ioCall.Str(1));
}

}  // namespace bindings

void TLorvaneScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"LorvaneTypes", "LorvaneInterfaces"}) iScript->AddPSPlugin(RemoteUnitBinding(unit));
}

void TLorvaneScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // The function captures its own reference to the instance instead of the plugin's this pointer,
  // so it does not depend on the plugin still existing when a script calls it.
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function LorvaneRemote(iIndex: integer): ILorvaneRemote;", [instance](HostCall& c) {
    // The remote is looked up at each call, not when the script is compiled, so the index refers
    // to the remotes as they are at that moment.
    c.Result = bindings::WrapInterface(LocatedRemote<ILorvaneRemote>(instance, c.Int(0)));
  });
}

void TCorvelaScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  for (const char* unit : {"CorvelaTypes", "CorvelaInterfaces"}) iScript->AddPSPlugin(RemoteUnitBinding(unit));
}

void TCorvelaScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  // Captured by value for the same reason as in the Lorvane plugin.
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function CorvelaRemote(iIndex: integer): ICorvelaRemote;", [instance](HostCall& c) {
    c.Result = bindings::WrapInterface(LocatedRemote<ICorvelaRemote>(instance, c.Int(0)));
  });
}

// ---- modules -----------------------------------------------------------------------------

void TLorvaneModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // Without a factory the module registers nothing and still returns normally.
  if (!factory) return;
  RegisterInterfaceGUID<ILorvaneRemote>();
  // Remote, dialog and script plugin are registered under separate interface IDs, so each can be
  // asked for by its own kind.
  factory->RegisterClass(IRemote::IID, ClassOf<TLorvaneRemote>().CreateAdapter(), 0);
  RegisterFormClass<TLorvaneRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TLorvaneScriptPlugin>().CreateAdapter(), 0);
}

void TCorvelaModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  // As in the Lorvane module, a missing factory ends the setup quietly after the base's part has
  // run.
  if (!factory) return;
  RegisterInterfaceGUID<ICorvelaRemote>();
  factory->RegisterClass(IRemote::IID, ClassOf<TCorvelaRemote>().CreateAdapter(), 0);
  RegisterFormClass<TCorvelaRemoteConfigForm>(factory, IConfigFormAdapter::IID);
  factory->RegisterClass(IScriptPlugin::IID, ClassOf<TCorvelaScriptPlugin>().CreateAdapter(), 0);
}

}  // namespace tessaron
