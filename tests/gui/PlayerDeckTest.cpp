// The player decks against a real playback control on the no-audio device
// and the virtual clock: what a playing deck shows as time moves, its
// buttons, time display, volume slider, context menu and remote words,
// items dropped on it (several become one container; one that cannot load
// leaves everything as it was), the skin's sections, and a reference
// picture of two decks.
#include <gtest/gtest.h>

#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QUrl>
#include <QtTest/QTest>
#include <fstream>
#include <thread>

#include "GUITestSupport.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "app/BaseModule.h"
#include "audio/PeakAnalyzer.h"
#include "audio/PeakDataCache.h"
#include "framework/Enum.h"
#include "gui/ButtonSkin.h"
#include "editors/CueEditor.h"
#include "editors/WaveformDisplay.h"
#include "gui/Clipboard.h"
#include "editors/EditPlaylistItem.h"
#include "gui/GUIHelpers.h"
#include "gui/LayoutPanel.h"
#include "playoutwindow/OrdinaryPlayerDeck.h"
#include "gui/PlaylistDropTarget.h"
#include "interfaces/Logger.h"
#include "model/ContainerPlaylistItem.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

// A drag of the program's own: offers a playlist at a chosen level.
class TDeckTestDragSource : public QObject, public IPersistentListDragSource {
 public:
  TDeckTestDragSource(TRef<IPlaylist> iPlaylist, int iLevel) : fPlaylist(std::move(iPlaylist)), fLevel(iLevel) {}
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  TRef<IPersistentList> GetDragData(const TGUID&) override { return Supports<IPersistentList>(fPlaylist); }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return fLevel; }

 private:
  TRef<IPlaylist> fPlaylist;
  int fLevel;
};

class PlayerDeckTest : public PlaybackFixture {
 protected:
  void SetUp() override {
    fixture.WriteConfig("gui", fGUIConfig);
    fixture.WriteConfig("skin", fSkinConfig);
    PlaybackFixture::SetUp();
    // The graphical cueing module: decks get their waveform.
    if (fWithCueing) fInstance->AddModule(TRef<IModule>(CreateObject<TGraphicalCueingModule>(Inst()).get()));
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    ioCreators.Factory = [this](const TRef<IInstanceData>& iInstance) {
      TRef<TFactory> factory = MakeRef<TFactory>(iInstance.get());
      RegisterItemModelClasses(TRef<IFactory>(factory.get()));
      if (fWithCueing) {
        RegisterCueEditors(TRef<IFactory>(factory.get()));
        RegisterPeakAnalyzer(TRef<IFactory>(factory.get()));
      }
      return TRef<IFactory>(factory.get());
    };
    if (fWithCueing)
      ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(new TModuleList()); };
  }
  void TearDown() override {
    fDecks.clear();
    for (QWidget* window : QApplication::topLevelWidgets())
      if (dynamic_cast<TEditPlaylistItemForm*>(window)) delete window;
    ProcessEvents();
    PlaybackFixture::TearDown();
  }

  TOrdinaryPlayerForm& MakeDeck(int iPlayer = 0) {
    fDecks.emplace_back(TOrdinaryPlayerForm::Create(nullptr, TRef<IPlaybackControl>(&Control()),
                                                    Control().GetPlayer(iPlayer), Inst()));
    TOrdinaryPlayerForm& deck = *fDecks.back();
    deck.resize(319, deck.OptimalHeight());
    deck.show();
    ProcessEvents();
    return deck;
  }
  // Settles the engine, then lets the decks take what their queues received.
  void Sync() {
    Settle();
    ProcessEvents();
    Settle();
    ProcessEvents();
  }
  // Runs iCall in the GUI thread while time moves on in another (a call
  // into the engine may wait on the program's clock).
  template <class F>
  void WithClockRunning(F&& iCall) {
    RunWithTimeMoving(*fClock, iCall, 20);
  }
  TRef<IPlaylistItem> Song(const std::string& iTitle, const std::string& iArtist = "Band", double iSeconds = 5.0) {
    TRef<IPlaylistItem> item = Item(iTitle, iSeconds);
    item->SetArtist(iArtist);
    return item;
  }
  // Loads iItem through the deck and waits until the player holds it.
  void LoadThroughDeck(TOrdinaryPlayerForm& iDeck, const TRef<IPlaylistItem>& iItem) {
    bool loaded = false;
    WithClockRunning([&] { loaded = iDeck.LoadItem(iItem); });
    ASSERT_TRUE(loaded) << iDeck.GetLoadError();
    for (int i = 0; i < 200 && iDeck.GetPlayerControl()->GetState() != psLoaded; ++i) Advance(10);
    Sync();
    ASSERT_EQ(iDeck.GetPlayerControl()->GetState(), psLoaded);
  }
  void Press(TOrdinaryPlayerForm& iDeck, TPlayerButton iButton) {
    TALGraphicButton* button = iDeck.Button(iButton);
    ASSERT_NE(button, nullptr);
    WithClockRunning([&] { QTest::mousePress(button, Qt::LeftButton, {}, button->rect().center()); });
    Sync();
    QTest::mouseRelease(button, Qt::LeftButton, {}, button->rect().center());
  }
  std::string Time(TOrdinaryPlayerForm& iDeck) {
    iDeck.TimerTick();
    return StdStr(iDeck.TimeLabel()->text());
  }
  std::vector<std::string> ErrorLog() {
    std::vector<std::string> result;
    TRef<ILogEntryList> entries = Inst()->GetLogger()->GetEntries();
    TReadScope<IBaseList> read(entries.get());
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcError) result.push_back(entries->GetItem(i)->GetMessage());
    return result;
  }
  // Elapsed pixels in the middle row of the progress bar: the run of the
  // elapsed colour after the one-pixel frame.
  int ElapsedPixels(TOrdinaryPlayerForm& iDeck) {
    const QImage image = iDeck.ProgressBar()->grab().toImage();
    const QColor elapsed = ToQColor(DefaultProgressBarColors().Elapsed);
    const int y = image.height() / 2;
    int count = 0;
    for (int x = 1; x < image.width() - 1 && image.pixelColor(x, y) == elapsed; ++x) ++count;
    return count;
  }

  // The first deck shows whole minutes ("-00:04"); the others truncate ("-0:04").
  std::string fGUIConfig = "[Player0_0]\nTruncateTime=off\n";
  std::string fSkinConfig;
  bool fWithCueing = false;
  std::vector<std::unique_ptr<TOrdinaryPlayerForm>> fDecks;
};

TEST_F(PlayerDeckTest, APlayingDeckShowsOnAirTitleArtistFallingTimeAndProgressThenFollowsThePlayerToTheEnd) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  EXPECT_EQ(deck.GetStatusText(), "");
  EXPECT_EQ(StdStr(deck.TitleLabel()->text()), "");
  LoadThroughDeck(deck, Song("Morning Song", "The Band"));
  EXPECT_EQ(StdStr(deck.TitleLabel()->text()), "Morning Song");
  EXPECT_EQ(StdStr(deck.ArtistLabel()->text()), "The Band");
  // Loaded and idle: the tick leaves the deck alone.
  const int64_t paints = deck.StatusBox()->PaintCount();
  deck.TimerTick();
  deck.TimerTick();
  ProcessEvents();
  EXPECT_LE(deck.StatusBox()->PaintCount(), paints + 1);

  Press(deck, btnStart);
  ASSERT_EQ(deck.GetPlayerControl()->GetState(), psPlaying);
  EXPECT_EQ(deck.GetStatusText(), "ON AIR");
  EXPECT_EQ(StdStr(deck.StateLabel()->text()), "ON AIR");
  EXPECT_EQ(deck.GetShownPanelColor(), deck.GetPlayerControl()->GetColor());
  EXPECT_TRUE(deck.GetActiveButtons().Contains(btnStart));
  Run(600, 50);
  Sync();
  EXPECT_EQ(Time(deck), "-00:04");
  Run(1000, 50);
  Sync();
  EXPECT_EQ(Time(deck), "-00:03");
  // Ticks at one and the same moment show nothing new and repaint nothing.
  ProcessEvents();
  const int64_t shown = deck.StatusBox()->PaintCount();
  deck.TimerTick();
  deck.TimerTick();
  ProcessEvents();
  EXPECT_EQ(deck.StatusBox()->PaintCount(), shown);
  EXPECT_EQ(StdStr(deck.TimeLabel()->text()), "-00:03");
  EXPECT_EQ(StdStr(deck.StateLabel()->text()), "ON AIR");
  // The bar's elapsed part is the played share of its inner width.
  TRef<IAudioSource> source = deck.GetPlayerControl()->GetSource();
  ASSERT_TRUE(source);
  const double position = source->GetPosition();
  const int inner = deck.ProgressBar()->width() - 2;
  EXPECT_GT(position, 1.5);
  EXPECT_EQ(ElapsedPixels(deck), int(std::trunc(position / 5.0 * inner)));
  Run(1000, 50);
  Sync();
  const int later = ElapsedPixels(deck);
  EXPECT_EQ(later, int(std::trunc(deck.GetPlayerControl()->GetSource()->GetPosition() / 5.0 * inner)));
  EXPECT_GT(later, int(std::trunc(position / 5.0 * inner)));

  // The last second (the deck's end warning) flashes: the flash colour in
  // the first half of each second of position, the playing colour in the second.
  const TColor playingColor = deck.GetStateColor(psPlaying);
  const TColor flashColor = deck.GetStateColor(psFlashEOF);
  ASSERT_NE(playingColor, flashColor);
  int flashes = 0, steady = 0;
  while (deck.GetPlayerControl()->GetState() == psPlaying) {
    TRef<IAudioSource> now = deck.GetPlayerControl()->GetSource();
    const double at = now ? now->GetPosition() : 0;
    const TColor color = deck.GetPanelColor();
    if (at > 4.05 && at < 4.45) {
      EXPECT_EQ(color, flashColor) << at;
      ++flashes;
    } else if ((at > 3.0 && at < 3.95) || (at > 4.55 && at < 4.95)) {
      EXPECT_EQ(color, playingColor) << at;
      ++steady;
    }
    Run(50, 50);
    Sync();
  }
  EXPECT_GT(flashes, 0);
  EXPECT_GT(steady, 0);

  // The end: the deck shows what the player does.
  for (int i = 0; i < 100 && IsOneOf(deck.GetPlayerControl()->GetState(), {psPlaying, psFading}); ++i) Run(100, 50);
  Sync();
  deck.TimerTick();
  const TPlayerState state = deck.GetPlayerControl()->GetState();
  EXPECT_FALSE(IsOneOf(state, {psPlaying, psFading}));
  TRef<IPlaylistItem> held = deck.GetPlayerControl()->GetItem();
  EXPECT_EQ(StdStr(deck.TitleLabel()->text()), held ? held->GetTitle() : "");
  EXPECT_NE(deck.GetStatusText(), "ON AIR");
  EXPECT_EQ(StdStr(deck.StateLabel()->text()), deck.GetStatusText());
  EXPECT_FALSE(deck.GetActiveButtons().Contains(btnStart));
}

TEST_F(PlayerDeckTest, ButtonsSendTheirCommandsOnMouseDownAndRestDuringAutomation) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  // Wide enough for every button of the bar.
  deck.resize(520, deck.OptimalHeight());
  ProcessEvents();
  // Nothing loaded: only what an empty player can do.
  EXPECT_FALSE(deck.GetEnabledButtons().Contains(btnStart));
  EXPECT_FALSE(deck.Button(btnStart)->isEnabled());
  LoadThroughDeck(deck, Song("Song"));
  EXPECT_TRUE(deck.Button(btnStart)->isEnabled());
  EXPECT_TRUE(deck.GetActiveButtons().Contains(btnStop));  // loaded
  // The bar: PFL, Loop, Hook from the left; Close, Reset, Stop, FadeOut, Pause, Start to the right.
  EXPECT_EQ(deck.Button(btnPFL)->x(), 0);
  EXPECT_EQ(deck.Button(btnStart)->geometry().right(), deck.ButtonPanel()->width() - 1);
  EXPECT_LT(deck.Button(btnClose)->x(), deck.Button(btnReset)->x());
  EXPECT_EQ(deck.Button(btnPrevious), nullptr);

  // Hook mode shows in the state text of a loaded player.
  Press(deck, btnHook);
  EXPECT_TRUE(deck.GetPlayerControl()->GetOptions().Contains(poHookMode));
  EXPECT_TRUE(deck.GetActiveButtons().Contains(btnHook));
  EXPECT_EQ(deck.GetStatusText(), deck.GetPlayerControl()->GetIsNext() ? "NEXT HOOK " : "HOOK ");
  Press(deck, btnHook);
  EXPECT_FALSE(deck.GetPlayerControl()->GetOptions().Contains(poHookMode));

  Press(deck, btnPFL);
  EXPECT_TRUE(deck.GetPlayerControl()->GetPFL());
  EXPECT_EQ(deck.CueEditor(), nullptr);  // no cue editor class registered
  EXPECT_EQ(deck.GetStatusText().rfind("PFL ", 0), 0u) << deck.GetStatusText();
  EXPECT_EQ(deck.GetShownPanelColor(), deck.GetStateColor(psPFL));
  Press(deck, btnPFL);
  EXPECT_FALSE(deck.GetPlayerControl()->GetPFL());

  Press(deck, btnStart);
  EXPECT_EQ(deck.GetPlayerControl()->GetState(), psPlaying);
  Run(300, 50);
  Press(deck, btnPause);
  EXPECT_EQ(deck.GetPlayerControl()->GetState(), psPaused);
  EXPECT_EQ(deck.GetStatusText(), "PAUSE");
  EXPECT_TRUE(deck.GetActiveButtons().Contains(btnPause));
  Press(deck, btnStart);
  EXPECT_EQ(deck.GetPlayerControl()->GetState(), psPlaying);
  Press(deck, btnStop);
  EXPECT_FALSE(IsOneOf(deck.GetPlayerControl()->GetState(), {psPlaying, psFading}));
  // Loop toggles the player's option.
  const bool looped = deck.GetPlayerControl()->GetOptions().Contains(poLoopAudio);
  if (deck.Button(btnLoop)->isEnabled()) {
    Press(deck, btnLoop);
    EXPECT_NE(deck.GetPlayerControl()->GetOptions().Contains(poLoopAudio), looped);
  }

}

TEST_F(PlayerDeckTest, WhileThePlaylistRunsInAutomationEveryButtonRests) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  LoadThroughDeck(deck, Song("Song"));
  ASSERT_TRUE(deck.Button(btnStart)->isEnabled());
  InUpdate([&] { Control().SetAutomation(true); });
  Sync();
  EXPECT_TRUE(deck.GetEnabledButtons().IsEmpty());
  EXPECT_FALSE(deck.Button(btnPFL)->isEnabled());
  // The tooltip says why, so a click that does nothing is explained.
  for (TPlayerButton b : {btnStart, btnPause, btnStop}) {
    EXPECT_FALSE(deck.Button(b)->isEnabled());
    EXPECT_TRUE(deck.Button(b)->toolTip().contains("automation")) << deck.Button(b)->toolTip().toStdString();
  }
  // With automation off they follow the player again.
  InUpdate([&] { Control().SetAutomation(false); });
  Sync();
  LoadThroughDeck(deck, Song("Again"));
  EXPECT_TRUE(deck.Button(btnStart)->isEnabled());
  EXPECT_FALSE(deck.Button(btnStart)->toolTip().contains("automation"));
}

TEST_F(PlayerDeckTest, AClickOnTheTimeCyclesTheDisplayAndADoubleClickShowsTheBacktime) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  LoadThroughDeck(deck, Song("Song"));
  Press(deck, btnStart);
  Run(500, 50);
  Sync();
  deck.TimerTick();
  deck.StatusBox()->repaint();
  ASSERT_GE(deck.TimeRect().left(), 0);
  EXPECT_EQ(deck.GetDisplayMode(), dmRemain);
  // Clicks as the window system delivers them, one apart from the other.
  auto click = [&] {
    const QPointF at = deck.TimeRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, deck.StatusBox()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(deck.StatusBox(), &press);
    deck.StatusBox()->repaint();
  };
  click();
  EXPECT_EQ(deck.GetDisplayMode(), dmElapsed);
  EXPECT_EQ(deck.GetTimeText(), "+00:00");
  click();
  EXPECT_EQ(deck.GetDisplayMode(), dmBoth);
  EXPECT_EQ(deck.GetTimeText(), "00:00 / 00:04");
  click();
  EXPECT_EQ(deck.GetDisplayMode(), dmRemain);
  // The second click of a double-click.
  deck.SurfaceMouseDown(deck.TimeRect().center(), true, {}, true);
  EXPECT_EQ(deck.GetDisplayMode(), dmBacktime);
  EXPECT_EQ(deck.GetTimeText().size(), 8u) << deck.GetTimeText();
  // A click beside the time does not change the mode.
  deck.StatusBox()->repaint();
  QMouseEvent beside(QEvent::MouseButtonPress, QPointF(1, 1), deck.StatusBox()->mapToGlobal(QPointF(1, 1)),
                     Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(deck.StatusBox(), &beside);
  EXPECT_EQ(deck.GetDisplayMode(), dmBacktime);
}

TEST_F(PlayerDeckTest, TheVolumeSliderTopIsZeroDecibelsAndFollowsThePlayer) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  ASSERT_TRUE(deck.VolumeSlider()->isVisible());
  deck.VolumeSlider()->setValue(40);
  EXPECT_FLOAT_EQ(deck.GetPlayerControl()->GetVolume(), FaderPositionToDecibel(0, 0.6f));
  deck.VolumeSlider()->setValue(0);
  EXPECT_FLOAT_EQ(deck.GetPlayerControl()->GetVolume(), 0.0f);
  EXPECT_EQ(StdStr(deck.VolumeSlider()->toolTip()), "0.0 dB");
  // A change made elsewhere moves the slider.
  deck.GetPlayerControl()->SetVolume(FaderPositionToDecibel(0, 0.25f));
  Sync();
  EXPECT_EQ(deck.VolumeSlider()->value(), 75);
}

TEST_F(PlayerDeckTest, TheContextMenuActsOnTheItemAndTheDeckOptions) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  // The option menus are made when the menu is first about to show.
  EXPECT_EQ(deck.PopupMenu()->actions().size(), 4);
  emit deck.PopupMenu()->aboutToShow();
  EXPECT_FALSE(deck.PropertiesMenuItem()->isEnabled());
  EXPECT_FALSE(deck.PFLMenuItem()->isEnabled());
  // Order: PFL, separator, the option menus, separator, Item Types, separator, Properties.
  const QList<QAction*> actions = deck.PopupMenu()->actions();
  ASSERT_EQ(actions.size(), 11);
  EXPECT_EQ(actions[0], deck.PFLMenuItem());
  EXPECT_EQ(actions[2], deck.PlayerControlOptionsMenu()->menuAction());
  EXPECT_EQ(actions[8], deck.ItemTypesMenu()->menuAction());
  EXPECT_EQ(actions[10], deck.PropertiesMenuItem());
  EXPECT_EQ(deck.PlayerControlOptionsMenu()->actions().size(), 21);
  EXPECT_EQ(deck.ItemTypesMenu()->actions().size(), 31);
  EXPECT_EQ(deck.PlayerOptionsMenu()->actions().size(), int(TEnumTraits<TPlayerOption>::Count) - 1);

  LoadThroughDeck(deck, Song("Song"));
  deck.UpdatePopupMenu();
  EXPECT_TRUE(deck.PropertiesMenuItem()->isEnabled());
  EXPECT_TRUE(deck.PFLMenuItem()->isEnabled());
  deck.PropertiesMenuItem()->trigger();
  ProcessEvents();
  TEditPlaylistItemForm* dialog = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* form = dynamic_cast<TEditPlaylistItemForm*>(window); form && form->isVisible()) dialog = form;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->GetItem().get(), deck.GetPlayerControl()->GetItem().get());
  dialog->close();
  ProcessEvents();

  // "GUI Options": the volume slider goes.
  for (QAction* action : deck.PlayerOptionsMenu()->actions())
    if (action->data().toInt() == int(poVolumeSlider)) action->trigger();
  EXPECT_FALSE(deck.GetOptions().Contains(poVolumeSlider));
  EXPECT_FALSE(deck.VolumeSlider()->isVisible());
  // "Progress Bar": off hides the bar and the deck needs less height.
  const int height = deck.OptimalHeight();
  deck.ProgressBarOptionsMenu()->actions()[0]->trigger();
  EXPECT_FALSE(deck.ProgressBar()->isVisible());
  EXPECT_LT(deck.OptimalHeight(), height);
  // "Options": the player's own options.
  const bool hook = deck.GetPlayerControl()->GetOptions().Contains(poHookMode);
  for (QAction* action : deck.PlayerControlOptionsMenu()->actions())
    if (action->data().toInt() == int(poHookMode)) action->trigger();
  EXPECT_NE(deck.GetPlayerControl()->GetOptions().Contains(poHookMode), hook);
  deck.UpdatePopupMenu();
  for (QAction* action : deck.PlayerControlOptionsMenu()->actions())
    if (action->data().toInt() == int(poHookMode)) { EXPECT_EQ(action->isChecked(), !hook); }
}

// The deck's remote words, after the prefix of the first deck of the first playlist.
struct TDeckCommandCase {
  const char* Command;
  bool VolumeSlider;  // the deck's volume slider option afterwards
  bool Ramp;          // its progress bar's ramp option afterwards
};

TEST_F(PlayerDeckTest, RemoteWordsOfTheDeck) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  MakeDeck(1);
  ASSERT_TRUE(deck.GetOptions().Contains(poVolumeSlider));
  ASSERT_TRUE(deck.GetProgressBarOptions().Contains(pboRamp));
  const TDeckCommandCase cases[] = {
      {"PLAYER 1-1 GUIOPTION volumeslider OFF", false, true},
      {"PLAYER 1-1 GUIOPTION VolumeSlider ON", true, true},
      {"PLAYER 1-1 GUIOPTION VOLUMESLIDER ON/OFF", false, true},
      {"PLAYER 1-1 GUIOPTION NOSUCHOPTION ON", false, true},
      {"PLAYER 1-1 PROGRESSBAR RAMP ON/OFF", false, false},
      {"PLAYER 1-1 PROGRESSBAR ramp ON", false, true},
      {"PLAYER 1-1 PROGRESSBAR NOSUCHOPTION OFF", false, true},
      {"PLAYER 1-2 GUIOPTION VOLUMESLIDER ON", false, true},   // the other deck's
      {"PLAYER 1-1 GUIOPTION VOLUMESLIDER MAYBE", false, true},
      // The words are compared exactly; only the key ignores case.
      {"PLAYER 1-1 GUIOPTION VOLUMESLIDER on", false, true},
      {"player 1-1 GUIOPTION VOLUMESLIDER ON", false, true},
      {"PLAYER 1-1 guioption VOLUMESLIDER ON", false, true},
      {"PLAYER 1-1 progressbar ramp OFF", false, true},
      {"PLAYER 1-1 EXTRAPFL ON", false, true},  // no item: nothing
  };
  for (const TDeckCommandCase& c : cases) {
    deck.ExecuteCommand(c.Command);
    EXPECT_EQ(deck.GetOptions().Contains(poVolumeSlider), c.VolumeSlider) << c.Command;
    EXPECT_EQ(deck.VolumeSlider()->isVisible(), c.VolumeSlider) << c.Command;
    EXPECT_EQ(deck.GetProgressBarOptions().Contains(pboRamp), c.Ramp) << c.Command;
  }
  // The same words reach the deck through the remote controller.
  Inst()->GetRemoteController()->ExecuteCommand("PLAYER 1-1 GUIOPTION VOLUMESLIDER ON");
  Sync();
  EXPECT_TRUE(deck.GetOptions().Contains(poVolumeSlider));
  EXPECT_TRUE(fDecks[1]->GetOptions().Contains(poVolumeSlider));
}

TEST_F(PlayerDeckTest, ThreeDroppedItemsBecomeOneContainerOneItemItselfAndShiftAHookContainer) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  TOrdinaryPlayerForm& second = MakeDeck(1);
  TRef<IPlaylist> three = CreateTemporaryPlaylist(Inst());
  for (const char* title : {"One", "Two", "Three"}) three->Add(TRef<IInterface>(Song(title).get()));
  TDeckTestDragSource source(three, 0);
  ASSERT_TRUE(deck.CanDropFrom(&source));
  WithClockRunning([&] { EXPECT_TRUE(deck.DropFrom(&source, {})); });
  for (int i = 0; i < 200 && deck.GetPlayerControl()->GetState() != psLoaded; ++i) Advance(10);
  Sync();
  TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(deck.GetPlayerControl()->GetItem());
  ASSERT_TRUE(container);
  ASSERT_EQ(container->GetPlaylist()->GetCount(), 3);
  EXPECT_EQ(container->GetPlaylist()->GetItem(2)->GetTitle(), "Three");
  EXPECT_EQ(Control().GetCount(), 1);

  TRef<IPlaylist> one = CreateTemporaryPlaylist(Inst());
  one->Add(TRef<IInterface>(Song("Single").get()));
  TDeckTestDragSource single(one, 0);
  WithClockRunning([&] { EXPECT_TRUE(second.DropFrom(&single, {})); });
  for (int i = 0; i < 200 && second.GetPlayerControl()->GetState() != psLoaded; ++i) Advance(10);
  Sync();
  ASSERT_TRUE(second.GetPlayerControl()->GetItem());
  EXPECT_FALSE(Supports<IContainerPlaylistItem>(second.GetPlayerControl()->GetItem()));
  EXPECT_EQ(second.GetPlayerControl()->GetItem()->GetTitle(), "Single");

  // An item from inside a container of the deck's own playlist is refused.
  TDeckTestDragSource nested(one, 1);
  EXPECT_FALSE(deck.CanDropFrom(&nested));
  // The deck's own item dragged away: a one-item playlist.
  TRef<IPlaylist> dragged = Supports<IPlaylist>(deck.DragPanel()->GetDragData(IPlaylist::IID));
  ASSERT_TRUE(dragged);
  EXPECT_EQ(dragged->GetCount(), 1);
  EXPECT_THROW(deck.DragPanel()->GetDragData(IPlaylistItem::IID), Exception);
  EXPECT_FALSE(deck.CanDropFrom(deck.DragPanel()));

  // With dragging allowed, the mouse drags the deck's item away (the
  // offscreen platform ends a drag at once; the drag object shows the offer).
  deck.ExecuteCommand("PLAYER 1-1 GUIOPTION DRAGGING ON");
  ASSERT_TRUE(deck.GetOptions().Contains(poDragging));
  const QPointF from(5, 5);
  QMouseEvent down(QEvent::MouseButtonPress, from, deck.TitleLabel()->mapToGlobal(from), Qt::LeftButton,
                   Qt::LeftButton, {});
  QApplication::sendEvent(deck.TitleLabel(), &down);
  const QPointF to = from + QPointF(QApplication::startDragDistance() + 5, 0);
  QMouseEvent move(QEvent::MouseMove, to, deck.TitleLabel()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(deck.TitleLabel(), &move);
  QDrag* drag = deck.DragPanel()->findChild<QDrag*>();
  ASSERT_NE(drag, nullptr);
  EXPECT_TRUE(drag->mimeData()->hasFormat("Tessaron Playlist"));
  EXPECT_NE(drag->mimeData()->data("Tessaron Playlist").indexOf("Three"), -1);
  ProcessEvents();
  // Shown again, the deck keeps its one drop target.
  TPlaylistDropTarget* target = deck.DropTarget();
  deck.hide();
  deck.show();
  ProcessEvents();
  EXPECT_EQ(deck.DropTarget(), target);

  // With Shift: one hook container.
  Press(second, btnClose);
  for (int i = 0; i < 100 && second.GetPlayerControl()->GetState() != psEmpty; ++i) Advance(10);
  Sync();
  WithClockRunning([&] { EXPECT_TRUE(second.DropFrom(&source, Qt::ShiftModifier)); });
  for (int i = 0; i < 200 && second.GetPlayerControl()->GetState() != psLoaded; ++i) Advance(10);
  Sync();
  TRef<IPlaylistItem> hook = second.GetPlayerControl()->GetItem();
  ASSERT_TRUE(Supports<IContainerPlaylistItem>(hook));
  EXPECT_EQ(hook->GetArtist(), "Hook Container");
}

TEST_F(PlayerDeckTest, ADropThatCannotLoadShowsItsErrorAndChangesNothing) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  LoadThroughDeck(deck, Song("Kept"));
  const int32_t count = Control().GetCount();
  const std::string missing = (fDir.Path() / "gone.wav").string();
  const std::string text = (fDir.Path() / "words.wav").string();
  std::ofstream(text) << "these are words, not audio";
  for (const std::string& file : {missing, text}) {
    SCOPED_TRACE(file);
    TRef<TFilePlaylistItem> bad = CreateObject<TFilePlaylistItem>(Inst());
    bad->SetFilename(file);
    bad->SetTitle("Bad");
    TRef<IPlaylist> list = CreateTemporaryPlaylist(Inst());
    list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(bad.get())));
    TDeckTestDragSource source(list, 0);
    const size_t errors = ErrorLog().size();
    WithClockRunning([&] { deck.DropFrom(&source, {}); });
    Sync();
    EXPECT_EQ(deck.GetLoadError().rfind("Error loading player: ", 0), 0u) << deck.GetLoadError();
    EXPECT_EQ(StdStr(deck.TitleLabel()->text()), deck.GetLoadError());
    ASSERT_EQ(ErrorLog().size(), errors + 1);
    EXPECT_EQ(ErrorLog().back(), deck.GetLoadError());
    // The player and the playlist are as they were.
    EXPECT_EQ(deck.GetPlayerControl()->GetState(), psLoaded);
    EXPECT_EQ(deck.GetPlayerControl()->GetItem()->GetTitle(), "Kept");
    EXPECT_EQ(Control().GetCount(), count);
  }
  // Several items, one of them missing: the container they would make is refused too.
  {
    TRef<TFilePlaylistItem> bad = CreateObject<TFilePlaylistItem>(Inst());
    bad->SetFilename(missing);
    TRef<IPlaylist> list = CreateTemporaryPlaylist(Inst());
    list->Add(TRef<IInterface>(Song("Fine").get()));
    list->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(bad.get())));
    TDeckTestDragSource source(list, 0);
    WithClockRunning([&] { deck.DropFrom(&source, {}); });
    Sync();
    EXPECT_FALSE(deck.GetLoadError().empty());
    EXPECT_EQ(deck.GetPlayerControl()->GetItem()->GetTitle(), "Kept");
    EXPECT_EQ(Control().GetCount(), count);
  }
  // The deck stays usable; the message goes when the player moves on.
  Press(deck, btnStart);
  EXPECT_EQ(deck.GetPlayerControl()->GetState(), psPlaying);
  EXPECT_EQ(deck.GetLoadError(), "");
  EXPECT_EQ(StdStr(deck.TitleLabel()->text()), "Kept");

  // An item dragged in from another running copy of the program onto an
  // empty deck goes the same way.
  TOrdinaryPlayerForm& empty = MakeDeck(1);
  ASSERT_NE(empty.DropTarget(), nullptr);
  TRef<TFilePlaylistItem> gone = CreateObject<TFilePlaylistItem>(Inst());
  gone->SetFilename(text);
  gone->SetTitle("Words");
  TRef<IPlaylist> offered = CreatePlaylist(Inst());
  offered->Add(TRef<IInterface>(static_cast<IPlaylistItem*>(gone.get())));
  std::unique_ptr<QMimeData> data(CreateListMimeData(Supports<IPersistentList>(offered)));
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, {});
  const size_t errors = ErrorLog().size();
  // What Qt hands the window's filter during a drag from outside (the
  // offscreen platform makes no drags of its own).
  QObject* target = empty.DropTarget();
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, {});
  WithClockRunning([&] {
    target->eventFilter(&empty, &enter);
    target->eventFilter(&empty, &drop);
  });
  EXPECT_TRUE(enter.isAccepted());
  Sync();
  EXPECT_EQ(empty.GetPlayerControl()->GetState(), psEmpty);
  EXPECT_EQ(empty.GetLoadError().rfind("Error loading player: ", 0), 0u) << empty.GetLoadError();
  EXPECT_EQ(ErrorLog().size(), errors + 1);
  EXPECT_EQ(Control().GetCount(), count);
  // A file from the file manager that holds no audio: the same.
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(text))});
  QDropEvent fileDrop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, {});
  QDragEnterEvent fileEnter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, {});
  WithClockRunning([&] {
    target->eventFilter(&empty, &fileEnter);
    target->eventFilter(&empty, &fileDrop);
  });
  EXPECT_EQ(ErrorLog().size(), errors + 2);
  Sync();
  EXPECT_EQ(empty.GetPlayerControl()->GetState(), psEmpty);
  EXPECT_EQ(Control().GetCount(), count);
}

// Decks with a skin and settings of their own.
class PlayerDeckSkinTest : public PlayerDeckTest {
 protected:
  PlayerDeckSkinTest() {
    fSkinConfig =
        "[Player]\nPlayingColor=$0000FF\nTitleFontSize=14\n"
        "[PlaylistPlayer]\nPlayingColor=$00FF00\n"
        "[Player0_0]\nPlayingColor=$FF0000\nPlayingTitleFontSize=20\nPlayingTitleFontColor=$FFFFFF\n";
    fGUIConfig =
        "[Player0_0]\nTruncateTime=off\n[Player0_1]\nShowStartButton=off\nShowStopButton=off\nShowPauseButton=off\nShowCloseButton=off\n"
        "ShowPFLButton=off\nShowLoopButton=off\nShowHookButton=off\nShowFadeOutButton=off\nShowResetButton=off\n"
        "DisplayMode=Elapsed\nClickCommand=StartStop\n";
  }
};

// A deck with all eleven buttons, at widths a cartwall or a row of decks
// gives it.
class PlayerDeckAllButtonsTest : public PlayerDeckTest {
 protected:
  PlayerDeckAllButtonsTest() {
    fGUIConfig = "[Player0_0]\n";
    for (int b = 0; b < int(btnReset) + 1; ++b)
      fGUIConfig += "Show" + TEnum<TPlayerButton>::ToKey(TPlayerButton(b)) + "Button=on\n";
  }
};

// Every button shown is whole and is what a click at its middle reaches;
// where the bar is too narrow the least important ones are left out, Start
// and Stop last.
TEST_F(PlayerDeckAllButtonsTest, ButtonsThatDoNotFitAreLeftOutAndTheOthersStayWholeAndClickable) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  const int count = int(btnReset) + 1;
  for (int b = 0; b < count; ++b) ASSERT_NE(deck.Button(TPlayerButton(b)), nullptr) << b;
  const int size = deck.Button(btnStart)->height();
  ASSERT_GT(size, 0);
  for (int width : {120, 250, 319, 360, 480, 700}) {
    deck.resize(width, deck.OptimalHeight());
    ProcessEvents();
    QWidget* bar = deck.Button(btnStart)->parentWidget();
    std::vector<QRect> shown;
    std::vector<TPlayerButton> visible;
    for (int b = 0; b < count; ++b) {
      TALGraphicButton* button = deck.Button(TPlayerButton(b));
      if (!button->isVisibleTo(&deck)) continue;
      visible.push_back(TPlayerButton(b));
      EXPECT_TRUE(bar->rect().contains(button->geometry())) << width << " " << b;
      for (const QRect& other : shown) EXPECT_FALSE(other.intersects(button->geometry())) << width << " " << b;
      shown.push_back(button->geometry());
      const QPoint middle = button->mapTo(&deck, button->rect().center());
      QWidget* hit = deck.childAt(middle);
      EXPECT_TRUE(hit == button || button->isAncestorOf(hit)) << width << " " << b;
    }
    const int expected = std::min(count, bar->width() / size);
    EXPECT_EQ(int(visible.size()), expected) << width;
    // The shown ones are the most important ones.
    const std::vector<TPlayerButton>& order = DeckButtonImportance();
    for (int k = 0; k < expected; ++k)
      EXPECT_NE(std::find(visible.begin(), visible.end(), order[size_t(k)]), visible.end()) << width << " " << k;
  }
  KeepReferenceImage(deck.grab().toImage(), "player_deck_all_buttons_700");
  deck.resize(250, deck.OptimalHeight());
  ProcessEvents();
  KeepReferenceImage(deck.grab().toImage(), "player_deck_all_buttons_250");
}

TEST_F(PlayerDeckSkinTest, SkinSectionsGoFromGeneralToOneDeckAndAnEmptyButtonBarIsLeftOut) {
  TOrdinaryPlayerForm& first = MakeDeck();
  TOrdinaryPlayerForm& second = MakeDeck(1);
  EXPECT_EQ(first.GetStateColor(psPlaying), 0xFF0000);
  EXPECT_EQ(second.GetStateColor(psPlaying), 0x00FF00);
  EXPECT_EQ(first.GetFont(pfcTitle, psPlaying).Size, 20);
  EXPECT_EQ(first.GetFont(pfcTitle, psLoaded).Size, 14);
  EXPECT_EQ(second.GetFont(pfcTitle, psPlaying).Size, 14);
  EXPECT_EQ(second.GetDisplayMode(), dmElapsed);
  EXPECT_FALSE(second.ButtonPanel()->isVisible());
  EXPECT_EQ(first.OptimalHeight() - second.OptimalHeight(), first.ButtonPanel()->height() + 1);

  // Its click command: a click on the deck starts the player; with Shift
  // held a click on the time changes the display instead.
  LoadThroughDeck(second, Song("Clicked"));
  auto press = [&](QWidget* iWidget, QPointF iAt, Qt::KeyboardModifiers iModifiers) {
    QMouseEvent event(QEvent::MouseButtonPress, iAt, iWidget->mapToGlobal(iAt), Qt::LeftButton, Qt::LeftButton,
                      iModifiers);
    WithClockRunning([&] { QApplication::sendEvent(iWidget, &event); });
    Sync();
  };
  press(second.TitleLabel(), QPointF(2, 2), {});
  EXPECT_EQ(second.GetPlayerControl()->GetState(), psPlaying);
  Run(300, 50);
  Sync();
  second.TimerTick();
  second.StatusBox()->repaint();
  ASSERT_GE(second.TimeRect().right(), 0);
  press(second.StatusBox(), second.TimeRect().center(), Qt::ShiftModifier);
  EXPECT_EQ(second.GetDisplayMode(), dmBoth);
  EXPECT_EQ(second.GetPlayerControl()->GetState(), psPlaying);
}

// With the cue editors registered and the graphical cueing module loaded.
class PlayerDeckCueTest : public PlayerDeckTest {
 protected:
  PlayerDeckCueTest() { fWithCueing = true; }
};

TEST_F(PlayerDeckCueTest, PFLOpensTheCueEditorAndClosingItSwitchesPFLOff) {
  TOrdinaryPlayerForm& deck = MakeDeck();
  ASSERT_NE(deck.WaveformDisplay(), nullptr);
  EXPECT_TRUE(deck.WaveformPanel()->isVisible());
  LoadThroughDeck(deck, Song("Cue Me"));
  EXPECT_EQ(deck.WaveformDisplay()->GetItem().get(), deck.GetPlayerControl()->GetItem().get());
  Press(deck, btnPFL);
  ASSERT_TRUE(deck.GetPlayerControl()->GetPFL());
  TBaseCueEditorForm* editor = deck.CueEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(StdStr(editor->windowTitle()).rfind("PFL ", 0), 0u) << StdStr(editor->windowTitle());
  EXPECT_EQ(editor->GetItem().get(), deck.GetPlayerControl()->GetItem().get());
  // The operator closes it: PFL goes off, the editor goes, its height is kept.
  WithClockRunning([&] { editor->close(); });
  Sync();
  EXPECT_FALSE(deck.GetPlayerControl()->GetPFL());
  EXPECT_EQ(deck.CueEditor(), nullptr);
  EXPECT_GT(Inst()->GetConfig()->ReadInteger("preferences", "CueEditor", "Height", 0), 0);
}

TEST_F(PlayerDeckCueTest, ReferencePictureOfTwoDecksOnePlayingOneLoaded) {
  QWidget host;
  auto* layout = new QHBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  std::vector<TOrdinaryPlayerForm*> decks;
  for (int player : {0, 1}) {
    TOrdinaryPlayerForm* deck = TOrdinaryPlayerForm::Create(&host, TRef<IPlaybackControl>(&Control()),
                                                            Control().GetPlayer(player), Inst());
    deck->setWindowFlags(Qt::Widget);
    deck->setFixedSize(480, deck->OptimalHeight());
    layout->addWidget(deck);
    decks.push_back(deck);
  }
  host.show();
  ProcessEvents();
  TOrdinaryPlayerForm& playing = *decks[0];
  TOrdinaryPlayerForm& loaded = *decks[1];
  LoadThroughDeck(playing, Song("Morning Song", "The Band"));
  LoadThroughDeck(loaded, Song("Evening Song", "Another Band"));
  Press(playing, btnStart);
  Run(1500, 50);
  Sync();
  playing.TimerTick();
  loaded.TimerTick();
  ProcessEvents();
  EXPECT_EQ(playing.GetStatusText(), "ON AIR");
  EXPECT_EQ(StdStr(loaded.TitleLabel()->text()), "Evening Song");
  // The waveforms' peaks are read on the analyzer's worker.
  for (TOrdinaryPlayerForm* deck : decks) {
    ASSERT_NE(deck->WaveformDisplay(), nullptr);
    EXPECT_TRUE(ProcessEventsUntil([&] {
      deck->WaveformDisplay()->Refresh();
      return !deck->WaveformDisplay()->IncompleteData();
    }));
  }
  const QImage image = host.grab().toImage();
  EXPECT_EQ(image.width(), 2 * 480 + 4);
  KeepReferenceImage(image, "player_decks");
}

// Decks whose skin names an XML layout: the first deck's file lies in a
// folder below the configuration folder, the second's is given per test.
class PlayerDeckLayoutTest : public PlayerDeckTest {
 protected:
  PlayerDeckLayoutTest() {
    fSkinConfig = "[Player0_0]\nXMLLayout=layouts/deck.xml\n[Player0_1]\nXMLLayout=second.xml\n";
  }
  void WriteLayout(const std::string& iName, const std::string& iXML) {
    std::filesystem::create_directories(fixture.Path("config/layouts"));
    WriteFileBytes(fixture.Path("config/" + iName), iXML);
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> result;
    TRef<ILogEntryList> entries = Inst()->GetLogger()->GetEntries();
    TReadScope<IBaseList> read(entries.get());
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == lcWarning) result.push_back(entries->GetItem(i)->GetMessage());
    return result;
  }
  // Where iControl lies in the deck's main panel.
  static QRect InMain(TOrdinaryPlayerForm& iDeck, QWidget* iControl) {
    return QRect(iControl->mapTo(iDeck.MainPanel(), QPoint(0, 0)), iControl->size());
  }
};

TEST_F(PlayerDeckLayoutTest, TheLayoutMovesTitleTimeAndButtonsAndStacksThemInFileOrder) {
  WriteLayout("layouts/deck.xml",
              "<Deck Height='120'>"
              "<Container Align='Top' Height='30' Margin='4' MarginLeft='0'><Object Name='Title' Align='Client'/></Container>"
              "<Container Align='Right' Width='80'>"
              "<Object Name='StartButton' Align='Right' Width='30'/><Object Name='StopButton' Align='Right' Width='30'/>"
              "</Container>"
              "<Object Name='Time' Left='10' Top='40' Width='120' Height='40'/>"
              "<Object Name='PauseButton' Left='100' Top='50' Width='30' Height='30'/>"
              "<Object Name='NextButton' Align='Left'/>"
              "<Unknown><Object Name='Artist'/></Unknown>"
              "</Deck>");
  const std::filesystem::path before = std::filesystem::current_path();
  TOrdinaryPlayerForm& deck = MakeDeck();
  EXPECT_EQ(std::filesystem::current_path(), before);
  ASSERT_TRUE(deck.HasXMLLayout()) << (Warnings().empty() ? "" : Warnings().back());
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(deck.OptimalHeight(), 120);
  deck.resize(319, 120);
  ProcessEvents();
  const int width = deck.MainPanel()->width();
  ASSERT_EQ(deck.LayoutContainers().size(), 2u);
  QWidget* top = deck.LayoutContainers()[0];
  QWidget* right = deck.LayoutContainers()[1];
  EXPECT_EQ(GetControlMargins(top), (TLayoutMargins{0, 4, 4, 4}));
  EXPECT_EQ(InMain(deck, top), QRect(0, 4, width - 4, 30));
  EXPECT_EQ(InMain(deck, deck.TitleLabel()), QRect(0, 4, width - 4, 30));
  EXPECT_EQ(InMain(deck, right), QRect(width - 80, 38, 80, deck.MainPanel()->height() - 38));
  // The Stop button is at the right edge, the Start button to its left.
  EXPECT_EQ(InMain(deck, deck.Button(btnStop)).left(), width - 30);
  EXPECT_EQ(InMain(deck, deck.Button(btnStart)).left(), width - 60);
  EXPECT_EQ(InMain(deck, deck.TimeLabel()), QRect(10, 40, 120, 40));
  EXPECT_EQ(InMain(deck, deck.Button(btnPause)), QRect(100, 50, 30, 30));
  // The Pause button comes later in the file: it lies above the time.
  EXPECT_EQ(deck.MainPanel()->childAt(110, 60), deck.Button(btnPause));
  EXPECT_EQ(deck.MainPanel()->childAt(20, 60), deck.TimeLabel());
  // Everything the file does not place is hidden, the built-in bar too.
  for (QWidget* hidden : std::initializer_list<QWidget*>{deck.ArtistLabel(), deck.StatusBox(), deck.ProgressBar(),
                                                         deck.ButtonPanel(), deck.Button(btnClose), deck.VolumeSlider()})
    EXPECT_FALSE(hidden->isVisible());
  EXPECT_EQ(deck.Button(btnNext), nullptr);
  EXPECT_TRUE(deck.TimeLabel()->isVisible());
  // Options no longer bring back what the layout left out.
  deck.SetOptions(deck.GetOptions() + TPlayerOptions{poVolumeSlider});
  EXPECT_FALSE(deck.VolumeSlider()->isVisible());
  deck.SetProgressBarOptions(deck.GetProgressBarOptions() - TProgressBarOptions{pboEnabled});
  deck.SetProgressBarOptions(deck.GetProgressBarOptions() + TProgressBarOptions{pboEnabled});
  EXPECT_FALSE(deck.ProgressBar()->isVisible());

  // A click on the time label switches the time display.
  LoadThroughDeck(deck, Song("Layout Song"));
  EXPECT_EQ(StdStr(deck.TitleLabel()->text()), "Layout Song");
  const TPlayerDisplayMode mode = deck.GetDisplayMode();
  QTest::mouseClick(deck.TimeLabel(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_NE(deck.GetDisplayMode(), mode);
  EXPECT_EQ(deck.GetPlayerControl()->GetState(), psLoaded);

  deck.setWindowFlags(Qt::Widget);
  KeepReferenceImage(deck.grab().toImage(), "player_deck_xml_layout");
}

TEST_F(PlayerDeckLayoutTest, AFileThatCannotBeUsedIsLoggedAndTheDeckKeepsItsOwnArrangement) {
  TOrdinaryPlayerForm& plain = MakeDeck();  // no layouts/deck.xml written: missing
  struct TCase {
    const char* Name;
    std::string XML;
  };
  for (const TCase& c : std::initializer_list<TCase>{{"missing", ""},
                                                     {"malformed", "<Deck><Object Name='Title'></Deck>"},
                                                     {"negative margin", "<Deck><Object Name='Title' MarginTop='-2'/></Deck>"}}) {
    if (!c.XML.empty()) WriteLayout("second.xml", c.XML);
    const size_t warnings = Warnings().size();
    TOrdinaryPlayerForm& deck = MakeDeck(1);
    EXPECT_FALSE(deck.HasXMLLayout()) << c.Name;
    ASSERT_EQ(Warnings().size(), warnings + 1) << c.Name;
    EXPECT_EQ(Warnings().back().rfind("Error loading XML layout for Player0_1: ", 0), 0u) << Warnings().back();
    EXPECT_TRUE(deck.ButtonPanel()->isVisible()) << c.Name;
    EXPECT_TRUE(deck.ArtistLabel()->isVisible()) << c.Name;
    EXPECT_EQ(deck.OptimalHeight(), plain.OptimalHeight()) << c.Name;
  }
  EXPECT_NE(Warnings().front().find("layouts/deck.xml"), std::string::npos) << Warnings().front();
  // A relative name lies in the configuration folder, whatever the working directory is.
  EXPECT_EQ(plain.ResolveXMLLayoutFile("../skins/a.xml"), (fixture.Path("skins/a.xml")).lexically_normal().string());
  EXPECT_EQ(plain.ResolveXMLLayoutFile("/abs/a.xml"), "/abs/a.xml");
}

}  // namespace
}  // namespace tessaron::test
