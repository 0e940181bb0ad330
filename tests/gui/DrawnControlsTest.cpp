// Pixels of the drawn controls: progress bars, the level meter and skinned
// buttons.  Each test keeps its images in the test output folder.
#include <QApplication>
#include <QtTest/QTest>
#include <QEnterEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <cmath>

#include "GUITestSupport.h"
#include "framework/UpdateObject.h"
#include "framework/VirtualClock.h"
#include "gui/ButtonSkin.h"
#include "gui/GUIHelpers.h"
#include "gui/Peakmeter.h"
#include "gui/ProgressBar.h"
#include "model/SilencePlaylistItem.h"
#include "support/FakeAudio.h"

namespace tessaron {
namespace {

// A cueable source whose position the test sets.
class TPositionSource : public TUpdateObject, public test::TFakeSourceOps {
 public:
  using TUpdateObject::TUpdateObject;
  TTimeValue GetDuration() override { return 100; }
  TTimeValue GetPosition() override { return fPosition; }
  bool IsCueable() override { return fCueable; }
  TTimeValue fPosition = 0;
  bool fCueable = true;
};

// A TColor has red in its low byte and blue in its high byte, unlike a QRgb, so it must go through
// ToQColor before it can be compared with a pixel.
QRgb Rgb(TColor iColor) { return ToQColor(iColor).rgb(); }

// Gives #RRGGBB, so that a failed EXPECT_EQ prints readable colours. Alpha is left out, so pixels
// compare equal whether or not their image has an alpha channel.
std::string Hex(QRgb iColor) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", qRed(iColor), qGreen(iColor), qBlue(iColor));
  return text;
}

// Draws a 100-second silence item with a source the test positions by hand, so positions read as
// percentages. Members are built in declaration order: inst refers to the object held by instance,
// and item and source are created from inst, so instance must stay first.
class ProgressBarTest : public ::testing::Test {
 protected:
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  TRef<IInstanceData> inst{instance.get()};
  TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(inst);
  TRef<TPositionSource> source = CreateObject<TPositionSource>(inst);
  TProgressBarColors colors = DefaultProgressBarColors();

  ProgressBarTest() { item->SetDuration(100); }

  // A bar of 202 x 10 pixels (inner width 200) drawn through a bitmap.
  QImage Draw(TProgressBarOptions iOptions, bool iHook = false, const std::string& iKeep = "", int iWidth = 202,
              int iHeight = 10) {
    // The margin of two pixels on each side keeps the image valid even when a test asks for a bar
    // of width or height 0.
    QImage image(iWidth + 4, iHeight + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter p(&image);
      DrawProgressBar(TRef<IPlaylistItem>(item.get()), inst, TRef<IAudioSource>(source.get()), p,
                      QRect(2, 2, iWidth, iHeight), colors, iOptions, iHook, true);
    }
    // Only the stored picture is enlarged. The returned image keeps one pixel per bar pixel, which
    // At() relies on.
    if (!iKeep.empty()) test::KeepReferenceImage(image.scaled(image.width() * 3, image.height() * 3), iKeep);
    return image;
  }
  // Colour at x (from the bar's left edge) in row y (from its top).
  static std::string At(const QImage& iImage, int x, int y) { return Hex(iImage.pixel(x + 2, y + 2)); }
};

TEST_F(ProgressBarTest, MainBarShowsElapsedRemainAndOutro) {
  item->SetCuePosition(ptOutro, 80);
  source->fPosition = 25;
  const QImage bar = Draw({}, false, "progressbar_main");
  struct TCase {
    int X;
    TColor Want;
  };
  // Inner pixels 1..200: elapsed up to 1 + 25% of 200, outro from 1 + 80%.
  const TCase cases[] = {{0, colors.Border},    {1, colors.Elapsed},  {50, colors.Elapsed}, {51, colors.Remain},
                         {160, colors.Remain},  {161, colors.Outro},  {200, colors.Outro},  {201, colors.Border}};
  // Neighbouring x values straddle each boundary, so an edge that shifts by one pixel fails: 25%
  // of 200 is 50 pixels, the columns 1 to 50, and column 51 already has the remaining colour.
  for (const auto& c : cases) EXPECT_EQ(At(bar, c.X, 5), Hex(Rgb(c.Want))) << "x=" << c.X;
  EXPECT_EQ(At(bar, 100, 0), Hex(Rgb(colors.Border)));
  EXPECT_EQ(At(bar, 100, 9), Hex(Rgb(colors.Border)));
}

// The span runs from cue-in to the end, here 2 to 100. Position 0 lies before it, which would make
// the elapsed share negative, so column 1 must already have the remaining colour.
TEST_F(ProgressBarTest, BeforeTheStartTheOutroBeginsAtItsShareOfTheSpan) {
  item->SetCuePosition(ptCueIn, 2);
  item->SetCuePosition(ptOutro, 52);
  source->fPosition = 0;
  const QImage bar = Draw({});
  // (52 - 2) / (100 - 2) of 200 = 102.
  EXPECT_EQ(At(bar, 1, 5), Hex(Rgb(colors.Remain)));
  // The exact share is 102.04, cut to 102 pixels: columns 1 to 102 come before the outro.
  EXPECT_EQ(At(bar, 102, 5), Hex(Rgb(colors.Remain)));
  EXPECT_EQ(At(bar, 103, 5), Hex(Rgb(colors.Outro)));
}

// The upper rows show the way to the last ramp, the lower rows the whole item. On the ramp scale
// 25 / 60 of 202 is 84.2, so column 84 is the last elapsed one. Ramp 1 at 40 gives 134.7, cut to
// 134, and the colour of ramp 2 begins at column 135.
TEST_F(ProgressBarTest, SplitRampBarAboveTheMainBar) {
  item->SetCuePosition(ptRamp1, 40);
  item->SetCuePosition(ptRamp2, 60);
  source->fPosition = 25;
  const QImage bar = Draw(TProgressBarOptions{pboRamp, pboSplit}, false, "progressbar_split_ramp");
  // Ramp bar rows 0-5 on the scale 0..60 s over 202 pixels; main bar rows 5-9.
  struct TCase {
    int X, Y;
    TColor Want;
  };
  // Row 2 lies in the ramp bar and row 7 in the main bar. Row 5 belongs to both and shows the
  // border between them.
  const TCase cases[] = {{0, 2, colors.Border},     {84, 2, colors.ElapsedRamp}, {85, 2, colors.Ramp1},
                         {134, 2, colors.Ramp1},    {135, 2, colors.Ramp2},      {200, 2, colors.Ramp2},
                         {100, 5, colors.Border},   {50, 7, colors.Elapsed},     {51, 7, colors.Remain},
                         {201, 2, colors.Border}};
  for (const auto& c : cases) EXPECT_EQ(At(bar, c.X, c.Y), Hex(Rgb(c.Want))) << c.X << "," << c.Y;
  // Past the last ramp the main bar takes the whole height again.
  source->fPosition = 70;
  // Row 2, in the ramp bar before, now shows the main bar, whose elapsed part at 70 ends at column
  // 140.
  const QImage after = Draw(TProgressBarOptions{pboRamp, pboSplit});
  EXPECT_EQ(At(after, 100, 2), Hex(Rgb(colors.Elapsed)));
  EXPECT_EQ(At(after, 150, 2), Hex(Rgb(colors.Remain)));
}

// The span runs from the ramp already passed to the next one: (15 - 10) / (20 - 10) is half, so
// columns 1 to 100 are elapsed. Measured from the item's start it would be 15 / 20, or 150
// columns.
TEST_F(ProgressBarTest, NearestRampCountsDownToTheNextRampInItsColour) {
  item->SetCuePosition(ptRamp1, 10);
  item->SetCuePosition(ptRamp2, 20);
  source->fPosition = 15;
  const QImage bar = Draw(TProgressBarOptions{pboRamp, pboNearestRamp}, false, "progressbar_nearest_ramp");
  EXPECT_EQ(At(bar, 1, 5), Hex(Rgb(colors.ElapsedRamp)));
  EXPECT_EQ(At(bar, 100, 5), Hex(Rgb(colors.ElapsedRamp)));
  EXPECT_EQ(At(bar, 101, 5), Hex(Rgb(colors.Ramp2)));
  EXPECT_EQ(At(bar, 200, 5), Hex(Rgb(colors.Ramp2)));
}

// Row 2 would belong to the ramp bar if the item had a ramp, so this row shows whether the height
// was split.
TEST_F(ProgressBarTest, RampOptionWithoutRampsDrawsTheMainBarOnly) {
  source->fPosition = 50;
  const QImage bar = Draw(TProgressBarOptions{pboRamp, pboSplit});
  EXPECT_EQ(At(bar, 100, 2), Hex(Rgb(colors.Elapsed)));
  EXPECT_EQ(At(bar, 150, 2), Hex(Rgb(colors.Remain)));
}

// Hook mode replaces the item's start and end by those of the hook, and goFadeOutEffectiveEnd
// selects which end counts. The fade point 50 lies before the hook-out 70, so the same position 40
// fills a larger share once the option is set.
TEST_F(ProgressBarTest, HookModeRunsFromHookInToHookOutOrHookFade) {
  item->SetCuePosition(ptHookIn, 30);
  item->SetCuePosition(ptHookOut, 70);
  item->SetCuePosition(ptHookFade, 50);
  source->fPosition = 40;
  // Taken out explicitly, so that the first half does not depend on the options the instance
  // starts with.
  instance->fOptions = instance->fOptions - TGlobalOptions{goFadeOutEffectiveEnd};
  // (40 - 30) / (70 - 30) = a quarter of 200.
  QImage bar = Draw({}, true, "progressbar_hook");
  EXPECT_EQ(At(bar, 50, 5), Hex(Rgb(colors.Elapsed)));
  EXPECT_EQ(At(bar, 51, 5), Hex(Rgb(colors.Remain)));
  instance->fOptions = instance->fOptions + TGlobalOptions{goFadeOutEffectiveEnd};
  bar = Draw({}, true);
  // Now up to the hook-fade point: (40 - 30) / (50 - 30) = half.
  EXPECT_EQ(At(bar, 100, 5), Hex(Rgb(colors.Elapsed)));
  EXPECT_EQ(At(bar, 101, 5), Hex(Rgb(colors.Remain)));
}

TEST_F(ProgressBarTest, WithoutSourceOrCueableItemTheBarIsIdle) {
  // The source is still handed to DrawProgressBar and only answers that it is not cueable. That
  // alone switches border and filling to the idle colours.
  source->fCueable = false;
  const QImage bar = Draw(TProgressBarOptions{pboRamp});
  EXPECT_EQ(At(bar, 0, 0), Hex(Rgb(colors.IdleBorder)));
  EXPECT_EQ(At(bar, 100, 5), Hex(Rgb(colors.Idle)));
}

TEST_F(ProgressBarTest, ZeroAndNegativeSpansNeverDivideByZero) {
  // End not after the start: the bar stays in the remaining colour.
  item->SetCuePosition(ptCueIn, 100);
  // Cue-in 100 equals the duration, so the span is 0 and the position lies 50 before its start.
  source->fPosition = 50;
  QImage bar = Draw(TProgressBarOptions{pboRamp, pboNearestRamp});
  EXPECT_EQ(At(bar, 100, 5), Hex(Rgb(colors.Remain)));
  // Bars of one and two pixels, and of no height, draw without fault.
  item->SetCuePosition(ptCueIn, 0);
  item->SetCuePosition(ptRamp1, 60);
  for (int w : {0, 1, 2, 3})
    for (int h : {0, 1, 2}) {
      // These sizes include bars with no room between the borders. No pixel is compared; the 48
      // draws only have to return.
      for (auto options : {TProgressBarOptions{}, TProgressBarOptions{pboRamp, pboSplit},
                           TProgressBarOptions{pboRamp, pboNearestRamp}, TProgressBarOptions{pboRamp}})
        Draw(options, false, "", w, h);
    }
  bar = Draw({}, false, "", 1, 10);
  EXPECT_EQ(At(bar, 0, 5), Hex(Rgb(colors.Border)));
}

TEST_F(ProgressBarTest, ColoursFromSkinSectionsLaterOverridingEarlier) {
  auto config = instance->GetConfig();
  config->WriteString("skin", "Player", "ProgressBarRemainColor", "#112233");
  config->WriteString("skin", "Player", "ProgressBarOutroColor", "#445566");
  config->WriteString("skin", "Player0_0", "ProgressBarRemainColor", "#778899");
  // The order of the groups decides: Player0_0 comes last and wins for the remaining colour. The
  // outro colour is set only in Player and survives; the elapsed colour is in neither group and
  // keeps the default passed in.
  auto read = ReadProgressBarColorsFromGroups(config, "skin", {"Player", "Player0_0"}, DefaultProgressBarColors());
  EXPECT_EQ(read.Remain, 0x998877);
  EXPECT_EQ(read.Outro, 0x665544);
  EXPECT_EQ(read.Elapsed, DefaultProgressBarColors().Elapsed);
}

TEST(BusySpinnerTest, PenWidthFollowsTheSize) {
  QImage image(80, 80, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter p(&image);
    DrawBusySpinner(p, QPoint(40, 40), 30, 0);
  }
  test::KeepReferenceImage(image, "busy_spinner");
  // Spoke 0 points right (angle 2 pi): from x = 55 to 70 on row 40, grey 32, five pixels wide.
  EXPECT_EQ(Hex(image.pixel(62, 40)), "#202020");
  // Row 42 is the outermost of the five rows 38 to 42, so a thinner pen would leave it white.
  EXPECT_EQ(Hex(image.pixel(62, 42)), "#202020");
  EXPECT_EQ(Hex(image.pixel(40, 40)), "#FFFFFF");
}

// ---------------------------------------------------------------------------
// Level meter

class TFakeLevels : public TInterfacedObject, public virtual ILevelInfo {
 public:
  void AddObserver(TMessageHandle) override {}
  void RemoveObserver(TMessageHandle) override {}
  TObjectID GetObjectID() override { return 42; }
  int32_t GetLevelChannelCount() override { return fChannels; }
  // With fFail set it throws before touching oLevels, so the caller gets no values at all.
  // Otherwise the whole vector is replaced, whatever its size was.
  bool GetLevels(std::vector<float>& oLevels) override {
    if (fFail) throw Exception("device gone");
    oLevels = fLevels;
    return fAnswer;
  }
  int32_t fChannels = 2;
  std::vector<float> fLevels;
  bool fAnswer = true;
  bool fFail = false;
};

// Amplitude decibels, 20 for a factor of ten: -10 dB is about 0.316. 0 dB gives exactly 1, which
// the check that full scale is no overload relies on. Silence is written as 0.0f, since no decibel
// value gives it.
float FromDecibel(float iDecibel) { return std::pow(10.0f, iDecibel / 20.0f); }

// Ticks a meter without a parent by hand and reads pixels from its picture. The clock scope is
// declared first, so it is in place before the instance and the meter are built and outlasts them.
class PeakmeterTest : public ::testing::Test {
 protected:
  TVirtualClockScope clock;
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  TRef<TFakeLevels> levels{new TFakeLevels()};
  TPeakmeter meter{nullptr, TRef<IInstanceData>(instance.get())};
  // Serves only to look up the expected colours. It is not handed to the meter, which has to paint
  // with the same defaults.
  TPeakmeterSkin skin;

  PeakmeterTest() {
    // The 108 pixels are padding of 2 at both ends, a bar of 98, a gap of 2 and a lamp of 4. The
    // coordinates in the tests depend on this size.
    meter.resize(108, 30);
    meter.SetLevelInfo(TRef<ILevelInfo>(levels.get()));
  }
  QImage Grab(const std::string& iKeep = "") {
    QImage image = meter.grab().toImage();
    if (!iKeep.empty()) test::KeepReferenceImage(image.scaled(image.width() * 4, image.height() * 4), iKeep);
    return image;
  }
  std::string Colour(TPeakmeterColor iColor) { return Hex(Rgb(skin.GetColor(iColor))); }
};

TEST_F(PeakmeterTest, SegmentsAtMinusTenDecibels) {
  levels->fLevels = {FromDecibel(-10), FromDecibel(0)};
  // The expected lengths fit a scale of 40 dB over the 98 pixels: -10 dB is 73.5 pixels, which
  // holds 36 whole segments of 2, so segment 37 stays dark.
  meter.Tick();
  const QImage image = Grab("peakmeter_-10dB_0dB");
  // Strips of (30 - 4 - 2) / 2 = 12 rows at 2 and 16; bar of 98 pixels: 49
  // segments on a 2-pixel pitch from x = 2, the lamp at x 102-105.
  EXPECT_EQ(Hex(image.pixel(0, 5)), Colour(pcBackground));
  EXPECT_EQ(Hex(image.pixel(2, 5)), Colour(pcActive));
  EXPECT_EQ(Hex(image.pixel(3, 5)), Colour(pcBackground));
  EXPECT_EQ(Hex(image.pixel(2 + 35 * 2, 5)), Colour(pcActive));    // segment 36: -10.2 dB
  EXPECT_EQ(Hex(image.pixel(2 + 36 * 2, 5)), Colour(pcInactive));  // segment 37: -9.8 dB
  EXPECT_EQ(Hex(image.pixel(2 + 48 * 2, 5)), Colour(pcInactive));
  EXPECT_EQ(Hex(image.pixel(103, 5)), Colour(pcInactive));  // lamp off
  // The second channel at 0 dB: every segment lit, headroom from -6 dB.
  EXPECT_EQ(Hex(image.pixel(2 + 40 * 2, 20)), Colour(pcActive));    // segment 41: -6.1 dB
  EXPECT_EQ(Hex(image.pixel(2 + 41 * 2, 20)), Colour(pcHeadroom));  // segment 42: -5.7 dB
  EXPECT_EQ(Hex(image.pixel(2 + 48 * 2, 20)), Colour(pcHeadroom));
  EXPECT_EQ(Hex(image.pixel(103, 20)), Colour(pcInactive));  // exactly 0 dB is no overload
  EXPECT_EQ(Hex(image.pixel(50, 14)), Colour(pcBackground));  // padding between the strips
}

TEST_F(PeakmeterTest, DisplayHoldsThePeakAndFallsTwoThirdsOfADecibelPerTick) {
  levels->fLevels = {FromDecibel(-10), FromDecibel(-10)};
  meter.Tick();
  EXPECT_NEAR(meter.GetDisplayedLevel(0), -10.0f, 0.01f);
  // Channel 0 gets silence and channel 1 a quiet signal. Both fall at the same rate, since the
  // step per tick does not depend on how far away the new level is.
  levels->fLevels = {0.0f, FromDecibel(-40)};
  meter.Tick();
  EXPECT_NEAR(meter.GetDisplayedLevel(0), -10.6667f, 0.01f);
  // Together with the tick before, 15 ticks of 2/3 dB make 10 dB.
  for (int i = 0; i < 14; ++i) meter.Tick();
  EXPECT_NEAR(meter.GetDisplayedLevel(0), -20.0f, 0.01f);
  EXPECT_NEAR(meter.GetDisplayedLevel(1), -20.0f, 0.01f);
  // A louder level shows at once.
  levels->fLevels = {FromDecibel(-3), FromDecibel(-3)};
  meter.Tick();
  EXPECT_NEAR(meter.GetDisplayedLevel(0), -3.0f, 0.01f);
  // A failing source falls like silence.
  levels->fFail = true;
  // GetLevels throws now. Tick must not let the exception out and lowers the display by the usual
  // step.
  meter.Tick();
  EXPECT_NEAR(meter.GetDisplayedLevel(0), -3.6667f, 0.01f);
  Grab("peakmeter_falling");
}

TEST_F(PeakmeterTest, OverloadLampLightsForASecondAfterTheLastOverload) {
  levels->fLevels = {FromDecibel(1), FromDecibel(-20)};
  meter.Tick();
  EXPECT_EQ(Hex(Grab("peakmeter_overload").pixel(103, 5)), Colour(pcOverload));
  EXPECT_EQ(Hex(Grab().pixel(103, 20)), Colour(pcInactive));
  levels->fLevels = {FromDecibel(-20), FromDecibel(-20)};
  // No Tick comes between these pictures: the lamp is judged against the clock while painting. At
  // exactly 1000 it is still lit, at 1001 it is dark.
  clock->Advance(1000);
  EXPECT_EQ(Hex(Grab().pixel(103, 5)), Colour(pcOverload));
  clock->Advance(1);
  EXPECT_EQ(Hex(Grab().pixel(103, 5)), Colour(pcInactive));
}

TEST_F(PeakmeterTest, MutedEmptyAndVerticalMeters) {
  levels->fLevels = {FromDecibel(0), FromDecibel(0)};
  meter.Tick();
  meter.SetMuted(true);
  EXPECT_EQ(Hex(Grab().pixel(2, 5)), Colour(pcInactive));
  // The segments return without another Tick, so muting hides the level and does not reset it.
  meter.SetMuted(false);
  EXPECT_EQ(Hex(Grab().pixel(2, 5)), Colour(pcActive));
  // Vertical: bars from the bottom, channels side by side, lamp at the top.
  meter.SetOrientation(poVertical);
  meter.resize(30, 108);
  const QImage vertical = Grab("peakmeter_vertical");
  EXPECT_EQ(Hex(vertical.pixel(5, 108 - 2 - 1)), Colour(pcActive));
  EXPECT_EQ(Hex(vertical.pixel(20, 108 - 2 - 1)), Colour(pcActive));
  EXPECT_EQ(Hex(vertical.pixel(5, 3)), Colour(pcInactive));  // lamp
  // A strip shorter than a segment and the lamp still shows the lamp.
  meter.SetOrientation(poHorizontal);
  // Inside the padding 5 pixels remain, fewer than the 6 that a segment of 2 and the lamp of 4
  // need. The lamp takes columns 3 to 6.
  meter.resize(9, 30);
  EXPECT_EQ(Hex(Grab().pixel(4, 5)), Colour(pcInactive));
  // No source: empty background.
  meter.SetLevelInfo({});
  meter.resize(108, 30);
  EXPECT_EQ(meter.GetChannelCount(), 0);
  EXPECT_EQ(Hex(Grab().pixel(50, 15)), Colour(pcEmptyBackground));
}

// A meter in a shown window, ticked through a run of levels: each tick
// marks for painting only the rectangle around the segments and lamps whose
// look changed (nothing when none did), and the window then shows what a
// whole paint of the meter shows.
class TPaintRecorder : public QObject {
 public:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override {
    // Copies the region, as the event does not outlive the call. Returning false lets the event go
    // on to the widget, which still paints.
    if (iEvent->type() == QEvent::Paint) Paints.emplace_back(iObject, static_cast<QPaintEvent*>(iEvent)->region());
    return false;
  }
  std::vector<std::pair<QObject*, QRegion>> Paints;
};

// A region as its rectangles, "x,y wxh" each.
std::string RegionText(const QRegion& iRegion) {
  std::string text;
  for (const QRect& r : iRegion)
    text += (text.empty() ? "" : " ") + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
            std::to_string(r.width()) + "x" + std::to_string(r.height());
  return text;
}

int DifferingPixels(const QImage& iA, const QImage& iB) {
  // Different sizes give -1, which cannot be mistaken for the 0 of equal pictures, and pixel() is
  // not called outside the smaller one.
  if (iA.size() != iB.size()) return -1;
  int count = 0;
  for (int y = 0; y < iA.height(); ++y)
    for (int x = 0; x < iA.width(); ++x) count += iA.pixel(x, y) != iB.pixel(x, y);
  return count;
}

class PeakmeterRepaintTest : public ::testing::TestWithParam<TPeakmeterOrientation> {
 protected:
  TVirtualClockScope clock;
  TRef<test::TGUITestInstance> instance = test::NewGUITestInstance();
  TRef<TFakeLevels> levels{new TFakeLevels()};
  QWidget window;
  // The window is the parent of the meter and the probe and deletes them, so plain pointers are
  // enough.
  TPeakmeter* meter = new TPeakmeter(&window, TRef<IInstanceData>(instance.get()));
  QWidget* probe = new QWidget(&window);
  TPaintRecorder recorder;
  bool horizontal = GetParam() == poHorizontal;

  PeakmeterRepaintTest() {
    // Ticks must come from the test alone: one more would let the levels fall by another step and
    // change the marked region.
    meter->SetOwnTimer(false);
    meter->SetOrientation(GetParam());
    meter->setGeometry(10, 10, horizontal ? 108 : 30, horizontal ? 30 : 108);
    meter->SetLevelInfo(TRef<ILevelInfo>(levels.get()));
    probe->setGeometry(0, 0, 4, 4);
    window.resize(140, 140);
    meter->installEventFilter(&recorder);
    probe->installEventFilter(&recorder);
  }
  // Lets the window paint what is marked: the probe is marked too, and its
  // paint comes in the same pass as the meter's.
  void PaintPending() {
    recorder.Paints.clear();
    // A tick that changes nothing brings no paint of the meter, so waiting for one would time out.
    // The probe's paint tells that the pass is over in either case.
    probe->update();
    ASSERT_TRUE(QTest::qWaitFor([&] {
      for (const auto& paint : recorder.Paints)
        if (paint.first == probe) return true;
      return false;
    }));
  }
  QRegion MeterPaints() const {
    QRegion painted;
    int count = 0;
    for (const auto& paint : recorder.Paints)
      if (paint.first == meter) painted += paint.second, ++count;
    EXPECT_LE(count, 1);
    return painted;
  }
  // A part along channel c's bar (offset from its start, length), on the
  // meter: strips of 12 pixels across from 2 and 16, bars from 2 along.
  QRect Along(int c, int iOffset, int iLength) const {
    // A strip of 12 and the padding of 2 make 14 per channel. Vertical bars grow upwards from row
    // 106, so offset 72 with length 6 gives rows 28 to 33, where the horizontal meter has columns
    // 74 to 79. Offset 100 is the lamp in both.
    const int across = 2 + 14 * c;
    if (horizontal) return QRect(2 + iOffset, across, iLength, 12);
    return QRect(across, 106 - iOffset - iLength, 12, iLength);
  }
};

TEST_P(PeakmeterRepaintTest, ATickRepaintsOnlyWhatChanged) {
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  levels->fLevels = {FromDecibel(-10), FromDecibel(-20)};
  meter->Tick();
  PaintPending();
  // At -10 dB 36 of 49 segments are lit, at -20 dB 24; a segment is 2 pixels.
  struct TStep {
    const char* Name;
    float Level0, Level1;  // what the channels measure, linear
    uint64_t Advance;      // on the clock before the tick
    std::vector<std::array<int, 3>> Parts;  // channel, offset, length along the bar
  };
  // The steps build on one another, so their order matters. -8 dB is 78.4 of 98 pixels, 39
  // segments: 37 to 39 are new, offset 72, length 6. From 24 to 49 segments is offset 48, length
  // 50. In the last step silence lowers -8 dB to -8.67, which leaves 38 segments, and the 39th at
  // offset 76 goes dark.
  const std::vector<TStep> steps = {
      {"the same levels", FromDecibel(-10), FromDecibel(-20), 50, {}},
      {"a rise to 39 segments", FromDecibel(-8), FromDecibel(-20), 50, {{0, 72, 6}}},
      {"an overload: all 49 and the lamp", FromDecibel(-8), FromDecibel(1), 50, {{1, 48, 50}, {1, 100, 4}}},
      {"the lamp going out after a second", FromDecibel(-8), FromDecibel(0), 1001, {{1, 100, 4}}},
      {"a fall by one segment", 0.0f, FromDecibel(0), 50, {{0, 76, 2}}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    levels->fLevels = {step.Level0, step.Level1};
    clock->Advance(step.Advance);
    recorder.Paints.clear();
    meter->Tick();
    PaintPending();
    // One rectangle around the parts that changed.
    QRect expected;
    // Joining rectangles gives their bounding rectangle: in the overload step offset 48, length
    // 56, with the gap before the lamp included. Without parts it stays null, which makes an empty
    // region.
    for (const auto& part : step.Parts) expected |= Along(part[0], part[1], part[2]);
    EXPECT_EQ(RegionText(MeterPaints()), RegionText(QRegion(expected)));
    // The window shows what a whole paint shows.
    const QImage shown = window.screen()->grabWindow(window.winId(), 10, 10, meter->width(), meter->height()).toImage();
    // The screen holds what the partial repaints left behind. A segment that changed outside the
    // marked rectangle would still have its old look there and differ from the fresh picture.
    EXPECT_EQ(DifferingPixels(shown, meter->grab().toImage()), 0);
  }
  test::KeepReferenceImage(meter->grab().toImage().scaled(meter->width() * 4, meter->height() * 4),
                           horizontal ? "peakmeter_repainted" : "peakmeter_repainted_vertical");
}

INSTANTIATE_TEST_SUITE_P(Orientations, PeakmeterRepaintTest, ::testing::Values(poHorizontal, poVertical));

// ---------------------------------------------------------------------------
// Button skins

class ButtonSkinTest : public ::testing::Test {
 protected:
  TALButtonSkin skin;
  TALGraphicButton button;
  bool active = false;

  ButtonSkinTest() {
    button.setText("Start");
    button.resize(80, 24);
    skin.SetColor(bsActive, 0x0000FF);
    skin.SetBorderColor(bsActive, 0x000080);
    skin.SetColor(bsActiveHover, 0x00FFFF);
    skin.SetColor(bsInactiveHover, 0xFF0000);
    skin.SetColor(bsDisabled, 0x404040);
    // The handler reads active at the moment of painting, so a test only sets the member and grabs
    // the button.
    button.OnPaint = [this](TALGraphicButton* b) { skin.HandleGraphicButton(*b, active, nullptr, nullptr); };
  }
  // sendEvent delivers before it returns, so the next StateOf or grab already sees the mouse
  // inside or outside.
  void SetMouseInside(bool iInside) {
    if (iInside) {
      QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
      QApplication::sendEvent(&button, &enter);
    } else {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(&button, &leave);
    }
  }
};

TEST_F(ButtonSkinTest, ButtonShowsTheLookOfItsState) {
  struct TCase {
    const char* Name;
    bool Active, Enabled, Inside;
    TButtonState Want;
  };
  // Being active outranks being disabled: the last case is both and has the active look.
  const TCase cases[] = {
      {"inactive", false, true, false, bsInactive},     {"hover", false, true, true, bsInactiveHover},
      {"active", true, true, false, bsActive},          {"active_hover", true, true, true, bsActiveHover},
      {"disabled", false, false, false, bsDisabled},    {"disabled_active", true, false, false, bsActive},
  };
  for (const auto& c : cases) {
    active = c.Active;
    button.setEnabled(c.Enabled);
    SetMouseInside(c.Inside);
    EXPECT_EQ(skin.StateOf(button, active), c.Want) << c.Name;
    // The picture has to be taken before the font is checked, because painting runs
    // HandleGraphicButton, which puts the font of the state on the button.
    const QImage image = button.grab().toImage();
    test::KeepReferenceImage(image.scaled(image.width() * 2, image.height() * 2), std::string("button_") + c.Name);
    EXPECT_EQ(Hex(image.pixel(4, 4)), Hex(Rgb(skin.GetColor(c.Want)))) << c.Name;
    EXPECT_EQ(Hex(image.pixel(0, 12)), Hex(Rgb(skin.GetBorderColor(c.Want)))) << c.Name;
    EXPECT_EQ(button.Font.Color, skin.GetFont(c.Want).Color) << c.Name;
  }
}

TEST_F(ButtonSkinTest, TheButtonWithTheKeyboardFocusShowsAMark) {
  QWidget window;
  window.resize(200, 40);
  auto* first = new TALGraphicButton(&window);
  auto* second = new TALGraphicButton(&window);
  for (auto [b, x] : {std::pair{first, 10}, std::pair{second, 100}}) {
    b->setText("Go");
    b->setGeometry(x, 8, 80, 24);
    b->OnPaint = [this](TALGraphicButton* iButton) { skin.HandleGraphicButton(*iButton, active, nullptr, nullptr); };
  }
  window.show();
  window.activateWindow();
  // A widget has the keyboard focus only while its window is active, so the test waits before
  // moving the focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  first->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);  // the user moves on with the keyboard
  ASSERT_TRUE(second->hasFocus());
  // Pixels of the text's colour on the mark's left edge, away from the text.
  auto markPixels = [&](TALGraphicButton* iButton) {
    const QImage image = iButton->grab().toImage();
    const int x = TALGraphicButton::FocusMarkInset;
    int count = 0;
    for (int y = x; y < image.height() - x; ++y)
      if (Hex(image.pixel(x, y)) == Hex(Rgb(iButton->Font.Color))) ++count;
    return count;
  };
  EXPECT_GT(markPixels(second), 3);
  EXPECT_EQ(markPixels(first), 0);
  const QImage image = window.grab().toImage();
  test::KeepReferenceImage(image.scaled(image.width() * 2, image.height() * 2), "buttons_focus_mark");
}

TEST_F(ButtonSkinTest, FontCommandsChangeOnlyTheirState) {
  // The state names overlap: ACTIVE begins ACTIVEHOVER and ends INACTIVE. The neighbours are
  // checked to show that a command reaches only the state it names in full.
  skin.ExecuteCommand("ACTIVEHOVERFONTSIZE 16", "");
  EXPECT_EQ(skin.GetFont(bsActiveHover).Size, 16);
  EXPECT_EQ(skin.GetFont(bsActive).Size, 14);
  EXPECT_EQ(skin.GetFont(bsInactiveHover).Size, 14);
  skin.ExecuteCommand("INACTIVEFONTCOLOR #ff0000", "");
  EXPECT_EQ(skin.GetFont(bsInactive).Color, 0x0000FF);
  skin.ExecuteCommand("INACTIVEFONTCOLOR red", "");
  EXPECT_EQ(skin.GetFont(bsInactive).Color, 0x0000FF);
  skin.ExecuteCommand("DISABLEDFONTSTYLE 3", "");
  EXPECT_EQ(skin.GetFont(bsDisabled).Style, (TFontStyles{fsBold, fsItalic}));
  // The second argument is a prefix that is taken off before the state is looked up. The font name
  // is the rest of the line, its space included.
  skin.ExecuteCommand("BTNACTIVEFONTNAME DejaVu Serif", "BTN");
  EXPECT_EQ(skin.GetFont(bsActive).Name, "DejaVu Serif");
  EXPECT_EQ(skin.GetFont(bsActiveHover).Name, "Tahoma");
}

TEST_F(ButtonSkinTest, SkinFromSectionsConfigValuesAndAssign) {
  auto instance = test::NewGUITestInstance();
  auto config = instance->GetConfig();
  config->WriteString("skin", "Player", "ButtonColor", "#102030");
  config->WriteString("skin", "Player", "ButtonActiveColor", "#405060");
  config->WriteString("skin", "Player0_0", "ButtonActiveColor", "#708090");
  config->WriteString("skin", "Player", "ButtonUseGradient", "on");
  TALButtonSkin loaded;
  // ButtonColor serves the states without a colour of their own, so four of them get #102030.
  // bsActive is given in both sections and takes the later #708090.
  loaded.LoadSkin(config, "skin", {"Player", "Player0_0"}, "Button");
  EXPECT_TRUE(loaded.GetUseGradient());
  EXPECT_EQ(loaded.GetColor(bsActive), 0x908070);
  for (auto s : {bsInactive, bsInactiveHover, bsActiveHover, bsDisabled}) EXPECT_EQ(loaded.GetColor(s), 0x302010);
  // Values and Assign carry colours, borders and fonts, not the gradient.
  TALButtonSkin copy;
  copy.SetConfig(loaded.GetConfig());
  EXPECT_EQ(copy.GetColor(bsActive), 0x908070);
  EXPECT_FALSE(copy.GetUseGradient());
  TALButtonSkin assigned;
  // GetFont returns a reference, so this changes loaded itself. It has to come before Assign,
  // which takes the fonts over.
  loaded.GetFont(bsDisabled).Size = 20;
  assigned.Assign(loaded);
  EXPECT_EQ(assigned.GetFont(bsDisabled).Size, 20);
  EXPECT_FALSE(assigned.GetUseGradient());
  EXPECT_GT(assigned.GetMaxFontHeight(), 20);
}

}  // namespace
}  // namespace tessaron
