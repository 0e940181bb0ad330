// A playlist shown as plain text columns (#, Time, ID, Ext. ID, Title,
// Artist, Duration) wherever a playlist is not the playout grid: the
// content of a container item, browsers and the like.  It edits the list
// it shows in place through the persistent list view's own commands
// (copy, cut, paste, delete, drags between and within views).
//
// With poExpandContainers the entries of containers (and of containers in
// them) and the regions of region containers with their content follow as
// child rows of the flat model: each child row knows its depth, a row's
// parent is the nearest row above it that is one level up, and the Title
// column draws the tree's buttons and lines.  Drops and pastes then also go
// into the lists of containers and regions.
#pragma once

#include <functional>
#include <string>

#include "gui/PersistentListTreeView.h"
#include "interfaces/EnumTypes.h"

namespace tessaron {

class IPlaylist;
class IPlaylistItem;
class IStrings;

TESSARON_ENUM(TTextPlaylistTreeViewOption, "po", poDragSource, poDragDestination, poSorting, poEditItem, poUnderruns,
              poExpandContainers);
using TTextPlaylistTreeViewOptions = TSet<TTextPlaylistTreeViewOption>;

class TTextPlaylistTreeView : public TPersistentListTreeView {
 public:
  enum TColumn { colNumber, colTime, colID, colExternalID, colTitle, colArtist, colDuration };
  static constexpr TTextPlaylistTreeViewOptions DefaultOptions{poDragSource, poDragDestination, poSorting};

  // iColumnConfigSection: where the column layout is kept under
  // "preferences" (empty: not kept).
  // Node kinds besides the entries' rows.
  static constexpr int UnderrunKind = 2;
  // A region of a region container (poExpandContainers).
  static constexpr int RegionKind = 3;
  // An entry of a container's playlist or a region's content: the
  // synchronisation with the bound list leaves these rows to the view.
  static constexpr int ChildKind = 4;
  // The column that shows the tree.
  static constexpr int TreeColumn = colTitle;

  TTextPlaylistTreeView(QWidget* iOwner, const std::string& iColumnConfigSection,
                        const TRef<IInstanceData>& iInstance);
  ~TTextPlaylistTreeView() override;
  // A new view bound to iPlaylist.
  static TTextPlaylistTreeView* CreateWithPlaylist(QWidget* iOwner, const TRef<IPlaylist>& iPlaylist,
                                                   const std::string& iColumnConfigSection,
                                                   const TRef<IInstanceData>& iInstance);

  void SetPlaylistOptions(TTextPlaylistTreeViewOptions iOptions);
  TTextPlaylistTreeViewOptions GetPlaylistOptions() const noexcept { return fPlaylistOptions; }
  // Shows column i when bit i of iMask is set.
  void UseColumns(uint32_t iMask);
  // The title, with the artist joined by " - " while the Artist column is hidden.
  std::string TitleOf(const TRef<IPlaylistItem>& iItem);
  TRef<IPlaylistItem> PlaylistItemOfNode(const TListNode& iNode);
  // The list that holds the first selected row (the bound list; nil
  // without a selection).
  TRef<IBaseList> GetSelectionParent();
  // A new playlist of the focused entry and the nearest entry before or
  // after it (other rows skipped), with their metadata, in list order;
  // empty when the focus is on no entry or there is no such neighbour.
  TRef<IPlaylist> GetFocusedAndPrevious();
  TRef<IPlaylist> GetFocusedAndNext();
  // The item properties dialog, modal, over the focused entry (read-only as
  // the view), between the two hooks.
  void PopupPropertiesClick();
  QAction* ErrorCheckAction() const noexcept { return fMIErrorCheck; }
  QAction* PropertiesAction() const noexcept { return fMIProperties; }
  void UpdatePopupMenu() override;
  // Underrun rows follow the entries after each synchronisation.
  void EndSync() override;
  // The owner's time of a top-level entry (seconds of the day; negative:
  // none shown).
  std::function<double(const TRef<IPlaylistItem>&)> OnGetTimeValue;

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  bool CanDrop(const QMimeData* iData, QObject* iSource, int iRow) override;
  // Files from another program (or a folder browser) become entries with
  // all file-import tasks (durations, tags, ...); Shift: one container.
  bool Drop(const QMimeData* iData, QObject* iSource, int iRow, TDropMode iMode,
            Qt::KeyboardModifiers iShift) override;
  // With Shift a new container holding a copy of iData, else the copy.
  void InsertDragData(const TRef<IBaseList>& iTarget, int32_t iIndex, const TRef<IPersistentList>& iData,
                      Qt::KeyboardModifiers iShift) override;
  // The list's own format, else the files a file manager copied.
  void PasteFromClipboard() override;
  // iRow's list and index: into a container's end when dropped onto it,
  // into a region's content, before the entry of an underrun row.
  TInsertionPoint GetInsertionPoint(int iRow, TDropMode iMode) override;
  bool IsEntryNode(const TListNode& iNode) override;
  int GetDragDataLevel(const TRef<IBaseList>& iParent) override;

  // The tree of containers (poExpandContainers).
  // The row's depth: 0 for the bound list's entries and underrun rows.
  int GetNodeLevel(int iRow);
  // The container or region row a child row belongs to; -1 at the top.
  int ParentRow(int iRow);
  bool HasChildRows(int iRow);
  // Whether another row of the same parent and level follows iRow.
  bool HasFollowingSibling(int iRow);
  bool IsExpanded(int iRow);
  // Shows or hides the rows below a container or region row.
  void SetExpanded(int iRow, bool iExpanded);
  // The tree's button of a row with child rows, in viewport coordinates.
  QRect TreeButtonRect(int iRow);
  // Pixels the tree takes left of the row's text in the tree column.
  int TreeIndent(int iRow);
  // The list that holds a row's entry: the bound list, a container's
  // playlist or a region's content ("Invalid parent." for any other parent).
  TRef<IBaseList> ParentListOfRow(int iRow);
  // The region number of a region row (from 1), else 0.
  int RegionOfRow(int iRow);

 protected:
  // Files a file manager copied are pasted as entries too.
  bool ClipboardOffersPaste() override;
  // Around the properties dialog; nothing here.
  virtual void BeforeProperties(const TRef<IPlaylistItem>& iItem) {}
  virtual void AfterProperties(const TRef<IPlaylistItem>& iItem, bool iAccepted) {}
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  // Right and Left (also + and -) open and close the focused container.
  void keyPressEvent(QKeyEvent* iEvent) override;
  void ListItemChanged(const TRef<IInterface>& iItem, int iRow) override;
  // A selection stays among the rows of one list: those of the focused row.
  void selectionChanged(const QItemSelection& iSelected, const QItemSelection& iDeselected) override;
  TRef<IBaseList> GetList(int iRow) override { return ParentListOfRow(iRow); }
  // The middle of a container's row drops into the container; a region's
  // row always into its content.
  std::pair<int, TDropMode> DropTargetAt(const QPoint& iPos) override;
  // Double-click on a row: the properties when editing is allowed.
  virtual void RowDoubleClicked(int iRow, int iColumn);
  const std::string& GetColumnConfigSection() const noexcept { return fColumnConfigSection; }
  // The start time of a row of either kind (seconds of the day, or -2/-1).
  double StartTimeOf(const TListNode& iNode);
  // An underrun row inserted before each entry whose calculated underrun is
  // above 0, refreshed or removed as it changes.
  void UpdateUnderrunRows();
  // The child rows of containers and region containers follow their lists
  // (only those of the top-level row iRootRow when given).
  void SyncContainerNodes(int iRootRow = -1);

 private:
  TRef<IPlaylist> FocusedWithNeighbour(int iStep);
  // Child rows show only under expanded, shown parents.
  void ApplyChildVisibility();
  // After a header click has sorted the rows: children back under their parents.
  void RowsSorted();
  TRef<IPlaylist> RegionContent(const TListNode& iNode, int iRegion);

  std::string fColumnConfigSection;
  TTextPlaylistTreeViewOptions fPlaylistOptions;
  std::string fClockFormat;
  QAction* fMIErrorCheck = nullptr;
  QAction* fMIProperties = nullptr;
  TRef<IStrings> fRegions;
  bool fFixingRows = false;
  bool fLimitingSelection = false;
};

}  // namespace tessaron
