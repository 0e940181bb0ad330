// The playout window's Control Panel command in the program's own instance:
// the configuration password first, then the control panel with the
// program's pages; Apply changes the running program at once, OK (with
// automatic saving, the default) writes the configuration file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>

#include "app/TessaronInstance.h"
#include "framework/StringsAdapter.h"
#include "playoutwindow/AutoMainForm.h"
#include "playoutwindow/ControlPanel.h"
#include "gui/MessageDialogEx.h"
#include "gui/PasswordCheck.h"
#include "playoutwindow/PlayoutRunMode.h"
#include "configutility/SettingsPages.h"
#include "interfaces/Configuration.h"
#include "main/Startup.h"
#include "OffscreenApplication.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

namespace fs = std::filesystem;

class ControlPanelCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fApplication = test::MakeOffscreenApplication();
    fs::create_directories(fRoot / "config");
    test::WriteFileBytes(fRoot / "config/Tessaron.ini",
                         "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=1\n[Options]\nFadeOutDuration=2000\n");
  }
  void TearDown() override { fApplication.reset(); }

  std::unique_ptr<QApplication> fApplication;
  test::TTempDir fDir;
  fs::path fRoot = fDir.Path() / "root";
};

TEST_F(ControlPanelCommandTest, TheCommandAsksThePasswordAndApplyAndOkReachTheProgramAndItsFile) {
  TRef<TTessaronInstance> instance = TTessaronInstance::New(fRoot.string() + "/", "playout", ProgramServiceCreators());
  instance->Initialize();
  instance->GetConfig()->WritePassword("passwords", "Passwords", "Config", "studio");
  instance->GetConfig()->Flush();
  RegisterPlayoutRunMode(instance->GetFactory());

  std::vector<std::string> seen;
  double appliedFade = -1;
  std::string fileAfterApply;
  // The modal windows the command opens, answered in turn.
  QTimer modals;
  modals.setInterval(20);
  QObject::connect(&modals, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* prompt = dynamic_cast<TPasswordCheckForm*>(modal)) {
      seen.push_back("password");
      QTest::keyClicks(prompt->edPassword, "studio");
      QTest::mouseClick(prompt->btnOk, Qt::LeftButton);
    } else if (auto* panel = dynamic_cast<TControlPanelForm*>(modal)) {
      seen.push_back("panel");
      TSettingsConfigPageForm* settings = nullptr;
      for (TBaseConfigPageForm* page : panel->Pages())
        if (auto* s = dynamic_cast<TSettingsConfigPageForm*>(page)) settings = s;
      if (settings) {
        settings->edFadeOutDuration->setValue(700);
        QTest::mouseClick(panel->btnApply, Qt::LeftButton);
        appliedFade = instance->GetDefaultFadeDuration();
        fileAfterApply = test::ReadFileBytes(fRoot / "config/Tessaron.ini");
      }
      QTest::mouseClick(panel->btnOk, Qt::LeftButton);
    } else if (auto* message = dynamic_cast<TMessageForm*>(modal); message && message->Buttons().size() == 3) {
      // Closing asks to save the desktop: not saving ends the run.
      message->Buttons()[1]->click();
    } else if (modal) {
      seen.push_back("unexpected");
      modal->close();
    }
  });
  modals.start();
  bool inspected = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (auto* form = dynamic_cast<TAutoMainForm*>(window); form && form->isVisible() && form->IsStarted() && !inspected) {
        inspected = true;
        QAction* command = form->findChild<QAction*>("acControlPanel");
        ASSERT_NE(command, nullptr);
        EXPECT_TRUE(command->isEnabled());
        command->trigger();
        // Closing the main window frees the other top-level windows of the
        // list walked here.
        form->close();
        return;
      }
  });
  poll.start();
  EXPECT_TRUE(RunMainWindowClass(TRef<IInstanceData>(instance), "playout", TRef<IStrings>(new TStringsAdapter())));
  EXPECT_TRUE(inspected);
  EXPECT_EQ(seen, (std::vector<std::string>{"password", "panel"}));
  // Apply reached the running program and not the file; OK wrote it.
  EXPECT_DOUBLE_EQ(appliedFade, 0.7);
  EXPECT_NE(fileAfterApply.find("FadeOutDuration=2000"), std::string::npos) << fileAfterApply;
  EXPECT_NE(test::ReadFileBytes(fRoot / "config/Tessaron.ini").find("FadeOutDuration=700"), std::string::npos);
  instance->Finalize();
}

}  // namespace
}  // namespace tessaron
