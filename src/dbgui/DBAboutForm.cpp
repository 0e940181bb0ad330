/*
 * Builds the content of the database window's About box and shows it. ShowDBAboutBox passes the
 * instance and the connection on to DBAboutContent, which hands the drum painter to
 * PaintAboutBanner as a callback and adds the connection's caption below the version.
 */
#include "dbgui/DBAboutForm.h"

#include <QPainter>
#include <QPainterPath>

#include "framework/TextFormat.h"
#include "framework/Translation.h"

namespace tessaron {

namespace {

// A drum of three discs, as databases are drawn.
void PaintDatabaseDrum(QPainter& iPainter) {
  // All parts derive from this rectangle and the rim height, so the drum can be moved or resized
  // here alone.
  const QRectF body(22, 18, 48, 58);
  const double rim = 12;
  iPainter.setPen(QPen(Qt::white, 3));
  iPainter.setBrush(QColor(255, 255, 255, 40));
  QPainterPath outline;
  outline.moveTo(body.left(), body.top() + rim / 2);
  outline.lineTo(body.left(), body.bottom() - rim / 2);
  // Qt counts angles counter-clockwise from three o'clock, so 180 plus a sweep of 180 runs from
  // the left edge through the bottom to the right edge.
  outline.arcTo(QRectF(body.left(), body.bottom() - rim, body.width(), rim), 180, 180);
  outline.lineTo(body.right(), body.top() + rim / 2);
  iPainter.drawPath(outline);
  iPainter.drawEllipse(QRectF(body.left(), body.top(), body.width(), rim));
  iPainter.setBrush(Qt::NoBrush);
  // The discs lie at 37.3 and 56.7 (18 + 58/3 and 18 + 116/3). drawArc takes sixteenths of a
  // degree, unlike arcTo above, hence the factor 16.
  for (double y : {body.top() + body.height() / 3, body.top() + 2 * body.height() / 3})
    iPainter.drawArc(QRectF(body.left(), y - rim / 2, body.width(), rim), 180 * 16, 180 * 16);
}

}  // namespace

TAboutContent DBAboutContent(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase) {
  TAboutContent content;
  content.Product = DBProductName;
  content.Picture = PaintAboutBanner(DBProductName, PaintDatabaseDrum);
  content.Credits = {"Qt (LGPL 3): windows and dialogs",
                     "SQLite (public domain): the library file",
                     "libpq (PostgreSQL licence): libraries on a PostgreSQL server",
                     "libcurl (curl licence): the network client of a database server",
                     "FFmpeg (LGPL 2.1): pre-listening and the audio of imported files",
                     "TagLib (LGPL 2.1): tags of imported files",
                     "PortAudio (MIT): the pre-listen's sound card"};
  content.Localization = {Translate("English (built in)")};
  content.Footer = AboutVersionLine(iInstance, DBProductName);
  if (iDatabase)
    content.Footer += "\n" + FormatMessageText(Translate("Connected to %s"), {iDatabase->GetCaption()});
  return content;
}

void ShowDBAboutBox(QWidget* iOwner, const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase) {
  ShowAboutForm(iOwner, iInstance, DBAboutContent(iInstance, iDatabase));
}

}  // namespace tessaron
