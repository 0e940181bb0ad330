// THTTPServer: the program's one embedded HTTP server (libmicrohttpd stays in
// HTTPServer.cpp).  Every server of the program (the database server, the
// remote-control and REST interfaces) answers its requests through it.
//
// - Each connection is served on a thread of its own, so a handler may take
//   its time (a database request) without holding up other clients; the
//   number of connections is limited and an idle connection is closed after
//   the connection time-out.
// - A request reaches the handler only whole: the body is collected first
//   (at most MaxBodySize bytes; a larger announced or sent body is answered
//   413 without calling the handler), a request whose body does not arrive
//   within RequestTimeout seconds is cut off, and a client that goes away
//   half-way never reaches the handler.
// - A slow client is bounded, however it trickles: a connection has
//   RequestTimeout seconds (on the program's clock) from its start, or
//   from the end of its previous exchange, to send its request whole, and
//   as long again to take its reply; then it is closed.  The handler's own
//   time is not counted.
// - A "multipart/form-data" body arrives as its parts (Parts), decoded by
//   the library while it is received; other bodies as their bytes (Body).
// - The handler fills a THTTPResponse: a status, headers and a body, or a
//   file to send (streamed from disk); 401 with an AuthRealm challenges for
//   Basic authentication.  A handler that raises is answered 500 with the
//   error's text.
// - Start binds the port (on every local address, or BindAddress) and raises
//   EMessage when it cannot; Stop closes the port and waits for the
//   requests being answered.  Neither may be called from a handler.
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

struct THTTPServerOptions {
  // "" listens on every local IPv4 address.
  std::string BindAddress;
  // 0: a free port the system picks (see THTTPServer::GetPort).
  uint16_t Port = 0;
  unsigned ConnectionLimit = 256;
  // Seconds a connection may stay silent.
  unsigned ConnectionTimeout = 60;
  // Seconds a request may take to arrive whole, headers to last body byte,
  // and its reply to be taken by the client.
  unsigned RequestTimeout = 600;
  uint64_t MaxBodySize = uint64_t(1) << 30;
};

class THTTPServer {
 public:
  explicit THTTPServer(THTTPHandler iHandler);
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
