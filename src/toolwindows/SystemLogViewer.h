// The system log window: the logger's entries in a sortable two-column view
// (time, message), newest first; categories can be hidden, entries copied
// as text and the log cleared.  Entries logged by any thread reach the view
// through its GUI-thread message queue as the entry list announces its
// changes.  Entries of hidden categories have no row (a view of many rows
// lays out and moves every hidden row at each insertion); changing the
// filter puts their rows in at their sorted places.
//
// The log only grows at its end and is trimmed at its start, so the view
// follows it entry by entry: a new entry's row goes to its sorted place
// (a binary search), a trimmed entry's row is found the same way, and no
// other row is touched.  A full log whose new lines are as many as its
// trimmed ones turns its rows over, sorted by time: the rows stay as many,
// so the view keeps its layout and only moves the rows it painted.
// Anything else (a cleared log, deleted entries) synchronises every row
// once.  Bursts of lines are taken together: after a
// synchronisation the next one waits for the view's catch-up interval, so
// a thousand lines a second cost a few synchronisations, layouts and
// paints instead of a thousand.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QSize>

#include "gui/BaseInstanceForm.h"
#include "gui/ListTreeView.h"
#include "interfaces/Logger.h"

class QToolBar;
class QToolButton;
class QPushButton;
class QTimer;

namespace tessaron {

class TMessageForm;

class TSystemLogTreeView : public TBaseListTreeView {
 public:
  TSystemLogTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TSystemLogTreeView() override;

  TLogCategories GetFilter() const noexcept { return fFilter; }
  // Shows the entries of the categories in iFilter, hides the others.
  void SetFilter(TLogCategories iFilter);
  // The newest entry the view has taken in, shown or hidden (nil: none).
  TRef<IInterface> NewestEntry() const;
  QAction* CopyAction() const noexcept { return fMICopy; }
  void UpdatePopupMenu() override;
  // The selected entries as text lines, oldest first, on the clipboard.
  void CopySelection();
  // "<date time> <category, 12 wide> <message>" lines of the selected
  // entries, from the last to the first in display order.
  std::string SelectionText();

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;
  bool GetKindFlags(int iKind, int iColumn, Qt::ItemFlags& oFlags) override;
  void InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                            const TRef<IInterface>& iMetadata) override;
  // Lays out the rows; the header and scroll bars are painted again only
  // when their pictures changed (a new line mostly changes neither).  After
  // lines came or went at the log's ends, the rows shown that only moved
  // keep their pixels (moved as a whole) and only the new lines are painted.
  void doItemsLayout() override;

 protected:
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void AssignList(const TRef<IBaseList>& iList) override;
  void SyncNodes() override;
  void paintEvent(QPaintEvent* iEvent) override;
  void scrollContentsBy(int iDx, int iDy) override;

 private:
  // Follows entries added at the end and trimmed at the start; false when
  // the log changed otherwise.
  bool SyncLogEnds();
  // Every row made again from the log (nodes of entries that stay are kept).
  void SyncAllNodes();
  // Whether the filter shows the node's entry.
  bool Shows(const TListNode& iNode);
  // Whether row a goes before row b in the current sort order.
  bool ShownBefore(const TListNode& a, const TListNode& b);
  // The row of iNode, or -1 (binary search of the sorted rows).
  int SortedRowOf(const TListNode& iNode);
  // Removes iCount rows from iRow on; the focus moves on to the next row
  // (the previous one after the last) as when the whole view synchronises.
  void RemoveLogRows(int iRow, int iCount);
  void RemoveRowRuns(std::vector<int> iRows);
  // New rows at their sorted places, neighbours in one insertion.
  void InsertShownRows(std::vector<TListNodePtr> iNodes);
  // Turns the rows over when the lines that came are as many as the rows
  // that went (ioGone, the rows of the trimmed lines) at the other end:
  // false, nothing changed, otherwise.
  bool TurnOver(std::vector<int>& ioGone, std::vector<TListNodePtr>& ioAdded);
  // Whether the rows painted can move as a whole, and moves them (or has
  // the viewport painted again when they cannot).
  bool CanMovePainted();
  void MovePaintedRows();
  // Wide enough for the longest time text and the icon.
  void SizeTimeColumn();

  TRef<ILogger> fLogger;
  TLogCategories fFilter;
  QAction* fMICopy = nullptr;
  // The entries' nodes in the order of the log (oldest first), with rows
  // only for the shown ones (Visible), fShownCount of them.
  std::deque<TListNodePtr> fLogOrder;
  size_t fShownCount = 0;
  // Runs while changes wait for the catch-up interval to end, which starts
  // when the rows last caught up with the log (fLastSync).
  QTimer* fCatchUp = nullptr;
  QElapsedTimer fLastSync;
  // The viewport as last painted: its top and bottom rows' nodes (held
  // weakly) and how many rows apart they stood, whether rows filled it, its
  // size and the horizontal offset; and whether the next layout follows
  // lines that came or went at the log's ends.
  std::weak_ptr<TListNode> fPaintedTop, fPaintedBottom;
  int fPaintedRows = 0;
  bool fPaintedFull = false;
  QSize fPaintedSize;
  int fPaintedLeft = 0;
  bool fPaintedValid = false;
  bool fEndsChanged = false;
  TRef<IBaseMessage> fWaitingChange;
  // The flags last asked for, of a kind of row and a column.
  int fFlagsKind = -1, fFlagsColumn = -1;
  Qt::ItemFlags fFlags;
};

class TSystemLogViewerForm : public TBaseInstanceForm {
 public:
  TSystemLogViewerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TSystemLogViewerForm() override;

  TSystemLogTreeView* GetTreeView() const noexcept { return fTreeView; }
  // Asks first; "Yes" clears the logger's entries.
  void Clear();
  // Ticks the filter menu's items for the view's filter.
  void UpdateFilterMenu();
  // Shows the log modally as a dialog, so that Close and the frame end the
  // wait (the start-up errors' log).
  int ExecAsDialog() {
    SetActsAsDialog(true);
    return exec();
  }
  // Shows the log as a dialog that waits for nobody, with its Close button.
  void ShowAsDialog() {
    SetActsAsDialog(true);
    fCloseButton = true;
    setWindowModality(Qt::NonModal);
    show();
  }

  QToolBar* tbMain = nullptr;
  QAction* acClear = nullptr;
  QToolButton* tbView = nullptr;
  QMenu* mnuView = nullptr;
  QWidget* pnlTreeView = nullptr;
  QWidget* pnlModalButtons = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void FormCreate() override;
  void showEvent(QShowEvent* iEvent) override;

 private:
  TSystemLogTreeView* fTreeView = nullptr;
  bool fCloseButton = false;
};

// After a start: when errors were logged, says how many in a notice that
// waits for nobody (not modal, owned by iOwner, gone when closed); its
// "System Log" button shows the log beside the window.  The notice, or nil
// when nothing failed.
TMessageForm* ShowInitializationErrors(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
