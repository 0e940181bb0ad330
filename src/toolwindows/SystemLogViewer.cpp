#include "toolwindows/SystemLogViewer.h"

#include <memory>

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QStyleOptionViewItem>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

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

}  // namespace

// ---------------------------------------------------------------------------
// TSystemLogTreeView

TSystemLogTreeView::TSystemLogTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListTreeView(iOwner, iInstance),
      fFilter{lcInfo, lcError, lcWarning, lcStatus, lcUnknown} {
  SetColumns({QStr(Translate("Time")), QStr(Translate("Message"))});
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
  fCatchUp->setInterval(CatchUpIntervalMs);
  QObject::connect(fCatchUp, &QTimer::timeout, this, [this] {
    if (!fWaitingChange) return;
    TRef<IBaseMessage> change = std::move(fWaitingChange);
    fWaitingChange = nullptr;
    TBaseListTreeView::ProcessMessage(change);
    fCatchUp->start();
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
  TRef<ILogEntry> entry = Supports<ILogEntry>(iItem);
  iNode.Visible = entry && fFilter.Contains(entry->GetCategory());
}

void TSystemLogTreeView::SetFilter(TLogCategories iFilter) {
  if (iFilter == fFilter) return;
  fFilter = iFilter;
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    TRef<ILogEntry> entry = EntryOf(*fModel->Node(row));
    SetNodeVisible(row, entry && fFilter.Contains(entry->GetCategory()));
  }
}

QString TSystemLogTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<ILogEntry> entry = EntryOf(iNode);
  if (!entry) return {};
  if (iColumn == 0) return QStr(FormatDateTimeEx("ddddd tt", entry->GetTime()));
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
  TRef<ILogEntry> a = EntryOf(iA), b = EntryOf(iB);
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  // By time means in the order of logging: entries of one second keep theirs.
  // Equal messages keep it too, so that every row has one place.
  const int bySerial = a->GetSerial() < b->GetSerial() ? -1 : a->GetSerial() > b->GetSerial() ? 1 : 0;
  if (iColumn == 0) return bySerial;
  const int byMessage = NaturalCompareText(QStr(a->GetMessage()), QStr(b->GetMessage()));
  return byMessage != 0 ? byMessage : bySerial;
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
  // within the interval are taken together when it ends.
  if (fCatchUp->isActive()) {
    fWaitingChange = iMessage;
    return;
  }
  TBaseListTreeView::ProcessMessage(iMessage);
  fCatchUp->start();
}

void TSystemLogTreeView::AssignList(const TRef<IBaseList>& iList) {
  TBaseListTreeView::AssignList(iList);
  fLogOrder.clear();
}

void TSystemLogTreeView::SyncNodes() {
  if (SyncLogEnds()) return;
  TBaseListTreeView::SyncNodes();
  RebuildLogOrder();
}

namespace {

uint32_t SerialOf(const TListNode& iNode) {
  TRef<ILogEntry> entry = EntryOf(iNode);
  return entry ? entry->GetSerial() : 0;
}

}  // namespace

void TSystemLogTreeView::RebuildLogOrder() {
  fLogOrder.clear();
  for (int row = 0; row < fModel->NodeCount(); ++row) fLogOrder.push_back(fModel->Node(row));
  std::stable_sort(fLogOrder.begin(), fLogOrder.end(),
                   [](const TListNodePtr& a, const TListNodePtr& b) { return SerialOf(*a) < SerialOf(*b); });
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

bool TSystemLogTreeView::SyncLogEnds() {
  // The rows must be exactly the entries last seen, and sorted.
  if (!fList || !IsSorted() || fLogOrder.size() != size_t(fModel->NodeCount())) return false;
  const int32_t count = fList->GetCount();
  if (count == 0) return false;
  TRef<ILogEntry> first = Supports<ILogEntry>(fList->GetListItem(0));
  if (!first) return false;
  // Trimmed: the oldest rows, older than the log's first entry.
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
  std::vector<int> gone;
  for (; trimmed > 0; --trimmed) {
    const int row = SortedRowOf(*fLogOrder.front());
    if (row >= 0) gone.push_back(row);
    fLogOrder.pop_front();
  }
  std::sort(gone.begin(), gone.end());
  for (size_t end = gone.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && gone[begin - 1] + 1 == gone[begin]) --begin;
    RemoveLogRows(gone[begin], int(end - begin));
    end = begin;
  }
  std::vector<TListNodePtr> added;
  for (int32_t i = int32_t(kept); i < count; ++i) {
    auto node = std::make_shared<TListNode>();
    InitNodeWithListItem(*node, fList->GetListItem(i), fList->GetListItemMetadata(i));
    fLogOrder.push_back(node);
    added.push_back(std::move(node));
  }
  std::stable_sort(added.begin(), added.end(),
                   [this](const TListNodePtr& a, const TListNodePtr& b) { return ShownBefore(*a, *b); });
  // From the last new row back: each goes after the rows shown before it.
  for (size_t end = added.size(); end > 0;) {
    int low = 0, high = fModel->NodeCount();
    const TListNode& last = *added[end - 1];
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (ShownBefore(last, *fModel->Node(middle)))
        high = middle;
      else
        low = middle + 1;
    }
    // The new rows before it that go to the same place come along.
    size_t begin = end - 1;
    while (begin > 0 && (low == 0 || !ShownBefore(*added[begin - 1], *fModel->Node(low - 1)))) --begin;
    std::vector<TListNodePtr> run(added.begin() + long(begin), added.begin() + long(end));
    fModel->InsertNodes(low, run);
    for (size_t k = 0; k < run.size(); ++k)
      if (!run[k]->Visible) SetNodeVisible(low + int(k), false);
    end = begin;
  }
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
  pnlModalButtons->setVisible(windowModality() != Qt::NonModal);
  TBaseInstanceForm::showEvent(iEvent);
}

void TSystemLogViewerForm::Clear() {
  if (!ConfirmDlg(Translate("Are you sure you want to clear the system log?"), false)) return;
  TRef<ILogger> logger = ServiceOf<ILogger>(fInstance);
  if (TRef<ILogEntryList> entries = logger ? logger->GetEntries() : TRef<ILogEntryList>()) entries->Clear();
}

void ShowInitializationErrors(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  TRef<ILogger> logger = iInstance ? iInstance->GetLogger() : TRef<ILogger>();
  TRef<ILogEntryList> entries = logger ? logger->GetEntries() : TRef<ILogEntryList>();
  const int32_t errors = entries ? entries->GetEntryCount(lcError) : 0;
  if (errors <= 0) return;
  MessageDlgEx(FormatMessageText(Translate("%d error(s) occured during initialization."), {std::to_string(errors)}),
               mtError, "", {Translate("OK")}, 0, 0);
  // Made as every form is: its view is built in FormCreate.
  std::unique_ptr<TSystemLogViewerForm> log(
      static_cast<TSystemLogViewerForm*>(FormClassOf<TSystemLogViewerForm>().Create(iOwner, iInstance)));
  log->ExecAsDialog();
}

}  // namespace tessaron
