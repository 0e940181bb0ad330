// Servers that network tests run on 127.0.0.1: a tiny HTTP server on plain
// sockets whose replies the test writes per path (and can hold back behind
// gates, or stream until the server goes), an FTP server of one file whose
// bytes go out when the test says, and a pyftpdlib FTP server started as a
// child process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Gate.h"

extern char** environ;

namespace tessaron::test {

// A port of 127.0.0.1 that nobody listens on (free when asked).
inline int FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(s);
  return ntohs(addr.sin_port);
}

// A socket of 127.0.0.1 that listens and never accepts: a client's
// connection is made and no answer ever comes (a server that hangs).  The
// socket, -1 when none could be made; oPort its port.
inline int SilentLoopbackListener(int& oPort) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  oPort = ntohs(address.sin_port);
  return s;
}

// One accepted connection, handed to the handler of its path.
class THttpConnection {
 public:
  THttpConnection(int iSocket, std::string iRequest, std::string iPath, const std::atomic<bool>& iStopping)
      : fSocket(iSocket), fRequest(std::move(iRequest)), fPath(std::move(iPath)), fStopping(iStopping) {}
  const std::string& Path() const { return fPath; }
  // The request line and header as they came.
  const std::string& Request() const { return fRequest; }
  // Whether the request's header holds iText, letter case aside (iText in
  // lower case: "icy-metadata: 1").
  bool RequestHas(const std::string& iText) const {
    std::string lower = fRequest;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(iText) != std::string::npos;
  }
  // Whether the server is going: a handler that streams ends.
  bool Stopping() const { return fStopping.load(); }
  // False when the client went or the server is going.
  bool Send(const std::string& iData) {
    size_t sent = 0;
    while (sent < iData.size()) {
      ssize_t n = ::send(fSocket, iData.data() + sent, iData.size() - sent, MSG_NOSIGNAL);
      if (n <= 0 || Stopping()) return false;
      sent += size_t(n);
    }
    return true;
  }
  // The reply's status line and header, then the blank line.
  bool SendHeader(const std::string& iStatus, const std::vector<std::string>& iFields) {
    std::string text = "HTTP/1.1 " + iStatus + "\r\n";
    for (auto& f : iFields) text += f + "\r\n";
    return Send(text + "\r\n");
  }

 private:
  int fSocket;
  std::string fRequest;
  std::string fPath;
  const std::atomic<bool>& fStopping;
};

class TLoopbackHttpServer {
 public:
  using THandler = std::function<void(THttpConnection&)>;

  // Listens on iPort (0: any free port).
  explicit TLoopbackHttpServer(int iPort = 0) {
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(iPort));
    fBound = ::bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::listen(fListen, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &len);
    fPort = ntohs(addr.sin_port);
    fAcceptThread = std::thread([this] { Serve(); });
  }
  // Stops at once: open connections are cut and their handlers end.
  ~TLoopbackHttpServer() {
    fStopping = true;
    ::shutdown(fListen, SHUT_RDWR);
    ::close(fListen);
    fAcceptThread.join();
    std::vector<std::thread> clients;
    {
      std::lock_guard g(fLock);
      for (int s : fSockets) ::shutdown(s, SHUT_RDWR);
      clients.swap(fClients);
    }
    for (auto& t : clients) t.join();
  }

  // Replies to requests of iPath; paths without a handler go to the one of
  // RouteOthers, else get a 404 with the text "Not Found".
  void Route(const std::string& iPath, THandler iHandler) {
    std::lock_guard g(fLock);
    fHandlers[iPath] = std::move(iHandler);
  }
  void RouteOthers(THandler iHandler) {
    std::lock_guard g(fLock);
    fOthers = std::move(iHandler);
  }
  bool Bound() const { return fBound; }
  int Port() const { return fPort; }
  std::string Url(const std::string& iPath) const { return "http://127.0.0.1:" + std::to_string(fPort) + iPath; }
  // How many requests of iPath came.
  int Requests(const std::string& iPath) {
    std::lock_guard g(fLock);
    return fRequests[iPath];
  }
  // How many connections were accepted.
  int Connections() const { return fConnections.load(); }

 private:
  void Serve() {
    for (;;) {
      int client = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard g(fLock);
      if (fStopping) {
        ::close(client);
        return;
      }
      ++fConnections;
      fSockets.push_back(client);
      fClients.emplace_back([this, client] { Handle(client); });
    }
  }
  void Handle(int iSocket) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(iSocket, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    std::string path;
    if (size_t first = request.find(' '); first != std::string::npos)
      path = request.substr(first + 1, request.find(' ', first + 1) - first - 1);
    THandler handler;
    {
      std::lock_guard g(fLock);
      ++fRequests[path];
      if (auto it = fHandlers.find(path); it != fHandlers.end())
        handler = it->second;
      else
        handler = fOthers;
    }
    THttpConnection connection(iSocket, request, path, fStopping);
    if (handler)
      handler(connection);
    else
      connection.SendHeader("404 Not Found", {"Content-Length: 0", "Connection: close"});
    std::lock_guard g(fLock);
    std::erase(fSockets, iSocket);
    ::shutdown(iSocket, SHUT_RDWR);
    ::close(iSocket);
  }

  int fListen = -1;
  int fPort = 0;
  bool fBound = false;
  std::atomic<bool> fStopping{false};
  std::atomic<int> fConnections{0};
  std::mutex fLock;
  std::map<std::string, THandler> fHandlers;
  THandler fOthers;
  std::map<std::string, int> fRequests;
  std::vector<int> fSockets;
  std::vector<std::thread> fClients;
  std::thread fAcceptThread;
};

// An FTP server on 127.0.0.1 with one file whose download the test paces:
// its bytes go out piece by piece, each when the test says.  One client at a
// time, passive mode only; enough of the protocol for libcurl's download of
// a file (other commands are refused, which it copes with).  What the test
// did not send goes when the server ends.
class TPacedFtpServer {
 public:
  TPacedFtpServer(std::string iName, std::vector<std::string> iPieces)
      : fName(std::move(iName)), fPieces(std::move(iPieces)) {
    for (size_t i = 0; i < fPieces.size(); ++i) fGates.push_back(std::make_unique<TGate>());
    fListen = Listen(fPort);
    if (fListen >= 0) fThread = std::thread([this] { Serve(); });
  }
  ~TPacedFtpServer() {
    fStopping = true;
    for (auto& gate : fGates) gate->Open();
    {
      std::lock_guard g(fLock);
      for (int s : {fListen, fControl, fDataListen, fData})
        if (s >= 0) ::shutdown(s, SHUT_RDWR);
    }
    if (fThread.joinable()) fThread.join();
    if (fListen >= 0) ::close(fListen);
  }
  bool Available() const { return fListen >= 0; }
  std::string Url() const { return "ftp://127.0.0.1:" + std::to_string(fPort) + "/" + fName; }
  // Opens when the client asked for the file.
  TGate& Asked() { return fAsked; }
  // Sends piece iPiece once the ones before it went.
  void Send(size_t iPiece) { fGates[iPiece]->Open(); }
  // How many downloads of the file began.
  int Retrievals() const { return fRetrievals.load(); }

 private:
  static int Listen(int& oPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (s >= 0) ::close(s);
      return -1;
    }
    oPort = ntohs(addr.sin_port);
    return s;
  }
  // Keeps iSocket where the destructor can cut it (-1: closes the one kept).
  void Keep(int& ioSlot, int iSocket) {
    std::lock_guard g(fLock);
    if (ioSlot >= 0 && iSocket < 0) ::close(ioSlot);
    ioSlot = iSocket;
  }
  static bool SendAll(int iSocket, const std::string& iData) {
    size_t sent = 0;
    while (sent < iData.size()) {
      const ssize_t n = ::send(iSocket, iData.data() + sent, iData.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }
  // The client's data connection: -1 when none came within 20 s or the
  // server is going.
  int AcceptData() {
    for (int i = 0; i < 200 && !fStopping; ++i) {
      pollfd waiting{fDataListen, POLLIN, 0};
      if (::poll(&waiting, 1, 100) > 0) return ::accept4(fDataListen, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
  }
  void Serve() {
    while (!fStopping) {
      const int control = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (control < 0) return;
      Keep(fControl, control);
      Converse(control);
      Keep(fData, -1);
      Keep(fDataListen, -1);
      Keep(fControl, -1);
    }
  }
  void Converse(int iControl) {
    std::string buffer;
    if (!SendAll(iControl, "220 Ready\r\n")) return;
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n")) == std::string::npos) {
        char chunk[512];
        const ssize_t n = ::recv(iControl, chunk, sizeof chunk, 0);
        if (n <= 0 || fStopping) return;
        buffer.append(chunk, size_t(n));
      }
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      std::string command = line.substr(0, line.find(' '));
      for (char& ch : command) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      const std::string argument = line.size() > command.size() ? line.substr(command.size() + 1) : "";
      std::string reply;
      if (command == "USER") {
        reply = "331 Any password";
      } else if (command == "PASS") {
        reply = "230 Logged in";
      } else if (command == "PWD") {
        reply = "257 \"/\"";
      } else if (command == "CWD") {
        reply = "250 OK";
      } else if (command == "TYPE") {
        reply = "200 OK";
      } else if (command == "SIZE") {
        size_t size = 0;
        for (auto& piece : fPieces) size += piece.size();
        reply = argument == fName ? "213 " + std::to_string(size) : "550 No such file";
      } else if (command == "EPSV") {
        int port = 0;
        const int data = Listen(port);
        Keep(fDataListen, -1);
        Keep(fDataListen, data);
        reply = data < 0 ? "425 No data connection" : "229 Passive (|||" + std::to_string(port) + "|)";
      } else if (command == "RETR" && argument == fName && fDataListen >= 0) {
        ++fRetrievals;
        const int data = AcceptData();
        if (data < 0 || !SendAll(iControl, "150 Sending\r\n")) return;
        Keep(fData, data);
        fAsked.Open();
        for (size_t i = 0; i < fPieces.size(); ++i)
          if (!fGates[i]->Wait() || fStopping || !SendAll(data, fPieces[i])) return;
        Keep(fData, -1);
        reply = "226 Done";
      } else if (command == "RETR") {
        reply = "550 No such file";
      } else if (command == "QUIT") {
        SendAll(iControl, "221 Bye\r\n");
        return;
      } else {
        reply = "502 Not implemented";
      }
      if (!SendAll(iControl, reply + "\r\n")) return;
    }
  }

  const std::string fName;
  const std::vector<std::string> fPieces;
  std::vector<std::unique_ptr<TGate>> fGates;
  TGate fAsked;
  int fListen = -1;
  int fPort = 0;
  std::mutex fLock;
  int fControl = -1, fDataListen = -1, fData = -1;  // kept under fLock
  std::atomic<bool> fStopping{false};
  std::atomic<int> fRetrievals{0};
  std::thread fThread;
};

// An FTP server on 127.0.0.1 serving iFolder read-only to anonymous users:
// pyftpdlib run by the system's Python.  Available() is false (and the
// tests skip) when no Python with pyftpdlib is installed.
class TLoopbackFtpServer {
 public:
  explicit TLoopbackFtpServer(const std::string& iFolder) {
    std::string python = FindPython();
    if (python.empty()) return;
    fPort = FreeLoopbackPort();
    // Its log goes nowhere.
    fPid = Spawn({python, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(fPort), "-d", iFolder},
                 /*iQuietOutput=*/true);
    if (fPid > 0) fReady = WaitUntilListening();
  }
  ~TLoopbackFtpServer() {
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      int status = 0;
      ::waitpid(fPid, &status, 0);
    }
  }
  bool Available() const { return fReady; }
  std::string Url(const std::string& iPath) const { return "ftp://127.0.0.1:" + std::to_string(fPort) + iPath; }

  // A Python 3 that has pyftpdlib: the system's first (the Debian package
  // installs it there), then the one on the PATH.
  static std::string FindPython() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3", "python3"}) {
      if (HasModule(candidate)) return candidate;
    }
    return {};
  }

 private:
  // Starts a program found on the PATH with its error output (and, when
  // iQuietOutput, its standard output) sent nowhere; 0 when it cannot start.
  static pid_t Spawn(std::vector<std::string> iArgs, bool iQuietOutput) {
    std::vector<char*> argv;
    for (auto& a : iArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (iQuietOutput) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  static bool HasModule(const std::string& iPython) {
    const pid_t pid = Spawn({iPython, "-c", "import pyftpdlib"}, /*iQuietOutput=*/false);
    if (pid <= 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  bool WaitUntilListening() {
    for (int i = 0; i < 300; ++i) {
      int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(uint16_t(fPort));
      bool up = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(s);
      if (up) return true;
      int status = 0;
      if (::waitpid(fPid, &status, WNOHANG) == fPid) {
        fPid = 0;  // it ended (the port was taken meanwhile)
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t fPid = 0;
  int fPort = 0;
  bool fReady = false;
};

}  // namespace tessaron::test
