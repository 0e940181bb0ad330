/*
 * Carries one broadcast over a TCP socket: Open connects and logs in, SendData and SendTitle wrap
 * their bytes in frames, and Close sends the terminating message. These four hold fLock
 * throughout, so a title cannot land inside a data frame, and a slow send delays the others.
 * SendAll takes no lock itself and relies on its callers for it. An fSocket of -1 means no
 * connection. Open reports failure by exception, the send methods by returning false.
 */
#include "streaming/UltravoxSource.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace tessaron {

namespace {

using TClock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as an endless wait.
int RemainingMs(TClock::time_point iDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(iDeadline - TClock::now()).count();
  return left > 0 ? int(left) : 0;
}

// Tries the resolved addresses in order until one connects, all against the same deadline. The
// caller owns the returned socket; on failure the exception carries the last error recorded.
int ConnectTo(const std::string& iHost, int32_t iPort, TClock::time_point iDeadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(iPort);
  if (const int rc = ::getaddrinfo(iHost.c_str(), port.c_str(), &hints, &found); rc != 0)
    throw std::runtime_error(::gai_strerror(rc));
  std::string error = "connection refused";
  int result = -1;
  for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll can limit the wait.
    const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    int rc = ::connect(s, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s, POLLOUT, 0};
      rc = ::poll(&p, 1, RemainingMs(iDeadline));
      int soError = 0;
      socklen_t length = sizeof soError;
      // A socket also turns writable when connecting has failed, so SO_ERROR decides whether it is
      // really connected.
      if (rc == 1 && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0) rc = 0;
      else {
        error = rc == 0 ? "connection timed out" : std::strerror(soError ? soError : errno);
        rc = -1;
      }
    } else if (rc != 0) {
      error = std::strerror(errno);
    }
    if (rc == 0) result = s;
    else ::close(s);
  }
  ::freeaddrinfo(found);
  if (result < 0) throw std::runtime_error(error);
  // Blocking from here, with bounded sends.
  ::fcntl(result, F_SETFL, ::fcntl(result, F_GETFL) & ~O_NONBLOCK);
  timeval timeout{5, 0};
  ::setsockopt(result, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return result;
}

}  // namespace

TUltravoxSource::~TUltravoxSource() { Close(); }

// "audio/aacp" gives kDataAAC and "application/ogg" kDataOgg; whatever matches neither, such as
// "audio/mpeg" or an empty string, counts as MP3.
uint16_t TUltravoxSource::DataTypeFor(const std::string& iContentType) {
  if (iContentType.find("aac") != std::string::npos) return uvox::kDataAAC;
  if (iContentType.find("ogg") != std::string::npos) return uvox::kDataOgg;
  return uvox::kDataMP3;
}

bool TUltravoxSource::SendAll(const std::string& iBytes) {
  if (fSocket < 0) return false;
  size_t sent = 0;
  while (sent < iBytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that could end the process; an expired send timeout also returns
    // -1 and ends in false.
    const ssize_t n = ::send(fSocket, iBytes.data() + sent, iBytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

void TUltravoxSource::Open(const TLogin& iLogin, int iTimeoutMs) {
  std::lock_guard lock(fLock);
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(iTimeoutMs);
  fSocket = ConnectTo(iLogin.Host, iLogin.Port, deadline);
  fDataType = iLogin.DataType;
  // Shared by all the questions, so bytes received beyond one answer are kept for the next.
  TUltravoxReader reader;
  // One message and the server's answer of the same type.
  auto ask = [&](uint16_t iType, const std::string& iPayload) {
    if (!SendAll(EncodeUltravoxFrame(iType, iPayload))) throw std::runtime_error("connection lost during login");
    TUltravoxFrame frame;
    for (;;) {
      const TUltravoxReader::TResult r = reader.Next(frame);
      if (r == TUltravoxReader::urBad) throw std::runtime_error("not a Shoutcast v2 server");
      if (r == TUltravoxReader::urFrame) {
        // Frames of another type are skipped, and the wait goes on under the same deadline.
        if (frame.Type != iType) continue;
        // Drops "ACK" and the separator: "ACK:abcd" returns "abcd", a bare "ACK" an empty string.
        // Other answers become the exception's text whole, including a "NAK:" prefix.
        if (frame.Payload.rfind("ACK", 0) == 0) return frame.Payload.size() > 4 ? frame.Payload.substr(4) : std::string();
        throw std::runtime_error(frame.Payload.empty() ? std::string("refused") : frame.Payload);
      }
      pollfd p{fSocket, POLLIN, 0};
      if (::poll(&p, 1, RemainingMs(deadline)) != 1) throw std::runtime_error("connection timed out");
      char buffer[4096];
      const ssize_t n = ::recv(fSocket, buffer, sizeof buffer, 0);
      if (n <= 0) throw std::runtime_error("connection closed by the server");
      reader.Add(std::string_view(buffer, size_t(n)));
    }
  };
  try {
    // Has to come first, because the key in this answer enciphers the user and password of the
    // next message.
    const std::string key = ask(uvox::kRequestCipher, "2.1");
    ask(uvox::kAuthenticate, "2.1:" + iLogin.StreamID + ":" + UltravoxEncipher(iLogin.User, key) + ":" +
                                 UltravoxEncipher(iLogin.Password, key));
    const std::string bitrate = std::to_string(iLogin.Bitrate);
    ask(uvox::kSetupBroadcast, bitrate + ":" + bitrate);
    ask(uvox::kNegotiateBuffer, "64:0");
    ask(uvox::kNegotiatePayload, std::to_string(uvox::kMaxPayload) + ":0");
    ask(uvox::kIcyName, iLogin.Name);
    ask(uvox::kIcyGenre, iLogin.Genre);
    ask(uvox::kIcyURL, iLogin.URL);
    ask(uvox::kIcyPublic, iLogin.Public ? "1" : "0");
    ask(uvox::kStandby, "");
  } catch (...) {
    ::close(fSocket);
    // Without this, a later Close would close the descriptor number again, which by then may
    // belong to something else.
    fSocket = -1;
    throw;
  }
}

bool TUltravoxSource::SendData(const uint8_t* iData, size_t iLength) {
  std::lock_guard lock(fLock);
  for (size_t at = 0; at < iLength; at += uvox::kMaxPayload) {
    // 40000 bytes go out as frames of 16377, 16377 and 7246.
    const size_t n = std::min(iLength - at, uvox::kMaxPayload);
    if (!SendAll(EncodeUltravoxFrame(fDataType, std::string_view(reinterpret_cast<const char*>(iData) + at, n))))
      return false;
  }
  // With a length of zero nothing is sent, and the result just tells whether a socket is open.
  return fSocket >= 0;
}

bool TUltravoxSource::SendTitle(const std::string& iTitle) {
  std::lock_guard lock(fLock);
  return SendAll(EncodeUltravoxFrame(uvox::kXMLMetadata, UltravoxTitlePayload(iTitle)));
}

void TUltravoxSource::Close() {
  std::lock_guard lock(fLock);
  if (fSocket < 0) return;
  // The result is ignored, since the socket is closed whether or not the server still takes the
  // message.
  SendAll(EncodeUltravoxFrame(uvox::kTerminate, ""));
  ::shutdown(fSocket, SHUT_RDWR);
  ::close(fSocket);
  fSocket = -1;
}

}  // namespace tessaron
