/*
 * Builds three settings dialogs for item sources and hands them to the modules that register them.
 * Each constructor adds a page of its own to the tabs the base class has made, and DoLoad and
 * DoSave then copy values between that page's controls and the edited object, after the base's own
 * values. The folder and library dialogs reach their source through an interface query, while the
 * SQL dialog casts to the concrete class and uses its fields directly. An object of another kind
 * leaves the page's controls as built, and nothing from them is saved.
 */
#include "dbgui/DBSourceConfigForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/Placeholders.h"
#include "db/DBModules.h"
#include "db/sources/FolderDatabase.h"
#include "db/sources/MediaLibraryDatabase.h"
#include "db/sources/SQLItemDatabase.h"
#include "framework/SQLConnection.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/Clock.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

// A "..." button with the folder picture, after iEdit in one row of iGroup.
QPushButton* AddBrowseRow(QGroupBox* iGroup, QLineEdit* iEdit) {
  // The row is made without a parent and gets its owner when addLayout puts it into the group's
  // layout. The stretch of 1 gives the edit field all spare width, so the button keeps its natural
  // size.
  auto* row = new QHBoxLayout();
  row->addWidget(iEdit, 1);
  auto* button = new QPushButton("...", iGroup);
  button->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("dbicon_folder"))));
  row->addWidget(button);
  // The cast is unchecked, so iGroup must already have a vertical box layout, as the groups from
  // AddGroup are taken to have.
  static_cast<QVBoxLayout*>(iGroup->layout())->addLayout(row);
  return button;
}

QCheckBox* AddCheck(QGroupBox* iGroup, const char* iCaption) {
  auto* check = new QCheckBox(iCaption, iGroup);
  iGroup->layout()->addWidget(check);
  return check;
}

}  // namespace

// ---- TOnTheFlyDatabaseConfigForm ---------------------------------------------------------

TOnTheFlyDatabaseConfigForm::TOnTheFlyDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iInstance) {
  // The page goes in front of tsAdvanced, so the base constructor must have made that page and
  // pcMain before this body runs.
  tsSettings = AddPage("Settings", tsAdvanced);
  gbFolder = AddGroup(tsSettings, "Folder");
  edDirectory = new QLineEdit(gbFolder);
  btnSelectDirectory = AddBrowseRow(gbFolder, edDirectory);
  gbOptions = AddGroup(tsSettings, "Options");
  cbCached = AddCheck(gbOptions, "Use cache file");
  cbAutoRescan = AddCheck(gbOptions, "Automatically re-scan at startup");
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);
  // Brings the source's own page to the front, so the dialog opens there and not on a page of the
  // base.
  pcMain->setCurrentWidget(tsSettings);
  QObject::connect(btnSelectDirectory, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { btnSelectDirectoryClick(); }); });
}

void TOnTheFlyDatabaseConfigForm::btnSelectDirectoryClick() {
  // A cancelled dialog returns an empty string, and the typed folder then stays. A chosen folder
  // changes the edit field alone; the source learns of it in DoSave.
  const QString folder = QFileDialog::getExistingDirectory(this, QStr(Translate("Select folder")), edDirectory->text());
  if (!folder.isEmpty()) edDirectory->setText(folder);
}

void TOnTheFlyDatabaseConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  if (TRef<IOnTheFlyDatabase> source = Supports<IOnTheFlyDatabase>(fObject)) {
    edDirectory->setText(QStr(source->GetDirectory()));
    cbCached->setChecked(source->GetCached());
    cbAutoRescan->setChecked(source->GetAutoRescan());
  }
}

void TOnTheFlyDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  if (TRef<IOnTheFlyDatabase> source = Supports<IOnTheFlyDatabase>(fObject)) {
    source->SetDirectory(StdStr(edDirectory->text()));
    source->SetCached(cbCached->isChecked());
    source->SetAutoRescan(cbAutoRescan->isChecked());
  }
}

// ---- TiTunesDatabaseConfigForm -----------------------------------------------------------

TiTunesDatabaseConfigForm::TiTunesDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iInstance) {
  tsSettings = AddPage("Settings", tsAdvanced);
  gbFile = AddGroup(tsSettings, "iTunes Music Library.xml File");
  edFilename = new QLineEdit(gbFile);
  btnSelectFile = AddBrowseRow(gbFile, edFilename);
  gbSubstitution = AddGroup(tsSettings, "Path Substitution");
  edSubstPathFrom = new QLineEdit(gbSubstitution);
  AddRow(gbSubstitution, "Replace...", edSubstPathFrom);
  edSubstPathTo = new QLineEdit(gbSubstitution);
  AddRow(gbSubstitution, "With...", edSubstPathTo);
  gbPattern = AddGroup(tsSettings, "Hourly Playlist Pattern");
  edPlaylistPattern = new QLineEdit(gbPattern);
  gbPattern->layout()->addWidget(edPlaylistPattern);
  lblResolved = new QLabel(gbPattern);
  AddRow(gbPattern, "Resolves to:", lblResolved);
  static_cast<QVBoxLayout*>(tsSettings->layout())->addStretch(1);
  pcMain->setCurrentWidget(tsSettings);
  QObject::connect(btnSelectFile, &QPushButton::clicked, this,
                   [this] { RunGUICommand([this] { btnSelectFileClick(); }); });
  // The preview follows the typed text, so a pattern can be tried out before anything is saved.
  QObject::connect(edPlaylistPattern, &QLineEdit::textChanged, this, [this] { ShowResolved(); });
}

void TiTunesDatabaseConfigForm::btnSelectFileClick() {
  // Qt separates file filters with ";;". The XML filter carries its "(*.xml)" inside the
  // translated text, so a translation must keep that part, whereas the pattern for all files is
  // appended after translation.
  const QString file = QFileDialog::getOpenFileName(this, QStr(Translate("Select File")), edFilename->text(),
                                                    QStr(Translate("XML Files (*.xml)")) + ";;" +
                                                        QStr(Translate("All Files")) + " (*)");
  if (!file.isEmpty()) edFilename->setText(file);
}

void TiTunesDatabaseConfigForm::ShowResolved() {
  // Expands the text now in the field, not the stored pattern, for the present moment. The label
  // is not refreshed by time, so it keeps its hour until the text changes again.
  lblResolved->setText(QStr(ExpandPlaceholders(StdStr(edPlaylistPattern->text()), fInstance, nullptr, "", Now(), 0)));
}

void TiTunesDatabaseConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  if (TRef<IiTunesDatabase> source = Supports<IiTunesDatabase>(fObject)) {
    edFilename->setText(QStr(source->GetFilename()));
    edSubstPathFrom->setText(QStr(source->GetSubstPathFrom()));
    edSubstPathTo->setText(QStr(source->GetSubstPathTo()));
    edPlaylistPattern->setText(QStr(source->GetPlaylistPattern()));
  }
  // An empty stored pattern leaves the empty field unchanged, and Qt then sends no textChanged.
  // This call fills the label in that case as well.
  ShowResolved();
}

void TiTunesDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  if (TRef<IiTunesDatabase> source = Supports<IiTunesDatabase>(fObject)) {
    source->SetFilename(StdStr(edFilename->text()));
    source->SetSubstPathFrom(StdStr(edSubstPathFrom->text()));
    source->SetSubstPathTo(StdStr(edSubstPathTo->text()));
    source->SetPlaylistPattern(StdStr(edPlaylistPattern->text()));
  }
}

// ---- TSQLItemDatabaseConfigForm ----------------------------------------------------------

TSQLItemDatabaseConfigForm::TSQLItemDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDatabaseConfigForm(iOwner, iInstance) {
  tsConnection = AddPage("Database Connection", tsAdvanced);
  gbParameters = AddGroup(tsConnection, "Connection Parameters");
  cbProtocol = new QComboBox(gbParameters);
  // Being editable, the box accepts a driver name the list does not hold, and DoLoad can show a
  // stored one that is absent here.
  cbProtocol->setEditable(true);
  std::vector<std::string> drivers;
  GetSQLDriverNames(drivers);
  for (const std::string& driver : drivers) cbProtocol->addItem(QStr(driver));
  AddRow(gbParameters, "Protocol:", cbProtocol);
  edHost = new QLineEdit(gbParameters);
  AddRow(gbParameters, "Host name:", edHost);
  edDatabase = new QLineEdit(gbParameters);
  AddRow(gbParameters, "Database:", edDatabase);
  edUser = new QLineEdit(gbParameters);
  AddRow(gbParameters, "User:", edUser);
  edPassword = new QLineEdit(gbParameters);
  // The masking concerns the display; text() still returns the typed characters, which DoSave
  // needs.
  edPassword->setEchoMode(QLineEdit::Password);
  AddRow(gbParameters, "Password:", edPassword);
  static_cast<QVBoxLayout*>(tsConnection->layout())->addStretch(1);
  pcMain->setCurrentWidget(tsConnection);
}

void TSQLItemDatabaseConfigForm::DoLoad() {
  TBaseDatabaseConfigForm::DoLoad();
  // The settings are plain fields of the class and not interface methods, hence the cast to the
  // concrete type. It yields null for another kind of object and for an empty reference.
  if (auto* source = dynamic_cast<TConfigurableSQLItemDatabase*>(fObject.get())) {
    TUpdateScope update(*source);
    // Sets the text itself instead of looking up a list entry, and DoSave reads it back with
    // currentText(), so an unlisted protocol survives loading and saving.
    cbProtocol->setEditText(QStr(source->fProtocol));
    edHost->setText(QStr(source->fHost));
    edDatabase->setText(QStr(source->fDatabase));
    edUser->setText(QStr(source->fUser));
    edPassword->setText(QStr(source->fPassword));
  }
}

void TSQLItemDatabaseConfigForm::DoSave() {
  TBaseDatabaseConfigForm::DoSave();
  if (auto* source = dynamic_cast<TConfigurableSQLItemDatabase*>(fObject.get())) {
    // The scope object lives to the end of this block, so the five assignments fall within one
    // update of the source.
    TUpdateScope update(*source);
    // Each value stays a value of its own: the SQL layer receives them as
    // separate settings, never pasted into one connection text.
    source->fProtocol = StdStr(cbProtocol->currentText());
    source->fHost = StdStr(edHost->text());
    source->fDatabase = StdStr(edDatabase->text());
    source->fUser = StdStr(edUser->text());
    source->fPassword = StdStr(edPassword->text());
  }
}

// The registrations are passed as functions because the factory arrives as their argument. The
// folder and library dialogs share one function; the SQL dialog is added under a name, beside
// other registrations of its module.
void InstallDBSourceConfigForms() {
  TMiscDatabasesModule::SetFormRegistration([](const TRef<IFactory>& iFactory) {
    RegisterFormClass<TOnTheFlyDatabaseConfigForm>(iFactory, IConfigFormAdapter::IID);
    RegisterFormClass<TiTunesDatabaseConfigForm>(iFactory, IConfigFormAdapter::IID);
  });
  // After the play log's registration, as the names sort.
  TSQLDatabasesModule::AddRegistration("SQL source dialog", [](const TRef<IFactory>& iFactory) {
    RegisterFormClass<TSQLItemDatabaseConfigForm>(iFactory, IConfigFormAdapter::IID);
  });
}

}  // namespace tessaron
