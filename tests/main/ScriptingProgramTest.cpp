// Scripts that never end in the playout: the built program with an endless
// ONLOAD, ONUNLOAD and a script run on demand starts (the other notification
// scripts load, the start-up list runs) and SIGTERM ends it with its
// shutdown list in bounded time; the window's Run script leaves the window
// answering (its timers fire on time), and Stop scripts ends the script with
// its error shown.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalServer>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/InstanceHelpers.h"
#include "app/TessaronInstance.h"
#include "framework/StringsAdapter.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Actions.h"
#include "interfaces/Configuration.h"
#include "main/Startup.h"
#include "playoutwindow/AutoMainForm.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "OffscreenApplication.h"
#include "ProgramSpawn.h"
#include "support/EventLoopWait.h"
#include "support/TestSupport.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// A script file that copies iSource to iMarker when the named procedure (or
// the main block, for an empty name) runs, and then does iThen.
std::string MarkingScript(const std::string& iProcedure, const fs::path& iSource, const fs::path& iMarker,
                          const std::string& iThen = "") {
  const std::string body = "begin CopyFile('" + iSource.string() + "', '" + iMarker.string() + "', False); " + iThen + " end";
  if (iProcedure.empty()) return body + ".\n";
  return "procedure " + iProcedure + ";\n" + body + ";\n";
}

// A root folder with one playlist of two players; the window opens at a
// remembered place, not maximised.
fs::path WriteRoot(const fs::path& iDir) {
  const fs::path root = iDir / "root";
  fs::create_directories(root / "config");
  test::WriteFileBytes(root / "config/Tessaron.ini", "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
  test::WriteFileBytes(root / "config/position.ini",
                       "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
  return root;
}

// True once iFile exists; false when the program ended or the time passed.
bool WaitForFile(const fs::path& iFile, pid_t iPid, int iSeconds) {
  for (int i = 0; i < iSeconds * 20; ++i) {
    if (fs::exists(iFile)) return true;
    if (waitpid(iPid, nullptr, WNOHANG) == iPid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(iFile);
}

TEST(ScriptingProgramTest, EndlessScriptsKeepNeitherTheStartNorTheEndFromComing) {
  test::TTempDir dir;
  const fs::path root = WriteRoot(dir.Path());
  const fs::path source = dir.Path() / "source.txt";
  test::WriteFileBytes(source, "x");
  const auto script = [&](const std::string& iName, const std::string& iText) {
    const fs::path file = dir.Path() / iName;
    test::WriteFileBytes(file, iText);
    return file.string();
  };
  const fs::path loaded = dir.Path() / "loaded", started = dir.Path() / "started", stopped = dir.Path() / "stopped",
                 looping = dir.Path() / "looping", unloading = dir.Path() / "unloading",
                 unloadLoaded = dir.Path() / "unloadloaded";
  {
    TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
    instance->Initialize();
    TRef<IInstanceData> data(instance);
    TRef<IConfiguration> config = data->GetConfig();
    // The first notification script never leaves ONLOAD, the second one
    // loads after it, the third never leaves ONUNLOAD.
    const std::vector<std::string> notifications = {
        script("onload.qxs", "procedure OnLoad; begin while True do ; end;\n"),
        script("loads.qxs", MarkingScript("OnLoad", source, loaded)),
        script("onunload.qxs", MarkingScript("OnLoad", source, unloadLoaded) +
                                   MarkingScript("OnUnload", source, unloading, "while True do ;"))};
    for (size_t i = 0; i < notifications.size(); ++i) {
      const std::string section = "NotificationScript" + std::to_string(i);
      config->WriteString("scripting", section, "Type", "NotificationScript");
      config->WriteString("scripting", section, "Filename", notifications[i]);
    }
    config->WriteInteger("scripting", "NotificationScripts", "MaxEventDuration", 60000);
    // The start-up list runs a script and starts one that never ends; the
    // shutdown list runs a script.
    const auto runScript = [&](const std::string& iFile) {
      TRef<IAction> action;
      for (const TRef<IFactoryClass>& c : data->GetFactory()->GetClasses(IAction::IID))
        if (c->GetClassID() == "RunScript") action = Supports<IAction>(c->CreateInstance(data));
      TRef<IBaseFileAction> file = Supports<IBaseFileAction>(action);
      EXPECT_TRUE(file);
      if (file) file->SetData(iFile);
      return action;
    };
    TRef<IActionList> startup = LoadDefaultActionList(data, salStartup);
    startup->Add(TRef<IInterface>(runScript(script("started.qxs", MarkingScript("", source, started)))));
    startup->Add(TRef<IInterface>(
        runScript(script("endless.qxs", MarkingScript("", source, looping, "while True do ;")))));
    SaveDefaultActionList(data, salStartup, startup);
    TRef<IActionList> shutdown = LoadDefaultActionList(data, salShutdown);
    shutdown->Add(TRef<IInterface>(runScript(script("stopped.qxs", MarkingScript("", source, stopped)))));
    SaveDefaultActionList(data, salShutdown, shutdown);
    data = nullptr;
    instance->Finalize();
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) environment.push_back(*e);
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  const fs::path output = dir.Path() / "output.txt";
  const pid_t pid =
      test::SpawnWithOutput(TESSARON_EXECUTABLE, {"-rootfolder", root.string(), "-mode", "playout"}, environment, output);
  ASSERT_GT(pid, 0);
  // Generous bounds: a loaded machine, the sanitizer pass.
  EXPECT_TRUE(WaitForFile(started, pid, 60)) << test::ReadFileBytes(output);
  EXPECT_TRUE(WaitForFile(looping, pid, 60)) << test::ReadFileBytes(output);
  EXPECT_TRUE(WaitForFile(loaded, pid, 60)) << test::ReadFileBytes(output);
  // The third script has loaded too: its ONUNLOAD is what the end meets.
  EXPECT_TRUE(WaitForFile(unloadLoaded, pid, 60)) << test::ReadFileBytes(output);
  const auto begin = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 60 * 20 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended) << test::ReadFileBytes(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::ReadFileBytes(output);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(30));
  // The endless ONUNLOAD began and was stopped; the shutdown list's script ran.
  EXPECT_TRUE(fs::exists(unloading)) << test::ReadFileBytes(output);
  EXPECT_TRUE(fs::exists(stopped)) << test::ReadFileBytes(output);
  QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(root.string() + "/")));
}

TEST(ScriptingProgramTest, RunScriptLeavesTheWindowAnsweringAndStopScriptsEndsTheScript) {
  std::unique_ptr<QApplication> application = test::MakeOffscreenApplication();
  if (application) QApplication::setFont(QFont("DejaVu Sans", 9));
  test::TTempDir dir;
  const fs::path root = WriteRoot(dir.Path());
  const fs::path source = dir.Path() / "source.txt", running = dir.Path() / "running";
  test::WriteFileBytes(source, "x");
  const fs::path endless = dir.Path() / "endless.qxs";
  test::WriteFileBytes(endless, "begin CopyFile('" + source.string() + "', '" + running.string() +
                                    "', False); while True do ; end.");

  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
  instance->Initialize();
  RegisterPlayoutRunMode(instance->GetFactory());
  SetFileDialogRunner([&](const TFileDialogRequest&) {
    TFileDialogAnswer answer;
    answer.Accepted = true;
    answer.Files = {endless.string()};
    return answer;
  });
  std::vector<std::string> messages;
  // Message boxes: the script's error is noted and closed; closing the
  // window does not save the desktop.
  QTimer modals;
  modals.setInterval(20);
  QObject::connect(&modals, &QTimer::timeout, [&] {
    auto* form = dynamic_cast<TMessageForm*>(QApplication::activeModalWidget());
    if (!form || form->Buttons().empty()) return;
    messages.push_back(form->MessageLabel()->text().toStdString());
    form->Buttons()[form->Buttons().size() == 3 ? 1 : 0]->click();
  });
  modals.start();
  bool inspected = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (inspected || QApplication::activeModalWidget()) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* form = dynamic_cast<TAutoMainForm*>(window);
      if (!form || !form->isVisible() || !form->IsStarted()) continue;
      inspected = true;
      QAction* run = form->findChild<QAction*>("acRunScript");
      QAction* stop = form->findChild<QAction*>("acStopScripts");
      ASSERT_TRUE(run && stop);
      run->trigger();
      // The window goes on while the script runs: a timer of the window's
      // thread fires on time.
      bool fired = false;
      QElapsedTimer clock;
      clock.start();
      qint64 firedAfter = -1;
      QTimer::singleShot(100, [&] {
        fired = true;
        firedAfter = clock.elapsed();
      });
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return fired; }, 10000));
      EXPECT_LT(firedAfter, 5000);
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return fs::exists(running); }, 30000));
      stop->trigger();
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return !messages.empty(); }, 30000));
      form->close();
      return;
    }
  });
  poll.start();
  EXPECT_TRUE(RunMainWindowClass(TRef<IInstanceData>(instance), "playout", TRef<IStrings>(new TStringsAdapter())));
  poll.stop();
  modals.stop();
  SetFileDialogRunner(nullptr);
  EXPECT_TRUE(inspected);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0].rfind("Error running script: Runtime error: ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("Script aborted"), std::string::npos) << messages[0];
  instance->Finalize();
  QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(root.string() + "/")));
}

}  // namespace
}  // namespace tessaron
