/*
 * Shows one page of the cartwall module at a time: the tabs choose the page, and its items stand
 * as child windows on a panel divided into cells. An item's position and size are kept in the item
 * as whole cells. Pixels are derived from them each time, so a resized panel needs nothing but a
 * new layout. Mouse drags on the handles and drops from a list both write cells into the model and
 * then lay out again from what the model holds. Changes made elsewhere arrive as messages, which
 * rebuild the tabs or the items while windows of items still present are kept. The item windows
 * and handles are children of the panel but are freed by their TCartwallItemInfo.
 */
#include "playoutwindow/LiquidCartWall.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTabBar>
#include <QVBoxLayout>
#include <cmath>

#include "app/InstanceHelpers.h"
#include "framework/GUIMessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PersistentListTreeView.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// Nearest whole number, halves away from zero: 2.5 gives 3 and -0.5 gives -1. It serves both
// directions, cells to pixels and pixels to cells, and is what makes a dragged edge snap.
int LiquidRound(double iValue) { return int(std::lround(iValue)); }

}  // namespace

// ---- an item's window ----

TLiquidCartPlayerForm::TLiquidCartPlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

TLiquidCartPlayerForm::~TLiquidCartPlayerForm() { FormDestroy(); }

TLiquidCartPlayerForm* TLiquidCartPlayerForm::Create(QWidget* iOwner, const TRef<ILiquidCartwallItem>& iItem,
                                                     const TRef<IInstanceData>& iInstance) {
  // FormCreate reads fItem for the title, so the item is handed over in the callback and not after
  // Create has returned.
  return static_cast<TLiquidCartPlayerForm*>(
      FormClassOf<TLiquidCartPlayerForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        static_cast<TLiquidCartPlayerForm*>(iForm)->fItem = iItem;
      }));
}

void TLiquidCartPlayerForm::FormCreate() {
  // Qt::Widget makes it a plain child of the items panel, so its geometry is in panel coordinates,
  // the same ones the handles use.
  setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
  TBaseInstanceForm::FormCreate();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Panel1 = new QLabel(this);
  Panel1->setTextFormat(Qt::PlainText);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setWordWrap(true);
  Panel1->setFrameShape(QFrame::Panel);
  Panel1->setFrameShadow(QFrame::Raised);
  Panel1->setAutoFillBackground(true);
  // The label fills the whole form; with this attribute a press goes straight to the form, whose
  // mousePressEvent starts the player.
  Panel1->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(Panel1);
  TRef<IPlaylistItem> item = fItem ? fItem->GetPlaylistItem() : TRef<IPlaylistItem>();
  // The title is read once, when the window is built. An item without a playlist item gives an
  // empty label.
  Panel1->setText(QStr(item ? item->GetTitle() : std::string()));
}

// The player is asked for at each click and may be null, in which case the click does nothing.
// Other buttons and a form without an item are ignored.
void TLiquidCartPlayerForm::mousePressEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton || !fItem) return;
  RunGUICommand([this] {
    if (TRef<ILiquidCartwallPlayer> player = fItem->GetPlayer()) player->Play();
  });
}

// ---- a shown item ----

TCartwallItemInfo::TCartwallItemInfo(TLiquidCartwallForm* iHost, QWidget* iParent,
                                     const TRef<ILiquidCartwallItem>& iItem,
                                     const TRef<ILiquidCartwallModule>& iModule, const TRef<IInstanceData>& iInstance)
    : QObject(nullptr), fHost(iHost), fInstance(iInstance), fItem(iItem), fLCModule(iModule) {
  // The form and the nine handles are children of the panel, yet this object deletes them itself;
  // it therefore has to go before the panel does. The QObject base gets no parent because a
  // unique_ptr in the host owns this object.
  fForm = TLiquidCartPlayerForm::Create(iParent, iItem, iInstance);
  fForm->setParent(iParent);
  fForm->show();
  // In the order of THandle, as are the positions in PlaceHandles: the loop index, the array index
  // and the enum value are the same number.
  static const Qt::CursorShape cursors[9] = {Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor,
                                             Qt::SizeHorCursor,   Qt::SizeFDiagCursor, Qt::SizeVerCursor,
                                             Qt::SizeBDiagCursor, Qt::SizeHorCursor,  Qt::SizeAllCursor};
  for (size_t i = 0; i < 9; ++i) {
    auto* node = new QWidget(iParent);
    const int size = i == hCentre ? 8 : 5;
    node->resize(size, size);
    node->setAutoFillBackground(true);
    QPalette palette = node->palette();
    palette.setColor(QPalette::Window, Qt::black);
    node->setPalette(palette);
    node->setCursor(cursors[i]);
    // One event filter serves all nine handles; this number tells it which one the mouse is on.
    node->setProperty("handle", int(i));
    node->installEventFilter(this);
    node->hide();
    fResizeNodes[i] = node;
  }
}

// Deleting a child takes it out of its parent's list, so the panel does not delete it a second
// time.
TCartwallItemInfo::~TCartwallItemInfo() {
  for (QWidget* node : fResizeNodes) delete node;
  delete fForm;
}

// Turns cells into pixels. On a panel 640 wide with 12 columns a cell is 53.33 pixels; an item at
// column 2 and 3 cells wide gets left 107 (106.67 rounded) and width 160. The read scope covers
// the four values only and is released before any window moves.
void TCartwallItemInfo::Resize() {
  const double cw = fHost->CellWidth();
  const double ch = fHost->CellHeight();
  int left, top, width, height;
  {
    TReadScope read(*fItem);
    left = fItem->GetLeft();
    top = fItem->GetTop();
    width = fItem->GetWidth();
    height = fItem->GetHeight();
  }
  fForm->setGeometry(LiquidRound(left * cw), LiquidRound(top * ch), LiquidRound(width * cw), LiquidRound(height * ch));
  PlaceHandles();
}

// Centres each handle on its point. For a form at 100,50 of size 200 x 100 the top left handle
// goes to 98,48, so its 5 pixels run from 98 to 102; the 8 pixel centre handle goes to 196,96.
void TCartwallItemInfo::PlaceHandles() {
  const QRect r = fForm->geometry();
  const int l = r.left(), t = r.top(), w = r.width(), h = r.height();
  const QPoint at[9] = {{l - 2, t - 2},         {l + w / 2 - 2, t - 2},     {l + w - 2, t - 2},
                        {l + w - 2, t + h / 2 - 2}, {l + w - 2, t + h - 2}, {l + w / 2 - 2, t + h - 2},
                        {l - 2, t + h - 2},     {l - 2, t + h / 2 - 2},     {l + w / 2 - 4, t + h / 2 - 4}};
  for (size_t i = 0; i < 9; ++i) {
    fResizeNodes[i]->move(at[i]);
    // Raised at each placing, since the forms are siblings of the handles and a later one would
    // otherwise cover them.
    fResizeNodes[i]->raise();
  }
}

void TCartwallItemInfo::ShowHandles(bool iVisible) {
  for (QWidget* node : fResizeNodes) node->setVisible(iVisible);
}

// One drag runs from press to release, with fNodePositioning set between them; moves outside a
// drag are passed on. Positions are mapped to the panel because the handle itself moves during the
// drag, so its own coordinates shift under the mouse.
bool TCartwallItemInfo::eventFilter(QObject* iObject, QEvent* iEvent) {
  auto* node = qobject_cast<QWidget*>(iObject);
  if (!node) return false;
  const auto handle = THandle(node->property("handle").toInt());
  QWidget* area = fForm->parentWidget();
  switch (iEvent->type()) {
    case QEvent::MouseButtonPress: {
      auto* event = static_cast<QMouseEvent*>(iEvent);
      if (event->button() != Qt::LeftButton) return false;
      // A handle is a few pixels wide and the pointer soon leaves it; the grab keeps the moves and
      // the release coming here. The release branch has to give it back.
      node->grabMouse();
      fNodePositioning = true;
      // The start of the drag, used by the centre handle, which works from the total travel.
      fOldPos = node->mapTo(area, event->position().toPoint());
      fOldBounds = fForm->geometry();
      return true;
    }
    case QEvent::MouseMove: {
      if (!fNodePositioning) return false;
      auto* event = static_cast<QMouseEvent*>(iEvent);
      MoveHandle(handle, node->mapTo(area, event->position().toPoint()));
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!fNodePositioning) return false;
      fNodePositioning = false;
      node->releaseMouse();
      return true;
    default: return false;
  }
}

void TCartwallItemInfo::MoveHandle(THandle iHandle, const QPoint& iPos) {
  QRect r = fForm->geometry();
  // The far edges are taken as left plus width, because QRect::right() and bottom() lie one pixel
  // short of that and would shrink the item when turned back into cells.
  int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
  switch (iHandle) {
    case hTopLeft: left = iPos.x(); top = iPos.y(); break;
    case hTop: top = iPos.y(); break;
    case hTopRight: right = iPos.x(); top = iPos.y(); break;
    case hRight: right = iPos.x(); break;
    case hBottomRight: right = iPos.x(); bottom = iPos.y(); break;
    case hBottom: bottom = iPos.y(); break;
    case hBottomLeft: left = iPos.x(); bottom = iPos.y(); break;
    case hLeft: left = iPos.x(); break;
    case hCentre: {
      // Travel is counted from the press and not from the last move. The form snaps after each
      // move, so adding up single moves would lose those of less than half a cell. With 32 pixel
      // cells and an item at 64, a travel of 20 gives 84 / 32 = 2.6, column 3; a travel of 10
      // gives 2.3 and the item stays at column 2.
      const QPoint travel = iPos - fOldPos;
      left = fOldBounds.left() + travel.x();
      top = fOldBounds.top() + travel.y();
      right = left + fOldBounds.width();
      bottom = top + fOldBounds.height();
      break;
    }
  }
  const double cw = fHost->CellWidth();
  const double ch = fHost->CellHeight();
  // A panel without width or height gives cells of size 0, and the divisions below would have no
  // usable result.
  if (cw <= 0 || ch <= 0) return;
  {
    // One update scope round the four setters keeps them together as one change; it ends before
    // Resize reads the item again.
    TUpdateScope update(*fItem);
    fItem->SetLeft(LiquidRound(left / cw));
    fItem->SetTop(LiquidRound(top / ch));
    fItem->SetWidth(LiquidRound((right - left) / cw));
    fItem->SetHeight(LiquidRound((bottom - top) / ch));
  }
  // Laid out from the stored cells, not from the mouse position: this is the visible snap.
  Resize();
}

// ---- the window ----

TLiquidCartwallForm::TLiquidCartwallForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

// Called here, where the object is still a TLiquidCartwallForm, so that its own FormDestroy runs;
// in the base destructor the override would no longer be reached.
TLiquidCartwallForm::~TLiquidCartwallForm() { FormDestroy(); }

TLiquidCartwallForm* TLiquidCartwallForm::Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  return static_cast<TLiquidCartwallForm*>(FormClassOf<TLiquidCartwallForm>().Create(iOwner, iInstance));
}

void TLiquidCartwallForm::FormCreate() {
  setWindowFlags(Qt::Window);
  // Closing hides the window and keeps the object, so it can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle("Liquid Cartwall");
  resize(640, 480);
  TBaseInstanceForm::FormCreate();
  fLCModule = FindModule<ILiquidCartwallModule>(fInstance, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tsPages = new QTabBar(this);
  tsPages->setExpanding(false);
  pnlItems = new QWidget(this);
  pnlItems->setAcceptDrops(true);
  pnlItems->installEventFilter(this);
  layout->addWidget(tsPages);
  layout->addWidget(pnlItems, 1);
  // Selecting a tab makes its page the current one.
  QObject::connect(tsPages, &QTabBar::currentChanged, this, [this](int iIndex) {
    // Removing, adding and selecting tabs in BuildPages also raises this signal, with -1 once no
    // tab is left; fBuilding keeps those from changing the page halfway through.
    if (fBuilding || !fLCModule || iIndex < 0) return;
    TRef<ILiquidCartwallPageList> pages = fLCModule->GetPages();
    {
      TReadScope read(*pages);
      // The tabs follow the page list through queued messages and can be behind it for a moment,
      // so the index is checked again under the read scope.
      if (iIndex >= pages->GetCount()) return;
      fCurrentPage = pages->GetPage(iIndex);
    }
    BuildItems();
  });
  fObservedModule = Supports<IObservable>(fLCModule);
  // Observing starts before the first build, so a change made during that build still brings a
  // message and another build.
  if (fObservedModule) fObservedModule->AddObserver(fMessageQueue->GetHandle());
  BuildPages();
}

void TLiquidCartwallForm::FormDestroy() {
  if (fObservedModule && fMessageQueue) fObservedModule->RemoveObserver(fMessageQueue->GetHandle());
  fObservedModule = nullptr;
  // Items are freed while pnlItems still exists; the other way round the panel would delete their
  // windows first and leave them with dangling pointers.
  fCurrentItems.clear();
  TBaseInstanceForm::FormDestroy();
}

// Copies pages and captions under the read scope, then rebuilds the tabs without it. The current
// page is found again by identity, so it stays current when pages are moved or renamed.
void TLiquidCartwallForm::BuildPages() {
  if (!fLCModule) return;
  TRef<ILiquidCartwallPageList> pages = fLCModule->GetPages();
  std::vector<std::string> captions;
  std::vector<TRef<ILiquidCartwallPage>> list;
  {
    TReadScope read(*pages);
    for (int32_t i = 0; i < pages->GetCount(); ++i) {
      list.push_back(pages->GetPage(i));
      captions.push_back(list.back()->GetCaption());
    }
  }
  const int noted = tsPages->currentIndex();
  fBuilding = true;
  while (tsPages->count() > 0) tsPages->removeTab(0);
  for (const std::string& caption : captions) tsPages->addTab(QStr(caption));
  int current = -1;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == fCurrentPage.get()) current = int(i);
  if (current < 0 && !list.empty()) {
    // The page has gone: the one now at its old place takes over. With tab 2 of three noted and
    // two pages left, the clamp gives 1; on the first build the noted index is -1 and gives 0.
    current = std::clamp(noted, 0, int(list.size()) - 1);
    fCurrentPage = list[size_t(current)];
  } else if (list.empty()) {
    fCurrentPage = nullptr;
  }
  if (current >= 0) tsPages->setCurrentIndex(current);
  fBuilding = false;
  BuildItems();
}

// Brings the shown items in line with the page, keeping the windows of those that stay. Shown A B
// C and a page of A C D: A is kept, B is skipped because the rest still matches one item without
// it, C is kept and D is made new. Swapped items A B to B A keep one window and make the other
// anew. Without a page the list is empty and all go.
void TLiquidCartwallForm::BuildItems() {
  std::vector<TRef<ILiquidCartwallItem>> items;
  if (fCurrentPage) {
    TRef<ILiquidCartwallItemList> list = fCurrentPage->GetItems();
    TReadScope read(*list);
    for (int32_t i = 0; i < list->GetCount(); ++i) items.push_back(list->GetItem(i));
  }
  // The longest common subsequence by identity: shown items in it stay.
  const size_t n = fCurrentItems.size(), m = items.size();
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = fCurrentItems[i]->GetItem().get() == items[j].get() ? lcs[i + 1][j + 1] + 1
                                                                      : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::vector<std::unique_ptr<TCartwallItemInfo>> result;
  size_t i = 0, j = 0;
  while (j < m) {
    if (i < n && fCurrentItems[i]->GetItem().get() == items[j].get()) {
      // Leaves a null pointer at i; the walk only goes forward, so it is not looked at again.
      result.push_back(std::move(fCurrentItems[i]));
      ++i;
      ++j;
    } else if (i < n && lcs[i + 1][j] >= lcs[i][j + 1]) {
      ++i;  // not kept: freed below
    } else {
      result.push_back(std::make_unique<TCartwallItemInfo>(this, pnlItems, items[j], fLCModule, fInstance));
      ++j;
    }
  }
  fCurrentItems = std::move(result);  // the rest goes with its windows and handles
  for (auto& info : fCurrentItems) info->ShowHandles(true);
  LayoutItems();
}

// A grid of 0 columns counts as 1, which keeps the division defined. The fraction is kept, so that
// rounding errors do not add up across the columns.
double TLiquidCartwallForm::CellWidth() const {
  const int columns = fLCModule ? std::max(1, int(fLCModule->GetGridColumns())) : 1;
  return double(pnlItems->width()) / columns;
}

double TLiquidCartwallForm::CellHeight() const {
  const int rows = fLCModule ? std::max(1, int(fLCModule->GetGridRows())) : 1;
  return double(pnlItems->height()) / rows;
}

// Rounds to the nearest grid line, not down to the cell that contains the point. With 640 pixels
// and 10 columns, x = 100 gives 1.56 and so column 2; x = 639 gives 10, which the clamp brings
// back to 9.
QPoint TLiquidCartwallForm::CellAt(const QPoint& iPos) const {
  const int columns = fLCModule ? std::max(1, int(fLCModule->GetGridColumns())) : 1;
  const int rows = fLCModule ? std::max(1, int(fLCModule->GetGridRows())) : 1;
  const int w = std::max(1, pnlItems->width());
  const int h = std::max(1, pnlItems->height());
  // A drop at the far edge stays on the last cell, inside the grid.
  return {std::clamp(LiquidRound(double(columns) * iPos.x() / w), 0, columns - 1),
          std::clamp(LiquidRound(double(rows) * iPos.y() / h), 0, rows - 1)};
}

void TLiquidCartwallForm::LayoutItems() {
  for (auto& info : fCurrentItems) info->Resize();
}

// A drag from another program has no source object; the cast of null gives null and the answer is
// no.
bool TLiquidCartwallForm::CanDropFrom(QObject* iSource) const {
  if (!fCurrentPage) return false;
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  return source && source->HasDragData(IPlaylist::IID);
}

// Takes the first entry of the dragged playlist and leaves the others; an empty or missing
// playlist drops nothing. The data itself is fetched here, while the drag moves only ask whether
// there is any.
bool TLiquidCartwallForm::DropFrom(QObject* iSource, const QPoint& iPos) {
  if (!CanDropFrom(iSource)) return false;
  auto* source = dynamic_cast<IPersistentListDragSource*>(iSource);
  TRef<IPlaylist> playlist = Supports<IPlaylist>(source->GetDragData(IPlaylist::IID));
  TRef<IPlaylistItem> first;
  if (playlist) {
    TReadScope<IBaseList> read(playlist.get());
    if (playlist->GetCount() > 0) first = playlist->GetItem(0);
  }
  if (!first) return false;
  const QPoint cell = CellAt(iPos);
  TRef<ILiquidCartwallItem> item = fCurrentPage->GetItems()->AddItem(first);
  {
    TUpdateScope update(*item);
    item->SetLeft(cell.x());
    item->SetTop(cell.y());
  }
  // Shown at once instead of waiting for the module's message. A rebuild for that message finds
  // the same items and keeps their windows.
  BuildItems();
  return true;
}

bool TLiquidCartwallForm::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iObject != pnlItems) return false;
  switch (iEvent->type()) {
    // False lets the panel go on with its own handling of the resize.
    case QEvent::Resize: LayoutItems(); return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // Drag enter and drag move events derive from QDropEvent, so one cast serves both.
      auto* event = static_cast<QDropEvent*>(iEvent);
      if (CanDropFrom(event->source()))
        event->acceptProposedAction();
      else
        event->ignore();
      return true;
    }
    case QEvent::Drop: {
      auto* event = static_cast<QDropEvent*>(iEvent);
      QObject* source = event->source();
      const QPoint pos = event->position().toPoint();
      bool dropped = false;
      RunGUICommand([&] { dropped = DropFrom(source, pos); });
      // dropped stays false unless DropFrom came to its end with an item added, so the source is
      // told of a drop only then.
      if (dropped) event->acceptProposedAction();
      return true;
    }
    default: return false;
  }
}

// The layout has given the panel its real size by now, while a build before the first show worked
// with an earlier one.
void TLiquidCartwallForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  LayoutItems();
}

// A change of the page list goes on to the items through BuildPages; a change of a page leaves the
// tabs alone.
void TLiquidCartwallForm::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseInstanceForm::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == LIQUIDCARTWALL_PAGELIST_CHANGE)
    BuildPages();
  else if (type == LIQUIDCARTWALL_PAGE_CHANGE)
    BuildItems();
}

}  // namespace tessaron
