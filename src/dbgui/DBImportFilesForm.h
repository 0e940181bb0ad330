// Importing files into a storage of the own music database: each file of a
// list is (optionally converted to another format, then) copied into the
// chosen storage and stored as an item in the chosen folder with the chosen
// type.  The database window imports files through it, replaces an item's
// file with it ("replace mode": an item of this database keeps its ID and
// gets the new file) and puts recorded voice tracks into the library.
//
// The import runs on a worker of the window, so that reading the files
// (tags, durations, auto cue) and copying them never stops the window; the
// worker never calls the window: per entry it records the new state and,
// once stored, the item's new file name and database link, and the
// window's timer takes them.  "Stop import" ends the run after the entries
// being worked on, each of which is either stored completely (file copied
// and item saved) or not at all; only entries still new are taken by the
// next run, so entries in error are not retried.  The window cannot be
// closed while an import runs; destroying it stops the worker and waits.
//
// When the caller hands file items that only carry their names (iTasks not
// empty), readers on workers make each item from its file with those tasks
// as soon as the window opens, so that the list shows titles, artists and
// lengths before the import starts (the progress bar counts the files read);
// the import takes the items already read and reads the others itself.
// Closing the window stops the readers.
//
// Settings: "preferences", section "DBImportFiles <connection's unique ID>"
// and, when given, " <suffix>": "ItemType", "DefaultFolder" (read only when
// the caller gives no folder), "DefaultStorage" (storage "_id"), "Convert"
// and the encoder's settings as the section's other values.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/FileEncoder.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/PersistentStorage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tessaron {

class TStorageSyncJob;

TESSARON_ENUM(TImportState, "is", isNew, isConverting, isUploading, isOK, isError);

class TDBImportFilesForm : public QDialog {
 public:
  TDBImportFilesForm(QWidget* iOwner, const std::string& iConfigSuffix, const std::string& iDefaultFolder,
                     bool iReplaceMode, const TRef<IPlaylist>& iPlaylist, const TRef<IDBConnection>& iDatabase,
                     const TRef<IInstanceData>& iInstance, TFileImportTasks iTasks = {});
  ~TDBImportFilesForm() override;

  // Called when the window closes, with whether anything was imported.
  std::function<void(bool iDidAddSomething)> OnRelease;
  // For tests: runs on a worker after each entry, with the number done.
  std::function<void(int)> OnEntryDone;
  // For tests: runs on a reader after each file read, with the number read.
  // Set before the window is shown (the readers start then).
  std::function<void(int)> OnEntryRead;

  // Whether the readers still read files.
  bool Reading() const noexcept { return bool(fReader); }

  bool Running() const noexcept { return bool(fJob); }
  bool DidAddSomething() const noexcept { return fDidAddSomething; }
  std::string PreferencesSection() const { return fPreferencesSection; }
  int EntryCount() const noexcept { return int(fEntries.size()); }
  TImportState EntryState(int iIndex) const { return fEntries[size_t(iIndex)].State; }
  std::string EntryError(int iIndex) const { return fEntries[size_t(iIndex)].Error; }
  // The entry's item: after its import, with the stored file and link.
  TRef<IPlaylistItem> EntryItem(int iIndex) const { return fEntries[size_t(iIndex)].Item; }
  std::string StatusText(int iIndex) const;

  // "Start import" / "Stop import".
  void StartStop();
  void ChangeConvertFormat();

  QTreeWidget* vstFiles = nullptr;
  QComboBox* cbItemType = nullptr;
  QComboBox* cbeFolder = nullptr;
  QComboBox* cbStorage = nullptr;
  QCheckBox* cbConvert = nullptr;
  QLabel* lblConvertFormat = nullptr;
  QPushButton* btnConvertChange = nullptr;
  QPushButton* btnStartStop = nullptr;
  QPushButton* btnClose = nullptr;
  QProgressBar* pbProgress = nullptr;

 protected:
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void reject() override;

 private:
  // Tells OnRelease once.
  void Release();
  struct TEntry {
    TRef<IPlaylistItem> Item;
    TImportState State = isNew;
    std::string Error;
  };
  struct TShared;
  void Poll();
  void Finished();
  // Starts the readers over the entries still new.
  void StartReading();
  // Takes what the readers read.
  void TakeRead();
  void ShowEntry(size_t iIndex);
  void SaveSettings();

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  std::string fPreferencesSection;
  std::string fConfigSuffix;
  bool fReplaceMode = false;
  bool fFirstShow = true;
  TFileImportTasks fTasks;
  std::string fDefaultFolder;
  std::string fDefaultStorage;
  bool fDidAddSomething = false;
  bool fReleased = false;
  std::vector<TEntry> fEntries;
  TRef<IPersistentArray> fStorages;
  TRef<IStrings> fFolders;
  TRef<IFileEncoderSettings> fFileEncoderSettings;
  std::shared_ptr<TShared> fShared;
  std::unique_ptr<TStorageSyncJob> fJob;
  std::unique_ptr<TStorageSyncJob> fReader;
  int fReadTotal = 0;
  QTimer* fPollTimer = nullptr;
};

}  // namespace tessaron
