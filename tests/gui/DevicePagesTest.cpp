/*
 * Drives the audio device page and the serial port page of the configuration against fake devices,
 * fake ports and scratch files. A test puts stored settings in place where it needs them, creates
 * the page, edits it through its widgets or methods, and then compares what the page shows with
 * what the running instance and the file hold. Save is tried apart from SavePermanently, which is
 * the step that puts the settings into the file. Flush has to come before a file is read back, so
 * that settings still held in memory are in it.
 */
#include "configutility/DevicePages.h"

#include <QLineEdit>
#include <QGroupBox>
#include <QTabBar>

#include <QComboBox>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "GUITestSupport.h"
#include "interfaces/Exceptions.h"
#include "app/InstanceFixture.h"
#include "framework/StringsAdapter.h"
#include "configutility/SerialPortPage.h"
#include "interfaces/Configuration.h"
#include "interfaces/SerialPorts.h"

namespace tessaron {
namespace {

// The running program's device side: the no-audio devices of the audio
// library and one sound card, and the nodes the modules declare.
class DevicePagesTest : public ::testing::Test {
 protected:
  // The stored assignment is written before the instance is created, and the devices and nodes are
  // in place before UpdateDevices, so the nodes are resolved against the complete set. "Gone card"
  // matches none of the devices added here, which gives the tests an assignment to a missing
  // device.
  void SetUp() override {
    fixture.WriteConfig("devices", "[Playback]\nPlayer0_1=Gone card\n");
    fInstance = fixture.New();
    fNoAudio = CreateObject<test::TFakeNoAudioPlaybackDevice>(Inst(), "NOAUDIO");
    fCard = CreateObject<test::TFakeCardPlaybackDevice>(Inst(), "Studio card");
    fNoRecord = CreateObject<test::TFakeNoAudioRecordDevice>(Inst(), "No audio input");
    // The no-audio device first: it is also the default device.
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fNoAudio.get())));
    // The cast names IAudioDevice as the base through which the object is turned into an
    // IInterface.
    fInstance->GetPlaybackDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fCard.get())));
    fInstance->GetRecordDevices()->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fNoRecord.get())));
    TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
    // As the playout declares them: two players of one playlist, each with a
    // PFL node, the cartwall with one player, the cue editor without audio.
    for (const char* id : {"Player0_0", "Player0_1"}) {
      // Index 8 is the last digit of the ID: "Player0_0" gives "Player 1" and "Player0_1" gives
      // "Player 2". An ID of another length would break this.
      const std::string path = std::string("Playlist 1\\") + (id[8] == '0' ? "Player 1" : "Player 2");
      config->AddNode(adtPlayback, id, "Default", path + "\\Playback", IPlaybackDevice::IID, false);
      // The third argument is what the node falls back to without an assignment of its own. Here
      // it is the player's ID, so Player0_0_PFL uses whatever Player0_0 resolves to.
      config->AddNode(adtPlayback, std::string(id) + "_PFL", id, path + "\\PFL", IPlaybackDevice::IID, false);
    }
    config->AddNode(adtPlayback, "Cartwall0", "Cartwall", "Cartwall\\Player 1\\Playback", IPlaybackDevice::IID, false);
    // Unlike the playlist's PFL nodes, this one does not fall back to its player, so a device
    // picked for Cartwall0 leaves it alone.
    config->AddNode(adtPlayback, "Cartwall0_PFL", "Cartwall_PFL", "Cartwall\\Player 1\\PFL", IPlaybackDevice::IID,
                    false);
    // A fallback can also be a device's name: "NOAUDIO" is the name the fake no-audio device was
    // created with.
    config->AddNode(adtPlayback, "CueEditor", "NOAUDIO", "Cue Editor", IPlaybackDevice::IID, false);
    // The path differs from the group "Cartwall" in case only and must get a group of its own. The
    // empty fallback leads to the default device.
    config->AddNode(adtPlayback, "Lower", "", "cartwall\\Odd", IPlaybackDevice::IID, false);
    config->UpdateDevices();
  }
  // The fixture is released while the test still holds the instance and the devices, so they stay
  // alive during that call.
  void TearDown() override {
    fixture.Release();
    fInstance = nullptr;
    fNoAudio = nullptr;
    fCard = nullptr;
    fNoRecord = nullptr;
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }
  // The class factory returns a base pointer, hence the cast. No parent is passed, so the
  // unique_ptr is the page's sole owner and closes it at the end of its scope.
  std::unique_ptr<TAudioDevicesConfigPageForm> NewPage() {
    return std::unique_ptr<TAudioDevicesConfigPageForm>(
        static_cast<TAudioDevicesConfigPageForm*>(FormClassOf<TAudioDevicesConfigPageForm>().Create(nullptr, Inst())));
  }
  // Returns an empty string when the file does not exist. Carriage returns are dropped so that the
  // expected texts hold with either kind of line end.
  std::string DevicesFile() {
    if (!std::filesystem::exists(fixture.Path("config/devices.ini"))) return {};
    std::string text = test::ReadFileBytes(fixture.Path("config/devices.ini"));
    std::erase(text, '\r');
    return text;
  }
  // The tree as text: one line per tree item, indented by depth, with the
  // shown device ("*" when inherited).
  static std::string TreeText(TAudioDevicesConfigPageForm& iPage) {
    std::string text;
    for (QTreeWidgetItemIterator it(iPage.vstConfig); *it; ++it) {
      int depth = 0;
      // Counts the ancestors: "Playback" under "Playlist 1" and "Player 1" has depth 2 and is
      // indented by four spaces.
      for (QTreeWidgetItem* p = (*it)->parent(); p; p = p->parent()) ++depth;
      text += std::string(size_t(depth) * 2, ' ') + (*it)->text(0).toStdString();
      // Group rows have no text in the device column and get their name alone. An italic font is
      // how the page marks an inherited device.
      if (!(*it)->text(1).isEmpty())
        text += " = " + (*it)->text(1).toStdString() + ((*it)->font(1).italic() ? " *" : "");
      text += "\n";
    }
    return text;
  }
  // Gives -1 for an unknown ID, which lets a test poll for a node that has yet to appear. An index
  // holds until the tree's nodes change, so look it up again after adding one.
  int NodeIndex(TAudioDevicesConfigPageForm& iPage, const std::string& iID) {
    for (int32_t i = 0; i < iPage.GetDeviceNodeCount(); ++i)
      if (iPage.GetDeviceNode(i).ID == iID) return i;
    return -1;
  }

  test::TInstanceFixture fixture;
  TRef<TTessaronInstance> fInstance;
  TRef<test::TFakeNoAudioPlaybackDevice> fNoAudio;
  TRef<test::TFakeCardPlaybackDevice> fCard;
  TRef<test::TFakeNoAudioRecordDevice> fNoRecord;
};

TEST_F(DevicePagesTest, NodesAreGroupedByPathAndShowTheDeviceTheyReallyUse) {
  auto page = NewPage();
  EXPECT_EQ(TAudioDevicesConfigPageForm::GetPath(), "Audio Devices");
  // Player0_1's card is not present: it shows its default's device, inherited.
  // The sound card is the default device; the cue editor defaults to no audio.
  EXPECT_EQ(TreeText(*page),
            "Default devices\n"
            "  Default playback device = Studio card *\n"
            "  Default record device = No audio input *\n"
            "Playlist 1\n"
            "  Player 1\n"
            "    Playback = Studio card *\n"
            "    PFL = Studio card *\n"
            "  Player 2\n"
            "    Playback = Studio card *\n"
            "    PFL = Studio card *\n"
            "Cartwall\n"
            "  Player 1\n"
            "    Playback = Studio card *\n"
            "    PFL = Studio card *\n"
            "Cue Editor = NOAUDIO *\n"
            "cartwall\n"
            "  Odd = Studio card *\n");
  // The assignment keeps the stored name even though the tree shows the device used in its place.
  EXPECT_EQ(page->GetAssignment(adtPlayback, "Player0_1"), "Gone card");
  EXPECT_EQ(page->GetDeviceNode(NodeIndex(*page, "CueEditor")).CacheDeviceID, "NOAUDIO");
  // A fixed size keeps the dimensions of the grabbed image the same from run to run.
  page->resize(600, 420);
  test::KeepReferenceImage(page->grab().toImage(), "audio_devices_page");
}

TEST_F(DevicePagesTest, PickingADeviceChangesTheAssignmentOnlyWhenSaved) {
  const std::string before = DevicesFile();
  auto page = NewPage();
  page->show();
  // A click on the first player's device opens the drop-down list.
  QTreeWidgetItem* item = page->ItemOfNode(NodeIndex(*page, "Player0_0"));
  ASSERT_NE(item, nullptr);
  // The page has to be shown before this, as the click needs the laid-out position of the row. The
  // x of 300 lies in the device column; the y comes from the row itself.
  const QRect cell = page->vstConfig->visualItemRect(item);
  QTest::mouseClick(page->vstConfig->viewport(), Qt::LeftButton, {}, QPoint(300, cell.center().y()));
  // The editor is opened from the event loop, not within the click, so the test waits for it.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return page->GetEditor() != nullptr; }));
  QComboBox* box = page->GetEditor();
  // The list holds "(not set)" and the two playback devices; the record device is not offered.
  // Entry 0 is current because Player0_0 has no assignment of its own.
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "(not set)");
  EXPECT_EQ(box->itemText(1), "NOAUDIO");
  EXPECT_EQ(box->itemText(2), "Studio card");
  EXPECT_EQ(box->currentIndex(), 0);
  box->setCurrentIndex(1);
  // Qt emits activated for a user's choice but not for setCurrentIndex, so the test emits it to
  // make the page take the pick.
  emit box->activated(1);
  // The PFL node follows the player; the cartwall does not.
  const TDeviceNode pfl = page->GetDeviceNode(NodeIndex(*page, "Player0_0_PFL"));
  EXPECT_EQ(pfl.CacheDeviceName, "NOAUDIO");
  EXPECT_TRUE(pfl.CacheDeviceInherited);
  EXPECT_FALSE(page->GetDeviceNode(NodeIndex(*page, "Player0_0")).CacheDeviceInherited);
  EXPECT_EQ(page->GetDeviceNode(NodeIndex(*page, "Cartwall0")).CacheDeviceName, "Studio card");
  test::KeepReferenceImage(page->grab().toImage(), "audio_devices_page_editing");

  // Nothing has reached the running assignment or the file yet.
  TRef<IAudioDeviceConfig> config = fInstance->GetDeviceConfig();
  // An index of -1 means the running assignment has no such key.
  EXPECT_EQ(config->GetAssignment(adtPlayback)->IndexOfName("Player0_0"), -1);
  fInstance->GetConfig()->Flush();
  EXPECT_EQ(DevicesFile(), before);

  page->Save();
  EXPECT_EQ(config->GetAssignment(adtPlayback)->GetValue("Player0_0"), "NOAUDIO");
  // The running configuration follows the same chain as the page: the PFL node has no assignment,
  // falls back to Player0_0 and so reaches the no-audio device.
  EXPECT_EQ(config->GetPlaybackDevice("Player0_0_PFL").get(), static_cast<IPlaybackDevice*>(fNoAudio.get()));
  page->SavePermanently();
  fInstance->GetConfig()->Flush();
  // The unplugged card's assignment is kept.
  EXPECT_EQ(DevicesFile(), "[Playback]\nPlayer0_1=Gone card\nPlayer0_0=NOAUDIO\n\n");
}

TEST_F(DevicePagesTest, NotSetRemovesTheKeyAndANewNodeRebuildsTheTree) {
  auto page = NewPage();
  // An empty device name stands for "(not set)" and takes the key out when saved, even one naming
  // a missing card.
  page->SetAssignment(adtPlayback, "Player0_1", "");
  page->SetAssignment(adtPlayback, "Cartwall0", "NOAUDIO");
  // A node the cartwall adds while the page is open appears; the picks stay.
  fInstance->GetDeviceConfig()->AddNode(adtPlayback, "Cartwall1", "Cartwall", "Cartwall\\Player 2\\Playback",
                                        IPlaybackDevice::IID, false);
  // The page learns of the new node through the event loop, so its tree is rebuilt some time after
  // AddNode returns.
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return NodeIndex(*page, "Cartwall1") >= 0; }));
  EXPECT_EQ(page->GetAssignment(adtPlayback, "Cartwall0"), "NOAUDIO");
  // Cartwall0 now has its own device and loses the star. Cartwall1 falls back to "Cartwall", not
  // to Cartwall0, and therefore still shows the sound card.
  EXPECT_NE(TreeText(*page).find("Cartwall\n  Player 1\n    Playback = NOAUDIO\n    PFL = Studio card *\n"
                                 "  Player 2\n    Playback = Studio card *\n"),
            std::string::npos)
      << TreeText(*page);
  page->SavePermanently();
  fInstance->GetConfig()->Flush();
  EXPECT_EQ(DevicesFile(), "[Playback]\nCartwall0=NOAUDIO\n\n");
}

TEST_F(DevicePagesTest, CancelLeavesTheAssignmentAndTheFileAlone) {
  // Flushed first, so that a write left over from the set-up is not taken for one made by the
  // page.
  fInstance->GetConfig()->Flush();
  const std::string before = DevicesFile();
  {
    // Leaving the scope destroys the page with its pick unsaved, which is what cancelling amounts
    // to.
    auto page = NewPage();
    page->SetAssignment(adtPlayback, "CueEditor", "Studio card");
  }
  fInstance->GetConfig()->Flush();
  EXPECT_EQ(DevicesFile(), before);
  EXPECT_EQ(fInstance->GetDeviceConfig()->GetAssignment(adtPlayback)->IndexOfName("CueEditor"), -1);
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// The ports a machine has, as the serial port manager lists them.
class TSerialPageManager : public TInterfacedObject, public virtual ISerialPortManager {
 public:
  explicit TSerialPageManager(std::vector<std::string> iPorts) : fPorts(std::move(iPorts)) {}
  // Builds a new list on each call, in the order given to the constructor; the page's tabs follow
  // that order.
  TRef<IStrings> GetPortList() override {
    TRef<IStrings> list(new TStringsAdapter());
    for (const std::string& port : fPorts) list->Add(port);
    return list;
  }
  TRef<IComPort> GetPort(const std::string&) override { return {}; }

 private:
  std::vector<std::string> fPorts;
};

// Hands the page the manager of the test's choice. fManager has to be set before a page is
// created, which NewPage sees to.
class TSerialPageInstance : public test::TGUITestInstance {
 public:
  TRef<ISerialPortManager> GetSerialPortManager() override { return fManager; }
  TRef<ISerialPortManager> fManager;
};

class SerialPortPageTest : public ::testing::Test {
 protected:
  std::unique_ptr<TSerialPortsConfigPageForm> NewPage(std::vector<std::string> iPorts) {
    instance->fManager = TRef<ISerialPortManager>(new TSerialPageManager(std::move(iPorts)));
    return std::unique_ptr<TSerialPortsConfigPageForm>(static_cast<TSerialPortsConfigPageForm*>(
        FormClassOf<TSerialPortsConfigPageForm>().Create(nullptr, TRef<IInstanceData>(instance.get()))));
  }
  std::string StoreText() {
    instance->GetConfig()->Flush();
    std::string text = test::ReadFileBytes(instance->Folder() / "serial.ini");
    std::erase(text, '\r');
    return text;
  }
  // Letting go of the files after the write makes the configuration take up the new text, so call
  // this before NewPage.
  void WriteStore(const std::string& iText) {
    test::WriteFileBytes(instance->Folder() / "serial.ini", iText);
    instance->GetConfig()->ReleaseAllFiles();
  }
  TRef<TSerialPageInstance> instance{new TSerialPageInstance()};
};

TEST_F(SerialPortPageTest, PortsLoadEditAndWriteTheirSixKeys) {
  // COM2 holds values the boxes do not list as written, and COM9 is a port the machine lacks. COM1
  // has no section and so shows the defaults.
  WriteStore("[COM2]\nBaudRate=19200\nByteSize=6\nParity=Even\nStopBits=1.50\nRxBuffer=512\n\n"
             "[COM9]\nBaudRate=300\n");
  auto page = NewPage({"COM1", "COM2"});
  EXPECT_EQ(TSerialPortsConfigPageForm::GetPath(), "Miscellaneous\\Serial Ports");
  ASSERT_EQ(page->tcComPorts->count(), 2);
  EXPECT_EQ(page->tcComPorts->tabText(1), "COM2");
  EXPECT_EQ(page->cbBaudRate->currentText(), "9600");  // COM1: the defaults
  EXPECT_EQ(page->edRxBuffer->text(), "4096");
  page->tcComPorts->setCurrentIndex(1);
  EXPECT_EQ(page->cbBaudRate->currentText(), "19200");
  EXPECT_EQ(page->cbByteSize->currentText(), "7");  // 6 is no entry
  EXPECT_EQ(page->cbParity->currentText(), "E");
  EXPECT_EQ(page->cbStopBits->currentText(), "1");  // "1.50" is not "1.5"
  EXPECT_EQ(page->edRxBuffer->text(), "512");
  page->show();
  test::KeepReferenceImage(page->grab().toImage(), "serial_ports_page");

  page->cbStopBits->setCurrentIndex(2);
  emit page->cbStopBits->activated(2);
  const std::string before = StoreText();
  // What cannot be used as shown is refused, naming the port; nothing is written.
  auto type = [](QLineEdit* iEdit, const char* iText) {
    // Selecting everything first makes the typed text replace the old value instead of adding to
    // it.
    iEdit->selectAll();
    QTest::keyClicks(iEdit, iText);
  };
  // Each row holds the field, a value to refuse, the words the message must contain, and a good
  // value. The good value is typed afterwards so that the next row has a single mistake in it.
  struct {
    QLineEdit* Edit;
    const char* Typed;
    const char* Named;
    const char* Good;
  } refused[] = {
      {page->cbBaudRate->lineEdit(), "abc", "baud rate", "38400"},
      {page->cbBaudRate->lineEdit(), "0", "baud rate", "38400"},
      {page->edTxBuffer, "abc", "transmit buffer", "2048"},
      {page->edRxBuffer, "70000", "receive buffer", "512"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Typed);
    type(c.Edit, c.Typed);
    try {
      page->SavePermanently();
      // Reached when no exception is thrown. It records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << "written";
    } catch (const EMessage& e) {
      EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("COM2"), std::string::npos) << e.what();
    }
    // StoreText flushes first, so a section written in part before the refusal would show up here.
    EXPECT_EQ(StoreText(), before);
    type(c.Edit, c.Good);
  }
  // Changing the tab must keep the edits made for COM2, which are checked in the file at the end.
  page->tcComPorts->setCurrentIndex(0);
  page->cbParity->setCurrentIndex(3);
  emit page->cbParity->activated(3);

  page->Save();
  EXPECT_EQ(StoreText(), before);  // the running ports are not touched
  page->SavePermanently();
  // COM2 keeps its stored ByteSize=6 although the box shows 7, because no byte size was picked;
  // Parity=Even is written back as E. The section of the absent COM9 stays as it was, and COM1 is
  // appended with all six keys.
  EXPECT_EQ(StoreText(),
            "[COM2]\nBaudRate=38400\nByteSize=6\nParity=E\nStopBits=2\nRxBuffer=512\nTxBuffer=2048\n\n"
            "[COM9]\nBaudRate=300\n\n"
            "[COM1]\nBaudRate=9600\nByteSize=8\nParity=M\nStopBits=1\nRxBuffer=4096\nTxBuffer=4096\n\n");
}

TEST_F(SerialPortPageTest, NoPortsShowNothingAndWriteNothing) {
  auto page = NewPage({});
  page->show();
  // isHidden reports that the widget itself was hidden, whatever the state of its parent.
  EXPECT_TRUE(page->tcComPorts->isHidden());
  EXPECT_TRUE(page->gbSettings->isHidden());
  page->SavePermanently();
  instance->GetConfig()->Flush();
  // No store was written beforehand, so the file could exist here only if saving had created it.
  EXPECT_FALSE(std::filesystem::exists(instance->Folder() / "serial.ini"));
}

}  // namespace
}  // namespace tessaron
