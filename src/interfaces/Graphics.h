// Colours and font descriptions as the configuration stores them; the GUI
// converts them to its own types.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"

namespace tessaron {

// Red in the low byte, then green, then blue ($00BBGGRR); negative values name
// system colours (window, button face, ...) whose RGB the platform supplies.
using TColor = int32_t;

TESSARON_ENUM(TFontStyle, "fs", fsBold, fsItalic, fsUnderline, fsStrikeOut);
// Stored as an integer: bold 1, italic 2, underline 4, strike-out 8.
using TFontStyles = TSet<TFontStyle>;

struct TFont {
  std::string Name;
  int32_t Size = 10;  // points
  TFontStyles Style;
  TColor Color = 0;
  friend bool operator==(const TFont&, const TFont&) = default;
};

}  // namespace tessaron
