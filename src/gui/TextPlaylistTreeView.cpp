/*
 * Fills, sorts and colours the rows of a persistent list view with a playlist's entries, and sets
 * red rows between them where playout would run dry. The base class keeps the rows in step with
 * the bound list; when a synchronisation ends, EndSync has the underrun rows corrected. Text, sort
 * order and colours are worked out per row from the node's item and metadata, with StartTimeOf
 * serving both the Time column and its sorting. The option set decides about sorting, drops,
 * editing and underrun rows, and the popup menu follows the focused row. Column settings are read
 * in the constructor and written back in the destructor.
 */
#include "gui/TextPlaylistTreeView.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <cmath>
#include <memory>

#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/EditPlaylistItem.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Bit i stands for column i of TColumn: 115 = 1 + 2 + 16 + 32 + 64, so bits 2 and 3 (ID and Ext.
// ID) are clear and those two columns start hidden.
constexpr uint32_t TextPlaylistDefaultColumns = 115;  // #, Time, Title, Artist, Duration

// The whole days are cut off and the fraction is turned into seconds: 45000.25 leaves 0.25, a
// quarter of a day, or 21600 seconds. The floor keeps the fraction between 0 and 1.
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
  // One width per column in the order of TColumn, hidden columns included, so that ID and Ext. ID
  // have a usable width when they are shown later.
  const int widths[] = {24, 64, 100, 100, 200, 200, 54};
  for (int i = 0; i < 7; ++i) header()->resizeSection(i, widths[i]);
  header()->setStretchLastSection(false);
  UseColumns(TextPlaylistDefaultColumns);
  // The stored layout is read after the default widths and mask are set, so it overrides them;
  // with no configuration or an empty section name the defaults stay.
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (config && !fColumnConfigSection.empty())
    LoadColumnSettings(config, "preferences", fColumnConfigSection, "", header());
  fClockFormat = config ? config->ReadString("gui", "General", "ClockFormat", "tt") : "tt";
  SetPlaylistOptions(DefaultOptions);

  fPopupMenu->addSeparator();
  fMIErrorCheck = fPopupMenu->addAction(QStr(Translate("Check playlist for errors")));
  fPopupMenu->addSeparator();
  fMIProperties = fPopupMenu->addAction(QStr(Translate("Properties")));
  fPopupMenu->setDefaultAction(fMIProperties);
  connect(fMIErrorCheck, &QAction::triggered, this, [this] {
    if (TRef<IPlaylist> playlist = Supports<IPlaylist>(fList))
      RunGUICommand([this, playlist] { CheckPlaylistForErrors(fInstance, playlist); });
  });
  connect(fMIProperties, &QAction::triggered, this, [this] { RunGUICommand([this] { PopupPropertiesClick(); }); });
  UpdatePopupMenu();
}

TTextPlaylistTreeView* TTextPlaylistTreeView::CreateWithPlaylist(QWidget* iOwner, const TRef<IPlaylist>& iPlaylist,
                                                                 const std::string& iColumnConfigSection,
                                                                 const TRef<IInstanceData>& iInstance) {
  auto* view = new TTextPlaylistTreeView(iOwner, iColumnConfigSection, iInstance);
  // The list is bound only once the constructor is through, so columns, options and menu actions
  // exist before the first rows arrive.
  view->SetList(TRef<IBaseList>(iPlaylist.get()));
  return view;
}

void TTextPlaylistTreeView::UpdatePopupMenu() {
  TPersistentListTreeView::UpdatePopupMenu();
  // The Properties action is the last one made, so testing it alone also covers the error check
  // action used below.
  if (!fMIProperties) return;  // still being made
  fMIErrorCheck->setEnabled(fList && fList->GetCount() > 0);
  const QModelIndex focused = currentIndex();
  // The row is checked against the node count before Node is asked for it. Underrun rows are no
  // entries, so Properties stays disabled on them.
  const bool onEntry =
      focused.isValid() && focused.row() < fModel->NodeCount() && IsItemNode(*fModel->Node(focused.row()));
  // DefaultOptions does not hold poEditItem: Properties stays disabled until the owner sets that
  // option.
  fMIProperties->setEnabled(fList && onEntry && fPlaylistOptions.Contains(poEditItem));
}

TRef<IBaseList> TTextPlaylistTreeView::GetSelectionParent() {
  return selectionModel()->hasSelection() ? fList : TRef<IBaseList>();
}

// Walks from the focused row in steps of iStep (-1 or 1) until it meets an entry. With entry A in
// row 0, an underrun row in 1 and entry B focused in row 2, a step of -1 passes row 1 and stops at
// 0, giving A, B.
TRef<IPlaylist> TTextPlaylistTreeView::FocusedWithNeighbour(int iStep) {
  TRef<IPlaylist> result = CreatePlaylist(fInstance);
  const int focused = currentIndex().isValid() ? currentIndex().row() : -1;
  if (focused < 0 || focused >= fModel->NodeCount() || !IsItemNode(*fModel->Node(focused))) return result;
  int other = focused + iStep;
  while (other >= 0 && other < fModel->NodeCount() && !IsItemNode(*fModel->Node(other))) other += iStep;
  // The walk ran off either end without meeting an entry; the playlist is returned empty, not with
  // the focused entry alone.
  if (other < 0 || other >= fModel->NodeCount()) return result;
  // Lower row first, whichever way the walk went.
  const TListNode& first = *fModel->Node(std::min(focused, other));
  const TListNode& second = *fModel->Node(std::max(focused, other));
  for (const TListNode* node : {&first, &second}) {
    // The metadata is cloned, so that changes to it in the new playlist do not reach this view's
    // rows. Metadata that cannot be serialised is left out and the entry is added without any.
    TRef<ISerializable> metadata = Supports<ISerializable>(node->Metadata);
    result->AddWithMetadata(node->Item, metadata ? TRef<IInterface>(metadata->Clone().get()) : TRef<IInterface>());
  }
  return result;
}

TRef<IPlaylist> TTextPlaylistTreeView::GetFocusedAndPrevious() { return FocusedWithNeighbour(-1); }

TRef<IPlaylist> TTextPlaylistTreeView::GetFocusedAndNext() { return FocusedWithNeighbour(1); }

void TTextPlaylistTreeView::PopupPropertiesClick() {
  const QModelIndex focused = currentIndex();
  if (!focused.isValid() || focused.row() >= fModel->NodeCount()) return;
  const TListNode& node = *fModel->Node(focused.row());
  if (!IsItemNode(node)) return;
  // Holds its own reference to the item: the dialog runs an event loop in which the rows may
  // change, and after it only the item is used, no longer the node.
  TRef<IPlaylistItem> item = PlaylistItemOfNode(node);
  if (!item) return;
  BeforeProperties(item);
  std::unique_ptr<TEditPlaylistItemForm> form(TEditPlaylistItemForm::Create(
      this, false, fReadOnly, false, omDefault, Supports<IPlaylistItemMetadata>(node.Metadata), item, fInstance));
  // Modal here: the view frees it, not its closing.
  form->setAttribute(Qt::WA_DeleteOnClose, false);
  const bool accepted = form->exec() == QDialog::Accepted;
  // The dialog is destroyed before the hook runs, so AfterProperties never works with it still
  // open.
  form.reset();
  AfterProperties(item, accepted);
}

void TTextPlaylistTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  // The row is looked up before the base class handles the click, as that may move or change what
  // lies under the pointer.
  const QModelIndex index = indexAt(iEvent->position().toPoint());
  TPersistentListTreeView::mouseDoubleClickEvent(iEvent);
  if (index.isValid()) RowDoubleClicked(index.row(), index.column());
}

// A double-click that leaves its row unselected (with Ctrl held, for instance) opens nothing. The
// dialog is opened for the current row, not for iRow.
void TTextPlaylistTreeView::RowDoubleClicked(int iRow, int iColumn) {
  if (!fReadOnly && fPlaylistOptions.Contains(poEditItem) && selectionModel()->isRowSelected(iRow, {}))
    RunGUICommand([this] { PopupPropertiesClick(); });
}

void TTextPlaylistTreeView::EndSync() {
  UpdateUnderrunRows();
  TPersistentListTreeView::EndSync();
}

// Works in two passes over the rows: the first drops underrun rows that no longer fit and
// refreshes the others, the second inserts the missing ones. The second relies on the first: an
// underrun row still standing before an entry is known to be that entry's.
void TTextPlaylistTreeView::UpdateUnderrunRows() {
  const bool wanted = fPlaylistOptions.Contains(poUnderruns);
  auto underrunOf = [](const TListNode& iNode) -> double {
    TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iNode.Metadata);
    return metadata ? metadata->GetCalculatedDuration(cdtUnderrun) : 0;
  };
  // Underrun rows stand just before their entry: a row whose next row is no
  // longer its entry, or whose entry has no underrun, goes.
  for (int row = fModel->NodeCount() - 1; row >= 0; --row) {
    const TListNode& node = *fModel->Node(row);
    if (node.Kind != UnderrunKind) continue;
    // The next row must exist before it is read. Items are compared by identity, so an underrun
    // row left before another entry after a move goes. Of two underrun rows in succession the
    // upper one goes as well, since its next row is no entry.
    const bool keep = wanted && row + 1 < fModel->NodeCount() && IsItemNode(*fModel->Node(row + 1)) &&
                      fModel->Node(row + 1)->Item.get() == node.Item.get() && underrunOf(*fModel->Node(row + 1)) > 0;
    // A kept row is still reported as changed, since its start time and length may differ from
    // those last painted.
    if (keep)
      fModel->RowChanged(row);
    else
      fModel->RemoveNode(row);
  }
  // With the option off nothing was kept above, so the view is now free of underrun rows.
  if (!wanted) return;
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (!IsItemNode(node) || underrunOf(node) <= 0) continue;
    if (row > 0 && fModel->Node(row - 1)->Kind == UnderrunKind) continue;
    auto underrun = std::make_shared<TListNode>();
    underrun->Kind = UnderrunKind;
    // The row shares its entry's item and metadata. The item is how the first pass finds out
    // whether the two still belong together; the metadata gives the row its time and duration.
    underrun->Item = node.Item;
    underrun->Metadata = node.Metadata;
    fModel->InsertNode(row, underrun);
    // The insertion moved the entry one row down. For an entry in row 1 the underrun row takes 1
    // and the entry 2; this step and the loop's own go on to row 3.
    ++row;
  }
}

TTextPlaylistTreeView::~TTextPlaylistTreeView() {
  // The same condition as for loading: without a section name the layout is neither read nor
  // written.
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
  // Switching poUnderruns takes effect at once instead of at the next synchronisation.
  UpdateUnderrunRows();
}

void TTextPlaylistTreeView::UseColumns(uint32_t iMask) {
  for (int i = 0; i < 7; ++i) setColumnHidden(i, (iMask & (1u << i)) == 0);
}

std::string TTextPlaylistTreeView::TitleOf(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  const std::string artist = iItem->GetArtist();
  // An empty artist adds nothing, so no title ends in a bare " - ". As sorting by title compares
  // this text too, hiding the Artist column also changes what is compared.
  if (!artist.empty() && isColumnHidden(colArtist)) return iItem->GetTitle() + " - " + artist;
  return iItem->GetTitle();
}

TRef<IPlaylistItem> TTextPlaylistTreeView::PlaylistItemOfNode(const TListNode& iNode) {
  return Supports<IPlaylistItem>(iNode.Item);
}

// Returns -1 for an unknown time and -2 for an entry flagged as overflow; GetNodeText and
// CompareNodes rely on these values.
double TTextPlaylistTreeView::StartTimeOf(const TListNode& iNode) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iNode.Metadata);
  if (iNode.Kind == UnderrunKind) {
    // The start of the entry that waits, less the gap when it waits for
    // its fixed time.
    if (!metadata) return -1;
    const TDateTime start = metadata->GetStartTime(sttCalculated);
    if (start < 0) return -1;
    double seconds = SecondsOfDay(start);
    // For an entry that waits until 10:00:00 (36000 s) after a gap of 30 s, the underrun row shows
    // 35970 s, 09:59:30, when the gap begins.
    if (metadata->GetStatusFlags().Contains(pisfFixedStartWait))
      seconds -= metadata->GetCalculatedDuration(cdtUnderrun);
    return seconds;
  }
  // The owner's callback, once set, replaces the metadata for entries altogether, the overflow
  // test included. Underrun rows have returned before this and never ask it.
  if (OnGetTimeValue) return OnGetTimeValue(item);
  if (!metadata) return -1;
  if (metadata->GetStatusFlags().Contains(pisfOverflow)) return -2;
  const TDateTime start = metadata->GetStartTime(sttCalculated);
  return start >= 0 ? SecondsOfDay(start) : -1;
}

QString TTextPlaylistTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  if (!item) return {};
  if (iNode.Kind == UnderrunKind) {
    TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iNode.Metadata);
    switch (iColumn) {
      case colTime: {
        const double time = StartTimeOf(iNode);
        return time >= 0 ? QStr(FormatDateTimeEx("tt", SecondsToDateTime(time))) : QString();
      }
      case colTitle: return QStr(Translate("Underrun"));
      case colDuration:
        return metadata ? QStr(FormatDuration("hh:n!n:ss", true, metadata->GetCalculatedDuration(cdtUnderrun)))
                        : QString();
      default: return {};
    }
  }
  switch (iColumn) {
    case colNumber: {
      TRef<IPlaylist> playlist = Supports<IPlaylist>(fList);
      // The number is the entry's place in the list, not its row, as sorting and underrun rows
      // shift the rows: the second entry has index 1 and shows 2 wherever it stands.
      const int32_t index = playlist ? playlist->IndexOf(TRef<IInterface>(item.get())) : -1;
      return index >= 0 ? QString::number(index + 1) : QString();
    }
    case colTime: {
      const double time = StartTimeOf(iNode);
      // Comparing doubles for equality is sound here, as -2 and -1 are returned as exact
      // constants. Other negative values can come from the owner's callback and leave the cell
      // empty.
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

// Numbers, times and durations are compared as values, not as shown text, so the clock format has
// no influence on the order. Rows without a usable item or list count as equal.
int TTextPlaylistTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  auto order = [](double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); };
  TRef<IPlaylistItem> a = PlaylistItemOfNode(iA), b = PlaylistItemOfNode(iB);
  switch (iColumn) {
    case colNumber: {
      TRef<IPlaylist> playlist = Supports<IPlaylist>(fList);
      if (!playlist || !a || !b) return 0;
      return order(playlist->IndexOf(TRef<IInterface>(a.get())), playlist->IndexOf(TRef<IInterface>(b.get())));
    }
    // Overflow (-2) sorts before unknown (-1), and both before every real time.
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
  // Tested before the item's own colour: an underrun row carries its entry's item and would
  // otherwise take on that entry's colour.
  if (iRole == Qt::BackgroundRole && iNode.Kind == UnderrunKind) return QColor(Qt::red);
  if (iRole == Qt::BackgroundRole)
    if (TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode); item && item->GetColored())
      return ToQColor(item->GetColor());
  return TPersistentListTreeView::GetNodeData(iNode, iColumn, iRole);
}

bool TTextPlaylistTreeView::CanDrop(const QMimeData* iData, QObject* iSource, int iRow) {
  // A read-only view or one without poDragDestination refuses before the base class looks at the
  // data.
  if (fReadOnly || !fPlaylistOptions.Contains(poDragDestination)) return false;
  return TPersistentListTreeView::CanDrop(iData, iSource, iRow);
}

}  // namespace tessaron
