/*
 * Keeps one TCP connection up with two threads that share the descriptor in fSocket, where -1
 * means none. The connect thread opens the socket, stores it and wakes the receive thread through
 * an eventfd; the receive thread reads blocks and, when the connection ends, calls Dropped, which
 * sets the retry time and wakes the connect thread. Sending, receiving and closing happen under
 * fLock, so a descriptor cannot be closed, and its number reused, in the middle of a call.
 */
#include "remotes/TcpLink.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/TextFormat.h"
#include "interfaces/Clock.h"

namespace tessaron {

namespace {

std::string ErrnoText(int iError) { return std::strerror(iError); }

// A block read at once; the owner's parser bounds what it keeps.
constexpr size_t ReadBlockSize = 4096;

}  // namespace

TTcpLink::TTcpLink(TTcpLinkHandlers iHandlers, std::string iName, uint32_t iPassInterval, uint32_t iRetryDelay,
                   uint32_t iConnectTimeout)
    : fHandlers(std::move(iHandlers)),
      fName(std::move(iName)),
      fPassInterval(iPassInterval),
      fRetryDelay(iRetryDelay),
      fConnectTimeout(iConnectTimeout) {
  fWakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TTcpLink::~TTcpLink() {
  // Set before anything else, so that Wake no longer starts or signals threads and ConnectLoop
  // stops wanting a connection.
  fStopping.store(true);
  if (fConnectThread) fConnectThread->Terminate();
  if (fReceiveThread) fReceiveThread->Terminate();
  // The receive thread polls without a timeout, so only this write gets it out of an idle poll to
  // see that it is terminated.
  if (fWakeFD >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(fWakeFD, &one, sizeof one);
  }
  // The receive thread goes first: a connection it finds dropped wakes the
  // connect thread, which must still be there.
  fReceiveThread.reset();
  fConnectThread.reset();
  Close();
  if (fWakeFD >= 0) ::close(fWakeFD);
}

void TTcpLink::Start() {
  std::call_once(fStartOnce, [this] {
    fReceiveThread = std::make_unique<TSimpleThread>(
        false, [this](TThreadControl& c) { ReceiveLoop(c); }, fName + " Receive");
    fConnectThread = std::make_unique<TSimpleThread>(
        false, [this](TThreadControl& c) { ConnectLoop(c); }, fName + " Connect");
    // The release pairs with the acquire in IsStarted: whoever reads true also sees both thread
    // pointers set.
    fStarted.store(true, std::memory_order_release);
  });
}

void TTcpLink::Wake() {
  if (fStopping.load()) return;
  // A concurrent first caller blocks in call_once until both threads exist, so fConnectThread is
  // set on the next line.
  Start();
  fConnectThread->SignalEvent();
}

bool TTcpLink::Close() {
  int fd;
  {
    std::lock_guard lock(fLock);
    fd = fSocket.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  // The receive thread may still be polling the old descriptor; the wake makes it load fSocket
  // again.
  if (fd >= 0 && fWakeFD >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(fWakeFD, &one, sizeof one);
  }
  return fd >= 0;
}

void TTcpLink::Dropped(int iSocket, const std::string& iReason) {
  {
    std::lock_guard lock(fLock);
    // Already closed (a deactivation) or replaced: nothing dropped.
    if (fSocket.load() != iSocket) return;
    fSocket.store(-1);
    ::close(iSocket);
    // With a delay of 5000, a drop at tick 20000 allows the next attempt at 25000.
    fRetryAt = GetTickCount64() + fRetryDelay;
  }
  // The handlers run after the lock is released, because one that calls Write would otherwise
  // deadlock on fLock.
  if (fHandlers.Log) fHandlers.Log(lcInfo, "Disconnected.");
  if (fHandlers.Failed) fHandlers.Failed(iReason);
  if (fHandlers.Disconnected) fHandlers.Disconnected();
  Wake();
}

// The lock is held until the last byte is sent, since send may take only part of the block and
// another writer's bytes must not slip in between.
void TTcpLink::Write(const std::string& iBytes) {
  std::lock_guard lock(fLock);
  const int fd = fSocket.load();
  if (fd < 0) throw ETcpNotConnected("Not connected");
  size_t sent = 0;
  while (sent < iBytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
    // which by default ends the process.
    const ssize_t n = ::send(fd, iBytes.data() + sent, iBytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A peer that takes nothing for a while fails the write rather than
      // holding every writer.
      pollfd out{fd, POLLOUT, 0};
      // The 2000 ms apply to each stall, not to the whole block: once the socket is writable
      // again, the next stall gets a full wait.
      if (::poll(&out, 1, 2000) > 0) continue;
      throw ETcpNotConnected("Write timed out");
    }
    if (n < 0 && errno == EINTR) continue;
    throw ETcpNotConnected(FormatMessageText("Write failed: %s", {ErrnoText(errno)}));
  }
}

// Tries the resolved addresses in order and returns the first socket that connects. The timeout
// applies per address, so two silent addresses at 10000 ms each can take 20 seconds. When all
// fail, the exception carries the error of the last one tried.
int TTcpLink::OpenSocket(const std::string& iHost, uint16_t iPort) {
  if (iHost.empty()) throw EMessage("No host name");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(iPort);
  const int gai = ::getaddrinfo(iHost.c_str(), port.c_str(), &hints, &found);
  if (gai != 0 || !found)
    throw EMessage(FormatMessageText("Cannot resolve %s: %s", {iHost, std::string(::gai_strerror(gai))}));
  std::string lastError = "no address";
  int result = -1;
  for (addrinfo* a = found; a && result < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = ErrnoText(errno);
      continue;
    }
    int error = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      if (error == EINPROGRESS) {
        pollfd out{fd, POLLOUT, 0};
        const int ready = ::poll(&out, 1, int(fConnectTimeout));
        if (ready <= 0) {
          error = ETIMEDOUT;
        } else {
          socklen_t len = sizeof error;
          // Writable only means that the attempt has finished; SO_ERROR tells how, with 0 for
          // success.
          if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        }
      }
    }
    if (error != 0) {
      lastError = ErrnoText(error);
      ::close(fd);
      continue;
    }
    const int one = 1;
    if (fNoDelay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    result = fd;
  }
  ::freeaddrinfo(found);
  if (result < 0)
    throw EMessage(FormatMessageText("Cannot connect to %s:%d: %s", {iHost, std::to_string(iPort), lastError}));
  return result;
}

void TTcpLink::ConnectLoop(TThreadControl& iControl) {
  while (!iControl.Terminated()) {
    std::string host;
    uint16_t port = 0;
    const bool want = fHandlers.Wanted && fHandlers.Wanted(host, port) && !fStopping.load();
    if (!want) {
      // Close returns true only to the caller that took the socket, so Disconnected is not
      // repeated on later unwanted passes.
      if (Close()) {
        if (fHandlers.Log) fHandlers.Log(lcInfo, "Disconnected.");
        if (fHandlers.Disconnected) fHandlers.Disconnected();
      }
    } else if (!IsConnected()) {
      uint64_t retryAt;
      {
        std::lock_guard lock(fLock);
        retryAt = fRetryAt;
      }
      const uint64_t now = GetTickCount64();
      // For example, with retryAt 25000 and now 22000 it waits 3000; woken at 23000, it asks
      // Wanted again and waits the remaining 2000.
      if (now < retryAt) {
        // Woken early (a setting, a status) the thread looks again and goes
        // on waiting for the rest of the delay.
        iControl.WaitForEvent(uint32_t(std::min<uint64_t>(retryAt - now, 0xFFFFFFF0u)));
        continue;
      }
      int fd = -1;
      try {
        fd = OpenSocket(host, port);
      } catch (const std::exception& e) {
        {
          std::lock_guard lock(fLock);
          // Counted from the end of the attempt, so a long connect timeout does not use up the
          // delay.
          fRetryAt = GetTickCount64() + fRetryDelay;
        }
        if (fHandlers.Log) fHandlers.Log(lcError, e.what());
        if (fHandlers.Failed) fHandlers.Failed(e.what());
        // Counted once it is told: whoever sees the count sees the failure.
        fFailureCount.fetch_add(1);
        continue;
      }
      {
        std::lock_guard lock(fLock);
        fSocket.store(fd);
      }
      const uint64_t one = 1;
      // Without a socket the receive thread polls the eventfd alone and would not notice the new
      // one without this write.
      [[maybe_unused]] ssize_t w = ::write(fWakeFD, &one, sizeof one);
      fConnectCount.fetch_add(1);
      if (fHandlers.Log)
        fHandlers.Log(lcInfo, FormatMessageText("Connected to %s:%d.", {host, std::to_string(port)}));
      if (fHandlers.Connected) {
        try {
          fHandlers.Connected();
        } catch (const std::exception& e) {
          if (fHandlers.Log) fHandlers.Log(lcError, e.what());
        }
      }
    }
    // Checked again because the connection may have dropped since it was made, or while Connected
    // ran.
    if (IsConnected() && fHandlers.Pass) {
      try {
        fHandlers.Pass();
      } catch (const std::exception& e) {
        if (fHandlers.Log) fHandlers.Log(lcError, e.what());
      }
    }
    iControl.WaitForEvent(want || IsConnected() ? fPassInterval : 1000);
  }
}

void TTcpLink::ReceiveLoop(TThreadControl& iControl) {
  std::string block(ReadBlockSize, '\0');
  while (!iControl.Terminated()) {
    const int fd = fSocket.load(std::memory_order_acquire);
    pollfd fds[2] = {{fWakeFD, POLLIN, 0}, {fd, POLLIN, 0}};
    // With no socket only the first entry, the eventfd, is polled.
    const int ready = ::poll(fds, fd >= 0 ? 2 : 1, -1);
    if (ready < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      // Reading resets the counter, however many wakes it gathered; left unread, it would make
      // every later poll return at once.
      [[maybe_unused]] ssize_t r = ::read(fWakeFD, &count, sizeof count);
    }
    if (fd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t got;
    int error = 0;
    {
      std::lock_guard lock(fLock);
      // Closed or replaced meanwhile: look again.
      if (fSocket.load() != fd) continue;
      // MSG_DONTWAIT keeps a read that finds no data from blocking while it holds the lock that
      // writers need.
      got = ::recv(fd, block.data(), block.size(), MSG_DONTWAIT);
      // Saved at once, because later calls may change errno before the reason text is built.
      error = errno;
      if (got < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) continue;
    }
    if (got <= 0) {
      Dropped(fd, got == 0 ? std::string("The connection was closed by the other side.")
                           : FormatMessageText("The connection was lost: %s", {ErrnoText(error)}));
      continue;
    }
    if (fHandlers.Received) {
      try {
        // Only the bytes received are passed on: a read of 12 gives a string of 12, not the whole
        // buffer.
        fHandlers.Received(block.substr(0, size_t(got)));
      } catch (const std::exception& e) {
        if (fHandlers.Log) fHandlers.Log(lcError, e.what());
      }
    }
  }
}

}  // namespace tessaron
