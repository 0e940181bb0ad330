/*
 * Builds, fills and stores the dialogs of the SAS remotes and of the actions that use them. A
 * remote dialog makes its pages in FormCreate and leaves the communication page to the serial or
 * TCP/IP class; player settings are edited in the copy fPlayers, which DoLoad reads from the
 * remote and DoSave writes back. The action dialogs add their parameter rows in their
 * constructors, so the rows stand in order from base class to derived class. DoLoad and DoSave run
 * the inherited method first, then handle the values of their own level if fObject supports the
 * matching interface.
 */
#include "remotes/SASForms.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Engine.h"
#include "interfaces/SerialPorts.h"
#include "remotes/PlayerTabs.h"

namespace tessaron {

namespace {

// The page comes back without a layout; the caller sets one. The tab widget owns the page, so
// nobody has to delete it.
QWidget* NewPage(QTabWidget* iPages, const char* iCaption) {
  auto* page = new QWidget(iPages);
  iPages->addTab(page, iCaption);
  return page;
}

// The engine's layout: players per playlist.
std::vector<int32_t> EngineLayout(const TRef<IInstanceData>& iInstance) {
  // One entry per playlist, holding its number of players: {2, 1} means two players in the first
  // playlist and one in the second. Without an instance or engine info the result is empty, and
  // the dialog then has no players to edit.
  std::vector<int32_t> layout;
  if (TRef<IEngineInfo> info = iInstance ? iInstance->GetEngineInfo() : TRef<IEngineInfo>())
    for (int32_t i = 0; i < info->GetPlaybackControlCount(); ++i) layout.push_back(info->GetPlayerCount(i));
  return layout;
}

void FillPorts(QComboBox* iCombo, const TRef<IInstanceData>& iInstance) {
  // A missing instance, manager or list leaves the combo box empty, which the serial dialog
  // handles as "no port chosen".
  if (TRef<ISerialPortManager> ports = iInstance ? iInstance->GetSerialPortManager() : TRef<ISerialPortManager>())
    if (TRef<IStrings> list = ports->GetPortList())
      for (int32_t i = 0; i < list->GetCount(); ++i) iCombo->addItem(QStr(list->GetItem(i)));
}

}  // namespace

// ---- remote dialog -------------------------------------------------------------

void TBaseSASRemoteConfigForm::FormCreate() {
  setWindowTitle("SAS Configuration");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  tsCommunication = NewPage(pcPages, "Communication");

  QWidget* players = NewPage(pcPages, "Players");
  auto* playersLayout = new QVBoxLayout(players);
  tcPlaylist = new QTabBar(players);
  tcPlaylist->setObjectName("tcPlaylist");
  tcPlayer = new QTabBar(players);
  tcPlayer->setObjectName("tcPlayer");
  playersLayout->addWidget(tcPlaylist);
  playersLayout->addWidget(tcPlayer);
  pnlPlayer = new QWidget(players);
  auto* playerLayout = new QVBoxLayout(pnlPlayer);
  auto* assignment = new QGroupBox("Assignment", pnlPlayer);
  auto* assignmentForm = new QFormLayout(assignment);
  edSourceName = new QLineEdit(assignment);
  edSourceName->setObjectName("edSourceName");
  edSourceName->setMaxLength(8);
  assignmentForm->addRow("Source name:", edSourceName);
  assignmentForm->addRow(new QLabel("Leave empty to disable.", assignment));
  playerLayout->addWidget(assignment);
  auto* options = new QGroupBox("Options", pnlPlayer);
  auto* optionsLayout = new QVBoxLayout(options);
  clbOptions = new QListWidget(options);
  clbOptions->setObjectName("clbOptions");
  // The captions are there before the first player's options are shown.
  for (const auto& caption : TEnumCaptions<TSASPlayerOption>::Captions) {
    auto* item = new QListWidgetItem(QStr(Translate(std::string(caption))), clbOptions);
    // The flags leave out Qt::ItemIsSelectable: a row can be ticked but not selected.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  optionsLayout->addWidget(clbOptions);
  playerLayout->addWidget(options);
  playersLayout->addWidget(pnlPlayer, 1);

  QWidget* gpi = NewPage(pcPages, "GPI");
  auto* gpiLayout = new QVBoxLayout(gpi);
  tvGPI = new TCommandGrid(gpi, fInstance, {"GPI#", "On", "Off"}, 1);
  tvGPI->setObjectName("tvGPI");
  // GPI numbers start at 1 and rows at 0, so GPI 3 is in row 2. DoLoad and DoSave rely on this
  // fixed order and on there being SAS_MAX_GPI rows.
  for (int i = 1; i <= SAS_MAX_GPI; ++i) tvGPI->AddRow({std::to_string(i)}, {});
  gpiLayout->addWidget(tvGPI);

  QWidget* vt = NewPage(pcPages, "Voice Tracking");
  auto* vtLayout = new QVBoxLayout(vt);
  auto* vtForm = new QFormLayout();
  edVTPlayerA = new QLineEdit(vt);
  edVTPlayerB = new QLineEdit(vt);
  edVTMic = new QLineEdit(vt);
  vtForm->addRow("Source for Player A:", edVTPlayerA);
  vtForm->addRow("Source for Player B:", edVTPlayerB);
  vtForm->addRow("Source for Microphone:", edVTMic);
  vtLayout->addLayout(vtForm);
  vtLayout->addStretch(1);

  QWidget* other = NewPage(pcPages, "Other Sources");
  auto* otherLayout = new QVBoxLayout(other);
  auto* note = new QLabel(
      "Enter the names of other mixer sources (not bound to a player) that you want to use in actions or "
      "scripting. Enter one mixer source name per line.",
      other);
  note->setWordWrap(true);
  otherLayout->addWidget(note);
  memOtherSources = new QPlainTextEdit(other);
  otherLayout->addWidget(memOtherSources);

  QObject::connect(tcPlaylist, &QTabBar::currentChanged, this, [this] { PlaylistChanged(); });
  QObject::connect(tcPlayer, &QTabBar::currentChanged, this, [this] { PlayerChanged(); });
  // textEdited reports only what the user types, not setText, so showing another player does not
  // write its name back. Edits go to fPlayers at once and reach the remote in DoSave.
  QObject::connect(edSourceName, &QLineEdit::textEdited, this, [this](const QString& iText) {
    if (TSASPlayerConfig* p = ChosenPlayer(fPlayers, tcPlaylist, tcPlayer)) p->SourceName = StdStr(iText);
  });
  // itemChanged also fires when code sets a tick. fShowing marks those changes, so that only the
  // user's own ticks alter the options.
  QObject::connect(clbOptions, &QListWidget::itemChanged, this, [this](QListWidgetItem* iItem) {
    if (TSASPlayerConfig* p = ChosenPlayer(fPlayers, tcPlaylist, tcPlayer); p && !fShowing)
      ApplyOptionTick<TSASPlayerOption>(p->Options, clbOptions, iItem);
  });
  resize(560, 520);
  // The derived dialog fills tsCommunication here, so that page must exist by now. The call is
  // made from FormCreate because a call from the base constructor would not reach the derived
  // class.
  BuildCommunicationPage();
  TBaseConfigForm::FormCreate();
}

void TBaseSASRemoteConfigForm::PlaylistChanged() {
  // The player tabs depend on the chosen playlist and are rebuilt first. PlayerChanged is then
  // called directly, because the tab bar sends no signal when its current index stays the same, as
  // when both playlists show their first player.
  FillPlayerTabs(tcPlayer, fPlayers, tcPlaylist);
  PlayerChanged();
}

void TBaseSASRemoteConfigForm::PlayerChanged() {
  const TSASPlayerConfig* p = ChosenPlayer(fPlayers, tcPlaylist, tcPlayer);
  // Without a chosen player, for example in a playlist that has none, the whole panel is hidden
  // and its fields keep their old contents.
  pnlPlayer->setVisible(p != nullptr);
  if (!p) return;
  // Held for as long as the ticks are being set. Without it, the itemChanged handler would write
  // half-shown options back into the player.
  fShowing = true;
  edSourceName->setText(QStr(p->SourceName));
  ShowOptionTicks<TSASPlayerOption>(clbOptions, p->Options);
  fShowing = false;
}

void TBaseSASRemoteConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<ISASRemote> remote = Supports<ISASRemote>(fObject);
  if (!remote) return;
  for (int i = 1; i <= SAS_MAX_GPI; ++i) {
    tvGPI->SetCommand(i - 1, 0, remote->GetGPIOnCommand(i));
    tvGPI->SetCommand(i - 1, 1, remote->GetGPIOffCommand(i));
  }
  const std::vector<int32_t> layout = EngineLayout(fInstance);
  // The copy is sized by the engine's present layout, not by the remote's. Every entry starts with
  // default values, which stay where the remote has none to give.
  fPlayers.assign(layout.size(), {});
  for (size_t i = 0; i < layout.size(); ++i) {
    // A negative player count is taken as zero; converted to size_t as it is, it would become a
    // huge size.
    fPlayers[i].resize(size_t(std::max(layout[i], 0)));
    for (size_t j = 0; j < fPlayers[i].size(); ++j) {
      // The try block is inside the loop, so a player unknown to the remote does not keep the
      // following ones from being loaded.
      try {
        fPlayers[i][j].SourceName = remote->GetPlayerSourceName(int32_t(i), int32_t(j));
        fPlayers[i][j].Options = remote->GetPlayerOptions(int32_t(i), int32_t(j));
      } catch (const ERangeError&) {
        // The remote was sized to another layout; the entry starts fresh.
      }
    }
  }
  // fPlayers must be complete before this, since the tabs are made from it and a change of tab
  // makes the handlers read it.
  FillPlaylistTabs(tcPlaylist, fPlayers);
  edVTPlayerA->setText(QStr(remote->GetVTPlayerASource()));
  edVTPlayerB->setText(QStr(remote->GetVTPlayerBSource()));
  edVTMic->setText(QStr(remote->GetVTMicSource()));
  QStringList lines;
  TRef<IStrings> other = remote->GetOtherSources();
  for (int32_t i = 0; i < other->GetCount(); ++i) lines << QStr(other->GetItem(i));
  memOtherSources->setPlainText(lines.join('\n'));
  // Shows the first player even if filling the tabs sent no signal.
  PlaylistChanged();
}

void TBaseSASRemoteConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<ISASRemote> remote = Supports<ISASRemote>(fObject);
  if (!remote) return;
  // Has to come before the commands are read below, so that the grid is no longer in the middle of
  // an edit.
  tvGPI->EndEdit();
  for (int i = 1; i <= SAS_MAX_GPI; ++i) {
    remote->SetGPIOnCommand(i, tvGPI->Command(i - 1, 0));
    remote->SetGPIOffCommand(i, tvGPI->Command(i - 1, 1));
  }
  for (size_t i = 0; i < fPlayers.size(); ++i)
    for (size_t j = 0; j < fPlayers[i].size(); ++j) {
      // Caught for each player separately: those that still exist in the remote are stored, the
      // others are skipped.
      try {
        remote->SetPlayerSourceName(int32_t(i), int32_t(j), fPlayers[i][j].SourceName);
        remote->SetPlayerOptions(int32_t(i), int32_t(j), fPlayers[i][j].Options);
      } catch (const ERangeError&) {
        // The engine's layout changed while the dialog was open.
      }
    }
  remote->SetVTPlayerASource(StdStr(edVTPlayerA->text()));
  remote->SetVTPlayerBSource(StdStr(edVTPlayerB->text()));
  remote->SetVTMicSource(StdStr(edVTMic->text()));
  TRef<IStrings> other(new TStringsAdapter());
  // Each line is trimmed and blank lines are dropped, so " Phone ", an empty line and "Studio 2"
  // are stored as the two names "Phone" and "Studio 2".
  for (const QString& line : memOtherSources->toPlainText().split('\n'))
    if (!line.trimmed().isEmpty()) other->Add(StdStr(line.trimmed()));
  remote->SetOtherSources(other);
}

void TSerialSASRemoteConfigForm::BuildCommunicationPage() {
  {
    auto* layout = new QVBoxLayout(tsCommunication);
    auto* group = new QGroupBox("Serial Port Setup", tsCommunication);
    auto* form = new QFormLayout(group);
    cbPort = new QComboBox(group);
    cbPort->setObjectName("cbPort");
    form->addRow("COM Port:", cbPort);
    layout->addWidget(group);
    layout->addStretch(1);
    // Filled while the page is built, before DoLoad looks for the remote's port in the list.
    FillPorts(cbPort, fInstance);
  }
}

void TSerialSASRemoteConfigForm::DoLoad() {
  TBaseSASRemoteConfigForm::DoLoad();
  TRef<ISerialSASRemote> remote = Supports<ISerialSASRemote>(fObject);
  if (!remote) return;
  // MatchFixedString compares the whole text without regard to case, so "com3" finds "COM3".
  const int index = cbPort->findText(QStr(remote->GetPort()), Qt::MatchFixedString);
  // A port that is not in the list shows the first one, and saving then stores that one. With an
  // empty list nothing is selected.
  cbPort->setCurrentIndex(index >= 0 ? index : (cbPort->count() > 0 ? 0 : -1));
}

void TSerialSASRemoteConfigForm::DoSave() {
  TBaseSASRemoteConfigForm::DoSave();
  TRef<ISerialSASRemote> remote = Supports<ISerialSASRemote>(fObject);
  // With no entry selected the remote keeps its port, rather than getting an empty name.
  if (remote && cbPort->currentIndex() >= 0) remote->SetPort(StdStr(cbPort->currentText()));
}

void TIPSASRemoteConfigForm::BuildCommunicationPage() {
  {
    auto* layout = new QVBoxLayout(tsCommunication);
    auto* group = new QGroupBox("TCP/IP Parameters", tsCommunication);
    auto* form = new QFormLayout(group);
    edHost = new QLineEdit(group);
    edHost->setObjectName("edHost");
    edPort = new QLineEdit(group);
    edPort->setObjectName("edPort");
    form->addRow("Host name or IP:", edHost);
    form->addRow("Port:", edPort);
    layout->addWidget(group);
    layout->addStretch(1);
  }
}

void TIPSASRemoteConfigForm::DoLoad() {
  TBaseSASRemoteConfigForm::DoLoad();
  TRef<IIPSASRemote> remote = Supports<IIPSASRemote>(fObject);
  if (!remote) return;
  edHost->setText(QStr(remote->GetHost()));
  edPort->setText(QString::number(remote->GetPort()));
}

void TIPSASRemoteConfigForm::DoSave() {
  TBaseSASRemoteConfigForm::DoSave();
  TRef<IIPSASRemote> remote = Supports<IIPSASRemote>(fObject);
  if (!remote) return;
  remote->SetHost(StdStr(edHost->text()));
  bool ok = false;
  const int port = edPort->text().trimmed().toInt(&ok);
  // Text that is not a number from 0 to 65535 is replaced by the default port without a message:
  // "4000" is stored as 4000, while "70000", "abc" and an empty field give SASDefaultTCPPort.
  remote->SetPort(ok && port >= 0 && port <= 65535 ? port : SASDefaultTCPPort);
}

// ---- action dialogs ------------------------------------------------------------

TBaseSASActionConfigForm::TBaseSASActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseRemoteActionConfigForm(iOwner, iInstance) {
  // The page is made in the constructor, not in FormCreate, because the constructors of the
  // derived dialogs add their rows to it.
  tsParameters = AddPage("Parameters");
  auto* layout = new QVBoxLayout(tsParameters);
  // The empty form layout must stay the first item of the page, as ParameterForm fetches it by
  // that position. The stretch after it keeps the rows at the top.
  layout->addLayout(new QFormLayout());
  layout->addStretch(1);
  pcPages->setCurrentWidget(tsParameters);
}

void TBaseSASActionConfigForm::FormCreate() {
  RegisterInterfaceGUID<ISASRemote>();
  // Must be set before the inherited FormCreate, which offers the remotes of this kind.
  fRemoteGUID = ISASRemote::IID;
  TBaseRemoteActionConfigForm::FormCreate();
  // Chosen again after the inherited FormCreate, so that the dialog opens on the parameters
  // whatever page was current by then.
  pcPages->setCurrentWidget(tsParameters);
}

void TBaseSASActionConfigForm::DoLoad() {
  TBaseRemoteActionConfigForm::DoLoad();
  // The entries of cbRemote run parallel to Remotes(), except for "Default remote", which stands
  // alone when there is none: index 0 then fails the size test and fCurrentRemote is null.
  const int index = cbRemote->currentIndex();
  fCurrentRemote = index >= 0 && size_t(index) < Remotes().size() ? Supports<ISASRemote>(Remotes()[size_t(index)])
                                                                   : TRef<ISASRemote>();
}

namespace {
QFormLayout* ParameterForm(QWidget* iPage) {
  // The casts are unchecked. They hold only for a page laid out as in the TBaseSASActionConfigForm
  // constructor: a vertical layout with the form layout as its first item.
  return static_cast<QFormLayout*>(static_cast<QVBoxLayout*>(iPage->layout())->itemAt(0)->layout());
}

QSpinBox* NewSpin(QWidget* iPage, const char* iLabel, int iMin, int iMax, const char* iUnit) {
  // The spin box sits in a row widget of its own so that the unit can stand beside it; a null
  // iUnit leaves the unit out. The row is appended, so the order of calls is the order on the
  // page.
  auto* row = new QWidget(iPage);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* spin = new QSpinBox(row);
  spin->setRange(iMin, iMax);
  h->addWidget(spin);
  if (iUnit) h->addWidget(new QLabel(iUnit, row));
  h->addStretch(1);
  ParameterForm(iPage)->addRow(iLabel, row);
  return spin;
}
}  // namespace

TBaseSASSourceActionConfigForm::TBaseSASSourceActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseSASActionConfigForm(iOwner, iInstance) {
  cbSourceName = new QComboBox(tsParameters);
  cbSourceName->setObjectName("cbSourceName");
  // The list only offers suggestions: a name that is not in it can be typed, and NoInsert keeps
  // Enter from adding it to the list.
  cbSourceName->setEditable(true);
  cbSourceName->setInsertPolicy(QComboBox::NoInsert);
  ParameterForm(tsParameters)->addRow("Source name:", cbSourceName);
  QObject::connect(cbSourceName, &QComboBox::editTextChanged, this, [this] { UpdateOK(); });
}

void TBaseSASSourceActionConfigForm::UpdateOK() {
  // An action needs a source name, so OK is available only while the field has text. The button is
  // tested because this also runs from a signal connected in the constructor.
  if (btnOk) btnOk->setEnabled(!cbSourceName->currentText().isEmpty());
}

void TBaseSASSourceActionConfigForm::DoLoad() {
  TBaseSASActionConfigForm::DoLoad();
  TRef<ISASSourceAction> action = Supports<ISASSourceAction>(fObject);
  if (!action) return;
  // The suggestions are read on the first load only, from the remote that the inherited DoLoad has
  // just set; a later load keeps them. Without a remote the list stays empty and the name has to
  // be typed.
  if (!fSourcesFilled) {
    fSourcesFilled = true;
    cbSourceName->clear();
    if (fCurrentRemote) {
      TRef<IStrings> sources = fCurrentRemote->GetAllSources();
      for (int32_t i = 0; i < sources->GetCount(); ++i) cbSourceName->addItem(QStr(sources->GetItem(i)));
    }
  }
  // Comes after the filling, because the first item added to an empty combo box becomes its
  // current text and would replace the action's name.
  cbSourceName->setEditText(QStr(action->GetSourceName()));
  UpdateOK();
}

void TBaseSASSourceActionConfigForm::DoSave() {
  TBaseSASActionConfigForm::DoSave();
  if (TRef<ISASSourceAction> action = Supports<ISASSourceAction>(fObject))
    action->SetSourceName(StdStr(cbSourceName->currentText()));
}

TBaseSASSourceLevelActionConfigForm::TBaseSASSourceLevelActionConfigForm(QWidget* iOwner,
                                                                         const TRef<IInstanceData>& iInstance)
    : TBaseSASSourceActionConfigForm(iOwner, iInstance) {
  // The base constructor has already added the source name, so this row goes below it. The spin
  // box keeps its value within -127 to 127, and a stored level outside that shows as the nearer
  // limit.
  udLevel = NewSpin(tsParameters, "Level:", -127, 127, "dB");
  udLevel->setObjectName("udLevel");
}

void TBaseSASSourceLevelActionConfigForm::DoLoad() {
  TBaseSASSourceActionConfigForm::DoLoad();
  if (TRef<ISASSourceLevelAction> action = Supports<ISASSourceLevelAction>(fObject)) udLevel->setValue(action->GetLevel());
}

void TBaseSASSourceLevelActionConfigForm::DoSave() {
  TBaseSASSourceActionConfigForm::DoSave();
  if (TRef<ISASSourceLevelAction> action = Supports<ISASSourceLevelAction>(fObject)) action->SetLevel(udLevel->value());
}

TSASSetFaderLevelActionConfigForm::TSASSetFaderLevelActionConfigForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseSASSourceLevelActionConfigForm(iOwner, iInstance) {
  // The range starts at 0, so a negative fade time can neither be typed nor shown.
  udFadeTime = NewSpin(tsParameters, "Fade time:", 0, 32767, "ms");
  udFadeTime->setObjectName("udFadeTime");
}

void TSASSetFaderLevelActionConfigForm::DoLoad() {
  TBaseSASSourceLevelActionConfigForm::DoLoad();
  if (TRef<ISASSetFaderLevelAction> action = Supports<ISASSetFaderLevelAction>(fObject))
    udFadeTime->setValue(action->GetFadeTime());
}

void TSASSetFaderLevelActionConfigForm::DoSave() {
  TBaseSASSourceLevelActionConfigForm::DoSave();
  if (TRef<ISASSetFaderLevelAction> action = Supports<ISASSetFaderLevelAction>(fObject))
    action->SetFadeTime(udFadeTime->value());
}

TBaseSASSetGPIActionConfigForm::TBaseSASSetGPIActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseSASActionConfigForm(iOwner, iInstance) {
  udGPI = NewSpin(tsParameters, "GPI:", 1, 64, nullptr);
  udGPI->setObjectName("udGPI");
  udGPI->setValue(1);
}

void TBaseSASSetGPIActionConfigForm::DoLoad() {
  TBaseSASActionConfigForm::DoLoad();
  // Brings a stored number into the range of the spin box: 0 shows as 1 and 100 as 64, and saving
  // then stores the number shown.
  if (TRef<ISASSetGPIAction> action = Supports<ISASSetGPIAction>(fObject))
    udGPI->setValue(std::clamp(action->GetNumber(), 1, 64));
}

void TBaseSASSetGPIActionConfigForm::DoSave() {
  TBaseSASActionConfigForm::DoSave();
  if (TRef<ISASSetGPIAction> action = Supports<ISASSetGPIAction>(fObject)) action->SetNumber(udGPI->value());
}

}  // namespace tessaron
