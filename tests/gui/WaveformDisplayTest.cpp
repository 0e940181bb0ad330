// The waveform drawing and the waveform display: pixels at the columns of
// the markers' times, the playback position line, the fade ramp, zoom about
// a column and marker drags that repaint without asking for peaks again.
#include "editors/WaveformDisplay.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QtTest/QTest>

#include "GUIConfigTestSupport.h"
#include "framework/Enum.h"
#include "framework/TextHelpers.h"
#include "gui/GUIHelpers.h"
#include "editors/WaveformDrawing.h"
#include "interfaces/Exceptions.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

constexpr int WaveWidth = 400;
constexpr int WaveHeight = 120;

class WaveformDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { fInstance = test::NewGUIConfigTestInstance(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // A 100-second item: 4 columns per second at 400 columns.
  TRef<IPlaylistItem> Item() {
    return test::NewCuedFileItem(Inst());
  }
  static QColor Pixel(const QImage& iImage, int iX, int iY) { return QColor(iImage.pixel(iX, iY)); }
  static QColor Skin(TWaveformColor iColor) { return ToQColor(TWaveformSkin().GetColor(iColor)); }
  static QColor CueColor(TCuePositionType iType) { return ToQColor(GetCueGroupColor(GetCuePositionGroup(iType))); }

  TRef<test::TGUIConfigTestInstance> fInstance;
};

TEST_F(WaveformDisplayTest, DrawWaveformPutsMarkersFadeRampAndPositionAtTheirColumns) {
  TRef<IPlaylistItem> item = Item();
  item->SetCuePosition(ptFadeIn, 20);
  QImage image(WaveWidth, WaveHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  const std::vector<float> peaks(WaveWidth, 0.8f);
  TWaveformOptions options = DefaultWaveformOptions;
  options.Exclude(woCueDataLabel);
  options.Exclude(woCueDataPosition);
  DrawWaveform(Inst(), painter, image.rect(), options, TWaveformSkin(), item, 0, 4.0, 25, false, -1, ptCueIn, {},
               peaks);
  painter.end();
  test::KeepReferenceImage(image, "Waveform_Markers");
  const int mid = WaveHeight / 2;
  struct TMarker {
    TCuePositionType Type;
    int Column;
  };
  for (const TMarker& m : {TMarker{ptCueIn, 40}, TMarker{ptFadeIn, 80}, TMarker{ptStartNext, 200}, TMarker{ptCueOut, 360}}) {
    SCOPED_TRACE(TEnum<TCuePositionType>::ToKey(m.Type));
    EXPECT_EQ(Pixel(image, m.Column, 2), CueColor(m.Type));
    EXPECT_EQ(Pixel(image, m.Column, WaveHeight - 2), CueColor(m.Type));
  }
  // The position line at 25 s (column 100), two pixels wide.
  EXPECT_EQ(Pixel(image, 100, 5), Skin(wcPosition));
  // Before the cue-in and after the cue-out the waveform is in the cue colour.
  EXPECT_EQ(Pixel(image, 20, mid), Skin(wcCue));
  EXPECT_EQ(Pixel(image, 380, mid), Skin(wcCue));
  // Full level in the middle part.
  EXPECT_EQ(Pixel(image, 150, mid - 40), Skin(wcNormal));
  // The fade-in at 15 s (column 60) plays at half level: the unscaled bar in
  // a third of the colour above the scaled one.
  const QColor normal = Skin(wcNormal);
  EXPECT_EQ(Pixel(image, 60, mid - 40), QColor(normal.red() / 3, normal.green() / 3, normal.blue() / 3));
  EXPECT_EQ(Pixel(image, 60, mid - 10), normal);
  // The ramp line runs from the fade-in marker's top to the cue-in at the middle.
  EXPECT_EQ(Pixel(image, 60, mid / 2), CueColor(ptFadeIn));
  // Beyond the item's end: the inactive colour.
  QImage wide(WaveWidth, WaveHeight, QImage::Format_RGB32);
  QPainter widePainter(&wide);
  DrawWaveform(Inst(), widePainter, wide.rect(), options, TWaveformSkin(), item, 0, 2.0, -1, false, -1, ptCueIn, {},
               peaks);
  EXPECT_EQ(Pixel(wide, 300, mid), Skin(wcInactive));
}

TEST_F(WaveformDisplayTest, TheFadeOutRampRunsFromTheFadeOutToTheEffectiveEnd) {
  // Fade-out at 70 s with 10 s of fade and no cue-out: the ramp ends at 80 s.
  TRef<IPlaylistItem> item = Item();
  item->SetCuePosition(ptCueOut, 0);
  item->SetCuePosition(ptFadeOut, 70);
  item->SetFadeDuration(10);
  QImage image(WaveWidth, WaveHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  TWaveformOptions options = DefaultWaveformOptions;
  options.Exclude(woCueDataLabel);
  options.Exclude(woCueDataPosition);
  DrawWaveform(Inst(), painter, image.rect(), options, TWaveformSkin(), item, 0, 4.0, -1, false, -1, ptCueIn, {},
               std::vector<float>(WaveWidth, 0.8f));
  painter.end();
  test::KeepReferenceImage(image, "Waveform_FadeOut");
  const int mid = WaveHeight / 2;
  const QColor fade = CueColor(ptFadeOut);
  const QColor normal = Skin(wcNormal);
  const QColor dim(normal.red() / 3, normal.green() / 3, normal.blue() / 3);
  // The marker at 70 s (column 280) over the full height.
  EXPECT_EQ(Pixel(image, 280, 2), fade);
  EXPECT_EQ(Pixel(image, 280, WaveHeight - 2), fade);
  // The ramp: from the marker's top and bottom to the middle at 80 s
  // (column 320); halfway (column 300) a quarter of the height from each edge.
  auto rampNear = [&](int iX, int iY) {
    for (int y = iY - 1; y <= iY + 1; ++y)
      if (Pixel(image, iX, y) == fade) return true;
    return false;
  };
  EXPECT_TRUE(rampNear(300, mid / 2));
  EXPECT_TRUE(rampNear(300, mid + mid / 2));
  EXPECT_TRUE(rampNear(320, mid));
  // Before the fade-out the bars have full level.
  EXPECT_EQ(Pixel(image, 260, mid - 40), normal);
  // Halfway down the ramp the level is half: the unscaled bar dimmed above
  // the scaled one (0.8 × 0.5 reaches 24 pixels above the middle).
  EXPECT_EQ(Pixel(image, 300, mid - 40), dim);
  EXPECT_EQ(Pixel(image, 300, mid - 20), normal);
  EXPECT_EQ(Pixel(image, 300, mid + 20), normal);
  // From the end of the fade on, silence: a line at the middle under the dimmed bar.
  EXPECT_EQ(Pixel(image, 340, mid - 40), dim);
  EXPECT_EQ(Pixel(image, 340, mid), normal);
  EXPECT_EQ(Pixel(image, 340, mid - 2), dim);
  // Without the fade envelope option the ramp lines go, the levels stay.
  QImage plain(WaveWidth, WaveHeight, QImage::Format_RGB32);
  QPainter plainPainter(&plain);
  options.Exclude(woFadeEnvelope);
  DrawWaveform(Inst(), plainPainter, plain.rect(), options, TWaveformSkin(), item, 0, 4.0, -1, false, -1, ptCueIn, {},
               std::vector<float>(WaveWidth, 0.8f));
  plainPainter.end();
  EXPECT_FALSE(Pixel(plain, 300, mid / 2) == fade || Pixel(plain, 300, mid / 2 - 1) == fade ||
               Pixel(plain, 300, mid / 2 + 1) == fade);
  EXPECT_EQ(Pixel(plain, 300, mid - 40), dim);
}

TEST_F(WaveformDisplayTest, SilenceIsOneLineAndAMismatchedPeakArrayIsRefused) {
  TRef<IPlaylistItem> item = Item();
  QImage image(WaveWidth, WaveHeight, QImage::Format_RGB32);
  QPainter painter(&image);
  DrawWaveform(Inst(), painter, image.rect(), {}, TWaveformSkin(), item, 0, 4.0, -1, false, -1, ptCueIn, {},
               std::vector<float>(WaveWidth, 0.0f));
  const int mid = WaveHeight / 2;
  EXPECT_EQ(Pixel(image, 150, mid), Skin(wcNormal));
  EXPECT_EQ(Pixel(image, 150, mid - 1), Skin(wcBackground));
  EXPECT_EQ(Pixel(image, 150, mid + 1), Skin(wcBackground));
  EXPECT_THROW(DrawWaveform(Inst(), painter, image.rect(), {}, TWaveformSkin(), item, 0, 4.0, -1, false, -1, ptCueIn,
                            {}, std::vector<float>(10, 0.0f)),
               Exception);
}

TEST_F(WaveformDisplayTest, TimelineStepsAreWholeDivisions) {
  struct TCase {
    double LabelWidth, Resolution, Step;
  };
  for (const TCase& c : {TCase{30, 10, 5}, TCase{30, 100, 0.5}, TCase{70, 10, 12}, TCase{40, 1, 60},
                         TCase{40, 0.01, 7200}, TCase{14, 10, 3}}) {
    SCOPED_TRACE(c.LabelWidth / c.Resolution);
    EXPECT_DOUBLE_EQ(TWaveformTimelineBitmap::TimelineStep(c.LabelWidth, c.Resolution), c.Step);
  }
}

TEST_F(WaveformDisplayTest, DisplayShowsTheItemAndFollowsThePlaybackPosition) {
  TWaveformDisplay display(nullptr, Inst());
  display.resize(WaveWidth, 160);
  double position = 25;
  display.SetOnGetPosition([&](TWaveformDisplay*) { return position; });
  display.SetItem(Item());
  display.show();
  test::ProcessEvents();
  const QImage shot = display.grab().toImage();
  test::KeepReferenceImage(shot, "WaveformDisplay");
  EXPECT_EQ(display.WaveformRect().width(), WaveWidth);
  EXPECT_GT(display.TimelineRect().height(), 0);
  EXPECT_EQ(Pixel(shot, 40, 3), CueColor(ptCueIn));
  EXPECT_EQ(Pixel(shot, 100, 10), Skin(wcPosition));
  // The position moves on: the line follows on the next tick.
  position = 75;
  test::ProcessEventsUntil([&] { return Pixel(display.grab().toImage(), 300, 10) == Skin(wcPosition); }, 2000);
  EXPECT_EQ(Pixel(display.grab().toImage(), 300, 10), Skin(wcPosition));
}

TEST_F(WaveformDisplayTest, ZoomKeepsTheTimeUnderTheReferenceColumn) {
  TWaveformDisplay display(nullptr, Inst());
  display.resize(WaveWidth, 160);
  display.SetItem(Item());
  display.ZoomOut();  // at level 1: nothing
  EXPECT_EQ(display.ZoomLevel(), 1);
  const double before = display.ColumnToPosition(100);
  display.ZoomIn(100);
  EXPECT_EQ(display.ZoomLevel(), 2);
  EXPECT_NEAR(display.ColumnToPosition(100), before, 100.0 / (WaveWidth * 2));
  display.ZoomIn(300);
  EXPECT_EQ(display.ZoomLevel(), 4);
  const double at300 = display.ColumnToPosition(300);
  display.ZoomOut(300);
  EXPECT_NEAR(display.ColumnToPosition(300), at300, 100.0 / WaveWidth);
  display.ZoomOutFull();
  EXPECT_EQ(display.ZoomLevel(), 1);
  EXPECT_EQ(display.Offset(), 0);
  for (int i = 0; i < 20; ++i) display.ZoomIn();
  EXPECT_EQ(display.ZoomLevel(), 4096);
}

TEST_F(WaveformDisplayTest, DraggingAMarkerMovesItWithoutReadingPeaksAgain) {
  TWaveformDisplay display(nullptr, Inst());
  display.resize(WaveWidth, 160);
  TRef<IPlaylistItem> item = Item();
  display.SetItem(item);
  std::vector<double> jumps;
  display.SetOnSetPosition([&](TWaveformDisplay*, double iValue) { jumps.push_back(iValue); });
  display.show();
  test::ProcessEvents();
  const int64_t loads = display.PeakLoadCount();
  const int64_t draws = display.ImageDrawCount();
  QTest::mousePress(&display, Qt::LeftButton, {}, QPoint(200, 50));
  for (int x = 204; x <= 240; x += 4) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 50), display.mapToGlobal(QPointF(x, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&display, &move);
    display.repaint();
  }
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), 50);  // written on release
  EXPECT_EQ(Pixel(display.grab().toImage(), 240, 3), CueColor(ptStartNext));
  QTest::mouseRelease(&display, Qt::LeftButton, {}, QPoint(240, 50));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptStartNext), 60);
  EXPECT_EQ(display.PeakLoadCount(), loads);
  EXPECT_GT(display.ImageDrawCount(), draws + 5);
  EXPECT_TRUE(jumps.empty());
  // A click on the waveform asks the host to play from there.
  QTest::mouseClick(&display, Qt::LeftButton, {}, QPoint(120, 50));
  ASSERT_EQ(jumps.size(), 1u);
  EXPECT_DOUBLE_EQ(jumps[0], 30);
  // Dragged out of the waveform, the marker is cleared.
  QTest::mousePress(&display, Qt::LeftButton, {}, QPoint(360, 50));
  QMouseEvent out(QEvent::MouseMove, QPointF(360, 400), display.mapToGlobal(QPointF(360, 400)), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&display, &out);
  QTest::mouseRelease(&display, Qt::LeftButton, {}, QPoint(360, 400));
  EXPECT_DOUBLE_EQ(item->GetCuePosition(ptCueOut), 0);
}

TEST_F(WaveformDisplayTest, EnvelopePointsAreAddedOnTheLineMovedAndDraggedOutToDelete) {
  TWaveformDisplay display(nullptr, Inst());
  display.resize(WaveWidth, 160);
  TRef<IPlaylistItem> item = Item();
  display.SetItem(item);
  display.show();
  test::ProcessEvents();
  TRef<IEnvelope> envelope = item->GetVolumeEnvelope();
  ASSERT_TRUE(envelope);
  const QRect wave = display.WaveformRect();
  const int half = wave.height() / 2;
  const int mid = wave.top() + half;
  auto drag = [&](QPoint iFrom, QPoint iTo) {
    QTest::mousePress(&display, Qt::LeftButton, {}, iFrom);
    QMouseEvent move(QEvent::MouseMove, QPointF(iTo), display.mapToGlobal(QPointF(iTo)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&display, &move);
    display.repaint();
    QTest::mouseRelease(&display, Qt::LeftButton, {}, iTo);
  };
  // The line of an empty envelope is the top edge (0 dB); pulled half way
  // to the centre it adds a point at about -6 dB.
  EXPECT_EQ(display.HitTest(150, mid - half).HitType, htEnvelope);
  drag(QPoint(150, mid - half), QPoint(150, mid - half / 2));
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_DOUBLE_EQ(envelope->GetItem(0)->GetPosition(), 37.5);
  EXPECT_NEAR(envelope->GetItem(0)->GetValue(), -6.02, 0.2);
  test::KeepReferenceImage(display.grab().toImage(), "WaveformDisplay_Envelope");
  // The point moves along.
  EXPECT_EQ(display.HitTest(150, mid).HitType, htEnvelopePoint);
  drag(QPoint(150, mid - half / 2), QPoint(250, mid - half / 2));
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_DOUBLE_EQ(envelope->GetItem(0)->GetPosition(), 62.5);
  // Within 5 pixels above the waveform it snaps to the top row (0 dB) ...
  drag(QPoint(250, mid - half / 2), QPoint(250, wave.top() - 4));
  ASSERT_EQ(envelope->GetCount(), 1);
  EXPECT_NEAR(envelope->GetItem(0)->GetValue(), LinearToDecibel(float(half) / float(half)), 0.01);
  // ... and dragged far out it is deleted.
  drag(QPoint(250, mid), QPoint(250, wave.top() - 40));
  EXPECT_EQ(envelope->GetCount(), 0);
}

// Whatever is grabbed keeps its distance to the mouse: a point or an edge
// grabbed a column beside it moves by exactly the way the mouse went, as
// in the mix editor's lanes.
TEST_F(WaveformDisplayTest, AGripBesideAPointOrAnEdgeKeepsItsDistanceWhileDragged) {
  TWaveformDisplay display(nullptr, Inst());
  display.resize(WaveWidth, 160);
  display.show();
  test::ProcessEvents();
  const int y = display.WaveformRect().top() + display.WaveformRect().height() / 2;
  struct TCase {
    const char* Name;
    int From, To;
    TWaveformHitType Hit;
    double Expected;  // the envelope point's or the fade-out's time afterwards
  };
  // 4 columns per second; the point stands at 25 s (column 100), the
  // item's end at column 400.
  for (const TCase& c : {TCase{"on the point", 100, 110, htEnvelopePoint, 27.5},
                         TCase{"left of the point", 99, 109, htEnvelopePoint, 27.5},
                         TCase{"right of the point", 101, 111, htEnvelopePoint, 27.5},
                         TCase{"the end's last column", 399, 380, htCuePosition, 95.25}}) {
    SCOPED_TRACE(c.Name);
    TRef<IPlaylistItem> item = Item();
    item->GetVolumeEnvelope()->AddPoint(25, -6, "");
    display.SetItem(item);
    test::ProcessEvents();
    ASSERT_EQ(display.HitTest(c.From, y).HitType, c.Hit);
    QTest::mousePress(&display, Qt::LeftButton, {}, QPoint(c.From, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(c.To, y), display.mapToGlobal(QPointF(c.To, y)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&display, &move);
    QTest::mouseRelease(&display, Qt::LeftButton, {}, QPoint(c.To, y));
    if (c.Hit == htEnvelopePoint) {
      ASSERT_EQ(item->GetVolumeEnvelope()->GetCount(), 1);
      EXPECT_DOUBLE_EQ(item->GetVolumeEnvelope()->GetItem(0)->GetPosition(), c.Expected);
    } else {
      EXPECT_DOUBLE_EQ(item->GetCuePosition(ptFadeOut), c.Expected);
    }
  }
}

}  // namespace
}  // namespace tessaron
