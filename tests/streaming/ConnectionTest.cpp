// The connections' own rules: the encoder command lines, the server texts
// and addresses, the bounded delays, and the reports of failures, with
// delays on the virtual clock.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/Enum.h"
#include "framework/MessageQueue.h"
#include "interfaces/Configuration.h"
#include "streaming/StreamingTestSupport.h"
#include "support/TestInstance.h"

namespace tessaron::test {
namespace {

// The whole argument list is compared, so a changed order fails as well. Extra options are split
// at blanks and go in just before the closing "-": "-q 2" becomes two arguments. The opus rows
// show that mono is made by the program, not before it: --raw-chan stays 2 and --downmix-mono is
// added.
TEST(EncoderCommandLineTest, EachFormatGetsItsProgramAndArguments) {
  struct TCase {
    TBassStreamingFormat Format;
    TAudioMode Mode;
    std::string Options;
    std::vector<std::string> Args;
  } cases[] = {
      {sfMP3, amStereo, "", {"lame", "-m", "s", "-r", "-s", "44100", "-b", "128", "-"}},
      {sfMP3, amMono, "", {"lame", "-m", "m", "-a", "-r", "-s", "44100", "-b", "128", "-"}},
      {sfMP3, amJointStereo, "-q 2", {"lame", "-m", "j", "-r", "-s", "44100", "-b", "128", "-q", "2", "-"}},
      {sfOggVorbis, amStereo, "", {"oggenc", "-r", "-R", "44100", "-m", "128", "-M", "128", "-"}},
      {sfOggVorbis, amMono, "", {"oggenc", "-r", "-R", "44100", "-m", "128", "-M", "128", "--downmix", "-"}},
      {sfOpus, amStereo, "", {"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", "44100", "--raw-chan", "2",
                               "--bitrate", "128", "-", "-"}},
      {sfOpus, amMono, "", {"opusenc", "--raw", "--raw-bits", "16", "--raw-rate", "44100", "--raw-chan", "2",
                             "--bitrate", "128", "--downmix-mono", "-", "-"}},
      // A custom command is the whole line, split without a shell.
      {sfCustom, amStereo, "flac --force-raw-format --endian=little \"a b\" -", {"flac", "--force-raw-format",
                                                                                 "--endian=little", "a b", "-"}},
  };
  // Rate 44100 and bit rate 128 are passed for each row, yet the custom row expects neither of
  // them back, because a custom line is taken as it is written.
  for (const TCase& c : cases)
    EXPECT_EQ(BuildEncoderArgs(c.Format, c.Mode, 44100, 128, c.Options), c.Args) << int(c.Format) << int(c.Mode);
}

// One second is the lower bound: -5 and 0 are raised to 1, while 1, 5 and 240 pass unchanged. A
// delay of zero would otherwise let a failing connection retry without a pause.
TEST(EncoderDelayTest, DelaysUnderASecondAreOneSecond) {
  const std::pair<int32_t, int32_t> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {5, 5}, {240, 240}};
  for (const auto& [given, used] : cases) EXPECT_EQ(ClampDelaySeconds(given), used) << given;
}

// Encoding works on the UTF-8 bytes, so "Ä" (C3 84) becomes "%C3%84". A blank becomes %20 and not
// "+", and "/" is encoded too, which lets a mount stand as one query value. Letters, "~", "_", "."
// and "-" stay as they are.
TEST(EncoderTitleTest, TitlesAndMountsArePercentEncodedFromUTF8) {
  const std::pair<std::string, std::string> cases[] = {
      {"Artist - Song", "Artist%20-%20Song"},
      {"Ä & Ö/?=#+", "%C3%84%20%26%20%C3%96%2F%3F%3D%23%2B"},
      {"/mount", "%2Fmount"},
      {"a~b_c.d-e", "a~b_c.d-e"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(PercentEncodeText(text), encoded) << text;
}

// ReadItemTypes takes names, the words "All" and "-", or a decimal bit mask. 6 is binary 110, the
// bits of pitMusic and pitVoice; 4294967295 has all 32 bits set and must compare equal to
// AllValues(). Names are matched without regard to case, and blanks after a comma are skipped.
TEST(EncoderTitleTest, TheItemTypeFilterIsStoredAsSetText) {
  const TPlaylistItemTypes all = TEnumSet<TPlaylistItemTypes>::AllValues();
  const TPlaylistItemTypes some{pitMusic, pitNews};
  struct TCase {
    std::string Text;
    TPlaylistItemTypes Types;
  } cases[] = {
      {"All", all},
      {"-", TPlaylistItemTypes{}},
      {"Music,News", some},
      {"music, news", some},
      {"", some},                                     // missing: the current set stays
      {"6", TPlaylistItemTypes{pitMusic, pitVoice}},  // the bits an earlier version wrote
      {"4294967295", all},
  };
  // The second argument is the set in force before reading, which is why the empty text expects it
  // back.
  for (const TCase& c : cases) EXPECT_EQ(ReadItemTypes(c.Text, some).Bits(), c.Types.Bits()) << c.Text;
  TStreamingInstance streaming(true);
  streaming.Start();
  TRef<TIcecastEncoderConnection> c = CreateObject<TIcecastEncoderConnection>(streaming.Inst());
  c->SetIncludeItemTypes(some);
  TRef<IConfigValues> values = c->GetConfig();
  EXPECT_EQ(values->ReadString("IncludeItemTypes", ""), "Music,News");
  TRef<TIcecastEncoderConnection> copy = CreateObject<TIcecastEncoderConnection>(streaming.Inst());
  // A second connection reads what the first one wrote, so writer and reader have to agree on the
  // text form.
  copy->SetConfig(values);
  EXPECT_EQ(copy->GetIncludeItemTypes().Bits(), some.Bits());
}

// GoogleTest builds a new fixture for each test, so each one starts with its own instance and
// encoder. The exact log counts below rely on that.
class ConnectionTest : public ::testing::Test {
 protected:
  TStreamingInstance fStreaming{true};
  void SetUp() override { fStreaming.Start(); }
};

// Display texts and request addresses treat the same settings differently: the server text keeps a
// mount readable, as in "/ä b", while the query carries it percent-encoded. A missing leading
// slash is added, so "live" and "/live" give the same results, and an empty mount becomes "/".
TEST_F(ConnectionTest, ServerTextsAndListenerAddressesFollowTheKind) {
  TRef<TIcecastEncoderConnection> ice = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  ice->SetHostname("radio.example");
  ice->SetPort(8000);
  ice->SetPassword("pw");
  struct TMount {
    std::string Mount, Server, Query;
  } mounts[] = {{"live", "radio.example:8000/live", "mount=%2Flive"},
                {"/live", "radio.example:8000/live", "mount=%2Flive"},
                {"", "radio.example:8000/", "mount=%2F"},
                {"ä b", "radio.example:8000/ä b", "mount=%2F%C3%A4%20b"}};
  for (const TMount& m : mounts) {
    // One connection serves all rows, so both texts must follow the latest mount and keep nothing
    // of the one before.
    ice->SetMount(m.Mount);
    EXPECT_EQ(ice->GetServer(), m.Server);
    EXPECT_EQ(ice->GetListenersURL(), "http://radio.example:8000/admin/listclients?" + m.Query);
    EXPECT_EQ(ice->GetCaption(), "Icecast - " + m.Server);
  }
  // A custom caption replaces the whole built text, the "Icecast - " in front included.
  ice->SetCustomCaption("Main stream");
  EXPECT_EQ(ice->GetCaption(), "Main stream");

  TRef<TShoutcastEncoderConnection> sc = CreateObject<TShoutcastEncoderConnection>(fStreaming.Inst());
  sc->SetHostname("sc.example");
  sc->SetPort(8010);
  // The "&" would end the pass parameter if it were sent as it is, so both addresses must show it
  // as %26.
  sc->SetPassword("p&w");
  EXPECT_EQ(sc->GetServer(), "sc.example:8010");
  EXPECT_EQ(sc->GetListenersURL(), "http://sc.example:8010/admin.cgi?pass=p%26w&mode=viewxml");
  EXPECT_EQ(sc->GetTitleURL("Ä b"), "http://sc.example:8010/admin.cgi?pass=p%26w&mode=updinfo&song=%C3%84%20b");
  // The stream ID shows up in two places: after a comma in the server text and as sid in the
  // listener query. Without an ID, as checked above, neither is there.
  sc->SetStreamID("2");
  EXPECT_EQ(sc->GetServer(), "sc.example:8010,2");
  EXPECT_EQ(sc->GetListenersURL(), "http://sc.example:8010/admin.cgi?pass=p%26w&mode=viewxml&sid=2");
  EXPECT_EQ(sc->GetAllowedAudioFormats(), (TBassStreamingFormats{sfMP3, sfCustom}));
  EXPECT_EQ(ice->GetAllowedAudioFormats(), (TBassStreamingFormats{sfMP3, sfOggVorbis, sfOpus, sfCustom}));
}

// The count is found whatever the case of its element name and wherever it sits in the reply. A
// reply without it throws EMessage, so an unexpected page cannot pass for zero listeners.
TEST_F(ConnectionTest, ListenerRepliesAreParsedOrRefused) {
  TRef<TIcecastEncoderConnection> ice = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  TRef<TShoutcastEncoderConnection> sc = CreateObject<TShoutcastEncoderConnection>(fStreaming.Inst());
  EXPECT_EQ(ice->ParseListeners("<icestats><source><Listeners>7</Listeners></source></icestats>"), 7);
  EXPECT_EQ(ice->ParseListeners("<listeners>3</listeners>"), 3);
  EXPECT_THROW(ice->ParseListeners("<html>no</html>"), EMessage);
  // The outer element is not closed here: the count must come out of a reply that is not
  // well-formed XML.
  EXPECT_EQ(sc->ParseListeners("<SHOUTCASTSERVER><CURRENTLISTENERS>12</CURRENTLISTENERS>"), 12);
  EXPECT_THROW(sc->ParseListeners(""), EMessage);
}

// The timeout is in milliseconds, 10000 by default. Zero and negative settings fall back to that
// default instead of switching the limit off.
TEST_F(ConnectionTest, TheListenerQueryWaitsTenSecondsUnlessTheInstallationSaysOtherwise) {
  TRef<TIcecastEncoderConnection> ice = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  EXPECT_EQ(ice->ListenerQueryTimeout(), 10000);
  struct TCase {
    int32_t Setting, Timeout;
  };
  // "No limit" keeps the ten seconds: a query always ends.
  for (const TCase& c : {TCase{1500, 1500}, TCase{30000, 30000}, TCase{0, 10000}, TCase{-1, 10000}}) {
    // The connection is created before the setting is written and is not told about it, so
    // ListenerQueryTimeout has to read the configuration on each call.
    fStreaming.Inst()->GetConfig()->WriteInteger(MainConfigCategory, "Options", "HTTPTimeout", c.Setting);
    EXPECT_EQ(ice->ListenerQueryTimeout(), c.Timeout) << c.Setting;
  }
}

// A refused server counts as a passing fault: the connection stays in ecsConnecting and tries
// again until Disconnect, while the error goes to the log only for the first failure, so a server
// that is down for long does not fill it.
TEST_F(ConnectionTest, ARefusedServerIsRetriedEveryBoundedDelayAndReportedOnce) {
  // Nobody listens on the port: every attempt fails at once.
  TRef<TIcecastEncoderConnection> c = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  c->SetHostname("127.0.0.1");
  c->SetPort(FreeLoopbackPort());
  c->SetMount("x");
  c->SetConnectDelay(0);  // below a second: a second
  fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
  fStreaming.Encoder()->Connect(false);
  // Ten virtual seconds in steps of one second, the bounded delay, so about one attempt falls into
  // each step.
  for (int i = 0; i < 10; ++i) fStreaming.Clock()->Advance(1000);
  const int attempts = fStreaming.LogCount(lcInfo, "Encoder connecting to");
  // Ten seconds at one attempt a second give about ten; the margin of two either way allows for
  // the first attempt at Connect and for one at the edge of the last second.
  EXPECT_GE(attempts, 8);
  EXPECT_LE(attempts, 12);
  EXPECT_EQ(fStreaming.LogCount(lcError, "Error connecting to streaming server"), 1);
  EXPECT_EQ(c->GetState(), ecsConnecting);
  fStreaming.Encoder()->Disconnect();
  EXPECT_EQ(c->GetState(), ecsDisconnected);
}

// Unlike a refused server, a program that cannot be started ends in ecsError with no retry. With a
// delay of one second, ten virtual seconds would have room for about ten more attempts, yet only
// one is logged.
TEST_F(ConnectionTest, AMissingEncoderProgramIsReportedOnceAndNotRestarted) {
  TRef<TIcecastEncoderConnection> c = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  c->SetHostname("127.0.0.1");
  c->SetPort(FreeLoopbackPort());
  c->SetAudioFormat(sfCustom);
  // For sfCustom the options are the whole command line, so its first word, "lamex", is the
  // program to start. The error quotes the full line and names that word.
  c->SetEncoderOptions("lamex -r -");
  c->SetConnectDelay(1);
  fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
  fStreaming.Encoder()->Connect(false);
  for (int i = 0; i < 10; ++i) fStreaming.Clock()->Advance(1000);
  EXPECT_EQ(fStreaming.LogCount(lcError, "Error starting encoding process \"lamex -r -\": lamex missing?"), 1);
  EXPECT_EQ(fStreaming.LogCount(lcInfo, "Encoder connecting to"), 1);
  EXPECT_EQ(c->GetState(), ecsError);
  fStreaming.Encoder()->Disconnect();
}

// PATH for the scope of a test (the encoder programs are looked up there).
class TPathScope {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer hold once the environment changes. PATH belongs to the whole process, so other
  // threads see the new value as well.
  explicit TPathScope(const std::string& iPath) {
    if (const char* old = std::getenv("PATH")) fOld = old;
    ::setenv("PATH", iPath.c_str(), 1);
  }
  // Being a destructor, this also puts PATH back when a test leaves its scope early.
  ~TPathScope() { ::setenv("PATH", fOld.c_str(), 1); }

 private:
  std::string fOld;
};

// Both rows fail for want of a program, but only the MP3 format, which runs lame itself, may send
// the notice to the user. A custom command that fails is merely logged.
TEST_F(ConnectionTest, AMissingLameAsksThePlayoutWindowToTellTheUserOnce) {
  // Declared before the queue, whose handler holds a reference to it: locals are destroyed in
  // reverse order, so the queue goes first.
  TMessageLog log;
  TDefaultMessageQueue queue(fStreaming.Inst(), "LameWatcher");
  // The number of data items is checked before the first is read, since the controller's other
  // messages also arrive here and need not carry any.
  queue.SetOnMessage([&](const TRef<IBaseMessage>& m) {
    if (m->GetMessageType() == "EXECUTE" && m->GetDataCount() > 0 &&
        m->GetData(0).AsString() == "LAME_MISSING_NOTIFY")
      log.Add(m);
  });
  queue.BeginObserve(Supports<IObservable>(TRef<IInterface>(fStreaming.Inst()->GetRemoteController().get())));
  // Notices is the total in the log up to that row, not the row's own share, because the log is
  // not emptied in between. A further row placed after the MP3 one would still have to expect 1.
  struct TCase {
    TBassStreamingFormat Format;
    std::string Options;
    size_t Notices;
  } cases[] = {{sfCustom, "lamex -r -", 0}, {sfMP3, "", 1}};
  // The directory is not created, so no program is found in it, even on a machine that has lame
  // installed. The scope has to last over the whole loop, as the programs are started by Connect
  // inside it.
  TPathScope path((fStreaming.Dir() / "no-programs-here").string());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Options);
    TRef<TIcecastEncoderConnection> connection = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
    connection->SetHostname("127.0.0.1");
    connection->SetPort(FreeLoopbackPort());
    connection->SetAudioFormat(c.Format);
    connection->SetEncoderOptions(c.Options);
    fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(connection.get())));
    fStreaming.Encoder()->Connect(false);
    for (int i = 0; i < 5; ++i) fStreaming.Clock()->Advance(1000);
    // First the failed state, then an idle clock: the count below is read after both, so that a
    // late notice is not missed in the row that expects none.
    EXPECT_TRUE(WaitFor([&] { return connection->GetState() == ecsError; }));
    fStreaming.Clock()->WaitIdle();
    // Waiting makes sense only for a notice that is expected; the exact comparison after it
    // catches one too many.
    if (c.Notices) { EXPECT_TRUE(log.WaitFor(c.Notices, 10)); }
    EXPECT_EQ(log.Count(), c.Notices);
    fStreaming.Encoder()->Disconnect();
    // The list is emptied so that the next Connect starts that row's connection alone.
    fStreaming.Encoder()->GetConnections()->Clear();
  }
  // The text for the custom row reads "lamex missing?" and does not contain "lame missing?", so
  // only the MP3 row is counted.
  EXPECT_EQ(fStreaming.LogCount(lcError, "lame missing?"), 1);
  queue.EndObserve(Supports<IObservable>(TRef<IInterface>(fStreaming.Inst()->GetRemoteController().get())));
}

// Each value set here must survive the way through the configuration into a second connection.
// Format and mode are stored as words, "OggVorbis" and "mono", not as enum numbers.
TEST_F(ConnectionTest, SettingsTravelThroughTheConfigurationValues) {
  TRef<TIcecastEncoderConnection> c = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  c->SetHostname("h");
  c->SetPort(8123);
  c->SetMount("m");
  c->SetPassword("secret");
  c->SetAudioFormat(sfOggVorbis);
  c->SetMode(amMono);
  c->SetReconnectDelay(7);
  c->SetNoStreaming(true);
  TRef<IConfigValues> values = c->GetConfig();
  EXPECT_EQ(values->ReadString("Format", ""), "OggVorbis");
  EXPECT_EQ(values->ReadString("Mode", ""), "mono");
  // The default "none" coming back shows that no Regions value was stored at all.
  EXPECT_EQ(values->ReadString("Regions", "none"), "none");  // the main programme alone is not written
  TRef<TIcecastEncoderConnection> copy = CreateObject<TIcecastEncoderConnection>(fStreaming.Inst());
  copy->SetConfig(values);
  EXPECT_EQ(copy->GetHostname(), "h");
  EXPECT_EQ(copy->GetPort(), 8123);
  EXPECT_EQ(copy->GetMount(), "m");
  EXPECT_EQ(copy->GetPassword(), "secret");
  EXPECT_EQ(copy->GetAudioFormat(), sfOggVorbis);
  EXPECT_EQ(copy->GetMode(), amMono);
  EXPECT_EQ(copy->GetReconnectDelay(), 7);
  EXPECT_TRUE(copy->GetNoStreaming());
  // With nothing stored, the copy ends up with mask 1, the main programme.
  EXPECT_EQ(copy->GetRegions(), TByteSet{1});
}

}  // namespace
}  // namespace tessaron::test
