/*
 * Compares the files in one storage's folder with the file names the database holds for it, lists
 * what is new and what is missing, and lets the user import, delete or re-link them. Scan, import
 * and deletion each run as a TStorageSyncJob on a thread of its own, and a new one is refused
 * while the window is busy. Workers touch no widgets: they write to TShared under its lock, and a
 * timer in the window's thread polls it and updates the lists. When a job reports its end, the
 * window joins it, takes what is left and enables the controls again. Closing the window stops a
 * running job, and the destructor waits for it.
 */
#include "dbgui/DBSyncForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QStyle>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "db/AudioContent.h"
#include "db/LocalDBConnection.h"
#include "dbgui/DBLogin.h"
#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PlaylistItem.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace {

namespace fs = std::filesystem;

QIcon SyncIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }
QIcon ErrorIcon() { return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical); }

QPushButton* SyncButton(const std::string& iText, const char* iIcon, QWidget* iParent) {
  return new QPushButton(SyncIcon(iIcon), QStr(Translate(iText)), iParent);
}

// A monotonic clock, so setting the system time during an import does not upset the time estimate.
// The value has no meaning by itself; use differences.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Negative durations are shown as zero.
std::string HMS(double iSeconds) { return FormatDuration("hh:nn:ss", false, std::max(0.0, iSeconds)); }

std::string Num(size_t iValue) { return std::to_string(iValue); }

// Data kept on the list rows. The name is relative to the storage folder, the ID is set on missing
// rows alone, and the error text appears once a job has failed on that row.
constexpr int kRoleName = Qt::UserRole;
constexpr int kRoleID = Qt::UserRole + 1;
constexpr int kRoleError = Qt::UserRole + 2;

}  // namespace

// ---- TStorageScanner ------------------------------------------------------------------------

TStorageScanner::TStorageScanner(std::string iStorageDir, const std::vector<std::string>& iExtensions)
    : fStorageDir(std::move(iStorageDir)) {
  // Names are joined to the folder by plain concatenation, so it must end in a slash: "/music"
  // becomes "/music/". An empty folder stays empty and does not turn into the root.
  if (!fStorageDir.empty() && fStorageDir.back() != '/') fStorageDir += '/';
  for (const std::string& extension : iExtensions) fExtensions.push_back(LowerCase(extension));
}

// Compares from the last dot on, dot included and in lower case: "Live.at.Home.MP3" is looked up
// as ".mp3". The extensions given to the constructor must therefore carry their dot. A name
// without a dot is not playable.
bool TStorageScanner::Playable(const std::string& iName) const {
  const size_t dot = iName.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = LowerCase(iName.substr(dot));
  return std::find(fExtensions.begin(), fExtensions.end(), extension) != fExtensions.end();
}

// Walks the folder tree first and then matches the found names against the stored ones in two
// passes, exact and then without regard to letter case. iStoredNames and iStoredIDs are parallel
// lists. A stopped scan still returns a result, but files it did not reach count as missing there,
// so it must not be acted on.
TStorageScanResult TStorageScanner::Scan(const std::vector<std::string>& iStoredNames,
                                         const std::vector<std::string>& iStoredIDs, const std::atomic<bool>& iStop,
                                         const std::function<void(const TStorageScanProgress&)>& iProgress) const {
  TStorageScanResult result;
  // The files on disk first, then the matching: an exact name always wins
  // over one that differs in letter case only, whatever the order of the
  // folder entries.
  std::vector<std::string> found;
  // The list of folders still to read, walked breadth first. Entries are relative to the storage
  // folder and end in a slash; the empty one is the storage folder itself.
  std::vector<std::string> work{""};
  size_t next = 0;
  TStorageScanProgress progress;
  while (next < work.size() && !iStop) {
    // A copy, not a reference: appending subfolders below may move the vector's contents.
    const std::string folder = work[next++];
    progress.CurrentFolder = folder;
    // Counts the folders before this one. With three subfolders in the storage folder, the first
    // of them is reported as 1 done of 4 known; the known number can still grow as deeper folders
    // turn up.
    progress.FoldersDone = int(next - 1);
    progress.FoldersKnown = int(work.size());
    if (iProgress) iProgress(progress);
    const fs::path path = fs::path(fStorageDir + folder);
    std::error_code error;
    // This marker leaves out the folder with everything below it, as its subfolders are never
    // queued. The second marker leaves out just the files directly inside, and the walk still goes
    // down.
    if (fs::exists(path / kSyncExcludeMarker, error)) continue;
    const bool filesExcluded = fs::exists(path / kSyncExcludeThisMarker, error);
    // A folder that cannot be opened is passed over, and stored files below it then count as
    // missing. Stepping through the entries can still throw; the job catches that and keeps it as
    // its error text.
    fs::directory_iterator entries(path, fs::directory_options::skip_permission_denied, error);
    if (error) continue;
    std::vector<std::string> subfolders;
    for (const fs::directory_entry& entry : entries) {
      if (iStop) break;
      const std::string name = entry.path().filename().string();
      std::error_code statError;
      // Looks at the entry itself without following links. A link to a folder is thus not a
      // directory here and is not entered, which keeps a link to a parent folder from sending the
      // walk round in circles.
      const fs::file_status own = entry.symlink_status(statError);
      if (statError) continue;
      if (fs::is_directory(own)) {
        if (LowerCase(name) != ".appledouble") subfolders.push_back(folder + name + "/");
        continue;
      }
      // The rfind from position 0 tests for a leading "._" and nothing further along the name.
      if (filesExcluded || name.rfind("._", 0) == 0 || !Playable(name)) continue;
      // A link counts if it leads to a regular file; links to folders and broken links are dropped
      // here.
      if (fs::is_symlink(own) && !fs::is_regular_file(entry.status(statError))) continue;
      found.push_back(folder + name);
      ++progress.NewFiles;
    }
    // Folders in name order, so that a scan reads the same way every time.
    std::sort(subfolders.begin(), subfolders.end());
    work.insert(work.end(), subfolders.begin(), subfolders.end());
  }
  // Folders left out by a marker or an error are counted too, since each was taken from the list.
  result.FoldersScanned = int(next);

  // Should the two lists differ in length, the surplus is ignored, so every index below is valid
  // in both.
  const size_t stored = std::min(iStoredNames.size(), iStoredIDs.size());
  std::vector<bool> present(stored, false);
  // Both maps lead from a name to all positions that carry it, because several items may refer to
  // one file.
  std::unordered_map<std::string, std::vector<size_t>> exact, folded;
  for (size_t i = 0; i < stored; ++i) {
    exact[iStoredNames[i]].push_back(i);
    folded[LowerCase(iStoredNames[i])].push_back(i);
  }
  std::vector<std::string> unmatched;
  for (const std::string& name : found) {
    auto at = exact.find(name);
    if (at == exact.end()) {
      unmatched.push_back(name);
      continue;
    }
    // Every item of that file is present (two items may share one file).
    for (size_t i : at->second) present[i] = true;
  }
  // The second pass sees just the files without an exact match. If "A.mp3" is stored and the disk
  // has both "A.mp3" and "a.mp3", the first pass has already taken the item, so "a.mp3" is skipped
  // here and ends up as new.
  for (const std::string& name : unmatched) {
    bool matched = false;
    auto at = folded.find(LowerCase(name));
    if (at != folded.end())
      for (size_t i : at->second) {
        if (present[i]) continue;
        present[i] = true;
        matched = true;
        result.CaseRenames.emplace_back(iStoredIDs[i], name);
      }
    if (!matched) result.NewFiles.push_back(name);
  }
  // Folder entries come in no fixed order, so the new files are sorted. The missing ones keep the
  // order of the stored list.
  std::sort(result.NewFiles.begin(), result.NewFiles.end());
  for (size_t i = 0; i < stored; ++i)
    if (!present[i]) {
      result.MissingNames.push_back(iStoredNames[i]);
      result.MissingIDs.push_back(iStoredIDs[i]);
    }
  return result;
}

// ---- TStorageSyncJob ------------------------------------------------------------------------

TStorageSyncJob::TStorageSyncJob(std::function<void(TStorageSyncJob&)> iWork) {
  // The thread starts in the constructor body, when the members it uses are built. It holds a
  // plain pointer to this job, so the job must stay in place until joined. iWork should throw
  // nothing but std::exception types, as any other exception leaving a thread ends the program.
  fThread = std::thread([this, work = std::move(iWork)] {
    try {
      work(*this);
    } catch (const std::exception& e) {
      std::lock_guard guard(fLock);
      fError = e.what();
    }
    // Set last, after a failure as well: whoever sees the job finished also finds its results and
    // its error text complete.
    fFinished = true;
  });
}

// Blocks until the work returns. Work that runs long must look at the stop flag often, or closing
// the window will hang on it.
TStorageSyncJob::~TStorageSyncJob() {
  Stop();
  Join();
}

void TStorageSyncJob::Join() {
  // May be called more than once: the window joins a finished job, and the destructor joins again.
  if (fThread.joinable()) fThread.join();
}

std::string TStorageSyncJob::Error() {
  // Returns a copy made under the lock, since the worker may be writing the text at that moment.
  std::lock_guard guard(fLock);
  return fError;
}

// ---- TDBSyncForm ----------------------------------------------------------------------------

// What the workers hand to the window: written by a worker under Lock, read
// by the window's timer.
struct TDBSyncForm::TShared {
  // Guards every other field here. The struct is held by shared pointer, so a worker's copy keeps
  // it alive independently of the window.
  std::mutex Lock;
  // Stays true until the scanner reports its first folder; so long, Poll leaves the opening status
  // text alone.
  bool ReadingNames = true;
  TStorageScanProgress Progress;
  TStorageScanResult Result;
  // Import and deletion: the number of the file being worked on (from 1)
  // and its name; per finished file its row number and error text.
  int Current = 0;
  // Set by the import, with the storage folder in front. Deletion reports numbers without names.
  std::string CurrentName;
  // Grows during a job and is not shortened; the window remembers in fJobResultsTaken how far it
  // has read.
  std::vector<std::pair<size_t, std::string>> Results;
};

TDBSyncForm::TDBSyncForm(QWidget* iOwner, const std::string& iStorageID, const TRef<ILocalDBConnection>& iDatabase,
                         const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner, Qt::Window),
      fInstance(iInstance),
      fDatabase(iDatabase),
      fStorageID(iStorageID),
      fShared(std::make_shared<TShared>()) {
  setObjectName("DBSyncForm");
  // The window deletes itself on closing, so it must be created with new and not be used by its
  // opener afterwards.
  setAttribute(Qt::WA_DeleteOnClose, true);
  // Both IDs are in the section name, so item type and folder are remembered separately for each
  // storage of each database.
  fPreferencesSection = "DBSync " + fDatabase->GetUniqueID() + " " + fStorageID;
  fStorageDir = fDatabase->GetStorageLocation(fStorageID);
  // The same rule as in the scanner: full names are made by putting this in front of the relative
  // ones.
  if (!fStorageDir.empty() && fStorageDir.back() != '/') fStorageDir += '/';
  if (TRef<IStrings> storages = fDatabase->GetStorages()) fStorageName = storages->GetValue(fStorageID);
  setWindowTitle(QStr(Translate("Synchronize Storage") + " - " + fStorageName));
  setWindowIcon(SyncIcon("nuvola__22x22__actions__reload"));

  auto* layout = new QVBoxLayout(this);
  auto* halves = new QHBoxLayout();
  layout->addLayout(halves, 1);

  auto* newGroup = new QGroupBox(QStr(Translate("New Files")), this);
  auto* newLayout = new QVBoxLayout(newGroup);
  vstNewFiles = new QTreeWidget(newGroup);
  vstNewFiles->setObjectName("vstNewFiles");
  vstNewFiles->setHeaderHidden(true);
  vstNewFiles->setRootIsDecorated(false);
  vstNewFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstNewFiles->setUniformRowHeights(true);
  newLayout->addWidget(vstNewFiles, 1);
  auto* newButtons = new QHBoxLayout();
  cbNewFilesSelectAll = new QCheckBox(QStr(Translate("Select all")), newGroup);
  cbNewFilesSelectAll->setTristate(true);
  newButtons->addWidget(cbNewFilesSelectAll);
  newButtons->addStretch(1);
  btnNewFilesImport = SyncButton("Import Selected Files", "nuvola__22x22__actions__down", newGroup);
  newButtons->addWidget(btnNewFilesImport);
  newLayout->addLayout(newButtons);
  auto* options = new QGroupBox(QStr(Translate("Import Options")), newGroup);
  auto* optionsLayout = new QFormLayout(options);
  cbItemType = new QComboBox(options);
  // Entries are added in the order of the enumeration, so an entry's index is its type's value.
  // Loading, saving and importing convert between the two by a plain cast; sorting or leaving out
  // entries would break them.
  for (size_t t = 0; t < TEnumTraits<TPlaylistItemType>::Count; ++t)
    cbItemType->addItem(QStr(Translate(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t)))));
  optionsLayout->addRow(QStr(Translate("Set type to:")), cbItemType);
  cbeFolder = new QComboBox(options);
  cbeFolder->setMinimumWidth(200);
  optionsLayout->addRow(QStr(Translate("Add to folder:")), cbeFolder);
  cbNoAutoCue = new QCheckBox(QStr(Translate("Disable Auto Cue")), options);
  optionsLayout->addRow(QString(), cbNoAutoCue);
  newLayout->addWidget(options);
  halves->addWidget(newGroup, 1);

  auto* missingGroup = new QGroupBox(QStr(Translate("Missing Files")), this);
  auto* missingLayout = new QVBoxLayout(missingGroup);
  vstMissingFiles = new QTreeWidget(missingGroup);
  vstMissingFiles->setObjectName("vstMissingFiles");
  vstMissingFiles->setHeaderHidden(true);
  vstMissingFiles->setRootIsDecorated(false);
  vstMissingFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstMissingFiles->setUniformRowHeights(true);
  missingLayout->addWidget(vstMissingFiles, 1);
  auto* missingButtons = new QHBoxLayout();
  cbMissingFilesSelectAll = new QCheckBox(QStr(Translate("Select all")), missingGroup);
  cbMissingFilesSelectAll->setTristate(true);
  missingButtons->addWidget(cbMissingFilesSelectAll);
  missingButtons->addStretch(1);
  btnMissingFilesDelete = SyncButton("Delete Selected Items", "nuvola__16x16__actions__editdelete", missingGroup);
  missingButtons->addWidget(btnMissingFilesDelete);
  missingLayout->addLayout(missingButtons);
  auto* fix = new QGroupBox(QStr(Translate("Fix Renamed File")), missingGroup);
  auto* fixLayout = new QVBoxLayout(fix);
  auto* note = new QLabel(QStr(Translate("In the lists above, select the old and new file names of a moved/renamed "
                                         "file, then click the button below:")),
                          fix);
  note->setWordWrap(true);
  fixLayout->addWidget(note);
  btnResolve = SyncButton("Fix Renamed File", "nuvola__16x16__actions__pencil", fix);
  fixLayout->addWidget(btnResolve, 0, Qt::AlignLeft);
  missingLayout->addWidget(fix);
  halves->addWidget(missingGroup, 1);

  auto* bottom = new QHBoxLayout();
  auto* status = new QStatusBar(this);
  status->setSizeGripEnabled(false);
  lblStatus = new QLabel(status);
  lblStatus->setObjectName("lblStatus");
  lblCurrent = new QLabel(status);
  lblCurrent->setObjectName("lblCurrent");
  pbProgress = new QProgressBar(status);
  pbProgress->setTextVisible(false);
  pbProgress->setVisible(false);
  status->addWidget(lblStatus, 1);
  status->addWidget(lblCurrent);
  status->addPermanentWidget(pbProgress);
  bottom->addWidget(status, 1);
  btnClose = SyncButton("Close", "tessaron__16x16__button__close", this);
  btnClose->setAutoDefault(false);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);

  TRef<IConfiguration> config = fInstance->GetConfig();
  const std::string typeKey = config ? config->ReadString("preferences", fPreferencesSection, "ItemType", "") : "";
  cbItemType->setCurrentIndex(int(TEnum<TPlaylistItemType>::FromKey(typeKey, pitUnknown)));
  const std::string folder = config ? config->ReadString("preferences", fPreferencesSection, "DefaultFolder", "0") : "0";
  // A failure to read the folders is shown in the status line and does not leave the constructor,
  // so the window can still open.
  try {
    fFolders = fDatabase->GetFolders(true);
    FillFolderComboBox(fFolders, cbeFolder, folder);
  } catch (const std::exception& e) {
    lblStatus->setText(QStr(e.what()));
  }

  // In a dialog, Qt lets Enter press an auto-default button. Turning that off keeps a stray Enter
  // from starting an import or a deletion.
  for (QPushButton* button : {btnNewFilesImport, btnMissingFilesDelete, btnResolve}) button->setAutoDefault(false);
  connect(btnNewFilesImport, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ImportSelected(); }); });
  connect(btnMissingFilesDelete, &QPushButton::clicked, this, [this] { RunGUICommand([this] { DeleteSelected(); }); });
  connect(btnResolve, &QPushButton::clicked, this, [this] { RunGUICommand([this] { FixRenamedFile(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  // clicked is sent for the user's clicks and not when UpdateControls sets the box, so refreshing
  // the box cannot change the selection.
  connect(cbNewFilesSelectAll, &QCheckBox::clicked, this,
          [this] { SelectAllClicked(vstNewFiles, cbNewFilesSelectAll); });
  connect(cbMissingFilesSelectAll, &QCheckBox::clicked, this,
          [this] { SelectAllClicked(vstMissingFiles, cbMissingFilesSelectAll); });
  // fEnableControls is true while the code itself is changing lists or controls; selection changes
  // caused by that are ignored here.
  for (QTreeWidget* list : {vstNewFiles, vstMissingFiles})
    connect(list, &QTreeWidget::itemSelectionChanged, this, [this] {
      if (!fEnableControls) UpdateControls();
    });
  connect(vstNewFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* iRow) { ShowRowError(iRow); });

  fPollTimer = new QTimer(this);
  // The timer is merely set up here. Each job starts it, and the handlers for a finished job stop
  // it.
  fPollTimer->setInterval(100);
  connect(fPollTimer, &QTimer::timeout, this, [this] { Poll(); });
  resize(1100, 640);
  UpdateControls();
}

TDBSyncForm::~TDBSyncForm() {
  // The worker goes first: nothing of the window may be reached after this.
  fJob.reset();
  // Reads the combo boxes, which still exist now: Qt deletes the child widgets later, in the base
  // class's destructor.
  SaveSettings();
}

void TDBSyncForm::SaveSettings() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  // A box without a choice has index -1, which is stored as the first type.
  config->WriteString("preferences", fPreferencesSection, "ItemType",
                      TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(std::max(0, cbItemType->currentIndex()))));
  // With no folder chosen, for example after the folders could not be read, the stored one is left
  // as it is.
  if (cbeFolder->currentIndex() >= 0)
    config->WriteString("preferences", fPreferencesSection, "DefaultFolder",
                        StdStr(cbeFolder->currentData().toString()));
}

void TDBSyncForm::showEvent(QShowEvent* iEvent) {
  QDialog::showEvent(iEvent);
  // Show events come again, for example when a hidden window reappears; the scan starts by itself
  // the first time only.
  if (!fFirstShow) return;
  fFirstShow = false;
  StartScan();
}

void TDBSyncForm::closeEvent(QCloseEvent* iEvent) {
  // Requests the stop already now, so that the wait in the destructor is short.
  if (fJob) fJob->Stop();
  // A window can receive more than one close event; OnRelease must run once.
  if (!fReleased) {
    fReleased = true;
    if (OnRelease) OnRelease();
  }
  QDialog::closeEvent(iEvent);
}

void TDBSyncForm::keyPressEvent(QKeyEvent* iEvent) {
  if (iEvent->key() == Qt::Key_Escape) {
    // During an import or deletion, Escape stops the job and keeps the window, so the result can
    // be read. Otherwise, a running scan included, it closes the window. The base class is
    // bypassed because it would reject the dialog on Escape.
    if (fImporting || fDeleting) {
      if (fJob) fJob->Stop();
    } else {
      close();
    }
    iEvent->accept();
    return;
  }
  QDialog::keyPressEvent(iEvent);
}

void TDBSyncForm::resizeEvent(QResizeEvent* iEvent) {
  QDialog::resizeEvent(iEvent);
  // Fixed widths keep the progress bar in place while file names of varying length pass by.
  lblCurrent->setFixedWidth(300);
  pbProgress->setFixedWidth(120);
}

std::string TDBSyncForm::StatusText() const { return StdStr(lblStatus->text()); }
std::string TDBSyncForm::CurrentText() const { return StdStr(lblCurrent->text()); }

std::vector<std::string> TDBSyncForm::NewFiles() const {
  std::vector<std::string> result;
  for (int i = 0; i < vstNewFiles->topLevelItemCount(); ++i)
    result.push_back(StdStr(vstNewFiles->topLevelItem(i)->data(0, kRoleName).toString()));
  return result;
}

std::vector<std::string> TDBSyncForm::MissingFiles() const {
  std::vector<std::string> result;
  for (int i = 0; i < vstMissingFiles->topLevelItemCount(); ++i)
    result.push_back(StdStr(vstMissingFiles->topLevelItem(i)->data(0, kRoleName).toString()));
  return result;
}

// An empty result means either a row without an error or no row of that name.
std::string TDBSyncForm::NewFileError(const std::string& iName) const {
  for (int i = 0; i < vstNewFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = vstNewFiles->topLevelItem(i);
    if (StdStr(row->data(0, kRoleName).toString()) == iName) return StdStr(row->data(0, kRoleError).toString());
  }
  return {};
}

void TDBSyncForm::StartScan() {
  if (Busy()) return;
  lblStatus->setText(QStr(Translate("Reading current file names from database...")));
  fScanning = true;
  {
    // Clears what the previous scan left, so that Poll cannot show its numbers for the new one.
    std::lock_guard guard(fShared->Lock);
    fShared->ReadingNames = true;
    fShared->Progress = {};
    fShared->Result = {};
  }
  // A range of 0 to 0 makes Qt show a busy indicator, as the number of folders is not known yet.
  // Poll sets a real range once folders are reported.
  pbProgress->setRange(0, 0);
  pbProgress->setVisible(true);
  UpdateControls();
  std::vector<std::string> extensions;
  if (TRef<IStrings> supported = fInstance->GetSupportedFileExtensions())
    for (int32_t i = 0; i < supported->GetCount(); ++i) extensions.push_back(supported->GetItem(i));
  // The worker gets copies and references of its own, taken here in the window's thread, and so
  // never reaches into the window.
  TRef<ILocalDBConnection> database = fDatabase;
  const std::string storage = fStorageID;
  std::shared_ptr<TShared> shared = fShared;
  TStorageScanner scanner(fStorageDir, extensions);
  std::function<void()> hook = OnScanFolder;
  fJob = std::make_unique<TStorageSyncJob>([database, storage, shared, scanner, hook](TStorageSyncJob& iJob) {
    TRef<IStrings> names, ids;
    database->GetFilenamesForStorage(storage, names, ids);
    std::vector<std::string> storedNames, storedIDs;
    // Missing lists count as empty, and every file found is then new. Lists of unequal length are
    // read up to the shorter one.
    for (int32_t i = 0; names && ids && i < names->GetCount() && i < ids->GetCount(); ++i) {
      storedNames.push_back(names->GetItem(i));
      storedIDs.push_back(ids->GetItem(i));
    }
    TStorageScanResult result =
        scanner.Scan(storedNames, storedIDs, iJob.StopFlag(), [&](const TStorageScanProgress& iProgress) {
          // Runs on the worker thread and before the lock is taken, so a slow hook does not hold
          // up the window's polling.
          if (hook) hook();
          std::lock_guard guard(shared->Lock);
          shared->ReadingNames = false;
          shared->Progress = iProgress;
        });
    std::lock_guard guard(shared->Lock);
    shared->Result = std::move(result);
  });
  fPollTimer->start();
}

// Runs in the window's thread. During a scan it shows progress; during an import or deletion it
// takes over finished rows. The job's end is handled here too, so no worker has to call into the
// window.
void TDBSyncForm::Poll() {
  if (!fJob) {
    fPollTimer->stop();
    return;
  }
  const bool finished = fJob->Finished();
  if (fScanning) {
    TStorageScanProgress progress;
    bool reading = false;
    {
      std::lock_guard guard(fShared->Lock);
      progress = fShared->Progress;
      reading = fShared->ReadingNames;
    }
    if (!reading) {
      lblStatus->setText(QStr(Translate("Scanning...") + " " +
                              FormatMessageText(Translate("(%d new files)"), {Num(size_t(progress.NewFiles))})));
      lblCurrent->setText(QStr(progress.CurrentFolder));
      // At least 1, because a maximum of 0 would bring back the busy indicator.
      pbProgress->setRange(0, std::max(1, progress.FoldersKnown));
      pbProgress->setValue(progress.FoldersDone);
    }
    if (finished) ScanFinished();
    return;
  }
  TakeJobResults();
  if (finished) JobFinished();
}

// The error text must be fetched before the job is released. If the scan failed, the lists keep
// their former contents and no name is corrected.
void TDBSyncForm::ScanFinished() {
  fPollTimer->stop();
  const std::string error = fJob->Error();
  fJob->Join();
  fJob.reset();
  TStorageScanResult result;
  {
    std::lock_guard guard(fShared->Lock);
    result = std::move(fShared->Result);
    fShared->Result = {};
  }
  fScanning = false;
  pbProgress->setVisible(false);
  lblCurrent->clear();
  if (!error.empty()) {
    lblStatus->setText(QStr(error));
    UpdateControls();
    ShowErrorMessage(error);
    return;
  }
  // A name that differs only in letter case is stored as it is on disk;
  // one that cannot be stored is shown as missing and new.
  std::vector<std::string> newFiles = result.NewFiles;
  std::vector<std::string> missingNames = result.MissingNames, missingIDs = result.MissingIDs;
  int corrected = 0;
  // Each correction stands by itself: if one item cannot be loaded or saved, its file is listed on
  // both sides with the item's ID, and the others go on. The user can then still pair the two rows
  // with "Fix Renamed File".
  for (const auto& [id, name] : result.CaseRenames) {
    try {
      TRef<IPlaylistItem> item = fDatabase->CreatePlaylistItem(id);
      if (!item || !item->AsFile()) throw EMessage(Translate("Item is not a file."));
      item->AsFile()->SetFilename(fStorageDir + name);
      fDatabase->SavePlaylistItem(item);
      ++corrected;
    } catch (const std::exception&) {
      newFiles.push_back(name);
      missingNames.push_back(name);
      missingIDs.push_back(id);
    }
  }
  // Names from failed corrections were appended at the end, so the list needs sorting again.
  std::sort(newFiles.begin(), newFiles.end());
  FillLists(newFiles, missingNames, missingIDs);
  std::string text = FormatMessageText(Translate("Scan complete, %d files are new, %d are missing."),
                                       {Num(newFiles.size()), Num(missingNames.size())});
  if (corrected > 0)
    text += " " + FormatMessageText(Translate("File names corrected for letter case: %d."), {Num(size_t(corrected))});
  lblStatus->setText(QStr(text));
  UpdateControls();
}

void TDBSyncForm::FillLists(const std::vector<std::string>& iNew, const std::vector<std::string>& iMissingNames,
                            const std::vector<std::string>& iMissingIDs) {
  // Clearing, filling and selecting would each cause an update of the controls. The flag holds
  // these back, and the caller runs UpdateControls once afterwards.
  fEnableControls = true;
  vstNewFiles->clear();
  vstMissingFiles->clear();
  QList<QTreeWidgetItem*> rows;
  for (const std::string& name : iNew) {
    auto* row = new QTreeWidgetItem(QStringList{QStr(name)});
    row->setData(0, kRoleName, QStr(name));
    rows.push_back(row);
  }
  vstNewFiles->addTopLevelItems(rows);
  rows.clear();
  // Both lists must be equally long: each row takes its ID from the same position as its name.
  for (size_t i = 0; i < iMissingNames.size(); ++i) {
    auto* row = new QTreeWidgetItem(QStringList{QStr(iMissingNames[i])});
    row->setData(0, kRoleName, QStr(iMissingNames[i]));
    row->setData(0, kRoleID, QStr(iMissingIDs[i]));
    rows.push_back(row);
  }
  vstMissingFiles->addTopLevelItems(rows);
  // Every row starts selected.
  vstNewFiles->selectAll();
  vstMissingFiles->selectAll();
  fEnableControls = false;
}

namespace {

std::vector<QTreeWidgetItem*> SelectedRowsOf(QTreeWidget* iList) {
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < iList->topLevelItemCount(); ++i)
    if (iList->topLevelItem(i)->isSelected()) rows.push_back(iList->topLevelItem(i));
  return rows;
}

// Replaces the selection: rows not named are deselected, and names without a row are ignored.
void SelectRows(QTreeWidget* iList, const std::vector<std::string>& iNames) {
  const std::unordered_set<std::string> names(iNames.begin(), iNames.end());
  for (int i = 0; i < iList->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = iList->topLevelItem(i);
    row->setSelected(names.count(StdStr(row->data(0, kRoleName).toString())) > 0);
  }
}

Qt::CheckState SelectionState(QTreeWidget* iList) {
  const size_t selected = SelectedRowsOf(iList).size();
  // Tested first, so that an empty list gives an unchecked box, although 0 of 0 rows would also
  // count as all.
  if (selected == 0) return Qt::Unchecked;
  return selected == size_t(iList->topLevelItemCount()) ? Qt::Checked : Qt::PartiallyChecked;
}

}  // namespace

void TDBSyncForm::SelectNewFiles(const std::vector<std::string>& iNames) {
  SelectRows(vstNewFiles, iNames);
  UpdateControls();
}

void TDBSyncForm::SelectMissingFiles(const std::vector<std::string>& iNames) {
  SelectRows(vstMissingFiles, iNames);
  UpdateControls();
}

// The box has already moved on when this runs, and a three-state box goes from unchecked to
// partial to checked. A click on an unchecked box thus arrives as partial and selects all rows,
// after which UpdateControls sets it to checked. A click on a checked box clears the selection.
void TDBSyncForm::SelectAllClicked(QTreeWidget* iList, QCheckBox* iBox) {
  if (fEnableControls) return;
  if (iBox->checkState() == Qt::Unchecked)
    iList->clearSelection();
  else
    iList->selectAll();
  UpdateControls();
}

// Derives the state of all controls from the selection and from whether a job runs, so call it
// after either changes. It ends by clearing fEnableControls, and must not be called inside a
// section that still needs the flag.
void TDBSyncForm::UpdateControls() {
  fEnableControls = true;
  const bool idle = !Busy();
  const size_t newSelected = SelectedRowsOf(vstNewFiles).size();
  const size_t missingSelected = SelectedRowsOf(vstMissingFiles).size();
  cbNewFilesSelectAll->setCheckState(SelectionState(vstNewFiles));
  cbMissingFilesSelectAll->setCheckState(SelectionState(vstMissingFiles));
  for (QWidget* widget : std::initializer_list<QWidget*>{cbNewFilesSelectAll, cbMissingFilesSelectAll, vstNewFiles,
                                                          vstMissingFiles, cbItemType, cbeFolder, cbNoAutoCue})
    widget->setEnabled(idle);
  btnNewFilesImport->setEnabled(idle && newSelected > 0);
  btnMissingFilesDelete->setEnabled(idle && missingSelected > 0);
  // A rename is a pair of one new and one missing file; any other selection would leave open which
  // belongs to which.
  btnResolve->setEnabled(idle && newSelected == 1 && missingSelected == 1);
  fEnableControls = false;
}

void TDBSyncForm::ShowRowError(QTreeWidgetItem* iRow) {
  if (!iRow) return;
  const std::string error = StdStr(iRow->data(0, kRoleError).toString());
  if (error.empty()) return;
  ShowErrorMessage(StdStr(iRow->data(0, kRoleName).toString()) + ": " + error);
}

void TDBSyncForm::ImportSelected() {
  if (Busy()) return;
  // Results come back as positions in this list, so it must stay unchanged in size and order until
  // the job has ended.
  fJobRows = SelectedRowsOf(vstNewFiles);
  if (fJobRows.empty()) return;
  fImporting = true;
  fJobDone = fJobErrors = 0;
  fJobResultsTaken = 0;
  fJobStart = SteadySeconds();
  {
    std::lock_guard guard(fShared->Lock);
    fShared->Results.clear();
    fShared->Current = 0;
    fShared->CurrentName.clear();
  }
  const std::string folder = cbeFolder->currentIndex() >= 0 ? StdStr(cbeFolder->currentData().toString()) : "";
  TFileImportTasks tasks = AllFileImportTasks;
  tasks.Exclude(fitDatabaseLookup);
  if (cbNoAutoCue->isChecked()) tasks.Exclude(fitAutoCue);
  const int type = cbItemType->currentIndex();
  std::vector<std::string> files;
  // Everything the job needs is read from the controls before it starts, since widgets may be used
  // in the window's thread only.
  for (QTreeWidgetItem* row : fJobRows) files.push_back(fStorageDir + StdStr(row->data(0, kRoleName).toString()));
  pbProgress->setRange(0, int(files.size()));
  pbProgress->setValue(0);
  pbProgress->setVisible(true);
  UpdateControls();
  TRef<IInstanceData> instance = fInstance;
  TRef<ILocalDBConnection> database = fDatabase;
  std::shared_ptr<TShared> shared = fShared;
  std::function<void(int)> step = OnJobStep;
  fJob = std::make_unique<TStorageSyncJob>([=](TStorageSyncJob& iJob) {
    // Reading a file (its type, tags, duration, cue points) takes longer
    // than storing its item: a few workers read files side by side, each
    // taking the next file until none is left or the import is stopped.
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    auto work = [&] {
      for (size_t i = next++; i < files.size() && !iJob.Stopped(); i = next++) {
        {
          std::lock_guard guard(shared->Lock);
          // Workers may get the lock out of order. If file 4 reports before file 3, the maximum
          // keeps the shown number from stepping back.
          shared->Current = std::max(shared->Current, int(i + 1));
          shared->CurrentName = files[i];
        }
        std::string error;
        try {
          // A file that went since the scan is not stored as an item
          // without its file.
          std::error_code missing;
          if (!fs::is_regular_file(files[i], missing))
            throw EMessage(FormatMessageText(Translate("File not found: %s"), {files[i]}));
          // A file that holds no audio (a text named ".mp3") never becomes
          // an item; one whose length is not known yet does.
          RequireAudioContent(files[i]);
          TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(instance, files[i], tasks);
          item->SetDatabase("");
          item->SetDatabaseID("");
          // The first entry, or no choice at all, leaves the type that reading the file has given
          // the item.
          if (type > 0) item->SetItemType(TPlaylistItemType(type));
          database->SavePlaylistItemEx(TRef<IPlaylistItem>(item.get()), {soAddItem}, folder);
        } catch (const std::exception& e) {
          error = e.what();
          // An empty text means success to TakeJobResults, so a failure without a message must be
          // given one.
          if (error.empty()) error = Translate("Unknown error");
        }
        {
          std::lock_guard guard(shared->Lock);
          // Results arrive in the order the files finish, not in list order; the index says which
          // row is meant.
          shared->Results.emplace_back(i, error);
        }
        const int count = ++done;
        // Called outside the lock and possibly by several workers at once, so the hook must cope
        // with that.
        if (step) step(count);
      }
    };
    // At most four files are read at a time, one of them by the job's own thread. With 8 hardware
    // threads there are 4 - 1 = 3 helpers, but for 2 files just 1. Where the number of threads is
    // unknown, the library gives 0, which is raised to 1 and leaves no helper.
    const size_t helpers = std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1,
                                            files.size() > 0 ? files.size() - 1 : 0);
    std::vector<std::thread> pool;
    for (size_t h = 0; h < helpers; ++h) pool.emplace_back(work);
    work();
    // The helpers use this function's local variables by reference, so it must not return before
    // all have ended.
    for (std::thread& thread : pool) thread.join();
  });
  fPollTimer->start();
  Poll();
}

void TDBSyncForm::DeleteSelected() {
  if (Busy()) return;
  std::vector<QTreeWidgetItem*> rows = SelectedRowsOf(vstMissingFiles);
  if (rows.empty()) return;
  // Asked before any state is changed, so declining leaves the window just as it was.
  if (!ConfirmDlg(Translate("Delete selected items? This cannot be undone."), false)) return;
  fJobRows = rows;
  fDeleting = true;
  fJobDone = fJobErrors = 0;
  fJobResultsTaken = 0;
  fJobStart = SteadySeconds();
  {
    std::lock_guard guard(fShared->Lock);
    fShared->Results.clear();
    fShared->Current = 0;
  }
  std::vector<std::string> ids;
  for (QTreeWidgetItem* row : fJobRows) ids.push_back(StdStr(row->data(0, kRoleID).toString()));
  lblStatus->setText(QStr(Translate("Deleting...")));
  pbProgress->setRange(0, int(ids.size()));
  pbProgress->setValue(0);
  pbProgress->setVisible(true);
  UpdateControls();
  TRef<ILocalDBConnection> database = fDatabase;
  std::shared_ptr<TShared> shared = fShared;
  std::function<void(int)> step = OnJobStep;
  fJob = std::make_unique<TStorageSyncJob>([=](TStorageSyncJob& iJob) {
    // The stop flag is looked at between items. Items deleted before a stop stay deleted, and the
    // rest keep their rows.
    for (size_t i = 0; i < ids.size() && !iJob.Stopped(); ++i) {
      std::string error;
      try {
        database->DeleteItemByID(ids[i]);
      } catch (const std::exception& e) {
        error = e.what();
        if (error.empty()) error = Translate("Unknown error");
      }
      {
        std::lock_guard guard(shared->Lock);
        shared->Current = int(i + 1);
        shared->Results.emplace_back(i, error);
      }
      if (step) step(int(i + 1));
    }
  });
  fPollTimer->start();
}

// Copies the results added since the last call while holding the lock, and changes the rows after
// releasing it, so that workers do not wait for the display.
void TDBSyncForm::TakeJobResults() {
  std::vector<std::pair<size_t, std::string>> results;
  int current = 0;
  std::string currentName;
  {
    std::lock_guard guard(fShared->Lock);
    results.assign(fShared->Results.begin() + std::ptrdiff_t(fJobResultsTaken), fShared->Results.end());
    fJobResultsTaken = fShared->Results.size();
    current = fShared->Current;
    currentName = fShared->CurrentName;
  }
  for (const auto& [index, error] : results) {
    // A reference to the list's own entry, so that it can be set to null once the row is gone. The
    // entry itself remains, because removing it would shift the positions that later results refer
    // to.
    QTreeWidgetItem*& row = fJobRows[index];
    if (error.empty()) {
      ++fJobDone;
      // Deleting a row also takes it out of the list widget. Failed rows stay, with icon and error
      // text, and can be selected for another attempt.
      delete row;
      row = nullptr;
    } else {
      ++fJobErrors;
      row->setData(0, kRoleError, QStr(error));
      row->setIcon(0, ErrorIcon());
      row->setToolTip(0, QStr(error));
    }
    pbProgress->setValue(pbProgress->value() + 1);
  }
  // Until a worker has begun a file the number is 0, and the estimate would divide by it.
  if (fImporting && current > 0) {
    const size_t total = fJobRows.size();
    const double elapsed = SteadySeconds() - fJobStart;
    // Average time per file so far, times the files left: 20 seconds at file 4 of 10 give 20 / 4 *
    // 6 = 30 seconds.
    const double remaining = elapsed / current * double(total - size_t(current));
    lblStatus->setText(QStr(FormatMessageText(
        Translate("Importing file %d of %d (%d errors). Estimated time remaining: %s"),
        {Num(size_t(current)), Num(total), Num(size_t(fJobErrors)), HMS(remaining)})));
    std::string shown = currentName;
    if (shown.rfind(fStorageDir, 0) == 0) shown = shown.substr(fStorageDir.size());
    lblCurrent->setText(QStr(shown));
  }
}

void TDBSyncForm::JobFinished() {
  fPollTimer->stop();
  const bool stopped = fJob->Stopped();
  const std::string error = fJob->Error();
  fJob->Join();
  fJob.reset();
  // Must come before the rows are cleared and the flags reset, as it uses both.
  TakeJobResults();
  fJobRows.clear();
  // Remembered because the flags are cleared before UpdateControls, which would otherwise still
  // find the window busy.
  const bool importing = fImporting;
  fImporting = fDeleting = false;
  pbProgress->setVisible(false);
  lblCurrent->clear();
  UpdateControls();
  if (importing) {
    const std::string took = HMS(SteadySeconds() - fJobStart);
    lblStatus->setText(QStr(FormatMessageText(
        Translate(stopped ? "Import canceled. %d files were imported (%d errors) in %s."
                          : "Import complete. %d files were imported (%d errors) in %s."),
        {Num(size_t(fJobDone)), Num(size_t(fJobErrors)), took})));
    // The message comes after the controls and the status line are up to date, since it may hold
    // up the rest of this method.
    if (fJobErrors > 0)
      ShowErrorMessage(FormatMessageText(Translate("%d errors were found during import. Double-click a file which "
                                                   "caused errors to see the error message."),
                                         {Num(size_t(fJobErrors))}));
  } else {
    std::string text = FormatMessageText(Translate("%d items deleted"), {Num(size_t(fJobDone))});
    if (fJobErrors > 0) text += " " + FormatMessageText(Translate("(%d errors)"), {Num(size_t(fJobErrors))});
    lblStatus->setText(QStr(text));
  }
  // An error of the job as a whole; failures of single files or items were caught one by one and
  // counted above.
  if (!error.empty()) ShowErrorMessage(error);
}

// Points the existing item at the file's new name, so it keeps its ID and no second item is
// created. If the missing "old/a.mp3" is paired with the new "b.mp3", the item of the former gets
// the storage folder plus "b.mp3".
void TDBSyncForm::FixRenamedFile() {
  if (Busy()) return;
  std::vector<QTreeWidgetItem*> newRows = SelectedRowsOf(vstNewFiles);
  std::vector<QTreeWidgetItem*> missingRows = SelectedRowsOf(vstMissingFiles);
  if (newRows.size() != 1 || missingRows.size() != 1) return;
  const std::string id = StdStr(missingRows.front()->data(0, kRoleID).toString());
  const std::string name = StdStr(newRows.front()->data(0, kRoleName).toString());
  TRef<IPlaylistItem> item = fDatabase->CreatePlaylistItem(id);
  if (!item || !item->AsFile()) throw EMessage(Translate("Item is not a file."));
  item->AsFile()->SetFilename(fStorageDir + name);
  fDatabase->SavePlaylistItem(item);
  // Reached once saving has succeeded. If loading or saving throws, both rows stay in their lists.
  delete newRows.front();
  delete missingRows.front();
  UpdateControls();
}

}  // namespace tessaron
