// Colours and fonts of the configuration (interfaces/Graphics.h) as Qt's.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <string>

#include "interfaces/Graphics.h"

class QRect;
class QTreeView;
class QWidget;

namespace tessaron {

// System colours of the configuration's colour values.
constexpr TColor clBtnFace = TColor(0xFF00000F);
constexpr TColor clBlack = 0x000000;
constexpr TColor clGray = 0x808080;

// $00BBGGRR (system colours resolved) as a QColor.
QColor ToQColor(TColor iColor);
TColor FromQColor(const QColor& iColor);
// Name, point size, style; the colour is the caller's (pen) business.
QFont ToQFont(const TFont& iFont);

// The work area of the screen a window belongs to: its owner's screen, or
// the primary one for a window without owner.
QRect ScreenAreaOf(const QWidget* iWindow);
// Moves a window to the middle of that area (left = area width div 2 -
// window width div 2, top likewise), at the window's present size.
void CentreOnScreen(QWidget* iWindow);

// The width of a list's duration column iColumn: at least iLeast pixels, or
// what its header caption (with the sort arrow) and a duration of hours
// need in the fonts the view shows them in.
int DurationColumnWidth(const QTreeView* iView, int iColumn, int iLeast = 54);

inline QString QStr(const std::string& iText) { return QString::fromStdString(iText); }
inline std::string StdStr(const QString& iText) { return iText.toStdString(); }

}  // namespace tessaron
