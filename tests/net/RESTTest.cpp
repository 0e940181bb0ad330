// The HTTP remote control on 127.0.0.1 against the real engine: the request
// rules and endpoints as a table, the accounts, bad and heavy requests, and
// two instances, one sending a command that the other runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "app/BaseModule.h"
#include "framework/Base64.h"
#include "framework/PersistentStorage.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "model/Factory.h"
#include "net/HTTPClient.h"
#include "net/HTTPTestSupport.h"
#include "net/RESTCommands.h"
#include "net/RESTRemote.h"
#include "playout/PlaybackEngine.h"
#include "playout/PlayoutTestSupport.h"
#include "support/HostileClients.h"

namespace tessaron::test {
namespace {

// One raw exchange on a socket: what the server sent back before it closed
// (or within two seconds).
std::string RawExchange(uint16_t iPort, const std::string& iRequest) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(iPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    timeval timeout{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t sent = 0;
    while (sent < iRequest.size()) {
      const ssize_t n = ::send(s, iRequest.data() + sent, iRequest.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += size_t(n);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, size_t(n));
  }
  ::close(s);
  return reply;
}

class RESTTest : public PlayoutFixture {
 protected:
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    ioCreators.Factory = [](const TRef<IInstanceData>& iInstance) { return TRef<IFactory>(new TFactory(iInstance.get())); };
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(new TModuleList()); };
    ioCreators.CreateModules = [](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TRESTModule>(iInstance)));
    };
  }
  void SetUp() override {
    PlayoutFixture::SetUp();
    fInstance->Initialize();
    Timed([&] {
      fEngine = CreateObject<TPlaybackEngine>(Inst());
      fEngine->Initialize();
    });
    fRemote = CreateObject<TRESTRemote>(Inst());
    fRemote->SetPort(0);
    fRemote->SetUserAccounts({{"studio", HashRESTPassword("studio", "pw")}, {"nobody", ""}});
    fRemote->SetActive(true);
    ASSERT_NE(fRemote->GetListeningPort(), 0);
  }
  void TearDown() override {
    fRemote = nullptr;
    if (fEngine)
      Timed([&] {
        fEngine->Finalize();
        fEngine = nullptr;
      });
    PlayoutFixture::TearDown();
  }
  std::string URL(const std::string& iPath) {
    return "http://127.0.0.1:" + std::to_string(fRemote->GetListeningPort()) + iPath;
  }
  // Status and body of a request as studio/pw (or other credentials).
  std::pair<long, std::string> Ask(const std::string& iMethod, const std::string& iPath,
                                   const std::vector<std::pair<std::string, std::string>>& iHeaders = {},
                                   const std::string& iBody = {}, const std::string& iUser = "studio",
                                   const std::string& iPassword = "pw") {
    THTTPClientRequest request;
    request.Method = iMethod;
    request.URL = URL(iPath);
    request.User = iUser;
    request.Password = iPassword;
    request.Headers = iHeaders;
    request.Body = iBody;
    if (!iBody.empty()) request.ContentType = "application/x-www-form-urlencoded";
    try {
      THTTPClientReply reply = SendHTTPRequest(nullptr, request);
      std::string type;
      for (auto& h : reply.Headers)
        if (LowerCase(h.first) == "content-type") type = h.second;
      return {reply.Status, type + "|" + reply.Body};
    } catch (const EHTTPError& e) {
      return {e.Status(), e.what()};
    }
  }
  IPlaybackControl& Control(int32_t iIndex) { return *fEngine->GetPlaybackControl(iIndex); }

  TRef<TPlaybackEngine> fEngine;
  TRef<TRESTRemote> fRemote;
};

TEST_F(RESTTest, RequestsReachTheirEndpointsInTheFormatTheClientPrefers) {
  Timed([&] { Control(0).Add(TRef<IInterface>(Item("Café", 30.0))); });
  Settle();
  struct Case {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    long status;
    std::string beginning;  // content type "|" body beginning
  };
  const std::vector<Case> cases = {
      {"GET", "/status/onair", {}, 200, "text/plain|0"},
      {"GET", "/status/onair.json", {}, 404, "HTTP Error 404: Not Found - 404 - not found"},
      {"GET", "/runtimedata/missing", {}, 200, "text/plain|"},
      {"GET", "/runtimedata/", {}, 404, "HTTP Error 404"},
      {"GET", "/playlist/0/content", {}, 200, "application/xml|<?xml"},
      {"GET", "/playlist/0/content.json", {{"Accept", "application/xml"}}, 200, "application/json|{"},
      {"GET", "/playlist/0/content", {{"Accept", "application/xml;q=0.5, application/json"}}, 200, "application/json|{"},
      {"GET", "/playlist/0/content", {{"Accept", "application/xml; q=0.5, application/json"}}, 200, "application/json|{"},
      {"GET", "/playlist/0/content", {{"Accept", "text/html, */*"}}, 200, "application/xml|<?xml"},
      {"GET", "/playlist/0/content.xml", {{"Accept", "application/json"}}, 200, "application/xml|<?xml"},
      {"GET", "/playlist/99/content", {}, 500, "HTTP Error 500: Internal Server Error - Playlist 99 does not exist."},
      {"GET", "/nothing/here", {}, 404, "HTTP Error 404"},
      {"PUT", "/status/onair", {}, 404, "HTTP Error 404"},
      {"DELETE", "/status/onair", {}, 404, "HTTP Error 404"},
      {"POST", "/status/onair", {}, 404, "HTTP Error 404"},
  };
  for (const Case& c : cases) {
    const auto [status, body] = Ask(c.method, c.path, c.headers);
    EXPECT_EQ(status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(body.rfind(c.beginning, 0), 0u) << c.method << " " << c.path << ": " << body;
  }
}

TEST_F(RESTTest, ExecuteRunsEachPartOfTheCommand) {
  TCollector executed(Inst(), Supports<IObservable>(fInstance->GetRemoteController()));
  const auto [status, body] = Ask("POST", "/execute", {}, "command=" + PercentEncode("MARK A;MARK B"));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "text/plain|ok");
  ASSERT_TRUE(WaitUntil([&] { return executed.Types(std::vector<std::string>{"CHANGE"}).size() >= 2; }));
  std::vector<std::string> texts;
  for (auto& m : executed.Log().Messages())
    if (m->GetMessageType() == "EXECUTE") texts.push_back(m->GetData(0).AsString());
  EXPECT_EQ(texts, (std::vector<std::string>{"MARK A", "MARK B"}));
}

TEST_F(RESTTest, ThePlaylistDocumentsDescribeEveryEntry) {
  // Empty first.
  EXPECT_EQ(Ask("GET", "/playlist/0/content.json").second.find("\"Items\": []") != std::string::npos, true);
  EXPECT_NE(Ask("GET", "/playlist/0/content.xml").second.find("<Playlist Version="), std::string::npos);
  Timed([&] {
    // History is kept.
    Control(0).SetMaxHistoryCount(10);
    Control(0).Add(TRef<IInterface>(Item("Played", 30.0)));
    Control(0).Add(TRef<IInterface>(Item("Café ☕", 30.0)));
    Control(0).Add(TRef<IInterface>(Item("Third", 30.0)));
    Control(0).Add(TRef<IInterface>(Item("Waiting", 30.0)));
  });
  Settle();
  Timed([&] {
    TRef<IPlaylistItemMetadata> metadata = Control(0).GetMetadata(0);
    metadata->SetState(pisHistory);
    metadata->SetStartTime(sttReal, EncodeDateTime(2026, 1, 5, 11, 58, 0, 0));
  });
  TRef<IPersistentStorage> json = PersistentStorageFromJSON(Ask("GET", "/playlist/0/content.json").second.substr(17));
  TRef<IPersistentArray> items;
  ASSERT_TRUE(json->AsObject()->FindArray("Items", items));
  ASSERT_EQ(items->GetCount(), 4);
  TRef<IPersistentObject> played = items->GetItem(0)->AsObject();
  EXPECT_EQ(played->FindString("State", ""), "played");
  EXPECT_EQ(played->FindString("Time", ""),
            FormatDateTimeEx(LocaleFormatSettings().LongTimeFormat, EncodeDateTime(2026, 1, 5, 11, 58, 0, 0)));
  const std::string id = played->FindString("ID", "");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  TRef<IPersistentObject> next = items->GetItem(1)->AsObject();
  EXPECT_EQ(next->FindString("Title", ""), "Café ☕");
  EXPECT_EQ(next->FindString("State", ""), "buffered");
  EXPECT_EQ(next->FindString("PlaybackPosition", ""), "00:00:00.000");
  // Not in a player (two decks hold the first entries): no positions.
  TRef<IPersistentObject> waiting = items->GetItem(3)->AsObject();
  EXPECT_EQ(waiting->FindString("State", ""), "none");
  EXPECT_EQ(waiting->FindString("PlaybackPosition", "<none>"), "<none>");
  // Letters beyond ASCII travel escaped.
  const std::string text = Ask("GET", "/playlist/0/content.json").second;
  EXPECT_NE(text.find("Caf\\u00e9 \\u2615"), std::string::npos) << text;
  EXPECT_EQ(text.find("é"), std::string::npos);
  const std::string xml = Ask("GET", "/playlist/0/content").second;
  EXPECT_NE(xml.find("State=\"played\""), std::string::npos) << xml;
  const std::string last = xml.substr(xml.rfind("<PlaylistItem"));
  EXPECT_EQ(last.find("Player="), std::string::npos) << xml;
  EXPECT_EQ(last.find("PlaybackPosition="), std::string::npos) << xml;
  EXPECT_NE(last.find("State=\"none\""), std::string::npos) << xml;
}

TEST_F(RESTTest, OnlyTheRightAccountGetsIn) {
  struct Case {
    const char* name;
    bool anonymous, credentials;
    std::string user, password;
    long status;
  };
  const std::vector<Case> cases = {
      {"no credentials", false, false, "", "", 401},
      {"anonymous allowed", true, false, "", "", 200},
      {"right password", false, true, "studio", "pw", 200},
      {"wrong password", false, true, "studio", "PW", 401},
      {"wrong password, anonymous on", true, true, "studio", "x", 401},
      {"unknown user", true, true, "someone", "pw", 401},
      {"empty stored hash", true, true, "nobody", "", 401},
  };
  for (const Case& c : cases) {
    fRemote->SetAnonymousAccess(c.anonymous);
    const auto [status, body] = Ask("GET", "/status/onair", {}, {}, c.credentials ? c.user : "", c.password);
    EXPECT_EQ(status, c.status) << c.name << ": " << body;
  }
  fRemote->SetAnonymousAccess(false);
  const std::string reply = RawExchange(fRemote->GetListeningPort(), "GET /status/onair HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(reply.find("WWW-Authenticate: Basic realm=\"" + fInstance->GetProductName() + " at port " +
                       std::to_string(fRemote->GetListeningPort()) + "\""),
            std::string::npos)
      << reply;
  EXPECT_TRUE(SameSecret("abc", "abc"));
  EXPECT_FALSE(SameSecret("abc", "abd"));
  EXPECT_FALSE(SameSecret("abc", "abcd"));
  EXPECT_FALSE(SameSecret("", "x"));
  EXPECT_EQ(HashRESTPassword("u", "p"), MD5OfText("uVo3kT9xep"));
}

TEST_F(RESTTest, ADisabledPluginAnswersNothing) {
  fRemote->SetEnabledPlugins({"ExecuteCommand", "PlaylistRead"});
  EXPECT_EQ(Ask("GET", "/status/onair").first, 404);
  EXPECT_EQ(Ask("GET", "/playlist/0/content").first, 200);
  fRemote->SetEnabledPlugins({});
  EXPECT_EQ(Ask("GET", "/playlist/0/content").first, 404);
}

TEST_F(RESTTest, HeavyAndBrokenRequestsLeaveTheServerAnsweringOthers) {
  const uint16_t port = fRemote->GetListeningPort();
  const std::string login = "Authorization: Basic " + EncodeBase64("studio:pw") + "\r\n";
  // A header of a megabyte.
  const std::string big = RawExchange(port, "GET /status/onair HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1 << 20, 'a') +
                                                "\r\n" + login + "\r\n");
  EXPECT_EQ(big.find("200 OK"), std::string::npos) << big.substr(0, 200);
  // A body of two gigabytes announced: refused before it is read.
  const std::string huge = RawExchange(port, "POST /execute HTTP/1.1\r\nHost: x\r\n" + login +
                                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                                 "Content-Length: 2147483648\r\n\r\ncommand=x");
  EXPECT_NE(huge.find(" 413 "), std::string::npos) << huge.substr(0, 200);
  // A slow client that has sent half its headers stays connected while the
  // others are served below.
  const int slow = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string half = "GET /status/onair HTTP/1.1\r\nHost: x\r\n" + login.substr(0, 20);
    ASSERT_EQ(::send(slow, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
  }
  // Two hundred clients at once, each asking; every one is answered or
  // closed, and the server answers the next one.
  std::atomic<int> answered{0}, closed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i)
    clients.emplace_back([&] {
      const std::string reply =
          RawExchange(port, "GET /status/onair HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + login + "\r\n");
      (reply.find("200 OK") != std::string::npos ? answered : closed)++;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered + closed, 200);
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(Ask("GET", "/status/onair").first, 200);
  // Its 30 seconds pass on the program's clock: the server closes it.
  Advance(31000);
  timeval timeout{30, 0};
  ::setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte;
  errno = 0;
  const ssize_t got = ::recv(slow, &byte, 1, 0);
  // The end or a reset, not the receive time-out.
  EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN)) << got << " " << errno;
  ::close(slow);
  EXPECT_EQ(Ask("GET", "/status/onair").first, 200);
}

TEST_F(RESTTest, SlowClientsAndBodiesWithoutALoginHoldUpNoOne) {
  const uint16_t port = fRemote->GetListeningPort();
  const std::string head = "GET /status/onair HTTP/1.1\r\nHost: x\r\n";
  // Seventy that reconnect from one address, a hundred from ten others.
  TSlowClients crowd(port, 70, 1, head, 500, 60000, 100);
  TSlowClients spread(port, 100, 10, head, 500, 60000, 120);
  ASSERT_TRUE(WaitUntil([&] { return spread.Open() >= 80; })) << spread.Open();
  const std::string login = "Authorization: Basic " + EncodeBase64("studio:pw") + "\r\n";
  int answered = 0;
  for (int i = 0; i < 75; ++i)
    if (TimedRequest(port, "GET /status/onair HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + login + "\r\n", 30000)
            .Status == 200)
      ++answered;
  EXPECT_EQ(answered, 75);
  // A body without a login is refused (before it is read).
  const TBigBodyResult body = SendBigBody(
      port, "POST /execute HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n", 900 << 10, 30000);
  EXPECT_EQ(body.Status, 401);
  EXPECT_EQ(Ask("GET", "/status/onair").first, 200);
}

TEST_F(RESTTest, TheSettingsAreStoredAndAPortBeyondRangeIsRefused) {
  TRef<IConfigValues> values = fRemote->GetConfig();
  EXPECT_EQ(values->ReadString("User0", ""), "studio");
  EXPECT_EQ(values->ReadString("Password0", ""), HashRESTPassword("studio", "pw"));
  EXPECT_EQ(values->ReadString("EnabledPlugins", ""), "ExecuteCommand,GeneralRead,PlaylistRead");
  TRef<TRESTRemote> copy = CreateObject<TRESTRemote>(Inst());
  EXPECT_EQ(copy->GetPort(), 9300);
  copy->SetConfig(values);
  EXPECT_EQ(copy->GetUserAccounts(), fRemote->GetUserAccounts());
  values->WriteInteger("Port", 70000);
  EXPECT_THROW(copy->SetConfig(values), ERangeError);
}

TEST_F(RESTTest, AnotherInstanceRunsTheCommandThisOneSends) {
  // The other instance: its own root, remote controller and REST remote.
  TInstanceFixture otherFixture;
  TInstanceServiceCreators creators;
  creators.RemoteController = [](const TRef<IInstanceData>& i) {
    return TRef<IRemoteController>(CreateObject<TRemoteController>(i));
  };
  AddCreators(creators);
  TRef<TTessaronInstance> other = otherFixture.New(std::move(creators));
  other->Initialize();
  TRef<TRESTRemote> otherRemote = CreateObject<TRESTRemote>(TRef<IInstanceData>(other.get()));
  otherRemote->SetPort(0);
  otherRemote->SetUserAccounts({{"peer", HashRESTPassword("peer", "s@cret")}});
  otherRemote->SetActive(true);
  TCollector heard(TRef<IInstanceData>(other.get()), Supports<IObservable>(other->GetRemoteController()));
  const std::string url = "http://peer:s%40cret@127.0.0.1:" + std::to_string(otherRemote->GetListeningPort());
  // The text command of this instance: heard on its dispatcher, sent from a request thread.
  fInstance->GetRemoteController()->ExecuteCommand("RPC " + url + " PLAYER 1-1 START");
  ASSERT_TRUE(heard.WaitForType("EXECUTE"));
  EXPECT_EQ(heard.Log().Messages()[0]->GetData(0).AsString(), "PLAYER 1-1 START");
  // Without the login: refused, and said in this instance's log.
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  const std::string bare = "http://127.0.0.1:" + std::to_string(otherRemote->GetListeningPort());
  fInstance->GetRemoteController()->ExecuteCommand("RPC " + bare + " PLAYER 1-1 STOP");
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& line : LogLines(log))
      if (line.rfind("Error executing REST command to " + bare + ": HTTP Error 401", 0) == 0) return true;
    return false;
  }));
  // The action waits for the answer.
  TRef<TRESTExecuteCommandAction> action = CreateObject<TRESTExecuteCommandAction>(Inst());
  action->SetHostname("127.0.0.1");
  action->SetPort(otherRemote->GetListeningPort());
  action->SetUser("peer");
  action->SetPassword("s@cret");
  action->SetCommand("AUTOMATION 1 ON");
  action->Execute(0, 0);
  ASSERT_TRUE(WaitUntil([&] {
    for (auto& m : heard.Log().Messages())
      if (m->GetMessageType() == "EXECUTE" && m->GetData(0).AsString() == "AUTOMATION 1 ON") return true;
    return false;
  }));
  otherRemote = nullptr;
  WaitForHTTPRequestThreads(20000);
}

TEST_F(RESTTest, CommandsToOneTargetArriveInTheirOrderAndAHeldTargetHoldsUpOnlyItsOwn) {
  TFakeWebServer slow, other;
  slow.Hold();
  // One line of commands, as a button or an action list sends them.
  std::string line;
  for (int i = 0; i < 20; ++i) line += (i ? ";" : "") + ("RPC " + slow.URL("") + " ENCODER " + std::to_string(i));
  line += ";RPC " + other.URL("") + " PLAYER 1-1 START";
  fInstance->GetRemoteController()->ExecuteCommand(line);
  // The other computer has its command while the first one is still held:
  // only the first of that one's commands is on its way.
  ASSERT_TRUE(other.WaitForCount(1));
  EXPECT_EQ(other.Requests()[0].Body, "command=PLAYER%201-1%20START");
  ASSERT_TRUE(slow.WaitForCount(1));
  EXPECT_EQ(slow.Count(), 1u);
  slow.Release();
  ASSERT_TRUE(slow.WaitForCount(20));
  const std::vector<TFakeWebServer::TRequest> got = slow.Requests();
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[size_t(i)].Body, "command=ENCODER%20" + std::to_string(i)) << i;
  // Connect and disconnect given together end as given, every time.
  for (int round = 0; round < 10; ++round)
    fInstance->GetRemoteController()->ExecuteCommand("RPC " + other.URL("") + " ENCODER CONNECT;RPC " +
                                                     other.URL("") + " ENCODER DISCONNECT");
  ASSERT_TRUE(other.WaitForCount(21));
  const std::vector<TFakeWebServer::TRequest> pairs = other.Requests();
  for (size_t i = 1; i < pairs.size(); ++i)
    EXPECT_EQ(pairs[i].Body, i % 2 ? "command=ENCODER%20CONNECT" : "command=ENCODER%20DISCONNECT") << i;
  EXPECT_TRUE(WaitForHTTPRequestThreads(20000));
}

}  // namespace
}  // namespace tessaron::test
