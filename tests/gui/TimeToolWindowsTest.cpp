// The clocks and counters among the tool windows, on the program's own
// instance, the no-audio device and the virtual clock: the LED clock's dots
// in pixels, the countdowns to the top of the hour, to the next event and of
// a playing deck, the talk timer driven by commands, the station time with
// its correction, settings and dialogs, and redraws once per visible change.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QtTest/QTest>

#include "GUITestSupport.h"
#include "app/BaseModule.h"
#include "framework/ConfigStringList.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "toolwindows/TimeToolWindows.h"
#include "interfaces/Events.h"
#include "model/EventList.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"
#include "support/EngineStub.h"

namespace tessaron::test {
namespace {

// An engine of one playback control; its players on air are the decks that play.
class TOneControlEngine : public TEngineStub {
 public:
  explicit TOneControlEngine(TRef<IPlaybackControl> iControl) : fControl(std::move(iControl)) {}
  // Falls to 0 once fControl is cleared, so a caller that still holds the engine during tear-down
  // finds no control to ask for.
  int32_t GetPlaybackControlCount() override { return fControl ? 1 : 0; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t) override { return fControl; }
  // Goes through the control's players at each call and keeps no list of its own, so a deck counts
  // for just as long as its state is psPlaying. Without a control the result is empty.
  std::vector<TRef<IPlayerControl>> GetActivePlayers() override {
    std::vector<TRef<IPlayerControl>> result;
    if (!fControl) return result;
    for (int32_t i = 0; i < fControl->GetPlayerCount(); ++i)
      if (TRef<IPlayerControl> player = fControl->GetPlayer(i); player->GetState() == psPlaying)
        result.push_back(player);
    return result;
  }
  TRef<IPlaybackControl> fControl;
};

// Makes the playback control keep an event list.
class TClockEventsModule : public TBaseModule, public virtual IEventsModule {
 public:
  using TBaseModule::TBaseModule;
};

// Gives the tests an instance with an events module and a factory that knows the item model
// classes, a parent widget for the windows, and an engine that is registered when a test first
// asks for it. SetStationTime fixes where the station clock starts, Window makes a form, and Ticks
// moves virtual time and the form together.
class TimeToolWindowsTest : public PlaybackFixture {
 protected:
  void SetUp() override {
    PlaybackFixture::SetUp();
    // The module is made on the fixture's instance, so the base set-up has to run first.
    fInstance->AddModule(TRef<IModule>(CreateObject<TClockEventsModule>(Inst())));
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    // The base fills the creators first; the two assignments below then replace whatever it put
    // into ModuleList and Factory.
    PlaybackFixture::AddCreators(ioCreators);
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      // Registered before the factory is handed out, so no caller gets it without the item model
      // classes.
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      return TRef<IFactory>(factory.get());
    };
  }
  void TearDown() override {
    if (fEngine) {
      // The engine leaves the client list while the fixture still holds it, and then lets go of
      // the playback control. The windows follow, with a round of events after them, so that they
      // are gone before the base tear-down.
      fInstance->GetClients()->Remove(TRef<IInterface>(static_cast<IEngine*>(fEngine.get())));
      fEngine->fControl = nullptr;
      fEngine = nullptr;
    }
    fWindows.clear();
    ProcessEvents();
    PlaybackFixture::TearDown();
  }

  // The station's time (the instance's corrected clock) set to iTime.
  void SetStationTime(int iHour, int iMinute, int iSecond, int iMilliSecond = 0) {
    const TDateTime wanted = EncodeDateTime(2026, 1, 5, iHour, iMinute, iSecond, iMilliSecond);
    // The correction is an offset in days on a running clock, so the station time goes on from the
    // wanted moment as the virtual clock advances; it does not stand still.
    Inst()->SetTimeCorrection(wanted - Now());
  }
  template <class T>
  T& Window(int iWidth = 300, int iHeight = 40) {
    fWindows.emplace_back(FormClassOf<T>().Create(nullptr, Inst()));
    auto& window = static_cast<T&>(*fWindows.back());
    // Qt hides a widget and moves it to (0, 0) when its parent changes, so geometry and show come
    // after this line. The parent is shown as well, since a child of a hidden parent is not
    // visible. The form stays owned by fWindows; deleting it there takes it out of fDesktop.
    window.setParent(&fDesktop);
    window.setGeometry(0, 0, iWidth, iHeight);
    window.show();
    fDesktop.show();
    return window;
  }
  TOneControlEngine& Engine() {
    // Until a test calls this, the engine is not among the instance's clients, which is how the
    // event countdown is tried without one. Later calls return the same engine.
    if (!fEngine) {
      fEngine = MakeRef<TOneControlEngine>(TRef<IPlaybackControl>(&Control()));
      // TearDown removes the client through the same cast to IEngine, so that adding and removing
      // name the engine by the same interface.
      fInstance->GetClients()->AddStrong(TRef<IInterface>(static_cast<IEngine*>(fEngine.get())));
    }
    return *fEngine;
  }
  // Virtual time in 100 ms ticks, each followed by the windows' timer tick.
  template <class T>
  void Ticks(T& iWindow, int iCount) {
    for (int i = 0; i < iCount; ++i) {
      // The clock moves before the window looks at it, so after the loop the window shows the time
      // at its end: 50 ticks are 5 seconds. UpdateDisplay is called directly, so no real timer has
      // to fire.
      fClock->Advance(100);
      iWindow.UpdateDisplay();
    }
  }

  QWidget fDesktop;
  // Declared after fDesktop and therefore destroyed before it, so a form still in here is deleted
  // by its owner and not by its Qt parent.
  std::vector<std::unique_ptr<TBaseInstanceForm>> fWindows;
  TRef<TOneControlEngine> fEngine;
};

bool IsColor(const QImage& iImage, int iX, int iY, QColor iColor) {
  // rgb() reports full opacity on both sides, so red, green and blue alone are compared. The match
  // is exact, which means a test must sample inside a dot and not on a blended edge.
  return iImage.pixelColor(iX, iY).rgb() == iColor.rgb();
}

TEST_F(TimeToolWindowsTest, TheLEDClockLightsItsDotsForTheStationTime) {
  SetStationTime(12, 34, 7);
  auto& window = Window<TLEDClockToolWindowForm>(400, 400);
  ProcessEvents();
  // The positions below are worked out for a 400 x 400 face with its centre at 200, so another
  // size ends the test here.
  ASSERT_EQ(window.fClock->size(), QSize(400, 400));
  QImage face = window.fClock->grab().toImage();
  KeepReferenceImage(face, "LEDClock_123407");
  const QColor red(255, 0, 0), black(0, 0, 0);
  // R = 190, dot size 11: dot centres are their corners plus 5.
  // Hour marks: at 3 o'clock and at 12 o'clock.
  EXPECT_TRUE(IsColor(face, 384 + 5, 194 + 5, red));
  // A corner is the centre plus the offset, less half a dot: 200 - 190 - 5.5 = 4.5, and a half
  // rounds to the even neighbour, giving 4. In the same way 200 + 190 - 5.5 = 384.5 gives 384 at 3
  // o'clock.
  EXPECT_TRUE(IsColor(face, 194 + 5, 4 + 5, red));
  // The seconds ring (radius 179): second 0 at the top, up to second 7 lit, 8 dark.
  auto ringDot = [](int iIndex) {
    // Each second is 6 degrees, and taking off 15 puts second 0 at the top, as y grows downwards.
    // Index 15 has the angle 0: x is 373.5, rounded to 374, y is 194.5, rounded to 194, and the
    // centre is (379, 199).
    const double a = (iIndex - 15) * M_PI / 30;
    return QPoint(int(std::nearbyint(200 + 179 * std::cos(a) - 5.5)) + 5,
                  int(std::nearbyint(200 + 179 * std::sin(a) - 5.5)) + 5);
  };
  for (int i = 0; i <= 7; ++i) EXPECT_TRUE(IsColor(face, ringDot(i).x(), ringDot(i).y(), red)) << i;
  // Second 7 lights eight dots, so 8 is the first dark one; 20 and 59 sample the rest of the ring
  // and its end.
  for (int i : {8, 20, 59}) EXPECT_TRUE(IsColor(face, ringDot(i).x(), ringDot(i).y(), black)) << i;
  // Digits "12:34": digit boxes 76 x 114 from (40, 143) and (116, 143); the
  // top row's first dot: dark for "1", lit for "2".
  EXPECT_TRUE(IsColor(face, 60 + 5, 143 + 5, black));
  // Both samples lie 20 to the right of their box's left edge: 40 + 20 for the "1" and 116 + 20
  // for the "2".
  EXPECT_TRUE(IsColor(face, 136 + 5, 143 + 5, red));
  // The "1"'s upper right segment, first row: x = 40 + 4*64/5 + 11/8*9.
  EXPECT_TRUE(IsColor(face, int(std::nearbyint(40 + 4 * 64 / 5.0 + 11 / 8.0 * 9)) + 5,
                      int(std::nearbyint(143 + 108 / 9.5)) + 5, red));

  // Second 59: the whole ring; the next second: the first dot alone.
  SetStationTime(12, 34, 59);
  // Tick makes the clock take up the new station time; grab then renders the widget at once,
  // without waiting for a paint event.
  window.fClock->Tick();
  face = window.fClock->grab().toImage();
  for (int i = 0; i < 60; ++i) EXPECT_TRUE(IsColor(face, ringDot(i).x(), ringDot(i).y(), red)) << i;
  SetStationTime(12, 35, 0);
  window.fClock->Tick();
  face = window.fClock->grab().toImage();
  EXPECT_TRUE(IsColor(face, ringDot(0).x(), ringDot(0).y(), red));
  EXPECT_TRUE(IsColor(face, ringDot(1).x(), ringDot(1).y(), black));

  // A face is drawn once a second, however often the timer ticks.
  SetStationTime(12, 40, 0);
  window.fClock->Tick();
  ProcessEvents();
  // The events above have handled the paint for 12:40:00, so it is not counted. The 30 ticks of
  // 100 ms then cover 3 seconds, one draw for each.
  const uint64_t drawn = window.fClock->GetDrawCount();
  for (int i = 0; i < 30; ++i) {
    fClock->Advance(100);
    window.fClock->Tick();
    // Qt merges repaint requests that wait in the queue, so events are processed after every tick;
    // otherwise surplus requests would melt into one draw and go unnoticed.
    ProcessEvents();
  }
  EXPECT_EQ(window.fClock->GetDrawCount() - drawn, 3u);
}

TEST_F(TimeToolWindowsTest, TheHourCountdownCountsWholeSecondsToTheFullHour) {
  auto& window = Window<THourCountdownToolWindowForm>();
  struct TCase {
    int Minute, Second, MilliSecond;
    const char* Text;
  };
  // The milliseconds are dropped before counting: 59:59.500 is second 3599 of the hour and leaves
  // 1, while 0:00.001 is still second 0 and shows 00:00, not 59:59. At 34:07 the rest is 60:00 -
  // 34:07 = 25:53.
  for (const TCase& c : {TCase{34, 7, 0, "- 25:53"}, TCase{59, 59, 500, "- 00:01"}, TCase{0, 0, 0, "- 00:00"},
                         TCase{0, 0, 1, "- 00:00"}, TCase{0, 1, 0, "- 59:59"}}) {
    // Minute 0 belongs to the next hour, so the cases run forward from 12:34:07 through 13:00:00
    // to 13:00:01.
    SetStationTime(c.Minute == 0 ? 13 : 12, c.Minute, c.Second, c.MilliSecond);
    window.UpdateDisplay();
    EXPECT_EQ(window.GetText(), c.Text) << c.Minute << ":" << c.Second;
  }
  KeepReferenceImage(window.grab().toImage(), "HourCountdown");
  // Ten ticks a second, one change of the text a second.
  SetStationTime(12, 10, 0);
  window.UpdateDisplay();
  // Read after the jump to 12:10:00 has been shown, so that this change of text is not counted
  // with the five that follow.
  const uint64_t changes = window.GetTextChangeCount();
  Ticks(window, 50);
  EXPECT_EQ(window.GetTextChangeCount() - changes, 5u);
  EXPECT_EQ(window.GetText(), "- 49:55");
}

TEST_F(TimeToolWindowsTest, TheEventCountdownCountsToTheEarliestEvent) {
  SetStationTime(12, 34, 7);
  auto& window = Window<TEventCountdownToolWindowForm>();
  window.SetAutoHide(true);
  window.SetActive(true);
  // No engine: "----", hidden as it hides itself.
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), "----");
  EXPECT_FALSE(window.WantsVisible());
  // Window() had shown the form, so being hidden here is the window's own doing.
  EXPECT_TRUE(window.isHidden());

  // The engine joins after the window was made. Its event list is still empty, so the text stays
  // the same as without an engine.
  Engine();
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), "----");
  // The event list: 13:00 and 12:50 daily; the earlier counts.
  TRef<IEventList> events = Control().GetEventList();
  ASSERT_TRUE(events);
  // The later event goes in first: a countdown that simply took the first entry would show 25:53
  // instead of 15:53, which is 12:50:00 less 12:34:07.
  for (const char* hour : {"13", "12"}) {
    TRef<IEventListItem> event = CreateEventListItem(Inst());
    event->SetHour(hour);
    event->SetMinute(std::string(hour) == "12" ? "50" : "0");
    event->SetSecond("0");
    events->Add(TRef<IInterface>(event.get()));
  }
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), "- 15:53");
  EXPECT_TRUE(window.WantsVisible());
  EXPECT_FALSE(window.isHidden());
  KeepReferenceImage(window.grab().toImage(), "EventCountdown");
  Ticks(window, 20);
  EXPECT_EQ(window.GetText(), "- 15:51");
}

TEST_F(TimeToolWindowsTest, ThePlayerCountdownFollowsThePlayingDeck) {
  auto& window = Window<TPlayerCountdownToolWindowForm>();
  window.SetAutoHide(true);
  window.SetActive(true);
  Engine();
  window.UpdateDisplay();
  // With an engine but no playing deck the text is empty, unlike the dashes of the event
  // countdown.
  EXPECT_EQ(window.GetText(), "");
  EXPECT_FALSE(window.WantsVisible());

  Add(Item("Song", 30.0));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(600, 50);
  std::vector<TRef<IPlayerControl>> players = Engine().GetActivePlayers();
  // An assertion and not an expectation, as the next line reads players[0].
  ASSERT_EQ(players.size(), 1u);
  TRef<IPlayerControl> deck = players[0];
  // Works out the text from the deck's position at the moment of the call, so it must be compared
  // right after UpdateDisplay, with no Run in between. Remaining time counts to the item's
  // effective display end, not to the end of the file.
  auto expected = [&](TPlayerCountdownType iType) {
    const TTimeValue pos = deck->GetSource()->GetPosition();
    TRef<IPlaylistItem> item = deck->GetItem();
    switch (iType) {
      case pctRemain: return FormatDateTimeEx("nn:ss", SecondsToDateTime(item->GetEffectiveDisplayEnd() - pos));
      case pctElapsed: return FormatDateTimeEx("nn:ss", SecondsToDateTime(pos));
      default: return FormatDateTimeEx("nn:ss", SecondsToDateTime(item->GetEffectiveDisplayDuration()));
    }
  };
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), expected(pctRemain));
  EXPECT_TRUE(window.WantsVisible());
  const std::string before = window.GetText();
  Run(3000, 50);
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), expected(pctRemain));
  // A comparison of strings, which works because "nn:ss" pads both parts to two digits: "00:26"
  // sorts before "00:29".
  EXPECT_LT(window.GetText(), before);
  for (TPlayerCountdownType type : {pctElapsed, pctDuration}) {
    window.SetCountdownType(type);
    window.UpdateDisplay();
    EXPECT_EQ(window.GetText(), expected(type));
  }
  // The loop ends on pctDuration and the item is 30 seconds long, so this text does not depend on
  // how far the deck has played.
  EXPECT_EQ(window.GetText(), "00:30");
  KeepReferenceImage(window.grab().toImage(), "PlayerCountdown");
  // No outro set: nothing to count to.
  window.SetCountdownType(pctOutro);
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), "");
  // An unknown type key keeps the type.
  TRef<IConfigValues> values(new TConfigStringList());
  values->WriteString("CountdownType", "Sideways");
  window.SetConfig(values);
  EXPECT_EQ(window.GetCountdownType(), pctOutro);
  values->WriteString("CountdownType", "Elapsed");
  window.SetConfig(values);
  EXPECT_EQ(window.GetCountdownType(), pctElapsed);
  EXPECT_EQ(window.GetCaption(), "Player countdown (Elapsed time)");
}

TEST_F(TimeToolWindowsTest, TheTalkTimerStartsStopsAndResetsByCommand) {
  auto& window = Window<TTalkTimerToolWindowForm>();
  EXPECT_EQ(window.GetRemoteID(), "TALKTIMER");
  EXPECT_FALSE(window.IsRunning());
  // The expected text goes through the program's own FormatDuration, so the test fixes the seconds
  // shown and not the look of the format.
  auto shown = [](double iSeconds) { return FormatDuration("hh:n!n:ss", true, iSeconds); };
  EXPECT_EQ(window.GetText(), shown(0));
  TRef<IRemoteController> remotes = Inst()->GetRemoteController();
  // Commands take effect through the event queue, so this waits for the running state. It fits
  // commands that change that state; if the state is already as wanted, the wait ends at once and
  // proves nothing. A failed assertion leaves just this lambda, and the test goes on.
  auto command = [&](const std::string& iCommand, bool iRunning) {
    remotes->ExecuteCommand("TALKTIMER " + iCommand);
    ASSERT_TRUE(ProcessEventsUntil([&] { return window.IsRunning() == iRunning; })) << iCommand;
    ProcessEvents();
  };
  command("START", true);
  // 5.2 seconds, so the expected 5 does not hang on hitting the edge of a second; the 71 ticks
  // further down do the same for 7.
  Ticks(window, 52);
  EXPECT_EQ(window.GetText(), shown(5));
  command("STOP", false);
  Ticks(window, 30);
  EXPECT_EQ(window.GetText(), shown(5));
  // Stopped, a reset shows zero and stays stopped.
  remotes->ExecuteCommand("TALKTIMER RESET");
  // The timer is stopped before and after the reset, so the text is what shows that the command
  // has arrived.
  ASSERT_TRUE(ProcessEventsUntil([&] { return window.GetText() == shown(0); }));
  EXPECT_FALSE(window.IsRunning());
  command("START/STOP", true);
  Ticks(window, 71);
  EXPECT_EQ(window.GetText(), shown(7));
  // A start while running restarts from zero.
  remotes->ExecuteCommand("TALKTIMER START");
  ASSERT_TRUE(ProcessEventsUntil([&] { return window.GetText() == shown(0); }));
  EXPECT_TRUE(window.IsRunning());
  Ticks(window, 10);
  EXPECT_EQ(window.GetText(), shown(1));
  KeepReferenceImage(window.grab().toImage(), "TalkTimer");
  command("START/STOP", false);
  // A click on the text starts it again from zero, another stops it.
  QTest::mouseClick(window.lblText, Qt::LeftButton);
  EXPECT_TRUE(window.IsRunning());
  Ticks(window, 20);
  EXPECT_EQ(window.GetText(), shown(2));
  QTest::mouseClick(window.lblText, Qt::LeftButton);
  EXPECT_FALSE(window.IsRunning());
  // A second a tick changes the text once a second; stopped, never.
  const uint64_t changes = window.GetTextChangeCount();
  Ticks(window, 40);
  EXPECT_EQ(window.GetTextChangeCount(), changes);
}

TEST_F(TimeToolWindowsTest, TheTimeWindowShowsTheStationTimeWithItsCorrection) {
  auto& window = Window<TTimeToolWindowForm>();
  window.SetTimeFormat("hh:nn:ss");
  SetStationTime(9, 15, 30);
  window.UpdateDisplay();
  EXPECT_EQ(window.GetText(), "09:15:30");
  // Another correction: the window follows at its next tick.
  Inst()->SetTimeCorrection(Inst()->GetTimeCorrection() + 1.0 / 24);
  Ticks(window, 1);
  EXPECT_EQ(window.GetText(), "10:15:30");
  KeepReferenceImage(window.grab().toImage(), "Time");
  EXPECT_EQ(window.GetCaption(), "Date or time (hh:nn:ss)");

  // A double-click opens the time dialog through its hook.
  int opened = 0;
  // The runner stands in for the real dialog, which would wait for a user. It refers to the local
  // variable opened, so it is taken out again right after the double-click.
  SetAdjustTimeDialogRunner([&](QWidget*, const TRef<IInstanceData>& iInstance) {
    ++opened;
    iInstance->SetTimeCorrection(iInstance->GetTimeCorrection() + 1.0 / 24);
  });
  QTest::mouseDClick(window.lblText, Qt::LeftButton);
  SetAdjustTimeDialogRunner({});
  EXPECT_EQ(opened, 1);
  // No tick has run since the double-click, so the window itself refreshed its text after the
  // dialog.
  EXPECT_EQ(window.GetText(), "11:15:30");

  // Text format and a pattern in the dialog; OK applies them.
  std::unique_ptr<TBaseConfigForm> form(window.GetConfigForm(nullptr));
  auto* dialog = dynamic_cast<TBaseTimeToolWindowConfigForm*>(form.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->cbTimeFormat->currentText(), "hh:nn:ss");
  EXPECT_EQ(dialog->cbTimeFormat->count(), 9);
  dialog->cbTimeFormat->setEditText("hh:nn");
  // The time text takes the place of %s, so 11:15 in the format "hh:nn" becomes "Now 11:15".
  dialog->edTextFormat->setText("Now %s");
  dialog->UpdatePreview();
  EXPECT_EQ(dialog->pnlPreview->text().toStdString(), "Now 11:15");
  dialog->show();
  QTest::keyClick(dialog, Qt::Key_Return);
  EXPECT_EQ(dialog->GetModalResult(), mrOk);
  EXPECT_EQ(window.GetText(), "Now 11:15");
}

TEST_F(TimeToolWindowsTest, WindowsAreMadeByClassIDAndKeepTheirSettings) {
  TRef<IFactory> factory = Inst()->GetFactory();
  // The classes must be known to the factory before the list is loaded, as the Type value of an
  // entry selects the class to create.
  RegisterTimeToolWindowClasses(factory);
  TRef<IConfiguration> config = Inst()->GetConfig();
  config->WriteString("screenobjects", "ScreenObject0", "Type", "PlayerCountdown");
  config->WriteString("screenobjects", "ScreenObject0", "CountdownType", "Ramp");
  config->WriteString("screenobjects", "ScreenObject0", "NearestRamp", "on");
  config->WriteString("screenobjects", "ScreenObject0", "OnAirAlignment", "Right");
  config->WriteString("screenobjects", "ScreenObject0", "Alignment", "Right");
  config->WriteString("screenobjects", "ScreenObject1", "Type", "LEDClock");
  config->WriteString("screenobjects", "ScreenObject1", "DotColor", "#00FF00");
  config->WriteString("screenobjects", "ScreenObject2", "Type", "TalkTimer");
  config->WriteString("screenobjects", "ScreenObject2", "TextFormat", "Talk %s");
  TRef<TToolWindowList> list = CreatePassiveList<TToolWindowList>(Inst());
  list->SetConfig(config->ReadMultiSectionValues("screenobjects", "ScreenObject"));
  ASSERT_EQ(list->GetCount(), 3);
  // The list holds wrappers, and the form behind one comes back as a plain pointer, so the forms
  // are used while the list is still held.
  auto formOf = [&](int32_t iIndex) { return Supports<IToolWindow>(list->GetListItem(iIndex))->GetForm(); };
  auto* countdown = dynamic_cast<TPlayerCountdownToolWindowForm*>(formOf(0));
  ASSERT_NE(countdown, nullptr);
  EXPECT_EQ(countdown->GetCountdownType(), pctRamp);
  // EOFWarningAfterEffectiveEnd was not written above, so it is on by default.
  EXPECT_EQ(countdown->GetCountdownOptions(), (TPlayerCountdownOptions{pcoNearestRamp, pcoEOFWarningAfterEffectiveEnd}));
  EXPECT_EQ(countdown->GetTextAlignment(), 1);
  auto* led = dynamic_cast<TLEDClockToolWindowForm*>(formOf(1));
  ASSERT_NE(led, nullptr);
  // Green is the middle byte, so this value is the same whether red or blue comes first, and the
  // check does not depend on that order.
  EXPECT_EQ(led->fClock->GetDotColor(), TColor(0x0000FF00));
  auto* talk = dynamic_cast<TTalkTimerToolWindowForm*>(formOf(2));
  ASSERT_NE(talk, nullptr);
  EXPECT_EQ(talk->GetTextFormat(), "Talk %s");
  // No RemoteID was stored for this window, so it keeps its default.
  EXPECT_EQ(talk->GetRemoteID(), "TALKTIMER");

  TRef<IConfigValues> values = countdown->GetConfig();
  for (const char* key : {"Align", "BorderWidth", "BorderColor", "AutoHide", "FontName", "BackgroundColor",
                          "Alignment", "TimeFormat", "TextFormat", "CountdownType", "NearestRamp",
                          "EOFWarningAfterEffectiveEnd"})
    EXPECT_GE(values->IndexOfName(key), 0) << key;
  EXPECT_EQ(values->ReadString("CountdownType", ""), "Ramp");
  EXPECT_EQ(values->ReadString("Alignment", ""), "Right");

  // Each window's own dialog wins by its score.
  auto dialogOf = [&](int32_t iIndex) {
    TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(Inst(), list->GetListItem(iIndex));
    return adapter ? adapter->GetClassID() : std::string();
  };
  EXPECT_EQ(dialogOf(0), "PlayerCountdownToolWindowConfig");
  EXPECT_EQ(dialogOf(1), "LEDClockToolWindowConfig");
  // The talk timer gets the general dialog for time windows.
  EXPECT_EQ(dialogOf(2), "TimeToolWindowConfig");

  // The player countdown's dialog shows and writes its type and options.
  std::unique_ptr<TBaseConfigForm> form(countdown->GetConfigForm(nullptr));
  auto* dialog = dynamic_cast<TPlayerCountdownToolWindowConfigForm*>(form.get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->cbCountdownType->currentText(), "Remaining ramp");
  EXPECT_EQ(dialog->cbTimeFormat->count(), 4);
  EXPECT_EQ(dialog->clbOptions->item(0)->checkState(), Qt::Checked);
  // Index 4 is pctEOF and option 1 is the end-of-file warning, as the checks after OK show. Escape
  // must drop both changes.
  dialog->cbCountdownType->setCurrentIndex(4);
  dialog->clbOptions->item(1)->setCheckState(Qt::Unchecked);
  dialog->show();
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_EQ(countdown->GetCountdownType(), pctRamp);
  // The new dialog is made before reset deletes the old one, so the plain pointer has to be
  // fetched again before it is used.
  form.reset(countdown->GetConfigForm(nullptr));
  dialog = dynamic_cast<TPlayerCountdownToolWindowConfigForm*>(form.get());
  dialog->cbCountdownType->setCurrentIndex(4);
  dialog->clbOptions->item(1)->setCheckState(Qt::Unchecked);
  dialog->OkClicked();
  EXPECT_EQ(countdown->GetCountdownType(), pctEOF);
  EXPECT_EQ(countdown->GetCountdownOptions(), TPlayerCountdownOptions{pcoNearestRamp});

  // The LED clock's dialog: colours on a running preview.
  std::unique_ptr<TBaseConfigForm> ledForm(led->GetConfigForm(nullptr));
  auto* ledDialog = dynamic_cast<TLEDClockToolWindowConfigForm*>(ledForm.get());
  ASSERT_NE(ledDialog, nullptr);
  EXPECT_EQ(ledDialog->ledPreview->GetDotColor(), TColor(0x0000FF00));
  // The preview carries the dialog's colours: what is set on it is what OK writes to the clock.
  ledDialog->ledPreview->SetBackgroundColor(0x00404040);
  ledDialog->OkClicked();
  EXPECT_EQ(led->fClock->GetBackgroundColor(), TColor(0x00404040));
  list = nullptr;
}

}  // namespace
}  // namespace tessaron::test
