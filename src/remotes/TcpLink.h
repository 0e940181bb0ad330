// TTcpLink: the TCP connection of a remote to its router, console or GPIO
// node, kept up while the remote wants it.
//
// - A connect thread asks the owner at every pass whether it wants the
//   connection (and to which host and port), connects or disconnects, and
//   runs the owner's poll while connected; it waits between passes on the
//   program's clock (iPassInterval), woken early by Wake.
// - A refused attempt or a dropped connection is tried again only after
//   iRetryDelay ms on the program's clock, whatever wakes the thread
//   meanwhile, so a device that is down is not hammered with connects.
// - A receive thread waits on the socket itself (no polling delay) and hands
//   every block to the owner as it arrives; an orderly close or an error
//   drops the connection.
// - Write sends a block whole under the link's lock, so frames of several
//   threads never interleave; without a connection it raises
//   ETcpNotConnected.
// The owner's handlers run without any lock of the link; the link never
// calls them while it holds its own lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/SimpleThread.h"
#include "interfaces/Exceptions.h"
#include "interfaces/LogCategory.h"

namespace tessaron {

// The wait before a refused or dropped TCP connection of a remote is tried
// again (ms, program clock), and the pass of the connect threads: the same
// for every router and console.
constexpr uint32_t TcpRemoteRetryDelay = 5000;
constexpr uint32_t TcpRemotePassInterval = 10000;

TESSARON_DECLARE_EXCEPTION(ETcpNotConnected, Exception);

struct TTcpLinkHandlers {
  // Whether the connection is wanted now, and where to (connect thread).
  std::function<bool(std::string& oHost, uint16_t& oPort)> Wanted;
  // The connection came up (connect thread, after the link's status entry).
  std::function<void()> Connected;
  // The connection went down (connect or receive thread).
  std::function<void()> Disconnected;
  // An attempt failed, or the other side closed or lost the connection
  // (connect or receive thread); iReason says why.
  std::function<void(const std::string& iReason)> Failed;
  // Bytes arrived (receive thread).
  std::function<void(const std::string& iBytes)> Received;
  // Once per connect-thread pass while connected (a keep-alive poll).
  std::function<void()> Pass;
  // Status entries and errors for the system log.
  std::function<void(TLogCategory iCategory, const std::string& iText)> Log;
};

class TTcpLink {
 public:
  TTcpLink(TTcpLinkHandlers iHandlers, std::string iName, uint32_t iPassInterval, uint32_t iRetryDelay,
           uint32_t iConnectTimeout = 10000);
  // Stops and joins both threads and closes the connection (without calling
  // Disconnected).
  ~TTcpLink();
  TTcpLink(const TTcpLink&) = delete;
  TTcpLink& operator=(const TTcpLink&) = delete;

  // Starts both threads (the first call; any thread).
  void Start();
  bool IsStarted() const noexcept { return fStarted.load(std::memory_order_acquire); }
  // Makes the connect thread look at once (activation, deactivation); the
  // threads are started by the first wake, so a remote that is never
  // activated (a configuration window's copy) runs none.
  void Wake();
  bool IsConnected() const noexcept { return fSocket.load(std::memory_order_acquire) >= 0; }
  void Write(const std::string& iBytes);
  // Connections made so far and attempts that failed (for tests and status).
  uint64_t ConnectCount() const noexcept { return fConnectCount.load(); }
  uint64_t FailureCount() const noexcept { return fFailureCount.load(); }
  void SetTcpNoDelay(bool iValue) { fNoDelay = iValue; }

 private:
  void ConnectLoop(TThreadControl& iControl);
  void ReceiveLoop(TThreadControl& iControl);
  // Closes the socket; true when there was one.
  bool Close();
  // The connection iSocket ended from the other side (iReason: how).
  void Dropped(int iSocket, const std::string& iReason);
  int OpenSocket(const std::string& iHost, uint16_t iPort);

  TTcpLinkHandlers fHandlers;
  std::string fName;
  uint32_t fPassInterval;
  uint32_t fRetryDelay;
  uint32_t fConnectTimeout;
  bool fNoDelay = false;
  std::mutex fLock;  // the socket, writes, fRetryAt
  std::condition_variable fSocketChanged;
  std::atomic<int> fSocket{-1};
  uint64_t fRetryAt = 0;  // program tick before which no attempt is made
  int fWakeFD = -1;       // eventfd: wakes the receive thread's poll
  std::atomic<uint64_t> fConnectCount{0};
  std::atomic<uint64_t> fFailureCount{0};
  std::atomic<bool> fStopping{false};
  std::once_flag fStartOnce;
  std::atomic<bool> fStarted{false};
  std::unique_ptr<TSimpleThread> fConnectThread;
  std::unique_ptr<TSimpleThread> fReceiveThread;
};

}  // namespace tessaron
