// The library browser of the database window: one database with its
// folders, artists, item types, attributes (values grouped by year, month
// and day for date kinds) and storages.  Each branch is read from the
// database when it is expanded and forgotten when it is collapsed, so an
// expansion always shows the present state.  Focusing a node sets the item
// list to that node's items.  Folders are created, renamed, moved (dragged
// onto another folder) and deleted here; items dragged from the item list
// onto a folder, "Unsorted" or a type change their folders or their type.
//
// GUI thread only.  A branch is read on a thread of its own: it shows
// "Loading..." until the database answered, and the error of a request
// that failed (logged in the system log too) in the answer's place.
// Folders are created, renamed, moved and deleted, items dropped on a node
// and folder properties read and stored on threads of their own too.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTreeWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "gui/BackgroundCall.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceServices.h"

class QDialogButtonBox;
class QLineEdit;

namespace tessaron {

class TDBItemTreeView;
class TDBFolderConfigForm;
class IProgressIndicator;

// The node kinds of the browser.
enum TDBBrowserNodeType : int {
  bntNone = 0,
  bntDatabase = 1,
  bntUnsorted = 3,
  bntFolderRoot = 4,
  bntFolder = 5,
  bntAttributeRoot = 101,
  bntAttribute = 102,
  bntAttributeValue = 103,
  bntStorageRoot = 104,
  bntStorage = 105,
  bntArtistRoot = 107,
  bntArtist = 109,
  bntTypeRoot = 110,
  bntType = 112,
  bntValueGroup = 113,
};

struct TDBBrowserNodeData {
  int NodeType = bntNone;
  int SubType = 0;
  std::string ID;
  std::string Caption;
  bool ExpectChildren = false;
  std::string AttributeName;
  std::string AttributeValue;
  std::string Prefix;
  // The running read of the node's children (0: none).
  uint64_t Load = 0;
};

class TDBBrowserTreeView : public QTreeWidget {
 public:
  TDBBrowserTreeView(QWidget* iOwner, TDBItemTreeView* iItemList, const TRef<IDBConnection>& iDatabase,
                     const TRef<IInstanceData>& iInstance);

  static TDBBrowserNodeData& Data(QTreeWidgetItem* iNode);
  QTreeWidgetItem* DatabaseRoot() const noexcept { return fDBRoot; }
  QTreeWidgetItem* FolderRoot() const noexcept { return fFolderRoot; }
  // The child of iParent with that caption (nil when none).
  static QTreeWidgetItem* ChildByCaption(QTreeWidgetItem* iParent, const std::string& iCaption);
  // Expands a node and answers it once its children were read (the
  // window's events go on meanwhile).
  QTreeWidgetItem* Expand(QTreeWidgetItem* iNode);
  // Whether a branch is still being read.
  bool IsLoading() const noexcept;
  // Focuses a node as a click does (the item list follows).
  void FocusNode(QTreeWidgetItem* iNode);

  int FocusedNodeType() const noexcept { return fFocusedNodeType; }
  const std::string& FocusedID() const noexcept { return fFocusedID; }
  const std::string& FocusedFolder() const noexcept { return fFocusedFolder; }
  const std::string& FocusedAttribute() const noexcept { return fFocusedAttribute; }
  const std::string& FocusedAttributeValue() const noexcept { return fFocusedAttributeValue; }
  // Forgets the focus without touching the item list (a search replaced it).
  void ClearFocusAndSelection();

  // A new folder under the focused folder (or at the top), opened for
  // renaming; deletes the focused folder.  The database answers on a
  // thread of its own, the tree follows its answer; an error becomes a
  // message.
  void NewFolder();
  void DeleteFolder();
  // Whether a folder is still being created, renamed or deleted.
  bool FolderRequestPending() const noexcept { return fFolderRequests > 0; }
  // Whether the focused folder has subfolders.
  bool FocusedFolderHasChildren();
  // A folder moved under another one (nil or the folder root: to the top);
  // false when the target is refused (itself, its parent, its subtree, a
  // folder still moving).  The database moves it on a thread of its own
  // (a folder request), the tree follows its answer.
  bool MoveFolder(QTreeWidgetItem* iFolder, QTreeWidgetItem* iTarget);
  // The item list's selected items dropped on a node (iCopy: Ctrl held).
  // The database changes them on a thread of its own, the item list
  // follows its answer; no other drop is taken meanwhile.
  void DropItems(QTreeWidgetItem* iTarget, bool iCopy);
  bool ItemDropPending() const noexcept { return fItemRequests > 0; }
  // Whether items may be dropped on a node.
  bool AcceptsItems(QTreeWidgetItem* iTarget) const;
  // The properties of the focused folder (opener and closer): read on a
  // thread of their own, then shown in a dialog (FolderConfigForm).
  void FolderProperties();
  bool FolderConfigPending() const noexcept { return fFolderConfigRequest.Pending(); }
  TDBFolderConfigForm* FolderConfigForm() const noexcept { return fFolderConfigForm; }

  IProgressIndicator* ProgressIndicator = nullptr;
  QAction* FolderPropertiesAction() const noexcept { return fMIFolderConfig; }

 protected:
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;

 private:
  QTreeWidgetItem* AddNode(QTreeWidgetItem* iParent, const TDBBrowserNodeData& iData, int iIcon, int iIndex = -1);
  // Starts reading a node's children (the levels that need no request are
  // made at once).
  void FillChildren(QTreeWidgetItem* iNode);
  void BuildChildren(QTreeWidgetItem* iNode, const TRef<IPersistentStorage>& iAnswer);
  void LoadDone(uint64_t iLoad, const TRef<IPersistentStorage>& iAnswer, const std::string& iError);
  void ShowLoadError(QTreeWidgetItem* iNode, const std::string& iError);
  void GroupValues(QTreeWidgetItem* iNode, std::vector<std::string>& ioValues, const std::string& iPattern,
                   int iNodeType, int iSubType, bool iExpect);
  void Collapsed(QTreeWidgetItem* iNode);
  void FocusChanged(QTreeWidgetItem* iNode);
  void Renamed(QTreeWidgetItem* iNode);
  bool DropTargetAccepts(QDropEvent* iEvent, QTreeWidgetItem* iTarget) const;
  TRef<IPersistentArray> SelectedItemIDs();
  // The folder node of an ID ("root": the "Folders" node; nil when not
  // shown).
  QTreeWidgetItem* FolderNode(const std::string& iID) const;
  void FolderCreated(const std::string& iParent, const std::string& iID);
  // Focuses the new folder under its parent (added when the branch read
  // lacks it) and opens it for renaming.
  void ShowNewFolder(QTreeWidgetItem* iParent, const std::string& iID);
  void FolderDeleted(const std::string& iID);
  void FolderMoved(const std::string& iID, const std::string& iTarget);

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TDBItemTreeView* fItemTreeView;
  TRef<IStandardAttributeList> fStandardAttributes;
  QTreeWidgetItem* fDBRoot = nullptr;
  QTreeWidgetItem* fFolderRoot = nullptr;
  int fFocusedNodeType = 0;
  std::string fFocusedID, fFocusedFolder, fFocusedAttribute, fFocusedAttributeValue;
  bool fFilling = false;
  QTreeWidgetItem* fDraggedFolder = nullptr;
  QAction* fMIFolderConfig = nullptr;
  uint64_t fLastLoad = 0;
  std::set<uint64_t> fRunningLoads;
  int fFolderRequests = 0;
  std::set<std::string> fMovingFolders;
  int fItemRequests = 0;
  TLatestRequest fFolderConfigRequest;
  QPointer<TDBFolderConfigForm> fFolderConfigForm;
  // A folder created whose parent's branch is being read: parent and ID.
  std::optional<std::pair<std::string, std::string>> fNewFolder;
};

// The opener and closer jingles of a folder (iValues: its settings as
// read).  OK stores them on a thread of its own: the dialog takes no input
// meanwhile and closes when the database stored them; after a failure it
// stays with them.
class TDBFolderConfigForm : public QDialog {
 public:
  TDBFolderConfigForm(QWidget* iOwner, const std::string& iFolderID, const TRef<IStrings>& iValues,
                      const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);
  void accept() override;
  void reject() override;
  bool Saving() const noexcept { return fSaving; }

  QLineEdit* edOpener = nullptr;
  QLineEdit* edCloser = nullptr;

 private:
  void SetSaving(bool iSaving);

  std::string fFolderID;
  TRef<IDBConnection> fDatabase;
  TRef<IStrings> fValues;
  QDialogButtonBox* fButtons = nullptr;
  bool fSaving = false;
};

}  // namespace tessaron
