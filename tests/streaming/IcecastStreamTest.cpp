// The encoder device streaming to Debian's icecast2 on loopback: what a
// listener hears, what the server shows, and how the connection lives
// through a server that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "interfaces/Logger.h"
#include "streaming/StreamingTestSupport.h"
#include "support/Sanitizers.h"

namespace tessaron::test {
namespace {

class IcecastStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TIcecastServer::Available()) return;
    gServer = new TIcecastServer();
    if (!gServer->Start()) {
      delete gServer;
      gServer = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete gServer;
    gServer = nullptr;
  }
  void SetUp() override {
    if (!gServer) GTEST_SKIP() << "icecast2 is not available";
    fStreaming.Start();
  }

  TRef<TIcecastEncoderConnection> AddIcecast(const std::string& iMount, const std::string& iPassword = kIcecastSourcePassword) {
    TRef<TIcecastEncoderConnection> c = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
    c->SetHostname("127.0.0.1");
    c->SetPort(gServer->Port());
    c->SetPassword(iPassword);
    c->SetMount(iMount);
    c->SetConnectDelay(1);
    c->SetReconnectDelay(1);
    c->SetFetchListenersInterval(1);
    fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
    return c;
  }
  std::vector<std::string> Log(TLogCategory iCategory) { return fStreaming.Audio().Log(iCategory); }
  static int CountOf(const std::vector<std::string>& iLines, const std::string& iText) {
    int n = 0;
    for (const std::string& line : iLines)
      if (line.find(iText) != std::string::npos) ++n;
    return n;
  }

  static inline TIcecastServer* gServer = nullptr;
  TStreamingInstance fStreaming;
};

TEST_F(IcecastStreamTest, AnItemOnTheEncoderReachesTheMountAsItsToneWithTitleAndListeners) {
  const std::string tone = fStreaming.Tone("tone.wav", 30, 440);
  TRef<TIcecastEncoderConnection> c = AddIcecast("tone");  // no leading slash
  EXPECT_EQ(c->GetServer(), "127.0.0.1:" + std::to_string(gServer->Port()) + "/tone");
  TRef<IAudioSource> source = fStreaming.Play(tone, 30, "Artist Ä", "Song & Title");
  fStreaming.Encoder()->Connect(false);
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; })) << ::testing::PrintToString(Log(lcError));

  // A listener reads the mount: MP3 frames that decode back to the tone.
  const std::string body = TIcecastServer::Fetch(gServer->URL("/tone"), "", "", 96000, 15000);
  ASSERT_GT(body.size(), 48000u);
  EXPECT_GT(CountMP3Frames(body), 10);
  const std::string mp3 = (fStreaming.Dir() / "heard.mp3").string();
  std::ofstream(mp3, std::ios::binary) << body;
  EXPECT_NEAR(DominantFrequency(mp3), 440.0, 10.0);

  // The server lists the mount with the connection's headers.
  const std::string mounts = gServer->Admin("/admin/listmounts");
  EXPECT_NE(mounts.find("/tone"), std::string::npos) << mounts;

  // An item start on air sets the title from "%a - %b".
  fStreaming.Inst()->SetOnAir(true);
  fStreaming.Inst()->GetLogger()->StartLog(source->GetItem(), 0, "id-1");
  EXPECT_TRUE(WaitFor([&] {
    return gServer->Get("/status-json.xsl", "", "").find("Artist \\u00c4 - Song & Title") != std::string::npos ||
           gServer->Get("/status-json.xsl", "", "").find("Artist Ä - Song & Title") != std::string::npos;
  })) << gServer->Get("/status-json.xsl", "", "") << ::testing::PrintToString(Log(lcWarning));

  // The listener count follows a connected client.
  std::atomic<bool> listening{true};
  std::thread listener([&] {
    TIcecastServer::Fetch(gServer->URL("/tone"), "", "", 0, 20000, nullptr, [&] { return listening.load(); });
  });
  EXPECT_TRUE(WaitFor([&] { return c->GetListeners() == 1; }));
  EXPECT_EQ(fStreaming.Encoder()->GetListeners(), 1);
  listening = false;
  listener.join();
  EXPECT_TRUE(WaitFor([&] { return c->GetListeners() == 0; }));
  fStreaming.Encoder()->Disconnect();
  EXPECT_EQ(c->GetState(), ecsDisconnected);
}

// Threads of the process and the memory it uses in kB.
std::pair<int, int64_t> ThreadsAndMemory() { return {ThreadCount(), MemoryInUseKilobytes()}; }

TEST_F(IcecastStreamTest, ARestartedServerCarriesTheMountAgainWithoutGrowth) {
  TIcecastServer own;
  ASSERT_TRUE(own.Start());
  const std::string tone = fStreaming.Tone("tone.wav", 120, 330);
  TRef<IAudioSource> source = fStreaming.Play(tone, 120);
  TRef<TIcecastEncoderConnection> c = AddIcecast("/restart");
  c->SetPort(own.Port());
  fStreaming.Encoder()->Connect(false);
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; }));
  std::pair<int, int64_t> before;
  for (int round = 0; round < 20; ++round) {
    own.Stop();
    ASSERT_TRUE(WaitFor([&] { return c->GetState() != ecsConnected; })) << round;
    ASSERT_TRUE(own.Start(own.Port())) << round;
    ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; })) << round;
    // The first rounds settle the allocator and the library's pools.
    if (round == 2) before = ThreadsAndMemory();
  }
  const auto after = ThreadsAndMemory();
  EXPECT_LE(after.first, before.first);
  EXPECT_LT(after.second - before.second, 16 * 1024) << before.second << " kB before, " << after.second << " after";
  const std::string body = TIcecastServer::Fetch(own.URL("/restart"), "", "", 48000, 15000);
  EXPECT_GT(CountMP3Frames(body), 10);
  EXPECT_GE(CountOf(Log(lcError), "Lost encoder connection"), 20);
  fStreaming.Encoder()->Disconnect();
}

TEST_F(IcecastStreamTest, RefusedAndStalledConnectionsRetryWithoutDisturbingTheStreamOnAir) {
  const std::string tone = fStreaming.Tone("tone.wav", 60, 550);
  TRef<IAudioSource> source = fStreaming.Play(tone, 60);
  TRef<TIcecastEncoderConnection> onAir = AddIcecast("/onair");
  TRef<TIcecastEncoderConnection> wrongPassword = AddIcecast("/other", "wrong");
  TRef<TIcecastEncoderConnection> inUse = AddIcecast("/onair");
  TIcecastServer stalled;
  ASSERT_TRUE(stalled.Start());
  stalled.Freeze();
  TRef<TIcecastEncoderConnection> stalling = AddIcecast("/stalled");
  stalling->SetPort(stalled.Port());
  fStreaming.Encoder()->Connect(false);
  ASSERT_TRUE(WaitFor([&] { return onAir->GetState() == ecsConnected || inUse->GetState() == ecsConnected; }));
  TRef<TIcecastEncoderConnection> first = onAir->GetState() == ecsConnected ? onAir : inUse;
  TRef<TIcecastEncoderConnection> second = first == onAir ? inUse : onAir;
  const uint64_t delivered = fStreaming.EncoderObject()->Feed()->DeliveredFrames();
  // Each refusal is reported once, however often it is retried.
  ASSERT_TRUE(WaitFor([&] { return CountOf(Log(lcError), "Error connecting to streaming server") >= 2; }, 20000))
      << ::testing::PrintToString(Log(lcError));
  EXPECT_EQ(wrongPassword->GetState(), ecsConnecting);
  EXPECT_EQ(second->GetState(), ecsConnecting);
  EXPECT_EQ(stalling->GetState(), ecsConnecting);
  // The stream on air goes on: a listener hears it while the others fail.
  const std::string body = TIcecastServer::Fetch(gServer->URL("/onair"), "", "", 48000, 15000);
  EXPECT_GT(CountMP3Frames(body), 10);
  const std::string mp3 = (fStreaming.Dir() / "onair.mp3").string();
  std::ofstream(mp3, std::ios::binary) << body;
  EXPECT_NEAR(DominantFrequency(mp3), 550.0, 12.0);
  EXPECT_EQ(first->GetState(), ecsConnected);
  // The mix was never held up: nothing of it was dropped at the feed.
  EXPECT_GT(fStreaming.EncoderObject()->Feed()->DeliveredFrames(), delivered);
  EXPECT_EQ(fStreaming.EncoderObject()->Feed()->DroppedFrames(), 0u);
  stalled.Thaw();
  fStreaming.Encoder()->Disconnect();
}

}  // namespace
}  // namespace tessaron::test
