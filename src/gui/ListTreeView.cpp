#include "gui/ListTreeView.h"

#include <QAccessible>
#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <algorithm>
#include <atomic>
#include <cassert>
#include <unordered_map>
#include <unordered_set>

#include "framework/BaseList.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "gui/TreeViewAccessibility.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// Natural order: runs of digits compare by their value, everything else by
// character (letter case significant).  Not QCollator's numeric mode: in
// the C and POSIX locales it compares characters only, so "item10" would
// sort before "item9" there.
int NaturalCompare(const QString& a, const QString& b) {
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].isDigit() && b[j].isDigit()) {
      qsizetype si = i, sj = j;
      while (si < a.size() && a[si] == u'0') ++si;
      while (sj < b.size() && b[sj] == u'0') ++sj;
      qsizetype ei = si, ej = sj;
      while (ei < a.size() && a[ei].isDigit()) ++ei;
      while (ej < b.size() && b[ej].isDigit()) ++ej;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (qsizetype k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int NaturalCompareText(const QString& a, const QString& b) { return NaturalCompare(a, b); }

namespace {

// Identity of an entry: the object behind its IInterface.
const IInterface* Identity(const TRef<IInterface>& iItem) { return iItem.get(); }

std::atomic<TLearntChanges> gLearntChanges{TLearntChanges::Use};
struct {
  std::atomic<uint64_t> Learnt{0}, Wrong{0};
} gSyncCounts;

}  // namespace

void SetLearntChanges(TLearntChanges iMode) { gLearntChanges.store(iMode, std::memory_order_relaxed); }

TLearntChangesCounts LearntChangesCounts() {
  return {gSyncCounts.Learnt.load(std::memory_order_relaxed), gSyncCounts.Wrong.load(std::memory_order_relaxed)};
}

// ---------------------------------------------------------------------------
// TListTreeModel

TListTreeModel::TListTreeModel(TBaseListTreeView* iView) : QAbstractItemModel(iView), fView(iView) {}

TListTreeModel::~TListTreeModel() {
  for (auto& node : fNodes) ReleaseAccessible(*node);
}

int TListTreeModel::RowOfNode(const TListNode* iNode) const {
  for (size_t i = 0; i < fNodes.size(); ++i)
    if (fNodes[i].get() == iNode) return int(i);
  return -1;
}

void TListTreeModel::InsertNode(int iRow, TListNodePtr iNode) {
  iRow = std::clamp(iRow, 0, NodeCount());
  beginInsertRows({}, iRow, iRow);
  fNodes.insert(fNodes.begin() + iRow, std::move(iNode));
  RowsInserted(iRow, 1);
  endInsertRows();
}

void TListTreeModel::InsertNodes(int iRow, std::vector<TListNodePtr> iNodes) {
  if (iNodes.empty()) return;
  iRow = std::clamp(iRow, 0, NodeCount());
  beginInsertRows({}, iRow, iRow + int(iNodes.size()) - 1);
  const int count = int(iNodes.size());
  fNodes.insert(fNodes.begin() + iRow, std::make_move_iterator(iNodes.begin()), std::make_move_iterator(iNodes.end()));
  RowsInserted(iRow, count);
  endInsertRows();
}

void TListTreeModel::RemoveNodes(int iRow, int iCount) {
  if (iRow < 0 || iCount <= 0 || iRow + iCount > NodeCount()) return;
  beginRemoveRows({}, iRow, iRow + iCount - 1);
  std::vector<TListNodePtr> nodes(std::make_move_iterator(fNodes.begin() + iRow),
                                  std::make_move_iterator(fNodes.begin() + iRow + iCount));
  fNodes.erase(fNodes.begin() + iRow, fNodes.begin() + iRow + iCount);
  RowsRemoved(iRow, nodes);
  endRemoveRows();
  for (auto& node : nodes) ReleaseAccessible(*node);
}

void TListTreeModel::ReplaceNode(int iRow, TListNodePtr iNode) {
  if (iRow < 0 || iRow >= NodeCount() || !iNode) return;
  TListNodePtr old = std::exchange(fNodes[size_t(iRow)], std::move(iNode));
  const bool wasItem = IsItemRow(*old), isItem = IsItemRow(*fNodes[size_t(iRow)]);
  fKinds[size_t(iRow)] = fNodes[size_t(iRow)]->Kind;
  auto place = std::lower_bound(fOtherRows.begin(), fOtherRows.end(), iRow);
  if (wasItem && !isItem)
    fOtherRows.insert(place, iRow);
  else if (!wasItem && isItem)
    fOtherRows.erase(place);
  if ((wasItem || isItem) && !fSyncing) fSyncedValid = false;
  ReleaseAccessible(*old);
}

void TListTreeModel::RemoveAll() {
  if (fNodes.empty()) return;
  beginResetModel();
  std::vector<TListNodePtr> nodes;
  nodes.swap(fNodes);
  fOtherRows.clear();
  fKinds.clear();
  fSynced = {};
  fSyncedValid = true;
  endResetModel();
  for (auto& node : nodes) ReleaseAccessible(*node);
}

bool TListTreeModel::TurnOver(std::vector<TListNodePtr> iNodes, bool iAtTop) {
  const int count = int(iNodes.size());
  const int rows = NodeCount();
  if (count == 0 || count > rows || !fOtherRows.empty() || QAccessible::isActive()) return false;
  for (const TListNodePtr& node : iNodes)
    if (!node->Visible || !IsItemRow(*node)) return false;
  // The rows that stay move by count places; one held in a row that goes
  // would have to be let go as a removal does.
  const int shift = iAtTop ? count : -count;
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& index : from) {
    const int row = index.row() + shift;
    if (row < 0 || row >= rows) return false;
    to.append(createIndex(row, index.column()));
  }
  std::vector<TListNodePtr> gone;
  gone.reserve(size_t(count));
  if (iAtTop) {
    gone.assign(std::make_move_iterator(fNodes.end() - count), std::make_move_iterator(fNodes.end()));
    std::move_backward(fNodes.begin(), fNodes.end() - count, fNodes.end());
    std::move(iNodes.begin(), iNodes.end(), fNodes.begin());
  } else {
    gone.assign(std::make_move_iterator(fNodes.begin()), std::make_move_iterator(fNodes.begin() + count));
    std::move(fNodes.begin() + count, fNodes.end(), fNodes.begin());
    std::move(iNodes.begin(), iNodes.end(), fNodes.end() - count);
  }
  // The kinds turn with their rows.
  if (iAtTop)
    std::move_backward(fKinds.begin(), fKinds.end() - count, fKinds.end());
  else
    std::move(fKinds.begin() + count, fKinds.end(), fKinds.begin());
  const int first = iAtTop ? 0 : rows - count;
  for (int row = first; row < first + count; ++row) fKinds[size_t(row)] = fNodes[size_t(row)]->Kind;
  if (!fSyncing) fSyncedValid = false;
  if (!from.isEmpty()) changePersistentIndexList(from, to);
  for (auto& node : gone) ReleaseAccessible(*node);
  return true;
}

bool TListTreeModel::IsItemRow(const TListNode& iNode) const { return fView->IsItemNode(iNode); }

void TListTreeModel::RowsInserted(int iRow, int iCount) {
  auto place = std::lower_bound(fOtherRows.begin(), fOtherRows.end(), iRow);
  for (auto it = place; it != fOtherRows.end(); ++it) *it += iCount;
  std::vector<int> others;
  fKinds.insert(fKinds.begin() + iRow, size_t(iCount), 0);
  for (int row = iRow; row < iRow + iCount; ++row) {
    fKinds[size_t(row)] = fNodes[size_t(row)]->Kind;
    if (!fNodes[size_t(row)]->Visible) fHiddenRowsMade = true;
    if (!IsItemRow(*fNodes[size_t(row)]))
      others.push_back(row);
    else if (!fSyncing)
      fSyncedValid = false;
  }
  if (!others.empty()) fOtherRows.insert(place, others.begin(), others.end());
}

void TListTreeModel::RowsRemoved(int iRow, const std::vector<TListNodePtr>& iNodes) {
  const int count = int(iNodes.size());
  auto first = std::lower_bound(fOtherRows.begin(), fOtherRows.end(), iRow);
  auto last = std::lower_bound(first, fOtherRows.end(), iRow + count);
  if (!fSyncing && size_t(last - first) != iNodes.size()) fSyncedValid = false;
  for (auto it = last; it != fOtherRows.end(); ++it) *it -= count;
  fOtherRows.erase(first, last);
  fKinds.erase(fKinds.begin() + iRow, fKinds.begin() + iRow + count);
}

int TListTreeModel::RowOfItemIndex(size_t iIndex) const {
  int row = int(iIndex);
  for (int other : fOtherRows) {
    if (other > row) break;
    ++row;
  }
  return row;
}

void TListTreeModel::SetSyncedEntries(const std::vector<IInterface*>& iItems, const std::vector<IInterface*>& iMetadata,
                                      const TBaseList::TEntriesVersion& iVersion) {
  // Into the record's own storage: a long list allocates nothing here.
  fSynced.Items.assign(iItems.begin(), iItems.end());
  fSynced.Metadata.assign(iMetadata.begin(), iMetadata.end());
  fSynced.Version = iVersion;
  fSyncedValid = true;
}

void TListTreeModel::ReplaceSyncedEntries(size_t iFirst, size_t iLast, const std::vector<IInterface*>& iItems,
                                          const std::vector<IInterface*>& iMetadata,
                                          const TBaseList::TEntriesVersion& iVersion) {
  auto replace = [&](std::vector<IInterface*>& ioRecord, const std::vector<IInterface*>& iNew) {
    const size_t common = std::min(iLast - iFirst, iNew.size());
    std::copy(iNew.begin(), iNew.begin() + ptrdiff_t(common), ioRecord.begin() + ptrdiff_t(iFirst));
    if (iNew.size() > common)
      ioRecord.insert(ioRecord.begin() + ptrdiff_t(iFirst + common), iNew.begin() + ptrdiff_t(common), iNew.end());
    else
      ioRecord.erase(ioRecord.begin() + ptrdiff_t(iFirst + common), ioRecord.begin() + ptrdiff_t(iLast));
  };
  replace(fSynced.Items, iItems);
  replace(fSynced.Metadata, iMetadata);
  fSynced.Version = iVersion;
  fSyncedValid = true;
}

void TListTreeModel::ReleaseAccessible(TListNode& iNode) {
  if (iNode.AccessibleID) {
    QAccessible::deleteAccessibleInterface(iNode.AccessibleID);
    iNode.AccessibleID = 0;
  }
}

void TListTreeModel::RowChanged(int iRow) {
  if (iRow < 0 || iRow >= NodeCount()) return;
  emit dataChanged(index(iRow, 0), index(iRow, std::max(0, columnCount() - 1)));
}

void TListTreeModel::RowsChanged(int iFirst, int iLast) {
  iFirst = std::max(iFirst, 0);
  iLast = std::min(iLast, NodeCount() - 1);
  if (iFirst > iLast) return;
  emit dataChanged(index(iFirst, 0), index(iLast, std::max(0, columnCount() - 1)));
}

void TListTreeModel::AllRowsChanged() {
  if (fNodes.empty()) return;
  emit dataChanged(index(0, 0), index(NodeCount() - 1, std::max(0, columnCount() - 1)));
}

void TListTreeModel::SetColumns(const QStringList& iHeaders) {
  beginResetModel();
  fHeaders = iHeaders;
  endResetModel();
}

QModelIndex TListTreeModel::index(int iRow, int iColumn, const QModelIndex& iParent) const {
  if (iParent.isValid() || iRow < 0 || iRow >= NodeCount() || iColumn < 0 || iColumn >= columnCount()) return {};
  return createIndex(iRow, iColumn);
}

QModelIndex TListTreeModel::parent(const QModelIndex&) const { return {}; }

int TListTreeModel::rowCount(const QModelIndex& iParent) const { return iParent.isValid() ? 0 : NodeCount(); }

int TListTreeModel::columnCount(const QModelIndex&) const { return std::max<int>(1, int(fHeaders.size())); }

QVariant TListTreeModel::data(const QModelIndex& iIndex, int iRole) const {
  if (!iIndex.isValid() || iIndex.row() >= NodeCount()) return {};
  if (iRole == Qt::DisplayRole || iRole == Qt::AccessibleTextRole)
    return fView->GetNodeText(*fNodes[size_t(iIndex.row())], iIndex.column());
  return fView->GetNodeData(*fNodes[size_t(iIndex.row())], iIndex.column(), iRole);
}

bool TListTreeModel::setData(const QModelIndex& iIndex, const QVariant& iValue, int iRole) {
  if (!iIndex.isValid() || iIndex.row() >= NodeCount()) return false;
  if (!fView->SetNodeData(*fNodes[size_t(iIndex.row())], iIndex.column(), iValue, iRole)) return false;
  emit dataChanged(iIndex, iIndex, {iRole});
  return true;
}

QVariant TListTreeModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const {
  if (iOrientation == Qt::Horizontal && iRole == Qt::DisplayRole && iSection >= 0 && iSection < fHeaders.size())
    return fHeaders[iSection];
  return {};
}

Qt::ItemFlags TListTreeModel::flags(const QModelIndex& iIndex) const {
  if (!iIndex.isValid() || iIndex.row() >= NodeCount()) return Qt::NoItemFlags;
  if (iIndex.row() < fView->GetLeadingRowsOut()) return Qt::ItemNeverHasChildren;
  Qt::ItemFlags result;
  if (fView->GetKindFlags(fKinds[size_t(iIndex.row())], iIndex.column(), result)) return result;
  return fView->GetNodeFlags(*fNodes[size_t(iIndex.row())], iIndex.column());
}

void TListTreeModel::sort(int iColumn, Qt::SortOrder iOrder) {
  if (iColumn < 0 || iColumn >= columnCount() || fNodes.size() < 2) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<TListNodePtr> sorted = fNodes;
  std::stable_sort(sorted.begin(), sorted.end(), [&](const TListNodePtr& a, const TListNodePtr& b) {
    int c = fView->CompareNodes(*a, *b, iColumn);
    return iOrder == Qt::AscendingOrder ? c < 0 : c > 0;
  });
  // Persistent indexes (selection, focus) follow their rows.
  QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  std::unordered_map<const TListNode*, int> newRow;
  newRow.reserve(sorted.size());
  for (size_t row = 0; row < sorted.size(); ++row) newRow[sorted[row].get()] = int(row);
  for (const QModelIndex& i : from) to.append(createIndex(newRow[fNodes[size_t(i.row())].get()], i.column()));
  fNodes.swap(sorted);
  // The rows of entries are in another order than the list's now.
  fOtherRows.clear();
  for (size_t row = 0; row < fNodes.size(); ++row) {
    fKinds[row] = fNodes[row]->Kind;
    if (!IsItemRow(*fNodes[row])) fOtherRows.push_back(int(row));
  }
  fSyncedValid = false;
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---------------------------------------------------------------------------
// SyncTreeWithList

void SyncTreeWithList(QTreeView* iTree, TListTreeModel& iModel, IListTreeView& iView, const TRef<IBaseList>& iList) {
  QItemSelectionModel* selection = iTree->selectionModel();
  const QModelIndex current = selection->currentIndex();
  TRef<IInterface> focused;
  if (current.isValid() && iView.IsItemNode(*iModel.Node(current.row())))
    focused = iView.GetListItemOfNode(*iModel.Node(current.row()));

  auto newNode = [&](const TRef<IInterface>& iItem, const TRef<IInterface>& iMetadata) {
    auto node = std::make_shared<TListNode>();
    iView.InitNodeWithListItem(*node, iItem, iMetadata);
    return node;
  };

  std::vector<TRef<IInterface>> items, metadata;
  auto collect = [&] {
    const int32_t count = iList ? iList->GetCount() : 0;
    items.reserve(size_t(count));
    metadata.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      items.push_back(iList->GetListItem(i));
      metadata.push_back(iList->GetListItemMetadata(i));
    }
  };

  // Removes a row; when it has the focus, the focus moves to the next row
  // that takes it (the previous one below the last) first, and nothing else
  // of the selection changes.  With iRetire the view may keep the row as one
  // of no entry instead, unselected.
  bool focusMoved = false;
  auto takesFocus = [&](int iRow) { return bool(iModel.flags(iModel.index(iRow, 0)) & Qt::ItemIsEnabled); };
  auto removeRow = [&](int iRow, bool iRetire = false) {
    const QModelIndex cur = selection->currentIndex();
    if (cur.isValid() && cur.row() == iRow) {
      focusMoved = true;
      int target = iRow + 1;
      while (target < iModel.NodeCount() && !takesFocus(target)) ++target;
      if (target >= iModel.NodeCount())
        for (target = iRow - 1; target >= 0 && !takesFocus(target);) --target;
      selection->setCurrentIndex(target >= 0 ? iModel.index(target, 0) : QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    if (iRetire && iView.RetireRow(iRow)) {
      // Asked of the ranges themselves: the selection model sees a row that
      // takes no selection as never selected, whatever its ranges hold.
      const auto& ranges = selection->selection();
      if (std::any_of(ranges.begin(), ranges.end(),
                      [&](const QItemSelectionRange& iRange) { return iRange.top() <= iRow && iRow <= iRange.bottom(); }))
        selection->select(iModel.index(iRow, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
      return;
    }
    iModel.RemoveNode(iRow);
  };

  TBeginEndScope<IListTreeView, &IListTreeView::BeginSync, &IListTreeView::EndSync> sync(iView);

  if (iView.IsSorted()) {
    TReadScope<IBaseList> lock(iList.get());
    collect();
    std::vector<bool> taken(items.size(), false);
    // The entries of each item, first first, so that matching rows to
    // entries stays linear for long lists (the system log).
    std::unordered_map<const IInterface*, std::vector<size_t>> entriesOf;
    for (size_t k = items.size(); k-- > 0;) entriesOf[Identity(items[k])].push_back(k);
    for (int row = 0; row < iModel.NodeCount();) {
      TListNode& node = *iModel.Node(row);
      if (!iView.IsItemNode(node)) {
        ++row;
        continue;
      }
      const IInterface* id = Identity(iView.GetListItemOfNode(node));
      size_t k = items.size();
      if (auto found = entriesOf.find(id); found != entriesOf.end() && !found->second.empty()) {
        k = found->second.back();
        found->second.pop_back();
      }
      if (k < items.size()) {
        iView.SetMetadata(node, metadata[k]);
        taken[k] = true;
        ++row;
      } else {
        removeRow(row);
      }
    }
    for (size_t k = 0; k < items.size(); ++k)
      if (!taken[k]) iModel.InsertNode(iModel.NodeCount(), newNode(items[k], metadata[k]));
    QHeaderView* header = iTree->header();
    iModel.sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    iModel.AllRowsChanged();
    return;
  }

  TReadScope<IBaseList> lock(iList.get());
  // The entries of the item rows.  The record the last synchronisation
  // left serves when no row of an entry was made or removed since: a long
  // list is then compared as two flat arrays, without a look at its rows.
  // (The record is read in place: it is written again only at the end.)
  std::vector<IInterface*> rowIDs, rowMetadata;
  const TListTreeModel::TSyncedEntries* synced = iModel.SyncedEntries();
  if (!synced) {
    rowIDs.reserve(size_t(iModel.NodeCount()));
    rowMetadata.reserve(size_t(iModel.NodeCount()));
    for (int row = 0; row < iModel.NodeCount(); ++row) {
      TListNode& node = *iModel.Node(row);
      if (!iView.IsItemNode(node)) continue;
      rowIDs.push_back(iView.GetListItemOfNode(node).get());
      rowMetadata.push_back(node.Metadata.get());
    }
  }
  const std::vector<IInterface*>& nodeIDs = synced ? synced->Items : rowIDs;
  const std::vector<IInterface*>& nodeMetadata = synced ? synced->Metadata : rowMetadata;

  // The entries now.  A list that can tell where its entries changed since
  // the record was made has only that place read: the entries before it
  // (knownHead) and after it (knownTail) are the record's.  Otherwise every
  // entry is read, as plain pointers: the list holds them while its lock is
  // held, so comparing a long list with the rows takes no reference and no
  // call per entry.
  size_t count = 0, knownHead = 0, knownTail = 0;
  std::vector<IInterface*> placeIDs, placeMetadata;
  std::vector<TRef<IInterface>> held;
  TBaseList::TEntriesVersion version;
  bool learnt = false;
  auto* base = dynamic_cast<TBaseList*>(iList.get());
  const TLearntChanges mode = gLearntChanges.load(std::memory_order_relaxed);
  if (base && synced && mode != TLearntChanges::Ignore) {
    TBaseList::TEntriesChanged changes;
    if (base->EntriesChangedSince(synced->Version, int32_t(nodeIDs.size()), changes)) {
      learnt = true;
      version = changes.Version;
      count = size_t(changes.Count);
      knownHead = size_t(changes.Head);
      knownTail = size_t(changes.Tail);
      placeIDs = std::move(changes.Items);
      placeMetadata = std::move(changes.Metadata);
      gSyncCounts.Learnt.fetch_add(1, std::memory_order_relaxed);
    }
  }
  auto listID = [&](size_t i) {
    if (i < knownHead) return nodeIDs[i];
    if (i >= count - knownTail) return nodeIDs[i - count + nodeIDs.size()];
    return placeIDs[i - knownHead];
  };
  auto listMetadata = [&](size_t i) {
    if (i < knownHead) return nodeMetadata[i];
    if (i >= count - knownTail) return nodeMetadata[i - count + nodeIDs.size()];
    return placeMetadata[i - knownHead];
  };
#ifdef NDEBUG
  const bool check = mode == TLearntChanges::Check;
#else
  const bool check = true;
#endif
  if (learnt && check) {
    std::vector<IInterface*> allIDs, allMetadata;
    base->EntryPointers(allIDs, allMetadata);
    bool right = allIDs.size() == count;
    for (size_t i = 0; right && i < count; ++i) right = allIDs[i] == listID(i) && allMetadata[i] == listMetadata(i);
    if (!right) {
      gSyncCounts.Wrong.fetch_add(1, std::memory_order_relaxed);
      assert(!"the list told changes that its entries do not show");
      learnt = false;
    }
  }
  if (!learnt) {
    knownHead = knownTail = 0;
    if (base) {
      base->EntryPointers(placeIDs, placeMetadata, version);
    } else if (iList) {
      const int32_t n = iList->GetCount();
      held.reserve(size_t(n) * 2);
      placeIDs.clear();
      placeMetadata.clear();
      for (int32_t i = 0; i < n; ++i) {
        held.push_back(iList->GetListItem(i));
        placeIDs.push_back(held.back().get());
        held.push_back(iList->GetListItemMetadata(i));
        placeMetadata.push_back(held.back().get());
      }
    }
    count = placeIDs.size();
  }

  // The row of the k-th item row (the rows of other kinds are few).
  auto itemRow = [&](size_t k) { return iModel.RowOfItemIndex(k); };
  TListTreeModel::TSyncScope recording(iModel);
  // The rows whose entries were selected, by entry.
  auto selectedEntries = [&] {
    std::unordered_set<const IInterface*> result;
    for (const QItemSelectionRange& range : selection->selection())
      for (int row = range.top(); row <= range.bottom(); ++row)
        if (row >= 0 && row < iModel.NodeCount() && iView.IsItemNode(*iModel.Node(row)))
          result.insert(Identity(iView.GetListItemOfNode(*iModel.Node(row))));
    return result;
  };
  // Rows made or given other metadata: only they are repainted as changed
  // (rows inserted or removed lay the view out again anyway).
  int changedFirst = iModel.NodeCount(), changedLast = -1;
  bool structural = false;
  auto changed = [&](int iFirst, int iLast) {
    changedFirst = std::min(changedFirst, iFirst);
    changedLast = std::max(changedLast, iLast);
  };

  // The entries before and after the place that changed keep their rows as
  // they are; only the rows between are made, removed or moved.  (The
  // entries the list knows unchanged need no comparing.)
  size_t head = knownHead, tail = 0;
  while (head < nodeIDs.size() && head < count && nodeIDs[head] == listID(head)) ++head;
  tail = std::min({knownTail, nodeIDs.size() - head, count - head});
  while (tail < nodeIDs.size() - head && tail < count - head &&
         nodeIDs[nodeIDs.size() - 1 - tail] == listID(count - 1 - tail))
    ++tail;
  const size_t gone = nodeIDs.size() - head - tail, added = count - head - tail;
  // Where the place begins among the rows.
  const int at = head < nodeIDs.size() ? itemRow(head) : iModel.NodeCount();
  if (gone == 0 || added == 0) {
    // The common case of a long list: entries added or deleted in one place.
    if (gone > 0) {
      // As in the general case, from the first row on.
      for (size_t k = 0; k < gone; ++k) removeRow(itemRow(head), true);
      structural = true;
    }
    if (added > 0) {
      // One row at a time, as the rows are made in the general case.
      for (size_t i = head; i < head + added; ++i)
        iModel.InsertNode(at + int(i - head), newNode(TRef<IInterface>(listID(i)), TRef<IInterface>(listMetadata(i))));
      structural = true;
      changed(at, at + int(added) - 1);
      // An entry of an item that other rows show selected (or focused) shows
      // so too, as when the rows are made again.
      const std::unordered_set<const IInterface*> selected =
          selection->hasSelection() ? selectedEntries() : std::unordered_set<const IInterface*>();
      for (size_t i = head; i < head + added; ++i) {
        const QModelIndex index = iModel.index(at + int(i - head), 0);
        if (selected.count(listID(i)))
          selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (focused && listID(i) == Identity(focused)) {
          selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
          focusMoved = false;
        }
      }
    }
  } else {
    const std::unordered_set<const IInterface*> selected = selectedEntries();
    // Only the place between the kept ends takes part (they differ at both
    // of its ends).
    std::vector<const IInterface*> had(nodeIDs.begin() + ptrdiff_t(head), nodeIDs.end() - ptrdiff_t(tail)), wanted;
    wanted.reserve(added);
    for (size_t i = head; i < count - tail; ++i) wanted.push_back(listID(i));
    std::vector<const IInterface*> common;
    LongestCommonSubsequence(had, wanted, common);

    // Deletions: rows not on the common subsequence go.
    size_t k = 0, seen = 0;
    for (int row = at; row < iModel.NodeCount() && seen < gone;) {
      TListNode& node = *iModel.Node(row);
      if (!iView.IsItemNode(node)) {
        ++row;
        continue;
      }
      ++seen;
      if (k < common.size() && Identity(iView.GetListItemOfNode(node)) == common[k]) {
        ++k;
        ++row;
        continue;
      }
      removeRow(row);
    }

    // Insertions: walk the entries and the remaining item rows together.
    int row = head < count ? at : iModel.NodeCount();
    auto skipOthers = [&] {
      while (row < iModel.NodeCount() && !iView.IsItemNode(*iModel.Node(row))) ++row;
    };
    for (size_t i = head; i < count - tail; ++i) {
      skipOthers();
      if (row < iModel.NodeCount() && Identity(iView.GetListItemOfNode(*iModel.Node(row))) == listID(i)) {
        ++row;
        continue;
      }
      iModel.InsertNode(row, newNode(TRef<IInterface>(listID(i)), TRef<IInterface>(listMetadata(i))));
      const QModelIndex index = iModel.index(row, 0);
      if (selected.count(listID(i)))
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      if (focused && listID(i) == Identity(focused)) {
        selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        focusMoved = false;
      }
      ++row;
    }
    structural = true;
    // The rows of the place (the entries that moved, came or went).
    changed(at, std::max(at, row - 1));
  }

  // Each row takes the metadata of its list position: the entries kept at
  // both ends are compared with the record, the place's rows one by one.
  // Entries the list knows unchanged and in the same place keep theirs.
  auto takeMetadata = [&](size_t i) {
    const int row = itemRow(i);
    TListNode& node = *iModel.Node(row);
    if (node.Metadata.get() != listMetadata(i)) {
      iView.SetMetadata(node, TRef<IInterface>(listMetadata(i)));
      changed(row, row);
    }
  };
  for (size_t i = knownHead; i < count - std::min(tail, knownTail); ++i) {
    if (i >= head && i < count - tail) {
      takeMetadata(i);
      continue;
    }
    const size_t old = i < head ? i : i - count + nodeIDs.size();
    if (nodeMetadata[old] != listMetadata(i)) takeMetadata(i);
  }
  if (learnt)
    iModel.ReplaceSyncedEntries(knownHead, nodeIDs.size() - knownTail, placeIDs, placeMetadata, version);
  else
    iModel.SetSyncedEntries(placeIDs, placeMetadata, version);
  if (!structural && changedLast < 0) {
    // The same entries: whatever changed with the list shows everywhere.
    iModel.AllRowsChanged();
  } else if (changedLast >= changedFirst) {
    iModel.RowsChanged(changedFirst, changedLast);
  }

  if (focusMoved && selection->currentIndex().isValid())
    selection->select(selection->currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// ---------------------------------------------------------------------------
// TBaseListTreeView

namespace {

// The tree view asks its header for its size at every layout (a new log
// line, an entry added), and the header has the style measure each
// section's text again.  The size is kept here for as long as what it
// depends on stays: the texts and icons, the hidden sections, the sort
// indicator, the font and the style.
class TListHeaderView final : public QHeaderView {
 public:
  explicit TListHeaderView(QWidget* iParent) : QHeaderView(Qt::Horizontal, iParent) {
    // As the tree view makes its own header.
    setSectionsMovable(true);
    setStretchLastSection(true);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }

  QSize sizeHint() const override {
    TKey key = KeyNow();
    if (fSizeValid && key == fKey) return fSize;
    fSize = QHeaderView::sizeHint();
    fKey = std::move(key);
    fSizeValid = true;
    return fSize;
  }

 protected:
  void changeEvent(QEvent* iEvent) override {
    if (iEvent->type() == QEvent::FontChange || iEvent->type() == QEvent::StyleChange) fSizeValid = false;
    QHeaderView::changeEvent(iEvent);
  }
  // The header shares the view's selection, and a row selected or let go
  // spans every column: the whole header would be painted again.  Unless
  // its sections highlight the selection, a section's picture reads only
  // whether its neighbours' columns are selected whole (a style may draw
  // the edge between them otherwise), which a row rarely changes.
  void selectionChanged(const QItemSelection& iSelected, const QItemSelection& iDeselected) override {
    std::vector<bool> whole;
    if (QItemSelectionModel* selection = selectionModel())
      for (int section = 0; section < count(); ++section)
        whole.push_back(selection->isColumnSelected(section, rootIndex()));
    if (!highlightSections() && whole == fWholeColumns) return;
    fWholeColumns = std::move(whole);
    QHeaderView::selectionChanged(iSelected, iDeselected);
  }

 private:
  struct TKey {
    QFont Font;
    const QStyle* Style = nullptr;
    int SortSection = -1;
    int SortOrder = 0;
    bool SortShown = false;
    QStringList Texts;
    std::vector<int> Sections;  // hidden, has an icon
    bool operator==(const TKey& iOther) const {
      return Style == iOther.Style && SortSection == iOther.SortSection && SortOrder == iOther.SortOrder &&
             SortShown == iOther.SortShown && Sections == iOther.Sections && Texts == iOther.Texts &&
             Font == iOther.Font;
    }
  };
  TKey KeyNow() const {
    TKey key;
    key.Font = font();
    key.Style = style();
    key.SortSection = sortIndicatorSection();
    key.SortOrder = int(sortIndicatorOrder());
    key.SortShown = isSortIndicatorShown();
    const QAbstractItemModel* items = model();
    for (int section = 0; section < count(); ++section) {
      key.Texts.append(items ? items->headerData(section, orientation(), Qt::DisplayRole).toString() : QString());
      key.Sections.push_back(isSectionHidden(section));
      key.Sections.push_back(items && items->headerData(section, orientation(), Qt::DecorationRole).isValid());
    }
    return key;
  }
  mutable TKey fKey;
  mutable QSize fSize;
  mutable bool fSizeValid = false;
  // The columns selected whole when the selection last changed.
  std::vector<bool> fWholeColumns;
};

}  // namespace

TBaseListTreeView::TBaseListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QTreeView(iOwner), fInstance(iInstance), fModel(new TListTreeModel(this)) {
  InstallTreeViewAccessibility();
  setHeader(new TListHeaderView(this));
  setModel(fModel);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAutoScroll(true);
  setSortingEnabled(false);
  header()->setVisible(true);
  header()->setSectionsMovable(true);
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TBaseListTreeView");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  BuildPopupMenu();
  QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdatePopupMenu(); });
  // Some actions go with the focused row (Ctrl+arrow keys move the focus
  // alone), and their shortcuts follow what the menu shows.
  QObject::connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePopupMenu(); });
  UpdatePopupMenu();
}

void TBaseListTreeView::SetReadOnly(bool iValue) {
  fReadOnly = iValue;
  UpdatePopupMenu();
}

TBaseListTreeView::~TBaseListTreeView() {
  // No more action updates: the derived parts are gone.
  QObject::disconnect(selectionModel(), nullptr, this, nullptr);
  SetList({});
  fMessageQueue.reset();
}

void TBaseListTreeView::SetList(const TRef<IBaseList>& iList) {
  TBeginEndScope<TBaseListTreeView, &TBaseListTreeView::BeginSync, &TBaseListTreeView::EndSync> sync(*this);
  if (fList) fList->RemoveObserver(fMessageQueue->GetHandle());
  fModel->RemoveAll();
  AssignList(iList);
  fUpdateState = -1;
  if (fList) {
    fList->AddObserver(fMessageQueue->GetHandle());
    TReadScope<IBaseList> lock(fList.get());
    SyncNodes();
    fUpdateState = fList->GetUpdateState();
  }
  UpdatePopupMenu();
}

void TBaseListTreeView::SyncNodes() {
  // Applied when the synchronisation's pass ends.
  fVisibilityPending = true;
  SyncTreeWithList(this, *fModel, *this, fList);
}

void TBaseListTreeView::BeginSync() {
  if (fSyncDepth++ == 0 && HoldsPaintingWhileSyncing()) setUpdatesEnabled(false);
}

void TBaseListTreeView::EndSync() {
  if (fSyncDepth > 0 && --fSyncDepth == 0) {
    if (fVisibilityPending) {
      fVisibilityPending = false;
      ApplyNodeVisibility();
    }
    if (HoldsPaintingWhileSyncing()) setUpdatesEnabled(true);
  }
}

Qt::ItemFlags TBaseListTreeView::GetNodeFlags(const TListNode&, int) {
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TBaseListTreeView::SetNodeVisible(int iRow, bool iVisible) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return;
  fModel->Node(iRow)->Visible = iVisible;
  if (!iVisible) fHasHiddenNodes = true;
  setRowHidden(iRow, {}, !iVisible);
}

void TBaseListTreeView::ApplyNodeVisibility() {
  // Rows made or moved by a synchronisation show their node's state; views
  // that never hid a row skip the pass, and so does a synchronisation that
  // made no hidden row (the view keeps the rows it hid as they move).
  if (!fModel->TakeHiddenRowsMade()) return;
  if (!fHasHiddenNodes) {
    for (int row = 0; row < fModel->NodeCount() && !fHasHiddenNodes; ++row)
      fHasHiddenNodes = !fModel->Node(row)->Visible;
    if (!fHasHiddenNodes) return;
  }
  for (int row = fLeadingRowsOut; row < fModel->NodeCount(); ++row)
    setRowHidden(row, {}, !fModel->Node(row)->Visible);
}

void TBaseListTreeView::InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                                             const TRef<IInterface>& iMetadata) {
  iNode.Kind = TListNode::ItemKind;
  iNode.Item = iItem;
  iNode.Metadata = iMetadata;
}

bool TBaseListTreeView::IsSorted() {
  return isSortingEnabled() && header()->sortIndicatorSection() >= 0 &&
         header()->sortIndicatorSection() < fModel->columnCount();
}

void TBaseListTreeView::SetSorting(bool iValue) {
  setSortingEnabled(iValue);
  header()->setSortIndicatorShown(iValue);
}

void TBaseListTreeView::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (!fList || iMessage->GetMessageType() != fListChangeMessage) return;
  // No repaint pause here: a synchronisation of every row makes its own,
  // and a view that changes a few rows lets Qt repaint just what changed.
  TReadScope<IBaseList> lock(fList.get());
  const int32_t state = fList->GetUpdateState();
  if (state != fUpdateState) {
    fUpdateState = state;
    SyncNodes();
  }
}

int TBaseListTreeView::GetNodeOfListItem(const TRef<IInterface>& iItem) {
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (IsItemNode(node) && node.Item.get() == iItem.get()) return row;
  }
  return -1;
}

TRef<IInterface> TBaseListTreeView::FocusedListItem() {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return {};
  return fModel->Node(current.row())->Item;
}

QString TBaseListTreeView::GetNodeText(const TListNode&, int) { return {}; }

int TBaseListTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  return NaturalCompare(GetNodeText(iA, iColumn), GetNodeText(iB, iColumn));
}

TRef<IBaseList> TBaseListTreeView::GetSelection() {
  if (!fList) throw Exception("GetSelection: List is nil");
  TRef<IBaseList> result = fList->CreateEmpty();
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (IsEntryNode(node) && selectionModel()->isRowSelected(row, {})) result->AddWithMetadata(node.Item, node.Metadata);
  }
  return result;
}

TRef<IBaseList> TBaseListTreeView::DeleteSelected() {
  std::vector<int> rows;
  for (int row = 0; row < fModel->NodeCount(); ++row)
    if (IsEntryNode(*fModel->Node(row)) && selectionModel()->isRowSelected(row, {})) rows.push_back(row);
  if (rows.empty() || !fList) return fList ? fList->CreateEmpty() : TRef<IBaseList>();
  TRef<IBaseList> list = GetList(rows.front());
  TRef<IBaseList> result = list->CreateEmpty();
  std::vector<TListNodePtr> nodes;
  for (int row : rows) nodes.push_back(fModel->Node(row));
  TUpdateScope<IBaseList> update(list.get());
  for (auto& node : nodes) {
    const int32_t index = list->IndexOf(node->Item);
    if (index < 0) continue;
    TRef<IInterface> metadata = list->GetListItemMetadata(index);
    if (list->Delete(index)) result->AddWithMetadata(node->Item, metadata);
  }
  return result;
}

TInsertionPoint TBaseListTreeView::GetInsertionPoint(int iRow, TDropMode iMode) {
  TInsertionPoint point;
  point.List = fList;
  if (!fList) return point;
  point.Success = true;
  point.Row = iRow;
  point.Index = -1;
  if (iRow >= 0 && iRow < fModel->NodeCount()) point.Index = fList->IndexOf(fModel->Node(iRow)->Item);
  if (point.Index < 0) point.Index = fList->GetCount();
  if (iMode == TDropMode::Below) ++point.Index;
  return point;
}

TInsertionPoint TBaseListTreeView::GetCurrentInsertionPoint() {
  const QModelIndex current = currentIndex();
  return GetInsertionPoint(current.isValid() ? current.row() : -1, TDropMode::Above);
}

void TBaseListTreeView::BuildPopupMenu() {
  fPopupMenu = new QMenu(this);
  fMIDelete = fPopupMenu->addAction(QString::fromStdString(Translate("Delete")));
  fMIDelete->setShortcut(QKeySequence(Qt::Key_Delete));
  fMIDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  addAction(fMIDelete);
  QObject::connect(fMIDelete, &QAction::triggered, this, [this] {
    if (!fReadOnly) DeleteSelected();
  });
  QObject::connect(fPopupMenu, &QMenu::aboutToShow, this, [this] { UpdatePopupMenu(); });
}

void TBaseListTreeView::UpdatePopupMenu() {
  fMIDelete->setVisible(!fReadOnly);
  fMIDelete->setEnabled(!fReadOnly && selectionModel()->hasSelection());
}

void TBaseListTreeView::contextMenuEvent(QContextMenuEvent* iEvent) { fPopupMenu->popup(iEvent->globalPos()); }

// ---------------------------------------------------------------------------
// TObservableListTreeView

void TObservableListTreeView::AssignList(const TRef<IBaseList>& iList) {
  TBaseListTreeView::AssignList(iList);
  fObservableList = Supports<IObservableList>(iList);
}

void TObservableListTreeView::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseListTreeView::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  const bool itemChange = type == fListItemChangeMessage;
  if (!fObservableList || (!itemChange && type != fMetadataChangeMessage) || iMessage->GetDataCount() < 1) return;
  TRef<IInterface> item;
  int row = -1;
  {
    TReadScope<IObservableList> lock(fObservableList.get());
    TRef<IObservable> found = fObservableList->FindByID(TObjectID(iMessage->GetData(0).AsInt64()));
    if (!found) return;
    for (int r = 0; r < fModel->NodeCount(); ++r) {
      const TListNode& node = *fModel->Node(r);
      if (IsItemNode(node) && Supports<IObservable>(node.Item).get() == found.get()) {
        row = r;
        item = node.Item;
        break;
      }
    }
  }
  if (row < 0) return;
  if (itemChange)
    ListItemChanged(item, row);
  else
    MetadataChanged(item, row);
}

void TObservableListTreeView::ListItemChanged(const TRef<IInterface>&, int iRow) { fModel->RowChanged(iRow); }

}  // namespace tessaron
