// The tree of every configured database: each database is a root node and
// fills its own levels below it when the user expands a node (folders,
// categories, hour playlists, finally playable items).  Children live only
// while their parent is expanded: collapsing frees them and expanding asks
// the database again, so a level is never shown twice.  The root level
// follows the instance's database list, databases added while the program
// runs included, and each root node follows its database's state.
#pragma once

#include <QAbstractItemModel>
#include <QTreeView>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "gui/PersistentListTreeView.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/InstanceData.h"

class QMenu;
class QAction;

namespace tessaron {

class TGUIMessageQueue;
class TPngImageList;
class IPlaylist;
class IPlaylistItem;

// The shared 16-pixel database icons: an icon's index is its ordinal.
TESSARON_ENUM(TDatabaseIcon, "di", diFolder, diItem, diDisabled, diDatabase, diConnecting, diPlaylist, diArtists,
              diFolderRoot, diStorages, diScratchpadFolderRoot, diScratchpadUnsorted, diAttributes, diOriginalItem,
              diCustomizedItem, diForeignItem, diFixedTime, diTypes, diUnderrun, diEmpty);
// Filled at the first call from the icon store ("dbicon_" + the lower-case
// key of each value, in the enum's order).
const TPngImageList& DatabaseIcons();

// Node types the tree itself knows; the others belong to the databases.
constexpr uint8_t DatabaseRootNode = 0;
constexpr uint8_t DatabaseItemNode = 1;

class TDatabaseTreeModel;
struct TDatabaseTreeNode;
class TCollectedDatabaseTree;

class TDatabaseTreeView : public QTreeView, public IPersistentListDragSource {
 public:
  TDatabaseTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TDatabaseTreeView() override;

  // The tree as its databases see it (valid while the view lives).
  TRef<IDatabaseTree> GetDatabaseTree() const;
  // Clones of the items of the selected nodes and their loaded descendants,
  // in tree order, each item once; a new playlist at every call.  The items
  // come from their databases on a thread of their own whenever the
  // selection changes: until they are there the playlist is empty, and the
  // window never waits for a database.
  TRef<IPlaylist> GetSelection();
  // Whether the selection's items are still on their way.
  bool IsFetchingSelection() const noexcept { return !fSelection; }
  // Calls iUse with GetSelection once the selection's items are there (at
  // once when they are).  One use waits at a time: a newer one replaces it,
  // and a change of the selection drops it.  A database that raised leaves
  // the use uncalled; its error goes to the system log and to the user.
  void WithSelection(std::function<void(const TRef<IPlaylist>&)> iUse);
  // The node's data (the invisible root: empty data).
  TDatabaseNodeData NodeData(const QModelIndex& iIndex) const;
  bool IsItemNode(const QModelIndex& iIndex) const { return NodeData(iIndex).NodeType == DatabaseItemNode; }
  bool IsRootNode(const QModelIndex& iIndex) const;
  // The root node of a database (invalid when it has none).
  QModelIndex RootNodeOf(const TRef<IDatabase>& iDatabase) const;
  // The icon of a node's first column.
  int ImageIndexOf(const QModelIndex& iIndex) const;
  // Collapses the focused node's parent and expands it again (nothing for a
  // root node or no focus): its level is read anew from the database, and
  // the focus goes back to the node when the level arrived.
  void ReloadFocusedLevel();
  // Whether a database is still filling an expanded node.  Its children
  // arrive later (a "Loading..." line until then); an error the database
  // raised takes the line's place and goes to the system log.
  bool IsLoading() const noexcept { return !fRunningLoads.empty(); }
  // The context menu and its actions (set up for the focused node when it opens).
  QMenu* PopupMenu() const noexcept { return fPopupMenu; }
  QAction* ConnectAction() const noexcept { return fMIConnect; }
  QAction* DisconnectAction() const noexcept { return fMIDisconnect; }
  QAction* CopyAction() const noexcept { return fMICopy; }
  void UpdatePopupMenu();
  // Whether a drag may start from the node: an item, or a node with an item
  // among its direct children.
  bool CanDragFrom(const QModelIndex& iIndex) const;

  // IPersistentListDragSource
  bool HasDragData(const TGUID& iGUID) override;
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>& iParent) override { return -1; }

 protected:
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void startDrag(Qt::DropActions iActions) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;

 private:
  friend class TDatabaseTreeModel;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  // The root level in line with the database list; new databases are observed.
  void SyncRootNodes();
  // The database-node rule: shown while enabled, expandable while connected.
  void ApplyDatabaseState(const QModelIndex& iRoot);
  // Starts filling an expanded node on a thread of its own.
  void LoadChildren(const QModelIndex& iIndex);
  void LoadDone(uint64_t iLoad, uint32_t iHandle, const std::string& iDatabaseCaption,
                const TRef<TCollectedDatabaseTree>& iTree, const std::string& iError);
  void ShowNoChildren(TDatabaseTreeNode* iNode);
  // The selection changed: its items are fetched anew.
  void SelectionChanged();
  // Starts reading the selection's items unless a read is running (that
  // one starts the next when it ends).
  void FetchSelection();
  void SelectionFetched(uint64_t iGeneration, std::vector<TRef<IPlaylistItem>> iItems, const std::string& iError);
  void ShowSelectionWait();
  void DragSelection();

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TDatabaseTreeModel* fModel;
  TRef<IDatabaseTree> fTreeAdapter;
  TRef<IDatabaseList> fDatabases;
  // The databases whose messages the queue receives.
  std::vector<TRef<IDatabase>> fObserved;
  // The selection's items once they are there (nil while they are fetched).
  TRef<IPlaylist> fSelection;
  uint64_t fSelectionGeneration = 0;
  bool fSelectionFetching = false;
  std::function<void(const TRef<IPlaylist>&)> fSelectionUse;
  // A drag began before the items were there: it starts when they come
  // while the button is still down.
  bool fDragWanted = false;
  QMenu* fPopupMenu;
  QAction* fMIConnect;
  QAction* fMIDisconnect;
  QAction* fMICopy;
  bool fLoading = false;
  uint64_t fLastLoad = 0;
  std::set<uint64_t> fRunningLoads;
  struct TPendingFocus {
    uint32_t Parent;
    std::string Caption, Data;
    int Row;
  };
  std::optional<TPendingFocus> fPendingFocus;
};

}  // namespace tessaron
