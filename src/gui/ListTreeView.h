// List views bound to the program's lists.  The view never copies list data:
// each row holds a counted reference to its list item and the item's
// metadata, and follows the list through the list's change messages, which
// reach the view's GUI-thread queue.  SyncTreeWithList brings the rows in
// line with the list with the fewest row insertions and deletions (the
// longest common subsequence of rows and entries), so the rows that stay
// keep their selection and focus; a moved entry keeps them too.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/BaseList.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Lists.h"
#include "interfaces/Messages.h"

class QMenu;
class QAction;

namespace tessaron {

class TGUIMessageQueue;
class TBaseListTreeView;

// The data of one row.  Kind 1 is a row of a list entry; descendants may add
// rows of other kinds, which the synchronisation leaves alone.
struct TListNode {
  static constexpr int ItemKind = 1;
  int Kind = ItemKind;
  TRef<IInterface> Item;
  TRef<IInterface> Metadata;
  // The row's accessibility object, when a client asked for it.
  unsigned AccessibleID = 0;
  // A hidden row stays in the view (filters show it again without a rebuild).
  bool Visible = true;
  // A descendant view's own data of the row (the playlist grid's caches).
  std::shared_ptr<void> ViewData;
};
using TListNodePtr = std::shared_ptr<TListNode>;

// The rows of a view: a flat model whose cells the view's GetNodeText fills.
class TListTreeModel final : public QAbstractItemModel {
 public:
  explicit TListTreeModel(TBaseListTreeView* iView);
  ~TListTreeModel() override;

  int NodeCount() const { return int(fNodes.size()); }
  const TListNodePtr& Node(int iRow) const { return fNodes[size_t(iRow)]; }
  // A row's kind, kept beside the rows: asking it touches no node (the
  // tree view asks every row's flags at each layout).
  int NodeKind(int iRow) const { return fKinds[size_t(iRow)]; }
  // Whether a row with iVisible false was made since last asked.
  bool TakeHiddenRowsMade() { return std::exchange(fHiddenRowsMade, false); }
  int RowOfNode(const TListNode* iNode) const;
  void InsertNode(int iRow, TListNodePtr iNode);
  // Several rows in one insertion (one pass over the persistent indexes of
  // hidden and selected rows, however many rows).
  void InsertNodes(int iRow, std::vector<TListNodePtr> iNodes);
  void RemoveNode(int iRow) { RemoveNodes(iRow, 1); }
  // Puts iNode in the place of row iRow without telling the views: for a
  // row they show nowhere, whose removal would only have them lay out every
  // row again.  The views keep the row (and any index held on it).
  void ReplaceNode(int iRow, TListNodePtr iNode);
  void RemoveNodes(int iRow, int iCount);
  void RemoveAll();
  // A list that turns over: as many rows as iNodes go at one end and iNodes
  // come in at the other (at the top when iAtTop), every other row moving
  // that many places with its selection and focus.  The row count stays, so
  // a view of uniform rows keeps its layout: no view is told, and the caller
  // repaints what moved.  False, and nothing changed, when a row that goes
  // is selected, focused or otherwise held, when a row is not an entry's or
  // is hidden, or while an accessibility client follows the rows (it is
  // told of each row that comes and goes).
  bool TurnOver(std::vector<TListNodePtr> iNodes, bool iAtTop);
  void RowChanged(int iRow);
  // The rows iFirst to iLast, in one message.
  void RowsChanged(int iFirst, int iLast);
  void AllRowsChanged();
  void SetColumns(const QStringList& iHeaders);
  // The row of the iIndex-th row of an entry (the rows of other kinds are
  // counted apart, so this takes no walk over the rows).
  int RowOfItemIndex(size_t iIndex) const;
  // The entries of the item rows (items and metadata) in row order, as the
  // last synchronisation left them, and the state of the list's entries
  // they are (none for a list that is no TBaseList); nil once item rows
  // were made, removed or sorted otherwise.
  struct TSyncedEntries {
    std::vector<IInterface*> Items, Metadata;
    TBaseList::TEntriesVersion Version;
  };
  const TSyncedEntries* SyncedEntries() const { return fSyncedValid ? &fSynced : nullptr; }
  void SetSyncedEntries(const std::vector<IInterface*>& iItems, const std::vector<IInterface*>& iMetadata,
                        const TBaseList::TEntriesVersion& iVersion);
  // The entries iFirst to iLast (not included) of the record give way to
  // iItems and iMetadata: the rest of it stays as it is.
  void ReplaceSyncedEntries(size_t iFirst, size_t iLast, const std::vector<IInterface*>& iItems,
                            const std::vector<IInterface*>& iMetadata, const TBaseList::TEntriesVersion& iVersion);
  // While it lives, the item rows made and removed are the synchronisation's
  // (they keep the record above valid).
  class TSyncScope {
   public:
    explicit TSyncScope(TListTreeModel& ioModel) : fModel(ioModel) { ++fModel.fSyncing; }
    ~TSyncScope() { --fModel.fSyncing; }
    TSyncScope(const TSyncScope&) = delete;
    TSyncScope& operator=(const TSyncScope&) = delete;

   private:
    TListTreeModel& fModel;
  };

  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent = {}) const override;
  QModelIndex parent(const QModelIndex& iIndex) const override;
  int rowCount(const QModelIndex& iParent = {}) const override;
  int columnCount(const QModelIndex& iParent = {}) const override;
  QVariant data(const QModelIndex& iIndex, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
  bool setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) override;
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override;
  // Natural order (runs of digits by value, letter case significant) of the
  // texts in the sort column; stable, rows keep selection and focus.
  void sort(int iColumn, Qt::SortOrder iOrder) override;

 private:
  void ReleaseAccessible(TListNode& iNode);
  // Keep the rows of other kinds and the record of the entries after rows
  // were inserted at iRow or removed from there.
  void RowsInserted(int iRow, int iCount);
  void RowsRemoved(int iRow, const std::vector<TListNodePtr>& iNodes);
  bool IsItemRow(const TListNode& iNode) const;

  TBaseListTreeView* fView;
  std::vector<TListNodePtr> fNodes;
  QStringList fHeaders;
  // The rows that show no entry, ascending.
  std::vector<int> fOtherRows;
  std::vector<int> fKinds;
  bool fHiddenRowsMade = false;
  TSyncedEntries fSynced;
  bool fSyncedValid = true;
  int fSyncing = 0;
};

// The tree side of SyncTreeWithList.
class IListTreeView {
 public:
  virtual ~IListTreeView() = default;
  virtual void BeginSync() = 0;
  virtual void EndSync() = 0;
  // The entry a row shows, by reference: the synchronisation asks it of every
  // row, and a copy would count references on objects other threads share.
  virtual const TRef<IInterface>& GetListItemOfNode(const TListNode& iNode) = 0;
  virtual void InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                                    const TRef<IInterface>& iMetadata) = 0;
  virtual void SetMetadata(TListNode& iNode, const TRef<IInterface>& iMetadata) = 0;
  virtual bool IsSorted() = 0;
  virtual bool IsItemNode(const TListNode& iNode) = 0;
  // The row of an entry that left the list may stay as a row of no entry
  // that the view shows nowhere (put in place by the view, which says so
  // with true): the rows around it keep their places.  No by default.
  virtual bool RetireRow(int iRow) { return false; }
};

// Makes the item rows of iTree show exactly the entries of iList (in list
// order unless the view sorts), reusing the rows of entries that stay.  A
// list that can tell where its entries changed since the last
// synchronisation has only that place read and compared.
void SyncTreeWithList(QTreeView* iTree, TListTreeModel& iModel, IListTreeView& iView, const TRef<IBaseList>& iList);
// How the synchronisations use what their lists tell of where the entries
// changed: Use (in debug builds as Check), Check (every entry is read too,
// to check what was learnt: one that finds it wrong goes on as if nothing
// was learnt) or Ignore (every entry is compared, as for a list that cannot
// tell).  For tests.
enum class TLearntChanges { Use, Check, Ignore };
void SetLearntChanges(TLearntChanges iMode);
struct TLearntChangesCounts {
  // Synchronisations that learnt where the entries changed, and the checked
  // ones among them that found it wrong.
  uint64_t Learnt = 0, Wrong = 0;
};
TLearntChangesCounts LearntChangesCounts();

// Natural order: runs of digits by value, letter case significant.
int NaturalCompareText(const QString& a, const QString& b);

// Where a drop goes: above or below a row, or onto it (into the row's own
// list, for views whose rows hold lists).
enum class TDropMode { Above, Below, On };

struct TInsertionPoint {
  bool Success = false;
  TRef<IBaseList> List;
  int32_t Index = 0;
  int Row = -1;
};

class TBaseListTreeView : public QTreeView, public IListTreeView {
 public:
  TBaseListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TBaseListTreeView() override;

  // Binds the view to iList (nil: no list, no rows).
  void SetList(const TRef<IBaseList>& iList);
  const TRef<IBaseList>& GetBoundList() const noexcept { return fList; }
  // The menu's actions (and so their shortcuts) follow the new state at once.
  void SetReadOnly(bool iValue);
  bool GetReadOnly() const noexcept { return fReadOnly; }
  TListTreeModel& Model() { return *fModel; }
  TGUIMessageQueue* GetMessageQueue() const noexcept { return fMessageQueue.get(); }
  void SetColumns(const QStringList& iHeaders) { fModel->SetColumns(iHeaders); }
  // The name of the bound list's change message ("LIST_CHANGE"; playlists
  // send "PLAYLIST_CHANGE").
  void SetListChangeMessage(const std::string& iValue) { fListChangeMessage = iValue; }

  // The row of iItem (the same object), or -1.
  int GetNodeOfListItem(const TRef<IInterface>& iItem);
  TRef<IInterface> FocusedListItem();
  // A new list of the bound list's kind holding the selected rows' entries
  // in row order; "GetSelection: List is nil" without a list.
  TRef<IBaseList> GetSelection();
  // Deletes the selected entries in one update of the list; the entries the
  // list let go, as a list of its kind.
  TRef<IBaseList> DeleteSelected();
  virtual TInsertionPoint GetInsertionPoint(int iRow, TDropMode iMode);
  virtual TInsertionPoint GetCurrentInsertionPoint();
  // The text of a cell; descendants show their columns.
  virtual QString GetNodeText(const TListNode& iNode, int iColumn);
  // The order of two rows when sorted by iColumn (ascending): natural order
  // of their texts in the base.
  virtual int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn);
  // Other roles of a cell (icons, tick boxes); nothing in the base.
  virtual QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) { return {}; }
  // A cell edited through the model (a tick box clicked); false: ignored.
  virtual bool SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) { return false; }
  virtual Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn);
  // The flags of every row of a kind, when they depend on nothing else of
  // the row: false (the base) has GetNodeFlags asked per row.
  virtual bool GetKindFlags(int iKind, int iColumn, Qt::ItemFlags& oFlags) { return false; }
  // Shows or hides a row; hidden rows keep their place.
  void SetNodeVisible(int iRow, bool iVisible);
  // The rows above this one are out of sight although the tree view lays
  // them out: a view that hides rows at the top keeps them above its
  // vertical scroll range instead of having every row laid out again.  They
  // take no focus, selection or drop, and the visibility applied after a
  // synchronisation leaves them to that view.
  int GetLeadingRowsOut() const noexcept { return fLeadingRowsOut; }
  // The accessible name of a row: its text in column 0.
  virtual QString GetAccessibleName(const TListNode& iNode) { return GetNodeText(iNode, 0); }
  // Turns header-click sorting on (off: rows in list order).
  void SetSorting(bool iValue);

  // IListTreeView
  void BeginSync() override;
  void EndSync() override;
  const TRef<IInterface>& GetListItemOfNode(const TListNode& iNode) override { return iNode.Item; }
  void InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                            const TRef<IInterface>& iMetadata) override;
  void SetMetadata(TListNode& iNode, const TRef<IInterface>& iMetadata) override { iNode.Metadata = iMetadata; }
  bool IsSorted() override;
  bool IsItemNode(const TListNode& iNode) override { return iNode.Kind == TListNode::ItemKind; }
  // Rows whose entries the selection, deletion and drags take: the rows the
  // synchronisation keeps, unless a view shows entries of other lists too.
  virtual bool IsEntryNode(const TListNode& iNode) { return IsItemNode(iNode); }

  // The context menu, for tests and hosts.
  QMenu* PopupMenu() const noexcept { return fPopupMenu; }
  QAction* DeleteAction() const noexcept { return fMIDelete; }
  // Sets the visibility and enabled state of the menu's actions from the
  // view's state.  The actions carry live shortcuts, so this runs whenever
  // that state changes (read-only, list, selection, clipboard), not only
  // when the menu opens; each constructor that adds actions calls it last.
  virtual void UpdatePopupMenu();

 protected:
  // Messages of the view's queue, in the GUI thread.
  virtual void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  virtual void AssignList(const TRef<IBaseList>& iList) { fList = iList; }
  virtual void BuildPopupMenu();
  // Brings the rows in line with the list.  The base synchronises every row
  // (SyncTreeWithList) and has the rows' visibility applied at the end of
  // the pass; a view that synchronises only the rows that changed sets the
  // visibility of the rows it makes itself.
  virtual void SyncNodes();
  // After items were pasted or dropped into iList at iRow.
  virtual void ItemsInserted(const TRef<IBaseList>& iList, int iRow) {}
  virtual TRef<IBaseList> GetList(int iRow) { return fList; }
  // Whether a synchronisation holds the view's painting back and paints it
  // all again at its end; a view that repaints just what changed says no.
  virtual bool HoldsPaintingWhileSyncing() const { return true; }
  void contextMenuEvent(QContextMenuEvent* iEvent) override;

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  std::string fListChangeMessage = "LIST_CHANGE";
  TRef<IBaseList> fList;
  QMenu* fPopupMenu = nullptr;
  QAction* fMIDelete = nullptr;
  bool fReadOnly = false;
  int32_t fUpdateState = -1;
  TListTreeModel* fModel;
  int fLeadingRowsOut = 0;

 private:
  void ApplyNodeVisibility();
  int fSyncDepth = 0;
  bool fHasHiddenNodes = false;
  // Rows were made or moved by a synchronisation of every row.
  bool fVisibilityPending = false;
};

// Repaints the rows whose items or metadata report a change.
class TObservableListTreeView : public TBaseListTreeView {
 public:
  using TBaseListTreeView::TBaseListTreeView;
  // The names of the list's three messages ("LIST_CHANGE",
  // "LIST_ITEMCHANGE", "LIST_METADATACHANGE").
  void SetListMessages(const std::string& iChange, const std::string& iItemChange, const std::string& iMetadataChange) {
    fListChangeMessage = iChange;
    fListItemChangeMessage = iItemChange;
    fMetadataChangeMessage = iMetadataChange;
  }

 protected:
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void AssignList(const TRef<IBaseList>& iList) override;
  virtual void ListItemChanged(const TRef<IInterface>& iItem, int iRow);
  virtual void MetadataChanged(const TRef<IInterface>& iItem, int iRow) {}

  TRef<IObservableList> fObservableList;
  std::string fListItemChangeMessage = "LIST_ITEMCHANGE";
  std::string fMetadataChangeMessage = "LIST_METADATACHANGE";
};

}  // namespace tessaron
