/*
 * Edits the configuration of a music database: storages, stations, sub-playlists, the playlist
 * generator's settings, artist groups and attribute lists. Changes to storages and stations are
 * sent to the database at once through Request, while the other pages are collected in members and
 * controls and written by btnOkClick, so Cancel discards only those. fWritable, true for
 * administrators, guards every change, and fFilling keeps the code's own writes to the station and
 * sub-playlist views from being taken for user edits. The changed flags decide what OK sends and
 * whether it shows the restart note. The two small dialogs only change the object they are given;
 * their callers send or keep it.
 */
#include "dbgui/DBAdminConfigForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "app/StandardAttributes.h"
#include "db/DBTypes.h"
#include "db/SQLDBRouteHelpers.h"
#include "editors/EditAttributes.h"
#include "framework/FileHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIEnumSet.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

namespace {


QPushButton* Button(QWidget* iParent, const char* iIcon, const char* iCaption) {
  return new QPushButton(ThemeIcon(iIcon), QStr(Translate(iCaption)), iParent);
}

// OK and Cancel at the right end of a dialog's layout.
void AddOkCancel(QDialog* iDialog, QBoxLayout* iLayout, QPushButton*& oOk, QPushButton*& oCancel) {
  // Only Cancel is connected here. OK is handed back unconnected, since each caller has to save or
  // check before it accepts the dialog.
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  oOk = Button(iDialog, "dialog-ok", "OK");
  oCancel = Button(iDialog, "dialog-cancel", "Cancel");
  oOk->setDefault(true);
  row->addWidget(oOk);
  row->addWidget(oCancel);
  iLayout->addLayout(row);
  QObject::connect(oCancel, &QPushButton::clicked, iDialog, &QDialog::reject);
}

// A row of buttons under a list.
QHBoxLayout* ButtonRow(QBoxLayout* iLayout) {
  // The empty row joins the layout at once and is owned by it; callers add their buttons
  // afterwards.
  auto* row = new QHBoxLayout();
  iLayout->addLayout(row);
  return row;
}

// Sends a click through RunGUICommand, which matters because several handlers here throw EMessage
// to report a problem. The handler is copied into the connection, so it may be a temporary, and
// the connection ends when iContext is destroyed.
template <class F>
void OnClick(QPushButton* iButton, QObject* iContext, F iHandler) {
  QObject::connect(iButton, &QPushButton::clicked, iContext, [iHandler] { RunGUICommand(iHandler); });
}

// The sub-playlist grid shows this text and gives it back to ParseTargetDuration when the cell is
// edited, so the format must stay one that function reads.
std::string DurationText(int64_t iSeconds) { return FormatDuration("hh:nn:ss", false, double(iSeconds)); }

// Strips trailing slashes but keeps a lone one, so "/music//" becomes "/music" while "/" and an
// empty path stay as they are.
std::string Folder(std::string iPath) {
  while (iPath.size() > 1 && iPath.back() == '/') iPath.pop_back();
  return iPath;
}

}  // namespace

// Reads seconds, m:ss or h:mm:ss by multiplying the running total by 60 before adding each part:
// "1:02:30" goes 1, 62, 3750. A fraction of a second is cut off, so "90.5" gives 90. oSeconds is
// written only on success, so a caller's value survives a failed parse.
bool ParseTargetDuration(const std::string& iText, int64_t& oSeconds) {
  const std::string text = Trim(iText);
  if (text.empty()) return false;
  double total = 0;
  size_t start = 0;
  int parts = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty part comes from a leading, trailing or doubled colon, so ":30", "1:" and "1::30"
    // are refused.
    if (part.empty()) return false;
    // Both separators are let through for either decimal style; signs, exponents and inner blanks
    // are not, so "-5" and "1e3" fail.
    for (char c : part)
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',')) return false;
    // No part can carry a minus sign at this point, so -1 can only mean that the conversion
    // failed.
    const double value = StrToFloatAnySepDef(part, -1);
    if (value < 0) return false;
    // Only the last part may have a fraction; minutes and seconds after the
    // first part stay below 60.
    total = total * 60 + value;
    ++parts;
    if (colon == std::string::npos) break;
    if (part.find_first_of(".,") != std::string::npos) return false;
    start = colon + 1;
  }
  // A fourth part is refused, as in "1:2:3:4". The upper limit keeps the cast to int64_t below
  // within range, since a long run of digits can give a double far beyond it.
  if (parts > 3 || !std::isfinite(total) || total > 1e12) return false;
  oSeconds = int64_t(std::floor(total));
  return true;
}

// ---- TAdminStoragesEditForm --------------------------------------------------------------

TAdminStoragesEditForm::TAdminStoragesEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iStorage,
                                               const TRef<IDBConnection>& iDatabase,
                                               const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fStorage(iStorage), fDatabase(iDatabase), fInstance(iInstance) {
  // Edits the storage object in place: the fields are filled from it here and written back by Save
  // on OK. Without a storage the fields start empty and Save does nothing.
  setWindowTitle(QStr(Translate("Edit Storage")));
  resize(520, 240);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  layout->addLayout(form);
  // Creates an edit with a browse button beside it, hands both out through the references and
  // returns the row, so that it can be passed straight to addRow.
  auto withButton = [&](QLineEdit*& oEdit, QPushButton*& oButton) {
    auto* row = new QHBoxLayout();
    oEdit = new QLineEdit(this);
    oButton = Button(this, "folder-open", "...");
    row->addWidget(oEdit, 1);
    row->addWidget(oButton);
    return row;
  };
  edName = new QLineEdit(this);
  form->addRow(QStr(Translate("Name:")), edName);
  edDescription = new QLineEdit(this);
  form->addRow(QStr(Translate("Description:")), edDescription);
  form->addRow(QStr(Translate("Default location:")), withButton(edDefaultLocation, btnSelectDefaultLocation));
  edOverrideLocation = new QLineEdit(this);
  // Shown for information and never saved. Its text still matters, because ImportBase prefers it
  // over the default location.
  edOverrideLocation->setReadOnly(true);
  form->addRow(QStr(Translate("Local Folder:")), edOverrideLocation);
  form->addRow(QStr(Translate("Import Folder:")), withButton(edImportFolder, btnSelectImportFolder));
  layout->addStretch(1);
  AddOkCancel(this, layout, btnOk, btnCancel);

  if (fStorage) {
    edName->setText(QStr(fStorage->FindString("Name", "")));
    edDescription->setText(QStr(fStorage->FindString("Description", "")));
    edDefaultLocation->setText(QStr(fStorage->FindString("DefaultLocation", "")));
    edImportFolder->setText(QStr(fStorage->FindString("ImportFolder", "")));
  }
  // Without a database or administrator rights the fields only display. OK stays usable then;
  // btnStorageEditClick drops the result for a user who may not write.
  const bool admin = fDatabase && fDatabase->GetUserLevel() == ulAdmin;
  for (QWidget* w : {static_cast<QWidget*>(edName), static_cast<QWidget*>(edDescription),
                     static_cast<QWidget*>(edDefaultLocation), static_cast<QWidget*>(edImportFolder),
                     static_cast<QWidget*>(btnSelectDefaultLocation), static_cast<QWidget*>(btnSelectImportFolder)})
    w->setEnabled(admin);
  QObject::connect(edDefaultLocation, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  OnClick(btnSelectDefaultLocation, this, [this] { btnSelectDefaultLocationClick(); });
  OnClick(btnSelectImportFolder, this, [this] { btnSelectImportFolderClick(); });
  // Save comes before accept so that the storage already holds the new values when the caller's
  // exec returns.
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] {
    Save();
    accept();
  });
  // The fields were filled before textChanged was connected, so the first state of OK has to be
  // set by hand.
  UpdateOk();
}

// To be called before the dialog is run, as the text decides which folder import folders are taken
// relative to. An empty value leaves the default location as the base.
void TAdminStoragesEditForm::SetOverrideLocation(const std::string& iValue) {
  edOverrideLocation->setText(QStr(iValue));
}

// A location of blanks counts as empty. The other fields may stay empty.
void TAdminStoragesEditForm::UpdateOk() { btnOk->setEnabled(!edDefaultLocation->text().trimmed().isEmpty()); }

void TAdminStoragesEditForm::btnSelectDefaultLocationClick() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, QStr(Translate("Default location")), edDefaultLocation->text());
  if (folder.isEmpty()) return;
  edDefaultLocation->setText(folder);
  // Proposes the folder's last part as the name, "Music" for "/data/Music", but keeps a name
  // already entered. Trailing slashes go first, since the last part would otherwise be empty.
  if (edName->text().trimmed().isEmpty()) edName->setText(QStr(ExtractFileName(Folder(StdStr(folder)))));
}

// The folder that the import folder is relative to: the local folder if there is one, otherwise
// the default location.
std::string TAdminStoragesEditForm::ImportBase() const {
  const std::string local = StdStr(edOverrideLocation->text());
  return local.empty() ? StdStr(edDefaultLocation->text()) : local;
}

void TAdminStoragesEditForm::btnSelectImportFolderClick() {
  const std::string base = ImportBase();
  if (base.empty()) throw EMessage(Translate("Please select a default location first."));
  // Opens at the present import folder, or at the base itself while none is set. A cancelled
  // dialog returns an empty string and changes nothing.
  const QString folder =
      QFileDialog::getExistingDirectory(this, QStr(Translate("Import folder")),
                                        QStr(IncludeTrailingPathDelimiter(base) + StdStr(edImportFolder->text())));
  if (!folder.isEmpty()) SetImportFolderFromChosen(StdStr(folder));
}

void TAdminStoragesEditForm::SetImportFolderFromChosen(const std::string& iFolder) {
  // Both paths end in exactly one delimiter before the comparison, so that whole folder names are
  // compared. With the base "/data/music/", the choice "/data/music/in/new" is stored as "in/new",
  // "/data/music2" is refused, and the base itself gives an empty import folder.
  const std::string base = IncludeTrailingPathDelimiter(Folder(ImportBase()));
  const std::string chosen = IncludeTrailingPathDelimiter(Folder(iFolder));
  // A folder outside the base cannot be named relative to it.
  if (chosen.rfind(base, 0) != 0)
    throw EMessage(FormatMessageText(Translate("The import folder must lie inside \"%s\"."), {base}));
  edImportFolder->setText(QStr(Folder(chosen.substr(base.size()))));
  if (edImportFolder->text() == "/") edImportFolder->clear();
}

// Changes only the object in memory. Sending it to the database is up to the caller, which does so
// after the dialog was accepted.
void TAdminStoragesEditForm::Save() {
  if (!fStorage) return;
  fStorage->SetString("Name", StdStr(edName->text()));
  fStorage->SetString("Description", StdStr(edDescription->text()));
  fStorage->SetString("DefaultLocation", StdStr(edDefaultLocation->text()));
  fStorage->SetString("ImportFolder", StdStr(edImportFolder->text()));
}

// ---- TDBAdminArtistGroupEditForm ---------------------------------------------------------

TDBAdminArtistGroupEditForm::TDBAdminArtistGroupEditForm(QWidget* iOwner, const TRef<IPersistentArray>& iArtists)
    : QDialog(iOwner), fArtists(iArtists) {
  // Works on the caller's array itself: the names are listed one per line here, and the array
  // changes only when OK calls Save. Cancel therefore leaves the group as it was.
  setWindowTitle(QStr(Translate("Edit Artist Group")));
  resize(420, 360);
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(QStr(Translate("Artists within the same group will be treated as the same artist by the "
                                         "artist separation rules. Enter one artist name per line.")),
                          this);
  note->setWordWrap(true);
  layout->addWidget(note);
  memArtists = new QPlainTextEdit(this);
  layout->addWidget(memArtists, 1);
  AddOkCancel(this, layout, btnOk, btnCancel);
  QStringList lines;
  if (fArtists)
    for (int32_t i = 0; i < fArtists->GetCount(); ++i)
      if (TRef<IPersistentString> name = fArtists->GetItem(i)->AsString()) lines << QStr(name->GetValue());
  memArtists->setPlainText(lines.join('\n'));
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] {
    Save();
    accept();
  });
}

// Rebuilds the array from the text instead of matching old and new names. Lines are trimmed and
// blank ones dropped, while order and duplicates are kept; a text without names leaves an empty
// group.
void TDBAdminArtistGroupEditForm::Save() {
  if (!fArtists) return;
  fArtists->Clear();
  for (const QString& line : memArtists->toPlainText().split('\n')) {
    const std::string name = Trim(StdStr(line));
    if (!name.empty()) fArtists->AddString(name);
  }
}

// Asks for the names anew each time the list opens, because they can change while the dialog is
// up. Refilling the items disturbs the edit text, so it is remembered and put back, including a
// name that is not in the list. The blank first entry lets the user choose no attribute.
void TAttributeNameComboBox::showPopup() {
  if (OnListNames) {
    const QString current = currentText();
    clear();
    addItem(QString());
    addItems(OnListNames());
    setCurrentText(current);
  }
  QComboBox::showPopup();
}

// ---- TDBAdminConfigForm ------------------------------------------------------------------

TDBAdminConfigForm::TDBAdminConfigForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                       const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase) {
  setWindowTitle(QStr(Translate("Database Configuration")));
  // Wide enough for the six page tabs in one row.
  resize(880, 600);
  // Has to be set before the pages are filled: LoadStations and ShowSubPlaylists consult it when
  // they make their cells editable.
  fWritable = fDatabase->GetUserLevel() == ulAdmin;
  // One hour in seconds, for rows the database sends nothing about; entries without a
  // "TargetDuration" get the same value below.
  fSubPlaylistDurations.fill(3600);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  layout->addWidget(pcMain, 1);

  // Storages.
  tsStorages = new QWidget(pcMain);
  auto* storages = new QVBoxLayout(tsStorages);
  fStoragesTreeView = new QTreeWidget(tsStorages);
  fStoragesTreeView->setColumnCount(5);
  fStoragesTreeView->setHeaderLabels({QStr(Translate("Name")), QStr(Translate("Description")),
                                      QStr(Translate("Default location")), QStr(Translate("Import folder")),
                                      QStr(Translate("Items"))});
  fStoragesTreeView->setRootIsDecorated(false);
  fStoragesTreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
  storages->addWidget(fStoragesTreeView, 1);
  QHBoxLayout* storageButtons = ButtonRow(storages);
  btnStorageAdd = Button(tsStorages, "list-add", "Add...");
  btnStorageRemove = Button(tsStorages, "list-remove", "Remove");
  btnStorageEdit = Button(tsStorages, "document-edit", "Edit...");
  storageButtons->addWidget(btnStorageAdd);
  storageButtons->addWidget(btnStorageRemove);
  storageButtons->addWidget(btnStorageEdit);
  storageButtons->addStretch(1);
  pcMain->addTab(tsStorages, ThemeIcon("drive-harddisk"), QStr(Translate("Storages")));

  // Stations.
  tsStations = new QWidget(pcMain);
  auto* stations = new QVBoxLayout(tsStations);
  lvStations = new QTreeWidget(tsStations);
  lvStations->setColumnCount(2);
  lvStations->setHeaderLabels({QStr(Translate("ID")), QStr(Translate("Name"))});
  lvStations->setRootIsDecorated(false);
  lvStations->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  stations->addWidget(lvStations, 1);
  QHBoxLayout* stationButtons = ButtonRow(stations);
  btnStationAdd = Button(tsStations, "list-add", "Add...");
  btnStationRemove = Button(tsStations, "list-remove", "Remove");
  btnStationRename = Button(tsStations, "edit-rename", "Rename...");
  stationButtons->addWidget(btnStationAdd);
  stationButtons->addWidget(btnStationRemove);
  stationButtons->addWidget(btnStationRename);
  stationButtons->addStretch(1);
  pcMain->addTab(tsStations, ThemeIcon("network-wireless"), QStr(Translate("Stations")));

  // Sub-playlists.
  tsSubPlaylists = new QWidget(pcMain);
  auto* subPlaylists = new QVBoxLayout(tsSubPlaylists);
  // One fixed row for each possible sub-playlist, where the row number is its ID. The name, group
  // and duration arrays are indexed by the same number.
  grdSubPlaylists = new QTableWidget(SubPlaylistCount, 4, tsSubPlaylists);
  grdSubPlaylists->setHorizontalHeaderLabels(
      {QStr(Translate("ID")), QStr(Translate("Name")), QStr(Translate("Group")), QStr(Translate("Target Duration"))});
  grdSubPlaylists->verticalHeader()->setVisible(false);
  grdSubPlaylists->verticalHeader()->setDefaultSectionSize(grdSubPlaylists->fontMetrics().height() + 8);
  grdSubPlaylists->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  grdSubPlaylists->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  grdSubPlaylists->setColumnWidth(0, 40);
  grdSubPlaylists->setColumnWidth(3, 120);
  subPlaylists->addWidget(grdSubPlaylists, 1);
  pcMain->addTab(tsSubPlaylists, ThemeIcon("view-media-playlist"), QStr(Translate("Sub-Playlists")));

  // The playlist generator.
  tsScheduler = new QWidget(pcMain);
  auto* scheduler = new QVBoxLayout(tsScheduler);
  auto* settings = new QGroupBox(QStr(Translate("Settings")), tsScheduler);
  auto* grid = new QGridLayout(settings);
  // Builds one rule's row and hands out its two boxes. Hours go up to 168, a full week. QSpinBox
  // clamps what is set, so a stored 200 would show as 168.
  auto separation = [&](int iRow, const char* iLabel, QSpinBox*& oHours, QSpinBox*& oPenalty) {
    grid->addWidget(new QLabel(QStr(Translate(iLabel)), settings), iRow, 0);
    oHours = new QSpinBox(settings);
    oHours->setRange(0, 168);
    oHours->setSuffix(QStr(" " + Translate("hours")));
    grid->addWidget(oHours, iRow, 1);
    grid->addWidget(new QLabel(QStr(Translate("Penalty:")), settings), iRow, 2);
    oPenalty = new QSpinBox(settings);
    oPenalty->setRange(0, 1000);
    grid->addWidget(oPenalty, iRow, 3);
  };
  separation(0, "Track separation:", edTrackSeparation, edTrackSeparationPenalty);
  separation(1, "Artist separation:", edArtistSeparation, edArtistSeparationPenalty);
  separation(2, "Title separation:", edTitleSeparation, edTitleSeparationPenalty);
  grid->setColumnStretch(4, 1);
  scheduler->addWidget(settings);
  auto* options = new QGroupBox(QStr(Translate("Options")), tsScheduler);
  auto* optionsLayout = new QVBoxLayout(options);
  clbSchedulerOptions = new QListWidget(options);
  clbSchedulerOptions->setMaximumHeight(60);
  optionsLayout->addWidget(clbSchedulerOptions);
  scheduler->addWidget(options);
  auto* groups = new QGroupBox(QStr(Translate("Artist Groups")), tsScheduler);
  auto* groupsLayout = new QVBoxLayout(groups);
  lbArtistGroups = new QListWidget(groups);
  lbArtistGroups->setWordWrap(true);
  groupsLayout->addWidget(lbArtistGroups, 1);
  QHBoxLayout* groupButtons = ButtonRow(groupsLayout);
  btnArtistGroupAdd = Button(groups, "list-add", "Add Group");
  btnArtistGroupEdit = Button(groups, "document-edit", "Edit Group");
  btnArtistGroupDelete = Button(groups, "list-remove", "Delete Group");
  groupButtons->addWidget(btnArtistGroupAdd);
  groupButtons->addWidget(btnArtistGroupEdit);
  groupButtons->addWidget(btnArtistGroupDelete);
  groupButtons->addStretch(1);
  scheduler->addWidget(groups, 1);
  pcMain->addTab(tsScheduler, ThemeIcon("view-calendar"), QStr(Translate("Mini Scheduler")));

  // The attribute lists.
  fStandardAttributes = CreateObject<TStandardAttributeList>(fInstance).get();
  fPlaylistAttributes = CreateObject<TStandardAttributeList>(fInstance).get();
  tsStandardAttributes = new QWidget(pcMain);
  auto* standard = new QVBoxLayout(tsStandardAttributes);
  fStandardAttributesForm = static_cast<TEditStandardAttributesForm*>(
      FormClassOf<TEditStandardAttributesForm>().Create(tsStandardAttributes, fInstance));
  fStandardAttributesForm->acAutoSetup->setIcon(ThemeIcon("tools-wizard"));
  fStandardAttributesForm->tbAutoSetup->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  standard->addWidget(fStandardAttributesForm, 1);
  auto* archived = new QGroupBox(QStr(Translate("Attribute to store archived filenames in")), tsStandardAttributes);
  auto* archivedLayout = new QVBoxLayout(archived);
  cbArchivedFilenamesAttribute = new TAttributeNameComboBox(archived);
  cbArchivedFilenamesAttribute->setEditable(true);
  // Reads the list being edited on this page, not the one stored in the database, so attributes
  // added but not yet saved are offered too.
  cbArchivedFilenamesAttribute->OnListNames = [this] {
    QStringList names;
    TRef<IStrings> list = fStandardAttributes->GetNames();
    for (int32_t i = 0; i < list->GetCount(); ++i) names << QStr(list->GetItem(i));
    return names;
  };
  archivedLayout->addWidget(cbArchivedFilenamesAttribute);
  standard->addWidget(archived);
  pcMain->addTab(tsStandardAttributes, ThemeIcon("tag"), QStr(Translate("Standard Attributes")));
  tsPlaylistAttributes = new QWidget(pcMain);
  auto* playlist = new QVBoxLayout(tsPlaylistAttributes);
  fPlaylistAttributesForm = static_cast<TEditStandardAttributesForm*>(
      FormClassOf<TEditStandardAttributesForm>().Create(tsPlaylistAttributes, fInstance));
  // The same editor serves both attribute pages; the automatic setup is offered only for the
  // standard attributes.
  fPlaylistAttributesForm->acAutoSetup->setVisible(false);
  fPlaylistAttributesForm->tbAutoSetup->setVisible(false);
  playlist->addWidget(fPlaylistAttributesForm, 1);
  pcMain->addTab(tsPlaylistAttributes, ThemeIcon("view-media-playlist"), QStr(Translate("Playlist Attributes")));

  AddOkCancel(this, layout, btnOk, btnCancel);

  // What the database holds.
  const auto value = [&](const char* iName, int32_t iDefault) {
    return StrToIntOrDefault(fDatabase->GetConfigValue(iName, ""), iDefault);
  };
  edTrackSeparation->setValue(value("TrackSeparation", DefaultTrackSeparation));
  edTrackSeparationPenalty->setValue(value("TrackSeparationPenalty", DefaultTrackSeparationPenalty));
  edArtistSeparation->setValue(value("ArtistSeparation", DefaultArtistSeparation));
  edArtistSeparationPenalty->setValue(value("ArtistSeparationPenalty", DefaultArtistSeparationPenalty));
  edTitleSeparation->setValue(value("TitleSeparation", DefaultTitleSeparation));
  edTitleSeparationPenalty->setValue(value("TitleSeparationPenalty", DefaultTitleSeparationPenalty));
  // An option never stored is on.
  TDBSchedulerOptions schedulerOptions;
  for (size_t v = 0; v < TEnumTraits<TDBSchedulerOption>::Count; ++v) {
    const std::string stored = fDatabase->GetConfigValue(TEnum<TDBSchedulerOption>::ToKey(TDBSchedulerOption(v)), "");
    if (stored.empty() || stored == "on") schedulerOptions.Include(TDBSchedulerOption(v));
  }
  TGUIEnumSet<TDBSchedulerOptions>::ToCheckListBox(clbSchedulerOptions, schedulerOptions);
  LoadStations();
  if (TRef<IPersistentStorage> reply = Request("GET", "/subplaylists/"); reply && reply->GetType() == ptArray) {
    TRef<IPersistentArray> list = reply->AsArray();
    // An entry's position is taken as its sub-playlist ID, which fits the list without gaps that
    // btnOkClick writes. Entries beyond the size of the fixed arrays are ignored.
    for (int32_t i = 0; i < std::min(list->GetCount(), SubPlaylistCount); ++i) {
      TRef<IPersistentObject> entry = list->GetItem(i)->AsObject();
      if (!entry) continue;
      fSubPlaylistNames[size_t(i)] = entry->FindString("Name", "");
      fSubPlaylistGroupNames[size_t(i)] = entry->FindString("Group", "");
      fSubPlaylistDurations[size_t(i)] = int64_t(std::floor(entry->FindNumber("TargetDuration", 3600)));
    }
  }
  ShowSubPlaylists();
  // A stored list that does not read is left out.
  auto load = [&](const char* iName, const TRef<IStandardAttributeList>& iList, std::string& oXML) {
    const std::string xml = fDatabase->GetConfigValue(iName, "");
    if (!xml.empty()) {
      try {
        iList->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement());
      } catch (const std::exception&) {
        // A failure may come halfway through, so entries read up to then are dropped.
        iList->Clear();
      }
    }
    oXML = iList->GetXML(false);
  };
  load("StandardAttributes", fStandardAttributes, fOrigStandardAttributesXML);
  load("PlaylistAttributes", fPlaylistAttributes, fOrigPlaylistAttributesXML);
  fStandardAttributesForm->SetList(TRef<IBaseList>(fStandardAttributes.get()));
  fPlaylistAttributesForm->SetList(TRef<IBaseList>(fPlaylistAttributes.get()));
  cbArchivedFilenamesAttribute->setCurrentText(QStr(fDatabase->GetConfigValue("ArchivedFilenamesAttribute", "")));

  // Locks what UpdateButtons does not manage. The storage Edit button stays usable, because it
  // also serves to look at a storage.
  if (!fWritable) {
    for (QWidget* w : {static_cast<QWidget*>(btnStorageAdd), static_cast<QWidget*>(btnStorageRemove),
                       static_cast<QWidget*>(settings), static_cast<QWidget*>(clbSchedulerOptions),
                       static_cast<QWidget*>(btnStationAdd), static_cast<QWidget*>(btnArtistGroupAdd),
                       static_cast<QWidget*>(btnArtistGroupEdit), static_cast<QWidget*>(btnArtistGroupDelete),
                       static_cast<QWidget*>(cbArchivedFilenamesAttribute)})
      w->setEnabled(false);
    fStandardAttributesForm->SetReadOnly(true);
    fPlaylistAttributesForm->SetReadOnly(true);
    grdSubPlaylists->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvStations->setEditTriggers(QAbstractItemView::NoEditTriggers);
  } else {
    // Moving to a cell starts editing it.
    grdSubPlaylists->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                                     QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  }
  // Any other reply gives an empty array, so the artist group code can use fArtistGroups without a
  // null check. That alone sends nothing back, as OK writes the groups only once they were
  // changed.
  if (TRef<IPersistentStorage> reply = Request("GET", "/artistgroups/"); reply && reply->GetType() == ptArray)
    fArtistGroups = reply->AsArray();
  else
    fArtistGroups = DBNewArray();
  ShowArtistGroups();
  LoadStorages();

  // The signals are connected after the pages were filled, so the first filling triggers none of
  // the handlers. Later refills of stations and sub-playlists rely on fFilling for that.
  OnClick(btnStorageAdd, this, [this] { btnStorageAddClick(); });
  OnClick(btnStorageEdit, this, [this] { btnStorageEditClick(); });
  OnClick(btnStorageRemove, this, [this] { btnStorageRemoveClick(); });
  QObject::connect(fStoragesTreeView, &QTreeWidget::itemDoubleClicked, this,
                   [this] { RunGUICommand([this] { btnStorageEditClick(); }); });
  OnClick(btnStationAdd, this, [this] { btnStationAddClick(); });
  OnClick(btnStationRename, this, [this] { btnStationRenameClick(); });
  OnClick(btnStationRemove, this, [this] { btnStationRemoveClick(); });
  // Also fires when code changes a row, hence the test of fFilling. Only column 1, the name, can
  // be changed by the user to any effect; the ID is fixed.
  QObject::connect(lvStations, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* iItem, int iColumn) {
    if (!fFilling && iColumn == 1) RunGUICommand([&] { StationChanged(lvStations->indexOfTopLevelItem(iItem)); });
  });
  QObject::connect(lvStations, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
  QObject::connect(grdSubPlaylists, &QTableWidget::cellChanged, this, [this](int iRow, int iColumn) {
    if (!fFilling) RunGUICommand([&] { SubPlaylistChanged(iRow, iColumn); });
  });
  OnClick(btnArtistGroupAdd, this, [this] { btnArtistGroupAddClick(); });
  OnClick(btnArtistGroupEdit, this, [this] { btnArtistGroupEditClick(); });
  OnClick(btnArtistGroupDelete, this, [this] { btnArtistGroupDeleteClick(); });
  QObject::connect(lbArtistGroups, &QListWidget::itemDoubleClicked, this, [this] {
    if (btnArtistGroupEdit->isEnabled()) RunGUICommand([this] { btnArtistGroupEditClick(); });
  });
  QObject::connect(lbArtistGroups, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  QObject::connect(fStoragesTreeView, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });
  // The dialog closes only if btnOkClick returns true. After false or an exception accept is not
  // reached, and the input stays open for correction.
  QObject::connect(btnOk, &QPushButton::clicked, this, [this] {
    RunGUICommand([this] {
      if (btnOkClick()) accept();
    });
  });
  pcMain->setCurrentIndex(0);
  // The selections were made before the signals above were connected, so the buttons are brought
  // in line once here.
  UpdateButtons();
}

TDBAdminConfigForm::~TDBAdminConfigForm() = default;

// The dialog's way to whole documents and lists; single settings go through GetConfigValue and
// SetConfigValue. Callers that use the reply must check it for null and for its type first.
TRef<IPersistentStorage> TDBAdminConfigForm::Request(const std::string& iMethod, const std::string& iURL,
                                                     const TRef<IPersistentStorage>& iUpload) {
  return fDatabase->ProcessRequest(iMethod, iURL, iUpload, nullptr);
}

// Derives the states from selection and rights, so it must run after every change to the lists.
// Removing a station needs at least two, so that one remains; viewing a storage needs no write
// access.
void TDBAdminConfigForm::UpdateButtons() {
  const bool storage = fStoragesTreeView->currentItem() != nullptr;
  btnStorageEdit->setEnabled(storage);
  btnStorageRemove->setEnabled(fWritable && storage);
  const bool station = lvStations->currentItem() != nullptr;
  btnStationRename->setEnabled(fWritable && station);
  btnStationRemove->setEnabled(fWritable && station && lvStations->topLevelItemCount() >= 2);
  const bool group = lbArtistGroups->currentRow() >= 0;
  btnArtistGroupEdit->setEnabled(fWritable && group);
  btnArtistGroupDelete->setEnabled(fWritable && group);
}

// ---- storages ----

void TDBAdminConfigForm::LoadStorages() {
  // The position is remembered because clearing the tree loses it. After the last of three
  // storages is removed, position 2 becomes min(2, 1) = 1, the new last row.
  const int current =
      fStoragesTreeView->currentItem() ? fStoragesTreeView->indexOfTopLevelItem(fStoragesTreeView->currentItem()) : 0;
  fStoragesTreeView->clear();
  TRef<IPersistentStorage> reply = Request("GET", "/storages/");
  fStorages = reply && reply->GetType() == ptArray ? reply->AsArray() : DBNewArray();
  for (int32_t i = 0; i < fStorages->GetCount(); ++i) {
    TRef<IPersistentObject> storage = fStorages->GetItem(i)->AsObject();
    if (!storage) continue;
    auto* row = new QTreeWidgetItem(
        fStoragesTreeView,
        {QStr(storage->FindString("Name", "")), QStr(storage->FindString("Description", "")),
         QStr(storage->FindString("DefaultLocation", "")), QStr(storage->FindString("ImportFolder", "")),
         QString::number(storage->FindInteger("ItemCount", 0))});
    row->setIcon(0, ThemeIcon("drive-harddisk"));
  }
  if (fStoragesTreeView->topLevelItemCount() > 0)
    fStoragesTreeView->setCurrentItem(
        fStoragesTreeView->topLevelItem(std::min(current, fStoragesTreeView->topLevelItemCount() - 1)));
  // The fifth column is left out, since the header stretches its last section by default.
  for (int c = 0; c < 4; ++c) fStoragesTreeView->resizeColumnToContents(c);
  UpdateButtons();
}

// Uses the tree row as index into fStorages, so the rows must stay in the order LoadStorages gave
// them; sorting the tree would pick the wrong storage. Returns null without a selection.
TRef<IPersistentObject> TDBAdminConfigForm::FocusedStorage() {
  QTreeWidgetItem* row = fStoragesTreeView->currentItem();
  if (!row) return nullptr;
  const int index = fStoragesTreeView->indexOfTopLevelItem(row);
  if (index < 0 || index >= fStorages->GetCount()) return nullptr;
  return fStorages->GetItem(index)->AsObject();
}

// The dialog fills a new, empty object, which is posted only after OK. The list is then read
// again, so that the new row comes with the "_id" that later edits and removals address it by.
void TDBAdminConfigForm::btnStorageAddClick() {
  if (!fWritable) return;
  TRef<IPersistentObject> storage = DBNewObject();
  TAdminStoragesEditForm form(this, storage, fDatabase, fInstance);
  if (form.exec() != QDialog::Accepted) return;
  Request("POST", "/storages/", storage);
  fStoragesChanged = true;
  LoadStorages();
}

void TDBAdminConfigForm::btnStorageEditClick() {
  TRef<IPersistentObject> storage = FocusedStorage();
  if (!storage) return;
  const std::string id = storage->FindString("_id", "");
  TAdminStoragesEditForm form(this, storage, fDatabase, fInstance);
  // The local folder is looked up by storage ID and is not part of the storage document, so it has
  // to be passed to the dialog separately.
  if (TRef<IStrings> overrides = fDatabase->GetOverrideLocations()) form.SetOverrideLocation(overrides->GetValue(id));
  // A user without write access gets this far to look at the storage; nothing is sent for them,
  // not even after OK.
  if (form.exec() != QDialog::Accepted || !fWritable) return;
  // Only the four editable values go into the new document. Values such as "_id" and "ItemCount"
  // stay out of it, and the ID is given in the URL.
  TRef<IPersistentObject> document = DBNewObject();
  for (const char* key : {"Name", "Description", "DefaultLocation", "ImportFolder"})
    document->SetString(key, storage->FindString(key, ""));
  Request("PUT", "/storages/" + id, document);
  fStoragesChanged = true;
  LoadStorages();
}

// Takes effect in the database right away, so cancelling the configuration dialog later does not
// bring the storage back.
void TDBAdminConfigForm::btnStorageRemoveClick() {
  TRef<IPersistentObject> storage = FocusedStorage();
  if (!fWritable || !storage) return;
  Request("DELETE", "/storages/" + storage->FindString("_id", ""));
  fStoragesChanged = true;
  LoadStorages();
}

// ---- stations ----

void TDBAdminConfigForm::LoadStations() {
  // What the database holds now (the connection's copy is of its connect).
  fStations = TRef<IStrings>(new TStringsAdapter());
  if (TRef<IPersistentStorage> reply = Request("GET", "/stations/"); reply && reply->GetType() == ptArray) {
    TRef<IPersistentArray> list = reply->AsArray();
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (TRef<IPersistentObject> station = list->GetItem(i)->AsObject())
        fStations->Add(station->FindString("_id", "") + "=" + station->FindString("Name", ""));
  }
  // Making a row editable also raises itemChanged, which would otherwise be handled as a rename
  // when this runs with the signals connected.
  fFilling = true;
  lvStations->clear();
  for (int32_t i = 0; i < fStations->GetCount(); ++i) {
    auto* row = new QTreeWidgetItem(lvStations, {QStr(fStations->GetName(i)), QStr(fStations->GetValueFromIndex(i))});
    if (fWritable) row->setFlags(row->flags() | Qt::ItemIsEditable);
  }
  fFilling = false;
  if (lvStations->topLevelItemCount() > 0 && !lvStations->currentItem())
    lvStations->setCurrentItem(lvStations->topLevelItem(0));
}

// Creates the station in the database first and uses the ID and name from the reply. The entry is
// appended to both fStations and the tree, which keeps their indexes equal. Without a station in
// the reply neither is touched.
void TDBAdminConfigForm::btnStationAddClick() {
  if (!fWritable) return;
  TRef<IPersistentObject> document = DBNewObject();
  document->SetString("Name", Translate("New station"));
  TRef<IPersistentStorage> reply = Request("POST", "/stations/", document);
  TRef<IPersistentObject> station = reply ? reply->AsObject() : nullptr;
  if (!station) return;
  const std::string id = station->FindString("_id", ""), name = station->FindString("Name", "");
  fStations->Add(id + "=" + name);
  fFilling = true;
  auto* row = new QTreeWidgetItem(lvStations, {QStr(id), QStr(name)});
  row->setFlags(row->flags() | Qt::ItemIsEditable);
  fFilling = false;
  fStationsChanged = true;
  // The new row becomes current and its name is opened for editing, so the placeholder can be
  // typed over; that edit is saved through StationChanged like any other.
  lvStations->setCurrentItem(row);
  UpdateButtons();
  lvStations->editItem(row, 1);
}

void TDBAdminConfigForm::btnStationRenameClick() {
  // Only opens the editor in the name cell. The change itself is made by StationChanged when the
  // edit ends.
  if (QTreeWidgetItem* row = lvStations->currentItem(); row && fWritable) lvStations->editItem(row, 1);
}

// Sends a renamed station to the database. fStations holds the last name the database accepted,
// which serves both to detect a real change and to restore the cell after a refusal.
void TDBAdminConfigForm::StationChanged(int iRow) {
  if (!fWritable || iRow < 0 || iRow >= fStations->GetCount()) return;
  QTreeWidgetItem* row = lvStations->topLevelItem(iRow);
  const std::string name = Trim(StdStr(row->text(1)));
  const std::string id = fStations->GetName(iRow);
  if (name == fStations->GetValueFromIndex(iRow)) return;
  if (name.empty()) {
    // fFilling is raised so that putting the old name back is not handled as another edit. The
    // cell is restored before the throw, because nothing after it runs.
    fFilling = true;
    row->setText(1, QStr(fStations->GetValueFromIndex(iRow)));
    fFilling = false;
    throw EMessage(Translate("A station needs a name."));
  }
  TRef<IPersistentObject> document = DBNewObject();
  document->SetString("Name", name);
  // If the database refuses the name, the cell goes back to the old one and the exception passes
  // on to the caller. fStations is updated only after the request, so it never holds a name that
  // was not accepted.
  try {
    Request("PUT", "/stations/" + id, document);
  } catch (...) {
    fFilling = true;
    row->setText(1, QStr(fStations->GetValueFromIndex(iRow)));
    fFilling = false;
    throw;
  }
  fStations->SetValue(id, name);
  fStationsChanged = true;
}

// Asks twice, the second time naming the data that goes with the station. The answer is the
// button's index, so anything other than 0, "Yes", stops the removal.
void TDBAdminConfigForm::btnStationRemoveClick() {
  QTreeWidgetItem* row = lvStations->currentItem();
  if (!fWritable || !row || lvStations->topLevelItemCount() < 2) return;
  const int index = lvStations->indexOfTopLevelItem(row);
  const std::string id = fStations->GetName(index), name = fStations->GetValueFromIndex(index);
  const std::vector<std::string> yesNo{Translate("Yes"), Translate("No")};
  if (MessageDlgEx(FormatMessageText(Translate("Do you really want to remove the station \"%s\"? This cannot be "
                                               "undone."),
                                     {name}),
                   mtConfirmation, Translate("Confirmation"), yesNo, 1, 1) != 0)
    return;
  if (MessageDlgEx(FormatMessageText(Translate("All data related to the station \"%s\" will be removed, including "
                                               "playlists, playlist history and hour template assignments. Do you "
                                               "really want to continue?"),
                                     {name}),
                   mtWarning, Translate("Confirmation"), yesNo, 1, 1) != 0)
    return;
  // The request comes first: if it throws, the list and the tree still show the station.
  // Afterwards entry and row are both removed at the same index, which keeps them matched;
  // deleting the item also takes it out of the tree.
  Request("DELETE", "/stations/" + id);
  fStations->Delete(index);
  delete row;
  fStationsChanged = true;
  UpdateButtons();
  MessageDlgEx(FormatMessageText(Translate("The station \"%s\" was removed successfully. You should restart the "
                                           "software immediately for the changes to take effect."),
                                 {name}),
               mtInformation, Translate("Information"), {Translate("OK")}, 0, 0);
}

// ---- sub-playlists ----

void TDBAdminConfigForm::ShowSubPlaylists() {
  // Redraws the whole grid from the member arrays, which hold the real values. Setting items
  // raises cellChanged, so without fFilling each cell would come back as a user edit and redraw
  // the grid again.
  fFilling = true;
  for (int row = 0; row < SubPlaylistCount; ++row) {
    auto* id = new QTableWidgetItem(QString::number(row));
    // The ID is the row number and cannot be edited; leaving out ItemIsEditable ensures that
    // whatever the grid's edit triggers are.
    id->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    grdSubPlaylists->setItem(row, 0, id);
    grdSubPlaylists->setItem(row, 1, new QTableWidgetItem(QStr(fSubPlaylistNames[size_t(row)])));
    grdSubPlaylists->setItem(row, 2, new QTableWidgetItem(QStr(fSubPlaylistGroupNames[size_t(row)])));
    // Unnamed rows keep their duration unseen.
    grdSubPlaylists->setItem(row, 3,
                             new QTableWidgetItem(fSubPlaylistNames[size_t(row)].empty()
                                                      ? QString()
                                                      : QStr(DurationText(fSubPlaylistDurations[size_t(row)]))));
    if (!fWritable)
      for (int c = 1; c < 4; ++c) grdSubPlaylists->item(row, c)->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  }
  fFilling = false;
}

// Takes over one edited cell and redraws the grid, so the cell shows the stored form: "5:30" is
// kept as 330 seconds and shown as a full duration. Naming an empty row also makes its duration
// appear. Nothing is sent to the database before OK.
void TDBAdminConfigForm::SubPlaylistChanged(int iRow, int iColumn) {
  if (!fWritable || iRow < 0 || iRow >= SubPlaylistCount) return;
  const size_t row = size_t(iRow);
  const std::string text = Trim(StdStr(grdSubPlaylists->item(iRow, iColumn)->text()));
  switch (iColumn) {
    case 1:
      fSubPlaylistNames[row] = text;
      break;
    case 2:
      fSubPlaylistGroupNames[row] = text;
      break;
    case 3: {
      int64_t seconds = 0;
      // The redraw puts the former duration back into the cell and has to come before the throw.
      // ParseTargetDuration left no partial value behind.
      if (!text.empty() && !ParseTargetDuration(text, seconds)) {
        ShowSubPlaylists();
        throw EMessage(FormatMessageText(Translate("\"%s\" is not a valid target duration. Enter seconds, m:ss or "
                                                   "h:mm:ss."),
                                         {text}));
      }
      // Clearing the cell is no error and does not mean zero: the old duration stays and reappears
      // with the redraw.
      if (!text.empty()) fSubPlaylistDurations[row] = seconds;
      break;
    }
    default:
      // A change in the ID column leaves the changed flag alone, so it does not cause a write on
      // OK.
      return;
  }
  fSubPlaylistsChanged = true;
  ShowSubPlaylists();
}

// ---- artist groups ----

void TDBAdminConfigForm::ShowArtistGroups() {
  // Read before the clear, which drops the selection. The clamp below turns "none" (-1) into the
  // first row, and after deleting the last of three groups it turns 2 into 1.
  const int current = lbArtistGroups->currentRow();
  lbArtistGroups->clear();
  for (int32_t g = 0; g < fArtistGroups->GetCount(); ++g) {
    std::string names;
    if (TRef<IPersistentArray> group = fArtistGroups->GetItem(g)->AsArray())
      for (int32_t a = 0; a < group->GetCount(); ++a)
        if (TRef<IPersistentString> name = group->GetItem(a)->AsString())
          names += (names.empty() ? "" : ", ") + name->GetValue();
    // A row is added for every entry, even one that is empty or no array, because the row number
    // is used as index into fArtistGroups.
    lbArtistGroups->addItem(QStr(names));
  }
  if (lbArtistGroups->count() > 0) lbArtistGroups->setCurrentRow(std::clamp(current, 0, lbArtistGroups->count() - 1));
  UpdateButtons();
}

// The new group joins fArtistGroups only after its dialog was accepted, and reaches the database
// only with the OK of the whole configuration.
void TDBAdminConfigForm::btnArtistGroupAddClick() {
  if (!fWritable) return;
  TRef<IPersistentArray> group = DBNewArray();
  TDBAdminArtistGroupEditForm form(this, group);
  if (form.exec() != QDialog::Accepted) return;
  fArtistGroups->Add(group);
  fArtistGroupsChanged = true;
  ShowArtistGroups();
  lbArtistGroups->setCurrentRow(lbArtistGroups->count() - 1);
}

void TDBAdminConfigForm::btnArtistGroupEditClick() {
  const int index = lbArtistGroups->currentRow();
  if (!fWritable || index < 0 || index >= fArtistGroups->GetCount()) return;
  // This is the array inside fArtistGroups, so the dialog's Save changes the collected groups
  // directly and nothing needs to be put back.
  TRef<IPersistentArray> group = fArtistGroups->GetItem(index)->AsArray();
  if (!group) return;
  TDBAdminArtistGroupEditForm form(this, group);
  if (form.exec() != QDialog::Accepted) return;
  fArtistGroupsChanged = true;
  ShowArtistGroups();
}

// Removes the group from the collected list only, after a confirmation; the database keeps it
// until OK.
void TDBAdminConfigForm::btnArtistGroupDeleteClick() {
  const int index = lbArtistGroups->currentRow();
  if (!fWritable || index < 0 || index >= fArtistGroups->GetCount()) return;
  if (!ConfirmDlg(Translate("Delete selected artist group?"), false)) return;
  fArtistGroups->Delete(index);
  fArtistGroupsChanged = true;
  ShowArtistGroups();
}

// ---- OK ----

bool TDBAdminConfigForm::btnOkClick() {
  // A cell being edited ends first (its editor hands its text over when it
  // loses the focus).
  if (QWidget* editor = QApplication::focusWidget();
      editor && (grdSubPlaylists->isAncestorOf(editor) || lvStations->isAncestorOf(editor)))
    btnOk->setFocus();
  // Comes first because it is the one part that can refuse the input: when it returns false, none
  // of the settings below has been written yet.
  if (fSubPlaylistsChanged) {
    TRef<IPersistentArray> list = DBNewArray();
    // Names must run from 0 without a hole, since loading takes the position in the list as the
    // ID. With rows 0, 1 and 3 named and row 2 empty, the loop stops at row 3, selects it and
    // returns false. Unnamed rows after the last name are simply left out.
    bool gap = false;
    for (int row = 0; row < SubPlaylistCount; ++row) {
      const std::string& name = fSubPlaylistNames[size_t(row)];
      if (name.empty()) {
        gap = true;
        continue;
      }
      if (gap) {
        pcMain->setCurrentWidget(tsSubPlaylists);
        grdSubPlaylists->setCurrentCell(row, 1);
        MessageDlgEx(FormatMessageText(Translate("You must specify a name for sub-playlist %d"), {std::to_string(row)}),
                     mtError, Translate("Error"), {Translate("OK")}, 0, 0);
        return false;
      }
      TRef<IPersistentObject> entry = list->AddObject();
      entry->SetNumber("_id", row);
      entry->SetString("Name", name);
      entry->SetString("Group", fSubPlaylistGroupNames[size_t(row)]);
      entry->SetNumber("TargetDuration", double(fSubPlaylistDurations[size_t(row)]));
    }
    // Sends the complete list of named rows, not just the edited ones.
    Request("PUT", "/subplaylists/", list);
  }
  // Of the values written below, only the two attribute lists call for the restart note.
  // Separation settings, scheduler options and artist groups do not.
  bool attributesWritten = false;
  if (fWritable) {
    const std::pair<const char*, QSpinBox*> values[] = {
        {"TrackSeparation", edTrackSeparation},   {"TrackSeparationPenalty", edTrackSeparationPenalty},
        {"ArtistSeparation", edArtistSeparation}, {"ArtistSeparationPenalty", edArtistSeparationPenalty},
        {"TitleSeparation", edTitleSeparation},   {"TitleSeparationPenalty", edTitleSeparationPenalty}};
    // Written on every OK of an administrator, changed or not, so defaults shown for missing
    // settings become stored values.
    for (const auto& [name, box] : values) fDatabase->SetConfigValue(name, std::to_string(box->value()));
    const TDBSchedulerOptions options = TGUIEnumSet<TDBSchedulerOptions>::FromCheckListBox(clbSchedulerOptions);
    // "off" has to be written out, because a missing value is read as on when the dialog opens.
    for (size_t v = 0; v < TEnumTraits<TDBSchedulerOption>::Count; ++v)
      fDatabase->SetConfigValue(TEnum<TDBSchedulerOption>::ToKey(TDBSchedulerOption(v)),
                                options.Contains(TDBSchedulerOption(v)) ? "on" : "off");
    // Compared with the XML taken when the list was loaded, so an untouched list is not written
    // and does not cause the restart note.
    if (const std::string xml = fStandardAttributes->GetXML(false); xml != fOrigStandardAttributesXML) {
      fDatabase->SetConfigValue("StandardAttributes", xml);
      attributesWritten = true;
    }
    if (const std::string xml = fPlaylistAttributes->GetXML(false); xml != fOrigPlaylistAttributesXML) {
      fDatabase->SetConfigValue("PlaylistAttributes", xml);
      attributesWritten = true;
    }
    fDatabase->SetConfigValue("ArchivedFilenamesAttribute", Trim(StdStr(cbArchivedFilenamesAttribute->currentText())));
  }
  // Needs no test of fWritable: the handlers that set this flag return early without write access.
  // The same holds for the sub-playlists above.
  if (fArtistGroupsChanged) Request("PUT", "/artistgroups/", fArtistGroups);
  // Stations and storages were already written when they were edited; their flags only bring up
  // the note here, so it appears on OK and not on Cancel.
  if (fSubPlaylistsChanged || fStationsChanged || fStoragesChanged || attributesWritten)
    MessageDlgEx(FormatMessageText(Translate("You must restart all running %s instances for the changes to take "
                                             "effect."),
                                   {"Vantor PELLADO"}),
                 mtInformation, Translate("Information"), {Translate("OK")}, 0, 0);
  return true;
}

}  // namespace tessaron
