/*
 * Shows the logger's entries in a window of their own, with a filter by category, a copy command
 * and a command that clears the log. The tree view takes its list from the logger and registers
 * its message queue there as an observer; its destructor undoes both. The filter is kept in the
 * view, and the form's menu only mirrors it: a tick changes the view's filter, and the ticks are
 * read back whenever the menu opens. The form's constructor builds the frame, while FormCreate
 * makes the view and the menu items, so the code that can run before it checks for a missing view.
 */
#include "gui/SystemLogViewer.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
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

// The loops below turn 0 to CategoryCount - 1 into categories, so the enum's values must run from
// 0 without gaps.
constexpr int CategoryCount = int(TEnumTraits<TLogCategory>::Count);

// The category icons, made once ("logicon_" + the lower-case key).
const QIcon& CategoryIcon(TLogCategory iCategory) {
  // Built at the first call, which needs a running Qt GUI application because of QPixmap. A
  // category without a picture keeps a null icon, which GetNodeData turns into no decoration.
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

// Null when the node's item is no log entry; the callers check for it.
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
  SetSorting(true);
  // Newest entries on top; SelectionText relies on this order to give its text oldest first.
  sortByColumn(0, Qt::DescendingOrder);
  fMICopy = new QAction(QStr(Translate("Copy")), fPopupMenu);
  fMICopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  fMICopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Both inserts go in front of Delete, which gives the order Copy, separator, Delete.
  fPopupMenu->insertAction(fMIDelete, fMICopy);
  fPopupMenu->insertSeparator(fMIDelete);
  // The shortcut works only for an action that belongs to a widget with the focus in it or in a
  // child, so the view gets the action as well as the menu.
  addAction(fMICopy);
  QObject::connect(fMICopy, &QAction::triggered, this, [this] { RunGUICommand([this] { CopySelection(); }); });
  fLogger = ServiceOf<ILogger>(iInstance);
  // Without a logger the view stays empty and the destructor has no observer to remove.
  if (fLogger) {
    SetList(TRef<IBaseList>(fLogger->GetEntries().get()));
    fLogger->AddObserver(fMessageQueue->GetHandle());
  }
}

// The observer goes first, while the message queue still exists to give the handle it was
// registered under.
TSystemLogTreeView::~TSystemLogTreeView() {
  if (fLogger) fLogger->RemoveObserver(fMessageQueue->GetHandle());
  SetList({});
}

void TSystemLogTreeView::InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                                              const TRef<IInterface>& iMetadata) {
  TBaseListTreeView::InitNodeWithListItem(iNode, iItem, iMetadata);
  TRef<ILogEntry> entry = Supports<ILogEntry>(iItem);
  // The same test as in SetFilter, so that a node made after a filter change starts with the right
  // visibility. An item that is no log entry is hidden.
  iNode.Visible = entry && fFilter.Contains(entry->GetCategory());
}

// Changes only the visibility of the nodes; hidden entries stay in the model, so ticking a
// category again brings them back without reading the log.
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
  // An empty QVariant tells Qt that there is no decoration, where a null icon would still be
  // handed over as one.
  return icon.isNull() ? QVariant() : QVariant(icon);
}

int TSystemLogTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  TRef<ILogEntry> a = EntryOf(iA), b = EntryOf(iB);
  // Items that are no log entries sort before entries in ascending order and are equal among
  // themselves, which keeps the comparison consistent.
  if (!a || !b) return a ? 1 : b ? -1 : 0;
  // By time means in the order of logging: entries of one second keep theirs.
  if (iColumn == 0) return a->GetSerial() < b->GetSerial() ? -1 : a->GetSerial() > b->GetSerial() ? 1 : 0;
  return NaturalCompareText(QStr(a->GetMessage()), QStr(b->GetMessage()));
}

void TSystemLogTreeView::UpdatePopupMenu() {
  TBaseListTreeView::UpdatePopupMenu();
  fMICopy->setEnabled(selectionModel()->hasSelection());
}

// Walks the rows from the bottom up, so the text has the reverse of the order on the screen: with
// the newest entry on top it reads oldest first. Each entry ends with a line feed, the last one
// too.
std::string TSystemLogTreeView::SelectionText() {
  std::string text;
  for (int row = fModel->NodeCount() - 1; row >= 0; --row) {
    if (!selectionModel()->isRowSelected(row, {})) continue;
    TRef<ILogEntry> entry = EntryOf(*fModel->Node(row));
    if (!entry) continue;
    std::string caption = TEnum<TLogCategory>::ToCaption(entry->GetCategory());
    // Pads the caption so that the messages line up: 5 bytes get 7 spaces, while 12 or more stay
    // as they are and are not cut.
    if (caption.size() < 12) caption.append(12 - caption.size(), ' ');
    text += FormatDateTimeEx("ddddd tt", entry->GetTime()) + " " + caption + " " + entry->GetMessage() + "\n";
  }
  return text;
}

void TSystemLogTreeView::CopySelection() {
  if (!selectionModel()->hasSelection()) return;
  // The text is built before the clipboard is opened, so the clipboard is held only for the
  // transfer. It is emptied only once the opening succeeded; a failure leaves its old content.
  const std::string text = SelectionText();
  if (!OpenAppClipboard()) return;  // nothing copied, no message
  EmptyAppClipboard();
  SetClipboardWideText(CF_UNICODETEXT, text);
  SetClipboardAnsiText(CF_UNICODETEXT, text);
  CloseAppClipboard();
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
  // Empty until FormCreate adds an item for each category.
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

// The column settings are saved first because the header belongs to the view. The view is then
// deleted here, as Qt would delete it as a child only after the form's own members are gone. It is
// null when FormCreate never ran.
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
    // UpdateFilterMenu reads the category back from this number; an action added to the menu
    // without one would count as category 0.
    item->setData(c);
    QObject::connect(item, &QAction::toggled, this, [this, category](bool iTicked) {
      // Takes the view's current filter and changes one category in it, so the other categories
      // keep their state.
      TLogCategories filter = fTreeView->GetFilter();
      if (iTicked)
        filter.Include(category);
      else
        filter.Exclude(category);
      fTreeView->SetFilter(filter);
    });
  }
  UpdateFilterMenu();
  // Comes after the view's constructor has set its widths and sorting, which would otherwise
  // overwrite the stored settings.
  if (fInstance) LoadColumnSettings(fInstance->GetConfig(), "preferences", "SystemLog", "", fTreeView->header());
}

void TSystemLogViewerForm::UpdateFilterMenu() {
  if (!fTreeView) return;
  for (QAction* item : mnuView->actions()) {
    // Without the block setChecked would emit toggled and send the value just read back into
    // SetFilter.
    const QSignalBlocker block(item);
    item->setChecked(fTreeView->GetFilter().Contains(TLogCategory(item->data().toInt())));
  }
}

void TSystemLogViewerForm::showEvent(QShowEvent* iEvent) {
  setWindowTitle(QStr(FormatMessageText(Translate("System Log - %s"), {fInstance ? fInstance->GetName() : ""})));
  // The modality is settled only when the window is shown, so the row with the Close button is
  // decided here: it appears only in a modal window.
  pnlModalButtons->setVisible(windowModality() != Qt::NonModal);
  TBaseInstanceForm::showEvent(iEvent);
}

// Empties the list the logger hands out, the source of the view's own list, and not just what the
// filter shows. Without a logger a confirmed request does nothing.
void TSystemLogViewerForm::Clear() {
  if (!ConfirmDlg(Translate("Are you sure you want to clear the system log?"), false)) return;
  TRef<ILogger> logger = ServiceOf<ILogger>(fInstance);
  if (TRef<ILogEntryList> entries = logger ? logger->GetEntries() : TRef<ILogEntryList>()) entries->Clear();
}

}  // namespace tessaron
