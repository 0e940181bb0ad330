// The device side of a TCP remote for tests: a listener on 127.0.0.1 that
// accepts the remote's connection, reads what it sends and answers.  It can
// drop the connection and stop listening (the device switched off) and
// listen again on the same port (switched on again).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace tessaron::test {

class TFakeTcpDevice {
 public:
  // Listens on iPort (0: a free one).
  explicit TFakeTcpDevice(int iPort = 0) { Listen(iPort); }
  ~TFakeTcpDevice() {
    Drop();
    StopListening();
  }
  TFakeTcpDevice(const TFakeTcpDevice&) = delete;
  TFakeTcpDevice& operator=(const TFakeTcpDevice&) = delete;

  int Port() const { return fPort; }
  void Listen(int iPort) {
    fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(iPort));
    if (::bind(fListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fListener, 4) != 0)
      throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    ::getsockname(fListener, reinterpret_cast<sockaddr*>(&addr), &len);
    fPort = ntohs(addr.sin_port);
  }
  void StopListening() {
    if (fListener >= 0) ::close(fListener);
    fListener = -1;
  }
  // Whether a connection waits to be accepted, now.
  bool ConnectionWaiting() {
    if (fListener < 0) return false;
    pollfd p{fListener, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Accepts the next connection (real time, generously bounded).
  bool Accept(int iSeconds = 20) {
    pollfd p{fListener, POLLIN, 0};
    if (::poll(&p, 1, iSeconds * 1000) <= 0) return false;
    Drop();
    fConnection = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
    return fConnection >= 0;
  }
  // Closes the accepted connection (the remote sees it dropped).
  void Drop() {
    if (fConnection >= 0) ::close(fConnection);
    fConnection = -1;
  }
  void Write(const std::string& iBytes) {
    if (::send(fConnection, iBytes.data(), iBytes.size(), MSG_NOSIGNAL) != ssize_t(iBytes.size()))
      throw std::runtime_error("send");
  }
  // Reads until iCount bytes came (real time, generously bounded).
  std::string Read(size_t iCount, int iSeconds = 20) {
    std::string result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (result.size() < iCount && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fConnection, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t got = ::recv(fConnection, buffer, std::min(sizeof buffer, iCount - result.size()), 0);
      if (got <= 0) break;
      result.append(buffer, size_t(got));
    }
    return result;
  }

 private:
  int fListener = -1;
  int fConnection = -1;
  int fPort = 0;
};

// Bytes written as hexadecimal pairs ("02 01 72 8E") and back.
inline std::string Hex(const std::string& iBytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (char c : iBytes) {
    if (!text.empty()) text += ' ';
    text += digits[uint8_t(c) >> 4];
    text += digits[uint8_t(c) & 15];
  }
  return text;
}

inline std::string Bytes(const std::string& iHex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < iHex.size();) {
    if (iHex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(char(std::stoi(iHex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

}  // namespace tessaron::test
