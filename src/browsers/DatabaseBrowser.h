// The browsers of the configured databases: the database tree ("Database")
// and the hour playlists a database holds ("Database Playlist").  Both read
// the databases only through their interfaces; the hour playlist browser
// never changes a playlist in its database.
#pragma once

#include <string>
#include <vector>

#include "browsers/Browser.h"
#include "gui/BackgroundCall.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Types.h"

class QAction;
class QComboBox;
class QDateEdit;
class QLabel;
class QMenu;
class QToolButton;

namespace tessaron {

class TDatabaseTreeView;

// A browser page holding the database tree: Enter or a double click on an
// item inserts the selection once its items came from their databases.
class TBaseDatabaseBrowserForm : public TBaseVTBrowserForm {
 public:
  using TBaseVTBrowserForm::TBaseVTBrowserForm;
  ~TBaseDatabaseBrowserForm() override;
  TBrowserImage GetImage() override { return BI_DATABASE; }
  TRef<IPlaylist> GetSelection() override;
  TDatabaseTreeView* GetTreeView() const noexcept { return fTreeView; }
  // Hands the selection to the owner when its items are there (the newest
  // request wins; a change of the selection drops it).
  void InsertSelection();

  // Shown above the tree while the program has no music library.
  QLabel* lblNoLibrary = nullptr;

 protected:
  void FormCreate() override;
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
  void showEvent(QShowEvent* iEvent) override;
  // The hint follows the instance's database list.
  void ShowLibraryHint();

  TDatabaseTreeView* fTreeView = nullptr;
};

class TDatabaseBrowserForm : public TBaseDatabaseBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabaseBrowserForm, .ID = "DatabaseBrowser", .Description = "Database");
  using TBaseDatabaseBrowserForm::TBaseDatabaseBrowserForm;
  // Reads the focused node's level again from its database.
  void Reload() override;
};

// The hour playlist of a database for a chosen date and hour.
class TDatabasePlaylistBrowserForm : public TBasePlaylistBrowserForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabasePlaylistBrowserForm, .ID = "DatabasePlaylistBrowser",
                            .Description = "Database Playlist");
  using TBasePlaylistBrowserForm::TBasePlaylistBrowserForm;
  ~TDatabasePlaylistBrowserForm() override;
  TBrowserImage GetImage() override { return BI_DATABASE; }
  // Shows the shown hour again.
  void Reload() override;
  // Shows the hour starting at iSlot (days since 30 December 1899).  The
  // database answers on a thread of its own: the list stays empty until
  // then, and a database that raised shows "Error: %s".
  void ShowSlot(TDateTime iSlot);
  // Whether the databases' sub-playlists or the shown hour are still on
  // their way.
  bool IsLoading() const noexcept { return fEntriesRequest.Pending() || fPlaylistRequest.Pending(); }
  TDateTime GetPlaylistSlot() const noexcept { return fPlaylistSlot; }

  // The engine's first playlist: replaced by / appended with clones of the
  // shown playlist (nothing without an engine or a playlist).
  void LoadIntoPlaylist();
  void AppendToPlaylist();
  // The merge window over the engine's first playlist (old) and the shown one.
  void MergeIntoPlaylist();

  QComboBox* cbDatabaseID = nullptr;
  QWidget* pnlTopBottom = nullptr;
  QDateEdit* dtpPlaylistDate = nullptr;
  QToolButton* btnPrevious = nullptr;
  QComboBox* cbPlaylistHour = nullptr;
  QToolButton* btnNext = nullptr;
  QToolButton* btnMenu = nullptr;
  QLabel* lblErrorMessage = nullptr;
  QMenu* mnuActions = nullptr;
  QAction* miLoad = nullptr;
  QAction* miInsert = nullptr;
  QAction* btnAppend = nullptr;
  QAction* miMerge = nullptr;
  QAction* miCopy = nullptr;

 protected:
  std::string GetColumnConfigSection() override { return "DatabasePlaylistBrowser"; }
  void FormCreate() override;

 private:
  TRef<IPlaylist> EnginePlaylist();
  // The date and hour shown by the controls.
  void ShowChosenSlot();
  // Reads the enabled databases' sub-playlists on a thread of their own;
  // ShowEntries fills the database box with them.
  void LoadEntries();
  void ShowEntries(const std::vector<TRef<IDatabase>>& iDatabases, int32_t iCount,
                   const std::vector<TRef<IStrings>>& iNames);

  TDateTime fPlaylistSlot = 0;
  std::vector<TRef<IDatabase>> fDatabases;
  std::vector<int32_t> fSubPlaylists;
  bool fShowing = false;
  TLatestRequest fEntriesRequest;
  TLatestRequest fPlaylistRequest;
};

// Registers the three database browsers under IBrowser in the order of the
// host's "Add" menu: database, database search, database playlist.
void RegisterDatabaseBrowserClasses(const TRef<IFactory>& iFactory);

}  // namespace tessaron
