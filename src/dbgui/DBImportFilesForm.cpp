/*
 * Builds the import window from a playlist, reads and imports its entries on background jobs and
 * brings their results back into the list. The jobs work on copies of the settings and items taken
 * when they start, and post what they find to one structure guarded by a mutex. A 100 ms timer on
 * the window's thread empties that structure and changes entries, rows and the progress bar.
 * Readers may start at the first show and an import at the button; the import claims files the
 * readers have not reached, and the timer serves both jobs until they end. An entry's index is
 * also its row and its key in the shared structure, so entries must not be moved or removed after
 * construction.
 */
#include "dbgui/DBImportFilesForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "audiolib/BassUtils.h"
#include "db/AudioContent.h"
#include "dbgui/DBLogin.h"
#include "dbgui/DBSyncForm.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/InstanceObject.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/ConfigForms.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace {

namespace fs = std::filesystem;

// Gives an empty string for an item that is not a file, so an error handler can build its log line
// without a check of its own.
std::string ImportedFileName(const TRef<IPlaylistItem>& iItem) {
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem);
  return file ? file->GetFilename() : std::string();
}

// Goes through QPixmap, which belongs to the GUI thread, so the workers must not call this; they
// post a state and ShowEntry picks the icon.
QIcon ImportIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

// A new entry gets a null icon, which leaves the status cell without one.
QIcon StateIcon(TImportState iState) {
  QStyle* style = QApplication::style();
  switch (iState) {
    case isNew: return {};
    case isConverting: return ImportIcon("nuvola__16x16__actions__reload");
    case isUploading: return ImportIcon("nuvola__22x22__actions__up");
    case isOK: return ImportIcon("tessaron__16x16__prebuffer__ok");
    case isError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
  }
  return {};
}

// The order must match the header labels set in the constructor, since these values are used as
// column numbers.
enum TColumn { colTitle, colArtist, colDuration, colFile, colStatus };

// A folder of its own for one conversion, gone with everything in it when
// the entry is done, whatever happened.
class TTemporaryFolder {
 public:
  TTemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessaron-import-XXXXXX").string();
    // mkdtemp replaces the six X in place, so afterwards pattern holds the real name. If it fails
    // the constructor throws, the destructor does not run and there is nothing to remove.
    if (!mkdtemp(pattern.data()))
      throw EMessage(FormatMessageText(Translate("Unable to create temporary directory %s"), {pattern}));
    fPath = pattern;
  }
  ~TTemporaryFolder() {
    std::error_code error;
    // The overload with an error code does not report a failed removal by throwing. That matters
    // because this also runs while an exception from a conversion unwinds, where a second one
    // would end the program.
    fs::remove_all(fPath, error);
  }
  // Two owners of one path would let the first to go delete the files the other still uses.
  TTemporaryFolder(const TTemporaryFolder&) = delete;
  TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;
  const fs::path& Path() const noexcept { return fPath; }

 private:
  fs::path fPath;
};

}  // namespace

// What the worker hands to the window: per entry its new state, its error
// and, once stored, the stored item.
struct TDBImportFilesForm::TShared {
  // Error is filled for isError and Stored for isOK; the other states carry neither.
  struct TUpdate {
    size_t Index;
    TImportState State;
    std::string Error;
    TRef<IPlaylistItem> Stored;
  };
  // Guards all the fields of this structure, for the readers, the import workers and the window
  // alike.
  std::mutex Lock;
  std::vector<TUpdate> Updates;
  // One worker handles an entry from start to end, so the updates of that entry arrive in the
  // order they were posted, even when those of other entries lie between them.
  void Post(TUpdate iUpdate) {
    std::lock_guard guard(Lock);
    Updates.push_back(std::move(iUpdate));
  }

  // The readers: each entry is read once, by a reader or by the import,
  // whichever claims it first.  A reader's item waits in Prepared for the
  // import; a copy of it (or the entry's error) goes to the window.
  struct TRead {
    size_t Index;
    TRef<IPlaylistItem> Copy;
    std::string Error;
  };
  // Neighbouring elements of a vector<bool> share bytes, so even threads with different indexes
  // need the lock here.
  std::vector<bool> Claimed;
  std::vector<TRef<IPlaylistItem>> Prepared;
  std::vector<TRead> Read;
  // Counts failed reads too, and is not reduced when the window takes the queue; it starts again
  // at 0 in StartReading.
  int ReadCount = 0;
  // Testing and setting happen under one lock, so of two threads asking for the same entry just
  // one gets true. An index beyond the vector, as when no readers were set up, counts as free.
  bool Claim(size_t iIndex) {
    std::lock_guard guard(Lock);
    if (iIndex >= Claimed.size()) return true;
    if (Claimed[iIndex]) return false;
    Claimed[iIndex] = true;
    return true;
  }
  // Marks the entry as claimed even when nothing is ready, which keeps a reader from starting on
  // it later. Null tells the caller to read the file itself: no reader got to it, reading failed,
  // or a reader is still busy with it. The item is moved out, so a second call gets null.
  TRef<IPlaylistItem> TakePrepared(size_t iIndex) {
    std::lock_guard guard(Lock);
    if (iIndex < Claimed.size()) Claimed[iIndex] = true;
    if (iIndex >= Prepared.size()) return nullptr;
    return std::exchange(Prepared[iIndex], nullptr);
  }
  // Files read so far.
  int PostRead(TRead iRead, TRef<IPlaylistItem> iPrepared) {
    std::lock_guard guard(Lock);
    // The item is stored under the same lock as its result in Read. A failed read passes null and
    // leaves the slot empty for the import to fill.
    if (iPrepared && iRead.Index < Prepared.size()) Prepared[iRead.Index] = std::move(iPrepared);
    Read.push_back(std::move(iRead));
    return ++ReadCount;
  }
};

namespace {

// Workers beside the calling thread for iCount files: a few cores' worth.
size_t HelperThreads(size_t iCount) {
  // hardware_concurrency may return 0, which the clamp lifts to 1, so subtracting 1 cannot wrap
  // around. With 8 cores and 10 files this is min(3, 9) = 3 helpers, four threads with the caller;
  // 2 files give 1 helper, and one file or none gives 0.
  return std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u) - 1, iCount > 0 ? iCount - 1 : 0);
}

// Runs iWork on the calling thread and on helpers beside it, until all end.
void RunOnHelpers(size_t iHelpers, const std::function<void()>& iWork) {
  std::vector<std::thread> pool;
  for (size_t h = 0; h < iHelpers; ++h) pool.emplace_back(iWork);
  iWork();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace

// The order matters: the section name is needed before the settings are read, the encoder settings
// object before its values can be set, and the default folder and storage before their combo boxes
// are filled. A null playlist gives an empty list.
TDBImportFilesForm::TDBImportFilesForm(QWidget* iOwner, const std::string& iConfigSuffix,
                                       const std::string& iDefaultFolder, bool iReplaceMode,
                                       const TRef<IPlaylist>& iPlaylist, const TRef<IDBConnection>& iDatabase,
                                       const TRef<IInstanceData>& iInstance, TFileImportTasks iTasks)
    : QDialog(iOwner, Qt::Window),
      fInstance(iInstance),
      fDatabase(iDatabase),
      fConfigSuffix(iConfigSuffix),
      fReplaceMode(iReplaceMode),
      fTasks(iTasks),
      fDefaultFolder(iDefaultFolder),
      fStorages(nullptr),
      fShared(std::make_shared<TShared>()) {
  setObjectName("DBImportFilesForm");
  setWindowTitle(QStr(Translate("Import Files")));
  setWindowIcon(ImportIcon("nuvola__22x22__actions__down"));
  fPreferencesSection = "DBImportFiles " + fDatabase->GetUniqueID() + (fConfigSuffix.empty() ? "" : " " + fConfigSuffix);
  if (iPlaylist)
    for (int32_t i = 0; i < iPlaylist->GetCount(); ++i) fEntries.push_back(TEntry{iPlaylist->GetItem(i), isNew, {}});

  auto* layout = new QVBoxLayout(this);
  auto* filesGroup = new QGroupBox(QStr(Translate("Files to import")), this);
  auto* filesLayout = new QVBoxLayout(filesGroup);
  vstFiles = new QTreeWidget(filesGroup);
  vstFiles->setObjectName("vstFiles");
  vstFiles->setRootIsDecorated(false);
  vstFiles->setUniformRowHeights(true);
  vstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  vstFiles->setHeaderLabels({QStr(Translate("Title")), QStr(Translate("Artist")), QStr(Translate("Duration")),
                             QStr(Translate("File")), QStr(Translate("Status"))});
  vstFiles->header()->resizeSection(colTitle, 220);
  vstFiles->header()->resizeSection(colArtist, 160);
  vstFiles->header()->resizeSection(colDuration, 70);
  vstFiles->header()->resizeSection(colFile, 260);
  vstFiles->header()->resizeSection(colStatus, 200);
  filesLayout->addWidget(vstFiles);
  pbProgress = new QProgressBar(filesGroup);
  pbProgress->setTextVisible(true);
  pbProgress->setVisible(false);
  filesLayout->addWidget(pbProgress);
  layout->addWidget(filesGroup, 1);

  auto* options = new QGroupBox(QStr(Translate("Import Options")), this);
  auto* form = new QFormLayout(options);
  // The types are added in the order of their enum values, so the index of a choice is the type
  // itself; StartStop and SaveSettings cast it back.
  cbItemType = new QComboBox(options);
  for (size_t t = 0; t < TEnumTraits<TPlaylistItemType>::Count; ++t)
    cbItemType->addItem(QStr(Translate(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t)))));
  form->addRow(QStr(Translate("Set type to:")), cbItemType);
  cbeFolder = new QComboBox(options);
  cbeFolder->setMinimumWidth(260);
  form->addRow(QStr(Translate("Add to folder:")), cbeFolder);
  cbStorage = new QComboBox(options);
  form->addRow(QStr(Translate("Copy into storage:")), cbStorage);
  auto* convert = new QHBoxLayout();
  cbConvert = new QCheckBox(QStr(Translate("Convert to:")), options);
  lblConvertFormat = new QLabel(options);
  btnConvertChange = new QPushButton(ImportIcon("nuvola__16x16__actions__pencil"), QStr(Translate("Change...")), options);
  convert->addWidget(cbConvert);
  convert->addWidget(lblConvertFormat, 1);
  convert->addWidget(btnConvertChange);
  form->addRow(convert);
  layout->addWidget(options);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnStartStop =
      new QPushButton(ImportIcon("tessaron__16x16__button__start"), QStr(Translate("Start import")), this);
  btnClose = new QPushButton(ImportIcon("tessaron__16x16__button__close"), QStr(Translate("Close")), this);
  buttons->addWidget(btnStartStop);
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);

  // The settings, the encoder's among them.
  TRef<IConfiguration> config = fInstance->GetConfig();
  // Without an encoder the files are imported as they are.
  if (TRef<IFactory> factory = fInstance->GetFactory())
    if (!factory->GetClasses(IFileEncoderSettings::IID).empty())
      fFileEncoderSettings = Supports<IFileEncoderSettings>(factory->CreateObject(IFileEncoderSettings::IID, 0));
  if (config) {
    // A missing or unknown key falls back to pitUnknown.
    cbItemType->setCurrentIndex(int(TEnum<TPlaylistItemType>::FromKey(
        config->ReadString("preferences", fPreferencesSection, "ItemType", ""), pitUnknown)));
    if (fDefaultFolder.empty())
      fDefaultFolder = config->ReadString("preferences", fPreferencesSection, "DefaultFolder", "");
    fDefaultStorage = config->ReadString("preferences", fPreferencesSection, "DefaultStorage", "");
    cbConvert->setChecked(config->ReadOnOff("preferences", fPreferencesSection, "Convert", false));
    if (fFileEncoderSettings) fFileEncoderSettings->SetConfig(config->ReadSectionValues("preferences", fPreferencesSection));
  }
  lblConvertFormat->setText(QStr(fFileEncoderSettings ? fFileEncoderSettings->GetSummary() : Translate("(no encoder)")));
  // The saved setting may have checked the box although there is no encoder; it is then greyed out
  // but still checked, which is why StartStop tests the encoder settings as well.
  cbConvert->setEnabled(bool(fFileEncoderSettings));
  btnConvertChange->setEnabled(bool(fFileEncoderSettings));

  fFolders = fDatabase->GetFolders(true);
  FillFolderComboBox(fFolders, cbeFolder, fDefaultFolder);
  TRef<IPersistentStorage> storages = fDatabase->ProcessRequest("GET", "/storages/", nullptr, nullptr);
  // An answer that is missing or not an array leaves fStorages null; the loop below then does
  // nothing and the combo box stays empty, which StartStop refuses.
  fStorages = storages && storages->GetType() == ptArray ? storages->AsArray() : TRef<IPersistentArray>();
  int selected = 0;
  for (int32_t i = 0; fStorages && i < fStorages->GetCount(); ++i) {
    TRef<IPersistentObject> storage = fStorages->GetItem(i)->AsObject();
    // Skipped elements make the combo index differ from i, so the selection is taken from the
    // combo's count. If element 0 is no object and element 1 is the default storage, selected
    // becomes 0.
    if (!storage) continue;
    // The storage's ID travels as the item's data; StartStop and SaveSettings read it from there,
    // not from the shown name.
    cbStorage->addItem(ImportIcon("nuvola__16x16__filesystems__folder_yellow"), QStr(storage->FindString("Name", "")),
                       QStr(storage->FindString("_id", "")));
    if (storage->FindString("_id", "") == fDefaultStorage) selected = cbStorage->count() - 1;
  }
  if (cbStorage->count() > 0) cbStorage->setCurrentIndex(selected);
  // Finished has to repeat this rule when it enables the controls again after a run.
  if (fReplaceMode) {
    cbeFolder->setEnabled(false);
    cbItemType->setEnabled(false);
  }
  // An entry without an item still gets its row, left blank by ShowEntry, so that row i stays
  // entry i.
  for (size_t i = 0; i < fEntries.size(); ++i) {
    vstFiles->addTopLevelItem(new QTreeWidgetItem());
    ShowEntry(i);
  }

  // StartStop throws when no storage is chosen, so the click runs it through RunGUICommand instead
  // of letting the exception into Qt's event loop.
  connect(btnStartStop, &QPushButton::clicked, this, [this] { RunGUICommand([this] { StartStop(); }); });
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  connect(btnConvertChange, &QPushButton::clicked, this, [this] { RunGUICommand([this] { ChangeConvertFormat(); }); });
  // Created stopped; StartReading and StartStop start it, and it stops once neither job is left.
  fPollTimer = new QTimer(this);
  fPollTimer->setInterval(100);
  connect(fPollTimer, &QTimer::timeout, this, [this] { Poll(); });
  resize(1000, 560);
}

// The jobs go first, so no worker runs any more when the rest is torn down. The settings are saved
// in this body because the combo boxes they come from are children, deleted later by the base
// class.
TDBImportFilesForm::~TDBImportFilesForm() {
  fJob.reset();
  fReader.reset();
  SaveSettings();
}

void TDBImportFilesForm::SaveSettings() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  // The encoder's values first: they are the section's other values.
  if (fFileEncoderSettings)
    config->WriteSectionValues("preferences", fPreferencesSection,
                               TRef<IStrings>(fFileEncoderSettings->GetConfig().get()));
  // With no selection the index is -1, which is lifted to 0 before the cast.
  config->WriteString("preferences", fPreferencesSection, "ItemType",
                      TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(std::max(0, cbItemType->currentIndex()))));
  // Without a selection nothing is written, rather than an empty ID in place of a folder.
  if (cbeFolder->currentIndex() >= 0)
    config->WriteString("preferences", fPreferencesSection, "DefaultFolder", StdStr(cbeFolder->currentData().toString()));
  if (cbStorage->currentIndex() >= 0)
    config->WriteString("preferences", fPreferencesSection, "DefaultStorage",
                        StdStr(cbStorage->currentData().toString()));
  config->WriteOnOff("preferences", fPreferencesSection, "Convert", cbConvert->isChecked());
}

void TDBImportFilesForm::showEvent(QShowEvent* iEvent) {
  QDialog::showEvent(iEvent);
  // Qt sends this event again whenever the window is shown after being hidden; reading must start
  // just once.
  if (!fFirstShow) return;
  fFirstShow = false;
  StartReading();
  // The zero timer puts the message off until the event loop runs again, after this show event is
  // over.
  if (cbStorage->count() == 0)
    QTimer::singleShot(0, this, [] { ShowErrorMessage(Translate("There aren't any storages available for import.")); });
}

void TDBImportFilesForm::closeEvent(QCloseEvent* iEvent) {
  // An import that runs is stopped first ("Stop import"), then the window
  // may close.
  if (fJob) {
    iEvent->ignore();
    return;
  }
  // The reader's job object is kept here: TakeRead drops it once it has finished, or else the
  // destructor does.
  if (fReader) fReader->Stop();
  Release();
  QDialog::closeEvent(iEvent);
}

void TDBImportFilesForm::reject() {
  // Escape goes the way of the frame: never while an import runs, and the
  // window that opened this one hears what was imported.
  if (fJob) return;
  if (fReader) fReader->Stop();
  Release();
  QDialog::reject();
}

// QDialog's closeEvent calls reject for a visible dialog, so one closing can come here twice; the
// flag lets the first call through. It is set before the callback, which may itself close the
// window. Both callers go on using the window afterwards, so OnRelease must not delete it on the
// spot; deleteLater fits.
void TDBImportFilesForm::Release() {
  if (fReleased) return;
  fReleased = true;
  if (OnRelease) OnRelease(fDidAddSomething);
}

// The index is not checked and must lie between 0 and EntryCount() - 1.
std::string TDBImportFilesForm::StatusText(int iIndex) const {
  const TEntry& entry = fEntries[size_t(iIndex)];
  switch (entry.State) {
    case isNew: return {};
    case isConverting: return Translate("Converting...");
    case isUploading: return Translate("Uploading...");
    case isOK: return Translate("done");
    case isError: return FormatMessageText(Translate("Error: %s"), {entry.Error});
  }
  return {};
}

// Rewrites the whole row from the entry, so whoever changes an entry calls this afterwards, on the
// window's thread.
void TDBImportFilesForm::ShowEntry(size_t iIndex) {
  QTreeWidgetItem* row = vstFiles->topLevelItem(int(iIndex));
  const TEntry& entry = fEntries[iIndex];
  if (!row || !entry.Item) return;
  row->setText(colTitle, QStr(entry.Item->GetTitle()));
  row->setText(colArtist, QStr(entry.Item->GetArtist()));
  row->setText(colDuration, QStr(FormatDuration("n:ss", false, entry.Item->GetDuration())));
  TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(entry.Item);
  row->setText(colFile, QStr(file ? file->GetFilename() : std::string()));
  row->setText(colStatus, QStr(StatusText(int(iIndex))));
  // The tooltip repeats the status, so that a long error can be read where the column cuts it off.
  row->setToolTip(colStatus, QStr(StatusText(int(iIndex))));
  row->setIcon(colStatus, StateIcon(entry.State));
}

void TDBImportFilesForm::ChangeConvertFormat() {
  if (!fFileEncoderSettings) return;
  // The summary is read again when the form reports true; otherwise the label stays as it was.
  if (ConfigureObjectWithForm(fInstance, TRef<IInterface>(fFileEncoderSettings.get())))
    lblConvertFormat->setText(QStr(fFileEncoderSettings->GetSummary()));
}

// One button does both, and whether fJob exists decides which. Stopping just asks the job to end
// and disables the button; fJob stays until Poll sees it finished, and Finished then makes the
// button usable again. The checks for a storage and for new entries come before anything is
// changed, so leaving there needs no undoing.
void TDBImportFilesForm::StartStop() {
  if (fJob) {
    fJob->Stop();
    btnStartStop->setEnabled(false);
    return;
  }
  if (cbStorage->currentIndex() < 0) throw EMessage(Translate("There aren't any storages available for import."));
  struct TWork {
    size_t Index;
    TRef<IPlaylistItem> Item;
  };
  std::vector<TWork> work;
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].State == isNew && fEntries[i].Item)
      work.push_back(TWork{i, Supports<IPlaylistItem>(fEntries[i].Item->Clone())});
  if (work.empty()) return;
  // From here on all that the worker needs is copied into locals, which the job's lambda captures
  // by value. Using a member or a widget inside the lambda would capture the window and touch it
  // from another thread.
  const std::string storage = StdStr(cbStorage->currentData().toString());
  const std::string folder = cbeFolder->currentIndex() >= 0 ? StdStr(cbeFolder->currentData().toString()) : "";
  const int type = cbItemType->currentIndex();
  const bool replace = fReplaceMode;
  const bool convert = cbConvert->isChecked() && fFileEncoderSettings;
  TRef<IFileEncoderSettings> settings;
  if (convert) settings = Supports<IFileEncoderSettings>(fFileEncoderSettings->Clone());
  const TFileImportTasks tasks = fTasks;
  const std::string uniqueID = fDatabase->GetUniqueID();
  TRef<IInstanceData> instance = fInstance;
  TRef<IDBConnection> database = fDatabase;
  std::shared_ptr<TShared> shared = fShared;
  std::function<void(int)> step = OnEntryDone;
  // The import reads what the readers have not read yet.
  if (fReader) fReader->Stop();
  // The range counts the entries of this run, not the whole list: with 10 entries of which 7 are
  // already done it is 3. Poll adds one for each entry that ends.
  pbProgress->setRange(0, int(work.size()));
  pbProgress->setValue(0);
  pbProgress->setFormat("%p%");
  pbProgress->setVisible(true);
  btnStartStop->setText(QStr(Translate("Stop import")));
  btnStartStop->setIcon(ImportIcon("tessaron__16x16__button__stop"));
  btnClose->setEnabled(false);
  for (QWidget* widget : std::initializer_list<QWidget*>{cbItemType, cbeFolder, cbStorage, cbConvert, btnConvertChange})
    widget->setEnabled(false);
  fJob = std::make_unique<TStorageSyncJob>([=](TStorageSyncJob& iJob) {
    // Taking an index and moving on is one atomic step, so no two threads work on the same entry.
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    // Handles one entry and turns its failure into an isError update, so that one bad file does
    // not end the run for the others.
    auto one = [&](const TWork& iWork) {
      // A second reference: it may be exchanged for a prepared item below, while iWork.Item still
      // names the original file for the log.
      TRef<IPlaylistItem> item = iWork.Item;
      try {
        // A file that holds no audio (a text named ".mp3") is refused
        // before it is read as an item or copied into the storage.
        if (TRef<IFilePlaylistItem> named = Supports<IFilePlaylistItem>(item))
          RequireAudioContent(named->GetFilename());
        // Without tasks the caller's items are already complete and are stored as they are.
        if (!tasks.IsEmpty()) {
          // The entry carries the file's name only: the item is the one a
          // reader made from its file, else it is made here, away from the
          // window.
          TRef<IFilePlaylistItem> named = Supports<IFilePlaylistItem>(item);
          if (!named) throw EMessage(Translate("Item is not a file."));
          if (TRef<IPlaylistItem> prepared = shared->TakePrepared(iWork.Index))
            item = prepared;
          else
            item = TRef<IPlaylistItem>(CreateFilePlaylistItem(instance, named->GetFilename(), tasks).get());
        }
        TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item);
        if (!file) throw EMessage(Translate("Item is not a file."));
        std::string replaced, target = folder;
        // An ID means something in its own database alone, so both are compared. In replace mode
        // an item of this database with ID 42 gives replaced = 42 and an empty target; an item
        // from elsewhere is stored as a new one in the chosen folder. Type index 0 leaves the
        // item's own type alone.
        if (replace && item->GetDatabase() == uniqueID && !item->GetDatabaseID().empty()) {
          replaced = item->GetDatabaseID();
          target.clear();
        } else if (type > 0) {
          item->SetItemType(TPlaylistItemType(type));
        }
        // The link may be cleared only now, after the ID to replace has been read from it.
        item->SetDatabase("");
        item->SetDatabaseID("");
        // Declared outside the conversion block so that the encoded file still exists during the
        // upload, and inside the try so that the folder also goes when something throws.
        std::unique_ptr<TTemporaryFolder> temporary;
        if (convert) {
          shared->Post({iWork.Index, isConverting, {}, nullptr});
          temporary = std::make_unique<TTemporaryFolder>();
          TRef<IFileEncoder> encoder =
              Supports<IFileEncoder>(instance->GetFactory()->CreateObject(IFileEncoder::IID, 0));
          if (!encoder) throw EMessage(Translate("No encoder available"));
          // The stem drops the last extension: take.1.wav becomes take.1 in the temporary folder.
          std::string encoded = (temporary->Path() / fs::path(file->GetFilename()).stem()).string();
          encoder->EncodeFileData(settings, file->CreateFileData(), encoded, nullptr);
          // The item must name the original until the encoder is through, because CreateFileData
          // is called on this same item.
          file->SetFilename(encoded);
        }
        shared->Post({iWork.Index, isUploading, {}, nullptr});
        TRef<IFilePlaylistItem> stored = database->UploadFile(file, storage, target, replaced, nullptr);
        shared->Post({iWork.Index, isOK, {}, TRef<IPlaylistItem>(stored.get())});
      } catch (const EBassAudio& e) {
        // The audio library's own words name its routine and code: they go
        // to the log; the row says what failed and what to do.
        LogTo(instance, lcError,
              FormatMessageText(Translate("Import of \"%s\": %s"), {ImportedFileName(iWork.Item), e.what()}));
        shared->Post({iWork.Index, isError,
                      convert ? Translate("The audio of the file cannot be read for the conversion (a format the "
                                          "program does not decode, or a damaged file): import it without "
                                          "conversion or convert it elsewhere first.")
                              : Translate("The audio of the file cannot be read (a format the program does not "
                                          "decode, or a damaged file): convert it to another format first."),
                      nullptr});
      } catch (const std::exception& e) {
        std::string error = e.what();
        // An exception without text would leave the row with a bare error label.
        if (error.empty()) error = Translate("Unknown error");
        shared->Post({iWork.Index, isError, error, nullptr});
      }
    };
    auto loop = [&] {
      // The stop request is looked at between entries, so one that has begun is carried through.
      // Entries not reached post nothing and stay isNew.
      for (size_t i = next++; i < work.size() && !iJob.Stopped(); i = next++) {
        one(work[i]);
        // Counts failed entries too. The numbers are distinct, but with several workers the
        // callbacks can arrive out of order.
        const int count = ++done;
        if (step) step(count);
      }
    };
    // Conversions run one at a time (the encoder programs take the cores
    // themselves); plain imports on a few workers side by side.
    RunOnHelpers(convert ? 0 : HelperThreads(work.size()), loop);
  });
  // The timer may already be running for the readers; starting it again merely restarts its
  // interval.
  fPollTimer->start();
}

void TDBImportFilesForm::StartReading() {
  // Without tasks there is nothing to read. A running import makes the items itself, and a second
  // reader job would reset the claims of the first.
  if (fTasks.IsEmpty() || fReader || fJob) return;
  struct TFile {
    size_t Index;
    std::string Name;
  };
  // The names are collected here because the readers must not look at fEntries, which belongs to
  // the window's thread.
  std::vector<TFile> files;
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].State == isNew)
      if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(fEntries[i].Item))
        files.push_back(TFile{i, file->GetFilename()});
  if (files.empty()) return;
  {
    std::lock_guard guard(fShared->Lock);
    // Sized by the entries and not by the files, since they are indexed by entry. If just entries
    // 1 and 3 of 5 are files, files has 2 elements and these have 5.
    fShared->Claimed.assign(fEntries.size(), false);
    fShared->Prepared.assign(fEntries.size(), nullptr);
    fShared->Read.clear();
    fShared->ReadCount = 0;
  }
  fReadTotal = int(files.size());
  pbProgress->setRange(0, fReadTotal);
  pbProgress->setValue(0);
  // Qt puts the value in for %v and the maximum for %m, so a translation has to keep both.
  pbProgress->setFormat(QStr(Translate("Reading files: %v of %m")));
  pbProgress->setVisible(true);
  const TFileImportTasks tasks = fTasks;
  TRef<IInstanceData> instance = fInstance;
  std::shared_ptr<TShared> shared = fShared;
  std::function<void(int)> step = OnEntryRead;
  fReader = std::make_unique<TStorageSyncJob>([=](TStorageSyncJob& iJob) {
    std::atomic<size_t> next{0};
    auto loop = [&] {
      for (size_t i = next++; i < files.size() && !iJob.Stopped(); i = next++) {
        const TFile& file = files[i];
        // The import has taken this entry. It is not counted here, so the number read can stay
        // below the total.
        if (!shared->Claim(file.Index)) continue;
        TShared::TRead read{file.Index, nullptr, {}};
        TRef<IPlaylistItem> item;
        try {
          RequireAudioContent(file.Name);
          item = TRef<IPlaylistItem>(CreateFilePlaylistItem(instance, file.Name, tasks).get());
          // The window gets a clone because the import may later change the prepared item on a
          // worker while the window reads its copy.
          read.Copy = Supports<IPlaylistItem>(item->Clone());
        } catch (const EMessage& e) {
          read.Error = e.what();
        } catch (const std::exception&) {
          // The import reads the file again and says what failed.
          item = nullptr;
        }
        // Posted after a failure too, so that the count moves on and the window learns of the
        // error.
        const int count = shared->PostRead(std::move(read), item);
        if (step) step(count);
      }
    };
    RunOnHelpers(HelperThreads(files.size()), loop);
  });
  fPollTimer->start();
}

// Swaps the queue out under the lock and works on it afterwards, so the readers do not wait while
// rows are drawn.
void TDBImportFilesForm::TakeRead() {
  std::vector<TShared::TRead> read;
  int count = 0;
  {
    std::lock_guard guard(fShared->Lock);
    read.swap(fShared->Read);
    count = fShared->ReadCount;
  }
  for (TShared::TRead& entry : read) {
    TEntry& target = fEntries[entry.Index];
    // An entry the import took meanwhile shows what the import says.
    if (target.State != isNew) continue;
    if (!entry.Error.empty()) {
      // With this state StartStop leaves the entry out of a later import.
      target.State = isError;
      target.Error = entry.Error;
    } else if (entry.Copy && target.Item) {
      // The data is assigned into the existing item, so a reference handed out by EntryItem sees
      // it too.
      target.Item->Assign(TRef<ISerializable>(entry.Copy.get()));
    }
    ShowEntry(entry.Index);
  }
  // While an import runs, the bar shows its progress and the readers leave it alone.
  if (!fJob && fReader) pbProgress->setValue(count);
  // A reader may have posted between the swap above and its end, so the queue is taken once more.
  // fReader is null by then, which ends the recursion after one step.
  if (fReader && fReader->Finished()) {
    fReader.reset();
    // What the readers posted last.
    TakeRead();
    // During an import the bar and the timer are still needed; Finished deals with them.
    if (!fJob) {
      pbProgress->setVisible(false);
      pbProgress->setFormat("%p%");
      fPollTimer->stop();
    }
  }
}

void TDBImportFilesForm::Poll() {
  // The readers' results go first: as soon as an update below moves an entry away from isNew,
  // TakeRead would drop them.
  TakeRead();
  std::vector<TShared::TUpdate> updates;
  {
    std::lock_guard guard(fShared->Lock);
    updates.swap(fShared->Updates);
  }
  for (TShared::TUpdate& update : updates) {
    TEntry& entry = fEntries[update.Index];
    entry.State = update.State;
    entry.Error = update.Error;
    if (update.State == isOK && update.Stored) {
      // With tasks the entry may have carried little more than a name, so it takes over all the
      // stored item's data. Otherwise it keeps its own and gets just the file name and the
      // database link below.
      if (!fTasks.IsEmpty()) entry.Item->Assign(TRef<ISerializable>(update.Stored.get()));
      if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(entry.Item))
        file->SetFilename(update.Stored->AsFile() ? update.Stored->AsFile()->GetFilename() : file->GetFilename());
      entry.Item->SetDatabase(update.Stored->GetDatabase());
      entry.Item->SetDatabaseID(update.Stored->GetDatabaseID());
      fDidAddSomething = true;
    }
    // An entry passes through several states but ends once, so converting, uploading and done
    // together move the bar by one.
    if (update.State == isOK || update.State == isError) pbProgress->setValue(pbProgress->value() + 1);
    ShowEntry(update.Index);
    if (update.State == isUploading || update.State == isConverting)
      vstFiles->scrollToItem(vstFiles->topLevelItem(int(update.Index)));
  }
  if (fJob && fJob->Finished()) Finished();
}

// Runs from Poll once the job has ended. The timer goes on if readers are left, for TakeRead to
// stop it later.
void TDBImportFilesForm::Finished() {
  if (!fReader) fPollTimer->stop();
  // The error text belongs to the job and must be read before the job is dropped.
  const std::string error = fJob->Error();
  // Dropping the job before the last Poll keeps that call from coming back here.
  fJob.reset();
  // What the worker posted last.
  Poll();
  pbProgress->setVisible(false);
  btnStartStop->setText(QStr(Translate("Start import")));
  btnStartStop->setIcon(ImportIcon("tessaron__16x16__button__start"));
  btnStartStop->setEnabled(true);
  btnClose->setEnabled(true);
  for (QWidget* widget : std::initializer_list<QWidget*>{cbStorage, cbConvert, btnConvertChange})
    widget->setEnabled(true);
  // Narrows what the loop above enabled: the conversion controls need an encoder.
  cbConvert->setEnabled(bool(fFileEncoderSettings));
  btnConvertChange->setEnabled(bool(fFileEncoderSettings));
  cbItemType->setEnabled(!fReplaceMode);
  cbeFolder->setEnabled(!fReplaceMode);
  // Shown last, when the controls are back in their idle state behind the message.
  if (!error.empty()) ShowErrorMessage(error);
}

}  // namespace tessaron
