#include "gui/TextLineCache.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextLine>
#include <algorithm>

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

}  // namespace

struct TTextLineCache::TLine {
  std::unique_ptr<QTextLayout> Layout;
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

const TTextLineCache::TLine* TTextLineCache::Line(const QString& iText, const QFont& iFont, uint64_t iFontKey) {
  TKey key{iFontKey, iText};
  if (const TLine* kept = Kept(key)) return kept;
  auto line = std::make_unique<TLine>();
  line->Layout = std::make_unique<QTextLayout>(iText, iFont);
  // Kept shaped for the next draws.
  line->Layout->setCacheEnabled(true);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft);
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  line->Layout->setTextOption(option);
  line->Layout->beginLayout();
  QTextLine l = line->Layout->createLine();
  if (!l.isValid()) {
    line->Layout->endLayout();
    return nullptr;
  }
  l.setLineWidth(0x01000000);
  l.setPosition(QPointF(0, 0));
  // A second line would mean the text breaks: drawText's own way then.
  const bool more = line->Layout->createLine().isValid();
  line->Layout->endLayout();
  if (more || line->Layout->lineCount() != 1) return nullptr;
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
  if (clip) {
    ioPainter.save();
    ioPainter.setClipRect(r, Qt::IntersectClip);
  }
  xoff = 0;
  if (iFlags & Qt::AlignRight)
    xoff = r.width() - line.Advance;
  else if (iFlags & Qt::AlignHCenter)
    xoff = (r.width() - line.Advance) / 2;
  line.Layout->lineAt(0).draw(&ioPainter, QPointF(r.x() + xoff, r.y() + yoff));
  if (clip) ioPainter.restore();
}

}  // namespace tessaron
