// D.MAX and Quenta consoles on pseudo-terminals, the Axia GPIO node on
// loopback TCP: frames byte for byte, split and bunched, the commands they
// issue, the GO lights set from two threads at once, and the dialogs.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabWidget>
#include <thread>

#include "../gui/GUITestSupport.h"
#include "remotes/ConsoleRemoteModules.h"
#include "remotes/ConsoleRemotes.h"
#include "remotes/FakeTcpDevice.h"
#include "remotes/RemoteAction.h"
#include "remotes/RemoteTestSupport.h"
#include "support/PseudoTerminal.h"

namespace tessaron::test {
namespace {

// The decibels are taken against level 12288, so 12288 gives 0.00 and 24576, twice that, gives
// 20*log10(2) = 6.02. Level 0 has no logarithm and gets the fixed -999.00.
TEST(DMAXFrameTest, LevelCommandsAndTheGoFrame) {
  struct TCase {
    uint16_t Level;
    const char* Command;
  } cases[] = {{12288, "VOL $VALUE $DB"}, {0, "VOL $VALUE $DB"}, {24576, "VOL $VALUE $DB"}};
  const char* expected[] = {"VOL 12288 0.00", "VOL 0 -999.00", "VOL 24576 6.02"};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(DMAXLevelCommand(cases[i].Command, cases[i].Level), expected[i]);
  // The fader mask goes out twice, high byte first, with fader 1 in bit 0.
  EXPECT_EQ(Hex(DMAXGoFrame(0x0001)), "02 4B 01 00 01 00 01 03");
  // A "!" frame is as long as the bits of its first data byte, ETX or not.
  TDMAXFrameReader reader;
  std::vector<std::string> bodies;
  // $07 has three bits set, so the three bytes 07 03 41 belong to the first frame and the 03 among
  // them does not end it. In the 4D frame the 03 is the fader number and does not end the frame
  // either.
  reader.Add(Bytes("02 21 07 03 41 03 02 4D 03 07 03"), [&](const std::string& b) { bodies.push_back(Hex(b)); });
  EXPECT_EQ(bodies, (std::vector<std::string>{"21 07 03 41", "4D 03 07"}));
  // Bytes without ETX wait, within the bound.
  reader.Add(std::string(5000, 'x'), [](const std::string&) {});
  EXPECT_LE(reader.Pending(), TDMAXFrameReader::MaxDMAXPending);
}

class ConsoleRemotesTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test body early, so the remotes are stopped here, where it happens in
  // either case.
  void TearDown() override { fRemotes.Stop(); }
  // Declared before fRemotes and so destroyed after it: the line still exists while the remotes go
  // down.
  TPseudoTerminal fLine;
  TRemoteInstance fRemotes;
};

// The configuration names channel 7 while the console's frames speak of fader 3. The 4D frame
// links the two, so it has to arrive before the level, GO and PFL frames that rely on it.
TEST_F(ConsoleRemotesTest, ADMAXConsoleIssuesTheCommandsOfTheChannelOnEachFader) {
  fRemotes.WriteConfig("serial", "[COM2]\r\nDevice=" + fLine.Path() + "\r\n");
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=DMAX\r\nPort=COM2\r\nFaderOn7=START 7\r\nFaderOff7=STOP 7\r\n"
                                 "PFLOn7=PFL 7\r\nVolume7=LEVEL $VALUE $DB\r\n");
  fRemotes.Start({ModuleOf<TDMAXModule>()});
  TRef<IDMAXRemote> remote = FindRemoteOfKind<IDMAXRemote>(fRemotes.Data(), 0);
  EXPECT_EQ(remote->GetCaption(), "Barth D.MAX Serial Interface (COM2)");
  fRemotes.Remotes()->SetActive(true);
  // The requests of the 12 faders.
  const std::string requests = fLine.Read(12 * 9);
  EXPECT_EQ(Hex(requests.substr(0, 9)), "02 4E 01 03 02 02 00 01 03");
  TExecuteLog executed(fRemotes.Data());
  // After 4D come the fader, 03, and the channel it now carries, 07.
  const std::string route = Bytes("02 4D 03 07 03");
  // The route frame is cut after its second byte, and its rest arrives in one block with the level
  // frame, so the reader has to keep the half frame and then find two frames in one block.
  fLine.Write(route.substr(0, 2));
  fLine.Write(route.substr(2) + Bytes("02 01 00 03 00 10 00 00 03"));  // fader 3 at 16
  fLine.Write(Bytes("02 4B 01 00 04 00 04 03"));                        // GO of fader 3 on
  fLine.Write(Bytes("02 01 00 03 00 20 00 00 03"));                     // level 32: no start again
  fLine.Write(Bytes("02 33 01 00 04 00 00 03"));                        // PFL of fader 3
  fLine.Write(Bytes("02 4B 01 00 00 00 00 03"));                        // GO off
  // The order follows the frames. Level 16 gives 20*log10(16/12288) = -57.71 dB. GO mask 0004 is
  // bit 2, fader 3, and starts channel 7; level 32 reports a volume and no second start; the
  // cleared mask stops the channel although the fader is still up.
  EXPECT_EQ(executed.Wait(5), (std::vector<std::string>{"LEVEL 16 -57.71", "START 7", "LEVEL 32 -51.69", "PFL 7",
                                                        "STOP 7"}));
  EXPECT_EQ(remote->GetChannelOfFader(3), 7);
  // Faders count from 1 to 12.
  EXPECT_THROW(remote->GetChannelOfFader(13), ERangeError);
  remote->SetGoStatus(1, true);
  EXPECT_EQ(Hex(fLine.Read(8)), "02 4B 01 00 01 00 01 03");
  // Two callers at once: each frame carries the lights set so far, none lost.
  std::thread other([&] {
    // The even faders add six frames here and the odd ones five on the test's own thread, 11 in
    // all. Their order is open, so the test looks at the last frame alone.
    for (uint8_t f = 2; f <= 12; f += 2) remote->SetGoStatus(f, true);
  });
  for (uint8_t f = 3; f <= 11; f += 2) remote->SetGoStatus(f, true);
  other.join();
  const std::string frames = fLine.Read(11 * 8);
  // With fader 1 lit earlier, all twelve bits are set in the last frame: 0F FF. If one caller had
  // overwritten the other's mask, a bit would be missing.
  EXPECT_EQ(Hex(frames.substr(frames.size() - 8)), "02 4B 01 0F FF 0F FF 03");
}

TEST_F(ConsoleRemotesTest, AQuentaConsoleRunsChannelAndOnAirCommands) {
  fRemotes.WriteConfig("serial", "[COM1]\r\nDevice=" + fLine.Path() + "\r\n");
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=Quenta\r\nChannel1On=CH1 ON\r\nChannel16Off=CH16 OFF\r\n"
                                 "OnAir1On=AIR1 ON\r\nOnAir2Off=AIR2 OFF\r\n");
  fRemotes.Start({ModuleOf<TQuentaModule>()});
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(fRemotes.Remotes()->GetItem(0)->GetActive()) << "COM1 when no port is saved";
  TExecuteLog executed(fRemotes.Data());
  fLine.Write(Bytes("41 82 00"));
  // The bytes complete the frame 82 00 00 begun above, channel 1 on. 83 0F is index 15, channel 16
  // off; 82 10 is index 16 and gives no command. The two 84 frames together give a single AIR1 ON.
  fLine.Write(Bytes("00 83 0F 00 82 10 00 84 00 02 84 00 01 85 00 00"));
  EXPECT_EQ(executed.Wait(4), (std::vector<std::string>{"CH1 ON", "CH16 OFF", "AIR1 ON", "AIR2 OFF"}));

  TRef<IQuentaRemote> remote = FindRemoteOfKind<IQuentaRemote>(fRemotes.Data(), 0);
  std::unique_ptr<TQuentaRemoteConfigForm> form(static_cast<TQuentaRemoteConfigForm*>(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TQuentaRemoteConfigForm>(), nullptr, nullptr, TRef<IInterface>(remote), fRemotes.Data())));
  EXPECT_EQ(form->vstOnAirCommands->item(1, 0)->text().toStdString(), "ON AIR 2");
  // Rows count from 0, so row 15 is channel 16, and column 1 holds the off command.
  EXPECT_EQ(form->vstChannelCommands->Command(15, 1), "CH16 OFF");
  form->pcPages->setCurrentIndex(1);
  KeepReferenceImage(form->grab().toImage(), "quenta_channels");
}

TEST_F(ConsoleRemotesTest, AnAxiaNodeSubscribesAndItsPinsIssueCommands) {
  TFakeTcpDevice node;
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=AxiaTCPClient\r\nHost=127.0.0.1\r\nPort=" +
                                     std::to_string(node.Port()) + "\r\nON3High=ON3 HIGH\r\nPREV3Low=PREV3 LOW\r\n"
                                     "OFF3High=NEVER\r\n");
  fRemotes.Start({ModuleOf<TAxiaModule>()});
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(node.Accept());
  // The subscription is the first thing the node hears, seven characters and the line end.
  EXPECT_EQ(node.Read(9), "ADD GPO\r\n");
  TExecuteLog executed(fRemotes.Data());
  // Port 25 lies past the 24 ports of the table, and the second line has four pins where five are
  // due, so neither gives a command. The third line is completed by the next write to HlLhh: pin 1
  // high is ON, pin 3 low is PREV.
  node.Write("GPO 25 HHHHH\nGPO 3 HHHH\nGPO 3 Hl");
  node.Write("Lhh\r\n");
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"ON3 HIGH", "PREV3 LOW"}));

  TRef<ITCPAxiaRemote> remote = FindRemoteOfKind<ITCPAxiaRemote>(fRemotes.Data(), 0);
  std::unique_ptr<TTCPAxiaRemoteConfigForm> form(static_cast<TTCPAxiaRemoteConfigForm*>(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TTCPAxiaRemoteConfigForm>(), nullptr, nullptr, TRef<IInterface>(remote), fRemotes.Data())));
  // 24 ports with five pins each. Port 3 starts at row (3 - 1) * 5 = 10, which puts its PREV pin
  // at row 12.
  EXPECT_EQ(form->tvEvents->rowCount(), 120);
  EXPECT_EQ(form->tvEvents->item(12, 1)->text().toStdString(), "PREV");
  EXPECT_EQ(form->tvEvents->Command(10, 0), "ON3 HIGH");
  KeepReferenceImage(form->grab().toImage(), "axia_events");
  form->OkClicked();  // unchanged, yet the remote starts again with its commands
  EXPECT_TRUE(fRemotes.Remotes()->GetItem(0)->GetActive());
  node.Write("GPO 3 HHHHH\n");
  // Wait returns the commands from the start of the log, so the first two are still in the list.
  // This time the second pin is high as well and its command NEVER does run.
  EXPECT_EQ(executed.Wait(4), (std::vector<std::string>{"ON3 HIGH", "PREV3 LOW", "ON3 HIGH", "NEVER"}));
}

}  // namespace
}  // namespace tessaron::test
