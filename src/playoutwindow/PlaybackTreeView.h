// The playlist grid: the running playlist of one playback control as a live
// grid of six columns (Time, Title/Artist, Duration, Ramp, End, Link).
//
// The grid follows the playlist only through its GUI-thread queue: changes
// made by the engine's threads arrive as PLAYLIST_CHANGE, PLAYLIST_ITEMCHANGE,
// PLAYLIST_METADATACHANGE, PLAYLIST_TIMESCHANGE and PLAYERCONTROL_* messages.
// A change that only moved the calculated times repaints the Time column
// without touching a row; a change of the players (a hand-over) looks again
// only at the rows in players and the entries that report a change.  A 50 ms pass, under the control's update lock, keeps the moving
// parts (countdowns, the progress bar, the overlay) current by invalidating
// just the cells of playing rows.
//
// Each row keeps what painting needs (state, player, colour, padding,
// fonts) until the row is re-initialised, so a paint walks no rule table
// and takes no lock but a short read of the row's entry.
#pragma once

#include <QFont>
#include <QImage>
#include <QPersistentModelIndex>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/FlatHashMap.h"
#include "gui/PersistentListTreeView.h"
#include "gui/ProgressBar.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Modules.h"
#include "interfaces/Playout.h"

class QTimer;
class QActionGroup;
class QDialog;

namespace tessaron {

enum class TOptionSwitch;

enum class TPlaylistNodeType { ntItem, ntUnderrun, ntRegion };

// What the skin's rules look at.
enum class TSkinCriterion { scAlternate, scPlayerState, scItemType, scItemCategory, scFontCategory, scLevel };

struct TSkinMask {
  uint32_t Mask = 0;  // bits of TSkinCriterion
  bool Alternate = false;
  TPlayerState PlayerState = psEmpty;
  TPlaylistItemType ItemType = pitUnknown;
  TPlaylistItemCategory ItemCategory = picOther;
  TPlaylistFontCategory FontCategory = plfcTitle;
  int Level = 0;
  bool Has(TSkinCriterion c) const { return (Mask >> unsigned(c)) & 1u; }
};
struct TIntTableEntry {
  TSkinMask Mask;
  int32_t Value = 0;
};
struct TStringTableEntry {
  TSkinMask Mask;
  std::string Value;
};

// A row as the skin's rules see it.
struct TSkinRow {
  bool Alternate = false;
  TPlayerState State = psEmpty;
  TPlaylistItemType ItemType = pitUnknown;
  TPlaylistItemCategory Category = picOther;
  TPlaylistFontCategory FontCategory = plfcTitle;
  int Level = 0;
};
bool MatchesSkinMask(const TSkinMask& iMask, const TSkinRow& iRow);
// Takes the words of a rule's prefix ("AlternatePlaying", "MusicTitle");
// false when something is left that is no word.
bool ParseSkinMask(const std::string& iPrefix, bool iFontCategoryAllowed, TSkinMask& oMask);

TPlaylistItemCategory GetItemCategory(const TRef<IPlaylistItem>& iItem);

struct TPlaylistFontData {
  QFont Font;
  TColor Color = 0;
  // The grid's number of the font (equal fonts, one number), under which
  // its measures and laid-out texts are kept; 0: not numbered yet.  Set
  // again when the grid dropped its fonts meanwhile.
  mutable uint32_t Number = 0;
};

// What a row's cells share that its state decides: its colour, padding and
// fonts (with their colours), in the order of the font categories; whether
// its title cell shows its player's progress bar.
struct TPlaylistRowLook {
  TColor Color = 0;
  int Padding = 0;
  bool Bar = false;
  std::array<std::pair<QFont, TColor>, 9> Fonts;
  bool operator==(const TPlaylistRowLook& iOther) const = default;
};

// The grid's data of one row, kept until the row is re-initialised.
struct TPlaylistNodeData {
  TPlaylistNodeType NodeType = TPlaylistNodeType::ntItem;
  bool Marked = false;
  bool CacheValid = false;
  // The view's generation the state was found in (a change of every row
  // starts a new one instead of a pass over all).
  uint32_t CacheGeneration = 0;
  TPlayerState State = psEmpty;
  int32_t InPlayer = -1;
  int IconSize = 0;
  QRect IconRect;
  TColor Color = 0;
  bool ColorValid = false;
  int Padding = 0;
  bool PaddingValid = false;
  // The row's fonts by category, shared with the rows described alike.
  std::array<std::shared_ptr<const TPlaylistFontData>, 9> Fonts;
  std::string Comment;
  bool HasCommentButton = false;
  bool CommentExpanded = false;
  // Whether the entry's place among the control's entries is odd (the
  // skin's alternate rows), kept by the row maps.
  bool OddEntry = false;
  // The height the view was last given for the row; 0: not measured yet.
  int ViewHeight = 0;
  // The start time and duration texts as last painted in the row's cells
  // (with the width the start time was centred in): a change of the times
  // repaints only the cells whose text changed.
  bool PaintedTimeValid = false;
  bool PaintedDurationValid = false;
  int PaintedTimeSlot = 0;
  int PaintedTimeWidth = 0;
  std::string PaintedTime, PaintedDuration;
  // The look the row was last painted in (and in which paint event).
  bool PaintedLookValid = false;
  uint32_t PaintedLookEvent = 0;
  TPlaylistRowLook PaintedLook;
  // The progress bar as last painted whole: the source it showed and that
  // source's position (a pass that finds both as they were paints nothing).
  bool PaintedBarValid = false;
  const IAudioSource* PaintedBarSource = nullptr;
  TTimeValue PaintedBarPosition = 0;
  // What the passes over all rows ask of the entry, found once per row
  // (an interface query per row and pass makes long lists slow): its
  // object ID, whether it holds rows of its own (a container), and its
  // metadata's interface for the metadata object it was found for.
  TObjectID ObjectID = 0;
  // The row was measured with the underrun warning line.
  bool MeasuredUnderrun = false;
  // The entry's status flags when its state was last found (the time
  // calculation sets them: an error, an overflow).
  TPlaylistItemStatusFlags StatusFlags;
  bool HoldsRows = false;
  // The entry's state and whether it waits for a fixed time (an underrun),
  // as last read: the passes over every row take them from here, since
  // asking each entry's metadata misses the memory cache on every row of a
  // long list.  Read again after the entry's change messages.
  bool EntryStateValid = false;
  TPlaylistItemState EntryState = pisNormal;
  bool UnderrunValid = false;
  bool Underrun = false;
  const IInterface* MetadataOf = nullptr;
  IPlaylistItemMetadata* Metadata = nullptr;
  // The entry as playlist item for the object it was found for, and whether
  // it is a break or a command: painting a row asks them of every cell.
  const IInterface* ItemOf = nullptr;
  IPlaylistItem* PlaylistItem = nullptr;
  bool BreakItem = false;
  bool CommandItem = false;
  // The entry's category for the skin's rules, for the object it was found for.
  const IInterface* CategoryOf = nullptr;
  TPlaylistItemCategory Category = picOther;
  // Depth of the row: 0 for the playback control's entries and underrun
  // rows, 1 for a container's entries or a region row, and so on.
  int Level = 0;
  // The region number of a region row (1 ... region count - 1).
  int ExtData = 0;
  // A container or region row shows its child rows.
  bool Expanded = true;
  // The item's own icon scaled to the row, made again only when its file
  // name, the icon data's hash or the size changed.
  bool IconCacheValid = false;
  int IconCacheSize = 0;
  QImage IconCachePNG;
  std::string IconCacheLastFilename, IconCacheLastHash;
};

// Dialogs of other modules that the grid opens.  The module that brings one
// puts its opener here; without one the menu item shows but does nothing.
struct TPlaylistGridDialogs {
  // The mass-edit dialog, modal, on a copy of iItems.
  std::function<void(QWidget* iOwner, bool iAllowDatabase, const TRef<IPlaylist>& iItems,
                     const TRef<IInstanceData>& iInstance)>
      MassEdit;
  // The event scheduler, modal, on a playback control's event list.
  std::function<void(QWidget* iOwner, int32_t iDefaultPlaylist, const TRef<IEventList>& iEvents,
                     const TRef<IInstanceData>& iInstance)>
      EventList;
};
TPlaylistGridDialogs& PlaylistGridDialogs();

class TPlaybackTreeView : public TPersistentListTreeView {
 public:
  // The column indexes.
  enum { colTime, colTitle, colDuration, colRamp, colEnd, colLink, ColumnCount };

  TPlaybackTreeView(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                    const TRef<IInstanceData>& iInstance);
  ~TPlaybackTreeView() override;

  const TRef<IInstanceData>& GetInstance() const noexcept { return fInstance; }
  const TRef<IPlaybackControl>& GetPlaybackControl() const noexcept { return fPlaybackControl; }
  TPlaylistGUIOptions GetOptions() const noexcept { return fOptions; }
  // Applies the options at once (header, columns, rows, visibility).
  void SetOptions(TPlaylistGUIOptions iValue);
  TProgressBarOptions GetProgressBarOptions() const noexcept { return fProgressBarOptions; }
  void SetProgressBarOptions(TProgressBarOptions iValue);
  // Index of the focused entry in the playback control; -1 for none.
  int32_t GetFocusedIndex();
  TRef<IPlaylistItem> GetFocusedItem();
  // The row of the first top-level item row holding iItem (the same
  // object); -1 for none.
  int NodeOfItem(const TRef<IPlaylistItem>& iItem);
  int NodeOfObjectID(TObjectID iID);
  // The grid's data of a row (nil for a row the grid did not make).
  TPlaylistNodeData* GetPlaylistNodeData(int iRow);
  TPlaylistNodeType GetNodeType(int iRow);
  // The focused entry with its nearest item sibling before (after) it, in
  // playlist order; empty without one.
  TRef<IPlaylist> GetFocusedAndPrevious();
  TRef<IPlaylist> GetFocusedAndNext();
  // The item row iStep (1 or -1) siblings away from iRow under the same
  // parent, wrapping round within it; -1 when the walk comes back to iRow.
  int SiblingItemRow(int iRow, int iStep);
  // Focuses and selects iRow alone.
  void FocusRow(int iRow);
  // The list that holds the first selected row (the playback control for a
  // top-level row); nil without a selection.
  TRef<IBaseList> GetSelectionParent();
  // Full synchronisation, then the played entries' visibility.
  void ForceUpdate();
  // Reads the skin category's sections in this order (later ones win).
  void LoadSkin(const std::vector<std::string>& iSections);
  // A text command as the remote controller hands it on.
  void ExecuteCommand(const std::string& iCommand);
  // The 50 ms pass (run by the timer; public for the owner and tests).
  void UpdatePass();
  // What the timer runs: the pass, and once many rows of entries gone from
  // the top stand (see RetireRow), their removal in a turn of their own,
  // a while after the rows last changed (not in a hand-over's turn).
  void TimerPass();
  // How long the last pass held the playback control's lock, in seconds.
  double GetLastPassLockSeconds() const noexcept { return fLastPassLockSeconds; }
  // The grid's state as painted.
  const std::string& GetOverlayString() const noexcept { return fOverlayString; }
  // The overlay's rectangle in the viewport for a text; empty without one.
  QRect OverlayRect() const;
  // The player label of the Time cell ("ON AIR - Player 1", "NEXT", ...).
  std::string GetPlayerLabel(int iRow);
  // The Time cell's start time text ("-", "?", "12:00:03"); empty without backtiming.
  std::string GetTimeText(int iRow);
  // The Duration cell's text.
  std::string GetDurationText(int iRow);
  std::string GetRampText(int iRow);
  // Updates the row's state from the control (cached until re-initialised).
  void UpdateNodeState(int iRow);
  TColor GetRowColor(int iRow);
  int GetRowPadding(int iRow);
  // The row's font of a category; -1: a top-level row of no item.
  const TPlaylistFontData& SetupNodeFont(int iRow, TPlaylistFontCategory iCategory);
  // A number for a row's description (nothing for one out of the usual ranges).
  static std::optional<uint64_t> DescribedFontKey(const TSkinRow& iRow);
  int MeasureRow(int iRow);
  // The height of an item row in the grid's own fonts, with one line per
  // text (iExtended) or both on one line, and the progress bar of a playing
  // row (iPlaying): what a window arranging the grid reckons with.
  int ItemRowHeight(bool iExtended, bool iPlaying);
  // The one column whose cells answer the view's question for a row's
  // height (the others answer nothing: a row is measured once, not per cell).
  bool IsMeasuringColumn(int iColumn);
  // The first and last rows the viewport shows (hidden rows between them
  // included); -1, -1 when it shows none.
  std::pair<int, int> ShownRows();
  // Whether the view shows nothing of the row: hidden, or one of the rows
  // out of sight at the top (see GetLeadingRowsOut).
  bool RowOutOfView(int iRow) { return iRow < fLeadingRowsOut || isRowHidden(iRow, {}); }
  // Whether the row is one an entry gone from the top of the list left
  // behind (see RetireRow): out of view, and no entry's.
  bool IsRetiredRow(int iRow) const;
  // The menu's items, for hosts and tests.
  QAction* EditAction() const noexcept { return fMIEditItem; }
  QAction* MassEditAction() const noexcept { return fMIMassEditItem; }
  QAction* ExtraPFLAction() const noexcept { return fMIExtraPFL; }
  QAction* ItemOptionsAction() const noexcept { return fMIItemOptions; }
  QAction* TimingAction() const noexcept { return fMITiming; }
  QAction* SkipToHereAction() const noexcept { return fMISkipToHere; }
  QAction* MoveToHistoryAction() const noexcept { return fMIMoveToHistory; }
  QAction* RecycleAction() const noexcept { return fMIRecycle; }
  QAction* AutomationAction() const noexcept { return fMIAutomation; }
  QAction* ContainerAction() const noexcept { return fMIContainer; }
  QAction* HookContainerAction() const noexcept { return fMIHookContainer; }
  QAction* MixEditorThisAndPreviousAction() const noexcept { return fMIMixEditorThisAndPrevious; }
  QAction* MixEditorSelectionAction() const noexcept { return fMIMixEditorSelection; }
  QAction* MixEditorThisAndNextAction() const noexcept { return fMIMixEditorThisAndNext; }
  QAction* MixdownSelectionAction() const noexcept { return fMIMixdownSelection; }
  QAction* PlaylistMixdownAction() const noexcept { return fMIPlaylistMixdown; }
  QAction* PlaylistPFLAction() const noexcept { return fMIPlaylistPFL; }
  // The row's depth (0: an entry of the playback control or an underrun row).
  int GetNodeLevel(int iRow);
  // The row of the container or region a child row belongs to; -1 for a
  // top-level row.
  int ParentRow(int iRow);
  // Shows or hides the child rows of a container or region row.
  void SetExpanded(int iRow, bool iExpanded);
  bool IsExpanded(int iRow);
  bool HasChildRows(int iRow);
  // The tree's expand/collapse button of a row, in viewport coordinates
  // (empty for a row without child rows).
  QRect TreeButtonRect(int iRow);
  // The list holding a row's entry: the playback control, a container's
  // playlist or a region's content; nil for a row without one.
  TRef<IBaseList> ParentListOfRow(int iRow);
  // The item's own icon as painted in the row (null without one).
  const QImage& GetItemIcon(int iRow);
  // Where the parts of a row's title cell stand when the cell is iCell:
  // measuring the row, painting it and the mouse all take them from here.
  struct TTitleCellLayout {
    QRect Content;     // the cell less the row's padding and the tree's indent
    QRect CommentBox;  // the comment's expand/collapse box; empty without one
    QRect Icon;        // empty without icons
    QRect Text;        // titles, warnings and the comment
  };
  TTitleCellLayout TitleCellLayout(int iRow, const QRect& iCell);
  // The title cell of a row in viewport coordinates.
  QRect TitleCellRect(int iRow);
  // Skin values of the grid's lines and selection.
  bool GetGridLines() const noexcept { return fGridLines; }
  bool GetVertGridLines() const noexcept { return fVertGridLines; }
  bool GetSolidGridLines() const noexcept { return fSolidGridLines; }
  bool GetHideSelection() const noexcept { return fHideSelection; }
  int GetMainColumn() const noexcept { return fMainColumn; }
  // Makes the menu follow the view (also runs before the menu pops up).
  void UpdatePopupMenu() override;
  // Deletes the selected entries from their list; the removed entries.
  TRef<IPlaylist> DeleteSelectedItems();
  // Where paste puts entries: above the focused row, else at the end.
  TInsertionPoint GetCurrentInsertionPoint() override;
  TInsertionPoint GetInsertionPoint(int iRow, TDropMode iMode) override;
  // Files from the clipboard or a drop become entries at iIndex of iTarget,
  // in their order.  Reading many files runs off the GUI thread behind a
  // progress dialog that can cancel it.  False when nothing was inserted.
  bool InsertDroppedFiles(const TRef<IBaseList>& iTarget, int32_t iIndex, const std::vector<std::string>& iFiles,
                          Qt::KeyboardModifiers iShift);
  // How many files a drop reads in the GUI thread before the progress
  // dialog takes over.
  static constexpr size_t DroppedFilesInline = 16;
  // Paste also takes a file list from the clipboard.
  void PasteFromClipboard() override;
  // Skin values the cells use.
  TColor GetDefaultRowColor() const noexcept { return fDefaultRowColor; }
  int GetTitlePercentage() const noexcept { return fTitlePercentage; }
  bool GetManualColWidths() const noexcept { return fManualColWidths; }
  int GetProgressBarHeight() const noexcept { return fProgressBarHeight; }
  const std::vector<TIntTableEntry>& RowColorTable() const noexcept { return fRowColorTable; }
  const std::vector<TIntTableEntry>& FontSizeTable() const noexcept { return fFontSizeTable; }

  // The owner's hooks: the item properties dialog of the focused item; the
  // mix editor; a change of the options.
  std::function<void()> OnEditItem;
  std::function<void(const TRef<IPlaylist>& iItems, bool iZoomToFirstMixpoint)> OnMixEditor;
  std::function<void()> OnOptionsChange;
  // Shown while many dropped files are read (tests look at it).
  std::function<void(QDialog* iDialog)> OnDropProgress;

  // Paints one cell (the delegate's work); iBackgroundFilled: its row's
  // colour and selection are already there (filled for the whole row).
  void PaintCell(QPainter& iPainter, const QRect& iRect, int iRow, int iColumn, bool iSelected,
                 bool iBackgroundFilled = false);

  // Lays the rows out again; the rows that only moved keep their pixels
  // (see RepaintShifted).
  void doItemsLayout() override;
  void rowsInserted(const QModelIndex& iParent, int iStart, int iEnd) override;
  void rowsAboutToBeRemoved(const QModelIndex& iParent, int iStart, int iEnd) override;

  // IListTreeView
  void EndSync() override;
  void InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                            const TRef<IInterface>& iMetadata) override;
  void SetMetadata(TListNode& iNode, const TRef<IInterface>& iMetadata) override;
  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QString GetAccessibleName(const TListNode& iNode) override;
  Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn) override;
  bool GetKindFlags(int iKind, int iColumn, Qt::ItemFlags& oFlags) override;
  bool CanDrop(const QMimeData* iData, QObject* iSource, int iRow) override;
  bool Drop(const QMimeData* iData, QObject* iSource, int iRow, TDropMode iMode,
            Qt::KeyboardModifiers iShift) override;
  void InsertDragData(const TRef<IBaseList>& iTarget, int32_t iIndex, const TRef<IPersistentList>& iData,
                      Qt::KeyboardModifiers iShift) override;
  bool IsEntryNode(const TListNode& iNode) override;
  bool RetireRow(int iRow) override;
  int GetDragDataLevel(const TRef<IBaseList>& iParent) override;

 protected:
  // The list's format, or files a file manager copied.
  bool ClipboardOffersPaste() override;
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;
  void ListItemChanged(const TRef<IInterface>& iItem, int iRow) override;
  void MetadataChanged(const TRef<IInterface>& iItem, int iRow) override;
  void SyncNodes() override;
  void keyPressEvent(QKeyEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  void paintEvent(QPaintEvent* iEvent) override;
  void drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override;
  // Rows that changed: only those on screen are laid out and painted again.
  void dataChanged(const QModelIndex& iTopLeft, const QModelIndex& iBottomRight,
                   const QList<int>& iRoles = QList<int>()) override;
  void scrollContentsBy(int iDx, int iDy) override;
  void verticalScrollbarValueChanged(int iValue) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void focusInEvent(QFocusEvent* iEvent) override;
  void focusOutEvent(QFocusEvent* iEvent) override;
  TRef<IBaseList> GetList(int iRow) override { return ParentListOfRow(iRow); }
  // The rows a synchronisation makes, moves or changes are painted by the
  // layout that follows (RepaintShifted), the others keep their pixels.
  bool HoldsPaintingWhileSyncing() const override { return false; }
  // The middle of a container's row drops into the container.
  std::pair<int, TDropMode> DropTargetAt(const QPoint& iPos) override;

 private:
  // What the steps of painting one cell share.
  struct TCellPaint {
    QPainter& Painter;
    const QRect& Cell;
    QRect Content;  // the cell less the row's padding (and the tree's indent)
    int Row;
    TPlaylistNodeData& Data;
    bool Selected;
    bool FocusedSelection;
  };
  // An entry row's item, its state and the player holding it (nil without).
  struct TEntryPaint {
    IPlaylistItem& Item;
    TRef<IPlaylistItemMetadata> Metadata;
    TPlaylistItemStatusFlags Flags;
    TRef<IPlayerControl> Player;
  };
  void PaintCellBackground(QPainter& iPainter, const QRect& iRect, int iRow, bool iSelected, bool iFilled);
  // The selection's colour over a selected cell's background.
  QColor SelectionColor() const;
  // A grid line of the cell (its bottom or right edge).
  void PaintGridLine(QPainter& iPainter, const QRect& iRect, bool iVertical);
  // The format of the image iPainter paints on when pictures drawn there
  // give the pixels drawing would (found once in a paint event).
  std::optional<QImage::Format> PictureFormatOf(QPainter& iPainter);
  // A player's rounded frame round the Time cell's content, filled.
  void PaintPlayerFrame(TCellPaint& ioCell, const QColor& iBorder, const QColor& iFill);
  void PaintTreeLines(TCellPaint& ioCell);
  static void PaintPlusMinusBox(QPainter& iPainter, const QRect& iBox, bool iExpanded);
  // The pen of a text of the cell in the category; its font (which
  // UseCellFont also sets on the painter).
  const TPlaylistFontData& UseCellPen(TCellPaint& ioCell, TPlaylistFontCategory iCategory);
  void UseCellFont(TCellPaint& ioCell, TPlaylistFontCategory iCategory);
  // In iFont, or without one in the painter's font.
  void DrawRightAligned(TCellPaint& ioCell, const std::string& iText, const TPlaylistFontData* iFont = nullptr);
  static const std::string& TimingIconName(TTiming iTiming);
  void PaintRegionCell(TCellPaint& ioCell, int iColumn);
  void PaintUnderrunCell(TCellPaint& ioCell, int iColumn);
  void PaintEntryCell(TCellPaint& ioCell, int iColumn);
  void PaintTimeCell(TCellPaint& ioCell, const TEntryPaint& iEntry);
  void PaintTitleCell(TCellPaint& ioCell, const TEntryPaint& iEntry);
  void PaintEntryIcon(TCellPaint& ioCell, const TEntryPaint& iEntry, const QRect& iIcon);
  void PaintUnderrunWarning(TCellPaint& ioCell, QRect& ioText, double iUnderrun);
  void PaintTitleAndArtist(TCellPaint& ioCell, QRect& ioText, IPlaylistItem& iItem);
  // The progress bar of an entry its player plays or pre-listens, below the
  // texts of the title cell.
  void PaintRowProgress(TCellPaint& ioCell, IPlayerControl& iPlayer, const TTitleCellLayout& iLayout);
  QRect RowProgressRect(const TTitleCellLayout& iLayout) const;
  // Whether the paint event under way paints any of iRect (the painting is
  // clipped to its region: a part drawn wholly outside it shows nothing).
  bool Exposed(const QRect& iRect) const;
  // The paint event paints all of iRect.
  bool WhollyExposed(const QRect& iRect) const;
  // The source a player's progress bar shows.
  static TRef<IAudioSource> BarSource(IPlayerControl& iPlayer);
  void PaintLinkCell(TCellPaint& ioCell, const TEntryPaint& iEntry);
  void BuildGridMenu();
  void ReadConfiguration();
  // The status flags or the underrun of the row's entry moved (with its times).
  void TimesOfRowChanged(int iRow);
  // An entry's state changed (played, playing, its status flags), nothing
  // of its item: what the row found of its state is found again.
  void StateOfRowChanged(int iRow);
  // "PLAYLIST_TIMESCHANGE": the runs of entries whose times moved.
  void TimesOfRunsChanged(IBaseMessage& iMessage);
  // A player (-1: any) changed: the rows it held and holds are found again.
  void PlayerRowsChanged(int32_t iPlayer);
  // Repaints what an entry's times and status flags show in its row, its
  // state, colours and fonts staying as they are.
  void RepaintEntryMarks(int iRow);
  // The same for a change of the entry's look that leaves its item and its
  // metadata's state and times: only a shown row is painted.
  void EntryMarksChanged(int iRow);
  bool RowStateValid(const TPlaylistNodeData& iData) const;
  // Where a shown row stands in the viewport.
  struct TRowPlace {
    // Held weakly: a row taken away meanwhile matches no row made since,
    // even one made at the same address.
    std::weak_ptr<TListNode> Node;
    int Top = 0;
    int Height = 0;
    // An entry's row at an odd place among the entries (alternate colours).
    bool OddEntry = false;
    // Its content changed since it was painted there.
    bool Changed = false;
    // Its player's state changed since (the row's look may stay).
    bool PlayerChanged = false;
    // Its row when the place was found.
    int Row = -1;
  };
  TPlaylistRowLook RowLook(int iRow);
  // Of a row whose player's state changed, what must be painted again: the
  // cells that show the player and the progress bar when the row's look
  // stays as painted, else the whole row.
  QRegion PlayerChangedArea(const TRowPlace& iPlace);
  std::vector<TRowPlace> PlacesOfShownRows();
  // Runs a change of the rows (rows hidden or shown, heights, a layout)
  // with the viewport's, header's and scroll bars' painting held back,
  // then moves the pixels of the rows that kept their height and content
  // (the longest run of them that moved together) and paints only the
  // rest: a hand-over that hides the played row and lets the next one grow
  // paints a few rows, not the whole view.  Without a record of the rows
  // as painted (or while painting, dragging or showing the overlay) the
  // change repaints as the tree view does.
  void RepaintShifted(const std::function<void()>& iChange);
  // The parts of a paint event's region no row's cell covers.
  void FillBareBackground(const QRegion& iRegion);
  // The rows iFirst to iLast changed: their painted pixels are not moved.
  void MarkPaintedRowsChanged(int iFirst, int iLast);
  // After entries were added or taken away: the painted rows whose place
  // among the entries turned from odd to even or back are painted again.
  void RepaintAlternationChanges();
  // Marks them changed; the rows marked now.
  std::vector<TRowPlace> MarkAlternationChanges();
  // The first shown column in visual order; -1 without one.
  int FirstShownColumn();
  void InvalidateAllRowStates();
  // The row's metadata as playlist metadata (nil without).
  IPlaylistItemMetadata* RowMetadata(TListNode& iNode);
  // The row's entry as playlist item (nil without), with its kind kept in
  // the row's data.
  IPlaylistItem* RowItem(TListNode& iNode);
  bool RowIsBreak(TListNode& iNode);
  bool RowIsCommand(TListNode& iNode);
  // The entry's index in the control for an entry row (-1 for other rows).
  int32_t EntryIndexOfRow(int iRow);
  // The row's entry state and underrun as kept in the row (read when not kept).
  TPlaylistItemState RowEntryState(TListNode& iNode);
  bool RowUnderrun(TListNode& iNode);
  void ApplyOptions();
  void UpdatePlayedItemVisibility();
  void UpdateUnderrunRows();
  // The same for the given rows of entries only (ascending), when no
  // container shows rows of its own.
  void UpdatePlayedItemVisibilityAt(const std::vector<int>& iRows);
  // Shows and hides rows.  The rows not shown at the top (see
  // GetLeadingRowsOut) stay laid out above the vertical scroll range, so
  // that one more of them moves the rows below without the tree view laying
  // out every row.
  void ApplyRowVisibility(const std::vector<std::pair<int, bool>>& iChanges);
  // The vertical scroll bar's first value: the first row shown.  A view at
  // the top (iAtTop) stays there.
  void SetScrollFloor(int iFloor, bool iAtTop);
  bool ScrolledToFloor();
  bool LeadingRowsMayGrow();
  // Rows that come or go among the rows out of sight at the top.
  void LeadingRowsInserted(int iFirst, int iLast);
  void LeadingRowsAboutToBeRemoved(int iFirst, int iLast);
  void LeadingRowsRemoved();
  // Before the rows are all made anew or put in another order: the rows
  // out of sight at the top are hidden by the tree view (iHide) or gone.
  void DissolveLeadingRows(bool iHide);
  // Takes the rows that entries which left the list left behind (see
  // RetireRow) out of the model.
  void PurgeRetiredRows();
  void UpdateUnderrunRowsAt(const std::vector<int>& iRows);
  static TListNodePtr NewUnderrunNode(const TListNode& iEntry);
  // A row the passes look at again (its entry's state or underrun may have
  // changed, or rows came or went around it).
  void NoteRow(const TListNode& iNode);
  // The rows of entries noted, found again; false when every row is to be
  // looked at (too many noted, containers, items shown twice).
  bool NotedRows(std::vector<int>& oRows);
  void ReinitNode(int iRow);
  void ReinitAllNodes();
  // The shown rows iFirst to iLast whose text in iColumn (colTime or
  // colDuration) differs from the one painted: those cells are painted again.
  // The cells are looked at once the messages that came together are
  // handled (RunChangedTexts).
  void RepaintChangedTexts(int iFirst, int iLast, int iColumn);
  void RunChangedTexts();
  bool CellTextChanged(int iRow, int iColumn, const std::string& iClock);
  // The clock's text now, and its width in a font (the slot a start time
  // is centred in is as wide as the wider of the two).
  std::string ClockText();
  int ClockWidth(const TPlaylistFontData& iFont, const std::string& iClock);
  // A player's rows (-1: every player's) are found again once the messages
  // that came with it are handled (the players of a hand-over report one
  // after the other).
  void SchedulePlayerRows(int32_t iPlayer);
  // The players' rows, the row passes and the layout that wait, in one
  // change of the rows, once the messages that came together are handled.
  void SchedulePendingRows();
  void RunPendingRows();
  // Lays out the titles and artists of the rows that come into view when
  // the rows next move up (a hand-over), so that turn draws them from the
  // text cache.
  void LayOutRowsAhead();
  // Scrolls iRow's row to the middle of the view (as far as the view goes).
  void CentreRow(int iRow);
  // Repaints a cell of a shown row (ioShown: the shown rows, found at the
  // first call when {-2, -2}); with iProgressOnly only the title cell's bar.
  void InvalidateCell(int iRow, int iColumn, std::pair<int, int>& ioShown, bool iProgressOnly = false);
  TSkinRow DescribeRow(int iRow, TPlaylistFontCategory iCategory);
  TDateTime GetNodeStartTime(int iRow);
  std::string FormatItemDuration(double iSeconds);
  void ApplyTable(const std::vector<TIntTableEntry>& iTable, const TSkinRow& iRow, int32_t& ioValue);
  bool ControlFeature(TTessaronFeature iFeature);
  void MarkSelection(bool iPlayed);
  void MoveFocused(int iDelta);
  void MoveCursor(bool iDown);
  void CreateContainer(bool iHook);
  void ObservePlayers(bool iObserve);
  std::vector<int> SelectedItemRows();
  // Rows of items by item and by object ID, made again after the rows
  // changed; a few rows inserted or taken away are followed instead
  // (rowsInserted, rowsAboutToBeRemoved), so that one entry added to a long
  // list does not map every row again.
  void BuildRowMaps();
  // Inside the row maps: the rows from iFrom on move by iDelta.
  void ShiftRowMaps(int iFrom, int iDelta);
  // The entry indices of the rows from iFrom on again.
  void RenumberEntriesFrom(int iFrom);
  // Takes a row's entry out of the maps of rows by item and by ID.
  void ForgetEntryOfRow(const TListNode& iNode);
  // The row's alternate colours and fonts follow its entry's place.
  void CheckAlternation(int iRow, TPlaylistNodeData& ioData);
  // A row of a container or of a container's content.
  static bool HoldsChildRows(const TListNode& iNode);
  int RowOfObjectID(TObjectID iID);
  // Visibility of played entries and underrun rows, once for a burst of
  // entry changes.
  void ScheduleRowPasses(bool iAllRows = true);
  // The passes scheduled, now (nothing when none waits).
  void RunRowPasses();
  // The child rows of containers and region containers follow their lists.
  void SyncContainerNodes();
  // Child rows are shown only under expanded, shown parents.
  void ApplyChildVisibility();
  void UpdateIconCache(int iRow, int iSize);
  void PreListen(const TRef<IPlaylist>& iItems, const std::string& iTitle);
  // Opens, closes or toggles the focused entry's pre-listen dialog.
  void ExtraPFLCommand(TOptionSwitch iSwitch);
  // "PLAYLIST n " of this grid's commands.
  std::string CommandPrefix();
  void OpenEventScheduler();
  void MassEdit();
  void Mixdown(const TRef<IPlaylist>& iItems);
  int TreeIndent(int iRow);

  TRef<IPlaybackControl> fPlaybackControl;
  TRef<IStrings> fRegions;
  TPlaylistGUIOptions fOptions = TPlaylistGUIOptions::FromBits(DefaultPlaylistGUIOptionBits);
  TProgressBarOptions fProgressBarOptions{pboEnabled, pboRamp, pboSplit};
  int fFixedIconSize = 0;
  bool fManualColWidths = false;
  int fProgressBarHeight = 28;
  TProgressBarColors fProgressBarColors;
  std::string fTimeFormatDuration = "nn:ss";
  std::string fTimeFormatRamp = "ss";
  std::string fTimeFormatRampOverlay = "ss";
  std::string fTimeFormatEOFWarningOverlay = "nn:ss";
  std::string fClockFormat = "tt";
  std::string fAutoCommentFormat;
  std::string fRampSeparator = "/";
  std::string fOverlayString;
  QFont fOverlayFont;
  TColor fOverlayFontColor = 0x0000FF;
  TColor fOverlayBackgroundColor = 0;
  bool fOverlayBackgroundColorSet = false;
  TColor fOverlayOutlineColor = 0xFFFFFF;
  int fOverlayOutlineWidth = 2;
  std::string fOverlayPosition = "C";
  int fOverlayPaddingX = 0;
  int fOverlayPaddingY = 0;
  TColor fDefaultRowColor = 0xFFFFFF;
  TColor fPlayerBorderColor = 0;
  TColor fSelectedFontColor = 0xFFFFFF;
  QTimer* fUpdateTimer = nullptr;
  int fLastMouseX = 0;
  int fLastMouseY = 0;
  int fTitlePercentage = 50;
  int fMainColumn = colTitle;
  bool fManualMainColumn = false;
  bool fSolidGridLines = false;
  bool fGridLines = true;
  bool fVertGridLines = false;
  bool fHideSelection = false;
  bool fLimitingSelection = false;
  TColor fGridLineColor = 0xC0C0C0;
  TColor fTreeLineColor = 0x808080;
  TRef<IInterface> fMixEditorModule;
  TRef<IMixdownModule> fMixdownModule;
  double fLastPassLockSeconds = 0;
  struct TPointerHash {
    size_t operator()(const IInterface* iKey) const noexcept { return TMixedHash()(uint64_t(uintptr_t(iKey))); }
  };
  // A row as the maps hold it: the rows inserted and removed since are
  // applied when it is looked up (the shifts from number Shifts on), so
  // that one entry added to a long list does not visit every row's value.
  struct TMappedRow {
    int Row = -1;
    uint32_t Shifts = 0;
  };
  std::vector<std::pair<int, int>> fRowShifts;
  int MappedRow(TMappedRow& ioRow);
  TFlatHashMap<const IInterface*, TMappedRow, TPointerHash> fRowOfItem;
  // Looked up once per entry whose times moved (every later entry at a
  // hand-over): one flat array, no node per row.
  TFlatHashMap<TObjectID, TMappedRow> fRowOfID;
  // Per row: the index in the control of the row's entry (its own row and
  // the rows of other kinds above it left out); -1 for rows of other kinds,
  // EntryToNumber for an entry's row until the entries are numbered.
  static constexpr int32_t EntryToNumber = -2;
  std::vector<int32_t> fEntryIndexOfRow;
  // What the numbers kept above count beyond the entries' indexes: the
  // first entry's row retired lowers every later entry's index by one
  // without a walk over the rows.
  int32_t fEntryIndexBias = 0;
  // Rows of containers and of their content: without any, the pass over
  // the containers has nothing to do.
  int fContainerRows = 0;
  bool fRowMapsValid = false;
  std::vector<QMetaObject::Connection> fRemapConnections;
  // Rows followed since the maps were last used; an item shown in two rows
  // (the maps hold its first), which makes a removal be mapped again; the
  // first row whose entry index may be wrong.
  int fRowMapEdits = 0;
  bool fRowMapsShared = false;
  int fRenumberFrom = INT32_MAX;
  uint32_t fCacheGeneration = 1;
  // The object IDs of rows last found in a player.
  std::vector<TObjectID> fPlayerRowIDs;
  bool fRowPassesPending = false;
  // The rows whose start times (first) and durations (second) wait to be
  // compared with the texts painted.
  std::array<std::pair<int, int>, 2> fChangedTexts{{{INT32_MAX, -1}, {INT32_MAX, -1}}};
  bool fChangedTextsPosted = false;
  // The list's changes taken in (the rows synchronised with the list's
  // entries).  The menu's actions that follow the selection and the focus,
  // which a synchronisation moves, are brought up to date once after the
  // messages that came together.
  void SynchroniseWith(const TRef<IBaseMessage>& iMessage);
  int fSyncDepth = 0;
  bool fPopupMenuPosted = false;
  void UpdatePopupMenuNow();
  // What painting the cells keeps from one paint to the next: the rows'
  // fonts by number, the widths and shortened forms of the texts the cells
  // last showed, their layouts, the pictures of players' frames and of
  // grid lines.  Dropped with the options and the skin.
  struct TPaintCache;
  std::unique_ptr<TPaintCache> fPaintCache;
  TPaintCache& PaintCache();
  struct TFontInfo;
  TFontInfo& FontInfo(const TPlaylistFontData& iFont);
  // The font as the viewport's painter takes it (iFont resolved against
  // the viewport's font and resolution).
  const QFont& PaintedFont(QPainter& iPainter, const TPlaylistFontData& iFont);
  int FontHeight(const TPlaylistFontData& iFont);
  int PaintedFontHeight(QPainter& iPainter, const TPlaylistFontData& iFont);
  int TextWidth(QPainter& iPainter, const TPlaylistFontData& iFont, const QString& iText);
  // The clock's text, found once for a paint event.
  const std::string& PaintClockText();
  std::string fPaintClockText;
  bool fPaintClockTextValid = false;
  // As iPainter.drawText(iRect, iFlags, iText), each text laid out once;
  // in the painter's font, or in iFont (which the painter's font is left
  // as or set to).
  void DrawCellText(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText);
  void DrawCellText(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText,
                    const TPlaylistFontData& iFont);
  // Shortened to iWidth with an ellipsis in iFont as painted.
  QString ElidedText(QPainter& iPainter, const TPlaylistFontData& iFont, const QString& iText, int iWidth);
  // The rows' flags per kind and column (-1: not asked yet), for a list that
  // takes drags (1) or not (0).
  static constexpr int KindFlagsKinds = 8;
  std::array<int, KindFlagsKinds * ColumnCount> fKindFlags{};
  int fKindFlagsDrags = -1;
  // The player whose rows wait to be found again: -2 none, -1 every player.
  int32_t fPendingPlayerRows = -2;
  // Shown rows whose heights changed, told to the view together.
  std::vector<QPersistentModelIndex> fPendingHeights;
  bool fPendingRowsPosted = false;
  // The rows just below the view are laid out ahead at the next quiet
  // pass (a hand-over's rows changed); in the hand-over's own turn, not.
  bool fRowsAheadDue = false;
  bool fInRowsTurn = false;
  // The rows noted for the next passes (the node and its item, only
  // compared), or every row.
  std::vector<std::pair<const TListNode*, const IInterface*>> fNotedRows;
  bool fRowPassesAll = true;
  // The shown rows as asked by the first of many status changes in a row,
  // until the next paint or layout.
  std::pair<int, int> fStatusShownRows{-1, -1};
  bool fStatusShownRowsValid = false;
  // The shown rows' places as last painted, with the changes since then:
  // the backing store holds these pixels (outside its dirty region).
  std::vector<TRowPlace> fPaintedRows;
  // The region the viewport's paint event paints, while it runs.
  const QRegion* fPaintRegion = nullptr;
  bool fPaintedRowsValid = false;
  int fShiftDepth = 0;
  // A row's height just measured by a change the tree view is told of next
  // (it measures the row again): the row, its height; -1 none.
  std::pair<int, int> fJustMeasured{-1, 0};
  // While RepaintShifted runs a change whose moved pixels it moves itself.
  bool fShiftAnalysing = false;
  // While the rows of players that changed take the change in.
  bool fPlayerRowsChanging = false;
  // Counts the viewport's paint events.
  uint32_t fPaintEvents = 0;
  // Of the rows out of sight at the top, those the tree view hides (they
  // are not laid out); the scroll bar's first value.
  int fLeadingRowsHidden = 0;
  // Rows of entries gone from the top of the list, kept (out of sight) in
  // place of their rows so that the tree view lays out no row; taken out
  // with the next change that lays the rows out anyway, or when too many.
  int fRetiredRows = 0;
  bool fPurgeRetired = false;
  // When the rows were last synchronised or changed with the players (the
  // program clock's tick).
  uint64_t fRowsChangedTick = 0;
  // Counts the changes that made, removed or moved rows.
  uint64_t fRowsReshaped = 0;
  int fScrollFloor = 0;
  // A change of the rows reaching the rows out of sight at the top: whether
  // the view was at the top, and the rows removed there (and of them hidden
  // by the tree view).
  bool fLeadingAtTop = false;
  int fLeadingRemoved = 0, fLeadingRemovedHidden = 0;
  std::vector<TIntTableEntry> fRowColorTable, fRowPaddingTable, fFontColorTable, fFontSizeTable, fFontStyleTable;
  std::vector<TStringTableEntry> fFontNameTable;
  // Some rule of the skin looks at alternate rows.
  bool fSkinAlternates = false;
  // The fonts the rules give a row as described (its state, type, place,
  // level and the font's category): the rows described alike share them,
  // and a row changing state finds its fonts here instead of making them.
  std::unordered_map<uint64_t, std::shared_ptr<const TPlaylistFontData>> fDescribedFonts;
  std::vector<TRef<IObservable>> fObservedPlayers;
  TRef<IObservable> fObservedRemoteController;

  QAction* fMIExtraPFL = nullptr;
  QAction* fMIContainer = nullptr;
  QAction* fMIMixEditorThisAndPrevious = nullptr;
  QAction* fMIMixEditorSelection = nullptr;
  QAction* fMIMixEditorThisAndNext = nullptr;
  QAction* fMIMixdownSelection = nullptr;
  QAction* fMIPlaylistPFL = nullptr;
  QAction* fMIPlaylistMixdown = nullptr;
  QAction* fMIHookContainer = nullptr;
  QAction* fMIPlaylistGUIOptions = nullptr;
  QAction* fMIProgressBarOptions = nullptr;
  QAction* fMIPlaybackControlOptions = nullptr;
  QAction* fMIAutomation = nullptr;
  QAction* fMIMoveToHistory = nullptr;
  QAction* fMISkipToHere = nullptr;
  QAction* fMIRecycle = nullptr;
  QAction* fMIItemOptions = nullptr;
  QAction* fMITiming = nullptr;
  QAction* fMIMassEditItem = nullptr;
  QAction* fMIEditItem = nullptr;
  std::vector<QAction*> fGUIOptionItems, fProgressBarOptionItems, fControlOptionItems, fItemOptionItems,
      fTimingItems;
};

}  // namespace tessaron
