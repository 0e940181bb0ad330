// Other programs and scripts reach the encoder: its endpoints of the HTTP
// remote control on 127.0.0.1, and the script function "Encoder" with the
// encoder's interfaces and types.
#include <gtest/gtest.h>

#include "framework/PersistentStorage.h"
#include "net/HTTPClient.h"
#include "net/RESTCommands.h"
#include "net/RESTRemote.h"
#include "scripting/ScriptingModule.h"
#include "scripting/TessaronScript.h"
#include "streaming/EncoderREST.h"
#include "streaming/OutputConnections.h"
#include "streaming/StreamingTestSupport.h"
#include "support/ScriptRun.h"

namespace tessaron::test {
namespace {

// A connection whose state and listeners the test sets.
class TProbeConnection : public TBaseEncoderConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TProbeConnection, .ID = "Probe", .Description = "Probe");
  using TBaseEncoderConnection::TBaseEncoderConnection;
  // Goes through the setters of the base class, so a connected state with listeners needs neither
  // a server nor an encoder program.
  void Set(TEncoderConnectionState iState, int32_t iListeners) {
    SetState(iState);
    SetListeners(iListeners);
  }
  // Only records the title, with the flag added as a word: "Later" without the flag is kept as
  // "Later later". One comparison of strings then checks both arguments.
  void SetStreamTitle(const std::string& iTitle, bool iImmediately) override {
    TUpdateScope update(*this);
    Titles.push_back(iTitle + (iImmediately ? " now" : " later"));
  }
  std::vector<std::string> Titles;
};

class EncoderRemoteTest : public ::testing::Test {
 protected:
  // The module hook is set before Start, because the scripting, streaming and remote control
  // modules have to be added while the instance is being set up.
  void SetUp() override {
    fStreaming.Audio().MoreModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TScriptingModule>(iInstance)));
      iInstance->AddModule(TRef<IModule>(CreateObject<TBassStreamingModule>(iInstance)));
      iInstance->AddModule(TRef<IModule>(CreateObject<TRESTModule>(iInstance)));
    };
    fStreaming.Start();
    // The order of adding fixes the index in the endpoint paths and in GetItem: "North stream" is
    // connection 0, "Aircheck" is connection 1.
    for (const char* name : {"North stream", "Aircheck"}) {
      TRef<TProbeConnection> c = CreateObject<TProbeConnection>(fStreaming.Inst());
      c->SetCustomCaption(name);
      fStreaming.Encoder()->GetConnections()->Add(TRef<IInterface>(static_cast<IEncoderConnection*>(c.get())));
      fProbes.push_back(c);
    }
    // The two probes differ in each value the endpoints report: one connected with 12 listeners,
    // the other still connecting, without listeners and disabled.
    fProbes[0]->Set(ecsConnected, 12);
    fProbes[1]->Set(ecsConnecting, 0);
    fProbes[1]->SetEnabled(false);
  }
  // TearDown runs before the members are destroyed, so the remote stops listening while its
  // instance is still whole. Tests that did not call StartRemote have no remote to stop.
  void TearDown() override {
    if (fRemote) fRemote->SetActive(false);
    fRemote = nullptr;
  }
  void StartRemote() {
    fRemote = CreateObject<TRESTRemote>(fStreaming.Inst());
    // Port 0 lets the system pick a free port, so runs side by side do not collide; the port
    // really used comes from GetListeningPort. Anonymous access spares the requests a login.
    fRemote->SetPort(0);
    fRemote->SetAnonymousAccess(true);
    fRemote->SetActive(true);
    ASSERT_NE(fRemote->GetListeningPort(), 0);
  }
  // Returns status and body for refused requests too: SendHTTPRequest reports those as EHTTPError,
  // which is turned into the same pair, so a 404 row is compared like a 200 row.
  std::pair<long, std::string> Ask(const std::string& iMethod, const std::string& iPath,
                                   const std::string& iBody = {}) {
    THTTPClientRequest request;
    request.Method = iMethod;
    request.URL = "http://127.0.0.1:" + std::to_string(fRemote->GetListeningPort()) + iPath;
    request.Body = iBody;
    // The title endpoint gets its fields as a form; the content type says so and belongs only to
    // requests with a body.
    if (!iBody.empty()) request.ContentType = "application/x-www-form-urlencoded";
    try {
      THTTPClientReply reply = SendHTTPRequest(nullptr, request);
      return {reply.Status, reply.Body};
    } catch (const EHTTPError& e) {
      return {e.Status(), e.what()};
    }
  }
  // The script's lines in the system log, or its error.
  std::string RunScript(const std::string& iText) {
    TRef<TTessaronScript> script = TTessaronScript::New(fStreaming.Inst());
    // The log already holds lines from the start of the instance, so its size is noted and only
    // what the script adds is returned.
    const size_t before = fStreaming.Audio().Log(lcInfo).size();
    std::string out = RunScriptText(*script, iText);
    const std::vector<std::string> log = fStreaming.Audio().Log(lcInfo);
    std::string lines;
    for (size_t i = before; i < log.size(); ++i) lines += log[i] + "\n";
    return lines + out;
  }

  // Declared first and therefore destroyed last, after the probes and the remote that were created
  // from its instance.
  TStreamingInstance fStreaming{true};
  std::vector<TRef<TProbeConnection>> fProbes;
  TRef<TRESTRemote> fRemote;
};

// An index past the end (2) matches a route and fails there with 500, while "x" is no index and a
// wrong method or an added ".json" matches no route, hence 404. The two title rows act on the
// probes, so their order in the table is the order of the recorded titles.
TEST_F(EncoderRemoteTest, TheEndpointsAnswerForTheEncoderAndEachConnection) {
  StartRemote();
  fStreaming.Encoder()->Connect(false);
  struct TCase {
    std::string Method, Path, Body;
    long Status;
    std::string Reply;  // empty: checked below
  } cases[] = {
      {"GET", "/encoder/connected", "", 200, "1"},
      {"GET", "/encoder/listeners", "", 200, "12"},
      {"GET", "/encoder/connection/0/name", "", 200, "North stream"},
      {"GET", "/encoder/connection/0/connected", "", 200, "1"},
      {"GET", "/encoder/connection/0/listeners", "", 200, "12"},
      {"GET", "/encoder/connection/1/enabled", "", 200, "0"},
      {"GET", "/encoder/connection/1/connected", "", 200, "0"},
      // The connection's words carry no end: anything may follow.
      {"GET", "/encoder/connection/0/name/more", "", 200, "North stream"},
      {"GET", "/encoder/connection/2/name", "", 500, ""},
      {"GET", "/encoder/connected.json", "", 404, ""},
      {"GET", "/encoder/connection/x/name", "", 404, ""},
      {"GET", "/encoder/unknown", "", 404, ""},
      {"POST", "/encoder/connected", "a=1", 404, ""},
      {"POST", "/encoder/streamtitle", "title=Caf%C3%A9%20%26%20Co&immediately=1", 200, "ok"},
      {"POST", "/encoder/streamtitle", "title=Later", 200, "ok"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Method + " " + c.Path);
    const auto [status, body] = Ask(c.Method, c.Path, c.Body);
    EXPECT_EQ(status, c.Status) << body;
    if (!c.Reply.empty()) { EXPECT_EQ(body, c.Reply); }
  }
  // The form is decoded once: %C3%A9 gives "é", and %26 gives an "&" that does not split the
  // field. A request without "immediately" means later.
  EXPECT_EQ(fProbes[0]->Titles, (std::vector<std::string>{"Café & Co now", "Later later"}));
  // The second probe is disabled and not connected, yet it gets the same titles.
  EXPECT_EQ(fProbes[1]->Titles, fProbes[0]->Titles);
  // The summaries.
  const auto [status, body] = Ask("GET", "/encoder/summary");
  ASSERT_EQ(status, 200);
  TRef<IPersistentObject> summary = PersistentStorageFromJSON(body)->AsObject();
  ASSERT_TRUE(summary) << body;
  // Each default passed to a Find call here differs from the expected value, so a missing key
  // fails the check instead of passing unnoticed.
  EXPECT_TRUE(summary->FindBoolean("Connected", false));
  EXPECT_EQ(summary->FindInteger("Listeners", -1), 12);
  TRef<IPersistentArray> connections;
  ASSERT_TRUE(summary->FindArray("Connections", connections));
  ASSERT_EQ(connections->GetCount(), 2);
  TRef<IPersistentObject> second = connections->GetItem(1)->AsObject();
  EXPECT_EQ(second->FindString("Name", ""), "Aircheck");
  EXPECT_FALSE(second->FindBoolean("Enabled", true));
  EXPECT_FALSE(second->FindBoolean("Connected", true));
  const auto [one, oneBody] = Ask("GET", "/encoder/connection/0/summary");
  EXPECT_EQ(one, 200);
  EXPECT_NE(oneBody.find("\"Listeners\": 12"), std::string::npos) << oneBody;
  fStreaming.Encoder()->Disconnect();
  EXPECT_EQ(Ask("GET", "/encoder/connected").second, "0");
}

// Compiling the script already proves that the interface, set and enum names are known to it;
// running it proves that the calls arrive. The set AllBassStreamingFormats has MP3 and Ogg Vorbis
// but not Opus.
TEST_F(EncoderRemoteTest, ScriptsReachTheEncoderWithItsTypes) {
  const std::string out = RunScript(
      "var e: IBassStreamingEncoder; f: TBassStreamingFormats;\n"
      "begin\n"
      "  e := Encoder;\n"
      "  e.SetDuckLevel(-18);\n"
      "  e.SetOptions([eoDuckPlayerVolumeMic]);\n"
      "  e.SetMicInputEnabled(true);\n"
      "  SystemLog('duck ' + IntToStr(e.GetDuckLevel));\n"
      "  SystemLog('connections ' + IntToStr(e.GetConnections.GetCount));\n"
      "  SystemLog('first ' + e.GetConnections.GetItem(0).GetCaption);\n"
      "  if e.GetState = esDisconnected then SystemLog('offline');\n"
      "  e.Connect(true);\n"
      "  if e.GetState = esConnected then SystemLog('online ' + IntToStr(e.GetListeners));\n"
      "  e.Disconnect;\n"
      "  f := AllBassStreamingFormats;\n"
      "  if (sfMP3 in f) and (sfOggVorbis in f) and not (sfOpus in f) then SystemLog('every connection');\n"
      "  SystemLog('line hook ' + IntToStr(Ord(dspLine)));\n"
      "end.");
  // The lines inside an "if" are logged only when its condition holds, so a false one shows as a
  // missing line; an error of the script would be added at the end.
  EXPECT_EQ(out,
            "duck -18\nconnections 2\nfirst North stream\noffline\nonline 12\nevery connection\nline hook 3\n");
  // Read again through the C++ interface: the script must have changed the instance's own encoder
  // and not a copy.
  TRef<IBassStreamingEncoder> encoder = fStreaming.Encoder();
  EXPECT_EQ(encoder->GetDuckLevel(), -18);
  EXPECT_TRUE(encoder->GetMicInputEnabled());
  EXPECT_EQ(encoder->GetOptions(), TEncoderOptions{eoDuckPlayerVolumeMic});
}

}  // namespace
}  // namespace tessaron::test
