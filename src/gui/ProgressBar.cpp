/*
 * Paints how far an item has played as a framed bar, worked out afresh on each call from the
 * source's position and the item's cue points. DrawProgressBar chooses between an idle box,
 * painting straight onto the canvas and painting through an image, and DrawBar does the geometry
 * for the last two. The colour readers lay configured values over given defaults, so sections can
 * be stacked. The busy spinner stands apart and depends only on its step number.
 */
#include "gui/ProgressBar.h"

#include <QImage>
#include <QPainter>
#include <cmath>

#include "framework/Enum.h"
#include "gui/GUIHelpers.h"

namespace tessaron {

namespace {

// Rectangles as left, top, right, bottom with the right and bottom edges
// outside (the arithmetic of the bar is written that way).
struct TBox {
  int L, T, R, B;
  int Width() const { return R - L; }
};

void Fill(QPainter& p, const TBox& b, TColor iColor) {
  // An empty or inverted box paints nothing, so callers need not check edges that have met or
  // crossed.
  if (b.R > b.L && b.B > b.T) p.fillRect(QRect(b.L, b.T, b.R - b.L, b.B - b.T), ToQColor(iColor));
}

// Filled with iBrush, framed one pixel wide inside with iPen.
void Rectangle(QPainter& p, const TBox& b, TColor iPen, TColor iBrush) {
  if (b.R <= b.L || b.B <= b.T) return;
  Fill(p, b, iBrush);
  const QColor pen = ToQColor(iPen);
  p.fillRect(QRect(b.L, b.T, b.R - b.L, 1), pen);
  p.fillRect(QRect(b.L, b.B - 1, b.R - b.L, 1), pen);
  p.fillRect(QRect(b.L, b.T, 1, b.B - b.T), pen);
  p.fillRect(QRect(b.R - 1, b.T, 1, b.B - b.T), pen);
}

// trunc(iPart / iWhole * iWidth), 0 for an empty or negative whole.
int Scale(double iPart, double iWhole, int iWidth) {
  // Written as a negated comparison so that a NaN whole also gives 0. Scale(30, 120, 200) is 50.
  if (!(iWhole > 0) || iWidth <= 0) return 0;
  return int(std::trunc(iPart / iWhole * iWidth));
}

// Other types that belong to the ramp group take the third colour.
TColor RampColor(const TProgressBarColors& c, TCuePositionType t) {
  switch (t) {
    case ptRamp1: return c.Ramp1;
    case ptRamp2: return c.Ramp2;
    default: return c.Ramp3;
  }
}

constexpr TCuePositionType kRamps[] = {ptRamp1, ptRamp2, ptRamp3};

void DrawBar(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance, TTimeValue iPos, QPainter& p,
             const TBox& A, const TProgressBarColors& c, TProgressBarOptions iOptions, bool iHookMode) {
  auto cue = [&](TCuePositionType t) { return iItem->GetCuePosition(t); };
  const TTimeValue pos = iPos;
  TTimeValue start, end;
  if (iHookMode) {
    start = cue(ptHookIn);
    end = iItem->GetDuration();
    if (cue(ptHookOut) > 0 && cue(ptHookOut) < end) end = cue(ptHookOut);
    const bool fadeOutEffectiveEnd = iInstance && iInstance->GetOptions().Contains(goFadeOutEffectiveEnd);
    // The fade point shortens the hook only with goFadeOutEffectiveEnd set, and never moves the
    // end later.
    if (fadeOutEffectiveEnd && cue(ptHookFade) > 0) end = std::min(end, cue(ptHookFade));
  } else {
    start = cue(ptCueIn);
    end = iItem->GetEffectiveDisplayEnd();
  }
  // Without an outro point the outro equals the end, so no outro stretch is drawn below.
  const TTimeValue outro = cue(ptOutro) > 0 ? std::min(end, cue(ptOutro)) : end;
  TTimeValue lastRamp = cue(ptCueIn);
  TColor nearestColor = c.Ramp1;
  bool drawMain = true;
  TBox main = A;
  const int AW = A.Width();

  if (iOptions.Contains(pboRamp)) {
    TTimeValue nextRamp = 0;
    const bool nearest = iOptions.Contains(pboNearestRamp);
    if (nearest) {
      for (TCuePositionType t : kRamps) {
        const TTimeValue v = cue(t);
        // Finds the closest ramp point still ahead, with 0 meaning none yet, while lastRamp
        // becomes the latest one passed. With cue in at 0, ramps at 4, 12 and 20 and position 6,
        // nextRamp is 12 in the second colour and lastRamp is 4.
        if (v > 0 && v > pos && (nextRamp == 0 || v < nextRamp)) {
          nextRamp = v;
          nearestColor = RampColor(c, t);
        }
        if (v > 0 && v > lastRamp && v <= pos) lastRamp = v;
      }
    } else {
      for (TCuePositionType t : kRamps) nextRamp = std::max(nextRamp, cue(t));
    }
    const TTimeValue rampEnd = std::min(end, nextRamp);
    if (pos < rampEnd && rampEnd > start) {
      TBox ramp = A;
      if (iOptions.Contains(pboSplit)) {
        // The two boxes share one pixel row, so their frames meet in a single line. For a bar from
        // 0 to 20 the ramp ends at 11 and the main bar starts at 10.
        ramp.B = A.T + (A.B - A.T) / 2 + 1;
        main = TBox{A.L, ramp.B - 1, A.R, A.B};
      } else {
        drawMain = false;
      }
      Rectangle(p, ramp, c.Border, c.ElapsedRamp);
      // Keeps the fills below inside the frame; the left edge follows from the elapsed part.
      ramp.T += 1;
      ramp.R -= 1;
      ramp.B -= 1;
      if (nearest) {
        const TTimeValue elapsed = std::max<TTimeValue>(pos - lastRamp, 0);
        // An empty span (the last ramp at or after the next one) counts as
        // all of it gone.
        const TTimeValue span = rampEnd - lastRamp;
        const double fraction = span > 0 ? elapsed / span : 1.0;
        int x = int(std::trunc(fraction * (AW - 2)));
        if (x < 0) x = 0;
        ramp.L = A.L + x + 1;
        Fill(p, ramp, nearestColor);
      } else {
        // Each pass fills from the current left edge to the right end, and the next later point
        // paints over what lies beyond the previous one. With cue in at 0, ramps at 5, 10 and 20,
        // position 8 and a width of 100, the second colour starts at 41 and the third at 51, while
        // the first is painted over completely. Points not later than the one before are skipped.
        TTimeValue prev = lastRamp;
        int x = Scale(std::min(pos, rampEnd), rampEnd, AW);
        ramp.L = A.L + x + 1;
        for (int t = 0; t < int(TEnumTraits<TCuePositionType>::Count); ++t) {
          const auto type = TCuePositionType(t);
          if (GetCuePositionGroup(type) != GetCuePositionGroup(ptRamp1)) continue;
          const TTimeValue v = cue(type);
          if (!(v > prev)) continue;
          Fill(p, ramp, RampColor(c, type));
          x = Scale(std::min(std::max(pos, v), rampEnd), rampEnd, AW);
          ramp.L = A.L + x + 1;
          prev = v;
        }
      }
    }
  }

  // Without the split the ramp has the whole bar to itself until its end is reached; the main bar
  // appears after that.
  if (!drawMain) return;
  Rectangle(p, main, c.Border, c.Elapsed);
  const TBox inner{main.L + 1, main.T + 1, main.R - 1, main.B - 1};
  const int IW = inner.Width();
  if (IW <= 0 || inner.B <= inner.T) return;
  Fill(p, inner, c.Remain);
  // Times count from the start point here. The outro goes over the remaining colour and the
  // elapsed part over both. For start 10, outro 90, end 110, position 35 and an inner width of
  // 200, the outro begins at 160 and the elapsed part is 50 wide.
  const TTimeValue e = end - start, o = outro - start, pp = pos - start;
  // An end not after the start leaves the bar in the remaining colour.
  if (e > 0 && o < e) Fill(p, TBox{inner.L + Scale(o, e, IW), inner.T, inner.R, inner.B}, c.Outro);
  if (pp > 0 && e > 0) Fill(p, TBox{inner.L, inner.T, inner.L + Scale(std::min(pp, e), e, IW), inner.B}, c.Elapsed);
}

}  // namespace

TProgressBarColors DefaultProgressBarColors() {
  // The values follow the order of the fields in the struct. Red sits in the lowest byte, so
  // 0x0066FF is orange: red 255, green 102, blue 0.
  return TProgressBarColors{clBtnFace, 0x000000, 0x808080, 0x808080, 0x00FF00,
                            0x008000,  0x0000FF, 0x0066FF, 0x00FFFF, 0x808080};
}

void DrawProgressBar(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                     const TRef<IAudioSource>& iSource, QPainter& iCanvas, const QRect& iRect,
                     const TProgressBarColors& iColors, TProgressBarOptions iOptions, bool iHookMode,
                     bool iThroughBitmap) {
  // QRect's own right() and bottom() name the last pixel inside, so the outer edges are computed
  // from width and height.
  const TBox box{iRect.left(), iRect.top(), iRect.left() + iRect.width(), iRect.top() + iRect.height()};
  if (box.R < box.L || box.B < box.T) return;
  if (!iItem || !iItem->IsCueable() || !iSource || !iSource->IsCueable()) {
    Rectangle(iCanvas, box, iColors.IdleBorder, iColors.Idle);
    return;
  }
  const TTimeValue pos = iSource->GetPosition();
  if (!iThroughBitmap) {
    DrawBar(iItem, iInstance, pos, iCanvas, box, iColors, iOptions, iHookMode);
    return;
  }
  if (box.Width() <= 0 || box.B <= box.T) return;
  QImage bitmap(box.Width(), box.B - box.T, QImage::Format_RGB32);
  bitmap.fill(ToQColor(iColors.Idle));
  {
    QPainter p(&bitmap);
    // The image has its own origin, so the box moves to 0, 0 and the position returns only when
    // the image is drawn.
    DrawBar(iItem, iInstance, pos, p, TBox{0, 0, box.Width(), box.B - box.T}, iColors, iOptions, iHookMode);
  }
  iCanvas.drawImage(QPoint(box.L, box.T), bitmap);
}

TProgressBarColors ReadProgressBarColors(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                                         const std::string& iSection, const TProgressBarColors& iDefaults) {
  TProgressBarColors c = iDefaults;
  if (!iConfig) return c;
  // The colour already held serves as the default, so a key that is not configured leaves it
  // alone.
  auto read = [&](const char* iKey, TColor& ioColor) { ioColor = iConfig->ReadColor(iCategory, iSection, iKey, ioColor); };
  read("ProgressBarIdleColor", c.Idle);
  read("ProgressBarBorderColor", c.Border);
  read("ProgressBarIdleBorderColor", c.IdleBorder);
  read("ProgressBarElapsedColor", c.Elapsed);
  read("ProgressBarOutroColor", c.Outro);
  read("ProgressBarRemainColor", c.Remain);
  read("ProgressBarRamp1Color", c.Ramp1);
  read("ProgressBarRamp2Color", c.Ramp2);
  read("ProgressBarRamp3Color", c.Ramp3);
  read("ProgressBarElapsedRampColor", c.ElapsedRamp);
  return c;
}

TProgressBarColors ReadProgressBarColorsFromGroups(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                                                   const std::vector<std::string>& iSections,
                                                   const TProgressBarColors& iDefaults) {
  TProgressBarColors c = iDefaults;
  // Each result is the default of the next section; an empty list returns iDefaults.
  for (const auto& section : iSections) c = ReadProgressBarColors(iConfig, iCategory, section, c);
  return c;
}

void DrawBusySpinner(QPainter& iCanvas, const QPoint& iCenter, int iSize, int iStep) {
  const int width = std::max(1, iSize / 6);
  iCanvas.save();
  for (int i = 0; i < 12; ++i) {
    const double angle = (12 - i) / 12.0 * 2 * M_PI;
    // Greys run from 32 to 164. The brightest spoke is i = 11 at step 0 (30 degrees) and i = 10 at
    // step 1 (60 degrees), which is clockwise because y grows downwards.
    const int g = ((iStep + i) % 12) * 12 + 32;
    QPen pen(QColor(g, g, g));
    pen.setWidth(width);
    iCanvas.setPen(pen);
    const QPoint from(iCenter.x() + int(std::lround(iSize / 2.0 * std::cos(angle))),
                      iCenter.y() + int(std::lround(iSize / 2.0 * std::sin(angle))));
    const QPoint to(iCenter.x() + int(std::lround(iSize * std::cos(angle))),
                    iCenter.y() + int(std::lround(iSize * std::sin(angle))));
    iCanvas.drawLine(from, to);
  }
  iCanvas.restore();
}

}  // namespace tessaron
