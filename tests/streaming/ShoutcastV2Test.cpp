// Shoutcast v2's own source protocol: its frames and cipher as tables, and a
// connection with a stream ID against a small fake server on loopback that
// speaks the protocol's server side.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "streaming/StreamingTestSupport.h"
#include "streaming/UltravoxFrames.h"

namespace tessaron::test {
namespace {

// A frame is 0x5A, a zero byte, the type and the payload length as two big-endian bytes each, the
// payload, and a closing zero. So "2.1" under type 0x1009 makes 6 + 3 + 1 = 10 bytes.
TEST(UltravoxFrameTest, FramesAreReadWholeAndBadOnesEndTheReader) {
  const std::string frame = EncodeUltravoxFrame(0x1009, "2.1");
  // The explicit length 10 keeps the zero bytes in the string. The literal is split after \x03
  // because a hex escape would otherwise take in the "2" that follows.
  EXPECT_EQ(frame, std::string("\x5A\x00\x10\x09\x00\x03" "2.1\x00", 10));
  struct TCase {
    std::string Bytes;
    // The length of this list is also how often Next is called. A final urNeedMore proves nothing
    // is left over, and the second urBad proves a reader stays bad once it has seen a wrong byte.
    std::vector<TUltravoxReader::TResult> Results;
  } cases[] = {
      {frame, {TUltravoxReader::urFrame, TUltravoxReader::urNeedMore}},
      {frame + frame, {TUltravoxReader::urFrame, TUltravoxReader::urFrame, TUltravoxReader::urNeedMore}},
      {frame.substr(0, 7), {TUltravoxReader::urNeedMore}},
      {"GET / HTTP/1.0\r\n", {TUltravoxReader::urBad, TUltravoxReader::urBad}},
      // A length beyond the limit, and a frame without its closing zero.
      {std::string("\x5A\x00\x70\x00\xFF\xFF", 6), {TUltravoxReader::urBad}},
      {std::string("\x5A\x00\x10\x09\x00\x01" "A\x01", 8), {TUltravoxReader::urBad}},
  };
  for (const TCase& c : cases) {
    // Each case needs its own reader, since leftover bytes or the bad state would carry over to
    // the next one.
    TUltravoxReader reader;
    // The bytes arrive one by one: the result is the same.
    for (char b : c.Bytes) reader.Add(std::string_view(&b, 1));
    std::vector<TUltravoxReader::TResult> results;
    TUltravoxFrame f;
    for (size_t i = 0; i < c.Results.size(); ++i) results.push_back(reader.Next(f));
    EXPECT_EQ(results, c.Results) << c.Bytes.size();
  }
  TUltravoxReader reader;
  reader.Add(frame);
  TUltravoxFrame f;
  ASSERT_EQ(reader.Next(f), TUltravoxReader::urFrame);
  EXPECT_EQ(f.Type, 0x1009);
  EXPECT_EQ(f.Payload, "2.1");
  // One byte over the limit must throw instead of being cut short or sent with a wrong length.
  EXPECT_THROW(EncodeUltravoxFrame(0x7000, std::string(uvox::kMaxPayload + 1, 'x')), std::length_error);
}

TEST(UltravoxFrameTest, TheCipherIsXTEAInHexadecimal) {
  // The published XTEA vector (32 cycles).
  EXPECT_EQ(UltravoxEncipher("ABCDEFGH", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F", 16)),
            "497df3d072612cb5");
  // The texts cover the block edges: empty, 6 bytes (less than one 8-byte block), exactly 32 bytes
  // (four blocks) and non-ASCII. The keys are all shorter than the cipher's 16 bytes, one of them
  // empty.
  const std::pair<std::string, std::string> cases[] = {
      {"", "foobar"}, {"secret", "foobar"}, {"a longer password of many blocks", "key"}, {"Grüße", ""}};
  for (const auto& [text, key] : cases) {
    const std::string hex = UltravoxEncipher(text, key);
    // An 8-byte block is 16 hex digits, so the output is a whole number of blocks and deciphering
    // has to remove the padding again.
    EXPECT_EQ(hex.size() % 16, 0u);
    EXPECT_EQ(UltravoxDecipher(hex, key), text) << text;
  }
  // Input that is not hexadecimal, or that is hexadecimal but no whole block (2 bytes here), gives
  // an empty string and no exception.
  EXPECT_EQ(UltravoxDecipher("zz", "k"), "");
  EXPECT_EQ(UltravoxDecipher("0123", "k"), "");
}

TEST(UltravoxFrameTest, TitlesAreEscapedUTF8InOneFrame) {
  const std::string payload = UltravoxTitlePayload("Björk & <Jóga>");
  EXPECT_EQ(payload.substr(0, 6), std::string("\x00\x01\x00\x01\x00\x01", 6));
  EXPECT_NE(payload.find("<TIT2>Björk &amp; &lt;Jóga&gt;</TIT2>"), std::string::npos) << payload;
  std::string longTitle;
  // Escaping makes the title grow: "é&" is 3 bytes but 7 with the ampersand as &amp;, so 2000 of
  // them come to 14000 before the surrounding XML.
  for (int i = 0; i < 2000; ++i) longTitle += "é&";
  EXPECT_LE(UltravoxTitlePayload(longTitle).size(), uvox::kMaxPayload);
  EXPECT_NO_THROW(EncodeUltravoxFrame(uvox::kXMLMetadata, UltravoxTitlePayload(longTitle)));
}

// The server side of the protocol: answers the login (refusing a wrong
// password with "NAK"), keeps the audio and the titles it is sent.
class TFakeUltravoxServer {
 public:
  // The socket is already listening when the constructor returns, so a client may connect at once;
  // the backlog holds it until Run accepts.
  TFakeUltravoxServer(std::string iStreamID, std::string iPassword)
      : fStreamID(std::move(iStreamID)), fPassword(std::move(iPassword)) {
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below, so tests
    // running side by side don't collide.
    addr.sin_port = 0;
    ::bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fListen, 8);
    socklen_t length = sizeof addr;
    ::getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &length);
    fPort = ntohs(addr.sin_port);
    fThread = std::thread([this] { Run(); });
  }
  // The order matters: the flag ends Run and the workers it joins, and only then is the listening
  // socket closed, so no thread still polls it.
  ~TFakeUltravoxServer() {
    fStop = true;
    fThread.join();
    ::close(fListen);
  }
  int Port() const { return fPort; }
  std::string Audio() {
    std::lock_guard lock(fLock);
    return fAudio;
  }
  std::vector<std::string> Titles() {
    std::lock_guard lock(fLock);
    return fTitles;
  }
  std::vector<std::string> Login() {
    std::lock_guard lock(fLock);
    return fLogin;
  }
  bool Terminated() const { return fTerminated.load(); }

 private:
  void Run() {
    std::vector<std::thread> workers;
    while (!fStop) {
      pollfd p{fListen, POLLIN, 0};
      // The 50 ms limit is what lets the loop notice fStop while nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(fListen, nullptr, nullptr);
      if (fd >= 0) workers.emplace_back([this, fd] { Serve(fd); });
    }
    // The workers use this object's members, so Run may not return before they have ended.
    for (auto& w : workers) w.join();
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would end the test program.
  void Reply(int iFd, uint16_t iType, const std::string& iPayload) {
    const std::string frame = EncodeUltravoxFrame(iType, iPayload);
    ::send(iFd, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  // Runs on a thread of its own per connection and owns iFd, which it closes on every way out of
  // the loop.
  void Serve(int iFd) {
    TUltravoxReader reader;
    char buffer[8192];
    bool open = true;
    while (!fStop && open) {
      pollfd p{iFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(iFd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reader.Add(std::string_view(buffer, size_t(n)));
      TUltravoxFrame f;
      // One recv may bring several frames or part of one: all whole frames are handled here, and
      // the rest waits in the reader. The break on urBad is needed because a bad reader never
      // returns to urNeedMore.
      for (TUltravoxReader::TResult r; (r = reader.Next(f)) != TUltravoxReader::urNeedMore;) {
        if (r == TUltravoxReader::urBad) {
          open = false;
          break;
        }
        // Held for the whole frame, reply included, and the login entry is stored before its reply
        // goes out. A client that has its answer is therefore already recorded in fLogin.
        std::lock_guard lock(fLock);
        if (f.Type == uvox::kDataMP3) {
          fAudio += f.Payload;
        } else if (f.Type == uvox::kXMLMetadata) {
          // Skips the six binary bytes that precede the XML.
          fTitles.push_back(f.Payload.substr(6));
        } else if (f.Type == uvox::kTerminate) {
          fTerminated = true;
        } else if (f.Type == uvox::kRequestCipher) {
          fLogin.push_back("cipher " + f.Payload);
          Reply(iFd, f.Type, "ACK:" + kKey);
        } else if (f.Type == uvox::kAuthenticate) {
          // "2.1:<sid>:<user>:<password>", the last two enciphered.
          std::vector<std::string> parts;
          size_t at = 0;
          for (size_t colon; (colon = f.Payload.find(':', at)) != std::string::npos; at = colon + 1)
            parts.push_back(f.Payload.substr(at, colon - at));
          // The part after the last colon, which the loop does not add. "2.1:2:aa:bb" gives four
          // parts; the enciphered ones are hexadecimal and so hold no colon.
          parts.push_back(f.Payload.substr(at));
          // Only the version, stream ID and password decide; the user name is just recorded for
          // the test to compare.
          const bool ok = parts.size() == 4 && parts[0] == "2.1" && parts[1] == fStreamID &&
                          UltravoxDecipher(parts[3], kKey) == fPassword;
          fLogin.push_back("auth " + (parts.size() == 4 ? parts[1] + " " + UltravoxDecipher(parts[2], kKey) : "?"));
          Reply(iFd, f.Type, ok ? "ACK:2.1:Allow" : "NAK:2.1:Deny");
          if (!ok) open = false;
        } else {
          // Any other type is acknowledged with its own payload and logged as "type payload", so a
          // test can compare the whole exchange in order.
          fLogin.push_back(std::to_string(f.Type) + " " + f.Payload);
          Reply(iFd, f.Type, "ACK:" + f.Payload);
        }
      }
    }
    ::close(iFd);
  }

  const std::string kKey = "foobar";
  std::string fStreamID;
  std::string fPassword;
  int fListen = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::atomic<bool> fTerminated{false};
  // Guards fAudio, fTitles and fLogin, which the workers fill while the test thread reads copies.
  std::mutex fLock;
  std::string fAudio;
  std::vector<std::string> fTitles;
  std::vector<std::string> fLogin;
  std::thread fThread;
};

// The stream ID must match the one the fake server was given, or the login is refused even with
// the right password.
TRef<TShoutcastEncoderConnection> NewV2(TStreamingInstance& ioStreaming, int iPort, const std::string& iPassword) {
  TRef<TShoutcastEncoderConnection> c = CreateObject<TShoutcastEncoderConnection>(ioStreaming.Inst());
  c->SetHostname("127.0.0.1");
  c->SetPort(iPort);
  c->SetStreamID("2");
  c->SetUser("dj");
  c->SetPassword(iPassword);
  c->SetTitle("Station Two");
  c->SetGenre("Jazz");
  c->SetConnectDelay(1);
  c->SetCountListeners(false);
  ioStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
  return c;
}

TEST(ShoutcastV2Test, AStreamIDLogsInWithTheV2ProtocolStreamsMP3AndSendsTitlesInTheStream) {
  // Declared before the instance, so it is destroyed after it and the connection never outlives
  // its server.
  TFakeUltravoxServer server("2", "letmein");
  TStreamingInstance streaming;
  streaming.Start();
  streaming.Inst()->SetOnAir(true);
  TRef<TShoutcastEncoderConnection> c = NewV2(streaming, server.Port(), "letmein");
  EXPECT_EQ(c->GetServer(), "127.0.0.1:" + std::to_string(server.Port()) + ",2");
  const std::string tone = streaming.Tone("tone.wav", 30, 440);
  TRef<IAudioSource> source = streaming.Play(tone, 30, "Björk", "Jóga");
  streaming.Encoder()->Connect(false);
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; }))
      << ::testing::PrintToString(streaming.Audio().Log(lcError));
  const std::vector<std::string> login = server.Login();
  // No URL was set, so its entry is the type and an empty payload, which leaves a trailing space;
  // the same goes for kStandby.
  const std::vector<std::string> expected = {
      "cipher 2.1",         "auth 2 dj", std::to_string(uvox::kSetupBroadcast) + " 128:128",
      std::to_string(uvox::kNegotiateBuffer) + " 64:0", std::to_string(uvox::kNegotiatePayload) + " 16377:0",
      std::to_string(uvox::kIcyName) + " Station Two", std::to_string(uvox::kIcyGenre) + " Jazz",
      std::to_string(uvox::kIcyURL) + " ", std::to_string(uvox::kIcyPublic) + " 1",
      std::to_string(uvox::kStandby) + " "};
  EXPECT_EQ(login, expected);
  // At 128 kbit/s and 44100 Hz a frame is 417 or 418 bytes, so this holds about 76 frames, well
  // over the 11 at which CountMP3Frames stops counting.
  ASSERT_TRUE(WaitFor([&] { return server.Audio().size() > 32000; }));
  EXPECT_GT(CountMP3Frames(server.Audio()), 10);
  // The item's title goes in the stream, UTF-8.
  streaming.Inst()->GetLogger()->StartLog(source->GetItem(), 0, "id-1");
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& t : server.Titles())
      if (t.find("<TIT2>Björk - Jóga</TIT2>") != std::string::npos) return true;
    return false;
  })) << ::testing::PrintToString(server.Titles());
  streaming.Encoder()->Disconnect();
  EXPECT_TRUE(WaitFor([&] { return server.Terminated(); }));
  EXPECT_EQ(c->GetState(), ecsDisconnected);
}

TEST(ShoutcastV2Test, ARefusedLoginIsReportedOnceWithTheServersWordsAndRetried) {
  TFakeUltravoxServer server("2", "letmein");
  TStreamingInstance streaming(true);
  streaming.Start();
  TRef<TShoutcastEncoderConnection> c = NewV2(streaming, server.Port(), "guess");
  streaming.Encoder()->Connect(false);
  EXPECT_TRUE(WaitFor([&] {
    // Each poll moves the virtual clock on, so the waits between attempts pass without real time,
    // while the sockets get the real 20 ms between polls.
    streaming.Clock()->Advance(1000);
    return streaming.LogCount(lcInfo, "Encoder connecting to 127.0.0.1:" + std::to_string(server.Port()) + ",2") >= 3;
  }));
  // A third connecting message means earlier attempts have failed, yet the same error may be in
  // the log only once.
  EXPECT_EQ(streaming.LogCount(lcError, "Error connecting to streaming server 127.0.0.1:" +
                                            std::to_string(server.Port()) + ",2: NAK:2.1:Deny"),
            1);
  EXPECT_EQ(c->GetState(), ecsConnecting);
  EXPECT_TRUE(server.Audio().empty());
  streaming.Encoder()->Disconnect();
}

}  // namespace
}  // namespace tessaron::test
