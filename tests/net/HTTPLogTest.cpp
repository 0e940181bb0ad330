// The web play logs against a web server on loopback: the query and the
// form they send, Basic authentication, when they send, and a server that
// fails: 5xx and no answer keep the plays in order until it answers, 4xx is
// reported with its status and dropped.  And the HTTP client's own rules.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

#include "framework/StringsAdapter.h"
#include "net/HTTPClient.h"
#include "net/HTTPLogInterfaces.h"
#include "net/HTTPTestSupport.h"
#include "support/LoopbackServers.h"

namespace tessaron::test {
namespace {

class HTTPLogTest : public LogFixture {
 protected:
  template <class T>
  TRef<T> WebLog(const std::string& iURL, const std::vector<std::string>& iParameters) {
    TRef<T> log = Make<T>();
    log->SetBaseURL(iURL);
    TRef<IStrings> parameters = MakeRef<TStringsAdapter>();
    for (const std::string& p : iParameters) parameters->Add(p);
    log->SetParameters(parameters);
    log->SetActive(true);
    return log;
  }
  TFakeWebServer fWeb;
};

TEST_F(HTTPLogTest, AGetCarriesTheItemAsItsQueryEncoded) {
  TRef<THTTPGetLogInterface> log =
      WebLog<THTTPGetLogInterface>(fWeb.URL("/played?dropped=1"), {"title=%b", "artist=%a", "station=Radio 1"});
  log->StartLog(Song("A &B", "Zoë"), 0, "id");
  ASSERT_TRUE(WaitDelivered(*log));
  ASSERT_EQ(fWeb.Count(), 1u);
  const auto request = fWeb.Requests()[0];
  EXPECT_EQ(request.Method, "GET");
  EXPECT_EQ(request.Path, "/played");
  EXPECT_EQ(request.Query, "title=A%20%26B&artist=Zo%C3%AB&station=Radio%201");
  EXPECT_EQ(request.UserAgent.rfind("Mozilla/5.0 (compatible; Vantor PELLADO", 0), 0u) << request.UserAgent;
  EXPECT_FALSE(request.HasBasicAuth);
  EXPECT_EQ(log->GetCaption(), "HTTP GET - " + fWeb.URL("/played?dropped=1"));
}

TEST_F(HTTPLogTest, APostSendsTheSameDataAsAFormWithItsLogin) {
  TRef<THTTPPostLogInterface> log = WebLog<THTTPPostLogInterface>(fWeb.URL("/log"), {"title=%b", "seconds=%e"});
  log->SetUser("station");
  log->SetPassword("p@ss word");
  log->SetOnStop(true);
  log->StartLog(Song("A &B", "X"), 0, "id");
  log->StopLog(Song("A &B", "X"), 0, 61.5, "id");
  ASSERT_TRUE(WaitDelivered(*log));
  ASSERT_EQ(fWeb.Count(), 2u);
  const auto requests = fWeb.Requests();
  EXPECT_EQ(requests[0].Method, "POST");
  EXPECT_EQ(requests[0].ContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Body, "title=A%20%26B&seconds=0");
  EXPECT_EQ(requests[1].Body, "title=A%20%26B&seconds=61.5");
  EXPECT_TRUE(requests[0].HasBasicAuth);
  EXPECT_EQ(requests[0].User, "station");
  EXPECT_EQ(requests[0].Password, "p@ss word");
}

TEST_F(HTTPLogTest, WhenItSendsAndWhatAnEmptyParameterListSends) {
  struct Case {
    const char* name;
    bool post, onStart, onStop;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"start only (default)", false, true, false, 2},
      {"stop only", false, false, true, 2},
      {"both", true, true, true, 4},
      {"neither", true, false, false, 0},
  };
  for (const Case& c : cases) {
    TFakeWebServer web;
    TRef<TBaseHTTPLogInterface> log;
    if (c.post)
      log = TRef<TBaseHTTPLogInterface>(WebLog<THTTPPostLogInterface>(web.URL("/p?q=1"), {}).get());
    else
      log = TRef<TBaseHTTPLogInterface>(WebLog<THTTPGetLogInterface>(web.URL("/p?q=1"), {}).get());
    log->SetOnStart(c.onStart);
    log->SetOnStop(c.onStop);
    for (int i = 0; i < 2; ++i) {
      log->StartLog(Song("T", "A"), 0, "id");
      log->StopLog(Song("T", "A"), 0, 5, "id");
    }
    ASSERT_TRUE(WaitDelivered(*log)) << c.name;
    EXPECT_EQ(web.Count(), c.requests) << c.name;
    for (const auto& request : web.Requests()) {
      // GET drops the written query; POST keeps its address and sends an empty body.
      EXPECT_EQ(request.Query, c.post ? "q=1" : "") << c.name;
      EXPECT_EQ(request.Body, "") << c.name;
    }
  }
}

TEST_F(HTTPLogTest, AServerInTroubleGetsThePlaysInOrderWhenItAnswersAgain) {
  TRef<THTTPGetLogInterface> log = WebLog<THTTPGetLogInterface>(fWeb.URL("/played"), {"n=%b"});
  fWeb.Answer(500, "database locked");
  for (const char* title : {"1", "2", "3"}) log->StartLog(Song(title, "A"), 0, title);
  ASSERT_TRUE(WaitForSystemLog("Logging error (HTTP GET - " + fWeb.URL("/played") + "): HTTP Error 500: Internal Server Error"));
  EXPECT_EQ(log->GetPendingCount(), 3u);
  // Nothing is asked again before its time.
  EXPECT_EQ(fWeb.Count(), 1u);
  fWeb.Answer(503);
  Later(LogDeliveryFirstRetryWait);
  EXPECT_TRUE(fWeb.WaitForCount(2));
  fWeb.Answer(200);
  log->StartLog(Song("4", "A"), 0, "4");
  Later(2 * LogDeliveryFirstRetryWait);
  ASSERT_TRUE(WaitDelivered(*log));
  std::vector<std::string> delivered;
  for (const auto& request : fWeb.Requests()) delivered.push_back(request.Query);
  EXPECT_EQ(delivered, (std::vector<std::string>{"n=1", "n=1", "n=1", "n=2", "n=3", "n=4"}));
  EXPECT_EQ(SystemLogCount("Logging error (HTTP GET"), 1);
}

TEST_F(HTTPLogTest, ARefusalIsReportedWithItsStatusAndTheNextPlaysGoOn) {
  TRef<THTTPPostLogInterface> log = WebLog<THTTPPostLogInterface>(fWeb.URL("/log"), {"n=%b"});
  fWeb.Answer(404, "no such log");
  log->StartLog(Song("1", "A"), 0, "1");
  ASSERT_TRUE(WaitDelivered(*log));
  fWeb.Answer(200);
  log->StartLog(Song("2", "A"), 0, "2");
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(fWeb.Count(), 2u);
  EXPECT_TRUE(WaitForSystemLog("Logging error (HTTP POST - " + fWeb.URL("/log") + "): HTTP Error 404: Not Found - no such log"));
}

TEST_F(HTTPLogTest, AServerThatDoesNotAnswerHoldsNobodyAndGetsThePlaysLater) {
  Restart("[Options]\nHTTPTimeout=300\n");
  TRef<THTTPGetLogInterface> log = WebLog<THTTPGetLogInterface>(fWeb.URL("/slow"), {"n=%b"});
  fWeb.Hold();
  for (const char* title : {"1", "2"}) log->StartLog(Song(title, "A"), 0, title);
  // The events are taken at once; the answer that does not come is the
  // delivery's business alone.
  EXPECT_EQ(log->GetPendingCount(), 2u);
  ASSERT_TRUE(WaitForSystemLog("Logging error (HTTP GET"));
  fWeb.Release();
  Later(LogDeliveryFirstRetryWait);
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(fWeb.Requests().back().Query, "n=2");
}

TEST_F(HTTPLogTest, AnotherAddressTakesOverAtOnceWhileTheOldOneStillKeepsItsRequest) {
  // The client waits longer for an answer than the test for the change.
  Restart("[Options]\nHTTPTimeout=60000\n");
  TRef<THTTPGetLogInterface> log = WebLog<THTTPGetLogInterface>(fWeb.URL("/old"), {"n=%b"});
  fWeb.Hold();
  // Let go however the test ends: the delivery ends with the object.
  struct TRelease {
    TFakeWebServer& Web;
    ~TRelease() { Web.Release(); }
  } release{fWeb};
  for (const char* title : {"1", "2"}) log->StartLog(Song(title, "A"), 0, title);
  ASSERT_TRUE(fWeb.WaitForCount(1));
  // A change of address neither waits for the old server's answer nor
  // keeps the interface's lock meanwhile; nor does a second one.
  const std::vector<std::pair<std::string, std::string>> changes = {{"/new", "3"}, {"/last", "4"}};
  for (const auto& [path, title] : changes) {
    auto changing = std::async(std::launch::async, [&, path = path] { log->SetBaseURL(fWeb.URL(path)); });
    ASSERT_EQ(changing.wait_for(std::chrono::seconds(20)), std::future_status::ready) << path;
    changing.get();
    EXPECT_EQ(log->GetBaseURL(), fWeb.URL(path));
    log->StartLog(Song(title, "A"), 0, title);
  }
  // The old server still holds the first request; nothing is lost meanwhile.
  EXPECT_EQ(fWeb.Count(), 1u);
  EXPECT_EQ(log->GetPendingCount(), 4u);
  fWeb.Release();
  ASSERT_TRUE(WaitDelivered(*log));
  std::vector<std::string> delivered;
  for (const auto& request : fWeb.Requests()) delivered.push_back(request.Path + "?" + request.Query);
  // Each record goes where it was meant to go, in the order of the plays.
  EXPECT_EQ(delivered, (std::vector<std::string>{"/old?n=1", "/old?n=2", "/new?n=3", "/last?n=4"}));
}

TEST_F(HTTPLogTest, TheSettingsAreStoredWithThePasswordInItsOwnForm) {
  TRef<THTTPPostLogInterface> log = WebLog<THTTPPostLogInterface>("http://example.org/x", {"a=%b", "b=2"});
  log->SetUser("u");
  log->SetPassword("secret");
  TRef<IConfigValues> values = log->GetConfig();
  EXPECT_EQ(values->ReadString("BaseURL", ""), "http://example.org/x");
  EXPECT_EQ(values->ReadString("Param0", ""), "a");
  EXPECT_EQ(values->ReadString("Value0", ""), "%b");
  EXPECT_EQ(values->ReadString("Param1", ""), "b");
  EXPECT_EQ(values->ReadOnOff("OnStart", false), true);
  EXPECT_EQ(values->ReadOnOff("OnStop", true), false);
  EXPECT_NE(values->ReadString("Password", ""), "secret");
  EXPECT_EQ(values->ReadPassword("Password", ""), "secret");
  TRef<THTTPPostLogInterface> copy = Make<THTTPPostLogInterface>();
  copy->SetConfig(values);
  EXPECT_EQ(copy->GetPassword(), "secret");
  EXPECT_EQ(copy->GetParameters()->GetText(), log->GetParameters()->GetText());
}

TEST(HTTPClientTest, StatusesAddressesAndTexts) {
  TFakeWebServer web;
  struct Case {
    int status;
    bool fails, passing;
  };
  for (const Case& c : std::vector<Case>{{200, false, false}, {204, false, false}, {404, true, false},
                                         {401, true, false}, {500, true, true}, {503, true, true}}) {
    web.Answer(c.status, "why");
    THTTPClientRequest request;
    request.URL = web.URL("/x");
    try {
      SendHTTPRequest(nullptr, request);
      EXPECT_FALSE(c.fails) << c.status;
    } catch (const EHTTPError& e) {
      EXPECT_TRUE(c.fails) << c.status;
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_EQ(e.Passing(), c.passing) << c.status;
      EXPECT_EQ(std::string(e.what()).rfind("HTTP Error " + std::to_string(c.status) + ": ", 0), 0u) << e.what();
    }
  }
  // No server at all: status 0, to be tried again.
  THTTPClientRequest refused;
  refused.URL = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
  try {
    SendHTTPRequest(nullptr, refused);
    ADD_FAILURE() << "no server answered";
  } catch (const EHTTPError& e) {
    EXPECT_EQ(e.Status(), 0);
    EXPECT_TRUE(e.Passing());
  }
  EXPECT_EQ(URLForLog("http://user:secret@host:8000/a?b=c"), "http://user:***@host:8000/a?b=c");
  EXPECT_EQ(URLForLog("http://host/a@b"), "http://host/a@b");
  EXPECT_EQ(FormBodyFromLines("a=1 2\r\nb=x&y\n\nc"), "a=1%202&b=x%26y&c=");
  const TURLParts parts = SplitURLCredentials("http://me:p%40ss@host:81/path?q=1");
  EXPECT_EQ(parts.URL, "http://host:81/path?q=1");
  EXPECT_EQ(parts.User, "me");
  EXPECT_EQ(parts.Password, "p@ss");
  EXPECT_THROW(SplitURLCredentials("file:///etc/passwd"), EMessage);
  EXPECT_THROW(SplitURLCredentials("not a url"), EMessage);
}

TEST_F(HTTPLogTest, TheInstallationsTimeOutRulesEveryRequest) {
  EXPECT_EQ(HTTPTimeoutFor(Inst(), 10000), 10000);
  Restart("[Options]\nHTTPTimeout=2500\n");
  EXPECT_EQ(HTTPTimeoutFor(Inst(), 10000), 2500);
  EXPECT_EQ(HTTPTimeoutFor(Inst(), 0), 2500);
}

}  // namespace
}  // namespace tessaron::test
