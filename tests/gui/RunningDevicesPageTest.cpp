// The audio devices page inside the running program: the audio module's
// devices (the no-audio device and the outputs of a JACK server of the
// test's own), the nodes that the playback engine's decks and cartwall and
// the core GUI module declare, each shown with the device the running
// device configuration really gives it; a device picked in the drop-down
// and saved reaches the running assignment and the assignment file.
#include <QComboBox>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest/QTest>

#include "GUITestSupport.h"
#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "devices/AudioModuleSupport.h"
#include "playoutwindow/CoreGUIModule.h"
#include "configutility/DevicePages.h"
#include "model/Factory.h"
#include "playout/PlaybackEngine.h"

namespace tessaron {
namespace {

constexpr const char* kRunningJackDriver = "JACK Audio Connection Kit";

class RunningDevicesPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::HaveProgram("jackd")) return;
    gJack = new test::TJackServer(2);
    gJackReady = gJack->WaitReady();
  }
  static void TearDownTestSuite() {
    // The library lets go of the server's devices while it still runs.
    {
      test::TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
      alib::TDeviceInfo info;
      alib::GetDeviceInfo(0, &info);
    }
    delete gJack;
    gJack = nullptr;
  }

  void SetUp() override {
    if (!test::HaveProgram("jackd")) GTEST_SKIP() << "jackd is not installed (package jackd2)";
    ASSERT_TRUE(gJackReady) << "the JACK server did not start:\n" << gJack->Log();
    fEnvironment = std::make_unique<test::TAudioModuleEnvironment>(gJack->Name());
    // PortAudio may miss a server that answers slowly: the list is read
    // again at every enumeration.
    for (int attempt = 0; attempt < 40 && fJackOutput == 0; ++attempt) {
      alib::TDeviceInfo info;
      for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
        if (info.Driver == kRunningJackDriver) fJackOutput = i;
      if (fJackOutput == 0) ClockSleep(250);
    }
    ASSERT_NE(fJackOutput, 0u) << "no JACK output device";
    fJackID = "BASS:" + std::to_string(fJackOutput) + ":1";
    // One playlist of two decks; the first deck plays on the JACK server,
    // everything else on the default, which is the no-audio device.
    fixture.WriteConfig("Tessaron", "[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=2\n");
    fixture.WriteConfig("devices", "[Playback]\nDefault=NOAUDIO\nPlayer0_0=" + fJackID + "\n");
    StartProgram();
  }
  void TearDown() override {
    if (fEngine) fEngine->Finalize();
    fEngine = nullptr;
    test::ProcessEvents();
    fixture.Release();
    fEnvironment.reset();
  }

  // The instance with the audio module and the core GUI module, then the
  // playback engine; made again when PortAudio missed the JACK server.
  void StartProgram() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      TInstanceServiceCreators creators;
      AddModelServiceCreators(creators);
      AddAppServiceCreators(creators);
      creators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
        iInstance->AddModule(TRef<IModule>(CreateObject<TBassAudioModule>(iInstance)));
        iInstance->AddModule(TRef<IModule>(CreateObject<TCoreGUIModule>(iInstance)));
      };
      fixture.New(creators)->Initialize();
      if (Playback(fJackID)) break;
      fixture.Release();
      ClockSleep(250);
    }
    ASSERT_TRUE(Playback(fJackID)) << "the JACK device did not come";
    fEngine = CreateObject<TPlaybackEngine>(Inst());
    fEngine->Initialize();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fixture.Instance().get()); }
  TRef<IPlaybackDevice> Playback(const std::string& iID) {
    if (!fixture.Instance()) return {};
    TRef<IPlaybackDeviceList> list = fixture.Instance()->GetPlaybackDevices();
    const int32_t index = list ? list->IndexOfID(iID) : -1;
    return index < 0 ? TRef<IPlaybackDevice>() : list->GetItem(index);
  }
  std::string DisplayNameOf(const std::string& iID) {
    TRef<IPlaybackDevice> device = Playback(iID);
    return device ? Supports<IAudioDevice>(device)->GetDisplayName() : "<none>";
  }
  std::unique_ptr<TAudioDevicesConfigPageForm> NewPage() {
    return std::unique_ptr<TAudioDevicesConfigPageForm>(static_cast<TAudioDevicesConfigPageForm*>(
        FormClassOf<TAudioDevicesConfigPageForm>().Create(nullptr, Inst())));
  }
  static int IndexOfNode(TAudioDevicesConfigPageForm& iPage, const std::string& iID) {
    for (int32_t i = 0; i < iPage.GetDeviceNodeCount(); ++i)
      if (iPage.GetDeviceNode(i).ID == iID) return i;
    return -1;
  }
  // One line per tree item, indented by depth, with the device shown ("*"
  // when it comes from a default).
  static std::string ShownTree(TAudioDevicesConfigPageForm& iPage) {
    std::string text;
    for (QTreeWidgetItemIterator it(iPage.vstConfig); *it; ++it) {
      int depth = 0;
      for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
      text += std::string(size_t(depth) * 2, ' ') + (*it)->text(0).toStdString();
      if (!(*it)->text(1).isEmpty())
        text += " = " + (*it)->text(1).toStdString() + ((*it)->font(1).italic() ? " *" : "");
      text += "\n";
    }
    return text;
  }
  std::string AssignmentFile() {
    fixture.Instance()->GetConfig()->Flush();
    std::string text = test::ReadFileBytes(fixture.Path("config/devices.ini"));
    std::erase(text, '\r');
    return text;
  }

  static inline test::TJackServer* gJack = nullptr;
  static inline bool gJackReady = false;
  test::TLibraryOptionsScope fOptions;
  std::unique_ptr<test::TAudioModuleEnvironment> fEnvironment;
  uint32_t fJackOutput = 0;
  std::string fJackID;
  test::TInstanceFixture fixture;
  TRef<TPlaybackEngine> fEngine;
};

TEST_F(RunningDevicesPageTest, EveryNodeShowsTheDeviceTheRunningConfigurationGivesIt) {
  auto page = NewPage();
  TRef<IAudioDeviceConfig> config = fixture.Instance()->GetDeviceConfig();
  const std::string jack = DisplayNameOf(fJackID);
  const std::string none = DisplayNameOf("NOAUDIO");
  ASSERT_NE(jack, "<none>");
  // The decks', the cartwall's and the core GUI module's nodes are there,
  // each with the device the running configuration resolves for it.
  for (const char* id : {"Default", "Player0_0", "Player0_0_PFL", "Player0_1", "Player0_1_PFL", "Cartwall",
                         "Cartwall_PFL", "CueEditor", "PFLScreenObject"})
    EXPECT_GE(IndexOfNode(*page, id), 0) << id << "\n" << ShownTree(*page);
  int checked = 0;
  for (int32_t i = 0; i < page->GetDeviceNodeCount(); ++i) {
    const TDeviceNode node = page->GetDeviceNode(i);
    if (node.DeviceType != adtPlayback) continue;
    TRef<IPlaybackDevice> used = config->GetPlaybackDevice(node.ID);
    ASSERT_TRUE(used) << node.ID;
    EXPECT_EQ(node.CacheDeviceID, Supports<IAudioDevice>(used)->GetID()) << node.ID;
    ++checked;
  }
  EXPECT_GE(checked, 9);
  // Grouped by path: the first deck on the JACK server, its PFL following
  // it, the second deck on the default no-audio device.
  const std::string tree = ShownTree(*page);
  EXPECT_NE(tree.find("Playlist 1\n  Player 1\n    Playback = " + jack + "\n    PFL = " + jack + " *\n"
                      "  Player 2\n    Playback = " + none + " *\n    PFL = " + none + " *\n"),
            std::string::npos)
      << tree;
  // The core GUI module's nodes follow "PFL", which no running module
  // declares here: they show what the configuration resolves that to.
  const std::string cue = Supports<IAudioDevice>(config->GetPlaybackDevice("CueEditor"))->GetDisplayName();
  EXPECT_NE(tree.find("PFL\n  Cue Editor = " + cue + " *\n  PFL Player Screen Object = " + cue + " *\n"),
            std::string::npos)
      << tree;
  page->resize(600, 480);
  page->show();
  test::KeepReferenceImage(page->grab().toImage(), "audio_devices_page_running");
}

TEST_F(RunningDevicesPageTest, AnotherDevicePickedAndSavedChangesTheAssignmentAndItsFile) {
  auto page = NewPage();
  page->show();
  const std::string before = AssignmentFile();
  // A click on the second deck's device opens the drop-down of the devices.
  QTreeWidgetItem* item = page->ItemOfNode(IndexOfNode(*page, "Player0_1"));
  ASSERT_NE(item, nullptr);
  const QRect cell = page->vstConfig->visualItemRect(item);
  QTest::mouseClick(page->vstConfig->viewport(), Qt::LeftButton, {}, QPoint(300, cell.center().y()));
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page->GetEditor() != nullptr; }));
  QComboBox* box = page->GetEditor();
  const int jackRow = box->findText(QString::fromStdString(DisplayNameOf(fJackID)));
  ASSERT_GT(jackRow, 0);
  EXPECT_GE(box->findText(QString::fromStdString(DisplayNameOf("NOAUDIO"))), 1);
  box->setCurrentIndex(jackRow);
  emit box->activated(jackRow);
  EXPECT_EQ(page->GetAssignment(adtPlayback, "Player0_1"), fJackID);
  EXPECT_EQ(page->GetDeviceNode(IndexOfNode(*page, "Player0_1_PFL")).CacheDeviceID, fJackID);

  // Not saved yet: the running deck and the file keep the no-audio device.
  TRef<IAudioDeviceConfig> config = fixture.Instance()->GetDeviceConfig();
  EXPECT_EQ(config->GetPlaybackDevice("Player0_1").get(), Playback("NOAUDIO").get());
  EXPECT_EQ(AssignmentFile(), before);
  page->Save();
  EXPECT_EQ(config->GetPlaybackDevice("Player0_1").get(), Playback(fJackID).get());
  EXPECT_EQ(config->GetPlaybackDevice("Player0_1_PFL").get(), Playback(fJackID).get());
  EXPECT_EQ(AssignmentFile(), before);
  page->SavePermanently();
  EXPECT_EQ(AssignmentFile(), "[Playback]\nDefault=NOAUDIO\nPlayer0_0=" + fJackID + "\nPlayer0_1=" + fJackID + "\n\n");
}

}  // namespace
}  // namespace tessaron
