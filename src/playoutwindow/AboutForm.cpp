/*
 * Assembles the text and the painted banner of the playout's About box and passes them to the
 * shared About form for display.
 */
#include "playoutwindow/AboutForm.h"

#include <QPainter>

#include "framework/Translation.h"
#include "interfaces/Product.h"

namespace tessaron {

TAboutContent PlayoutAboutContent(const TRef<IInstanceData>& iInstance) {
  TAboutContent content;
  content.Product = ProductName;
  // Rings to the left, as waves leaving a transmitter.
  content.Picture = PaintAboutBanner(ProductName, [](QPainter& p) {
    p.setBrush(Qt::NoBrush);
    // Four rings with radii 12, 28, 44 and 60 share one centre, and their alpha 200 - 2 * r falls
    // outwards: 176, 144, 112, 80. A radius above 100 would make the alpha negative, so more rings
    // need another formula.
    for (int r = 12; r <= 60; r += 16) {
      p.setPen(QPen(QColor(255, 255, 255, 200 - 2 * r), 3));
      p.drawEllipse(QPoint(46, AboutBannerHeight / 2), r, r);
    }
  });
  content.Credits = {"Qt (LGPL 3): windows and dialogs",
                     "FFmpeg (LGPL 2.1): audio decoding",
                     "PortAudio (MIT): sound card output",
                     "JACK (LGPL 2.1): professional audio connections",
                     "SQLite (public domain): the local database",
                     "libpq (PostgreSQL licence): the database server",
                     "TagLib (LGPL 2.1): tags of audio files",
                     "zlib (zlib licence): checksums and compression"};
  content.Localization = {Translate("English (built in)")};
  // A missing instance or an empty product name falls back to ProductName. Only the footer takes
  // the instance's name; the title and banner keep ProductName.
  const std::string product =
      iInstance && !iInstance->GetProductName().empty() ? iInstance->GetProductName() : std::string(ProductName);
  content.Footer = AboutVersionLine(iInstance, product);
  return content;
}

void ShowAboutBox(QWidget* iOwner, const TRef<IInstanceData>& iInstance) {
  ShowAboutForm(iOwner, iInstance, PlayoutAboutContent(iInstance));
}

}  // namespace tessaron
