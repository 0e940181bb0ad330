#include "app/CurlSupport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "app/Stream.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// A connection that does not come up in this time fails.
constexpr long ConnectTimeoutSeconds = 30;
// A transfer that moves no byte for this long fails (a stalled server).
constexpr long StallTimeoutSeconds = 60;

struct TCurlDeleter {
  void operator()(CURL* iCurl) const { curl_easy_cleanup(iCurl); }
};

size_t WriteToStream(char* iData, size_t iSize, size_t iCount, void* iUser) {
  auto* stream = static_cast<TStream*>(iUser);
  const size_t bytes = iSize * iCount;
  try {
    stream->WriteBuffer(iData, int32_t(bytes));
  } catch (...) {
    return 0;  // ends the transfer with a write error
  }
  return bytes;
}

}  // namespace

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void DownloadFTPFile(const std::string& iURL, const std::string& iFilename) {
  EnsureCurlInitialized();
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) throw EMessage("FTP error: cannot start a transfer");
  TFileStream target(iFilename, fomCreate, fsmDenyNone);
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // The URL carries host, port (21 when it names none), path, user and password.
  curl_easy_setopt(c, CURLOPT_URL, iURL.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, StallTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToStream);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<TStream*>(&target));
  CURLcode result = curl_easy_perform(c);
  if (result != CURLE_OK) {
    std::string reason = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
    throw EMessage("FTP error: " + reason);
  }
}

std::string HTTPStatusText(long iCode) {
  switch (iCode) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
  }
}

}  // namespace tessaron
