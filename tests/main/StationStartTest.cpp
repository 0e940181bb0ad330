// A station left alone: what goes wrong at the start is told without a wait
// and the playout starts; a request to end (SIGTERM) ends the program
// whatever window is open, by force after its deadline; a display that does
// not answer and a settings file that cannot be read are clear errors, not
// crashes; counts beyond what the configuration utility offers are taken at
// its limits.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "OffscreenApplication.h"
#include "ProgramSpawn.h"
#include "app/InstanceHelpers.h"
#include "app/TessaronInstance.h"
#include "configutility/ObjectListPages.h"
#include "framework/StringsAdapter.h"
#include "gui/GUIApplication.h"
#include "gui/MessageDialogEx.h"
#include "gui/TerminationRequests.h"
#include "interfaces/Actions.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Logger.h"
#include "main/ProgramInstanceTest.h"
#include "main/Startup.h"
#include "playoutwindow/AutoMainForm.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "support/EventLoopWait.h"
#include "support/LoopbackServers.h"
#include "support/TestSupport.h"
#include "support/Xvfb.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// A station with one playlist of two players; iMore is added to Tessaron.ini.
void WriteRoot(const fs::path& iRoot, const std::string& iMore = {}) {
  fs::create_directories(iRoot / "config");
  test::WriteFileBytes(iRoot / "config/Tessaron.ini", "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n" + iMore);
  test::WriteFileBytes(iRoot / "config/position.ini",
                       "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
}

// A remote control whose device is not there: it cannot start.
void WriteAbsentRemote(const fs::path& iRoot) {
  test::WriteFileBytes(iRoot / "config/remote.ini", "[Remote0]\nType=Serial\nPort=COM97\n");
}

std::string LogText(const TRef<IInstanceData>& iInstance, TLogCategory iCategory) {
  std::string text;
  TRef<ILogger> logger = iInstance->GetLogger();
  TRef<ILogEntryList> entries = logger ? logger->GetEntries() : TRef<ILogEntryList>();
  for (int32_t i = 0; entries && i < entries->GetCount(); ++i)
    if (TRef<ILogEntry> entry = entries->GetItem(i); entry && entry->GetCategory() == iCategory)
      text += entry->GetMessage() + "\n";
  return text;
}

// The environment with iChanges applied (an empty value removes the name).
std::vector<std::string> Environment(const std::map<std::string, std::string>& iChanges) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!iChanges.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [name, value] : iChanges)
    if (!value.empty()) env.push_back(name + "=" + value);
  return env;
}

pid_t Start(const std::vector<std::string>& iArguments, const fs::path& iOutput,
            const std::map<std::string, std::string>& iEnvironment) {
  return test::SpawnWithOutput(TESSARON_EXECUTABLE, iArguments, Environment(iEnvironment), iOutput);
}

// The exit code of a program that ends within iLimit, -1 after a signal; a
// program still running then is killed and reported as -2.
int ExitWithin(pid_t iPid, std::chrono::milliseconds iLimit) {
  const auto until = SteadyClock::now() + iLimit;
  for (;;) {
    int status = 0;
    if (waitpid(iPid, &status, WNOHANG) == iPid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (SteadyClock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(iPid, SIGKILL);
  waitpid(iPid, nullptr, 0);
  return -2;
}

// Waits until the playout started on iRoot answers on its local socket.
bool Listening(const fs::path& iRoot, pid_t iPid) {
  const QString key = QString::fromStdString(SingleInstanceKey(iRoot.string() + "/"));
  for (int i = 0; i < 1200; ++i) {
    if (waitpid(iPid, nullptr, WNOHANG) == iPid) return false;
    QLocalSocket socket;
    socket.connectToServer(key);
    if (socket.waitForConnected(100)) return true;
    QThread::msleep(50);
  }
  return false;
}

void ForgetSocket(const fs::path& iRoot) {
  QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(iRoot.string() + "/")));
}

// The playout run mode of the program's own instance, in this process.
class StationRunModeTest : public ::testing::Test {
 protected:
  void SetUp() override { fApplication = test::MakeOffscreenApplication(); }
  void TearDown() override { fApplication.reset(); }

  // Runs the mode on iRoot; iInspect sees the shown window (it may end the
  // run itself), then the window closes.  A modal window nobody expected
  // fails the test.
  void RunMode(const fs::path& iRoot, const std::function<void(TAutoMainForm&)>& iInspect) {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(iRoot.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    fInstance = TRef<IInstanceData>(instance);
    RegisterPlayoutRunMode(instance->GetFactory());
    bool inspected = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (inspected || QApplication::activeModalWidget()) return;
      for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* form = dynamic_cast<TAutoMainForm*>(window); form && form->isVisible() && form->IsStarted()) {
          inspected = true;
          iInspect(*form);
          if (fEnded) return;
          form->GetEngine()->SetModified(false);
          form->close();
          return;
        }
    });
    poll.start();
    QTimer modals;
    modals.setInterval(20);
    QObject::connect(&modals, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || fModalsExpected) return;
      auto* message = dynamic_cast<TMessageForm*>(modal);
      ADD_FAILURE() << "a window waits: " << (message ? message->MessageLabel()->text().toStdString() : "");
      modal->close();
    });
    modals.start();
    EXPECT_TRUE(RunMainWindowClass(fInstance, "playout", TRef<IStrings>(new TStringsAdapter())));
    poll.stop();
    modals.stop();
    EXPECT_TRUE(inspected);
    fInstance = nullptr;
    instance->Finalize();
  }

  std::unique_ptr<QApplication> fApplication;
  TRef<IInstanceData> fInstance;
  bool fModalsExpected = false;
  bool fEnded = false;
  test::TTempDir dir;
};

// The start-up errors' notice, once the window shows it.
TMessageForm* FindNotice() {
  TMessageForm* found = nullptr;
  test::ProcessEventsUntil(
      [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
          if (auto* form = dynamic_cast<TMessageForm*>(window);
              form && form->isVisible() && form->MessageLabel()->text().contains("occured during initialization"))
            found = form;
        return found != nullptr;
      },
      10000);
  return found;
}

TEST_F(StationRunModeTest, AStartUpErrorIsANoticeThatWaitsForNobodyAndTheFailedRemoteSaysWhy) {
  const fs::path root = dir.Path() / "root";
  WriteRoot(root);
  WriteAbsentRemote(root);
  RunMode(root, [&](TAutoMainForm& iForm) {
    TMessageForm* notice = FindNotice();
    ASSERT_NE(notice, nullptr) << LogText(fInstance, lcError);
    EXPECT_EQ(notice->MessageLabel()->text().toStdString(), "1 error(s) occured during initialization.");
    // Beside the window, not in its way: nothing is modal, the window works.
    EXPECT_FALSE(notice->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(iForm.isEnabled());
    EXPECT_EQ(notice->parentWidget(), &iForm);
    // The engine runs: a playlist with its players.
    ASSERT_EQ(iForm.GetEngine()->GetPlaybackControlCount(), 1);
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(0)->GetPlayerCount(), 2);
    // The remote that failed is off and says why, also on its page.
    TRef<IBaseList> remotes = Supports<IBaseList>(fInstance->GetRemoteController());
    ASSERT_TRUE(remotes && remotes->GetCount() == 1);
    auto remote = Supports<IConfigObject>(remotes->GetListItem(0));
    auto failure = Supports<IConfigObjectFailure>(remotes->GetListItem(0));
    ASSERT_TRUE(remote && failure);
    EXPECT_FALSE(remote->GetActive());
    EXPECT_FALSE(failure->GetFailure().empty());
    EXPECT_NE(LogText(fInstance, lcError).find(failure->GetFailure()), std::string::npos);
    std::unique_ptr<TRemotesConfigPageForm> page(
        static_cast<TRemotesConfigPageForm*>(FormClassOf<TRemotesConfigPageForm>().Create(nullptr, fInstance)));
    QAbstractItemModel* model = page->GetTreeView()->model();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex row = model->index(0, 0);
    EXPECT_NE(model->data(row).toString().toStdString().find("(failed: " + failure->GetFailure() + ")"),
              std::string::npos)
        << model->data(row).toString().toStdString();
    EXPECT_EQ(model->data(row, Qt::ToolTipRole).toString().toStdString(), failure->GetFailure());
    EXPECT_FALSE(model->data(row, Qt::DecorationRole).isNull());
    // "System Log" puts the log beside the window, waiting for nobody either.
    notice->Buttons()[1]->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  });
}

// SIGTERM while a dialog waits for an answer, and a message box on top of it:
// both go, the window closes and the mode returns, without an answer.
TEST_F(StationRunModeTest, ATerminationRequestLeavesEveryOpenDialogAndEndsTheMode) {
  const fs::path root = dir.Path() / "root";
  WriteRoot(root);
  fModalsExpected = true;
  SteadyClock::time_point requested;
  bool dialogAnswered = true, boxAnswered = true;
  QElapsedTimer run;
  run.start();
  RunMode(root, [&](TAutoMainForm& iForm) {
    iForm.GetEngine()->SetModified(true);
    QTimer::singleShot(50, [&] {
      QTimer::singleShot(50, [&] {
        requested = SteadyClock::now();
        std::raise(SIGTERM);
      });
      boxAnswered = ConfirmDlg("Discard all changes and close?", false);
    });
    QDialog dialog(&iForm);
    dialogAnswered = dialog.exec() == QDialog::Accepted;
    fEnded = true;
  });
  const auto took = SteadyClock::now() - requested;
  EXPECT_FALSE(dialogAnswered);
  EXPECT_FALSE(boxAnswered);
  EXPECT_TRUE(TerminationRequested() == false);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A message box asked while a splash window is the active one does not
// belong to it: the splash goes by itself while the box waits.  A box whose
// owner goes while it waits gives the cancel answer.
TEST_F(StationRunModeTest, AMessageBoxOutlivesTheWindowThatWasActive) {
  auto* splash = new QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
  splash->resize(200, 100);
  splash->show();
  QApplication::setActiveWindow(splash);
  QPointer<QWidget> gone(splash);
  QWidget* owner = nullptr;
  QTimer::singleShot(50, [&] {
    auto* box = dynamic_cast<TMessageForm*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    owner = box->parentWidget();
    delete splash;
    QTimer::singleShot(50, [box] { box->Buttons()[0]->click(); });
  });
  EXPECT_EQ(MessageDlgEx("Cannot load the desktop", mtError, "", {"OK", "Cancel"}, 0, 1), 0);
  EXPECT_TRUE(gone.isNull());
  EXPECT_NE(owner, static_cast<QWidget*>(splash));

  auto* window = new QWidget();
  window->show();
  QApplication::setActiveWindow(window);
  QTimer::singleShot(50, [&] { delete window; });
  EXPECT_EQ(MessageDlgEx("Going", mtError, "", {"OK", "Cancel"}, 0, 1), 1);
}

// Counts a hand-edited file sets beyond the configuration utility's limits.
TEST_F(StationRunModeTest, CountsBeyondTheUtilitysLimitsAreTakenAtThem) {
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root / "config");
  test::WriteFileBytes(root / "config/Tessaron.ini",
                       "[General]\nPlaylistCount=2\n[Playlist0]\nPlayerCount=2147483647\n[Playlist1]\nPlayerCount=-4\n"
                       "[Cartwall]\nPlayerCountX=100000\nPlayerCountY=2\n");
  test::WriteFileBytes(root / "config/position.ini", "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\n");
  {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
    EXPECT_EQ(instance->GetPlayerCount(0), MaxConfiguredPlayers);
    EXPECT_EQ(instance->GetPlayerCount(1), 1);
    EXPECT_EQ(instance->GetCartPlayerCount(), MaxConfiguredCartsPerSide * 2);
    instance->GetConfig()->WriteInteger(MainConfigCategory, "General", "PlaylistCount", 300);
    EXPECT_EQ(instance->GetPlaybackControlCount(), MaxConfiguredPlaylists);
    instance->GetConfig()->WriteInteger(MainConfigCategory, "General", "PlaylistCount", 2);
    instance->Finalize();
  }
  RunMode(root, [&](TAutoMainForm& iForm) {
    ASSERT_EQ(iForm.GetEngine()->GetPlaybackControlCount(), 2);
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(0)->GetPlayerCount(), MaxConfiguredPlayers);
    EXPECT_EQ(iForm.GetEngine()->GetPlaybackControl(1)->GetPlayerCount(), 1);
  });
}

// A settings file that cannot be read: a folder where the file belongs, a
// line over the limit.  The program starts on the defaults, says which file
// and why, and leaves the file as it is.
TEST(StationSettingsTest, ASettingsFileThatCannotBeReadGivesItsDefaultsAndStaysAsItIs) {
  test::TTempDir dir;
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root / "config/gui.ini");
  const std::string overlong = "[General]\nPlaylistCount=3\nTitle=" + std::string(size_t(1) << 21, 'x') + "\n";
  test::WriteFileBytes(root / "config/Tessaron.ini", overlong);
  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
  EXPECT_NO_THROW(instance->Initialize());
  TRef<IInstanceData> data(instance);
  EXPECT_EQ(instance->GetPlaybackControlCount(), 1);
  const std::string errors = LogText(data, lcError);
  for (const char* file : {"gui.ini", "Tessaron.ini"}) EXPECT_NE(errors.find(file), std::string::npos) << errors;
  EXPECT_NE(errors.find("cannot be read"), std::string::npos) << errors;
  // Settings changed meanwhile do not replace what the station has there.
  instance->GetConfig()->WriteInteger(MainConfigCategory, "General", "PlaylistCount", 2);
  instance->GetConfig()->WriteString("gui", "General", "Locale", "de");
  EXPECT_NO_THROW(instance->GetConfig()->Flush());
  data = nullptr;
  instance->Finalize();
  instance = nullptr;
  EXPECT_EQ(test::ReadFileBytes(root / "config/Tessaron.ini"), overlong);
  EXPECT_TRUE(fs::is_directory(root / "config/gui.ini"));
}

// ---- The built program ----

class StationProgramTest : public ::testing::Test {
 protected:
  test::TTempDir dir;
};

// A start with errors everywhere, the splash on (the default): the program
// plays on past the splash's time, and SIGTERM ends it cleanly.
TEST_F(StationProgramTest, StartUpErrorsWithTheSplashOnNeitherWaitNorCrash) {
  const fs::path root = dir.Path() / "root";
  WriteRoot(root);
  WriteAbsentRemote(root);
  // A desktop that is a picture, and a settings file that cannot be read.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(64, '\0');
  test::WriteFileBytes(dir.Path() / "desktop.qxd", png);
  fs::create_directories(root / "config/gui.ini");
  const fs::path output = dir.Path() / "output.txt";
  const pid_t pid = Start({"-rootfolder", root.string(), "-mode", "playout", "-o", (dir.Path() / "desktop.qxd").string()},
                          output, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Listening(root, pid)) << test::ReadFileBytes(output);
  // The splash closes itself after three seconds.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << test::ReadFileBytes(output);
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitWithin(pid, std::chrono::seconds(30)), 0) << test::ReadFileBytes(output);
  EXPECT_FALSE(fs::exists(root / "bugreport.txt"));
  EXPECT_NE(test::ReadFileBytes(output).find("gui.ini"), std::string::npos);
  ForgetSocket(root);
}

// Started with TESSARON_SHOWN_FD, the program says "shown" there once, when
// its window is painted, and closes the descriptor; SIGTERM ends it as ever.
TEST_F(StationProgramTest, TheWindowSaysOnceThatItIsShown) {
  const fs::path root = dir.Path() / "root";
  WriteRoot(root);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  const fs::path output = dir.Path() / "output.txt";
  const pid_t pid = Start({"-rootfolder", root.string(), "-mode", "playout"}, output,
                          {{"QT_QPA_PLATFORM", "offscreen"}, {"TESSARON_SHOWN_FD", std::to_string(ends[1])}});
  ::close(ends[1]);
  ASSERT_GT(pid, 0);
  // Everything the program writes, up to its closing of the descriptor.
  std::string said;
  const auto until = SteadyClock::now() + std::chrono::seconds(60);
  while (SteadyClock::now() < until) {
    pollfd wait{ends[0], POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, size_t(got));
  }
  ::close(ends[0]);
  EXPECT_EQ(said, "shown\n") << test::ReadFileBytes(output);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << test::ReadFileBytes(output);
  kill(pid, SIGTERM);
  EXPECT_EQ(ExitWithin(pid, std::chrono::seconds(30)), 0) << test::ReadFileBytes(output);
  ForgetSocket(root);
}

// The shutdown actions hang (a server that takes the connection and never
// answers): the program still ends by its deadline after SIGTERM, and says so.
TEST_F(StationProgramTest, ATerminationRequestEndsTheProgramByItsDeadlineWhateverHangs) {
  const fs::path root = dir.Path() / "root";
  WriteRoot(root);
  int port = 0;
  const int silent = test::SilentLoopbackListener(port);
  ASSERT_GE(silent, 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/never";
  {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    TRef<IInstanceData> data(instance);
    TRef<IActionList> list = LoadDefaultActionList(data, salShutdown);
    TRef<IDownloadFileAction> download = Supports<IDownloadFileAction>(test::NewProgramAction(data, "DownloadFile"));
    ASSERT_TRUE(list && download);
    download->SetURL(url);
    download->SetLocalFilename((root / "never.txt").string());
    list->Add(TRef<IInterface>(download));
    SaveDefaultActionList(data, salShutdown, list);
    data = nullptr;
    instance->Finalize();
  }
  const fs::path output = dir.Path() / "output.txt";
  const pid_t pid = Start({"-rootfolder", root.string(), "-mode", "playout"}, output, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Listening(root, pid)) << test::ReadFileBytes(output);
  const auto requested = SteadyClock::now();
  kill(pid, SIGTERM);
  // The deadline is the program's own; the bound leaves a loaded machine room.
  EXPECT_EQ(ExitWithin(pid, std::chrono::seconds(30)), 1) << test::ReadFileBytes(output);
  EXPECT_LT(SteadyClock::now() - requested, std::chrono::milliseconds(TerminationDeadlineMs) + std::chrono::seconds(5));
  EXPECT_NE(test::ReadFileBytes(output).find("did not end within"), std::string::npos) << test::ReadFileBytes(output);
  ::close(silent);
  ForgetSocket(root);
}

// DISPLAY naming no X server, a stale WAYLAND_DISPLAY: every window mode says
// so and ends with exit code 1, as without the variables (no abort, no bug
// report).
TEST_F(StationProgramTest, ADisplayThatDoesNotAnswerIsAClearErrorInEveryWindowMode) {
  const fs::path runtime = dir.Path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  struct TCase {
    std::string Platform, Display, Wayland;
  };
  const std::vector<TCase> cases{{"", ":917", ""}, {"", "", "wayland-stale"}, {"", ":917", "wayland-stale"},
                                 {"xcb", ":917", ""}, {"wayland", "", "wayland-stale"}};
  auto run = [&](const std::string& iMode, const TCase& c) {
    SCOPED_TRACE(iMode + " QT_QPA_PLATFORM=" + c.Platform + " DISPLAY=" + c.Display + " WAYLAND_DISPLAY=" + c.Wayland);
    const fs::path root = dir.Path() / iMode;
    WriteRoot(root);
    const fs::path output = dir.Path() / (iMode + ".txt");
    const pid_t pid = Start({"-rootfolder", root.string(), "-mode", iMode}, output,
                            {{"QT_QPA_PLATFORM", c.Platform},
                             {"DISPLAY", c.Display},
                             {"WAYLAND_DISPLAY", c.Wayland},
                             {"XDG_RUNTIME_DIR", runtime.string()},
                             {"HOME", dir.Path().string()}});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitWithin(pid, std::chrono::seconds(60)), 1);
    const std::string text = test::ReadFileBytes(output);
    EXPECT_NE(text.find("No display"), std::string::npos) << text;
    EXPECT_NE(text.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(root / "bugreport.txt"));
  };
  for (const TCase& c : cases) run("playout", c);
  for (const std::string mode : {"layout", "designer", "config", "tag", "db", "vt"}) run(mode, cases[0]);
}

// The check itself: a display that answers is taken, and named for Qt when
// the other one does not answer.
TEST_F(StationProgramTest, TheDisplayCheckTakesTheServerThatAnswers) {
  std::string platform;
  test::TXvfb server([&](const std::string& iDisplay) {
    return UnreachableDisplayMessage(nullptr, iDisplay.c_str(), nullptr, platform).empty();
  });
  if (server.Display().empty()) GTEST_SKIP() << "no Xvfb";
  const std::string& display = server.Display();
  EXPECT_EQ(platform, "xcb");
  EXPECT_TRUE(UnreachableDisplayMessage(nullptr, display.c_str(), "wayland-stale", platform).empty());
  EXPECT_EQ(platform, "xcb");
  EXPECT_TRUE(UnreachableDisplayMessage("xcb", display.c_str(), nullptr, platform).empty());
  EXPECT_EQ(platform, "");
  EXPECT_TRUE(UnreachableDisplayMessage("offscreen", ":917", nullptr, platform).empty());
  EXPECT_FALSE(UnreachableDisplayMessage(nullptr, ":917", nullptr, platform).empty());
}

}  // namespace
}  // namespace tessaron
