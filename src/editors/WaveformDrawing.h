// The drawing layer of every waveform: the skin (colours, fonts, line
// widths), DrawWaveform (one item's waveform with its cue markers, cue data
// markers, fade ramps, volume envelope and playback position), the time
// ruler and the hit record of the waveform controls.  GUI thread only.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/Configuration.h"
#include "interfaces/CueData.h"
#include "interfaces/Envelope.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Graphics.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PlaylistItem.h"

class QPainter;
class QRect;
class QImage;
class QFont;

namespace tessaron {

TESSARON_ENUM(TWaveformColor, "wc", wcInactive, wcInactiveBorder, wcBackground, wcNormal, wcFocused, wcCue, wcPlayed,
              wcCueData, wcPosition, wcEnvelope, wcEnvelopeLine, wcEnvelopeBox, wcTimeline, wcTimelineBackground,
              wcTitle, wcTitleBackground);
TESSARON_ENUM(TWaveformFont, "wf", wfCuePosition, wfTimeline, wfTitle);
// TWaveformOption and TWaveformOptions: interfaces/GUITypes.h.
// The display's defaults (the set value 14196).
constexpr TWaveformOptions DefaultWaveformOptions = TWaveformOptions::FromBits(14196);

TESSARON_ENUM(TWaveformHitType, "ht", htNone, htWaveform, htCuePosition, htCueData, htEnvelope, htEnvelopePoint,
              htTimeline);
TESSARON_ENUM(TEnvelopeDirection, "ed", edAbove, edBelow);

struct TWaveformHitInfo {
  int32_t ItemIndex = 0;
  int32_t HitX = 0;
  int32_t HitY = 0;
  TWaveformHitType HitType = htNone;
  int32_t Offset = 0;
  TCuePositionType CuePositionType = ptCueIn;
  TRef<ICueDataItem> CueDataItem;
  double HitPosition = 0;
  double HitAbsolutePosition = 0;
  int32_t HitOffset = 0;
  TRef<IEnvelopePoint> EnvelopePoint;
  TEnvelopeDirection EnvelopeDirection = edAbove;
};

// One item's waveform as a control lays it out: the single display and each
// lane of the multi-item editor hit-test and drag through the same code.
struct TWaveformItemGeometry {
  TRef<IPlaylistItem> Item;
  // The column of an item time.
  std::function<int(double)> ColumnOf;
  // A volume (dB) as the distance of the envelope line from the centre row.
  std::function<int(float)> EnvelopeHeight;
  int Mid = 0;
  bool Envelope = false;
  bool CueData = false;
};

// What of the item lies at (iX, iY): an envelope point, the envelope line, a
// cue marker, a cue data entry, or an unset cue-in, fade-out or cue-out
// pulled from the item's start or end; exact hits win over those one column
// off.  Fills ioHit (whose HitPosition is the item time under iX) with
// Offset = the hit's column - iX, so a drag keeps the distance of the grip;
// false when nothing but the waveform is there.
bool HitTestWaveformItem(const TWaveformItemGeometry& iGeometry, int iX, int iY, TWaveformHitInfo& ioHit);

// A drag of an envelope point on a copy of the item's envelope (drawn while
// the drag lasts); only Finish writes into the item's envelope.
class TEnvelopeDrag {
 public:
  enum TResult { erNone, erAdded, erMoved, erDeleted };

  // A new point on the line.
  void BeginAdd(const TRef<IEnvelope>& iEnvelope, double iPosition, float iValue);
  // An existing point of iEnvelope.
  void BeginMove(const TRef<IEnvelope>& iEnvelope, const TRef<IEnvelopePoint>& iPoint);
  // The mouse at row iY over a waveform from iTop to iBottom: up to 5 rows
  // beyond it count as its edge, farther out the point goes (and comes back
  // when dragged in again).
  void Move(int iY, int iTop, int iBottom, double iPosition, const std::function<float(int)>& iValueOfRow);
  // Writes the result into iEnvelope (a new point only when the mouse
  // moved) and ends the drag.
  TResult Finish(const TRef<IEnvelope>& iEnvelope, bool iMoved);
  void Drop();
  const TRef<IEnvelope>& Temp() const noexcept { return fTemp; }
  const TRef<IEnvelopePoint>& Point() const noexcept { return fPoint; }

 private:
  TRef<IEnvelope> fTemp;
  TRef<IEnvelopePoint> fPoint;
  TRef<IEnvelopePoint> fOriginal;
  bool fRemoved = false;
  bool fAdding = false;
};

class TWaveformSkin {
 public:
  TWaveformSkin();
  TColor GetColor(TWaveformColor iColor) const { return fColors[size_t(iColor)]; }
  void SetColor(TWaveformColor iColor, TColor iValue) { fColors[size_t(iColor)] = iValue; }
  const TFont& GetFont(TWaveformFont iFont) const { return fFonts[size_t(iFont)]; }
  int32_t EnvelopeLineWidth() const noexcept { return fEnvelopeLineWidth; }
  int32_t PositionLineWidth() const noexcept { return fPositionLineWidth; }
  // "<prefix><Name>Color", "<prefix><Name>Font", "<prefix>EnvelopeLineWidth"
  // and "<prefix>PositionLineWidth" over iSections (the last section that
  // holds a key wins), the current values as defaults.
  void LoadSkin(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                const std::vector<std::string>& iSections, const std::string& iPrefix);

 private:
  std::array<TColor, TEnumTraits<TWaveformColor>::Count> fColors{};
  std::array<TFont, TEnumTraits<TWaveformFont>::Count> fFonts{};
  int32_t fEnvelopeLineWidth = 2;
  int32_t fPositionLineWidth = 2;
};

QFont WaveformFont(const TWaveformSkin& iSkin, TWaveformFont iFont);

// Paints iItem into iRect: iOffset seconds at the first column, iResolution
// columns per second, iCurrentPosition (< 0: none), iTempPosition (< 0:
// none; else it stands in for the cue position iTempPositionType while a
// marker is dragged), iTempEnvelope (nil: the item's own), iPeakData one
// value per column.  Raises "Data array length does not match drawing rect
// size" when the peak data does not fit.
void DrawWaveform(const TRef<IInstanceData>& iInstance, QPainter& iCanvas, const QRect& iRect,
                  TWaveformOptions iOptions, const TWaveformSkin& iSkin, const TRef<IPlaylistItem>& iItem,
                  double iOffset, double iResolution, double iCurrentPosition, bool iFocused, double iTempPosition,
                  TCuePositionType iTempPositionType, const TRef<IEnvelope>& iTempEnvelope,
                  const std::vector<float>& iPeakData);

// The time ruler under a waveform.
class TWaveformTimelineBitmap {
 public:
  // The height: the text height of "0" in the time-line font + 4.
  void AdjustHeight(const TWaveformSkin& iSkin);
  void SetWidth(int iWidth);
  int Height() const noexcept { return fHeight; }
  int Width() const noexcept { return fWidth; }
  void DrawEmpty(const TWaveformSkin& iSkin, bool iActive);
  // iResolution pixels per second, iDrawOffset the scroll offset in pixels,
  // iCurrentPosition < 0 for none, iPlaybackOffset subtracted from labels.
  void DrawTimeline(const TWaveformSkin& iSkin, double iResolution, int iDrawOffset, double iCurrentPosition,
                    double iPlaybackOffset);
  const QImage& Image() const;
  // The step of the ticks in seconds for labels iLabelWidth pixels wide.
  static double TimelineStep(double iLabelWidth, double iResolution);

 private:
  void Ensure();
  int fWidth = 0;
  int fHeight = 0;
  struct TImageHolder;
  std::shared_ptr<QImage> fImage;
};

}  // namespace tessaron
