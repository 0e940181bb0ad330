/*
 * Keeps an ordered list of browser forms as pages and connects them to the toolbar, remote
 * commands, desktop files and the configuration. FormCreate must run first: it collects the
 * browser classes that the "Add" menu and LoadFromXML both draw on. New pages enter through
 * AddBrowser and leave through TakeBrowser, and both end in PagesChanged, which schedules a
 * recovery copy once StartRecoveryCopy has enabled it. The copy uses the same XML as the desktop,
 * so RestoreRecoveryCopy can compare the two as text and reload through LoadFromXML.
 */
#include "browsers/BrowserHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "framework/Base64.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InstanceObject.h"
#include "framework/SXMLDocument.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/XML.h"

namespace tessaron {

namespace {

// The icon store comes first; its null image means that it has no such picture, and the style's
// standard icon takes its place.
QIcon HostToolbarIcon(const char* iName, QStyle::StandardPixmap iFallback) {
  const QImage& image = PNGStore().GetPNG(iName, 16);
  if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
  return QApplication::style()->standardIcon(iFallback);
}

// The host as the engine's desktop plug-in: a counted object that forwards
// to the window while it exists.
class THostDesktopPlugin : public TInterfacedObject, public virtual IEngineDesktopPlugin {
 public:
  explicit THostDesktopPlugin(TBaseBrowserHostForm* iHost) : fHost(iHost) {}
  void LoadDesktopContents(const TRef<ISXMLNode>& iXML) override {
    if (fHost) fHost->LoadDesktopContents(iXML);
  }
  void SaveDesktopContents(const TRef<ISXMLDocument>& iDocument, const TRef<ISXMLNode>& iParentNode,
                           bool iAsTemplate) override {
    if (fHost) fHost->SaveDesktopContents(iDocument, iParentNode, iAsTemplate);
  }
  void ClearDesktopContents() override {
    if (fHost) fHost->ClearDesktopContents();
  }

 private:
  // Turns null when the window is destroyed, so a plug-in reference that outlives the window makes
  // calls that do nothing. It holds no ownership, so host and plug-in do not keep each other
  // alive.
  QPointer<TBaseBrowserHostForm> fHost;
};

// A menu caption shows "&" as itself, never as an accelerator mark.
QString MenuCaption(const std::string& iText) { return QStr(iText).replace("&", "&&"); }

}  // namespace

// ---------------------------------------------------------------------------
// TBaseBrowserHostForm

TBaseBrowserHostForm::TBaseBrowserHostForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // Read before the window is made: a separate window is a top-level one.
  fOptions = ReadBrowserOptions(iInstance);
  if (fOptions.Contains(boSeparateWindow)) {
    Qt::WindowFlags flags = Qt::Window;
    if (fOptions.Contains(boAlwaysOnTop)) flags |= Qt::WindowStaysOnTopHint;
    // Without the toolbar's button nothing could bring the window back: no
    // close button on its frame.
    if (!fOptions.Contains(boToolbarButton))
      flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint;
    // This drops the owner as Qt parent, so destroying the owner does not delete a separate
    // window.
    setParent(nullptr, flags);
  } else {
    // With an owner the host is an ordinary child widget inside it; without one it is a top-level
    // window that has no frame.
    setWindowFlags(iOwner ? Qt::Widget : Qt::FramelessWindowHint);
  }
  setWindowTitle("Browser");
  resize(226, 332);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tbMain = new QToolBar(this);
  tbMain->setIconSize(QSize(16, 16));
  layout->addWidget(tbMain);
  auto makeButton = [this](const char* iText, const QIcon& iIcon) {
    auto* button = new QToolButton(tbMain);
    button->setText(iText);
    button->setIcon(iIcon);
    button->setAutoRaise(true);
    tbMain->addWidget(button);
    return button;
  };
  // LoadLooks finds the toolbar actions by position, so the creation order Refresh, Add, Close
  // must match its arrays.
  tbRefresh = makeButton("Refresh", HostToolbarIcon("nuvola__16x16__actions__reload", QStyle::SP_BrowserReload));
  tbAdd = makeButton("Add", HostToolbarIcon("nuvola__16x16__actions__edit_add", QStyle::SP_FileDialogNewFolder));
  tbClose = makeButton("Close", HostToolbarIcon("nuvola__16x16__actions__fileclose", QStyle::SP_DialogCloseButton));
  mnuAdd = new QMenu(this);
  tbAdd->setMenu(mnuAdd);
  // The button has two parts: a click on its face emits clicked and adds the default browser,
  // while its arrow opens mnuAdd.
  tbAdd->setPopupMode(QToolButton::MenuButtonPopup);
  pnlMain = new QWidget(this);
  layout->addWidget(pnlMain, 1);
  mnuHeader = new QMenu(this);
  miRename = mnuHeader->addAction("Rename");
  QObject::connect(tbRefresh, &QToolButton::clicked, this, [this] { RunGUICommand([this] { RefreshActiveBrowser(); }); });
  QObject::connect(tbClose, &QToolButton::clicked, this, [this] { RunGUICommand([this] { CloseActiveBrowser(); }); });
  QObject::connect(tbAdd, &QToolButton::clicked, this, [this] { RunGUICommand([this] { AddDefaultBrowser(); }); });
  QObject::connect(miRename, &QAction::triggered, this, [this] { RunGUICommand([this] { RenameActiveBrowser(); }); });
}

TBaseBrowserHostForm::~TBaseBrowserHostForm() { DestroyHost(); }

// The observer goes first, so that the remote controller no longer addresses this queue while the
// pages are being deleted. A second call finds no controller and no pages and changes nothing.
void TBaseBrowserHostForm::DestroyHost() {
  if (fRemoteController && fMessageQueue) fRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  fRemoteController = nullptr;
  Clear();
  fHotDirs.clear();
}

// The order matters: fHotDirs is emptied before BuildAddMenu appends to it, the toolbar defaults
// are set before LoadLooks may replace them (without a configuration they stay), and remote
// commands are accepted last, when the menu and its classes exist.
void TBaseBrowserHostForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  fFirstShow = true;
  fToolbarList = false;
  fToolbarCaptions = true;
  fToolbarAutoSize = false;
  fHotDirs.clear();
  BuildAddMenu();
  LoadLooks();
  fRemoteController = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>();
  if (fRemoteController) fRemoteController->AddObserver(fMessageQueue->GetHandle());
}

void TBaseBrowserHostForm::BuildAddMenu() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  // The nil separator entries stay in the list, so that a menu item's i is also its index in
  // fBrowserClasses.
  fBrowserClasses = GetBrowserClasses(fInstance, IBrowser::IID, true);
  const std::string defaultClassID = config ? config->ReadString("gui", "Browser", "DefaultClass", "") : "";
  mnuAdd->clear();
  fDefaultBrowserClass = nullptr;
  for (size_t i = 0; i < fBrowserClasses.size(); ++i) {
    const TRef<IBrowserClass>& browserClass = fBrowserClasses[i];
    if (!browserClass) {
      mnuAdd->addSeparator();
      continue;
    }
    QAction* item = mnuAdd->addAction(MenuCaption(browserClass->GetClassDescription()));
    item->setData(int(i));
    QObject::connect(item, &QAction::triggered, this, [this, i] { RunGUICommand([this, i] { AddBrowserOfClass(int(i)); }); });
    // The first class is a provisional default, which a class with the configured ID replaces.
    // With classes A, B, C and DefaultClass "B", A is taken first, then B, and C does not match.
    // An ID that fits no class leaves A.
    if (!fDefaultBrowserClass || browserClass->GetClassID() == defaultClassID) fDefaultBrowserClass = browserClass;
  }
  mnuAdd->addSeparator();
  if (!config) return;
  // The folders are read as Item0, Item1 and so on up to the first empty value, so a gap ends the
  // list: Item0 and Item2 without Item1 give one entry. Entry i of fHotDirs is Item i only because
  // FormCreate emptied the vector beforehand.
  for (int i = 0;; ++i) {
    const std::string value = config->ReadString("gui", "HotDirs", "Item" + std::to_string(i), "");
    if (value.empty()) break;
    fHotDirs.push_back(value);
    // A leading "+" selects the folder tree browser (see AddHotDirBrowser) and is not part of the
    // path, so the menu leaves it out.
    const std::string shown = value[0] == '+' ? value.substr(1) : value;
    QAction* item = mnuAdd->addAction(MenuCaption(shown));
    item->setData(i);
    QObject::connect(item, &QAction::triggered, this, [this, i] { RunGUICommand([this, i] { AddHotDirBrowser(i); }); });
  }
}

void TBaseBrowserHostForm::LoadLooks() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  tbMain->setVisible(config->ReadOnOff("skin", "BrowserToolbar", "Visible", true));
  const TColor window =
      config->ReadColor("skin", "Browser", "WindowBackgroundColor", FromQColor(palette().color(QPalette::Window)));
  QPalette p = palette();
  p.setColor(QPalette::Window, ToQColor(window));
  setPalette(p);
  const std::vector<std::string> sections{"BrowserToolbar", "Browser"};
  fToolbarList = config->ReadOnOffEx("skin", sections, "List", false);
  fToolbarCaptions = config->ReadOnOffEx("skin", sections, "Captions", true);
  fToolbarAutoSize = config->ReadOnOffEx("skin", sections, "AutoSize", false);
  // Captions outranks List: with captions off the buttons show icons only, whatever List says.
  const Qt::ToolButtonStyle style = !fToolbarCaptions ? Qt::ToolButtonIconOnly
                                    : fToolbarList    ? Qt::ToolButtonTextBesideIcon
                                                      : Qt::ToolButtonTextUnderIcon;
  // A widget in a QToolBar is shown or hidden through the action that addWidget made for it;
  // calling setVisible on the button itself has no lasting effect. The actions come in the order
  // in which the constructor added the buttons.
  const QList<QAction*> actions = tbMain->actions();
  const bool shown[] = {config->ReadOnOffEx("skin", sections, "ShowRefresh", true),
                        config->ReadOnOffEx("skin", sections, "ShowAdd", true),
                        config->ReadOnOffEx("skin", sections, "ShowClose", true)};
  QToolButton* buttons[] = {tbRefresh, tbAdd, tbClose};
  for (int i = 0; i < 3; ++i) {
    buttons[i]->setToolButtonStyle(style);
    if (i < actions.size()) actions[i]->setVisible(shown[i]);
  }
}

// On the first show only, and only without captions, Refresh and Close get the height that Add
// asks for, so the icon buttons line up. The style must be set by then, because sizeHint depends
// on it.
void TBaseBrowserHostForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  if (!fFirstShow) return;
  fFirstShow = false;
  if (!fToolbarCaptions) {
    const int height = tbAdd->sizeHint().height();
    for (QToolButton* button : {tbRefresh, tbClose}) button->setFixedHeight(height);
  }
}

void TBaseBrowserHostForm::closeEvent(QCloseEvent* iEvent) {
  // Closing hides the window, and only where the toolbar can bring it back.
  if (fOptions.Contains(boToolbarButton))
    iEvent->accept();
  else
    iEvent->ignore();
}

// Nil is ignored. From here on the host owns the form, and DeleteBrowser deletes it. fOnInsert is
// looked up at the time of each insertion, so a handler set on the host later still applies, and
// the owner receives the host as sender in place of the browser.
void TBaseBrowserHostForm::AddBrowser(TBaseBrowserForm* iForm) {
  if (!iForm) return;
  QPointer<TBaseBrowserHostForm> self(this);
  iForm->SetOnInsert([self](QObject*, const TRef<IPlaylist>& iItems, TInsertPosition iPosition) {
    if (self && self->fOnInsert) self->fOnInsert(self.data(), iItems, iPosition);
  });
  fBrowsers.push_back(iForm);
  PagesChanged();
}

// Ownership passes to the caller, or nullptr is returned for an index out of range. PagesChanged
// runs when the form has left the list but still exists. The form keeps its insert handler to this
// host until another AddBrowser replaces it.
TBaseBrowserForm* TBaseBrowserHostForm::TakeBrowser(int iIndex) {
  if (iIndex < 0 || iIndex >= GetCount()) return nullptr;
  TBaseBrowserForm* form = fBrowsers[size_t(iIndex)];
  fBrowsers.erase(fBrowsers.begin() + iIndex);
  PagesChanged();
  return form;
}

// An index out of range is harmless here: TakeBrowser returns nullptr, and deleting that does
// nothing.
void TBaseBrowserHostForm::DeleteBrowser(int iIndex) { delete TakeBrowser(iIndex); }

// Page 0 is deleted repeatedly because the remaining pages move down after each removal.
void TBaseBrowserHostForm::Clear() {
  while (GetCount() > 0) DeleteBrowser(0);
}

// iIndex counts the separators too, so a nil entry has to be refused. A nil form means that the
// user cancelled, and no page is added.
void TBaseBrowserHostForm::AddBrowserOfClass(int iIndex) {
  if (iIndex < 0 || size_t(iIndex) >= fBrowserClasses.size() || !fBrowserClasses[size_t(iIndex)]) return;
  if (TBaseBrowserForm* form = fBrowserClasses[size_t(iIndex)]->CreateInstanceInteractive(fInstance))
    AddBrowser(form);
}

void TBaseBrowserHostForm::AddDefaultBrowser() {
  if (!fDefaultBrowserClass) return;
  if (TBaseBrowserForm* form = fDefaultBrowserClass->CreateInstanceInteractive(fInstance)) AddBrowser(form);
}

// Opens a configured folder without asking the user. "+D:/Music" gives a folder tree browser on
// "D:/Music", and "D:/Music" gives a plain folder browser.
void TBaseBrowserHostForm::AddHotDirBrowser(int iIndex) {
  if (iIndex < 0 || size_t(iIndex) >= fHotDirs.size()) return;
  const std::string& value = fHotDirs[size_t(iIndex)];
  const bool tree = !value.empty() && value[0] == '+';
  const std::string directory = tree ? value.substr(1) : value;
  TBaseBrowserForm* form = nullptr;
  // The first class that can be made for a given folder decides, even if it returns no form; the
  // exception below then covers both that case and the one where no class fits.
  for (auto& c : GetBrowserClasses(fInstance, tree ? IDirectoryTreeBrowser::IID : IDirectoryBrowser::IID)) {
    if (TRef<IDirectoryBrowserClass> directoryClass = Supports<IDirectoryBrowserClass>(c)) {
      form = directoryClass->CreateInstanceDirectory(fInstance, directory);
      break;
    }
  }
  if (!form) throw Exception(Translate("No directory browser class found."));
  AddBrowser(form);
}

// GetIndex may be negative when no page is active, hence the range check here and in the other
// commands on the active page.
void TBaseBrowserHostForm::RefreshActiveBrowser() {
  const int index = GetIndex();
  if (index >= 0 && index < GetCount()) GetBrowser(index)->Reload();
}

void TBaseBrowserHostForm::CloseActiveBrowser() {
  const int index = GetIndex();
  if (index >= 0 && index < GetCount()) DeleteBrowser(index);
}

void TBaseBrowserHostForm::RenameActiveBrowser() {
  const int index = GetIndex();
  if (index < 0 || index >= GetCount()) return;
  bool ok = false;
  const QString answer = QInputDialog::getText(this, QStr(Translate("Rename browser")),
                                               QStr(Translate("Enter new name (blank=default):")), QLineEdit::Normal,
                                               QStr(GetBrowser(index)->GetCustomCaption()), &ok);
  // An answer of blanks is trimmed to an empty caption, which makes GetCaption fall back to the
  // class description. Cancelling leaves the caption as it was.
  if (ok) SetBrowserCaption(index, StdStr(answer.trimmed()));
}

// The caption is part of the browser's XML, so a change of name must also reach the recovery copy
// through PagesChanged.
void TBaseBrowserHostForm::SetBrowserCaption(int iIndex, const std::string& iCustomCaption) {
  if (iIndex < 0 || iIndex >= GetCount()) return;
  GetBrowser(iIndex)->SetCustomCaption(iCustomCaption);
  UpdateBrowserCaption(iIndex);
  PagesChanged();
}

// Can be called repeatedly: a page that carries the IRecycleBinBrowser mark ends the call, so the
// host does not gain a second one. Otherwise only the first registered class is tried.
void TBaseBrowserHostForm::AddRecycleBinBrowser() {
  for (TBaseBrowserForm* form : fBrowsers)
    if (dynamic_cast<IRecycleBinBrowser*>(form)) return;
  for (auto& c : GetBrowserClasses(fInstance, IRecycleBinBrowser::IID)) {
    if (TBaseBrowserForm* form = c->CreateInstanceDefault(fInstance)) AddBrowser(form);
    return;
  }
}

// Only "EXECUTE" messages with at least one data item count, and the first item is the command
// text.
void TBaseBrowserHostForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::ProcessMessage(iMessage);
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  ExecuteCommand(iMessage->GetData(0).AsString());
}

void TBaseBrowserHostForm::ExecuteCommand(const std::string& iCommand) {
  static const std::string prefix = "BROWSER ";
  // This test also guards the comparisons below: they start at offset 8, the length of the prefix,
  // and std::string::compare throws when the offset lies beyond the end of the text.
  if (iCommand.compare(0, prefix.size(), prefix) != 0) return;
  // Each word is tried in turn and every match runs: the words are
  // prefixes, so "SHOW/HIDE" also runs "SHOW".
  for (size_t i = 0; i < TEnumTraits<TBrowserCommand>::Count; ++i) {
    const auto command = TBrowserCommand(i);
    std::string word;
    BrowserCommandToString(command, word);
    if (word.empty() || iCommand.compare(prefix.size(), word.size(), word) != 0) continue;
    // Parameters must be separated from the word by white space. For the word "SHOW", the text
    // "SHOW 2" gives "2", while "SHOW/HIDE" leaves "/HIDE", which has no leading blank and so
    // gives empty parameters.
    std::string rest = iCommand.substr(prefix.size() + word.size());
    std::string parameters;
    size_t blank = 0;
    while (blank < rest.size() && std::isspace(static_cast<unsigned char>(rest[blank]))) ++blank;
    if (blank > 0) parameters = rest.substr(blank);
    DoBrowserCommand(command, parameters);
    // The host acts before the page, and the index is read after that, because the host's command
    // may have changed the active page.
    const int index = GetIndex();
    if (index >= 0 && index < GetCount()) GetBrowser(index)->ExecuteBrowserCommand(command, parameters);
  }
}

// The children stand in page order. ActivePage is the zero-based index and is left out when no
// page is active.
TRef<ISXMLNode> TBaseBrowserHostForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> node = iDocument->CreateElement("Browsers");
  for (TBaseBrowserForm* form : fBrowsers)
    if (TRef<ISXMLNode> child = form->SaveAsXML(iDocument)) node->AppendChild(child);
  const int index = GetIndex();
  if (index >= 0) node->SetAttribute("ActivePage", std::to_string(index));
  return node;
}

// Replaces all pages, so a nil element just empties the host. Elements are matched by class ID
// against fBrowserClasses, which FormCreate must have filled; a name that fits no class is
// skipped.
void TBaseBrowserHostForm::LoadFromXML(const TRef<ISXMLNode>& iXML) {
  Clear();
  if (!iXML) return;
  TRef<ISXMLNodeList> children = iXML->GetChildNodes();
  for (int32_t i = 0; children && i < children->GetCount(); ++i) {
    TRef<ISXMLNode> child = children->GetItem(i);
    const std::string name = child->GetNodeName();
    for (auto& browserClass : fBrowserClasses) {
      if (!browserClass || browserClass->GetClassID() != name) continue;
      if (TBaseBrowserForm* form = browserClass->CreateInstanceXML(fInstance, child)) AddBrowser(form);
      break;
    }
  }
  int active = -1;
  const std::string text = iXML->GetAttribute("ActivePage");
  try {
    size_t used = 0;
    // Only a complete number counts. "2x" parses as 2 but uses one of two characters, so it is
    // rejected; an empty text leaves both counts at 0 and active at -1. Text that is no number, or
    // one too large, throws and ends at -1 as well.
    if (!text.empty()) active = std::stoi(text, &used);
    if (used != text.size()) active = -1;
  } catch (const std::exception&) {
    active = -1;
  }
  if (active >= 0 && active < GetCount()) SetIndex(active);
  // SetIndex may have changed the active page since the last AddBrowser, and ActivePage belongs to
  // the recovery copy.
  PagesChanged();
}

void TBaseBrowserHostForm::LoadDesktopContents(const TRef<ISXMLNode>& iXML) {
  if (iXML) {
    TRef<ISXMLNodeList> children = iXML->GetChildNodes();
    for (int32_t i = 0; children && i < children->GetCount(); ++i)
      if (TRef<ISXMLNode> child = children->GetItem(i); child->GetNodeName() == "Browsers") LoadFromXML(child);
  }
  // This follows the loading because LoadFromXML clears all pages, and a recycle bin from the
  // desktop itself must be found first to prevent a second one.
  if (fOptions.Contains(boAlwaysShowRecycleBin)) AddRecycleBinBrowser();
}

void TBaseBrowserHostForm::SaveDesktopContents(const TRef<ISXMLDocument>& iDocument,
                                               const TRef<ISXMLNode>& iParentNode, bool iAsTemplate) {
  // Desktops and templates have separate options, so the browsers can be written to one kind of
  // file and not to the other.
  const bool save = iAsTemplate ? fOptions.Contains(boSaveWithTemplate) : fOptions.Contains(boSaveWithDesktop);
  if (save && iParentNode) iParentNode->AppendChild(SaveAsXML(iDocument));
}

// With boKeepOpen the pages survive a new desktop. The recycle bin is handled after Clear, which
// would otherwise remove it again.
void TBaseBrowserHostForm::ClearDesktopContents() {
  if (!fOptions.Contains(boKeepOpen)) Clear();
  if (fOptions.Contains(boAlwaysShowRecycleBin)) AddRecycleBinBrowser();
}

namespace {
// Holds the keys "Browsers" and "Desktop". The section's existence is itself a signal:
// DropRecoveryCopy erases it, so finding it at start means that this step did not happen.
constexpr const char* kRecoverySection = "DesktopRecovery";
}  // namespace

// Empty without an engine. The name ties a recovery copy to the desktop it was made for.
std::string TBaseBrowserHostForm::DesktopName() {
  TRef<IEngine> engine = fInstance ? fInstance->GetEngine() : TRef<IEngine>();
  return engine ? engine->GetDesktopFilename() : std::string();
}

// Merges a burst of changes into one write: loading three browsers calls this at least four times,
// but fRecoveryCopyDue lets only the first call start the timer. The timer is bound to this
// object, so a write still pending when the host is destroyed does not run.
void TBaseBrowserHostForm::PagesChanged() {
  if (!fKeepRecoveryCopy || fRecoveryCopyDue) return;
  fRecoveryCopyDue = true;
  // After the change that is under way (a variant's page, a desktop's
  // name) is complete.
  QTimer::singleShot(0, this, [this] { WriteRecoveryCopy(); });
}

void TBaseBrowserHostForm::WriteRecoveryCopy() {
  // Reset before any early return; a flag left set would stop PagesChanged from scheduling further
  // copies.
  fRecoveryCopyDue = false;
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  // Checked again because DropRecoveryCopy may have run since the timer was started; writing now
  // would bring back the erased section.
  if (!fKeepRecoveryCopy || !config) return;
  // With saving switched off, a copy from earlier must not remain, or it could be restored once
  // the option is on again.
  if (!fOptions.Contains(boSaveWithDesktop)) {
    config->EraseSection("gui", kRecoverySection);
    return;
  }
  TRef<ISXMLDocument> document = CreateXMLDoc();
  document->SetDocumentElement(SaveAsXML(document));
  const std::string browsers = EncodeBase64(document->GetXMLUTF8(false));
  const std::string desktop = DesktopName();
  // An unchanged copy is not written again, which spares the configuration needless writes.
  if (config->ReadString("gui", kRecoverySection, "Browsers", "") == browsers &&
      config->ReadString("gui", kRecoverySection, "Desktop", "") == desktop)
    return;
  // Written in one turn: the write-behind takes both keys together.
  config->WriteString("gui", kRecoverySection, "Desktop", desktop);
  config->WriteString("gui", kRecoverySection, "Browsers", browsers);
}

// Schedules a first copy at once, which replaces whatever the section holds. RestoreRecoveryCopy
// therefore has to run before the event loop reaches that write.
void TBaseBrowserHostForm::StartRecoveryCopy() {
  fKeepRecoveryCopy = true;
  PagesChanged();
}

// Returns true only when the pages were replaced. The engine must already know its desktop, and
// the desktop's own browsers must be loaded, since both are compared with the copy.
bool TBaseBrowserHostForm::RestoreRecoveryCopy() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config || !config->SectionExists("gui", kRecoverySection)) return false;
  const std::string browsers = config->ReadString("gui", kRecoverySection, "Browsers", "");
  const std::string desktop = config->ReadString("gui", kRecoverySection, "Desktop", "");
  // A copy made for "a.qxd" is not applied while "b.qxd" is open; two empty names do match.
  if (browsers.empty() || desktop != DesktopName() || !fOptions.Contains(boSaveWithDesktop)) return false;
  TRef<ISXMLNode> element;
  try {
    element = CreateXMLDocFromXML(DecodeBase64(browsers))->GetDocumentElement();
  } catch (const std::exception& e) {
    // A damaged copy is no reason not to start.
    LogTo(fInstance, lcWarning, FormatMessageText(Translate("The browsers' recovery copy cannot be read: %s"), {e.what()}));
    return false;
  }
  if (!element || element->GetNodeName() != "Browsers") return false;
  // Nothing to do when the desktop holds them as they were.
  TRef<ISXMLDocument> current = CreateXMLDoc();
  // The current pages are serialised exactly as in WriteRecoveryCopy, with the same argument to
  // GetXMLUTF8; the text comparison depends on that.
  current->SetDocumentElement(SaveAsXML(current));
  if (EncodeBase64(current->GetXMLUTF8(false)) == browsers) return false;
  LoadFromXML(element);
  // LoadFromXML has cleared the pages, and the copy may not contain a recycle bin.
  if (fOptions.Contains(boAlwaysShowRecycleBin)) AddRecycleBinBrowser();
  LogTo(fInstance, lcInfo,
        Translate("The program did not end cleanly: the browsers are restored as they were from their recovery copy."));
  return true;
}

void TBaseBrowserHostForm::DropRecoveryCopy() {
  // The flag is cleared before the section is erased, so that a write already scheduled finds it
  // off and leaves the section erased.
  fKeepRecoveryCopy = false;
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    config->EraseSection("gui", kRecoverySection);
}

// Made on the first request and then reused, so every caller gets the same plug-in object.
TRef<IEngineDesktopPlugin> TBaseBrowserHostForm::GetDesktopPlugin() {
  if (!fDesktopPlugin) fDesktopPlugin = TRef<IEngineDesktopPlugin>(new THostDesktopPlugin(this));
  return fDesktopPlugin;
}

}  // namespace tessaron
