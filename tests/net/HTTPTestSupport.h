// A web server for the HTTP tests on 127.0.0.1 (the program's own HTTP
// server on libmicrohttpd): it keeps every request it gets and answers with
// the status and body the test sets, or not at all while it is held.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "framework/HTTPServer.h"
#include "net/LogTestSupport.h"

namespace tessaron::test {

class TFakeWebServer {
 public:
  struct TRequest {
    std::string Method, Path, RawURI, Query, Body, ContentType, UserAgent;
    bool HasBasicAuth = false;
    std::string User, Password;
  };

  TFakeWebServer() : fServer([this](const THTTPRequest& iRequest, THTTPResponse& oResponse) { Handle(iRequest, oResponse); }) {
    THTTPServerOptions options;
    options.BindAddress = "127.0.0.1";
    fServer.Start(options);
  }
  ~TFakeWebServer() {
    Release();
    fServer.Stop();
  }

  std::string URL(const std::string& iPath) const {
    return "http://127.0.0.1:" + std::to_string(fServer.GetPort()) + iPath;
  }
  uint16_t Port() const { return fServer.GetPort(); }
  // The answer from now on.
  void Answer(int iStatus, const std::string& iBody = "ok") {
    std::lock_guard guard(fLock);
    fStatus = iStatus;
    fBody = iBody;
  }
  // Requests wait unanswered until Release (their client's time-out ends them).
  void Hold() {
    std::lock_guard guard(fLock);
    fHeld = true;
  }
  void Release() {
    std::lock_guard guard(fLock);
    fHeld = false;
    fChanged.notify_all();
  }
  std::vector<TRequest> Requests() {
    std::lock_guard guard(fLock);
    return fRequests;
  }
  size_t Count() {
    std::lock_guard guard(fLock);
    return fRequests.size();
  }
  bool WaitForCount(size_t iCount) {
    return WaitUntil([&] { return Count() >= iCount; });
  }

 private:
  void Handle(const THTTPRequest& iRequest, THTTPResponse& oResponse) {
    std::unique_lock guard(fLock);
    TRequest request;
    request.Method = iRequest.Method;
    request.Path = iRequest.Path;
    request.RawURI = iRequest.RawURI;
    request.Query = iRequest.Query();
    request.Body = iRequest.Body;
    request.ContentType = iRequest.Header("Content-Type");
    request.UserAgent = iRequest.Header("User-Agent");
    request.HasBasicAuth = iRequest.HasBasicAuth;
    request.User = iRequest.User;
    request.Password = iRequest.Password;
    fRequests.push_back(request);
    fChanged.wait_for(guard, std::chrono::seconds(30), [&] { return !fHeld; });
    oResponse.Status = fStatus;
    oResponse.Body = fBody;
  }

  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TRequest> fRequests;
  int fStatus = 200;
  std::string fBody = "ok";
  bool fHeld = false;
  THTTPServer fServer;
};

}  // namespace tessaron::test
