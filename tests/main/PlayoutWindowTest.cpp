// The run mode "playout" as a station meets it: the program's own instance
// on a root folder the test writes opens the main window with a playlist
// window per playlist and a deck per player, arranged in rows; the built
// program ends with a clear message where there is no display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QPushButton>
#include <QImage>
#include <QTimer>
#include <filesystem>
#include <map>

#include "app/InstanceHelpers.h"
#include "app/TessaronInstance.h"
#include "interfaces/Actions.h"
#include "framework/BaseMessage.h"
#include "framework/StringsAdapter.h"
#include "gui/AutoMainForm.h"
#include "gui/BrowserHost.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlayerDeck.h"
#include "gui/PlaylistWindow.h"
#include "gui/PlayoutRunMode.h"
#include "gui/ProgressPanel.h"
#include "main/Startup.h"
#include "support/TestSupport.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A root folder with iPlaylists playlists of iPlayers players each.
void WriteStationRoot(const fs::path& iRoot, int iPlaylists, int iPlayers) {
  fs::create_directories(iRoot / "config");
  std::string ini = "[General]\nPlaylistCount=" + std::to_string(iPlaylists) + "\n";
  for (int i = 0; i < iPlaylists; ++i)
    ini += "[Playlist" + std::to_string(i) + "]\nPlayerCount=" + std::to_string(iPlayers) + "\n";
  test::WriteFileBytes(iRoot / "config/Tessaron.ini", ini);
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
  std::vector<std::string> env = ChangedEnvironment(iEnvironment);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{TESSARON_EXECUTABLE};
  args.insert(args.end(), iArguments.begin(), iArguments.end());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, iOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

int WaitForExit(pid_t iPid) {
  int status = 0;
  if (waitpid(iPid, &status, 0) != iPid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

// The run mode on the program's own instance, in this process: what the
// window holds while the event loop runs.
class PlayoutRunModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "main_tests";
      static char* argv[] = {name, nullptr};
      fApplication = std::make_unique<QApplication>(argc, argv);
      QApplication::setFont(QFont("DejaVu Sans", 9));
    }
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
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TAutoMainForm*>(window); form && form->isVisible() && !inspected) {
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
    QElapsedTimer waited;
    waited.start();
    while (iForm.BrowserShowHideControl()->isVisible() && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(iForm.BrowserShowHideControl()->isVisible());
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
      QElapsedTimer waited;
      waited.start();
      while (player->GetState() != psPlaying && waited.elapsed() < 10000) {
        if (player->GetState() != psLoading) {
          control->PlayerAutoLoad(0, false);
          player->ExecutePlayerCommand(pcStart);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      }
      ASSERT_EQ(player->GetState(), psPlaying);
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

TEST_F(PlayoutRunModeTest, TwoPlaylistsOfTwoPlayersOpenTwoWindowsAndFourDecksInTheirRows) {
  const fs::path root = dir.Path() / "root";
  WriteStationRoot(root, 2, 2);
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
    QElapsedTimer waited;
    waited.start();
    while (iForm.ClockPanel()->text().isEmpty() && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(iForm.ClockPanel()->text().isEmpty());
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
    const QString folder = QStringLiteral(TESSARON_MAIN_TEST_OUTPUT);
    QDir().mkpath(folder);
    iForm.grab().toImage().save(folder + "/PlayoutMainWindow.png");
  });
}

}  // namespace
}  // namespace tessaron
