/*
 * Builds a window with a browser host on the left and the properties dialog of one picked item on
 * the right. Picks reach OpenItem in two ways, from the host's insert handler and from a drop, and
 * each one replaces the open dialog. The constructor takes the host from the hook or wraps the
 * program's own in an adapter, then restores its saved contents; the destructor writes them back.
 * Run prepares remotes, databases and the icon first, then keeps the form alive for the length of
 * the event loop.
 */
#include "configutility/FileTagger.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "framework/SafeFile.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "configutility/ConfigUtility.h"
#include "editors/EditPlaylistItem.h"
#include "gui/GUIApplication.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PersistentListTreeView.h"
#include "toolwindows/SystemLogViewer.h"
#include "browsers/BrowserHost.h"
#include "gui/ViewSettings.h"
#include "framework/SXMLDocument.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Logger.h"
#include "interfaces/Product.h"

namespace tessaron {

namespace {

// Lock guards Factory, which is replaced by SetTagBrowserHostFactory and copied by the form's
// constructor.
struct TTagBrowserHostHook {
  std::mutex Lock;
  TTagBrowserHostFactory Factory;
};

// The function-local static is built at first use, so a factory set during another unit's static
// initialization finds it ready.
TTagBrowserHostHook& TagBrowserHostHook() {
  static TTagBrowserHostHook hook;
  return hook;
}

// The program's own browser host as the tagger's.
class TTagBrowserHostAdapter final : public ITagBrowserHost {
 public:
  TTagBrowserHostAdapter(TBaseBrowserHostForm* iHost, const TRef<IInstanceData>& iInstance)
      : fHost(iHost), fInstance(iInstance) {}
  QWidget* Widget() override { return fHost; }
  // The browsers node becomes the document element because LoadFromXML hands exactly that element
  // back to the host.
  std::string SaveAsXML() override {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    TRef<ISXMLNode> browsers = fHost->SaveAsXML(document);
    document->SetDocumentElement(browsers);
    return browsers->GetXML(false);
  }
  void LoadFromXML(const std::string& iXML) override {
    fHost->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement());
  }
  int BrowserCount() override { return fHost->GetCount(); }
  // A folder tree, without asking: on the user's home folder, as Linux has
  // no desktop namespace above the file system.
  void AddDefaultBrowser() override {
    // The first class that offers the directory interface ends the search, even if it creates no
    // form, so at most one browser is added.
    for (const TRef<IBrowserClass>& c : GetBrowserClasses(fInstance, IDirectoryTreeBrowser::IID))
      if (TRef<IDirectoryBrowserClass> directoryClass = Supports<IDirectoryBrowserClass>(c)) {
        if (TBaseBrowserForm* form = directoryClass->CreateInstanceDirectory(fInstance, StdStr(QDir::homePath())))
          fHost->AddBrowser(form);
        return;
      }
  }
  void SetOnInsert(std::function<void(const TRef<IPlaylist>&)> iHandler) override {
    // The host also reports a sender and an insert position; both are dropped here, as the tagger
    // only needs the items.
    fHost->SetOnInsert([handler = std::move(iHandler)](QObject*, const TRef<IPlaylist>& iItems, TInsertPosition) {
      if (handler) handler(iItems);
    });
  }

 private:
  TBaseBrowserHostForm* fHost;  // a child of the tagger's browser panel
  TRef<IInstanceData> fInstance;
};

}  // namespace

void SetTagBrowserHostFactory(TTagBrowserHostFactory iFactory) {
  std::lock_guard lock(TagBrowserHostHook().Lock);
  TagBrowserHostHook().Factory = std::move(iFactory);
}

TTagFilesForm::TTagFilesForm(const TRef<IInstanceData>& iInstance, QWidget* iParent)
    : QWidget(iParent), fInstance(iInstance) {
  setObjectName("TagMain");
  setWindowTitle(QStr(std::string(ProductName) + " " + Translate("File Tagger")));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlBrowser = new QWidget(this);
  auto* browserLayout = new QVBoxLayout(pnlBrowser);
  browserLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlBrowser, 1);
  pnlRight = new QWidget(this);
  pnlRight->setFixedWidth(780);
  auto* rightLayout = new QVBoxLayout(pnlRight);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  auto* hint = new QLabel(QStr(Translate("Double click an audio file to start tagging.")), pnlRight);
  hint->setAlignment(Qt::AlignCenter);
  hint->setObjectName("lblHint");
  rightLayout->addWidget(hint);
  layout->addWidget(pnlRight);
  setAcceptDrops(true);

  // The factory is copied under the lock and called after its release. The mutex is not recursive,
  // so a factory that set the hook itself would otherwise deadlock.
  TTagBrowserHostFactory factory;
  {
    std::lock_guard lock(TagBrowserHostHook().Lock);
    factory = TagBrowserHostHook().Factory;
  }
  if (factory)
    fBrowserHost = factory(pnlBrowser, fInstance);
  else if (TBaseBrowserHostForm* host = CreateBrowserHost(pnlBrowser, fInstance))
    fBrowserHost = new TTagBrowserHostAdapter(host, fInstance);
  // Without a host the left side stays empty and the form still works through OpenItem and drops.
  if (fBrowserHost) {
    browserLayout->addWidget(fBrowserHost->Widget());
    fBrowserHost->Widget()->show();
    fBrowserHost->SetOnInsert([this](const TRef<IPlaylist>& iPlaylist) { OpenItem(iPlaylist); });
    // A missing or damaged file only means the default browser.
    try {
      std::ifstream in(BrowserFileName(), std::ios::binary);
      if (in) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        fBrowserHost->LoadFromXML(bytes.str());
      }
    } catch (const std::exception&) {
    }
    // The count decides, not the outcome of the load: browsers restored before an exception are
    // kept, and a valid file without browsers still gets the default one.
    if (fBrowserHost->BrowserCount() == 0) fBrowserHost->AddDefaultBrowser();
  }
}

TTagFilesForm::~TTagFilesForm() {
  // The contents must be saved while the host and its widgets still exist. An exception may not
  // leave a destructor, so a failed write is only logged.
  if (fBrowserHost) {
    try {
      WriteFileSafely(BrowserFileName(), fBrowserHost->SaveAsXML());
    } catch (const std::exception& e) {
      if (TRef<ILogger> logger = fInstance->GetLogger()) logger->SystemLog(lcError, e.what());
    }
  }
  SaveFormPosition(fInstance, "TagMain", this);
  // Iterates over a copy, so the loop stays valid if a dialog's destructor changes the list of
  // open dialogs.
  for (TEditPlaylistItemForm* dialog : std::vector<TEditPlaylistItemForm*>(TEditPlaylistItemForm::OpenDialogs()))
    delete dialog;
  delete fBrowserHost;
  fBrowserHost = nullptr;
}

std::string TTagFilesForm::BrowserFileName() const { return fInstance->GetRootFolder() + "TessaronTag.qxb"; }

// The embedded dialog is recognised by its parent, which OpenItem sets to pnlRight.
TEditPlaylistItemForm* TTagFilesForm::ItemDialog() const {
  for (TEditPlaylistItemForm* dialog : TEditPlaylistItemForm::OpenDialogs())
    if (dialog->parentWidget() == pnlRight) return dialog;
  return nullptr;
}

// Open dialogs are closed before the playlist is checked, so a null or empty playlist just leaves
// the right side without a dialog.
void TTagFilesForm::OpenItem(const TRef<IPlaylist>& iPlaylist) {
  for (TEditPlaylistItemForm* dialog : std::vector<TEditPlaylistItemForm*>(TEditPlaylistItemForm::OpenDialogs()))
    delete dialog;
  if (!iPlaylist) return;
  TRef<IPlaylistItem> item;
  {
    // The read scope covers only the count and the fetch; the reference keeps the item alive while
    // the dialog is created outside the scope.
    TReadScope read(*iPlaylist);
    if (iPlaylist->GetCount() == 0) return;
    item = iPlaylist->GetItem(0);
  }
  TEditPlaylistItemForm* dialog =
      TEditPlaylistItemForm::Create(pnlRight, false, false, false, omPlayback, nullptr, item, fInstance);
  if (!dialog) return;
  // Qt::Widget turns the dialog from a window of its own into a plain child. Changing the flags
  // hides a widget, so show() has to come last.
  dialog->setWindowFlags(Qt::Widget);
  dialog->setParent(pnlRight);
  pnlRight->layout()->addWidget(dialog);
  dialog->move(0, 0);
  dialog->show();
}

void TTagFilesForm::showEvent(QShowEvent* iEvent) {
  QWidget::showEvent(iEvent);
  // Position and start-up errors are handled once; later show events, such as after hiding the
  // window, must not move it again.
  if (!fFirstShow) return;
  fFirstShow = false;
  LoadFormPosition(fInstance, "TagMain", this, false);
  ShowInitializationErrors(this, fInstance);
}

void TTagFilesForm::dragEnterEvent(QDragEnterEvent* iEvent) {
  // Qt gives a source only for drags that began inside this program, so files dragged from another
  // application yield null here and are not accepted.
  auto* source = dynamic_cast<IPersistentListDragSource*>(iEvent->source());
  if (source && source->HasDragData(IPlaylist::IID) && pnlRight->geometry().contains(iEvent->position().toPoint()))
    iEvent->acceptProposedAction();
}

void TTagFilesForm::dropEvent(QDropEvent* iEvent) {
  auto* source = dynamic_cast<IPersistentListDragSource*>(iEvent->source());
  if (!source) return;
  if (TRef<IPlaylist> playlist = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID))) {
    iEvent->acceptProposedAction();
    OpenItem(playlist);
  }
}

void TTagMainWindowClass::Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>&) {
  // The display is checked before anything is started for the window.
  RunGUIMode(std::string(ProductName) + " " + Translate("File Tagger"), [&] {
    // Remotes and databases come up before the form, whose constructor already restores the saved
    // browsers.
    if (iInstance->GetOptions().Contains(goRemotesForTagging))
      if (TRef<IRemoteController> remotes = iInstance->GetRemoteController()) remotes->SetActive(true);
    if (TRef<IDatabaseList> databases = iInstance->GetDatabases()) databases->ConnectAllSync();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("mainicon_02"))));
    TTagFilesForm form(iInstance);
    // The form lives on the stack, so Qt must not delete it when it closes. Its destructor saves
    // the browsers after exec returns, still inside the GUI mode.
    form.setAttribute(Qt::WA_DeleteOnClose, false);
    form.showMaximized();
    qApp->exec();
  });
}

}  // namespace tessaron
