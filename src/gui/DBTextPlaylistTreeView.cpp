/*
 * Adds database icons and bold fixed times to the cells of the base text playlist tree.
 * GetNodeData asks DatabaseIconOf for one integer per cell, whose range tells which image list it
 * belongs to, and leaves what it does not answer itself to the base class. AfterProperties sets
 * the customized flag that DatabaseIconOf reads at a later paint, and both tell own items from
 * foreign ones through IsOwnItem.
 */
#include "gui/DBTextPlaylistTreeView.h"

#include <QAction>
#include <QFontMetrics>
#include <QHeaderView>
#include <memory>

#include "framework/Translation.h"
#include "gui/DatabaseTreeView.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/PNGStore.h"
#include "interfaces/Configuration.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const TPngImageList& DBTimingIcons() {
  static const std::unique_ptr<TPngImageList> icons = CreateTimingImageList(16);
  return *icons;
}

const TPngImageList& DBItemTypeIcons() {
  static const std::unique_ptr<TPngImageList> icons = CreateItemTypeImageList(16);
  return *icons;
}

// An index outside the list or a null image gives an invalid QVariant, which GetNodeData returns
// as it is: the cell then has no icon and the base class is not asked.
QVariant DBTextIcon(const TPngImageList& iList, int iIndex) {
  if (iIndex < 0 || iIndex >= iList.Count() || iList.Image(iIndex).isNull()) return {};
  return QPixmap::fromImage(iList.Image(iIndex));
}

// Images of other lists than the database icons are told apart by an offset.
constexpr int kTimingIconBase = 1000;
// Timing icons take 1000 to 1999 and item types start here, so 2003 is image 3 of the item type
// list.
constexpr int kItemTypeIconBase = 2000;

}  // namespace

TDBTextPlaylistTreeView::TDBTextPlaylistTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                 const std::string& iColumnConfigSection,
                                                 const TRef<IInstanceData>& iInstance)
    : TTextPlaylistTreeView(iOwner, iColumnConfigSection, iInstance), fDatabase(iDatabase) {
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>()) {
    const QFont current = this->font();
    TFont font;
    font.Name = StdStr(current.family());
    // Qt gives a point size of -1 for a font sized in pixels; 8 stands in for it.
    font.Size = current.pointSize() > 0 ? current.pointSize() : 8;
    config->ReadFontEx("skin", {"Database", "DatabasePlaylist"}, "", font);
    const QFont qfont = ToQFont(font);
    setFont(qfont);
    // Without a configured height a row is the font height plus 7: a font 15 pixels high gives
    // rows of 22.
    const int height = config->ReadInteger("skin", "Browser", "NodeHeight", QFontMetrics(qfont).height() + 7);
    setStyleSheet(QString("QTreeView::item { height: %1px; }").arg(height));
  }
  setIconSize(QSize(16, 16));
  header()->resizeSection(colNumber, 48);
  header()->resizeSection(colTime, 82);
  SetPlaylistOptions({poDragSource, poDragDestination, poEditItem, poUnderruns, poExpandContainers});
  PropertiesAction()->setText(QStr(Translate("Customize Properties...")));
}

// Compares database ids, not objects. A null item or a view without a database gives false, so
// every item then shows as foreign.
bool TDBTextPlaylistTreeView::IsOwnItem(const TRef<IPlaylistItem>& iItem) {
  return iItem && fDatabase && iItem->GetDatabase() == fDatabase->GetUniqueID();
}

int TDBTextPlaylistTreeView::DatabaseIconOf(const TListNode& iNode, int iColumn) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  if (!item) return -1;
  if (iNode.Kind == UnderrunKind) {
    if (iColumn == colTime) return diUnderrun;
    if (iColumn == colTitle) return diEmpty;
    return -1;
  }
  if (!IsItemNode(iNode)) return -1;
  switch (iColumn) {
    case colNumber:
      if (!IsOwnItem(item)) return diForeignItem;
      return item->GetCustomized() ? diCustomizedItem : diOriginalItem;
    case colTime: return kTimingIconBase + int(item->GetTiming());
    case colTitle: return kItemTypeIconBase + int(item->GetItemType());
    default: return -1;
  }
}

QVariant TDBTextPlaylistTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::DecorationRole) {
    const int icon = DatabaseIconOf(iNode, iColumn);
    // The highest base is tested first: 2003 also passes the test for 1000 and would be looked up
    // as timing image 1003. An icon of -1 passes all three tests by and reaches the base class.
    if (icon >= kItemTypeIconBase) return DBTextIcon(DBItemTypeIcons(), icon - kItemTypeIconBase);
    if (icon >= kTimingIconBase) return DBTextIcon(DBTimingIcons(), icon - kTimingIconBase);
    if (icon >= 0) return DBTextIcon(DatabaseIcons(), icon);
  }
  if (iRole == Qt::FontRole && iColumn == colTime && IsItemNode(iNode))
    if (TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode))
      if (item->GetTiming() == timHard || item->GetTiming() == timSoft) {
        // Starts from the view's own font, so a font from the skin settings keeps its family and
        // size.
        QFont bold = font();
        bold.setBold(true);
        return bold;
      }
  return TTextPlaylistTreeView::GetNodeData(iNode, iColumn, iRole);
}

void TDBTextPlaylistTreeView::AfterProperties(const TRef<IPlaylistItem>& iItem, bool iAccepted) {
  if (iAccepted && IsOwnItem(iItem)) iItem->SetCustomized(true);
}

void TDBTextPlaylistTreeView::RowDoubleClicked(int iRow, int iColumn) {
  if (OnColumnDblClick)
    OnColumnDblClick(iColumn);
  else
    TTextPlaylistTreeView::RowDoubleClicked(iRow, iColumn);
}

}  // namespace tessaron
