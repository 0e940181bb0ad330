/*
 * Gives browser forms their shared behaviour: creation, captions, XML state, skin settings,
 * keyboard commands and insertion of the selected items. The three form classes build on one
 * another: the first knows only a selection and an insert callback, the second adds a tree view to
 * skin and steer, and the third fills that tree with a playlist. An insertion runs from a double
 * click through DoInsert to the form's GetSelection and on to fOnInsert. The tree must be stored
 * in fVirtualTree before LoadSkinSettings is called.
 */
#include "browsers/Browser.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

#include "framework/Enum.h"
#include "framework/InstanceObject.h"
#include "gui/GUIHelpers.h"
#include "gui/PNGStore.h"
#include "editors/TextPlaylistTreeView.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/XML.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Rows of a browser's tree at the skin's node height.
class TBrowserRowDelegate : public QStyledItemDelegate {
 public:
  // Keeps the width the base class works out and replaces only the height, so every row is equally
  // high whatever its content.
  TBrowserRowDelegate(QObject* iParent, int iHeight) : QStyledItemDelegate(iParent), fHeight(iHeight) {}
  QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(iOption, iIndex);
    size.setHeight(fHeight);
    return size;
  }

 private:
  int fHeight;
};

// The "DummyObject" entries among the browser classes: separators of the
// host's Add menu, which create nothing.
class TBrowserSeparatorClass : public TInterfacedObject, public virtual IFactoryClass {
 public:
  std::string GetClassID() override { return BrowserSeparatorClassID; }
  std::string GetClassDescription() override { return {}; }
  std::string GetClassTypeDescription() override { return {}; }
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>& iInstance) override {}
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override { return {}; }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override {
    return {};
  }
};

}  // namespace

// Falls back to DefaultBrowserOptions when there is no instance or no configuration; the same
// defaults are handed on to the configuration read.
TBrowserOptions ReadBrowserOptions(const TRef<IInstanceData>& iInstance) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return DefaultBrowserOptions;
  return TEnumSet<TBrowserOptions>::FromConfig(config, "gui", "Browser", DefaultBrowserOptions);
}

QIcon BrowserImageIcon(TBrowserImage iImage) {
  static const char* const names[] = {
      "nuvola__16x16__filesystems__trashcan_full", "nuvola__16x16__filesystems__folder_yellow",
      "nuvola__16x16__mimetypes__txt", "nuvola__16x16__apps__clock", "nuvola__16x16__filesystems__server"};
  static const QStyle::StandardPixmap fallbacks[] = {QStyle::SP_TrashIcon, QStyle::SP_DirIcon,
                                                     QStyle::SP_FileIcon, QStyle::SP_BrowserReload,
                                                     QStyle::SP_DriveNetIcon};
  // Both tables are indexed by the enum's value and must keep the same order and length. A value
  // outside them is pulled to the nearest end: 7 becomes 4, the server image.
  const int index = std::clamp(int(iImage), 0, 4);
  const QImage& image = PNGStore().GetPNG(names[index], 16);
  // The image store answers with a null image when it has no such picture; the style's standard
  // icon stands in for it.
  if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
  return QApplication::style()->standardIcon(fallbacks[index]);
}

// ---------------------------------------------------------------------------
// TBaseBrowserForm

TBaseBrowserForm::TBaseBrowserForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {
  // With an owner the form is an ordinary child widget; without one it is a top-level window that
  // has no frame of its own.
  setWindowFlags(iOwner ? Qt::Widget : Qt::FramelessWindowHint);
  resize(232, 358);
}

TBaseBrowserForm::~TBaseBrowserForm() = default;

// The cast holds only for form classes that create a TBaseBrowserForm. The caption is handed over
// through the callback, which receives the new form from Create.
TBaseBrowserForm* TBaseBrowserForm::CreateInstanceDefault(const TInstanceFormClass& iClass,
                                                          const TRef<IInstanceData>& iInstance,
                                                          const std::string& iCustomCaption) {
  return static_cast<TBaseBrowserForm*>(iClass.Create(nullptr, iInstance, [&](TBaseInstanceForm* iForm) {
    static_cast<TBaseBrowserForm*>(iForm)->fCustomCaption = iCustomCaption;
  }));
}

// Asks the user nothing; it creates the same form as the default path.
TBaseBrowserForm* TBaseBrowserForm::CreateInstanceInteractive(const TInstanceFormClass& iClass,
                                                              const TRef<IInstanceData>& iInstance) {
  return CreateInstanceDefault(iClass, iInstance);
}

// Without a node the form is created as it is and keeps the caption of its class.
TBaseBrowserForm* TBaseBrowserForm::CreateInstanceXML(const TInstanceFormClass& iClass,
                                                      const TRef<IInstanceData>& iInstance,
                                                      const TRef<ISXMLNode>& iXML) {
  return static_cast<TBaseBrowserForm*>(iClass.Create(nullptr, iInstance, [&](TBaseInstanceForm* iForm) {
    if (iXML) static_cast<TBaseBrowserForm*>(iForm)->ReadXML(iXML);
  }));
}

// The counterpart of SaveAsXML, under the same attribute name. It needs a node, which
// CreateInstanceXML checks, and replaces any custom caption set before.
void TBaseBrowserForm::ReadXML(const TRef<ISXMLNode>& iXML) { fCustomCaption = iXML->GetAttribute("Caption"); }

// Forms that override this must call it, or fOptions is not read from the configuration.
void TBaseBrowserForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  fOptions = ReadBrowserOptions(fInstance);
}

// An empty custom caption means "none", so a form cannot be given a blank title this way.
std::string TBaseBrowserForm::GetCaption() {
  return fCustomCaption.empty() ? GetFormClass().GetClassDescription() : fCustomCaption;
}

std::string TBaseBrowserForm::GetHintCaption() { return GetCaption(); }

// The base form has nothing to select, so this list is empty and DoInsert does nothing until a
// derived form overrides it.
TRef<IPlaylist> TBaseBrowserForm::GetSelection() { return CreateTemporaryPlaylist(fInstance); }

TRef<ISXMLNode> TBaseBrowserForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  // The element is named after the class ID, and the caption is saved only when it was customised;
  // other forms go on following their class description.
  TRef<ISXMLNode> node = iDocument->CreateElement(GetFormClass().GetClassID());
  if (!fCustomCaption.empty()) node->SetAttribute("Caption", fCustomCaption);
  return node;
}

void TBaseBrowserForm::DoInsert(TInsertPosition iPosition) {
  if (!fOnInsert) return;
  TRef<IPlaylist> selection = GetSelection();
  // An empty selection does not reach the callback, so a receiver gets at least one item.
  if (selection && selection->GetCount() > 0) fOnInsert(this, selection, iPosition);
}

void RegisterBrowserSeparator(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IBrowser::IID, TRef<IFactoryClass>(new TBrowserSeparatorClass()), 0);
}

// Keeps the factory's order. With iWithSeparators a separator comes back as an empty reference, so
// such callers must test each entry before using it; without it separators are left out. No
// instance or no factory gives an empty list.
std::vector<TRef<IBrowserClass>> GetBrowserClasses(const TRef<IInstanceData>& iInstance, const TGUID& iKey,
                                                   bool iWithSeparators) {
  std::vector<TRef<IBrowserClass>> result;
  TRef<IFactory> factory = iInstance ? iInstance->GetFactory() : TRef<IFactory>();
  if (!factory) return result;
  for (auto& c : factory->GetClasses(iKey)) {
    if (TRef<IBrowserClass> browser = Supports<IBrowserClass>(c))
      result.push_back(browser);
    else if (iWithSeparators && c && c->GetClassID() == BrowserSeparatorClassID)
      result.push_back({});
  }
  return result;
}

// ---------------------------------------------------------------------------
// TBaseVTBrowserForm

void TBaseVTBrowserForm::LoadSkinSettings() {
  // Does nothing until a derived form has set fVirtualTree.
  if (!fVirtualTree) return;
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  QPalette palette = fVirtualTree->palette();
  const TColor background =
      config->ReadColor("skin", "Browser", "BackgroundColor", FromQColor(palette.color(QPalette::Base)));
  palette.setColor(QPalette::Base, ToQColor(background));
  fVirtualTree->setPalette(palette);
  TTreeColors colors;
  ReadVTColors(config, "skin", {"Browser"}, colors);
  ApplyTreeColors(fVirtualTree, colors);
  const QFont current = fVirtualTree->font();
  TFont font;
  font.Name = StdStr(current.family());
  // A font sized in pixels reports a point size of -1; 8 then serves as the default. The tree's
  // current font fills the other fields, so the skin needs to name only what it changes.
  font.Size = current.pointSize() > 0 ? current.pointSize() : 8;
  if (current.bold()) font.Style.Include(fsBold);
  if (current.italic()) font.Style.Include(fsItalic);
  config->ReadFont("skin", "Browser", "", font);
  const QFont skinFont = ToQFont(font);
  fVirtualTree->setFont(skinFont);
  // Fetched again rather than reusing the first palette, which would undo whatever ApplyTreeColors
  // has set in between.
  QPalette textPalette = fVirtualTree->palette();
  // A colour of 0 keeps the tree's present text colour.
  if (font.Color != 0) textPalette.setColor(QPalette::Text, ToQColor(font.Color));
  fVirtualTree->setPalette(textPalette);
  // Seven pixels more than the font's height: a font 13 pixels high gives rows of 20.
  const int defaultHeight = QFontMetrics(skinFont).height() + 7;
  const int height = config->ReadInteger("skin", "Browser", "NodeHeight", defaultHeight);
  // A height of zero or less keeps the tree's own delegate. A view does not take ownership of its
  // delegate, so the tree is also made its parent and deletes it.
  if (height > 0) fVirtualTree->setItemDelegate(new TBrowserRowDelegate(fVirtualTree, height));
}

void TBaseVTBrowserForm::ExecuteBrowserCommand(TBrowserCommand iCommand, const std::string& iParameters) {
  TBaseBrowserForm::ExecuteBrowserCommand(iCommand, iParameters);
  if (!fVirtualTree) return;
  // Sends the tree a real key press, so that moving, expanding and collapsing follow its own
  // keyboard handling. sendEvent returns after the event is handled, which is why the event may
  // live on the stack.
  auto arrow = [this](int iKey) {
    fVirtualTree->setFocus();
    QKeyEvent press(QEvent::KeyPress, iKey, Qt::NoModifier);
    QApplication::sendEvent(fVirtualTree, &press);
  };
  switch (iCommand) {
    case bcFocus: fVirtualTree->setFocus(); break;
    case bcCursorUp: arrow(Qt::Key_Up); break;
    case bcCursorDown: arrow(Qt::Key_Down); break;
    case bcCursorLeft: arrow(Qt::Key_Left); break;
    case bcCursorRight: arrow(Qt::Key_Right); break;
    case bcToggleSelect: {
      const QModelIndex current = fVirtualTree->currentIndex();
      // Toggles the whole row of the current cell and leaves the other selected rows alone.
      if (current.isValid() && fVirtualTree->selectionModel())
        fVirtualTree->selectionModel()->select(current, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------
// TBasePlaylistBrowserForm

void TBasePlaylistBrowserForm::FormCreate() {
  // The base comes first because it reads the options; the view is built after that.
  TBaseVTBrowserForm::FormCreate();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlTreeView = new QWidget(this);
  layout->addWidget(pnlTreeView);
  auto* inner = new QVBoxLayout(pnlTreeView);
  inner->setContentsMargins(0, 0, 0, 0);
  fTreeView = new TTextPlaylistTreeView(pnlTreeView, GetColumnConfigSection(), fInstance);
  inner->addWidget(fTreeView);
  // Rows can be dragged out and sorted, but the list cannot be edited here.
  fTreeView->SetPlaylistOptions({poDragSource, poSorting});
  fTreeView->SetReadOnly(true);
  fTreeView->SetList(fPlaylist);
  // Inserts the whole selection, not just the row clicked; a double click on empty space is
  // ignored.
  QObject::connect(fTreeView, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& iIndex) {
    if (iIndex.isValid()) DoInsert(ipDefault);
  });
  // Must come before LoadSkinSettings, which returns at once while this is null.
  fVirtualTree = fTreeView;
  LoadSkinSettings();
}

// The view goes while the form is whole (it saves its column layout).
TBasePlaylistBrowserForm::~TBasePlaylistBrowserForm() {
  // Deleting a child widget takes it out of its parent, so Qt does not delete it a second time.
  // fVirtualTree points at the same view and is cleared with it.
  delete fTreeView;
  fTreeView = nullptr;
  fVirtualTree = nullptr;
}

// Copies the selected rows into a new temporary playlist. Items and metadata are cloned, so the
// receiver can change them without touching the browser's list. Without a view or a playlist the
// result is empty.
TRef<IPlaylist> TBasePlaylistBrowserForm::GetSelection() {
  TRef<IPlaylist> result = CreateTemporaryPlaylist(fInstance);
  if (!fTreeView || !fPlaylist) return result;
  TRef<IBaseList> selected = fTreeView->GetSelection();
  // Brackets the additions as one update of the result, closed when the scope ends.
  TUpdateScope<IBaseList> update(result.get());
  for (int32_t i = 0; i < selected->GetCount(); ++i) {
    TRef<ISerializable> item = Supports<ISerializable>(selected->GetListItem(i));
    // An item that cannot be cloned is left out, so the result may be shorter than the selection.
    if (!item) continue;
    TRef<ISerializable> metadata = Supports<ISerializable>(selected->GetListItemMetadata(i));
    // Missing metadata does not drop the item; it is added with an empty reference.
    result->AddWithMetadata(TRef<IInterface>(item->Clone().get()),
                            metadata ? TRef<IInterface>(metadata->Clone().get()) : TRef<IInterface>());
  }
  return result;
}

}  // namespace tessaron
