/*
 * Adds clipboard, drag and drop and their menu entries to the observable list view, and builds a
 * list of configuration objects on top of it. AssignList decides what is possible: without a
 * persistent list there is no clipboard format, and copying, pasting and dragging are off. Copy,
 * cut and drag start from GetSelection; paste and drop first find an insertion point, then put new
 * or moved entries there and end with ItemsInserted. Drag events ask CanDrop and keep one drop
 * mark, which paintEvent draws over the rows. The configuration view narrows this to moving a
 * single row of its own and adds check boxes and failure texts.
 */
#include "gui/PersistentListTreeView.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "framework/BaseList.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

void ShowClipboardError() {
  // The error code is read here, so this has to run straight after the clipboard call that failed,
  // before another one can replace it.
  ShowErrorMessage(
      FormatMessageText(Translate("Cannot open clipboard: error %d"), {std::to_string(GetLastClipboardError())}));
}

// The action goes into the menu for clicking and onto the view for its key: with this shortcut
// context Qt answers the key only while a widget that holds the action, or a child of it, has the
// focus, and a closed menu never has. The menu owns the action.
QAction* NewAction(QWidget* iView, QMenu* iMenu, QAction* iBefore, const char* iCaption, const QKeySequence& iKey) {
  auto* action = new QAction(QStr(Translate(iCaption)), iMenu);
  action->setShortcut(iKey);
  action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  iMenu->insertAction(iBefore, action);
  iView->addAction(action);
  return action;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPersistentListTreeView

TPersistentListTreeView::TPersistentListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TObservableListTreeView(iOwner, iInstance) {
  RegisterInterfaceGUID<IPlaylist>();
  RegisterInterfaceGUID<IConfigObjectList>();
  RegisterInterfaceGUID<IPersistentList>();
  // Each entry goes in before fMIDelete, so the menu reads Copy, Cut, Paste, separator, Delete.
  // The base constructor must have made the menu and fMIDelete by now.
  fMICopy = NewAction(this, fPopupMenu, fMIDelete, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C));
  fMICut = NewAction(this, fPopupMenu, fMIDelete, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X));
  fMIPaste = NewAction(this, fPopupMenu, fMIDelete, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V));
  fPopupMenu->insertSeparator(fMIDelete);
  QObject::connect(fMICopy, &QAction::triggered, this, [this] { RunGUICommand([this] { CopySelection(); }); });
  QObject::connect(fMICut, &QAction::triggered, this, [this] { RunGUICommand([this] { CutSelection(); }); });
  QObject::connect(fMIPaste, &QAction::triggered, this, [this] { RunGUICommand([this] { PasteFromClipboard(); }); });
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::CopyAction);
  // Paste follows what the clipboard offers; a menu about to show asks it
  // again (a display without change notices tells of no change).
  auto clipboardChanged = [this] {
    // Forgets the answer before the menu is brought up to date, or PasteOffered would give the old
    // one again.
    fPasteKnown = false;
    UpdatePopupMenu();
  };
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    QObject::connect(clipboard, &QClipboard::dataChanged, this, clipboardChanged);
  QObject::connect(fPopupMenu, &QMenu::aboutToShow, this, clipboardChanged);
  UpdatePopupMenu();
}

void TPersistentListTreeView::AssignList(const TRef<IBaseList>& iList) {
  TObservableListTreeView::AssignList(iList);
  // Null for a list that cannot be stored; the format name is then empty too, and the tests for
  // either switch off copy, paste and drag.
  fPersistentList = Supports<IPersistentList>(iList);
  fClipboardFormat =
      fPersistentList ? RegisterClipboardFormatName(fPersistentList->GetClipboardFormatName()) : std::string();
  // The remembered answer was for the former list's format.
  fPasteKnown = false;
}

TPersistentListTreeView::~TPersistentListTreeView() {
  // Qt would cut this connection only in QObject's own destructor, after this class's members are
  // gone; a clipboard change in between would still run the lambda on them.
  if (QClipboard* clipboard = QGuiApplication::clipboard()) QObject::disconnect(clipboard, nullptr, this, nullptr);
}

void TPersistentListTreeView::UpdatePopupMenu() {
  TObservableListTreeView::UpdatePopupMenu();
  if (!fMICopy) return;  // still being made
  // A list without a clipboard format has nothing to copy as, whatever is selected.
  const bool canCopy = selectionModel()->hasSelection() && !fClipboardFormat.empty();
  fMICopy->setEnabled(canCopy);
  // A read-only view hides Cut and Paste altogether; otherwise they stay visible and are only
  // greyed while they cannot be used.
  fMICut->setVisible(!fReadOnly);
  fMICut->setEnabled(!fReadOnly && canCopy);
  fMIPaste->setVisible(!fReadOnly);
  fMIPaste->setEnabled(!fReadOnly && PasteOffered());
}

bool TPersistentListTreeView::PasteOffered() {
  // Reads the flag and sets it in one step, so the clipboard is asked once and then not again
  // until a clipboard change, a menu about to show or a new list clears the flag. Changes of the
  // selection thus cost no clipboard access.
  if (!std::exchange(fPasteKnown, true)) fPasteOffered = ClipboardOffersPaste();
  return fPasteOffered;
}

bool TPersistentListTreeView::ClipboardOffersPaste() {
  return !fClipboardFormat.empty() && ClipboardHasFormat(fClipboardFormat);
}

void TPersistentListTreeView::CopyToClipboard(const TRef<IPersistentList>& iList) { SetClipboardList(iList); }

void TPersistentListTreeView::CopySelection() {
  // Leaves before the clipboard is touched, so a copy with nothing selected does not wipe what it
  // holds.
  if (!fPersistentList || !selectionModel()->hasSelection()) return;
  TRef<IPersistentList> selection = Supports<IPersistentList>(GetSelection());
  if (!selection || selection->GetCount() == 0) return;
  if (!WriteAppClipboard([&] { CopyToClipboard(selection); })) ShowClipboardError();
}

void TPersistentListTreeView::CutSelection() {
  // The clipboard is written first; only when it holds the entries are they
  // removed, so a failure leaves them in the list.
  if (fReadOnly || !fPersistentList || !selectionModel()->hasSelection()) return;
  TRef<IPersistentList> selection = Supports<IPersistentList>(GetSelection());
  if (!selection || selection->GetCount() == 0) return;
  if (!WriteAppClipboard([&] { CopyToClipboard(selection); })) return ShowClipboardError();
  // DeleteSelected hands back what really went. With three entries selected and one refused, the
  // clipboard first holds three and is then written again with two.
  TRef<IPersistentList> removed = Supports<IPersistentList>(DeleteSelected());
  // Entries the list refused to let go stay in the list, not on the clipboard.
  if (removed && removed->GetCount() != selection->GetCount())
    WriteAppClipboard([&] { CopyToClipboard(removed); });
}

// Makes an empty list of the same kind as the shown one and fills it from the clipboard's XML, so
// each paste brings new objects. Without matching data the list comes back empty, which
// PasteFromClipboard takes as nothing to do. fPersistentList must be set; the caller checks that.
TRef<IPersistentList> TPersistentListTreeView::CreateListFromClipboard() {
  TRef<IPersistentList> list = Supports<IPersistentList>(fPersistentList->CreateEmpty());
  if (list && !fClipboardFormat.empty() && ClipboardHasFormat(fClipboardFormat)) {
    TRef<ISXMLDocument> document = GetClipboardXML(fClipboardFormat);
    if (TRef<ISXMLNode> root = document->GetDocumentElement()) list->LoadFromXML(root);
  }
  return list;
}

void TPersistentListTreeView::PasteFromClipboard() {
  if (fReadOnly || !fPersistentList) return;
  // Reading needs no write access; the check only reports a clipboard that
  // cannot be used at all.
  if (!OpenAppClipboard()) return ShowClipboardError();
  DiscardAppClipboard();
  TRef<IPersistentList> pasted = CreateListFromClipboard();
  if (!pasted || pasted->GetCount() == 0) return;
  TInsertionPoint point = GetCurrentInsertionPoint();
  if (!point.Success || !point.List) return;
  point.List->InsertList(point.Index, TRef<IBaseList>(pasted.get()), true);
  ItemsInserted(point.List, point.Row);
}

// The target gets clones, so the view the drag came from keeps its own objects.
void TPersistentListTreeView::InsertDragData(const TRef<IBaseList>& iTarget, int32_t iIndex,
                                             const TRef<IPersistentList>& iData, Qt::KeyboardModifiers) {
  TRef<IPersistentList> copy = iData->Clone(true);
  iTarget->InsertList(iIndex, TRef<IBaseList>(copy.get()), true);
}

Qt::ItemFlags TPersistentListTreeView::GetNodeFlags(const TListNode& iNode, int iColumn) {
  Qt::ItemFlags flags = TObservableListTreeView::GetNodeFlags(iNode, iColumn);
  if (fPersistentList) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

QMimeData* TPersistentListTreeView::CreateDragMimeData() {
  return CreateListMimeData(fPersistentList ? Supports<IPersistentList>(GetSelection()) : TRef<IPersistentList>());
}

// The first case that fits decides. A drag from this view may go anywhere but onto a selected row;
// another view in the program is judged by the GUID of this list alone; a drag without such a
// source needs this list's clipboard format, or file URLs if the list is a playlist. Row -1 stands
// for the space without a row.
bool TPersistentListTreeView::CanDrop(const QMimeData* iData, QObject* iSource, int iRow) {
  if (fReadOnly || !fPersistentList || !iData) return false;
  if (iSource == this) return !(iRow >= 0 && iRow < fModel->NodeCount() && selectionModel()->isRowSelected(iRow, {}));
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource))
    return source->HasDragData(fPersistentList->GetGUID());
  if (!fClipboardFormat.empty() && iData->hasFormat(QStr(fClipboardFormat))) return true;
  return iData->hasUrls() && Supports<IPlaylist>(fPersistentList);
}

bool TPersistentListTreeView::Drop(const QMimeData* iData, QObject* iSource, int iRow, TDropMode iMode,
                                   Qt::KeyboardModifiers iShift) {
  // dropEvent comes here without a check of its own, and the row under the release may differ from
  // the last one the drag passed over.
  if (!CanDrop(iData, iSource, iRow)) return false;
  if (iSource == this) {
    // A move finds its own insertion point, because taking the entries out shifts the indexes.
    MoveSelection(iRow, iMode);
    return true;
  }
  TInsertionPoint point = GetInsertionPoint(iRow, iMode);
  if (!point.Success || !point.List) return false;
  if (auto* source = dynamic_cast<IPersistentListDragSource*>(iSource)) {
    InsertDragData(point.List, point.Index, source->GetDragData(fPersistentList->GetGUID()), iShift);
  } else if (!fClipboardFormat.empty() && iData->hasFormat(QStr(fClipboardFormat))) {
    // Entries from another running copy of the program: new objects from the XML.
    TRef<IPersistentList> list = Supports<IPersistentList>(fPersistentList->CreateEmpty());
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iData->data(QStr(fClipboardFormat)).toStdString());
    if (TRef<ISXMLNode> root = document->GetDocumentElement()) list->LoadFromXML(root);
    point.List->InsertList(point.Index, TRef<IBaseList>(list.get()), true);
  } else {
    // Asked of the list that will receive the files: CanDrop looked only at the shown list, and
    // the insertion point names its own.
    TRef<IPlaylist> playlist = Supports<IPlaylist>(point.List);
    if (!playlist) return false;
    TRef<IStrings> files(new TStringsAdapter());
    for (const QUrl& url : iData->urls())
      if (url.isLocalFile()) files->Add(StdStr(url.toLocalFile()));
    // Links to web addresses alone leave no file, and the drop is then refused.
    if (files->GetCount() == 0) return false;
    playlist->InsertFiles(point.Index, files, TFileImportTasks());
  }
  ItemsInserted(point.List, point.Row);
  return true;
}

// Moves the selected entries by taking them out and putting them back beside a remembered
// neighbour. In A B C D E with B dropped above E, the index is 4 and the anchor E; without B, E
// stands at 3, and inserting there gives A C D B E. The old index 4 would have put B behind E.
void TPersistentListTreeView::MoveSelection(int iRow, TDropMode iMode) {
  TInsertionPoint point = GetInsertionPoint(iRow, iMode);
  if (!point.Success || !point.List) return;
  TRef<IBaseList> list = point.List;
  {
    // The block closes this scope before ItemsInserted is called.
    TUpdateScope<IBaseList> update(list.get());
    TRef<IInterface> anchor, previous;
    if (point.Index >= 0 && point.Index < list->GetCount()) anchor = list->GetListItem(point.Index);
    // The entry before the gap serves when the one after it is itself being moved: with B dropped
    // just below A, the anchor B is gone after the removal, but A still marks the place.
    if (point.Index > 0 && point.Index <= list->GetCount()) previous = list->GetListItem(point.Index - 1);
    TRef<IBaseList> removed = DeleteSelected();
    // The end of the list is the fallback when neither neighbour is left, or there was none.
    int32_t index = list->GetCount();
    if (anchor && list->IndexOf(anchor) >= 0)
      index = list->IndexOf(anchor);
    else if (previous && list->IndexOf(previous) >= 0)
      index = list->IndexOf(previous) + 1;
    list->InsertList(index, removed, true);
  }
  ItemsInserted(list, point.Row);
}

// The upper half of a row means above it, the rest below: for a row from y 40 to 59 the centre is
// 49, so 48 gives Above and 49 gives Below. Points under the last row give row -1, which the drop
// mark shows as a line after the last visible row.
std::pair<int, TDropMode> TPersistentListTreeView::DropTargetAt(const QPoint& iPos) {
  const QModelIndex index = indexAt(iPos);
  if (!index.isValid()) return {-1, TDropMode::Above};
  const QRect rect = visualRect(index);
  return {index.row(), iPos.y() < rect.center().y() ? TDropMode::Above : TDropMode::Below};
}

void TPersistentListTreeView::startDrag(Qt::DropActions) {
  if (!selectionModel()->hasSelection() || !fPersistentList) return;
  auto* drag = new QDrag(this);
  // The drag takes ownership of the mime data, and Qt deletes the drag object itself once it is
  // over.
  drag->setMimeData(CreateDragMimeData());
  // The drag carries the entries' audio files: another program (a file
  // manager) may copy or link them, never move them out of the station's
  // library.  Within the program the target moves or copies the entries
  // itself (a drop within this view moves them) and the source has nothing
  // to do whatever the answer.
  drag->exec(DragActions(), Qt::CopyAction);
}

void TPersistentListTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  // No row is known yet, hence -1. This view's own drag is let in even where CanDrop says no,
  // since Qt sends no move events after a refused enter; each move then decides for its own row.
  if (CanDrop(iEvent->mimeData(), iEvent->source(), -1) || iEvent->source() == this) {
    iEvent->setDropAction(DropActionFor(*iEvent));
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

void TPersistentListTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  const auto [row, mode] = DropTargetAt(iEvent->position().toPoint());
  const bool accepted = CanDrop(iEvent->mimeData(), iEvent->source(), row);
  // Set on refusal too, with Shown false, so the mark vanishes over a row that cannot take the
  // drop.
  SetDropMark(row, mode, accepted);
  if (accepted) {
    iEvent->setDropAction(DropActionFor(*iEvent));
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

Qt::DropAction TPersistentListTreeView::DropActionFor(const QDropEvent& iEvent) const {
  // A drop from this view moves the entries; the cursor says so where the
  // drag offers it.  Anything from elsewhere is copied in: the source keeps
  // it (and the files of another program are never moved).
  if (iEvent.source() == this && (iEvent.possibleActions() & Qt::MoveAction)) return Qt::MoveAction;
  return Qt::CopyAction;
}

void TPersistentListTreeView::dragLeaveEvent(QDragLeaveEvent* iEvent) {
  SetDropMark(-1, TDropMode::Above, false);
  TObservableListTreeView::dragLeaveEvent(iEvent);
}

void TPersistentListTreeView::SetDropMark(int iRow, TDropMode iMode, bool iShown) {
  // Move events keep coming while the pointer stays over the same half of a row; without this test
  // each would repaint the viewport.
  if (fDropMark.Shown == iShown && fDropMark.Row == iRow && fDropMark.Mode == iMode) return;
  fDropMark.Shown = iShown;
  fDropMark.Row = iRow;
  fDropMark.Mode = iMode;
  // The whole viewport, because the old mark has to go as well as the new one appear.
  viewport()->update();
}

void TPersistentListTreeView::paintEvent(QPaintEvent* iEvent) {
  // The rows come first, or they would cover the mark.
  TObservableListTreeView::paintEvent(iEvent);
  if (!fDropMark.Shown) return;
  // Stays 0 when no row is visible, which puts the line at the top of an empty view.
  int y = 0;
  if (fDropMark.Row >= 0 && fDropMark.Row < fModel->NodeCount()) {
    const QRect rect = visualRect(fModel->index(fDropMark.Row, 0));
    y = fDropMark.Mode == TDropMode::Above ? rect.top() : rect.bottom();
  } else {
    // After the last visible row.
    for (int row = fModel->NodeCount() - 1; row >= 0; --row)
      if (!isRowHidden(row, {})) {
        y = visualRect(fModel->index(row, 0)).bottom();
        break;
      }
  }
  QPainter painter(viewport());
  if (fDropMark.Mode == TDropMode::On && fDropMark.Row >= 0 && fDropMark.Row < fModel->NodeCount()) {
    // Onto the row: its outline.
    QRect rect = visualRect(fModel->index(fDropMark.Row, 0));
    // The outline spans the full width of the viewport, not just column 0.
    rect.setLeft(0);
    rect.setRight(viewport()->width() - 1);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // The pen is 2 pixels wide and centred on the rectangle's edge; one pixel inwards keeps the
    // stroke within the row.
    painter.drawRect(rect.adjusted(1, 1, -1, -1));
    return;
  }
  // The line lies across the row's edge: for y 60 it covers 59 and 60, and at the very top it is
  // held at 0 and 1.
  painter.fillRect(QRect(0, std::max(0, y - 1), viewport()->width(), 2), palette().color(QPalette::Highlight));
}

void TPersistentListTreeView::dropEvent(QDropEvent* iEvent) {
  SetDropMark(-1, TDropMode::Above, false);
  // Plain variables: a lambda may not capture structured bindings in C++20
  // as clang 14 reads it.
  const std::pair<int, TDropMode> target = DropTargetAt(iEvent->position().toPoint());
  const int row = target.first;
  const TDropMode mode = target.second;
  // Stays false unless Drop runs to its end and returns true, and the event is then ignored.
  bool done = false;
  RunGUICommand([&] { done = Drop(iEvent->mimeData(), iEvent->source(), row, mode, iEvent->modifiers()); });
  // The entries were inserted here: the source must not remove anything.
  iEvent->setDropAction(Qt::IgnoreAction);
  if (done)
    iEvent->accept();
  else
    iEvent->ignore();
}

// Another view passes the GUID of its own list from CanDrop. The answer is yes for a list of that
// very kind and for one that supports that interface besides its own.
bool TPersistentListTreeView::HasDragData(const TGUID& iGUID) {
  if (!fPersistentList) return false;
  return fPersistentList->GetGUID() == iGUID || SupportsGUID(fPersistentList.get(), iGUID);
}

// The entries are gathered when asked for, so the target gets the selection as it is at the drop.
// A caller has to ask HasDragData first, as Drop does through CanDrop; a GUID that does not fit
// ends in an exception.
TRef<IPersistentList> TPersistentListTreeView::GetDragData(const TGUID& iGUID) {
  if (!HasDragData(iGUID)) throw Exception("Invalid drag data requested");
  return Supports<IPersistentList>(GetSelection());
}

int TPersistentListTreeView::GetDragDataLevel(const TRef<IBaseList>& iParent) {
  if (!selectionModel()->hasSelection() || !fList) return -1;
  // Only the shown list itself gives level 0; another parent gives -1, as does an empty selection.
  return iParent.get() == fList.get() ? 0 : -1;
}

// ---------------------------------------------------------------------------
// TConfigObjectListTreeView

TConfigObjectListTreeView::TConfigObjectListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                     bool iRuntime)
    : TPersistentListTreeView(iOwner, iInstance), fRuntime(iRuntime) {
  SetColumns({QString()});
  setSelectionMode(QAbstractItemView::SingleSelection);
  InitHeader();
  // A running object's failure comes and goes without a change of the list
  // (a connection drops, comes back): the shown view looks again each second.
  auto* refresh = new QTimer(this);
  // Repainting is enough, since the text and the icon ask FailureOf anew each time they are
  // fetched. A hidden view does no work.
  QObject::connect(refresh, &QTimer::timeout, this, [this] {
    if (isVisible()) viewport()->update();
  });
  refresh->start(1000);
}

void TConfigObjectListTreeView::InitHeader() { header()->setVisible(false); }

// An empty text means no failure. A disabled object counts as sound whatever it would report; for
// an enabled one fFailureSource, when set, answers in place of the object itself.
std::string TConfigObjectListTreeView::FailureOf(const TRef<IInterface>& iItem) {
  auto object = Supports<IConfigObject>(iItem);
  if (!object || !object->GetEnabled()) return {};
  if (fFailureSource) return fFailureSource(iItem);
  auto failure = Supports<IConfigObjectFailure>(iItem);
  return failure ? failure->GetFailure() : std::string();
}

QString TConfigObjectListTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  auto object = Supports<IConfigObject>(iNode.Item);
  if (!object || iColumn != 0) return {};
  const std::string failure = FailureOf(iNode.Item);
  if (failure.empty()) return QStr(object->GetCaption());
  return QStr(FormatMessageText(Translate("%s (failed: %s)"), {object->GetCaption(), failure}));
}

QVariant TConfigObjectListTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iColumn != 0) return {};
  auto object = Supports<IConfigObject>(iNode.Item);
  if (!object) return {};
  switch (iRole) {
    case Qt::CheckStateRole: return object->GetEnabled() ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
    case Qt::ToolTipRole: {
      // The icon and the tool tip share one question, so they appear and vanish under the same
      // condition.
      const std::string failure = FailureOf(iNode.Item);
      if (failure.empty()) return {};
      if (iRole == Qt::ToolTipRole) return QStr(failure);
      return style()->standardIcon(QStyle::SP_MessageBoxWarning);
    }
    default: return {};
  }
}

bool TConfigObjectListTreeView::SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) {
  if (iRole != Qt::CheckStateRole || iColumn != 0 || fReadOnly) return false;
  auto object = Supports<IConfigObject>(iNode.Item);
  if (!object) return false;
  // Only a full tick enables the object; a partly checked value would count as off.
  object->SetEnabled(iValue.toInt() == Qt::Checked);
  return true;
}

Qt::ItemFlags TConfigObjectListTreeView::GetNodeFlags(const TListNode& iNode, int iColumn) {
  Qt::ItemFlags flags = TPersistentListTreeView::GetNodeFlags(iNode, iColumn);
  // Without this flag, as in a read-only view, the box still shows the state but cannot be
  // clicked.
  if (!fReadOnly && Supports<IConfigObject>(iNode.Item)) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// Takes nothing from outside: no files, no clipboard format, no other view. The one selected row
// may go to a different row, or to -1, the space without a row, which MoveSelection reads as the
// end of the list.
bool TConfigObjectListTreeView::CanDrop(const QMimeData*, QObject* iSource, int iRow) {
  if (fReadOnly || !fList || iSource != this) return false;
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.size() == 1 && rows[0].row() != iRow;
}

// Uses the list's Move instead of removing and inserting, so the object does not leave the list on
// the way.
void TConfigObjectListTreeView::MoveSelection(int iRow, TDropMode iMode) {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.size() != 1 || !fList) return;
  TRef<IInterface> item = fModel->Node(rows[0].row())->Item;
  TUpdateScope<IBaseList> update(fList.get());
  // The place is looked up through the item, so a row number need not equal the index in the list.
  const int32_t from = fList->IndexOf(item);
  if (from < 0) return;
  int32_t target = fList->GetCount();
  if (iRow >= 0 && iRow < fModel->NodeCount()) {
    const int32_t at = fList->IndexOf(fModel->Node(iRow)->Item);
    // Here target is the gap the entry goes into, counted while the entry is still in its old
    // place.
    if (at >= 0) target = iMode == TDropMode::Below ? at + 1 : at;
  }
  // Taking the entry out closes up the gaps behind it. In A B C D, A dropped below C has from 0
  // and target 3, so it goes to 2: B C A D. D dropped above B has target 1 and keeps it: A D B C.
  // B dropped below A comes out at its own index, and nothing is moved.
  const int32_t to = from < target ? target - 1 : target;
  if (to != from) fList->Move(from, std::min(to, fList->GetCount() - 1));
}

void TConfigObjectListTreeView::startDrag(Qt::DropActions iActions) {
  // CanDrop accepts exactly one row, so a drag without one would have nowhere to go in this view.
  if (selectionModel()->selectedRows().size() != 1) return;
  TPersistentListTreeView::startDrag(iActions);
}

}  // namespace tessaron
