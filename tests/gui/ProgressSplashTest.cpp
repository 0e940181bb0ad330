// The progress panel and the splash window in the program's own instance
// on the no-audio device and the virtual clock: the panel follows the item
// on air of the real engine in pixels, passes over carts unless told
// otherwise and shows the idle bar when nothing plays; the splash window
// shows the version and the latest status line and closes after three
// seconds of the program's time.
#include <gtest/gtest.h>

#include <QLabel>
#include <QEvent>
#include <QPointer>
#include <cmath>

#include "GUITestSupport.h"
#include "framework/SystemHelpers.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/ProgressPanel.h"
#include "gui/SplashWindow.h"

#include <chrono>
#include <thread>
#include "interfaces/Cartwall.h"
#include "interfaces/Logger.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {
namespace {

class ProgressPanelTest : public PlayoutFixture {
 protected:
  std::string ConfigText() override {
    return "[Player0_0]\nAutoLoad=off\n[Player0_1]\nAutoLoad=off\n[Playlist0]\nPrebufferCount=0\n";
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      return TRef<IFactory>(factory.get());
    };
  }
  void TearDown() override {
    fPanel.reset();
    ProcessEvents();
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    PlayoutFixture::TearDown();
  }
  TPlaybackEngine& Engine() {
    if (!fEngine)
      Timed([&] {
        fEngine = CreateObject<TPlaybackEngine>(Inst());
        fEngine->Initialize();
      });
    return *fEngine;
  }
  TProgressPanel& Panel() {
    fPanel = std::make_unique<TProgressPanel>(nullptr, TRef<IEngine>(&Engine()), Inst());
    fPanel->resize(402, TProgressPanel::DefaultHeight);
    fPanel->show();
    ProcessEvents();
    return *fPanel;
  }
  QImage Painted() {
    fPanel->Tick();
    ProcessEvents();
    return fPanel->grab().toImage();
  }
  // The pixels of the bar's middle row painted in iColor, from the left
  // edge inside the border on.
  static int RunOf(const QImage& iImage, TColor iColor) {
    const QColor colour = ToQColor(iColor);
    const int y = iImage.height() / 2;
    int x = 1;
    while (x < iImage.width() - 1 && iImage.pixelColor(x, y) == colour) ++x;
    return x - 1;
  }
  void StartAutomation(const TRef<IPlaylistItem>& iItem) {
    TRef<IPlaybackControl> control = Engine().GetPlaybackControl(0);
    Timed([&] {
      TUpdateScope<IPlaybackControl> update(*control);
      control->Add(TRef<IInterface>(iItem.get()));
      control->SetAutomation(true);
      control->AutomationPlay();
    });
    for (int i = 0; i < 300 && Engine().GetActivePlayers().empty(); ++i) Advance(10);
    Settle();
  }

  // Virtual time in steps of iStep ms.
  void Play(uint64_t iMilliseconds, uint64_t iStep = 50) {
    for (uint64_t t = 0; t < iMilliseconds; t += iStep) Advance(iStep);
  }

  TRef<TPlaybackEngine> fEngine;
  std::unique_ptr<TProgressPanel> fPanel;
};

TEST_F(ProgressPanelTest, TheBarFollowsTheItemOnAirInPixels) {
  TProgressPanel& panel = Panel();
  EXPECT_EQ(panel.height(), TProgressPanel::DefaultHeight);
  EXPECT_EQ(panel.GetInterval(), 100);
  // Nothing plays: the idle colour inside a border of the border colour.
  QImage idle = Painted();
  EXPECT_EQ(panel.GetShownPlayer(), nullptr);
  EXPECT_EQ(idle.pixelColor(200, 16), ToQColor(panel.GetColors().Idle));
  EXPECT_EQ(idle.pixelColor(0, 0), ToQColor(panel.GetColors().Border));
  EXPECT_EQ(idle.pixelColor(401, 31), ToQColor(panel.GetColors().Border));

  StartAutomation(Item("Song", 5.0));
  ASSERT_FALSE(Engine().GetActivePlayers().empty());
  const int inner = panel.width() - 2;
  for (int step = 0; step < 3; ++step) {
    Play(1000);
    const QImage image = Painted();
    ASSERT_NE(panel.GetShownPlayer(), nullptr);
    TRef<IAudioSource> source = panel.GetShownPlayer()->GetSource();
    ASSERT_TRUE(source);
    const double position = source->GetPosition();
    EXPECT_GT(position, step + 0.5);
    // The elapsed part: position / length of the inner width.
    EXPECT_EQ(RunOf(image, panel.GetColors().Elapsed), int(std::trunc(position / 5.0 * inner))) << position;
    if (step == 1) KeepReferenceImage(image, "progress_panel_playing");
  }
  // Played out: idle again.
  Play(3000);
  Settle();
  Painted();
  EXPECT_EQ(panel.GetShownPlayer(), nullptr);
}

// Counts the paint events a widget gets.
class TPanelPaintCounter : public QObject {
 public:
  explicit TPanelPaintCounter(QWidget& iWidget) { iWidget.installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* iEvent) override {
    if (iEvent->type() == QEvent::Paint) ++Count;
    return false;
  }
};

// The bar is painted while it moves and once when it stops; an idle bar's
// ticks leave it alone.
TEST_F(ProgressPanelTest, AnIdleBarIsNotPaintedAgain) {
  TProgressPanel& panel = Panel();
  // A tick and what it leaves for the GUI thread (a grab would paint).
  auto tick = [&] {
    panel.Tick();
    ProcessEvents();
  };
  tick();
  TPanelPaintCounter paints(panel);
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(paints.Count, 0);

  StartAutomation(Item("Song", 2.0));
  Play(500);
  tick();
  ASSERT_NE(panel.GetShownPlayer(), nullptr);
  EXPECT_GE(paints.Count, 1);
  int before = paints.Count;
  Play(200);
  tick();
  EXPECT_GT(paints.Count, before) << "a moving bar is painted at every tick";

  Play(3000);
  Settle();
  before = paints.Count;
  tick();
  EXPECT_EQ(panel.GetShownPlayer(), nullptr);
  EXPECT_GT(paints.Count, before) << "the stop is shown";
  before = paints.Count;
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(paints.Count, before);
}

TEST_F(ProgressPanelTest, CartsArePassedOverUnlessTheOptionIsOff) {
  ASSERT_TRUE(Engine().GetCartwallControl());
  ICartPlayerControl& cart = *Engine().GetCartwallControl()->GetPlayer(0);
  Timed([&] { cart.GetStack()->Add(TRef<IInterface>(Item("Jingle", 5.0).get())); });
  for (int i = 0; i < 300 && cart.GetState() != psLoaded; ++i) Advance(10);
  ASSERT_EQ(cart.GetState(), psLoaded);
  Timed([&] { cart.Start(); });
  Play(1000);
  Settle();
  ASSERT_EQ(Engine().GetActivePlayers().size(), 1u);
  {
    TProgressPanel& panel = Panel();
    EXPECT_TRUE(panel.GetOptions().Contains(pboIgnoreCartwall));
    const QImage image = Painted();
    EXPECT_EQ(panel.GetShownPlayer(), nullptr);
    EXPECT_EQ(image.pixelColor(200, 16), ToQColor(panel.GetColors().Idle));
  }
  Inst()->GetConfig()->WriteOnOff("gui", "ProgressBar", "IgnoreCartwall", false);
  TProgressPanel& panel = Panel();
  const QImage image = Painted();
  EXPECT_EQ(panel.GetShownPlayer().get(), static_cast<IPlayerControl*>(&cart));
  EXPECT_GT(RunOf(image, panel.GetColors().Elapsed), 0);
}

TEST_F(ProgressPanelTest, TheConfigurationSetsTheIntervalTheHidingAndTheSkin) {
  struct TCase {
    int Interval;
    int Expected;
  };
  for (const TCase& c : {TCase{0, 1}, TCase{-20, 1}, TCase{250, 250}}) {
    Inst()->GetConfig()->WriteInteger("gui", "ProgressBar", "UpdateInterval", c.Interval);
    EXPECT_EQ(Panel().GetInterval(), c.Expected) << c.Interval;
  }
  Inst()->GetConfig()->WriteOnOff("gui", "ProgressBar", "AutoHide", true);
  Inst()->GetConfig()->WriteColor("skin", "ProgressBar", "ProgressBarIdleColor", 0x00FFFF);
  TProgressPanel& panel = Panel();
  EXPECT_EQ(panel.GetColors().Idle, TColor(0x00FFFF));
  panel.Tick();
  EXPECT_FALSE(panel.isVisible());
  StartAutomation(Item("Song", 5.0));
  panel.Tick();
  EXPECT_TRUE(panel.isVisible());
}

// ---- the splash window ----

class SplashWindowTest : public PlayoutFixture {
 protected:
  bool WithDevice() override { return false; }
  void TearDown() override {
    delete TSplashForm::Current();
    ProcessEvents();
    PlayoutFixture::TearDown();
  }
  void Log(TLogCategory iCategory, const std::string& iText) {
    fInstance->GetLogger()->SystemLog(iCategory, iText);
    Settle();
    ProcessEvents();
  }
};

TEST_F(SplashWindowTest, ShowsTheVersionAndTheLatestStatusAndClosesAfterThreeSeconds) {
  QPointer<TSplashForm> splash = TSplashForm::Splash(Inst());
  ASSERT_TRUE(splash);
  EXPECT_EQ(TSplashForm::Current(), splash.data());
  EXPECT_TRUE(splash->isVisible());
  EXPECT_EQ(splash->size(), QSize(404, 348));
  const QRect area = ScreenAreaOf(splash);
  EXPECT_EQ(splash->x(), area.left() + area.width() / 2 - 404 / 2);
  EXPECT_EQ(splash->y(), area.top() + area.height() / 2 - 348 / 2);
  EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(splash->VersionLabel()->text().toStdString(), "Version " + GetVersionString(true, true));
  EXPECT_EQ(splash->StatusLabel()->text().toStdString(), "Initializing...");
  // Status lines replace the status; warnings and errors do not.
  Log(lcStatus, "Loading modules");
  EXPECT_EQ(splash->StatusLabel()->text().toStdString(), "Loading modules");
  Log(lcWarning, "A warning");
  Log(lcError, "An error");
  EXPECT_EQ(splash->StatusLabel()->text().toStdString(), "Loading modules");
  TSplashForm::SetStatus("Building the main window");
  EXPECT_EQ(splash->StatusLabel()->text().toStdString(), "Building the main window");
  KeepReferenceImage(splash->grab().toImage(), "splash_window");

  // Just before three seconds it stays, however long events are processed.
  Advance(2990);
  splash->CheckClose();
  ProcessEventsUntil([] { return false; }, 150);
  EXPECT_TRUE(splash);
  Advance(10);
  // Closed at the first event processing after that time.
  EXPECT_TRUE(ProcessEventsUntil([&] { return splash.isNull(); }));
  EXPECT_EQ(TSplashForm::Current(), nullptr);
}

TEST_F(SplashWindowTest, ItsTimeRunningOutWhileItWaitsToBeShownClosesItAfterTheWait) {
  QPointer<TSplashForm> splash = TSplashForm::Splash(Inst());
  ASSERT_TRUE(splash);
  // Shown again: Qt's show of a splash window processes events, and so does
  // the wait for the window system; its 50 ms close timer is due then, and
  // its time is up.
  splash->hide();
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * 50 + 10));
  Advance(3000);
  splash->DoSplash();
  ASSERT_TRUE(splash);
  EXPECT_TRUE(splash->isVisible());
  EXPECT_TRUE(ProcessEventsUntil([&] { return splash.isNull(); }));
  EXPECT_EQ(TSplashForm::Current(), nullptr);
}

TEST_F(SplashWindowTest, TheStatusComesFromTheLogWhenItIsMade) {
  fInstance->GetLogger()->SystemLog(lcStatus, "Reading the configuration");
  fInstance->GetLogger()->SystemLog(lcInfo, "Something else");
  Settle();
  TSplashForm* splash = TSplashForm::Splash(Inst());
  EXPECT_EQ(splash->StatusLabel()->text().toStdString(), "Reading the configuration");
  // A second splash window becomes the current one.
  TSplashForm* second = TSplashForm::Splash(Inst());
  EXPECT_EQ(TSplashForm::Current(), second);
  delete splash;
  EXPECT_EQ(TSplashForm::Current(), second);
}

}  // namespace
}  // namespace tessaron::test
