// The embedded HTTP server against clients that never finish: one that
// stops half-way through its request line, its headers or its body, and one
// that does not take its reply.  Each keeps its connection until its time on
// the program's (virtual) clock is up, and meanwhile the server answers
// everyone else; a handler that takes long is not the client's time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/HTTPServer.h"
#include "framework/VirtualClock.h"

namespace tessaron {
namespace {

constexpr unsigned kRequestTimeout = 5;

int Connect(uint16_t iPort, int iReceiveBuffer = 0) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (iReceiveBuffer > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &iReceiveBuffer, sizeof iReceiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(iPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

void SendAll(int iSocket, const std::string& iText) {
  for (size_t sent = 0; sent < iText.size();) {
    const ssize_t n = ::send(iSocket, iText.data() + sent, iText.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += size_t(n);
  }
}

// Reads until the server ends the connection (true) or nothing came for
// iQuietMs of real time (false); oBytes counts what arrived.
bool ReadToEnd(int iSocket, int iQuietMs, size_t& oBytes) {
  oBytes = 0;
  char buffer[65536];
  for (;;) {
    pollfd p{iSocket, POLLIN, 0};
    if (::poll(&p, 1, iQuietMs) <= 0) return false;
    const ssize_t n = ::recv(iSocket, buffer, sizeof buffer, 0);
    if (n <= 0) return true;  // the end, or a reset
    oBytes += size_t(n);
  }
}

// One whole exchange on a connection of its own: the reply's first line.
std::string Ask(uint16_t iPort, const std::string& iPath) {
  const int s = Connect(iPort);
  SendAll(s, "GET " + iPath + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, size_t(n));
  }
  ::close(s);
  return reply.substr(0, reply.find("\r\n"));
}

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    THTTPServerOptions options;
    options.BindAddress = "127.0.0.1";
    options.RequestTimeout = kRequestTimeout;
    options.HeadTimeout = kRequestTimeout;
    // The library's idle time-out (real time) stays out of the way.
    options.ConnectionTimeout = 3600;
    fServer.Start(options);
    ASSERT_NE(fServer.GetPort(), 0);
  }
  void TearDown() override {
    Release();
    fServer.Stop();
  }
  void Release() {
    std::lock_guard guard(fLock);
    fHeld = false;
    fChanged.notify_all();
  }
  void Handle(const THTTPRequest& iRequest, THTTPResponse& oResponse) {
    ++fHandled;
    if (iRequest.Path == "/big") {
      oResponse.Body.assign(size_t(64) << 20, 'x');
    } else if (iRequest.Path == "/held") {
      std::unique_lock guard(fLock);
      ++fHeldArrivals;
      fChanged.notify_all();
      fChanged.wait(guard, [&] { return !fHeld; });
      oResponse.Body = "done";
    } else {
      oResponse.Body = "ok";
    }
  }

  TVirtualClockScope fClock;
  std::atomic<int> fHandled{0};
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fHeld = true;
  int fHeldArrivals = 0;
  THTTPHandler Handler() {
    return [this](const THTTPRequest& iRequest, THTTPResponse& oResponse) { Handle(iRequest, oResponse); };
  }
  THTTPServer fServer{Handler()};
};

TEST_F(HTTPServerTest, ASlowClientIsClosedWhenItsTimeIsUpAndHoldsUpNoOne) {
  struct Case {
    const char* what;
    std::string sent;
    bool takesReply;  // the request is whole: it reaches the handler
  };
  const Case cases[] = {
      {"request line never finished", "GET /slow HT", false},
      {"headers never finished", "GET /slow HTTP/1.1\r\nHost: x\r\nX-Trickle: a", false},
      {"body never finished", "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc", false},
      {"reply never taken", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n", true},
  };
  const uint16_t port = fServer.GetPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int handledBefore = fHandled.load();
    const int slow = Connect(port, c.takesReply ? 4096 : 0);
    ASSERT_GE(slow, 0);
    SendAll(slow, c.sent);
    // The others are answered while it hangs, one after another.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(port, "/other"), "HTTP/1.1 200 OK");
    if (c.takesReply) {
      // Its reply has begun to come: it is queued, its time runs.
      pollfd p{slow, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 30000), 1);
    }
    EXPECT_EQ(fHandled.load(), handledBefore + 3 + (c.takesReply ? 1 : 0));
    // Its time passes on the program's clock: the server ends it.
    fClock->Advance(uint64_t(kRequestTimeout) * 1000 + 1000);
    size_t bytes = 0;
    EXPECT_TRUE(ReadToEnd(slow, 30000, bytes));
    // The unread reply was not pushed through whole.
    if (c.takesReply) { EXPECT_LT(bytes, size_t(64) << 20); }
    ::close(slow);
    EXPECT_EQ(Ask(port, "/other"), "HTTP/1.1 200 OK");
  }
}

TEST_F(HTTPServerTest, TheHandlersTimeIsNotTheClients) {
  const uint16_t port = fServer.GetPort();
  std::string reply;
  std::thread client([&] { reply = Ask(port, "/held"); });
  {
    std::unique_lock guard(fLock);
    fChanged.wait(guard, [&] { return fHeldArrivals > 0; });
  }
  // Far past the client's time while the handler works.
  fClock->Advance(uint64_t(kRequestTimeout) * 3000);
  Release();
  client.join();
  EXPECT_EQ(reply, "HTTP/1.1 200 OK");
}

// Handlers that hang hold all the workers: once they have run for the
// stall time on the program's clock, a further worker answers the others.
TEST_F(HTTPServerTest, HungHandlersGiveTheirTurnAfterTheStallTime) {
  THTTPServer server(Handler());
  THTTPServerOptions options;
  options.BindAddress = "127.0.0.1";
  options.ConnectionTimeout = 3600;
  options.HeadTimeout = options.RequestTimeout = 3600;
  options.MaxWorkers = 2;
  options.StallSeconds = 5;
  options.StalledWorkers = 2;
  server.Start(options);
  const uint16_t port = server.GetPort();
  std::vector<std::string> held(3);
  std::vector<std::thread> hung;
  for (size_t i = 0; i < 2; ++i) hung.emplace_back([&, i] { held[i] = Ask(port, "/held"); });
  {
    std::unique_lock guard(fLock);
    fChanged.wait(guard, [&] { return fHeldArrivals == 2; });
  }
  // Both workers hang: another request waits its turn, not yet stalled.
  const int handled = fHandled.load();
  std::string other;
  std::thread waiting([&] { other = Ask(port, "/other"); });
  fClock->Advance(uint64_t(options.StallSeconds) * 1000 - 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fHandled.load(), handled);
  // Stalled now: it is answered while they still hang.
  fClock->Advance(2000);
  waiting.join();
  EXPECT_EQ(other, "HTTP/1.1 200 OK");
  // A third that hangs as well gets a worker of the stalled ones' share.
  hung.emplace_back([&] { held[2] = Ask(port, "/held"); });
  {
    std::unique_lock guard(fLock);
    fChanged.wait(guard, [&] { return fHeldArrivals == 3; });
  }
  Release();
  for (std::thread& t : hung) t.join();
  for (const std::string& reply : held) EXPECT_EQ(reply, "HTTP/1.1 200 OK");
  EXPECT_EQ(Ask(port, "/other"), "HTTP/1.1 200 OK");
  server.Stop();
}

}  // namespace
}  // namespace tessaron
