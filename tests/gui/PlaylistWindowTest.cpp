// The playlist window against a real playback control on the no-audio
// device and the virtual clock: the mode buttons switch automation, Play,
// Stop and Next drive it (Shift forces a fixed-time item), the buttons
// shown and lit follow the options and the mode, the move buttons and the
// edit bar follow the selection, the edit bar writes back, and the
// duration button cycles its three displays.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimeEdit>
#include <QtTest/QTest>
#include <atomic>
#include <cmath>
#include <regex>
#include <thread>

#include "GUITestSupport.h"
#include "gui/PNGStore.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "playoutwindow/OrdinaryPlayerDeck.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "playoutwindow/PlaylistWindow.h"
#include "editors/WaveformDisplay.h"
#include "app/BaseModule.h"
#include "audio/PeakDataCache.h"
#include "model/BreakPlaylistItem.h"
#include "model/ContainerPlaylistItem.h"
#include "model/EventList.h"
#include "model/InfiniteSilencePlaylistItem.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

class PlaylistWindowTest : public PlaybackFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      return TRef<IFactory>(factory.get());
    };
  }
  void SetUp() override {
    if (!fGuiConfig.empty()) fixture.WriteConfig("gui", fGuiConfig);
    if (!fSkinConfig.empty()) fixture.WriteConfig("skin", fSkinConfig);
    PlaybackFixture::SetUp();
  }
  void TearDown() override {
    fWindows.clear();
    ProcessEvents();
    PlaybackFixture::TearDown();
  }
  // Each item lasts five seconds and hands over one second before its end.
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=200\n"; }

  TPlaybackForm& Window() {
    fWindows.push_back(std::make_unique<TPlaybackForm>(nullptr, TRef<IPlaybackControl>(&Control()), Inst()));
    TPlaybackForm& window = *fWindows.back();
    window.resize(829, 374);
    window.show();
    ProcessEvents();
    return window;
  }
  // Runs iCall in the GUI thread while time moves on in another (a call
  // into the playback control may wait on the program's clock).
  template <class F>
  void WithClockRunning(F&& iCall) {
    RunWithTimeMoving(*fClock, iCall);
  }
  void Click(TPlaybackForm& iWindow, TControlBarButton iButton, Qt::KeyboardModifiers iModifiers = {}) {
    TALGraphicButton* button = iWindow.Button(iButton);
    ASSERT_TRUE(button->isVisible()) << TEnum<TControlBarButton>::ToKey(iButton);
    WithClockRunning([&] { QTest::mouseClick(button, Qt::LeftButton, iModifiers, button->rect().center()); });
    Sync();
  }
  void Sync() {
    Settle();
    ProcessEvents();
  }
  void Items(int iCount) {
    for (int i = 1; i <= iCount; ++i) Add(Item("Song " + std::to_string(i), 5.0, {{ptStartNext, 4.0}}));
    Sync();
  }
  std::string PlayingTitle() {
    for (int32_t p = 0; p < Control().GetPlayerCount(); ++p) {
      TRef<IPlayerControl> player = Control().GetPlayer(p);
      if (player->GetState() == psPlaying && player->GetItem()) return player->GetItem()->GetTitle();
    }
    return {};
  }
  void SelectRows(TPlaybackForm& iWindow, std::initializer_list<int> iRows) {
    TPlaybackTreeView& grid = *iWindow.TreeView();
    grid.selectionModel()->clearSelection();
    for (int row : iRows)
      grid.selectionModel()->select(grid.Model().index(row, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ProcessEvents();
  }
  // The face colour of a button as painted (a pixel inside the border).
  // The mouse is taken out first: a hovered button shows its hover look.
  QColor Face(TPlaybackForm& iWindow, TControlBarButton iButton) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(iWindow.Button(iButton), &leave);
    return iWindow.Button(iButton)->grab().toImage().pixelColor(4, 4);
  }
  // A reference picture of the window as it would look with the mouse
  // elsewhere (offscreen, a clicked button never hears the mouse leave).
  void Keep(TPlaybackForm& iWindow, const std::string& iName) {
    for (int b = 0; b < TPlaybackForm::ButtonCount; ++b) {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(iWindow.Button(TControlBarButton(b)), &leave);
    }
    KeepReferenceImage(iWindow.grab().toImage(), iName);
  }
  std::vector<bool> Shown(TPlaybackForm& iWindow, std::initializer_list<TControlBarButton> iButtons) {
    std::vector<bool> result;
    for (TControlBarButton b : iButtons) result.push_back(iWindow.Button(b)->isVisible());
    return result;
  }

  std::string fGuiConfig, fSkinConfig;
  std::vector<std::unique_ptr<TPlaybackForm>> fWindows;
};

using TShown = std::vector<bool>;

TEST_F(PlaylistWindowTest, AutoAndAssistSwitchAutomationAndPlayStopNextDriveIt) {
  Items(3);
  TPlaybackForm& window = Window();
  // The default options: separate mode buttons, Next also in assist mode.
  EXPECT_EQ(Shown(window, {cbbAssistAuto, cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext}),
            (TShown{false, true, true, false, false, true}));
  EXPECT_TRUE(window.IsButtonLit(cbbAssist));
  EXPECT_FALSE(window.IsButtonLit(cbbAuto));
  // The left group stands in its order.
  EXPECT_LT(window.Button(cbbAssist)->x(), window.Button(cbbAuto)->x());
  EXPECT_LT(window.Button(cbbAuto)->x(), window.Button(cbbNext)->x());

  Click(window, cbbAuto);
  EXPECT_TRUE(Control().GetAutomation());
  EXPECT_EQ(Shown(window, {cbbAssist, cbbAuto, cbbStop, cbbPlay, cbbNext}), (TShown{true, true, true, true, true}));
  EXPECT_TRUE(window.IsButtonLit(cbbStop));
  EXPECT_LT(window.Button(cbbStop)->x(), window.Button(cbbPlay)->x());
  EXPECT_LT(window.Button(cbbPlay)->x(), window.Button(cbbNext)->x());

  Click(window, cbbPlay);
  Run(500, 50);
  Sync();
  EXPECT_TRUE(Control().GetAutomationPlaying());
  EXPECT_EQ(PlayingTitle(), "Song 1");
  EXPECT_TRUE(window.IsButtonLit(cbbPlay));
  EXPECT_FALSE(window.IsButtonLit(cbbStop));
  // The Auto button flashes while automation plays: lit in the first half
  // of every second (looked at away from the edges of the halves).
  auto halves = [&] {
    const TDateTime now = Inst()->FakeNow();
    return (now - std::floor(now)) * 86400.0 * 2;
  };
  while (std::fabs(halves() - std::floor(halves()) - 0.5) > 0.25) Run(50, 50);
  const bool firstHalf = int64_t(std::floor(halves())) % 2 == 0;
  EXPECT_EQ(window.IsButtonLit(cbbAuto), firstHalf);
  Run(500, 50);
  EXPECT_EQ(window.IsButtonLit(cbbAuto), !firstHalf);

  Click(window, cbbNext);
  Run(500, 50);
  Sync();
  EXPECT_EQ(PlayingTitle(), "Song 2");

  Click(window, cbbStop);
  Run(500, 50);
  Sync();
  EXPECT_FALSE(Control().GetAutomationPlaying());
  EXPECT_EQ(PlayingTitle(), "");
  EXPECT_TRUE(window.IsButtonLit(cbbStop));

  Click(window, cbbAssist);
  EXPECT_FALSE(Control().GetAutomation());
  EXPECT_EQ(Shown(window, {cbbStop, cbbPlay, cbbNext}), (TShown{false, false, true}));
  Keep(window, "playlist_window_assist");
}

TEST_F(PlaylistWindowTest, NextInAssistModeStartsTheLoadedDeck) {
  Items(2);
  TPlaybackForm& window = Window();
  Timed([&] { Control().PlayerAutoLoad(0, false); });
  Run(300, 50);
  Sync();
  ASSERT_EQ(Control().GetPlayer(0)->GetState(), psLoaded);
  Click(window, cbbNext);
  Run(300, 50);
  Sync();
  EXPECT_EQ(PlayingTitle(), "Song 1");
  EXPECT_FALSE(Control().GetAutomation());
}

struct TNextCase {
  const char* Name;
  Qt::KeyboardModifiers Modifiers;
  const char* Playing;  // what plays after Next
};

class PlaylistWindowNextTest : public PlaylistWindowTest, public ::testing::WithParamInterface<TNextCase> {};

// The next item has a hard fixed time half a minute ahead: a plain Next
// fades the first item and automation waits for the fixed time with a
// silence; with Shift held the fixed item starts at once.
TEST_P(PlaylistWindowNextTest, ShiftForcesTheNextItemPastItsFixedTime) {
  const TNextCase& c = GetParam();
  Add(Item("First", 5.0));
  TRef<IPlaylistItem> fixed = Item("Fixed", 5.0);
  Add(fixed);
  InUpdate([&] {
    const TDateTime due = Inst()->FakeNow() + 30.0 / 86400.0;
    fixed->SetTiming(timHard);
    fixed->SetFixTime(due - std::floor(due));
  });
  TPlaybackForm& window = Window();
  Click(window, cbbAuto);
  Click(window, cbbPlay);
  Run(1000, 50);
  Sync();
  ASSERT_EQ(PlayingTitle(), "First");
  Click(window, cbbNext, c.Modifiers);
  Run(1000, 50);
  Sync();
  EXPECT_EQ(PlayingTitle(), c.Playing) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Next, PlaylistWindowNextTest,
                         ::testing::Values(TNextCase{"Plain", Qt::NoModifier, "Silence (infinite)"},
                                           TNextCase{"Shift", Qt::ShiftModifier, "Fixed"}),
                         [](const ::testing::TestParamInfo<TNextCase>& i) { return std::string(i.param.Name); });

TEST_F(PlaylistWindowTest, ModeButtonsFollowTheOptions) {
  Items(1);
  {
    TPlaybackForm& window = Window();
    // Automation not allowed: no mode button, no Stop and Play.
    InUpdate([&] { Control().SetOptions(Control().GetOptions() - plcoAllowAutomation); });
    Sync();
    EXPECT_EQ(Shown(window, {cbbAssistAuto, cbbAssist, cbbAuto, cbbStop, cbbPlay}),
              (TShown{false, false, false, false, false}));
    InUpdate([&] { Control().SetOptions(Control().GetOptions() + plcoAllowAutomation); });
    Sync();
    EXPECT_EQ(Shown(window, {cbbAssistAuto, cbbAssist, cbbAuto}), (TShown{false, true, true}));
    // Separate buttons: Assist lit (lime) in assist mode, Auto lit (red) in automation.
    EXPECT_EQ(Face(window, cbbAssist), QColor(0, 255, 0));
    EXPECT_EQ(Face(window, cbbAuto), ToQColor(clBtnFace));
    Click(window, cbbAuto);
    EXPECT_EQ(Face(window, cbbAuto), QColor(255, 0, 0));
    EXPECT_EQ(Face(window, cbbAssist), ToQColor(clBtnFace));
    Click(window, cbbAssist);
  }
  fWindows.clear();
  // One button: "ASSIST" on lime in assist mode, "AUTO" on red in automation.
  Inst()->GetConfig()->WriteOnOff("gui", "ControlBar0", "SeparateAutomationButtons", false);
  Inst()->GetConfig()->WriteOnOff("gui", "ControlBar0", "AssistNextButton", false);
  TPlaybackForm& window = Window();
  EXPECT_EQ(Shown(window, {cbbAssistAuto, cbbAssist, cbbAuto, cbbNext}), (TShown{true, false, false, false}));
  EXPECT_EQ(window.Button(cbbAssistAuto)->text().toStdString(), "ASSIST");
  EXPECT_EQ(Face(window, cbbAssistAuto), QColor(0, 255, 0));
  Click(window, cbbAssistAuto);
  EXPECT_TRUE(Control().GetAutomation());
  EXPECT_EQ(window.Button(cbbAssistAuto)->text().toStdString(), "AUTO");
  EXPECT_EQ(Face(window, cbbAssistAuto), QColor(255, 0, 0));
  EXPECT_TRUE(window.Button(cbbNext)->isVisible());
  Click(window, cbbAssistAuto);
  EXPECT_FALSE(Control().GetAutomation());
  EXPECT_FALSE(window.Button(cbbNext)->isVisible());
  // The played-items button is lit while played items show.
  const bool hidden = window.TreeView()->GetOptions().Contains(plgoHidePlayedItems);
  EXPECT_EQ(window.IsButtonLit(cbbHidePlayedItems), !hidden);
  Click(window, cbbHidePlayedItems);
  EXPECT_EQ(window.TreeView()->GetOptions().Contains(plgoHidePlayedItems), !hidden);
  EXPECT_EQ(window.IsButtonLit(cbbHidePlayedItems), hidden);
}

class PlaylistWindowOptionsTest : public PlaylistWindowTest {
 protected:
  PlaylistWindowOptionsTest() {
    fGuiConfig = "[ControlBar0]\nBottom=on\nUpDownButtons=on\nShowEditButton=off\nShowPlayedItemsButton=off\n"
                 "ShowDuration=off\n";
    fSkinConfig = "[Playlist]\nToolbarBackgroundColor=#102030\nButtonActiveColor=#0000FF\n"
                  "[Playlist0]\nStopButtonActiveColor=#00FFFF\n";
  }
};

TEST_F(PlaylistWindowOptionsTest, TheBarsAndTheSkinFollowTheConfiguration) {
  Items(2);
  TPlaybackForm& window = Window();
  // At the bottom; one pair of move buttons; no edit and played-items buttons.
  EXPECT_GT(window.ControlBar()->y(), window.TreeView()->mapTo(&window, QPoint(0, 0)).y());
  EXPECT_TRUE(window.Button(cbbMoveUp)->isVisible());
  EXPECT_FALSE(window.Button(cbbEditMoveUp)->isVisibleTo(window.EditBar()));
  EXPECT_FALSE(window.Button(cbbEditBar)->isVisible());
  EXPECT_FALSE(window.Button(cbbHidePlayedItems)->isVisible());
  EXPECT_FALSE(window.Button(cbbEndTime)->isVisible());
  // "Playlist" then "Playlist0": the general button key, then the button's own.
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
  EXPECT_EQ(window.ButtonSkin(cbbPlay).GetColor(bsActive), TColor(0xFF0000));
  EXPECT_EQ(window.ButtonSkin(cbbStop).GetColor(bsActive), TColor(0xFFFF00));
  // The stop button is lit while automation does not play: its skin's active colour.
  Click(window, cbbAuto);
  EXPECT_EQ(Face(window, cbbStop), QColor(0, 255, 255));
  // Without the control bar only the grid shows.
  fWindows.clear();
  Inst()->GetConfig()->WriteOnOff("gui", "ControlBar0", "Visible", false);
  TPlaybackForm& bare = Window();
  EXPECT_FALSE(bare.ControlBar()->isVisible());
  EXPECT_EQ(bare.TreeView()->mapTo(&bare, QPoint(0, 0)).y(), 0);
}

TEST_F(PlaylistWindowTest, TheSelectionDrivesTheMoveButtonsAndTheEditBar) {
  Items(3);
  TRef<IPlaylistItem> inner = Item("Inner", 2.0);
  TRef<TContainerPlaylistItem> container = CreateObject<TContainerPlaylistItem>(Inst());
  container->SetTitle("Block");
  container->GetPlaylist()->Add(TRef<IInterface>(inner.get()));
  container->GetPlaylist()->Add(TRef<IInterface>(Item("Inner 2", 2.0).get()));
  Add(TRef<IPlaylistItem>(static_cast<IPlaylistItem*>(container.get())));
  Sync();
  TPlaybackForm& window = Window();
  EXPECT_FALSE(window.EditBar()->isVisible());
  EXPECT_FALSE(window.Button(cbbMoveUp)->isEnabled());

  // One item: the move item; its place decides which way it can go.
  SelectRows(window, {0});
  EXPECT_EQ(window.GetMoveItem()->GetTitle(), "Song 1");
  EXPECT_FALSE(window.Button(cbbMoveUp)->isEnabled());
  EXPECT_TRUE(window.Button(cbbMoveDown)->isEnabled());
  // Two items: nothing to move, an empty edit bar.
  SelectRows(window, {0, 1});
  EXPECT_FALSE(window.Button(cbbMoveUp)->isEnabled());
  EXPECT_FALSE(window.Button(cbbMoveDown)->isEnabled());
  EXPECT_EQ(window.GetMoveItem(), nullptr);
  Click(window, cbbEditBar);
  EXPECT_TRUE(window.EditBar()->isVisible());
  EXPECT_TRUE(window.IsButtonLit(cbbEditBar));
  EXPECT_EQ(window.GetEditItem(), nullptr);
  for (QWidget* field : {static_cast<QWidget*>(window.CommentEdit()), static_cast<QWidget*>(window.EndTypeEdit()),
                         static_cast<QWidget*>(window.DurationEdit()), static_cast<QWidget*>(window.FixTimeEdit()),
                         static_cast<QWidget*>(window.Button(cbbEditTiming)),
                         static_cast<QWidget*>(window.Button(cbbEditMoveUp))})
    EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();

  // One item with the edit bar shown fills it at once.
  InUpdate([&] {
    Control().GetItem(1)->SetComment("Talk over intro");
    Control().GetItem(1)->SetEndType("F");
  });
  Sync();
  SelectRows(window, {1});
  ASSERT_NE(window.GetEditItem(), nullptr);
  EXPECT_EQ(window.GetEditItem()->GetTitle(), "Song 2");
  EXPECT_EQ(window.CommentEdit()->toPlainText().toStdString(), "Talk over intro");
  EXPECT_EQ(window.EndTypeEdit()->text().toStdString(), "F");
  EXPECT_EQ(window.DurationEdit()->time(), QTime(0, 0, 5));
  EXPECT_TRUE(window.Button(cbbEditTiming)->isEnabled());
  EXPECT_FALSE(window.FixTimeEdit()->isEnabled());
  EXPECT_TRUE(window.Button(cbbEditMoveUp)->isEnabled());
  EXPECT_EQ(window.Button(cbbEditTiming)->ImageIndex, int(timNormal));

  // A field writes when the user is done with it: Enter, or leaving it.
  window.EndTypeEdit()->setFocus();
  window.EndTypeEdit()->clear();
  QTest::keyClicks(window.EndTypeEdit(), "S");
  Sync();
  EXPECT_EQ(Control().GetItem(1)->GetEndType(), "F");
  QTest::keyClick(window.EndTypeEdit(), Qt::Key_Return);
  Sync();
  EXPECT_EQ(Control().GetItem(1)->GetEndType(), "S");
  window.CommentEdit()->setFocus();
  QTest::keyClick(window.CommentEdit(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(window.CommentEdit(), "!");
  Sync();
  EXPECT_EQ(Control().GetItem(1)->GetComment(), "Talk over intro");
  window.EndTypeEdit()->setFocus();
  Sync();
  EXPECT_EQ(Control().GetItem(1)->GetComment(), "Talk over intro!");
  // The timing menu sets the timing; hard timing opens the fixed time.
  QAction* hard = nullptr;
  for (QAction* action : window.TimingMenu()->actions())
    if (action->data().toInt() == int(timHard)) hard = action;
  ASSERT_NE(hard, nullptr);
  hard->trigger();
  Sync();
  EXPECT_EQ(Control().GetItem(1)->GetTiming(), timHard);
  EXPECT_TRUE(window.FixTimeEdit()->isEnabled());
  EXPECT_EQ(window.Button(cbbEditTiming)->ImageIndex, int(timHard));
  window.FixTimeEdit()->setFocus();
  window.FixTimeEdit()->setTime(QTime(14, 30, 0));
  Sync();
  EXPECT_EQ(Control().GetItem(1)->GetFixTime(), 0);
  QTest::keyClick(window.FixTimeEdit(), Qt::Key_Return);
  Sync();
  EXPECT_NEAR(Control().GetItem(1)->GetFixTime() * 86400.0, 14 * 3600 + 30 * 60, 0.01);
  Click(window, cbbEditHourlyFixTime);
  EXPECT_TRUE(Control().GetItem(1)->GetOptions().Contains(pioHourlyFixTime));
  EXPECT_TRUE(window.IsButtonLit(cbbEditHourlyFixTime));

  // The edit bar's move buttons move the item, the grid follows at once.
  Click(window, cbbEditMoveUp);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Song 2", "Song 1", "Song 3", "Block"}));
  EXPECT_FALSE(window.Button(cbbEditMoveUp)->isEnabled());
  Click(window, cbbEditMoveDown);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Song 1", "Song 2", "Song 3", "Block"}));

  // An item inside a container: comment, end type and duration, but not its timing.
  TPlaybackTreeView& grid = *window.TreeView();
  int innerRow = -1;
  for (int row = 0; row < grid.Model().NodeCount(); ++row)
    if (auto item = Supports<IPlaylistItem>(grid.Model().Node(row)->Item); item && item->GetTitle() == "Inner")
      innerRow = row;
  ASSERT_GE(innerRow, 0);
  SelectRows(window, {innerRow});
  ASSERT_EQ(window.GetEditItem(), inner);
  EXPECT_FALSE(window.Button(cbbEditTiming)->isEnabled());
  EXPECT_FALSE(window.FixTimeEdit()->isEnabled());
  EXPECT_TRUE(window.CommentEdit()->isEnabled());
  EXPECT_TRUE(window.EndTypeEdit()->isEnabled());
  EXPECT_FALSE(window.Button(cbbEditMoveUp)->isEnabled());
  EXPECT_TRUE(window.Button(cbbEditMoveDown)->isEnabled());
  Click(window, cbbEditMoveDown);
  EXPECT_EQ(container->GetPlaylist()->GetItem(1).get(), inner.get());
  Keep(window, "playlist_window_edit_bar");

  // Hiding the edit bar clears it.
  Click(window, cbbEditBar);
  EXPECT_FALSE(window.EditBar()->isVisible());
  EXPECT_EQ(window.GetEditItem(), nullptr);
}

// Makes the instance have an event list per playback control.
class TWindowEventsModule : public TBaseModule, public virtual IEventsModule {
 public:
  using TBaseModule::TBaseModule;
};

class PlaylistWindowEventsTest : public PlaylistWindowTest {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaylistWindowTest::AddCreators(ioCreators);
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }
  void SetUp() override {
    PlaylistWindowTest::SetUp();
    fInstance->AddModule(TRef<IModule>(CreateObject<TWindowEventsModule>(Inst())));
  }
  void TearDown() override {
    PlaylistGridDialogs().EventList = nullptr;
    PlaylistWindowTest::TearDown();
  }
};

TEST_F(PlaylistWindowEventsTest, TheEventButtonShowsTheNextEventOfTheModeAndOpensTheScheduler) {
  Items(1);
  TRef<IEventList> events = Control().GetEventList();
  ASSERT_TRUE(events);
  TPlaybackForm& window = Window();
  TALGraphicButton& button = *window.Button(cbbEvent);
  EXPECT_TRUE(button.isVisible());
  EXPECT_EQ(button.text().toStdString(), "E  --:--:--");
  EXPECT_EQ(button.toolTip().toStdString(), "No event");
  // The clock stands at 12:00: an assist event at 13:00, an automation one at 14:00.
  auto event = [&](const char* iHour, bool iAutomation) {
    TRef<IEventListItem> e = CreateEventListItem(Inst());
    e->SetHour(iHour);
    e->SetRunInAutomation(iAutomation);
    e->SetRunInAssist(!iAutomation);
    Timed([&] { events->Add(TRef<IInterface>(e)); });
  };
  event("13", false);
  event("14", true);
  Sync();
  EXPECT_EQ(button.text().toStdString(), "E  13:00:00");
  EXPECT_EQ(button.toolTip().toStdString(), "Next event: 13:00:00");
  Click(window, cbbAuto);
  EXPECT_EQ(button.text().toStdString(), "E  14:00:00");
  // A click opens the scheduler on this playlist's events.
  int32_t opened = -1;
  PlaylistGridDialogs().EventList = [&](QWidget*, int32_t iDefault, const TRef<IEventList>& iEvents,
                                        const TRef<IInstanceData>&) {
    EXPECT_EQ(iEvents.get(), events.get());
    opened = iDefault;
  };
  Click(window, cbbEvent);
  EXPECT_EQ(opened, 0);
  Keep(window, "playlist_window_events");
}

// With the graphical cueing module the edit bar brings the edited item's waveform.
class PlaylistWindowWaveformTest : public PlaylistWindowEventsTest {
 protected:
  void SetUp() override {
    PlaylistWindowEventsTest::SetUp();
    TRef<TGraphicalCueingModule> module = CreateObject<TGraphicalCueingModule>(Inst());
    module->SetDatabaseFile(fDir.Path() / "peakdata.db");
    fInstance->AddModule(TRef<IModule>(module.get()));
  }
};

TEST_F(PlaylistWindowWaveformTest, TheWaveformShowsAndHidesWithTheEditBar) {
  Items(2);
  TPlaybackForm& window = Window();
  ASSERT_NE(window.WaveformDisplay(), nullptr);
  EXPECT_FALSE(window.WaveformPanel()->isVisible());
  SelectRows(window, {1});
  Click(window, cbbEditBar);
  EXPECT_TRUE(window.WaveformPanel()->isVisible());
  // Right below the edit bar.
  EXPECT_EQ(window.WaveformPanel()->y(), window.EditBar()->y() + window.EditBar()->height());
  EXPECT_EQ(window.WaveformDisplay()->GetItem().get(), Control().GetItem(1).get());
  Click(window, cbbEditBar);
  EXPECT_FALSE(window.WaveformPanel()->isVisible());
  EXPECT_EQ(window.WaveformDisplay()->GetItem(), nullptr);
}

TEST_F(PlaylistWindowTest, AFixedTimeThatWouldCutTheItemOnAirAsksFirst) {
  Items(3);
  TPlaybackForm& window = Window();
  Click(window, cbbAuto);
  Click(window, cbbPlay);
  Run(500, 50);
  Sync();
  ASSERT_EQ(PlayingTitle(), "Song 1");
  // Song 3 hard-timed an hour ahead.
  const TDateTime now = Inst()->FakeNow();
  const double nowSeconds = (now - std::floor(now)) * 86400.0;
  const double later = std::fmod(nowSeconds + 3600, 86400.0);
  InUpdate([&] {
    Control().GetItem(2)->SetTiming(timHard);
    Control().GetItem(2)->SetFixTime(later / 86400.0);
  });
  Sync();
  Click(window, cbbEditBar);
  TPlaybackTreeView& grid = *window.TreeView();
  int row = -1;
  for (int r = 0; r < grid.Model().NodeCount(); ++r)
    if (Supports<IPlaylistItem>(grid.Model().Node(r)->Item).get() == Control().GetItem(2).get()) row = r;
  ASSERT_GE(row, 0);
  SelectRows(window, {row});
  ASSERT_EQ(window.GetEditItem().get(), Control().GetItem(2).get());
  ASSERT_TRUE(window.FixTimeEdit()->isEnabled());
  // An hour that has passed: nothing is written while typing; Enter asks.
  const QTime past = QTime(0, 0).addSecs(int(nowSeconds) - 60 < 0 ? 0 : int(nowSeconds) - 60);
  window.FixTimeEdit()->setFocus();
  window.FixTimeEdit()->setTime(past);
  Sync();
  EXPECT_NEAR(Control().GetItem(2)->GetFixTime() * 86400.0, later, 0.5);
  {
    test::TModalDriver no([](QWidget* iModal) { test::PressMessageButton(iModal, 1); });
    QTest::keyClick(window.FixTimeEdit(), Qt::Key_Return);
    EXPECT_EQ(no.Count(), 1);
  }
  Sync();
  EXPECT_NEAR(Control().GetItem(2)->GetFixTime() * 86400.0, later, 0.5);
  EXPECT_NEAR(window.FixTimeEdit()->time().msecsSinceStartOfDay() / 1000.0, later, 1.0);
  Run(500, 50);
  EXPECT_EQ(PlayingTitle(), "Song 1");
  // "Yes" writes it.
  window.FixTimeEdit()->setTime(past);
  {
    test::TModalDriver yes([](QWidget* iModal) { test::PressMessageButton(iModal, 0); });
    QTest::keyClick(window.FixTimeEdit(), Qt::Key_Return);
    EXPECT_EQ(yes.Count(), 1);
  }
  Sync();
  EXPECT_NEAR(Control().GetItem(2)->GetFixTime() * 86400.0, past.msecsSinceStartOfDay() / 1000.0, 0.5);
}

TEST_F(PlaylistWindowTest, TheGridsMixEditorRequestIsPassedOnUnchanged) {
  Items(2);
  TPlaybackForm& window = Window();
  TRef<IPlaylist> asked;
  bool zoom = false;
  window.OnMixEditor = [&](const TRef<IPlaylist>& iItems, bool iZoom) {
    asked = iItems;
    zoom = iZoom;
  };
  TRef<IPlaylist> items(&Control());
  ASSERT_TRUE(window.TreeView()->OnMixEditor);
  window.TreeView()->OnMixEditor(items, true);
  EXPECT_EQ(asked.get(), items.get());
  EXPECT_TRUE(zoom);
}

TEST_F(PlaylistWindowTest, TheDurationButtonCyclesEndRemainingAndTotal) {
  Items(3);
  // An entry of unknown length: the end is unknown.
  Add(TRef<IPlaylistItem>(CreateObject<TInfiniteSilencePlaylistItem>(Inst()).get()));
  Sync();
  TPlaybackForm& window = Window();
  auto caption = [&] { return window.Button(cbbEndTime)->text().toStdString(); };
  auto hint = [&] { return window.Button(cbbEndTime)->toolTip().toStdString(); };
  ASSERT_LT(Control().GetEndTime(), 0);
  EXPECT_EQ(window.GetDurationButtonType(), dbtEndTime);
  EXPECT_EQ(caption(), "4 / --:--:--");
  EXPECT_EQ(hint(), "4 items remaining, end of playback unknown");
  Click(window, cbbEndTime);
  EXPECT_EQ(window.GetDurationButtonType(), dbtRemainingTime);
  EXPECT_EQ(caption(), "4 / --:--:--");
  EXPECT_EQ(hint(), "4 items remaining, remaining duration unknown");
  Click(window, cbbEndTime);
  EXPECT_EQ(window.GetDurationButtonType(), dbtTotalTime);
  Click(window, cbbEndTime);
  EXPECT_EQ(window.GetDurationButtonType(), dbtEndTime);

  // Without it the end is known; the total is the entries' effective length.
  Timed([&] { Control().Delete(3); });
  Sync();
  ASSERT_GE(Control().GetEndTime(), 0);
  // Before anything plays the end counts from the playlist's start: a
  // length, not a time of day, and the remaining time is the playlist's
  // own, never a difference to the clock.
  ASSERT_LT(Control().GetEndTime(), 1);
  const std::string length = FormatDuration("hh:nn:ss", false, Control().GetEndTime() * 86400.0);
  EXPECT_EQ(length.substr(0, 6), "00:00:");
  EXPECT_EQ(caption(), "3 / " + length);
  EXPECT_EQ(hint(), "3 items remaining, playing for " + length);
  Click(window, cbbEndTime);
  EXPECT_EQ(caption(), "3 / " + FormatDuration("hh:nn:ss", false, Control().GetRemainingDuration()));
  EXPECT_GT(Control().GetRemainingDuration(), 10);
  Click(window, cbbEndTime);
  // Three items of five seconds, each handing over at four.
  const std::string total = FormatDuration("hh:nn:ss", false, Control().GetEffectiveDuration());
  EXPECT_EQ(caption(), "3 / " + total);
  EXPECT_EQ(hint(), "3 items, total duration " + total);
  Click(window, cbbEndTime);

  // Playing, the end is known; the remaining time counts down on the timer.
  Click(window, cbbAuto);
  Click(window, cbbPlay);
  Run(500, 50);
  Sync();
  window.TimerTick();
  const TDateTime end = Control().GetEndTime();
  ASSERT_GT(end, 0);
  EXPECT_EQ(caption(), "3 / " + FormatDateTimeEx("tt", end));
  EXPECT_EQ(hint(), "3 items remaining, playing until " + FormatDateTimeEx("tt", end));
  Click(window, cbbEndTime);
  window.TimerTick();
  const std::regex remaining("3 / 00:00:(\\d\\d)");
  std::smatch match;
  std::string text = caption();
  ASSERT_TRUE(std::regex_match(text, match, remaining)) << text;
  const int early = std::stoi(match[1]);
  EXPECT_NEAR(early, (end - Inst()->FakeNow()) * 86400.0, 1.0);
  Run(2000, 50);
  Sync();
  window.TimerTick();
  text = caption();
  ASSERT_TRUE(std::regex_match(text, match, remaining)) << text;
  EXPECT_LT(std::stoi(match[1]), early);
  Keep(window, "playlist_window_playing");
}

// The end-time box holds a long playlist's count and a time of day with
// room on both sides, in the skin's font.
TEST_F(PlaylistWindowTest, TheEndTimeBoxHoldsItsWidestCaptionsWithRoom) {
  TPlaybackForm& window = Window();
  TALGraphicButton* box = window.Button(cbbEndTime);
  for (const std::string& caption : {"9989 / " + FormatDateTimeEx("tt", (21 * 3600 + 46 * 60 + 40) / 86400.0),
                                     "99999 / " + FormatDateTimeEx("tt", (12 * 3600 + 58 * 60 + 58) / 86400.0),
                                     std::string("99999 / 100:00:00")})
    EXPECT_GE(box->width(), window.ButtonSkin(cbbEndTime).GetMaxTextWidth(QString::fromStdString(caption)) + 16)
        << caption;
}

// "Show/hide Played Items" shows a picture of hiding, not the trash can of
// deleting.
TEST_F(PlaylistWindowTest, TheHidePlayedItemsButtonShowsAPictureOfHiding) {
  TPlaybackForm& window = Window();
  TALGraphicButton* button = window.Button(cbbHidePlayedItems);
  ASSERT_NE(button->Images, nullptr);
  ASSERT_GE(button->ImageIndex, 0);
  const QImage shown = button->Images->Image(button->ImageIndex);
  ASSERT_FALSE(shown.isNull());
  EXPECT_NE(shown, PNGStore().GetPNG("nuvola__22x22__filesystems__trashcan_full", shown.height()));
  EXPECT_EQ(shown, PNGStore().GetPNG("playlist_hideplayed", shown.height()));
}

// Lengths read as lengths: an empty playlist ends after no time at all, and
// a day and more keeps its hours.
TEST_F(PlaylistWindowTest, TheDurationButtonShowsLengthsNotTimesOfDay) {
  TPlaybackForm& window = Window();
  auto caption = [&] { return window.Button(cbbEndTime)->text().toStdString(); };
  EXPECT_EQ(caption(), "0 / 00:00:00");
  TRef<TDummyPlaylistItem> day = CreateObject<TDummyPlaylistItem>(Inst());
  day->SetDuration(30 * 3600);
  Add(TRef<IPlaylistItem>(day.get()));
  Sync();
  window.TimerTick();
  EXPECT_EQ(caption(), "1 / 30:00:00");
  Click(window, cbbEndTime);
  EXPECT_EQ(caption(), "1 / 30:00:00");
  Click(window, cbbEndTime);
  EXPECT_EQ(caption(), "1 / 30:00:00");
}

// The window as a station sees it: the playlist's two decks above its grid,
// one playing, one loaded with the next item.
TEST_F(PlaylistWindowTest, ReferencePictureOfTheWindowWithItsDecks) {
  Items(3);
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout();
  row->setSpacing(4);
  column->addLayout(row);
  std::vector<TOrdinaryPlayerForm*> decks;
  for (int player : {0, 1}) {
    TOrdinaryPlayerForm* deck =
        TOrdinaryPlayerForm::Create(&host, TRef<IPlaybackControl>(&Control()), Control().GetPlayer(player), Inst());
    deck->setWindowFlags(Qt::Widget);
    deck->setFixedSize(412, deck->OptimalHeight());
    row->addWidget(deck);
    decks.push_back(deck);
  }
  auto* window = new TPlaybackForm(&host, TRef<IPlaybackControl>(&Control()), Inst());
  window->setWindowFlags(Qt::Widget);
  window->setMinimumSize(828, 374);
  column->addWidget(window);
  host.show();
  ProcessEvents();
  Click(*window, cbbAuto);
  Click(*window, cbbPlay);
  Run(1500, 50);
  Sync();
  window->TimerTick();
  for (TOrdinaryPlayerForm* deck : decks) deck->TimerTick();
  ProcessEvents();
  EXPECT_EQ(PlayingTitle(), "Song 1");
  std::vector<std::string> states;
  for (TOrdinaryPlayerForm* deck : decks) states.push_back(deck->GetStatusText());
  EXPECT_NE(std::find(states.begin(), states.end(), "ON AIR"), states.end());
  for (int b = 0; b < TPlaybackForm::ButtonCount; ++b) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->Button(TControlBarButton(b)), &leave);
  }
  KeepReferenceImage(host.grab().toImage(), "playlist_window_with_decks");
}

}  // namespace
}  // namespace tessaron::test
