// The program's HTTP client (libcurl): one exchange per call, on the calling
// thread, and request threads for callers that must not wait.
//
// - The read time-out is the caller's (10 s for most), unless the setting
//   "HTTPTimeout" (section "Options" of the main category) gives another for
//   every request of the installation; 0 or less waits without limit.
// - The User-Agent, when asked for: "Mozilla/5.0 (compatible; Vantor
//   PELLADO/<major>.<minor>.<release>.<build>)" from the program's version
//   (without a version: "Mozilla/5.0 (compatible; Vantor PELLADO)").
// - User information in the URL, or User and Password, answer the server's
//   Basic authentication.
// - Any reply of status 400 and above is a failure (EHTTPError "HTTP Error
//   <status>: <text>", the server's text beside the status); so is no reply
//   at all (status 0 and the reason).  Log lines never show the password of
//   a URL.
// - A request thread reports its failure in the system log ("HTTP %s call
//   to %s failed: %s"), whatever it is; none ends silently.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/HTTPServer.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

class EHTTPError : public EMessage {
 public:
  EHTTPError(long iStatus, const std::string& iMessage) : EMessage(iMessage), fStatus(iStatus) {}
  // The reply's status; 0 when no reply came (no connection, time-out).
  long Status() const noexcept { return fStatus; }
  // The target may take the same request later: no reply, or a server error.
  bool Passing() const noexcept { return fStatus == 0 || fStatus >= 500 || fStatus == 408 || fStatus == 429; }

 private:
  long fStatus;
};

// The time-out a request waits for data unless "HTTPTimeout" says otherwise.
constexpr int32_t DefaultHTTPTimeout = 10000;

struct THTTPClientRequest {
  std::string Method = "GET";
  std::string URL;
  // Basic authentication (besides user information in the URL).
  std::string User;
  std::string Password;
  // Sent for every method but GET and HEAD.
  std::string Body;
  std::string ContentType;
  THTTPHeaderList Headers;
  // Milliseconds without data before the request fails; 0 or less: none.
  int32_t Timeout = DefaultHTTPTimeout;
  bool SetUserAgent = true;
};

struct THTTPClientReply {
  long Status = 0;
  std::string StatusText;
  THTTPHeaderList Headers;
  std::string Body;
};

// The time-out for a caller's wish: "HTTPTimeout" of the installation when set.
int32_t HTTPTimeoutFor(const TRef<IInstanceData>& iInstance, int32_t iTimeout);
// "Mozilla/5.0 (compatible; Vantor PELLADO/1.2.3.4)".
std::string HTTPUserAgent();
// iURL without the password of its user information ("http://user:***@host/").
std::string URLForLog(const std::string& iURL);
// "name=value" lines as a form body: each value percent-encoded (UTF-8),
// joined by "&"; a line without "=" is a name with an empty value.
std::string FormBodyFromLines(const std::string& iLines);

// An address taken apart: the URL without user information, and that
// information (percent escapes resolved).
struct TURLParts {
  std::string URL;
  std::string User;
  std::string Password;
};
// Raises EMessage "Invalid URL: %s" (the text without password) for a text
// that is no http or https address.
TURLParts SplitURLCredentials(const std::string& iURL);
// iURL with its query replaced by iQuery (already encoded; "" removes it).
std::string URLWithQuery(const std::string& iURL, const std::string& iQuery);
// iURL with its path replaced by iPath (already encoded).
std::string URLWithPath(const std::string& iURL, const std::string& iPath);

// One exchange; raises EHTTPError (status 400 and above, or no reply).
THTTPClientReply SendHTTPRequest(const TRef<IInstanceData>& iInstance, THTTPClientRequest iRequest);

// The exchange on a request thread of its own, which ends by itself; a
// failure goes to the system log: "HTTP %s call to %s failed: %s" (method,
// URL without password, error).  Returns at once.
void StartHTTPRequestThread(const TRef<IInstanceData>& iInstance, THTTPClientRequest iRequest);
// Runs iWork on a request thread of its own named iName (counted with the
// request threads); iWork reports its own failures.
void StartWorkThread(const TRef<IInstanceData>& iInstance, const std::string& iName, std::function<void()> iWork);
// Waits (at most iTimeoutMs, real time) until no request thread runs; false
// when some still run.  The program's end waits so.
bool WaitForHTTPRequestThreads(uint32_t iTimeoutMs);
// Request threads running now.
int RunningHTTPRequestThreads();

}  // namespace tessaron
