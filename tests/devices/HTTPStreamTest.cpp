// Internet streams against a radio server on 127.0.0.1 that the test runs:
// MP3 and Ogg with ICY meta data, one connection per address for all
// listeners, reconnection when the server dies and returns, and a server
// that stalls without ever blocking the mixer; servers that stall, send
// what cannot be played or never answer: each is a lost connection (or a
// failed one) named by its cause, and the stream comes back when the server
// does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/Stream.h"
#include "app/StreamFileData.h"
#include "audio/FileEncoder.h"
#include "audio/HTTPStreamDataProvider.h"
#include "devices/DeviceTestSupport.h"
#include "devices/PulledDevice.h"
#include "framework/MessageQueue.h"
#include "model/StreamPlaylistItem.h"
#include "support/LoopbackServers.h"
#include "support/RadioServer.h"

namespace tessaron::test {
namespace {

using namespace std::chrono_literals;

// Records the provider's messages.
class TProviderWatcher {
 public:
  explicit TProviderWatcher(const TRef<IInstanceData>& iInstance)
      : fQueue(std::make_unique<TDefaultMessageQueue>(iInstance, "TProviderWatcher")) {
    fQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) {
      if (m->GetMessageType().rfind("CONNECTION_", 0) != 0) return;
      std::lock_guard g(fLock);
      fEvents.emplace_back(m->GetMessageType(), m->GetDataCount() > 0 ? m->GetData(0).AsInteger() : -1);
      fChanged.notify_all();
    });
  }
  void Watch(const TRef<IObservable>& iObject) { fQueue->BeginObserve(iObject); }
  void Unwatch(const TRef<IObservable>& iObject) { fQueue->EndObserve(iObject); }
  // Waits (real time, bounded) for an event matching iWanted.
  bool WaitFor(const std::function<bool(const std::string&, int64_t)>& iWanted, int iSeconds = 20) {
    std::unique_lock g(fLock);
    return fChanged.wait_for(g, std::chrono::seconds(iSeconds), [&] {
      for (auto& [type, value] : fEvents)
        if (iWanted(type, value)) return true;
      return false;
    });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::pair<std::string, int64_t>> fEvents;
  std::unique_ptr<TDefaultMessageQueue> fQueue;
};

// Polls iCheck (real time, bounded).
bool Eventually(const std::function<bool()>& iCheck, int iSeconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
  while (std::chrono::steady_clock::now() < until) {
    if (iCheck()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return iCheck();
}

class HTTPStreamTest : public ::testing::Test {
 protected:
  static constexpr double kSeconds = 8.0;

  void SetUp() override {
    fInstance->Init();
    alib::SetConfig(alib::CONFIG_NET_READTIMEOUT, 3000);
  }
  void TearDown() override { fInstance->Done(); }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance.get()); }

  // kSeconds of a sine encoded with our file encoder.
  std::string Encoded(TEncoderFileFormat iFormat) {
    const std::string wav = WriteFloatWav(fDir / "sine.wav", 44100, 2, uint64_t(kSeconds * 44100),
                                          [](uint64_t f, uint32_t) { return Sine(f, 440, 0.3); });
    TRef<TBassFileEncoderSettings> settings = CreateObject<TBassFileEncoderSettings>(Inst());
    settings->SetAudioFormat(iFormat);
    settings->SetBitrate(64);
    std::string name = fDir / ("radio." + TBassFileEncoderSettings::FormatExtension(iFormat));
    CreateObject<TBassFileEncoder>(Inst())->EncodeFileData(
        TRef<IFileEncoderSettings>(settings.get()),
        TRef<IFileData>(new TStreamFileData(std::make_unique<TFileStream>(wav, fomOpenRead))), name, {});
    return ReadFileBytes(name);
  }
  static uint32_t Queued(alib::Handle iStream) {
    const uint32_t n = alib::StreamPutData(iStream, nullptr, 0);
    return n == alib::NO_DATA ? 0 : n;
  }

  TAudioLibInit fLibrary;
  TTempDir fDir;
  TRef<TAudioTestInstance> fInstance{new TAudioTestInstance()};
};

TEST_F(HTTPStreamTest, TheProviderReadsTheStreamTitleOfMp3AndOgg) {
  struct TCase {
    TEncoderFileFormat Format;
    const char* ContentType;
  } cases[] = {{effMP3, "audio/mpeg"}, {effOggVorbis, "application/ogg"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ContentType);
    TRadioServer server(Encoded(c.Format), c.ContentType, kSeconds);
    TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(Inst(), server.Url("/live"));
    EXPECT_TRUE(provider->HasDynamicTitle());
    EXPECT_TRUE(Eventually([&] { return provider->GetDynamicTitle() == "Artist - Song"; }))
        << provider->GetDynamicTitle();
    const alib::Handle client = provider->GetClientStream();
    EXPECT_TRUE(Eventually([&] { return Queued(client) > 0; }));
    provider->FreeClientStream(client);
  }
}

TEST_F(HTTPStreamTest, ListenersOfOneAddressShareOneConnection) {
  TRadioServer server(Encoded(effMP3), "audio/mpeg", kSeconds);
  TRef<IBassHTTPStreamDataProvider> first = GetHTTPStreamDataProvider(Inst(), server.Url("/live"));
  TRef<IBassHTTPStreamDataProvider> second = GetHTTPStreamDataProvider(Inst(), server.Url("/live"));
  EXPECT_EQ(first.get(), second.get());
  const alib::Handle a = first->GetClientStream(), b = second->GetClientStream();
  EXPECT_TRUE(Eventually([&] { return Queued(a) > 0 && Queued(b) > 0; }));
  EXPECT_EQ(server.Connections(), 1);
  // An address that differs in letter case is another stream.
  TRef<IBassHTTPStreamDataProvider> other = GetHTTPStreamDataProvider(Inst(), server.Url("/LIVE"));
  EXPECT_NE(other.get(), first.get());
  EXPECT_EQ(server.Connections(), 2);
  first->FreeClientStream(a);
  second->FreeClientStream(b);
  // When the last listener lets go, the next one connects anew.
  first = second = other = nullptr;
  TRef<IBassHTTPStreamDataProvider> again = GetHTTPStreamDataProvider(Inst(), server.Url("/live"));
  EXPECT_EQ(server.Connections(), 3);
}

TEST_F(HTTPStreamTest, AServerThatDiesIsReconnectedWhenItReturns) {
  const std::string audio = Encoded(effMP3);
  auto server = std::make_unique<TRadioServer>(audio, "audio/mpeg", kSeconds);
  const int port = server->Port();
  TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(Inst(), server->Url("/live"));
  TProviderWatcher watcher(Inst());
  watcher.Watch(TRef<IObservable>(static_cast<IObservable*>(provider.get())));
  const alib::Handle client = provider->GetClientStream();
  ASSERT_TRUE(Eventually([&] { return provider->GetDynamicTitle() == "Artist - Song"; }));
  server.reset();
  EXPECT_TRUE(watcher.WaitFor([](const std::string& t, int64_t v) { return t == "CONNECTION_LOST" && v == 0; }));
  EXPECT_TRUE(Eventually([&] { return provider->GetDynamicTitle() == "Reconnecting..."; }));
  // Failed attempts tell how long the stream has been gone.
  EXPECT_TRUE(watcher.WaitFor([](const std::string& t, int64_t v) { return t == "CONNECTION_LOST" && v > 0; }));
  server = std::make_unique<TRadioServer>(audio, "audio/mpeg", kSeconds, port);
  ASSERT_TRUE(server->Bound());
  EXPECT_TRUE(watcher.WaitFor([](const std::string& t, int64_t) { return t == "CONNECTION_ESTABLISHED"; }));
  EXPECT_TRUE(Eventually([&] { return provider->GetDynamicTitle() == "Artist - Song"; }));
  // The listener keeps its stream, fed by the new connection.
  std::vector<char> drain(1 << 20);
  alib::ChannelGetData(client, drain.data(), uint32_t(drain.size()));
  EXPECT_TRUE(Eventually([&] { return Queued(client) > 0; }));
  watcher.Unwatch(TRef<IObservable>(static_cast<IObservable*>(provider.get())));
  provider->FreeClientStream(client);
}

TEST_F(HTTPStreamTest, AListenerGetsTheStreamAtItsOwnPaceWithoutSilencePutIn) {
  TRadioServer server(Encoded(effMP3), "audio/mpeg", kSeconds);
  TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(Inst(), server.Url("/live"));
  const auto start = std::chrono::steady_clock::now();
  const alib::Handle client = provider->GetClientStream();
  std::this_thread::sleep_for(1500ms);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<float> heard(Queued(client) / sizeof(float));
  ASSERT_FALSE(heard.empty());
  heard.resize(alib::ChannelGetData(client, heard.data(), uint32_t(heard.size() * sizeof(float))) / sizeof(float));
  provider->FreeClientStream(client);
  // No more than the server sent: its burst of two seconds and its pace
  // since (a connection that has run dry is not made up with silence).
  const double seconds = double(heard.size()) / 2 / 44100;
  EXPECT_LT(seconds, 2.0 + elapsed + 1.0);
  EXPECT_GT(seconds, 0.5);
  // And what came is the sine throughout: no stretch of silence beyond
  // the encoder's start.
  size_t run = 0, longest = 0;
  for (size_t i = 0; i < heard.size(); i += 2) {
    run = std::fabs(heard[i]) < 1e-4f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_LT(longest, 44100u / 10);
}

TEST_F(HTTPStreamTest, PlayersOfAStreamShareItsConnectionAndAStallNeverBlocksTheMixer) {
  TRadioServer server(Encoded(effMP3), "audio/mpeg", kSeconds);
  TRef<TPulledDevice> device = CreateObject<TPulledDevice>(Inst(), "main");
  TRef<IAudioSource> one = device->BuildNetworkStreamSource(NewCueableItem(Inst(), 0), server.Url("/live"), 0, 0);
  TRef<IAudioSource> two = device->BuildNetworkStreamSource(NewCueableItem(Inst(), 0), server.Url("/live"), 0, 0);
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_TRUE(one->GetCapabilities().Contains(ascDynamicTitle));
  one->Start();
  std::vector<float> heard = device->Pull(0.5);
  ASSERT_EQ(heard.size(), 44100u);
  float peak = 0;
  for (float v : heard) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.1f);  // the stream is heard
  server.Stall();
  // With nothing arriving the mixer still delivers at once: silence where
  // the stream has none.  (Bounded in real time only to catch a hang.)
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(device->Pull(1.0).size(), 88200u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
  one->Stop();
}

// A stream that stalls, or turns to what cannot be played, while the
// server keeps the connection open: lost after the listener's read time-out
// (the stream item's "Timeout", here 1 s; the library's read time-out is
// none), "Reconnecting..." meanwhile, failed attempts named by their cause,
// and a new connection with audio for both players once the server is well.
TEST_F(HTTPStreamTest, AStreamThatStallsOrSendsGarbageIsLostAndComesBack) {
  enum class TFault { Stall, Garbage };
  struct TCase {
    const char* Name;
    TFault Fault;
    const char* LossCause;     // in the cause of the loss
    const char* AttemptCause;  // in the cause of a failed new connection
  } cases[] = {
      {"stall", TFault::Stall, "no data for", "BASS_StreamCreateURL: connection timedout"},
      {"garbage", TFault::Garbage, "could not be played", "BASS_StreamCreateURL: unsupported file format"},
  };
  alib::SetConfig(alib::CONFIG_NET_READTIMEOUT, 0);
  alib::SetConfig(alib::CONFIG_NET_TIMEOUT, 1500);
  const std::string audio = Encoded(effMP3);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRadioServer server(audio, "audio/mpeg", kSeconds);
    TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(Inst(), server.Url("/live"), 1);
    auto* concrete = dynamic_cast<TBassHTTPStreamDataProvider*>(provider.get());
    ASSERT_NE(concrete, nullptr);
    EXPECT_EQ(concrete->GetReadTimeout(), 1000u);
    TProviderWatcher watcher(Inst());
    watcher.Watch(TRef<IObservable>(static_cast<IObservable*>(provider.get())));
    // Two players of the address.
    const alib::Handle one = provider->GetClientStream(), two = provider->GetClientStream();
    ASSERT_TRUE(Eventually([&] { return Queued(one) > 0 && Queued(two) > 0; }));
    c.Fault == TFault::Stall ? server.Stall() : server.SendGarbage();
    const auto faulted = std::chrono::steady_clock::now();
    ASSERT_TRUE(watcher.WaitFor([](const std::string& t, int64_t v) { return t == "CONNECTION_LOST" && v == 0; }));
    // Lost once the read time-out has passed since the last audio came (the
    // server's last sound may still have been on its way: a second more).
    EXPECT_LT(std::chrono::steady_clock::now() - faulted, 1000ms + 1500ms);
    EXPECT_TRUE(Eventually([&] { return provider->GetDynamicTitle() == "Reconnecting..."; }));
    EXPECT_NE(concrete->GetLossCause().find(c.LossCause), std::string::npos) << concrete->GetLossCause();
    // The server still misbehaves: the new connections fail, named by cause.
    EXPECT_TRUE(watcher.WaitFor([](const std::string& t, int64_t v) { return t == "CONNECTION_LOST" && v > 0; }));
    EXPECT_TRUE(Eventually([&] { return concrete->GetConnectionError().find(c.AttemptCause) != std::string::npos; }))
        << concrete->GetConnectionError();
    const int before = server.Connections();
    EXPECT_GE(before, 2);
    server.Resume();
    EXPECT_TRUE(watcher.WaitFor([](const std::string& t, int64_t) { return t == "CONNECTION_ESTABLISHED"; }));
    EXPECT_GT(server.Connections(), before);
    EXPECT_TRUE(Eventually([&] { return provider->GetDynamicTitle() == "Artist - Song"; }));
    EXPECT_EQ(concrete->GetConnectionError(), "");
    // Both players hear the stream again.
    std::vector<char> drain(1 << 21);
    alib::ChannelGetData(one, drain.data(), uint32_t(drain.size()));
    alib::ChannelGetData(two, drain.data(), uint32_t(drain.size()));
    EXPECT_TRUE(Eventually([&] { return Queued(one) > 0 && Queued(two) > 0; }));
    watcher.Unwatch(TRef<IObservable>(static_cast<IObservable*>(provider.get())));
    provider->FreeClientStream(one);
    provider->FreeClientStream(two);
  }
}

// Without a time-out of the stream's own, a connection still has one.
TEST_F(HTTPStreamTest, AConnectionAlwaysHasAReadTimeout) {
  TRadioServer server(Encoded(effMP3), "audio/mpeg", kSeconds);
  alib::SetConfig(alib::CONFIG_NET_READTIMEOUT, 0);
  TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(Inst(), server.Url("/live"));
  auto* concrete = dynamic_cast<TBassHTTPStreamDataProvider*>(provider.get());
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->GetReadTimeout(), 5000u);
  alib::SetConfig(alib::CONFIG_NET_READTIMEOUT, 7000);
  EXPECT_EQ(concrete->GetReadTimeout(), 7000u);
  // A listener's own is taken, the smallest of them.
  GetHTTPStreamDataProvider(Inst(), server.Url("/live"), 4);
  GetHTTPStreamDataProvider(Inst(), server.Url("/live"), 9);
  EXPECT_EQ(concrete->GetReadTimeout(), 4000u);
}

// An address that cannot be played names why.
TEST_F(HTTPStreamTest, AnAddressThatCannotBePlayedIsReportedWithItsCause) {
  alib::SetConfig(alib::CONFIG_NET_TIMEOUT, 1500);
  TLoopbackHttpServer server;
  // Accepts and never answers.
  server.Route("/silent", [](THttpConnection& c) {
    while (!c.Stopping()) std::this_thread::sleep_for(10ms);
  });
  // Answers as a stream, then trickles text that is no audio.
  server.Route("/garbage", [](THttpConnection& c) {
    if (!c.SendHeader("200 OK", {"Content-Type: audio/mpeg"})) return;
    while (c.Send("<html><body>Service Unavailable</body></html>\r\n")) std::this_thread::sleep_for(20ms);
  });
  // Answers with lines that are no HTTP (no status line, no end of header).
  server.Route("/nothttp", [](THttpConnection& c) {
    while (c.Send("<html><body>Service Unavailable</body></html>\r\n")) std::this_thread::sleep_for(20ms);
  });
  const int unused = FreeLoopbackPort();
  struct TCase {
    std::string URL;
    const char* Expected;
  } cases[] = {
      {server.Url("/silent"), "BASS_StreamCreateURL: connection timedout (audio library error 40)"},
      {server.Url("/garbage"), "BASS_StreamCreateURL: unsupported file format (audio library error 41)"},
      {server.Url("/nothttp"), "BASS_StreamCreateURL: the server's answer is not HTTP (audio library error 46)"},
      {server.Url("/missing"), "BASS_StreamCreateURL: can't open the file (audio library error 2)"},
      {"http://127.0.0.1:" + std::to_string(unused) + "/live",
       "BASS_StreamCreateURL: no internet connection could be opened (audio library error 32)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.URL);
    std::string error;
    try {
      GetHTTPStreamDataProvider(Inst(), c.URL);
    } catch (const EBassAudio& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind(c.Expected, 0), 0u) << error;
    // No answer that came is called a time-out.
    if (c.URL.find("/silent") == std::string::npos) {
      EXPECT_EQ(error.find("timedout"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace tessaron::test
