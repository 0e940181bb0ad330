/*
 * Lists one folder's playable files as a sorted two-column table and fills in their durations
 * without holding up the GUI thread. Listings come in two ways: SetDirectory resets the model from
 * names alone, while Refresh reads times and sizes too and merges the result into the existing
 * rows. Missing durations go from the model to a reader thread, come back through a post into the
 * GUI thread, and land in a cache keyed by path. A cached value counts only while its time and
 * size match those of the row. Rows and cache belong to the GUI thread; the reader's shared state
 * is guarded by its own mutex.
 */
#include "browsers/DirectoryListModel.h"

#include <QFileSystemWatcher>
#include <QMimeData>
#include <QCollator>
#include <QLocale>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unordered_set>

#include "framework/GUIMessageQueue.h"

#include "framework/Translation.h"
#include "browsers/DirectoryBrowser.h"
#include "gui/GUIHelpers.h"
#include "gui/ListTreeView.h"
#include "interfaces/PlaylistItem.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace fs = std::filesystem;

namespace {

// A file's time and size as the cache compares them.
bool StatFile(const std::string& iPath, int64_t& oModTime, uint64_t& oSize) {
  // Both outputs are written only after both queries succeed, so on failure they keep what the
  // caller put there. The time is a raw tick count of the file clock, used for equality and not as
  // a date.
  std::error_code error;
  const auto time = fs::last_write_time(iPath, error);
  if (error) return false;
  const auto size = fs::file_size(iPath, error);
  if (error) return false;
  oModTime = int64_t(time.time_since_epoch().count());
  oSize = uint64_t(size);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The worker that reads durations.  Requests come from the GUI thread
// (urgent ones, for rows being shown, go first); results go back in batches
// through one pending post into the GUI thread.  The reads themselves run
// without any lock held.

class TFileDurationReader {
 public:
  // Seconds stays -1 unless a positive duration was read. ModTime and Size describe the file just
  // before that read.
  struct TResult {
    std::string Path;
    int64_t Seconds = -1;
    int64_t ModTime = 0;
    uint64_t Size = 0;
  };
  using TOnResults = std::function<void(std::vector<TResult>)>;

  // The callback is stored before the thread starts, so this write needs no lock. The thread holds
  // its own references to the shared state and the instance.
  TFileDurationReader(const TRef<IInstanceData>& iInstance, TOnResults iOnResults)
      : fShared(std::make_shared<TShared>()) {
    fShared->OnResults = std::move(iOnResults);
    fThread = std::thread([shared = fShared, instance = iInstance] { Run(shared, instance); });
  }
  // Blocks until a read under way has ended. Requests still queued are dropped.
  ~TFileDurationReader() {
    {
      std::lock_guard g(fShared->Lock);
      fShared->Stop = true;
      // A delivery already posted may still run before the state is gone; with no callback it
      // hands over nothing.
      fShared->OnResults = nullptr;
    }
    fShared->Wake.notify_all();
    fThread.join();
  }

  // Queues a path once per rank. A path waiting as normal and then asked for as urgent sits in
  // both queues, but has one entry in Pending, so the worker reads it from the urgent queue and
  // skips the normal one.
  void Request(const std::string& iPath, bool iUrgent) {
    {
      std::lock_guard g(fShared->Lock);
      auto found = fShared->Pending.find(iPath);
      if (found == fShared->Pending.end()) {
        fShared->Pending.emplace(iPath, iUrgent);
        (iUrgent ? fShared->Urgent : fShared->Normal).push_back(iPath);
      } else if (iUrgent && !found->second) {
        // Read ahead of its place; the later entry is skipped.
        found->second = true;
        fShared->Urgent.push_back(iPath);
      } else {
        // Already queued at this rank or a higher one: nothing new for the worker, so it is not
        // woken.
        return;
      }
    }
    fShared->Wake.notify_one();
  }
  bool IsPending(const std::string& iPath) {
    std::lock_guard g(fShared->Lock);
    return fShared->Pending.count(iPath) > 0;
  }
  // Forgets every request; results of reads under way are dropped.
  void Cancel() {
    std::lock_guard g(fShared->Lock);
    fShared->Pending.clear();
    fShared->Urgent.clear();
    fShared->Normal.clear();
    fShared->Results.clear();
    // A read under way cannot be interrupted, so it is outdated instead: begun at generation 4, it
    // finds 5 when it ends and its result is discarded. FlushPosted stays as it is, since a post
    // already made will still arrive and reset it.
    ++fShared->Generation;
  }
  // Adds up the three stages a request passes through: waiting, being read, and read but not
  // handed over. A path in both queues counts once, because Pending is counted and not the queues.
  int PendingCount() {
    std::lock_guard g(fShared->Lock);
    return int(fShared->Pending.size() + fShared->Results.size()) + fShared->Reading;
  }

 private:
  // Everything here is accessed under Lock once the thread runs. The worker shares ownership,
  // while a posted delivery holds a weak reference.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    // Decides what is really wanted: a queue entry whose path is missing here is stale and gets
    // skipped.
    std::unordered_map<std::string, bool> Pending;  // path -> urgent
    std::deque<std::string> Urgent, Normal;
    std::vector<TResult> Results;
    // True from the moment a delivery is posted until it has taken the results.
    bool FlushPosted = false;
    bool Stop = false;
    int Reading = 0;
    uint64_t Generation = 0;
    TOnResults OnResults;
  };

  static void Run(std::shared_ptr<TShared> iShared, TRef<IInstanceData> iInstance) {
    // Linux limits thread names to 15 characters and refuses longer ones; this one has 13.
    pthread_setname_np(pthread_self(), "FileDurations");
    const TFileImportTasks tasks{fitQMD, fitTags, fitNativeTags, fitDuration, fitTilde, fitDatabaseLookup};
    std::unique_lock lock(iShared->Lock);
    // The lock is held at the top of each round, as the wait requires, so both continue statements
    // below must be reached with it locked.
    for (;;) {
      iShared->Wake.wait(lock, [&] { return iShared->Stop || !iShared->Urgent.empty() || !iShared->Normal.empty(); });
      if (iShared->Stop) return;
      // Chosen anew for each file, so an urgent request waits for one read at most, plus the
      // urgent ones ahead of it.
      std::deque<std::string>& queue = !iShared->Urgent.empty() ? iShared->Urgent : iShared->Normal;
      std::string path = std::move(queue.front());
      queue.pop_front();
      if (iShared->Pending.erase(path) == 0) continue;  // read already, or cancelled
      const uint64_t generation = iShared->Generation;
      ++iShared->Reading;
      lock.unlock();
      TResult result{path};
      // Time and size are taken before the file is opened. If it changes during the read, the
      // result carries the old values, no longer matches a newer listing, and is not used for the
      // row.
      if (StatFile(path, result.ModTime, result.Size)) {
        try {
          // A look, not an import: a broken file shows its mark in the row
          // and leaves the log alone (it is logged when it is imported).
          std::vector<std::string> failures;
          TRef<IFilePlaylistItem> item = CreateFilePlaylistItem(iInstance, path, tasks, &failures);
          const double duration = item ? item->GetDuration() : 0;
          // The fraction is cut off: 215.9 becomes 215, and 0.4 becomes 0, which still counts as
          // read. A duration of exactly 0 leaves -1, the unreadable mark.
          if (duration > 0) result.Seconds = int64_t(duration);
        } catch (...) {
          // Unreadable, unsupported or gone: the row shows the mark.
        }
      }
      lock.lock();
      --iShared->Reading;
      // Checked after Reading is lowered, so a discarded read does not stay in the pending count.
      if (generation != iShared->Generation) continue;
      iShared->Results.push_back(std::move(result));
      // One post serves all results that gather before it runs: five files finished while the GUI
      // thread is busy arrive as one batch of five.
      if (!iShared->FlushPosted) {
        iShared->FlushPosted = true;
        std::weak_ptr<TShared> weak = iShared;
        // Called with the lock held, so the post has to be deferred: Deliver takes the same mutex,
        // which is not recursive.
        PostToGUIThread([weak] {
          if (auto shared = weak.lock()) Deliver(*shared);
        });
      }
    }
  }

  // In the GUI thread: hands the batch over, outside the lock.
  static void Deliver(TShared& iShared) {
    std::vector<TResult> results;
    TOnResults onResults;
    {
      std::lock_guard g(iShared.Lock);
      results.swap(iShared.Results);
      iShared.FlushPosted = false;
      onResults = iShared.OnResults;
    }
    // The callback updates the model, whose change signal can lead to data() and from there to
    // Request, which locks again. Calling it under the lock could therefore deadlock.
    if (onResults && !results.empty()) onResults(std::move(results));
  }

  std::shared_ptr<TShared> fShared;
  std::thread fThread;
};

// ---------------------------------------------------------------------------
// TDirectoryListModel

TDirectoryListModel::TDirectoryListModel(QObject* iParent, const TRef<IInstanceData>& iInstance,
                                         std::function<bool(const std::string&)> iIsPlayable)
    : QAbstractTableModel(iParent), fInstance(iInstance), fIsPlayable(std::move(iIsPlayable)) {
  fRefreshTimer = new QTimer(this);
  fRefreshTimer->setSingleShot(true);
  // A burst of changes (a copy of many files) costs one listing.
  fRefreshTimer->setInterval(50);
  QObject::connect(fRefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
}

// The reader goes while the rest of the model still exists, because its callback points back here.
// The destructor also has to be in this place, where TFileDurationReader is a complete type that
// unique_ptr can delete.
TDirectoryListModel::~TDirectoryListModel() { fReader.reset(); }

void TDirectoryListModel::SetDirectory(const std::string& iDirectory) {
  // Must come before fDirectory changes, as the old path is needed to end the old watch.
  if (fWatcher && !fDirectory.empty()) fWatcher->removePath(QStr(fDirectory));
  fDirectory = iDirectory;
  if (fReader) fReader->Cancel();
  beginResetModel();
  // Names only, which keeps opening a large folder quick. The rows have no time or size yet, so no
  // cached duration fits them and QueueAllDurations asks for all of them while the column is
  // shown.
  fEntries = ReadEntries(false);
  endResetModel();
  if (fWatcher && !fDirectory.empty()) fWatcher->addPath(QStr(fDirectory));
  QueueAllDurations();
}

std::vector<TDirectoryListModel::TEntry> TDirectoryListModel::ReadEntries(bool iWithStat) const {
  std::vector<TEntry> entries;
  if (fDirectory.empty()) return entries;
  std::error_code error;
  fs::directory_iterator it(fDirectory, fs::directory_options::skip_permission_denied, error);
  // A missing or unreadable folder gives an empty list, which Refresh then turns into the removal
  // of all rows.
  if (error) return entries;
  for (const fs::directory_entry& entry : it) {
    std::error_code entryError;
    if (entry.is_directory(entryError)) continue;
    // The type checks follow symbolic links, so a link to a file is listed and a dangling one is
    // not. A failed query returns false and leaves the entry out.
    if (!entry.is_regular_file(entryError)) continue;
    const std::string path = entry.path().string();
    if (fIsPlayable && !fIsPlayable(path)) continue;
    TEntry row;
    row.Path = path;
    row.Name = QString::fromStdString(entry.path().filename().string());
    if (iWithStat) StatFile(path, row.ModTime, row.Size);
    entries.push_back(std::move(row));
  }
  // ApplyEntries depends on this order: it walks old and new rows side by side and compares them
  // with the same EntryLess.
  std::sort(entries.begin(), entries.end(), &TDirectoryListModel::EntryLess);
  return entries;
}

int CompareFileNames(const QString& iA, const QString& iB) {
  // Folder views sort in the GUI thread; one collator per thread all the same.
  static thread_local const QCollator collator = [] {
    QLocale locale;
    // The C locale's collation knows no numbers: its letters are English.
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
    QCollator result(locale);
    result.setNumericMode(true);
    result.setCaseSensitivity(Qt::CaseInsensitive);
    return result;
  }();
  const int order = collator.compare(iA, iB);
  if (order != 0) return order;
  // To the collator "a.mp3" and "A.mp3" are equal; the exact comparison puts "A.mp3" first.
  // Without this, such names would have no fixed order, and the walk in ApplyEntries could fail to
  // pair them up.
  return iA < iB ? -1 : (iB < iA ? 1 : 0);
}

bool TDirectoryListModel::EntryLess(const TEntry& iA, const TEntry& iB) { return CompareFileNames(iA.Name, iB.Name) < 0; }

void TDirectoryListModel::Refresh() { ApplyEntries(ReadEntries(true)); }

// Walks both sorted lists: rows that went are removed and new files
// inserted where they belong, so the rows that stay keep their selection.
void TDirectoryListModel::ApplyEntries(std::vector<TEntry> iEntries) {
  size_t row = 0, next = 0;
  while (row < fEntries.size() || next < iEntries.size()) {
    // Example: rows a, c against a new listing b, c. a sorts before b and is removed; c does not,
    // so b is inserted at row 0; then c meets c and both sides advance.
    if (row < fEntries.size() && next < iEntries.size() && fEntries[row].Name == iEntries[next].Name) {
      TEntry& entry = fEntries[row];
      if (!entry.Statted()) {
        // First seen by the listing without its time and size.
        entry.ModTime = iEntries[next].ModTime;
        entry.Size = iEntries[next].Size;
      } else if (entry.ModTime != iEntries[next].ModTime || entry.Size != iEntries[next].Size) {
        entry.ModTime = iEntries[next].ModTime;
        entry.Size = iEntries[next].Size;
        // The old duration belongs to the earlier contents, so it goes and the file is queued
        // again.
        fDurations.erase(entry.Path);
        if (fShowDurations) RequestDuration(entry, false);
        dataChanged(index(int(row), colDuration), index(int(row), colDuration));
      }
      ++row;
      ++next;
    } else if (next >= iEntries.size() || (row < fEntries.size() && EntryLess(fEntries[row], iEntries[next]))) {
      // After a removal row stays put, since the following entry has moved into its place.
      beginRemoveRows({}, int(row), int(row));
      fDurations.erase(fEntries[row].Path);
      fEntries.erase(fEntries.begin() + ptrdiff_t(row));
      endRemoveRows();
    } else {
      beginInsertRows({}, int(row), int(row));
      fEntries.insert(fEntries.begin() + ptrdiff_t(row), std::move(iEntries[next]));
      endInsertRows();
      if (fShowDurations) RequestDuration(fEntries[row], false);
      ++row;
      ++next;
    }
  }
}

void TDirectoryListModel::SetShowDurations(bool iValue) {
  if (fShowDurations == iValue) return;
  fShowDurations = iValue;
  if (!fShowDurations) {
    // Ends the worker along with its queue, waiting for a read under way. Durations already cached
    // are kept for the next time the column is shown.
    fReader.reset();
    return;
  }
  QueueAllDurations();
}

void TDirectoryListModel::SetAutoUpdate(bool iValue) {
  fAutoUpdate = iValue;
  if (iValue && !fWatcher) {
    fWatcher = new QFileSystemWatcher(this);
    // Starting a running timer restarts it, so the listing comes 50 ms after the last signal of a
    // burst, not after the first.
    QObject::connect(fWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { fRefreshTimer->start(); });
    if (!fDirectory.empty()) fWatcher->addPath(QStr(fDirectory));
  } else if (!iValue && fWatcher) {
    delete fWatcher;
    fWatcher = nullptr;
  }
}

void TDirectoryListModel::ClearDurations() {
  // Has to precede the clearing, or results still on their way would put old durations back into
  // the cache.
  if (fReader) fReader->Cancel();
  fDurations.clear();
  if (!fEntries.empty()) dataChanged(index(0, colDuration), index(Count() - 1, colDuration));
  QueueAllDurations();
}

void TDirectoryListModel::QueueAllDurations() {
  if (!fShowDurations) return;
  for (const TEntry& entry : fEntries)
    if (!CachedDuration(entry)) RequestDuration(entry, false);
}

// Creates the reader on the first request, so a list that never shows durations has no thread. The
// cast is needed because data() is const and asks from there.
void TDirectoryListModel::RequestDuration(const TEntry& iEntry, bool iUrgent) const {
  auto* self = const_cast<TDirectoryListModel*>(this);
  if (!self->fReader)
    self->fReader = std::make_unique<TFileDurationReader>(
        fInstance, [self](std::vector<TFileDurationReader::TResult> iResults) {
          std::vector<std::pair<std::string, TDuration>> results;
          results.reserve(iResults.size());
          for (auto& r : iResults) results.push_back({std::move(r.Path), TDuration{r.Seconds, r.ModTime, r.Size}});
          self->DurationsRead(results);
        });
  self->fReader->Request(iEntry.Path, iUrgent);
}

void TDirectoryListModel::DurationsRead(const std::vector<std::pair<std::string, TDuration>>& iResults) {
  int first = Count(), last = -1;
  std::unordered_map<std::string, int> rows;
  // A larger batch is worth an index from path to row; up to eight results are found by scanning
  // the rows.
  if (iResults.size() > 8) {
    rows.reserve(fEntries.size());
    for (int i = 0; i < Count(); ++i) rows.emplace(fEntries[size_t(i)].Path, i);
  }
  for (const auto& [path, duration] : iResults) {
    // Cached even when the file no longer has a row, for instance because it was removed while
    // being read.
    fDurations[path] = duration;
    int row = -1;
    if (!rows.empty()) {
      if (auto found = rows.find(path); found != rows.end()) row = found->second;
    } else {
      for (int i = 0; i < Count(); ++i)
        if (fEntries[size_t(i)].Path == path) row = i;
    }
    if (row >= 0) {
      // A row listed without time and size takes them from the read.
      TEntry& entry = fEntries[size_t(row)];
      if (!entry.Statted()) {
        entry.ModTime = duration.ModTime;
        entry.Size = duration.Size;
      }
      first = std::min(first, row);
      last = std::max(last, row);
    }
  }
  // One signal spans all updated rows: results for rows 3 and 10 report 3 to 10. When no result
  // has a row, last stays -1 and nothing is sent.
  if (last >= first) dataChanged(index(first, colDuration), index(last, colDuration));
}

// The pointer leads into the cache and holds until that entry is erased. A row without time and
// size never matches, as there is nothing to compare.
const TDirectoryListModel::TDuration* TDirectoryListModel::CachedDuration(const TEntry& iEntry) const {
  auto found = fDurations.find(iEntry.Path);
  if (found == fDurations.end() || !iEntry.Statted()) return nullptr;
  // A file that changed on disk since it was read is read again.
  if (found->second.ModTime != iEntry.ModTime || found->second.Size != iEntry.Size) return nullptr;
  return &found->second;
}

std::string TDirectoryListModel::PathOfRow(int iRow) const {
  return iRow >= 0 && iRow < Count() ? fEntries[size_t(iRow)].Path : std::string();
}

int TDirectoryListModel::RowOfName(const QString& iName) const {
  for (int i = 0; i < Count(); ++i)
    if (fEntries[size_t(i)].Name == iName) return i;
  return -1;
}

// oSeconds is written only when a fitting cache entry exists, and gets -1 for an unreadable file.
TDirectoryListModel::TDurationState TDirectoryListModel::DurationState(int iRow, int64_t* oSeconds) const {
  if (iRow < 0 || iRow >= Count()) return TDurationState::Unknown;
  const TDuration* duration = CachedDuration(fEntries[size_t(iRow)]);
  if (!duration) return TDurationState::Unknown;
  if (oSeconds) *oSeconds = duration->Seconds;
  return duration->Seconds >= 0 ? TDurationState::Known : TDurationState::Unreadable;
}

int TDirectoryListModel::PendingDurations() const { return fReader ? fReader->PendingCount() : 0; }

// The table is flat: a valid parent is a row, and rows have no children.
int TDirectoryListModel::rowCount(const QModelIndex& iParent) const { return iParent.isValid() ? 0 : Count(); }
int TDirectoryListModel::columnCount(const QModelIndex& iParent) const { return iParent.isValid() ? 0 : 2; }

QVariant TDirectoryListModel::data(const QModelIndex& iIndex, int iRole) const {
  if (!iIndex.isValid() || iIndex.row() >= Count()) return {};
  const TEntry& entry = fEntries[size_t(iIndex.row())];
  if (iIndex.column() == colName) {
    if (iRole == Qt::DisplayRole || iRole == Qt::EditRole) return entry.Name;
    if (iRole == Qt::ToolTipRole) return QStr(entry.Path);
    return {};
  }
  if (iRole == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
  if (iRole != Qt::DisplayRole && iRole != Qt::ToolTipRole) return {};
  if (!fShowDurations) return {};
  // Never read here: a row being shown only moves its file up the queue.
  const TDuration* duration = CachedDuration(entry);
  if (!duration) {
    // Returns an empty cell for now; DurationsRead signals the change once the result arrives.
    // Repeated painting adds nothing while the file is already waiting as urgent.
    RequestDuration(entry, true);
    return {};
  }
  if (duration->Seconds < 0)
    return iRole == Qt::DisplayRole ? QVariant(QStringLiteral("?"))
                                    : QVariant(QStr(Translate("The duration cannot be read.")));
  return iRole == Qt::DisplayRole ? QVariant(QStr(FormatFileDuration(duration->Seconds))) : QVariant();
}

QVariant TDirectoryListModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const {
  if (iOrientation != Qt::Horizontal) return {};
  if (iRole == Qt::DisplayRole) return iSection == colName ? QStr(Translate("Name")) : QStr(Translate("Duration"));
  if (iRole == Qt::TextAlignmentRole && iSection == colDuration) return int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags TDirectoryListModel::flags(const QModelIndex& iIndex) const {
  // The invalid index stands for the folder itself. Drops are accepted there and not on single
  // rows, so a file cannot be dropped "into" another file.
  if (!iIndex.isValid()) return fReadOnly ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
  Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (!fReadOnly && iIndex.column() == colName) result |= Qt::ItemIsEditable;
  return result;
}

bool TDirectoryListModel::setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) {
  if (fReadOnly || iRole != Qt::EditRole || !iIndex.isValid() || iIndex.column() != colName) return false;
  const QString name = iValue.toString().trimmed();
  // A slash or a dot name would point outside the folder or at a directory, so the new name must
  // be a plain file name.
  if (name.isEmpty() || name.contains('/') || name == "." || name == "..") return false;
  // Refers into fEntries, which Refresh may reorder or shrink, so it must not be used after that
  // call.
  TEntry& entry = fEntries[size_t(iIndex.row())];
  if (name == entry.Name) return true;
  const fs::path target = fs::path(fDirectory) / name.toStdString();
  std::error_code error;
  // A POSIX rename silently replaces an existing target, so a name already taken is refused first.
  if (fs::exists(target, error)) return false;
  fs::rename(entry.Path, target, error);
  if (error) return false;
  // The listing places (or leaves out) the renamed file.
  Refresh();
  return true;
}

QStringList TDirectoryListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

// A selected row can arrive as one index per column; the set lets its file be added once. The
// caller takes ownership of the returned object.
QMimeData* TDirectoryListModel::mimeData(const QModelIndexList& iIndexes) const {
  QList<QUrl> urls;
  std::unordered_set<int> rows;
  for (const QModelIndex& index : iIndexes)
    if (index.isValid() && rows.insert(index.row()).second)
      urls.append(QUrl::fromLocalFile(QStr(fEntries[size_t(index.row())].Path)));
  auto* data = new QMimeData();
  data->setUrls(urls);
  return data;
}

// Move is not offered, so a drop target is not invited to take the file out of the folder.
Qt::DropActions TDirectoryListModel::supportedDragActions() const { return Qt::CopyAction | Qt::LinkAction; }
Qt::DropActions TDirectoryListModel::supportedDropActions() const { return Qt::CopyAction; }

bool TDirectoryListModel::canDropMimeData(const QMimeData* iData, Qt::DropAction iAction, int, int,
                                          const QModelIndex&) const {
  if (fReadOnly || !iData || !iData->hasUrls() || fDirectory.empty()) return false;
  // One local file from elsewhere is enough to accept the drop. A drag that holds only files of
  // this folder is refused.
  for (const QUrl& url : iData->urls())
    if (url.isLocalFile() && fs::path(url.toLocalFile().toStdString()).parent_path() != fs::path(fDirectory))
      return true;
  return false;
}

// Dropped files are copied into the folder (never over a file of the same
// name); the listing then shows the playable ones.
bool TDirectoryListModel::dropMimeData(const QMimeData* iData, Qt::DropAction iAction, int iRow, int iColumn,
                                       const QModelIndex& iParent) {
  if (!canDropMimeData(iData, iAction, iRow, iColumn, iParent)) return false;
  bool copied = false;
  for (const QUrl& url : iData->urls()) {
    if (!url.isLocalFile()) continue;
    const fs::path source = url.toLocalFile().toStdString();
    const fs::path target = fs::path(fDirectory) / source.filename();
    std::error_code error;
    // Checked again per file, because a mixed drop passes as a whole. Folders are skipped too.
    if (source.parent_path() == fs::path(fDirectory) || !fs::is_regular_file(source, error)) continue;
    // With skip_existing, copy_file returns false without an error when the name is taken, so such
    // a file does not count as copied.
    if (fs::copy_file(source, target, fs::copy_options::skip_existing, error) && !error) copied = true;
  }
  if (copied) Refresh();
  return copied;
}

}  // namespace tessaron
