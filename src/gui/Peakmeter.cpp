/*
 * Draws level bars with overload lamps and repaints as little of them as it can. Tick fetches
 * linear levels, turns them into falling dB values per channel and lets UpdateChangedParts mark
 * what looks different; paintEvent then copies the marked area from two prepared pictures, one
 * dark and one lit. Both sides take positions from StripGeometry and lit counts from LitSegments,
 * so what is marked and what is painted agree. The channel records hold the level as well as what
 * was last marked, and SetChannelCount starts them afresh.
 */
#include "gui/Peakmeter.h"

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Clock.h"

namespace tessaron {

namespace {
// A meter's own ticks while it shows or hears something, and while it is dark.
constexpr int MeterMovingTickMs = 50;
// The price of the slow tick: after silence a sound may show up to 250 ms late.
constexpr int MeterDarkTickMs = 250;
}  // namespace

// Both lists follow the order of the enumerators that index them. A segment is 1 pixel thick in a
// period (pdTotalWidth) of 2, which leaves a gap of 1 pixel between segments.
TPeakmeterSkin::TPeakmeterSkin()
    : fColors{0x808080, 0x000000, 0x808080, 0x00FF00, 0x00FFFF, 0x0000FF}, fDimensions{1, 1, 1, 2, 2, 2, 2, 4, 2} {}

TPeakmeter::TPeakmeter(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fTimer(new QTimer(this)) {
  // Qt does not clear the background under an opaque widget, so paintEvent has to cover the whole
  // asked area itself; it does so with the dark picture, or with one plain fill when there are no
  // channels.
  setAttribute(Qt::WA_OpaquePaintEvent);
  fTimer->setInterval(MeterMovingTickMs);
  QObject::connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
  fTimer->start();
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TPeakmeter");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
}

// The source knows the meter by the queue's handle, so the meter signs off while the queue still
// exists.
TPeakmeter::~TPeakmeter() {
  if (fLevelInfo) fLevelInfo->RemoveObserver(fMessageQueue->GetHandle());
  fMessageQueue.reset();
}

void TPeakmeter::SetLevelInfo(const TRef<ILevelInfo>& iSource) {
  if (fLevelInfo) fLevelInfo->RemoveObserver(fMessageQueue->GetHandle());
  fLevelInfo = iSource;
  if (fLevelInfo) fLevelInfo->AddObserver(fMessageQueue->GetHandle());
  SetChannelCount(fLevelInfo ? fLevelInfo->GetLevelChannelCount() : 0);
}

void TPeakmeter::SetOwnTimer(bool iValue) {
  if (iValue)
    fTimer->start();
  else
    fTimer->stop();
}

void TPeakmeter::SetChannelCount(int iCount) {
  // New records bring back the silent level and ShownLit -1, so the next tick marks each strip
  // whole even if the count, and with it the layout key, stayed the same. A negative count is
  // taken as 0.
  fChannelInfo.assign(size_t(std::max(0, iCount)), TChannelInfo{});
  update();
}

void TPeakmeter::SetOrientation(TPeakmeterOrientation iValue) {
  fOrientation = iValue;
  update();
}

void TPeakmeter::SetOptions(TPeakmeterOptions iValue) {
  fOptions = iValue;
  update();
}

void TPeakmeter::SetMuted(bool iValue) {
  fMuted = iValue;
  update();
}

void TPeakmeter::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // Setting the same source again signs off and on and reads its channel count anew.
  if (iMessage->GetMessageType() == "LEVELINFO_CHANGE") SetLevelInfo(fLevelInfo);
}

void TPeakmeter::Tick() {
  fLevels.clear();
  if (fLevelInfo) {
    try {
      if (!fLevelInfo->GetLevels(fLevels)) fLevels.clear();
    } catch (...) {
      // A failing source reads as silence: the display falls.
      fLevels.clear();
    }
  }
  const uint64_t now = GetTickCount64();
  for (size_t i = 0; i < fChannelInfo.size(); ++i) {
    // A channel the source gave no value for counts as silent.
    const float level = i < fLevels.size() ? LinearToDecibel(fLevels[i]) : -999.0f;
    TChannelInfo& info = fChannelInfo[i];
    // Rises at once, falls by at most fLevelDiff, stops at -999. From -10 dB, a new level of -5
    // shows -5, while a new level of -40 shows about -10.67 on this tick and -11.33 on the next.
    info.Level = std::max({level, info.Level - fLevelDiff, -999.0f});
    // The fetched level counts here, not the falling one, so the lamp's time runs from the last
    // real overload.
    if (level > 0.0f) info.LastOverload = now;
  }
  // Comes before the test for darkness below, which reads the ShownLit and ShownLamp values it has
  // just written.
  UpdateChangedParts(now);
  // A dark meter of a silent source looks for sound only now and then;
  // one that shows something, or hears something, ticks twenty times a
  // second.
  if (fTimer->isActive()) {
    bool dark = true;
    for (float level : fLevels)
      if (level > 0.0f) dark = false;
    for (const TChannelInfo& info : fChannelInfo)
      if (info.ShownLit != 0 || info.ShownLamp) dark = false;
    const int wanted = dark ? MeterDarkTickMs : MeterMovingTickMs;
    // Qt starts a running timer afresh when its interval is set, so this is done only on a real
    // change.
    if (fTimer->interval() != wanted) fTimer->setInterval(wanted);
  }
}

std::array<int, 5> TPeakmeter::LayoutKey() const {
  return {width(), height(), int(fChannelInfo.size()), int(fOrientation),
          fOptions.Contains(pmoOverloadIndicator) ? 1 : 0};
}

void TPeakmeter::UpdateChangedParts(uint64_t iNow) {
  // Every deck and cart has a meter ticking 20 times a second, and the
  // window repaints what they mark: a tick marks only the segments that
  // went on or off and the lamps that changed, in one rectangle, and a
  // meter that would show the same is not painted at all.
  const TStripGeometry g = StripGeometry();
  const std::array<int, 5> layout = LayoutKey();
  const bool whole = layout != fShownLayout;
  fShownLayout = layout;
  QRect changed;
  for (size_t ch = 0; ch < fChannelInfo.size(); ++ch) {
    TChannelInfo& info = fChannelInfo[ch];
    const int lit = LitSegments(g, info);
    const bool lamp = LampLit(info, iNow);
    if (!whole && g.Across > 0) {
      const int stripStart = g.CrossMargin + int(ch) * (g.Across + g.Pad);
      // The record is new since the last tick: what is on the screen for this strip is unknown, so
      // all of it is marked, lamp included.
      if (info.ShownLit < 0) {
        changed |= Place(g, stripStart, 0, g.StripLength);
      } else if (lit != info.ShownLit) {
        // The bars grow from their start: the change lies between the two ends.
        const int from = BarLength(g, info.ShownLit), to = BarLength(g, lit);
        // With a period of 2, going from 10 to 13 lit segments marks 6 pixels from offset 20;
        // going back from 13 to 10 marks the same 6.
        if (from != to) changed |= Place(g, stripStart, std::min(from, to), std::abs(to - from));
      }
      if (lamp != info.ShownLamp && g.LampShown && g.StripLength > 0) changed |= LampRect(g, stripStart);
    }
    info.ShownLit = lit;
    info.ShownLamp = lamp;
  }
  if (whole)
    update();
  else if (!changed.isEmpty())
    update(changed);
}

// Example for a horizontal meter of 104 x 30 with 2 channels and the lamp shown: each bar is (30 -
// 4 - 2) / 2 = 12 across, and the second starts at 2 + 14 = 16. Along the bar 100 pixels remain,
// less 4 for the lamp and 2 before it, which gives 94 / 2 = 47 segments.
TPeakmeter::TStripGeometry TPeakmeter::StripGeometry() const {
  TStripGeometry g;
  const int n = int(fChannelInfo.size());
  // Without channels the divisions below would be by zero; the default Across of 0 tells callers
  // there is nothing to place.
  if (n == 0) return g;
  auto dim = [&](TPeakmeterDimension d) { return fSkin.GetDimension(d); };
  const int W = width(), H = height();
  g.Horizontal = fOrientation == poHorizontal;
  const int hm = dim(pdHorizontalMargin), vm = dim(pdVerticalMargin);
  g.Pad = dim(pdPadding);
  g.CrossMargin = g.Horizontal ? vm : hm;
  g.Across = g.Horizontal ? (H - 2 * vm - g.Pad * (n - 1)) / n : (W - 2 * hm - g.Pad * (n - 1)) / n;
  g.AlongStart = g.Horizontal ? hm : vm;
  g.AlongEnd = g.Horizontal ? W - hm : H - vm;
  g.StripLength = g.AlongEnd - g.AlongStart;
  g.LampShown = fOptions.Contains(pmoOverloadIndicator);
  const int barLength = g.LampShown ? g.StripLength - dim(pdOverloadWidth) - dim(pdOverloadPadding) : g.StripLength;
  g.Total = std::max(1, dim(pdTotalWidth));
  g.Segments = barLength > 0 ? barLength / g.Total : 0;
  return g;
}

QRect TPeakmeter::Place(const TStripGeometry& iGeometry, int iStripStart, int iOffset, int iLength) {
  const TStripGeometry& g = iGeometry;
  if (g.Horizontal) return QRect(g.AlongStart + iOffset, iStripStart, iLength, g.Across);
  // Vertical bars grow upwards, so the offset is counted from the bottom end.
  return QRect(iStripStart, g.AlongEnd - iOffset - iLength, g.Across, iLength);
}

// The thresholds depend on the count alone: segment i of n lights at the level of fader position
// i/n. The returned reference is to the cache, which a call with another count overwrites.
const std::vector<float>& TPeakmeter::Thresholds(int iSegments) const {
  if (int(fThresholds.size()) != std::max(0, iSegments)) {
    fThresholds.resize(size_t(std::max(0, iSegments)));
    for (int i = 1; i <= iSegments; ++i)
      fThresholds[size_t(i - 1)] = FaderPositionToDecibel(0, float(i) / float(iSegments));
  }
  return fThresholds;
}

int TPeakmeter::LitSegments(const TStripGeometry& iGeometry, const TChannelInfo& iInfo) const {
  // Muting acts here and in LampLit, so the stored levels go on falling and overloads are still
  // noted while the bars look dark.
  const float level = fMuted ? -999.0f : iInfo.Level;
  int lit = 0;
  for (float threshold : Thresholds(iGeometry.Segments))
    if (!(threshold > level)) ++lit;
  return lit;
}

bool TPeakmeter::LampLit(const TChannelInfo& iInfo, uint64_t iNow) const {
  // A LastOverload of 0 means no overload yet. The lamp is still lit 1000 ms after the overload
  // and dark at 1001.
  return !fMuted && iInfo.LastOverload != 0 && int64_t(iNow - iInfo.LastOverload) <= fOverloadTimeout;
}

int TPeakmeter::BarLength(const TStripGeometry& iGeometry, int iLit) {
  return iLit > 0 ? std::min(iLit * iGeometry.Total, iGeometry.StripLength) : 0;
}

QRect TPeakmeter::LitRect(const TStripGeometry& iGeometry, int iStripStart, int iLit) const {
  const int length = BarLength(iGeometry, iLit);
  return length > 0 ? Place(iGeometry, iStripStart, 0, length) : QRect();
}

QRect TPeakmeter::LampRect(const TStripGeometry& iGeometry, int iStripStart) const {
  const int size = std::min(fSkin.GetDimension(pdOverloadWidth), iGeometry.StripLength);
  return Place(iGeometry, iStripStart, iGeometry.StripLength - size, size);
}

QImage TPeakmeter::DrawSegments(bool iLit) const {
  QImage picture(width(), height(), QImage::Format_RGB32);
  auto color = [&](TPeakmeterColor c) { return ToQColor(fSkin.GetColor(c)); };
  auto dim = [&](TPeakmeterDimension d) { return fSkin.GetDimension(d); };
  picture.fill(color(pcBackground));
  QPainter p(&picture);
  const TStripGeometry g = StripGeometry();
  const int n = int(fChannelInfo.size());
  for (int ch = 0; ch < n && g.Across > 0; ++ch) {
    const int stripStart = g.CrossMargin + ch * (g.Across + g.Pad);
    if (g.LampShown && g.StripLength > 0) {
      const int lamp = std::min(dim(pdOverloadWidth), g.StripLength);
      p.fillRect(Place(g, stripStart, g.StripLength - lamp, lamp), color(pcInactive));
    }
    // Only the first pixels of each period are filled; the rest stays background and forms the
    // gap. With a period of 2, segment 3 begins at offset 4.
    for (int i = 1; i <= g.Segments; ++i) {
      TPeakmeterColor c = pcInactive;
      int thickness = dim(pdInactiveWidth);
      if (iLit) {
        // A segment's colour follows the level at which it lights, not the level now shown, which
        // is why one lit picture serves for all levels.
        const bool headroom = Thresholds(g.Segments)[size_t(i - 1)] >= fHeadroom;
        c = headroom ? pcHeadroom : pcActive;
        thickness = dim(headroom ? pdHeadroomWidth : pdActiveWidth);
      }
      p.fillRect(Place(g, stripStart, (i - 1) * g.Total, thickness), color(c));
    }
  }
  return picture;
}

void TPeakmeter::paintEvent(QPaintEvent* iEvent) {
  const uint64_t now = GetTickCount64();
  const int W = width(), H = height();
  if (W <= 0 || H <= 0) return;
  QPainter canvas(this);
  const int n = int(fChannelInfo.size());
  if (n == 0) {
    canvas.fillRect(rect(), ToQColor(fSkin.GetColor(pcEmptyBackground)));
    return;
  }
  // The meter with all segments dark and with all lit is drawn once per
  // size; a paint puts the dark picture down where it is asked for and each
  // bar's lit segments (always the first ones) over it from the lit picture.
  const std::array<int, 5> key = LayoutKey();
  // The key starts as zeros and a painted meter has at least one channel, so the first paint
  // always draws both pictures. Muting is not in the key because it changes only how much of the
  // lit picture is used.
  if (key != fPictureKey) {
    fDark = DrawSegments(false);
    fLit = DrawSegments(true);
    fPictureKey = key;
  }
  const QRect area = iEvent->rect() & rect();
  canvas.drawImage(area.topLeft(), fDark, area);
  const TStripGeometry g = StripGeometry();
  for (int ch = 0; ch < n && g.Across > 0; ++ch) {
    const int stripStart = g.CrossMargin + ch * (g.Across + g.Pad);
    const TChannelInfo& info = fChannelInfo[size_t(ch)];
    // The count is worked out from the present level instead of taken from ShownLit, so a paint
    // that Qt asks for between ticks, or before the first one, is right as well.
    const QRect part = LitRect(g, stripStart, LitSegments(g, info)) & area;
    if (!part.isEmpty()) canvas.drawImage(part.topLeft(), fLit, part);
    if (LampLit(info, now) && g.LampShown && g.StripLength > 0)
      canvas.fillRect(LampRect(g, stripStart) & area, ToQColor(fSkin.GetColor(pcOverload)));
  }
}

}  // namespace tessaron
