// The playout window's Run script and Stop scripts: a script that never ends
// runs beside the window, which keeps answering (its timers fire on time),
// and Stop scripts ends it with its error shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalServer>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "app/TessaronInstance.h"
#include "framework/StringsAdapter.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "main/Startup.h"
#include "playoutwindow/AutoMainForm.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "OffscreenApplication.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

// Runs the event loop until iDone or iMilliseconds passed; whether iDone.
bool ProcessUntil(const std::function<bool()>& iDone, int iMilliseconds) {
  // The condition is tested before the first pass, so one that already holds returns at once
  // without handling any event. Each pass is limited to about 20 ms so that condition and time are
  // looked at again soon.
  QElapsedTimer waited;
  waited.start();
  while (!iDone() && waited.elapsed() < iMilliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asked once more, so a condition that came true in the last pass counts even when the time has
  // run out.
  return iDone();
}

TEST(ScriptWindowTest, RunScriptLeavesTheWindowAnsweringAndStopScriptsEndsTheScript) {
  std::unique_ptr<QApplication> application = test::MakeOffscreenApplication();
  if (application) QApplication::setFont(QFont("DejaVu Sans", 9));
  test::TTempDir dir;
  const fs::path root = dir.Path() / "root";
  fs::create_directories(root / "config");
  test::WriteFileBytes(root / "config/Tessaron.ini", "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
  test::WriteFileBytes(root / "config/position.ini",
                       "[MainWindow]\nLeft=0\nTop=0\nWidth=1280\nHeight=800\nMaximized=off\n");
  const fs::path source = dir.Path() / "source.txt", running = dir.Path() / "running";
  test::WriteFileBytes(source, "x");
  const fs::path endless = dir.Path() / "endless.qxs";
  // The copy comes before the loop, so the file at running shows that the script has really begun.
  test::WriteFileBytes(endless, "begin CopyFile('" + source.string() + "', '" + running.string() +
                                    "', False); while True do ; end.");

  TRef<TTessaronInstance> instance = TTessaronInstance::New(root.string() + "/", "playout", ProgramServiceCreators());
  instance->Initialize();
  RegisterPlayoutRunMode(instance->GetFactory());
  // The handler holds a reference to endless, a local of this test, so it is taken out again
  // before the test returns.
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
  // A timer of its own is needed: the script's message comes up while the poll handler below is
  // still waiting inside ProcessUntil.
  modals.setInterval(20);
  QObject::connect(&modals, &QTimer::timeout, [&] {
    auto* form = dynamic_cast<TMessageForm*>(QApplication::activeModalWidget());
    if (!form || form->Buttons().empty()) return;
    messages.push_back(form->MessageLabel()->text().toStdString());
    // With three buttons the second is clicked, otherwise the first.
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
      if (!form || !form->isVisible()) continue;
      // Set before the waits below, which run the event loop again, so that the steps are done
      // only once however many ticks follow.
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
      // If the timer never fires this stays -1, which would pass the upper bound, so the wait's
      // own result is checked as well.
      qint64 firedAfter = -1;
      QTimer::singleShot(100, [&] {
        fired = true;
        firedAfter = clock.elapsed();
      });
      EXPECT_TRUE(ProcessUntil([&] { return fired; }, 10000));
      EXPECT_LT(firedAfter, 5000);
      // Stopping before the script has begun would prove nothing, so its marker file is awaited
      // first.
      EXPECT_TRUE(ProcessUntil([&] { return fs::exists(running); }, 30000));
      stop->trigger();
      EXPECT_TRUE(ProcessUntil([&] { return !messages.empty(); }, 30000));
      form->close();
      return;
    }
  });
  poll.start();
  // The two timers do their work while this call runs the window, so inspected and messages are
  // checked only after it.
  EXPECT_TRUE(RunMainWindowClass(TRef<IInstanceData>(instance), "playout", TRef<IStrings>(new TStringsAdapter())));
  poll.stop();
  modals.stop();
  SetFileDialogRunner(nullptr);
  EXPECT_TRUE(inspected);
  ASSERT_FALSE(messages.empty());
  // The first message is the script's, since the window is closed only after the wait for it.
  // Searching backwards from position 0 matches only at the start of the text.
  EXPECT_EQ(messages[0].rfind("Error running script: Runtime error: ", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("Script aborted"), std::string::npos) << messages[0];
  instance->Finalize();
  // The key is built from the same root text, closing slash included, that the instance was
  // created with.
  QLocalServer::removeServer(QString::fromStdString(SingleInstanceKey(root.string() + "/")));
}

}  // namespace
}  // namespace tessaron
