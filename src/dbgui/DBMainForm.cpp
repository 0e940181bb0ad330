/*
 * Builds and runs the main window of the database program: a library page with a browser tree,
 * item list, search and pre-listen panel, and a playlist page for one hour, whose own code is
 * reached here through calls such as LoadSlot and AskSavePlaylist. Menu, toolbar and key handlers
 * go through RunGUICommand to a method of the form; slow database work runs on a background thread
 * that gets copies of what it needs, and its answer comes back to a callback that first checks a
 * request ticket. The pre-listen player, the shown hour and the pending requests are shared state,
 * and UpdateActions turns it into enabled buttons on a timer. The pages must be built before the
 * menus, which reuse their actions. The end of the file supplies the "db" run mode, which
 * connects, shows the window in an event loop of its own and disconnects once the window is gone.
 */
#include "dbgui/DBMainForm.h"
#include "db/DBGeneratePlaylistsAction.h"
#include "dbgui/DBAdminConfigForm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QDateEdit>
#include <QComboBox>
#include <QTabBar>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include "app/InstanceHelpers.h"
#include "db/LocalDBConnection.h"
#include "browsers/DBTextPlaylistTreeView.h"
#include "dbgui/DBAboutForm.h"
#include "dbgui/DBBrowserTree.h"
#include "dbgui/DBLogin.h"
#include "dbgui/DBMassEditForm.h"
#include "dbgui/DBTemplateWindows.h"
#include "editors/EditPlaylistItem.h"
#include "editors/MixEditor.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "gui/BackgroundCall.h"
#include "gui/Clipboard.h"
#include "gui/PersistentListTreeView.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InstanceObject.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "app/BaseModule.h"
#include "gui/ConfigForms.h"
#include "gui/GUIApplication.h"
#include "gui/GUIEnumSet.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ProgressDialog.h"
#include "gui/ViewSettings.h"
#include "interfaces/Actions.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Configuration.h"
#include "interfaces/DBStorage.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PlaylistItem.h"
#include "playout/SourceControl.h"
#include "playoutwindow/MainForm.h"
#include "toolwindows/SystemLogViewer.h"

namespace tessaron {

namespace {

// The device node of the window's pre-listen.
constexpr const char* kDBDeviceNode = "TessaronDB";

QIcon MainIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

std::string DurationText(double iSeconds) { return FormatDuration("hh:nn:ss", false, iSeconds); }

}  // namespace

// The window's status bar as a progress indicator for its views.
class TDBMainForm::TProgress : public TInterfacedObject, public virtual IProgressIndicator {
 public:
  // The indicator is reference-counted and can outlive the window, so it holds a plain pointer
  // that Detach clears. Its methods test that pointer before they touch a widget.
  explicit TProgress(TDBMainForm* iForm) : fForm(iForm) {}
  // Called by the window's destructor. From then on progress calls still arrive but change nothing
  // on screen, and the cancel flag goes on working.
  void Detach() { fForm = nullptr; }
  void StartProgress() override {
    if (!fForm) return;
    fForm->fProgressBar->setValue(0);
    fForm->fProgressBar->setVisible(true);
  }
  void StopProgress() override {
    // The flag is cleared when a run stops, not when one starts. A Cancel that arrives before
    // StartProgress therefore still counts for the run that follows.
    fCanceled = false;
    if (!fForm) return;
    fForm->fProgressBar->setVisible(false);
    // Titles and item names have overwritten the label during the run. UpdateStatus kept
    // fStatusText current meanwhile without showing it, so the label gets the present text here,
    // not the one from before the run.
    fForm->fStatusLabel->setText(QStr(fForm->fStatusText));
  }
  void SetMax(int32_t iValue) override {
    // A negative maximum becomes 0. With minimum and maximum both 0, a QProgressBar shows a busy
    // animation instead of a share, which suits work of unknown length.
    if (fForm) fForm->fProgressBar->setMaximum(std::max(0, iValue));
  }
  void SetPosition(int32_t iValue) override {
    if (fForm) fForm->fProgressBar->setValue(iValue);
  }
  void StepIt() override {
    if (fForm) fForm->fProgressBar->setValue(fForm->fProgressBar->value() + 1);
  }
  void SetTitle(const std::string& iValue) override {
    if (!fForm) return;
    fForm->fStatusLabel->setText(QStr(iValue));
    // Lets the label repaint while the GUI thread is still busy with the work. User input is held
    // back, so no click or key can start a second command in the middle of this one; timers and
    // queued calls do run here.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void SetCurrentItem(const std::string& iValue) override {
    if (!fForm) return;
    // The counter is taken from the bar itself, so SetMax and SetPosition have to come before this
    // call. With the bar at 3 of 20 the label reads "(3/20) " followed by the item.
    fForm->fStatusLabel->setText(QStr(FormatMessageText(
        "(%d/%d) %s", {std::to_string(fForm->fProgressBar->value()), std::to_string(fForm->fProgressBar->maximum()),
                       iValue})));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void AddMessage(const std::string&) override {}
  TSkipRetryAbort SkipRetryAbort(const std::string& iMessage) override {
    const int answer = MessageDlgEx(iMessage, mtError, Translate("Error"),
                                    {Translate("Skip"), Translate("Retry"), Translate("Abort")}, 1, 2);
    // The index of the pressed button is cast straight to the enum. The three captions above must
    // therefore stay in the order of TSkipRetryAbort.
    return TSkipRetryAbort(answer);
  }
  // Cancelling just sets a flag. The running work has to ask WasCanceled from time to time and
  // stop by itself.
  void Cancel() override { fCanceled = true; }
  bool WasCanceled() override { return fCanceled; }
  TRef<IProgressIndicator> CreateSubIndicator() override {
    // A nested step reports to an indicator of its own, so it cannot reset the range and position
    // of the status bar that the outer run is using.
    return TRef<IProgressIndicator>(new TProgressFormWrapper(fForm ? fForm->fInstance : nullptr, true));
  }

 private:
  TDBMainForm* fForm;
  bool fCanceled = false;
};

// The order of the steps matters. The progress indicator exists before the pages because their
// views take a pointer to it, both pages exist before the menus because these list the pages'
// actions and columns, and settings are read once the widgets they apply to are there. The message
// queue is ready before LoadSlot reads the first hour.
TDBMainForm::TDBMainForm(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase, bool iSubWindow)
    : QMainWindow(nullptr), fInstance(iInstance), fDatabase(iDatabase), fSubWindow(iSubWindow) {
  setObjectName("DBMainForm");
  // Closing the window hides it and leaves the object alive. The run mode creates the form as a
  // local variable, so a deletion by Qt on close would destroy it twice.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("mainicon_02"))));
  TRef<IConfiguration> config = fInstance->GetConfig();
  fStations = fDatabase->GetStations();
  fProgress = TRef<IProgressIndicator>(new TProgress(this));

  auto* status = statusBar();
  fProgressBar = new QProgressBar(status);
  fProgressBar->setFixedWidth(135);
  fProgressBar->setTextVisible(false);
  fProgressBar->setVisible(false);
  status->addWidget(fProgressBar);
  fStatusLabel = new QLabel(status);
  fStatusLabel->setObjectName("StatusText");
  status->addWidget(fStatusLabel, 1);

  pcMain = new QTabWidget(this);
  pcMain->setObjectName("pcMain");
  setCentralWidget(pcMain);
  BuildLibraryPage();
  pcMain->addTab(tsLibrary, MainIcon("tessaron__16x16__dbicon__database"), QStr(Translate("Library")));
  BuildPlaylistPage();
  pcMain->addTab(tsPlaylist, MainIcon("tessaron__16x16__dbicon__playlist"), QStr(Translate("Playlist")));
  // Connected after both pages were added, because the first addTab already emits currentChanged,
  // at a time when the playlist page does not exist yet.
  connect(pcMain, &QTabWidget::currentChanged, this, [this] { UpdateStatus(); });
  BuildMenus();

  fSearchFields = TEnumSet<TDatabaseSearchFields>::FromConfig(config, "preferences", WindowSection() + " SearchFields",
                                                             TEnumSet<TDatabaseSearchFields>::AllValues());
  FillSearchFieldsMenu();
  const TShowItemColors colors = TEnum<TShowItemColors>::FromKey(
      config ? config->ReadString("preferences", WindowSection(), "ShowItemColors", "Off") : std::string("Off"),
      sicOff);
  fLibraryItemTreeView->SetShowItemColors(colors);
  // Column layouts are stored by database ID, while the other settings go under WindowSection with
  // the unique ID. SaveSettings writes with the same two keys, so a change here has to be made
  // there too.
  fLibraryItemTreeView->LoadColumns("DBMainLibrary " + fDatabase->GetDatabaseID());

  fMessageQueue = std::make_unique<TGUIMessageQueue>(fInstance, "TDBMainForm");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  // The remote controller delivers its commands to the queue's handle, and ProcessMessage receives
  // them. The destructor takes the handle off again before it destroys the queue.
  if (TRef<IRemoteController> remote = fInstance->GetRemoteController()) remote->AddObserver(fMessageQueue->GetHandle());
  if (config) {
    // Both options are read with defaults, hard wait on and soft wait off. Without a configuration
    // this block is skipped and fBacktimingOptions keeps the value it had.
    TBacktimingOptions backtiming;
    if (config->ReadOnOff("preferences", WindowSection(), "FixedTimeHardWait", true)) backtiming.Include(btoWaitHard);
    if (config->ReadOnOff("preferences", WindowSection(), "FixedTimeSoftWait", false)) backtiming.Include(btoWaitSoft);
    fBacktimingOptions = backtiming;
  }
  // The present hour (read with the sub-playlists, after the window opened).
  ApplySubPlaylists();
  // The time is counted in days, so multiplying by 24, cutting the fraction and dividing again
  // gives the start of the hour. A day fraction of 0.6 is 14.4 hours, becomes 14, and 14 / 24 is
  // 14:00.
  LoadSlot(true, std::floor(fInstance->FakeNow() * 24) / 24);

  fPFLTimer = new QTimer(this);
  // The timer that moves the pre-listen slider is set up here but not started. StartPFL starts it
  // once something plays, and StopPFL stops it.
  fPFLTimer->setInterval(100);
  connect(fPFLTimer, &QTimer::timeout, this, [this] { PFLTimer(); });
  fActionTimer = new QTimer(this);
  // Enabled states depend on focus, selection, connection and running requests, which do not all
  // announce their changes. They are therefore polled four times a second, which means
  // UpdateActions has to stay quick.
  fActionTimer->setInterval(250);
  connect(fActionTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
  fActionTimer->start();

  UpdateCaption();
  // The database node opens with its branches.
  RunGUICommand([this] { fLibraryBrowserTree->Expand(fLibraryBrowserTree->DatabaseRoot()); });
  pcMain->setCurrentWidget(tsLibrary);
  UpdateActions();
  UpdateStatus();
  // A starting size for a window without a stored position. The first showEvent calls
  // LoadFormPosition later, which can replace it.
  resize(1280, 720);
}

// Takes the window apart from the outside in. Requests, editor, tool windows and playback end
// first, then the settings are saved while the views they are read from still exist, then the
// message queue is taken off all it observes. StopPFL can still call UpdateActions, so the actions
// and views must be intact up to there.
TDBMainForm::~TDBMainForm() {
  // An hour still being generated is left to its thread.
  fGenerateRequest.Drop();
  fGenerateProgress = nullptr;
  // The editor's audition and its hold on the hour's entries end first.
  delete fMixEditor;
  fMixEditor = nullptr;
  CloseToolWindows();
  StopPFL();
  SaveSettings();
  if (fMessageQueue) {
    if (TRef<IRemoteController> remote = fInstance->GetRemoteController())
      remote->RemoveObserver(fMessageQueue->GetHandle());
    // The playlists are reference-counted and may live on elsewhere. Each one has to forget the
    // queue's handle before the queue is destroyed; empty entries are skipped.
    for (const TRef<TDatabasePlaylist>& playlist : fPlaylistContent)
      if (playlist) playlist->RemoveObserver(fMessageQueue->GetHandle());
    fMessageQueue.reset();
  }
  // The loop runs over a copy because the OnRelease callback set in OpenItemWindow erases the form
  // from fEditItemForms. If it fires during the delete, iterators into the list itself would
  // become invalid.
  for (TEditPlaylistItemForm* form : std::vector<TEditPlaylistItemForm*>(fEditItemForms)) delete form;
  fEditItemForms.clear();
  if (auto* progress = dynamic_cast<TProgress*>(fProgress.get())) progress->Detach();
  // The views hold plain pointers to the indicator. C++ destroys this class's members, fProgress
  // among them, before the QMainWindow base deletes its child widgets, so the pointers must be
  // cleared while the views can still be reached.
  fLibraryItemTreeView->ProgressIndicator = nullptr;
  fLibraryBrowserTree->ProgressIndicator = nullptr;
  SaveFormPosition(fInstance, "DBMain", this);
}

// The owner widget is ignored and the new window belongs to the caller. The last argument marks it
// as a sub-window, which hides the station menu and leaves out the display of initialization
// errors at the first show.
TDBMainForm* TDBMainForm::CreateAsSubWindow(QWidget*, const TRef<IDBConnection>& iDatabase,
                                            const TRef<IInstanceData>& iInstance) {
  // A window of its own with its own task-bar entry, owned by the playout
  // window's list rather than by a parent window.
  return new TDBMainForm(iInstance, iDatabase, true);
}

// The configuration section for this window's settings. The unique ID in it gives each database
// its own set, and constructor, SetSearchFields and SaveSettings must all use it to find the same
// entries.
std::string TDBMainForm::WindowSection() const { return "DBMain " + fDatabase->GetUniqueID(); }

// Creates the library views, the pre-listen panel and the search, with the actions that operate
// them. BuildMenus puts several of these actions into the menus again, so toolbar and menu share
// one enabled state.
void TDBMainForm::BuildLibraryPage() {
  tsLibrary = new QWidget(pcMain);
  tsLibrary->setObjectName("tsLibrary");
  auto* layout = new QVBoxLayout(tsLibrary);
  layout->setContentsMargins(2, 2, 2, 2);
  // The actions, and the search beside them: the search stays in sight
  // however narrow the window, the actions that do not fit fold away.
  auto* top = new QHBoxLayout();
  top->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QToolBar(tsLibrary);
  bar->setObjectName("tbLibrary");
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  top->addWidget(bar, 1);
  layout->addLayout(top);
  auto* splitter = new QSplitter(Qt::Horizontal, tsLibrary);
  layout->addWidget(splitter, 1);

  // The item list is created first because the browser tree takes it in its constructor and fills
  // it. The addWidget calls below then move both into the visible order, with the tree on the
  // left.
  fLibraryItemTreeView = new TDBItemTreeView(splitter, fDatabase, fInstance);
  fLibraryItemTreeView->ProgressIndicator = fProgress.get();
  fLibraryBrowserTree = new TDBBrowserTreeView(splitter, fLibraryItemTreeView, fDatabase, fInstance);
  fLibraryBrowserTree->ProgressIndicator = fProgress.get();
  splitter->addWidget(fLibraryBrowserTree);
  splitter->addWidget(fLibraryItemTreeView);
  // Extra width goes to the item list when the window grows; the tree keeps its width until the
  // user drags the divider.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 1000});
  fLibraryItemTreeView->OnChange = [this] { UpdateStatus(); };
  fLibraryItemTreeView->OnContentChange = [this] { UpdateStatus(); };
  fLibraryItemTreeView->OnEditItem = [this] { RunGUICommand([this] { EditSelectedItem(); }); };
  fLibraryItemTreeView->OnDoubleClick = [this] { RunGUICommand([this] { ItemDoubleClick(); }); };
  // The filter gives eventFilter the Return, Enter and Delete keys of the item list. On both views
  // it also sees focus changes, on which several enabled states depend.
  fLibraryItemTreeView->installEventFilter(this);
  fLibraryBrowserTree->installEventFilter(this);

  acNewFolder = bar->addAction(MainIcon("nuvola__16x16__actions__edit_add"), QStr(Translate("New Folder")), this,
                               [this] { RunGUICommand([this] { NewFolder(); }); });
  acDeleteFolder = bar->addAction(MainIcon("nuvola__16x16__actions__editdelete"), QStr(Translate("Delete Folder")),
                                  this, [this] { RunGUICommand([this] { DeleteFolder(); }); });
  bar->addSeparator();
  acEditItem = bar->addAction(MainIcon("nuvola__16x16__actions__pencil"), QStr(Translate("Properties")), this,
                              [this] { RunGUICommand([this] { EditSelectedItem(); }); });
  acDeleteItem = bar->addAction(MainIcon("nuvola__22x22__filesystems__trashcan_full"), QStr(Translate("Delete Item")),
                                this, [this] { RunGUICommand([this] { DeleteItems(); }); });
  acReload = bar->addAction(MainIcon("nuvola__22x22__actions__reload"), QStr(Translate("Reload")), this,
                            [this] { RunGUICommand([this] { ReloadItems(); }); });
  acReload->setShortcut(QKeySequence(Qt::Key_F5));
  acReload->setShortcutContext(Qt::WindowShortcut);
  BuildToolActions(bar);
  auto* pfl = new QToolBar(tsLibrary);
  tbPrelisten = pfl;
  pfl->setObjectName("tbPrelisten");
  // Items dragged onto the panel pre-listen (its buttons and slider pass
  // drops on to it).
  pfl->setAcceptDrops(true);
  pfl->installEventFilter(this);
  pfl->setIconSize(QSize(16, 16));
  pfl->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  layout->addWidget(pfl);
  acListen = pfl->addAction(MainIcon("tessaron__16x16__button__pfl"), QStr(Translate("Listen")), this,
                            [this] { RunGUICommand([this] { ListenSelected(); }); });
  acStop = pfl->addAction(MainIcon("tessaron__16x16__button__stop"), QStr(Translate("Stop")), this,
                          [this] { StopPFL(); });
  acEndMon = pfl->addAction(MainIcon("tessaron__16x16__button__jump"), QStr(Translate("Jump to the end of the item")),
                            this, [this] {
                              // The player is tested when the action fires, since playback may
                              // have been stopped after the button was last enabled.
                              if (fPFLSourceControl) RunGUICommand([this] { fPFLSourceControl->EndMon(0); });
                            });
  acEndMon->setIconText(QString());
  acEndMon->setToolTip(QStr(Translate("Jump to the end of the item")));
  tbPFLPosition = new QSlider(Qt::Horizontal, pfl);
  tbPFLPosition->setObjectName("tbPFLPosition");
  tbPFLPosition->setRange(0, 1000);
  tbPFLPosition->setMinimumWidth(200);
  tbPFLPosition->setEnabled(false);
  connect(tbPFLPosition, &QSlider::valueChanged, this, [this](int iValue) {
    // QSlider emits valueChanged for changes by the program too. Without fDontSeek each move of
    // the slider by PFLTimer would be taken for a seek and would disturb playback.
    if (fDontSeek || !fPFLSourceControl) return;
    const double duration = fPFLSourceControl->GetDuration();
    // The slider runs from 0 to 1000 over the whole item, and the target is cut to full seconds.
    // At 333 in an item of 250 seconds, 250 * 333 / 1000 is 83.25, so playback jumps to second 83.
    RunGUICommand([&] { fPFLSourceControl->SetPosition(std::trunc(duration * std::min(iValue, 1000) / 1000.0)); });
  });
  pfl->addWidget(tbPFLPosition);
  lbPFLTime = new QLabel("---", pfl);
  lbPFLTime->setMinimumWidth(140);
  lbPFLTime->setAlignment(Qt::AlignCenter);
  pfl->addWidget(lbPFLTime);
  pfl->addSeparator();
  acDoubleClickPlays = pfl->addAction(MainIcon("tessaron__16x16__automation__play"),
                                      QStr(Translate("Double-clicking an item starts playback")));
  acDoubleClickPlays->setCheckable(true);
  acDoubleClickEdits = pfl->addAction(MainIcon("nuvola__16x16__actions__pencil"),
                                      QStr(Translate("Double-clicking an item opens its properties")));
  acDoubleClickEdits->setCheckable(true);
  acDoubleClickEdits->setChecked(true);
  // The group makes the two choices exclude each other. ItemDoubleClick can therefore test one of
  // them and take the other as given.
  auto* doubleClick = new QActionGroup(this);
  doubleClick->addAction(acDoubleClickPlays);
  doubleClick->addAction(acDoubleClickEdits);
  auto* searchLabel = new QLabel(QStr(Translate("Search:")), tsLibrary);
  top->addWidget(searchLabel);
  edSearch = new QLineEdit(tsLibrary);
  edSearch->setObjectName("edSearch");
  edSearch->setClearButtonEnabled(true);
  edSearch->setMinimumWidth(220);
  edSearch->setPlaceholderText(QStr(Translate("Artist, title, ...")));
  top->addWidget(edSearch);
  btnSearchFields = new QToolButton(tsLibrary);
  btnSearchFields->setIcon(MainIcon("nuvola__16x16__actions__viewmag"));
  btnSearchFields->setToolTip(QStr(Translate("Fields searched")));
  btnSearchFields->setPopupMode(QToolButton::InstantPopup);
  mnuSearchFields = new QMenu(btnSearchFields);
  btnSearchFields->setMenu(mnuSearchFields);
  top->addWidget(btnSearchFields);
  // Each keystroke searches; the item list's worker answers, and a newer
  // search overtakes an older one.
  connect(edSearch, &QLineEdit::textEdited, this, [this](const QString& iText) {
    // Text of nothing but spaces starts no search while typing, so clearing the field leaves the
    // last result in the list. The text is passed on untrimmed, as typed.
    if (!iText.trimmed().isEmpty()) RunGUICommand([&] { Search(StdStr(iText)); });
  });
  connect(edSearch, &QLineEdit::returnPressed, this, [this] {
    // Return repeats the search for the same text, for example after a click in the browser tree
    // has filled the list with something else.
    if (!edSearch->text().isEmpty()) RunGUICommand([this] { Search(StdStr(edSearch->text())); });
  });
  acFind = new QAction(QStr(Translate("Search")), this);
  acFind->setShortcut(QKeySequence::Find);
  acFind->setShortcutContext(Qt::WindowShortcut);
  connect(acFind, &QAction::triggered, this, [this] {
    // The search field sits on the library page, and a widget on a hidden page cannot take the
    // keyboard focus. The page must come to the front first.
    pcMain->setCurrentWidget(tsLibrary);
    edSearch->setFocus(Qt::ShortcutFocusReason);
    edSearch->selectAll();
  });
  addAction(acFind);
  fLibraryItemTreeView->setFocus();
}

// Has to run after BuildLibraryPage and BuildPlaylistPage: it adds actions, the insert menu and
// the column titles that those two created.
void TDBMainForm::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStr(Translate("&File")));
  file->addAction(MainIcon("tessaron__16x16__logicon__info"), QStr(Translate("System Log")), this, [this] {
    RunGUICommand([this] {
      // Made as every form is: its view of the log is built in FormCreate.
      std::unique_ptr<TSystemLogViewerForm> log(
          static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(this, fInstance)));
      log->ExecAsDialog();
    });
  });
  file->addSeparator();
  file->addAction(MainIcon("tessaron__16x16__button__close"), QStr(Translate("Exit")), this, [this] { close(); });

  mnuStation = bar->addMenu(QStr(Translate("&Station")));
  FillStationMenu();

  QMenu* library = bar->addMenu(QStr(Translate("&Library")));
  library->addAction(acNewFolder);
  library->addAction(acDeleteFolder);
  library->addSeparator();
  library->addAction(acEditItem);
  library->addAction(acDeleteItem);
  library->addAction(acReload);
  library->addAction(acFind);
  library->addSeparator();
  mnuImportExport = library->addMenu(MainIcon("tessaron__16x16__icon__playlist"), QStr(Translate("Import/Export")));
  acImport = mnuImportExport->addAction(MainIcon("nuvola__22x22__actions__down"), QStr(Translate("Import...")), this,
                                        [this] { RunGUICommand([this] { ImportLibrary(); }); });
  mnuImportExport->addSeparator();
  // The number passed to ExportLibrary selects the scope: 0 for the entire library, 1 for the rows
  // of the current view, 2 for the selected rows.
  acExportAll = mnuImportExport->addAction(MainIcon("nuvola__22x22__actions__up"),
                                           QStr(Translate("Export Entire Library...")), this,
                                           [this] { RunGUICommand([this] { ExportLibrary(0); }); });
  acExportView = mnuImportExport->addAction(MainIcon("nuvola__22x22__actions__up"),
                                            QStr(Translate("Export Current View...")), this,
                                            [this] { RunGUICommand([this] { ExportLibrary(1); }); });
  acExportSelection = mnuImportExport->addAction(MainIcon("nuvola__22x22__actions__up"),
                                                 QStr(Translate("Export Selection...")), this,
                                                 [this] { RunGUICommand([this] { ExportLibrary(2); }); });
  library->addSeparator();
  mnuLibraryColumns = library->addMenu(QStr(Translate("Library Columns")));
  TDBItemListModel& model = fLibraryItemTreeView->Model();
  // Makes one checkable entry per column. The check mark is not set here, because the constructor
  // calls LoadColumns after the menus are built and that can still hide or show columns; it is
  // read from the header each time the menu opens.
  for (int c = 0; c < model.columnCount(); ++c) {
    QAction* column = mnuLibraryColumns->addAction(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    column->setCheckable(true);
    // The signal is triggered and not toggled: the setChecked in the aboutToShow handler would
    // emit toggled as well and write the state back to the header.
    connect(column, &QAction::triggered, this, [this, c](bool iOn) {
      fLibraryItemTreeView->header()->setSectionHidden(c, !iOn);
    });
    connect(mnuLibraryColumns, &QMenu::aboutToShow, column,
            [this, column, c] { column->setChecked(!fLibraryItemTreeView->header()->isSectionHidden(c)); });
  }
  QMenu* colors = library->addMenu(QStr(Translate("Item Colors")));
  auto* colorGroup = new QActionGroup(this);
  // The loop index is used both as the enum value and as the position in acColors. The values of
  // TShowItemColors have to be 0 to 2 for this and for the lookup when the menu opens.
  for (int i = 0; i < 3; ++i) {
    acColors[i] = colors->addAction(QStr(Translate(TEnum<TShowItemColors>::ToCaption(TShowItemColors(i)))));
    acColors[i]->setCheckable(true);
    colorGroup->addAction(acColors[i]);
    connect(acColors[i], &QAction::triggered, this,
            [this, i] { fLibraryItemTreeView->SetShowItemColors(TShowItemColors(i)); });
  }
  connect(colors, &QMenu::aboutToShow, this,
          [this] { acColors[int(fLibraryItemTreeView->GetShowItemColors())]->setChecked(true); });

  QMenu* playlist = bar->addMenu(QStr(Translate("&Playlist")));
  for (QAction* action :
       {acPrevious, acNext, acGoTo, acSave, acClear, acImportPlaylist, acExportPlaylist, acEditAttributes})
    playlist->addAction(action);
  mnuInsert->setTitle(QStr(Translate("Insert")));
  mnuInsert->setIcon(MainIcon("nuvola__16x16__actions__edit_add"));
  playlist->addMenu(mnuInsert);
  mnuPlaylistColumns = playlist->addMenu(QStr(Translate("Playlist Columns")));
  mnuPlaylistColumns->setObjectName("mnuPlaylistColumns");
  // Same scheme as the library columns. If the playlist view has no model yet, the submenu stays
  // empty.
  if (QAbstractItemModel* columns = fPlaylistTreeView->model())
    for (int c = 0; c < columns->columnCount(); ++c) {
      QAction* column = mnuPlaylistColumns->addAction(columns->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
      column->setCheckable(true);
      connect(column, &QAction::triggered, this, [this, c](bool iOn) {
        fPlaylistTreeView->header()->setSectionHidden(c, !iOn);
      });
      connect(mnuPlaylistColumns, &QMenu::aboutToShow, column,
              [this, column, c] { column->setChecked(!fPlaylistTreeView->header()->isSectionHidden(c)); });
    }
  playlist->addSeparator();
  playlist->addAction(acMixEditor);
  playlist->addAction(acVoiceTrack);
  playlist->addSeparator();
  playlist->addAction(acWaitHard);
  playlist->addAction(acWaitSoft);
  playlist->addSeparator();
  acGenerate = playlist->addAction(MainIcon("tessaron__16x16__icon__history"), QStr(Translate("Generate Playlists...")),
                                   this, [this] { RunGUICommand([this] { GenerateWithAction(); }); });

  QMenu* admin = bar->addMenu(QStr(Translate("&Administration")));
  acTemplates = admin->addAction(MainIcon("tessaron__16x16__icon__container"),
                                 QStr(Translate("Manage Hour Templates...")), this,
                                 [this] { RunGUICommand([this] { OpenTemplates(); }); });
  acTemplateGrid = admin->addAction(MainIcon("tessaron__16x16__icon__regioncontainer"),
                                    QStr(Translate("Template Hour Assignments...")), this,
                                    [this] { RunGUICommand([this] { OpenTemplateGrid(); }); });
  admin->addSeparator();
  acConfiguration = admin->addAction(MainIcon("nuvola__16x16__actions__misc"), QStr(Translate("Configuration...")),
                                     this, [this] { RunGUICommand([this] { OpenConfiguration(); }); });
  QMenu* help = bar->addMenu(QStr(Translate("&Help")));
  acAbout = help->addAction(MainIcon("tessaron__16x16__logicon__info"), QStr(Translate("About...")), this,
                            [this] { RunGUICommand([this] { ShowDBAboutBox(this, fInstance, fDatabase); }); });
  acAbout->setObjectName("acAbout");
}

void TDBMainForm::OpenConfiguration() {
  TDBAdminConfigForm form(this, fDatabase, fInstance);
  form.exec();
}

// Rebuilds the menu from the station list, in which the name of an entry is the station's ID and
// the value its caption. It is called again after a choice, so the check mark follows the database
// and not the last click.
void TDBMainForm::FillStationMenu() {
  mnuStation->clear();
  const int count = fStations ? fStations->GetCount() : 0;
  // One station, or a window inside the playout program: nothing to choose.
  mnuStation->menuAction()->setVisible(!fSubWindow && count > 1);
  if (fSubWindow || count < 2) return;
  auto* group = new QActionGroup(mnuStation);
  const std::string current = fDatabase->GetStation();
  for (int i = 0; i < count; ++i) {
    const std::string id = fStations->GetName(i);
    QAction* station = mnuStation->addAction(QStr(fStations->GetValueFromIndex(i)));
    station->setCheckable(true);
    station->setChecked(id == current);
    group->addAction(station);
    connect(station, &QAction::triggered, this, [this, id] { RunGUICommand([&] { ChooseStation(id); }); });
  }
}

// Asks about an unsaved playlist before the station changes, because the loaded hour belongs to
// the old station. The same hour is then loaded for the new one.
void TDBMainForm::ChooseStation(const std::string& iStation) {
  if (!AskSavePlaylist()) {
    // Qt has already moved the check mark to the clicked station. Refilling the menu sets it back
    // to the station that stays in use.
    FillStationMenu();
    return;
  }
  fDatabase->SetStation(iStation);
  UpdateCaption();
  FillStationMenu();
  LoadSlot(true, fPlaylistSlot);
  ReloadItems();
}

void TDBMainForm::FillSearchFieldsMenu() {
  mnuSearchFields->clear();
  for (int f = 0;; ++f) {
    const std::string key = TEnum<TDatabaseSearchField>::ToKey(TDatabaseSearchField(f));
    // The loop has no fixed end. It relies on ToKey giving an empty key for the first value beyond
    // the enum, so the enum values must run from 0 without a gap.
    if (key.empty()) break;
    QAction* field =
        mnuSearchFields->addAction(QStr(Translate(TEnum<TDatabaseSearchField>::ToCaption(TDatabaseSearchField(f)))));
    field->setCheckable(true);
    field->setChecked(fSearchFields.Contains(TDatabaseSearchField(f)));
    connect(field, &QAction::triggered, this, [this, f](bool iOn) {
      TDatabaseSearchFields fields = fSearchFields;
      if (iOn)
        fields.Include(TDatabaseSearchField(f));
      else
        fields.Exclude(TDatabaseSearchField(f));
      SetSearchFields(fields);
    });
  }
}

// Stores the choice in the configuration at once and rebuilds the menu. The list on screen is not
// searched again; the new fields count from the next Search.
void TDBMainForm::SetSearchFields(TDatabaseSearchFields iFields) {
  fSearchFields = iFields;
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    TEnumSet<TDatabaseSearchFields>::ToConfig(config, "preferences", WindowSection() + " SearchFields", fSearchFields);
  FillSearchFieldsMenu();
}

// Puts product name and database caption into the title. The station's caption is added when there
// are at least two stations and the current one is found in the list.
void TDBMainForm::UpdateCaption() {
  std::string caption = std::string(DBProductName) + " - " + fDatabase->GetCaption();
  if (fStations && fStations->GetCount() >= 2) {
    const int index = fStations->IndexOfName(fDatabase->GetStation());
    if (index >= 0) caption += " - " + fStations->GetValueFromIndex(index);
  }
  setWindowTitle(QStr(caption));
}

// Writes back what the constructor read, under the same sections and names. Views and actions must
// still exist, which is why the destructor calls it before it takes anything else of the views
// apart.
void TDBMainForm::SaveSettings() {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  config->WriteOnOff("preferences", WindowSection(), "FixedTimeHardWait", fBacktimingOptions.Contains(btoWaitHard));
  config->WriteOnOff("preferences", WindowSection(), "FixedTimeSoftWait", fBacktimingOptions.Contains(btoWaitSoft));
  config->WriteString("preferences", WindowSection(), "ShowItemColors",
                      TEnum<TShowItemColors>::ToKey(fLibraryItemTreeView->GetShowItemColors()));
  fLibraryItemTreeView->SaveColumns("DBMainLibrary " + fDatabase->GetDatabaseID());
  TEnumSet<TDatabaseSearchFields>::ToConfig(config, "preferences", WindowSection() + " SearchFields", fSearchFields);
  // This runs in the destructor, where an exception that got out would end the program. A
  // configuration that cannot be written is therefore logged and the window closes as usual.
  try {
    config->Flush();
  } catch (const std::exception& e) {
    LogTo(fInstance, lcError, e.what());
  }
}

void TDBMainForm::Search(const std::string& iText) {
  if (iText.empty()) return;
  // The result belongs to no folder, so the tree gives up its focus and selection. DeleteItems
  // looks at the focused node to decide whether it may offer to remove items from a folder only.
  fLibraryBrowserTree->ClearFocusAndSelection();
  fLibraryItemTreeView->selectionModel()->clearSelection();
  fLibraryItemTreeView->Model().SetQueryAsync(
      TDBItemQuery{"/search", {{"term", iText}, {"fields", TEnumSet<TDatabaseSearchFields>::ToString(fSearchFields)}}});
}

// F5 works in the whole window, but the reload applies to the library list. On the playlist page
// the call does nothing.
void TDBMainForm::ReloadItems() {
  if (pcMain->currentWidget() != tsLibrary) return;
  fLibraryItemTreeView->Reload();
}

void TDBMainForm::NewFolder() { fLibraryBrowserTree->NewFolder(); }

void TDBMainForm::DeleteFolder() {
  if (fLibraryBrowserTree->FocusedNodeType() != bntFolder) return;
  if (!ConfirmDlg(Translate("Do you really want to delete this folder?"), false)) return;
  fLibraryBrowserTree->DeleteFolder();
}

// Deletes the selected items from the database, or takes them out of the focused folder only. An
// empty folder variable stands for the database, and the worker and its callback both decide by
// it.
void TDBMainForm::DeleteItems() {
  // One deletion at a time: the same items are not deleted twice.
  if (fDeleteRequest.Pending()) return;
  if (fLibraryItemTreeView->SelectedRows().empty()) return;
  // The IDs are collected before the question appears. What is deleted is the selection the user
  // had then, even if the list changes while the dialog is open or the worker runs.
  TRef<IStrings> ids = fLibraryItemTreeView->GetSelectedIDs();
  std::string folder;
  if (fLibraryBrowserTree->FocusedNodeType() == bntFolder) {
    const int answer = MessageDlgEx(
        Translate("Do you want to delete the selected items from the database or remove them from this folder only?"),
        mtConfirmation, Translate("Confirmation"),
        {Translate("Delete from database"), Translate("Remove from folder"), Translate("Cancel")}, 1, 2);
    // The answers follow the button order: 0 deletes from the database and leaves the folder
    // empty, 1 fills in the focused folder, and 2 or a closed dialog ends without a change.
    if (answer == 2 || answer < 0) return;
    if (answer == 1) folder = fLibraryBrowserTree->FocusedFolder();
  } else if (!ConfirmDlg(Translate("Delete selected items from database? This cannot be undone."), false)) {
    return;
  }
  // The database deletes on a thread of its own; the list follows its
  // answer (the rows of the items, wherever they are by then).
  const uint64_t ticket = fDeleteRequest.Start();
  RunInBackground<TRef<IStrings>>(
      this, "DBItemDelete",
      [database = fDatabase, ids, folder] {
        // The list stays null when items merely leave a folder. On a deletion from the database it
        // receives the files of the items, for DeleteFilesOfItems.
        TRef<IStrings> files;
        if (!folder.empty()) {
          TRef<IPersistentArray> document(new TPersistentArray());
          for (int32_t i = 0; i < ids->GetCount(); ++i) document->AddString(ids->GetItem(i));
          database->ProcessRequest("DELETE", "/folders/" + folder + "/items/", document, nullptr);
        } else {
          database->DeleteItemsByID(ids, files);
        }
        return files;
      },
      [this, ticket, ids, fromDatabase = folder.empty()](TRef<IStrings> iFiles, const std::string& iError) {
        if (!fDeleteRequest.Take(ticket)) return;
        if (!iError.empty()) {
          ShowErrorMessage(FormatMessageText(Translate("Error deleting items: %s"), {iError}));
          // Part of them may be gone: the list as the database has it.
          fLibraryItemTreeView->Reload();
          return;
        }
        std::vector<int> rows;
        // Rows are looked up by ID now, because the list may have been sorted, searched or
        // reloaded while the worker ran. Items that are no longer shown give a negative row and
        // are skipped.
        for (int32_t i = 0; i < ids->GetCount(); ++i)
          if (const int row = fLibraryItemTreeView->Model().RowOfID(ids->GetItem(i)); row >= 0) rows.push_back(row);
        if (fromDatabase) fLibraryItemTreeView->selectionModel()->clearSelection();
        fLibraryItemTreeView->Model().RemoveRows(rows);
        if (fromDatabase) DeleteFilesOfItems(iFiles);
        UpdateStatus();
      });
}

// Offers to delete the files of items that have left the database, one question per file until an
// answer covers the rest. A null list counts as empty, and entries that are not local files are
// passed over.
void TDBMainForm::DeleteFilesOfItems(const TRef<IStrings>& iFiles) {
  bool all = false;
  const int32_t count = iFiles ? iFiles->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const std::string file = iFiles->GetItem(i);
    if (GetURLKind(file) != ukLocalFile) continue;
    if (!all) {
      const int answer =
          MessageDlgEx(FormatMessageText(Translate("Delete file \"%s\" from disk?"), {file}), mtConfirmation,
                       Translate("Confirmation"),
                       {Translate("Yes"), Translate("Yes to All"), Translate("No"), Translate("No to All")}, 2, 2);
      // The buttons give 0 for this file, 1 for it and all that follow, 2 for skipping it and 3
      // for stopping. With three files and the answers 0 then 1, the third is deleted without a
      // question. A closed dialog counts as skipping.
      if (answer == 3) break;
      if (answer == 2 || answer < 0) continue;
      if (answer == 1) all = true;
    }
    std::error_code error;
    // With an error code, remove does not throw. It returns false without an error when the file
    // does not exist, hence the text supplied for that case. A failure is shown and the loop goes
    // on with the next file.
    if (!std::filesystem::remove(file, error) || error)
      ShowErrorMessage(FormatMessageText(Translate("Error deleting \"%s\": %s"),
                                         {file, error ? error.message() : std::string("No such file")}));
  }
}

// The focused row takes precedence over the selection. The first selected row is the fallback when
// no row has the focus, and with neither nothing happens.
void TDBMainForm::EditSelectedItem() {
  const std::string id = fLibraryItemTreeView->FocusedID();
  if (!id.empty())
    EditItemByID(id);
  else if (const std::vector<int> rows = fLibraryItemTreeView->SelectedRows(); !rows.empty())
    EditItemByID(fLibraryItemTreeView->Model().GetDatabaseID(rows.front()));
}

void TDBMainForm::EditItemByID(const std::string& iID) {
  if (ShowItemWindow(iID)) return;
  // The item comes from the database on a thread of its own; the newest
  // request wins.
  ReadItem(fEditRequest, iID, [this](const TRef<IPlaylistItem>& iItem) { OpenItemWindow(iItem); });
}

// Brings the open window of an item to the front and tells whether there was one. This keeps an
// item from being edited in two windows, where the later save would overwrite the earlier.
bool TDBMainForm::ShowItemWindow(const std::string& iID) {
  for (TEditPlaylistItemForm* form : fEditItemForms)
    if (form->GetItem() && form->GetItem()->GetDatabaseID() == iID) {
      form->showNormal();
      form->raise();
      form->activateWindow();
      return true;
    }
  return false;
}

// Reads an item on a background thread and hands it to iUse on success. Editing and pre-listening
// pass different requests, so starting one does not discard the other. ioRequest is captured by
// reference and used when the answer comes, so it must be a member of the form and not a local
// variable.
void TDBMainForm::ReadItem(TLatestRequest& ioRequest, const std::string& iID,
                           std::function<void(const TRef<IPlaylistItem>&)> iUse) {
  const uint64_t ticket = ioRequest.Start();
  ShowItemReading();
  // The worker gets its own reference to the connection, so that it does not reach into the form
  // from another thread.
  const TRef<IDBConnection> database = fDatabase;
  RunInBackground<TRef<IPlaylistItem>>(
      this, "DBItemRead", [database, iID] { return database->CreatePlaylistItem(iID); },
      [this, &ioRequest, ticket, use = std::move(iUse)](TRef<IPlaylistItem> iItem, const std::string& iError) {
        // If a newer read has started, this answer is dropped together with its error message, and
        // the busy cursor is left to the newer read.
        if (!ioRequest.Take(ticket)) return;
        ShowItemReading();
        if (!iError.empty())
          ShowErrorMessage(FormatMessageText(Translate("Error loading item: %s"), {iError}));
        else if (iItem)
          RunGUICommand([&] { use(iItem); });
      });
}

// Called after a request starts and again after its answer is taken. The cursor follows
// ItemReadPending instead of being switched on and off, so with two reads under way the first to
// finish does not clear it for the other.
void TDBMainForm::ShowItemReading() {
  if (!fLibraryItemTreeView) return;
  if (ItemReadPending())
    fLibraryItemTreeView->viewport()->setCursor(Qt::BusyCursor);
  else
    fLibraryItemTreeView->viewport()->unsetCursor();
}

void TDBMainForm::OpenItemWindow(const TRef<IPlaylistItem>& iItem) {
  // A window for the item may have opened while it was read.
  if (ShowItemWindow(iItem->GetDatabaseID())) return;
  const TRef<IPlaylistItem>& item = iItem;
  TEditPlaylistItemForm* form = TEditPlaylistItemForm::Create(
      this, true, fDatabase->GetUserLevel() < ulManager, false, omDefault, nullptr, item, fInstance);
  // Unlike the main window, an item window deletes itself when closed. fEditItemForms holds plain
  // pointers to these windows, so the OnRelease callback below has to take the pointer out of the
  // list.
  form->setAttribute(Qt::WA_DeleteOnClose, true);
  fEditItemForms.push_back(form);
  form->SetOnSave([this](TEditPlaylistItemForm* iSender, bool& ioAllowed) { SaveItemOfWindow(iSender, ioAllowed); });
  form->SetOnRelease([this](TEditPlaylistItemForm* iSender) {
    fEditItemForms.erase(std::remove(fEditItemForms.begin(), fEditItemForms.end(), iSender), fEditItemForms.end());
  });
  // One request counter per window. It is shared because the move lambda is copied into both the
  // Previous and the Next callback, and a quick Next has to overtake a Previous that is still
  // being read.
  const auto moves = std::make_shared<TLatestRequest>();
  const auto move = [this, moves](TEditPlaylistItemForm* iSender, int iStep) {
    TDBItemListModel& model = fLibraryItemTreeView->Model();
    const int count = model.rowCount();
    if (count == 0 || !iSender->GetItem()) return;
    int row = model.RowOfID(iSender->GetItem()->GetDatabaseID());
    if (row < 0) row = fLibraryItemTreeView->currentIndex().row();
    // Steps through the list in a ring. With 10 rows, going back from row 0 gives (0 - 1 + 10) %
    // 10 = 9, and going forward from row 9 gives 0. An item that is no longer in the list starts
    // from the current row, or from row 0 if there is none.
    row = ((row < 0 ? 0 : row) + iStep + count) % count;
    const QModelIndex index = model.index(row, 0);
    // The list moves on at once, before the item has been read, so the user sees where Previous or
    // Next leads even when the database is slow.
    fLibraryItemTreeView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    fLibraryItemTreeView->scrollTo(index);
    const std::string id = model.GetDatabaseID(row);
    // Read on a thread of its own: the window takes the newest answer, and
    // none after it closed.
    const uint64_t ticket = moves->Start();
    const TRef<IDBConnection> database = fDatabase;
    // The QPointer turns null when the window is deleted, which the callback checks before it
    // loads the item.
    QPointer<TEditPlaylistItemForm> window(iSender);
    RunInBackground<TRef<IPlaylistItem>>(
        iSender, "DBItemRead", [database, id] { return database->CreatePlaylistItem(id); },
        [moves, ticket, window](TRef<IPlaylistItem> iItem, const std::string& iError) {
          if (!moves->Take(ticket) || !window) return;
          if (!iError.empty())
            ShowErrorMessage(FormatMessageText(Translate("Error loading item: %s"), {iError}));
          else
            RunGUICommand([&] { window->LoadItem(iItem, nullptr); });
        });
  };
  form->SetOnLoadPrevious([move](TEditPlaylistItemForm* iSender) { move(iSender, -1); });
  form->SetOnLoadNext([move](TEditPlaylistItemForm* iSender) { move(iSender, 1); });
  form->show();
}

// Stores the edited item and decides through ioAllowed whether the window may close. It is left
// unchanged on success and set to false when the save fails or the program ends first.
void TDBMainForm::SaveItemOfWindow(TEditPlaylistItemForm* iSender, bool& ioAllowed) {
  // The window stays until the database stored the item: the save runs on
  // a worker while the events go on, and the window takes no second OK,
  // Previous or Next meanwhile.  A failure keeps it open with the edits.
  const TRef<IPlaylistItem> item = iSender->GetItem();
  // The worker holds the item, the connection and what the database gave
  // back: the program's end leaves it behind while the request waits.
  struct TSaved {
    TRef<IPlaylistItem> Item;
  };
  const auto saved = std::make_shared<TSaved>();
  iSender->setEnabled(false);
  ++fItemSaves;
  // A guard object, so that the count of running saves goes down and the window is enabled again
  // on every way out, the returns in the handlers included. The window may have been deleted
  // meanwhile, hence the QPointer.
  struct TAfter {
    TDBMainForm* Form;
    QPointer<TEditPlaylistItemForm> Window;
    ~TAfter() {
      --Form->fItemSaves;
      if (Window) Window->setEnabled(true);
    }
  } after{this, iSender};
  try {
    if (!RunWithProgressDetached(
            fInstance, Translate("Saving item..."), 0, true,
            [item, database = fDatabase, saved](const TRef<IProgressIndicator>& iProgress) {
              iProgress->SetCurrentItem(item->GetTitle());
              saved->Item = database->SavePlaylistItemEx(item, TDBSaveOptions(), std::string());
            },
            false, nullptr, true)) {
      // The program ends: the window goes with it, unsaved.
      ioAllowed = false;
      return;
    }
  } catch (const EStorageNotFound& e) {
    ShowErrorMessage(FormatMessageText(Translate("Cannot find this file in any Storage: %s"), {e.what()}));
    ioAllowed = false;
    return;
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(
        Translate("Error saving item: %s\n\nThe item window stays open with your changes: save again with OK."),
        {e.what()}));
    ioAllowed = false;
    return;
  }
  // The list takes the item the database gave back, which can differ from the one sent. If nothing
  // came back, the edited item is shown.
  fLibraryItemTreeView->UpdateItem(saved->Item ? saved->Item : item);
}

void TDBMainForm::ItemDoubleClick() {
  if (acDoubleClickPlays->isChecked())
    ListenSelected();
  else
    EditSelectedItem();
}

// Plays the first of the selected rows. A second call while the item is still being read replaces
// the first, since both use fPFLRequest.
void TDBMainForm::ListenSelected() {
  const std::vector<int> rows = fLibraryItemTreeView->SelectedRows();
  if (rows.empty()) return;
  ReadItem(fPFLRequest, fLibraryItemTreeView->Model().GetDatabaseID(rows.front()),
           [this](const TRef<IPlaylistItem>& iItem) { StartPFL(iItem); });
}

// Ends the current pre-listen before starting the next, so at most one player runs. A null item
// thus simply stops playback.
void TDBMainForm::StartPFL(const TRef<IPlaylistItem>& iItem) {
  StopPFL();
  if (!iItem) return;
  try {
    TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
    if (config) {
      bool known = false;
      // The window plays through a device node of its own. It is added to the device configuration
      // the first time it is missing, and UpdateDevices has to run before GetPlaybackDevice is
      // asked for the new node.
      for (int32_t i = 0; i < config->GetNodeCount() && !known; ++i) known = config->GetNode(i).ID == kDBDeviceNode;
      if (!known) {
        config->AddNode(adtPlayback, kDBDeviceNode, "Default", Translate("Database"), IPlaybackDevice::IID, true);
        config->UpdateDevices();
      }
    }
    TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(kDBDeviceNode) : TRef<IPlaybackDevice>();
    TRef<IPlaybackDeviceList> regions = config ? config->GetRegionDevices(kDBDeviceNode) : TRef<IPlaybackDeviceList>();
    TRef<TExtPFLSourceControl> control = CreateObject<TExtPFLSourceControl>(fInstance, iItem, device, regions);
    // The member is set before Play, so that a failure there leaves the player in a place the
    // handler below can release it from.
    fPFLSourceControl = TRef<ISourceControl>(control.get());
    fPFLSourceControl->Play();
    const bool cueable = iItem->GetDuration() > 0;
    // An item without a duration has no scale for the slider and no end to jump to. UpdateActions
    // reads the slider's enabled state to decide about the jump button, so this line must come
    // before that call.
    tbPFLPosition->setEnabled(cueable);
    acEndMon->setEnabled(cueable);
    tbPFLPosition->setToolTip(QStr(iItem->GetArtist() + " - " + iItem->GetTitle()));
    fPFLTimer->start();
    UpdateActions();
  } catch (const std::exception& e) {
    fPFLSourceControl = nullptr;
    ShowErrorMessage(FormatMessageText(Translate("Error playing item: %s"), {e.what()}));
  }
}

// Stops and releases the player and resets the panel. StartPFL, hideEvent, closeEvent and the
// destructor all call it, often with nothing playing, in which case it returns early. The null
// checks further down cover widgets that do not exist yet.
void TDBMainForm::StopPFL() {
  if (fPFLTimer) fPFLTimer->stop();
  if (!fPFLSourceControl) return;
  // The member is cleared before Stop, so anything that runs during the call, such as PFLTimer or
  // a second StopPFL, already finds no player.
  TRef<ISourceControl> control = fPFLSourceControl;
  fPFLSourceControl = nullptr;
  // An error while stopping is logged and not raised, because the destructor takes this way too
  // and the panel has to be reset in either case.
  try {
    control->Stop();
  } catch (const std::exception& e) {
    LogTo(fInstance, lcError, e.what());
  }
  if (lbPFLTime) lbPFLTime->setText("---");
  if (tbPFLPosition) {
    fDontSeek = true;
    tbPFLPosition->setValue(0);
    fDontSeek = false;
    tbPFLPosition->setEnabled(false);
  }
  if (acStop) UpdateActions();
}

// Shows the position of the running item ten times a second, as elapsed and remaining time. An
// item without a duration shows dashes and leaves the slider where it is.
void TDBMainForm::PFLTimer() {
  if (!fPFLSourceControl) return;
  const double duration = fPFLSourceControl->GetDuration();
  const double position = fPFLSourceControl->GetPosition();
  if (duration <= 0) {
    lbPFLTime->setText("---");
    return;
  }
  fDontSeek = true;
  // The share played is limited to 0 to 1 and rounded up to thousandths. Second 50 of 200 sets the
  // slider to 250, and the label reads 00:00:50 / 00:02:30. fDontSeek marks the move as the
  // program's own.
  tbPFLPosition->setValue(int(std::ceil(std::clamp(position / duration, 0.0, 1.0) * 1000)));
  fDontSeek = false;
  lbPFLTime->setText(QStr(DurationText(position) + " / " + DurationText(std::max(0.0, duration - position))));
}

void TDBMainForm::OpenTemplates() {
  TDBAdminTemplatesForm form(this, fInstance, fDatabase);
  form.exec();
}

void TDBMainForm::OpenTemplateGrid() {
  TDBAdminTemplateGridForm form(this, fInstance, fDatabase);
  form.exec();
}

// Creates the generator by its class name from the factory, lets the user set it up in its form
// and runs it on a worker. Cancelling the form ends here before anything is generated.
void TDBMainForm::GenerateWithAction() {
  TRef<IFactory> factory = fInstance->GetFactory();
  TRef<IFactoryClass> generator =
      factory ? FindFactoryClass(factory, IAction::IID, "DatabaseGeneratePlaylists") : TRef<IFactoryClass>();
  TRef<IAction> action = generator ? Supports<IAction>(generator->CreateInstance(fInstance)) : TRef<IAction>();
  TRef<IDatabaseAction> database = Supports<IDatabaseAction>(action);
  if (!action || !database) throw EMessage(Translate("The playlist generator is not available."));
  // The database is set before the form opens, so the user finds this window's database already
  // entered.
  database->SetDatabaseID(fDatabase->GetUniqueID());
  if (!ConfigureObjectWithForm(fInstance, TRef<IInterface>(action))) return;
  // The run goes on a worker behind a modal progress window that lists
  // each hour, every warning and the count at the end, and stays open with
  // them; its Cancel stops the run between two hours.
  auto* generate = dynamic_cast<TDBGeneratePlaylistsAction*>(action.get());
  // The worker holds the action; the program's end leaves it behind, and
  // it stops at the next hour.
  RunWithProgressDetached(
      fInstance, Translate("Generate playlists"), 0, false,
      [action, generate](const TRef<IProgressIndicator>& iProgress) {
        if (generate) generate->SetProgress(iProgress);
        // The action outlives the run, the progress indicator need not. The guard takes the
        // indicator away from the action at the end, also when Execute raises.
        struct TDetach {
          TDBGeneratePlaylistsAction* Action;
          ~TDetach() {
            if (Action) Action->SetProgress(nullptr);
          }
        } detach{generate};
        action->Execute(0, 0);
      },
      false, nullptr, true);
}

// Collects the file types of every class of a kind, as the filter text of the file dialog and as a
// parallel list of masks and classes. A class with several file types appears once for each, so
// the dialog's 1-based filter index minus 1 is the position in the result.
std::vector<std::pair<std::string, TRef<IFactoryClass>>> TDBMainForm::StorageFilters(const TGUID& iKind,
                                                                                    std::string& oFilter) {
  std::vector<std::pair<std::string, TRef<IFactoryClass>>> result;
  oFilter.clear();
  TRef<IFactory> factory = fInstance->GetFactory();
  if (!factory) return result;
  for (const TRef<IFactoryClass>& c : factory->GetClasses(iKind)) {
    TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
    TRef<IStrings> filters = storage ? storage->GetFileFilter() : TRef<IStrings>();
    if (!filters) continue;
    for (int32_t i = 0; i < filters->GetCount(); ++i) {
      const std::string name = filters->GetName(i);
      const std::string masks = filters->GetValueFromIndex(i);
      if (!oFilter.empty()) oFilter += "|";
      // The parts alternate between name and masks, separated by bars: two types give
      // "Name1|*.a|Name2|*.b;*.c". Each pair here must have exactly one entry in the result, or
      // the dialog's index would pick the wrong class.
      oFilter += name + "|" + masks;
      result.emplace_back(masks, c);
    }
  }
  return result;
}

// Exports the library, the current view or the selection, for iWhat 0, 1 and 2. The IDs are
// gathered here on the GUI thread because the worker must not touch the view; a list left null
// means the entire library.
void TDBMainForm::ExportLibrary(int iWhat) {
  std::string filter;
  auto classes = StorageFilters(IDBExporter::IID, filter);
  if (classes.empty()) throw EMessage(Translate("There aren't any database export filters available."));
  TRef<IStrings> ids;
  if (iWhat == 1) {
    const int count = fLibraryItemTreeView->Model().rowCount();
    if (count == 0) throw EMessage(Translate("There are no items in the current view."));
    ids = TRef<IStrings>(new TStringsAdapter());
    for (int row = 0; row < count; ++row) ids->Add(fLibraryItemTreeView->Model().GetDatabaseID(row));
  } else if (iWhat == 2) {
    ids = fLibraryItemTreeView->GetSelectedIDs();
    if (ids->GetCount() == 0) throw EMessage(Translate("There are no selected items in the current view."));
  }
  TRef<IConfiguration> config = fInstance->GetConfig();
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate(iWhat == 0 ? "Export Library" : iWhat == 1 ? "Export View" : "Export Selection");
  request.Filter = filter;
  request.FilterIndex = config ? config->ReadInteger("preferences", "ExportDatabase", "FilterIndex", 1) : 1;
  request.Directory = GetDefaultDirectory(config, ddExportDatabase, "");
  // The remembered index may come from a time with more file types. It is brought into range
  // before it is used as a position.
  const size_t chosen = size_t(std::clamp(request.FilterIndex, 1, int(classes.size())) - 1);
  const std::string mask = classes[chosen].first;
  const size_t dot = mask.find('.');
  // Takes the first mask's extension with its dot: in "*.xml;*.txt" the dot is at 1 and the
  // semicolon at 5, which gives ".xml". Without a semicolon the rest of the mask is taken.
  if (dot != std::string::npos) request.DefaultExtension = mask.substr(dot, mask.find(';') - dot);
  TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  // The user may have switched the file type in the dialog, so the class is chosen by the answer's
  // index and not by the one proposed.
  const size_t index = size_t(std::clamp(answer.FilterIndex, 1, int(classes.size())) - 1);
  if (config) {
    config->WriteInteger("preferences", "ExportDatabase", "FilterIndex", int(index + 1));
    SetDefaultDirectory(config, ddExportDatabase, std::filesystem::path(answer.Files.front()).parent_path().string());
  }
  TRef<IDBExporter> exporter = Supports<IDBExporter>(classes[index].second->CreateInstance(fInstance));
  if (!exporter) throw EMessage(Translate("There aren't any database export filters available."));
  const std::string file = answer.Files.front();
  // The file is written safely: left behind when the program ends, the
  // export leaves no half file.
  RunWithProgressDetached(fInstance, request.Title, 0, true,
                          [exporter, database = fDatabase, ids, file](const TRef<IProgressIndicator>& iProgress) {
                            if (ids)
                              exporter->ExportIDs(database, ids, file, iProgress);
                            else
                              exporter->ExportAll(database, file, iProgress);
                          });
}

// Follows the same path as ExportLibrary, with filter index and directory remembered separately.
// The list is reloaded when the import ran to its end, not when it was cancelled or the program is
// closing.
void TDBMainForm::ImportLibrary() {
  std::string filter;
  auto classes = StorageFilters(IDBImporter::IID, filter);
  if (classes.empty()) throw EMessage(Translate("There aren't any database import filters available."));
  TRef<IConfiguration> config = fInstance->GetConfig();
  TFileDialogRequest request;
  request.Title = Translate("Import Files");
  request.Filter = filter;
  request.FilterIndex = config ? config->ReadInteger("preferences", "ImportDatabase", "FilterIndex", 1) : 1;
  request.Directory = GetDefaultDirectory(config, ddImportDatabase, "");
  TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  const size_t index = size_t(std::clamp(answer.FilterIndex, 1, int(classes.size())) - 1);
  if (config) {
    config->WriteInteger("preferences", "ImportDatabase", "FilterIndex", int(index + 1));
    SetDefaultDirectory(config, ddImportDatabase, std::filesystem::path(answer.Files.front()).parent_path().string());
  }
  TRef<IDBImporter> importer = Supports<IDBImporter>(classes[index].second->CreateInstance(fInstance));
  if (!importer) throw EMessage(Translate("There aren't any database import filters available."));
  // On a worker, with a dialog that shows the progress as the GUI finds
  // time for it, has Cancel (the library stays as it was) and keeps the
  // import's summary until it is closed.
  const std::string file = answer.Files.front();
  try {
    if (!RunWithProgressDetached(fInstance, Translate("Import"), 0, false,
                                 [importer, database = fDatabase, file](const TRef<IProgressIndicator>& iProgress) {
                                   try {
                                     importer->ImportFile(database, file, iProgress);
                                   } catch (const EAbort& e) {
                                     // The message goes into the dialog, because the handler
                                     // outside swallows the exception without showing it. Raising
                                     // it again is what ends the run as cancelled.
                                     iProgress->AddMessage(e.what());
                                     throw;
                                   }
                                 }))
      return;
  } catch (const EAbort&) {
    // Cancelled: nothing changed, the dialog said so.
    return;
  }
  fLibraryItemTreeView->Reload();
}

// Understands one command: "DB EDIT 4711" opens the item with the ID 4711. The pattern covers the
// whole line and the ID may not contain spaces; any other text is ignored.
void TDBMainForm::ExecuteCommand(const std::string& iCommand) {
  TTessaronRegExpr re("^DB EDIT (\\S+)$");
  if (re.Exec(iCommand)) EditItemByID(re.Match(1));
}

// Receives the messages of the window's queue. Commands come from the remote controller, and
// change messages of the playlists refresh the count and total in the status bar.
void TDBMainForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "EXECUTE" && iMessage->GetDataCount() > 0) {
    const std::string command = iMessage->GetData(0).AsString();
    RunGUICommand([&] { ExecuteCommand(command); });
  } else if (type == "PLAYLIST_CHANGE" || type == "PLAYLIST_ITEMCHANGE") {
    UpdateStatus();
  }
}

std::string TDBMainForm::StatusText() const { return fStatusText; }

// Composes the status text for the view in use: count and total time of the sub-playlist on the
// playlist page, otherwise the rows of the library list with the selection and its duration. The
// playlist branch also requires a valid sub-playlist index, since the playlists may not be loaded
// yet.
void TDBMainForm::UpdateStatus() {
  if (pcMain && pcMain->currentWidget() == tsPlaylist && fPlaylistTreeView && !fLibraryItemTreeView->hasFocus() &&
      !fLibraryBrowserTree->hasFocus() && fSubPlaylist < int(fPlaylistContent.size())) {
    TRef<TDatabasePlaylist> playlist = fPlaylistContent[size_t(fSubPlaylist)];
    double total = 0;
    // Entries that are not playlist items add nothing to the time but are still part of the count.
    for (int32_t i = 0; i < playlist->GetCount(); ++i)
      if (TRef<IPlaylistItem> item = Supports<IPlaylistItem>(playlist->GetListItem(i)))
        total += item->GetEffectivePlaybackDuration();
    fStatusText = FormatMessageText(Translate("%d items, total %s"),
                                    {std::to_string(playlist->GetCount()), DurationText(total)});
    // While the bar is visible the label belongs to the running progress. The text is kept in
    // fStatusText, and StopProgress shows it afterwards.
    if (!fProgressBar->isVisible()) fStatusLabel->setText(QStr(fStatusText));
    return;
  }
  std::string text = FormatMessageText(Translate("%d items"), {std::to_string(fLibraryItemTreeView->Model().rowCount())});
  const std::vector<int> rows = fLibraryItemTreeView->SelectedRows();
  if (!rows.empty())
    text += ", " + FormatMessageText(Translate("%d items selected, %s"),
                                     {std::to_string(rows.size()),
                                      DurationText(fLibraryItemTreeView->GetSelectionDuration())});
  fStatusText = text;
  if (!fProgressBar->isVisible()) fStatusLabel->setText(QStr(fStatusText));
}

// Sets every enabled and checked state anew from the present situation, so no other code has to
// undo a state. User levels are compared by order, which requires TDBUserLevel to rise with the
// rights.
void TDBMainForm::UpdateActions() {
  const bool connected = fDatabase->GetState() == dsConnected;
  const TDBUserLevel level = fDatabase->GetUserLevel();
  const int focus = fLibraryBrowserTree->FocusedNodeType();
  const bool folderFocus = focus == bntFolder || focus == bntFolderRoot;
  acNewFolder->setEnabled(connected && level >= ulFolderManager && folderFocus);
  acDeleteItem->setEnabled(connected && level >= ulFolderManager && fLibraryItemTreeView->hasFocus() &&
                           fLibraryItemTreeView->currentIndex().isValid());
  // A folder with subfolders cannot be deleted; they have to be removed first. The top folder node
  // does not qualify either, though a new folder can be made in it.
  acDeleteFolder->setEnabled(connected && level >= ulFolderManager && focus == bntFolder &&
                             !fLibraryBrowserTree->FocusedFolderHasChildren());
  acEditItem->setEnabled(connected && !fLibraryItemTreeView->SelectedRows().empty());
  acListen->setEnabled(connected && fLibraryItemTreeView->currentIndex().isValid());
  acStop->setEnabled(bool(fPFLSourceControl));
  acEndMon->setEnabled(fPFLSourceControl && tbPFLPosition->isEnabled());
  acExportView->setEnabled(connected && fLibraryBrowserTree->currentItem() != nullptr);
  acExportSelection->setEnabled(connected && !fLibraryItemTreeView->SelectedRows().empty());
  acImport->setEnabled(connected);
  UpdateToolActions(connected, level);
  acExportAll->setEnabled(connected);
  acGenerate->setEnabled(connected && level >= ulDJ);
  // Moving to another hour is possible even if the shown one failed to load, but not while
  // playlists are being saved.
  for (QAction* action : {acPrevious, acNext, acGoTo}) action->setEnabled(connected && !fSavingPlaylists);
  // The shown hour changes only once it came from the database, and not
  // while one of its playlists is being generated or it is being saved.
  const bool hour = fSlotLoaded && !Generating() && !fSavingPlaylists;
  acExportPlaylist->setEnabled(connected && hour);
  for (QAction* action : {acSave, acEditAttributes, acImportPlaylist})
    action->setEnabled(connected && hour && level >= ulDJ);
  btnGenerate->setEnabled(connected && hour && level >= ulDJ);
  btnInsert->setEnabled(connected && hour && level >= ulDJ);
  acMixEditor->setEnabled(connected && hour && level >= ulDJ);
  acVoiceTrack->setEnabled(connected && hour && level >= ulDJ);
  // The index is tested before the element is read, because fPlaylistContent may be empty or
  // shorter before the hour has been loaded.
  acClear->setEnabled(connected && hour && level >= ulDJ && fSubPlaylist < int(fPlaylistContent.size()) &&
                      fPlaylistContent[size_t(fSubPlaylist)]->GetCount() > 0);
  acWaitHard->setChecked(fBacktimingOptions.Contains(btoWaitHard));
  acWaitSoft->setChecked(fBacktimingOptions.Contains(btoWaitSoft));
  fLibraryBrowserTree->setEnabled(connected);
  fLibraryItemTreeView->setEnabled(connected);
  edSearch->setEnabled(connected);
}

// Turns a drag into a playlist for the pre-listen panel, or null if it offers nothing playable.
// Within the program the source object supplies the playlist directly; without a source, which
// means another program, it is read as XML from the clipboard format.
TRef<IPlaylist> TDBMainForm::PFLDropPlaylist(const QMimeData* iData, QObject* iSource) {
  if (iSource == this) return nullptr;
  TRef<IPlaylist> playlist;
  // A drag that cannot be read offers nothing.
  try {
    if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) {
      if (source->HasDragData(IPlaylist::IID)) playlist = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
    } else if (const QString format = QStr(RegisterClipboardFormatName("Tessaron Playlist"));
               !iSource && iData && iData->hasFormat(format)) {
      QByteArray bytes = iData->data(format);
      // The text may be followed by a terminating zero and leftover bytes, as is usual for
      // clipboard memory. It is cut at the first zero so that the XML parser does not meet them.
      const int nul = bytes.indexOf('\0');
      if (nul >= 0) bytes.truncate(nul);
      TRef<ISXMLDocument> document = CreateXMLDocFromXML(bytes.toStdString());
      playlist = CreatePlaylist(fInstance);
      if (TRef<ISXMLNode> root = document->GetDocumentElement()) playlist->LoadFromXML(root);
    }
  } catch (const std::exception&) {
    playlist = nullptr;
  }
  // The first entry stands for the whole drag: if it is missing or cannot be played, the drag is
  // refused.
  if (!playlist || playlist->GetCount() == 0 || !playlist->GetItem(0) || !playlist->GetItem(0)->IsPlayable())
    return nullptr;
  return playlist;
}

// Makes a single item out of the dropped playlist, since StartPFL plays one item. With Shift held
// it is a hook container, a lone entry is cloned so that playback does not work on the source's
// own object, and several entries are joined in a container.
void TDBMainForm::PrelistenDropped(const TRef<IPlaylist>& iPlaylist, Qt::KeyboardModifiers iModifiers) {
  if (!iPlaylist || iPlaylist->GetCount() == 0) return;
  TRef<IPlaylistItem> item;
  if (iModifiers.testFlag(Qt::ShiftModifier))
    item = TRef<IPlaylistItem>(CreateHookContainer(fInstance, iPlaylist).get());
  else if (iPlaylist->GetCount() == 1)
    item = Supports<IPlaylistItem>(iPlaylist->GetItem(0)->Clone());
  else
    item = TRef<IPlaylistItem>(CreateContainerFromPlaylist(fInstance, iPlaylist, true).get());
  if (item) StartPFL(item);
}

// Handles the drag and drop events of the panel and returns true for those it has dealt with,
// whether the drag was accepted or refused.
bool TDBMainForm::PFLPanelEvent(QEvent* iEvent) {
  switch (iEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* event = static_cast<QDragMoveEvent*>(iEvent);
      // The playlist is read once, when the drag enters. Move events arrive in quick succession
      // and reuse the stored result. The cast above fits both kinds, because QDragEnterEvent
      // derives from QDragMoveEvent.
      if (iEvent->type() == QEvent::DragEnter)
        RunGUICommand([&] { fPFLDragPlaylist = PFLDropPlaylist(event->mimeData(), event->source()); });
      if (fPFLDragPlaylist) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
      } else {
        event->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      fPFLDragPlaylist = nullptr;
      return true;
    case QEvent::Drop: {
      auto* event = static_cast<QDropEvent*>(iEvent);
      // The stored playlist is moved out, so the next drag does not start with this one.
      TRef<IPlaylist> playlist = std::move(fPFLDragPlaylist);
      fPFLDragPlaylist = nullptr;
      // A drop without a drag entering first (another program's).
      if (!playlist) RunGUICommand([&] { playlist = PFLDropPlaylist(event->mimeData(), event->source()); });
      if (!playlist) {
        event->ignore();
        return true;
      }
      // The items are pre-listened here: the source keeps them.
      event->setDropAction(Qt::CopyAction);
      event->accept();
      const Qt::KeyboardModifiers modifiers = event->modifiers();
      RunGUICommand([&] { PrelistenDropped(playlist, modifiers); });
      return true;
    }
    default: return false;
  }
}

// Sees events of the pre-listen panel, the item list and the browser tree before they do.
// Returning true keeps an event from its widget, so the list does not handle Return, Enter or
// Delete a second time.
bool TDBMainForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iObject == tbPrelisten && PFLPanelEvent(iEvent)) return true;
  if (iEvent->type() == QEvent::KeyPress && iObject == fLibraryItemTreeView) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      RunGUICommand([this] { EditSelectedItem(); });
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      RunGUICommand([this] { DeleteItems(); });
      return true;
    }
  }
  // The update waits for the next turn of the event loop, because the focus change is still being
  // delivered here and UpdateActions asks the views whether they have the focus.
  if (iEvent->type() == QEvent::FocusIn) QTimer::singleShot(0, this, [this] { UpdateActions(); });
  return QMainWindow::eventFilter(iObject, iEvent);
}

void TDBMainForm::showEvent(QShowEvent* iEvent) {
  QMainWindow::showEvent(iEvent);
  if (!fFirstShow) return;
  // Cleared before the calls below, since the error display can run events of its own and the
  // window might be shown again meanwhile. Position and start-up errors are handled just once per
  // window.
  fFirstShow = false;
  LoadFormPosition(fInstance, "DBMain", this, true);
  if (!fSubWindow) ShowInitializationErrors(this, fInstance);
}

void TDBMainForm::hideEvent(QHideEvent* iEvent) {
  // A hidden window offers no way to stop the sound, so pre-listening ends with it.
  StopPFL();
  QMainWindow::hideEvent(iEvent);
}

void TDBMainForm::closeEvent(QCloseEvent* iEvent) {
  bool close = true;
  // Unsaved playlists are asked about before anything is stopped, so a window that stays open
  // keeps playing.
  RunGUICommand([&] { close = AskSavePlaylist(); });
  if (!close) {
    iEvent->ignore();
    return;
  }
  StopPFL();
  QMainWindow::closeEvent(iEvent);
  // Comes last because the owner reacts to it by letting go of the window; the run mode leaves its
  // event loop here and then destroys the form.
  if (OnClosed) OnClosed();
}

// ---- the run mode ------------------------------------------------------------------

namespace {

// The factory class behind the "db" run mode, which makes the database window the program's main
// window. Run returns when that window has been closed or no connection came about.
class TDBMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "db"; }
  void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>&) override {
    RunGUIMode(DBProductName, [&] {
      QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("mainicon_02"))));
      try {
        // Comes before the login, which would otherwise find no connection on an installation that
        // has no database yet. If the local library cannot be made, the message is shown and the
        // program ends.
        EnsureLocalDatabase(iInstance);
      } catch (const std::exception& e) {
        ShowErrorMessage(FormatMessageText(Translate("Connection to database failed: %s"), {e.what()}));
        return;
      }
      TRef<IDBConnection> database;
      // False means that no connection is ready, because there was none to choose or the user
      // cancelled. The mode then ends without a window.
      if (!LoginToDatabase(iInstance, dboManagementLogin, database)) return;
      {
        // The form lives in an inner block so that it is destroyed before the connection is
        // switched off: its destructor still asks the database for the IDs under which it saves
        // the settings.
        TDBMainForm form(iInstance, database, false);
        QEventLoop loop;
        // The form merely hides on close, so this callback is what ends the loop and lets Run go
        // on.
        form.OnClosed = [&loop] { loop.quit(); };
        form.show();
        loop.exec();
      }
      database->SetActive(false);
    });
  }
};

}  // namespace

// Hands the playout side a function that makes database windows, so that it can open them without
// knowing this class. It has to be called at start-up, before the first such window is asked for.
void InstallDBMainWindow() {
  InstallMassEditDialog();
  SetDatabaseWindowMaker([](QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                            const TRef<IInstanceData>& iInstance) -> QWidget* {
    return TDBMainForm::CreateAsSubWindow(iOwner, iDatabase, iInstance);
  });
}

// Adds the "db" mode to the main window classes of the factory, which holds the only reference
// made here.
void RegisterDBMainWindowClass(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(new TDBMainWindowClass()), 0);
}

}  // namespace tessaron
