// The liquid cartwall window on the liquid cartwall module, with the engine
// (cartwall only) on the no-audio device and the virtual clock: items laid
// out on the scaled grid, moved and resized with the mouse, filled by drops,
// their cells kept across a window resize and a restart, pages coming and
// going, and a click that plays an item on a free cart.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>

#include "GUITestSupport.h"
#include "app/BaseModule.h"
#include "framework/UpdateScope.h"
#include "playoutwindow/CartWallForm.h"
#include "gui/GUIHelpers.h"
#include "playoutwindow/LiquidCartWall.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"
#include "playout/LiquidCartwall.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlayoutTestSupport.h"

namespace tessaron::test {
namespace {

// A drag of the program's own offering a playlist.
class TLiquidTestDragSource : public QObject, public IPersistentListDragSource {
 public:
  explicit TLiquidTestDragSource(TRef<IPlaylist> iPlaylist) : fPlaylist(std::move(iPlaylist)) {}
  bool HasDragData(const TGUID& iGUID) override { return iGUID == IPlaylist::IID; }
  TRef<IPersistentList> GetDragData(const TGUID&) override { return Supports<IPersistentList>(fPlaylist); }
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

 private:
  TRef<IPlaylist> fPlaylist;
};

class LiquidCartWallTest : public PlayoutFixture {
 protected:
  void SetUp() override {
    fixture.WriteConfig("liquidcartwall", "[Grid]\nColumns=10\nRows=10\n");
    PlayoutFixture::SetUp();
    StartModule();
  }
  std::string ConfigText() override { return "[Cartwall]\nPlayerCountX=2\nPlayerCountY=1\n"; }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) {
      TRef<IFactory> factory(MakeRef<TFactory>(iInstance.get()).get());
      RegisterItemModelClasses(factory);
      return factory;
    };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(new TModuleList()); };
  }
  void TearDown() override {
    delete fForm;
    fForm = nullptr;
    ProcessEvents();
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    fModule = nullptr;
    PlayoutFixture::TearDown();
  }
  // A module reading what the configuration holds, as at a start.
  void StartModule() {
    fModule = CreateObject<TLiquidCartwallModule>(Inst());
    fModule->Initialize();
    fInstance->AddModule(TRef<IModule>(fModule.get()));
  }
  TLiquidCartwallForm& Form() {
    if (!fForm) {
      fForm = TLiquidCartwallForm::Create(nullptr, Inst());
      fForm->show();
      SetItemArea(500, 300);
    }
    return *fForm;
  }
  // Sizes the window so that its item area is iWidth x iHeight.
  void SetItemArea(int iWidth, int iHeight) {
    fForm->resize(iWidth, iHeight + fForm->Tabs()->sizeHint().height());
    ProcessEvents();
    const QSize area = fForm->ItemsPanel()->size();
    fForm->resize(fForm->width() + iWidth - area.width(), fForm->height() + iHeight - area.height());
    ProcessEvents();
    ASSERT_EQ(fForm->ItemsPanel()->size(), QSize(iWidth, iHeight));
  }
  TRef<ILiquidCartwallPage> Page(const std::string& iCaption) {
    return fModule->GetPages()->AddPage(iCaption);
  }
  TRef<ILiquidCartwallItem> Place(const TRef<ILiquidCartwallPage>& iPage, const std::string& iTitle, int iLeft,
                                  int iTop, int iWidth, int iHeight) {
    TRef<ILiquidCartwallItem> item = iPage->GetItems()->AddItem(Item(iTitle, 3));
    TUpdateScope update(*item);
    item->SetLeft(iLeft);
    item->SetTop(iTop);
    item->SetWidth(iWidth);
    item->SetHeight(iHeight);
    return item;
  }
  std::vector<int> Cells(const TRef<ILiquidCartwallItem>& iItem) {
    return {iItem->GetLeft(), iItem->GetTop(), iItem->GetWidth(), iItem->GetHeight()};
  }
  TCartwallItemInfo* InfoOf(const std::string& iTitle) {
    for (int i = 0; i < Form().ItemCount(); ++i)
      if (Form().ItemInfo(i)->GetItem()->GetPlaylistItem()->GetTitle() == iTitle) return Form().ItemInfo(i);
    return nullptr;
  }
  // A mouse drag of a handle by iBy pixels of the item area, in two steps;
  // each position is given where the (moving) handle then is, as a real
  // mouse would be.
  void Drag(QWidget* iHandle, const QPoint& iBy) {
    QWidget* area = Form().ItemsPanel();
    const QPoint start = iHandle->mapTo(area, iHandle->rect().center());
    QTest::mousePress(iHandle, Qt::LeftButton, {}, iHandle->mapFrom(area, start));
    QTest::mouseMove(iHandle, iHandle->mapFrom(area, start + iBy / 2));
    QTest::mouseMove(iHandle, iHandle->mapFrom(area, start + iBy));
    QTest::mouseRelease(iHandle, Qt::LeftButton, {}, iHandle->mapFrom(area, start + iBy));
    ProcessEvents();
  }

  TRef<TLiquidCartwallModule> fModule;
  TLiquidCartwallForm* fForm = nullptr;
  TRef<TPlaybackEngine> fEngine;
};

TEST_F(LiquidCartWallTest, ItemsSitOnTheScaledGridAndKeepTheirCellsAcrossAResizeAndARestart) {
  TRef<ILiquidCartwallPage> page = Page("Jingles");
  Place(page, "Intro", 2, 3, 4, 2);
  Place(page, "Outro", 0, 0, 1, 1);
  TLiquidCartwallForm& form = Form();
  ASSERT_EQ(form.Tabs()->count(), 1);
  EXPECT_EQ(StdStr(form.Tabs()->tabText(0)), "Jingles");
  ASSERT_EQ(form.ItemCount(), 2);
  // A 10 x 10 grid on 500 x 300 pixels: cells of 50 x 30.
  EXPECT_EQ(InfoOf("Intro")->Form()->geometry(), QRect(100, 90, 200, 60));
  EXPECT_EQ(InfoOf("Outro")->Form()->geometry(), QRect(0, 0, 50, 30));
  EXPECT_EQ(StdStr(InfoOf("Intro")->Form()->Panel()->text()), "Intro");
  // The handles straddle the corners and edges; the centre one sits in the middle.
  TCartwallItemInfo& intro = *InfoOf("Intro");
  EXPECT_EQ(intro.Handle(TCartwallItemInfo::hTopLeft)->geometry(), QRect(98, 88, 5, 5));
  EXPECT_EQ(intro.Handle(TCartwallItemInfo::hBottomRight)->geometry(), QRect(298, 148, 5, 5));
  EXPECT_EQ(intro.Handle(TCartwallItemInfo::hCentre)->geometry(), QRect(196, 116, 8, 8));

  SetItemArea(1000, 600);
  EXPECT_EQ(InfoOf("Intro")->Form()->geometry(), QRect(200, 180, 400, 120));
  EXPECT_EQ(Cells(InfoOf("Intro")->GetItem()), (std::vector<int>{2, 3, 4, 2}));
  SetItemArea(333, 200);
  EXPECT_EQ(InfoOf("Intro")->Form()->geometry(), QRect(67, 60, 133, 40));

  // A restart: the window and the module go, a new module reads the configuration.
  delete fForm;
  fForm = nullptr;
  ProcessEvents();
  fModule = nullptr;
  StartModule();
  TLiquidCartwallForm& again = Form();
  ASSERT_EQ(again.ItemCount(), 2);
  EXPECT_EQ(Cells(InfoOf("Intro")->GetItem()), (std::vector<int>{2, 3, 4, 2}));
  EXPECT_EQ(InfoOf("Intro")->Form()->geometry(), QRect(100, 90, 200, 60));
  EXPECT_EQ(StdStr(again.Tabs()->tabText(0)), "Jingles");
}

TEST_F(LiquidCartWallTest, TheHandlesMoveAndResizeItemsSnappingToTheGrid) {
  TRef<ILiquidCartwallPage> page = Page("Beds");
  TRef<ILiquidCartwallItem> item = Place(page, "Bed", 2, 3, 4, 2);
  Form();
  TCartwallItemInfo& info = *InfoOf("Bed");
  // The centre handle moves the whole item: 1.2 cells right and 2 down
  // snap to one cell right and two down.
  Drag(info.Handle(TCartwallItemInfo::hCentre), QPoint(60, 60));
  EXPECT_EQ(Cells(item), (std::vector<int>{3, 5, 4, 2}));
  EXPECT_EQ(info.Form()->geometry(), QRect(150, 150, 200, 60));
  // The bottom-right handle moves two edges: 2 cells wider, 1 taller.
  Drag(info.Handle(TCartwallItemInfo::hBottomRight), QPoint(95, 25));
  EXPECT_EQ(Cells(item), (std::vector<int>{3, 5, 6, 3}));
  // The left handle moves only the left edge (the right one stays).
  Drag(info.Handle(TCartwallItemInfo::hLeft), QPoint(-100, 40));
  EXPECT_EQ(Cells(item), (std::vector<int>{1, 5, 8, 3}));
  // An item never leaves the grid.
  Drag(info.Handle(TCartwallItemInfo::hCentre), QPoint(1000, 1000));
  EXPECT_EQ(Cells(item), (std::vector<int>{9, 9, 1, 1}));
  EXPECT_EQ(info.Handle(TCartwallItemInfo::hLeft)->cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(info.Handle(TCartwallItemInfo::hCentre)->cursor().shape(), Qt::SizeAllCursor);
}

TEST_F(LiquidCartWallTest, DroppedItemsLandOnTheCellUnderTheMouseAndStay) {
  Page("Drops");
  TLiquidCartwallForm& form = Form();
  TRef<IPlaylist> playlist = CreatePlaylist(Inst());
  playlist->Add(TRef<IInterface>(Item("Dropped", 3)));
  playlist->Add(TRef<IInterface>(Item("Second", 3)));
  TLiquidTestDragSource source(playlist);
  ASSERT_TRUE(form.CanDropFrom(&source));
  struct TCase {
    QPoint At;
    QPoint Cell;
  };
  // Columns = 10 * x / 500 and rows = 10 * y / 300, to the nearest cell; the
  // far right and bottom edges stay on the last cell.
  for (const TCase& c : {TCase{{260, 150}, {5, 5}}, TCase{{24, 14}, {0, 0}}, TCase{{500, 300}, {9, 9}},
                         TCase{{499, 0}, {9, 0}}}) {
    ASSERT_TRUE(form.DropFrom(&source, c.At));
    ProcessEvents();
    TRef<ILiquidCartwallItemList> items = form.GetCurrentPage()->GetItems();
    TRef<ILiquidCartwallItem> item = items->GetItem(items->GetCount() - 1);
    EXPECT_EQ(QPoint(item->GetLeft(), item->GetTop()), c.Cell) << c.At.x() << "," << c.At.y();
    // Only the first item of the drag goes in, as a copy.
    EXPECT_EQ(item->GetPlaylistItem()->GetTitle(), "Dropped");
    EXPECT_NE(item->GetPlaylistItem().get(), playlist->GetItem(0).get());
  }
  EXPECT_EQ(form.ItemCount(), 4);
  // Without a page there is nowhere to drop.
  Timed([&] { fModule->GetPages()->DeletePage(0); });
  ProcessEvents();
  EXPECT_FALSE(form.CanDropFrom(&source));
  EXPECT_EQ(form.ItemCount(), 0);
}

TEST_F(LiquidCartWallTest, WhenTheCurrentPageGoesThePageAtItsTabIndexOrTheLastBecomesCurrent) {
  Page("One");
  Page("Two");
  Page("Three");
  TLiquidCartwallForm& form = Form();
  ASSERT_EQ(form.Tabs()->count(), 3);
  form.Tabs()->setCurrentIndex(1);
  ProcessEvents();
  EXPECT_EQ(form.GetCurrentPage()->GetCaption(), "Two");
  fModule->GetPages()->DeletePage(1);
  ProcessEvents();
  EXPECT_EQ(form.GetCurrentPage()->GetCaption(), "Three");
  EXPECT_EQ(form.Tabs()->currentIndex(), 1);
  fModule->GetPages()->DeletePage(1);
  ProcessEvents();
  EXPECT_EQ(form.GetCurrentPage()->GetCaption(), "One");
  // A page added or renamed elsewhere appears; the current page stays.
  fModule->GetPages()->AddPage("Four");
  fModule->GetPages()->GetPage(0)->SetCaption("First");
  ProcessEvents();
  ASSERT_EQ(form.Tabs()->count(), 2);
  EXPECT_EQ(StdStr(form.Tabs()->tabText(0)), "First");
  EXPECT_EQ(form.GetCurrentPage()->GetCaption(), "First");
}

TEST_F(LiquidCartWallTest, AClickPlaysTheItemOnAFreeCartAndWithoutOneNothingPlays) {
  Timed([&] {
    fEngine = CreateObject<TPlaybackEngine>(Inst(), true);
    fEngine->Initialize();
  });
  TRef<ICartWallControl> wall = fEngine->GetCartwallControl();
  ASSERT_TRUE(wall);
  TRef<ILiquidCartwallPage> page = Page("Play");
  Place(page, "Shot", 0, 0, 2, 2);
  Form();
  // Cart 1 holds something: the first empty cart is cart 2.
  wall->GetPlayer(0)->GetStack()->Add(TRef<IInterface>(Item("Busy", 3)));
  Settle();
  auto click = [&] {
    RunWithTimeMoving(*fClock, [&] { QTest::mouseClick(InfoOf("Shot")->Form(), Qt::LeftButton); }, 20);
    for (int i = 0; i < 200 && wall->GetPlayer(1)->GetState() != psPlaying; ++i) Advance(10);
  };
  click();
  ASSERT_EQ(wall->GetPlayer(1)->GetState(), psPlaying);
  EXPECT_EQ(wall->GetPlayer(1)->GetItem()->GetTitle(), "Shot");
  EXPECT_EQ(wall->GetPlayer(0)->GetItem()->GetTitle(), "Busy");
  // No cart is free now: a warning, and nothing else changes.
  ASSERT_FALSE(page->GetItems()->GetItem(0)->GetPlayer()->Play());
  bool warned = false;
  TRef<ILogEntryList> entries = Inst()->GetLogger()->GetEntries();
  {
    TReadScope<IBaseList> read(entries.get());
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      warned = warned || entries->GetItem(i)->GetMessage() == "No free cart to play Shot";
  }
  EXPECT_TRUE(warned);
}

TEST_F(LiquidCartWallTest, TheCartwallButtonsMenuOpensTheLiquidCartwallWithCartOnesItemAndTogglesIt) {
  Timed([&] {
    fEngine = CreateObject<TPlaybackEngine>(Inst(), true);
    fEngine->Initialize();
  });
  TRef<ICartWallControl> wall = fEngine->GetCartwallControl();
  wall->GetPlayer(0)->GetStack()->Add(TRef<IInterface>(Item("Opener", 3)));
  for (int i = 0; i < 200 && wall->GetPlayer(0)->GetState() != psLoaded; ++i) Advance(10);
  ASSERT_EQ(wall->GetPlayer(0)->GetState(), psLoaded);
  // The main window's toolbar with its Cartwall button, as it is built.
  QWidget mainWindow;
  auto host = std::make_unique<TCartWallHost>(&mainWindow, TRef<IEngine>(fEngine.get()), Inst());
  QToolBar toolbar;
  QAction* acCartWall = toolbar.addAction("Cartwall");
  host->AddLiquidCartwallEntry(acCartWall);
  ASSERT_NE(acCartWall->menu(), nullptr);
  auto* button = qobject_cast<QToolButton*>(toolbar.widgetForAction(acCartWall));
  button->setPopupMode(QToolButton::MenuButtonPopup);
  toolbar.show();
  ProcessEvents();
  // The button's arrow opens the menu; the keyboard picks the entry.
  auto choose = [&] {
    QTimer::singleShot(0, [&] {
      QMenu* menu = acCartWall->menu();
      QTest::keyClick(menu, Qt::Key_Down);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() - 3, button->height() / 2));
    ProcessEvents();
  };
  choose();
  TLiquidCartwallForm* form = host->LiquidCartwall();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(fModule->GetPages()->GetCount(), 1);
  EXPECT_EQ(StdStr(form->Tabs()->tabText(0)), "Cartwall");
  ASSERT_EQ(form->ItemCount(), 1);
  EXPECT_EQ(form->ItemInfo(0)->GetItem()->GetPlaylistItem()->GetTitle(), "Opener");
  // Every further choice toggles the same window; no page is added again.
  choose();
  EXPECT_EQ(host->LiquidCartwall(), form);
  EXPECT_FALSE(form->isVisible());
  choose();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(fModule->GetPages()->GetCount(), 1);
  host.reset();
  ProcessEvents();
}

}  // namespace
}  // namespace tessaron::test
