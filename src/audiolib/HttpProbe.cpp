/*
 * Finds out with a plain GET request whether a server answers in HTTP or ICY, from no more than
 * the start of its reply. ProbeHttpAnswer splits the URL, connects without blocking, sends the
 * request and collects the first bytes, and JudgeHttpAnswer gives the verdict. Connecting, sending
 * and receiving share one deadline, so a later wait gets only the time the earlier ones left. A
 * failure before the reply gives Unknown, not NotHttp.
 */
#include "audiolib/HttpProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace tessaron::alib::detail {

namespace {

using TProbeClock = std::chrono::steady_clock;

struct TProbeSocket {
  int Fd = -1;
  ~TProbeSocket() {
    if (Fd >= 0) ::close(Fd);
  }
};

struct TProbeAddresses {
  addrinfo* List = nullptr;
  ~TProbeAddresses() {
    if (List) freeaddrinfo(List);
  }
};

// Only iText is raised to upper case, so iPrefix must already be.
bool ProbeHasPrefix(const std::string& iText, const std::string& iPrefix) {
  if (iText.size() < iPrefix.size()) return false;
  for (size_t i = 0; i < iPrefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(iText[i])) != iPrefix[i]) return false;
  return true;
}

// Milliseconds left until iDeadline (0 when it has passed).
int ProbeTimeLeft(TProbeClock::time_point iDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(iDeadline - TProbeClock::now()).count();
  return int(std::max<int64_t>(left, 0));
}

// True also when poll reports an error or a hang-up; the caller's next socket call reveals it.
// After an interrupting signal the wait resumes with the time still left.
bool ProbeWait(int iFd, short iEvents, TProbeClock::time_point iDeadline) {
  for (;;) {
    pollfd p{iFd, iEvents, 0};
    const int r = ::poll(&p, 1, ProbeTimeLeft(iDeadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

// Ignores case and needs at most five characters. "ICY 2" is Http, "<html" is NotHttp, and "HT" or
// an empty start is Unknown, because it could still become a known prefix.
THttpAnswer JudgeHttpAnswer(const std::string& iStart) {
  std::string upper = iStart.substr(0, 5);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  bool partial = false;
  for (const std::string prefix : {"HTTP/", "ICY "}) {
    if (upper.compare(0, prefix.size(), prefix) == 0 && upper.size() >= prefix.size()) return THttpAnswer::Http;
    // Too short to tell yet.
    if (upper.size() < prefix.size() && prefix.compare(0, upper.size(), upper) == 0) partial = true;
  }
  return partial || upper.empty() ? THttpAnswer::Unknown : THttpAnswer::NotHttp;
}

THttpAnswer ProbeHttpAnswer(const std::string& iURL, const std::string& iAgent, uint32_t iTimeoutMs) {
  const std::string scheme = "HTTP://";
  if (!ProbeHasPrefix(iURL, scheme)) return THttpAnswer::Unknown;
  const std::string rest = iURL.substr(scheme.size());
  const size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
  // The fragment is not sent. "?x=1#top" becomes "?x=1" and then, with the slash put in front,
  // "/?x=1".
  path = path.substr(0, path.find('#'));
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  // A user name and password are cut off, so they reach neither the name lookup nor the Host
  // header.
  if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority, port = "80";
  // A bracketed IPv6 address has colons of its own, so a port is looked for only behind the
  // closing bracket.
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close == std::string::npos) return THttpAnswer::Unknown;
    if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
    host = host.substr(1, close - 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host.erase(colon);
  }
  if (host.empty()) return THttpAnswer::Unknown;
  if (port.empty()) port = "80";
  // Control characters would let the address write a request of its own.
  for (char c : path + authority + iAgent)
    if (static_cast<unsigned char>(c) < 0x20) return THttpAnswer::Unknown;

  const auto deadline = TProbeClock::now() + std::chrono::milliseconds(iTimeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  TProbeAddresses found;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found.List) != 0 || !found.List) return THttpAnswer::Unknown;
  TProbeSocket s;
  s.Fd = ::socket(found.List->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.Fd < 0) return THttpAnswer::Unknown;
  if (::connect(s.Fd, found.List->ai_addr, found.List->ai_addrlen) != 0) {
    if (errno != EINPROGRESS || !ProbeWait(s.Fd, POLLOUT, deadline)) return THttpAnswer::Unknown;
    int error = 0;
    socklen_t length = sizeof error;
    // Being writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
    if (::getsockopt(s.Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return THttpAnswer::Unknown;
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: " + iAgent +
                              "\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n";
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE.
    const ssize_t n = ::send(s.Fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!ProbeWait(s.Fd, POLLOUT, deadline)) return THttpAnswer::Unknown;
    } else {
      return THttpAnswer::Unknown;
    }
  }
  // The first few bytes tell.
  std::string start;
  char buffer[16];
  // Five bytes cover the longer prefix. On a timeout, an error or the end of the stream, whatever
  // has arrived is judged.
  while (start.size() < 5 && ProbeWait(s.Fd, POLLIN, deadline)) {
    const ssize_t n = ::recv(s.Fd, buffer, sizeof buffer, 0);
    if (n > 0)
      start.append(buffer, size_t(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      break;
  }
  return JudgeHttpAnswer(start);
}

}  // namespace tessaron::alib::detail
