/*
 * Shows a playlist item's waveform with timeline, position line, markers and volume envelope, and
 * lets the mouse zoom, scroll and edit them. Painting is lazy and has two stages: stale peaks are
 * loaded first, then the image is drawn from them, and both results are kept until something
 * invalidates them. Changes of item, zoom, offset or width drop the peaks, while changes to
 * markers, envelope, focus or playback position drop only the image. A mouse press stores what was
 * hit, and the following moves and the release act on that stored hit. Messages from the item and
 * the peak analyzer arrive through one message queue.
 */
#include "editors/WaveformDisplay.h"

#include <QDateTime>
#include <QDropEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "gui/ProgressBar.h"
#include "interfaces/Factory.h"

namespace tessaron {
namespace {

// Zoom doubles from 1, so this limit is reached after 12 steps. It also bounds zoom times width,
// which is calculated in 32-bit integers.
constexpr int32_t MaxZoomLevel = 4096;
// Milliseconds between ticks of both timers, so at most 20 timed redraws a second.
constexpr int RedrawInterval = 50;

}  // namespace

TWaveformDisplay::TWaveformDisplay(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fImage(new QImage()) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAcceptDrops(true);
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TWaveformDisplay");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
  fScrollBar = new QScrollBar(Qt::Horizontal, this);
  // UpdateScrollBar blocks this signal, so the handler sees the user's scrolling. The peaks cover
  // just the visible columns, hence a new offset needs new data and not only a new image.
  QObject::connect(fScrollBar, &QScrollBar::valueChanged, this, [this](int iValue) {
    if (iValue == fOffset) return;
    fOffset = iValue;
    InvalidateData();
  });
  fTimelineImage.AdjustHeight(fSkin);
  // The position line follows the host's playback position, while there is
  // an item to show it on.
  fPositionTimer = new QTimer(this);
  fPositionTimer->setInterval(RedrawInterval);
  // Redraws only when the line reaches another column. A 600 s item on 1200 columns moves 2
  // columns a second, so about 18 of the 20 ticks cost no drawing.
  QObject::connect(fPositionTimer, &QTimer::timeout, this, [this] {
    if (fOnGetPosition && PositionToColumn(CurrentPosition()) != fLastPaintPositionX) InvalidateImage();
  });
  fBusyTimer = new QTimer(this);
  fBusyTimer->setInterval(RedrawInterval);
  // A plain update is enough: the spinner is painted over a copy in paintEvent, and the cached
  // image stays valid.
  QObject::connect(fBusyTimer, &QTimer::timeout, this, [this] { update(); });
  DoLayout();
}

// Both observers are removed by the queue's handle, so the queue must outlive these two steps.
TWaveformDisplay::~TWaveformDisplay() {
  if (fItem) fItem->RemoveObserver(fMessageQueue->GetHandle());
  ReleasePeakAnalyzer();
  fMessageQueue.reset();
  delete fImage;
}

void TWaveformDisplay::SetItem(const TRef<IPlaylistItem>& iItem) {
  // Setting the same item again keeps zoom and offset and loads nothing; ReloadWaveform is the way
  // to fetch its peaks anew.
  if (iItem.get() == fItem.get()) return;
  if (fItem) fItem->RemoveObserver(fMessageQueue->GetHandle());
  ReleasePeakAnalyzer();
  fBusyTimer->stop();
  fHitInfo = TWaveformHitInfo();
  fMouseMovedWhileDown = false;
  fPeakData.assign(size_t(std::max(0, width())), 0.0f);
  fItem = iItem;
  if (fItem) fItem->AddObserver(fMessageQueue->GetHandle());
  if (fItem)
    fPositionTimer->start();
  else
    fPositionTimer->stop();
  fOffset = 0;
  fZoomLevel = 1;
  UpdateScrollBar();
  InvalidateData();
}

// Scroll bar and timeline take their height from the waveform, so the layout is redone. The peaks
// are per column and do not depend on height, so they are kept.
void TWaveformDisplay::SetOptions(TWaveformOptions iValue) {
  if (iValue == fOptions) return;
  fOptions = iValue;
  UpdateScrollBar();
  DoLayout();
  InvalidateImage();
}

void TWaveformDisplay::ReleasePeakAnalyzer() {
  // The flag separates an analyzer that was registered with the queue from the dummy LoadPeakData
  // sets for an empty display, which is not observed.
  if (fPeakAnalyzer && fAnalyzerObserved) fPeakAnalyzer->RemoveObserver(fMessageQueue->GetHandle());
  fAnalyzerObserved = false;
  fPeakAnalyzer = nullptr;
}

void TWaveformDisplay::ReloadWaveform() {
  if (!fItem) return;
  // The cache has to be cleared while the analyzer is still held. The next paint then creates a
  // new one in LoadPeakData.
  if (fPeakAnalyzer) fPeakAnalyzer->ClearCache();
  ReleasePeakAnalyzer();
  InvalidateData();
}

// Returns the column relative to the widget's left edge, which may lie outside the visible range.
// With width 1000, zoom 4, offset 500 and 200 s, position 50 gives 1000 * 4 * 50 / 200 - 500 =
// 500. Without an item or a duration, or past the end, the result is -1.
int TWaveformDisplay::PositionToColumn(double iPosition) const {
  if (!fItem) return -1;
  const double duration = fItem->GetDuration();
  if (duration <= 0 || iPosition > duration) return -1;
  return int(std::trunc(double(width()) * fZoomLevel * iPosition / duration - fOffset));
}

// The inverse of PositionToColumn: column 500 in the same example gives 200 * 1000 / 4000 = 50 s.
// The result is not limited to the item, so callers that store it clamp it first.
double TWaveformDisplay::ColumnToPosition(int iColumn) const {
  if (!fItem || width() <= 0) return 0;
  return fItem->GetDuration() * (iColumn + fOffset) / (double(width()) * fZoomLevel);
}

void TWaveformDisplay::SetOffset(int32_t iValue) {
  // The same bound as the scroll bar's range in UpdateScrollBar; the two must agree, or bar and
  // offset would drift apart. Width 1000 at zoom 4 allows 0 to 2999.
  const int32_t maximum = std::max(0, (fZoomLevel - 1) * width() - 1);
  fOffset = fZoomLevel == 1 ? 0 : std::clamp(iValue, 0, maximum);
}

void TWaveformDisplay::ZoomIn(int iRefPoint) {
  if (!fItem || fZoomLevel >= MaxZoomLevel) return;
  // A negative reference means the middle of the widget. Clamping the others keeps the reference
  // position within the visible part of the item.
  const int ref = iRefPoint < 0 ? width() / 2 : std::clamp(iRefPoint, 0, std::max(0, width() - 1));
  const double p = ColumnToPosition(ref);
  const int32_t oldOffset = fOffset;
  fZoomLevel *= 2;
  // Keeps the time under the reference column in place. PositionToColumn still subtracts the old
  // offset, so it is added back. Width 1000, 200 s, zoom 2, offset 500 and column 250 mean 75 s;
  // at zoom 4 that is column 1500 of the whole item, and the offset becomes 1250.
  SetOffset(PositionToColumn(p) + oldOffset - ref);
  UpdateScrollBar();
  InvalidateData();
}

void TWaveformDisplay::ZoomOut(int iRefPoint) {
  if (!fItem || fZoomLevel <= 1) return;
  const int ref = iRefPoint < 0 ? width() / 2 : std::clamp(iRefPoint, 0, std::max(0, width() - 1));
  const double p = ColumnToPosition(ref);
  fZoomLevel /= 2;
  // The column of p from the start of the whole item, less the reference.
  fOffset = 0;
  // Undoes the ZoomIn example: 75 s at zoom 2 is column 750, less 250 gives offset 500. Near the
  // ends SetOffset clamps, and the reference position then shifts on screen.
  SetOffset(PositionToColumn(p) - ref);
  UpdateScrollBar();
  InvalidateData();
}

void TWaveformDisplay::ZoomOutFull() {
  if (!fItem || fZoomLevel == 1) return;
  fZoomLevel = 1;
  fOffset = 0;
  UpdateScrollBar();
  InvalidateData();
}

void TWaveformDisplay::UpdateScrollBar() {
  fScrollBar->setVisible(fOptions.Contains(woScrollbar));
  // A narrower range can make the bar change its value by itself. Unblocked, that signal would
  // overwrite fOffset before setValue below could apply it.
  const QSignalBlocker block(fScrollBar);
  if (fItem && fZoomLevel > 1) {
    fScrollBar->setRange(0, std::max(0, (fZoomLevel - 1) * width() - 1));
    fScrollBar->setPageStep(width());
    fScrollBar->setSingleStep(1);
    fScrollBar->setValue(fOffset);
  } else {
    fScrollBar->setRange(0, 0);
  }
}

// Stacks waveform, timeline and scroll bar from top to bottom; the waveform gets the height the
// other two leave.
void TWaveformDisplay::DoLayout() {
  const int scrollHeight = fOptions.Contains(woScrollbar) ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  int imageHeight = std::max(0, height() - scrollHeight);
  int timelineHeight = 0;
  if (fOptions.Contains(woTimeline)) {
    fTimelineImage.AdjustHeight(fSkin);
    timelineHeight = fTimelineImage.Height();
  }
  imageHeight = std::max(0, imageHeight - timelineHeight);
  fTimelineImage.SetWidth(width());
  fWaveformRect = QRect(0, 0, width(), imageHeight);
  fTimelineRect = QRect(0, imageHeight, width(), timelineHeight);
  // Allocates only when the size changed, since each peak load passes through here. The minimum of
  // one pixel keeps the image non-null, as a QPainter cannot paint on a null image.
  if (fImage->width() != std::max(1, width()) || fImage->height() != std::max(1, imageHeight))
    *fImage = QImage(std::max(1, width()), std::max(1, imageHeight), QImage::Format_RGB32);
  fScrollBar->setGeometry(0, height() - scrollHeight, width(), scrollHeight);
  fImageValid = false;
}

void TWaveformDisplay::resizeEvent(QResizeEvent* iEvent) {
  QWidget::resizeEvent(iEvent);
  // The largest offset depends on the width: at zoom 4, going from 1000 to 500 columns lowers it
  // from 2999 to 1499.
  SetOffset(fOffset);
  UpdateScrollBar();
  DoLayout();
  InvalidateData();
}

void TWaveformDisplay::InvalidateData() {
  // The image flag need not be cleared here, because LoadPeakData ends in DoLayout, which clears
  // it.
  fDataValid = false;
  update();
}

void TWaveformDisplay::InvalidateImage() {
  fImageValid = false;
  update();
}

double TWaveformDisplay::CurrentPosition() const { return fOnGetPosition ? fOnGetPosition(const_cast<TWaveformDisplay*>(this)) : -1; }

void TWaveformDisplay::LoadPeakData() {
  fPeakData.assign(size_t(std::max(0, width())), 0.0f);
  const double duration = fItem ? fItem->GetDuration() : 0;
  if (fItem && width() >= 1 && duration > 0) {
    // The analyzer is kept between loads, so scrolling and zooming ask the same one again.
    if (!fPeakAnalyzer) {
      TRef<IPeakAnalyzer> analyzer;
      if (Supports<IFilePlaylistItem>(fItem) && fInstance && fInstance->GetFactory()) {
        try {
          analyzer = Supports<IPeakAnalyzer>(fInstance->GetFactory()->CreateObject(IPeakAnalyzer::IID, 0));
          if (analyzer) analyzer->Initialize(fItem);
        } catch (const std::exception&) {
          analyzer = nullptr;
        }
      }
      // Items that are not files, a missing factory and a failed Initialize all end here, so
      // GetData below always has an object to work on.
      if (!analyzer) analyzer = TRef<IPeakAnalyzer>(CreateObject<TDummyPeakAnalyzer>(fInstance).get());
      fPeakAnalyzer = analyzer;
      fPeakAnalyzer->AddObserver(fMessageQueue->GetHandle());
      fAnalyzerObserved = true;
    }
    // Start time of the first visible column and columns per second. Width 1000, zoom 4, offset
    // 500 and 200 s give 25 s and 20 columns a second.
    fOffsetTV = duration * fOffset / (double(width()) * fZoomLevel);
    fResolution = double(width()) * fZoomLevel / duration;
    ++fPeakLoads;
    // False means the peaks are still incomplete: what is there gets drawn under the spinner until
    // a DATA_READY message triggers another load.
    fIncompleteData = !fPeakAnalyzer->GetData(fOffsetTV, fResolution, fPeakData);
  } else {
    fIncompleteData = false;
    ReleasePeakAnalyzer();
    fPeakAnalyzer = TRef<IPeakAnalyzer>(CreateObject<TDummyPeakAnalyzer>(fInstance).get());
  }
  if (fIncompleteData)
    fBusyTimer->start();
  else
    fBusyTimer->stop();
  fDataValid = true;
  DoLayout();
}

void TWaveformDisplay::DrawImage() {
  const double current = CurrentPosition();
  if (fOptions.Contains(woTimeline)) {
    if (!fItem || !fItem->IsCueable() || fItem->GetDuration() <= 0)
      fTimelineImage.DrawEmpty(fSkin, false);
    else
      fTimelineImage.DrawTimeline(fSkin, fResolution, fOffset, fOptions.Contains(woCurrentPositionLine) ? current : -1, 0);
  }
  QPainter painter(fImage);
  std::vector<float> peaks = fPeakData;
  // For a widget of width 0 the peaks are empty while the image still has one column.
  peaks.resize(size_t(fImage->width()), 0.0f);
  DrawWaveform(fInstance, painter, QRect(0, 0, fImage->width(), fImage->height()), fOptions, fSkin, fItem, fOffsetTV,
               fResolution, current, hasFocus(), fTempPosition, fTempPositionType, fEnvelopeDrag.Temp(), peaks);
  // Remembered for the position timer, which compares against it to decide whether to redraw.
  fLastPaintPositionX = PositionToColumn(current);
  fImageValid = true;
  ++fImageDraws;
}

void TWaveformDisplay::Refresh() {
  // Loading must come first: it invalidates the image, so the second check then draws the new
  // peaks.
  if (!fDataValid) LoadPeakData();
  if (!fImageValid) DrawImage();
}

void TWaveformDisplay::paintEvent(QPaintEvent*) {
  Refresh();
  QPainter painter(this);
  if (fIncompleteData) {
    QImage buffer = *fImage;
    QPainter busy(&buffer);
    // Taken from the clock, not from a paint count, so extra paints do not speed it up: 1.5 turns
    // a second in 12 steps. One second into the cycle, 1.5 leaves 0.5, which is step 6.
    const int step = int(std::trunc(std::fmod(QDateTime::currentMSecsSinceEpoch() / 1000.0 * 1.5, 1.0) * 12)) % 12;
    DrawBusySpinner(busy, buffer.rect().center(), buffer.height() / 8, step);
    busy.end();
    painter.drawImage(0, 0, buffer);
  } else {
    painter.drawImage(0, 0, *fImage);
  }
  if (fTimelineRect.height() >= 1) painter.drawImage(fTimelineRect.topLeft(), fTimelineImage.Image());
}

// Tests in order of priority: timeline, then markers and envelope, then the bare waveform. Items
// that are not cueable or have no duration give an untouched hit.
TWaveformHitInfo TWaveformDisplay::HitTest(int iX, int iY) {
  TWaveformHitInfo hit;
  if (!fItem || !fItem->IsCueable() || fItem->GetDuration() == 0) return hit;
  hit.HitX = iX;
  hit.HitY = iY;
  hit.HitPosition = ColumnToPosition(iX);
  if (fTimelineRect.contains(iX, iY)) {
    hit.HitType = htTimeline;
    return hit;
  }
  if (!fWaveformRect.contains(iX, iY)) return hit;
  TWaveformItemGeometry geometry;
  geometry.Item = fItem;
  geometry.ColumnOf = [this](double iPosition) { return PositionToColumn(iPosition); };
  geometry.EnvelopeHeight = [this](float iDecibel) { return EnvelopeHeight(iDecibel); };
  geometry.Mid = fWaveformRect.top() + fWaveformRect.height() / 2;
  geometry.Envelope = fOptions.Contains(woVolumeEnvelope);
  geometry.CueData = fOptions.Contains(woCueData);
  if (HitTestWaveformItem(geometry, iX, iY, hit)) return hit;
  hit.HitType = htWaveform;
  hit.HitOffset = fOffset;
  return hit;
}

void TWaveformDisplay::mousePressEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton) return;
  const bool readOnly = fOptions.Contains(woReadOnly);
  if (readOnly && !fOptions.Contains(woMouseNavigation)) return;
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  const QPoint at = iEvent->position().toPoint();
  fHitInfo = HitTest(at.x(), at.y());
  fMouseDown = true;
  fMouseMovedWhileDown = false;
  if (readOnly) return;
  if (fHitInfo.HitType == htCuePosition) {
    // Without live update the item stays unchanged during the drag; the temporary position is
    // drawn instead and written on release.
    if (!fOptions.Contains(woLiveUpdate)) {
      fTempPosition = fItem->GetCuePosition(fHitInfo.CuePositionType);
      fTempPositionType = fHitInfo.CuePositionType;
    }
    if (fOnSelectCueMarker) fOnSelectCueMarker(this, fHitInfo.CuePositionType);
  } else if (fHitInfo.HitType == htCueData) {
    if (fOnSelectCueDataItem) fOnSelectCueDataItem(this, fHitInfo.CueDataItem);
  } else if (fHitInfo.HitType == htEnvelope) {
    fEnvelopeDrag.BeginAdd(fItem->GetVolumeEnvelope(), fHitInfo.HitPosition,
                           ValueOfHeight(at.y(), fHitInfo.EnvelopeDirection));
    InvalidateImage();
  } else if (fHitInfo.HitType == htEnvelopePoint) {
    fEnvelopeDrag.BeginMove(fItem->GetVolumeEnvelope(), fHitInfo.EnvelopePoint);
  }
}

void TWaveformDisplay::mouseMoveEvent(QMouseEvent* iEvent) {
  if (fOptions.Contains(woReadOnly)) return;
  const QPoint at = iEvent->position().toPoint();
  if (!fMouseDown) {
    const TWaveformHitInfo hit = HitTest(at.x(), at.y());
    setCursor(hit.HitType == htCuePosition || hit.HitType == htCueData ? Qt::SplitHCursor : Qt::ArrowCursor);
    return;
  }
  // Once set, the flag stays set until the next press, so returning to the starting point still
  // counts as a drag and not as a click.
  if (at.x() != fHitInfo.HitX || at.y() != fHitInfo.HitY) fMouseMovedWhileDown = true;
  if (!fMouseMovedWhileDown) return;
  const double duration = fItem ? fItem->GetDuration() : 0;
  switch (fHitInfo.HitType) {
    case htWaveform:
      if (fOptions.Contains(woMouseNavigation)) {
        // Keeps the grabbed time under the pointer. Pressed at column 300 with offset 500, it is
        // column 800 of the whole item; dragged to 200, the offset becomes 600.
        SetOffset(PositionToColumn(fHitInfo.HitPosition) + fOffset - at.x());
        UpdateScrollBar();
        InvalidateData();
      }
      break;
    case htCuePosition: {
      // Dragged out of the waveform, the marker is cleared.
      const double p = fWaveformRect.contains(at)
                           ? std::clamp(ColumnToPosition(at.x() + fHitInfo.Offset), 0.0, duration)
                           : 0.0;
      if (fOptions.Contains(woLiveUpdate)) {
        fItem->SetCuePosition(fHitInfo.CuePositionType, p);
      } else {
        fTempPosition = p;
        fTempPositionType = fHitInfo.CuePositionType;
        // The peaks stay: only the image is drawn again.
        InvalidateImage();
      }
      break;
    }
    case htEnvelope:
    case htEnvelopePoint: {
      const int column = std::clamp(at.x() + fHitInfo.Offset, 0, std::max(0, width() - 1));
      // The direction stays that of the press, so a drag across the middle line stops at the
      // lowest level and does not jump to the other half.
      const TEnvelopeDirection direction = fHitInfo.EnvelopeDirection;
      fEnvelopeDrag.Move(at.y(), fWaveformRect.top(), fWaveformRect.top() + fWaveformRect.height() - 1,
                         std::clamp(ColumnToPosition(column), 0.0, duration),
                         [&](int iRow) { return ValueOfHeight(iRow, direction); });
      InvalidateImage();
      break;
    }
    case htCueData:
      if (fHitInfo.CueDataItem)
        fHitInfo.CueDataItem->SetPosition(std::clamp(ColumnToPosition(at.x() + fHitInfo.Offset), 0.0, duration));
      update();
      break;
    default: break;
  }
}

void TWaveformDisplay::mouseReleaseEvent(QMouseEvent* iEvent) {
  if (iEvent->button() != Qt::LeftButton || fOptions.Contains(woReadOnly)) {
    fMouseDown = false;
    return;
  }
  fMouseDown = false;
  unsetCursor();
  if ((fHitInfo.HitType == htEnvelopePoint || fHitInfo.HitType == htEnvelope) && fEnvelopeDrag.Temp()) {
    fEnvelopeDrag.Finish(fItem->GetVolumeEnvelope(), fMouseMovedWhileDown);
    InvalidateImage();
    return;
  }
  if (fHitInfo.HitType == htCuePosition && fMouseMovedWhileDown) {
    if (!fOptions.Contains(woLiveUpdate)) {
      // Writes the previewed position into the item; -1 then ends the preview.
      fItem->SetCuePosition(fHitInfo.CuePositionType, fTempPosition);
      fTempPosition = -1;
      InvalidateImage();
    }
    if (fOptions.Contains(woCueDataTest) && fOnSetPosition)
      fOnSetPosition(this, fItem->GetCuePosition(fHitInfo.CuePositionType));
    return;
  }
  if (!fMouseMovedWhileDown) {
    if (fHitInfo.HitType == htCuePosition) {
      fTempPosition = -1;
      InvalidateImage();
    }
    if (fOnSetPosition) {
      // A click asks the host to seek. On a marker it goes to the marker's exact position, not to
      // that of the clicked column.
      switch (fHitInfo.HitType) {
        case htWaveform:
        case htTimeline: fOnSetPosition(this, fHitInfo.HitPosition); break;
        case htCuePosition: fOnSetPosition(this, fItem->GetCuePosition(fHitInfo.CuePositionType)); break;
        case htCueData:
          if (fHitInfo.CueDataItem) fOnSetPosition(this, fHitInfo.CueDataItem->GetPosition());
          break;
        default: break;
      }
    }
  }
}

// Dropped cue markers

bool TWaveformDisplay::CueMarkerDragOver(QObject* iSource, int iX) {
  // The source is null for drags from another application, and the cast then fails, so such drags
  // are refused.
  auto* source = dynamic_cast<ICueMarkerDragSource*>(iSource);
  TCuePositionType type;
  if (!fItem || fOptions.Contains(woReadOnly) || !source || !source->GetSelectedPositionType(type)) return false;
  fTempPositionType = type;
  fTempPosition = std::clamp(ColumnToPosition(iX), 0.0, std::max(0.0, fItem->GetDuration()));
  fLastDragPosition = fTempPosition;
  InvalidateImage();
  return true;
}

void TWaveformDisplay::CueMarkerDragLeave() {
  // Keeps the position before the preview is cleared, because CueMarkerDrop reads it afterwards.
  if (fTempPosition >= 0) fLastDragPosition = fTempPosition;
  fTempPosition = -1;
  InvalidateImage();
}

bool TWaveformDisplay::CueMarkerDrop(QObject* iSource, int iX) {
  // Runs the drag-over step once more so that the position is that of the drop itself and the same
  // refusals apply.
  if (!CueMarkerDragOver(iSource, iX)) return false;
  CueMarkerDragLeave();
  fItem->SetCuePosition(fTempPositionType, fLastDragPosition);
  if (fOptions.Contains(woCueDataTest) && fOnSetPosition) fOnSetPosition(this, fLastDragPosition);
  return true;
}

void TWaveformDisplay::dragEnterEvent(QDragEnterEvent* iEvent) {
  if (CueMarkerDragOver(iEvent->source(), int(iEvent->position().x())))
    iEvent->acceptProposedAction();
  else
    iEvent->ignore();
}

void TWaveformDisplay::dragMoveEvent(QDragMoveEvent* iEvent) {
  if (CueMarkerDragOver(iEvent->source(), int(iEvent->position().x())))
    iEvent->acceptProposedAction();
  else
    iEvent->ignore();
}

void TWaveformDisplay::dragLeaveEvent(QDragLeaveEvent*) { CueMarkerDragLeave(); }

void TWaveformDisplay::dropEvent(QDropEvent* iEvent) {
  if (CueMarkerDrop(iEvent->source(), int(iEvent->position().x())))
    iEvent->acceptProposedAction();
  else
    iEvent->ignore();
}

int TWaveformDisplay::EnvelopeHeight(float iDecibel) const {
  // The linear gain scales half the height, measured from the middle. With 200 rows, 0 dB reaches
  // 100 rows, and louder values are cut off there.
  return int(std::trunc(fWaveformRect.height() / 2.0 * std::clamp(double(DecibelToLinear(iDecibel)), 0.0, 1.0)));
}

float TWaveformDisplay::ValueOfHeight(int iY, TEnvelopeDirection iDirection) const {
  const int half = fWaveformRect.height() / 2;
  const int mid = fWaveformRect.top() + half;
  int d = iY - mid;
  // Makes the distance positive on the side the envelope was grabbed. With 200 rows from the top,
  // row 50 above the middle gives 50 / 100, a gain of 0.5; rows beyond the middle count as 0.
  if (iDirection == edAbove) d = -d;
  if (half <= 0) return 0;
  return LinearToDecibel(float(std::clamp(d, 0, half)) / float(half));
}

void TWaveformDisplay::wheelEvent(QWheelEvent* iEvent) {
  // Accepted even when navigation is off, so the wheel does not scroll a surrounding widget.
  iEvent->accept();
  if (!fOptions.Contains(woMouseNavigation)) return;
  const int x = int(iEvent->position().x());
  if (iEvent->angleDelta().y() < 0)
    ZoomOut(x);
  else if (iEvent->angleDelta().y() > 0)
    ZoomIn(x);
}

void TWaveformDisplay::focusInEvent(QFocusEvent* iEvent) {
  QWidget::focusInEvent(iEvent);
  // The focus state is drawn into the image, so a change of focus needs a new image but no new
  // peaks.
  InvalidateImage();
}

void TWaveformDisplay::focusOutEvent(QFocusEvent* iEvent) {
  QWidget::focusOutEvent(iEvent);
  InvalidateImage();
}

void TWaveformDisplay::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  if (fItem && iMessage->GetSender() == fItem->GetObjectID()) {
    // A change in the item redraws markers and envelope from the peaks already loaded.
    InvalidateImage();
    return;
  }
  if (iMessage->GetMessageType() == "DATA_READY") InvalidateData();
}

}  // namespace tessaron
