#include "toolwindows/SystemLogViewer.h"

#include <memory>

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QStyleOptionViewItem>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "framework/Enum.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InstanceObject.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PaintingHeld.h"

#include <QPaintEvent>
#include <utility>
#include "gui/ViewSettings.h"

namespace tessaron {

namespace {

// How often the view catches up with a log that keeps changing.
constexpr int CatchUpIntervalMs = 40;

constexpr int CategoryCount = int(TEnumTraits<TLogCategory>::Count);

// The category icons, made once ("logicon_" + the lower-case key).
const QIcon& CategoryIcon(TLogCategory iCategory) {
  static const std::array<QIcon, CategoryCount> icons = [] {
    std::array<QIcon, CategoryCount> result;
    for (int c = 0; c < CategoryCount; ++c) {
      const QImage& image = PNGStore().GetPNG("logicon_" + LowerCase(TEnum<TLogCategory>::ToKey(TLogCategory(c))));
      if (!image.isNull()) result[size_t(c)] = QIcon(QPixmap::fromImage(image));
    }
    return result;
  }();
  return icons[size_t(iCategory)];
}

TRef<ILogEntry> EntryOf(const TListNode& iNode) { return Supports<ILogEntry>(iNode.Item); }

// What a row keeps of its entry: the time's text, formatted once (every
// paint asks for each shown row's), and the entry's place in the log (each
// new line searches the rows' order by time).
struct TLogRow {
  QString Time;
  uint32_t Serial = 0;
};

const TLogRow* LogRowOf(const TListNode& iNode) { return static_cast<const TLogRow*>(iNode.ViewData.get()); }

// The log's cells: an icon and one line of text, painted as the style lays
// out a view's item but without asking the style to measure the text (it
// shapes each cell's text twice per paint).  A line's text is shaped once
// for its column's width and kept: a new line moves every shown row down,
// and each is painted again from what was kept.  The rows all have the
// height of the first one measured (the view's rows are uniform).
class TLogItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QStyleOptionViewItem option = iOption;
    initStyleOption(&option, iIndex);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The selection and the row's background, as the style paints them.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, iPainter, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    int left = option.rect.left();
    const bool enabled = option.state & QStyle::State_Enabled;
    if (option.features & QStyleOptionViewItem::HasDecoration) {
      const QSize size = option.decorationSize;
      const QRect icon(left + margin, option.rect.top() + (option.rect.height() - size.height()) / 2, size.width(),
                       size.height());
      const QIcon::Mode mode = !enabled ? QIcon::Disabled
                               : (option.state & QStyle::State_Selected) ? QIcon::Selected
                                                                          : QIcon::Normal;
      iPainter->drawPixmap(icon.topLeft(), Picture(option.icon, icon.size(), mode, iPainter));
      left = icon.right() + 1 + margin;
    }
    const QRect text(left + margin, option.rect.top(), option.rect.right() - margin - (left + margin) + 1,
                     option.rect.height());
    if (!option.text.isEmpty() && text.width() > 0) {
      const QPalette::ColorGroup group = !enabled                                  ? QPalette::Disabled
                                         : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                                  : QPalette::Inactive;
      iPainter->setPen(option.palette.color(
          group, (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
      iPainter->setFont(option.font);
      const QStaticText& line = Line(option, text.width());
      const QSizeF size = line.size();
      iPainter->drawStaticText(QPointF(text.left(), text.top() + (text.height() - size.height()) / 2), line);
    }
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.QStyleOption::operator=(option);
      focus.rect = style->subElementRect(QStyle::SE_ItemViewItemFocusRect, &option, widget);
      focus.state |= QStyle::State_KeyboardFocusChange | QStyle::State_Item;
      focus.backgroundColor = option.palette.color(
          enabled ? QPalette::Normal : QPalette::Disabled,
          (option.state & QStyle::State_Selected) ? QPalette::Highlight : QPalette::Window);
      style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, iPainter, widget);
    }
  }

  QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    // The view asks at each layout (for the row height).  A cell's full
    // option asks the model for every role of the cell; the log's cells have
    // a text and an icon in the view's font, and only those are asked for.
    QStyleOptionViewItem option = iOption;
    const QVariant decoration = iIndex.data(Qt::DecorationRole);
    if ((decoration.isValid() && decoration.userType() != QMetaType::QIcon) || iIndex.data(Qt::FontRole).isValid()) {
      initStyleOption(&option, iIndex);
    } else {
      const QVariant display = iIndex.data(Qt::DisplayRole);
      if (display.isValid() && !display.isNull()) option.text = displayText(display, option.locale);
      if (decoration.isValid() && !decoration.isNull()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        const QIcon::Mode mode = !(option.state & QStyle::State_Enabled)  ? QIcon::Disabled
                                 : (option.state & QStyle::State_Selected) ? QIcon::Selected
                                                                            : QIcon::Normal;
        const QIcon::State state = (option.state & QStyle::State_Open) ? QIcon::On : QIcon::Off;
        option.decorationSize = qvariant_cast<QIcon>(decoration).actualSize(option.decorationSize, mode, state);
      }
    }
    if (fRowHeight <= 0 || option.font != fRowFont) {
      fRowHeight = QStyledItemDelegate::sizeHint(iOption, iIndex).height();
      fRowFont = option.font;
      fWidths.clear();
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // The widths are kept as the shaped lines are.
    if (fWidths.size() > 4096) fWidths.clear();
    auto found = fWidths.find(option.text);
    if (found == fWidths.end())
      found = fWidths.emplace(option.text, QFontMetrics(option.font).horizontalAdvance(option.text)).first;
    int width = 2 * margin + found->second;
    if (option.features & QStyleOptionViewItem::HasDecoration) width += option.decorationSize.width() + 2 * margin;
    return QSize(width, fRowHeight);
  }

 private:
  // An icon as painted at a size and in a mode, kept: the icon asks for
  // its scaled picture by name in a shared cache at every paint.
  const QPixmap& Picture(const QIcon& iIcon, QSize iSize, QIcon::Mode iMode, QPainter* iPainter) const {
    const qreal ratio = iPainter->device() ? iPainter->device()->devicePixelRatio() : qApp->devicePixelRatio();
    // A selected icon takes the palette's colours.
    const qint64 palette = QGuiApplication::palette().cacheKey();
    for (const TPicture& picture : fPictures)
      if (picture.Key == iIcon.cacheKey() && picture.Size == iSize && picture.Mode == iMode && picture.Ratio == ratio &&
          picture.Palette == palette)
        return picture.Pixmap;
    if (fPictures.size() > 64) fPictures.clear();
    QPixmap pixmap(iSize * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
      QPainter painter(&pixmap);
      iIcon.paint(&painter, QRect(QPoint(0, 0), iSize), Qt::AlignCenter, iMode, QIcon::On);
    }
    fPictures.push_back({iIcon.cacheKey(), iSize, iMode, ratio, palette, std::move(pixmap)});
    return fPictures.back().Pixmap;
  }

  // The text of a cell as shaped for a width (elided when longer).
  const QStaticText& Line(const QStyleOptionViewItem& iOption, int iWidth) const {
    if (iOption.font != fLineFont) {
      fLines.clear();
      fLineFont = iOption.font;
    }
    // Kept for the lines a view shows, and some: a full log does not keep
    // a shaped text of every line.
    if (fLines.size() > 4096) fLines.clear();
    TLineKey key{iOption.text, iWidth};
    auto found = fLines.find(key);
    if (found != fLines.end()) return found->second;
    const QString shown = QFontMetrics(iOption.font).elidedText(iOption.text, iOption.textElideMode, iWidth);
    QStaticText line(shown);
    line.setTextFormat(Qt::PlainText);
    line.setPerformanceHint(QStaticText::AggressiveCaching);
    line.prepare(QTransform(), iOption.font);
    return fLines.emplace(std::move(key), std::move(line)).first->second;
  }

  struct TLineKey {
    QString Text;
    int Width;
    bool operator==(const TLineKey& iOther) const { return Width == iOther.Width && Text == iOther.Text; }
  };
  struct TLineKeyHash {
    size_t operator()(const TLineKey& iKey) const noexcept { return qHash(iKey.Text, size_t(iKey.Width)); }
  };
  struct TPicture {
    qint64 Key;
    QSize Size;
    QIcon::Mode Mode;
    qreal Ratio;
    qint64 Palette;
    QPixmap Pixmap;
  };
  mutable std::vector<TPicture> fPictures;
  mutable std::unordered_map<TLineKey, QStaticText, TLineKeyHash> fLines;
  mutable QFont fLineFont;
  mutable int fRowHeight = 0;
  mutable QFont fRowFont;
  struct TTextHash {
    size_t operator()(const QString& iText) const noexcept { return qHash(iText); }
  };
  mutable std::unordered_map<QString, int, TTextHash> fWidths;
};

}  // namespace

// ---------------------------------------------------------------------------
// TSystemLogTreeView

TSystemLogTreeView::TSystemLogTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListTreeView(iOwner, iInstance),
      fFilter{lcInfo, lcError, lcWarning, lcStatus, lcUnknown} {
  SetColumns({QStr(Translate("Time")), QStr(Translate("Message"))});
  setItemDelegate(new TLogItemDelegate(this));
  header()->resizeSection(0, 136);
  header()->resizeSection(1, 400);
  SizeTimeColumn();
  SetSorting(true);
  sortByColumn(0, Qt::DescendingOrder);
  fMICopy = new QAction(QStr(Translate("Copy")), fPopupMenu);
  fMICopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  fMICopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  fPopupMenu->insertAction(fMIDelete, fMICopy);
  fPopupMenu->insertSeparator(fMIDelete);
  addAction(fMICopy);
  QObject::connect(fMICopy, &QAction::triggered, this, [this] { RunGUICommand([this] { CopySelection(); }); });
  fCatchUp = new QTimer(this);
  fCatchUp->setSingleShot(true);
  QObject::connect(fCatchUp, &QTimer::timeout, this, [this] {
    if (!fWaitingChange) return;
    TRef<IBaseMessage> change = std::move(fWaitingChange);
    fWaitingChange = nullptr;
    TBaseListTreeView::ProcessMessage(change);
    fLastSync.start();
  });
  fLogger = ServiceOf<ILogger>(iInstance);
  if (fLogger) {
    SetList(TRef<IBaseList>(fLogger->GetEntries().get()));
    fLogger->AddObserver(fMessageQueue->GetHandle());
  }
  UpdatePopupMenu();
}

TSystemLogTreeView::~TSystemLogTreeView() {
  if (fLogger) fLogger->RemoveObserver(fMessageQueue->GetHandle());
  SetList({});
}

void TSystemLogTreeView::InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                                              const TRef<IInterface>& iMetadata) {
  TBaseListTreeView::InitNodeWithListItem(iNode, iItem, iMetadata);
  iNode.Visible = Shows(iNode);
  if (TRef<ILogEntry> entry = EntryOf(iNode))
    iNode.ViewData = std::make_shared<TLogRow>(
        TLogRow{QStr(FormatDateTimeEx("ddddd tt", entry->GetTime())), entry->GetSerial()});
}

void TSystemLogTreeView::doItemsLayout() {
  TChromeHeld chrome(*this);
  const bool ends = std::exchange(fEndsChanged, false);
  if (!ends || !CanMovePainted()) {
    TBaseListTreeView::doItemsLayout();
    return;
  }
  {
    TPaintingHeld held({viewport()});
    TBaseListTreeView::doItemsLayout();
  }
  MovePaintedRows();
}

bool TSystemLogTreeView::CanMovePainted() {
  QWidget* port = viewport();
  return fPaintedValid && fPaintedFull && !fPaintedTop.expired() && !fPaintedBottom.expired() && isVisible() &&
         port->updatesEnabled() && !port->testAttribute(Qt::WA_WState_InPaintEvent) && state() == NoState &&
         port->size() == fPaintedSize && horizontalOffset() == fPaintedLeft;
}

void TSystemLogTreeView::MovePaintedRows() {
  // The rows keep their order and height: the row painted at the top moved
  // down by the lines that came above it, the rows below it with it, as
  // long as none of the rows painted went (lines go at the other end).
  QWidget* port = viewport();
  const TListNodePtr top = fPaintedTop.lock(), bottom = fPaintedBottom.lock();
  const int row = top ? SortedRowOf(*top) : -1;
  const QRect rect = row >= 0 ? visualRect(fModel->index(row, 0)) : QRect();
  const int shift = rect.isValid() ? rect.top() : -1;
  if (!bottom || port->size() != fPaintedSize || horizontalOffset() != fPaintedLeft || shift < 0 ||
      shift >= port->height() || SortedRowOf(*bottom) != row + fPaintedRows) {
    fPaintedValid = false;
    port->update();
    return;
  }
  if (shift > 0) {
    port->scroll(0, shift);
    // What was painted is known again once the new lines are: changes
    // before that paint everything.
    fPaintedValid = false;
  }
}

void TSystemLogTreeView::paintEvent(QPaintEvent* iEvent) {
  TBaseListTreeView::paintEvent(iEvent);
  // What the viewport shows now, for the next lines.
  QWidget* port = viewport();
  const QModelIndex first = indexAt(QPoint(0, 0));
  const QModelIndex last = indexAt(QPoint(0, port->height() - 1));
  fPaintedTop = first.isValid() ? std::weak_ptr<TListNode>(fModel->Node(first.row())) : std::weak_ptr<TListNode>();
  fPaintedBottom = last.isValid() ? std::weak_ptr<TListNode>(fModel->Node(last.row())) : std::weak_ptr<TListNode>();
  fPaintedRows = first.isValid() && last.isValid() ? last.row() - first.row() : 0;
  fPaintedFull = first.isValid() && last.isValid();
  fPaintedSize = port->size();
  fPaintedLeft = horizontalOffset();
  fPaintedValid = true;
}

void TSystemLogTreeView::scrollContentsBy(int iDx, int iDy) {
  fPaintedValid = false;
  TBaseListTreeView::scrollContentsBy(iDx, iDy);
}

void TSystemLogTreeView::SetFilter(TLogCategories iFilter) {
  if (iFilter == fFilter) return;
  fFilter = iFilter;
  // Rows of entries now hidden go, in runs of neighbours; the entries now
  // shown come in at their sorted places.
  std::vector<int> gone;
  for (int row = 0; row < fModel->NodeCount(); ++row)
    if (!Shows(*fModel->Node(row))) gone.push_back(row);
  RemoveRowRuns(gone);
  std::vector<TListNodePtr> added;
  for (const TListNodePtr& node : fLogOrder) {
    const bool shown = Shows(*node);
    if (shown && !node->Visible) added.push_back(node);
    node->Visible = shown;
  }
  fShownCount = size_t(fModel->NodeCount()) + added.size();
  InsertShownRows(std::move(added));
}

bool TSystemLogTreeView::Shows(const TListNode& iNode) {
  TRef<ILogEntry> entry = EntryOf(iNode);
  return entry && fFilter.Contains(entry->GetCategory());
}

TRef<IInterface> TSystemLogTreeView::NewestEntry() const {
  return fLogOrder.empty() ? TRef<IInterface>() : fLogOrder.back()->Item;
}

QString TSystemLogTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<ILogEntry> entry = EntryOf(iNode);
  if (!entry) return {};
  if (iColumn == 0) {
    if (const TLogRow* row = LogRowOf(iNode)) return row->Time;
    return QStr(FormatDateTimeEx("ddddd tt", entry->GetTime()));
  }
  if (iColumn == 1) return QStr(entry->GetMessage());
  return {};
}

QVariant TSystemLogTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole != Qt::DecorationRole || iColumn != 0) return {};
  TRef<ILogEntry> entry = EntryOf(iNode);
  if (!entry) return {};
  const QIcon& icon = CategoryIcon(entry->GetCategory());
  return icon.isNull() ? QVariant() : QVariant(icon);
}

int TSystemLogTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  const TLogRow *rowA = LogRowOf(iA), *rowB = LogRowOf(iB);
  if (iColumn == 0 && rowA && rowB) return rowA->Serial < rowB->Serial ? -1 : rowA->Serial > rowB->Serial ? 1 : 0;
  TRef<ILogEntry> a = EntryOf(iA), b = EntryOf(iB);
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  // By time means in the order of logging: entries of one second keep theirs.
  // Equal messages keep it too, so that every row has one place.
  const int bySerial = a->GetSerial() < b->GetSerial() ? -1 : a->GetSerial() > b->GetSerial() ? 1 : 0;
  if (iColumn == 0) return bySerial;
  const int byMessage = NaturalCompareText(QStr(a->GetMessage()), QStr(b->GetMessage()));
  return byMessage != 0 ? byMessage : bySerial;
}

bool TSystemLogTreeView::GetKindFlags(int iKind, int iColumn, Qt::ItemFlags& oFlags) {
  // Every line has the same flags: the view's layout asks no line for them,
  // and asks for every row's at each layout.
  if (iKind != fFlagsKind || iColumn != fFlagsColumn) {
    TListNode probe;
    probe.Kind = iKind;
    fFlags = GetNodeFlags(probe, iColumn);
    fFlagsKind = iKind;
    fFlagsColumn = iColumn;
  }
  oFlags = fFlags;
  return true;
}

void TSystemLogTreeView::SizeTimeColumn() {
  // The widest time of a year (two-digit day and month, a two-digit hour of
  // the morning and of the evening: "AM" and "PM" differ in width) in the
  // system's formats, as the item delegate would size it.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
  option.icon = CategoryIcon(lcInfo);
  if (!option.decorationSize.isValid() || option.decorationSize.isEmpty()) option.decorationSize = QSize(16, 16);
  int width = header()->sectionSize(0);
  for (int hour : {10, 23}) {
    option.text = QStr(FormatDateTimeEx("ddddd tt", EncodeDateTime(2026, 12, 28, hour, 58, 58, 0)));
    width = std::max(width, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
  }
  header()->resizeSection(0, width);
}

void TSystemLogTreeView::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != fListChangeMessage) return TBaseListTreeView::ProcessMessage(iMessage);
  // A change after a quiet time shows at once; the changes that follow
  // within the interval are taken together when it ends.  A line on its
  // own starts no timer (nothing would wait for it).
  if (fCatchUp->isActive()) {
    fWaitingChange = iMessage;
    return;
  }
  if (fLastSync.isValid() && !fLastSync.hasExpired(CatchUpIntervalMs)) {
    fWaitingChange = iMessage;
    fCatchUp->start(int(std::max<qint64>(0, CatchUpIntervalMs - fLastSync.elapsed())));
    return;
  }
  TBaseListTreeView::ProcessMessage(iMessage);
  fLastSync.start();
}

void TSystemLogTreeView::AssignList(const TRef<IBaseList>& iList) {
  TBaseListTreeView::AssignList(iList);
  fLogOrder.clear();
  fShownCount = 0;
}

void TSystemLogTreeView::SyncNodes() {
  if (SyncLogEnds()) return;
  SyncAllNodes();
}

namespace {

uint32_t SerialOf(const TListNode& iNode) {
  if (const TLogRow* row = LogRowOf(iNode)) return row->Serial;
  TRef<ILogEntry> entry = EntryOf(iNode);
  return entry ? entry->GetSerial() : 0;
}

}  // namespace

void TSystemLogTreeView::SyncAllNodes() {
  // The nodes of entries that stay are kept, with their selection, the
  // focus and the scroll position; a focused row that went passes the focus
  // on to the row now in its place.
  std::unordered_map<const IInterface*, TListNodePtr> known;
  for (const TListNodePtr& node : fLogOrder) known.emplace(node->Item.get(), node);
  std::deque<TListNodePtr> order;
  std::vector<TListNodePtr> shown;
  const int32_t count = fList ? fList->GetCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TRef<IInterface> item = fList->GetListItem(i);
    auto found = known.find(item.get());
    TListNodePtr node;
    if (found != known.end()) {
      node = found->second;
      node->Visible = Shows(*node);
    } else {
      node = std::make_shared<TListNode>();
      InitNodeWithListItem(*node, item, fList->GetListItemMetadata(i));
    }
    if (node->Visible) shown.push_back(node);
    order.push_back(std::move(node));
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const TListNodePtr& a, const TListNodePtr& b) { return SerialOf(*a) < SerialOf(*b); });
  if (IsSorted())
    std::stable_sort(shown.begin(), shown.end(),
                     [this](const TListNodePtr& a, const TListNodePtr& b) { return ShownBefore(*a, *b); });
  QItemSelectionModel* selection = selectionModel();
  const QModelIndex current = selection->currentIndex();
  const TListNode* focused = current.isValid() ? fModel->Node(current.row()).get() : nullptr;
  std::unordered_map<const TListNode*, bool> selected;
  for (const QModelIndex& index : selection->selectedRows()) selected.emplace(fModel->Node(index.row()).get(), true);
  const int scroll = verticalScrollBar()->value();
  fModel->RemoveAll();
  fModel->InsertNodes(0, shown);
  fLogOrder = std::move(order);
  fShownCount = shown.size();
  int focusRow = -1;
  QItemSelection restored;
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    const TListNode* node = fModel->Node(row).get();
    if (node == focused) focusRow = row;
    if (selected.count(node)) restored.select(fModel->index(row, 0), fModel->index(row, fModel->columnCount() - 1));
  }
  if (focused && focusRow < 0 && fModel->NodeCount() > 0) {
    focusRow = std::min(current.row(), fModel->NodeCount() - 1);
    restored.select(fModel->index(focusRow, 0), fModel->index(focusRow, fModel->columnCount() - 1));
  }
  if (focusRow >= 0) selection->setCurrentIndex(fModel->index(focusRow, 0), QItemSelectionModel::NoUpdate);
  if (!restored.isEmpty()) selection->select(restored, QItemSelectionModel::Select);
  verticalScrollBar()->setValue(scroll);
}

bool TSystemLogTreeView::ShownBefore(const TListNode& a, const TListNode& b) {
  const int c = CompareNodes(a, b, header()->sortIndicatorSection());
  return header()->sortIndicatorOrder() == Qt::AscendingOrder ? c < 0 : c > 0;
}

int TSystemLogTreeView::SortedRowOf(const TListNode& iNode) {
  int low = 0, high = fModel->NodeCount();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (ShownBefore(*fModel->Node(middle), iNode))
      low = middle + 1;
    else
      high = middle;
  }
  if (low < fModel->NodeCount() && fModel->Node(low).get() == &iNode) return low;
  return fModel->RowOfNode(&iNode);
}

void TSystemLogTreeView::RemoveLogRows(int iRow, int iCount) {
  QItemSelectionModel* selection = selectionModel();
  const QModelIndex current = selection->currentIndex();
  const bool focused = current.isValid() && current.row() >= iRow && current.row() < iRow + iCount;
  if (focused) {
    const int target = iRow + iCount < fModel->NodeCount() ? iRow + iCount : iRow - 1;
    selection->setCurrentIndex(target >= 0 ? fModel->index(target, 0) : QModelIndex(), QItemSelectionModel::NoUpdate);
  }
  fModel->RemoveNodes(iRow, iCount);
  if (focused && selection->currentIndex().isValid())
    selection->select(selection->currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TSystemLogTreeView::RemoveRowRuns(std::vector<int> iRows) {
  // From the last run back, so the rows before each run keep their places.
  std::sort(iRows.begin(), iRows.end());
  for (size_t end = iRows.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && iRows[begin - 1] + 1 == iRows[begin]) --begin;
    RemoveLogRows(iRows[begin], int(end - begin));
    end = begin;
  }
}

void TSystemLogTreeView::InsertShownRows(std::vector<TListNodePtr> iNodes) {
  std::stable_sort(iNodes.begin(), iNodes.end(),
                   [this](const TListNodePtr& a, const TListNodePtr& b) { return ShownBefore(*a, *b); });
  // From the last new row back: each goes after the rows shown before it,
  // and the new rows before it that go to the same place come along (by
  // time, all new rows are one run: one insertion).
  for (size_t end = iNodes.size(); end > 0;) {
    int low = 0, high = fModel->NodeCount();
    const TListNode& last = *iNodes[end - 1];
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (ShownBefore(last, *fModel->Node(middle)))
        high = middle;
      else
        low = middle + 1;
    }
    size_t begin = end - 1;
    while (begin > 0 && (low == 0 || !ShownBefore(*iNodes[begin - 1], *fModel->Node(low - 1)))) --begin;
    fModel->InsertNodes(low, std::vector<TListNodePtr>(iNodes.begin() + long(begin), iNodes.begin() + long(end)));
    end = begin;
  }
}

bool TSystemLogTreeView::SyncLogEnds() {
  // The rows must be exactly the shown entries last seen, and sorted.
  if (!fList || !IsSorted() || fShownCount != size_t(fModel->NodeCount())) return false;
  const int32_t count = fList->GetCount();
  if (count == 0) return false;
  TRef<ILogEntry> first = Supports<ILogEntry>(fList->GetListItem(0));
  if (!first) return false;
  // Trimmed: the oldest entries, older than the log's first one.
  size_t trimmed = 0;
  while (trimmed < fLogOrder.size() && SerialOf(*fLogOrder[trimmed]) < first->GetSerial()) ++trimmed;
  const size_t kept = fLogOrder.size() - trimmed;
  if (kept > size_t(count)) return false;
  // Many new entries at once (a view just bound): one pass over all is cheaper.
  if (size_t(count) - kept > 256) return false;
  // The entries kept are the log's first ones: the log never gains entries
  // between two it had, so equal ends and an equal count mean equal entries.
  if (kept > 0) {
    if (fList->GetListItem(0).get() != fLogOrder[trimmed]->Item.get()) return false;
    if (fList->GetListItem(int32_t(kept) - 1).get() != fLogOrder.back()->Item.get()) return false;
    if (size_t(count) > kept) {
      TRef<ILogEntry> next = Supports<ILogEntry>(fList->GetListItem(int32_t(kept)));
      if (!next || next->GetSerial() <= SerialOf(*fLogOrder.back())) return false;
    }
  }
  // Rows go and come in runs of neighbours, each run in one step of the
  // model (by time, all trimmed rows are one run, all new ones another).
  // Hidden entries have no row: they only leave or join the log's order.
  std::vector<int> gone;
  for (; trimmed > 0; --trimmed) {
    if (fLogOrder.front()->Visible) {
      const int row = SortedRowOf(*fLogOrder.front());
      if (row >= 0) gone.push_back(row);
      --fShownCount;
    }
    fLogOrder.pop_front();
  }
  std::vector<TListNodePtr> added;
  for (int32_t i = int32_t(kept); i < count; ++i) {
    auto node = std::make_shared<TListNode>();
    InitNodeWithListItem(*node, fList->GetListItem(i), fList->GetListItemMetadata(i));
    fLogOrder.push_back(node);
    if (node->Visible) added.push_back(std::move(node));
  }
  fShownCount += added.size();
  if (TurnOver(gone, added)) return true;
  RemoveRowRuns(std::move(gone));
  InsertShownRows(std::move(added));
  fEndsChanged = true;
  return true;
}

bool TSystemLogTreeView::TurnOver(std::vector<int>& ioGone, std::vector<TListNodePtr>& ioAdded) {
  // By time, a full log's new lines come in at one end of the rows and its
  // oldest go at the other.  When as many come as go, the rows stay as many
  // and only turn over: the view's layout stays as it was (laying out every
  // row again is what a new line would cost most), the rows painted move
  // down as a whole and the new ones are painted.
  if (ioAdded.empty() || ioGone.size() != ioAdded.size() || header()->sortIndicatorSection() != 0) return false;
  const bool atTop = header()->sortIndicatorOrder() == Qt::DescendingOrder;
  const int count = int(ioGone.size()), rows = fModel->NodeCount();
  std::sort(ioGone.begin(), ioGone.end());
  const int first = atTop ? rows - count : 0;
  for (int i = 0; i < count; ++i)
    if (ioGone[size_t(i)] != first + i) return false;
  std::vector<TListNodePtr> nodes = ioAdded;
  std::stable_sort(nodes.begin(), nodes.end(),
                   [this](const TListNodePtr& a, const TListNodePtr& b) { return ShownBefore(*a, *b); });
  const bool movable = CanMovePainted();
  if (!fModel->TurnOver(std::move(nodes), atTop)) return false;
  if (movable)
    MovePaintedRows();
  else
    viewport()->update();
  return true;
}

void TSystemLogTreeView::UpdatePopupMenu() {
  TBaseListTreeView::UpdatePopupMenu();
  if (!fMICopy) return;  // still being made
  fMICopy->setEnabled(selectionModel()->hasSelection());
}

std::string TSystemLogTreeView::SelectionText() {
  std::string text;
  for (int row = fModel->NodeCount() - 1; row >= 0; --row) {
    if (!selectionModel()->isRowSelected(row, {})) continue;
    TRef<ILogEntry> entry = EntryOf(*fModel->Node(row));
    if (!entry) continue;
    std::string caption = TEnum<TLogCategory>::ToCaption(entry->GetCategory());
    if (caption.size() < 12) caption.append(12 - caption.size(), ' ');
    text += FormatDateTimeEx("ddddd tt", entry->GetTime()) + " " + caption + " " + entry->GetMessage() + "\n";
  }
  return text;
}

void TSystemLogTreeView::CopySelection() {
  if (!selectionModel()->hasSelection()) return;
  const std::string text = SelectionText();
  // A clipboard that cannot be opened: nothing copied, no message.
  WriteAppClipboard([&] {
    SetClipboardWideText(CF_UNICODETEXT, text);
    SetClipboardAnsiText(CF_UNICODETEXT, text);
  });
}

// ---------------------------------------------------------------------------
// TSystemLogViewerForm

TSystemLogViewerForm::TSystemLogViewerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(nullptr, iInstance) {
  (void)iOwner;  // a window of its own, with its own task-bar entry
  setWindowFlags(Qt::Window);
  resize(640, 400);
  auto* layout = new QVBoxLayout(this);
  tbMain = new QToolBar(this);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  layout->addWidget(tbMain);
  auto icon = [](const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); };
  acClear = tbMain->addAction(icon("nuvola__16x16__actions__cancel"), "Clear");
  mnuView = new QMenu(this);
  tbView = new QToolButton(tbMain);
  tbView->setText("Filter");
  tbView->setIcon(icon("nuvola__16x16__actions__viewmag"));
  tbView->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tbView->setPopupMode(QToolButton::InstantPopup);
  tbView->setMenu(mnuView);
  tbMain->addWidget(tbView);
  pnlTreeView = new QWidget(this);
  auto* treeLayout = new QVBoxLayout(pnlTreeView);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pnlTreeView, 1);
  pnlModalButtons = new QWidget(this);
  auto* buttons = new QHBoxLayout(pnlModalButtons);
  buttons->addStretch(1);
  btnClose = new QPushButton("Close", pnlModalButtons);
  btnClose->setDefault(true);
  buttons->addWidget(btnClose);
  layout->addWidget(pnlModalButtons);
  QObject::connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  QObject::connect(acClear, &QAction::triggered, this, [this] { RunGUICommand([this] { Clear(); }); });
  QObject::connect(mnuView, &QMenu::aboutToShow, this, [this] { UpdateFilterMenu(); });
}

TSystemLogViewerForm::~TSystemLogViewerForm() {
  if (fTreeView && fInstance)
    SaveColumnSettings(fInstance->GetConfig(), "preferences", "SystemLog", "", fTreeView->header());
  delete fTreeView;
  fTreeView = nullptr;
}

void TSystemLogViewerForm::FormCreate() {
  TBaseInstanceForm::FormCreate();
  fTreeView = new TSystemLogTreeView(pnlTreeView, fInstance);
  pnlTreeView->layout()->addWidget(fTreeView);
  for (int c = 0; c < CategoryCount; ++c) {
    const auto category = TLogCategory(c);
    QAction* item = mnuView->addAction(QStr(TEnum<TLogCategory>::ToCaption(category)));
    item->setCheckable(true);
    item->setData(c);
    QObject::connect(item, &QAction::toggled, this, [this, category](bool iTicked) {
      TLogCategories filter = fTreeView->GetFilter();
      if (iTicked)
        filter.Include(category);
      else
        filter.Exclude(category);
      fTreeView->SetFilter(filter);
    });
  }
  UpdateFilterMenu();
  if (fInstance) LoadColumnSettings(fInstance->GetConfig(), "preferences", "SystemLog", "", fTreeView->header());
}

void TSystemLogViewerForm::UpdateFilterMenu() {
  if (!fTreeView) return;
  for (QAction* item : mnuView->actions()) {
    const QSignalBlocker block(item);
    item->setChecked(fTreeView->GetFilter().Contains(TLogCategory(item->data().toInt())));
  }
}

void TSystemLogViewerForm::showEvent(QShowEvent* iEvent) {
  setWindowTitle(QStr(FormatMessageText(Translate("System Log - %s"), {fInstance ? fInstance->GetName() : ""})));
  pnlModalButtons->setVisible(fCloseButton || windowModality() != Qt::NonModal);
  TBaseInstanceForm::showEvent(iEvent);
}

void TSystemLogViewerForm::Clear() {
  if (!ConfirmDlg(Translate("Are you sure you want to clear the system log?"), false)) return;
  TRef<ILogger> logger = ServiceOf<ILogger>(fInstance);
  if (TRef<ILogEntryList> entries = logger ? logger->GetEntries() : TRef<ILogEntryList>()) entries->Clear();
}

TMessageForm* ShowInitializationErrors(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : TRef<ILogger>();
  TRef<ILogEntryList> entries = logger ? logger->GetEntries() : TRef<ILogEntryList>();
  const int32_t errors = entries ? entries->GetEntryCount(lcError) : 0;
  if (errors <= 0) return nullptr;
  // A notice beside the window, never a wait: the station plays on while
  // nobody is there to read it, and the errors stay in the log.
  TMessageForm* notice = CreateMessageDialogEx(
      FormatMessageText(Translate("%d error(s) occured during initialization."), {std::to_string(errors)}), mtError,
      "", {Translate("OK"), Translate("System Log")}, 0, 0);
  notice->setParent(iOwner, notice->windowFlags());
  notice->setWindowModality(Qt::NonModal);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  // Neither it nor the log it opens keeps the program running once the
  // window has closed.
  notice->setAttribute(Qt::WA_QuitOnClose, false);
  QPointer<QWidget> owner(iOwner);
  TRef<IInstanceData> instance = iInstance;
  QObject::connect(notice, &QDialog::finished, notice, [notice, owner, instance] {
    if (notice->GetResultButton() == 1) {
      // Made as every form is: its view is built in FormCreate.
      auto* log = static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(owner, instance));
      log->setAttribute(Qt::WA_DeleteOnClose);
      log->setAttribute(Qt::WA_QuitOnClose, false);
      log->ShowAsDialog();
    }
    notice->deleteLater();
  });
  notice->show();
  notice->raise();
  return notice;
}

}  // namespace tessaron
