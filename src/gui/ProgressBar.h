// The item progress bar of decks, grids and panels: how far the playing
// source has played an item between its start and end points, where the
// outro begins, and optionally a ramp bar counting down to the item's ramp
// points.  Spans of zero or negative length (an end not after the start, a
// one-pixel bar) draw what can be drawn and never divide by zero.
#pragma once

#include <string>
#include <vector>

#include "interfaces/AudioSource.h"
#include "interfaces/Configuration.h"
#include "interfaces/GUITypes.h"
#include "interfaces/InstanceData.h"
#include "interfaces/PlaylistItem.h"

class QPainter;
class QRect;
class QPoint;

namespace tessaron {

struct TProgressBarColors {
  TColor Idle;
  TColor Border;
  TColor IdleBorder;
  TColor Elapsed;
  TColor Remain;
  TColor Outro;
  TColor Ramp1;
  TColor Ramp2;
  TColor Ramp3;
  TColor ElapsedRamp;
};

// Button face, black, grey, grey, green, dark green, red, orange, yellow, grey.
TProgressBarColors DefaultProgressBarColors();

// Paints one bar into iRect; with iThroughBitmap the bar is composed
// off-screen and copied in one operation.
void DrawProgressBar(const TRef<IPlaylistItem>& iItem, const TRef<IInstanceData>& iInstance,
                     const TRef<IAudioSource>& iSource, QPainter& iCanvas, const QRect& iRect,
                     const TProgressBarColors& iColors, TProgressBarOptions iOptions, bool iHookMode,
                     bool iThroughBitmap);

// "ProgressBarIdleColor" ... "ProgressBarElapsedRampColor", each defaulting
// to iDefaults' colour.
TProgressBarColors ReadProgressBarColors(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                                         const std::string& iSection, const TProgressBarColors& iDefaults);
// Later sections override earlier ones key by key.
TProgressBarColors ReadProgressBarColorsFromGroups(const TRef<IConfiguration>& iConfig, const std::string& iCategory,
                                                   const std::vector<std::string>& iSections,
                                                   const TProgressBarColors& iDefaults);

// Twelve spokes around iCenter whose brightest moves one place per step.
void DrawBusySpinner(QPainter& iCanvas, const QPoint& iCenter, int iSize, int iStep);

}  // namespace tessaron
