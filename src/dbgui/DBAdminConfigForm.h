// The settings that live inside the own music database and are shared by
// every studio using it: storages, stations, sub-playlists, the playlist
// generator's separations, options and artist groups, the standard item
// attributes, the playlist attributes and the attribute that keeps
// archived file names.
//
// Only an administrator (ulAdmin) changes anything; lower levels see every
// page read-only.  Storages and stations change at once through their
// requests (each is a change of its own the database confirms); the rest is
// written on OK: the sub-playlists (refused, naming the row, while a named
// row follows an unnamed one), the generator's values and options, the
// attribute lists only when they differ from what was read, and the artist
// groups when they changed.  Cancel writes nothing (what already changed at
// once stays).
//
// TAdminStoragesEditForm edits one storage's document ("Name",
// "Description", "DefaultLocation", "ImportFolder"); the import folder is
// kept relative to the local folder or the default location.
// TDBAdminArtistGroupEditForm edits one artist group, one name per line.
//
// GUI thread only; the database is asked synchronously.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <array>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/DBBackend.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/InstanceServices.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace tessaron {

TESSARON_ENUM_CAPTIONS(TDBSchedulerOption, "Report an error when no matching item is found",
                       "No errors for optional template items");

class IPersistentArray;
class IPersistentObject;
class TEditStandardAttributesForm;

// A duration typed by the user: whole seconds ("90"), "m:ss" or "h:mm:ss",
// fractions allowed; the result cut to whole seconds.  False for any other
// text and for negative values.
bool ParseTargetDuration(const std::string& iText, int64_t& oSeconds);

class TAdminStoragesEditForm : public QDialog {
 public:
  TAdminStoragesEditForm(QWidget* iOwner, const TRef<IPersistentObject>& iStorage, const TRef<IDBConnection>& iDatabase,
                         const TRef<IInstanceData>& iInstance);
  // The local redirection of the storage, shown read-only.
  void SetOverrideLocation(const std::string& iValue);
  // The folder choosers.
  void btnSelectDefaultLocationClick();
  void btnSelectImportFolderClick();
  // Writes the edits into the document.
  void Save();
  // Takes a chosen import folder (absolute) relative to the base folder.
  void SetImportFolderFromChosen(const std::string& iFolder);

  QLineEdit* edName = nullptr;
  QLineEdit* edDescription = nullptr;
  QLineEdit* edDefaultLocation = nullptr;
  QPushButton* btnSelectDefaultLocation = nullptr;
  QLineEdit* edOverrideLocation = nullptr;
  QLineEdit* edImportFolder = nullptr;
  QPushButton* btnSelectImportFolder = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  std::string ImportBase() const;
  void UpdateOk();
  TRef<IPersistentObject> fStorage;
  TRef<IDBConnection> fDatabase;
  TRef<IInstanceData> fInstance;
};

class TDBAdminArtistGroupEditForm : public QDialog {
 public:
  // iArtists is changed in place on OK.
  TDBAdminArtistGroupEditForm(QWidget* iOwner, const TRef<IPersistentArray>& iArtists);
  // The non-empty lines of the memo replace the group's names.
  void Save();

  QPlainTextEdit* memArtists = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TRef<IPersistentArray> fArtists;
};

// The archived-file-name combo: lists the attribute names as edited when it
// opens.
class TAttributeNameComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<QStringList()> OnListNames;
  void showPopup() override;
};

class TDBAdminConfigForm : public QDialog {
 public:
  static constexpr int SubPlaylistCount = 65;

  TDBAdminConfigForm(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  ~TDBAdminConfigForm() override;

  bool Writable() const noexcept { return fWritable; }

  // The commands (buttons, double clicks; also for tests).
  void btnStorageAddClick();
  void btnStorageEditClick();
  void btnStorageRemoveClick();
  void btnStationAddClick();
  void btnStationRenameClick();
  void btnStationRemoveClick();
  void btnArtistGroupAddClick();
  void btnArtistGroupEditClick();
  void btnArtistGroupDeleteClick();
  // OK: false when a check refused it (the dialog stays open).
  bool btnOkClick();

  QTabWidget* pcMain = nullptr;
  QWidget* tsStorages = nullptr;
  QTreeWidget* fStoragesTreeView = nullptr;
  QPushButton* btnStorageAdd = nullptr;
  QPushButton* btnStorageRemove = nullptr;
  QPushButton* btnStorageEdit = nullptr;
  QWidget* tsStations = nullptr;
  QTreeWidget* lvStations = nullptr;
  QPushButton* btnStationAdd = nullptr;
  QPushButton* btnStationRemove = nullptr;
  QPushButton* btnStationRename = nullptr;
  QWidget* tsSubPlaylists = nullptr;
  QTableWidget* grdSubPlaylists = nullptr;
  QWidget* tsScheduler = nullptr;
  QSpinBox* edTrackSeparation = nullptr;
  QSpinBox* edTrackSeparationPenalty = nullptr;
  QSpinBox* edArtistSeparation = nullptr;
  QSpinBox* edArtistSeparationPenalty = nullptr;
  QSpinBox* edTitleSeparation = nullptr;
  QSpinBox* edTitleSeparationPenalty = nullptr;
  QListWidget* clbSchedulerOptions = nullptr;
  QListWidget* lbArtistGroups = nullptr;
  QPushButton* btnArtistGroupAdd = nullptr;
  QPushButton* btnArtistGroupEdit = nullptr;
  QPushButton* btnArtistGroupDelete = nullptr;
  QWidget* tsStandardAttributes = nullptr;
  TEditStandardAttributesForm* fStandardAttributesForm = nullptr;
  TAttributeNameComboBox* cbArchivedFilenamesAttribute = nullptr;
  QWidget* tsPlaylistAttributes = nullptr;
  TEditStandardAttributesForm* fPlaylistAttributesForm = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TRef<IPersistentStorage> Request(const std::string& iMethod, const std::string& iURL,
                                   const TRef<IPersistentStorage>& iUpload = {});
  void LoadStorages();
  void LoadStations();
  void ShowSubPlaylists();
  void ShowArtistGroups();
  void UpdateButtons();
  void SubPlaylistChanged(int iRow, int iColumn);
  void StationChanged(int iRow);
  TRef<IPersistentObject> FocusedStorage();

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  bool fWritable = false;
  bool fStoragesChanged = false;
  TRef<IPersistentArray> fStorages;
  TRef<IStrings> fStations;
  bool fStationsChanged = false;
  bool fSubPlaylistsChanged = false;
  std::array<std::string, SubPlaylistCount> fSubPlaylistNames;
  std::array<std::string, SubPlaylistCount> fSubPlaylistGroupNames;
  std::array<int64_t, SubPlaylistCount> fSubPlaylistDurations{};
  TRef<IPersistentArray> fArtistGroups;
  bool fArtistGroupsChanged = false;
  TRef<IStandardAttributeList> fStandardAttributes;
  TRef<IStandardAttributeList> fPlaylistAttributes;
  std::string fOrigStandardAttributesXML;
  std::string fOrigPlaylistAttributesXML;
  // While the grids are filled by the program, their change signals are
  // no edits of the user.
  bool fFilling = false;
};

}  // namespace tessaron
