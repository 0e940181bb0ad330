/*
 * Runs the main window from construction to shutdown: it owns the playback engine, opens a
 * playlist window for each playback control with a deck per player, and surrounds them with tool
 * bar, status bar, browser and log viewer. Create() has to run before the window is shown, because
 * the first showEvent() leads to FirstShow(), which may load a desktop through the engine and then
 * runs the start-up actions. Observed objects report through fMessageQueue to ProcessMessage(),
 * which refreshes the caption or log line or passes a command to ExecuteCommand(). Closing is
 * decided by CloseQuery(), while the actual teardown waits for the destructor.
 */
#include "gui/MainForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <filesystem>
#include <regex>

#include "app/InstanceHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TimeHelpers.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/AdjustTimeDialog.h"
#include "gui/BrowserHost.h"
#include "gui/CartWallForm.h"
#include "gui/EventSchedulerEditor.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/OrdinaryPlayerDeck.h"
#include "gui/PlaybackTreeView.h"
#include "gui/PlaylistWindow.h"
#include "gui/ProgressPanel.h"
#include "gui/SystemLogViewer.h"
#include "gui/TimeToolWindows.h"
#include "interfaces/Actions.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "playout/PlaybackEngine.h"

namespace tessaron {

namespace {

// In pixels. It has to stay below LogPanelReserve, which makes room for the clock: 100 - 80 leaves
// 20 pixels of slack.
constexpr int ClockPanelWidth = 80;
// The part of the status bar's width that is not the log panel.
constexpr int LogPanelReserve = 100;

// A window another part of the program provides and that is not here yet.
void MarkNotAvailable(QAction* iAction) {
  // The tooltip is built from the action's current text, so the caption must be set before this
  // call.
  iAction->setEnabled(false);
  iAction->setToolTip(QString::fromStdString(
      FormatMessageText(Translate("%s: not available in this version"), {iAction->text().toStdString()})));
}

}  // namespace

// Stores the instance and nothing more; the real setup is in Create(), and fCreated tells the
// destructor whether that ever ran.
TMainForm::TMainForm(const TRef<IInstanceData>& iInstance) : QMainWindow(nullptr), fInstance(iInstance) {
  setObjectName("MainForm");
  // A close only hides the window, so the shutdown in the destructor runs when the object itself
  // is deleted.
  setAttribute(Qt::WA_DeleteOnClose, false);
}

// Undoes Create() in an order that keeps each object alive as long as something else still uses
// it: observers first, then the shutdown actions, then the windows, and the engine last.
TMainForm::~TMainForm() {
  // Without Create() there are no hooks, observers or windows to remove, and the shutdown actions
  // must not run either.
  if (!fCreated) return;
  PlaylistGridDialogs().EventList = nullptr;
  SetAdjustTimeDialogRunner({});
  if (fMessageQueue) {
    // The handle comes from the queue, so the three observed objects are unsubscribed while the
    // queue still exists. Its handler captures this window, which is why the queue goes before the
    // members that handler uses.
    const TMessageHandle handle = fMessageQueue->GetHandle();
    if (TRef<IObservable> engine = Supports<IObservable>(fEngine)) engine->RemoveObserver(handle);
    if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) remote->RemoveObserver(handle);
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->RemoveObserver(handle);
    fMessageQueue.reset();
  }
  // The shutdown actions run while the engine, playlist windows and decks are all still there;
  // deleting the windows starts only after this.
  RunStandardActions(salShutdown);
  fInstance->Shutdown();
  delete fLogViewerForm;
  fLogViewerForm = nullptr;
  if (fBrowserForm) {
    // The plug-in comes from the browser form, so the engine has to let go of it before the form
    // is deleted.
    if (fEngine) fEngine->RemoveDesktopPlugin(fBrowserForm->GetDesktopPlugin());
    delete fBrowserForm;
    fBrowserForm = nullptr;
  }
  delete fProgressPanel;
  fProgressPanel = nullptr;
  fCartWall.reset();
  for (size_t i = 0; i < fPlaybackForm.size(); ++i) {
    // Decks go before their playlist window. Had a deck been placed inside that window, deleting
    // the window first would destroy the deck too and leave a dangling pointer in fPlayer.
    for (TBasePlayerForm* deck : fPlayer[i]) delete deck;
    fPlayer[i].clear();
    delete fPlaybackForm[i];
  }
  fPlaybackForm.clear();
  fPlayerCount = 0;
  // Finalised only now, since the decks and playlist windows were built on the engine's controls
  // and players.
  if (fEngine) fEngine->Finalize();
  fEngine = nullptr;
}

// Finds an action by object name among this window's descendants, so the names given in
// BuildToolBar() serve as keys. A name without a match gives null.
QAction* TMainForm::Action(const char* iName) const { return findChild<QAction*>(QString::fromLatin1(iName)); }

// Builds the parts in order of dependency: engine, message queue, options, then the windows made
// from the engine's controls. BuildToolBar() comes after the cart wall and browser options because
// it decides from them which buttons to show.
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

  // These built-in sets are handed to FromConfig() below and simply stay in force when there is no
  // configuration object.
  fOptions = TMainFormOptions::FromBits(DefaultMainFormOptionBits);
  fLogCategories = TLogCategories{lcInfo, lcError, lcWarning};
  fBrowserOptions = DefaultBrowserOptions;
  if (config) {
    fOptions = TEnumSet<TMainFormOptions>::FromConfig(config, "gui", "MainWindow", fOptions);
    fClockFormat = config->ReadString("gui", "General", "ClockFormat", "tt");
    fLogCategories = TEnumSet<TLogCategories>::FromConfig(config, "gui", "LogStatusbar", fLogCategories);
    fBrowserOptions = ReadBrowserOptions(fInstance);
  }

  // Has to be loaded before BuildToolBar(), which turns this list into the entries of the Actions
  // menu.
  fMenuActions = LoadDefaultActionList(fInstance, salMenu);

  const int32_t controls = fEngine->GetPlaybackControlCount();
  // A negative count is raised to 0, since casting it to size_t would ask for a huge vector. Both
  // vectors use the engine's control index, so fPlayer[1] holds the decks that belong to
  // fPlaybackForm[1].
  fPlaybackForm.assign(size_t(std::max(0, controls)), nullptr);
  fPlayer.assign(fPlaybackForm.size(), {});
  for (int32_t i = 0; i < controls; ++i) {
    TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i);
    auto* window = new TPlaybackForm(nullptr, control, fInstance);
    window->setObjectName(QString("PlaybackForm%1").arg(i));
    // Stored before PlacePlaylist() is called, because that method receives only the index. The
    // deck below is likewise added to fPlayer before PlacePlayer().
    fPlaybackForm[size_t(i)] = window;
    PlacePlaylist(i);
    window->show();
    // A null control still gets its window but no decks.
    const int32_t players = control ? control->GetPlayerCount() : 0;
    for (int32_t j = 0; j < players; ++j) {
      TOrdinaryPlayerForm* deck = TOrdinaryPlayerForm::Create(nullptr, control, control->GetPlayer(j), fInstance);
      deck->setObjectName(QString("Player%1_%2").arg(i).arg(j));
      fPlayer[size_t(i)].push_back(deck);
      PlacePlayer(i, j);
      deck->show();
      // Counts across all controls: two controls with two and three players end at 5.
      ++fPlayerCount;
    }
  }

  fCartWall = std::make_unique<TCartWallHost>(this, fEngine, fInstance);
  // A host without a form is dropped, so from here on a non-null fCartWall means there is a cart
  // wall to show, which also decides whether its button appears.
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
  if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(fBrowserOptions.Contains(boVisibleAtStartup));
  fEngine->AddDesktopPlugin(fBrowserForm->GetDesktopPlugin());

  BuildToolBar();

  // Status bar: the latest log line and the clock.
  fLogPanel = new QLabel(this);
  fLogPanel->setObjectName("LogPanel");
  fClockPanel = new QLabel(this);
  fClockPanel->setObjectName("ClockPanel");
  fClockPanel->setAlignment(Qt::AlignCenter);
  // The stretch factor of 1 gives the log line the spare width, while the permanent widget keeps
  // the clock at the right-hand end.
  statusBar()->addWidget(fLogPanel, 1);
  statusBar()->addPermanentWidget(fClockPanel);
  statusBar()->setVisible(fOptions.Contains(mfoStatusBar));
  // QLabel has no double-click signal, so eventFilter() watches both panels for one.
  fLogPanel->installEventFilter(this);
  fClockPanel->installEventFilter(this);
  tiClock = new QTimer(this);
  // Ten updates a second, so a new second appears on the clock within about 100 ms.
  tiClock->setInterval(100);
  QObject::connect(tiClock, &QTimer::timeout, this, [this] { UpdateClock(); });
  tiClock->start();

  // The notification-area icon stands in for the minimised window.
  if (fOptions.Contains(mfoMinimizeToTray) && QSystemTrayIcon::isSystemTrayAvailable()) {
    // The icon is only created here; changeEvent() shows it when the window is minimised. If the
    // option is off or the system has no tray, no icon is made and a minimised window is not
    // hidden.
    fTrayIcon = new QSystemTrayIcon(windowIcon(), this);
    fTrayIcon->setToolTip(MainWindowTitle);
    QObject::connect(fTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason iReason) {
      if (iReason != QSystemTrayIcon::DoubleClick) return;
      showNormal();
      activateWindow();
      fTrayIcon->hide();
    });
  }

  // The cast is unchecked and relies on this form class creating a TSystemLogViewerForm. The
  // viewer exists from the start but stays hidden until the System Log action or a double click on
  // the log line toggles it.
  fLogViewerForm =
      static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(nullptr, fInstance));
  fLogViewerForm->hide();

  // Subscribing comes last because ProcessMessage() writes to fLogPanel, which has to exist before
  // the first log message arrives.
  const TMessageHandle handle = fMessageQueue->GetHandle();
  if (TRef<IObservable> observable = Supports<IObservable>(fEngine)) observable->AddObserver(handle);
  if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) remote->AddObserver(handle);
  if (TRef<ILogger> logger = fInstance->GetLogger()) logger->AddObserver(handle);
}

// Creates the actions first, then the menus, then the buttons, and settles visibility at the end.
// Popup modes can be set only after the actions are on the bar, since widgetForAction() knows no
// button for them earlier.
void TMainForm::BuildToolBar() {
  tbMain = new QToolBar(this);
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto add = [this](const char* iName, const char* iCaption, const std::function<void()>& iHandler) {
    auto* action = new QAction(QString::fromStdString(Translate(iCaption)), this);
    action->setObjectName(iName);
    // The handler is captured by value because the reference parameter ends with this call while
    // the connection lives on.
    if (iHandler) QObject::connect(action, &QAction::triggered, this, [iHandler] { RunGUICommand(iHandler); });
    return action;
  };
  QAction* acNew = add("acNew", "New", [this] {
    // A false result means the user cancelled or the save failed, and the current desktop is then
    // kept.
    if (QuerySaveDesktop()) fEngine->NewDesktop();
  });
  QAction* acOpenDesktop = add("acOpenDesktop", "Open desktop", [this] {
    const QString file = QFileDialog::getOpenFileName(this, QString::fromStdString(Translate("Open Desktop")));
    // The file is chosen before the question about saving, so cancelling the file dialog never
    // leads to that question.
    if (!file.isEmpty() && QuerySaveDesktop()) LoadDesktop(file.toStdString());
  });
  acOpenDesktop->setShortcut(QKeySequence("Ctrl+O"));
  QAction* acSaveDesktop = add("acSaveDesktop", "Save", [this] { SaveDesktop(); });
  acSaveDesktop->setShortcut(QKeySequence("Ctrl+S"));
  QAction* acSaveAs = add("acSaveAs", "Save desktop as...", [this] { SaveDesktopAs(); });
  acSaveAs->setShortcut(QKeySequence("Ctrl+T"));
  QAction* acDeleteItem = add("acDeleteItem", "Delete", [this] {
    if (TPlaybackTreeView* grid = GetFocusedGrid()) grid->DeleteSelectedItems();
  });
  acDeleteItem->setShortcut(QKeySequence("Shift+Del"));
  // An empty handler leaves the action unconnected. acActions does its work through its menu, and
  // the others created this way are disabled by MarkNotAvailable() below.
  QAction* acInsertFiles = add("acInsertFiles", "Insert", {});
  QAction* acProperties = add("acProperties", "Edit", {});
  QAction* acEvents = add("acEvents", "Events", {});
  QAction* acActions = add("acActions", "Actions", {});
  QAction* acCartWall = add("acCartWall", "Cartwall", [this] {
    if (fCartWall) fCartWall->ToggleVisible();
  });
  QAction* acMixEditor = add("acMixEditor", "Mix Editor", {});
  QAction* acVoiceTracking = add("acVoiceTracking", "VT", {});
  QAction* acBrowser = add("acBrowser", "Browser", [this] {
    // Toggles fBrowserShowHideControl rather than the browser form, just as the BROWSER commands
    // in ExecuteCommand() do.
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(!fBrowserShowHideControl->isVisible());
  });
  acBrowser->setCheckable(true);
  QAction* acDatabase = add("acDatabase", "Database", {});
  QAction* acControlPanel = add("acControlPanel", "Control Panel", {});
  acControlPanel->setShortcut(QKeySequence("Ctrl+Alt+X"));
  QAction* acSystemLog = add("acSystemLog", "System Log", [this] {
    if (fLogViewerForm) fLogViewerForm->setVisible(!fLogViewerForm->isVisible());
  });
  acSystemLog->setCheckable(true);
  QAction* acAbout = add("acAbout", "", {});
  // Set here because the caption needs the window title filled in, and before MarkNotAvailable()
  // copies the text into the tooltip.
  acAbout->setText(QString::fromStdString(FormatMessageText(Translate("About %s..."), {MainWindowTitle})));

  // Windows of parts of the program that are not built yet.
  for (QAction* action : {acInsertFiles, acProperties, acEvents, acMixEditor, acVoiceTracking, acDatabase,
                          acControlPanel, acAbout})
    MarkNotAvailable(action);
  // These three are hidden as well as disabled, and the skin settings further down cannot bring
  // them back.
  acMixEditor->setVisible(false);
  acVoiceTracking->setVisible(false);
  acDatabase->setVisible(false);
  acCartWall->setVisible(fCartWall != nullptr);

  mnuActions = new QMenu(this);
  mnuActions->setObjectName("mnuActions");
  if (fMenuActions) {
    const int32_t count = fMenuActions->GetCount();
    for (int32_t i = 0; i < count; ++i) {
      TRef<IAction> item = fMenuActions->GetItem(i);
      if (!item) continue;
      // A dummy action stands for a separator line and gets no entry of its own.
      if (Supports<IDummyAction>(item)) {
        mnuActions->addSeparator();
        continue;
      }
      // The title takes precedence; the caption is used only when the title is empty.
      std::string caption = item->GetTitle();
      if (caption.empty()) caption = item->GetCaption();
      QAction* entry = mnuActions->addAction(QString::fromStdString(caption));
      QObject::connect(entry, &QAction::triggered, this, [item] {
        // An exception must not escape from a slot into Qt's event loop, which does not support
        // that, so a failing action ends in an error box instead.
        try {
          item->Execute(-1, 0);
        } catch (const std::exception& e) {
          ShowErrorMessage(FormatMessageText(Translate("Error executing action: %s"), {e.what()}));
        }
      });
    }
  }
  acActions->setMenu(mnuActions);
  // With no entries the button is disabled, and the next line then hides it too.
  acActions->setEnabled(!mnuActions->actions().isEmpty());
  acActions->setVisible(acActions->isEnabled());

  mnuAbout = new QMenu(this);
  mnuAbout->setObjectName("mnuAbout");
  mnuAbout->addAction(acControlPanel);
  mnuAbout->addAction(acSystemLog);
  mnuAbout->addSeparator();
  mnuAbout->addAction(acAbout);

  tbMain->addAction(acNew);
  auto* mnuOpen = new QMenu(this);
  mnuOpen->setObjectName("mnuOpen");
  mnuOpen->addAction(acOpenDesktop);
  acOpenDesktop->setMenu(mnuOpen);
  tbMain->addAction(acOpenDesktop);
  auto* mnuSave = new QMenu(this);
  mnuSave->setObjectName("mnuSave");
  mnuSave->addAction(acSaveDesktop);
  mnuSave->addAction(acSaveAs);
  acSaveDesktop->setMenu(mnuSave);
  tbMain->addAction(acSaveDesktop);
  // Separators are named so that Action() can find them for the visibility rules below. They
  // belong to the tool bar, but findChild() searches nested children as well.
  tbMain->addSeparator()->setObjectName("tbSeparator0");
  tbMain->addAction(acInsertFiles);
  tbMain->addAction(acProperties);
  tbMain->addAction(acDeleteItem);
  tbMain->addSeparator()->setObjectName("tbSeparator1");
  tbMain->addAction(acEvents);
  tbMain->addAction(acActions);
  tbMain->addAction(acCartWall);
  tbMain->addAction(acMixEditor);
  tbMain->addAction(acVoiceTracking);
  tbMain->addAction(acBrowser);
  tbMain->addAction(acDatabase);
  tbMain->addSeparator()->setObjectName("tbSeparator2");
  QAction* tbAbout = add("tbAbout", "PELLADO", [this] {
    if (QWidget* button = tbMain->widgetForAction(Action("tbAbout")))
      mnuAbout->popup(button->mapToGlobal(QPoint(0, button->height())));
  });
  tbAbout->setMenu(mnuAbout);
  tbMain->addAction(tbAbout);
  // The About and Actions buttons open their menu wherever they are clicked. Open and Save get a
  // separate arrow for the menu, so a click on the button itself still triggers its action.
  for (QAction* action : tbMain->actions())
    if (auto* button = qobject_cast<QToolButton*>(tbMain->widgetForAction(action)); button && action->menu())
      button->setPopupMode(action == tbAbout || action == acActions ? QToolButton::InstantPopup
                                                                     : QToolButton::MenuButtonPopup);
  acEvents->setVisible(fEngine->GetPlaybackControlCount() > 0);
  acBrowser->setEnabled(fBrowserOptions.Contains(boToolbarButton));
  acBrowser->setVisible(acBrowser->isEnabled());
  // The separator is pointless when none of the three buttons is visible. QAction::isVisible()
  // reports the action's own flag, so it is meaningful even before the window is on screen.
  if (QAction* separator = Action("tbSeparator2"))
    separator->setVisible(acActions->isVisible() || acCartWall->isVisible() || acEvents->isVisible());
  // The skin may hide buttons; it never shows one the modules hid.
  if (TRef<IConfiguration> config = fInstance->GetConfig()) {
    // Each pair maps a key in the skin's Toolbar section to the object name of the action it
    // controls.
    static const std::pair<const char*, const char*> keys[] = {
        {"ShowNew", "acNew"},           {"ShowOpen", "acOpenDesktop"},      {"ShowSave", "acSaveDesktop"},
        {"ShowInsert", "acInsertFiles"}, {"ShowProperties", "acProperties"}, {"ShowDelete", "acDeleteItem"},
        {"ShowActions", "acActions"},   {"ShowEvents", "acEvents"},         {"ShowCartwall", "acCartWall"},
        {"ShowMixEditor", "acMixEditor"}, {"ShowVoiceTracking", "acVoiceTracking"}, {"ShowBrowser", "acBrowser"},
        {"ShowSeparator0", "tbSeparator0"}, {"ShowSeparator1", "tbSeparator1"}, {"ShowSeparator2", "tbSeparator2"}};
    // The current state is combined with the setting, so ShowNew switched off hides acNew, whereas
    // ShowMixEditor switched on leaves acMixEditor hidden as set above.
    for (const auto& [key, name] : keys)
      if (QAction* action = Action(name)) action->setVisible(action->isVisible() && config->ReadOnOff("skin", "Toolbar", key, true));
    tbAbout->setVisible(config->ReadOnOff("skin", "Toolbar", "ShowAbout", true));
    tbMain->setVisible(config->ReadOnOff("skin", "Toolbar", "Visible", true));
  }
  UpdateEditActions();
}

void TMainForm::showEvent(QShowEvent* iEvent) {
  QMainWindow::showEvent(iEvent);
  // Show events also come after restoring or unhiding the window; the flag limits the start-up
  // work to the first one.
  if (fFirstShow) FirstShow();
  UpdateStatusPanels();
}

// Loads the desktop before Startup() and the start-up actions, so those actions find it in place.
// LoadDesktop() reports its own failures, so start-up continues when the file cannot be loaded.
void TMainForm::FirstShow() {
  // Cleared before anything else, so that a further show event during the steps below does not
  // start them again.
  fFirstShow = false;
  if (fInstance->GetOptions().Contains(goStartOnAir)) fInstance->SetOnAir(true);
  // The desktop: the last "-o" of the command line, else the default template.
  std::string desktop;
  // Stops one short of the end, so an "-o" with nothing after it is ignored. With -o a -o b, index
  // 0 sets a and index 2 replaces it with b.
  for (size_t i = 0; i + 1 < fParameters.size(); ++i)
    if (fParameters[i] == "-o") desktop = fParameters[i + 1];
  if (desktop.empty()) {
    const std::string standard = fInstance->GetRootFolder() + "standard.qxt";
    std::error_code ec;
    // The error_code overload does not throw on file system errors; a path that cannot be checked
    // counts as absent.
    if (std::filesystem::exists(standard, ec)) desktop = standard;
  }
  if (fCartWall) fCartWall->FirstShow();
  if (!desktop.empty()) LoadDesktop(desktop);
  UpdateEditActions();
  // Needed even though LoadDesktop() updates the caption, because that call is skipped when there
  // is no desktop to load.
  UpdateCaption();
  fInstance->Startup();
  RunStandardActions(salStartup);
  // Windows and plug-ins that watch every queue learn that the start-up
  // actions have run.
  if (TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher()) {
    // The message carries the instance's object ID, or 0 if the instance does not offer
    // IObservable.
    TRef<IObservable> observable = Supports<IObservable>(fInstance);
    dispatcher->BroadcastMessage(
        TRef<IBaseMessage>(new TBaseMessage(observable ? observable->GetObjectID() : 0, "INSTANCE_STARTUP")));
  }
}

// A list that fails while running is logged rather than reported to the caller. The destructor
// calls this too, and an exception leaving a destructor would terminate the program.
void TMainForm::RunStandardActions(TStandardActionList iKind) {
  TRef<IActionList> list = LoadDefaultActionList(fInstance, iKind);
  if (!list) return;
  try {
    list->Execute(-1, 0);
  } catch (const std::exception& e) {
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcError, e.what());
  }
}

// A configured FullCaption replaces the whole title. Otherwise it is the program title, " - " and
// the desktop's file name, or the translated "(untitled)" when the engine has none.
void TMainForm::UpdateCaption() {
  std::string caption;
  if (TRef<IConfiguration> config = fInstance->GetConfig()) caption = config->ReadString("gui", "MainWindow", "FullCaption", "");
  if (caption.empty()) {
    std::string file = fEngine ? fEngine->GetDesktopFilename() : std::string();
    caption = std::string(MainWindowTitle) + " - " + (file.empty() ? Translate("(untitled)") : file);
  }
  setWindowTitle(QString::fromStdString(caption));
}

void TMainForm::LoadDesktop(const std::string& iFilename) {
  try {
    fEngine->LoadDesktop(iFilename);
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
  }
  // Refreshed after a failure as well, so the title matches whatever file name the engine now
  // reports.
  UpdateCaption();
}

// Returns true only if the desktop was written, and QuerySaveDesktop() relies on this to decide
// whether the desktop may be dropped. A desktop without a file name goes through SaveDesktopAs().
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
  const QString file = QFileDialog::getSaveFileName(this, QString::fromStdString(Translate("Save Desktop")),
                                                    QString::fromStdString(fEngine->GetDesktopFilename()));
  // Cancelling the dialog counts as not saved, which also stops a pending close, open or new.
  if (file.isEmpty()) return false;
  try {
    fEngine->SaveDesktopAs(file.toStdString());
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
    return false;
  }
  UpdateCaption();
  return true;
}

// Returns whether the caller may discard the current desktop. It asks nothing when there is no
// engine, no change or no confirmation option.
bool TMainForm::QuerySaveDesktop() {
  if (!fEngine || !fEngine->GetModified() || !fOptions.Contains(mfoSaveConfirmation)) return true;
  const int answer = MessageDlgEx(Translate("The desktop has been modified. Save changes?"), mtConfirmation, {},
                                  {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
  // The answer is the index in the button list: 0 Yes, 1 No, 2 Cancel. No goes on without saving,
  // and Yes passes on the result of SaveDesktop(), so a failed save blocks just like Cancel.
  if (answer == 2) return false;
  if (answer == 1) return true;
  return SaveDesktop();
}

// Asks about running players first and about unsaved changes second; refusing either one keeps the
// window open.
bool TMainForm::CloseQuery() {
  if (fOptions.Contains(mfoCloseConfirmation)) {
    bool playing = false;
    // All the loops stop at the first active player, and null controls or players are skipped.
    for (int32_t i = 0; fEngine && i < fEngine->GetPlaybackControlCount() && !playing; ++i)
      if (TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(i))
        for (int32_t j = 0; j < control->GetPlayerCount() && !playing; ++j)
          if (TRef<IPlayerControl> player = control->GetPlayer(j)) {
            const TPlayerState state = player->GetState();
            // A player that is fading out is still audible, so it counts as playing.
            playing = state == psPlaying || state == psFading;
          }
    if (playing && !ConfirmDlg(Translate("At least one player is playing. Exit anyway?"), false)) return false;
  }
  return QuerySaveDesktop();
}

void TMainForm::closeEvent(QCloseEvent* iEvent) {
  if (CloseQuery())
    iEvent->accept();
  else
    iEvent->ignore();
}

void TMainForm::resizeEvent(QResizeEvent* iEvent) {
  QMainWindow::resizeEvent(iEvent);
  UpdateStatusPanels();
}

void TMainForm::changeEvent(QEvent* iEvent) {
  QMainWindow::changeEvent(iEvent);
  if (iEvent->type() != QEvent::WindowStateChange || !fTrayIcon) return;
  if (isMinimized()) {
    fTrayIcon->show();
    // Hiding is postponed to the next pass of the event loop, so the window is not hidden while Qt
    // is still delivering the state change.
    QTimer::singleShot(0, this, [this] { hide(); });
  }
}

bool TMainForm::eventFilter(QObject* iWatched, QEvent* iEvent) {
  if (iEvent->type() == QEvent::MouseButtonDblClick) {
    // The log line opens the whole log; the clock the internal time.
    if (iWatched == fLogPanel && fLogViewerForm) {
      fLogViewerForm->setVisible(!fLogViewerForm->isVisible());
      // Returning true consumes the double click; every other event goes on to the base class.
      return true;
    }
    if (iWatched == fClockPanel) {
      RunGUICommand([this] { ShowAdjustTimeDialog(this, fInstance); });
      return true;
    }
  }
  return QMainWindow::eventFilter(iWatched, iEvent);
}

void TMainForm::UpdateStatusPanels() {
  // Show and resize events can arrive before Create() has made the panels. Testing the clock
  // covers both, because the log panel is created first.
  if (!fClockPanel) return;
  fClockPanel->setFixedWidth(ClockPanelWidth);
  fLogPanel->setMaximumWidth(std::max(0, statusBar()->width() - LogPanelReserve));
}

// Runs on every timer tick, so an error in the format is swallowed; a message box here would come
// back ten times a second.
void TMainForm::UpdateClock() {
  try {
    fClockPanel->setText(QString::fromStdString(FormatDateTimeEx(fClockFormat, fInstance->FakeNow())));
  } catch (const std::exception&) {
    // A bad format leaves the clock as it was.
  }
}

// Gives null when the focus is outside the playlist trees. Only one widget can have the focus, so
// the search order does not matter.
TPlaybackTreeView* TMainForm::GetFocusedGrid() const {
  for (TPlaybackForm* window : fPlaybackForm)
    if (window && window->TreeView() && window->TreeView()->hasFocus()) return window->TreeView();
  return nullptr;
}

// Reflects the focus at the moment of the call. The Delete handler looks the grid up again, so it
// acts on the tree focused at that time.
void TMainForm::UpdateEditActions() {
  const bool focused = GetFocusedGrid() != nullptr;
  if (QAction* action = Action("acDeleteItem")) action->setEnabled(focused);
}

// Inserts into the first playback control only. The end of its list is used for ipBottom, and also
// when the first window's tree offers no valid insertion point.
void TMainForm::BrowserInsert(QObject* iSender, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
  if (!fEngine || fEngine->GetPlaybackControlCount() == 0 || !iItems) return;
  TRef<IPlaybackControl> control = fEngine->GetPlaybackControl(0);
  if (!control) return;
  if (iPosition != ipBottom && !fPlaybackForm.empty() && fPlaybackForm[0]->TreeView()) {
    TInsertionPoint point = fPlaybackForm[0]->TreeView()->GetCurrentInsertionPoint();
    if (point.Success && point.List) {
      point.List->InsertList(point.Index, TRef<IBaseList>(iItems), true);
      return;
    }
  }
  if (TRef<IBaseList> clone = Supports<IBaseList>(iItems->Clone(true)))
    control->InsertList(control->GetCount(), clone, true);
}

// Handles what the engine, the remote controller and the logger send, told apart by the type
// string; other types are ignored.
void TMainForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "ENGINE_CHANGE") {
    UpdateCaption();
  } else if (type == "LOGGER_SYSTEMLOG") {
    if (iMessage->GetDataCount() < 2) return;
    const int64_t category = iMessage->GetData(0).AsInteger();
    // The range is checked before the cast, so a number outside the enumeration never reaches the
    // category set.
    if (category < 0 || category > int64_t(lcUnknown) || !fLogCategories.Contains(TLogCategory(category))) return;
    // Stays empty if the format is bad, in which case the log line still appears, starting with ":
    // ".
    std::string time;
    try {
      time = FormatDateTimeEx(fClockFormat, fInstance->FakeNow());
    } catch (const std::exception&) {
    }
    fLogPanel->setText(QString::fromStdString(time + ": " + iMessage->GetData(1).AsString()));
  } else if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) ExecuteCommand(iMessage->GetData(0).AsString());
  }
}

namespace {

void ShowMessageBox(const std::string& iText) {
  MessageDlgEx(iText, mtInformation, {}, {Translate("OK")}, 0, 0);
}

}  // namespace

// Compares whole commands with exact case, and a command that matches nothing is silently ignored.
void TMainForm::ExecuteCommand(const std::string& iCommand) {
  if (iCommand == "BROWSER SHOW") {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(true);
  } else if (iCommand == "BROWSER HIDE") {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(false);
  } else if (iCommand == "BROWSER SHOW/HIDE") {
    if (fBrowserShowHideControl) fBrowserShowHideControl->setVisible(!fBrowserShowHideControl->isVisible());
  } else if (iCommand == "LAME_MISSING_NOTIFY" && !fLameNotified) {
    // Set before the box opens, so a repeat arriving while it waits for an answer opens no second
    // one. Later repeats fall through to the pattern below and do not match it.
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
    // Static, so the pattern is compiled only once. "SHOWMESSAGE Hello there" shows "Hello there",
    // while the bare word without a following space does not match.
    static const std::regex showMessage("^SHOWMESSAGE (.*)");
    std::smatch match;
    if (std::regex_match(iCommand, match, showMessage)) ShowMessageBox(match[1].str());
  }
}

}  // namespace tessaron
