// The "config" and "tag" run modes: started through the program's start-up
// code on an instance with every module, driven offscreen; and the built
// program offering both modes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <chrono>
#include <thread>

#include "OffscreenApplication.h"
#include "ProgramSpawn.h"
#include "support/TestSupport.h"
#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "app/MemIniFile.h"
#include "audio/AudioFileTestSupport.h"
#include "editors/EditPlaylistItem.h"
#include "editors/ItemPages.h"
#include "model/Playlist.h"
#include <QAction>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include "framework/StringsAdapter.h"
#include "configutility/ConfigUtility.h"
#include "configutility/FileTagger.h"
#include "interfaces/AudioDevices.h"
#include "main/Modules.h"
#include "main/Startup.h"
#include "model/Factory.h"

extern char** environ;

namespace tessaron {
namespace {

namespace fs = std::filesystem;

template <class T>
T* FindTopLevel() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<T*>(w); found && found->isVisible()) return found;
  return nullptr;
}

// Calls iAct once the window of type T is shown (polled by a GUI timer
// inside the mode's own event loop).
template <class T>
std::unique_ptr<QTimer> WhenShown(std::function<void(T*)> iAct) {
  auto timer = std::make_unique<QTimer>();
  QTimer* t = timer.get();
  QObject::connect(t, &QTimer::timeout, [t, iAct] {
    if (T* window = FindTopLevel<T>()) {
      t->stop();
      iAct(window);
    }
  });
  timer->start(20);
  return timer;
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* iParent, const QString& iText) {
  for (int c = 0; c < iParent->childCount(); ++c)
    if (iParent->child(c)->text(0) == iText) return iParent->child(c);
  return nullptr;
}

class ConfigTagModeTest : public ::testing::Test {
 protected:
  void Start() {
    // The test's own application object, as the other window tests have:
    // one kept to the end of the process would leave every later test the
    // offscreen platform's default screen instead of the one it asks for.
    fApplication = test::MakeOffscreenApplication();
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    creators.CreateModules = CreateModules;
    fixture.New(creators)->Initialize();
    instance = TRef<IInstanceData>(fixture.Instance());
  }
  void TearDown() override {
    instance = nullptr;
    fixture.Release();
  }
  std::string IniValue(const std::string& iCategory, const std::string& iSection, const std::string& iKey) {
    TMemIniFile file(fixture.Path("config/" + iCategory + ".ini").string());
    file.LoadFromFile();
    std::string value = "<none>";
    file.FindValue(iSection, iKey, value);
    return value;
  }
  // First, so that it goes last, after the windows and the instance.
  std::unique_ptr<QApplication> fApplication;
  test::TInstanceFixture fixture;
  TRef<IInstanceData> instance;
};

TEST_F(ConfigTagModeTest, TheConfigModeSavesPlaylistsAndPlayersSetOnItsPages) {
  fixture.WriteConfig("Tessaron", "[Options]\nFreezeTimeout=60\n");
  Start();
  // The core GUI module is loaded and has added its device nodes.
  TRef<IAudioDeviceConfig> devices = instance->GetDeviceConfig();
  ASSERT_TRUE(devices);
  std::vector<std::string> ids;
  for (int32_t n = 0; n < devices->GetNodeCount(); ++n) ids.push_back(devices->GetNode(n).ID);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "CueEditor"), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), "PFLScreenObject"), ids.end());

  int32_t playerNodes = -1;
  auto driver = WhenShown<TConfigForm>([&](TConfigForm* iForm) {
    iForm->udPlaylistCount->setValue(3);
    QTreeWidgetItem* playlists = iForm->tvMenu->topLevelItem(1);
    for (int i = 0; i < 3; ++i) {
      QTreeWidgetItem* playlist = ChildNamed(playlists, QString("Playlist %1").arg(i + 1));
      iForm->tvMenu->setCurrentItem(playlist);
      iForm->udPlayerCount->setValue(2);
      for (int j = 0; j < 2; ++j) {
        iForm->tvMenu->setCurrentItem(ChildNamed(playlist, QString("Player %1").arg(j + 1)));
        iForm->edPlayerCaption->setText(QString("On Air %1-%2").arg(i + 1).arg(j + 1));
      }
    }
    // While the utility is open the engine information is its own.
    playerNodes = 0;
    for (int32_t n = 0; n < devices->GetNodeCount(); ++n)
      if (devices->GetNode(n).ID.rfind("Player", 0) == 0) ++playerNodes;
    QTest::mouseClick(iForm->btnSave, Qt::LeftButton);
  });
  ASSERT_TRUE(RunMainWindowClass(instance, "config", TRef<IStrings>(new TStringsAdapter())));
  // Two nodes (playback and PFL) per player, each with its region nodes.
  EXPECT_GE(playerNodes, 12);
  EXPECT_EQ(IniValue("Tessaron", "General", "PlaylistCount"), "3");
  EXPECT_EQ(IniValue("Tessaron", "Playlist2", "PlayerCount"), "2");
  EXPECT_EQ(IniValue("Tessaron", "Player2_1", "Name"), "On Air 3-2");
  EXPECT_EQ(IniValue("Tessaron", "Player2_1", "EOFWarning"), "10");
  EXPECT_EQ(IniValue("Tessaron", "Player2_1", "Color"), IniValue("Tessaron", "Player0_1", "Color"));
  EXPECT_EQ(IniValue("gui", "Player2_1", "ShowPFLButton"), "on");
  EXPECT_EQ(IniValue("gui", "Playlist2", "ProgressBarEnabled"), "on");
}

// A fresh root beside an older program version's data folder.
TEST_F(ConfigTagModeTest, AFreshRootOffersTheImportAndCancelWritesNothing) {
  test::TTempDir data;
  std::filesystem::create_directories(data.Path() / "Vantor PELLADO" / "5.1");
  const char* saved = std::getenv("XDG_DATA_HOME");
  const std::string before = saved ? saved : "";
  ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  struct TRestore {
    const char* Saved;
    std::string Before;
    ~TRestore() {
      if (Saved)
        ::setenv("XDG_DATA_HOME", Before.c_str(), 1);
      else
        ::unsetenv("XDG_DATA_HOME");
    }
  } restore{saved, before};
  Start();
  std::vector<std::string> asked;
  auto answer = std::make_unique<QTimer>();
  QObject::connect(answer.get(), &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->inherits("tessaron::TConfigForm")) return;
    if (dynamic_cast<TConfigForm*>(modal)) return;
    // Message dialogs: the first button for the discard question, "No" for the import.
    auto buttons = modal->findChildren<QPushButton*>();
    asked.push_back(modal->windowTitle().toStdString());
    for (QPushButton* b : buttons)
      if (b->text() == (asked.size() == 1 ? "No" : "Yes")) {
        b->click();
        return;
      }
  });
  answer->start(20);
  auto driver = WhenShown<TConfigForm>([&](TConfigForm* iForm) {
    QTimer::singleShot(200, iForm, [iForm] {
      iForm->udPlaylistCount->setValue(4);
      iForm->btnCancel->click();
    });
  });
  ASSERT_TRUE(RunMainWindowClass(instance, "config", TRef<IStrings>(new TStringsAdapter())));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "Upgrade");
  EXPECT_FALSE(std::filesystem::exists(fixture.Path("config/Tessaron.ini")));
  EXPECT_FALSE(std::filesystem::exists(fixture.Path("config/gui.ini")));
}

TEST_F(ConfigTagModeTest, TheCoreGUIModuleListsTheCommandsOfTheGUI) {
  Start();
  TRef<IModuleList> modules = instance->GetModules();
  TRef<IModule> core;
  for (int32_t i = 0; i < modules->GetCount(); ++i)
    if (modules->GetItem(i)->GetID() == "CoreGUI") core = modules->GetItem(i);
  ASSERT_TRUE(core);
  // One playlist of two players (the configuration's defaults).
  TRef<IStrings> commands = core->GetCommandList();
  EXPECT_EQ(commands->GetCount(), 81 + 12 + 2 * 52 + 13);
  EXPECT_EQ(commands->GetItem(0), "PLAYLIST 1 GUIOPTION ColumnHeaders ON");
  EXPECT_GE(commands->IndexOf("PLAYER 1-2 EXTRAPFL ON/OFF"), 0);
  EXPECT_EQ(commands->GetItem(commands->GetCount() - 1), "BROWSER SHOW/HIDE");
}

TEST_F(ConfigTagModeTest, TheTagModeOpensTheTaggerAndClosesWithIt) {
  Start();
  bool shown = false;
  auto driver = WhenShown<TTagFilesForm>([&](TTagFilesForm* iForm) {
    shown = true;
    EXPECT_TRUE(iForm->windowTitle().endsWith("File Tagger"));
    EXPECT_NE(iForm->pnlRight, nullptr);
    iForm->close();
  });
  ASSERT_TRUE(RunMainWindowClass(instance, "tag", TRef<IStrings>(new TStringsAdapter())));
  EXPECT_TRUE(shown);
}

TEST_F(ConfigTagModeTest, ATitleEditedInTheTaggerIsWrittenToTheFile) {
  Start();
  const std::string path = fixture.Path("song.mp3").string();
  ASSERT_TRUE(test::FFmpegEncode("sine=frequency=440:duration=2", path, {"-c:a", "libmp3lame", "-b:a", "128k"}));
  bool saved = false;
  auto driver = WhenShown<TTagFilesForm>([&](TTagFilesForm* iForm) {
    TRef<IPlaylist> picked = CreatePlaylist(instance);
    picked->InsertFile(0, path, {});
    iForm->OpenItem(picked);
    TEditPlaylistItemForm* dialog = iForm->ItemDialog();
    if (dialog) {
      EXPECT_EQ(dialog->parentWidget(), iForm->pnlRight);
      if (auto* general = dynamic_cast<TGeneralEditPlaylistItemPageForm*>(dialog->FindPage("General"))) {
        general->edTitle->setText("Morning News");
        dialog->ExportAction(0)->trigger();
        saved = true;
      }
      // A second pick replaces the first dialog.
      iForm->OpenItem(picked);
      EXPECT_EQ(TEditPlaylistItemForm::OpenDialogs().size(), 1u);
    }
    iForm->close();
  });
  ASSERT_TRUE(RunMainWindowClass(instance, "tag", TRef<IStrings>(new TStringsAdapter())));
  ASSERT_TRUE(saved);
  TagLib::FileRef file(path.c_str());
  ASSERT_FALSE(file.isNull());
  EXPECT_EQ(file.tag()->title().to8Bit(true), "Morning News");
}

// The built program takes both modes: it stays up with its window (it is
// ended by the test) instead of ending with "not available".
TEST(ConfigTagProgramTest, TheProgramOffersTheConfigAndTagModes) {
  test::TTempDir dir;
  for (const std::string mode : {"config", "tag"}) {
    SCOPED_TRACE(mode);
    const std::string root = (dir.Path() / mode).string();
    std::vector<std::string> args{TESSARON_EXECUTABLE, "-rootfolder", root, "-mode", mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "HOME=" + dir.Path().string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, TESSARON_EXECUTABLE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Up to two seconds for an early end (a mode not offered ends at once).
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 100 && ended == 0; ++i) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
      ::kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
    }
    EXPECT_EQ(ended, 0) << "ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // Nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(root + "/config/Tessaron.ini"));
  }
}

// Every window mode starts its GUI one way: without a display each says what
// is missing and ends with exit code 1, as the playout window does.
TEST(ConfigTagProgramTest, WithoutADisplayEveryWindowModeSaysWhatIsMissingAndEnds) {
  test::TTempDir dir;
  const std::string playlist = (dir.Path() / "hour.qxp").string();
  test::WriteFileBytes(playlist, "");
  for (const std::string mode : {"config", "tag", "vt", "playout"}) {
    SCOPED_TRACE(mode);
    const std::string root = (dir.Path() / mode).string();
    const fs::path output = dir.Path() / (mode + ".txt");
    const pid_t pid = test::SpawnWithOutput(TESSARON_EXECUTABLE, {"-rootfolder", root, "-mode", mode, playlist},
                                            {"HOME=" + dir.Path().string(), "DISPLAY=", "WAYLAND_DISPLAY="}, output);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string text = test::ReadFileBytes(output);
    EXPECT_NE(text.find("WAYLAND_DISPLAY"), std::string::npos) << text;
    EXPECT_NE(text.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << text;
    // An answer, not a crash: no bug report.
    EXPECT_FALSE(fs::exists(root + "/bugreport.txt"));
  }
}

}  // namespace
}  // namespace tessaron
