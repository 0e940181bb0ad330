// DHD consoles: packets byte for byte on the serial line and over TCP,
// acknowledgements, frames split, bunched and never ended, logic inputs and
// fader levels turned into commands, the actions, scripts, the dialog with
// its monitor, and a console over TCP that goes away and comes back.
#include <optional>
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include "../gui/GUITestSupport.h"
#include "configutility/ObjectListPages.h"
#include "framework/VirtualClock.h"
#include "gui/ListTreeView.h"
#include "remotes/CoreRemoteModule.h"
#include "remotes/DHDModule.h"
#include "remotes/DHDRemote.h"
#include "remotes/FakeTcpDevice.h"
#include "remotes/RemoteTestSupport.h"
#include "scripting/TessaronScript.h"
#include "support/PseudoTerminal.h"
#include "support/ScriptRun.h"

namespace tessaron::test {
namespace {

// Without its escapes the serial frame reads 03, the count of data bytes, 11 0E 00 00, the ID, and
// 01 2C 01, address 300 and on; then come the checksum 26 and the end byte 08. A control value
// goes out as 0A and the value plus $20, so 03 becomes 0A 23. A TCP frame has 16 bytes in every
// case: the count first, the ID from the third byte, the data from the seventh, and zeros to the
// end.
TEST(DHDFrameTest, PacketsAreTheConsolesBytes) {
  struct TCase {
    const char* Name;
    std::string Frame;
    const char* Bytes;
  } cases[] = {
      {"SetLogic 300 on, serial", DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 01")),
       "02 0A 23 0A 31 0A 2E 0A 20 0A 20 0A 21 2C 0A 21 26 08"},
      {"SetAllPFLOff over TCP", DHDTcpFrame(RM4200D_PFL, ""), "00 00 11 16 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"PFL of channel 12 over TCP", DHDTcpFrame(RM4200D_PFL, Bytes("00 0C 01 00")),
       "04 00 11 16 00 00 00 0C 01 00 00 00 00 00 00 00"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Hex(c.Frame), c.Bytes) << c.Name;
  // The checksum is taken over the count, ID and data before they are escaped.
  EXPECT_EQ(DHDChecksum(Bytes("03 11 0E 00 00 01 2C 01")), 0x26);
}

TEST(DHDFrameTest, TheSerialReaderAnswersEveryFrameAndDropsOneThatNeverEnds) {
  const std::string logic = DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 01"));
  // The fader packet holds $1005 for channel 5 and a signed level, here $03E8 = 1000.
  const std::string fader = DHDSerialFrame(RM4200D_VT, Bytes("10 05 03 E8"));
  std::string bad = logic;
  // The checksum is the byte before the end byte. One bit turns 26 into 27, and the rest of the
  // frame stays well formed.
  bad[bad.size() - 2] = 0x27;
  // Logic address 21 on: the checksum is $02.
  const std::string stxSum = DHDSerialFrame(RM4200D_LOGIC, Bytes("00 15 01"));
  // The checksum is sent without an escape, so a start byte can stand inside a good frame. The
  // case built on this frame has a point only while that holds, so it is asserted first.
  ASSERT_EQ(stxSum[stxSum.size() - 2], '\x02');
  struct TCase {
    const char* Name;
    // The blocks are handed to the reader one by one, as reads from the line would deliver them.
    std::vector<std::string> Blocks;
    // Packets are written as the ID in eight hex digits, a colon, the data and a semicolon, so one
    // string shows their content, number and order.
    const char* Packets;
    // 06 accepts a frame and 05 refuses one. Stray start bytes, a frame cut by a new one and a
    // frame too short to hold a packet get no answer at all; a wrong checksum, a missing end and
    // an overlong frame get 05.
    const char* Answers;
  } cases[] = {
      {"one frame", {logic}, "110E0000:01 2C 01;", "06"},
      {"split in an escape", {logic.substr(0, 2), logic.substr(2)}, "110E0000:01 2C 01;", "06"},
      {"two in one block, ACKs first skipped", {"\x06\x05" + logic + fader}, "110E0000:01 2C 01;11030000:10 05 03 E8;",
       "06 06"},
      {"a wrong checksum", {bad + logic}, "110E0000:01 2C 01;", "05 06"},
      {"too short", {"\x02\x01\x02\x08" + logic}, "110E0000:01 2C 01;", "06"},
      {"a frame without its end", {"\x02" + std::string(200, 'x'), logic}, "110E0000:01 2C 01;", "05 06"},
      {"a stray STX", {"\x02" + logic}, "110E0000:01 2C 01;", "06"},
      {"stray STXs before two frames", {Bytes("02 00 02 00 02") + logic + fader},
       "110E0000:01 2C 01;11030000:10 05 03 E8;", "06 06"},
      {"a stray STX, the frame split", {"\x02", logic.substr(0, 4), logic.substr(4)}, "110E0000:01 2C 01;", "06"},
      {"a checksum that is an STX", {"\x02\x02" + stxSum + logic}, "110E0000:00 15 01;110E0000:01 2C 01;", "06 06"},
      {"an STX inside a frame cuts it", {logic.substr(0, 9) + logic + fader}, "110E0000:01 2C 01;11030000:10 05 03 E8;",
       "06 06"},
      {"a frame longer than the bound", {DHDSerialFrame(RM4200D_LOGIC, std::string(70, 'y')) + logic},
       "110E0000:01 2C 01;", "05 06"},
  };
  // Each case reads alike in its blocks and byte by byte: how the line cuts
  // the bytes changes nothing.
  for (const TCase& c : cases)
    for (const bool byByte : {false, true}) {
      // A copy, because the byte-by-byte round replaces the blocks while the case itself is const.
      std::vector<std::string> blocks = c.Blocks;
      if (byByte) {
        blocks.clear();
        for (const std::string& block : c.Blocks)
          for (char b : block) blocks.emplace_back(1, b);
      }
      const std::string what = std::string(c.Name) + (byByte ? ", byte by byte" : "");
      // A new reader for each round, so that bytes left pending by one case cannot leak into the
      // next.
      TDHDSerialReader reader;
      std::string packets, answers;
      for (const std::string& block : blocks)
        reader.Add(
            block,
            [&](const TDHDPacket& p) {
              char id[16];
              std::snprintf(id, sizeof id, "%08X", p.ID);
              packets += std::string(id) + ":" + Hex(p.Data) + ";";
            },
            [&](char a) { answers.push_back(a); });
      EXPECT_EQ(packets, c.Packets) << what;
      EXPECT_EQ(Hex(answers), c.Answers) << what;
      // Whatever the noise, what stays pending is within one frame of the largest size, so a line
      // that sends rubbish cannot make the buffer grow.
      EXPECT_LE(reader.Pending(), TDHDSerialReader::MaxDHDSerialFrame) << what;
    }
  // The RM3200D frames: count in the high nibble, ended by ETX, last byte unchecked.
  // Its trailing byte is unchecked, so a stray STX before a frame would pass
  // for one: the STX inside begins the frame again.
  for (const std::string& noise : {std::string(), std::string("\x02"), Bytes("02 30 02")}) {
    // The argument selects the older frames. In the first byte, 30, the high nibble gives three
    // data bytes, 01 2C 01, and the 77 before the end byte 03 is the byte that goes unchecked.
    TDHDSerialReader old(true);
    std::string packets, answers;
    old.Add(noise + Bytes("02 30 0A 20 0A 21 0A 2E 0A 21 2C 0A 21 77 03"),
            [&](const TDHDPacket& p) {
              // Just the two low bytes of the ID are written out, which turns $10E into 010E.
              packets += Hex(std::string(1, char(p.ID >> 8))) + Hex(std::string(1, char(p.ID))) + ":" + Hex(p.Data) + ";";
            },
            [&](char a) { answers.push_back(a); });
    EXPECT_EQ(packets, "010E:01 2C 01;") << "id $10E after " << Hex(noise);
    EXPECT_EQ(Hex(answers), "06") << Hex(noise);
  }
}

TEST(DHDFrameTest, TheMonitorDecodesLogicPackets) {
  // Address and value are decoded from the data: 01 2C is 300 and the last byte is the state.
  EXPECT_EQ(RM4200DMonitorLine(RM4200D_LOGIC, Bytes("01 2C 01")), "receive: 110E0000 01 2C 01 (SETLOGIC 300 1)");
  // The ID is padded to eight columns, so 50E gets five spaces in front. The single data byte
  // cannot be read as address and value, which gives the question mark; the fader packet below
  // gets no decoded part.
  EXPECT_EQ(RM4200DMonitorLine(0x50E, Bytes("01")), "receive:      50E 01 (?)");
  EXPECT_EQ(RM4200DMonitorLine(RM4200D_VT, Bytes("10 01")), "receive: 11030000 10 01");
}

// The console sits on a pseudo-terminal or on a fake TCP device, and the helpers hide where the
// DHD remote stands in the list. A test calls Start with the lines of its remote and then
// activates the remotes itself.
class DHDRemoteTest : public ::testing::Test {
 protected:
  void TearDown() override { fRemotes.Stop(); }
  // A serial remote takes place 0 and the DHD remote place 1, so its place in the whole list
  // differs from its number among the DHD remotes, which is 0. iRemote is appended to the section
  // of the DHD remote and must hold complete lines.
  void Start(const std::string& iRemote) {
    fRemotes.WriteConfig("serial", "[COM4]\r\nDevice=" + fLine.Path() + "\r\n");
    fRemotes.WriteConfig("remote", "[Remote0]\r\nType=Serial\r\nPort=COM9\r\n[Remote1]\r\nType=RM4200D\r\n" + iRemote);
    fRemotes.Start({ModuleOf<TCoreRemoteModule>(), ModuleOf<TDHDModule>()});
  }
  TRef<TBaseRM4200DRemote> Remote() {
    // The cast gives null if item 1 is of another type.
    return TRef<TBaseRM4200DRemote>(dynamic_cast<TBaseRM4200DRemote*>(fRemotes.Remotes()->GetItem(1).get()));
  }
  // Runs a script and returns the lines it added to the log, followed by its output. Errors of a
  // script can therefore be looked for in the same string as its printed text.
  std::string Run(const std::string& iText) {
    TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
    // The log also holds lines from the start of the instance; remembering its size leaves them
    // out of the result.
    const size_t before = fRemotes.Log().size();
    std::string out = RunScriptText(*script, iText);
    const std::vector<std::string> log = fRemotes.Log();
    std::string lines;
    for (size_t i = before; i < log.size(); ++i) lines += log[i] + "\n";
    return lines + out;
  }
  // The terminal and the folder are declared before fRemotes and so outlive it.
  TPseudoTerminal fLine;
  TTempDir fFolder;
  // A test's virtual clock outlives the instance's threads that read it.
  std::optional<TVirtualClockScope> fClock;
  TRemoteInstance fRemotes;
};

// Packets from the console become commands first; then actions and scripts send packets the other
// way over the same line.
TEST_F(DHDRemoteTest, ASerialConsoleRunsLogicAndFaderCommandsAndTakesPackets) {
  Start("SerialPort=COM4\r\nLogicOn300=PLAYER 1-1 START\r\nLogicOff300=PLAYER 1-1 STOP\r\nLogicOn0=NEVER\r\n"
        "VTPlayerAChannel=5\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(Remote()->GetActive());
  TExecuteLog executed(fRemotes.Data());
  const std::string on = DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 01"));
  // The first frame is cut after seven bytes, and its rest arrives in one block with three more
  // frames.
  fLine.Write(on.substr(0, 7));
  fLine.Write(on.substr(7) + DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 00")) +
              DHDSerialFrame(RM4200D_LOGIC, Bytes("00 00 01")) + DHDSerialFrame(RM4200D_VT, Bytes("10 05 FC 18")));
  // Four frames give three commands: address 0 runs nothing although it has a command. The fader
  // packet names channel 5, the one set for player A, and its level FC 18 is -1000 as a signed
  // number, in hundredths -10.
  EXPECT_EQ(executed.Wait(3),
            (std::vector<std::string>{"PLAYER 1-1 START", "PLAYER 1-1 STOP", "VT PLAYER A VOLUME -10"}));
  // The packet for address 0 is acknowledged like the others. These answers must be read off here,
  // or they would stand before the bytes of the actions below.
  EXPECT_EQ(Hex(fLine.Read(4)), "06 06 06 06");
  // The logic action and the PFL action send their packets.
  TRef<TRM4200DSetLogicAction> logic = CreateObject<TRM4200DSetLogicAction>(fRemotes.Data());
  logic->SetAddress(300);
  logic->SetValue(true);
  logic->Execute(-1, 0);
  // The same 18 bytes that the frame test expects for address 300 on.
  EXPECT_EQ(Hex(fLine.Read(18)), "02 0A 23 0A 31 0A 2E 0A 20 0A 20 0A 21 2C 0A 21 26 08");
  TRef<TRM4200DSetPFLAction> pfl = CreateObject<TRM4200DSetPFLAction>(fRemotes.Data());
  pfl->SetChannel(12);
  pfl->SetValue(true);
  pfl->Execute(-1, 0);
  // The length comes from the builder, because it depends on how many bytes need an escape.
  EXPECT_EQ(Hex(fLine.Read(DHDSerialFrame(RM4200D_PFL, Bytes("00 0C 01 00")).size())),
            Hex(DHDSerialFrame(RM4200D_PFL, Bytes("00 0C 01 00"))));
  // The packet has two bytes for the channel, so 65535 is the highest that fits. The setter takes
  // 70000 and the error comes when the action runs.
  pfl->SetChannel(70000);
  EXPECT_THROW(pfl->Execute(-1, 0), ERangeError);
  // Nine data bytes: refused, but announced first.
  TCollector messages(fRemotes.Data(), TRef<IObservable>(Supports<IObservable>(Remote())));
  // Caught by hand instead of with EXPECT_THROW, because the text of the message is checked as
  // well.
  try {
    Remote()->SendPacket(1, std::string(9, 'x'));
    FAIL();
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "RM4200D: Cannot send packet: Data is too long.");
  }
  EXPECT_TRUE(messages.WaitForType("RM4200D_SEND"));
  // Scripts find the DHD remote by its number among the DHD remotes.
  EXPECT_EQ(Run("begin Writeln(DHDRemote(0).GetLogicOnCommand(300)); RM4200DRemote(0).SetAllPFLOff; end."),
            "PLAYER 1-1 START\n");
  // The packet without data that SetAllPFLOff sent from the script.
  EXPECT_EQ(Hex(fLine.Read(DHDSerialFrame(RM4200D_PFL, "").size())), Hex(DHDSerialFrame(RM4200D_PFL, "")));
  // The list holds two remotes but one DHD remote, so number 1 does not exist for the script.
  EXPECT_NE(Run("begin DHDRemote(1); end.").find("Unable to locate remote: No such item"), std::string::npos);
  fRemotes.Remotes()->SetActive(false);
  // Sending needs an active remote; otherwise the call throws and does not drop the packet
  // silently.
  EXPECT_THROW(Remote()->SetAllPFLOff(), EMessage);
}

// Stray start bytes on the line before logic frames: every frame runs its
// command and is acknowledged, and the noise is neither acknowledged nor
// refused.
TEST_F(DHDRemoteTest, AStrayStartByteCostsTheSerialConsoleNoFrame) {
  // Two addresses with different commands, used in turn below.
  Start("SerialPort=COM4\r\nLogicOn300=ONE\r\nLogicOn301=TWO\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(Remote()->GetActive());
  TExecuteLog executed(fRemotes.Data());
  // The last noise is the beginning of a real frame, cut short after two escaped bytes.
  const std::string noises[] = {Bytes("02 00 02 00 02"), Bytes("02"), Bytes("02 0A 23 0A 31")};
  std::vector<std::string> expected;
  for (const std::string& noise : noises) {
    // The list grows by one in each round, so the rounds give ONE, TWO, ONE. A command left over
    // from the round before would differ from the one expected.
    const bool first = expected.size() % 2 == 0;
    expected.push_back(first ? "ONE" : "TWO");
    fLine.Write(noise + DHDSerialFrame(RM4200D_LOGIC, Bytes(first ? "01 2C 01" : "01 2D 01")));
    EXPECT_EQ(executed.Wait(expected.size()), expected) << Hex(noise);
    // An answer to the noise would stand before the 06 of the frame and would be read here in its
    // place.
    EXPECT_EQ(Hex(fLine.Read(1)), "06") << Hex(noise);
  }
  // A frame that does not check out is still refused.
  std::string bad = DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 01"));
  bad[bad.size() - 2] = 0x27;
  fLine.Write(bad);
  // 05 refuses the frame, which also shows that the reader has not lost its place after the noise.
  EXPECT_EQ(Hex(fLine.Read(1)), "05");
  fRemotes.Remotes()->SetActive(false);
}

// A serial port that does not open leaves the remote active without it, and
// says why on the Remote Control page.
TEST_F(DHDRemoteTest, ASerialPortThatDoesNotOpenShowsTheRemoteFailed) {
  // The path lies in the test's own temporary folder, where nothing was created, so the opening
  // fails on any machine.
  fRemotes.WriteConfig("serial", "[COM7]\r\nDevice=" + (fFolder.Path() / "no-such-line").string() + "\r\n");
  fRemotes.WriteConfig("remote", "[Remote0]\r\nType=RM4200D\r\nSerialPort=COM7\r\n");
  fRemotes.Start({ModuleOf<TDHDModule>()});
  fRemotes.Remotes()->SetActive(true);
  TRef<IRemote> remote = fRemotes.Remotes()->GetItem(0);
  // Active and failed go together here: the remote counts as on, and the failure tells that its
  // port is missing.
  EXPECT_TRUE(remote->GetActive());
  auto failure = Supports<IConfigObjectFailure>(remote);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->GetFailure().empty());
  std::unique_ptr<TRemotesConfigPageForm> page(
      static_cast<TRemotesConfigPageForm*>(FormClassOf<TRemotesConfigPageForm>().Create(nullptr, fRemotes.Data())));
  // The page fills its list while events are processed, so the row has to be waited for.
  ASSERT_TRUE(ProcessEventsUntil([&] { return page->GetTreeView()->Model().rowCount() == 1; }));
  QAbstractItemModel* model = page->GetTreeView()->model();
  EXPECT_NE(model->data(model->index(0, 0)).toString().toStdString().find("(failed: " + failure->GetFailure() + ")"),
            std::string::npos);
  // Off, it is no longer failed; on again, it tries again.
  fRemotes.Remotes()->SetActive(false);
  // Deactivating clears the failure text.
  EXPECT_EQ(failure->GetFailure(), "");
}

// The delay before a new connection is 5000 ms, measured on a virtual clock, so the test can stand
// one millisecond before it and then step over it.
TEST_F(DHDRemoteTest, ATCPConsoleThatGoesAwayIsConnectedAgainAfterTheDelay) {
  // Installed before Start, so the remote runs on this clock from its beginning. It is kept in the
  // fixture and not in the test body for the sake of the remote's threads.
  TVirtualClockScope& clock = fClock.emplace();
  TFakeTcpDevice console;
  Start("CommunicationMode=TCP\r\nHostname=127.0.0.1\r\nTCPPort=" + std::to_string(console.Port()) +
        "\r\nLogicOn7=CARTWALL 1 START\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(console.Accept());
  // Accept returns as soon as the console's side has the connection, and the remote may note it a
  // little later. The wait runs in real time, at most 2000 times 5 ms, and leaves the virtual
  // clock alone.
  for (int i = 0; i < 2000 && !Remote()->IsTCPConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Remote()->SetAllPFLOff();
  EXPECT_EQ(Hex(console.Read(16)), "00 00 11 16 00 00 00 00 00 00 00 00 00 00 00 00");
  TExecuteLog executed(fRemotes.Data());
  // A frame whose count is above 8 is skipped; the next one is read.
  std::string junk(16, '\0');
  // Eight data bytes are the most a packet holds, so a count of 9 marks the 16 bytes as no packet.
  junk[0] = 9;
  const std::string logic = DHDTcpFrame(RM4200D_LOGIC, Bytes("00 07 01"));
  // The first five bytes of the good frame come with the bad one. The reader has to step over
  // exactly 16 bytes, or it would lose the beginning of the next frame.
  console.Write(junk + logic.substr(0, 5));
  console.Write(logic.substr(5));
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"CARTWALL 1 START"}));

  console.Drop();
  // With the port closed as well, no new connection can be taken before Listen opens it again.
  console.StopListening();
  // The remote has to notice the loss before the next call, which would otherwise still find it
  // connected.
  for (int i = 0; i < 2000 && Remote()->IsTCPConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THROW(Remote()->SetAllPFLOff(), EMessage);
  console.Listen(console.Port());
  // The clock may be moved once the threads wait on it. Moved earlier, the remote could begin its
  // delay after the step, and the times below would not fit.
  ASSERT_TRUE(clock->WaitIdle());
  clock->Advance(4999);
  // At 4999 ms no connection has come in.
  EXPECT_FALSE(console.ConnectionWaiting());
  // The last millisecond completes the delay.
  clock->Advance(1);
  ASSERT_TRUE(console.Accept());
  for (int i = 0; i < 2000 && !Remote()->IsTCPConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Remote()->SetLogic(7, false);
  // The new connection carries packets like the first one: address 7, off.
  EXPECT_EQ(Hex(console.Read(16)), Hex(DHDTcpFrame(RM4200D_LOGIC, Bytes("00 07 00"))));
  fRemotes.Remotes()->SetActive(false);
}

// The dialog is made for the running remote itself, so the packets on the line reach its monitor
// directly and OK changes that remote.
TEST_F(DHDRemoteTest, TheDialogEditsTheLogicTableAndMonitorsPackets) {
  Start("SerialPort=COM4\r\nLogicOn0=ZERO\r\n");
  fRemotes.Remotes()->SetActive(true);
  TRef<IRM4200DRemote> remote = Supports<IRM4200DRemote>(Remote());
  std::unique_ptr<TBaseRM4200DRemoteConfigForm> form(static_cast<TBaseRM4200DRemoteConfigForm*>(
      TBaseConfigForm::CreateConfigForm(FormClassOf<TBaseRM4200DRemoteConfigForm>(), nullptr, nullptr,
                                        TRef<IInterface>(remote), fRemotes.Data())));
  // One row for each logic address from 0 to 4095; column 0 holds the command for on and column 1
  // the one for off.
  EXPECT_EQ(form->tvLogic->rowCount(), 4096);
  EXPECT_EQ(form->tvLogic->item(4095, 0)->text().toStdString(), "4095");
  EXPECT_EQ(form->tvLogic->Command(0, 0), "ZERO");
  EXPECT_TRUE(form->rbSerial->isChecked());
  // The fields of the TCP connection are off while the serial line is chosen.
  EXPECT_FALSE(form->edHostname->isEnabled());
  fLine.Write(DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 01")));
  // The packet arrives on the line and is shown once the event loop has run, so the test processes
  // events until the text is there.
  ASSERT_TRUE(ProcessEventsUntil([&] { return form->memMonitor->toPlainText().contains("SETLOGIC 300 1"); }));
  EXPECT_TRUE(form->memMonitor->toPlainText().contains(": receive: 110E0000 01 2C 01 (SETLOGIC 300 1)"));
  // The monitor page is brought up for the first picture and the logic page for the second.
  form->pcPages->setCurrentIndex(3);
  KeepReferenceImage(form->grab().toImage(), "dhd_remote_monitor");
  form->pcPages->setCurrentIndex(1);
  // Row 1, column 1: the command for address 1 going off.
  form->tvLogic->SetCommand(1, 1, "AUTOMATION 1 OFF");
  KeepReferenceImage(form->grab().toImage(), "dhd_remote_logic");
  form->edPlayerB->setText("9");
  // OK writes the table and the channels back to the remote, where the next lines read them.
  form->OkClicked();
  EXPECT_EQ(remote->GetLogicOffCommand(1), "AUTOMATION 1 OFF");
  EXPECT_EQ(remote->GetVTPlayerBChannel(), 9);
  EXPECT_EQ(remote->GetLogicOnCommand(0), "ZERO") << "kept, though address 0 never runs";
  TRef<TRM4200DSetPFLAction> pfl = CreateObject<TRM4200DSetPFLAction>(fRemotes.Data());
  std::unique_ptr<TRM4200DSetPFLActionConfigForm> pflForm(static_cast<TRM4200DSetPFLActionConfigForm*>(
      TBaseConfigForm::CreateConfigForm(FormClassOf<TRM4200DSetPFLActionConfigForm>(), nullptr, nullptr,
                                        TRef<IInterface>(static_cast<IAction*>(pfl.get())), fRemotes.Data())));
  pflForm->udChannel->setValue(12);
  pflForm->rbOn->setChecked(true);
  KeepReferenceImage(pflForm->grab().toImage(), "dhd_pfl_action");
  pflForm->OkClicked();
  // The form takes over both the channel and the choice of on or off.
  EXPECT_EQ(pfl->GetChannel(), 12);
  EXPECT_TRUE(pfl->GetValue());
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fRemotes.Data(), TRef<IInterface>(static_cast<IAction*>(
                                                                                 CreateObject<TRM4200DSetFaderOnAction>(fRemotes.Data()).get())));
  ASSERT_TRUE(adapter);
  // The fader action has no form class of its own name; the lookup gives it the form for a channel
  // and a value.
  EXPECT_EQ(adapter->GetClassID(), "TBaseRM4200DChannelValueActionConfigForm");
}

// The program opens the dialog from the Remote Control page of its control
// panel, on the page's passive copy of the remote: the monitor shows what the
// running remote receives, and the copy's own monitor stays off the line.
TEST_F(DHDRemoteTest, TheDialogOpenedFromTheRemotePageMonitorsTheRunningRemote) {
  // The list holds the serial remote in row 0 and the DHD remote in row 1.
  Start("SerialPort=COM4\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(Remote()->GetActive());
  TConfigPageFormAdapter adapter(FormClassOf<TRemotesConfigPageForm>(), &TRemotesConfigPageForm::GetPath);
  std::unique_ptr<TBaseConfigPageForm> pageForm(adapter.CreateForm(nullptr, fRemotes.Data(), true));
  auto* page = dynamic_cast<TRemotesConfigPageForm*>(pageForm.get());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return page->GetTreeView()->Model().rowCount() == 2; }));
  TBaseListTreeView* view = page->GetTreeView();
  view->selectionModel()->setCurrentIndex(view->Model().index(1, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Brings the page's actions in line with the new selection; Configure must be enabled before it
  // is triggered.
  page->UpdateActions();
  ASSERT_TRUE(page->acConfigure->isEnabled());
  // Filled while the dialog is open and checked after it has closed, when the form may no longer
  // be touched.
  std::string shown;
  bool onCopy = false;
  // Triggering Configure does not return until the dialog closes, so the steps inside the dialog
  // are handed to the driver beforehand.
  TModalDriver driver([&](QWidget* iModal) {
    auto* form = dynamic_cast<TBaseRM4200DRemoteConfigForm*>(iModal);
    ASSERT_NE(form, nullptr);
    // The interface pointers differ if the form works on another object than the running remote.
    onCopy = Supports<IRM4200DRemote>(form->GetObject()).get() != static_cast<IRM4200DRemote*>(Remote().get());
    // The frame is sent while the dialog is open and goes to the running remote, the one that
    // holds the line.
    fLine.Write(DHDSerialFrame(RM4200D_LOGIC, Bytes("01 2C 01")));
    ProcessEventsUntil([&] { return form->memMonitor->toPlainText().contains("SETLOGIC"); });
    shown = form->memMonitor->toPlainText().toStdString();
    // Closes the dialog, which lets the trigger below return.
    form->CancelClicked();
  });
  page->acConfigure->trigger();
  EXPECT_EQ(driver.Count(), 1);
  EXPECT_TRUE(onCopy) << "the page edits a copy";
  EXPECT_NE(shown.find(": receive: 110E0000 01 2C 01 (SETLOGIC 300 1)"), std::string::npos) << shown;
  // The running remote has acknowledged the frame, as it does without a dialog.
  EXPECT_EQ(Hex(fLine.Read(1)), "06");
}

}  // namespace
}  // namespace tessaron::test
