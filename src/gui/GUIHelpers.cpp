/*
 * Turns the configuration's colours and fonts into Qt's, and works out window positions and a
 * column width from the present screen, header and font.
 */
#include "gui/GUIHelpers.h"

#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "framework/TextHelpers.h"

namespace tessaron {

// Red is the low byte: 0x00FF8000 gives red 0, green 128, blue 255.
QColor ToQColor(TColor iColor) {
  const uint32_t rgb = uint32_t(ColorToRGB(iColor));
  return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

// Alpha is dropped, and a system colour that went through ToQColor comes back as its plain RGB
// value.
TColor FromQColor(const QColor& iColor) {
  return TColor(uint32_t(iColor.red()) | (uint32_t(iColor.green()) << 8) | (uint32_t(iColor.blue()) << 16));
}

QFont ToQFont(const TFont& iFont) {
  QFont font(QString::fromStdString(iFont.Name));
  // QFont takes only sizes above zero; otherwise its default size stays.
  if (iFont.Size > 0) font.setPointSize(iFont.Size);
  font.setBold(iFont.Style.Contains(fsBold));
  font.setItalic(iFont.Style.Contains(fsItalic));
  font.setUnderline(iFont.Style.Contains(fsUnderline));
  font.setStrikeOut(iFont.Style.Contains(fsStrikeOut));
  return font;
}

QRect ScreenAreaOf(const QWidget* iWindow) {
  const QWidget* owner = iWindow ? iWindow->parentWidget() : nullptr;
  QScreen* screen = owner ? owner->window()->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  // The fixed area serves when Qt reports no screen at all.
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void CentreOnScreen(QWidget* iWindow) {
  if (!iWindow) return;
  const QRect area = ScreenAreaOf(iWindow);
  // A window larger than the area gets its corner outside it.
  iWindow->move(area.x() + area.width() / 2 - iWindow->width() / 2,
                area.y() + area.height() / 2 - iWindow->height() / 2);
}

int DurationColumnWidth(const QTreeView* iView, int iColumn, int iLeast) {
  const QHeaderView* header = iView->header();
  return std::max({iLeast, header->sectionSizeHint(iColumn), iView->fontMetrics().horizontalAdvance("00:00:00") + 12});
}

}  // namespace tessaron
