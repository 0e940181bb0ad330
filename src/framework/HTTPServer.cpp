#include "framework/HTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "framework/SimpleThread.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

bool SameASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

using TClock = std::chrono::steady_clock;

// What one request collects until it is answered.
struct TRequestState {
  THTTPRequest Request;
  TClock::time_point Started = TClock::now();
  uint64_t Received = 0;
  // The most body bytes this request may bring (its route's limit).
  uint64_t MaxBodySize = 0;
  MHD_PostProcessor* PostProcessor = nullptr;
  bool FormError = false;
  bool Answered = false;
  // Handed to a worker (the connection is suspended until its reply is here).
  bool Dispatched = false;
  bool Replied = false;
  THTTPResponse Reply;
  ~TRequestState() {
    if (PostProcessor) MHD_destroy_post_processor(PostProcessor);
  }
};

// One request for a worker: the connection is suspended meanwhile.
struct TJob {
  MHD_Connection* Connection;
  TRequestState* State;
};

}  // namespace

struct THTTPServer::TImpl {
  THTTPHandler Handler;
  THTTPAdmission Admission;
  THTTPRefusalNote Refused;
  mutable std::mutex Lock;
  MHD_Daemon* Daemon = nullptr;
  uint16_t Port = 0;
  THTTPServerOptions Options;

  // The client's side of every open connection has a deadline on the
  // program's clock: HeadTimeout from its start and from the end of its
  // previous exchange, RequestTimeout for its body once the head is here,
  // and RequestTimeout from the moment its reply is queued.  The library's
  // own time-out only sees silence, so a client that trickles a byte now
  // and then (its request, or reading its reply) would otherwise keep a
  // connection for as long as it likes.  The time the handler takes is not
  // the client's and is not counted.
  struct TWatch {
    int Socket = -1;
    uint64_t Deadline = INFINITE_TICK;
  };
  std::mutex WatchLock;
  std::map<MHD_Connection*, TWatch> Watched;
  std::unique_ptr<TSimpleThread> Watcher;

  // The workers that run the handlers, and the requests waiting for one.
  std::mutex QueueLock;
  std::condition_variable QueueChanged;
  std::deque<TJob> Jobs;
  std::vector<std::thread> Workers;
  // Per worker: when it took the request it answers (kIdle while it waits).
  static constexpr uint64_t kIdle = UINT64_MAX;
  std::vector<uint64_t> BusySince;
  unsigned IdleWorkers = 0;
  bool Stopping = false;

  // Under QueueLock: the handlers that may run at once now, MaxWorkers and
  // one more for every handler that has run StallSeconds or longer.
  size_t AllowedWorkers(size_t& oRunning) const {
    const uint64_t now = GetTickCount64();
    const uint64_t stall = uint64_t(Options.StallSeconds) * 1000;
    size_t stalled = 0;
    oRunning = 0;
    for (const uint64_t since : BusySince)
      if (since != kIdle) {
        ++oRunning;
        if (now >= since && now - since >= stall) ++stalled;
      }
    return size_t(std::max(1u, Options.MaxWorkers)) + std::min<size_t>(stalled, Options.StalledWorkers);
  }
  // Under QueueLock: whether a waiting request may start now.
  bool MayStart() const {
    size_t running = 0;
    return !Jobs.empty() && running < AllowedWorkers(running);
  }
  // Under QueueLock: makes a worker when the waiting requests may start and
  // too few workers wait for them.
  void AddWorkerIfNeeded() {
    size_t running = 0;
    const size_t allowed = AllowedWorkers(running);
    if (Jobs.empty() || running >= allowed) return;
    if (IdleWorkers < Jobs.size() && Workers.size() < allowed) {
      const size_t index = Workers.size();
      BusySince.push_back(kIdle);
      Workers.emplace_back([this, index] { Work(index); });
    }
  }

  void SetDeadline(MHD_Connection* iConnection, uint64_t iDeadline) {
    std::lock_guard guard(WatchLock);
    const auto found = Watched.find(iConnection);
    if (found != Watched.end()) found->second.Deadline = iDeadline;
  }
  static uint64_t DeadlineIn(unsigned iSeconds) { return GetTickCount64() + uint64_t(iSeconds) * 1000; }

  static void OnConnection(void* iCls, MHD_Connection* iConnection, void**, MHD_ConnectionNotificationCode iCode) {
    auto& self = *static_cast<TImpl*>(iCls);
    if (iCode == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(iConnection, MHD_CONNECTION_INFO_CONNECTION_FD);
      std::lock_guard guard(self.WatchLock);
      self.Watched[iConnection] = {info ? int(info->connect_fd) : -1, DeadlineIn(self.Options.HeadTimeout)};
    } else {
      // The library closes the socket only after this: a socket the
      // watcher shuts under the lock is still this connection's.
      std::lock_guard guard(self.WatchLock);
      self.Watched.erase(iConnection);
    }
  }

  // Shuts the sockets of the clients past their deadline: the network
  // thread sees the end at once and closes the connection.
  // Also lets waiting requests past handlers that hang.
  void Watch(TThreadControl& iControl) {
    while (!iControl.Terminated()) {
      {
        const uint64_t now = GetTickCount64();
        std::lock_guard guard(WatchLock);
        for (auto& [connection, watch] : Watched)
          if (watch.Deadline <= now && watch.Socket >= 0) {
            ::shutdown(watch.Socket, SHUT_RDWR);
            watch.Deadline = INFINITE_TICK;
          }
      }
      {
        std::lock_guard guard(QueueLock);
        if (!Stopping && MayStart()) {
          AddWorkerIfNeeded();
          QueueChanged.notify_all();
        }
      }
      iControl.WaitForEvent(1000);
    }
  }

  // A worker: answers the requests handed to it until the server stops and
  // none is left.
  void Work(size_t iIndex) {
    for (;;) {
      TJob job;
      {
        std::unique_lock guard(QueueLock);
        BusySince[iIndex] = kIdle;
        ++IdleWorkers;
        // While stopping, every request handed over is answered.
        QueueChanged.wait(guard, [&] { return Stopping ? true : MayStart(); });
        --IdleWorkers;
        if (Jobs.empty()) return;
        job = Jobs.front();
        Jobs.pop_front();
        BusySince[iIndex] = GetTickCount64();
      }
      THTTPResponse& response = job.State->Reply;
      try {
        Handler(job.State->Request, response);
      } catch (const std::exception& e) {
        response = THTTPResponse();
        response.Status = 500;
        response.Body = e.what();
      } catch (...) {
        response = THTTPResponse();
        response.Status = 500;
        response.Body = "Internal error";
      }
      job.State->Replied = true;
      // The reply has as long to be taken as the request had to come.
      SetDeadline(job.Connection, DeadlineIn(Options.RequestTimeout));
      MHD_resume_connection(job.Connection);
    }
  }

  // Hands a whole request to a worker (false while the server stops).
  bool Dispatch(MHD_Connection* iConnection, TRequestState& ioState) {
    std::lock_guard guard(QueueLock);
    if (Stopping) return false;
    SetDeadline(iConnection, INFINITE_TICK);
    ioState.Dispatched = true;
    MHD_suspend_connection(iConnection);
    Jobs.push_back({iConnection, &ioState});
    AddWorkerIfNeeded();
    QueueChanged.notify_one();
    return true;
  }

  static void* OnURI(void* iCls, const char* iURI, MHD_Connection*) {
    (void)iCls;
    auto* state = new TRequestState();
    state->Request.RawURI = iURI ? iURI : "";
    return state;
  }

  static void OnCompleted(void* iCls, MHD_Connection* iConnection, void** ioState, MHD_RequestTerminationCode) {
    delete static_cast<TRequestState*>(*ioState);
    *ioState = nullptr;
    // A kept-alive connection's next request has its own time.
    auto& self = *static_cast<TImpl*>(iCls);
    self.SetDeadline(iConnection, DeadlineIn(self.Options.HeadTimeout));
  }

  static MHD_Result CollectHeader(void* iCls, MHD_ValueKind, const char* iKey, const char* iValue) {
    static_cast<THTTPRequest*>(iCls)->Headers.emplace_back(iKey ? iKey : "", iValue ? iValue : "");
    return MHD_YES;
  }

  static MHD_Result OnPart(void* iCls, MHD_ValueKind, const char* iKey, const char* iFilename,
                           const char* iContentType, const char*, const char* iData, uint64_t iOffset,
                           size_t iSize) {
    auto& parts = static_cast<TRequestState*>(iCls)->Request.Parts;
    const std::string key = iKey ? iKey : "";
    if (iOffset == 0 || parts.empty() || parts.back().Name != key) {
      THTTPFormPart part;
      part.Name = key;
      part.Filename = iFilename ? iFilename : "";
      part.ContentType = iContentType ? iContentType : "";
      parts.push_back(std::move(part));
    }
    if (iSize > 0) parts.back().Data.append(iData, iSize);
    return MHD_YES;
  }

  static MHD_Result Queue(MHD_Connection* iConnection, THTTPResponse& ioResponse) {
    MHD_Response* response = nullptr;
    if (!ioResponse.FilePath.empty()) {
      const int fd = ::open(ioResponse.FilePath.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        response = MHD_create_response_from_fd64(uint64_t(info.st_size), fd);
        if (!response) ::close(fd);
      } else {
        const int error = fd >= 0 ? EISDIR : errno;
        if (fd >= 0) ::close(fd);
        ioResponse.Status = 500;
        // The name only: where the server keeps its files is its own affair.
        const size_t slash = ioResponse.FilePath.find_last_of('/');
        ioResponse.Body = FormatMessageText(
            "Cannot open file %s: %s",
            {slash == std::string::npos ? ioResponse.FilePath : ioResponse.FilePath.substr(slash + 1),
             std::strerror(error)});
        ioResponse.Headers.clear();
      }
    }
    if (!response)
      response = MHD_create_response_from_buffer(ioResponse.Body.size(), ioResponse.Body.data(),
                                                 MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    for (const auto& [name, value] : ioResponse.Headers)
      MHD_add_response_header(response, name.c_str(), value.c_str());
    MHD_Result result;
    if (ioResponse.Status == 401 && !ioResponse.AuthRealm.empty())
      result = MHD_queue_basic_auth_fail_response(iConnection, ioResponse.AuthRealm.c_str(), response);
    else
      result = MHD_queue_response(iConnection, unsigned(ioResponse.Status), response);
    MHD_destroy_response(response);
    return result;
  }

  static MHD_Result Refuse(MHD_Connection* iConnection, TRequestState& ioState, THTTPResponse& ioResponse) {
    ioState.Answered = true;
    ioResponse.SetHeader("Connection", "close");
    return Queue(iConnection, ioResponse);
  }

  // The server's own answer to a request it does not hand on.
  MHD_Result Refuse(MHD_Connection* iConnection, TRequestState& ioState, int iStatus, const std::string& iText) {
    THTTPResponse response;
    response.Status = iStatus;
    response.Body = iText;
    if (Refused && !ioState.Request.Method.empty()) {
      try {
        Refused(ioState.Request, iStatus);
      } catch (const std::exception&) {
      }
    }
    return Refuse(iConnection, ioState, response);
  }

  // The head is here: the request's fields, its admission and its limits.
  MHD_Result OnHead(MHD_Connection* iConnection, TRequestState& ioState, const char* iURL, const char* iMethod,
                    const char* iVersion) {
    THTTPRequest& request = ioState.Request;
    request.Method = iMethod ? iMethod : "";
    request.Path = iURL ? iURL : "";
    request.Version = iVersion ? iVersion : "";
    if (request.RawURI.empty()) request.RawURI = request.Path;
    // The body has its own time.
    SetDeadline(iConnection, DeadlineIn(Options.RequestTimeout));
    ioState.Started = TClock::now();
    MHD_get_connection_values(iConnection, MHD_HEADER_KIND, &CollectHeader, &request);
    if (const MHD_ConnectionInfo* info = MHD_get_connection_info(iConnection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      char text[INET6_ADDRSTRLEN] = {};
      const sockaddr* address = info->client_addr;
      if (address && address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
      else if (address && address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
      request.ClientAddress = text;
    }
    char* password = nullptr;
    if (char* user = MHD_basic_auth_get_username_password(iConnection, &password)) {
      request.HasBasicAuth = true;
      request.User = user;
      request.Password = password ? password : "";
      MHD_free(user);
      if (password) MHD_free(password);
    }
    ioState.MaxBodySize = Options.MaxBodySize;
    if (Admission) {
      THTTPResponse refusal;
      bool admitted = false;
      try {
        admitted = Admission(request, refusal, ioState.MaxBodySize);
      } catch (const std::exception& e) {
        refusal = THTTPResponse();
        refusal.Status = 500;
        refusal.Body = e.what();
      }
      if (!admitted) return Refuse(iConnection, ioState, refusal);
    }
    const std::string length = request.Header("Content-Length");
    if (!length.empty()) {
      uint64_t announced = 0;
      bool valid = true;
      for (char c : length) {
        if (c < '0' || c > '9' || announced > (UINT64_MAX - 9) / 10) {
          valid = false;
          break;
        }
        announced = announced * 10 + uint64_t(c - '0');
      }
      if (!valid) return Refuse(iConnection, ioState, 400, "Invalid Content-Length");
      if (announced > ioState.MaxBodySize) return Refuse(iConnection, ioState, 413, "Request body too large");
    }
    const std::string type = request.Header("Content-Type");
    if (type.size() >= 19 && SameASCII(std::string_view(type).substr(0, 19), "multipart/form-data")) {
      request.IsMultipart = true;
      ioState.PostProcessor = MHD_create_post_processor(iConnection, 64 * 1024, &OnPart, &ioState);
      if (!ioState.PostProcessor) return Refuse(iConnection, ioState, 400, "Invalid multipart form data");
    }
    return MHD_YES;
  }

  static MHD_Result OnRequest(void* iCls, MHD_Connection* iConnection, const char* iURL, const char* iMethod,
                              const char* iVersion, const char* iUploadData, size_t* ioUploadSize, void** ioState) {
    auto& self = *static_cast<TImpl*>(iCls);
    auto* state = static_cast<TRequestState*>(*ioState);
    if (!state) {
      // Without the address callback (it always runs): a state of our own.
      state = new TRequestState();
      *ioState = state;
    }
    if (state->Answered) {
      // The reply is queued; whatever still arrives is dropped.
      *ioUploadSize = 0;
      return MHD_YES;
    }
    // The first call: the head is complete, the body has not been read.
    if (state->Request.Method.empty()) return self.OnHead(iConnection, *state, iURL, iMethod, iVersion);
    if (*ioUploadSize > 0) {
      const size_t size = *ioUploadSize;
      *ioUploadSize = 0;
      state->Received += size;
      if (state->Received > state->MaxBodySize)
        return self.Refuse(iConnection, *state, 413, "Request body too large");
      if (TClock::now() - state->Started > std::chrono::seconds(self.Options.RequestTimeout))
        return MHD_NO;  // a client that trickles its body is cut off
      if (state->PostProcessor) {
        if (!state->FormError && MHD_post_process(state->PostProcessor, iUploadData, size) != MHD_YES)
          state->FormError = true;
      } else {
        state->Request.Body.append(iUploadData, size);
      }
      return MHD_YES;
    }
    // The whole request is here.
    if (state->FormError) return self.Refuse(iConnection, *state, 400, "Invalid multipart form data");
    if (state->Dispatched) {
      // Resumed: the worker's reply.
      if (!state->Replied) return MHD_YES;
      state->Answered = true;
      return Queue(iConnection, state->Reply);
    }
    if (!self.Dispatch(iConnection, *state)) return self.Refuse(iConnection, *state, 503, "Server is stopping");
    return MHD_YES;
  }

  static void DropLog(void*, const char*, va_list) {}
};

std::string THTTPRequest::Header(std::string_view iName, const std::string& iDefault) const {
  for (const auto& [name, value] : Headers)
    if (SameASCII(name, iName)) return value;
  return iDefault;
}

bool THTTPRequest::HasHeader(std::string_view iName) const {
  for (const auto& entry : Headers)
    if (SameASCII(entry.first, iName)) return true;
  return false;
}

std::string THTTPRequest::Query() const {
  const size_t mark = RawURI.find('?');
  return mark == std::string::npos ? std::string() : RawURI.substr(mark + 1);
}

void THTTPResponse::SetHeader(const std::string& iName, const std::string& iValue) {
  for (auto& entry : Headers)
    if (SameASCII(entry.first, iName)) {
      entry.second = iValue;
      return;
    }
  Headers.emplace_back(iName, iValue);
}

THTTPServer::THTTPServer(THTTPHandler iHandler, THTTPAdmission iAdmission, THTTPRefusalNote iRefused)
    : fImpl(std::make_unique<TImpl>()) {
  fImpl->Handler = std::move(iHandler);
  fImpl->Admission = std::move(iAdmission);
  fImpl->Refused = std::move(iRefused);
}

THTTPServer::~THTTPServer() { Stop(); }

namespace {

// A listening socket of its own on the address: a port that is taken is
// refused (the address may be reused after an earlier server, never shared
// with a running one).
int ListenOn(const sockaddr_in& iAddress, uint16_t iPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    throw EMessage(FormatMessageText("Cannot listen on port %d: %s", {std::to_string(iPort), std::strerror(errno)}));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&iAddress), sizeof iAddress) != 0 || ::listen(fd, 256) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE)
      throw EMessage(
          FormatMessageText("Port %d is already in use by another program or server", {std::to_string(iPort)}));
    throw EMessage(FormatMessageText("Cannot listen on port %d: %s", {std::to_string(iPort), std::strerror(error)}));
  }
  return fd;
}

// Room for the connections allowed: the process's limit of open files is
// raised as far as the system lets it.
void MakeRoomForConnections(unsigned iConnections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = rlim_t(iConnections) + 256;
  if (limit.rlim_cur >= wanted || limit.rlim_cur == RLIM_INFINITY) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void THTTPServer::Start(const THTTPServerOptions& iOptions) {
  Stop();
  std::lock_guard guard(fImpl->Lock);
  fImpl->Options = iOptions;
  {
    std::lock_guard queue(fImpl->QueueLock);
    fImpl->Stopping = false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(iOptions.Port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!iOptions.BindAddress.empty() && ::inet_pton(AF_INET, iOptions.BindAddress.c_str(), &address.sin_addr) != 1)
    throw EMessage(FormatMessageText("Invalid address %s", {iOptions.BindAddress}));
  MakeRoomForConnections(iOptions.ConnectionLimit);
  const int listener = ListenOn(address, iOptions.Port);
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                         MHD_USE_ERROR_LOG;
  MHD_Daemon* daemon = MHD_start_daemon(
      flags, iOptions.Port, nullptr, nullptr, &TImpl::OnRequest, fImpl.get(), MHD_OPTION_LISTEN_SOCKET, listener,
      MHD_OPTION_CONNECTION_LIMIT, iOptions.ConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      iOptions.PerAddressLimit, MHD_OPTION_CONNECTION_TIMEOUT, iOptions.ConnectionTimeout,
      MHD_OPTION_URI_LOG_CALLBACK, &TImpl::OnURI, fImpl.get(), MHD_OPTION_NOTIFY_COMPLETED, &TImpl::OnCompleted,
      fImpl.get(), MHD_OPTION_EXTERNAL_LOGGER, &TImpl::DropLog, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
      &TImpl::OnConnection, fImpl.get(), MHD_OPTION_END);
  if (!daemon) {
    const int error = errno;
    ::close(listener);
    throw EMessage(FormatMessageText("Cannot listen on port %d: %s", {std::to_string(iOptions.Port), std::strerror(error)}));
  }
  fImpl->Daemon = daemon;
  fImpl->Port = iOptions.Port;
  TImpl* impl = fImpl.get();
  fImpl->Watcher = std::make_unique<TSimpleThread>(
      true, [impl](TThreadControl& iControl) { impl->Watch(iControl); }, "HTTPServer client watch", tpLower);
  // A virtual clock does not move on before the watcher waits on it.
  fImpl->Watcher->StartCounted();
  if (const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT))
    if (info->port) fImpl->Port = info->port;
}

void THTTPServer::Stop() {
  MHD_Daemon* daemon;
  std::unique_ptr<TSimpleThread> watcher;
  {
    std::lock_guard guard(fImpl->Lock);
    daemon = fImpl->Daemon;
    fImpl->Daemon = nullptr;
    fImpl->Port = 0;
    watcher = std::move(fImpl->Watcher);
  }
  // Waits for the watcher and the workers, without our lock.
  watcher.reset();
  std::vector<std::thread> workers;
  {
    std::lock_guard queue(fImpl->QueueLock);
    fImpl->Stopping = true;
    fImpl->QueueChanged.notify_all();
    workers.swap(fImpl->Workers);
  }
  // The workers' slots go once they have ended (each writes its own).
  // The requests handed over are answered (and their connections resumed:
  // the library must not stop with a suspended one); newer ones get 503.
  for (std::thread& worker : workers) worker.join();
  {
    std::lock_guard queue(fImpl->QueueLock);
    fImpl->BusySince.clear();
  }
  if (daemon) MHD_stop_daemon(daemon);
}

bool THTTPServer::IsRunning() const {
  std::lock_guard guard(fImpl->Lock);
  return fImpl->Daemon != nullptr;
}

uint16_t THTTPServer::GetPort() const {
  std::lock_guard guard(fImpl->Lock);
  return fImpl->Port;
}

std::string HTTPStatusText(int iStatus) {
  const char* text = MHD_get_reason_phrase_for(unsigned(iStatus));
  return text && std::strcmp(text, "Unknown") != 0 ? text : "";
}

std::string PercentDecode(std::string_view iText, bool iPlusIsBlank) {
  std::string out;
  out.reserve(iText.size());
  for (size_t i = 0; i < iText.size(); ++i) {
    const char c = iText[i];
    if (c == '+' && iPlusIsBlank) {
      out += ' ';
    } else if (c == '%' && i + 2 < iText.size() && HexValue(iText[i + 1]) >= 0 && HexValue(iText[i + 2]) >= 0) {
      out += char(HexValue(iText[i + 1]) * 16 + HexValue(iText[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeFormURLEncoded(std::string_view iText) {
  std::vector<std::pair<std::string, std::string>> entries;
  size_t start = 0;
  while (start <= iText.size()) {
    size_t end = iText.find('&', start);
    if (end == std::string_view::npos) end = iText.size();
    const std::string_view entry = iText.substr(start, end - start);
    if (!entry.empty()) {
      const size_t equals = entry.find('=');
      if (equals == std::string_view::npos)
        entries.emplace_back(PercentDecode(entry, true), std::string());
      else
        entries.emplace_back(PercentDecode(entry.substr(0, equals), true),
                             PercentDecode(entry.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return entries;
}

std::string MimeTypeOfFilename(const std::string& iFilename) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"mp3", "audio/mpeg"},       {"mp2", "audio/mpeg"},       {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},        {"oga", "audio/ogg"},        {"opus", "audio/ogg"},
      {"flac", "audio/flac"},      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},
      {"wma", "audio/x-ms-wma"},   {"aif", "audio/aiff"},       {"aiff", "audio/aiff"},
      {"mp4", "video/mp4"},        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
      {"png", "image/png"},        {"gif", "image/gif"},        {"txt", "text/plain"},
      {"xml", "application/xml"},  {"json", "application/json"}, {"qxp", "application/xml"},
      {"html", "text/html"},       {"htm", "text/html"},        {"m3u", "audio/x-mpegurl"},
  };
  const size_t dot = iFilename.find_last_of("./\\");
  if (dot == std::string::npos || iFilename[dot] != '.') return "application/octet-stream";
  const std::string extension = LowerCase(iFilename.substr(dot + 1));
  for (const auto& [ext, type] : kTypes)
    if (extension == ext) return type;
  return "application/octet-stream";
}

}  // namespace tessaron
