// A playlist shown as plain text columns (#, Time, ID, Ext. ID, Title,
// Artist, Duration) wherever a playlist is not the playout grid: the
// content of a container item, browsers and the like.  It edits the list
// it shows in place through the persistent list view's own commands
// (copy, cut, paste, delete, drags between and within views).
#pragma once

#include <functional>
#include <string>

#include "gui/PersistentListTreeView.h"
#include "interfaces/EnumTypes.h"

namespace tessaron {

class IPlaylist;
class IPlaylistItem;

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

 protected:
  // Around the properties dialog; nothing here.
  virtual void BeforeProperties(const TRef<IPlaylistItem>& iItem) {}
  virtual void AfterProperties(const TRef<IPlaylistItem>& iItem, bool iAccepted) {}
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  // Double-click on a row: the properties when editing is allowed.
  virtual void RowDoubleClicked(int iRow, int iColumn);
  // The start time of a row of either kind (seconds of the day, or -2/-1).
  double StartTimeOf(const TListNode& iNode);
  // An underrun row inserted before each entry whose calculated underrun is
  // above 0, refreshed or removed as it changes.
  void UpdateUnderrunRows();

 private:
  TRef<IPlaylist> FocusedWithNeighbour(int iStep);

  std::string fColumnConfigSection;
  TTextPlaylistTreeViewOptions fPlaylistOptions;
  std::string fClockFormat;
  QAction* fMIErrorCheck = nullptr;
  QAction* fMIProperties = nullptr;
};

}  // namespace tessaron
