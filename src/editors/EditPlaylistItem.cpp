/*
 * Runs the dialog that edits one playlist item through a set of tab pages, with playback, export
 * and re-read. LoadItem clones the item and its metadata, and the pages work on the clones; Save
 * copies the clones back into the originals, so Cancel has nothing to undo. Playback hangs on one
 * source control, made on first need by WantSourceControl and shared with the pages. The clone and
 * the source control report through the form's message queue to ProcessMessage, so observers are
 * removed before either is let go. Free functions at the end open, close and toggle dialogs by way
 * of a list of open forms.
 */
#include "editors/EditPlaylistItem.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "framework/BaseMessage.h"
#include "framework/FileHelpers.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Configuration.h"
#include "interfaces/FileTypeHandler.h"
#include "interfaces/InstanceData.h"
#include "interfaces/ItemKinds.h"
#include "playout/SourceControl.h"

namespace tessaron {
namespace {

constexpr const char* DialogCategory = "preferences";
constexpr const char* DialogSection = "EditPlaylistItemDialog";
constexpr const char* CueEditorDeviceRole = "CueEditor";
constexpr TTimeValue EndMonSeconds = 10;
// FormCreate uses this as both minimum and maximum width, so just the height can change, and just
// the height is stored in the configuration.
constexpr int DialogWidth = 780;
constexpr int DialogMinHeight = 570;

// These values index fExportActions and must keep the order of the captions in FormCreate. The
// first re-read entry, reTag, is 3, which is where the menu gets its separator.
enum TExportIndex { exTag, exQMD, exDatabase, reTag, reQMD, reDatabase };

// Holds plain pointers and owns nothing. A form enters at the end of FormCreate and leaves in
// FormDestroy, so deleting a form changes this list.
std::vector<TEditPlaylistItemForm*>& DialogList() {
  static std::vector<TEditPlaylistItemForm*> list;
  return list;
}

QIcon StoreIcon(const std::string& iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName))); }

bool IsLocalPath(const std::string& iFilename) { return GetURLKind(iFilename) == ukLocalFile; }

}  // namespace

TEditPlaylistItemForm::TEditPlaylistItemForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

// FormDestroy may already have run by now; its fReleased check makes the second call do nothing.
TEditPlaylistItemForm::~TEditPlaylistItemForm() { FormDestroy(); }

TEditPlaylistItemForm* TEditPlaylistItemForm::Create(QWidget* iOwner, bool iAllowPrevNext, bool iReadOnly,
                                                     bool iEndMon, TEditPlaylistItemOpenMode iOpenMode,
                                                     const TRef<IPlaylistItemMetadata>& iMetadata,
                                                     const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IInstanceData>& iInstance) {
  return static_cast<TEditPlaylistItemForm*>(
      FormClassOf<TEditPlaylistItemForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        // FormCreate reads these fields for the button states, the first item and the opening
        // playback, so they have to be set before it runs.
        auto* form = static_cast<TEditPlaylistItemForm*>(iForm);
        form->fAllowPrevNext = iAllowPrevNext;
        form->fReadOnly = iReadOnly;
        form->fEndMon = iEndMon;
        form->fOpenMode = iOpenMode;
        form->fInitialMetadata = iMetadata;
        form->fInitialItem = iItem;
      }));
}

const std::vector<TEditPlaylistItemForm*>& TEditPlaylistItemForm::OpenDialogs() { return DialogList(); }

void TEditPlaylistItemForm::FormCreate() {
  // Closing the form also deletes it, so a pointer to it must not be used after close().
  setAttribute(Qt::WA_DeleteOnClose, true);
  SetActsAsDialog(true);
  setWindowTitle("Edit Playlist Item");
  auto* layout = new QVBoxLayout(this);
  pcPages = new QTabWidget(this);
  layout->addWidget(pcPages, 1);

  auto* bottom = new QHBoxLayout();
  pnlPrelisten = new QWidget(this);
  auto* prelisten = new QHBoxLayout(pnlPrelisten);
  prelisten->setContentsMargins(0, 0, 0, 0);
  btnPlayPause = new QToolButton(pnlPrelisten);
  btnPlayPause->setToolTip("Start/Pause playback");
  tbPosition = new QSlider(Qt::Horizontal, pnlPrelisten);
  // The scale is thousandths of the duration. UpdatePosition works on 0 to 1000, and
  // PositionBarMoved treats the extra last step, 1001, as 1000.
  tbPosition->setRange(0, 1001);
  tbPosition->setMinimumWidth(200);
  btnEndMon = new QToolButton(pnlPrelisten);
  btnEndMon->setToolTip("END MON");
  btnEndMon->setIcon(StoreIcon("nuvola__16x16__actions__player_end"));
  prelisten->addWidget(btnPlayPause);
  prelisten->addWidget(tbPosition, 1);
  prelisten->addWidget(btnEndMon);
  bottom->addWidget(pnlPrelisten, 1);

  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnExport = new QPushButton("Export...", this);
  fExportMenu = new QMenu(btnExport);
  const char* exportCaptions[] = {"Export to File Tag", "Export to QMD File", "Export to Database",
                                  "Re-read File Tag", "Re-read QMD File", "Re-read from Database"};
  for (int i = 0; i < 6; ++i) {
    if (i == reTag) fExportMenu->addSeparator();
    fExportActions[i] = fExportMenu->addAction(exportCaptions[i]);
  }
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  bottom->addWidget(btnExport);

  pnlPrevNext = new QWidget(this);
  auto* prevNext = new QHBoxLayout(pnlPrevNext);
  prevNext->setContentsMargins(0, 0, 0, 0);
  btnPrevious = new QToolButton(pnlPrevNext);
  btnPrevious->setToolTip("Save and go to previous item");
  btnPrevious->setShortcut(QKeySequence("Ctrl+P"));
  btnPrevious->setIcon(StoreIcon("nuvola__16x16__actions__1leftarrow"));
  btnNext = new QToolButton(pnlPrevNext);
  btnNext->setToolTip("Save and go to next item");
  btnNext->setShortcut(QKeySequence("Ctrl+N"));
  btnNext->setIcon(StoreIcon("nuvola__16x16__actions__1rightarrow"));
  prevNext->addWidget(btnPrevious);
  prevNext->addWidget(btnNext);
  bottom->addWidget(pnlPrevNext);
  layout->addLayout(bottom);

  // The texts are in place: the base translates them and makes the queue.
  TBaseInstanceForm::FormCreate();

  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { RunGUICommand([this] { OK(); }); });
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { Cancel(); });
  QObject::connect(btnPrevious, &QToolButton::clicked, this, [this] { RunGUICommand([this] { Previous(); }); });
  QObject::connect(btnNext, &QToolButton::clicked, this, [this] { RunGUICommand([this] { Next(); }); });
  QObject::connect(btnPlayPause, &QToolButton::clicked, this, [this] { RunGUICommand([this] { PlayPause(); }); });
  QObject::connect(btnEndMon, &QToolButton::clicked, this, [this] { RunGUICommand([this] { EndMon(); }); });
  QObject::connect(btnExport, &QPushButton::clicked, this, [this] {
    fExportMenu->popup(btnExport->mapToGlobal(QPoint(0, btnExport->height())));
  });
  QObject::connect(fExportActions[exTag], &QAction::triggered, this, [this] { RunGUICommand([this] { ExportToFileTag(); }); });
  QObject::connect(fExportActions[exQMD], &QAction::triggered, this, [this] { RunGUICommand([this] { ExportToQMD(); }); });
  QObject::connect(fExportActions[exDatabase], &QAction::triggered, this,
                   [this] { RunGUICommand([this] { ExportToDatabase(); }); });
  QObject::connect(fExportActions[reTag], &QAction::triggered, this, [this] { RunGUICommand([this] { ReReadFileTag(); }); });
  QObject::connect(fExportActions[reQMD], &QAction::triggered, this, [this] { RunGUICommand([this] { ReReadQMD(); }); });
  QObject::connect(fExportActions[reDatabase], &QAction::triggered, this,
                   [this] { RunGUICommand([this] { ReReadDatabase(); }); });
  // valueChanged fires for setValue as well as for the user's drag. Code that moves the slider
  // therefore sets fDontSeek around the call, or each display update would seek.
  QObject::connect(tbPosition, &QSlider::valueChanged, this, [this](int iValue) { PositionBarMoved(iValue); });
  fPositionTimer = new QTimer(this);
  fPositionTimer->setInterval(100);
  QObject::connect(fPositionTimer, &QTimer::timeout, this, [this] { UpdatePosition(); });
  // The timer runs for the whole life of the form; UpdatePosition returns at once while there is
  // nothing to show.
  fPositionTimer->start();

  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  const std::string storedPage = config ? config->ReadString(DialogCategory, DialogSection, "ActivePage", "") : "";

  // The pages, in ascending class priority; among equal priorities the class
  // the factory lists later goes first.
  std::vector<std::pair<int32_t, TBaseEditPlaylistItemPageForm*>> ordered;
  for (const TRef<IInstanceFormAdapter>& adapter : GetFormAdapters(fInstance, IEditPlaylistItemPageAdapter::IID)) {
    auto* page = dynamic_cast<TBaseEditPlaylistItemPageForm*>(adapter->CreateForm(this, fInstance));
    if (!page) continue;
    const int32_t priority = adapter->GetClassPriority();
    // Inserting before the first entry of equal or higher priority gives the order: priorities 10,
    // 20, 10 in factory order end up as third, first, second.
    auto at = std::find_if(ordered.begin(), ordered.end(), [&](const auto& p) { return p.first >= priority; });
    ordered.insert(at, {priority, page});
  }
  for (const auto& [priority, page] : ordered) {
    fPages.push_back(page);
    // Clears any window flags, so that the page is embedded in the tab instead of standing as a
    // window of its own.
    page->setWindowFlags(Qt::Widget);
    pcPages->addTab(page, QString::fromStdString(page->GetFormClass().GetClassDescription()));
    page->SetOnWantSourceControl([this](TBaseEditPlaylistItemPageForm*) { WantSourceControl(); });
    page->SetOnGetPFLSourceControl([this](TBaseEditPlaylistItemPageForm*, TBaseEditPlaylistItemPageForm::TSourceControlRef& oControl) {
      // The control is made when a page first asks for it. WantSourceControl does nothing without
      // a cloned item, so the page can receive null.
      WantSourceControl();
      oControl = TRef<IInterface>(fSourceControl.get());
    });
    // The tab control shows only its current page: a page shown here too
    // would be drawn over the others.
    if (fOpenMode == omDefault && page->GetFormClass().GetClassID() == storedPage)
      pcPages->setCurrentWidget(page);
  }

  const TTessaronFeatures features = fInstance ? fInstance->GetFeatures() : TTessaronFeatures();
  // The instance's features decide which export entries are visible; UpdateMenuStates decides per
  // item which are enabled. With none of the three save features the button disappears, and the
  // re-read entries of its menu go with it.
  fExportActions[exTag]->setVisible(features.Contains(mfSaveToTag));
  fExportActions[exQMD]->setVisible(features.Contains(mfSaveToQMD));
  fExportActions[exDatabase]->setVisible(features.Contains(mfSaveToDatabase));
  btnExport->setVisible(features.Contains(mfSaveToTag) || features.Contains(mfSaveToQMD) ||
                        features.Contains(mfSaveToDatabase));
  pnlPrevNext->setVisible(fAllowPrevNext);
  btnOK->setEnabled(!fReadOnly);
  btnPrevious->setEnabled(!fReadOnly);
  btnNext->setEnabled(!fReadOnly);

  // Comes after the pages, the menu actions and the message queue exist, because LoadItem uses all
  // three.
  LoadItem(fInitialItem, fInitialMetadata);

  if (fOpenMode == omPlayback && fItem && fItem->IsPlayable()) {
    // A playback error is shown and the dialog still opens. The switch to a default playback page
    // is inside the try block, so it happens only when starting raised nothing.
    try {
      WantSourceControl();
      if (fItem->IsCueable() && fEndMon)
        fSourceControl->EndMon(EndMonSeconds);
      else
        fSourceControl->Play();
      for (TBaseEditPlaylistItemPageForm* page : fPages)
        if (IsPageVisible(page) && dynamic_cast<IDefaultPlaybackEditPlaylistItemPage*>(page)) {
          pcPages->setCurrentWidget(page);
          break;
        }
    } catch (const std::exception& e) {
      ShowErrorMessage(FormatMessageText(Translate("Error starting playback: %s"), {e.what()}));
    }
  }

  UpdatePlaybackControls();
  setMinimumWidth(DialogWidth);
  setMaximumWidth(DialogWidth);
  setMinimumHeight(DialogMinHeight);
  const int height = config ? config->ReadInteger(DialogCategory, DialogSection, "Height", DialogMinHeight)
                            : DialogMinHeight;
  // A stored height below the minimum is raised: 400 gives 570, while 900 stays 900.
  resize(DialogWidth, std::max(height, DialogMinHeight));
  if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
  DialogList().push_back(this);
  if (fInstance) fRemoteController = fInstance->GetRemoteController();
  if (fRemoteController) fRemoteController->AddObserver(fMessageQueue->GetHandle());
  // The tab chosen so far is remembered, and showEvent selects it again on the first show, so a
  // change of tab in between does not last.
  fActivePage = pcPages->currentIndex();
  fFirstShow = true;
}

void TEditPlaylistItemForm::FormDestroy() {
  if (fReleased) return;
  // Set before anything else, so that a second call, such as the one from the destructor, returns
  // at once.
  fReleased = true;
  if (fOnRelease) fOnRelease(this);
  if (fRemoteController && fMessageQueue) fRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  if (fPositionTimer) fPositionTimer->stop();
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>()) {
    config->WriteInteger(DialogCategory, DialogSection, "Height", height());
    // The page is stored under the same condition as it is restored: a dialog opened for playback
    // picks its own page and must not replace the remembered one.
    if (fOpenMode == omDefault)
      if (TBaseEditPlaylistItemPageForm* active = ActivePage())
        config->WriteString(DialogCategory, DialogSection, "ActivePage", active->GetFormClass().GetClassID());
  }
  if (fSourceControl) {
    // The observer goes first, so the queue is no longer registered when Stop changes the state.
    if (fMessageQueue) fSourceControl->RemoveObserver(fMessageQueue->GetHandle());
    fSourceControl->Stop();
    fSourceControl = nullptr;
  }
  for (TBaseEditPlaylistItemPageForm* page : fPages) page->ReleaseItem();
  if (fClonedItem && fMessageQueue) fClonedItem->RemoveObserver(fMessageQueue->GetHandle());
  // The pages are deleted here, after they have released the item and while the form's members are
  // still intact, rather than later with the form's other child widgets. ActivePage was read
  // further up because it needs them alive.
  for (TBaseEditPlaylistItemPageForm* page : fPages) delete page;
  fPages.clear();
  auto& list = DialogList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  TBaseInstanceForm::FormDestroy();
}

void TEditPlaylistItemForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  if (fFirstShow) {
    fFirstShow = false;
    // Applied once; later shows keep whatever tab the user left open.
    pcPages->setCurrentIndex(fActivePage);
  }
}

void TEditPlaylistItemForm::closeEvent(QCloseEvent* iEvent) { TBaseInstanceForm::closeEvent(iEvent); }

TBaseEditPlaylistItemPageForm* TEditPlaylistItemForm::FindPage(const std::string& iClassID) const {
  for (TBaseEditPlaylistItemPageForm* page : fPages)
    if (page->GetFormClass().GetClassID() == iClassID) return page;
  return nullptr;
}

bool TEditPlaylistItemForm::IsPageVisible(const TBaseEditPlaylistItemPageForm* iPage) const {
  // indexOf gives -1 for a page that is not in the tab control. The result tells whether the
  // page's tab is offered, not whether it is the current one.
  const int index = pcPages->indexOf(const_cast<TBaseEditPlaylistItemPageForm*>(iPage));
  return index >= 0 && pcPages->isTabVisible(index);
}

TBaseEditPlaylistItemPageForm* TEditPlaylistItemForm::ActivePage() const {
  return dynamic_cast<TBaseEditPlaylistItemPageForm*>(pcPages->currentWidget());
}

void TEditPlaylistItemForm::ActivatePage(TBaseEditPlaylistItemPageForm* iPage) { pcPages->setCurrentWidget(iPage); }

// Swaps the edited item, at creation or later. What belongs to the old item is taken down first:
// observer, the pages' reference to the source control, playback, then the clones. A null item is
// allowed; it releases the pages, hides their tabs and hides the playback bar.
void TEditPlaylistItemForm::LoadItem(const TRef<IPlaylistItem>& iItem, const TRef<IPlaylistItemMetadata>& iMetadata) {
  const TMessageHandle handle = fMessageQueue->GetHandle();
  if (fSourceControl) {
    fSourceControl->RemoveObserver(handle);
    for (TBaseEditPlaylistItemPageForm* page : fPages) page->SetSourceControl(nullptr);
    fSourceControl->Stop();
    fSourceControl = nullptr;
  }
  if (fClonedItem) {
    fClonedItem->RemoveObserver(handle);
    fClonedItem = nullptr;
  }
  if (fClonedMetadata) {
    fClonedMetadata->RemoveObserver(handle);
    fClonedMetadata = nullptr;
  }
  fItem = iItem;
  fMetadata = iMetadata;
  if (fItem) {
    // The pages get this copy, and fItem stays unchanged until Save. The form observes the copy,
    // so edits made by one page come back through ProcessMessage to the others.
    fClonedItem = Supports<IPlaylistItem>(fItem->Clone());
    fClonedItem->AddObserver(handle);
  }
  if (fMetadata) {
    fClonedMetadata = Supports<IPlaylistItemMetadata>(fMetadata->Clone());
    if (fClonedMetadata) fClonedMetadata->AddObserver(handle);
  }
  UpdatePages();

  fDatabase = nullptr;
  // Looked up before UpdateMenuStates, which enables the database entries from fDatabase. It stays
  // null when the item's database is not found.
  if (fItem && fInstance)
    if (TRef<IDatabaseList> databases = fInstance->GetDatabases())
      fDatabase = databases->FindByUniqueID(fItem->GetDatabase());
  UpdateMenuStates();
  pnlPrelisten->setVisible(fItem && fItem->IsPlayable());
  UpdateCaption();
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::UpdatePages() {
  // Hiding the current tab makes the tab control pick a neighbour: the page
  // that was active decides.
  TBaseEditPlaylistItemPageForm* active = ActivePage();
  for (TBaseEditPlaylistItemPageForm* page : fPages) {
    const int index = pcPages->indexOf(page);
    // The original item decides whether a page fits, but the page is loaded with the clones.
    if (fItem && page->SupportsItem(fItem, fMetadata)) {
      pcPages->setTabVisible(index, true);
      page->LoadItem(fClonedItem, fClonedMetadata);
    } else {
      page->ReleaseItem();
      pcPages->setTabVisible(index, false);
    }
  }
  // If the page that was active has lost its tab, the first visible one in priority order takes
  // over. With no visible page the loop selects nothing.
  if (active && IsPageVisible(active))
    pcPages->setCurrentWidget(active);
  else
    for (TBaseEditPlaylistItemPageForm* page : fPages)
      if (IsPageVisible(page)) {
        pcPages->setCurrentWidget(page);
        break;
      }
}

// Writing needs more than reading. For a local file whose handler cannot write tags, and with no
// database, tag export is off, QMD export is on and both file re-reads are on. Re-reading from the
// database needs just a known database, while exporting also needs its dcUpdateItem capability.
void TEditPlaylistItemForm::UpdateMenuStates() {
  bool tag = false, qmd = false;
  TRef<IFilePlaylistItem> file = fItem ? fItem->AsFile() : TRef<IFilePlaylistItem>();
  if (file && IsLocalPath(file->GetFilename()) && !file->GetFilename().empty()) {
    qmd = true;
    if (TRef<IFileTypeHandler> handler = file->GetFileTypeHandler())
      tag = handler->GetCapabilities().Contains(fthcWriteTags);
  }
  const bool database = fDatabase && fDatabase->GetCapabilities().Contains(dcUpdateItem);
  const bool isFile = fItem && fItem->IsFile();
  fExportActions[exTag]->setEnabled(tag);
  fExportActions[exQMD]->setEnabled(qmd);
  fExportActions[exDatabase]->setEnabled(database);
  fExportActions[reTag]->setEnabled(isFile);
  fExportActions[reQMD]->setEnabled(isFile);
  fExportActions[reDatabase]->setEnabled(bool(fDatabase));
  btnExport->setEnabled(tag || qmd || database || isFile || bool(fDatabase));
}

void TEditPlaylistItemForm::UpdateCaption() {
  if (!fClonedItem) {
    setWindowTitle(QString::fromStdString(Translate("Edit Playlist Item")));
    return;
  }
  setWindowTitle(QString::fromStdString(GetArtistTitle(fClonedItem->GetArtist(), fClonedItem->GetTitle())));
}

// Collects the page values into the clone, checks the clone, and then copies it over the original.
// False means the caller should keep the dialog open.
bool TEditPlaylistItemForm::Save() {
  if (!fItem) return false;
  // Pages that do not support the item are skipped; UpdatePages released them, so they have
  // nothing to give back.
  for (TBaseEditPlaylistItemPageForm* page : fPages)
    if (page->SupportsItem(fItem, fMetadata)) page->SaveItem();
  if (TRef<IStrings> warnings = fClonedItem->ConsistencyCheck(); warnings && warnings->GetCount() > 0) {
    std::string text;
    for (int32_t i = 0; i < warnings->GetCount(); ++i) text += (i ? "\n" : "") + warnings->GetItem(i);
    const int answer = MessageDlgEx(text, mtWarning, Translate("Warnings"), {Translate("Ignore"), Translate("Cancel")}, 1, 1);
    // Anything but Ignore stops here. The clone already holds the page values, but fItem has not
    // been touched, so the user can go on editing or cancel.
    if (answer != 0) return false;
  }
  // The content is assigned into the existing object, not swapped for the clone, so others that
  // hold the item see the new values.
  fItem->Assign(TRef<ISerializable>(fClonedItem.get()));
  if (fMetadata && fClonedMetadata) fMetadata->Assign(TRef<ISerializable>(fClonedMetadata.get()));
  bool result = true;
  // The callback gets result and can change what Save returns. By then the original has been
  // assigned, and the broadcast below goes out whatever the result is.
  if (fOnSave) fOnSave(this, result);
  if (fInstance)
    if (TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher())
      dispatcher->BroadcastMessage(TRef<IBaseMessage>(
          new TBaseMessage(0, "AFTEREDITPLAYLISTITEM", TVariantArray{TVariant(fItem)})));
  return result;
}

void TEditPlaylistItemForm::OK() {
  if (!Save()) return;
  // A modal dialog has to end with a result for its caller. Otherwise close() is enough, and it
  // deletes the form, so nothing may use members after it.
  if (isModal())
    accept();
  else
    close();
}

void TEditPlaylistItemForm::Cancel() {
  if (isModal())
    reject();
  else
    close();
}

void TEditPlaylistItemForm::Previous() {
  // Save comes first, and a refusal keeps the current item loaded. Without a callback the item is
  // still saved, but no other is loaded.
  if (Save() && fOnLoadPrevious) fOnLoadPrevious(this);
}

void TEditPlaylistItemForm::Next() {
  if (Save() && fOnLoadNext) fOnLoadNext(this);
}

void TEditPlaylistItemForm::WantSourceControl() {
  // Safe to repeat: an existing control is kept, and without a clone there is nothing to play.
  if (fSourceControl || !fClonedItem) return;
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  if (config) {
    bool known = false;
    for (int32_t i = 0; i < config->GetNodeCount() && !known; ++i)
      known = config->GetNode(i).ID == CueEditorDeviceRole;
    // The cue editor's device role is added to the configuration the first time it is missing;
    // later calls find the node and leave its settings alone. This precedes the device lookups
    // below, which use the same role.
    if (!known) {
      config->AddNode(adtPlayback, CueEditorDeviceRole, "Default", Translate("Cue Editor"), IPlaybackDevice::IID, true);
      config->UpdateDevices();
    }
  }
  TRef<IPlaybackDevice> device = config ? config->GetPlaybackDevice(CueEditorDeviceRole) : TRef<IPlaybackDevice>();
  TRef<IPlaybackDeviceList> regions = config ? config->GetRegionDevices(CueEditorDeviceRole) : TRef<IPlaybackDeviceList>();
  TRef<TExtPFLSourceControl> control = CreateObject<TExtPFLSourceControl>(fInstance, fClonedItem, device, regions);
  // The current options are read first and then extended, so the defaults of the control remain
  // set.
  TSourceControlOptions options = control->GetOptions();
  options.Include(scoAutoFadeOut);
  options.Include(scoAutoCueOut);
  control->SetOptions(options);
  fSourceControl = TRef<ISourceControl>(control.get());
  fSourceControl->AddObserver(fMessageQueue->GetHandle());
  // fSourceControl is assigned before the pages are told. A page that asks for the control from
  // inside this call then meets the early return and does not build a second one.
  for (TBaseEditPlaylistItemPageForm* page : fPages) page->SetSourceControl(TRef<IInterface>(fSourceControl.get()));
}

// Lets go of playback while the item stays loaded. The pages first lose the control and then
// release the file; ExportToFileTag relies on this before it writes to that file.
void TEditPlaylistItemForm::ReleaseSourceControl() {
  if (!fSourceControl) return;
  fSourceControl->RemoveObserver(fMessageQueue->GetHandle());
  for (TBaseEditPlaylistItemPageForm* page : fPages) page->SetSourceControl(nullptr);
  for (TBaseEditPlaylistItemPageForm* page : fPages) page->ReleaseFile();
  fSourceControl->Stop();
  fSourceControl = nullptr;
}

void TEditPlaylistItemForm::PlayPause() {
  if (fSourceControl) {
    const TSourceControlState state = fSourceControl->GetState();
    // A fading source still sounds, so it counts as playing and is paused. In any other state, or
    // with no control yet, the button starts playback.
    if (state == scsPlaying || state == scsFading) {
      fSourceControl->Pause();
      UpdatePlaybackControls();
      return;
    }
  }
  WantSourceControl();
  if (fSourceControl) fSourceControl->Play();
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::EndMon() {
  if (!fItem || !fItem->IsCueable()) return;
  WantSourceControl();
  if (fSourceControl) fSourceControl->EndMon(EndMonSeconds);
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::UpdatePosition() {
  if (!fSourceControl || !fSourceControl->IsCueable()) return;
  const TTimeValue duration = fSourceControl->GetDuration();
  // Keeps the division below from meeting a zero duration.
  if (duration <= 0) return;
  fDontSeek = true;
  // At 30 seconds of 200 this gives 30 / 200 * 1000 = 150. Rounding up moves the slider off 0 as
  // soon as the position is above zero.
  tbPosition->setValue(int(std::ceil(fSourceControl->GetPosition() / duration * 1000)));
  fDontSeek = false;
}

void TEditPlaylistItemForm::PositionBarMoved(int iValue) {
  if (fDontSeek || !fSourceControl || !fSourceControl->IsCueable()) return;
  const int value = std::min(iValue, 1000);
  RunGUICommand([&] {
    // The target is rounded down to a whole unit of time: with a duration of 200 and the slider at
    // 333, 66.6 becomes 66. Playback then starts from there, even if it was paused.
    fSourceControl->SetPosition(std::floor(fSourceControl->GetDuration() * value / 1000));
    fSourceControl->Play();
  });
  UpdatePlaybackControls();
}

void TEditPlaylistItemForm::UpdatePlaybackControls() {
  bool playing = false;
  if (fSourceControl) {
    tbPosition->setEnabled(fSourceControl->IsCueable());
    const TSourceControlState state = fSourceControl->GetState();
    playing = state == scsPlaying || state == scsFading;
  } else {
    tbPosition->setEnabled(false);
    // Without a source the slider returns to 0. The flag marks this as a display change, so
    // PositionBarMoved ignores it.
    fDontSeek = true;
    tbPosition->setValue(0);
    fDontSeek = false;
  }
  btnPlayPause->setIcon(StoreIcon(playing ? "nuvola__16x16__actions__player_pause" : "nuvola__16x16__actions__player_play"));
  btnPlayPause->setProperty("playing", playing);
  btnEndMon->setEnabled(fItem && fItem->IsCueable());
}

void TEditPlaylistItemForm::ShowDone() {
  btnExport->setText(QString::fromStdString(Translate("Done")));
  // The form is passed as the context object, so Qt drops the call if the form is deleted within
  // that second.
  QTimer::singleShot(1000, this, [this] { btnExport->setText(QString::fromStdString(Translate("Export..."))); });
}

void TEditPlaylistItemForm::ExportToFileTag() {
  // The edits go into the clone, so the tag is written with what the pages show now, while fItem
  // still waits for Save.
  for (TBaseEditPlaylistItemPageForm* page : fPages)
    if (page->SupportsItem(fItem, fMetadata)) page->SaveItem();
  const bool wasPlaying = fSourceControl && fSourceControl->IsPlaying();
  // The position has to be read before the control is released. A source that cannot be cued
  // resumes without a seek.
  const TTimeValue position = wasPlaying && fSourceControl->IsCueable() ? fSourceControl->GetPosition() : 0;
  ReleaseSourceControl();
  // Resumes playback from a destructor, so it happens on each way out: success, the early return
  // without a handler, or an exception from WriteTags. It is declared before file and handler, so
  // those references are gone before playback opens the source again.
  struct TResume {
    TEditPlaylistItemForm* Form;
    bool Playing;
    TTimeValue Position;
    ~TResume() {
      if (!Playing) return;
      RunGUICommand([this] {
        Form->WantSourceControl();
        if (Form->fSourceControl->IsCueable()) Form->fSourceControl->SetPosition(Position);
        Form->fSourceControl->Play();
      });
    }
  } resume{this, wasPlaying, position};
  TRef<IFilePlaylistItem> file = fClonedItem->AsFile();
  TRef<IFileTypeHandler> handler = file ? file->GetFileTypeHandler() : TRef<IFileTypeHandler>();
  if (!handler) return;
  handler->WriteTags();
  ShowDone();
}

void TEditPlaylistItemForm::ExportToQMD() {
  for (TBaseEditPlaylistItemPageForm* page : fPages)
    if (page->SupportsItem(fItem, fMetadata)) page->SaveItem();
  if (TRef<IFilePlaylistItem> file = fClonedItem->AsFile()) {
    // SaveQMD works on the clone's file view, which is why the pages are saved into the clone
    // first.
    file->SaveQMD();
    ShowDone();
  }
}

void TEditPlaylistItemForm::ExportToDatabase() {
  // The pages are saved into the clone before the database check, and the clone, not fItem, is
  // what the database receives.
  for (TBaseEditPlaylistItemPageForm* page : fPages)
    if (page->SupportsItem(fItem, fMetadata)) page->SaveItem();
  if (!fDatabase) return;
  fDatabase->SavePlaylistItem(fClonedItem);
  ShowDone();
}

void TEditPlaylistItemForm::ReReadFileTag() {
  TRef<IFilePlaylistItem> file = fClonedItem ? fClonedItem->AsFile() : TRef<IFilePlaylistItem>();
  TRef<IFileTypeHandler> handler = file ? file->GetFileTypeHandler() : TRef<IFileTypeHandler>();
  if (!handler) return;
  // The database link is kept aside and put back after the read, so the item stays tied to the
  // same record whatever the tags contain.
  const std::string database = fClonedItem->GetDatabase(), databaseID = fClonedItem->GetDatabaseID();
  const TFileTypeHandlerCapabilities caps = handler->GetCapabilities();
  // Native tags are the fallback: they are read when the handler cannot read the normal tags or
  // when ReadTags returns false, and only if the handler can read native ones.
  if (!(caps.Contains(fthcReadTags) && handler->ReadTags()) && caps.Contains(fthcReadNativeTags))
    handler->ReadNativeTags();
  fClonedItem->SetDatabase(database);
  fClonedItem->SetDatabaseID(databaseID);
  // Loads the pages again from the changed clone; without this they would go on showing the old
  // values and write them back on the next save.
  UpdatePages();
}

void TEditPlaylistItemForm::ReReadQMD() {
  TRef<IFilePlaylistItem> file = fClonedItem ? fClonedItem->AsFile() : TRef<IFilePlaylistItem>();
  if (!file) return;
  const std::string database = fClonedItem->GetDatabase(), databaseID = fClonedItem->GetDatabaseID();
  file->LoadQMD();
  fClonedItem->SetDatabase(database);
  fClonedItem->SetDatabaseID(databaseID);
  UpdatePages();
}

void TEditPlaylistItemForm::ReReadDatabase() {
  if (!fDatabase || !fItem) return;
  // If the database returns no item, the clone keeps its values. The pages are loaded again in
  // both cases.
  if (TRef<IPlaylistItem> fresh = fDatabase->CreatePlaylistItem(fItem->GetDatabaseID()))
    fClonedItem->Assign(TRef<ISerializable>(fresh.get()));
  UpdatePages();
}

// Commands arrive without a button being pressed, so the limits that the buttons show are checked
// here: fReadOnly for saving, and the enabled state of the menu entry for each export. A command
// that matches none is ignored.
void TEditPlaylistItemForm::ExecuteCommand(const std::string& iCommand) {
  if (SameText(iCommand, "EXTRAPFL CLOSE"))
    Cancel();
  else if (SameText(iCommand, "EXTRAPFL SAVE")) {
    if (!fReadOnly) RunGUICommand([this] { OK(); });
  } else if (SameText(iCommand, "EXTRAPFL SAVE TAG")) {
    if (fExportActions[exTag]->isEnabled()) RunGUICommand([this] { ExportToFileTag(); });
  } else if (SameText(iCommand, "EXTRAPFL SAVE QMD")) {
    if (fExportActions[exQMD]->isEnabled()) RunGUICommand([this] { ExportToQMD(); });
  } else if (SameText(iCommand, "EXTRAPFL SAVE DATABASE")) {
    if (fExportActions[exDatabase]->isEnabled()) RunGUICommand([this] { ExportToDatabase(); });
  }
}

void TEditPlaylistItemForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  // EXECUTE is handled by type whoever sent it; the messages below count only when they come from
  // this form's clone or source control.
  if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) ExecuteCommand(Trim(iMessage->GetData(0).AsString()));
    return;
  }
  if (fClonedItem && iMessage->GetSender() == fClonedItem->GetObjectID()) {
    if (type == "PLAYLISTITEM_CHANGE") {
      UpdateCaption();
      // The first value carries the change flags for the pages. A message without data is taken as
      // a change of everything.
      const uint32_t details = iMessage->GetDataCount() > 0 ? uint32_t(iMessage->GetData(0).AsInt64()) : ITEM_CHANGE_ALL;
      for (TBaseEditPlaylistItemPageForm* page : fPages) page->ItemChange(details);
    }
    return;
  }
  if (fSourceControl && iMessage->GetSender() == fSourceControl->GetObjectID()) UpdatePlaybackControls();
}

void ExecuteEditPlaylistItemDialog(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                   const TRef<IPlaylistItem>& iItem, bool iEndMon,
                                   const TRef<IPlaylistItemMetadata>& iMetadata) {
  // With this option one open dialog blocks another, even if it shows a different item.
  if (iInstance->GetOptions().Contains(goSinglePropertiesDialog) && !DialogList().empty()) return;
  TEditPlaylistItemForm* form =
      TEditPlaylistItemForm::Create(iOwner, false, false, iEndMon, omPlayback, iMetadata, iItem, iInstance);
  try {
    form->show();
  } catch (...) {
    delete form;
  }
}

void CloseEditPlaylistItemDialog(const TRef<IPlaylistItem>& iItem) {
  for (TEditPlaylistItemForm* form : DialogList())
    if (form->GetItem().get() == iItem.get()) {
      // Deleting the form takes it out of the list being looped over, so the function has to
      // return at once. No Save takes place, so pending edits are dropped.
      delete form;
      return;
    }
}

void ToggleEditPlaylistItemDialog(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                  const TRef<IPlaylistItem>& iItem, bool iEndMon,
                                  const TRef<IPlaylistItemMetadata>& iMetadata) {
  for (TEditPlaylistItemForm* form : DialogList())
    if (form->GetItem().get() == iItem.get()) {
      delete form;
      return;
    }
  // Reached when no open dialog shows this item. In single dialog mode a dialog for another item
  // still keeps a new one from opening.
  ExecuteEditPlaylistItemDialog(iOwner, iInstance, iItem, iEndMon, iMetadata);
}

void SwitchEditPlaylistItemDialog(TOptionSwitch iSwitch, QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                  const TRef<IPlaylistItem>& iItem, bool iEndMon,
                                  const TRef<IPlaylistItemMetadata>& iMetadata) {
  switch (iSwitch) {
    case TOptionSwitch::On: ExecuteEditPlaylistItemDialog(iOwner, iInstance, iItem, iEndMon, iMetadata); break;
    case TOptionSwitch::Off: CloseEditPlaylistItemDialog(iItem); break;
    case TOptionSwitch::Toggle: ToggleEditPlaylistItemDialog(iOwner, iInstance, iItem, iEndMon, iMetadata); break;
  }
}

}  // namespace tessaron
