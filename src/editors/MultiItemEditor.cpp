/*
 * Draws the items of a playlist as stacked waveform lanes on one shared time axis and lets the
 * mouse edit how they overlap. ComputeOffsets turns durations and cue positions into a start time
 * for each lane, and fResolution (columns per time unit) with fOffset (the first visible column)
 * maps those times to the screen. Edits, zooming and messages only clear validity flags and call
 * update(); the next paint goes through Refresh, which reloads peaks, then redraws images, where a
 * flag is cleared. Drags keep their value in the lane as a temporary position until the button is
 * released, except for cue data, which is moved directly. Messages from the playlist, its items
 * and the peak analyzers arrive through fMessageQueue, so its handle must be removed from each of
 * them before the queue goes.
 */
#include "editors/MultiItemEditor.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

#include "devices/DSPPluginList.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/GUIMessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/ConfigForms.h"
#include "gui/GUIHelpers.h"
#include "gui/Menus.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgressBar.h"
#include "gui/ProgressDialog.h"
#include "gui/PersistentListTreeView.h"
#include "editors/WaveformDisplay.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Configuration.h"
#include "interfaces/DSPPlugins.h"
#include "interfaces/Factory.h"
#include "interfaces/Messages.h"

namespace tessaron {
namespace {

// In milliseconds, as QTimer takes it, so both timers fire about 20 times a second.
constexpr int MultiEditorTimerInterval = 50;

std::string CueTypeCaption(TCuePositionType iType) {
  return Translate(TEnum<TCuePositionType>::ToCaption(iType));
}

// Where an item hands over to the next one: its duration, cut by a cue-out,
// then by the start-next (or, without one, the fade-out); each only when
// set and not before the cue-in.
double HandOverPoint(const TCuePositions& iPositions, double iDuration) {
  // With cue-in 5, duration 200, cue-out 180 and start-next 170 the result is 170. A start-next
  // that lies before the cue-in counts as missing, so the fade-out gets its turn then too.
  const double cueIn = iPositions[ptCueIn];
  double end = iDuration;
  if (iPositions[ptCueOut] > 0 && iPositions[ptCueOut] >= cueIn) end = std::min(end, iPositions[ptCueOut]);
  if (iPositions[ptStartNext] > 0 && iPositions[ptStartNext] >= cueIn)
    end = std::min(end, iPositions[ptStartNext]);
  else if (iPositions[ptFadeOut] > 0 && iPositions[ptFadeOut] >= cueIn)
    end = std::min(end, iPositions[ptFadeOut]);
  return end;
}

}  // namespace

// One playlist item with its cached peaks and picture. The caches depend on each other: new peaks
// need a new picture, while a new picture alone (focus, position line, envelope) can reuse the
// peaks.
struct TMultiWaveformEditor::TLane {
  TRef<IPlaylistItem> Item;
  // Mix time at which the item's own time 0 lies, so item time plus this value gives mix time.
  // Written by ComputeOffsets only.
  double PlaybackOffset = 0;
  TRef<IPeakAnalyzer> PeakAnalyzer;
  std::vector<float> PeakData;
  bool DataValid = false;
  // True until the analyzer has delivered all peaks for the visible range; it keeps the busy timer
  // running and the spinner visible.
  bool IncompleteData = true;
  QImage Image;
  bool ImageValid = false;
  // Item time at the left edge of the widget. It is negative when the lane begins further to the
  // right.
  double DrawOffset = 0;
  QRect DrawRect;
  // Position shown while a marker is dragged, in item time. -1 means no drag; 0 is a real value
  // and previews the marker's removal, so tests must use < 0 and not <= 0.
  double TempPosition = -1;
  TCuePositionType TempPositionType = ptCueIn;
  TEnvelopeDrag EnvelopeDrag;

  // The envelope's height above (and below) the lane's middle for a level.
  int EnvelopeHeight(float iDecibel) const {
    // In a lane 100 pixels high 0 dB gives 50 and -6 dB gives 25. Levels above 0 dB are clamped
    // and stay at the lane's edge.
    return int(std::trunc(DrawRect.height() / 2.0 * std::clamp(double(DecibelToLinear(iDecibel)), 0.0, 1.0)));
  }
  // The level of a height: 0 dB at the edge, silence at the middle line.
  float ValueOfHeight(int iY, TEnvelopeDirection iDirection) const {
    // Rows on the other side of the middle line clamp to 0 instead of mirroring, so a drag across
    // the middle stays at silence. A lane too flat to have a half returns 0 dB, which also avoids
    // dividing by zero.
    const int half = DrawRect.height() / 2;
    int d = iY - (DrawRect.top() + half);
    if (iDirection == edAbove) d = -d;
    if (half <= 0) return 0;
    return LinearToDecibel(float(std::clamp(d, 0, half)) / float(half));
  }
};

// Sets up the widget with no playlist; lanes appear only with SetPlaylist. The message queue is
// created here because SetPlaylist and LoadLaneData register its handle as observer.
TMultiWaveformEditor::TMultiWaveformEditor(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fTitleImage(std::make_unique<QImage>()) {
  fOptions = TWaveformOptions{woCurrentPositionLine, woCueData,        woCueDataLabel, woCueDataPosition, woFadeEnvelope,
                              woVolumeEnvelope,      woTimeline,       woTitles,       woScrollbar};
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking Qt sends move events only while a button is down, and HandleMove could not
  // change the cursor over a marker.
  setMouseTracking(true);
  setAcceptDrops(true);
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TMultiWaveformEditor");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  fScrollBar = new QScrollBar(Qt::Horizontal, this);
  QObject::connect(fScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
    // The bar can report the value the view already has; reloading all peaks for that would be
    // wasted work.
    if (iValue == fOffset) return;
    SetOffset(iValue);
    InvalidateAllData();
  });
  fTimeline.AdjustHeight(fSkin);
  if (TRef<IFactory> factory = ServiceOf<IFactory>(fInstance)) fEffectClasses = factory->GetClasses(IBassFileDSPPlugin::IID);
  // The position line follows the host's playback position.
  fPositionTimer = new QTimer(this);
  fPositionTimer->setInterval(MultiEditorTimerInterval);
  QObject::connect(fPositionTimer, &QTimer::timeout, this, [this] {
    // Without a host callback there is no position line to follow.
    if (!fOnGetPosition) return;
    const int x = ColumnOf(CurrentPosition());
    // Repaints only when the line reaches another pixel column. When zoomed far out, many ticks
    // fall into the same column and cost nothing.
    if (x == fLastPaintPositionX) return;
    fLastPaintPositionX = x;
    // The peaks stay valid, since only the line drawn over them has moved.
    InvalidateAllImages();
  });
  fPositionTimer->start();
  fBusyTimer = new QTimer(this);
  fBusyTimer->setInterval(MultiEditorTimerInterval);
  // Runs only while Refresh finds incomplete peaks; each tick repaints so that the spinner turns.
  QObject::connect(fBusyTimer, &QTimer::timeout, this, [this] { update(); });
  DoLayout();
}

// The order matters: FreeLanes and RemoveObserver both need the queue's handle, so the queue is
// destroyed last.
TMultiWaveformEditor::~TMultiWaveformEditor() {
  FreeLanes();
  if (fPlaylist) fPlaylist->RemoveObserver(fMessageQueue->GetHandle());
  fMessageQueue.reset();
}

// Removes the queue from each analyzer and item before dropping the lanes, so that no message for
// a lane that is gone is still requested. The layout and the offsets are left to the caller.
void TMultiWaveformEditor::FreeLanes() {
  for (auto& lane : fLanes) {
    if (lane->PeakAnalyzer) lane->PeakAnalyzer->RemoveObserver(fMessageQueue->GetHandle());
    if (lane->Item) lane->Item->RemoveObserver(fMessageQueue->GetHandle());
  }
  fLanes.clear();
}

// Replaces all lanes with one per playlist item and zooms so that the whole mix fits. It is all or
// nothing: a single item that is missing or cannot be cued leaves the editor without lanes and
// ends in an exception.
void TMultiWaveformEditor::SetPlaylist(const TRef<IPlaylist>& iPlaylist) {
  if (iPlaylist.get() == fPlaylist.get()) return;
  if (fPlaylist) fPlaylist->RemoveObserver(fMessageQueue->GetHandle());
  // Deselects while the old lanes still exist, because SetItemIndex marks the old lane for
  // redrawing; the host hears of it through fOnChange.
  SetItemIndex(-1);
  FreeLanes();
  fMouseDown = false;
  fPlaylist = iPlaylist;
  std::string error;
  if (fPlaylist) {
    fPlaylist->AddObserver(fMessageQueue->GetHandle());
    // Held over the whole loop so that the count and the items read belong together.
    TReadScope read(*fPlaylist);
    for (int32_t i = 0; i < fPlaylist->GetCount(); ++i) {
      TRef<IPlaylistItem> item = fPlaylist->GetItem(i);
      if (!item || !item->IsCueable()) {
        error = FormatMessageText(Translate("Cannot handle item %s"), {item ? item->GetTitle() : std::string()});
        break;
      }
      auto lane = std::make_unique<TLane>();
      lane->Item = item;
      item->AddObserver(fMessageQueue->GetHandle());
      fLanes.push_back(std::move(lane));
    }
  }
  if (!error.empty()) FreeLanes();
  ComputeOffsets();
  fOffset = 0;
  // A mix of length 500 in a widget 1000 pixels wide gives 2 columns per time unit. An empty mix
  // falls back to the width, as there is nothing to divide by.
  fResolution = fTotalDuration > 0 ? width() / fTotalDuration : std::max(1, width());
  DoLayout();
  UpdateScrollBar();
  fTimelineValid = fTitlesValid = false;
  update();
  // Thrown only after offsets, layout and scroll bar match the empty lane list, so the widget can
  // still paint when the caller catches it.
  if (!error.empty()) throw Exception(error);
}

// Selects a lane; an index out of range means no selection. fOnChange is called only when the
// selection really changes, so a host may set the index from its handler without looping.
void TMultiWaveformEditor::SetItemIndex(int32_t iValue) {
  if (iValue < -1 || iValue >= LaneCount()) iValue = -1;
  if (iValue == fItemIndex) return;
  // The selected lane is drawn differently when the widget has focus, so both the lane that loses
  // the selection and the one that gains it need a new picture.
  if (fItemIndex >= 0 && fItemIndex < LaneCount()) fLanes[size_t(fItemIndex)]->ImageValid = false;
  fItemIndex = iValue;
  if (fItemIndex >= 0) fLanes[size_t(fItemIndex)]->ImageValid = false;
  update();
  if (fOnChange) fOnChange(this);
}

double TMultiWaveformEditor::PlaybackOffset(int32_t iIndex) const {
  return iIndex >= 0 && iIndex < LaneCount() ? fLanes[size_t(iIndex)]->PlaybackOffset : 0;
}

int TMultiWaveformEditor::ColumnOf(double iTime) const {
  // At 2 columns per time unit and fOffset 100, time 60 lands in column 20. The clamp to half the
  // int range keeps far away times convertible and leaves callers room to add or subtract small
  // amounts without overflow.
  const double column = std::trunc(fResolution * iTime - fOffset);
  return int(std::clamp(column, double(INT_MIN / 2), double(INT_MAX / 2)));
}

// The inverse of ColumnOf up to its truncation. It divides by fResolution, so every change of the
// zoom has to keep that above zero.
double TMultiWaveformEditor::TimeOf(int iColumn) const { return (iColumn + fOffset) / fResolution; }

QRect TMultiWaveformEditor::LaneRect(int32_t iIndex) const {
  return iIndex >= 0 && iIndex < LaneCount() ? fLanes[size_t(iIndex)]->DrawRect : QRect();
}

QRect TMultiWaveformEditor::LaneWaveformRect(int32_t iIndex) const {
  if (iIndex < 0 || iIndex >= LaneCount()) return {};
  // From the offsets as they are now, also between a drag step and its paint.
  const TLane& lane = *fLanes[size_t(iIndex)];
  // QRect built from two points includes both, and the extra column keeps even a very short item
  // hittable.
  return QRect(QPoint(ColumnOf(lane.PlaybackOffset), lane.DrawRect.top()),
               QPoint(ColumnOf(lane.PlaybackOffset + lane.Item->GetDuration()) + 1, lane.DrawRect.bottom()));
}

bool TMultiWaveformEditor::IncompleteData() const {
  // Lanes whose peaks were never loaded or are due for reloading do not count here, although their
  // IncompleteData may be true.
  return std::any_of(fLanes.begin(), fLanes.end(), [](const auto& l) { return l->DataValid && l->IncompleteData; });
}

// Chains the lanes: each item starts so that its cue-in falls on the hand-over point of the one
// before. If the first item hands over at 170 and the second has cue-in 5, the second gets offset
// 165. It must run after each change of a cue position or TempPosition.
void TMultiWaveformEditor::ComputeOffsets() {
  double sum = 0;
  for (size_t i = 0; i < fLanes.size(); ++i) {
    TLane& lane = *fLanes[i];
    TRef<IPlaylistItem>& item = lane.Item;
    // A cue-in being dragged moves its item (and those after it) at once.
    TCuePositions positions{};
    for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) positions[p] = item->GetCuePosition(TCuePositionType(p));
    if (lane.TempPosition >= 0) positions[size_t(lane.TempPositionType)] = lane.TempPosition;
    // The first lane keeps its cue-in, so mix time 0 is the start of its audio and not its cue-in.
    // CurrentPosition and the fOnSetPosition calls correct for that.
    if (i > 0) sum -= positions[ptCueIn];
    if (lane.PlaybackOffset != sum) {
      lane.PlaybackOffset = sum;
      // The peaks were fetched for a range relative to the old offset. Lanes that did not move
      // keep theirs, which keeps dragging cheap.
      lane.DataValid = false;
      fTitlesValid = false;
    }
    sum += HandOverPoint(positions, item->GetDuration());
  }
  // The last item counts with its full duration, not only up to its cue-out, so that its tail can
  // be scrolled to as well.
  fTotalDuration = fLanes.empty() ? 0 : fLanes.back()->PlaybackOffset + fLanes.back()->Item->GetDuration();
  fTimelineValid = false;
}

// Clamps to the mix: when everything fits the view the offset is 0, otherwise the last column of
// the mix can still be reached. With 10 columns per time unit and a length of 500 the highest
// offset is 4999. Callers set fResolution first, as the limit depends on it.
void TMultiWaveformEditor::SetOffset(int32_t iValue) {
  if (fResolution <= 0 || width() / fResolution >= fTotalDuration)
    fOffset = 0;
  else
    fOffset = std::clamp<int32_t>(iValue, 0, int32_t(std::max(0.0, std::round(fResolution * fTotalDuration) - 1)));
}

void TMultiWaveformEditor::UpdateScrollBar() {
  // Changing range or value would emit valueChanged, whose handler changes fOffset and drops all
  // peaks. The bar only follows the view here.
  const QSignalBlocker block(fScrollBar);
  const double content = std::round(fResolution * fTotalDuration);
  // QScrollBar works with int, so a mix too wide for that gets an empty range, just like one that
  // fits.
  if (content > width() && content < double(INT_MAX)) {
    fScrollBar->setRange(0, int(content));
    fScrollBar->setPageStep(std::max(1, width()));
    fScrollBar->setSingleStep(1);
    fScrollBar->setValue(fOffset);
  } else {
    fScrollBar->setRange(0, 0);
  }
}

// Divides the height: titles on top, timeline and scroll bar at the bottom, the lanes in between
// with one separator line each. The pictures are created anew and have no defined content, hence
// the cleared flags. Peaks are left alone, so a change of width also needs InvalidateAllData, as
// in resizeEvent.
void TMultiWaveformEditor::DoLayout() {
  const int scrollHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int available = std::max(0, height() - scrollHeight);
  int timelineHeight = 0;
  fTimeline.AdjustHeight(fSkin);
  timelineHeight = fTimeline.Height();
  fTimeline.SetWidth(std::max(1, width()));
  fTimelineRect = QRect(0, std::max(0, available - timelineHeight), width(), timelineHeight);
  int shared = std::max(0, available - timelineHeight - 1);
  int top = 0;
  const QFontMetrics metrics(WaveformFont(fSkin, wfTitle));
  const int titleHeight = metrics.height() + 4;
  fTitleRect = QRect(0, 0, width(), titleHeight);
  top = titleHeight + 1;
  shared = std::max(0, shared - top);
  *fTitleImage = QImage(std::max(1, width()), std::max(1, titleHeight), QImage::Format_RGB32);
  const int n = LaneCount();
  for (int i = 0; i < n; ++i) {
    TLane& lane = *fLanes[size_t(i)];
    // The last lane takes what the division leaves over. With 100 pixels for three lanes the
    // heights are 32, 32 and 33, which with a separator line each makes 100 again.
    const int h = i < n - 1 ? shared / n - 1 : std::max(0, shared - (n - 1) * (shared / n) - 1);
    lane.DrawRect = QRect(0, top, width(), std::max(0, h));
    lane.Image = QImage(std::max(1, width()), std::max(1, h), QImage::Format_RGB32);
    lane.ImageValid = false;
    top += h + 1;
  }
  fScrollBar->setGeometry(0, height() - scrollHeight, width(), scrollHeight);
  fTimelineValid = fTitlesValid = false;
}

void TMultiWaveformEditor::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  // Scales the zoom with the width so that the view spans as much time as before: from 1000 to
  // 1500 pixels, 2 columns per time unit become 3. Without an earlier width the whole mix is
  // fitted.
  if (fLastWidth > 0 && width() > 0)
    fResolution = fResolution * width() / fLastWidth;
  else
    fResolution = fTotalDuration > 0 ? width() / fTotalDuration : std::max(1, width());
  // TimeOf and LoadLaneData divide by the resolution.
  if (fResolution <= 0) fResolution = 1;
  fLastWidth = width();
  SetOffset(fOffset);
  DoLayout();
  InvalidateAllData();
  UpdateScrollBar();
}

// For changes of zoom, scroll position or width, which alter the range or density of the peaks.
// The pictures need no flag here because LoadLaneData clears it.
void TMultiWaveformEditor::InvalidateAllData() {
  for (auto& lane : fLanes) lane->DataValid = false;
  fTimelineValid = fTitlesValid = false;
  update();
}

// For changes that leave the peaks as they are, such as focus or the position line; no analyzer is
// asked again.
void TMultiWaveformEditor::InvalidateAllImages() {
  for (auto& lane : fLanes) lane->ImageValid = false;
  fTimelineValid = fTitlesValid = false;
  update();
}

// For an item whose audio itself has changed. The analyzer still holds peaks of the old audio, so
// it is dropped and LoadLaneData creates another at the next paint; clearing DataValid alone would
// fetch the old peaks again.
void TMultiWaveformEditor::InvalidateItemData(int32_t iIndex) {
  if (iIndex < 0 || iIndex >= LaneCount()) return;
  TLane& lane = *fLanes[size_t(iIndex)];
  if (lane.PeakAnalyzer) {
    lane.PeakAnalyzer->RemoveObserver(fMessageQueue->GetHandle());
    lane.PeakAnalyzer->ClearCache();
  }
  lane.PeakAnalyzer = nullptr;
  lane.DataValid = false;
  lane.ImageValid = false;
  update();
}

void TMultiWaveformEditor::ZoomIn(int iRefPoint) {
  // The mix doubled in width must still be countable in 32-bit columns. Written as a negated
  // comparison, it also refuses a NaN.
  if (!(fResolution * fTotalDuration * 2 < 2147483646.0)) return;
  const int ref = iRefPoint < 0 ? width() / 2 : iRefPoint;
  const double t = TimeOf(ref);
  const int32_t old = fOffset;
  fResolution *= 2;
  // Keeps the time under the reference column in place. At resolution 2, offset 100 and column 50
  // the time is 75; at resolution 4 that is absolute column 300, so the offset becomes 250.
  // ColumnOf still subtracts the old offset, which is why it is added back.
  SetOffset(ColumnOf(t) + old - ref);
  UpdateScrollBar();
  InvalidateAllData();
}

void TMultiWaveformEditor::ZoomOut(int iRefPoint) {
  // Stops once the whole mix fits. The last halving may go past the exact fit, and SetOffset then
  // returns the view to 0.
  if (fTotalDuration == 0 || !(fResolution > width() / fTotalDuration)) return;
  const int ref = iRefPoint < 0 ? width() / 2 : iRefPoint;
  const double t = TimeOf(ref);
  const int32_t old = fOffset;
  fResolution /= 2;
  SetOffset(ColumnOf(t) + old - ref);
  UpdateScrollBar();
  InvalidateAllData();
}

void TMultiWaveformEditor::ZoomOutFull() {
  fResolution = fTotalDuration > 0 ? width() / fTotalDuration : std::max(1, width());
  if (fResolution <= 0) fResolution = 1;
  fOffset = 0;
  UpdateScrollBar();
  InvalidateAllData();
}

// Shows iRange of mix time from iLeft on: left 30 and range 20 at 1000 pixels give resolution 50
// and offset 1500. The offset is not clamped here, so iLeft should lie within the mix.
void TMultiWaveformEditor::ZoomTo(double iLeft, double iRange) {
  if (!(iRange > 0) || width() <= 0) return;
  fResolution = width() / iRange;
  fOffset = int32_t(std::trunc(fResolution * iLeft));
  UpdateScrollBar();
  InvalidateAllData();
}

double TMultiWaveformEditor::CurrentPosition() const {
  if (!fOnGetPosition) return -1;
  const double position = fOnGetPosition(const_cast<TMultiWaveformEditor*>(this));
  // The host counts from the first item's cue-in while the mix axis starts at the beginning of its
  // audio. With cue-in 5 the host's 60 is drawn at 65.
  return fLanes.empty() ? position : position + fLanes.front()->Item->GetCuePosition(ptCueIn);
}

// Fetches one peak per visible column and creates the lane's analyzer on first use. The analyzer
// is kept over scrolling and zooming, until InvalidateItemData drops it.
void TMultiWaveformEditor::LoadLaneData(TLane& ioLane) {
  ioLane.PeakData.assign(size_t(std::max(0, width())), 0.0f);
  if (!ioLane.PeakAnalyzer) {
    TRef<IPeakAnalyzer> analyzer;
    if (Supports<IFilePlaylistItem>(ioLane.Item) && fInstance && fInstance->GetFactory()) {
      try {
        analyzer = Supports<IPeakAnalyzer>(fInstance->GetFactory()->CreateObject(IPeakAnalyzer::IID, 0));
        if (analyzer) analyzer->Initialize(ioLane.Item);
      } catch (const std::exception&) {
        // A failing analyzer must not break painting; the lane gets the dummy below instead. Items
        // that are not files take the same way.
        analyzer = nullptr;
      }
    }
    if (!analyzer) analyzer = TRef<IPeakAnalyzer>(CreateObject<TDummyPeakAnalyzer>(fInstance).get());
    ioLane.PeakAnalyzer = analyzer;
    // Its DATA_READY message makes ProcessMessage clear DataValid, so peaks that were incomplete
    // are fetched again.
    analyzer->AddObserver(fMessageQueue->GetHandle());
  }
  // At offset 400, resolution 4 and a lane starting at 165 this is 100 - 165 = -65, so the audio
  // begins 260 columns right of the left edge.
  ioLane.DrawOffset = fOffset / fResolution - ioLane.PlaybackOffset;
  ++fPeakLoads;
  ioLane.IncompleteData = !ioLane.PeakAnalyzer->GetData(ioLane.DrawOffset, fResolution, ioLane.PeakData);
  ioLane.DataValid = true;
  ioLane.ImageValid = false;
}

// Paints into the lane's own picture, in picture coordinates and item time. The position is
// therefore shifted by the lane's offset, and any negative mix position is passed on as -1.
void TMultiWaveformEditor::DrawLane(TLane& ioLane, bool iFocused, double iCurrent) {
  QPainter painter(&ioLane.Image);
  std::vector<float> peaks = ioLane.PeakData;
  // The picture is at least one pixel wide even when the widget has no width and PeakData is
  // empty.
  peaks.resize(size_t(ioLane.Image.width()), 0.0f);
  DrawWaveform(fInstance, painter, QRect(0, 0, ioLane.Image.width(), ioLane.Image.height()), fOptions, fSkin,
               ioLane.Item, ioLane.DrawOffset, fResolution, iCurrent < 0 ? -1 : iCurrent - ioLane.PlaybackOffset,
               iFocused, ioLane.TempPosition, ioLane.TempPositionType, ioLane.EnvelopeDrag.Temp(), peaks);
  ioLane.ImageValid = true;
  ++fImageDraws;
}

// Writes the titles into one strip above the lanes, each at the column where its item starts. As
// items overlap, a title is cut where the next one begins.
void TMultiWaveformEditor::DrawTitles() {
  QImage& image = *fTitleImage;
  QPainter painter(&image);
  painter.fillRect(image.rect(), ToQColor(fSkin.GetColor(wcTitleBackground)));
  painter.setFont(WaveformFont(fSkin, wfTitle));
  painter.setPen(ToQColor(fSkin.GetColor(wcTitle)));
  const QFontMetrics metrics(painter.font());
  for (size_t i = 0; i < fLanes.size(); ++i) {
    const TLane& lane = *fLanes[i];
    const int start = ColumnOf(lane.PlaybackOffset);
    const int end = ColumnOf(lane.PlaybackOffset + lane.Item->GetDuration());
    if (end < 0 || start >= image.width()) continue;
    // An item that started left of the view keeps its title at the edge, so it stays readable
    // while scrolling.
    const int left = std::max(start, 0) + 2;
    // Leaves a gap of 4 columns to the next item's start; the last title may run to the end of the
    // strip.
    const int right = i + 1 < fLanes.size() ? ColumnOf(fLanes[i + 1]->PlaybackOffset) - 4 : image.width();
    if (right <= left) continue;
    painter.save();
    painter.setClipRect(QRect(left, 0, right - left, image.height()));
    painter.drawText(left, 1 + metrics.ascent(), QStr(lane.Item->GetTitle()));
    painter.restore();
  }
  fTitlesValid = true;
}

// Brings all caches up to date before a paint. Peaks come before pictures, since loading peaks
// invalidates the picture; the other way round a lane would show old peaks.
void TMultiWaveformEditor::Refresh() {
  const double current = CurrentPosition();
  bool incomplete = false;
  for (size_t i = 0; i < fLanes.size(); ++i) {
    TLane& lane = *fLanes[i];
    if (!lane.DataValid) LoadLaneData(lane);
    if (!lane.ImageValid) DrawLane(lane, hasFocus() && int32_t(i) == fItemIndex, current);
    incomplete = incomplete || lane.IncompleteData;
  }
  if (incomplete)
    fBusyTimer->start();
  else
    fBusyTimer->stop();
  if (!fTitlesValid) DrawTitles();
  if (!fTimelineValid) {
    if (fLanes.empty())
      fTimeline.DrawEmpty(fSkin, false);
    else
      fTimeline.DrawTimeline(fSkin, fResolution, fOffset, current, fLanes.front()->Item->GetCuePosition(ptCueIn));
    fTimelineValid = true;
  }
  // Remembers the column just drawn, so the position timer does not repaint for it again.
  fLastPaintPositionX = ColumnOf(current);
}

// Refresh works on the off-screen pictures first; after that the paint only copies them. The
// spinner is drawn on top of the copy, so turning it needs no new lane picture.
void TMultiWaveformEditor::paintEvent(QPaintEvent*) {
  Refresh();
  QPainter painter(this);
  painter.drawImage(fTitleRect.topLeft(), *fTitleImage);
  painter.setPen(Qt::black);
  painter.drawLine(0, fTitleRect.bottom() + 1, width() - 1, fTitleRect.bottom() + 1);
  if (fLanes.empty()) {
    painter.fillRect(QRect(0, fTitleRect.bottom() + 2, width(), std::max(0, fTimelineRect.top() - fTitleRect.bottom() - 2)),
                     ToQColor(fSkin.GetColor(wcInactive)));
  }
  for (const auto& lane : fLanes) {
    painter.drawImage(lane->DrawRect.topLeft(), lane->Image);
    if (lane->IncompleteData) {
      const int step = int(QDateTime::currentMSecsSinceEpoch() / 83) % 12;
      DrawBusySpinner(painter, lane->DrawRect.center(), std::max(2, lane->DrawRect.height() / 8), step);
    }
    painter.setPen(Qt::black);
    painter.drawLine(0, lane->DrawRect.bottom() + 1, width() - 1, lane->DrawRect.bottom() + 1);
  }
  if (fTimelineRect.height() > 0) painter.drawImage(fTimelineRect.topLeft(), fTimeline.Image());
}

// Finds what lies under a point, from coarse to fine: timeline, lane, then marker or envelope
// inside the lane. HitAbsolutePosition is filled in any case; HitPosition only when a lane was
// hit. A point beside the items keeps the hit's default type and index -1.
TWaveformHitInfo TMultiWaveformEditor::HitTest(int iX, int iY) {
  TWaveformHitInfo hit;
  hit.ItemIndex = -1;
  hit.HitX = iX;
  hit.HitY = iY;
  hit.HitAbsolutePosition = TimeOf(iX);
  if (fTimelineRect.contains(iX, iY)) {
    hit.HitType = htTimeline;
    return hit;
  }
  for (size_t i = 0; i < fLanes.size(); ++i)
    if (LaneWaveformRect(int32_t(i)).contains(iX, iY)) {
      hit.ItemIndex = int32_t(i);
      break;
    }
  if (hit.ItemIndex < 0) return hit;
  TLane& lane = *fLanes[size_t(hit.ItemIndex)];
  hit.HitPosition = hit.HitAbsolutePosition - lane.PlaybackOffset;
  TRef<IPlaylistItem> item = lane.Item;
  TReadScope read(*item);
  TWaveformItemGeometry geometry;
  geometry.Item = item;
  const double offset = lane.PlaybackOffset;
  // The shared hit test works in item time, so the lane's offset is added here. Taken through
  // ColumnOf, the targets match the current offsets even before the next paint.
  geometry.ColumnOf = [this, offset](double iPosition) { return ColumnOf(iPosition + offset); };
  geometry.EnvelopeHeight = [&lane](float iDecibel) { return lane.EnvelopeHeight(iDecibel); };
  geometry.Mid = lane.DrawRect.top() + lane.DrawRect.height() / 2;
  geometry.Envelope = fOptions.Contains(woVolumeEnvelope);
  geometry.CueData = true;
  if (HitTestWaveformItem(geometry, iX, iY, hit)) return hit;
  // Plain waveform is what remains when no marker, cue data or envelope was close enough.
  hit.HitType = htWaveform;
  hit.HitOffset = fOffset;
  return hit;
}

// Records the hit that the following move and release events work from; they do not look again at
// what is under the pointer. Cue and envelope drags are prepared here but change the item only on
// release.
void TMultiWaveformEditor::mousePressEvent(QMouseEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  if (iEvent->button() == Qt::RightButton) {
    // Kept for contextMenuEvent, so that the menu refers to the spot where the button went down.
    fPopupHitInfo = HitTest(at.x(), at.y());
    return;
  }
  if (iEvent->button() != Qt::LeftButton) return;
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  fHitInfo = HitTest(at.x(), at.y());
  fMouseDown = true;
  fMouseMovedWhileDown = false;
  fLastMouseX = at.x();
  fLastMouseY = at.y();
  if (fHitInfo.HitType == htNone)
    SetItemIndex(-1);
  else if (fHitInfo.ItemIndex >= 0 && fHitInfo.ItemIndex != fItemIndex)
    SetItemIndex(fHitInfo.ItemIndex);
  // Hits on the timeline or empty space have no lane to prepare.
  if (fHitInfo.ItemIndex < 0 || fHitInfo.ItemIndex >= LaneCount()) return;
  TLane& lane = *fLanes[size_t(fHitInfo.ItemIndex)];
  fPressLaneOffset = lane.PlaybackOffset;
  if (fHitInfo.HitType == htCuePosition) {
    // Set at once so that the release finds a value; a click without movement resets it to -1
    // there.
    lane.TempPosition = fHitInfo.HitPosition;
    lane.TempPositionType = fHitInfo.CuePositionType;
  } else if (fHitInfo.HitType == htEnvelope) {
    lane.EnvelopeDrag.BeginAdd(lane.Item->GetVolumeEnvelope(), fHitInfo.HitPosition,
                               lane.ValueOfHeight(at.y(), fHitInfo.EnvelopeDirection));
    // Shows the new envelope point right at the press, before any movement.
    lane.ImageValid = false;
    update();
  } else if (fHitInfo.HitType == htEnvelopePoint) {
    lane.EnvelopeDrag.BeginMove(lane.Item->GetVolumeEnvelope(), fHitInfo.EnvelopePoint);
  }
}

// Handles mouse moves and, with the last known coordinates, changes of the modifier keys. Without
// a button down it only chooses the cursor; otherwise it updates the preview of the drag that the
// press began.
void TMultiWaveformEditor::HandleMove(int iX, int iY, Qt::KeyboardModifiers iModifiers) {
  fLastMouseX = iX;
  fLastMouseY = iY;
  if (!fMouseDown) {
    const TWaveformHitInfo hit = HitTest(iX, iY);
    setCursor(hit.HitType == htCuePosition || hit.HitType == htCueData ? Qt::SplitHCursor : Qt::ArrowCursor);
    return;
  }
  // Once set the flag stays for the whole drag, so returning to the starting point still counts as
  // a move.
  if (iX != fHitInfo.HitX || iY != fHitInfo.HitY) fMouseMovedWhileDown = true;
  if (!fMouseMovedWhileDown || fHitInfo.ItemIndex < 0 || fHitInfo.ItemIndex >= LaneCount()) return;
  TLane& lane = *fLanes[size_t(fHitInfo.ItemIndex)];
  const double duration = lane.Item->GetDuration();
  switch (fHitInfo.HitType) {
    case htWaveform: {
      // The transition gesture: the item moves against the one before it.
      if (fHitInfo.ItemIndex == 0) break;
      TLane& previous = *fLanes[size_t(fHitInfo.ItemIndex - 1)];
      TRef<IPlaylistItem> prev = previous.Item;
      previous.TempPositionType = iModifiers.testFlag(Qt::ShiftModifier) ? ptFadeOut : ptStartNext;
      // The previous item's current end shifted by the distance dragged. At 4 columns per time
      // unit, 40 columns to the right move the hand-over 10 later.
      const double b = prev->GetEffectivePlaybackEnd() - (TimeOf(fHitInfo.HitX) - TimeOf(iX));
      const double prevDuration = prev->GetDuration();
      if (b <= prevDuration)
        previous.TempPosition = std::clamp(b, std::max(prev->GetCuePosition(ptCueIn), 0.001), prevDuration);
      else
        previous.TempPosition = 0;
      previous.DataValid = false;
      // Lanes from this one on move with the preview, because ComputeOffsets reads TempPosition in
      // place of the stored value.
      ComputeOffsets();
      setCursor(Qt::SplitHCursor);
      update();
      break;
    }
    case htCuePosition: {
      // Item times count from where the lane lay at the press: a dragged
      // cue-in moves its own lane, which must not move the marker again.
      const double p = lane.DrawRect.contains(iX, iY)
                           ? std::clamp(TimeOf(iX + fHitInfo.Offset) - fPressLaneOffset, 0.0, duration)
                           : 0.0;
      lane.TempPosition = p;
      lane.TempPositionType = fHitInfo.CuePositionType;
      lane.DataValid = false;
      ComputeOffsets();
      update();
      break;
    }
    case htEnvelope:
    case htEnvelopePoint: {
      const TEnvelopeDirection direction = fHitInfo.EnvelopeDirection;
      // The current offset is right here, as editing the envelope does not move any lane.
      lane.EnvelopeDrag.Move(iY, lane.DrawRect.top(), lane.DrawRect.bottom(),
                             std::clamp(TimeOf(iX + fHitInfo.Offset) - lane.PlaybackOffset, 0.0, duration),
                             [&](int iRow) { return lane.ValueOfHeight(iRow, direction); });
      lane.ImageValid = false;
      update();
      break;
    }
    case htCueData:
      // Cue data is written to its item during the drag; there is no temporary value to store on
      // release.
      if (fHitInfo.CueDataItem)
        fHitInfo.CueDataItem->SetPosition(
            std::clamp(TimeOf(iX + fHitInfo.Offset) - lane.PlaybackOffset, 0.0, duration));
      lane.ImageValid = false;
      update();
      break;
    default: break;
  }
}

void TMultiWaveformEditor::mouseMoveEvent(QMouseEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  HandleMove(at.x(), at.y(), iEvent->modifiers());
}

void TMultiWaveformEditor::keyPressEvent(QKeyEvent* iEvent) {
  QWidget::keyPressEvent(iEvent);
  // Shift switches the transition gesture at once.
  HandleMove(fLastMouseX, fLastMouseY, iEvent->modifiers());
}

// Letting go of Shift during a transition drag turns the preview back from the fade-out to the
// start-next.
void TMultiWaveformEditor::keyReleaseEvent(QKeyEvent* iEvent) {
  QWidget::keyReleaseEvent(iEvent);
  HandleMove(fLastMouseX, fLastMouseY, iEvent->modifiers());
}

// Called after the item has been changed, so the host's handler sees the finished state.
void TMultiWaveformEditor::Report(const std::string& iDescription, int32_t iIndex) {
  if (fOnAfterOperation) fOnAfterOperation(this, iDescription, iIndex);
}

// Ends the drag and stores its result in the item. Each branch clears the temporary state, stores,
// recomputes and only then reports.
void TMultiWaveformEditor::mouseReleaseEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) return;
  const bool wasDown = fMouseDown;
  fMouseDown = false;
  unsetCursor();
  // The press may have been dropped in between, for example by SetPlaylist, and fHitInfo then
  // refers to lanes that are gone.
  if (!wasDown) return;
  const int32_t index = fHitInfo.ItemIndex;
  const bool valid = index >= 0 && index < LaneCount();
  if (valid && fHitInfo.HitType == htCuePosition) {
    TLane& lane = *fLanes[size_t(index)];
    if (fMouseMovedWhileDown) {
      const TCuePositionType type = lane.TempPositionType;
      const double value = lane.TempPosition;
      // Cleared before storing: while it is set, ComputeOffsets would prefer it over the stored
      // position.
      lane.TempPosition = -1;
      lane.Item->SetCuePosition(type, value);
      lane.DataValid = false;
      fTitlesValid = false;
      ComputeOffsets();
      update();
      // Decided by the value read back from the item: 0 means that the marker is gone.
      Report(FormatMessageText(Translate(lane.Item->GetCuePosition(type) != 0 ? "Move %s" : "Delete %s"),
                               {CueTypeCaption(type)}));
    } else {
      // A click on a marker without movement changes nothing; only the preview set by the press is
      // withdrawn.
      lane.TempPosition = -1;
      lane.ImageValid = false;
      update();
    }
    return;
  }
  if (valid && (fHitInfo.HitType == htEnvelopePoint || fHitInfo.HitType == htEnvelope) &&
      fLanes[size_t(index)]->EnvelopeDrag.Temp()) {
    TLane& lane = *fLanes[size_t(index)];
    const TEnvelopeDrag::TResult result =
        lane.EnvelopeDrag.Finish(lane.Item->GetVolumeEnvelope(), fMouseMovedWhileDown);
    lane.ImageValid = false;
    update();
    switch (result) {
      case TEnvelopeDrag::erAdded: Report(Translate("Add envelope point")); break;
      case TEnvelopeDrag::erMoved: Report(Translate("Move envelope point")); break;
      case TEnvelopeDrag::erDeleted: Report(Translate("Delete envelope point")); break;
      case TEnvelopeDrag::erNone: break;
    }
    return;
  }
  if (valid && fHitInfo.HitType == htWaveform && index > 0 && fMouseMovedWhileDown) {
    TLane& previous = *fLanes[size_t(index - 1)];
    if (previous.TempPosition < 0) return;
    const TCuePositionType type = previous.TempPositionType;
    const double value = previous.TempPosition;
    previous.TempPosition = -1;
    // The drag took place on this lane, but the position belongs to the item before it. A value of
    // 0 removes it.
    previous.Item->SetCuePosition(type, value);
    previous.DataValid = false;
    fTitlesValid = false;
    ComputeOffsets();
    update();
    Report(FormatMessageText(Translate("Set %s"), {CueTypeCaption(type)}));
    return;
  }
  // The playback position is set on release and only for a click without movement. With first
  // cue-in 5, a click at mix time 65 sends 60 to the host.
  if (fHitInfo.HitType == htTimeline && !fMouseMovedWhileDown && fOnSetPosition)
    fOnSetPosition(this, fHitInfo.HitAbsolutePosition - (fLanes.empty() ? 0 : fLanes.front()->Item->GetCuePosition(ptCueIn)));
}

// Moves playback to the double-clicked spot. On a marker or cue data its exact position is used
// instead of the pointer's time, which is only as fine as a pixel column.
void TMultiWaveformEditor::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton || !fOnSetPosition) return;
  const QPoint at = iEvent->position().toPoint();
  const TWaveformHitInfo hit = HitTest(at.x(), at.y());
  const double firstCueIn = fLanes.empty() ? 0 : fLanes.front()->Item->GetCuePosition(ptCueIn);
  double t = hit.HitAbsolutePosition;
  if (hit.ItemIndex >= 0 && hit.ItemIndex < LaneCount()) {
    const TLane& lane = *fLanes[size_t(hit.ItemIndex)];
    if (hit.HitType == htCuePosition) t = lane.Item->GetCuePosition(hit.CuePositionType) + lane.PlaybackOffset;
    if (hit.HitType == htCueData && hit.CueDataItem) t = hit.CueDataItem->GetPosition() + lane.PlaybackOffset;
  }
  fOnSetPosition(this, t - firstCueIn);
}

// Overlaps an item's intro with the end of the item before it, so that the ramp falls on that
// item's end. With cue-in 2, ramp 14 and a previous end of 180 the start-next becomes 168; the
// item then lies at 166 and its ramp at 180. Nothing happens for the first lane or when the ramp
// is not set.
void TMultiWaveformEditor::ApplyRampOverlay(int32_t iIndex, TCuePositionType iRamp, const std::string& iDescription) {
  if (iIndex < 1 || iIndex >= LaneCount()) return;
  TRef<IPlaylistItem> cur = fLanes[size_t(iIndex)]->Item;
  TRef<IPlaylistItem> prev = fLanes[size_t(iIndex - 1)]->Item;
  double ramp = cur->GetCuePosition(iRamp);
  if (!(ramp > 0)) return;
  double length = std::max(0.0, ramp - cur->GetCuePosition(ptCueIn));
  double prevEnd = prev->GetCuePosition(ptCueOut);
  // A cue-out of 0 means none, so the item plays to the end of its audio.
  if (prevEnd == 0) prevEnd = prev->GetDuration();
  const double room = prevEnd - prev->GetCuePosition(ptCueIn);
  // The overlap cannot be longer than what the previous item plays. With room for 10 and an intro
  // of 12 the ramp moves from 14 to 12, which still meets the previous end.
  if (length > room) {
    ramp -= length - room;
    length = room;
  }
  prev->SetCuePosition(ptStartNext, std::clamp(prevEnd - length, 0.0, prev->GetDuration()));
  // The intro plays lower under the previous item's end and rises to full
  // level around the ramp.
  if (TRef<IEnvelope> envelope = cur->GetVolumeEnvelope()) {
    TUpdateScope update(*envelope);
    // The tags mark the points made here, so a repeated call replaces them and leaves other points
    // alone.
    for (const char* tag : {"#ramp_in#", "#ramp_fade#", "#ramp_full#"}) envelope->RemoveByTag(tag);
    envelope->AddPoint(0, -6, "#ramp_in#");
    // The level rises from -6 to 0 within half a time unit, centred on the ramp: for a ramp at 14
    // from 13.75 to 14.25.
    envelope->AddPoint(ramp - 0.25, -6, "#ramp_fade#");
    envelope->AddPoint(ramp + 0.25, 0, "#ramp_full#");
  }
  ComputeOffsets();
  InvalidateAllData();
  Report(iDescription);
}

void TMultiWaveformEditor::contextMenuEvent(QContextMenuEvent* iEvent) {
  // A menu opened without a preceding right click has no stored hit, so the event's own position
  // is tested. The stored hit is reset below so that it serves only one menu.
  const TWaveformHitInfo hit = fPopupHitInfo.HitType != htNone ? fPopupHitInfo : HitTest(iEvent->x(), iEvent->y());
  fPopupHitInfo = TWaveformHitInfo();
  QMenu menu(this);
  const struct {
    const char* Caption;
    TCuePositionType Ramp;
  } ramps[] = {{"Ramp 1 overlay", ptRamp1}, {"Ramp 2 overlay", ptRamp2}, {"Ramp 3 overlay", ptRamp3}};
  for (const auto& r : ramps) {
    QAction* action = menu.addAction(QStr(Translate(r.Caption)));
    // Mirrors the conditions under which ApplyRampOverlay does anything, so a command that would
    // have no effect is greyed out.
    const bool enabled = hit.HitType == htWaveform && hit.ItemIndex > 0 && hit.ItemIndex < LaneCount() &&
                         fLanes[size_t(hit.ItemIndex)]->Item->GetCuePosition(r.Ramp) > 0;
    action->setEnabled(enabled);
    const int32_t index = hit.ItemIndex;
    const TCuePositionType type = r.Ramp;
    const std::string caption = Translate(r.Caption);
    QObject::connect(action, &QAction::triggered, this,
                     [this, index, type, caption] { RunGUICommand([&] { ApplyRampOverlay(index, type, caption); }); });
  }
  // Effects change an entry's audio, which only an entry held in memory
  // (a recorded voice track) has of its own.
  QMenu* effects = menu.addMenu(QStr(Translate("Effects")));
  const bool onMemoryItem = hit.HitType == htWaveform && CanApplyEffects(hit.ItemIndex);
  effects->menuAction()->setVisible(onMemoryItem && !fEffectClasses.empty());
  if (onMemoryItem) {
    const int32_t index = hit.ItemIndex;
    FillClassMenu(effects, fEffectClasses, [this, index](int iClass) {
      if (iClass < 0 || size_t(iClass) >= fEffectClasses.size()) return;
      const TRef<IFactoryClass> effectClass = fEffectClasses[size_t(iClass)];
      RunGUICommand([&] { ApplyEffect(index, effectClass); });
    });
  }
  menu.exec(iEvent->globalPos());
}

// True only for a file item with a memory URL whose data is really present; ApplyEffect reads and
// replaces exactly that data.
bool TMultiWaveformEditor::CanApplyEffects(int32_t iIndex) const {
  if (iIndex < 0 || iIndex >= LaneCount()) return false;
  TRef<IFilePlaylistItem> file = fLanes[size_t(iIndex)]->Item->AsFile();
  return file && GetURLKind(file->GetFilename()) == ukMemory && file->GetRAMFileData();
}

// Lets the user configure an effect, runs it over the entry's audio in memory and replaces the
// audio with the result. Until SetRAMFileData the entry is untouched, so leaving at any earlier
// step changes at most the stored settings.
void TMultiWaveformEditor::ApplyEffect(int32_t iIndex, const TRef<IFactoryClass>& iClass) {
  if (!iClass || !CanApplyEffects(iIndex)) return;
  TRef<IFilePlaylistItem> file = fLanes[size_t(iIndex)]->Item->AsFile();
  TRef<IBassFileDSPPlugin> effect = Supports<IBassFileDSPPlugin>(iClass->CreateInstance(fInstance));
  if (!effect) return;
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  // The settings of the last run of this effect class are the starting point.
  const std::string section = "VT " + iClass->GetClassID();
  if (config) {
    TRef<IConfigValues> stored = config->ReadSectionValues("preferences", section);
    if (stored && stored->GetCount() > 0) effect->SetConfig(stored);
  }
  // Leaving the form without confirming ends here, before anything is stored.
  if (!ConfigureObjectWithForm(fInstance, TRef<IInterface>(effect.get()))) return;
  // Stored before processing starts, so the settings are remembered even when the run is
  // cancelled.
  if (config) config->WriteSectionValues("preferences", section, TRef<IStrings>(effect->GetConfig().get()));
  TRef<TBassFileDSPPluginList> chain = CreateObject<TBassFileDSPPluginList>(fInstance);
  chain->Add(TRef<IInterface>(effect.get()));
  const TRef<IFileData> audio = file->GetRAMFileData();
  const std::string description = Translate(iClass->GetClassDescription());
  TRef<IFileData> processed;
  try {
    RunWithProgress(fInstance, description, 0, true, [&](const TRef<IProgressIndicator>& iProgress) {
      processed = chain->ProcessFile(audio, iProgress);
    });
  } catch (const EAbort&) {
    // Cancelled by the user: the entry keeps its audio.
    return;
  }
  if (!processed) return;
  file->SetRAMFileData(processed);
  Report(description, iIndex);
  // The analyzer's peaks belong to the old audio, so they are dropped together with it.
  InvalidateItemData(iIndex);
  if (fOnReloadSource) fOnReloadSource(this);
}

// Zooms around the column under the pointer. A purely horizontal wheel movement has no vertical
// delta and does nothing.
void TMultiWaveformEditor::wheelEvent(QWheelEvent* iEvent) {
  iEvent->accept();
  const int x = int(iEvent->position().x());
  if (iEvent->angleDelta().y() < 0)
    ZoomOut(x);
  else if (iEvent->angleDelta().y() > 0)
    ZoomIn(x);
}

// The selected lane is highlighted only while the widget has focus, so gaining focus and losing it
// both need new pictures.
void TMultiWaveformEditor::focusInEvent(QFocusEvent* iEvent) {
  QWidget::focusInEvent(iEvent);
  InvalidateAllImages();
}

void TMultiWaveformEditor::focusOutEvent(QFocusEvent* iEvent) {
  QWidget::focusOutEvent(iEvent);
  InvalidateAllImages();
}

// Dropping: a playlist from a list view, or a cue marker onto the selected lane.

bool TMultiWaveformEditor::CueMarkerDragOver(QObject* iSource, int iX, int iY) {
  auto* source = dynamic_cast<ICueMarkerDragSource*>(iSource);
  TCuePositionType type;
  if (!source || fItemIndex < 0 || fItemIndex >= LaneCount() || !source->GetSelectedPositionType(type)) return false;
  TLane& lane = *fLanes[size_t(fItemIndex)];
  if (LaneWaveformRect(fItemIndex).contains(iX, iY)) {
    lane.TempPositionType = type;
    lane.TempPosition = std::clamp(TimeOf(iX) - lane.PlaybackOffset, 0.0, lane.Item->GetDuration());
    lane.DataValid = false;
    ComputeOffsets();
    update();
  } else {
    CueMarkerDragLeave();
  }
  return true;
}

// Withdraws the preview and moves the lanes back. The last position is kept in fLastDragPosition
// because dropEvent needs it after the preview has gone.
void TMultiWaveformEditor::CueMarkerDragLeave() {
  if (fItemIndex < 0 || fItemIndex >= LaneCount()) return;
  TLane& lane = *fLanes[size_t(fItemIndex)];
  if (lane.TempPosition < 0) return;
  fLastDragPosition = lane.TempPosition;
  lane.TempPosition = -1;
  lane.DataValid = false;
  ComputeOffsets();
  update();
}

void TMultiWaveformEditor::dragEnterEvent(QDragEnterEvent* iEvent) { dragMoveEvent(iEvent); }

void TMultiWaveformEditor::dragMoveEvent(QDragMoveEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  auto* list = dynamic_cast<IPersistentListDragSource*>(iEvent->source());
  // The playlist is tested first; through the short circuit a dragged playlist never starts a
  // marker preview.
  if ((list && fOnOpenPlaylist && list->HasDragData(IPlaylist::IID)) || CueMarkerDragOver(iEvent->source(), at.x(), at.y()))
    iEvent->acceptProposedAction();
  else
    iEvent->ignore();
}

void TMultiWaveformEditor::dragLeaveEvent(QDragLeaveEvent*) { CueMarkerDragLeave(); }

void TMultiWaveformEditor::dropEvent(QDropEvent* iEvent) {
  const QPoint at = iEvent->position().toPoint();
  if (auto* list = dynamic_cast<IPersistentListDragSource*>(iEvent->source());
      list && fOnOpenPlaylist && list->HasDragData(IPlaylist::IID)) {
    TRef<IPlaylist> playlist = Supports<IPlaylist>(list->GetDragData(IPlaylist::IID));
    iEvent->acceptProposedAction();
    if (playlist) RunGUICommand([&] { fOnOpenPlaylist(this, playlist); });
    return;
  }
  auto* source = dynamic_cast<ICueMarkerDragSource*>(iEvent->source());
  TCuePositionType type;
  // Runs the drag step once more, so that the preview matches the exact point of the drop.
  if (!source || !source->GetSelectedPositionType(type) || !CueMarkerDragOver(iEvent->source(), at.x(), at.y())) {
    iEvent->ignore();
    return;
  }
  // Clears the preview and hands its position over in fLastDragPosition, which is then stored;
  // with the preview still set ComputeOffsets would ignore the stored value.
  CueMarkerDragLeave();
  iEvent->acceptProposedAction();
  if (fItemIndex < 0 || fLastDragPosition < 0) return;
  fLanes[size_t(fItemIndex)]->Item->SetCuePosition(type, fLastDragPosition);
  ComputeOffsets();
  InvalidateAllData();
  Report(FormatMessageText(Translate("Set %s"), {CueTypeCaption(type)}));
}

// Turns messages into cleared flags and a repaint; no peaks are loaded here. A message from an
// item may mean a changed cue position, so the offsets are computed anew as well.
void TMultiWaveformEditor::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  const std::string& type = iMessage->GetMessageType();
  if (type == "PLAYLIST_ITEMCHANGE") {
    for (auto& lane : fLanes)
      if (iMessage->GetDataCount() > 0 && TObjectID(iMessage->GetData(0).AsInt64()) == lane->Item->GetObjectID())
        lane->ImageValid = false;
    fTitlesValid = false;
    // During a drag the offsets are left to HandleMove, which recomputes them for each step that
    // moves lanes.
    if (!fMouseDown) ComputeOffsets();
    UpdateScrollBar();
    update();
    return;
  }
  for (auto& lane : fLanes) {
    if (iMessage->GetSender() == lane->Item->GetObjectID()) {
      lane->ImageValid = false;
      if (!fMouseDown) ComputeOffsets();
      update();
      return;
    }
    if (type == "DATA_READY" && lane->PeakAnalyzer && iMessage->GetSender() == lane->PeakAnalyzer->GetObjectID()) {
      // More peaks are available, so the next paint asks the analyzer again; the spinner ends when
      // GetData reports the range complete.
      lane->DataValid = false;
      update();
      return;
    }
  }
}

}  // namespace tessaron
