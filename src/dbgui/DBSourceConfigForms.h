// The configuration dialogs of the item sources beside the own database:
// a folder scanned on the fly, a media player's library file, and an
// outside SQL database read as a song library.  Each adds its pages in
// front of the "Advanced" page of the database dialog base, loads the
// source's values after the base's and saves them back through the
// source's setters.
#pragma once

#include "db/sources/FolderDatabase.h"
#include "db/sources/MediaLibraryDatabase.h"
#include "db/sources/SQLItemDatabase.h"
#include "dbgui/DBConfigForms.h"

class QCheckBox;
class QComboBox;

namespace tessaron {

// Page "Settings": the folder (and a "..." button for the folder dialog),
// "Use cache file" and "Automatically re-scan at startup".
class TOnTheFlyDatabaseConfigForm : public TBaseDatabaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TOnTheFlyDatabaseConfigForm, .ID = "TOnTheFlyDatabaseConfigForm",
                            .Description = "On The Fly");
  TESSARON_CONFIG_FORM_SUPPORTS(TOnTheFlyDatabaseConfigForm, TBaseDatabaseConfigForm, IOnTheFlyDatabase)
  TOnTheFlyDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The folder dialog "Select folder", starting at the typed folder.
  void btnSelectDirectoryClick();

  QWidget* tsSettings = nullptr;
  QGroupBox* gbFolder = nullptr;
  QLineEdit* edDirectory = nullptr;
  QPushButton* btnSelectDirectory = nullptr;
  QGroupBox* gbOptions = nullptr;
  QCheckBox* cbCached = nullptr;
  QCheckBox* cbAutoRescan = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Page "Settings": the library file (and a "..." button for the file
// dialog), the path substitution and the hour playlists' name pattern with
// what it gives for the current hour, shown again on every change.
class TiTunesDatabaseConfigForm : public TBaseDatabaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TiTunesDatabaseConfigForm, .ID = "TiTunesDatabaseConfigForm", .Description = "iTunes");
  TESSARON_CONFIG_FORM_SUPPORTS(TiTunesDatabaseConfigForm, TBaseDatabaseConfigForm, IiTunesDatabase)
  TiTunesDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The file dialog "Select File" for XML files, starting at the typed name.
  void btnSelectFileClick();

  QWidget* tsSettings = nullptr;
  QGroupBox* gbFile = nullptr;
  QLineEdit* edFilename = nullptr;
  QPushButton* btnSelectFile = nullptr;
  QGroupBox* gbSubstitution = nullptr;
  QLineEdit* edSubstPathFrom = nullptr;
  QLineEdit* edSubstPathTo = nullptr;
  QGroupBox* gbPattern = nullptr;
  QLineEdit* edPlaylistPattern = nullptr;
  QLabel* lblResolved = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;

 private:
  void ShowResolved();
};

// Page "Database Connection", group "Connection Parameters": the SQL
// layer's driver, host, database, user and (masked) password, each kept as
// a value of its own.
class TSQLItemDatabaseConfigForm : public TBaseDatabaseConfigForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSQLItemDatabaseConfigForm, .ID = "TBaseConfigurableZeosDatabaseConfigForm",
                            .Description = "SQL Database");
  TESSARON_CONFIG_FORM_SUPPORTS(TSQLItemDatabaseConfigForm, TBaseDatabaseConfigForm, IConfigurableSQLDatabase)
  TSQLItemDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QWidget* tsConnection = nullptr;
  QGroupBox* gbParameters = nullptr;
  QComboBox* cbProtocol = nullptr;
  QLineEdit* edHost = nullptr;
  QLineEdit* edDatabase = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
};

// Makes the item sources' modules register these dialogs (the program's
// start-up calls it, as for the other database dialogs).
void InstallDBSourceConfigForms();

}  // namespace tessaron
