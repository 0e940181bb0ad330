// A segmented level meter: one bar per channel of a level source on the
// program's fader scale, with a falling display (up at once, down by 2/3 dB
// per 50 ms tick), a headroom zone from -6 dB and an overload lamp per
// channel lit for a second after a level above 0 dB.  It polls its source
// on its own 50 ms GUI timer and re-reads the channels when the source
// announces "LEVELINFO_CHANGE".
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "interfaces/GUITypes.h"
#include "interfaces/Graphics.h"
#include "interfaces/InstanceData.h"
#include "interfaces/LevelInfo.h"
#include "interfaces/Messages.h"

class QTimer;

namespace tessaron {

class TGUIMessageQueue;

TESSARON_ENUM(TPeakmeterOrientation, "po", poHorizontal, poVertical);
TESSARON_ENUM(TPeakmeterColor, "pc", pcEmptyBackground, pcBackground, pcInactive, pcActive, pcHeadroom, pcOverload);
TESSARON_ENUM(TPeakmeterDimension, "pd", pdInactiveWidth, pdActiveWidth, pdHeadroomWidth, pdTotalWidth,
              pdHorizontalMargin, pdVerticalMargin, pdPadding, pdOverloadWidth, pdOverloadPadding);

class TPeakmeterSkin {
 public:
  TPeakmeterSkin();
  TColor GetColor(TPeakmeterColor iKind) const { return fColors[iKind]; }
  int32_t GetDimension(TPeakmeterDimension iKind) const { return fDimensions[iKind]; }

 private:
  std::array<TColor, 6> fColors;
  std::array<int32_t, 9> fDimensions;
};

class TPeakmeter : public QWidget {
 public:
  TPeakmeter(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TPeakmeter() override;

  void SetLevelInfo(const TRef<ILevelInfo>& iSource);
  void SetChannelCount(int iCount);
  int GetChannelCount() const { return int(fChannelInfo.size()); }
  void SetOrientation(TPeakmeterOrientation iValue);
  void SetOptions(TPeakmeterOptions iValue);
  void SetMuted(bool iValue);
  // The displayed level of a channel in dB.
  float GetDisplayedLevel(int iChannel) const { return fChannelInfo[size_t(iChannel)].Level; }
  // One pass of the timer: fetch, fall, note overloads, and repaint the
  // segments and lamps whose look changed.
  void Tick();
  // Off: the meter's own timer stops and its owner calls Tick every 50 ms
  // (a wall of carts ticks all its meters in one pass).
  void SetOwnTimer(bool iValue);
  TGUIMessageQueue* GetMessageQueue() const noexcept { return fMessageQueue.get(); }

 protected:
  void paintEvent(QPaintEvent* iEvent) override;

 private:
  struct TChannelInfo {
    float Level = -999.0f;
    uint64_t LastOverload = 0;
    // What the last tick had painted: lit segments (-1: not yet) and lamp.
    int ShownLit = -1;
    bool ShownLamp = false;
  };
  // Where the bars lie at the present size.
  struct TStripGeometry {
    bool Horizontal = true;
    int Across = 0;       // a bar's thickness across
    int CrossMargin = 0;  // from the edge to the first bar, across
    int Pad = 0;          // between bars, across
    int AlongStart = 0, AlongEnd = 0, StripLength = 0;
    bool LampShown = false;
    int Total = 1;  // one segment's period along the bar
    int Segments = 0;
  };
  void ProcessMessage(const TRef<IBaseMessage>& iMessage);
  TStripGeometry StripGeometry() const;
  // A rectangle given along the bar (offset from its start, length) and
  // across the bar starting at iStripStart.
  static QRect Place(const TStripGeometry& iGeometry, int iStripStart, int iOffset, int iLength);
  // The whole meter with every segment dark (iLit false) or lit, the lamps
  // dark.
  QImage DrawSegments(bool iLit) const;
  // The lit segments of a channel's bar and whether its lamp is lit at iNow.
  int LitSegments(const TStripGeometry& iGeometry, const TChannelInfo& iInfo) const;
  bool LampLit(const TChannelInfo& iInfo, uint64_t iNow) const;
  // How far along the bar iLit segments reach.
  static int BarLength(const TStripGeometry& iGeometry, int iLit);
  // Where a bar's lit part and its lamp lie, across from iStripStart.
  QRect LitRect(const TStripGeometry& iGeometry, int iStripStart, int iLit) const;
  QRect LampRect(const TStripGeometry& iGeometry, int iStripStart) const;
  // Marks for painting what differs from what the last tick had painted:
  // the whole meter after a change of size or layout, else the segments
  // between a bar's old and new end and the lamps that went on or off.
  void UpdateChangedParts(uint64_t iNow);
  // What the meter's layout depends on: size, channels, orientation, lamp.
  std::array<int, 5> LayoutKey() const;
  // The level (dB) at which segment i (from 1) lights, for iSegments
  // segments; kept while the count stays.
  const std::vector<float>& Thresholds(int iSegments) const;

  TRef<IInstanceData> fInstance;
  std::unique_ptr<TGUIMessageQueue> fMessageQueue;
  TPeakmeterOrientation fOrientation = poHorizontal;
  TPeakmeterOptions fOptions = TPeakmeterOptions::FromBits(DefaultPeakmeterOptionBits);
  TPeakmeterSkin fSkin;
  float fHeadroom = -6.0f;
  int64_t fOverloadTimeout = 1000;
  float fLevelDiff = 2.0f / 3.0f;
  QTimer* fTimer;
  std::vector<TChannelInfo> fChannelInfo;
  TRef<ILevelInfo> fLevelInfo;
  bool fMuted = false;
  // The levels of the last tick, kept so that ticks do not allocate.
  std::vector<float> fLevels;
  std::array<int, 5> fShownLayout{};
  mutable std::vector<float> fThresholds;
  // The dark and the lit pictures and what they were drawn for.
  std::array<int, 5> fPictureKey{};
  QImage fDark, fLit;
};

}  // namespace tessaron
