// The database window: the librarian's tool for one connection to the own
// music database, the window of the "db" run mode and, for a connected
// database, a window of the playout program.
//
// The "Library" page browses the library (TDBBrowserTreeView), lists its
// items page by page (TDBItemTreeView), searches as the user types (the
// item list's worker answers; a newer search replaces an older one),
// pre-listens, edits, deletes, imports and exports items.  The "Playlist"
// page edits the hour playlists the database keeps per sub-playlist.
//
// Per-user settings are in the "preferences" category: the section
// "DBMain " + the connection's unique ID ("ShowItemColors",
// "FixedTimeHardWait", "FixedTimeSoftWait"), that section + " SearchFields"
// (the fields searched), "DBMainLibrary " / "DBMainPlaylist " + database
// ID (columns), "ExportDatabase"/"ImportDatabase" "FilterIndex"; the
// window's place under "DBMain".
//
// GUI thread only.  The item list and its pages, the browser, the items to
// edit, pre-listen, copy or drag, deletions, the hour shown on the Playlist
// page and an hour generated there are read and written on threads of their
// own.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/BackgroundCall.h"
#include "dbgui/DBItemList.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/Factory.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Playlist.h"
#include "interfaces/Playout.h"
#include "model/Playlist.h"

class QAction;
class QActionGroup;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMimeData;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QTabBar;
class QTabWidget;
class QTimer;
class QToolBar;
class QToolButton;

namespace tessaron {

class TDBBrowserTreeView;
class TDBMainTextPlaylistTreeView;
class TDBSyncForm;
class TDBImportFilesForm;
class TEditAttributesForm;
class TMixEditorForm;

// A playlist of the database window's Playlist page: it remembers its
// database and waits for fixed times as the window says.
class TDatabasePlaylist : public TPlaylist {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDatabasePlaylist, .ID = "DatabasePlaylist", .Description = "Playlist");
  TDatabasePlaylist(const TRef<IInstanceData>& iInstance, std::string iDatabase = {})
      : TPlaylist(iInstance), fDatabase(std::move(iDatabase)) {}
  const std::string& GetDatabaseUniqueID() const noexcept { return fDatabase; }
  // Sets change bit 2 only when the options differ.
  void SetBacktimingOptions(TBacktimingOptions iValue);
  TBacktimingOptions GetBacktimingOptions() override;
  TRef<IBaseList> CreateEmpty() override;

 private:
  std::string fDatabase;
  TBacktimingOptions fBacktimingOptions{btoWaitHard};
};
class TEditPlaylistItemForm;
class TGUIMessageQueue;

class TDBMainForm : public QMainWindow {
 public:
  // The run mode's window (iSubWindow false) or a window of the playout
  // program for a connected database.
  TDBMainForm(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase, bool iSubWindow);
  ~TDBMainForm() override;

  static TDBMainForm* CreateAsSubWindow(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                        const TRef<IInstanceData>& iInstance);

  const TRef<IDBConnection>& Database() const noexcept { return fDatabase; }
  TDBBrowserTreeView* Browser() const noexcept { return fLibraryBrowserTree; }
  TDBItemTreeView* ItemList() const noexcept { return fLibraryItemTreeView; }
  // The section of the window's own settings.
  std::string WindowSection() const;
  std::string StatusText() const;
  TDatabaseSearchFields SearchFields() const noexcept { return fSearchFields; }
  void SetSearchFields(TDatabaseSearchFields iFields);

  // Commands (the menus' and buttons'; also for tests).
  void Search(const std::string& iText);
  // Asks, then deletes the selected items (or removes them from the
  // focused folder) on a thread of its own; the list follows the answer.
  void DeleteItems();
  bool DeletePending() const noexcept { return fDeleteRequest.Pending(); }
  // Opens the item's properties window once the item came from the
  // database (its window comes to the front when it is open).
  void EditItemByID(const std::string& iID);
  void EditSelectedItem();
  void ReloadItems();
  void NewFolder();
  void DeleteFolder();
  void ExportLibrary(int iWhat);  // 0 entire, 1 view, 2 selection
  void ImportLibrary();
  void StartPFL(const TRef<IPlaylistItem>& iItem);
  void StopPFL();
  const TRef<ISourceControl>& PFLSourceControl() const noexcept { return fPFLSourceControl; }
  // Items dragged onto the pre-listen panel pre-listen: the playlist a drag
  // offers (a view of this program, or another running copy's list), when
  // its first item can play; nil for anything else.
  TRef<IPlaylist> PFLDropPlaylist(const QMimeData* iData, QObject* iSource);
  // With Shift a hook container of the dragged entries, one entry alone as
  // a copy, several in a new container.
  void PrelistenDropped(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers);
  QToolBar* tbPrelisten = nullptr;
  void ExecuteCommand(const std::string& iCommand);
  // Runs when the window closed (the run mode ends then).
  std::function<void()> OnClosed;
  // The item properties windows open now.
  const std::vector<TEditPlaylistItemForm*>& ItemWindows() const noexcept { return fEditItemForms; }
  // Whether an item to edit or pre-listen is still on its way from the
  // database (the item list shows a busy cursor meanwhile).
  bool ItemReadPending() const noexcept { return fEditRequest.Pending() || fPFLRequest.Pending(); }
  // Whether an item window's item is being saved.
  bool ItemSavePending() const noexcept { return fItemSaves > 0; }
  void UpdateActions();
  void UpdateStatus();

  // The Playlist page.
  TDateTime PlaylistSlot() const noexcept { return fPlaylistSlot; }
  int SubPlaylist() const noexcept { return fSubPlaylist; }
  int SubPlaylistCount() const noexcept { return int(fPlaylistContent.size()); }
  const TRef<TDatabasePlaylist>& PlaylistOf(int iSubPlaylist) const { return fPlaylistContent[size_t(iSubPlaylist)]; }
  TDBMainTextPlaylistTreeView* PlaylistView() const noexcept { return fPlaylistTreeView; }
  // Shows the hour iSlot (asks to save first unless forced; false when the
  // user cancelled or nothing changed).  Its playlists are read on a thread
  // of their own (the sub-playlists too, the first time): the newest
  // request wins, and the page shows that it loads meanwhile.  An hour that
  // could not be read is named on the page and can be neither changed nor
  // saved.
  bool LoadSlot(bool iForce, TDateTime iSlot);
  bool SlotLoading() const noexcept { return fSlotRequest.Pending(); }
  // Whether the shown hour's playlists came from the database.
  bool SlotLoaded() const noexcept { return fSlotLoaded; }
  void NextSlot() { LoadSlot(false, fPlaylistSlot + 1.0 / 24); }
  void PreviousSlot() { LoadSlot(false, fPlaylistSlot - 1.0 / 24); }
  void SelectSubPlaylist(int iIndex);
  bool IsPlaylistModified();
  // "Playlist has been modified. Save it?": false on Cancel.
  bool AskSavePlaylist();
  // Saves every sub-playlist of the slot.  One that was changed in the
  // database since the window loaded it (by another studio or window) is
  // named first, and the user overwrites or keeps it (false: not saved).
  // The database is asked and written on a worker behind a modal progress
  // window while the events go on; an error is raised after it ended, the
  // playlists that were not saved staying modified.
  bool SavePlaylists();
  bool PlaylistSaving() const noexcept { return fSavingPlaylists; }
  void ClearPlaylist();
  // Generates the shown sub-playlist from a template (asks to save first)
  // on a thread of its own, under a progress window whose Cancel leaves
  // the sub-playlist as it was.
  void GenerateFromTemplate(const std::string& iTemplateID);
  bool Generating() const noexcept { return fGenerateRequest.Pending(); }
  // The progress window of the hour being generated (nullptr when none).
  QWidget* GenerateProgressWindow() const;
  // The Generate menu: the mini scheduler and the hour templates, which
  // come on a thread of their own ("Loading..." meanwhile).
  void FillGenerateMenu();
  bool GenerateMenuLoading() const noexcept { return fGenerateMenuRequest.Pending(); }
  void ChooseStation(const std::string& iStation);
  void EditPlaylistAttributes();
  void ExportPlaylist();
  // A playlist file into the shown sub-playlist (asks to save first).
  void ImportSinglePlaylist();
  // The tools of many hours: the mini scheduler, the week grid ("Go
  // To..."), the batch import of playlist files, the import of a
  // scheduler's day playlists into the sub-playlists of iCategories (all
  // when empty) and the batch export.
  void OpenMiniScheduler();
  void GoToSlot();
  void ImportMultiplePlaylists();
  void ImportPlaylistContents(const TByteSet& iCategories);
  void ExportMultiplePlaylists();
  void FillImportPlaylistMenu();
  std::string AttributeLine() const;

  // The library tools (DBMainFormTools.cpp).  Synchronize: one storage at
  // once, several through a menu; a window per storage.
  void Synchronize();
  TDBSyncForm* SynchronizeStorage(const std::string& iStorageID);
  const std::vector<QPointer<TDBSyncForm>>& SyncForms() const noexcept { return fDBSyncForms; }
  QAction* acSynchronize = nullptr;
  // New Item: "Import Files..." asks for files and imports them into the
  // browser's focused folder through a file import window.
  void ImportFilesWithDialog();
  TDBImportFilesForm* ImportFiles(const std::vector<std::string>& iFiles, const std::string& iDefaultFolder);
  const std::vector<QPointer<TDBImportFilesForm>>& ImportFilesForms() const noexcept { return fImportFilesForms; }
  // The item list's "Mass Edit": the selection edited in the dialog, then
  // saved; items another studio changed since they were read are named and
  // the user chooses to overwrite them, skip them or save nothing.
  // Mass Edit of the selected items: they are read, checked for changes
  // made elsewhere and saved on workers behind modal progress windows.
  void MassEditSelection();
  bool MassEditing() const noexcept { return fMassEditing; }
  QAction* acMassEdit = nullptr;
  // The other New Item entries: a file on a web or FTP server (asked for
  // its address), and an item of each class the library may hold, made
  // through its properties dialog and stored in the browser's folder.
  void NewRemoteFileItem();
  void NewItemOfClass(size_t iIndex);
  // The item's properties dialog; on OK it is added to the library (false:
  // cancelled).
  bool AddNewLibraryItem(const TRef<IPlaylistItem>& iItem);
  QAction* acNewRemoteFile = nullptr;
  // The Playlist page's Insert: an item of each class a playlist may hold,
  // made through its properties dialog, at the playlist view's place.
  void InsertPlaylistItemOfClass(size_t iIndex);
  bool InsertPlaylistItem(const TRef<IPlaylistItem>& iItem);
  QToolButton* btnInsert = nullptr;
  QMenu* mnuInsert = nullptr;
  QAction* acInsert = nullptr;
  const std::vector<QAction*>& InsertClassActions() const noexcept { return fInsertClassActions; }
  const std::vector<TRef<IFactoryClass>>& DBAddableItemClasses() const noexcept { return fDBAddableItemClasses; }
  const std::vector<QAction*>& NewItemClassActions() const noexcept { return fNewItemClassActions; }
  // The item list's file operations on the selected item: a dummy gets an
  // audio file ("Upload audio file for dummy"), a file item becomes a
  // dummy ("Convert into dummy", its file deleted once the dummy is
  // stored) or gets another file ("Exchange audio file": the old file is
  // set aside while the new one takes its place and deleted only when
  // that succeeded).  Each answers whether the item changed.
  bool ReplaceDummyByFile();
  bool ReplaceFileByDummy();
  bool ReplaceFileByFile();
  // The steps: iItem takes a chosen audio file (an item of this database
  // keeps its ID; a file outside the storages is uploaded through the file
  // import window); iItem's file is copied where the user says, the copy's
  // name kept in the "ArchivedFilenamesAttribute" attribute.
  bool ReplaceItemByFile(const TRef<IPlaylistItem>& iItem);
  bool ConvertFileIntoDummy(const TRef<IPlaylistItem>& iItem);
  bool SaveCopyOfFile(const TRef<IPlaylistItem>& iItem);
  QToolButton* btnNewItem = nullptr;
  QMenu* mnuNewItem = nullptr;
  QAction* acNewItem = nullptr;
  QAction* acImportFiles = nullptr;
  // The Playlist page's editors (each shown only while its module is
  // loaded): the one mix editor over the playlist view's selection or a
  // pair its menu chose, and a voice track recorded between the selected
  // entries (after the one selected, at the top without a selection); a
  // new voice track goes into the library through a file import window
  // when the connection imports voice tracks.  False: nothing recorded.
  void ShowMixEditor(const TRef<IPlaylist>& iItems, bool iZoom);
  void MixEditorSelection();
  bool RecordVoiceTrack();
  TMixEditorForm* MixEditor() const noexcept { return fMixEditor; }
  QAction* acMixEditor = nullptr;
  QAction* acVoiceTrack = nullptr;
  TBacktimingOptions BacktimingOptions() const noexcept { return fBacktimingOptions; }
  void SetBacktimingOptions(TBacktimingOptions iValue);

  QToolBar* tbPlaylist = nullptr;
  QAction* acPrevious = nullptr;
  QAction* acNext = nullptr;
  QAction* acSave = nullptr;
  QAction* acClear = nullptr;
  QAction* acExportPlaylist = nullptr;
  QAction* acImportPlaylist = nullptr;
  QAction* acEditAttributes = nullptr;
  QAction* acGoTo = nullptr;
  QMenu* mnuImportPlaylist = nullptr;
  QMenu* mnuExportPlaylist = nullptr;
  QAction* acWaitHard = nullptr;
  QAction* acWaitSoft = nullptr;
  QToolButton* btnGenerate = nullptr;
  QMenu* mnuGenerate = nullptr;
  QDateEdit* dtSlotDate = nullptr;
  QComboBox* cbSlotHour = nullptr;
  QTabBar* tcSubPlaylists = nullptr;
  QLabel* lbAttributes = nullptr;

  QTabWidget* pcMain = nullptr;
  QWidget* tsLibrary = nullptr;
  QWidget* tsPlaylist = nullptr;
  QLineEdit* edSearch = nullptr;
  QToolButton* btnSearchFields = nullptr;
  QMenu* mnuSearchFields = nullptr;
  QMenu* mnuStation = nullptr;
  QMenu* mnuLibraryColumns = nullptr;
  QMenu* mnuPlaylistColumns = nullptr;
  QAction* acAbout = nullptr;
  QMenu* mnuImportExport = nullptr;
  QAction* acNewFolder = nullptr;
  QAction* acDeleteFolder = nullptr;
  QAction* acDeleteItem = nullptr;
  QAction* acEditItem = nullptr;
  QAction* acReload = nullptr;
  QAction* acListen = nullptr;
  QAction* acStop = nullptr;
  QAction* acEndMon = nullptr;
  QAction* acDoubleClickPlays = nullptr;
  QAction* acDoubleClickEdits = nullptr;
  QAction* acExportAll = nullptr;
  QAction* acExportView = nullptr;
  QAction* acExportSelection = nullptr;
  QAction* acImport = nullptr;
  QAction* acFind = nullptr;
  QAction* acTemplates = nullptr;
  QAction* acTemplateGrid = nullptr;
  QAction* acConfiguration = nullptr;
  QAction* acGenerate = nullptr;
  QAction* acColors[3] = {};
  QSlider* tbPFLPosition = nullptr;
  QLabel* lbPFLTime = nullptr;
  QProgressBar* fProgressBar = nullptr;
  QLabel* fStatusLabel = nullptr;

 protected:
  void closeEvent(QCloseEvent* iEvent) override;
  void showEvent(QShowEvent* iEvent) override;
  void hideEvent(QHideEvent* iEvent) override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  class TProgress;
  void BuildMenus();
  void BuildLibraryPage();
  void UpdateCaption();
  void FillStationMenu();
  void FillSearchFieldsMenu();
  void SaveSettings();
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void BuildPlaylistPage();
  // The arrays and tabs of the sub-playlists of fSubPlaylists.
  void ApplySubPlaylists();
  struct TSlotContent;
  void SlotRead(uint64_t iTicket, TSlotContent& iContent, const std::string& iError);
  // The page while its hour loads, and after it could not be read.
  void ShowSlotState();
  void GenerateCanceled();
  std::string PlaylistHash(int iIndex);
  void ShowSlot();
  void ItemDoubleClick();
  void PFLTimer();
  void ListenSelected();
  // Brings the item's open properties window to the front (false: none).
  bool ShowItemWindow(const std::string& iID);
  void OpenItemWindow(const TRef<IPlaylistItem>& iItem);
  // Reads the item of iID on a thread of its own and hands it to iUse; only
  // the newest request of ioRequest is answered, an error is shown.
  void ReadItem(TLatestRequest& ioRequest, const std::string& iID,
                std::function<void(const TRef<IPlaylistItem>&)> iUse);
  void ShowItemReading();
  // The item window's save: the item to the database (see the .cpp).
  void SaveItemOfWindow(TEditPlaylistItemForm* iSender, bool& ioAllowed);
  void OpenTemplates();
  void OpenTemplateGrid();
  // The database's shared settings (storages, stations, sub-playlists, the
  // generator, attributes).
  void OpenConfiguration();
  void GenerateWithAction();
  std::vector<std::pair<std::string, TRef<IFactoryClass>>> StorageFilters(const TGUID& iKind, std::string& oFilter);

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  bool fSubWindow = false;
  bool fFirstShow = true;
  TRef<IStrings> fStations;
  TDatabaseSearchFields fSearchFields;
  TDBBrowserTreeView* fLibraryBrowserTree = nullptr;
  TDBItemTreeView* fLibraryItemTreeView = nullptr;
  std::vector<TEditPlaylistItemForm*> fEditItemForms;
  TLatestRequest fEditRequest;
  TLatestRequest fPFLRequest;
  TLatestRequest fDeleteRequest;
  int fItemSaves = 0;
  // Asks for each local file of deleted items whether it goes too.
  void DeleteFilesOfItems(const TRef<IStrings>& iFiles);
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TRef<IProgressIndicator> fProgress;
  std::string fStatusText;
  TRef<ISourceControl> fPFLSourceControl;
  bool fDontSeek = false;
  // The playlist of the drag over the pre-listen panel, read once per drag.
  TRef<IPlaylist> fPFLDragPlaylist;
  bool PFLPanelEvent(QEvent* iEvent);
  QTimer* fPFLTimer = nullptr;
  QTimer* fActionTimer = nullptr;

  TRef<IStrings> fSubPlaylists;
  // The group of each sub-playlist, read with each hour.
  std::vector<std::string> fSubPlaylistGroups;
  int fSubPlaylist = 0;
  std::vector<TRef<TDatabasePlaylist>> fPlaylistContent;
  std::vector<std::string> fPlaylistContentHash;
  // The hash of each sub-playlist as the database held it when loaded or
  // saved here.
  std::vector<std::string> fPlaylistStoredHash;
  std::vector<bool> fPlaylistContentHashDiffers;
  TDateTime fPlaylistSlot = 0;
  TRef<IStrings> fPlaylistAttributes;
  bool fPlaylistAttributeChanged = false;
  TBacktimingOptions fBacktimingOptions{btoWaitHard};
  TRef<IStandardAttributeList> fPlaylistStandardAttributes;
  TDBMainTextPlaylistTreeView* fPlaylistTreeView = nullptr;
  bool fShowingSlot = false;
  TLatestRequest fSlotRequest;
  bool fSlotLoaded = false;
  bool fSubPlaylistsRead = false;
  std::string fSlotError;
  TLatestRequest fGenerateRequest;
  TRef<IProgressIndicator> fGenerateProgress;
  TLatestRequest fGenerateMenuRequest;
  bool fSavingPlaylists = false;
  bool fMassEditing = false;

  void BuildToolActions(QToolBar* iBar);
  void UpdateToolActions(bool iConnected, TDBUserLevel iLevel);
  // The tool windows go before the window (their release reaches it).
  void CloseToolWindows();
  std::vector<QPointer<TDBSyncForm>> fDBSyncForms;
  std::vector<QPointer<TDBImportFilesForm>> fImportFilesForms;
  std::vector<TRef<IFactoryClass>> fDBAddableItemClasses;
  std::vector<QAction*> fNewItemClassActions;
  std::vector<TRef<IFactoryClass>> fAddableItemClasses;
  std::vector<QAction*> fInsertClassActions;
  void BuildInsertMenu(QToolBar* iBar);
  void BuildEditorActions(QToolBar* iBar);
  void ReleaseMixEditorEntries();
  // A modeless file import window of this window (settings suffix
  // iConfigSuffix); the item list reloads when it added something.
  TDBImportFilesForm* OpenImportFilesForm(const std::string& iConfigSuffix, const std::string& iDefaultFolder,
                                          const TRef<IPlaylist>& iPlaylist, TFileImportTasks iTasks);
  // The modules, when loaded (their interfaces live with the editors).
  TRef<IInterface> fMixEditorModule;
  TRef<IInterface> fVTModule;
  TMixEditorForm* fMixEditor = nullptr;
  void BuildNewItemMenu();
  TRef<IPlaylistItem> SelectedLibraryItem();
  // The questions before a file item's file is deleted: a copy first, or
  // really none (false: keep the file, do nothing).
  bool AskBeforeDeletingFile(const TRef<IPlaylistItem>& iItem);
};

// The "db" run mode: logs in (creating a library file in a new root
// folder), shows the window and runs until it closes.
// The library module registers it with the database GUI's other classes
// (RegisterDBLiteConfigForms).
void RegisterDBMainWindowClass(const TRef<IFactory>& iFactory);
// Lets the playout window make database windows (the program's start-up
// calls it).
void InstallDBMainWindow();

}  // namespace tessaron
