#include "playoutwindow/PlaybackTreeView.h"

#include "editors/EditPlaylistItem.h"
#include "framework/OptionSwitch.h"
#include "framework/TessaronRegExpr.h"

#include <QAccessible>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <QVarLengthArray>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "app/InstanceHelpers.h"
#include "app/Placeholders.h"
#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/GUIMessageQueue.h"
#include "framework/InstanceObject.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/Clipboard.h"
#include "editors/ContainerChildRows.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/PaintingHeld.h"
#include "gui/ProgressDialog.h"
#include "gui/TextLineCache.h"
#include "gui/ViewSettings.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Logger.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "interfaces/Events.h"
#include "interfaces/Messages.h"
#include "interfaces/MultiPlaylist.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "gui/PlaylistDialogs.h"

namespace tessaron {

namespace {
// The grid's passes over its players while one moves, and without one.
constexpr int GridMovingPassMs = 50;
constexpr int GridIdlePassMs = 250;
}  // namespace

namespace {

constexpr int GridUnderrunKind = 2;
// Rows of a container's entries and of a region container's regions: the
// synchronisation with the playback control leaves them to the grid.
constexpr int GridChildKind = 3;
constexpr int GridRegionKind = 4;
// The row of an entry gone from the top of the list, out of sight until
// the rows are next laid out anyway.  From this many on, the timer's pass
// takes them out once the rows have not changed for a while; at the second
// number the next one goes with them at once (the rows never rested).
constexpr int GridRetiredKind = 5;
constexpr int GridRetiredRowsMax = 256;
constexpr int GridRetiredRowsHardMax = 1024;
constexpr uint64_t GridRetiredPurgeRestMs = 1000;
// The rows below the view laid out ahead of the next hand-over: the rows
// move up by one or two then (a played entry hidden or let go, a player's
// row grown or shrunk).
constexpr int GridRowsLaidOutAhead = 2;
// Containers inside containers are shown this deep at most (a container
// that holds itself ends there).
constexpr int GridMaxLevel = 32;
// Width of one level of the tree (button and lines) in the tree column.
constexpr int GridIndent = 16;

template <class T>
const IInterface* GridIdentity(const TRef<T>& iRef) {
  return iRef ? static_cast<const IInterface*>(iRef.get()) : nullptr;
}

bool GridIsChildKind(int iKind) { return iKind == GridChildKind || iKind == GridRegionKind; }

constexpr uint32_t GridItemReinitBits = 0x00019400u;
// A playback control's change bit: its players or their items changed.
constexpr uint32_t GridPlayersBit = 0x20u;
// A playback control's entry's change bits: its metadata's source control
// (pre-buffered or handed to a player), and its look beside its item's
// properties (the control's request to redraw it).
constexpr uint32_t GridSourceControlBit = 0x01u;
constexpr uint32_t GridEntryLookBit = 0x20u;

TPlaylistNodeData* GridData(const TListNode& iNode) { return static_cast<TPlaylistNodeData*>(iNode.ViewData.get()); }

QColor GridColor(TColor iColor) { return ToQColor(iColor); }

// Qt's text height of "X" in a font (the row layout's line height).
int GridLineHeight(const QFont& iFont) { return QFontMetrics(iFont).height(); }

std::vector<std::string> GridSplitList(const std::string& iText) {
  std::vector<std::string> result;
  if (iText.empty()) return result;
  static const std::regex separator("\\s*,\\s*");
  std::sregex_token_iterator it(iText.begin(), iText.end(), separator, -1), end;
  for (; it != end; ++it) result.push_back(Trim(std::string(*it)));
  return result;
}

// A plain integer of the whole text (the skin's conversions).
bool GridParseInt(const std::string& iText, int32_t& oValue) {
  const std::string t = Trim(iText);
  if (t.empty()) return false;
  size_t used = 0;
  try {
    const long v = std::stol(t, &used);
    if (used != t.size()) return false;
    oValue = int32_t(v);
    return true;
  } catch (...) {
    return false;
  }
}

// The height the view takes for a row out of sight at the top.
constexpr int OutOfSightRowHeight = 1000;

// The grid's vertical scroll bar.  Its range starts at the first row shown
// (the rows out of sight at the top lie above it) whatever range the tree
// view sets, before anyone hears of that range; and it is painted again
// only when its picture differs from the one painted, once the changes that
// came together are done (a hand-over moves the range of thousands of rows
// by one, and the tree view sets it more than once meanwhile).
class TFloorScrollBar final : public QScrollBar {
 public:
  explicit TFloorScrollBar(QWidget* iParent) : QScrollBar(Qt::Vertical, iParent) {}
  void SetFloor(int iFloor) {
    fFloor = iFloor;
    if (minimum() != fFloor) setMinimum(fFloor);
  }

 protected:
  void sliderChange(SliderChange iChange) override {
    if (iChange == SliderRangeChange && minimum() != fFloor) return setMinimum(fFloor);
    if (fCheckPosted) return;
    fCheckPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          fCheckPosted = false;
          if (!fPaintedKept || !(LookOf(*this) == fPainted)) update();
        },
        Qt::QueuedConnection);
  }
  void paintEvent(QPaintEvent* iEvent) override {
    fPainted = LookOf(*this);
    fPaintedKept = true;
    QScrollBar::paintEvent(iEvent);
  }

 private:
  int fFloor = 0;
  TScrollBarLook fPainted;
  bool fPaintedKept = false;
  bool fCheckPosted = false;
};

// The delegate paints every cell through the grid and asks it for row heights.
class TPlaybackGridDelegate final : public QStyledItemDelegate {
 public:
  explicit TPlaybackGridDelegate(TPlaybackTreeView* iView) : QStyledItemDelegate(iView), fView(iView) {}
  void paint(QPainter* iPainter, const QStyleOptionViewItem& iOption, const QModelIndex& iIndex) const override {
    fView->PaintCell(*iPainter, iOption.rect, iIndex.row(), iIndex.column(),
                     iOption.state & QStyle::State_Selected);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& iIndex) const override {
    if (!fView->IsMeasuringColumn(iIndex.column())) return QSize(10, 0);
    // The rows out of sight at the top are asked only when the view adds up
    // the heights above its top (a mouse press, a row centred): they are not
    // measured, and one of them is taller than any view.
    if (iIndex.row() < fView->GetLeadingRowsOut()) return QSize(10, OutOfSightRowHeight);
    const int height = fView->MeasureRow(iIndex.row());
    if (TPlaylistNodeData* d = fView->GetPlaylistNodeData(iIndex.row())) d->ViewHeight = height;
    return QSize(10, height);
  }

 private:
  TPlaybackTreeView* fView;
};

std::string GridReplaceAll(std::string iText, const std::string& iFrom, const std::string& iTo) {
  for (size_t at = iText.find(iFrom); at != std::string::npos; at = iText.find(iFrom, at + iTo.size()))
    iText.replace(at, iFrom.size(), iTo);
  return iText;
}

}  // namespace

// The rows' fonts are numbered (equal fonts, one number, and the rows
// share one QFont of each): what painting a cell measures, shortens and
// lays out in a font is kept under that number, not compared or hashed as
// a font, and a font's glyphs and metrics are found once for every row.
struct TPlaybackTreeView::TFontInfo {
  QFont Font;
  // As the viewport's painter takes the font (its font() after setFont).
  QFont Painted;
  bool PaintedValid = false;
  int Height = -1;         // Font's line height
  int PaintedHeight = -1;  // Painted's
  // The clock's text last measured in the font, and its width.  In a font
  // whose ten digits are equally wide the text is kept with its digits as
  // '0' (as wide as any time of that format).
  std::string Clock;
  int ClockWidth = 0;
  bool ClockValid = false;
  // -1 not looked at yet; 1 when the digits are equally wide.
  int TabularDigits = -1;
};

struct TPlaybackTreeView::TPaintCache {
  struct TFontHash {
    size_t operator()(const QFont& iFont) const noexcept { return qHash(iFont); }
  };
  // A skin has a few dozen fonts: more start the numbering again (numbers
  // are never given twice; a row's number not found is looked up anew).
  static constexpr size_t FontCapacity = 256;
  std::unordered_map<QFont, uint32_t, TFontHash> Numbers;
  std::unordered_map<uint32_t, TFontInfo> Fonts;
  uint32_t NextNumber = 1;
  // The viewport's font and resolution the painted fonts were taken in.
  QFont DeviceFont;
  int DeviceDpi = 0;
  bool DeviceValid = false;

  // Everything forgotten but the numbers given.
  void Drop() {
    Numbers.clear();
    Fonts.clear();
    Entries.clear();
    Lines.Clear();
    Pictures.clear();
  }
  uint32_t Number(const QFont& iFont) {
    if (auto found = Numbers.find(iFont); found != Numbers.end()) return found->second;
    if (Numbers.size() >= FontCapacity) Drop();
    const uint32_t number = NextNumber++;
    Numbers.emplace(iFont, number);
    Fonts[number].Font = iFont;
    return number;
  }

  // Measuring or shortening a text lays it out in its font (the costly part
  // of painting a row): the texts of the rows painted again and again (a
  // hand-over paints the playing and the next rows anew) are measured once.
  struct TKey {
    uint32_t Font;
    int Width;  // -1: the text's width; else the width it is shortened to
    QString Text;
    bool operator==(const TKey& iOther) const noexcept {
      return Font == iOther.Font && Width == iOther.Width && Text == iOther.Text;
    }
  };
  struct TKeyHash {
    size_t operator()(const TKey& iKey) const noexcept {
      return qHash(iKey.Text, (size_t(iKey.Font) << 32) ^ size_t(uint32_t(iKey.Width)));
    }
  };
  struct TValue {
    int Width = 0;
    QString Elided;
  };
  // A few screens of rows' texts; started again when full.
  static constexpr size_t Capacity = 512;
  std::unordered_map<TKey, TValue, TKeyHash> Entries;
  // The texts as laid out for drawing (a few screens of rows' texts too).
  TTextLineCache Lines{512};
  template <class F>
  const TValue& Find(uint32_t iFont, const QString& iText, int iWidth, F&& iMake) {
    TKey key{iFont, iWidth, iText};
    if (auto found = Entries.find(key); found != Entries.end()) return found->second;
    if (Entries.size() >= Capacity) Entries.clear();
    return Entries.emplace(std::move(key), iMake()).first->second;
  }

  // The fonts as painted, and what was measured or laid out in them, follow
  // the viewport's font and resolution.
  void CheckDevice(const QFont& iFont, int iDpi) {
    if (DeviceValid && DeviceDpi == iDpi && DeviceFont == iFont) return;
    for (auto& [number, info] : Fonts) {
      info.PaintedValid = false;
      info.PaintedHeight = -1;
    }
    Entries.clear();
    Lines.Clear();
    DeviceFont = iFont;
    DeviceDpi = iDpi;
    DeviceValid = true;
  }

  // Pictures of what is drawn the same in many cells.
  struct TPictureKey {
    int Kind;  // 0: a player's frame; 1, 2: a dotted grid line across, down
    int Width, Height;
    QImage::Format Format;
    quint64 Colors[4];
    bool operator==(const TPictureKey& iOther) const noexcept {
      return Kind == iOther.Kind && Width == iOther.Width && Height == iOther.Height && Format == iOther.Format &&
             std::equal(std::begin(Colors), std::end(Colors), std::begin(iOther.Colors));
    }
  };
  struct TPictureKeyHash {
    size_t operator()(const TPictureKey& iKey) const noexcept {
      size_t h = qHashMulti(0, iKey.Kind, iKey.Width, iKey.Height, int(iKey.Format));
      for (quint64 c : iKey.Colors) h = qHashMulti(h, c);
      return h;
    }
  };
  // The few sizes and colours of the players' frames and grid lines.
  static constexpr size_t PictureCapacity = 32;
  std::unordered_map<TPictureKey, QImage, TPictureKeyHash> Pictures;
  // The grid lines' pictures (across, down) last taken in a paint event.
  struct TLineMemo {
    bool Valid = false;
    uint32_t Event = 0;
    int Length = 0;
    QImage::Format Format = QImage::Format_Invalid;
    QImage Picture;
  };
  TLineMemo GridLines[2];
  // The picture format of the painter last asked in a paint event.
  struct TFormatMemo {
    bool Valid = false;
    uint32_t Event = 0;
    const QPainter* Painter = nullptr;
    std::optional<QImage::Format> Format;
  };
  TFormatMemo FormatMemo;
  template <class F>
  const QImage& Picture(const TPictureKey& iKey, F&& iMake) {
    if (auto found = Pictures.find(iKey); found != Pictures.end()) return found->second;
    if (Pictures.size() >= PictureCapacity) Pictures.clear();
    return Pictures.emplace(iKey, iMake()).first->second;
  }
};


// ---------------------------------------------------------------------------
// Skin rules

bool MatchesSkinMask(const TSkinMask& iMask, const TSkinRow& iRow) {
  if (iMask.Has(TSkinCriterion::scAlternate) && !iRow.Alternate) return false;
  if (iMask.Has(TSkinCriterion::scPlayerState) && iMask.PlayerState != iRow.State) return false;
  if (iMask.Has(TSkinCriterion::scItemType) && iMask.ItemType != iRow.ItemType) return false;
  if (iMask.Has(TSkinCriterion::scItemCategory) && iMask.ItemCategory != iRow.Category) return false;
  if (iMask.Has(TSkinCriterion::scFontCategory) && iMask.FontCategory != iRow.FontCategory) return false;
  if (iMask.Has(TSkinCriterion::scLevel) && iMask.Level != iRow.Level) return false;
  return true;
}

namespace {
template <class T>
bool GridTakeKey(std::string& ioRest, T& oValue) {
  const int count = int(TEnumTraits<T>::Count);
  for (int v = 0; v < count; ++v) {
    const std::string key = EnumValueToKey(TypeInfoOf<T>(), v);
    if (!key.empty() && ioRest.compare(0, key.size(), key) == 0) {
      oValue = T(v);
      ioRest.erase(0, key.size());
      return true;
    }
  }
  return false;
}
}  // namespace

bool ParseSkinMask(const std::string& iPrefix, bool iFontCategoryAllowed, TSkinMask& oMask) {
  oMask = TSkinMask();
  std::string rest = iPrefix;
  auto set = [&](TSkinCriterion c) { oMask.Mask |= 1u << unsigned(c); };
  if (rest.compare(0, 9, "Alternate") == 0) {
    rest.erase(0, 9);
    oMask.Alternate = true;
    set(TSkinCriterion::scAlternate);
  }
  if (GridTakeKey(rest, oMask.PlayerState)) set(TSkinCriterion::scPlayerState);
  if (GridTakeKey(rest, oMask.ItemType)) set(TSkinCriterion::scItemType);
  if (GridTakeKey(rest, oMask.ItemCategory)) set(TSkinCriterion::scItemCategory);
  if (iFontCategoryAllowed && GridTakeKey(rest, oMask.FontCategory)) set(TSkinCriterion::scFontCategory);
  if (!rest.empty()) {
    int32_t level = 0;
    if (!GridParseInt(rest, level)) return false;
    oMask.Level = level;
    set(TSkinCriterion::scLevel);
  }
  return true;
}

TPlaylistItemCategory GetItemCategory(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return picOther;
  if (Supports<IFilePlaylistItem>(iItem)) return picFile;
  if (Supports<IStreamPlaylistItem>(iItem)) return picStream;
  if (Supports<IBreakPlaylistItem>(iItem)) return picBreak;
  if (Supports<ICommandPlaylistItem>(iItem)) return picCommand;
  if (Supports<IContainerPlaylistItem>(iItem)) return picContainer;
  if (Supports<IDummyPlaylistItem>(iItem)) return picDummy;
  return picOther;
}

// ---------------------------------------------------------------------------
// TPlaybackTreeView

TPlaybackTreeView::TPlaybackTreeView(QWidget* iOwner, const TRef<IPlaybackControl>& iPlaybackControl,
                                     const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance), fPlaybackControl(iPlaybackControl) {
  const int index = fPlaybackControl ? fPlaybackControl->GetIndex() : 0;
  setAccessibleName(QStr(FormatMessageText(Translate("Playlist %d"), {std::to_string(index + 1)})));
  fRegions = fInstance ? fInstance->GetRegions() : TRef<IStrings>();
  if (fInstance) {
    fMixEditorModule = TRef<IInterface>(FindModule<IMixEditorModule>(fInstance, false).get());
    fMixdownModule = FindModule<IMixdownModule>(fInstance, false);
  }
  // Properties open the item dialog on the focused entry (a window that
  // embeds the grid may put its own opener in place).
  OnEditItem = [this] {
    TRef<IPlaylistItem> item = GetFocusedItem();
    if (!item || !fPlaybackControl || !fInstance) return;
    TRef<IPlaylistItemMetadata> metadata;
    {
      TReadScope<IBaseList> read(fPlaybackControl.get());
      metadata = fPlaybackControl->GetMetadataOfItem(item);
    }
    ExecuteEditPlaylistItemDialog(this, fInstance, item, false, metadata);
  };
  fProgressBarColors = DefaultProgressBarColors();
  fOverlayFont = QFont("Arial");
  fOverlayFont.setPixelSize(144);
  fOverlayFont.setBold(true);
  if (TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>())
    fRampSeparator = config->ReadString("gui", "General", "RampSeparator", "/");

  setItemDelegate(new TPlaybackGridDelegate(this));
  // Rows made again or put in another order are mapped again.
  const auto remap = [this] {
    fRowMapsValid = false;
    ++fRowsReshaped;
  };
  // The rows of containers are counted as they come and go.
  const auto recount = [this] {
    fContainerRows = fRetiredRows = 0;
    for (int row = 0; row < fModel->NodeCount(); ++row) {
      if (HoldsChildRows(*fModel->Node(row))) ++fContainerRows;
      if (fModel->NodeKind(row) == GridRetiredKind) ++fRetiredRows;
    }
  };
  fRemapConnections = {QObject::connect(fModel, &QAbstractItemModel::modelReset, this, remap),
                       QObject::connect(fModel, &QAbstractItemModel::modelReset, this, recount),
                       QObject::connect(fModel, &QAbstractItemModel::layoutChanged, this, recount),
                       QObject::connect(fModel, &QAbstractItemModel::rowsMoved, this, remap),
                       QObject::connect(fModel, &QAbstractItemModel::layoutChanged, this, remap)};
  // The rows out of sight at the top follow the rows that come and go.
  auto* model = fModel;
  const auto link = [&](auto iSignal, auto iSlot) {
    fRemapConnections.push_back(QObject::connect(model, iSignal, this, iSlot));
  };
  link(&QAbstractItemModel::rowsAboutToBeInserted, [this] { fLeadingAtTop = ScrolledToFloor(); });
  link(&QAbstractItemModel::rowsInserted,
       [this](const QModelIndex&, int iFirst, int iLast) { LeadingRowsInserted(iFirst, iLast); });
  link(&QAbstractItemModel::rowsAboutToBeRemoved,
       [this](const QModelIndex&, int iFirst, int iLast) { LeadingRowsAboutToBeRemoved(iFirst, iLast); });
  link(&QAbstractItemModel::rowsRemoved, [this] { LeadingRowsRemoved(); });
  link(&QAbstractItemModel::modelAboutToBeReset, [this] { DissolveLeadingRows(false); });
  link(&QAbstractItemModel::layoutAboutToBeChanged, [this] { DissolveLeadingRows(true); });
  link(&QAbstractItemModel::modelReset, [this] { SetScrollFloor(0, fLeadingAtTop); });
  link(&QAbstractItemModel::layoutChanged, [this] { SetScrollFloor(0, fLeadingAtTop); });
  // The item view's own links to the scroll bar it had.
  auto* bar = new TFloorScrollBar(this);
  setVerticalScrollBar(bar);
  fRemapConnections.push_back(
      QObject::connect(bar, &QAbstractSlider::actionTriggered, this, [this](int iAction) { verticalScrollbarAction(iAction); }));
  fRemapConnections.push_back(
      QObject::connect(bar, &QAbstractSlider::valueChanged, this, [this](int iValue) { verticalScrollbarValueChanged(iValue); }));
  setUniformRowHeights(false);
  setAllColumnsShowFocus(true);
  // The cells fill their own backgrounds (FillBareBackground the rest).
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Drags inside the grid move entries; the tree control's own search by
  // typed letters is not used.
  setDragDropMode(QAbstractItemView::DragDrop);
  SetListMessages("PLAYLIST_CHANGE", "PLAYLIST_ITEMCHANGE", "PLAYLIST_METADATACHANGE");
  SetColumns({QStr(Translate("Time")), QStr(Translate("Title/Artist")), QStr(Translate("Duration")),
              QStr(Translate("Ramp")), QStr(Translate("End")), QStr(Translate("Link"))});
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(colTitle, QHeaderView::Stretch);
  // The selection holds siblings of one parent only: rows newly selected
  // elsewhere leave the others.
  QObject::connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this](const QItemSelection& iSelected, const QItemSelection&) {
                     if (fLimitingSelection) return;
                     // (Rows out of sight take no selection: none may be left.)
                     const QModelIndexList selected = iSelected.indexes();
                     if (selected.isEmpty()) return;
                     const int parent = ParentRow(selected.first().row());
                     QItemSelection others;
                     for (const QModelIndex& index : selectionModel()->selectedRows())
                       if (ParentRow(index.row()) != parent) others.select(index, index);
                     if (others.isEmpty()) return;
                     fLimitingSelection = true;
                     selectionModel()->select(others, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
                     fLimitingSelection = false;
                   });
  // Moving a column re-initialises every row (their measures depend on the layout).
  QObject::connect(header(), &QHeaderView::sectionMoved, this, [this] { ReinitAllNodes(); });

  BuildGridMenu();
  fUpdateTimer = new QTimer(this);
  fUpdateTimer->setInterval(GridMovingPassMs);
  QObject::connect(fUpdateTimer, &QTimer::timeout, this, [this] { TimerPass(); });
  fUpdateTimer->start();

  ReadConfiguration();
  ApplyOptions();
  LoadSkin({"Playlist", "Playlist" + std::to_string(index)});

  if (fInstance) {
    if (TRef<IRemoteController> remotes = fInstance->GetRemoteController()) {
      fObservedRemoteController = Supports<IObservable>(remotes);
      if (fObservedRemoteController) fObservedRemoteController->AddObserver(fMessageQueue->GetHandle());
    }
  }
  ObservePlayers(true);
  SetList(TRef<IBaseList>(fPlaybackControl.get()));
  UpdatePlayedItemVisibility();
  UpdatePopupMenu();
}

TPlaybackTreeView::~TPlaybackTreeView() {
  // The base classes empty the model as they go, after this part of the
  // object is gone.
  for (const QMetaObject::Connection& connection : fRemapConnections) QObject::disconnect(connection);
  fUpdateTimer->stop();
  if (fObservedRemoteController) fObservedRemoteController->RemoveObserver(fMessageQueue->GetHandle());
  ObservePlayers(false);
}

void TPlaybackTreeView::ObservePlayers(bool iObserve) {
  if (!iObserve) {
    for (auto& player : fObservedPlayers) player->RemoveObserver(fMessageQueue->GetHandle());
    fObservedPlayers.clear();
    return;
  }
  if (!fPlaybackControl) return;
  const int32_t count = fPlaybackControl->GetPlayerCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IObservable> player = Supports<IObservable>(fPlaybackControl->GetPlayer(i));
    if (!player) continue;
    player->AddObserver(fMessageQueue->GetHandle());
    fObservedPlayers.push_back(player);
  }
}

bool TPlaybackTreeView::ControlFeature(TTessaronFeature iFeature) {
  return fInstance && fInstance->GetFeatures().Contains(iFeature);
}

// ---- configuration and options ----

void TPlaybackTreeView::ReadConfiguration() {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config || !fPlaybackControl) return;
  const std::string section = "Playlist" + std::to_string(fPlaybackControl->GetIndex());
  fOptions = TEnumSet<TPlaylistGUIOptions>::FromConfig(config, "gui", section, fOptions);
  fProgressBarOptions =
      TEnumSet<TProgressBarOptions>::FromConfig(config, "gui", section, fProgressBarOptions, "ProgressBar");
  fTimeFormatDuration = config->ReadString("gui", section, "TimeFormatDuration", "nn:ss");
  fTimeFormatRamp = config->ReadString("gui", section, "TimeFormatRamp", "ss");
  fTimeFormatRampOverlay = config->ReadString("gui", section, "TimeFormatRampOverlay", fTimeFormatRamp);
  fTimeFormatEOFWarningOverlay =
      config->ReadString("gui", section, "TimeFormatEOFWarningOverlay", fTimeFormatDuration);
  fClockFormat = config->ReadString("gui", "General", "ClockFormat", "tt");
  fAutoCommentFormat = GridReplaceAll(config->ReadString("gui", section, "AutoCommentFormat", ""), "\\n", "\r");
}

void TPlaybackTreeView::SetOptions(TPlaylistGUIOptions iValue) {
  const bool containersChanged = fOptions.Contains(plgoExpandContainers) != iValue.Contains(plgoExpandContainers);
  fOptions = iValue;
  // Switched on: the child rows are made from the lists; off: they all go.
  if (containersChanged) SyncContainerNodes();
  ApplyOptions();
  UpdateUnderrunRows();
  if (OnOptionsChange) OnOptionsChange();
}

void TPlaybackTreeView::SetProgressBarOptions(TProgressBarOptions iValue) {
  fProgressBarOptions = iValue;
  ApplyOptions();
}

void TPlaybackTreeView::ApplyOptions() {
  header()->setVisible(fOptions.Contains(plgoColumnHeaders));
  const QFont durationFont = SetupNodeFont(-1, plfcDuration).Font;
  if (!fManualColWidths) {
    // Wide enough for the clock text beside its timing icon as well.
    const QFontMetrics timeMetrics(SetupNodeFont(-1, plfcBacktiming).Font);
    // Wide enough for the clock's text in its own format (a 12-hour clock
    // adds its AM/PM) beside the timing icon, within the cell's insets; the
    // tree's buttons take room as well when the Time column is the tree column.
    const int clock = std::max(timeMetrics.horizontalAdvance("00:00:00 AM"),
                               timeMetrics.horizontalAdvance(QStr(FormatDateTimeEx(fClockFormat, 0.5 + 59.0 / 1440))));
    header()->resizeSection(colTime, std::max(QFontMetrics(durationFont).horizontalAdvance("00:00:00 AM") + 8,
                                              clock + timeMetrics.height() + 4 + 4 + 8) +
                                         (fMainColumn == colTime ? 24 : 0));
    header()->resizeSection(colDuration, QFontMetrics(durationFont).horizontalAdvance("0:00:00") + 16);
    const QFont rampFont = SetupNodeFont(-1, plfcRamp).Font;
    header()->resizeSection(colRamp, QFontMetrics(rampFont).horizontalAdvance("0:00") + 16);
    header()->resizeSection(colEnd, QFontMetrics(rampFont).horizontalAdvance("CF") + 8);
    header()->resizeSection(colLink, 32);
  }
  // Fonts, colours and formats may all have changed.
  if (fPaintCache) fPaintCache->Drop();
  ReinitAllNodes();
  UpdatePlayedItemVisibility();
  viewport()->update();
}

// ---- skin ----

void TPlaybackTreeView::LoadSkin(const std::vector<std::string>& iSections) {
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  if (!config) return;
  const std::string cat = "skin";
  // A typo in the skin costs its one value, never the window: the default
  // stays, and the log says where to look.
  auto skinTypo = [&](const std::string& iKey, const std::string& iValue) {
    if (TRef<ILogger> logger = fInstance->GetLogger())
      logger->SystemLog(lcWarning,
                        FormatMessageText(Translate("Invalid value in %s: %s=%s; the default is used instead."),
                                          {fInstance->GetRootFolder() + "config/" + cat + ".ini", iKey, iValue}));
  };
  fProgressBarColors = ReadProgressBarColorsFromGroups(config, cat, iSections, fProgressBarColors);
  const TColor background = config->ReadColorEx(cat, iSections, "BackgroundColor", fDefaultRowColor);
  {
    QPalette p = palette();
    p.setColor(QPalette::Base, GridColor(background));
    setPalette(p);
  }
  fSelectedFontColor = config->ReadColorEx(cat, iSections, "SelectedFontColor", 0xFFFFFF);
  fProgressBarHeight = config->ReadIntegerEx(cat, iSections, "ProgressBarHeight", 28);
  fTitlePercentage = config->ReadIntegerEx(cat, iSections, "TitlePercentage", 50);
  fFixedIconSize = config->ReadIntegerEx(cat, iSections, "IconSize", 0);
  {
    TTreeColors colors;
    colors.GridLineColor = fGridLineColor;
    colors.TreeLineColor = fTreeLineColor;
    ReadVTColors(config, cat, iSections, colors);
    ApplyTreeColors(this, colors);
    fGridLineColor = colors.GridLineColor;
    fTreeLineColor = colors.TreeLineColor;
  }
  const int mainColumn = config->ReadIntegerEx(cat, iSections, "MainColumn", -2);
  if (mainColumn >= -1 && mainColumn < ColumnCount) {
    fMainColumn = mainColumn;
    fManualMainColumn = true;
  }
  fSolidGridLines = config->ReadStringEx(cat, iSections, "GridLineStyle", "dotted") == "solid";
  fGridLines = config->ReadOnOffEx(cat, iSections, "GridLines", true);
  fVertGridLines = config->ReadOnOffEx(cat, iSections, "VertGridLines", false);
  fHideSelection = config->ReadOnOffEx(cat, iSections, "HideSelection", false);
  TFont overlay{"Arial", 144, TFontStyles{fsBold}, 0x0000FF};
  config->ReadFontEx(cat, iSections, "Overlay", overlay);
  fOverlayFont = ToQFont(overlay);
  fOverlayFont.setPixelSize(std::max(1, overlay.Size));
  fOverlayFontColor = overlay.Color;
  const std::string overlayBackground = config->ReadStringEx(cat, iSections, "OverlayBackgroundColor", "");
  fOverlayBackgroundColorSet = !overlayBackground.empty();
  if (fOverlayBackgroundColorSet) fOverlayBackgroundColor = HTMLToColor(overlayBackground, 0);
  fOverlayOutlineWidth = config->ReadIntegerEx(cat, iSections, "OverlayOutlineWidth", 2);
  fOverlayOutlineColor = config->ReadColorEx(cat, iSections, "OverlayOutlineColor", 0xFFFFFF);
  fOverlayPosition = config->ReadStringEx(cat, iSections, "OverlayPosition", "C");
  fOverlayPaddingX = config->ReadIntegerEx(cat, iSections, "OverlayPaddingX", 0);
  fOverlayPaddingY = config->ReadIntegerEx(cat, iSections, "OverlayPaddingY", 0);

  // Column widths, hidden columns and order.
  const std::vector<std::string> widths = GridSplitList(config->ReadStringEx(cat, iSections, "ColWidths", ""));
  if (!widths.empty()) {
    fManualColWidths = true;
    header()->setSectionResizeMode(colTitle, QHeaderView::Interactive);
    for (size_t i = 0; i < widths.size() && i < size_t(ColumnCount); ++i) {
      if (widths[i] == "*") {
        header()->setSectionResizeMode(int(i), QHeaderView::Stretch);
        continue;
      }
      int32_t w = 0;
      if (!GridParseInt(widths[i], w)) {
        skinTypo("ColWidths", widths[i]);
        continue;
      }
      if (w > 0)
        header()->resizeSection(int(i), w);
      else if (w == 0)
        header()->setSectionHidden(int(i), true);
    }
  }
  for (const std::string& hidden : GridSplitList(config->ReadStringEx(cat, iSections, "HideColumns", ""))) {
    int32_t c = -1;
    if (GridParseInt(hidden, c) && c >= 0 && c < ColumnCount) header()->setSectionHidden(c, true);
  }
  const std::vector<std::string> order = GridSplitList(config->ReadStringEx(cat, iSections, "ColumnOrder", ""));
  for (size_t i = 0; i < order.size() && i < size_t(ColumnCount); ++i) {
    int32_t c = -1;
    if (GridParseInt(order[i], c) && c >= 0 && c < ColumnCount) header()->moveSection(header()->visualIndex(c), int(i));
  }

  // Rule tables: the first section's rules first.
  static const std::regex rowColor("^(\\S*)RowColor(\\d*)$"), rowPadding("^(\\S*)RowPadding(\\d*)$"),
      fontColor("^(\\S*)FontColor(\\d*)$"), fontSize("^(\\S*)FontSize(\\d*)$"), fontName("^(\\S*)FontName(\\d*)$"),
      fontStyle("^(\\S*)FontStyle(\\d*)$");
  for (const std::string& section : iSections) {
    TRef<IConfigValues> values = config->ReadSectionValues(cat, section);
    if (!values) continue;
    for (int32_t i = 0; i < values->GetCount(); ++i) {
      const std::string name = values->GetName(i);
      const std::string value = values->GetValueFromIndex(i);
      if (name.empty()) continue;
      if (name == "RowColor") {
        fDefaultRowColor = HTMLToColor(value, 0);
        continue;
      }
      std::smatch m;
      auto mask = [&](bool iFonts, TSkinMask& oMask) {
        if (!ParseSkinMask(m[1].str(), iFonts, oMask)) return false;
        if (m[2].length() > 0) {
          int32_t level = 0;
          GridParseInt(m[2].str(), level);
          oMask.Level = level;
          oMask.Mask |= 1u << unsigned(TSkinCriterion::scLevel);
        }
        return true;
      };
      TSkinMask sm;
      if (std::regex_match(name, m, rowColor)) {
        if (mask(false, sm)) fRowColorTable.push_back({sm, HTMLToColor(value, 0)});
      } else if (std::regex_match(name, m, rowPadding)) {
        int32_t v = 0;
        if (!GridParseInt(value, v)) v = 0;
        if (mask(false, sm)) fRowPaddingTable.push_back({sm, v});
      } else if (std::regex_match(name, m, fontColor)) {
        if (mask(true, sm)) fFontColorTable.push_back({sm, HTMLToColor(value, 0)});
      } else if (std::regex_match(name, m, fontSize)) {
        if (mask(true, sm)) {
          int32_t v = 0;
          if (GridParseInt(value, v))
            fFontSizeTable.push_back({sm, v});
          else
            skinTypo(name, value);
        }
      } else if (std::regex_match(name, m, fontName)) {
        if (mask(true, sm)) fFontNameTable.push_back({sm, value});
      } else if (std::regex_match(name, m, fontStyle)) {
        int32_t v = 0;
        GridParseInt(value, v);
        if (mask(true, sm)) fFontStyleTable.push_back({sm, v});
      }
    }
  }
  // Whether a row's look depends on its entry's place being odd or even.
  auto alternates = [](const auto& iTable) {
    return std::any_of(iTable.begin(), iTable.end(),
                       [](const auto& iEntry) { return iEntry.Mask.Has(TSkinCriterion::scAlternate); });
  };
  fSkinAlternates = alternates(fRowColorTable) || alternates(fRowPaddingTable) || alternates(fFontColorTable) ||
                    alternates(fFontSizeTable) || alternates(fFontNameTable) || alternates(fFontStyleTable);
  ReinitAllNodes();
  ApplyOptions();
}

void TPlaybackTreeView::ApplyTable(const std::vector<TIntTableEntry>& iTable, const TSkinRow& iRow,
                                   int32_t& ioValue) {
  for (const TIntTableEntry& e : iTable)
    if (MatchesSkinMask(e.Mask, iRow)) ioValue = e.Value;
}

TSkinRow TPlaybackTreeView::DescribeRow(int iRow, TPlaylistFontCategory iCategory) {
  TSkinRow row;
  row.FontCategory = iCategory;
  if (iRow < 0 || iRow >= fModel->NodeCount()) return row;
  TListNode& node = *fModel->Node(iRow);
  TPlaylistNodeData* d = GridData(node);
  if (!d) return row;
  if (d->NodeType != TPlaylistNodeType::ntItem) {
    row.State = d->NodeType == TPlaylistNodeType::ntUnderrun ? psUnderrun : psRegion;
    return row;
  }
  UpdateNodeState(iRow);
  TRef<IPlaylistItem> item(RowItem(node));
  row.State = d->State;
  row.ItemType = item ? item->GetItemType() : pitUnknown;
  // The entry's interfaces stay what they are: asked once per entry.
  if (d->CategoryOf != node.Item.get() || !node.Item) {
    d->Category = GetItemCategory(item);
    d->CategoryOf = node.Item.get();
  }
  row.Category = d->Category;
  row.Level = d->Level;
  // Entries inside containers are never alternate rows.
  if (node.Kind != TListNode::ItemKind) return row;
  // The entry's place among the control's entries, kept by the row maps
  // (a walk over the rows above would make measuring every row quadratic).
  BuildRowMaps();
  row.Alternate = d->OddEntry;
  return row;
}

// ---- node data ----

void TPlaybackTreeView::InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                                             const TRef<IInterface>& iMetadata) {
  const int kind = iNode.Kind;
  const TPlaylistNodeData* old = GridData(iNode);
  TPersistentListTreeView::InitNodeWithListItem(iNode, iItem, iMetadata);
  auto data = std::make_shared<TPlaylistNodeData>();
  data->NodeType = TPlaylistNodeType::ntItem;
  if (kind == GridChildKind) iNode.Kind = kind;
  if (old) {
    data->Level = old->Level;
    data->Expanded = old->Expanded;
    data->OddEntry = old->OddEntry;
    // The decoded icon stays for as long as its file name and data do.
    data->IconCachePNG = old->IconCachePNG;
    data->IconCacheLastFilename = old->IconCacheLastFilename;
    data->IconCacheLastHash = old->IconCacheLastHash;
  }
  iNode.ViewData = data;
  if (auto observable = Supports<IObservable>(iItem)) data->ObjectID = observable->GetObjectID();
  data->HoldsRows = Supports<IContainerPlaylistItem>(iItem) || Supports<IRegionContainerPlaylistItem>(iItem);
  // The comment and its button.
  if (TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iItem)) {
    std::string comment = item->GetComment();
    if (!fAutoCommentFormat.empty()) {
      std::string text = ExpandPlaceholders(fAutoCommentFormat, fInstance, item, "", fInstance ? fInstance->FakeNow() : 0, 0);
      if (!comment.empty()) text += "\r" + comment;
      comment = text;
    }
    data->Comment = comment;
    data->HasCommentButton = fOptions.Contains(plgoCommentButtons) && !comment.empty();
    data->CommentExpanded = data->HasCommentButton && fOptions.Contains(plgoExpandComments);
  }
}

void TPlaybackTreeView::SetMetadata(TListNode& iNode, const TRef<IInterface>& iMetadata) {
  // The rows are repainted by whoever hands new metadata out (the
  // synchronisation repaints all): looking the row up here would walk them.
  if (iNode.Metadata.get() == iMetadata.get()) return;
  iNode.Metadata = iMetadata;
  // Its state and underrun are read again by the passes.
  if (iNode.Kind == TListNode::ItemKind) NoteRow(iNode);
  if (TPlaylistNodeData* d = GridData(iNode)) {
    d->CacheValid = false;
    d->ColorValid = false;
    d->EntryStateValid = false;
    d->UnderrunValid = false;
    d->MetadataOf = nullptr;
  }
}

void TPlaybackTreeView::ReinitNode(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return;
  TListNode& node = *fModel->Node(iRow);
  TPlaylistNodeData* d = GridData(node);
  if (!d) return;
  if (d->NodeType == TPlaylistNodeType::ntItem) {
    const bool expanded = d->CommentExpanded;
    const bool hadButton = d->HasCommentButton;
    InitNodeWithListItem(node, node.Item, node.Metadata);
    TPlaylistNodeData* fresh = GridData(node);
    if (hadButton && fresh->HasCommentButton) fresh->CommentExpanded = expanded;
  } else {
    d->CacheValid = false;
    d->ColorValid = false;
    d->PaddingValid = false;
    for (auto& f : d->Fonts) f.reset();
  }
  fModel->RowChanged(iRow);
}

void TPlaybackTreeView::ReinitAllNodes() {
  // The rules or the layout changed: the rows' fonts are made anew.
  fDescribedFonts.clear();
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    TListNode& node = *fModel->Node(row);
    if (node.Kind == TListNode::ItemKind || node.Kind == GridChildKind) {
      InitNodeWithListItem(node, node.Item, node.Metadata);
    } else if (TPlaylistNodeData* d = GridData(node)) {
      d->ColorValid = d->PaddingValid = false;
      for (auto& f : d->Fonts) f.reset();
    }
  }
  if (fModel->NodeCount() > 0) fModel->AllRowsChanged();
}

TPlaylistNodeData* TPlaybackTreeView::GetPlaylistNodeData(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return nullptr;
  return GridData(*fModel->Node(iRow));
}

TPlaylistNodeType TPlaybackTreeView::GetNodeType(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  return d ? d->NodeType : TPlaylistNodeType::ntItem;
}

bool TPlaybackTreeView::RowStateValid(const TPlaylistNodeData& iData) const {
  return iData.CacheValid && iData.CacheGeneration == fCacheGeneration;
}

void TPlaybackTreeView::InvalidateAllRowStates() {
  // One step, not a pass over every row: a row's state is valid only when
  // found in the current generation.
  ++fCacheGeneration;
  fPlayerRowIDs.clear();
}

void TPlaybackTreeView::PlayerRowsChanged(int32_t iPlayer) {
  // The rows last found in that player (any player for -1), and the rows of
  // the items the players hold now: their states are found again.
  std::vector<int> rows;
  std::vector<TObjectID> kept;
  for (TObjectID id : fPlayerRowIDs) {
    const int row = RowOfObjectID(id);
    TPlaylistNodeData* d = GetPlaylistNodeData(row);
    if (!d) continue;
    if (d->InPlayer >= 0 && (iPlayer < 0 || d->InPlayer == iPlayer))
      rows.push_back(row);
    else
      kept.push_back(id);
  }
  fPlayerRowIDs.swap(kept);
  if (fPlaybackControl) {
    const int32_t count = fPlaybackControl->GetPlayerCount();
    for (int32_t i = iPlayer < 0 ? 0 : iPlayer; i < count && (iPlayer < 0 || i == iPlayer); ++i)
      if (TRef<IPlayerControl> player = fPlaybackControl->GetPlayer(i)) rows.push_back(NodeOfItem(player->GetItem()));
  }
  fPlayerRowsChanging = true;
  for (int row : rows) {
    TPlaylistNodeData* d = GetPlaylistNodeData(row);
    if (!d || d->NodeType != TPlaylistNodeType::ntItem) continue;
    d->CacheValid = false;
    fModel->RowChanged(row);
  }
  fPlayerRowsChanging = false;
}

void TPlaybackTreeView::TimesOfRunsChanged(IBaseMessage& iMessage) {
  // The runs of entries whose times moved: their start and underrun times
  // are painted again where they are shown (the rows keep their data; an
  // entry whose status moved came with a message of its own).
  const auto [shownFirst, shownLast] = ShownRows();
  if (shownFirst < 0) return;
  for (int32_t r = 0; r + 3 < iMessage.GetDataCount(); r += 4) {
    int first = RowOfObjectID(TObjectID(iMessage.GetData(r + 2).AsInt64()));
    int last = RowOfObjectID(TObjectID(iMessage.GetData(r + 3).AsInt64()));
    // An entry gone meanwhile: the synchronisation that follows paints all.
    if (first < 0 || last < 0) continue;
    if (first > last) std::swap(first, last);
    // An underrun row stands just above its entry's.
    first = std::max(first - 1, shownFirst);
    last = std::min(last, shownLast);
    if (first > last) continue;
    // Only the cells whose texts read otherwise now: most entries keep
    // their start time to the second when the times move a little.
    for (int column : {int(colTime), int(colDuration)}) RepaintChangedTexts(first, last, column);
  }
}

void TPlaybackTreeView::UpdateNodeState(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (d && d->NodeType == TPlaylistNodeType::ntItem) CheckAlternation(iRow, *d);
  if (!d || RowStateValid(*d) || d->NodeType != TPlaylistNodeType::ntItem || !fPlaybackControl) return;
  TListNode& node = *fModel->Node(iRow);
  if (node.Kind == GridChildKind) {
    // An entry of a container: played when its top-level entry is.
    int top = iRow;
    while (top >= 0 && fModel->Node(top)->Kind != TListNode::ItemKind) top = ParentRow(top);
    const TPlayerState old = d->State;
    auto md = top >= 0 ? Supports<IPlaylistItemMetadata>(fModel->Node(top)->Metadata) : TRef<IPlaylistItemMetadata>();
    d->State = md && md->GetState() == pisHistory ? psHistory : psEmpty;
    d->InPlayer = -1;
    d->CacheValid = true;
    d->CacheGeneration = fCacheGeneration;
    if (old != d->State) {
      d->ColorValid = false;
      d->PaddingValid = false;
      for (auto& f : d->Fonts) f.reset();
    }
    return;
  }
  const TPlayerState old = d->State;
  // Where the last synchronisation put the entry is tried first: a search
  // of the whole list per row would make painting many rows quadratic.
  const int32_t expected = EntryIndexOfRow(iRow);
  bool contained;
  {
    TReadScope<IBaseList> read(fPlaybackControl.get());
    contained = (expected >= 0 && expected < fPlaybackControl->GetCount() &&
                 GridIdentity(fPlaybackControl->GetItem(expected)) == GridIdentity(node.Item)) ||
                fPlaybackControl->IndexOf(node.Item) >= 0;
  }
  if (!contained) {
    // Removed but still shown until the next synchronisation.
    d->State = psEmpty;
    d->InPlayer = -1;
    return;
  }
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(node.Item);
  TRef<IPlaylistItemMetadata> md = Supports<IPlaylistItemMetadata>(node.Metadata);
  d->InPlayer = fPlaybackControl->GetPlayerOfItem(item);
  const TPlaylistItemState state = md ? md->GetState() : pisNormal;
  d->StatusFlags = md ? md->GetStatusFlags() : TPlaylistItemStatusFlags();
  if (state == pisHistory) {
    d->State = psHistory;
  } else if (d->InPlayer < 0) {
    const TPlaylistItemStatusFlags flags = md ? md->GetStatusFlags() : TPlaylistItemStatusFlags();
    if (flags.Contains(pisfError) || flags.Contains(pisfPrebufferError))
      d->State = psError;
    else if (flags.Contains(pisfOverflow))
      d->State = psOverflow;
    else
      d->State = psEmpty;
  } else {
    TRef<IPlayerControl> player = fPlaybackControl->GetPlayer(d->InPlayer);
    d->State = player->GetState();
    if (player->GetIsNext()) d->State = psNext;
    if (player->GetPFL()) d->State = psPFL;
    // Found again when a player changes, without a pass over every row.
    if (d->ObjectID && std::find(fPlayerRowIDs.begin(), fPlayerRowIDs.end(), d->ObjectID) == fPlayerRowIDs.end())
      fPlayerRowIDs.push_back(d->ObjectID);
  }
  d->CacheValid = true;
  d->CacheGeneration = fCacheGeneration;
  if (old != d->State) {
    d->ColorValid = false;
    d->PaddingValid = false;
    for (auto& f : d->Fonts) f.reset();
  }
}

TColor TPlaybackTreeView::GetRowColor(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d) return fDefaultRowColor;
  UpdateNodeState(iRow);
  if (d->ColorValid) return d->Color;
  const TSkinRow row = DescribeRow(iRow, plfcTitle);
  int32_t color = fDefaultRowColor;
  bool fixed = false;
  if (d->NodeType == TPlaylistNodeType::ntRegion) {
    color = 0xFFFFFF;
  } else if (d->NodeType == TPlaylistNodeType::ntUnderrun) {
    color = 0x0000C0;
  } else if (TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fModel->Node(iRow)->Item)) {
    if (item->GetColored()) {
      color = item->GetColor();
      fixed = fOptions.Contains(plgoFixedItemColors);
    }
  }
  if (!fixed) ApplyTable(fRowColorTable, row, color);
  d->Color = color;
  d->ColorValid = true;
  return color;
}

int TPlaybackTreeView::GetRowPadding(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d) return 0;
  UpdateNodeState(iRow);
  if (d->PaddingValid) return d->Padding;
  int32_t padding = 0;
  ApplyTable(fRowPaddingTable, DescribeRow(iRow, plfcTitle), padding);
  d->Padding = padding;
  d->PaddingValid = true;
  return padding;
}

std::optional<uint64_t> TPlaybackTreeView::DescribedFontKey(const TSkinRow& iRow) {
  const auto fits = [](auto iValue, unsigned iBits) {
    return int64_t(iValue) >= 0 && uint64_t(int64_t(iValue)) < (uint64_t(1) << iBits);
  };
  if (!fits(iRow.State, 8) || !fits(iRow.ItemType, 8) || !fits(iRow.Category, 8) || !fits(iRow.FontCategory, 8) ||
      !fits(iRow.Level, 16))
    return std::nullopt;
  return uint64_t(iRow.Alternate) | uint64_t(iRow.State) << 1 | uint64_t(iRow.ItemType) << 9 |
         uint64_t(iRow.Category) << 17 | uint64_t(iRow.FontCategory) << 25 | uint64_t(iRow.Level) << 33;
}

const TPlaylistFontData& TPlaybackTreeView::SetupNodeFont(int iRow, TPlaylistFontCategory iCategory) {
  static thread_local TPlaylistFontData scratch;
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (d) {
    UpdateNodeState(iRow);
    if (d->NodeType == TPlaylistNodeType::ntItem && d->Fonts[size_t(iCategory)]) return *d->Fonts[size_t(iCategory)];
  }
  const TSkinRow row = d ? DescribeRow(iRow, iCategory) : TSkinRow{false, psEmpty, pitUnknown, picOther, iCategory, 0};
  // The rules depend on nothing but the row's description.
  const bool item = d && d->NodeType == TPlaylistNodeType::ntItem;
  const std::optional<uint64_t> described = item ? DescribedFontKey(row) : std::nullopt;
  if (described)
    if (auto found = fDescribedFonts.find(*described); found != fDescribedFonts.end())
      return *(d->Fonts[size_t(iCategory)] = found->second);
  // Built-in defaults, then the tables: names, sizes, colours, styles.
  std::string name = "Arial";
  int32_t size = (iCategory == plfcBacktiming || iCategory == plfcComment) ? 12 : (row.Level == 0 ? 16 : 12);
  int32_t color = row.State == psHistory ? 0x808080 : row.State == psUnderrun ? 0xFFFFFF : 0x000000;
  int32_t style = (iCategory == plfcPlayerName || iCategory == plfcBacktiming) ? 1 : 0;
  for (const TStringTableEntry& e : fFontNameTable)
    if (MatchesSkinMask(e.Mask, row)) name = e.Value;
  ApplyTable(fFontSizeTable, row, size);
  ApplyTable(fFontColorTable, row, color);
  ApplyTable(fFontStyleTable, row, style);
  auto font = std::make_unique<TPlaylistFontData>();
  font->Font = QFont(QStr(name));
  font->Font.setPixelSize(std::max(1, size));
  font->Font.setBold(style & 1);
  font->Font.setItalic(style & 2);
  font->Font.setUnderline(style & 4);
  font->Font.setStrikeOut(style & 8);
  font->Color = color;
  // One QFont for the rows of one font: its metrics and glyphs are found once.
  font->Number = PaintCache().Number(font->Font);
  font->Font = PaintCache().Fonts[font->Number].Font;
  if (item) {
    std::shared_ptr<const TPlaylistFontData> shared = std::move(font);
    if (described) fDescribedFonts.emplace(*described, shared);
    return *(d->Fonts[size_t(iCategory)] = std::move(shared));
  }
  scratch = *font;
  return scratch;
}

int TPlaybackTreeView::MeasureRow(int iRow) {
  if (iRow == fJustMeasured.first) return fJustMeasured.second;
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d) return 20;
  const int title = GridLineHeight(SetupNodeFont(iRow, plfcTitle).Font);
  if (d->NodeType != TPlaylistNodeType::ntItem) return title + 8 + 2 * GetRowPadding(iRow);
  const int artist = GridLineHeight(SetupNodeFont(iRow, plfcArtist).Font);
  int height = fOptions.Contains(plgoExtended) ? title + artist + 10 : std::max(title, artist) + 8;
  d->IconSize = fFixedIconSize >= 1 ? fFixedIconSize : std::min(64, height / 8 * 8);
  if (fProgressBarOptions.Contains(pboEnabled) && d->InPlayer >= 0 &&
      (d->State == psPlaying || d->State == psFading || d->State == psEOF || d->State == psPFL))
    height += fProgressBarHeight + 4;
  if (d->CommentExpanded && !d->Comment.empty()) {
    // Wrapped at the width the painting gives the comment.
    QFontMetrics fm(SetupNodeFont(iRow, plfcComment).Font);
    const int width = TitleCellLayout(iRow, QRect(0, 0, header()->sectionSize(colTitle), height)).Text.width() - 3;
    const QRect r = fm.boundingRect(QRect(0, 0, std::max(20, width), 10000), Qt::TextWordWrap,
                                    QStr(GridReplaceAll(d->Comment, "\r", "\n")));
    height += r.height() + 4;
  }
  d->MeasuredUnderrun = false;
  if (!fOptions.Contains(plgoUnderruns)) {
    if (IPlaylistItemMetadata* md = RowMetadata(*fModel->Node(iRow)))
      if (md->GetCalculatedDuration(cdtUnderrun) > 0) {
        height += GridLineHeight(SetupNodeFont(iRow, plfcWarning).Font) + 8;
        d->MeasuredUnderrun = true;
      }
  }
  return height + 2 * GetRowPadding(iRow);
}

int TPlaybackTreeView::ItemRowHeight(bool iExtended, bool iPlaying) {
  const int title = GridLineHeight(SetupNodeFont(-1, plfcTitle).Font);
  const int artist = GridLineHeight(SetupNodeFont(-1, plfcArtist).Font);
  int height = iExtended ? title + artist + 10 : std::max(title, artist) + 8;
  if (iPlaying && fProgressBarOptions.Contains(pboEnabled)) height += fProgressBarHeight + 4;
  return height;
}

// ---- synchronisation ----

void TPlaybackTreeView::SyncNodes() {
  const uint64_t reshaped = fRowsReshaped;
  TPersistentListTreeView::SyncNodes();
  SyncContainerNodes();
  if (fPurgeRetired) PurgeRetiredRows();
  // The rows the synchronisation made or took away are noted (the rows
  // around them may gain or lose an underrun row); the passes that follow
  // look at them again with the rest of the burst.
  std::vector<int> rows;
  if (NotedRows(rows))
    UpdateUnderrunRowsAt(rows);
  else
    UpdateUnderrunRows();
  // Entries may have changed places: their states, colours and players are
  // looked at again when the rows are painted.  Rows that all kept their
  // places (an entry gone from the top leaves its row out of sight) keep
  // theirs; a row given other metadata was told so itself.
  if (fRowsReshaped != reshaped) InvalidateAllRowStates();
}

void TPlaybackTreeView::SyncContainerNodes() {
  // No container and no row of one: nothing to make or remove.
  if (fContainerRows <= 0) return;
  const bool expand = fOptions.Contains(plgoExpandContainers);
  const int regionCount = fRegions ? fRegions->GetCount() : 0;
  std::vector<TContainerChildRow> wanted;
  bool changed = false;
  int row = 0;
  while (row < fModel->NodeCount()) {
    const TListNodePtr node = fModel->Node(row);
    if (GridIsChildKind(node->Kind)) {
      // Left behind by an entry that moved or went.
      fModel->RemoveNode(row);
      changed = true;
      continue;
    }
    ++row;
    wanted.clear();
    const TPlaylistNodeData* nd = GridData(*node);
    if (expand && node->Kind == TListNode::ItemKind && (!nd || nd->HoldsRows))
      CollectContainerChildRows(node->Item, 1, GridMaxLevel, regionCount, {GridChildKind, GridRegionKind}, wanted);
    int end = row;
    while (end < fModel->NodeCount() && GridIsChildKind(fModel->Node(end)->Kind)) ++end;
    bool same = size_t(end - row) == wanted.size();
    for (size_t i = 0; same && i < wanted.size(); ++i) {
      const TListNode& have = *fModel->Node(row + int(i));
      const TPlaylistNodeData* d = GridData(have);
      same = have.Kind == wanted[i].Kind && GridIdentity(have.Item) == GridIdentity(wanted[i].Item) && d &&
             d->Level == wanted[i].Level && d->ExtData == wanted[i].Region;
    }
    if (same) {
      for (size_t i = 0; i < wanted.size(); ++i) {
        TListNode& have = *fModel->Node(row + int(i));
        if (have.Kind != GridChildKind || have.Metadata.get() == wanted[i].Metadata.get()) continue;
        SetMetadata(have, wanted[i].Metadata);
        fModel->RowChanged(row + int(i));
      }
      row = end;
      continue;
    }
    // The rows are made again; containers and regions keep whether they
    // were collapsed.
    std::map<std::pair<const IInterface*, int>, bool> expanded;
    for (int r = row; r < end; ++r)
      if (const TPlaylistNodeData* d = GridData(*fModel->Node(r)))
        expanded[{GridIdentity(fModel->Node(r)->Item), d->ExtData}] = d->Expanded;
    if (end > row) fModel->RemoveNodes(row, end - row);
    std::vector<TListNodePtr> nodes;
    nodes.reserve(wanted.size());
    for (const TContainerChildRow& w : wanted) {
      auto child = std::make_shared<TListNode>();
      child->Kind = w.Kind;
      if (w.Kind == GridChildKind) {
        InitNodeWithListItem(*child, w.Item, w.Metadata);
      } else {
        child->Item = w.Item;
        auto data = std::make_shared<TPlaylistNodeData>();
        data->NodeType = TPlaylistNodeType::ntRegion;
        data->State = psRegion;
        data->CacheValid = true;
        child->ViewData = data;
      }
      TPlaylistNodeData* d = GridData(*child);
      d->Level = w.Level;
      d->ExtData = w.Region;
      if (auto found = expanded.find({GridIdentity(w.Item), w.Region}); found != expanded.end())
        d->Expanded = found->second;
      nodes.push_back(child);
    }
    if (!nodes.empty()) fModel->InsertNodes(row, std::move(nodes));
    row += int(wanted.size());
    changed = true;
  }
  if (changed) UpdatePlayedItemVisibility();
}

int TPlaybackTreeView::GetNodeLevel(int iRow) {
  const TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  return d ? d->Level : 0;
}

int TPlaybackTreeView::ParentRow(int iRow) {
  const int level = GetNodeLevel(iRow);
  if (level <= 0) return -1;
  for (int row = iRow - 1; row >= 0; --row)
    if (GetNodeLevel(row) < level) return row;
  return -1;
}

bool TPlaybackTreeView::HasChildRows(int iRow) {
  return iRow >= 0 && iRow + 1 < fModel->NodeCount() && GetNodeLevel(iRow + 1) > GetNodeLevel(iRow) &&
         GridIsChildKind(fModel->Node(iRow + 1)->Kind);
}

bool TPlaybackTreeView::IsExpanded(int iRow) {
  const TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  return d && d->Expanded && HasChildRows(iRow);
}

void TPlaybackTreeView::SetExpanded(int iRow, bool iExpanded) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || d->Expanded == iExpanded) return;
  d->Expanded = iExpanded;
  UpdatePlayedItemVisibility();
  fModel->RowChanged(iRow);
}

int TPlaybackTreeView::TreeIndent(int iRow) {
  if (!fOptions.Contains(plgoExpandContainers)) return 0;
  // Room for the tree's button at every level, also on top-level rows.
  return GridIndent * (GetNodeLevel(iRow) + 1);
}

QRect TPlaybackTreeView::TreeButtonRect(int iRow) {
  if (!HasChildRows(iRow)) return {};
  const QRect cell = visualRect(fModel->index(iRow, fMainColumn));
  const int left = cell.left() + GridIndent * GetNodeLevel(iRow);
  const int size = 10;
  return QRect(left + (GridIndent - size) / 2, cell.top() + (std::min(cell.height(), 30) - size) / 2, size, size);
}

std::pair<int, TDropMode> TPlaybackTreeView::DropTargetAt(const QPoint& iPos) {
  std::pair<int, TDropMode> target = TPersistentListTreeView::DropTargetAt(iPos);
  if (target.first < 0 || !fOptions.Contains(plgoExpandContainers)) return target;
  const TListNode& node = *fModel->Node(target.first);
  if (!IsEntryNode(node) || !Supports<IContainerPlaylistItem>(node.Item)) return target;
  const QRect rect = visualRect(fModel->index(target.first, 0));
  const int third = rect.height() / 3;
  if (iPos.y() >= rect.top() + third && iPos.y() < rect.bottom() - third) target.second = TDropMode::On;
  return target;
}

bool TPlaybackTreeView::IsEntryNode(const TListNode& iNode) {
  return iNode.Kind == TListNode::ItemKind || iNode.Kind == GridChildKind;
}

bool TPlaybackTreeView::RetireRow(int iRow) {
  // The entry of a row at the top (out of sight, or the first row shown
  // below them) left the list, as a played entry does when the history is
  // full: its row stays laid out as one of no entry and joins the rows out
  // of sight, so the rows below move as at any hand-over and the tree view
  // lays out no row.  Not for a row with rows of its own below it, nor
  // while an accessibility client follows the rows.
  if (iRow < 0 || iRow >= fModel->NodeCount() || fContainerRows > 0 || QAccessible::isActive())
    return false;
  // (Rows retired since the rows out of sight were last counted join them.)
  for (int row = std::min(iRow, fLeadingRowsOut); row < iRow; ++row)
    if (fModel->NodeKind(row) != GridRetiredKind) return false;
  const TListNode& node = *fModel->Node(iRow);
  if (node.Kind != TListNode::ItemKind) return false;
  if (fRetiredRows >= GridRetiredRowsHardMax) {
    // This row goes with the rest of them.
    fPurgeRetired = true;
    return false;
  }
  if (fRowMapsValid && !fRowMapsShared && fEntryIndexOfRow.size() == size_t(fModel->NodeCount())) {
    ForgetEntryOfRow(node);
    // The first entry (the oldest played one) leaves: the later entries'
    // indexes all come one lower.
    if (iRow < fRenumberFrom && fEntryIndexOfRow[size_t(iRow)] == fEntryIndexBias)
      ++fEntryIndexBias;
    else
      fRenumberFrom = std::min(fRenumberFrom, iRow);
    fEntryIndexOfRow[size_t(iRow)] = -1;
  } else {
    fRowMapsValid = false;
  }
  // The entry below may be the first one shown now.
  if (iRow + 1 < fModel->NodeCount()) NoteRow(*fModel->Node(iRow + 1));
  auto retired = std::make_shared<TListNode>();
  retired->Kind = GridRetiredKind;
  retired->Visible = false;
  fModel->ReplaceNode(iRow, std::move(retired));
  ++fRetiredRows;
  ScheduleRowPasses(false);
  return true;
}

bool TPlaybackTreeView::IsRetiredRow(int iRow) const {
  return iRow >= 0 && iRow < fModel->NodeCount() && fModel->NodeKind(iRow) == GridRetiredKind;
}

void TPlaybackTreeView::PurgeRetiredRows() {
  fPurgeRetired = false;
  // From the last row up, a run of them at a time.
  for (int row = fModel->NodeCount() - 1; row >= 0 && fRetiredRows > 0; --row) {
    if (fModel->NodeKind(row) != GridRetiredKind) continue;
    int top = row;
    while (top > 0 && fModel->NodeKind(top - 1) == GridRetiredKind) --top;
    fModel->RemoveNodes(top, row - top + 1);
    row = top;
  }
}

int TPlaybackTreeView::GetDragDataLevel(const TRef<IBaseList>& iParent) {
  const std::vector<int> rows = SelectedItemRows();
  if (rows.empty()) return -1;
  int level = 0;
  for (int row = rows.front(); row >= 0; row = ParentRow(row), ++level) {
    TRef<IBaseList> list = ParentListOfRow(row);
    if (list && iParent && GridIdentity(list) == GridIdentity(iParent)) return level;
  }
  return -1;
}

void TPlaybackTreeView::EndSync() {
  TPersistentListTreeView::EndSync();
}

void TPlaybackTreeView::ForceUpdate() {
  {
    TReadScope<IBaseList> read(fPlaybackControl.get());
    SyncNodes();
  }
  UpdateUnderrunRows();
  UpdatePlayedItemVisibility();
}

void TPlaybackTreeView::UpdatePlayedItemVisibility() {
  // The rows whose visibility changes, shown or hidden together in one
  // layout.
  std::vector<std::pair<int, bool>> changes;
  const bool hide = fOptions.Contains(plgoHidePlayedItems);
  const bool topOnly = fOptions.Contains(plgoHidePlayedItemsTop);
  bool seenVisible = false;
  // Whether the rows one level below may show, per level.
  std::vector<bool> childrenShown(1, true);
  const bool containers = fContainerRows > 0;
  for (int row = 0; row < fModel->NodeCount(); ++row) {
    TListNode& node = *fModel->Node(row);
    bool visible = true;
    if (node.Kind == GridRetiredKind) {
      if (node.Visible || !RowOutOfView(row)) changes.emplace_back(row, false);
      continue;
    }
    if (GridIsChildKind(node.Kind)) {
      const TPlaylistNodeData* d = GridData(node);
      const size_t level = size_t(d ? d->Level : 1);
      visible = level <= childrenShown.size() && childrenShown[level - 1];
      childrenShown.resize(level + 1);
      childrenShown[level] = visible && d && d->Expanded;
      if (node.Visible != visible || RowOutOfView(row) != !visible) changes.emplace_back(row, visible);
      continue;
    }
    if (hide) {
      if (node.Kind == TListNode::ItemKind) {
        // Below the first entry shown, the entries' states are not asked.
        visible = (topOnly && seenVisible) || RowEntryState(node) != pisHistory;
        if (visible) seenVisible = true;
      }  // underrun rows stay visible
    }
    if (containers) childrenShown.assign(1, visible && (!GridData(node) || GridData(node)->Expanded));
    // A row the grid left shown is shown (rows are made shown); whether the
    // view hides a row is asked only of rows hidden or to be hidden.
    if (node.Visible != visible || (!visible && !RowOutOfView(row))) changes.emplace_back(row, visible);
  }
  if (changes.empty() && !LeadingRowsMayGrow()) return;
  RepaintShifted([&] { ApplyRowVisibility(changes); });
}

void TPlaybackTreeView::UpdatePlayedItemVisibilityAt(const std::vector<int>& iRows) {
  // Without containers a row's visibility depends on its entry alone, and
  // with only the played entries at the top hidden on the entries above it:
  // the rows from the top to the first entry shown, and the given rows.
  std::vector<std::pair<int, bool>> changes;
  const bool hide = fOptions.Contains(plgoHidePlayedItems);
  const bool topOnly = fOptions.Contains(plgoHidePlayedItemsTop);
  auto consider = [&](int iRow, bool iVisible) {
    const TListNode& node = *fModel->Node(iRow);
    if (node.Visible != iVisible || (!iVisible && !RowOutOfView(iRow))) changes.emplace_back(iRow, iVisible);
  };
  int row = 0;
  if (hide && topOnly) {
    // The rows out of sight at the top are played entries: unless one of
    // them changed, the walk starts below them.
    if (iRows.empty() || iRows.front() >= fLeadingRowsOut) row = std::min(fLeadingRowsOut, fModel->NodeCount());
    bool seenVisible = false;
    for (; row < fModel->NodeCount() && !seenVisible; ++row) {
      TListNode& node = *fModel->Node(row);
      bool visible = node.Kind != GridRetiredKind;
      if (node.Kind == TListNode::ItemKind) visible = RowEntryState(node) != pisHistory;
      if (visible && node.Kind == TListNode::ItemKind) seenVisible = true;
      consider(row, visible);
    }
  }
  for (int r : iRows) {
    if (r < row || r >= fModel->NodeCount()) continue;
    TListNode& node = *fModel->Node(r);
    const bool visible = node.Kind != GridRetiredKind && (!hide || topOnly || node.Kind != TListNode::ItemKind ||
                                                          RowEntryState(node) != pisHistory);
    consider(r, visible);
  }
  if (changes.empty() && !LeadingRowsMayGrow()) return;
  RepaintShifted([&] { ApplyRowVisibility(changes); });
}

void TPlaybackTreeView::ApplyRowVisibility(const std::vector<std::pair<int, bool>>& iChanges) {
  // The rows not shown at the top (the played entries) stay laid out above
  // the scroll range: one more of them moves the rows below without the tree
  // view laying out every row, as hiding a row has it do.  Rows hidden below
  // a shown row are hidden in the tree view.
  const int oldOut = fLeadingRowsOut;
  int out = oldOut;
  for (const auto& [row, visible] : iChanges) {
    fModel->Node(row)->Visible = visible;
    if (visible && row < out) out = row;
  }
  while (out < fModel->NodeCount() && !fModel->Node(out)->Visible) ++out;
  const bool atTop = ScrolledToFloor();
  bool remeasure = false;
  // Rows below the top now: shown or hidden by the tree view as any other.
  for (int row = out; row < oldOut; ++row) {
    const bool hidden = isRowHidden(row, {});
    if (hidden) --fLeadingRowsHidden;
    const bool visible = fModel->Node(row)->Visible;
    if (hidden == visible)
      SetNodeVisible(row, visible);
    else if (visible)
      remeasure = true;  // laid out all along, measured as out of sight
  }
  for (int row = oldOut; row < out; ++row)
    if (isRowHidden(row, {})) ++fLeadingRowsHidden;
  fLeadingRowsOut = out;
  for (const auto& [row, visible] : iChanges)
    if (row >= std::max(out, oldOut) && isRowHidden(row, {}) == visible) SetNodeVisible(row, visible);
  if (remeasure) scheduleDelayedItemsLayout();
  SetScrollFloor(out - fLeadingRowsHidden, atTop);
}

bool TPlaybackTreeView::LeadingRowsMayGrow() {
  // Rows the tree view hid below the rows out of sight (they were no longer
  // at the top for a while) join them.
  return fLeadingRowsOut < fModel->NodeCount() && !fModel->Node(fLeadingRowsOut)->Visible;
}

bool TPlaybackTreeView::ScrolledToFloor() { return verticalScrollBar()->value() <= fScrollFloor; }

void TPlaybackTreeView::SetScrollFloor(int iFloor, bool iAtTop) {
  fScrollFloor = std::max(0, iFloor);
  auto* bar = static_cast<TFloorScrollBar*>(verticalScrollBar());
  bar->SetFloor(fScrollFloor);
  if (iAtTop && bar->value() != fScrollFloor) bar->setValue(fScrollFloor);
}

void TPlaybackTreeView::LeadingRowsInserted(int iFirst, int iLast) {
  if (iFirst >= fLeadingRowsOut) return;
  // The rows out of sight below the new ones are no longer at the top:
  // hidden by the tree view until the passes look at them again.
  const int count = iLast - iFirst + 1;
  for (int row = iLast + 1; row < fLeadingRowsOut + count; ++row) {
    if (isRowHidden(row, {}))
      --fLeadingRowsHidden;
    else
      setRowHidden(row, {}, true);
    NoteRow(*fModel->Node(row));
  }
  ScheduleRowPasses(false);
  fLeadingRowsOut = iFirst;
  SetScrollFloor(fLeadingRowsOut - fLeadingRowsHidden, fLeadingAtTop);
}

void TPlaybackTreeView::LeadingRowsAboutToBeRemoved(int iFirst, int iLast) {
  fLeadingAtTop = ScrolledToFloor();
  fLeadingRemoved = fLeadingRemovedHidden = 0;
  const int end = std::min(iLast + 1, fLeadingRowsOut);
  for (int row = iFirst; row < end; ++row)
    if (isRowHidden(row, {})) ++fLeadingRemovedHidden;
  fLeadingRemoved = std::max(0, end - iFirst);
}

void TPlaybackTreeView::LeadingRowsRemoved() {
  if (fLeadingRemoved == 0) return;
  fLeadingRowsOut -= std::exchange(fLeadingRemoved, 0);
  fLeadingRowsHidden -= std::exchange(fLeadingRemovedHidden, 0);
  // The rows shown stay where they are (the scroll bar counts one row less
  // above them): nothing moves on the screen.
  const bool analysing = std::exchange(fShiftAnalysing, true);
  SetScrollFloor(fLeadingRowsOut - fLeadingRowsHidden, fLeadingAtTop);
  fShiftAnalysing = analysing;
}

void TPlaybackTreeView::DissolveLeadingRows(bool iHide) {
  fLeadingAtTop = ScrolledToFloor();
  if (iHide && fLeadingRowsOut > 0) {
    for (int row = 0; row < fLeadingRowsOut; ++row)
      if (!isRowHidden(row, {})) setRowHidden(row, {}, true);
    ScheduleRowPasses(true);
  }
  fLeadingRowsOut = fLeadingRowsHidden = 0;
}

void TPlaybackTreeView::UpdateUnderrunRowsAt(const std::vector<int>& iRows) {
  // Each given entry's row: exactly one underrun row just above it when its
  // start waits for a fixed time, none otherwise (a stack of underrun rows
  // left behind by entries taken away goes too).  From the last row up, so
  // that the rows above keep their places.
  const bool shown = fOptions.Contains(plgoUnderruns);
  for (auto it = iRows.rbegin(); it != iRows.rend(); ++it) {
    const int row = *it;
    if (row < 0 || row >= fModel->NodeCount()) continue;
    TListNode& node = *fModel->Node(row);
    if (node.Kind != TListNode::ItemKind) continue;
    int top = row;
    while (top > 0 && fModel->Node(top - 1)->Kind == GridUnderrunKind) --top;
    const bool wanted = shown && RowUnderrun(node);
    // The ones not kept go first (the entry's row stays where it is above them).
    const int keep = wanted && top < row ? row - 1 : row;
    if (keep > top) fModel->RemoveNodes(top, keep - top);
    const int entry = top + (keep < row ? 1 : 0);
    if (wanted && keep < row) {
      TListNode& before = *fModel->Node(entry - 1);
      TListNode& now = *fModel->Node(entry);
      before.Item = now.Item;
      before.Metadata = now.Metadata;
      if (TPlaylistNodeData* bd = GridData(before)) {
        bd->ColorValid = false;
        bd->ItemOf = bd->MetadataOf = nullptr;
      }
      fModel->RowChanged(entry - 1);
    } else if (wanted) {
      fModel->InsertNode(entry, NewUnderrunNode(*fModel->Node(entry)));
    }
  }
  // Underrun rows left at the end belong to no entry.
  int end = fModel->NodeCount();
  while (end > 0 && fModel->Node(end - 1)->Kind == GridUnderrunKind) --end;
  if (end < fModel->NodeCount()) fModel->RemoveNodes(end, fModel->NodeCount() - end);
}

TListNodePtr TPlaybackTreeView::NewUnderrunNode(const TListNode& iEntry) {
  auto underrun = std::make_shared<TListNode>();
  underrun->Kind = GridUnderrunKind;
  underrun->Item = iEntry.Item;
  underrun->Metadata = iEntry.Metadata;
  auto data = std::make_shared<TPlaylistNodeData>();
  data->NodeType = TPlaylistNodeType::ntUnderrun;
  data->State = psUnderrun;
  data->CacheValid = true;
  underrun->ViewData = data;
  return underrun;
}

void TPlaybackTreeView::UpdateUnderrunRows() {
  // One pass: an underrun row stays (taking the entry's item) just above an
  // entry whose start waits for a fixed time, one is made where such an
  // entry has none, and every other underrun row goes.  The rows are made
  // and removed after the pass, from the last one up.
  const bool shown = fOptions.Contains(plgoUnderruns);
  std::vector<int> made, gone;
  int above = -1;  // the underrun row just above the current row
  const int count = fModel->NodeCount();
  for (int row = 0; row < count; ++row) {
    TListNode& node = *fModel->Node(row);
    if (node.Kind == GridUnderrunKind) {
      if (above >= 0) gone.push_back(above);
      above = row;
      continue;
    }
    if (node.Kind == TListNode::ItemKind && shown && RowUnderrun(node)) {
      if (above >= 0) {
        TListNode& before = *fModel->Node(above);
        if (before.Item.get() != node.Item.get() || before.Metadata.get() != node.Metadata.get()) {
          before.Item = node.Item;
          before.Metadata = node.Metadata;
          if (TPlaylistNodeData* bd = GridData(before)) bd->ItemOf = bd->MetadataOf = nullptr;
        }
        if (TPlaylistNodeData* bd = GridData(before)) bd->ColorValid = false;
        fModel->RowChanged(above);
      } else {
        made.push_back(row);
      }
    } else if (above >= 0) {
      gone.push_back(above);
    }
    above = -1;
  }
  if (above >= 0) gone.push_back(above);
  // From the last row up, so that the rows above keep their places.
  auto m = made.rbegin();
  auto g = gone.rbegin();
  while (m != made.rend() || g != gone.rend()) {
    if (g == gone.rend() || (m != made.rend() && *m > *g)) {
      fModel->InsertNode(*m, NewUnderrunNode(*fModel->Node(*m)));
      ++m;
    } else {
      fModel->RemoveNode(*g);
      ++g;
    }
  }
}

// ---- queries ----

void TPlaybackTreeView::BuildRowMaps() {
  if (fRowMapsValid && fEntryIndexOfRow.size() == size_t(fModel->NodeCount())) {
    if (fRenumberFrom < fModel->NodeCount()) RenumberEntriesFrom(fRenumberFrom);
    fRenumberFrom = INT32_MAX;
    fRowMapEdits = 0;
    return;
  }
  fRowOfItem.Clear();
  fRowOfID.Clear();
  fRowShifts.clear();
  fRowOfItem.Reserve(size_t(fModel->NodeCount()));
  fRowOfID.Reserve(size_t(fModel->NodeCount()));
  fEntryIndexOfRow.assign(size_t(fModel->NodeCount()), -1);
  fEntryIndexBias = 0;
  size_t itemRows = 0;
  for (int row = fModel->NodeCount() - 1; row >= 0; --row) {
    const TListNode& node = *fModel->Node(row);
    if (node.Kind != TListNode::ItemKind) continue;
    fEntryIndexOfRow[size_t(row)] = EntryToNumber;
    ++itemRows;
    fRowOfItem[node.Item.get()] = {row, 0};
    if (const TPlaylistNodeData* d = GridData(node); d && d->ObjectID)
      fRowOfID[d->ObjectID] = {row, 0};
    else if (auto o = Supports<IObservable>(node.Item))
      fRowOfID[o->GetObjectID()] = {row, 0};
  }
  RenumberEntriesFrom(0);
  fRowMapsShared = fRowOfItem.Size() != itemRows || fRowOfID.Size() != itemRows;
  fRowMapsValid = true;
  fRowMapEdits = 0;
  fRenumberFrom = INT32_MAX;
}

void TPlaybackTreeView::ForgetEntryOfRow(const TListNode& iNode) {
  fRowOfItem.Erase(iNode.Item.get());
  if (const TPlaylistNodeData* d = GridData(iNode); d && d->ObjectID)
    fRowOfID.Erase(d->ObjectID);
  else if (auto o = Supports<IObservable>(iNode.Item))
    fRowOfID.Erase(o->GetObjectID());
}

void TPlaybackTreeView::RenumberEntriesFrom(int iFrom) {
  // Only the numbers: a row takes the alternate colours of its new place
  // when it is next measured or painted (CheckAlternation).
  int32_t entries = fEntryIndexBias;
  for (int row = iFrom - 1; row >= 0; --row)
    if (fEntryIndexOfRow[size_t(row)] >= 0) {
      entries = fEntryIndexOfRow[size_t(row)] + 1;
      break;
    }
  for (size_t row = size_t(std::max(0, iFrom)); row < fEntryIndexOfRow.size(); ++row)
    if (fEntryIndexOfRow[row] != -1) fEntryIndexOfRow[row] = entries++;
}

void TPlaybackTreeView::CheckAlternation(int iRow, TPlaylistNodeData& ioData) {
  if (fModel->Node(iRow)->Kind != TListNode::ItemKind) return;
  const bool odd = EntryIndexOfRow(iRow) % 2 == 1;
  if (ioData.OddEntry == odd) return;
  // The entry moved from an even to an odd place (or back): its alternate
  // colours and fonts are found again.
  ioData.OddEntry = odd;
  ioData.ColorValid = false;
  ioData.PaddingValid = false;
  for (auto& f : ioData.Fonts) f.reset();
}

int TPlaybackTreeView::MappedRow(TMappedRow& ioRow) {
  for (size_t i = ioRow.Shifts; i < fRowShifts.size(); ++i)
    if (ioRow.Row >= fRowShifts[i].first) ioRow.Row += fRowShifts[i].second;
  ioRow.Shifts = uint32_t(fRowShifts.size());
  return ioRow.Row;
}

void TPlaybackTreeView::ShiftRowMaps(int iFrom, int iDelta) {
  // Kept as a shift that the rows looked up take on the way; a pass over
  // the maps only now and then.
  fRowShifts.emplace_back(iFrom, iDelta);
  if (fRowShifts.size() < 64) return;
  auto apply = [&](const auto&, TMappedRow& ioRow) { MappedRow(ioRow); };
  fRowOfItem.ForEach(apply);
  fRowOfID.ForEach(apply);
  fRowShifts.clear();
  auto restart = [](const auto&, TMappedRow& ioRow) { ioRow.Shifts = 0; };
  fRowOfItem.ForEach(restart);
  fRowOfID.ForEach(restart);
}

// A burst of rows (a long drop, a list loaded) is mapped again once, when
// the maps are next asked.
constexpr int GridRowMapEditsFollowed = 8;
// Rows noted for the row passes; a longer burst has every row looked at.
constexpr size_t GridNotedRowsMax = 64;

void TPlaybackTreeView::rowsInserted(const QModelIndex& iParent, int iStart, int iEnd) {
  ++fRowsReshaped;
  // The tree view lays the rows out again: the retired rows go with it.
  if (fRetiredRows > 0) fPurgeRetired = true;
  for (int row = iStart; row <= iEnd && !iParent.isValid(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (HoldsChildRows(node)) ++fContainerRows;
    if (node.Kind == TListNode::ItemKind) NoteRow(node);
  }
  // The entry below the new rows may have lost the underrun row above it.
  if (!iParent.isValid() && iEnd + 1 < fModel->NodeCount()) NoteRow(*fModel->Node(iEnd + 1));
  if (fRowMapsValid && !iParent.isValid() && ++fRowMapEdits <= GridRowMapEditsFollowed &&
      fEntryIndexOfRow.size() + size_t(iEnd - iStart + 1) == size_t(fModel->NodeCount())) {
    ShiftRowMaps(iStart, iEnd - iStart + 1);
    fEntryIndexOfRow.insert(fEntryIndexOfRow.begin() + iStart, size_t(iEnd - iStart + 1), -1);
    for (int row = iStart; row <= iEnd; ++row) {
      const TListNode& node = *fModel->Node(row);
      if (node.Kind != TListNode::ItemKind) continue;
      fEntryIndexOfRow[size_t(row)] = EntryToNumber;
      TObjectID id = 0;
      if (const TPlaylistNodeData* d = GridData(node); d && d->ObjectID)
        id = d->ObjectID;
      else if (auto o = Supports<IObservable>(node.Item))
        id = o->GetObjectID();
      // The maps hold an item's first row.
      auto place = [&](auto& ioMap, const auto& iKey) {
        auto [value, added] = ioMap.TryEmplace(iKey);
        if (!added) fRowMapsShared = true;
        if (added || MappedRow(*value) > row) *value = {row, uint32_t(fRowShifts.size())};
      };
      place(fRowOfItem, node.Item.get());
      place(fRowOfID, id);
    }
    fRenumberFrom = std::min(fRenumberFrom, iStart);
  } else {
    fRowMapsValid = false;
  }
  TPersistentListTreeView::rowsInserted(iParent, iStart, iEnd);
}

void TPlaybackTreeView::rowsAboutToBeRemoved(const QModelIndex& iParent, int iStart, int iEnd) {
  ++fRowsReshaped;
  bool others = false;
  for (int row = iStart; row <= iEnd && !iParent.isValid(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (HoldsChildRows(node)) --fContainerRows;
    if (node.Kind == GridRetiredKind)
      --fRetiredRows;
    else
      others = true;
  }
  if (others && fRetiredRows > 0) fPurgeRetired = true;
  // The entry below the rows taken away: an underrun row of an entry gone
  // may stand above it now, and it may be the first entry shown.
  if (!iParent.isValid() && iEnd + 1 < fModel->NodeCount()) NoteRow(*fModel->Node(iEnd + 1));
  if (fRowMapsValid && !fRowMapsShared && !iParent.isValid() && ++fRowMapEdits <= GridRowMapEditsFollowed &&
      fEntryIndexOfRow.size() == size_t(fModel->NodeCount())) {
    for (int row = iStart; row <= iEnd; ++row) {
      const TListNode& node = *fModel->Node(row);
      if (node.Kind == TListNode::ItemKind) ForgetEntryOfRow(node);
    }
    ShiftRowMaps(iEnd + 1, -(iEnd - iStart + 1));
    fEntryIndexOfRow.erase(fEntryIndexOfRow.begin() + iStart, fEntryIndexOfRow.begin() + iEnd + 1);
    fRenumberFrom = std::min(fRenumberFrom, iStart);
  } else {
    fRowMapsValid = false;
  }
  TPersistentListTreeView::rowsAboutToBeRemoved(iParent, iStart, iEnd);
}

bool TPlaybackTreeView::HoldsChildRows(const TListNode& iNode) {
  if (GridIsChildKind(iNode.Kind)) return true;
  const TPlaylistNodeData* d = GridData(iNode);
  return iNode.Kind == TListNode::ItemKind && (!d || d->HoldsRows);
}

IPlaylistItemMetadata* TPlaybackTreeView::RowMetadata(TListNode& iNode) {
  TPlaylistNodeData* d = GridData(iNode);
  if (!d) return Supports<IPlaylistItemMetadata>(iNode.Metadata).get();
  if (d->MetadataOf != iNode.Metadata.get() || (!d->Metadata && iNode.Metadata)) {
    d->MetadataOf = iNode.Metadata.get();
    d->Metadata = Supports<IPlaylistItemMetadata>(iNode.Metadata).get();
  }
  return d->Metadata;
}

IPlaylistItem* TPlaybackTreeView::RowItem(TListNode& iNode) {
  TPlaylistNodeData* d = GridData(iNode);
  if (!d) return Supports<IPlaylistItem>(iNode.Item).get();
  if (d->ItemOf != iNode.Item.get() || (!d->PlaylistItem && iNode.Item)) {
    TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iNode.Item);
    d->ItemOf = iNode.Item.get();
    d->PlaylistItem = item.get();
    d->BreakItem = Supports<IBreakPlaylistItem>(item) != nullptr;
    d->CommandItem = Supports<ICommandPlaylistItem>(item) != nullptr;
  }
  return d->PlaylistItem;
}

bool TPlaybackTreeView::RowIsBreak(TListNode& iNode) {
  IPlaylistItem* item = RowItem(iNode);
  const TPlaylistNodeData* d = GridData(iNode);
  return d ? d->BreakItem : Supports<IBreakPlaylistItem>(item) != nullptr;
}

bool TPlaybackTreeView::RowIsCommand(TListNode& iNode) {
  IPlaylistItem* item = RowItem(iNode);
  const TPlaylistNodeData* d = GridData(iNode);
  return d ? d->CommandItem : Supports<ICommandPlaylistItem>(item) != nullptr;
}

TPlaylistItemState TPlaybackTreeView::RowEntryState(TListNode& iNode) {
  TPlaylistNodeData* d = GridData(iNode);
  if (d && d->EntryStateValid) return d->EntryState;
  IPlaylistItemMetadata* md = RowMetadata(iNode);
  const TPlaylistItemState state = md ? md->GetState() : pisNormal;
  if (d) {
    d->EntryState = state;
    d->EntryStateValid = true;
  }
  return state;
}

bool TPlaybackTreeView::RowUnderrun(TListNode& iNode) {
  TPlaylistNodeData* d = GridData(iNode);
  if (d && d->UnderrunValid) return d->Underrun;
  IPlaylistItemMetadata* md = RowMetadata(iNode);
  const bool underrun = md && md->GetCalculatedDuration(cdtUnderrun) > 0;
  if (d) {
    d->Underrun = underrun;
    d->UnderrunValid = true;
  }
  return underrun;
}

int32_t TPlaybackTreeView::EntryIndexOfRow(int iRow) {
  BuildRowMaps();
  if (iRow < 0 || size_t(iRow) >= fEntryIndexOfRow.size()) return -1;
  const int32_t number = fEntryIndexOfRow[size_t(iRow)];
  return number >= 0 ? number - fEntryIndexBias : number;
}

int TPlaybackTreeView::RowOfObjectID(TObjectID iID) {
  BuildRowMaps();
  TMappedRow* found = fRowOfID.Find(iID);
  return found ? MappedRow(*found) : -1;
}

int TPlaybackTreeView::NodeOfItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return -1;
  BuildRowMaps();
  TMappedRow* found = fRowOfItem.Find(static_cast<IInterface*>(iItem.get()));
  return found ? MappedRow(*found) : -1;
}

void TPlaybackTreeView::ScheduleRowPasses(bool iAllRows) {
  if (iAllRows) fRowPassesAll = true;
  if (fRowPassesPending) return;
  fRowPassesPending = true;
  SchedulePendingRows();
}

void TPlaybackTreeView::RunRowPasses() {
  if (!fRowPassesPending) return;
  {
    fRowPassesPending = false;
    // One read lock for the passes: the entries' states and durations they
    // read share it, and taking it again inside costs far less than taking
    // it afresh for every row of a long list.
    TReadScope<IBaseList> read(fPlaybackControl.get());
    std::vector<int> rows;
    if (NotedRows(rows)) {
      UpdatePlayedItemVisibilityAt(rows);
      if (NotedRows(rows)) UpdateUnderrunRowsAt(rows);
      else UpdateUnderrunRows();
    } else {
      UpdatePlayedItemVisibility();
      UpdateUnderrunRows();
    }
    fNotedRows.clear();
    fRowPassesAll = false;
  }
  if (fPurgeRetired) PurgeRetiredRows();
}

void TPlaybackTreeView::NoteRow(const TListNode& iNode) {
  if (fRowPassesAll) return;
  if (fNotedRows.size() >= GridNotedRowsMax) {
    fRowPassesAll = true;
    fNotedRows.clear();
    return;
  }
  fNotedRows.emplace_back(&iNode, iNode.Item.get());
}

bool TPlaybackTreeView::NotedRows(std::vector<int>& oRows) {
  oRows.clear();
  if (fRowPassesAll || fContainerRows > 0) return false;
  BuildRowMaps();
  if (fRowMapsShared) return false;
  for (const auto& [node, item] : fNotedRows) {
    // Only compared: a row taken away meanwhile is not found.
    TMappedRow* found = fRowOfItem.Find(item);
    if (!found) continue;
    const int row = MappedRow(*found);
    if (row < 0 || row >= fModel->NodeCount()) continue;
    // An entry's row, or the underrun row just above it.
    if (fModel->Node(row).get() == node || (row > 0 && fModel->Node(row - 1).get() == node)) oRows.push_back(row);
  }
  std::sort(oRows.begin(), oRows.end());
  oRows.erase(std::unique(oRows.begin(), oRows.end()), oRows.end());
  return true;
}

int TPlaybackTreeView::NodeOfObjectID(TObjectID iID) { return RowOfObjectID(iID); }

int32_t TPlaybackTreeView::GetFocusedIndex() {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !fPlaybackControl) return -1;
  const TListNode& node = *fModel->Node(current.row());
  if (node.Kind != TListNode::ItemKind) return -1;
  TReadScope<IBaseList> read(fPlaybackControl.get());
  return fPlaybackControl->IndexOf(node.Item);
}

TRef<IPlaylistItem> TPlaybackTreeView::GetFocusedItem() {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return {};
  const TListNode& node = *fModel->Node(current.row());
  if (!IsEntryNode(node)) return {};
  return Supports<IPlaylistItem>(node.Item);
}

TRef<IPlaylist> TPlaybackTreeView::GetFocusedAndPrevious() {
  TRef<IPlaylist> result = CreatePlaylist(fInstance);
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !IsEntryNode(*fModel->Node(current.row()))) return result;
  const int level = GetNodeLevel(current.row());
  for (int row = current.row() - 1; row >= 0; --row) {
    const TListNode& node = *fModel->Node(row);
    if (GetNodeLevel(row) < level) break;
    if (!IsEntryNode(node) || GetNodeLevel(row) != level) continue;
    result->AddWithMetadata(node.Item, node.Metadata);
    const TListNode& focused = *fModel->Node(current.row());
    result->AddWithMetadata(focused.Item, focused.Metadata);
    break;
  }
  return result;
}

TRef<IPlaylist> TPlaybackTreeView::GetFocusedAndNext() {
  TRef<IPlaylist> result = CreatePlaylist(fInstance);
  const QModelIndex current = currentIndex();
  if (!current.isValid() || !IsEntryNode(*fModel->Node(current.row()))) return result;
  const int level = GetNodeLevel(current.row());
  for (int row = current.row() + 1; row < fModel->NodeCount(); ++row) {
    const TListNode& node = *fModel->Node(row);
    if (GetNodeLevel(row) < level) break;
    if (!IsEntryNode(node) || GetNodeLevel(row) != level) continue;
    const TListNode& focused = *fModel->Node(current.row());
    result->AddWithMetadata(focused.Item, focused.Metadata);
    result->AddWithMetadata(node.Item, node.Metadata);
    break;
  }
  return result;
}

int TPlaybackTreeView::SiblingItemRow(int iRow, int iStep) {
  const int count = fModel->NodeCount();
  if (iRow < 0 || iRow >= count || count == 0) return -1;
  const int level = GetNodeLevel(iRow);
  const int parent = ParentRow(iRow);
  // The parent's rows: from the row after it to the last deeper row.
  const int first = parent + 1;
  int last = first;
  while (last + 1 < count && (parent < 0 || GetNodeLevel(last + 1) > GetNodeLevel(parent))) ++last;
  const int span = last - first + 1;
  for (int step = 1; step < span; ++step) {
    const int row = first + ((iRow - first + step * iStep) % span + span) % span;
    if (row == iRow) break;
    if (GetNodeLevel(row) != level || GetNodeType(row) != TPlaylistNodeType::ntItem) continue;
    if (IsEntryNode(*fModel->Node(row))) return row;
  }
  return -1;
}

void TPlaybackTreeView::FocusRow(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return;
  const QModelIndex index = fModel->index(iRow, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

TRef<IBaseList> TPlaybackTreeView::GetSelectionParent() {
  const std::vector<int> rows = SelectedItemRows();
  return rows.empty() ? TRef<IBaseList>() : ParentListOfRow(rows.front());
}

std::vector<int> TPlaybackTreeView::SelectedItemRows() {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows())
    if (IsEntryNode(*fModel->Node(index.row()))) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

TRef<IPlaylist> TPlaybackTreeView::DeleteSelectedItems() {
  TRef<IPlaylist> removed = Supports<IPlaylist>(DeleteSelected());
  return removed ? removed : CreateTemporaryPlaylist(fInstance);
}

TRef<IBaseList> TPlaybackTreeView::ParentListOfRow(int iRow) {
  if (iRow < 0 || iRow >= fModel->NodeCount()) return {};
  const int parent = ParentRow(iRow);
  if (parent < 0) return TRef<IBaseList>(fPlaybackControl.get());
  const TListNode& node = *fModel->Node(parent);
  const TPlaylistNodeData* d = GridData(node);
  if (!d) return {};
  if (d->NodeType == TPlaylistNodeType::ntRegion) {
    TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(node.Item);
    return regions ? TRef<IBaseList>(regions->GetContent(uint8_t(d->ExtData)).get()) : TRef<IBaseList>();
  }
  if (d->NodeType != TPlaylistNodeType::ntItem) throw Exception("Invalid parent.");
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(node.Item);
  return container ? TRef<IBaseList>(container->GetPlaylist().get()) : TRef<IBaseList>();
}

namespace {

// Above the entry on air (or among the played ones) a new entry would never
// play and go with the history: what is dropped, inserted or pasted there
// goes below the entry on air, where the operator sees it come next.
void KeepBelowOnAir(const TRef<IPlaybackControl>& iControl, TInsertionPoint& ioPoint) {
  if (!ioPoint.Success || ioPoint.List.get() != static_cast<IBaseList*>(iControl.get())) return;
  TReadScope<IPlaybackControl> read(iControl.get());
  int32_t firstToPlay = 0;
  for (int32_t i = 0; i < iControl->GetCount(); ++i)
    if (TRef<IPlaylistItemMetadata> md = iControl->GetMetadata(i); md && md->GetState() != pisNormal)
      firstToPlay = i + 1;
  ioPoint.Index = std::max(ioPoint.Index, firstToPlay);
}

}  // namespace

TInsertionPoint TPlaybackTreeView::GetInsertionPoint(int iRow, TDropMode iMode) {
  TInsertionPoint point;
  if (!fPlaybackControl) return point;
  point.List = TRef<IBaseList>(fPlaybackControl.get());
  TReadScope<IBaseList> read(point.List.get());
  if (iRow < 0 || iRow >= fModel->NodeCount()) {
    point.Index = point.List->GetCount();
    point.Row = fModel->NodeCount();
    point.Success = true;
    return point;
  }
  const TListNode& node = *fModel->Node(iRow);
  const TPlaylistNodeData* d = GridData(node);
  point.Row = iRow;
  if (d && d->NodeType == TPlaylistNodeType::ntRegion) {
    // Into the region's content, at its end; nothing goes above a region.
    if (iMode == TDropMode::Above) return point;
    TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(node.Item);
    TRef<IPlaylist> content = regions ? regions->GetContent(uint8_t(d->ExtData)) : TRef<IPlaylist>();
    if (!content) return point;
    point.List = TRef<IBaseList>(content.get());
    point.Index = content->GetCount();
    point.Success = true;
    return point;
  }
  if (node.Kind == GridUnderrunKind) {
    // Before the entry that follows the underrun.
    const int32_t index = point.List->IndexOf(node.Item);
    point.Index = index >= 0 ? index : point.List->GetCount();
    point.Success = true;
    KeepBelowOnAir(fPlaybackControl, point);
    return point;
  }
  // Onto a container: at its end.
  if (iMode == TDropMode::On && fOptions.Contains(plgoExpandContainers))
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(node.Item)) {
      TRef<IPlaylist> content = container->GetPlaylist();
      point.List = TRef<IBaseList>(content.get());
      point.Index = content->GetCount();
      point.Success = true;
      return point;
    }
  // Below an expanded container: its first place.
  if (iMode == TDropMode::Below && IsExpanded(iRow))
    if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(node.Item)) {
      point.List = TRef<IBaseList>(container->GetPlaylist().get());
      point.Index = 0;
      point.Success = true;
      return point;
    }
  TRef<IBaseList> list = ParentListOfRow(iRow);
  if (!list) return point;
  point.List = list;
  TReadScope<IBaseList> readParent(list.get());
  const int32_t index = list->IndexOf(node.Item);
  point.Index = index < 0 ? list->GetCount() : index + (iMode == TDropMode::Below ? 1 : 0);
  point.Success = true;
  KeepBelowOnAir(fPlaybackControl, point);
  return point;
}

TInsertionPoint TPlaybackTreeView::GetCurrentInsertionPoint() {
  const QModelIndex current = currentIndex();
  return GetInsertionPoint(current.isValid() ? current.row() : -1, TDropMode::Above);
}

TDateTime TPlaybackTreeView::GetNodeStartTime(int iRow) {
  TListNode& node = *fModel->Node(iRow);
  if (GridIsChildKind(node.Kind)) {
    // Relative to the container the entry sits in.
    const int parent = ParentRow(iRow);
    const TDateTime start = parent >= 0 ? GetNodeStartTime(parent) : -1;
    if (start < 0 || node.Kind == GridRegionKind) return start;
    IPlaylistItemMetadata* md = RowMetadata(node);
    const TDateTime own = md ? md->GetStartTime(sttCalculated) : 0;
    return start + std::max(0.0, own);
  }
  IPlaylistItemMetadata* md = RowMetadata(node);
  if (!md) return -1;
  if (md->GetStatusFlags().Contains(pisfOverflow)) return -2;
  const TDateTime t = md->GetStartTime(sttCalculated);
  return t >= 0 ? t : -1;
}

std::string TPlaybackTreeView::FormatItemDuration(double iSeconds) {
  return FormatDuration(fTimeFormatDuration, fOptions.Contains(plgoTruncateTime), iSeconds);
}

// ---- cell texts ----

std::string TPlaybackTreeView::GetPlayerLabel(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || d->NodeType != TPlaylistNodeType::ntItem) return {};
  UpdateNodeState(iRow);
  TListNode& node = *fModel->Node(iRow);
  if (RowIsBreak(node)) return "BREAK";
  if (RowIsCommand(node)) return "COMMAND";
  if (d->InPlayer < 0 || !fPlaybackControl) return {};
  TRef<IPlayerControl> player = fPlaybackControl->GetPlayer(d->InPlayer);
  const std::string suffix = fOptions.Contains(plgoPlayerName) ? " - " + player->GetCaption() : std::string();
  switch (player->GetState()) {
    case psEmpty: return "EMPTY" + suffix;
    case psLoading: return "LOAD" + suffix;
    case psLoaded:
      if (player->GetPFL()) return "PFL" + suffix;
      if (player->GetIsNext()) return "NEXT" + suffix;
      if (fPlaybackControl->GetAutomation()) return "AUTO" + suffix;
      return player->GetCaption();
    case psPlaying: return "ON AIR" + suffix;
    case psFading: return "FADE" + suffix;
    case psEOF: return "EOF" + suffix;
    case psError: return "ERROR" + suffix;
    case psPaused: return "PAUSE" + suffix;
    case psStopped: return "STOP" + suffix;
    default: return "???";
  }
}

std::string TPlaybackTreeView::GetTimeText(int iRow) {
  if (!fOptions.Contains(plgoBacktiming) || iRow < 0 || iRow >= fModel->NodeCount()) return {};
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  IPlaylistItemMetadata* md = RowMetadata(*fModel->Node(iRow));
  if (!md) return {};
  if (d && d->NodeType == TPlaylistNodeType::ntUnderrun) {
    TDateTime t = md->GetStartTime(sttCalculated);
    if (md->GetStatusFlags().Contains(pisfFixedStartWait)) t -= md->GetCalculatedDuration(cdtUnderrun) / 86400.0;
    return FormatDateTimeEx(fClockFormat == "tt" ? "hh:nn:ss" : fClockFormat, t);
  }
  const TDateTime t = GetNodeStartTime(iRow);
  if (t == -2) return "-";
  if (t < 0) return "?";
  if (md->GetStatusFlags().Contains(pisfRealtime)) return FormatDateTimeEx(fClockFormat, t);
  return FormatDateTimeEx("hh:nn:ss", t);
}

std::string TPlaybackTreeView::GetDurationText(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d) return {};
  TListNode& node = *fModel->Node(iRow);
  IPlaylistItemMetadata* md = RowMetadata(node);
  if (d->NodeType == TPlaylistNodeType::ntUnderrun)
    return md ? FormatItemDuration(md->GetCalculatedDuration(cdtUnderrun)) : std::string();
  IPlaylistItem* item = RowItem(node);
  if (!item) return {};
  if (RowIsBreak(node)) {
    if (!fOptions.Contains(plgoBreakDuration) || !md) return {};
    const TDateTime since = md->GetStartTime(sttSinceLastBreak);
    return since >= 0 ? FormatItemDuration(since * 86400.0) : std::string();
  }
  UpdateNodeState(iRow);
  if (fOptions.Contains(plgoShowPosition) && d->InPlayer >= 0 && fPlaybackControl) {
    TRef<IAudioSource> source = fPlaybackControl->GetPlayer(d->InPlayer)->GetSource();
    if (source && source->IsCueable()) return FormatItemDuration(item->GetEffectiveDisplayEnd() - source->GetPosition());
  }
  const double duration = item->GetEffectiveDisplayDuration();
  if (duration > 0) return FormatItemDuration(duration);
  if (fOptions.Contains(plgoAlwaysShowDuration)) return FormatItemDuration(0);
  return {};
}

std::string TPlaybackTreeView::GetRampText(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || d->NodeType != TPlaylistNodeType::ntItem) return {};
  TRef<IPlaylistItem> item(RowItem(*fModel->Node(iRow)));
  if (!item) return {};
  UpdateNodeState(iRow);
  TRef<IAudioSource> source;
  if (fOptions.Contains(plgoShowPosition) && d->InPlayer >= 0 && fPlaybackControl)
    source = fPlaybackControl->GetPlayer(d->InPlayer)->GetSource();
  return FormatRampDurations(item, source, fTimeFormatRamp, fRampSeparator, fOptions.Contains(plgoAlwaysShowRamp),
                             fOptions.Contains(plgoTruncateTime), fOptions.Contains(plgoNearestRamp));
}

QString TPlaybackTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  const int row = fModel->RowOfNode(&iNode);
  TPlaylistNodeData* d = GridData(iNode);
  if (row < 0 || !d) return {};
  if (d->NodeType == TPlaylistNodeType::ntUnderrun) {
    switch (iColumn) {
      case colTime: return QStr(GetTimeText(row));
      case colTitle: return QStr(Translate("Underrun"));
      case colDuration: return QStr(GetDurationText(row));
      default: return {};
    }
  }
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iNode.Item);
  if (!item) return {};
  switch (iColumn) {
    case colTime: return QStr(GetTimeText(row));
    case colTitle: {
      const std::string artist = item->GetArtist();
      return QStr(artist.empty() ? item->GetTitle() : item->GetTitle() + " - " + artist);
    }
    case colDuration: return QStr(GetDurationText(row));
    case colRamp: return QStr(GetRampText(row));
    case colEnd: return QStr(item->GetEndType());
    default: return {};
  }
}

QString TPlaybackTreeView::GetAccessibleName(const TListNode& iNode) {
  TPlaylistNodeData* d = GridData(iNode);
  if (d && d->NodeType == TPlaylistNodeType::ntUnderrun) return QStr(Translate("Underrun"));
  if (d && d->NodeType == TPlaylistNodeType::ntRegion)
    return fRegions && d->ExtData < fRegions->GetCount() ? QStr(fRegions->GetItem(d->ExtData)) : QString();
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iNode.Item);
  return item ? QStr(item->GetTitle()) : QString();
}

Qt::ItemFlags TPlaybackTreeView::GetNodeFlags(const TListNode& iNode, int iColumn) {
  if (iNode.Kind == GridRetiredKind) return Qt::ItemNeverHasChildren;
  Qt::ItemFlags flags = TPersistentListTreeView::GetNodeFlags(iNode, iColumn);
  // Only entries can be dragged.
  if (iNode.Kind != TListNode::ItemKind) flags &= ~Qt::ItemIsDragEnabled;
  return flags;
}

bool TPlaybackTreeView::GetKindFlags(int iKind, int iColumn, Qt::ItemFlags& oFlags) {
  // A row's flags depend on its kind alone (and on whether the list takes
  // drags): found once per kind and column, since the view asks them of
  // every row whenever it lays the rows out.
  const int drags = fPersistentList ? 1 : 0;
  if (fKindFlagsDrags != drags) {
    fKindFlagsDrags = drags;
    fKindFlags.fill(-1);
  }
  const bool kept = iKind >= 0 && iKind < KindFlagsKinds && iColumn >= 0 && iColumn < ColumnCount;
  int* slot = kept ? &fKindFlags[size_t(iKind * ColumnCount + iColumn)] : nullptr;
  if (slot && *slot >= 0) {
    oFlags = Qt::ItemFlags::fromInt(*slot);
    return true;
  }
  TListNode probe;
  probe.Kind = iKind;
  oFlags = GetNodeFlags(probe, iColumn);
  if (slot) *slot = oFlags.toInt();
  return true;
}

// ---- painting ----

void TPlaybackTreeView::PaintCell(QPainter& iPainter, const QRect& iRect, int iRow, int iColumn, bool iSelected,
                                  bool iBackgroundFilled) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  // The viewport leaves the cells' backgrounds to them.
  if (!d) return iPainter.fillRect(iRect, viewport()->palette().brush(viewport()->backgroundRole()));
  // The tree view paints every cell of a row that the region touches; the
  // painting is clipped to the region, so a cell outside it would show
  // nothing (a start time repainted down the Time column paints no title).
  if (fPaintRegion && !fPaintRegion->intersects(iRect)) return;
  // The skin may hide the selection while another control has the focus.
  if (fHideSelection && !hasFocus()) iSelected = false;
  iPainter.save();
  iPainter.setClipRect(iRect);
  PaintCellBackground(iPainter, iRect, iRow, iSelected, iBackgroundFilled);
  const int padding = GetRowPadding(iRow);
  TCellPaint cell{iPainter, iRect, iRect.adjusted(0, padding, 0, -padding - 1), iRow, *d, iSelected,
                  iSelected && hasFocus()};
  // The look the row's cells are painted in, noted once per paint event.
  if (d->NodeType == TPlaylistNodeType::ntItem && (!d->PaintedLookValid || d->PaintedLookEvent != fPaintEvents)) {
    d->PaintedLook = RowLook(iRow);
    d->PaintedLookValid = true;
    d->PaintedLookEvent = fPaintEvents;
  }
  if (iColumn == fMainColumn && fOptions.Contains(plgoExpandContainers)) {
    PaintTreeLines(cell);
    cell.Content.setLeft(cell.Content.left() + TreeIndent(iRow));
  }
  if (d->NodeType == TPlaylistNodeType::ntRegion)
    PaintRegionCell(cell, iColumn);
  else if (d->NodeType == TPlaylistNodeType::ntUnderrun)
    PaintUnderrunCell(cell, iColumn);
  else
    PaintEntryCell(cell, iColumn);
  iPainter.restore();
}

QColor TPlaybackTreeView::SelectionColor() const {
  QColor highlight = palette().color(hasFocus() ? QPalette::Active : QPalette::Inactive, QPalette::Highlight);
  highlight.setAlpha(hasFocus() ? 255 : 110);
  return highlight;
}

void TPlaybackTreeView::PaintCellBackground(QPainter& iPainter, const QRect& iRect, int iRow, bool iSelected,
                                            bool iFilled) {
  if (!iFilled) {
    iPainter.fillRect(iRect, GridColor(GetRowColor(iRow)));
    if (iSelected) iPainter.fillRect(iRect, SelectionColor());
  }
  if (fGridLines) PaintGridLine(iPainter, iRect, false);
  if (fVertGridLines) PaintGridLine(iPainter, iRect, true);
}

namespace {

// The format of the image a painter paints on when a picture drawn there
// at whole pixels shows the pixels the painting itself would give: a
// raster image of 32-bit pixels, the painter only moving the drawing.
std::optional<QImage::Format> PictureFormat(QPainter& iPainter) {
  QPaintEngine* engine = iPainter.paintEngine();
  if (!engine || engine->type() != QPaintEngine::Raster || iPainter.opacity() != 1.0 ||
      iPainter.compositionMode() != QPainter::CompositionMode_SourceOver)
    return std::nullopt;
  const QPaintDevice* device = engine->paintDevice();
  if (!device || device->devType() != QInternal::Image) return std::nullopt;
  const QImage::Format format = static_cast<const QImage*>(device)->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return std::nullopt;
  const QTransform t = iPainter.deviceTransform();
  if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) || t.dy() != std::floor(t.dy()))
    return std::nullopt;
  return format;
}

}  // namespace

std::optional<QImage::Format> TPlaybackTreeView::PictureFormatOf(QPainter& iPainter) {
  // The paint event's painter keeps its device, opacity, composition and
  // transformation while the cells paint (each cell restores what it set).
  if (!fPaintRegion) return PictureFormat(iPainter);
  TPaintCache::TFormatMemo& memo = PaintCache().FormatMemo;
  if (!memo.Valid || memo.Event != fPaintEvents || memo.Painter != &iPainter)
    memo = {true, fPaintEvents, &iPainter, PictureFormat(iPainter)};
  return memo.Format;
}

void TPlaybackTreeView::PaintGridLine(QPainter& iPainter, const QRect& iRect, bool iVertical) {
  const QPoint from = iVertical ? iRect.topRight() : iRect.bottomLeft();
  const std::optional<QImage::Format> format = fSolidGridLines ? std::nullopt : PictureFormatOf(iPainter);
  const int length = iVertical ? iRect.height() : iRect.width();
  // The line's colour stays for the paint event: a picture taken for a
  // length serves the event's other cells of that length.
  TPaintCache::TLineMemo& memo = PaintCache().GridLines[iVertical ? 1 : 0];
  if (format && fPaintRegion && memo.Valid && memo.Event == fPaintEvents && memo.Length == length &&
      memo.Format == *format)
    return iPainter.drawImage(from, memo.Picture);
  const QColor color = GridColor(fGridLineColor);
  auto pen = [&] { return QPen(color, 1, fSolidGridLines ? Qt::SolidLine : Qt::DotLine); };
  if (!format) {
    iPainter.setPen(pen());
    iPainter.drawLine(from, iRect.bottomRight());
    return;
  }
  // A dotted line is drawn dot by dot: its picture (the dots on nothing,
  // drawn as here from its start) is kept for the cells of its length.
  const TPaintCache::TPictureKey key{iVertical ? 2 : 1, length, 0, *format, {color.rgba64(), 0, 0, 0}};
  const QImage& picture = PaintCache().Picture(key, [&] {
    QImage image(iVertical ? 1 : length, iVertical ? length : 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(pen());
    painter.drawLine(QPoint(0, 0), iVertical ? QPoint(0, length - 1) : QPoint(length - 1, 0));
    return image;
  });
  if (fPaintRegion) memo = {true, fPaintEvents, length, *format, picture};
  iPainter.drawImage(from, picture);
}

void TPlaybackTreeView::PaintPlayerFrame(TCellPaint& ioCell, const QColor& iBorder, const QColor& iFill) {
  QPainter& painter = ioCell.Painter;
  const QRect& content = ioCell.Content;
  auto draw = [&](QPainter& ioPainter, const QRect& iContent) {
    ioPainter.setRenderHint(QPainter::Antialiasing, true);
    ioPainter.setPen(QPen(iBorder, 1));
    ioPainter.setBrush(iFill);
    ioPainter.drawRoundedRect(QRectF(iContent).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    ioPainter.setBrush(Qt::NoBrush);
    ioPainter.setRenderHint(QPainter::Antialiasing, false);
  };
  // Drawn on the cell's background of one colour, the frame is a picture
  // kept for its size and colours (its rounded edges are costly to draw);
  // a grid line down the cell or the tree's lines may lie under it.
  std::optional<QImage::Format> format;
  if (!fVertGridLines && !(fMainColumn == colTime && fOptions.Contains(plgoExpandContainers)) && !content.isEmpty())
    format = PictureFormatOf(painter);
  if (!format) return draw(painter, content);
  const QColor row = GridColor(GetRowColor(ioCell.Row));
  const QColor selection = ioCell.Selected ? SelectionColor() : QColor();
  const TPaintCache::TPictureKey key{0, content.width(), content.height(), *format,
                                     {row.rgba64(), ioCell.Selected ? quint64(selection.rgba64()) : quint64(0), iBorder.rgba64(),
                                      iFill.rgba64()}};
  const QImage& picture = PaintCache().Picture(key, [&] {
    // The cell's background as PaintCellBackground fills it, then the frame.
    QImage image(content.size(), *format);
    QPainter p(&image);
    p.fillRect(image.rect(), row);
    if (ioCell.Selected) p.fillRect(image.rect(), selection);
    draw(p, image.rect());
    return image;
  });
  painter.drawImage(content.topLeft(), picture);
}

// The tree: a line from each child row to its parent's, the button of rows
// with child rows.
void TPlaybackTreeView::PaintTreeLines(TCellPaint& ioCell) {
  QPainter& painter = ioCell.Painter;
  const QRect& cell = ioCell.Cell;
  const int level = ioCell.Data.Level;
  painter.setPen(QPen(GridColor(fTreeLineColor), 1, Qt::DotLine));
  const int midY = cell.top() + std::min(cell.height(), 30) / 2;
  if (level > 0) {
    const int x = cell.left() + GridIndent * (level - 1) + GridIndent / 2;
    painter.drawLine(x, cell.top(), x, midY);
    painter.drawLine(x, midY, x + GridIndent / 2 + GridIndent / 2, midY);
    // A later sibling continues the line to the bottom.
    for (int r = ioCell.Row + 1; r < fModel->NodeCount(); ++r) {
      const int l = GetNodeLevel(r);
      if (l < level || !GridIsChildKind(fModel->Node(r)->Kind)) break;
      if (l == level) {
        painter.drawLine(x, midY, x, cell.bottom());
        break;
      }
    }
  }
  if (HasChildRows(ioCell.Row)) {
    const int x = cell.left() + GridIndent * level;
    const QRect box(x + (GridIndent - 10) / 2, midY - 5, 10, 10);
    if (ioCell.Data.Expanded) painter.drawLine(box.center().x(), box.bottom(), box.center().x(), cell.bottom());
    painter.fillRect(box, Qt::white);
    PaintPlusMinusBox(painter, box, ioCell.Data.Expanded);
  }
}

void TPlaybackTreeView::PaintPlusMinusBox(QPainter& iPainter, const QRect& iBox, bool iExpanded) {
  iPainter.setPen(QColor(0x60, 0x60, 0x60));
  iPainter.drawRect(iBox);
  iPainter.drawLine(iBox.left() + 2, iBox.center().y(), iBox.right() - 2, iBox.center().y());
  if (!iExpanded) iPainter.drawLine(iBox.center().x(), iBox.top() + 2, iBox.center().x(), iBox.bottom() - 2);
}

const TPlaylistFontData& TPlaybackTreeView::UseCellPen(TCellPaint& ioCell, TPlaylistFontCategory iCategory) {
  const TPlaylistFontData& f = SetupNodeFont(ioCell.Row, iCategory);
  ioCell.Painter.setPen(GridColor(ioCell.FocusedSelection ? fSelectedFontColor : f.Color));
  return f;
}

void TPlaybackTreeView::UseCellFont(TCellPaint& ioCell, TPlaylistFontCategory iCategory) {
  ioCell.Painter.setFont(UseCellPen(ioCell, iCategory).Font);
}

void TPlaybackTreeView::DrawRightAligned(TCellPaint& ioCell, const std::string& iText, const TPlaylistFontData* iFont) {
  if (iText.empty()) return;
  const QRect rect = ioCell.Content.adjusted(0, 0, -4, 0);
  if (iFont)
    DrawCellText(ioCell.Painter, rect, Qt::AlignRight | Qt::AlignVCenter, QStr(iText), *iFont);
  else
    DrawCellText(ioCell.Painter, rect, Qt::AlignRight | Qt::AlignVCenter, QStr(iText));
}

void TPlaybackTreeView::PaintRegionCell(TCellPaint& ioCell, int iColumn) {
  if (iColumn != colTitle || !fRegions || ioCell.Data.ExtData >= fRegions->GetCount()) return;
  UseCellFont(ioCell, plfcTitle);
  ioCell.Painter.drawText(ioCell.Content.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                          QStr(fRegions->GetItem(ioCell.Data.ExtData)));
}

void TPlaybackTreeView::PaintUnderrunCell(TCellPaint& ioCell, int iColumn) {
  QPainter& painter = ioCell.Painter;
  const QRect& content = ioCell.Content;
  if (iColumn == colTitle) {
    UseCellFont(ioCell, plfcTitle);
    painter.drawText(content.adjusted(4, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStr(Translate("Underrun")));
  } else if (iColumn == colDuration) {
    UseCellFont(ioCell, plfcDuration);
    ioCell.Data.PaintedDuration = GetDurationText(ioCell.Row);
    ioCell.Data.PaintedDurationValid = true;
    DrawRightAligned(ioCell, ioCell.Data.PaintedDuration);
  } else if (iColumn == colTime) {
    UseCellFont(ioCell, plfcBacktiming);
    ioCell.Data.PaintedTime = GetTimeText(ioCell.Row);
    ioCell.Data.PaintedTimeSlot = 0;
    ioCell.Data.PaintedTimeValid = true;
    const QString text = QStr(ioCell.Data.PaintedTime);
    const int f = QFontMetrics(painter.font()).height();
    const int w = QFontMetrics(painter.font()).horizontalAdvance(text);
    const int left = content.left() + (content.width() - (f + 4 + w)) / 2;
    const QImage& icon = PNGStore().GetPNG("timing_warning", f);
    if (!icon.isNull()) painter.drawImage(QPoint(left, content.top() + (content.height() - f) / 2), icon);
    painter.drawText(QRect(left + f + 4, content.top(), w + 2, content.height()), Qt::AlignVCenter, text);
  }
}

void TPlaybackTreeView::PaintEntryCell(TCellPaint& ioCell, int iColumn) {
  TListNode& node = *fModel->Node(ioCell.Row);
  // Held while the cell paints (the row's references keep them anyway).
  TRef<IPlaylistItem> item(RowItem(node));
  if (!item) return;
  TEntryPaint entry{*item, TRef<IPlaylistItemMetadata>(RowMetadata(node)), {}, {}};
  UpdateNodeState(ioCell.Row);
  if (entry.Metadata) entry.Flags = entry.Metadata->GetStatusFlags();
  if (ioCell.Data.InPlayer >= 0 && fPlaybackControl) entry.Player = fPlaybackControl->GetPlayer(ioCell.Data.InPlayer);

  switch (iColumn) {
    case colTime: PaintTimeCell(ioCell, entry); break;
    case colTitle: PaintTitleCell(ioCell, entry); break;
    case colDuration: {
      const TPlaylistFontData& font = UseCellPen(ioCell, plfcDuration);
      // A break's duration in bold.
      const bool bold = RowIsBreak(node);
      if (bold) {
        QFont f = PaintedFont(ioCell.Painter, font);
        f.setBold(true);
        ioCell.Painter.setFont(f);
      }
      ioCell.Data.PaintedDuration = GetDurationText(ioCell.Row);
      ioCell.Data.PaintedDurationValid = true;
      DrawRightAligned(ioCell, ioCell.Data.PaintedDuration, bold ? nullptr : &font);
      break;
    }
    case colRamp: {
      const TPlaylistFontData& font = UseCellPen(ioCell, plfcRamp);
      DrawRightAligned(ioCell, GetRampText(ioCell.Row), &font);
      break;
    }
    case colEnd: {
      const std::string end = item->GetEndType();
      if (!end.empty()) {
        const TPlaylistFontData& font = UseCellPen(ioCell, plfcEnding);
        DrawCellText(ioCell.Painter, ioCell.Content, Qt::AlignCenter, QStr(end), font);
      }
      break;
    }
    case colLink: PaintLinkCell(ioCell, entry); break;
    default: break;
  }
}

const std::string& TPlaybackTreeView::TimingIconName(TTiming iTiming) {
  // Each name made once (painting is the GUI thread's).
  static std::map<int, std::string> names;
  auto found = names.find(int(iTiming));
  if (found == names.end())
    found = names.emplace(int(iTiming), "timing_" + LowerCase(TEnum<TTiming>::ToKey(iTiming))).first;
  return found->second;
}

// The player's label (in its colours when the skin asks for them) above the
// start time and the timing's picture.
void TPlaybackTreeView::PaintTimeCell(TCellPaint& ioCell, const TEntryPaint& iEntry) {
  QPainter& painter = ioCell.Painter;
  const QRect& content = ioCell.Content;
  const int row = ioCell.Row;
  QRect inner = content.adjusted(2, 2, -2, -2);
  const std::string label = GetPlayerLabel(row);
  const TPlaylistFontData& labelFont = SetupNodeFont(row, plfcPlayerName);
  QColor labelColor = GridColor(ioCell.FocusedSelection ? fSelectedFontColor : labelFont.Color);
  bool inPlayerColors = false;
  if (iEntry.Player && fOptions.Contains(plgoPlayerColors) && !label.empty()) {
    const TPlayerState ps = iEntry.Player->GetState();
    const bool filled = ps == psLoaded || ps == psPlaying || ps == psFading || ps == psPaused;
    const TColor playerColor = iEntry.Player->GetColor();
    PaintPlayerFrame(ioCell, GridColor(filled ? fPlayerBorderColor : playerColor),
                     GridColor(filled ? playerColor : GetRowColor(row)));
    labelColor = GridColor(filled ? labelFont.Color : playerColor);
    inPlayerColors = true;
  }
  const std::string time = GetTimeText(row);
  painter.setPen(labelColor);
  if (time.empty()) {
    DrawCellText(painter, inner, Qt::AlignCenter, QStr(label), labelFont);
    ioCell.Data.PaintedTime.clear();
    ioCell.Data.PaintedTimeSlot = 0;
    ioCell.Data.PaintedTimeValid = true;
    return;
  }
  if (fOptions.Contains(plgoExtended) && !label.empty()) {
    const int h = FontHeight(labelFont);
    DrawCellText(painter, QRect(inner.left(), inner.top() + 2, inner.width(), h), Qt::AlignHCenter | Qt::AlignTop,
                 QStr(label), labelFont);
    inner.setTop(inner.top() + 2 + h);
  }
  const TPlaylistFontData& timeFont = SetupNodeFont(row, plfcBacktiming);
  painter.setPen(inPlayerColors ? labelColor
                                : GridColor(ioCell.FocusedSelection ? fSelectedFontColor : timeFont.Color));
  const QString timeText = QStr(time);
  const int timeWidth = TextWidth(painter, timeFont, timeText);
  // The slot takes the clock's own format, as wide as any start time shown.
  const int slot = std::max(timeWidth, ClockWidth(timeFont, PaintClockText()));
  ioCell.Data.PaintedTime = time;
  ioCell.Data.PaintedTimeWidth = timeWidth;
  ioCell.Data.PaintedTimeSlot = slot;
  ioCell.Data.PaintedTimeValid = true;
  const int f = FontHeight(timeFont);
  const int left = inner.left() + (inner.width() - (f + 4 + slot)) / 2;
  DrawCellText(painter, QRect(left + f + 4, inner.top(), slot, inner.height()), Qt::AlignCenter, timeText, timeFont);
  if (ioCell.Data.Level == 0) {
    const QImage& png = PNGStore().GetPNG(TimingIconName(iEntry.Item.GetTiming()), f, iEntry.Flags.Contains(pisfOverflow));
    if (!png.isNull()) painter.drawImage(QPoint(left, inner.top() + (inner.height() - f) / 2), png);
  }
}

// From the top: the comment's button, the icon, an underrun warning, title
// and artist, the comment; the progress bar of a playing entry at the bottom.
void TPlaybackTreeView::PaintTitleCell(TCellPaint& ioCell, const TEntryPaint& iEntry) {
  const TTitleCellLayout layout = TitleCellLayout(ioCell.Row, ioCell.Cell);
  if (!layout.CommentBox.isEmpty()) PaintPlusMinusBox(ioCell.Painter, layout.CommentBox, ioCell.Data.CommentExpanded);
  if (!layout.Icon.isEmpty()) {
    ioCell.Data.IconRect = layout.Icon;
    if (Exposed(layout.Icon)) PaintEntryIcon(ioCell, iEntry, layout.Icon);
  }
  QRect text = layout.Text;
  if (iEntry.Metadata && !fOptions.Contains(plgoUnderruns)) {
    const double underrun = iEntry.Metadata->GetCalculatedDuration(cdtUnderrun);
    if (underrun > 0) PaintUnderrunWarning(ioCell, text, underrun);
  }
  PaintTitleAndArtist(ioCell, text, iEntry.Item);
  if (ioCell.Data.CommentExpanded && !ioCell.Data.Comment.empty()) {
    UseCellFont(ioCell, plfcComment);
    ioCell.Painter.drawText(QRect(text.left(), text.top(), text.width() - 3, ioCell.Content.bottom() - text.top()),
                            Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                            QStr(GridReplaceAll(ioCell.Data.Comment, "\r", "\n")));
  }
  if (fProgressBarOptions.Contains(pboEnabled) && iEntry.Player)
    PaintRowProgress(ioCell, *iEntry.Player, layout);
  else
    ioCell.Data.PaintedBarValid = false;
}

// The entry's own icon or its type's, with a badge of its state in the
// corner: error, pre-buffering, pre-buffered.
void TPlaybackTreeView::PaintEntryIcon(TCellPaint& ioCell, const TEntryPaint& iEntry, const QRect& iIcon) {
  const TPlaylistItemStatusFlags& flags = iEntry.Flags;
  const TPlaylistItemState state = iEntry.Metadata ? iEntry.Metadata->GetState() : pisNormal;
  std::string name;
  if (state == pisHistory)
    name = "icon_history";
  else if (flags.Contains(pisfError))
    name = "icon_error";
  TPlaylistNodeData& d = ioCell.Data;
  const int size = d.IconSize;
  const QImage* own = name.empty() ? &GetItemIcon(ioCell.Row) : nullptr;
  if (name.empty() && own->isNull()) name = "itemtype_" + TEnum<TPlaylistItemType>::ToKey(iEntry.Item.GetItemType());
  const QImage& png = name.empty() ? *own : PNGStore().GetPNG(name, size);
  d.IconRect = iIcon;
  if (!png.isNull()) ioCell.Painter.drawImage(d.IconRect.topLeft(), png);
  std::string badge;
  if (state == pisHistory && flags.Contains(pisfError))
    badge = "icon_error";
  else if (flags.Contains(pisfPrebufferError))
    badge = "prebuffer_error";
  else if (flags.Contains(pisfPrebuffering))
    badge = "prebuffer_running";
  else if (auto active = FastSupports<IActivePlaylistItemMetadata>(iEntry.Metadata);
           active && active->GetSourceControl())
    badge = "prebuffer_ok";
  if (badge.empty()) return;
  const int b = std::max(1, size / 3);
  const QImage& bp = PNGStore().GetPNG(badge, b);
  if (!bp.isNull()) ioCell.Painter.drawImage(QPoint(d.IconRect.right() - b + 1, d.IconRect.bottom() - b + 1), bp);
}

void TPlaybackTreeView::PaintUnderrunWarning(TCellPaint& ioCell, QRect& ioText, double iUnderrun) {
  QPainter& painter = ioCell.Painter;
  UseCellFont(ioCell, plfcWarning);
  const int f = QFontMetrics(painter.font()).height();
  const QImage& png = PNGStore().GetPNG("timing_warning", f);
  if (!png.isNull()) painter.drawImage(ioText.topLeft(), png);
  painter.drawText(QRect(ioText.left() + f + 4, ioText.top(), ioText.width() - f - 4, f), Qt::AlignLeft,
                   QStr(FormatMessageText(Translate("Underrun: %s"), {FormatDuration("hh:n!n:ss", true, iUnderrun)})));
  ioText.setTop(ioText.top() + f + 8);
}

// One line each in the extended view; else side by side, the title taking
// its share of the width.
void TPlaybackTreeView::PaintTitleAndArtist(TCellPaint& ioCell, QRect& ioText, IPlaylistItem& iItem) {
  QPainter& painter = ioCell.Painter;
  std::string first = iItem.GetTitle(), second = iItem.GetArtist();
  TPlaylistFontCategory firstCat = plfcTitle, secondCat = plfcArtist;
  if (fOptions.Contains(plgoSwapArtistTitle)) {
    std::swap(first, second);
    std::swap(firstCat, secondCat);
  }
  // A text longer than its place ends in an ellipsis, never in the next one.
  // A line the paint event does not reach (a progress bar painted alone) is
  // left out; its glyphs are taken to stay within half a line of its box.
  auto drawLine = [&](int iLeft, int iWidth, int iHeight, const std::string& iText, const TPlaylistFontData& iFont) {
    const QRect box(iLeft, ioText.top(), iWidth, iHeight);
    if (!Exposed(box.adjusted(-iHeight / 2, -iHeight / 2, iHeight / 2, iHeight / 2))) return;
    const QString text = ElidedText(painter, iFont, QStr(iText), std::max(0, iWidth));
    DrawCellText(painter, box, Qt::AlignLeft | Qt::AlignTop, text, iFont);
  };
  const TPlaylistFontData* font = &UseCellPen(ioCell, firstCat);
  const int h1 = PaintedFontHeight(painter, *font);
  if (fOptions.Contains(plgoExtended)) {
    drawLine(ioText.left(), ioText.width(), h1, first, *font);
    ioText.setTop(ioText.top() + h1);
    font = &UseCellPen(ioCell, secondCat);
    const int h2 = PaintedFontHeight(painter, *font);
    drawLine(ioText.left(), ioText.width(), h2, second, *font);
    ioText.setTop(ioText.top() + h2);
  } else if (second.empty()) {
    drawLine(ioText.left(), ioText.width(), h1, first, *font);
    ioText.setTop(ioText.top() + h1);
  } else {
    const int split = int((ioText.width()) * fTitlePercentage / 100.0) + ioText.left();
    drawLine(ioText.left(), split - 2 - ioText.left(), h1, first, *font);
    font = &UseCellPen(ioCell, secondCat);
    const int h2 = PaintedFontHeight(painter, *font);
    drawLine(split + 2, ioText.right() - split - 2, h2, second, *font);
    ioText.setTop(ioText.top() + std::max(h1, h2));
  }
}

void TPlaybackTreeView::PaintRowProgress(TCellPaint& ioCell, IPlayerControl& iPlayer, const TTitleCellLayout& iLayout) {
  const TPlayerState ps = iPlayer.GetState();
  const bool pfl = iPlayer.GetPFL();
  if (!pfl && ps != psPlaying && ps != psFading && ps != psEOF) {
    ioCell.Data.PaintedBarValid = false;
    return;
  }
  const QRect bar = RowProgressRect(iLayout);
  const QRect touched = bar.adjusted(-1, -1, 1, 1);
  if (!Exposed(touched)) return;
  TRef<IAudioSource> source = BarSource(iPlayer);
  TRef<IPlaylistItem> playing = iPlayer.GetItem();
  // Noted only when painted whole (a bar painted in part shows two
  // positions), the position read before the bar reads its own.
  TPlaylistNodeData& d = ioCell.Data;
  d.PaintedBarValid = WhollyExposed(touched);
  d.PaintedBarSource = source.get();
  d.PaintedBarPosition = source ? source->GetPosition() : 0;
  if (playing && bar.width() > 2 && bar.height() > 2)
    DrawProgressBar(playing, fInstance, source, ioCell.Painter, bar, fProgressBarColors, fProgressBarOptions,
                    iPlayer.GetHookMode(), false);
}

TRef<IAudioSource> TPlaybackTreeView::BarSource(IPlayerControl& iPlayer) {
  return iPlayer.GetPFL() && iPlayer.GetState() != psPlaying ? iPlayer.GetPFLSource() : iPlayer.GetSource();
}

QRect TPlaybackTreeView::RowProgressRect(const TTitleCellLayout& iLayout) const {
  const int left = iLayout.Text.left() - 2;
  const QRect& content = iLayout.Content;
  return QRect(left + 3, content.bottom() - fProgressBarHeight, content.right() - 3 - (left + 3), fProgressBarHeight - 3);
}

bool TPlaybackTreeView::Exposed(const QRect& iRect) const { return !fPaintRegion || fPaintRegion->intersects(iRect); }

bool TPlaybackTreeView::WhollyExposed(const QRect& iRect) const {
  if (!fPaintRegion) return true;
  for (const QRect& part : *fPaintRegion)
    if (part.contains(iRect)) return true;
  return (QRegion(iRect) - *fPaintRegion).isEmpty();
}

void TPlaybackTreeView::PaintLinkCell(TCellPaint& ioCell, const TEntryPaint& iEntry) {
  if (ioCell.Data.Level > 0) return;
  const QRect& content = ioCell.Content;
  const int f = std::min(content.height(), header()->sectionSize(colLink));
  std::string name = "icon_notlinked";
  if (iEntry.Item.GetOptions().Contains(pioLinked))
    name = "icon_linked";
  else if (iEntry.Flags.Contains(pisfInLinkChain))
    name = "icon_endofchain";
  const QImage& png = PNGStore().GetPNG(name, f);
  if (!png.isNull())
    ioCell.Painter.drawImage(
        QPoint(content.left() + (content.width() - png.width()) / 2, content.top() + (content.height() - png.height()) / 2),
        png);
}

void TPlaybackTreeView::UpdateIconCache(int iRow, int iSize) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || (d->IconCacheValid && d->IconCacheSize == iSize)) return;
  d->IconCacheValid = true;
  d->IconCacheSize = iSize;
  TRef<IPlaylistItem> item = FastSupports<IPlaylistItem>(fModel->Node(iRow)->Item);
  if (iSize <= 0 || !item) {
    d->IconCachePNG = QImage();
    return;
  }
  std::string filename, hash;
  QByteArray bytes;
  {
    TReadScope<IPlaylistItem> read(item.get());
    filename = item->GetIconFilename();
    TRef<IInlineData> data = item->GetIconData();
    const bool inline_ = !filename.empty() && data && data->HasData();
    if (inline_) hash = data->GetHash();
    // Decoded once per file name, icon data and size.
    if (!filename.empty() && filename == d->IconCacheLastFilename && hash == d->IconCacheLastHash &&
        !d->IconCachePNG.isNull() && d->IconCachePNG.height() == iSize)
      return;
    if (inline_) bytes = QByteArray::fromBase64(QByteArray::fromStdString(data->GetBase64String()));
  }
  if (filename.empty()) {
    d->IconCachePNG = QImage();
    d->IconCacheLastFilename.clear();
    d->IconCacheLastHash.clear();
    return;
  }
  // The item's own bytes first (the file may be gone), else the file.
  std::string extension = LowerCase(std::filesystem::path(filename).extension().string());
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  QImage image;
  if (!bytes.isEmpty())
    image.loadFromData(bytes, extension.empty() ? nullptr : extension.c_str());
  else
    image.load(QStr(filename), extension.empty() ? nullptr : extension.c_str());
  if (!image.isNull() && image.height() != iSize)
    image = ResamplePngImage(image, std::max(1, int(std::trunc(double(image.width()) * iSize / image.height()))), iSize);
  d->IconCachePNG = image;
  d->IconCacheLastFilename = filename;
  d->IconCacheLastHash = hash;
}

TPlaybackTreeView::TTitleCellLayout TPlaybackTreeView::TitleCellLayout(int iRow, const QRect& iCell) {
  TTitleCellLayout layout;
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  const int padding = GetRowPadding(iRow);
  layout.Content = iCell.adjusted(0, padding, 0, -padding - 1);
  if (fMainColumn == colTitle && fOptions.Contains(plgoExpandContainers))
    layout.Content.setLeft(layout.Content.left() + TreeIndent(iRow));
  int left = layout.Content.left();
  if (fOptions.Contains(plgoCommentButtons)) {
    if (d && d->HasCommentButton) layout.CommentBox = QRect(left + 4, layout.Content.top() + 4, 10, 10);
    left += 18;
  }
  // The icon's size is found when the row is measured: a row whose data was
  // made again since (its entry changed) and that kept its height is
  // measured here, not painted without its icon.
  const bool icon = d && d->NodeType == TPlaylistNodeType::ntItem && fOptions.Contains(plgoIcons);
  if (icon && d->IconSize <= 0) MeasureRow(iRow);
  if (icon && d->IconSize > 0) {
    const int size = d->IconSize;
    // An icon of its own keeps its shape: as high as the row's icons, its
    // width to scale; the history and error marks are square.
    int width = size;
    IPlaylistItemMetadata* md = RowMetadata(*fModel->Node(iRow));
    const bool mark = md && (md->GetState() == pisHistory || md->GetStatusFlags().Contains(pisfError));
    if (!mark) {
      const QImage& own = GetItemIcon(iRow);
      if (!own.isNull()) width = own.width();
    }
    layout.Icon = QRect(left + 2, layout.Content.top() + (layout.Content.height() - size) / 2, width, size);
    left = layout.Icon.right() + 8;
  }
  layout.Text =
      QRect(left + 2, layout.Content.top() + 2, layout.Content.right() - 2 - (left + 2), layout.Content.height() - 2);
  return layout;
}

QRect TPlaybackTreeView::TitleCellRect(int iRow) { return visualRect(fModel->index(iRow, colTitle)); }

const QImage& TPlaybackTreeView::GetItemIcon(int iRow) {
  static const QImage none;
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || d->NodeType != TPlaylistNodeType::ntItem) return none;
  if (d->IconSize <= 0) MeasureRow(iRow);
  UpdateIconCache(iRow, d->IconSize);
  return d->IconCachePNG;
}

QRect TPlaybackTreeView::OverlayRect() const {
  if (fOverlayString.empty()) return {};
  QFontMetrics fm(fOverlayFont);
  const QString text = QStr(fOverlayString);
  const int w = fm.horizontalAdvance(text);
  const int h = fm.height();
  const QWidget* area = viewport();
  int x, y;
  if (fOverlayPosition.find('W') != std::string::npos)
    x = fOverlayPaddingX;
  else if (fOverlayPosition.find('E') != std::string::npos)
    x = area->width() - w - fOverlayPaddingX;
  else
    x = (area->width() - w) / 2;
  if (fOverlayPosition.find('N') != std::string::npos)
    y = fOverlayPaddingY;
  else if (fOverlayPosition.find('S') != std::string::npos)
    y = area->height() - h - fOverlayPaddingY;
  else
    y = (area->height() - h) / 2;
  return QRect(x, y, w, h);
}

bool TPlaybackTreeView::IsMeasuringColumn(int iColumn) {
  // The tree view asks a shown view's row only of the columns from the one
  // at the viewport's left edge on (scrolled to the right, the first ones
  // are not asked): the first shown column it asks answers.
  const int from = isVisible() && !isRightToLeft() ? std::max(0, header()->visualIndexAt(0)) : 0;
  for (int visual = from; visual < header()->count(); ++visual) {
    const int logical = header()->logicalIndex(visual);
    if (!header()->isSectionHidden(logical)) return logical == iColumn;
  }
  return true;
}

int TPlaybackTreeView::FirstShownColumn() {
  for (int visual = 0; visual < header()->count(); ++visual) {
    const int logical = header()->logicalIndex(visual);
    if (!header()->isSectionHidden(logical)) return logical;
  }
  return -1;
}

std::pair<int, int> TPlaybackTreeView::ShownRows() {
  // Any shown column will do: the rows are what is asked.
  const int column = FirstShownColumn();
  if (column < 0) return {-1, -1};
  const int x = std::max(0, columnViewportPosition(column));
  const QModelIndex top = indexAt(QPoint(x, 0));
  if (!top.isValid()) return {-1, -1};
  const QModelIndex bottom = indexAt(QPoint(x, viewport()->height() - 1));
  return {top.row(), bottom.isValid() ? bottom.row() : fModel->NodeCount() - 1};
}

void TPlaybackTreeView::dataChanged(const QModelIndex& iTopLeft, const QModelIndex& iBottomRight,
                                    const QList<int>& iRoles) {
  // The rows differ in height, so the tree view finds a row's place by
  // adding up the heights of the rows between the top of the view and it,
  // and it measures again every row of a changed range.  A row off screen
  // costs nothing unless its height changed; many rows at once are laid out
  // again as a whole (each row measured only when it is shown).
  if (!iTopLeft.isValid() || !iBottomRight.isValid()) return TPersistentListTreeView::dataChanged(iTopLeft, iBottomRight, iRoles);
  const int first = iTopLeft.row(), last = iBottomRight.row();
  if (last - first >= 8 || !isVisible()) {
    // Painted again as a whole.
    fPaintedRowsValid = false;
    for (int row = first; row <= last; ++row)
      if (TPlaylistNodeData* d = GetPlaylistNodeData(row)) d->ViewHeight = 0;
    scheduleDelayedItemsLayout();
    return;
  }
  MarkPaintedRowsChanged(first, last);
  // Rows out of sight at the top (a played entry's row that just left its
  // player): nothing shown changed.
  if (last < fLeadingRowsOut) return;
  const auto [shownFirst, shownLast] = ShownRows();
  bool relayout = false;
  for (int row = std::max(first, fLeadingRowsOut); row <= last; ++row) {
    if (row >= shownFirst && row <= shownLast) continue;
    TPlaylistNodeData* d = GetPlaylistNodeData(row);
    if (d && d->ViewHeight > 0 && MeasureRow(row) != d->ViewHeight) relayout = true;
  }
  if (relayout) {
    scheduleDelayedItemsLayout();
    return;
  }
  const int from = std::max(first, shownFirst), to = std::min(last, shownLast);
  if (shownFirst < 0 || from > to) return;
  const QModelIndex topLeft = fModel->index(from, iTopLeft.column());
  const QModelIndex bottomRight = fModel->index(to, iBottomRight.column());
  // A shown row that changed its height moves the rows below it: laid out
  // with the other changes that come with it (a hand-over changes the
  // heights of two rows and hides a third), the rows move once.
  for (int row = from; row <= to; ++row)
    if (TPlaylistNodeData* d = GetPlaylistNodeData(row);
        !d || d->ViewHeight <= 0 || (fJustMeasured = {row, MeasureRow(row)}).second != d->ViewHeight) {
      if (fShiftDepth > 0) {
        // The tree view measures the row again at once: the height just found.
        struct TForget {
          std::pair<int, int>& Measured;
          ~TForget() { Measured = {-1, 0}; }
        } forget{fJustMeasured};
        return RepaintShifted([&] { TPersistentListTreeView::dataChanged(topLeft, bottomRight, iRoles); });
      }
      fJustMeasured = {-1, 0};
      // Till then the view keeps the heights its pixels show.
      for (int r = from; r <= to; ++r) fPendingHeights.emplace_back(fModel->index(r, 0));
      SchedulePendingRows();
      return;
    }
  fJustMeasured = {-1, 0};
  TPersistentListTreeView::dataChanged(topLeft, bottomRight, iRoles);
}

void TPlaybackTreeView::MarkPaintedRowsChanged(int iFirst, int iLast) {
  if (!fPaintedRowsValid) return;
  for (int row = std::max(0, iFirst); row <= iLast && row < fModel->NodeCount(); ++row) {
    const TListNode* node = fModel->Node(row).get();
    for (TRowPlace& place : fPaintedRows)
      if (place.Node.lock().get() == node) (fPlayerRowsChanging ? place.PlayerChanged : place.Changed) = true;
  }
}

void TPlaybackTreeView::RepaintAlternationChanges() {
  if (!fPaintedRowsValid) return viewport()->update();
  for (const TRowPlace& place : MarkAlternationChanges())
    viewport()->update(QRect(0, place.Top, viewport()->width(), place.Height));
}

std::vector<TPlaybackTreeView::TRowPlace> TPlaybackTreeView::MarkAlternationChanges() {
  std::vector<TRowPlace> marked;
  // A skin without rules for alternate rows looks the same either way.
  if (!fSkinAlternates) return marked;
  BuildRowMaps();
  for (TRowPlace& place : fPaintedRows) {
    const TListNodePtr node = place.Node.lock();
    const TPlaylistNodeData* d = node ? GridData(*node) : nullptr;
    if (!d || node->Kind != TListNode::ItemKind || place.Changed) continue;
    // The row's entry's place now (a row not found as the first of its item
    // is taken as changed).
    TMappedRow* found = fRowOfItem.Find(node->Item.get());
    const int row = found ? MappedRow(*found) : -1;
    const bool odd = row >= 0 && row < fModel->NodeCount() && fModel->Node(row) == node
                         ? EntryIndexOfRow(row) % 2 == 1
                         : !place.OddEntry;
    if (odd == place.OddEntry) continue;
    place.Changed = true;
    marked.push_back(place);
  }
  return marked;
}

std::vector<TPlaybackTreeView::TRowPlace> TPlaybackTreeView::PlacesOfShownRows() {
  std::vector<TRowPlace> places;
  const auto [first, last] = ShownRows();
  const int column = FirstShownColumn();
  if (first < 0 || column < 0) return places;
  for (int row = first; row <= last; ++row) {
    if (RowOutOfView(row)) continue;
    const QRect rect = visualRect(fModel->index(row, column));
    if (rect.height() <= 0) continue;
    const TListNodePtr& node = fModel->Node(row);
    const bool odd = node->Kind == TListNode::ItemKind && EntryIndexOfRow(row) % 2 == 1;
    places.push_back({node, rect.top(), rect.height(), odd, false, false, row});
  }
  return places;
}

TPlaylistRowLook TPlaybackTreeView::RowLook(int iRow) {
  TPlaylistRowLook look;
  look.Color = GetRowColor(iRow);
  look.Padding = GetRowPadding(iRow);
  // The row's state is brought up to date once (above): the fonts it
  // already holds are taken as they are.
  const TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  const bool item = d && d->NodeType == TPlaylistNodeType::ntItem;
  for (size_t category = 0; category < look.Fonts.size(); ++category) {
    const TPlaylistFontData& font = item && d->Fonts[category] ? *d->Fonts[category]
                                                               : SetupNodeFont(iRow, TPlaylistFontCategory(category));
    look.Fonts[category] = {font.Font, font.Color};
  }
  // As the title cell asks of its player.
  if (d && d->InPlayer >= 0 && fPlaybackControl && fProgressBarOptions.Contains(pboEnabled))
    if (TRef<IPlayerControl> player = fPlaybackControl->GetPlayer(d->InPlayer)) {
      const TPlayerState ps = player->GetState();
      look.Bar = player->GetPFL() || ps == psPlaying || ps == psFading || ps == psEOF;
    }
  return look;
}

QRegion TPlaybackTreeView::PlayerChangedArea(const TRowPlace& iPlace) {
  const QRect whole(0, iPlace.Top, viewport()->width(), iPlace.Height);
  const int row = iPlace.Row;
  TPlaylistNodeData* d = GetPlaylistNodeData(row);
  if (!d || d->NodeType != TPlaylistNodeType::ntItem || !d->PaintedLookValid || fModel->Node(row) != iPlace.Node.lock() ||
      !(RowLook(row) == d->PaintedLook))
    return whole;
  // The player's label and frame by the start time, the countdown of its
  // duration and ramp, the bar under the title.
  QRegion area;
  for (int column : {int(colTime), int(colDuration), int(colRamp)})
    area += visualRect(fModel->index(row, column));
  if (d->PaintedLook.Bar) {
    const QRect title = visualRect(fModel->index(row, colTitle));
    if (title.isValid()) area += RowProgressRect(TitleCellLayout(row, title)).adjusted(-2, -2, 2, 2) & title;
  }
  return area & whole;
}

void TPlaybackTreeView::doItemsLayout() {
  if (fShiftDepth > 0) return TPersistentListTreeView::doItemsLayout();
  RepaintShifted([this] { TPersistentListTreeView::doItemsLayout(); });
}

void TPlaybackTreeView::RepaintShifted(const std::function<void()>& iChange) {
  QWidget* port = viewport();
  fStatusShownRowsValid = false;
  if (fShiftDepth > 0 || !fPaintedRowsValid || !isVisible() || !port->updatesEnabled() ||
      port->testAttribute(Qt::WA_WState_InPaintEvent) || !fOverlayString.empty() || fDropMark.Shown ||
      state() != NoState) {
    ++fShiftDepth;
    iChange();
    --fShiftDepth;
    return;
  }
  const QSize size = port->size();
  const int left = horizontalOffset();
  ++fShiftDepth;
  {
    TChromeHeld chrome(*this);
    TPaintingHeld held({port});
    fShiftAnalysing = true;
    iChange();
    executeDelayedItemsLayout();
    fShiftAnalysing = false;
  }
  --fShiftDepth;
  // Scrolled meanwhile (the record is gone) or of another size: all again.
  if (!fPaintedRowsValid || port->size() != size || horizontalOffset() != left) {
    fPaintedRowsValid = false;
    port->update();
    return;
  }
  // Rows whose entries moved from an odd to an even place (or back) take
  // other colours: entries added or taken away above lay the rows out
  // before the grid hears of them.
  MarkAlternationChanges();
  const std::vector<TRowPlace> after = PlacesOfShownRows();
  // Each shown row's place as painted, when it kept its height; whether
  // its content changed too (its pixels may move with the others', and are
  // painted again where they arrive).
  std::vector<int> painted(after.size(), -1);
  std::vector<bool> changed(after.size(), false), playerChanged(after.size(), false);
  std::vector<TListNodePtr> paintedNodes;
  paintedNodes.reserve(fPaintedRows.size());
  for (const TRowPlace& place : fPaintedRows) paintedNodes.push_back(place.Node.lock());
  // The rows keep their order: each is looked for after the last one found.
  size_t from = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    const TListNodePtr node = after[i].Node.lock();
    if (!node) continue;
    for (size_t n = 0; n < paintedNodes.size(); ++n) {
      const size_t j = (from + n) % paintedNodes.size();
      if (paintedNodes[j] != node) continue;
      if (fPaintedRows[j].Height == after[i].Height) {
        painted[i] = int(j);
        changed[i] = fPaintedRows[j].Changed;
        playerChanged[i] = fPaintedRows[j].PlayerChanged;
      }
      from = j + 1;
      break;
    }
  }
  // The longest run of neighbours that moved by the same distance.
  int bandTop = 0, bandHeight = 0, bandShift = 0;
  size_t bandFirst = 0, bandEnd = 0;
  for (size_t i = 0; i < after.size();) {
    if (painted[i] < 0) {
      ++i;
      continue;
    }
    const int shift = after[i].Top - fPaintedRows[size_t(painted[i])].Top;
    size_t k = i + 1;
    while (k < after.size() && painted[k] == painted[k - 1] + 1 &&
           after[k].Top == after[k - 1].Top + after[k - 1].Height &&
           after[k].Top - fPaintedRows[size_t(painted[k])].Top == shift)
      ++k;
    const int height = after[k - 1].Top + after[k - 1].Height - after[i].Top;
    if (height > bandHeight) {
      bandTop = after[i].Top;
      bandHeight = height;
      bandShift = shift;
      bandFirst = i;
      bandEnd = k;
    }
    i = k;
  }
  const QRect view = port->rect();
  // Kept: the moved run at its new place, and the rows that stayed where
  // they were (unless the moved pixels passed over them).
  QRegion keep;
  QRect scrolled;
  if (bandHeight > 0) {
    const QRect source = QRect(0, bandTop - bandShift, view.width(), bandHeight) & view;
    const QRect target = QRect(0, bandTop, view.width(), bandHeight) & view & source.translated(0, bandShift);
    if (!target.isEmpty()) {
      if (bandShift != 0) {
        scrolled = target.united(target.translated(0, -bandShift));
        port->scroll(0, bandShift, scrolled);
      }
      keep += target;
      // The rows in the run whose content changed are painted anew.
      for (size_t i = bandFirst; i < bandEnd; ++i)
        if (changed[i])
          keep -= QRect(0, after[i].Top, view.width(), after[i].Height);
        else if (playerChanged[i])
          keep -= PlayerChangedArea(after[i]);
    }
  }
  for (size_t i = 0; i < after.size(); ++i) {
    if (painted[i] < 0 || changed[i] || after[i].Top != fPaintedRows[size_t(painted[i])].Top) continue;
    const QRect row = QRect(0, after[i].Top, view.width(), after[i].Height) & view;
    if (!row.intersects(scrolled)) keep += playerChanged[i] ? QRegion(row) - PlayerChangedArea(after[i]) : QRegion(row);
  }
  const QRegion repaint = QRegion(view) - keep;
  if (!repaint.isEmpty()) port->update(repaint);
  // What the backing store now holds, once its dirty parts are painted.
  fPaintedRows = after;
}

void TPlaybackTreeView::paintEvent(QPaintEvent* iEvent) {
  // The alternate rows follow the entries' places after the rows changed.
  BuildRowMaps();
  fStatusShownRowsValid = false;
  fPaintRegion = &iEvent->region();
  ++fPaintEvents;
  fPaintClockTextValid = false;
  if (fPaintCache) fPaintCache->CheckDevice(viewport()->font(), viewport()->logicalDpiY());
  FillBareBackground(iEvent->region());
  TPersistentListTreeView::paintEvent(iEvent);
  fPaintRegion = nullptr;
  fPaintClockTextValid = false;
  // The whole viewport is as laid out now (the parts not painted were).
  fPaintedRows = PlacesOfShownRows();
  fPaintedRowsValid = true;
  if (fOverlayString.empty()) return;
  QPainter painter(viewport());
  const QRect r = OverlayRect();
  const QString text = QStr(fOverlayString);
  if (fOverlayBackgroundColorSet) {
    painter.fillRect(r, GridColor(fOverlayBackgroundColor));
    painter.setFont(fOverlayFont);
    painter.setPen(GridColor(fOverlayFontColor));
    painter.drawText(r, Qt::AlignLeft | Qt::AlignTop, text);
    return;
  }
  // Outlined text: the path stroked with the outline and filled with the font's colour.
  QPainterPath path;
  path.addText(QPointF(r.left(), r.top() + QFontMetrics(fOverlayFont).ascent()), fOverlayFont, text);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(GridColor(fOverlayOutlineColor), fOverlayOutlineWidth));
  painter.setBrush(GridColor(fOverlayFontColor));
  painter.drawPath(path);
}

void TPlaybackTreeView::drawRow(QPainter* iPainter, const QStyleOptionViewItem& iOption,
                                const QModelIndex& iIndex) const {
  // The tree view draws the style's panel under each cell and its branches
  // before the delegate paints the cell, which covers the whole cell: the
  // grid's rows (flat, undecorated, left to right) are its cells alone.
  // The current row (its focus frame), a spanned row and mirrored columns
  // are drawn the tree view's way.
  const QModelIndex current = currentIndex();
  if (!iIndex.isValid() || iIndex.parent().isValid() || rootIsDecorated() || isRightToLeft() ||
      (current.isValid() && current.row() == iIndex.row()) || isFirstColumnSpanned(iIndex.row(), iIndex.parent()))
    return TPersistentListTreeView::drawRow(iPainter, iOption, iIndex);
  auto* self = const_cast<TPlaybackTreeView*>(this);
  const QHeaderView* head = header();
  const QItemSelectionModel* selection = selectionModel();
  const int row = iIndex.row(), y = iOption.rect.y(), height = iOption.rect.height();
  struct TCellAt {
    int Column;
    QRect Rect;
    bool Selected;
  };
  QVarLengthArray<TCellAt, 16> cells;
  for (int visual = 0; visual < head->count(); ++visual) {
    const int column = head->logicalIndex(visual);
    if (column < 0 || head->isSectionHidden(column)) continue;
    const QRect cell(columnViewportPosition(column), y, head->sectionSize(column), height);
    // (Cells the paint event does not reach paint nothing.)
    if (fPaintRegion && !fPaintRegion->intersects(cell)) continue;
    const QModelIndex index = fModel->index(row, column);
    if (!index.isValid()) continue;
    cells.push_back({column, cell, selection && selection->isSelected(index)});
  }
  // A row painted whole (the region holds it in one rectangle) has its
  // cells' backgrounds filled at once, line after line of the backing
  // store rather than cell after cell down it; the cells then paint on it.
  bool filled = false;
  if (fPaintRegion && !cells.empty() && self->GetPlaylistNodeData(row)) {
    QRect whole = cells.front().Rect;
    bool alike = true;
    for (qsizetype i = 1; i < cells.size(); ++i) {
      alike = alike && cells[i].Selected == cells.front().Selected && cells[i].Rect.left() == whole.right() + 1;
      whole.setRight(cells[i].Rect.right());
    }
    if (alike && whole.isValid() &&
        std::any_of(fPaintRegion->begin(), fPaintRegion->end(), [&](const QRect& iPart) { return iPart.contains(whole); })) {
      const bool selected = cells.front().Selected && !(fHideSelection && !hasFocus());
      iPainter->fillRect(whole, GridColor(self->GetRowColor(row)));
      if (selected) iPainter->fillRect(whole, SelectionColor());
      filled = true;
    }
  }
  for (const TCellAt& cell : cells) self->PaintCell(*iPainter, cell.Rect, row, cell.Column, cell.Selected, filled);
}

void TPlaybackTreeView::FillBareBackground(const QRegion& iRegion) {
  // Every cell paints its whole rectangle: the background is filled only
  // below the last row and to the right of the last column.
  int bottom = 0;
  const auto [first, last] = ShownRows();
  const int column = FirstShownColumn();
  // (Right to left the columns stand mirrored: all filled, as the viewport would.)
  if (first >= 0 && column >= 0 && !isRightToLeft()) {
    bottom = viewport()->height();
    if (!indexAt(QPoint(std::max(0, columnViewportPosition(column)), bottom - 1)).isValid()) {
      int row = fModel->NodeCount() - 1;
      while (row > first && RowOutOfView(row)) --row;
      bottom = std::clamp(visualRect(fModel->index(row, column)).bottom() + 1, 0, bottom);
    }
  }
  const QRegion bare = iRegion - QRect(-horizontalOffset(), 0, header()->length(), bottom);
  if (bare.isEmpty()) return;
  QPainter painter(viewport());
  const QBrush brush = viewport()->palette().brush(viewport()->backgroundRole());
  for (const QRect& rect : bare) painter.fillRect(rect, brush);
}

void TPlaybackTreeView::verticalScrollbarValueChanged(int iValue) {
  // After the rows moved (a hand-over moves them) the tree view looks for
  // the row under the mouse, asking the window system where the mouse is:
  // a round trip to it, for nothing while the mouse is elsewhere.  At the
  // end of the range it also asks the model for more rows.
  if (viewport()->underMouse() || iValue == verticalScrollBar()->maximum())
    TPersistentListTreeView::verticalScrollbarValueChanged(iValue);
}

void TPlaybackTreeView::scrollContentsBy(int iDx, int iDy) {
  // Rows that came or went at the top moved the scroll bar: the pixels of
  // the rows that moved are moved afterwards, with the rest of the change.
  if (fShiftAnalysing && iDx == 0) return;
  // The rows moved: their places as painted are found at the next paint.
  fPaintedRowsValid = false;
  fStatusShownRowsValid = false;
  TPersistentListTreeView::scrollContentsBy(iDx, iDy);
  // The overlay stays where it is: the whole view is painted again.
  if (!fOverlayString.empty()) viewport()->update();
}

std::string TPlaybackTreeView::ClockText() {
  return FormatDateTimeEx(fClockFormat, fInstance ? fInstance->FakeNow() : 0);
}

void TPlaybackTreeView::DrawCellText(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText) {
  PaintCache().Lines.Draw(ioPainter, iRect, iFlags, iText);
}

void TPlaybackTreeView::DrawCellText(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText,
                                     const TPlaylistFontData& iFont) {
  const QFont& font = PaintedFont(ioPainter, iFont);
  PaintCache().Lines.Draw(ioPainter, iRect, iFlags, iText, font, iFont.Number);
}

TPlaybackTreeView::TPaintCache& TPlaybackTreeView::PaintCache() {
  if (!fPaintCache) fPaintCache = std::make_unique<TPaintCache>();
  return *fPaintCache;
}

TPlaybackTreeView::TFontInfo& TPlaybackTreeView::FontInfo(const TPlaylistFontData& iFont) {
  TPaintCache& cache = PaintCache();
  if (iFont.Number != 0)
    if (auto found = cache.Fonts.find(iFont.Number); found != cache.Fonts.end()) return found->second;
  // Numbered first, or numbered before the fonts were dropped.
  iFont.Number = cache.Number(iFont.Font);
  return cache.Fonts.find(iFont.Number)->second;
}

const QFont& TPlaybackTreeView::PaintedFont(QPainter& iPainter, const TPlaylistFontData& iFont) {
  TFontInfo& info = FontInfo(iFont);
  if (!info.PaintedValid) {
    // The painter's own resolution of the font; the paint events check that
    // the viewport's font and resolution, which it depends on, stay.
    iPainter.setFont(info.Font);
    info.Painted = iPainter.font();
    info.PaintedValid = true;
  }
  return info.Painted;
}

int TPlaybackTreeView::FontHeight(const TPlaylistFontData& iFont) {
  TFontInfo& info = FontInfo(iFont);
  if (info.Height < 0) info.Height = QFontMetrics(info.Font).height();
  return info.Height;
}

int TPlaybackTreeView::PaintedFontHeight(QPainter& iPainter, const TPlaylistFontData& iFont) {
  const QFont& font = PaintedFont(iPainter, iFont);
  TFontInfo& info = FontInfo(iFont);
  if (info.PaintedHeight < 0) info.PaintedHeight = GridLineHeight(font);
  return info.PaintedHeight;
}

int TPlaybackTreeView::TextWidth(QPainter& iPainter, const TPlaylistFontData& iFont, const QString& iText) {
  const QFont& painted = PaintedFont(iPainter, iFont);
  const TFontInfo& info = FontInfo(iFont);
  // Measured as QFontMetrics measures it, from the layout the text is then
  // drawn from (when the painter takes the font as it is).
  if (info.Font == painted)
    if (const std::optional<qreal> advance = PaintCache().Lines.Advance(iText, painted, iFont.Number))
      return qRound(*advance);
  return PaintCache()
      .Find(iFont.Number, iText, -1, [&] { return TPaintCache::TValue{QFontMetrics(info.Font).horizontalAdvance(iText), {}}; })
      .Width;
}

QString TPlaybackTreeView::ElidedText(QPainter& iPainter, const TPlaylistFontData& iFont, const QString& iText,
                                      int iWidth) {
  const QFont& font = PaintedFont(iPainter, iFont);
  // A text that fits is kept whole (as QFontMetrics::elidedText keeps it),
  // measured from the layout it is then drawn from.
  if (const std::optional<qreal> advance = PaintCache().Lines.Advance(iText, font, iFont.Number))
    if (*advance <= iWidth) return iText;
  return PaintCache()
      .Find(iFont.Number, iText, iWidth, [&] {
        return TPaintCache::TValue{0, QFontMetrics(font).elidedText(iText, Qt::ElideRight, iWidth)};
      })
      .Elided;
}

const std::string& TPlaybackTreeView::PaintClockText() {
  // Outside a paint event, found anew each time.
  if (!fPaintClockTextValid || !fPaintRegion) {
    fPaintClockText = ClockText();
    fPaintClockTextValid = fPaintRegion != nullptr;
  }
  return fPaintClockText;
}

int TPlaybackTreeView::ClockWidth(const TPlaylistFontData& iFont, const std::string& iClock) {
  // One text a second in the few fonts of the rows' states: measured once.
  // The clock changes its text every second: laid out only when its
  // width can change.
  TFontInfo& info = FontInfo(iFont);
  if (info.TabularDigits < 0) {
    const QFontMetricsF metrics(info.Font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    info.TabularDigits = 1;
    for (char digit = '1'; digit <= '9'; ++digit)
      if (metrics.horizontalAdvance(QLatin1Char(digit)) != zero) info.TabularDigits = 0;
  }
  std::string key = iClock;
  if (info.TabularDigits == 1) std::replace_if(key.begin(), key.end(), [](char c) { return c >= '1' && c <= '9'; }, '0');
  if (!info.ClockValid || info.Clock != key) {
    info.ClockWidth = QFontMetrics(info.Font).horizontalAdvance(QStr(key));
    info.Clock = std::move(key);
    info.ClockValid = true;
  }
  return info.ClockWidth;
}

bool TPlaybackTreeView::CellTextChanged(int iRow, int iColumn, const std::string& iClock) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || d->NodeType == TPlaylistNodeType::ntRegion) return true;
  if (iColumn == colDuration) return !d->PaintedDurationValid || GetDurationText(iRow) != d->PaintedDuration;
  if (!d->PaintedTimeValid) return true;
  const std::string time = GetTimeText(iRow);
  if (time != d->PaintedTime) return true;
  // An entry's start time is centred in a slot as wide as the clock's text
  // (the same text keeps its own width).
  return d->NodeType == TPlaylistNodeType::ntItem && !time.empty() &&
         std::max(d->PaintedTimeWidth, ClockWidth(SetupNodeFont(iRow, plfcBacktiming), iClock)) !=
             d->PaintedTimeSlot;
}

void TPlaybackTreeView::RepaintChangedTexts(int iFirst, int iLast, int iColumn) {
  // Looked at once for the messages that came together (a hand-over sends
  // several changes of the times, each naming every later entry).
  std::pair<int, int>& pending = fChangedTexts[iColumn == colTime ? 0 : 1];
  pending = {std::min(pending.first, iFirst), std::max(pending.second, iLast)};
  if (fChangedTextsPosted) return;
  fChangedTextsPosted = true;
  QTimer::singleShot(0, this, [this] { RunChangedTexts(); });
}

void TPlaybackTreeView::RunChangedTexts() {
  fChangedTextsPosted = false;
  const auto pending = std::exchange(fChangedTexts, {{{INT32_MAX, -1}, {INT32_MAX, -1}}});
  const auto [shownFirst, shownLast] = ShownRows();
  if (shownFirst < 0) return;
  const std::string clock = ClockText();
  const QRect port = viewport()->rect();
  for (int column : {int(colTime), int(colDuration)}) {
    const std::pair<int, int>& range = pending[column == colTime ? 0 : 1];
    if (header()->isSectionHidden(column)) continue;
    for (int row = std::max(range.first, shownFirst); row <= std::min(range.second, shownLast); ++row) {
      if (RowOutOfView(row) || !CellTextChanged(row, column, clock)) continue;
      const QRect rect = visualRect(fModel->index(row, column));
      if (rect.isValid() && rect.intersects(port)) viewport()->update(rect);
    }
  }
}

void TPlaybackTreeView::InvalidateCell(int iRow, int iColumn, std::pair<int, int>& ioShown, bool iProgressOnly) {
  if (iRow < 0 || iRow >= fModel->NodeCount() || RowOutOfView(iRow)) return;
  // A row off screen is not looked for (its place is found by a walk).
  if (ioShown.first == -2) ioShown = ShownRows();
  if (iRow < ioShown.first || iRow > ioShown.second) return;
  QRect rect = visualRect(fModel->index(iRow, iColumn));
  // The bar and a pixel round it (its frame): the texts above it stay.
  if (iProgressOnly && rect.isValid()) rect &= RowProgressRect(TitleCellLayout(iRow, rect)).adjusted(-2, -2, 2, 2);
  if (rect.isValid() && rect.intersects(viewport()->rect())) viewport()->update(rect);
}

void TPlaybackTreeView::TimerPass() {
  // Taking the rows out lays out every row: not in the turn of a hand-over
  // (which retires one more), but in a pass once the rows rested a while.
  // The rows shown stay where they are and keep their pixels; the view
  // lays out every row once, after the rows are gone (as it does when a
  // synchronisation takes them out).
  if (fRetiredRows >= GridRetiredRowsMax && fSyncDepth == 0 && !fPendingRowsPosted &&
      GetTickCount64() - fRowsChangedTick >= GridRetiredPurgeRestMs)
    RepaintShifted([this] {
      scheduleDelayedItemsLayout();
      PurgeRetiredRows();
    });
  UpdatePass();
}

void TPlaybackTreeView::UpdatePass() {
  if (!fPlaybackControl) return;
  if (fRowsAheadDue && !fInRowsTurn && isVisible()) {
    fRowsAheadDue = false;
    LayOutRowsAhead();
  }
  // Twenty passes a second while a player moves; without one, a slow look
  // for the next start (a hand-over's message brings its own pass at once).
  bool moving = false;
  struct TPassRate {
    QTimer* Timer;
    const bool& Moving;
    ~TPassRate() {
      const int wanted = Moving ? GridMovingPassMs : GridIdlePassMs;
      if (Timer && Timer->interval() != wanted) Timer->setInterval(wanted);
    }
  } rate{fUpdateTimer, moving};
  if (!fProgressBarOptions.Contains(pboEnabled) && !fOptions.Contains(plgoShowPosition) &&
      !fOptions.Contains(plgoRampOverlay) && !fOptions.Contains(plgoEOFWarningOverlay))
    return;
  // The players and their items are read under the control's lock; the
  // players themselves are asked after it, so the lock is held only for
  // that read.  A read lock: the end of an update bracket would run the
  // control's own after-update work here, in the GUI thread.
  std::vector<std::pair<TRef<IPlayerControl>, TRef<IPlaylistItem>>> players;
  {
    // Measured from before taking the lock to after letting it go.
    struct TLockTimer {
      std::chrono::steady_clock::time_point From;
      double& Result;
      ~TLockTimer() { Result = std::chrono::duration<double>(std::chrono::steady_clock::now() - From).count(); }
    } timer{std::chrono::steady_clock::now(), fLastPassLockSeconds};
    TReadScope<IBaseList> read(fPlaybackControl.get());
    const int32_t count = fPlaybackControl->GetPlayerCount();
    players.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      TRef<IPlayerControl> player = fPlaybackControl->GetPlayer(i);
      players.emplace_back(player, player ? player->GetItem() : TRef<IPlaylistItem>());
    }
  }
  std::vector<std::string> parts;
  // The rows the viewport shows, found once for the pass.
  std::pair<int, int> shown{-2, -2};
  for (auto& [player, item] : players) {
    if (!player) continue;
    const TPlayerState state = player->GetState();
    if (state == psPlaying || state == psFading || state == psEOF || player->GetPFL()) moving = true;
    if (fOptions.Contains(plgoEOFWarningOverlay) && state == psEOF) {
      parts.push_back("EOF");
    } else if (state == psPlaying || state == psFading) {
      TRef<IAudioSource> source = player->GetSource();
      const bool cueable = source && source->IsCueable();
      if (fOptions.Contains(plgoRampOverlay) && cueable && item) {
        std::string ramp = FormatRampDurations(item, source, fTimeFormatRampOverlay, fRampSeparator, false,
                                               fOptions.Contains(plgoTruncateTime), fOptions.Contains(plgoNearestRamp));
        if (!ramp.empty()) parts.push_back(ramp);
      }
      if (fOptions.Contains(plgoEOFWarningOverlay) && cueable && item && player->GetEOFWarning() > 0) {
        const double end = item->GetEffectiveDisplayEnd();
        const double position = source->GetPosition();
        if (position > end)
          parts.push_back("EOF");
        else if (position > end - player->GetEOFWarning())
          parts.push_back("-" + FormatDuration(fTimeFormatEOFWarningOverlay, fOptions.Contains(plgoTruncateTime),
                                               end - position));
      }
      if (fOptions.Contains(plgoShowPosition) && item && item->IsCueable()) {
        const int row = NodeOfItem(item);
        if (row >= 0) {
          // The position counts down to the second: most passes leave its text as painted.
          if (CellTextChanged(row, colDuration, {})) InvalidateCell(row, colDuration, shown);
          if (item->GetCuePosition(ptRamp1) > 0) InvalidateCell(row, colRamp, shown);
        }
      }
    }
    // Of the title cell only the bar moves, when its source moved since it
    // was painted.
    if (fProgressBarOptions.Contains(pboEnabled) && item &&
        (player->GetPFL() || state == psPlaying || state == psFading)) {
      const int row = NodeOfItem(item);
      const TPlaylistNodeData* d = GetPlaylistNodeData(row);
      const TRef<IAudioSource> source = BarSource(*player);
      if (!d || !d->PaintedBarValid || d->PaintedBarSource != source.get() ||
          d->PaintedBarPosition != (source ? source->GetPosition() : 0))
        InvalidateCell(row, colTitle, shown, true);
    }
  }
  std::string overlay;
  for (size_t i = 0; i < parts.size(); ++i) overlay += (i ? " / " : "") + parts[i];
  if (overlay != fOverlayString) {
    fOverlayString = overlay;
    viewport()->update();
  }
}

// ---- messages ----

void TPlaybackTreeView::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  // The entries' changes first: a hand-over brings one for every later entry.
  if ((type == "PLAYLIST_METADATACHANGE" || type == "PLAYLIST_ITEMCHANGE") && iMessage->GetDataCount() > 0) {
    // The time calculation reports every entry it moved: rows are found
    // through the grid's map, never by walking every row per message.
    const int row = RowOfObjectID(TObjectID(iMessage->GetData(0).AsInt64()));
    if (row < 0) return;
    const uint32_t bits = iMessage->GetDataCount() > 1 ? uint32_t(iMessage->GetData(1).AsInt64()) : 0xFFFFFFFFu;
    const bool metadata = type == "PLAYLIST_METADATACHANGE";
    // The status flags or the underrun of an entry moved with its times:
    // the row keeps its data unless its state changed, and only a row whose
    // underrun warning came or went is measured again.
    if (metadata && bits != 0 && (bits & ~(METADATA_CHANGE_TIMES | METADATA_CHANGE_STATUS)) == 0)
      return TimesOfRowChanged(row);
    // An entry pre-buffered, or its pre-buffered source handed to a player:
    // its metadata's source control changed (with the bit of a new unique
    // ID, which the grid does not show either), and the control asks its
    // views to redraw the entry.  Only the badge on its icon shows it.
    if (bits == (metadata ? GridSourceControlBit : GridEntryLookBit)) return EntryMarksChanged(row);
    // The entry played, started or was stopped: its item stays as it is.
    if (metadata && (bits & METADATA_CHANGE_STATE) &&
        (bits & ~(METADATA_CHANGE_STATE | METADATA_CHANGE_TIMES | METADATA_CHANGE_STATUS)) == 0)
      return StateOfRowChanged(row);
    TRef<IInterface> item = fModel->Node(row)->Item;
    if (metadata) return MetadataChanged(item, row);
    if (bits & GridItemReinitBits)
      ReinitNode(row);
    else
      fModel->RowChanged(row);
    if (Supports<IContainerPlaylistItem>(item)) ForceUpdate();
    return;
  }
  if (type == "PLAYLIST_TIMESCHANGE") return TimesOfRunsChanged(*iMessage);
  if (type == "PLAYLIST_CHANGE") {
    const uint32_t bits = iMessage->GetDataCount() > 0 ? uint32_t(iMessage->GetData(0).AsInt64()) : 0xFFFFFFFFu;
    if (bits == PLAYLIST_CHANGE_TIMES) {
      // Only the calculated times moved: the rows stay as they are, the
      // start times that read otherwise now are painted again.
      RepaintChangedTexts(0, fModel->NodeCount() - 1, colTime);
      return;
    }
    if ((bits & GridPlayersBit) &&
        (bits & ~(GridPlayersBit | PLAYLIST_CHANGE_TIMES | CHANGE_INVALIDATED | LIST_CHANGE_ENTRIES)) == 0) {
      // The players or their items changed (a hand-over), and the times:
      // an entry whose state changed says so itself, so only the rows in
      // players are looked at again.  Entries that came or went with it (a
      // full history lets its oldest entry go) are synchronised, and their
      // rows and those around them looked at again.
      if (bits & LIST_CHANGE_ENTRIES) {
        // (Rows that all kept their places keep their states.)
        const uint64_t reshaped = fRowsReshaped;
        SynchroniseWith(iMessage);
        if (fRowsReshaped != reshaped) InvalidateAllRowStates();
        ScheduleRowPasses(false);
        RepaintAlternationChanges();
      }
      if (bits & PLAYLIST_CHANGE_TIMES) RepaintChangedTexts(0, fModel->NodeCount() - 1, colTime);
      // The rows that grow or shrink with their players and the played
      // entry hidden (its state comes with it) move the rows once, together,
      // when the messages that came with this one are handled.
      SchedulePlayerRows(-1);
      return;
    }
    if (bits & LIST_CHANGE_ENTRIES) SynchroniseWith(iMessage);
    InvalidateAllRowStates();
    // The passes run once for all the changes that came together (a
    // hand-over sends several); entries added, taken away or moved are
    // noted by their rows, anything else looks at every row.
    ScheduleRowPasses((bits & ~(LIST_CHANGE_ENTRIES | PLAYLIST_CHANGE_TIMES)) != 0);
    if ((bits & ~(LIST_CHANGE_ENTRIES | PLAYLIST_CHANGE_TIMES)) == 0) {
      // Entries added or taken away: the rows that came or moved are
      // painted by the layout that follows, the others keep their look
      // unless their alternate colours changed (a row's state follows its
      // entry's and the players' own messages; the entries whose times
      // moved come in the times message that follows).
      RepaintAlternationChanges();
    } else {
      viewport()->update();
    }
    UpdatePass();
    return;
  }
  if (type == "PLAYERCONTROL_CHANGE") {
    if (iMessage->GetDataCount() > 0 && iMessage->GetData(0).AsInteger() == int(ptPFLPlayer)) return;
    const int32_t index = iMessage->GetDataCount() > 2 ? iMessage->GetData(2).AsInteger() : -1;
    SchedulePlayerRows(index);
    return;
  }
  if (type == "PLAYERCONTROL_START") {
    if (fOptions.Contains(plgoScrollIntoView) && fPlaybackControl) {
      const TObjectID sender = iMessage->GetSender();
      for (int32_t i = 0; i < fPlaybackControl->GetPlayerCount(); ++i) {
        TRef<IPlayerControl> player = fPlaybackControl->GetPlayer(i);
        if (player && player->GetObjectID() == sender) {
          const int row = NodeOfItem(player->GetItem());
          if (row >= 0) CentreRow(row);
          break;
        }
      }
    }
    // A hand-over's players' rows wait and bring a pass with them.
    if (fPendingPlayerRows == -2) UpdatePass();
    return;
  }
  if (type == "EXECUTE") {
    if (iMessage->GetDataCount() > 0) ExecuteCommand(iMessage->GetData(0).AsString());
    return;
  }
  SynchroniseWith(iMessage);
}

void TPlaybackTreeView::SynchroniseWith(const TRef<IBaseMessage>& iMessage) {
  fRowsChangedTick = GetTickCount64();
  struct TSyncDepth {
    int& Depth;
    ~TSyncDepth() { --Depth; }
  } depth{++fSyncDepth};
  TPersistentListTreeView::ProcessMessage(iMessage);
}

void TPlaybackTreeView::CentreRow(int iRow) {
  const QModelIndex index = fModel->index(iRow, 0);
  // The rows laid out first, as the tree view does (which leaves the
  // scroll bars as they go).  A row in the upper half of a view scrolled
  // as far up as it goes, the first column already where centring puts it:
  // centring moves nothing, and the tree view is not asked to.
  executeDelayedItemsLayout();
  const QRect rect = visualRect(index);
  const int height = viewport()->height();
  const QScrollBar* vertical = verticalScrollBar();
  const QScrollBar* horizontal = horizontalScrollBar();
  const int left = header()->sectionPosition(0) - (viewport()->width() - header()->sectionSize(0)) / 2;
  const bool kept = rect.isValid() && !index.parent().isValid() && !isRightToLeft() &&
                    verticalScrollMode() == QAbstractItemView::ScrollPerItem && height >= 4 && rect.top() >= 0 &&
                    rect.top() <= height / 2 - 1 && vertical->value() == vertical->minimum() &&
                    horizontal->minimum() <= horizontal->maximum() &&
                    std::clamp(left, horizontal->minimum(), horizontal->maximum()) == horizontal->value();
  if (!kept) scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TPlaybackTreeView::SchedulePlayerRows(int32_t iPlayer) {
  // A hand-over: one player's entry leaves it (its row loses the progress
  // bar), another's starts (its row gains one), the control reports its
  // players changed (several times) and the played entry is hidden.  Found
  // together they move the rows below once.
  fPendingPlayerRows = fPendingPlayerRows == -2 || fPendingPlayerRows == iPlayer ? iPlayer : -1;
  SchedulePendingRows();
}

void TPlaybackTreeView::SchedulePendingRows() {
  if (fPendingRowsPosted) return;
  fPendingRowsPosted = true;
  QTimer::singleShot(0, this, [this] { RunPendingRows(); });
}

void TPlaybackTreeView::RunPendingRows() {
  fPendingRowsPosted = false;
  const int32_t player = std::exchange(fPendingPlayerRows, -2);
  if (player == -2 && !fRowPassesPending && fPendingHeights.empty()) return;
  fRowsChangedTick = GetTickCount64();
  const std::vector<QPersistentModelIndex> heights = std::exchange(fPendingHeights, {});
  RepaintShifted([&] {
    // The played entries hidden first: the view then lays out every row
    // anyway, and asks nothing of the rows that changed before.
    RunRowPasses();
    if (player != -2) PlayerRowsChanged(player);
    // The rows taken away meanwhile are gone from the list; a hidden row's
    // height is found when it is shown again.
    for (const QPersistentModelIndex& index : heights)
      if (index.isValid() && !RowOutOfView(index.row()))
        TPersistentListTreeView::dataChanged(index, fModel->index(index.row(), fModel->columnCount() - 1));
  });
  // The players' moving parts at once (the timer runs slowly while none moves).
  fRowsAheadDue = true;
  if (player != -2) {
    const QScopedValueRollback<bool> inTurn(fInRowsTurn, true);
    UpdatePass();
  }
}

void TPlaybackTreeView::LayOutRowsAhead() {
  const auto [shownFirst, shownLast] = ShownRows();
  if (shownFirst < 0) return;
  for (int row = shownLast + 1, ahead = 0; row < fModel->NodeCount() && ahead < GridRowsLaidOutAhead; ++row) {
    if (RowOutOfView(row)) continue;
    ++ahead;
    const TPlaylistNodeData* d = GetPlaylistNodeData(row);
    IPlaylistItem* item = d && d->NodeType == TPlaylistNodeType::ntItem ? RowItem(*fModel->Node(row)) : nullptr;
    if (!item) continue;
    for (const auto& [category, text] : {std::pair{plfcTitle, item->GetTitle()}, std::pair{plfcArtist, item->GetArtist()}}) {
      if (text.empty()) continue;
      // In the font as the viewport's painter takes it, once it painted one.
      const TPlaylistFontData& font = SetupNodeFont(row, category);
      const TFontInfo& info = FontInfo(font);
      if (info.PaintedValid) PaintCache().Lines.Advance(QStr(text), info.Painted, font.Number);
    }
  }
}

void TPlaybackTreeView::ListItemChanged(const TRef<IInterface>& iItem, int iRow) {
  ReinitNode(iRow);
  if (Supports<IContainerPlaylistItem>(iItem)) ForceUpdate();
}

void TPlaybackTreeView::TimesOfRowChanged(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  IPlaylistItemMetadata* md = RowMetadata(*fModel->Node(iRow));
  // Status flags that changed may change the row's state: the row is
  // taken in as for any other change.
  if (!d || !md) return MetadataChanged(fModel->Node(iRow)->Item, iRow);
  const TPlaylistItemStatusFlags stateFlags =
      TPlaylistItemStatusFlags() + pisfError + pisfPrebufferError + pisfOverflow;
  if (RowStateValid(*d) && md->GetStatusFlags() * stateFlags != d->StatusFlags * stateFlags)
    return MetadataChanged(fModel->Node(iRow)->Item, iRow);
  // Only a shown row is painted again, with its underrun warning row just
  // above it; the shown rows are found once for the many entries a time
  // calculation reports.
  if (!fStatusShownRowsValid) {
    fStatusShownRows = ShownRows();
    fStatusShownRowsValid = true;
  }
  const int column = FirstShownColumn();
  for (int row : {iRow - 1, iRow}) {
    if (row < fStatusShownRows.first || row > fStatusShownRows.second || column < 0 || RowOutOfView(row)) continue;
    const TPlaylistNodeData* data = GetPlaylistNodeData(row);
    if (row != iRow && (!data || data->NodeType != TPlaylistNodeType::ntUnderrun)) continue;
    // An entry whose state stays keeps its colours and fonts.
    if (row == iRow && d->NodeType == TPlaylistNodeType::ntItem && RowStateValid(*d)) {
      RepaintEntryMarks(row);
      continue;
    }
    const QRect rect = visualRect(fModel->index(row, column));
    if (rect.height() > 0) viewport()->update(QRect(0, rect.top(), viewport()->width(), rect.height()));
  }
  const bool underrun = md->GetCalculatedDuration(cdtUnderrun) > 0;
  d->Underrun = underrun;
  d->UnderrunValid = true;
  if (fOptions.Contains(plgoUnderruns)) {
    // The warning is a row of its own just above the entry's: the rows
    // change only when it comes or goes (its text is repainted above), so
    // a hand-over that moves every later entry walks no rows.
    const TPlaylistNodeData* above = iRow > 0 ? GetPlaylistNodeData(iRow - 1) : nullptr;
    const bool shown = above && above->NodeType == TPlaylistNodeType::ntUnderrun &&
                       fModel->Node(iRow - 1)->Item.get() == fModel->Node(iRow)->Item.get();
    if (underrun != shown) {
      NoteRow(*fModel->Node(iRow));
      ScheduleRowPasses(false);
    }
    return;
  }
  if (d->ViewHeight > 0 && underrun != d->MeasuredUnderrun) fModel->RowChanged(iRow);
}

void TPlaybackTreeView::EntryMarksChanged(int iRow) {
  TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
  if (!d || d->NodeType != TPlaylistNodeType::ntItem) return;
  // A row out of sight is painted whole when it comes into view.
  const auto [first, last] = ShownRows();
  if (iRow < first || iRow > last || RowOutOfView(iRow)) return;
  // A row whose state is found again when it is painted: all of it.
  if (!RowStateValid(*d)) return fModel->RowChanged(iRow);
  RepaintEntryMarks(iRow);
}

void TPlaybackTreeView::RepaintEntryMarks(int iRow) {
  const QRect port = viewport()->rect();
  // What to paint again, handed to the viewport at once: each update joins
  // the region the viewport already has to paint.
  QRegion marks;
  // The title cell's icon with its badge of the entry's pre-buffering, and
  // the underrun warning above the title.
  const QRect title = visualRect(fModel->index(iRow, colTitle));
  if (title.isValid() && !header()->isSectionHidden(colTitle)) {
    const TTitleCellLayout layout = TitleCellLayout(iRow, title);
    if (fOptions.Contains(plgoIcons)) marks += layout.Icon & title;
    const TPlaylistNodeData* d = GetPlaylistNodeData(iRow);
    IPlaylistItemMetadata* md = RowMetadata(*fModel->Node(iRow));
    if (!fOptions.Contains(plgoUnderruns) &&
        ((d && d->MeasuredUnderrun) || (md && md->GetCalculatedDuration(cdtUnderrun) > 0))) {
      // The warning's line and half a line round it for its glyphs.
      const int f = GridLineHeight(SetupNodeFont(iRow, plfcWarning).Font);
      marks += QRect(title.left(), title.top(), title.width(), layout.Text.top() + f + 8 + f / 2 - title.top()) & title;
    }
  }
  // The link cell (whether the entry ends a chain of linked entries).
  const QRect link = visualRect(fModel->index(iRow, colLink));
  if (link.isValid() && !header()->isSectionHidden(colLink)) marks += link;
  if (marks.intersects(port)) viewport()->update(marks & port);
  // The start time (with its timing's picture) and the duration as texts.
  RepaintChangedTexts(iRow, iRow, colTime);
  RepaintChangedTexts(iRow, iRow, colDuration);
}

void TPlaybackTreeView::StateOfRowChanged(int iRow) {
  TListNode& node = *fModel->Node(iRow);
  TPlaylistNodeData* d = GridData(node);
  // An automatic comment may read the state or the time: the row is made again.
  if (!d || node.Kind != TListNode::ItemKind || d->NodeType != TPlaylistNodeType::ntItem ||
      !fAutoCommentFormat.empty())
    return MetadataChanged(node.Item, iRow);
  // The row as made again, in place: what it read of its item and the
  // interfaces it found of its objects stay, everything found of its state
  // (colours, fonts, padding, height, what was painted) is found anew.
  // The fields kept are those InitNodeWithListItem reads of the item: one
  // it comes to read belongs here too.
  TPlaylistNodeData fresh;
  fresh.Level = d->Level;
  fresh.Expanded = d->Expanded;
  fresh.OddEntry = d->OddEntry;
  fresh.IconCachePNG = std::move(d->IconCachePNG);
  fresh.IconCacheLastFilename = std::move(d->IconCacheLastFilename);
  fresh.IconCacheLastHash = std::move(d->IconCacheLastHash);
  fresh.ObjectID = d->ObjectID;
  fresh.HoldsRows = d->HoldsRows;
  fresh.Comment = std::move(d->Comment);
  fresh.HasCommentButton = d->HasCommentButton;
  fresh.CommentExpanded = d->CommentExpanded;
  fresh.ItemOf = d->ItemOf;
  fresh.PlaylistItem = d->PlaylistItem;
  fresh.BreakItem = d->BreakItem;
  fresh.CommandItem = d->CommandItem;
  fresh.CategoryOf = d->CategoryOf;
  fresh.Category = d->Category;
  fresh.MetadataOf = d->MetadataOf;
  fresh.Metadata = d->Metadata;
  *d = std::move(fresh);
  fModel->RowChanged(iRow);
  NoteRow(node);
  ScheduleRowPasses(false);
}

void TPlaybackTreeView::MetadataChanged(const TRef<IInterface>&, int iRow) {
  ReinitNode(iRow);
  if (iRow >= 0 && iRow < fModel->NodeCount()) NoteRow(*fModel->Node(iRow));
  ScheduleRowPasses(false);
}

// ---- commands ----

void TPlaybackTreeView::MoveFocused(int iDelta) {
  const int32_t index = GetFocusedIndex();
  if (index < 0 || !fPlaybackControl) return;
  TRef<IBaseList> list(fPlaybackControl.get());
  const int32_t count = list->GetCount();
  if (iDelta > 0 && index >= count - 1) return;
  if (iDelta < 0 && index <= 0) return;
  list->Move(index, index + iDelta);
}

void TPlaybackTreeView::MoveCursor(bool iDown) {
  if (iDown) setFocus();
  const QModelIndex current = currentIndex();
  int row = -1;
  if (!current.isValid()) {
    if (iDown) {
      for (int r = fLeadingRowsOut; r < fModel->NodeCount() && row < 0; ++r)
        if (!RowOutOfView(r)) row = r;
    } else {
      for (int r = fModel->NodeCount() - 1; r >= 0 && row < 0; --r)
        if (!RowOutOfView(r)) row = r;
    }
  } else {
    // The next (previous) sibling, else the parent's next sibling (the parent).
    row = current.row();
    const int level = GetNodeLevel(row);
    for (int r = row + (iDown ? 1 : -1); r >= 0 && r < fModel->NodeCount(); r += iDown ? 1 : -1)
      if (!RowOutOfView(r) && GetNodeLevel(r) <= level) {
        row = r;
        break;
      }
  }
  if (row < 0) return;
  const QModelIndex target = fModel->index(row, 0);
  selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(target);
}

void TPlaybackTreeView::MarkSelection(bool iPlayed) {
  if (!fPlaybackControl) return;
  std::vector<TRef<IPlaylistItem>> items;
  for (int row : SelectedItemRows()) items.push_back(Supports<IPlaylistItem>(fModel->Node(row)->Item));
  TUpdateScope<IBaseList> update(fPlaybackControl.get());
  for (auto& item : items) {
    auto md = fPlaybackControl->GetMetadataOfItem(item);
    if (!md) continue;
    if (iPlayed && md->GetState() != pisHistory)
      fPlaybackControl->MarkItemPlayed(item);
    else if (!iPlayed && md->GetState() == pisHistory)
      fPlaybackControl->MarkItemUnplayed(item);
  }
}

void TPlaybackTreeView::CreateContainer(bool iHook) {
  TRef<IPlaylist> selection = Supports<IPlaylist>(GetSelection());
  if (!selection || selection->GetCount() == 0 || !fPlaybackControl) return;
  TRef<IPlaylistItem> container;
  if (iHook) {
    // The hooks of the selected items, with the configured opener, sweepers
    // and closer, in one new container.
    std::vector<TRef<IPlaylistItem>> items;
    for (int32_t i = 0; i < selection->GetCount(); ++i) items.push_back(selection->GetItem(i));
    THookContainerContent content = BuildHookContainerContent(fInstance, items);
    TRef<IContainerPlaylistItem> hook = CreateContainerFromPlaylist(fInstance, {}, true);
    if (!hook) return;
    hook->SetTitle(content.Title);
    hook->SetArtist(content.Artist);
    for (const TRef<IPlaylistItem>& item : content.Items) hook->GetPlaylist()->Add(TRef<IInterface>(item.get()));
    container = TRef<IPlaylistItem>(hook.get());
  } else {
    container = TRef<IPlaylistItem>(CreateContainerFromPlaylist(fInstance, selection, true).get());
  }
  if (!container) return;
  int32_t index = fPlaybackControl->GetCount();
  {
    TReadScope<IBaseList> read(fPlaybackControl.get());
    for (int32_t i = 0; i < selection->GetCount(); ++i) {
      const int32_t at = fPlaybackControl->IndexOf(TRef<IInterface>(selection->GetItem(i).get()));
      if (at >= 0) index = std::min(index, at);
    }
  }
  fPlaybackControl->Insert(index, TRef<IInterface>(container.get()));
}

std::string TPlaybackTreeView::CommandPrefix() {
  return "PLAYLIST " + std::to_string((fPlaybackControl ? fPlaybackControl->GetIndex() : 0) + 1) + " ";
}

void TPlaybackTreeView::ExtraPFLCommand(TOptionSwitch iSwitch) {
  TRef<IPlaylistItem> item = GetFocusedItem();
  if (!item || !fPlaybackControl) return;
  const QModelIndex current = currentIndex();
  auto md = Supports<IPlaylistItemMetadata>(fModel->Node(current.row())->Metadata);
  UpdateNodeState(current.row());
  const TPlaylistNodeData* d = GetPlaylistNodeData(current.row());
  const bool playing = d && d->InPlayer >= 0 && fPlaybackControl->GetPlayer(d->InPlayer)->GetState() == psPlaying;
  SwitchEditPlaylistItemDialog(iSwitch, this, fInstance, item, playing, md);
}

void TPlaybackTreeView::PreListen(const TRef<IPlaylist>& iItems, const std::string& iTitle) {
  if (!iItems || iItems->GetCount() == 0) return;
  // Copies of the entries in one container, pre-listened as one item.
  TRef<IContainerPlaylistItem> container = CreateContainerFromPlaylist(fInstance, {}, true);
  if (!container) return;
  container->SetTitle(Translate(iTitle));
  const TTimeValue fade = fInstance ? fInstance->GetDefaultFadeDuration() : TTimeValue();
  container->SetFadeDuration(fade);
  container->SetInnerFadeDuration(fade);
  std::vector<TRef<IInterface>> clones;
  {
    TReadScope<IBaseList> read(iItems.get());
    for (int32_t i = 0; i < iItems->GetCount(); ++i)
      if (TRef<IPlaylistItem> item = iItems->GetItem(i)) clones.push_back(TRef<IInterface>(item->Clone().get()));
  }
  for (auto& clone : clones) container->GetPlaylist()->Add(clone);
  ExecuteEditPlaylistItemDialog(this, fInstance, TRef<IPlaylistItem>(container.get()), false, {});
}

void TPlaybackTreeView::OpenEventScheduler() {
  if (!fPlaybackControl || !PlaylistGridDialogs().EventList) return;
  PlaylistGridDialogs().EventList(this, fPlaybackControl->GetIndex(), fPlaybackControl->GetEventList(), fInstance);
}

void TPlaybackTreeView::MassEdit() {
  TRef<IPlaylist> selection = Supports<IPlaylist>(GetSelection());
  if (!selection || selection->GetCount() == 0 || !PlaylistGridDialogs().MassEdit) return;
  PlaylistGridDialogs().MassEdit(this, true, selection, fInstance);
}

void TPlaybackTreeView::Mixdown(const TRef<IPlaylist>& iItems) {
  if (fMixdownModule && iItems) fMixdownModule->MixdownPlaylistInteractive(iItems);
}

TPlaylistGridDialogs& PlaylistGridDialogs() {
  static TPlaylistGridDialogs dialogs;
  return dialogs;
}

void TPlaybackTreeView::ExecuteCommand(const std::string& iCommand) {
  if (!fPlaybackControl) return;
  // Words are compared exactly and end the command, as every command word
  // of the program; only option keys are read without regard to case.
  const std::string playlist = CommandPrefix();
  auto is = [&](const char* iWord) { return iCommand == playlist + iWord; };
  const bool focused = GetFocusedItem() != nullptr;
  if (is("MOVE DOWN") && focused) return MoveFocused(1);
  if (is("MOVE UP") && focused) return MoveFocused(-1);
  if (is("CURSOR UP")) return MoveCursor(false);
  if (is("CURSOR DOWN")) return MoveCursor(true);
  if (is("EDIT") && focused) {
    if (OnEditItem) OnEditItem();
    return;
  }
  if (is("EVENTS") && focused) return OpenEventScheduler();
  if (is("DELETE") && focused) {
    DeleteSelectedItems();
    return;
  }
  if (is("MARKASPLAYED")) return MarkSelection(true);
  if (is("RECYCLE")) return MarkSelection(false);
  if (is("RECYCLE ALL")) {
    TUpdateScope<IBaseList> update(fPlaybackControl.get());
    for (int32_t i = 0; i < fPlaybackControl->GetCount(); ++i) {
      TRef<IPlaylistItem> item = fPlaybackControl->GetItem(i);
      if (fPlaybackControl->GetMetadata(i)->GetState() == pisHistory) fPlaybackControl->MarkItemUnplayed(item);
    }
    return;
  }
  if (is("SKIPTOHERE")) {
    const std::vector<int> rows = SelectedItemRows();
    if (!rows.empty()) fPlaybackControl->SkipTo(Supports<IPlaylistItem>(fModel->Node(rows.front())->Item));
    return;
  }
  if (ControlFeature(mfExtraPFL) && focused)
    if (const std::optional<TOptionSwitch> pfl = ParseSwitch(playlist + "EXTRAPFL", iCommand))
      return ExtraPFLCommand(*pfl);
  if (const std::optional<TOptionSwitchCommand> command = ParseOptionSwitch(playlist + "GUIOPTION", iCommand)) {
    TPlaylistGUIOptions options = fOptions;
    if (ApplyOptionSwitch(options, *command)) SetOptions(options);
    return;
  }
  if (const std::optional<TOptionSwitchCommand> command = ParseOptionSwitch(playlist + "PROGRESSBAR", iCommand)) {
    TProgressBarOptions options = fProgressBarOptions;
    if (ApplyOptionSwitch(options, *command)) SetProgressBarOptions(options);
    return;
  }
  // Player numbers of more than one digit address their player too.
  TTessaronRegExpr re;
  if (re.Matches("^PLAYER " + std::to_string(fPlaybackControl->GetIndex() + 1) + "-(\\d+) LOAD", iCommand) &&
      focused) {
    int32_t player = 0;
    if (!GridParseInt(re.Match(1), player)) return;
    if (player >= 1 && player <= fPlaybackControl->GetPlayerCount())
      fPlaybackControl->GetPlayer(player - 1)->Open(GetFocusedItem(), TRef<ISourceControl>());
    return;
  }
  if (is("MIXEDITOR SELECTION")) {
    if (fMixEditorModule && OnMixEditor) OnMixEditor(Supports<IPlaylist>(GetSelection()), false);
    return;
  }
  if (is("MIXEDITOR PREVIOUS")) {
    TRef<IPlaylist> pair = GetFocusedAndPrevious();
    if (fMixEditorModule && OnMixEditor && pair->GetCount() > 0) OnMixEditor(pair, true);
    return;
  }
  if (is("MIXEDITOR NEXT")) {
    TRef<IPlaylist> pair = GetFocusedAndNext();
    if (fMixEditorModule && OnMixEditor && pair->GetCount() > 0) OnMixEditor(pair, true);
    return;
  }
}

// ---- menu ----

void TPlaybackTreeView::BuildGridMenu() {
  // The base menu holds Copy, Cut, Paste and Delete; the grid's items go
  // around them in the grid's order.
  QMenu* menu = fPopupMenu;
  QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
  auto before = [&](const char* iCaption, const QKeySequence& iKey = {}) {
    auto* action = new QAction(QStr(Translate(iCaption)), menu);
    if (!iKey.isEmpty()) {
      action->setShortcut(iKey);
      action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(action);
    }
    menu->insertAction(first, action);
    return action;
  };
  fMIExtraPFL = before("PFL", QKeySequence(Qt::CTRL | Qt::Key_P));
  menu->insertSeparator(first);
  fMIMixEditorThisAndPrevious = before("Mix Editor (this and previous)");
  fMIMixEditorSelection = before("Mix Editor (selection)");
  fMIMixEditorThisAndNext = before("Mix Editor (this and next)");
  menu->insertSeparator(first);
  fMIMixdownSelection = before("Mixdown selection");
  fMIContainer = before("Create Container");
  fMIHookContainer = before("Create Hook Container");
  menu->insertSeparator(first);
  auto submenu = [&](const char* iCaption) {
    auto* sub = new QMenu(QStr(Translate(iCaption)), menu);
    menu->insertMenu(first, sub);
    return sub;
  };
  QMenu* thisPlaylist = submenu("This Playlist...");
  QAction* load = thisPlaylist->addAction(QStr(Translate("Load...")));
  QAction* insert = thisPlaylist->addAction(QStr(Translate("Insert...")));
  QAction* append = thisPlaylist->addAction(QStr(Translate("Append...")));
  QAction* save = thisPlaylist->addAction(QStr(Translate("Save...")));
  thisPlaylist->addSeparator();
  fMIPlaylistPFL = thisPlaylist->addAction(QStr(Translate("PFL")));
  fMIPlaylistMixdown = thisPlaylist->addAction(QStr(Translate("Mixdown...")));
  QAction* errorCheck = thisPlaylist->addAction(QStr(Translate("Check for errors")));
  menu->insertSeparator(first);
  const TRef<IPlaylist> whole(fPlaybackControl.get());
  QObject::connect(load, &QAction::triggered, this, [this, whole] {
    RunGUICommand([&] { OpenPlaylistWithProgress(fInstance, whole, Translate("Load Playlist"), false, {}, {}); });
  });
  auto insertAt = [this](bool iAppend) {
    TInsertionPoint point;
    if (iAppend) {
      point.List = TRef<IBaseList>(fPlaybackControl.get());
      point.Index = point.List->GetCount();
      point.Success = true;
    } else {
      point = GetCurrentInsertionPoint();
    }
    if (!point.Success || !point.List) return;
    TRef<IPlaylist> loaded = CreatePlaylist(fInstance);
    if (!OpenPlaylistWithDialog(fInstance, loaded, Translate(iAppend ? "Append playlist" : "Insert playlist"), false,
                                {}, {}, {}))
      return;
    if (iAppend) point.Index = point.List->GetCount();
    point.List->InsertList(point.Index, TRef<IBaseList>(loaded.get()), true);
  };
  QObject::connect(insert, &QAction::triggered, this, [insertAt] { RunGUICommand([&] { insertAt(false); }); });
  QObject::connect(append, &QAction::triggered, this, [insertAt] { RunGUICommand([&] { insertAt(true); }); });
  QObject::connect(save, &QAction::triggered, this, [this, whole] {
    RunGUICommand([&] {
      std::string filename;
      SavePlaylistWithDialog(fInstance, whole, Translate("Save playlist"), filename, {});
    });
  });
  QObject::connect(fMIPlaylistPFL, &QAction::triggered, this, [this, whole] {
    RunGUICommand([&] { PreListen(whole, "Playlist PFL"); });
  });
  QObject::connect(fMIPlaylistMixdown, &QAction::triggered, this, [this, whole] { RunGUICommand([&] { Mixdown(whole); }); });
  QObject::connect(errorCheck, &QAction::triggered, this,
                   [this, whole] { RunGUICommand([&] { CheckPlaylistForErrors(fInstance, whole); }); });
  QMenu* control = submenu("Options");
  fMIPlaybackControlOptions = control->menuAction();
  for (int v = 1; v < int(TEnumTraits<TPlaybackControlOption>::Count); ++v) {
    auto* a = control->addAction(QStr(EnumValueToCaption(TypeInfoOf<TPlaybackControlOption>(), v)));
    a->setCheckable(true);
    a->setData(v);
    QObject::connect(a, &QAction::triggered, this, [this, v](bool iOn) {
      TPlaybackControlOptions o = fPlaybackControl->GetOptions();
      iOn ? o.Include(TPlaybackControlOption(v)) : o.Exclude(TPlaybackControlOption(v));
      fPlaybackControl->SetOptions(o);
      ApplyOptions();
    });
    fControlOptionItems.push_back(a);
  }
  QMenu* gui = submenu("GUI Options");
  fMIPlaylistGUIOptions = gui->menuAction();
  for (int v = 0; v < int(TEnumTraits<TPlaylistGUIOption>::Count); ++v) {
    auto* a = gui->addAction(QStr(EnumValueToCaption(TypeInfoOf<TPlaylistGUIOption>(), v)));
    a->setCheckable(true);
    a->setData(v);
    if (v == int(plgoExtended)) a->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E));
    if (v == int(plgoBacktiming)) a->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
    if (v == int(plgoExpandComments)) a->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C));
    if (!a->shortcut().isEmpty()) {
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(a);
    }
    QObject::connect(a, &QAction::triggered, this, [this, v] {
      TPlaylistGUIOptions o = fOptions;
      o.Contains(TPlaylistGUIOption(v)) ? o.Exclude(TPlaylistGUIOption(v)) : o.Include(TPlaylistGUIOption(v));
      SetOptions(o);
    });
    fGUIOptionItems.push_back(a);
  }
  QMenu* bar = submenu("Progress Bar");
  fMIProgressBarOptions = bar->menuAction();
  for (int v = 0; v < int(TEnumTraits<TProgressBarOption>::Count); ++v) {
    auto* a = bar->addAction(QStr(EnumValueToCaption(TypeInfoOf<TProgressBarOption>(), v)));
    a->setCheckable(true);
    if (v == int(pboEnabled)) {
      a->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
      a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(a);
    }
    QObject::connect(a, &QAction::triggered, this, [this, v] {
      TProgressBarOptions o = fProgressBarOptions;
      o.Contains(TProgressBarOption(v)) ? o.Exclude(TProgressBarOption(v)) : o.Include(TProgressBarOption(v));
      SetProgressBarOptions(o);
    });
    fProgressBarOptionItems.push_back(a);
  }
  menu->insertSeparator(first);
  fMIAutomation = before("Automation");
  fMIAutomation->setCheckable(true);
  menu->insertSeparator(first);
  // After Delete.
  fMIMoveToHistory = menu->addAction(QStr(Translate("Mark as Played")));
  fMISkipToHere = menu->addAction(QStr(Translate("Skip to here")));
  fMIRecycle = menu->addAction(QStr(Translate("Recycle")));
  menu->addSeparator();
  QMenu* itemOptions = new QMenu(QStr(Translate("Item Options")), menu);
  fMIItemOptions = menu->addMenu(itemOptions);
  for (int v = 0; v < int(TEnumTraits<TPlaylistItemOption>::Count); ++v) {
    auto* a = itemOptions->addAction(QStr(EnumValueToCaption(TypeInfoOf<TPlaylistItemOption>(), v)));
    a->setCheckable(true);
    QObject::connect(a, &QAction::triggered, this, [this, v](bool iOn) {
      const std::vector<int> rows = SelectedItemRows();
      if (rows.empty()) return;
      TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fModel->Node(rows.front())->Item);
      TPlaylistItemOptions o = item->GetOptions();
      iOn ? o.Include(TPlaylistItemOption(v)) : o.Exclude(TPlaylistItemOption(v));
      item->SetOptions(o);
    });
    fItemOptionItems.push_back(a);
  }
  QMenu* timing = new QMenu(QStr(Translate("Timing")), menu);
  fMITiming = menu->addMenu(timing);
  auto* group = new QActionGroup(timing);
  for (int v = 0; v < int(TEnumTraits<TTiming>::Count); ++v) {
    auto* a = timing->addAction(QStr(EnumValueToCaption(TypeInfoOf<TTiming>(), v)));
    a->setCheckable(true);
    group->addAction(a);
    QObject::connect(a, &QAction::triggered, this, [this, v] {
      const std::vector<int> rows = SelectedItemRows();
      if (!rows.empty()) Supports<IPlaylistItem>(fModel->Node(rows.front())->Item)->SetTiming(TTiming(v));
    });
    fTimingItems.push_back(a);
  }
  menu->addSeparator();
  fMIMassEditItem = menu->addAction(QStr(Translate("Mass Edit")));
  fMIEditItem = menu->addAction(QStr(Translate("Properties")));
  menu->setDefaultAction(fMIEditItem);

  QObject::connect(fMIExtraPFL, &QAction::triggered, this, [this] {
    RunGUICommand([this] {
      if (SelectedItemRows().size() > 1)
        PreListen(Supports<IPlaylist>(GetSelection()), "Selection PFL");
      else
        ExtraPFLCommand(TOptionSwitch::On);
    });
  });
  QObject::connect(fMIMixEditorSelection, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { ExecuteCommand(CommandPrefix() + "MIXEDITOR SELECTION"); }); });
  QObject::connect(fMIMixEditorThisAndPrevious, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { ExecuteCommand(CommandPrefix() + "MIXEDITOR PREVIOUS"); }); });
  QObject::connect(fMIMixEditorThisAndNext, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { ExecuteCommand(CommandPrefix() + "MIXEDITOR NEXT"); }); });
  QObject::connect(fMIMixdownSelection, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { Mixdown(Supports<IPlaylist>(GetSelection())); }); });
  QObject::connect(fMIHookContainer, &QAction::triggered, this, [this] { RunGUICommand([this] { CreateContainer(true); }); });
  QObject::connect(fMIMassEditItem, &QAction::triggered, this, [this] { RunGUICommand([this] { MassEdit(); }); });
  QObject::connect(fMIContainer, &QAction::triggered, this, [this] { RunGUICommand([this] { CreateContainer(false); }); });
  QObject::connect(fMIAutomation, &QAction::triggered, this,
                   [this](bool iOn) { RunGUICommand([&] { fPlaybackControl->SetAutomation(iOn); }); });
  QObject::connect(fMIMoveToHistory, &QAction::triggered, this, [this] { RunGUICommand([this] { MarkSelection(true); }); });
  QObject::connect(fMIRecycle, &QAction::triggered, this, [this] { RunGUICommand([this] { MarkSelection(false); }); });
  QObject::connect(fMISkipToHere, &QAction::triggered, this, [this] {
    RunGUICommand([this] {
      const std::vector<int> rows = SelectedItemRows();
      if (!rows.empty()) fPlaybackControl->SkipTo(Supports<IPlaylistItem>(fModel->Node(rows.front())->Item));
    });
  });
  QObject::connect(fMIEditItem, &QAction::triggered, this, [this] {
    if (OnEditItem) OnEditItem();
  });
}

void TPlaybackTreeView::UpdatePopupMenu() {
  if (fSyncDepth > 0) {
    if (std::exchange(fPopupMenuPosted, true)) return;
    QTimer::singleShot(0, this, [this] {
      if (std::exchange(fPopupMenuPosted, false)) UpdatePopupMenuNow();
    });
    return;
  }
  // (Brought up to date now: one that waits has nothing left to do.)
  fPopupMenuPosted = false;
  UpdatePopupMenuNow();
}

bool TPlaybackTreeView::ClipboardOffersPaste() {
  return ClipboardHasFormat(fClipboardFormat) || ClipboardHasFiles();
}

void TPlaybackTreeView::UpdatePopupMenuNow() {
  TPersistentListTreeView::UpdatePopupMenu();
  if (!fMIEditItem || !fPlaybackControl) return;  // still being made
  const std::vector<int> rows = SelectedItemRows();
  const bool focused = GetFocusedItem() != nullptr;
  const TPlaybackControlOptions controlOptions = fPlaybackControl->GetOptions();
  fMIAutomation->setVisible(controlOptions.Contains(plcoAllowAutomation));
  fMIAutomation->setChecked(fPlaybackControl->GetAutomation());
  if (fMIDelete) fMIDelete->setVisible(focused);
  if (fMICopy) fMICopy->setEnabled(focused);
  if (fMICut) fMICut->setEnabled(focused);
  if (fMIPaste) fMIPaste->setEnabled(PasteOffered());
  bool markPlayed = false, recycle = false;
  for (int row : rows) {
    auto md = Supports<IPlaylistItemMetadata>(fModel->Node(row)->Metadata);
    (md && md->GetState() == pisHistory ? recycle : markPlayed) = true;
  }
  fMIMoveToHistory->setVisible(markPlayed);
  fMIRecycle->setVisible(recycle);
  const bool properties = ControlFeature(mfProperties);
  fMIEditItem->setVisible(properties && rows.size() == 1);
  fMIMassEditItem->setVisible(properties && rows.size() > 1);
  const bool one = rows.size() == 1;
  TRef<IPlaylistItem> firstItem = one ? Supports<IPlaylistItem>(fModel->Node(rows.front())->Item) : TRef<IPlaylistItem>();
  auto firstMd = one ? Supports<IPlaylistItemMetadata>(fModel->Node(rows.front())->Metadata) : TRef<IPlaylistItemMetadata>();
  fMIItemOptions->setVisible(one && !(firstMd && firstMd->GetState() == pisHistory));
  fMITiming->setVisible(one);
  fMISkipToHere->setVisible(one);
  if (firstItem) {
    const TPlaylistItemOptions o = firstItem->GetOptions();
    for (size_t v = 0; v < fItemOptionItems.size(); ++v) fItemOptionItems[v]->setChecked(o.Contains(TPlaylistItemOption(v)));
    const int timing = int(firstItem->GetTiming());
    if (timing >= 0 && timing < int(fTimingItems.size())) fTimingItems[size_t(timing)]->setChecked(true);
  }
  TRef<IPlaylistItem> focusedItem = GetFocusedItem();
  fMIExtraPFL->setVisible(ControlFeature(mfExtraPFL) && (rows.size() > 1 || (focusedItem && focusedItem->IsPlayable())));
  fMIExtraPFL->setText(QStr(Translate(rows.size() < 2 ? "PFL" : "Selection PFL")));
  fMIContainer->setVisible(!rows.empty());
  fMIHookContainer->setVisible(!rows.empty());
  int32_t count;
  {
    TReadScope<IBaseList> read(fPlaybackControl.get());
    count = fPlaybackControl->GetCount();
  }
  fMIPlaylistPFL->setVisible(ControlFeature(mfExtraPFL) && count > 0);
  const bool mixdown = fMixdownModule && ControlFeature(mfMixdown);
  fMIPlaylistMixdown->setVisible(mixdown && count > 0);
  fMIMixdownSelection->setVisible(mixdown && !rows.empty());
  fMIMixEditorSelection->setVisible(fMixEditorModule && !rows.empty());
  fMIMixEditorThisAndPrevious->setVisible(fMixEditorModule && GetFocusedAndPrevious()->GetCount() > 0);
  fMIMixEditorThisAndNext->setVisible(fMixEditorModule && GetFocusedAndNext()->GetCount() > 0);
  const bool runtime = ControlFeature(mfRuntimePlaylistOptions);
  fMIPlaybackControlOptions->setVisible(runtime);
  fMIPlaylistGUIOptions->setVisible(runtime);
  fMIProgressBarOptions->setVisible(runtime);
  for (auto* a : fControlOptionItems) a->setChecked(controlOptions.Contains(TPlaybackControlOption(a->data().toInt())));
  for (size_t v = 0; v < fGUIOptionItems.size(); ++v) fGUIOptionItems[v]->setChecked(fOptions.Contains(TPlaylistGUIOption(v)));
  for (size_t v = 0; v < fProgressBarOptionItems.size(); ++v)
    fProgressBarOptionItems[v]->setChecked(fProgressBarOptions.Contains(TProgressBarOption(v)));
}

void TPlaybackTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  UpdatePopupMenu();
  TPersistentListTreeView::contextMenuEvent(iEvent);
}

// ---- input ----

void TPlaybackTreeView::keyPressEvent(QKeyEvent* iEvent) {
  if (iEvent->key() == Qt::Key_Space && iEvent->modifiers() == Qt::NoModifier) {
    if (fOptions.Contains(plgoSpacebarAutomationNext)) RunGUICommand([this] { fPlaybackControl->AutomationNext(); });
    iEvent->accept();
    return;
  }
  if (iEvent->key() == Qt::Key_Escape) {
    if (fOptions.Contains(plgoEscapeAutomationStop))
      RunGUICommand([this] { fPlaybackControl->AutomationStop(); });
    else if (fOptions.Contains(plgoEscapeAutomationBreak))
      RunGUICommand([this] { fPlaybackControl->AutomationBreak(); });
    iEvent->accept();
    return;
  }
  // No other character key acts (no search by typed letters).
  if (!iEvent->text().isEmpty() && iEvent->text().at(0).isPrint() && iEvent->modifiers() == Qt::NoModifier) {
    iEvent->accept();
    return;
  }
  TPersistentListTreeView::keyPressEvent(iEvent);
}

void TPlaybackTreeView::focusInEvent(QFocusEvent* iEvent) {
  TPersistentListTreeView::focusInEvent(iEvent);
  // Selected rows change their colours (or show at all) with the focus.
  viewport()->update();
}

void TPlaybackTreeView::focusOutEvent(QFocusEvent* iEvent) {
  TPersistentListTreeView::focusOutEvent(iEvent);
  viewport()->update();
}

void TPlaybackTreeView::mousePressEvent(QMouseEvent* iEvent) {
  const QPoint pos = iEvent->position().toPoint();
  fLastMouseX = pos.x();
  fLastMouseY = pos.y();
  const QModelIndex index = indexAt(pos);
  if (index.isValid() && iEvent->button() == Qt::LeftButton) {
    TPlaylistNodeData* d = GetPlaylistNodeData(index.row());
    if (fOptions.Contains(plgoExpandContainers) && TreeButtonRect(index.row()).adjusted(-2, -2, 2, 2).contains(pos)) {
      SetExpanded(index.row(), !d->Expanded);
      iEvent->accept();
      return;
    }
    if (d && d->NodeType == TPlaylistNodeType::ntItem) {
      if (ControlFeature(mfExtraPFL) && fOptions.Contains(plgoIcons) && fOptions.Contains(plgoIconClickPFL) &&
          d->IconRect.contains(pos)) {
        TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fModel->Node(index.row())->Item);
        auto md = Supports<IPlaylistItemMetadata>(fModel->Node(index.row())->Metadata);
        const bool playing = d->InPlayer >= 0 && fPlaybackControl->GetPlayer(d->InPlayer)->GetState() == psPlaying;
        RunGUICommand([&] { ToggleEditPlaylistItemDialog(this, fInstance, item, playing, md); });
      } else if (index.column() == colLink && d->Level == 0) {
        TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fModel->Node(index.row())->Item);
        RunGUICommand([&] {
          TPlaylistItemOptions o = item->GetOptions();
          o.Contains(pioLinked) ? o.Exclude(pioLinked) : o.Include(pioLinked);
          item->SetOptions(o);
        });
        std::pair<int, int> shown{-2, -2};
        InvalidateCell(index.row(), colLink, shown);
      } else if (index.column() == colTitle && d->HasCommentButton) {
        // The box where it is drawn, with a few pixels round it for the finger.
        const QRect box = TitleCellLayout(index.row(), visualRect(index)).CommentBox;
        if (box.adjusted(-4, -4, 4, 4).contains(pos)) {
          d->CommentExpanded = !d->CommentExpanded;
          fModel->RowChanged(index.row());
          doItemsLayout();
        }
      }
    }
  }
  TPersistentListTreeView::mousePressEvent(iEvent);
}

void TPlaybackTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  const QModelIndex current = currentIndex();
  if (current.isValid() && selectionModel()->isRowSelected(current.row(), {}) && ControlFeature(mfProperties) &&
      OnEditItem)
    OnEditItem();
  iEvent->accept();
}

// ---- drag and drop ----

bool TPlaybackTreeView::CanDrop(const QMimeData* iData, QObject* iSource, int iRow) {
  // Nothing is dropped onto or into the dragged rows.
  if (iSource == this)
    for (int row = iRow; row >= 0 && row < fModel->NodeCount(); row = ParentRow(row))
      if (selectionModel()->isRowSelected(row, {})) return false;
  return TPersistentListTreeView::CanDrop(iData, iSource, iRow);
}

void TPlaybackTreeView::InsertDragData(const TRef<IBaseList>& iTarget, int32_t iIndex,
                                       const TRef<IPersistentList>& iData, Qt::KeyboardModifiers iShift) {
  TRef<IPersistentList> copy = iData->Clone(true);
  if (iShift & Qt::ShiftModifier) {
    // One container holding the dropped entries.
    TRef<IContainerPlaylistItem> container = CreateContainerFromPlaylist(fInstance, Supports<IPlaylist>(copy), true);
    if (container) {
      iTarget->Insert(iIndex, TRef<IInterface>(static_cast<IPlaylistItem*>(container.get())));
      return;
    }
  }
  iTarget->InsertList(iIndex, TRef<IBaseList>(copy.get()), true);
}

namespace {

// Appends the entries of one dropped file (or folder) to iDropped.  A file
// that cannot be read adds nothing and says why in the system log.
void GridReadDroppedFile(const TRef<IInstanceData>& iInstance, const TRef<IPlaylist>& iDropped,
                         const std::string& iFile) {
  std::error_code error;
  if (!std::filesystem::exists(iFile, error)) {
    LogTo(iInstance, lcError, FormatMessageText(Translate("Cannot insert the dropped file %s: it does not exist"), {iFile}));
    return;
  }
  const int32_t before = iDropped->GetCount();
  try {
    const int32_t added = std::filesystem::is_directory(iFile, error)
                              ? iDropped->InsertDirectory(before, iFile, TFileImportTasks::FromBits(0x7F))
                              : iDropped->InsertFile(before, iFile, TFileImportTasks::FromBits(0x7F));
    // Description files and other things without audio become no entries.
    for (int32_t i = before + added - 1; i >= before; --i)
      if (Supports<IDummyPlaylistItem>(iDropped->GetItem(i))) iDropped->Delete(i);
    if (iDropped->GetCount() == before)
      LogTo(iInstance, lcError, FormatMessageText(Translate("Cannot insert the dropped file %s: it holds no audio"), {iFile}));
  } catch (const std::exception& e) {
    while (iDropped->GetCount() > before) iDropped->Delete(iDropped->GetCount() - 1);
    LogTo(iInstance, lcError, FormatMessageText(Translate("Cannot insert the dropped file %s"), {iFile}) + ": " + e.what());
  }
}

}  // namespace

bool TPlaybackTreeView::InsertDroppedFiles(const TRef<IBaseList>& iTarget, int32_t iIndex,
                                           const std::vector<std::string>& iFiles, Qt::KeyboardModifiers iShift) {
  // The files become a playlist of their own first, in their order; the
  // others go on when one cannot be read.
  TRef<IPlaylist> dropped = CreateTemporaryPlaylist(fInstance);
  if (iFiles.size() <= DroppedFilesInline) {
    for (const std::string& file : iFiles) GridReadDroppedFile(fInstance, dropped, file);
  } else {
    // Many files: reading their durations takes long, so a worker reads
    // them while the window goes on behind a progress dialog.  Cancel
    // inserts nothing.
    bool canceled = false;
    TRef<IProgressIndicator> indicator;
    QPointer<TPlaybackTreeView> self(this);
    // Tells the owner of the dialog once it is there (the dialog is made,
    // and events run, before the indicator is handed out).
    QTimer announce;
    announce.setInterval(0);
    QObject::connect(&announce, &QTimer::timeout, this, [self, &indicator, &announce] {
      if (!indicator) return;
      announce.stop();
      if (!self || !self->OnDropProgress) return;
      if (auto* wrapper = dynamic_cast<TBaseProgressFormWrapper*>(indicator.get())) self->OnDropProgress(wrapper->GetForm());
    });
    announce.start();
    const TRef<IInstanceData> instance = fInstance;
    RunWithProgress(
        fInstance, Translate("Inserting files"), int32_t(iFiles.size()), true,
        [&](const TRef<IProgressIndicator>& iProgress) {
          for (const std::string& file : iFiles) {
            if (iProgress->WasCanceled()) {
              canceled = true;
              return;
            }
            iProgress->SetCurrentItem(file);
            GridReadDroppedFile(instance, dropped, file);
            iProgress->StepIt();
          }
        },
        &indicator);
    indicator = nullptr;
    if (canceled || !self) return false;
  }
  if (dropped->GetCount() == 0) return false;
  InsertDragData(iTarget, iIndex, TRef<IPersistentList>(dropped.get()), iShift);
  return true;
}

bool TPlaybackTreeView::Drop(const QMimeData* iData, QObject* iSource, int iRow, TDropMode iMode,
                             Qt::KeyboardModifiers iShift) {
  if (!CanDrop(iData, iSource, iRow)) return false;
  const bool fromProgram = iSource == this || dynamic_cast<IPersistentListDragSource*>(iSource) ||
                           (!fClipboardFormat.empty() && iData->hasFormat(QStr(fClipboardFormat)));
  if (fromProgram || !iData->hasUrls()) return TPersistentListTreeView::Drop(iData, iSource, iRow, iMode, iShift);
  TInsertionPoint point = GetInsertionPoint(iRow, iMode);
  if (!point.Success || !point.List) return false;
  std::vector<std::string> files;
  for (const QUrl& url : iData->urls())
    if (url.isLocalFile()) files.push_back(StdStr(url.toLocalFile()));
  if (!InsertDroppedFiles(point.List, point.Index, files, iShift)) return false;
  ItemsInserted(point.List, point.Row);
  return true;
}

}  // namespace tessaron

namespace tessaron {

void TPlaybackTreeView::PasteFromClipboard() {
  if (!fClipboardFormat.empty() && ClipboardHasFormat(fClipboardFormat))
    return TPersistentListTreeView::PasteFromClipboard();
  // A file list (from a file manager) becomes entries as a drop of the
  // same files would.
  if (!OpenAppClipboard()) {
    ShowErrorMessage(FormatMessageText(Translate("Cannot open clipboard: error %d"),
                                       {std::to_string(GetLastClipboardError())}));
    return;
  }
  DiscardAppClipboard();
  if (!ClipboardHasFiles()) return;
  const std::vector<std::string> files = GetClipboardFiles();
  TInsertionPoint point = GetCurrentInsertionPoint();
  if (files.empty() || !point.Success || !point.List) return;
  if (InsertDroppedFiles(point.List, point.Index, files, {})) ItemsInserted(point.List, point.Row);
}

}  // namespace tessaron
