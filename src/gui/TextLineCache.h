// One-line texts drawn again and again (a grid's titles, times and labels,
// painted anew at every change of their rows): each text is laid out in its
// font once and drawn from that layout afterwards, with the pixels
// QPainter::drawText(rect, flags, text) gives.  Shaping a text is the costly
// part of drawing it: clock texts (a start time, a duration) in a font that
// only kerns their characters are not shaped at all but set from each
// character's glyph, once the font showed it gives the same pixels.
//
// Texts that drawText would lay out otherwise (line breaks, tabs, spaces at
// either end, right-to-left text, mnemonics, word wrap, decorated fonts)
// are handed to drawText as they are.
#pragma once

#include <QFont>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

class QPainter;
class QRect;
class QTextLayout;

namespace tessaron {

class TTextLineCache {
 public:
  // How many texts are kept: when full, the half used longest ago goes
  // (the texts drawn since it was the newer half stay laid out).
  explicit TTextLineCache(size_t iCapacity = 256);
  ~TTextLineCache();
  TTextLineCache(const TTextLineCache&) = delete;
  TTextLineCache& operator=(const TTextLineCache&) = delete;

  // As ioPainter.drawText(iRect, iFlags, iText) in the painter's font.
  void Draw(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText);
  // As ioPainter.setFont(iFont) and drawText(iRect, iFlags, iText), for a
  // font as the painter holds it (its font() after setFont) that the caller
  // names by iFontKey: one key for one font, below 2^63.  The fonts need not
  // be compared or hashed, and the painter's font is set only for a text
  // handed to drawText (it is left as it was, or iFont).
  void Draw(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText, const QFont& iFont,
            uint64_t iFontKey);
  // The advance of iText in iFont (named by iFontKey as for Draw), as the
  // line to be drawn is laid out, or nothing for a text drawText lays out
  // itself.  Its layout is kept for the text's drawing: a text measured,
  // then drawn, is shaped once.
  std::optional<qreal> Advance(const QString& iText, const QFont& iFont, uint64_t iFontKey);
  size_t Size() const noexcept { return fLines.size() + fOlder.size(); }
  // Forgets every text (the fonts behind the keys changed).
  void Clear() noexcept;

 private:
  struct TKey {
    uint64_t Font;
    QString Text;
    bool operator==(const TKey& iOther) const noexcept { return Font == iOther.Font && Text == iOther.Text; }
  };
  struct TKeyHash {
    size_t operator()(const TKey& iKey) const noexcept;
  };
  struct TFontHash {
    size_t operator()(const QFont& iFont) const noexcept;
  };
  struct TLine;
  // How a font sets the characters of clock texts (digits, separators, the
  // day's halves), when shaping never joins, swaps or moves them beyond the
  // pairs' own kerning: their lines are then made from each character's
  // glyph and advances instead of being shaped, with the same pixels.
  struct TClockGlyphs;
  // The font's clock glyphs, looked at on first use; nil when shaping does
  // more to them.
  const TClockGlyphs* ClockGlyphs(const QFont& iFont, uint64_t iFontKey);
  // iText's line from the font's clock glyphs, or nil.
  std::unique_ptr<TLine> ClockLine(const QString& iText, const QFont& iFont, uint64_t iFontKey);
  using TLines = std::unordered_map<TKey, std::unique_ptr<TLine>, TKeyHash>;
  // The text's line as laid out before, or nil.
  const TLine* Kept(const TKey& iKey);
  // The text's line, laid out now if not yet; nil when it breaks.
  const TLine* Line(const QString& iText, const QFont& iFont, uint64_t iFontKey);
  // Kept in the newer half (the older one let go when it is full).
  const TLine* Keep(TKey&& iKey, std::unique_ptr<TLine>&& iLine);
  size_t fCapacity;
  // The texts used since the older half was started, and that half.
  TLines fLines, fOlder;
  // The painters' own fonts by their keys (2^63 and up).
  std::unordered_map<QFont, uint64_t, TFontHash> fFontKeys;
  std::unordered_map<uint64_t, std::unique_ptr<TClockGlyphs>> fClockGlyphs;
  uint64_t fNextFontKey = uint64_t(1) << 63;
};

}  // namespace tessaron
