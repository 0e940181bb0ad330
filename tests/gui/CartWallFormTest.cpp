// The cartwall window against a real cartwall on the no-audio device and
// the virtual clock: the grid of cart buttons in pixels, a click that starts
// a cart and a second one that stops or pauses it as the click command
// says, cart sets from files and favourites, the default set at start, the
// toolbar and the window's commands, the stack editor filled by drops, and
// a reference picture of a wall with one playing cart.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>

#include "GUITestSupport.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/CartStackEditor.h"
#include "playoutwindow/CartWallForm.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Logger.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/CartSetFile.h"
#include "playout/CartWallControl.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {
namespace {

class CartWallFormTest : public PlayoutFixture {
 protected:
  void SetUp() override {
    fixture.WriteConfig("gui", GUIConfig());
    PlayoutFixture::SetUp();
  }
  std::string ConfigText() override { return WallConfig(); }
  virtual std::string WallConfig() { return "[Cartwall]\nPlayerCountX=3\nPlayerCountY=1\n"; }
  virtual std::string GUIConfig() { return "[Cartwall]\nClickCommand=StartStop\n"; }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemModelClasses(factory);
      return factory;
    };
  }
  void TearDown() override {
    SetFileDialogRunner(nullptr);
    delete fForm;
    fForm = nullptr;
    ProcessEvents();
    Timed([&] { fWall = nullptr; });
    PlayoutFixture::TearDown();
  }

  TCartWallControl& Wall() {
    if (!fWall) fWall = CreateObject<TCartWallControl>(Inst());
    return *fWall;
  }
  TCartWallForm& Form(bool iStandalone = true) {
    if (!fForm) {
      fForm = TCartWallForm::Create(nullptr, iStandalone, TRef<ICartWallControl>(&Wall()), Inst());
      fForm->ResizeHorizontally();
      fForm->ResizeVertically();
      fForm->show();
      ProcessEvents();
    }
    return *fForm;
  }
  ICartPlayerControl& Cart(int i) { return *Wall().GetPlayer(i); }

  void Sync() {
    Settle();
    ProcessEvents();
    Settle();
    ProcessEvents();
  }
  void WaitLoaded(ICartPlayerControl& iCart) {
    for (int i = 0; i < 1000; ++i) {
      Settle();
      const TPlayerState state = iCart.GetState();
      if (state != psLoading && !(state == psEmpty && iCart.GetStack()->GetCount() > 0)) break;
      Advance(10);
    }
    Sync();
  }
  void Fill(int iCart, std::initializer_list<TRef<IPlaylistItem>> iItems) {
    for (const auto& item : iItems) Cart(iCart).GetStack()->Add(TRef<IInterface>(item));
    WaitLoaded(Cart(iCart));
  }
  void Run(uint64_t iMilliseconds) {
    for (uint64_t t = 0; t < iMilliseconds; t += 10) Advance(10);
    Sync();
  }
  // A left click on the cart's status box, handled while time moves on.
  void Click(int iCart) {
    TDeckPaintBox* box = Form().Player(iCart)->StatusBox();
    RunWithTimeMoving(*fClock, [&] { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(20, 10)); }, 20);
    Sync();
  }
  std::string Time(int iCart) {
    Form().Player(iCart)->TimerTick();
    return StdStr(Form().Player(iCart)->TimeLabel()->text());
  }
  std::string Title(int iCart) {
    TRef<IPlaylistItem> item = Cart(iCart).GetItem();
    return item ? item->GetTitle() : "";
  }
  std::vector<std::string> Logged(TLogCategory iCategory) {
    std::vector<std::string> result;
    TRef<ILogEntryList> entries = Inst()->GetLogger()->GetEntries();
    TReadScope<IBaseList> read(entries.get());
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      if (entries->GetItem(i)->GetCategory() == iCategory) result.push_back(entries->GetItem(i)->GetMessage());
    return result;
  }
  // A set file with one titled item in each of the first carts.
  std::string WriteSet(const std::string& iName, std::initializer_list<std::string> iTitles) {
    const std::string path = (fDir.Path() / iName).string();
    TRef<TCartWallControl> scratch = CreateObject<TCartWallControl>(Inst());
    int i = 0;
    for (const std::string& title : iTitles) scratch->GetPlayer(i++)->GetStack()->Add(TRef<IInterface>(Item(title, 3)));
    Settle();
    SaveCartSetFile(TRef<ICartWallControl>(scratch.get()), path);
    Timed([&] { scratch = nullptr; });
    return path;
  }
  void Command(const std::string& iText) {
    Inst()->GetRemoteController()->ExecuteCommand(iText);
    Sync();
  }

  TRef<TCartWallControl> fWall;
  TCartWallForm* fForm = nullptr;
};

TEST_F(CartWallFormTest, AThreeByOneWallIs750PixelsWideWithItsButtonsCaptionsAndTimesInPlace) {
  TCartWallForm& form = Form();
  ASSERT_EQ(form.PlayerCount(), 3);
  EXPECT_EQ(form.width(), 750);
  // Without favourites only the 24-pixel toolbar sits above the grid.
  EXPECT_TRUE(form.TopPanel()->isVisible());
  EXPECT_FALSE(form.FavoritesTabs()->isVisible());
  EXPECT_EQ(form.height(), form.Player(0)->OptimalHeight() + 24);
  // Equal columns with one pixel of margin towards each neighbour.
  const int h = form.PlayersPanel()->height();
  EXPECT_EQ(form.Player(0)->geometry(), QRect(0, 0, 249, h));
  EXPECT_EQ(form.Player(1)->geometry(), QRect(251, 0, 248, h));
  EXPECT_EQ(form.Player(2)->geometry(), QRect(501, 0, 249, h));
  EXPECT_EQ(form.PlayersPanel()->mapTo(&form, QPoint(0, 0)), QPoint(0, 24));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(form.Player(i)->isWindow()) << i;

  Fill(0, {Item("Jingle", 5)});
  ASSERT_EQ(Cart(0).GetState(), psLoaded);
  EXPECT_EQ(StdStr(form.Player(0)->TitleLabel()->text()), "Jingle");
  EXPECT_EQ(Time(0), "-0:05");
  // The caption (the cart's number) is painted at the left of the status
  // box, the time flush right, 4 pixels from the edge.
  TBasePlayerForm& deck = *form.Player(0);
  const QImage status = deck.StatusBox()->grab().toImage();
  const QColor background = status.pixelColor(status.width() / 2, 1);
  int leftmost = status.width();
  for (int x = 0; x < status.width() && leftmost == status.width(); ++x)
    for (int y = 0; y < status.height(); ++y)
      if (status.pixelColor(x, y) != background) {
        leftmost = x;
        break;
      }
  EXPECT_GE(leftmost, 2);
  EXPECT_LE(leftmost, 5);
  EXPECT_EQ(deck.TimeRect().right(), deck.StatusBox()->width() - 5);
  const int timeWidth = QFontMetrics(ToQFont(TFont{"Arial", 16, {}, 0})).horizontalAdvance("-0:05");
  EXPECT_EQ(deck.TimeRect().left(), deck.StatusBox()->width() - 4 - timeWidth);

  // A click starts the cart: its remaining time falls.
  Click(0);
  ASSERT_EQ(Cart(0).GetState(), psPlaying);
  EXPECT_EQ(deck.GetStatusText(), "ON AIR");
  Run(1100);
  EXPECT_EQ(Time(0), "-0:03");
  Run(1000);
  EXPECT_EQ(Time(0), "-0:02");
  // The second click stops it and the cart is ready again from the start;
  // a third starts it again.
  Click(0);
  EXPECT_EQ(Cart(0).GetState(), psLoaded);
  EXPECT_EQ(Time(0), "-0:05");
  Click(0);
  EXPECT_EQ(Cart(0).GetState(), psPlaying);
  // Carts without items stay as they are.
  EXPECT_EQ(Cart(1).GetState(), psEmpty);
}

// A wall squeezed below its carts' height (a laptop's screen gives it two
// thirds of it) still shows each playing cart's number, "ON AIR" and
// remaining time whole: smaller, never cut at the top.
TEST_F(CartWallFormTest, ASqueezedWallShowsTheCartsNumberStateAndTimeWhole) {
  TCartWallForm& form = Form();
  Fill(0, {Item("Jingle", 5)});
  Click(0);
  ASSERT_EQ(Cart(0).GetState(), psPlaying);
  TBasePlayerForm& cart = *form.Player(0);
  int full = 0;
  for (int share : {3, 2}) {
    form.resize(form.width(), 24 + cart.OptimalHeight() * share / 3);
    ProcessEvents();
    cart.TimerTick();
    const QImage status = cart.StatusBox()->grab().toImage();
    ASSERT_GT(status.height(), 0) << share;
    // Squeezed, the box is lower than the texts at their own sizes need.
    if (share == 3) full = status.height();
    if (share == 2) { EXPECT_LT(status.height(), full); }
    EXPECT_GE(cart.TimeRect().top(), 0) << share;
    EXPECT_EQ(cart.TimeRect().right(), cart.StatusBox()->width() - 5) << share;
    // Nothing painted in the top row: no text runs over the box's top.
    const QColor background = status.pixelColor(status.width() / 2, 0);
    int touching = 0;
    for (int x = 0; x < status.width(); ++x)
      if (status.pixelColor(x, 0) != background) ++touching;
    EXPECT_EQ(touching, 0) << share;
    // The number, the state and the time are there.
    int inked = 0;
    for (int y = 0; y < status.height(); ++y)
      for (int x = 0; x < status.width(); ++x)
        if (status.pixelColor(x, y) != background) ++inked;
    EXPECT_GT(inked, 100) << share;
    if (share == 2) KeepReferenceImage(cart.grab().toImage(), "CartSqueezedToTwoThirds");
  }
}

// The wall's toolbar shows a picture beside each caption.
TEST_F(CartWallFormTest, TheToolbarButtonsShowPicturesBesideTheirCaptions) {
  TCartWallForm& form = Form();
  auto* bar = form.TopPanel()->findChild<QToolBar*>();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  std::vector<std::string> captions;
  std::vector<QImage> pictures;
  for (QAction* action : bar->actions()) {
    if (action->isSeparator()) continue;
    captions.push_back(StdStr(action->text()));
    EXPECT_FALSE(action->icon().isNull()) << captions.back();
    pictures.push_back(action->icon().pixmap(16, 16).toImage());
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Load set", "Save set", "Close all", "PFL mode"}));
  for (size_t i = 0; i < pictures.size(); ++i)
    for (size_t j = i + 1; j < pictures.size(); ++j)
      EXPECT_NE(pictures[i], pictures[j]) << captions[i] << " / " << captions[j];
  KeepReferenceImage(form.grab().toImage(), "CartWallToolbar");
}

class CartWallPauseClickTest : public CartWallFormTest {
 protected:
  std::string GUIConfig() override { return "[Cartwall]\nClickCommand=StartPause\n"; }
};

TEST_F(CartWallPauseClickTest, WithStartPauseTheSecondClickPausesAndTheThirdGoesOn) {
  Form();
  Fill(1, {Item("Bed", 5)});
  Click(1);
  ASSERT_EQ(Cart(1).GetState(), psPlaying);
  Run(1100);
  Click(1);
  EXPECT_EQ(Cart(1).GetState(), psPaused);
  EXPECT_EQ(Time(1), "-0:03");
  Click(1);
  EXPECT_EQ(Cart(1).GetState(), psPlaying);
  Run(1000);
  EXPECT_EQ(Time(1), "-0:02");
}

TEST_F(CartWallFormTest, PFLModeColoursWaitingCartsAndFollowsTheWall) {
  TCartWallForm& form = Form();
  Fill(0, {Item("One", 3)});
  EXPECT_NE(form.Player(0)->GetShownPanelColor(), form.Player(0)->GetPFLModeColor());
  form.PFLAction()->trigger();
  Sync();
  EXPECT_TRUE(Wall().GetPFLMode());
  EXPECT_EQ(form.Player(0)->GetShownPanelColor(), TColor(0x00FFFF));
  // The empty cart keeps its colour; the command turns the mode off again
  // and the toolbar button follows.
  EXPECT_NE(form.Player(1)->GetShownPanelColor(), TColor(0x00FFFF));
  Command("CARTWALL PFL OFF");
  EXPECT_FALSE(form.PFLAction()->isChecked());
  EXPECT_NE(form.Player(0)->GetShownPanelColor(), TColor(0x00FFFF));
}

TEST_F(CartWallFormTest, TheVolumeCommandTakesBothDecimalMarksAndTheSlidersFollow) {
  TCartWallForm& form = Form();
  for (const char* text : {"CARTWALL VOLUME -6,5", "CARTWALL VOLUME -6.5"}) {
    Command("CARTWALL VOLUME 0");
    ASSERT_FLOAT_EQ(Cart(2).GetVolume(), 0.0f);
    const int full = form.Player(2)->VolumeSlider()->value();
    Command(text);
    EXPECT_FLOAT_EQ(Cart(2).GetVolume(), -6.5f) << text;
    EXPECT_GT(form.Player(2)->VolumeSlider()->value(), full) << text;
  }
}

TEST_F(CartWallFormTest, ACartSetFileFillsTheWallAndCloseAllEmptiesIt) {
  // The sets are written by walls of their own before this test's wall
  // exists (a wall's device nodes are the same for every wall).
  const std::string set = WriteSet("morning.qxc", {"Intro", "Station ID", "Outro"});
  const std::string other = WriteSet("evening.qxc", {"Evening"});
  TCartWallForm& form = Form();
  form.LoadSet(set);
  WaitLoaded(Cart(2));
  EXPECT_EQ(Title(0), "Intro");
  EXPECT_EQ(Title(1), "Station ID");
  EXPECT_EQ(Title(2), "Outro");
  EXPECT_EQ(StdStr(form.Player(1)->TitleLabel()->text()), "Station ID");
  // "Load set" through the dialog (the remembered folder, the set filter).
  TFileDialogRequest asked;
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked = iRequest;
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {other};
    return answer;
  });
  form.LoadAction()->trigger();
  WaitLoaded(Cart(0));
  EXPECT_EQ(asked.Title, "Load cart set");
  EXPECT_EQ(asked.Filter, "Vantor PELLADO Cart Set (*.qxc)|*.qxc");
  EXPECT_EQ(Title(0), "Evening");
  EXPECT_EQ(Cart(1).GetState(), psEmpty);
  // "Save set" writes what the wall holds.
  const std::string saved = (fDir.Path() / "saved.qxc").string();
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    asked = iRequest;
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {saved};
    return answer;
  });
  form.SaveAction()->trigger();
  EXPECT_TRUE(asked.Save);
  EXPECT_EQ(asked.DefaultExtension, ".qxc");
  ASSERT_TRUE(std::filesystem::exists(saved));
  form.ClearAction()->trigger();
  Sync();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Cart(i).GetState(), psEmpty) << i;
  form.LoadSet(saved);
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(0), "Evening");
  // A set that does not read leaves the wall as it was.
  std::ofstream(fDir.Path() / "broken.qxc") << "<TessaronCartwall><CartWall><CartSlot>";
  EXPECT_THROW(form.LoadSet((fDir.Path() / "broken.qxc").string()), std::exception);
  EXPECT_EQ(Title(0), "Evening");
}

class CartWallDefaultSetTest : public CartWallFormTest {
 protected:
  std::string WallConfig() override {
    return CartWallFormTest::WallConfig() + "DefaultSet=" + (fDir.Path() / "missing.qxc").string() + "\n";
  }
};

TEST_F(CartWallDefaultSetTest, AMissingDefaultSetIsLoggedAndTheWallStaysUsable) {
  TCartWallForm& form = Form();
  form.LoadDefaultSet();
  Sync();
  const std::vector<std::string> errors = Logged(lcError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Error loading cart set"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("missing.qxc"), std::string::npos) << errors[0];
  Fill(0, {Item("Still there", 3)});
  Click(0);
  EXPECT_EQ(Cart(0).GetState(), psPlaying);
}

class CartWallFavoritesTest : public CartWallFormTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fDir.Path() / "sets");
    CartWallFormTest::SetUp();
  }
  std::string GUIConfig() override {
    return "[Cartwall]\nFavoritesButtons=on\nFavoritesDropDown=on\n[Cartwall Favorites]\nItem0=" +
           (fDir.Path() / "sets").string() + "\nItem1=" + (fDir.Path() / "late.qxc").string() + "\n";
  }
};

TEST_F(CartWallFavoritesTest, FavouritesComeInTheirOrderAndTabsDropDownButtonsAndCommandsLoadThem) {
  WriteSet("sets/b.qxc", {"B"});
  WriteSet("sets/a.qxc", {"A"});
  std::ofstream(fDir.Path() / "sets" / "c.txt") << "not a set";
  WriteSet("late.qxc", {"Late"});
  TCartWallForm& form = Form();
  ASSERT_EQ(form.Favorites().size(), 3u);
  EXPECT_EQ(form.Favorites()[0], (fDir.Path() / "sets" / "a.qxc").string());
  EXPECT_EQ(form.Favorites()[1], (fDir.Path() / "sets" / "b.qxc").string());
  EXPECT_EQ(form.Favorites()[2], (fDir.Path() / "late.qxc").string());
  ASSERT_EQ(form.FavoritesTabs()->Count(), 3);
  EXPECT_EQ(StdStr(form.FavoritesTabs()->Tab(0)->text()), "a");
  EXPECT_EQ(StdStr(form.FavoritesDropDown()->itemText(2)), "late");
  EXPECT_TRUE(form.FavoritesTabs()->isVisible());
  EXPECT_TRUE(form.FavoritesDropDown()->isVisible());
  EXPECT_TRUE(form.FavoritesButtons()->isVisible());
  // The buttons widen the window; tabs and toolbar add to its height.
  EXPECT_EQ(form.width(), 750 + 173);
  EXPECT_EQ(form.height(), form.Player(0)->OptimalHeight() + 24 + form.FavoritesTabs()->height());
  EXPECT_EQ(form.FavoriteIndex(), -1);

  // A click on a tab loads its set and selects the drop-down entry.
  QTest::mouseClick(form.FavoritesTabs()->Tab(1), Qt::LeftButton);
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(0), "B");
  EXPECT_EQ(form.FavoritesDropDown()->currentIndex(), 1);
  // A favourites button selects the tab with its index.
  auto buttons = form.FavoritesButtons()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 3);
  QTest::mouseClick(buttons[2], Qt::LeftButton);
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(0), "Late");
  EXPECT_EQ(form.FavoriteIndex(), 2);
  // After the last comes the first; before the first the last.
  Command("CARTWALL NEXT SET");
  WaitLoaded(Cart(0));
  EXPECT_EQ(form.FavoriteIndex(), 0);
  EXPECT_EQ(Title(0), "A");
  Command("CARTWALL PREVIOUS SET");
  WaitLoaded(Cart(0));
  EXPECT_EQ(form.FavoriteIndex(), 2);
  EXPECT_EQ(Title(0), "Late");
  // Loading a set by command or closing all clears the selection.
  Command("CARTWALL LOAD SET " + (fDir.Path() / "sets" / "b.qxc").string());
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(0), "B");
  EXPECT_EQ(form.FavoriteIndex(), -1);
  Command("CARTWALL PREVIOUS SET");
  WaitLoaded(Cart(0));
  EXPECT_EQ(form.FavoriteIndex(), 2);
  Command("CARTWALL CLOSE ALL");
  EXPECT_EQ(form.FavoriteIndex(), -1);
  EXPECT_EQ(Cart(0).GetState(), psEmpty);
  // A set named by a command that does not exist is logged; nothing changes.
  Command("CARTWALL LOAD SET " + (fDir.Path() / "nowhere.qxc").string());
  EXPECT_EQ(Logged(lcError).size(), 1u);
}

class CartWallDropDownOnlyTest : public CartWallFavoritesTest {
 protected:
  std::string GUIConfig() override {
    return "[Cartwall]\nFavoritesTabs=off\nFavoritesDropDown=on\n[Cartwall Favorites]\nItem0=" +
           (fDir.Path() / "late.qxc").string() + "\n";
  }
};

TEST_F(CartWallDropDownOnlyTest, WithTabsOffAndTheDropDownOnOnlyTheDropDownShows) {
  WriteSet("late.qxc", {"Late"});
  TCartWallForm& form = Form();
  EXPECT_TRUE(form.FavoritesDropDown()->isVisible());
  EXPECT_FALSE(form.FavoritesTabs()->isVisible());
  EXPECT_FALSE(form.FavoritesButtons()->isVisible());
  EXPECT_EQ(form.height(), form.Player(0)->OptimalHeight() + 24);
  form.FavoritesDropDown()->activated(0);
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(0), "Late");
}

TEST_F(CartWallFormTest, ShowAndHideCommandsAndTheirBroadcasts) {
  TCartWallForm& form = Form();
  TMessageLog log;
  TDefaultMessageQueue queue(Inst(), "Watcher");
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    if (m->GetMessageType().rfind("CARTWALL_", 0) == 0 && m->GetMessageType().find("PLAYER") == std::string::npos)
      log.Add(m);
  });
  Inst()->GetMessageDispatcher()->SetCatchAll(queue.GetHandle(), true);
  Command("CARTWALL HIDE");
  EXPECT_FALSE(form.isVisible());
  Command("CARTWALL SHOW/HIDE");
  EXPECT_TRUE(form.isVisible());
  Command("CARTWALL SHOW/HIDE");
  EXPECT_FALSE(form.isVisible());
  Command("CARTWALL SHOW");
  EXPECT_TRUE(form.isVisible());
  Sync();
  Inst()->GetMessageDispatcher()->SetCatchAll(queue.GetHandle(), false);
  EXPECT_EQ(log.Types(), (std::vector<std::string>{"CARTWALL_HIDE", "CARTWALL_SHOW", "CARTWALL_HIDE", "CARTWALL_SHOW"}));
}

TEST_F(CartWallFormTest, TheStackPositionAndTriggersShowInTheStatusAndTheContextMenuSetsThem) {
  TCartWallForm& form = Form();
  Fill(0, {Item("First", 3), Item("Second", 3)});
  TCartPlayerForm& deck = *form.Player(0);
  EXPECT_EQ(deck.GetStatusText(), "[1/2] ");
  EXPECT_TRUE(deck.GetEnabledButtons().Contains(btnNext));
  EXPECT_TRUE(deck.GetEnabledButtons().Contains(btnPrevious));
  RunWithTimeMoving(*fClock, [&] { deck.ExecuteButton(btnNext); }, 20);
  WaitLoaded(Cart(0));
  EXPECT_EQ(Title(0), "Second");
  // The context menu: a START trigger on cart 3.
  deck.UpdatePopupMenu();
  ASSERT_EQ(deck.StartTriggerMenu()->actions().size(), 3);
  EXPECT_EQ(StdStr(deck.StartTriggerMenu()->actions()[2]->text()), "START 3");
  EXPECT_FALSE(deck.TriggerMenu()->menuAction()->isChecked());
  deck.StartTriggerMenu()->actions()[2]->trigger();
  Sync();
  EXPECT_TRUE(Cart(0).GetStartTrigger(2));
  EXPECT_EQ(deck.GetStatusText(), "[2/2] TRIGGER");
  deck.UpdatePopupMenu();
  EXPECT_TRUE(deck.StartTriggerMenu()->actions()[2]->isChecked());
  EXPECT_TRUE(deck.StartTriggerMenu()->menuAction()->isChecked());
  EXPECT_TRUE(deck.TriggerMenu()->menuAction()->isChecked());
  EXPECT_FALSE(deck.OpenFilesMenuItem()->isEnabled());
  // "Close" empties the cart.
  RunWithTimeMoving(*fClock, [&] { deck.CloseMenuItem()->trigger(); }, 20);
  Sync();
  EXPECT_EQ(Cart(0).GetState(), psEmpty);
  EXPECT_EQ(Cart(0).GetStack()->GetCount(), 0);
  // "Open Files..." puts the chosen file in the empty cart.
  Item("Opened", 2);
  SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
    EXPECT_EQ(iRequest.Title, "Open files");
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {(fDir.Path() / "Opened.wav").string()};
    return answer;
  });
  deck.UpdatePopupMenu();
  EXPECT_TRUE(deck.OpenFilesMenuItem()->isEnabled());
  RunWithTimeMoving(*fClock, [&] { deck.OpenFilesMenuItem()->trigger(); }, 20);
  WaitLoaded(Cart(0));
  ASSERT_EQ(Cart(0).GetState(), psLoaded);
  EXPECT_EQ(Supports<IFilePlaylistItem>(Cart(0).GetItem())->GetFilename(), (fDir.Path() / "Opened.wav").string());
}

// A drag of the program's own that offers a playlist.
class TCartTestDragSource : public QObject, public IPersistentListDragSource {
 public:
  explicit TCartTestDragSource(TRef<IPlaylist> iPlaylist) : fPlaylist(std::move(iPlaylist)) {}
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  TRef<IPersistentList> GetDragData(const TGUID&) override { return Supports<IPersistentList>(fPlaylist); }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

 private:
  TRef<IPlaylist> fPlaylist;
};

TEST_F(CartWallFormTest, ItemsDraggedIntoTheStackEditorPlayOneAfterAnotherOnThatCart) {
  TCartWallForm& form = Form();
  TCartPlayerForm& deck = *form.Player(1);
  // No editor is made before it is asked for.
  EXPECT_EQ(deck.EditForm(), nullptr);
  deck.UpdatePopupMenu();
  EXPECT_FALSE(deck.EditStackMenuItem()->isChecked());
  deck.EditStackMenuItem()->trigger();
  ProcessEvents();
  ASSERT_NE(deck.EditForm(), nullptr);
  TEditCartStackForm& editor = *deck.EditForm();
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(StdStr(editor.windowTitle()), "Cart Stack 2");
  EXPECT_EQ(editor.size(), QSize(317, 483));
  deck.UpdatePopupMenu();
  EXPECT_TRUE(deck.EditStackMenuItem()->isChecked());

  // Two items dragged from another list onto the empty cart's stack.
  TRef<IPlaylist> source = CreatePlaylist(Inst());
  source->Add(TRef<IInterface>(Item("Part One", 2)));
  source->Add(TRef<IInterface>(Item("Part Two", 2)));
  TTextPlaylistTreeView sourceView(nullptr, "", Inst());
  sourceView.SetList(TRef<IBaseList>(source.get()));
  ProcessEvents();
  sourceView.selectAll();
  std::unique_ptr<QMimeData> data(sourceView.CreateDragMimeData());
  TCartStackTreeView& view = *editor.TreeView();
  ASSERT_TRUE(view.CanDrop(data.get(), &sourceView, -1));
  RunWithTimeMoving(*fClock, [&] { ASSERT_TRUE(view.Drop(data.get(), &sourceView, -1, TDropMode::Below, {})); }, 20);
  WaitLoaded(Cart(1));
  ASSERT_EQ(Cart(1).GetStack()->GetCount(), 2);
  EXPECT_EQ(Title(1), "Part One");
  EXPECT_EQ(Cart(1).GetStackIndex(), 0);
  ProcessEvents();
  ASSERT_EQ(view.Model().NodeCount(), 2);
  auto bold = [&](int iRow) {
    return view.Model().data(view.Model().index(iRow, TTextPlaylistTreeView::colTitle), Qt::FontRole).value<QFont>().bold();
  };
  EXPECT_TRUE(bold(0));
  EXPECT_FALSE(bold(1));
  EXPECT_TRUE(view.isColumnHidden(TTextPlaylistTreeView::colTime));
  // The editor's narrow window shows the titles, the loaded one in bold, whole.
  EXPECT_EQ(CutOffTexts(&view), std::vector<std::string>{});
  EXPECT_GE(view.columnWidth(TTextPlaylistTreeView::colTitle), 80);
  KeepReferenceImage(editor.grab().toImage(), "cart_stack_editor");

  // The first plays; at its end the cart holds the second, in bold now.
  Click(1);
  ASSERT_EQ(Cart(1).GetState(), psPlaying);
  EXPECT_EQ(Title(1), "Part One");
  Run(2500);
  WaitLoaded(Cart(1));
  EXPECT_EQ(Title(1), "Part Two");
  EXPECT_EQ(deck.GetStatusText(), "[2/2] ");
  ProcessEvents();
  EXPECT_FALSE(bold(0));
  EXPECT_TRUE(bold(1));
  Click(1);
  EXPECT_EQ(Cart(1).GetState(), psPlaying);
  EXPECT_EQ(Title(1), "Part Two");

  // A command item is refused by the stack.
  TRef<IPlaylist> commands = CreatePlaylist(Inst());
  commands->Add(TRef<IInterface>(CreatePlaylistItemByClassID(Inst(), "Command")));
  TCartTestDragSource commandSource(commands);
  form.Player(2)->LoadItem(Item("Keep", 2));
  WaitLoaded(Cart(2));
  TModalDriver driver([&](QWidget* iModal) {
    EXPECT_EQ(MessageOf(iModal), "Error loading player: Item is not playable.");
    PressMessageButton(iModal, 0);
  });
  EXPECT_TRUE(form.Player(2)->DropFrom(&commandSource, {}));
  EXPECT_EQ(driver.Count(), 1);
  EXPECT_EQ(Title(2), "Keep");

  // The editor only hides when closed.
  editor.close();
  ProcessEvents();
  EXPECT_FALSE(editor.isVisible());
  EXPECT_EQ(deck.EditForm(), &editor);
}

TEST_F(CartWallFormTest, AWallWithOnePlayingCartIsKeptAsAReferencePicture) {
  TCartWallForm& form = Form();
  Fill(0, {Item("Station ID", 6)});
  Fill(2, {Item("News Bed", 30)});
  Click(0);
  Run(1500);
  for (int i = 0; i < 3; ++i) form.Player(i)->TimerTick();
  ProcessEvents();
  const QImage image = form.grab().toImage();
  ASSERT_EQ(image.width(), 750);
  // The playing cart wears its player colour, the loaded one does not.
  EXPECT_EQ(form.Player(0)->GetShownPanelColor(), Cart(0).GetColor());
  EXPECT_NE(form.Player(2)->GetShownPanelColor(), Cart(0).GetColor());
  KeepReferenceImage(image, "cartwall_one_playing");
}

// The main window's cartwall: the engine's wall in a window of its own or
// embedded in a stand-in for the main window.
class CartWallHostTest : public CartWallFormTest {
 protected:
  void TearDown() override {
    fHost.reset();
    ProcessEvents();
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    CartWallFormTest::TearDown();
  }
  IConfiguration& Config() { return *Inst()->GetConfig(); }
  // A host made as the main window makes it at its start, with the options
  // the configuration holds now.
  TCartWallHost& StartHost() {
    if (!fEngine)
      Timed([&] {
        fEngine = CreateObject<TPlaybackEngine>(Inst(), true);
        fEngine->Initialize();
      });
    fHost = std::make_unique<TCartWallHost>(&fMainWindow, TRef<IEngine>(fEngine.get()), Inst());
    fHost->FirstShow();
    ProcessEvents();
    return *fHost;
  }
  // The host goes as it goes when the main window closes.
  void StopHost() {
    fHost.reset();
    ProcessEvents();
  }
  void WritePosition(const QRect& iBounds) {
    Config().WriteInteger("position", "Cartwall", "Left", iBounds.x());
    Config().WriteInteger("position", "Cartwall", "Top", iBounds.y());
    Config().WriteInteger("position", "Cartwall", "Width", iBounds.width());
    Config().WriteInteger("position", "Cartwall", "Height", iBounds.height());
    Config().WriteOnOff("position", "Cartwall", "Maximized", false);
  }

  QWidget fMainWindow;
  TRef<TPlaybackEngine> fEngine;
  std::unique_ptr<TCartWallHost> fHost;
};

TEST_F(CartWallHostTest, AnOwnWindowOpensOnItsMonitorElseSizedToItsCartsAndWhereItWasLeft) {
  Config().WriteOnOff("gui", "Cartwall", "OwnWindow", true);
  // No monitor and nothing remembered: sized to its carts.
  {
    TCartWallForm& form = *StartHost().Form();
    EXPECT_TRUE(form.isWindow());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMaximized());
    EXPECT_EQ(form.width(), 750);
    EXPECT_EQ(form.height(), form.Player(0)->OptimalHeight() + 24);
    StopHost();
  }
  // A monitor, counted from 1; one beyond the monitors there are takes the
  // last.
  for (int monitor : {1, 9}) {
    Config().WriteInteger("gui", "Cartwall", "Monitor", monitor);
    TCartWallForm& form = *StartHost().Form();
    EXPECT_TRUE(form.isMaximized()) << monitor;
    EXPECT_EQ(form.screen(), QGuiApplication::screens()[std::min<qsizetype>(monitor, QGuiApplication::screens().size()) - 1])
        << monitor;
    StopHost();
  }
  // No monitor: the remembered bounds; where the window is left at the end
  // is where it opens next time.
  Config().WriteInteger("gui", "Cartwall", "Monitor", 0);
  WritePosition(QRect(10, 20, 760, 210));
  {
    TCartWallForm& form = *StartHost().Form();
    EXPECT_FALSE(form.isMaximized());
    EXPECT_EQ(form.geometry(), QRect(10, 20, 760, 210));
    form.setGeometry(QRect(30, 40, 700, 190));
    ProcessEvents();
    StopHost();
  }
  EXPECT_EQ(StartHost().Form()->geometry(), QRect(30, 40, 700, 190));
  StopHost();
  // Without cwwoRememberPosition the bounds at the end are not kept.
  Config().WriteOnOff("gui", "Cartwall", "RememberPosition", false);
  StartHost().Form()->setGeometry(QRect(50, 60, 720, 200));
  ProcessEvents();
  StopHost();
  EXPECT_EQ(StartHost().Form()->geometry(), QRect(30, 40, 700, 190));
}

TEST_F(CartWallHostTest, TheCartwallButtonShowsForAnOwnWindowOrWithAlwaysShowButton) {
  struct TCase {
    bool OwnWindow, AlwaysShowButton, ButtonShown;
  };
  for (const TCase& c : {TCase{true, false, true}, TCase{false, true, true}, TCase{false, false, false}}) {
    Config().WriteOnOff("gui", "Cartwall", "OwnWindow", c.OwnWindow);
    Config().WriteOnOff("gui", "Cartwall", "AlwaysShowButton", c.AlwaysShowButton);
    EXPECT_EQ(StartHost().ShowsToolbarButton(), c.ButtonShown) << c.OwnWindow << c.AlwaysShowButton;
    EXPECT_EQ(fHost->Form()->isWindow(), c.OwnWindow);
    // Without a liquid cartwall module the button offers no liquid cartwall.
    QAction action("Cartwall");
    fHost->AddLiquidCartwallEntry(&action);
    EXPECT_EQ(action.menu(), nullptr);
    StopHost();
  }
}

TEST_F(CartWallHostTest, ANewDesktopClosesTheCartsUnlessTheWallKeepsThemOpen) {
  for (const bool keepOpen : {false, true}) {
    Config().WriteOnOff(MainConfigCategory, "Cartwall", "KeepOpen", keepOpen);
    TCartWallHost& host = StartHost();
    TRef<ICartWallControl> wall = fEngine->GetCartwallControl();
    ASSERT_EQ(wall->GetOptions().Contains(cwcoKeepOpen), keepOpen);
    ICartPlayerControl& cart = *wall->GetPlayer(0);
    cart.GetStack()->Add(TRef<IInterface>(Item("Jingle", 5)));
    WaitLoaded(cart);
    TCartPlayerForm& deck = *host.Form()->Player(0);
    ASSERT_EQ(StdStr(deck.TitleLabel()->text()), "Jingle");
    Timed([&] { fEngine->NewDesktop(); });
    Sync();
    EXPECT_EQ(cart.GetState(), keepOpen ? psLoaded : psEmpty) << keepOpen;
    EXPECT_EQ(cart.GetStack()->GetCount(), keepOpen ? 1 : 0) << keepOpen;
    EXPECT_EQ(StdStr(deck.TitleLabel()->text()).empty(), !keepOpen) << keepOpen;
    StopHost();
    Timed([&] {
      fEngine->Finalize();
      fEngine = nullptr;
    });
  }
}

}  // namespace
}  // namespace tessaron::test
