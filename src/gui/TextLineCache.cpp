#include "gui/TextLineCache.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QTextLine>
#include <algorithm>
#include <array>
#include <string_view>

namespace tessaron {

namespace {

// Whether drawText takes the text as one line of its own characters, laid
// out left to right with nothing to trim: then its layout is the one made here.
bool PlainLine(const QString& iText) {
  if (iText.isEmpty() || iText.front().isSpace() || iText.back().isSpace()) return false;
  for (const QChar c : iText) {
    const char16_t u = c.unicode();
    // Control characters (line breaks, tabs), the length variants'
    // separator, the line and paragraph separators, mnemonics.
    if (u < 0x20 || u == 0x7F || u == 0x9C || u == 0x2028 || u == 0x2029 || u == u'&') return false;
  }
  return !iText.isRightToLeft();
}

constexpr int kOwnFlags = Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter | Qt::AlignTop | Qt::AlignBottom |
                          Qt::AlignVCenter | Qt::TextSingleLine;

// Whether drawText's own way is taken in iFont whatever the text.
bool HandedOnInFont(const QPainter& iPainter, int iFlags, const QFont& iFont) {
  return (iFlags & ~kOwnFlags) != 0 || iFont.underline() || iFont.overline() || iFont.strikeOut() ||
         iPainter.layoutDirection() == Qt::RightToLeft || iPainter.pen().style() == Qt::NoPen;
}

// iText laid out as drawText lays out one line, or nil when it breaks.
std::unique_ptr<QTextLayout> OneLine(const QString& iText, const QFont& iFont) {
  auto layout = std::make_unique<QTextLayout>(iText, iFont);
  // Kept shaped for the next draws.
  layout->setCacheEnabled(true);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout->setTextOption(option);
  layout->beginLayout();
  QTextLine line = layout->createLine();
  if (!line.isValid()) {
    layout->endLayout();
    return nullptr;
  }
  line.setLineWidth(0x01000000);
  line.setPosition(QPointF(0, 0));
  // A second line would mean the text breaks: drawText's own way then.
  const bool more = layout->createLine().isValid();
  layout->endLayout();
  if (more || layout->lineCount() != 1) return nullptr;
  return layout;
}

// The characters of clock texts ("12:07:45 PM", "-0:03.5", "+1,5"; the
// locale's time may set its day's half apart by a narrow or a no-break
// space).
constexpr char16_t kClockCharacters[] = u"0123456789:.,-+ AMPapm\u00A0\u202F";
constexpr int kClockCount = int(std::size(kClockCharacters)) - 1;
static_assert(kClockCharacters[kClockCount - 2] == u'\u00A0' && kClockCharacters[kClockCount - 1] == u'\u202F');
constexpr qsizetype kClockTextMax = 64;

// The character's place among kClockCharacters, or -1.
int ClockIndex(char16_t iChar) {
  static const std::array<int8_t, 128> places = [] {
    std::array<int8_t, 128> result;
    result.fill(-1);
    for (int i = 0; i < kClockCount; ++i)
      if (kClockCharacters[i] < 128) result[size_t(kClockCharacters[i])] = int8_t(i);
    return result;
  }();
  if (iChar < 128) return places[iChar];
  if (iChar == u'\u00A0') return kClockCount - 2;
  return iChar == u'\u202F' ? kClockCount - 1 : -1;
}

bool OfClockCharacters(const QString& iText) {
  if (iText.size() > kClockTextMax) return false;
  return std::all_of(iText.begin(), iText.end(), [](QChar c) { return ClockIndex(c.unicode()) >= 0; });
}

// Every ordered pair of clock characters side by side, and a digit at the
// end (a line's last character is never a space): shaped, it shows each
// pair's kerning.
QString EveryClockPair() {
  QString result;
  result.reserve(2 * kClockCount * kClockCount + 1);
  for (const char16_t first : std::u16string_view(kClockCharacters))
    for (const char16_t second : std::u16string_view(kClockCharacters)) {
      result += QChar(first);
      result += QChar(second);
    }
  result += QChar(u'0');
  return result;
}

}  // namespace

struct TTextLineCache::TClockGlyphs {
  QRawFont Font;
  std::array<quint32, kClockCount> Glyph{};
  // From each character's glyph to the next one's (the pair's kerning in).
  std::array<std::array<qreal, kClockCount>, kClockCount> Step{};
  // A line's advance and width after its last glyph.
  std::array<qreal, kClockCount> LastAdvance{}, LastWidth{};
  qreal Ascent = 0;
  qreal Height = 0;

  struct TRun {
    QGlyphRun Glyphs;
    qreal Advance = 0;
    qreal Width = 0;
  };
  // iText (of clock characters, not empty) as its shaped line sets it.
  TRun Run(const QString& iText) const {
    TRun result;
    QList<quint32> glyphs;
    QList<QPointF> places;
    glyphs.reserve(iText.size());
    places.reserve(iText.size());
    qreal x = 0;
    for (qsizetype i = 0; i < iText.size(); ++i) {
      const size_t c = size_t(ClockIndex(iText[i].unicode()));
      glyphs.push_back(Glyph[c]);
      places.push_back(QPointF(x, Ascent));
      if (i + 1 < iText.size()) {
        x += Step[c][size_t(ClockIndex(iText[i + 1].unicode()))];
      } else {
        result.Advance = x + LastAdvance[c];
        result.Width = x + LastWidth[c];
      }
    }
    result.Glyphs.setRawFont(Font);
    result.Glyphs.setGlyphIndexes(glyphs);
    result.Glyphs.setPositions(places);
    return result;
  }

  // Nil when shaping does more to the clock characters in iFont than set
  // each one's glyph after the other's by the pair's advance: joins them,
  // swaps a glyph for another by its neighbours, moves one up or down,
  // takes one from another font.  Drawn from the glyphs, clock texts of
  // every kind must also show the pixels of their shaped lines (a font
  // that sets a colon otherwise between digits shows it there).
  static std::unique_ptr<TClockGlyphs> Study(const QFont& iFont) {
    auto result = std::make_unique<TClockGlyphs>();
    std::array<bool, kClockCount> glyphKnown{};
    std::array<std::array<bool, kClockCount>, kClockCount> stepKnown{};
    const QString all = EveryClockPair();
    const std::unique_ptr<QTextLayout> layout = OneLine(all, iFont);
    if (!layout) return nullptr;
    const QList<QGlyphRun> runs = layout->glyphRuns();
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != all.size()) return nullptr;
    const QTextLine line = layout->lineAt(0);
    result->Font = runs[0].rawFont();
    result->Ascent = line.ascent();
    result->Height = line.ascent() + line.descent();
    const QList<quint32> glyphs = runs[0].glyphIndexes();
    const QList<QPointF> places = runs[0].positions();
    if (places.size() != all.size() || places[0].x() != 0) return nullptr;
    for (qsizetype i = 0; i < all.size(); ++i) {
      const size_t c = size_t(ClockIndex(all[i].unicode()));
      if (places[i].y() != result->Ascent) return nullptr;
      if (glyphKnown[c] && result->Glyph[c] != glyphs[i]) return nullptr;
      result->Glyph[c] = glyphs[i];
      glyphKnown[c] = true;
      if (i + 1 == all.size()) break;
      const size_t next = size_t(ClockIndex(all[i + 1].unicode()));
      const qreal step = places[i + 1].x() - places[i].x();
      if (stepKnown[c][next] && result->Step[c][next] != step) return nullptr;
      result->Step[c][next] = step;
      stepKnown[c][next] = true;
    }
    // Each character alone (but the spaces, never at a line's end): its
    // glyph, and the line's advance and width after it.
    for (int c = 0; c < kClockCount; ++c) {
      if (kClockCharacters[c] == u' ' || kClockCharacters[c] == u'\u00A0' || kClockCharacters[c] == u'\u202F') continue;
      const std::unique_ptr<QTextLayout> one = OneLine(QString(QChar(kClockCharacters[c])), iFont);
      if (!one) return nullptr;
      const QList<QGlyphRun> oneRuns = one->glyphRuns();
      const QTextLine oneLine = one->lineAt(0);
      if (oneRuns.size() != 1 || oneRuns[0].glyphIndexes() != QList<quint32>{result->Glyph[size_t(c)]} ||
          oneRuns[0].rawFont() != result->Font || oneLine.ascent() + oneLine.descent() != result->Height)
        return nullptr;
      result->LastAdvance[size_t(c)] = oneLine.horizontalAdvance();
      result->LastWidth[size_t(c)] = oneLine.naturalTextWidth();
    }
    // The long line ends as its last character alone does.
    const size_t last = size_t(ClockIndex(all.back().unicode()));
    const qreal lastPlace = places.back().x();
    if (line.horizontalAdvance() != lastPlace + result->LastAdvance[last] ||
        line.naturalTextWidth() != lastPlace + result->LastWidth[last])
      return nullptr;
    // The same pixels, on whole pixels and between them.
    for (const char16_t* text : {u"12:34:56 PM", u"-0:07.5", u"+89,10 am", u"00:00:00.0", u"23:59 -1:11 +2,5 AM pm", u"9:41:02\u202FAM", u"9:41\u00A0pm"}) {
      const QString probe = QString::fromUtf16(text);
      const std::unique_ptr<QTextLayout> shaped = OneLine(probe, iFont);
      if (!shaped) return nullptr;
      const TRun run = result->Run(probe);
      if (run.Advance != shaped->lineAt(0).horizontalAdvance() || run.Width != shaped->lineAt(0).naturalTextWidth())
        return nullptr;
      for (const QPointF at : {QPointF(2, 1), QPointF(2.5, 1.5), QPointF(3.25, 0.75)}) {
        QImage expected(int(run.Advance) + 8, int(result->Height) + 4, QImage::Format_RGB32);
        expected.fill(Qt::white);
        QImage drawn = expected;
        {
          QPainter painter(&expected);
          painter.setPen(Qt::black);
          shaped->lineAt(0).draw(&painter, at);
        }
        {
          QPainter painter(&drawn);
          painter.setPen(Qt::black);
          painter.drawGlyphRun(at, run.Glyphs);
        }
        if (drawn != expected) return nullptr;
      }
    }
    return result;
  }
};

struct TTextLineCache::TLine {
  // The shaped line, or the glyphs of a clock text in a font that sets
  // them apart.
  std::unique_ptr<QTextLayout> Layout;
  QGlyphRun Glyphs;
  // As drawText measures the line: its box and its advance.
  qreal Width = 0;
  qreal Height = 0;
  qreal Advance = 0;
};

size_t TTextLineCache::TKeyHash::operator()(const TKey& iKey) const noexcept {
  return qHash(iKey.Text, size_t(iKey.Font * 0x9E3779B97F4A7C15ull));
}

size_t TTextLineCache::TFontHash::operator()(const QFont& iFont) const noexcept { return qHash(iFont); }

TTextLineCache::TTextLineCache(size_t iCapacity) : fCapacity(std::max<size_t>(1, iCapacity)) {}

TTextLineCache::~TTextLineCache() = default;

void TTextLineCache::Clear() noexcept {
  fLines.clear();
  fOlder.clear();
  fFontKeys.clear();
  fClockGlyphs.clear();
}

const TTextLineCache::TLine* TTextLineCache::Keep(TKey&& iKey, std::unique_ptr<TLine>&& iLine) {
  // Each half holds half the capacity (one at least).
  if (fLines.size() >= std::max<size_t>(1, fCapacity / 2)) {
    fOlder = std::move(fLines);
    fLines = TLines();
  }
  return fLines.emplace(std::move(iKey), std::move(iLine)).first->second.get();
}

const TTextLineCache::TLine* TTextLineCache::Kept(const TKey& iKey) {
  if (auto found = fLines.find(iKey); found != fLines.end()) return found->second.get();
  auto older = fOlder.find(iKey);
  if (older == fOlder.end()) return nullptr;
  // Used again: it moves to the newer half.
  TLines::node_type line = fOlder.extract(older);
  return Keep(std::move(line.key()), std::move(line.mapped()));
}

void TTextLineCache::Draw(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText) {
  const QFont& font = ioPainter.font();
  if (HandedOnInFont(ioPainter, iFlags, font) || !PlainLine(iText)) return ioPainter.drawText(iRect, iFlags, iText);
  auto found = fFontKeys.find(font);
  if (found == fFontKeys.end()) {
    if (fFontKeys.size() >= fCapacity) Clear();
    found = fFontKeys.emplace(font, fNextFontKey++).first;
  }
  Draw(ioPainter, iRect, iFlags, iText, font, found->second);
}

const TTextLineCache::TClockGlyphs* TTextLineCache::ClockGlyphs(const QFont& iFont, uint64_t iFontKey) {
  auto found = fClockGlyphs.find(iFontKey);
  if (found == fClockGlyphs.end()) {
    if (fClockGlyphs.size() >= fCapacity) fClockGlyphs.clear();
    found = fClockGlyphs.emplace(iFontKey, TClockGlyphs::Study(iFont)).first;
  }
  return found->second.get();
}

std::unique_ptr<TTextLineCache::TLine> TTextLineCache::ClockLine(const QString& iText, const QFont& iFont,
                                                                 uint64_t iFontKey) {
  if (!OfClockCharacters(iText)) return nullptr;
  const TClockGlyphs* glyphs = ClockGlyphs(iFont, iFontKey);
  if (!glyphs) return nullptr;
  TClockGlyphs::TRun run = glyphs->Run(iText);
  auto line = std::make_unique<TLine>();
  line->Glyphs = std::move(run.Glyphs);
  line->Width = run.Width;
  line->Height = glyphs->Height;
  line->Advance = run.Advance;
  return line;
}

const TTextLineCache::TLine* TTextLineCache::Line(const QString& iText, const QFont& iFont, uint64_t iFontKey) {
  TKey key{iFontKey, iText};
  if (const TLine* kept = Kept(key)) return kept;
  if (std::unique_ptr<TLine> clock = ClockLine(iText, iFont, iFontKey)) return Keep(std::move(key), std::move(clock));
  auto line = std::make_unique<TLine>();
  line->Layout = OneLine(iText, iFont);
  if (!line->Layout) return nullptr;
  const QTextLine l = line->Layout->lineAt(0);
  line->Width = l.naturalTextWidth();
  line->Height = l.ascent() + l.descent();
  line->Advance = l.horizontalAdvance();
  return Keep(std::move(key), std::move(line));
}

std::optional<qreal> TTextLineCache::Advance(const QString& iText, const QFont& iFont, uint64_t iFontKey) {
  const TLine* line = Kept(TKey{iFontKey, iText});
  if (!line) {
    if (!PlainLine(iText) || iFont.underline() || iFont.overline() || iFont.strikeOut()) return std::nullopt;
    line = Line(iText, iFont, iFontKey);
  }
  if (!line) return std::nullopt;
  return line->Advance;
}

void TTextLineCache::Draw(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText,
                          const QFont& iFont, uint64_t iFontKey) {
  auto handOn = [&] {
    if (!(ioPainter.font() == iFont)) ioPainter.setFont(iFont);
    ioPainter.drawText(iRect, iFlags, iText);
  };
  if (HandedOnInFont(ioPainter, iFlags, iFont)) return handOn();
  // A text laid out before was taken as one plain line then.
  const TLine* found = Kept(TKey{iFontKey, iText});
  if (!found && PlainLine(iText)) found = Line(iText, iFont, iFontKey);
  if (!found) return handOn();
  const TLine& line = *found;
  const QRectF r(iRect);
  qreal yoff = 0, xoff = 0;
  if (iFlags & Qt::AlignBottom)
    yoff = r.height() - line.Height;
  else if (iFlags & Qt::AlignVCenter)
    yoff = (r.height() - line.Height) / 2;
  if (iFlags & Qt::AlignRight)
    xoff = r.width() - line.Width;
  else if (iFlags & Qt::AlignHCenter)
    xoff = (r.width() - line.Width) / 2;
  // A text larger than its rectangle is cut at its edges.
  const bool clip = !r.contains(QRectF(r.x() + xoff, r.y() + yoff, line.Width, line.Height));
  xoff = 0;
  if (iFlags & Qt::AlignRight)
    xoff = r.width() - line.Advance;
  else if (iFlags & Qt::AlignHCenter)
    xoff = (r.width() - line.Advance) / 2;
  const QPointF at(r.x() + xoff, r.y() + yoff);
  // Glyphs placed one by one fall on the shaped line's 64ths of a pixel
  // when the line starts right of and below the device's origin, unscaled
  // (the engine rounds a line's start and each glyph's place towards zero).
  if (!line.Layout) {
    const QTransform& device = ioPainter.deviceTransform();
    const QPointF start = device.map(at);
    if (device.type() > QTransform::TxTranslate || start.x() < 0 || start.y() < 0) return handOn();
  }
  if (clip) {
    ioPainter.save();
    ioPainter.setClipRect(r, Qt::IntersectClip);
  }
  if (line.Layout)
    line.Layout->lineAt(0).draw(&ioPainter, at);
  else
    ioPainter.drawGlyphRun(at, line.Glyphs);
  if (clip) ioPainter.restore();
}

}  // namespace tessaron
