// The run modes "layout" and "designer" on a root folder the test writes:
// every window stands where "layout.ini" says, over the skin's background
// picture; what the file names wrongly is reported and the rest placed; the
// designer's handles move and size a window with the mouse, saving writes
// the file and the next start uses it.  The built program starts in both
// modes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>

#include "app/InstanceHelpers.h"
#include "app/MemIniFile.h"
#include "app/TessaronInstance.h"
#include "interfaces/Actions.h"
#include "interfaces/Engine.h"
#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "browsers/BrowserHost.h"
#include "playoutwindow/CartWallForm.h"
#include "layouts/LayoutDesigner.h"
#include "layouts/LayoutMainForm.h"
#include "gui/MessageDialogEx.h"
#include "playoutwindow/PlayerDeck.h"
#include "playoutwindow/PlaylistWindow.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "gui/ProgressPanel.h"
#include "gui/ToolWindow.h"
#include "interfaces/Logger.h"
#include "main/Startup.h"
#include "OffscreenApplication.h"
#include "ProgramSpawn.h"
#include "support/TestSupport.h"

// Drives the layout and designer run modes of the main window against small ini files written into
// a temporary root folder. Each fixture test first rewrites the files it cares about, then hands
// RunLayoutMode a function that inspects the live window. That window runs in the program's own
// event loop, so timers reach it, and another timer presses the buttons queued in fAnswers on
// message dialogs and records their texts. The table in LayoutRects serves both to write
// layout.ini and to state the expected geometry, so the two cannot drift apart. The last test
// starts the built executable instead and waits for its local socket.
extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Two playlists of two players, a clock tool window, the background picture;
// the cartwall only where iCartwall asks for it.
void WriteLayoutStation(const fs::path& iRoot, bool iCartwall = false) {
  // An existing folder is fine here: the cartwall test calls this a second time after SetUp to
  // replace the files.
  fs::create_directories(iRoot / "config");
  // Two playlists with two players each give the sections Playlist0, Playlist1 and Player0_0 to
  // Player1_1 that LayoutRects and the expected section lists rely on.
  test::WriteFileBytes(iRoot / "config/Tessaron.ini",
                       "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2\n[Playlist1]\nPlayerCount=2\n"
                       "[Cartwall]\nEnabled=" + std::string(iCartwall ? "on" : "off") + "\n");
  test::WriteFileBytes(iRoot / "config/screenobjects.ini", "[ScreenObject0]\nType=Time\n");
  QImage picture(1280, 800, QImage::Format_RGB32);
  picture.fill(QColor(40, 60, 110));
  // A failed assertion returns from this helper only, so skin.ini stays unwritten while the
  // calling test goes on.
  ASSERT_TRUE(picture.save(QString::fromStdString((iRoot / "background.png").string())));
  test::WriteFileBytes(iRoot / "config/skin.ini", "[MainWindow]\nBackground=" + (iRoot / "background.png").string() + "\n");
}

// One section of layout.ini: its name, its rectangle in the desktop's coordinates and its stacking
// value, where a higher value lies further up.
struct TLayoutRect {
  const char* Section;
  QRect Bounds;
  int ZOrder;
};

// The rectangles of the test's layout file.
const std::vector<TLayoutRect>& LayoutRects() {
  // The order of the entries is the order in which the window is expected to list its placed
  // sections. The stacking values differ from it on purpose: Player0_0 has 7 and Player0_1 has 6,
  // so stacking by value can be told from stacking by order, and both playlists have 5 to cover a
  // tie.
  static const std::vector<TLayoutRect> rects = {
      {"ProgressBar", QRect(10, 700, 860, 30), 1},   {"Browser", QRect(880, 50, 380, 500), 2},
      {"Toolbar", QRect(0, 0, 870, 50), 3},          {"ScreenObject0", QRect(880, 560, 380, 80), 4},
      {"Playlist0", QRect(10, 50, 420, 440), 5},     {"Player0_0", QRect(10, 500, 210, 190), 7},
      {"Player0_1", QRect(220, 500, 210, 190), 6},   {"Playlist1", QRect(440, 50, 430, 440), 5},
      {"Player1_0", QRect(440, 500, 210, 190), 8},   {"Player1_1", QRect(660, 500, 210, 190), 9}};
  return rects;
}

void WriteLayoutFile(const fs::path& iRoot, const std::string& iExtra) {
  // iExtra goes behind the last section, so text that does not open a section of its own would be
  // read as part of [Player1_1].
  std::string ini;
  for (const TLayoutRect& r : LayoutRects())
    ini += "[" + std::string(r.Section) + "]\nLeft=" + std::to_string(r.Bounds.x()) +
           "\nTop=" + std::to_string(r.Bounds.y()) + "\nWidth=" + std::to_string(r.Bounds.width()) +
           "\nHeight=" + std::to_string(r.Bounds.height()) + "\nZOrder=" + std::to_string(r.ZOrder) + "\n";
  test::WriteFileBytes(iRoot / "config/layout.ini", ini + iExtra);
}

// Finds the widget for a section name by the digits at fixed places: "Playlist1" has its index at
// position 8, "Player0_1" has the playlist at 6 and the deck at 8. Only single digits work, and a
// name that matches none of the tests is taken for a deck.
QWidget* ObjectOf(TLayoutMainForm& iForm, const std::string& iSection) {
  if (iSection == "ProgressBar") return iForm.ProgressPanel();
  if (iSection == "Browser") return iForm.BrowserHost();
  if (iSection == "Toolbar") return iForm.ToolBar();
  if (iSection == "ScreenObject0") return iForm.ToolWindow(0);
  if (iSection.rfind("Playlist", 0) == 0) return iForm.PlaylistWindow(iSection[8] - '0');
  return iForm.Deck(iSection[6] - '0', iSection[8] - '0');
}

std::vector<std::string> LayoutWarnings(const TRef<IInstanceData>& iInstance) {
  std::vector<std::string> result;
  TRef<ILogEntryList> entries = iInstance->GetLogger()->GetEntries();
  // The scope lives until the function returns, so it spans the count as well as the reading of
  // the entries.
  TReadScope<IBaseList> read(entries.get());
  for (int32_t i = 0; i < entries->GetCount(); ++i)
    if (entries->GetItem(i)->GetCategory() == lcWarning) result.push_back(entries->GetItem(i)->GetMessage());
  return result;
}

// Looks for a part of the message, so the tests depend on the telling words and not on the whole
// wording.
bool HasWarning(const std::vector<std::string>& iWarnings, const std::string& iPart) {
  for (const std::string& w : iWarnings)
    if (w.find(iPart) != std::string::npos) return true;
  return false;
}

// The run modes on the program's own instance, in this process.
class LayoutRunModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fApplication = test::MakeOffscreenApplication();
    // Set only on an application made here; if one existed already, its font is left alone.
    if (fApplication) QApplication::setFont(QFont("DejaVu Sans", 9));
    root = dir.Path() / "root";
    WriteLayoutStation(root);
  }
  // The application goes before the fixture's other members, and its end lets the next test make
  // one, since MakeOffscreenApplication returns nil while another exists.
  void TearDown() override { fApplication.reset(); }

  // Runs mode iMode; iInspect sees the shown window, then it closes.
  void RunLayoutMode(const std::string& iMode, const std::function<void(TLayoutMainForm&)>& iInspect) {
    // The slash belongs to the root folder's form used here and in LayoutProgramListens, which
    // derives the socket's key from the same text.
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", iMode, ProgramServiceCreators());
    // Must come before fBeforeRun, which already uses the instance's factory and stores action
    // lists in it.
    instance->Initialize();
    fInstance = TRef<IInstanceData>(instance);
    if (fBeforeRun) fBeforeRun();
    // Tells at the end whether the window was reached at all; without it a run whose window never
    // started would pass without a single check.
    bool inspected = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TLayoutMainForm*>(window); form && form->isVisible() && form->IsStarted() && !inspected) {
          // Set before the inspection, so later ticks leave the window alone, even if it is still
          // visible because closing was refused.
          inspected = true;
          iInspect(*form);
          // Closing the main window frees the other top-level windows of
          // the list walked here.
          if (form->isVisible()) form->close();
          return;
        }
    });
    poll.start();
    // A timer of its own: a message raised during the inspection holds up the first timer's
    // handler until it is answered, while this one still fires in the dialog's event loop.
    QTimer modals;
    modals.setInterval(20);
    QObject::connect(&modals, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      // Any other kind of modal window gives null here and ends in the failure below.
      auto* message = dynamic_cast<TMessageForm*>(modal);
      if (message && fAnswers.size() > 0) {
        fMessages.push_back(message->MessageLabel()->text().toStdString());
        // An answer is an index into the dialog's buttons, so 0 presses the first one.
        const int answer = fAnswers.front();
        // Taken off before the click, because the click may bring up the next message, which needs
        // the next answer.
        fAnswers.erase(fAnswers.begin());
        message->Buttons()[size_t(answer)]->click();
        return;
      }
      // Reached for a foreign window or when no answer is left. The window is closed as well, as
      // the run would otherwise hang in its event loop.
      ADD_FAILURE() << "unexpected window: " << (message ? message->MessageLabel()->text().toStdString() : "");
      modal->close();
    });
    modals.start();
    // Blocks until the main window has closed; both timers do their work inside this call.
    EXPECT_TRUE(RunMainWindowClass(TRef<IInstanceData>(instance), iMode, TRef<IStrings>(new TStringsAdapter())));
    EXPECT_TRUE(inspected);
    // The fixture's reference is dropped before the instance is finalised, so fInstance is usable
    // only in fBeforeRun and the inspection.
    fInstance = nullptr;
    instance->Finalize();
  }

  // Drags handle iNode of iPosition to iTarget (in the desktop's coordinates).
  static void Drag(TLayoutMainForm& iForm, TControlPosition& iPosition, int iNode, QPoint iTarget) {
    // Handles count clockwise from the top left corner: 0 is that corner, 1 the top edge, 3 the
    // right edge, 4 the bottom right corner, 5 the bottom edge and 7 the left edge. Handle 8 sits
    // in the centre and moves the whole object.
    TResizeNode* node = iPosition.GetResizeNode(iNode);
    const QPoint centre = node->rect().center();
    QTest::mousePress(node, Qt::LeftButton, {}, centre);
    // The target is turned into a screen position first, since the mouse events want coordinates
    // relative to the handle.
    const QPoint global = iForm.Desktop()->mapToGlobal(iTarget);
    QTest::mouseMove(node, node->mapFromGlobal(global));
    // Converted again and not reused from the move: the handle may have followed the mouse, and
    // the same screen point then has other coordinates in it.
    QTest::mouseRelease(node, Qt::LeftButton, {}, node->mapFromGlobal(global));
  }

  std::unique_ptr<QApplication> fApplication;
  TRef<IInstanceData> fInstance;
  // The buttons pressed on the coming message dialogs, in turn, and their texts.
  std::vector<int> fAnswers;
  std::vector<std::string> fMessages;
  // Runs on the initialised instance before the window is made.
  std::function<void()> fBeforeRun;
  test::TTempDir dir;
  fs::path root;
};

TEST_F(LayoutRunModeTest, EveryWindowStandsWhereTheLayoutFileSaysOverTheBackground) {
  // The station has the playlists 0 and 1 only, so this section matches no window and must end as
  // a warning.
  WriteLayoutFile(root, "[Playlist7]\nLeft=1\n");
  // A broken value costs only itself: the deck takes the default width.
  std::string ini = test::ReadFileBytes(root / "config/layout.ini");
  // Only Player1_0 has the z-order 8, which makes the long search text unique. The 9 characters
  // replaced are "Width=210"; height and z-order stay as they were.
  ini.replace(ini.find("Width=210\nHeight=190\nZOrder=8"), 9, "Width=wide");
  // The 12 characters are the section's header with its line end, so the bad line becomes the
  // first one inside [Player1_1] and its real values follow.
  ini.replace(ini.find("[Player1_1]\n"), 12, "[Player1_1]\nnot a setting\n");
  test::WriteFileBytes(root / "config/layout.ini", ini);
  RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
    EXPECT_EQ(iForm.Designer(), nullptr);
    ASSERT_EQ(iForm.PlaylistWindowCount(), 2);
    ASSERT_NE(iForm.ToolWindow(0), nullptr);
    EXPECT_EQ(iForm.PlacedSections(),
              (std::vector<std::string>{"ProgressBar", "Browser", "Toolbar", "ScreenObject0", "Playlist0", "Player0_0",
                                        "Player0_1", "Playlist1", "Player1_0", "Player1_1"}));
    for (const TLayoutRect& r : LayoutRects()) {
      QWidget* object = ObjectOf(iForm, r.Section);
      ASSERT_NE(object, nullptr) << r.Section;
      // Placing an object also makes it a child of the desktop, which is what lets the rectangles
      // share one coordinate system.
      EXPECT_EQ(object->parentWidget(), iForm.Desktop()) << r.Section;
      EXPECT_TRUE(object->isVisible()) << r.Section;
      // With "wide" unreadable, Player1_0 takes the default width of 200 but keeps the 190 height
      // and the position from the file.
      const QRect expected = std::string(r.Section) == "Player1_0" ? QRect(r.Bounds.topLeft(), QSize(200, 190)) : r.Bounds;
      EXPECT_EQ(object->geometry(), expected) << r.Section;
    }
    // Stacked by z-order: the two overlapping-free playlists share 5, the
    // background lies under all.
    const QObjectList children = iForm.Desktop()->children();
    // Qt keeps sibling widgets in stacking order among the children, so a larger index means
    // further up.
    auto level = [&](const char* iSection) { return children.indexOf(ObjectOf(iForm, iSection)); };
    EXPECT_LT(level("ProgressBar"), level("Browser"));
    // Player0_1 comes later in the section order but has the lower value, 6 against 7, so it must
    // lie below.
    EXPECT_LT(level("Player0_1"), level("Player0_0"));
    EXPECT_LT(level("Player0_0"), level("Player1_1"));
    // Both have the value 5; on a tie the object placed later lies above.
    EXPECT_LT(level("Playlist0"), level("Playlist1"));
    ASSERT_NE(iForm.Background(), nullptr);
    EXPECT_EQ(children.indexOf(iForm.Background()), 0);
    EXPECT_EQ(iForm.Background()->geometry(), iForm.Desktop()->rect());
    // Grabbing the label alone draws only the picture, although the toolbar covers this spot in
    // the window.
    EXPECT_EQ(iForm.Background()->grab().toImage().pixelColor(5, 5), QColor(40, 60, 110));

    const std::vector<std::string> warnings = LayoutWarnings(fInstance);
    EXPECT_TRUE(HasWarning(warnings, "[Playlist7] names no window")) << testing::PrintToString(warnings);
    EXPECT_TRUE(HasWarning(warnings, "Width of [Player1_0] is not a number: \"wide\""))
        << testing::PrintToString(warnings);
    EXPECT_TRUE(HasWarning(warnings, "\"not a setting\" of [Player1_1]")) << testing::PrintToString(warnings);

    // Lets pending layout and paint events finish before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image = iForm.grab().toImage();
    // Saving an image does not create missing folders.
    QDir().mkpath(QStringLiteral(TESSARON_MAIN_TEST_OUTPUT));
    EXPECT_TRUE(image.save(QStringLiteral(TESSARON_MAIN_TEST_OUTPUT) + "/designed_layout.png"));
  });
}

TEST_F(LayoutRunModeTest, TheEmbeddedCartwallStandsWhereItsSectionSays) {
  // Replaces the files of SetUp with a station whose cartwall is on; the instance is made later,
  // in RunLayoutMode, and so reads these.
  WriteLayoutStation(root, true);
  // The cartwall is the only object with a section here.
  test::WriteFileBytes(root / "config/layout.ini", "[Cartwall]\nLeft=300\nTop=420\nWidth=750\nHeight=160\n");
  RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
    ASSERT_NE(iForm.CartWall(), nullptr);
    QWidget* wall = iForm.CartWall()->Form();
    EXPECT_EQ(wall->parentWidget(), iForm.Desktop());
    EXPECT_TRUE(wall->isVisible());
    EXPECT_EQ(wall->geometry(), QRect(300, 420, 750, 160));
    const std::vector<std::string> sections = iForm.PlacedSections();
    EXPECT_NE(std::find(sections.begin(), sections.end(), "Cartwall"), sections.end());
  });
}

TEST_F(LayoutRunModeTest, WithoutALayoutFileTheObjectsCascadeFromTheCorner) {
  RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
    // Holds the objects in the order they were placed, each with its z-order value.
    const TControlAndIntegerArray& placed = iForm.ZOrders();
    ASSERT_EQ(placed.size(), 10u);
    for (size_t r = 0; r < placed.size(); ++r) {
      // Each object without a section gets 200 x 100 pixels and is shifted by 20 in both
      // directions: the first stands at (0, 0), the tenth at (180, 180).
      EXPECT_EQ(placed[r].Control->geometry(), QRect(int(20 * r), int(20 * r), 200, 100)) << r;
      EXPECT_EQ(placed[r].Value, int(r));
    }
    // Later objects above earlier ones.
    EXPECT_LT(iForm.Desktop()->children().indexOf(placed[0].Control),
              iForm.Desktop()->children().indexOf(placed[9].Control));
  });
}

TEST_F(LayoutRunModeTest, WithoutTheProgressPanelTheBrowserOrTheToolbarIsTheFirstObject) {
  // The option's key is taken from the enumeration, so the ini text follows the name the program
  // itself uses.
  const std::string separate = TEnum<TBrowserOption>::ToKey(boSeparateWindow);
  struct TCase {
    std::string Browser;
    std::vector<std::string> Sections;
  };
  // The sections both cases have in common, behind whatever stands first.
  const std::vector<std::string> desk{"ScreenObject0", "Playlist0", "Player0_0", "Player0_1",
                                      "Playlist1",     "Player1_0", "Player1_1"};
  // Takes its list by value and returns it extended, so desk stays unchanged for the second case.
  auto after = [&](std::vector<std::string> iFirst) {
    iFirst.insert(iFirst.end(), desk.begin(), desk.end());
    return iFirst;
  };
  for (const TCase& c : {TCase{"", after({"Browser", "Toolbar"})},
                         TCase{separate + "=on\n", after({"Toolbar"})}}) {
    // The progress panel is off in both cases. With no browser option the browser stands first; in
    // a window of its own it is no object of the layout, and the toolbar moves up.
    test::WriteFileBytes(root / "config/gui.ini", "[ProgressBar]\n" + TEnum<TProgressBarOption>::ToKey(pboEnabled) +
                                                      "=off\n[Browser]\n" + c.Browser);
    RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
      EXPECT_EQ(iForm.ProgressPanel(), nullptr);
      EXPECT_EQ(iForm.PlacedSections(), c.Sections) << c.Browser;
      const TControlAndIntegerArray& placed = iForm.ZOrders();
      ASSERT_EQ(placed.size(), c.Sections.size());
      // The cast gives both branches the common type QWidget*, which the conditional needs.
      QWidget* first = c.Browser.empty() ? static_cast<QWidget*>(iForm.BrowserHost()) : iForm.ToolBar();
      EXPECT_EQ(placed[0].Control, first) << c.Browser;
      EXPECT_EQ(placed[0].Value, 0);
      EXPECT_EQ(first->geometry(), QRect(0, 0, 200, 100)) << c.Browser;
      // Every later object cascades from there.
      const int playlist = int(std::find(c.Sections.begin(), c.Sections.end(), "Playlist0") - c.Sections.begin());
      // With browser and toolbar in front, Playlist0 has index 3 and stands at (60, 60); with the
      // toolbar alone it has index 2 and stands at (40, 40).
      EXPECT_EQ(iForm.PlaylistWindow(0)->geometry().topLeft(), QPoint(20 * playlist, 20 * playlist));
    });
  }
}

TEST_F(LayoutRunModeTest, TheWindowTakesTheSkinsColourAndTheProgramTheConfiguredTitleAndIcon) {
  QImage icon(32, 32, QImage::Format_ARGB32);
  icon.fill(QColor(200, 30, 30));
  ASSERT_TRUE(icon.save(QString::fromStdString((root / "station.png").string())));
  // Written without a background, since the picture would cover the colour tested here.
  test::WriteFileBytes(root / "config/skin.ini", "[MainWindow]\nColor=#204060\n");
  struct TCase {
    std::string Icon;
    bool Loads;
  };
  // Kept to check after each run that the configured title does not outlive it.
  const QString before = QApplication::applicationDisplayName();
  for (const TCase& c : {TCase{(root / "station.png").string(), true}, TCase{(root / "nothing.png").string(), false}}) {
    test::WriteFileBytes(root / "config/gui.ini", "[Options]\nApplicationTitle=Studio Two\nApplicationIcon=" + c.Icon + "\n");
    RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
      EXPECT_EQ(QApplication::applicationDisplayName(), "Studio Two");
      const QImage shown = QApplication::windowIcon().pixmap(32, 32).toImage();
      if (c.Loads) {
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixelColor(16, 16), QColor(200, 30, 30));
      } else {
        EXPECT_TRUE(HasWarning(LayoutWarnings(fInstance), "Error loading application icon " + c.Icon))
            << testing::PrintToString(LayoutWarnings(fInstance));
      }
      // Where no object lies the window's own colour shows.
      QCoreApplication::processEvents();
      const QImage image = iForm.grab().toImage();
      // The spot is free because there is no layout file: the cascade ends with the tenth object
      // at (180, 180), which reaches only to 380 x 280.
      const QPoint free = iForm.Desktop()->mapTo(&iForm, iForm.Desktop()->rect().bottomRight() - QPoint(5, 5));
      ASSERT_TRUE(image.rect().contains(free));
      EXPECT_EQ(image.pixelColor(free), QColor(0x20, 0x40, 0x60));
      // The playlist windows keep their own.
      EXPECT_NE(iForm.PlaylistWindow(0)->palette().color(QPalette::Window), QColor(0x20, 0x40, 0x60));
    });
    // The end of the run must have put the former title back, or the next case would start from
    // the wrong one.
    EXPECT_EQ(QApplication::applicationDisplayName(), before);
  }
}

TEST_F(LayoutRunModeTest, TheWindowsActionListsWorkOnTheFirstPlaylistWhereTheyNameNone) {
  fBeforeRun = [&] {
    // Startup turns automation on and the menu turns it off, so each list leaves a trace of its
    // own on the playlist.
    for (const auto& [kind, action] : {std::pair{salStartup, "AutomationOn"}, std::pair{salMenu, "AutomationOff"}}) {
      TRef<IActionList> list = LoadDefaultActionList(fInstance, kind);
      // The action is made through the factory by its class ID; it stays nil if no such class is
      // registered, which the assertion below catches.
      TRef<IAction> item;
      for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IAction::IID))
        if (c->GetClassID() == action) item = Supports<IAction>(c->CreateInstance(fInstance));
      ASSERT_TRUE(list && item);
      // -1 means the action names no playlist, the very case in which the window has to supply the
      // first one.
      ASSERT_EQ(item->GetPlaylist(), -1);
      list->Add(TRef<IInterface>(item));
      // Saved before the window is made, so that it finds the lists when it starts.
      SaveDefaultActionList(fInstance, kind, list);
    }
  };
  RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
    TRef<IPlaybackControl> first = iForm.GetEngine()->GetPlaybackControl(0);
    EXPECT_TRUE(first->GetAutomation());
    // The second playlist must stay untouched: the action goes to the first one and not to all.
    EXPECT_FALSE(iForm.GetEngine()->GetPlaybackControl(1)->GetAutomation());
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    EXPECT_EQ(entries->GetEntryCount(lcError), 0);
    // The Actions menu: a failure would show a message the test does not expect.
    QMenu* menu = iForm.Menu("mnuActions");
    ASSERT_TRUE(menu && menu->actions().size() == 1);
    menu->actions()[0]->trigger();
    EXPECT_FALSE(first->GetAutomation());
    // A change the engine reports late may still ask to save: not saving ends the run.
    iForm.GetEngine()->SetModified(false);
    // Covers a question about saving that may still come; if none does, the answer is simply left
    // over.
    fAnswers = {1};
  });
}

TEST_F(LayoutRunModeTest, ABackgroundThatCannotBeReadIsSaidOnceAndDisabledToolWindowsKeepTheSectionsOfOthers) {
  // This picture is never written, so loading the skin fails.
  test::WriteFileBytes(root / "config/skin.ini", "[MainWindow]\nBackground=" + (root / "missing.png").string() + "\n");
  // Number 0 is off and 1 is on. The enabled window must keep its own number and not move up into
  // the section of the disabled one.
  test::WriteFileBytes(root / "config/screenobjects.ini",
                       "[ScreenObject0]\nType=Time\nEnabled=off\n[ScreenObject1]\nType=Time\n");
  // Queued before the run, because the message can come before the inspection starts.
  fAnswers = {0};
  RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
    EXPECT_EQ(iForm.Background(), nullptr);
    EXPECT_EQ(iForm.ToolWindow(0), nullptr);
    ASSERT_NE(iForm.ToolWindow(1), nullptr);
    const std::vector<std::string>& sections = iForm.PlacedSections();
    EXPECT_NE(std::find(sections.begin(), sections.end(), "ScreenObject1"), sections.end());
    EXPECT_EQ(std::find(sections.begin(), sections.end(), "ScreenObject0"), sections.end());
    EXPECT_TRUE(iForm.PlaylistWindow(0)->isVisible());
  });
  // One message for the whole run, although the window goes on and shows its playlists.
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].rfind("Error loading skin: ", 0), 0u) << fMessages[0];
}

TEST_F(LayoutRunModeTest, TheDesignerDragsEdgesSavesTheFileAndTheNextStartUsesIt) {
  WriteLayoutFile(root, "");
  RunLayoutMode("designer", [&](TLayoutMainForm& iForm) {
    TLayoutDesignerForm* designer = iForm.Designer();
    ASSERT_NE(designer, nullptr);
    EXPECT_TRUE(designer->isVisible());
    // Listed by section name.
    ASSERT_EQ(designer->lbObjects->count(), 10);
    EXPECT_EQ(designer->lbObjects->item(0)->text(), "Browser");
    EXPECT_EQ(designer->lbObjects->item(9)->text(), "Toolbar");
    TControlPosition* playlist = designer->PositionOf(iForm.PlaylistWindow(0));
    TControlPosition* deck = designer->PositionOf(iForm.Deck(0, 0));
    ASSERT_TRUE(playlist && deck);
    // The right edge of the first playlist window out to x = 500, its top down to 80.
    Drag(iForm, *playlist, 3, QPoint(500, 300));
    // The right edge goes from 430 to 500, giving a width of 490. The top goes from 50 to 80 while
    // the bottom stays at 490, giving a height of 410. An edge handle follows one axis only, so
    // the other coordinate of each target has no effect.
    Drag(iForm, *playlist, 1, QPoint(200, 80));
    EXPECT_EQ(iForm.PlaylistWindow(0)->geometry(), QRect(10, 80, 490, 410));
    // Dragging a handle also selects its object in the list, and the number fields follow.
    EXPECT_EQ(designer->lbObjects->currentItem()->text(), "Playlist0");
    EXPECT_EQ(designer->udWidth->value(), 490);
    EXPECT_TRUE(designer->IsChanged());
    // The bottom right corner is at (500, 490); the handle starts two pixels left of and above it.
    EXPECT_EQ(playlist->GetResizeNode(4)->geometry().topLeft(), QPoint(498, 488));
    EXPECT_EQ(playlist->GetResizeNode(1)->cursor().shape(), Qt::ArrowCursor);
    // The deck's left edge dragged past its right edge stops there; its
    // bottom dragged above its top stops at the top.
    Drag(iForm, *deck, 7, QPoint(400, 600));
    // The deck starts at (220, 500) with 210 x 190 pixels. Its left edge should go to 400 but
    // stops at 220, and its bottom should go to 300 but stops at 500, so both sizes end at 0 and
    // not below.
    Drag(iForm, *deck, 5, QPoint(100, 300));
    EXPECT_EQ(iForm.Deck(0, 0)->geometry(), QRect(220, 500, 0, 0));
    // The whole second deck moves by the centre handle.
    TControlPosition* other = designer->PositionOf(iForm.Deck(0, 1));
    // The target is relative to the handle's own centre, so the deck moves by exactly (30, -20),
    // from (220, 500) to (250, 480).
    Drag(iForm, *other, 8, other->GetResizeNode(8)->geometry().center() + QPoint(30, -20));
    EXPECT_EQ(iForm.Deck(0, 1)->geometry(), QRect(250, 480, 210, 190));
    // Save layout, confirmed.
    fAnswers = {0};
    designer->btnSave->click();
    EXPECT_FALSE(designer->IsChanged());
    // Read afresh from disk, which shows that saving wrote the file and did not just clear the
    // change mark.
    TMemIniFile saved((root / "config/layout.ini").string());
    saved.LoadFromFile();
    std::string value;
    for (const auto& [section, key, expected] :
         std::initializer_list<std::tuple<const char*, const char*, const char*>>{{"Playlist0", "Width", "490"},
                                                                                  {"Playlist0", "Top", "80"},
                                                                                  {"Player0_0", "Width", "0"},
                                                                                  {"Player0_0", "Height", "0"},
                                                                                  {"Player0_1", "Left", "250"}}) {
      EXPECT_TRUE(saved.FindValue(section, key, value)) << section << key;
      EXPECT_EQ(value, expected) << section << key;
    }
    // A change not saved: Cancel keeps both windows, No closes without writing.
    Drag(iForm, *playlist, 3, QPoint(520, 300));
    // The third button is Cancel; the second, used next, is No.
    fAnswers = {2};
    iForm.close();
    EXPECT_TRUE(iForm.isVisible());
    fAnswers = {1};
    iForm.close();
    EXPECT_FALSE(iForm.isVisible());
  });
  // The confirmation of saving and the two questions on closing.
  EXPECT_EQ(fMessages.size(), 3u);
  // Loads the saved file: the width is 490 again, as the later drag to 520 was refused with No.
  RunLayoutMode("layout", [&](TLayoutMainForm& iForm) {
    EXPECT_EQ(iForm.PlaylistWindow(0)->geometry(), QRect(10, 80, 490, 410));
    EXPECT_EQ(iForm.Deck(0, 0)->geometry(), QRect(220, 500, 0, 0));
    EXPECT_EQ(iForm.Deck(0, 1)->geometry(), QRect(250, 480, 210, 190));
  });
}

TEST_F(LayoutRunModeTest, TheDesignerEditsValuesExportsImportsDiscardsAndGoesBackToAutomatic) {
  WriteLayoutFile(root, "");
  const std::string exported = (dir.Path() / "exported.ini").string();
  // The target exists already with a section of its own, which the export has to keep.
  test::WriteFileBytes(exported, "[Other]\nKept=1\n");
  RunLayoutMode("designer", [&](TLayoutMainForm& iForm) {
    TLayoutDesignerForm* designer = iForm.Designer();
    ASSERT_NE(designer, nullptr);
    // The designer window itself cannot be closed.
    designer->close();
    EXPECT_TRUE(designer->isVisible());
    QWidget* playlist = iForm.PlaylistWindow(1);
    const auto items = designer->lbObjects->findItems("Playlist1", Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    // Selecting an entry fills the number fields with the values of its object, as dragging does.
    designer->lbObjects->setCurrentItem(items[0]);
    EXPECT_EQ(designer->udLeft->value(), 440);
    EXPECT_EQ(designer->udZOrder->value(), 5);
    designer->udLeft->setValue(600);
    // A changed number moves the window at once, without any step to apply it.
    EXPECT_EQ(playlist->geometry(), QRect(600, 50, 430, 440));
    TControlPosition* position = designer->PositionOf(playlist);
    EXPECT_EQ(position->GetResizeNode(0)->geometry().topLeft(), QPoint(598, 48));
    EXPECT_TRUE(designer->IsChanged());
    // A higher z-order puts the window and its handles above the others.
    designer->udZOrder->setValue(20);
    const QObjectList children = iForm.Desktop()->children();
    EXPECT_GT(children.indexOf(playlist), children.indexOf(iForm.Deck(1, 1)));
    EXPECT_GT(children.indexOf(position->GetResizeNode(8)), children.indexOf(playlist));
    // Handles go and come with the check box.
    designer->cbMouseResizing->setChecked(false);
    EXPECT_FALSE(position->GetResizeNode(8)->isVisible());
    designer->cbMouseResizing->setChecked(true);
    EXPECT_TRUE(position->GetResizeNode(8)->isVisible());

    // Exports the state on screen, with the left edge at 600 and the z-order 20, although
    // layout.ini still has 440 and 5.
    designer->ExportLayout(exported);
    // Discard: back to the file.
    fAnswers = {0};
    designer->btnDiscard->click();
    EXPECT_EQ(playlist->geometry(), QRect(440, 50, 430, 440));
    EXPECT_EQ(position->ZOrder(), 5);
    EXPECT_FALSE(designer->IsChanged());
    // Import: what was exported.
    designer->ImportLayout(exported);
    EXPECT_EQ(playlist->geometry(), QRect(600, 50, 430, 440));
    EXPECT_EQ(position->ZOrder(), 20);
    // The imported values count as a change, because layout.ini itself was not written.
    EXPECT_TRUE(designer->IsChanged());
    // Automatic layout: the file goes, the window keeps its layout.
    fAnswers = {0, 0};
    designer->btnAutomatic->click();
    EXPECT_FALSE(fs::exists(root / "config/layout.ini"));
    // With nothing left to save, closing the window afterwards asks no question.
    EXPECT_FALSE(designer->IsChanged());
    EXPECT_EQ(playlist->geometry(), QRect(600, 50, 430, 440));
  });
  // Discarding, the confirmation of automatic layout and the restart notice, in this order; export
  // and import raise none.
  ASSERT_EQ(fMessages.size(), 3u);
  EXPECT_NE(fMessages[2].find("Restart Vantor PELLADO to enable automatic layout"), std::string::npos) << fMessages[2];
  TMemIniFile file(exported);
  file.LoadFromFile();
  std::string value;
  EXPECT_TRUE(file.FindValue("Other", "Kept", value));
  EXPECT_TRUE(file.FindValue("Playlist1", "Left", value));
  EXPECT_EQ(value, "600");
}

// ---- the built program ----

std::vector<std::string> LayoutTestEnvironment() {
  // A copy without the present platform setting, which MakeOffscreenApplication may have changed
  // in this process; the child then gets exactly one entry for it.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.push_back(*e);
  env.push_back("QT_QPA_PLATFORM=offscreen");
  return env;
}

pid_t StartLayoutProgram(const std::vector<std::string>& iArguments, const fs::path& iOutputFile) {
  return test::SpawnWithOutput(TESSARON_EXECUTABLE, iArguments, LayoutTestEnvironment(), iOutputFile);
}

// Whether the program started on iRoot answers on its local socket (its
// window is up).
bool LayoutProgramListens(const fs::path& iRoot, pid_t iPid) {
  const QString key = QString::fromStdString(SingleInstanceKey(iRoot.string() + "/"));
  // Each round waits up to 100 ms for the connection and then sleeps 50 ms, so a program that does
  // not answer is given at least 20 seconds.
  for (int i = 0; i < 400; ++i) {
    // A program that has already ended is noticed here at once, and the rounds left are not waited
    // out.
    if (waitpid(iPid, nullptr, WNOHANG) == iPid) return false;
    QLocalSocket socket;
    socket.connectToServer(key);
    if (socket.waitForConnected(100)) return true;
    QThread::msleep(50);
  }
  return false;
}

TEST_F(LayoutRunModeTest, TheBuiltProgramOpensBothModes) {
  // The unknown section must not keep the program from starting.
  WriteLayoutFile(root, "[Nowhere]\nLeft=3\n");
  for (const char* mode : {"layout", "designer"}) {
    const fs::path output = dir.Path() / (std::string(mode) + ".txt");
    const pid_t pid = StartLayoutProgram({"-rootfolder", root.string(), "-mode", mode}, output);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(LayoutProgramListens(root, pid)) << mode << ": " << test::ReadFileBytes(output);
    kill(pid, SIGKILL);
    // Waits for the killed process to be gone before its output is read and the next mode starts
    // on the same root.
    waitpid(pid, nullptr, 0);
    // A killed program cannot remove its own socket, and both modes use the same key; a leftover
    // would be in the way of the next start.
    QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(root.string() + "/")));
    EXPECT_EQ(test::ReadFileBytes(output).find("is not available"), std::string::npos) << mode;
  }
}

}  // namespace
}  // namespace tessaron
