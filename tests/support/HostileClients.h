// Clients that a server on the loopback address must survive, for tests and
// benchmarks; every one is bounded in time and stops by itself.
//
// - TSlowClients: many connections, each from one of a range of loopback
//   addresses (127.0.<n>.1 ...), that send a request head a line at a time,
//   one line per interval, and open a new connection when the server closes
//   one: the slow clients that would hold a server's connections.  One
//   thread drives all of them.
// - SendBigBody: a request that announces a large body and sends it as fast
//   as the server takes it: how many bytes the server took before it
//   answered, and its answer.
// - TimedRequest: one plain exchange on a connection of its own, with its
//   status and the time it took.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tessaron::test {

// The loopback address 127.0.<iNetwork>.<iHost> as a socket address.
inline sockaddr_in LoopbackAddress(int iNetwork, int iHost, uint16_t iPort) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(iPort);
  address.sin_addr.s_addr = htonl((127u << 24) | (uint32_t(iNetwork & 255) << 8) | uint32_t(iHost & 255));
  return address;
}

// A connected socket from that loopback source address to 127.0.0.1; -1 when
// the connection fails within iTimeoutMs.
inline int ConnectFrom(const sockaddr_in& iSource, uint16_t iPort, int iTimeoutMs = 5000) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  if (iSource.sin_addr.s_addr != 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&iSource), sizeof iSource) != 0) {
    ::close(s);
    return -1;
  }
  const sockaddr_in target = LoopbackAddress(0, 1, iPort);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS) {
    ::close(s);
    return -1;
  }
  pollfd p{s, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  if (::poll(&p, 1, iTimeoutMs) != 1 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

inline bool SendAllWithin(int iSocket, const std::string& iBytes, int iTimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  size_t sent = 0;
  while (sent < iBytes.size()) {
    const ssize_t n = ::send(iSocket, iBytes.data() + sent, iBytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{iSocket, POLLOUT, 0};
    ::poll(&p, 1, left);
  }
  return true;
}

// Reads until the server closes, a whole head and iBodyBytes of body came,
// or iTimeoutMs passed; the status of the reply (0 when none came).
inline int ReadStatus(int iSocket, int iTimeoutMs, std::string* oReply = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  std::string reply;
  char buffer[16384];
  for (;;) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{iSocket, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) break;
    const ssize_t n = ::recv(iSocket, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    reply.append(buffer, size_t(n));
    const size_t head = reply.find("\r\n\r\n");
    if (head == std::string::npos) continue;
    // A reply with a length is whole when its body is here.
    std::string lower = reply.substr(0, head);
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const size_t field = lower.find("\r\ncontent-length:");
    if (field != std::string::npos && reply.size() >= head + 4 + std::strtoull(lower.c_str() + field + 17, nullptr, 10))
      break;
  }
  if (oReply) *oReply = reply;
  return reply.size() > 12 && reply.compare(0, 5, "HTTP/") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

// One exchange from 127.0.0.1: the reply's status (0: none) and its time.
struct TTimedReply {
  int Status = 0;
  double Milliseconds = 0;
  std::string Reply;
};

inline TTimedReply TimedRequest(uint16_t iPort, const std::string& iRequest, int iTimeoutMs = 10000,
                                const sockaddr_in& iSource = sockaddr_in{}) {
  TTimedReply result;
  const auto start = std::chrono::steady_clock::now();
  const int s = ConnectFrom(iSource, iPort, iTimeoutMs);
  if (s >= 0) {
    if (SendAllWithin(s, iRequest, iTimeoutMs)) result.Status = ReadStatus(s, iTimeoutMs, &result.Reply);
    ::close(s);
  }
  result.Milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

// A body of iAnnounced bytes sent after iHead (which must not end in the
// blank line; Content-Length is added), as fast as the server takes it.
struct TBigBodyResult {
  int Status = 0;
  uint64_t Sent = 0;
};

inline TBigBodyResult SendBigBody(uint16_t iPort, const std::string& iHead, uint64_t iAnnounced, int iTimeoutMs) {
  TBigBodyResult result;
  const int s = ConnectFrom(sockaddr_in{}, iPort, iTimeoutMs);
  if (s < 0) return result;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
  SendAllWithin(s, iHead + "Content-Length: " + std::to_string(iAnnounced) + "\r\n\r\n", iTimeoutMs);
  const std::string chunk(256 * 1024, 'x');
  while (result.Sent < iAnnounced && std::chrono::steady_clock::now() < end) {
    // An answer ends the sending.
    pollfd p{s, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) break;
    const size_t size = size_t(std::min<uint64_t>(chunk.size(), iAnnounced - result.Sent));
    const ssize_t n = ::send(s, chunk.data(), size, MSG_NOSIGNAL);
    if (n > 0) result.Sent += uint64_t(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  const int left = int(std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
  result.Status = ReadStatus(s, left);
  ::close(s);
  return result;
}

class TSlowClients {
 public:
  // iClients connections spread over iAddresses source addresses
  // (127.0.<iNetwork + n / 250>.<1 + n % 250>), each sending iHead (lines
  // ending in CR LF, without the blank line) a line every iLineIntervalMs; they run until destroyed or iLifetimeMs passed.
  TSlowClients(uint16_t iPort, int iClients, int iAddresses, std::string iHead, int iLineIntervalMs,
               int iLifetimeMs = 120000, int iNetwork = 100)
      : fPort(iPort), fHead(std::move(iHead)), fInterval(iLineIntervalMs) {
    fEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLifetimeMs);
    for (int i = 0; i < iClients; ++i) {
      const int n = i % std::max(1, iAddresses);
      fClients.push_back({LoopbackAddress(iNetwork + n / 250, 1 + n % 250, 0), -1, 0, {}});
    }
    fThread = std::thread([this] { Run(); });
  }
  ~TSlowClients() {
    fStop = true;
    fThread.join();
    for (TClient& c : fClients)
      if (c.Socket >= 0) ::close(c.Socket);
  }
  TSlowClients(const TSlowClients&) = delete;
  TSlowClients& operator=(const TSlowClients&) = delete;

  // Connections open now, and how many the server has closed so far.
  int Open() const { return fOpen.load(); }
  int ClosedByServer() const { return fClosed.load(); }

 private:
  struct TClient {
    sockaddr_in Source;
    int Socket;
    size_t Sent;
    std::chrono::steady_clock::time_point Next;
  };

  void Run() {
    while (!fStop.load() && std::chrono::steady_clock::now() < fEnd) {
      const auto now = std::chrono::steady_clock::now();
      int open = 0;
      for (TClient& c : fClients) {
        if (fStop.load()) break;
        if (c.Socket >= 0) {
          // Closed by the server: anything to read, or the end.
          char buffer[4096];
          const ssize_t n = ::recv(c.Socket, buffer, sizeof buffer, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            ::close(c.Socket);
            c.Socket = -1;
            ++fClosed;
          }
        }
        if (c.Socket < 0) {
          c.Socket = ConnectFrom(c.Source, fPort, 1000);
          c.Sent = 0;
          c.Next = now;
          if (c.Socket < 0) continue;
        }
        ++open;
        if (now >= c.Next) {
          // The next line of the head (given without its blank line, so the
          // head never ends).
          size_t end = fHead.find("\r\n", c.Sent);
          end = end == std::string::npos ? fHead.size() : end + 2;
          if (end > c.Sent) {
            ::send(c.Socket, fHead.data() + c.Sent, end - c.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            c.Sent = end;
          } else {
            // Out of lines: a header of its own keeps it going.
            ::send(c.Socket, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
          }
          c.Next = now + std::chrono::milliseconds(fInterval);
        }
      }
      fOpen = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  uint16_t fPort;
  std::string fHead;
  int fInterval;
  std::chrono::steady_clock::time_point fEnd;
  std::vector<TClient> fClients;
  std::atomic<bool> fStop{false};
  std::atomic<int> fOpen{0};
  std::atomic<int> fClosed{0};
  std::thread fThread;
};

}  // namespace tessaron::test
