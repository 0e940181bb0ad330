// The encoder device streaming to Debian's icecast2 on loopback: what a
// listener hears, what the server shows, and how the connection lives
// through a server that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "interfaces/Logger.h"
#include "streaming/OggTestSupport.h"
#include "streaming/StreamingTestSupport.h"
#include "support/Sanitizers.h"
#include "support/TestSupport.h"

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
    ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; }))
        << round << " " << int(c->GetState()) << ::testing::PrintToString(Log(lcError))
        << ::testing::PrintToString(Log(lcInfo));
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

// A listener's read, with the real time since its request at which the
// body had grown to each length.
struct TTimedBody {
  std::string Body;
  std::vector<std::pair<size_t, double>> Arrivals;  // body length, seconds
  // Seconds from the request until the body held iBytes; -1 when it never did.
  double SecondsUntil(size_t iBytes) const {
    for (const auto& [length, seconds] : Arrivals)
      if (length >= iBytes) return seconds;
    return -1;
  }
};

TTimedBody FetchTimed(const std::string& iURL, long iTimeoutMs) {
  struct TState {
    TTimedBody Result;
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
  } state;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, iURL.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, iTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* iData, size_t iSize, size_t iCount, void* iUser) {
    auto* s = static_cast<TState*>(iUser);
    s->Result.Body.append(iData, iSize * iCount);
    s->Result.Arrivals.emplace_back(
        s->Result.Body.size(), std::chrono::duration<double>(std::chrono::steady_clock::now() - s->Started).count());
    return iSize * iCount;
  });
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return std::move(state.Result);
}

TEST_F(IcecastStreamTest, AListenerOfAFreshOpusMountHearsItAtOnceAndWithoutAGap) {
  const std::string tone = fStreaming.Tone("tone.wav", 120, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 120);
  TRef<TIcecastEncoderConnection> c = AddIcecast("/fresh.opus");
  c->SetAudioFormat(sfOpus);
  c->SetBitrate(64);
  fStreaming.Encoder()->Connect(false);
  // The listener comes as soon as the server lists the mount.
  ASSERT_TRUE(WaitUntil([&] { return gServer->Admin("/admin/listmounts").find("/fresh.opus") != std::string::npos; },
                        std::chrono::seconds(15)))
      << ::testing::PrintToString(Log(lcError));
  const TTimedBody heard = FetchTimed(gServer->URL("/fresh.opus"), 6000);
  const std::vector<TOggPage> pages = OggPages(heard.Body);
  ASSERT_EQ(OggListenerFault(heard.Body, "OpusHead"), "") << heard.Body.size() << " bytes";

  // The first audio page comes with the header pages, not seconds later
  // (how soon the server answers a new listener at all is its own affair).
  size_t audio = 0;
  while (audio < pages.size() && pages[audio].Granule == 0) ++audio;
  ASSERT_LT(audio, pages.size());
  const double headers = heard.SecondsUntil(pages[audio - 1].End);
  const double firstAudio = heard.SecondsUntil(pages[audio].End);
  RecordProperty("HeaderPagesMs", int(headers * 1000));
  RecordProperty("FirstAudioPageMs", int(firstAudio * 1000));
  EXPECT_LT(firstAudio - headers, 1.0) << "the first audio page came " << firstAudio << " s after the listener connected, "
                                       << headers << " s after the header pages";
  // Pages follow each other in small steps (a tenth of a second of sound each).
  for (size_t i = audio + 1; i < pages.size(); ++i)
    ASSERT_LE(pages[i].Granule - pages[i - 1].Granule, 48000 / 4) << "page " << pages[i].Sequence;

  // ffmpeg decodes what the listener got into the tone, every hundredth of
  // a second of it (no gap, no silence), for as long as the listener listened.
  const std::vector<float> samples = DecodeWithFFmpeg(heard.Body, fStreaming.Dir());
  ASSERT_GT(samples.size(), 48000u * 4) << "the listener heard " << samples.size() / 48000.0 << " s";
  EXPECT_EQ(QuietBlocks(samples, 480, 4800, 0.2), 0u);
  EXPECT_NEAR(ToneFrequency(samples, 48000, 4800), 440.0, 10.0);
  EXPECT_EQ(c->GetState(), ecsConnected);
  fStreaming.Encoder()->Disconnect();
}

TEST_F(IcecastStreamTest, EveryNewConnectionOfEachFormatReachesNewListenersFromItsFirstBytes) {
  const std::string tone = fStreaming.Tone("tone.wav", 300, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 300);
  struct TCase {
    TBassStreamingFormat Format;
    const char* Mount;
    int Connects;
  };
  // Ogg formats need their header pages at the server; half the connects
  // once came up without them (a listener got 0 bytes).
  const auto started = std::chrono::steady_clock::now();
  for (const TCase& c :
       {TCase{sfMP3, "/first.mp3", 3}, TCase{sfOggVorbis, "/first.ogg", 20}, TCase{sfOpus, "/first.opus", 3}}) {
    TIcecastServer& server = *gServer;
    TRef<TIcecastEncoderConnection> connection = AddIcecast(c.Mount);
    connection->SetAudioFormat(c.Format);
    for (int round = 0; round < c.Connects; ++round) {
      fStreaming.Encoder()->Connect(false);
      ASSERT_TRUE(WaitFor([&] { return connection->GetState() == ecsConnected; }))
          << c.Mount << " " << round << ::testing::PrintToString(Log(lcError));
      const std::string body = TIcecastServer::Fetch(server.URL(c.Mount), "", "", 12000, 8000);
      if (c.Format == sfMP3) {
        EXPECT_GT(CountMP3Frames(body), 10) << round << ": " << body.size() << " bytes";
      } else {
        const std::string fault = OggListenerFault(body, c.Format == sfOpus ? "OpusHead" : "\x01vorbis");
        ASSERT_EQ(fault, "") << c.Mount << " connect " << round;
      }
      fStreaming.Encoder()->Disconnect();
      ASSERT_EQ(connection->GetState(), ecsDisconnected);
      // The server lets the mount go before the next source logs in.
      ASSERT_TRUE(WaitFor([&] { return server.Admin("/admin/listmounts").find(c.Mount) == std::string::npos; }));
    }
    fStreaming.Encoder()->GetConnections()->Remove(
        TRef<IInterface>(static_cast<IEncoderConnection*>(connection.get())));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(180));
}

TEST_F(IcecastStreamTest, AnOpusMountReachesListenersAndStaysUpThroughSilence) {
  // Nothing plays: the programme is silent, which Opus encodes in a few
  // bytes a second (the server here drops a source after 3 s without data).
  TRef<TIcecastEncoderConnection> c = AddIcecast("/silence.opus");
  c->SetAudioFormat(sfOpus);
  fStreaming.Encoder()->Connect(false);
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; })) << ::testing::PrintToString(Log(lcError));
  ASSERT_TRUE(WaitFor([&] { return gServer->Admin("/admin/listmounts").find("/silence.opus") != std::string::npos; },
                      5000));
  // A new listener gets the stream from its header pages on.
  const std::string first = TIcecastServer::Fetch(gServer->URL("/silence.opus"), "", "", 1, 6000);
  EXPECT_EQ(first.substr(0, 4), "OggS");

  // A listener through 20 s of silence: the pages keep coming, a tenth of
  // a second of sound each, none lost, and the source was never dropped.
  const auto started = std::chrono::steady_clock::now();
  const std::string body = TIcecastServer::Fetch(gServer->URL("/silence.opus"), "", "", 0, 20000);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(19)) << "the mount ended";
  EXPECT_EQ(OggListenerFault(body, "OpusHead"), "");
  const std::vector<TOggPage> pages = OggPages(body);
  EXPECT_GE(pages.size(), 120u);
  ASSERT_GE(pages.size(), 4u);
  EXPECT_GE(pages.back().Granule - pages[2].Granule, 15 * 48000) << "the sound the listener got";
  EXPECT_EQ(c->GetState(), ecsConnected);
  EXPECT_EQ(CountOf(Log(lcError), "Lost encoder connection"), 0);

  // The server takes no titles for an Opus stream: said once, not warned
  // about at every item.
  fStreaming.Inst()->SetOnAir(true);
  for (int i = 0; i < 3; ++i) c->SetStreamTitle("Title " + std::to_string(i), true);
  EXPECT_TRUE(WaitFor([&] { return CountOf(Log(lcInfo), "takes no titles for Opus streams") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(CountOf(Log(lcInfo), "takes no titles for Opus streams"), 1);
  EXPECT_EQ(CountOf(Log(lcWarning), "Error sending title"), 0);
  fStreaming.Encoder()->Disconnect();
}

}  // namespace
}  // namespace tessaron::test
