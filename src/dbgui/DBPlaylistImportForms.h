// Importing the day schedules an outside scheduler wrote: the choice of the
// files and of their format (one entry per filter of every registered
// day-playlist importer), the preview of what the importer read, hour by
// hour and sub-playlist by sub-playlist, and the small multiple-choice
// dialog that picks the sub-playlists to import.
//
// Settings: "preferences", section "DBPlaylistImport", key "FilterIndex"
// (the chosen format, counted from 1).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "interfaces/ConfigObjects.h"
#include "interfaces/DBStorage.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabBar;

namespace tessaron {

class TDBTextPlaylistTreeView;

class TDBPlaylistImportSelectFilesForm : public QDialog {
 public:
  TDBPlaylistImportSelectFilesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  // "Select...": the open dialog; the chosen files replace the list.
  void SelectFiles();
  // A new importer of the chosen format; "Invalid file format." when the
  // chosen filter names none.
  TRef<IDBPlaylistImporter> GetImporter() const;
  std::vector<std::string> GetFilenames() const;
  // The open dialog's filter ("name|pattern|..."), one entry per importer filter.
  const std::string& Filter() const noexcept { return fFilter; }
  int FilterIndex() const noexcept { return fFilterIndex; }
  int ImporterCount() const noexcept { return int(fImporters.size()); }

  QListWidget* lbFiles = nullptr;
  QPushButton* btnSelectFiles = nullptr;
  QLabel* lblFileFormat = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  TRef<IInstanceData> fInstance;
  std::vector<TRef<IFactoryClass>> fImporters;
  std::string fFilter;
  int fFilterIndex = 1;
};

class TSelectItemsForm : public QDialog {
 public:
  explicit TSelectItemsForm(QWidget* iOwner);
  void SetItems(const TRef<IStrings>& iItems);
  bool GetSelected(int iIndex) const;
  void SetSelected(int iIndex, bool iValue);

  QListWidget* clbItems = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
};

class TDBPlaylistImportPreviewForm : public QDialog {
 public:
  // iPlaylists: base time = their slot, tag = their sub-playlist.
  TDBPlaylistImportPreviewForm(QWidget* iOwner, std::vector<TRef<IPlaylist>> iPlaylists,
                               const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);

  // The sub-playlist each position of the importer's tags goes to (tag k
  // into iTargets[k]); at first every sub-playlist in order.
  void SetTargets(std::vector<int> iTargets);
  // The sub-playlist a playlist goes to, -1 when its tag has none.
  int TargetOf(const TRef<IPlaylist>& iPlaylist) const;
  TByteSet GetSelectedCategories() const noexcept { return fSelectedCategories; }
  void SetSelectedCategories(const TByteSet& iValue);
  // "Select Sub-Playlists...".
  void SelectSubPlaylists();
  // The playlist shown now (nil: none).
  TRef<IPlaylist> Shown() const { return fShown; }
  void ShowSelection();

  QListWidget* lbSlots = nullptr;
  QTabBar* tcPlaylist = nullptr;
  QPushButton* btnSelectSubPlaylists = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;
  TDBTextPlaylistTreeView* fOutputTreeView = nullptr;

 private:
  void BuildTabs();

  TRef<IDBConnection> fDatabase;
  TRef<IInstanceData> fInstance;
  std::vector<TRef<IPlaylist>> fPlaylists;
  TRef<IStrings> fSubPlaylists;
  TByteSet fSelectedCategories;
  std::vector<int> fTargets;
  TRef<IPlaylist> fEmpty;
  TRef<IPlaylist> fShown;
  bool fBuilding = false;
  std::string fTimeFormat = "ddddd t";
};

}  // namespace tessaron
