#include "net/HTTPClient.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/CurlSupport.h"
#include "framework/InstanceObject.h"
#include "framework/SimpleThread.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Configuration.h"

namespace tessaron {

namespace {

size_t CollectBody(char* iData, size_t iSize, size_t iCount, void* iReply) {
  static_cast<THTTPClientReply*>(iReply)->Body.append(iData, iSize * iCount);
  return iSize * iCount;
}

std::string Trim(std::string iText) {
  while (!iText.empty() && (iText.back() == '\r' || iText.back() == '\n' || iText.back() == ' ')) iText.pop_back();
  size_t start = 0;
  while (start < iText.size() && iText[start] == ' ') ++start;
  return iText.substr(start);
}

// The status line's text and the header fields of the last reply (after
// redirections and "100 Continue").
size_t CollectHeader(char* iData, size_t iSize, size_t iCount, void* iReply) {
  auto* reply = static_cast<THTTPClientReply*>(iReply);
  const std::string line(iData, iSize * iCount);
  if (line.rfind("HTTP/", 0) == 0) {
    reply->Headers.clear();
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    reply->StatusText = second == std::string::npos ? std::string() : Trim(line.substr(second + 1));
  } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
    reply->Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return iSize * iCount;
}

struct TCurlDeleter {
  void operator()(CURL* iHandle) const { curl_easy_cleanup(iHandle); }
};
struct TSListDeleter {
  void operator()(curl_slist* iList) const { curl_slist_free_all(iList); }
};

// The request threads that run; the program's end waits for them.
std::mutex gThreadsLock;
std::condition_variable gThreadsDone;
int gThreads = 0;

}  // namespace

int32_t HTTPTimeoutFor(const TRef<IInstanceData>& iInstance, int32_t iTimeout) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  return config ? config->ReadInteger(MainConfigCategory, "Options", "HTTPTimeout", iTimeout) : iTimeout;
}

std::string HTTPUserAgent() {
  static const std::string agent = [] {
    int major = 0, minor = 0, release = 0, build = 0;
    if (!GetApplicationVersion(major, minor, release, build)) return std::string("Mozilla/5.0 (compatible; Vantor PELLADO)");
    return "Mozilla/5.0 (compatible; Vantor PELLADO/" + std::to_string(major) + "." + std::to_string(minor) + "." +
           std::to_string(release) + "." + std::to_string(build) + ")";
  }();
  return agent;
}

std::string URLForLog(const std::string& iURL) {
  const size_t scheme = iURL.find("://");
  if (scheme == std::string::npos) return iURL;
  const size_t hostStart = scheme + 3;
  size_t hostEnd = iURL.find_first_of("/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = iURL.size();
  const size_t at = iURL.rfind('@', hostEnd);
  if (at == std::string::npos || at < hostStart) return iURL;
  const size_t colon = iURL.find(':', hostStart);
  if (colon == std::string::npos || colon > at) return iURL;
  return iURL.substr(0, colon + 1) + "***" + iURL.substr(at);
}

std::string FormBodyFromLines(const std::string& iLines) {
  std::string body;
  size_t start = 0;
  while (start <= iLines.size()) {
    size_t end = iLines.find('\n', start);
    if (end == std::string::npos) end = iLines.size();
    std::string line = iLines.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) {
      if (end == iLines.size()) break;
      continue;
    }
    const size_t equals = line.find('=');
    const std::string name = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (!body.empty()) body += '&';
    body += PercentEncode(name) + "=" + PercentEncode(value);
    if (end == iLines.size()) break;
  }
  return body;
}

namespace {

struct TURLDeleter {
  void operator()(CURLU* iURL) const { curl_url_cleanup(iURL); }
};
using TURLHandle = std::unique_ptr<CURLU, TURLDeleter>;

TURLHandle ParseURL(const std::string& iURL) {
  TURLHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, iURL.c_str(), 0) != CURLUE_OK)
    throw EMessage(FormatMessageText(Translate("Invalid URL: %s"), {URLForLog(iURL)}));
  char* scheme = nullptr;
  bool web = false;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
    const std::string text = LowerCase(scheme);
    web = text == "http" || text == "https";
  }
  curl_free(scheme);
  if (!web) throw EMessage(FormatMessageText(Translate("Invalid URL: %s"), {URLForLog(iURL)}));
  return url;
}

std::string URLPart(CURLU* iURL, CURLUPart iPart, unsigned iFlags = 0) {
  char* text = nullptr;
  std::string result;
  if (curl_url_get(iURL, iPart, &text, iFlags) == CURLUE_OK && text) result = text;
  curl_free(text);
  return result;
}

}  // namespace

TURLParts SplitURLCredentials(const std::string& iURL) {
  TURLHandle url = ParseURL(iURL);
  TURLParts parts;
  parts.User = URLPart(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  parts.Password = URLPart(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  parts.URL = URLPart(url.get(), CURLUPART_URL);
  return parts;
}

std::string URLWithQuery(const std::string& iURL, const std::string& iQuery) {
  TURLHandle url = ParseURL(iURL);
  curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  // Joined as text: the query goes out exactly as it was encoded.
  const std::string base = URLPart(url.get(), CURLUPART_URL);
  return iQuery.empty() ? base : base + "?" + iQuery;
}

std::string URLWithPath(const std::string& iURL, const std::string& iPath) {
  TURLHandle url = ParseURL(iURL);
  curl_url_set(url.get(), CURLUPART_PATH, iPath.c_str(), 0);
  return URLPart(url.get(), CURLUPART_URL);
}

THTTPClientReply SendHTTPRequest(const TRef<IInstanceData>& iInstance, THTTPClientRequest iRequest) {
  EnsureCurlInitialized();
  std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
  if (!handle) throw EHTTPError(0, "HTTP Error 0: cannot create a client");
  CURL* h = handle.get();
  THTTPClientReply reply;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_URL, iRequest.URL.c_str());
  // Only the web: no file:, no mail, no shell of another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  const int32_t timeout = HTTPTimeoutFor(iInstance, iRequest.Timeout);
  if (timeout > 0) {
    // No byte for the time-out ends the request, as does a connection that
    // does not come.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(timeout));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long((timeout + 999) / 1000));
  }
  if (iRequest.SetUserAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, HTTPUserAgent().c_str());
  if (!iRequest.User.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, iRequest.User.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, iRequest.Password.c_str());
  }
  std::unique_ptr<curl_slist, TSListDeleter> headers;
  auto addHeader = [&](const std::string& iLine) {
    curl_slist* list = curl_slist_append(headers.get(), iLine.c_str());
    if (list) {
      (void)headers.release();
      headers.reset(list);
    }
  };
  for (const auto& header : iRequest.Headers) addHeader(header.first + ": " + header.second);
  const bool withBody = iRequest.Method != "GET" && iRequest.Method != "HEAD";
  if (withBody) {
    if (!iRequest.ContentType.empty()) addHeader("Content-Type: " + iRequest.ContentType);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(iRequest.Body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, iRequest.Body.c_str());
    if (iRequest.Method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, iRequest.Method.c_str());
  } else if (iRequest.Method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    const std::string reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    throw EHTTPError(0, FormatMessageText("HTTP Error %d: %s", {"0", reason}));
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.Status);
  if (reply.StatusText.empty()) reply.StatusText = HTTPStatusText(int(reply.Status));
  if (reply.Status >= 400) {
    std::string text = FormatMessageText("HTTP Error %d: %s", {std::to_string(reply.Status), reply.StatusText});
    // The server's own words, when short, say why.
    if (!reply.Body.empty() && reply.Body.size() <= 200 && reply.Body.find('<') == std::string::npos)
      text += " - " + Trim(reply.Body);
    throw EHTTPError(reply.Status, text);
  }
  return reply;
}

void StartWorkThread(const TRef<IInstanceData>& iInstance, const std::string& iName, std::function<void()> iWork) {
  {
    std::lock_guard guard(gThreadsLock);
    ++gThreads;
  }
  std::thread([instance = iInstance, name = iName, work = std::move(iWork)]() mutable {
    SetCurrentThreadName(name);
    try {
      work();
    } catch (...) {
      LogTo(instance, lcError, FormatMessageText(Translate("%s ended by an unknown error"), {name}));
    }
    work = nullptr;
    instance = nullptr;
    std::lock_guard guard(gThreadsLock);
    --gThreads;
    gThreadsDone.notify_all();
  }).detach();
}

void StartHTTPRequestThread(const TRef<IInstanceData>& iInstance, THTTPClientRequest iRequest) {
  StartWorkThread(iInstance, "THTTPRequestThread", [instance = iInstance, request = std::move(iRequest)]() mutable {
    const std::string method = request.Method;
    const std::string url = URLForLog(request.URL);
    try {
      SendHTTPRequest(instance, std::move(request));
    } catch (const std::exception& e) {
      LogTo(instance, lcError,
            FormatMessageText(Translate("HTTP %s call to %s failed: %s"), {method, url, std::string(e.what())}));
    } catch (...) {
      LogTo(instance, lcError,
            FormatMessageText(Translate("HTTP %s call to %s failed: %s"), {method, url, std::string("unknown error")}));
    }
  });
}

bool WaitForHTTPRequestThreads(uint32_t iTimeoutMs) {
  std::unique_lock lock(gThreadsLock);
  return gThreadsDone.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), [] { return gThreads == 0; });
}

int RunningHTTPRequestThreads() {
  std::lock_guard guard(gThreadsLock);
  return gThreads;
}

}  // namespace tessaron
