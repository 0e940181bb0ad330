// Internet streams against a radio server on 127.0.0.1 that the test runs:
// MP3 and Ogg with ICY meta data, one connection per address for all
// listeners, reconnection when the server dies and returns, and a server
// that stalls without ever blocking the mixer.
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

}  // namespace
}  // namespace tessaron::test
