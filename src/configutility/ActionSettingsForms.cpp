/*
 * Builds the settings pages for actions, cue markers and standard attributes, and moves values
 * between their controls and the edited object. Constructors create the controls, DoLoad copies
 * from fObject into them and DoSave writes back; the overrides call their base first or, where
 * they must fill a list, soon after. Most overrides ask fObject for the interface they need and
 * leave the object alone if it has none. Descendants extend a page through its layout, so the
 * layout type set by a base constructor is relied on further down. The functions at the end
 * register the forms with the factory.
 */
#include "configutility/ActionSettingsForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/BaseInstanceForm.h"
#include "editors/EditActionList.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Engine.h"
#include "interfaces/Factory.h"
#include "interfaces/SerialPorts.h"
#include "model/ActionList.h"

namespace tessaron {

namespace {

// A line edit with "..." beside it, as one row of a form.
QWidget* WithBrowseButton(QWidget* iParent, QLineEdit* iEdit, QToolButton*& oButton) {
  // The edit moves into the new row, which then owns both it and the button. The caller gets the
  // button back through oButton and connects it.
  auto* row = new QWidget(iParent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  iEdit->setParent(row);
  layout->addWidget(iEdit, 1);
  oButton = new QToolButton(row);
  oButton->setText("...");
  layout->addWidget(oButton);
  return row;
}

// A fresh action list of the class the factory makes for action lists.
TRef<IActionList> NewEditedActionList(const TRef<IInstanceData>& iInstance) {
  // The first registered class is used. The built-in list is the fallback when there is no
  // instance, no factory, no registered class, or the created object is not an action list.
  if (TRef<IFactory> factory = iInstance ? iInstance->GetFactory() : TRef<IFactory>()) {
    TFactoryClassList classes = factory->GetClasses(IActionList::IID);
    if (!classes.empty())
      if (TRef<IActionList> list = Supports<IActionList>(classes.front()->CreateInstance(iInstance))) return list;
  }
  return CreateActionList(iInstance);
}

// How many playback controls the affected-playlist choice offers.
int32_t PlaylistChoiceCount(const TRef<IInstanceData>& iInstance) {
  TRef<IEngine> engine = iInstance ? iInstance->GetEngine() : TRef<IEngine>();
  const int32_t count = engine ? engine->GetPlaybackControlCount() : 0;
  // With no engine, or an engine that reports no controls, eight playlists are offered.
  return count > 0 ? count : 8;
}

}  // namespace

// ---------------------------------------------------------------------------
// TBaseActionConfigForm

TBaseActionConfigForm::TBaseActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle("Configure Action");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  tsOptions = new QWidget(pcPages);
  pcPages->addTab(tsOptions, "Options");
  auto* page = new QVBoxLayout(tsOptions);

  auto* title = new QGroupBox("Custom Title", tsOptions);
  auto* titleLayout = new QVBoxLayout(title);
  edTitle = new QLineEdit(title);
  titleLayout->addWidget(edTitle);
  page->addWidget(title);

  auto* options = new QGroupBox("Options", tsOptions);
  auto* optionsLayout = new QVBoxLayout(options);
  cbUseVariables = new QCheckBox("Enable substitution of variables", options);
  optionsLayout->addWidget(cbUseVariables);
  page->addWidget(options);

  auto* time = new QGroupBox("Time Adjustment", tsOptions);
  auto* timeLayout = new QVBoxLayout(time);
  auto* timeLabel = new QLabel("While executing the action, adjust the internal clock by", time);
  timeLabel->setWordWrap(true);
  timeLayout->addWidget(timeLabel);
  auto* timeRow = new QHBoxLayout();
  dtkTimeOffset = new QTimeEdit(time);
  dtkTimeOffset->setDisplayFormat("HH:mm:ss");
  rbTimeOffsetForward = new QRadioButton("forward", time);
  rbTimeOffsetBackward = new QRadioButton("backward", time);
  // The two radio buttons share one parent, so Qt lets only one of them be checked; one is set
  // here so that a direction is chosen from the start.
  rbTimeOffsetForward->setChecked(true);
  timeRow->addWidget(dtkTimeOffset);
  timeRow->addWidget(rbTimeOffsetForward);
  timeRow->addWidget(rbTimeOffsetBackward);
  timeRow->addStretch(1);
  timeLayout->addLayout(timeRow);
  page->addWidget(time);

  auto* playlist = new QGroupBox("Affected Playlist", tsOptions);
  auto* playlistLayout = new QVBoxLayout(playlist);
  cbPlaylist = new QComboBox(playlist);
  playlistLayout->addWidget(cbPlaylist);
  page->addWidget(playlist);
  page->addStretch(1);
}

void TBaseActionConfigForm::FormCreate() {
  // The choices must be in the box before DoLoad selects one by index. Index 0 means the default
  // playlist and index n stands for playlist n - 1, so the entry "Playlist 1" is playlist 0.
  cbPlaylist->clear();
  cbPlaylist->addItem(QStr(Translate("Default playlist")));
  const int32_t count = PlaylistChoiceCount(fInstance);
  for (int32_t i = 1; i <= count; ++i)
    cbPlaylist->addItem(QStr(FormatMessageText(Translate("Playlist %d"), {std::to_string(i)})));
  TBaseConfigForm::FormCreate();
  // Pages added by descendants stand before Options, yet inserting them leaves Options current.
  // This brings the form's first page to the front.
  pcPages->setCurrentIndex(0);
}

QWidget* TBaseActionConfigForm::AddPage(const char* iCaption) {
  auto* page = new QWidget(pcPages);
  // Inserting right before Options keeps that tab last and shows added pages in the order of the
  // calls.
  pcPages->insertTab(pcPages->indexOf(tsOptions), page, iCaption);
  return page;
}

void TBaseActionConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IAction> action = Action();
  if (!action) return;
  setWindowTitle(QStr(FormatMessageText(Translate("Configure Action - %s"), {action->GetCaption()})));
  edTitle->setText(QStr(action->GetTitle()));
  cbUseVariables->setChecked(action->GetUseVariables());
  // The sign gives the direction and the magnitude goes to the picker: -90 becomes backward and
  // 00:01:30, while 0 counts as forward. The magnitude is taken in 64 bits because the smallest
  // int32_t has no positive counterpart in 32.
  const int32_t offset = action->GetTimeOffset();
  rbTimeOffsetBackward->setChecked(offset < 0);
  // Qt ignores unchecking the checked button of an exclusive pair, so this line is what switches
  // from backward to forward; for a negative offset the line before has already done the switch.
  rbTimeOffsetForward->setChecked(offset >= 0);
  // The picker holds a time of day: at most 23:59:59.
  const int64_t seconds = std::min<int64_t>(std::llabs(int64_t(offset)), 86399);
  dtkTimeOffset->setTime(QTime(0, 0).addSecs(int(seconds)));
  // With eight playlists offered the box has nine entries. For playlist 11 the loop below adds
  // "Playlist 9" to "Playlist 12", which makes 13 entries, and index 12 is then selected.
  const int32_t playlist = action->GetPlaylist();
  // A playlist beyond those offered is kept (an entry of its own), so that
  // OK never moves the action to another playlist unasked.
  while (playlist >= 0 && cbPlaylist->count() <= playlist + 1)
    cbPlaylist->addItem(QStr(FormatMessageText(Translate("Playlist %d"), {std::to_string(cbPlaylist->count())})));
  cbPlaylist->setCurrentIndex(playlist < 0 ? 0 : playlist + 1);
}

void TBaseActionConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IAction> action = Action();
  if (!action) return;
  action->SetTitle(StdStr(edTitle->text()));
  action->SetUseVariables(cbUseVariables->isChecked());
  // Counts the seconds from midnight to the picked time, so 00:01:30 gives 90, which the backward
  // button turns into -90.
  const int32_t seconds = QTime(0, 0).secsTo(dtkTimeOffset->time());
  action->SetTimeOffset(rbTimeOffsetBackward->isChecked() ? -seconds : seconds);
  // The reverse of the index rule in DoLoad: the first entry, or no selection, is stored as -1,
  // and index 3 as playlist 2.
  action->SetPlaylist(cbPlaylist->currentIndex() <= 0 ? -1 : cbPlaylist->currentIndex() - 1);
}

// ---------------------------------------------------------------------------
// TActionListActionConfigForm

TActionListActionConfigForm::TActionListActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iInstance) {
  QWidget* page = AddPage("Action List");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // The editor works on a list of its own. The action's nested list is written only in DoSave, so
  // leaving the form without saving does not alter it through this page.
  fEditedList = NewEditedActionList(iInstance);
  fActionListForm = static_cast<TEditActionListForm*>(FormClassOf<TEditActionListForm>().Create(page, iInstance));
  layout->addWidget(fActionListForm);
  fActionListForm->show();
  fActionListForm->SetActionList(fEditedList);
}

void TActionListActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IActionListAction> action = Supports<IActionListAction>(fObject);
  TRef<IActionList> nested = action ? action->GetActionList() : TRef<IActionList>();
  // Fills the working list from the action. If the action has no nested list, the working list
  // keeps what it holds.
  if (nested && fEditedList) fEditedList->Copy(TRef<IPersistentList>(nested.get()), true);
}

void TActionListActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IActionListAction> action = Supports<IActionListAction>(fObject);
  TRef<IActionList> nested = action ? action->GetActionList() : TRef<IActionList>();
  // The opposite direction: the contents go into the list the action already has, and that list
  // object is not exchanged.
  if (nested && fEditedList) nested->Copy(TRef<IPersistentList>(fEditedList.get()), true);
}

// ---------------------------------------------------------------------------
// TBaseStringActionConfigForm and its descendants

TBaseStringActionConfigForm::TBaseStringActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iInstance) {
  tsAction = AddPage("Action");
  // Descendants cast this layout back to QFormLayout to add or replace rows, so its type must not
  // change without them.
  auto* layout = new QFormLayout(tsAction);
  lblData = new QLabel(tsAction);
  edData = new QLineEdit(tsAction);
  layout->addRow(lblData, edData);
}

void TBaseStringActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject);
  if (!action) return;
  // The label comes from the action, which lets one form serve string actions with different kinds
  // of data. Both lblData and edData must exist here; a descendant that removes them has to bypass
  // this method.
  lblData->setText(QStr(action->GetDataCaption() + ":"));
  edData->setText(QStr(action->GetData()));
}

void TBaseStringActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  if (TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject))
    action->SetData(StdStr(edData->text()));
}

TBaseFileActionConfigForm::TBaseFileActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseStringActionConfigForm(iOwner, iInstance) {
  auto* layout = static_cast<QFormLayout*>(tsAction->layout());
  // removeRow also deletes the label and the edit of the base form. Both pointers are therefore
  // set to new widgets at once, and the base DoLoad and DoSave go on working through them.
  layout->removeRow(0);
  lblData = new QLabel(tsAction);
  edData = new QLineEdit(tsAction);
  layout->addRow(lblData, WithBrowseButton(tsAction, edData, btnBrowse));
  QObject::connect(btnBrowse, &QToolButton::clicked, this, [this] { RunGUICommand([this] { BrowseClicked(); }); });
}

void TBaseFileActionConfigForm::BrowseClicked() {
  TRef<IBaseFileAction> action = Supports<IBaseFileAction>(fObject);
  TFileDialogRequest request;
  request.Title = StdStr(windowTitle());
  request.Filter = action ? action->GetFilter() : std::string("All files|*.*");
  const std::string current = StdStr(edData->text());
  // The folder is the part before the last slash: "/music/news/a.mp3" opens in "/music/news". A
  // name without a slash leaves the directory of the request unset.
  const size_t slash = current.find_last_of('/');
  if (slash != std::string::npos) request.Directory = current.substr(0, slash);
  request.FileName = current;
  TFileDialogAnswer answer = RunFileDialog(request);
  // A cancelled dialog leaves the typed name as it was.
  if (answer.Accepted && !answer.Files.empty()) edData->setText(QStr(answer.Files.front()));
}

TComPortActionConfigForm::TComPortActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseStringActionConfigForm(iOwner, iInstance) {
  auto* layout = static_cast<QFormLayout*>(tsAction->layout());
  cbPort = new QComboBox(tsAction);
  // The port is added below the data row of the base form, which remains in use.
  layout->addRow("Port:", cbPort);
}

void TComPortActionConfigForm::DoLoad() {
  // Emptied first so that loading again does not list the ports twice. The list has to be complete
  // before the action's port is looked up.
  cbPort->clear();
  if (TRef<ISerialPortManager> ports = fInstance ? fInstance->GetSerialPortManager() : TRef<ISerialPortManager>())
    if (TRef<IStrings> list = ports->GetPortList())
      for (int32_t i = 0; i < list->GetCount(); ++i) cbPort->addItem(QStr(list->GetItem(i)));
  TBaseStringActionConfigForm::DoLoad();
  TRef<IComPortAction> action = Supports<IComPortAction>(fObject);
  if (!action) return;
  // A port that is gone: the first one present.
  const int index = cbPort->findText(QStr(action->GetPort()), Qt::MatchFixedString);
  // Qt::MatchFixedString ignores case, so a stored "com1" finds an entry "COM1". With no ports at
  // all the index is -1.
  cbPort->setCurrentIndex(index >= 0 ? index : (cbPort->count() > 0 ? 0 : -1));
}

void TComPortActionConfigForm::DoSave() {
  TBaseStringActionConfigForm::DoSave();
  TRef<IComPortAction> action = Supports<IComPortAction>(fObject);
  // With nothing selected, as when the machine reports no ports, the action keeps its stored port.
  if (action && cbPort->currentIndex() >= 0) action->SetPort(StdStr(cbPort->currentText()));
}

TExecuteCommandActionConfigForm::TExecuteCommandActionConfigForm(QWidget* iOwner,
                                                                 const TRef<IInstanceData>& iInstance)
    : TBaseStringActionConfigForm(iOwner, iInstance) {
  auto* layout = static_cast<QFormLayout*>(tsAction->layout());
  // The base row is removed together with its widgets, so the pointers to them are cleared below.
  // DoLoad and DoSave of this class then call TBaseActionConfigForm directly, since the versions
  // in between would use these pointers.
  layout->removeRow(0);
  lblData = nullptr;
  edData = nullptr;
  cbCommand = new QComboBox(tsAction);
  cbCommand->setEditable(true);
  // Text typed by the user is accepted as the command but not added to the list when Enter is
  // pressed.
  cbCommand->setInsertPolicy(QComboBox::NoInsert);
  layout->addRow("Command:", cbCommand);
}

void TExecuteCommandActionConfigForm::DoLoad() {
  cbCommand->clear();
  if (TRef<IStrings> commands = fInstance ? fInstance->GetCommandList() : TRef<IStrings>())
    for (int32_t i = 0; i < commands->GetCount(); ++i) cbCommand->addItem(QStr(commands->GetItem(i)));
  // Skips TBaseStringActionConfigForm, whose edit does not exist here. The command text is set
  // after the list is filled, because adding the first entry to an empty box selects it and
  // changes the text.
  TBaseActionConfigForm::DoLoad();
  if (TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject))
    cbCommand->setEditText(QStr(action->GetData()));
}

void TExecuteCommandActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  // The text is stored whether it was picked from the list or typed, so commands outside the list
  // are possible.
  if (TRef<IBaseStringAction> action = Supports<IBaseStringAction>(fObject))
    action->SetData(StdStr(cbCommand->currentText()));
}

// ---------------------------------------------------------------------------
// URL and stream actions

TURLActionConfigForm::TURLActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iInstance) {
  // The page layout is a QFormLayout to which TStreamActionConfigForm adds its duration row.
  tsGeneral = AddPage("General");
  auto* layout = new QFormLayout(tsGeneral);
  edURL = new QLineEdit(tsGeneral);
  edStreamTitle = new QLineEdit(tsGeneral);
  layout->addRow("URL:", edURL);
  layout->addRow("Title:", edStreamTitle);
}

void TURLActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IURLAction> action = Supports<IURLAction>(fObject);
  if (!action) return;
  edURL->setText(QStr(action->GetURL()));
  // This is the title of the item to be played. The action's own custom title is edited on the
  // Options page through edTitle.
  edStreamTitle->setText(QStr(action->GetItemTitle()));
}

void TURLActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IURLAction> action = Supports<IURLAction>(fObject);
  if (!action) return;
  action->SetURL(StdStr(edURL->text()));
  action->SetItemTitle(StdStr(edStreamTitle->text()));
}

TStreamActionConfigForm::TStreamActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TURLActionConfigForm(iOwner, iInstance) {
  auto* layout = static_cast<QFormLayout*>(tsGeneral->layout());
  auto* duration = new QWidget(tsGeneral);
  auto* durationLayout = new QHBoxLayout(duration);
  durationLayout->setContentsMargins(0, 0, 0, 0);
  // The two buttons have a parent of their own, which makes them exclusive to each other and
  // independent of the time direction buttons on the Options page.
  rbUnlimited = new QRadioButton("unlimited", duration);
  rbDuration = new QRadioButton(duration);
  edDuration = new QLineEdit(duration);
  durationLayout->addWidget(rbUnlimited);
  durationLayout->addWidget(rbDuration);
  durationLayout->addWidget(edDuration, 1);
  layout->addRow("Duration:", duration);
  QObject::connect(rbUnlimited, &QRadioButton::toggled, this, [this] { UpdateControls(); });
  QObject::connect(rbDuration, &QRadioButton::toggled, this, [this] { UpdateControls(); });
}

// A length can be typed only while the duration button is checked.
void TStreamActionConfigForm::UpdateControls() { edDuration->setEnabled(rbDuration->isChecked()); }

void TStreamActionConfigForm::DoLoad() {
  TURLActionConfigForm::DoLoad();
  TRef<IStreamAction> action = Supports<IStreamAction>(fObject);
  const double duration = action ? action->GetDuration() : 0;
  // Zero stands for unlimited, and a missing action is treated the same way.
  if (duration == 0) {
    rbUnlimited->setChecked(true);
    edDuration->clear();
  } else {
    rbDuration->setChecked(true);
    // A duration, not a time of day: whole hours beyond a day stay (25:00:00),
    // no AM/PM, and the text reads back as the same duration when saved.
    edDuration->setText(QStr(FormatDuration("hh:nn:ss", false, duration)));
  }
  // Called explicitly because checking a button that is already checked sends no toggled signal.
  UpdateControls();
}

void TStreamActionConfigForm::DoSave() {
  TURLActionConfigForm::DoSave();
  TRef<IStreamAction> action = Supports<IStreamAction>(fObject);
  if (!action) return;
  // Unlimited is stored as 0 whatever the edit contains. A typed duration of zero therefore also
  // shows as unlimited when it is loaded again.
  action->SetDuration(rbUnlimited->isChecked() ? 0.0 : ParseDuration(StdStr(edDuration->text().trimmed())));
}

// ---------------------------------------------------------------------------
// Database actions

TDatabaseActionConfigForm::TDatabaseActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iInstance) {
  tsDatabase = AddPage("Database");
  auto* layout = new QFormLayout(tsDatabase);
  GroupBox1 = new QGroupBox("Database Connection", tsDatabase);
  auto* databaseLayout = new QVBoxLayout(GroupBox1);
  cbDatabase = new QComboBox(GroupBox1);
  databaseLayout->addWidget(cbDatabase);
  layout->addRow(GroupBox1);
  gbSubPlaylist = new QGroupBox("Sub-Playlist", tsDatabase);
  auto* subPlaylistLayout = new QVBoxLayout(gbSubPlaylist);
  cbSubPlaylist = new QComboBox(gbSubPlaylist);
  subPlaylistLayout->addWidget(cbSubPlaylist);
  layout->addRow(gbSubPlaylist);
  // The activated signal comes only from a choice by the user, not from setCurrentIndex, so DoLoad
  // has to call cbDatabaseChange itself.
  QObject::connect(cbDatabase, qOverload<int>(&QComboBox::activated), this,
                   [this] { RunGUICommand([this] { cbDatabaseChange(); }); });
}

// The test DoLoad applies to each database before offering it; here all of them pass.
bool TDatabaseActionConfigForm::SupportsDatabase(const TRef<IDatabase>&) { return true; }

void TDatabaseActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  cbDatabase->clear();
  // fDatabases runs parallel to the rows of cbDatabase: the entry at an index belongs to the row
  // at that index. Both are cleared together, and each row added below gets its entry.
  fDatabases.clear();
  TRef<IDatabaseAction> action = Supports<IDatabaseAction>(fObject);
  const std::string wanted = action ? action->GetDatabaseID() : std::string();
  int selected = -1;
  if (TRef<IDatabaseList> databases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>())
    for (int32_t i = 0; i < databases->GetCount(); ++i) {
      TRef<IDatabase> database = databases->GetItem(i);
      if (!database || !SupportsDatabase(database)) continue;
      const std::string id = database->GetUniqueID();
      // The ID is stored as the row's data, from which DoSave reads it; the caption is only for
      // display.
      cbDatabase->addItem(QStr(database->GetCaption()), QStr(id));
      fDatabases.push_back(database);
      // The action's own database wins over the instance's first.
      if (i == 0 || (!wanted.empty() && id == wanted)) selected = cbDatabase->count() - 1;
    }
  // A database that is not configured here is kept under its ID.
  if (!wanted.empty() && cbDatabase->findData(QStr(wanted)) < 0) {
    cbDatabase->addItem(QStr(wanted + " (" + Translate("not configured") + ")"), QStr(wanted));
    // The null entry keeps the two lists in step and tells cbDatabaseChange that there is no
    // database to ask. As the row still carries the wanted ID, saving leaves the action's database
    // unchanged.
    fDatabases.push_back(nullptr);
    selected = cbDatabase->count() - 1;
  }
  cbDatabase->setCurrentIndex(selected);
  // The sub-playlists depend on the selected database, so they are filled before the action's
  // choice is set. That choice is limited to the entries present: with 65 entries, 70 selects
  // index 64.
  cbDatabaseChange();
  if (action && cbSubPlaylist->count() > 0)
    cbSubPlaylist->setCurrentIndex(std::clamp<int>(action->GetSubPlaylist(), 0, cbSubPlaylist->count() - 1));
}

void TDatabaseActionConfigForm::cbDatabaseChange() {
  // Refilling an empty box selects its first entry, so choosing another database starts again at
  // its first sub-playlist.
  cbSubPlaylist->clear();
  const int index = cbDatabase->currentIndex();
  if (index < 0) {
    gbSubPlaylist->setVisible(false);
    return;
  }
  TRef<IStrings> names;
  // Rows for databases that are configured have a reference here, and such a database names its
  // own sub-playlists.
  if (size_t(index) < fDatabases.size() && fDatabases[size_t(index)]) {
    names = fDatabases[size_t(index)]->GetSubPlaylists();
  } else {
    // A database not configured here: the sub-playlists every own database
    // offers until it has read its own.
    names = TRef<IStrings>(new TStringsAdapter());
    names->Add(Translate("Master Playlist"));
    // Together with the master entry this makes 65 names, in which the index of a category equals
    // its number: "Category 5" is index 5.
    for (int i = 1; i <= 64; ++i) names->Add(FormatMessageText(Translate("Category %d"), {std::to_string(i)}));
  }
  for (int32_t i = 0; names && i < names->GetCount(); ++i) cbSubPlaylist->addItem(QStr(names->GetItem(i)));
  // A choice among fewer than two entries is no choice, so the group is hidden. A single entry is
  // still selected and is saved as index 0.
  gbSubPlaylist->setVisible(cbSubPlaylist->count() >= 2);
}

void TDatabaseActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IDatabaseAction> action = Supports<IDatabaseAction>(fObject);
  if (!action) return;
  // Takes the ID from the row's data. With no row selected the ID is cleared.
  action->SetDatabaseID(cbDatabase->currentIndex() >= 0 ? StdStr(cbDatabase->currentData().toString())
                                                        : std::string());
  action->SetSubPlaylist(cbSubPlaylist->currentIndex());
}

TDatabasePlaylistActionConfigForm::TDatabasePlaylistActionConfigForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TDatabaseActionConfigForm(iOwner, iInstance) {
  auto* group = new QGroupBox("Playlist Options", tsDatabase);
  auto* groupLayout = new QVBoxLayout(group);
  clbOptions = new QListWidget(group);
  // One row per option in the order of the enumeration. DoLoad and DoSave turn the row number
  // straight into a TPlaylistActionOption, so rows must not be sorted or left out.
  for (std::string_view caption : TEnumCaptions<TPlaylistActionOption>::Captions) {
    auto* row = new QListWidgetItem(QStr(Translate(std::string(caption))), clbOptions);
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // An item shows a check box only once it has a check state, so the state is set here and not
    // left to DoLoad.
    row->setCheckState(Qt::Unchecked);
  }
  groupLayout->addWidget(clbOptions);
  static_cast<QFormLayout*>(tsDatabase->layout())->addRow(group);
}

void TDatabasePlaylistActionConfigForm::DoLoad() {
  TDatabaseActionConfigForm::DoLoad();
  TRef<IDatabasePlaylistAction> action = Supports<IDatabasePlaylistAction>(fObject);
  // Without a suitable action the set is empty, which unchecks the rows and so removes what an
  // earlier load left checked.
  const TPlaylistActionOptions options = action ? action->GetPlaylistOptions() : TPlaylistActionOptions();
  for (int row = 0; row < clbOptions->count(); ++row)
    clbOptions->item(row)->setCheckState(options.Contains(TPlaylistActionOption(row)) ? Qt::Checked : Qt::Unchecked);
}

void TDatabasePlaylistActionConfigForm::DoSave() {
  TDatabaseActionConfigForm::DoSave();
  TRef<IDatabasePlaylistAction> action = Supports<IDatabasePlaylistAction>(fObject);
  if (!action) return;
  // The set is built anew from the rows and replaces the old one, so an unchecked option is
  // dropped.
  TPlaylistActionOptions options;
  for (int row = 0; row < clbOptions->count(); ++row)
    if (clbOptions->item(row)->checkState() == Qt::Checked) options.Include(TPlaylistActionOption(row));
  action->SetPlaylistOptions(options);
}

// ---------------------------------------------------------------------------
// TDownloadFileActionConfigForm

TDownloadFileActionConfigForm::TDownloadFileActionConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseActionConfigForm(iOwner, iInstance) {
  tsGeneral = AddPage("General");
  auto* layout = new QVBoxLayout(tsGeneral);
  auto* source = new QGroupBox("Source URL", tsGeneral);
  auto* sourceLayout = new QVBoxLayout(source);
  edURL = new QLineEdit(source);
  sourceLayout->addWidget(edURL);
  layout->addWidget(source);
  auto* authentication = new QGroupBox("Authentication (if required)", tsGeneral);
  auto* authenticationLayout = new QFormLayout(authentication);
  edUser = new QLineEdit(authentication);
  edPassword = new QLineEdit(authentication);
  // This hides the text on the screen only; text() still returns what was typed, which is what
  // DoSave stores.
  edPassword->setEchoMode(QLineEdit::Password);
  authenticationLayout->addRow("User:", edUser);
  authenticationLayout->addRow("Password:", edPassword);
  layout->addWidget(authentication);
  auto* destination = new QGroupBox("Destination Filename", tsGeneral);
  auto* destinationLayout = new QVBoxLayout(destination);
  edLocalFilename = new QLineEdit(destination);
  // The edit is created in the group box and then moved into the row with its button.
  destinationLayout->addWidget(WithBrowseButton(destination, edLocalFilename, btnBrowse));
  layout->addWidget(destination);
  layout->addStretch(1);
  QObject::connect(btnBrowse, &QToolButton::clicked, this, [this] { RunGUICommand([this] { BrowseClicked(); }); });
}

void TDownloadFileActionConfigForm::BrowseClicked() {
  TFileDialogRequest request;
  // Asks for a name to write to, as the destination need not exist yet. The dialog only picks the
  // name and nothing is downloaded here.
  request.Save = true;
  request.Title = Translate("Destination Filename");
  request.Filter = "Any file|*.*";
  request.FileName = StdStr(edLocalFilename->text());
  TFileDialogAnswer answer = RunFileDialog(request);
  if (answer.Accepted && !answer.Files.empty()) edLocalFilename->setText(QStr(answer.Files.front()));
}

void TDownloadFileActionConfigForm::DoLoad() {
  TBaseActionConfigForm::DoLoad();
  TRef<IDownloadFileAction> action = Supports<IDownloadFileAction>(fObject);
  // Without a download action the fields stay as they are.
  if (!action) return;
  edURL->setText(QStr(action->GetURL()));
  edUser->setText(QStr(action->GetUser()));
  edPassword->setText(QStr(action->GetPassword()));
  edLocalFilename->setText(QStr(action->GetLocalFilename()));
}

void TDownloadFileActionConfigForm::DoSave() {
  TBaseActionConfigForm::DoSave();
  TRef<IDownloadFileAction> action = Supports<IDownloadFileAction>(fObject);
  if (!action) return;
  // The four values are stored as entered, with no trimming and no check of the URL or the path.
  action->SetURL(StdStr(edURL->text()));
  action->SetUser(StdStr(edUser->text()));
  action->SetPassword(StdStr(edPassword->text()));
  action->SetLocalFilename(StdStr(edLocalFilename->text()));
}

// ---------------------------------------------------------------------------
// Cue-data markers

TMillisecondsSpinBox::TMillisecondsSpinBox(QWidget* iParent) : QSpinBox(iParent) { setRange(0, 999); }

QString TMillisecondsSpinBox::textFromValue(int iValue) const {
  // Pads to three digits, so 7 reads "007" and looks like the fraction after the seconds. The
  // range of 0 to 999 keeps the text at exactly three digits.
  return QString::asprintf("%.3d", iValue);
}

TBaseCueDataItemConfigForm::TBaseCueDataItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle("Edit Cue Data");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  tsGeneral = new QWidget(pcPages);
  pcPages->addTab(tsGeneral, "General");
  auto* page = new QFormLayout(tsGeneral);
  auto* time = new QWidget(tsGeneral);
  auto* timeLayout = new QHBoxLayout(time);
  timeLayout->setContentsMargins(0, 0, 0, 0);
  dtpTime = new QTimeEdit(time);
  // The picker stops at seconds; the spin box beside it holds the remaining milliseconds.
  dtpTime->setDisplayFormat("HH:mm:ss");
  edMilliseconds = new TMillisecondsSpinBox(time);
  timeLayout->addWidget(dtpTime);
  timeLayout->addWidget(edMilliseconds);
  timeLayout->addStretch(1);
  page->addRow("Time:", time);
}

void TBaseCueDataItemConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<ICueDataItem> marker = Supports<ICueDataItem>(fObject);
  if (!marker) return;
  // The controls cannot show a negative position, so it is raised to 0.
  const double position = std::max(0.0, double(marker->GetPosition()));
  const TDateTimeParts parts = DecodeDateTime(SecondsToDateTime(position));
  // Rounded to whole milliseconds, as the two controls show it.
  const double totalMs = std::round(position * 1000.0);
  // The picker covers one day only, so whole days are kept aside for DoSave. A position of 90061.5
  // seconds is 90,061,500 ms: one whole day, then 01:01:01 in the picker and 500 in the spin box.
  fWholeDays = std::floor(totalMs / 86400000.0);
  dtpTime->setTime(QTime(parts.Hour, parts.Minute, parts.Second));
  edMilliseconds->setValue(parts.MilliSecond);
}

void TBaseCueDataItemConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<ICueDataItem> marker = Supports<ICueDataItem>(fObject);
  if (!marker) return;
  const QTime time = dtpTime->time();
  // The integer division drops any milliseconds within the picker's time, as they come from the
  // spin box alone. 01:01:01 and 500 give 3,661,500 ms; with one whole day added that is
  // 90,061,500 ms, or 90061.5 seconds again.
  const double ms = double(time.msecsSinceStartOfDay() / 1000 * 1000) + edMilliseconds->value();
  marker->SetPosition((fWholeDays * 86400000.0 + ms) / 1000.0);
}

TTrackCueDataItemConfigForm::TTrackCueDataItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseCueDataItemConfigForm(iOwner, iInstance) {
  // The track fields go below the time row, on the same page as the base form's controls.
  auto* page = static_cast<QFormLayout*>(tsGeneral->layout());
  edTitle = new QLineEdit(tsGeneral);
  edArtist = new QLineEdit(tsGeneral);
  edFilename = new QLineEdit(tsGeneral);
  edDatabaseID = new QLineEdit(tsGeneral);
  page->addRow("Title:", edTitle);
  page->addRow("Artist:", edArtist);
  page->addRow("Filename:", edFilename);
  page->addRow("ID:", edDatabaseID);
}

void TTrackCueDataItemConfigForm::DoLoad() {
  // The base loads the position; the rest applies only if the marker is also a track.
  TBaseCueDataItemConfigForm::DoLoad();
  TRef<ITrackCueDataItem> track = Supports<ITrackCueDataItem>(fObject);
  if (!track) return;
  edTitle->setText(QStr(track->GetTitle()));
  edArtist->setText(QStr(track->GetArtist()));
  edFilename->setText(QStr(track->GetFilename()));
  edDatabaseID->setText(QStr(track->GetDatabaseID()));
}

void TTrackCueDataItemConfigForm::DoSave() {
  // Writes the position first, so a marker that is not a track still gets its time saved.
  TBaseCueDataItemConfigForm::DoSave();
  TRef<ITrackCueDataItem> track = Supports<ITrackCueDataItem>(fObject);
  if (!track) return;
  track->SetTitle(StdStr(edTitle->text()));
  track->SetArtist(StdStr(edArtist->text()));
  track->SetFilename(StdStr(edFilename->text()));
  track->SetDatabaseID(StdStr(edDatabaseID->text()));
}

// ---------------------------------------------------------------------------
// TStandardAttributeConfigForm

TStandardAttributeConfigForm::TStandardAttributeConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle("Edit Standard Attribute");
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* general = new QGroupBox("General", pnlMain);
  auto* generalLayout = new QFormLayout(general);
  edName = new QLineEdit(general);
  cbKind = new QComboBox(general);
  // The order is that of TAttributeKind, because the index is converted to the kind and back
  // without a table. A new kind needs its caption at the matching place.
  for (const char* caption : {"Single-line text field", "Text field with drop-down option list", "Option list",
                              "Multi-line text field", "Checkbox", "Date", "Time", "Date and time"})
    cbKind->addItem(QStr(Translate(caption)));
  generalLayout->addRow("Name:", edName);
  generalLayout->addRow("Kind:", cbKind);
  layout->addWidget(general);
  auto* values = new QGroupBox("Values (one per line)", pnlMain);
  auto* valuesLayout = new QVBoxLayout(values);
  mmValues = new QPlainTextEdit(values);
  valuesLayout->addWidget(mmValues);
  layout->addWidget(values, 1);
}

void TStandardAttributeConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(fObject);
  if (!attribute) return;
  edName->setText(QStr(attribute->GetName()));
  cbKind->setCurrentIndex(int(attribute->GetKind()));
  QStringList lines;
  if (TRef<IStrings> list = attribute->GetValues())
    for (int32_t i = 0; i < list->GetCount(); ++i) lines << QStr(list->GetItem(i));
  // One line for each value. An attribute without a list leaves the field empty.
  mmValues->setPlainText(lines.join('\n'));
}

void TStandardAttributeConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IStandardAttribute> attribute = Supports<IStandardAttribute>(fObject);
  if (!attribute) return;
  attribute->SetName(StdStr(edName->text()));
  // With no kind selected the attribute keeps the one it has.
  if (cbKind->currentIndex() >= 0) attribute->SetKind(TAttributeKind(cbKind->currentIndex()));
  if (TRef<IStrings> list = attribute->GetValues()) {
    // The attribute's own list is emptied and refilled in place. "a", "b" and a final line break
    // give two values.
    list->Clear();
    QString text = mmValues->toPlainText();
    // A memo's last line break ends the last value; it adds none.
    if (text.endsWith('\n')) text.chop(1);
    // Splitting an empty text would give one empty value, so an empty field is left out and the
    // attribute ends up with no values. Empty lines between others do become empty values.
    if (!text.isEmpty())
      for (const QString& line : text.split('\n')) list->Add(StdStr(line));
  }
}

// ---------------------------------------------------------------------------

void RegisterActionConfigForms(const TRef<IFactory>& iFactory) {
  // Each form is registered through an adapter under the one interface ID for configuration forms.
  // A new action or marker form has to be added to this list to be registered with the others.
  auto add = [&](const TInstanceFormClass& iClass) {
    iFactory->RegisterClass(IConfigFormAdapter::IID, iClass.CreateAdapter(), 0);
  };
  add(FormClassOf<TBaseActionConfigForm>());
  add(FormClassOf<TActionListActionConfigForm>());
  add(FormClassOf<TBaseFileActionConfigForm>());
  add(FormClassOf<TBaseStringActionConfigForm>());
  add(FormClassOf<TComPortActionConfigForm>());
  add(FormClassOf<TURLActionConfigForm>());
  add(FormClassOf<TStreamActionConfigForm>());
  add(FormClassOf<TDatabaseActionConfigForm>());
  add(FormClassOf<TDatabasePlaylistActionConfigForm>());
  add(FormClassOf<TExecuteCommandActionConfigForm>());
  add(FormClassOf<TDownloadFileActionConfigForm>());
  add(FormClassOf<TBaseCueDataItemConfigForm>());
  add(FormClassOf<TTrackCueDataItemConfigForm>());
}

void RegisterStandardAttributeConfigForm(const TRef<IFactory>& iFactory) {
  // Kept apart from the list above, so a caller that wants this form has to register it as well.
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TStandardAttributeConfigForm>().CreateAdapter(), 0);
}

}  // namespace tessaron
