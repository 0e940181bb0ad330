// The run mode "playout" as a station meets it: the program's own instance
// on a root folder the test writes opens the main window with a playlist
// window per playlist and a deck per player, arranged in rows; the built
// program ends with a clear message where there is no display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QPushButton>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/InstanceHelpers.h"
#include "support/TestFonts.h"
#include "app/TessaronInstance.h"
#include "interfaces/Actions.h"
#include "framework/BaseMessage.h"
#include "framework/StringsAdapter.h"
#include "framework/UpdateScope.h"
#include "app/CrashReporter.h"
#include "playoutwindow/AboutForm.h"
#include "playoutwindow/AutoMainForm.h"
#include "browsers/Browser.h"
#include "browsers/BrowserHost.h"
#include "browsers/DatabaseBrowser.h"
#include "dbgui/DBLogin.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "interfaces/ConfigObjects.h"
#include "playoutwindow/CartWallForm.h"
#include "playoutwindow/ControlPanel.h"
#include "editors/EditPlaylistItem.h"
#include "gui/MessageDialogEx.h"
#include "gui/ProgressDialog.h"
#include "playoutwindow/NotificationScriptPlugin.h"
#include "playoutwindow/PlayerDeck.h"
#include "gui/PasswordCheck.h"
#include "playoutwindow/PlaybackTreeView.h"
#include "gui/PlaylistDialogs.h"
#include "playoutwindow/PlaylistWindow.h"
#include "playoutwindow/MainForm.h"
#include "playoutwindow/DesktopRecovery.h"
#include "editors/MixEditor.h"
#include "editors/VoiceTrackRecorder.h"
#include <QtTest/QTest>
#include <cmath>
#include "playoutwindow/PlayoutRunMode.h"
#include "gui/ProgressPanel.h"
#include "gui/SplashWindow.h"
#include "toolwindows/SystemLogViewer.h"
#include "gui/ToolWindow.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/Logger.h"
#include "interfaces/Scripting.h"
#include "main/Startup.h"
#include "model/Playlist.h"
#include "support/EventLoopWait.h"
#include "support/HungFiles.h"
#include "support/LoopbackServers.h"
#include "OffscreenApplication.h"
#include "ProgramSpawn.h"
#include "support/TestSupport.h"
#include "main/ProgramInstanceTest.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A root folder with iPlaylists playlists of iPlayers players each; the
// window opens at a remembered place, not maximised.
void WriteStationRoot(const fs::path& iRoot, int iPlaylists, int iPlayers, const std::string& iMoreSettings = {}) {
  fs::create_directories(iRoot / "config");
  std::string ini = "[General]\nPlaylistCount=" + std::to_string(iPlaylists) + "\n";
  for (int i = 0; i < iPlaylists; ++i)
    ini += "[Playlist" + std::to_string(i) + "]\nPlayerCount=" + std::to_string(iPlayers) + "\n";
  test::WriteFileBytes(iRoot / "config/Tessaron.ini", ini + iMoreSettings);
  test::WriteFileBytes(iRoot / "config/position.ini",
                       "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
}

// The environment with iChanges applied (an empty value removes the name).
std::vector<std::string> ChangedEnvironment(const std::map<std::string, std::string>& iChanges) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!iChanges.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : iChanges)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

// Starts the built program with its output in iOutputFile; its process ID.
pid_t StartProgram(const std::vector<std::string>& iArguments, const fs::path& iOutputFile,
                   const std::map<std::string, std::string>& iEnvironment) {
  return test::SpawnWithOutput(TESSARON_EXECUTABLE, iArguments, ChangedEnvironment(iEnvironment), iOutputFile);
}

int WaitForExit(pid_t iPid) {
  int status = 0;
  if (waitpid(iPid, &status, 0) != iPid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The exit code of a program that ends within iSeconds; a program still
// running then is killed and reported as -2 (a window waiting for an answer).
int WaitForExitWithin(pid_t iPid, int iSeconds) {
  for (int i = 0; i < iSeconds * 20; ++i) {
    int status = 0;
    if (waitpid(iPid, &status, WNOHANG) == iPid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(iPid, SIGKILL);
  waitpid(iPid, nullptr, 0);
  return -2;
}

class PlayoutWindowTest : public ::testing::Test {
 protected:
  test::TTempDir dir;
};

TEST_F(PlayoutWindowTest, WithoutADisplayTheProgramSaysWhatIsMissingAndEnds) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 2);
  const fs::path output = dir.Path() / "output.txt";
  for (const std::string platform : {"", "xcb", "wayland"}) {
    const pid_t pid = StartProgram({"-rootfolder", root.string(), "-mode", "playout"}, output,
                                   {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", platform}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForExit(pid), 1) << platform;
    const std::string text = test::ReadFileBytes(output);
    EXPECT_NE(text.find("DISPLAY"), std::string::npos) << text;
    EXPECT_NE(text.find("WAYLAND_DISPLAY"), std::string::npos) << text;
    EXPECT_NE(text.find("QT_QPA_PLATFORM"), std::string::npos) << text;
  }
}

TEST_F(PlayoutWindowTest, WhichPlatformsNeedADisplay) {
  struct TCase {
    const char* Platform;
    const char* Display;
    const char* Wayland;
    bool Missing;
  };
  for (const TCase& c : std::initializer_list<TCase>{{nullptr, nullptr, nullptr, true},
                                                     {"", "", "", true},
                                                     {nullptr, ":0", nullptr, false},
                                                     {nullptr, nullptr, "wayland-0", false},
                                                     {"xcb", nullptr, "wayland-0", true},
                                                     {"xcb", ":1", nullptr, false},
                                                     {"wayland", ":1", nullptr, true},
                                                     {"wayland-egl", nullptr, "wayland-0", false},
                                                     {"offscreen", nullptr, nullptr, false},
                                                     {"minimal", nullptr, nullptr, false}})
    EXPECT_EQ(!MissingDisplayMessage(c.Platform, c.Display, c.Wayland).empty(), c.Missing)
        << (c.Platform ? c.Platform : "(unset)");
}

// Starts iControl's first player on what it holds and waits, in the event
// loop, until it plays: a start given while nothing is loading is given
// again (the player may still be taking the entry).  False after 10 s.
bool StartPlaying(const TRef<IPlaybackControl>& iControl, const TRef<IPlayerControl>& iPlayer) {
  return test::ProcessEventsUntil(
      [&] {
        const TPlayerState state = iPlayer->GetState();
        if (state == psPlaying) return true;
        if (state != psLoading) {
          iControl->PlayerAutoLoad(0, false);
          iPlayer->ExecutePlayerCommand(pcStart);
        }
        return false;
      },
      10000);
}

// The run mode on the program's own instance, in this process: what the
// window holds while the event loop runs.
// The error lines of the instance's system log, for failure messages.
std::string LoggedErrors(const TRef<IInstanceData>& iInstance);

class PlayoutRunModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fApplication = test::MakeOffscreenApplication();
    if (fApplication) QApplication::setFont(QFont("DejaVu Sans", 9));
  }
  void TearDown() override { fApplication.reset(); }

  // Runs the mode on root iRoot; iInspect sees the shown window, then it closes.
  void RunMode(const fs::path& iRoot, const std::function<void(TAutoMainForm&)>& iInspect,
               const std::vector<std::string>& iParameters = {}) {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(iRoot.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    fInstance = TRef<IInstanceData>(instance);
    if (fBeforeRun) fBeforeRun();
    RegisterPlayoutRunMode(instance->GetFactory());
    bool inspected = false;
    auto* poll = new QTimer();
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [&] {
      // Questions of the start are answered first (by fOnModal).
      if (QApplication::activeModalWidget()) return;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TAutoMainForm*>(window); form && form->isVisible() && form->IsStarted() && !inspected) {
          inspected = true;
          iInspect(*form);
          // Changes that reach the engine late may still ask to save the
          // desktop: not saving ends the run.
          fOnModal = [](QWidget* iModal) {
            auto* message = dynamic_cast<TMessageForm*>(iModal);
            if (message && message->Buttons().size() == 3) message->Buttons()[1]->click();
          };
          if (form->isVisible()) form->close();
          fOnModal = nullptr;
          // Closing the main window frees the other top-level windows of
          // the list walked here.
          return;
        }
    });
    poll->start();
    // Modal windows go to fOnModal; a timer of their own, since the poll is
    // busy in iInspect while they run.
    QTimer modals;
    modals.setInterval(20);
    QObject::connect(&modals, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      if (fOnModal) {
        fOnModal(modal);
      } else {
        // A message nobody expected fails the test instead of waiting forever.
        auto* form = dynamic_cast<TMessageForm*>(modal);
        ADD_FAILURE() << "unexpected window: " << (form ? form->MessageLabel()->text().toStdString() : "");
        modal->close();
      }
    });
    modals.start();
    TRef<IStrings> files(new TStringsAdapter());
    for (const std::string& parameter : iParameters) files->Add(parameter);
    EXPECT_TRUE(RunMainWindowClass(TRef<IInstanceData>(instance), "playout", files));
    delete poll;
    EXPECT_TRUE(inspected);
    fInstance = nullptr;
    instance->Finalize();
  }

  // Presses button iIndex of a message dialog and notes its text.
  static bool Press(QWidget* iModal, int iIndex, std::vector<std::string>& ioMessages) {
    auto* form = dynamic_cast<TMessageForm*>(iModal);
    if (!form || iIndex >= int(form->Buttons().size())) return false;
    ioMessages.push_back(form->MessageLabel()->text().toStdString());
    form->Buttons()[size_t(iIndex)]->click();
    return true;
  }

  std::unique_ptr<QApplication> fApplication;
  std::function<void(QWidget*)> fOnModal;
  TRef<IInstanceData> fInstance;
  // Runs on the initialised instance before the window is made.
  std::function<void()> fBeforeRun;
  test::TTempDir dir;
};

// The run mode on a tall desktop screen, where the window has the room for
// the arrangement with the decks in a row along the bottom.
class PlayoutTallScreenTest : public PlayoutRunModeTest {
 protected:
  void SetUp() override {
    fApplication = test::MakeOffscreenApplication(QSize(1920, 1200));
    if (fApplication) QApplication::setFont(QFont("DejaVu Sans", 9));
  }
};

// Waits until the program started on iRoot answers on its local socket.
bool WaitUntilListening(const fs::path& iRoot, pid_t iPid) {
  const QString key = QString::fromStdString(SingleInstanceKey(iRoot.string() + "/"));
  for (int i = 0; i < 400; ++i) {
    if (waitpid(iPid, nullptr, WNOHANG) == iPid) return false;
    QLocalSocket socket;
    socket.connectToServer(key);
    if (socket.waitForConnected(100)) return true;
    QThread::msleep(50);
  }
  return false;
}

void Stop(pid_t iPid) {
  kill(iPid, SIGKILL);
  waitpid(iPid, nullptr, 0);
}

TEST_F(PlayoutRunModeTest, ASecondStartOfTheInstallationRaisesTheFirstAndEnds) {
  const fs::path root = dir.Path() / "root";
  const fs::path other = dir.Path() / "other";
  WriteStationRoot(root, 2, 2);
  WriteStationRoot(other, 1, 1);
  const std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
  const pid_t first = StartProgram({"-rootfolder", root.string(), "-mode", "playout"}, dir.Path() / "first.txt", offscreen);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(WaitUntilListening(root, first)) << test::ReadFileBytes(dir.Path() / "first.txt");
  const pid_t second = StartProgram({"-rootfolder", root.string(), "-mode", "playout"}, dir.Path() / "second.txt", offscreen);
  EXPECT_EQ(WaitForExit(second), 0) << test::ReadFileBytes(dir.Path() / "second.txt");
  // Another installation runs beside it.
  const pid_t third = StartProgram({"-rootfolder", other.string(), "-mode", "playout"}, dir.Path() / "third.txt", offscreen);
  EXPECT_TRUE(WaitUntilListening(other, third)) << test::ReadFileBytes(dir.Path() / "third.txt");
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  Stop(third);
  Stop(first);
  // The sockets of the stopped programs.
  for (const fs::path& folder : {root, other})
    QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(folder.string() + "/")));
}

// The splash window stands while the main window is built and shows the
// program's version; switched off, none appears.
TEST_F(PlayoutRunModeTest, TheSplashWindowShowsAtTheStartWhenItIsOn) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    const fs::path root = dir.Path() / (on ? "on" : "off");
    WriteStationRoot(root, 1, 1, on ? "" : "[Options]\nSplashScreen=off\n");
    bool shown = false;
    std::string version;
    RunMode(root, [&](TAutoMainForm&) {
      TSplashForm* splash = TSplashForm::Current();
      shown = splash && splash->isVisible();
      if (splash) version = splash->VersionLabel()->text().toStdString();
    });
    EXPECT_EQ(shown, on);
    if (on) {
      EXPECT_EQ(version.rfind("Version ", 0), 0u) << version;
    }
    // The run takes it down with the window at the latest.
    EXPECT_EQ(TSplashForm::Current(), nullptr);
  }
}

// A first start without a desktop to load: the recycle bin stands in the
// browser when it is always to be shown, and only then.
TEST_F(PlayoutRunModeTest, TheRecycleBinIsThereWithoutADesktop) {
  for (const bool always : {true, false}) {
    SCOPED_TRACE(always);
    const fs::path root = dir.Path() / (always ? "always" : "not");
    WriteStationRoot(root, 1, 1);
    if (!always) test::WriteFileBytes(root / "config/gui.ini", "[Browser]\nAlwaysShowRecycleBin=off\n");
    int bins = 0, pages = -1;
    RunMode(root, [&](TAutoMainForm& iForm) {
      TBaseBrowserHostForm* host = iForm.BrowserHost();
      pages = host->GetCount();
      for (int i = 0; i < pages; ++i)
        if (dynamic_cast<IRecycleBinBrowser*>(host->GetBrowser(i))) ++bins;
    });
    EXPECT_EQ(bins, always ? 1 : 0);
    EXPECT_EQ(pages, bins);
  }
}

TEST_F(PlayoutRunModeTest, TheLastDesktopOfTheCommandLineElseTheDefaultTemplateIsLoaded) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  // Desktops made by the window itself.
  const std::string first = (dir.Path() / "first.qxd").string();
  const std::string second = (dir.Path() / "second.qxd").string();
  const std::string standard = root.string() + "/standard.qxt";
  RunMode(root, [&](TAutoMainForm& iForm) {
    EXPECT_EQ(iForm.GetEngine()->GetDesktopFilename(), "");
    iForm.GetEngine()->SaveDesktopAs(first);
    iForm.GetEngine()->SaveDesktopAs(second);
    // The template holds one entry (a break), so that loading it shows.
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    TRef<IFactory> factory = fInstance->GetFactory();
    control->Add(factory->CreateObject(IAddablePlaylistItem::IID, 2));
    iForm.GetEngine()->SaveDesktopAs(standard);
    control->Clear();
    iForm.GetEngine()->SetModified(false);
  });
  struct TCase {
    std::vector<std::string> Parameters;
    std::string Loaded;
  };
  for (const TCase& c : std::initializer_list<TCase>{{{"-o", first, "-o", second}, second},
                                                     {{"-o", first}, first},
                                                     {{}, standard}})
    RunMode(
        root,
        [&](TAutoMainForm& iForm) {
          const bool isTemplate = c.Loaded == standard;
          EXPECT_EQ(iForm.GetEngine()->GetDesktopFilename(), isTemplate ? "" : c.Loaded);
          EXPECT_NE(iForm.windowTitle().toStdString().find(isTemplate ? "(untitled)" : c.Loaded), std::string::npos);
          EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(0)->GetCount(), isTemplate ? 1 : 0);
        },
        c.Parameters);
}

// A desktop loads once the window is on the screen: shown, the window is
// there at once (a long desktop does not keep it from painting), and the
// desktop follows; a window started minimised starts all the same.
TEST_F(PlayoutRunModeTest, TheDesktopLoadsOnceTheWindowIsOnTheScreen) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  const std::string desktop = (dir.Path() / "day.qxd").string();
  RunMode(root, [&](TAutoMainForm& iForm) {
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    TRef<IFactory> factory = fInstance->GetFactory();
    for (int i = 0; i < 3; ++i) control->Add(factory->CreateObject(IAddablePlaylistItem::IID, 2));
    iForm.GetEngine()->SaveDesktopAs(desktop);
    control->Clear();
    iForm.GetEngine()->SetModified(false);
  });
  // No questions at closing.
  test::WriteFileBytes(root / "config/gui.ini", "[MainWindow]\nSaveConfirmation=off\nCloseConfirmation=off\n");
  for (const bool minimized : {false, true}) {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    {
      TAutoMainForm form{TRef<IInstanceData>(instance)};
      form.SetParameters({"-o", desktop});
      form.Create();
      minimized ? form.showMinimized() : form.show();
      // Shown, not started yet: nothing of the desktop so far.
      EXPECT_FALSE(form.IsStarted()) << minimized;
      EXPECT_EQ(form.GetEngine()->GetPlaybackControl(0)->GetCount(), 0) << minimized;
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return form.IsStarted(); })) << minimized;
      EXPECT_EQ(form.GetEngine()->GetPlaybackControl(0)->GetCount(), 3) << minimized;
      EXPECT_EQ(form.GetEngine()->GetDesktopFilename(), desktop) << minimized;
      form.GetEngine()->SetModified(false);
      form.close();
    }
    instance->Finalize();
  }
}

// The music database's server takes the connection and does not answer: the
// window is on the screen meanwhile, and its start (desktop, start-up
// actions) waits for the attempt; it follows once the server gives up.
TEST_F(PlayoutRunModeTest, TheWindowShowsWhileTheLibraryConnectsAndStartsAfterTheAttempt) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  int port = 0;
  const int silent = test::SilentLoopbackListener(port);
  ASSERT_GE(silent, 0);
  test::WriteFileBytes(root / "config/database.ini", "[Database0]\nType=TessaronDBPro\nHost=127.0.0.1:" +
                                                         std::to_string(port) +
                                                         "\nDatabase=library\nUser=studio\n");
  bool closed = false, heldWhileConnecting = false;
  int turnsShown = 0;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (closed) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* form = dynamic_cast<TAutoMainForm*>(window);
      if (!form || !form->isVisible() || !form->windowHandle() || !form->windowHandle()->isExposed()) continue;
      // Twenty turns of the event loop after the window is up: a start that
      // did not wait would have run by then.
      if (++turnsShown < 20) return;
      TRef<IDatabase> database = fInstance->GetDatabases()->GetItem(0);
      heldWhileConnecting = !form->IsStarted() && database && database->GetState() == dsConnecting;
      // The server goes: the attempt fails at once.
      closed = true;
      ::close(silent);
      return;
    }
  });
  watch.start();
  std::string errorsAtStart;
  RunMode(root, [&](TAutoMainForm&) { errorsAtStart = LoggedErrors(fInstance); });
  if (!closed) ::close(silent);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(heldWhileConnecting);
  EXPECT_NE(errorsAtStart.find("Error connecting to database"), std::string::npos) << errorsAtStart;
}

// A long desktop reaches the playlist, and its grid, in pieces while the
// window answers; the rest of the start waits for its last piece.  Closed
// while it loads, the window asks nothing and the file keeps every entry.
TEST_F(PlayoutRunModeTest, ALongDesktopComesInPiecesWhileTheWindowAnswers) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  const std::string desktop = (dir.Path() / "day.qxd").string();
  const int entries = 2 * int(DesktopPieceEntries) + 10;
  RunMode(root, [&](TAutoMainForm& iForm) {
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    TRef<IFactory> factory = fInstance->GetFactory();
    {
      TUpdateScope update(*control);
      for (int i = 0; i < entries; ++i) control->Add(factory->CreateObject(IAddablePlaylistItem::IID, 2));
    }
    iForm.GetEngine()->SaveDesktopAs(desktop);
    control->Clear();
    iForm.GetEngine()->SetModified(false);
  });
  const std::string saved = test::ReadFileBytes(desktop);
  for (const bool closeEarly : {false, true}) {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    {
      TAutoMainForm form{TRef<IInstanceData>(instance)};
      form.SetParameters({"-o", desktop});
      form.Create();
      form.show();
      TRef<IPlaybackControl> control = form.GetEngine()->GetPlaybackControl(0);
      std::set<int> seen;
      bool startedEarly = false;
      EXPECT_TRUE(test::ProcessEventsUntil([&] {
        // Asked after each turn of the event loop: each piece is seen.
        const int count = control->GetCount();
        seen.insert(count);
        if (count < entries && form.IsStarted()) startedEarly = true;
        return form.IsStarted() || (closeEarly && count > 0);
      })) << closeEarly;
      EXPECT_FALSE(startedEarly);
      if (closeEarly) {
        EXPECT_TRUE(form.DesktopLoading());
        // Asked nothing, closed at once (a question is noted and turned down).
        bool asked = false;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
          if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
          }
        });
        answer.start(50);
        EXPECT_TRUE(form.close());
        EXPECT_FALSE(asked);
        EXPECT_FALSE(form.DesktopLoading());
      } else {
        // A piece at a time: the window saw the list part-way.
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](int c) { return c > 0 && c < entries; }));
        EXPECT_EQ(control->GetCount(), entries);
        EXPECT_EQ(form.GetEngine()->GetDesktopFilename(), desktop);
        // Unmodified once the engine has seen the pieces' changes.
        EXPECT_TRUE(test::ProcessEventsUntil([&] { return !form.GetEngine()->GetModified(); }));
        form.close();
      }
    }
    instance->Finalize();
    EXPECT_EQ(test::ReadFileBytes(desktop), saved) << closeEarly;
  }
}

// The other files of the command line go into the first playlist once the
// window shows; a file that cannot be read is said in the log and, with the
// start's other errors, once in a notice that waits for nobody.
TEST_F(PlayoutRunModeTest, PlaylistFilesOnTheCommandLineGoIntoTheFirstPlaylist) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 2, 1);
  const std::string saved = (dir.Path() / "morning.qxp").string();
  const std::string missing = (dir.Path() / "missing.qxp").string();
  RunMode(root, [&](TAutoMainForm&) {
    TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
    for (int i = 0; i < 2; ++i) playlist->Add(fInstance->GetFactory()->CreateObject(IAddablePlaylistItem::IID, 2));
    playlist->SaveToFile(saved);
  });
  RunMode(
      root,
      [&](TAutoMainForm& iForm) {
        auto notices = [&] {
          std::vector<std::string> said;
          for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TMessageForm*>(window); form && form->isVisible())
              said.push_back(form->MessageLabel()->text().toStdString());
          return said;
        };
        TRef<IPlaybackControl> first = iForm.GetEngine()->GetPlaybackControl(0);
        EXPECT_TRUE(test::ProcessEventsUntil([&] { return first->GetCount() == 4 && !notices().empty(); }))
            << first->GetCount();
        EXPECT_EQ(first->GetCount(), 4);
        EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(1)->GetCount(), 0);
        EXPECT_NE(LoggedErrors(fInstance).find(missing), std::string::npos) << LoggedErrors(fInstance);
        // The notice stands beside the live window, once.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const std::vector<std::string> said = notices();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("error(s) occured during initialization."), std::string::npos) << said[0];
        iForm.GetEngine()->SetModified(false);
      },
      {saved, missing, saved});
}

TEST_F(PlayoutRunModeTest, TheStartUpActionsRunAtTheFirstShow) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  // The start-up list hides the browser through the window's own command.
  fBeforeRun = [&] {
    TRef<IActionList> list = LoadDefaultActionList(fInstance, salStartup);
    ASSERT_TRUE(list);
    TRef<IFactory> factory = fInstance->GetFactory();
    TRef<IExecuteCommandAction> action;
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IAction::IID))
      if (c->GetClassID() == "ExecuteCommand") action = Supports<IExecuteCommandAction>(c->CreateInstance(fInstance));
    ASSERT_TRUE(action);
    action->SetData("BROWSER HIDE");
    list->Add(TRef<IInterface>(action));
    SaveDefaultActionList(fInstance, salStartup, list);
  };
  RunMode(root, [&](TAutoMainForm& iForm) {
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !iForm.BrowserShowHideControl()->isVisible(); }, 10000));
  });
}

TEST_F(PlayoutRunModeTest, TextCommandsThatShowAMessageShowItOnce) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    std::vector<std::string> messages;
    fOnModal = [&](QWidget* iModal) { Press(iModal, 0, messages); };
    for (const char* command : {"LAME_MISSING_NOTIFY", "LAME_MISSING_NOTIFY", "SHOWMESSAGE Studio 2 is on air",
                                "SHOWMESSAGE", "showmessage x"})
      iForm.ExecuteCommand(command);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error: LAME MP3 encoder (lame.exe) not found.", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find(QCoreApplication::applicationDirPath().toStdString()), std::string::npos);
    EXPECT_EQ(messages[1], "Studio 2 is on air");
  });
}

TEST_F(PlayoutRunModeTest, ClosingWithAPlayingPlayerAsksFirstWhenTheOptionSaysSo) {
  for (const bool confirm : {true, false}) {
    const fs::path root = dir.Path() / (confirm ? "asks" : "quiet");
    WriteStationRoot(root, 1, 1);
    test::WriteFileBytes(root / "config/gui.ini",
                         std::string("[MainWindow]\nSaveConfirmation=off\nCloseConfirmation=") + (confirm ? "on" : "off") +
                             "\n");
    RunMode(root, [&](TAutoMainForm& iForm) {
      // Endless silence playing on the playlist's player.
      TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
      control->Add(fInstance->GetFactory()->CreateObject(IAddablePlaylistItem::IID, 6));
      TRef<IPlayerControl> player = control->GetPlayer(0);
      ASSERT_TRUE(StartPlaying(control, player)) << int(player->GetState());
      std::vector<std::string> messages;
      // No keeps the window open; Yes closes it.
      fOnModal = [&](QWidget* iModal) { Press(iModal, 1, messages); };
      EXPECT_EQ(iForm.close(), !confirm);
      if (confirm) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "At least one player is playing. Exit anyway?");
        fOnModal = [&](QWidget* iModal) { Press(iModal, 0, messages); };
        EXPECT_TRUE(iForm.close());
      }
      EXPECT_EQ(messages.size(), confirm ? 2u : 0u);
    });
  }
}

TEST_F(PlayoutRunModeTest, ADesktopThatCannotBeSavedKeepsTheWindowOpenWithItsMessage) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    // A desktop with a file name whose folder has become a plain file.
    const fs::path folder = dir.Path() / "desktops";
    fs::create_directories(folder);
    iForm.GetEngine()->SaveDesktopAs((folder / "studio.qxd").string());
    fs::remove_all(folder);
    test::WriteFileBytes(folder, "not a folder");
    iForm.GetEngine()->SetModified(true);
    // Yes to saving, then OK to the error.
    std::vector<std::string> messages;
    fOnModal = [&](QWidget* iModal) { Press(iModal, 0, messages); };
    EXPECT_FALSE(iForm.close());
    EXPECT_TRUE(iForm.isVisible());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("Save"), std::string::npos) << messages[0];
    EXPECT_FALSE(messages[1].empty());
    // Not saving closes.
    messages.clear();
    fOnModal = [&](QWidget* iModal) { Press(iModal, 1, messages); };
    EXPECT_TRUE(iForm.close());
    EXPECT_EQ(messages.size(), 1u);
  });
}

TEST_F(PlayoutTallScreenTest, TwoPlaylistsOfTwoPlayersOpenTwoWindowsAndFourDecksInTheirRows) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 2, 2);
  // Two tool windows for the picture: the time above the browser, the date below.
  test::WriteFileBytes(root / "config/screenobjects.ini",
                       "[ScreenObject0]\nType=Time\n[ScreenObject1]\nType=Time\nAlign=Bottom\nTimeFormat=dddd, d mmmm yyyy\n");
  RunMode(root, [&](TAutoMainForm& iForm) {
    iForm.resize(1280, 800);
    QCoreApplication::processEvents();
    ASSERT_EQ(iForm.PlaylistWindowCount(), 2);
    EXPECT_EQ(iForm.PlayerCount(), 4);
    ASSERT_EQ(iForm.DeckCount(0), 2);
    ASSERT_EQ(iForm.DeckCount(1), 2);
    // The playlist windows one above the other with even heights.
    const QRect first = iForm.PlaylistWindow(0)->geometry();
    const QRect second = iForm.PlaylistWindow(1)->geometry();
    EXPECT_LT(first.bottom(), second.top());
    EXPECT_LE(std::abs(first.height() - second.height()), 4);
    // The decks side by side in one row below the playlists, equally wide.
    std::vector<QRect> decks;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        QWidget* deck = iForm.Deck(i, j);
        EXPECT_TRUE(deck->isVisible());
        decks.push_back(QRect(deck->mapTo(&iForm, QPoint(0, 0)), deck->size()));
      }
    for (size_t k = 1; k < decks.size(); ++k) {
      EXPECT_EQ(decks[k].top(), decks[0].top());
      EXPECT_GT(decks[k].left(), decks[k - 1].right());
      EXPECT_LE(std::abs(decks[k].width() - decks[0].width()), 2);
    }
    EXPECT_GT(decks[0].top(), iForm.PlaylistWindow(1)->mapTo(&iForm, QPoint(0, 0)).y());
    // The browser in the right column, the progress panel under the playlists.
    ASSERT_NE(iForm.BrowserHost(), nullptr);
    EXPECT_TRUE(iForm.BrowserHost()->isVisible());
    EXPECT_GT(iForm.BrowserHost()->mapTo(&iForm, QPoint(0, 0)).x(),
              iForm.PlaylistWindow(0)->mapTo(&iForm, QPoint(0, 0)).x() + iForm.PlaylistWindow(0)->width() - 1);
    ASSERT_NE(iForm.ProgressPanel(), nullptr);
    EXPECT_TRUE(iForm.ProgressPanel()->isVisible());
    // The status bar's clock runs.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return !iForm.ClockPanel()->text().isEmpty(); }, 10000));
    // Window-level text commands; other texts change nothing.
    QWidget* browser = iForm.BrowserShowHideControl();
    ASSERT_NE(browser, nullptr);
    struct TStep {
      const char* Command;
      bool Visible;
    };
    for (const TStep& step : std::initializer_list<TStep>{{"BROWSER HIDE", false},
                                                          {"BROWSER SHOW/HIDE", true},
                                                          {"BROWSER SHOW/HIDE", false},
                                                          {"browser show", false},
                                                          {"NO SUCH COMMAND", false},
                                                          {"BROWSER SHOW", true}}) {
      iForm.ProcessMessage(TRef<IBaseMessage>(new TBaseMessage(0, "EXECUTE", TVariantArray{TVariant(std::string(step.Command))})));
      EXPECT_EQ(browser->isVisible(), step.Visible) << step.Command;
    }
    // A log line of a shown category reaches the status bar, one of a hidden
    // category does not.
    auto log = [&](TLogCategory iCategory, const std::string& iText) {
      iForm.ProcessMessage(TRef<IBaseMessage>(new TBaseMessage(
          0, "LOGGER_SYSTEMLOG", TVariantArray{TVariant(int32_t(iCategory)), TVariant(iText)})));
      return iForm.LogPanel()->text().toStdString();
    };
    EXPECT_TRUE(log(lcError, "Encoder stopped").ends_with(": Encoder stopped"));
    EXPECT_TRUE(log(lcDebug, "Buffer state").ends_with(": Encoder stopped"));
    // The picture for review: the first playlist playing.
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    control->Add(fInstance->GetFactory()->CreateObject(IAddablePlaylistItem::IID, 6));
    TRef<IPlayerControl> player = control->GetPlayer(0);
    EXPECT_TRUE(StartPlaying(control, player)) << int(player->GetState());
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
    QDir().mkpath(folder);
    iForm.grab().toImage().save(folder + "/PlayoutMainWindow.png");
    player->ExecutePlayerCommand(pcStop);
    EXPECT_TRUE(test::ProcessEventsUntil(
        [&] {
          const TPlayerState state = player->GetState();
          return state != psPlaying && state != psFading;
        },
        10000))
        << int(player->GetState());
    iForm.GetEngine()->SetModified(false);
  });
}


// The texts of a menu's entries, "-" for a separator, hidden entries left out.
std::vector<std::string> MenuTexts(QMenu* iMenu) {
  std::vector<std::string> texts;
  if (!iMenu) return texts;
  for (QAction* action : iMenu->actions())
    if (action->isVisible()) texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return texts;
}

// A short silent WAV file (16-bit mono, 8 kHz).
void WriteSilentWav(const fs::path& iFile) {
  const uint32_t samples = 800;
  std::string data(samples * 2, '\0');
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::string wav = "RIFF" + u32(36 + uint32_t(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                          u32(8000) + u32(16000) + u16(2) + u16(16) + "data" + u32(uint32_t(data.size())) + data;
  test::WriteFileBytes(iFile, wav);
}

// The run mode on a laptop screen of 1366 x 768.
class PlayoutLaptopScreenTest : public PlayoutRunModeTest {
 protected:
  void SetUp() override {
    fApplication = test::MakeOffscreenApplication(QSize(1366, 768));
    if (fApplication) QApplication::setFont(QFont("DejaVu Sans", 9));
  }
};

// Where iWidget stands in iForm.
QRect PlaceIn(QWidget* iWidget, QWidget* iForm) { return QRect(iWidget->mapTo(iForm, QPoint(0, 0)), iWidget->size()); }

// The rows of iGrid that its viewport shows whole.
int WholeRows(TPlaybackTreeView* iGrid) {
  int whole = 0;
  const QRect shown = iGrid->viewport()->rect();
  for (int row = 0; row < iGrid->model()->rowCount(); ++row) {
    const QRect r = iGrid->visualRect(iGrid->model()->index(row, 0));
    if (r.isValid() && r.top() >= shown.top() && r.bottom() <= shown.bottom()) ++whole;
  }
  return whole;
}

// Opens a page of every browser class the Add menu offers: folders on
// iFolder, the playlist file iPlaylist.
void OpenEveryBrowser(TAutoMainForm& iForm, const TRef<IInstanceData>& iInstance, const fs::path& iFolder,
                      const fs::path& iPlaylist) {
  TBaseBrowserHostForm* host = iForm.BrowserHost();
  SetFileDialogRunner([&](const TFileDialogRequest&) {
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {iPlaylist.string()};
    return answer;
  });
  for (const TRef<IBrowserClass>& browserClass : GetBrowserClasses(iInstance, IBrowser::IID)) {
    TBaseBrowserForm* form = nullptr;
    if (TRef<IDirectoryBrowserClass> folders = Supports<IDirectoryBrowserClass>(browserClass))
      form = folders->CreateInstanceDirectory(iInstance, iFolder.string());
    else
      form = browserClass->CreateInstanceInteractive(iInstance);
    if (form) host->AddBrowser(form);
  }
  SetFileDialogRunner(nullptr);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A station's first start on a laptop screen of 1366 x 768 with a playing
// 20-entry playlist: the default arrangement shows ten rows of the playlist
// whole, the decks at their own heights and the cartwall's carts, whether
// the window covers the screen or stands under a window manager's title
// bar; the pictures (with every browser open) are kept for review.
TEST_F(PlayoutLaptopScreenTest, TheDefaultArrangementShowsTenRowsTheDecksAndTheCartwall) {
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root / "music");
  for (int i = 1; i <= 3; ++i) WriteSilentWav(root / "music" / ("Track " + std::to_string(i) + ".wav"));
  test::WriteFileBytes(root / "music/hour.m3u", "Track 1.wav\nTrack 2.wav\nTrack 3.wav\n");
  RunMode(root, [&](TAutoMainForm& iForm) {
    ASSERT_EQ(iForm.screen()->geometry(), QRect(0, 0, 1366, 768));
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    for (int i = 0; i < 20; ++i) control->Add(fInstance->GetFactory()->CreateObject(IAddablePlaylistItem::IID, 6));
    TRef<IPlayerControl> player = control->GetPlayer(0);
    ASSERT_TRUE(StartPlaying(control, player)) << int(player->GetState());
    OpenEveryBrowser(iForm, fInstance, root / "music", root / "music/hour.m3u");
    EXPECT_GE(iForm.BrowserHost()->GetCount(), 9);
    struct TCase {
      const char* Name;
      QRect Window;  // empty: as the program placed it
    };
    for (const TCase& c : {TCase{"Maximised", QRect()}, TCase{"UnderATitleBar", QRect(0, 30, 1366, 738)}}) {
      if (!c.Window.isEmpty()) {
        iForm.showNormal();
        iForm.setGeometry(c.Window);
      }
      for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      const QRect form = iForm.rect();
      TPlaybackTreeView* grid = iForm.PlaylistWindow(0)->TreeView();
      std::ostringstream layout;
      layout << c.Name << ": window " << iForm.width() << "x" << iForm.height() << ", grid " << grid->viewport()->height()
             << ", rows " << grid->MeasureRow(0) << "/" << grid->MeasureRow(5);
      // Ten rows of the playlist whole.
      EXPECT_GE(WholeRows(grid), 10) << layout.str();
      // The decks whole, at their own heights, inside the window, beside one another or the grid.
      for (int j = 0; j < iForm.DeckCount(0); ++j) {
        TBasePlayerForm* deck = iForm.Deck(0, j);
        layout << ", deck " << PlaceIn(deck, &iForm).width() << "x" << deck->height();
        EXPECT_TRUE(deck->isVisible()) << layout.str();
        EXPECT_TRUE(form.contains(PlaceIn(deck, &iForm))) << layout.str();
        EXPECT_GE(deck->height(), deck->OptimalHeight()) << layout.str();
        EXPECT_FALSE(PlaceIn(deck, &iForm).intersects(PlaceIn(grid, &iForm))) << layout.str();
      }
      // The cartwall: its carts whole, as high as at least two thirds of
      // what they ask for, and not under the decks.
      ASSERT_NE(iForm.CartWall(), nullptr);
      TCartWallForm* wall = iForm.CartWall()->Form();
      layout << ", wall " << wall->height();
      EXPECT_TRUE(wall->isVisible()) << layout.str();
      EXPECT_TRUE(form.contains(PlaceIn(wall, &iForm))) << layout.str();
      ASSERT_GT(wall->PlayerCount(), 0);
      for (int k = 0; k < wall->PlayerCount(); ++k) {
        TBasePlayerForm* cart = wall->Player(k);
        EXPECT_TRUE(cart->isVisible()) << layout.str();
        EXPECT_GE(cart->height() * 3, cart->OptimalHeight() * 2) << layout.str();
        EXPECT_TRUE(form.contains(PlaceIn(cart, &iForm))) << layout.str();
        for (int j = 0; j < iForm.DeckCount(0); ++j)
          EXPECT_FALSE(PlaceIn(cart, &iForm).intersects(PlaceIn(iForm.Deck(0, j), &iForm))) << layout.str();
      }
      // The browsers' column whole beside them, no browser widening it (the
      // clock's text once took it to about 360 px).  Its own width, about
      // 276 px, moves by a few pixels with what earlier windows of the test
      // program left in Qt's caches, so the bound leaves room for that.
      EXPECT_TRUE(form.contains(PlaceIn(iForm.BrowserHost(), &iForm))) << layout.str();
      EXPECT_LE(iForm.RightPanel()->width(), 300) << layout.str();
      std::cout << layout.str() << std::endl;
      const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
      QDir().mkpath(folder);
      iForm.grab().toImage().save(folder + QString("/PlayoutMainWindow1366x768%1.png").arg(c.Name));
    }
    player->ExecutePlayerCommand(pcStop);
    iForm.GetEngine()->SetModified(false);
  });
}

// A playlist on the command line does not hold the start: the window shows
// first, then the playlist loads behind a progress dialog as "Open
// playlist..." loads it, while the window stays live; an entry whose file
// is slow to read keeps the length the M3U gave it meanwhile, and the
// window's end does not wait for that file.
TEST_F(PlayoutRunModeTest, ACommandLinePlaylistLoadsAfterTheWindowShows) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 2);
  fs::create_directories(root / "music");
  for (int i = 1; i <= 2; ++i) WriteSilentWav(root / "music" / ("Track " + std::to_string(i) + ".wav"));
  test::THungFiles hung(15000);
  const std::string slow = hung.Add((root / "music" / "slow.wav").string());
  const fs::path m3u = root / "music" / "hour.m3u";
  test::WriteFileBytes(m3u, "#EXTM3U\n#EXTINF:215,Slow\nslow.wav\n#EXTINF:1,Track 1\nTrack 1.wav\n"
                            "#EXTINF:1,Track 2\nTrack 2.wav\n");
  // The window's end comes while the player's prebuffering still waits in
  // an open of the slow file: it does not wait for it (the guard's 15 s).
  std::chrono::steady_clock::time_point closing;
  RunMode(
      root,
      [&](TAutoMainForm& iForm) {
        TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
        // Shown while the first entry's file is still being read, the
        // window answering: its timers run.
        EXPECT_EQ(control->GetCount(), 0);
        bool progressShown = false;
        for (QWidget* window : QApplication::topLevelWidgets())
          if (window != &iForm && window->isVisible() && dynamic_cast<TProgressForm*>(window)) progressShown = true;
        EXPECT_TRUE(progressShown);
        EXPECT_TRUE(test::ReleasePipe(slow));
        EXPECT_TRUE(test::ProcessEventsUntil(
            [&] {
              if (control->GetCount() >= 3) return true;
              // Each later open of the file until the list is in (its
              // length, its cue points) is let go too.
              if (const int fd = ::open(slow.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
              return false;
            },
            40000));
        ASSERT_EQ(control->GetCount(), 3);
        std::vector<std::string> titles;
        for (int32_t i = 0; i < control->GetCount(); ++i) titles.push_back(control->GetItem(i)->GetTitle());
        EXPECT_EQ(titles, (std::vector<std::string>{"Slow", "Track 1", "Track 2"}));
        // The file that gave nothing keeps the M3U's length; the others
        // their own (800 samples, not the list's second).
        EXPECT_DOUBLE_EQ(control->GetItem(0)->GetDuration(), 215);
        EXPECT_LT(control->GetItem(1)->GetDuration(), 1);
        iForm.GetEngine()->SetModified(false);
        closing = std::chrono::steady_clock::now();
      },
      {m3u.string()});
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
}

// The windows draw with the test support's fonts, whatever the machine has
// installed: the program's "Arial" is DejaVu Sans, or in the run with the
// metric-compatible set the URW font that stands for it on a desktop.
TEST_F(PlayoutLaptopScreenTest, TheFontsAreTheTestSupportsOwn) {
  const bool metric = test::TestFontSet() == "metric";
  // Qt names a family two foundries have with the foundry: "Nimbus Sans [urw]".
  EXPECT_EQ(QFontInfo(QFont("Arial")).family().section(" [", 0, 0).toStdString(), metric ? "Nimbus Sans" : "DejaVu Sans");
  EXPECT_EQ(QFontInfo(QFont("Tahoma")).family().toStdString(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(QFont("DejaVu Sans")).family().toStdString(), "DejaVu Sans");
}

// Which arrangement a fresh station gets follows its screen's height: a tall
// screen keeps the decks in a row along the bottom with two-line rows, a
// laptop's screen puts them beside the playlist with one-line rows and a
// toolbar with captions beside its pictures; a row style and a toolbar look
// the station configured are kept on any screen.
TEST_F(PlayoutLaptopScreenTest, TheArrangementFollowsTheScreensHeightAndKeepsWhatIsConfigured) {
  struct TCase {
    QSize Screen;
    const char* Gui;
    const char* Skin;
    bool Beside;
    bool TwoLineRows;
    Qt::ToolButtonStyle Toolbar;
  };
  const TCase cases[] = {
      {{1920, 1200}, "", "", false, true, Qt::ToolButtonTextUnderIcon},
      {{1366, 768}, "", "", true, false, Qt::ToolButtonTextBesideIcon},
      {{1366, 768}, "[Playlist0]\nExtended=on\n", "[Toolbar]\nList=off\n", true, true, Qt::ToolButtonTextUnderIcon},
      {{1920, 1200}, "[Playlist0]\nExtended=off\n", "", false, false, Qt::ToolButtonTextUnderIcon},
  };
  for (const TCase& c : cases) {
    fApplication.reset();
    fApplication = test::MakeOffscreenApplication(c.Screen);
    QApplication::setFont(QFont("DejaVu Sans", 9));
    const fs::path root = dir.Path() / "root";
    fs::remove_all(root);
    fs::create_directories(root / "config");
    test::WriteFileBytes(root / "config/gui.ini", c.Gui);
    test::WriteFileBytes(root / "config/skin.ini", c.Skin);
    const std::string name = std::to_string(c.Screen.height()) + " " + c.Gui + c.Skin;
    RunMode(root, [&](TAutoMainForm& iForm) {
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      ASSERT_EQ(iForm.DeckCount(0), 2) << name;
      EXPECT_EQ(iForm.DecksBesidePlaylists(), c.Beside) << name;
      const QRect grid = PlaceIn(iForm.PlaylistWindow(0), &iForm);
      const QRect deck = PlaceIn(iForm.Deck(0, 0), &iForm);
      if (c.Beside) {
        EXPECT_GT(deck.left(), grid.right()) << name;
        EXPECT_LT(deck.top(), grid.bottom()) << name;
      } else {
        EXPECT_GT(deck.top(), grid.bottom()) << name;
      }
      EXPECT_EQ(iForm.PlaylistWindow(0)->TreeView()->GetOptions().Contains(plgoExtended), c.TwoLineRows) << name;
      EXPECT_EQ(iForm.ToolBar()->toolButtonStyle(), c.Toolbar) << name;
      iForm.GetEngine()->SetModified(false);
    });
  }
}

TEST_F(PlayoutRunModeTest, TheMenusFollowThePlaylistsAndTheFocusedGrid) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 3, 1);
  const fs::path wav = dir.Path() / "tone.wav";
  WriteSilentWav(wav);
  RunMode(root, [&](TAutoMainForm& iForm) {
    // Open: the desktop, the playlists upwards, the script entry (the
    // program loads the scripting module).  Save: the desktop, the
    // playlists downwards.
    EXPECT_EQ(MenuTexts(iForm.Menu("mnuOpen")),
              (std::vector<std::string>{"Open desktop", "-", "Open playlist 1...", "Open playlist 2...",
                                        "Open playlist 3...", "-", "Run script", "Stop scripts"}));
    std::vector<std::string> save = MenuTexts(iForm.Menu("mnuSave"));
    save.erase(std::remove(save.begin(), save.end(), "Save desktop as default template"), save.end());
    EXPECT_EQ(save, (std::vector<std::string>{"Save desktop", "Save desktop as...", "-", "Save playlist 3...",
                                              "Save playlist 2...", "Save playlist 1..."}));
    const std::vector<std::string> insert = MenuTexts(iForm.Menu("mnuInsert"));
    const size_t classes = fInstance->GetFactory()->GetClasses(IAddablePlaylistItem::IID).size();
    ASSERT_EQ(insert.size(), 5 + classes);
    EXPECT_EQ(std::vector<std::string>(insert.begin(), insert.begin() + 5),
              (std::vector<std::string>{"File(s)...", "File on HTTP/FTP server...", "Playlist...",
                                        "Files as Container...", "-"}));
    EXPECT_EQ(MenuTexts(iForm.Menu("mnuAbout")),
              (std::vector<std::string>{"Control Panel", "System Log", "Generate Bug Report", "-",
                                        "About Vantor PELLADO..."}));
    if (QAction* events = iForm.Action("acEvents"); events->isVisible()) {
      EXPECT_EQ(MenuTexts(events->menu()), (std::vector<std::string>{"Playlist 1", "Playlist 2", "Playlist 3"}));
    }
    // Without a library that asks for it there is no Database button; the
    // mix editor and voice tracking come with the modules the program loads.
    QAction* database = iForm.Action("acDatabase");
    EXPECT_FALSE(database->isVisible());
    for (const char* name : {"acMixEditor", "acVoiceTracking"}) {
      QAction* action = iForm.Action(name);
      ASSERT_NE(action, nullptr) << name;
      EXPECT_TRUE(action->isVisible()) << name;
      EXPECT_EQ(action->toolTip().toStdString().find("not available"), std::string::npos) << name;
    }
    // The cartwall and the control panel are there.
    for (const char* name : {"acCartWall", "acControlPanel"}) EXPECT_TRUE(iForm.Action(name)->isEnabled()) << name;
    // Every button shows a picture of its own.
    std::vector<QImage> images;
    for (QAction* action : iForm.ToolBar()->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      const QImage image = action->icon().pixmap(22, 22).toImage();
      ASSERT_FALSE(image.isNull()) << action->objectName().toStdString();
      for (const QImage& other : images) EXPECT_NE(image, other) << action->objectName().toStdString();
      images.push_back(image);
    }
    EXPECT_GE(images.size(), 6u);
    const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
    QDir().mkpath(folder);
    iForm.ToolBar()->grab().toImage().save(folder + "/PlayoutToolbar.png");

    // Without a focused grid nothing can be inserted, edited or deleted.
    auto editing = [&] {
      std::vector<bool> enabled;
      for (const char* name : {"acDeleteItem", "acProperties", "tbInsert", "acInsertFiles", "acInsertPlaylist",
                               "acInsertContainer"})
        enabled.push_back(iForm.Action(name)->isEnabled());
      for (QAction* entry : iForm.Menu("mnuInsert")->actions())
        if (!entry->isSeparator() && entry->isVisible() && entry->text() != "File on HTTP/FTP server...")
          enabled.push_back(entry->isEnabled());
      return enabled;
    };
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    iForm.UpdateEditActions();
    for (bool enabled : editing()) EXPECT_FALSE(enabled);
    // The second playlist's grid takes the focus: inserting files goes there.
    iForm.activateWindow();
    QApplication::setActiveWindow(&iForm);
    iForm.PlaylistWindow(1)->TreeView()->setFocus();
    QCoreApplication::processEvents();
    ASSERT_EQ(iForm.GetFocusedGrid(), iForm.PlaylistWindow(1)->TreeView());
    for (bool enabled : editing()) EXPECT_TRUE(enabled);
    SetFileDialogRunner([&](const TFileDialogRequest& iRequest) {
      TFileDialogAnswer answer;
      answer.Accepted = true;
      if (iRequest.Title == "Insert Files") answer.Files = {wav.string()};
      return answer;
    });
    iForm.Action("acInsertFiles")->trigger();
    SetFileDialogRunner(nullptr);
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(1)->GetCount(), 1);
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(0)->GetCount(), 0);
    // A window that asks for an entry's properties gets the item dialog.
    TRef<IPlaybackControl> second = iForm.GetEngine()->GetPlaybackControl(1);
    TRef<IPlaylistItem> item = second->GetItem(0);
    iForm.ProcessMessage(TRef<IBaseMessage>(new TBaseMessage(
        0, "EDIT_PLAYLISTITEM", TVariantArray{TVariant(item), TVariant(second->GetMetadataOfItem(item))})));
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
    EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs()[0]->GetItem(), item);
    TEditPlaylistItemForm::OpenDialogs()[0]->CancelButton()->click();
    QCoreApplication::processEvents();
    // An item of a class made by hand: Cancel in its dialog inserts
    // nothing (and the dialog is freed once), OK inserts it.
    QAction* dummy = nullptr;
    for (QAction* entry : iForm.Menu("mnuInsert")->actions())
      if (entry->text() == "Dummy") dummy = entry;
    ASSERT_NE(dummy, nullptr);
    for (const bool accept : {false, true}) {
      iForm.activateWindow();
      QApplication::setActiveWindow(&iForm);
      iForm.PlaylistWindow(1)->TreeView()->setFocus();
      QCoreApplication::processEvents();
      fOnModal = [accept](QWidget* iModal) {
        if (auto* form = dynamic_cast<TEditPlaylistItemForm*>(iModal))
          (accept ? form->OKButton() : form->CancelButton())->click();
        else
          iModal->close();
      };
      dummy->trigger();
      fOnModal = nullptr;
      EXPECT_EQ(second->GetCount(), accept ? 2 : 1);
    }
    iForm.GetEngine()->SetModified(false);
  });
}

// A 16-bit mono sine of iSeconds.
void WriteToneWav(const fs::path& iFile, double iSeconds) {
  const uint32_t rate = 8000, samples = uint32_t(iSeconds * rate);
  std::string data;
  for (uint32_t i = 0; i < samples; ++i) {
    const auto v = int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate));
    data += char(v & 0xFF);
    data += char((v >> 8) & 0xFF);
  }
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  test::WriteFileBytes(iFile, "RIFF" + u32(36 + uint32_t(data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                                  u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
                                  u32(uint32_t(data.size())) + data);
}

// Three songs in the first playlist, its grid focused.
class PlayoutEditorsTest : public PlayoutRunModeTest {
 protected:
  void Songs(TAutoMainForm& iForm) {
    fControl = iForm.GetEngine()->GetPlaybackControl(0);
    for (const char* name : {"one", "two", "three"}) {
      const fs::path wav = dir.Path() / (std::string(name) + ".wav");
      WriteToneWav(wav, 6);
      fControl->InsertFile(fControl->GetCount(), wav.string(), {});
    }
    ASSERT_EQ(fControl->GetCount(), 3);
    fGrid = iForm.PlaylistWindow(0)->TreeView();
    Focus(iForm);
    ASSERT_EQ(iForm.GetFocusedGrid(), fGrid);
  }
  // The operator's focus goes back to the grid (also after a dialog).
  void Focus(TAutoMainForm& iForm) {
    iForm.activateWindow();
    QApplication::setActiveWindow(&iForm);
    fGrid->setFocus();
    QCoreApplication::processEvents();
  }
  // Selects the rows of the entries iFirst to iLast, iFirst focused.
  void Select(int32_t iFirst, int32_t iLast) {
    fGrid->FocusRow(fGrid->NodeOfItem(fControl->GetItem(iFirst)));
    for (int32_t i = iFirst + 1; i <= iLast; ++i)
      fGrid->selectionModel()->select(fGrid->Model().index(fGrid->NodeOfItem(fControl->GetItem(i)), 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  std::vector<IPlaylistItem*> Items(const TRef<IPlaylist>& iList) {
    std::vector<IPlaylistItem*> items;
    for (int32_t i = 0; iList && i < iList->GetCount(); ++i) items.push_back(iList->GetItem(i).get());
    return items;
  }
  TRef<IPlaybackControl> fControl;
  TPlaybackTreeView* fGrid = nullptr;
};

TEST_F(PlayoutEditorsTest, TheMixEditorOpensFromTheToolbarAndFromTheGridsMenu) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 2);
  RunMode(root, [&](TAutoMainForm& iForm) {
    ASSERT_NO_FATAL_FAILURE(Songs(iForm));
    QAction* button = iForm.Action("acMixEditor");
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    // The toolbar button takes the selection and shows or hides the editor.
    Select(0, 1);
    button->trigger();
    ASSERT_NE(iForm.MixEditor(), nullptr);
    EXPECT_TRUE(iForm.MixEditor()->isVisible());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(Items(iForm.MixEditor()->GetPlaylist()),
              (std::vector<IPlaylistItem*>{fControl->GetItem(0).get(), fControl->GetItem(1).get()}));
    const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    iForm.MixEditor()->grab().toImage().save(folder + "/MixEditorFromToolbar.png");
    button->trigger();
    EXPECT_FALSE(iForm.MixEditor()->isVisible());
    EXPECT_FALSE(button->isChecked());
    // The grid's "Mix Editor (this and next)" shows the focused entry and
    // the one after it.
    Select(1, 1);
    fGrid->MixEditorThisAndNextAction()->trigger();
    EXPECT_TRUE(iForm.MixEditor()->isVisible());
    EXPECT_EQ(Items(iForm.MixEditor()->GetPlaylist()),
              (std::vector<IPlaylistItem*>{fControl->GetItem(1).get(), fControl->GetItem(2).get()}));
    iForm.MixEditor()->hide();
    iForm.GetEngine()->SetModified(false);
  });
}

TEST_F(PlayoutEditorsTest, TheRecorderOpensBetweenTheSelectedEntryAndTheNextByButtonAndCommand) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 2);
  RunMode(root, [&](TAutoMainForm& iForm) {
    ASSERT_NO_FATAL_FAILURE(Songs(iForm));
    QAction* button = iForm.Action("acVoiceTracking");
    ASSERT_TRUE(button->isVisible());
    struct TOpened {
      std::string A, B;
    };
    std::vector<TOpened> opened;
    fOnModal = [&](QWidget* iModal) {
      auto* recorder = dynamic_cast<TVTRecorderForm*>(iModal);
      ASSERT_NE(recorder, nullptr);
      auto title = [&](TVTSlot iSlot) {
        TRef<ISourceControl> control = recorder->PlayerControl(iSlot);
        return control && control->GetItem() ? control->GetItem()->GetTitle() : std::string("-");
      };
      opened.push_back({title(slotA), title(slotB)});
      if (opened.size() == 1) {
        const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
        QDir().mkpath(folder);
        recorder->grab().toImage().save(folder + "/VoiceTrackRecorderFromToolbar.png");
      }
      recorder->reject();
    };
    // One entry selected: it and the entry after it.
    Select(0, 0);
    iForm.UpdateEditActions();
    ASSERT_TRUE(button->isEnabled());
    button->trigger();
    // Two selected: those two.  By the command, as a remote would send it.
    Focus(iForm);
    ASSERT_EQ(iForm.GetFocusedGrid(), fGrid);
    Select(1, 2);
    iForm.ExecuteCommand("VT OPEN");
    fOnModal = nullptr;
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].A, fControl->GetItem(0)->GetTitle());
    EXPECT_EQ(opened[0].B, fControl->GetItem(1)->GetTitle());
    EXPECT_EQ(opened[1].A, fControl->GetItem(1)->GetTitle());
    EXPECT_EQ(opened[1].B, fControl->GetItem(2)->GetTitle());
    // Nothing was recorded: the playlist is as it was.
    EXPECT_EQ(fControl->GetCount(), 3);
    iForm.GetEngine()->SetModified(false);
  });
}

TEST_F(PlayoutEditorsTest, TheItemDialogOfTheGridStepsThroughTheEntriesAndDoesNotPreListen) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 2);
  RunMode(root, [&](TAutoMainForm& iForm) {
    ASSERT_NO_FATAL_FAILURE(Songs(iForm));
    Select(1, 1);
    fGrid->EditAction()->trigger();
    ASSERT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
    TEditPlaylistItemForm* dialog = TEditPlaylistItemForm::OpenDialogs()[0];
    EXPECT_EQ(dialog->GetItem(), fControl->GetItem(1));
    // Opened to edit, not to listen: no pre-listen runs.
    EXPECT_FALSE(dialog->GetSourceControl());
    ASSERT_TRUE(dialog->NextButton()->isVisible());
    ASSERT_TRUE(dialog->PreviousButton()->isVisible());
    const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
    QDir().mkpath(folder);
    dialog->grab().toImage().save(folder + "/ItemDialogFromGrid.png");
    // Next, next (wrapping to the first), previous (wrapping to the last);
    // the grid's focus follows.
    struct TStep {
      QToolButton* Button;
      int32_t Expected;
    };
    for (const TStep& step : std::initializer_list<TStep>{
             {dialog->NextButton(), 2}, {dialog->NextButton(), 0}, {dialog->PreviousButton(), 2}}) {
      QTest::mouseClick(step.Button, Qt::LeftButton);
      QCoreApplication::processEvents();
      EXPECT_EQ(dialog->GetItem(), fControl->GetItem(step.Expected)) << step.Expected;
      EXPECT_EQ(fGrid->GetFocusedItem(), fControl->GetItem(step.Expected)) << step.Expected;
    }
    dialog->CancelButton()->click();
    QCoreApplication::processEvents();
    iForm.GetEngine()->SetModified(false);
  });
}

TEST_F(PlayoutRunModeTest, TheAboutBoxShowsCreditsAndLocalizationAndCloses) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    bool shown = false;
    fOnModal = [&](QWidget* iModal) {
      auto* about = dynamic_cast<TAboutForm*>(iModal);
      ASSERT_NE(about, nullptr);
      shown = true;
      EXPECT_EQ(about->size(), QSize(505, 414));
      EXPECT_EQ(about->windowTitle().toStdString(), "About Vantor PELLADO...");
      ASSERT_EQ(about->PageControl()->count(), 2);
      EXPECT_EQ(about->PageControl()->tabText(0).toStdString(), "Credits");
      EXPECT_EQ(about->PageControl()->tabText(1).toStdString(), "Localization");
      EXPECT_GT(about->CreditsList()->count(), 0);
      EXPECT_NE(about->VersionLabel()->text().toStdString().find("version"), std::string::npos);
      const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
      QDir().mkpath(folder);
      about->grab().toImage().save(folder + "/AboutBox.png");
      about->CloseButton()->click();
    };
    iForm.Action("acAbout")->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  });
}

// Answers the password prompt with iText, or cancels it when iText is empty;
// false for another window.
bool AnswerPassword(QWidget* iModal, const std::string& iText) {
  auto* prompt = dynamic_cast<TPasswordCheckForm*>(iModal);
  if (!prompt) return false;
  if (iText.empty()) {
    prompt->btnCancel->click();
  } else {
    prompt->edPassword->setText(QString::fromStdString(iText));
    prompt->btnOk->click();
  }
  return true;
}

TEST_F(PlayoutRunModeTest, TheControlPanelAsksItsPasswordUntilUnlockedAndLocksAgain) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  fBeforeRun = [&] { fInstance->GetConfig()->WritePassword("passwords", "Passwords", "Config", "studio"); };
  std::vector<TGUID> opened;
  SetControlPanelRunner([&](QWidget*, const TRef<IInstanceData>&, const TGUID& iPage) { opened.push_back(iPage); });
  RunMode(root, [&](TAutoMainForm& iForm) {
    QAction* panel = iForm.Action("acControlPanel");
    ASSERT_TRUE(panel->isEnabled());
    EXPECT_TRUE(iForm.IsControlPanelLocked());
    int prompts = 0;
    std::string answer;
    fOnModal = [&](QWidget* iModal) { prompts += AnswerPassword(iModal, answer) ? 1 : 0; };
    struct TStep {
      std::string Answer;
      int Prompts;
      size_t Opened;
    };
    // Cancelled, then the right password, then no more questions until locked.
    for (const TStep& step : std::initializer_list<TStep>{{"", 1, 0}, {"studio", 2, 1}, {"", 2, 2}}) {
      answer = step.Answer;
      panel->trigger();
      EXPECT_EQ(prompts, step.Prompts) << step.Answer;
      EXPECT_EQ(opened.size(), step.Opened) << step.Answer;
    }
    iForm.UpdateActionStates();
    EXPECT_TRUE(iForm.Action("acLockControlPanel")->isVisible());
    iForm.Action("acLockControlPanel")->trigger();
    EXPECT_TRUE(iForm.IsControlPanelLocked());
    answer = "studio";
    panel->trigger();
    EXPECT_EQ(prompts, 3);
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], NoControlPanelPage);
  });
  SetControlPanelRunner(nullptr);
}

// The status bar's clock is due at the turn of the second, not polled; the
// toolbar's ticks follow the windows they show at once, without a timer.
TEST_F(PlayoutRunModeTest, TheClockWakesAtTheSecondAndTheTicksFollowTheWindows) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    QTimer* clock = iForm.ClockTimer();
    ASSERT_NE(clock, nullptr);
    EXPECT_TRUE(clock->isActive());
    EXPECT_TRUE(clock->isSingleShot());
    EXPECT_LE(clock->remainingTime(), 1000);
    EXPECT_FALSE(iForm.ClockPanel()->text().isEmpty());

    QWidget* browser = iForm.BrowserShowHideControl();
    QAction* tick = iForm.Action("acBrowser");
    ASSERT_NE(browser, nullptr);
    ASSERT_NE(tick, nullptr);
    for (bool visible : {false, true, false, true}) {
      browser->setVisible(visible);
      // Posted work only: no timer runs here.
      QCoreApplication::sendPostedEvents();
      EXPECT_EQ(tick->isChecked(), visible);
    }
  });
}

// The panel's Actions page writes the menu's list while the window runs: the
// Actions button offers the new action when the panel closes.
TEST_F(PlayoutRunModeTest, TheActionsMenuFollowsTheListTheControlPanelSaved) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  SetControlPanelRunner([&](QWidget*, const TRef<IInstanceData>& iInstance, const TGUID&) {
    TRef<IActionList> menu = LoadDefaultActionList(iInstance, salMenu);
    for (const TRef<IFactoryClass>& c : iInstance->GetFactory()->GetClasses(IAction::IID))
      if (c->GetClassID() == "ExecuteCommand") {
        TRef<IAction> action = Supports<IAction>(c->CreateInstance(iInstance));
        ASSERT_TRUE(action);
        action->SetTitle("Studio on air");
        menu->Add(TRef<IInterface>(action));
      }
    SaveDefaultActionList(iInstance, salMenu, menu);
  });
  RunMode(root, [&](TAutoMainForm& iForm) {
    QAction* actions = iForm.Action("acActions");
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(actions->isVisible()) << "no menu actions yet";
    iForm.Action("acControlPanel")->trigger();
    ASSERT_NE(actions->menu(), nullptr);
    QStringList titles;
    for (QAction* entry : actions->menu()->actions()) titles << entry->text();
    EXPECT_EQ(titles, QStringList{"Studio on air"});
    EXPECT_TRUE(actions->isVisible());
  });
  SetControlPanelRunner(nullptr);
}

TEST_F(PlayoutRunModeTest, TheShutdownPasswordGuardsClosing) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  fBeforeRun = [&] { fInstance->GetConfig()->WritePassword("passwords", "Passwords", "Shutdown", "night"); };
  RunMode(root, [&](TAutoMainForm& iForm) {
    std::string answer;
    int prompts = 0;
    fOnModal = [&](QWidget* iModal) { prompts += AnswerPassword(iModal, answer) ? 1 : 0; };
    EXPECT_FALSE(iForm.close());
    EXPECT_TRUE(iForm.isVisible());
    answer = "night";
    EXPECT_TRUE(iForm.close());
    EXPECT_EQ(prompts, 2);
  });
}

TEST_F(PlayoutRunModeTest, BugReportCommandWritesTheReportAndTheWindowRuns) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  const std::string previous = GetBugReportFile();
  const fs::path report = dir.Path() / "bugreport.txt";
  SetBugReportFile(report.string());
  RunMode(root, [&](TAutoMainForm& iForm) {
    std::vector<std::string> messages;
    fOnModal = [&](QWidget* iModal) { Press(iModal, 0, messages); };
    // Through the remote controller's road, as a command line would send it;
    // the voice-track word does nothing without a focused grid.
    for (const char* command : {"VT OPEN", "BUGREPORT"})
      iForm.ProcessMessage(TRef<IBaseMessage>(new TBaseMessage(0, "EXECUTE", TVariantArray{TVariant(std::string(command))})));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Bug report saved as " + report.string());
    const std::string text = test::ReadFileBytes(report);
    EXPECT_NE(text.find("A bug report containing details about the current system state has been generated."),
              std::string::npos);
    EXPECT_TRUE(iForm.isVisible());
    // A report that cannot be written says so, and the window still runs.
    messages.clear();
    test::WriteFileBytes(dir.Path() / "plain", "a file, not a folder");
    SetBugReportFile((dir.Path() / "plain" / "bugreport.txt").string());
    iForm.ExecuteCommand("BUGREPORT");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("could not be written"), std::string::npos) << messages[0];
    EXPECT_TRUE(iForm.isVisible());
  });
  SetBugReportFile(previous);
}

// The first start on a new, empty root folder (no place kept yet): the
// window covers the work area of its screen, also where the window system
// leaves a maximised window at the size it was made with, and its place is
// kept in the configuration folder made for the root.
TEST_F(PlayoutRunModeTest, AtTheFirstStartTheWindowCoversItsScreen) {
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root);
  RunMode(root, [&](TAutoMainForm& iForm) {
    QScreen* screen = iForm.screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(iForm.isMaximized());
    EXPECT_TRUE(area.contains(iForm.frameGeometry())) << iForm.frameGeometry().width() << "x" << iForm.frameGeometry().height();
    EXPECT_GE(iForm.frameGeometry().width(), area.width() - 2);
    EXPECT_GE(iForm.frameGeometry().height(), area.height() - 40);
  });
  // The new root's configuration folder was made: where the window was is kept.
  EXPECT_TRUE(fs::exists(root / "config/position.ini"));
}

TEST_F(PlayoutRunModeTest, TheWindowOpensOnTheConfiguredMonitorElseWhereItWasLeft) {
  const fs::path root = dir.Path() / "root";
  // With the embedded cartwall, which no longer holds the window taller than
  // the bounds written below.
  WriteStationRoot(root, 1, 1);
  // A monitor beyond the screens there are: the last one, maximised, and
  // still there after the screens changed.
  test::WriteFileBytes(root / "config/gui.ini", "[MainWindow]\nMonitor=7\n");
  RunMode(root, [&](TAutoMainForm& iForm) {
    EXPECT_TRUE(iForm.isMaximized());
    EXPECT_EQ(iForm.screen(), QGuiApplication::screens().back());
    QScreen* screen = QGuiApplication::screens().back();
    Q_EMIT screen->geometryChanged(screen->geometry());
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(iForm.isMaximized());
    EXPECT_EQ(iForm.screen(), QGuiApplication::screens().back());
  });
  // No monitor: the remembered bounds, and the bounds at closing are kept.
  test::WriteFileBytes(root / "config/gui.ini", "[MainWindow]\nMonitor=0\n");
  test::WriteFileBytes(root / "config/position.ini",
                       "[MainWindow]\nLeft=10\nTop=20\nWidth=760\nHeight=560\nMaximized=off\n");
  QRect left;
  RunMode(root, [&](TAutoMainForm& iForm) {
    EXPECT_FALSE(iForm.isMaximized());
    EXPECT_EQ(iForm.geometry(), QRect(10, 20, 760, 560));
    iForm.setGeometry(QRect(30, 40, 700, 500));
    QCoreApplication::processEvents();
    left = iForm.geometry();
  });
  RunMode(root, [&](TAutoMainForm& iForm) { EXPECT_EQ(iForm.geometry(), left); });
}

// A change of screens while the program runs: a window left where no screen
// is any more comes back onto one; a window on a screen stays where it is.
// The offscreen platform has one fixed screen, so the change is the screens'
// own signals raised here.  The window's least width fits this 700 px
// screen: the footer's end-time box gives way before it sets the width.
TEST_F(PlayoutRunModeTest, AfterAChangeOfScreensTheWindowIsKeptOnAScreenThatExists) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  test::WriteFileBytes(root / "config/position.ini",
                       "[MainWindow]\nLeft=10\nTop=20\nWidth=700\nHeight=500\nMaximized=off\n");
  RunMode(root, [&](TAutoMainForm& iForm) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    struct TCase {
      const char* Change;
      std::function<void()> Raise;
    };
    const TCase cases[] = {
        {"a screen added", [&] { Q_EMIT qApp->screenAdded(screen); }},
        {"a resolution changed", [&] { Q_EMIT screen->geometryChanged(screen->geometry()); }},
        {"the work area changed", [&] { Q_EMIT screen->availableGeometryChanged(area); }},
        {"the handler itself", [&] { iForm.ScreensChanged(); }},
    };
    auto settle = [] {
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    for (const TCase& c : cases) {
      // Where a second screen was, right of and below the first.
      iForm.setGeometry(QRect(area.right() + 500, area.bottom() + 300, 700, 500));
      settle();
      c.Raise();
      settle();
      EXPECT_TRUE(area.contains(iForm.geometry())) << c.Change;
      EXPECT_EQ(iForm.size(), QSize(std::min(700, area.width()), std::min(500, area.height()))) << c.Change;
      // On a screen already: nothing moves.
      const QRect inside(area.topLeft() + QPoint(5, 6), iForm.size());
      iForm.setGeometry(inside);
      settle();
      c.Raise();
      settle();
      EXPECT_EQ(iForm.geometry(), inside) << c.Change;
    }
  });
}

// A second start of the installation brings the minimised window back as it
// was: a maximised one maximised, and so kept for the next start; a normal
// one with its frame on the work area.
TEST_F(PlayoutRunModeTest, ASecondStartBringsTheMinimisedWindowBackAsItWas) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    const QString key = QString::fromStdString(SingleInstanceKey(fInstance->GetRootFolder()));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto secondStart = [&] {
      QLocalSocket socket;
      socket.connectToServer(key);
      ASSERT_TRUE(socket.waitForConnected(5000));
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return !iForm.isMinimized(); }));
    };
    // Maximised, then minimised.
    iForm.setWindowState(Qt::WindowMaximized);
    QCoreApplication::processEvents();
    iForm.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    QCoreApplication::processEvents();
    secondStart();
    EXPECT_TRUE(iForm.isMaximized());
    EXPECT_TRUE(iForm.isVisible());
    // What the window keeps for the next start, a moment after the change.
    TRef<IConfiguration> config = fInstance->GetConfig();
    EXPECT_TRUE(test::ProcessEventsUntil([&] {
      return config->ReadString("position", "MainWindow", "Maximized", "") == "on";
    })) << config->ReadString("position", "MainWindow", "Maximized", "");
    // A normal window whose title bar was above the screen.
    iForm.setWindowState(Qt::WindowNoState);
    QCoreApplication::processEvents();
    iForm.setGeometry(QRect(area.left() + 20, area.top() - 40, 640, 480));
    QCoreApplication::processEvents();
    iForm.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    secondStart();
    EXPECT_FALSE(iForm.isMaximized());
    EXPECT_TRUE(area.contains(iForm.frameGeometry())) << iForm.frameGeometry().y();
    EXPECT_EQ(iForm.geometry().left(), area.left() + 20);
  });
}

// The tool windows of the list stand in the right column: those aligned to
// the top above the browser, those aligned to the bottom below it, each group
// in list order, each as high as it prefers; disabled entries are left out.
TEST_F(PlayoutTallScreenTest, ToolWindowsStandInTheRightColumnAboveAndBelowTheBrowser) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  test::WriteFileBytes(root / "config/screenobjects.ini",
                       "[ScreenObject0]\nType=Time\n"
                       "[ScreenObject1]\nType=Time\nAlign=Bottom\n"
                       "[ScreenObject2]\nType=Time\nEnabled=off\n"
                       "[ScreenObject3]\nType=Time\nAlign=Top\n"
                       "[ScreenObject4]\nType=Time\nAlign=Bottom\n");
  RunMode(root, [&](TAutoMainForm& iForm) {
    iForm.resize(1280, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(iForm.ToolWindow(2), nullptr);
    QWidget* browser = iForm.BrowserHost();
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->parentWidget(), iForm.RightPanel());
    // Top to bottom.
    std::vector<QWidget*> column;
    for (int index : {0, 3}) column.push_back(iForm.ToolWindow(index));
    column.push_back(browser);
    for (int index : {1, 4}) column.push_back(iForm.ToolWindow(index));
    for (size_t k = 0; k < column.size(); ++k) {
      ASSERT_NE(column[k], nullptr) << k;
      EXPECT_EQ(column[k]->parentWidget(), iForm.RightPanel()) << k;
      EXPECT_TRUE(column[k]->isVisible()) << k;
      if (k > 0) { EXPECT_GT(column[k]->geometry().top(), column[k - 1]->geometry().bottom()) << k; }
    }
    for (int index : {0, 1, 3, 4}) {
      TBaseToolWindowForm* window = iForm.ToolWindow(index);
      EXPECT_TRUE(window->GetActive()) << index;
      EXPECT_EQ(window->height(), window->GetPreferredHeight()) << index;
    }
    // The column stands right of the playlists and ends above the decks.
    EXPECT_GT(iForm.RightPanel()->mapTo(&iForm, QPoint(0, 0)).x(),
              iForm.PlaylistWindow(0)->mapTo(&iForm, QPoint(0, 0)).x() + iForm.PlaylistWindow(0)->width() - 1);
    EXPECT_LE(iForm.ToolWindow(4)->mapTo(&iForm, QPoint(0, iForm.ToolWindow(4)->height())).y(),
              iForm.Deck(0, 0)->mapTo(&iForm, QPoint(0, 0)).y());
    // Hiding the browser hides the column it stands in.
    iForm.ExecuteCommand("BROWSER HIDE");
    EXPECT_FALSE(iForm.RightPanel()->isVisible());
    iForm.ExecuteCommand("BROWSER SHOW");
    EXPECT_TRUE(iForm.ToolWindow(0)->isVisible());
  });
}

// With the browser in a window of its own the right column stays only for
// tool windows.  Closing the main window hides the browser's window too, so
// the run ends.
TEST_F(PlayoutTallScreenTest, TheRightColumnGoesWithASeparateBrowserOnlyWhenNoToolWindowIsConfigured) {
  const fs::path root = dir.Path() / "root";
  struct TCase {
    const char* ToolWindows;
    bool Column;
  };
  for (const TCase& c : {TCase{"", false}, TCase{"[ScreenObject0]\nType=Time\nAlign=Bottom\n", true}}) {
    fs::remove_all(root);
    WriteStationRoot(root, 1, 1);
    test::WriteFileBytes(root / "config/gui.ini", "[Browser]\nSeparateWindow=on\n");
    test::WriteFileBytes(root / "config/screenobjects.ini", c.ToolWindows);
    RunMode(root, [&](TAutoMainForm& iForm) {
      iForm.resize(1280, 800);
      QCoreApplication::processEvents();
      EXPECT_NE(iForm.BrowserHost()->parentWidget(), iForm.RightPanel());
      EXPECT_EQ(iForm.RightPanel()->isVisible(), c.Column) << c.ToolWindows;
      const int right = iForm.PlaylistWindow(0)->mapTo(&iForm, QPoint(iForm.PlaylistWindow(0)->width(), 0)).x();
      if (!c.Column) {
        EXPECT_GE(right, iForm.width() - 10);
        return;
      }
      // A window aligned to the bottom stands at the column's bottom.
      TBaseToolWindowForm* window = iForm.ToolWindow(0);
      ASSERT_NE(window, nullptr);
      EXPECT_TRUE(window->isVisible());
      EXPECT_GE(window->geometry().bottom(), iForm.RightPanel()->height() - 10);
      EXPECT_LT(right, iForm.RightPanel()->mapTo(&iForm, QPoint(0, 0)).x());
    });
  }
}

// The embedded cartwall stands below the playlists with as much height as
// its carts ask for, but no more than one playlist window's share: in a
// 1280 x 800 window the playlists keep a usable height, and the wall does
// not hold the window taller.
TEST_F(PlayoutTallScreenTest, TheEmbeddedCartwallTakesAtMostAPlaylistsShare) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 2, 2);
  RunMode(root, [&](TAutoMainForm& iForm) {
    ASSERT_NE(iForm.CartWall(), nullptr);
    QWidget* wall = iForm.CartWall()->Form();
    ASSERT_NE(wall, nullptr);
    struct TCase {
      int Height;
    };
    int previous = 0;
    for (const TCase& c : {TCase{800}, TCase{1400}}) {
      iForm.resize(1280, c.Height);
      QCoreApplication::processEvents();
      EXPECT_EQ(iForm.height(), c.Height);
      EXPECT_TRUE(wall->isVisible());
      const QRect first(iForm.PlaylistWindow(0)->mapTo(&iForm, QPoint(0, 0)), iForm.PlaylistWindow(0)->size());
      const QRect second(iForm.PlaylistWindow(1)->mapTo(&iForm, QPoint(0, 0)), iForm.PlaylistWindow(1)->size());
      const QRect carts(wall->mapTo(&iForm, QPoint(0, 0)), wall->size());
      // Top to bottom: the playlists, the cartwall, the decks.
      EXPECT_GT(second.top(), first.bottom());
      EXPECT_GT(carts.top(), second.bottom());
      EXPECT_LE(carts.bottom(), iForm.Deck(0, 0)->mapTo(&iForm, QPoint(0, 0)).y());
      // Even playlists, each at least as high as the wall, and usable.
      EXPECT_LE(std::abs(first.height() - second.height()), 4) << c.Height;
      EXPECT_GE(first.height() + 4, carts.height()) << c.Height;
      EXPECT_GE(first.height(), 130) << c.Height;
      // A taller window never makes the wall smaller.
      EXPECT_GE(carts.height(), previous) << c.Height;
      previous = carts.height();
    }
    // The operator may give the wall more; the next resize gives it its share again.
    auto* splitter = iForm.findChild<QSplitter*>("spCartwall");
    ASSERT_NE(splitter, nullptr);
    const QList<int> sizes = splitter->sizes();
    splitter->setSizes({sizes[0] - 100, sizes[1] + 100});
    EXPECT_EQ(wall->height(), previous + 100);
    iForm.resize(1280, 1400);
    iForm.resize(1280, 1399);
    QCoreApplication::processEvents();
    EXPECT_LE(wall->height(), previous);
  });
}

TEST_F(PlayoutRunModeTest, ErrorsOfTheStartAreCountedOnceTheWindowIsUp) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  fBeforeRun = [&] { fInstance->GetLogger()->SystemLog(lcError, "The studio clock did not answer"); };
  // Said in a notice beside the window that waits for nobody (no modal
  // window comes: one would fail the run), and the log on request.
  RunMode(root, [&](TAutoMainForm& iForm) {
    TMessageForm* notice = nullptr;
    test::ProcessEventsUntil([&] {
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TMessageForm*>(window); form && form->isVisible()) notice = form;
      return notice != nullptr;
    });
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(std::regex_match(notice->MessageLabel()->text().toStdString(),
                                 std::regex("[1-9][0-9]* error\\(s\\) occured during initialization\\.")))
        << notice->MessageLabel()->text().toStdString();
    EXPECT_FALSE(notice->isModal());
    notice->Buttons()[1]->click();
    QCoreApplication::processEvents();
    bool log = false;
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TSystemLogViewerForm*>(window); form && form->isVisible() && !form->isModal())
        log = true;
    EXPECT_TRUE(log);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  });
}

TEST_F(PlayoutRunModeTest, WithoutASoundCardTheWindowSaysSoOnceAndPlaysOnTheNoAudioDevice) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    TRef<IAudioDevice> device = fInstance->GetDeviceConfig()->GetDefaultDevice(adtPlayback);
    const bool soundCard = device && !Supports<INoAudioDevice>(device);
    int said = 0;
    TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
    for (int32_t i = 0; i < entries->GetCount(); ++i)
      if (TRef<ILogEntry> entry = entries->GetItem(i); entry->GetMessage().starts_with("No sound card was found")) {
        ++said;
        EXPECT_EQ(entry->GetCategory(), lcWarning);
      }
    EXPECT_EQ(said, soundCard ? 0 : 1);
    if (!soundCard) {
      // The deck's player plays on the no-audio device.
      TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
      control->Add(fInstance->GetFactory()->CreateObject(IAddablePlaylistItem::IID, 6));
      TRef<IPlayerControl> player = control->GetPlayer(0);
      EXPECT_TRUE(StartPlaying(control, player)) << int(player->GetState());
      player->ExecutePlayerCommand(pcStop);
      iForm.GetEngine()->SetModified(false);
    }
  });
}

class NotificationScriptPluginTest : public test::TProgramInstanceTest {};

TEST_F(NotificationScriptPluginTest, CartwallEventsCallTheScriptsProceduresThatExist) {
  // A script that has the procedures of iNames and counts their calls.
  class TScript : public TInterfacedObject, public virtual IScript {
   public:
    explicit TScript(std::set<std::string> iNames) : fNames(std::move(iNames)) {}
    std::function<void()> GetProcMethod(const std::string& iName) override {
      if (!fNames.count(iName)) return {};
      return [this, iName] { ++Calls[iName]; };
    }
    std::map<std::string, int> Calls;

   private:
    std::set<std::string> fNames;
  };
  // The playout window's plug-in among those the modules register.
  TRef<IFactoryClass> pluginClass;
  for (const auto& each : instance->GetFactory()->GetClasses(INotificationScriptPlugin::IID))
    if (dynamic_cast<TCoreGUINotificationScriptPlugin*>(
            Supports<INotificationScriptPlugin>(each->CreateInstance(instance)).get()))
      pluginClass = each;
  ASSERT_TRUE(pluginClass);
  struct TCase {
    std::set<std::string> Procedures;
    int Shown;
    int Hidden;
  };
  for (const TCase& c : std::initializer_list<TCase>{{{}, 0, 0},
                                                     {{"ONCARTWALLHIDE"}, 0, 1},
                                                     {{"ONCARTWALLSHOW", "ONCARTWALLHIDE"}, 1, 1}}) {
    TRef<INotificationScriptPlugin> plugin = Supports<INotificationScriptPlugin>(pluginClass->CreateInstance(instance));
    ASSERT_TRUE(plugin);
    TRef<TScript> script(new TScript(c.Procedures));
    plugin->OnCompile(TRef<IScript>(script));
    plugin->AfterCompile(TRef<IScript>(script));
    for (const char* type : {"CARTWALL_SHOW", "CARTWALL_HIDE", "PLAYERCONTROL_START"})
      plugin->ProcessMessage(TRef<IBaseMessage>(new TBaseMessage(0, type)));
    EXPECT_EQ(script->Calls["ONCARTWALLSHOW"], c.Shown);
    EXPECT_EQ(script->Calls["ONCARTWALLHIDE"], c.Hidden);
  }
}

// The error lines of the instance's system log, for failure messages.
std::string LoggedErrors(const TRef<IInstanceData>& iInstance) {
  std::string text;
  TRef<ILogEntryList> entries = iInstance->GetLogger()->GetEntries();
  for (int32_t i = 0; i < entries->GetCount(); ++i)
    if (TRef<ILogEntry> entry = entries->GetItem(i); entry->GetCategory() == lcError) text += entry->GetMessage() + "\n";
  return text;
}

TEST_F(PlayoutRunModeTest, InstanceStartupIsBroadcastOnceMoreAfterTheStartUpList) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  const fs::path wav = dir.Path() / "tone.wav";
  WriteSilentWav(wav);
  // What every catch-all queue saw, in order: start-up announcements (the
  // instance's own carries the run mode, the window's nothing) and playlist
  // changes, with their senders.  A direct queue's handler runs
  // inside the poster's call and may take no lock of the program's objects.
  std::mutex lock;
  struct TSeen {
    std::string Type;
    TObjectID Sender;
    int32_t Data;
    bool operator==(const TSeen&) const = default;
  };
  std::vector<TSeen> seen;
  fBeforeRun = [&] {
    // The start-up list puts a file into the first playlist, synchronously.
    TRef<IActionList> list = LoadDefaultActionList(fInstance, salStartup);
    TRef<IBaseStringAction> insert = Supports<IBaseStringAction>(test::NewProgramAction(fInstance, "InsertFile"));
    ASSERT_TRUE(list && insert);
    insert->SetData(wav.string());
    Supports<IAction>(insert)->SetPlaylist(0);
    list->Add(TRef<IInterface>(insert));
    SaveDefaultActionList(fInstance, salStartup, list);
    TRef<IMessageDispatcher> dispatcher = fInstance->GetMessageDispatcher();
    const TMessageHandle queue = dispatcher->CreateQueue(
        [&](const TRef<IBaseMessage>& iMessage) {
          const std::string& type = iMessage->GetMessageType();
          if (type != "INSTANCE_STARTUP" && type != "PLAYLIST_CHANGE") return;
          std::lock_guard guard(lock);
          seen.push_back({type, iMessage->GetSender(), iMessage->GetDataCount()});
        },
        true);
    dispatcher->SetCatchAll(queue, true);
  };
  RunMode(root, [&](TAutoMainForm& iForm) {
    const TObjectID instanceID = Supports<IObservable>(fInstance)->GetObjectID();
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    EXPECT_EQ(control->GetCount(), 1) << LoggedErrors(fInstance);
    std::lock_guard guard(lock);
    // After the list filled the playlist, the window announces the
    // instance's start-up once more, to the instance's own announcement.
    const auto filled = std::find_if(seen.begin(), seen.end(), [&](const TSeen& iSeen) {
      return iSeen.Type == "PLAYLIST_CHANGE" && iSeen.Sender == control->GetObjectID();
    });
    ASSERT_NE(filled, seen.end());
    const TSeen again{"INSTANCE_STARTUP", instanceID, 0};
    EXPECT_EQ(std::count(filled, seen.end(), again), 1);
    EXPECT_EQ(std::count(seen.begin(), filled, again), 0);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [&](const TSeen& iSeen) { return iSeen.Type == "INSTANCE_STARTUP" && iSeen.Data == 1; }),
              1);
    iForm.GetEngine()->SetModified(false);
  });
  fInstance = nullptr;
}

TEST_F(PlayoutWindowTest, TheBuiltProgramRunsTheStartUpListAtItsShowAndTheShutdownListWhenItCloses) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  test::TLoopbackHttpServer server;
  ASSERT_TRUE(server.Bound());
  for (const std::string path : {"/startup", "/shutdown"})
    server.Route(path, [path](test::THttpConnection& c) {
      const std::string body = "ran " + path + "\n";
      c.SendHeader("200 OK", {"Content-Length: " + std::to_string(body.size())});
      c.Send(body);
    });
  const fs::path started = root / "started.txt";
  const fs::path stopped = root / "stopped.txt";
  {
    // Each list downloads a file of the test's server into the root folder.
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    TRef<IInstanceData> data(instance);
    for (const auto& [kind, path, file] : {std::tuple{salStartup, "/startup", started},
                                           std::tuple{salShutdown, "/shutdown", stopped}}) {
      TRef<IActionList> list = LoadDefaultActionList(data, kind);
      TRef<IDownloadFileAction> download = Supports<IDownloadFileAction>(test::NewProgramAction(data, "DownloadFile"));
      ASSERT_TRUE(list && download);
      download->SetURL(server.Url(path));
      download->SetLocalFilename(file.string());
      list->Add(TRef<IInterface>(download));
      SaveDefaultActionList(data, kind, list);
    }
    // A user closing the window is asked the shutdown password; the system
    // ending the program is not.
    data->GetConfig()->WritePassword("passwords", "Passwords", "Shutdown", "night");
    data = nullptr;
    instance->Finalize();
  }
  ASSERT_TRUE(fs::exists(root / "config" / "StartupActions.qxa"));
  ASSERT_TRUE(fs::exists(root / "config" / "ShutdownActions.qxa"));
  const fs::path output = dir.Path() / "output.txt";
  const pid_t pid = StartProgram({"-rootfolder", root.string(), "-mode", "playout"}, output, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && !fs::exists(started); ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::ReadFileBytes(started), "ran /startup\n") << test::ReadFileBytes(output);
  EXPECT_FALSE(fs::exists(stopped));
  // The session asks the program to end: the window closes without a
  // question, and the shutdown actions run (a generous bound: a loaded
  // machine, the sanitizer pass).
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExitWithin(pid, 60), 0) << test::ReadFileBytes(output);
  EXPECT_EQ(test::ReadFileBytes(stopped), "ran /shutdown\n");
  QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(root.string() + "/")));
}

TEST_F(PlayoutRunModeTest, WhatABrowserHandsOverGoesToTheFirstPlaylistWhereAsked) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 2, 1);
  RunMode(root, [&](TAutoMainForm& iForm) {
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    TRef<IFactory> factory = fInstance->GetFactory();
    auto titled = [&](const std::string& iTitle) {
      TRef<IPlaylistItem> item = Supports<IPlaylistItem>(factory->CreateObject(IAddablePlaylistItem::IID, 2));
      item->SetTitle(iTitle);
      return item;
    };
    control->Add(TRef<IInterface>(titled("first")));
    control->Add(TRef<IInterface>(titled("second")));
    // No grid has an insertion point: the current place is the bottom.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    iForm.PlaylistWindow(0)->TreeView()->setCurrentIndex(QModelIndex());
    struct TCase {
      TInsertPosition Position;
      std::string Title;
      int32_t Index;
    };
    for (const TCase& c : std::initializer_list<TCase>{{ipTop, "top", 0}, {ipBottom, "bottom", 3},
                                                       {ipCurrent, "current", 4}, {ipDefault, "default", 5}}) {
      TRef<IPlaylist> handed = CreatePlaylist(fInstance);
      handed->Add(TRef<IInterface>(titled(c.Title)));
      iForm.BrowserInsert(nullptr, handed, c.Position);
      ASSERT_GT(control->GetCount(), c.Index) << c.Title;
      EXPECT_EQ(control->GetItem(c.Index)->GetTitle(), c.Title);
    }
    EXPECT_EQ(control->GetCount(), 6);
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(1)->GetCount(), 0);
    iForm.GetEngine()->SetModified(false);
  });
}

// A run that ends without closing leaves the browsers' recovery copy: the
// next start on the same desktop shows them as they were, leaves the
// desktop file as the operator saved it and asks nothing at its end; a
// clean end drops the copy.
TEST_F(PlayoutRunModeTest, AfterACrashTheBrowsersComeBackWithoutTouchingTheDesktopFile) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  fs::create_directories(dir.Path() / "jingles");
  test::WriteFileBytes(root / "config/gui.ini", "[HotDirs]\nItem0=" + (dir.Path() / "jingles").string() + "\n");
  const std::string studio = (dir.Path() / "studio.qxd").string();
  std::string desktop, browsers;
  RunMode(root, [&](TAutoMainForm& iForm) {
    iForm.GetEngine()->SaveDesktopAs(studio);
    iForm.BrowserHost()->AddHotDirBrowser(0);
    const int pages = iForm.BrowserHost()->GetCount();
    // What the running program keeps for a crash a moment after the change.
    const auto kept = [&] {
      return !fInstance->GetConfig()->ReadString("gui", "DesktopRecovery", "Browsers", "").empty() &&
             fInstance->GetConfig()->ReadString("gui", "DesktopRecovery", "Desktop", "") == studio;
    };
    ASSERT_TRUE(test::ProcessEventsUntil(kept, 10000));
    desktop = fInstance->GetConfig()->ReadString("gui", "DesktopRecovery", "Desktop", "");
    browsers = fInstance->GetConfig()->ReadString("gui", "DesktopRecovery", "Browsers", "");
    EXPECT_EQ(pages, 2);  // the recycle bin and the folder
  });
  // The clean end dropped it.
  EXPECT_EQ(test::ReadFileBytes(root / "config/gui.ini").find("DesktopRecovery"), std::string::npos);
  // What a crash leaves on the disk, and the desktop file as it was saved
  // (without the folder browser).
  fBeforeRun = [&] {
    fInstance->GetConfig()->WriteString("gui", "DesktopRecovery", "Desktop", desktop);
    fInstance->GetConfig()->WriteString("gui", "DesktopRecovery", "Browsers", browsers);
    fInstance->GetConfig()->Flush();
  };
  const std::string saved = test::ReadFileBytes(studio);
  bool modified = true;
  int pages = 0;
  std::string folder;
  RunMode(
      root,
      [&](TAutoMainForm& iForm) {
        pages = iForm.BrowserHost()->GetCount();
        for (int i = 0; i < pages; ++i)
          if (!dynamic_cast<IRecycleBinBrowser*>(iForm.BrowserHost()->GetBrowser(i)))
            folder = iForm.BrowserHost()->GetBrowser(i)->GetCaption();
        // Closing asks nothing.
        modified = iForm.GetEngine()->GetModified();
      },
      {"-o", studio});
  EXPECT_EQ(pages, 2);
  EXPECT_NE(folder.find("jingles"), std::string::npos) << folder;
  EXPECT_FALSE(modified);
  EXPECT_EQ(test::ReadFileBytes(studio), saved);
  EXPECT_EQ(test::ReadFileBytes(root / "config/gui.ini").find("DesktopRecovery"), std::string::npos);
}

// A run that ends without closing leaves the desktop on air: the next start
// on the same desktop has the playlist back, the entry that was on air next
// and automation on, the desktop changed (its file keeps what was saved); a
// clean end drops the copy.
TEST_F(PlayoutRunModeTest, AfterACrashTheDesktopOnAirComesBack) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 2, 1);
  const std::string studio = (dir.Path() / "studio.qxd").string();
  const fs::path copy = root / "config/DesktopRecovery.qxd";
  std::string kept, next;
  std::vector<std::string> titles;
  RunMode(root, [&](TAutoMainForm& iForm) {
    iForm.GetEngine()->SaveDesktopAs(studio);
    TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
    for (const char* title : {"one", "two", "three"}) {
      TRef<IPlaylistItem> item = Supports<IPlaylistItem>(fInstance->GetFactory()->CreateObject(IAddablePlaylistItem::IID, 2));
      item->SetTitle(title);
      control->Add(TRef<IInterface>(item));
    }
    control->SkipTo(control->GetItem(1));
    control->SetAutomation(true);
    ASSERT_GE(control->GetNextIndex(), 0);
    next = control->GetItem(control->GetNextIndex())->GetTitle();
    for (int32_t i = 0; i < control->GetCount(); ++i) titles.push_back(control->GetItem(i)->GetTitle());
    // Kept a moment after the change, without a step of the operator.
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return test::ReadFileBytes(copy).find("three") != std::string::npos; }));
    ASSERT_NE(iForm.DesktopRecovery(), nullptr);
    iForm.DesktopRecovery()->WriteNow();
    kept = test::ReadFileBytes(copy);
    iForm.GetEngine()->SetModified(false);
  });
  // The clean end dropped it.
  EXPECT_FALSE(fs::exists(copy));
  ASSERT_NE(kept.find("three"), std::string::npos);
  const std::string saved = test::ReadFileBytes(studio);
  // What a crash leaves on the disk.
  fBeforeRun = [&] { test::WriteFileBytes(copy, kept); };
  RunMode(
      root,
      [&](TAutoMainForm& iForm) {
        TRef<IPlaybackControl> control = iForm.GetEngine()->GetPlaybackControl(0);
        std::vector<std::string> restored;
        for (int32_t i = 0; i < control->GetCount(); ++i) restored.push_back(control->GetItem(i)->GetTitle());
        EXPECT_EQ(restored, titles);
        ASSERT_GE(control->GetNextIndex(), 0);
        EXPECT_EQ(control->GetItem(control->GetNextIndex())->GetTitle(), next);
        EXPECT_EQ(next, "two");
        EXPECT_TRUE(control->GetAutomation());
        EXPECT_FALSE(iForm.GetEngine()->GetPlaybackControl(1)->GetAutomation());
        EXPECT_EQ(iForm.GetEngine()->GetDesktopFilename(), studio);
        EXPECT_TRUE(iForm.GetEngine()->GetModified());
        std::string log;
        TRef<ILogEntryList> entries = fInstance->GetLogger()->GetEntries();
        for (int32_t i = 0; i < entries->GetCount(); ++i) log += entries->GetItem(i)->GetMessage() + "\n";
        EXPECT_NE(log.find("the desktop on air is restored"), std::string::npos) << log;
        iForm.GetEngine()->SetModified(false);
      },
      {"-o", studio});
  EXPECT_EQ(test::ReadFileBytes(studio), saved);
  EXPECT_FALSE(fs::exists(copy));
  // A copy of another desktop is not this one's.
  fBeforeRun = [&] { test::WriteFileBytes(copy, kept); };
  RunMode(root, [&](TAutoMainForm& iForm) {
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(0)->GetCount(), 0);
    EXPECT_FALSE(iForm.GetEngine()->GetPlaybackControl(0)->GetAutomation());
  });
}

// A fresh root has no music library until the database mode made one: its
// database browser says so instead of standing empty; with a library the
// hint is gone.
TEST_F(PlayoutRunModeTest, TheDatabaseBrowserSaysWhenThereIsNoLibrary) {
  for (const bool library : {false, true}) {
    SCOPED_TRACE(library);
    const fs::path root = dir.Path() / (library ? "library" : "fresh");
    WriteStationRoot(root, 1, 1);
    fBeforeRun = [&] {
      if (library) EnsureLocalDatabase(fInstance);
    };
    RunMode(root, [&](TAutoMainForm& iForm) {
      std::unique_ptr<TDatabaseBrowserForm> browser(static_cast<TDatabaseBrowserForm*>(
          TBaseBrowserForm::CreateInstanceDefault(FormClassOf<TDatabaseBrowserForm>(), fInstance)));
      ASSERT_NE(browser, nullptr);
      browser->resize(320, 480);
      browser->show();
      QCoreApplication::processEvents();
      ASSERT_NE(browser->lblNoLibrary, nullptr);
      EXPECT_EQ(browser->lblNoLibrary->isVisibleTo(browser.get()), !library);
      EXPECT_NE(browser->lblNoLibrary->text().toStdString().find("\"-mode db\""), std::string::npos);
      iForm.GetEngine()->SetModified(false);
    });
    fBeforeRun = nullptr;
  }
}

TEST_F(PlayoutRunModeTest, TheMusicDatabaseLogInterfacesAndRemotesAreUpWithoutAStepOfTheOperator) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 1, 1);
  const std::string library = (dir.Path() / "library.qxdb").string();
  std::string id;
  {
    TRef<ISQLConnection> file = TDBConnectionLite::CreateConnection(library, "FULL");
    id = CreateDatabaseSchema(*file, TSQLDialect::SQLite);
  }
  test::WriteFileBytes(root / "config/database.ini",
                       "[Database0]\nType=TessaronDBLite\nFilename=" + library + "\nDatabaseID=" + id + "\n");
  test::WriteFileBytes(root / "config/gui.ini", "[Browser]\nDefaultClass=DatabasePlaylistBrowser\n");
  RunMode(root, [&](TAutoMainForm& iForm) {
    TRef<IDatabaseList> databases = fInstance->GetDatabases();
    ASSERT_EQ(databases->GetCount(), 1);
    EXPECT_EQ(databases->GetItem(0)->GetState(), dsConnected) << LoggedErrors(fInstance);
    EXPECT_TRUE(fInstance->GetLogger()->GetLogInterfaces()->GetActive());
    EXPECT_TRUE(fInstance->GetRemoteController()->GetActive());
    // The operator opens the hour browser: it shows the current hour at once.
    TBaseBrowserHostForm* host = iForm.BrowserHost();
    ASSERT_NE(host, nullptr);
    const int before = host->GetCount();
    QTest::mouseClick(host->tbAdd, Qt::LeftButton);
    ASSERT_EQ(host->GetCount(), before + 1);
    auto* hours = dynamic_cast<TDatabasePlaylistBrowserForm*>(host->GetBrowser(before));
    ASSERT_NE(hours, nullptr);
    EXPECT_TRUE(hours->lblErrorMessage->isHidden()) << hours->lblErrorMessage->text().toStdString();
    iForm.GetEngine()->SetModified(false);
  });
}

}  // namespace
}  // namespace tessaron
