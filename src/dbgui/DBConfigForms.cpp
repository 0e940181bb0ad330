/*
 * Builds the database configuration dialogs in layers: tab pages and caption, then login, settings
 * and storage redirection, then schema setup and upgrade for local databases. DoLoad copies the
 * connection into the widgets and DoSave copies them back, each after its base class. Questions to
 * the database go through FormRequest, which uses the back end a derived form makes in
 * CreateFormBackend, while the schema methods work on an SQL connection of their own. Redirections
 * are edited in fOverrideLocations and handed to the connection in DoSave.
 */
#include "dbgui/DBConfigForms.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dbgui/DBConfigFormHelpers.h"
#include "db/DBSchema.h"
#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBRouteHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIEnumSet.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgressDialog.h"
#include "interfaces/Objects.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

namespace {

using dbgui::AddButtonRow;
using dbgui::OnClick;
using dbgui::OnDatabaseClick;

}  // namespace

// ---- TSelectSingleItemForm ---------------------------------------------------------------

TSelectSingleItemForm::TSelectSingleItemForm(QWidget* iOwner) : QDialog(iOwner) {
  setWindowTitle(QStr(Translate("Select Item")));
  auto* layout = new QVBoxLayout(this);
  lbItems = new QListWidget(this);
  layout->addWidget(lbItems, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton(QStr(Translate("OK")), this);
  btnCancel = new QPushButton(QStr(Translate("Cancel")), this);
  btnOk->setDefault(true);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  QObject::connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(lbItems, &QListWidget::currentRowChanged, this, [this] { UpdateOk(); });
  // The double click has made its item the current row, so GetItemIndex answers that item after
  // the dialog closes.
  QObject::connect(lbItems, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
  // The list is still empty here, so OK starts out disabled.
  UpdateOk();
}

void TSelectSingleItemForm::SetItems(const TRef<IStrings>& iItems) {
  lbItems->clear();
  for (int32_t i = 0; i < iItems->GetCount(); ++i) lbItems->addItem(QStr(iItems->GetItem(i)));
  // Called directly because currentRowChanged fires only on a change: a list that had no current
  // row before and has none now sends no signal.
  UpdateOk();
}

// Answers -1 when no row is chosen, so callers test for that even after OK.
int TSelectSingleItemForm::GetItemIndex() const { return lbItems->currentRow(); }

void TSelectSingleItemForm::SetItemIndex(int iValue) {
  lbItems->setCurrentRow(iValue);
  UpdateOk();
}

void TSelectSingleItemForm::UpdateOk() { btnOk->setEnabled(lbItems->currentRow() >= 0); }

// ---- TDBDBStorageOverrideEditForm --------------------------------------------------------

TDBDBStorageOverrideEditForm::TDBDBStorageOverrideEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iData,
                                                           const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance), fData(iData) {
  setWindowTitle(QStr(Translate("Edit Storage")));
  auto* layout = new QVBoxLayout(this);
  // Adds one labelled line. With a key the box is filled from fData, or left empty when fData is
  // null, and locked; without a key it stays editable. The layout is returned so that the caller
  // can append to the line.
  auto row = [&](const char* iLabel, QLineEdit*& oEdit, const char* iKey) {
    oEdit = new QLineEdit(this);
    auto* line = new QHBoxLayout();
    auto* label = new QLabel(QStr(Translate(iLabel)), this);
    label->setMinimumWidth(110);
    line->addWidget(label);
    line->addWidget(oEdit, 1);
    layout->addLayout(line);
    if (iKey) {
      oEdit->setText(QStr(fData ? fData->FindString(iKey, "") : std::string()));
      oEdit->setReadOnly(true);
      oEdit->setEnabled(false);
    }
    return line;
  };
  row("Name:", edName, "Name");
  row("Description:", edDescription, "Description");
  row("Default location:", edDefaultLocation, "DefaultLocation");
  row("Import Folder:", edImportFolder, "ImportFolder");
  // The one row without a key, hence the only text the user can change; the browse button joins
  // its line.
  QHBoxLayout* overrideRow = row("Redirect to:", edOverrideLocation, nullptr);
  btnSelectOverride = new QPushButton("...", this);
  overrideRow->addWidget(btnSelectOverride);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton(QStr(Translate("OK")), this);
  btnCancel = new QPushButton(QStr(Translate("Cancel")), this);
  btnOk->setDefault(true);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  QObject::connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  QObject::connect(btnSelectOverride, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { btnSelectOverrideLocationClick(); }); });
}

std::string TDBDBStorageOverrideEditForm::GetOverrideLocation() const { return StdStr(edOverrideLocation->text()); }

void TDBDBStorageOverrideEditForm::SetOverrideLocation(const std::string& iValue) {
  edOverrideLocation->setText(QStr(iValue));
}

void TDBDBStorageOverrideEditForm::btnSelectOverrideLocationClick() {
  // Browsing starts at the present redirection, or at the storage's default location while none is
  // set.
  const QString start = edOverrideLocation->text().isEmpty() ? edDefaultLocation->text() : edOverrideLocation->text();
  const QString folder = QFileDialog::getExistingDirectory(this, QStr(Translate("Local folder")), start);
  // A canceled folder dialog answers an empty string, which must not wipe the present redirection;
  // clearing it is done by emptying the box.
  if (!folder.isEmpty()) edOverrideLocation->setText(folder);
}

// ---- TBaseDatabaseConfigForm -------------------------------------------------------------

TBaseDatabaseConfigForm::TBaseDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  setWindowTitle("Configure Database");
  // Wide enough for the seven page tabs of a server connection in one row.
  resize(660, 560);
  auto* layout = new QVBoxLayout(pnlMain);
  layout->setContentsMargins(0, 0, 0, 0);
  pcMain = new QTabWidget(pnlMain);
  layout->addWidget(pcMain);
  // Made first so that derived forms have a page to insert theirs in front of, which keeps
  // "Advanced" last.
  tsAdvanced = AddPage("Advanced", nullptr);
  gbCustomCaption = AddGroup(tsAdvanced, "Custom Caption");
  edCustomCaption = new QLineEdit(gbCustomCaption);
  gbCustomCaption->layout()->addWidget(edCustomCaption);
  // The stretch holds the group at the top. A group added to this page later with AddGroup would
  // land below it.
  static_cast<QVBoxLayout*>(tsAdvanced->layout())->addStretch(1);
}

// Inserts the page in front of iBefore; null, or a widget that is no tab, gives index -1 and
// appends. The QVBoxLayout set here is what AddGroup and the casts to QVBoxLayout elsewhere rely
// on.
QWidget* TBaseDatabaseConfigForm::AddPage(const char* iTitle, QWidget* iBefore) {
  auto* page = new QWidget(pcMain);
  new QVBoxLayout(page);
  const int index = iBefore ? pcMain->indexOf(iBefore) : -1;
  if (index < 0)
    pcMain->addTab(page, iTitle);
  else
    pcMain->insertTab(index, page, iTitle);
  return page;
}

// iPage must already have a layout, as pages from AddPage do. The group's own vertical layout is a
// precondition of AddRow, AddNote and AddButtonRow.
QGroupBox* TBaseDatabaseConfigForm::AddGroup(QWidget* iPage, const char* iTitle) {
  auto* group = new QGroupBox(iTitle, iPage);
  new QVBoxLayout(group);
  iPage->layout()->addWidget(group);
  return group;
}

void TBaseDatabaseConfigForm::AddRow(QGroupBox* iGroup, const char* iLabel, QWidget* iControl) {
  auto* row = new QHBoxLayout();
  auto* label = new QLabel(iLabel, iGroup);
  // The shared minimum of 110 pixels lines up the controls of successive rows; a longer label
  // simply pushes its control to the right.
  label->setMinimumWidth(110);
  label->setBuddy(iControl);
  row->addWidget(label);
  row->addWidget(iControl, 1);
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(row);
}

QLabel* TBaseDatabaseConfigForm::AddNote(QWidget* iGroup, const char* iText) {
  auto* note = new QLabel(iText, iGroup);
  // Without wrapping, a long note would force the whole dialog to the width of its text.
  note->setWordWrap(true);
  iGroup->layout()->addWidget(note);
  return note;
}

// The text is translated here, so fixed English texts are passed as they are. Callers with
// placeholders translate the pattern and fill it in before the call.
void TBaseDatabaseConfigForm::ShowInformation(const std::string& iText) {
  MessageDlgEx(Translate(iText), mtInformation, Translate("Information"), {Translate("OK")}, 0, 0);
}

// An object that doesn't support IDatabase leaves the caption box as it is; DoSave makes the same
// test before writing.
void TBaseDatabaseConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  if (TRef<IDatabase> database = Supports<IDatabase>(fObject))
    edCustomCaption->setText(QStr(database->GetCustomCaption()));
}

void TBaseDatabaseConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  if (TRef<IDatabase> database = Supports<IDatabase>(fObject))
    database->SetCustomCaption(StdStr(edCustomCaption->text()));
}

// ---- TBaseDBConfigForm -------------------------------------------------------------------

TBaseDBConfigForm::TBaseDBConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iInstance), fOverrideLocations(new TStringsAdapter()), fStorages(DBNewArray()) {
  // Naming tsAdvanced as the page to insert before, here and for the next two pages, gives the
  // order Connection, Settings, Storage Redirection, Advanced.
  tsConnection = AddPage("Connection", tsAdvanced);
  gbDefaultLogin = AddGroup(tsConnection, "Default Login");
  edUser = new QLineEdit(gbDefaultLogin);
  AddRow(gbDefaultLogin, "User:", edUser);
  edPassword = new QLineEdit(gbDefaultLogin);
  edPassword->setEchoMode(QLineEdit::Password);
  AddRow(gbDefaultLogin, "Password:", edPassword);
  btnTestLogin = AddButtonRow(gbDefaultLogin, "Test login");
  static_cast<QVBoxLayout*>(tsConnection->layout())->addStretch(1);

  tsSettings = AddPage("Settings", tsAdvanced);
  gbPlaylistCache = AddGroup(tsSettings, "Playlist Cache");
  edPlaylistCacheHours = new QSpinBox(gbPlaylistCache);
  edPlaylistCacheHours->setRange(0, 32767);
  AddRow(gbPlaylistCache, "Number of future playlists to keep in local cache:", edPlaylistCacheHours);
  edPlaylistCacheInterval = new QSpinBox(gbPlaylistCache);
  // A spin box clamps what it is given, so a stored interval of 0 is shown as 1 and written back
  // as 1 by DoSave. The playlist number above may be 0.
  edPlaylistCacheInterval->setRange(1, 32767);
  AddRow(gbPlaylistCache, "Playlist cache update interval (minutes):", edPlaylistCacheInterval);
  gbDatabaseID = AddGroup(tsSettings, "Database ID");
  edDatabaseID = new QLineEdit(gbDatabaseID);
  gbDatabaseID->layout()->addWidget(edDatabaseID);
  AddNote(gbDatabaseID,
          "The database ID is created automatically when you set up the database. It should not be changed "
          "manually.");
  gbOptions = AddGroup(tsSettings, "Options");
  clbOptions = new QListWidget(gbOptions);
  gbOptions->layout()->addWidget(clbOptions);
  gbStation = AddGroup(tsSettings, "Default Station");
  edStation = new QLineEdit(gbStation);
  AddRow(gbStation, "Station ID:", edStation);
  btnSelectStation = AddButtonRow(gbStation, "Select...");
  AddNote(gbStation,
          "If you have configured multiple stations, enter the ID of the station that should be the default "
          "station. The default station will also be used by the playout module when loading playlists etc.");

  tsStorageRedirection = AddPage("Storage Redirection", tsAdvanced);
  AddNote(tsStorageRedirection,
          "If you have a local mirror of any storage, this function allows you to redirect all file accesses to "
          "that local directory.");
  AddNote(tsStorageRedirection,
          "Before you can configure storage redirection, click the button below to retrieve the list of "
          "available storages.");
  btnStorageRetrieve = new QPushButton("Retrieve storage names", tsStorageRedirection);
  tsStorageRedirection->layout()->addWidget(btnStorageRetrieve);
  vstStorages = new QTreeWidget(tsStorageRedirection);
  vstStorages->setColumnCount(2);
  vstStorages->setHeaderLabels({"Storage", "Redirect to"});
  vstStorages->setRootIsDecorated(false);
  vstStorages->setSelectionBehavior(QAbstractItemView::SelectRows);
  tsStorageRedirection->layout()->addWidget(vstStorages);

  // These three handlers ask the database, so their errors take the database wording and logging.
  // The double click below edits only the dialog's own list and uses the plain command wrapper.
  OnDatabaseClick(btnTestLogin, this, fInstance, [this] { btnTestLoginClick(); });
  OnDatabaseClick(btnSelectStation, this, fInstance, [this] { btnSelectStationClick(); });
  OnDatabaseClick(btnStorageRetrieve, this, fInstance, [this] { btnStorageRetrieveClick(); });
  QObject::connect(vstStorages, &QTreeWidget::itemDoubleClicked, this,
                   [this] { RunGUICommand([this] { vstStoragesColumnDblClick(); }); });
}

void TBaseDBConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  TRef<IDBConnection> connection = Supports<IDBConnection>(fObject);
  // Without a connection interface the pages keep the state the constructor gave them; DoSave
  // returns at the same point.
  if (!connection) return;
  if (TRef<IUpdateObject> object = Supports<IUpdateObject>(fObject))
    setWindowTitle(QStr(object->GetObjectClassDescription() + " " + Translate("Configuration")));
  edUser->setText(QStr(connection->GetUser()));
  edPassword->setText(QStr(connection->GetPassword()));
  edDatabaseID->setText(QStr(connection->GetDatabaseID()));
  edStation->setText(QStr(connection->GetStation()));
  // The station of a running connection stays as it is.
  edStation->setEnabled(connection->GetState() == dsDisconnected);
  // Follows the station box, since the selection would otherwise write into a box that is locked
  // while the connection is in use.
  btnSelectStation->setEnabled(edStation->isEnabled());
  edPlaylistCacheHours->setValue(connection->GetPlaylistCacheHours());
  edPlaylistCacheInterval->setValue(connection->GetPlaylistCacheInterval());
  TGUIEnumSet<TDBOptions>::ToCheckListBox(clbOptions, connection->GetOptions());
  const TDBCapabilities capabilities = connection->GetDBCapabilities();
  // Parts the connection has no capability for are hidden, not removed. Their widgets are still
  // loaded, and DoSave still writes the values back.
  pcMain->setTabVisible(pcMain->indexOf(tsStorageRedirection), capabilities.Contains(dbcStorageRedirection));
  gbDefaultLogin->setVisible(capabilities.Contains(dbcLoginCredentials));
  gbPlaylistCache->setVisible(capabilities.Contains(dbcPlaylistCaching));
  // Must precede ShowStorages, which reads this list. Until storage names are retrieved, the page
  // shows just these redirections by storage ID.
  fOverrideLocations->Assign(connection->GetOverrideLocations());
  ShowStorages();
}

void TBaseDBConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  TRef<IDBConnection> connection = Supports<IDBConnection>(fObject);
  if (!connection) return;
  connection->SetUser(StdStr(edUser->text()));
  connection->SetPassword(StdStr(edPassword->text()));
  connection->SetDatabaseID(StdStr(edDatabaseID->text()));
  connection->SetStation(StdStr(edStation->text()));
  connection->SetPlaylistCacheHours(edPlaylistCacheHours->value());
  connection->SetPlaylistCacheInterval(edPlaylistCacheInterval->value());
  connection->SetOptions(TGUIEnumSet<TDBOptions>::FromCheckListBox(clbOptions));
  // The connection gets a clone, so further edits in the dialog don't reach the list it holds.
  connection->SetOverrideLocations(fOverrideLocations->Clone());
}

// Offers to fetch a missing database ID before saving. A refusal by the base class or an ID
// already in the box ends the check without a question.
void TBaseDBConfigForm::CanSave(bool& ioAllowed) {
  TBaseDatabaseConfigForm::CanSave(ioAllowed);
  if (!ioAllowed || !edDatabaseID->text().isEmpty()) return;
  const int answer = MessageDlgEx(Translate("Database ID has not yet been retrieved. Do you want to retrieve it now?"),
                                  mtConfirmation, Translate("Confirmation"),
                                  {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
  // The answer is the index of the button: 0 is Yes, 1 is No, 2 is Cancel. No saves with the ID
  // left empty.
  if (answer == 1) return;
  if (answer != 0) {
    // Cancel, like any answer other than Yes and No, keeps the dialog from saving.
    ioAllowed = false;
    return;
  }
  TRef<IPersistentStorage> id = FormRequest("GET", "/config/dbid");
  // A reply that is no string leaves the box empty, and the save is still allowed.
  if (id && id->GetType() == ptString) edDatabaseID->setText(QStr(id->AsString()->GetValue()));
}

// Sends one request through a back end made for this call alone, so a login changed in the form
// counts from the next request on. An empty iStation stands for the station typed in the form.
// Errors pass to the caller.
TRef<IPersistentStorage> TBaseDBConfigForm::FormRequest(const std::string& iMethod, const std::string& iURL,
                                                        const std::string& iStation,
                                                        const TRef<IPersistentStorage>& iUploadDocument) {
  TRef<IDBBackend> backend = CreateFormBackend(false);
  return backend->ProcessRequest(iMethod, iURL, iStation.empty() ? StdStr(edStation->text()) : iStation, ulAdmin,
                                 nullptr, iUploadDocument, nullptr);
}

void TBaseDBConfigForm::btnSelectStationClick() {
  // A second round happens only after a station was created: the first finds none and posts
  // "Default", the next reads the list again and offers it. Choosing, canceling or declining to
  // create one leaves the loop.
  for (;;) {
    TRef<IPersistentStorage> reply = FormRequest("GET", "/stations/");
    TRef<IStrings> entries(new TStringsAdapter());
    int selected = 0;
    if (reply && reply->GetType() == ptArray) {
      TRef<IPersistentArray> stations = reply->AsArray();
      for (int32_t i = 0; i < stations->GetCount(); ++i) {
        TRef<IPersistentObject> station = stations->GetItem(i)->AsObject();
        if (!station) continue;
        const std::string id = station->FindString("_id", "");
        // Taken before the entry is added, so the count equals the index it will get: with "2"
        // typed and stations 1, 2 and 3, the count is 1 when "2" is met. Without a match the first
        // entry stays selected.
        if (id == StdStr(edStation->text())) selected = entries->GetCount();
        // The "ID=name" form lets GetName take the ID back out of the chosen line: "2=Jazz" gives
        // "2".
        entries->Add(id + "=" + station->FindString("Name", ""));
      }
    }
    if (entries->GetCount() > 0) {
      TSelectSingleItemForm form(this);
      form.setWindowTitle(QStr(Translate("Select Station")));
      form.SetItems(entries);
      form.SetItemIndex(selected);
      if (form.exec() == QDialog::Accepted && form.GetItemIndex() >= 0)
        edStation->setText(QStr(entries->GetName(form.GetItemIndex())));
      return;
    }
    // Reached only with an empty list. Declining leaves the station box unchanged.
    if (!ConfirmDlg(Translate("There are currently no stations defined. Do you want to create one?"), true)) return;
    TRef<IPersistentObject> station = DBNewObject();
    station->SetString("Name", "Default");
    // No "_id" is set on the new station; the next round reads it from the database's list.
    FormRequest("POST", "/stations/", {}, station);
  }
}

// Edits the redirection of the current row. The row number is looked up in the same source
// ShowStorages filled the tree from: the retrieved storages if there are some, otherwise the
// stored redirections.
void TBaseDBConfigForm::vstStoragesColumnDblClick() {
  QTreeWidgetItem* row = vstStorages->currentItem();
  if (!row) return;
  const int index = vstStorages->indexOfTopLevelItem(row);
  TRef<IPersistentObject> storage;
  if (fStorages->GetCount() > 0) {
    if (index >= fStorages->GetCount()) return;
    storage = fStorages->GetItem(index)->AsObject();
  } else {
    if (index >= fOverrideLocations->GetCount()) return;
    storage = DBNewObject();
    // Only the ID is known without the retrieved list, so the name, description and folder boxes
    // of the dialog stay empty.
    storage->SetString("_id", fOverrideLocations->GetName(index));
  }
  if (!storage) return;
  const std::string id = storage->FindString("_id", "");
  TDBDBStorageOverrideEditForm form(this, storage, fInstance);
  form.SetOverrideLocation(fOverrideLocations->GetValue(id));
  if (form.exec() != QDialog::Accepted) return;
  const std::string location = form.GetOverrideLocation();
  // An empty location ends the redirection.
  if (location.empty()) {
    // A storage that was not redirected has no entry, and an empty location then changes nothing.
    const int32_t existing = fOverrideLocations->IndexOfName(id);
    if (existing >= 0) fOverrideLocations->Delete(existing);
  } else {
    // Redirections are keyed by storage ID, not by the name shown, so renaming a storage doesn't
    // detach its redirection.
    fOverrideLocations->SetValue(id, location);
  }
  ShowStorages();
}

// Passes station "1" explicitly, so the test doesn't depend on the station box. The reply isn't
// looked at: the message appears when the request returns, and an exception skips it and is shown
// by the click wrapper.
void TBaseDBConfigForm::btnTestLoginClick() {
  FormRequest("GET", "/ping", "1");
  ShowInformation("Login OK.");
}

void TBaseDBConfigForm::btnStorageRetrieveClick() {
  // Emptied before the request, so a failed one falls back to showing the stored redirections
  // instead of an outdated storage list. It is an empty array rather than null because
  // ShowStorages asks for its count.
  fStorages = DBNewArray();
  try {
    TRef<IPersistentStorage> storages = FormRequest("GET", "/storages/");
    if (storages && storages->GetType() == ptArray) fStorages = storages->AsArray();
  } catch (...) {
    ShowStorages();
    // Passed on after the tree was refreshed, so that the click wrapper can report it.
    throw;
  }
  ShowStorages();
}

// Rebuilds the tree from one of two sources. With storages retrieved, each row shows the storage's
// name and the redirection found by its ID; otherwise the rows are the redirections themselves,
// with the ID in the first column. Call it after each change to fStorages or fOverrideLocations.
void TBaseDBConfigForm::ShowStorages() {
  vstStorages->clear();
  if (fStorages->GetCount() > 0) {
    for (int32_t i = 0; i < fStorages->GetCount(); ++i) {
      TRef<IPersistentObject> storage = fStorages->GetItem(i)->AsObject();
      if (!storage) continue;
      new QTreeWidgetItem(vstStorages, {QStr(storage->FindString("Name", "")),
                                        QStr(fOverrideLocations->GetValue(storage->FindString("_id", "")))});
    }
  } else {
    for (int32_t i = 0; i < fOverrideLocations->GetCount(); ++i)
      new QTreeWidgetItem(vstStorages,
                          {QStr(fOverrideLocations->GetName(i)), QStr(fOverrideLocations->GetValueFromIndex(i))});
  }
}

// ---- TBaseLocalDBConfigForm --------------------------------------------------------------

TBaseLocalDBConfigForm::TBaseLocalDBConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDBConfigForm(iOwner, iInstance) {
  // Inserting before "Settings" makes this the second page, right after "Connection".
  tsUpgrade = AddPage("Upgrade", tsSettings);
  gbUpgrade = AddGroup(tsUpgrade, "Database Schema");
  lblUpgradeRequired = new QLabel(QString::number(DBSchemaVersion), gbUpgrade);
  AddRow(gbUpgrade, "Required version:", lblUpgradeRequired);
  lblUpgradeCurrent = new QLabel(gbUpgrade);
  AddRow(gbUpgrade, "Current version:", lblUpgradeCurrent);
  auto* buttons = new QHBoxLayout();
  btnUpgradeCheck = new QPushButton("Check now", gbUpgrade);
  btnUpgradeUpgrade = new QPushButton("Upgrade", gbUpgrade);
  // Stays disabled until a check has found an older schema.
  btnUpgradeUpgrade->setEnabled(false);
  buttons->addWidget(btnUpgradeCheck);
  buttons->addWidget(btnUpgradeUpgrade);
  buttons->addStretch(1);
  static_cast<QVBoxLayout*>(gbUpgrade->layout())->addLayout(buttons);
  static_cast<QVBoxLayout*>(tsUpgrade->layout())->addStretch(1);
  OnDatabaseClick(btnUpgradeCheck, this, fInstance, [this] { btnUpgradeCheckClick(); });
  OnDatabaseClick(btnUpgradeUpgrade, this, fInstance, [this] { btnUpgradeUpgradeClick(); });
}

// Every type other than the two named here, an empty one included, is treated as SQLite.
TSQLDialect TBaseLocalDBConfigForm::Dialect() const {
  if (fDBType == "pro_pg") return TSQLDialect::PostgreSQL;
  if (fDBType == "pro_mssql") return TSQLDialect::MSSQL;
  return TSQLDialect::SQLite;
}

// Reads the version stored in the database's config table. A missing row is an error, while a
// value that is no number counts as version 0.
int32_t TBaseLocalDBConfigForm::GetSchemaVersion(ISQLConnection& iConnection) {
  TRef<ISQLResultSet> rows =
      iConnection.PrepareStatement("SELECT value FROM config WHERE name='schemaversion'")->ExecuteQueryPrepared();
  if (!rows->Next()) throw EMessage(Translate("Cannot retrieve schema version."));
  return StrToIntOrDefault(rows->GetString(1), 0);
}

void TBaseLocalDBConfigForm::CreateDatabaseSchema() {
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  // The qualifier is needed: inside this method the plain name would find the method itself, not
  // the function that builds the schema.
  const std::string id = tessaron::CreateDatabaseSchema(*connection, Dialect());
  // With the new ID in the box, CanSave has no reason to ask for it. It reaches the connection
  // when the dialog is saved. Had the setup thrown, neither the box nor the OK button would have
  // been touched.
  edDatabaseID->setText(QStr(id));
  btnOk->setEnabled(true);
  ShowInformation("Setup completed successfully.");
}

void TBaseLocalDBConfigForm::btnUpgradeCheckClick() {
  // Shown before connecting, so a failed check doesn't leave the version of an earlier one on
  // display.
  lblUpgradeCurrent->setText("?");
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  const int32_t version = GetSchemaVersion(*connection);
  lblUpgradeCurrent->setText(QString::number(version));
  // Only an older schema can be upgraded. If the program required version 12, a database at 10
  // would enable the button, while 12 and 13 would leave it disabled.
  btnUpgradeUpgrade->setEnabled(version < DBSchemaVersion);
  if (version == DBSchemaVersion)
    ShowInformation("Your database schema is up to date.");
  else if (version < DBSchemaVersion)
    ShowInformation("Your database schema needs to be upgraded.");
  else
    ShowInformation(FormatMessageText(Translate("This software version is too old for database schema. Please "
                                                "upgrade the %s software."),
                                      {"Vantor PELLADO"}));
}

void TBaseLocalDBConfigForm::btnUpgradeUpgradeClick() {
  // Connecting comes before the label and button change, so a failed connection leaves the button
  // enabled for another try.
  TRef<ISQLConnection> connection = CreateFormConnection(true);
  lblUpgradeCurrent->setText("?");
  btnUpgradeUpgrade->setEnabled(false);
  // Each step is one transaction; a failed one leaves the steps before it,
  // and the version they reached is shown.  The steps run on a worker
  // behind a modal progress window whose Cancel stops between two steps.
  // The worker holds the connection, never this form: the program's end
  // leaves it behind while a step waits (it stops before the next step),
  // and nothing more happens here then.
  TRef<IProgressIndicator> progress;
  // Read here, on the form, and captured by value because the worker may outlive the form and must
  // not call Dialect() itself.
  const TSQLDialect dialect = Dialect();
  try {
    if (!RunWithProgressDetached(
            fInstance, Translate("Upgrade"), 0, true,
            [connection, dialect](const TRef<IProgressIndicator>& iProgress) {
              UpgradeDatabaseSchema(*connection, dialect, DBSchemaVersion, iProgress.get());
            },
            false, &progress, true))
      return;
  } catch (...) {
    // The steps before the failure have been kept, so the version is read afresh. A failure of
    // this read is swallowed, leaving "?" in the label, so that the upgrade's own error is the one
    // rethrown below.
    try {
      lblUpgradeCurrent->setText(QString::number(GetSchemaVersion(*connection)));
    } catch (const std::exception&) {
    }
    throw;
  }
  // Asked of the database instead of assumed, because a canceled run also returns normally and may
  // have stopped at an earlier version.
  const int32_t version = GetSchemaVersion(*connection);
  lblUpgradeCurrent->setText(QString::number(version));
  // The version is tested too: a Cancel pressed during the last step comes too late to stop
  // anything, and the run then counts as completed.
  if (version < DBSchemaVersion && progress && progress->WasCanceled()) {
    // The finished steps are kept, so another click goes on from the version reached without a new
    // check.
    btnUpgradeUpgrade->setEnabled(true);
    ShowInformation(FormatMessageText(Translate("Upgrade canceled: the database is at schema version %d."),
                                      {std::to_string(version)}));
    return;
  }
  ShowInformation("Upgrade completed successfully.");
}

}  // namespace tessaron
