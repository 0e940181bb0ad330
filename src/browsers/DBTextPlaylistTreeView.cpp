/*
 * Paints a playlist tree for items held in a database and records when the user changes them.
 * GetNodeData turns the number from DatabaseIconOf into a picture and leaves what it does not
 * handle to the base view. In the other direction, AfterProperties and ItemsInserted mark items as
 * customized, which DatabaseIconOf reads back for the number column. The main view appends
 * attribute columns behind the standard ones, and its constructor must set up the columns before
 * it loads the stored layout and find the mix editor module before it adds the menu actions.
 */
#include "browsers/DBTextPlaylistTreeView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <memory>

#include "app/InstanceHelpers.h"
#include "framework/TimeHelpers.h"
#include "gui/ViewSettings.h"
#include "interfaces/Modules.h"

#include "framework/Translation.h"
#include "browsers/DatabaseTreeView.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "interfaces/Configuration.h"
#include "interfaces/Lists.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// The list is built at the first call and shared by all views from then on.
const TPngImageList& DBTimingIcons() {
  static const std::unique_ptr<TPngImageList> icons = CreateTimingImageList(16);
  return *icons;
}

const TPngImageList& DBItemTypeIcons() {
  static const std::unique_ptr<TPngImageList> icons = CreateItemTypeImageList(16);
  return *icons;
}

// An index outside the list or a null image gives an empty QVariant, which Qt takes as no
// decoration, so a missing picture leaves the cell plain.
QVariant DBTextIcon(const TPngImageList& iList, int iIndex) {
  if (iIndex < 0 || iIndex >= iList.Count() || iList.Image(iIndex).isNull()) return {};
  return QPixmap::fromImage(iList.Image(iIndex));
}

// Images of other lists than the database icons are told apart by an offset.
constexpr int kTimingIconBase = 1000;
// One int carries both the list and the index: 2003 is picture 3 of the item types, 1003 picture 3
// of the timings. Each list must therefore stay below 1000 pictures.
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
    // QFont::pointSize gives -1 for a font sized in pixels, so 8 stands in as a usable size.
    font.Size = current.pointSize() > 0 ? current.pointSize() : 8;
    config->ReadFontEx("skin", {"Database", "DatabasePlaylist"}, "", font);
    const QFont qfont = ToQFont(font);
    setFont(qfont);
    // The fallback height is measured from the font just read, so larger text gets taller rows: a
    // font 16 pixels high gives 23.
    const int height = config->ReadInteger("skin", "Browser", "NodeHeight", QFontMetrics(qfont).height() + 7);
    setStyleSheet(QString("QTreeView::item { height: %1px; }").arg(height));
  }
  setIconSize(QSize(16, 16));
  header()->resizeSection(colNumber, 48);
  header()->resizeSection(colTime, 82);
  SetPlaylistOptions({poDragSource, poDragDestination, poEditItem, poUnderruns, poExpandContainers});
  PropertiesAction()->setText(QStr(Translate("Customize Properties...")));
}

// Compares database IDs, not pointers. Without an item or a database the answer is false, so such
// a view shows its entries as foreign.
bool TDBTextPlaylistTreeView::IsOwnItem(const TRef<IPlaylistItem>& iItem) {
  return iItem && fDatabase && iItem->GetDatabase() == fDatabase->GetUniqueID();
}

// The result may also be a timing or item type index shifted by its base: a top-level entry with
// timing value 2 gives 1002 in the time column.
int TDBTextPlaylistTreeView::DatabaseIconOf(const TListNode& iNode, int iColumn) {
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  if (!item) return -1;
  if (iNode.Kind == UnderrunKind) {
    if (iColumn == colTime) return diUnderrun;
    if (iColumn == colTitle) return diEmpty;
    return -1;
  }
  if (!IsEntryNode(iNode)) return -1;
  // The entries of containers have no marks of their own in "#" and "Time".
  const bool child = iNode.Kind == ChildKind;
  switch (iColumn) {
    case colNumber:
      if (child) return diEmpty;
      if (!IsOwnItem(item)) return diForeignItem;
      return item->GetCustomized() ? diCustomizedItem : diOriginalItem;
    case colTime: return child ? int(diEmpty) : kTimingIconBase + int(item->GetTiming());
    case colTitle: return kItemTypeIconBase + int(item->GetItemType());
    default: return -1;
  }
}

QVariant TDBTextPlaylistTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::DecorationRole) {
    const int icon = DatabaseIconOf(iNode, iColumn);
    // The higher base has to be tested first, since 2003 would also pass the test against 1000 and
    // be looked up among the timings.
    if (icon >= kItemTypeIconBase) return DBTextIcon(DBItemTypeIcons(), icon - kItemTypeIconBase);
    if (icon >= kTimingIconBase) return DBTextIcon(DBTimingIcons(), icon - kTimingIconBase);
    if (icon >= 0) return DBTextIcon(DatabaseIcons(), icon);
  }
  // The copy starts from the view's font, so the skin's family and size stay and just the weight
  // changes.
  if (iRole == Qt::FontRole && iColumn == colTime && IsEntryNode(iNode))
    if (TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode))
      if (item->GetTiming() == timHard || item->GetTiming() == timSoft) {
        QFont bold = font();
        bold.setBold(true);
        return bold;
      }
  return TTextPlaylistTreeView::GetNodeData(iNode, iColumn, iRole);
}

// A cancelled dialog leaves the mark as it was, and so do accepted edits to an item of another
// database.
void TDBTextPlaylistTreeView::AfterProperties(const TRef<IPlaylistItem>& iItem, bool iAccepted) {
  if (iAccepted && IsOwnItem(iItem)) iItem->SetCustomized(true);
}

void TDBTextPlaylistTreeView::RowDoubleClicked(int iRow, int iColumn) {
  if (OnColumnDblClick)
    OnColumnDblClick(iColumn);
  else
    TTextPlaylistTreeView::RowDoubleClicked(iRow, iColumn);
}

void TDBTextPlaylistTreeView::ItemsInserted(const TRef<IBaseList>& iList, int iRow) {
  TTextPlaylistTreeView::ItemsInserted(iList, iRow);
  // Entries put into the view's own list are top-level themselves and customize nothing. The row
  // is checked here because the model's nodes are dereferenced below.
  if (!iList || iList.get() == fList.get() || iRow < 0 || iRow >= fModel->NodeCount()) return;
  // Climbs until there is no parent: from row 7 with ancestors in rows 5 and 2, root goes 7, 5, 2.
  int root = iRow;
  while (ParentRow(root) >= 0) root = ParentRow(root);
  if (TRef<IPlaylistItem> item = PlaylistItemOfNode(*fModel->Node(root)); item && IsEntryNode(*fModel->Node(root)))
    item->SetCustomized(true);
}

// ---------------------------------------------------------------------------
// TDBMainTextPlaylistTreeView

TDBMainTextPlaylistTreeView::TDBMainTextPlaylistTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                                         const std::string& iColumnConfigSection,
                                                         const TRef<IInstanceData>& iInstance)
    : TDBTextPlaylistTreeView(iOwner, iDatabase, iColumnConfigSection, iInstance) {
  // Rows stay in list order ("#" ascending); the header does not sort.
  TTextPlaylistTreeViewOptions options = GetPlaylistOptions();
  options.Exclude(poSorting);
  SetPlaylistOptions(options);
  SetSorting(false);
  // The order of this list fixes the columns: item i belongs to column fFirstAttributeColumn + i,
  // which GetNodeText relies on.
  fAttributes = fInstance ? GetMergedStandardAttributes(fInstance) : TRef<IStandardAttributeList>();
  QStringList captions;
  // SetColumns takes the captions of the whole header, so the standard ones are read back from the
  // model first.
  for (int i = 0; i < fFirstAttributeColumn; ++i) captions.append(fModel->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
  const int32_t attributeCount = fAttributes ? fAttributes->GetCount() : 0;
  for (int32_t i = 0; i < attributeCount; ++i) captions.append(QStr(fAttributes->GetItem(i)->GetName()));
  if (attributeCount > 0) {
    SetColumns(captions);
    // The standard columns' widths of this view (a hidden column has none
    // to take over); the user's layout follows below.
    const int widths[] = {48, 82, 100, 100, 200, 200, 54};
    // The table holds seven widths, so another standard column needs a width here and a further
    // bit in the 0x7F mask below.
    for (int i = 0; i < fFirstAttributeColumn; ++i) header()->resizeSection(i, widths[i]);
    for (int i = fFirstAttributeColumn; i < int(captions.size()); ++i) header()->resizeSection(i, AttributeColumnWidth);
  }
  // Every standard column shows unless the user's layout says otherwise.
  UseColumns(0x7F);
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
      config && !GetColumnConfigSection().empty())
    LoadColumnSettings(config, "preferences", GetColumnConfigSection(), "", header());

  // Without the module the three actions stay null, which UpdatePopupMenu takes as the sign to
  // leave the menu alone.
  fMixEditorModule = fInstance ? TRef<IInterface>(FindModule<IMixEditorModule>(fInstance, false).get()) : nullptr;
  if (fMixEditorModule) {
    // Each new action goes directly before the old first one, so they appear in the order of the
    // calls. In an empty menu first is null and Qt appends them.
    QAction* first = fPopupMenu->actions().isEmpty() ? nullptr : fPopupMenu->actions().first();
    auto before = [&](const char* iCaption) {
      auto* action = new QAction(QStr(Translate(iCaption)), fPopupMenu);
      fPopupMenu->insertAction(first, action);
      return action;
    };
    fMIMixEditorThisAndPrevious = before("Mix Editor (this and previous)");
    fMIMixEditorSelection = before("Mix Editor (selection)");
    fMIMixEditorThisAndNext = before("Mix Editor (this and next)");
    fPopupMenu->insertSeparator(first);
    connect(fMIMixEditorThisAndPrevious, &QAction::triggered, this,
            [this] { RunGUICommand([this] { MixEditor(GetFocusedAndPrevious(), true); }); });
    // The items are collected when the action fires. Supports may give null here, which MixEditor
    // turns away.
    connect(fMIMixEditorSelection, &QAction::triggered, this,
            [this] { RunGUICommand([this] { MixEditor(Supports<IPlaylist>(GetSelection()), false); }); });
    connect(fMIMixEditorThisAndNext, &QAction::triggered, this,
            [this] { RunGUICommand([this] { MixEditor(GetFocusedAndNext(), true); }); });
  }
  UpdatePopupMenu();
}

void TDBMainTextPlaylistTreeView::MixEditor(const TRef<IPlaylist>& iItems, bool iZoom) {
  if (OnMixEditor && iItems && iItems->GetCount() > 0) OnMixEditor(iItems, iZoom);
}

void TDBMainTextPlaylistTreeView::UpdatePopupMenu() {
  TDBTextPlaylistTreeView::UpdatePopupMenu();
  if (!fMIMixEditorSelection) return;  // still being made, or no mix editor
  bool selection = false;
  // Stops at the first selected entry; selected rows that IsEntryNode refuses do not count.
  for (int row = 0; row < fModel->NodeCount() && !selection; ++row)
    selection = IsEntryNode(*fModel->Node(row)) && selectionModel()->isRowSelected(row, {});
  fMIMixEditorSelection->setVisible(fList && selection);
  // fList is tested first, so the neighbours are not asked for without a list. Their result is
  // used unchecked and must be a list even when it is empty.
  fMIMixEditorThisAndPrevious->setVisible(fList && GetFocusedAndPrevious()->GetCount() > 0);
  fMIMixEditorThisAndNext->setVisible(fList && GetFocusedAndNext()->GetCount() > 0);
}

void TDBMainTextPlaylistTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  // Focus and selection may have moved since the last update, so visibility is worked out again
  // just before the menu opens.
  UpdatePopupMenu();
  TDBTextPlaylistTreeView::contextMenuEvent(iEvent);
}

QString TDBMainTextPlaylistTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  if (iColumn < fFirstAttributeColumn) return TDBTextPlaylistTreeView::GetNodeText(iNode, iColumn);
  // If fFirstAttributeColumn is 7, column 9 gives index 2, the third attribute. The value itself
  // is looked up by the attribute's name, not by position.
  const int32_t index = iColumn - fFirstAttributeColumn;
  if (!fAttributes || index >= fAttributes->GetCount() || !IsEntryNode(iNode)) return {};
  TRef<IPlaylistItem> item = PlaylistItemOfNode(iNode);
  if (!item) return {};
  TRef<IStandardAttribute> attribute = fAttributes->GetItem(index);
  TRef<IStrings> values = item->GetAttributes();
  if (!attribute || !values) return {};
  return QStr(FormatDateByType(int(attribute->GetKind()), values->GetValue(attribute->GetName())));
}

int TDBMainTextPlaylistTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  if (iColumn < fFirstAttributeColumn) return TDBTextPlaylistTreeView::CompareNodes(iA, iB, iColumn);
  // Attribute columns compare the text as displayed, lower-cased so that case does not matter.
  return NaturalCompareText(GetNodeText(iA, iColumn).toLower(), GetNodeText(iB, iColumn).toLower());
}

}  // namespace tessaron
