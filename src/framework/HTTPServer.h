// THTTPServer: the program's one embedded HTTP server (libmicrohttpd stays in
// HTTPServer.cpp).  Every server of the program (the database server, the
// remote-control and REST interfaces) answers its requests through it.
//
// - One network thread reads and writes every connection (epoll), so a
//   connection that sends or takes nothing costs a little memory and no
//   thread; handlers run on a pool of worker threads (at most MaxWorkers
//   at once, made as they are needed), so a handler may take its time (a
//   database request) without holding up other clients.  A handler that
//   has run for StallSeconds gives its turn to a further worker, so a few
//   hung handlers hold up no one for longer than that.
// - The number of connections is limited, in all and per client address
//   (a further connection is closed at once), and an idle connection is
//   closed after the connection time-out.
// - A request reaches the handler only whole: the head must arrive within
//   HeadTimeout seconds, the body within RequestTimeout (at most
//   MaxBodySize bytes; a larger announced or sent body is answered 413
//   without calling the handler), and a client that goes away half-way
//   never reaches the handler.
// - Before the body is read, the admission (when given) sees the head: it
//   answers the request at once (a failed login, say) or lets its body
//   come, with a limit of its own per route.
// - A slow client is bounded, however it trickles: a connection has
//   HeadTimeout seconds (on the program's clock) from its start, or from
//   the end of its previous exchange, to send its request head, then
//   RequestTimeout seconds for its body, and RequestTimeout again to take
//   its reply; then it is closed.  The handler's own time is not counted.
// - A "multipart/form-data" body arrives as its parts (Parts), decoded by
//   the library while it is received; other bodies as their bytes (Body).
// - The handler fills a THTTPResponse: a status, headers and a body, or a
//   file to send (streamed from disk); 401 with an AuthRealm challenges for
//   Basic authentication.  A handler that raises is answered 500 with the
//   error's text.
// - Start binds the port (on every local address, or BindAddress) and raises
//   EMessage when it cannot; a port another program (or another server of
//   this one) listens on is refused, never shared.  Stop closes the port and
//   waits for the requests being answered.  Neither may be called from a
//   handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaron {

using THTTPHeaderList = std::vector<std::pair<std::string, std::string>>;

struct THTTPFormPart {
  std::string Name;
  // The file name of the part's header ("" for a plain field).
  std::string Filename;
  std::string ContentType;
  std::string Data;
};

struct THTTPRequest {
  std::string Method;
  // The path, percent escapes resolved, without the query.
  std::string Path;
  // The address as the request line carried it (path and query, undecoded).
  std::string RawURI;
  // "HTTP/1.1".
  std::string Version;
  std::string ClientAddress;
  THTTPHeaderList Headers;
  // The body (not for multipart bodies: see Parts).
  std::string Body;
  bool IsMultipart = false;
  std::vector<THTTPFormPart> Parts;
  // The Basic credentials, as the bytes the client sent.
  bool HasBasicAuth = false;
  std::string User;
  std::string Password;

  // The first header of that name (case ignored); iDefault when none.
  std::string Header(std::string_view iName, const std::string& iDefault = {}) const;
  bool HasHeader(std::string_view iName) const;
  // The part of RawURI after the first "?" ("" when none).
  std::string Query() const;
  // "GET /db/items/?station=1 HTTP/1.1".
  std::string RequestLine() const { return Method + " " + RawURI + " " + Version; }
};

struct THTTPResponse {
  int Status = 200;
  THTTPHeaderList Headers;
  std::string Body;
  // When set, the body is this file (sent from disk; an unreadable file
  // answers 500).
  std::string FilePath;
  // With status 401: the realm of the Basic authentication challenge.
  std::string AuthRealm;

  void SetHeader(const std::string& iName, const std::string& iValue);
};

using THTTPHandler = std::function<void(const THTTPRequest&, THTTPResponse&)>;

// Sees a request whose head is here, before its body is read: returns false
// with oRefusal filled to answer it at once, or true to let its body come,
// at most ioMaxBodySize bytes (the server's MaxBodySize on entry).  It runs
// on the server's network thread: it must be quick and must never wait.
using THTTPAdmission =
    std::function<bool(const THTTPRequest& iHead, THTTPResponse& oRefusal, uint64_t& ioMaxBodySize)>;
// Told of a request the server answered by itself after its admission (a
// body too large or malformed, the server stopping), for the access log.
// It runs on the server's network thread: it must be quick.
using THTTPRefusalNote = std::function<void(const THTTPRequest& iHead, int iStatus)>;

struct THTTPServerOptions {
  // "" listens on every local IPv4 address.
  std::string BindAddress;
  // 0: a free port the system picks (see THTTPServer::GetPort).
  uint16_t Port = 0;
  // Open connections at most, in all and from one client address (0: no
  // limit per address).
  unsigned ConnectionLimit = 1024;
  unsigned PerAddressLimit = 32;
  // Seconds a connection may stay silent.
  unsigned ConnectionTimeout = 60;
  // Seconds a request's head (request line and headers) may take to arrive.
  unsigned HeadTimeout = 10;
  // Seconds its body may take to arrive, and its reply to be taken by the
  // client.
  unsigned RequestTimeout = 600;
  uint64_t MaxBodySize = uint64_t(1) << 30;
  // Handlers running at once at most.
  unsigned MaxWorkers = 64;
  // A handler busy for StallSeconds or longer (on the program's clock) no
  // longer counts against MaxWorkers, so a few requests that hang cannot
  // hold every worker while others wait; at most StalledWorkers handlers
  // run beyond MaxWorkers for them.
  unsigned StallSeconds = 2;
  unsigned StalledWorkers = 32;
};

class THTTPServer {
 public:
  explicit THTTPServer(THTTPHandler iHandler, THTTPAdmission iAdmission = {}, THTTPRefusalNote iRefused = {});
  ~THTTPServer();
  THTTPServer(const THTTPServer&) = delete;
  THTTPServer& operator=(const THTTPServer&) = delete;

  void Start(const THTTPServerOptions& iOptions);
  void Stop();
  bool IsRunning() const;
  // The port listened on (0 while stopped).
  uint16_t GetPort() const;

  struct TImpl;

 private:
  std::unique_ptr<TImpl> fImpl;
};

// The reason phrase of a status code ("Not Found"); "" for an unknown code.
std::string HTTPStatusText(int iStatus);

// "application/x-www-form-urlencoded" (and query strings): entries split at
// "&", the first "=" separates name and value, "+" is a blank and "%XX" a
// byte; an entry without "=" has an empty value; empty entries are skipped.
// A "%" without two hexadecimal digits stays as it is.
std::vector<std::pair<std::string, std::string>> DecodeFormURLEncoded(std::string_view iText);
// "%XX" escapes resolved (and "+" as a blank when iPlusIsBlank).
std::string PercentDecode(std::string_view iText, bool iPlusIsBlank);

// The MIME type of a file name's extension ("application/octet-stream" for
// an unknown one).
std::string MimeTypeOfFilename(const std::string& iFilename);

}  // namespace tessaron
