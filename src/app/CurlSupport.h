// Shared pieces of the file manager's transfers on libcurl (kept out of
// other headers: only .cpp files include curl).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// A connection that does not come up in this time fails.
constexpr uint32_t TransferConnectTimeoutMs = 30000;
// A transfer that moves no byte for this long fails (a stalled server).
constexpr uint32_t TransferStallTimeoutMs = 60000;

// How far a transfer got, for those who wait for it on other threads.  The
// transfer tells each arrival of bytes (header or data) from its callbacks:
// atomics are written, nothing is locked or called.  A waiter asks when the
// transfer would fail on its own if nothing more came: at the connect and
// stall bounds from its start, or at the stall bound from its last byte,
// whichever is later.  That time only ever moves on, so a waiter that
// sleeps until it and then asks again never sleeps too long, and the
// transfer need not wake anybody.  Times are on the program's clock.
class TTransferProgress {
 public:
  // Starts now, with nothing received.
  TTransferProgress() { Restart(); }

  // Starts afresh now, with nothing received.  Before others see it.
  void Restart() {
    const uint64_t now = GetTickCount64();
    fStartTick.store(now, std::memory_order_relaxed);
    fLastTick.store(now, std::memory_order_relaxed);
    fBytes.store(0, std::memory_order_relaxed);
  }
  // iBytes came now.
  void Received(size_t iBytes) {
    fLastTick.store(GetTickCount64(), std::memory_order_relaxed);
    fBytes.fetch_add(int64_t(iBytes), std::memory_order_release);
  }
  // The bytes received so far.
  int64_t Bytes() const { return fBytes.load(std::memory_order_acquire); }
  // The tick at which the transfer fails unless a byte comes first.
  uint64_t Deadline() const {
    return std::max(fStartTick.load(std::memory_order_relaxed) + TransferConnectTimeoutMs + TransferStallTimeoutMs,
                    fLastTick.load(std::memory_order_relaxed) + TransferStallTimeoutMs);
  }
  // How long the transfer may go without a byte from its last one (or its
  // start) until the deadline.
  uint32_t Bound() const { return uint32_t(Deadline() - fLastTick.load(std::memory_order_relaxed)); }

 private:
  std::atomic<uint64_t> fStartTick{0};
  std::atomic<uint64_t> fLastTick{0};
  std::atomic<int64_t> fBytes{0};
};

// A transfer that failed because the server did not answer, or stopped
// sending, within the transfer's bounds (libcurl's connect and stall bounds,
// or a wait for the transfer's progress that reached TTransferProgress's
// deadline).  Unlike a definite answer (an error status, a refused
// connection), asking again only costs as long again.
TESSARON_DECLARE_EXCEPTION(ETransferTimeout, EMessage);

// Initialises libcurl once for the process.
void EnsureCurlInitialized();

// The stall bound libcurl is given, in whole seconds: TransferStallTimeoutMs
// unless a test set another.
long CurlStallSeconds();
// For tests, which cannot wait a minute for a server that stalls: libcurl's
// own stall bound in seconds (0: TransferStallTimeoutMs again), for the
// transfers started afterwards.  The bounds of those who wait on the
// program's clock (TTransferProgress) stay, so libcurl fails a stalled
// transfer first, as it does in earnest on a server that never answers (its
// stall bound runs from the request, theirs from the start plus the connect
// bound).
void SetCurlStallSeconds(uint32_t iSeconds);

// Downloads the "ftp:" URL iURL completely into the file iFilename (created
// or emptied), telling ioProgress (when given) of each arrival of data.
// Raises EMessage "FTP error: <reason>" on failure (ETransferTimeout when
// libcurl's connect or stall bound ended it), "FTP error: the transfer was
// cancelled" within a second of a cancel of the calling thread's file calls
// (TGuardedCancel).
void DownloadFTPFile(const std::string& iURL, const std::string& iFilename, TTransferProgress* ioProgress = nullptr);

// The standard text of an HTTP status code, for replies that carry none
// (HTTP/2); empty when unknown.
std::string HTTPStatusText(long iCode);

}  // namespace tessaron
