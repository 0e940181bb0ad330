// The model of the folder list: the playable files of one folder (name,
// duration), sorted naturally by name, kept up to date from the file system
// watcher, with durations read by a worker and cached per file.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "interfaces/InstanceData.h"

class QFileSystemWatcher;
class QTimer;

namespace tessaron {

class TFileDurationReader;

// The order of file and folder names in every folder view: letters by the
// locale without regard to case, digits by their number ("Track 2" before
// "Track 10"); names equal so are ordered exactly.
int CompareFileNames(const QString& iA, const QString& iB);

class TDirectoryListModel : public QAbstractTableModel {
 public:
  enum TColumn { colName, colDuration };
  // What a file's duration cell knows.
  enum class TDurationState { Unknown, Known, Unreadable };

  // iIsPlayable decides which files are listed.
  TDirectoryListModel(QObject* iParent, const TRef<IInstanceData>& iInstance,
                      std::function<bool(const std::string&)> iIsPlayable);
  ~TDirectoryListModel() override;

  // Lists iDirectory (an empty list when it cannot be read).
  void SetDirectory(const std::string& iDirectory);
  const std::string& GetDirectory() const noexcept { return fDirectory; }
  // Reads the folder again: rows that stay keep their place in the view's
  // selection; files changed on disk lose their cached duration.
  void Refresh();
  // Durations are read (and the column filled) only while shown.
  void SetShowDurations(bool iValue);
  // Follow the folder through the file system watcher.
  void SetAutoUpdate(bool iValue);
  // No rename, no drop.
  void SetReadOnly(bool iValue) { fReadOnly = iValue; }
  // Forgets every duration (and reads them again while shown).
  void ClearDurations();

  int Count() const noexcept { return int(fEntries.size()); }
  std::string PathOfRow(int iRow) const;
  int RowOfName(const QString& iName) const;
  TDurationState DurationState(int iRow, int64_t* oSeconds = nullptr) const;
  // Durations still to be read (tests and benchmarks wait for 0).
  int PendingDurations() const;

  int rowCount(const QModelIndex& iParent = {}) const override;
  int columnCount(const QModelIndex& iParent = {}) const override;
  QVariant data(const QModelIndex& iIndex, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override;
  bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& iIndexes) const override;
  Qt::DropActions supportedDragActions() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* iData, Qt::DropAction iAction, int iRow, int iColumn,
                       const QModelIndex& iParent) const override;
  bool dropMimeData(const QMimeData* iData, Qt::DropAction iAction, int iRow, int iColumn,
                    const QModelIndex& iParent) override;

 private:
  struct TEntry {
    QString Name;
    std::string Path;
    // Both 0 until known: the first listing reads no more than the folder.
    int64_t ModTime = 0;
    uint64_t Size = 0;
    bool Statted() const noexcept { return ModTime != 0 || Size != 0; }
  };
  struct TDuration {
    int64_t Seconds = -1;  // -1: unreadable
    int64_t ModTime = 0;
    uint64_t Size = 0;
  };
  static bool EntryLess(const TEntry& iA, const TEntry& iB);
  std::vector<TEntry> ReadEntries(bool iWithStat) const;
  void ApplyEntries(std::vector<TEntry> iEntries);
  void DurationsRead(const std::vector<std::pair<std::string, TDuration>>& iResults);
  // The cache entry of a row when it still fits the file, else nullptr.
  const TDuration* CachedDuration(const TEntry& iEntry) const;
  void RequestDuration(const TEntry& iEntry, bool iUrgent) const;
  void QueueAllDurations();

  TRef<IInstanceData> fInstance;
  std::function<bool(const std::string&)> fIsPlayable;
  std::string fDirectory;
  std::vector<TEntry> fEntries;
  std::unordered_map<std::string, TDuration> fDurations;
  std::unique_ptr<TFileDurationReader> fReader;
  QFileSystemWatcher* fWatcher = nullptr;
  QTimer* fRefreshTimer = nullptr;
  bool fShowDurations = false;
  bool fReadOnly = false;
  bool fAutoUpdate = false;
};

}  // namespace tessaron
