// SAS routers: the frames byte for byte, acknowledgements, frames split and
// bunched, fader start of the bound player, GPI commands, the serial line on
// a pseudo-terminal and the TCP link to a fake router that goes away and
// comes back (on the virtual clock).
#include <optional>
#include <gtest/gtest.h>

#include "../gui/GUITestSupport.h"
#include "app/InstanceHelpers.h"
#include "configutility/ObjectListPages.h"
#include "audio/FileEncoder.h"
#include "editors/VoiceTrack.h"
#include "framework/VirtualClock.h"
#include "model/PlaybackControlTestSupport.h"
#include "framework/Enum.h"
#include "gui/ListTreeView.h"
#include "playout/OrdinaryPlayerControl.h"
#include "remotes/FakeTcpDevice.h"
#include "remotes/RemoteTestSupport.h"
#include "remotes/SASModule.h"
#include "remotes/SASRemote.h"
#include "support/LoopbackServers.h"
#include "support/PseudoTerminal.h"
#include "support/TestSupport.h"

namespace tessaron::test {
namespace {

std::string Frame(uint8_t iCommand, const std::string& iHexPayload) { return SASFrame(iCommand, Bytes(iHexPayload)); }

// The protocol without a transport: what it sends is kept.
class TCaptureSAS : public TBaseSASRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCaptureSAS, .ID = "CaptureSAS", .Description = "SAS capture");
  using TBaseSASRemote::TBaseSASRemote;
  std::vector<std::string> TakeSent() {
    std::lock_guard lock(fLock);
    return std::exchange(fSent, {});
  }

 protected:
  void SendData(const std::string& iBytes) override {
    std::lock_guard lock(fLock);
    fSent.push_back(Hex(iBytes));
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fSent;
};

// One playlist of two real decks whose commands are recorded.
class TDeckList : public TFakePlaybackControl {
 public:
  TDeckList(const TRef<IInstanceData>& iInstance) : TFakePlaybackControl(iInstance) {
    for (int32_t i = 0; i < 2; ++i) {
      fDecks.push_back(CreateOwnedObject<TOrdinaryPlayerControl>(iInstance, 0, i, GetLock()));
      fDecks.back()->SetOnPlayerCommand([this, i](IPlayerControl*, TPlayerCommand iCommand) {
        std::lock_guard lock(fCommandLock);
        fCommands.push_back(std::to_string(i + 1) + " " + TEnum<TPlayerCommand>::ToKey(iCommand));
      });
    }
  }
  int32_t GetPlayerCount() override { return 2; }
  TRef<IPlayerControl> GetPlayer(int32_t iIndex) override {
    if (iIndex < 0 || iIndex > 1) throw ERangeError("Range check error");
    return TRef<IPlayerControl>(fDecks[size_t(iIndex)].get());
  }
  std::vector<std::string> Commands() {
    std::lock_guard lock(fCommandLock);
    return fCommands;
  }
  std::vector<TOwned<TOrdinaryPlayerControl>> fDecks;
  std::mutex fCommandLock;
  std::vector<std::string> fCommands;
};

class TDeckEngine : public TEngineStub {
 public:
  explicit TDeckEngine(const TRef<IInstanceData>& iInstance) : fList(CreateObject<TDeckList>(iInstance)) {}
  int32_t GetPlaybackControlCount() override { return 1; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t) override { return TRef<IPlaybackControl>(fList.get()); }
  int32_t GetPlaybackControlCount(int32_t) { return 1; }
  TRef<TDeckList> fList;
};

// What the router reads, without the keep-alive polls (one per pass of the
// connect thread, which any wake-up may add, so one may arrive between or
// after the frames a test waits for).
std::string ReadFrames(TFakeTcpDevice& iRouter, size_t iCount) {
  const std::string poll = SASFrame(SAS_GET_DEVSTATUS, "");
  std::string raw;
  auto clean = [&](bool& oPartial) {
    std::string out;
    oPartial = false;
    for (size_t i = 0; i < raw.size();) {
      if (raw.compare(i, poll.size(), poll) == 0) {
        i += poll.size();
        continue;
      }
      const size_t rest = raw.size() - i;
      if (rest < poll.size() && raw.compare(i, rest, poll, 0, rest) == 0) {
        oPartial = true;  // maybe a poll still coming
        break;
      }
      out += raw[i++];
    }
    return out;
  };
  bool partial = false;
  for (int round = 0; round < 200; ++round) {
    const std::string now = clean(partial);
    if (now.size() >= iCount && !partial) return Hex(now);
    const std::string more = iRouter.Read(1, now.size() >= iCount ? 1 : 20);
    if (more.empty() && now.size() >= iCount) return Hex(now);
    if (more.empty()) break;
    raw += more;
  }
  return Hex(clean(partial));
}

class SASRemoteTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (fEngine) fRemotes.Instance()->GetClients()->Remove(TRef<IInterface>(static_cast<IEngine*>(fEngine.get())));
    fRemote = nullptr;
    fEngine = nullptr;
    fRemotes.Stop();
  }
  void StartWithEngine(const std::string& iRemoteConfig = {}, std::vector<TModuleMaker> iModules = {}) {
    if (!iRemoteConfig.empty()) fRemotes.WriteConfig("remote", iRemoteConfig);
    iModules.push_back(ModuleOf<TSASModule>());
    fRemotes.Start(iModules);
    fEngine = MakeRef<TDeckEngine>(fRemotes.Data());
    fRemotes.Instance()->GetClients()->Add(TRef<IInterface>(static_cast<IEngine*>(fEngine.get())));
  }
  // A capture remote with players 1 (source "CD1", both options) and 2
  // ("CD2", no pause), activated, and "CD1" on fader 3, "CD2" on fader 4.
  TCaptureSAS& Capture() {
    fRemote = CreateObject<TCaptureSAS>(fRemotes.Data());
    fRemote->SetPlayerSourceName(0, 0, "CD1");
    fRemote->SetPlayerSourceName(0, 1, "CD2");
    fRemote->SetPlayerOptions(0, 1, {spoPFL});
    fRemote->SetGPIOnCommand(1, "AUTOMATION 1 ON");
    fRemote->SetGPIOffCommand(1, "AUTOMATION 1 OFF");
    fRemote->SetActive(true);
    fRemote->ProcessInput(Frame(SAS_SOURCE_SELECTED, "43 44 31 20 20 20 20 20 03") +
                          Frame(SAS_SOURCE_SELECTED, "43 44 32 20 20 20 20 20 04"));
    fRemote->TakeSent();
    return *fRemote;
  }
  // A test's virtual clock outlives the instance's threads that read it.
  std::optional<TVirtualClockScope> fClock;
  TRemoteInstance fRemotes;
  TRef<TDeckEngine> fEngine;
  TRef<TCaptureSAS> fRemote;
};

TEST(SASFrameTest, FramesAndChecksumsAreTheRoutersBytes) {
  struct TCase {
    uint8_t Command;
    const char* Payload;
    const char* Frame;
  } cases[] = {
      {SAS_GET_DEVSTATUS, "", "02 01 01 FF"},
      {SAS_RESET, "", "02 01 72 8E"},
      {SAS_SELECT_SOURCE, "4D 49 43 31 20 20 20 20", "02 09 07 4D 49 43 31 20 20 20 20 6F"},
      {SAS_SET_GPI, "00 01", "02 03 21 00 01 DE"},
      {SAS_SET_FADER_LEVEL, "03 F6 03 E8", "02 05 0E 03 F6 03 E8 0E"},
      {SAS_GET_FADER_LEVEL, "03", "02 02 1E 03 DF"},
      {SAS_SET_PRELISTEN1_ON, "03", "02 02 16 03 E7"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Hex(Frame(c.Command, c.Payload)), c.Frame) << int(c.Command);
  EXPECT_THROW(SASFrame(1, std::string(255, 'x')), ERangeError);
  EXPECT_EQ(SASFrame(1, std::string(254, 'x')).size(), 258u);
}

TEST(SASFrameTest, TheReaderFindsFramesWhateverTheBlocks) {
  const std::string a = Frame(SAS_FADERSTATUS, "03 02"), b = Frame(SAS_GPI_EVENT, "00 01");
  std::string bad = a;
  bad[3] = char(bad[3] + 1);
  struct TCase {
    const char* Name;
    std::vector<std::string> Blocks;
    std::vector<std::string> Frames;  // "command:payload:ok"
  } cases[] = {
      {"one frame", {a}, {"4:03 02:1"}},
      {"split in the payload", {a.substr(0, 4), a.substr(4)}, {"4:03 02:1"}},
      {"split after STX", {a.substr(0, 1), a.substr(1)}, {"4:03 02:1"}},
      {"byte by byte", {a.substr(0, 1), a.substr(1, 1), a.substr(2, 1), a.substr(3, 1), a.substr(4, 1), a.substr(5)},
       {"4:03 02:1"}},
      {"two in one block", {a + b}, {"4:03 02:1", "34:00 01:1"}},
      {"ACK, NAK and noise first", {"\x06\x15xyz" + a}, {"4:03 02:1"}},
      {"a changed byte fails the checksum", {bad + b}, {"4:04 02:0", "34:00 01:1"}},
      {"LEN 0 is no frame", {std::string("\x02\x00", 2) + a}, {"4:03 02:1"}},
      {"a stray STX before a frame split over blocks", {"\x02", a.substr(0, 4), a.substr(4)}, {"4:03 02:1"}},
      {"a stray STX and LEN over two frames", {"\x02\x09", a, b}, {"4:03 02:1", "34:00 01:1"}},
  };
  for (const TCase& c : cases) {
    TSASFrameReader reader;
    std::vector<std::string> frames;
    for (const std::string& block : c.Blocks)
      reader.Add(block, [&](const TSASFrame& f) {
        frames.push_back(std::to_string(f.Command) + ":" + Hex(f.Payload) + ":" + (f.ChecksumOK ? "1" : "0"));
      });
    EXPECT_EQ(frames, c.Frames) << c.Name;
    EXPECT_EQ(reader.Pending(), 0u) << c.Name;
  }
  // What waits is never more than one frame.
  TSASFrameReader reader;
  for (int i = 0; i < 1000; ++i) {
    reader.Add(std::string("\x02\xFF") + std::string(100, 'x'), [](const TSASFrame&) {});
    EXPECT_LE(reader.Pending(), 258u + 102u);
  }
}

TEST_F(SASRemoteTest, OperationsSendTheirFramesAndUnknownSourcesSendNothing) {
  StartWithEngine();
  TCaptureSAS& sas = Capture();
  EXPECT_EQ(sas.GetFader("cd1"), 3);
  EXPECT_EQ(sas.GetFader("MIC1"), 0);
  sas.SetFaderLevel("CD1", -10, 1000);
  EXPECT_EQ(sas.TakeSent(), (std::vector<std::string>{"02 05 0E 03 F6 03 E8 0E", "02 02 1E 03 DF"}));
  sas.SetGPI(1, 1);
  EXPECT_EQ(sas.TakeSent(), (std::vector<std::string>{"02 03 21 00 01 DE"}));
  sas.SetFaderInputGain("CD2", -128);
  EXPECT_EQ(sas.TakeSent(), (std::vector<std::string>{"02 03 0B 04 80 71", "02 02 2B 04 D1"}));
  sas.SetFaderStart("CD1", 1);
  sas.SetPrelisten1Off("CD1");
  EXPECT_EQ(sas.TakeSent(), (std::vector<std::string>{"02 03 2D 03 01 CF", "02 02 17 03 E6"}));
  // A GPI numbered 0 would go out as the byte $FF: refused.
  EXPECT_THROW(sas.SetGPI(0, 1), ERangeError);
  try {
    sas.SetPrelisten1On("MIC1");
    FAIL();
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "SAS: Unknown source: \"MIC1\"");
  }
  EXPECT_TRUE(sas.TakeSent().empty());
}

// Decks belong to their playlist: once it has gone (the engine ended), a
// remote still bound to them stops without touching them, and a fader that
// opens starts nothing.
TEST_F(SASRemoteTest, DecksThatWentWithTheirPlaylistAreNotTouchedByTheRemote) {
  StartWithEngine();
  TCaptureSAS& sas = Capture();
  TWeakRef<IPlaybackControl> list(TRef<IPlaybackControl>(fEngine->fList.get()));
  fEngine->fList = nullptr;
  ASSERT_TRUE(list.Expired());
  sas.ProcessInput(Frame(SAS_FADERSTATUS, "03 02"));
  EXPECT_EQ(sas.TakeSent(), (std::vector<std::string>{"06"}));
  sas.SetActive(false);
  EXPECT_FALSE(sas.GetActive());
}

TEST_F(SASRemoteTest, ReceivedFramesAreAcknowledgedAndAnOpenedFaderStartsItsPlayer) {
  StartWithEngine();
  TCaptureSAS& sas = Capture();
  TCollector messages(fRemotes.Data(), TRef<IObservable>(fRemote.get()));
  // Fader 3 (CD1, player 1) opens and closes; fader 4 (CD2, player 2, no pause) too.
  sas.ProcessInput(Frame(SAS_FADERSTATUS, "03 02") + Frame(SAS_FADERSTATUS, "03 01").substr(0, 3));
  EXPECT_EQ(fEngine->fList->Commands(), (std::vector<std::string>{"1 Start"}));
  sas.ProcessInput(Frame(SAS_FADERSTATUS, "03 01").substr(3));
  sas.ProcessInput(Frame(SAS_FADERSTATUS, "04 02") + Frame(SAS_FADERSTATUS, "04 00"));
  // Between two closed values nothing starts or stops; $FF and fader 0 change nothing.
  sas.ProcessInput(Frame(SAS_FADERSTATUS, "04 03") + Frame(SAS_FADERSTATUS, "03 FF") + Frame(SAS_FADERSTATUS, "00 02"));
  EXPECT_EQ(fEngine->fList->Commands(), (std::vector<std::string>{"1 Start", "1 Stop", "2 Start", "2 Stop"}));
  EXPECT_EQ(sas.TakeSent(), std::vector<std::string>(7, "06"));
  // A bad checksum: NAK only.
  std::string bad = Frame(SAS_FADERSTATUS, "03 02");
  bad[4] = 0x03;
  sas.ProcessInput(bad);
  EXPECT_EQ(sas.TakeSent(), (std::vector<std::string>{"15"}));
  EXPECT_EQ(fEngine->fList->Commands().size(), 4u);
  // GPI byte 0 is GPI 1; 64 and beyond are ignored.
  sas.ProcessInput(Frame(SAS_GPI_EVENT, "00 01") + Frame(SAS_GPI_EVENT, "00 00") + Frame(SAS_GPI_EVENT, "40 01"));
  auto issuedCommands = [&] {
    std::vector<std::string> issued;
    for (const auto& m : messages.Log().Messages())
      if (m->GetMessageType() == "REMOTE_COMMAND") issued.push_back(m->GetData(0).AsString());
    return issued;
  };
  WaitUntil([&] { return issuedCommands().size() >= 2; });
  const std::vector<std::string> issued = issuedCommands();
  EXPECT_EQ(issued, (std::vector<std::string>{"AUTOMATION 1 ON", "AUTOMATION 1 OFF"}));
  const std::vector<std::string> types = messages.Types({"SAS_COMMAND", "SAS_FADERSTATUS", "CHANGE"});
  const std::vector<std::string> expected{"SAS_GPI_ON", "REMOTE_COMMAND", "SAS_GPI_OFF", "REMOTE_COMMAND"};
  EXPECT_EQ(types, expected);
  // A source deselected leaves the table; its name then has no fader.
  sas.ProcessInput(Frame(SAS_SOURCE_DESELECTED, "03"));
  EXPECT_EQ(sas.GetFader("CD1"), 0);
  EXPECT_THROW(sas.FetchFaderStatus("CD1"), EMessage);
}

TEST_F(SASRemoteTest, ASerialRouterOnAPseudoTerminalIsSetUpAndStartsPlayers) {
  TPseudoTerminal line;
  fRemotes.WriteConfig("serial", "[COM3]\r\nDevice=" + line.Path() + "\r\n");
  StartWithEngine(
      "[Remote0]\r\nType=SerialSAS\r\nPort=COM3\r\nPlayer_0_0_SourceName=CD1\r\nOtherSource0=MIC1\r\n"
      "GPI_2_On=CARTWALL 1 START\r\n");
  TRef<IRemote> remote = fRemotes.Remotes()->GetItem(0);
  ASSERT_TRUE(Supports<ISerialSASRemote>(remote));
  EXPECT_EQ(remote->GetCaption(), "SAS");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remote->GetActive());
  // Reset, then the sources in sorted order.
  const std::string setup = Hex(Frame(SAS_RESET, "") + SASFrame(SAS_SELECT_SOURCE, "CD1     ") +
                                SASFrame(SAS_SELECT_SOURCE, "MIC1    "));
  EXPECT_EQ(Hex(line.Read(Bytes(setup).size())), setup);
  // The router answers: CD1 on fader 3 (split over two writes), then the fader opens.
  const std::string selected = Frame(SAS_SOURCE_SELECTED, "43 44 31 20 20 20 20 20 03");
  line.Write(selected.substr(0, 5));
  line.Write(selected.substr(5));
  EXPECT_EQ(Hex(line.Read(1 + 5 + 5)), "06 02 02 1E 03 DF 02 02 2B 03 D2");
  TExecuteLog executed(fRemotes.Data());
  line.Write(Frame(SAS_FADERSTATUS, "03 02") + Frame(SAS_GPI_EVENT, "01 01"));
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"CARTWALL 1 START"}));
  EXPECT_EQ(Hex(line.Read(2)), "06 06");
  EXPECT_EQ(fEngine->fList->Commands(), (std::vector<std::string>{"1 Start"}));
  fRemotes.Remotes()->SetActive(false);
  EXPECT_EQ(Hex(line.Read(4)), "02 01 72 8E");
}

TEST_F(SASRemoteTest, ATCPRouterThatGoesAwayIsConnectedAgainAfterTheDelay) {
  TVirtualClockScope& clock = fClock.emplace();
  TFakeTcpDevice router;
  StartWithEngine("[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" + std::to_string(router.Port()) +
                  "\r\nPlayer_0_1_SourceName=CD2\r\n");
  TRef<TIPSASRemote> remote(dynamic_cast<TIPSASRemote*>(fRemotes.Remotes()->GetItem(0).get()));
  ASSERT_TRUE(remote);
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(router.Accept());
  const std::string setup = Hex(Frame(SAS_RESET, "") + SASFrame(SAS_SELECT_SOURCE, "CD2     "));
  EXPECT_EQ(ReadFrames(router, Bytes(setup).size()), setup);
  router.Write(Frame(SAS_SOURCE_SELECTED, "43 44 32 20 20 20 20 20 07") + Frame(SAS_FADERSTATUS, "07 02"));
  EXPECT_EQ(ReadFrames(router, 11 + 1), "06 02 02 1E 07 DB 02 02 2B 07 CE 06");
  // The acknowledgement goes out before the fader's player starts.
  WaitUntil([&] { return !fEngine->fList->Commands().empty(); });
  EXPECT_EQ(fEngine->fList->Commands(), (std::vector<std::string>{"2 Start"}));

  // The router is switched off: the connection drops and nobody listens.
  router.Drop();
  router.StopListening();
  ASSERT_TRUE(clock->WaitIdle());
  WaitUntil([&] { return !remote->IsConnected(); });
  EXPECT_FALSE(remote->IsConnected());
  EXPECT_THROW(remote->SetGPI(1, 1), EMessage);
  const uint64_t failures = remote->Link()->FailureCount();
  // Back on the same port: no attempt before the delay has passed.
  router.Listen(router.Port());
  ASSERT_TRUE(clock->WaitIdle());
  clock->Advance(TcpRemoteRetryDelay - 1);
  EXPECT_FALSE(router.ConnectionWaiting());
  EXPECT_EQ(remote->Link()->FailureCount(), failures);
  clock->Advance(1);
  ASSERT_TRUE(router.Accept());
  EXPECT_EQ(ReadFrames(router, Bytes(setup).size()), setup);
  // Commands go on over the new connection.
  router.Write(Frame(SAS_SOURCE_SELECTED, "43 44 32 20 20 20 20 20 07"));
  EXPECT_EQ(ReadFrames(router, 11).size(), 32u);
  remote->SetGPI(2, 0);
  EXPECT_EQ(ReadFrames(router, 6), "02 03 21 01 00 DE");
  EXPECT_EQ(remote->Link()->ConnectCount(), 2u);
  fRemotes.Remotes()->SetActive(false);
}

TEST_F(SASRemoteTest, ATCPRouterIsResetWhenTheRemoteStops) {
  TFakeTcpDevice router;
  StartWithEngine("[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" + std::to_string(router.Port()) +
                  "\r\nPlayer_0_1_SourceName=CD2\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(router.Accept());
  const std::string setup = Hex(Frame(SAS_RESET, "") + SASFrame(SAS_SELECT_SOURCE, "CD2     "));
  EXPECT_EQ(ReadFrames(router, Bytes(setup).size()), setup);
  fRemotes.Remotes()->SetActive(false);
  EXPECT_EQ(ReadFrames(router, 4), "02 01 72 8E");
}

// Stray start bytes before a GPI frame: the frame is taken and acknowledged,
// and the noise is neither acknowledged nor refused.
TEST_F(SASRemoteTest, AStrayStartByteCostsTheRouterNoFrame) {
  TFakeTcpDevice router;
  StartWithEngine("[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" + std::to_string(router.Port()) +
                  "\r\nGPI_1_On=ONE\r\nGPI_2_On=TWO\r\n");
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(router.Accept());
  const std::string setup = Hex(Frame(SAS_RESET, ""));
  ASSERT_EQ(ReadFrames(router, Bytes(setup).size()), setup);
  TExecuteLog executed(fRemotes.Data());
  const std::string noises[] = {Bytes("02 00 02 00 02"), Bytes("02 C8 15"), Bytes("02 03 02")};
  std::vector<std::string> expected;
  for (const std::string& noise : noises) {
    const bool first = expected.size() % 2 == 0;
    expected.push_back(first ? "ONE" : "TWO");
    router.Write(noise + Frame(SAS_GPI_EVENT, first ? "00 01" : "01 01"));
    EXPECT_EQ(executed.Wait(expected.size()), expected) << Hex(noise);
    EXPECT_EQ(ReadFrames(router, 1), "06") << Hex(noise);
  }
  // A frame that does not check out, with nothing inside it, is still refused.
  router.Write(Bytes("02 03 21 00 01 00"));
  EXPECT_EQ(ReadFrames(router, 1), "15");
  fRemotes.Remotes()->SetActive(false);
}

// With the recorder open, the router is asked every 100 ms for the level and
// the manual level of the voice-track player's fader, and their sum sets the
// player's volume; the asking ends with voice tracking.
TEST_F(SASRemoteTest, TheVoiceTrackFaderIsPolledForItsLevelsWhileTheRecorderIsOpen) {
  TVirtualClockScope& clock = fClock.emplace();
  TFakeTcpDevice router;
  StartWithEngine("[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" + std::to_string(router.Port()) +
                      "\r\nVTPlayerASource=VTA\r\n",
                  {[](const TRef<IInstanceData>& iInstance) {
                    // The program's audio module registers the recorder's encoder settings.
                    RegisterBassFileEncoderSettings(iInstance->GetFactory());
                    return TRef<IModule>(CreateObject<TVTModule>(iInstance));
                  }});
  TRef<IVTModule> vt = FindModule<IVTModule>(fRemotes.Data(), false);
  ASSERT_TRUE(vt);
  TRef<TIPSASRemote> remote(dynamic_cast<TIPSASRemote*>(fRemotes.Remotes()->GetItem(0).get()));
  ASSERT_TRUE(remote);
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(router.Accept());
  const std::string setup = Hex(Frame(SAS_RESET, "") + SASFrame(SAS_SELECT_SOURCE, "VTA     "));
  ASSERT_EQ(ReadFrames(router, Bytes(setup).size()), setup);
  router.Write(Frame(SAS_SOURCE_SELECTED, "56 54 41 20 20 20 20 20 05"));
  ASSERT_EQ(ReadFrames(router, 11), "06 " + Hex(Frame(SAS_GET_FADER_LEVEL, "05") + Frame(SAS_GET_FADER_INPUT_GAIN, "05")));
  ASSERT_TRUE(WaitUntil([&] { return remote->GetFader("VTA") == 5; }));
  TExecuteLog executed(fRemotes.Data());
  const std::string poll = Hex(Frame(SAS_GET_FADER_LEVEL, "05") + Frame(SAS_GET_FADER_LEVEL_MANUAL, "05"));
  vt->VTStarted();
  EXPECT_EQ(ReadFrames(router, 10), poll);
  ASSERT_TRUE(clock->WaitIdle());
  clock->Advance(100);
  EXPECT_EQ(ReadFrames(router, 10), poll) << "100 ms later";
  router.Write(Frame(SAS_FADER_LEVEL, "05 F6") + Frame(SAS_FADER_LEVEL_MANUAL, "05 03"));
  // Each answer changes the sum: level -10 with manual 0, then with manual 3.
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"VT PLAYER A VOLUME -10", "VT PLAYER A VOLUME -7"}));
  EXPECT_EQ(ReadFrames(router, 2), "06 06");
  // Stopped: the poll due next finds voice tracking over and asks no more.
  vt->VTStopped();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock->WaitIdle());
    clock->Advance(100);
  }
  ASSERT_TRUE(clock->WaitIdle());
  remote->SetGPI(1, 1);
  EXPECT_EQ(ReadFrames(router, 6), Hex(Frame(SAS_SET_GPI, "00 01")));
  fRemotes.Remotes()->SetActive(false);
}

// A router that takes the connection and then drops it: the remote says so
// on the Remote Control page until it is connected again.  The page's copy of
// the remote runs no threads of its own.
TEST_F(SASRemoteTest, ARouterThatDropsTheConnectionShowsTheRemoteFailedOnItsPage) {
  TVirtualClockScope& clock = fClock.emplace();
  TFakeTcpDevice router;
  StartWithEngine("[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" + std::to_string(router.Port()) + "\r\n");
  TRef<TIPSASRemote> remote(dynamic_cast<TIPSASRemote*>(fRemotes.Remotes()->GetItem(0).get()));
  ASSERT_TRUE(remote);
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(router.Accept());
  ASSERT_EQ(ReadFrames(router, 4), "02 01 72 8E");
  ASSERT_TRUE(WaitUntil([&] { return remote->Link()->IsConnected(); }));
  EXPECT_EQ(remote->GetFailure(), "");
  TConfigPageFormAdapter adapter(FormClassOf<TRemotesConfigPageForm>(), &TRemotesConfigPageForm::GetPath);
  std::unique_ptr<TBaseConfigPageForm> pageForm(adapter.CreateForm(nullptr, fRemotes.Data(), true));
  auto* page = dynamic_cast<TRemotesConfigPageForm*>(pageForm.get());
  ASSERT_NE(page, nullptr);
  auto* copy = dynamic_cast<TIPSASRemote*>(page->GetConfigObjectList()->GetListItem(0).get());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, remote.get());
  EXPECT_FALSE(copy->Link()->IsStarted()) << "a copy connects nowhere";
  EXPECT_TRUE(remote->Link()->IsStarted());
  ASSERT_TRUE(ProcessEventsUntil([&] { return page->GetTreeView()->Model().rowCount() == 1; }));
  auto shown = [&] {
    QAbstractItemModel* model = page->GetTreeView()->model();
    return model->data(model->index(0, 0)).toString().toStdString();
  };
  EXPECT_EQ(shown().find("failed"), std::string::npos) << shown();

  // Closed with the keep-alive poll unread, the connection is reset.
  router.Drop();
  ASSERT_TRUE(WaitUntil([&] { return !remote->GetFailure().empty(); }));
  const std::string failure = remote->GetFailure();
  EXPECT_TRUE(failure == "The connection was closed by the other side." ||
              failure == "The connection was lost: Connection reset by peer")
      << failure;
  EXPECT_NE(shown().find("(failed: " + failure + ")"), std::string::npos) << shown();
  EXPECT_TRUE(remote->GetActive());
  // Connected again after the delay: no longer failed.
  ASSERT_TRUE(clock->WaitIdle());
  clock->Advance(TcpRemoteRetryDelay);
  ASSERT_TRUE(router.Accept());
  ASSERT_TRUE(WaitUntil([&] { return remote->GetFailure().empty(); }));
  EXPECT_EQ(shown().find("failed"), std::string::npos) << shown();
  fRemotes.Remotes()->SetActive(false);
}

TEST_F(SASRemoteTest, ARefusedConnectionIsTriedAgainOnlyAfterTheDelay) {
  TVirtualClockScope& clock = fClock.emplace();
  const int port = FreeLoopbackPort();
  StartWithEngine("[Remote0]\r\nType=IPSAS\r\nHost=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n");
  TRef<TIPSASRemote> remote(dynamic_cast<TIPSASRemote*>(fRemotes.Remotes()->GetItem(0).get()));
  fRemotes.Remotes()->SetActive(true);
  // The first attempt follows the activation at once.
  for (int i = 0; i < 4000 && remote->Link()->FailureCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(clock->WaitIdle());
  EXPECT_EQ(remote->Link()->FailureCount(), 1u);
  EXPECT_EQ(remote->GetFailure().rfind("Cannot connect to 127.0.0.1:" + std::to_string(port), 0), 0u)
      << remote->GetFailure();
  clock->Advance(TcpRemoteRetryDelay - 1);
  EXPECT_EQ(remote->Link()->FailureCount(), 1u);
  clock->Advance(1);
  EXPECT_EQ(remote->Link()->FailureCount(), 2u);
  TFakeTcpDevice router(port);
  clock->Advance(TcpRemoteRetryDelay);
  ASSERT_TRUE(router.Accept());
  EXPECT_EQ(ReadFrames(router, 4), "02 01 72 8E");
  size_t errors = 0;
  for (const std::string& l : fRemotes.Log())
    if (l.rfind("SAS: Cannot connect to 127.0.0.1:" + std::to_string(port), 0) == 0) ++errors;
  EXPECT_EQ(errors, 2u);
  fRemotes.Remotes()->SetActive(false);
}

}  // namespace
}  // namespace tessaron::test

namespace tessaron::test {
namespace {

// Random bytes from the device side, a few hundred thousand of them: no
// failure, and what waits for its frame's end stays within one frame.
TEST_F(SASRemoteTest, RandomBytesFromTheRouterKeepTheBufferBounded) {
  StartWithEngine();
  TCaptureSAS& sas = Capture();
  uint32_t seed = 12345;
  size_t most = 0;
  for (int block = 0; block < 2000; ++block) {
    std::string bytes(size_t(seed % 300 + 1), '\0');
    for (char& c : bytes) {
      seed = seed * 1664525u + 1013904223u;
      c = char(seed >> 24);
    }
    // Every block also renames a fader: the source table keeps one name per fader.
    sas.ProcessInput(bytes + SASFrame(SAS_SOURCE_SELECTED, ("N" + std::to_string(block) + "       ").substr(0, 8) + char(block % 255 + 1)));
    most = std::max(most, sas.PendingInput());
    EXPECT_LE(sas.SourceCount(), 255u);
    sas.TakeSent();
  }
  EXPECT_LE(most, 258u);
}

}  // namespace
}  // namespace tessaron::test
