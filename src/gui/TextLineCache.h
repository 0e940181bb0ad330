// One-line texts drawn again and again (a grid's titles, times and labels,
// painted anew at every change of their rows): each text is laid out in its
// font once and drawn from that layout afterwards, with the pixels
// QPainter::drawText(rect, flags, text) gives.  Shaping a text is the costly
// part of drawing it.
//
// Texts that drawText would lay out otherwise (line breaks, tabs, spaces at
// either end, right-to-left text, mnemonics, word wrap, decorated fonts)
// are handed to drawText as they are.
#pragma once

#include <QFont>
#include <QString>
#include <memory>
#include <unordered_map>

class QPainter;
class QRect;
class QTextLayout;

namespace tessaron {

class TTextLineCache {
 public:
  // How many texts are kept; the cache starts again when full.
  explicit TTextLineCache(size_t iCapacity = 256);
  ~TTextLineCache();
  TTextLineCache(const TTextLineCache&) = delete;
  TTextLineCache& operator=(const TTextLineCache&) = delete;

  // As ioPainter.drawText(iRect, iFlags, iText) in the painter's font.
  void Draw(QPainter& ioPainter, const QRect& iRect, int iFlags, const QString& iText);
  size_t Size() const noexcept { return fLines.size(); }

 private:
  struct TKey {
    QFont Font;
    QString Text;
    bool operator==(const TKey& iOther) const noexcept { return Text == iOther.Text && Font == iOther.Font; }
  };
  struct TKeyHash {
    size_t operator()(const TKey& iKey) const noexcept;
  };
  struct TLine;
  size_t fCapacity;
  std::unordered_map<TKey, std::unique_ptr<TLine>, TKeyHash> fLines;
};

}  // namespace tessaron
