#include "gui/TextPlaylistTreeView.h"

#include <QHeaderView>
#include <cmath>

#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

constexpr uint32_t TextPlaylistDefaultColumns = 115;  // #, Time, Title, Artist, Duration

double SecondsOfDay(TDateTime iValue) {
  const double days = iValue - std::floor(iValue);
  return DateTimeToSeconds(days);
}

}  // namespace

TTextPlaylistTreeView::TTextPlaylistTreeView(QWidget* iOwner, const std::string& iColumnConfigSection,
                                             const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance), fColumnConfigSection(iColumnConfigSection) {
  SetListMessages("PLAYLIST_CHANGE", "PLAYLIST_ITEMCHANGE", "PLAYLIST_METADATACHANGE");
  setRootIsDecorated(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  SetColumns({"#", QStr(Translate("Time")), QStr(Translate("ID")), QStr(Translate("Ext. ID")),
              QStr(Translate("Title")), QStr(Translate("Artist")), QStr(Translate("Duration"))});
  const int widths[] = {24, 64, 100, 100, 200, 200, 54};
  for (int i = 0; i < 7; ++i) header()->resizeSection(i, widths[i]);
  header()->setStretchLastSection(false);
  UseColumns(TextPlaylistDefaultColumns);
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (config && !fColumnConfigSection.empty())
    LoadColumnSettings(config, "preferences", fColumnConfigSection, "", header());
  fClockFormat = config ? config->ReadString("gui", "General", "ClockFormat", "tt") : "tt";
  SetPlaylistOptions(DefaultOptions);
}

TTextPlaylistTreeView::~TTextPlaylistTreeView() {
  if (fInstance && !fColumnConfigSection.empty())
    if (TRef<IConfiguration> config = fInstance->GetConfig())
      SaveColumnSettings(config, "preferences", fColumnConfigSection, "", header());
}

void TTextPlaylistTreeView::SetPlaylistOptions(TTextPlaylistTreeViewOptions iOptions) {
  fPlaylistOptions = iOptions;
  // Rows stay in list order until a header is clicked (Qt would otherwise
  // sort by the first column, descending, as soon as sorting is on).
  if (!isSortingEnabled()) header()->setSortIndicator(-1, Qt::AscendingOrder);
  SetSorting(iOptions.Contains(poSorting));
  setDragEnabled(iOptions.Contains(poDragSource));
  setAcceptDrops(iOptions.Contains(poDragDestination));
  viewport()->setAcceptDrops(iOptions.Contains(poDragDestination));
  setDragDropMode(iOptions.Contains(poDragDestination) ? QAbstractItemView::DragDrop
                                                       : QAbstractItemView::DragOnly);
}

void TTextPlaylistTreeView::UseColumns(uint32_t iMask) {
  for (int i = 0; i < 7; ++i) setColumnHidden(i, (iMask & (1u << i)) == 0);
}

std::string TTextPlaylistTreeView::TitleOf(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  const std::string artist = iItem->GetArtist();
  if (!artist.empty() && isColumnHidden(colArtist)) return iItem->GetTitle() + " - " + artist;
  return iItem->GetTitle();
}

TRef<IPlaylistItem> TTextPlaylistTreeView::PlaylistItemOfNode(const TListNode& iNode) {
  return Supports<IPlaylistItem>(iNode.Item);
}

double TTextPlaylistTreeView::StartTimeOf(const TListNode& iNode) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  if (OnGetTimeValue) return OnGetTimeValue(item);
  TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iNode.Metadata);
  if (!metadata) return -1;
  if (metadata->GetStatusFlags().Contains(pisfOverflow)) return -2;
  const TDateTime start = metadata->GetStartTime(sttCalculated);
  return start >= 0 ? SecondsOfDay(start) : -1;
}

QString TTextPlaylistTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  if (!item) return {};
  switch (iColumn) {
    case colNumber: {
      TRef<IPlaylist> playlist = Supports<IPlaylist>(fList);
      const int32_t index = playlist ? playlist->IndexOf(TRef<IInterface>(item.get())) : -1;
      return index >= 0 ? QString::number(index + 1) : QString();
    }
    case colTime: {
      const double time = StartTimeOf(iNode);
      if (time == -2) return "-";
      if (time == -1) return "?";
      if (time < 0) return {};
      return QStr(FormatDateTimeEx(fClockFormat, SecondsToDateTime(time)));
    }
    case colID: return QStr(item->GetDatabaseID());
    case colExternalID: return QStr(item->GetExternalID());
    case colTitle: return QStr(TitleOf(item));
    case colArtist: return QStr(item->GetArtist());
    case colDuration: return QStr(FormatDuration("hh:n!n:ss", true, item->GetDuration()));
    default: return "?";
  }
}

int TTextPlaylistTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  auto order = [](double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); };
  TRef<IPlaylistItem> a = PlaylistItemOfNode(iA), b = PlaylistItemOfNode(iB);
  switch (iColumn) {
    case colNumber: {
      TRef<IPlaylist> playlist = Supports<IPlaylist>(fList);
      if (!playlist || !a || !b) return 0;
      return order(playlist->IndexOf(TRef<IInterface>(a.get())), playlist->IndexOf(TRef<IInterface>(b.get())));
    }
    case colTime: return order(StartTimeOf(iA), StartTimeOf(iB));
    case colTitle:
    case colArtist: return NaturalCompareText(GetNodeText(iA, iColumn).toLower(), GetNodeText(iB, iColumn).toLower());
    case colDuration: return (a && b) ? order(a->GetDuration(), b->GetDuration()) : 0;
    default: return TPersistentListTreeView::CompareNodes(iA, iB, iColumn);
  }
}

QVariant TTextPlaylistTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::TextAlignmentRole && (iColumn == colNumber || iColumn == colDuration))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  if (iRole == Qt::BackgroundRole)
    if (TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode); item && item->GetColored())
      return ToQColor(item->GetColor());
  return TPersistentListTreeView::GetNodeData(iNode, iColumn, iRole);
}

bool TTextPlaylistTreeView::CanDrop(const QMimeData* iData, QObject* iSource, int iRow) {
  if (fReadOnly || !fPlaylistOptions.Contains(poDragDestination)) return false;
  return TPersistentListTreeView::CanDrop(iData, iSource, iRow);
}

}  // namespace tessaron
