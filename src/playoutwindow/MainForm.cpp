/*
 * Runs the playout window: it creates the engine, the playlist windows, player decks, cartwall,
 * browser and toolbar, and takes them down again in a fixed order. Create builds everything before
 * the window is visible; the start proper follows the first exposure, in the chain FirstShow,
 * ScheduleStart, StartWhenDue, StartAfterShow, StartAfterDesktop, with the desktop loading between
 * the last two. Toolbar and menu actions are children of the window found by object name, so the
 * parts that look them up have to run after those that create them. Messages from the engine, the
 * logger and remote control reach ProcessMessage through one GUI queue. Closing asks its questions
 * in CloseQuery and hides the windows; the objects themselves go in the destructor.
 */
#include "playoutwindow/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <regex>
#include <string_view>

#include "app/CrashReporter.h"
#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/AboutForm.h"
#include "toolwindows/AdjustTimeDialog.h"
#include "browsers/BrowserHost.h"
#include "playoutwindow/CartWallForm.h"
#include "playoutwindow/ControlPanel.h"
#include "editors/EditPlaylistItem.h"
#include "editors/MixEditor.h"
#include "editors/VoiceTrack.h"
#include "toolwindows/EventSchedulerEditor.h"
#include "gui/GUIHelpers.h"
#include "playoutwindow/LiquidCartWall.h"
#include "gui/MessageDialogEx.h"
#include "playoutwindow/OrdinaryPlayerDeck.h"
#include "gui/PasswordCheck.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "gui/PlaylistDialogs.h"
#include "playoutwindow/PlaylistWindow.h"
#include "gui/ProgressPanel.h"
#include "toolwindows/SystemLogViewer.h"
#include "toolwindows/TimeToolWindows.h"
#include "gui/ToolWindow.h"
#include "playoutwindow/ToolbarIcons.h"
#include "gui/ViewSettings.h"
#include "playoutwindow/DesktopRecovery.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Actions.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "interfaces/Modules.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackEngine.h"

namespace tessaron {

namespace {

constexpr int ClockPanelWidth = 80;
// The part of the status bar's width that is not the log panel.
constexpr int LogPanelReserve = 100;
// The playlist an action of the window's lists (start-up, shutdown, menu)
// works on when it names none: the first playback control, as for the
// instance's on-air lists.
constexpr int32_t MainWindowActionsPlaylist = 0;
// How long the start waits for the window to be on the screen.
constexpr int StartWithoutPaintMs = 500;

// A window another part of the program provides and that is not here yet.
void MarkNotAvailable(QAction* iAction) {
  iAction->setEnabled(false);
  iAction->setToolTip(QString::fromStdString(
      FormatMessageText(Translate("%s: not available in this version"), {iAction->text().toStdString()})));
}

// A static inside a function exists from its first use on, so the runner can be set before the
// other statics of the program are ready.
TControlPanelRunner& ControlPanelRunner() {
  static TControlPanelRunner runner;
  return runner;
}

}  // namespace

// Returned by reference: the setter and the getter below work on this one object.
TDatabaseWindowMaker& DatabaseWindowMaker() {
  static TDatabaseWindowMaker maker;
  return maker;
}

// BuildWindowActions decides once, from Create, whether the Database button shows, so the maker
// has to be set before the window is created.
void SetDatabaseWindowMaker(TDatabaseWindowMaker iMaker) { DatabaseWindowMaker() = std::move(iMaker); }
const TDatabaseWindowMaker& GetDatabaseWindowMaker() { return DatabaseWindowMaker(); }

// Set before the window is created: without a runner the toolbar is built with the Control Panel
// action disabled, and setting one later does not enable it.
void SetControlPanelRunner(TControlPanelRunner iRunner) { ControlPanelRunner() = std::move(iRunner); }
const TControlPanelRunner& GetControlPanelRunner() { return ControlPanelRunner(); }

// Only names the window; the engine and all parts come in Create. Without delete-on-close a closed
// window stays until its owner destroys it, and the teardown happens then.
TMainForm::TMainForm(const TRef<IInstanceData>& iInstance) : QMainWindow(nullptr), fInstance(iInstance) {
  setObjectName("MainForm");
  setAttribute(Qt::WA_DeleteOnClose, false);
}

// The order matters: first the loads that feed the engine, then the observers, then the shutdown
// actions while engine and windows still stand, then the windows that hold the engine's controls,
// and the engine last.
TMainForm::~TMainForm() {
  // A window that never got to Create has no engine and no parts, and must not run shutdown
  // actions or save its position.
  if (!fCreated) return;
  PlaylistGridDialogs().EventList = nullptr;
  SetAdjustTimeDialogRunner({});
  // A load of the command line's desktop or playlists still running ends first.
  fDesktopLoad.reset();
  fStartLoad.reset();
  fDesktopRecovery.reset();
  if (fMessageQueue) {
    // The handle comes from the queue, so the observers are removed with it before the queue is
    // freed; otherwise they would be left with the handle of a queue that has gone.
    const TMessageHandle handle = fMessageQueue->GetHandle();
    if (TRef<IObservable> engine = Supports<IObservable>(fEngine)) engine->RemoveObserver(handle);
    if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) remote->RemoveObserver(handle);
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->RemoveObserver(handle);
    fMessageQueue.reset();
  }
  // Deleting the windows below moves the focus about. Still connected, that would call
  // UpdateEditActions, which walks the playlist windows while they are being freed.
  if (fFocusConnection) QObject::disconnect(fFocusConnection);
  RunStandardActions(salShutdown);
  fInstance->Shutdown();
  // Positions are read from the live windows, so this comes before any of them is deleted.
  if (fOptions.Contains(mfoRememberPosition)) SaveFormPosition(fInstance, "MainWindow", this);
  if (fBrowserForm && fBrowserOptions.Contains(boSeparateWindow)) SaveFormPosition(fInstance, "Browser", fBrowserForm);
  delete fLogViewerForm;
  fLogViewerForm = nullptr;
  // The mix editor's audition and playlist go before the engine.
  delete fMixEditor;
  fMixEditor = nullptr;
  // The pointers are QPointers: a window that was deleted earlier reads as null, and deleting null
  // does nothing.
  for (auto& [id, window] : fDatabaseWindows) delete window.data();
  fDatabaseWindows.clear();
  if (fBrowserForm) {
    // The engine must drop the browser's plug-in before the browser that provides it is deleted.
    if (fEngine) fEngine->RemoveDesktopPlugin(fBrowserForm->GetDesktopPlugin());
    delete fBrowserForm;
    fBrowserForm = nullptr;
  }
  delete fProgressPanel;
  fProgressPanel = nullptr;
  fCartWall.reset();
  for (size_t i = 0; i < fPlaybackForm.size(); ++i) {
    // The decks of a playlist go before its window; the lists are emptied too, so that nothing
    // finds the freed pointers.
    for (TBasePlayerForm* deck : fPlayer[i]) delete deck;
    fPlayer[i].clear();
    delete fPlaybackForm[i];
  }
  fPlaybackForm.clear();
  fPlayerCount = 0;
  // The windows, decks and cartwall that used the engine's controls are gone by now.
  if (fEngine) fEngine->Finalize();
  fEngine = nullptr;
}

// Null when nothing has that name. Separators named in FillToolBar are found this way too. Several
// callers use the result without a check, which holds only for names created earlier in
// BuildToolBar.
QAction* TMainForm::Action(const char* iName) const { return findChild<QAction*>(QString::fromLatin1(iName)); }

// Builds the window's parts in the order they need each other: the engine gives the playback
// controls, these give windows and decks, and the toolbar looks at cartwall and browser to decide
// what it shows. Called once, before the first show.
void TMainForm::Create() {
  fCreated = true;
  // The windows' own dialogs: the event scheduler of a playlist and the
  // time correction a time window asks for on a double click.
  PlaylistGridDialogs().EventList = &ShowEventScheduler;
  SetAdjustTimeDialogRunner(
      [](QWidget* iOwner, const TRef<IInstanceData>& iInstance) { ShowAdjustTimeDialog(iOwner, iInstance); });
  TRef<IConfiguration> config = fInstance->GetConfig();
  // The engine lives exactly as long as the window.
  TRef<TPlaybackEngine> engine = CreateObject<TPlaybackEngine>(fInstance, false);
  fEngine = TRef<IEngine>(engine);
  fEngine->Initialize();

  fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, "TMainForm");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });

  // The built-in defaults come first and serve as the fallback for each read, so they also hold
  // when there is no configuration.
  fOptions = TMainFormOptions::FromBits(DefaultMainFormOptionBits);
  fLogCategories = TLogCategories{lcInfo, lcError, lcWarning};
  fBrowserOptions = DefaultBrowserOptions;
  if (config) {
    fOptions = TEnumSet<TMainFormOptions>::FromConfig(config, "gui", "MainWindow", fOptions);
    fClockFormat = config->ReadString("gui", "General", "ClockFormat", "tt");
    fLogCategories = TEnumSet<TLogCategories>::FromConfig(config, "gui", "LogStatusbar", fLogCategories);
    fBrowserOptions = ReadBrowserOptions(fInstance);
    fConfigPassword = config->ReadPassword("passwords", "Passwords", "Config", "");
  }
  // With a password set the control panel starts locked; without one RunControlPanel does not ask.
  fControlPanelLocked = !fConfigPassword.empty();
  ApplyWindowColor();

  fMenuActions = LoadDefaultActionList(fInstance, salMenu);

  const int32_t controls = fEngine->GetPlaybackControlCount();
  fPlaybackForm.assign(size_t(std::max(0, controls)), nullptr);
  fPlayer.assign(fPlaybackForm.size(), {});
  // One playlist window for each playback control, and beside it one deck for each of the
  // control's players. The same index i leads to the control, the window and its list of decks.
  for (int32_t i = 0; i < controls; ++i) {
    TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
    auto* window = new TPlaybackForm(nullptr, control, fInstance);
    window->setObjectName(QString("PlaybackForm%1").arg(i));
    fPlaybackForm[size_t(i)] = window;
    PlacePlaylist(i);
    // The grid asks for the editor through this hook, because the mix editor belongs to this
    // window and is shared by all playlists.
    window->OnMixEditor = [this](const TRef<IPlaylist>& iItems, bool iZoom) {
      RunGUICommand([&] { ShowMixEditor(iItems, iZoom); });
    };
    if (TPlaybackTreeView* grid = window->TreeView())
      grid->OnEditItem = [this, grid] { RunGUICommand([&] { EditFocusedItem(grid); }); };
    window->show();
    // A missing control gives a window without decks.
    const int32_t players = control ? control->GetPlayerCount() : 0;
    for (int32_t j = 0; j < players; ++j) {
      TOrdinaryPlayerForm* deck = TOrdinaryPlayerForm::Create(nullptr, control, control->GetPlayer(j), fInstance);
      deck->setObjectName(QString("Player%1_%2").arg(i).arg(j));
      fPlayer[size_t(i)].push_back(deck);
      PlacePlayer(i, j);
      deck->show();
      ++fPlayerCount;
    }
  }

  fCartWall = std::make_unique<TCartWallHost>(this, fEngine, fInstance);
  // A host without a form is dropped at once, so the rest of the code need only test fCartWall
  // itself.
  if (!fCartWall->Form()) fCartWall.reset();
  if (fCartWall && !fCartWall->Standalone()) PlaceCartwall();

  TProgressBarOptions progressOptions = TProgressBarOptions::FromBits(DefaultGlobalProgressBarOptionBits);
  if (config)
    progressOptions = TEnumSet<TProgressBarOptions>::FromConfig(config, "gui", "ProgressBar", progressOptions);
  if (progressOptions.Contains(pboEnabled)) {
    fProgressPanel = new TProgressPanel(nullptr, fEngine, fInstance);
    PlaceProgressPanel();
  }

  fBrowserForm = CreateBrowserHost(nullptr, fInstance);
  PlaceBrowser();
  fBrowserForm->SetOnInsert([this](QObject* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
    BrowserInsert(iSender, iItems, iPosition);
  });
  if (!fBrowserOptions.Contains(boSeparateWindow)) fBrowserForm->show();
  // What is shown and hidden is this control and not the browser form; it may be null, so each use
  // tests it.
  if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(fBrowserOptions.Contains(boVisibleAtStartup));
  // Taken back in the destructor before the browser is deleted.
  fEngine->AddDesktopPlugin(fBrowserForm->GetDesktopPlugin());

  // After the cartwall and the browser, whose presence and options decide which buttons show. The
  // log viewer and the mix editor do not exist yet; UpdateActionStates takes them as not visible.
  BuildToolBar();

  // Status bar: the latest log line and the clock.
  fLogPanel = new QLabel(this);
  fLogPanel->setObjectName("LogPanel");
  fClockPanel = new QLabel(this);
  fClockPanel->setObjectName("ClockPanel");
  fClockPanel->setAlignment(Qt::AlignCenter);
  statusBar()->addWidget(fLogPanel, 1);
  statusBar()->addPermanentWidget(fClockPanel);
  statusBar()->setVisible(fOptions.Contains(mfoStatusBar));
  // The labels have no double click of their own; eventFilter turns it into opening the log or the
  // time dialog.
  fLogPanel->installEventFilter(this);
  fClockPanel->installEventFilter(this);
  // The clock is painted when its text changes: at every second's turn (or
  // ten times a second for a format that shows less than a second).
  tiClock = new QTimer(this);
  // Single shot: UpdateClock sets the timer anew at each run, so the interval follows the
  // instance's clock and does not drift.
  tiClock->setSingleShot(true);
  tiClock->setTimerType(Qt::PreciseTimer);
  fClockShowsFractions = PatternShowsFractions(fClockFormat);
  QObject::connect(tiClock, &QTimer::timeout, this, [this] { UpdateClock(); });
  // The first call also starts the timer.
  UpdateClock();

  // The notification-area icon stands in for the minimised window.
  if (fOptions.Contains(mfoMinimizeToTray) && QSystemTrayIcon::isSystemTrayAvailable()) {
    fTrayIcon = new QSystemTrayIcon(windowIcon(), this);
    fTrayIcon->setToolTip(ProductName);
    QObject::connect(fTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason iReason) {
      // Other ways of activating the icon, such as a single click, are ignored.
      if (iReason != QSystemTrayIcon::DoubleClick) return;
      BringWindowBack(this);
      fTrayIcon->hide();
    });
  }

  WatchScreens();

  fLogViewerForm =
      static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(nullptr, fInstance));
  fLogViewerForm->hide();
  // The actions' ticks follow the windows they show and hide.
  FollowVisibility(fLogViewerForm);
  FollowVisibility(fBrowserShowHideControl);

  // Observing begins last, since ProcessMessage writes to the log panel and walks the playlist
  // windows, which must exist by then.
  const TMessageHandle handle = fMessageQueue->GetHandle();
  if (TRef<IObservable> observable = Supports<IObservable>(fEngine)) observable->AddObserver(handle);
  if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) remote->AddObserver(handle);
  if (TRef<ILogger> logger = fInstance->GetLogger()) logger->AddObserver(handle);
  ReportMissingSoundCard();
}

// The palette's own colour is the default of the read, so an equal result means that nothing else
// is configured and the palette is left untouched.
void TMainForm::ApplyWindowColor() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  const TColor designed = FromQColor(palette().color(QPalette::Window));
  const TColor color = config->ReadColorEx("skin", {"MainWindow"}, "Color", designed);
  if (color == designed) return;
  // The parts of the window that have a colour of their own keep it.
  QPalette colors = palette();
  colors.setColor(QPalette::Window, ToQColor(color));
  setPalette(colors);
}

void TMainForm::ReportMissingSoundCard() {
  TRef<IAudioDeviceConfig> devices = fInstance->GetDeviceConfig();
  if (!devices) return;
  // Warns when there is no default playback device or when it is the no-audio device. Without a
  // device configuration nothing is known and nothing is said.
  TRef<IAudioDevice> device = devices->GetDefaultDevice(adtPlayback);
  if (device && !Supports<INoAudioDevice>(device)) return;
  const std::string text =
      Translate("No sound card was found: the players play on the no-audio device, so nothing is heard.");
  if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcWarning, text);
  // The log's message reaches the window after it is built; say it at once.
  std::string time;
  // A time format that cannot be applied leaves the time empty; the warning is shown all the same.
  try {
    time = FormatDateTimeEx(fClockFormat, fInstance->FakeNow());
  } catch (const std::exception&) {
  }
  fLogPanel->setText(QString::fromStdString(time + ": " + text));
}

// The toolbar's buttons and their menus, built in the order they stand:
// desktop, editing, the other windows; then what the modules and the skin
// show of them.
void TMainForm::BuildToolBar() {
  tbMain = new QToolBar(this);
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  const int32_t controls = fEngine->GetPlaybackControlCount();
  // The first three calls create the named actions; the menus and FillToolBar then look them up,
  // and ShowToolbarButtons needs both the filled Actions menu and the named separators. A menu
  // built before its actions would get null pointers.
  BuildDesktopActions(fOptions.Contains(mfoOpenSavePlaylist) && controls > 0);
  BuildEditActions();
  BuildWindowActions(controls);
  BuildActionsMenu();
  BuildAboutMenu();
  BuildOpenSaveMenus(controls);
  FillToolBar();
  // Icons before visibility is of no matter, but both need the finished bar; the button widths are
  // left to ApplyToolbarLook at the first show.
  ApplyToolbarImages();
  ShowToolbarButtons(controls);
  UpdateEditActions();
  UpdateActionStates();
}

// Makes an action that Action() can find by its name. The handler runs inside RunGUICommand,
// however the action is triggered; an empty one leaves it unconnected, for buttons that have just
// a menu or connect a handler later.
QAction* TMainForm::NewToolAction(const char* iName, const char* iCaption, const std::function<void()>& iHandler) {
  auto* action = new QAction(QString::fromStdString(Translate(iCaption)), this);
  action->setObjectName(iName);
  if (iHandler) QObject::connect(action, &QAction::triggered, this, [iHandler] { RunGUICommand(iHandler); });
  return action;
}

QMenu* TMainForm::NewToolMenu(const char* iName) {
  auto* result = new QMenu(this);
  result->setObjectName(iName);
  return result;
}

// New, open, save and run script; Open and Save act on the first playlist
// when the window opens and saves playlists, else on the desktop.
void TMainForm::BuildDesktopActions(bool iOpenSavePlaylist) {
  NewToolAction("acNew", "New", [this] {
    // False means the operator cancelled or the save failed; the desktop then stays.
    if (QuerySaveDesktop()) fEngine->NewDesktop();
  });
  QAction* acOpenDesktop = NewToolAction("acOpenDesktop", "Open desktop", [this] {
    // Asked before the file dialog, so that a cancel here spares the choice of a file.
    if (!QuerySaveDesktop()) return;
    TFileDialogRequest request;
    request.Title = Translate("Open Desktop");
    request.Filter = GetDesktopFileFilter();
    const TFileDialogAnswer answer =
        RunFileDialogInKeptFolder(fInstance->GetConfig(), ddOpenDesktop, request, fInstance->GetRootFolder());
    if (answer.Accepted) LoadDesktop(answer.Files[0]);
  });
  acOpenDesktop->setShortcut(QKeySequence("Ctrl+O"));
  NewToolAction("acSaveDesktop", "Save desktop", [this] { SaveDesktop(); })->setShortcut(QKeySequence("Ctrl+S"));
  NewToolAction("acSaveAs", "Save desktop as...", [this] { SaveDesktopAs(); })->setShortcut(QKeySequence("Ctrl+T"));
  QAction* acSaveDesktopDefault = NewToolAction("acSaveDesktopDefault", "Save desktop as default template", [this] {
    if (!ConfirmDlg(Translate("Do you want to save the current desktop as the default template?"), false)) return;
    // The same file StartAfterShow loads when the command line names no desktop.
    const std::string file = fInstance->GetRootFolder() + "standard.qxt";
    // With an error code exists() does not throw; a folder that cannot be read counts as no file
    // there, and the save itself then reports what is wrong.
    std::error_code ec;
    if (std::filesystem::exists(file, ec) &&
        !ConfirmDlg(FormatMessageText(Translate("The file %s exists. Overwrite it?"), {file}), false))
      return;
    fEngine->SaveDesktopAs(file);
    // The title shows the engine's desktop file name, which a save under another name can change.
    UpdateCaption();
  });
  acSaveDesktopDefault->setVisible(fInstance->GetFeatures().Contains(mfSaveDefaultDesktop));
  QAction* acRunScript = NewToolAction("acRunScript", "Run script", [this] {
    // Looked up at each click, so the handler does not hold on to the module.
    TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(fInstance, false);
    if (!scripting) return;
    TFileDialogRequest request;
    request.Title = Translate("Run Script");
    request.Filter = GetScriptFileFilter();
    request.Directory = GetDefaultDirectory(fInstance->GetConfig(), ddRunScript, fInstance->GetRootFolder());
    const TFileDialogAnswer answer = RunFileDialog(request);
    if (!answer.Accepted || answer.Files.empty()) return;
    // The script runs on the scripting module's thread (the window goes on
    // while it runs, "Stop scripts" ends it); its error comes back here.
    QPointer<TMainForm> window(this);
    scripting->StartScript(answer.Files[0], [window](const std::string& iError) {
      if (iError.empty()) return;
      // Posted to qApp and not to the window, which may be gone when the script ends. The QPointer
      // is tested in the posted call, in the GUI thread where the window is destroyed, so it
      // cannot vanish between the test and the message.
      QMetaObject::invokeMethod(qApp, [window, iError] {
        if (window) ShowErrorMessage(FormatMessageText(Translate("Error running script: %s"), {iError}));
      }, Qt::QueuedConnection);
    });
  });
  acRunScript->setVisible(bool(FindModule<IScriptingModule>(fInstance, false)));
  QAction* acStopScripts = NewToolAction("acStopScripts", "Stop scripts", [this] {
    if (TRef<IScriptingModule> scripting = FindModule<IScriptingModule>(fInstance, false)) scripting->StopScripts();
  });
  // Follows the flag just set on Run script: both stand or hide together.
  acStopScripts->setVisible(acRunScript->isVisible());
  // The choice between playlist and desktop is captured when the bar is built. It is false without
  // a playback control, so playlist 0 exists when it is used.
  NewToolAction("tbOpen", "Open", [this, iOpenSavePlaylist] {
    if (iOpenSavePlaylist)
      OpenPlaylist(0);
    else if (QAction* open = Action("acOpenDesktop"))
      open->trigger();
  });
  NewToolAction("tbSave", "Save", [this, iOpenSavePlaylist] {
    if (iOpenSavePlaylist)
      SavePlaylist(0);
    else
      SaveDesktop();
  });
}

// Without a focused grid the result is an empty point; callers test Success and List before they
// insert.
TInsertionPoint TMainForm::FocusedInsertionPoint() {
  TPlaybackTreeView* grid = GetFocusedGrid();
  return grid ? grid->GetCurrentInsertionPoint() : TInsertionPoint{};
}

// The audio files the user picks (none when the dialog is cancelled).
TRef<IStrings> TMainForm::ChooseAudioFiles() {
  TFileDialogRequest request;
  request.Title = Translate("Insert Files");
  request.Filter = GetAudioFileFilter(fInstance);
  request.Multiple = true;
  const TFileDialogAnswer answer =
      RunFileDialogInKeptFolder(fInstance->GetConfig(), ddInsertFiles, request, fInstance->GetRootFolder());
  TRef<IStrings> files(new TStringsAdapter());
  if (answer.Accepted)
    for (const std::string& file : answer.Files) files->Add(file);
  // An empty list stands for a cancelled dialog; callers test the count.
  return files;
}

// Delete, Edit and Insert with its menu: files, a remote file, a playlist,
// files as a container and the addable item classes of the factory.
void TMainForm::BuildEditActions() {
  NewToolAction("acDeleteItem", "Delete", [this] {
    if (TPlaybackTreeView* grid = GetFocusedGrid()) grid->DeleteSelectedItems();
  })->setShortcut(QKeySequence("Shift+Del"));
  NewToolAction("acProperties", "Edit", [this] { EditFocusedItem(GetFocusedGrid()); })
      ->setVisible(fInstance->GetFeatures().Contains(mfProperties));
  QAction* acInsertFiles = NewToolAction("acInsertFiles", "File(s)...", [this] {
    // Taken before the file dialog opens, while the grid has the focus; GetFocusedGrid finds no
    // grid once the dialog has it.
    TInsertionPoint point = FocusedInsertionPoint();
    if (!point.Success || !point.List) return;
    TRef<IStrings> files = ChooseAudioFiles();
    if (files->GetCount() == 0) return;
    // A list that is not a playlist cannot take files, and nothing is inserted.
    if (TRef<IPlaylist> playlist = Supports<IPlaylist>(point.List))
      playlist->InsertFiles(point.Index, files, AllFileImportTasks);
  });
  QAction* acInsertRemoteFile = NewToolAction("acInsertRemoteFile", "File on HTTP/FTP server...", [this] {
    TInsertionPoint point = FocusedInsertionPoint();
    if (!point.Success || !point.List) return;
    bool ok = false;
    const QString url = QInputDialog::getText(this, QString::fromStdString(Translate("Insert remote file")),
                                              QStringLiteral("URL"), QLineEdit::Normal, QString(), &ok);
    // Blanks round the address are cut off; one of blanks alone counts as no input.
    if (!ok || url.trimmed().isEmpty()) return;
    // InsertNewItem first shows the item's edit dialog and inserts it only when that is accepted.
    InsertNewItem(CreatePlaylistItemFromFile(fInstance, url.trimmed().toStdString(), AllFileImportTasks));
  });
  QAction* acInsertPlaylist = NewToolAction("acInsertPlaylist", "Playlist...", [this] {
    TInsertionPoint point = FocusedInsertionPoint();
    if (!point.Success || !point.List) return;
    // The file is read into a playlist of its own and moved over when complete, so a load that is
    // cancelled or fails leaves the target list as it was.
    TRef<IPlaylist> temporary = CreatePlaylist(fInstance);
    if (!OpenPlaylistWithProgress(fInstance, temporary, Translate("Insert Playlist"), true, {}, {})) return;
    point.List->InsertList(point.Index, TRef<IBaseList>(temporary), true);
  });
  QAction* acInsertContainer = NewToolAction("acInsertContainer", "Files as Container...", [this] {
    TInsertionPoint point = FocusedInsertionPoint();
    if (!point.Success || !point.List) return;
    TRef<IStrings> files = ChooseAudioFiles();
    if (files->GetCount() == 0) return;
    TRef<IContainerPlaylistItem> container =
        Supports<IContainerPlaylistItem>(CreatePlaylistItemByClassID(fInstance, "Container"));
    if (!container) return;
    // Title and content are set before InsertNewItem, so the edit dialog opens on a filled
    // container.
    container->SetTitle(Translate("Container"));
    if (TRef<IPlaylist> inner = container->GetPlaylist()) inner->InsertFiles(0, files, AllFileImportTasks);
    InsertNewItem(TRef<IPlaylistItem>(container));
  });
  // The button itself inserts files; the other kinds are in its menu.
  QAction* tbInsert = NewToolAction("tbInsert", "Insert", [acInsertFiles] { acInsertFiles->trigger(); });
  mnuInsert = NewToolMenu("mnuInsert");
  mnuInsert->addAction(acInsertFiles);
  mnuInsert->addAction(acInsertRemoteFile);
  mnuInsert->addAction(acInsertPlaylist);
  mnuInsert->addAction(acInsertContainer);
  mnuInsert->addSeparator();
  if (TRef<IFactory> factory = fInstance->GetFactory()) {
    // One entry for each class the factory offers as addable. The classes are kept in a member
    // because the handlers refer to them by index later; the vector is only added to here, so
    // index i keeps pointing to its class.
    const TFactoryClassList classes = factory->GetClasses(IAddablePlaylistItem::IID);
    for (size_t i = 0; i < classes.size(); ++i) {
      fAddableItemClasses.push_back(classes[i]);
      QAction* entry = mnuInsert->addAction(QString::fromStdString(classes[i]->GetClassDescription()));
      entry->setObjectName(QString("acInsertItemClass%1").arg(i));
      // Each click makes a fresh item. One that is no playlist item, or whose URL question returns
      // false, is dropped before the edit dialog.
      QObject::connect(entry, &QAction::triggered, this, [this, i] {
        RunGUICommand([this, i] {
          TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fAddableItemClasses[i]->CreateInstance(fInstance));
          if (item && EditItemURL(item)) InsertNewItem(item);
        });
      });
    }
  }
  tbInsert->setMenu(mnuInsert);
}

// Events (a menu of the playlists when there are several), actions, the
// cartwall, the mix editor, voice tracking, the browser, the database
// window, and the About menu's control panel, system log, bug report and
// About; shown as the modules they need are there.
void TMainForm::BuildWindowActions(int32_t iControls) {
  QAction* acEvents = NewToolAction("acEvents", "Events", [this] {
    // With several playlists the menu built below says which one is meant, so the button itself
    // does nothing then.
    if (fEngine->GetPlaybackControlCount() != 1) return;
    if (TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(0))
      if (TRef<IEventList> events = control->GetEventList()) ShowEventScheduler(this, 0, events, fInstance);
  });
  if (iControls > 1) {
    mnuEvents = NewToolMenu("mnuEvents");
    for (int32_t i = 0; i < iControls; ++i) {
      QAction* entry = mnuEvents->addAction(
          QString::fromStdString(FormatMessageText(Translate("Playlist %d"), {std::to_string(i + 1)})));
      QObject::connect(entry, &QAction::triggered, this, [this, i] {
        RunGUICommand([this, i] {
          if (TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i))
            if (TRef<IEventList> events = control->GetEventList()) ShowEventScheduler(this, i, events, fInstance);
        });
      });
    }
    acEvents->setMenu(mnuEvents);
  }
  // Has no handler: the menu from BuildActionsMenu is all it does.
  NewToolAction("acActions", "Actions", {});
  QAction* acCartWall = NewToolAction("acCartWall", "Cartwall", [this] {
    if (fCartWall) fCartWall->ToggleVisible();
  });
  QAction* acMixEditor = NewToolAction("acMixEditor", "Mix Editor", [this] { ToggleMixEditor(); });
  // Qt flips the tick of a checkable action at each click, before the handler runs.
  // UpdateActionStates sets it from the window's real visibility afterwards, so a click that opens
  // nothing does not leave a tick behind.
  acMixEditor->setCheckable(true);
  QAction* acVoiceTracking = NewToolAction("acVoiceTracking", "VT", [this] { RecordVoiceTrack(); });
  NewToolAction("acBrowser", "Browser", [this] {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(!fBrowserShowHideControl->isVisible());
  })->setCheckable(true);
  QAction* acDatabase = NewToolAction("acDatabase", "Database", {});
  connect(acDatabase, &QAction::triggered, this, [this] {
    // The databases are listed anew at the click. With exactly one its window is toggled; with
    // several the menu below names them.
    std::vector<TRef<IDBConnection>> databases = DatabaseButtonConnections();
    if (databases.size() == 1) RunGUICommand([&] { ToggleDatabaseWindow(databases.front()); });
  });
  QAction* acControlPanel =
      NewToolAction("acControlPanel", "Control Panel", [this] { RunControlPanel(NoControlPanelPage); });
  acControlPanel->setShortcut(QKeySequence("Ctrl+Alt+X"));
  NewToolAction("acLockControlPanel", "Lock Control Panel", [this] {
    // Takes effect at the next RunControlPanel, which then asks for the password. The entry hides
    // itself through UpdateActionStates.
    fControlPanelLocked = true;
    UpdateActionStates();
  });
  NewToolAction("acSystemLog", "System Log", [this] {
    if (fLogViewerForm) fLogViewerForm->setVisible(!fLogViewerForm->isVisible());
  })->setCheckable(true);
  NewToolAction("acBugReport", "Generate Bug Report", [this] { GenerateBugReport(); });
  QAction* acAbout = NewToolAction("acAbout", "", [this] { ShowAboutBox(this, fInstance); });
  // A "&" of the title would mark a shortcut letter.
  acAbout->setText(QString::fromStdString(
      FormatMessageText(Translate("About %s..."), {std::regex_replace(std::string(ProductName), std::regex("&"), "&&")})));

  // The mix editor and voice tracking come with their modules; the
  // database window with the database GUI, for the databases that ask for
  // the button (a menu of them when there are several).
  if (!GetControlPanelRunner()) MarkNotAvailable(acControlPanel);
  acMixEditor->setVisible(bool(FindModule<IMixEditorModule>(fInstance, false)));
  acVoiceTracking->setVisible(bool(FindModule<IVTModule>(fInstance, false)));
  std::vector<TRef<IDBConnection>> databases = DatabaseButtonConnections();
  // Needs both a maker for the window and a database that asks for the button.
  acDatabase->setVisible(GetDatabaseWindowMaker() && !databases.empty());
  if (databases.size() > 1) {
    auto* menu = new QMenu(this);
    for (const TRef<IDBConnection>& database : databases)
      menu->addAction(QString::fromStdString(database->GetCaption()), this,
                      [this, database] { RunGUICommand([&] { ToggleDatabaseWindow(database); }); });
    acDatabase->setMenu(menu);
  }
  // Without a cartwall host, or with one that wants no button, the action is neither enabled nor
  // visible.
  acCartWall->setEnabled(fCartWall && fCartWall->ShowsToolbarButton());
  acCartWall->setVisible(acCartWall->isEnabled());
  if (fCartWall) fCartWall->AddLiquidCartwallEntry(acCartWall);
}

// The configured actions of the Actions button (a dummy action is a
// separator).
void TMainForm::BuildActionsMenu() {
  // Runs again after the control panel was open. It makes a new menu and puts it in mnuActions;
  // the caller keeps the pointer to the old one and frees it.
  mnuActions = NewToolMenu("mnuActions");
  if (fMenuActions) {
    const int32_t count = fMenuActions->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IAction> item = fMenuActions->GetItem(i);
      if (!item) continue;
      if (Supports<IDummyAction>(item)) {
        mnuActions->addSeparator();
        continue;
      }
      std::string caption = item->GetTitle();
      // The title given to the action goes first, its general caption is the fallback.
      if (caption.empty()) caption = item->GetCaption();
      QAction* entry = mnuActions->addAction(QString::fromStdString(caption));
      // The entry holds its own reference to the action, so it stays valid when fMenuActions is
      // replaced by a newly loaded list.
      QObject::connect(entry, &QAction::triggered, this, [item] {
        // Here the operator clicked and is told of an error in a box; the start and shutdown lists
        // in RunStandardActions write theirs to the log.
        try {
          item->Execute(MainWindowActionsPlaylist, 0);
        } catch (const std::exception& e) {
          ShowErrorMessage(FormatMessageText(Translate("Error executing action: %s"), {e.what()}));
        }
      });
    }
  }
  Action("acActions")->setMenu(mnuActions);
}

// Uses actions made in BuildWindowActions and so has to follow it.
void TMainForm::BuildAboutMenu() {
  mnuAbout = NewToolMenu("mnuAbout");
  for (const char* name : {"acControlPanel", "acLockControlPanel", "acSystemLog", "acBugReport"})
    mnuAbout->addAction(Action(name));
  mnuAbout->addSeparator();
  mnuAbout->addAction(Action("acAbout"));
}

// Open: the desktop, the playlists (ascending), scripts.  Save: the
// desktop, then the playlists (descending).
void TMainForm::BuildOpenSaveMenus(int32_t iControls) {
  mnuOpen = NewToolMenu("mnuOpen");
  mnuOpen->addAction(Action("acOpenDesktop"));
  mnuOpen->addSeparator();
  mnuSave = NewToolMenu("mnuSave");
  for (const char* name : {"acSaveDesktop", "acSaveAs", "acSaveDesktopDefault"}) mnuSave->addAction(Action(name));
  mnuSave->addSeparator();
  for (int32_t i = 0; i < iControls; ++i) {
    // Captions count from 1 and object names from 0: "Open playlist 1..." is acOpenPlaylist0. A
    // single playlist gets a caption without a number.
    const std::string number = std::to_string(i + 1);
    QAction* open = mnuOpen->addAction(QString::fromStdString(
        iControls == 1 ? Translate("Open playlist...")
                       : FormatMessageText(Translate("Open playlist %d..."), {number})));
    open->setObjectName(QString("acOpenPlaylist%1").arg(i));
    QObject::connect(open, &QAction::triggered, this, [this, i] { RunGUICommand([this, i] { OpenPlaylist(i); }); });
  }
  // Counts down: with three playlists Open lists 1, 2, 3 and Save lists 3, 2, 1.
  for (int32_t i = iControls - 1; i >= 0; --i) {
    const std::string number = std::to_string(i + 1);
    QAction* save = mnuSave->addAction(QString::fromStdString(
        iControls == 1 ? Translate("Save playlist...")
                       : FormatMessageText(Translate("Save playlist %d..."), {number})));
    save->setObjectName(QString("acSavePlaylist%1").arg(i));
    QObject::connect(save, &QAction::triggered, this, [this, i] { RunGUICommand([this, i] { SavePlaylist(i); }); });
  }
  mnuOpen->addSeparator();
  mnuOpen->addAction(Action("acRunScript"));
  mnuOpen->addAction(Action("acStopScripts"));
  Action("tbOpen")->setMenu(mnuOpen);
  Action("tbSave")->setMenu(mnuSave);
}

// The buttons in their order, separators named for the skin; the last
// button's menu is the About menu.  A button with a menu opens it from its
// arrow, Actions and About from anywhere on the button.
void TMainForm::FillToolBar() {
  static const char* const buttons[] = {"acNew",       "tbOpen",       "tbSave",         "tbSeparator0",
                                        "tbInsert",    "acProperties", "acDeleteItem",   "tbSeparator1",
                                        "acEvents",    "acActions",    "acCartWall",     "acMixEditor",
                                        "acVoiceTracking", "acBrowser", "acDatabase",    "tbSeparator2"};
  for (const char* name : buttons) {
    // The prefix alone decides: such a name makes a separator, any other name must belong to an
    // action that exists by now. The separators get their names so that ShowToolbarButtons can
    // hide them.
    if (std::string_view(name).starts_with("tbSeparator"))
      tbMain->addSeparator()->setObjectName(name);
    else
      tbMain->addAction(Action(name));
  }
  QAction* tbAbout = NewToolAction("tbAbout", "PELLADO", [this] {
    // Opens the menu just below the button when the action is triggered. widgetForAction is null
    // while the action has no button on the bar.
    if (QWidget* button = tbMain->widgetForAction(Action("tbAbout")))
      mnuAbout->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
  tbAbout->setMenu(mnuAbout);
  tbMain->addAction(tbAbout);
  const QAction* acActions = Action("acActions");
  // A tool button exists only once its action is on the bar, and the menus are set earlier, so the
  // popup mode is settled last.
  for (QAction* action : tbMain->actions())
    if (auto* button = qobject_cast<QToolButton*>(tbMain->widgetForAction(action)); button && action->menu())
      button->setPopupMode(action == tbAbout || action == acActions ? QToolButton::InstantPopup
                                                                     : QToolButton::MenuButtonPopup);
}

// Visible and enabled as the modules and the configuration say.
void TMainForm::ShowToolbarButtons(int32_t iControls) {
  QAction* acEvents = Action("acEvents");
  QAction* acActions = Action("acActions");
  QAction* acBrowser = Action("acBrowser");
  bool eventLists = bool(FindModule<IEventsModule>(fInstance, false));
  // One control with an event list is enough to show Events, even without the events module; the
  // loop stops at the first.
  for (int32_t i = 0; i < iControls && !eventLists; ++i)
    if (TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i)) eventLists = bool(control->GetEventList());
  // Shown first: Qt keeps a hidden action disabled, so this may run again.
  auto showIf = [](QAction* iAction, bool iShown) {
    iAction->setVisible(iShown);
    iAction->setEnabled(iShown);
  };
  showIf(acEvents, iControls > 0 && eventLists);
  showIf(acActions, !mnuActions->actions().isEmpty());
  showIf(acBrowser, fBrowserOptions.Contains(boToolbarButton));
  // The last separator goes when none of the buttons looked at here is visible, judged before the
  // skin has its say.
  if (QAction* separator = Action("tbSeparator2"))
    separator->setVisible(acActions->isVisible() || Action("acCartWall")->isVisible() || acEvents->isVisible());
  // The skin may hide buttons; it never shows one the modules hid.
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    static const std::pair<const char*, const char*> keys[] = {
        {"ShowNew", "acNew"},           {"ShowOpen", "tbOpen"},             {"ShowSave", "tbSave"},
        {"ShowInsert", "tbInsert"},     {"ShowProperties", "acProperties"}, {"ShowDelete", "acDeleteItem"},
        {"ShowActions", "acActions"},   {"ShowEvents", "acEvents"},         {"ShowCartwall", "acCartWall"},
        {"ShowMixEditor", "acMixEditor"}, {"ShowVoiceTracking", "acVoiceTracking"}, {"ShowBrowser", "acBrowser"},
        {"ShowSeparator0", "tbSeparator0"}, {"ShowSeparator1", "tbSeparator1"}, {"ShowSeparator2", "tbSeparator2"}};
    // Combined with the visibility found so far, so a skin entry can turn a button off but not on.
    // A key that is missing reads as on.
    for (const auto& [key, name] : keys)
      if (QAction* action = Action(name)) action->setVisible(action->isVisible() && config->ReadOnOff("skin", "Toolbar", key, true));
    Action("tbAbout")->setVisible(config->ReadOnOff("skin", "Toolbar", "ShowAbout", true));
    tbMain->setVisible(config->ReadOnOff("skin", "Toolbar", "Visible", true));
  }
}

void TMainForm::ApplyToolbarImages() {
  // The same size goes to the bar and to the drawn icons, so they are not scaled.
  const int size = fOptions.Contains(mfoSmallIcons) ? 16 : 22;
  tbMain->setIconSize(QSize(size, size));
  static const std::pair<const char*, TToolbarImage> images[] = {
      {"acNew", TToolbarImage::New},           {"tbOpen", TToolbarImage::Open},
      {"tbSave", TToolbarImage::Save},         {"acDeleteItem", TToolbarImage::Delete},
      {"tbInsert", TToolbarImage::Insert},     {"acProperties", TToolbarImage::Edit},
      {"acEvents", TToolbarImage::Events},     {"acCartWall", TToolbarImage::Cartwall},
      {"acActions", TToolbarImage::Actions},   {"tbAbout", TToolbarImage::About},
      {"acDatabase", TToolbarImage::Database}, {"acMixEditor", TToolbarImage::MixEditor},
      {"acVoiceTracking", TToolbarImage::VoiceTracking}, {"acBrowser", TToolbarImage::Browser}};
  for (const auto& [name, image] : images)
    if (QAction* action = Action(name)) action->setIcon(ToolbarIcon(image, size));
}

// Called at the first show, after captions, icons and visibility are settled, since the width is
// worked out from the buttons' size hints.
void TMainForm::ApplyToolbarLook() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config || !tbMain) return;
  const bool list = config->ReadOnOff("skin", "Toolbar", "List", CompactToolbarByDefault());
  const bool captions = config->ReadOnOff("skin", "Toolbar", "Captions", true);
  const bool autoSize = config->ReadOnOff("skin", "Toolbar", "AutoSize", CompactToolbarByDefault());
  // Captions off wins over List: then only icons remain, whatever List says.
  tbMain->setToolButtonStyle(!captions ? Qt::ToolButtonIconOnly
                             : list    ? Qt::ToolButtonTextBesideIcon
                                       : Qt::ToolButtonTextUnderIcon);
  // Without AutoSize the buttons share one width, as in a grid.
  int width = 0;
  // Two passes, first the widest hint, then that width for all. Hints of 40, 58 and 52 give three
  // buttons of at least 58; with AutoSize the minimum is 0 and each takes its own width.
  for (QAction* action : tbMain->actions())
    if (QWidget* button = tbMain->widgetForAction(action); button && !action->isSeparator())
      width = std::max(width, button->sizeHint().width());
  for (QAction* action : tbMain->actions())
    if (QWidget* button = tbMain->widgetForAction(action); button && !action->isSeparator())
      button->setMinimumWidth(autoSize ? 0 : width);
}

// Sets the ticks from what is visible now, and tolerates parts that are not there yet or not any
// more. The lock entry shows only while there is a password and the panel is unlocked.
void TMainForm::UpdateActionStates() {
  if (QAction* lock = Action("acLockControlPanel")) lock->setVisible(!fConfigPassword.empty() && !fControlPanelLocked);
  if (QAction* mix = Action("acMixEditor")) mix->setChecked(fMixEditor && fMixEditor->isVisible());
  if (QAction* browser = Action("acBrowser"))
    browser->setChecked(fBrowserShowHideControl && fBrowserShowHideControl->isVisible());
  if (QAction* log = Action("acSystemLog")) log->setChecked(fLogViewerForm && fLogViewerForm->isVisible());
}

QMenu* TMainForm::Menu(const char* iName) const { return findChild<QMenu*>(QString::fromLatin1(iName)); }

// A playback control is itself the playlist that is filled. An index without a control does
// nothing.
void TMainForm::OpenPlaylist(int i) {
  TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
  if (control) OpenPlaylistWithProgress(fInstance, TRef<IPlaylist>(control), Translate("Open Playlist"), true, {}, {});
}

void TMainForm::SavePlaylist(int i) {
  TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
  if (!control) return;
  std::string file;
  SavePlaylistWithDialog(fInstance, TRef<IPlaylist>(control), Translate("Save playlist"), file, {});
}

// Remembers the grid before the dialog takes the focus and asks it for the insertion point
// afterwards, since the list may change while the dialog is open. Cancelling drops the item.
void TMainForm::InsertNewItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return;
  TPlaybackTreeView* grid = GetFocusedGrid();
  if (!grid) return;
  std::unique_ptr<TEditPlaylistItemForm> dialog(
      TEditPlaylistItemForm::Create(this, false, false, false, omFirst, {}, iItem, fInstance));
  if (!dialog) return;
  // Modal here: freed by its owner here, not by its closing.
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  if (dialog->exec() != QDialog::Accepted) return;
  // The grid may have lost its insertion point while the dialog was open.
  TInsertionPoint point = grid->GetCurrentInsertionPoint();
  if (point.Success && point.List) point.List->Insert(point.Index, TRef<IInterface>(iItem));
}

void TMainForm::EditFocusedItem(TPlaybackTreeView* iGrid) {
  if (!iGrid) return;
  TRef<IPlaylistItem> item = iGrid->GetFocusedItem();
  if (!item) return;
  TRef<IPlaylistItemMetadata> metadata;
  if (TRef<IPlaybackControl> control = iGrid->GetPlaybackControl()) {
    // Held for the lookup only and released before the dialog opens, so that the playlist is not
    // locked while the operator edits.
    TReadScope<IBaseList> read(control.get());
    metadata = control->GetMetadataOfItem(item);
  }
  EditItem(item, metadata, iGrid);
}

// Opens a dialog that does not block the window, so several can be open at once unless the option
// allows just one. Without a grid it has no previous and next.
void TMainForm::EditItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata,
                         TPlaybackTreeView* iGrid) {
  if (!iItem) return;
  if (fInstance->GetOptions().Contains(goSinglePropertiesDialog) && !TEditPlaylistItemForm::OpenDialogs().empty())
    return;
  TEditPlaylistItemForm* dialog =
      TEditPlaylistItemForm::Create(this, iGrid != nullptr, false, false, omDefault, iMetadata, iItem, fInstance);
  if (!dialog) return;
  if (iGrid) {
    // The grid may go while the dialog stays open: then the steps stop.
    QPointer<TPlaybackTreeView> grid(iGrid);
    // Moves the open dialog to a neighbour in the grid. The row is looked up from the dialog's
    // current item at each step, because rows shift as the playlist changes; a negative result, as
    // past the first or last entry, leaves the dialog where it is.
    auto step = [grid](TEditPlaylistItemForm* iDialog, int iStep) {
      if (!grid) return;
      const int row = grid->GetNodeOfListItem(TRef<IInterface>(iDialog->GetItem().get()));
      const int next = grid->SiblingItemRow(row, iStep);
      if (next < 0) return;
      grid->FocusRow(next);
      // The entry and its metadata come from the same node, so the dialog gets a matching pair.
      const TListNode& node = *grid->Model().Node(next);
      iDialog->LoadItem(Supports<IPlaylistItem>(node.Item), Supports<IPlaylistItemMetadata>(node.Metadata));
    };
    dialog->SetOnLoadPrevious([step](TEditPlaylistItemForm* iDialog) { step(iDialog, -1); });
    dialog->SetOnLoadNext([step](TEditPlaylistItemForm* iDialog) { step(iDialog, 1); });
  }
  try {
    dialog->show();
  } catch (...) {
    // A dialog that could not be shown is freed at once, and the exception goes no further.
    delete dialog;
  }
}

std::vector<TRef<IDBConnection>> TMainForm::DatabaseButtonConnections() {
  std::vector<TRef<IDBConnection>> result;
  TRef<IDatabaseList> databases = fInstance->GetDatabases();
  // The list itself may be null, which gives an empty result and so no Database button. A database
  // counts when it is enabled and its options ask for the button.
  for (int32_t i = 0; databases && i < databases->GetCount(); ++i)
    if (TRef<IDBConnection> database = Supports<IDBConnection>(databases->GetItem(i)))
      if (database->GetEnabled() && database->GetOptions().Contains(dboDatabaseButtonInPlayoutWindow))
        result.push_back(database);
  return result;
}

QWidget* TMainForm::DatabaseWindow(const std::string& iUniqueID) const {
  // Uses find, so asking for an unknown database leaves no empty entry in the map.
  auto it = fDatabaseWindows.find(iUniqueID);
  return it == fDatabaseWindows.end() ? nullptr : it->second.data();
}

void TMainForm::ToggleDatabaseWindow(const TRef<IDBConnection>& iDatabase) {
  if (!iDatabase) return;
  // A reference to the map's slot, made empty if the database is new, so the assignment below
  // stores the window there. The slot turns null by itself when the window is deleted, and the
  // next click then makes a new one; a window that was just hidden is shown again.
  QPointer<QWidget>& window = fDatabaseWindows[iDatabase->GetUniqueID()];
  if (window && window->isVisible()) {
    window->close();
    return;
  }
  if (!window) {
    // Only a connected database gets a window: the window reads it at once.
    if (iDatabase->GetState() != dsConnected)
      throw EMessage(FormatMessageText(Translate("%s is not connected."), {iDatabase->GetCaption()}));
    const TDatabaseWindowMaker& maker = GetDatabaseWindowMaker();
    if (!maker) return;
    window = maker(this, iDatabase, fInstance);
    if (!window) return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

void TMainForm::ToggleMixEditor() {
  // The selection is read before the editor is shown, because its window can take the focus from
  // the grid.
  TPlaybackTreeView* grid = GetFocusedGrid();
  TRef<IPlaylist> selection = grid ? Supports<IPlaylist>(grid->GetSelection()) : TRef<IPlaylist>();
  if (!fMixEditor) {
    // The first use creates the editor, even with no selection. Later a hidden editor comes back
    // with its earlier playlist unless something is selected now.
    ShowMixEditor(selection, false);
  } else if (fMixEditor->isVisible()) {
    fMixEditor->hide();
  } else {
    fMixEditor->show();
    if (selection && selection->GetCount() > 0) fMixEditor->SetPlaylist(selection);
  }
  UpdateActionStates();
}

// Shows the editor and gives it new items even when it is already open, unlike ToggleMixEditor,
// which hides a visible one. Without the module nothing happens.
void TMainForm::ShowMixEditor(const TRef<IPlaylist>& iItems, bool iZoom) {
  if (!FindModule<IMixEditorModule>(fInstance, false)) return;
  if (!fMixEditor) {
    fMixEditor = new TMixEditorForm(this, fInstance);
    fMixEditor->setObjectName("MixEditor");
    // Lets the toolbar tick follow when the editor is closed from its own window.
    FollowVisibility(fMixEditor);
  }
  fMixEditor->show();
  fMixEditor->raise();
  fMixEditor->SetPlaylist(iItems);
  // After SetPlaylist, since the zoom works on the items just set.
  if (iZoom) fMixEditor->ZoomToFirstMixPoint();
  UpdateActionStates();
}

// Finds the two items the voice track goes between. One selected item at index 4 gives A = 4 and B
// = 5, its follower in the list, or no B when it is the last; of several selected the first two
// are taken. A first item that cannot be cued leaves both empty, a second one that cannot is
// dropped.
void TMainForm::RecordVoiceTrack() {
  QAction* action = Action("acVoiceTracking");
  TPlaybackTreeView* grid = GetFocusedGrid();
  if (!action || !action->isEnabled() || !grid) return;
  TRef<IPlaylist> selection = Supports<IPlaylist>(grid->GetSelection());
  TRef<IBaseList> parent = grid->GetSelectionParent();
  TRef<IPlaylistItem> itemA, itemB;
  if (parent && selection && selection->GetCount() > 0) {
    TRef<IPlaylistItem> first = selection->GetItem(0);
    if (first && first->IsCueable()) {
      itemA = first;
      if (selection->GetCount() == 1) {
        TReadScope<IBaseList> read(parent.get());
        const int32_t at = parent->IndexOf(TRef<IInterface>(first.get()));
        if (at >= 0 && at + 1 < parent->GetCount()) itemB = Supports<IPlaylistItem>(parent->GetListItem(at + 1));
      } else {
        itemB = selection->GetItem(1);
      }
      if (itemB && !itemB->IsCueable()) itemB = nullptr;
    }
  }
  TRef<IPlaylist> list = Supports<IPlaylist>(parent);
  // Without a selection that lies in a playlist, the grid's whole playlist is used.
  if (!list) list = TRef<IPlaylist>(grid->GetPlaybackControl());
  TRef<IPlaylistItem> newItem;
  RunVoiceTracking(fInstance, list, itemA, newItem, itemB);
}

void TMainForm::RunControlPanel(const TGUID& iDefaultPage) {
  const TControlPanelRunner& runner = GetControlPanelRunner();
  if (!runner) return;
  // A correct password unlocks until the lock entry is used, so the panel can be opened again
  // without asking. A wrong one leaves it locked and opens nothing.
  if (fControlPanelLocked) {
    if (!TPasswordCheckForm::CheckPassword(fConfigPassword)) return;
    fControlPanelLocked = false;
    UpdateActionStates();
  }
  runner(this, fInstance, iDefaultPage);
  // The panel's Actions page writes the menu's list at once: the menu
  // follows it.
  fMenuActions = LoadDefaultActionList(fInstance, salMenu);
  // BuildActionsMenu overwrites mnuActions, so the old pointer is kept here. It is freed only
  // after the button has the new menu, and through deleteLater, once control is back in the event
  // loop.
  QMenu* old = mnuActions;
  BuildActionsMenu();
  if (old) old->deleteLater();
  // The list may have become empty or got its first entry, which hides or shows the Actions
  // button; the skin's settings are applied again with it.
  ShowToolbarButtons(fEngine ? fEngine->GetPlaybackControlCount() : 0);
}

void TMainForm::GenerateBugReport() {
  const std::string reason = Translate(
      "A bug report containing details about the current system state has been generated. Click \"Details\" to "
      "save or send it. Use this function only if instructed by the support team.");
  const std::string file = GetBugReportFile();
  // Written here and said in a message: an error raised into the event loop
  // would end the program instead of reporting on it.
  bool saved = false;
  try {
    // An empty file name means there is nowhere to write, so no report is tried and the message
    // says so.
    saved = !file.empty() && SaveCurrentBugReport(reason);
  } catch (const std::exception&) {
    saved = false;
  }
  const std::string text = saved ? FormatMessageText(Translate("Bug report saved as %s"), {file})
                                 : FormatMessageText(Translate("The bug report could not be written to %s."),
                                                     {file.empty() ? Translate("(no file)") : file});
  if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(saved ? lcInfo : lcError, text);
  MessageDlgEx(text, saved ? mtInformation : mtError, {}, {Translate("OK")}, 0, 0);
}

void TMainForm::showEvent(QShowEvent* iEvent) {
  QMainWindow::showEvent(iEvent);
  // FirstShow clears the flag itself, so a window hidden to the tray and shown again does not
  // start a second time.
  if (fFirstShow) FirstShow();
  UpdateStatusPanels();
}

// Reached by the first exposure or by the timer of FirstShow, whichever comes first; the other
// finds fStartPending cleared. The start is queued, so that the pending paint comes before it.
void TMainForm::ScheduleStart() {
  if (!fStartPending) return;
  fStartPending = false;
  if (QWindow* window = windowHandle()) window->removeEventFilter(this);
  fStartDue = true;
  // A held start stays due, and ReleaseStart queues it later.
  if (!fStartHeld) QTimer::singleShot(0, this, [this] { StartWhenDue(); });
}

// If the window is not up yet, only the hold is lifted and ScheduleStart does the queuing when its
// time comes. If the start was due already, it is queued here.
void TMainForm::ReleaseStart() {
  if (!fStartHeld) return;
  fStartHeld = false;
  if (fStartDue) QTimer::singleShot(0, this, [this] { StartWhenDue(); });
}

void TMainForm::StartWhenDue() {
  // Both flags are tested again when the queued call arrives, and fStartDue is cleared, so the
  // start runs once however many calls were queued.
  if (!fStartDue || fStartHeld) return;
  fStartDue = false;
  // A window closed before its start does not start.
  if (!fTerminating && isVisible()) StartAfterShow();
}

// Three cases in order: a configured monitor, then a first start with no stored section, then the
// stored position. The first that applies ends the method.
void TMainForm::PlaceMainWindow() {
  if (QScreen* monitor = ConfiguredMonitor()) {
    MaximizeOnScreen(this, monitor);
    return;
  }
  // No place kept yet (the first start): maximised on the screen it is on.
  TRef<IConfiguration> config = fInstance->GetConfig();
  QScreen* here = screen() ? screen() : QGuiApplication::primaryScreen();
  if (config && here && !config->SectionExists("position", "MainWindow")) {
    MaximizeOnScreen(this, here);
    return;
  }
  LoadFormPosition(fInstance, "MainWindow", this, true);
}

QScreen* TMainForm::ConfiguredMonitor() const {
  int monitor = 0;
  if (TRef<IConfiguration> config = fInstance->GetConfig()) monitor = config->ReadInteger("gui", "MainWindow", "Monitor", 0);
  // A null result means that no particular monitor applies, and the callers go on without one.
  return ScreenOfMonitorSetting(monitor);
}

void TMainForm::WatchScreens() {
  auto changed = [this] {
    // One change of the screens can bring several signals; the first queues the work and the rest
    // fall into it, so ScreensChanged runs once for the lot.
    if (fScreensChangePending) return;
    fScreensChangePending = true;
    // Later, once the window system has moved the windows of a screen that went.
    QTimer::singleShot(0, this, [this] {
      fScreensChangePending = false;
      ScreensChanged();
    });
  };
  auto watch = [this, changed](QScreen* iScreen) {
    QObject::connect(iScreen, &QScreen::geometryChanged, this, changed);
    QObject::connect(iScreen, &QScreen::availableGeometryChanged, this, changed);
  };
  // The screens present now; one added later is watched from its screenAdded signal on.
  for (QScreen* screen : QGuiApplication::screens()) watch(screen);
  QObject::connect(qApp, &QGuiApplication::screenAdded, this, [watch, changed](QScreen* iScreen) {
    watch(iScreen);
    changed();
  });
  QObject::connect(qApp, &QGuiApplication::screenRemoved, this, changed);
}

void TMainForm::ScreensChanged() {
  // Before the first show the window is placed there anyway.
  if (fFirstShow || QGuiApplication::screens().isEmpty()) return;
  if (isMaximized()) {
    // Still where the monitor setting put it: back to that monitor when it
    // is another one now.  A window the operator maximised stays with the
    // window system.
    QScreen* monitor = ConfiguredMonitor();
    if (monitor && screen() != monitor) MaximizeOnScreen(this, monitor);
    return;
  }
  // A window that is not maximised keeps its place as far as the screens that are left allow.
  KeepFrameOnScreen(this);
}

void TMainForm::FirstShow() {
  fFirstShow = false;
  // Done here, at the first show, when the styles are settled and the buttons give their real size
  // hints.
  ApplyToolbarLook();
  PlaceMainWindow();
  if (fBrowserForm && fBrowserOptions.Contains(boSeparateWindow)) LoadFormPosition(fInstance, "Browser", fBrowserForm, false);
  // The rest waits until the window is on the screen (its exposure paints
  // it before the queued start runs), so that a long desktop loads with the
  // window in sight; a window that is never exposed (minimised at start)
  // starts a little later all the same.
  fStartPending = true;
  // The exposure is delivered to the native window and not to this widget, so the filter goes on
  // the window handle, which exists once the window is shown. ScheduleStart takes it off again.
  if (QWindow* window = windowHandle()) window->installEventFilter(this);
  QTimer::singleShot(StartWithoutPaintMs, this, [this] { ScheduleStart(); });
}

void TMainForm::StartAfterShow() {
  // The hook runs before anything is loaded or put on air.
  if (OnStart) OnStart();
  if (fInstance->GetOptions().Contains(goStartOnAir)) fInstance->SetOnAir(true);
  // The desktop: the last "-o" of the command line, else the default template.
  std::string desktop;
  // The bound i + 1 leaves out a trailing "-o" without a file. Each later hit overwrites the
  // earlier one: "-o a.qxd -o b.qxd" loads b.qxd.
  for (size_t i = 0; i + 1 < fParameters.size(); ++i)
    if (fParameters[i] == "-o") desktop = fParameters[i + 1];
  if (desktop.empty()) {
    const std::string standard = fInstance->GetRootFolder() + "standard.qxt";
    std::error_code ec;
    if (std::filesystem::exists(standard, ec)) desktop = standard;
  }
  if (fCartWall) fCartWall->FirstShow();
  if (!desktop.empty() && fEngine) {
    // Read on a worker and taken over in pieces, the window live meanwhile;
    // the rest of the start follows it.  An error of the start goes to the
    // log and its notice: no box waits.
    fDesktopLoad = std::make_unique<TDesktopStartLoad>(fEngine, desktop, [this, desktop](const std::string& iError) {
      if (!iError.empty())
        if (TRef<ILogger> logger = fInstance->GetLogger())
          logger->SystemLog(lcError, FormatMessageText(Translate("Error loading desktop %s: %s"), {desktop, iError}));
      UpdateCaption();
      StartAfterDesktop();
    });
    // The start goes on in the callback. Whatever has to follow the desktop belongs in
    // StartAfterDesktop, which both ways reach.
    return;
  }
  if (fBrowserForm && fBrowserForm->GetOptions().Contains(boAlwaysShowRecycleBin))
    // No desktop to load: the bin stands as it would after one.
    fBrowserForm->AddRecycleBinBrowser();
  StartAfterDesktop();
}

// The second half of the start, with the desktop in place. Recovery comes first, then the command
// line's playlists are picked, then the instance starts and its start-up actions run, and last,
// queued, the playlists load and errors are shown.
void TMainForm::StartAfterDesktop() {
  // After a run that did not end cleanly the desktop that was on air comes
  // back (the file keeps what the operator saved); from now on it is kept
  // for the next one.
  bool recovered = false;
  if (fEngine) {
    fDesktopRecovery = std::make_unique<TDesktopRecovery>(fInstance, fEngine);
    recovered = fDesktopRecovery->Restore();
    if (recovered) UpdateCaption();
  }
  if (fBrowserForm) {
    // After a crash the browsers come back as they were, not as the
    // desktop was last saved; from now on they are kept for the next one.
    fBrowserForm->RestoreRecoveryCopy();
    fBrowserForm->StartRecoveryCopy();
  }
  // Begun after the desktop and the browsers are restored, so what is kept from here on starts
  // from the restored state.
  if (fDesktopRecovery) fDesktopRecovery->Start();
  // The other files of the command line are playlists for the first playlist.
  std::vector<std::string> files;
  for (size_t i = 0; i < fParameters.size(); ++i) {
    if (fParameters[i] == "-o") {
      // Steps over the file name that belongs to "-o". From "a.m3u -o d.qxd b.m3u" the playlists
      // a.m3u and b.m3u remain; after a trailing "-o" the loop simply ends.
      ++i;
      continue;
    }
    files.push_back(fParameters[i]);
  }
  // The restored playlist is what was on air: the command line's playlists
  // do not replace it.
  if (recovered && !files.empty()) {
    if (TRef<ILogger> logger = fInstance->GetLogger())
      logger->SystemLog(lcInfo, Translate("The playlists of the command line are not loaded over the restored desktop."));
    files.clear();
  }
  // Kept as they change, not only at a clean exit.
  if (fOptions.Contains(mfoRememberPosition)) KeepFormPositionSaved(fInstance, "MainWindow", this);
  if (fBrowserForm && fBrowserOptions.Contains(boSeparateWindow))
    KeepFormPositionSaved(fInstance, "Browser", fBrowserForm);
  // The edit actions follow the focused playlist grid.
  fFocusConnection = QObject::connect(qApp, &QApplication::focusChanged, this, [this] { UpdateEditActions(); });
  UpdateEditActions();
  UpdateCaption();
  // Startup comes before the start-up actions, so these run on a started instance; the broadcast
  // below follows both.
  fInstance->Startup();
  RunStandardActions(salStartup);
  // Windows and plug-ins that watch every queue learn that the start-up
  // actions have run.
  if (TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher()) {
    TRef<IObservable> observable = Supports<IObservable>(fInstance);
    dispatcher->BroadcastMessage(
        TRef<IBaseMessage>(new TBaseMessage(observable ? observable->GetObjectID() : 0, "INSTANCE_STARTUP")));
  }
  // They load once the window is up, as "Open playlist..." loads: on a
  // worker behind a progress dialog, the window live meanwhile.  Errors of
  // the start, theirs included, are said once after that.
  QTimer::singleShot(0, this, [this, files] {
    auto sayErrors = [this] {
      // A window that closed meanwhile says nothing more.
      if (isVisible()) RunGUICommand([this] { ShowInitializationErrors(this, fInstance); });
    };
    // Nothing to load: the errors gathered so far are shown at once. Otherwise they wait for the
    // load's callback, so that those of the playlists are among them.
    if (files.empty() || !fEngine || fEngine->GetPlaybackControlCount() == 0) {
      fStarted = true;
      sayErrors();
      return;
    }
    RunGUICommand([&] {
      // Held in a member because the load goes on after this call returns; closeEvent cancels it
      // and the destructor frees it.
      fStartLoad = std::make_unique<TNamedPlaylistLoad>(fInstance, TRef<IPlaylist>(fEngine->GetPlaybackControl(0)),
                                                        files, Translate("Open Playlist"),
                                                        [sayErrors](bool) { sayErrors(); });
    });
    // Set once the load has begun, not when it is finished.
    fStarted = true;
  });
}

// Used at the start and from the destructor, so an error goes to the log: a box would hold up the
// start, and an exception that left the destructor would end the program.
void TMainForm::RunStandardActions(TStandardActionList iKind) {
  TRef<IActionList> list = LoadDefaultActionList(fInstance, iKind);
  if (!list) return;
  try {
    list->Execute(MainWindowActionsPlaylist, 0);
  } catch (const std::exception& e) {
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcError, e.what());
  }
}

void TMainForm::UpdateCaption() {
  std::string caption;
  // A configured caption replaces the whole title, product and file name included.
  if (TRef<IConfiguration> config = fInstance->GetConfig()) caption = config->ReadString("gui", "MainWindow", "FullCaption", "");
  if (caption.empty()) {
    std::string file = fEngine ? fEngine->GetDesktopFilename() : std::string();
    caption = std::string(ProductName) + " - " + (file.empty() ? Translate("(untitled)") : file);
  }
  setWindowTitle(QString::fromStdString(caption));
}

void TMainForm::LoadDesktop(const std::string& iFilename) {
  try {
    fEngine->LoadDesktop(iFilename);
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
  }
  // Done after a failure too, since the title shows whatever file name the engine has now.
  UpdateCaption();
}

// True only when the desktop is on disk. QuerySaveDesktop passes the result on, so a failed or
// cancelled save stops the close or the new desktop that asked for it. A desktop without a file
// name goes to the dialog.
bool TMainForm::SaveDesktop() {
  if (fEngine->GetDesktopFilename().empty()) return SaveDesktopAs();
  try {
    fEngine->SaveDesktop();
    return true;
  } catch (const std::exception& e) {
    // Closing would lose the desktop: say why it stays open.
    ShowErrorMessage(e.what());
    return false;
  }
}

bool TMainForm::SaveDesktopAs() {
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate("Save Desktop");
  request.Filter = GetDesktopSaveFilter();
  request.FileName = fEngine->GetDesktopFilename();
  request.DefaultExtension = ".qxd";
  const TFileDialogAnswer answer =
      RunFileDialogInKeptFolder(fInstance->GetConfig(), ddSaveDesktop, request, fInstance->GetRootFolder());
  // Cancelling counts as not saved.
  if (!answer.Accepted) return false;
  try {
    fEngine->SaveDesktopAs(answer.Files[0]);
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
    return false;
  }
  UpdateCaption();
  return true;
}

// True means the caller may go on and replace or close the desktop; it does not mean that it was
// saved. An unmodified desktop, or the confirmation switched off, goes on without a question.
bool TMainForm::QuerySaveDesktop() {
  if (!fEngine || !fEngine->GetModified() || !fOptions.Contains(mfoSaveConfirmation)) return true;
  // A desktop still loading is only part of its file: never saved over it.
  if (DesktopLoading()) return true;
  const std::string file = fEngine->GetDesktopFilename();
  const std::string question = file.empty() ? Translate("Desktop has been modified. Save it?")
                                            : FormatMessageText(Translate("Save changes to %s?"), {file});
  const int answer = MessageDlgEx(question, mtConfirmation, Translate("Confirmation"),
                                  {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
  // The answer is the index of the button: 0 Yes saves and returns that result, 1 No goes on
  // without saving, 2 Cancel stops.
  if (answer == 2) return false;
  if (answer == 1) return true;
  return SaveDesktop();
}

void TMainForm::CloseForTermination() {
  // Set before close(), whose closeEvent asks CloseQuery: the flag skips the questions and the
  // password. It also keeps a start that is still queued from running.
  fTerminating = true;
  close();
}

// Asks in the order playing players, unsaved desktop, shutdown password; the first refusal keeps
// the window open. As the password comes last, a desktop saved on the way stays saved even when
// the password is refused.
bool TMainForm::CloseQuery() {
  if (fTerminating) return true;
  if (fOptions.Contains(mfoCloseConfirmation)) {
    bool playing = false;
    // Looks through the players of all playlists and stops at the first that plays or fades; a
    // paused or stopped one does not hold up the exit.
    for (int32_t i = 0; fEngine && i < fEngine->GetPlaybackControlCount() && !playing; ++i)
      if (TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i))
        for (int32_t j = 0; j < control->GetPlayerCount() && !playing; ++j)
          if (TRef<IPlayerControl> player = control->GetPlayer(j)) {
            const TPlayerState state = player->GetState();
            playing = state == psPlaying || state == psFading;
          }
    if (playing && !ConfirmDlg(Translate("At least one player is playing. Exit anyway?"), false)) return false;
  }
  if (!QuerySaveDesktop()) return false;
  std::string shutdown;
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    shutdown = config->ReadPassword("passwords", "Passwords", "Shutdown", "");
  return TPasswordCheckForm::CheckPassword(shutdown);
}

void TMainForm::closeEvent(QCloseEvent* iEvent) {
  if (!CloseQuery()) {
    iEvent->ignore();
    return;
  }
  iEvent->accept();
  // The command line's desktop and playlists still loading are not waited for.
  fDesktopLoad.reset();
  // Cancelled but kept: the object itself goes in the destructor.
  if (fStartLoad) fStartLoad->Cancel();
  // A clean end: what the operator chose to keep is in the desktop.
  if (fBrowserForm) fBrowserForm->DropRecoveryCopy();
  if (fDesktopRecovery) fDesktopRecovery->Drop();
  // The windows are hidden, not freed; they and the engine last until the destructor.
  HideOwnWindows();
}

void TMainForm::LoadToolWindows() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  fToolWindows = CreatePassiveList<TToolWindowList>(fInstance);
  try {
    // A bad entry in the configuration goes to the log, and the tool windows the list holds by
    // then are still placed.
    fToolWindows->SetConfig(config->ReadMultiSectionValues("screenobjects", "ScreenObject"));
  } catch (const std::exception& e) {
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcError, e.what());
  }
  // Placed from the last entry to the first, then sorted below, so fPlacedToolWindows ends in the
  // order of the list's indices. Disabled entries and those without a form are left out, which
  // leaves gaps in the numbers.
  for (int32_t i = fToolWindows->GetCount() - 1; i >= 0; --i) {
    TRef<IToolWindow> entry = Supports<IToolWindow>(fToolWindows->GetListItem(i));
    if (!entry || !entry->GetEnabled() || !entry->GetForm()) continue;
    TBaseToolWindowForm* form = entry->GetForm();
    form->setProperty("tag", int(i));
    // Placed and made active before it is shown, so it does not appear first at another spot.
    PlaceToolWindow(form);
    form->SetActive(true);
    form->SetOnRunControlPanel([this](TBaseToolWindowForm*, const TGUID& iPage) { RunControlPanel(iPage); });
    form->show();
    fPlacedToolWindows.emplace_back(int(i), form);
  }
  std::sort(fPlacedToolWindows.begin(), fPlacedToolWindows.end());
}

// The index is that of the tool window list and not a position in the vector; an entry that was
// not placed gives null.
TBaseToolWindowForm* TMainForm::PlacedToolWindow(int iIndex) const {
  for (const auto& [index, form] : fPlacedToolWindows)
    if (index == iIndex) return form;
  return nullptr;
}

void TMainForm::ReleaseToolWindows() {
  for (const auto& [index, form] : fPlacedToolWindows) {
    // The forms come from the list's entries. They are hidden and taken out of their parent before
    // the list is let go, so that Qt's deletion of children does not reach them as well.
    form->hide();
    form->setParent(nullptr);
  }
  fPlacedToolWindows.clear();
  fToolWindows = nullptr;
}

void TMainForm::HideOwnWindows() {
  // The desktop's windows of their own go with it: left visible, they would
  // keep the program's event loop running after its main window closed.
  std::vector<QWidget*> windows{fLogViewerForm, fMixEditor};
  if (fBrowserForm && fBrowserOptions.Contains(boSeparateWindow)) windows.push_back(fBrowserForm);
  if (fCartWall) {
    if (fCartWall->Standalone()) windows.push_back(fCartWall->Form());
    windows.push_back(fCartWall->LiquidCartwall());
  }
  // Entries may be null, and a form that is embedded in another window is no window of its own and
  // goes with its host.
  for (QWidget* window : windows)
    if (window && window->isWindow()) window->hide();
}

void TMainForm::resizeEvent(QResizeEvent* iEvent) {
  QMainWindow::resizeEvent(iEvent);
  UpdateStatusPanels();
}

void TMainForm::changeEvent(QEvent* iEvent) {
  QMainWindow::changeEvent(iEvent);
  // Without the tray icon, that is without the option or a tray, minimising stays what the window
  // system makes of it.
  if (iEvent->type() != QEvent::WindowStateChange || !fTrayIcon) return;
  if (isMinimized()) {
    fTrayIcon->show();
    // Hidden in the next turn of the event loop, not in the middle of the state change. The icon
    // is shown first, so there is a way back.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

// Serves several watched objects: the native window for the first exposure, the status labels for
// double clicks, and the windows passed to FollowVisibility for their ticks. Only the handled
// double clicks are swallowed; the rest goes on to its target.
bool TMainForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (fStartPending && iEvent->type() == QEvent::Expose && iWatched == windowHandle() && windowHandle()->isExposed())
    ScheduleStart();
  if ((iEvent->type() == QEvent::Show || iEvent->type() == QEvent::Hide) && iWatched != fLogPanel &&
      iWatched != fClockPanel) {
    // After the change is complete: the event comes while it is made.
    QMetaObject::invokeMethod(this, [this] { UpdateActionStates(); }, Qt::QueuedConnection);
  }
  if (iEvent->type() == QEvent::MouseButtonDblClick) {
    // The log line opens the whole log; the clock the internal time.
    if (iWatched == fLogPanel && fLogViewerForm) {
      fLogViewerForm->setVisible(!fLogViewerForm->isVisible());
      return true;
    }
    if (iWatched == fClockPanel) {
      RunGUICommand([this] {
        ShowAdjustTimeDialog(this, fInstance);
        // A new correction moves the turns of the second.
        UpdateClock();
      });
      return true;
    }
  }
  return QMainWindow::eventFilter(iWatched, iEvent);
}

void TMainForm::UpdateStatusPanels() {
  // Show and resize events can come before Create has made the labels.
  if (!fClockPanel) return;
  fClockPanel->setFixedWidth(ClockPanelWidth);
  // Limits the log label, so that a long line cannot widen the window: with a status bar of 640
  // pixels it gets at most 540, of which the clock needs 80 of the other 100.
  fLogPanel->setMaximumWidth(std::max(0, statusBar()->width() - LogPanelReserve));
}

void TMainForm::UpdateClock() {
  const TDateTime now = fInstance->FakeNow();
  try {
    const QString text = QString::fromStdString(FormatDateTimeEx(fClockFormat, now));
    // Compared first, so the label is painted only when the text differs; with a format without
    // seconds that is once a minute.
    if (fClockPanel->text() != text) fClockPanel->setText(text);
  } catch (const std::exception&) {
    // A bad format leaves the clock as it was.
  }
  // The next turn of the second, on the instance's clock (which the time
  // correction may shift from the system's).
  tiClock->start(fClockShowsFractions ? 100 : MillisecondsToNextSecond(now));
}

void TMainForm::FollowVisibility(QWidget* iWindow) {
  if (iWindow) iWindow->installEventFilter(this);
}

// Only the grid itself having the focus counts. While a dialog or another window has it the result
// is null, so handlers that open a dialog ask for the grid first.
TPlaybackTreeView* TMainForm::GetFocusedGrid() const {
  for (TPlaybackForm* window : fPlaybackForm)
    if (window && window->TreeView() && window->TreeView()->hasFocus()) return window->TreeView();
  return nullptr;
}

// The edit actions need a grid to work on. The remote file action is missing from the list of
// names but is reached through the entries of the Insert menu, as are the item classes.
void TMainForm::UpdateEditActions() {
  const bool focused = GetFocusedGrid() != nullptr;
  for (const char* name : {"acDeleteItem", "acProperties", "tbInsert", "acInsertFiles", "acInsertPlaylist",
                           "acInsertContainer", "acVoiceTracking"})
    if (QAction* action = Action(name)) action->setEnabled(focused);
  if (mnuInsert)
    for (QAction* entry : mnuInsert->actions())
      if (!entry->isSeparator()) entry->setEnabled(focused);
}

// Browser items go to the first playlist. The top is the control's next index; the current
// position is the first grid's insertion point; the end takes over when the grid has no such point
// or another position was asked for.
void TMainForm::BrowserInsert(QObject* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
  if (!fEngine || fEngine->GetPlaybackControlCount() == 0 || !iItems) return;
  TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(0);
  if (!control) return;
  if (iPosition == ipDefault) {
    // Shift: the top of what is still to come; otherwise where the grid points.
    iPosition = QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier) ? ipTop : ipCurrent;
  }
  if (iPosition == ipTop) {
    control->InsertList(control->GetNextIndex(), TRef<IBaseList>(iItems), true);
    return;
  }
  if (iPosition == ipCurrent && !fPlaybackForm.empty() && fPlaybackForm[0]->TreeView()) {
    TInsertionPoint point = fPlaybackForm[0]->TreeView()->GetCurrentInsertionPoint();
    if (point.Success && point.List) {
      point.List->InsertList(point.Index, TRef<IBaseList>(iItems), true);
      return;
    }
  }
  // The end of the playlist gets a clone, while the two ways above hand over the browser's list
  // itself.
  if (TRef<IBaseList> clone = Supports<IBaseList>(iItems->Clone(true)))
    control->InsertList(control->GetCount(), clone, true);
}

// Runs in the GUI thread for each message of the queue. Types not named here are passed over, and
// the amount of data is checked before it is read.
void TMainForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "ENGINE_CHANGE") {
    UpdateCaption();
  } else if (type == "LOGGER_SYSTEMLOG") {
    if (iMessage->GetDataCount() < 2) return;
    const int64_t category = iMessage->GetData(0).AsInteger();
    // The range is tested before the cast, so a number outside the enum never reaches the set.
    // Categories not chosen for the status bar are left out.
    if (category < 0 || category > int64_t(lcUnknown) || !fLogCategories.Contains(TLogCategory(category))) return;
    std::string time;
    try {
      time = FormatDateTimeEx(fClockFormat, fInstance->FakeNow());
    } catch (const std::exception&) {
    }
    fLogPanel->setText(QString::fromStdString(time + ": " + iMessage->GetData(1).AsString()));
  } else if (type == "EXECUTE") {
    // Remote control sends its commands this way, as text.
    if (iMessage->GetDataCount() > 0) ExecuteCommand(iMessage->GetData(0).AsString());
  } else if (type == "EDIT_PLAYLISTITEM") {
    // Data: the item, its metadata (a grid pointer cannot travel in a
    // message: the grid that shows the item stands in for the one asking).
    if (iMessage->GetDataCount() < 1) return;
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
    if (!item) return;
    TRef<IPlaylistItemMetadata> metadata;
    if (iMessage->GetDataCount() > 1) metadata = Supports<IPlaylistItemMetadata>(iMessage->GetData(1).AsInterface());
    // The grid that shows the entry steps the dialog through its siblings.
    TPlaybackTreeView* grid = nullptr;
    // The first grid that shows the item is taken; with none the dialog opens without previous and
    // next.
    for (TPlaybackForm* window : fPlaybackForm)
      if (!grid && window && window->TreeView() &&
          window->TreeView()->GetNodeOfListItem(TRef<IInterface>(item.get())) >= 0)
        grid = window->TreeView();
    RunGUICommand([&] { EditItem(item, metadata, grid); });
  }
}

namespace {

void ShowMessageBox(const std::string& iText) {
  MessageDlgEx(iText, mtInformation, {}, {Translate("OK")}, 0, 0);
}

}  // namespace

// Commands are compared whole and case counts; one that fits nothing is ignored.
void TMainForm::ExecuteCommand(const std::string& iCommand) {
  if (iCommand == "BUGREPORT") {
    GenerateBugReport();
  } else if (iCommand == "BROWSER SHOW") {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(true);
  } else if (iCommand == "BROWSER HIDE") {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(false);
  } else if (iCommand == "BROWSER SHOW/HIDE") {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(!fBrowserShowHideControl->isVisible());
  } else if (iCommand == "VT OPEN") {
    // Goes through the action, so the command is bound by the same conditions as the button: it
    // must be enabled and a grid must have the focus.
    if (QAction* action = Action("acVoiceTracking"); action && action->isEnabled() && GetFocusedGrid()) action->trigger();
  } else if (iCommand == "LAME_MISSING_NOTIFY" && !fLameNotified) {
    // Said once in the life of the window. A repeated command fails the test of this branch, falls
    // to the pattern below and matches nothing there.
    fLameNotified = true;
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    ShowMessageBox(Translate("Error: LAME MP3 encoder (lame.exe) not found.") + "\r\n\r\n" +
                   Translate("This software does not ship with any code protected by the MP3 patents.") + "\r\n\r\n" +
                   FormatMessageText(Translate("In order to create files or streams in MP3 format, you must download "
                                               "lame.exe and copy it into the program folder (%s)."),
                                     {folder}) +
                   "\r\n\r\n" +
                   Translate("Do so at your own risk. Please check the legal requirements of using the MP3 format in "
                             "your country."));
  } else {
    static const std::regex showMessage("^SHOWMESSAGE (.*)");
    std::smatch match;
    // "SHOWMESSAGE Hello" shows "Hello". The whole command has to match, and the dot does not take
    // line breaks, so a text of several lines is not shown.
    if (std::regex_match(iCommand, match, showMessage)) ShowMessageBox(match[1].str());
  }
}

}  // namespace tessaron
