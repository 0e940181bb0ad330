/*
 * Draws the toolbar pictures in code with QPainter and returns them as icons, so no image files
 * are loaded here. ToolbarIcon makes a transparent pixmap, scales the painter from the drawing
 * grid to the requested size and hands it to Paint, which picks the drawing by enum value. The
 * page, folder and plus helpers are parts shared by several pictures. The painter's pen and brush
 * are the state passed between them: each step draws with what the previous one left set, and
 * later shapes cover earlier ones.
 */
#include "playoutwindow/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaron {

namespace {

// Every drawing is made on a 22 x 22 grid and scaled to the size asked for.
constexpr qreal ToolbarGrid = 22.0;

// One palette serves all pictures, with shades derived through darker() and lighter(). A changed
// colour therefore shows in several icons: FolderColor also fills the pencil and the lightning
// bolt.
const QColor InkColor(40, 48, 60);
const QColor PaperColor(250, 250, 246);
const QColor FolderColor(232, 190, 80);
const QColor DiskColor(70, 110, 180);
const QColor RedColor(200, 50, 45);
const QColor GreenColor(50, 150, 70);
const QColor BlueColor(60, 120, 200);

// Outlines with the caller's pen and leaves the brush on PaperColor. The outline cuts the top
// right corner, and the last two lines close that cut into a folded triangle.
void DrawPage(QPainter& p) {
  QPainterPath page;
  page.moveTo(5, 2.5);
  page.lineTo(13.5, 2.5);
  page.lineTo(17.5, 6.5);
  page.lineTo(17.5, 19.5);
  page.lineTo(5, 19.5);
  page.closeSubpath();
  p.setBrush(PaperColor);
  p.drawPath(page);
  p.drawLine(QPointF(13.5, 2.5), QPointF(13.5, 6.5));
  p.drawLine(QPointF(13.5, 6.5), QPointF(17.5, 6.5));
}

// The darker back is painted first so that the front covers its lower part. When open, the front's
// top edge shifts right, to x 5.5 to 21, and looks tilted forward.
void DrawFolder(QPainter& p, bool iOpen) {
  QPainterPath back;
  back.moveTo(2.5, 5);
  back.lineTo(8, 5);
  back.lineTo(9.5, 7);
  back.lineTo(18.5, 7);
  back.lineTo(18.5, 18);
  back.lineTo(2.5, 18);
  back.closeSubpath();
  p.setBrush(FolderColor.darker(115));
  p.drawPath(back);
  QPainterPath front;
  if (iOpen) {
    front.moveTo(2.5, 18);
    front.lineTo(5.5, 10);
    front.lineTo(21, 10);
    front.lineTo(18.5, 18);
  } else {
    front.moveTo(2.5, 18);
    front.lineTo(2.5, 9);
    front.lineTo(18.5, 9);
    front.lineTo(18.5, 18);
  }
  front.closeSubpath();
  p.setBrush(FolderColor);
  p.drawPath(front);
}

// Replaces the painter's pen and does not restore it, so anything drawn afterwards would come out
// thick and green. The flat cap ends each arm exactly iHalf from the centre: 15.5 with 3.5 spans x
// 12 to 19.
void DrawPlus(QPainter& p, QPointF iCentre, qreal iHalf) {
  QPen pen(GreenColor, 2.2);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  p.drawLine(iCentre - QPointF(iHalf, 0), iCentre + QPointF(iHalf, 0));
  p.drawLine(iCentre - QPointF(0, iHalf), iCentre + QPointF(0, iHalf));
}

// Every picture starts with the ink pen and must set its own brush. Many edges lie on half units
// because a pen 1 wide around 3.5 covers exactly 3 to 4, a whole pixel at size 22. A value without
// a case draws nothing and leaves the icon transparent.
void Paint(QPainter& p, TToolbarImage iImage) {
  QPen ink(InkColor, 1.0);
  ink.setJoinStyle(Qt::RoundJoin);
  p.setPen(ink);
  switch (iImage) {
    case TToolbarImage::New:
      DrawPage(p);
      DrawPlus(p, QPointF(15.5, 16.5), 3.5);
      break;
    case TToolbarImage::Open:
      DrawFolder(p, true);
      break;
    case TToolbarImage::Save: {
      p.setBrush(DiskColor);
      p.drawRoundedRect(QRectF(3.5, 3.5, 15, 15), 1.5, 1.5);
      p.setBrush(PaperColor);
      p.drawRect(QRectF(6.5, 3.5, 9, 6));
      p.setBrush(InkColor);
      p.drawRect(QRectF(12, 4.5, 2, 4));
      p.setBrush(PaperColor.darker(110));
      p.drawRect(QRectF(6, 12.5, 10, 6));
      break;
    }
    case TToolbarImage::Delete: {
      QPen cross(RedColor, 3.0);
      cross.setCapStyle(Qt::RoundCap);
      p.setPen(cross);
      p.drawLine(QPointF(5, 5), QPointF(17, 17));
      p.drawLine(QPointF(17, 5), QPointF(5, 17));
      break;
    }
    case TToolbarImage::Insert: {
      // Lines of a list with an arrow pointing between two of them.
      p.setBrush(PaperColor);
      p.drawRect(QRectF(8.5, 3.5, 11, 15));
      // The lines land at y 6, 9, 13 and 16; the wider gap between 9 and 13 is where the arrow's
      // tip at y 11 points.
      for (qreal y : {7.0, 10.0, 14.0, 17.0}) p.drawLine(QPointF(10.5, y - 1), QPointF(17.5, y - 1));
      p.setPen(Qt::NoPen);
      p.setBrush(GreenColor);
      QPolygonF arrow;
      arrow << QPointF(1.5, 9) << QPointF(5, 9) << QPointF(5, 6.5) << QPointF(9.5, 11) << QPointF(5, 15.5)
            << QPointF(5, 13) << QPointF(1.5, 13);
      p.drawPolygon(arrow);
      break;
    }
    case TToolbarImage::Edit: {
      DrawPage(p);
      // A pencil across the page.
      p.setBrush(FolderColor);
      QPolygonF pencil;
      pencil << QPointF(18.5, 5.5) << QPointF(20.5, 7.5) << QPointF(11, 17) << QPointF(8, 18) << QPointF(9, 15);
      p.drawPolygon(pencil);
      break;
    }
    case TToolbarImage::Events: {
      // A calendar sheet.
      p.setBrush(PaperColor);
      p.drawRect(QRectF(3.5, 5.5, 15, 13));
      p.setBrush(RedColor);
      p.drawRect(QRectF(3.5, 5.5, 15, 3.5));
      p.setPen(QPen(InkColor, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(7, 3), QPointF(7, 7));
      p.drawLine(QPointF(15, 3), QPointF(15, 7));
      p.setPen(Qt::NoPen);
      p.setBrush(InkColor);
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col) p.drawRect(QRectF(6 + col * 4, 11 + row * 3.5, 2, 2));
      break;
    }
    case TToolbarImage::Cartwall: {
      // A grid of carts, one of them lit.
      for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
          p.setBrush(row == 1 && col == 1 ? GreenColor : BlueColor.lighter(130));
          p.drawRect(QRectF(3 + col * 5.5, 3 + row * 5.5, 4.5, 4.5));
        }
      break;
    }
    case TToolbarImage::Actions: {
      // A lightning bolt.
      p.setBrush(FolderColor);
      QPolygonF bolt;
      bolt << QPointF(13, 2) << QPointF(5, 12.5) << QPointF(10.5, 12.5) << QPointF(8.5, 20) << QPointF(17, 9)
           << QPointF(11.5, 9);
      p.drawPolygon(bolt);
      break;
    }
    case TToolbarImage::About: {
      // The product mark: a ring around a dot, like a broadcast tower seen from above.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(BlueColor, 2.0));
      p.drawEllipse(QPointF(11, 11), 8, 8);
      p.setPen(QPen(BlueColor.lighter(140), 1.5));
      p.drawEllipse(QPointF(11, 11), 4.5, 4.5);
      p.setPen(Qt::NoPen);
      p.setBrush(RedColor);
      p.drawEllipse(QPointF(11, 11), 2, 2);
      break;
    }
    case TToolbarImage::Database: {
      // A stack of discs.
      p.setBrush(BlueColor.lighter(140));
      p.drawRect(QRectF(4.5, 5, 13, 12));
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(5, 5, 12, 12));
      p.setPen(ink);
      p.drawLine(QPointF(4.5, 5), QPointF(4.5, 17));
      p.drawLine(QPointF(17.5, 5), QPointF(17.5, 17));
      p.drawEllipse(QRectF(4.5, 14.5, 13, 5));
      p.setPen(Qt::NoPen);
      // Painted without a pen, this hides the upper half of the bottom ellipse, whose centre is at
      // y 17, and leaves only its front curve. It spans x 5 to 17 to spare the side lines around
      // 4.5 and 17.5.
      p.drawRect(QRectF(5, 13, 12, 4));
      p.setPen(ink);
      // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so this
      // start and span give the lower half of the ellipse.
      p.drawArc(QRectF(4.5, 8.5, 13, 5), 180 * 16, 180 * 16);
      p.setBrush(BlueColor.lighter(170));
      // Drawn last, since it must cover the straight top edge of the body at y 5.
      p.drawEllipse(QRectF(4.5, 2.5, 13, 5));
      break;
    }
    case TToolbarImage::MixEditor: {
      // Two overlapping waveforms.
      p.setBrush(Qt::NoBrush);
      QPainterPath a, b;
      a.moveTo(2, 11);
      b.moveTo(8, 11);
      // The first curve swings 4.5 from the middle line at k = 0 and 1.5 at k = 5, while the
      // second grows from 0 to 4.5, like a fade-out crossing a fade-in.
      for (int k = 0; k < 6; ++k) {
        a.lineTo(3 + k * 2, k % 2 ? 15.5 - k * 0.6 : 6.5 + k * 0.6);
        b.lineTo(9 + k * 2, k % 2 ? 11 + k * 0.9 : 11 - k * 0.9);
      }
      a.lineTo(14, 11);
      b.lineTo(20, 11);
      p.setPen(QPen(BlueColor, 1.5));
      p.drawPath(a);
      p.setPen(QPen(GreenColor, 1.5));
      p.drawPath(b);
      break;
    }
    case TToolbarImage::VoiceTracking: {
      // A microphone.
      p.setBrush(InkColor.lighter(180));
      p.drawRoundedRect(QRectF(8, 2.5, 6, 10), 3, 3);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(InkColor, 1.5));
      p.drawArc(QRectF(5.5, 5, 11, 10.5), 180 * 16, 180 * 16);
      p.drawLine(QPointF(11, 15.5), QPointF(11, 19));
      p.drawLine(QPointF(7.5, 19.5), QPointF(14.5, 19.5));
      break;
    }
    case TToolbarImage::Browser:
      DrawFolder(p, true);
      p.setPen(QPen(InkColor, 1.6));
      // DrawFolder leaves its fill colour set; without this reset the lens would be filled.
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(12.5, 13.5), 3, 3);
      p.drawLine(QPointF(14.7, 15.7), QPointF(17.5, 18.5));
      break;
  }
}

}  // namespace

QIcon ToolbarIcon(TToolbarImage iImage, int iSize) {
  QPixmap pixmap(iSize, iSize);
  // A new pixmap's content is undefined, so it has to be cleared before painting.
  pixmap.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is copied into the icon.
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(iSize / ToolbarGrid, iSize / ToolbarGrid);
    Paint(p, iImage);
  }
  return QIcon(pixmap);
}

}  // namespace tessaron
