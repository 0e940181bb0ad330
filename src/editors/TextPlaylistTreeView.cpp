/*
 * Shows a playlist as a flat table of rows in which the contents of containers appear as indented
 * rows below their entry. After a sync of the list, SyncContainerNodes puts in the child rows and
 * UpdateUnderrunRows the rows for gaps, in that order. The tree exists just as row order plus a
 * level kept with the child rows, so parents, siblings and visibility are found by scanning
 * neighbouring rows, and child rows must directly follow their container. A header sort breaks
 * that order and RowsSorted restores it. Drops and pastes find the list they change through
 * GetInsertionPoint, which maps a row back to the playlist that holds its entry.
 */
#include "editors/TextPlaylistTreeView.h"

#include <QFontMetrics>

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>
#include <cmath>
#include <map>
#include <memory>

#include "app/InstanceHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "gui/Clipboard.h"
#include "editors/ContainerChildRows.h"
#include "editors/EditPlaylistItem.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// A bit mask for UseColumns, where bit i shows column i: 1 + 2 + 16 + 32 + 64 = 115 sets bits 0,
// 1, 4, 5 and 6. Bits 2 and 3 are clear, so the ID and Ext. ID columns start hidden.
constexpr uint32_t TextPlaylistDefaultColumns = 115;  // #, Time, Title, Artist, Duration

// Drops the date part, so that times of different days compare and print as times of day. A value
// of 45000.25 leaves 0.25 of a day, which is six in the morning.
double SecondsOfDay(TDateTime iValue) {
  const double days = iValue - std::floor(iValue);
  return DateTimeToSeconds(days);
}

// Containers inside containers are shown this deep at most (a container
// that holds itself ends there).
constexpr int TextTreeMaxLevel = 32;
// Width of one level of the tree (button and lines).
constexpr int TextTreeIndent = 16;

// What a child row (entry of a container or region row) knows of its place.
struct TTextTreeNodeData {
  // Rows directly below a top-level entry have level 1. A top-level entry that got this data from
  // SetExpanded keeps 0.
  int Level = 0;
  // The region of a region row (from 1).
  int Region = 0;
  // True is also what a missing data object stands for, so a row without data counts as open.
  bool Expanded = true;
  // Weak, so that a child row does not keep a removed parent alive. Readers must lock it and cope
  // with null.
  std::weak_ptr<TListNode> Parent;
};

// The cast is unchecked: ViewData of this view's nodes must hold a TTextTreeNodeData or nothing.
// Null is normal for top-level entries that were never closed and for underrun rows, so callers
// test for it.
TTextTreeNodeData* TextTreeData(const TListNode& iNode) {
  return static_cast<TTextTreeNodeData*>(iNode.ViewData.get());
}

// Brings references of different interface types down to one pointer type, so that they can be
// compared and used as map keys. Null stays null, and two null references count as equal.
template <class T>
const IInterface* TextIdentity(const TRef<T>& iRef) {
  return iRef ? static_cast<const IInterface*>(iRef.get()) : nullptr;
}

bool TextIsChildKind(int iKind) {
  return iKind == TTextPlaylistTreeView::ChildKind || iKind == TTextPlaylistTreeView::RegionKind;
}

// Draws the tree (lines and buttons) left of the text of the tree column.
class TTextTreeDelegate final : public QStyledItemDelegate {
 public:
  // The view is also the QObject parent and so deletes the delegate; fView is a plain pointer back
  // to it and needs no release.
  explicit TTextTreeDelegate(TTextPlaylistTreeView* iView) : QStyledItemDelegate(iView), fView(iView) {}

  // Draws the cell in three layers: the background over the full width, then the normal content
  // moved right by the indent, then lines and buttons in the space this leaves. The background
  // must come first or it would cover the tree. Cells without an indent, which means other columns
  // or the tree being switched off, take the standard path.
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    const int indent = iIndex.column() == TTextPlaylistTreeView::TreeColumn ? fView->TreeIndent(iIndex.row()) : 0;
    if (indent <= 0) return QStyledItemDelegate::paint(iPainter, iOption, iIndex);
    // The row's background and selection under the tree too.
    QStyleOptionViewItem panel = iOption;
    // Fills in the row's own background brush and state, which the option passed in does not carry
    // yet. Text and icon are cleared afterwards, since the content is painted separately at its
    // shifted place.
    initStyleOption(&panel, iIndex);
    panel.text.clear();
    panel.icon = QIcon();
    const QWidget* widget = iOption.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style) style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, iPainter, widget);
    QStyleOptionViewItem content = iOption;
    content.rect.setLeft(iOption.rect.left() + indent);
    QStyledItemDelegate::paint(iPainter, content, iIndex);
    PaintTree(iPainter, iOption, iIndex.row());
  }

  // Takes the height from the view's general delegate and adds the indent to the width, so that
  // fitting the column to its contents leaves room for the tree. The test against this keeps the
  // method from calling itself without end if this delegate were also set as the general one.
  QSize sizeHint(const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(iOption, iIndex);
    // The rows keep the height the view's own delegate gives them (a skin's).
    if (QAbstractItemDelegate* rows = fView->itemDelegate(); rows && rows != this)
      size.setHeight(rows->sizeHint(iOption, iIndex).height());
    if (iIndex.column() == TTextPlaylistTreeView::TreeColumn) size.rwidth() += fView->TreeIndent(iIndex.row());
    return size;
  }

 private:
  // Works from row positions alone: the level gives the column, HasFollowingSibling tells whether
  // a line goes on below the row. It is called once per painted tree cell and scans neighbouring
  // rows, so its cost grows with the length of the containers.
  void PaintTree(QPainter* iPainter, const QStyleOptionViewItem& iOption, int iRow) const {
    const QRect& cell = iOption.rect;
    const int level = fView->GetNodeLevel(iRow);
    iPainter->save();
    QPen dotted(iOption.palette.color(QPalette::Mid));
    dotted.setStyle(Qt::DotLine);
    iPainter->setPen(dotted);
    const int middle = cell.top() + cell.height() / 2;
    // A child's line from its parent's column; the parents' columns go on
    // while more rows of their level follow.
    if (level > 0) {
      // The middle of the parent's 16 pixel column. For a row of level 2 this is the cell's left
      // edge + 16 + 8, below the parent's button.
      const int x = cell.left() + TextTreeIndent * (level - 1) + TextTreeIndent / 2;
      const bool more = fView->HasFollowingSibling(iRow);
      // The last child of its parent gets a line that stops at mid-height and forms a corner; the
      // others get a full line that meets the next row's.
      iPainter->drawLine(x, cell.top(), x, more ? cell.bottom() : middle);
      iPainter->drawLine(x, middle, x + TextTreeIndent / 2, middle);
      // Climbs to the top and draws a full-height line for those ancestors that have siblings
      // further down. Without it their lines would be interrupted by the rows of a nested
      // container. Ancestors of level 0 have no line of their own and are passed over.
      for (int parent = fView->ParentRow(iRow); parent >= 0; parent = fView->ParentRow(parent)) {
        const int parentLevel = fView->GetNodeLevel(parent);
        if (parentLevel <= 0 || !fView->HasFollowingSibling(parent)) continue;
        const int px = cell.left() + TextTreeIndent * (parentLevel - 1) + TextTreeIndent / 2;
        iPainter->drawLine(px, cell.top(), px, cell.bottom());
      }
    }
    const QRect button = fView->TreeButtonRect(iRow);
    if (!button.isEmpty()) {
      iPainter->setPen(iOption.palette.color(QPalette::Dark));
      iPainter->fillRect(button, iOption.palette.color(QPalette::Base));
      // QPainter draws an outline one pixel beyond the rectangle's right and bottom edge, so it is
      // made smaller to match the filled area.
      iPainter->drawRect(button.adjusted(0, 0, -1, -1));
      iPainter->setPen(iOption.palette.color(QPalette::Text));
      const QPoint c = button.center();
      iPainter->drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
      // The horizontal stroke alone is a minus for an open row; this second stroke turns it into a
      // plus for a closed one.
      if (!fView->IsExpanded(iRow)) iPainter->drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);
    }
    iPainter->restore();
  }

  TTextPlaylistTreeView* fView;
};

}  // namespace

// Sets up columns, kept settings, options and menu in an order that matters. Default widths and
// visibility come before LoadColumnSettings so that kept values are applied over them, and the
// options are set before the menu actions exist, which is why UpdatePopupMenu tolerates missing
// actions. The instance may be null; configuration and region names are then left out.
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
  // One width per column in the order of SetColumns. The zeros belong to the columns that
  // FitColumnToTexts sizes further down from sample texts.
  const int widths[] = {0, 0, 100, 100, 200, 120, 0};
  for (int i = 0; i < 7; ++i) header()->resizeSection(i, widths[i]);
  // The narrow columns as wide as their titles and the widest texts they
  // show (in bold, as an owner may show a row), so that neither is cut off,
  // and no kept width below that is restored.
  QFont bold = font();
  bold.setBold(true);
  FitColumnToTexts(header(), colNumber, {"9999"}, bold);
  FitColumnToTexts(header(), colTime, {"12:00:00 PM", "10:00:00 AM", "00:00:00"}, bold);
  FitColumnToTexts(header(), colDuration, {"0:00:00", "00:00:00"}, bold);
  header()->setStretchLastSection(false);
  UseColumns(TextPlaylistDefaultColumns);
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (config && !fColumnConfigSection.empty())
    LoadColumnSettings(config, "preferences", fColumnConfigSection, "", header());
  fClockFormat = config ? config->ReadString("gui", "General", "ClockFormat", "tt") : "tt";
  fRegions = fInstance ? fInstance->GetRegions() : TRef<IStrings>();
  // The tree column's own delegate: an owner may give the view a delegate
  // of its own for the rows (heights) without losing the tree.
  setItemDelegateForColumn(TreeColumn, new TTextTreeDelegate(this));
  // A header click sorts every row of the flat model: the rows of
  // containers go back under their containers afterwards.
  connect(fModel, &QAbstractItemModel::layoutChanged, this, [this] { RowsSorted(); });
  // Runs the full option handling once, so that drag, sorting and tree state agree with the
  // defaults. The list is not set yet, so there are no rows to build.
  SetPlaylistOptions(DefaultOptions);

  fPopupMenu->addSeparator();
  fMIErrorCheck = fPopupMenu->addAction(QStr(Translate("Check playlist for errors")));
  fPopupMenu->addSeparator();
  fMIProperties = fPopupMenu->addAction(QStr(Translate("Properties")));
  fPopupMenu->setDefaultAction(fMIProperties);
  connect(fMIErrorCheck, &QAction::triggered, this, [this] {
    // The captured reference keeps the playlist alive while the command runs, even if the view is
    // given another list meanwhile.
    if (TRef<IPlaylist> playlist = Supports<IPlaylist>(fList))
      RunGUICommand([this, playlist] { CheckPlaylistForErrors(fInstance, playlist); });
  });
  connect(fMIProperties, &QAction::triggered, this, [this] { RunGUICommand([this] { PopupPropertiesClick(); }); });
  UpdatePopupMenu();
}

// Gives the view its list after construction, when columns, options and menu are ready to take
// rows. The view belongs to iOwner as its Qt parent.
TTextPlaylistTreeView* TTextPlaylistTreeView::CreateWithPlaylist(QWidget* iOwner, const TRef<IPlaylist>& iPlaylist,
                                                                 const std::string& iColumnConfigSection,
                                                                 const TRef<IInstanceData>& iInstance) {
  auto* view = new TTextPlaylistTreeView(iOwner, iColumnConfigSection, iInstance);
  view->SetList(TRef<IBaseList>(iPlaylist.get()));
  return view;
}

// Files copied in a file manager can be pasted too, but just where the list is a playlist, since
// they have to become playlist items. PasteFromClipboard makes the same distinction.
bool TTextPlaylistTreeView::ClipboardOffersPaste() {
  return TPersistentListTreeView::ClipboardOffersPaste() || (Supports<IPlaylist>(fList) && ClipboardHasFiles());
}

void TTextPlaylistTreeView::UpdatePopupMenu() {
  TPersistentListTreeView::UpdatePopupMenu();
  if (!fMIProperties) return;  // still being made
  fMIErrorCheck->setEnabled(fList && fList->GetCount() > 0);
  const QModelIndex focused = currentIndex();
  // The focused index is checked against the node count before its node is read. Underrun and
  // region rows are no entries, so Properties is disabled on them.
  const bool onEntry =
      focused.isValid() && focused.row() < fModel->NodeCount() && IsEntryNode(*fModel->Node(focused.row()));
  fMIProperties->setEnabled(fList && onEntry && fPlaylistOptions.Contains(poEditItem));
}

// The first selected row decides for the whole selection. That is enough while the tree is shown,
// because selectionChanged removes rows that belong to another list than the focused row's. The
// result is null without a selection.
TRef<IBaseList> TTextPlaylistTreeView::GetSelectionParent() {
  if (!selectionModel()->hasSelection()) return {};
  for (int row = 0; row < fModel->NodeCount(); ++row)
    if (selectionModel()->isRowSelected(row, {})) return ParentListOfRow(row);
  return {};
}

// Builds a new playlist of the focused entry and its neighbour in the direction of iStep, or an
// empty one if there is no such pair. With the focus on row 5 of level 1 and iStep -1, a row 4 of
// level 2 is skipped and an entry of level 1 in row 3 is taken, giving rows 3 and 5. Underrun rows
// have level 0 but are no entries, so a search at the top level steps over them.
TRef<IPlaylist> TTextPlaylistTreeView::FocusedWithNeighbour(int iStep) {
  TRef<IPlaylist> result = CreatePlaylist(fInstance);
  const int focused = currentIndex().isValid() ? currentIndex().row() : -1;
  if (focused < 0 || focused >= fModel->NodeCount() || !IsEntryNode(*fModel->Node(focused))) return result;
  // The nearest entry of the same list: deeper rows are skipped, a row
  // further up the tree ends the search.
  const int level = GetNodeLevel(focused);
  int other = focused + iStep;
  for (; other >= 0 && other < fModel->NodeCount(); other += iStep) {
    const int otherLevel = GetNodeLevel(other);
    if (otherLevel < level) return result;
    if (otherLevel == level && IsEntryNode(*fModel->Node(other))) break;
  }
  if (other < 0 || other >= fModel->NodeCount()) return result;
  // Smaller row first, so the pair comes out in display order whichever way the search went.
  const TListNode& first = *fModel->Node(std::min(focused, other));
  const TListNode& second = *fModel->Node(std::max(focused, other));
  for (const TListNode* node : {&first, &second}) {
    // The metadata is cloned, so that the new playlist does not share it with the shown list,
    // while the item reference itself is passed on as it is. Metadata that cannot be serialised is
    // replaced by none.
    TRef<ISerializable> metadata = Supports<ISerializable>(node->Metadata);
    result->AddWithMetadata(node->Item, metadata ? TRef<IInterface>(metadata->Clone().get()) : TRef<IInterface>());
  }
  return result;
}

TRef<IPlaylist> TTextPlaylistTreeView::GetFocusedAndPrevious() { return FocusedWithNeighbour(-1); }

TRef<IPlaylist> TTextPlaylistTreeView::GetFocusedAndNext() { return FocusedWithNeighbour(1); }

// Edits the focused entry in a modal form, between the hooks BeforeProperties and AfterProperties.
// AfterProperties is called after a cancelled dialog as well and learns the outcome from its
// second argument, so a pair of hooks always matches up unless an exception ends the method.
void TTextPlaylistTreeView::PopupPropertiesClick() {
  const QModelIndex focused = currentIndex();
  if (!focused.isValid() || focused.row() >= fModel->NodeCount()) return;
  const TListNode& node = *fModel->Node(focused.row());
  if (!IsEntryNode(node)) return;
  // This reference keeps the item alive for AfterProperties, even if the list drops the entry
  // while the dialog is open.
  TRef<IPlaylistItem> item = PlaylistItemOfNode(node);
  if (!item) return;
  BeforeProperties(item);
  std::unique_ptr<TEditPlaylistItemForm> form(TEditPlaylistItemForm::Create(
      this, false, fReadOnly, false, omDefault, Supports<IPlaylistItemMetadata>(node.Metadata), item, fInstance));
  // Modal here: the view frees it, not its closing.
  form->setAttribute(Qt::WA_DeleteOnClose, false);
  const bool accepted = form->exec() == QDialog::Accepted;
  // The form is destroyed before the hook runs, so AfterProperties no longer meets a dialog that
  // holds the item.
  form.reset();
  AfterProperties(item, accepted);
}

void TTextPlaylistTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  // Looked up before the base class handles the event, since its handling could scroll or change
  // rows and the position would then name another row.
  const QModelIndex index = indexAt(iEvent->position().toPoint());
  TPersistentListTreeView::mouseDoubleClickEvent(iEvent);
  if (index.isValid()) RowDoubleClicked(index.row(), index.column());
}

// The row has to be selected as well, because PopupPropertiesClick works on the focused row and
// not on iRow.
void TTextPlaylistTreeView::RowDoubleClicked(int iRow, int iColumn) {
  if (!fReadOnly && fPlaylistOptions.Contains(poEditItem) && selectionModel()->isRowSelected(iRow, {}))
    RunGUICommand([this] { PopupPropertiesClick(); });
}

// The last step of a sync of rows with the list. Child rows have to be right before underrun rows
// are placed, because an underrun row stands between the children of the previous container and
// its own entry.
void TTextPlaylistTreeView::EndSync() {
  SyncContainerNodes();
  UpdateUnderrunRows();
  TPersistentListTreeView::EndSync();
}

// Works in two passes. The first removes rows that no longer stand before their entry or are not
// wanted, and repaints the rest, as their gap may have changed. The second adds the missing ones
// and can therefore trust that an underrun row directly above an entry belongs to it. Entries
// without metadata count as having no gap.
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
    const bool keep = wanted && row + 1 < fModel->NodeCount() && IsItemNode(*fModel->Node(row + 1)) &&
                      fModel->Node(row + 1)->Item.get() == node.Item.get() && underrunOf(*fModel->Node(row + 1)) > 0;
    if (keep)
      fModel->RowChanged(row);
    else
      fModel->RemoveNode(row);
  }
  if (!wanted) return;
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (!IsItemNode(node) || underrunOf(node) <= 0) continue;
    if (row > 0 && fModel->Node(row - 1)->Kind == UnderrunKind) continue;
    auto underrun = std::make_shared<TListNode>();
    underrun->Kind = UnderrunKind;
    // Sharing item and metadata with the entry ties the two rows together: the item pointer is how
    // later passes recognise the owner, and the metadata supplies time and length of the gap.
    underrun->Item = node.Item;
    underrun->Metadata = node.Metadata;
    fModel->InsertNode(row, underrun);
    // The insertion pushed the entry down by one. For an entry in row 3 the underrun now has row 3
    // and the entry row 4; this step and the loop's own go on at row 5, so the entry is not
    // handled twice.
    ++row;
  }
}

// Keeps the column layout under the section it was loaded from. The header can still be read here,
// since Qt deletes child widgets in the base class destructors that run later. Without an
// instance, a section name or a configuration nothing is written.
TTextPlaylistTreeView::~TTextPlaylistTreeView() {
  if (fInstance && !fColumnConfigSection.empty())
    if (TRef<IConfiguration> config = fInstance->GetConfig())
      SaveColumnSettings(config, "preferences", fColumnConfigSection, "", header());
}

void TTextPlaylistTreeView::SetPlaylistOptions(TTextPlaylistTreeViewOptions iOptions) {
  // Has to be worked out before the new options are stored, as the old ones are lost then. The new
  // ones in turn must be stored before SyncContainerNodes, which reads them to decide whether
  // there are child rows at all.
  const bool treeChanged = fPlaylistOptions.Contains(poExpandContainers) != iOptions.Contains(poExpandContainers);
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
  // The tree's rows are made or removed with the option; the tree column
  // makes room for its buttons.
  if (treeChanged) {
    SyncContainerNodes();
    fModel->AllRowsChanged();
    // Row indents and widths depend on the option, so the items are laid out anew and not merely
    // repainted.
    doItemsLayout();
  }
  UpdateUnderrunRows();
}

// Bit i stands for column i, and bits from 7 upwards have no effect. Columns whose bit is clear
// are hidden, so the mask replaces the visibility set before.
void TTextPlaylistTreeView::UseColumns(uint32_t iMask) {
  for (int i = 0; i < 7; ++i) setColumnHidden(i, (iMask & (1u << i)) == 0);
}

// Appends the artist while the artist column is hidden, so that it is not lost: title "Song" and
// artist "Band" give "Song - Band". The text therefore changes with the visible columns, and
// sorting by title follows it.
std::string TTextPlaylistTreeView::TitleOf(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return {};
  const std::string artist = iItem->GetArtist();
  if (!artist.empty() && isColumnHidden(colArtist)) return iItem->GetTitle() + " - " + artist;
  return iItem->GetTitle();
}

TRef<IPlaylistItem> TTextPlaylistTreeView::PlaylistItemOfNode(const TListNode& iNode) {
  return Supports<IPlaylistItem>(iNode.Item);
}

// Returns seconds, or a negative code: -1 for an unknown time and -2 for an entry flagged as
// overflow. GetNodeText turns these into "?" and "-", so new codes need a text there too. Child
// rows are worked out recursively from their container; OnGetTimeValue, where set, replaces the
// calculation for top-level entries and so also moves the children below them.
double TTextPlaylistTreeView::StartTimeOf(const TListNode& iNode) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  TRef<IPlaylistItemMetadata> metadata = Supports<IPlaylistItemMetadata>(iNode.Metadata);
  if (iNode.Kind == UnderrunKind) {
    // The start of the entry that waits, less the gap when it waits for
    // its fixed time.
    if (!metadata) return -1;
    const TDateTime start = metadata->GetStartTime(sttCalculated);
    if (start < 0) return -1;
    // An entry calculated for 10:00:00 with a gap of 30 seconds starts at 36000. If it waits for a
    // fixed start, the gap began at 35970, which is 09:59:30. Otherwise the row shows the entry's
    // own start.
    double seconds = SecondsOfDay(start);
    if (metadata->GetStatusFlags().Contains(pisfFixedStartWait))
      seconds -= metadata->GetCalculatedDuration(cdtUnderrun);
    return seconds;
  }
  if (TextIsChildKind(iNode.Kind)) {
    // Inside a container: its start plus the entry's own offset.
    const TTextTreeNodeData* d = TextTreeData(iNode);
    const TListNodePtr parent = d ? d->Parent.lock() : TListNodePtr();
    const double parentTime = parent ? StartTimeOf(*parent) : -1;
    // Unknown and overflow codes pass down unchanged, because adding an offset would turn them
    // into something that looks like another code or a time. A region row has no offset of its own
    // and shows its container's start.
    if (parentTime < 0 || iNode.Kind == RegionKind) return parentTime;
    // Read here as an offset from the container's start and not as a time of day, so it is not cut
    // to one day. Without metadata or with a negative value the row shows its parent's time.
    const TDateTime own = metadata ? metadata->GetStartTime(sttCalculated) : 0;
    return parentTime + (own > 0 ? DateTimeToSeconds(own) : 0);
  }
  if (OnGetTimeValue) return OnGetTimeValue(item);
  if (!metadata) return -1;
  if (metadata->GetStatusFlags().Contains(pisfOverflow)) return -2;
  const TDateTime start = metadata->GetStartTime(sttCalculated);
  return start >= 0 ? SecondsOfDay(start) : -1;
}

// Underrun and region rows are dealt with first, because they carry the item of their entry or
// container and would otherwise show its title and length. A node whose item is no playlist item
// shows nothing.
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
  if (iNode.Kind == RegionKind) {
    const TTextTreeNodeData* d = TextTreeData(iNode);
    const int region = d ? d->Region : 0;
    switch (iColumn) {
      case colTime: {
        const double time = StartTimeOf(iNode);
        return time >= 0 ? QStr(FormatDateTimeEx(fClockFormat, SecondsToDateTime(time))) : QString();
      }
      case colTitle:
        // The region number is used directly as index into the names, without subtracting 1. A
        // region beyond the names gets an empty title.
        return fRegions && region < fRegions->GetCount() ? QStr(fRegions->GetItem(region)) : QString();
      case colDuration: {
        TRef<IPlaylist> content = RegionContent(iNode, region);
        return QStr(FormatDuration("hh:n!n:ss", true, content ? content->GetDuration() : 0));
      }
      default: return {};
    }
  }
  switch (iColumn) {
    case colNumber: {
      // Child rows stay without a number, since their position in the container could be mistaken
      // for one in the shown list.
      if (iNode.Kind != TListNode::ItemKind) return {};
      TRef<IPlaylist> playlist = Supports<IPlaylist>(fList);
      // Asks the list and not the row, so the number remains the place in the playlist when the
      // rows are sorted by another column.
      const int32_t index = playlist ? playlist->IndexOf(TRef<IInterface>(item.get())) : -1;
      return index >= 0 ? QString::number(index + 1) : QString();
    }
    case colTime: {
      const double time = StartTimeOf(iNode);
      // The comparisons are exact on purpose: the codes are whole numbers handed through
      // unchanged. Other negative values, which OnGetTimeValue may return, give an empty cell.
      if (time == -2) return "-";
      if (time == -1) return "?";
      if (time < 0) return {};
      return QStr(FormatDateTimeEx(fClockFormat, SecondsToDateTime(time)));
    }
    case colID: return QStr(item->GetDatabaseID());
    case colExternalID: return QStr(item->GetExternalID());
    case colTitle: return QStr(TitleOf(item));
    case colArtist: return QStr(item->GetArtist());
    // What the entry plays (from cue-in to its end), as the playlist grid
    // shows it, not the file's length.
    case colDuration: return QStr(FormatDuration("hh:n!n:ss", true, item->GetEffectiveDisplayDuration()));
    default: return "?";
  }
}

// Compares values where the text would sort wrongly, such as times and durations, and shown text
// for title and artist. The codes of StartTimeOf put overflow (-2) first, then unknown (-1), then
// real times. Children are compared like other rows, and RowsSorted puts them back afterwards.
int TTextPlaylistTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  auto order = [](double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); };
  TRef<IPlaylistItem> a = PlaylistItemOfNode(iA), b = PlaylistItemOfNode(iB);
  switch (iColumn) {
    case colNumber: {
      TRef<IPlaylist> playlist = Supports<IPlaylist>(fList);
      if (!playlist || !a || !b) return 0;
      // Compares positions in the list, so sorting by this column brings back the playlist order.
      return order(playlist->IndexOf(TRef<IInterface>(a.get())), playlist->IndexOf(TRef<IInterface>(b.get())));
    }
    case colTime: return order(StartTimeOf(iA), StartTimeOf(iB));
    case colTitle:
    // Lower case on both sides makes the order independent of capitals; using GetNodeText keeps it
    // in line with what is displayed, including an appended artist.
    case colArtist: return NaturalCompareText(GetNodeText(iA, iColumn).toLower(), GetNodeText(iB, iColumn).toLower());
    case colDuration:
      return (a && b) ? order(a->GetEffectiveDisplayDuration(), b->GetEffectiveDisplayDuration()) : 0;
    default: return TPersistentListTreeView::CompareNodes(iA, iB, iColumn);
  }
}

QVariant TTextPlaylistTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::TextAlignmentRole && (iColumn == colNumber || iColumn == colDuration))
    return int(Qt::AlignRight | Qt::AlignVCenter);
  // Has to come before the item's own colour, as an underrun row shares the item of its entry and
  // would otherwise be painted like it.
  if (iRole == Qt::BackgroundRole && iNode.Kind == UnderrunKind) return QColor(Qt::red);
  if (iRole == Qt::BackgroundRole)
    if (TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode); item && item->GetColored())
      return ToQColor(item->GetColor());
  return TPersistentListTreeView::GetNodeData(iNode, iColumn, iRole);
}

bool TTextPlaylistTreeView::CanDrop(const QMimeData* iData, QObject* iSource, int iRow) {
  if (fReadOnly || !fPlaylistOptions.Contains(poDragDestination)) return false;
  return TPersistentListTreeView::CanDrop(iData, iSource, iRow);
}

// ---- the tree of containers ----

void TTextPlaylistTreeView::SyncContainerNodes(int iRootRow) {
  // Compares the child rows below top-level entries with what their containers hold now, and
  // rebuilds a container's rows where they differ. With iRootRow of 0 or more just that entry is
  // treated, otherwise the whole model. When containers are not to be expanded the wanted rows
  // stay empty, so the same code removes the old ones.
  if (!fModel) return;
  const bool expand = fPlaylistOptions.Contains(poExpandContainers);
  const int regionCount = fRegions ? fRegions->GetCount() : 0;
  std::vector<TContainerChildRow> wanted;
  bool changed = false, kept = false;
  const bool one = iRootRow >= 0;
  // A single pass needs a top-level row to start from. Child rows are refused, because they are
  // rebuilt from their top-level entry.
  if (one && (iRootRow >= fModel->NodeCount() || TextIsChildKind(fModel->Node(iRootRow)->Kind))) return;
  int row = one ? iRootRow : 0;
  // In a single pass the flag first lets the loop run just once; in a full pass the row number
  // alone ends it.
  for (bool first = true; row < fModel->NodeCount() && (first || !one); first = false) {
    const TListNodePtr node = fModel->Node(row);
    if (TextIsChildKind(node->Kind)) {
      // Left behind by an entry that moved or went.
      fModel->RemoveNode(row);
      changed = true;
      continue;
    }
    ++row;
    wanted.clear();
    if (expand && node->Kind == TListNode::ItemKind)
      CollectContainerChildRows(node->Item, 1, TextTreeMaxLevel, regionCount, {ChildKind, RegionKind}, wanted);
    int end = row;
    while (end < fModel->NodeCount() && TextIsChildKind(fModel->Node(end)->Kind)) ++end;
    // Unchanged means the same kinds, items, levels and regions in the same order. Keeping such
    // rows preserves their selection, focus and open state, which new rows would lose.
    bool same = size_t(end - row) == wanted.size();
    for (size_t i = 0; same && i < wanted.size(); ++i) {
      const TListNode& have = *fModel->Node(row + int(i));
      const TTextTreeNodeData* d = TextTreeData(have);
      same = have.Kind == wanted[i].Kind && TextIdentity(have.Item) == TextIdentity(wanted[i].Item) && d &&
             d->Level == wanted[i].Level && d->Region == wanted[i].Region;
    }
    if (same) {
      for (size_t i = 0; i < wanted.size(); ++i) {
        TListNode& have = *fModel->Node(row + int(i));
        // The structure is the same but times or flags may differ, so the fresh metadata is put
        // into the existing row. Region rows are left out, as their values come from the
        // container.
        if (have.Kind == ChildKind) SetMetadata(have, wanted[i].Metadata);
        // The rows of one container repaint at once; a pass over every
        // container repaints all rows once at its end.
        if (one) fModel->RowChanged(row + int(i));
      }
      kept = kept || !wanted.empty();
      row = end;
      continue;
    }
    // The rows are made again; containers and regions keep whether they
    // were closed.
    std::map<std::pair<const IInterface*, int>, bool> expanded;
    for (int r = row; r < end; ++r)
      if (const TTextTreeNodeData* d = TextTreeData(*fModel->Node(r)))
        expanded[{TextIdentity(fModel->Node(r)->Item), d->Region}] = d->Expanded;
    if (end > row) fModel->RemoveNodes(row, end - row);
    std::vector<TListNodePtr> nodes;
    nodes.reserve(wanted.size());
    // The nearest row of each level above, for the children's parents.
    std::vector<TListNodePtr> parents{node};
    for (const TContainerChildRow& w : wanted) {
      auto child = std::make_shared<TListNode>();
      if (w.Kind == ChildKind)
        InitNodeWithListItem(*child, w.Item, w.Metadata);
      else
        child->Item = w.Item;
      // After the initialisation, which makes every row a row of the list.
      child->Kind = w.Kind;
      auto data = std::make_shared<TTextTreeNodeData>();
      data->Level = w.Level;
      data->Region = w.Region;
      data->Parent = parents[size_t(w.Level - 1)];
      if (auto found = expanded.find({TextIdentity(w.Item), w.Region}); found != expanded.end())
        data->Expanded = found->second;
      child->ViewData = data;
      // Cuts off deeper levels left from the previous branch, so that no later row can be attached
      // to them.
      parents.resize(size_t(w.Level) + 1);
      parents[size_t(w.Level)] = child;
      nodes.push_back(child);
    }
    // Inserted in one go at the place directly below the container, which keeps the number of
    // model signals low and the tree order intact.
    if (!nodes.empty()) fModel->InsertNodes(row, std::move(nodes));
    row += int(wanted.size());
    changed = true;
  }
  // New rows know nothing of closed containers above them, so visibility is worked out again after
  // the model has its final rows.
  if (changed) ApplyChildVisibility();
  if (kept && !one) fModel->AllRowsChanged();
}

void TTextPlaylistTreeView::ApplyChildVisibility() {
  // Whether the rows one level below may show, per level.
  std::vector<bool> childrenShown(1, true);
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    TListNode& node = *fModel->Node(row);
    const TTextTreeNodeData* d = TextTreeData(node);
    if (!TextIsChildKind(node.Kind)) {
      // A top-level row starts a new branch. Its own Visible flag counts too, so the children of a
      // hidden entry are hidden with it.
      childrenShown.assign(1, node.Visible && (!d || d->Expanded));
      continue;
    }
    const size_t level = size_t(d ? d->Level : 1);
    const bool visible = level <= childrenShown.size() && childrenShown[level - 1];
    childrenShown.resize(level + 1);
    childrenShown[level] = visible && d && d->Expanded;
    // The node's flag and the view's hidden state are kept separately and can drift apart when
    // rows are inserted. Both are compared, and SetNodeVisible is called just when one of them is
    // off.
    if (node.Visible != visible || isRowHidden(row, {}) != !visible) SetNodeVisible(row, visible);
  }
}

// Reacts to the model's layoutChanged. It first looks for a row that lost its place, and leaves
// everything alone if there is none, so layout changes that kept the order cost a single pass.
void TTextPlaylistTreeView::RowsSorted() {
  if (fFixingRows) return;
  // Only a sort moves rows without inserting or removing them; children
  // and underrun rows it moved away from their entries are made again.
  bool misplaced = false;
  for (int row = 0; row < fModel->NodeCount() && !misplaced; ++row) {
    const TListNode& node = *fModel->Node(row);
    if (TextIsChildKind(node.Kind)) {
      const TTextTreeNodeData* d = TextTreeData(node);
      const int parent = ParentRow(row);
      // The row that is the parent by position must be the one remembered when the child was made.
      // A parent that no longer exists yields null here and also counts as misplaced.
      misplaced = !d || parent < 0 || fModel->Node(parent) != d->Parent.lock();
    } else if (node.Kind == UnderrunKind) {
      misplaced = row + 1 >= fModel->NodeCount() || fModel->Node(row + 1)->Item.get() != node.Item.get();
    }
  }
  if (!misplaced) return;
  // Removing and inserting rows below could signal a layout change again; the flag stops this
  // method from being entered a second time.
  fFixingRows = true;
  for (int row = fModel->NodeCount() - 1; row >= 0; --row)
    if (TextIsChildKind(fModel->Node(row)->Kind)) fModel->RemoveNode(row);
  SyncContainerNodes();
  UpdateUnderrunRows();
  fFixingRows = false;
}

// Gives 0 for top-level entries, for underrun rows and for rows out of range, so callers can scan
// past the ends without checks of their own.
int TTextPlaylistTreeView::GetNodeLevel(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return 0;
  const TTextTreeNodeData* d = TextTreeData(*fModel->Node(iRow));
  return d && TextIsChildKind(fModel->Node(iRow)->Kind) ? d->Level : 0;
}

// The nearest row above with a smaller level is the parent, which holds as long as rows stand in
// tree order. Returns -1 at the top level.
int TTextPlaylistTreeView::ParentRow(int iRow) {
  const int level = GetNodeLevel(iRow);
  if (level <= 0) return -1;
  for (int row = iRow - 1; row >= 0; --row)
    if (GetNodeLevel(row) < level) return row;
  return -1;
}

// Looks just at the next row, since children follow their container directly. Rows that are hidden
// because the container is closed count as well, so a closed container keeps its button.
bool TTextPlaylistTreeView::HasChildRows(int iRow) {
  return iRow >= 0 && iRow + 1 < fModel->NodeCount() && GetNodeLevel(iRow + 1) > GetNodeLevel(iRow) &&
         TextIsChildKind(fModel->Node(iRow + 1)->Kind);
}

bool TTextPlaylistTreeView::HasFollowingSibling(int iRow) {
  const int level = GetNodeLevel(iRow);
  for (int row = iRow + 1; row < fModel->NodeCount(); ++row) {
    const int other = GetNodeLevel(row);
    // A row further up the tree ends the parent's branch, so no sibling can follow after it.
    // Deeper rows are passed over.
    if (other < level) return false;
    if (other == level) return level == 0 || TextIsChildKind(fModel->Node(row)->Kind);
  }
  return false;
}

// False also for a row without children, so a false result does not mean that the row was closed.
bool TTextPlaylistTreeView::IsExpanded(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return false;
  const TTextTreeNodeData* d = TextTreeData(*fModel->Node(iRow));
  return (!d || d->Expanded) && HasChildRows(iRow);
}

void TTextPlaylistTreeView::SetExpanded(int iRow, bool iExpanded) {
  // Rows without children are left untouched, so nothing is remembered for an entry that is no
  // container or is empty.
  if (!HasChildRows(iRow)) return;
  TListNode& node = *fModel->Node(iRow);
  auto* d = TextTreeData(node);
  if (!d) {
    // A top-level entry gets its tree data when it is first closed.
    if (iExpanded) return;
    auto data = std::make_shared<TTextTreeNodeData>();
    node.ViewData = data;
    d = data.get();
  }
  if (d->Expanded == iExpanded) return;
  d->Expanded = iExpanded;
  ApplyChildVisibility();
  // Repaints the row itself, as its button changes between plus and minus while its visibility
  // stays the same.
  fModel->RowChanged(iRow);
}

int TTextPlaylistTreeView::TreeIndent(int iRow) {
  if (!fPlaylistOptions.Contains(poExpandContainers)) return 0;
  // Room for a button at every level, also on top-level rows.
  return TextTreeIndent * (GetNodeLevel(iRow) + 1);
}

// Gives the button in viewport coordinates, which is what both painting and the mouse handling
// use. The rectangle is empty if there is nothing to open or the row is hidden. In a 16 pixel
// column the 9 pixel button starts (16 - 9) / 2 = 3 pixels in, so at level 1 it begins 19 pixels
// from the cell's left edge.
QRect TTextPlaylistTreeView::TreeButtonRect(int iRow) {
  if (!fPlaylistOptions.Contains(poExpandContainers) || !HasChildRows(iRow)) return {};
  const QRect cell = visualRect(fModel->index(iRow, TreeColumn));
  if (cell.isEmpty()) return {};
  const int left = cell.left() + TextTreeIndent * GetNodeLevel(iRow);
  const int size = 9;
  return QRect(left + (TextTreeIndent - size) / 2, cell.top() + (cell.height() - size) / 2, size, size);
}

// Returns 0 for rows that are no region rows; regions count from 1, so callers can use 0 for none.
int TTextPlaylistTreeView::RegionOfRow(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount() || fModel->Node(iRow)->Kind != RegionKind) return 0;
  const TTextTreeNodeData* d = TextTreeData(*fModel->Node(iRow));
  return d ? d->Region : 0;
}

TRef<IPlaylist> TTextPlaylistTreeView::RegionContent(const TListNode& iNode, int iRegion) {
  TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iNode.Item);
  // Region numbers are passed on as uint8_t. The range is checked before the cast, since 256 would
  // otherwise wrap round to 0.
  if (!regions || iRegion < 1 || iRegion > 255 || !regions->HasContent(uint8_t(iRegion))) return {};
  return regions->GetContent(uint8_t(iRegion));
}

// Finds the list that directly holds the row's entry: the shown list at the top level, the
// region's content below a region row, else the container's playlist. Returns null for a row out
// of range. A parent of another kind means that the rows are out of order, and is raised as an
// error.
TRef<IBaseList> TTextPlaylistTreeView::ParentListOfRow(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return {};
  const int parent = ParentRow(iRow);
  if (parent < 0) return fList;
  const TListNode& node = *fModel->Node(parent);
  if (node.Kind == RegionKind) {
    TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(node.Item);
    const int region = RegionOfRow(parent);
    if (!regions || region < 1) return {};
    return TRef<IBaseList>(regions->GetContent(uint8_t(region)).get());
  }
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(node.Item);
  if (!container || !IsEntryNode(node)) throw Exception("Invalid parent.");
  return TRef<IBaseList>(container->GetPlaylist().get());
}

// Turns a row and drop mode into a list and an index. Callers have to test Success and List before
// they use the rest. A position outside the rows means the end of the shown list.
TInsertionPoint TTextPlaylistTreeView::GetInsertionPoint(int iRow, TDropMode iMode) {
  TInsertionPoint point;
  if (!fPersistentList || !fList) return point;
  point.Row = iRow;
  auto atEnd = [&point](const TRef<IBaseList>& iList) {
    point.List = iList;
    point.Index = iList ? iList->GetCount() : 0;
    point.Success = bool(iList);
    return point;
  };
  if (iRow < 0 || iRow >= fModel->NodeCount()) return atEnd(fList);
  const TListNode& node = *fModel->Node(iRow);
  if (node.Kind == RegionKind) {
    // Into the region's content, at its end; nothing goes above a region.
    if (iMode == TDropMode::Above) return point;
    TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(node.Item);
    const int region = RegionOfRow(iRow);
    if (!regions || region < 1) return point;
    return atEnd(TRef<IBaseList>(regions->GetContent(uint8_t(region)).get()));
  }
  if (node.Kind == UnderrunKind) {
    // Before the entry that follows the underrun.
    point.List = fList;
    // The index is that of the entry itself, so inserting there puts new entries before it,
    // whatever the drop mode. An entry that has meanwhile left the list gives the end of the list.
    const int32_t index = fList->IndexOf(node.Item);
    point.Index = index >= 0 ? index : fList->GetCount();
    point.Success = true;
    return point;
  }
  if (!IsEntryNode(node)) return point;
  if (iMode == TDropMode::On && fPlaylistOptions.Contains(poExpandContainers))
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(node.Item))
      return atEnd(TRef<IBaseList>(container->GetPlaylist().get()));
  TRef<IBaseList> list = ParentListOfRow(iRow);
  if (!list) return point;
  point.List = list;
  TReadScope<IBaseList> read(list.get());
  const int32_t index = list->IndexOf(node.Item);
  // For an entry at index 4, Below gives 5 while Above and On give 4; On gets here when the entry
  // is no container or containers are not expanded.
  point.Index = index < 0 ? list->GetCount() : index + (iMode == TDropMode::Below ? 1 : 0);
  point.Success = true;
  return point;
}

// Rows that stand for an item in some list, at the top level or in a container. Underrun and
// region rows carry an item too but do not stand for it, so the kind has to be checked, not the
// item.
bool TTextPlaylistTreeView::IsEntryNode(const TListNode& iNode) {
  return iNode.Kind == TListNode::ItemKind || iNode.Kind == ChildKind;
}

// Tells how many steps up from the first selected entry the list iParent lies: 0 if it holds that
// entry itself, 1 for the list around the entry's container. Returns -1 without a selected entry
// or if the list is not on the way up.
int TTextPlaylistTreeView::GetDragDataLevel(const TRef<IBaseList>& iParent) {
  if (!fList) return -1;
  int first = -1;
  for (int row = 0; row < fModel->NodeCount() && first < 0; ++row)
    if (IsEntryNode(*fModel->Node(row)) && selectionModel()->isRowSelected(row, {})) first = row;
  if (first < 0) return -1;
  // Up from the first selected row's list through the containers above it.
  int level = 0;
  for (int row = first; row >= 0; row = ParentRow(row), ++level) {
    TRef<IBaseList> list = ParentListOfRow(row);
    if (list && iParent && TextIdentity(list) == TextIdentity(iParent)) return level;
    if (GetNodeLevel(row) == 0) break;
  }
  return -1;
}

// Adds to the base class's choice of above and below a way to drop into a container. Region rows
// always take the drop into themselves, because GetInsertionPoint refuses a place above them.
std::pair<int, TDropMode> TTextPlaylistTreeView::DropTargetAt(const QPoint& iPos) {
  std::pair<int, TDropMode> target = TPersistentListTreeView::DropTargetAt(iPos);
  if (target.first < 0 || !fPlaylistOptions.Contains(poExpandContainers)) return target;
  const TListNode& node = *fModel->Node(target.first);
  if (node.Kind == RegionKind) {
    target.second = TDropMode::On;
    return target;
  }
  if (!IsEntryNode(node) || !Supports<IContainerPlaylistItem>(node.Item)) return target;
  const QRect rect = visualRect(fModel->index(target.first, 0));
  const int third = rect.height() / 3;
  // The middle of the row means into the container, the edges keep the base class's mode. For a
  // row 30 pixels high starting at 0, bottom() is 29 and a third is 10, so positions 10 to 18 drop
  // into it.
  if (iPos.y() >= rect.top() + third && iPos.y() < rect.bottom() - third) target.second = TDropMode::On;
  return target;
}

void TTextPlaylistTreeView::mousePressEvent(QMouseEvent* iEvent) {
  const QPoint pos = iEvent->position().toPoint();
  const QModelIndex index = indexAt(pos);
  // Tested before the base class sees the press, so that a click on the button neither changes the
  // selection nor starts a drag. The 9 pixel button accepts clicks 3 pixels around it, which makes
  // a target of 15 by 15.
  if (index.isValid() && iEvent->button() == Qt::LeftButton &&
      TreeButtonRect(index.row()).adjusted(-3, -3, 3, 3).contains(pos)) {
    SetExpanded(index.row(), !IsExpanded(index.row()));
    iEvent->accept();
    return;
  }
  TPersistentListTreeView::mousePressEvent(iEvent);
}

void TTextPlaylistTreeView::keyPressEvent(QKeyEvent* iEvent) {
  const QModelIndex current = currentIndex();
  if (current.isValid() && fPlaylistOptions.Contains(poExpandContainers) && iEvent->modifiers() == Qt::NoModifier) {
    const int row = current.row();
    switch (iEvent->key()) {
      case Qt::Key_Right:
      case Qt::Key_Plus:
        // The key is consumed on a row with children even when it is open already, so it does not
        // reach the base class and scroll the view.
        if (HasChildRows(row)) {
          SetExpanded(row, true);
          return iEvent->accept();
        }
        break;
      case Qt::Key_Left:
      case Qt::Key_Minus:
        if (IsExpanded(row)) {
          SetExpanded(row, false);
          return iEvent->accept();
        }
        // On a child row: to its container.
        if (const int parent = ParentRow(row); parent >= 0 && iEvent->key() == Qt::Key_Left) {
          setCurrentIndex(fModel->index(parent, current.column()));
          return iEvent->accept();
        }
        break;
      default: break;
    }
  }
  TPersistentListTreeView::keyPressEvent(iEvent);
}

// A changed container may have gained or lost entries, so its child rows are compared again after
// the base class has updated the row. A negative iRow makes SyncContainerNodes go over the whole
// model.
void TTextPlaylistTreeView::ListItemChanged(const TRef<IInterface>& iItem, int iRow) {
  TPersistentListTreeView::ListItemChanged(iItem, iRow);
  if (fPlaylistOptions.Contains(poExpandContainers) &&
      (Supports<IContainerPlaylistItem>(iItem) || Supports<IRegionContainerPlaylistItem>(iItem)))
    SyncContainerNodes(iRow);
}

void TTextPlaylistTreeView::selectionChanged(const QItemSelection& iSelected, const QItemSelection& iDeselected) {
  TPersistentListTreeView::selectionChanged(iSelected, iDeselected);
  // The deselection below calls this method again, which the flag cuts short. A change that merely
  // deselects cannot bring in rows of another list and needs no check.
  if (fLimitingSelection || !fPlaylistOptions.Contains(poExpandContainers) || iSelected.isEmpty()) return;
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  // Rows of other lists than the focused row's leave the selection: what
  // is copied, dragged or deleted is always part of one list.
  const int parent = ParentRow(current.row());
  QItemSelection foreign;
  // Foreign rows are collected first and deselected in one call, so the selection is not changed
  // while it is being read.
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (ParentRow(index.row()) != parent) foreign.select(index, index);
  if (foreign.isEmpty()) return;
  fLimitingSelection = true;
  selectionModel()->select(foreign, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  fLimitingSelection = false;
}

// ---- files and containers from drops and the clipboard ----

void TTextPlaylistTreeView::InsertDragData(const TRef<IBaseList>& iTarget, int32_t iIndex,
                                           const TRef<IPersistentList>& iData, Qt::KeyboardModifiers iShift) {
  // A copy is inserted, so the source list keeps its entries and later edits on either side stay
  // apart.
  TRef<IPersistentList> copy = iData->Clone(true);
  if (iShift & Qt::ShiftModifier) {
    // One container holding the dropped entries.
    if (TRef<IContainerPlaylistItem> container =
            CreateContainerFromPlaylist(fInstance, Supports<IPlaylist>(copy), false)) {
      // If no container could be made the method does not return here but goes on and inserts the
      // entries one after another.
      iTarget->Insert(iIndex, TRef<IInterface>(static_cast<IPlaylistItem*>(container.get())));
      return;
    }
  }
  iTarget->InsertList(iIndex, TRef<IBaseList>(copy.get()), true);
}

// Tries the sources in order of how much they preserve: drags from within the program go to the
// base class, then the program's own clipboard format, then plain file URLs. Returns true after
// something was inserted; empty or unusable data gives false and leaves the list unchanged.
bool TTextPlaylistTreeView::Drop(const QMimeData* iData, QObject* iSource, int iRow, TDropMode iMode,
                                 Qt::KeyboardModifiers iShift) {
  if (!CanDrop(iData, iSource, iRow)) return false;
  if (iSource == this || dynamic_cast<IPersistentListDragSource*>(iSource))
    return TPersistentListTreeView::Drop(iData, iSource, iRow, iMode, iShift);
  TInsertionPoint point = GetInsertionPoint(iRow, iMode);
  if (!point.Success || !point.List) return false;
  if (!fClipboardFormat.empty() && iData->hasFormat(QStr(fClipboardFormat))) {
    // Entries from another running copy of the program, inserted as
    // dragged entries are (Shift: in a container of their own).
    TRef<IPersistentList> list = Supports<IPersistentList>(fPersistentList->CreateEmpty());
    TRef<ISXMLDocument> document = CreateXMLDocFromXML(iData->data(QStr(fClipboardFormat)).toStdString());
    if (TRef<ISXMLNode> root = document->GetDocumentElement()) list->LoadFromXML(root);
    if (list->GetCount() == 0) return false;
    InsertDragData(point.List, point.Index, list, iShift);
    ItemsInserted(point.List, point.Row);
    return true;
  }
  if (!iData->hasUrls()) return false;
  TRef<IStrings> files(new TStringsAdapter());
  for (const QUrl& url : iData->urls())
    if (url.isLocalFile()) files->Add(StdStr(url.toLocalFile()));
  if (files->GetCount() == 0) return false;
  TRef<IPlaylist> dropped;
  CreatePlaylistFromFiles(fInstance, files, AllFileImportTasks, dropped);
  // The import hands its result back through dropped, which may be null or empty if no file could
  // be used; the list is not touched then.
  if (!dropped || dropped->GetCount() == 0) return false;
  InsertDragData(point.List, point.Index, TRef<IPersistentList>(dropped.get()), iShift);
  ItemsInserted(point.List, point.Row);
  return true;
}

void TTextPlaylistTreeView::PasteFromClipboard() {
  if (fReadOnly || !fPersistentList) return;
  // Entries in the program's own format take precedence over files, and a list that is no playlist
  // cannot take files at all, so both cases are left to the base class.
  if ((!fClipboardFormat.empty() && ClipboardHasFormat(fClipboardFormat)) || !Supports<IPlaylist>(fList))
    return TPersistentListTreeView::PasteFromClipboard();
  // Files a file manager copied become entries as a drop of them would.
  if (!OpenAppClipboard()) {
    ShowErrorMessage(FormatMessageText(Translate("Cannot open clipboard: error %d"),
                                       {std::to_string(GetLastClipboardError())}));
    return;
  }
  DiscardAppClipboard();
  if (!ClipboardHasFiles()) return;
  TRef<IStrings> files(new TStringsAdapter());
  for (const std::string& file : GetClipboardFiles()) files->Add(file);
  TInsertionPoint point = GetCurrentInsertionPoint();
  // The place is checked before the files are imported, so that a paste without a valid target
  // does not read them for nothing.
  if (files->GetCount() == 0 || !point.Success || !point.List) return;
  TRef<IPlaylist> pasted;
  CreatePlaylistFromFiles(fInstance, files, AllFileImportTasks, pasted);
  if (!pasted || pasted->GetCount() == 0) return;
  // No modifiers are passed, so pasted files go in as single entries and are never wrapped in a
  // container.
  InsertDragData(point.List, point.Index, TRef<IPersistentList>(pasted.get()), {});
  ItemsInserted(point.List, point.Row);
}

}  // namespace tessaron
