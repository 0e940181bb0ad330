// A text drawn through the line cache shows the pixels QPainter::drawText
// gives it, the first time and from the cache, in every alignment, cut at
// its rectangle's edges when larger, and in the texts handed on unchanged;
// in a font the caller names as well, whatever the painter's font.  A
// text's advance is the width QFontMetrics gives it, and it fits a width
// exactly when QFontMetrics::elidedText keeps it whole.  A full cache lets
// go of the texts used longest ago: the texts drawn again and again (a
// screen of rows) stay laid out while new ones come and go.  Clock texts
// drawn from their glyphs without shaping show the same pixels.
#include <QFont>
#include <QImage>
#include <QFontMetrics>
#include <QPainter>
#include <optional>
#include <string>
#include <vector>

#include "GUITestSupport.h"
#include "gui/TextLineCache.h"

namespace tessaron {
namespace {

QImage Drawn(const QFont& iFont, const QRect& iRect, int iFlags, const QString& iText, TTextLineCache* iCache) {
  QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  // A clip of the painter's own: the cache's cut keeps it.
  painter.setClipRect(QRect(3, 2, 190, 55));
  painter.setFont(iFont);
  painter.setPen(QColor(20, 40, 200));
  if (iCache)
    iCache->Draw(painter, iRect, iFlags, iText);
  else
    painter.drawText(iRect, iFlags, iText);
  return image;
}

TEST(TextLineCacheTest, DrawsTheTextsAsQPainterDoes) {
  QFont bold("DejaVu Sans", 11);
  bold.setBold(true);
  QFont italic("DejaVu Sans", 8);
  italic.setItalic(true);
  QFont underlined("DejaVu Sans", 9);
  underlined.setUnderline(true);
  const std::vector<QFont> fonts{QFont("DejaVu Sans", 9), bold, italic, underlined, QFont("DejaVu Serif", 13)};
  const std::vector<QString> texts{"Song 5",        "12:00:07 PM", "ON AIR - Player 1", "0:02",
                                   "Ärger über W…", "AV Ty fi",    " padded ",          "two\nlines",
                                   "tab\there",     "&Mnemonic",   "שלום",              ""};
  const std::vector<int> flags{Qt::AlignLeft | Qt::AlignTop,     Qt::AlignCenter,
                               Qt::AlignRight | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignTop,
                               Qt::AlignRight | Qt::AlignBottom,  Qt::AlignLeft | Qt::AlignVCenter};
  // Wide enough, of an odd width and height (centred on half pixels), too
  // narrow and too low (cut), and at an odd place.
  const std::vector<QRect> rects{QRect(10, 5, 170, 40), QRect(11, 6, 97, 23), QRect(20, 10, 30, 8),
                                 QRect(-5, 30, 60, 25)};
  TTextLineCache cache(8);
  int compared = 0;
  for (const QFont& font : fonts)
    for (const QString& text : texts)
      for (int flag : flags)
        for (const QRect& rect : rects) {
          const QImage expected = Drawn(font, rect, flag, text, nullptr);
          const std::string what = text.toStdString() + " in " + font.toString().toStdString() + ", flags " +
                                   std::to_string(flag) + ", rect " + std::to_string(rect.x()) + "," +
                                   std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
                                   std::to_string(rect.height());
          // Laid out, then from the cache.
          for (int round = 0; round < 2; ++round) {
            const QImage drawn = Drawn(font, rect, flag, text, &cache);
            ASSERT_TRUE(drawn == expected) << what << ", round " << round;
            ++compared;
          }
        }
  EXPECT_GT(compared, 0);
  // The capacity bounds what is kept.
  EXPECT_LE(cache.Size(), 8u);
  EXPECT_GT(cache.Size(), 0u);
}

// Drawn in a font given with its key, the painter holding another font.
QImage DrawnInKeyedFont(const QFont& iFont, uint64_t iKey, const QRect& iRect, int iFlags, const QString& iText,
                        TTextLineCache& ioCache) {
  QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setClipRect(QRect(3, 2, 190, 55));
  painter.setFont(iFont);
  const QFont font = painter.font();
  painter.setFont(QFont("DejaVu Serif", 20));
  painter.setPen(QColor(20, 40, 200));
  ioCache.Draw(painter, iRect, iFlags, iText, font, iKey);
  return image;
}

TEST(TextLineCacheTest, DrawsAndMeasuresInTheFontsNamedByKeys) {
  QFont bold("DejaVu Sans", 11);
  bold.setBold(true);
  QFont underlined("DejaVu Sans", 9);
  underlined.setUnderline(true);
  QFont pixels("DejaVu Sans");
  pixels.setPixelSize(13);
  const std::vector<QFont> fonts{QFont("DejaVu Sans", 9), bold, underlined, pixels, QFont("DejaVu Serif", 13)};
  const std::vector<QString> texts{"Song 5",   "12:00:07 PM", "ON AIR - Player 1", "Ärger über W…", "AV Ty fi",
                                   " padded ", "two\nlines",  "&Mnemonic",         "WWWWWWWWWWWWWWWWWWWWWW"};
  TTextLineCache cache(64);
  for (size_t f = 0; f < fonts.size(); ++f) {
    const QFontMetrics metrics(fonts[f]);
    for (const QString& text : texts) {
      const std::string what = text.toStdString() + " in " + fonts[f].toString().toStdString();
      for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(DrawnInKeyedFont(fonts[f], f, QRect(11, 6, 97, 23), Qt::AlignCenter, text, cache) ==
                    Drawn(fonts[f], QRect(11, 6, 97, 23), Qt::AlignCenter, text, nullptr))
            << what << ", round " << round;
      const std::optional<qreal> advance = cache.Advance(text, fonts[f], f);
      if (!advance) continue;
      EXPECT_EQ(qRound(*advance), metrics.horizontalAdvance(text)) << what;
      for (int width = qRound(*advance) - 2; width <= qRound(*advance) + 2; ++width)
        EXPECT_EQ(*advance <= width, metrics.elidedText(text, Qt::ElideRight, width) == text)
            << what << ", width " << width;
    }
  }
  // The texts drawText lays out itself are not measured.
  EXPECT_FALSE(cache.Advance("two\nlines", fonts[0], 0));
  EXPECT_FALSE(cache.Advance("Song", underlined, 2));
}

TEST(TextLineCacheTest, TextsDrawnAgainAndAgainStayLaidOutWhileNewOnesComeAndGo) {
  const QFont font("DejaVu Sans", 9);
  const QRect rect(11, 6, 97, 23);
  // Capacity, texts drawn at every paint, paints (each with one new text).
  struct TCase {
    size_t Capacity;
    int Shown;
    int Paints;
  };
  for (const TCase& c : {TCase{8, 3, 40}, TCase{16, 7, 60}, TCase{64, 20, 200}}) {
    TTextLineCache cache(c.Capacity);
    for (int paint = 0; paint < c.Paints; ++paint) {
      const std::string what = "capacity " + std::to_string(c.Capacity) + ", paint " + std::to_string(paint);
      const QString added = QString("New %1").arg(paint);
      ASSERT_TRUE(Drawn(font, rect, Qt::AlignCenter, added, &cache) ==
                  Drawn(font, rect, Qt::AlignCenter, added, nullptr))
          << what;
      EXPECT_LE(cache.Size(), c.Capacity) << what;
      // Once laid out, the shown texts are not laid out again (the cache
      // keeps as many texts as before).
      const size_t before = cache.Size();
      for (int shown = 0; shown < c.Shown; ++shown) {
        const QString text = QString("Shown %1").arg(shown);
        ASSERT_TRUE(Drawn(font, rect, Qt::AlignLeft | Qt::AlignTop, text, &cache) ==
                    Drawn(font, rect, Qt::AlignLeft | Qt::AlignTop, text, nullptr))
            << what;
      }
      if (paint > 0) { EXPECT_EQ(cache.Size(), before) << what; }
    }
  }
}

// Clock texts (digits, separators, the day's halves) are set from their
// glyphs in a font whose shaping only kerns them: the pixels stay the
// shaped line's in fonts that letter-space, capitalise or take small
// capitals from elsewhere, on fractions of a pixel, left of the device's
// origin, under a scaled painter, and cut at the rectangle's edges.
TEST(TextLineCacheTest, ClockTextsShowTheShapedLinesPixelsWhereverTheyAreDrawn) {
  QFont spaced("DejaVu Sans", 10);
  spaced.setLetterSpacing(QFont::PercentageSpacing, 130);
  QFont upper("DejaVu Sans", 9);
  upper.setCapitalization(QFont::AllUppercase);
  QFont small("DejaVu Serif", 11);
  small.setCapitalization(QFont::SmallCaps);
  QFont bold("DejaVu Sans Mono", 12);
  bold.setBold(true);
  const std::vector<QFont> fonts{QFont("DejaVu Sans", 9), spaced, upper, small, bold, QFont("DejaVu Serif", 13)};
  const std::vector<QString> texts{"12:00:07 PM", "-0:07.5",          "+1:02:03", "10:00 am",
                                   "7",           "1,5 - 2,5",        QString::fromUtf16(u"9:41:02\u202FAM"),
                                   QString::fromUtf16(u"9:41\u00A0pm")};
  struct TPlace {
    QTransform Transform;
    QRect Rect;
    int Flags;
  };
  const std::vector<TPlace> places{
      {QTransform(), QRect(11, 6, 97, 23), Qt::AlignCenter},
      {QTransform::fromTranslate(0.5, 0.25), QRect(10, 5, 170, 40), Qt::AlignRight | Qt::AlignVCenter},
      {QTransform::fromTranslate(-40, 0), QRect(10, 5, 60, 20), Qt::AlignLeft | Qt::AlignTop},
      {QTransform::fromScale(1.5, 1.5), QRect(5, 5, 90, 20), Qt::AlignCenter},
      {QTransform(), QRect(20, 10, 30, 8), Qt::AlignCenter},
  };
  TTextLineCache cache(64);
  for (size_t f = 0; f < fonts.size(); ++f)
    for (const QString& text : texts)
      for (const TPlace& place : places) {
        auto drawn = [&](bool iCached) {
          QImage image(200, 60, QImage::Format_RGB32);
          image.fill(Qt::white);
          QPainter painter(&image);
          painter.setTransform(place.Transform);
          painter.setPen(QColor(20, 40, 200));
          painter.setFont(fonts[f]);
          if (iCached)
            cache.Draw(painter, place.Rect, place.Flags, text, painter.font(), f);
          else
            painter.drawText(place.Rect, place.Flags, text);
          return image;
        };
        const QImage expected = drawn(false);
        for (int round = 0; round < 2; ++round)
          ASSERT_TRUE(drawn(true) == expected) << text.toStdString() << " in " << fonts[f].toString().toStdString()
                                               << " at " << place.Rect.x() << "," << place.Rect.y() << ", round "
                                               << round;
        const std::optional<qreal> advance = cache.Advance(text, fonts[f], f);
        ASSERT_TRUE(advance);
        EXPECT_EQ(qRound(*advance), QFontMetrics(fonts[f]).horizontalAdvance(text)) << text.toStdString();
      }
}

}  // namespace
}  // namespace tessaron
