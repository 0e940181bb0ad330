// A radio server on 127.0.0.1 for tests of internet streams.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/LoopbackServers.h"

namespace tessaron::test {

// Serves one encoded file as an endless live stream at its own bit rate
// (after a first burst), with ICY meta data every kMetaInt bytes when the
// client asks for it.  Stops at once when destroyed; can stall (keep the
// connection open and send nothing).  Listens on iPort (0: any).
class TRadioServer {
 public:
  static constexpr size_t kMetaInt = 2000;

  TRadioServer(std::string iAudio, std::string iContentType, double iSeconds, int iPort = 0)
      : fAudio(std::move(iAudio)),
        fContentType(std::move(iContentType)),
        fBytesPerSecond(fAudio.size() / iSeconds),
        fServer(iPort) {
    fServer.RouteOthers([this](THttpConnection& c) { Stream(c); });
  }
  bool Bound() const { return fServer.Bound(); }
  int Port() const { return fServer.Port(); }
  std::string Url(const std::string& iPath) const { return fServer.Url(iPath); }
  int Connections() const { return fServer.Connections(); }
  // Keeps the connections open and sends nothing.
  void Stall() { fStall = true; }
  // Keeps sending, but text that is no audio.
  void SendGarbage() { fGarbage = true; }
  // Audio again, on the connections that come from now on.
  void Resume() { fStall = fGarbage = false; }

 private:
  void Stream(THttpConnection& ioConnection) {
    const bool meta = ioConnection.RequestHas("icy-metadata: 1");
    std::string header = "HTTP/1.0 200 OK\r\nContent-Type: " + fContentType + "\r\nicy-name: Test Radio\r\n";
    if (meta) header += "icy-metaint: " + std::to_string(kMetaInt) + "\r\n";
    if (!ioConnection.Send(header + "\r\n")) return;
    const auto start = std::chrono::steady_clock::now();
    const double burst = fBytesPerSecond * 2;  // two seconds at once, then at the stream's pace
    size_t sent = 0;
    for (size_t at = 0; !ioConnection.Stopping();) {
      if (fStall) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const double due = burst + fBytesPerSecond * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (double(sent) > due) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      std::string chunk;
      while (chunk.size() < kMetaInt) {
        const size_t n = std::min(kMetaInt - chunk.size(), fAudio.size() - at);
        chunk.append(fAudio, at, n);
        at = (at + n) % fAudio.size();
      }
      if (fGarbage) {
        static const std::string kText = "<html><body>Service Unavailable</body></html>\r\n";
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = kText[i % kText.size()];
      }
      if (meta) {
        std::string title = "StreamTitle='Artist - Song';StreamUrl='';";
        const size_t blocks = (title.size() + 15) / 16;
        title.resize(blocks * 16, '\0');
        chunk += char(blocks) + title;
      }
      if (!ioConnection.Send(chunk)) break;
      sent += kMetaInt;
    }
  }

  std::string fAudio, fContentType;
  double fBytesPerSecond;
  std::atomic<bool> fStall{false};
  std::atomic<bool> fGarbage{false};
  // Last, so that it stops before the rest goes.
  TLoopbackHttpServer fServer;
};

}  // namespace tessaron::test
