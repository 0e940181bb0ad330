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
  TTextPlaylistTreeView(QWidget* iOwner, const std::string& iColumnConfigSection,
                        const TRef<IInstanceData>& iInstance);
  ~TTextPlaylistTreeView() override;

  void SetPlaylistOptions(TTextPlaylistTreeViewOptions iOptions);
  TTextPlaylistTreeViewOptions GetPlaylistOptions() const noexcept { return fPlaylistOptions; }
  // Shows column i when bit i of iMask is set.
  void UseColumns(uint32_t iMask);
  // The title, with the artist joined by " - " while the Artist column is hidden.
  std::string TitleOf(const TRef<IPlaylistItem>& iItem);
  TRef<IPlaylistItem> PlaylistItemOfNode(const TListNode& iNode);
  // The owner's time of a top-level entry (seconds of the day; negative:
  // none shown).
  std::function<double(const TRef<IPlaylistItem>&)> OnGetTimeValue;

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  bool CanDrop(const QMimeData* iData, QObject* iSource, int iRow) override;

 private:
  // Seconds of the day; -2 overflow ("-"), -1 unknown ("?").
  double StartTimeOf(const TListNode& iNode);

  std::string fColumnConfigSection;
  TTextPlaylistTreeViewOptions fPlaylistOptions;
  std::string fClockFormat;
};

}  // namespace tessaron
