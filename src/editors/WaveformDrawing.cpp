/*
 * Paints one playlist item's waveform and the time ruler below it, finds what lies under the
 * mouse, and carries the drag of an envelope point. Drawing and ruler take their colours, fonts
 * and line widths from the skin, which starts with built-in values that a configuration may
 * override. Drawing and hit testing treat a cue position of zero or less as unset, and both mirror
 * the envelope around the centre row. A drag edits a clone of the envelope, which the drawing
 * accepts in place of the item's own, so the item changes only when the drag is finished.
 */
#include "editors/WaveformDrawing.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "app/InstanceHelpers.h"
#include "framework/Enum.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Playlist.h"

namespace tessaron {
namespace {

constexpr const char* MarkerPositionPattern = "hh:n!n:ss.zzz";

// Truncation toward zero, -1 when the column does not fit an integer.
int WaveColumn(double iTime, double iOffset, double iResolution) {
  // Truncation makes the column left of the offset fall onto column 0 as well: a time half a
  // column before iOffset gives -0.5 and so 0, while one and a half columns before it gives -1.
  const double x = std::trunc((iTime - iOffset) * iResolution);
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined behaviour. Infinity and NaN end here too.
  if (!std::isfinite(x) || x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return -1;
  return int(x);
}

QColor WaveColor(TColor iColor) { return ToQColor(iColor); }

// Tells on which side of its line a marker's texts stand: right for the types listed, left for the
// rest, such as fade-out and cue-out.
bool LabelRightOfLine(TCuePositionType iType) {
  switch (iType) {
    case ptCueIn:
    case ptFadeIn:
    case ptRamp1:
    case ptRamp2:
    case ptRamp3:
    case ptHookFade:
    case ptHookOut: return true;
    default: return false;
  }
}

}  // namespace

TWaveformSkin::TWaveformSkin() {
  // The values stand in the order of TWaveformColor, so the sixth, 0x202020, is wcCue. The copy
  // has no bounds check: a colour added to or moved within the enum needs the same change here,
  // and the list must not grow longer than the enum.
  const TColor defaults[] = {0x808080, 0x808080, 0x000000, 0x008000, 0x00B000, 0x202020, 0x202020, 0xFFFFFF,
                             0xC0C0C0, 0x808080, 0xC0C0C0, 0xFFFFFF, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000};
  std::copy(std::begin(defaults), std::end(defaults), fColors.begin());
  fFonts[wfCuePosition] = TFont{"Arial", 8, {}, 0};
  fFonts[wfTimeline] = TFont{"Arial", 6, {}, 0xC0C0C0};
  fFonts[wfTitle] = TFont{"Arial", 8, {}, 0xFFFFFF};
}

// Without a configuration the skin stays as it is. Since current values serve as defaults, several
// calls can be layered, a later one overriding just the keys it finds.
void TWaveformSkin::LoadSkin(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                             const std::vector<std::string>& iSections, const std::string& iPrefix) {
  if (!iConfig) return;
  for (size_t c = 0; c < fColors.size(); ++c)
    fColors[c] = iConfig->ReadColorEx(iCategory, iSections,
                                      iPrefix + TEnum<TWaveformColor>::ToKey(TWaveformColor(c)) + "Color", fColors[c]);
  for (size_t f = 0; f < fFonts.size(); ++f)
    iConfig->ReadFontEx(iCategory, iSections, iPrefix + TEnum<TWaveformFont>::ToKey(TWaveformFont(f)) + "Font", fFonts[f]);
  fEnvelopeLineWidth = iConfig->ReadIntegerEx(iCategory, iSections, iPrefix + "EnvelopeLineWidth", fEnvelopeLineWidth);
  fPositionLineWidth = iConfig->ReadIntegerEx(iCategory, iSections, iPrefix + "PositionLineWidth", fPositionLineWidth);
}

QFont WaveformFont(const TWaveformSkin& iSkin, TWaveformFont iFont) { return ToQFont(iSkin.GetFont(iFont)); }

// Paints in layers, each over the one before: inactive fill, item background, peak bars, envelope,
// playback line, cue markers, cue data, and the entries of a container. Changing the order changes
// what stays visible where they overlap.
void DrawWaveform(const TRef<IInstanceData>& iInstance, QPainter& iCanvas, const QRect& iRect,
                  TWaveformOptions iOptions, const TWaveformSkin& iSkin, const TRef<IPlaylistItem>& iItem,
                  double iOffset, double iResolution, double iCurrentPosition, bool iFocused, double iTempPosition,
                  TCuePositionType iTempPositionType, const TRef<IEnvelope>& iTempEnvelope,
                  const std::vector<float>& iPeakData) {
  // Checked before anything is painted, because the bars below take their peak by column index.
  if (int64_t(iPeakData.size()) != iRect.width())
    throw Exception(Translate("Data array length does not match drawing rect size"));
  // The whole rectangle gets the inactive colour first; columns before the item's start or after
  // its end keep it, since the background and bars cover only the item's own span.
  iCanvas.setPen(QPen(WaveColor(iSkin.GetColor(wcInactive)), 1));
  iCanvas.setBrush(WaveColor(iSkin.GetColor(wcInactive)));
  iCanvas.fillRect(iRect, WaveColor(iSkin.GetColor(wcInactive)));
  if (!iItem || !iItem->IsCueable()) return;
  const double duration = iItem->GetDuration();
  // A zero resolution would make the column-to-time conversion below divide by zero.
  if (duration == 0 || iResolution == 0) return;
  auto x = [&](double t) { return WaveColumn(t, iOffset, iResolution); };
  auto tOf = [&](int col) { return col / iResolution + iOffset; };

  TRef<IEnvelope> envelope = iTempEnvelope ? iTempEnvelope : iItem->GetVolumeEnvelope();
  TTimeValueArray envPositions;
  TSingleArray envValues;
  if (envelope) envelope->GetSortedPoints(envPositions, envValues);

  TCuePositions positions{};
  // The positions are copied so that a dragged marker can replace its entry here without touching
  // the item.
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) positions[p] = iItem->GetCuePosition(TCuePositionType(p));
  if (iTempPosition >= 0) positions[size_t(iTempPositionType)] = iTempPosition;
  // Worked out after the dragged position is put in, so the end of the fade follows the marker
  // during the drag.
  const double fadeEnd = GetEffectiveEndPosition(iInstance, positions, iItem->GetFadeDuration(), duration);
  const double fadeOut = positions[ptFadeOut];
  const double cueIn = std::max(0.0, positions[ptCueIn]);
  double fadeIn = positions[ptFadeIn];
  // A fade-in at or before the cue-in counts as none. This also keeps the divisor fadeIn - cueIn
  // in the ramp below above zero.
  if (!(fadeIn > cueIn)) fadeIn = 0;
  const double rawCueIn = positions[ptCueIn];
  const double cueOut = positions[ptCueOut];

  // Limits the loop to columns that are both in the rectangle and in the item. When the item is
  // scrolled out of view, right is less than left and neither background nor bars are drawn.
  const int left = std::max(iRect.left(), x(0));
  const int right = std::min(iRect.right(), x(duration));
  const int top = iRect.top();
  const int bottom = iRect.top() + iRect.height();  // exclusive, like the drawing routine's rectangles
  const int h = iRect.height();
  const int mid = top + h / 2;
  if (right >= left) iCanvas.fillRect(QRect(left, top, right - left + 1, h), WaveColor(iSkin.GetColor(wcBackground)));
  const float amplification = iItem->GetAmplification();
  const bool volumeEnvelope = iOptions.Contains(woVolumeEnvelope);

  auto vline = [&](int col, int y1, int y2) {
    // The end point is not drawn.
    if (y2 > y1) iCanvas.drawLine(col, y1, col, y2 - 1);
  };
  for (int col = left; col <= right; ++col) {
    const double t = tOf(col - iRect.left());
    // Amplification and envelope value are both decibels, so they are added first and converted to
    // a linear factor once.
    double factor = DecibelToLinear(volumeEnvelope && envelope
                                        ? amplification + envelope->GetValueAtPosition(t, duration)
                                        : amplification);
    // Linear ramp from silence at the cue-in to full level at the fade-in: with cue-in 2 s and
    // fade-in 6 s, the column at 3 s gets a quarter of its factor.
    if (fadeIn > 0 && t < fadeIn) factor = t < cueIn ? 0 : factor * (t - cueIn) / (fadeIn - cueIn);
    // The reverse ramp: with fade-out at 100 s and the fade's end at 104 s, the column at 101 s
    // keeps 0.75 of its factor. Testing t >= fadeEnd first also means the division is not reached
    // when both times are equal.
    if (fadeOut > 0 && t >= fadeOut) factor = t >= fadeEnd ? 0 : factor * (1 - (t - fadeOut) / (fadeEnd - fadeOut));
    TColor color;
    // The order sets the precedence: the parts outside cue-in and cue-out keep the cue colour even
    // when already played, and the focus colour shows only in what is left.
    if (t < rawCueIn || (cueOut > 0 && t >= cueOut))
      color = iSkin.GetColor(wcCue);
    else if (iOptions.Contains(woCurrentPositionColor) && iCurrentPosition > 0 && t < iCurrentPosition)
      color = iSkin.GetColor(wcPlayed);
    else
      color = iSkin.GetColor(iFocused ? wcFocused : wcNormal);
    const size_t index = size_t(col - iRect.left());
    const double v = std::clamp(double(index < iPeakData.size() ? iPeakData[index] : 0.0f), -2.0, 2.0);
    // Draws a bar mirrored around the centre: with h = 100 and value 0.5 it covers rows 25 to 74
    // below top. The mid + 1 keeps one pixel for silence, so a quiet passage still shows a centre
    // line.
    auto bar = [&](double value) {
      vline(col, top + int(std::trunc((1 - value) * h / 2)), std::max(mid + 1, top + int(std::trunc((1 + value) * h / 2))));
    };
    // Where the level is lowered, the unreduced peak is drawn first at a third of the colour's
    // brightness. The reduced bar then covers its middle, leaving the part taken away as dark
    // ends.
    if (factor < 1) {
      const QColor full = WaveColor(color);
      iCanvas.setPen(QPen(QColor(full.red() / 3, full.green() / 3, full.blue() / 3), 1));
      bar(v);
    }
    iCanvas.setPen(QPen(WaveColor(color), 1));
    bar(v * factor);
  }

  if (volumeEnvelope && envelope) {
    // Distance of the envelope line from the centre row, from the linear gain limited to 0..1: in
    // a height of 100, a gain of 0.5 gives 25 rows, while 0 dB and anything louder lie at the
    // edge, 50 rows out.
    auto hpx = [&](double dB) { return int(std::trunc((bottom - top) / 2.0 * std::clamp(double(DecibelToLinear(float(dB))), 0.0, 1.0))); };
    QPolygon upper, lower;
    // Both outlines start and end at 0 dB at the item's ends, so the line slopes from the edge to
    // the first point and back to the edge after the last.
    upper << QPoint(x(0), mid - hpx(0));
    lower << QPoint(x(0), mid + hpx(0));
    for (size_t k = 0; k < envPositions.size(); ++k) {
      upper << QPoint(x(envPositions[k]), mid - hpx(envValues[k]));
      lower << QPoint(x(envPositions[k]), mid + hpx(envValues[k]));
    }
    upper << QPoint(x(duration), mid - hpx(0));
    lower << QPoint(x(duration), mid + hpx(0));
    if (!envPositions.empty()) {
      // The polygons are closed along the edge: the shaded area is what the
      // envelope takes away.
      QPolygon upperArea = upper, lowerArea = lower;
      upperArea << QPoint(x(duration), top) << QPoint(x(0), top);
      lowerArea << QPoint(x(duration), bottom - 1) << QPoint(x(0), bottom - 1);
      iCanvas.setPen(QPen(WaveColor(iSkin.GetColor(wcEnvelopeLine)), iSkin.EnvelopeLineWidth()));
      iCanvas.setBrush(WaveColor(iSkin.GetColor(wcEnvelope)));
      iCanvas.drawPolygon(upperArea);
      iCanvas.drawPolygon(lowerArea);
      for (size_t k = 0; k < envPositions.size(); ++k) {
        const int px = x(envPositions[k]);
        // Two boxes per point, as the envelope is drawn above and below the centre.
        for (int py : {mid - hpx(envValues[k]), mid + hpx(envValues[k])})
          iCanvas.fillRect(QRect(px - 1, py - 2, 4, 5), WaveColor(iSkin.GetColor(wcEnvelopeBox)));
      }
    }
  }

  // Position 0 already shows the line, whereas the played colour above needs a position greater
  // than 0. The flat cap stops a wide pen from reaching past the line's ends.
  if (iOptions.Contains(woCurrentPositionLine) && iCurrentPosition >= 0) {
    iCanvas.setPen(QPen(WaveColor(iSkin.GetColor(wcPosition)), iSkin.PositionLineWidth(), Qt::SolidLine, Qt::FlatCap));
    const int px = x(iCurrentPosition);
    iCanvas.drawLine(px, top, px, bottom - 1);
  }

  QFont font = WaveformFont(iSkin, wfCuePosition);
  iCanvas.setFont(font);
  const QFontMetrics metrics(font);
  const int th = metrics.height();
  // Without woCueData the cue markers, their fade ramps, the cue data and the container entries
  // below are all left out.
  if (!iOptions.Contains(woCueData)) return;
  iCanvas.setBrush(Qt::NoBrush);
  // The given y is the top of the text; adding the ascent turns it into the baseline that drawText
  // expects. A text on the left is moved by its own width so that it ends 4 pixels before the
  // line.
  auto label = [&](int px, bool right, const QString& text, int y, const QColor& color) {
    iCanvas.setPen(color);
    const int w = metrics.horizontalAdvance(text);
    iCanvas.drawText(right ? px + 4 : px - 4 - w, y + metrics.ascent(), text);
  };
  for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) {
    const TCuePositionType type = TCuePositionType(p);
    // Unset markers are skipped, and with them one set exactly at 0.
    if (!(positions[p] > 0)) continue;
    const QColor color = WaveColor(GetCueGroupColor(GetCuePositionGroup(type)));
    iCanvas.setPen(QPen(color, 1));
    const int px = x(positions[p]);
    iCanvas.drawLine(px, top, px, bottom - 1);
    if (iOptions.Contains(woFadeEnvelope)) {
      // The two lines form a wedge, full height at the fade-out and closing on the centre row
      // where the fade ends. The fade-in wedge below mirrors it, opening from the cue-in, and is
      // absent when fadeIn was reset to 0 above.
      if (type == ptFadeOut && fadeOut < fadeEnd) {
        iCanvas.drawLine(px, top, x(fadeEnd), top + h / 2);
        iCanvas.drawLine(x(fadeEnd), top + h / 2, px, bottom - 1);
      } else if (type == ptFadeIn && fadeIn > 0) {
        iCanvas.drawLine(px, top, x(cueIn), top + h / 2);
        iCanvas.drawLine(x(cueIn), top + h / 2, px, bottom - 1);
      }
    }
    const bool right = LabelRightOfLine(type);
    if (iOptions.Contains(woCueDataLabel))
      label(px, right, QStr(TEnum<TCuePositionType>::ToCaption(type)), top, color);
    if (iOptions.Contains(woCueDataPosition))
      label(px, right, QStr(FormatDuration(MarkerPositionPattern, true, positions[p])), bottom - th - 1, color);
  }
  auto dataMarker = [&](double position, const std::string& text) {
    const QColor color = WaveColor(iSkin.GetColor(wcCueData));
    iCanvas.setPen(QPen(color, 1));
    const int px = x(position);
    iCanvas.drawLine(px, top, px, bottom - 1);
    if (iOptions.Contains(woCueDataLabel)) label(px, true, QStr(text), top, color);
    if (iOptions.Contains(woCueDataPosition))
      label(px, true, QStr(FormatDuration(MarkerPositionPattern, true, position)), bottom - th - 1, color);
  };
  if (TRef<ICueData> cueData = iItem->GetCueData())
    for (int32_t i = 0; i < cueData->GetCount(); ++i)
      if (TRef<ICueDataItem> entry = cueData->GetItem(i)) dataMarker(entry->GetPosition(), entry->GetParameters());
  // An item that holds a playlist shows its entries like cue data, each at its offset from the
  // playlist's metadata and labelled with its title.
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem))
    if (TRef<IPlaylist> playlist = container->GetPlaylist())
      for (int32_t i = 0; i < playlist->GetCount(); ++i)
        if (TRef<IPlaylistItemMetadata> metadata = playlist->GetMetadata(i))
          if (TRef<IPlaylistItem> entry = playlist->GetItem(i)) dataMarker(metadata->GetOffset(), entry->GetTitle());
}

// Time line

struct TWaveformTimelineBitmap::TImageHolder {};

// Makes the image match the current size, keeping the old one when it already does. At least one
// pixel each way is allocated, because QPainter cannot paint on a null image. A new image has
// undefined content until DrawEmpty fills it.
void TWaveformTimelineBitmap::Ensure() {
  if (!fImage || fImage->width() != std::max(fWidth, 1) || fImage->height() != std::max(fHeight, 1))
    fImage = std::make_shared<QImage>(std::max(fWidth, 1), std::max(fHeight, 1), QImage::Format_RGB32);
}

void TWaveformTimelineBitmap::AdjustHeight(const TWaveformSkin& iSkin) {
  fHeight = QFontMetrics(WaveformFont(iSkin, wfTimeline)).height() + 4;
  Ensure();
}

void TWaveformTimelineBitmap::SetWidth(int iWidth) {
  fWidth = std::max(0, iWidth);
  Ensure();
}

// The image exists only after AdjustHeight, SetWidth or one of the draw methods has run; before
// that this would dereference null. A later change of size replaces the image, so the reference
// should not be kept.
const QImage& TWaveformTimelineBitmap::Image() const { return *fImage; }

void TWaveformTimelineBitmap::DrawEmpty(const TWaveformSkin& iSkin, bool iActive) {
  Ensure();
  fImage->fill(ToQColor(iSkin.GetColor(iActive ? wcTimelineBackground : wcInactive)));
}

double TWaveformTimelineBitmap::TimelineStep(double iLabelWidth, double iResolution) {
  const double s = iLabelWidth * 1.5 / iResolution;
  auto divisorStep = [](double iValue, int iWhole) {
    // Expects a value above 0 and at most iWhole; the search then ends at iWhole at the latest,
    // since that divides itself.
    int i = int(std::ceil(iValue));
    while (i <= iWhole && iWhole % i != 0) ++i;
    return i;
  };
  // Hours have no larger unit to divide, so they are just rounded up: 4000 s becomes 7200 s.
  if (s >= 3600) return std::ceil(s / 3600) * 3600;
  if (s >= 60) return divisorStep(s / 60, 60) * 60.0;
  if (s >= 1) return divisorStep(s, 60);
  return divisorStep(s * 1000, 1000) / 1000.0;
}

void TWaveformTimelineBitmap::DrawTimeline(const TWaveformSkin& iSkin, double iResolution, int iDrawOffset,
                                           double iCurrentPosition, double iPlaybackOffset) {
  // Also makes sure the image exists before the painter below opens it. With a zero resolution the
  // empty ruler is the result.
  DrawEmpty(iSkin, true);
  if (iResolution == 0) return;
  QPainter painter(fImage.get());
  const QColor color = ToQColor(iSkin.GetColor(wcTimeline));
  painter.setPen(QPen(color, 1));
  const QFont font = WaveformFont(iSkin, wfTimeline);
  painter.setFont(font);
  const QFontMetrics metrics(font);
  // Measures the widest form of a label, with room for the minus sign that a playback offset can
  // bring.
  const int w = metrics.horizontalAdvance(iPlaybackOffset > 0 ? "-00:00:00.000" : "00:00:00.000");
  const double step = TimelineStep(w, iResolution);
  const char* pattern = step >= 1 ? "hh:n!n:ss" : "hh:n!n:ss.zzz";
  // Label times at the left and right edge: scrolled by 200 pixels at 10 pixels per second, with a
  // playback offset of 5 s, the first column reads 15 s.
  const double first = iDrawOffset / iResolution - iPlaybackOffset;
  const double last = (fWidth + iDrawOffset) / iResolution - iPlaybackOffset;
  // Starts on a multiple of the step at or before the left edge, so ticks keep their times while
  // scrolling. With first = 23 and step = 10 it starts at 10, skips 10 and 20, and draws 30.
  for (double t = std::trunc((first - step) / step) * step; t < last; t += step) {
    if (t < first) continue;
    const int x = int(std::trunc(iResolution * (t + iPlaybackOffset) - iDrawOffset));
    painter.drawLine(x, 0, x, 3);
    // The time is formatted without its sign, and the minus is put in front afterwards.
    QString text = QStr(FormatDuration(pattern, true, std::fabs(t)));
    if (t < 0) text = "-" + text;
    const int tw = metrics.horizontalAdvance(text);
    painter.drawText(x - tw / 2, 4 + metrics.ascent(), text);
  }
  if (iCurrentPosition >= 0) {
    painter.setPen(QPen(ToQColor(iSkin.GetColor(wcPosition)), 2));
    // The playback position is an item time, so unlike the tick labels it takes no playback
    // offset.
    const int x = int(std::trunc(iResolution * iCurrentPosition - iDrawOffset));
    painter.drawLine(x, 0, x, fHeight - 1);
  }
}

// Tries the candidates in a fixed order, which decides between things on the same column: envelope
// points, the envelope line, set cue markers, cue data, then unset markers. The caller must have
// filled ioHit.HitPosition, as the envelope's height is read at that time.
bool HitTestWaveformItem(const TWaveformItemGeometry& iGeometry, int iX, int iY, TWaveformHitInfo& ioHit) {
  const TRef<IPlaylistItem>& item = iGeometry.Item;
  if (!item) return false;
  const double duration = item->GetDuration();
  const TEnvelopeDirection direction = iY >= iGeometry.Mid ? edBelow : edAbove;
  // Stays null when the geometry shows no envelope, so a hidden one cannot be grabbed.
  TRef<IEnvelope> envelope = iGeometry.Envelope ? item->GetVolumeEnvelope() : TRef<IEnvelope>();
  const int envelopeHeight =
      envelope ? iGeometry.EnvelopeHeight(envelope->GetValueAtPosition(ioHit.HitPosition, duration)) : 0;
  const int startColumn = iGeometry.ColumnOf(0);
  const int endColumn = iGeometry.ColumnOf(duration);
  auto hit = [&](TWaveformHitType iType, int iColumn) {
    ioHit.HitType = iType;
    // With a marker on column 120 and the mouse at 121 the offset is -1; adding it to later mouse
    // columns keeps the marker from jumping to the mouse.
    ioHit.Offset = iColumn - iX;
    return true;
  };
  // The first pass accepts exact matches only, so a cue marker right under the mouse beats an
  // envelope point one column beside it.
  for (int tolerance = 0; tolerance <= 1; ++tolerance) {
    if (envelope) {
      for (int32_t i = 0; i < envelope->GetCount(); ++i) {
        TRef<IEnvelopePoint> point = envelope->GetItem(i);
        if (!point) continue;
        const int column = iGeometry.ColumnOf(point->GetPosition());
        // Only the column counts, so a point is hit at any height of the waveform and comes before
        // the envelope line.
        if (std::abs(iX - column) <= tolerance) {
          ioHit.EnvelopePoint = point;
          ioHit.EnvelopeDirection = direction;
          return hit(htEnvelopePoint, column);
        }
      }
      if (std::abs(iY - (iGeometry.Mid - envelopeHeight)) <= tolerance ||
          std::abs(iY - (iGeometry.Mid + envelopeHeight)) <= tolerance) {
        ioHit.EnvelopeDirection = direction;
        return hit(htEnvelope, iX);
      }
    }
    for (size_t p = 0; p < CUE_POSITION_COUNT; ++p) {
      const double position = item->GetCuePosition(TCuePositionType(p));
      if (!(position > 0)) continue;
      const int column = iGeometry.ColumnOf(position);
      if (std::abs(iX - column) <= tolerance) {
        ioHit.CuePositionType = TCuePositionType(p);
        return hit(htCuePosition, column);
      }
    }
    if (iGeometry.CueData)
      if (TRef<ICueData> cueData = item->GetCueData())
        for (int32_t i = 0; i < cueData->GetCount(); ++i) {
          TRef<ICueDataItem> entry = cueData->GetItem(i);
          if (!entry) continue;
          const int column = iGeometry.ColumnOf(entry->GetPosition());
          if (std::abs(iX - column) <= tolerance) {
            ioHit.CueDataItem = entry;
            return hit(htCueData, column);
          }
        }
    // Unset markers are pulled from the item's first and last column.
    if (std::abs(iX - startColumn) <= tolerance && item->GetCuePosition(ptCueIn) == 0) {
      ioHit.CuePositionType = ptCueIn;
      return hit(htCuePosition, startColumn);
    }
    // The end column lies one past the last, hence the - 1, while the hit reports the end column
    // itself. With both markers unset fade-out is offered first; once it is set, the same spot
    // offers cue-out.
    if (std::abs(iX - (endColumn - 1)) <= tolerance)
      for (TCuePositionType type : {ptFadeOut, ptCueOut})
        if (item->GetCuePosition(type) == 0) {
          ioHit.CuePositionType = type;
          return hit(htCuePosition, endColumn);
        }
  }
  return false;
}

void TEnvelopeDrag::BeginAdd(const TRef<IEnvelope>& iEnvelope, double iPosition, float iValue) {
  Drop();
  if (!iEnvelope) return;
  fTemp = Supports<IEnvelope>(iEnvelope->Clone(false));
  if (fTemp) fPoint = fTemp->AddPoint(iPosition, iValue, "");
  fAdding = true;
}

// Finds the copy's point by its index in the original, which relies on the clone keeping the order
// of the points. A point that iEnvelope does not hold leaves fPoint null, and Move and Finish then
// change nothing.
void TEnvelopeDrag::BeginMove(const TRef<IEnvelope>& iEnvelope, const TRef<IEnvelopePoint>& iPoint) {
  Drop();
  if (!iEnvelope) return;
  fTemp = Supports<IEnvelope>(iEnvelope->Clone(false));
  fOriginal = iPoint;
  const int32_t index = iEnvelope->IndexOf(TRef<IInterface>(iPoint.get()));
  if (fTemp && index >= 0) fPoint = fTemp->GetItem(index);
}

void TEnvelopeDrag::Move(int iY, int iTop, int iBottom, double iPosition,
                         const std::function<float(int)>& iValueOfRow) {
  if (!fTemp || !fPoint) return;
  int y = iY;
  // For rows 0 to 100, row -5 counts as 0 and row 105 as 100, while -6 and 106 take the point out.
  // This lets the edge values be reached without aiming exactly.
  if (y < iTop && y >= iTop - 5) y = iTop;
  if (y > iBottom && y <= iBottom + 5) y = iBottom;
  const TRef<IInterface> point(fPoint.get());
  if (y < iTop || y > iBottom) {
    // Dragged far out: the point goes.
    if (!fRemoved) fTemp->Remove(point);
    // Remembered so that further moves outside do not remove the point again. fPoint still holds
    // it, ready to be added back when the mouse returns.
    fRemoved = true;
    return;
  }
  if (fRemoved) fTemp->Add(point);
  fRemoved = false;
  fPoint->SetPosition(iPosition);
  fPoint->SetValue(iValueOfRow(y));
}

// A new point dragged out, or one added by a click without movement, leaves the item's envelope
// alone and gives erNone. For an existing point iMoved affects only the result, not whether its
// values are written back.
TEnvelopeDrag::TResult TEnvelopeDrag::Finish(const TRef<IEnvelope>& iEnvelope, bool iMoved) {
  TResult result = erNone;
  if (fTemp && fPoint && iEnvelope) {
    if (fAdding) {
      if (iMoved && !fRemoved) {
        iEnvelope->AddPoint(fPoint->GetPosition(), fPoint->GetValue(), "");
        result = erAdded;
      }
    } else if (fRemoved) {
      iEnvelope->Remove(TRef<IInterface>(fOriginal.get()));
      result = erDeleted;
    } else if (fOriginal) {
      fOriginal->SetPosition(fPoint->GetPosition());
      fOriginal->SetValue(fPoint->GetValue());
      result = iMoved ? erMoved : erNone;
    }
  }
  Drop();
  return result;
}

// Also cancels a running drag: the edits were made on the copy, so letting go of it leaves the
// item's envelope as it was.
void TEnvelopeDrag::Drop() {
  fTemp = nullptr;
  fPoint = nullptr;
  fOriginal = nullptr;
  fRemoved = false;
  fAdding = false;
}

}  // namespace tessaron
