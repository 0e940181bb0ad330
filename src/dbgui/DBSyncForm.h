// Storage synchronisation: the folder tree of one storage of the own music
// database compared with the storage's items.  Files no item refers to are
// new (they can be imported as items), items whose file is gone are missing
// (they can be deleted), and a missing item can be pointed at a new file
// that is really its renamed file.
//
// Marker files steer the scan: "Tessaron-exclude.txt" in a folder leaves
// out that folder and everything below it, "Tessaron-exclude-this.txt" the
// files of that folder only.  Files whose names begin with "._", folders
// named ".AppleDouble" (any letter case) and files the program cannot play
// are never taken.  Folders reached through symbolic links are not entered
// (a link back up the tree would never end).
//
// Letter case: a file whose name differs from its item's stored name only
// in letter case is the item's file.  This file system tells such names
// apart, so the item would not find its file: the window stores the name as
// it is on disk.
//
// Threads: the scan, the import and the deletion each run on a worker of
// the window (TStorageSyncJob).  A worker never calls the window: it
// records its progress and results under its own lock and the window reads
// them on a timer.  Destroying the window stops the worker and waits for
// it, so closing the window while a scan runs is safe.  Escape during an
// import or a deletion stops it after the current file.
//
// Settings: "preferences", section "DBSync <connection's unique ID>
// <storage ID>": "ItemType" (item type key) and "DefaultFolder" (folder ID).
#pragma once

#include <QDialog>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceData.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaron {

class ILocalDBConnection;

// The marker files of a storage's folders.
constexpr const char* kSyncExcludeMarker = "Tessaron-exclude.txt";
constexpr const char* kSyncExcludeThisMarker = "Tessaron-exclude-this.txt";

// What a scan found.  Relative names use "/" and never begin with one.
struct TStorageScanResult {
  // Files no item refers to, sorted.
  std::vector<std::string> NewFiles;
  // Items whose file was not found: stored name and item ID, in the order
  // of the stored names.
  std::vector<std::string> MissingNames;
  std::vector<std::string> MissingIDs;
  // Items whose file was found under a name that differs only in letter
  // case: item ID and the name on disk.
  std::vector<std::pair<std::string, std::string>> CaseRenames;
  int FoldersScanned = 0;
};

// The progress of a scan as its worker reports it.
struct TStorageScanProgress {
  std::string CurrentFolder;
  int FoldersDone = 0;
  int FoldersKnown = 0;
  int NewFiles = 0;
};

// Walks a storage folder and matches its files with the stored names
// (any thread; touches nothing but the file system).
class TStorageScanner {
 public:
  // iExtensions: the playable extensions with their dots (".mp3"), in any
  // letter case.
  TStorageScanner(std::string iStorageDir, const std::vector<std::string>& iExtensions);
  // iStop is checked before each folder and each folder entry; a stopped
  // scan answers what it found so far.  iProgress runs on the scanning
  // thread before each folder.
  TStorageScanResult Scan(const std::vector<std::string>& iStoredNames, const std::vector<std::string>& iStoredIDs,
                          const std::atomic<bool>& iStop,
                          const std::function<void(const TStorageScanProgress&)>& iProgress = {}) const;

 private:
  bool Playable(const std::string& iName) const;

  std::string fStorageDir;
  std::vector<std::string> fExtensions;
};

// One worker of the window: runs a job on its own thread; Stop asks the job
// to end (it checks Stopped() between its steps), the destructor stops and
// waits.  Nothing of the window is reached from the job.
class TStorageSyncJob {
 public:
  explicit TStorageSyncJob(std::function<void(TStorageSyncJob&)> iWork);
  ~TStorageSyncJob();
  TStorageSyncJob(const TStorageSyncJob&) = delete;
  TStorageSyncJob& operator=(const TStorageSyncJob&) = delete;

  void Stop() noexcept { fStop = true; }
  bool Stopped() const noexcept { return fStop; }
  const std::atomic<bool>& StopFlag() const noexcept { return fStop; }
  bool Finished() const noexcept { return fFinished; }
  // Waits for the end of the job.
  void Join();
  // The job's error text (an exception that left it), once finished.
  std::string Error();

 private:
  std::atomic<bool> fStop{false};
  std::atomic<bool> fFinished{false};
  std::mutex fLock;
  std::string fError;
  std::thread fThread;
};

class TDBSyncForm : public QDialog {
 public:
  TDBSyncForm(QWidget* iOwner, const std::string& iStorageID, const TRef<ILocalDBConnection>& iDatabase,
              const TRef<IInstanceData>& iInstance);
  ~TDBSyncForm() override;

  const std::string& StorageID() const noexcept { return fStorageID; }
  // Called when the window closes (it deletes itself after).
  std::function<void()> OnRelease;
  // For tests and benchmarks: runs on the worker after each imported or
  // deleted file, with its number (from 1).
  std::function<void(int)> OnJobStep;
  // For tests: runs on the scanning worker before each folder.
  std::function<void()> OnScanFolder;

  bool Scanning() const noexcept { return fScanning; }
  bool Importing() const noexcept { return fImporting; }
  bool Deleting() const noexcept { return fDeleting; }
  bool Busy() const noexcept { return fScanning || fImporting || fDeleting; }
  std::string StatusText() const;
  std::string CurrentText() const;
  // Rows of the lists: relative names.
  std::vector<std::string> NewFiles() const;
  std::vector<std::string> MissingFiles() const;
  // The error text of a new file's row (empty when none).
  std::string NewFileError(const std::string& iName) const;

  // The commands (also for tests).
  void StartScan();
  void ImportSelected();
  void DeleteSelected();
  void FixRenamedFile();
  void SelectNewFiles(const std::vector<std::string>& iNames);
  void SelectMissingFiles(const std::vector<std::string>& iNames);
  void UpdateControls();

  QTreeWidget* vstNewFiles = nullptr;
  QTreeWidget* vstMissingFiles = nullptr;
  QCheckBox* cbNewFilesSelectAll = nullptr;
  QCheckBox* cbMissingFilesSelectAll = nullptr;
  QPushButton* btnNewFilesImport = nullptr;
  QPushButton* btnMissingFilesDelete = nullptr;
  QPushButton* btnResolve = nullptr;
  QPushButton* btnClose = nullptr;
  QComboBox* cbItemType = nullptr;
  QComboBox* cbeFolder = nullptr;
  QCheckBox* cbNoAutoCue = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* lblCurrent = nullptr;
  QProgressBar* pbProgress = nullptr;

 protected:
  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;

 private:
  struct TShared;
  void Poll();
  void ScanFinished();
  void JobFinished();
  void TakeJobResults();
  void FixCaseRenames(const std::vector<std::pair<std::string, std::string>>& iRenames);
  void FillLists(const std::vector<std::string>& iNew, const std::vector<std::string>& iMissingNames,
                 const std::vector<std::string>& iMissingIDs);
  void SelectAllClicked(QTreeWidget* iList, QCheckBox* iBox);
  void ShowRowError(QTreeWidgetItem* iRow);
  void SaveSettings();

  TRef<IInstanceData> fInstance;
  TRef<ILocalDBConnection> fDatabase;
  std::string fPreferencesSection;
  std::string fStorageID;
  std::string fStorageName;
  std::string fStorageDir;
  bool fFirstShow = true;
  TRef<IStrings> fFolders;
  bool fScanning = false;
  bool fImporting = false;
  bool fDeleting = false;
  bool fEnableControls = false;
  bool fReleased = false;
  std::shared_ptr<TShared> fShared;
  std::unique_ptr<TStorageSyncJob> fJob;
  QTimer* fPollTimer = nullptr;
  // The rows the running import or deletion works on, in order.
  std::vector<QTreeWidgetItem*> fJobRows;
  size_t fJobResultsTaken = 0;
  int fJobDone = 0;
  int fJobErrors = 0;
  double fJobStart = 0;
};

}  // namespace tessaron
