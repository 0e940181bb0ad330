/*
 * Shows the configured databases as root nodes of a tree and reads each level from its database
 * when the user expands it. Filling a level and making the playlist items of the selection run on
 * background threads; the results return to the GUI thread, where a load number or a selection
 * generation tells whether they are still wanted. Nodes are known outside the model by handles,
 * which simply stop resolving when a node goes. Messages from the database list and the databases
 * keep the root nodes in step. While fLoading is set, the handlers of expansion and collapse stand
 * back, because the code itself is closing a node.
 */
#include "browsers/DatabaseTreeView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/BackgroundCall.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

// Built on the first call and kept until the program ends. The names are made in the order of
// TDatabaseIcon, so a value of that enum is also the index of its image; ImageIndexOf relies on
// this.
const TPngImageList& DatabaseIcons() {
  static const std::unique_ptr<TPngImageList> icons = [] {
    std::vector<std::string> names;
    for (size_t i = 0; i < TEnumTraits<TDatabaseIcon>::Count; ++i)
      names.push_back("dbicon_" + LowerCase(TEnum<TDatabaseIcon>::ToKey(TDatabaseIcon(i))));
    return CreatePngImageList(16, nullptr, names, false, false);
  }();
  return *icons;
}


// ---------------------------------------------------------------------------
// The model: a real tree of nodes, each with the handle its database knows
// it by.

struct TDatabaseTreeNode {
  TDatabaseNodeData Data;
  // Null only for the invisible root; top-level nodes point to that root.
  TDatabaseTreeNode* Parent = nullptr;
  // Owned by pointer, so a node keeps its address when siblings are inserted, moved or removed.
  // The handle map and the model indexes hold that address.
  std::vector<std::unique_ptr<TDatabaseTreeNode>> Children;
  // The node's key in the model's handle map; 0 is the invisible root.
  uint32_t Handle = 0;
  // Shown with an expander (the children come on expansion).
  bool HasChildrenMark = false;
  // A line of the tree's own: "Loading..." while the database fills the
  // parent, or the error it raised.
  bool Notice = false;
  // Goes with Notice and marks an error line, which gets a different icon from a line that waits.
  bool Failed = false;
  // The running fill of this node's children (0: none).
  uint64_t Load = 0;
};

// The Qt model over the node tree, with a caption and a duration column. Changes to a child list
// have to stand between the matching begin and end calls, or the view's indexes no longer fit. The
// handle map has to name exactly the nodes in the tree: Append enters them and Forget takes them
// out.
class TDatabaseTreeModel final : public QAbstractItemModel {
 public:
  explicit TDatabaseTreeModel(TDatabaseTreeView* iView) : QAbstractItemModel(iView), fView(iView) {
    fRoot.Handle = 0;
    // With the root in the map, handle 0 resolves like any other and adds at the top level.
    fHandles[0] = &fRoot;
  }

  // An invalid index stands for the root, as is usual in Qt models, so the result is not null.
  TDatabaseTreeNode* NodeOf(const QModelIndex& iIndex) const {
    return iIndex.isValid() ? static_cast<TDatabaseTreeNode*>(iIndex.internalPointer())
                            : const_cast<TDatabaseTreeNode*>(&fRoot);
  }
  // Null once the node has been removed; LoadDone learns this way that its level is gone.
  TDatabaseTreeNode* NodeOfHandle(uint32_t iHandle) const {
    auto it = fHandles.find(iHandle);
    return it == fHandles.end() ? nullptr : it->second;
  }
  // Searches the siblings for the row, since a stored one would go stale with each insertion or
  // move. The root and a null node give the invalid index.
  QModelIndex IndexOf(TDatabaseTreeNode* iNode, int iColumn = 0) const {
    if (!iNode || iNode == &fRoot || !iNode->Parent) return {};
    const auto& siblings = iNode->Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
      if (siblings[i].get() == iNode) return createIndex(int(i), iColumn, iNode);
    return {};
  }
  TDatabaseTreeNode& Root() { return fRoot; }

  // Appends a child; its handle.
  uint32_t Append(TDatabaseTreeNode* iParent, const TDatabaseNodeData& iData, int iRow = -1) {
    auto node = std::make_unique<TDatabaseTreeNode>();
    node->Data = iData;
    node->Parent = iParent;
    // Counted up from 1 and not given again when a node goes, so a late result cannot land in an
    // unrelated node.
    node->Handle = ++fLastHandle;
    // Other nodes: one that expects children gets the expander and none yet.
    node->HasChildrenMark = iData.ExpectChildren;
    // A negative row appends and one past the end is cut back: row 5 with two children becomes 2.
    const int row = iRow < 0 ? int(iParent->Children.size()) : std::min(iRow, int(iParent->Children.size()));
    beginInsertRows(IndexOf(iParent), row, row);
    fHandles[node->Handle] = node.get();
    iParent->Children.insert(iParent->Children.begin() + row, std::move(node));
    endInsertRows();
    return fLastHandle;
  }
  void RemoveChildren(TDatabaseTreeNode* iParent) {
    // An empty range must not be announced to the view.
    if (iParent->Children.empty()) return;
    beginRemoveRows(IndexOf(iParent), 0, int(iParent->Children.size()) - 1);
    // The handles go before the nodes do, or the map would keep pointers to destroyed nodes.
    for (auto& child : iParent->Children) Forget(*child);
    iParent->Children.clear();
    endRemoveRows();
  }
  void RemoveChild(TDatabaseTreeNode* iParent, int iRow) {
    beginRemoveRows(IndexOf(iParent), iRow, iRow);
    Forget(*iParent->Children[size_t(iRow)]);
    iParent->Children.erase(iParent->Children.begin() + iRow);
    endRemoveRows();
  }
  void MoveChild(TDatabaseTreeNode* iParent, int iFrom, int iTo) {
    if (iFrom == iTo) return;
    // iTo is the final row, but Qt wants the row to insert before, counted while the node is still
    // in its old place. Moving row 0 of A, B, C to row 2 therefore announces 3 and gives B, C, A;
    // moving row 2 to 0 announces 0.
    beginMoveRows(IndexOf(iParent), iFrom, iFrom, IndexOf(iParent), iTo > iFrom ? iTo + 1 : iTo);
    auto node = std::move(iParent->Children[size_t(iFrom)]);
    iParent->Children.erase(iParent->Children.begin() + iFrom);
    iParent->Children.insert(iParent->Children.begin() + iTo, std::move(node));
    endMoveRows();
  }
  void NodeChanged(TDatabaseTreeNode* iNode) {
    const QModelIndex first = IndexOf(iNode, 0);
    // Covers both columns of the row; the root has no index and sends nothing.
    if (first.isValid()) emit dataChanged(first, IndexOf(iNode, 1));
  }

  QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent = {}) const override {
    TDatabaseTreeNode* parent = NodeOf(iParent);
    if (!parent || iRow < 0 || iRow >= int(parent->Children.size()) || iColumn < 0 || iColumn > 1) return {};
    return createIndex(iRow, iColumn, parent->Children[size_t(iRow)].get());
  }
  QModelIndex parent(const QModelIndex& iIndex) const override {
    TDatabaseTreeNode* node = iIndex.isValid() ? NodeOf(iIndex) : nullptr;
    // For a top-level node the parent is the root, whose index is the invalid one that Qt expects
    // there.
    return node ? IndexOf(node->Parent) : QModelIndex();
  }
  int rowCount(const QModelIndex& iParent = {}) const override {
    // Only the first column has children, by the convention of Qt's tree models.
    if (iParent.isValid() && iParent.column() != 0) return 0;
    return int(NodeOf(iParent)->Children.size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 2; }
  bool hasChildren(const QModelIndex& iParent = {}) const override {
    TDatabaseTreeNode* node = NodeOf(iParent);
    // The mark gives an unread node its expander; opening it is what makes LoadChildren read the
    // level. The root goes by its actual children.
    return !node->Children.empty() || (iParent.isValid() && node->HasChildrenMark);
  }
  QVariant data(const QModelIndex& iIndex, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override {
    if (iOrientation != Qt::Horizontal) return {};
    if (iRole == Qt::DisplayRole) return QStr(Translate(iSection == 0 ? "Item" : "Duration"));
    if (iRole == Qt::TextAlignmentRole && iSection == 1) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override {
    if (!iIndex.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Judged by the row's first column, so a drag can start on the duration as well.
    if (fView->CanDragFrom(iIndex.siblingAtColumn(0))) result |= Qt::ItemIsDragEnabled;
    return result;
  }

 private:
  // Takes the handles of a whole subtree out of the map; destroying the nodes is left to the
  // caller.
  void Forget(TDatabaseTreeNode& iNode) {
    for (auto& child : iNode.Children) Forget(*child);
    fHandles.erase(iNode.Handle);
  }

  TDatabaseTreeView* fView;
  TDatabaseTreeNode fRoot;
  std::unordered_map<uint32_t, TDatabaseTreeNode*> fHandles;
  uint32_t fLastHandle = 0;
};

QVariant TDatabaseTreeModel::data(const QModelIndex& iIndex, int iRole) const {
  if (!iIndex.isValid()) return {};
  const TDatabaseTreeNode* node = NodeOf(iIndex);
  switch (iRole) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      if (iIndex.column() == 0) return QStr(node->Data.Caption);
      // A duration of zero or less leaves the cell empty.
      return node->Data.Duration > 0 ? QStr(FormatDuration("hh:n!n:ss", true, node->Data.Duration)) : QString();
    case Qt::DecorationRole: {
      if (iIndex.column() != 0) return {};
      const int image = fView->ImageIndexOf(iIndex);
      const TPngImageList& icons = DatabaseIcons();
      // No icon is drawn for an index of -1, one beyond the list or an image that is null.
      if (image < 0 || image >= icons.Count() || icons.Image(image).isNull()) return {};
      return QPixmap::fromImage(icons.Image(image));
    }
    case Qt::TextAlignmentRole:
      return iIndex.column() == 1 ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default: return {};
  }
}

// ---------------------------------------------------------------------------
// What the databases call: a counted object of its own, so that the view
// (owned by its Qt parent) can go while a database still holds it.

namespace {

class TDatabaseTreeAdapter final : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  explicit TDatabaseTreeAdapter(TDatabaseTreeModel* iModel) : fModel(iModel) {}
  // From here on AddNode raises and the data of any node is empty, as with an unknown handle.
  void Detach() { fModel = nullptr; }

  uint32_t AddNode(uint32_t iParent, const TDatabaseNodeData& iData) override {
    TDatabaseTreeNode* parent = fModel ? fModel->NodeOfHandle(iParent) : nullptr;
    // There is no place for a node without a parent, so this raises, while reading an unknown node
    // below just gives empty data.
    if (!parent) throw EListError("Invalid parent node.");
    return fModel->Append(parent, iData);
  }
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override {
    TDatabaseTreeNode* node = fModel ? fModel->NodeOfHandle(iNode) : nullptr;
    return node ? node->Data : TDatabaseNodeData();
  }
  std::string GetCaptionOfNode(uint32_t iNode) override { return GetDataOfNode(iNode).Caption; }

 private:
  TDatabaseTreeModel* fModel;
};

}  // namespace

// ---------------------------------------------------------------------------

TDatabaseTreeView::TDatabaseTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QTreeView(iOwner), fInstance(iInstance), fModel(new TDatabaseTreeModel(this)) {
  fTreeAdapter = TRef<IDatabaseTree>(MakeRef<TDatabaseTreeAdapter>(fModel).get());
  setModel(fModel);
  setHeaderHidden(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setUniformRowHeights(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setAcceptDrops(false);
  setIconSize(QSize(16, 16));
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::Stretch);
  header()->resizeSection(0, 190);
  header()->resizeSection(1, DurationColumnWidth(this, 1));

  fPopupMenu = new QMenu(this);
  fMIConnect = fPopupMenu->addAction(QStr(Translate("Connect")));
  fMIDisconnect = fPopupMenu->addAction(QStr(Translate("Disconnect")));
  fPopupMenu->addSeparator();
  fMICopy = fPopupMenu->addAction(QStr(Translate("Copy")));
  fMICopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
  fMICopy->setShortcutContext(Qt::WidgetShortcut);
  // A widget shortcut works only while a widget that holds the action has the focus, so the tree
  // needs the action as well as the menu.
  addAction(fMICopy);
  auto setActive = [this](bool iValue) {
    const TDatabaseNodeData data = NodeData(currentIndex());
    // Nodes below a root carry a database too, hence the test for a root node. The menu and icon
    // follow later, when the database reports its new state to ProcessMessage.
    if (IsRootNode(currentIndex()) && data.Database) data.Database->SetActive(iValue);
  };
  connect(fMIConnect, &QAction::triggered, this, [setActive] { setActive(true); });
  connect(fMIDisconnect, &QAction::triggered, this, [setActive] { setActive(false); });
  connect(fMICopy, &QAction::triggered, this, [this] {
    // The items may still be on their way; the copy is then made when they arrive, unless the
    // selection changes first.
    WithSelection([](const TRef<IPlaylist>& iSelection) {
      if (iSelection->GetCount() > 0) CopyPlaylistToClipboard(iSelection);
    });
  });

  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& iIndex) { LoadChildren(iIndex); });
  // Children exist only while their parent is expanded.
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& iIndex) {
    // Here the code closes the node itself and deals with its children on its own.
    if (fLoading) return;
    TDatabaseTreeNode* node = fModel->NodeOf(iIndex);
    if (node && node != &fModel->Root()) {
      // A fill still on its way is not wanted any more.
      node->Load = 0;
      fModel->RemoveChildren(node);
    }
  });
  // Has to come after setModel, which gives the view a new selection model.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    SelectionChanged();
    UpdatePopupMenu();
  });
  // The focus can move without a change of the selection, and Connect and Disconnect depend on the
  // focused node.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdatePopupMenu(); });

  // Made before SyncRootNodes, which registers this queue's handle with each database.
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TDatabaseTreeView");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  fDatabases = fInstance ? fInstance->GetDatabases() : TRef<IDatabaseList>();
  // Observed before the first reading of the list, so a change in between is not missed.
  if (fDatabases) fDatabases->AddObserver(fMessageQueue->GetHandle());
  SyncRootNodes();
  SelectionChanged();
  UpdatePopupMenu();
}

TDatabaseTreeView::~TDatabaseTreeView() {
  // The observers are removed while the queue still exists, since its handle identifies them. The
  // adapter is detached last: a database may keep it longer than the model, which goes with this
  // view.
  if (fDatabases) fDatabases->RemoveObserver(fMessageQueue->GetHandle());
  for (const TRef<IDatabase>& database : fObserved) database->RemoveObserver(fMessageQueue->GetHandle());
  fMessageQueue.reset();
  dynamic_cast<TDatabaseTreeAdapter*>(fTreeAdapter.get())->Detach();
}

TRef<IDatabaseTree> TDatabaseTreeView::GetDatabaseTree() const { return fTreeAdapter; }

TDatabaseNodeData TDatabaseTreeView::NodeData(const QModelIndex& iIndex) const {
  if (!iIndex.isValid()) return {};
  return fModel->NodeOf(iIndex)->Data;
}

bool TDatabaseTreeView::IsRootNode(const QModelIndex& iIndex) const {
  return iIndex.isValid() && !iIndex.parent().isValid();
}

// Compares the interface pointers; a database without a root node gives the invalid index.
QModelIndex TDatabaseTreeView::RootNodeOf(const TRef<IDatabase>& iDatabase) const {
  const auto& roots = fModel->Root().Children;
  for (size_t i = 0; i < roots.size(); ++i)
    if (roots[i]->Data.Database.get() == iDatabase.get()) return fModel->index(int(i), 0);
  return {};
}

int TDatabaseTreeView::ImageIndexOf(const QModelIndex& iIndex) const {
  // A notice gets its icon from its own flags, before the node type is looked at.
  if (iIndex.isValid())
    if (const TDatabaseTreeNode* node = fModel->NodeOf(iIndex); node->Notice)
      return node->Failed ? diDisabled : diConnecting;
  const TDatabaseNodeData data = NodeData(iIndex);
  switch (data.NodeType) {
    case DatabaseRootNode: {
      // The state is asked for on each call rather than stored, so a repaint is enough to show a
      // new one.
      const TDatabaseState state = data.Database ? data.Database->GetState() : dsDisconnected;
      return state == dsConnected ? diDatabase : (state == dsConnecting ? diConnecting : diDisabled);
    }
    case DatabaseItemNode: return diItem;
    // No icon; data() returns nothing for -1.
    case 4: return -1;
    case 5: return diFolderRoot;
    case 6: return diArtists;
    case 8: return diAttributes;
    case 12: return diTypes;
    default: return diFolder;
  }
}

void TDatabaseTreeView::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "LIST_CHANGE") {
    SyncRootNodes();
  } else if (type == "DATABASE_CHANGE" || type == "DATABASE_CONNECTED" || type == "DATABASE_DISCONNECTED") {
    // The connection's own messages too: its state may change without a
    // change of its settings.
    const auto& roots = fModel->Root().Children;
    for (size_t i = 0; i < roots.size(); ++i)
      if (roots[i]->Data.Database && roots[i]->Data.Database->GetObjectID() == iMessage->GetSender()) {
        // Caption, visibility, expander and loaded children all follow the database here,
        // whichever of the three messages came.
        ApplyDatabaseState(fModel->index(int(i), 0));
        break;
      }
    viewport()->update();
    UpdatePopupMenu();
  }
}

void TDatabaseTreeView::SyncRootNodes() {
  std::vector<TRef<IDatabase>> databases;
  if (fDatabases) {
    // Only the references are taken inside the read scope; observers and nodes are handled once
    // the list is free again.
    TReadScope read(*fDatabases);
    for (int32_t i = 0; i < fDatabases->GetCount(); ++i)
      if (TRef<IDatabase> database = fDatabases->GetItem(i)) databases.push_back(database);
  }
  // Every database in the list is observed, also those added later: a new
  // database's root node follows its state like the others.
  for (const TRef<IDatabase>& database : databases)
    if (std::none_of(fObserved.begin(), fObserved.end(), [&](const auto& d) { return d.get() == database.get(); })) {
      // fObserved remembers who has the handle, so no database gets it twice and the destructor
      // knows where to remove it.
      database->AddObserver(fMessageQueue->GetHandle());
      fObserved.push_back(database);
    }
  for (auto it = fObserved.begin(); it != fObserved.end();)
    if (std::none_of(databases.begin(), databases.end(), [&](const auto& d) { return d.get() == it->get(); })) {
      (*it)->RemoveObserver(fMessageQueue->GetHandle());
      it = fObserved.erase(it);
    } else {
      ++it;
    }
  // The root level in list order: nodes of databases that stay keep their
  // loaded levels and their expansion.
  TDatabaseTreeNode& root = fModel->Root();
  // Backwards, so a removal does not shift the rows still to be looked at.
  for (int i = int(root.Children.size()) - 1; i >= 0; --i) {
    IDatabase* database = root.Children[size_t(i)]->Data.Database.get();
    if (std::none_of(databases.begin(), databases.end(), [&](const auto& d) { return d.get() == database; }))
      fModel->RemoveChild(&root, i);
  }
  // After step i the rows 0 to i match the list, so the search can start at i. With the list A, B,
  // C and the rows C, A: A moves from row 1 to 0, B is inserted at row 1, and C is already at row
  // 2.
  for (size_t i = 0; i < databases.size(); ++i) {
    int found = -1;
    for (size_t j = i; j < root.Children.size(); ++j)
      if (root.Children[j]->Data.Database.get() == databases[i].get()) found = int(j);
    if (found >= 0) {
      fModel->MoveChild(&root, found, int(i));
      continue;
    }
    TDatabaseNodeData data;
    data.Database = databases[i];
    data.NodeType = DatabaseRootNode;
    data.Caption = databases[i]->GetCaption();
    fModel->Append(&root, data, int(i));
    // Comes after the insertion, because hiding a row needs the row to be in the view.
    ApplyDatabaseState(fModel->index(int(i), 0));
  }
}

void TDatabaseTreeView::ApplyDatabaseState(const QModelIndex& iRoot) {
  TDatabaseTreeNode* node = fModel->NodeOf(iRoot);
  if (!iRoot.isValid() || !node->Data.Database) return;
  const TRef<IDatabase>& database = node->Data.Database;
  node->Data.Caption = database->GetCaption();
  // A disabled database keeps its node and is only hidden, so the root rows still correspond to
  // the list.
  setRowHidden(iRoot.row(), QModelIndex(), !database->GetEnabled());
  const bool connected = database->GetState() == dsConnected;
  node->Data.ExpectChildren = connected;
  // A new connection brings the expander back even if an earlier reading found no children and
  // took it away.
  node->HasChildrenMark = connected;
  if (!connected) {
    // The collapse handler would also clear the children, but it runs only if the node was open.
    // So it is kept out, and the steps below do the work in both cases.
    fLoading = true;
    collapse(iRoot);
    fLoading = false;
    // A fill still running finds another number in LoadDone and is dropped.
    node->Load = 0;
    fModel->RemoveChildren(node);
  }
  fModel->NodeChanged(node);
}

// The tree a database fills on the loading thread: the nodes it adds, kept
// until the GUI thread puts them into the real tree.  Handle 0 is the node
// being filled.
class TCollectedDatabaseTree final : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  struct TEntry {
    // 0 for the node being filled, otherwise n for the entry at position n - 1.
    uint32_t Parent;
    TDatabaseNodeData Data;
  };
  explicit TCollectedDatabaseTree(const TDatabaseNodeData& iParent) : fParent(iParent) {}

  uint32_t AddNode(uint32_t iParent, const TDatabaseNodeData& iData) override {
    // Only 0 and handles already given are accepted: with two entries 0 to 2 pass and 3 raises. A
    // parent thus stands before its children, which LoadDone needs to add them in one pass.
    if (iParent > fEntries.size()) throw EListError("Invalid parent node.");
    fEntries.push_back({iParent, iData});
    // The size after adding is the handle, so the first entry gets 1.
    return uint32_t(fEntries.size());
  }
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override {
    if (iNode == 0) return fParent;
    return iNode <= fEntries.size() ? fEntries[iNode - 1].Data : TDatabaseNodeData();
  }
  std::string GetCaptionOfNode(uint32_t iNode) override { return GetDataOfNode(iNode).Caption; }
  const std::vector<TEntry>& Entries() const noexcept { return fEntries; }

 private:
  TDatabaseNodeData fParent;
  std::vector<TEntry> fEntries;
};

// Runs on each expansion: clears the level, shows a waiting line and starts the fill that LoadDone
// completes. The GUI thread does not wait for the database in between.
void TDatabaseTreeView::LoadChildren(const QModelIndex& iIndex) {
  if (fLoading || !iIndex.isValid()) return;
  TDatabaseTreeNode* node = fModel->NodeOf(iIndex);
  // Whatever was loaded goes first: the database fills the level anew.
  fModel->RemoveChildren(node);
  const TRef<IDatabase> database = node->Data.Database;
  if (!database || database->GetState() != dsConnected) {
    // Nothing can be read without a connection, so the node closes again and loses its expander.
    ShowNoChildren(node);
    return;
  }
  // The database answers on a thread of its own: a server that hangs keeps
  // this level loading, never the window.
  const uint64_t load = ++fLastLoad;
  // LoadDone compares this number. If fill 7 is running and the node is collapsed and expanded
  // again, the number goes to 0 and then 8; when 7 comes back it no longer matches and its
  // children are dropped.
  node->Load = load;
  // Keeps the number until the thread has answered, even if the node stopped wanting the result.
  fRunningLoads.insert(load);
  TDatabaseNodeData notice;
  notice.NodeType = 4;
  notice.Caption = Translate("Loading...");
  fModel->Append(node, notice);
  node->Children.back()->Notice = true;
  // Append announced the row before it was marked as a notice; this makes the view ask for its
  // icon again.
  fModel->NodeChanged(node->Children.back().get());
  // Handle, data and caption are copied because the node may be gone when the thread ends, and
  // because the thread must not touch the model.
  const uint32_t handle = node->Handle;
  const TDatabaseNodeData parentData = node->Data;
  const std::string caption = database->GetCaption();
  RunInBackground<TRef<TCollectedDatabaseTree>>(
      this, "DatabaseTreeLoad",
      [database, parentData] {
        TRef<TCollectedDatabaseTree> tree = MakeRef<TCollectedDatabaseTree>(parentData);
        // The database fills the thread's own collection, in which 0 stands for the expanded node.
        database->FillDatabaseTree(TRef<IDatabaseTree>(tree.get()), 0, parentData);
        return tree;
      },
      [this, load, handle, caption](TRef<TCollectedDatabaseTree> iTree, const std::string& iError) {
        LoadDone(load, handle, caption, iTree, iError);
      });
}

void TDatabaseTreeView::LoadDone(uint64_t iLoad, uint32_t iHandle, const std::string& iDatabaseCaption,
                                 const TRef<TCollectedDatabaseTree>& iTree, const std::string& iError) {
  // Done before any return below, so dropped fills are taken off as well.
  fRunningLoads.erase(iLoad);
  TDatabaseTreeNode* node = fModel->NodeOfHandle(iHandle);
  // The error is logged even when its node went meanwhile (a lost
  // connection collapses the database's node).
  if (!iError.empty())
    if (TRef<ILogger> logger = fInstance ? fInstance->GetLogger() : TRef<ILogger>())
      logger->SystemLog(lcError, FormatMessageText(Translate("Error reading %s: %s"), {iDatabaseCaption, iError}));
  // The node went, or was collapsed and expanded again meanwhile: a newer
  // load or none wants these children.
  if (!node || node->Load != iLoad) return;
  node->Load = 0;
  // Takes away the waiting line, the only child so far.
  fModel->RemoveChildren(node);
  if (!iError.empty()) {
    TDatabaseNodeData failed;
    failed.NodeType = 4;
    failed.Caption = FormatMessageText(Translate("Error: %s"), {iError});
    fModel->Append(node, failed);
    node->Children.back()->Notice = true;
    node->Children.back()->Failed = true;
    fModel->NodeChanged(node->Children.back().get());
  } else if (iTree) {
    // Handles of the collected tree to handles of this one.
    std::vector<uint32_t> handles{node->Handle};
    for (const TCollectedDatabaseTree::TEntry& entry : iTree->Entries()) {
      // Position n holds the real handle of collected node n, and position 0 the filled node. If
      // that is 5 and the waiting line took 6, a first entry with parent 0 goes below 5 as 7, and
      // a second with parent 1 goes below 7 as 8.
      TDatabaseTreeNode* parent = fModel->NodeOfHandle(handles[entry.Parent]);
      handles.push_back(parent ? fModel->Append(parent, entry.Data) : 0);
    }
  }
  // A level without children is closed again, so the node does not stand open over nothing.
  if (node->Children.empty()) ShowNoChildren(node);
  // A level other than the one being reloaded may arrive first; the wish then stays for its own.
  if (fPendingFocus && fPendingFocus->Parent == iHandle) {
    const TPendingFocus focus = *fPendingFocus;
    fPendingFocus.reset();
    const QModelIndex parent = fModel->IndexOf(node);
    for (size_t i = 0; i < node->Children.size(); ++i)
      if (!node->Children[i]->Notice && node->Children[i]->Data.Caption == focus.Caption &&
          node->Children[i]->Data.Data == focus.Data) {
        setCurrentIndex(fModel->index(int(i), 0, parent));
        return;
      }
    // The old node is gone, so its row is taken instead. A row past the end, such as 4 in a level
    // of three, leaves the focus where it is.
    if (focus.Row < int(node->Children.size())) setCurrentIndex(fModel->index(focus.Row, 0, parent));
  }
}

void TDatabaseTreeView::ShowNoChildren(TDatabaseTreeNode* iNode) {
  iNode->HasChildrenMark = false;
  // The collapse handler has nothing to do here: callers come only with an empty level.
  fLoading = true;
  collapse(fModel->IndexOf(iNode));
  fLoading = false;
  fModel->NodeChanged(iNode);
}

void TDatabaseTreeView::ReloadFocusedLevel() {
  const QModelIndex focused = currentIndex();
  // A root node has no parent node whose level could be read again.
  if (!focused.isValid() || !focused.parent().isValid()) return;
  const QModelIndex parent = focused.parent();
  const TDatabaseTreeNode* focusedNode = fModel->NodeOf(focused);
  // Copies, because the collapse below destroys the focused node.
  TPendingFocus focus{fModel->NodeOf(parent)->Handle, focusedNode->Data.Caption, focusedNode->Data.Data,
                      focused.row()};
  // Collapsing discards the children and expanding starts a new fill; the two signal handlers do
  // the actual work.
  collapse(parent);
  expand(parent);
  // The focus goes back to the node that was focused when the level came
  // again (else to its row).
  fPendingFocus = focus;
}

namespace {

// A selected item node: its database and its ID there.
struct TSelectedItem {
  // Holds a reference and an ID instead of a node, since the thread that makes the items must not
  // touch the tree.
  TRef<IDatabase> Database;
  std::string ID;
};

}  // namespace

void TDatabaseTreeView::SelectionChanged() {
  fSelection = nullptr;
  // A fetch still running carries the old number, by which SelectionFetched recognises it as
  // outdated.
  ++fSelectionGeneration;
  // The user moved on: what waited for the old selection is not wanted.
  fSelectionUse = nullptr;
  fDragWanted = false;
  FetchSelection();
}

void TDatabaseTreeView::FetchSelection() {
  // One fetch at a time. When the running one ends, SelectionFetched sees the newer generation and
  // calls this again, so several quick changes cost one further fetch, not one each.
  if (fSelectionFetching) return;
  // The item nodes of the selection in tree order, each once: a folder and
  // an item inside it selected together give that item once.
  std::vector<TSelectedItem> items;
  std::set<const TDatabaseTreeNode*> visited;
  std::function<void(const TDatabaseTreeNode*)> visit = [&](const TDatabaseTreeNode* iNode) {
    if (!visited.insert(iNode).second) return;
    if (iNode->Data.NodeType == DatabaseItemNode && iNode->Data.Database)
      items.push_back({iNode->Data.Database, iNode->Data.Data});
    // Only loaded children are visited: a collapsed folder has none and adds no items.
    for (const auto& child : iNode->Children) visit(child.get());
  };
  QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
  // In tree order, whatever order the user picked them in.
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
    return visualRect(a).top() < visualRect(b).top();
  });
  for (const QModelIndex& row : rows) visit(fModel->NodeOf(row));
  if (items.empty()) {
    // Nothing has to be asked for, so the empty selection is complete at once and a waiting
    // command is answered.
    SelectionFetched(fSelectionGeneration, {}, {});
    return;
  }
  // The databases answer on a thread of their own: a server that hangs
  // keeps the selection waiting, never the window.
  fSelectionFetching = true;
  ShowSelectionWait();
  const uint64_t generation = fSelectionGeneration;
  RunInBackground<std::vector<TRef<IPlaylistItem>>>(
      this, "DatabaseSelection",
      [items = std::move(items)] {
        std::vector<TRef<IPlaylistItem>> result;
        // An ID for which no item is made is left out, but one that raises ends the whole fetch
        // with an error.
        for (const TSelectedItem& item : items)
          if (TRef<IPlaylistItem> made = item.Database->CreatePlaylistItem(item.ID)) result.push_back(made);
        return result;
      },
      [this, generation](std::vector<TRef<IPlaylistItem>> iItems, const std::string& iError) {
        // Has to be cleared first: SelectionFetched may call FetchSelection, which returns at once
        // while this is set.
        fSelectionFetching = false;
        SelectionFetched(generation, std::move(iItems), iError);
      });
}

void TDatabaseTreeView::SelectionFetched(uint64_t iGeneration, std::vector<TRef<IPlaylistItem>> iItems,
                                         const std::string& iError) {
  if (iGeneration != fSelectionGeneration) {
    // The selection changed meanwhile: its own items are read now.
    FetchSelection();
    return;
  }
  // The command and the drag wish are taken out before they run, so each is used once even if it
  // leads back to the selection.
  std::function<void(const TRef<IPlaylist>&)> use = std::move(fSelectionUse);
  fSelectionUse = nullptr;
  const bool drag = std::exchange(fDragWanted, false);
  if (!iError.empty()) {
    // The selection is empty rather than part of what the user chose; the
    // next change of the selection tries again.
    fSelection = CreateTemporaryPlaylist(fInstance);
    ShowSelectionWait();
    const std::string message = FormatMessageText(Translate("Error reading the selected items: %s"), {iError});
    if (TRef<ILogger> logger = fInstance ? fInstance->GetLogger() : TRef<ILogger>())
      logger->SystemLog(lcError, message);
    // The user waits for an answer only when a command or drag asked.
    if (use || drag) ShowErrorMessage(message);
    return;
  }
  TRef<IPlaylist> cache = CreateTemporaryPlaylist(fInstance);
  for (const TRef<IPlaylistItem>& item : iItems) cache->Add(TRef<IInterface>(item.get()));
  fSelection = cache;
  ShowSelectionWait();
  // The command gets a clone, so what it does to the list leaves the stored selection alone.
  if (use) use(GetSelection());
  // The user may have let go of the button while the items were on their way; a drag started then
  // would have no button to end it.
  if (drag && (QGuiApplication::mouseButtons() & Qt::LeftButton)) DragSelection();
}

void TDatabaseTreeView::ShowSelectionWait() {
  // Only a command or drag that waits makes the user wait.
  if (fSelectionFetching && (fSelectionUse || fDragWanted))
    viewport()->setCursor(Qt::BusyCursor);
  else
    viewport()->unsetCursor();
}

void TDatabaseTreeView::WithSelection(std::function<void(const TRef<IPlaylist>&)> iUse) {
  // A null fSelection means the items are still on their way; an empty selection is a list without
  // items and is used at once.
  if (fSelection) {
    iUse(GetSelection());
    return;
  }
  // There is one place for a waiting command, so a newer one replaces it.
  fSelectionUse = std::move(iUse);
  ShowSelectionWait();
}

TRef<IPlaylist> TDatabaseTreeView::GetSelection() {
  // While the items are on their way this looks like an empty selection. Commands that must tell
  // the two apart go through WithSelection.
  if (!fSelection) return CreateTemporaryPlaylist(fInstance);
  return Supports<IPlaylist>(fSelection->Clone(true));
}

bool TDatabaseTreeView::CanDragFrom(const QModelIndex& iIndex) const {
  if (!iIndex.isValid()) return false;
  const TDatabaseTreeNode* node = fModel->NodeOf(iIndex);
  if (node->Data.NodeType == DatabaseItemNode) return true;
  // A folder can be dragged if an item stands directly below it among the loaded children; deeper
  // levels are not looked at.
  return std::any_of(node->Children.begin(), node->Children.end(),
                     [](const auto& child) { return child->Data.NodeType == DatabaseItemNode; });
}

bool TDatabaseTreeView::HasDragData(const TGUID& iGUID) {
  // Also false while the items are being fetched, since GetSelection is empty until then.
  return iGUID == IPlaylist::IID && GetSelection()->GetCount() > 0;
}

TRef<IPersistentList> TDatabaseTreeView::GetDragData(const TGUID& iGUID) {
  if (iGUID != IPlaylist::IID) throw EMessage("Invalid data type");
  return TRef<IPersistentList>(GetSelection().get());
}

void TDatabaseTreeView::UpdatePopupMenu() {
  const QModelIndex focused = currentIndex();
  const bool root = IsRootNode(focused);
  const TDatabaseState state =
      root && NodeData(focused).Database ? NodeData(focused).Database->GetState() : dsDisconnected;
  fMIConnect->setVisible(root && state == dsDisconnected);
  // Offered while connecting too, so in that state Disconnect is shown and Connect is not.
  fMIDisconnect->setVisible(root && state != dsDisconnected);
  bool anyItem = false;
  // Looks at the selected rows themselves and does not wait for the fetched items.
  for (const QModelIndex& row : selectionModel()->selectedRows(0)) anyItem = anyItem || IsItemNode(row);
  fMICopy->setEnabled(anyItem);
}

void TDatabaseTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  UpdatePopupMenu();
  fPopupMenu->popup(iEvent->globalPos());
}

void TDatabaseTreeView::startDrag(Qt::DropActions) {
  if (!CanDragFrom(currentIndex())) return;
  if (!fSelection) {
    // The drag is put off: SelectionFetched starts it when the items are there and the left button
    // is still down.
    fDragWanted = true;
    ShowSelectionWait();
    return;
  }
  DragSelection();
}

void TDatabaseTreeView::DragSelection() {
  TRef<IPlaylist> selection = GetSelection();
  if (selection->GetCount() == 0) return;
  // Made on the heap without a delete, because Qt disposes of the drag object itself once the drag
  // is over.
  auto* drag = new QDrag(this);
  drag->setMimeData(CreateListMimeData(TRef<IPersistentList>(selection.get())));
  // Returns only after the drop or its cancellation.
  drag->exec(TPersistentListTreeView::DragActions(), Qt::CopyAction);
}

// The tree is a source of drags and takes no drops.
void TDatabaseTreeView::dragEnterEvent(QDragEnterEvent* iEvent) { iEvent->ignore(); }

void TDatabaseTreeView::dragMoveEvent(QDragMoveEvent* iEvent) { iEvent->ignore(); }

}  // namespace tessaron
