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

int TPeakmeter::SegmentCount() const {
  const int n = int(fChannelInfo.size());
  if (n == 0) return 0;
  auto dim = [&](TPeakmeterDimension d) { return fSkin.GetDimension(d); };
  const bool horizontal = fOrientation == poHorizontal;
  const int alongStart = horizontal ? dim(pdHorizontalMargin) : dim(pdVerticalMargin);
  const int alongEnd = horizontal ? width() - dim(pdHorizontalMargin) : height() - dim(pdVerticalMargin);
  const int stripLength = alongEnd - alongStart;
  const int barLength = fOptions.Contains(pmoOverloadIndicator)
                            ? stripLength - dim(pdOverloadWidth) - dim(pdOverloadPadding)
                            : stripLength;
  const int total = std::max(1, dim(pdTotalWidth));
  return barLength > 0 ? barLength / total : 0;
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

void TPeakmeter::paintEvent(QPaintEvent*) {
  const uint64_t now = GetTickCount64();
  fShownKey = ShownKey(now);
  const int W = width(), H = height();
  if (W <= 0 || H <= 0) return;
  QImage buffer(W, H, QImage::Format_RGB32);
  {
    QPainter p(&buffer);
    auto color = [&](TPeakmeterColor c) { return ToQColor(fSkin.GetColor(c)); };
    auto dim = [&](TPeakmeterDimension d) { return fSkin.GetDimension(d); };
    const int n = int(fChannelInfo.size());
    if (n == 0) {
      buffer.fill(color(pcEmptyBackground));
    } else {
      buffer.fill(color(pcBackground));
      const bool horizontal = fOrientation == poHorizontal;
      const int hm = dim(pdHorizontalMargin), vm = dim(pdVerticalMargin), pad = dim(pdPadding);
      // Strip thickness across the bars, and the strips' extent along them.
      const int across = horizontal ? (H - 2 * vm - pad * (n - 1)) / n : (W - 2 * hm - pad * (n - 1)) / n;
      const int alongStart = horizontal ? hm : vm;
      const int alongEnd = horizontal ? W - hm : H - vm;
      const int stripLength = alongEnd - alongStart;
      const bool lampShown = fOptions.Contains(pmoOverloadIndicator);
      const int barLength = lampShown ? stripLength - dim(pdOverloadWidth) - dim(pdOverloadPadding) : stripLength;
      const int total = std::max(1, dim(pdTotalWidth));
      const int segments = barLength > 0 ? barLength / total : 0;
      // A rectangle given along the bar (offset from the bar's start, length)
      // and across the strip.
      auto place = [&](int iStripStart, int iOffset, int iLength) {
        if (horizontal) return QRect(alongStart + iOffset, iStripStart, iLength, across);
        return QRect(iStripStart, alongEnd - iOffset - iLength, across, iLength);
      };
      for (int ch = 0; ch < n && across > 0; ++ch) {
        const int stripStart = (horizontal ? vm : hm) + ch * (across + pad);
        const TChannelInfo& info = fChannelInfo[size_t(ch)];
        const float level = fMuted ? -999.0f : info.Level;
        const bool lit = !fMuted && info.LastOverload != 0 && int64_t(now - info.LastOverload) <= fOverloadTimeout;
        if (lampShown && stripLength > 0) {
          const int lamp = std::min(dim(pdOverloadWidth), stripLength);
          p.fillRect(place(stripStart, stripLength - lamp, lamp), color(lit ? pcOverload : pcInactive));
        }
        for (int i = 1; i <= segments; ++i) {
          const float d = Thresholds(segments)[size_t(i - 1)];
          TPeakmeterColor c = pcActive;
          int thickness = dim(pdActiveWidth);
          if (d > level) {
            c = pcInactive;
            thickness = dim(pdInactiveWidth);
          } else if (d >= fHeadroom) {
            c = pcHeadroom;
            thickness = dim(pdHeadroomWidth);
          }
          p.fillRect(place(stripStart, (i - 1) * total, thickness), color(c));
        }
      }
    }
  }
  QPainter canvas(this);
  canvas.drawImage(0, 0, buffer);
}

}  // namespace tessaron
