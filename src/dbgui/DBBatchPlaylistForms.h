// Day playlists in batches: playlists read from files cut into hour
// playlists and saved into the database ("Playlist Import"), and the hour
// playlists of a range of days written to files, one per hour ("Export
// Playlists").
//
// Both save on a worker under a progress dialog that can be cancelled: the
// hours done so far stay saved or written.  An hour that cannot be written
// is reported with its file and the others are still written.
//
// Settings ("preferences"): section "PlaylistImport" ("Split", "SplitText",
// "SplitDuration"), written on OK; section "DBPlaylistExport " + the
// connection's unique ID ("Hours", "OutputFolder", "FilenameFormat",
// "FileFormat"), written after an export.
//
// GUI thread only, but for the workers.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Enum.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace tessaron {

class TDayRangeControls;
class TDBTextPlaylistTreeView;
class THoursGroup;

TESSARON_ENUM(TSplitType, "st", stNone, stFixedTime, stDuration, stTitle, stExactTitle);
TESSARON_ENUM_CAPTIONS(TSplitType, "Don't split", "Fixed time", "Duration", "Title", "Exact title");

// One hour playlist of an import: its slot and its content (base time = slot).
struct TOutputPlaylistInfo {
  TDateTime Slot = 0;
  TRef<IPlaylist> Playlist;
};

// How the input is cut into hours.
struct TPlaylistSplit {
  TSplitType Type = stNone;
  double Duration = 3600;  // seconds, for stDuration
  std::string Text;        // for stTitle and stExactTitle
};

// Cuts the input playlists into hours starting at iFirstSlot; entries are
// copied (with their metadata), the input is left as it was.
std::vector<TOutputPlaylistInfo> SplitPlaylistsIntoHours(const TRef<IInstanceData>& iInstance,
                                                         const std::vector<TRef<IPlaylist>>& iPlaylists,
                                                         TDateTime iFirstSlot, const TPlaylistSplit& iSplit);

class TDBBatchPlaylistImportForm : public QDialog {
 public:
  // Raises "No playlists." for an empty list.
  TDBBatchPlaylistImportForm(QWidget* iOwner, int iSubPlaylist, TDateTime iFirstSlot,
                             std::vector<TRef<IPlaylist>> iPlaylists, const TRef<IDBConnection>& iDatabase,
                             const TRef<IInstanceData>& iInstance);

  // "Apply/Generate".
  void Generate();
  // OK: saves every hour (closes unless cancelled).
  void Save();
  const std::vector<TOutputPlaylistInfo>& Output() const noexcept { return fOutputPlaylists; }
  void ShowInput(int iIndex);
  void ShowOutput(int iIndex);
  TPlaylistSplit Split() const;
  TDateTime FirstSlot() const;
  // Runs on the worker after each hour was saved (the indicator lets a
  // caller cancel between hours).
  std::function<void(const TRef<IProgressIndicator>&)> OnHourDone;

  QTabWidget* pcMain = nullptr;
  QLabel* lblInputCount = nullptr;
  QComboBox* cbInputPlaylist = nullptr;
  QToolButton* btnInputPrevious = nullptr;
  QToolButton* btnInputNext = nullptr;
  QDateEdit* dtpOutputDate = nullptr;
  QComboBox* cbOutputHour = nullptr;
  QComboBox* cbSplitType = nullptr;
  QTimeEdit* dtpSplitDuration = nullptr;
  QLineEdit* edSplitText = nullptr;
  QPushButton* btnOutputGenerate = nullptr;
  QComboBox* cbOutputPlaylist = nullptr;
  QToolButton* btnOutputPrevious = nullptr;
  QToolButton* btnOutputNext = nullptr;
  QLabel* lblOutputStatus = nullptr;
  QWidget* gbCategory = nullptr;
  QComboBox* cbCategory = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  TDBTextPlaylistTreeView* fInputTreeView = nullptr;
  TDBTextPlaylistTreeView* fOutputTreeView = nullptr;

 private:
  void UpdateSplitControls();

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TDateTime fFirstSlot = 0;
  int fSubPlaylist = 0;
  std::vector<TRef<IPlaylist>> fPlaylists;
  std::vector<TOutputPlaylistInfo> fOutputPlaylists;
  TRef<IPlaylist> fEmpty;
};

class TDBBatchPlaylistExportForm : public QDialog {
 public:
  TDBBatchPlaylistExportForm(QWidget* iOwner, int iSubPlaylist, TDateTime iFirstSlot,
                             const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  ~TDBBatchPlaylistExportForm() override;

  // "Export": checks the entries, writes the files, closes with OK.
  void Export();
  // The file of the hour iSlot with the present options.
  std::string FileNameOf(TDateTime iSlot) const;
  // The files written and the errors of the last export.
  const std::vector<std::string>& Written() const noexcept { return fWritten; }
  const std::vector<std::string>& Errors() const noexcept { return fErrors; }
  int FileFormatCount() const noexcept { return int(fExporters.size()); }
  // Runs on the worker after each hour was written.
  std::function<void(const TRef<IProgressIndicator>&)> OnHourDone;

  std::unique_ptr<TDayRangeControls> fDays;
  THoursGroup* gbHours = nullptr;
  QLineEdit* edOutputFolder = nullptr;
  QPushButton* btnSelectOutputFolder = nullptr;
  QLineEdit* edFilenameFormat = nullptr;
  QComboBox* cbFileFormat = nullptr;
  QWidget* gbSubPlaylist = nullptr;
  QComboBox* cbSubPlaylist = nullptr;
  QPushButton* btnExport = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void SaveSettings();

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  std::string fPreferencesSection;
  std::vector<TRef<IFactoryClass>> fExporters;
  std::vector<std::string> fExtensions;
  std::vector<std::string> fWritten;
  std::vector<std::string> fErrors;
};

}  // namespace tessaron
