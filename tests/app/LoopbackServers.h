// Servers the download tests run on 127.0.0.1: a tiny HTTP server on plain
// sockets whose replies the test writes per path (and can hold back behind
// gates), and a pyftpdlib FTP server started as a child process.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tessaron::test {

// A one-shot signal between the test and a server thread.  Waits are
// bounded (real time), so a failing test never hangs.
class TGate {
 public:
  void Open() {
    std::lock_guard g(fLock);
    fOpen = true;
    fChanged.notify_all();
  }
  bool Wait(int iSeconds = 30) {
    std::unique_lock g(fLock);
    return fChanged.wait_for(g, std::chrono::seconds(iSeconds), [this] { return fOpen; });
  }
  bool IsOpen() {
    std::lock_guard g(fLock);
    return fOpen;
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

// One accepted connection, handed to the handler of its path.
class THttpConnection {
 public:
  THttpConnection(int iSocket, std::string iPath) : fSocket(iSocket), fPath(std::move(iPath)) {}
  const std::string& Path() const { return fPath; }
  bool Send(const std::string& iData) {
    size_t sent = 0;
    while (sent < iData.size()) {
      ssize_t n = ::send(fSocket, iData.data() + sent, iData.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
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
  std::string fPath;
};

class TLoopbackHttpServer {
 public:
  using THandler = std::function<void(THttpConnection&)>;

  TLoopbackHttpServer() {
    fListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fListen, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fListen, reinterpret_cast<sockaddr*>(&addr), &len);
    fPort = ntohs(addr.sin_port);
    fAcceptThread = std::thread([this] { Serve(); });
  }
  ~TLoopbackHttpServer() {
    ::shutdown(fListen, SHUT_RDWR);
    ::close(fListen);
    fAcceptThread.join();
    std::vector<std::thread> clients;
    {
      std::lock_guard g(fLock);
      clients.swap(fClients);
    }
    for (auto& t : clients) t.join();
  }

  // Replies to requests of iPath; paths without a handler get a 404 with
  // the text "Not Found".
  void Route(const std::string& iPath, THandler iHandler) {
    std::lock_guard g(fLock);
    fHandlers[iPath] = std::move(iHandler);
  }
  std::string Url(const std::string& iPath) const { return "http://127.0.0.1:" + std::to_string(fPort) + iPath; }
  // How many requests of iPath came.
  int Requests(const std::string& iPath) {
    std::lock_guard g(fLock);
    return fRequests[iPath];
  }

 private:
  void Serve() {
    for (;;) {
      int client = ::accept4(fListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard g(fLock);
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
      if (auto it = fHandlers.find(path); it != fHandlers.end()) handler = it->second;
    }
    THttpConnection connection(iSocket, path);
    if (handler)
      handler(connection);
    else
      connection.SendHeader("404 Not Found", {"Content-Length: 0", "Connection: close"});
    ::shutdown(iSocket, SHUT_RDWR);
    ::close(iSocket);
  }

  int fListen = -1;
  int fPort = 0;
  std::mutex fLock;
  std::map<std::string, THandler> fHandlers;
  std::map<std::string, int> fRequests;
  std::vector<std::thread> fClients;
  std::thread fAcceptThread;
};

// An FTP server on 127.0.0.1 serving iFolder read-only to anonymous users:
// pyftpdlib run by the system's Python.  Available() is false (and the
// tests skip) when no Python with pyftpdlib is installed.
class TLoopbackFtpServer {
 public:
  explicit TLoopbackFtpServer(const std::string& iFolder) {
    std::string python = FindPython();
    if (python.empty()) return;
    fPort = FreePort();
    std::vector<std::string> args = {python, "-m", "pyftpdlib", "-i", "127.0.0.1",
                                     "-p", std::to_string(fPort), "-d", iFolder};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its log goes nowhere.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&fPid, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) fPid = 0;
    posix_spawn_file_actions_destroy(&actions);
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
  static bool HasModule(const std::string& iPython) {
    std::vector<std::string> args = {iPython, "-c", "import pyftpdlib"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, iPython.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  static int FreePort() {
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
