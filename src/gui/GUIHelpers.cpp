#include "gui/GUIHelpers.h"

#include "framework/TextHelpers.h"

namespace tessaron {

QColor ToQColor(TColor iColor) {
  const uint32_t rgb = uint32_t(ColorToRGB(iColor));
  return QColor(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

TColor FromQColor(const QColor& iColor) {
  return TColor(uint32_t(iColor.red()) | (uint32_t(iColor.green()) << 8) | (uint32_t(iColor.blue()) << 16));
}

QFont ToQFont(const TFont& iFont) {
  QFont font(QString::fromStdString(iFont.Name));
  if (iFont.Size > 0) font.setPointSize(iFont.Size);
  font.setBold(iFont.Style.Contains(fsBold));
  font.setItalic(iFont.Style.Contains(fsItalic));
  font.setUnderline(iFont.Style.Contains(fsUnderline));
  font.setStrikeOut(iFont.Style.Contains(fsStrikeOut));
  return font;
}

}  // namespace tessaron
