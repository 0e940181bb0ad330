// The multi-item waveform editor: consecutive items of a playlist on one
// common time line, one lane per item, each lane shifted so that an item's
// cue-in lies where the previous item hands over to it (its start-next,
// else its fade-out, cue-out or end).  Dragging an item's waveform sideways
// moves the previous item's start-next point (with Shift its fade-out);
// markers are dragged as in the single waveform display and written on
// release; a ramp of the next item can be laid over the previous one's end.
//
// The control plays nothing and keeps no undo history: every finished edit
// is reported through OnAfterOperation, and hosts build undo on that.  The
// host's position counts from the first item's cue-in.  Peaks come from the
// items' peak analyzers (the peak cache behind them); a drag only moves
// lanes, so it redraws images from the peaks already read.  GUI thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editors/WaveformDrawing.h"
#include "interfaces/Factory.h"
#include "interfaces/Playlist.h"

class QScrollBar;
class QTimer;

namespace tessaron {

class TGUIMessageQueue;

class TMultiWaveformEditor : public QWidget {
 public:
  using TNotifyEvent = std::function<void(TMultiWaveformEditor* iSender)>;
  using TPlaylistEvent = std::function<void(TMultiWaveformEditor* iSender, const TRef<IPlaylist>& iPlaylist)>;
  using TGetTimeValueEvent = std::function<double(TMultiWaveformEditor* iSender)>;
  using TSetTimeValueEvent = std::function<void(TMultiWaveformEditor* iSender, double iValue)>;
  // iIndex: the entry whose audio data the edit changed, -1 for none.
  using TAfterOperationEvent =
      std::function<void(TMultiWaveformEditor* iSender, const std::string& iDescription, int32_t iIndex)>;

  TMultiWaveformEditor(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TMultiWaveformEditor() override;

  const TRef<IPlaylist>& GetPlaylist() const noexcept { return fPlaylist; }
  // Raises "Cannot handle item %s" for an entry that cannot be cued; the
  // control is then left without lanes.
  void SetPlaylist(const TRef<IPlaylist>& iPlaylist);
  int32_t GetItemIndex() const noexcept { return fItemIndex; }
  void SetItemIndex(int32_t iValue);
  TWaveformSkin& Skin() noexcept { return fSkin; }

  void SetOnChange(TNotifyEvent iEvent) { fOnChange = std::move(iEvent); }
  void SetOnOpenPlaylist(TPlaylistEvent iEvent) { fOnOpenPlaylist = std::move(iEvent); }
  void SetOnGetPosition(TGetTimeValueEvent iEvent) { fOnGetPosition = std::move(iEvent); }
  void SetOnSetPosition(TSetTimeValueEvent iEvent) { fOnSetPosition = std::move(iEvent); }
  void SetOnReloadSource(TNotifyEvent iEvent) { fOnReloadSource = std::move(iEvent); }
  void SetOnAfterOperation(TAfterOperationEvent iEvent) { fOnAfterOperation = std::move(iEvent); }

  // iRefPoint: the column that keeps its time; negative for the middle.
  void ZoomIn(int iRefPoint = -1);
  void ZoomOut(int iRefPoint = -1);
  void ZoomOutFull();
  // Shows iRange seconds (above 0) from iLeft seconds of the time line.
  void ZoomTo(double iLeft, double iRange);
  // The entry's audio changed: its analyzer goes, its peaks are read anew.
  void InvalidateItemData(int32_t iIndex);
  // Lays the ramp iRamp (ptRamp1..ptRamp3) of entry iIndex over the end of
  // the entry before it; reported with iDescription.
  void ApplyRampOverlay(int32_t iIndex, TCuePositionType iRamp, const std::string& iDescription);
  // The file effect classes the "Effects" menu offers (the factory's, in
  // its order).
  const TFactoryClassList& EffectClasses() const noexcept { return fEffectClasses; }
  // Whether entry iIndex holds its audio in memory ("ram:"), so that
  // effects can be applied to it.
  bool CanApplyEffects(int32_t iIndex) const;
  // Lets the user configure a new effect of iClass (its settings kept in
  // section "VT " + class ID of category "preferences") and runs it over
  // entry iIndex's audio in memory; the result becomes the entry's audio.
  // Reported with the class's description and the entry's index.
  void ApplyEffect(int32_t iIndex, const TRef<IFactoryClass>& iClass);

  // The lanes as laid out now.
  int32_t LaneCount() const noexcept { return int32_t(fLanes.size()); }
  // Seconds on the time line at which the entry's own time 0 lies.
  double PlaybackOffset(int32_t iIndex) const;
  double TotalDuration() const noexcept { return fTotalDuration; }
  double Resolution() const noexcept { return fResolution; }
  int32_t Offset() const noexcept { return fOffset; }
  int ColumnOf(double iTime) const;
  double TimeOf(int iColumn) const;
  QRect LaneRect(int32_t iIndex) const;
  QRect LaneWaveformRect(int32_t iIndex) const;
  const QRect& TimelineRect() const noexcept { return fTimelineRect; }
  const QRect& TitleRect() const noexcept { return fTitleRect; }
  // How often peaks were asked of the analyzers, and lane images drawn.
  int64_t PeakLoadCount() const noexcept { return fPeakLoads; }
  int64_t ImageDrawCount() const noexcept { return fImageDraws; }
  // Whether some lane still waits for its analyzer.
  bool IncompleteData() const;
  // Brings peaks and images up to date now (what a paint does).
  void Refresh();
  TWaveformHitInfo HitTest(int iX, int iY);

 protected:
  void paintEvent(QPaintEvent* iEvent) override;
  void resizeEvent(QResizeEvent* iEvent) override;
  void mousePressEvent(QMouseEvent* iEvent) override;
  void mouseMoveEvent(QMouseEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  void keyPressEvent(QKeyEvent* iEvent) override;
  void keyReleaseEvent(QKeyEvent* iEvent) override;
  void wheelEvent(QWheelEvent* iEvent) override;
  void focusInEvent(QFocusEvent* iEvent) override;
  void focusOutEvent(QFocusEvent* iEvent) override;
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dragLeaveEvent(QDragLeaveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;

 private:
  struct TLane;
  void FreeLanes();
  void ComputeOffsets();
  void DoLayout();
  void SetOffset(int32_t iValue);
  void UpdateScrollBar();
  void InvalidateAllData();
  void InvalidateAllImages();
  void LoadLaneData(TLane& ioLane);
  void DrawLane(TLane& ioLane, bool iFocused, double iCurrent);
  void DrawTitles();
  double CurrentPosition() const;
  void HandleMove(int iX, int iY, Qt::KeyboardModifiers iModifiers);
  void Report(const std::string& iDescription, int32_t iIndex = -1);
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  bool CueMarkerDragOver(QObject* iSource, int iX, int iY);
  void CueMarkerDragLeave();

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TRef<IPlaylist> fPlaylist;
  std::vector<std::unique_ptr<TLane>> fLanes;
  int32_t fItemIndex = -1;
  TWaveformSkin fSkin;
  TWaveformOptions fOptions;
  double fResolution = 1;
  double fTotalDuration = 0;
  int32_t fOffset = 0;
  int fLastWidth = 0;
  TWaveformTimelineBitmap fTimeline;
  bool fTimelineValid = false;
  QRect fTimelineRect;
  std::unique_ptr<QImage> fTitleImage;
  bool fTitlesValid = false;
  QRect fTitleRect;
  TWaveformHitInfo fHitInfo;
  TWaveformHitInfo fPopupHitInfo;
  bool fMouseMovedWhileDown = false;
  bool fMouseDown = false;
  int fLastMouseX = 0;
  int fLastMouseY = 0;
  int fLastPaintPositionX = -1;
  double fLastDragPosition = -1;
  double fPressLaneOffset = 0;
  QScrollBar* fScrollBar = nullptr;
  QTimer* fPositionTimer = nullptr;
  QTimer* fBusyTimer = nullptr;
  int64_t fPeakLoads = 0;
  int64_t fImageDraws = 0;
  TNotifyEvent fOnChange;
  TPlaylistEvent fOnOpenPlaylist;
  TGetTimeValueEvent fOnGetPosition;
  TSetTimeValueEvent fOnSetPosition;
  TNotifyEvent fOnReloadSource;
  TAfterOperationEvent fOnAfterOperation;
  TFactoryClassList fEffectClasses;
};

}  // namespace tessaron
