/*
 * Takes 16-bit stereo samples from PcmArrived to one of three places: an HTTP server that sends an
 * encoder's output to its listeners, a recorder that writes a file after another, or a stream
 * plugged into a playback device's mixer. The server and the recorder are each built by DoConnect
 * and torn down by DoDisconnect, which waits for their threads. Those threads do not change the
 * connection's state; they post messages to the object's own queue and HandleMessage acts on them,
 * because a disconnect may wait for them while it holds the object's lock. Small separate locks
 * (fServerLock, fFileLock) guard what PcmArrived shares with the rest, so samples do not wait for
 * a connect or a disconnect.
 */
#include "streaming/OutputConnections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "app/Placeholders.h"
#include "audio/BassHelpers.h"
#include "framework/BaseMessage.h"
#include "framework/FileHelpers.h"
#include "framework/MessageQueue.h"
#include "framework/SafeFile.h"
#include "framework/Translation.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Messages.h"
#include "streaming/StreamBurst.h"

namespace tessaron {

// ---- TInternalServerEncoderConnection ---------------------------------------------------------

struct TInternalServerEncoderConnection::TServer {
  struct TClient {
    int Fd = -1;
    // Bytes still to be sent to this listener: the reply header and the burst at first, then what
    // Broadcast adds. Pump takes them off the front.
    std::string Pending;
    std::string Address;
  };
  // An accepted connection whose request has not come whole yet.
  struct TWaiting {
    int Fd = -1;
    std::string Address;
    std::string Request;
    std::chrono::steady_clock::time_point Deadline;
  };
  int ListenFd = -1;
  int Port = 0;
  // The HTTP reply every listener gets first. It is complete before the encoder and the threads
  // start and does not change afterwards.
  std::string Header;
  std::atomic<bool> Stop{false};
  std::thread Acceptor;
  std::thread Reader;
  std::unique_ptr<TStreamEncoder> Process;
  std::mutex Lock;  // clients, burst and the hand-over; nothing else is called under it
  std::vector<TClient> Clients;
  TStreamBurst Burst{kBurstBytes};
  std::atomic<int32_t> Listeners{0};
  // Accepted connections on their way to the reader, and the pipe that
  // wakes it.
  std::vector<TWaiting> Accepted;
  // Read end, write end; both non-blocking. A write to a full pipe may fail without harm, since
  // the bytes already in it wake the reader.
  int Wake[2] = {-1, -1};
  // Connections per client address (waiting ones and listeners).
  std::map<std::string, int> PerAddress;
  // The sum of the counts in PerAddress. Both change together under Lock, so a connection counts
  // from its acceptance until it is closed, whether it waits or listens.
  size_t Total = 0;

  ~TServer() { Close(); }

  // The order matters. Both threads are joined first, so nobody uses the descriptors or adds
  // connections any more. The encoder is finished before Lock is taken, because its last output
  // still goes through Broadcast, which takes Lock. It also copes with a server that DoConnect
  // built only in part: absent threads, encoder and descriptors (-1) are skipped, and a second
  // call finds nothing left to close.
  void Close() {
    Stop.store(true);
    if (Wake[1] >= 0) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t written = ::write(Wake[1], &byte, 1);
    }
    if (Acceptor.joinable()) Acceptor.join();
    if (Reader.joinable()) Reader.join();
    if (Process) Process->Finish();
    std::lock_guard lock(Lock);
    for (TClient& c : Clients) ::close(c.Fd);
    Clients.clear();
    for (TWaiting& w : Accepted) ::close(w.Fd);
    Accepted.clear();
    PerAddress.clear();
    Total = 0;
    Listeners.store(0);
    if (ListenFd >= 0) ::close(ListenFd);
    ListenFd = -1;
    for (int& fd : Wake) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }

  // A connection of that address goes (under Lock).
  void ReleaseLocked(const std::string& iAddress) {
    // The entry is erased when its count reaches zero, so the map holds just the addresses that
    // have a connection now.
    const auto found = PerAddress.find(iAddress);
    if (found == PerAddress.end()) return;
    --Total;
    if (--found->second <= 0) PerAddress.erase(found);
  }

  // Sends what a client can take now; false when it is gone or too far behind.
  static bool Pump(TClient& ioClient) {
    while (!ioClient.Pending.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the SIGPIPE
      // would end the program by default. MSG_DONTWAIT matters because Broadcast calls this under
      // Lock for one client after another.
      const ssize_t n = ::send(ioClient.Fd, ioClient.Pending.data(), ioClient.Pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return false;
      ioClient.Pending.erase(0, size_t(n));
    }
    // The limit applies to what is left after sending. A slow listener is kept while its backlog
    // fits into kBufferBytes and dropped once it exceeds that, so memory per listener stays
    // bounded.
    return ioClient.Pending.size() <= kBufferBytes;
  }

  // The encoder's output (its reader thread).
  void Broadcast(const uint8_t* iData, size_t iLength) {
    // The burst and the clients' queues grow under one hold of Lock, and ReadLoop adds a listener
    // under the same lock. So a listener joins between two pieces: it can neither miss one nor get
    // it twice.
    std::lock_guard lock(Lock);
    Burst.Append(reinterpret_cast<const char*>(iData), iLength);
    for (size_t i = 0; i < Clients.size();) {
      Clients[i].Pending.append(reinterpret_cast<const char*>(iData), iLength);
      // After an erase the next client has moved to position i, so the index advances only for a
      // client that stays.
      if (Pump(Clients[i])) {
        ++i;
        continue;
      }
      ::close(Clients[i].Fd);
      ReleaseLocked(Clients[i].Address);
      Clients.erase(Clients.begin() + long(i));
    }
    // Atomic, so that GetListeners can read it without waiting for Lock.
    Listeners.store(int32_t(Clients.size()));
  }

  // Takes new connections and hands them to the reader: it never reads a
  // request itself, so no client holds up the next.  One beyond the limits
  // (in all, or from its address) is closed at once.
  void AcceptLoop() {
    while (!Stop.load()) {
      pollfd p{ListenFd, POLLIN, 0};
      // The wake pipe does not reach this thread, so it looks at Stop at least every 100 ms; that
      // is how long Close may wait for it.
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(ListenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (peer.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
      else if (peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
      bool taken = false;
      {
        std::lock_guard lock(Lock);
        // The lookup creates an entry of 0 for a new address. When the total limit then refuses
        // the connection, that entry is removed again below; an address that already has
        // connections keeps its count.
        int& count = PerAddress[text];
        if (count < kPerAddressLimit && Total < kConnectionLimit) {
          ++count;
          ++Total;
          // The deadline runs from the acceptance and is not extended by bytes that arrive, so a
          // request sent in dribbles does not hold its place longer.
          Accepted.push_back({fd, text, {}, std::chrono::steady_clock::now() + kRequestDeadline});
          taken = true;
        } else if (count == 0) {
          PerAddress.erase(text);
        }
      }
      if (!taken) {
        ::close(fd);
        continue;
      }
      // Written after the connection is in Accepted, so the reader that wakes up finds it there.
      const char byte = 1;
      [[maybe_unused]] const ssize_t written = ::write(Wake[1], &byte, 1);
    }
  }

  // Reads the requests of every waiting connection at once, without
  // blocking on any: a request that is whole makes a listener; one that
  // does not come within its deadline (or is not a GET) is closed.
  void ReadLoop() {
    // Only this thread touches these, so they need no lock; a connection passes from Accepted to
    // here and then to Clients or is closed.
    std::vector<TWaiting> waiting;
    std::vector<pollfd> polled;
    while (!Stop.load()) {
      {
        std::lock_guard lock(Lock);
        for (TWaiting& w : Accepted) waiting.push_back(std::move(w));
        Accepted.clear();
      }
      const auto now = std::chrono::steady_clock::now();
      int timeout = 100;
      // Entry 0 is the wake pipe, so waiting[i] belongs to polled[i + 1].
      polled.assign(1, pollfd{Wake[0], POLLIN, 0});
      for (const TWaiting& w : waiting) {
        polled.push_back({w.Fd, POLLIN, 0});
        // The poll ends at the nearest deadline, 100 ms at most. The cast cuts off fractions,
        // hence the added 1: with 0.4 ms left it waits 1 ms instead of spinning on 0. With 40 ms
        // left the timeout is 41; a deadline 5 ms past gives -4, clamped to 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.Deadline - now).count();
        timeout = int(std::clamp<int64_t>(left + 1, 0, timeout));
      }
      if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
      if (polled[0].revents & POLLIN) {
        char drain[64];
        // Empties the pipe, however many connections were announced; a byte left in it would make
        // every later poll return at once. The read end is non-blocking, so the loop ends when
        // nothing is left.
        while (::read(Wake[0], drain, sizeof drain) > 0) {
        }
      }
      // Read again because the poll may have waited up to its timeout since the first reading.
      const auto checked = std::chrono::steady_clock::now();
      std::vector<TWaiting> still;
      for (size_t i = 0; i < waiting.size(); ++i) {
        TWaiting& w = waiting[i];
        // 0: waits on, 1: a listener, -1: closed.
        int outcome = 0;
        // Hang-ups and errors go to recv as well: its result of 0 or an error closes the
        // connection, while bytes that came before the hang-up are still read.
        if (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buffer[1024];
          const ssize_t n = ::recv(w.Fd, buffer, sizeof buffer, 0);
          if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
            outcome = -1;
          } else if (n > 0) {
            w.Request.append(buffer, size_t(n));
            // The method is judged only once the blank line has come, so a "GET " split over two
            // reads is still recognized. The path is not looked at: every GET gets the stream. The
            // size limit is checked after the search for the end, so a request that ends within
            // its last read is accepted even when it passes 8192 bytes.
            if (w.Request.find("\r\n\r\n") != std::string::npos || w.Request.find("\n\n") != std::string::npos)
              outcome = w.Request.rfind("GET ", 0) == 0 ? 1 : -1;
            else if (w.Request.size() >= 8192)
              outcome = -1;
          }
        }
        // Checked after the read, so a request completed in this very turn still becomes a
        // listener.
        if (outcome == 0 && checked >= w.Deadline) outcome = -1;
        if (outcome == 0) {
          still.push_back(std::move(w));
          continue;
        }
        std::lock_guard lock(Lock);
        if (outcome > 0) {
          // Header and burst go out as one queue. What the socket does not take at once must fit
          // into kBufferBytes, otherwise the connection is closed right here.
          TClient client{w.Fd, Header + Burst.ForNewListener(), w.Address};
          if (Pump(client)) {
            Clients.push_back(std::move(client));
            Listeners.store(int32_t(Clients.size()));
            // Skips the close and the release below: the descriptor and its place in PerAddress
            // and Total now belong to the listener.
            continue;
          }
        }
        ::close(w.Fd);
        ReleaseLocked(w.Address);
      }
      waiting.swap(still);
    }
    // Connections this thread had taken over are known to nobody else, so it closes them itself.
    // Those still in Accepted are left to Close.
    std::lock_guard lock(Lock);
    for (TWaiting& w : waiting) {
      ::close(w.Fd);
      ReleaseLocked(w.Address);
    }
  }
};

TInternalServerEncoderConnection::TInternalServerEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseBassEncEncoderConnection(iInstance) {}

std::string TInternalServerEncoderConnection::GetDefaultCaption() {
  TReadScope read(*this);
  return FormatArgs("%s - :%d", {Translate("Integrated Streaming Server"), std::to_string(fPort)});
}

// The port actually bound, which differs from fPort when that is 0 and the system picks one; 0
// while no server runs.
int32_t TInternalServerEncoderConnection::GetListeningPort() {
  std::lock_guard lock(fServerLock);
  return fServer ? fServer->Port : 0;
}

void TInternalServerEncoderConnection::DoConnect() {
  // Shared, because PcmArrived keeps its own reference while it writes; a disconnect in that
  // moment must not destroy the server under it.
  auto server = std::make_shared<TServer>();
  std::string error;
  try {
    // Indexed by the value of the format, so the entries must stay in the order of that
    // enumeration. The custom format takes its type from fMimeType instead.
    static const char* const kTypes[] = {"audio/mpeg", "application/ogg", "audio/ogg", ""};
    const std::string type = fAudioFormat == sfCustom ? fMimeType : std::string(kTypes[fAudioFormat]);
    // No length is given: with HTTP/1.0 the body lasts until the connection closes, which suits a
    // stream without an end.
    server->Header = "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-cache\r\nicy-name:" + fTitle +
                     "\r\nicy-genre:" + fGenre + "\r\nicy-url:" + fURL + "\r\nicy-br:" + std::to_string(fBitrate) +
                     "\r\n\r\n";
    // A plain pointer for the callbacks and threads. The server owns them, so a shared one would
    // keep it alive through itself; Close ends them all before the server goes.
    TServer* raw = server.get();
    // The program's end is heard on its output thread, which must not wait
    // for our lock (a disconnect under it waits for that thread): it posts.
    const int64_t generation = ++fGeneration;
    // The encoder runs before the socket exists. What it puts out until then collects in the
    // burst, with no clients to send it to.
    server->Process = StartStreamEncoder(
        BuildEncoderArgs(fAudioFormat, fMode, int32_t(SampleRate()), fBitrate, fEncoderOptions),
        [raw](const uint8_t* iData, size_t iLength) { raw->Broadcast(iData, iLength); },
        [this, generation] {
          if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>()) {
            TVariantArray data;
            data.push_back(TVariant(generation));
            dispatcher->PostMessage(GetMessageHandle(), TRef<IBaseMessage>(new TBaseMessage(
                                                            GetObjectID(), "INTERNALSERVER_ENDED", std::move(data))));
          }
        });
    fStartTick = GetTickCount64();
    // Listen on the host name's address when one is set, else on every interface.
    addrinfo hints{};
    // IPv4 or IPv6, whichever the lookup gives first; only that first address is used. AI_PASSIVE
    // makes an absent host name mean the wildcard address.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(fPort);
    if (::getaddrinfo(fHostname.empty() ? nullptr : fHostname.c_str(), port.c_str(), &hints, &found) != 0 || !found)
      throw EMessage(FormatArgs("BASS_Encode_ServerInit: %s", {"cannot resolve " + fHostname}));
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Without this, a restart soon after a stop could fail to bind while old connections of the
    // port are still in TIME_WAIT.
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
      // Read before close and freeaddrinfo, which may change errno.
      const std::string reason = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      ::freeaddrinfo(found);
      throw EMessage(FormatArgs("BASS_Encode_ServerInit: %s", {reason}));
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    server->Port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // From here on Close releases the socket; the error path above had to do it itself.
    server->ListenFd = fd;
    if (::pipe2(server->Wake, O_CLOEXEC | O_NONBLOCK) != 0)
      throw EMessage(FormatArgs("BASS_Encode_ServerInit: %s", {std::strerror(errno)}));
    // The threads start last: they read ListenFd, Wake and Header without a lock, so these must be
    // set by now.
    server->Acceptor = std::thread([raw] { raw->AcceptLoop(); });
    server->Reader = std::thread([raw] { raw->ReadLoop(); });
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    server->Close();
    Log(lcError, error);
    SetState(ecsError);
    return;
  }
  {
    // Published only when everything works; until then PcmArrived finds no server and drops its
    // samples.
    std::lock_guard lock(fServerLock);
    fServer = server;
  }
  SetState(ecsConnected);
}

void TInternalServerEncoderConnection::DoDisconnect() {
  std::shared_ptr<TServer> server;
  {
    std::lock_guard lock(fServerLock);
    // Taken out under the lock but closed outside it, since Close waits for threads. PcmArrived
    // and GetListeners meanwhile see no server and return at once.
    server = std::move(fServer);
  }
  if (server) server->Close();
  // After a deliberate stop the next death of the encoder is logged again.
  fDeathReported = false;
}

void TInternalServerEncoderConnection::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TInternalServerEncoderConnection::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassEncEncoderConnection::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "INTERNALSERVER_ENDED" && iMessage->GetDataCount() > 0) EncoderEnded(iMessage->GetData(0).AsInt64());
  // The pause after a death is over: the server starts again unless the
  // connection was stopped or started anew meanwhile.
  if (type == "INTERNALSERVER_RETRY" && fState == ecsError && IsWorking()) {
    SetState(ecsConnecting);
    DoConnect();
  }
}

// The generation tells a late notice from a current one: if the encoder of generation 1 ends and
// the connection is restarted before the message is handled, fGeneration is 2 and the notice is
// ignored. After a plain disconnect fServer is empty, which has the same effect.
void TInternalServerEncoderConnection::EncoderEnded(int64_t iGeneration) {
  std::shared_ptr<TServer> server;
  {
    std::lock_guard lock(fServerLock);
    if (!fServer || iGeneration != fGeneration) return;
    server = std::move(fServer);
  }
  // Its listeners go (they would wait for bytes that never come) and the
  // program is reaped.
  server->Close();
  // Said once while it keeps dying soon after each start; again after it
  // ran a while.
  if (GetTickCount64() - fStartTick > 30000) fDeathReported = false;
  // The exchange sets the flag and yields its old value. A first death is logged; if the restart
  // dies again after 2 seconds it passes silently; one that ran for 31 seconds has cleared the
  // flag above and is logged anew.
  if (!std::exchange(fDeathReported, true))
    Log(lcError, FormatArgs(Translate("Integrated Streaming Server: the encoding process \"%s\" ended"),
                            {TEncoderProcess::CommandText(BuildEncoderArgs(fAudioFormat, fMode, int32_t(SampleRate()),
                                                                           fBitrate, fEncoderOptions))}));
  // The retry message acts only in the state ecsError, so a stop or a new start during the 5
  // seconds cancels it without any further bookkeeping.
  SetState(ecsError);
  SetListeners(0);
  if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>())
    dispatcher->PostMessageDelayed(GetMessageHandle(), 5000,
                                   TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "INTERNALSERVER_RETRY")));
}

void TInternalServerEncoderConnection::BeforeDestruction() {
  DoDisconnect();
  TBaseBassEncEncoderConnection::BeforeDestruction();
}

void TInternalServerEncoderConnection::PcmArrived(const int16_t* iSamples, size_t iFrames) {
  std::shared_ptr<TServer> server;
  {
    std::lock_guard lock(fServerLock);
    // Only the pointer is copied under the lock; the write happens outside it. A frame is two
    // 16-bit samples, so 480 frames are 1920 bytes.
    server = fServer;
  }
  if (server && server->Process) server->Process->Write(iSamples, iFrames * 4);
}

int32_t TInternalServerEncoderConnection::GetListeners() {
  std::lock_guard lock(fServerLock);
  return fServer ? fServer->Listeners.load() : 0;
}

// ---- TAircheckEncoderConnection ---------------------------------------------------------------

namespace {

// A 16-bit stereo WAV file written by the program itself; its sizes are
// filled in when it ends.
class TWavFile {
 public:
  TWavFile(const std::string& iPath, uint32_t iRate) : fFile(std::fopen(iPath.c_str(), "wb")), fRate(iRate) {
    if (!fFile) throw EInOutError(FormatArgs("Cannot write file \"%s\": %s", {iPath, std::strerror(errno)}));
    // Sizes of zero for now: this reserves the 44 bytes before the samples, which Finish
    // overwrites in place.
    WriteHeader(0);
  }
  ~TWavFile() {
    if (fFile) std::fclose(fFile);
  }
  void Write(const void* iData, size_t iLength) {
    // A failure is only noted here, because this runs in the thread that delivers the samples;
    // Finish throws it in the recording thread.
    if (std::fwrite(iData, 1, iLength, fFile) != iLength) fFailed = true;
    fBytes += iLength;
  }
  void Finish() {
    std::fseek(fFile, 0, SEEK_SET);
    WriteHeader(fBytes);
    const bool failed = fFailed || std::fclose(fFile) != 0;
    fFile = nullptr;
    if (failed) throw EInOutError("Cannot write the recording");
  }

 private:
  void WriteHeader(uint64_t iBytes) {
    // Capped so that the RIFF size, 36 more, still fits 32 bits: at most 0xFFFFFFDB of data gives
    // exactly 0xFFFFFFFF. A longer recording keeps its samples but states the largest size.
    const uint32_t data = uint32_t(std::min<uint64_t>(iBytes, 0xFFFFFFFFu - 36));
    // Writes the bytes as they lie in memory, which relies on a little-endian machine, the byte
    // order of WAV.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, fFile); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, fFile); };
    std::fwrite("RIFF", 1, 4, fFile);
    // The RIFF size counts what follows its own field: the 44 bytes of header less the first 8,
    // plus the samples.
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, fFile);
    // The format block: 16 bytes long, PCM, 2 channels, then the rate, the bytes per second
    // (176400 at 44100 Hz), 4 bytes per frame and 16 bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(fRate);
    u32(fRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, fFile);
    u32(data);
  }
  std::FILE* fFile;
  uint32_t fRate;
  uint64_t fBytes = 0;
  bool fFailed = false;
};

// A WAV recording of ours cut off before its sizes were written (they are
// written when it ends): the sizes from the file's length, so that players
// read all of what was recorded.  Other files are left as they are.
void MendCutOffWav(const std::string& iPath) {
  std::string lower = iPath;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find(".wav.~") == std::string::npos) return;
  // O_NOFOLLOW: a symbolic link with such a name is not followed, so no file elsewhere is changed
  // through it.
  const int fd = ::open(iPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char header[44];
  const off_t size = ::lseek(fd, 0, SEEK_END);
  // The data block must start at byte 36, exactly as WriteHeader lays it out; otherwise the fixed
  // offsets 4 and 40 written below would hit something else.
  if (size >= 44 && ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header) &&
      std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0 &&
      std::memcmp(header + 36, "data", 4) == 0) {
    // A file of 1000044 bytes gets 1000000 as its data size and 1000036 as its RIFF size, under
    // the same cap as in WriteHeader.
    const uint32_t data = uint32_t(std::min<uint64_t>(uint64_t(size) - 44, 0xFFFFFFFFu - 36));
    const uint32_t riff = 36 + data;
    if (::pwrite(fd, &riff, 4, 4) == 4 && ::pwrite(fd, &data, 4, 40) == 4) (void)::fsync(fd);
  }
  ::close(fd);
}

}  // namespace

// One recording, fed either through Process or through Wav. Deliver reaches it through fFile under
// fFileLock; once RecordOneFile has taken it out of there, Frames no longer changes.
struct TAircheckEncoderConnection::TFile {
  TThreadControl* Wake = nullptr;  // the recording thread, which outlives the file
  std::unique_ptr<TEncoderProcess> Process;
  std::unique_ptr<TWavFile> Wav;
  uint64_t Frames = 0;
  // Set by Deliver when the split limit is reached or by the encoder program's end. RecordOneFile
  // waits for it, and Deliver then keeps further samples for the next file.
  std::atomic<bool> Ended{false};
  std::mutex WavLock;
};

TAircheckEncoderConnection::TAircheckEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnection(iInstance),
      fDirectory(iInstance ? iInstance->GetRootFolder() + "Aircheck" : std::string("Aircheck")),
      fEncoderSettings(CreateObject<TBassFileEncoderSettings>(iInstance)) {}

std::string TAircheckEncoderConnection::GetDirectory() { return GetLocked(fDirectory); }
void TAircheckEncoderConnection::SetDirectory(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fDirectory == iValue) return;
  fDirectory = iValue;
  fChanged |= ECC_SETTINGS;
}
std::string TAircheckEncoderConnection::GetFilenameFormat() { return GetLocked(fFilenameFormat); }
void TAircheckEncoderConnection::SetFilenameFormat(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fFilenameFormat == iValue) return;
  fFilenameFormat = iValue;
  fChanged |= ECC_SETTINGS;
}
int32_t TAircheckEncoderConnection::GetSplitDuration() { return GetLocked(fSplitDuration); }
void TAircheckEncoderConnection::SetSplitDuration(int32_t iValue) {
  TUpdateScope update(*this);
  if (fSplitDuration == iValue) return;
  fSplitDuration = iValue;
  fChanged |= 0x0400;
}
// Both WAV kinds read as sfCustom, and SetAudioFormat turns sfCustom into 16-bit WAV. Any other
// format of the settings reads as MP3.
TBassStreamingFormat TAircheckEncoderConnection::GetAudioFormat() {
  switch (fEncoderSettings->GetAudioFormat()) {
    case effOggVorbis: return sfOggVorbis;
    case effOpus: return sfOpus;
    case effWAV16:
    case effWAV32: return sfCustom;
    default: return sfMP3;
  }
}
void TAircheckEncoderConnection::SetAudioFormat(TBassStreamingFormat iValue) {
  // Indexed by the value of the streaming format, so its order must follow that enumeration.
  static const TEncoderFileFormat kFormats[] = {effMP3, effOggVorbis, effOpus, effWAV16};
  fEncoderSettings->SetAudioFormat(kFormats[iValue]);
  TUpdateScope update(*this);
  fChanged |= ECC_SETTINGS;
}
int32_t TAircheckEncoderConnection::GetBitrate() { return fEncoderSettings->GetBitrate(); }
void TAircheckEncoderConnection::SetBitrate(int32_t iValue) {
  fEncoderSettings->SetBitrate(iValue);
  TUpdateScope update(*this);
  fChanged |= ECC_SETTINGS;
}
std::string TAircheckEncoderConnection::GetCurrentFile() {
  std::lock_guard lock(fFileLock);
  return fCurrentFile;
}
std::vector<std::string> TAircheckEncoderConnection::FinishedFiles() {
  std::lock_guard lock(fFileLock);
  return fFinished;
}

// The length of a file in frames; 0 means it is not split. An hour at 44100 Hz is 60 * 60 * 44100
// = 158760000 frames. The cast comes first so that the whole product is computed in 64 bits.
uint64_t TAircheckEncoderConnection::SplitFrames(int32_t iMinutes, uint32_t iRate) {
  return iMinutes > 0 ? uint64_t(iMinutes) * 60 * iRate : 0;
}

TRef<IConfigValues> TAircheckEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseEncoderConnection::SaveToConfigValues();
  values->WriteString("Directory", fDirectory);
  values->WriteString("FilenameFormat", fFilenameFormat);
  values->WriteInteger("SplitDuration", fSplitDuration);
  TRef<IConfigValues> settings = fEncoderSettings->GetEmbeddedConfig();
  for (int32_t i = 0; i < settings->GetCount(); ++i) {
    const std::string name = settings->GetName(i);
    // The encoder settings are stored among the connection's own values. Their "Enabled" is left
    // out so that it does not mix with those; loading turns it on instead.
    if (name != "Enabled") values->WriteString(name, settings->GetValueFromIndex(i));
  }
  return values;
}

void TAircheckEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseEncoderConnection::LoadFromConfigValues(iValues);
  // The current value serves as the default, so a missing entry leaves the setting as it is.
  fDirectory = iValues->ReadString("Directory", fDirectory);
  fFilenameFormat = iValues->ReadString("FilenameFormat", fFilenameFormat);
  fSplitDuration = iValues->ReadInteger("SplitDuration", fSplitDuration);
  fEncoderSettings->SetConfig(iValues);
  fEncoderSettings->SetEnabled(true);
}

// Leaves a copy of the settings for the recording thread, so changes to the directory, the name
// format or the split time wait for the next connect. The state is not set here: it follows from
// the thread's messages.
void TAircheckEncoderConnection::DoConnect() {
  {
    std::lock_guard lock(fFileLock);
    fRecordRate = SampleRate();
    fSplitLimit = SplitFrames(fSplitDuration, fRecordRate);
    fRecordDirectory = fDirectory;
    fRecordFormat = fFilenameFormat;
    fCarry.clear();
  }
  // The recording thread never takes this object's lock: a disconnect
  // (under it) waits for the thread to finish its file.
  fThread = std::make_unique<TSimpleThread>(
      false, [this](TThreadControl& iControl) { RecordThread(iControl); }, "AircheckThread");
}

void TAircheckEncoderConnection::DoDisconnect() {
  // The thread goes first and without fFileLock held, because it takes that lock to finish its
  // file. Samples that still wait for a next file are discarded afterwards.
  fThread.reset();
  std::lock_guard lock(fFileLock);
  fFile.reset();
  fCarry.clear();
}

void TAircheckEncoderConnection::BeforeDestruction() {
  {
    TUpdateScope update(*this);
    DoDisconnect();
  }
  TBaseEncoderConnection::BeforeDestruction();
}

void TAircheckEncoderConnection::Deliver(const int16_t* iSamples, size_t iFrames) {
  // Under fFileLock: the file takes its share; the rest waits for the next.
  const std::shared_ptr<TFile>& file = fFile;
  // Between two files the samples collect in fCarry. It counts single samples, two to a frame, so
  // the bound of rate * 120 is 60 seconds. The bound is tested before the insert, so the last
  // block may go past it by its own length.
  if (!file || file->Ended.load()) {
    // At most a minute waits: beyond that the recording is not keeping up.
    if (fCarry.size() < size_t(fRecordRate) * 120) fCarry.insert(fCarry.end(), iSamples, iSamples + iFrames * 2);
    return;
  }
  size_t take = iFrames;
  // With a limit of 1000 frames, 900 written and 480 arriving, 100 go into this file and 380 wait
  // in fCarry. The difference cannot wrap below zero: once Frames reaches the limit, Ended is set
  // and the check above returns first.
  if (fSplitLimit) take = size_t(std::min<uint64_t>(iFrames, fSplitLimit - file->Frames));
  if (take > 0) {
    if (file->Process) file->Process->Write(iSamples, take * 4);
    if (file->Wav) {
      std::lock_guard wav(file->WavLock);
      file->Wav->Write(iSamples, take * 4);
    }
    file->Frames += take;
  }
  if (take < iFrames) fCarry.insert(fCarry.end(), iSamples + take * 2, iSamples + iFrames * 2);
  if (fSplitLimit && file->Frames >= fSplitLimit) {
    // The flag is set before the signal, so the woken thread sees it.
    file->Ended.store(true);
    file->Wake->SignalEvent();
  }
}

void TAircheckEncoderConnection::PcmArrived(const int16_t* iSamples, size_t iFrames) {
  std::lock_guard lock(fFileLock);
  Deliver(iSamples, iFrames);
}

// Each turn records one file. A file that ends at its split limit leaves no error, and the next
// one starts at once; a failure leads to a pause and another try. Failures are logged once per
// connect, since the flag is not cleared by a file that succeeds.
void TAircheckEncoderConnection::RecordThread(TThreadControl& iControl) {
  bool reported = false;
  while (!iControl.Terminated()) {
    bool diedEarly = false;
    std::string error;
    try {
      RecordOneFile(iControl, diedEarly);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (iControl.Terminated()) break;
    if (diedEarly && error.empty()) error = "Aircheck: Encoder process died";
    if (error.empty()) continue;
    // The state changes through the object's queue: this thread never
    // waits for the object's lock.
    if (!reported) Log(lcError, error);
    reported = true;
    if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>())
      dispatcher->PostMessage(GetMessageHandle(), TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "AIRCHECK_ERROR")));
    // A pause before the next try, on the program's clock.
    iControl.WaitForEvent(5000);
    if (iControl.Terminated()) break;
    if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>())
      dispatcher->PostMessage(GetMessageHandle(), TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "AIRCHECK_RETRY")));
  }
}

void TAircheckEncoderConnection::RecordOneFile(TThreadControl& iControl, bool& oDiedEarly) {
  std::string directory, format;
  uint64_t splitLimit = 0;
  uint32_t rate = 44100;
  {
    // A disconnect that holds the object's lock waits for this thread, so
    // the thread reads only what DoConnect left under the file lock.
    std::lock_guard lock(fFileLock);
    directory = fRecordDirectory;
    format = fRecordFormat;
    splitLimit = fSplitLimit;
    rate = fRecordRate;
  }
  const TDateTime now = fInstance ? fInstance->FakeNow() : Now();
  // Read anew for each file, so a change of format or bitrate takes effect with the next one,
  // without a reconnect.
  const TEncoderFileFormat fileFormat = fEncoderSettings->GetAudioFormat();
  const std::string extension = "." + TBassFileEncoderSettings::FormatExtension(fileFormat);
  std::string base = IncludeTrailingPathDelimiter(directory) + ExpandPlaceholders(format, fInstance, nullptr, "", now, 0);
  // Made from the finished name, because the name format may itself contain folders.
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  // A recording the program's end cut off (a crash, a power loss) keeps
  // what it had recorded, under its own name.
  for (const std::string& kept : RecoverInterruptedFiles(std::filesystem::path(base).parent_path().string(), MendCutOffWav))
    Log(lcWarning, FormatArgs(Translate("Kept the recording \"%s\" that the program's end cut off"), {kept}));
  std::string path = base + extension;
  // An existing recording is not overwritten: when "Show.mp3" is there the new one becomes "Show
  // (2).mp3", then "Show (3).mp3" and so on.
  for (int n = 2; std::filesystem::exists(path); ++n) path = base + " (" + std::to_string(n) + ")" + extension;
  const uint64_t started = GetTickCount64();
  WriteFileByName(path, [&](const std::string& iTemp) {
    auto file = std::make_shared<TFile>();
    file->Wake = &iControl;
    // Plain pointers for the callback: the file owns the process, so a shared pointer in it would
    // keep both alive for good.
    TFile* raw = file.get();
    TThreadControl* control = &iControl;
    if (fileFormat == effWAV16 || fileFormat == effWAV32) {
      file->Wav = std::make_unique<TWavFile>(iTemp, rate);
    } else {
      // The command is given iTemp to write to, so the output callback stays empty. The queue
      // limit passed below is a minute in bytes: 44100 * 4 * 60 = 10584000.
      const TEncoderCommand command =
          BuildEncoderCommand(fileFormat, fEncoderSettings->GetBitrate(), fEncoderSettings->GetMode(),
                              fEncoderSettings->GetEncoderOptions(), rate, 2, iTemp);
      // A recording loses nothing while its program lags: up to a minute
      // of audio waits for it (as much as waits between two files).
      file->Process = std::make_unique<TEncoderProcess>(
          command.Args, TEncoderProcess::TOutput(),
          [raw, control] {
            raw->Ended.store(true);
            control->SignalEvent();
          },
          size_t(rate) * 4 * 60);
    }
    {
      // The file is published and the waiting samples delivered under one hold of the lock, so no
      // newly arriving block can get in ahead of them.
      std::lock_guard lock(fFileLock);
      fFile = file;
      fCurrentFile = path;
      std::vector<int16_t> carry;
      // Swapped out first because Deliver may append to fCarry: if the waiting samples exceed the
      // split limit, the rest goes back there for the file after this one.
      carry.swap(fCarry);
      if (!carry.empty()) Deliver(carry.data(), carry.size() / 2);
    }
    if (TRef<IMessageDispatcher> dispatcher = Service<IMessageDispatcher>())
      dispatcher->PostMessage(GetMessageHandle(),
                              TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), "AIRCHECK_RECORDING")));
    Log(lcInfo, FormatArgs("Encoding into %s", {path}));
    while (!iControl.Terminated() && !file->Ended.load()) iControl.WaitForEvent(1000);
    // Asked before Finish, which ends the program itself; afterwards its own death could not be
    // told from the requested end.
    const bool processEnded = file->Process && !file->Process->Running();
    {
      std::lock_guard lock(fFileLock);
      // From here on new samples go to fCarry, so nothing more is written to the process or the
      // WAV file while they are finished, and Frames is final.
      fFile.reset();
      fCurrentFile.clear();
    }
    if (file->Process) file->Process->Finish();
    if (file->Wav) {
      std::lock_guard wav(file->WavLock);
      file->Wav->Finish();
    }
    // An end within the first second counts as a failure in any case. Later it counts when nobody
    // asked for the end and the split limit was not reached: with a limit of 158760000 frames, a
    // program that ends at 5000000 died early. Without a limit, each unrequested end does.
    if (processEnded && GetTickCount64() - started < 1000) oDiedEarly = true;
    if (processEnded && !iControl.Terminated() && (!splitLimit || file->Frames < splitLimit)) oDiedEarly = true;
  });
  // Reached only when nothing above threw. A file whose program died early is listed too, since
  // that is reported through oDiedEarly and not by an exception.
  std::lock_guard lock(fFileLock);
  fFinished.push_back(path);
}

void TAircheckEncoderConnection::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TAircheckEncoderConnection::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseEncoderConnection::HandleMessage(iMessage);
  // Reports of the recording thread; stale once the connection went down.
  if (fState == ecsDisconnected) return;
  const std::string& type = iMessage->GetMessageType();
  // After a failure the state goes to ecsError, to ecsConnecting after the pause, and back to
  // ecsConnected when the next file has opened. Each further file of a split recording posts the
  // first message again.
  if (type == "AIRCHECK_RECORDING") SetState(ecsConnected);
  if (type == "AIRCHECK_ERROR") SetState(ecsError);
  if (type == "AIRCHECK_RETRY") SetState(ecsConnecting);
}

// ---- TLocalAudioEncoderConnection -------------------------------------------------------------

TLocalAudioEncoderConnection::TLocalAudioEncoderConnection(const TRef<IInstanceData>& iInstance)
    : TBaseEncoderConnection(iInstance) {}

std::string TLocalAudioEncoderConnection::GetPlaybackDevice() { return GetLocked(fPlaybackDevice); }
void TLocalAudioEncoderConnection::SetPlaybackDevice(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fPlaybackDevice == iValue) return;
  fPlaybackDevice = iValue;
  fChanged |= 0xFFFFFFFFu;
}

TRef<IConfigValues> TLocalAudioEncoderConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseEncoderConnection::SaveToConfigValues();
  values->WriteString("PlaybackDevice", fPlaybackDevice);
  return values;
}

void TLocalAudioEncoderConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseEncoderConnection::LoadFromConfigValues(iValues);
  fPlaybackDevice = iValues->ReadString("PlaybackDevice", "");
}

void TLocalAudioEncoderConnection::DoConnect() {
  try {
    TRef<IPlaybackDeviceList> list = fInstance ? fInstance->GetPlaybackDevices() : TRef<IPlaybackDeviceList>();
    // Without an instance or a list the index is -1, which ends in the same error as a device that
    // is not found.
    const int32_t index = list ? list->IndexOfID(fPlaybackDevice) : -1;
    TRef<IBassMixPlaybackDevice> device =
        index >= 0 ? Supports<IBassMixPlaybackDevice>(TRef<IInterface>(list->GetItem(index).get()))
                   : TRef<IBassMixPlaybackDevice>();
    // A device that is itself an encoder device is refused with the same message as an unknown
    // one.
    if (!device || Supports<IBassEncoderPlaybackDevice>(TRef<IInterface>(device.get())))
      throw EMessage(FormatArgs(Translate("Unknown playback device: %s"), {fPlaybackDevice}));
    fMixer = device->GetMixer();
    // A push stream: PcmArrived puts samples in and the mixer takes them out at its own pace. It
    // is a decoding channel because the mixer accepts no other kind as a source.
    const uint32_t stream =
        alib::StreamCreate(SampleRate(), 2, alib::STREAM_DECODE, alib::StreamProcPush(), nullptr);
    if (!stream || !alib::MixerStreamAddChannel(fMixer->GetChannel(), stream, 0)) {
      // The stream is not yet in fStream at this point, so DoDisconnect could not free it.
      if (stream) alib::StreamFree(stream);
      throw EMessage(FormatArgs(Translate("Unknown playback device: %s"), {fPlaybackDevice}));
    }
    // Stored after the mixer has accepted it; until then PcmArrived reads 0 and drops its samples.
    fStream.store(stream);
    SetState(ecsConnected);
  } catch (const std::exception& e) {
    fMixer = nullptr;
    Log(lcError, e.what());
    SetState(ecsError);
  }
}

void TLocalAudioEncoderConnection::DoDisconnect() {
  // The exchange hands the stream to a single caller, so it is freed once, and PcmArrived reads 0
  // from then on. It goes before the reference to the mixer it plays into.
  if (const uint32_t stream = fStream.exchange(0)) alib::StreamFree(stream);
  fMixer = nullptr;
}

void TLocalAudioEncoderConnection::PcmArrived(const int16_t* iSamples, size_t iFrames) {
  const uint32_t stream = fStream.load();
  if (!stream) return;
  alib::StreamPutData(stream, iSamples, uint32_t(iFrames * 4));
  // Counts the bytes handed over, four to a frame; the result of the put is not looked at.
  fDelivered.fetch_add(iFrames * 4);
}

}  // namespace tessaron
