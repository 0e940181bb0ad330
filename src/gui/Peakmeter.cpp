#include "gui/Peakmeter.h"

#include <QImage>
#include <QPainter>
#include <QTimer>

#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Clock.h"

namespace tessaron {

TPeakmeterSkin::TPeakmeterSkin()
    : fColors{0x808080, 0x000000, 0x808080, 0x00FF00, 0x00FFFF, 0x0000FF}, fDimensions{1, 1, 1, 2, 2, 2, 2, 4, 2} {}

TPeakmeter::TPeakmeter(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : QWidget(iOwner), fInstance(iInstance), fTimer(new QTimer(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  fTimer->setInterval(50);
  QObject::connect(fTimer, &QTimer::timeout, this, [this] { Tick(); });
  fTimer->start();
  fMessageQueue = std::make_unique<TGUIMessageQueue>(iInstance, "TPeakmeter");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& iMessage) { ProcessMessage(iMessage); });
}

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
  if (iMessage->GetMessageType() == "LEVELINFO_CHANGE") SetLevelInfo(fLevelInfo);
}

void TPeakmeter::Tick() {
  std::vector<float> levels;
  if (fLevelInfo) {
    try {
      if (!fLevelInfo->GetLevels(levels)) levels.clear();
    } catch (...) {
      // A failing source reads as silence: the display falls.
      levels.clear();
    }
  }
  const uint64_t now = GetTickCount64();
  for (size_t i = 0; i < fChannelInfo.size(); ++i) {
    const float level = i < levels.size() ? LinearToDecibel(levels[i]) : -999.0f;
    TChannelInfo& info = fChannelInfo[i];
    info.Level = std::max({level, info.Level - fLevelDiff, -999.0f});
    if (level > 0.0f) info.LastOverload = now;
  }
  // Many meters tick at once (one per deck and cart): one that would show
  // the same picture is not painted again.
  if (ShownKey(now) != fShownKey) update();
}

TPeakmeter::TStripGeometry TPeakmeter::StripGeometry() const {
  TStripGeometry g;
  const int n = int(fChannelInfo.size());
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
  return QRect(iStripStart, g.AlongEnd - iOffset - iLength, g.Across, iLength);
}

const std::vector<float>& TPeakmeter::Thresholds(int iSegments) const {
  if (int(fThresholds.size()) != std::max(0, iSegments)) {
    fThresholds.resize(size_t(std::max(0, iSegments)));
    for (int i = 1; i <= iSegments; ++i)
      fThresholds[size_t(i - 1)] = FaderPositionToDecibel(0, float(i) / float(iSegments));
  }
  return fThresholds;
}

std::vector<int> TPeakmeter::ShownKey(uint64_t iNow) const {
  const int segments = SegmentCount();
  std::vector<int> key{width(), height(), fMuted ? 1 : 0};
  for (const TChannelInfo& info : fChannelInfo) {
    const float level = fMuted ? -999.0f : info.Level;
    int lit = 0;
    for (float threshold : Thresholds(segments))
      if (!(threshold > level)) ++lit;
    const bool lamp = !fMuted && info.LastOverload != 0 && int64_t(iNow - info.LastOverload) <= fOverloadTimeout;
    key.push_back(lit);
    key.push_back(lamp ? 1 : 0);
  }
  return key;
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
    for (int i = 1; i <= g.Segments; ++i) {
      TPeakmeterColor c = pcInactive;
      int thickness = dim(pdInactiveWidth);
      if (iLit) {
        const bool headroom = Thresholds(g.Segments)[size_t(i - 1)] >= fHeadroom;
        c = headroom ? pcHeadroom : pcActive;
        thickness = dim(headroom ? pdHeadroomWidth : pdActiveWidth);
      }
      p.fillRect(Place(g, stripStart, (i - 1) * g.Total, thickness), color(c));
    }
  }
  return picture;
}

void TPeakmeter::paintEvent(QPaintEvent*) {
  const uint64_t now = GetTickCount64();
  fShownKey = ShownKey(now);
  const int W = width(), H = height();
  if (W <= 0 || H <= 0) return;
  QPainter canvas(this);
  const int n = int(fChannelInfo.size());
  if (n == 0) {
    canvas.fillRect(rect(), ToQColor(fSkin.GetColor(pcEmptyBackground)));
    return;
  }
  // Every cart and deck has a meter ticking 20 times a second: the meter
  // with all segments dark and with all lit is drawn once per size, and a
  // paint puts the dark picture down and each bar's lit segments (always
  // the first ones) over it from the lit picture.
  const std::array<int, 5> key{W, H, n, int(fOrientation), fOptions.Contains(pmoOverloadIndicator) ? 1 : 0};
  if (key != fPictureKey) {
    fDark = DrawSegments(false);
    fLit = DrawSegments(true);
    fPictureKey = key;
  }
  canvas.drawImage(0, 0, fDark);
  const TStripGeometry g = StripGeometry();
  for (int ch = 0; ch < n && g.Across > 0; ++ch) {
    const int stripStart = g.CrossMargin + ch * (g.Across + g.Pad);
    const TChannelInfo& info = fChannelInfo[size_t(ch)];
    const float level = fMuted ? -999.0f : info.Level;
    int lit = 0;
    for (float threshold : Thresholds(g.Segments))
      if (!(threshold > level)) ++lit;
    if (lit > 0) {
      const int length = std::min(lit * g.Total, g.StripLength);
      const QRect part = Place(g, stripStart, 0, length);
      canvas.drawImage(part.topLeft(), fLit, part);
    }
    const bool lamp = !fMuted && info.LastOverload != 0 && int64_t(now - info.LastOverload) <= fOverloadTimeout;
    if (lamp && g.LampShown && g.StripLength > 0) {
      const int size = std::min(fSkin.GetDimension(pdOverloadWidth), g.StripLength);
      canvas.fillRect(Place(g, stripStart, g.StripLength - size, size), ToQColor(fSkin.GetColor(pcOverload)));
    }
  }
}

}  // namespace tessaron
