/*
 * Shows a database as a tree of folders, artists, types, attributes and storages, and turns the
 * focused node into the query of the item list beside it. Expanding a node fills its branch,
 * mostly from a request on a worker, and collapsing it drops the children again, except in value
 * groups. Requests are answered later, when nodes may be gone, so answers find their node by load
 * number or folder ID and not by pointer. While the code itself changes the tree, fFilling is set,
 * so that the signals of those changes are not taken for actions of the user. Dropped items and
 * folders go to the database first; list and tree follow its answer.
 */
#include "dbgui/DBBrowserTree.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "browsers/DatabaseTreeView.h"
#include "dbgui/DBItemList.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "gui/BackgroundCall.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// The node's data lives in the item itself.
class TDBBrowserNode : public QTreeWidgetItem {
 public:
  TDBBrowserNodeData Data;
};

// An index outside the icon list gives an empty icon, so the node is still shown, with its caption
// alone.
QIcon BrowserIcon(int iIndex) {
  const TPngImageList& icons = DatabaseIcons();
  if (iIndex < 0 || iIndex >= icons.Count()) return {};
  return QIcon(QPixmap::fromImage(icons.Image(iIndex)));
}

TRef<IStrings> BrowserParameters(std::initializer_list<std::pair<std::string, std::string>> iValues) {
  TRef<IStrings> result(new TStringsAdapter());
  for (const auto& [name, value] : iValues) result->SetValue(name, value);
  return result;
}

// The answer's list; "Invalid answer" for any other answer.
TRef<IPersistentArray> AnswerArray(const TRef<IPersistentStorage>& iAnswer) {
  // No answer at all and an answer that is not a list end the same way, with an exception that
  // LoadDone turns into an error node in the branch.
  TRef<IPersistentArray> list = iAnswer ? iAnswer->AsArray() : TRef<IPersistentArray>();
  if (!list) throw EMessage(Translate("Invalid answer"));
  return list;
}

// Unlike AnswerArray this does not raise for a missing answer or one that is not a list: the
// result is empty, and the branch then shows no children and loses its expand sign.
std::vector<std::string> BrowserStrings(const TRef<IPersistentStorage>& iAnswer) {
  std::vector<std::string> result;
  TRef<IPersistentArray> list = iAnswer ? iAnswer->AsArray() : TRef<IPersistentArray>();
  if (list)
    for (int32_t i = 0; i < list->GetCount(); ++i) result.push_back(list->GetItem(i)->AsString()->GetValue());
  return result;
}

}  // namespace

// Only the database node is made here; its branches come with its first expansion. The handlers
// for expanding and editing leave at once while fFilling is set, and FocusChanged makes the same
// test itself.
TDBBrowserTreeView::TDBBrowserTreeView(QWidget* iOwner, TDBItemTreeView* iItemList,
                                       const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance)
    : QTreeWidget(iOwner), fInstance(iInstance), fDatabase(iDatabase), fItemTreeView(iItemList) {
  setObjectName("DBBrowserTreeView");
  setColumnCount(1);
  setHeaderLabels({QStr(Translate("Item"))});
  header()->setStretchLastSection(true);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // The tree keeps its own clone of the attribute list. The pointer can stay null, so
  // BuildChildren tests it before looking up an attribute.
  if (TRef<IStandardAttributeList> attributes = iInstance->GetStandardAttributes())
    fStandardAttributes = Supports<IStandardAttributeList>(attributes->Clone());
  TDBBrowserNodeData root;
  root.NodeType = bntDatabase;
  root.Caption = iDatabase->GetCaption();
  root.ExpectChildren = true;
  fDBRoot = AddNode(nullptr, root, diDatabase);
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* iNode) {
    if (fFilling) return;
    RunGUICommand([&] { FillChildren(iNode); });
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* iNode) { Collapsed(iNode); });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* iNode, QTreeWidgetItem*) {
    RunGUICommand([&] { FocusChanged(iNode); });
  });
  // This signal comes for changes made by code as well as for the user's editing, and Renamed
  // would send a request for them. Whoever sets a node's text in code must therefore set fFilling
  // around it.
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* iNode, int) {
    if (fFilling) return;
    RunGUICommand([&] { Renamed(iNode); });
  });
  fMIFolderConfig = new QAction(QStr(Translate("Folder Properties")), this);
  connect(fMIFolderConfig, &QAction::triggered, this, [this] { RunGUICommand([this] { FolderProperties(); }); });
}

// The cast is unchecked, so each item put into this tree has to be a TDBBrowserNode, as AddNode
// makes them. For a null node the result is one shared static that is reset on each call: it reads
// as a node without type, and anything written to it is lost. The reference for a real node points
// into the item and ends with it.
TDBBrowserNodeData& TDBBrowserTreeView::Data(QTreeWidgetItem* iNode) {
  static TDBBrowserNodeData none;
  none = TDBBrowserNodeData();
  return iNode ? static_cast<TDBBrowserNode*>(iNode)->Data : none;
}

// An iIndex below zero appends and any other inserts at that place; a null iParent makes a top
// level node, for which the index is not used. Ownership goes to the tree.
QTreeWidgetItem* TDBBrowserTreeView::AddNode(QTreeWidgetItem* iParent, const TDBBrowserNodeData& iData, int iIcon,
                                             int iIndex) {
  auto* node = new TDBBrowserNode();
  node->Data = iData;
  // The old value is put back at the end instead of false, because BuildChildren calls this with
  // the guard already set and needs it to stay set between its nodes.
  const bool old = fFilling;
  fFilling = true;
  node->setText(0, QStr(iData.Caption));
  node->setIcon(0, BrowserIcon(iIcon));
  node->setChildIndicatorPolicy(iData.ExpectChildren ? QTreeWidgetItem::ShowIndicator
                                                     : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  // The drop flag only makes the node a possible target; whether a given drag may land on it is
  // decided in DropTargetAccepts. Editing in place is offered for folders alone, and only from the
  // folder manager level up.
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (iData.NodeType == bntFolder) {
    flags |= Qt::ItemIsDragEnabled;
    if (fDatabase->GetUserLevel() >= ulFolderManager) flags |= Qt::ItemIsEditable;
  }
  if (iData.NodeType == bntFolder || iData.NodeType == bntFolderRoot || iData.NodeType == bntUnsorted ||
      iData.NodeType == bntType)
    flags |= Qt::ItemIsDropEnabled;
  node->setFlags(flags);
  if (!iParent)
    addTopLevelItem(node);
  else if (iIndex >= 0)
    iParent->insertChild(iIndex, node);
  else
    iParent->addChild(node);
  fFilling = old;
  return node;
}

// Looks at the direct children only and compares the stored caption exactly, including case.
QTreeWidgetItem* TDBBrowserTreeView::ChildByCaption(QTreeWidgetItem* iParent, const std::string& iCaption) {
  if (!iParent) return nullptr;
  for (int i = 0; i < iParent->childCount(); ++i)
    if (Data(iParent->child(i)).Caption == iCaption) return iParent->child(i);
  return nullptr;
}

// Opens the node and returns when its children are there. expandItem leads to FillChildren through
// the signal, which leaves the load number in the node if a request was needed; branches built
// without a request have 0 and do not wait. A node already open but still loading is waited for
// too. The wait ends even if the branch is collapsed meanwhile, since LoadDone takes the number
// out of fRunningLoads before it looks for the node.
QTreeWidgetItem* TDBBrowserTreeView::Expand(QTreeWidgetItem* iNode) {
  if (iNode && !iNode->isExpanded()) expandItem(iNode);
  // The caller wants the children: the window's events go on meanwhile.
  const uint64_t load = iNode ? Data(iNode).Load : 0;
  while (load != 0 && fRunningLoads.count(load) > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return iNode;
}

void TDBBrowserTreeView::FocusNode(QTreeWidgetItem* iNode) {
  setCurrentItem(iNode);
  if (iNode) scrollToItem(iNode);
}

// Moves the values matching iPattern out of ioValues into child nodes and leaves the others in it.
// The pattern needs two groups: the first becomes the prefix for the next level's request, the
// second the caption. With the year pattern, "2024-03-15" gives the prefix "2024-" and the caption
// "2024"; "2024-07-01" then finds that caption among the children and adds nothing.
void TDBBrowserTreeView::GroupValues(QTreeWidgetItem* iNode, std::vector<std::string>& ioValues,
                                     const std::string& iPattern, int iNodeType, int iSubType, bool iExpect) {
  TTessaronRegExpr re(iPattern);
  const TDBBrowserNodeData parent = Data(iNode);
  const std::string attribute = parent.NodeType == bntAttribute ? parent.Caption : parent.AttributeName;
  std::vector<std::string> kept;
  for (const std::string& value : ioValues) {
    if (!re.Exec(value)) {
      kept.push_back(value);
      continue;
    }
    const std::string prefix = re.Match(1);
    const std::string caption = re.Match(2);
    if (!ChildByCaption(iNode, caption)) {
      TDBBrowserNodeData d;
      d.NodeType = iNodeType;
      d.SubType = iSubType;
      d.Caption = caption;
      d.Prefix = prefix;
      d.AttributeName = attribute;
      d.ExpectChildren = iExpect;
      if (iNodeType == bntAttributeValue) d.AttributeValue = value;
      // Each new group goes first: ascending values give descending groups.
      AddNode(iNode, d, diFolder, 0);
    }
  }
  ioValues = std::move(kept);
}

// Does nothing for a node that has children, and the "Loading..." notice counts as one, so opening
// a branch twice does not start a second request. Node types without a URL, such as the database
// node and the type root, are built at once without asking the database.
void TDBBrowserTreeView::FillChildren(QTreeWidgetItem* iNode) {
  if (!iNode || iNode->childCount() > 0) return;
  TDBBrowserNodeData& d = Data(iNode);
  if (!d.ExpectChildren) return;
  std::string url;
  TRef<IStrings> parameters;
  switch (d.NodeType) {
    case bntFolderRoot:
    case bntFolder:
      url = "/folders/";
      parameters = BrowserParameters({{"parent", d.NodeType == bntFolderRoot ? "root" : d.ID}});
      break;
    case bntArtistRoot: url = "/artists/"; break;
    case bntAttributeRoot: url = "/attributes/"; break;
    case bntAttribute:
    case bntValueGroup:
      url = "/attributevalues/";
      parameters = BrowserParameters({{"attribute", d.NodeType == bntAttribute ? d.Caption : d.AttributeName}});
      if (d.NodeType == bntValueGroup) parameters->SetValue("prefix", d.Prefix);
      break;
    case bntStorageRoot: url = "/storages/"; break;
    default: break;
  }
  if (url.empty()) {
    BuildChildren(iNode, nullptr);
    return;
  }
  // The database answers on a thread of its own: a server that hangs keeps
  // this branch loading, never the window.
  const uint64_t load = ++fLastLoad;
  // The number ties the answer to this branch: the node holds the number it waits for, and
  // fRunningLoads holds the requests still under way. If load 5 is started, the branch collapsed
  // and opened again as load 6, the node carries 6 and the answer of 5 finds no node.
  d.Load = load;
  fRunningLoads.insert(load);
  TDBBrowserNodeData notice;
  notice.NodeType = bntNone;
  notice.Caption = Translate("Loading...");
  AddNode(iNode, notice, diConnecting);
  // The worker gets copies of the database reference, the URL and the parameters and does not
  // touch the tree. The second function brings only the number back, because the node may be
  // deleted before the answer comes.
  RunInBackground<TRef<IPersistentStorage>>(
      this, "DBBrowserTreeLoad",
      [database = fDatabase, url, parameters] { return database->ProcessRequest("GET", url, nullptr, parameters); },
      [this, load](TRef<IPersistentStorage> iAnswer, const std::string& iError) { LoadDone(load, iAnswer, iError); });
}

bool TDBBrowserTreeView::IsLoading() const noexcept { return !fRunningLoads.empty(); }

namespace {

// Searches iNode and everything below it, depth first. iNode must not be null, and iLoad must not
// be 0, which is what nodes that are not loading carry.
QTreeWidgetItem* NodeOfLoad(QTreeWidgetItem* iNode, uint64_t iLoad) {
  if (TDBBrowserTreeView::Data(iNode).Load == iLoad) return iNode;
  for (int i = 0; i < iNode->childCount(); ++i)
    if (QTreeWidgetItem* found = NodeOfLoad(iNode->child(i), iLoad)) return found;
  return nullptr;
}

}  // namespace

void TDBBrowserTreeView::LoadDone(uint64_t iLoad, const TRef<IPersistentStorage>& iAnswer, const std::string& iError) {
  fRunningLoads.erase(iLoad);
  // The node went, or was collapsed meanwhile: nobody waits for the answer.
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; i < topLevelItemCount() && !node; ++i) node = NodeOfLoad(topLevelItem(i), iLoad);
  if (!node) return;
  // Cleared before the branch is built, so that the node counts as loaded for FolderCreated and
  // FolderMoved, which put folders directly only into a branch that is not loading.
  Data(node).Load = 0;
  const bool old = fFilling;
  fFilling = true;
  // Removes the "Loading..." notice. If the user had focused it, its deletion moves the focus, and
  // the guard keeps that from changing the item list.
  for (QTreeWidgetItem* child : node->takeChildren()) delete child;
  fFilling = old;
  if (iError.empty()) {
    try {
      BuildChildren(node, iAnswer);
      // A folder created while its parent's branch was closed or loading waits in fNewFolder. It
      // is taken out before it is shown, so it is focused once, and only when the branch that has
      // just come is its parent's.
      if (fNewFolder && FolderNode(fNewFolder->first) == node) {
        const std::string id = std::exchange(fNewFolder, std::nullopt)->second;
        ShowNewFolder(node, id);
      }
      return;
    } catch (const std::exception& e) {
      // An answer of an unexpected form: shown as the request's error.
      for (QTreeWidgetItem* child : node->takeChildren()) delete child;
      ShowLoadError(node, e.what());
      return;
    }
  }
  ShowLoadError(node, iError);
}

// The error stands in the branch as a child node without type. As FillChildren skips a node with
// children, the request is made again only after the branch was collapsed and opened once more.
void TDBBrowserTreeView::ShowLoadError(QTreeWidgetItem* iNode, const std::string& iError) {
  LogTo(fInstance, lcError, FormatMessageText(Translate("Error reading %s: %s"), {Data(iNode).Caption, iError}));
  TDBBrowserNodeData failed;
  failed.NodeType = bntNone;
  failed.Caption = FormatMessageText(Translate("Error: %s"), {iError});
  AddNode(iNode, failed, diDisabled);
}

// Adds the children that belong to the type of iNode; iAnswer is null for the types that need no
// request. The node must be empty when this is called, so LoadDone removes the notice first. An
// exception can leave part of the children behind, and LoadDone deletes those.
void TDBBrowserTreeView::BuildChildren(QTreeWidgetItem* iNode, const TRef<IPersistentStorage>& iAnswer) {
  const TDBBrowserNodeData d = Data(iNode);
  const bool old = fFilling;
  fFilling = true;
  // A destructor puts the flag back because AnswerArray and the reading of the entries can raise;
  // a guard left set would make the tree ignore every later expansion, focus change and renaming.
  struct TRestore {
    bool& Flag;
    bool Old;
    ~TRestore() { Flag = Old; }
  } restore{fFilling, old};
  const auto node = [](int iType, const std::string& iCaption, bool iExpect, const std::string& iID = {}) {
    TDBBrowserNodeData n;
    n.NodeType = iType;
    n.Caption = iCaption;
    n.ExpectChildren = iExpect;
    n.ID = iID;
    return n;
  };
  switch (d.NodeType) {
    case bntDatabase:
      // Kept as the starting point of FolderNode. It is valid only while the database node has its
      // children; Collapsed clears it when they go.
      fFolderRoot = AddNode(iNode, node(bntFolderRoot, Translate("Folders"), true), diFolderRoot);
      AddNode(iNode, node(bntArtistRoot, Translate("Artists"), true), diArtists);
      AddNode(iNode, node(bntTypeRoot, Translate("Types"), true), diTypes);
      AddNode(iNode, node(bntAttributeRoot, Translate("Attributes"), true), diAttributes);
      AddNode(iNode, node(bntStorageRoot, Translate("Storages"), true), diStorages);
      break;
    case bntFolderRoot:
    case bntFolder: {
      TRef<IPersistentArray> list = AnswerArray(iAnswer);
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        TRef<IPersistentObject> o = list->GetItem(i)->AsObject();
        // The subfolder count decides only whether the expand sign is shown; the subfolders
        // themselves are read when this folder is opened.
        AddNode(iNode,
                node(bntFolder, o->FindString("Name", ""), o->FindNumber("SubfolderCount", 0) != 0,
                     o->FindString("_id", "")),
                diFolder);
      }
      if (d.NodeType == bntFolderRoot) AddNode(iNode, node(bntUnsorted, Translate("Unsorted"), false), diFolder);
      break;
    }
    case bntArtistRoot:
      for (const std::string& artist : BrowserStrings(iAnswer))
        AddNode(iNode, node(bntArtist, artist, false), diFolder);
      break;
    case bntTypeRoot:
      // The number of the type is stored as the node's ID and read back with std::stoi in
      // FocusChanged and DropItems. The loop ends at the first number above 0 that has no key, so
      // the types have to be numbered without gaps to be listed completely.
      for (int t = 0; t <= 30; ++t) {
        const std::string caption =
            t == 0 ? Translate("(not set)") : TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t));
        if (t > 0 && TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t)).empty()) break;
        AddNode(iNode, node(bntType, caption, false, std::to_string(t)), diFolder);
      }
      break;
    case bntAttributeRoot:
      for (const std::string& name : BrowserStrings(iAnswer))
        AddNode(iNode, node(bntAttribute, name, true), diFolder);
      break;
    case bntAttribute:
    case bntValueGroup: {
      const std::string attribute = d.NodeType == bntAttribute ? d.Caption : d.AttributeName;
      std::vector<std::string> values = BrowserStrings(iAnswer);
      if (d.NodeType == bntAttribute) {
        TRef<IStandardAttribute> standard = fStandardAttributes ? fStandardAttributes->FindByName(attribute) : nullptr;
        const TAttributeKind kind = standard ? standard->GetKind() : TAttributeKind(0);
        // Dates and times are nested by year, month and day, and SubType tells which step a
        // group's own children take. What does not match the pattern stays in the list and is
        // added below as a plain value.
        if (kind == akDate)
          GroupValues(iNode, values, "^((\\d\\d\\d\\d)-)\\d\\d-\\d\\d$", bntValueGroup, 0, true);
        else if (kind == akDateTime)
          GroupValues(iNode, values, "^((\\d\\d\\d\\d)-)\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$", bntValueGroup, 2, true);
        for (const std::string& value : values) {
          TDBBrowserNodeData v = node(bntAttributeValue, value, false);
          v.AttributeName = attribute;
          v.AttributeValue = value;
          AddNode(iNode, v, diFolder);
        }
      } else {
        // The prefix goes into the pattern as it is: it was made of digits
        // and separators by the step above.
        const std::string& p = d.Prefix;
        switch (d.SubType) {
          // Continues a date: below "2024" the prefix "2024-" turns "2024-03-15" into the group
          // "2024-03" with the prefix "2024-03-". Opening that takes case 1, where both pattern
          // groups cover the whole text, and the day "2024-03-15" becomes a value node without
          // children.
          case 0: GroupValues(iNode, values, "^((" + p + "\\d\\d)-)\\d\\d$", bntValueGroup, 1, true); break;
          case 1: GroupValues(iNode, values, "^((" + p + "\\d\\d))$", bntAttributeValue, 0, false); break;
          // The same for a date with time: below "2024", "2024-03-15T10:20:30" gives the group
          // "2024-03", then in case 3 the group "2024-03-15" with the prefix "2024-03-15T". Case 4
          // shows only "10:20:30" as the caption, while AttributeValue keeps the whole text, which
          // the item query needs.
          case 2:
            GroupValues(iNode, values, "^((" + p + "\\d\\d)-)\\d\\dT\\d\\d:\\d\\d:\\d\\d$", bntValueGroup, 3, true);
            break;
          case 3:
            GroupValues(iNode, values, "^((" + p + "\\d\\d)T)\\d\\d:\\d\\d:\\d\\d$", bntValueGroup, 4, true);
            break;
          case 4: GroupValues(iNode, values, "^(" + p + ")(\\d\\d:\\d\\d:\\d\\d)$", bntAttributeValue, 0, false); break;
          default: break;
        }
      }
      break;
    }
    case bntStorageRoot: {
      TRef<IPersistentArray> list = AnswerArray(iAnswer);
      for (int32_t i = 0; i < list->GetCount(); ++i) {
        TRef<IPersistentObject> o = list->GetItem(i)->AsObject();
        AddNode(iNode, node(bntStorage, o->FindString("Name", ""), false, o->FindString("_id", "")), diFolder);
      }
      break;
    }
    default: break;
  }
  // The node was given a fixed expand sign on the promise of children. With none found, the sign
  // is taken away.
  if (iNode->childCount() == 0) iNode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

// Value groups keep their children, so they are not read again until a node above them is
// collapsed.
void TDBBrowserTreeView::Collapsed(QTreeWidgetItem* iNode) {
  if (!iNode || Data(iNode).NodeType == bntValueGroup) return;
  // The next expansion reads the branch again.
  const bool old = fFilling;
  fFilling = true;
  QTreeWidgetItem* current = currentItem();
  // If the focus is somewhere below iNode it moves up to iNode before the children are deleted.
  // With the guard set FocusChanged does not run, so the item list goes on showing what it showed.
  for (QTreeWidgetItem* p = current; p; p = p->parent())
    if (p->parent() == iNode) {
      setCurrentItem(iNode);
      break;
    }
  // The folder root is about to be deleted with the other branches. It has to be null before
  // FolderNode is called further down, which would otherwise start from a deleted node.
  if (iNode == fDBRoot) fFolderRoot = nullptr;
  for (QTreeWidgetItem* child : iNode->takeChildren()) {
    if (child == fFolderRoot) fFolderRoot = nullptr;
    delete child;
  }
  // A branch still loading is not wanted any more, nor a new folder to
  // be shown in it.
  Data(iNode).Load = 0;
  if (fNewFolder && FolderNode(fNewFolder->first) == iNode) fNewFolder.reset();
  if (Data(iNode).ExpectChildren) iNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  fFilling = old;
}

// Forgets the focus without running FocusChanged, so the item list keeps its present query.
void TDBBrowserTreeView::ClearFocusAndSelection() {
  const bool old = fFilling;
  fFilling = true;
  clearSelection();
  setCurrentItem(nullptr);
  fFocusedNodeType = 0;
  fFocusedID.clear();
  fFocusedFolder.clear();
  fFocusedAttribute.clear();
  fFocusedAttributeValue.clear();
  fFilling = old;
}

// Stores what is focused for the callers that ask for it and gives the item list its query.
// Without a node the list is left alone. A root node, a notice or an error node sets an empty URL.
// fFocusedFolder is filled for real folders only, so it stays empty on "Unsorted".
void TDBBrowserTreeView::FocusChanged(QTreeWidgetItem* iNode) {
  if (fFilling) return;
  fFocusedFolder.clear();
  fFocusedAttribute.clear();
  fFocusedAttributeValue.clear();
  if (!iNode) {
    fFocusedNodeType = 0;
    fFocusedID.clear();
    return;
  }
  const TDBBrowserNodeData d = Data(iNode);
  fFocusedNodeType = d.NodeType;
  fFocusedID = d.ID;
  std::string url = "/items/";
  std::vector<std::pair<std::string, std::string>> parameters;
  switch (d.NodeType) {
    case bntFolder:
      fFocusedFolder = d.ID;
      parameters = {{"folder", d.ID}};
      break;
    case bntUnsorted: parameters = {{"folder", "unsorted"}}; break;
    case bntArtist: parameters = {{"artist", d.Caption}}; break;
    case bntType:
      // The ID holds the type's number as BuildChildren wrote it. The request wants the key
      // instead, and a type without a key is asked for as "Unknown".
      parameters = {{"type", TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(std::stoi(d.ID)))}};
      if (parameters.front().second.empty()) parameters.front().second = "Unknown";
      break;
    case bntAttribute:
      fFocusedAttribute = d.Caption;
      parameters = {{"attribute", d.Caption}};
      break;
    case bntAttributeValue:
      fFocusedAttribute = d.AttributeName;
      fFocusedAttributeValue = d.AttributeValue;
      parameters = {{"attribute", d.AttributeName}, {"value", d.AttributeValue}};
      break;
    case bntValueGroup:
      fFocusedAttribute = d.AttributeName;
      parameters = {{"attribute", d.AttributeName}, {"prefix", d.Prefix}};
      break;
    case bntStorage: parameters = {{"storage", d.ID}}; break;
    default: url.clear(); break;
  }
  if (fItemTreeView) fItemTreeView->SetURLAndParameters(url, parameters);
}

// The signal reports other changes of an item too, so the text is compared with the stored
// caption, and only a difference counts as a renaming. Without the needed user level the old text
// comes back and nothing is sent.
void TDBBrowserTreeView::Renamed(QTreeWidgetItem* iNode) {
  TDBBrowserNodeData& d = Data(iNode);
  if (d.NodeType != bntFolder) return;
  const std::string text = StdStr(iNode->text(0));
  if (text == d.Caption) return;
  if (fDatabase->GetUserLevel() < ulFolderManager) {
    const bool old = fFilling;
    fFilling = true;
    iNode->setText(0, QStr(d.Caption));
    fFilling = old;
    return;
  }
  TRef<IPersistentObject> document(new TPersistentObject());
  document->SetString("Name", text);
  // The new name shows at once; the database stores it on a thread of its
  // own, and a refusal puts the old name back.
  const std::string id = d.ID, before = d.Caption;
  d.Caption = text;
  ++fFolderRequests;
  RunInBackground<bool>(
      this, "DBFolderRename",
      [database = fDatabase, id, document] {
        database->ProcessRequest("PUT", "/folders/" + id, document, nullptr);
        return true;
      },
      [this, id, before, text](bool, const std::string& iError) {
        --fFolderRequests;
        if (iError.empty()) return;
        // The old name returns only if the node still has the name this request tried to store. If
        // "A" was renamed to "B" and then to "C" before "B" was refused, the caption is "C" and
        // stays. The node is looked up by ID, as its branch may have been closed or read again
        // since.
        if (QTreeWidgetItem* node = FolderNode(id); node && Data(node).Caption == text) {
          const bool old = fFilling;
          fFilling = true;
          node->setText(0, QStr(before));
          Data(node).Caption = before;
          fFilling = old;
        }
        ShowErrorMessage(iError);
      });
}

// The folder is made below the focused folder, or at the top level if anything else is focused. It
// is stored under a default name, and ShowNewFolder then opens the editor on it; the name typed
// there is saved by Renamed.
void TDBBrowserTreeView::NewFolder() {
  QTreeWidgetItem* focused = currentItem();
  const bool onFolder = focused && Data(focused).NodeType == bntFolder;
  TRef<IPersistentObject> document(new TPersistentObject());
  document->SetString("Name", Translate("New Folder"));
  const std::string parent = onFolder ? Data(focused).ID : std::string("root");
  document->SetString("Parent", parent);
  // The database answers on a thread of its own; the tree follows then.
  ++fFolderRequests;
  RunInBackground<std::string>(
      this, "DBFolderNew",
      [database = fDatabase, document] {
        TRef<IPersistentStorage> answer = database->ProcessRequest("POST", "/folders/", document, nullptr);
        TRef<IPersistentObject> object = answer ? answer->AsObject() : TRef<IPersistentObject>();
        if (!object) throw EMessage(Translate("Invalid answer"));
        return object->FindString("_id", "");
      },
      [this, parent](std::string iID, const std::string& iError) {
        --fFolderRequests;
        if (!iError.empty())
          ShowErrorMessage(iError);
        else
          RunGUICommand([&] { FolderCreated(parent, iID); });
      });
}

// Finds only folders whose branch is in the tree at the moment: null means not shown, not that the
// folder does not exist. A null folder root ends the walk at once, and notices and "Unsorted" are
// passed over by their type.
QTreeWidgetItem* TDBBrowserTreeView::FolderNode(const std::string& iID) const {
  if (iID == "root") return fFolderRoot;
  std::vector<QTreeWidgetItem*> open{fFolderRoot};
  while (!open.empty()) {
    QTreeWidgetItem* node = open.back();
    open.pop_back();
    if (!node) continue;
    for (int i = 0; i < node->childCount(); ++i) {
      QTreeWidgetItem* child = node->child(i);
      if (Data(child).NodeType != bntFolder) continue;
      if (Data(child).ID == iID) return child;
      open.push_back(child);
    }
  }
  return nullptr;
}

// A parent that is open and loaded gets the folder at once. Otherwise the folder is noted in
// fNewFolder and LoadDone shows it when the parent's branch arrives; if that branch is loading
// already, no second request is started.
void TDBBrowserTreeView::FolderCreated(const std::string& iParent, const std::string& iID) {
  if (!fFolderRoot && iParent == "root" && fDBRoot) {
    // The database's branches need no request.
    if (fDBRoot->childCount() == 0) FillChildren(fDBRoot);
    fDBRoot->setExpanded(true);
  }
  QTreeWidgetItem* parent = FolderNode(iParent);
  // The parent went meanwhile (collapsed above it, or deleted): the folder
  // shows when its branch is read again.
  if (!parent) return;
  Data(parent).ExpectChildren = true;
  if (parent->isExpanded() && Data(parent).Load == 0 && (parent->childCount() > 0 || parent == fFolderRoot)) {
    ShowNewFolder(parent, iID);
    return;
  }
  // The branch is read (again): the new folder is focused when it came.
  fNewFolder = {iParent, iID};
  // The parent may have had no subfolders until now and so no expand sign.
  parent->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  // Opening a closed node starts the request through the expansion signal. A node that is open
  // already gives no such signal, so its branch is filled directly.
  if (!parent->isExpanded())
    expandItem(parent);
  else if (Data(parent).Load == 0) {
    // Expanded without children: read it.
    FillChildren(parent);
  }
}

// The branch may have been read before the folder was created, or not read again at all; then the
// folder is not among the children and is added here.
void TDBBrowserTreeView::ShowNewFolder(QTreeWidgetItem* iParent, const std::string& iID) {
  QTreeWidgetItem* node = nullptr;
  for (int i = 0; i < iParent->childCount() && !node; ++i)
    if (Data(iParent->child(i)).NodeType == bntFolder && Data(iParent->child(i)).ID == iID) node = iParent->child(i);
  if (!node) {
    TDBBrowserNodeData d;
    d.NodeType = bntFolder;
    d.Caption = Translate("New Folder");
    d.ID = iID;
    // Before "Unsorted", which stays last.
    int index = -1;
    // With the children "A", "B" and "Unsorted" the index is 2, between "B" and "Unsorted". In
    // other branches it stays -1, which makes AddNode append.
    if (iParent == fFolderRoot && iParent->childCount() > 0 &&
        Data(iParent->child(iParent->childCount() - 1)).NodeType == bntUnsorted)
      index = iParent->childCount() - 1;
    node = AddNode(iParent, d, diFolder, index);
  }
  FocusNode(node);
  editItem(node, 0);
}

// ExpectChildren answers for a branch that is closed or not read yet, the child count for one that
// is filled.
bool TDBBrowserTreeView::FocusedFolderHasChildren() {
  QTreeWidgetItem* focused = currentItem();
  if (!focused || Data(focused).NodeType != bntFolder) return false;
  return Data(focused).ExpectChildren || focused->childCount() > 0;
}

// Deletes without asking; a question to the user is up to the caller. A folder without an ID is
// left alone, because its URL would be that of the whole folder list.
void TDBBrowserTreeView::DeleteFolder() {
  QTreeWidgetItem* focused = currentItem();
  if (!focused || Data(focused).NodeType != bntFolder || Data(focused).ID.empty()) return;
  const std::string id = Data(focused).ID;
  ++fFolderRequests;
  RunInBackground<bool>(
      this, "DBFolderDelete",
      [database = fDatabase, id] {
        database->ProcessRequest("DELETE", "/folders/" + id, nullptr, nullptr);
        return true;
      },
      [this, id](bool, const std::string& iError) {
        --fFolderRequests;
        if (!iError.empty())
          ShowErrorMessage(iError);
        else
          FolderDeleted(id);
      });
}

void TDBBrowserTreeView::FolderDeleted(const std::string& iID) {
  QTreeWidgetItem* node = FolderNode(iID);
  if (!node) return;
  QTreeWidgetItem* parent = node->parent();
  const int index = parent ? parent->indexOfChild(node) : indexOfTopLevelItem(node);
  // The focus moves on only from the folder that went (or from inside it).
  bool focusedInside = false;
  for (QTreeWidgetItem* p = currentItem(); p && !focusedInside; p = p->parent()) focusedInside = p == node;
  // The next focus is the sibling below, else the one above, else the parent. It is chosen before
  // the deletion, as the index means nothing afterwards.
  QTreeWidgetItem* next = nullptr;
  if (parent) {
    if (index + 1 < parent->childCount())
      next = parent->child(index + 1);
    else if (index > 0)
      next = parent->child(index - 1);
    else
      next = parent;
  }
  // Deleting the current item makes the tree choose another one. The guard hides that step, and
  // the focus is set explicitly below.
  const bool old = fFilling;
  fFilling = true;
  delete node;
  fFilling = old;
  if (focusedInside && next) {
    // The tree may have made the neighbour current already, unseen.
    const bool current = currentItem() == next;
    FocusNode(next);
    next->setSelected(true);
    // Focusing a node that is current already gives no signal, so without this call the item list
    // would keep the query of the deleted folder.
    if (current) RunGUICommand([&] { FocusChanged(next); });
  }
}

// True means that the move was sent, not that it succeeded. The tree changes only in FolderMoved,
// after the database has answered, so a refused move needs nothing put back.
bool TDBBrowserTreeView::MoveFolder(QTreeWidgetItem* iFolder, QTreeWidgetItem* iTarget) {
  if (!iFolder || Data(iFolder).NodeType != bntFolder || !iTarget) return false;
  const int targetType = Data(iTarget).NodeType;
  if (targetType != bntFolder && targetType != bntFolderRoot) return false;
  if (iTarget == iFolder->parent()) return false;
  // The walk starts at the target itself, so a folder cannot be put into itself or anything below
  // it. With B inside A, moving A to B goes from B up to A and stops there.
  for (QTreeWidgetItem* p = iTarget; p; p = p->parent())
    if (p == iFolder) return false;
  const std::string id = Data(iFolder).ID;
  // One move of a folder at a time.
  if (fMovingFolders.contains(id)) return false;
  const std::string target = targetType == bntFolderRoot ? std::string("root") : Data(iTarget).ID;
  TRef<IPersistentObject> document(new TPersistentObject());
  document->SetString("Parent", target);
  // The database moves it on a thread of its own; the tree follows its
  // answer (wherever the two folders are shown by then).
  fMovingFolders.insert(id);
  ++fFolderRequests;
  RunInBackground<bool>(
      this, "DBFolderMove",
      [database = fDatabase, id, document] {
        database->ProcessRequest("PUT", "/folders/" + id, document, nullptr);
        return true;
      },
      [this, id, target](bool, const std::string& iError) {
        --fFolderRequests;
        fMovingFolders.erase(id);
        if (!iError.empty())
          ShowErrorMessage(FormatMessageText(Translate("Error moving folder: %s"), {iError}));
        else
          FolderMoved(id, target);
      });
  return true;
}

// Brings the tree in line with a move the database has made. Either folder can be out of the tree
// by now: the node is moved over if the target's branch is open and loaded, and otherwise removed
// from its old place to appear when the target is read.
void TDBBrowserTreeView::FolderMoved(const std::string& iID, const std::string& iTarget) {
  QTreeWidgetItem* folder = FolderNode(iID);
  QTreeWidgetItem* target = FolderNode(iTarget);
  // Shown there already (its new parent's branch was read meanwhile).
  if (folder && folder->parent() == target) return;
  const bool old = fFilling;
  fFilling = true;
  if (folder && target && target->isExpanded() && Data(target).Load == 0) {
    folder->parent()->removeChild(folder);
    const QString caption = folder->text(0);
    int index = target->childCount();
    // The place is before the first child with a greater caption, ignoring case, and in any case
    // before "Unsorted". Among "Alpha", "Delta" and "Unsorted" a folder "beta" gets index 1; a
    // folder of equal name is put after the one already there.
    for (int i = 0; i < target->childCount(); ++i) {
      QTreeWidgetItem* child = target->child(i);
      if (Data(child).NodeType == bntUnsorted || child->text(0).compare(caption, Qt::CaseInsensitive) > 0) {
        index = i;
        break;
      }
    }
    target->insertChild(index, folder);
  } else {
    // The target's branch is not shown (or is being read): the folder
    // shows there when it is read.
    if (folder) {
      // A focus inside the folder is moved to the target, or to the old parent if the target is
      // not shown, before the node is deleted.
      bool focusedInside = false;
      for (QTreeWidgetItem* p = currentItem(); p && !focusedInside; p = p->parent()) focusedInside = p == folder;
      if (focusedInside) setCurrentItem(target ? target : folder->parent());
      delete folder;
    }
    if (target) {
      Data(target).ExpectChildren = true;
      target->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
  }
  fFilling = old;
}

// Used while dragging and again at the drop. The user level is tested here and not in DropItems.
// The current node is refused because the items being dragged are listed from it.
bool TDBBrowserTreeView::AcceptsItems(QTreeWidgetItem* iTarget) const {
  // One drop of items at a time.
  if (!iTarget || iTarget == currentItem() || fItemRequests > 0) return false;
  const int type = Data(iTarget).NodeType;
  const TDBUserLevel level = fDatabase->GetUserLevel();
  if (type == bntUnsorted || type == bntFolder) return level >= ulFolderManager;
  if (type == bntType) return level >= ulManager;
  return false;
}

// Needs the item list, which may be null; DropItems tests it before calling this.
TRef<IPersistentArray> TDBBrowserTreeView::SelectedItemIDs() {
  TRef<IPersistentArray> ids(new TPersistentArray());
  TRef<IStrings> selected = fItemTreeView->GetSelectedIDs();
  for (int32_t i = 0; i < selected->GetCount(); ++i) ids->AddString(selected->GetItem(i));
  return ids;
}

// Works out all requests on the GUI thread and sends them from one worker in order. "leave" tells
// whether the items no longer belong to the list shown now. Dragging from an artist to a folder
// keeps the rows, since the artist's items stay the same; dragging from one folder to another
// removes them.
void TDBBrowserTreeView::DropItems(QTreeWidgetItem* iTarget, bool iCopy) {
  if (!fItemTreeView || !iTarget || fItemRequests > 0) return;
  const TDBBrowserNodeData target = Data(iTarget);
  QTreeWidgetItem* view = currentItem();
  const int viewType = view ? Data(view).NodeType : 0;
  const std::string viewID = view ? Data(view).ID : std::string();
  TRef<IPersistentArray> ids = SelectedItemIDs();
  if (ids->GetCount() == 0) return;
  // The requests, in their order, and whether the items leave the list.
  struct TRequest {
    std::string Method, URL;
    TRef<IPersistentStorage> Document;
  };
  std::vector<TRequest> requests;
  const TRef<IPersistentStorage> list(ids);
  bool leave = false;
  switch (target.NodeType) {
    case bntType: {
      TRef<IPersistentObject> document(new TPersistentObject());
      document->SetArray("Items", ids);
      std::string key = TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(std::stoi(target.ID)));
      document->SetString("Type", key.empty() ? std::string("Unknown") : key);
      requests.push_back({"PUT", "/batch/items/type", document});
      leave = viewType == bntType && viewID != target.ID;
      break;
    }
    case bntUnsorted:
      requests.push_back({"DELETE", "/folders/all/items/", list});
      leave = viewType == bntUnsorted || viewType == bntFolder;
      break;
    case bntFolder:
      // Copying takes the items out of the target first, so that the POST meets none of them
      // there. Moving takes them out of the folder being shown or, if no folder is shown, out of
      // all folders. The removal has to come before the POST, or it would undo it when all folders
      // are cleared.
      if (iCopy) {
        requests.push_back({"DELETE", "/folders/" + target.ID + "/items/", list});
      } else if (viewType == bntFolder) {
        requests.push_back({"DELETE", "/folders/" + viewID + "/items/", list});
        leave = true;
      } else {
        requests.push_back({"DELETE", "/folders/all/items/", list});
        leave = viewType == bntUnsorted;
      }
      requests.push_back({"POST", "/folders/" + target.ID + "/items/", list});
      break;
    default: throw Exception(Translate("Invalid node type"));
  }
  // The database changes the items on a thread of its own; the list
  // follows its answer (the rows of the items, if it still shows them).
  std::vector<std::string> moved;
  for (int32_t i = 0; i < ids->GetCount(); ++i) moved.push_back(ids->GetItem(i)->AsString()->GetValue());
  // The query is remembered because the user may focus another node before the answer comes. The
  // rows are touched, or the list reloaded, only if it still shows this query.
  const TDBItemQuery shown = fItemTreeView->Model().Query();
  ++fItemRequests;
  RunInBackground<bool>(
      this, "DBItemsDrop",
      [database = fDatabase, requests = std::move(requests)] {
        for (const TRequest& request : requests)
          database->ProcessRequest(request.Method, request.URL, request.Document, nullptr);
        return true;
      },
      [this, leave, shown, moved = std::move(moved)](bool, const std::string& iError) {
        --fItemRequests;
        TDBItemListModel& model = fItemTreeView->Model();
        if (!iError.empty()) {
          ShowErrorMessage(FormatMessageText(Translate("Error moving items: %s"), {iError}));
          // Part of them may have moved: the list as the database has it.
          if (model.Query() == shown) fItemTreeView->Reload();
          return;
        }
        if (!leave || model.Query() != shown) return;
        // The rows are looked up by ID now, as the list may have been sorted or reloaded since the
        // drop. They are collected before any is removed, because a removal shifts the rows below
        // it; items no longer listed are skipped.
        std::vector<int> rows;
        for (const std::string& id : moved)
          if (const int row = model.RowOfID(id); row >= 0) rows.push_back(row);
        model.RemoveRows(rows);
      });
}

// The source decides what is being dragged: the item list means items, this tree means a folder.
// The folder tests are those of MoveFolder, made here as well so that the mouse pointer shows a
// refusal during the drag.
bool TDBBrowserTreeView::DropTargetAccepts(QDropEvent* iEvent, QTreeWidgetItem* iTarget) const {
  QObject* source = iEvent->source();
  if (fItemTreeView && (source == fItemTreeView || source == fItemTreeView->viewport()))
    return AcceptsItems(iTarget);
  if (source == this && fDraggedFolder && iTarget) {
    const int type = Data(iTarget).NodeType;
    if (type != bntFolder && type != bntFolderRoot) return false;
    if (iTarget == fDraggedFolder->parent()) return false;
    for (QTreeWidgetItem* p = iTarget; p; p = p->parent())
      if (p == fDraggedFolder) return false;
    return true;
  }
  return false;
}

// The enter event is accepted for any drag, since without that no move events would follow;
// dragMoveEvent then decides for each node. The dragged folder is the current item, and null if
// that is not a folder.
void TDBBrowserTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  fDraggedFolder = iEvent->source() == this ? currentItem() : nullptr;
  if (fDraggedFolder && Data(fDraggedFolder).NodeType != bntFolder) fDraggedFolder = nullptr;
  iEvent->acceptProposedAction();
}

void TDBBrowserTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  QTreeWidgetItem* target = itemAt(iEvent->position().toPoint());
  if (DropTargetAccepts(iEvent, target)) {
    iEvent->setDropAction((iEvent->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction);
    iEvent->accept();
  } else {
    iEvent->ignore();
  }
}

// The target is tested again for the place of the drop; on empty space itemAt gives null, which is
// refused. The base class is not called, so the tree widget does not insert anything by itself.
void TDBBrowserTreeView::dropEvent(QDropEvent* iEvent) {
  QTreeWidgetItem* target = itemAt(iEvent->position().toPoint());
  if (!DropTargetAccepts(iEvent, target)) {
    iEvent->ignore();
    return;
  }
  const bool copy = iEvent->modifiers() & Qt::ControlModifier;
  // The view's own move of the node must not happen: the tree is changed
  // here, after the database agreed.
  iEvent->setDropAction(Qt::CopyAction);
  iEvent->accept();
  QObject* source = iEvent->source();
  if (source == this) {
    QTreeWidgetItem* folder = fDraggedFolder;
    // Cleared before the move starts, because the node may be deleted once the database has
    // answered.
    fDraggedFolder = nullptr;
    RunGUICommand([&] { MoveFolder(folder, target); });
  } else {
    RunGUICommand([&] { DropItems(target, copy); });
  }
}

// The menu goes by the focused node, not by the one under the mouse, and does not open at all if
// its single entry would be hidden.
void TDBBrowserTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  const bool visible = FocusedNodeType() == bntFolder && fDatabase->GetUserLevel() >= ulManager;
  fMIFolderConfig->setVisible(visible);
  if (!visible) return;
  QMenu menu(this);
  menu.addAction(fMIFolderConfig);
  menu.exec(iEvent->globalPos());
}

// At most one request and one dialog at a time: a second call returns while the settings are on
// their way, and brings an open dialog to the front.
void TDBBrowserTreeView::FolderProperties() {
  if (FocusedNodeType() != bntFolder || fFolderConfigRequest.Pending()) return;
  if (fFolderConfigForm) {
    fFolderConfigForm->raise();
    fFolderConfigForm->activateWindow();
    return;
  }
  // The folder's settings come on a thread of their own; the dialog opens
  // with them.
  const std::string id = FocusedFolder();
  const uint64_t ticket = fFolderConfigRequest.Start();
  fMIFolderConfig->setEnabled(false);
  RunInBackground<TRef<IStrings>>(
      this, "DBFolderConfig",
      [database = fDatabase, id] {
        TRef<IPersistentStorage> answer =
            database->ProcessRequest("GET", "/folders/" + id + "/config/", nullptr, nullptr);
        TRef<IPersistentObject> config = answer ? answer->AsObject() : TRef<IPersistentObject>();
        if (!config) throw EMessage(Translate("Invalid answer"));
        TRef<IStrings> values(new TStringsAdapter());
        TRef<IStrings> names = config->GetNames();
        // All settings are taken over, not just the two the dialog shows, because saving writes
        // the whole set back.
        for (int32_t i = 0; i < names->GetCount(); ++i)
          values->SetValue(names->GetItem(i), config->FindString(names->GetItem(i), ""));
        return values;
      },
      [this, ticket, id](TRef<IStrings> iValues, const std::string& iError) {
        // An answer whose ticket is no longer the awaited one is dropped, without a dialog or an
        // error message.
        if (!fFolderConfigRequest.Take(ticket)) return;
        fMIFolderConfig->setEnabled(true);
        if (!iError.empty()) {
          ShowErrorMessage(FormatMessageText(Translate("Error loading folder properties: %s"), {iError}));
          return;
        }
        // The dialog belongs to the window, not to the tree: the window greys
        // the tree while the database is away, and a window owned by the
        // tree would go grey with it, with the message of a failed save,
        // which could then not be closed.
        auto* form = new TDBFolderConfigForm(window(), id, iValues, fDatabase, fInstance);
        form->setAttribute(Qt::WA_DeleteOnClose, true);
        fFolderConfigForm = form;
        form->open();
      });
}

// ---- folder properties ---------------------------------------------------------------

TDBFolderConfigForm::TDBFolderConfigForm(QWidget* iOwner, const std::string& iFolderID, const TRef<IStrings>& iValues,
                                         const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>&)
    : QDialog(iOwner), fFolderID(iFolderID), fDatabase(iDatabase), fValues(new TStringsAdapter()) {
  setObjectName("DBFolderConfigForm");
  setWindowTitle(QStr(Translate("Folder Properties") + FormatMessageText(" (ID: %s)", {iFolderID})));
  // The dialog works on its own copy, so cancelling leaves the caller's values as they were. A
  // null list is taken as an empty one.
  for (int32_t i = 0; iValues && i < iValues->GetCount(); ++i)
    fValues->SetValue(iValues->GetName(i), iValues->GetValueFromIndex(i));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStr(Translate("Opener and Closer")), this);
  auto* form = new QFormLayout(group);
  edOpener = new QLineEdit(QStr(fValues->GetValue("Opener")), group);
  edCloser = new QLineEdit(QStr(fValues->GetValue("Closer")), group);
  form->addRow(QStr(Translate("Opener Jingle ID:")), edOpener);
  form->addRow(QStr(Translate("Closer Jingle ID:")), edCloser);
  layout->addWidget(group);
  fButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  fButtons->button(QDialogButtonBox::Ok)->setText(QStr(Translate("OK")));
  fButtons->button(QDialogButtonBox::Ok)->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("tessaron__16x16__prebuffer__ok", 16))));
  fButtons->button(QDialogButtonBox::Cancel)->setText(QStr(Translate("Cancel")));
  fButtons->button(QDialogButtonBox::Cancel)->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG("nuvola__16x16__actions__cancel", 16))));
  connect(fButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(fButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(fButtons);
}

// OK does not close the dialog directly: it starts the saving, and the base class's accept is
// called only when the database has stored the values. The document holds every setting that was
// loaded, with the two edited ones replaced.
void TDBFolderConfigForm::accept() {
  if (fSaving) return;
  fValues->SetValue("Opener", StdStr(edOpener->text()));
  fValues->SetValue("Closer", StdStr(edCloser->text()));
  TRef<IPersistentObject> document(new TPersistentObject());
  for (int32_t i = 0; i < fValues->GetCount(); ++i)
    document->SetString(fValues->GetName(i), fValues->GetValueFromIndex(i));
  // The dialog stays, unchangeable, until the database stored the values;
  // a failure leaves them in it to save again.
  SetSaving(true);
  RunInBackground<bool>(
      this, "DBFolderConfigSave",
      [database = fDatabase, url = "/folders/" + fFolderID + "/config/", document] {
        database->ProcessRequest("PUT", url, document, nullptr);
        return true;
      },
      [this](bool, const std::string& iError) {
        // Comes before the error is tested, so that after a failure the fields and buttons can be
        // used again.
        SetSaving(false);
        if (!iError.empty()) {
          ShowErrorMessage(FormatMessageText(Translate("Error saving folder properties: %s"), {iError}));
          return;
        }
        QDialog::accept();
      });
}

void TDBFolderConfigForm::reject() {
  // Not while the values are being saved: their answer closes the dialog.
  if (!fSaving) QDialog::reject();
}

// The flag is needed besides the disabled buttons: Escape and the window's own close button do not
// go through them but end in reject, which tests it.
void TDBFolderConfigForm::SetSaving(bool iSaving) {
  fSaving = iSaving;
  edOpener->setEnabled(!iSaving);
  edCloser->setEnabled(!iSaving);
  fButtons->setEnabled(!iSaving);
  if (iSaving)
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

}  // namespace tessaron
