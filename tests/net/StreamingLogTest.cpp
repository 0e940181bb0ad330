// The stream-title logs: the Shoutcast and Icecast requests as a web server
// on loopback receives them, the delay that matches the stream's (on the
// virtual clock), nothing on stops, and a real icecast2 whose mount shows
// the title of the item that started.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/Base64.h"
#include "net/HTTPTestSupport.h"
#include "net/StreamingLogInterfaces.h"
#include "support/IcecastServer.h"

namespace tessaron::test {
namespace {

class StreamingLogTest : public LogFixture {
 protected:
  template <class T>
  TRef<T> TitleLog(const std::string& iURL, const std::string& iPassword, const std::string& iFormat) {
    TRef<T> log = Make<T>();
    log->SetURL(iURL);
    log->SetPassword(iPassword);
    log->SetLogFormat(iFormat);
    return log;
  }
  TFakeWebServer fWeb;
};

TEST_F(StreamingLogTest, ShoutcastGetsTheTitleOnItsAdminPage) {
  TRef<TShoutcastLogInterface> log = TitleLog<TShoutcastLogInterface>(fWeb.URL(""), "adm pass", "%a - %b");
  log->SetActive(true);
  log->StartLog(Song("A &B", "Band"), 0, "id");
  log->StopLog(Song("A &B", "Band"), 0, 3, "id");
  ASSERT_TRUE(WaitDelivered(*log));
  ASSERT_EQ(fWeb.Count(), 1u);
  EXPECT_EQ(fWeb.Requests()[0].Path, "/admin.cgi");
  EXPECT_EQ(fWeb.Requests()[0].Query, "mode=updinfo&pass=adm%20pass&song=Band%20-%20A%20%26B");
  EXPECT_EQ(log->GetCaption(), "Shoutcast - " + fWeb.URL(""));
}

TEST_F(StreamingLogTest, IcecastGetsTheMountWithItsSlashAndTheSourceLogin) {
  struct Case {
    std::string url, mount, user, path, query, loginUser;
  };
  const std::vector<Case> cases = {
      {fWeb.URL(""), "live", "", "/admin/metadata", "mode=updinfo&mount=%2Flive&song=T&charset=UTF-8", "source"},
      {fWeb.URL(""), "/live.mp3", "admin", "/admin/metadata", "mode=updinfo&mount=%2Flive.mp3&song=T&charset=UTF-8", "admin"},
      {fWeb.URL(""), "", "", "/admin/metadata", "mode=updinfo&mount=%2F&song=T&charset=UTF-8", "source"},
      {fWeb.URL("/"), "m", "", "//admin/metadata", "mode=updinfo&mount=%2Fm&song=T&charset=UTF-8", "source"},
  };
  for (const Case& c : cases) {
    TFakeWebServer web;
    std::string url = c.url;
    url.replace(url.find(std::to_string(fWeb.Port())), std::to_string(fWeb.Port()).size(), std::to_string(web.Port()));
    TRef<TIcecast2LogInterface> log = TitleLog<TIcecast2LogInterface>(url, "s3cret", "%b");
    log->SetMount(c.mount);
    log->SetUser(c.user);
    log->SetActive(true);
    log->StartLog(Song("T", "A"), 0, "id");
    ASSERT_TRUE(WaitDelivered(*log)) << c.mount;
    ASSERT_EQ(web.Count(), 1u) << c.mount;
    const auto request = web.Requests()[0];
    EXPECT_EQ(request.RawURI.substr(0, request.RawURI.find('?')), c.path) << url;
    EXPECT_EQ(request.Query, c.query) << c.mount;
    EXPECT_EQ(request.User, c.loginUser) << c.mount;
    EXPECT_EQ(request.Password, "s3cret") << c.mount;
  }
}

TEST_F(StreamingLogTest, ADelayedTitleLeavesWhenTheStreamCatchesUp) {
  TRef<TShoutcastLogInterface> log = TitleLog<TShoutcastLogInterface>(fWeb.URL(""), "p", "%b");
  log->SetTitleUpdateDelay(30);
  log->SetActive(true);
  log->StartLog(Song("First", "A"), 0, "1");
  Later(10000);
  log->StartLog(Song("Second", "A"), 0, "2");
  Later(19000);
  EXPECT_EQ(fWeb.Count(), 0u);
  Later(1000);
  ASSERT_TRUE(fWeb.WaitForCount(1));
  EXPECT_EQ(fWeb.Requests()[0].Query, "mode=updinfo&pass=p&song=First");
  Later(9000);
  EXPECT_EQ(fWeb.Count(), 1u);
  Later(1000);
  ASSERT_TRUE(fWeb.WaitForCount(2));
  EXPECT_EQ(fWeb.Requests()[1].Query, "mode=updinfo&pass=p&song=Second");
}

TEST_F(StreamingLogTest, AServerThatIsDownGetsOnlyTheNewestTitleWhenItIsBack) {
  TRef<TShoutcastLogInterface> log = TitleLog<TShoutcastLogInterface>(fWeb.URL(""), "p", "%b");
  log->SetActive(true);
  fWeb.Answer(502);
  log->StartLog(Song("Old", "A"), 0, "1");
  ASSERT_TRUE(WaitForSystemLog("Logging error (Shoutcast - "));
  log->StartLog(Song("Older still waiting", "A"), 0, "2");
  log->StartLog(Song("Newest", "A"), 0, "3");
  fWeb.Answer(200);
  Later(LogDeliveryFirstRetryWait);
  ASSERT_TRUE(WaitDelivered(*log));
  std::vector<std::string> songs;
  for (const auto& request : fWeb.Requests()) songs.push_back(request.Query.substr(request.Query.find("song=") + 5));
  EXPECT_EQ(songs, (std::vector<std::string>{"Old", "Old", "Newest"}));
}

TEST_F(StreamingLogTest, TheSettingsAreStoredWithThePasswordInItsOwnForm) {
  TRef<TIcecast2LogInterface> log = TitleLog<TIcecast2LogInterface>("http://h:8000", "pw", "%b");
  log->SetMount("live");
  log->SetUser("source");
  log->SetTitleUpdateDelay(12);
  TRef<IConfigValues> values = log->GetConfig();
  for (const char* key : {"URL", "Password", "LogFormat", "TitleUpdateDelay", "Mount", "User"})
    EXPECT_NE(values->ReadString(key, "<none>"), "<none>") << key;
  EXPECT_NE(values->ReadString("Password", ""), "pw");
  TRef<TIcecast2LogInterface> copy = Make<TIcecast2LogInterface>();
  copy->SetConfig(values);
  EXPECT_EQ(copy->GetPassword(), "pw");
  EXPECT_EQ(copy->GetMount(), "live");
  EXPECT_EQ(copy->GetTitleUpdateDelay(), 12);
}

// A source on a mount of the server: a PUT that keeps sending bytes.
class TIcecastSource {
 public:
  TIcecastSource(int iPort, const std::string& iMount) {
    fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(iPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string login = EncodeBase64(std::string("source:") + kIcecastSourcePassword);
    const std::string header = "PUT " + iMount + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + login +
                               "\r\nContent-Type: audio/mpeg\r\nIce-Public: 0\r\n\r\n";
    ::send(fSocket, header.data(), header.size(), MSG_NOSIGNAL);
    fFeeder = std::thread([this] {
      // Silent MPEG frames' worth of bytes, enough to keep the mount up.
      const std::string frame(417, '\0');
      while (!fStop) {
        if (::send(fSocket, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(26));
      }
    });
  }
  ~TIcecastSource() {
    fStop = true;
    if (fFeeder.joinable()) fFeeder.join();
    if (fSocket >= 0) ::close(fSocket);
  }

 private:
  int fSocket = -1;
  std::atomic<bool> fStop{false};
  std::thread fFeeder;
};

TEST_F(StreamingLogTest, ARealIcecastShowsTheTitleOfTheItemThatStarted) {
  if (!TIcecastServer::Available()) GTEST_SKIP() << "icecast2 is not available";
  TIcecastServer server;
  ASSERT_TRUE(server.Start());
  TIcecastSource source(server.Port(), "/net-test");
  ASSERT_TRUE(WaitUntil([&] { return server.Admin("/admin/listmounts").find("/net-test") != std::string::npos; }));
  TRef<TIcecast2LogInterface> log =
      TitleLog<TIcecast2LogInterface>(server.URL(""), kIcecastSourcePassword, "%a - %b");
  log->SetMount("net-test");
  log->SetActive(true);
  log->StartLog(Song("Café & Crème", "Zoë"), 0, "id");
  ASSERT_TRUE(WaitDelivered(*log));
  EXPECT_EQ(SystemLogCount("Logging error"), 0);
  std::string stats;
  ASSERT_TRUE(WaitUntil([&] {
    stats = server.Admin("/admin/stats");
    // The server's XML writes the letters beyond ASCII as character references.
    return stats.find("<title>Zo&#xEB; - Caf&#xE9; &amp; Cr&#xE8;me</title>") != std::string::npos;
  })) << stats;
}

}  // namespace
}  // namespace tessaron::test
