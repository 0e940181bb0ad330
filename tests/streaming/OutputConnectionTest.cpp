// The outputs without a streaming server (recordings, the built-in server,
// an extra local output) and Shoutcast v1 against a small ICY server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/SafeFile.h"
#include "streaming/OggTestSupport.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"
#include "support/HostileClients.h"

namespace tessaron::test {
namespace {

// Drives a streaming encoder's outputs end to end and judges them by what comes out: files on
// disk, bytes fetched over HTTP, log counts and connection states. A test makes a connection
// object, sets it up, hands it to the encoder through Add, and then calls Connect and later
// Disconnect on the encoder, which act on the connections it holds. Recordings and the refused
// login run on a clock that the test advances, while built-in server tests sleep and poll in real
// time. The Shoutcast tests talk to TFakeIcyServer, whose threads collect what they receive under
// one lock.
std::vector<std::string> FilesIn(const std::filesystem::path& iDir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(iDir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Frames in a 16-bit stereo WAV file with a 44-byte header: a frame takes 4 bytes, so a minute at
// 44100 Hz is 10584044 bytes, and (10584044 - 44) / 4 = 2646000. Other sample formats or a longer
// header would give a wrong count.
uint64_t WavFrames(const std::filesystem::path& iPath) { return (std::filesystem::file_size(iPath) - 44) / 4; }

// Takes the interface pointer and converts it to IInterface here, so that connections of different
// classes go into the list the same way. Removing one again has to use the same conversion.
void Add(TStreamingInstance& ioStreaming, IEncoderConnection* iConnection) {
  ioStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(iConnection));
}

// The recordings go to "air" under the instance's own directory. The clock stands at 2026-01-05
// 12:00:00 when a test connects, which is why the expected file names can be written out in full.
class RecordingTest : public ::testing::Test {
 protected:
  TStreamingInstance fStreaming{true};
  void SetUp() override { fStreaming.Start(); }
  // Sets the format and split before the connection joins the encoder. iSplit is in minutes of
  // audio, and 0 keeps the whole recording in one file.
  TRef<TAircheckEncoderConnection> NewAircheck(TEncoderFileFormat iFormat, int32_t iSplit) {
    TRef<TAircheckEncoderConnection> c = CreateObject<TAircheckEncoderConnection>(fStreaming.Inst());
    c->SetDirectory((fStreaming.Dir() / "air").string());
    c->GetEncoderSettings()->SetAudioFormat(iFormat);
    c->SetSplitDuration(iSplit);
    Add(fStreaming, c.get());
    return c;
  }
  // Moves the clock in steps of one second instead of one jump, so Run(150) makes 150 advances of
  // 1000 ms.
  void Run(int iSeconds) {
    for (int i = 0; i < iSeconds; ++i) fStreaming.Clock()->Advance(1000);
  }
};

TEST(RecordingSplitTest, SplitMinutesBecomeFramesOfAudio) {
  // Minutes times 60 times the sample rate: 60 * 60 * 44100 = 158760000. Zero and negative minutes
  // both give 0 frames, which means no split.
  const std::tuple<int32_t, uint32_t, uint64_t> cases[] = {
      {60, 44100, 158760000}, {1, 44100, 2646000}, {0, 44100, 0}, {-3, 48000, 0}, {60, 48000, 172800000}};
  for (const auto& [minutes, rate, frames] : cases)
    EXPECT_EQ(TAircheckEncoderConnection::SplitFrames(minutes, rate), frames) << minutes << " " << rate;
}

// No source plays here, so the files also show that silence is recorded at full length. 150
// seconds make two full minutes and a rest of 30 seconds.
TEST_F(RecordingTest, ASplitRecordingStartsAFileEveryMinuteOfAudioNamedByItsStart) {
  TRef<TAircheckEncoderConnection> c = NewAircheck(effWAV16, 1);
  fStreaming.Encoder()->Connect(false);
  Run(150);
  EXPECT_EQ(c->GetState(), ecsConnected);
  fStreaming.Encoder()->Disconnect();
  const std::filesystem::path dir = fStreaming.Dir() / "air";
  // Comparing the whole sorted list also proves that no temporary file is left in the folder after
  // Disconnect.
  ASSERT_EQ(FilesIn(dir), (std::vector<std::string>{"Aircheck-2026-01-05-12-00-00.wav",
                                                      "Aircheck-2026-01-05-12-01-00.wav",
                                                      "Aircheck-2026-01-05-12-02-00.wav"}));
  // The full files must match to the frame, because the split counts audio frames and not clock
  // time. Only the last file gets a tolerance, as its end depends on when Disconnect lands.
  EXPECT_EQ(WavFrames(dir / "Aircheck-2026-01-05-12-00-00.wav"), 60u * 44100);
  EXPECT_EQ(WavFrames(dir / "Aircheck-2026-01-05-12-01-00.wav"), 60u * 44100);
  EXPECT_NEAR(double(WavFrames(dir / "Aircheck-2026-01-05-12-02-00.wav")) / 44100, 30.0, 1.0);
}

TEST_F(RecordingTest, WithoutSplitOneMP3FileHoldsTheWholeRecording) {
  TRef<TAircheckEncoderConnection> c = NewAircheck(effMP3, 0);
  // The tone lasts 20 seconds and the recording 8, so the source cannot run out while the file is
  // being written.
  const std::string tone = fStreaming.Tone("tone.wav", 20, 440);
  TRef<IAudioSource> source = fStreaming.Play(tone, 20);
  fStreaming.Encoder()->Connect(false);
  Run(8);
  fStreaming.Encoder()->Disconnect();
  const std::vector<std::string> files = FilesIn(fStreaming.Dir() / "air");
  ASSERT_EQ(files.size(), 1u);
  const std::string path = (fStreaming.Dir() / "air" / files[0]).string();
  EXPECT_EQ(files[0], "Aircheck-2026-01-05-12-00-00.mp3");
  // Opened for decoding only: the length and the tone are read from the file without playing it.
  const alib::Handle stream = alib::StreamCreateFile(false, path.c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(stream, 0u) << std::filesystem::file_size(path) << " " << alib::ErrorGetCode();
  EXPECT_NEAR(alib::ChannelBytes2Seconds(stream, alib::ChannelGetLength(stream, alib::POS_BYTE)), 8.0, 0.5);
  alib::StreamFree(stream);
  EXPECT_NEAR(DominantFrequency(path), 440.0, 10.0);
}

// A WAV recording the program's end cut off (its sizes are still 0, as they
// are written at the end) is kept under its name with its sizes mended when
// the next recording starts in its folder.
TEST_F(RecordingTest, ARecordingCutOffByTheProgramsEndIsKeptWithItsSizes) {
  const std::filesystem::path dir = fStreaming.Dir() / "air";
  std::filesystem::create_directories(dir);
  // The child exits at once and is reaped below, which yields the number of a process that did
  // exist and is gone. It leaves with _exit so that it runs none of the exit handlers and flushes
  // none of the buffers it inherited from the test.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A recording in progress carries the temporary prefix of its final path, then the number of the
  // process writing it, then ".rec". The final name is thus part of the leftover's name and can be
  // restored from it.
  const std::string cut = SafeFileTempPrefix((dir / "Aircheck-2026-01-04-23-00-00.wav").string()) +
                          std::to_string(child) + ".rec";
  {
    // The length 44 must be given: the header contains zero bytes, and without it the string would
    // end at the first one, right after "RIFF".
    std::string bytes("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data\0\0\0\0", 44);
    // 44100 * 4 bytes are one second of 16-bit stereo, the length the mended file must report
    // below.
    bytes.append(44100 * 4, '\x01');
    std::ofstream(cut, std::ios::binary) << bytes;
  }
  TRef<TAircheckEncoderConnection> c = NewAircheck(effWAV16, 0);
  fStreaming.Encoder()->Connect(false);
  // The recording thread looks at its folder first thing: on a loaded
  // machine it may not have run yet when the time below has passed.
  ASSERT_TRUE(WaitFor([&] { return fStreaming.LogCount(lcWarning, "Kept the recording") == 1; }));
  Run(2);
  fStreaming.Encoder()->Disconnect();
  // The leftover must be gone as well as the final file present: it is moved to its name, not
  // copied.
  EXPECT_FALSE(std::filesystem::exists(cut));
  const std::filesystem::path kept = dir / "Aircheck-2026-01-04-23-00-00.wav";
  ASSERT_TRUE(std::filesystem::exists(kept));
  const alib::Handle stream = alib::StreamCreateFile(false, kept.c_str(), 0, 0, alib::STREAM_DECODE);
  ASSERT_NE(stream, 0u) << alib::ErrorGetCode();
  EXPECT_NEAR(alib::ChannelBytes2Seconds(stream, alib::ChannelGetLength(stream, alib::POS_BYTE)), 1.0, 0.01);
  alib::StreamFree(stream);
  // Counted again after the recording has run and stopped, so a second report of the same file
  // would show.
  EXPECT_EQ(fStreaming.LogCount(lcWarning, "Kept the recording"), 1);
}

TEST_F(RecordingTest, AnEncoderThatDiesShowsTheErrorIsReportedOnceAndTriedAgain) {
  TRef<TAircheckEncoderConnection> c = NewAircheck(effMP3, 0);
  // An option the encoder program refuses makes it exit soon after its start, and every new try
  // fails the same way.
  c->GetEncoderSettings()->SetEncoderOptions("--no-such-option");
  fStreaming.Encoder()->Connect(false);
  // The program dies in real time while the connection works by the test's clock, so each poll
  // also moves the clock by 100 ms.
  ASSERT_TRUE(WaitFor([&] {
    fStreaming.Clock()->Advance(100);
    return fStreaming.LogCount(lcError, "Aircheck: Encoder process died") == 1;
  }));
  // The log line may come before the state changes. This wait does not advance the clock, so the
  // test itself does not bring on the next try, which could move the state on from ecsError.
  EXPECT_TRUE(WaitFor([&] {
    fStreaming.Clock()->WaitIdle();
    return c->GetState() == ecsError;
  }));
  Run(30);  // several more tries
  // At least three starts but a single error line: repeated failures of the same kind stay out of
  // the log while the tries go on.
  EXPECT_GE(fStreaming.LogCount(lcInfo, "Encoding into"), 3);
  EXPECT_EQ(fStreaming.LogCount(lcError, "Aircheck: Encoder process died"), 1);
  fStreaming.Encoder()->Disconnect();
  EXPECT_EQ(c->GetState(), ecsDisconnected);
}

// All three connections share one encoder, so the test also shows that two failing outputs do not
// keep the good one from playing.
TEST_F(RecordingTest, AnExtraLocalOutputPlaysOnItsDeviceOrReportsAnUnknownOne) {
  TRef<TLocalAudioEncoderConnection> good = CreateObject<TLocalAudioEncoderConnection>(fStreaming.Inst());
  good->SetPlaybackDevice("NOAUDIO");
  TRef<TLocalAudioEncoderConnection> gone = CreateObject<TLocalAudioEncoderConnection>(fStreaming.Inst());
  gone->SetPlaybackDevice("BASS:99:0");
  TRef<TLocalAudioEncoderConnection> itself = CreateObject<TLocalAudioEncoderConnection>(fStreaming.Inst());
  itself->SetPlaybackDevice("Encoder");
  for (auto* c : {good.get(), gone.get(), itself.get()}) Add(fStreaming, c);
  fStreaming.Encoder()->Connect(false);
  Run(2);
  EXPECT_EQ(good->GetState(), ecsConnected);
  // 44100 * 4 bytes are one second of 16-bit stereo. The clock runs for two, which leaves room for
  // a slow start.
  EXPECT_GT(good->DeliveredBytes(), 44100u * 4);
  EXPECT_EQ(gone->GetState(), ecsError);
  EXPECT_EQ(itself->GetState(), ecsError);
  EXPECT_EQ(fStreaming.LogCount(lcError, "Unknown playback device: BASS:99:0"), 1);
  fStreaming.Encoder()->Disconnect();
  EXPECT_EQ(good->GetState(), ecsDisconnected);
}

TEST(BuiltInServerTest, ANewListenerGetsTheBurstAndThenTheStream) {
  TStreamingInstance streaming;
  streaming.Start();
  TRef<TInternalServerEncoderConnection> c = CreateObject<TInternalServerEncoderConnection>(streaming.Inst());
  c->SetPort(FreeLoopbackPort());
  c->SetHostname("127.0.0.1");
  Add(streaming, c.get());
  const std::string tone = streaming.Tone("tone.wav", 30, 660);
  TRef<IAudioSource> source = streaming.Play(tone, 30);
  streaming.Encoder()->Connect(false);
  ASSERT_EQ(c->GetState(), ecsConnected);
  const std::string url = "http://127.0.0.1:" + std::to_string(c->GetListeningPort()) + "/";
  // Let the burst fill before the listener comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The listener count is 1 only while the fetch is going on, so it is sampled from the callback
  // and remembered; after Fetch returns it would be too late to look.
  std::atomic<bool> counted{false};
  const std::string body = TIcecastServer::Fetch(url, "", "", 64000, 15000, nullptr, [&] {
    if (c->GetListeners() == 1) counted = true;
    return true;
  });
  ASSERT_GE(body.size(), 64000u);
  EXPECT_TRUE(counted.load());
  EXPECT_GT(CountMP3Frames(body), 10);
  const std::string mp3 = (streaming.Dir() / "heard.mp3").string();
  std::ofstream(mp3, std::ios::binary) << body;
  EXPECT_NEAR(DominantFrequency(mp3), 660.0, 12.0);
  streaming.Encoder()->Disconnect();
  // The listening port reads 0 once the server is disconnected, so the URL has to be built while
  // it is connected.
  EXPECT_EQ(c->GetListeningPort(), 0);
}

TEST(BuiltInServerTest, ALateListenerOfAnOggStreamGetsItsHeadersAndThenWholePages) {
  TStreamingInstance streaming;
  streaming.Start();
  // One tone feeds both formats in turn, so its 60 seconds must outlast four listeners and their
  // waits of 1.5 seconds each.
  const std::string tone = streaming.Tone("tone.wav", 60, 660);
  TRef<IAudioSource> source = streaming.Play(tone, 60);
  const struct {
    TBassStreamingFormat Format;
    // The first bytes of each codec's first header packet. A Vorbis header starts with its packet
    // type, 1, before the name.
    const char* Magic;
  } cases[] = {{sfOpus, "OpusHead"}, {sfOggVorbis, "\x01vorbis"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Magic);
    TRef<TInternalServerEncoderConnection> server = CreateObject<TInternalServerEncoderConnection>(streaming.Inst());
    server->SetPort(FreeLoopbackPort());
    server->SetHostname("127.0.0.1");
    server->SetAudioFormat(c.Format);
    Add(streaming, server.get());
    streaming.Encoder()->Connect(false);
    ASSERT_EQ(server->GetState(), ecsConnected);
    const std::string url = "http://127.0.0.1:" + std::to_string(server->GetListeningPort()) + "/";
    // The listener comes long after the stream's first bytes, and once more
    // a little later: each time the stream starts with its header pages,
    // then pages follow whole, and the sound decodes.
    for (int listener = 0; listener < 2; ++listener) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      const std::string body = TIcecastServer::Fetch(url, "", "", 24000, 15000);
      // OggListenerFault returns the first fault as text and an empty string when there is none,
      // so a failure prints its reason. It checks the page order before ffmpeg is asked to decode.
      ASSERT_EQ(OggListenerFault(body, c.Magic), "") << listener << ": " << body.size() << " bytes";
      const std::vector<float> samples = DecodeWithFFmpeg(body, streaming.Dir());
      // Half a second at 48 kHz mono, 24000 samples. An empty result, which is what a failed
      // ffmpeg run gives, stops the test here.
      ASSERT_GT(samples.size(), 48000u / 2) << listener;
      EXPECT_NEAR(ToneFrequency(samples, 48000, 4800), 660.0, 12.0) << listener;
    }
    streaming.Encoder()->Disconnect();
    // The cast takes the same way to IInterface as Add does, so the pointer matches the entry in
    // the list. If the server stayed there, the next round's Connect would start it again beside
    // the new one.
    streaming.Encoder()->GetConnections()->Remove(TRef<IInterface>(static_cast<IEncoderConnection*>(server.get())));
  }
}

TEST(BuiltInServerTest, TricklingClientsHoldUpNoNewListener) {
  TStreamingInstance streaming;
  streaming.Start();
  TRef<TInternalServerEncoderConnection> c = CreateObject<TInternalServerEncoderConnection>(streaming.Inst());
  c->SetPort(FreeLoopbackPort());
  c->SetHostname("127.0.0.1");
  Add(streaming, c.get());
  const std::string tone = streaming.Tone("tone.wav", 30, 660);
  TRef<IAudioSource> source = streaming.Play(tone, 30);
  streaming.Encoder()->Connect(false);
  ASSERT_EQ(c->GetState(), ecsConnected);
  const uint16_t port = uint16_t(c->GetListeningPort());
  // Requests that never end: ten from each of ten addresses, and a crowd
  // from one address beyond its share.
  const std::string head = "GET /stream HTTP/1.0\r\nUser-Agent: slow\r\n";
  // The head has no empty line at its end, so the server never sees a complete request from these
  // clients.
  TSlowClients spread(port, 100, 10, head, 300, 60000, 100);
  TSlowClients crowd(port, 40, 1, head, 300, 60000, 120);
  // The listeners below prove something only while the slow clients hold their connections, so
  // most of the hundred must be open first.
  ASSERT_TRUE(WaitUntil([&] { return spread.Open() >= 80; })) << spread.Open();
  // A listener is served at once, three times over.
  for (int i = 0; i < 3; ++i) {
    const std::string body = TIcecastServer::Fetch(
        "http://127.0.0.1:" + std::to_string(port) + "/", "", "", 16000, 15000, nullptr, [] { return true; });
    EXPECT_GE(body.size(), 16000u) << i;
  }
  // Each trickler is closed when its two seconds are up; none became a listener.
  EXPECT_TRUE(WaitUntil([&] { return spread.ClosedByServer() >= 100; }, std::chrono::seconds(30)))
      << spread.ClosedByServer();
  // One address may hold kPerAddressLimit connections, so at least the rest of the 40 must have
  // been closed. The check is a lower bound because the ones within the limit run out of time too.
  EXPECT_GE(crowd.ClosedByServer(), 40 - TInternalServerEncoderConnection::kPerAddressLimit);
  // The listeners that went are dropped; no trickler became one.
  EXPECT_TRUE(WaitUntil([&] { return c->GetListeners() == 0; })) << c->GetListeners();
  streaming.Encoder()->Disconnect();
}

// A Shoutcast v1 server as far as a source and its admin page go: the
// source logs in with its password on the port after the listeners' (the
// ICY protocol), sends its headers and then the stream; the admin page
// takes titles and answers the listener count.
class TFakeIcyServer {
 public:
  explicit TFakeIcyServer(std::string iPassword) : fPassword(std::move(iPassword)) {
    // Two neighbouring free ports: listeners and admin on the first, the source on the next.
    for (int tries = 0; tries < 50 && fListen[1] < 0; ++tries) {
      // A try that got the first port but not its neighbour still holds the first, so it is
      // released before a new pair is picked. The loop needs to test only the second socket, as
      // that one is opened only after the first succeeded.
      CloseAll();
      fPort = FreeLoopbackPort();
      fListen[0] = Listen(fPort);
      fListen[1] = fListen[0] >= 0 ? Listen(fPort + 1) : -1;
    }
    // Started last, when the ports and sockets are settled, so the thread can read them without
    // the lock.
    fThread = std::thread([this] { Run(); });
  }
  // The order matters: the thread polls and accepts on the listening sockets, so they are closed
  // only after it has ended. Every loop looks at fStop at least every 50 ms while idle, which
  // keeps the join short.
  ~TFakeIcyServer() {
    fStop = true;
    fThread.join();
    CloseAll();
  }
  int Port() const { return fPort; }
  // This and the getters below return copies taken under the lock, because a connection's thread
  // may be appending at the same moment.
  size_t SourceBytes() {
    std::lock_guard lock(fLock);
    return fSource.size();
  }
  std::string SourceData() {
    std::lock_guard lock(fLock);
    return fSource;
  }
  std::string Headers() {
    std::lock_guard lock(fLock);
    return fHeaders;
  }
  std::vector<std::string> AdminRequests() {
    std::lock_guard lock(fLock);
    return fAdmin;
  }

 private:
  // Returns a socket listening on loopback only, or -1 when the port cannot be bound. Address
  // reuse lets a port be taken again while old connections on it are still winding down.
  static int Listen(int iPort) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(iPort));
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  void CloseAll() {
    // Each closed socket is set to -1, so the calls from the constructor's loop and from the
    // destructor never close one twice.
    for (int& s : fListen)
      if (s >= 0) ::close(std::exchange(s, -1));
  }
  // Gives each connection a thread of its own, since the source stays connected for as long as it
  // streams while admin requests come and go. The threads are joined before Run returns, so the
  // destructor's single join waits for them all.
  void Run() {
    std::vector<std::thread> workers;
    while (!fStop) {
      pollfd p[2] = {{fListen[0], POLLIN, 0}, {fListen[1], POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i)
        if (p[i].revents & POLLIN) {
          const int fd = ::accept(fListen[i], nullptr, nullptr);
          if (fd >= 0) workers.emplace_back([this, fd] { Serve(fd); });
        }
    }
    for (auto& w : workers) w.join();
  }
  // Reads one connection through up to three stages: the first line, the source's headers, then
  // the stream. The first line alone decides the role: "GET " makes it an admin request, answered
  // and closed, and anything else must be the password. Both ports are served alike. Input gathers
  // in one string, as a line or a header block may arrive in several pieces.
  void Serve(int iFd) {
    std::string in;
    char buffer[4096];
    bool source = false;
    bool headersDone = false;
    while (!fStop) {
      pollfd p{iFd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(iFd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      in.append(buffer, size_t(n));
      if (!source) {
        const size_t eol = in.find('\n');
        if (eol == std::string::npos) continue;
        std::string first = in.substr(0, eol);
        if (!first.empty() && first.back() == '\r') first.pop_back();
        if (first.rfind("GET ", 0) == 0) {
          std::lock_guard lock(fLock);
          fAdmin.push_back(first);
          // The count is fixed at 3, the number the listener test waits for.
          const std::string body = "<SHOUTCASTSERVER><CURRENTLISTENERS>3</CURRENTLISTENERS></SHOUTCASTSERVER>";
          const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
          ::send(iFd, reply.data(), reply.size(), MSG_NOSIGNAL);
          break;
        }
        if (first != fPassword) {
          ::send(iFd, "invalid password\r\n", 18, MSG_NOSIGNAL);
          break;
        }
        ::send(iFd, "OK2\r\nicy-caps:11\r\n\r\n", 20, MSG_NOSIGNAL);
        source = true;
        // Only the password line is removed: headers that arrived in the same read stay for the
        // next stage.
        in.erase(0, eol + 1);
      }
      if (!headersDone) {
        // Headers may end with an empty line in either style, and the number of bytes to skip
        // follows it: 4 for CR LF twice, 2 for LF twice.
        size_t end = in.find("\r\n\r\n");
        size_t skip = 4;
        if (end == std::string::npos) {
          end = in.find("\n\n");
          skip = 2;
        }
        if (end == std::string::npos) continue;
        // This lock must end with its block, because the one below takes the same mutex again in
        // the same pass and std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(fLock);
        fHeaders = in.substr(0, end);
        in.erase(0, end + skip);
        headersDone = true;
      }
      std::lock_guard lock(fLock);
      // Stream bytes that came along with the end of the headers are counted here too. The buffer
      // is then emptied, so the next read adds only new data.
      fSource += in;
      in.clear();
    }
    ::close(iFd);
  }

  std::string fPassword;
  int fPort = 0;
  int fListen[2] = {-1, -1};
  std::atomic<bool> fStop{false};
  // Guards fSource, fHeaders and fAdmin, which the connection threads write and the test reads.
  // The password, port and sockets need no lock: they change only before the thread starts or
  // after it has been joined.
  std::mutex fLock;
  std::string fSource;
  std::string fHeaders;
  std::vector<std::string> fAdmin;
  std::thread fThread;
};

TEST(ShoutcastTest, AV1SourceLogsInStreamsMP3AndSendsTitlesAndCountsListeners) {
  TFakeIcyServer server("letmein");
  TStreamingInstance streaming;
  streaming.Start();
  streaming.Inst()->SetOnAir(true);
  TRef<TShoutcastEncoderConnection> c = CreateObject<TShoutcastEncoderConnection>(streaming.Inst());
  c->SetHostname("127.0.0.1");
  c->SetPort(server.Port());
  c->SetPassword("letmein");
  c->SetTitle("Station One");
  c->SetGenre("Pop");
  c->SetConnectDelay(1);
  c->SetFetchListenersInterval(1);
  Add(streaming, c.get());
  const std::string tone = streaming.Tone("tone.wav", 30, 440);
  TRef<IAudioSource> source = streaming.Play(tone, 30, "Björk", "Jóga");
  streaming.Encoder()->Connect(false);
  ASSERT_TRUE(WaitFor([&] { return c->GetState() == ecsConnected; }))
      << ::testing::PrintToString(streaming.Audio().Log(lcError));
  ASSERT_TRUE(WaitFor([&] { return server.SourceBytes() > 32000; }));
  EXPECT_GT(CountMP3Frames(server.SourceData()), 10);
  EXPECT_NE(server.Headers().find("icy-name:Station One"), std::string::npos) << server.Headers();
  EXPECT_NE(server.Headers().find("icy-genre:Pop"), std::string::npos) << server.Headers();
  // The title goes out when the item is logged as started, so this call comes after the connection
  // is up and streaming.
  streaming.Inst()->GetLogger()->StartLog(source->GetItem(), 0, "id-1");
  // The whole request line has to match. Artist and title are joined by " - " and percent-encoded
  // as UTF-8, so a space becomes %20 and the letter ö the two bytes %C3%B6.
  const std::string title = "GET /admin.cgi?pass=letmein&mode=updinfo&song=Bj%C3%B6rk%20-%20J%C3%B3ga HTTP/1.1";
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& r : server.AdminRequests())
      if (r == title) return true;
    return false;
  })) << ::testing::PrintToString(server.AdminRequests());
  EXPECT_TRUE(WaitFor([&] { return c->GetListeners() == 3; }));
  streaming.Encoder()->Disconnect();
}

TEST(ShoutcastTest, AWrongPasswordIsRefusedAndReportedOnce) {
  TFakeIcyServer server("letmein");
  // The clock is the test's own here, so the retries come as fast as the loop below advances it.
  TStreamingInstance streaming(true);
  streaming.Start();
  TRef<TShoutcastEncoderConnection> c = CreateObject<TShoutcastEncoderConnection>(streaming.Inst());
  c->SetHostname("127.0.0.1");
  c->SetPort(server.Port());
  c->SetPassword("guess");
  c->SetConnectDelay(1);
  Add(streaming, c.get());
  streaming.Encoder()->Connect(false);
  // The login is network work in real time; the retries follow the program's clock.
  EXPECT_TRUE(WaitFor([&] {
    streaming.Clock()->Advance(1000);
    // Three announced attempts prove that it keeps trying, and the single error line checked next
    // proves that the later refusals are not reported again.
    return streaming.LogCount(lcInfo, "Encoder connecting to 127.0.0.1:" + std::to_string(server.Port())) >= 3;
  }));
  EXPECT_EQ(streaming.LogCount(lcError, "Error connecting to streaming server"), 1);
  // Unlike a recording whose encoder died, a refused login leaves the connection in ecsConnecting,
  // still trying.
  EXPECT_EQ(c->GetState(), ecsConnecting);
  EXPECT_EQ(server.SourceBytes(), 0u);
  streaming.Encoder()->Disconnect();
}

}  // namespace
}  // namespace tessaron::test
