// The waveform display: one playlist item as a waveform with its cue
// markers, cue data markers, fade ramps, volume envelope, playback position
// and a time line; the operator drags markers, zooms, scrolls and clicks to
// jump playback.  Peaks come from the first peak analyzer class of the
// factory (off the GUI thread; "DATA_READY" asks for them again), or from a
// dummy analyzer that gives full-height blocks.  The drawn waveform is kept
// in an image and redrawn only when it is invalid, so a marker drag repaints
// from the peaks already read.  The control never plays audio: the host
// answers OnGetPosition and performs OnSetPosition.  GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "framework/UpdateObject.h"
#include "editors/WaveformDrawing.h"
#include "interfaces/AudioTools.h"

class QScrollBar;
class QTimer;

namespace tessaron {

class TGUIMessageQueue;

// A control a cue marker can be dragged from onto a waveform (the marker
// list of the cue editor): it names the cue position type it offers.
class ICueMarkerDragSource {
 public:
  virtual ~ICueMarkerDragSource() = default;
  // The type of the focused row; false without one.
  virtual bool GetSelectedPositionType(TCuePositionType& oType) const = 0;
};

// Stands in when no real analyzer serves the item: every value 1.0, always
// complete.
class TDummyPeakAnalyzer : public TUpdateObject, public virtual IPeakAnalyzer {
 public:
  using TUpdateObject::TUpdateObject;
  void Initialize(const TRef<IPlaylistItem>&) override {}
  TPeakAnalyzerState GetState() override { return pasReady; }
  bool GetData(TTimeValue, double, std::vector<float>& oData) override {
    std::fill(oData.begin(), oData.end(), 1.0f);
    return true;
  }
  void SetCacheData(int32_t, int32_t, const TPeakData&) override {}
  void ClearCache() override {}
};

class TWaveformDisplay : public QWidget {
 public:
  using TSelectCueMarkerEvent = std::function<void(TWaveformDisplay* iSender, TCuePositionType iType)>;
  using TSelectCueDataItemEvent = std::function<void(TWaveformDisplay* iSender, const TRef<ICueDataItem>& iItem)>;
  using TGetTimeValueEvent = std::function<double(TWaveformDisplay* iSender)>;
  using TSetTimeValueEvent = std::function<void(TWaveformDisplay* iSender, double iValue)>;

  TWaveformDisplay(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TWaveformDisplay() override;

  const TRef<IPlaylistItem>& GetItem() const noexcept { return fItem; }
  void SetItem(const TRef<IPlaylistItem>& iItem);
  TWaveformSkin& Skin() noexcept { return fSkin; }
  TWaveformOptions GetOptions() const noexcept { return fOptions; }
  void SetOptions(TWaveformOptions iValue);
  void SetOnSelectCueMarker(TSelectCueMarkerEvent iEvent) { fOnSelectCueMarker = std::move(iEvent); }
  void SetOnSelectCueDataItem(TSelectCueDataItemEvent iEvent) { fOnSelectCueDataItem = std::move(iEvent); }
  void SetOnGetPosition(TGetTimeValueEvent iEvent) { fOnGetPosition = std::move(iEvent); }
  void SetOnSetPosition(TSetTimeValueEvent iEvent) { fOnSetPosition = std::move(iEvent); }

  // iRefPoint: the column that keeps its time; negative for the middle.
  void ZoomIn(int iRefPoint = -1);
  void ZoomOut(int iRefPoint = -1);
  void ZoomOutFull();
  void ReleasePeakAnalyzer();
  void ReloadWaveform();

  int32_t ZoomLevel() const noexcept { return fZoomLevel; }
  int32_t Offset() const noexcept { return fOffset; }
  void SetOffset(int32_t iValue);
  double Resolution() const noexcept { return fResolution; }
  // The column of a position (-1 when there is none) and back.
  int PositionToColumn(double iPosition) const;
  double ColumnToPosition(int iColumn) const;
  TWaveformHitInfo HitTest(int iX, int iY);
  const QRect& WaveformRect() const noexcept { return fWaveformRect; }
  const QRect& TimelineRect() const noexcept { return fTimelineRect; }
  bool IncompleteData() const noexcept { return fIncompleteData; }
  const TRef<IPeakAnalyzer>& PeakAnalyzer() const noexcept { return fPeakAnalyzer; }
  // How often the peaks were asked from the analyzer (a drag asks none).
  int64_t PeakLoadCount() const noexcept { return fPeakLoads; }
  // How often the waveform image was drawn.
  int64_t ImageDrawCount() const noexcept { return fImageDraws; }
  // Brings the peaks and the image up to date now (what a paint does).
  void Refresh();

  // A cue marker dragged from iSource over column iX (the drag events call
  // these with the drag's source): whether it is taken; the marker is drawn
  // at the time under the mouse.
  bool CueMarkerDragOver(QObject* iSource, int iX);
  // The drag left: the last time shown is kept for the drop.
  void CueMarkerDragLeave();
  // Sets the dragged type's cue position to the last time shown.
  bool CueMarkerDrop(QObject* iSource, int iX);
  // The time a dragged marker is shown at; -1 while none is.
  double TempPosition() const noexcept { return fTempPosition; }

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;
  void wheelEvent(QWheelEvent* iEvent) override;
  void focusInEvent(QFocusEvent* iEvent) override;
  void focusOutEvent(QFocusEvent* iEvent) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  void LoadPeakData();
  void DrawImage();
  void UpdateScrollBar();
  void DoLayout();
  void InvalidateData();
  void InvalidateImage();
  double CurrentPosition() const;
  // The level of a height in the waveform: 0 dB at the edge, silence at the
  // centre line, mirrored below it.
  float ValueOfHeight(int iY, TEnvelopeDirection iDirection) const;
  int EnvelopeHeight(float iDecibel) const;

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TRef<IPlaylistItem> fItem;
  TRef<IPeakAnalyzer> fPeakAnalyzer;
  bool fAnalyzerObserved = false;
  std::vector<float> fPeakData;
  int32_t fZoomLevel = 1;
  int32_t fOffset = 0;
  double fOffsetTV = 0;
  double fResolution = 0;
  int fLastPaintPositionX = -1;
  TWaveformHitInfo fHitInfo;
  bool fMouseMovedWhileDown = false;
  bool fMouseDown = false;
  bool fIncompleteData = false;
  QImage* fImage = nullptr;
  TWaveformTimelineBitmap fTimelineImage;
  QRect fWaveformRect;
  QRect fTimelineRect;
  TWaveformOptions fOptions = DefaultWaveformOptions;
  TWaveformSkin fSkin;
  bool fDataValid = false;
  bool fImageValid = false;
  double fTempPosition = -1;
  TCuePositionType fTempPositionType = ptCueIn;
  double fLastDragPosition = -1;
  TEnvelopeDrag fEnvelopeDrag;
  QScrollBar* fScrollBar = nullptr;
  QTimer* fPositionTimer = nullptr;
  QTimer* fBusyTimer = nullptr;
  int64_t fPeakLoads = 0;
  int64_t fImageDraws = 0;
  TSelectCueMarkerEvent fOnSelectCueMarker;
  TSelectCueDataItemEvent fOnSelectCueDataItem;
  TGetTimeValueEvent fOnGetPosition;
  TSetTimeValueEvent fOnSetPosition;
};

}  // namespace tessaron
