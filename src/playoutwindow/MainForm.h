// The playout main window: it owns the playout engine for the run time of
// the program and builds the desktop around it (one playlist window per
// playback control, one deck per player, the progress panel, the browser
// host), with a toolbar, a status bar showing the clock and the latest log
// line, and the window-level text commands.
//
// TMainForm leaves the placing of its parts to six operations that a
// descendant arranges (TAutoMainForm places them automatically).  Create
// builds the window after construction, since the placing operations are
// virtual.  Everything runs in the GUI thread; messages of the engine, the
// logger and the remote controller arrive through the window's GUI-thread
// queue.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ConfigObjectList.h"
#include "browsers/Browser.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"
#include "interfaces/LogCategory.h"
#include "interfaces/Product.h"
#include "playoutwindow/DesktopStartLoad.h"

class QAction;
class QLabel;
class QMenu;
class QScreen;
class QTimer;
class QSystemTrayIcon;
class QToolBar;

namespace tessaron {

class IActionList;
class TDesktopRecovery;
class TNamedPlaylistLoad;
class IBaseMessage;
class IFactoryClass;
class IPlaylistItem;
class IStrings;
class TBaseToolWindowForm;
class TBaseBrowserHostForm;
class TBasePlayerForm;
class TCartWallHost;
class TGUIMessageQueue;
class TMixEditorForm;
class IPlaylistItemMetadata;
class TPlaybackForm;
class TPlaybackTreeView;
class TProgressPanel;
class TSystemLogViewerForm;
struct TInsertionPoint;

// What opens the control panel, modally, on iDefaultPage; the control
// panel's own code sets it.  Without it the main window's action is
// disabled and says why.
using TControlPanelRunner =
    std::function<void(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TGUID& iDefaultPage)>;
void SetControlPanelRunner(TControlPanelRunner iRunner);
const TControlPanelRunner& GetControlPanelRunner();

// What makes the database window for a connected database of the own kind
// (the database GUI sets it at start-up, being a higher layer).  The
// playout window keeps one such window per database and shows or hides it;
// without a maker its Database button stays hidden.
using TDatabaseWindowMaker =
    std::function<QWidget*(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance)>;
void SetDatabaseWindowMaker(TDatabaseWindowMaker iMaker);
const TDatabaseWindowMaker& GetDatabaseWindowMaker();

class TMainForm : public QMainWindow {
 public:
  // The own databases whose connections show the Database button
  // ("Show Database button in playout window"), connected or not.
  std::vector<TRef<IDBConnection>> DatabaseButtonConnections();
  // Shows the database window of a connected database, or hides it when
  // it is shown; a database that is not connected says so.
  void ToggleDatabaseWindow(const TRef<IDBConnection>& iDatabase);
  // The database window of a database's unique ID (nil: none made yet).
  QWidget* DatabaseWindow(const std::string& iUniqueID) const;
  explicit TMainForm(const TRef<IInstanceData>& iInstance);
  ~TMainForm() override;

  // Builds the window: engine, playlist windows, decks, panels, toolbar.
  virtual void Create();
  // The command line's arguments after the switches the start-up takes
  // ("-o <desktop>" among them), read at the first show.
  void SetParameters(std::vector<std::string> iParameters) { fParameters = std::move(iParameters); }
  // Held, the start waits after the first show until ReleaseStart (the
  // music databases are being connected meanwhile); OnStart runs first
  // when it begins.
  void HoldStart() noexcept { fStartHeld = true; }
  void ReleaseStart();
  std::function<void()> OnStart;
  // The start after the first show has run (desktop loaded, start-up
  // actions run, the command line's playlists loading): the window paints
  // itself before it loads.
  bool IsStarted() const noexcept { return fStarted; }
  // The start's desktop is still being loaded.
  bool DesktopLoading() const noexcept { return fDesktopLoad && fDesktopLoad->Running(); }
  // Closes for a termination request of the system (SIGTERM at a shutdown,
  // SIGINT from a terminal): the shutdown actions run, but nobody is there to
  // answer the questions a user closing the window gets (playing players,
  // an unsaved desktop, the shutdown password), so none is asked.
  void CloseForTermination();

  // ---- what the window holds, for its arrangements and tests ----
  const TRef<IEngine>& GetEngine() const noexcept { return fEngine; }
  int PlaylistWindowCount() const noexcept { return int(fPlaybackForm.size()); }
  TPlaybackForm* PlaylistWindow(int i) const { return fPlaybackForm[size_t(i)]; }
  int DeckCount(int iPlaylist) const { return int(fPlayer[size_t(iPlaylist)].size()); }
  TBasePlayerForm* Deck(int iPlaylist, int iPlayer) const { return fPlayer[size_t(iPlaylist)][size_t(iPlayer)]; }
  int PlayerCount() const noexcept { return fPlayerCount; }
  TBaseBrowserHostForm* BrowserHost() const noexcept { return fBrowserForm; }
  TDesktopRecovery* DesktopRecovery() const noexcept { return fDesktopRecovery.get(); }
  // Nil when the engine has no cartwall.
  TCartWallHost* CartWall() const noexcept { return fCartWall.get(); }
  QWidget* BrowserShowHideControl() const noexcept { return fBrowserShowHideControl; }
  TProgressPanel* ProgressPanel() const noexcept { return fProgressPanel; }
  QToolBar* ToolBar() const noexcept { return tbMain; }
  // The action of a toolbar button by its object name ("acBrowser", ...).
  QAction* Action(const char* iName) const;
  // The two status-bar panels: the latest log line and the clock.
  QLabel* LogPanel() const noexcept { return fLogPanel; }
  QLabel* ClockPanel() const noexcept { return fClockPanel; }
  // The clock's timer, for tests: due at the next change of its text.
  QTimer* ClockTimer() const noexcept { return tiClock; }
  TMainFormOptions GetOptions() const noexcept { return fOptions; }

  // One text command of an "EXECUTE" message.
  void ExecuteCommand(const std::string& iCommand);
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void UpdateCaption();
  // Makes the engine load a desktop; an error is shown and the previous
  // desktop stays.
  void LoadDesktop(const std::string& iFilename);
  // Saves the desktop under its name, or asks for one; false when nothing
  // was saved.  Errors are shown.
  bool SaveDesktop();
  bool SaveDesktopAs();
  // Asks whether to save a modified desktop; false when the caller must
  // stop (cancelled, or the save failed).
  bool QuerySaveDesktop();
  // What the clock timer does.
  void UpdateClock();
  // The ticks of the actions follow iWindow's showing and hiding.
  void FollowVisibility(QWidget* iWindow);
  // The grid of the playlist window whose grid has the keyboard focus.
  TPlaybackTreeView* GetFocusedGrid() const;
  void UpdateEditActions();
  // Hands what a browser gives over to the first playlist.
  void BrowserInsert(QObject* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition);
  // Opens playlist files into, or saves, the playlist of playback control i.
  void OpenPlaylist(int i);
  void SavePlaylist(int i);
  // The properties dialog for a new item; on OK the item goes to the
  // insertion point of the focused grid.
  void InsertNewItem(const TRef<IPlaylistItem>& iItem);
  // The item dialog for an entry of iGrid (nil: a caller without a grid),
  // non-modal in the mode that remembers the last page; with a grid its
  // previous and next buttons step through the entry's siblings.
  void EditItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                TPlaybackTreeView* iGrid);
  // The mix editor (made on first use, only while its module is loaded)
  // shown with iItems; iZoom zooms to the first mix point.
  void ShowMixEditor(const TRef<IPlaylist>& iItems, bool iZoom);
  TMixEditorForm* MixEditor() const noexcept { return fMixEditor; }
  // The voice-track recorder between the focused grid's selected items.
  void RecordVoiceTrack();
  // Asks the configuration password while the panel is locked, then opens
  // the control panel on iDefaultPage.
  void RunControlPanel(const TGUID& iDefaultPage);
  bool IsControlPanelLocked() const noexcept { return fControlPanelLocked; }
  // Writes a report of the program's state to the bug report file and says
  // where it went; never raises.
  void GenerateBugReport();
  // The ticks and visibilities of the actions that follow the windows.
  void UpdateActionStates();
  // The menus of the toolbar, for tests.
  QMenu* Menu(const char* iName) const;
  // After the screens changed (one added or removed, a resolution changed):
  // a window the monitor setting maximised on a monitor goes back to that
  // monitor (the last one when there are fewer now); any other window is
  // kept on a screen that exists.
  void ScreensChanged();

 protected:
  // ---- the placing operations of an arrangement ----
  virtual void PlacePlaylist(int i) = 0;
  virtual void PlacePlayer(int i, int j) = 0;
  virtual void PlaceProgressPanel() = 0;
  virtual void PlaceBrowser() = 0;
  // The embedded cartwall window (CartWall()->Form()).
  virtual void PlaceCartwall() {}
  // One enabled tool window of the "screenobjects" list.
  virtual void PlaceToolWindow(TBaseToolWindowForm* iForm) = 0;

  // Reads the "screenobjects" list and places its enabled tool windows from
  // the last to the first (an arrangement that stacks them then shows them
  // in list order), active and shown.
  void LoadToolWindows();
  // The placed tool window of list entry iIndex; nil when it is not placed.
  TBaseToolWindowForm* PlacedToolWindow(int iIndex) const;
  // The list owns its windows: they leave this window before it goes.
  void ReleaseToolWindows();
  TRef<TConfigObjectList> fToolWindows;
  std::vector<std::pair<int, TBaseToolWindowForm*>> fPlacedToolWindows;

  void showEvent(QShowEvent* iEvent) override;
  void closeEvent(QCloseEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void changeEvent(QEvent* iEvent) override;
  // Double clicks on the status bar's panels; the window's first exposure.
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override;

  // The first show: toolbar look and place; then, once the window is on
  // the screen and painted, the start (StartAfterShow).
  void FirstShow();
  // The desktop, start-up of the instance, start-up actions: once.
  void StartAfterShow();
  // The start once the desktop is loaded.
  void StartAfterDesktop();
  // Runs StartAfterShow on the next turn of the event loop, once (once the
  // start is released).
  void ScheduleStart();
  // StartAfterShow when it is due and the window still shown.
  void StartWhenDue();
  // Whether the window may close (questions asked).
  bool CloseQuery();
  // The windows of the desktop that stand on their own (a separate browser,
  // the cartwall's own window, the system log) go with the main window:
  // left open, they would keep the program running.
  void HideOwnWindows();
  void UpdateStatusPanels();
  void BuildToolBar();
  // The steps of BuildToolBar.
  QAction* NewToolAction(const char* iName, const char* iCaption, const std::function<void()>& iHandler);
  QMenu* NewToolMenu(const char* iName);
  void BuildDesktopActions(bool iOpenSavePlaylist);
  void BuildEditActions();
  void BuildWindowActions(int32_t iControls);
  void BuildActionsMenu();
  void BuildAboutMenu();
  void BuildOpenSaveMenus(int32_t iControls);
  void FillToolBar();
  void ShowToolbarButtons(int32_t iControls);
  // Where Insert puts entries: the focused grid's insertion point.
  TInsertionPoint FocusedInsertionPoint();
  TRef<IStrings> ChooseAudioFiles();
  void RunStandardActions(TStandardActionList iKind);
  // The images of the small or the large set.
  void ApplyToolbarImages();
  // At the first show: list style, captions and sizes of the skin.
  void ApplyToolbarLook();
  // Captions beside the pictures and buttons as wide as their own captions
  // where the skin does not say (a window on a short screen saves the
  // height of a caption line).
  virtual bool CompactToolbarByDefault() const { return false; }
  // At the first show: the monitor of the configuration, else the saved bounds.
  void PlaceMainWindow();
  // The monitor of gui/MainWindow/Monitor (counted from 1, a number beyond
  // the screens takes the last); nil for none.
  QScreen* ConfiguredMonitor() const;
  // Follows the screens' signals to ScreensChanged, once per turn of the
  // event loop however many arrive together.
  void WatchScreens();
  // The skin's window colour (skin/MainWindow/Color).
  void ApplyWindowColor();
  // Says once, in the log and the status bar, when no sound card is there.
  void ReportMissingSoundCard();
  // The Edit action on the focused entry of iGrid.
  void EditFocusedItem(TPlaybackTreeView* iGrid);
  void ToggleMixEditor();

  TRef<IInstanceData> fInstance;
  TRef<IEngine> fEngine;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TMainFormOptions fOptions;
  TBrowserOptions fBrowserOptions;
  int fPlayerCount = 0;
  std::vector<TPlaybackForm*> fPlaybackForm;
  std::vector<QWidget*> fSplitter;
  std::vector<std::vector<TBasePlayerForm*>> fPlayer;
  TBaseBrowserHostForm* fBrowserForm = nullptr;
  QWidget* fBrowserShowHideControl = nullptr;
  TProgressPanel* fProgressPanel = nullptr;
  std::unique_ptr<TCartWallHost> fCartWall;
  // The desktop on air, kept for a run that does not end cleanly.
  std::unique_ptr<TDesktopRecovery> fDesktopRecovery;
  // The load of the command line's playlists while it runs.
  std::unique_ptr<TNamedPlaylistLoad> fStartLoad;
  // The load of the start's desktop while it runs.
  std::unique_ptr<TDesktopStartLoad> fDesktopLoad;
  TSystemLogViewerForm* fLogViewerForm = nullptr;
  bool fFirstShow = true;
  // Shown, the start not yet run; the start has run.
  bool fStartPending = false;
  // The start waits for ReleaseStart; it is due (the window shown).
  bool fStartHeld = false;
  bool fStartDue = false;
  bool fStarted = false;
  bool fTerminating = false;
  bool fLameNotified = false;
  bool fCreated = false;
  std::string fClockFormat = "tt";
  TLogCategories fLogCategories;
  TRef<IActionList> fMenuActions;
  std::vector<std::string> fParameters;
  std::string fConfigPassword;
  bool fControlPanelLocked = false;
  std::vector<TRef<IFactoryClass>> fAddableItemClasses;
  QMetaObject::Connection fFocusConnection;
  bool fScreensChangePending = false;
  TMixEditorForm* fMixEditor = nullptr;
  // The database windows, by unique ID of their database.
  std::map<std::string, QPointer<QWidget>> fDatabaseWindows;

  QToolBar* tbMain = nullptr;
  QMenu* mnuActions = nullptr;
  QMenu* mnuAbout = nullptr;
  QMenu* mnuOpen = nullptr;
  QMenu* mnuSave = nullptr;
  QMenu* mnuInsert = nullptr;
  QMenu* mnuEvents = nullptr;
  QLabel* fLogPanel = nullptr;
  QLabel* fClockPanel = nullptr;
  QTimer* tiClock = nullptr;
  bool fClockShowsFractions = false;
  // Nil without a notification area or without mfoMinimizeToTray.
  QSystemTrayIcon* fTrayIcon = nullptr;
};

}  // namespace tessaron
