// Network streams from an HTTP server on 127.0.0.1 started by the test: a
// file, a live stream with ICY meta data, and addresses that fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audiolib/AudioFixtures.h"
#include "audiolib/AudioLib.h"
#include "audiolib/HttpProbe.h"
#include "audiolib/StreamText.h"
#include "support/LoopbackServers.h"
#include "support/TestSupport.h"

using namespace tessaron;
using namespace tessaron::test;

namespace {

// A small HTTP server: "/file.wav" (with its length), "/live" (the MP3
// fixture repeated, with ICY meta data every 8192 bytes when asked for; the
// title changes after the third block), anything else 404.
class THttpServer {
 public:
  // The handlers capture this and are called later, one for each request, so the object must stay
  // where it was built. Each route gives the path without the host.
  THttpServer(std::string iFile, std::string iMp3) : fFile(std::move(iFile)), fMp3(std::move(iMp3)) {
    fServer.Route("/file.wav", [this](THttpConnection& c) { SendFile(c); });
    // The body is built per request because its File1 entry points back to this same server
    // through Url(). A client that follows the list therefore ends up in SendFile.
    fServer.Route("/radio.pls", [this](THttpConnection& c) {
      const std::string body = "[playlist]\nNumberOfEntries=1\nFile1=" + Url("/file.wav") + "\nTitle1=Test\n";
      c.Send("HTTP/1.1 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body);
    });
    fServer.Route("/live", [this](THttpConnection& c) { SendLive(c); });
  }
  std::string Url(const std::string& iPath) const { return fServer.Url(iPath); }
  // The next whole "/file.wav" keeps its last bytes back until ReleaseTail,
  // so that a client can set its syncs before the download completes.
  void HoldTail() { fHoldTail = true; }
  // Nothing clears this flag again: after one release, a later held tail would go out at once.
  void ReleaseTail() { fTailReleased = true; }

 private:
  // Only the start of a requested range is read; the answer runs from there to the end of the
  // file. With a start of 1000 in a file of 5000 bytes, Content-Range is "bytes 1000-4999/5000"
  // and Content-Length is 4000.
  void SendFile(THttpConnection& ioConnection) {
    // Byte ranges, so that the client can seek.
    std::string lower = ioConnection.Request();
    // Header names may come in either case, so the search below works on a lowered copy. The cast
    // is needed because tolower is undefined for negative char values.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    size_t from = 0;
    // 13 is the length of "range: bytes=". stoul stops at the first character that is no digit, so
    // "1000-" gives 1000.
    if (size_t at = lower.find("range: bytes="); at != std::string::npos) from = std::stoul(lower.substr(at + 13));
    // A start past the end would make substr throw and the length subtraction wrap around;
    // clamped, it gives an empty body.
    if (from >= fFile.size()) from = fFile.size();
    // A range that starts at byte 0 gets the same plain 200 answer as a request without one.
    std::string status = from ? "206 Partial Content" : "200 OK";
    std::string range = from ? "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(fFile.size() - 1) +
                                   "/" + std::to_string(fFile.size()) + "\r\n"
                             : "";
    ioConnection.Send("HTTP/1.1 " + status + "\r\nContent-Type: audio/wav\r\nAccept-Ranges: bytes\r\n" + range +
                      "Content-Length: " + std::to_string(fFile.size() - from) + "\r\nConnection: close\r\n\r\n");
    std::string body = fFile.substr(from);
    // The start is tested first, so a ranged request leaves the flag for the next whole one. The
    // exchange clears it in the same step, so one call of HoldTail holds back one answer.
    if (from == 0 && fHoldTail.exchange(false)) {
      // The header has already announced the full length, so the client knows that these bytes are
      // still to come. A body of 4096 bytes or less is held back whole.
      const size_t tail = std::min<size_t>(4096, body.size());
      ioConnection.Send(body.substr(0, body.size() - tail));
      while (!fTailReleased && !ioConnection.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      body = body.substr(body.size() - tail);
    }
    ioConnection.Send(body);
  }
  // No Content-Length and no Accept-Ranges are sent, which is what makes this a live stream to the
  // client: no length to report and nothing to seek in.
  void SendLive(THttpConnection& ioConnection) {
    // Meta data blocks are mixed into the audio only for a client that asked for them; any other
    // would take them for MP3 data.
    const bool meta = ioConnection.RequestHas("icy-metadata: 1");
    const size_t metaint = 8192;
    std::string header = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Test Radio\r\n";
    if (meta) header += "icy-metaint: " + std::to_string(metaint) + "\r\n";
    ioConnection.Send(header + "\r\n");
    // About 15 s of audio, then the server ends the stream.
    std::string audio;
    for (int i = 0; i < 3; ++i) audio += fMp3;
    size_t block = 0;
    // Blocks 0 to 2 carry the first title. Block 3, sent after 4 * 8192 = 32768 bytes of audio, is
    // the first with the second title.
    for (size_t at = 0; at < audio.size(); at += metaint, ++block) {
      std::string chunk = audio.substr(at, metaint);
      // A block is due only after a full interval of audio, so a shorter last chunk goes out
      // without one.
      if (meta && chunk.size() == metaint) {
        std::string title = block < 3 ? "StreamTitle='First Song';" : "StreamTitle='Second Song';";
        // The length byte counts units of 16 bytes, rounded up. "StreamTitle='First Song';" has 25
        // characters, so n is (25 + 15) / 16 = 2 and the text is padded with zeros to 32 bytes.
        size_t n = (title.size() + 15) / 16;
        title.resize(n * 16, '\0');
        chunk += char(n) + title;
      }
      if (!ioConnection.Send(chunk)) break;
    }
  }

  std::string fFile, fMp3;
  // Both flags are atomic because the test sets them while a request handler may be reading them.
  std::atomic<bool> fHoldTail{false};
  std::atomic<bool> fTailReleased{false};
  // Last, so that it stops before the rest goes.
  TLoopbackHttpServer fServer;
};

// Counts the syncs of one stream; its address is passed to the callbacks as iUser, so it must live
// until the stream is freed. The counters are atomic because a sync may run on another thread than
// the test's.
struct TEvents {
  std::atomic<int> Meta{0};
  std::atomic<int> Download{0};
  std::atomic<int> End{0};
  static void OnMeta(alib::Handle, alib::Handle, uint32_t, void* iUser) { ++static_cast<TEvents*>(iUser)->Meta; }
  static void OnDownload(alib::Handle, alib::Handle, uint32_t, void* iUser) {
    ++static_cast<TEvents*>(iUser)->Download;
  }
  static void OnEnd(alib::Handle, alib::Handle, uint32_t, void* iUser) { ++static_cast<TEvents*>(iUser)->End; }
};

// Pulls a network stream (which delivers what has arrived) until iDone or
// the end; bounded in real time.
template <class TDone>
std::vector<float> Pull(alib::Handle iHandle, TDone iDone) {
  std::vector<float> all, buffer(8192);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // iDone is asked before each read and sees all samples so far, so it may also look at something
  // else, such as the stream's tags.
  while (!iDone(all) && std::chrono::steady_clock::now() < limit) {
    uint32_t got = alib::ChannelGetData(iHandle, buffer.data(), uint32_t(buffer.size() * 4));
    // Must come before got is used as a byte count: NO_DATA is a marker, not a size.
    if (got == alib::NO_DATA) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + got / 4);
    // Zero bytes means that nothing has arrived yet, not that the stream has ended; the pause
    // keeps the loop from spinning.
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return all;
}

// Members go in reverse order, so the server stops before the library is closed. Each test frees
// its own streams before that.
class Network : public testing::Test {
 protected:
  void SetUp() override {
    // The server needs both fixtures, so without the MP3 one the WAV and FTP tests are skipped
    // too.
    if (Fixture("mp3").empty()) GTEST_SKIP() << "lame not installed";
    fServer = std::make_unique<THttpServer>(ReadFileBytes(Fixture("wav")), ReadFileBytes(Fixture("mp3")));
  }
  TAudioLibScope fLibrary;
  std::unique_ptr<THttpServer> fServer;
};

TEST_F(Network, FileOverHttp) {
  // The whole file fits the network buffer: without the held tail the
  // download could complete before the sync below is set.
  fServer->HoldTail();
  alib::Handle h = alib::StreamCreateURL(fServer->Url("/file.wav"), 0, alib::STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  TEvents events;
  alib::ChannelSetSync(h, alib::SYNC_DOWNLOAD, 0, &TEvents::OnDownload, &events);
  // A mixtime sync runs inside the decoding call that meets it, so its count can be checked right
  // after Pull.
  alib::ChannelSetSync(h, alib::SYNC_END | alib::SYNC_MIXTIME, 0, &TEvents::OnEnd, &events);
  // Only after both syncs are set, and before Pull: with the tail still held, Pull would wait for
  // the missing bytes until its time limit.
  fServer->ReleaseTail();
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), 220500u * 8);
  std::vector<float> all = Pull(h, [](const std::vector<float>&) { return false; });
  EXPECT_EQ(all.size(), 220500u * 2);
  EXPECT_EQ(events.End.load(), 1);
  // The download sync does not depend on the decoding calls, so it gets up to 500 * 10 ms = 5 s to
  // arrive.
  for (int i = 0; i < 500 && events.Download.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(events.Download.load(), 1);
  alib::StreamFree(h);
}

TEST_F(Network, SeekInAFileOverHttp) {
  alib::Handle reference = alib::StreamCreateFile(false, Fixture("wav").c_str(), 0, 0, alib::STREAM_DECODE);
  std::vector<float> expected = DecodeAll(reference);
  alib::StreamFree(reference);
  alib::Handle h = alib::StreamCreateURL(fServer->Url("/file.wav"), 0, alib::STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  ASSERT_TRUE(alib::ChannelSetPosition(h, alib::ChannelSeconds2Bytes(h, 1.234), alib::POS_BYTE));
  std::vector<float> got = Pull(h, [](const std::vector<float>& iData) { return iData.size() >= 8192; });
  ASSERT_GE(got.size(), 8192u);
  // 1.234 s * 44100 = 54419.4, so the seek lands on frame 54419, and two channels put its first
  // sample at index 54419 * 2. The comparison is exact: a seek that is off by one frame fails.
  for (size_t i = 0; i < 8192; ++i) ASSERT_EQ(got[i], expected[54419 * 2 + i]) << i;
  alib::StreamFree(h);
}

TEST_F(Network, LiveStreamWithStreamTitles) {
  alib::Handle h = alib::StreamCreateURL(fServer->Url("/live"), 0, alib::STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  TEvents events;
  alib::ChannelSetSync(h, alib::SYNC_META, 0, &TEvents::OnMeta, &events);
  alib::TChannelInfo info;
  alib::ChannelGetInfo(h, &info);
  EXPECT_EQ(info.CType, alib::CTYPE_STREAM_MP3);
  const char* icy = alib::ChannelGetTags(h, alib::TAG_ICY);
  ASSERT_NE(icy, nullptr);
  EXPECT_NE(std::string(icy).find("Test Radio"), std::string::npos);
  // A live stream has no length and cannot seek.
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), alib::NO_POSITION);
  EXPECT_FALSE(alib::ChannelSetPosition(h, 0, alib::POS_BYTE));
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NOTAVAIL);
  Pull(h, [&](const std::vector<float>&) {
    const char* meta = alib::ChannelGetTags(h, alib::TAG_META);
    // The tag may still be null, and a std::string must not be built from a null pointer.
    return meta && std::string(meta).find("Second Song") != std::string::npos;
  });
  // Read afresh, because Pull also returns at the end of the stream or at its time limit, without
  // the second title.
  const char* meta = alib::ChannelGetTags(h, alib::TAG_META);
  ASSERT_NE(meta, nullptr);
  EXPECT_STREQ(meta, "StreamTitle='Second Song';");
  // The first title may be read before the sync is set; the change to the
  // second one comes well after it.
  for (int i = 0; i < 500 && events.Meta.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Only a lower bound: whether the first title counts as well depends on when the sync was set.
  EXPECT_GE(events.Meta.load(), 1);
  alib::StreamFree(h);
}

TEST_F(Network, PlaylistAddressesAreFollowedWhenConfigured) {
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_NET_PLAYLIST, 1));
  alib::Handle h = alib::StreamCreateURL(fServer->Url("/radio.pls"), 0, alib::STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  // The length of the WAV file shows that the entry was opened, not the list itself.
  EXPECT_EQ(alib::ChannelGetLength(h, alib::POS_BYTE), 220500u * 8);
  alib::StreamFree(h);
  // The same address is now refused: the server still answers, but a playlist is no audio format,
  // hence the format error and not one for opening.
  ASSERT_TRUE(alib::SetConfig(alib::CONFIG_NET_PLAYLIST, 0));
  EXPECT_EQ(alib::StreamCreateURL(fServer->Url("/radio.pls"), 0, alib::STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEFORM);
}

TEST_F(Network, FileOverFtp) {
  TTempDir folder;
  WriteFileBytes(folder / "song.wav", ReadFileBytes(Fixture("wav")));
  // Declared after the folder it serves, so the server goes before the folder is removed.
  TLoopbackFtpServer ftp(folder.Path().string());
  if (!ftp.Available()) GTEST_SKIP() << "No FTP server: install python3-pyftpdlib";
  alib::Handle h = alib::StreamCreateURL(ftp.Url("/song.wav"), 0, alib::STREAM_DECODE, nullptr, nullptr);
  ASSERT_NE(h, 0u) << alib::ErrorGetCode();
  std::vector<float> all = Pull(h, [](const std::vector<float>&) { return false; });
  EXPECT_EQ(all.size(), 220500u * 2);
  alib::StreamFree(h);
  EXPECT_EQ(alib::StreamCreateURL(ftp.Url("/missing.wav"), 0, alib::STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEOPEN);
}

// The error code is that of the last call, so each one is read before the next address is tried. A
// 404 and an unknown scheme give the same code; a refused connection has its own.
TEST_F(Network, FailingAddresses) {
  EXPECT_EQ(alib::StreamCreateURL(fServer->Url("/missing.mp3"), 0, alib::STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEOPEN);
  // A port nobody listens on.
  const int port = FreeLoopbackPort();
  EXPECT_EQ(alib::StreamCreateURL("http://127.0.0.1:" + std::to_string(port) + "/x.mp3", 0, alib::STREAM_DECODE,
                                  nullptr, nullptr),
            0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_NONET);
  EXPECT_EQ(alib::StreamCreateURL("gopher://127.0.0.1/x", 0, alib::STREAM_DECODE, nullptr, nullptr), 0u);
  EXPECT_EQ(alib::ErrorGetCode(), alib::ERROR_FILEOPEN);
}

// A server that answers with something else than HTTP is told from one that
// does not answer at all, though FFmpeg waits for the end of a header in
// both.
TEST_F(Network, AnAnswerThatIsNotHttpIsToldFromNoAnswer) {
  const uint32_t timeout = alib::GetConfig(alib::CONFIG_NET_TIMEOUT);
  // The silent case has to wait out the whole timeout, so it is shortened for this test.
  alib::SetConfig(alib::CONFIG_NET_TIMEOUT, 1200);
  TLoopbackHttpServer server;
  // Sends lines without the empty one that would end a header, until the client hangs up or the
  // server stops.
  server.Route("/nothttp", [](THttpConnection& c) {
    while (c.Send("220 mail.example.com ESMTP ready\r\n")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // The explicit length is needed because the text starts with a zero byte, which would otherwise
  // leave the string empty.
  server.Route("/binary", [](THttpConnection& c) {
    while (c.Send(std::string("\x00\x13\xff\x7fzz", 6))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  server.Route("/silent", [](THttpConnection& c) {
    while (!c.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const struct {
    const char* Path;
    int Code;
  } cases[] = {{"/nothttp", alib::ERROR_NOTHTTP}, {"/binary", alib::ERROR_NOTHTTP}, {"/silent", alib::ERROR_TIMEOUT}};
  // The checks are EXPECT and not ASSERT, so a failing case does not return early and the timeout
  // below is put back.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(alib::StreamCreateURL(server.Url(c.Path), 0, alib::STREAM_DECODE, nullptr, nullptr), 0u);
    EXPECT_EQ(alib::ErrorGetCode(), c.Code);
  }
  alib::SetConfig(alib::CONFIG_NET_TIMEOUT, timeout);
}

TEST(HttpAnswer, TheFirstBytesTellWhetherAnAnswerIsHttp) {
  using alib::detail::THttpAnswer;
  // A start that could still grow into "HTTP/" or "ICY" is Unknown, the empty one included.
  // "HTTPS" is already decided, because its fifth character is not the slash.
  const struct {
    const char* Start;
    THttpAnswer Expected;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", THttpAnswer::Http}, {"http/1.0 404", THttpAnswer::Http},
      {"ICY 200 OK\r\n", THttpAnswer::Http},      {"HTT", THttpAnswer::Unknown},
      {"IC", THttpAnswer::Unknown},                 {"", THttpAnswer::Unknown},
      {"<html>", THttpAnswer::NotHttp},            {"HTTPS", THttpAnswer::NotHttp},
      {"\x16\x03\x01", THttpAnswer::NotHttp},
  };
  for (const auto& c : cases) EXPECT_EQ(alib::detail::JudgeHttpAnswer(c.Start), c.Expected) << c.Start;
}

// The texts servers send, read without a server: the first address of a
// playlist body, the ICY header lines and the title of a meta data block.
TEST(StreamTexts, PlaylistBodiesHeadersAndTitles) {
  using namespace tessaron::alib::detail;
  // Blanks and tabs around an address are dropped, and its scheme may be in capitals. Relative
  // names and file: addresses are passed over, so a list with nothing else gives an empty string.
  const std::pair<const char*, const char*> playlists[] = {
      {"[playlist]\nNumberOfEntries=1\nFile1=http://a/b\nTitle1=x\n", "http://a/b"},
      {"[playlist]\r\nFile1 = \thttps://a/b \r\n", "https://a/b"},
      {"#EXTM3U\n#EXTINF:-1,Radio\n  FTP://a/b.mp3\t\n", "FTP://a/b.mp3"},
      {"File1=relative.mp3\nfile:///etc/passwd\n", ""},
      {"", ""},
      {"\r\n\r\nhttp://", "http://"},
  };
  for (const auto& [body, entry] : playlists) EXPECT_EQ(FirstPlaylistEntry(body), entry) << body;

  EXPECT_EQ(SplitIcyHeaders("icy-name:One\r\nicy-br:128\r\n\r\n"), (std::vector<std::string>{"icy-name:One", "icy-br:128"}));
  // A lone CR or LF ends a line just as the pair does, and empty lines are left out.
  EXPECT_EQ(SplitIcyHeaders("icy-name:a\rb\n"), (std::vector<std::string>{"icy-name:a", "b"}));
  EXPECT_TRUE(SplitIcyHeaders("\r\n\n").empty());

  // A title ends at the first quote followed by a semicolon, not at the first quote, so the
  // apostrophe in "It's" stays. An empty title still counts as found.
  const std::pair<const char*, const char*> titles[] = {
      {"StreamTitle='Band - Song';StreamUrl='';", "Band - Song"},
      {"StreamTitle='It's';';", "It's"},
      {"StreamTitle='';", ""},
  };
  for (const auto& [meta, title] : titles) {
    std::string parsed;
    EXPECT_TRUE(ParseStreamTitle(meta, parsed)) << meta;
    EXPECT_EQ(parsed, title) << meta;
  }
  // Without a closing quote, or without a StreamTitle, the call returns false and leaves the
  // caller's string as it was.
  std::string untouched = "kept";
  EXPECT_FALSE(ParseStreamTitle("StreamTitle='open", untouched));
  EXPECT_FALSE(ParseStreamTitle("StreamUrl='x';", untouched));
  EXPECT_EQ(untouched, "kept");
}

}  // namespace
