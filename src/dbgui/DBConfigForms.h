// The configuration dialogs of databases.
//
// TBaseDatabaseConfigForm: every configured database; a page control whose
// last page, "Advanced", holds the custom caption.
//
// TBaseDBConfigForm: a connection to the program's own music database
// (IDBConnection).  Pages "Connection" (the default login and its test),
// "Settings" (playlist cache, database ID, options, default station) and
// "Storage Redirection" (the storages of the database and the local
// folders they are redirected to).  The groups and pages a kind of
// connection has no use for (GetDBCapabilities) are hidden.  It talks to
// the database through a back end of the settings typed into the dialog
// (CreateFormBackend, each kind's own), never through the running
// connection.  Saving with an empty database ID first offers to fetch it.
//
// TBaseLocalDBConfigForm: connections whose back end this computer opens
// itself; adds the page "Upgrade" (the schema version the program needs,
// the stored one, and the step-wise upgrade, which runs on a worker behind
// a modal progress window whose Cancel stops it between two steps) and the
// creation of a new
// database from the schema scripts, both on a connection of the typed
// settings (CreateFormConnection; iSetupLogin asks for the kind's login for
// such work where it has one).
//
// Two small dialogs serve them: TSelectSingleItemForm picks the default
// station, TDBDBStorageOverrideEditForm redirects one storage.
//
// Errors of the buttons are shown to the user; the dialog stays open.
#pragma once

#include <string>

#include "gui/ConfigForms.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/DBBackend.h"
#include "interfaces/SQL.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QVBoxLayout;

namespace tessaron {

class IPersistentArray;
class IPersistentObject;
class IStrings;
enum class TSQLDialect;

// Picks one entry of a list: OK is enabled only while an entry is
// selected; a double click on an entry is OK.
class TSelectSingleItemForm : public QDialog {
 public:
  explicit TSelectSingleItemForm(QWidget* iOwner);
  void SetItems(const TRef<IStrings>& iItems);
  int GetItemIndex() const;
  void SetItemIndex(int iValue);

  QListWidget* lbItems = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void UpdateOk();
};

// Redirects one storage (its document: "Name", "Description",
// "DefaultLocation", "ImportFolder") to a local folder.
class TDBDBStorageOverrideEditForm : public QDialog {
 public:
  TDBDBStorageOverrideEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iData,
                               const TRef<IInstanceData>& iInstance);
  std::string GetOverrideLocation() const;
  void SetOverrideLocation(const std::string& iValue);
  // The folder dialog, starting at the redirection or the default location.
  void btnSelectOverrideLocationClick();

  QLineEdit* edName = nullptr;
  QLineEdit* edDescription = nullptr;
  QLineEdit* edDefaultLocation = nullptr;
  QLineEdit* edImportFolder = nullptr;
  QLineEdit* edOverrideLocation = nullptr;
  QPushButton* btnSelectOverride = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TRef<IInstanceData> fInstance;
  TRef<IPersistentObject> fData;
};

class TBaseDatabaseConfigForm : public TBaseConfigForm {
 public:
  TBaseDatabaseConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  QTabWidget* pcMain = nullptr;
  QWidget* tsAdvanced = nullptr;
  QGroupBox* gbCustomCaption = nullptr;
  QLineEdit* edCustomCaption = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  // A new page with a vertical layout, placed before iBefore (at the end
  // without one).
  QWidget* AddPage(const char* iTitle, QWidget* iBefore);
  // A group box with a vertical layout, appended to iPage's layout.
  QGroupBox* AddGroup(QWidget* iPage, const char* iTitle);
  // "Label:" and a control in one row of iGroup.
  static void AddRow(QGroupBox* iGroup, const char* iLabel, QWidget* iControl);
  // A note text (word-wrapped label) in iGroup.
  static QLabel* AddNote(QWidget* iGroup, const char* iText);
  // Shows a text of the dialog (translated here) with an "OK" button.
  static void ShowInformation(const std::string& iText);
};

class TBaseDBConfigForm : public TBaseDatabaseConfigForm {
 public:
  TESSARON_CONFIG_FORM_SUPPORTS(TBaseDBConfigForm, TBaseDatabaseConfigForm, IDBConnection)
  TBaseDBConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // The button handlers (also for tests and derived forms).
  void btnTestLoginClick();
  void btnSelectStationClick();
  void btnStorageRetrieveClick();
  // Edits the redirection of the focused storage row.
  void vstStoragesColumnDblClick();

  QWidget* tsConnection = nullptr;
  QGroupBox* gbDefaultLogin = nullptr;
  QLineEdit* edUser = nullptr;
  QLineEdit* edPassword = nullptr;
  QPushButton* btnTestLogin = nullptr;
  QWidget* tsSettings = nullptr;
  QGroupBox* gbPlaylistCache = nullptr;
  QSpinBox* edPlaylistCacheHours = nullptr;
  QSpinBox* edPlaylistCacheInterval = nullptr;
  QGroupBox* gbDatabaseID = nullptr;
  QLineEdit* edDatabaseID = nullptr;
  QGroupBox* gbOptions = nullptr;
  QListWidget* clbOptions = nullptr;
  QGroupBox* gbStation = nullptr;
  QLineEdit* edStation = nullptr;
  QPushButton* btnSelectStation = nullptr;
  QWidget* tsStorageRedirection = nullptr;
  QPushButton* btnStorageRetrieve = nullptr;
  QTreeWidget* vstStorages = nullptr;

 protected:
  void DoLoad() override;
  void DoSave() override;
  void CanSave(bool& ioAllowed) override;
  // A back end on the typed settings: the default login, or with
  // iSetupLogin the kind's login for setting up the database.
  virtual TRef<IDBBackend> CreateFormBackend(bool iSetupLogin) = 0;
  // One request through CreateFormBackend(false) at level ulAdmin; the
  // station typed in the dialog unless iStation is given.
  TRef<IPersistentStorage> FormRequest(const std::string& iMethod, const std::string& iURL,
                                       const std::string& iStation = {},
                                       const TRef<IPersistentStorage>& iUploadDocument = {});
  // Fills vstStorages from the fetched storages, or from the redirections.
  void ShowStorages();

  TRef<IStrings> fOverrideLocations;
  TRef<IPersistentArray> fStorages;
};

class TBaseLocalDBConfigForm : public TBaseDBConfigForm {
 public:
  TBaseLocalDBConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  void btnUpgradeCheckClick();
  virtual void btnUpgradeUpgradeClick();

  QWidget* tsUpgrade = nullptr;
  QGroupBox* gbUpgrade = nullptr;
  QLabel* lblUpgradeRequired = nullptr;
  QLabel* lblUpgradeCurrent = nullptr;
  QPushButton* btnUpgradeCheck = nullptr;
  QPushButton* btnUpgradeUpgrade = nullptr;

  // The stored schema version ("Cannot retrieve schema version." without one).
  static int32_t GetSchemaVersion(ISQLConnection& iConnection);

 protected:
  virtual TRef<ISQLConnection> CreateFormConnection(bool iSetupLogin) = 0;
  // Creates the tables and indices of fDBType on CreateFormConnection(true),
  // stores a new database ID and the schema version, and shows the ID.
  void CreateDatabaseSchema();
  // The SQL dialect of fDBType ("lite", "pro_pg", "pro_mssql").
  TSQLDialect Dialect() const;

  std::string fDBType;
  std::string fDBType2;
};

}  // namespace tessaron
